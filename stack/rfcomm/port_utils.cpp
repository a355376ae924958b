// RFCOMM ports: allocation, defaults, MTU and credit parameters, release and server re-arming, and
// flow control towards the peer.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Manages the port records that the rest of the layer shares. A record is taken from rfc_cb.port,
// given defaults, bound to a multiplexer under its DLCI and finally released, which either wipes
// it or puts a server back to listening. MTU selection sets the receive limits that
// port_flow_control_peer later uses to grant credits or send stop and go. The bind and unbind
// calls keep the port's multiplexer pointer and the multiplexer's port_inx table in step.
const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr tPORT_STATE kDefaultSettings = {PORT_BAUD_RATE_9600, PORT_8_BITS, PORT_ONESTOPBIT, PORT_PARITY_NO,
                                          PORT_ODD_PARITY, PORT_FC_OFF, 0, PORT_XON_DC1, PORT_XOFF_DC3};

void FreeQueue(tPORT_DATA* p_data) {
  while (void* p = GKI_dequeue(&p_data->queue)) GKI_freebuf(p);
  p_data->queue_size = 0;
}

}  // namespace

tPORT* port_alloc_record(void) {
  for (int n = 1; n <= MAX_RFC_PORTS; ++n) {
    // The search starts after the slot used last, so a freed handle is not handed out again at
    // once; the last slot itself is tried at the end.
    const int inx = (rfc_cb.last_port + n) % MAX_RFC_PORTS;
    tPORT* p_port = &rfc_cb.port[inx];
    if (p_port->in_use) continue;
    *p_port = {};
    p_port->in_use = TRUE;
    // Handles start at 1, because 0 in port_inx means that no port is bound.
    p_port->inx = static_cast<UINT8>(inx + 1);
    GKI_init_queue(&p_port->tx.queue);
    GKI_init_queue(&p_port->rx.queue);
    port_reset_defaults(p_port);
    rfc_cb.last_port = static_cast<UINT8>(inx);
    return p_port;
  }
  return nullptr;
}

void port_reset_defaults(tPORT* p_port) {
  p_port->ev_mask = 0;
  p_port->p_callback = nullptr;
  p_port->port_ctrl = 0;
  p_port->error = 0;
  p_port->line_status = 0;
  p_port->rx_flag_ev_pending = FALSE;
  p_port->peer_mtu = RFCOMM_DEFAULT_PEER_PORT_MTU;
  p_port->user_port_pars = kDefaultSettings;
  p_port->peer_port_pars = kDefaultSettings;
  p_port->credit_tx = 0;
  p_port->credit_rx = 0;
  p_port->local_ctrl = {};
  p_port->peer_ctrl = {};
  p_port->tx.peer_fc = p_port->tx.user_fc = FALSE;
  p_port->rx.peer_fc = p_port->rx.user_fc = FALSE;
  p_port->tx.queue_size = p_port->rx.queue_size = 0;
}

void port_select_mtu(tPORT* p_port) {
  RFCOMM_TRACE_DEBUG("port_select_mtu application selected %d", p_port->mtu);
  // An MTU of 0 would divide by zero below.
  const UINT16 mtu = std::max<UINT16>(p_port->mtu, 1);
  // Each limit is a byte mark expressed in full frames, capped by a buffer count: a mark of 10000
  // bytes at MTU 1000 gives 10 frames, or the cap if that is lower.
  p_port->credit_rx_max = static_cast<UINT16>(std::min<UINT32>(PORT_RX_HIGH_WM / mtu, PORT_RX_BUF_HIGH_WM));
  p_port->credit_rx_low = static_cast<UINT16>(std::min<UINT32>(PORT_RX_LOW_WM / mtu, PORT_RX_BUF_LOW_WM));
  p_port->rx_buf_critical = static_cast<UINT16>(std::min<UINT32>(PORT_RX_CRITICAL_WM / mtu, PORT_RX_BUF_CRITICAL_WM));
  RFCOMM_TRACE_DEBUG("port_select_mtu credit_rx_max %d, credit_rx_low %d, rx_buf_critical %d",
                     p_port->credit_rx_max, p_port->credit_rx_low, p_port->rx_buf_critical);
}

tPORT* port_find_dlci_client(UINT8 dlci, const BD_ADDR bd_addr) {
  for (tPORT& p : rfc_cb.port) {
    if (p.in_use && !p.is_server && p.dlci == dlci && std::memcmp(p.bd_addr, bd_addr, BD_ADDR_LEN) == 0)
      return &p;
  }
  return nullptr;
}

