// Private to L2CAP: the control block, link, channel and registration blocks, and the functions
// the L2CAP sources share.
#pragma once

#include "stack/btu/hci_status.h"

#include "base/trace.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_ucd.h"

// ----- Trace ------------------------------------------------------------------------------------

constexpr UINT32 L2CAP_TRACE_TYPE_ERROR = 0x00060000;
constexpr UINT32 L2CAP_TRACE_TYPE_WARNING = 0x00060001;
constexpr UINT32 L2CAP_TRACE_TYPE_API = 0x00060002;
constexpr UINT32 L2CAP_TRACE_TYPE_EVENT = 0x00060003;
constexpr UINT32 L2CAP_TRACE_TYPE_DEBUG = 0x00060004;

#define L2CAP_TRACE_ERROR(...) \
  do { if (l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(L2CAP_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define L2CAP_TRACE_WARNING(...) \
  do { if (l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(L2CAP_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define L2CAP_TRACE_API(...) \
  do { if (l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_API) TraceMsg(L2CAP_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define L2CAP_TRACE_EVENT(...) \
  do { if (l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(L2CAP_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define L2CAP_TRACE_DEBUG(...) \
  do { if (l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(L2CAP_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// ----- Signalling codes, options, information types ---------------------------------------------

constexpr UINT8 L2CAP_CMD_REJECT = 0x01;
constexpr UINT8 L2CAP_CMD_CONN_REQ = 0x02;
constexpr UINT8 L2CAP_CMD_CONN_RSP = 0x03;
constexpr UINT8 L2CAP_CMD_CONFIG_REQ = 0x04;
constexpr UINT8 L2CAP_CMD_CONFIG_RSP = 0x05;
constexpr UINT8 L2CAP_CMD_DISC_REQ = 0x06;
constexpr UINT8 L2CAP_CMD_DISC_RSP = 0x07;
constexpr UINT8 L2CAP_CMD_ECHO_REQ = 0x08;
constexpr UINT8 L2CAP_CMD_ECHO_RSP = 0x09;
constexpr UINT8 L2CAP_CMD_INFO_REQ = 0x0A;
constexpr UINT8 L2CAP_CMD_INFO_RSP = 0x0B;
constexpr UINT8 L2CAP_CMD_AMP_CONN_REQ = 0x0C;
constexpr UINT8 L2CAP_CMD_AMP_MOVE_REQ = 0x0E;
constexpr UINT8 L2CAP_CMD_BLE_UPDATE_REQ = 0x12;
constexpr UINT8 L2CAP_CMD_BLE_UPDATE_RSP = 0x13;

constexpr UINT16 L2CAP_CMD_REJ_NOT_UNDERSTOOD = 0;
constexpr UINT16 L2CAP_CMD_REJ_MTU_EXCEEDED = 1;
constexpr UINT16 L2CAP_CMD_REJ_INVALID_CID = 2;

constexpr UINT8 L2CAP_CFG_TYPE_MTU = 0x01;
constexpr UINT8 L2CAP_CFG_TYPE_FLUSH_TOUT = 0x02;
constexpr UINT8 L2CAP_CFG_TYPE_QOS = 0x03;
constexpr UINT8 L2CAP_CFG_TYPE_FCR = 0x04;
constexpr UINT8 L2CAP_CFG_TYPE_FCS = 0x05;
constexpr UINT8 L2CAP_CFG_TYPE_EXT_FLOW = 0x06;
constexpr UINT8 L2CAP_CFG_OPTION_HINT = 0x80;
constexpr UINT8 L2CAP_CFG_MTU_OPTION_LEN = 2;
constexpr UINT8 L2CAP_CFG_FLUSH_OPTION_LEN = 2;
constexpr UINT8 L2CAP_CFG_QOS_OPTION_LEN = 22;
constexpr UINT8 L2CAP_CFG_FCR_OPTION_LEN = 9;
constexpr UINT8 L2CAP_CFG_FCS_OPTION_LEN = 1;
constexpr UINT8 L2CAP_CFG_EXT_FLOW_OPTION_LEN = 16;
constexpr UINT8 L2CAP_CFG_OPTION_OVERHEAD = 2;

constexpr UINT16 L2CAP_CONNLESS_MTU_INFO_TYPE = 0x0001;
constexpr UINT16 L2CAP_EXTENDED_FEATURES_INFO_TYPE = 0x0002;
constexpr UINT16 L2CAP_FIXED_CHANNELS_INFO_TYPE = 0x0003;
constexpr UINT16 L2CAP_INFO_RESP_RESULT_SUCCESS = 0;
constexpr UINT16 L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED = 1;
constexpr UINT8 L2CAP_FIXED_CHNL_ARRAY_SIZE = 8;
constexpr UINT8 L2CAP_FIXED_CHNL_SIG_BIT = 0x02;
constexpr UINT8 L2CAP_FIXED_CHNL_CNCTLESS_BIT = 0x04;
constexpr UINT32 L2CAP_EXTFEA_INFO_ANY = 0x00000218;  // a features answer is worth giving
constexpr UINT32 L2CAP_EXTFEA_BYTES_ANY = 0x000003F8;

constexpr UINT16 L2CAP_PKT_OVERHEAD = 4;   // L2CAP length and CID
constexpr UINT16 HCI_DATA_PREAMBLE_SIZE = 4;
constexpr UINT16 L2CAP_CMD_OVERHEAD = 4;   // code, id, length
constexpr UINT16 L2CAP_SEND_CMD_OFFSET = 0;
constexpr UINT16 L2CAP_CMD_BUF_SIZE = static_cast<UINT16>(BT_HDR_SIZE + GKI_BUF2_SIZE - BT_HDR_SIZE);
constexpr UINT8 L2CAP_CMD_POOL_ID = 2;
constexpr UINT8 L2CAP_ECHO_RSP_POOL_LIMIT_PCT = 20;

// HCI packet-boundary flags in the handle word.
constexpr UINT16 L2CAP_PKT_START = 2;
constexpr UINT16 L2CAP_PKT_CONTINUE = 1;
constexpr UINT16 L2CAP_PKT_START_NON_FLUSHABLE = 0;
constexpr UINT16 L2CAP_PKT_TYPE_SHIFT = 12;
constexpr UINT16 L2CAP_PKT_START_FLUSHABLE_FLAGS = 0x2000;
constexpr UINT16 HCI_HANDLE_MASK = 0x0FFF;
constexpr UINT16 HCI_INVALID_HANDLE = 0xFFFF;
constexpr UINT16 LITE_STACK_ACL_HANDLE = 0x0BBB;
constexpr UINT16 LITE_STACK_IPC_EVT = 0x900A;

// Timers, seconds.
constexpr UINT32 L2CAP_LINK_CONNECT_TOUT = 60;
constexpr UINT32 L2CAP_LINK_ROLE_SWITCH_TOUT = 10;
constexpr UINT32 L2CAP_LINK_STARTUP_TOUT = 18;
constexpr UINT32 L2CAP_LINK_ECHO_TOUT = 30;
constexpr UINT32 L2CAP_LINK_DISCONNECT_TOUT = 30;
constexpr UINT32 L2CAP_BONDING_TIMEOUT = 3;
constexpr UINT32 L2CAP_LINK_CONNECT_EXT_TOUT = 120;
constexpr UINT32 L2CAP_LINK_FLOW_CONTROL_TOUT = 2;
constexpr UINT32 L2CAP_CHNL_CONNECT_TOUT = 60;
constexpr UINT32 L2CAP_CHNL_CONNECT_TOUT_EXT = 120;
constexpr UINT32 L2CAP_CHNL_CFG_TIMEOUT = 30;
constexpr UINT32 L2CAP_CHNL_DISCONNECT_TOUT = 10;
constexpr UINT32 L2CAP_DELAY_CHECK_SM4 = 2;
constexpr UINT32 L2CAP_DISC_RETRY_TOUT = 1;
constexpr UINT32 L2CAP_WAIT_INFO_RSP_TOUT = 3;
constexpr UINT32 L2CAP_HOLD_TOUT = 2;
constexpr UINT16 L2CAP_LINK_INACTIVITY_TOUT = 3;
constexpr UINT16 L2CAP_HIGH_PRI_LINK_QUOTA = 4;
constexpr UINT16 L2CAP_DEFAULT_BUFF_QUOTA = 2;

// HCI reasons and statuses.
constexpr UINT8 HCI_ROLE_MASTER = 0;
constexpr UINT8 HCI_ROLE_SLAVE = 1;

// LE connection-parameter update mask of a link.
constexpr UINT8 L2C_BLE_CONN_UPDATE_DISABLE = 0x01;
constexpr UINT8 L2C_BLE_NEW_CONN_PARAM = 0x02;  // new parameters wanted
constexpr UINT8 L2C_BLE_UPDATE_PENDING = 0x04;  // an HCI connection update runs
constexpr UINT8 L2C_BLE_NOT_DEFAULT_PARAM = 0x08;
// The device manager's LE connection states and the initiating state bit.
constexpr UINT8 L2C_BLE_DIR_CONN = 1;
constexpr UINT8 L2C_BLE_BG_CONN = 2;
constexpr UINT8 L2C_BLE_CONN_CANCEL = 3;
constexpr UINT16 L2C_BLE_STATE_INIT_BIT = 0x0002;
// Every LE peer is taken to offer the ATT, LE signalling and SMP channels.
constexpr UINT8 L2CAP_FIXED_CHNL_BLE_MASK = 0x70;
// LE sharing the BR/EDR buffers keeps one of them for itself.
constexpr UINT16 L2C_DEF_NUM_BLE_BUF_SHARED = 1;

// ----- Link, channel and registration blocks ----------------------------------------------------

enum : UINT8 {
  LST_DISCONNECTED = 0,  // LINK_IDLE
  LST_HOLDING = 1,
  LST_WAIT_SWITCH = 2,
  LST_CONNECTING = 3,
  LST_CONNECTED = 4,
  LST_DISCONNECTING = 5,
};
constexpr UINT8 LINK_IDLE = LST_DISCONNECTED;
constexpr UINT8 LINK_HOLDING = LST_HOLDING;
constexpr UINT8 LINK_WAIT_SWITCH = LST_WAIT_SWITCH;
constexpr UINT8 LINK_CONNECTING = LST_CONNECTING;
constexpr UINT8 LINK_CONNECTED = LST_CONNECTED;
constexpr UINT8 LINK_DISCONNECTING = LST_DISCONNECTING;

enum : UINT8 {
  CST_CLOSED = 0,
  CST_ORIG_W4_SEC_COMP = 1,
  CST_TERM_W4_SEC_COMP = 2,
  CST_W4_L2CAP_CONNECT_RSP = 3,
  CST_W4_L2CA_CONNECT_RSP = 4,
  CST_CONFIG = 5,
  CST_OPEN = 6,
  CST_W4_L2CAP_DISCONNECT_RSP = 7,
  CST_W4_L2CA_DISCONNECT_RSP = 8,
  CST_MAX_STATES = 9,
};

enum : UINT8 {
  L2CEVT_LP_CONNECT_CFM = 0,
  L2CEVT_LP_CONNECT_CFM_NEG = 1,
  L2CEVT_LP_CONNECT_IND = 2,
  L2CEVT_LP_DISCONNECT_IND = 3,
  L2CEVT_LP_QOS_CFM = 4,
  L2CEVT_LP_QOS_CFM_NEG = 5,
  L2CEVT_LP_QOS_VIOLATION_IND = 6,
  L2CEVT_SEC_COMP = 7,
  L2CEVT_SEC_COMP_NEG = 8,
  L2CEVT_L2CAP_CONNECT_REQ = 10,
  L2CEVT_L2CAP_CONNECT_RSP = 11,
  L2CEVT_L2CAP_CONNECT_RSP_PND = 12,
  L2CEVT_L2CAP_CONNECT_RSP_NEG = 13,
  L2CEVT_L2CAP_CONFIG_REQ = 14,
  L2CEVT_L2CAP_CONFIG_RSP = 15,
  L2CEVT_L2CAP_CONFIG_RSP_NEG = 16,
  L2CEVT_L2CAP_DISCONNECT_REQ = 17,
  L2CEVT_L2CAP_DISCONNECT_RSP = 18,
  L2CEVT_L2CAP_INFO_RSP = 19,
  L2CEVT_L2CAP_DATA = 20,
  L2CEVT_L2CA_CONNECT_REQ = 21,
  L2CEVT_L2CA_CONNECT_RSP = 22,
  L2CEVT_L2CA_CONNECT_RSP_NEG = 23,
  L2CEVT_L2CA_CONFIG_REQ = 24,
  L2CEVT_L2CA_CONFIG_RSP = 25,
  L2CEVT_L2CA_CONFIG_RSP_NEG = 26,
  L2CEVT_L2CA_DISCONNECT_REQ = 27,
  L2CEVT_L2CA_DISCONNECT_RSP = 28,
  L2CEVT_L2CA_DATA_READ = 29,
  L2CEVT_L2CA_DATA_WRITE = 30,
  L2CEVT_TIMEOUT = 32,
  L2CEVT_SEC_RE_SEND_CMD = 33,
  L2CEVT_ACK_TIMEOUT = 34,
  L2CEVT_MAX = 35,
};

// Configuration-done bits and peer-options bits.
constexpr UINT8 IB_CFG_DONE = 0x01;
constexpr UINT8 OB_CFG_DONE = 0x02;
constexpr UINT8 RECONFIG_FLAG = 0x04;
// Our request of the current configuration round is out or accepted: a second one is not sent.
constexpr UINT8 OB_CFG_REQ_SENT = 0x08;
constexpr UINT8 CCB_FLAG_NO_RETRY = 0x01;
constexpr UINT8 CCB_FLAG_SENT_PENDING = 0x02;
constexpr UINT16 L2CAP_CH_CFG_MASK_MTU = 0x0001;
constexpr UINT16 L2CAP_CH_CFG_MASK_QOS = 0x0002;
constexpr UINT16 L2CAP_CH_CFG_MASK_FLUSH_TO = 0x0004;
constexpr UINT16 L2CAP_CH_CFG_MASK_FCR = 0x0008;
constexpr UINT16 L2CAP_CH_CFG_MASK_FCS = 0x0010;
constexpr UINT16 L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC = 0x0020;

// Answered information types of a link.
constexpr UINT8 L2CAP_INFO_CONNLESS_MTU_BIT = 0x02;
constexpr UINT8 L2CAP_INFO_EXT_FEATURES_BIT = 0x04;
constexpr UINT8 L2CAP_INFO_FIXED_CHNLS_BIT = 0x08;

// Outcome of evaluating a peer's configuration request.
enum : UINT8 { L2CAP_PEER_CFG_OK = 0, L2CAP_PEER_CFG_UNACCEPTABLE = 1, L2CAP_PEER_CFG_DISCONNECT = 2 };

struct tL2C_LCB;
struct tL2C_RCB;

// FCR (enhanced retransmission and streaming) state of a channel; zeroed when the channel is
// released or its mode torn down.
struct tL2C_FCRB {
  UINT8 next_tx_seq;        // TxSeq of the next new I-frame
  UINT8 last_rx_ack;        // oldest unacknowledged TxSeq
  UINT8 next_seq_expected;  // TxSeq we expect next
  UINT8 last_ack_sent;
  UINT8 num_tries;
  UINT8 max_held_acks;  // acknowledgements we may hold back before answering
  BOOLEAN remote_busy;
  BOOLEAN local_busy;
  BOOLEAN rej_sent;
  BOOLEAN srej_sent;
  BOOLEAN wait_ack;  // a poll is out: waiting for the F-bit
  BOOLEAN rej_after_srej;
  BOOLEAN send_f_rsp;
  BOOLEAN sdu_segmenting;  // the head of the hold queue has left as a Start already
  UINT16 rx_sdu_len;
  BT_HDR* p_rx_sdu;
  tGKI_BUF_Q waiting_for_ack_q;  // sent I-frames, kept without FCS
  tGKI_BUF_Q srej_rcv_hold_q;    // out-of-order I-frames; layer_specific holds the control word
  tGKI_BUF_Q retrans_q;          // copies ready to go out again
  tGKI_TIMER_LIST_ENT ack_timer;
  tGKI_TIMER_LIST_ENT mon_retrans_timer;
  // Test hooks.
  UINT8 test_cb_active;
  UINT8 test_cb_is_rx;
  UINT8 test_cb_freq;
  UINT8 test_cb_type;
  UINT16 test_cb_count;
  UINT8 bypass_sframe_active;
  UINT8 bypass_sframe_count;
};

struct tL2C_CCB {
  BOOLEAN in_use;
  UINT8 chnl_state;
  tL2C_CCB* p_next_ccb;
  tL2C_CCB* p_prev_ccb;
  tL2C_LCB* p_lcb;
  UINT16 local_cid;
  UINT16 remote_cid;
  tGKI_TIMER_LIST_ENT timer_entry;
  tL2C_RCB* p_rcb;
  UINT8 config_done;
  UINT8 local_id;
  UINT8 remote_id;
  UINT8 flags;
  L2C_CFG_INFO our_cfg;
  UINT16 peer_cfg_bits;
  L2C_CFG_INFO peer_cfg;
  tGKI_BUF_Q xmit_hold_q;
  BOOLEAN cong_sent;
  UINT16 buff_quota;
  UINT8 ccb_priority;
  UINT8 tx_data_rate;
  UINT8 rx_data_rate;
  L2C_ERTM_INFO ertm_info;
  tL2C_FCRB fcrb;
  UINT16 tx_mps;
  UINT16 max_rx_mtu;
  UINT8 fcr_cfg_tries;
  BOOLEAN peer_cfg_already_rejected;
  BOOLEAN out_cfg_fcr_present;
  UINT8 bypass_fcs;
  BOOLEAN is_flushable;
  UINT16 fixed_chnl_idle_tout;
  UINT16 tx_data_len;  // a fixed channel's LE transmit data length
  tL2C_CCB* p_free_next;  // free list link (valid while not in use)
};

struct tL2C_RR_SERV {
  tL2C_CCB* p_serve;
  tL2C_CCB* p_first_ccb;
  UINT8 num_ccb;
  UINT8 quota;
};

struct tL2C_LCB {
  BOOLEAN in_use;
  UINT8 link_state;
  tGKI_TIMER_LIST_ENT timer_entry;
  UINT16 handle;
  tL2C_CCB* p_first_ccb;
  tL2C_CCB* p_last_ccb;
  tL2C_CCB* p_pending_ccb;
  tGKI_TIMER_LIST_ENT info_timer_entry;
  BD_ADDR remote_bd_addr;
  UINT8 link_role;
  UINT8 id;
  UINT8 cur_echo_id;
  tL2CA_ECHO_RSP_CB* p_echo_rsp_cb;
  UINT16 idle_timeout;
  BOOLEAN is_bonding;
  UINT16 link_flush_tout;
  UINT16 link_xmit_quota;
  UINT16 sent_not_acked;
  BOOLEAN partial_segment_being_sent;
  BOOLEAN w4_info_rsp;
  UINT8 info_rx_bits;
  UINT32 peer_ext_fea;
  tGKI_BUF_Q link_xmit_data_q;
  UINT8 peer_chnl_mask[L2CAP_FIXED_CHNL_ARRAY_SIZE];
  UINT16 ucd_mtu;
  // Connectionless datagrams waiting for their security checks, outgoing and incoming.
  tGKI_BUF_Q ucd_out_sec_pending_q;
  tGKI_BUF_Q ucd_in_sec_pending_q;
  BT_HDR* p_hcit_rcv_acl;
  UINT8 acl_priority;
  UINT8 acl_pri_direction;
  tL2CA_NOCP_CB* p_nocp_cb;
  UINT16 disc_reason;
  // Our HCI_Disconnect for the link has gone out (cleared if the controller refuses it): the
  // link takes no new signalling work while it waits for Disconnection Complete.
  BOOLEAN disc_sent;
  UINT8 transport;
  tL2C_RR_SERV rr_serv[L2CAP_NUM_CHNL_PRIORITY];
  UINT8 rr_pri;
  // LE.
  tL2C_CCB* p_fixed_ccbs[L2CAP_NUM_FIXED_CHNLS];
  UINT8 ble_addr_type;
  UINT16 min_interval;
  UINT16 max_interval;
  UINT16 latency;
  UINT16 timeout;
  UINT8 conn_update_mask;
  UINT16 tx_data_len;
  BOOLEAN ble_param_req_pending;  // our Connection Parameter Update Request waits for its answer
};

struct tL2C_RCB {
  BOOLEAN in_use;
  UINT16 psm;
  UINT16 real_psm;
  L2C_REG_CBACKS api;
  UINT8 ucd_state;  // L2C_UCD_STATE_* bits
  tL2CAP_UCD_CB_INFO ucd_cb_info;
};

struct tL2C_CB {
  UINT8 l2cap_trace_level;
  UINT16 controller_xmit_window;
  UINT16 round_robin_quota;
  UINT16 round_robin_unacked;
  BOOLEAN check_round_robin;
  BOOLEAN is_cong_cback_context;
  tL2C_LCB lcb_pool[MAX_L2CAP_LINKS];
  tL2C_CCB ccb_pool[MAX_L2CAP_CHANNELS];
  tL2C_RCB rcb_pool[MAX_L2CAP_CLIENTS];
  tL2C_CCB* p_free_ccb_first;
  tL2C_CCB* p_free_ccb_last;
  UINT8 desire_role;
  BOOLEAN disallow_switch;
  UINT16 num_lm_acl_bufs;
  UINT16 idle_timeout;
  // How long an unanswered disconnection waits (seconds): of a channel, of a link.
  UINT32 chnl_disc_tout;
  UINT32 link_disc_tout;
  tGKI_BUF_Q rcv_hold_q;
  tGKI_TIMER_LIST_ENT rcv_hold_tle;
  tL2C_LCB* p_cur_hcit_lcb;
  UINT16 num_links_active;
  UINT16 non_flushable_pbf;
  BOOLEAN is_flush_active;
  UINT16 full_stack_quota;
  UINT32 l2cap_info_rsp_mask;
  L2C_FIXED_CHNL_REG fixed_reg[L2CAP_NUM_FIXED_CHNLS];
  UINT16 high_pri_min_xmit_quota;
  UINT16 dyn_psm;
  // LE.
  BOOLEAN is_ble_connecting;
  BD_ADDR ble_connecting_bda;
  UINT16 num_lm_ble_bufs;
  UINT16 controller_le_xmit_window;
};

extern tL2C_CB l2cb;

// ----- Shared functions -------------------------------------------------------------------------

// Control block.
void l2c_cb_init(void);

// Blocks (l2c_utils.cpp).
tL2C_LCB* l2cu_alloc_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding, UINT8 transport);
void l2cu_release_lcb(tL2C_LCB* p_lcb);
tL2C_LCB* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr, UINT8 transport);
tL2C_LCB* l2cu_find_lcb_by_handle(UINT16 handle);
tL2C_LCB* l2cu_find_lcb_by_state(UINT8 state);
tL2C_CCB* l2cu_allocate_ccb(tL2C_LCB* p_lcb, UINT16 cid);
void l2cu_release_ccb(tL2C_CCB* p_ccb);
tL2C_CCB* l2cu_find_ccb_by_cid(tL2C_LCB* p_lcb, UINT16 local_cid);
tL2C_CCB* l2cu_find_ccb_by_remote_cid(tL2C_LCB* p_lcb, UINT16 remote_cid);
tL2C_RCB* l2cu_allocate_rcb(UINT16 psm);
void l2cu_release_rcb(tL2C_RCB* p_rcb);
tL2C_RCB* l2cu_find_rcb_by_psm(UINT16 psm);
void l2cu_enqueue_ccb(tL2C_CCB* p_ccb);
void l2cu_dequeue_ccb(tL2C_CCB* p_ccb);
void l2cu_change_pri_ccb(tL2C_CCB* p_ccb, UINT8 priority);
void l2cu_disconnect_chnl(tL2C_CCB* p_ccb);
void l2cu_adj_id(tL2C_LCB* p_lcb);
BOOLEAN l2cu_is_ccb_active(const tL2C_CCB* p_ccb);

// Signalling builders (l2c_utils.cpp).
void l2cu_send_peer_cmd_reject(tL2C_LCB* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2);
void l2cu_send_peer_connect_req(tL2C_CCB* p_ccb);
void l2cu_send_peer_connect_rsp(tL2C_CCB* p_ccb, UINT16 result, UINT16 status);
void l2cu_reject_connection(tL2C_LCB* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_send_peer_config_req(tL2C_CCB* p_ccb, const L2C_CFG_INFO* p_cfg);
void l2cu_send_peer_config_rsp(tL2C_CCB* p_ccb, const L2C_CFG_INFO* p_cfg);
void l2cu_send_peer_config_rej(tL2C_CCB* p_ccb, const UINT8* p_data, UINT16 data_len,
                               UINT16 rej_len);
void l2cu_send_peer_disc_req(tL2C_CCB* p_ccb);
void l2cu_send_peer_disc_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 local_cid,
                             UINT16 remote_cid);
void l2cu_send_peer_echo_req(tL2C_LCB* p_lcb, const UINT8* p_data, UINT16 data_len);
void l2cu_send_peer_echo_rsp(tL2C_LCB* p_lcb, UINT8 id);
void l2cu_send_peer_info_req(tL2C_LCB* p_lcb, UINT16 info_type);
void l2cu_send_peer_info_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 info_type);

// Configuration (l2c_utils.cpp).
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2cu_process_peer_cfg_rsp(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2cu_process_our_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2cu_process_our_cfg_rsp(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);

// Enhanced retransmission and streaming (l2c_fcr.cpp).
BOOLEAN l2c_fcr_chk_chan_modes(tL2C_CCB* p_ccb);
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2c_fcr_adj_our_rsp_options(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB* p_ccb);
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg);
void l2cu_adjust_out_mps(tL2C_CCB* p_ccb);
BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB* p_ccb, UINT16 max_packet_length);
void l2c_fcr_proc_pdu(tL2C_CCB* p_ccb, BT_HDR* p_buf);
void l2c_fcr_proc_tout(tL2C_CCB* p_ccb);
void l2c_fcr_proc_ack_tout(tL2C_CCB* p_ccb);
void l2c_fcr_send_S_frame(tL2C_CCB* p_ccb, UINT16 function_code, UINT16 pf_bit);
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB* p_ccb);
// TRUE when the scheduler may take a frame from this FCR channel now.
BOOLEAN l2c_fcr_has_sendable(tL2C_CCB* p_ccb);
void l2c_fcr_start_timer(tL2C_CCB* p_ccb);
void l2c_fcr_cleanup(tL2C_CCB* p_ccb);
// A fixed channel registered in a non-basic mode runs with its registration's options.
void l2c_fcr_init_fixed_ccb(tL2C_CCB* p_ccb, const L2C_FCR_OPTS& opts);
UINT16 l2c_fcr_crc16(const UINT8* p, UINT16 len);

// Channel state machine (l2c_csm.cpp).
void l2c_csm_execute(tL2C_CCB* p_ccb, UINT8 event, void* p_data);
const char* l2c_csm_event_name(UINT8 event);
void l2c_enqueue_peer_data(tL2C_CCB* p_ccb, BT_HDR* p_buf);

// Signalling parser and receive path (l2c_main.cpp).
void l2c_process_sig_cmds(tL2C_LCB* p_lcb, const UINT8* p, UINT16 pkt_len);
void l2c_process_held_packets(BOOLEAN timed_out);

// Links (l2c_link.cpp).
BOOLEAN l2cu_create_conn(tL2C_LCB* p_lcb, UINT8 transport);
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB* p_lcb);
void l2cu_no_dynamic_ccbs(tL2C_LCB* p_lcb);
void l2c_link_timeout(tL2C_LCB* p_lcb);
void l2c_info_timeout(tL2C_LCB* p_lcb);
void l2c_link_adjust_allocation(void);
void l2c_link_adjust_chnl_allocation(void);
void l2cu_check_channel_congestion(tL2C_CCB* p_ccb);
void l2c_link_check_send_pkts(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf);
void l2cu_set_acl_hci_header(BT_HDR* p_buf, const tL2C_CCB* p_ccb);
void l2cu_process_fixed_chnl_resp(tL2C_LCB* p_lcb);
void l2cu_close_fixed_chnls(tL2C_LCB* p_lcb, UINT16 reason);
UINT16 l2c_controller_acl_data_size(void);
UINT16 l2c_link_acl_data_size(const tL2C_LCB* p_lcb);

// LE (l2c_ble.cpp).
BOOLEAN l2cble_create_conn(tL2C_LCB* p_lcb);
BOOLEAN l2cble_init_direct_conn(tL2C_LCB* p_lcb);
void l2cble_process_sig_cmd(tL2C_LCB* p_lcb, const UINT8* p, UINT16 pkt_len);
BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB* p_lcb, UINT16 fixed_cid, const L2C_FCR_OPTS* p_fcr);
void l2cu_release_fixed_ccb(tL2C_LCB* p_lcb, int idx);
void l2c_send_link_cmd(tL2C_LCB* p_lcb, BT_HDR* p_buf);
