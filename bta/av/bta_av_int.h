// Internals of the BTA AV source: its message events and layouts, the control block with its
// stream (SCB), remote-control (RCB) and link (LCB) blocks, the actions of the main and stream
// machines, the module-wide handlers, the registration arbiter shared with the sink, and the table
// of what the module calls below (bta_av_lower), so tests can play the lower layers.
#pragma once

#include <cstring>

#include "base/trace.h"
#include "bta/av/bta_av_api.h"
#include "bta/av/bta_av_ci.h"
#include "bta/av/bta_av_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sync.h"
#include "stack/sdp/sdp_api.h"
#include "stack/vdp/vdp_api.h"

// ----- Events ------------------------------------------------------------------------------------

enum : UINT16 {
  // Main machine (0x1100-0x1108).
  BTA_AV_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_AV),  // 0x1100
  BTA_AV_API_REMOTE_CMD_EVT,
  BTA_AV_API_VENDOR_CMD_EVT,
  BTA_AV_API_VENDOR_RSP_EVT,
  BTA_AV_API_META_RSP_EVT,  // 0x1104
  BTA_AV_API_RC_CLOSE_EVT,
  BTA_AV_AVRC_OPEN_EVT,
  BTA_AV_AVRC_MSG_EVT,
  BTA_AV_AVRC_NONE_EVT,  // 0x1108
  // Stream machine (0x1109-0x112D).
  BTA_AV_API_OPEN_EVT,
  BTA_AV_API_CLOSE_EVT,
  BTA_AV_AP_START_EVT,
  BTA_AV_AP_STOP_EVT,  // 0x110C
  BTA_AV_API_RECONFIG_EVT,
  BTA_AV_API_PROTECT_REQ_EVT,
  BTA_AV_API_PROTECT_RSP_EVT,
  BTA_AV_API_RC_OPEN_EVT,  // 0x1110
  BTA_AV_SRC_DATA_READY_EVT,
  BTA_AV_CI_SETCONFIG_OK_EVT,
  BTA_AV_CI_SETCONFIG_FAIL_EVT,
  BTA_AV_CI_CP_SCMS_EVT,  // 0x1114
  BTA_AV_SDP_DISC_OK_EVT,
  BTA_AV_SDP_DISC_FAIL_EVT,
  BTA_AV_STR_DISC_OK_EVT,
  BTA_AV_STR_DISC_FAIL_EVT,  // 0x1118
  BTA_AV_STR_GETCAP_OK_EVT,
  BTA_AV_STR_GETCAP_FAIL_EVT,
  BTA_AV_STR_OPEN_OK_EVT,
  BTA_AV_STR_OPEN_FAIL_EVT,  // 0x111C
  BTA_AV_PROC_START_EVT,
  BTA_AV_STR_START_OK_EVT,
  BTA_AV_STR_START_FAIL_EVT,
  BTA_AV_STR_CLOSE_EVT,  // 0x1120
  BTA_AV_STR_CONFIG_IND_EVT,
  BTA_AV_STR_SECURITY_IND_EVT,
  BTA_AV_STR_SECURITY_CFM_EVT,
  BTA_AV_STR_WRITE_CFM_EVT,  // 0x1124
  BTA_AV_STR_SUSPEND_CFM_EVT,
  BTA_AV_STR_RECONFIG_CFM_EVT,
  BTA_AV_AVRC_TIMER_EVT,
  BTA_AV_AVDT_CONNECT_EVT,  // 0x1128
  BTA_AV_AVDT_DISCONNECT_EVT,
  BTA_AV_ROLE_CHANGE_EVT,
  BTA_AV_AVDT_DELAY_RPT_EVT,
  BTA_AV_ACP_CONNECT_EVT,  // 0x112C
  BTA_AV_ROLE_SWITCH_TIMER_EVT,
  // Module-wide handlers (0x112E-0x113E).
  BTA_AV_API_ENABLE_EVT,
  BTA_AV_API_REGISTER_EVT,
  BTA_AV_API_DEREGISTER_EVT,  // 0x1130
  BTA_AV_API_DISCONNECT_EVT,
  BTA_AV_API_UPDATE_SEPS_EVT,
  BTA_AV_CI_SRC_DATA_READY_EVT,
  BTA_AV_MULTI_AV_WRITE_CFM_EVT,  // 0x1134
  BTA_AV_SIG_CHG_EVT,
  BTA_AV_SIG_TIMER_EVT,
  BTA_AV_SDP_AVRC_DISC_EVT,
  BTA_AV_AVRC_CLOSE_EVT,  // 0x1138
  BTA_AV_CONN_CHG_EVT,
  BTA_AV_DEREG_COMP_EVT,
  BTA_AV_AVDT_RPT_CONN_EVT,
  BTA_AV_API_START_EVT,  // 0x113C
  BTA_AV_API_STOP_EVT,
  BTA_AV_SYNC_REQ_EVT,  // 0x113E
};
constexpr UINT16 BTA_AV_FIRST_SM_EVT = BTA_AV_API_DISABLE_EVT;
constexpr UINT16 BTA_AV_LAST_SM_EVT = BTA_AV_AVRC_NONE_EVT;
constexpr UINT16 BTA_AV_FIRST_SSM_EVT = BTA_AV_API_OPEN_EVT;
constexpr UINT16 BTA_AV_LAST_SSM_EVT = BTA_AV_ROLE_SWITCH_TIMER_EVT;
constexpr UINT16 BTA_AV_FIRST_NSM_EVT = BTA_AV_API_ENABLE_EVT;
constexpr UINT16 BTA_AV_LAST_NSM_EVT = BTA_AV_SYNC_REQ_EVT;
constexpr int BTA_AV_NUM_SM_EVTS = BTA_AV_LAST_SM_EVT - BTA_AV_FIRST_SM_EVT + 1;
constexpr int BTA_AV_NUM_SSM_EVTS = BTA_AV_LAST_SSM_EVT - BTA_AV_FIRST_SSM_EVT + 1;
constexpr int BTA_AV_NUM_NSM_EVTS = BTA_AV_LAST_NSM_EVT - BTA_AV_FIRST_NSM_EVT + 1;

