// OBEX's control blocks and the calls between its sources (private to stack/obex and its tests).
#pragma once

#include "base/byte_reader.h"
#include "base/trace.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obex/obx_api.h"

constexpr UINT32 OBX_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 OBX_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 OBX_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 OBX_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 OBX_TRACE_TYPE_DEBUG = 0x000B0004;

#define OBX_TRACE(level, type, ...) \
  do { if (obx_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define OBX_TRACE_ERROR(...) OBX_TRACE(BT_TRACE_LEVEL_ERROR, OBX_TRACE_TYPE_ERROR, __VA_ARGS__)
#define OBX_TRACE_WARNING(...) OBX_TRACE(BT_TRACE_LEVEL_WARNING, OBX_TRACE_TYPE_WARNING, __VA_ARGS__)
#define OBX_TRACE_API(...) OBX_TRACE(BT_TRACE_LEVEL_API, OBX_TRACE_TYPE_API, __VA_ARGS__)
#define OBX_TRACE_EVENT(...) OBX_TRACE(BT_TRACE_LEVEL_EVENT, OBX_TRACE_TYPE_EVENT, __VA_ARGS__)
#define OBX_TRACE_DEBUG(...) OBX_TRACE(BT_TRACE_LEVEL_DEBUG, OBX_TRACE_TYPE_DEBUG, __VA_ARGS__)

// ----- Numbers -------------------------------------------------------------------------------------------
constexpr UINT32 OBX_DEF_TIMEOUT = 60;        // seconds a response may take
constexpr UINT32 OBX_DISC_TIMEOUT = 5;        // while a Disconnect is being sent
constexpr UINT32 OBX_SESS_TIMEOUT_VALUE = 600;  // offered for reliable sessions
constexpr UINT8 OBX_MAX_RX_QUEUE_COUNT = 9;   // more queued packets switch the peer off
constexpr UINT8 OBX_DEF_TRACE_LEVEL = BT_TRACE_LEVEL_DEBUG;

constexpr int OBX_NUM_PORT_MAP = 26;          // RFCOMM port handles 1..26
constexpr UINT16 OBX_FIRST_LCID = 0x0040;
constexpr int OBX_NUM_CHANNEL_MAP = 21;       // L2CAP channel ids 0x40..0x54
constexpr UINT16 OBX_L2C_DEFAULT_MTU = 672;   // the peer's MTU when its configuration names none

// RFCOMM port events the layer asks for.
constexpr UINT32 OBX_PORT_EVENT_MASK = 0x30005;
// Message bit of a management callback: the connection closed or failed / came up.
constexpr UINT32 OBX_PORT_EV_CLOSED = 0x8000;
constexpr UINT32 OBX_PORT_EV_CONNECTED = 0x200;

// L2CAP message types (the fourth word of a 0x3400/0x3500 message).
constexpr UINT32 OBX_L2C_EVT_CONG = 0;
constexpr UINT32 OBX_L2C_EVT_CLOSE = 1;
constexpr UINT32 OBX_L2C_EVT_CONN_IND = 2;
constexpr UINT32 OBX_L2C_EVT_DATA_IND = 3;
constexpr UINT32 OBX_L2C_EVT_RESUME = 4;

// L2CAP channel states and flags of a transport block.
constexpr UINT8 OBX_CH_IDLE = 0;
constexpr UINT8 OBX_CH_CONN = 1;
constexpr UINT8 OBX_CH_CFG = 2;
constexpr UINT8 OBX_CH_OPEN = 3;
constexpr UINT8 OBX_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 OBX_L2C_CFG_CFM_DONE = 0x02;
constexpr UINT8 OBX_L2C_SEC_CMPL = 0x04;
constexpr UINT8 OBX_L2C_CONN_RQS_DONE = 0x07;

// ERTM parameters of every channel.
constexpr UINT8 OBX_FCR_OPT_TX_WINDOW = 20;
constexpr UINT8 OBX_FCR_OPT_MAX_TX = 20;
constexpr UINT16 OBX_FCR_OPT_RETX_TOUT = 2000;
constexpr UINT16 OBX_FCR_OPT_MONITOR_TOUT = 12000;
constexpr UINT8 OBX_USER_POOL_ID = 4;
constexpr UINT8 OBX_FCR_POOL_ID = 3;

// Client state-machine events the transport raises.
constexpr UINT8 OBX_CONNECT_REQ_CEVT = 0;
constexpr UINT8 OBX_OK_CFM_CEVT = 8;
constexpr UINT8 OBX_CONT_CFM_CEVT = 9;
constexpr UINT8 OBX_FAIL_CFM_CEVT = 10;
constexpr UINT8 OBX_PORT_CLOSE_CEVT = 11;
constexpr UINT8 OBX_TX_EMPTY_CEVT = 12;
constexpr UINT8 OBX_FCS_SET_CEVT = 13;
constexpr UINT8 OBX_STATE_CEVT = 14;
constexpr UINT8 OBX_TIMEOUT_CEVT = 15;
// Server state-machine events.
constexpr UINT8 OBX_CONNECT_REQ_SEVT = 0;
constexpr UINT8 OBX_SESSION_REQ_SEVT = 1;
constexpr UINT8 OBX_DISCNT_REQ_SEVT = 2;
constexpr UINT8 OBX_PUT_REQ_SEVT = 3;
constexpr UINT8 OBX_GET_REQ_SEVT = 4;
constexpr UINT8 OBX_SETPATH_REQ_SEVT = 5;
constexpr UINT8 OBX_ACTION_REQ_SEVT = 6;
constexpr UINT8 OBX_ABORT_REQ_SEVT = 7;
constexpr UINT8 OBX_CONNECT_CFM_SEVT = 8;
constexpr UINT8 OBX_SESSION_CFM_SEVT = 9;
constexpr UINT8 OBX_DISCNT_CFM_SEVT = 10;
constexpr UINT8 OBX_PUT_CFM_SEVT = 11;
constexpr UINT8 OBX_GET_CFM_SEVT = 12;
constexpr UINT8 OBX_SETPATH_CFM_SEVT = 13;
constexpr UINT8 OBX_ACTION_CFM_SEVT = 14;
constexpr UINT8 OBX_ABORT_CFM_SEVT = 15;
constexpr UINT8 OBX_PORT_CLOSE_SEVT = 16;
constexpr UINT8 OBX_FCS_SET_SEVT = 17;
constexpr UINT8 OBX_STATE_SEVT = 18;
constexpr UINT8 OBX_TIMEOUT_SEVT = 19;
constexpr UINT8 OBX_BAD_REQ_SEVT = 20;
constexpr UINT8 OBX_TX_EMPTY_SEVT = 21;
constexpr UINT8 OBX_BAD_SM_EVT = 0xFF;

// States the transport looks at.
constexpr UINT8 OBX_CS_NULL = 0;
constexpr UINT8 OBX_CS_NOT_CONNECTED = 1;
constexpr UINT8 OBX_SS_NULL = 0;
constexpr UINT8 OBX_SS_NOT_CONNECTED = 1;
constexpr UINT8 OBX_SS_SESS_INDICATED = 2;
constexpr UINT8 OBX_SS_CONN_INDICATED = 3;
constexpr UINT8 OBX_SS_WAIT_AUTH = 4;
constexpr UINT8 OBX_SS_AUTH_IND = 5;
constexpr UINT8 OBX_SS_CONNECTED = 6;
constexpr UINT8 OBX_SS_DISCNT_IND = 7;
constexpr UINT8 OBX_SS_SETPATH_IND = 8;
constexpr UINT8 OBX_SS_ACTION_IND = 9;
constexpr UINT8 OBX_SS_ABORT_IND = 10;
constexpr UINT8 OBX_SS_PUT_INDICATED = 11;
constexpr UINT8 OBX_SS_GET_INDICATED = 12;
constexpr UINT8 OBX_SS_PUT_TRANSACTION = 13;
constexpr UINT8 OBX_SS_GET_TRANSACTION = 14;
constexpr UINT8 OBX_SS_PUT_SRM = 15;
constexpr UINT8 OBX_SS_GET_SRM = 16;
constexpr UINT8 OBX_SS_PARTIAL_SENT = 17;
constexpr UINT8 OBX_SS_WAIT_CLOSE = 18;
constexpr UINT8 OBX_SS_MAX = 19;
// A server's Target length that accepts any Target.
constexpr UINT16 OBX_ANY_TARGET_LEN = 255;
constexpr UINT8 OBX_CUR_OP_NONE = 127;

// Single response mode flags of a client block.
constexpr UINT8 OBX_SRM_ENABLE = 0x01;
constexpr UINT8 OBX_SRM_PARAM_AL = 0x02;
constexpr UINT8 OBX_SRM_REQING = 0x04;
constexpr UINT8 OBX_SRM_ABORT = 0x08;  // server side: a failed Put's left-over packets are dropped
constexpr UINT8 OBX_SRM_ENGAGE = 0x10;
constexpr UINT8 OBX_SRM_NEXT = 0x20;   // server side: the next Put response is sent
constexpr UINT8 OBX_SRM_WAIT = 0x40;
constexpr UINT8 OBX_SRM_NO_RESP = 0x80;
// Wait flags.
constexpr UINT8 OBX_SRMP_SESS_FST = 0x01;  // client: an Abort is still owed; server: a repeated sequence number once
constexpr UINT8 OBX_SRMP_WAIT = 0x02;      // client: the server asked to wait
constexpr UINT8 OBX_SRMP_NONF = 0x04;      // server: engaging is deferred while the client waits
constexpr UINT8 OBX_SRMP_NONF_EVT = 0x20;  // server: non-final Gets go to the profile
constexpr UINT8 OBX_SRMP_WAIT_FLAG = 0x40;  // the peer asked to wait
constexpr UINT8 OBX_SRMP_NONF_GET = 0x80;  // server: non-final Gets are being collected

// ----- Control blocks --------------------------------------------------------------------------------------

// The scratch area in front of a received packet's data (at the start of its buffer's data area):
// what reassembly and verification found out about it.
struct tOBX_RX_HDR {
  UINT16 pkt_len;  // the declared packet length
  UINT8 code;      // opcode or response code
  UINT8 sm_evt;    // state-machine event, OBX_BAD_SM_EVT when rejected
};
constexpr UINT16 OBX_RX_HDR_SIZE = sizeof(tOBX_RX_HDR);

struct tOBX_COMM_CB;
typedef void(tOBX_CLOSE_FN)(UINT16 port_or_lcid);
typedef BOOLEAN(tOBX_SEND_FN)(tOBX_COMM_CB* p_cb);

// Transport block of a client or of a server session.
struct tOBX_COMM_CB {
  tOBX_HANDLE handle;  // owner's handle, 0 = free
  UINT16 id;           // RFCOMM port handle or L2CAP local channel id
  UINT16 tx_mtu;
  UINT16 rx_mtu;
  tGKI_TIMER_LIST_ENT tle;
  tOBX_CLOSE_FN* p_close_fn;
  tOBX_SEND_FN* p_send_fn;  // also tells the transport: obx_rfc_snd_msg or obx_l2c_snd_msg
  BT_HDR* p_txmsg;
  tGKI_BUF_Q rx_q;
  BOOLEAN stopped;
  UINT8 ch_state;
  UINT8 ch_flags;
  BOOLEAN cong;
  BT_HDR* p_rxmsg;  // RFCOMM: the packet being reassembled
  // RFCOMM: the packet being reassembled outgrew the buffer it got and waits for a large one; the
  // rest stays in the port with the peer switched off.
  BOOLEAN wait_buf;
  // Retries such a read each second: nothing tells the layer when a large buffer comes free.
  tGKI_TIMER_LIST_ENT retry_tle;
};

struct tOBX_CL_CB {
  tOBX_CL_CBACK* p_cback;
  BT_HDR* p_next_req;
  BT_HDR* p_saved_req;
  BT_HDR* p_auth;
  tOBX_COMM_CB ll_cb;
  UINT32 conn_id;
  UINT32 nonce;
  BD_ADDR peer_addr;
  tOBX_EVT_PARAM param;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  tOBX_EVENT api_evt;
  UINT8 state;
  UINT8 next_state;
  UINT8 prev_state;
  UINT16 psm;
  UINT8 scn;  // the RFCOMM server channel a two-step open connects to
  UINT8 srm;
  UINT8 srmp;
  UINT8 ssn;
  UINT8 sess_st;
  UINT8 rsp_code;
  UINT8 final;
  UINT8 wait_auth;  // 1: the client challenged the server; 2: the server's digest failed
  UINT8 auth_digest[16];  // the digest the server must return while wait_auth is 1
};

struct tOBX_SR_CB {
  tOBX_SR_CBACK* p_cback;
  UINT16 target_len;
  UINT8 target[16];
  BT_HDR* p_auth;
  UINT8 sess[OBX_MAX_SR_SESSION];
  BT_HDR* p_susp;
  UINT32 nonce;
  UINT16 psm;
  UINT8 max_suspend;
  UINT8 scn;
  UINT8 num_sess;
};

struct tOBX_SR_SESS_CB {
  BT_HDR* p_saved_msg;
  BT_HDR* p_next_rsp;
  tOBX_COMM_CB ll_cb;
  UINT32 conn_id;
  BD_ADDR peer_addr;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  UINT8 state;
  UINT8 prev_state;
  UINT8 next_state;
  tOBX_HANDLE handle;  // number of the owning server
  tOBX_EVENT api_evt;
  tOBX_EVT_PARAM param;
  UINT8 srmp;
  UINT8 srm;
  UINT8 sess_st;
  UINT8 ssn;
  UINT8 cur_op;
  UINT8 last_rsp;  // code of the last response handed to the transport
  // A streamed Get of an active session whose final answer went to the transport: its SRM flags,
  // kept until the next request shows the peer had it (0: none). A link lost before that resumes
  // the Get.
  UINT8 srm_get_done;
};

struct tOBX_CB {
  tOBX_SR_CB server[OBX_NUM_SERVERS];
  UINT32 next_cid;
  tOBX_SR_SESS_CB sr_sess[OBX_NUM_SR_SESSIONS];
  tOBX_COMM_CB sr_l2cb;  // carries L2CAP connect indications to the server side (handle 0)
  tOBX_CL_CB client[OBX_NUM_CLIENTS];
  tOBX_COMM_CB* p_temp_pcb;  // the client block whose RFCOMM connection is being created
  UINT8 next_ind;
  tOBX_HANDLE hdl_map[OBX_NUM_PORT_MAP];
  tOBX_HANDLE l2c_map[OBX_NUM_CHANNEL_MAP];
  UINT32 timeout_val;
  UINT32 sess_tout_val;
  UINT8 trace_level;
  UINT8 num_client;
  UINT8 num_server;
  UINT8 num_sr_sess;
  UINT8 max_rx_qcount;
};

extern "C" {
extern tOBX_CB obx_cb;
}

// The state machines above the transport. The engines put their own functions here; until then a
// received packet or event is traced and dropped (the packet freed).
struct tOBX_SM_SEAMS {
  // A verified response (client) or request (server) that the receive queue does not hold back;
  // the callee owns the packet. The server form returns 1 when it dropped the packet.
  void (*cl_proc_pkt)(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
  UINT8 (*sr_proc_pkt)(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
  // One event of a machine, with an optional packet that the callee owns.
  void (*csm_event)(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt);
  void (*ssm_event)(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt);
};
extern tOBX_SM_SEAMS obx_sm_seams;

// The OBEX-family routes of the BTU task that belong to the profile libraries above (file
// transfer, object push, printing, imaging): each registers its handler for its route here.
typedef void(tOBX_ROUTE_HANDLER)(UINT16 route, void* p_data);
// FALSE for a route that is not one of those.
BOOLEAN obx_register_route(UINT16 route, tOBX_ROUTE_HANDLER* p_handler);


// ----- Packets (obx_hdrs.cpp) ---------------------------------------------------------------------------
// Fixed bytes in front of the first header for a packet kind (0 for kind 0 and kinds above 15).
UINT8 obx_kind_fixed_len(UINT16 kind);
// Walks the headers of a packet within the bytes that arrived (BT_HDR length) and, for a complete
// packet, within its own length field. Each header is checked against the bytes left and its
// encoding's minimum before it is handed out.
class ObxHdrWalker {
 public:
  explicit ObxHdrWalker(const BT_HDR* p_pkt);
  // The next whole header and its size; FALSE at the end or at a bad header (then bad()).
  bool Next(UINT8** pp_hdr, UINT16* p_size);
  bool bad() const { return bad_; }

 private:
  BeReader reader_{nullptr, 0};
  UINT8* base_ = nullptr;
  bool bad_ = false;
};
UINT16 obx_hdr_size(const UINT8* p_hdr);
BT_HDR* obx_prepend_fixed(BT_HDR* p_pkt, const UINT8* p_fixed, UINT16 len);
BT_HDR* obx_dup_pkt(const BT_HDR* p_pkt);
void obx_access_rsp_code(BT_HDR* p_pkt, UINT8* p_code);
void obx_adjust_packet_len(BT_HDR* p_pkt);
void obx_dump_hex(const UINT8* p, const char* p_title, UINT16 len);
UINT16 obx_utf8_to_utf16(UINT16* p_dst, UINT16 dst_bytes, const UINT8* p_src);
UINT16 obx_utf16_to_utf8(UINT8* p_dst, UINT16 dst_bytes, const UINT16* p_src, UINT16 units);
inline UINT8* obx_pkt_data(BT_HDR* p_pkt) { return reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset; }
inline tOBX_RX_HDR* obx_rx_hdr(BT_HDR* p_pkt) { return reinterpret_cast<tOBX_RX_HDR*>(p_pkt + 1); }


// ----- Blocks and handles (obx_main.cpp) ---------------------------------------------------------------
tOBX_CL_CB* obx_cl_alloc_cb(void);
tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle);
void obx_cl_free_cb(tOBX_CL_CB* p_cb);
tOBX_CL_CB* obx_cl_cb_by_lcb(tOBX_COMM_CB* p_lcb);

// Parameters of a server start that the block allocation takes.
struct tOBX_SR_ALLOC {
  UINT8 scn;
  UINT16 psm;
  UINT16 mtu;
  UINT8 max_sessions;
  UINT8 srm;
  BOOLEAN get_nonf;
  UINT32 nonce;
  UINT8 max_suspend;
  tOBX_SR_CBACK* p_cback;
};
tOBX_HANDLE obx_sr_alloc_cb(const tOBX_SR_ALLOC* p_params);
tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle);
tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle);
void obx_sr_free_cb(tOBX_HANDLE handle);
void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb);
tOBX_SR_SESS_CB* obx_sr_scb_by_lcb(tOBX_COMM_CB* p_lcb);
tOBX_SR_CB* obx_sr_cb_by_psm(UINT16 psm);
tOBX_SR_SESS_CB* obx_sr_get_l2c_scb(UINT16 psm);
UINT32 obx_sr_get_next_conn_id(void);
void obx_add_port(tOBX_HANDLE handle);
BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code);
// After the transport closed: the block forgets its port or channel (map entry, buffers, timer,
// flags) and can open another.
void obx_release_transport(tOBX_COMM_CB* p_pcb);

