// Actions of the browsing control blocks: the browsing channel of a peer, opened and closed for
// the connections bound to it, single packets only, and a message that waits for the channel.
#include <cstring>

#include "stack/avct/avct_lcb_act.h"
#include "stack/btm/btm_sec.h"

namespace {

UINT8* data_of(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

void report(tAVCT_CCB& ccb, UINT8 event, UINT16 result, BD_ADDR_PTR addr) {
  if (ccb.cc.p_ctrl_cback != nullptr) ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), event, result, addr);
}

// A connection released while its browsing channel was open waits for the channel's end.
void release_if_unbound(tAVCT_CCB& ccb) {
  // Both pointers must be null, so callers clear p_bcb first. A connection that still has its link
  // stays allocated and can open browsing again.
  if (ccb.allocated && ccb.p_lcb == nullptr && ccb.p_bcb == nullptr) avct_ccb_dealloc(&ccb, AVCT_NO_EVT, 0, nullptr);
}

}  // namespace

// Starts the browsing channel to the peer of the paired link. The outgoing service is named before
// the request so that it is in place when the channel is set up.
void avct_bcb_connect(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  BTM_SetOutService(p_lcb->peer_addr, BTM_SEC_SERVICE_AVCTP_BROWSE, 0);
  p_bcb->ch_state = AVCT_CH_CONN;
  p_bcb->ch_lcid = L2CA_ErtmConnectReq(AVCT_BR_PSM, p_lcb->peer_addr, &avct_br_ertm_info);
  // Channel id 0 means that L2CAP started nothing, so no close would follow from below. The close
  // event is raised here instead, to let the state machine leave the opening path and tell the
  // waiting connections.
  if (p_bcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = AVCT_RESULT_FAIL;
    avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

void avct_bcb_disconnect(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) { L2CA_DisconnectReq(p_bcb->ch_lcid); }

void avct_bcb_send_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  const tAVCT_UL_MSG& msg = p_data->ul_msg;
  BT_HDR* p_buf = msg.p_buf;
  // Browsing messages are never fragmented, so header and payload must fit one packet: a peer MTU
  // of 335 leaves 332 bytes. The subtraction is done in int, so an MTU still at 0 gives -3 and
  // even an empty message is dropped. The sender is not told; AVCT_MsgReq returns success all the
  // same.
  if (p_buf->len > p_bcb->peer_mtu - AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg msg len (%d) exceeds peer mtu(%d-%d)!!", p_buf->len, p_bcb->peer_mtu,
                     AVCT_HDR_LEN_SINGLE);
    GKI_freebuf(p_buf);
    return;
  }
  // The header is written into the space in front of the payload. With less than 3 bytes there,
  // the unsigned offset would wrap below zero.
  if (p_buf->offset < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg no room for the header (offset %d)", p_buf->offset);
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset - AVCT_HDR_LEN_SINGLE);
  p_buf->len = static_cast<UINT16>(p_buf->len + AVCT_HDR_LEN_SINGLE);
  UINT8* p = data_of(p_buf);
  // Label in bits 7-4, packet type in 3-2, cr in 1-0: label 5 with a response (2) gives 0x52. The
  // profile id follows, high byte first.
  p[0] = static_cast<UINT8>(msg.label << 4 | AVCT_PKT_TYPE_SINGLE << 2 | msg.cr);
  p[1] = static_cast<UINT8>(msg.p_ccb->cc.pid >> 8);
  p[2] = static_cast<UINT8>(msg.p_ccb->cc.pid);
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  L2CA_DataWrite(p_bcb->ch_lcid, p_buf);
}

