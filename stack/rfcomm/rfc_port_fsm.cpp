// The data-link (DLC) state machine of a port: one table of actions by state and event, with the
// security check before SABME (originator) or before UA (acceptor).
#include <algorithm>

#include "gki/gki.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Takes a port's data link from closed to opened and back. rfc_port_sm_execute picks an action
// from kTable by state and event, and actions that change the state do so themselves. An
// originator passes the security check, sends SABME and opens on UA; an acceptor gets SABME,
// passes the check, asks the port layer through PORT_DlcEstablishInd and sends UA once
// RFCOMM_DlcEstablishRsp accepts. Data buffers belong to the machine once passed in. Credits sent
// and received are counted per port and stop or restart its sending.
constexpr int kNumStates = 6;
// SEC_COMPLETE has the highest event code. A new event above it needs a larger count and another
// column in every row of kTable.
constexpr int kNumEvents = RFC_EVENT_SEC_COMPLETE + 1;
constexpr UINT32 kRfcommProtocol = 3;  // the multiplexer protocol of the security records
// Differs from the 1 that other failed opens report, so the port layer can tell a failed security
// check apart.
constexpr UINT16 kSecFailedError = 112;

const char* const kStateNames[kNumStates] = {"closed", "sabme_wait_ua", "orig_wait_sec_check",
                                             "term_wait_sec_check", "opened", "disc_wait_ua"};

typedef void (*tPORT_ACTION)(tPORT* p_port, UINT8 event, void* p_data);

tRFC_MCB* Mcb(tPORT* p_port) { return p_port->rfc.p_mcb; }

void SecCheckDone(const BD_ADDR, UINT8, void* p_ref_data, UINT8 result) {
  auto* p_port = static_cast<tPORT*>(p_ref_data);
  // The result arrives by callback, when the port may have been freed or moved on. It counts only
  // for a port in use that is still in one of the two waiting states.
  if (!p_port->in_use) return;
  if (p_port->rfc.state != RFC_STATE_ORIG_WAIT_SEC_CHECK && p_port->rfc.state != RFC_STATE_TERM_WAIT_SEC_CHECK)
    return;
  rfc_port_sm_execute(p_port, RFC_EVENT_SEC_COMPLETE, &result);
}

void SecCheck(tPORT* p_port, BOOLEAN is_originator) {
  // Half the DLCI is the server channel in either direction: 10 and 11 both give 5.
  btm_sec_mx_access_request(Mcb(p_port)->bd_addr, BT_PSM_RFCOMM, is_originator, kRfcommProtocol,
                            p_port->dlci / 2, SecCheckDone, p_port);
}

// ----- Actions ------------------------------------------------------------------------------------

void Error(tPORT* p_port, UINT8 event, void*) {
  RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc.state, event);
}
void Nothing(tPORT*, UINT8, void*) {}
void FreeData(tPORT*, UINT8, void* p_data) {
  if (p_data != nullptr) GKI_freebuf(p_data);
}
void Closed(tPORT* p_port, UINT8, void*) { rfc_port_closed(p_port); }
void Ua(tPORT* p_port, UINT8, void*) { rfc_send_ua(Mcb(p_port), p_port->dlci); }
void DmNotFinal(tPORT* p_port, UINT8, void* p_data) {
  FreeData(p_port, 0, p_data);
  rfc_send_dm(Mcb(p_port), p_port->dlci, FALSE);
}
void DmFinal(tPORT* p_port, UINT8, void*) { rfc_send_dm(Mcb(p_port), p_port->dlci, TRUE); }
void TimeoutCloseMux(tPORT* p_port, UINT8 event, void* p_data) {
  tRFC_MCB* p_mcb = Mcb(p_port);
  // Read before the multiplexer is closed, which may change the port, so the trace shows the state
  // in which the timeout struck.
  const UINT8 state = p_port->rfc.state;
  if (p_mcb != nullptr) Port_TimeOutCloseMux(p_mcb);
  RFCOMM_TRACE_ERROR("Port error state %d event %d", state, event);
  (void)p_data;
}

void ClosedSabme(tPORT* p_port, UINT8, void*) {
  // A timeout of a connected multiplexer closes it, so its timer must not run on while a channel
  // is being opened.
  rfc_timer_stop(Mcb(p_port));
  // The state is set before the check starts, because SecCheckDone discards a result that arrives
  // in any state but the waiting ones.
  p_port->rfc.state = RFC_STATE_TERM_WAIT_SEC_CHECK;
  SecCheck(p_port, FALSE);
}
void ClosedOpen(tPORT* p_port, UINT8, void*) {
  p_port->rfc.state = RFC_STATE_ORIG_WAIT_SEC_CHECK;
  SecCheck(p_port, TRUE);
}

