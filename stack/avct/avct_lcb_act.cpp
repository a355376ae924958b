// Actions of the control channel's link control blocks: opening and closing the channel for the
// connections bound to it, fragmentation and reassembly, congestion, and the answer to a message
// for a profile that nobody here registered.
#include <cstring>

#include "stack/avct/avct_lcb_act.h"
#include "stack/btm/btm_sec.h"

namespace {

// Indexed by the packet type bits in the order single, start, continue, end. A single packet has
// the header byte and two PID bytes, a start packet adds the packet count, and the other two have
// the header byte alone.
constexpr UINT16 kHdrLen[] = {AVCT_HDR_LEN_SINGLE, AVCT_HDR_LEN_START, AVCT_HDR_LEN_CONT, AVCT_HDR_LEN_END};

// The data begins offset bytes after the BT_HDR, so moving the offset back makes room for a header
// and moving it forward strips one.
UINT8* data_of(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// The type is in bits 2 and 3: 0x14 gives 1, a start packet, with label 1 in the upper four bits.
UINT8 pkt_type_of(UINT8 first) { return (first >> 2) & 0x03; }

// Room for data in a GKI buffer, after its BT_HDR.
UINT16 data_room(BT_HDR* p_buf) { return static_cast<UINT16>(GKI_get_buf_size(p_buf) - BT_HDR_SIZE); }

void report(tAVCT_CCB& ccb, UINT8 event, UINT16 result, BD_ADDR_PTR addr) {
  if (ccb.cc.p_ctrl_cback != nullptr) ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), event, result, addr);
}

