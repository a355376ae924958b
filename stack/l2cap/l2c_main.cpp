// L2CAP control block, the receive path (reassembly for the transport, routing of complete ACL
// packets, held packets), the signalling parser and the timer dispatch.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/hci_seams.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_multiav.h"
#include "stack/l2cap/l2c_sync.h"

// Takes ACL fragments from the transport, joins them into whole L2CAP packets and routes each one
// by channel ID to the signalling parser, a fixed channel, the connectionless handler or a
// channel's state machine. This control block is the shared state: it holds the link and channel
// pools, the free list, the fixed-channel registrations and the queue of packets whose handle is
// not known yet. Expired timers and controller events enter through small adapters that unpack
// their parameters. l2c_install_seams hooks all this up, and l2c_init must have set up the block
// before packets or events arrive.
tL2C_CB l2cb;

namespace {

// The payload area starts right after the BT_HDR, and offset counts bytes from there. Raising
// offset therefore strips a header without moving data, which is how routing exposes the bare
// L2CAP payload.
UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Room for the largest reassembled packet with its HCI header.
constexpr UINT16 kReassemblyBufSize = BT_HDR_SIZE + HCI_DATA_PREAMBLE_SIZE + L2CAP_MAX_RCV_PKT_LEN;

}  // namespace

// Resets the block to its start state. Everything not set explicitly after the memset is zero,
// which leaves each link and channel marked as not in use.
void l2c_cb_init(void) {
  // Timer entries may still sit on the BTU list from an earlier run.
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use) {
      // Must come before the memset: clearing an entry that is still linked would wipe its list
      // pointers and break the timer list for its other users.
      btu_stop_timer(&lcb.timer_entry);
      btu_stop_timer(&lcb.info_timer_entry);
    }
  }
  for (tL2C_CCB& ccb : l2cb.ccb_pool) {
    if (ccb.in_use) btu_stop_timer(&ccb.timer_entry);
  }
  std::memset(&l2cb, 0, sizeof(l2cb));
  l2cb.l2cap_trace_level = BT_TRACE_LEVEL_DEBUG;
  for (int i = 0; i < MAX_L2CAP_CHANNELS; ++i) {
    tL2C_CCB& ccb = l2cb.ccb_pool[i];
    // A channel's local CID is fixed by its pool position: entry 0 gets the base CID, entry 5 gets
    // base plus 5. It stays unique without any bookkeeping when entries are reused.
    ccb.local_cid = static_cast<UINT16>(L2CAP_BASE_APPL_CID + i);
    ccb.timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
    // Chains the pool into the free list in index order. The last entry ends the chain with null,
    // and p_free_ccb_last has to point at that same entry.
    ccb.p_free_next = i + 1 < MAX_L2CAP_CHANNELS ? &l2cb.ccb_pool[i + 1] : nullptr;
  }
  l2cb.p_free_ccb_first = &l2cb.ccb_pool[0];
  l2cb.p_free_ccb_last = &l2cb.ccb_pool[MAX_L2CAP_CHANNELS - 1];
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    lcb.timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
    lcb.info_timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
  }
  l2cb.desire_role = HCI_ROLE_MASTER;
  l2cb.idle_timeout = L2CAP_LINK_INACTIVITY_TOUT;
  l2cb.chnl_disc_tout = L2CAP_CHNL_DISCONNECT_TOUT;
  l2cb.link_disc_tout = L2CAP_LINK_DISCONNECT_TOUT;
  l2cb.non_flushable_pbf = L2CAP_PKT_START_FLUSHABLE_FLAGS;
  l2cb.l2cap_info_rsp_mask = L2CAP_EXTFEA_SUPPORTED_MASK;
  l2cb.high_pri_min_xmit_quota = L2CAP_HIGH_PRI_LINK_QUOTA;
  l2cb.dyn_psm = 0x0FFF;
  GKI_init_queue(&l2cb.rcv_hold_q);
  l2cb.rcv_hold_tle.ticks = GKI_UNUSED_LIST_ENTRY;
}

void l2c_init(void) {
  // Goes first because it zeroes the whole control block; anything a later step stored there
  // beforehand would be lost.
  l2c_cb_init();
  l2c_sync_init();
  l2c_multiav_init();
  // Until bring-up reads the controller's buffer count, the device-manager seam supplies it.
  l2c_link_set_xmit_window(btm_acl_seams.btm_acl_buf_count());
}

// ----- Reassembly for the transport --------------------------------------------------------------

