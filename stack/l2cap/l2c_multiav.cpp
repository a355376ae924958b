// The Multi-AV group: up to five media channels share one copy of each media packet. L2CAP hands
// the controller a single packet for the reserved handle 0xAAA with one header per member link,
// and the controller's firmware sends it on every member link.
#include "stack/l2cap/l2c_multiav.h"

#include <cstring>

#include "stack/btm/btm_sync.h"
#include "stack/l2cap/l2c_int.h"

namespace {

constexpr UINT16 MULTIAV_HANDLE = 0x0AAA;
constexpr UINT16 MULTIAV_LINK_FLAGS = 0x2000;  // first automatically flushable packet
constexpr UINT8 MULTIAV_MAP_WORD_BIT = 0x80;
constexpr UINT16 MULTIAV_HDR_LEN = 8;          // handle, length, count, mode map, payload length
constexpr UINT16 MULTIAV_LINK_HDR_LEN = 12;
constexpr UINT16 MULTIAV_FCR_CONTROL = 0xAAAA;  // filled in by the firmware
constexpr UINT16 MULTIAV_FCR_FCS = 0x5555;

// State of the single group. Slots in cids[] may have gaps: a channel keeps its slot until it is
// removed, because queued packets refer to members by slot number in layer_specific.
struct tL2C_MULTIAV_CB {
  tGKI_BUF_Q q;
  UINT16 cids[L2C_MULTIAV_MAX_MEMBERS];
  // Bit i is set while cids[i] is in use, so slots 0 and 2 give 0x05.
  UINT8 mask;
  UINT8 count;
  UINT8 cong_start;
  UINT8 cong_end;
  UINT8 cong_discard;
  BOOLEAN congested;
  // Indexed by the CCB's position in l2cb.ccb_pool, which answers a membership query without
  // searching cids[].
  BOOLEAN member[MAX_L2CAP_CHANNELS];
};
tL2C_MULTIAV_CB mav;

bool is_pool_ccb(const tL2C_CCB* p_ccb) {
  return p_ccb >= l2cb.ccb_pool && p_ccb < l2cb.ccb_pool + MAX_L2CAP_CHANNELS;
}

// Picks the lowest slot whose CID still resolves to a CCB, so an entry whose channel cannot be
// found is passed over.
tL2C_CCB* first_member() {
  for (UINT16 cid : mav.cids) {
    if (cid == 0) continue;
    if (tL2C_CCB* p = l2cu_find_ccb_by_cid(nullptr, cid)) return p;
  }
  return nullptr;
}

// Only one member's user hears about congestion, and it gets 0 in place of a channel ID because
// the state belongs to the whole group.
void tell_first_member(BOOLEAN congested) {
  tL2C_CCB* p_ccb = first_member();
  if (p_ccb == nullptr || p_ccb->p_rcb == nullptr || p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb == nullptr)
    return;
  L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb()");
  p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb(0, congested);
}

// Congestion ends at cong_end, below the cong_start level that began it, so the user is not
// toggled by each packet. The flag is cleared before the callback, so a write made from there is
// judged against the new state.
void check_uncongested() {
  if (!mav.congested || mav.q.count > mav.cong_end) return;
  L2CAP_TRACE_DEBUG("L2CAP - Multi-AV Uncongested()");
  mav.congested = FALSE;
  // The callback may write again: its writes only queue until it returns.
  l2cb.is_cong_cback_context = TRUE;
  tell_first_member(FALSE);
  l2cb.is_cong_cback_context = FALSE;
}

// Writes the low byte first and advances the caller's pointer: 0x0AAA goes out as AA 0A.
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}

bool non_basic(const tL2C_CCB* p_ccb) { return p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE; }