// ----- Transport helpers (obx_utils.cpp) ----------------------------------------------------------------
void obx_start_timer(tOBX_COMM_CB* p_pcb);
void obx_stop_timer(tGKI_TIMER_LIST_ENT* p_tle);
void obx_flow_control(tOBX_COMM_CB* p_pcb);
// A read waits for a large buffer: retried in a second (and by every obx_flow_control).
void obx_start_retry(tOBX_COMM_CB* p_pcb);
// TRUE when the expired entry was a read retry (and the retry ran).
BOOLEAN obx_retry_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void obx_free_buf(tOBX_COMM_CB* p_pcb);
// Queues a packet behind others (flow off once more than the limit wait); TRUE when it queued.
void obx_queue_rx(tOBX_COMM_CB* p_pcb, BT_HDR* p_pkt);
BOOLEAN obx_is_l2c(const tOBX_COMM_CB* p_pcb);
void obx_cl_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void obx_sr_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void obx_sr_sess_timeout(tGKI_TIMER_LIST_ENT* p_tle);
UINT8 obx_verify_request(UINT8 opcode, UINT16* p_kind);
UINT8 obx_verify_response(UINT8 code);
UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt);
// The SRM header of an outgoing request, by the client's flags: 0 when added or not needed; 1 when
// a Put holding only body headers is left over from an ended SRM operation, which the caller then
// drops (frees) instead of sending. The packet stays the caller's either way.
UINT8 obx_add_srm_req(tOBX_CL_CB* p_cb, UINT8 opcode, BT_HDR* p_pkt);

