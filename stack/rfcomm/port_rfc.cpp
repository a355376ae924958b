// The port layer's side of the multiplexer: multiplexer start and loss, parameter negotiation, the
// data link's establishment and release, modem status, line status, port negotiation, flow and
// received data.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Connects the multiplexer below with the ports in rfc_cb.port above. A successful multiplexer
// start sends a PN for each bound port, the PN reply leads to the establish request, and the
// opened data link exchanges modem status before queued data is drained. An incoming PN instead
// binds a listening port and answers it. Most handlers look their port up by multiplexer and DLCI
// and return quietly when there is none. Progress is kept in the port's state, rfc.state,
// expected_rsp and port_ctrl, and a closing link ends in port_rfc_closed, which tells the
// application and releases or re-arms the port.
constexpr UINT16 kL2capNoResources = 4;
constexpr UINT8 kMaxCreditsInPn = 7;
constexpr UINT16 kDunUuid = 0x1103;
constexpr UINT16 kFaxUuid = 0x1111;

void Notify(tPORT* p_port, UINT32 events) {
  // Masking happens here, so callers may pass events the application did not ask for; if nothing
  // is left, the callback is not called.
  events &= p_port->ev_mask;
  if (events != 0 && p_port->p_callback != nullptr) p_port->p_callback(events, p_port->inx);
}

}  // namespace

tPORT* port_find_listening_server(UINT8 dlci) {
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || p.rfc.p_mcb != nullptr) continue;
    if (p.dlci == dlci) return &p;
    if ((dlci & 1) && p.dlci == dlci - 1) {
      // The port listens on an even DLCI, but the peer may open the odd one above it. A PN for
      // DLCI 11 matches a port on 10 and moves it to 11, so that port_bind files it under the DLCI
      // the peer uses. port_rfc_closed and port_release_port clear the low bit again, 11 back to
      // 10.
      p.dlci++;
      return &p;
    }
  }
  return nullptr;
}

UINT32 port_signal_change_events(UINT8 old_signals, UINT8 new_signals) {
  // XOR leaves only the signals that differ. If DTR/DSR goes from off to on, the result is
  // PORT_EV_DSR with PORT_EV_DSRS; from on to off it is PORT_EV_DSR alone; unchanged signals give
  // nothing.
  const UINT8 changed = static_cast<UINT8>(old_signals ^ new_signals);
  UINT32 events = 0;
  if (changed & MODEM_SIGNAL_DTRDSR) {
    events |= PORT_EV_DSR;
    if (new_signals & MODEM_SIGNAL_DTRDSR) events |= PORT_EV_DSRS;
  }
  if (changed & MODEM_SIGNAL_RTSCTS) {
    events |= PORT_EV_CTS;
    if (new_signals & MODEM_SIGNAL_RTSCTS) events |= PORT_EV_CTSS;
  }
  if (changed & MODEM_SIGNAL_RI) events |= PORT_EV_RING;
  if (changed & MODEM_SIGNAL_DCD) {
    events |= PORT_EV_RLSD;
    if (new_signals & MODEM_SIGNAL_DCD) events |= PORT_EV_RLSDS;
  }
  return events;
}

void PORT_StartInd(tRFC_MCB* p_mcb) { RFCOMM_StartRsp(p_mcb, 0); }

void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result) {
  bool any = false;
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || p.rfc.p_mcb != p_mcb) continue;
    any = true;
    if (result == 0) {
      // The multiplexer is up, so each port bound to it starts its own negotiation; PORT_ParNegCnf
      // carries on from the reply.
      RFCOMM_ParNegReq(p_mcb, p.dlci, p.mtu);
      continue;
    }
    RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
    p.error = result == kL2capNoResources ? PORT_PAGE_TIMEOUT : PORT_START_FAILED;
    rfc_mcb_release(p_mcb);
    // With the pointer cleared, port_unbind returns at once inside port_release_port, so the idle
    // check is not run on a multiplexer already released.
    p.rfc.p_mcb = nullptr;
    Notify(&p, PORT_EV_CONNECT_ERR);
    if (p.p_mgmt_callback != nullptr) p.p_mgmt_callback(PORT_START_FAILED, p.inx);
    port_release_port(&p);
  }
  if (any) return;
  if (result != 0) {
    rfc_mcb_release(p_mcb);
    return;
  }
  // The multiplexer came up but no port is bound to it, so it is left to the idle check rather
  // than released outright.
  rfc_mcb_check_idle(p_mcb);
}