// The packet for `served` (slot order) carrying the media buffer's payload; null without a buffer.
BT_HDR* build_packet(const BT_HDR* p_media, tL2C_CCB* const* served, UINT8 n) {
  const UINT16 len = p_media->len;
  UINT8 fcr_count = 0;
  for (UINT8 k = 0; k < n; ++k) fcr_count = static_cast<UINT8>(fcr_count + (non_basic(served[k]) ? 1 : 0));
  // The extra two bytes are added when FCR links outnumber half of n, rounded down: with n = 3,
  // two FCR links add them and one does not.
  const bool word = fcr_count > n / 2;
  // Summed in 32 bits so that the limit check below sees the real size before it is narrowed to 16
  // bits. Three links with the extra word take 8 + 36 + 2 = 46 bytes ahead of the payload.
  const UINT32 total = MULTIAV_HDR_LEN + MULTIAV_LINK_HDR_LEN * n + (word ? 2 : 0) + len;
  if (total > 0xFFFF - BT_HDR_SIZE) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + total)));
  if (p_buf == nullptr) return nullptr;
  *p_buf = BT_HDR{BT_EVT_TO_LM_HCI_ACL, static_cast<UINT16>(total), 0, 0};
  // Packet order is the reverse of slot order: header k (slot order) is FCR when map bit n-1-k is.
  UINT8 map = 0;
  for (UINT8 k = 0; k < n; ++k) {
    if (non_basic(served[k])) map = static_cast<UINT8>(map | (1u << (n - 1 - k)));
  }
  // Cannot collide with a link's bit, since five members use bits 0 to 4 at most.
  if (word) map |= MULTIAV_MAP_WORD_BIT;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  put16(p, MULTIAV_HANDLE);
  // The length excludes the handle and the length field itself, which are 4 bytes together.
  put16(p, static_cast<UINT16>(total - 4));
  *p++ = n;
  *p++ = map;
  put16(p, len);
  // Walks the slots backwards to match the map: with n = 3, served[2] is written first and is
  // described by bit 0, served[0] last by bit 2.
  for (int k = n - 1; k >= 0; --k) {
    const tL2C_CCB* c = served[k];
    put16(p, static_cast<UINT16>(c->p_lcb->handle | MULTIAV_LINK_FLAGS));
    if (non_basic(c)) {
      // The link length covers 4 bytes of L2CAP header, 2 of control, the payload and 2 of FCS.
      // The L2CAP length that follows leaves out its own header, hence len + 4.
      put16(p, static_cast<UINT16>(len + 8));
      put16(p, static_cast<UINT16>(len + 4));
      put16(p, c->remote_cid);
      put16(p, MULTIAV_FCR_CONTROL);
      put16(p, MULTIAV_FCR_FCS);
    } else {
      put16(p, static_cast<UINT16>(len + 4));
      put16(p, len);
      put16(p, c->remote_cid);
      // Zero padding keeps a basic mode header at the same 12 bytes as an FCR one, which the size
      // computed above relies on.
      put16(p, 0);
      put16(p, 0);
    }
  }
  if (word) put16(p, 0);
  std::memcpy(p, reinterpret_cast<const UINT8*>(p_media + 1) + p_media->offset, len);
  return p_buf;
}

}  // namespace

// Clears the queue header without freeing buffers, so the queue must be empty by now;
// l2c_multiav_reset drains it first.
void l2c_multiav_init(void) {
  mav = tL2C_MULTIAV_CB{};
  GKI_init_queue(&mav.q);
  l2c_multiav_set_thresholds(L2CAP_HIGH_PRI_LINK_QUOTA);
}

// A smaller quota lets more packets wait. Quota 8 gives start 2, end 0, discard 4; quota 3 gives
// 3, 1, 6; quota 0 gives 6, 4, 12.
void l2c_multiav_set_thresholds(UINT16 quota) {
  mav.cong_start = quota > 5 ? 2 : static_cast<UINT8>(6 - quota);
  mav.cong_end = mav.cong_start < 3 ? 0 : static_cast<UINT8>(mav.cong_start - 2);
  mav.cong_discard = static_cast<UINT8>(2 * mav.cong_start);
  L2CAP_TRACE_DEBUG("Multi-AV Congestion Start:%d End:%d Discard:%d", mav.cong_start, mav.cong_end,
                    mav.cong_discard);
}

void l2c_multiav_levels(UINT8* p_start, UINT8* p_end, UINT8* p_discard) {
  *p_start = mav.cong_start;
  *p_end = mav.cong_end;
  *p_discard = mav.cong_discard;
}

UINT8 l2c_multiav_num_members(void) { return mav.count; }

BOOLEAN l2c_multiav_is_member(const tL2C_CCB* p_ccb) {
  return is_pool_ccb(p_ccb) && mav.member[p_ccb - l2cb.ccb_pool];
}