// ----- Client engine (obx_csm.cpp, obx_capi.cpp) -------------------------------------------------------
constexpr UINT8 OBX_CS_SESS_RS = 2;
constexpr UINT8 OBX_CS_CONN_RS = 3;
constexpr UINT8 OBX_CS_UNAUTH = 4;
constexpr UINT8 OBX_CS_CONNECTED = 5;
constexpr UINT8 OBX_CS_DISCNT_RS = 6;
constexpr UINT8 OBX_CS_OP_UNAUTH = 7;
constexpr UINT8 OBX_CS_SETPATH_RS = 8;
constexpr UINT8 OBX_CS_ACTION_RS = 9;
constexpr UINT8 OBX_CS_ABORT_RS = 10;
constexpr UINT8 OBX_CS_PUT_RS = 11;
constexpr UINT8 OBX_CS_GET_RS = 12;
constexpr UINT8 OBX_CS_PUT = 13;
constexpr UINT8 OBX_CS_GET = 14;
constexpr UINT8 OBX_CS_PUT_SRM = 15;
constexpr UINT8 OBX_CS_GET_SRM = 16;
constexpr UINT8 OBX_CS_PARTIAL_SENT = 17;
constexpr UINT8 OBX_CS_MAX = 18;

constexpr UINT8 OBX_SESSION_REQ_CEVT = 1;
constexpr UINT8 OBX_DISCNT_REQ_CEVT = 2;
constexpr UINT8 OBX_PUT_REQ_CEVT = 3;
constexpr UINT8 OBX_GET_REQ_CEVT = 4;
constexpr UINT8 OBX_SETPATH_REQ_CEVT = 5;
constexpr UINT8 OBX_ACTION_REQ_CEVT = 6;
constexpr UINT8 OBX_ABORT_REQ_CEVT = 7;

