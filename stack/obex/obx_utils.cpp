// Transport helpers shared by both transports: timers, the receive queue and its flow control,
// buffer release, opcode verification and the single-response-mode headers.
#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"

namespace {

// Keeps an OBEX connection's packets, timers and flow control in order, working on the common
// tOBX_COMM_CB that client and server sessions share. Received packets gather in rx_q:
// obx_queue_rx stops the peer once the queue is over its limit, and obx_flow_control starts it
// again after packets are taken off. A read held up for want of a buffer is marked by wait_buf and
// tried again from obx_flow_control or the retry timer. The remaining functions turn opcodes into
// state machine events and track single response mode in the srm bits.
bool is_client(const tOBX_COMM_CB* p_pcb) { return (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0; }

// The packet being sent is a Disconnect (request on a client, response on a server).
bool sending_disconnect(const tOBX_COMM_CB* p_pcb) {
  if (p_pcb->p_txmsg == nullptr) return false;
  // The packet's kind travels in the event field of its header, so that field must be set before
  // the timer is started.
  return p_pcb->p_txmsg->event == (is_client(p_pcb) ? OBX_KIND_DISCONNECT_REQ : OBX_KIND_DISCONNECT_RSP);
}

}  // namespace

// The transport is not stored as such; the send function installed on the connection tells it.
BOOLEAN obx_is_l2c(const tOBX_COMM_CB* p_pcb) { return p_pcb->p_send_fn == obx_l2c_snd_msg; }

// A timeout_val of 0 turns timing off, for a Disconnect too. The Disconnect timeout is chosen from
// p_txmsg, so the packet must still hang there when this is called.
void obx_start_timer(tOBX_COMM_CB* p_pcb) {
  if (obx_cb.timeout_val == 0) return;
  const UINT16 type = is_client(p_pcb) ? BTU_TTYPE_OBX_CLIENT_TO : BTU_TTYPE_OBX_SERVER_TO;
  const UINT32 val = sending_disconnect(p_pcb) ? OBX_DISC_TIMEOUT : obx_cb.timeout_val;
  btu_start_timer(&p_pcb->tle, type, val);
  OBX_TRACE_DEBUG("obx_start_timer type: %d, val:%d, p_tle:0x%x", type, val, &p_pcb->tle);
}

void obx_stop_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  btu_stop_timer(p_tle);
  OBX_TRACE_DEBUG("obx_stop_timer p_tle:0x%x", p_tle);
}

void obx_cl_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_cb = reinterpret_cast<tOBX_CL_CB*>(p_tle->param);
  // The timer entry carries the control block's address, which counts only if the lookup still
  // finds it and its handle is not 0.
  if (p_cb == nullptr || obx_cl_cb_by_lcb(&p_cb->ll_cb) == nullptr || p_cb->ll_cb.handle == 0) return;
  // Handle and callback are copied first, so the report to the user does not depend on what the
  // state machine does to the block.
  const tOBX_HANDLE handle = p_cb->ll_cb.handle;
  tOBX_CL_CBACK* p_cback = p_cb->p_cback;
  // Rearmed before the event is run, so that a handler that stops the timer has the last word.
  if (obx_cb.timeout_val != 0) btu_start_timer(&p_cb->ll_cb.tle, BTU_TTYPE_OBX_CLIENT_TO, obx_cb.timeout_val);
  obx_sm_seams.csm_event(p_cb, OBX_TIMEOUT_CEVT, nullptr);
  tOBX_EVT_PARAM param = {};
  if (p_cback != nullptr) p_cback(handle, OBX_TIMEOUT_EVT, 0, param, nullptr);
}