// ----- Limits, masks and timers ------------------------------------------------------------------

constexpr UINT8 BTA_AV_RC_ONLY_LIDX = BTA_AV_NUM_LCB;  // lidx of the AVRCP-only link (LCB index 5)
constexpr int BTA_AV_DISC_BUF_SIZE = 1000;             // SDP databases of the A2DP and AVRCP searches
constexpr UINT16 BTA_AV_PROTECT_MAX = 400;             // protection data carried by a stream message
constexpr UINT16 BTA_AV_FLUSH_TO_INFINITE = 0xFFFF;
constexpr UINT8 BTA_AV_MAX_RS_RETRIES = 5;
constexpr UINT8 BTA_AV_MAX_RECFG = 7;
constexpr UINT8 BTA_AV_MAX_L2C_BUFS = 4;         // writes between queue-depth checks
constexpr UINT8 BTA_AV_RTP_PT = 0x60;            // payload type, ORed with the codec type
constexpr UINT8 BTA_AV_MULTI_AV_HANDLE = 0xFF;   // AVDTP handle of the multi-AV write confirmation

constexpr INT32 BTA_AV_SIG_TIME_VAL = 8000;       // a signalling link with no stream
constexpr INT32 BTA_AV_ACP_SIG_TIME_VAL = 2000;   // an incoming link's wait for the peer's configuration
constexpr INT32 BTA_AV_RC_OPEN_TIME_VAL = 3500;   // AVRCP after a stream opened
constexpr INT32 BTA_AV_RS_TIME_VAL = 1000;        // after a refused role-switch request
constexpr INT32 BTA_AV_ROLE_RETRY_TIME_VAL = 200;
constexpr INT32 BTA_AV_CLOSE_REQ_TIME_VAL = 4000;

// Main machine states.
constexpr UINT8 BTA_AV_INIT_ST = 0;
constexpr UINT8 BTA_AV_OPEN_ST = 1;
// Stream machine states.
constexpr UINT8 BTA_AV_INIT_SST = 0;
constexpr UINT8 BTA_AV_INCOMING_SST = 1;
constexpr UINT8 BTA_AV_OPENING_SST = 2;
constexpr UINT8 BTA_AV_OPEN_SST = 3;
constexpr UINT8 BTA_AV_RCFG_SST = 4;
constexpr UINT8 BTA_AV_CLOSING_SST = 5;
constexpr int BTA_AV_NUM_SSTS = 6;

// RCB status bits.
constexpr UINT8 BTA_AV_RC_ROLE_MASK = 0x10;  // created as acceptor
constexpr UINT8 BTA_AV_RC_ROLE_INT = 0x00;
constexpr UINT8 BTA_AV_RC_ROLE_ACP = 0x10;
constexpr UINT8 BTA_AV_RC_CONN_MASK = 0x20;  // open

// SCB role bits.
constexpr UINT8 BTA_AV_ROLE_AD_INT = 0x00;
constexpr UINT8 BTA_AV_ROLE_AD_ACP = 0x01;
constexpr UINT8 BTA_AV_ROLE_START_INT = 0x10;  // this side asked for the start
constexpr UINT8 BTA_AV_ROLE_SUSPEND = 0x20;    // suspend right after the start
constexpr UINT8 BTA_AV_ROLE_SUSPEND_OPT = 0x40;  // reconfiguration needed

// SCB coll_mask bits.
constexpr UINT8 BTA_AV_COLL_INC_TMR = 0x01;   // incoming signalling timer running
constexpr UINT8 BTA_AV_COLL_API_CALLED = 0x02;  // an open request is held
constexpr UINT8 BTA_AV_COLL_SETCONFIG_IND = 0x04;  // a remote start collided with a reconfiguration

// SCB wait bits.
constexpr UINT8 BTA_AV_WAIT_ACP_CAPS_ON = 0x01;
constexpr UINT8 BTA_AV_WAIT_ACP_CAPS_STARTED = 0x02;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RES_OPEN = 0x04;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RES_START = 0x08;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_STARTED = 0x10;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_RETRY = 0x20;
constexpr UINT8 BTA_AV_WAIT_CHECK_RC = 0x40;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_FAILED = 0x80;
constexpr UINT8 BTA_AV_WAIT_ROLE_SW_BITS = 0x3C;  // bits 2-5: a role switch pending

// SCB q_tag.
constexpr UINT8 BTA_AV_Q_TAG_NONE = 0;
constexpr UINT8 BTA_AV_Q_TAG_OPEN = 1;
constexpr UINT8 BTA_AV_Q_TAG_START = 2;
constexpr UINT8 BTA_AV_Q_TAG_STREAM = 3;

