// The file transfer server's dispatch: the OBEX callback that turns OBEX events into messages, the
// state table, and the busy/idle reports that follow each event.
#include <cstring>

#include "base/sm_table.h"
#include "bta/obex/bta_fts_int.h"
#include "bta/obex/bta_obx_evt.h"

// Drives the server as one state machine over the single control block `bta_fts_cb`. An OBEX event
// enters through `bta_fts_obx_cback`, is mapped to a module event and posted; `bta_fts_hdl_event`
// later takes the message, drops leftovers of a finished or lost transfer and passes it to
// `bta_fts_sm_execute`. That looks up the row for the current state and runs its action, which may
// change the state again. Only then are the resulting state and operation compared with the last
// power report, so the order inside the handler matters.
tBTA_FTS_CB bta_fts_cb;

namespace {

using tACTION = void (*)(tBTA_FTS_DATA*);
using Row = sm::Row<tACTION>;
constexpr UINT8 kKeep = sm::kKeepState;

// Left only by the session call-in, since enabling bypasses the table. The disable-complete event
// leads back here from each of the other states.
constexpr UINT8 IDLE = BTA_FTS_IDLE_ST;
constexpr UINT8 LISTEN = BTA_FTS_LISTEN_ST;
// The answer to the password request leads back to LISTEN, not to CONN: the connect event that
// follows is then taken by the LISTEN row. A connect event arriving while still in this state goes
// to `bta_fts_conn_rej`.
constexpr UINT8 W4_AUTH = BTA_FTS_W4_AUTH_ST;
// The only state with rows for Put, Get, SetPath and Action.
constexpr UINT8 CONN = BTA_FTS_CONN_ST;
// A close may have to wait for a call-out still running, so a write, read, open or directory
// answer completes it just as the close-complete event does.
constexpr UINT8 CLOSING = BTA_FTS_CLOSING_ST;

// Rows hold one byte, so the module id is cut off: 0x080E (Get) becomes 0x0E. This stays
// unambiguous because the module's codes differ in their low byte.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// A row's next state is stored before its action runs; an action that must go elsewhere sets
// bta_fts_cb.state itself. Events without a row change nothing (OBEX packets are freed).
const Row kRows[] = {
    {IDLE,    ev(BTA_FTS_CI_SESSION_EVT),    bta_fts_ci_session,       LISTEN},

    {LISTEN,  ev(BTA_FTS_API_DISABLE_EVT),   bta_fts_api_disable,      LISTEN},
    {LISTEN,  ev(BTA_FTS_API_CLOSE_EVT),     bta_fts_api_close,        LISTEN},
    {LISTEN,  ev(BTA_FTS_OBX_CONN_EVT),      bta_fts_obx_connect,      CONN},
    {LISTEN,  ev(BTA_FTS_OBX_PASSWORD_EVT),  bta_fts_obx_password,     W4_AUTH},
    {LISTEN,  ev(BTA_FTS_DISABLE_CMPL_EVT),  bta_fts_disable_cleanup,  IDLE},

    {W4_AUTH, ev(BTA_FTS_API_DISABLE_EVT),   bta_fts_api_disable,      W4_AUTH},
    {W4_AUTH, ev(BTA_FTS_API_AUTHRSP_EVT),   bta_fts_api_authrsp,      LISTEN},
    {W4_AUTH, ev(BTA_FTS_API_CLOSE_EVT),     bta_fts_api_close,        CLOSING},
    {W4_AUTH, ev(BTA_FTS_OBX_CONN_EVT),      bta_fts_conn_rej,         W4_AUTH},
    {W4_AUTH, ev(BTA_FTS_OBX_DISC_EVT),      bta_fts_obx_disc,         W4_AUTH},
    {W4_AUTH, ev(BTA_FTS_OBX_CLOSE_EVT),     bta_fts_obx_close,        CLOSING},
    {W4_AUTH, ev(BTA_FTS_DISABLE_CMPL_EVT),  bta_fts_disable_cleanup,  IDLE},

    {CONN,    ev(BTA_FTS_API_DISABLE_EVT),   bta_fts_api_disable,      CONN},
    {CONN,    ev(BTA_FTS_API_ACCESSRSP_EVT), bta_fts_api_accessrsp,    CONN},
    {CONN,    ev(BTA_FTS_API_CLOSE_EVT),     bta_fts_api_close,        CLOSING},
    {CONN,    ev(BTA_FTS_CI_WRITE_EVT),      bta_fts_ci_write,         CONN},
    {CONN,    ev(BTA_FTS_CI_READ_EVT),       bta_fts_ci_read,          CONN},
    {CONN,    ev(BTA_FTS_CI_OPEN_EVT),       bta_fts_ci_open,          CONN},
    {CONN,    ev(BTA_FTS_CI_DIRENTRY_EVT),   bta_fts_ci_direntry,      CONN},
    {CONN,    ev(BTA_FTS_OBX_CONN_EVT),      bta_fts_session_req,      CONN},
    {CONN,    ev(BTA_FTS_OBX_DISC_EVT),      bta_fts_obx_disc,         CLOSING},
    {CONN,    ev(BTA_FTS_OBX_ABORT_EVT),     bta_fts_obx_abort,        CONN},
    {CONN,    ev(BTA_FTS_OBX_PASSWORD_EVT),  bta_fts_free_pkt,         W4_AUTH},
    {CONN,    ev(BTA_FTS_OBX_CLOSE_EVT),     bta_fts_obx_close,        CLOSING},
    {CONN,    ev(BTA_FTS_OBX_PUT_EVT),       bta_fts_obx_put,          CONN},
    {CONN,    ev(BTA_FTS_OBX_GET_EVT),       bta_fts_obx_get,          CONN},
    {CONN,    ev(BTA_FTS_OBX_SETPATH_EVT),   bta_fts_obx_setpath,      CONN},
    {CONN,    ev(BTA_FTS_OBX_ACTION_EVT),    bta_fts_obx_action,       CONN},
    {CONN,    ev(BTA_FTS_SPARE_12_EVT),      nullptr,                  LISTEN},
    {CONN,    ev(BTA_FTS_RSP_BY_KIND_EVT),   bta_fts_rsp_by_kind,      CONN},
    {CONN,    ev(BTA_FTS_DISABLE_CMPL_EVT),  bta_fts_disable_cleanup,  IDLE},

    {CLOSING, ev(BTA_FTS_API_DISABLE_EVT),   bta_fts_api_disable,      CLOSING},
    {CLOSING, ev(BTA_FTS_CI_WRITE_EVT),      bta_fts_close_complete,   LISTEN},
    {CLOSING, ev(BTA_FTS_CI_READ_EVT),       bta_fts_close_complete,   LISTEN},
    {CLOSING, ev(BTA_FTS_CI_OPEN_EVT),       bta_fts_close_complete,   LISTEN},
    {CLOSING, ev(BTA_FTS_CI_DIRENTRY_EVT),   bta_fts_close_complete,   LISTEN},
    {CLOSING, ev(BTA_FTS_OBX_CONN_EVT),      bta_fts_session_req,      CLOSING},
    {CLOSING, ev(BTA_FTS_OBX_ABORT_EVT),     bta_fts_obx_abort,        CLOSING},
    {CLOSING, ev(BTA_FTS_OBX_CLOSE_EVT),     bta_fts_obx_close,        CLOSING},
    {CLOSING, ev(BTA_FTS_SPARE_13_EVT),      bta_fts_disc_rej,         CONN},
    {CLOSING, ev(BTA_FTS_RSP_BY_KIND_EVT),   bta_fts_rsp_by_kind,      CLOSING},
    {CLOSING, ev(BTA_FTS_CLOSE_CMPL_EVT),    bta_fts_close_complete,   LISTEN},
    {CLOSING, ev(BTA_FTS_DISABLE_CMPL_EVT),  bta_fts_disable_cleanup,  IDLE},
};
// clang-format on

bool is_obx_event(UINT16 event) { return event >= BTA_FTS_OBX_CONN_EVT && event <= BTA_FTS_OBX_ACTION_EVT; }

// Three OBEX events share the connect code; the message also carries the original `obx_event`, so
// an action can tell them apart. A result of 0 means nothing to post and cannot clash with a real
// event, as those start at 0x0800.
UINT16 event_of(tOBX_EVENT obx_event, BT_HDR* p_pkt) {
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
    case OBX_SESSION_REQ_EVT:
    case OBX_SESSION_INFO_EVT: return BTA_FTS_OBX_CONN_EVT;
    case OBX_DISCONNECT_REQ_EVT: return BTA_FTS_OBX_DISC_EVT;
    case OBX_PUT_REQ_EVT: return BTA_FTS_OBX_PUT_EVT;
    case OBX_GET_REQ_EVT: return BTA_FTS_OBX_GET_EVT;
    case OBX_SETPATH_REQ_EVT: return BTA_FTS_OBX_SETPATH_EVT;
    case OBX_ACTION_REQ_EVT: return BTA_FTS_OBX_ACTION_EVT;
    case OBX_ABORT_REQ_EVT: return BTA_FTS_OBX_ABORT_EVT;
    case OBX_PASSWORD_EVT: return BTA_FTS_OBX_PASSWORD_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_FTS_OBX_CLOSE_EVT;
    // An unlisted event that brings a packet still needs someone to take the packet, so it travels
    // as a disconnect.
    default: return p_pkt != nullptr ? BTA_FTS_OBX_DISC_EVT : 0;
  }
}