tRFC_MCB* port_find_mcb(const BD_ADDR bd_addr) {
  for (tRFC_MCB& m : rfc_cb.mcb)
    if (m.state != RFC_MX_STATE_IDLE && std::memcmp(m.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &m;
  return nullptr;
}

void port_bind(tPORT* p_port, tRFC_MCB* p_mcb) {
  p_port->rfc.p_mcb = p_mcb;
  // The entry is filed under the DLCI of this moment, so a DLCI must be final before binding and
  // must not change until port_unbind.
  p_mcb->port_inx[p_port->dlci] = p_port->inx;
}

void port_unbind(tPORT* p_port) {
  tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == nullptr) return;
  p_port->rfc.p_mcb = nullptr;
  // Cleared only if the entry still names this port, so another port bound there since then stays
  // reachable.
  if (p_mcb->port_inx[p_port->dlci] == p_port->inx) p_mcb->port_inx[p_port->dlci] = 0;
  rfc_mcb_check_idle(p_mcb);
}

void port_release_port(tPORT* p_port) {
  GKI_lock();
  FreeQueue(&p_port->rx);
  FreeQueue(&p_port->tx);
  GKI_unlock();
  p_port->state = PORT_STATE_CLOSED;
  // The queues are already emptied, but the record stays bound; a later call with the data link
  // closed completes the release.
  if (p_port->rfc.state != RFC_STATE_CLOSED) return;  // the data link finishes first
  RFCOMM_TRACE_DEBUG("rfc_port_closed DONE");
  port_unbind(p_port);
  rfc_port_timer_stop(p_port);
  if (!p_port->keep_port_handle) {
    RFCOMM_TRACE_DEBUG("port_release_port:Clean-up handle:%d", p_port->inx);
    *p_port = {};
    return;
  }
  // A server listens again under the same handle, with its mask, callback and settings.
  RFCOMM_TRACE_DEBUG("port_release_port:Initialize handle:%d", p_port->inx);
  // These are saved because port_reset_defaults clears them; fields it does not touch, such as the
  // management callback, survive by themselves.
  const UINT32 mask = p_port->ev_mask;
  tPORT_CALLBACK* const p_callback = p_port->p_callback;
  const tPORT_STATE settings = p_port->user_port_pars;
  port_reset_defaults(p_port);
  p_port->ev_mask = mask;
  p_port->p_callback = p_callback;
  p_port->user_port_pars = settings;
  p_port->dlci &= 0xFE;
  p_port->mtu = p_port->keep_mtu;
  p_port->state = PORT_STATE_OPENING;
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  std::memcpy(p_port->bd_addr, kAnyAddr, BD_ADDR_LEN);
}

void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count) {
  tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == nullptr) return;
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    if (enable) {
      // Stops at 0, as the unsigned count would otherwise wrap.
      p_port->credit_rx = count < p_port->credit_rx ? static_cast<UINT16>(p_port->credit_rx - count) : 0;
      if (p_port->credit_rx <= p_port->credit_rx_low && !p_port->rx.user_fc &&
          p_port->credit_rx < p_port->credit_rx_max) {
        // Tops the peer up to the maximum in one go: with maximum 10, low mark 4 and credit_rx 5,
        // one consumed frame leaves 4, so 6 credits are sent and the count returns to 10. While
        // the application holds reception back, none are sent.
        rfc_send_credit(p_mcb, p_port->dlci, static_cast<UINT8>(p_port->credit_rx_max - p_port->credit_rx));
        p_port->credit_rx = p_port->credit_rx_max;
        p_port->rx.peer_fc = FALSE;
      }
    } else if (p_port->p_data_callback != nullptr || p_port->rx.queue.count >= p_port->credit_rx_max) {
      // No message is needed here: a peer that gets no new credits runs out and stops.
      p_port->rx.peer_fc = TRUE;
    }
    return;
  }
  if (enable) {
    // Both counts must fall below the low marks, which lie apart from the high marks that stop the
    // peer, so the state does not flip with each buffer.
    if (p_port->rx.peer_fc && p_port->rx.queue_size < PORT_RX_LOW_WM &&
        p_port->rx.queue.count < PORT_RX_BUF_LOW_WM) {
      p_port->rx.peer_fc = FALSE;
      // If the application itself holds reception back, the peer is not told to go on.
      if (!p_port->rx.user_fc) RFCOMM_FlowReq(p_mcb, p_port->dlci, TRUE);
    }
    return;
  }
  // A port with a data callback queues nothing, so the marks do not apply and the stop is sent
  // directly.
  if (p_port->p_data_callback != nullptr ||
      (!p_port->rx.peer_fc &&
       (p_port->rx.queue_size > PORT_RX_HIGH_WM || p_port->rx.queue.count > PORT_RX_BUF_HIGH_WM))) {
    if (p_port->p_data_callback == nullptr) RFCOMM_TRACE_EVENT("PORT_DataInd Data reached HW. Sending FC set.");
    p_port->rx.peer_fc = TRUE;
    RFCOMM_FlowReq(p_mcb, p_port->dlci, FALSE);
  }
}

UINT32 port_check_user_flow(tPORT* p_port) {
  const BOOLEAN off = p_port->tx.peer_fc || p_port->rfc.p_mcb == nullptr || !p_port->rfc.p_mcb->peer_ready ||
                      p_port->tx.queue_size > PORT_TX_HIGH_WM || p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM;
  // Events mark a change only. PORT_EV_FC alone tells the application to stop writing, and with
  // PORT_EV_FCS that it may go on. The result is not masked, so callers have to apply ev_mask.
  if (off == p_port->tx.user_fc) return 0;
  p_port->tx.user_fc = off;
  return off ? PORT_EV_FC : (PORT_EV_FC | PORT_EV_FCS);
}
