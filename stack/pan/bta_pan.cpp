// The BTA PAN call-ins and actions that sit with PAN.
#include "stack/pan/bta_pan.h"

#include <cstring>

#include "stack/btu/btu.h"
#include "stack/pan/pan_int.h"

// Moves frames and events between PAN and the application's call-outs. Most call-ins post a
// message to the BTU task, and the actions then work on the connection's tBTA_PAN_SCB. Frames for
// the application wait in data_queue until bta_pan_tx_path pushes them out or the call-out pulls
// them with bta_pan_ci_readbuf. Frames from the application go the other way:
// bta_pan_ci_rx_writebuf stores their parameters in the buffer itself and bta_pan_write_buf hands
// it to PAN. The block lives until bta_pan_scb_dealloc, which also empties its queue.
tBTA_PAN_CB bta_pan_cb;

namespace {

constexpr UINT32 BTA_TRACE_TYPE_ERROR = 0x500;
constexpr UINT32 BTA_TRACE_TYPE_DEBUG = 0x504;

void CoOpen(UINT16, UINT8, UINT8, UINT8, const BD_ADDR) {}
void CoHandle(UINT16, UINT8) {}
void CoTxWritebuf(UINT16, UINT8, const BD_ADDR, const BD_ADDR, UINT16, BT_HDR* p_buf, BOOLEAN, BOOLEAN) {
  TraceMsg(BTA_TRACE_TYPE_DEBUG, "bta_pan_co_tx_writebuf");
  GKI_freebuf(p_buf);
}
void SysConn(UINT8, UINT8, const BD_ADDR) {}

// Filled by position, so it must follow the field order of tBTA_PAN_SEAMS. CoHandle stands for
// co_close, co_tx_path and co_rx_path, whose equal signatures would hide a swap from the compiler.
constexpr tBTA_PAN_SEAMS kDefaultSeams = {CoOpen, CoHandle, CoHandle, CoHandle, CoTxWritebuf, SysConn, SysConn};

// A message for module 0x0D to the BTU task, the PAN handle in its layer-specific word.
void Post(BT_HDR* p_msg, UINT16 event, UINT16 handle) {
  p_msg->event = event;
  p_msg->layer_specific = handle;
  // The message belongs to the receiving task from here on and must not be touched again.
  GKI_send_msg(BTU_TASK, BTU_BTA_MBOX, p_msg);
}

void PostSimple(UINT16 event, UINT16 handle) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  // With no buffer to be had, the event is not posted and the caller is not told.
  if (p_msg == nullptr) return;
  p_msg->len = 0;
  p_msg->offset = 0;
  Post(p_msg, event, handle);
}

void FreeQueue(tBTA_PAN_SCB* p_scb) {
  while (void* p = GKI_dequeue(&p_scb->data_queue)) GKI_freebuf(p);
}

// Buffers beyond the queue level are dropped, the oldest first.
void TrimQueue(tBTA_PAN_SCB* p_scb) {
  // With q_level 2 and five buffers queued, the three oldest are freed; a q_level of 0 empties the
  // queue.
  while (p_scb->data_queue.count > p_scb->q_level) {
    void* p = GKI_dequeue(&p_scb->data_queue);
    // Ends the loop should the count and the queue ever disagree.
    if (p == nullptr) break;
    GKI_freebuf(p);
  }
}

}  // namespace

tBTA_PAN_SEAMS bta_pan_seams = kDefaultSeams;

void bta_pan_seams_reset(void) { bta_pan_seams = kDefaultSeams; }

// ----- Call-ins ----------------------------------------------------------------------------------

void bta_pan_ci_tx_ready(UINT16 handle) { PostSimple(BTA_PAN_CI_TX_READY_EVT, handle); }

void bta_pan_ci_rx_ready(UINT16 handle) { PostSimple(BTA_PAN_CI_RX_READY_EVT, handle); }

// Needs a message of its own because the flag has to travel with it; bta_pan_tx_flow reads it
// back.
void bta_pan_ci_tx_flow(UINT16 handle, BOOLEAN enable) {
  auto* p_msg = static_cast<tBTA_PAN_CI_TX_FLOW*>(GKI_getbuf(sizeof(tBTA_PAN_CI_TX_FLOW)));
  if (p_msg == nullptr) return;
  p_msg->hdr.len = 0;
  p_msg->hdr.offset = 0;
  p_msg->enable = enable;
  Post(&p_msg->hdr, BTA_PAN_CI_TX_FLOW_EVT, handle);
}

