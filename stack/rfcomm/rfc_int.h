// RFCOMM internals: the frame layout, the received-frame record, the multiplexer control block and
// the control block `rfc_cb`. Only stack/rfcomm and its tests include this header. Everything here
// runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "base/trace.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/port_api.h"

// ----- Trace -------------------------------------------------------------------------------------

constexpr UINT32 RFCOMM_TRACE_TYPE_ERROR = 0x00080000;
constexpr UINT32 RFCOMM_TRACE_TYPE_WARNING = 0x00080001;
constexpr UINT32 RFCOMM_TRACE_TYPE_API = 0x00080002;
constexpr UINT32 RFCOMM_TRACE_TYPE_EVENT = 0x00080003;
constexpr UINT32 RFCOMM_TRACE_TYPE_DEBUG = 0x00080004;

#define RFCOMM_TRACE(level, type, ...) \
  do { if (rfc_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define RFCOMM_TRACE_ERROR(...) RFCOMM_TRACE(BT_TRACE_LEVEL_ERROR, RFCOMM_TRACE_TYPE_ERROR, __VA_ARGS__)
#define RFCOMM_TRACE_WARNING(...) \
  RFCOMM_TRACE(BT_TRACE_LEVEL_WARNING, RFCOMM_TRACE_TYPE_WARNING, __VA_ARGS__)
#define RFCOMM_TRACE_API(...) RFCOMM_TRACE(BT_TRACE_LEVEL_API, RFCOMM_TRACE_TYPE_API, __VA_ARGS__)
#define RFCOMM_TRACE_EVENT(...) RFCOMM_TRACE(BT_TRACE_LEVEL_EVENT, RFCOMM_TRACE_TYPE_EVENT, __VA_ARGS__)
#define RFCOMM_TRACE_DEBUG(...) RFCOMM_TRACE(BT_TRACE_LEVEL_DEBUG, RFCOMM_TRACE_TYPE_DEBUG, __VA_ARGS__)

// ----- Limits and fixed numbers ------------------------------------------------------------------

constexpr UINT16 BT_PSM_RFCOMM = 3;
constexpr int MAX_BD_CONNECTIONS = 4;  // multiplexers, one per remote device
constexpr int MAX_RFC_PORTS = 26;
constexpr int RFCOMM_MAX_DLCI = 61;
constexpr int RFC_MAX_LCID_ENTRIES = 20;  // dynamic L2CAP CIDs 0x0040..0x0053

// Our L2CAP MTU, and what the peer takes when its configuration names none (672 - 6).
constexpr UINT16 RFCOMM_L2CAP_MTU = 1691;
constexpr UINT16 RFCOMM_DEFAULT_PEER_MTU = 666;
// Largest RFCOMM information field in our own L2CAP MTU: 1691 less header, credit and FCS.
constexpr UINT16 RFCOMM_DEFAULT_MTU = 1685;
constexpr UINT16 RFCOMM_MIN_MTU = 23;
constexpr UINT16 RFCOMM_MAX_MTU = 32767;

constexpr UINT8 RFCOMM_CMD_POOL_ID = 2;
// Headroom of a control frame and of a multiplexer command before its UIH header.
constexpr UINT16 RFCOMM_CTRL_FRAME_OFFSET = 13;
constexpr UINT16 RFCOMM_MX_CMD_OFFSET = 16;
constexpr UINT16 RFCOMM_TEST_OFFSET = 20;

// Frame octets.
constexpr UINT8 RFCOMM_EA = 0x01;
constexpr UINT8 RFCOMM_CR_MASK = 0x02;
constexpr UINT8 RFCOMM_PF = 0x10;
constexpr UINT8 RFCOMM_SABME = 0x2F;
constexpr UINT8 RFCOMM_UA = 0x63;
constexpr UINT8 RFCOMM_DM = 0x0F;
constexpr UINT8 RFCOMM_DISC = 0x43;
constexpr UINT8 RFCOMM_UIH = 0xEF;
constexpr UINT8 RFCOMM_SHIFT_DLCI = 2;
constexpr UINT16 RFCOMM_SHORT_LEN_MAX = 127;  // information fields above this take two length octets

// Multiplexer command types (type octet with EA and C/R cleared).
constexpr UINT8 RFCOMM_MX_PN = 0x80;
constexpr UINT8 RFCOMM_MX_PSC = 0x40;
constexpr UINT8 RFCOMM_MX_CLD = 0xC0;
constexpr UINT8 RFCOMM_MX_TEST = 0x20;
constexpr UINT8 RFCOMM_MX_FCON = 0xA0;
constexpr UINT8 RFCOMM_MX_FCOFF = 0x60;
constexpr UINT8 RFCOMM_MX_MSC = 0xE0;
constexpr UINT8 RFCOMM_MX_NSC = 0x10;
constexpr UINT8 RFCOMM_MX_RPN = 0x90;
constexpr UINT8 RFCOMM_MX_RLS = 0x50;
constexpr UINT8 RFCOMM_MX_SNC = 0xD0;

constexpr UINT8 RFCOMM_PN_LEN = 8;
constexpr UINT8 RFCOMM_RPN_LEN = 8;
constexpr UINT8 RFCOMM_RLS_LEN = 2;

// Convergence layers in the high nibble of PN octet 1.
constexpr UINT8 RFCOMM_PN_CONV_LAYER_TYPE_1 = 0x00;
constexpr UINT8 RFCOMM_PN_CONV_LAYER_CBFC_I = 0xF0;
constexpr UINT8 RFCOMM_PN_CONV_LAYER_CBFC_R = 0xE0;

// MSC V.24 signal bits on the wire, and the port's modem-signal bits they map to.
constexpr UINT8 MX_MSC_FC_BIT = 0x02;
constexpr UINT8 MX_MSC_RTC_BIT = 0x04;
constexpr UINT8 MX_MSC_RTR_BIT = 0x08;
constexpr UINT8 MX_MSC_IC_BIT = 0x40;
constexpr UINT8 MX_MSC_DV_BIT = 0x80;
constexpr UINT8 MODEM_SIGNAL_DTRDSR = 0x01;
constexpr UINT8 MODEM_SIGNAL_RTSCTS = 0x02;
constexpr UINT8 MODEM_SIGNAL_RI = 0x04;
constexpr UINT8 MODEM_SIGNAL_DCD = 0x08;

constexpr UINT16 RFCOMM_RPN_PM_MASK = 0x3F7F;

// Flow-control modes of a multiplexer.
constexpr UINT8 RFC_FLOW_UNDECIDED = 0;
constexpr UINT8 RFC_FLOW_MSC = 1;
constexpr UINT8 RFC_FLOW_CREDIT = 2;

// Events of the multiplexer and port state machines; the parser's results.
constexpr UINT8 RFC_EVENT_SABME = 0;
constexpr UINT8 RFC_EVENT_UA = 1;
constexpr UINT8 RFC_EVENT_DM = 2;
constexpr UINT8 RFC_EVENT_DISC = 3;
constexpr UINT8 RFC_EVENT_UIH = 4;
constexpr UINT8 RFC_EVENT_TIMEOUT = 5;
constexpr UINT8 RFC_MX_EVENT_START_REQ = 6;
constexpr UINT8 RFC_MX_EVENT_START_RSP = 7;
constexpr UINT8 RFC_MX_EVENT_CLOSE_REQ = 8;
constexpr UINT8 RFC_MX_EVENT_CONN_CNF = 9;
constexpr UINT8 RFC_MX_EVENT_CONN_IND = 10;
constexpr UINT8 RFC_MX_EVENT_CONF_CNF = 11;
constexpr UINT8 RFC_MX_EVENT_CONF_IND = 12;
constexpr UINT8 RFC_MX_EVENT_DISC_IND = 14;
constexpr UINT8 RFC_EVENT_BAD_FRAME = 50;
// Port events (after the frame events).
constexpr UINT8 RFC_EVENT_OPEN = 9;
constexpr UINT8 RFC_EVENT_ESTABLISH_RSP = 11;
constexpr UINT8 RFC_EVENT_CLOSE = 12;
constexpr UINT8 RFC_EVENT_CLEAR = 13;
constexpr UINT8 RFC_EVENT_DATA = 14;
constexpr UINT8 RFC_EVENT_SEC_COMPLETE = 15;

// Port defaults and limits.
constexpr UINT16 RFCOMM_DEFAULT_PEER_PORT_MTU = 127;
constexpr UINT8 PORT_BAUD_RATE_9600 = 0x03;
constexpr UINT8 PORT_8_BITS = 0x03;
constexpr UINT8 PORT_ONESTOPBIT = 0x00;
constexpr UINT8 PORT_PARITY_NO = 0x00;
constexpr UINT8 PORT_ODD_PARITY = 0x00;
constexpr UINT8 PORT_FC_OFF = 0x00;
constexpr UINT8 PORT_XON_DC1 = 0x11;
constexpr UINT8 PORT_XOFF_DC3 = 0x13;
constexpr UINT32 PORT_TX_HIGH_WM = 8000;     // flow reported off above
constexpr UINT16 PORT_TX_BUF_HIGH_WM = 16;
constexpr UINT32 PORT_TX_CRITICAL_WM = 10000;  // writes refused above
constexpr UINT16 PORT_TX_BUF_CRITICAL_WM = 22;
constexpr UINT32 PORT_RX_HIGH_WM = 8000;
constexpr UINT16 PORT_RX_BUF_HIGH_WM = 16;
constexpr UINT32 PORT_RX_LOW_WM = 5000;
constexpr UINT16 PORT_RX_BUF_LOW_WM = 8;
constexpr UINT32 PORT_RX_CRITICAL_WM = 12000;
constexpr UINT16 PORT_RX_BUF_CRITICAL_WM = 22;
constexpr UINT8 PORT_DATA_POOL_ID = 3;
constexpr UINT16 PORT_WRITE_ROOM = 2173;  // a pool-3 buffer after an 18-octet offset and the header

// Line status bits.
constexpr UINT8 LINE_STATUS_BREAK = 0x01;
constexpr UINT8 LINE_STATUS_OVERRUN = 0x02;
constexpr UINT8 LINE_STATUS_FAILED = 0x10;

// Control-exchange flags of a port.
constexpr UINT8 PORT_CTRL_REQ_SENT = 0x01;
constexpr UINT8 PORT_CTRL_REQ_CONFIRMED = 0x02;
constexpr UINT8 PORT_CTRL_IND_RECEIVED = 0x04;
constexpr UINT8 PORT_CTRL_IND_RESPONDED = 0x08;

// Outcome of decoding a multiplexer command (rfc_parse_mx_command).
enum tRFC_MX_PARSE : UINT8 {
  RFC_MX_PARSE_OK,    // the record holds a command to handle
  RFC_MX_PARSE_DROP,  // dropped without an answer
  RFC_MX_PARSE_NSC,   // refused: a command answered with NSC
};

// ----- Records -----------------------------------------------------------------------------------

// Port control: modem signals as the port keeps them, and the MSC extras.
struct tPORT_CTRL {
  UINT8 modem_signal;     // MODEM_SIGNAL_* bits
  UINT8 break_signal;     // break length, 0 for none
  UINT8 discard_buffers;
  UINT8 break_signal_seq;
  BOOLEAN fc;             // flow off
};

struct tRFC_PN {
  UINT8 frame_type;
  UINT8 conv_layer;
  UINT8 priority;
  UINT8 t1;
  UINT16 mtu;
  UINT8 n2;
  UINT8 k;
};
struct tRFC_MSC {
  UINT8 signals;
  UINT8 break_present;
  UINT8 break_duration;
};
struct tRFC_RPN {
  BOOLEAN is_request;
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 xon_char;
  UINT8 xoff_char;
  UINT16 param_mask;
};
struct tRFC_RLS {
  UINT8 line_status;
};
struct tRFC_TEST {
  UINT8* p_data;
  UINT16 data_len;
};
struct tRFC_NSC {
  UINT8 ea;
  UINT8 cr;
  UINT8 type;
};

// The frame being handled; for a multiplexer command, `dlci` is the DLCI it names and `type` its
// command type.
struct MX_FRAME {
  UINT8 dlci;
  UINT8 type;
  UINT8 cr;
  UINT8 ea;
  UINT8 pf;
  UINT8 credit;
  union {
    tRFC_PN pn;
    tRFC_MSC msc;
    tRFC_RPN rpn;
    tRFC_RLS rls;
    tRFC_TEST test;
    tRFC_NSC nsc;
  } u;
};

// Multiplexer states.
constexpr UINT8 RFC_MX_STATE_IDLE = 0;
constexpr UINT8 RFC_MX_STATE_WAIT_CONN_CNF = 1;
constexpr UINT8 RFC_MX_STATE_CONFIGURE = 2;
constexpr UINT8 RFC_MX_STATE_SABME_WAIT_UA = 3;
constexpr UINT8 RFC_MX_STATE_WAIT_SABME = 4;
constexpr UINT8 RFC_MX_STATE_CONNECTED = 5;
constexpr UINT8 RFC_MX_STATE_DISC_WAIT_UA = 6;

// One multiplexer: one L2CAP channel to one remote device.
struct tRFC_MCB {
  tGKI_TIMER_LIST_ENT tle;
  tGKI_BUF_Q cmd_q;  // DLCI-0 frames and credit frames waiting for L2CAP to take them
  UINT8 port_inx[RFCOMM_MAX_DLCI + 1];  // 1-based port handle bound to each DLCI, 0 for none
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 peer_l2cap_mtu;
  UINT8 state;
  BOOLEAN is_initiator;
  BOOLEAN local_cfg_sent;
  BOOLEAN peer_cfg_rcvd;
  BOOLEAN restart_required;
  BOOLEAN peer_ready;
  UINT8 flow;
  BOOLEAN l2cap_congested;
  BOOLEAN is_disc_initiator;
  UINT16 pending_lcid;
  UINT8 pending_id;
};

// ----- Ports (the record; the API comes with port_api.h) ------------------------------------------

// Port states.
constexpr UINT8 PORT_STATE_CLOSED = 0;
constexpr UINT8 PORT_STATE_OPENING = 1;
constexpr UINT8 PORT_STATE_OPENED = 2;
constexpr UINT8 PORT_STATE_CLOSING = 3;

// RFC (data-link) states of a port.
constexpr UINT8 RFC_STATE_CLOSED = 0;
constexpr UINT8 RFC_STATE_SABME_WAIT_UA = 1;
constexpr UINT8 RFC_STATE_ORIG_WAIT_SEC_CHECK = 2;
constexpr UINT8 RFC_STATE_TERM_WAIT_SEC_CHECK = 3;
constexpr UINT8 RFC_STATE_OPENED = 4;
constexpr UINT8 RFC_STATE_DISC_WAIT_UA = 5;

// Responses a port waits for.
constexpr UINT8 RFC_RSP_PN = 0x01;
constexpr UINT8 RFC_RSP_RPN_REPLY = 0x02;
constexpr UINT8 RFC_RSP_RPN = 0x04;
constexpr UINT8 RFC_RSP_MSC = 0x08;
constexpr UINT8 RFC_RSP_RLS = 0x10;


struct tPORT_DATA {
  tGKI_BUF_Q queue;
  BOOLEAN peer_fc;  // transmit: the peer stopped us; receive: we stopped the peer
  BOOLEAN user_fc;  // transmit: last flow state told to the user; receive: the user stopped
  UINT32 queue_size;
};

struct tRFC_PORT {
  UINT8 state;          // RFC_STATE_*
  UINT8 expected_rsp;   // RFC_RSP_*
  tRFC_MCB* p_mcb;
  tGKI_TIMER_LIST_ENT tle;
};

struct tPORT {
  UINT8 inx;  // handle
  BOOLEAN in_use;
  UINT8 state;  // PORT_STATE_*
  UINT8 scn;
  UINT16 uuid;
  BD_ADDR bd_addr;
  BOOLEAN is_server;
  UINT8 dlci;
  UINT8 error;
  UINT8 line_status;
  UINT8 default_signal_state;
  UINT16 mtu;
  UINT16 peer_mtu;
  tPORT_DATA tx;
  tPORT_DATA rx;
  tPORT_STATE user_port_pars;
  tPORT_STATE peer_port_pars;
  tPORT_CTRL local_ctrl;
  tPORT_CTRL peer_ctrl;
  UINT8 port_ctrl;  // PORT_CTRL_* exchange flags
  BOOLEAN rx_flag_ev_pending;
  tRFC_PORT rfc;
  UINT32 ev_mask;
  tPORT_CALLBACK* p_callback;
  tPORT_CALLBACK* p_mgmt_callback;
  tPORT_DATA_CALLBACK* p_data_callback;
  UINT16 credit_tx;
  UINT16 credit_rx;
  UINT16 credit_rx_max;
  UINT16 credit_rx_low;
  UINT16 rx_buf_critical;
  BOOLEAN keep_port_handle;
  UINT16 keep_mtu;
};

struct tRFC_CB {
  MX_FRAME rx_frame;
  L2C_REG_CBACKS reg_info;
  tRFC_MCB* p_rfc_lcid_mcb[RFC_MAX_LCID_ENTRIES];
  BOOLEAN peer_rx_disabled;
  UINT8 last_mux;
  UINT8 last_port;
  tPORT port[MAX_RFC_PORTS];
  tRFC_MCB mcb[MAX_BD_CONNECTIONS];
  UINT8 trace_level;
};

extern tRFC_CB rfc_cb;

// ----- Frames (rfc_frames.cpp) -------------------------------------------------------------------

UINT8 rfc_fcs_calc(UINT16 len, const UINT8* p);
// TRUE when `received_fcs` is right for the `len` octets at `p`.
BOOLEAN rfc_fcs_check(UINT16 len, const UINT8* p, UINT8 received_fcs);

// Checks one received frame and fills rfc_cb.rx_frame; on success the buffer covers the information
// field only. Returns RFC_EVENT_SABME .. RFC_EVENT_UIH, or RFC_EVENT_BAD_FRAME.
UINT8 rfc_parse_frame(tRFC_MCB* p_mcb, BT_HDR* p_buf);

// Puts the UIH header in front of the buffer's payload and the FCS after it. The caller leaves
// headroom (3 octets, 4 above 127, one more for a credit taken from layer_specific on DLCI != 0)
// and one octet of tailroom. FALSE when it did not (the buffer is then untouched).
BOOLEAN rfc_frame_uih(const tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);

// Senders. Each takes a pool-2 buffer and sends nothing when none is left.
void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf);
void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit);
void rfc_send_uih_frame(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k);
void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_CTRL* p_pars);
void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status);
void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_STATE* p_pars,
                  UINT16 mask);
