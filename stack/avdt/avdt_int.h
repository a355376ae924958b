// Internals of AVDTP shared by its sources and its tests: the control blocks, the channel and stream
// state machines' events, the adaptation layer's tables, and the entry points that the signalling
// message layer, the media transport, the state machines and the adaptation layer give each other.
#pragma once

#include "base/trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/bttrc/bttrc_api.h"

// ----- Traces ------------------------------------------------------------------------------------

constexpr UINT32 AVDT_TRACE_TYPE_ERROR = 0x00190000;
constexpr UINT32 AVDT_TRACE_TYPE_WARNING = 0x00190001;
constexpr UINT32 AVDT_TRACE_TYPE_API = 0x00190002;
constexpr UINT32 AVDT_TRACE_TYPE_EVENT = 0x00190003;
constexpr UINT32 AVDT_TRACE_TYPE_DEBUG = 0x00190004;

#define AVDT_TRACE(level, type, ...) \
  do { if (avdt_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define AVDT_TRACE_ERROR(...) AVDT_TRACE(BT_TRACE_LEVEL_ERROR, AVDT_TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVDT_TRACE_WARNING(...) AVDT_TRACE(BT_TRACE_LEVEL_WARNING, AVDT_TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVDT_TRACE_API(...) AVDT_TRACE(BT_TRACE_LEVEL_API, AVDT_TRACE_TYPE_API, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) AVDT_TRACE(BT_TRACE_LEVEL_EVENT, AVDT_TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) AVDT_TRACE(BT_TRACE_LEVEL_DEBUG, AVDT_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Binary API trace records (layer, type, id[, argument kind, value]) of the stack's RAM trace.
constexpr UINT8 BTTRC_LAYER_AVDT = 10;
constexpr UINT8 BTTRC_TYPE_API = 4;
constexpr UINT8 BTTRC_PARAM_SEID = BTTRC_KIND_8;
constexpr UINT8 BTTRC_PARAM_RESULT = BTTRC_KIND_16;
constexpr UINT8 BTTRC_PARAM_LEN = BTTRC_KIND_32;

// ----- Fixed numbers -----------------------------------------------------------------------------

constexpr UINT8 AVDT_CMD_POOL_ID = 2;          // signalling messages
constexpr UINT16 AVDT_MSG_OFFSET = 48;         // payload offset of a signalling message buffer
constexpr UINT16 AVDT_DEFAULT_PEER_MTU = 672;  // until the peer configures another, and after close
constexpr UINT16 AVDT_SIG_FLUSH_TO = 0xFFFF;
constexpr UINT32 AVDT_SCB_TC_TOUT_SEC = 10;    // stream timer
constexpr UINT8 AVDT_RET_MAX = 1;              // a command is failed at its first retransmission time-out
constexpr UINT8 AVDT_TRACE_LEVEL_DEFAULT = BT_TRACE_LEVEL_DEBUG;

// Most parameter bytes of one outgoing signalling message (a pool-2 buffer at the message offset).
inline UINT16 avdt_msg_max_params(void) {
  return static_cast<UINT16>(GKI_get_pool_bufsize(AVDT_CMD_POOL_ID) - BT_HDR_SIZE - AVDT_MSG_OFFSET);
}

// Security (BTM service ids and the multiplexer protocol of the access check).
constexpr UINT8 BTM_SEC_SERVICE_AVDTP = 27;
constexpr UINT8 BTM_SEC_SERVICE_AVDTP_NOSEC = 28;
constexpr UINT32 BTM_SEC_PROTO_AVDT = 7;
constexpr UINT32 AVDT_CHAN_SIG = 0;
constexpr UINT32 AVDT_CHAN_MEDIA = 1;
constexpr UINT32 AVDT_CHAN_REPORT = 2;
constexpr UINT8 AVDT_NUM_CHAN_TYPES = 3;

// Signalling message header (first byte).
constexpr UINT8 AVDT_MSG_TYPE_CMD = 0;
constexpr UINT8 AVDT_MSG_TYPE_GRJ = 1;
constexpr UINT8 AVDT_MSG_TYPE_RSP = 2;
constexpr UINT8 AVDT_MSG_TYPE_REJ = 3;
constexpr UINT8 AVDT_PKT_TYPE_SINGLE = 0;
constexpr UINT8 AVDT_PKT_TYPE_START = 1;
constexpr UINT8 AVDT_PKT_TYPE_CONT = 2;
constexpr UINT8 AVDT_PKT_TYPE_END = 3;
// An outgoing message's layer-specific word: (label << 4) | message type; its event: the signal id.
constexpr UINT16 AVDT_LAYERSPEC_LABEL_SHIFT = 4;
constexpr UINT16 AVDT_LAYERSPEC_MSG_MASK = 0x0F;
constexpr UINT8 AVDT_LABEL_MASK = 0x0F;

// ----- Channel (CCB) state machine ---------------------------------------------------------------

enum : UINT8 {
  AVDT_CCB_IDLE_ST,
  AVDT_CCB_OPENING_ST,
  AVDT_CCB_OPEN_ST,
  AVDT_CCB_CLOSING_ST,
  AVDT_CCB_NUM_STATES
};

enum : UINT8 {
  AVDT_CCB_API_DISCOVER_REQ_EVT,
  AVDT_CCB_API_GETCAP_REQ_EVT,
  AVDT_CCB_API_START_REQ_EVT,
  AVDT_CCB_API_SUSPEND_REQ_EVT,
  AVDT_CCB_API_DISCOVER_RSP_EVT,
  AVDT_CCB_API_GETCAP_RSP_EVT,
  AVDT_CCB_API_START_RSP_EVT,
  AVDT_CCB_API_SUSPEND_RSP_EVT,
  AVDT_CCB_API_CONNECT_REQ_EVT,
  AVDT_CCB_API_DISCONNECT_REQ_EVT,
  AVDT_CCB_MSG_DISCOVER_CMD_EVT,
  AVDT_CCB_MSG_GETCAP_CMD_EVT,
  AVDT_CCB_MSG_START_CMD_EVT,
  AVDT_CCB_MSG_SUSPEND_CMD_EVT,
  AVDT_CCB_MSG_DISCOVER_RSP_EVT,
  AVDT_CCB_MSG_GETCAP_RSP_EVT,
  AVDT_CCB_MSG_START_RSP_EVT,
  AVDT_CCB_MSG_SUSPEND_RSP_EVT,
  AVDT_CCB_RCVRSP_EVT,
  AVDT_CCB_SENDMSG_EVT,
  AVDT_CCB_RET_TOUT_EVT,
  AVDT_CCB_RSP_TOUT_EVT,
  AVDT_CCB_IDLE_TOUT_EVT,
  AVDT_CCB_UL_OPEN_EVT,
  AVDT_CCB_UL_CLOSE_EVT,
  AVDT_CCB_LL_OPEN_EVT,
  AVDT_CCB_LL_CLOSE_EVT,
  AVDT_CCB_LL_CONG_EVT,
  AVDT_CCB_NUM_EVENTS
};

// ----- Stream (SCB) state machine ----------------------------------------------------------------

enum : UINT8 {
  AVDT_SCB_IDLE_ST,
  AVDT_SCB_CONF_ST,
  AVDT_SCB_OPENING_ST,
  AVDT_SCB_OPEN_ST,
  AVDT_SCB_STREAM_ST,
  AVDT_SCB_CLOSING_ST,
  AVDT_SCB_NUM_STATES
};

enum : UINT8 {
  AVDT_SCB_API_REMOVE_EVT,
  AVDT_SCB_API_WRITE_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_REQ_EVT,
  AVDT_SCB_API_DELAY_RPT_REQ_EVT,
  AVDT_SCB_API_SETCONFIG_REQ_EVT,
  AVDT_SCB_API_OPEN_REQ_EVT,
  AVDT_SCB_API_CLOSE_REQ_EVT,
  AVDT_SCB_API_RECONFIG_REQ_EVT,
  AVDT_SCB_API_SECURITY_REQ_EVT,
  AVDT_SCB_API_ABORT_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_REJ_EVT,
  AVDT_SCB_API_OPEN_RSP_EVT,
  AVDT_SCB_API_CLOSE_RSP_EVT,
  AVDT_SCB_API_RECONFIG_RSP_EVT,
  AVDT_SCB_API_SECURITY_RSP_EVT,
  AVDT_SCB_API_ABORT_RSP_EVT,
  AVDT_SCB_API_SET_SCMS_EVT,
  AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_OPEN_CMD_EVT,
  AVDT_SCB_MSG_START_CMD_EVT,
  AVDT_SCB_MSG_SUSPEND_CMD_EVT,
  AVDT_SCB_MSG_CLOSE_CMD_EVT,
  AVDT_SCB_MSG_ABORT_CMD_EVT,
  AVDT_SCB_MSG_RECONFIG_CMD_EVT,
  AVDT_SCB_MSG_SECURITY_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_OPEN_RSP_EVT,
  AVDT_SCB_MSG_START_RSP_EVT,
  AVDT_SCB_MSG_SUSPEND_RSP_EVT,
  AVDT_SCB_MSG_CLOSE_RSP_EVT,
  AVDT_SCB_MSG_ABORT_RSP_EVT,
  AVDT_SCB_MSG_RECONFIG_RSP_EVT,
  AVDT_SCB_MSG_SECURITY_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
  AVDT_SCB_MSG_OPEN_REJ_EVT,
  AVDT_SCB_MSG_START_REJ_EVT,
  AVDT_SCB_MSG_SUSPEND_REJ_EVT,
  AVDT_SCB_TC_TOUT_EVT,
  AVDT_SCB_TC_OPEN_EVT,
  AVDT_SCB_TC_CLOSE_EVT,
  AVDT_SCB_TC_CONG_EVT,
  AVDT_SCB_TC_DATA_EVT,
  AVDT_SCB_CC_CLOSE_EVT,
  AVDT_SCB_NUM_EVENTS
};

// Routing of a parsed message or a failed command: this bit marks a channel event (low 7 bits),
// otherwise the value is a stream event.
constexpr UINT8 AVDT_CCB_MKR = 0x80;

// ----- Messages ----------------------------------------------------------------------------------

// A parsed signalling message, or the parameters of one to build.
union tAVDT_MSG {
  tAVDT_EVT_HDR hdr;
  tAVDT_EVT_HDR single;            // commands and rejects that carry a SEID or an error only
  tAVDT_SETCONFIG config_cmd;      // set configuration command
  tAVDT_CONFIG reconfig_cmd;       // reconfigure command
  tAVDT_MULTI multi;               // start and suspend commands and rejects
  tAVDT_SECURITY security_cmd;
  tAVDT_DISCOVER discover_rsp;
  tAVDT_CONFIG svccap;             // get (all) capabilities and get configuration responses
  tAVDT_SECURITY security_rsp;
  tAVDT_DELAY_RPT delay_rpt_cmd;
};

// ----- Control blocks ----------------------------------------------------------------------------

struct tAVDT_SCB;

struct tAVDT_CCB {
  BD_ADDR peer_addr;
  tGKI_TIMER_LIST_ENT timer_entry;   // retransmission, response or idle timer
  tGKI_BUF_Q cmd_q;
  tGKI_BUF_Q rsp_q;
  tAVDT_CTRL_CBACK* proc_cback;      // discovery / capabilities callback
  tAVDT_CTRL_CBACK* p_conn_cback;    // falls back to the registered one
  void* p_proc_data;                 // AVDT_SEP_INFO array or AVDT_STREAM_CFG to fill
  BT_HDR* p_curr_cmd;                // copy of the outstanding command
  BT_HDR* p_curr_msg;                // message being sent (possibly part-sent)
  BT_HDR* p_rx_msg;                  // message being reassembled
  BOOLEAN allocated;
  UINT8 state;
  BOOLEAN ll_opened;
  BOOLEAN proc_busy;
  UINT8 proc_param;                  // capacity of the caller's SEP array
  BOOLEAN cong;
  UINT8 label;
  BOOLEAN reconn;
  UINT8 ret_count;
};

// Data of a write request (API_WRITE_REQ_EVT).
struct tAVDT_SCB_APIWRITE {
  BT_HDR* p_buf;
  tGKI_BUF_Q frag_q;     // prepared fragments (fragmented path), else empty
  UINT32 time_stamp;
  UINT8 m_pt;
  UINT8 opt;
  UINT8* p_data;         // fragmented path: caller's data not yet prepared
  UINT32 data_len;       // and its length
};

// Transport channel closed (TC_CLOSE_EVT).
struct tAVDT_SCB_TC_CLOSE {
  UINT8 old_tc_state;
  UINT8 tcid;
  UINT8 type;
};

struct tAVDT_SCB_SCMS {
  UINT8 enable;
  UINT8 scms_hdr;
};

// Data of a stream event.
union tAVDT_SCB_EVT {
  tAVDT_MSG msg;
  tAVDT_SCB_APIWRITE apiwrite;
  tAVDT_DELAY_RPT apidelay;
  tAVDT_OPEN open;              // TC_OPEN_EVT: hdr.err_param is the channel type
  tAVDT_SCB_TC_CLOSE close;
  tAVDT_SCB_SCMS scms;
  BOOLEAN llcong;
  BT_HDR* p_pkt;
};

// API parameters of a discover, get (all) capabilities, connect or disconnect request.
struct tAVDT_CCB_API_DISCOVER {
  tAVDT_CTRL_CBACK* p_cback;
  AVDT_SEP_INFO* p_sep_info;
  UINT8 num_seps;
};
struct tAVDT_CCB_API_GETCAP {
  tAVDT_EVT_HDR single;   // single.seid: the peer's SEID
  tAVDT_CTRL_CBACK* p_cback;
  AVDT_STREAM_CFG* p_cfg;
  UINT8 sig_id;           // AVDT_SIG_GETCAP or AVDT_SIG_GET_ALLCAP
};
struct tAVDT_CCB_API_CONNECT {
  tAVDT_CTRL_CBACK* p_cback;
  UINT8 sec_mask;
};
struct tAVDT_CCB_API_DISCONNECT {
  tAVDT_CTRL_CBACK* p_cback;
};

// Data of a channel event.
union tAVDT_CCB_EVT {
  tAVDT_MSG msg;                   // parsed messages; start/suspend requests and responses
  tAVDT_CCB_API_DISCOVER discover;
  tAVDT_CCB_API_GETCAP getcap;
  tAVDT_CCB_API_CONNECT connect;
  tAVDT_CCB_API_DISCONNECT disconnect;
  UINT8 err_code;                  // timers: the failure code
  BOOLEAN llcong;
  UINT8 acceptor;                  // LL_OPEN_EVT
};

struct tAVDT_SCB {
  AVDT_STREAM_REG cs;
  AVDT_STREAM_CFG curr_cfg;      // in force
  AVDT_STREAM_CFG req_cfg;       // being negotiated
  tGKI_TIMER_LIST_ENT timer_entry;
  BT_HDR* p_pkt;                 // media packet waiting to be sent
  tAVDT_CCB* p_ccb;              // bound signalling channel
  UINT16 media_seq;
  BOOLEAN allocated;
  BOOLEAN in_use;
  UINT8 role;                    // AVDT_CLOSE_ACP .. AVDT_OPEN_INT
  BOOLEAN remove;
  UINT8 state;
  UINT8 peer_seid;
  UINT8 curr_evt;
  BOOLEAN cong;
  UINT8 close_code;
  tGKI_BUF_Q frag_q;             // multiplexed path: prepared fragments
  UINT32 frag_off;
  UINT32 frag_org_len;
  UINT8* p_next_frag;            // caller's data not yet prepared
  UINT32 frag_len;               // and its length
  UINT8* p_media_buf;
  UINT32 media_buf_len;
  UINT8 scms_enable;
  UINT8 scms_hdr;
};

// ----- Adaptation layer --------------------------------------------------------------------------

// Transport-channel states.
constexpr UINT8 AVDT_AD_ST_UNUSED = 0;
constexpr UINT8 AVDT_AD_ST_IDLE = 1;
constexpr UINT8 AVDT_AD_ST_ACP = 2;       // waiting for the peer's connection
constexpr UINT8 AVDT_AD_ST_CONN = 4;
constexpr UINT8 AVDT_AD_ST_CFG = 5;
constexpr UINT8 AVDT_AD_ST_OPEN = 6;
constexpr UINT8 AVDT_AD_ST_SEC_INT = 7;
constexpr UINT8 AVDT_AD_ST_SEC_ACP = 8;

// Configuration flags.
constexpr UINT8 AVDT_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 AVDT_L2C_CFG_CFM_DONE = 0x02;
constexpr UINT8 AVDT_L2C_CFG_CONN_INT = 0x04;
constexpr UINT8 AVDT_L2C_CFG_CONN_ACP = 0x08;

// Roles of avdt_ad_open_req.
constexpr UINT8 AVDT_INT = 0;
constexpr UINT8 AVDT_ACP = 1;

constexpr int AVDT_NUM_RT_TBL = 1 + 2 * AVDT_NUM_SEPS;  // indexed by TCID
constexpr int AVDT_NUM_LCID_TBL = 20;                    // L2CAP ids 0x40 .. 0x53

struct tAVDT_RT_TBL {
  UINT16 lcid;
  UINT8 scb_hdl;
};

struct tAVDT_TC_TBL {
  UINT16 peer_mtu;
  UINT16 my_mtu;
  UINT16 my_flush_to;
  UINT16 lcid;
  UINT8 tcid;
  UINT8 ccb_idx;
  UINT8 state;
  UINT8 cfg_flags;
  UINT8 id;
};

struct tAVDT_AD {
  tAVDT_RT_TBL rt_tbl[AVDT_NUM_LINKS][AVDT_NUM_RT_TBL];
  tAVDT_TC_TBL tc_tbl[AVDT_NUM_TC_TBL];
  UINT8 lcid_tbl[AVDT_NUM_LCID_TBL];
};

// ----- The layer's control block -----------------------------------------------------------------

typedef void (*tAVDT_CCB_ACTION)(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
typedef void (*tAVDT_SCB_ACTION)(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);

struct tAVDT_CB {
  AVDT_REG rcb;
  tAVDT_CCB ccb[AVDT_NUM_LINKS];
  tAVDT_SCB scb[AVDT_NUM_SEPS];
  tAVDT_AD ad;
  const tAVDT_CCB_ACTION* p_ccb_act;
  const tAVDT_SCB_ACTION* p_scb_act;
  tAVDT_CTRL_CBACK* p_conn_cback;
  UINT8 trace_level;
  UINT8 multiav_cong;
  BT_HDR* p_multiav_pkt;
  UINT16 multiav_seq;
};
extern tAVDT_CB avdt_cb;

// ===== Provided by the core (API, state machines, adaptation layer) ==============================

void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data);
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data);

tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR bd_addr);
tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr);
tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx);
UINT8 avdt_ccb_index_of(const tAVDT_CCB* p_ccb);
void avdt_ccb_dealloc(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
tAVDT_SCB* avdt_scb_from_handle(UINT8 handle);
UINT8 avdt_scb_to_hdl(const tAVDT_SCB* p_scb);
void avdt_scb_dealloc(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
// Checks a list of local handles (check 0/3 open, 1 streaming, 2 streaming with suspend supported);
// returns 0 or the error, with the first failing SEID in *p_err_seid.
UINT8 avdt_scb_verify(tAVDT_CCB* p_ccb, UINT8 state, const UINT8* p_seid, UINT16 num_seid, UINT8* p_err_seid);
void avdt_timer_expired(tGKI_TIMER_LIST_ENT* p_tle);

void avdt_ad_init(void);
UINT8 avdt_ad_type_to_tcid(UINT8 type, const tAVDT_SCB* p_scb);
void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role);
void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb);
// L2CAP write result: L2CAP_DW_FAILED, _SUCCESS or _CONGESTED. Takes the buffer.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf);
tAVDT_TC_TBL* avdt_ad_find_tc_entry(UINT8 type, tAVDT_CCB* p_ccb, const tAVDT_SCB* p_scb);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state);
UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL* p_tbl);
void avdt_ad_tc_open_ind(tAVDT_TC_TBL* p_tbl);
void avdt_ad_tc_close_ind(tAVDT_TC_TBL* p_tbl, UINT16 reason);
void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* p_tbl, BOOLEAN is_congested);
void avdt_ad_tc_data_ind(tAVDT_TC_TBL* p_tbl, BT_HDR* p_buf);