// Tells the power manager when an operation starts or the last one ends.
void report_busy_idle() {
  tBTA_FTS_CB& cb = bta_fts_cb;
  if (cb.state == BTA_FTS_CONN_ST) {
    // `is_idle` remembers the last report, so only changes are sent: a Get moving `obx_oper` from
    // 0 to 2 reports busy once, and its later parts report nothing.
    if (cb.obx_oper != FTS_OP_NONE && cb.is_idle) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (cb.obx_oper == FTS_OP_NONE && !cb.is_idle) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_FTS_LISTEN_ST) {
    // No report is sent here. The reset lets the first operation of the next connection report
    // busy even if the last link ended in mid-transfer.
    cb.is_idle = TRUE;
  }
}

}  // namespace

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const char* const BTA_FTS_FOLDER_LISTING_TYPE = "x-obex/folder-listing";

void bta_fts_sm_execute(UINT16 event, tBTA_FTS_DATA* p_data) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  APPL_TRACE_EVENT("FTS Event: 0x%04x, state: %d", event, cb.state);
  const Row* p_row = sm::Find(kRows, cb.state, ev(event));
  if (p_row == nullptr) {
    if (is_obx_event(event)) bta_fts_free_pkt(p_data);
    return;
  }
  UINT8 prev = cb.state;
  // Because the new state is stored first, an action that raises another event is already looked
  // up under that state.
  sm::RunStoreFirst(*p_row, &cb.state, &prev, [p_data](tACTION action) {
    action(p_data);
    return static_cast<UINT8>(0);
  });
}

BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_FTS_DATA*>(p_msg);
  if (p_msg->event == BTA_FTS_API_ENABLE_EVT) {
    bta_fts_api_enable(p_data);
  } else {
    // A request from the peer shows it has the whole of a held Get: its file closes first. A lost
    // link (session information, then the close) keeps it for the suspended session.
    if (is_obx_event(p_msg->event) && p_data->obx_evt.obx_event != OBX_SESSION_INFO_EVT &&
        p_data->obx_evt.obx_event != OBX_CLOSE_IND_EVT)
      bta_fts_release_held_get();
    // A lost listing is answered only on the peer's next Get; any other request starts afresh.
    if (bta_fts_cb.obx_oper == (FTS_OP_LISTING | FTS_OP_RESUMING) &&
        (p_msg->event == BTA_FTS_OBX_PUT_EVT || p_msg->event == BTA_FTS_OBX_SETPATH_EVT ||
         p_msg->event == BTA_FTS_OBX_ACTION_EVT || p_msg->event == BTA_FTS_OBX_ABORT_EVT ||
         p_msg->event == BTA_FTS_OBX_DISC_EVT))
      bta_fts_cb.obx_oper = FTS_OP_NONE;
    // Runs after both clean-ups, so a SetPath that follows a lost listing (`obx_oper` 0x11) finds
    // no operation in progress, while a Get still finds 0x11 and can resume it.
    bta_fts_sm_execute(p_msg->event, p_data);
    report_busy_idle();
  }
  return TRUE;
}

void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  const UINT16 event = event_of(obx_event, p_pkt);
  // The time-out needs its own test: with a packet, `event_of` would have turned it into a
  // disconnect. Nothing is posted on this path, so the packet must be freed here.
  if (obx_event == OBX_TIMEOUT_EVT || event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_FTS_OBX_EVT>("FTS", event, handle, obx_event, 0, param, p_pkt, bta_fts_hdl_event);
}