// Echoes or sends TEST data; takes the buffer (its payload is the data).
void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf);
void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_nsc(tRFC_MCB* p_mcb);

// Queues a frame for DLCI 0 or a credit frame and sends what L2CAP will take.
void rfc_mcb_send_queued(tRFC_MCB* p_mcb, BT_HDR* p_buf);
void rfc_check_send_cmd(tRFC_MCB* p_mcb);

// ----- Multiplexer commands (rfc_mx_cmd.cpp) -----------------------------------------------------

// Decodes one multiplexer command (the information field of a UIH on DLCI 0) into rfc_cb.rx_frame.
// For TEST the buffer is left covering the test data.
tRFC_MX_PARSE rfc_parse_mx_command(BT_HDR* p_buf);

// ----- Multiplexer (rfc_l2cap_if.cpp, rfc_mx_fsm.cpp, rfc_utils.cpp) -----------------------------

// Multiplexer timers, in seconds.
constexpr UINT32 RFC_T_L2CAP_CONN = 60;      // from allocation to the L2CAP connection
constexpr UINT32 RFC_T_MX_START = 10;        // configuration to UA, and to the peer's SABME
constexpr UINT32 RFC_T_DISC = 3;             // the UA of our DISC
constexpr UINT32 RFC_T_ACCEPTOR_CONFIG = 120;
constexpr UINT32 RFC_T_IDLE = 2;             // a multiplexer without ports
constexpr UINT32 RFC_T_COLLISION_BASE = 2;   // plus the tick count modulo 10
constexpr UINT32 RFC_T_PORT_REQUEST = 10;    // PN, MSC, RPN, RLS
constexpr UINT32 RFC_T_SABME_UA = 60;


