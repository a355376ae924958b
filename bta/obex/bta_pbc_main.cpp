// The phone book access client's dispatch: the state table, the traced names of states and
// messages, and the busy/idle reports that follow each message.
#include <cstring>

#include "bta/obex/bta_pbc_int.h"

// Messages enter at bta_pbc_hdl_event, which passes enable straight to its action and sends the
// rest through the table while the module is enabled. bta_pbc_sm_execute finds the row for the
// current state and event, stores the next state and runs the row's actions. Those actions share
// their data through this control block. Once they return, the handler compares the block's state
// and running operation with what it last reported and tells the system about a change.
tBTA_PBC_CB bta_pbc_cb;

namespace {

using tACTION = void (*)(tBTA_PBC_DATA*);
// Up to two actions a row; the next state is stored before they run (an action may set another).
struct Row {
  UINT8 state;
  // Holds the low byte of the event only, as made by ev().
  UINT8 event;
  tACTION first;
  // Runs after the first action on the same message, so the first must leave the message usable.
  // Only the disable row of the idle state has one.
  tACTION second;
  UINT8 next;
};

constexpr UINT8 IDLE = BTA_PBC_IDLE_ST;
constexpr UINT8 W4_CONN = BTA_PBC_W4_CONN_ST;
constexpr UINT8 CONN = BTA_PBC_CONN_ST;
constexpr UINT8 CLOSING = BTA_PBC_CLOSING_ST;

// The module's events share the high byte 23, so the low byte identifies them:
// BTA_PBC_API_GETFILE_EVT is 0x1703 and becomes 3. Events of another module would collide here.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// Events without a row change nothing; their OBEX packets are freed.
const Row kRows[] = {
    {IDLE,    ev(BTA_PBC_API_DISABLE_EVT),     bta_pbc_mark_disable,     bta_pbc_cleanup,         IDLE},
    {IDLE,    ev(BTA_PBC_API_OPEN_EVT),        bta_pbc_open,             nullptr,                 W4_CONN},
    {IDLE,    ev(BTA_PBC_DISABLE_CMPL_EVT),    bta_pbc_report_disabled,  nullptr,                 IDLE},

    {W4_CONN, ev(BTA_PBC_API_DISABLE_EVT),     bta_pbc_disable_close,    nullptr,                 CLOSING},
    {W4_CONN, ev(BTA_PBC_API_CLOSE_EVT),       bta_pbc_stop_client,      nullptr,                 CLOSING},
    {W4_CONN, ev(BTA_PBC_API_AUTHRSP_EVT),     bta_pbc_auth_rsp,         nullptr,                 W4_CONN},
    {W4_CONN, ev(BTA_PBC_SDP_OK_EVT),          bta_pbc_free_db_start,    nullptr,                 W4_CONN},
    {W4_CONN, ev(BTA_PBC_SDP_FAIL_EVT),        bta_pbc_free_db_closed,   nullptr,                 CLOSING},
    {W4_CONN, ev(BTA_PBC_OBX_CONN_RSP_EVT),    bta_pbc_connected,        nullptr,                 CONN},
    {W4_CONN, ev(BTA_PBC_OBX_TOUT_EVT),        bta_pbc_obx_timeout,      nullptr,                 W4_CONN},
    {W4_CONN, ev(BTA_PBC_OBX_PASSWORD_EVT),    bta_pbc_password,         nullptr,                 W4_CONN},
    {W4_CONN, ev(BTA_PBC_OBX_CLOSE_EVT),       bta_pbc_obx_closed,       nullptr,                 CLOSING},
    {W4_CONN, ev(BTA_PBC_CLOSE_CMPL_EVT),      bta_pbc_session_closed,   nullptr,                 IDLE},
    {W4_CONN, ev(BTA_PBC_DISABLE_CMPL_EVT),    bta_pbc_report_disabled,  nullptr,                 IDLE},
    {W4_CONN, ev(BTA_PBC_RSP_TOUT_EVT),        bta_pbc_rsp_timeout,      nullptr,                 W4_CONN},

    {CONN,    ev(BTA_PBC_API_DISABLE_EVT),     bta_pbc_disable_close,    nullptr,                 CLOSING},
    {CONN,    ev(BTA_PBC_API_CLOSE_EVT),       bta_pbc_stop_client,      nullptr,                 CLOSING},
    {CONN,    ev(BTA_PBC_API_GETFILE_EVT),     bta_pbc_get_file,         nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_API_LISTDIR_EVT),     bta_pbc_listdir,          nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_API_CHDIR_EVT),       bta_pbc_chdir,            nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_API_AUTHRSP_EVT),     bta_pbc_auth_rsp,         nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_API_ABORT_EVT),       bta_pbc_api_abort,        nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_CI_WRITE_EVT),        bta_pbc_ci_write,         nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_CI_OPEN_EVT),         bta_pbc_ci_open,          nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_ABORT_RSP_EVT),   bta_pbc_abort_rsp,        nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_TOUT_EVT),        bta_pbc_obx_timeout,      nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_PASSWORD_EVT),    bta_pbc_password,         nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_CLOSE_EVT),       bta_pbc_obx_closed,       nullptr,                 CLOSING},
    {CONN,    ev(BTA_PBC_OBX_GET_RSP_EVT),     bta_pbc_get_rsp,          nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_SETPATH_RSP_EVT), bta_pbc_setpath_rsp,      nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_OBX_CMPL_EVT),        bta_pbc_complete,         nullptr,                 CONN},
    {CONN,    ev(BTA_PBC_DISABLE_CMPL_EVT),    bta_pbc_report_disabled,  nullptr,                 IDLE},
    {CONN,    ev(BTA_PBC_RSP_TOUT_EVT),        bta_pbc_rsp_timeout,      nullptr,                 CONN},

    {CLOSING, ev(BTA_PBC_API_DISABLE_EVT),     bta_pbc_mark_disable,     nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_SDP_OK_EVT),          bta_pbc_free_db_closed,   nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_SDP_FAIL_EVT),        bta_pbc_free_db_closed,   nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_CI_WRITE_EVT),        bta_pbc_session_closed,   nullptr,                 IDLE},
    {CLOSING, ev(BTA_PBC_CI_OPEN_EVT),         bta_pbc_session_closed,   nullptr,                 IDLE},
    {CLOSING, ev(BTA_PBC_OBX_ABORT_RSP_EVT),   bta_pbc_abort_rsp,        nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_OBX_TOUT_EVT),        bta_pbc_obx_timeout,      nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_OBX_CLOSE_EVT),       bta_pbc_obx_closed,       nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_OBX_CMPL_EVT),        bta_pbc_complete,         nullptr,                 CLOSING},
    {CLOSING, ev(BTA_PBC_CLOSE_CMPL_EVT),      bta_pbc_session_closed,   nullptr,                 IDLE},
    {CLOSING, ev(BTA_PBC_DISABLE_CMPL_EVT),    bta_pbc_report_disabled,  nullptr,                 IDLE},
    {CLOSING, ev(BTA_PBC_RSP_TOUT_EVT),        bta_pbc_rsp_timeout,      nullptr,                 IDLE},
};
// clang-format on

