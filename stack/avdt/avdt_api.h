// AVDTP: signalling channels to peer devices, stream end points with their media and reporting
// transport on L2CAP PSM 0x19. Everything runs in the BTU task; every call drives the layer's state
// machines synchronously.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

constexpr UINT16 AVDT_PSM = 0x0019;

// ----- Limits ------------------------------------------------------------------------------------

constexpr int AVDT_NUM_LINKS = 5;       // signalling channels (peers)
constexpr int AVDT_NUM_SEPS = 32;       // streams; handles 1..32
constexpr int AVDT_NUM_TC_TBL = 15;     // transport channels
constexpr UINT8 AVDT_SEID_MIN = 1;
constexpr UINT8 AVDT_SEID_MAX = 62;
constexpr UINT8 AVDT_MAX_MULTI = 32;    // handles in one start or suspend

constexpr int AVDT_CODEC_SIZE = 10;     // length byte + at most 9 bytes
constexpr int AVDT_PROTECT_SIZE = 90;   // length-prefixed content-protection entries
constexpr UINT8 AVDT_CODEC_MAX_LEN = AVDT_CODEC_SIZE - 1;

// Media packets: a buffer given to AVDT_WriteReq leaves this much room in front of its payload for
// the L2CAP headers, the RTP header and the SCMS-T byte.
constexpr UINT16 AVDT_MEDIA_HDR_SIZE = 12;
constexpr UINT16 AVDT_MEDIA_OFFSET = 26;

// Handle given with AVDT_WRITE_CFM_EVT on the connection callback for the multi-AV group write.
constexpr UINT8 AVDT_MULTI_AV_HANDLE = 255;

// ----- Values of the API records -----------------------------------------------------------------

// SEP types.
constexpr UINT8 AVDT_TSEP_SRC = 0;
constexpr UINT8 AVDT_TSEP_SNK = 1;

// Media types.
constexpr UINT8 AVDT_MEDIA_AUDIO = 0;
constexpr UINT8 AVDT_MEDIA_VIDEO = 1;
constexpr UINT8 AVDT_MEDIA_MULTI = 2;

// psc_mask bits (1 << service category), for the categories without their own field.
constexpr UINT16 AVDT_PSC_TRANS = 0x0002;
constexpr UINT16 AVDT_PSC_REPORT = 0x0004;
constexpr UINT16 AVDT_PSC_RECOV = 0x0008;
constexpr UINT16 AVDT_PSC_CP = 0x0010;
constexpr UINT16 AVDT_PSC_HDRCMP = 0x0020;
constexpr UINT16 AVDT_PSC_MUX = 0x0040;
constexpr UINT16 AVDT_PSC_CODEC = 0x0080;  // only while parsing; the codec count says it
constexpr UINT16 AVDT_PSC_DELAY_RPT = 0x0100;
// What a stream may register.
constexpr UINT16 AVDT_PSC_LEGAL =
    AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_CP | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;

// Multiplexing mask.
constexpr UINT8 AVDT_MUX_FRAG = 0x80;

// nsc_mask: commands a SEP does not support.
constexpr UINT8 AVDT_NSC_SUSPEND = 0x01;
constexpr UINT8 AVDT_NSC_RECONFIG = 0x02;
constexpr UINT8 AVDT_NSC_SECURITY = 0x04;

// Stream-end-point roles of a stream block.
constexpr UINT8 AVDT_CLOSE_ACP = 0;   // none
constexpr UINT8 AVDT_CLOSE_INT = 1;   // closing or aborting initiated here
constexpr UINT8 AVDT_OPEN_ACP = 2;
constexpr UINT8 AVDT_OPEN_INT = 3;

// Option flags of AVDT_WriteReqOpt.
constexpr UINT8 AVDT_DATA_OPT_NO_RTP = 0x01;  // the buffer already holds its RTP header