void RFCOMM_ConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result);
void RFCOMM_ConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg);
void RFCOMM_ConfigCnf(UINT16 lcid, L2C_CFG_INFO* p_cfg);
void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN ack_needed);
void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf);
void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN congested);

void RFCOMM_StartReq(tRFC_MCB* p_mcb);
void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result);

// Runs the multiplexer state machine; `p_data` is the event's data (result, identifier,
// configuration record or buffer) or null.
void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT8 event, void* p_data);

tRFC_MCB* rfc_mcb_alloc(const BD_ADDR bd_addr, BOOLEAN is_initiator);
void rfc_mcb_release(tRFC_MCB* p_mcb);
void rfc_mcb_check_idle(tRFC_MCB* p_mcb);
tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid);
void rfc_set_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid);
// Collision: our own channel failed or timed out; take the peer's pending one as acceptor.
void rfc_retry_as_acceptor(tRFC_MCB* p_mcb);

void rfc_timer_start(tRFC_MCB* p_mcb, UINT32 timeout);
void rfc_timer_stop(tRFC_MCB* p_mcb);
void rfc_timer_expired(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle);

// Handles one multiplexer command (a UIH on DLCI 0); takes the buffer.
void rfc_process_mx_command(tRFC_MCB* p_mcb, BT_HDR* p_buf);