// Reliable-session states of a block.
constexpr UINT8 OBX_SESS_NONE = 0;
constexpr UINT8 OBX_SESS_ACTIVE = 1;
constexpr UINT8 OBX_SESS_SUSPENDED = 2;
constexpr UINT8 OBX_SESS_SET_TIMEOUT = 3;  // client only
constexpr UINT8 OBX_SESS_CREATING = 4;
constexpr UINT8 OBX_SESS_SUSPENDING = 5;
constexpr UINT8 OBX_SESS_RESUMING = 6;
constexpr UINT8 OBX_SESS_CLOSING = 7;
constexpr UINT8 OBX_SESS_SUSPEND_PENDING = 8;  // server only: the profile still owes a Put or Get answer

// A response code the layer uses for a local failure (the server's digest did not match).
constexpr UINT8 OBX_RSP_LOCAL_AUTH_FAIL = 8;

void obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt);
void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
// Puts the Connect request's fixed part in front of the profile's headers (or of a new packet)
// and runs CONN_R; FALSE (packet still the caller's) when there is no room or no buffer.
BOOLEAN obx_ca_connect_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
void obx_resend_get_req_msg(tOBX_HANDLE handle);
const char* obx_cl_state_name(UINT8 state);

// ----- Server engine (obx_ssm.cpp) -----------------------------------------------------------------------
void obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt);
// Processes one verified request; 1 when it dropped the packet as a failed stream's left-over Put.
UINT8 obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
// The answer to a Connect's Target and Connection Id: 0x20, 0x40, 0x43 or 0x53.
UINT8 obx_verify_target(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
// Appends a Get's headers to the collected one; NULL (both freed) when no buffer holds them.
BT_HDR* obx_merge_get_req(BT_HDR* p_saved, BT_HDR* p_pkt);
const char* obx_sr_state_name(UINT8 state);

// ----- Authentication (obx_auth.cpp) ---------------------------------------------------------------------
constexpr UINT8 OBX_NONCE_SIZE = 16;
constexpr UINT8 OBX_DIGEST_SIZE = 16;
constexpr UINT8 OBX_MAX_REALM_LEN = 30;
constexpr UINT8 OBX_AUTH_TAG_NONCE = 0;  // also the digest of a response
constexpr UINT8 OBX_AUTH_TAG_OPTION = 1;  // also the user id of a response
constexpr UINT8 OBX_AUTH_TAG_REALM = 2;
constexpr UINT8 OBX_AUTH_OPT_USERID = 0x01;
constexpr UINT8 OBX_AUTH_WAIT_DIGEST = 1;
constexpr UINT8 OBX_AUTH_DIGEST_FAILED = 2;

// The challenge of a server that authenticates every Connect (the buffer behind its p_auth).
struct tOBX_AUTH_REC {
  UINT32 nonce;  // the number whose "%016u" text was last sent
  UINT8 option;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 realm[OBX_MAX_REALM_LEN];
};

// The number behind a new nonce: the platform's random source (the tick count only when that
// fails). Tests put their own source here; obx_auth_seams_reset puts the platform's back.
extern UINT32 (*obx_nonce_source)(void);
void obx_auth_seams_reset(void);
// The 16 decimal digits ("%016u") of a nonce number.
void obx_nonce_text(UINT32 nonce, UINT8 text[OBX_NONCE_SIZE]);
// MD5 over the 16 nonce bytes, ":" and the password.
void ObxDigest(UINT8 digest[OBX_DIGEST_SIZE], const UINT8* p_nonce, const UINT8* p_password, UINT8 len);
// A well-formed Authenticate Challenge: a 16-byte nonce, a realm of at least its character set
// byte, an options byte. Anything else is treated as no challenge at all.
BOOLEAN obx_challenge_ok(BT_HDR* p_pkt);
// The 16-byte digest of a well-formed Authenticate Response, or NULL.
const UINT8* obx_auth_rsp_digest(BT_HDR* p_pkt);
// Appends to `p_dst` every header of `p_src` whose id is not in the 0-terminated list `p_skip`;
// an empty `p_dst` first gets the fixed part of `p_src`. 2 when a header does not fit p_dst's room.
tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dst, const UINT8* p_skip);
// Turns a received Connect into the Unauthorized response with a new challenge (the server's
// Target becoming Who); takes the packet. NULL when no buffer could be had.
BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
// The client's check of the server's digest in an OK Connect response; FALSE when it is missing
// or wrong.
BOOLEAN obx_cl_verify_digest(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// ----- Reliable sessions (obx_sess.cpp) -----------------------------------------------------------------
// Session opcodes of the Session Parameters header.
constexpr UINT8 OBX_SESS_OP_CREATE = 0;
constexpr UINT8 OBX_SESS_OP_CLOSE = 1;
constexpr UINT8 OBX_SESS_OP_SUSPEND = 2;
constexpr UINT8 OBX_SESS_OP_RESUME = 3;
constexpr UINT8 OBX_SESS_OP_SET_TIME = 4;
constexpr UINT8 OBX_SESS_OP_NONE = 0xFF;
// Tags of the Session Parameters header.
constexpr UINT8 OBX_TAG_SESS_PARAM_ADDR = 0;
constexpr UINT8 OBX_TAG_SESS_PARAM_NONCE = 1;
constexpr UINT8 OBX_TAG_SESS_PARAM_SESS_ID = 2;
constexpr UINT8 OBX_TAG_SESS_PARAM_NSEQNUM = 3;
constexpr UINT8 OBX_TAG_SESS_PARAM_TOUT = 4;
constexpr UINT8 OBX_TAG_SESS_PARAM_SESS_OP = 5;
constexpr UINT8 OBX_TAG_SESS_PARAM_OBJ_OFF = 6;
constexpr UINT8 OBX_MAX_SESS_PARAM_TRIP = 7;
constexpr UINT8 OBX_SESSION_ID_SIZE = 16;
constexpr UINT8 OBX_LOCAL_NONCE_SIZE = 4;
constexpr UINT8 OBX_MAX_NONCE_SIZE = 16;
constexpr UINT32 OBX_INFINITE_TIMEOUT = 0xFFFFFFFF;
// Bytes of the 32-byte session information.
constexpr int OBX_SESS_INFO_NONCE_IDX = 16;
constexpr int OBX_SESS_INFO_ID_IDX = 20;
constexpr int OBX_SESS_INFO_TO_IDX = 24;
constexpr int OBX_SESS_INFO_MTU_IDX = 28;
constexpr int OBX_SESS_INFO_ST_IDX = 30;
constexpr int OBX_SESS_INFO_SRM_IDX = 31;
// Client: the state to resume in was saved after a link drop with SRM not engaged.
constexpr UINT8 OBX_CL_STATE_DROP = 0x80;

// A suspended session a server keeps for a later resume.
struct tOBX_SPND_CB {
  tGKI_TIMER_LIST_ENT stle;  // its parameter points to the entry while a timer runs
  BD_ADDR peer_addr;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  UINT32 offset;
  UINT8 state;  // 0 = free, else the state to resume in
  UINT8 ssn;
};

UINT32 obx_get_be32(const UINT8* p);
void obx_put_be32(UINT8* p, UINT32 v);
void obx_local_addr(BD_ADDR bd_addr);
// MD5 over the client's address and nonce, then the server's address and nonce.
void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce, int cl_nonce_len,
                    const UINT8* p_sr_addr, const UINT8* p_sr_nonce, int sr_nonce_len);