// Tells the connections that the channel is up. Those already bound asked for it and get a
// confirmation; unbound acceptors on the same link are bound here and get an indication. A message
// kept by avct_bcb_save_msg is sent after these reports.
void avct_bcb_report_open(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  tAVCT_CCB* p_last = nullptr;
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated) continue;
    if (ccb.p_bcb == p_bcb) {
      p_last = &ccb;
      report(ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, p_lcb->peer_addr);
    } else if (ccb.p_bcb == nullptr && ccb.cc.role == AVCT_ACP && ccb.p_lcb == p_lcb) {
      p_last = &ccb;
      ccb.p_bcb = p_bcb;
      report(ccb, AVCT_BROWSE_CONN_IND_EVT, 0, p_lcb->peer_addr);
    }
  }
  // Nobody on this link uses the channel, so it is closed again.
  if (p_last == nullptr) {
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, nullptr);
    return;
  }
  if (p_bcb->p_tx_msg != nullptr) {
    tAVCT_LCB_EVT evt;
    BT_HDR* p_msg = p_bcb->p_tx_msg;
    // The slot is emptied before the event, as sending gives the buffer away; a pointer left here
    // would be freed a second time by avct_bcb_dealloc.
    p_bcb->p_tx_msg = nullptr;
    evt.ul_msg.p_buf = p_msg;
    evt.ul_msg.p_ccb = p_last;
    // Undoes the packing of avct_bcb_save_msg: 0x0205 is label 5 with cr 2. layer_specific then
    // gets its usual meaning back, the channel.
    evt.ul_msg.label = static_cast<UINT8>(p_msg->layer_specific & 0xFF);
    evt.ul_msg.cr = static_cast<UINT8>(p_msg->layer_specific >> 8);
    p_msg->layer_specific = AVCT_DATA_BROWSE;
    avct_bcb_event(p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
  }
}

void avct_bcb_report_open_fail(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  // The connections that asked for the channel hear that it could not be set up.
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_bcb != p_bcb) continue;
    ccb.p_bcb = nullptr;
    if (ccb.p_lcb == nullptr) release_if_unbound(ccb);
    else report(ccb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_FAIL, nullptr);
  }
}

// Unbinds every connection of the channel. The role picks the event: an initiator gets a
// confirmation with the peer's address, an acceptor an indication with a null address.
void avct_bcb_report_close(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_bcb != p_bcb) continue;
    ccb.p_bcb = nullptr;
    if (ccb.p_lcb == nullptr) release_if_unbound(ccb);
    else if (ccb.cc.role == AVCT_INT) report(ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, p_lcb->peer_addr);
    else report(ccb, AVCT_BROWSE_DISCONN_IND_EVT, 0, nullptr);
  }
}

// Reports the end of the channel with the result from below. ch_close, set by avct_bcb_chk_disc,
// tells a close asked for here (confirmation) from one that was not (indication). It is read and
// cleared first, so that it cannot colour the next close.
void avct_bcb_report_close_cfm(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  const UINT8 ch_close = p_bcb->ch_close;
  p_bcb->ch_close = 0;
  p_bcb->allocated = 0;
  const UINT8 event = ch_close != 0 ? AVCT_BROWSE_DISCONN_CFM_EVT : AVCT_BROWSE_DISCONN_IND_EVT;
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_bcb != p_bcb) continue;
    ccb.p_bcb = nullptr;
    if (ccb.p_lcb == nullptr) release_if_unbound(ccb);  // silently: its user has removed it
    else report(ccb, event, p_data->result, nullptr);
  }
}