void bta_pan_ci_rx_writebuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR* p_buf,
                            BOOLEAN ext) {
  // The payload sits behind the parameters: a buffer with less room in front is no message.
  constexpr size_t kParamsLen = sizeof(tBTA_PAN_DATA_PARAMS) - BT_HDR_SIZE;
  // An offset of exactly kParamsLen is enough. The buffer is consumed on this path too, so the
  // caller must not free it after a refusal.
  if (p_buf->offset < kParamsLen) {
    TraceMsg(BTA_TRACE_TYPE_ERROR, "bta_pan_ci_rx_writebuf: offset %d leaves no room", p_buf->offset);
    GKI_freebuf(p_buf);
    return;
  }
  auto* p_params = reinterpret_cast<tBTA_PAN_DATA_PARAMS*>(p_buf);
  std::memcpy(p_params->src, src, BD_ADDR_LEN);
  std::memcpy(p_params->dst, dst, BD_ADDR_LEN);
  // The forward field is not filled in here, and bta_pan_write_buf does not read it.
  p_params->protocol = protocol;
  p_params->ext = ext;
  Post(p_buf, BTA_PAN_CI_RX_WRITEBUF_EVT, handle);
}

// Works on the queue directly instead of posting a message. The caller owns the returned buffer;
// on null the output arguments are left as they were.
BT_HDR* bta_pan_ci_readbuf(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16* p_protocol, BOOLEAN* p_ext,
                           BOOLEAN* p_forward) {
  tBTA_PAN_SCB* p_scb = bta_pan_scb_by_handle(handle);
  if (p_scb == nullptr) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->data_queue));
  if (p_buf == nullptr) return nullptr;
  const auto* p_params = reinterpret_cast<const tBTA_PAN_DATA_PARAMS*>(p_buf);
  std::memcpy(src, p_params->src, BD_ADDR_LEN);
  std::memcpy(dst, p_params->dst, BD_ADDR_LEN);
  *p_protocol = p_params->protocol;
  *p_ext = p_params->ext;
  *p_forward = p_params->forward;
  return p_buf;
}

void bta_pan_ci_set_pfilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array, const UINT16* p_end_array) {
  PAN_SetProtocolFilters(handle, num_filters, p_start_array, p_end_array);
}

void bta_pan_ci_set_mfilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8* p_start_array,
                             const UINT8* p_end_array) {
  PAN_SetMulticastFilters(handle, num_mcast_filters, p_start_array, p_end_array);
}

// ----- Actions -----------------------------------------------------------------------------------

tBTA_PAN_SCB* bta_pan_scb_by_handle(UINT16 handle) {
  // in_use must be checked as well, since a released block is zeroed and would otherwise match
  // handle 0.
  for (tBTA_PAN_SCB& s : bta_pan_cb.scb)
    if (s.in_use && s.handle == handle) return &s;
  TraceMsg(BTA_TRACE_TYPE_ERROR, "No scb for handle %d", handle);
  return nullptr;
}

// p_scb must point into bta_pan_cb.scb, as the trace derives its index from the address.
void bta_pan_scb_dealloc(tBTA_PAN_SCB* p_scb) {
  TraceMsg(BTA_TRACE_TYPE_DEBUG, "bta_pan_scb_dealloc %d", static_cast<int>(p_scb - bta_pan_cb.scb));
  // Must come before the block is zeroed, or the queued buffers could no longer be reached to free
  // them.
  FreeQueue(p_scb);
  *p_scb = {};
}

void bta_pan_api_close(tBTA_PAN_SCB* p_scb, BT_HDR*) {
  // The result is ignored so that the close event follows even when PAN no longer knows the
  // handle. The control block itself stays until that event is handled.
  PAN_Disconnect(p_scb->handle);
  PostSimple(BTA_PAN_CONN_CLOSE_EVT, p_scb->handle);
}

void bta_pan_conn_open(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg) {
  const auto* p_conn = reinterpret_cast<const tBTA_PAN_CONN*>(p_msg);
  tBTA_PAN_OPEN open{};
  // The event is filled in before the outcome is looked at, because a failed open zeroes the
  // control block.
  std::memcpy(open.bd_addr, p_scb->bd_addr, BD_ADDR_LEN);
  open.handle = p_scb->handle;
  open.local_role = p_scb->local_role;
  open.peer_role = p_scb->peer_role;
  if (p_conn->result == BNEP_SUCCESS) {
    open.status = BTA_PAN_SUCCESS;
    bta_pan_seams.co_open(p_scb->handle, p_scb->app_id, p_scb->local_role, p_scb->peer_role, p_scb->bd_addr);
    p_scb->pan_flow_enable = TRUE;
    p_scb->app_flow_enable = TRUE;
    bta_pan_seams.sys_conn_open(BTA_PAN_SYS_ID, p_scb->app_id, p_scb->bd_addr);
  } else {
    open.status = BTA_PAN_FAIL;
    bta_pan_scb_dealloc(p_scb);
  }
  // The event data lies on the stack, so the user must copy what it wants to keep.
  if (bta_pan_cb.p_cback != nullptr) bta_pan_cb.p_cback(BTA_PAN_OPEN_EVT, &open);
}