void WaitUaUa(tPORT* p_port, UINT8, void*) {
  rfc_port_timer_stop(p_port);
  // Set before the confirmation: data the port layer sent from within that call would be ignored
  // and freed in SABME_WAIT_UA.
  p_port->rfc.state = RFC_STATE_OPENED;
  PORT_DlcEstablishCnf(Mcb(p_port), p_port->dlci, Mcb(p_port)->peer_l2cap_mtu, 0);
}
void WaitUaDm(tPORT* p_port, UINT8, void*) {
  Mcb(p_port)->is_disc_initiator = TRUE;
  // The confirmation must come before rfc_port_closed, which unbinds the port from the multiplexer
  // that these arguments are read from.
  PORT_DlcEstablishCnf(Mcb(p_port), p_port->dlci, Mcb(p_port)->peer_l2cap_mtu, 1);
  rfc_port_closed(p_port);
}
void WaitUaDisc(tPORT* p_port, UINT8, void*) {
  rfc_send_ua(Mcb(p_port), p_port->dlci);
  PORT_DlcEstablishCnf(Mcb(p_port), p_port->dlci, Mcb(p_port)->peer_l2cap_mtu, 1);
  rfc_port_closed(p_port);
}
void WaitUaTimeout(tPORT* p_port, UINT8, void*) {
  p_port->rfc.state = RFC_STATE_CLOSED;
  PORT_DlcEstablishCnf(Mcb(p_port), p_port->dlci, Mcb(p_port)->peer_l2cap_mtu, 1);
}
void Close(tPORT* p_port, UINT8, void*) {
  // If neither UA nor DM answers the DISC, this timeout closes the port, so a silent peer cannot
  // hold it in DISC_WAIT_UA.
  rfc_port_timer_start(p_port, RFC_T_DISC);
  rfc_send_disc(Mcb(p_port), p_port->dlci);
  p_port->rfc.state = RFC_STATE_DISC_WAIT_UA;
}

void OrigClose(tPORT* p_port, UINT8, void*) {
  // No SABME has gone out yet, so the peer needs no DISC; dropping the pending security request is
  // enough. It needs the peer's address and so comes before the unbinding.
  btm_sec_abort_access_req(Mcb(p_port)->bd_addr);
  rfc_port_closed(p_port);
}
void OrigData(tPORT*, UINT8, void* p_data) {
  RFCOMM_TRACE_ERROR("Port error state Orig Wait Sec event Data");
  if (p_data != nullptr) GKI_freebuf(p_data);
}
void OrigSecComplete(tPORT* p_port, UINT8, void* p_data) {
  // The peer has seen nothing of this channel so far, so a failed check is reported only to our
  // own port layer.
  if (*static_cast<UINT8*>(p_data) != BTM_SUCCESS) {
    Mcb(p_port)->is_disc_initiator = TRUE;
    PORT_DlcEstablishCnf(Mcb(p_port), p_port->dlci, 0, kSecFailedError);
    rfc_port_closed(p_port);
    return;
  }
  rfc_send_sabme(Mcb(p_port), p_port->dlci);
  rfc_port_timer_start(p_port, RFC_T_SABME_UA);
  p_port->rfc.state = RFC_STATE_SABME_WAIT_UA;
}