void L2CA_MultiAvCid(UINT16 lcid, BOOLEAN is_add) {
  L2CAP_TRACE_API("L2CA_MultiAvCid()  CID: 0x%04x  is_add %d", lcid, is_add);
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  // A CCB outside the pool has no index in member[], so it cannot join.
  if (p_ccb == nullptr || !is_pool_ccb(p_ccb)) return;
  BOOLEAN& marked = mav.member[p_ccb - l2cb.ccb_pool];
  if (is_add) {
    if (marked) return;
    int slot = 0;
    while (slot < L2C_MULTIAV_MAX_MEMBERS && mav.cids[slot] != 0) ++slot;
    if (slot == L2C_MULTIAV_MAX_MEMBERS) return;  // the group is full
    marked = TRUE;
    mav.cids[slot] = lcid;
    mav.mask = static_cast<UINT8>(mav.mask | (1u << slot));
    ++mav.count;
    // Two or more members keep one controller buffer for the group.
    if (mav.count == 2) l2c_link_adjust_allocation();
    l2c_link_adjust_chnl_allocation();
    return;
  }
  if (!marked) return;
  marked = FALSE;
  for (int slot = 0; slot < L2C_MULTIAV_MAX_MEMBERS; ++slot) {
    if (mav.cids[slot] != lcid) continue;
    mav.cids[slot] = 0;
    mav.mask = static_cast<UINT8>(mav.mask & ~(1u << slot));
  }
  mav.count = 0;
  for (UINT16 cid : mav.cids) mav.count = static_cast<UINT8>(mav.count + (cid != 0 ? 1 : 0));
  // With two or more members left the queue stays as it is and is still sent as group packets.
  if (mav.count > 1) {
    l2c_link_adjust_chnl_allocation();
    return;
  }
  // One member left (or none): what waits goes to it as ordinary data.
  tL2C_CCB* p_last = first_member();
  while (BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&mav.q))) {
    p_buf->layer_specific = 0;
    if (p_last != nullptr)
      L2CA_DataWriteEx(p_last->local_cid, p_buf, L2CAP_FLUSHABLE_PKT);
    else
      GKI_freebuf(p_buf);
  }
  // The queue is empty: a user told the group was congested hears that it is no longer, or its
  // next group would start out congested for good.
  check_uncongested();
  if (mav.count == 1) {
    l2c_link_adjust_allocation();
    l2c_link_adjust_chnl_allocation();
  }
}

