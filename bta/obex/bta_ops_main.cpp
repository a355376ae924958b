// The object push server's dispatch: the OBEX callback that turns OBEX events into messages, the
// state table, and the busy/idle reports that follow each message.
#include <cstring>

#include "base/sm_table.h"
#include "bta/obex/bta_ops_int.h"
#include "bta/obex/bta_obx_evt.h"

// Holds the server's single control block and drives it from two sources: messages posted by the
// API and call-outs, and OBEX events, which are first mapped to the same message numbering. Both
// reach the handler, which looks up the current state and event in the table and runs the row's
// action. Only afterwards is the busy or idle state compared with what was last reported, so the
// report reflects what the action left behind.
tBTA_OPS_CB bta_ops_cb;

namespace {

using tACTION = void (*)(tBTA_OPS_DATA*);
using Row = sm::Row<tACTION>;
constexpr UINT8 kKeep = sm::kKeepState;

constexpr UINT8 LISTEN = BTA_OPS_LISTEN_ST;
constexpr UINT8 CONN = BTA_OPS_CONN_ST;
constexpr UINT8 CLOSING = BTA_OPS_CLOSING_ST;

// The table keys on the low byte alone, since the high byte is the module id: 0x0706, the connect
// event, becomes 6.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// A row's next state is stored before its action runs; an action that must go elsewhere sets
// bta_ops_cb.state itself. Events without a row change nothing (OBEX packets are freed). Every
// state but idle handles disable, whose action ends in idle.
const Row kRows[] = {
    {LISTEN,  ev(BTA_OPS_API_DISABLE_EVT),   bta_ops_api_disable,     kKeep},
    {LISTEN,  ev(BTA_OPS_OBX_CONN_EVT),      bta_ops_obx_connect,     CONN},

    {CONN,    ev(BTA_OPS_API_DISABLE_EVT),   bta_ops_api_disable,     kKeep},
    {CONN,    ev(BTA_OPS_API_ACCESSRSP_EVT), bta_ops_api_accessrsp,   kKeep},
    {CONN,    ev(BTA_OPS_API_CLOSE_EVT),     bta_ops_api_close,       CLOSING},
    {CONN,    ev(BTA_OPS_CI_OPEN_EVT),       bta_ops_ci_open,         kKeep},
    {CONN,    ev(BTA_OPS_CI_WRITE_EVT),      bta_ops_ci_write,        kKeep},
    {CONN,    ev(BTA_OPS_CI_READ_EVT),       bta_ops_ci_read,         kKeep},
    {CONN,    ev(BTA_OPS_OBX_DISC_EVT),      bta_ops_obx_disc,        CLOSING},
    {CONN,    ev(BTA_OPS_OBX_ABORT_EVT),     bta_ops_obx_abort,       kKeep},
    {CONN,    ev(BTA_OPS_OBX_CLOSE_EVT),     bta_ops_obx_close,       CLOSING},
    {CONN,    ev(BTA_OPS_OBX_PUT_EVT),       bta_ops_obx_put,         kKeep},
    {CONN,    ev(BTA_OPS_OBX_GET_EVT),       bta_ops_obx_get,         kKeep},
    {CONN,    ev(BTA_OPS_OBX_ACTION_EVT),    bta_ops_obx_action,      kKeep},

    {CLOSING, ev(BTA_OPS_API_DISABLE_EVT),   bta_ops_api_disable,     kKeep},
    {CLOSING, ev(BTA_OPS_CI_OPEN_EVT),       bta_ops_close_complete,  LISTEN},
    {CLOSING, ev(BTA_OPS_CI_WRITE_EVT),      bta_ops_close_complete,  LISTEN},
    {CLOSING, ev(BTA_OPS_CI_READ_EVT),       bta_ops_close_complete,  LISTEN},
    {CLOSING, ev(BTA_OPS_OBX_ABORT_EVT),     bta_ops_obx_abort,       kKeep},
    {CLOSING, ev(BTA_OPS_OBX_CLOSE_EVT),     bta_ops_obx_close,       kKeep},
    {CLOSING, ev(BTA_OPS_CLOSE_CMPL_EVT),    bta_ops_close_complete,  LISTEN},
};
// clang-format on

bool is_obx_event(UINT16 event) { return event >= BTA_OPS_OBX_CONN_EVT && event <= BTA_OPS_OBX_ACTION_EVT; }

// Returns 0 for an event to be dropped. That cannot clash with a real message, as this module's
// events start at 0x0700.
UINT16 event_of(tOBX_EVENT obx_event, BT_HDR* p_pkt) {
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT: return BTA_OPS_OBX_CONN_EVT;
    case OBX_DISCONNECT_REQ_EVT: return BTA_OPS_OBX_DISC_EVT;
    case OBX_PUT_REQ_EVT: return BTA_OPS_OBX_PUT_EVT;
    case OBX_GET_REQ_EVT: return BTA_OPS_OBX_GET_EVT;
    case OBX_ABORT_REQ_EVT: return BTA_OPS_OBX_ABORT_EVT;
    case OBX_ACTION_REQ_EVT: return BTA_OPS_OBX_ACTION_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_OPS_OBX_CLOSE_EVT;
    case OBX_TIMEOUT_EVT: return 0;
    // A set-path request, for example: answered Bad Request by the disconnect action.
    default: return p_pkt != nullptr ? BTA_OPS_OBX_DISC_EVT : 0;
  }
}

