// The BTA GATT client's event handler and its per-connection state machine, as one table.
#include "bta/gatt/bta_gattc_int.h"

#include "stack/l2cap/l2c_api.h"

// Having static storage it starts out all zero, which means module state DISABLED, every slot
// unused and every connection block in IDLE.
tBTA_GATTC_CB bta_gattc_cb;

namespace {

typedef void (*tBTA_GATTC_ACTION)(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);

// Each value is an index into kActions, so both lists must keep the same order. IGNORE stays last:
// it has no function and doubles as the number of real actions.
enum : UINT8 {
  OPEN, OPEN_FAIL, OPEN_ERROR, CANCEL_OPEN, CANCEL_OPEN_OK, CANCEL_OPEN_ERROR, CONN, START_DISCOVER, DISC_CMPL,
  Q_CMD, CLOSE, CLOSE_FAIL, READ, WRITE, OP_CMPL, SEARCH, FAIL, CONFIRM, EXEC, READ_MULTI, CI_OPEN, CI_LOAD,
  CI_SAVE, CACHE_OPEN, IGNORE_OP_CMPL, DISC_CLOSE, RESTART_DISCOVER, CFG_MTU, IGNORE
};

const tBTA_GATTC_ACTION kActions[] = {
    bta_gattc_open,          bta_gattc_open_fail,        bta_gattc_open_error,   bta_gattc_cancel_open,
    bta_gattc_cancel_open_ok, bta_gattc_cancel_open_error, bta_gattc_conn,        bta_gattc_start_discover,
    bta_gattc_disc_cmpl,     bta_gattc_q_cmd,            bta_gattc_close,        bta_gattc_close_fail,
    bta_gattc_read,          bta_gattc_write,            bta_gattc_op_cmpl,      bta_gattc_search,
    bta_gattc_fail,          bta_gattc_confirm,          bta_gattc_execute,      bta_gattc_read_multi,
    bta_gattc_ci_open,       bta_gattc_ci_load,          bta_gattc_ci_save,      bta_gattc_cache_open,
    bta_gattc_ignore_op_cmpl, bta_gattc_disc_close,      bta_gattc_restart_discover, bta_gattc_cfg_mtu,
};
// This compares only the count, 28 functions for the values 0 to 27. Two entries in the wrong
// order would still compile and run the wrong action.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == IGNORE);

struct Cell {
  UINT8 action;
  // Taken on before the action runs. An IGNORE cell still sets it, so such cells repeat their own
  // state to stay where they are.
  UINT8 next;
};

constexpr UINT8 ID = BTA_GATTC_IDLE_ST, W4 = BTA_GATTC_W4_CONN_ST, CO = BTA_GATTC_CONN_ST, DI = BTA_GATTC_DISCOVER_ST;

// One row per event (0x1D00 ...), one column per state: IDLE, W4_CONN, CONN, DISCOVER.
const Cell kStateTable[BTA_GATTC_NUM_SM_EVTS][BTA_GATTC_NUM_STATES] = {
    /* API_OPEN */           {{OPEN, W4}, {OPEN, W4}, {OPEN_ERROR, CO}, {OPEN_ERROR, DI}},
    /* INT_OPEN_FAIL */      {{IGNORE, ID}, {OPEN_FAIL, ID}, {IGNORE, CO}, {IGNORE, DI}},
    /* API_CANCEL_OPEN */    {{IGNORE, ID}, {CANCEL_OPEN, W4}, {CANCEL_OPEN_ERROR, CO}, {CANCEL_OPEN_ERROR, DI}},
    /* INT_CANCEL_OPEN_OK */ {{IGNORE, ID}, {CANCEL_OPEN_OK, ID}, {IGNORE, CO}, {FAIL, DI}},
    /* API_READ */           {{FAIL, ID}, {FAIL, W4}, {READ, CO}, {Q_CMD, DI}},
    /* API_WRITE */          {{FAIL, ID}, {FAIL, W4}, {WRITE, CO}, {Q_CMD, DI}},
    /* API_EXEC */           {{FAIL, ID}, {FAIL, W4}, {EXEC, CO}, {Q_CMD, DI}},
    /* API_CFG_MTU */        {{IGNORE, ID}, {IGNORE, W4}, {CFG_MTU, CO}, {Q_CMD, DI}},
    /* API_CLOSE */          {{CLOSE_FAIL, ID}, {CANCEL_OPEN, W4}, {CLOSE, ID}, {DISC_CLOSE, DI}},
    /* API_SEARCH */         {{FAIL, ID}, {FAIL, W4}, {SEARCH, CO}, {Q_CMD, DI}},
    /* API_CONFIRM */        {{FAIL, ID}, {FAIL, W4}, {CONFIRM, CO}, {CONFIRM, DI}},
    /* API_READ_MULTI */     {{FAIL, ID}, {FAIL, W4}, {READ_MULTI, CO}, {Q_CMD, DI}},
    /* API_REFRESH */        {{IGNORE, ID}, {IGNORE, W4}, {IGNORE, CO}, {IGNORE, DI}},
    /* INT_CONN */           {{CONN, CO}, {CONN, CO}, {IGNORE, CO}, {CONN, DI}},
    /* INT_DISCOVER */       {{IGNORE, ID}, {IGNORE, W4}, {START_DISCOVER, DI}, {RESTART_DISCOVER, DI}},
    /* DISCOVER_CMPL */      {{IGNORE, ID}, {IGNORE, W4}, {IGNORE, CO}, {DISC_CMPL, CO}},
    /* OP_CMPL */            {{IGNORE, ID}, {IGNORE, W4}, {OP_CMPL, CO}, {IGNORE_OP_CMPL, DI}},
    /* INT_DISCONN */        {{IGNORE, ID}, {OPEN_FAIL, ID}, {CLOSE, ID}, {CLOSE, ID}},
    /* START_CACHE */        {{IGNORE, ID}, {IGNORE, W4}, {CACHE_OPEN, DI}, {IGNORE, DI}},
    /* CI_CACHE_OPEN */      {{IGNORE, ID}, {IGNORE, W4}, {IGNORE, CO}, {CI_OPEN, DI}},
    /* CI_CACHE_LOAD */      {{IGNORE, ID}, {IGNORE, W4}, {IGNORE, CO}, {CI_LOAD, DI}},
    /* CI_CACHE_SAVE */      {{IGNORE, ID}, {IGNORE, W4}, {IGNORE, CO}, {CI_SAVE, DI}},
};

// Depth of state-machine runs: nested runs are ordinary calls, and only the outermost one decides
// whether the message it was given is kept.
int g_sm_depth = 0;

const char* StateName(UINT8 state) {
  switch (state) {
    case BTA_GATTC_IDLE_ST: return "GATTC_IDLE_ST";
    case BTA_GATTC_W4_CONN_ST: return "GATTC_W4_CONN_ST";
    case BTA_GATTC_CONN_ST: return "GATTC_CONN_ST";
    case BTA_GATTC_DISCOVER_ST: return "GATTC_DISCOVER_ST";
    default: return "unknown GATTC state code";
  }
}

// Covers all 27 events, including the five that have no row in the state table, since the event
// handler traces those as well.
const char* EventName(UINT16 event) {
  static const char* const kNames[] = {
      "BTA_GATTC_API_OPEN_EVT", "BTA_GATTC_INT_OPEN_FAIL_EVT", "BTA_GATTC_API_CANCEL_OPEN_EVT",
      "BTA_GATTC_INT_CANCEL_OPEN_OK_EVT", "BTA_GATTC_API_READ_EVT", "BTA_GATTC_API_WRITE_EVT",
      "BTA_GATTC_API_EXEC_EVT", "BTA_GATTC_API_CFG_MTU_EVT", "BTA_GATTC_API_CLOSE_EVT", "BTA_GATTC_API_SEARCH_EVT",
      "BTA_GATTC_API_CONFIRM_EVT", "BTA_GATTC_API_READ_MULTI_EVT", "BTA_GATTC_API_REFRESH_EVT",
      "BTA_GATTC_INT_CONN_EVT", "BTA_GATTC_INT_DISCOVER_EVT", "BTA_GATTC_DISCOVER_CMPL_EVT",
      "BTA_GATTC_OP_CMPL_EVT", "BTA_GATTC_INT_DISCONN_EVT", "BTA_GATTC_START_CACHE_EVT",
      "BTA_GATTC_CI_CACHE_OPEN_EVT", "BTA_GATTC_CI_CACHE_LOAD_EVT", "BTA_GATTC_CI_CACHE_SAVE_EVT",
      "BTA_GATTC_INT_START_IF_EVT", "BTA_GATTC_API_REG_EVT", "BTA_GATTC_API_DEREG_EVT",
      "BTA_GATTC_API_LISTEN_EVT", "BTA_GATTC_API_DISABLE_EVT"};
  const UINT16 i = static_cast<UINT16>(event - BTA_GATTC_API_OPEN_EVT);
  // The first test is for events below the range, whose difference wraps round in 16 bits. The
  // second catches the other end: 0x1D1B gives 27, one past the last name.
  if (event < BTA_GATTC_API_OPEN_EVT || i >= sizeof(kNames) / sizeof(kNames[0])) return "unknown GATTC event code";
  return kNames[i];
}

}  // namespace

