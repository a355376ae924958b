// The phone book access server's dispatch: the OBEX callback that turns OBEX events into messages,
// the state table, busy/idle reports, the store call-out table with its failing defaults, the
// call-ins, and the reader of application parameters.
#include <cstring>

#include "base/sm_table.h"
#include "bta/obex/bta_pbs_int.h"
#include "bta/obex/bta_obx_evt.h"

// Runs the phone book server as one state machine around this control block, whose static zero
// start puts it in the idle state. OBEX requests enter through bta_pbs_obx_cback and store answers
// through the bta_pbs_ci_ functions; both become messages for bta_pbs_hdl_event, which finds the
// row for the current state and event, stores the next state and runs the action. Calls to the
// store go out through a replaceable function table whose defaults fail, so a request gets an
// answer even with no store installed. Enable must come first, because the table has no row for
// the idle state.
tBTA_PBS_CB bta_pbs_cb;

namespace {

using tACTION = void (*)(tBTA_PBS_DATA*);
using Row = sm::Row<tACTION>;

constexpr UINT8 LISTEN = BTA_PBS_LISTEN_ST;
// A Connect arriving here, in CONN or in CLOSING goes to bta_pbs_conn_rej and leaves the state as
// it is; LISTEN alone hands it to bta_pbs_obx_connect.
constexpr UINT8 W4_AUTH = BTA_PBS_W4_AUTH_ST;
// Get, SetPath, Action and the application's access answer have rows in this state only. Elsewhere
// such OBEX packets are freed and the access answer is ignored.
constexpr UINT8 CONN = BTA_PBS_CONN_ST;
// In this state any of the four store answers runs bta_pbs_close_complete, just as
// BTA_PBS_CLOSE_CMPL_EVT does, and leads back to LISTEN. A late answer therefore ends the close
// and is not handled as data.
constexpr UINT8 CLOSING = BTA_PBS_CLOSING_ST;
// No row starts from this state; it is only the target of the disable rows. Enable is the one
// event that acts here, and bta_pbs_hdl_event handles it outside the table.
constexpr UINT8 IDLE = BTA_PBS_IDLE_ST;

// Drops the module id so that an event fits the table's byte column: BTA_PBS_OBX_CONN_EVT is
// 0x1608 and becomes 8. Module ids are not compared in the lookup, so the caller must pass PBS
// events only.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// Lets a row exist, and change the state where it names another one, without doing any work.
void nothing(tBTA_PBS_DATA*) {}

// clang-format off
// A row's next state is stored before its action runs; an action that must go elsewhere sets
// bta_pbs_cb.state itself. Events without a row change nothing (OBEX packets are freed).
const Row kRows[] = {
    {LISTEN,  ev(BTA_PBS_API_DISABLE_EVT),   bta_pbs_api_disable,     IDLE},
    {LISTEN,  ev(BTA_PBS_API_CLOSE_EVT),     bta_pbs_api_close,       LISTEN},
    {LISTEN,  ev(BTA_PBS_OBX_CONN_EVT),      bta_pbs_obx_connect,     CONN},
    {LISTEN,  ev(BTA_PBS_OBX_PASSWORD_EVT),  bta_pbs_obx_password,    W4_AUTH},

    {W4_AUTH, ev(BTA_PBS_API_DISABLE_EVT),   bta_pbs_api_disable,     IDLE},
    {W4_AUTH, ev(BTA_PBS_API_AUTHRSP_EVT),   bta_pbs_api_authrsp,     LISTEN},
    {W4_AUTH, ev(BTA_PBS_API_CLOSE_EVT),     bta_pbs_api_close,       CLOSING},
    {W4_AUTH, ev(BTA_PBS_OBX_CONN_EVT),      bta_pbs_conn_rej,        W4_AUTH},
    {W4_AUTH, ev(BTA_PBS_OBX_DISC_EVT),      bta_pbs_obx_disc,        W4_AUTH},
    {W4_AUTH, ev(BTA_PBS_OBX_CLOSE_EVT),     bta_pbs_obx_close,       CLOSING},
    {W4_AUTH, ev(BTA_PBS_APPL_TOUT_EVT),     nothing,                 W4_AUTH},

    {CONN,    ev(BTA_PBS_API_DISABLE_EVT),   bta_pbs_api_disable,     IDLE},
    {CONN,    ev(BTA_PBS_API_ACCESSRSP_EVT), bta_pbs_api_accessrsp,   CONN},
    {CONN,    ev(BTA_PBS_API_CLOSE_EVT),     bta_pbs_api_close,       CLOSING},
    {CONN,    ev(BTA_PBS_CI_READ_EVT),       bta_pbs_ci_read_act,     CONN},
    {CONN,    ev(BTA_PBS_CI_OPEN_EVT),       bta_pbs_ci_open_act,     CONN},
    {CONN,    ev(BTA_PBS_CI_VLIST_EVT),      bta_pbs_ci_vlist_act,    CONN},
    {CONN,    ev(BTA_PBS_CI_PBINFO_EVT),     bta_pbs_ci_pbinfo_act,   CONN},
    {CONN,    ev(BTA_PBS_OBX_CONN_EVT),      bta_pbs_conn_rej,        CONN},
    {CONN,    ev(BTA_PBS_OBX_DISC_EVT),      bta_pbs_obx_disc,        CLOSING},
    {CONN,    ev(BTA_PBS_OBX_ABORT_EVT),     bta_pbs_obx_abort,       CONN},
    {CONN,    ev(BTA_PBS_OBX_PASSWORD_EVT),  bta_pbs_free_pkt,        W4_AUTH},
    {CONN,    ev(BTA_PBS_OBX_CLOSE_EVT),     bta_pbs_obx_close,       CLOSING},
    {CONN,    ev(BTA_PBS_OBX_GET_EVT),       bta_pbs_obx_get,         CONN},
    {CONN,    ev(BTA_PBS_OBX_SETPATH_EVT),   bta_pbs_obx_setpath,     CONN},
    {CONN,    ev(BTA_PBS_OBX_ACTION_EVT),    bta_pbs_obx_action,      CONN},
    {CONN,    ev(BTA_PBS_APPL_TOUT_EVT),     nothing,                 LISTEN},

    {CLOSING, ev(BTA_PBS_API_DISABLE_EVT),   bta_pbs_api_disable,     IDLE},
    {CLOSING, ev(BTA_PBS_CI_READ_EVT),       bta_pbs_close_complete,  LISTEN},
    {CLOSING, ev(BTA_PBS_CI_OPEN_EVT),       bta_pbs_close_complete,  LISTEN},
    {CLOSING, ev(BTA_PBS_CI_VLIST_EVT),      bta_pbs_close_complete,  LISTEN},
    {CLOSING, ev(BTA_PBS_CI_PBINFO_EVT),     bta_pbs_close_complete,  LISTEN},
    {CLOSING, ev(BTA_PBS_OBX_CONN_EVT),      bta_pbs_conn_rej,        CLOSING},
    {CLOSING, ev(BTA_PBS_OBX_ABORT_EVT),     bta_pbs_obx_abort,       CLOSING},
    {CLOSING, ev(BTA_PBS_OBX_CLOSE_EVT),     bta_pbs_obx_close,       CLOSING},
    {CLOSING, ev(BTA_PBS_CLOSE_CMPL_EVT),    bta_pbs_close_complete,  LISTEN},
};
// clang-format on

bool is_obx_event(UINT16 event) { return event >= BTA_PBS_OBX_CONN_EVT && event <= BTA_PBS_OBX_ACTION_EVT; }

const char* state_name(UINT8 state) {
  switch (state) {
    case BTA_PBS_IDLE_ST: return "BTA_PBS_IDLE_ST";
    case BTA_PBS_LISTEN_ST: return "BTA_PBS_LISTEN_ST";
    case BTA_PBS_W4_AUTH_ST: return "BTA_PBS_W4_AUTH_ST";
    case BTA_PBS_CONN_ST: return "BTA_PBS_CONN_ST";
    case BTA_PBS_CLOSING_ST: return "BTA_PBS_CLOSING_ST";
    default: return "unknown PBS state code";
  }
}

// The names must stay in the order of the message enum, since the code is used as an index: 0x160D
// - 0x1600 = 13 gives "BTA_PBS_OBX_GET_EVT". A new event needs its name at the same position.
const char* event_name(UINT16 event) {
  static const char* const kNames[] = {
      "BTA_PBS_API_DISABLE_EVT", "BTA_PBS_API_AUTHRSP_EVT", "BTA_PBS_API_ACCESSRSP_EVT", "BTA_PBS_API_CLOSE_EVT",
      "BTA_PBS_CI_READ_EVT",     "BTA_PBS_CI_OPEN_EVT",     "BTA_PBS_CI_VLIST_EVT",      "BTA_PBS_CI_PBINFO_EVT",
      "BTA_PBS_OBX_CONN_EVT",    "BTA_PBS_OBX_DISC_EVT",    "BTA_PBS_OBX_ABORT_EVT",     "BTA_PBS_OBX_PASSWORD_EVT",
      "BTA_PBS_OBX_CLOSE_EVT",   "BTA_PBS_OBX_GET_EVT",     "BTA_PBS_OBX_SETPATH_EVT",   "BTA_PBS_OBX_ACTION_EVT",
      "BTA_PBS_APPL_TOUT_EVT",   "BTA_PBS_DISC_ERR_EVT",    "BTA_PBS_GASP_ERR_EVT",      "BTA_PBS_CLOSE_CMPL_EVT",
      "BTA_PBS_API_ENABLE_EVT"};
  const UINT16 code = static_cast<UINT16>(event - BTA_PBS_API_DISABLE_EVT);
  // An event below the module's base wraps to a large code in the subtraction; checking the module
  // id as well as the table size keeps foreign events from indexing the array.
  if ((event >> 8) != BTA_ID_PBS || code >= sizeof kNames / sizeof kNames[0]) {
    APPL_TRACE_DEBUG("unknown PBS Event: %d", event);
    return "unknown PBS event code";
  }
  return kNames[code];
}

// Maps an OBEX event to a message event, with 0 meaning that there is nothing to post.
UINT16 event_of(tOBX_EVENT obx_event, BT_HDR* p_pkt) {
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT: return BTA_PBS_OBX_CONN_EVT;
    case OBX_DISCONNECT_REQ_EVT: return BTA_PBS_OBX_DISC_EVT;
    case OBX_GET_REQ_EVT: return BTA_PBS_OBX_GET_EVT;
    case OBX_SETPATH_REQ_EVT: return BTA_PBS_OBX_SETPATH_EVT;
    case OBX_ACTION_REQ_EVT: return BTA_PBS_OBX_ACTION_EVT;
    case OBX_ABORT_REQ_EVT: return BTA_PBS_OBX_ABORT_EVT;
    case OBX_PASSWORD_EVT: return BTA_PBS_OBX_PASSWORD_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_PBS_OBX_CLOSE_EVT;
    // An unlisted event that carries a packet is treated as a disconnect request, while one
    // without a packet is ignored. OBX_TIMEOUT_EVT also lands here, so the callback has to filter
    // it separately.
    default: return p_pkt != nullptr ? BTA_PBS_OBX_DISC_EVT : 0;
  }
}