// switch_res of a held open.
constexpr UINT8 BTA_AV_RS_NONE = 0;
constexpr UINT8 BTA_AV_RS_OK = 1;
constexpr UINT8 BTA_AV_RS_FAIL = 2;
constexpr UINT8 BTA_AV_RS_DONE = 3;

// multi_av flags.
constexpr UINT8 BTA_AV_MULTI_AV_SUPPORTED = 0x01;
constexpr UINT8 BTA_AV_MULTI_AV_IN_USE = 0x02;

// Link-policy bits handed to bta_sys.
constexpr UINT8 BTA_AV_POLICY_RS = 0x01;
constexpr UINT8 BTA_AV_POLICY_SNIFF = 0x04;

// ----- Messages ----------------------------------------------------------------------------------

struct tBTA_AV_API_ENABLE {
  BT_HDR hdr;
  tBTA_AV_CBACK* p_cback;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
};

struct tBTA_AV_API_REG {
  BT_HDR hdr;  // layer_specific: chnl
  char p_service_name[BTA_AV_SERVICE_NAME_LEN];
  UINT8 app_id;
};

struct tBTA_AV_API_OPEN {
  BT_HDR hdr;  // layer_specific: hndl
  BD_ADDR bd_addr;
  BOOLEAN use_rc;
  UINT8 sec_mask;
  UINT8 switch_res;
};

struct tBTA_AV_API_STOP {
  BT_HDR hdr;
  BOOLEAN suspend;
  BOOLEAN flush;
};

struct tBTA_AV_API_DISCNT {
  BT_HDR hdr;
  BD_ADDR bd_addr;
};

// The data, when any, is copied behind the message.
struct tBTA_AV_API_PROTECT_REQ {
  BT_HDR hdr;
  UINT8* p_data;
  UINT16 len;
};

struct tBTA_AV_API_PROTECT_RSP {
  BT_HDR hdr;
  UINT8* p_data;
  UINT16 len;
  UINT8 error_code;
};

struct tBTA_AV_API_REMOTE_CMD {
  BT_HDR hdr;  // layer_specific: rc_handle
  tAVRC_MSG_PASS msg;
  UINT8 label;
};

// The vendor data is copied behind the message.
struct tBTA_AV_API_VENDOR {
  BT_HDR hdr;  // layer_specific: rc_handle
  tAVRC_MSG_VENDOR msg;
  UINT8 label;
};

struct tBTA_AV_API_META_RSP {
  BT_HDR hdr;  // layer_specific: rc_handle
  BOOLEAN is_rsp;
  UINT8 label;
  tBTA_AV_CODE rsp_code;
  BT_HDR* p_pkt;
};

// The protection data is copied behind the message.
struct tBTA_AV_API_RCFG {
  BT_HDR hdr;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8* p_protect_info;
  UINT8 num_protect;
  BOOLEAN suspend;
  UINT8 sep_info_idx;
};

// The SEID list, when any, is copied behind the message.
struct tBTA_AV_CI_SETCONFIG {
  BT_HDR hdr;
  UINT8 err_code;
  UINT8 category;
  UINT8 num_seid;
  UINT8* p_seid;
  BOOLEAN recfg_needed;
};

struct tBTA_AV_CI_CP_SCMS {
  BT_HDR hdr;
  BOOLEAN enable;
  UINT8 scms_hdr;
};

// What the stream callbacks post: the AVDTP event with its data; for a configuration indication
// also the configuration, for a security event the protection data behind the message.
struct tBTA_AV_STR_MSG {
  BT_HDR hdr;  // layer_specific: hndl
  tAVDT_CTRL msg;
  AVDT_STREAM_CFG cfg;
  BD_ADDR bd_addr;
  UINT8 handle;      // AVDTP stream handle
  UINT8 avdt_event;
  BOOLEAN initiator;  // a suspend confirmation (not the peer's suspend)
};

struct tBTA_AV_RC_MSG {
  BT_HDR hdr;
  UINT8 handle;
  UINT8 label;
  UINT8 opcode;
  tAVRC_MSG msg;  // its data copied behind the message
};

struct tBTA_AV_RC_CONN_CHG {
  BT_HDR hdr;
  UINT8 handle;
  BD_ADDR peer_addr;
};

struct tBTA_AV_CONN_CHG {
  BT_HDR hdr;  // layer_specific: hndl
  BD_ADDR peer_addr;
  BOOLEAN is_up;
};

// Also what bta_av_start_ok gets when called directly with the outcome of the role switch its
// start waited for: hci_status 0 the role is fine, anything else it failed.
struct tBTA_AV_ROLE_RES {
  BT_HDR hdr;  // layer_specific: hndl
  UINT8 new_role;
  UINT8 hci_status;
};

struct tBTA_AV_SDP_RES {
  BT_HDR hdr;
  UINT16 status;
};

struct tBTA_AV_API_UPDATE_SEPS {
  BT_HDR hdr;
  BOOLEAN available;
};

// SIG_CHG: layer_specific = the AVDTP event, offset unused, len = the acceptor flag.
struct tBTA_AV_SIG_CHG {
  BT_HDR hdr;
  BD_ADDR peer_addr;
};