// Runs on the transport's reader threads, which hold the GKI stack lock around the call: link
// blocks belong to the BTU task, which cannot run meanwhile.
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf) {
  // Zero marks a fresh packet. l2c_rcv_acl_packet holds a packet for an unknown handle only while
  // this field is zero.
  p_buf->layer_specific = 0;
  // Cleared up front so that the early returns below leave no link selected;
  // l2cap_link_chk_pkt_end then answers TRUE and the buffer goes on as it is.
  l2cb.p_cur_hcit_lcb = nullptr;
  if (p_buf->len < HCI_DATA_PREAMBLE_SIZE) return p_buf;  // routing drops it
  UINT8* p = buf_data(p_buf);
  const UINT16 handle_word = static_cast<UINT16>(p[0] | (p[1] << 8));
  const UINT16 hci_len = static_cast<UINT16>(p[2] | (p[3] << 8));
  const UINT16 pkt_type = static_cast<UINT16>((handle_word >> L2CAP_PKT_TYPE_SHIFT) & 3);
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle_word & HCI_HANDLE_MASK);
  // Without a link there is nowhere to keep a partial packet, so the fragment passes through
  // unjoined and routing decides whether to hold or drop it.
  if (p_lcb == nullptr) return p_buf;

  // Only the bytes the HCI header announces and the buffer really holds count.
  const UINT16 frag_len = static_cast<UINT16>(
      hci_len < p_buf->len - HCI_DATA_PREAMBLE_SIZE ? hci_len : p_buf->len - HCI_DATA_PREAMBLE_SIZE);

  // A new start while a packet is still partial means the rest of the old one will not come, so
  // the old buffer is freed before the link takes the new one. For the length used here, a header
  // announcing 10 bytes in a buffer of 12 gives 12 - 4 = 8.
  if (pkt_type == L2CAP_PKT_START) {
    if (p_lcb->p_hcit_rcv_acl != nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt");
      GKI_freebuf(p_lcb->p_hcit_rcv_acl);
      p_lcb->p_hcit_rcv_acl = nullptr;
    }
    // Checked before any copy, so the memcpy into the larger buffer cannot exceed the size that
    // kReassemblyBufSize was computed for.
    if (frag_len > L2CAP_MAX_RCV_PKT_LEN) {
      L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                          p_buf->len, frag_len, hci_len);
      GKI_freebuf(p_buf);
      return nullptr;
    }
    // Continuations are appended in place: the start must sit in a buffer that can take them all.
    const UINT16 have = GKI_get_buf_size(p_buf);
    // The offset is added because data in the original buffer begins that far in, and this space
    // is lost for appending. A buffer that is large enough is kept and only has its length
    // trimmed.
    if (have < kReassemblyBufSize + p_buf->offset) {
      auto* p_big = static_cast<BT_HDR*>(GKI_getbuf(kReassemblyBufSize));
      if (p_big == nullptr) {
        GKI_freebuf(p_buf);
        return nullptr;
      }
      *p_big = *p_buf;
      p_big->offset = 0;
      p_big->len = static_cast<UINT16>(frag_len + HCI_DATA_PREAMBLE_SIZE);
      // p still points into the old buffer, so the copy has to come before the free. Header and
      // data are copied together, and the new buffer starts at offset 0.
      std::memcpy(buf_data(p_big), p, p_big->len);
      GKI_freebuf(p_buf);
      p_buf = p_big;
    } else {
      p_buf->len = static_cast<UINT16>(frag_len + HCI_DATA_PREAMBLE_SIZE);
    }
    UINT8* q = buf_data(p_buf);
    // From here on the HCI length field doubles as the running total of collected bytes.
    // Continuations read and update it, and both the completeness test and routing rely on it. The
    // handle word is left alone, so the joined packet keeps its start flag and passes the
    // continuation check in l2c_rcv_acl_packet.
    q[2] = static_cast<UINT8>(frag_len);
    q[3] = static_cast<UINT8>(frag_len >> 8);
    // The link now keeps a pointer to the buffer that is also returned. It stays the link's until
    // l2cap_link_chk_pkt_end clears the pointer.
    p_lcb->p_hcit_rcv_acl = p_buf;
    l2cb.p_cur_hcit_lcb = p_lcb;
    return p_buf;
  }

  BT_HDR* p_partial = p_lcb->p_hcit_rcv_acl;
  // A continuation with no start before it, for example after an oversized start was dropped, has
  // nothing to join and is freed.
  if (p_partial == nullptr) {
    GKI_freebuf(p_buf);
    return nullptr;
  }
  UINT8* q = buf_data(p_partial);
  const UINT16 total = static_cast<UINT16>(q[2] | (q[3] << 8));
  // The sum is taken in 32 bits so that two 16-bit lengths cannot wrap and slip under the limit.
  // On overflow both buffers go, and later continuations of the same packet then fall into the
  // case above.
  if (static_cast<UINT32>(total) + frag_len > L2CAP_MAX_RCV_PKT_LEN) {
    L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                        p_partial->len, total, hci_len);
    GKI_freebuf(p_partial);
    p_lcb->p_hcit_rcv_acl = nullptr;
    GKI_freebuf(p_buf);
    return nullptr;
  }
  // total already includes the L2CAP header, so only the HCI header is added to find the append
  // position. With 27 bytes collected, the next byte lands at index 4 + 27 = 31.
  std::memcpy(q + HCI_DATA_PREAMBLE_SIZE + total, p + HCI_DATA_PREAMBLE_SIZE, frag_len);
  const UINT16 new_total = static_cast<UINT16>(total + frag_len);
  q[2] = static_cast<UINT8>(new_total);
  q[3] = static_cast<UINT8>(new_total >> 8);
  p_partial->len = static_cast<UINT16>(new_total + HCI_DATA_PREAMBLE_SIZE);
  GKI_freebuf(p_buf);
  l2cb.p_cur_hcit_lcb = p_lcb;
  return p_partial;
}

// Same threading as l2cap_link_chk_pkt_start.
BOOLEAN l2cap_link_chk_pkt_end(void) {
  tL2C_LCB* p_lcb = l2cb.p_cur_hcit_lcb;
  if (p_lcb == nullptr) return TRUE;
  // The selection is good for one call only, so a later call cannot act on a stale link.
  l2cb.p_cur_hcit_lcb = nullptr;
  BT_HDR* p_buf = p_lcb->p_hcit_rcv_acl;
  if (p_buf == nullptr) return TRUE;
  const UINT8* p = buf_data(p_buf);
  const UINT16 hci_len = static_cast<UINT16>(p[2] | (p[3] << 8));
  // A start fragment too short to hold the L2CAP length is handed on; routing drops it.
  if (hci_len >= L2CAP_PKT_OVERHEAD) {
    const UINT16 l2cap_len = static_cast<UINT16>(p[4] | (p[5] << 8));
    // With an L2CAP length of 40, collected totals up to 43 are incomplete and 44 is complete. A
    // larger total also counts as complete, and the exact length check in routing drops it.
    if (hci_len < l2cap_len + L2CAP_PKT_OVERHEAD) return FALSE;
  }
  // Gives up the link's hold on the buffer. If the pointer stayed, the next start fragment would
  // free a packet that routing already owns.
  p_lcb->p_hcit_rcv_acl = nullptr;
  return TRUE;
}

// ----- Receive routing --------------------------------------------------------------------------