// Takes ownership of p_data in every case, including failure. The result reflects the state after
// the send attempt, so a write that starts congestion can still return success if the queue drains
// at once.
UINT8 L2CA_MultiAvWrite(BT_HDR* p_data) {
  if (mav.count == 0) {
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  // Records which slots were occupied at the time of the write. A slot that was empty then is not
  // served from this packet, even if it is filled before the packet goes out.
  p_data->layer_specific = mav.mask;
  GKI_enqueue(&mav.q, p_data);
  if (mav.q.count >= mav.cong_start && !mav.congested) {
    L2CAP_TRACE_DEBUG("L2CAP - Multi-AV Congested()");
    tell_first_member(TRUE);
    mav.congested = TRUE;
  }
  // The oldest packet is dropped, not the new one: with a discard level of 4, a fifth waiting
  // packet pushes out the first.
  if (mav.q.count > mav.cong_discard) {
    L2CAP_TRACE_WARNING("!!! L2CAP - Multi-AV payload dropped");
    GKI_freebuf(GKI_dequeue(&mav.q));
  }
  l2c_link_check_send_pkts(nullptr, nullptr, nullptr);
  return mav.congested ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

// Sends from the head of the queue while the controller has room. A packet goes once to the
// members that are ready and is then removed, so a member skipped for it does not get it later.
void l2c_multiav_check_send(void) {
  while (l2cb.controller_xmit_window != 0 && mav.q.count != 0) {
    auto* p_media = static_cast<BT_HDR*>(GKI_getfirst(&mav.q));
    if (p_media->layer_specific == 0) {
      GKI_freebuf(GKI_dequeue(&mav.q));
      continue;
    }
    tL2C_CCB* served[L2C_MULTIAV_MAX_MEMBERS] = {};
    UINT8 n = 0;
    // A queue that has reached the discard level is sent even if the ready links are nearly full,
    // since waiting would soon cost a packet.
    bool worth = mav.q.count >= mav.cong_discard;
    for (int slot = 0; slot < L2C_MULTIAV_MAX_MEMBERS; ++slot) {
      if (!(p_media->layer_specific & (1u << slot))) continue;
      tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, mav.cids[slot]);
      // Each served link uses one controller buffer, so n stays within the window and the
      // decrements below cannot wrap. With a window of 2 and three ready links, the third slot is
      // skipped.
      if (p_ccb == nullptr || n >= l2cb.controller_xmit_window) continue;
      tL2C_LCB* p_lcb = p_ccb->p_lcb;
      if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED ||
          p_lcb->sent_not_acked >= p_lcb->link_xmit_quota || p_lcb->partial_segment_being_sent)
        continue;
      served[n++] = p_ccb;
      // One link with enough room is reason to send: for a quota of 5, that means at most 2
      // unacknowledged packets.
      if (p_lcb->sent_not_acked <= p_lcb->link_xmit_quota / 2) worth = true;
      L2CAP_TRACE_DEBUG("NeedToSend LinkWin(0x%x)=%d,QCount=%d,QDiscard=%d", p_lcb->handle,
                        p_lcb->link_xmit_quota - p_lcb->sent_not_acked, mav.q.count, mav.cong_discard);
    }
    if (n == 0 || !worth) return;
    // Built before any counter or the queue changes, so without a buffer the media packet simply
    // stays at the head.
    BT_HDR* p_pkt = build_packet(p_media, served, n);
    if (p_pkt == nullptr) return;
    for (UINT8 k = 0; k < n; ++k) {
      ++served[k]->p_lcb->sent_not_acked;
      --l2cb.controller_xmit_window;
      L2CAP_TRACE_DEBUG("TotalWin=%d,LinkUnack(0x%x)=%d", l2cb.controller_xmit_window,
                        served[k]->p_lcb->handle, served[k]->p_lcb->sent_not_acked);
    }
    // The payload has been copied into p_pkt, so the media buffer can go; p_media must not be used
    // after this.
    GKI_freebuf(GKI_dequeue(&mav.q));
    btm_sync_send_acl(p_pkt);
    check_uncongested();
  }
}

// Zero only queries. Either way the result is the number of packets still waiting, whereas
// l2c_multiav_flush_member returns the number freed.
UINT16 l2c_multiav_flush(UINT16 num_to_flush) {
  if (num_to_flush == 0) {
    L2CAP_TRACE_API("L2CA_FlushChannel(QUERY) Multi-AV returning %d", mav.q.count);
    return mav.q.count;
  }
  UINT16 flushed = 0;
  while (flushed < num_to_flush && mav.q.count != 0) {
    GKI_freebuf(GKI_dequeue(&mav.q));
    ++flushed;
  }
  L2CAP_TRACE_API("L2CA_FlushChannel(FLUSH) Multi-AV flushed: %u  num_left: %u", flushed, mav.q.count);
  check_uncongested();
  return mav.q.count;
}

// Withdraws one member from waiting packets, oldest first, and frees those that no other slot
// needs. Packets still wanted elsewhere do not count towards num_to_flush. The channel must still
// hold its slot: once L2CA_MultiAvCid has removed it, this returns 0.
UINT16 l2c_multiav_flush_member(UINT16 lcid, UINT16 num_to_flush) {
  int slot = 0;
  while (slot < L2C_MULTIAV_MAX_MEMBERS && mav.cids[slot] != lcid) ++slot;
  if (slot == L2C_MULTIAV_MAX_MEMBERS) return 0;
  UINT16 freed = 0;
  for (auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&mav.q)); p_buf != nullptr && freed < num_to_flush;) {
    // Fetched first, because p_buf may be unlinked and freed below.
    auto* p_next = static_cast<BT_HDR*>(GKI_getnext(p_buf));
    p_buf->layer_specific = static_cast<UINT16>(p_buf->layer_specific & ~(1u << slot));
    if (p_buf->layer_specific == 0) {
      GKI_remove_from_queue(&mav.q, p_buf);
      GKI_freebuf(p_buf);
      ++freed;
    }
    p_buf = p_next;
  }
  check_uncongested();
  return freed;
}

// Returns the group to its initial state, with the default thresholds and no members. A congested
// user gets no callback from here.
void l2c_multiav_reset(void) {
  while (void* p = GKI_dequeue(&mav.q)) GKI_freebuf(p);
  l2c_multiav_init();
}