const char* obx_event_name(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT: return "OBX_CONNECT_REQ_EVT";
    case OBX_DISCONNECT_REQ_EVT: return "OBX_DISCONNECT_REQ_EVT";
    case OBX_GET_REQ_EVT: return "OBX_GET_REQ_EVT";
    case OBX_SETPATH_REQ_EVT: return "OBX_SETPATH_REQ_EVT";
    case OBX_ABORT_REQ_EVT: return "OBX_ABORT_REQ_EVT";
    case OBX_ACTION_REQ_EVT: return "OBX_ACTION_REQ_EVT";
    case OBX_CLOSE_IND_EVT: return "OBX_CLOSE_IND_EVT";
    case OBX_TIMEOUT_EVT: return "OBX_TIMEOUT_EVT";
    case OBX_PASSWORD_EVT: return "OBX_PASSWORD_EVT";
    default: return "unknown OBX event code";
  }
}

// Reports only changes: is_idle remembers what was last told, so a Get that spans many messages
// yields one busy report and, once obx_oper returns to NONE, one idle report. It has to run after
// the action, when state and obx_oper are up to date.
void report_busy_idle() {
  tBTA_PBS_CB& cb = bta_pbs_cb;
  if (cb.state == BTA_PBS_CONN_ST) {
    if (cb.obx_oper != BTA_PBS_OPER_NONE && cb.is_idle) {
      APPL_TRACE_DEBUG("BTA PBS informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_PBS, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (cb.obx_oper == BTA_PBS_OPER_NONE && !cb.is_idle) {
      APPL_TRACE_DEBUG("BTA PBS informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_PBS, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_PBS_LISTEN_ST) {
    // Back in LISTEN the flag is reset without a notification, so the next connection starts as
    // idle and its first operation is reported as busy. The other states leave the flag alone.
    cb.is_idle = TRUE;
  }
}

// T must begin with a BT_HDR, because the event is written through a cast to it. The buffer is
// zeroed, so fields that a call-in leaves unset read as 0. Without a buffer the result is null,
// and the call-ins then return without posting.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// ----- The store's failing defaults -----------------------------------------------------------------

UINT8 fail_getpbinfo(tBTA_PBS_OPER, const char*, UINT64, UINT8, UINT8) { return BTA_PBS_CO_FAIL; }
// This default and fail_getpbinfo report failure through their return value and post no message,
// unlike the open, read and listing defaults, which return nothing and must answer through a
// call-in.
UINT8 fail_reset_nmc() { return BTA_PBS_CO_FAIL; }
// The failure takes the same path as a real answer, as a BTA_PBS_CI_OPEN_EVT message, with -1
// standing for no file.
void fail_open(const char*, tBTA_PBS_OPER, const tBTA_PBS_PULLPB_APP_PARAMS*) {
  bta_pbs_ci_open(-1, BTA_PBS_CO_FAIL, 0, 0);
}
// Hands back the caller's fd with zero bytes and marks the read as final, so no further data is
// announced after the failure.
void fail_read(int fd, tBTA_PBS_OPER, UINT8*, UINT16) { bta_pbs_ci_read(fd, 0, BTA_PBS_CO_FAIL, TRUE); }
// Closing is the one default that reports success; the default open never hands out a file, so
// there is nothing to close.
UINT8 fail_close(int) { return BTA_PBS_CO_OK; }
void fail_getvlist(const char*, const tBTA_PBS_VCARDLIST_APP_PARAMS*, BOOLEAN, tBTA_PBS_VCARDLIST*, UINT16) {
  bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE, 0);
}
const char* no_uid(const char*) { return nullptr; }

// The entries are matched by position, so they must follow the member order of tBTA_PBS_CO_FUNCS.
const tBTA_PBS_CO_FUNCS kDefaults = {fail_getpbinfo, fail_reset_nmc, fail_open,  fail_read,
                                     fail_close,     fail_getvlist,  no_uid};

}  // namespace

// A modifiable copy of the defaults: single entries can be replaced, and bta_pbs_co_funcs_reset
// restores them all. The wrappers below call through it without a null check, so every entry must
// always point to a function.
tBTA_PBS_CO_FUNCS bta_pbs_co_funcs = kDefaults;
void bta_pbs_co_funcs_reset() { bta_pbs_co_funcs = kDefaults; }

UINT8 bta_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char* p_path, UINT64 selector, UINT8 selector_op,
                           UINT8 info_bits) {
  return bta_pbs_co_funcs.getpbinfo(operation, p_path, selector, selector_op, info_bits);
}
UINT8 bta_pbs_co_reset_nmc() { return bta_pbs_co_funcs.reset_nmc(); }
void bta_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params) {
  bta_pbs_co_funcs.open(p_path, operation, p_params);
}
void bta_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes) {
  bta_pbs_co_funcs.read(fd, operation, p_buf, nbytes);
}
UINT8 bta_pbs_co_close(int fd) { return bta_pbs_co_funcs.close(fd); }
void bta_pbs_co_getvlist(const char* p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VCARDLIST* p_entries, UINT16 buf_size) {
  bta_pbs_co_funcs.getvlist(p_path, p_params, first, p_entries, buf_size);
}
const char* bta_pbs_co_uid_to_file(const char* p_uid) { return bta_pbs_co_funcs.uid_to_file(p_uid); }