// Reports only changes while connected, using is_idle as the last report made. Clearing the flag
// in the listen state makes a new connection start as not idle, so its first pass with no
// operation running reports idle once. Nothing is reported while closing.
void report_busy_idle() {
  tBTA_OPS_CB& cb = bta_ops_cb;
  if (cb.state == BTA_OPS_CONN_ST) {
    if (cb.is_idle && cb.obx_oper != OPS_OP_NONE) {
      APPL_TRACE_DEBUG("BTA OPS informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (!cb.is_idle && cb.obx_oper == OPS_OP_NONE) {
      APPL_TRACE_DEBUG("BTA OPS informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_OPS_LISTEN_ST) {
    cb.is_idle = FALSE;
  }
}

}  // namespace

const char* const BTA_OPS_VCARD_TYPE = "text/x-vcard";

void bta_ops_sm_execute(UINT16 event, tBTA_OPS_DATA* p_data) {
  tBTA_OPS_CB& cb = bta_ops_cb;
  APPL_TRACE_EVENT("OPS Event: 0x%04x, state: %d", event, cb.state);
  const Row* p_row = sm::Find(kRows, cb.state, ev(event));
  if (p_row == nullptr) {
    // Only OBEX messages carry a packet in p_pkt; for other events that field of the union would
    // be meaningless. Without this, a packet arriving in a state that has no row for it would
    // leak.
    if (is_obx_event(event)) bta_ops_free_pkt(p_data);
    return;
  }
  UINT8 prev = cb.state;
  sm::RunStoreFirst(*p_row, &cb.state, &prev, [p_data](tACTION action) {
    action(p_data);
    // The actions return nothing, so a constant stands in for the result the helper's callable
    // gives back.
    return static_cast<UINT8>(0);
  });
}

BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_OPS_DATA*>(p_msg);
  // Enable is handled outside the table because the idle state has no rows: sent through the
  // lookup, it would be ignored.
  if (p_msg->event == BTA_OPS_API_ENABLE_EVT) {
    bta_ops_api_enable(p_data);
  } else {
    bta_ops_sm_execute(p_msg->event, p_data);
    report_busy_idle();
  }
  return TRUE;
}

// Ownership of the packet ends here either way: it is freed at once when the event is dropped, or
// travels on in the message for an action, or the no-row path, to deal with.
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  const UINT16 event = event_of(obx_event, p_pkt);
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_OPS_OBX_EVT>("OPS", event, handle, obx_event, 0, param, p_pkt, bta_ops_hdl_event);
}