void TermDisc(tPORT* p_port, UINT8, void*) {
  btm_sec_abort_access_req(Mcb(p_port)->bd_addr);
  p_port->rfc.state = RFC_STATE_CLOSED;
  rfc_send_ua(Mcb(p_port), p_port->dlci);
  PORT_DlcReleaseInd(Mcb(p_port), p_port->dlci);
}
void TermEstablishRsp(tPORT* p_port, UINT8, void* p_data) {
  // The data is a UINT16 here but a UINT8 for SEC_COMPLETE; each sender must pass a pointer to the
  // matching type.
  if (*static_cast<UINT16*>(p_data) != 0) {
    if (Mcb(p_port) != nullptr) rfc_send_dm(Mcb(p_port), p_port->dlci, TRUE);
    return;
  }
  rfc_send_ua(Mcb(p_port), p_port->dlci);
  p_port->rfc.state = RFC_STATE_OPENED;
}
void TermClear(tPORT* p_port, UINT8, void*) {
  btm_sec_abort_access_req(Mcb(p_port)->bd_addr);
  rfc_port_closed(p_port);
}
void TermData(tPORT*, UINT8, void* p_data) {
  RFCOMM_TRACE_ERROR("Port error state Term Wait Sec event Data");
  if (p_data != nullptr) GKI_freebuf(p_data);
}
void TermSecComplete(tPORT* p_port, UINT8, void* p_data) {
  if (*static_cast<UINT8*>(p_data) != BTM_SUCCESS) {
    rfc_send_dm(Mcb(p_port), p_port->dlci, TRUE);
    Mcb(p_port)->is_disc_initiator = TRUE;
    port_rfc_closed(p_port, PORT_SEC_FAILED);
    return;
  }
  // The state stays TERM_WAIT_SEC_CHECK while the port layer decides. Its answer comes back as
  // ESTABLISH_RSP, and only then does the UA go out.
  PORT_DlcEstablishInd(Mcb(p_port), p_port->dlci, Mcb(p_port)->peer_l2cap_mtu);
}

void OpenedDm(tPORT* p_port, UINT8, void*) {
  PORT_DlcReleaseInd(Mcb(p_port), p_port->dlci);
  rfc_port_closed(p_port);
}
void OpenedDisc(tPORT* p_port, UINT8, void*) {
  p_port->rfc.state = RFC_STATE_CLOSED;
  rfc_send_ua(Mcb(p_port), p_port->dlci);
  // The peer gets its UA at once in either case. Only the release indication waits when received
  // data is still unread.
  if (p_port->rx.queue.count == 0) {
    PORT_DlcReleaseInd(Mcb(p_port), p_port->dlci);
    return;
  }
  // The user gets a moment to read what already arrived.
  RFCOMM_TRACE_DEBUG("port queue is not empty");
  // If this runs out, the timeout finds the port in CLOSED, where TimeoutCloseMux asks for the
  // whole multiplexer to be closed.
  rfc_port_timer_start(p_port, RFC_T_DISC);
}
void OpenedUih(tPORT* p_port, UINT8, void* p_data) {
  PORT_DataInd(Mcb(p_port), p_port->dlci, static_cast<BT_HDR*>(p_data));
}
void OpenedData(tPORT* p_port, UINT8, void* p_data) {
  auto* p_buf = static_cast<BT_HDR*>(p_data);
  tRFC_MCB* p_mcb = Mcb(p_port);
  // layer_specific tells rfc_send_uih_frame how many credits to add, so a value left over in the
  // buffer must be cleared first.
  p_buf->layer_specific = 0;
  // Missing credits ride on the data when the frame has room for the credit octet.
  if (p_mcb->flow == RFC_FLOW_CREDIT && p_buf->len < p_port->peer_mtu && !p_port->rx.user_fc &&
      p_port->credit_rx < p_port->credit_rx_max) {
    // With credit_rx_max 10 and credit_rx 3 the frame grants 7 credits, and credit_rx is back at
    // 10. None are granted while the user holds reception off through user_fc.
    p_buf->layer_specific = static_cast<UINT16>(p_port->credit_rx_max - p_port->credit_rx);
    p_port->credit_rx = p_port->credit_rx_max;
    p_port->rx.peer_fc = FALSE;
  }
  rfc_send_uih_frame(p_mcb, p_port->dlci, p_buf);
  rfc_dec_credit(p_port);
}

void DiscWaitUa(tPORT* p_port, UINT8, void*) {
  Mcb(p_port)->is_disc_initiator = TRUE;
  rfc_port_closed(p_port);
}

