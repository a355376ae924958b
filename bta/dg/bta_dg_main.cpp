// The data gateway's dispatch and state machine.
#include <cstring>

#include "bta/dg/bta_dg_int.h"

tBTA_DG_CB bta_dg_cb;

namespace {

enum : UINT8 {
  NONE = 0,
  SETUP_SERVER,
  START_DISC,
  DISC_RESULT,
  RFC_CONNECT,
  FREE_DISC_BUF,
  RFC_OPEN,
  RFC_CLOSE,
  CLOSE_PORT,
  SHUTDOWN,
  SHUTDOWN_NOW,
  DEALLOC,
  TX_PATH,
  RX_PATH,
  SET_TX_FLOW,
  WRITEBUF,
  CONTROL,
  RFC_CONTROL,
};

using tACTION = void (*)(tBTA_DG_SCB*, tBTA_DG_DATA*);
constexpr tACTION kActions[] = {
    nullptr,           bta_dg_setup_server, bta_dg_start_disc, bta_dg_disc_result, bta_dg_rfc_connect,
    bta_dg_free_disc_buf, bta_dg_rfc_open,  bta_dg_rfc_close,  bta_dg_close_port,  bta_dg_shutdown,
    bta_dg_shutdown_now, bta_dg_dealloc,    bta_dg_tx_path,    bta_dg_rx_path,     bta_dg_set_tx_flow,
    bta_dg_writebuf,   bta_dg_control,      bta_dg_rfc_control,
};
static_assert(sizeof(kActions) / sizeof(kActions[0]) == RFC_CONTROL + 1);

struct tROW {
  UINT8 action1;
  UINT8 action2;
  UINT8 next;
};
constexpr UINT8 IDLE = BTA_DG_IDLE_ST;
constexpr UINT8 OPENING = BTA_DG_OPENING_ST;
constexpr UINT8 OPEN = BTA_DG_OPEN_ST;
constexpr UINT8 CLOSING = BTA_DG_CLOSING_ST;

// One row per event 0x0400..0x0411. A shutdown of a connected or closing scb ends it at once
// (SHUTDOWN_NOW): removing the RFCOMM server takes its management callback away, so the close a
// table row would wait for never comes.
constexpr tROW kIdle[BTA_DG_NUM_SM_EVTS] = {
    /* API_CLOSE     */ {NONE, NONE, IDLE},
    /* API_SHUTDOWN  */ {SHUTDOWN, DEALLOC, IDLE},
    /* API_LISTEN    */ {SETUP_SERVER, NONE, IDLE},
    /* API_OPEN      */ {START_DISC, NONE, OPENING},
    /* CI_TX_READY   */ {NONE, NONE, IDLE},
    /* CI_RX_READY   */ {NONE, NONE, IDLE},
    /* CI_TX_FLOW    */ {NONE, NONE, IDLE},
    /* CI_WRITEBUF   */ {WRITEBUF, NONE, IDLE},
    /* CI_CONTROL    */ {NONE, NONE, IDLE},
    /* RFC_OPEN      */ {RFC_OPEN, NONE, OPEN},
    /* RFC_CLOSE     */ {NONE, NONE, IDLE},
    /* RFC_TX_EMPTY  */ {NONE, NONE, IDLE},
    /* RFC_RX        */ {NONE, NONE, IDLE},
    /* RFC_FC        */ {NONE, NONE, IDLE},
    /* RFC_CONTROL   */ {RFC_CONTROL, NONE, IDLE},
    /* DISC_RESULT   */ {NONE, NONE, IDLE},
    /* DISC_OK       */ {NONE, NONE, IDLE},
    /* DISC_FAIL     */ {NONE, NONE, IDLE},
};

constexpr tROW kOpening[BTA_DG_NUM_SM_EVTS] = {
    /* API_CLOSE     */ {CLOSE_PORT, NONE, CLOSING},
    /* API_SHUTDOWN  */ {NONE, NONE, OPENING},
    /* API_LISTEN    */ {NONE, NONE, OPENING},
    /* API_OPEN      */ {NONE, NONE, OPENING},
    /* CI_TX_READY   */ {NONE, NONE, OPENING},
    /* CI_RX_READY   */ {NONE, NONE, OPENING},
    /* CI_TX_FLOW    */ {NONE, NONE, OPENING},
    /* CI_WRITEBUF   */ {WRITEBUF, NONE, OPENING},
    /* CI_CONTROL    */ {NONE, NONE, OPENING},
    /* RFC_OPEN      */ {RFC_OPEN, NONE, OPEN},
    /* RFC_CLOSE     */ {RFC_CLOSE, NONE, IDLE},
    /* RFC_TX_EMPTY  */ {NONE, NONE, OPENING},
    /* RFC_RX        */ {NONE, NONE, OPENING},
    /* RFC_FC        */ {NONE, NONE, OPENING},
    /* RFC_CONTROL   */ {RFC_CONTROL, NONE, OPENING},
    /* DISC_RESULT   */ {DISC_RESULT, NONE, OPENING},
    /* DISC_OK       */ {FREE_DISC_BUF, RFC_CONNECT, OPENING},
    /* DISC_FAIL     */ {FREE_DISC_BUF, RFC_CLOSE, IDLE},
};

constexpr tROW kOpen[BTA_DG_NUM_SM_EVTS] = {
    /* API_CLOSE     */ {CLOSE_PORT, NONE, CLOSING},
    /* API_SHUTDOWN  */ {SHUTDOWN_NOW, NONE, CLOSING},
    /* API_LISTEN    */ {NONE, NONE, OPEN},
    /* API_OPEN      */ {NONE, NONE, OPEN},
    /* CI_TX_READY   */ {TX_PATH, NONE, OPEN},
    /* CI_RX_READY   */ {RX_PATH, NONE, OPEN},
    /* CI_TX_FLOW    */ {SET_TX_FLOW, TX_PATH, OPEN},
    /* CI_WRITEBUF   */ {WRITEBUF, NONE, OPEN},
    /* CI_CONTROL    */ {CONTROL, NONE, OPEN},
    /* RFC_OPEN      */ {NONE, NONE, OPEN},
    /* RFC_CLOSE     */ {RFC_CLOSE, NONE, IDLE},
    /* RFC_TX_EMPTY  */ {RX_PATH, NONE, OPEN},
    /* RFC_RX        */ {TX_PATH, NONE, OPEN},
    /* RFC_FC        */ {RX_PATH, NONE, OPEN},
    /* RFC_CONTROL   */ {RFC_CONTROL, NONE, OPEN},
    /* DISC_RESULT   */ {NONE, NONE, OPEN},
    /* DISC_OK       */ {NONE, NONE, OPEN},
    /* DISC_FAIL     */ {NONE, NONE, OPEN},
};

// bta_dg_ci_rx_ready does nothing here, while the port's own transmit-empty and flow events still
// pull what the application has staged.
constexpr tROW kClosing[BTA_DG_NUM_SM_EVTS] = {
    /* API_CLOSE     */ {NONE, NONE, CLOSING},
    /* API_SHUTDOWN  */ {SHUTDOWN_NOW, NONE, CLOSING},
    /* API_LISTEN    */ {NONE, NONE, CLOSING},
    /* API_OPEN      */ {NONE, NONE, CLOSING},
    /* CI_TX_READY   */ {TX_PATH, NONE, CLOSING},
    /* CI_RX_READY   */ {NONE, NONE, CLOSING},
    /* CI_TX_FLOW    */ {SET_TX_FLOW, TX_PATH, CLOSING},
    /* CI_WRITEBUF   */ {WRITEBUF, NONE, CLOSING},
    /* CI_CONTROL    */ {CONTROL, NONE, CLOSING},
    /* RFC_OPEN      */ {CLOSE_PORT, NONE, CLOSING},
    /* RFC_CLOSE     */ {RFC_CLOSE, NONE, IDLE},
    /* RFC_TX_EMPTY  */ {RX_PATH, NONE, CLOSING},
    /* RFC_RX        */ {TX_PATH, NONE, CLOSING},
    /* RFC_FC        */ {RX_PATH, NONE, CLOSING},
    /* RFC_CONTROL   */ {RFC_CONTROL, NONE, CLOSING},
    /* DISC_RESULT   */ {FREE_DISC_BUF, RFC_CLOSE, IDLE},
    /* DISC_OK       */ {NONE, NONE, CLOSING},
    /* DISC_FAIL     */ {NONE, NONE, CLOSING},
};

constexpr const tROW* kStateTables[] = {kIdle, kOpening, kOpen, kClosing};

// Data events come with every block of data: they are not traced.
bool is_data_event(UINT16 event) {
  return event == BTA_DG_CI_TX_READY_EVT || event == BTA_DG_CI_RX_READY_EVT || event == BTA_DG_RFC_TX_EMPTY_EVT ||
         event == BTA_DG_RFC_RX_EVT;
}

void api_enable(tBTA_DG_API_ENABLE* p_msg) {
  // A second enable first ends what the first one left running (ports, records, callbacks), so
  // nothing points at an scb that is about to be cleared. A client whose SDP search is still
  // running keeps its scb until the search ends: SDP writes into its buffer until then.
  for (tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    if (!scb.in_use) continue;
    if (scb.p_disc_buf != nullptr) {
      bta_dg_sm_execute(&scb, BTA_DG_API_CLOSE_EVT, nullptr);
    } else {
      bta_dg_end_now(&scb);
    }
  }
  bta_dg_cb.p_cback = p_msg->p_cback;
  bta_dg_report(BTA_DG_ENABLE_EVT, nullptr);
}

void api_disable(void) {
  for (tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    if (!scb.in_use) continue;
    if (scb.is_server) {
      bta_dg_sm_execute(&scb, BTA_DG_API_SHUTDOWN_EVT, nullptr);
      // An idle server is gone already; a connected one has ended with its shutdown.
      if (scb.in_use) bta_dg_sm_execute(&scb, BTA_DG_RFC_CLOSE_EVT, nullptr);
    } else {
      bta_dg_sm_execute(&scb, BTA_DG_API_CLOSE_EVT, nullptr);
    }
  }
}

// One port event message: its parts run in this order.
void rfc_event(tBTA_DG_SCB* p_scb, UINT32 code) {
  struct Part {
    UINT32 bits;
    UINT16 event;
  };
  static constexpr Part kParts[] = {
      {PORT_EV_FC, BTA_DG_RFC_FC_EVT},
      {PORT_EV_TXEMPTY, BTA_DG_RFC_TX_EMPTY_EVT},
      {PORT_EV_RXCHAR, BTA_DG_RFC_RX_EVT},
      {PORT_EV_CTS | PORT_EV_DSR | PORT_EV_RING, BTA_DG_RFC_CONTROL_EVT},
  };
  tBTA_DG_DATA data{};
  data.rfc_event.hdr.layer_specific = p_scb->port_handle;
  data.rfc_event.code = code;
  for (const Part& part : kParts) {
    // An earlier part may have closed the port and freed the scb.
    if (!p_scb->in_use) return;
    if (code & part.bits) bta_dg_sm_execute(p_scb, part.event, &data);
  }
}

}  // namespace

