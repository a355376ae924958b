// The port layer's side of the multiplexer: what it is told when a multiplexer starts, fails or
// closes, and the multiplexer commands for a DLCI. Ports bind to a multiplexer only through the
// port API; until one is bound, these are the answers for a DLCI without a port.
#include <cstring>

#include "stack/rfcomm/rfc_int.h"

namespace {

bool HasPorts(const tRFC_MCB* p_mcb) {
  for (UINT8 inx : p_mcb->port_inx)
    if (inx != 0) return true;
  return false;
}

}  // namespace

void PORT_StartInd(tRFC_MCB* p_mcb) { RFCOMM_StartRsp(p_mcb, 0); }

void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result) {
  if (result != 0) {
    RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
    rfc_mcb_release(p_mcb);
    return;
  }
  if (!HasPorts(p_mcb)) rfc_mcb_check_idle(p_mcb);
}

void PORT_CloseInd(tRFC_MCB* p_mcb) { rfc_mcb_release(p_mcb); }

void Port_TimeOutCloseMux(tRFC_MCB*) {}

void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  RFCOMM_TRACE_EVENT("PORT_FlowInd fc:%d", !enable_data);
  if (dlci == 0) p_mcb->peer_ready = enable_data;
}

void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16, UINT8, UINT8) {
  RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
  rfc_send_dm(p_mcb, dlci, FALSE);
  rfc_mcb_check_idle(p_mcb);
}

void PORT_ParNegCnf(tRFC_MCB*, UINT8, UINT16, UINT8, UINT8) {}
void PORT_ControlInd(tRFC_MCB*, UINT8, const tPORT_CTRL*) {}
void PORT_ControlCnf(tRFC_MCB*, UINT8, const tPORT_CTRL*) {}
void PORT_LineStatusInd(tRFC_MCB*, UINT8, UINT8) {}

void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request) {
  if (!is_command) return;
  // Without a port the answer accepts nothing: zero settings, mask 0.
  const tPORT_STATE zero{};
  (void)is_request;
  rfc_send_rpn(p_mcb, rfc_cb.rx_frame.dlci, FALSE, &zero, 0);
}