void obx_sr_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_scb = reinterpret_cast<tOBX_SR_SESS_CB*>(p_tle->param);
  if (p_scb == nullptr || obx_sr_scb_by_lcb(&p_scb->ll_cb) == nullptr || p_scb->ll_cb.handle == 0) return;
  const tOBX_HANDLE handle = p_scb->ll_cb.handle;
  // Two handles are in play: p_scb->handle finds the server that owns the callback, while the
  // session's ll_cb.handle is what the callback receives.
  const tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  tOBX_SR_CBACK* p_cback = p_cb != nullptr ? p_cb->p_cback : nullptr;
  if (obx_cb.timeout_val != 0) btu_start_timer(&p_scb->ll_cb.tle, BTU_TTYPE_OBX_SERVER_TO, obx_cb.timeout_val);
  obx_sm_seams.ssm_event(p_scb, OBX_TIMEOUT_SEVT, nullptr);
  tOBX_EVT_PARAM param = {};
  if (p_cback != nullptr) p_cback(handle, OBX_TIMEOUT_EVT, param, nullptr);
}

void obx_queue_rx(tOBX_COMM_CB* p_pcb, BT_HDR* p_pkt) {
  GKI_enqueue(&p_pcb->rx_q, p_pkt);
  // The packet is already counted here and is kept even over the limit. With max_rx_qcount 4, the
  // fifth queued packet stops the peer; stopped keeps a sixth from asking again.
  if (p_pcb->rx_q.count > obx_cb.max_rx_qcount && !p_pcb->stopped) {
    p_pcb->stopped = TRUE;
    if (obx_is_l2c(p_pcb)) L2CA_FlowControl(p_pcb->id, FALSE);
    else PORT_FlowControl(p_pcb->id, FALSE);
  }
}


namespace {
void flow_on(tOBX_COMM_CB* p_pcb) {
  // Cleared before the transport is called: the data event it raises may fill the queue and set
  // stopped again, and clearing afterwards would lose that.
  p_pcb->stopped = FALSE;
  if (obx_is_l2c(p_pcb)) L2CA_FlowControl(p_pcb->id, TRUE);
  else PORT_FlowControl(p_pcb->id, TRUE);  // raises a data event for what the port holds
}
}  // namespace

void obx_start_retry(tOBX_COMM_CB* p_pcb) {
  // The response timer uses the same types, so an expiry does not show by its type which of the
  // two timers ran out; obx_retry_timeout tells them apart by the entry's address.
  const UINT16 type = is_client(p_pcb) ? BTU_TTYPE_OBX_CLIENT_TO : BTU_TTYPE_OBX_SERVER_TO;
  p_pcb->retry_tle.param = reinterpret_cast<uintptr_t>(p_pcb);
  btu_start_timer(&p_pcb->retry_tle, type, 1);
}

// TRUE means that the entry was a retry timer and is dealt with, even if no read was waiting any
// more. FALSE leaves it to be handled as a response timeout.
BOOLEAN obx_retry_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  auto retry = [p_tle](tOBX_COMM_CB* p) {
    if (&p->retry_tle != p_tle) return false;
    if (p->handle != 0 && p->wait_buf && p->stopped) flow_on(p);
    return true;
  };
  for (tOBX_CL_CB& cb : obx_cb.client)
    if (retry(&cb.ll_cb)) return TRUE;
  for (tOBX_SR_SESS_CB& scb : obx_cb.sr_sess)
    if (retry(&scb.ll_cb)) return TRUE;
  return FALSE;
}

void obx_flow_control(tOBX_COMM_CB* p_pcb) {
  OBX_TRACE_DEBUG("obx_flow_control stopped:%d", p_pcb->stopped);
  // With a limit of 4 the peer is stopped at five packets and started again at four, so call this
  // after taking a packet off the queue.
  if (p_pcb->stopped && p_pcb->rx_q.count <= obx_cb.max_rx_qcount) flow_on(p_pcb);
  // A packet taken from a queue may have given a large buffer back: reads that wait for one try
  // again (GKI tells nobody when a buffer comes free).
  auto retry = [](tOBX_COMM_CB* p) {
    // The connection that waits may be a different one from p_pcb, hence the walk over clients and
    // server sessions.
    if (p->handle != 0 && p->wait_buf && p->stopped && p->rx_q.count <= obx_cb.max_rx_qcount) flow_on(p);
  };
  for (tOBX_CL_CB& cb : obx_cb.client) retry(&cb.ll_cb);
  for (tOBX_SR_SESS_CB& scb : obx_cb.sr_sess) retry(&scb.ll_cb);
}