UINT8 obx_find_triplet(const tOBX_TRIPLET* p_trip, UINT8 num, UINT8 tag);
UINT32 obx_read_obj_offset(const tOBX_TRIPLET* p_trip, UINT8 num);
// FALSE when a triplet the layer reads has a length it cannot take: an address not 6 bytes, a
// nonce outside 4..16, a session id not 16, a sequence number, opcode or timeout of another size,
// an object offset longer than 4 bytes with non-zero leading bytes.
BOOLEAN obx_sess_params_ok(const tOBX_TRIPLET* p_trip, UINT8 num);
// Reads the Session Parameters of a packet (at most 7); FALSE when absent or malformed.
BOOLEAN obx_read_sess_params(BT_HDR* p_pkt, tOBX_TRIPLET* p_trip, UINT8* p_num);
void obx_read_timeout(const tOBX_TRIPLET* p_trip, UINT8 num, UINT32* p_timeout, UINT8* p_stored);
BOOLEAN obx_add_timeout(tOBX_TRIPLET* p_trip, UINT32 timeout, tOBX_SESS_EVT* p_param, UINT8* p_value);
// TRUE on error; else `p_sess_id` is the identifier the request's address and nonce give.
BOOLEAN obx_sa_check_sess_params(tOBX_SR_SESS_CB* p_scb, UINT8* p_sess_id, const tOBX_TRIPLET* p_trip, UINT8 num);
// Resume (triplets given): the entry in use with the request's session id. Create (none): NULL
// without a table, else the first free entry or one of the same peer (or the session itself).
tOBX_SPND_CB* obx_find_suspended_session(tOBX_SR_SESS_CB* p_scb, const tOBX_TRIPLET* p_trip, UINT8 num);
// A Session packet: the fixed part (code or opcode 0x87) in front of the triplets.
BT_HDR* obx_build_sess_pkt(tOBX_HANDLE handle, UINT8 code, UINT16 kind, const tOBX_TRIPLET* p_trip, UINT8 num);
tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, const UINT8* p_sess_info);
// Posts the message that asks the profile for the next part of a resumed streaming Get.
void obx_post_srm_get_resume(tOBX_COMM_CB* p_lcb);
// Stops the timers of a server's suspended sessions and frees their table.
void obx_free_suspended(tOBX_SR_CB* p_cb);