UINT8 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb) { return static_cast<UINT8>(p_scb - bta_dg_cb.scb + 1); }

tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx) {
  if (idx < 1 || idx > BTA_DG_NUM_SCB) {
    APPL_TRACE_WARNING("scb idx %d out of range", idx);
    return nullptr;
  }
  tBTA_DG_SCB* p_scb = &bta_dg_cb.scb[idx - 1];
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("scb idx %d not allocated", idx);
    return nullptr;
  }
  return p_scb;
}

tBTA_DG_SCB* bta_dg_scb_by_port(UINT16 port_handle) {
  if (port_handle < 1 || port_handle > BTA_DG_MAX_PORTS) return nullptr;
  const UINT8 idx = bta_dg_cb.port_map[port_handle - 1];
  if (idx < 1 || idx > BTA_DG_NUM_SCB || !bta_dg_cb.scb[idx - 1].in_use) return nullptr;
  return &bta_dg_cb.scb[idx - 1];
}

tBTA_DG_SCB* bta_dg_scb_alloc(void) {
  for (tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    if (scb.in_use) continue;
    std::memset(&scb, 0, sizeof(scb));
    scb.in_use = TRUE;
    APPL_TRACE_DEBUG("bta_dg_scb_alloc %d", bta_dg_scb_to_idx(&scb));
    return &scb;
  }
  APPL_TRACE_WARNING("Out of scbs");
  return nullptr;
}

