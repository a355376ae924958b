// The object push client's dispatch: the state table, the OBEX and SDP callbacks that turn their
// events into messages, and the busy/idle reports that follow each message.
#include <cstring>

#include "base/sm_table.h"
#include "bta/obex/bta_opc_int.h"

// Decides from the current state what a message to the client may do. Enabling bypasses the state
// table and rebuilds the control block; other events are looked up by state and low event byte.
// With no row, an OBEX packet is released and, while the client is enabled, a push, pull or
// exchange is refused through the callback. After the action, the operation now in the block is
// compared with the last busy or idle report, and a change is passed on.
tBTA_OPC_CB bta_opc_cb;

namespace {

using tACTION = void (*)(tBTA_OPC_DATA*);
using Row = sm::Row<tACTION>;
constexpr UINT8 kKeep = sm::kKeepState;

// The table has no row for this state, so enable() is the way out of it.
constexpr UINT8 DISABLED = BTA_OPC_DISABLED_ST;
constexpr UINT8 IDLE = BTA_OPC_IDLE_ST;
constexpr UINT8 W4_CONN = BTA_OPC_W4_CONN_ST;
constexpr UINT8 CONN = BTA_OPC_CONN_ST;
// A write, read or open answer that arrives in this state ends the session and leads to IDLE. New
// operations have no row here and are refused.
constexpr UINT8 CLOSING = BTA_OPC_CLOSING_ST;

// Events of this module share the high byte, so the low byte alone tells them apart: 0x0603
// becomes 3.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// A row's next state is stored before its action runs; an action that must go elsewhere sets
// bta_opc_cb.state itself. Events without a row change nothing (OBEX packets are freed).
const Row kRows[] = {
    {IDLE,    ev(BTA_OPC_API_DISABLE_EVT),  bta_opc_disable_idle,       DISABLED},
    {IDLE,    ev(BTA_OPC_API_PUSH_EVT),     bta_opc_start_discovery,    W4_CONN},
    {IDLE,    ev(BTA_OPC_API_PULL_EVT),     bta_opc_start_discovery,    W4_CONN},
    {IDLE,    ev(BTA_OPC_API_EXCH_EVT),     bta_opc_start_discovery,    W4_CONN},
    {IDLE,    ev(BTA_OPC_DISABLE_CMPL_EVT), nullptr,                    DISABLED},

    {W4_CONN, ev(BTA_OPC_API_DISABLE_EVT),  bta_opc_disable,            CLOSING},
    {W4_CONN, ev(BTA_OPC_API_CLOSE_EVT),    bta_opc_close,              CLOSING},
    {W4_CONN, ev(BTA_OPC_SDP_OK_EVT),       bta_opc_sdp_ok,             kKeep},
    {W4_CONN, ev(BTA_OPC_SDP_FAIL_EVT),     bta_opc_sdp_fail,           IDLE},
    {W4_CONN, ev(BTA_OPC_OBX_CONN_RSP_EVT), bta_opc_connected,          CONN},
    {W4_CONN, ev(BTA_OPC_OBX_PASSWORD_EVT), bta_opc_drop_close,         CLOSING},
    {W4_CONN, ev(BTA_OPC_OBX_CLOSE_EVT),    bta_opc_obx_close,          CLOSING},
    {W4_CONN, ev(BTA_OPC_OBJ_DONE_EVT),       bta_opc_object_done_close,  CLOSING},
    {W4_CONN, ev(BTA_OPC_CLOSE_CMPL_EVT),   bta_opc_session_closed,     IDLE},

    {CONN,    ev(BTA_OPC_API_DISABLE_EVT),  bta_opc_disable,            CLOSING},
    {CONN,    ev(BTA_OPC_API_CLOSE_EVT),    bta_opc_close,              CLOSING},
    {CONN,    ev(BTA_OPC_API_PUSH_EVT),     bta_opc_start_op_now,       kKeep},
    {CONN,    ev(BTA_OPC_API_PULL_EVT),     bta_opc_start_op_now,       kKeep},
    {CONN,    ev(BTA_OPC_API_EXCH_EVT),     bta_opc_start_op_now,       kKeep},
    {CONN,    ev(BTA_OPC_CI_WRITE_EVT),     bta_opc_ci_write,           kKeep},
    {CONN,    ev(BTA_OPC_CI_READ_EVT),      bta_opc_ci_read,            kKeep},
    {CONN,    ev(BTA_OPC_CI_OPEN_EVT),      bta_opc_ci_open,            kKeep},
    {CONN,    ev(BTA_OPC_OBX_PASSWORD_EVT), bta_opc_drop_close,         CLOSING},
    {CONN,    ev(BTA_OPC_OBX_CLOSE_EVT),    bta_opc_obx_close,          CLOSING},
    {CONN,    ev(BTA_OPC_OBX_PUT_RSP_EVT),  bta_opc_put_rsp,            kKeep},
    {CONN,    ev(BTA_OPC_OBX_GET_RSP_EVT),  bta_opc_get_rsp,            kKeep},
    {CONN,    ev(BTA_OPC_OBJ_DONE_EVT),       bta_opc_object_done,        kKeep},

    {CLOSING, ev(BTA_OPC_API_DISABLE_EVT),  bta_opc_mark_disable,       kKeep},
    {CLOSING, ev(BTA_OPC_SDP_OK_EVT),       bta_opc_sdp_closing,        kKeep},
    {CLOSING, ev(BTA_OPC_SDP_FAIL_EVT),     bta_opc_sdp_closing,        kKeep},
    {CLOSING, ev(BTA_OPC_CI_WRITE_EVT),     bta_opc_session_closed,     IDLE},
    {CLOSING, ev(BTA_OPC_CI_READ_EVT),      bta_opc_session_closed,     IDLE},
    {CLOSING, ev(BTA_OPC_CI_OPEN_EVT),      bta_opc_session_closed,     IDLE},
    {CLOSING, ev(BTA_OPC_OBX_CONN_RSP_EVT), bta_opc_drop_close,         kKeep},
    {CLOSING, ev(BTA_OPC_OBX_CLOSE_EVT),    bta_opc_obx_close,          kKeep},
    {CLOSING, ev(BTA_OPC_CLOSE_CMPL_EVT),   bta_opc_session_closed,     IDLE},
};
// clang-format on

bool is_obx_event(UINT16 event) { return event >= BTA_OPC_OBX_CONN_RSP_EVT && event <= BTA_OPC_OBX_GET_RSP_EVT; }

// Reports changes only. A session that opens with a push has is_idle FALSE and an operation
// running, so nothing is sent; when the push ends, idle is reported and is_idle becomes TRUE; the
// next operation then reports busy. While connecting or closing, nothing is reported and the mark
// stays as it is.
void report_busy_idle() {
  tBTA_OPC_CB& cb = bta_opc_cb;
  if (cb.state == BTA_OPC_CONN_ST) {
    if (cb.is_idle && cb.obx_oper != OPC_OP_NONE) {
      APPL_TRACE_DEBUG("BTA OPC informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.is_idle = FALSE;
    } else if (!cb.is_idle && cb.obx_oper == OPC_OP_NONE) {
      APPL_TRACE_DEBUG("BTA OPC informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.is_idle = TRUE;
    }
  } else if (cb.state == BTA_OPC_IDLE_ST) {
    // Starts the next session from the same point, without a report.
    cb.is_idle = FALSE;
  }
}

void enable(const tBTA_OPC_API_ENABLE& e) {
  tBTA_OPC_CB& cb = bta_opc_cb;
  // A second enable leaves the running session and the first callback in place, and the callback
  // is not told.
  if (cb.state != BTA_OPC_DISABLED_ST) {
    APPL_TRACE_WARNING("OPC: already enabled");
    return;
  }
  std::memset(&cb, 0, sizeof(cb));
  cb.p_cback = e.p_cback;
  cb.sec_mask = e.sec_mask;
  cb.app_id = e.app_id;
  cb.srm = e.srm;
  cb.single_op = e.single_op;
  // These two have a resting value other than 0, so they are set after the clearing.
  cb.fd = BTA_FS_INVALID_FD;
  cb.obj_size = BTA_OPC_LEN_UNKNOWN;
  // The state is set before the callback runs, so the application hears of the enable when
  // operations can already be accepted.
  cb.state = BTA_OPC_IDLE_ST;
  if (cb.p_cback != nullptr) cb.p_cback(BTA_OPC_ENABLE_EVT, nullptr);
}

// An operation the state cannot start now fails at once.
void refuse_op(const tBTA_OPC_API_OP& op) {
  // The path is copied because the callback's structure takes a writable pointer and the message
  // is const here. The copy is gone once the callback returns.
  APPL_TRACE_WARNING("OPC: busy, operation 0x%04x refused", op.hdr.event);
  if (bta_opc_cb.p_cback == nullptr) return;
  tBTA_OPC data;
  char path[BTA_FS_MAX_PATH + 1];
  std::snprintf(path, sizeof path, "%s", op.hdr.event == BTA_OPC_API_PULL_EVT ? op.recv : op.send);
  data.object.p_name = path;
  data.object.status = BTA_OPC_FAIL;
  // A refused exchange gives one event, for its push half; a refused pull reports the receive
  // folder as its name.
  bta_opc_cb.p_cback(op.hdr.event == BTA_OPC_API_PULL_EVT ? BTA_OPC_OBJECT_EVT : BTA_OPC_OBJECT_PSHD_EVT, &data);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be private to this source.
const char* const BTA_OPC_DEFAULT_NAME = "opc_def_rcv.vcf";

// Continue counts as success because it is the normal answer in the middle of an object. Codes not
// listed become the general failure.
UINT8 bta_opc_status_of(UINT8 rsp_code) {
  switch (rsp_code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_OPC_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_OPC_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN: return BTA_OPC_RSP_FORBIDDEN;
    case OBX_RSP_NOT_FOUND: return BTA_OPC_NOT_FOUND;
    case OBX_RSP_NOT_ACCEPTABLE: return BTA_OPC_RSP_NOT_ACCEPTABLE;
    case OBX_RSP_SERVICE_UNAVL: return BTA_OPC_SRV_UNAVAIL;
    default: return BTA_OPC_FAIL;
  }
}

void bta_opc_sm_execute(UINT16 event, tBTA_OPC_DATA* p_data) {
  tBTA_OPC_CB& cb = bta_opc_cb;
  APPL_TRACE_EVENT("OPC Event: 0x%04x, state: %d", event, cb.state);
  const Row* p_row = sm::Find(kRows, cb.state, ev(event));
  if (p_row == nullptr) {
    if (is_obx_event(event)) bta_opc_drop(p_data);
    const bool op = event == BTA_OPC_API_PUSH_EVT || event == BTA_OPC_API_PULL_EVT || event == BTA_OPC_API_EXCH_EVT;
    // While disabled, an operation is dropped without a word to the application. In the connected
    // state these events do have a row, so bta_opc_start_op_now deals with them instead.
    if (op && cb.state != BTA_OPC_DISABLED_ST) refuse_op(p_data->api_op);
    return;
  }
  UINT8 prev = cb.state;
  // The actions return nothing, so the lambda supplies the result that the table runner expects.
  sm::RunStoreFirst(*p_row, &cb.state, &prev, [p_data](tACTION action) {
    action(p_data);
    return static_cast<UINT8>(0);
  });
}

BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_OPC_DATA*>(p_msg);
  if (p_msg->event == BTA_OPC_API_ENABLE_EVT) {
    enable(p_data->api_enable);
  } else {
    bta_opc_sm_execute(p_msg->event, p_data);
    // Runs after the action, since that may have changed both the state and the running operation.
    report_busy_idle();
  }
  return TRUE;
}