// Every port of the multiplexer goes down with `code`.
static void port_close_all(tRFC_MCB* p_mcb, int code) {
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || p.rfc.p_mcb != p_mcb) continue;
    rfc_port_timer_stop(&p);
    p.rfc.state = RFC_STATE_CLOSED;
    p.rfc.p_mcb = nullptr;
    // The index entry has to go while p.dlci still holds the bound DLCI: port_rfc_closed may move
    // it back to the even value or wipe the record. port_unbind cannot clear the entry later,
    // because p_mcb is already null by then.
    p_mcb->port_inx[p.dlci] = 0;
    port_rfc_closed(&p, code);
  }
}

void PORT_CloseInd(tRFC_MCB* p_mcb) {
  port_close_all(p_mcb, PORT_PEER_CONNECTION_FAILED);
  rfc_mcb_release(p_mcb);
}

BOOLEAN PORT_CloseIndKeepOpening(tRFC_MCB* p_mcb) {
  BOOLEAN kept = FALSE;
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || p.rfc.p_mcb != p_mcb) continue;
    // A client port counts as opening while it waits for the PN reply or for the UA to its SABME.
    // Such a port keeps its multiplexer pointer and index entry, so a later PORT_StartCnf for the
    // same multiplexer finds it and negotiates afresh. Server ports and opened ports are closed
    // instead.
    const bool opening = !p.is_server && ((p.rfc.state == RFC_STATE_CLOSED && (p.rfc.expected_rsp & RFC_RSP_PN)) ||
                                          p.rfc.state == RFC_STATE_SABME_WAIT_UA);
    if (opening) {
      rfc_port_timer_stop(&p);
      p.rfc.state = RFC_STATE_CLOSED;
      kept = TRUE;
      continue;
    }
    rfc_port_timer_stop(&p);
    p.rfc.state = RFC_STATE_CLOSED;
    p.rfc.p_mcb = nullptr;
    p_mcb->port_inx[p.dlci] = 0;
    port_rfc_closed(&p, PORT_PEER_CONNECTION_FAILED);
  }
  // TRUE tells the caller that at least one port is still bound to this multiplexer and needs it.
  return kept;
}

void Port_TimeOutCloseMux(tRFC_MCB* p_mcb) {
  // port_close_all clears each port's multiplexer pointer, so port_unbind never reaches its own
  // idle check; that is why the check follows here, once for all ports.
  port_close_all(p_mcb, PORT_PEER_TIMEOUT);
  rfc_mcb_check_idle(p_mcb);  // the multiplexer goes too unless a new port arrives
}

void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    p_port->error = PORT_PAR_NEG_FAILED;
    return;
  }
  UINT8 cl = RFCOMM_PN_CONV_LAYER_TYPE_1;
  UINT8 k = 0;
  if (p_mcb->flow != RFC_FLOW_MSC) {
    // The PN has room for at most 7 initial credits. With credit_rx_max 10 the peer starts with 7,
    // and credit_rx records 7; port_flow_control_peer brings the peer up to the full 10 once the
    // count has fallen to the low mark.
    k = static_cast<UINT8>(std::min<UINT16>(p_port->credit_rx_max, kMaxCreditsInPn));
    p_port->credit_rx = k;
    cl = RFCOMM_PN_CONV_LAYER_CBFC_I;
  }
  p_port->rfc.expected_rsp |= RFC_RSP_PN;
  rfc_send_pn(p_mcb, dlci, TRUE, mtu, cl, k);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}