union tBTA_AV_DATA {
  BT_HDR hdr;
  tBTA_AV_API_ENABLE api_enable;
  tBTA_AV_API_REG api_reg;
  tBTA_AV_API_OPEN api_open;
  tBTA_AV_API_STOP api_stop;
  tBTA_AV_API_DISCNT api_discnt;
  tBTA_AV_API_PROTECT_REQ api_protect_req;
  tBTA_AV_API_PROTECT_RSP api_protect_rsp;
  tBTA_AV_API_REMOTE_CMD api_remote_cmd;
  tBTA_AV_API_VENDOR api_vendor;
  tBTA_AV_API_META_RSP api_meta_rsp;
  tBTA_AV_API_RCFG api_reconfig;
  tBTA_AV_CI_SETCONFIG ci_setconfig;
  tBTA_AV_CI_CP_SCMS ci_cp_scms;
  tBTA_AV_STR_MSG str_msg;
  tBTA_AV_RC_MSG rc_msg;
  tBTA_AV_RC_CONN_CHG rc_conn_chg;
  tBTA_AV_CONN_CHG conn_chg;
  tBTA_AV_ROLE_RES role_res;
  tBTA_AV_SDP_RES sdp_res;
  tBTA_AV_API_UPDATE_SEPS api_update_seps;
  tBTA_AV_SIG_CHG sig_chg;
};

// ----- Building API messages (the source's API and the sink's) ----------------------------------

// A zeroed message of T with `extra` bytes behind it; null when no buffer can be had.
template <class T>
T* bta_av_new_msg(UINT16 event, UINT16 layer_specific = 0, UINT32 extra = 0) {
  const UINT32 size = static_cast<UINT32>(sizeof(T)) + extra;
  if (size > 0xFFFF) return nullptr;
  auto* p = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(size)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, size);
  reinterpret_cast<BT_HDR*>(p)->event = event;
  reinterpret_cast<BT_HDR*>(p)->layer_specific = layer_specific;
  return p;
}

// Copies `len` bytes behind the message at `p_msg` + sizeof(T) and returns where they went.
template <class T>
UINT8* bta_av_copy_behind(T* p_msg, const UINT8* p_data, UINT32 len) {
  if (p_data == nullptr || len == 0) return nullptr;
  UINT8* p_dst = reinterpret_cast<UINT8*>(p_msg + 1);
  std::memcpy(p_dst, p_data, len);
  return p_dst;
}

// Each posts one message of `event`; the data is copied behind it, all 16 bits of its length.
void bta_av_post_vendor(UINT16 event, UINT8 rc_handle, UINT8 label, tBTA_AV_CODE code, const UINT8* p_data,
                        UINT16 len, UINT32 company_id);
// Takes the packet in every case.
void bta_av_post_meta(UINT16 event, UINT8 rc_handle, UINT8 label, BOOLEAN is_rsp, UINT8 code, BT_HDR* p_pkt);
void bta_av_post_protect_req(UINT16 event, UINT8 hndl, const UINT8* p_data, UINT16 len);
void bta_av_post_protect_rsp(UINT16 event, UINT8 hndl, UINT8 error_code, const UINT8* p_data, UINT16 len);
void bta_av_post_remote_cmd(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);

// ----- Control blocks ----------------------------------------------------------------------------

struct tBTA_AV_SEP {
  UINT8 av_handle;  // AVDTP stream handle
  UINT8 codec_type;
};

struct tBTA_AV_RCB {
  UINT8 status;     // BTA_AV_RC_CONN_MASK, BTA_AV_RC_ROLE_MASK
  UINT8 handle;     // AVRCP handle, BTA_AV_RC_HANDLE_NONE when free
  UINT8 shdl;       // SCB index + 1 of the stream, 0 = none
  UINT8 lidx;       // LCB index + 1; BTA_AV_RC_ONLY_LIDX for the AVRCP-only link
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_PEER_INFO peer_ct;
  tBTA_AV_RC_PEER_INFO peer_tg;
};

struct tBTA_AV_LCB {
  BD_ADDR addr;
  UINT8 conn_msk;  // bit per SCB index + 1... (BTA_AV_HNDL_TO_MSK(index)) of the streams on this link
  UINT8 lidx;
};