bool is_obx_event(UINT16 event) { return event >= BTA_PBC_OBX_CONN_RSP_EVT && event <= BTA_PBC_OBX_SETPATH_RSP_EVT; }

// Reports changes only, using is_idle as the memory of the last report. On reaching the connected
// state with is_idle FALSE and no operation it reports idle; a get then sets obx_oper and gives
// one busy report, and its end gives idle again. While connecting or closing, nothing is reported
// and is_idle keeps its value.
void report_busy_idle() {
  tBTA_PBC_CB& cb = bta_pbc_cb;
  if (cb.state == BTA_PBC_CONN_ST) {
    if (cb.is_idle && cb.obx_oper != PBC_OP_NONE) {
      APPL_TRACE_DEBUG("BTA PBC informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_PBC, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (!cb.is_idle && cb.obx_oper == PBC_OP_NONE) {
      APPL_TRACE_DEBUG("BTA PBC informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_PBC, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_PBC_IDLE_ST) {
    // Forgets the last report, so the next connection announces itself as idle again even if the
    // previous one ended that way.
    cb.is_idle = FALSE;
  }
}

// Indexed by the event's distance from BTA_PBC_API_DISABLE_EVT, so the order must follow the enum
// exactly. The null at index 20 holds the place of BTA_PBC_CLOSE_CMPL_EVT; removing it would shift
// the three names after it.
const char* const kEventNames[] = {
    "BTA_PBC_API_DISABLE_EVT",   "BTA_PBC_API_OPEN_EVT",        "BTA_PBC_API_CLOSE_EVT",
    "BTA_PBC_API_GETFILE_EVT",   "BTA_PBC_API_LISTDIR_EVT",     "BTA_PBC_API_CHDIR_EVT",
    "BTA_PBC_API_AUTHRSP_EVT",   "BTA_PBC_API_ABORT_EVT",       "BTA_PBC_SDP_OK_EVT",
    "BTA_PBC_SDP_FAIL_EVT",      "BTA_PBC_CI_WRITE_EVT",        "BTA_PBC_CI_OPEN_EVT",
    "BTA_PBC_OBX_CONN_RSP_EVT",  "BTA_PBC_OBX_ABORT_RSP_EVT",   "BTA_PBC_OBX_TOUT_EVT",
    "BTA_PBC_OBX_PASSWORD_EVT",  "BTA_PBC_OBX_CLOSE_EVT",       "BTA_PBC_OBX_GET_RSP_EVT",
    "BTA_PBC_OBX_SETPATH_RSP_EVT", "BTA_PBC_OBX_CMPL_EVT",      nullptr,
    "BTA_PBC_DISABLE_CMPL_EVT",  "BTA_PBC_RSP_TOUT_EVT",        "BTA_PBC_API_ENABLE_EVT",
};

}  // namespace

// Used for traces; a value outside the four states gets a fixed text instead of failing.
const char* bta_pbc_state_name(UINT8 state) {
  switch (state) {
    case BTA_PBC_IDLE_ST: return "BTA_PBC_IDLE_ST";
    case BTA_PBC_W4_CONN_ST: return "BTA_PBC_W4_CONN_ST";
    case BTA_PBC_CONN_ST: return "BTA_PBC_CONN_ST";
    case BTA_PBC_CLOSING_ST: return "BTA_PBC_CLOSING_ST";
    default: return "unknown PBC state code";
  }
}

const char* bta_pbc_evt_name(UINT16 event) {
  // An event below the base wraps to a large index, for example 0x1600 gives 0xFF00, and fails the
  // range test. That test must stay ahead of the null check, which reads the array.
  const UINT16 i = static_cast<UINT16>(event - BTA_PBC_API_DISABLE_EVT);
  if ((event >> 8) != BTA_ID_PBC || i >= sizeof kEventNames / sizeof kEventNames[0] || kEventNames[i] == nullptr)
    return "unknown PBC event code";
  return kEventNames[i];
}

// Runs at most one row per message. A request that has no row in the current state, such as a get
// before the connection is up, ends here without any callback.
void bta_pbc_sm_execute(UINT16 event, tBTA_PBC_DATA* p_data) {
  tBTA_PBC_CB& cb = bta_pbc_cb;
  APPL_TRACE_EVENT("PBC Event Handler: State 0x%02x [%s], Event [%s]", cb.state, bta_pbc_state_name(cb.state),
                   bta_pbc_evt_name(event));
  // Kept because both the row and its actions can change the state; the trace below then shows the
  // net change.
  const UINT8 before = cb.state;
  for (const Row& row : kRows) {
    if (row.state != cb.state || row.event != ev(event)) continue;
    cb.state = row.next;
    if (row.first != nullptr) row.first(p_data);
    if (row.second != nullptr) row.second(p_data);
    if (cb.state != before)
      APPL_TRACE_EVENT("PBC State Change: [%s] -> [%s] after Event [%s]", bta_pbc_state_name(before),
                       bta_pbc_state_name(cb.state), bta_pbc_evt_name(event));
    // Leaving here matters: cb.state has changed by now, and going on through the table could
    // match a row of the new state with the same event.
    return;
  }
  // An OBEX message may own a packet, so it can't just be ignored. The range runs from the connect
  // response to the SetPath response; BTA_PBC_OBX_CMPL_EVT lies outside it.
  if (is_obx_event(event)) bta_pbc_drop(p_data);
}

BOOLEAN bta_pbc_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_PBC_DATA*>(p_msg);
  // Enable has no table row and must be taken before the is_enabled test, or the module could not
  // be started.
  if (p_msg->event == BTA_PBC_API_ENABLE_EVT) {
    // This path makes no busy or idle report, unlike the one through the table.
    bta_pbc_enable(p_data);
  } else if (bta_pbc_cb.is_enabled || p_msg->event == BTA_PBC_DISABLE_CMPL_EVT) {
    // The report must come after the actions, because they are what moves obx_oper and the state.
    // BTA_PBC_DISABLE_CMPL_EVT is let through even with is_enabled off, so that its row can still
    // report the end of the disable.
    bta_pbc_sm_execute(p_msg->event, p_data);
    report_busy_idle();
  } else if (is_obx_event(p_msg->event)) {
    // With the module off, a late OBEX message still has its packet released, while other messages
    // are left without effect.
    bta_pbc_drop(p_data);
  }
  return TRUE;
}