// Reassembly of a control-channel message. Returns the complete message (beginning like a single
// packet: header byte, PID) or null while it waits for more or when the packet was dropped.
BT_HDR* avct_lcb_msg_asmbl(tAVCT_LCB* p_lcb, BT_HDR* p_buf) {
  // An empty packet has no header byte, so this comes before p[0] is read.
  if (p_buf->len == 0) {
    GKI_freebuf(p_buf);
    AVCT_TRACE_WARNING("Bad length during reassembly");
    return nullptr;
  }
  UINT8* p = data_of(p_buf);
  const UINT8 pkt_type = pkt_type_of(p[0]);
  // The minimum depends on the type. It guarantees that the PID of a single or start packet is
  // present, so avct_lcb_deliver_msg can read three bytes without a check of its own.
  if (p_buf->len < kHdrLen[pkt_type]) {
    GKI_freebuf(p_buf);
    AVCT_TRACE_WARNING("Bad length during reassembly");
    return nullptr;
  }

  if (pkt_type == AVCT_PKT_TYPE_SINGLE) {
    // A new message means the unfinished one will not be completed, so its buffer is freed and the
    // new one goes on as normal.
    if (p_lcb->p_rx_msg != nullptr) {
      AVCT_TRACE_WARNING("Got single during reassembly");
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = nullptr;
    }
    return p_buf;
  }

  if (pkt_type == AVCT_PKT_TYPE_START) {
    if (p_lcb->p_rx_msg != nullptr) {
      AVCT_TRACE_WARNING("Got start during reassembly");
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = nullptr;
    }
    // Tested before the copy below, which would otherwise run past the end of the reassembly
    // buffer.
    if (p_buf->len > AVCT_REASSEMBLY_BUF_SIZE - BT_HDR_SIZE) {
      AVCT_TRACE_WARNING("Fragmented message to big!");
      GKI_freebuf(p_buf);
      return nullptr;
    }
    BT_HDR* p_rx = static_cast<BT_HDR*>(GKI_getbuf(AVCT_REASSEMBLY_BUF_SIZE));
    if (p_rx != nullptr) {
      *p_rx = *p_buf;
      // The copied header still has the received packet's offset. The data is placed at the very
      // start, leaving the most room for later fragments.
      p_rx->offset = 0;
      std::memcpy(p_rx + 1, p, p_buf->len);
      GKI_freebuf(p_buf);
    } else {
      p_rx = p_buf;  // reassembled in place, as far as the received buffer goes
    }
    // The header byte moves over the packet count so that the message starts like a single packet.
    p = data_of(p_rx);
    // Example with a 20-byte start packet at offset 0: the header byte moves to byte 1, offset
    // becomes 1 and length 19, and the write position is then 1 + 19 = 20. The type bits still say
    // start, which does no harm because the delivery reads only the label and the cr_ipid bits.
    p[1] = p[0];
    p_rx->offset = static_cast<UINT16>(p_rx->offset + 1);
    p_rx->len = static_cast<UINT16>(p_rx->len - 1);
    // The offset marks where the next fragment goes until the end packet.
    p_rx->offset = static_cast<UINT16>(p_rx->offset + p_rx->len);
    p_lcb->p_rx_msg = p_rx;
    return nullptr;
  }

  // Continue or end.
  BT_HDR* p_rx = p_lcb->p_rx_msg;
  // No message is in progress. This also catches the remaining fragments of a message that was
  // dropped as too big.
  if (p_rx == nullptr) {
    GKI_freebuf(p_buf);
    AVCT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    return nullptr;
  }
  // Strips the one-byte header that continue and end packets share, leaving only payload to
  // append.
  p_buf->offset = static_cast<UINT16>(p_buf->offset + AVCT_HDR_LEN_CONT);
  p_buf->len = static_cast<UINT16>(p_buf->len - AVCT_HDR_LEN_CONT);
  // The limit comes from the buffer actually in use, which may be the smaller received one. The
  // sum is formed in 32 bits so that it cannot wrap. On overflow both buffers go and reassembly
  // ends.
  if (static_cast<UINT32>(p_rx->offset) + p_buf->len > data_room(p_rx)) {
    AVCT_TRACE_WARNING("Fragmented message to big!");
    GKI_freebuf(p_rx);
    GKI_freebuf(p_buf);
    p_lcb->p_rx_msg = nullptr;
    return nullptr;
  }
  std::memcpy(reinterpret_cast<UINT8*>(p_rx + 1) + p_rx->offset, data_of(p_buf), p_buf->len);
  p_rx->offset = static_cast<UINT16>(p_rx->offset + p_buf->len);
  p_rx->len = static_cast<UINT16>(p_rx->len + p_buf->len);
  GKI_freebuf(p_buf);
  if (pkt_type != AVCT_PKT_TYPE_END) return nullptr;
  // Turns the write position back into the start of the data. Continuing the 20-byte example, a
  // 10-byte end packet adds 9 bytes: position 29, length 28, so the offset is 1 again.
  p_rx->offset = static_cast<UINT16>(p_rx->offset - p_rx->len);
  // Ownership passes to the caller, so the link must drop its pointer or the next message would
  // free the buffer again.
  p_lcb->p_rx_msg = nullptr;
  return p_rx;
}

}  // namespace

void avct_send_ipid_answer(UINT16 lcid, UINT16 layer_specific, UINT8 label, UINT16 pid) {
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(AVCT_IPID_POOL));
  if (p_buf == nullptr) {
    AVCT_TRACE_WARNING("No buffer for the IPID answer");
    return;
  }
  p_buf->offset = AVCT_IPID_OFFSET;
  p_buf->len = AVCT_HDR_LEN_SINGLE;
  p_buf->layer_specific = layer_specific;
  p_buf->event = 0;
  UINT8* p = data_of(p_buf);
  // The peer's label is returned so that it can match the answer to its command. The PID follows
  // with the high byte first: 0x110E goes out as 0x11, 0x0E.
  p[0] = static_cast<UINT8>(label << 4 | AVCT_IPID_ANSWER);
  p[1] = static_cast<UINT8>(pid >> 8);
  p[2] = static_cast<UINT8>(pid);
  L2CA_DataWrite(lcid, p_buf);
}