struct tBTA_AV_SCB {
  const tBTA_AV_ACT* p_act_tbl;
  const tBTA_AV_CO_FUNCTS* p_cos;
  tSDP_DISCOVERY_DB* p_disc_db;  // the A2DP search's database
  tBTA_AV_SEP seps[BTA_AV_MAX_SEPS];
  AVDT_STREAM_CFG* p_cap;        // capabilities asked for, and the reconfiguration's configuration
  tGKI_BUF_Q a2d_list;           // queued audio buffers
  AVDT_SEP_INFO sep_info[BTA_AV_NUM_SEPS];
  UINT16 sep_psc[BTA_AV_NUM_SEPS];  // the peer SEP's protocol-service mask, from its capabilities
  AVDT_STREAM_CFG cfg;           // the current configuration
  tGKI_TIMER_LIST_ENT timer;     // its expiry posts timer.event with hndl
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;  // from the peer's A2DP record
  UINT8 sec_mask;
  UINT8 codec_type;
  UINT8 media_type;     // 0 audio, 1 video
  BOOLEAN cong;
  UINT8 open_status;    // reported once by bta_av_str_closed
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  UINT8 hdi;            // SCB index
  UINT8 num_seps;
  UINT8 num_disc_snks;
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 rcfg_idx;
  UINT8 state;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 num_recfg;
  UINT8 role;
  UINT8 l2c_bufs;
  UINT8 rc_handle;      // BTA_AV_RC_HANDLE_NONE = none
  BOOLEAN use_rc;
  BOOLEAN started;
  UINT8 co_started;
  BOOLEAN recfg_sup;
  BOOLEAN suspend_sup;
  BOOLEAN deregistring;
  BOOLEAN sco_suspend;
  UINT8 coll_mask;
  tBTA_AV_API_OPEN open_api;  // the held open request
  UINT8 wait;
  UINT8 q_tag;
  BOOLEAN no_rtp_hdr;   // the start call-out's write option
  BOOLEAN close_after_stop;
  BOOLEAN close_after_stop_rcfg;
  BOOLEAN suspend_after_stop;
  BOOLEAN recfg_needed;
  UINT8 num_rs_retry;
  // Video (bta_av_vact.cpp): the packetiser chosen at open and the frame it is sending, which the
  // application owns until its data call-out is asked again.
  void (*p_vdp_pkt)(tBTA_AV_SCB* p_scb);
  UINT8* p_vframe;
  UINT32 vframe_len;
  UINT32 vframe_offset;  // bytes of the frame already sent; 0 = no frame in progress
  UINT32 vframe_ts;
  UINT16 vpkt_size;      // a packet's pool buffer, header included
};

struct tBTA_AV_CB {
  tBTA_AV_SCB* p_scb[BTA_AV_NUM_STRS];
  tSDP_DISCOVERY_DB* p_disc_db;  // the AVRCP search's database
  tBTA_AV_CBACK* p_cback;
  tBTA_AV_RCB rcb[BTA_AV_NUM_RCB];
  tBTA_AV_LCB lcb[BTA_AV_NUM_LCB];
  tGKI_TIMER_LIST_ENT sig_tmr;      // SIG_TMR
  tGKI_TIMER_LIST_ENT acp_sig_tmr;  // carries the SCB index
  UINT32 sdp_a2d_handle;
  UINT32 sdp_vdp_handle;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
  tBTA_AV_HNDL handle;  // the SCB whose A2DP search runs
  BOOLEAN disabling;
  UINT8 disc;           // the AVRCP search's key, 0 = none
  UINT8 conn_audio;
  UINT8 conn_video;
  UINT8 conn_lcb;
  UINT8 reg_audio;
  UINT8 reg_video;
  UINT8 audio_open_cnt;
  UINT8 rc_acp_handle;
  UINT8 rc_acp_idx;     // RCB index + 1
  UINT8 rs_idx;         // SCB index + 1 waiting for a role switch, 0 = none
  UINT16 audio_mtu;     // the current MTU handed to the call-outs
  tGKI_BUF_Q multi_av_q;
  UINT8 multi_av;       // BTA_AV_MULTI_AV_SUPPORTED, BTA_AV_MULTI_AV_IN_USE
  UINT8 multi_av_cnt;   // streams in the controller's multi-AV set
  UINT8 multi_av_set;   // by SCB index bit: the streams in that set
  BOOLEAN multi_av_write_pending;
  BOOLEAN sco_occupied;
  UINT8 audio_streams;  // started, by SCB index bit
  UINT8 video_streams;
  // Light-stack synchronisation.
  UINT8 sync_idx;       // SCB index being synchronised
  UINT8 sync_reason;    // 2 after an open, 14 after a reconfiguration
  BOOLEAN to_sync[BTA_AV_NUM_STRS];
  UINT8 state;          // main machine
};

extern tBTA_AV_CB bta_av_cb;
extern const tBTA_AV_ACT bta_av_a2d_action[];
constexpr int BTA_AV_NUM_ACTIONS = 56;  // index 56 = no action
// Entry 53 of the action table, run after an accepted configuration (video has its own).
constexpr int BTA_AV_DO_DISC_AS_ACP_ACT = 53;

// ----- Dispatch and machines ---------------------------------------------------------------------

BOOLEAN bta_av_hdl_event(BT_HDR* p_msg);
void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data);
void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data);
const char* bta_av_evt_code(UINT16 evt_code);
const char* bta_av_st_code(UINT8 state);   // main machine
const char* bta_av_sst_code(UINT8 state);  // stream machine

// ----- Helpers -----------------------------------------------------------------------------------

tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle);
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_scb_init(tBTA_AV_SCB* p_scb);
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb);
void bta_av_set_scb_sst_incoming(tBTA_AV_SCB* p_scb);
// The LCB of the peer; with `op` BTA_AV_LCB_FREE also frees it.
constexpr UINT8 BTA_AV_LCB_FIND = 0;
constexpr UINT8 BTA_AV_LCB_FREE = 1;
tBTA_AV_LCB* bta_av_find_lcb(const BD_ADDR addr, UINT8 op);
BOOLEAN bta_av_chk_start(tBTA_AV_SCB* p_scb);
UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb, UINT16 mtu);
BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits);
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb);
void bta_av_restore_switch(void);
void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started);
void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf);
void bta_av_save_addr(tBTA_AV_SCB* p_scb, const BD_ADDR bd_addr);
// The A2DP sink search of an open (initiator or acceptor): SDP_DISC_OK or SDP_DISC_FAIL follows,
// and the peer's AVDTP version is in avdt_version.
void bta_av_a2d_sdp_search(tBTA_AV_SCB* p_scb);
// The time stamp a queued media buffer carries in its headroom (offset of 4 or more).
void bta_av_set_buf_ts(BT_HDR* p_buf, UINT32 ts);
UINT32 bta_av_get_buf_ts(const BT_HDR* p_buf);
// The signalling callback given to AVDTP through the arbiter.
void bta_av_conn_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
void bta_av_set_flush_timeout(tBTA_AV_SCB* p_scb, UINT16 flush_to_ms);  // 0xFFFF = infinite
UINT16 bta_av_audio_flush_to(UINT8 open_cnt);  // the configured ms for that many open audio streams
// Starts the SCB's timer; its expiry posts `event` with the SCB's handle.
void bta_av_start_scb_timer(tBTA_AV_SCB* p_scb, UINT16 event, INT32 timeout_ms);
void bta_av_stop_scb_timer(tBTA_AV_SCB* p_scb);
// Reports an event to the application's callback.
void bta_av_report(tBTA_AV_EVT event, tBTA_AV* p_data);
// Posts a bare message (layer_specific = handle) to the BTU task.
void bta_av_post_evt(UINT16 event, UINT16 handle);
// The six per-SCB AVDTP stream callbacks, indexed by SCB index.
extern tAVDT_CTRL_CBACK* const bta_av_dt_cback[BTA_AV_NUM_STRS];
// A stream message of `code` for an AVDTP event (layer_specific left 0): the event's data, with
// AVDTP's configuration (of a configuration or reconfiguration) and protection data (at most
// BTA_AV_PROTECT_MAX bytes) copied into it; a suspend indication carries no error. Null without a
// buffer. The source's and the sink's stream callbacks both build theirs here.
tBTA_AV_STR_MSG* bta_av_new_str_msg(UINT16 code, UINT8 handle, const BD_ADDR bd_addr, UINT8 event,
                                    const tAVDT_CTRL* p_data);
void bta_av_proc_stream_evt(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data, int index);
void bta_av_stream_data_cback(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
void bta_av_a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service);
void bta_av_acp_sig_timer_cback(tGKI_TIMER_LIST_ENT* p_tle);
void bta_av_sco_chg_cback(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_av_sys_rs_cback(UINT8 status, UINT8 new_role, UINT8 hci_status, const BD_ADDR peer);

// ----- Module-wide handlers ----------------------------------------------------------------------

typedef void (*tBTA_AV_NSM_ACT)(tBTA_AV_DATA* p_data);
void bta_av_api_enable(tBTA_AV_DATA* p_data);
void bta_av_api_register(tBTA_AV_DATA* p_data);
void bta_av_api_deregister(tBTA_AV_DATA* p_data);
void bta_av_api_disconnect(tBTA_AV_DATA* p_data);
void bta_av_api_update_seps(tBTA_AV_DATA* p_data);
void bta_av_ci_data(tBTA_AV_DATA* p_data);
void bta_av_multi_av_write_cfm(tBTA_AV_DATA* p_data);
void bta_av_sig_chg(tBTA_AV_DATA* p_data);
void bta_av_sig_timer(tBTA_AV_DATA* p_data);
void bta_av_rc_disc_done(tBTA_AV_DATA* p_data);
void bta_av_rc_closed(tBTA_AV_DATA* p_data);
void bta_av_conn_chg(tBTA_AV_DATA* p_data);
void bta_av_dereg_comp(tBTA_AV_DATA* p_data);
void bta_av_rpt_conn(tBTA_AV_DATA* p_data);
void bta_av_api_to_ssm(tBTA_AV_DATA* p_data);
void bta_av_sync_proc(tBTA_AV_DATA* p_data);

// ----- Main machine actions (remote control) -----------------------------------------------------

void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_meta_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_free_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_free_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);

// ----- Remote-control helpers --------------------------------------------------------------------

constexpr UINT8 BTA_AV_RC_DISC_RC_ONLY = 0xC0;  // ORed with an RCB index
UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx);
void bta_av_rc_disc(UINT8 disc);
void bta_av_del_rc(tBTA_AV_RCB* p_rcb);
void bta_av_close_all_rc(tBTA_AV_CB* p_cb);
tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid);
tBTA_AV_CODE bta_av_op_supported(UINT8 rc_id, BOOLEAN is_inquiry);
tBTA_AV_CODE bta_av_group_navi_supported(UINT8 len, const UINT8* p_data, BOOLEAN is_inquiry);
void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr);
void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);
// AVRCP's message as a BTU message of `event` with its operand data copied behind it (a browsing
// packet is taken over); null without a buffer, which leaves a browsing packet with AVRCP.
tBTA_AV_RC_MSG* bta_av_new_rc_msg(UINT16 event, UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);
void bta_av_avrc_sdp_cback(UINT16 status);
tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl);

// ----- Stream actions (index in the action table) ------------------------------------------------