void l2c_rcv_acl_packet(BT_HDR* p_msg) {
  if (p_msg->len < HCI_DATA_PREAMBLE_SIZE) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  UINT8* p = buf_data(p_msg);
  LeReader r(p, p_msg->len);
  const UINT16 handle_word = r.U16();
  const UINT16 handle = handle_word & HCI_HANDLE_MASK;
  const UINT16 pkt_type = static_cast<UINT16>((handle_word >> L2CAP_PKT_TYPE_SHIFT) & 3);
  const UINT16 hci_len = r.U16();

  // This handle is served by another handler, which receives the packet with its HCI header intact
  // and before any L2CAP check.
  if (handle == LITE_STACK_ACL_HANDLE) {
    p_msg->event = LITE_STACK_IPC_EVT;
    btu_seams.btm_ipc_dispatch_evt(p_msg);
    return;
  }
  if (pkt_type == L2CAP_PKT_CONTINUE) {
    L2CAP_TRACE_WARNING("L2CAP - expected pkt start or complete, got: %d", pkt_type);
    GKI_freebuf(p_msg);
    return;
  }
  // Peeks by index so the reader stays at the L2CAP header. Four bytes left cover the length and
  // CID, and a fifth covers the signalling opcode. Shorter packets give 0, which does not match a
  // first request.
  const UINT16 cid_peek = r.remaining() >= 4 ? static_cast<UINT16>(p[6] | (p[7] << 8)) : 0;
  const UINT8 opcode_peek = r.remaining() >= 5 ? p[8] : 0;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    // A peer may send its first request before we have seen Connection Complete; over LE that is
    // a PDU on a fixed channel (a Pairing Request at once, say).
    const bool first_request = (cid_peek == L2CAP_SIGNALLING_CID &&
                                (opcode_peek == L2CAP_CMD_CONN_REQ || opcode_peek == L2CAP_CMD_INFO_REQ)) ||
                               (cid_peek >= L2CAP_FIRST_FIXED_CHNL && cid_peek <= L2CAP_LAST_FIXED_CHNL);
    if (p_msg->layer_specific == 0 && first_request) {
      L2CAP_TRACE_WARNING(
          "L2CAP - holding ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
          p_msg->layer_specific, cid_peek, opcode_peek, l2cb.rcv_hold_q.count);
      // Counts the hold timer expiries the packet may still wait through. The first expiry lowers
      // it to 1 and keeps the packet, the second lowers it to 0 and gives it a last try.
      p_msg->layer_specific = 2;
      GKI_enqueue(&l2cb.rcv_hold_q, p_msg);
      // One timer serves the whole queue and starts with the first packet. A packet that joins
      // halfway through the first period waits one and a half periods instead of two.
      if (l2cb.rcv_hold_q.count == 1)
        btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
      return;
    }
    L2CAP_TRACE_ERROR("L2CAP - rcvd ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d",
                      handle, p_msg->layer_specific, cid_peek, opcode_peek, l2cb.rcv_hold_q.count);
    GKI_freebuf(p_msg);
    return;
  }
  if (hci_len < L2CAP_PKT_OVERHEAD || r.remaining() < L2CAP_PKT_OVERHEAD) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  const UINT16 l2cap_len = r.U16();
  const UINT16 rcv_cid = r.U16();
  // The two lengths must agree exactly: an L2CAP length of 8 needs an HCI length of 12. The second
  // test covers a buffer that holds less than its header claims.
  if (hci_len != l2cap_len + L2CAP_PKT_OVERHEAD || r.remaining() < l2cap_len) {
    L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2cap_len + L2CAP_PKT_OVERHEAD,
                        hci_len);
    GKI_freebuf(p_msg);
    return;
  }
  // From here on the buffer holds the L2CAP payload only.
  p_msg->offset = static_cast<UINT16>(p_msg->offset + HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD);
  p_msg->len = l2cap_len;

  tL2C_CCB* p_ccb = nullptr;
  if (rcv_cid >= L2CAP_BASE_APPL_CID) {
    // Looked up on this link only, so a CID that belongs to a channel of another link counts as
    // unknown.
    p_ccb = l2cu_find_ccb_by_cid(p_lcb, rcv_cid);
    if (p_ccb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - unknown CID: 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
      return;
    }
  }
  if (rcv_cid == L2CAP_SIGNALLING_CID) {
    // The parser reads the buffer in place and does not take it over, so it is freed only after
    // the parser returns.
    l2c_process_sig_cmds(p_lcb, buf_data(p_msg), p_msg->len);
    GKI_freebuf(p_msg);
    return;
  }
  // Data on an LE link tells us the link is up, if the remote features have not yet.
  if (p_lcb->transport == BT_TRANSPORT_LE && p_lcb->link_state != LINK_CONNECTED &&
      p_lcb->link_state != LINK_DISCONNECTING)
    l2cble_set_link_connected(p_lcb->remote_bd_addr);
  if (rcv_cid == L2CAP_BLE_SIGNALLING_CID && p_lcb->transport == BT_TRANSPORT_LE) {
    l2cble_process_sig_cmd(p_lcb, buf_data(p_msg), p_msg->len);
    GKI_freebuf(p_msg);
    return;
  }
  if (rcv_cid == L2CAP_CONNECTIONLESS_CID && p_lcb->transport == BT_TRANSPORT_BR_EDR) {
    L2CAP_TRACE_DEBUG("ConnectionLess Data received PSM:0x%04x",
                      p_msg->len >= L2CAP_UCD_OVERHEAD ? buf_data(p_msg)[0] | (buf_data(p_msg)[1] << 8) : 0);
    // The handler returns false when it did not take the buffer, and then it is still ours to
    // free.
    if (!l2c_ucd_process_rx(p_lcb, p_msg)) GKI_freebuf(p_msg);
    return;
  }
  // Catches these two CIDs on the transport they do not belong to, since the matching cases
  // returned above. Without this they would be treated as fixed channels if they fall in that
  // range.
  if (rcv_cid == L2CAP_CONNECTIONLESS_CID || rcv_cid == L2CAP_BLE_SIGNALLING_CID) {
    GKI_freebuf(p_msg);
    return;
  }
  if (rcv_cid >= L2CAP_FIRST_FIXED_CHNL && rcv_cid <= L2CAP_LAST_FIXED_CHNL) {
    const L2C_FIXED_CHNL_REG& reg = l2cb.fixed_reg[rcv_cid - L2CAP_FIRST_FIXED_CHNL];
    const bool fcr = reg.fixed_chnl_opts.mode != L2CAP_FCR_BASIC_MODE;
    // Delivery needs a registered callback and a link that is not going down. Channels with a
    // retransmission or streaming mode also need their channel block, which is set up on demand
    // here, before the PDU is handed to it. On success the receiver gets the buffer.
    if (reg.pL2CA_FixedData_Cb != nullptr && p_lcb->link_state != LINK_DISCONNECTING &&
        (!fcr || l2cu_initialize_fixed_ccb(p_lcb, rcv_cid, &reg.fixed_chnl_opts))) {
      if (fcr)
        l2c_fcr_proc_pdu(p_lcb->p_fixed_ccbs[rcv_cid - L2CAP_FIRST_FIXED_CHNL], p_msg);
      else
        reg.pL2CA_FixedData_Cb(p_lcb->remote_bd_addr, p_msg);
    } else {
      if (reg.pL2CA_FixedData_Cb != nullptr) L2CAP_TRACE_WARNING("p_lcb NULL for cid 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
    }
    return;
  }
  // Only a dynamic CID gets a channel block, so this drops the low CIDs that none of the cases
  // above took.
  if (p_ccb == nullptr) {
    GKI_freebuf(p_msg);
    return;
  }
  // In the other modes the payload starts with control information, so it goes through the FCR
  // code first. In basic mode, or in any other channel state, the state machine gets the packet as
  // it is.
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE &&
      (p_ccb->chnl_state == CST_OPEN || p_ccb->chnl_state == CST_CONFIG)) {
    l2c_fcr_proc_pdu(p_ccb, p_msg);
    return;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_msg);
}