// RTCP packet types and the one source-description item passed on.
constexpr UINT8 AVDT_RTCP_PT_SR = 200;
constexpr UINT8 AVDT_RTCP_PT_RR = 201;
constexpr UINT8 AVDT_RTCP_PT_SDES = 202;
constexpr UINT8 AVDT_RTCP_SDES_CNAME = 1;
constexpr UINT8 AVDT_MAX_CNAME_SIZE = 28;

// Signal ids.
constexpr UINT8 AVDT_SIG_DISCOVER = 1;
constexpr UINT8 AVDT_SIG_GETCAP = 2;
constexpr UINT8 AVDT_SIG_SETCONFIG = 3;
constexpr UINT8 AVDT_SIG_GETCONFIG = 4;
constexpr UINT8 AVDT_SIG_RECONFIG = 5;
constexpr UINT8 AVDT_SIG_OPEN = 6;
constexpr UINT8 AVDT_SIG_START = 7;
constexpr UINT8 AVDT_SIG_CLOSE = 8;
constexpr UINT8 AVDT_SIG_SUSPEND = 9;
constexpr UINT8 AVDT_SIG_ABORT = 10;
constexpr UINT8 AVDT_SIG_SECURITY = 11;
constexpr UINT8 AVDT_SIG_GET_ALLCAP = 12;
constexpr UINT8 AVDT_SIG_DELAY_RPT = 13;
constexpr UINT8 AVDT_SIG_MAX = AVDT_SIG_DELAY_RPT;

// ----- Results and error codes -------------------------------------------------------------------

// API results.
constexpr UINT16 AVDT_RES_SUCCESS = 0;
constexpr UINT16 AVDT_RES_BAD_PARAMS = 1;
constexpr UINT16 AVDT_RES_NO_RESOURCES = 2;
constexpr UINT16 AVDT_RES_BAD_HANDLE = 3;
constexpr UINT16 AVDT_RES_BUSY = 4;

// Protocol error codes (AVDTP and A2DP values).
constexpr UINT8 AVDT_SUCCESS = 0x00;
constexpr UINT8 AVDT_ERR_HEADER = 0x01;
constexpr UINT8 AVDT_ERR_LENGTH = 0x11;
constexpr UINT8 AVDT_ERR_SEID = 0x12;
constexpr UINT8 AVDT_ERR_IN_USE = 0x13;
constexpr UINT8 AVDT_ERR_NOT_IN_USE = 0x14;
constexpr UINT8 AVDT_ERR_CATEGORY = 0x17;
constexpr UINT8 AVDT_ERR_PAYLOAD = 0x18;
constexpr UINT8 AVDT_ERR_NSC = 0x19;
constexpr UINT8 AVDT_ERR_INVALID_CAP = 0x1A;
constexpr UINT8 AVDT_ERR_RECOV_TYPE = 0x22;
constexpr UINT8 AVDT_ERR_MEDIA_TRANS = 0x23;
constexpr UINT8 AVDT_ERR_RECOV_FMT = 0x25;
constexpr UINT8 AVDT_ERR_ROHC_FMT = 0x26;
constexpr UINT8 AVDT_ERR_CP_FMT = 0x27;
constexpr UINT8 AVDT_ERR_MUX_FMT = 0x28;
constexpr UINT8 AVDT_ERR_UNSUP_CFG = 0x29;
constexpr UINT8 AVDT_ERR_BAD_STATE = 0x31;
constexpr UINT8 AVDT_ERR_REPORT_FMT = 0x65;
constexpr UINT8 AVDT_ERR_SERVICE = 0x80;
constexpr UINT8 AVDT_ERR_RESOURCE = 0x81;
constexpr UINT8 AVDT_ERR_INVALID_MCT = 0xC1;
constexpr UINT8 AVDT_ERR_UNSUP_MCT = 0xC2;
constexpr UINT8 AVDT_ERR_INVALID_LEVEL = 0xC3;
constexpr UINT8 AVDT_ERR_UNSUP_LEVEL = 0xC4;
constexpr UINT8 AVDT_ERR_INVALID_CP = 0xE0;
constexpr UINT8 AVDT_ERR_INVALID_FORMAT = 0xE1;
// Local failures of a command (never on the air).
constexpr UINT8 AVDT_ERR_CONNECT = 0x07;   // the signalling channel closed or is being reopened
constexpr UINT8 AVDT_ERR_TIMEOUT = 0x08;   // no response in time