void avct_lcb_connect(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  // Tells the security manager which service the outgoing channel is for, so it has to come before
  // the connection request.
  BTM_SetOutService(p_lcb->peer_addr, BTM_SEC_SERVICE_AVCTP, 0);
  p_lcb->ch_state = AVCT_CH_CONN;
  p_lcb->ch_lcid = L2CA_ConnectReq(AVCT_PSM, p_lcb->peer_addr);
  // L2CAP could not start the connection and will send no confirmation, so the close event is
  // raised here. The link is already in OPENING, so the connections hear of the failure; the block
  // may have been released when the call returns.
  if (p_lcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = AVCT_RESULT_FAIL;
    avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

// Only starts the closing. Connections are told when the disconnect confirmation raises LL_CLOSE.
void avct_lcb_disconnect(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) { L2CA_DisconnectReq(p_lcb->ch_lcid); }

void avct_lcb_send_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  const tAVCT_UL_MSG& msg = p_data->ul_msg;
  BT_HDR* p_msg = msg.p_buf;
  const UINT16 peer_mtu = p_lcb->peer_mtu;
  UINT16 curr_msg_len = p_msg->len;
  UINT8 pkt_type = AVCT_PKT_TYPE_SINGLE;
  UINT8 nosp = 0;  // number of packets of a fragmented message
  // Example with a peer MTU of 100 and 250 bytes: more than 97, so a start packet takes 96 and
  // leaves 154. 154 / 99 is 1 with a remainder, so nosp is 1 + 2 = 3, for pieces of 96, 99 and 55
  // bytes. A rest of exactly 198 also gives 3, as 2 + 1.
  if (curr_msg_len > peer_mtu - AVCT_HDR_LEN_SINGLE) {
    pkt_type = AVCT_PKT_TYPE_START;
    const int rest = curr_msg_len - (peer_mtu - AVCT_HDR_LEN_START);
    nosp = static_cast<UINT8>(rest / (peer_mtu - 1) + (rest % (peer_mtu - 1) != 0 ? 2 : 1));
  }

  while (curr_msg_len != 0) {
    const UINT16 hdr_len = kHdrLen[pkt_type];
    BT_HDR* p_buf;
    if (curr_msg_len > peer_mtu - hdr_len) {
      const UINT16 piece = static_cast<UINT16>(peer_mtu - hdr_len);
      // Fragments before the last need buffers of their own, since L2CAP takes over the buffers it
      // is given while the rest of the message is still to be read.
      p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(peer_mtu + AVCT_FRAG_EXTRA)));
      if (p_buf == nullptr) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg cannot alloc buffer!!");
        GKI_freebuf(p_msg);
        return;
      }
      p_buf->event = 0;
      p_buf->offset = static_cast<UINT16>(AVCT_FRAG_OFFSET + hdr_len);
      p_buf->len = piece;
      std::memcpy(data_of(p_buf), data_of(p_msg), piece);
      p_msg->offset = static_cast<UINT16>(p_msg->offset + piece);
      p_msg->len = static_cast<UINT16>(p_msg->len - piece);
    } else {
      p_buf = p_msg;  // the last piece goes in the caller's buffer
      // The header is written in front of the data, so the caller must have left at least hdr_len
      // bytes of offset.
      if (p_buf->offset < hdr_len) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg no room for the header (offset %d)", p_buf->offset);
        GKI_freebuf(p_buf);
        return;
      }
    }
    // Counts payload only, so it must come before the header length is added to p_buf->len.
    curr_msg_len = static_cast<UINT16>(curr_msg_len - p_buf->len);

    p_buf->offset = static_cast<UINT16>(p_buf->offset - hdr_len);
    p_buf->len = static_cast<UINT16>(p_buf->len + hdr_len);
    UINT8* p = data_of(p_buf);
    *p++ = static_cast<UINT8>(msg.label << 4 | pkt_type << 2 | msg.cr);
    // Only the start packet tells the peer how many packets the message has.
    if (pkt_type == AVCT_PKT_TYPE_START) *p++ = nosp;
    if (pkt_type == AVCT_PKT_TYPE_START || pkt_type == AVCT_PKT_TYPE_SINGLE) {
      *p++ = static_cast<UINT8>(msg.p_ccb->cc.pid >> 8);
      *p++ = static_cast<UINT8>(msg.p_ccb->cc.pid);
    }
    p_buf->layer_specific = AVCT_DATA_CTRL;

    // While the channel is congested, packets wait in tx_q in the order they were made, and
    // avct_lcb_report_cong sends them later. L2CAP_DW_CONGESTED means that L2CAP took this packet
    // but wants no more, so the next fragment is queued.
    if (p_lcb->cong) {
      GKI_enqueue(&p_lcb->tx_q, p_buf);
    } else if (L2CA_DataWrite(p_lcb->ch_lcid, p_buf) == L2CAP_DW_CONGESTED) {
      p_lcb->cong = TRUE;
    }
    // Chosen from what is left: the end packet is the one whose piece fits beside a one-byte
    // header. In the example, 154 bytes left gives a continue packet and 55 gives the end.
    pkt_type = curr_msg_len <= peer_mtu - AVCT_HDR_LEN_END ? AVCT_PKT_TYPE_END : AVCT_PKT_TYPE_CONTINUE;
  }
  AVCT_TRACE_DEBUG("avct_lcb_send_msg tx_q_count:%d", p_lcb->tx_q.count);
}