void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    p_port = port_find_listening_server(dlci);
    if (p_port == nullptr) {
      rfc_send_dm(p_mcb, dlci, FALSE);
      rfc_mcb_check_idle(p_mcb);
      RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
      return;
    }
    std::memcpy(p_port->bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
    // Sets the credit limits from the server's own MTU, before the peer's value lowers it. This
    // must come before the reply below reads credit_rx_max.
    port_select_mtu(p_port);
    port_bind(p_port, p_mcb);
  }
  // Both sides use the smaller frame size: ours 990 and the peer's 672 give 672, which also goes
  // back in the reply.
  p_port->mtu = p_port->peer_mtu = std::min(p_port->mtu, mtu);
  // The first PN settles the flow-control scheme for the whole multiplexer; later ports follow it,
  // since the value is no longer undecided.
  if (p_mcb->flow == RFC_FLOW_UNDECIDED) p_mcb->flow = cl != 0 ? RFC_FLOW_CREDIT : RFC_FLOW_MSC;
  UINT8 our_cl = RFCOMM_PN_CONV_LAYER_TYPE_1;
  UINT8 our_k = 0;
  if (p_mcb->flow == RFC_FLOW_CREDIT && cl != 0) {
    p_port->credit_tx = k;
    // A grant of zero credits means nothing may be sent yet, and this flag keeps
    // port_drain_tx_queue from starting.
    if (k == 0) p_port->tx.peer_fc = TRUE;
    our_k = static_cast<UINT8>(std::min<UINT16>(p_port->credit_rx_max, kMaxCreditsInPn));
    p_port->credit_rx = our_k;
    our_cl = RFCOMM_PN_CONV_LAYER_CBFC_R;
  }
  if (p_mcb->state == RFC_MX_STATE_CONNECTED) rfc_send_pn(p_mcb, dlci, FALSE, p_port->mtu, our_cl, our_k);
}

void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // If our own PN was the first, the reply decides: only the credit-based response type selects
  // credits, and any other value falls back to modem-status flow control.
  if (p_mcb->flow == RFC_FLOW_UNDECIDED) p_mcb->flow = cl == RFCOMM_PN_CONV_LAYER_CBFC_R ? RFC_FLOW_CREDIT : RFC_FLOW_MSC;
  p_port->mtu = p_port->peer_mtu = std::min(p_port->mtu, mtu);
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    p_port->credit_tx = k;
    if (k == 0) p_port->tx.peer_fc = TRUE;
  }
  // Only a port still opening goes on to the data link, so a reply that arrives after the
  // application began closing does not open it.
  if (p_port->state == PORT_STATE_OPENING) RFCOMM_DlcEstablishReq(p_mcb, dlci, p_port->mtu);
}

void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  RFCOMM_TRACE_EVENT("PORT_FlowInd fc:%d", !enable_data);
  if (dlci == 0) {
    // DLCI 0 is the control channel, so its flow state holds for every port of the multiplexer;
    // any other DLCI changes just its own port.
    p_mcb->peer_ready = enable_data;
  } else {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (p_port == nullptr) return;
    p_port->tx.peer_fc = !enable_data;
  }
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || p.rfc.p_mcb != p_mcb || p.rfc.state != RFC_STATE_OPENED) continue;
    if (dlci != 0 && p.dlci != dlci) continue;
    // Draining already includes the user flow check in its result; with an empty queue the check
    // is made directly, so the application still learns that it may write again.
    const UINT32 events = p.tx.queue.count > 0 ? port_drain_tx_queue(&p) : port_check_user_flow(&p);
    Notify(&p, events);
  }
}


void port_rfc_closed(tPORT* p_port, int code) {
  // The peer gave up before the server's data link was open. The application hears nothing, and
  // the port stays in the opening state to listen for the next peer.
  if (p_port->state == PORT_STATE_OPENING && p_port->is_server) {
    RFCOMM_TRACE_EVENT("port_rfc_closed in OPENING state ignored");
    rfc_port_timer_stop(p_port);
    p_port->rfc.state = RFC_STATE_CLOSED;
    // Unbinding comes before the DLCI is made even, because port_unbind clears the index entry
    // under the current DLCI.
    port_unbind(p_port);
    p_port->dlci &= 0xFE;
    return;
  }
  UINT32 events = 0;
  if (p_port->state != PORT_STATE_CLOSING && p_port->state != PORT_STATE_CLOSED) {
    const UINT8 old_signals = p_port->peer_ctrl.modem_signal;
    p_port->line_status |= LINE_STATUS_FAILED;
    // The peer's signals are taken as dropped, so the application gets change events for those
    // that were on, together with the connection error. A port already closing or closed skips
    // these events, but its management callback still receives the code.
    p_port->peer_ctrl.modem_signal &= ~(MODEM_SIGNAL_DTRDSR | MODEM_SIGNAL_RTSCTS | MODEM_SIGNAL_DCD);
    events = (port_signal_change_events(old_signals, p_port->peer_ctrl.modem_signal) | PORT_EV_CONNECT_ERR) &
             p_port->ev_mask;
  }
  RFCOMM_TRACE_EVENT("port_rfc_closed state:%d sending events:%x", p_port->state, events);
  if (events != 0 && p_port->p_callback != nullptr) p_port->p_callback(events, p_port->inx);
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(static_cast<UINT32>(code), p_port->inx);
  // port_release_port returns early unless the data link is closed, so without this line the port
  // would be neither wiped nor re-armed.
  p_port->rfc.state = RFC_STATE_CLOSED;
  port_release_port(p_port);
}