// Drops what the connection still holds. Pointers are cleared as their buffers go, so a second
// call finds nothing to free.
void obx_free_buf(tOBX_COMM_CB* p_pcb) {
  if (p_pcb->p_rxmsg != nullptr) {
    OBX_TRACE_WARNING("obx_free_buf release p_rxmsg");
    GKI_freebuf(p_pcb->p_rxmsg);
    p_pcb->p_rxmsg = nullptr;
  }
  while (void* p = GKI_dequeue(&p_pcb->rx_q)) {
    OBX_TRACE_WARNING("obx_free_buf release rx_q");
    GKI_freebuf(p);
  }
  // With the timer stopped and wait_buf clear, neither retry path will turn the flow on for a read
  // that has been given up.
  btu_stop_timer(&p_pcb->retry_tle);
  p_pcb->wait_buf = FALSE;
  if (p_pcb->p_txmsg != nullptr) {
    OBX_TRACE_WARNING("obx_free_buf release p_txmsg");
    GKI_freebuf(p_pcb->p_txmsg);
    p_pcb->p_txmsg = nullptr;
  }
}

UINT8 obx_verify_request(UINT8 opcode, UINT16* p_kind) {
  const bool final = (opcode & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("obx_verify_request opcode 0x%x: final:%d", opcode, final);
  UINT8 evt = OBX_BAD_SM_EVT;
  // This kind is also what the caller gets along with OBX_BAD_SM_EVT, for an unknown opcode or a
  // missing final bit.
  UINT16 kind = OBX_KIND_HDRS;
  switch (opcode & ~OBX_FINAL) {
    case OBX_REQ_CONNECT: if (final) { evt = OBX_CONNECT_REQ_SEVT; kind = OBX_KIND_CONNECT_REQ; } break;
    case OBX_REQ_DISCONNECT: if (final) { evt = OBX_DISCNT_REQ_SEVT; kind = OBX_KIND_DISCONNECT_REQ; } break;
    // Put and Get may span several packets, so they are accepted with or without the final bit;
    // the other requests must have it.
    case OBX_REQ_PUT: evt = OBX_PUT_REQ_SEVT; kind = OBX_KIND_PUT_REQ; break;
    case OBX_REQ_GET: evt = OBX_GET_REQ_SEVT; kind = OBX_KIND_GET_REQ; break;
    case OBX_REQ_SETPATH: if (final) { evt = OBX_SETPATH_REQ_SEVT; kind = OBX_KIND_SETPATH_REQ; } break;
    case OBX_REQ_ACTION: if (final) { evt = OBX_ACTION_REQ_SEVT; kind = OBX_KIND_ACTION_REQ; } break;
    case OBX_REQ_SESSION: if (final) { evt = OBX_SESSION_REQ_SEVT; kind = OBX_KIND_SESSION_REQ; } break;
    case OBX_REQ_ABORT: if (final) { evt = OBX_ABORT_REQ_SEVT; kind = OBX_KIND_ABORT_REQ; } break;
    default: break;
  }
  if (p_kind != nullptr) *p_kind = kind;
  return evt;
}

UINT8 obx_verify_response(UINT8 code) {
  if ((code & OBX_FINAL) == 0) return OBX_BAD_SM_EVT;
  const UINT8 c = code & ~OBX_FINAL;
  if (c == OBX_RSP_CONTINUE) return OBX_CONT_CFM_CEVT;
  // Codes outside these ranges are refused, not treated as failures. 0xA0 becomes 0x20 and gives
  // OBX_OK_CFM_CEVT, 0xC4 becomes 0x44 and gives OBX_FAIL_CFM_CEVT, while 0xA7 becomes 0x27 and is
  // bad.
  const bool ok = (c >= 0x20 && c <= 0x26) || (c >= 0x30 && c <= 0x35) || (c >= 0x40 && c <= 0x55) ||
                  c == 0x60 || c == 0x61;
  if (!ok) return OBX_BAD_SM_EVT;
  return c < 0x27 ? OBX_OK_CFM_CEVT : OBX_FAIL_CFM_CEVT;
}

// ----- Single response mode ----------------------------------------------------------------------------

UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_read_srm srm:0x%x", *p_srm);
  if (*p_srm == 0) return 0;
  // The old bits are kept because OBX_SRM_REQING is cleared next: a client's request can be
  // confirmed by the first response read after it, not by a later one.
  const UINT8 old_srm = *p_srm;
  *p_srm = static_cast<UINT8>(*p_srm & ~OBX_SRM_REQING);
  bool allowed = false;
  bool noted = false;
  UINT8 value = 0;
  if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM, &value) && value == OBX_HI_SRM_ENABLE) {
    // On a server the header is the peer's request and is noted as such. On a client it engages
    // the mode only if obx_add_srm_req had asked for it.
    if (!is_client) {
      *p_srm |= OBX_SRM_REQING;
      allowed = noted = true;
    } else if (old_srm & OBX_SRM_REQING) {
      *p_srm |= OBX_SRM_ENGAGE;
      allowed = noted = true;
    }
    OBX_TRACE_DEBUG("SRM :0x%x srm:0x%x old_srm:0x%x", value, *p_srm, old_srm);
  }
  // Without a fresh SRM header, a wait is honoured only if the packet before it carried an
  // honoured one. After one packet without a wait, later waits are ignored.
  if (!noted) allowed = (old_srm & OBX_SRM_PARAM_AL) != 0;
  UINT8 param = 0;
  const bool wait = OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM_PARAM, &param) && param == OBX_HI_SRM_PARAM_WAIT;
  UINT8 result = 0;
  if (wait && allowed) {
    *p_srm |= OBX_SRM_PARAM_AL;
    result = is_client ? (OBX_SRMP_WAIT_FLAG | OBX_SRMP_WAIT) : OBX_SRMP_WAIT_FLAG;
  } else {
    *p_srm = static_cast<UINT8>(*p_srm & ~OBX_SRM_PARAM_AL);
  }
  OBX_TRACE_DEBUG("SRM_PARAM :0x%x srm:0x%x allowed:%d clear:%d", param, *p_srm, allowed, result == 0);
  return result;
}

