// Port negotiation (RPN) on the port side: the peer's proposals and queries, and our own query of a
// modem-type port with its hardware flow-control fallback before the modem signals go out.
#include <cstring>

#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Flow-control types and the mask pairs that accept them.
constexpr UINT8 kFcRtrBoth = 0x0C;  // RTR on input and output
constexpr UINT8 kFcRtcBoth = 0x30;  // RTC on input and output
constexpr UINT16 kMaskRtrBoth = 0x0C00;
constexpr UINT16 kMaskRtcBoth = 0x3000;
constexpr UINT16 kMaskFlow = 0x3F00;

constexpr UINT16 kMaskBaud = 0x0001;
constexpr UINT16 kMaskDataBits = 0x0002;
constexpr UINT16 kMaskStopBits = 0x0004;
constexpr UINT16 kMaskParity = 0x0008;
constexpr UINT16 kMaskParityType = 0x0010;
constexpr UINT16 kMaskXon = 0x0020;
constexpr UINT16 kMaskXoff = 0x0040;

// The received values where the mask names them, over `base`.
tPORT_STATE Apply(tPORT_STATE base, const tRFC_RPN& rpn) {
  const UINT16 m = rpn.param_mask;
  if (m & kMaskBaud) base.baud_rate = rpn.baud_rate;
  if (m & kMaskDataBits) base.byte_size = rpn.byte_size;
  if (m & kMaskStopBits) base.stop_bits = rpn.stop_bits;
  if (m & kMaskParity) base.parity = rpn.parity;
  if (m & kMaskParityType) base.parity_type = rpn.parity_type;
  if (m & kMaskXon) base.xon_char = rpn.xon_char;
  if (m & kMaskXoff) base.xoff_char = rpn.xoff_char;
  if (m & kMaskFlow) base.fc_type = rpn.fc_type;
  return base;
}

tPORT_STATE AllValues(const tRFC_RPN& rpn) {
  tRFC_RPN all = rpn;
  all.param_mask = RFCOMM_RPN_PM_MASK;
  return Apply(tPORT_STATE{}, all);
}

// Offers one hardware flow-control type, everything else as the peer has it.
void ProposeFlow(tPORT* p_port, tRFC_MCB* p_mcb, UINT8 fc_type, UINT16 mask) {
  p_port->peer_port_pars.fc_type = fc_type;
  p_port->rfc.expected_rsp |= RFC_RSP_RPN;
  rfc_send_rpn(p_mcb, p_port->dlci, TRUE, &p_port->peer_port_pars, mask);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}

// The answer to our query: take the peer's settings, then ask for hardware flow control unless
// it already runs one.
void QueryAnswered(tPORT* p_port, tRFC_MCB* p_mcb, const tRFC_RPN& rpn) {
  p_port->peer_port_pars = AllValues(rpn);
  const UINT8 fc = p_port->peer_port_pars.fc_type;
  if (fc == kFcRtrBoth || fc == kFcRtcBoth) {
    PORT_PortNegCnf(p_mcb, p_port->dlci, &p_port->peer_port_pars, 0);
    return;
  }
  ProposeFlow(p_port, p_mcb, kFcRtrBoth, kMaskRtrBoth);
}

// The answer to our proposal: a refused RTR falls back to RTC, a refused RTC to no flow control;
// either way the port goes on.
void ProposalAnswered(tPORT* p_port, tRFC_MCB* p_mcb, const tRFC_RPN& rpn) {
  const UINT16 m = rpn.param_mask;
  const bool accepted = (m & kMaskRtrBoth) == kMaskRtrBoth || (m & kMaskRtcBoth) == kMaskRtcBoth;
  if (!accepted) {
    if (p_port->peer_port_pars.fc_type == kFcRtrBoth) {
      ProposeFlow(p_port, p_mcb, kFcRtcBoth, kMaskRtcBoth);
      return;
    }
    p_port->peer_port_pars.fc_type = PORT_FC_OFF;
  }
  PORT_PortNegCnf(p_mcb, p_port->dlci, &p_port->peer_port_pars, 0);
}

// A listening server the peer's RPN names (its own DLCI, or the even one below an odd DLCI). Unlike
// a PN, an RPN binds nothing: the server keeps its DLCI for the PN or SABME that opens it.
tPORT* ListeningServer(UINT8 dlci) {
  for (tPORT& p : rfc_cb.port) {
    if (!p.in_use || !p.is_server || p.rfc.p_mcb != nullptr) continue;
    if (p.dlci == dlci || ((dlci & 1) && p.dlci == dlci - 1)) return &p;
  }
  return nullptr;
}

}  // namespace

void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE* p_pars) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    PORT_PortNegCnf(p_mcb, dlci, nullptr, PORT_PORT_NEG_FAILED);
    return;
  }
  p_port->rfc.expected_rsp |= p_pars != nullptr ? RFC_RSP_RPN : RFC_RSP_RPN_REPLY;
  rfc_send_rpn(p_mcb, dlci, TRUE, p_pars, RFCOMM_RPN_PM_MASK);
  rfc_port_timer_start(p_port, RFC_T_PORT_REQUEST);
}

void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE* p_pars, UINT16 mask) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) p_port = ListeningServer(dlci);
  if (p_port == nullptr) return;
  p_port->peer_port_pars = *p_pars;
  rfc_send_rpn(p_mcb, dlci, FALSE, p_pars, mask);
}

void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_STATE*, UINT16 result) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf no port");
    return;
  }
  if (result != 0) {
    p_port->error = PORT_PORT_NEG_FAILED;
    RFCOMM_DlcReleaseReq(p_mcb, dlci);
    port_rfc_closed(p_port, PORT_PORT_NEG_FAILED);
    return;
  }
  if (p_port->port_ctrl & PORT_CTRL_REQ_SENT) {
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf Control Already sent");
    return;
  }
  RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
}

void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request) {
  const tRFC_RPN& rpn = rfc_cb.rx_frame.u.rpn;
  const UINT8 dlci = rfc_cb.rx_frame.dlci;
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);

  if (is_command) {
    if (p_port == nullptr) p_port = ListeningServer(dlci);
    if (p_port == nullptr) {
      const tPORT_STATE applied = Apply(tPORT_STATE{}, rpn);
      rfc_send_rpn(p_mcb, dlci, FALSE, &applied, 0);
      return;
    }
    if (is_request) {
      rfc_send_rpn(p_mcb, dlci, FALSE, &p_port->peer_port_pars, 0);
      return;
    }
    const tPORT_STATE applied = Apply(p_port->peer_port_pars, rpn);
    PORT_PortNegInd(p_mcb, dlci, &applied, rpn.param_mask);
    return;
  }

  if (p_port == nullptr || !(p_port->rfc.expected_rsp & (RFC_RSP_RPN_REPLY | RFC_RSP_RPN))) return;
  rfc_port_timer_stop(p_port);
  if (p_port->rfc.expected_rsp & RFC_RSP_RPN_REPLY) {
    p_port->rfc.expected_rsp &= ~RFC_RSP_RPN_REPLY;
    QueryAnswered(p_port, p_mcb, rpn);
    return;
  }
  p_port->rfc.expected_rsp &= ~RFC_RSP_RPN;
  ProposalAnswered(p_port, p_mcb, rpn);
}
