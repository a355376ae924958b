// The file transfer client's dispatch: the OBEX callback that turns OBEX events into messages, the
// state table, and the busy/idle reports that follow each event.
#include <cstring>

#include "base/sm_table.h"
#include "bta/obex/bta_ftc_int.h"
#include "bta/obex/bta_obx_evt.h"

// Drives the client's connection and transfers from a single table keyed by state and event.
// Messages enter at bta_ftc_hdl_event, which passes them to bta_ftc_sm_execute and then lets
// report_busy_idle compare the operation with what was last reported. OBEX events join the same
// path through bta_ftc_obx_cback, and the module's own follow-up events through bta_ftc_post. All
// of them work on this one control block, so the handler must run in one task at a time. Until the
// enable message has set the block up, other messages are dropped.
tBTA_FTC_CB bta_ftc_cb;

namespace {

using tACTION = void (*)(tBTA_FTC_DATA*);
// Up to two actions a row; the next state is stored before they run.
struct Row {
  UINT8 state;
  // Low byte of the message event, made with ev(); the module id in the high byte is the same for
  // all the client's events.
  UINT8 event;
  tACTION first;
  // Runs after the first with the same message, so the first must leave intact what this one
  // reads.
  tACTION second;
  UINT8 next;
};

// Has rows for disable and open alone, so a late completion or a second close changes nothing
// here. Disable cleans up directly, while the connected states have to stop the client first.
constexpr UINT8 IDLE = BTA_FTC_IDLE_ST;
// Covers the service search as well as the OBEX connect. A next-service event frees the finished
// search's database before bta_ftc_find_service starts over, and a found service starts the client
// without leaving this state.
constexpr UINT8 W4_CONN = BTA_FTC_W4_CONN_ST;
// The one state with rows for transfer, folder and abort requests; anywhere else these calls are
// ignored and bring no callback from the table.
constexpr UINT8 CONN = BTA_FTC_CONN_ST;
// File call-out results and Put and Get responses are still handled, so a running operation can
// settle before the session is suspended. New requests other than close and disable have no row.
constexpr UINT8 SUSPENDING = BTA_FTC_SUSPENDING_ST;
// Waits for whatever is still outstanding. A search result goes through bta_ftc_close_check and
// stays here, while a file call-out result, the close-complete event or a response timeout
// finishes the close and returns to IDLE. A disable is just marked, because the close is already
// under way.
constexpr UINT8 CLOSING = BTA_FTC_CLOSING_ST;

// For example, BTA_FTC_API_OPEN_EVT is 0x0901 and becomes 0x01.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// Events without a row change nothing; their OBEX packets are freed.
const Row kRows[] = {
    {IDLE,       ev(BTA_FTC_API_DISABLE_EVT),     bta_ftc_initialize,      bta_ftc_cleanup,         IDLE},
    {IDLE,       ev(BTA_FTC_API_OPEN_EVT),        bta_ftc_init_open,       bta_ftc_find_service,    W4_CONN},

    {W4_CONN,    ev(BTA_FTC_API_DISABLE_EVT),     bta_ftc_initialize,      bta_ftc_stop_client,     CLOSING},
    {W4_CONN,    ev(BTA_FTC_API_CLOSE_EVT),       bta_ftc_stop_client,     nullptr,                 CLOSING},
    {W4_CONN,    ev(BTA_FTC_API_AUTHRSP_EVT),     bta_ftc_auth_rsp,        nullptr,                 W4_CONN},
    {W4_CONN,    ev(BTA_FTC_CI_SESSION_EVT),      bta_ftc_ci_session,      nullptr,                 W4_CONN},
    {W4_CONN,    ev(BTA_FTC_SDP_OK_EVT),          bta_ftc_free_db,         bta_ftc_start_client,    W4_CONN},
    {W4_CONN,    ev(BTA_FTC_SDP_FAIL_EVT),        bta_ftc_free_db,         bta_ftc_close_check,     CLOSING},
    {W4_CONN,    ev(BTA_FTC_SDP_NEXT_EVT),        bta_ftc_free_db,         bta_ftc_find_service,    W4_CONN},
    {W4_CONN,    ev(BTA_FTC_OBX_CONN_RSP_EVT),    bta_ftc_obx_conn_rsp,    nullptr,                 CONN},
    {W4_CONN,    ev(BTA_FTC_OBX_TOUT_EVT),        bta_ftc_obx_timeout,     nullptr,                 W4_CONN},
    {W4_CONN,    ev(BTA_FTC_OBX_PASSWORD_EVT),    bta_ftc_obx_password,    nullptr,                 W4_CONN},
    {W4_CONN,    ev(BTA_FTC_OBX_CLOSE_EVT),       bta_ftc_close_check,     nullptr,                 CLOSING},
    {W4_CONN,    ev(BTA_FTC_CLOSE_CMPL_EVT),      bta_ftc_close_complete,  nullptr,                 IDLE},
    {W4_CONN,    ev(BTA_FTC_RSP_TOUT_EVT),        bta_ftc_rsp_timeout,     nullptr,                 W4_CONN},

    {CONN,       ev(BTA_FTC_API_DISABLE_EVT),     bta_ftc_initialize,      bta_ftc_stop_client,     CLOSING},
    {CONN,       ev(BTA_FTC_API_CLOSE_EVT),       bta_ftc_stop_client,     nullptr,                 CLOSING},
    {CONN,       ev(BTA_FTC_API_PUTFILE_EVT),     bta_ftc_put_file,        nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_GETFILE_EVT),     bta_ftc_get_file,        nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_LISTDIR_EVT),     bta_ftc_listdir,         nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_CHDIR_EVT),       bta_ftc_chdir,           nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_MKDIR_EVT),       bta_ftc_mkdir,           nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_REMOVE_EVT),      bta_ftc_remove,          nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_AUTHRSP_EVT),     bta_ftc_auth_rsp,        nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_ABORT_EVT),       bta_ftc_api_abort,       nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_API_ACTION_EVT),      bta_ftc_action,          nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_ACTION_RSP_EVT),  bta_ftc_obx_action_rsp,  nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_CI_WRITE_EVT),        bta_ftc_ci_write,        nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_CI_READ_EVT),         bta_ftc_ci_read,         nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_CI_OPEN_EVT),         bta_ftc_ci_open,         nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_CONN_RSP_EVT),    bta_ftc_suspended,       nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_ABORT_RSP_EVT),   bta_ftc_obx_abort_rsp,   nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_TOUT_EVT),        bta_ftc_obx_timeout,     nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_PASSWORD_EVT),    bta_ftc_obx_password,    nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_CLOSE_EVT),       bta_ftc_close_check,     nullptr,                 CLOSING},
    {CONN,       ev(BTA_FTC_OBX_PUT_RSP_EVT),     bta_ftc_obx_put_rsp,     nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_GET_RSP_EVT),     bta_ftc_obx_get_rsp,     nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_SETPATH_RSP_EVT), bta_ftc_obx_setpath_rsp, nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_OBX_CMPL_EVT),        bta_ftc_trans_cmpl,      nullptr,                 CONN},
    {CONN,       ev(BTA_FTC_DISABLE_CMPL_EVT),    nullptr,                 nullptr,                 IDLE},
    {CONN,       ev(BTA_FTC_RSP_TOUT_EVT),        bta_ftc_rsp_timeout,     nullptr,                 CONN},

    {SUSPENDING, ev(BTA_FTC_API_DISABLE_EVT),     bta_ftc_initialize,      bta_ftc_stop_client,     CLOSING},
    {SUSPENDING, ev(BTA_FTC_API_CLOSE_EVT),       bta_ftc_stop_client,     nullptr,                 CLOSING},
    {SUSPENDING, ev(BTA_FTC_CI_WRITE_EVT),        bta_ftc_suspending_ci_write, nullptr,             SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_CI_READ_EVT),         bta_ftc_ci_read,         nullptr,                 SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_CI_OPEN_EVT),         bta_ftc_ci_open,         nullptr,                 SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_OBX_CONN_RSP_EVT),    bta_ftc_obx_sess_rsp,    nullptr,                 CLOSING},
    {SUSPENDING, ev(BTA_FTC_OBX_ABORT_RSP_EVT),   bta_ftc_obx_abort_rsp,   nullptr,                 SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_OBX_TOUT_EVT),        bta_ftc_obx_timeout,     nullptr,                 SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_OBX_CLOSE_EVT),       bta_ftc_close_check,     nullptr,                 CLOSING},
    {SUSPENDING, ev(BTA_FTC_OBX_PUT_RSP_EVT),     bta_ftc_obx_put_rsp,     nullptr,                 SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_OBX_GET_RSP_EVT),     bta_ftc_suspending_get_rsp, nullptr,              SUSPENDING},
    {SUSPENDING, ev(BTA_FTC_DISABLE_CMPL_EVT),    nullptr,                 nullptr,                 IDLE},
    {SUSPENDING, ev(BTA_FTC_RSP_TOUT_EVT),        bta_ftc_rsp_timeout,     nullptr,                 CLOSING},

    {CLOSING,    ev(BTA_FTC_API_DISABLE_EVT),     bta_ftc_initialize,      nullptr,                 CLOSING},
    {CLOSING,    ev(BTA_FTC_SDP_OK_EVT),          bta_ftc_free_db,         bta_ftc_close_check,     CLOSING},
    {CLOSING,    ev(BTA_FTC_SDP_FAIL_EVT),        bta_ftc_free_db,         bta_ftc_close_check,     CLOSING},
    {CLOSING,    ev(BTA_FTC_SDP_NEXT_EVT),        bta_ftc_free_db,         bta_ftc_close_check,     CLOSING},
    {CLOSING,    ev(BTA_FTC_CI_WRITE_EVT),        bta_ftc_close_complete,  nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_CI_READ_EVT),         bta_ftc_close_complete,  nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_CI_OPEN_EVT),         bta_ftc_close_complete,  nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_CI_SESSION_EVT),      bta_ftc_close_complete,  nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_OBX_ABORT_RSP_EVT),   bta_ftc_obx_abort_rsp,   nullptr,                 CLOSING},
    {CLOSING,    ev(BTA_FTC_OBX_TOUT_EVT),        bta_ftc_obx_timeout,     nullptr,                 CLOSING},
    {CLOSING,    ev(BTA_FTC_OBX_CLOSE_EVT),       bta_ftc_close_check,     nullptr,                 CLOSING},
    {CLOSING,    ev(BTA_FTC_CLOSE_CMPL_EVT),      bta_ftc_close_complete,  nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_DISABLE_CMPL_EVT),    nullptr,                 nullptr,                 IDLE},
    {CLOSING,    ev(BTA_FTC_RSP_TOUT_EVT),        bta_ftc_rsp_timeout,     bta_ftc_close_complete,  IDLE},
};
// clang-format on