void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 0
void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);          // 1
void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 2
void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 3
void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);   // 4
void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 5
void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 6
void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);    // 7
void bta_av_cp_scms(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);          // 8
void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 9
void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 10
void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 11
void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 12
void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 13
void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 14
void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 15
void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 16
void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);  // 17
void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 18
void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);   // 19
void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);    // 20
void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 21
void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 22
void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 23
void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 24
void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 25
void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);        // 26
void bta_av_proc_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 27
void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 28
void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 29
void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 30
void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 31
void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 32
void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 33
void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 34
void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 35
void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 36
void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 37
void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 38
void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);        // 39
void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);     // 40
void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);          // 41
void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);    // 42
void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);        // 43
void bta_av_getcap_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);  // 44
void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 45
void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);        // 46
void bta_av_switch_role(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 47
void bta_av_role_res(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 48
void bta_av_retry_role_switch(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);  // 49
void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 50
void bta_av_open_at_inc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 51
void bta_av_set_coll_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);   // 52
void bta_av_do_disc_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);   // 53
void bta_av_sdp_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);   // 54
void bta_av_disc_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);  // 55

// Stream-action helpers.
// Hands the stream's up or down to the link bookkeeping (bta_av_conn_chg).
void bta_av_scb_conn_chg(tBTA_AV_SCB* p_scb, BOOLEAN up);
// Creates an AVDTP stream for each SEP the SCB's init call-out offers (at most 10); `p_kind` names
// them in the trace ("audio", "video").
void bta_av_create_seps(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_kind);
void bta_av_next_getcap(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_adjust_seps_idx(tBTA_AV_SCB* p_scb);
// Runs a stream event whose message carries nothing but the event and the SCB's handle (every
// AVDTP field zero: no error).
void bta_av_ssm_execute_empty(tBTA_AV_SCB* p_scb, UINT16 event);
// OPEN_EVT for a stream that opened (starting and the peer's edr bits filled in); returns starting.
BOOLEAN bta_av_report_open_ok(tBTA_AV_SCB* p_scb);
// The name of an AVDTP error code for traces ("Unkown AVDT error code" for others).
const char* bta_av_err_name(UINT8 err);

// ----- Light-stack synchronisation ---------------------------------------------------------------

constexpr UINT8 BTA_AV_SYNC_REASON_OPEN = 2;
constexpr UINT8 BTA_AV_SYNC_REASON_RCFG = 14;
BOOLEAN bta_av_ipc_evt_hdlr(BT_HDR* p_msg);
BOOLEAN bta_av_notify_hdlr(UINT8 mode);
void bta_av_post_sync_req(UINT8 event, void* p_data);
void bta_av_bb2mm_sync(tBTA_AV_SCB* p_scb, UINT8 reason);
void bta_av_sync_request(tBTA_AV_SCB* p_scb);
void bta_av_recv_sync_to_lite_resp(UINT8 index);
void bta_av_sync_rsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params);
void bta_av_sync_cback(UINT8 event, UINT8 status);
// The light-stack side of the stream actions: each sends the IPC of its operation.
void bta_av_lite_start(tBTA_AV_SCB* p_scb, BOOLEAN suspending);
void bta_av_lite_stop(tBTA_AV_SCB* p_scb);
void bta_av_lite_suspend(tBTA_AV_SCB* p_scb);
void bta_av_lite_cleanup(tBTA_AV_SCB* p_scb, UINT16 mtu);

// ----- Registration arbiter (shared with the sink, module 18) ------------------------------------

void bta_ar_init(void);
void bta_ar_reg_avdt(const AVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id);
void bta_ar_dereg_avdt(UINT8 sys_id);
void bta_ar_avdt_conn(UINT8 sys_id, const BD_ADDR bd_addr);
void bta_ar_avdt_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id);
void bta_ar_dereg_avct(UINT8 sys_id);
void bta_ar_reg_avrc(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                     UINT16 categories, UINT8 sys_id);
void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id);
constexpr UINT8 BTA_AR_AVDT_CONN_EVT = AVDT_MAX_EVT + 1;  // 22: the other module opened a stream

// ----- What the module calls below ---------------------------------------------------------------