// The answer to a read. It only posts a message; the state at the time of dispatch decides whether
// bta_pbs_ci_read_act uses the data (CONN), a close is completed (CLOSING) or the answer is
// dropped.
void bta_pbs_ci_read(int fd, UINT16 num_bytes_read, UINT8 status, BOOLEAN final) {
  auto* p = new_msg<tBTA_PBS_CI_READ>(BTA_PBS_CI_READ_EVT);
  if (p == nullptr) return;
  p->fd = fd;
  p->num_read = num_bytes_read;
  p->status = status;
  p->final = final;
  bta_sys_post_msg(p);
}

void bta_pbs_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 num_cards) {
  auto* p = new_msg<tBTA_PBS_CI_OPEN>(BTA_PBS_CI_OPEN_EVT);
  if (p == nullptr) return;
  p->fd = fd;
  p->status = status;
  p->file_size = file_size;
  p->num_cards = num_cards;
  bta_sys_post_msg(p);
}

void bta_pbs_ci_getvlist(UINT8 status, BOOLEAN final, UINT16 num_entries) {
  auto* p = new_msg<tBTA_PBS_CI_VLIST>(BTA_PBS_CI_VLIST_EVT);
  if (p == nullptr) return;
  p->status = status;
  p->final = final;
  p->num_entries = num_entries;
  bta_sys_post_msg(p);
}