// ----- RFCOMM (obx_rfc.cpp) ------------------------------------------------------------------------------
tOBX_STATUS obx_open_port(tOBX_COMM_CB* p_pcb, const BD_ADDR bd_addr, UINT8 scn);
BOOLEAN obx_rfc_snd_msg(tOBX_COMM_CB* p_pcb);
tOBX_COMM_CB* obx_port_handle_2cb(UINT16 port_handle);
void obx_close_port(UINT16 port_handle);
void obx_close_server_port(UINT16 port_handle);
void obx_cl_proc_evt(void* p_msg);
void obx_sr_proc_evt(void* p_msg);
// Reassembly of one packet from the port; NULL while incomplete (or closed on a bad packet).
BT_HDR* obx_read_data(tOBX_COMM_CB* p_pcb, UINT8 (*verify)(UINT8 code, UINT16* p_kind));

// ----- L2CAP (obx_l2c.cpp) -------------------------------------------------------------------------------
tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cb, const BD_ADDR bd_addr);
BOOLEAN obx_l2c_snd_msg(tOBX_COMM_CB* p_pcb);
tOBX_COMM_CB* obx_lcid_2lcb(UINT16 lcid);
UINT16 obx_register_l2c(tOBX_CL_CB* p_cl, UINT16 psm);
void obx_close_l2c(UINT16 lcid);
void obx_cl_proc_l2c_evt(void* p_msg);
void obx_sr_proc_l2c_evt(void* p_msg);
void obx_l2c_fill_ertm_info(L2C_ERTM_INFO* p_info);

// The message posted for the BTU task: behind its BT_HDR.
struct tOBX_PORT_EVT {
  tOBX_COMM_CB* p_pcb;
  UINT32 code;
  // The port the event came from; 0 for an open that failed before the block held its port. An
  // event of a port the block no longer holds is dropped: the block may be listening on a new one.
  UINT16 port_handle;
};
struct tOBX_L2C_IND {
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 psm;
  UINT8 id;
};
struct tOBX_L2C_EVT_MSG {
  tOBX_COMM_CB* p_lcb;
  union {
    UINT32 value[3];
    tOBX_L2C_IND conn_ind;
    BT_HDR* p_pkt;
    BOOLEAN is_cong;
  } param;
  UINT32 type;
};