struct tBTA_AV_LOWER {
  void (*AVDT_Register)(const AVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback);
  void (*AVDT_Deregister)(void);
  UINT16 (*AVDT_CreateStream)(UINT8* p_handle, const AVDT_STREAM_REG* p_cs);
  UINT16 (*AVDT_RemoveStream)(UINT8 handle);
  UINT16 (*AVDT_DiscoverReq)(const BD_ADDR bd_addr, AVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                             tAVDT_CTRL_CBACK* p_cback);
  UINT16 (*AVDT_GetCapReq)(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback);
  UINT16 (*AVDT_GetAllCapReq)(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg,
                              tAVDT_CTRL_CBACK* p_cback);
  UINT16 (*AVDT_OpenReq)(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, const AVDT_STREAM_CFG* p_cfg);
  UINT16 (*AVDT_ConfigRsp)(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
  UINT16 (*AVDT_StartReq)(const UINT8* p_handles, UINT8 num_handles);
  UINT16 (*AVDT_SuspendReq)(const UINT8* p_handles, UINT8 num_handles);
  UINT16 (*AVDT_CloseReq)(UINT8 handle);
  UINT16 (*AVDT_ReconfigReq)(UINT8 handle, const AVDT_STREAM_CFG* p_cfg);
  UINT16 (*AVDT_SecurityReq)(UINT8 handle, UINT8* p_data, UINT16 len);
  UINT16 (*AVDT_SecurityRsp)(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len);
  UINT16 (*AVDT_WriteReqOpt)(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt, UINT8 opt);
  UINT16 (*AVDT_ConnectReq)(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback);
  UINT16 (*AVDT_DisconnectReq)(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback);
  UINT16 (*AVDT_GetL2CapChannel)(UINT8 handle);
  UINT16 (*AVDT_SecuritySetScms)(UINT8 handle, BOOLEAN enable, UINT8 scms_hdr);
  UINT16 (*AVDT_UpdateStream)(UINT8 tsep, UINT8 flag);
  void (*AVDT_WriteMultiAv)(BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
  void (*AVCT_Register)(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
  void (*AVCT_Deregister)(void);
  UINT16 (*AVRC_Open)(UINT8* p_handle, const tAVRC_CONN_CB* p_ccb, const BD_ADDR peer_addr);
  UINT16 (*AVRC_Close)(UINT8 handle);
  UINT16 (*AVRC_OpenBrowse)(UINT8 handle, UINT8 conn_role);
  UINT16 (*AVRC_MsgReq)(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt);
  UINT16 (*AVRC_PassCmd)(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
  UINT16 (*AVRC_PassRsp)(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
  UINT16 (*AVRC_VendorCmd)(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
  UINT16 (*AVRC_VendorRsp)(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
  UINT16 (*AVRC_AddRecord)(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                           UINT16 categories, UINT32 sdp_handle);
  UINT16 (*AVRC_FindService)(UINT16 service_uuid, const BD_ADDR bd_addr, const tAVRC_SDP_DB_PARAMS* p_db,
                             tAVRC_FIND_CBACK* p_cback);
  UINT8 (*A2D_AddRecord)(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                         UINT16 features, UINT32 sdp_handle);
  UINT8 (*A2D_FindService)(UINT16 service_uuid, const BD_ADDR bd_addr, const tA2D_SDP_DB_PARAMS* p_db,
                           tA2D_FIND_CBACK* p_cback);
  UINT32 (*SDP_CreateRecord)(void);
  BOOLEAN (*SDP_DeleteRecord)(UINT32 handle);
  BOOLEAN (*SDP_AddAttribute)(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                              const UINT8* p_val);
  BOOLEAN (*L2CA_SetAclPriority)(const BD_ADDR bd_addr, UINT8 priority);
  void (*L2CA_MultiAvCid)(UINT16 lcid, BOOLEAN is_add);
  BOOLEAN (*L2CA_SetTxPriority)(UINT16 cid, UINT8 priority);
  BOOLEAN (*L2CA_SetChnlFlushability)(UINT16 cid, BOOLEAN is_flushable);
  UINT16 (*L2CA_FlushChannel)(UINT16 lcid, UINT16 num_to_flush);
  UINT8 (*L2CA_SetDesireRole)(UINT8 new_role);
  BOOLEAN (*L2CA_SetFlushTimeout)(const BD_ADDR bd_addr, UINT16 flush_tout);
  UINT8 (*BTM_SwitchRole)(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb);
  UINT8 (*BTM_GetRole)(const BD_ADDR remote_bd_addr, UINT8* p_role);
  UINT8* (*BTM_ReadRemoteFeatures)(const BD_ADDR addr);
  UINT8* (*BTM_ReadZivaFeatures)(void);
  BOOLEAN (*BTM_IpcSend)(UINT16 len, const UINT8* p_body);
  UINT8 (*BTM_SyncStack)(UINT8 operation, tBTM_SYNC_CBACK* p_cb);
  void (*BTM_SyncBtaRsp)(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params);
};
extern tBTA_AV_LOWER bta_av_lower;
void bta_av_lower_reset(void);

// ----- Video source (bta_av_vact.cpp) ------------------------------------------------------------

constexpr UINT16 BTA_AV_VDP_PKT_OFFSET = 23;  // payload offset in a video packet: RTP, L2CAP, ACL
// The audio table with entries 0, 10, 26, 27 and 53 replaced (filled before main runs).
extern tBTA_AV_ACT bta_av_vdp_action[BTA_AV_NUM_ACTIONS];
void bta_av_reg_vdp(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_service_name);
void bta_av_do_disc_vdp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);         // 0
void bta_av_vdp_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);      // 10
void bta_av_vdp_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);       // 26
void bta_av_do_disc_as_acp_vdp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);  // 53
void bta_av_vdp_sdp_cback(BOOLEAN found, tVDP_Service* p_service);
void bta_av_vdp_report_cback(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data);
void bta_av_vdp_no_mux_263(tBTA_AV_SCB* p_scb);
void bta_av_vdp_no_mux_mpeg4(tBTA_AV_SCB* p_scb);
void bta_av_vdp_use_mux(tBTA_AV_SCB* p_scb);

// What the video source calls below it, beside bta_av_lower.
struct tBTA_AV_VDP_LOWER {
  UINT16 (*AVDT_WriteReq)(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
  UINT16 (*AVDT_WriteDataReq)(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                              UINT8 marker);
  UINT8 (*VDP_AddRecord)(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                         UINT32 sdp_handle);
  UINT8 (*VDP_FindService)(UINT16 service_uuid, const BD_ADDR bd_addr, const tVDP_SDP_DB_PARAMS* p_db,
                           tVDP_FIND_CBACK* p_cback);
};
extern tBTA_AV_VDP_LOWER bta_av_vdp_lower;
void bta_av_vdp_lower_reset(void);