void avct_lcb_report_open(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  // Stays false when no connection is bound and no waiting acceptor fits, for example when the
  // only user released its connection while the channel was opening.
  bool bound = false;
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated) continue;
    if (ccb.p_lcb == p_lcb) {
      bound = true;
      L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
      report(ccb, AVCT_CONNECT_CFM_EVT, 0, p_lcb->peer_addr);
    } else if (ccb.p_lcb == nullptr && ccb.cc.role == AVCT_ACP && avct_lcb_has_pid(p_lcb, ccb.cc.pid) == nullptr) {
      bound = true;
      // Bound before the report, so that the user's callback finds the connection on the link and
      // a later acceptor with the same PID is passed over.
      ccb.p_lcb = p_lcb;
      L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
      report(ccb, AVCT_CONNECT_IND_EVT, 0, p_lcb->peer_addr);
    }
  }
  // A channel that nobody here wants is dropped.
  if (!bound) avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, nullptr);
}

void avct_lcb_report_open_fail(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  // avct_ccb_dealloc unbinds the connections before it calls their users, so the DEALLOC action
  // that follows can release the link block.
  for (tAVCT_CCB& ccb : avct_cb.ccb)
    if (ccb.allocated && ccb.p_lcb == p_lcb)
      avct_ccb_dealloc(&ccb, AVCT_CONNECT_CFM_EVT, p_data->result, p_lcb->peer_addr);
}

void avct_lcb_report_close(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_lcb != p_lcb) continue;
    // An initiator's connection ends with its channel, while an acceptor's goes back to waiting,
    // unbound, and avct_lcb_report_open can bind it again.
    if (ccb.cc.role == AVCT_INT) {
      avct_ccb_dealloc(&ccb, AVCT_DISCONNECT_IND_EVT, 0, p_lcb->peer_addr);
    } else {
      ccb.p_lcb = nullptr;  // kept for the peer's next channel
      report(ccb, AVCT_DISCONNECT_IND_EVT, 0, p_lcb->peer_addr);
    }
  }
}

void avct_lcb_report_close_cfm(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_lcb != p_lcb) continue;
    // ch_close is set on the connection whose release closed the channel. That one gets a
    // confirmation; others bound to the link see an indication, since they did not ask for the
    // close.
    const bool requested = ccb.ch_close != 0;
    const UINT8 event = requested ? AVCT_DISCONNECT_CFM_EVT : AVCT_DISCONNECT_IND_EVT;
    ccb.ch_close = 0;
    // A connection whose own release closed the channel goes, acceptor or not: its user has
    // removed it and must not hear of the peer's next channel.
    if (ccb.cc.role == AVCT_INT || requested) {
      avct_ccb_dealloc(&ccb, event, p_data->result, p_lcb->peer_addr);
    } else {
      ccb.p_lcb = nullptr;
      report(ccb, event, p_data->result, p_lcb->peer_addr);
    }
  }
}