// Looks up the cell for the event and the current state, enters the next state, then runs the
// action. An action may call this again for the same block, so the code around the call has to
// allow for nested runs.
BOOLEAN bta_gattc_sm_execute(tBTA_GATTC_CLCB* p_clcb, UINT16 event, tBTA_GATTC_DATA* p_data) {
  // Kept for the trace at the end, as the field is overwritten before the action runs.
  const UINT8 in_state = p_clcb->state;
  APPL_TRACE_DEBUG("bta_gattc_sm_execute: State 0x%02x [%s], Event 0x%x[%s]", in_state, StateName(in_state), event,
                   EventName(event));
  const UINT8 row = static_cast<UINT8>(event & 0x00FF);
  // An event without a row or a state without a column changes nothing, and TRUE leaves the
  // message with the caller.
  if (row >= BTA_GATTC_NUM_SM_EVTS || in_state >= BTA_GATTC_NUM_STATES) return TRUE;
  const Cell cell = kStateTable[row][in_state];
  const bool outermost = g_sm_depth == 0;
  // Clears a mark left from earlier. A nested run must not do this, or it would wipe out the mark
  // an outer action had just set and the stored message would be reported as free.
  if (outermost) p_clcb->flags &= static_cast<UINT8>(~BTA_GATTC_CLCB_KEEP_MSG);
  ++g_sm_depth;
  // The state changes first, so that a nested run starts from the new state and an action can
  // override it: nothing writes the state again afterwards. A close in CONN, for example, has the
  // block in IDLE by the time bta_gattc_close runs.
  p_clcb->state = cell.next;
  // IGNORE is one past the end of kActions, so it must not be used as an index.
  if (cell.action != IGNORE) kActions[cell.action](p_clcb, p_data);
  --g_sm_depth;
  BOOLEAN rt = TRUE;
  // The message was stored as the held command: it belongs to the block now, also when that
  // command already completed and was freed within this run.
  if (outermost && (p_clcb->flags & BTA_GATTC_CLCB_KEEP_MSG)) {
    rt = FALSE;
    // The mark applies to this message only and must not carry over to the next one.
    p_clcb->flags &= static_cast<UINT8>(~BTA_GATTC_CLCB_KEEP_MSG);
  }
  // The action may have released the block. It is a slot in the global control block, so reading
  // it here is still valid, and the trace shows the state the action left behind.
  if (in_state != p_clcb->state)
    APPL_TRACE_DEBUG("GATTC State Change: [%s] -> [%s] after Event [%s]", StateName(in_state),
                     StateName(p_clcb->state), EventName(event));
  return rt;
}