bool is_obx_event(UINT16 event) {
  // Tells which messages came from OBEX and may own a packet. The range follows the enum's order,
  // 0x0914 to 0x091B, so an event inserted between its ends would be taken for one of them; the
  // action response, 0x090C, lies outside and is tested by itself. The transfer-complete event,
  // 0x091C, stays out, as bta_ftc_post attaches no packet.
  return event == BTA_FTC_OBX_ACTION_RSP_EVT || (event >= BTA_FTC_OBX_CONN_RSP_EVT && event <= BTA_FTC_OBX_SETPATH_RSP_EVT);
}

// Three connection-level events share one message event, and the state decides its meaning:
// connected in W4_CONN, bta_ftc_suspended in CONN, the session response in SUSPENDING. Returning 0
// for the rest is unambiguous, because the client's events start at 0x0900.
UINT16 event_of(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
    case OBX_SESSION_RSP_EVT:
    case OBX_SESSION_INFO_EVT: return BTA_FTC_OBX_CONN_RSP_EVT;
    case OBX_ABORT_RSP_EVT: return BTA_FTC_OBX_ABORT_RSP_EVT;
    case OBX_TIMEOUT_EVT: return BTA_FTC_OBX_TOUT_EVT;
    case OBX_PASSWORD_EVT: return BTA_FTC_OBX_PASSWORD_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_FTC_OBX_CLOSE_EVT;
    case OBX_PUT_RSP_EVT: return BTA_FTC_OBX_PUT_RSP_EVT;
    case OBX_GET_RSP_EVT: return BTA_FTC_OBX_GET_RSP_EVT;
    case OBX_SETPATH_RSP_EVT: return BTA_FTC_OBX_SETPATH_RSP_EVT;
    case OBX_ACTION_RSP_EVT: return BTA_FTC_OBX_ACTION_RSP_EVT;
    default: return 0;
  }
}