UINT32 port_drain_tx_queue(tPORT* p_port) {
  UINT32 events = 0;
  tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  // The stop conditions are read again before each buffer, so a stop set during sending holds back
  // the next one. The lock covers only the dequeue and the byte count, not the send.
  while (p_mcb != nullptr && !p_port->tx.peer_fc && p_mcb->peer_ready) {
    GKI_lock();
    auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_port->tx.queue));
    if (p_buf != nullptr) p_port->tx.queue_size -= p_buf->len;
    GKI_unlock();
    if (p_buf == nullptr) break;
    RFCOMM_TRACE_EVENT("Sending RFCOMM_DataReq tx.queue_size=%d", p_port->tx.queue_size);
    RFCOMM_DataReq(p_mcb, p_port->dlci, p_buf);
    events |= PORT_EV_TXCHAR;
    // Raised with the buffer that empties the queue: three buffers sent in one call return TXCHAR
    // and TXEMPTY together, if the mask has both.
    if (p_port->tx.queue.count == 0) events |= PORT_EV_TXEMPTY;
  }
  return (events | port_check_user_flow(p_port)) & p_port->ev_mask;
}

void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (result != 0) {
    p_port->error = PORT_START_FAILED;
    port_rfc_closed(p_port, PORT_START_FAILED);
    return;
  }
  // The peer's value can only lower the limit, and 0 means it gave none: 672 lowers 990 to 672,
  // while 0 leaves 990.
  if (mtu > 0 && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  Notify(p_port, PORT_EV_CONNECTED);
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->inx);
  // Must be set before the requests below, since RFCOMM_ControlReq does nothing for a port that is
  // not opened.
  p_port->state = PORT_STATE_OPENED;
  // A modem-type port agrees on its settings with the peer before its modem signals go out.
  if (p_port->uuid == kDunUuid || p_port->uuid == kFaxUuid) {
    RFCOMM_PortNegReq(p_mcb, dlci, nullptr);
    return;
  }
  RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
}

void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (mtu > 0 && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  RFCOMM_DlcEstablishRsp(p_mcb, dlci, p_port->mtu, 0);
  Notify(p_port, PORT_EV_CONNECTED);
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->inx);
  p_port->state = PORT_STATE_OPENED;
}

void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  port_rfc_closed(p_port, PORT_CLOSED);
}

void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
  // Marks our side of the modem-status exchange as started, so that PORT_ControlInd and
  // PORT_PortNegCnf do not send it a second time.
  p_port->port_ctrl |= PORT_CTRL_REQ_SENT;
  p_port->rfc.expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, p_pars);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}

void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
  // fc set means stop, the inverse of `enable`. The message carries the whole local_ctrl, so the
  // modem signals are repeated with it unchanged.
  p_port->local_ctrl.fc = !enable;
  p_port->rfc.expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, &p_port->local_ctrl);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}

void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // The comparison needs the old signals, so it runs before peer_ctrl is overwritten.
  UINT32 events = port_signal_change_events(p_port->peer_ctrl.modem_signal, p_pars->modem_signal);
  p_port->peer_ctrl = *p_pars;
  if (p_port->port_ctrl & PORT_CTRL_REQ_SENT) {
    // The exchange needs both directions. If our request has been confirmed and the peer's first
    // status now arrives, the port is connected and may drain its queue. If the peer speaks first,
    // our own request goes out below and PORT_ControlCnf reports the connection.
    if (!(p_port->port_ctrl & PORT_CTRL_IND_RECEIVED)) events |= PORT_EV_CONNECTED;
    if (p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED) events |= port_drain_tx_queue(p_port);
  } else {
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
  }
  p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
  if (p_pars->break_signal != 0) events |= PORT_EV_BREAK;
  Notify(p_port, events);
  RFCOMM_TRACE_EVENT("PORT_ControlInd DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                     (p_pars->modem_signal & MODEM_SIGNAL_DTRDSR) ? 1 : 0,
                     (p_pars->modem_signal & MODEM_SIGNAL_RTSCTS) ? 1 : 0,
                     (p_pars->modem_signal & MODEM_SIGNAL_RI) ? 1 : 0, (p_pars->modem_signal & MODEM_SIGNAL_DCD) ? 1 : 0);
}