// ===== Provided by the signalling message layer ==================================================

// Builds and queues a command; `p_hdls`/`num_hdls` are the local streams it concerns (the handle
// list of a start or suspend, else one handle or none), kept with the outstanding command.
void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, const UINT8* p_hdls, UINT8 num_hdls, UINT8 sig_id, tAVDT_MSG* p_params);
void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params);
void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params);
void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params);
// Puts out p_msg (or continues the CCB's half-sent message); TRUE when the channel is congested.
BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg);
// Each received signalling packet; takes the buffer.
void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf);
// The local handles recorded in a command buffer (up to AVDT_NUM_SEPS); returns their number.
UINT8 avdt_msg_cmd_hdls(const BT_HDR* p_cmd, UINT8* p_hdls);
// The event that a reject of, or a local failure of, signal `sig_id` raises (AVDT_CCB_MKR marks a
// channel event); AVDT_MSG_NO_EVT when nothing is raised (delay report, unknown signals).
constexpr UINT8 AVDT_MSG_NO_EVT = 0xFF;
UINT8 avdt_msg_rej_evt(UINT8 sig_id);

// ===== Provided by the media and reporting transport =============================================

void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_drop_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_clr_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
// Cuts the caller's data into fragments on `p_frag_q`; updates *pp_data / *p_data_len.
void avdt_scb_queue_frags(tAVDT_SCB* p_scb, UINT8** pp_data, UINT32* p_data_len, tGKI_BUF_Q* p_frag_q);
// Builds and sends one RTCP packet on the open reporting channel (the caller has checked handle,
// binding and type); AVDT_RES_SUCCESS or AVDT_RES_NO_RESOURCES.
UINT16 avdt_scb_send_report(tAVDT_SCB* p_scb, UINT8 type, tAVDT_REPORT_DATA* p_data);
UINT32 avdt_scb_make_ssrc(const tAVDT_SCB* p_scb);