void avct_lcb_deliver_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  // From here p_buf is the complete message, perhaps in another buffer. On null the packet was
  // stored or freed and must not be touched.
  p_buf = avct_lcb_msg_asmbl(p_lcb, p_buf);
  if (p_buf == nullptr) return;

  const UINT8* p = data_of(p_buf);
  const UINT8 label = p[0] >> 4;
  const UINT8 cr_ipid = p[0] & AVCT_CR_IPID_MASK;
  if (cr_ipid == AVCT_CR_IPID_INVALID) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = static_cast<UINT16>(p[1] << 8 | p[2]);
  tAVCT_CCB* p_ccb = avct_lcb_has_pid(p_lcb, pid);
  if (p_ccb != nullptr && p_ccb->cc.p_msg_cback != nullptr) {
    // Strips the header, so the user gets only payload. The buffer passes to the message callback
    // and is not freed here.
    p_buf->offset = static_cast<UINT16>(p_buf->offset + AVCT_HDR_LEN_SINGLE);
    p_buf->len = static_cast<UINT16>(p_buf->len - AVCT_HDR_LEN_SINGLE);
    p_ccb->cc.p_msg_cback(avct_ccb_to_idx(p_ccb), label, cr_ipid, p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  // Only a command gets the answer; a response for an unknown PID is just dropped. Label and PID
  // were copied out before the buffer was freed.
  if (cr_ipid == AVCT_CMD) avct_send_ipid_answer(p_lcb->ch_lcid, AVCT_DATA_CTRL, label, pid);
}

void avct_lcb_report_cong(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  p_lcb->cong = p_data->cong;
  // Sends the waiting packets until the queue is empty or L2CAP is congested again. In the second
  // case the users are told of congestion, although the event that came in said it had ended.
  while (!p_lcb->cong) {
    BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->tx_q));
    if (p_buf == nullptr) break;
    if (L2CA_DataWrite(p_lcb->ch_lcid, p_buf) == L2CAP_DW_CONGESTED) p_lcb->cong = TRUE;
  }
  const UINT8 event = p_lcb->cong ? AVCT_CONG_IND_EVT : AVCT_UNCONG_IND_EVT;
  for (tAVCT_CCB& ccb : avct_cb.ccb)
    if (ccb.allocated && ccb.p_lcb == p_lcb) report(ccb, event, 0, p_lcb->peer_addr);
}

// The channel is open already, so joining it needs no exchange with the peer and the user gets its
// confirmation at once.
void avct_lcb_bind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  p_data->p_ccb->p_lcb = p_lcb;
  report(*p_data->p_ccb, AVCT_CONNECT_CFM_EVT, 0, p_lcb->peer_addr);
}

// The channel is closing and cannot take a new connection, so the new one is released and its user
// told that the connect failed.
void avct_lcb_bind_fail(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_CONNECT_CFM_EVT, AVCT_RESULT_FAIL, nullptr);
}

// Releases only the connection and leaves the channel alone. While the link is opening, the
// channel goes on, and avct_lcb_report_open decides whether anyone still wants it.
void avct_lcb_unbind(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, nullptr);
}

void avct_lcb_chk_disc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("avct_lcb_chk_disc");
  tAVCT_BCB* p_bcb = avct_bcb_by_lcb(p_lcb);
  // The connection lets go of browsing first, because a browsing channel depends on the control
  // channel that may be closed next.
  if (p_bcb->allocated && p_data->p_ccb->p_bcb == p_bcb) avct_bcb_event(p_bcb, AVCT_LCB_UL_UNBIND_EVT, p_data);
  if (avct_lcb_last_ccb(p_lcb, p_data->p_ccb)) {
    AVCT_TRACE_WARNING("closing");
    // The last connection is kept until the channel has closed: the mark makes
    // avct_lcb_report_close_cfm release it with a disconnect confirmation. If others remain, it is
    // released at once and the channel stays open.
    p_data->p_ccb->ch_close = TRUE;
    avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_WARNING("dealloc ccb");
    avct_lcb_unbind(p_lcb, p_data);
  }
}

// For a user's message sent while the channel is not open. The message buffer belongs to the state
// machine once the event is raised, so it has to be freed here.
void avct_lcb_discard_msg(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("Dropping msg");
  GKI_freebuf(p_data->ul_msg.p_buf);
}

// For received packets in states that deliver nothing. The buffer is in p_buf here, whereas a
// user's message has it inside ul_msg, hence two actions.
void avct_lcb_free_msg(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) { GKI_freebuf(p_data->p_buf); }