void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL*) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  UINT32 events = 0;
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED)) {
    // Later confirmations, such as those for RFCOMM_FlowReq, find the flag set and raise no new
    // connected event; they only drain the queue.
    p_port->port_ctrl |= PORT_CTRL_REQ_CONFIRMED;
    if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) events |= PORT_EV_CONNECTED;
  }
  if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) events |= port_drain_tx_queue(p_port);
  Notify(p_port, events);
}

void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // Bits add up here until port_reset_defaults clears them.
  p_port->line_status |= line_status;
  UINT32 events = 0;
  if (line_status & LINE_STATUS_OVERRUN) events |= PORT_EV_OVERRUN;
  if (line_status & LINE_STATUS_BREAK) events |= PORT_EV_BREAK;
  // Anything besides overrun and break counts as a general error; an overrun combined with another
  // error bit raises both PORT_EV_OVERRUN and PORT_EV_ERR.
  if (line_status & ~(LINE_STATUS_OVERRUN | LINE_STATUS_BREAK)) events |= PORT_EV_ERR;
  Notify(p_port, events);
}

// Takes over p_buf: each path either frees it or puts it on the receive queue.
void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->len > p_port->mtu) {
    RFCOMM_TRACE_ERROR("Data length %d is greater than local MTU %d", p_buf->len, p_port->mtu);
    GKI_freebuf(p_buf);
    // The frame spent a credit like any other: without it back, a peer that sends such frames
    // runs out of credits for good.
    port_flow_control_peer(p_port, TRUE, 1);
    return;
  }
  if (p_port->p_data_callback != nullptr) {
    port_flow_control_peer(p_port, TRUE, 1);
    // The payload starts `offset` bytes after the buffer header. It is valid only during the
    // callback, as the buffer is freed right after.
    p_port->p_data_callback(p_port->inx, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  // Both limits count the new buffer: with rx_buf_critical 20 and 20 buffers queued, 21 exceeds it
  // and the buffer is dropped.
  if (p_port->rx.queue_size + p_buf->len > PORT_RX_CRITICAL_WM ||
      p_port->rx.queue.count + 1u > p_port->rx_buf_critical) {
    RFCOMM_TRACE_EVENT("PORT_DataInd. Buffer over run. Dropping the buffer");
    GKI_freebuf(p_buf);
    RFCOMM_LineStatusReq(p_mcb, dlci, LINE_STATUS_OVERRUN);
    return;
  }
  UINT32 events = PORT_EV_RXCHAR;
  const UINT8 flag_char = p_port->user_port_pars.rx_char1;
  if (flag_char != 0 && (p_port->ev_mask & PORT_EV_RXFLAG)) {
    const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    // The search runs before the buffer is queued, because once it is in the queue a reader may
    // take it.
    if (std::find(p, p + p_buf->len, flag_char) != p + p_buf->len) events |= PORT_EV_RXFLAG;
  }
  GKI_lock();
  GKI_enqueue(&p_port->rx.queue, p_buf);
  p_port->rx.queue_size += p_buf->len;
  GKI_unlock();
  // Called after queuing, since it judges by what the queue now holds whether the peer has to
  // stop.
  port_flow_control_peer(p_port, FALSE, 0);
  if (p_port->rx.user_fc) {
    // While the application holds reception back it gets no event; only the flag character is
    // remembered for later.
    if (events & PORT_EV_RXFLAG) p_port->rx_flag_ev_pending = TRUE;
    return;
  }
  Notify(p_port, events);
}

void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
  p_port->rfc.expected_rsp |= RFC_RSP_RLS;
  rfc_send_rls(p_mcb, dlci, TRUE, status);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}