// Rows by state; columns by event: SABME UA DM DISC UIH TIMEOUT (6) (7) (8) OPEN (10)
// ESTABLISH_RSP CLOSE CLEAR DATA SEC_COMPLETE. Null: ignored.
constexpr tPORT_ACTION kTable[kNumStates][kNumEvents] = {
    // CLOSED
    {ClosedSabme, Nothing, Closed, DmNotFinal, DmNotFinal, TimeoutCloseMux, nullptr, nullptr, nullptr,
     ClosedOpen, nullptr, nullptr, nullptr, Nothing, nullptr, nullptr},
    // SABME_WAIT_UA
    {Ua, WaitUaUa, WaitUaDm, WaitUaDisc, FreeData, WaitUaTimeout, nullptr, nullptr, nullptr, Error, nullptr,
     Error, Close, Closed, nullptr, nullptr},
    // ORIG_WAIT_SEC_CHECK
    {Error, nullptr, nullptr, nullptr, FreeData, nullptr, nullptr, nullptr, nullptr, Error, nullptr, nullptr,
     OrigClose, nullptr, OrigData, OrigSecComplete},
    // TERM_WAIT_SEC_CHECK
    {Nothing, nullptr, nullptr, TermDisc, FreeData, nullptr, nullptr, nullptr, nullptr, Error, nullptr,
     TermEstablishRsp, Error, TermClear, TermData, TermSecComplete},
    // OPENED
    {Ua, Nothing, OpenedDm, OpenedDisc, OpenedUih, TimeoutCloseMux, nullptr, nullptr, nullptr, Error, nullptr,
     nullptr, Close, Closed, OpenedData, nullptr},
    // DISC_WAIT_UA
    {DmFinal, DiscWaitUa, Closed, DmFinal, DmNotFinal, Closed, nullptr, nullptr, nullptr, Error, nullptr, Error,
     nullptr, Closed, FreeData, nullptr},
};

}  // namespace

void rfc_port_sm_execute(tPORT* p_port, UINT8 event, void* p_data) {
  // RFCOMM_DlcReleaseReq passes its lookup result on unchecked, so a null port is expected here.
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("NULL port event %d", event);
    return;
  }
  const UINT8 state = p_port->rfc.state;
  if (state >= kNumStates || event >= kNumEvents) return;
  const tPORT_ACTION action = kTable[state][event];
  if (action == nullptr) {
    RFCOMM_TRACE_WARNING("Port state %s Event ignored %d", kStateNames[state], event);
    // An ignored data request still owns its buffer. UIH needs no such care, as every row of the
    // table has an action for it.
    if (event == RFC_EVENT_DATA && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  action(p_port, event, p_data);
}

void rfc_port_closed(tPORT* p_port) {
  // The timer stops first so that it cannot fire on a closed port. The port layer is told last,
  // when state and binding are already reset, so callers must use Mcb(p_port) before calling this.
  rfc_port_timer_stop(p_port);
  p_port->rfc.state = RFC_STATE_CLOSED;
  port_unbind(p_port);
  port_rfc_closed(p_port, PORT_CLOSED);
}

void rfc_dec_credit(tPORT* p_port) {
  if (p_port->rfc.p_mcb == nullptr || p_port->rfc.p_mcb->flow != RFC_FLOW_CREDIT) return;
  if (p_port->credit_tx > 0) p_port->credit_tx--;
  // Sending the last frame takes the credit from 1 to 0 and stops the port until rfc_inc_credit
  // reports new credits.
  if (p_port->credit_tx == 0) p_port->tx.peer_fc = TRUE;
}

void rfc_inc_credit(tPORT* p_port, UINT8 credit) {
  if (p_port->rfc.p_mcb == nullptr || p_port->rfc.p_mcb->flow != RFC_FLOW_CREDIT) return;
  p_port->credit_tx = static_cast<UINT16>(p_port->credit_tx + credit);
  RFCOMM_TRACE_EVENT("rfc_inc_credit:%d", p_port->credit_tx);
  // Only a port that had stopped needs to be told; one still holding credits just gets a larger
  // count.
  if (p_port->tx.peer_fc) PORT_FlowInd(p_port->rfc.p_mcb, p_port->dlci, TRUE);
}

void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    // Without a connected multiplexer the open fails at once with result 1, and the port's state
    // is left unchanged.
    PORT_DlcEstablishCnf(p_mcb, dlci, mtu, 1);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_OPEN, nullptr);
}

void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16, UINT16 result) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // Accepting is too late once the multiplexer is gone, so the port layer gets a release. A
  // refusal still goes to the state machine, where TermEstablishRsp allows for a missing control
  // block.
  if (p_mcb->state != RFC_MX_STATE_CONNECTED && result == 0) {
    PORT_DlcReleaseInd(p_mcb, dlci);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_ESTABLISH_RSP, &result);
}

void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci) {
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_CLOSE, nullptr);
}

void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    // The buffer is used up on this path too, so the caller must not touch it after the call.
    GKI_freebuf(p_buf);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_EVENT_DATA, p_buf);
}