void l2c_free(void) {
  // Stopped before the queue is emptied, so no expiry is left pending for packets that are gone.
  btu_stop_timer(&l2cb.rcv_hold_tle);
  while (!GKI_queue_is_empty(&l2cb.rcv_hold_q)) GKI_freebuf(GKI_dequeue(&l2cb.rcv_hold_q));
}

// Gives held packets another try, either early from a caller outside the timer or after an expiry.
// An early call routes all of them at once, whatever their count. An expiry routes only those
// whose count runs out and keeps the rest.
void l2c_process_held_packets(BOOLEAN timed_out) {
  if (l2cb.rcv_hold_q.count == 0) return;
  if (!timed_out) {
    btu_stop_timer(&l2cb.rcv_hold_tle);
    L2CAP_TRACE_WARNING("L2CAP HOLD CONTINUE");
  } else {
    L2CAP_TRACE_WARNING("L2CAP HOLD TIMEOUT");
  }
  // Take the queue first: routing may hold a packet again.
  tGKI_BUF_Q work = l2cb.rcv_hold_q;
  // The struct copy above took over the chain, so the shared queue must be reset; otherwise both
  // heads would lead to the same buffers.
  GKI_init_queue(&l2cb.rcv_hold_q);
  while (auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&work))) {
    if (timed_out && p_buf->layer_specific != 0) {
      // A packet held with 2 goes to 1 here and is queued again; at the next expiry it reaches 0
      // and falls through to routing.
      if (--p_buf->layer_specific != 0) {
        GKI_enqueue(&l2cb.rcv_hold_q, p_buf);
        continue;
      }
    }
    // Nonzero, so l2c_rcv_acl_packet will not hold the packet again. If its handle is still
    // unknown, it is freed there.
    p_buf->layer_specific = 0xFFFF;
    l2c_rcv_acl_packet(p_buf);
  }
  if (l2cb.rcv_hold_q.count != 0)
    btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
}

// ----- Signalling parser -------------------------------------------------------------------------