// Each of the three version pointers may be null, which leaves zeros in the message. A pointer
// that is given must have BTA_PBS_VERSION_LEN readable bytes, as that many are copied whatever the
// content.
void bta_pbs_ci_getpbinfo(tBTA_PBS_OPER operation, UINT8 status, UINT8 new_missed_calls, const UINT8* p_primary,
                          const UINT8* p_secondary, const UINT8* p_db_id) {
  auto* p = new_msg<tBTA_PBS_CI_PBINFO>(BTA_PBS_CI_PBINFO_EVT);
  if (p == nullptr) return;
  p->operation = operation;
  p->status = status;
  p->new_missed_calls = new_missed_calls;
  if (p_primary != nullptr) std::memcpy(p->primary, p_primary, BTA_PBS_VERSION_LEN);
  if (p_secondary != nullptr) std::memcpy(p->secondary, p_secondary, BTA_PBS_VERSION_LEN);
  if (p_db_id != nullptr) std::memcpy(p->db_id, p_db_id, BTA_PBS_VERSION_LEN);
  bta_sys_post_msg(p);
}

// Walks entries of tag, length and value. With the bytes 04 02 01 00, tag 4 and want 2, it returns
// 1 with the value 0x0100 = 256. The first match ends the walk, so later duplicates and damage
// behind the match go unnoticed. The outputs are written only when 1 is returned, and either
// pointer may be null.
UINT8 bta_pbs_find_param(const UINT8* p, UINT16 len, UINT8 tag, UINT8 want, UINT64* p_value, const UINT8** pp_raw) {
  UINT16 at = 0;
  while (at < len) {
    if (len - at < 2) return 2;  // a tag without its length
    const UINT8 t = p[at];
    const UINT8 n = p[at + 1];
    // The check above guarantees at least two bytes left, so the right side cannot be negative. It
    // also keeps the step at the loop's end within len, so the 16-bit position cannot wrap.
    if (n > len - at - 2) return 2;  // a value running past the header
    if (t == tag) {
      // A want of 0 accepts any length, including an empty value, which reads as 0.
      if (want != 0 && n != want) return 2;
      UINT64 v = 0;
      // Only the first eight bytes enter the number. A caller that needs a longer value uses the
      // raw pointer, whose length byte lies directly in front of it.
      for (UINT8 i = 0; i < n && i < 8; ++i) v = (v << 8) | p[at + 2 + i];
      if (p_value != nullptr) *p_value = v;
      if (pp_raw != nullptr) *pp_raw = p + at + 2;
      return 1;
    }
    // Even an entry with an empty value advances by two, so the loop always ends.
    at = static_cast<UINT16>(at + 2 + n);
  }
  return 0;
}