// Reports changes only, with is_idle holding the last one. When a get sets obx_oper, busy is sent
// once; the packets that follow send nothing, and idle goes out after the event that sets it back
// to FTC_OP_NONE. An operation that starts and ends within one event goes unreported.
void report_busy_idle() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if (cb.state == BTA_FTC_CONN_ST) {
    if (cb.obx_oper != FTC_OP_NONE && cb.is_idle) {
      APPL_TRACE_DEBUG("BTA FTC informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (cb.obx_oper == FTC_OP_NONE && !cb.is_idle) {
      APPL_TRACE_DEBUG("BTA FTC informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_FTC_IDLE_ST) {
    // Resets the flag without a notice, so the first operation on the next connection is again
    // reported as busy.
    cb.is_idle = TRUE;
  }
}

}  // namespace

void bta_ftc_sm_execute(UINT16 event, tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  APPL_TRACE_EVENT("FTC Event: 0x%04x, state: %d", event, cb.state);
  for (const Row& row : kRows) {
    if (row.state != cb.state || row.event != ev(event)) continue;
    // Stored first so that the actions see the new state, and so that a state change made while
    // they run is not overwritten afterwards.
    cb.state = row.next;
    if (row.first != nullptr) row.first(p_data);
    if (row.second != nullptr) row.second(p_data);
    return;
  }
  // With no action run, nobody else would release the packet. The check comes first because other
  // messages have a different layout, where the packet pointer's place holds other data.
  if (is_obx_event(event)) bta_ftc_free_pkt(p_data);
}

// Returns TRUE on all paths, which by the BTA convention lets the caller free the message itself;
// an attached packet is a separate buffer and has to be released here or by an action.
BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_FTC_DATA*>(p_msg);
  // Handled outside the table, since is_enabled is still FALSE at this point and the event has no
  // row.
  if (p_msg->event == BTA_FTC_API_ENABLE_EVT) {
    bta_ftc_api_enable(p_data);
  } else if (bta_ftc_cb.is_enabled) {
    bta_ftc_sm_execute(p_msg->event, p_data);
    report_busy_idle();
  } else if (is_obx_event(p_msg->event)) {
    bta_ftc_free_pkt(p_data);
  }
  return TRUE;
}

