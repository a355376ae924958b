// GATT internals: the control block, links, client operations, the server's handle blocks and
// attribute records, and the calls between the GATT source files.
#pragma once

#include <cstddef>

#include "base/byte_reader.h"
#include "base/trace.h"
#include "stack/gatt/gatt_api.h"

// ----- Traces ---------------------------------------------------------------------------------
constexpr UINT32 GATT_TRACE_TYPE_ERROR = 0x00200000;
constexpr UINT32 GATT_TRACE_TYPE_WARNING = 0x00200001;
constexpr UINT32 GATT_TRACE_TYPE_API = 0x00200002;
constexpr UINT32 GATT_TRACE_TYPE_EVENT = 0x00200003;
constexpr UINT32 GATT_TRACE_TYPE_DEBUG = 0x00200004;
// The level is tested before TraceMsg is reached, so the arguments of a silenced trace aren't
// evaluated: keep side effects out of them. The do/while (0) makes the macro one statement, which
// is what lets gatt_att_rx put it after an unbraced if.
#define GATT_TRACE_ERROR(...) \
  do { if (gatt_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(GATT_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define GATT_TRACE_WARNING(...) \
  do { if (gatt_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(GATT_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define GATT_TRACE_API(...) \
  do { if (gatt_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(GATT_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define GATT_TRACE_EVENT(...) \
  do { if (gatt_cb.trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(GATT_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define GATT_TRACE_DEBUG(...) \
  do { if (gatt_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(GATT_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// ----- ATT ------------------------------------------------------------------------------------
constexpr UINT8 GATT_RSP_ERROR = 0x01;
// Bit 0 carries meaning for gatt_att_rx: the odd codes here are what a server sends and go to
// gatt_cl_dispatch, the even ones are what a client sends and go to gatt_sr_dispatch. A new code
// has to keep that parity.
constexpr UINT8 GATT_REQ_MTU = 0x02;
constexpr UINT8 GATT_RSP_MTU = 0x03;
constexpr UINT8 GATT_REQ_FIND_INFO = 0x04;
constexpr UINT8 GATT_RSP_FIND_INFO = 0x05;
constexpr UINT8 GATT_REQ_FIND_TYPE_VALUE = 0x06;
constexpr UINT8 GATT_RSP_FIND_TYPE_VALUE = 0x07;
constexpr UINT8 GATT_REQ_READ_BY_TYPE = 0x08;
constexpr UINT8 GATT_RSP_READ_BY_TYPE = 0x09;
constexpr UINT8 GATT_REQ_READ = 0x0A;
constexpr UINT8 GATT_RSP_READ = 0x0B;
constexpr UINT8 GATT_REQ_READ_BLOB = 0x0C;
constexpr UINT8 GATT_RSP_READ_BLOB = 0x0D;
constexpr UINT8 GATT_REQ_READ_MULTI = 0x0E;
constexpr UINT8 GATT_RSP_READ_MULTI = 0x0F;
constexpr UINT8 GATT_REQ_READ_BY_GRP_TYPE = 0x10;
constexpr UINT8 GATT_RSP_READ_BY_GRP_TYPE = 0x11;
constexpr UINT8 GATT_REQ_WRITE = 0x12;
constexpr UINT8 GATT_RSP_WRITE = 0x13;
constexpr UINT8 GATT_REQ_PREPARE_WRITE = 0x16;
constexpr UINT8 GATT_RSP_PREPARE_WRITE = 0x17;
constexpr UINT8 GATT_REQ_EXEC_WRITE = 0x18;
constexpr UINT8 GATT_RSP_EXEC_WRITE = 0x19;
constexpr UINT8 GATT_HANDLE_VALUE_NOTIF = 0x1B;
constexpr UINT8 GATT_HANDLE_VALUE_IND = 0x1D;
// Even although it answers something, because it travels from client to server: 0x1E has bit 0
// clear and so reaches gatt_sr_dispatch.
constexpr UINT8 GATT_HANDLE_VALUE_CONF = 0x1E;
constexpr UINT8 GATT_OP_CODE_MAX = 0x1F;  // (op & 0x3F) from here on is not ATT
// GATT_REQ_WRITE with the command bit 0x40 added. The 0x3F mask in gatt_att_rx takes 0x52 back to
// 0x12, which is below GATT_OP_CODE_MAX, so the command isn't mistaken for a vendor PDU.
constexpr UINT8 GATT_CMD_WRITE = 0x52;
// 0x52 with GATT_AUTH_SIGN_MASK added. It is even, so gatt_att_rx compares the whole code before
// it looks at bit 0; otherwise a signed write would go straight to the server dispatch and pass by
// gatt_check_signed_write.
constexpr UINT8 GATT_SIGN_CMD_WRITE = 0xD2;
constexpr UINT8 GATT_AUTH_SIGN_MASK = 0x80;
// Stays 0x20 under the 0x3F mask, which is not below GATT_OP_CODE_MAX, so gatt_att_rx offers such
// a PDU to the vendor call-out and not to the client or server dispatch.
constexpr UINT8 GATT_VENDOR_BURST_DATA = 0x20;

constexpr UINT8 GATT_PREP_WRITE_CANCEL = 0x00;
constexpr UINT8 GATT_PREP_WRITE_EXEC = 0x01;

constexpr UINT16 GATT_HDR_SIZE = 1;
constexpr UINT16 GATT_AUTH_SIGN_LEN = 12;
constexpr UINT16 GATT_MSG_OFFSET = L2CAP_MIN_OFFSET;  // room for the L2CAP and ACL headers
constexpr UINT8 GATT_VALUE_POOL_ID = 3;               // value PDUs
constexpr UINT8 GATT_DB_POOL_ID = 8;                  // database buffers
// Offered in the configuration request for a BR/EDR channel. It doesn't bound payload_size, which
// is set from the peer's request and can reach GATT_BREDR_MAX_MTU.
constexpr UINT16 GATT_BREDR_OFFERED_MTU = 517;
constexpr UINT16 GATT_BREDR_MAX_MTU = 672;            // also taken when the peer's is out of range
constexpr UINT16 GATT_BREDR_MIN_MTU = 48;

constexpr UINT16 BT_PSM_ATT = 31;
constexpr UINT8 BTM_SEC_SERVICE_ATT = 40;
// One value arms both the response timer and the indication acknowledge timer, so a change here
// moves both.
constexpr UINT16 GATT_WAIT_FOR_RSP_TOUT = 30;
constexpr UINT16 GATT_LINK_NO_IDLE_TIMEOUT = 0xFFFF;
// Zero lets an unused link go at once. GATT_SetIdleTimeout also compares against this value to
// decide whether to shorten the idle time of the LE link itself and not just that of the ATT
// channel.
constexpr UINT16 GATT_LINK_IDLE_TIMEOUT_WHEN_NO_APP = 0;

// UUIDs.
constexpr UINT16 GATT_UUID_PRI_SERVICE = 0x2800;
constexpr UINT16 GATT_UUID_SEC_SERVICE = 0x2801;
constexpr UINT16 GATT_UUID_INCLUDE_SERVICE = 0x2802;
constexpr UINT16 GATT_UUID_CHAR_DECLARE = 0x2803;
constexpr UINT16 GATT_UUID_CHAR_EXT_PROP = 0x2900;
constexpr UINT16 GATT_UUID_CHAR_DESCRIPTION = 0x2901;
constexpr UINT16 GATT_UUID_CHAR_CLIENT_CONFIG = 0x2902;
constexpr UINT16 GATT_UUID_CHAR_SRVR_CONFIG = 0x2903;
constexpr UINT16 GATT_UUID_CHAR_PRESENT_FORMAT = 0x2904;
constexpr UINT16 GATT_UUID_CHAR_AGG_FORMAT = 0x2905;
constexpr UINT16 GATT_UUID_CHAR_VALID_RANGE = 0x2906;
constexpr UINT16 UUID_SERVCLASS_GATT_SERVER = 0x1801;
constexpr UINT16 UUID_SERVCLASS_GAP_SERVER = 0x1800;
constexpr UINT16 GATT_UUID_GATT_SRV_CHGD = 0x2A05;
constexpr UINT16 LEN_UUID_16 = 2;
constexpr UINT16 LEN_UUID_32 = 4;
constexpr UINT16 LEN_UUID_128 = 16;

// ----- Received PDUs ---------------------------------------------------------------------------

// ATT is little-endian.
using AttReader = LeReader;

// Both writers return the position after what they wrote, so calls can be chained. They make no
// bounds check: the caller has to have reserved the room.
inline UINT8* att_put8(UINT8* p, UINT8 v) { *p = v; return p + 1; }
// Low byte first: 0x2803 is written as 03 28. Writing byte by byte keeps the result independent of
// the host's byte order and of the alignment of p.
inline UINT8* att_put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  return p + 2;
}

// ----- Links ----------------------------------------------------------------------------------
constexpr UINT8 GATT_CH_CLOSE = 0;
// gatt_disconnect sets this after it cancels an LE connection that is still being set up. When it
// removes an open channel it leaves the state alone, and the link stays GATT_CH_OPEN until the
// clean-up.
constexpr UINT8 GATT_CH_CLOSING = 1;
constexpr UINT8 GATT_CH_CONN = 2;
// Used on BR/EDR, where L2CAP must be configured in both directions first. An LE link goes from
// GATT_CH_CONN straight to GATT_CH_OPEN.
constexpr UINT8 GATT_CH_CFG = 3;
constexpr UINT8 GATT_CH_OPEN = 4;

// The two bits record the halves of the L2CAP configuration: the peer's request answered, and ours
// accepted. They may arrive in either order, and whichever handler sets the second one (ch_flags
// becomes 0x03) opens the channel.
constexpr UINT8 GATT_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 GATT_L2C_CFG_CFM_DONE = 0x02;

constexpr UINT8 GATT_SEC_NONE = 0;
constexpr UINT8 GATT_SEC_OK = 1;
constexpr UINT8 GATT_SEC_SIGN_DATA = 2;

constexpr int GATT_CL_MAX_CMD_Q = 20;

// A slot of the link's command ring. A non-null p_cmd belongs to the slot: gatt_cleanup_upon_disc
// and gatt_free release it, so code that hands the buffer on has to clear the pointer or it would
// be freed twice.
struct tGATT_CMD_Q {
  BT_HDR* p_cmd;
  UINT16 clcb_idx;
  UINT8 op_code;
  BOOLEAN to_send;
};

// The handles of a pending read-multiple request.
struct tGATT_SR_MULTI {
  UINT16 num_handles;
  UINT16 handles[GATT_MAX_READ_MULTI_HANDLES];
};

// The server's pending client request: one per link.
struct tGATT_SR_CMD {
  // A response held for the pending request. Both teardown paths call gatt_dequeue_sr_cmd before
  // they zero the link, since the pointer would be lost with it.
  BT_HDR* p_rsp_msg;
  UINT32 trans_id;
  tGATT_SR_MULTI multi_req;
  tGKI_BUF_Q multi_rsp_q;  // tGATT_ATTR_VALUE copies, in arrival order
  UINT16 handle;
  UINT8 op_code;
  UINT8 status;
  UINT8 cback_cnt[GATT_MAX_APPS];
};

// One link is one peer on one transport, so a peer connected over LE and BR/EDR has two. A slot
// counts only while in_use is set. The link timers carry the slot's address and conn_ids carry its
// index, so a live link must not be moved within gatt_cb.tcb.
struct tGATT_LINK {
  tGKI_BUF_Q pending_enc_clcb;
  UINT8 sec_act;
  // Lives inside the slot that gatt_cleanup_upon_disc zeroes at its end. Callers that may trigger
  // the clean-up copy the address first and pass the copy.
  BD_ADDR peer_bda;
  UINT8 transport;
  UINT32 trans_id;
  // L2CAP_ATT_CID on LE, a dynamic channel id on BR/EDR. Comparing it with L2CAP_ATT_CID is how
  // the link code tells the two bearers apart when it disconnects or sets an idle time. LE links
  // share the value, so it identifies a single link on BR/EDR alone.
  UINT16 att_lcid;
  // Starts at GATT_DEF_BLE_MTU_SIZE on LE. On BR/EDR it comes from the peer's configuration
  // request, and a later request on the open channel sets it anew.
  UINT16 payload_size;  // the MTU
  UINT8 ch_state;
  UINT8 ch_flags;
  // The interfaces that want the link kept, in no particular order. Zero marks a free place, so 0
  // can't serve as a gatt_if here. When the last holder of an LE link lets go, the idle time-out
  // drops to zero.
  tGATT_IF app_hold_link[GATT_MAX_APPS];
  tGATT_SR_CMD sr_cmd;
  UINT16 indicate_handle;
  tGKI_BUF_Q pending_ind_q;
  tGKI_TIMER_LIST_ENT conf_timer_ent;
  UINT8 prep_cnt[GATT_MAX_APPS];
  // Set to zero by gatt_ind_ack_timeout before it confirms, so that applications which did not
  // answer in time no longer hold up the peer.
  UINT8 ind_count;
  tGATT_CMD_Q cl_cmd_q[GATT_CL_MAX_CMD_Q];
  tGKI_TIMER_LIST_ENT rsp_timer_ent;
  tGKI_TIMER_LIST_ENT ind_ack_timer_ent;
  // Together with next_slot_inq this runs around cl_cmd_q, so commands leave in the order they
  // were queued. A put into a full ring fails and leaves the buffer with the caller.
  UINT8 pending_cl_req;  // read index
  UINT8 next_slot_inq;   // write index
  BOOLEAN in_use;
  // The slot's own position in gatt_cb.tcb, set by gatt_link_alloc. It forms the high byte of the
  // conn_ids for this link. Code that calls out to applications saves it first, because a clean-up
  // resets it to 0.
  UINT8 tcb_idx;
};

// ----- Applications and background connections ------------------------------------------------
struct tGATT_APP {
  tBT_UUID app_uuid128;
  tGATT_APP_CBACKS app_cb;
  tGATT_IF gatt_if;
  BOOLEAN in_use;
  UINT8 listening;  // 0 no, 0xFF every peer, else the peers in listen lists
};
// A marker in the same byte as the count of listened-to peers, so test for it before adding to or
// subtracting from that count.
constexpr UINT8 GATT_LISTEN_TO_ALL = 0xFF;

// One remote device with the applications that asked for it in the background. When the device
// connects, gatt_notify_link_up makes the ones gatt_bg_dev_has_app reports into holders of the
// link.
struct tGATT_BG_DEV {
  tGATT_IF gatt_if[GATT_MAX_APPS];
  tGATT_IF listen_gif[GATT_MAX_APPS];
  BD_ADDR remote_bda;
  BOOLEAN in_use;
};

// ----- Client operations ----------------------------------------------------------------------
struct tGATT_CL_OP {
  tGATT_LINK* p_tcb;
  tGATT_APP* p_reg;
  UINT8* p_attr_buf;  // GKI buffer: tGATT_ATTR_VALUE, tGATT_READ_MULTI or the long-read value
  tBT_UUID uuid;
  UINT16 conn_id;
  UINT16 clcb_idx;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 counter;
  UINT16 start_offset;
  UINT8 auth_req;
  UINT8 operation;
  UINT8 op_subtype;
  UINT8 status;
  BOOLEAN first_read_blob_after_read;
  UINT16 read_uuid128_next_handle;
  tGATT_DISC_RESULT read_uuid128_result;
  BOOLEAN read_uuid128_wait;
  BOOLEAN in_use;
};
// Built from the public read subtype with the top bit added, so the same op_subtype field can hold
// an internal step and still be told apart from what the application asked for.
constexpr UINT8 GATT_READ_CHAR_VALUE_HDL = GATT_READ_CHAR_VALUE | 0x80;
constexpr UINT8 GATT_READ_INC_SRV_UUID128 = GATT_DISC_INC_SRVC | 0x90;

// ----- Server database ------------------------------------------------------------------------
constexpr UINT8 GATT_ATTR_UUID_TYPE_16 = 0;
// The numbers don't follow the UUID lengths (32 bits is 2, 128 bits is 1), so compare uuid_type
// for equality and not by size.
constexpr UINT8 GATT_ATTR_UUID_TYPE_128 = 1;
constexpr UINT8 GATT_ATTR_UUID_TYPE_32 = 2;

struct tGATT_CHAR_DECL {
  UINT8 property;
  UINT16 char_val_handle;
};
struct tGATT_INCL_SRVC_VAL {
  tBT_UUID service_type;
  UINT16 s_handle;
  UINT16 e_handle;
};
// Nothing in the union says which member is valid. The type UUID in the owning tGATT_ATTR has to
// decide that before the value is read.
union tGATT_ATTR_VALUE_STORE {
  tBT_UUID uuid;
  tGATT_CHAR_DECL char_decl;
  tGATT_INCL_SRVC_VAL incl_handle;
};

struct tGATT_ATTR {
  tGATT_ATTR* p_next;
  tGATT_ATTR_VALUE_STORE* p_value;
  UINT8 uuid_type;
  UINT16 permission;
  UINT16 handle;
  tBT_UUID uuid;  // the type, kept whole whatever its length
};

// The attributes of one service and the storage behind them. p_free_mem and mem_free describe the
// same unused space and have to move together. The memory is held in svc_buffer, so the attribute
// pointers are good as long as those buffers are.
struct tGATT_SVC_DB {
  tGATT_ATTR* p_attr_list;
  UINT8* p_free_mem;
  tGKI_BUF_Q svc_buffer;
  UINT16 mem_free;
  // With five handles starting at 40, the last usable handle is 44 and this holds 45. A loop over
  // the handles therefore stops before it.
  UINT16 end_handle;  // exclusive
  UINT16 next_handle;
};

// Blocks come from the fixed array gatt_cb.hdl_list and are linked through p_next and p_prev, not
// allocated. The database is embedded by value, so pointers to svc_db stay tied to this block.
struct tGATT_HANDLE_BLOCK {
  tGATT_HANDLE_BLOCK* p_next;
  tGATT_HANDLE_BLOCK* p_prev;
  tGATT_HANDLE_RANGE asgn_range;
  tGATT_SVC_DB svc_db;
  BOOLEAN in_use;
};
struct tGATT_HDL_LIST_INFO {
  tGATT_HANDLE_BLOCK* p_first;
  tGATT_HANDLE_BLOCK* p_last;
  UINT16 count;
};

// The registration of a started service. It refers to a database by pointer where
// tGATT_HANDLE_BLOCK contains one, so the entry must not outlast the block it points into.
struct tGATT_SR_SERVICE {
  tGATT_SVC_DB* p_db;
  tBT_UUID app_uuid;
  UINT32 sdp_handle;
  UINT16 service_instance;
  UINT16 type;
  UINT16 s_hdl;
  UINT16 e_hdl;
  tGATT_IF gatt_if;
  BOOLEAN in_use;
};

struct tGATT_SRV_ENTRY {
  tGATT_SRV_ENTRY* p_next;
  tGATT_SRV_ENTRY* p_prev;
  UINT16 s_hdl;
  // An index into gatt_cb.sr_reg, not a pointer. sr_reg and srv_list have the same size,
  // GATT_MAX_SR_PROFILES, which is also what gatt_sr_service_index_of returns for no match: check
  // for it before indexing.
  UINT8 i_sreg;
  BOOLEAN in_use;
  BOOLEAN is_primary;
};
struct tGATT_SRV_LIST_INFO {
  tGATT_SRV_ENTRY* p_last_primary;
  tGATT_SRV_ENTRY* p_first;
  tGATT_SRV_ENTRY* p_last;
  UINT16 count;
};

// ----- Configuration of a peer's Service Changed indications ------------------------------------
struct tGATT_SVC_CHG_CCC {
  UINT16 conn_id;
  BOOLEAN in_use;
  BOOLEAN connected;
  BD_ADDR bda;
  UINT8 transport;
  UINT16 handle;    // the characteristic value, then its configuration descriptor
  UINT16 s_handle;  // the peer's GATT service
  UINT16 e_handle;
  UINT8 stage;
  UINT8 result_cnt;
};

// ----- The control block ----------------------------------------------------------------------
struct tGATT_CB {
  tGATT_LINK tcb[GATT_MAX_PHY_CHANNEL];
  tGATT_SR_SERVICE sr_reg[GATT_MAX_SR_PROFILES];
  UINT16 srv_chg_handle;  // the Service Changed value handle
  tGATT_IF gatt_if;       // the built-in service's
  tGATT_HDL_LIST_INFO hdl_list_info;
  tGATT_HANDLE_BLOCK hdl_list[GATT_MAX_SR_PROFILES];
  tGATT_SRV_LIST_INFO srv_list_info;
  tGATT_SRV_ENTRY srv_list[GATT_MAX_SR_PROFILES];
  tGKI_BUF_Q pending_new_srv_start_q;
  tGATT_APP cl_rcb[GATT_MAX_APPS];
  tGATT_CL_OP clcb[GATT_CL_MAX_LCB];
  UINT8 trace_level;
  UINT16 def_mtu_size;
  // Wiped by the memset in gatt_init along with the rest, so call-outs stored before the
  // initialisation are lost.
  tGATT_NV_CALLOUTS cb_info;
  UINT16 hdl_cfg_gatt_start;
  UINT16 hdl_cfg_gap_start;
  UINT16 hdl_cfg_app_start;
  tGATT_BG_DEV bgconn_dev[GATT_MAX_BG_CONN_DEV];
  tGKI_BUF_Q srv_chg_clt_q;  // tGATT_SRV_CHG_CLIENT
  tGATT_SVC_CHG_CCC profile_clcb[GATT_MAX_APPS];
};
extern tGATT_CB gatt_cb;

// ----- Links (gatt_main.cpp) ------------------------------------------------------------------
inline UINT16 gatt_create_conn_id(UINT8 tcb_idx, tGATT_IF gatt_if) { return static_cast<UINT16>((tcb_idx << 8) | gatt_if); }
// Takes 0x0205 back to 2. The result is unchecked; gatt_get_tcb_by_idx does the range and in_use
// tests, so go through it and don't index gatt_cb.tcb directly.
inline UINT8 gatt_get_tcb_idx(UINT16 conn_id) { return static_cast<UINT8>(conn_id >> 8); }
inline tGATT_IF gatt_get_gatt_if(UINT16 conn_id) { return static_cast<tGATT_IF>(conn_id & 0xFF); }

tGATT_LINK* gatt_link_find(const BD_ADDR bda, UINT8 transport);
tGATT_LINK* gatt_find_tcb_by_cid(UINT16 lcid);
tGATT_LINK* gatt_get_tcb_by_idx(UINT8 tcb_idx);
tGATT_LINK* gatt_link_alloc(const BD_ADDR bda, UINT8 transport);
BOOLEAN gatt_find_the_connected_bda(UINT8 start_idx, BD_ADDR bda, UINT8* p_found_idx, UINT8* p_transport);
BOOLEAN gatt_connect(const BD_ADDR bda, tGATT_LINK* p_tcb, UINT8 transport);
BOOLEAN gatt_app_connect(tGATT_APP* p_reg, const BD_ADDR bda, UINT8 transport);
BOOLEAN gatt_disconnect(tGATT_LINK* p_tcb);
void gatt_cleanup_upon_disc(const BD_ADDR bda, UINT16 reason, UINT8 transport);
void gatt_update_app_hold_link_status(tGATT_IF gatt_if, tGATT_LINK* p_tcb, BOOLEAN is_add);
void gatt_update_app_use_link_flag(tGATT_IF gatt_if, tGATT_LINK* p_tcb, BOOLEAN is_add, BOOLEAN check_acl_link);
UINT8 gatt_num_apps_hold_link(tGATT_LINK* p_tcb);
void gatt_link_congestion(tGATT_LINK* p_tcb, BOOLEAN congested);
// Takes over the buffer and frees it in every case, so the caller must not touch p_buf afterwards.
void gatt_att_rx(tGATT_LINK* p_tcb, BT_HDR* p_buf);
void gatt_start_rsp_timer(tGATT_LINK* p_tcb);
void gatt_start_ind_ack_timer(tGATT_LINK* p_tcb);
void gatt_rsp_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void gatt_ind_ack_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void gatt_disp_att_msg(BT_HDR* p_buf, UINT8 is_rcvd);
UINT8 gatt_get_sec_flags(tGATT_LINK* p_tcb);  // BTM's flags masked to 0x34

// ----- ATT PDUs and the command queue (att_protocol.cpp) --------------------------------------
// Parameters of the client PDU builder.
struct tGATT_FIND_TYPE_VALUE {
  tBT_UUID uuid;  // the attribute type
  UINT16 s_handle;
  UINT16 e_handle;
  UINT16 value_len;
  UINT8 value[GATT_MAX_ATTR_LEN];
};
// Read-multiple handles as the builder takes them: it sends those that fit the MTU.
constexpr int GATT_MAX_MULTI_MSG_HANDLES = 32;
struct tGATT_READ_MULTI_MSG {
  UINT16 num_handles;
  UINT16 handles[GATT_MAX_MULTI_MSG_HANDLES];
};
// The op_code given to attp_send_client_pdu has to match the member that was filled in, as the
// union holds no tag.
union tGATT_CL_MSG {
  struct {
    tBT_UUID uuid;
    UINT16 s_handle;
    UINT16 e_handle;
  } browse;
  tGATT_FIND_TYPE_VALUE find_type_value;
  tGATT_READ_MULTI_MSG read_multi;
  tGATT_READ_PARTIAL read_blob;  // handle, offset
  UINT16 handle;
  tGATT_ATTR_VALUE attr_value;
  UINT16 mtu;
  BOOLEAN exec_write;
};
// Parameters of the server message builder.
struct tGATT_ERROR_PARAM {
  UINT8 cmd_code;
  UINT16 handle;
  UINT8 reason;
};
// As with the client union, the op_code passed to attp_build_sr_msg has to agree with the member
// that was set.
union tGATT_SR_MSG {
  tGATT_ATTR_VALUE attr_value;
  tGATT_ERROR_PARAM error;
  UINT16 mtu;
  UINT16 handle;
};

tGATT_STATUS attp_send_client_pdu(tGATT_LINK* p_tcb, UINT16 clcb_idx, UINT8 op_code, tGATT_CL_MSG* p_msg);
tGATT_STATUS attp_queue_or_send(tGATT_LINK* p_tcb, UINT16 clcb_idx, UINT8 op_code, BT_HDR* p_cmd);
BT_HDR* attp_build_sr_msg(tGATT_LINK* p_tcb, UINT8 op_code, tGATT_SR_MSG* p_msg);
tGATT_STATUS attp_send_server_pdu(tGATT_LINK* p_tcb, BT_HDR* p_msg);
tGATT_STATUS attp_to_l2cap(tGATT_LINK* p_tcb, BT_HDR* p_toL2CAP);
// FALSE: the ring is full and nothing was queued (the buffer stays the caller's).
BOOLEAN gatt_cmd_queue_put(tGATT_LINK* p_tcb, UINT16 clcb_idx, BOOLEAN to_send, UINT8 op_code, BT_HDR* p_buf);
tGATT_CL_OP* gatt_cmd_queue_take(tGATT_LINK* p_tcb, UINT8* p_op_code);
BOOLEAN gatt_cl_send_next_cmd_inq(tGATT_LINK* p_tcb);
tGATT_STATUS gatt_sr_send_error(tGATT_LINK* p_tcb, UINT8 err_code, UINT8 op_code, UINT16 handle, BOOLEAN deq);
const char* gatt_dbg_op_name(UINT8 op_code);

// ----- Server database (gatt_db.cpp) ----------------------------------------------------------
BOOLEAN gatt_uuid_equal(const tBT_UUID& a, const tBT_UUID& b);
BOOLEAN gatt_parse_uuid(tBT_UUID* p_uuid, UINT16 len, const UINT8* p);  // 2 or 16 bytes, little-endian
UINT8 gatt_build_uuid_to_stream(UINT8** pp, const tBT_UUID& uuid);     // bytes written
tGATT_HANDLE_BLOCK* gatt_find_hdl_buffer_by_handle(UINT16 handle);
tGATT_HANDLE_BLOCK* gatt_find_hdl_buffer_by_app_id(const tBT_UUID* p_app_uuid, const tBT_UUID* p_svc_uuid,
                                                   UINT16 svc_inst);
UINT8 gatt_sr_service_index_of(UINT16 handle);  // GATT_MAX_SR_PROFILES when none
void gatt_free_app_service_dbs(const tBT_UUID* p_app_id);
tGATT_STATUS read_attr_value(tGATT_ATTR* p_attr, UINT16 offset, UINT8** p_data, BOOLEAN read_long, UINT16 mtu,
                             UINT16* p_len, UINT8 sec_flag, UINT8 key_size);
tGATT_STATUS gatts_read_perm_check(tGATT_ATTR* p_attr, BOOLEAN read_long, UINT8 sec_flag, UINT8 key_size);
tGATT_STATUS gatts_read_perm_check_by_handle(tGATT_SVC_DB* p_db, BOOLEAN is_long, UINT16 handle, UINT8 sec_flag,
                                             UINT8 key_size);
tGATT_STATUS gatts_write_attr_perm_check(tGATT_SVC_DB* p_db, UINT8 op_code, UINT16 handle, UINT16 offset,
                                         const UINT8* p_data, UINT16 len, UINT8 sec_flag, UINT8 key_size);
// Read-by-type pairs of one service into `p_rsp` (room `room`): handle and value per pair.
tGATT_STATUS gatts_read_by_type_pairs(tGATT_SVC_DB* p_db, UINT16 s_handle, UINT16 e_handle, const tBT_UUID& type,
                                      UINT8* p_rsp, UINT16 room, UINT16 mtu, UINT16* p_len, UINT8* p_pair_len,
                                      UINT8 sec_flag, UINT8 key_size, UINT16* p_err_handle);
tGATT_ATTR* gatts_find_attr(tGATT_SVC_DB* p_db, UINT16 handle);
void gatt_db_reset(void);  // at gatt_init
void gatt_db_free(void);   // every database buffer and pending entry back, at stack stop

// ----- Applications (gatt_api.cpp) ------------------------------------------------------------
tGATT_APP* gatt_get_regcb(tGATT_IF gatt_if);
tGATT_BG_DEV* gatt_find_bg_dev(const BD_ADDR bda);
BOOLEAN gatt_bg_dev_has_app(const tGATT_BG_DEV* p_dev, tGATT_IF gatt_if);
void gatt_deregister_bgdev_list(tGATT_IF gatt_if);

// ----- Client (gatt_cl.cpp) -------------------------------------------------------------------
tGATT_CL_OP* gatt_clcb_alloc(UINT16 conn_id);
void gatt_clcb_dealloc(tGATT_CL_OP* p_clcb);
BOOLEAN gatt_is_clcb_allocated(UINT16 conn_id);
void gatt_cl_dispatch(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 len, UINT8* p_data);
void gatt_end_operation(tGATT_CL_OP* p_clcb, tGATT_STATUS status, void* p_data);
void gatt_act_read(tGATT_CL_OP* p_clcb, UINT16 offset);
void gatt_act_write(tGATT_CL_OP* p_clcb, UINT8 sec_act);
void gatt_send_ind_confirm(tGATT_LINK* p_tcb);

// ----- Server requests (gatt_sr.cpp) ----------------------------------------------------------
void gatt_sr_dispatch(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 len, UINT8* p_data);
void gatt_sr_call_app(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data);
// Also called during link teardown, whether or not a request is pending, so it has to cope with an
// idle sr_cmd.
void gatt_dequeue_sr_cmd(tGATT_LINK* p_tcb);
tGATT_STATUS gatt_sr_process_app_rsp(tGATT_LINK* p_tcb, tGATT_IF gatt_if, UINT32 trans_id, UINT8 op_code,
                                     tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg);

// ----- Client security and signed writes (gatt_auth.cpp) ---------------------------------------
BOOLEAN gatt_security_check_start(tGATT_CL_OP* p_clcb);
void gatt_enc_cmpl_cback(const BD_ADDR bd_addr, UINT8 transport, void* p_ref_data, UINT8 result);
void gatt_notify_enc_complete(const BD_ADDR bd_addr);  // every change of an LE link's encryption
UINT8 gatt_get_link_encrypt_status(tGATT_LINK* p_tcb);
void gatt_check_signed_write(tGATT_LINK* p_tcb, BT_HDR* p_buf);

// The built-in GATT service (gatt_attr.cpp).
void gatt_profile_db_init(void);
void gatts_proc_srv_chg_ind_ack(tGATT_LINK* p_tcb);  // the peer confirmed Service Changed
void gatt_init_srv_chg(void);                        // loads the clients through the NV call-out
void gatt_free_srv_chg(void);
void gatt_proc_srv_chg(void);  // the database changed: mark every client, tell the connected ones
// At a link event: TRUE when the peer is a service-changed client; a bonded peer that is not
// becomes one.
BOOLEAN gatt_srv_chg_track_peer(const BD_ADDR bda);
void gatt_srv_chg_link_up(const BD_ADDR bda);  // indicates a change the peer has not yet confirmed