void avct_bcb_deliver_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  // One byte is enough for the type test below; the full header length is checked only after it,
  // before the profile id is read.
  if (p_buf->len == 0) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8* p = data_of(p_buf);
  const UINT8 pkt_type = (p[0] >> 2) & 0x03;
  if (pkt_type != AVCT_PKT_TYPE_SINGLE) {
    AVCT_TRACE_WARNING("Pkt type=%d - fragmentation not allowed. drop it", pkt_type);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->len < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 label = p[0] >> 4;
  const UINT8 cr_ipid = p[0] & AVCT_CR_IPID_MASK;
  if (cr_ipid == AVCT_CR_IPID_INVALID) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = static_cast<UINT16>(p[1] << 8 | p[2]);
  // The lookup goes by the link and the profile id, not by p_bcb.
  tAVCT_CCB* p_ccb = avct_lcb_has_pid(avct_lcb_by_bcb(p_bcb), pid);
  if (p_ccb != nullptr && p_ccb->cc.p_msg_cback != nullptr) {
    // Moves past the header, so that the user sees only the payload. From the callback on the
    // buffer is the user's and must not be touched here.
    p_buf->offset = static_cast<UINT16>(p_buf->offset + AVCT_HDR_LEN_SINGLE);
    p_buf->len = static_cast<UINT16>(p_buf->len - AVCT_HDR_LEN_SINGLE);
    p_ccb->cc.p_msg_cback(avct_ccb_to_idx(p_ccb), label, cr_ipid, p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  // Only a command is answered; a response for an unknown profile is just dropped. Label and pid
  // are copies, so the buffer may be freed first.
  if (cr_ipid == AVCT_CMD) avct_send_ipid_answer(p_bcb->ch_lcid, AVCT_DATA_BROWSE, label, pid);
}

void avct_bcb_report_cong(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  const UINT8 event = p_data->cong ? AVCT_BROWSE_CONG_IND_EVT : AVCT_BROWSE_UNCONG_IND_EVT;
  for (tAVCT_CCB& ccb : avct_cb.ccb)
    if (ccb.allocated && ccb.p_bcb == p_bcb) report(ccb, event, 0, p_lcb->peer_addr);
}

// Joins a connection to the channel and confirms at once, with no new request to L2CAP.
void avct_bcb_bind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  p_data->p_ccb->p_bcb = p_bcb;
  report(*p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, avct_lcb_by_bcb(p_bcb)->peer_addr);
}

void avct_bcb_bind_fail(tAVCT_BCB*, tAVCT_LCB_EVT* p_data) {
  p_data->p_ccb->p_bcb = nullptr;
  report(*p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_FAIL, nullptr);
}

// Detaches one connection and confirms it, leaving the channel up for the others.
void avct_bcb_unbind(tAVCT_BCB*, tAVCT_LCB_EVT* p_data) {
  p_data->p_ccb->p_bcb = nullptr;
  report(*p_data->p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, nullptr);
}

// Closes the channel when its last user leaves, otherwise only unbinds that user. The value kept
// is the handle + 1, so that handle 0 still counts as set: handle 2 gives 3, while 0 means that
// others remain or that this connection was not bound here.
void avct_bcb_chk_disc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("avct_bcb_chk_disc");
  UINT8 only = avct_ccb_to_idx(p_data->p_ccb) + 1;
  if (p_data->p_ccb->p_bcb != p_bcb) only = 0;
  for (const tAVCT_CCB& ccb : avct_cb.ccb)
    if (ccb.allocated && ccb.p_bcb == p_bcb && &ccb != p_data->p_ccb) only = 0;
  p_bcb->ch_close = only;
  if (only != 0) {
    AVCT_TRACE_WARNING("b closing");
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_WARNING("b unbind_disc");
    avct_bcb_unbind(p_bcb, p_data);
  }
}

void avct_bcb_save_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("save msg in control block");
  // Copied out because the work below needs both buffer and connection. The bind event also gets
  // its own union: p_ccb shares its storage with the buffer pointer.
  const tAVCT_UL_MSG msg = p_data->ul_msg;
  // There is one slot per channel, so a newer message replaces and frees the one still waiting.
  if (p_bcb->p_tx_msg != nullptr) GKI_freebuf(p_bcb->p_tx_msg);
  p_bcb->p_tx_msg = nullptr;
  if (msg.p_ccb->p_lcb == nullptr) {
    GKI_freebuf(msg.p_buf);
    return;
  }
  p_bcb->p_tx_msg = msg.p_buf;
  // The waiting message keeps cr in the high byte and label in the low one: cr 2 with label 5 is
  // 0x0205.
  p_bcb->p_tx_msg->layer_specific = static_cast<UINT16>(msg.cr << 8 | msg.label);
  p_bcb->allocated = msg.p_ccb->p_lcb->allocated;
  AVCT_TRACE_DEBUG("ch_state: %d, allocated:%d", p_bcb->ch_state, p_bcb->allocated);
  tAVCT_LCB_EVT evt;
  evt.p_ccb = msg.p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
}

// Returns the block to all zeros, which is also the idle state. Connections are detached first, so
// that none keeps a pointer to it, and those already removed by their user are released. A message
// still waiting is freed unsent.
void avct_bcb_dealloc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  AVCT_TRACE_DEBUG("avct_bcb_dealloc %d", p_bcb->allocated);
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_bcb != p_bcb) continue;
    AVCT_TRACE_DEBUG("avct_bcb_dealloc used by ccb: %d", avct_ccb_to_idx(&ccb));
    ccb.p_bcb = nullptr;
    release_if_unbound(ccb);
  }
  if (p_bcb->p_tx_msg != nullptr) GKI_freebuf(p_bcb->p_tx_msg);
  *p_bcb = tAVCT_BCB{};
}

// p_buf and ul_msg.p_buf lie at the start of the union, so this fits a message to send as well as
// a received one.
void avct_bcb_free_msg(tAVCT_BCB*, tAVCT_LCB_EVT* p_data) { GKI_freebuf(p_data->p_buf); }