void bta_ftc_post(UINT16 event, UINT8 rsp_code) {
  auto* p = static_cast<tBTA_FTC_OBX_EVT*>(GKI_getbuf(sizeof(tBTA_FTC_OBX_EVT)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("FTC: no buffer for event 0x%04x", event);
    return;
  }
  // Leaves the packet pointer null, so handlers that free the packet find none. A local failure,
  // for instance, travels as rsp_code 8 and nothing else.
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->rsp_code = rsp_code;
  bta_sys_post_msg(p);
}

void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt) {
  APPL_TRACE_DEBUG("obx_event [%d] event:0x%x", obx_event, rsp_code);
  const UINT16 event = event_of(obx_event);
  const bool connect_kind = obx_event == OBX_CONNECT_RSP_EVT || obx_event == OBX_SESSION_RSP_EVT ||
                            obx_event == OBX_SESSION_INFO_EVT;
  // A refused connect or session response never reaches the state table: the state stays as it is
  // until another event, such as a close or a timeout, moves it on. The packet is freed here
  // because no message will carry it.
  if (event == 0 || (connect_kind && rsp_code != OBX_RSP_OK)) {
    if (connect_kind) APPL_TRACE_WARNING("FTC_CBACK: Bad connect response 0x%02x", rsp_code);
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  // The original obx_event goes along with the mapped event, so that an action can still tell a
  // connect response from session information.
  bta_obx_post_event<tBTA_FTC_OBX_EVT>("FTC", event, handle, obx_event, rsp_code, param, p_pkt, bta_ftc_hdl_event);
}