// ----- Upcalls into the port layer (port_rfc.cpp) ------------------------------------------------

void PORT_StartInd(tRFC_MCB* p_mcb);
void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result);
void PORT_CloseInd(tRFC_MCB* p_mcb);
// The peer closed the multiplexer: every port on it goes down except our own ports still opening
// (their PN or SABME unanswered, crossed by the peer's DISC), which wait for a new channel; TRUE
// when some are left.
BOOLEAN PORT_CloseIndKeepOpening(tRFC_MCB* p_mcb);
void Port_TimeOutCloseMux(tRFC_MCB* p_mcb);
void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data);
void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars);
void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars);
void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status);
// A peer's RPN command or response (the settings decoded into rfc_cb.rx_frame).
void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request);
// Our RPN: the settings with every mask bit, or a query when `p_pars` is null.
void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE* p_pars);
// The peer's settings, applied: stored, and answered with `mask` (what we accept).
void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE* p_pars, UINT16 mask);
// Our port negotiation ended: `result` 0 lets our modem signals go, else the port closes with 14.
void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE* p_pars, UINT16 result);


// The port bound to `dlci` on the multiplexer, or null.
tPORT* port_find_mcb_dlci_port(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_port_timer_start(tPORT* p_port, UINT32 timeout);
void rfc_port_timer_stop(tPORT* p_port);

// ----- Ports (port_utils.cpp, port_api.cpp, port_rfc.cpp, rfc_port_fsm.cpp) ----------------------

tPORT* port_alloc_record(void);
void port_reset_defaults(tPORT* p_port);
void port_select_mtu(tPORT* p_port);
tPORT* port_find_dlci_client(UINT8 dlci, const BD_ADDR bd_addr);
tRFC_MCB* port_find_mcb(const BD_ADDR bd_addr);
// A listening server port for `dlci`, or for an odd DLCI the one on the even DLCI below it, which
// then takes the odd one: the peer opens a channel we serve.
tPORT* port_find_listening_server(UINT8 dlci);
void port_bind(tPORT* p_port, tRFC_MCB* p_mcb);
// Unbinds the port from its multiplexer, whose idle check then runs.
void port_unbind(tPORT* p_port);
void port_release_port(tPORT* p_port);
void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count);
// The user-flow change as events (FC, FC plus FCS), or 0.
UINT32 port_check_user_flow(tPORT* p_port);
UINT32 port_drain_tx_queue(tPORT* p_port);
UINT32 port_signal_change_events(UINT8 old_signals, UINT8 new_signals);
void port_rfc_closed(tPORT* p_port, int code);
int port_write(tPORT* p_port, BT_HDR* p_buf);

void rfc_port_sm_execute(tPORT* p_port, UINT8 event, void* p_data);
void rfc_port_closed(tPORT* p_port);
void rfc_dec_credit(tPORT* p_port);
void rfc_inc_credit(tPORT* p_port, UINT8 credit);

void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci);
void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars);
void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable);
void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status);
void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci);
void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);

// ----- Frame trace -------------------------------------------------------------------------------

// The protocol trace's frame decoder (DispRFCOMMFrame): direction 0 sent, 1 received; it must not
// change or free the buffer. The trace layer registers it; by default frames are not decoded.
typedef void (*tRFCOMM_DISP_FN)(BT_HDR* p_buf, UINT8 is_rcvd);
void RFCOMM_RegisterDecoder(tRFCOMM_DISP_FN disp);
void rfc_disp_frame(BT_HDR* p_buf, UINT8 is_rcvd);