// ----- Control-callback events -------------------------------------------------------------------

constexpr UINT8 AVDT_DISCOVER_CFM_EVT = 0;
constexpr UINT8 AVDT_GETCAP_CFM_EVT = 1;
constexpr UINT8 AVDT_OPEN_CFM_EVT = 2;
constexpr UINT8 AVDT_OPEN_IND_EVT = 3;
constexpr UINT8 AVDT_CONFIG_IND_EVT = 4;
constexpr UINT8 AVDT_START_CFM_EVT = 5;
constexpr UINT8 AVDT_START_IND_EVT = 6;
constexpr UINT8 AVDT_SUSPEND_CFM_EVT = 7;
constexpr UINT8 AVDT_SUSPEND_IND_EVT = 8;
constexpr UINT8 AVDT_CLOSE_CFM_EVT = 9;
constexpr UINT8 AVDT_CLOSE_IND_EVT = 10;
constexpr UINT8 AVDT_RECONFIG_CFM_EVT = 11;
constexpr UINT8 AVDT_RECONFIG_IND_EVT = 12;
constexpr UINT8 AVDT_SECURITY_CFM_EVT = 13;
constexpr UINT8 AVDT_SECURITY_IND_EVT = 14;
constexpr UINT8 AVDT_WRITE_CFM_EVT = 15;
constexpr UINT8 AVDT_CONNECT_IND_EVT = 16;
constexpr UINT8 AVDT_DISCONNECT_IND_EVT = 17;
constexpr UINT8 AVDT_REPORT_CONN_EVT = 18;
constexpr UINT8 AVDT_REPORT_DISCONN_EVT = 19;
constexpr UINT8 AVDT_DELAY_REPORT_EVT = 20;
constexpr UINT8 AVDT_DELAY_REPORT_CFM_EVT = 21;
constexpr UINT8 AVDT_MAX_EVT = AVDT_DELAY_REPORT_CFM_EVT;

// ----- Records -----------------------------------------------------------------------------------

// AVDT_Register's record.
struct AVDT_REG {
  UINT16 ctrl_mtu;     // signalling-channel MTU
  UINT8 ret_tout;      // retransmission time-out, s (0: every command uses the response time-out)
  UINT8 sig_tout;      // response time-out, s
  UINT8 idle_tout;     // idle time-out, s
  UINT8 sec_mask;      // security of the signalling channel
};

// A stream configuration or capability set.
struct AVDT_STREAM_CFG {
  UINT8 codec_info[AVDT_CODEC_SIZE];      // length byte, media type << 4, codec type, codec bytes
  UINT8 protect_info[AVDT_PROTECT_SIZE];  // length-prefixed entries
  UINT8 num_codec;                        // 0 or 1
  UINT8 num_protect;
  UINT16 psc_mask;
  UINT8 recov_type;
  UINT8 recov_mrws;
  UINT8 recov_mnmp;
  UINT8 hdrcmp_mask;
  UINT8 mux_mask;
  UINT8 mux_tsid_media;
  UINT8 mux_tcid_media;
  UINT8 mux_tsid_report;
  UINT8 mux_tcid_report;
  UINT8 mux_tsid_recov;
  UINT8 mux_tcid_recov;
};

// One entry of a discovery answer.
struct AVDT_SEP_INFO {
  BOOLEAN in_use;
  UINT8 seid;
  UINT8 media_type;
  UINT8 tsep;
};