namespace {

// Used on oversized signalling packets to find a command that may be answered with a reject;
// responses must not be.
bool is_request(UINT8 code) {
  switch (code) {
    case L2CAP_CMD_CONN_REQ: case L2CAP_CMD_CONFIG_REQ: case L2CAP_CMD_DISC_REQ:
    case L2CAP_CMD_ECHO_REQ: case L2CAP_CMD_INFO_REQ: case L2CAP_CMD_AMP_CONN_REQ:
    case L2CAP_CMD_AMP_MOVE_REQ: case L2CAP_CMD_BLE_UPDATE_REQ:
      return true;
    default:
      return false;
  }
}

// Picks out the commands still handled once a disconnect has been sent. Codes not listed are
// skipped in that state.
bool is_response(UINT8 code) {
  switch (code) {
    case L2CAP_CMD_REJECT: case L2CAP_CMD_CONN_RSP: case L2CAP_CMD_CONFIG_RSP: case L2CAP_CMD_DISC_RSP:
    case L2CAP_CMD_ECHO_RSP: case L2CAP_CMD_INFO_RSP:
      return true;
    default:
      return false;
  }
}

// kUnknown means at least one mandatory option was not recognised, while the known ones were still
// decoded. kMalformed means parsing stopped early, so the collected values are incomplete.
enum class CfgParse { kOk, kUnknown, kMalformed };

// Decodes the options of a configuration request or response. Every option's length byte is
// checked against its type and against what is left of the command before it is read.
CfgParse parse_cfg_options(LeReader& r, L2C_CFG_INFO* p_cfg, UINT16* p_rej_len) {
  CfgParse outcome = CfgParse::kOk;
  *p_rej_len = 0;
  while (r.remaining() > 0) {
    if (r.remaining() < L2CAP_CFG_OPTION_OVERHEAD) return CfgParse::kMalformed;
    const UINT8 type = r.U8();
    const UINT8 len = r.U8();
    if (r.remaining() < len) return CfgParse::kMalformed;
    // The hint bit only says whether an unknown option may be ignored, so it is masked off before
    // the type is compared.
    const UINT8 base = type & ~L2CAP_CFG_OPTION_HINT;
    UINT8 expected = 0;
    switch (base) {
      case L2CAP_CFG_TYPE_MTU: expected = L2CAP_CFG_MTU_OPTION_LEN; break;
      case L2CAP_CFG_TYPE_FLUSH_TOUT: expected = L2CAP_CFG_FLUSH_OPTION_LEN; break;
      case L2CAP_CFG_TYPE_QOS: expected = L2CAP_CFG_QOS_OPTION_LEN; break;
      case L2CAP_CFG_TYPE_FCR: expected = L2CAP_CFG_FCR_OPTION_LEN; break;
      case L2CAP_CFG_TYPE_FCS: expected = L2CAP_CFG_FCS_OPTION_LEN; break;
      case L2CAP_CFG_TYPE_EXT_FLOW: expected = L2CAP_CFG_EXT_FLOW_OPTION_LEN; break;
      default: break;
    }
    // No known type leaves expected at 0, so 0 stands for unknown. The option is skipped, and only
    // one without the hint bit changes the outcome.
    if (expected == 0) {
      r.Skip(len);
      if (!(type & L2CAP_CFG_OPTION_HINT)) {
        // The length adds up whole options, header included. Two unknown mandatory options with 2
        // and 4 data bytes give (2 + 2) + (4 + 2) = 10, which sizes the reject built from them.
        outcome = CfgParse::kUnknown;
        *p_rej_len = static_cast<UINT16>(*p_rej_len + len + L2CAP_CFG_OPTION_OVERHEAD);
      }
      continue;
    }
    // An exact match guarantees that the fixed reads below consume just this option and leave the
    // reader at the next one.
    if (len != expected) return CfgParse::kMalformed;
    switch (base) {
      case L2CAP_CFG_TYPE_MTU:
        p_cfg->mtu_present = TRUE;
        p_cfg->mtu = r.U16();
        break;
      case L2CAP_CFG_TYPE_FLUSH_TOUT:
        p_cfg->flush_to_present = TRUE;
        p_cfg->flush_to = r.U16();
        break;
      case L2CAP_CFG_TYPE_QOS:
        p_cfg->qos_present = TRUE;
        p_cfg->qos.qos_flags = r.U8();
        p_cfg->qos.service_type = r.U8();
        p_cfg->qos.token_rate = r.U32();
        p_cfg->qos.token_bucket_size = r.U32();
        p_cfg->qos.peak_bandwidth = r.U32();
        p_cfg->qos.latency = r.U32();
        p_cfg->qos.delay_variation = r.U32();
        break;
      case L2CAP_CFG_TYPE_FCR:
        p_cfg->fcr_present = TRUE;
        p_cfg->fcr.mode = r.U8();
        p_cfg->fcr.tx_win_sz = r.U8();
        p_cfg->fcr.max_transmit = r.U8();
        p_cfg->fcr.rtrans_tout = r.U16();
        p_cfg->fcr.mon_tout = r.U16();
        p_cfg->fcr.mps = r.U16();
        break;
      case L2CAP_CFG_TYPE_FCS:
        p_cfg->fcs_present = TRUE;
        p_cfg->fcs = r.U8();
        break;
      case L2CAP_CFG_TYPE_EXT_FLOW:
        p_cfg->ext_flow_spec_present = TRUE;
        p_cfg->ext_flow_spec.id = r.U8();
        p_cfg->ext_flow_spec.stype = r.U8();
        p_cfg->ext_flow_spec.max_sdu_size = r.U16();
        p_cfg->ext_flow_spec.sdu_inter_time = r.U32();
        p_cfg->ext_flow_spec.access_latency = r.U32();
        p_cfg->ext_flow_spec.flush_timeout = r.U32();
        break;
      default:
        break;
    }
  }
  return outcome;
}

// Ends the information exchange and tells each channel on the link, so those waiting for it can go
// on. The flag makes it run once per exchange: a late or repeated answer returns at once.
void info_exchange_done(tL2C_LCB* p_lcb) {
  if (!p_lcb->w4_info_rsp) return;
  btu_stop_timer(&p_lcb->info_timer_entry);
  // Cleared before the events go out, so that a nested call made from one of them does not run the
  // loop again.
  p_lcb->w4_info_rsp = FALSE;
  L2C_CONN_INFO ci{};
  bdaddr_copy(ci.bd_addr, p_lcb->remote_bd_addr);
  ci.l2cap_result = 0;
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
    tL2C_CCB* p_next = p_ccb->p_next_ccb;  // the event may release the channel
    l2c_csm_execute(p_ccb, L2CEVT_L2CAP_INFO_RSP, &ci);
    p_ccb = p_next;
  }
}

}  // namespace