UINT8 obx_add_srm_req(tOBX_CL_CB* p_cb, UINT8 opcode, BT_HDR* p_pkt) {
  // Must stay equal to the number the client state machine gives its connected state.
  constexpr UINT8 kClientConnected = 5;
  if ((p_cb->srm & OBX_SRM_ENABLE) == 0 || p_cb->state != kClientConnected || p_pkt == nullptr) return 0;
  const UINT8 op = opcode & ~OBX_FINAL;
  if (op == OBX_REQ_PUT) {
    UINT8 num_body = 0;
    const UINT8 num = OBX_ReadNumHdrs(p_pkt, &num_body);
    // A Put made of body headers alone, say two out of two, continues an earlier one. The result 1
    // tells the caller to drop it; the packet is not freed here. With three headers and one body
    // it gets the SRM header instead.
    if (num != 0 && num == num_body) {
      OBX_TRACE_DEBUG("it is left-over, drop it");
      return 1;
    }
    p_cb->srm |= OBX_SRM_REQING | OBX_SRM_WAIT;
    OBX_Add1ByteHdr(p_pkt, OBX_HI_SRM, OBX_HI_SRM_ENABLE);
  } else if (op == OBX_REQ_GET) {
    // OBX_SRM_REQING is what obx_read_srm looks for when the response arrives.
    p_cb->srm |= OBX_SRM_REQING;
    OBX_Add1ByteHdr(p_pkt, OBX_HI_SRM, OBX_HI_SRM_ENABLE);
  }
  OBX_TRACE_DEBUG("cb srm: 0x%x/0x%x", p_cb->srm, p_cb->srmp);
  return 0;
}