// Common head of every event's data.
struct tAVDT_EVT_HDR {
  UINT8 err_code;   // 0 = success
  UINT8 err_param;  // the failing category or SEID; the acceptor flag with AVDT_CONNECT_IND_EVT
  UINT8 label;
  UINT8 seid;
  UINT8 sig_id;
  UINT8 ccb_idx;
};

struct tAVDT_DISCOVER {
  tAVDT_EVT_HDR hdr;
  AVDT_SEP_INFO* p_sep_info;
  UINT8 num_seps;
};

// Get capabilities / reconfigure / reconfigure confirmation / get configuration.
struct tAVDT_CONFIG {
  tAVDT_EVT_HDR hdr;
  AVDT_STREAM_CFG* p_cfg;
};

// Set configuration (hdr.seid: the acceptor's SEID, int_seid: the initiator's).
struct tAVDT_SETCONFIG {
  tAVDT_EVT_HDR hdr;
  AVDT_STREAM_CFG* p_cfg;
  UINT8 int_seid;
};

// Media or reporting channel open (hdr.err_param carries the channel type inside the layer).
struct tAVDT_OPEN {
  tAVDT_EVT_HDR hdr;
  UINT16 peer_mtu;
  UINT16 lcid;
};

struct tAVDT_SECURITY {
  tAVDT_EVT_HDR hdr;
  UINT8* p_data;
  UINT16 len;
};

struct tAVDT_DELAY_RPT {
  tAVDT_EVT_HDR hdr;
  UINT16 delay;  // 1/10 ms
};

// Start and suspend: the peer's SEIDs (commands, rejects) or the local handles (API).
struct tAVDT_MULTI {
  tAVDT_EVT_HDR hdr;
  UINT8 seid_list[AVDT_MAX_MULTI];
  UINT8 num_seps;
};

struct tAVDT_CLOSE {
  tAVDT_EVT_HDR hdr;
  UINT8 close_code;
};

// Data of a control-callback event; every member starts with the common head.
union tAVDT_CTRL {
  tAVDT_EVT_HDR hdr;
  tAVDT_DISCOVER discover_cfm;   // AVDT_DISCOVER_CFM_EVT
  tAVDT_CONFIG getcap_cfm;       // AVDT_GETCAP_CFM_EVT (the caller's record, filled)
  tAVDT_OPEN open_cfm;           // AVDT_OPEN_CFM_EVT
  tAVDT_OPEN open_ind;           // AVDT_OPEN_IND_EVT
  tAVDT_SETCONFIG config_ind;    // AVDT_CONFIG_IND_EVT
  tAVDT_EVT_HDR start_cfm;
  tAVDT_EVT_HDR start_ind;
  tAVDT_EVT_HDR suspend_cfm;
  tAVDT_EVT_HDR suspend_ind;
  tAVDT_CLOSE close_cfm;
  tAVDT_CLOSE close_ind;
  tAVDT_CONFIG reconfig_cfm;
  tAVDT_CONFIG reconfig_ind;
  tAVDT_SECURITY security_cfm;
  tAVDT_SECURITY security_ind;
  tAVDT_EVT_HDR write_cfm;
  tAVDT_EVT_HDR connect_ind;
  tAVDT_EVT_HDR disconnect_ind;
  tAVDT_EVT_HDR report_conn;
  tAVDT_EVT_HDR report_disconn;
  tAVDT_DELAY_RPT delay_rpt_cmd;  // AVDT_DELAY_REPORT_EVT
  tAVDT_EVT_HDR delay_rpt_cfm;
};

// RTCP report values, in and out.
struct tAVDT_SENDER_INFO {
  UINT32 ntp_sec;
  UINT32 ntp_frac;
  UINT32 rtp_time;
  UINT32 pkt_count;
  UINT32 octet_count;
};
struct tAVDT_REPORT_BLK {
  UINT8 frag_lost;
  UINT32 packet_lost;  // 24 bits on the air
  UINT32 seq_num_rcvd;
  UINT32 jitter;
  UINT32 lsr;
  UINT32 dlsr;
};
union tAVDT_REPORT_DATA {
  tAVDT_SENDER_INFO sr;
  tAVDT_REPORT_BLK rr;
  UINT8 cname[AVDT_MAX_CNAME_SIZE + 1];
};