// Walks the commands packed into one signalling packet. Inside the switch, break goes on to the
// next command, while return drops the rest of the packet. A command too short for its fields
// takes the return path.
void l2c_process_sig_cmds(tL2C_LCB* p_lcb, const UINT8* p, UINT16 pkt_len) {
  if (p_lcb->transport == BT_TRANSPORT_LE) return;
  LeReader r(p, pkt_len);

  // An oversized packet is not executed. Only the first request in it is rejected, with its own
  // identifier and our MTU; responses before it are stepped over, and a packet without requests
  // gets no answer.
  if (pkt_len > L2CAP_SIG_MTU_SIZE) {
    if (p_lcb->disc_sent) return;
    L2CAP_TRACE_WARNING("L2CAP SIG MTU Pkt Len Exceeded (672) -> pkt_len: %d", pkt_len);
    while (r.remaining() >= L2CAP_CMD_OVERHEAD) {
      const UINT8 code = r.U8();
      const UINT8 id = r.U8();
      const UINT16 cmd_len = r.U16();
      if (is_request(code)) {
        L2CAP_TRACE_WARNING("Dumping first Command (%d)", code);
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_MTU_EXCEEDED, id, L2CAP_SIG_MTU_SIZE, 0);
        return;
      }
      if (r.remaining() < cmd_len) return;
      r.Skip(cmd_len);
    }
    return;
  }

  while (r.remaining() >= L2CAP_CMD_OVERHEAD) {
    const UINT8 cmd_code = r.U8();
    const UINT8 id = r.U8();
    const UINT16 cmd_len = r.U16();
    if (cmd_len > r.remaining()) {
      L2CAP_TRACE_WARNING("Command len bad  pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len,
                          cmd_code);
      return;
    }
    // Taken after the command header is read, so it is the index of the command's data. In a
    // 20-byte packet whose first command has 8 data bytes, this is 20 - 16 = 4, and for the second
    // command 20 - 4 = 16.
    const size_t cmd_start = pkt_len - r.remaining();
    // A separate reader limited to this command keeps a short command from reading into the next
    // one. r moves on right away, so each case may leave part of its data unread.
    LeReader c(p + cmd_start, cmd_len);
    r.Skip(cmd_len);
    // An answer could reach the controller after the Disconnection Complete, on a handle that is
    // gone; responses still settle what we asked.
    if (p_lcb->disc_sent && !is_response(cmd_code)) {
      L2CAP_TRACE_WARNING("L2CAP - link 0x%04x disconnecting: cmd %d id %d not answered", p_lcb->handle,
                          cmd_code, id);
      continue;
    }

    switch (cmd_code) {
      case L2CAP_CMD_REJECT: {
        const UINT16 rej_reason = c.U16();
        if (!c.ok()) return;
        if (rej_reason == L2CAP_CMD_REJ_MTU_EXCEEDED) {
          L2CAP_TRACE_WARNING("L2CAP - MTU rej Handle: %d MTU: %d", p_lcb->handle, c.U16());
        } else if (rej_reason == L2CAP_CMD_REJ_INVALID_CID) {
          const UINT16 rcid = c.U16();
          const UINT16 lcid = c.U16();
          if (!c.ok()) return;
          L2CAP_TRACE_WARNING("L2CAP - rej with CID invalid, LCID: 0x%04x RCID: 0x%04x", lcid, rcid);
          tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
          // Both CIDs have to match, so a stale reject cannot take down a channel that has since
          // reused the local CID.
          if (p_ccb != nullptr && p_ccb->remote_cid == rcid)
            l2c_csm_execute(p_ccb, L2CEVT_LP_DISCONNECT_IND, nullptr);
        } else if (rej_reason == L2CAP_CMD_REJ_NOT_UNDERSTOOD) {
          // A peer that does not understand our information request has answered it.
          info_exchange_done(p_lcb);
        }
        break;
      }

      case L2CAP_CMD_CONN_REQ: {
        const UINT16 psm = c.U16();
        const UINT16 rcid = c.U16();
        if (!c.ok()) return;
        tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(psm);
        if (p_rcb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for unknown PSM: %d", psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        // A service without a connect callback accepts no incoming channels, so the peer gets the
        // same result as for an unregistered PSM.
        if (p_rcb->api.pL2CA_ConnectInd_Cb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for outgoing-only connection PSM: %d", psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
        if (p_ccb == nullptr) {
          L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
          break;
        }
        // Stored before the event runs, because the response must carry the identifier of the
        // request.
        p_ccb->remote_id = id;
        p_ccb->p_rcb = p_rcb;
        p_ccb->remote_cid = rcid;
        l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONNECT_REQ, nullptr);
        break;
      }

      case L2CAP_CMD_CONN_RSP: {
        L2C_CONN_INFO ci{};
        ci.remote_cid = c.U16();
        const UINT16 lcid = c.U16();
        ci.l2cap_result = c.U16();
        ci.l2cap_status = c.U16();
        if (!c.ok()) return;
        tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (p_ccb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - no CCB for conn rsp, LCID: %d RCID: %d", lcid, ci.remote_cid);
          break;
        }
        // The identifier must be that of our outstanding request; otherwise a late answer could
        // drive a reused channel.
        if (p_ccb->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - con rsp - bad ID. Exp: %d Got: %d", p_ccb->local_id, id);
          break;
        }
        bdaddr_copy(ci.bd_addr, p_lcb->remote_bd_addr);
        if (ci.l2cap_result == L2CAP_CONN_OK)
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONNECT_RSP, &ci);
        else if (ci.l2cap_result == L2CAP_CONN_PENDING)
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONNECT_RSP_PND, &ci);
        else
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONNECT_RSP_NEG, &ci);
        break;
      }

      case L2CAP_CMD_CONFIG_REQ: {
        L2C_CFG_INFO cfg{};
        const UINT16 lcid = c.U16();
        cfg.flags = c.U16();
        if (!c.ok()) return;
        // The options follow the 2-byte CID and 2-byte flags. A command of 12 bytes thus has 8
        // bytes of options, and cmd_len - 4 cannot wrap because c.ok() has proved those 4 bytes
        // exist.
        const size_t opts_at = cmd_start + 4;
        const UINT16 opts_len = static_cast<UINT16>(cmd_len - 4);
        UINT16 rej_len = 0;
        // Parsed before the channel lookup, so a malformed request is rejected as not understood
        // even when its CID is unknown too.
        const CfgParse parsed = parse_cfg_options(c, &cfg, &rej_len);
        if (parsed == CfgParse::kMalformed) {
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
          break;
        }
        tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
        // The CID must name a dynamic channel; fixed channels are not configured this way and get
        // the invalid CID reject.
        if (p_ccb != nullptr && lcid > L2CAP_LAST_FIXED_CHNL) {
          p_ccb->remote_id = id;
          if (parsed == CfgParse::kUnknown)
            l2cu_send_peer_config_rej(p_ccb, p + opts_at, opts_len, rej_len);
          else
            l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONFIG_REQ, &cfg);
        } else {
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, lcid, 0);
        }
        break;
      }

      case L2CAP_CMD_CONFIG_RSP: {
        L2C_CFG_INFO cfg{};
        const UINT16 lcid = c.U16();
        cfg.flags = c.U16();
        cfg.result = c.U16();
        if (!c.ok()) return;
        UINT16 rej_len = 0;
        // Unlike in a request, an unknown option is tolerated here: kUnknown goes on with the
        // options that were decoded.
        if (parse_cfg_options(c, &cfg, &rej_len) == CfgParse::kMalformed) {
          // A response gets no reject; the malformed rest of the packet is dropped.
          return;
        }
        tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (p_ccb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd cfg rsp for unknown CID: 0x%04x", lcid);
          break;
        }
        if (p_ccb->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - cfg rsp - bad ID. Exp: %d Got: %d", p_ccb->local_id, id);
          break;
        }
        // Pending is not a refusal, so it shares the positive event; cfg.result lets the state
        // machine tell the two apart.
        if (cfg.result == L2CAP_CFG_OK || cfg.result == L2CAP_CFG_PENDING)
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONFIG_RSP, &cfg);
        else
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_CONFIG_RSP_NEG, &cfg);
        break;
      }

      case L2CAP_CMD_DISC_REQ: {
        const UINT16 lcid = c.U16();
        const UINT16 rcid = c.U16();
        if (!c.ok()) return;
        tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (p_ccb == nullptr) {
          // With no such channel the peer still gets its response, so it can finish its side, for
          // instance when it repeats a request we have already served. A known channel with the
          // wrong remote CID gets no answer.
          l2cu_send_peer_disc_rsp(p_lcb, id, lcid, rcid);
        } else if (p_ccb->remote_cid == rcid) {
          p_ccb->remote_id = id;
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DISCONNECT_REQ, nullptr);
        }
        break;
      }

      case L2CAP_CMD_DISC_RSP: {
        const UINT16 rcid = c.U16();
        const UINT16 lcid = c.U16();
        if (!c.ok()) return;
        tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
        // All three must match before the channel is closed. Anything else is ignored as an answer
        // to some other request.
        if (p_ccb != nullptr && p_ccb->remote_cid == rcid && p_ccb->local_id == id)
          l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DISCONNECT_RSP, nullptr);
        break;
      }

      case L2CAP_CMD_ECHO_REQ:
        l2cu_send_peer_echo_rsp(p_lcb, id);
        break;

      case L2CAP_CMD_ECHO_RSP:
        if (p_lcb->p_echo_rsp_cb != nullptr) {
          tL2CA_ECHO_RSP_CB* p_cb = p_lcb->p_echo_rsp_cb;
          // Cleared before the call, so the callback can register a new one without having it
          // wiped, and a second echo response does not report twice.
          p_lcb->p_echo_rsp_cb = nullptr;
          p_cb(L2CAP_PING_RESULT_OK);
        }
        break;

      case L2CAP_CMD_INFO_REQ: {
        const UINT16 info_type = c.U16();
        if (!c.ok()) return;
        l2cu_send_peer_info_rsp(p_lcb, id, info_type);
        break;
      }

      case L2CAP_CMD_INFO_RSP: {
        const UINT16 info_type = c.U16();
        const UINT16 result = c.U16();
        if (!c.ok()) return;
        // The bits record that an answer came, whatever its result, so they are set before the
        // result is looked at.
        if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) p_lcb->info_rx_bits |= L2CAP_INFO_CONNLESS_MTU_BIT;
        if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) p_lcb->info_rx_bits |= L2CAP_INFO_EXT_FEATURES_BIT;
        if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) p_lcb->info_rx_bits |= L2CAP_INFO_FIXED_CHNLS_BIT;
        if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && result == L2CAP_INFO_RESP_RESULT_SUCCESS) {
          const UINT32 features = c.U32();
          if (!c.ok()) return;
          p_lcb->peer_ext_fea = features;
          // The exchange has a second step if the peer supports fixed channels. The break skips
          // info_exchange_done, so channels keep waiting until the fixed-channel answer arrives or
          // the exchange ends another way.
          if (features & L2CAP_EXTFEA_FIXED_CHNLS) {
            l2cu_send_peer_info_req(p_lcb, L2CAP_FIXED_CHANNELS_INFO_TYPE);
            break;
          }
          l2cu_process_fixed_chnl_resp(p_lcb);
        } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
          if (result == L2CAP_INFO_RESP_RESULT_SUCCESS) {
            const UINT8 mask0 = c.U8();
            if (!c.ok()) return;
            p_lcb->peer_chnl_mask[0] = mask0;
          }
          // Also runs when the peer refused the query; the channel mask then keeps its earlier
          // value.
          l2cu_process_fixed_chnl_resp(p_lcb);
        } else if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE && result == L2CAP_INFO_RESP_RESULT_SUCCESS) {
          const UINT16 mtu = c.U16();
          if (!c.ok()) return;
          p_lcb->ucd_mtu = mtu;
        }
        info_exchange_done(p_lcb);
        break;
      }

      default:
        L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", cmd_code);
        // Also reached by codes that is_request knows but this switch does not serve, such as the
        // AMP requests. One reject is sent and the remaining commands are dropped.
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
        return;
    }
    // A command may have released the link (a disconnect inside a callback).
    if (!p_lcb->in_use) return;
  }
}