UINT8 bta_pbs_read_param(BT_HDR* p_pkt, UINT8 tag, UINT8 want, UINT64* p_value) {
  UINT8* p_hdr = nullptr;
  UINT16 len = 0;
  // A missing packet or header counts as an absent parameter, not as a malformed one.
  if (p_pkt == nullptr || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_hdr, &len, 0)) return 0;
  return bta_pbs_find_param(p_hdr, len, tag, want, p_value, nullptr);
}

void bta_pbs_sm_execute(UINT16 event, tBTA_PBS_DATA* p_data) {
  tBTA_PBS_CB& cb = bta_pbs_cb;
  APPL_TRACE_EVENT("PBS Event        : State 0x%02x [%s], Event [%s]", cb.state, state_name(cb.state),
                   event_name(event));
  const Row* p_row = sm::Find(kRows, cb.state, ev(event));
  if (p_row == nullptr) {
    // With no action to take over the packet, it must be freed here or it would leak. The test
    // relies on the OBX events being contiguous in the enum, from CONN to ACTION.
    if (is_obx_event(event)) bta_pbs_free_pkt(p_data);
    return;
  }
  // Kept for the trace below, which compares it with the state after the action and so also shows
  // a state that the action set itself.
  UINT8 prev = cb.state;
  // The action already sees the next state: an authentication answer in W4_AUTH runs with LISTEN
  // stored, and bta_pbs_api_authrsp must set another state itself if it needs one. The constant 0
  // is there because these actions return no result.
  sm::RunStoreFirst(*p_row, &cb.state, &prev, [p_data](tACTION action) {
    action(p_data);
    return static_cast<UINT8>(0);
  });
  if (prev != cb.state)
    APPL_TRACE_DEBUG("PBS State Change: [%s] -> [%s] after Event [%s]", state_name(prev), state_name(cb.state),
                     event_name(event));
}

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_PBS_DATA*>(p_msg);
  // Enable has no row in the table, so it is handled before the lookup, in whatever state the
  // server is, and without a busy or idle report.
  if (p_msg->event == BTA_PBS_API_ENABLE_EVT) {
    const UINT8 prev = bta_pbs_cb.state;
    APPL_TRACE_EVENT("PBS Event Handler: State 0x%02x [%s], Event [%s]", prev, state_name(prev),
                     event_name(p_msg->event));
    bta_pbs_api_enable(p_data);
    if (prev != bta_pbs_cb.state)
      APPL_TRACE_DEBUG("PBS State Change: [%s] -> [%s] after Event [%s]", state_name(prev),
                       state_name(bta_pbs_cb.state), event_name(p_msg->event));
  } else {
    bta_pbs_sm_execute(p_msg->event, p_data);
    report_busy_idle();
  }
  return TRUE;
}

void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  APPL_TRACE_EVENT("OBX Event Callback: obx_event [%s]", obx_event_name(obx_event));
  // Put requests are answered at once with Bad Request and never reach the state machine, so they
  // neither change the state nor disturb a running operation. The packet is freed first because
  // nothing else will take it.
  if (obx_event == OBX_PUT_REQ_EVT) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    OBX_PutRsp(handle, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  const UINT16 event = event_of(obx_event, p_pkt);
  // The timeout is tested by name because event_of would turn one with a packet into a disconnect.
  // Nothing is posted for these events, so the packet has to be freed here.
  if (obx_event == OBX_TIMEOUT_EVT || event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  // From here the packet travels with the message as p_pkt; if the state has no row for the event,
  // bta_pbs_sm_execute passes it to bta_pbs_free_pkt.
  bta_obx_post_event<tBTA_PBS_OBX_EVT>("PBS", event, handle, obx_event, 0, param, p_pkt, bta_pbs_hdl_event);
}