void bta_pan_conn_close(tBTA_PAN_SCB* p_scb, BT_HDR*) {
  // Copied because the callback runs after the block has been zeroed; the system manager's report
  // comes earlier as it still needs app_id and bd_addr.
  UINT16 handle = p_scb->handle;
  bta_pan_seams.sys_conn_close(BTA_PAN_SYS_ID, p_scb->app_id, p_scb->bd_addr);
  bta_pan_scb_dealloc(p_scb);
  if (bta_pan_cb.p_cback != nullptr) bta_pan_cb.p_cback(BTA_PAN_CLOSE_EVT, &handle);
}

void bta_pan_tx_path(tBTA_PAN_SCB* p_scb, BT_HDR*) {
  if ((p_scb->data_path & BTA_PAN_TX_MASK) == BTA_PAN_TX_PULL) {
    // The call-out should take its frames during this call: whatever is over q_level afterwards is
    // dropped.
    bta_pan_seams.co_tx_path(p_scb->handle, p_scb->app_id);
    TrimQueue(p_scb);
    return;
  }
  // While the application has its flow off, frames stay queued and are not trimmed here.
  if ((p_scb->data_path & BTA_PAN_TX_MASK) != BTA_PAN_TX_PUSH || !p_scb->app_flow_enable) return;
  if (auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->data_queue))) {
    const auto* p = reinterpret_cast<const tBTA_PAN_DATA_PARAMS*>(p_buf);
    // The addresses lie inside the buffer that is given away, so the call-out gets copies that
    // outlive it.
    BD_ADDR src, dst;
    std::memcpy(src, p->src, BD_ADDR_LEN);
    std::memcpy(dst, p->dst, BD_ADDR_LEN);
    bta_pan_seams.co_tx_writebuf(p_scb->handle, p_scb->app_id, src, dst, p->protocol, p_buf, p->ext, p->forward);
  }
  // With q_level 2 and five queued, one goes out, two are dropped and two remain for later turns.
  TrimQueue(p_scb);
  // One buffer a turn: the rest go on the next message, after whatever else is waiting.
  if (p_scb->data_queue.count > 0) PostSimple(BTA_PAN_BNEP_FLOW_ENABLE_EVT, p_scb->handle);
}

void bta_pan_rx_path(tBTA_PAN_SCB* p_scb, BT_HDR*) {
  if ((p_scb->data_path & BTA_PAN_RX_MASK) != BTA_PAN_RX_PULL) return;
  // The call-out is asked to pull only while PAN itself has the connection up.
  const tPAN_CONN* p_pcb = pan_get_pcb_by_handle(p_scb->handle);
  if (p_pcb != nullptr && p_pcb->con_state == PAN_STATE_CONNECTED)
    bta_pan_seams.co_rx_path(p_scb->handle, p_scb->app_id);
}

void bta_pan_tx_flow(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg) {
  // Only notes the flag; frames already queued wait for the next run of bta_pan_tx_path.
  p_scb->app_flow_enable = reinterpret_cast<const tBTA_PAN_CI_TX_FLOW*>(p_msg)->enable;
}

void bta_pan_write_buf(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg) {
  if ((p_scb->data_path & BTA_PAN_RX_MASK) != BTA_PAN_RX_PUSH) {
    // Nobody would ever take it.
    GKI_freebuf(p_msg);
    return;
  }
  const auto* p = reinterpret_cast<const tBTA_PAN_DATA_PARAMS*>(p_msg);
  // Copied out because PAN_WriteBuf takes the buffer over, parameters included. Note that it
  // expects the destination before the source.
  BD_ADDR src, dst;
  std::memcpy(src, p->src, BD_ADDR_LEN);
  std::memcpy(dst, p->dst, BD_ADDR_LEN);
  PAN_WriteBuf(p_scb->handle, dst, src, p->protocol, p_msg, p->ext);
}

void bta_pan_free_buf(tBTA_PAN_SCB*, BT_HDR* p_msg) { GKI_freebuf(p_msg); }