// ----- Timers -----------------------------------------------------------------------------------

void l2c_timer_expired(tGKI_TIMER_LIST_ENT* p_tle) {
  // The event tells what param points to: a link block for link and info timers, a channel block
  // for channel and acknowledgement timers. A timer started with the wrong pairing would be cast
  // to the wrong type here. The hold timer uses no param.
  switch (p_tle->event) {
    case BTU_TTYPE_L2CAP_LINK:
      l2c_link_timeout(reinterpret_cast<tL2C_LCB*>(p_tle->param));
      break;
    case BTU_TTYPE_L2CAP_CHNL:
      l2c_csm_execute(reinterpret_cast<tL2C_CCB*>(p_tle->param), L2CEVT_TIMEOUT, nullptr);
      break;
    case BTU_TTYPE_L2CAP_HOLD:
      l2c_process_held_packets(TRUE);
      break;
    case BTU_TTYPE_L2CAP_FCR_ACK:
      l2c_csm_execute(reinterpret_cast<tL2C_CCB*>(p_tle->param), L2CEVT_ACK_TIMEOUT, nullptr);
      break;
    case BTU_TTYPE_L2CAP_INFO:
      l2c_info_timeout(reinterpret_cast<tL2C_LCB*>(p_tle->param));
      break;
    default:
      break;
  }
}

// ----- Seams ------------------------------------------------------------------------------------

namespace {

// L2CAP's timer types, on the 1-second list and (channel and acknowledgement) on the quick list.
constexpr UINT16 kL2capTimerTypes[] = {BTU_TTYPE_L2CAP_LINK, BTU_TTYPE_L2CAP_CHNL, BTU_TTYPE_L2CAP_HOLD,
                                       BTU_TTYPE_L2CAP_INFO, BTU_TTYPE_L2CAP_FCR_ACK};

void seam_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) { l2c_timer_expired(p_tle); }