// ----- Callbacks ---------------------------------------------------------------------------------

// Control, connection and discovery callback: stream handle (0 for the channel's events), peer
// address or NULL, event, data (valid during the call only).
typedef void(tAVDT_CTRL_CBACK)(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
// A whole received media packet, trimmed to its payload; the buffer belongs to the callee and its
// layer-specific word holds the RTP sequence number.
typedef void(tAVDT_DATA_CBACK)(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
// A payload reassembled into the sink's media buffer.
typedef void(tAVDT_MEDIA_CBACK)(UINT8 handle, UINT8* p_payload, UINT32 payload_len, UINT32 time_stamp,
                                UINT16 seq_num, UINT8 m_pt, UINT8 marker);
// A received RTCP report (type 200, 201 or 202; for 202 the CNAME text).
typedef void(tAVDT_REPORT_CBACK)(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data);

// AVDT_CreateStream's record.
struct AVDT_STREAM_REG {
  AVDT_STREAM_CFG cfg;              // the SEP's capabilities
  tAVDT_CTRL_CBACK* p_ctrl_cback;   // required
  tAVDT_DATA_CBACK* p_data_cback;
  tAVDT_MEDIA_CBACK* p_media_cback;
  tAVDT_REPORT_CBACK* p_report_cback;
  UINT16 mtu;                       // media channel
  UINT16 flush_to;
  UINT8 tsep;
  UINT8 media_type;
  UINT8 nsc_mask;
};

// ----- Operations --------------------------------------------------------------------------------

void AVDT_Register(const AVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback);
void AVDT_Deregister(void);
UINT16 AVDT_CreateStream(UINT8* p_handle, const AVDT_STREAM_REG* p_cs);
UINT16 AVDT_RemoveStream(UINT8 handle);
UINT16 AVDT_DiscoverReq(const BD_ADDR bd_addr, AVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetCapReq(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetAllCapReq(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg,
                         tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_OpenReq(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, const AVDT_STREAM_CFG* p_cfg);
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_StartReq(const UINT8* p_handles, UINT8 num_handles);
UINT16 AVDT_SuspendReq(const UINT8* p_handles, UINT8 num_handles);
UINT16 AVDT_CloseReq(UINT8 handle);
UINT16 AVDT_ReconfigReq(UINT8 handle, const AVDT_STREAM_CFG* p_cfg);
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_SecurityReq(UINT8 handle, UINT8* p_data, UINT16 len);
UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len);
// The buffer is taken in every case.
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
UINT16 AVDT_WriteReqOpt(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt, UINT8 opt);
// Multiplexed streams with fragmentation: the data stays the caller's until AVDT_WRITE_CFM_EVT.
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker);
UINT16 AVDT_ConnectReq(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_DisconnectReq(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetL2CapChannel(UINT8 handle);
UINT16 AVDT_GetSignalChannel(UINT8 handle, const BD_ADDR bd_addr);
UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8* p_buf, UINT32 buf_len);
UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data);
UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay);
UINT16 AVDT_SecuritySetScms(UINT8 handle, BOOLEAN enable, UINT8 scms_hdr);
UINT16 AVDT_UpdateStream(UINT8 tsep, UINT8 flag);
// The buffer is taken in every case.
void AVDT_WriteMultiAv(BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
// 0xFF only reads.
UINT8 AVDT_SetTraceLevel(UINT8 new_level);

// Plugs AVDTP into the layers below it: its BTU timer types and the light-stack stream lookup.
void avdt_install_seams(void);
// Puts those seams back to their defaults.
void avdt_reset_seams(void);