// Runs in two steps: events about the module, an application or a peer go straight to their
// handlers, and the rest are matched to a connection block and given to the state machine. The
// result tells whether the caller still has the message to release, with FALSE meaning a block has
// kept it.
BOOLEAN bta_gattc_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_GATTC_DATA*>(p_msg);
  APPL_TRACE_DEBUG("bta_gattc_hdl_event: Event [%s]", EventName(p_msg->event));
  switch (p_msg->event) {
    case BTA_GATTC_API_DISABLE_EVT:
      bta_gattc_disable();
      return TRUE;
    case BTA_GATTC_API_REG_EVT:
      bta_gattc_register(p_data);
      return TRUE;
    case BTA_GATTC_INT_START_IF_EVT:
      bta_gattc_start_if(p_data);
      return TRUE;
    case BTA_GATTC_API_DEREG_EVT:
      bta_gattc_deregister(bta_gattc_cl_get_regcb(p_data->api_dereg.client_if));
      return TRUE;
    case BTA_GATTC_API_OPEN_EVT:
      bta_gattc_process_api_open(p_data);
      return TRUE;
    case BTA_GATTC_API_CANCEL_OPEN_EVT:
      bta_gattc_process_api_open_cancel(p_data);
      return TRUE;
    case BTA_GATTC_API_REFRESH_EVT:
      // Since the event is dealt with here, its row in the state table holds only IGNORE and
      // serves to keep the later rows at their numbers.
      bta_gattc_process_api_refresh(p_data);
      return TRUE;
    case BTA_GATTC_API_LISTEN_EVT:
      bta_gattc_listen(p_data);
      return TRUE;
    default:
      break;
  }
  tBTA_GATTC_CLCB* p_clcb = nullptr;
  if (p_msg->event == BTA_GATTC_INT_CONN_EVT) {
    // The message's peer, application and transport are at hand for this search, so it does not
    // rest on the connection id alone.
    p_clcb = bta_gattc_find_int_conn_clcb(p_data);
  } else if (p_msg->event == BTA_GATTC_INT_DISCONN_EVT) {
    p_clcb = bta_gattc_find_int_disconn_clcb(p_data);
  } else {
    p_clcb = bta_gattc_find_clcb_by_conn_id(p_msg->layer_specific);
  }
  if (p_clcb == nullptr) {
    APPL_TRACE_DEBUG("Ignore unknown conn ID: %d", p_msg->layer_specific);
    // An event can arrive after its block is gone, such as a late completion. It is dropped, and
    // TRUE has the caller release it.
    return TRUE;
  }
  // The only path that can return FALSE; the cases above always leave the message with the caller.
  return bta_gattc_sm_execute(p_clcb, p_msg->event, p_data);
}