// HCI sends addresses with the lowest byte first, while the stack keeps the highest first, so
// out[0] comes from p[5] and out[5] from p[0]. It returns out, so the call can sit inside an
// argument list.
BD_ADDR_PTR stream_to_bdaddr(BD_ADDR out, const UINT8* p) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) out[i] = p[BD_ADDR_LEN - 1 - i];
  return out;
}

// Connection Complete: status, handle, address, link type, encryption mode.
void seam_conn_comp(UINT8, const UINT8* p, UINT16 len) {
  // The full event is 1 + 2 + 6 + 1 + 1 = 11 bytes. The last two are not used here, but a shorter
  // event is still refused.
  if (len < 11) return;
  BD_ADDR bda;
  l2c_link_hci_conn_comp(p[0], static_cast<UINT16>((p[1] | (p[2] << 8)) & HCI_HANDLE_MASK),
                         stream_to_bdaddr(bda, p + 3));
}

// Disconnection Complete: status, handle, reason.
BOOLEAN seam_link_disc(UINT8, const UINT8* p, UINT16 len) {
  // A failed status means the link was not taken down, so no link is touched and the caller gets
  // FALSE.
  if (len < 4 || p[0] != HCI_SUCCESS) return FALSE;
  return l2c_link_hci_disc_comp(static_cast<UINT16>((p[1] | (p[2] << 8)) & HCI_HANDLE_MASK), p[3]);
}

// TRUE records that a disconnect is on its way; seam_disc_failed undoes this with FALSE if the
// command is refused.
void seam_disc_sent(UINT16 handle) { l2c_link_hci_disc_sent(handle, TRUE); }

// A refused HCI_Disconnect leaves the link up: its parameters start with the handle.
void seam_disc_failed(UINT16, UINT8, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd == nullptr || cmd_len < 2) return;
  l2c_link_hci_disc_sent(static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & HCI_HANDLE_MASK), FALSE);
}

// Role Change: status, address, new role.
void seam_role_change(UINT8, const UINT8* p, UINT16 len) {
  // Status, address and role take 1 + 6 + 1 = 8 bytes, which puts the role at index 7.
  if (len < 8) return;
  BD_ADDR bda;
  l2c_link_hci_role_changed(stream_to_bdaddr(bda, p + 1), p[7], p[0]);
}

void seam_role_change_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // The failed command's parameters begin with the 6-byte address. If they are not there, the
  // failure is reported with a null address instead of being lost, as the status still has to
  // reach the link code.
  if (p_cmd != nullptr && cmd_len >= 6) {
    BD_ADDR bda;
    l2c_link_hci_role_changed(stream_to_bdaddr(bda, p_cmd), HCI_ROLE_SLAVE, status);
  } else {
    l2c_link_hci_role_changed(nullptr, HCI_ROLE_SLAVE, status);
  }
}

// Create Connection failed at the command stage: treat as a failed Connection Complete.
void seam_conn_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // Without the address there is no way to tell which connection attempt failed, so nothing is
  // reported.
  if (p_cmd == nullptr || cmd_len < 6) return;
  BD_ADDR bda;
  l2c_link_hci_conn_comp(status, HCI_INVALID_HANDLE, stream_to_bdaddr(bda, p_cmd));
}

void seam_num_comp(UINT8, const UINT8* p, UINT16 len) { l2c_link_process_num_completed_pkts(p, len); }

void seam_qos_violation(UINT8, const UINT8* p, UINT16 len) {
  if (len < 2) return;
  l2c_link_hci_qos_violation(static_cast<UINT16>((p[0] | (p[1] << 8)) & HCI_HANDLE_MASK));
}

// LE Connection Update Complete: status, handle, interval, latency, timeout.
void seam_ble_conn_update(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
  // Interval, latency and timeout are not read, so an event needs only its first 3 bytes to be
  // accepted.
  if (r.ok()) l2cble_process_conn_update_evt(handle, status);
}
// LE Remote Connection Parameter Request: handle, min, max, latency, timeout.
void seam_ble_rc_param_req(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
  // One ok() check after all the reads is enough: if any of them ran short, none of the values is
  // used.
  const UINT16 min = r.U16(), max = r.U16(), latency = r.U16(), timeout = r.U16();
  if (r.ok()) l2cble_process_rc_param_req_evt(handle, min, max, latency, timeout);
}
// LE Data Length Change: handle, max transmit octets, ...
void seam_ble_data_length_change(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
  const UINT16 tx_octets = r.U16();
  if (r.ok()) l2cble_process_data_len_change_evt(handle, tx_octets);
}

}  // namespace

// Connects L2CAP to the BTU task and the transport by filling in function pointers. It touches no
// L2CAP state; that is set up when the task calls l2c_init through the seam.
void l2c_install_seams(void) {
  btu_seams.l2c_init = l2c_init;
  btu_seams.l2c_free = l2c_free;
  btu_seams.l2c_link_conn_comp = seam_conn_comp;
  btu_seams.l2c_link_disc = seam_link_disc;
  btu_seams.l2c_disc_sent = seam_disc_sent;
  btu_seams.l2c_disc_failed = seam_disc_failed;
  btu_seams.l2c_role_change = seam_role_change;
  btu_seams.l2c_role_change_failed = seam_role_change_failed;
  btu_seams.l2c_conn_failed = seam_conn_failed;
  btu_seams.l2c_num_completed_pkts = seam_num_comp;
  btu_seams.l2c_qos_violation = seam_qos_violation;
  btu_seams.l2c_rcv_acl_data = l2c_rcv_acl_packet;
  btu_seams.l2c_link_segments_xmitted = l2c_link_segments_xmitted;
  btu_seams.l2c_ble_conn_update = seam_ble_conn_update;
  btu_seams.l2c_ble_rc_param_req = seam_ble_rc_param_req;
  btu_seams.l2c_ble_data_length_change = seam_ble_data_length_change;
  // All L2CAP timer types share one handler, which tells them apart by the entry's event. A new
  // type needs both an entry in this table and a case in l2c_timer_expired.
  for (UINT16 type : kL2capTimerTypes) btu_register_timer_owner(type, seam_timer_expired);
  // The two are registered together because the end check relies on the link chosen by the start
  // call.
  HCIT_RegisterReassembly(l2cap_link_chk_pkt_start, l2cap_link_chk_pkt_end);
}
