// AVCTP internals: the control blocks, the state machine shared by the link (control channel) and
// browsing control blocks, and the L2CAP glue.
#pragma once

#include "base/trace.h"
#include "stack/avct/avct_api.h"
#include "stack/l2cap/l2c_api.h"

// States of a link or browsing control block.
enum : UINT8 { AVCT_LCB_IDLE_ST, AVCT_LCB_OPENING_ST, AVCT_LCB_OPEN_ST, AVCT_LCB_CLOSING_ST, AVCT_LCB_NUM_STATES };

// Events of a link or browsing control block.
enum : UINT8 {
  AVCT_LCB_UL_BIND_EVT,
  AVCT_LCB_UL_UNBIND_EVT,
  AVCT_LCB_UL_MSG_EVT,
  AVCT_LCB_INT_CLOSE_EVT,
  AVCT_LCB_LL_OPEN_EVT,
  AVCT_LCB_LL_CLOSE_EVT,
  AVCT_LCB_LL_MSG_EVT,
  AVCT_LCB_LL_CONG_EVT,
  AVCT_LCB_NUM_EVENTS
};

// L2CAP channel states.
constexpr UINT8 AVCT_CH_IDLE = 0;
constexpr UINT8 AVCT_CH_CONN = 1;
constexpr UINT8 AVCT_CH_CFG = 2;
constexpr UINT8 AVCT_CH_OPEN = 3;

// Configuration flags.
constexpr UINT8 AVCT_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 AVCT_L2C_CFG_CFM_DONE = 0x02;

// Allocation byte of a connection.
constexpr UINT8 AVCT_ALOC_LCB = 0x01;
constexpr UINT8 AVCT_ALOC_BCB = 0x02;

// Packet types and header sizes.
constexpr UINT8 AVCT_PKT_TYPE_SINGLE = 0;
constexpr UINT8 AVCT_PKT_TYPE_START = 1;
constexpr UINT8 AVCT_PKT_TYPE_CONTINUE = 2;
constexpr UINT8 AVCT_PKT_TYPE_END = 3;
constexpr UINT16 AVCT_HDR_LEN_START = 4;
constexpr UINT16 AVCT_HDR_LEN_CONT = 1;
constexpr UINT16 AVCT_HDR_LEN_END = 1;
constexpr UINT8 AVCT_CR_IPID_MASK = 0x03;
constexpr UINT8 AVCT_CR_IPID_INVALID = 1;  // a command with IPID
constexpr UINT8 AVCT_IPID_ANSWER = 0x03;   // single, response, IPID

constexpr UINT16 AVCT_REASSEMBLY_BUF_SIZE = 2200;  // GKI pool 3
constexpr UINT8 AVCT_IPID_POOL = 1;
constexpr UINT16 AVCT_IPID_OFFSET = 12;
constexpr UINT16 AVCT_FRAG_EXTRA = 21;  // a fragment buffer holds MTU + this: BT_HDR and L2CAP room
constexpr UINT16 AVCT_FRAG_OFFSET = L2CAP_MIN_OFFSET;
constexpr UINT16 AVCT_BR_MAX_PEER_MTU = 2179;  // the largest browsing MTU this side takes

struct tAVCT_LCB;
struct tAVCT_BCB;

struct tAVCT_CCB {
  tAVCT_CC cc;
  tAVCT_LCB* p_lcb;
  tAVCT_BCB* p_bcb;
  UINT8 ch_close;  // this connection's release closes the control channel
  UINT8 allocated;
};

struct tAVCT_LCB {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;  // index + 1 when in use
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR* p_rx_msg;
  UINT16 conflict_lcid;
  BD_ADDR peer_addr;
  tGKI_BUF_Q tx_q;
  UINT8 cong;
};

struct tAVCT_BCB {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;  // index + 1 of its link when in use
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR* p_tx_msg;  // waits for the channel to open; label and cr in layer_specific
  UINT8 ch_close;
};

struct tAVCT_CB {
  tAVCT_LCB lcb[AVCT_NUM_LINKS];
  tAVCT_BCB bcb[AVCT_NUM_LINKS];
  tAVCT_CCB ccb[AVCT_NUM_CONN];
  UINT16 mtu;     // our control-channel receive MTU
  UINT16 mtu_br;  // our browsing-channel receive MTU
  UINT8 trace_level;
};

extern tAVCT_CB avct_cb;

// A message for a state machine to send.
struct tAVCT_UL_MSG {
  BT_HDR* p_buf;
  tAVCT_CCB* p_ccb;
  UINT8 label;
  UINT8 cr;
};

union tAVCT_LCB_EVT {
  tAVCT_UL_MSG ul_msg;
  BT_HDR* p_buf;
  tAVCT_CCB* p_ccb;
  UINT16 result;
  BOOLEAN cong;
};

void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data);
void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data);

// Lookups and allocation.
tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR bd_addr);
tAVCT_LCB* avct_lcb_alloc(const BD_ADDR bd_addr);
void avct_lcb_dealloc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid);
tAVCT_CCB* avct_lcb_has_pid(tAVCT_LCB* p_lcb, UINT16 pid);
bool avct_lcb_last_ccb(tAVCT_LCB* p_lcb, tAVCT_CCB* p_ccb_last);
tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid);
tAVCT_BCB* avct_bcb_by_lcb(tAVCT_LCB* p_lcb);
tAVCT_LCB* avct_lcb_by_bcb(tAVCT_BCB* p_bcb);
tAVCT_CCB* avct_ccb_alloc(const tAVCT_CC* p_cc);
void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR_PTR bd_addr);
UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb);
tAVCT_CCB* avct_ccb_by_idx(UINT8 idx);

// Sends an IPID answer to a command for a profile nobody here has.
void avct_send_ipid_answer(UINT16 lcid, UINT16 layer_specific, UINT8 label, UINT16 pid);

// L2CAP callback records.
extern const L2C_REG_CBACKS avct_l2c_appl;
extern const L2C_REG_CBACKS avct_l2c_br_appl;
extern const L2C_ERTM_INFO avct_br_ertm_info;
void avct_l2c_send_br_cfg(UINT16 lcid);

constexpr UINT32 AVCT_TRACE_TYPE_ERROR = 0x00110000;
constexpr UINT32 AVCT_TRACE_TYPE_WARNING = 0x00110001;
constexpr UINT32 AVCT_TRACE_TYPE_API = 0x00110002;
constexpr UINT32 AVCT_TRACE_TYPE_EVENT = 0x00110003;
constexpr UINT32 AVCT_TRACE_TYPE_DEBUG = 0x00110004;
#define AVCT_TRACE_ERROR(...) \
  do { if (avct_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(AVCT_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define AVCT_TRACE_WARNING(...) \
  do { if (avct_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(AVCT_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define AVCT_TRACE_API(...) \
  do { if (avct_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(AVCT_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define AVCT_TRACE_EVENT(...) \
  do { if (avct_cb.trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(AVCT_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define AVCT_TRACE_DEBUG(...) \
  do { if (avct_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(AVCT_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)