void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_dg_scb_dealloc %d", bta_dg_scb_to_idx(p_scb));
  const UINT16 port = p_scb->port_handle;
  if (port >= 1 && port <= BTA_DG_MAX_PORTS && bta_dg_cb.port_map[port - 1] == bta_dg_scb_to_idx(p_scb))
    bta_dg_cb.port_map[port - 1] = 0;
  std::memset(p_scb, 0, sizeof(*p_scb));
}

void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data) {
  const UINT8 row = static_cast<UINT8>(event & 0xFF);
  if (row >= BTA_DG_NUM_SM_EVTS || p_scb->state > BTA_DG_CLOSING_ST) return;
  if (!is_data_event(event))
    APPL_TRACE_EVENT("DG scb=%d event=0x%x state=%d", bta_dg_scb_to_idx(p_scb), event, p_scb->state);
  const tROW& r = kStateTables[p_scb->state][row];
  // The next state is stored first: an action may run the machine again (a close reported at once).
  p_scb->state = r.next;
  if (r.action1 == NONE) return;
  kActions[r.action1](p_scb, p_data);
  if (r.action2 != NONE) kActions[r.action2](p_scb, p_data);
}

BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_DG_DATA*>(p_msg);
  tBTA_DG_SCB* p_scb = nullptr;
  switch (p_msg->event) {
    case BTA_DG_API_ENABLE_EVT:
      api_enable(&p_data->api_enable);
      break;
    case BTA_DG_API_DISABLE_EVT:
      api_disable();
      break;
    case BTA_DG_API_CLOSE_EVT:
    case BTA_DG_API_SHUTDOWN_EVT:
    case BTA_DG_DISC_RESULT_EVT:
      p_scb = bta_dg_scb_by_idx(p_msg->layer_specific);
      if (p_scb != nullptr) bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_DG_API_LISTEN_EVT:
    case BTA_DG_API_OPEN_EVT:
      p_scb = bta_dg_scb_alloc();
      if (p_scb != nullptr) bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_DG_RFC_EVENT_EVT:
      p_scb = bta_dg_scb_by_port(p_msg->layer_specific);
      if (p_scb == nullptr) {
        APPL_TRACE_WARNING("No scb for port handle %d", p_msg->layer_specific);
      } else {
        rfc_event(p_scb, p_data->rfc_event.code);
      }
      break;
    default:
      p_scb = bta_dg_scb_by_port(p_msg->layer_specific);
      if (p_scb == nullptr) {
        APPL_TRACE_WARNING("No scb for port handle %d", p_msg->layer_specific);
        // The application's buffer was never written: it would be lost with the message kept.
        if (p_msg->event == BTA_DG_CI_RX_WRITEBUF_EVT) {
          APPL_TRACE_WARNING("bta_dg: buffer for port %d dropped", p_msg->layer_specific);
          GKI_freebuf(p_msg);
          return FALSE;
        }
      } else {
        bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      }
      break;
  }
  // A written buffer belongs to the port.
  return p_msg->event != BTA_DG_CI_RX_WRITEBUF_EVT;
}
