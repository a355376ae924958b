// L2CAP's part of the light-stack synchronisation: channels congested while the transport
// switches, handed over to the light stack (and taken back) with IPC 0x9003, and the split of the
// controller's ACL buffers between the two stacks that the transmit scheduler uses.
#include "stack/l2cap/l2c_sync.h"

#include "stack/btm/btm_sync.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_multiav.h"

namespace {

// Sync states.
constexpr UINT8 SYNC_IDLE = 0;
// A requested switch normally goes from SYNC_CONGESTED through SYNC_W4_REPLY to SYNC_REPLIED. The
// finishing notify or a reset brings it back to SYNC_IDLE.
constexpr UINT8 SYNC_CONGESTED = 1;
// Held only while l2c_send_sync_request builds a message that started from idle. In this state
// l2c_sync_after_link_adjust_allocation returns at once, so the allocation pass made during the
// build cannot start another resync.
constexpr UINT8 SYNC_BUILDING = 2;
// A hand-over this layer sent on its own because the quotas moved. Its reply updates the link
// states but completes no request.
constexpr UINT8 SYNC_AUTO_RESYNC = 3;
constexpr UINT8 SYNC_W4_REPLY = 4;
constexpr UINT8 SYNC_REPLIED = 5;

// Per-link light-stack states.
constexpr UINT8 LITE_NONE = 0;
// HELD and HANDING_OVER both earn a link a light-stack share in l2c_sync_split_allocation,
// TAKING_BACK does not. Buffers are therefore set aside before the light stack is asked, and leave
// its quota as soon as a take-back begins.
constexpr UINT8 LITE_HELD = 1;
constexpr UINT8 LITE_HANDING_OVER = 2;
constexpr UINT8 LITE_TAKING_BACK = 3;

// Request ops (to the light stack) and reply ops.
constexpr UINT8 SYNC_OP_HAND_OVER = 0;
constexpr UINT8 SYNC_OP_TAKE_BACK = 2;
// A reply op is its request op plus one: 0 is answered by 1, 2 by 3. Op 4 answers nothing; it
// carries a list of channels to flush.
constexpr UINT8 SYNC_RSP_HAND_OVER = 1;
constexpr UINT8 SYNC_RSP_TAKE_BACK = 3;
constexpr UINT8 SYNC_RSP_FLUSH = 4;

// Layer notify ops from the state machine.
constexpr UINT8 NOTIFY_SWITCH_UIPC = 0;
constexpr UINT8 NOTIFY_SWITCH_BACK_UIPC = 1;
constexpr UINT8 NOTIFY_RESYNC = 2;
constexpr UINT8 NOTIFY_FINISHED = 3;
constexpr UINT8 NOTIFY_RESYNC_DONE = 4;

// Local CID, remote CID, MTU, handle and link quota at 2 bytes each, plus 1 byte for the flushable
// flag: 11.
constexpr UINT16 SYNC_ENTRY_LEN = 11;
// Local CID (2 bytes) and status (1 byte, 0 for success).
constexpr UINT16 SYNC_REPLY_ENTRY_LEN = 3;
// Op, light quota, ACL data size, packet boundary flag, the three Multi-AV levels and the entry
// count: 11 bytes. The take-back message is shorter, so a body sized for the hand-over fits both.
constexpr UINT16 SYNC_HAND_OVER_HDR = 1 + 2 + 2 + 2 + 3 + 1;

// The link arrays are indexed by position in l2cb.lcb_pool, the channel arrays by position in
// l2cb.ccb_pool. An entry belongs to the slot and not to the connection, so it has to be cleared
// before the slot serves another one.
struct tL2C_SYNC_CB {
  UINT8 sync_state;
  UINT8 outstanding;  // automatic resync requests waiting for their reply
  tBTM_SYNC_LAYER_CMPL* p_cmpl;
  UINT8 link_state[MAX_L2CAP_LINKS];
  // Rebuilt from zero by each run of the split. The hand-over message reads it, so the split has
  // to run before the message is built.
  UINT16 link_light_quota[MAX_L2CAP_LINKS];
  BOOLEAN held[MAX_L2CAP_CHANNELS];
  BOOLEAN light_congested[MAX_L2CAP_CHANNELS];
  // The sum of the link quotas less xmit_win_adj, so it stays below the full share while buffers
  // are still owed.
  UINT16 light_xmit_quota;
  UINT16 xmit_win_adj;  // window the light stack is owed once credits come back
  // Burst reservation: asked for and not yet seen by the split, owed by buffers still in flight
  // (the burst adjustment), and set aside.
  UINT8 burst_new;
  UINT8 burst_adjust;
  UINT8 burst_reserved;
  // Buffers a cancelled reservation was still owed: they are in flight, not in the window.
  UINT8 burst_unowed;
  tL2CA_RESERVE_CMPL_CB* p_burst_cb;
};
tL2C_SYNC_CB sync_cb;

int lcb_index(const tL2C_LCB* p_lcb) { return static_cast<int>(p_lcb - l2cb.lcb_pool); }
int ccb_index(const tL2C_CCB* p_ccb) { return static_cast<int>(p_ccb - l2cb.ccb_pool); }
// Check this before ccb_index: a channel outside the pool would give an index beyond held and
// light_congested.
bool is_pool_ccb(const tL2C_CCB* p_ccb) {
  return p_ccb >= l2cb.ccb_pool && p_ccb < l2cb.ccb_pool + MAX_L2CAP_CHANNELS;
}

void put8(UINT8*& p, UINT8 v) { *p++ = v; }
// Writes the low byte first and moves the caller's pointer on by two: 0x0102 becomes 02 01.
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}

// Sets or clears the sync congestion of the pool channels on every BR/EDR link; LE links are left
// out. The flag is stored for each such channel, while the callback goes only to those that have
// one and whose cong_sent is clear.
void send_congestion_to_all(BOOLEAN congested) {
  L2CAP_TRACE_DEBUG("L2CAP - l2c_sync_send_congestion_to_all_ccb congestion=%d", congested);
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (!lcb.in_use || lcb.transport == BT_TRANSPORT_LE) continue;
    bool told = false;
    for (tL2C_CCB* p = lcb.p_first_ccb; p != nullptr; p = p->p_next_ccb) {
      if (!is_pool_ccb(p)) continue;
      // Stored before the callback, so a user who writes from inside it already meets the new
      // answer of l2c_sync_channel_congested.
      sync_cb.light_congested[ccb_index(p)] = congested;
      if (p->cong_sent || p->p_rcb == nullptr || p->p_rcb->api.pL2CA_CongestionStatus_Cb == nullptr)
        continue;
      L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb(), CID: 0x%04x, Congested=%d",
                        p->local_cid, congested);
      p->p_rcb->api.pL2CA_CongestionStatus_Cb(p->local_cid, congested);
      told = true;
    }
    // Once the users have been told they may send again, the link is scheduled a single time,
    // after all its channels, and not once per channel.
    if (!congested && told) l2c_link_check_send_pkts(&lcb, nullptr, nullptr);
  }
}

// The three starting ops congest the channels and the two finishing ops release them. Other ops
// change nothing, and the answer is TRUE in each case.
BOOLEAN l2c_sync_notify(UINT8 op) {
  L2CAP_TRACE_DEBUG("L2CAP - l2c_sync_notify = event=%d", op);
  switch (op) {
    case NOTIFY_SWITCH_UIPC:
    case NOTIFY_SWITCH_BACK_UIPC:
    case NOTIFY_RESYNC:
      send_congestion_to_all(TRUE);
      sync_cb.sync_state = SYNC_CONGESTED;
      break;
    case NOTIFY_FINISHED:
    case NOTIFY_RESYNC_DONE:
      send_congestion_to_all(FALSE);
      sync_cb.sync_state = SYNC_IDLE;
      break;
    default:
      break;
  }
  return TRUE;
}

// The callback is cleared before it is called. It can start a new request that stores its own
// callback, and a second completion of the same request does nothing.
void complete(UINT8 status) {
  tBTM_SYNC_LAYER_CMPL* p_cmpl = sync_cb.p_cmpl;
  sync_cb.p_cmpl = nullptr;
  if (p_cmpl != nullptr) p_cmpl(status);
}

// Resolves the channels, reduces the five sync ops to hand-over or take-back and sends the
// message. The result arrives later through p_cmpl, except that an unknown channel or op fails at
// once, before anything is sent or any link state changes.
void l2c_sync_request(const tBTM_SYNC_LAYER_PARAMS* p_params, tBTM_SYNC_LAYER_CMPL* p_cmpl) {
  L2CAP_TRACE_DEBUG("l2c_sync_request dir=%d,lcid=(0x%04X,0x%04X)", p_params->op,
                    p_params->l2c_lcids[0], p_params->l2c_lcids[1]);
  sync_cb.p_cmpl = p_cmpl;
  tL2C_CCB* channels[BTM_SYNC_NUM_CHNL] = {};
  for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
    const UINT16 lcid = p_params->l2c_lcids[i];
    // A zero CID marks an unused slot. Its pointer stays null, and l2c_send_sync_request skips it.
    if (lcid == 0) continue;
    channels[i] = l2cu_find_ccb_by_cid(nullptr, lcid);
    if (channels[i] == nullptr) {
      L2CAP_TRACE_ERROR("l2c_sync_request - No CCB for lcid=0x%04X", lcid);
      complete(BTM_SYNC_LAYER_FAILED);
      return;
    }
  }
  UINT8 op;
  switch (p_params->op) {
    case BTM_SYNC_OP_BACK_UIPC:
    case BTM_SYNC_OP_BACK_VSC:
      op = SYNC_OP_TAKE_BACK;
      break;
    case BTM_SYNC_OP_UIPC:
    case BTM_SYNC_OP_RESYNC:
    case BTM_SYNC_OP_VSC:
      op = SYNC_OP_HAND_OVER;
      break;
    default:
      L2CAP_TRACE_ERROR("l2c_sync_request - Unknown direction flag");
      complete(BTM_SYNC_LAYER_FAILED);
      return;
  }
  l2c_send_sync_request(channels, op);
  // From here a reply ends in complete() and not in the quiet branch for automatic resyncs.
  sync_cb.sync_state = SYNC_W4_REPLY;
}

// Handles the light stack's messages. A reply holds the op, the unacknowledged count (2 bytes, low
// byte first), the number of entries and the entries. For example 01 02 00 01 41 00 00 accepts the
// hand-over of channel 0x0041 with 2 packets unacknowledged; its length is 4 + 3 x 1 = 7.
void l2c_sync_rcv_sync_reply(const UINT8* p, UINT16 len) {
  if (len < 1) {
    complete(BTM_SYNC_LAYER_FAILED);
    return;
  }
  const UINT8 op = p[0];
  L2CAP_TRACE_DEBUG("l2c_sync_rcv_sync_reply - op_code=%d", op);
  // A flush request can come at any time and is no answer, so it neither completes a request nor
  // touches the sync state. CID 0 in its list means the Multi-AV queue.
  if (op == SYNC_RSP_FLUSH) {
    // Every listed channel must fit the body.
    if (len < 2 || len < 2 + 2 * p[1]) return;
    for (UINT8 i = 0; i < p[1]; ++i) L2CA_FlushChannel(static_cast<UINT16>(p[2 + 2 * i] | (p[3 + 2 * i] << 8)), 0xFFFF);
    return;
  }
  if (op != SYNC_RSP_HAND_OVER && op != SYNC_RSP_TAKE_BACK) {
    complete(BTM_SYNC_LAYER_FAILED);
    return;
  }
  // The entry count must fit the body; a reply that does not is a failed one.
  if (len < 4 || len < 4 + SYNC_REPLY_ENTRY_LEN * p[3]) {
    if (sync_cb.sync_state != SYNC_AUTO_RESYNC) {
      sync_cb.sync_state = SYNC_REPLIED;
      complete(BTM_SYNC_LAYER_FAILED);
    }
    return;
  }
  const UINT16 unacked = static_cast<UINT16>(p[1] | (p[2] << 8));
  bool all_ok = true;
  for (UINT8 i = 0; i < p[3]; ++i) {
    const UINT8* e = p + 4 + SYNC_REPLY_ENTRY_LEN * i;
    const UINT16 lcid = static_cast<UINT16>(e[0] | (e[1] << 8));
    const UINT8 status = e[2];
    tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
    // The channel may have closed while the reply was on its way. The remaining entries are still
    // applied, but the request as a whole counts as failed.
    if (p_ccb == nullptr || p_ccb->p_lcb == nullptr) {
      L2CAP_TRACE_ERROR("Cannot find CCB for lcid=%d", lcid);
      all_ok = false;
      continue;
    }
    UINT8& link = sync_cb.link_state[lcb_index(p_ccb->p_lcb)];
    if (op == SYNC_RSP_HAND_OVER) {
      if (status == 0) {
        sync_cb.held[ccb_index(p_ccb)] = TRUE;
        link = LITE_HELD;
        L2CAP_TRACE_DEBUG("       Lite Stack(handle=0x%x) is synced", p_ccb->p_lcb->handle);
      } else {
        L2CAP_TRACE_ERROR("Sync Failed for lcid=%d", lcid);
        // Only a pending hand-over is undone. A link that was already held and was merely sent new
        // quotas stays held when that update fails.
        if (link == LITE_HANDING_OVER) link = LITE_NONE;
        all_ok = false;
      }
    } else {
      if (status == 0) {
        sync_cb.held[ccb_index(p_ccb)] = FALSE;
        link = LITE_NONE;
        L2CAP_TRACE_DEBUG("       Lite Stack(handle=0x%x) is removed", p_ccb->p_lcb->handle);
      } else {
        L2CAP_TRACE_ERROR("Remove Failed for lcid=%d", lcid);
        // A refused take-back leaves the link with the light stack, so it earns its share again in
        // the next split.
        if (link == LITE_TAKING_BACK) link = LITE_HELD;
        all_ok = false;
      }
    }
  }
  L2CAP_TRACE_DEBUG("       light_xmit_unacked=%d", unacked);
  // Packets the light stack still has in the controller occupy buffers, so they leave the window.
  // A window of 6 with 2 unacknowledged becomes 4; with 8 it becomes 0, because the unsigned
  // subtraction would wrap.
  l2cb.controller_xmit_window =
      l2cb.controller_xmit_window > unacked ? static_cast<UINT16>(l2cb.controller_xmit_window - unacked) : 0;
  // Has to follow the loop, since the split reads the link states the entries have just changed.
  l2c_link_adjust_allocation();
  if (sync_cb.sync_state == SYNC_AUTO_RESYNC) {
    if (sync_cb.outstanding > 0) --sync_cb.outstanding;
    if (sync_cb.outstanding == 0) sync_cb.sync_state = SYNC_IDLE;
    return;
  }
  sync_cb.sync_state = SYNC_REPLIED;
  complete(all_ok ? BTM_SYNC_LAYER_OK : BTM_SYNC_LAYER_FAILED);
}

// Abandons a sync in progress. Links waiting for a reply return to the state they had before the
// request, and the stored completion is dropped without being called.
void l2c_sync_reset() {
  L2CAP_TRACE_DEBUG("l2c_sync_reset - sync_state = %d", sync_cb.sync_state);
  if (sync_cb.sync_state == SYNC_W4_REPLY) {
    for (int i = 0; i < MAX_L2CAP_LINKS; ++i) {
      if (!l2cb.lcb_pool[i].in_use) continue;
      UINT8& link = sync_cb.link_state[i];
      if (link == LITE_HANDING_OVER)
        link = LITE_NONE;
      else if (link == LITE_TAKING_BACK)
        link = LITE_HELD;
      else
        L2CAP_TRACE_DEBUG("       wrong state = %d of lcb(handle=%d)", link, l2cb.lcb_pool[i].handle);
    }
    // The rollback changed which links count as held, so the shares are worked out again.
    l2c_link_adjust_allocation();
  }
  // Congestion is lifted only in the states that follow a congesting notify. An automatic resync
  // never congested the channels, so it has nothing to release.
  if (sync_cb.sync_state == SYNC_CONGESTED || sync_cb.sync_state == SYNC_W4_REPLY ||
      sync_cb.sync_state == SYNC_REPLIED)
    send_congestion_to_all(FALSE);
  sync_cb.sync_state = SYNC_IDLE;
  sync_cb.p_cmpl = nullptr;
}

}  // namespace

// Marks the links, recomputes the split and only then builds the message. The order matters: the
// split decides from the link marks, and the message carries the quotas the split has just
// produced.
void l2c_send_sync_request(tL2C_CCB* const* channels, UINT8 op) {
  L2CAP_TRACE_DEBUG("l2c_send_sync_request - op_code = %d", op);
  for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
    const tL2C_CCB* p_ccb = channels[i];
    if (p_ccb == nullptr || p_ccb->p_lcb == nullptr) continue;
    UINT8& link = sync_cb.link_state[lcb_index(p_ccb->p_lcb)];
    if (op == SYNC_OP_HAND_OVER && link == LITE_NONE)
      link = LITE_HANDING_OVER;
    else if (op == SYNC_OP_TAKE_BACK && link == LITE_HELD)
      link = LITE_TAKING_BACK;
    else if (link != LITE_HANDING_OVER && link != LITE_TAKING_BACK)
      L2CAP_TRACE_DEBUG("       wrong state = %d of lcb(handle=%d)", link, p_ccb->p_lcb->handle);
  }
  // Only a message sent from idle becomes an automatic resync. One sent during a requested switch
  // keeps the state of that switch.
  if (sync_cb.sync_state == SYNC_IDLE) sync_cb.sync_state = SYNC_BUILDING;
  l2c_link_adjust_allocation();

  UINT8 body[SYNC_HAND_OVER_HDR + BTM_SYNC_NUM_CHNL * SYNC_ENTRY_LEN];
  UINT8* p = body;
  put8(p, op);
  if (op == SYNC_OP_HAND_OVER) {
    UINT8 start, end, discard;
    l2c_multiav_levels(&start, &end, &discard);
    put16(p, sync_cb.light_xmit_quota);
    put16(p, btu_cb.hcit_acl_data_size);
    put16(p, l2cb.non_flushable_pbf);
    put8(p, start);
    put8(p, end);
    put8(p, discard);
    // The count's place is kept free and filled in after the loop, because empty slots are skipped
    // and the number of entries is not known yet.
    UINT8* p_count = p++;
    UINT8 count = 0;
    for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
      const tL2C_CCB* c = channels[i];
      if (c == nullptr || c->p_lcb == nullptr) continue;
      const UINT16 mtu = c->peer_cfg.mtu;
      const UINT16 link_quota = sync_cb.link_light_quota[lcb_index(c->p_lcb)];
      put16(p, c->local_cid);
      put16(p, c->remote_cid);
      put16(p, mtu);
      put16(p, c->p_lcb->handle);
      put16(p, link_quota);
      put8(p, c->is_flushable ? 1 : 0);
      L2CAP_TRACE_DEBUG("L2CAP sync info lcid=0x%x, rcid=0x%x, out_mtu=%d", c->local_cid,
                        c->remote_cid, mtu);
      L2CAP_TRACE_DEBUG("L2CAP sync info handle=0x%x,link_xmit_quota=%d", c->p_lcb->handle,
                        link_quota);
      ++count;
    }
    *p_count = count;
    L2CAP_TRACE_DEBUG("L2CAP sync info light_xmit_quota=%d, acl_data_size=0x%d, non_flushable_pbf=%d",
                      sync_cb.light_xmit_quota, btu_cb.hcit_acl_data_size, l2cb.non_flushable_pbf);
    L2CAP_TRACE_DEBUG("L2CAP sync info Multi-AV cong_start=%d, cong_end=0x%d, cong_discard=%d",
                      start, end, discard);
  } else if (op == SYNC_OP_TAKE_BACK) {
    put16(p, sync_cb.light_xmit_quota);
    UINT8* p_count = p++;
    UINT8 count = 0;
    for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
      if (channels[i] == nullptr) continue;
      put16(p, channels[i]->local_cid);
      L2CAP_TRACE_DEBUG("L2CAP sync remove lcid=0x%x", channels[i]->local_cid);
      ++count;
    }
    *p_count = count;
    L2CAP_TRACE_DEBUG("L2CAP sync remove light_xmit_quota=%d", sync_cb.light_xmit_quota);
  }
  // The length is what was really written, not the size of body, which allows for every slot being
  // used.
  btm_uipc_send(BT_IPC_L2C_SYNC_EVT, body, static_cast<UINT16>(p - body));
  if (sync_cb.sync_state == SYNC_BUILDING) {
    sync_cb.sync_state = SYNC_AUTO_RESYNC;
    ++sync_cb.outstanding;
  }
}

// Sends the held channels to the light stack again as a hand-over, which is how it learns its new
// quotas. During a requested switch this does nothing. With no held channel no message goes out.
void l2c_sync_after_link_adjust_allocation(void) {
  L2CAP_TRACE_DEBUG("l2c_sync_after_link_adjust_allocation");
  if (sync_cb.sync_state != SYNC_IDLE && sync_cb.sync_state != SYNC_AUTO_RESYNC) return;
  tL2C_CCB* channels[BTM_SYNC_NUM_CHNL] = {};
  int n = 0;
  for (int i = 0; i < MAX_L2CAP_CHANNELS && n < BTM_SYNC_NUM_CHNL; ++i) {
    if (l2cb.ccb_pool[i].in_use && sync_cb.held[i]) channels[n++] = &l2cb.ccb_pool[i];
  }
  if (n > 0) l2c_send_sync_request(channels, SYNC_OP_HAND_OVER);
}

namespace {

UINT16 min16(UINT16 a, UINT16 b) { return a < b ? a : b; }

// The burst reservation no longer owes anything: its user hears of it.
void burst_settled(void) {
  L2CAP_TRACE_DEBUG("l2c_sync_process_xmit_window: burst mode reserved = %d", sync_cb.burst_reserved);
  // Taken out before the call, so the callback can make a new reservation and is not called twice
  // for the old one.
  tL2CA_RESERVE_CMPL_CB* p_cb = sync_cb.p_burst_cb;
  sync_cb.p_burst_cb = nullptr;
  if (p_cb != nullptr) p_cb(sync_cb.burst_reserved);
}

// What the burst reservation is still owed goes to it first, from `*p_avail`.
void settle_burst_from(UINT16* p_avail) {
  const UINT16 m = min16(sync_cb.burst_adjust, *p_avail);
  // With nothing owed or nothing available this stops here; otherwise a burst settled earlier
  // would be reported again on each call. With 3 owed and 2 available, 2 become reserved, 1 stays
  // owed and the caller keeps 0.
  if (m == 0) return;
  *p_avail = static_cast<UINT16>(*p_avail - m);
  sync_cb.burst_adjust = static_cast<UINT8>(sync_cb.burst_adjust - m);
  sync_cb.burst_reserved = static_cast<UINT8>(sync_cb.burst_reserved + m);
  if (sync_cb.burst_adjust == 0) burst_settled();
}

// A buffer counts the same whether it is new, owed or reserved, so moving it between the three
// does not change what the split sets aside.
UINT16 burst_total(void) { return static_cast<UINT16>(sync_cb.burst_new + sync_cb.burst_adjust + sync_cb.burst_reserved); }

}  // namespace

// Takes the group's buffer, the burst and then the light stack's shares from the controller's
// buffers; the rest is the full stack's quota. Example: 10 buffers, a high-priority quota of 5 and
// one held high-priority link give the light stack 5 and the full stack 5. The result tells
// whether the light quota changed, and so whether the light stack's figure is out of date.
BOOLEAN l2c_sync_split_allocation(void) {
  UINT16 free_bufs = l2cb.num_lm_acl_bufs;
  if (l2c_multiav_num_members() >= 2 && free_bufs > 1) {
    // The group's packet takes a buffer of its own in the controller while it fans out.
    L2CAP_TRACE_DEBUG("Reserve on acl down buffer for MultiAv NumMultiAVCid %d", l2c_multiav_num_members());
    --free_bufs;
  }
  if (burst_total() > 0) {
    L2CAP_TRACE_DEBUG("Reserve on acl down buffer for burst buffer playback num=%d, adjust=%d",
                      sync_cb.burst_reserved, sync_cb.burst_new + sync_cb.burst_adjust);
    // The full stack always keeps one buffer.
    free_bufs = static_cast<UINT16>(free_bufs - min16(burst_total(), free_bufs > 0 ? free_bufs - 1 : 0));
  }
  UINT16 num_hipri = 0, num_lowpri = 0;
  for (int i = 0; i < MAX_L2CAP_LINKS; ++i) {
    const tL2C_LCB& lcb = l2cb.lcb_pool[i];
    // The slot of a closed link is cleared here, so that the next link to use it does not start
    // out as held.
    if (!lcb.in_use) sync_cb.link_state[i] = LITE_NONE;
    if (!lcb.in_use || lcb.transport == BT_TRANSPORT_LE) continue;
    if (lcb.acl_priority == L2CAP_PRIORITY_HIGH) {
      ++num_hipri;
      // A high-priority link the light stack holds leaves a low-priority share behind too.
      if (sync_cb.link_state[i] == LITE_HELD || sync_cb.link_state[i] == LITE_HANDING_OVER) ++num_lowpri;
    } else {
      ++num_lowpri;
    }
  }
  // Lowered until each high-priority link can have it and one buffer is left for the low-priority
  // ones, if there are some. With 8 buffers, two high-priority links and one other, 5 needs 11 and
  // 4 needs 9; 3 needs 7 and fits.
  UINT16 hq = l2cb.high_pri_min_xmit_quota;
  while (hq > 0 && free_bufs < num_hipri * hq + (num_lowpri > 0 ? 1 : 0)) --hq;
  // The congestion levels follow the lowered quota: 3 gives start 3, end 1 and discard 6.
  l2c_multiav_set_thresholds(hq);
  UINT16 light = 0;
  for (int i = 0; i < MAX_L2CAP_LINKS; ++i) {
    const tL2C_LCB& lcb = l2cb.lcb_pool[i];
    sync_cb.link_light_quota[i] = 0;
    if (!lcb.in_use || lcb.transport == BT_TRANSPORT_LE) continue;
    if (sync_cb.link_state[i] != LITE_HELD && sync_cb.link_state[i] != LITE_HANDING_OVER) continue;
    // The strict comparison keeps one buffer for the full stack. With a quota of 5 and 5 buffers
    // free, the link gets 4 and 1 remains; a further held link then gets 0.
    if (hq < free_bufs) {
      sync_cb.link_light_quota[i] = hq;
      light = static_cast<UINT16>(light + hq);
      free_bufs = static_cast<UINT16>(free_bufs - hq);
    } else if (free_bufs >= 2) {
      sync_cb.link_light_quota[i] = static_cast<UINT16>(free_bufs - 1);
      light = static_cast<UINT16>(light + free_bufs - 1);
      free_bufs = 1;
    }
  }
  const UINT16 prev_full = l2cb.full_stack_quota;
  const UINT8 burst_new = sync_cb.burst_new;
  // Cleared because the branches below turn the request into reserved or owed buffers; left set,
  // it would be counted again in the next run.
  sync_cb.burst_new = 0;
  if (free_bufs < prev_full) {
    // The light stack or a burst takes buffers the full stack may still have in flight: what the
    // window cannot give now is owed until completed packets come back, the burst's share first.
    const UINT16 shrink = static_cast<UINT16>(prev_full - free_bufs);
    // Example: the quota falls from 10 to 5 with 2 in the window. Those 2 are taken, 3 go to
    // xmit_win_adj, and the light stack starts with 2 of its 5 until packets complete.
    const UINT16 take = min16(l2cb.controller_xmit_window, shrink);
    l2cb.controller_xmit_window = static_cast<UINT16>(l2cb.controller_xmit_window - take);
    const UINT16 shortfall = static_cast<UINT16>(shrink - take);
    // A burst of 2 that finds 1 buffer in the window gets that one reserved and the other recorded
    // as owed.
    const UINT16 burst_owed = min16(burst_new, shortfall);
    sync_cb.burst_reserved = static_cast<UINT8>(sync_cb.burst_reserved + burst_new - burst_owed);
    sync_cb.burst_adjust = static_cast<UINT8>(sync_cb.burst_adjust + burst_owed);
    sync_cb.xmit_win_adj = static_cast<UINT16>(sync_cb.xmit_win_adj + shortfall - burst_owed);
  } else {
    // A new burst is covered by what the light stack gave back at the same time.
    sync_cb.burst_reserved = static_cast<UINT8>(sync_cb.burst_reserved + burst_new);
    if (free_bufs > prev_full) {
      UINT16 grow = static_cast<UINT16>(free_bufs - prev_full);
      // Growth that matches a debt is not added to the window: those buffers are still in flight
      // and come back as credits, so adding them here would count them twice.
      const UINT16 unowed = min16(sync_cb.burst_unowed, grow);
      sync_cb.burst_unowed = static_cast<UINT8>(sync_cb.burst_unowed - unowed);
      grow = static_cast<UINT16>(grow - unowed);
      settle_burst_from(&grow);
      // The same holds for what the light stack was owed: taking back 5 while 3 are owed cancels
      // the debt and adds only 2 to the window.
      const UINT16 repay = min16(grow, sync_cb.xmit_win_adj);
      sync_cb.xmit_win_adj = static_cast<UINT16>(sync_cb.xmit_win_adj - repay);
      grow = static_cast<UINT16>(grow - repay);
      l2cb.controller_xmit_window = static_cast<UINT16>(l2cb.controller_xmit_window + grow);
    }
  }
  // Buffers free in the window complete a burst still owed.
  settle_burst_from(&l2cb.controller_xmit_window);
  const UINT16 old_light = sync_cb.light_xmit_quota;
  // The light stack may use only what has really been freed for it, and the clamp keeps a debt
  // larger than its share from wrapping.
  sync_cb.light_xmit_quota = light > sync_cb.xmit_win_adj ? static_cast<UINT16>(light - sync_cb.xmit_win_adj) : 0;
  l2cb.full_stack_quota = free_bufs;
  L2CAP_TRACE_DEBUG("NumACLBuf:%d, XmitWin:%d, XmitWinAdj:%d,FullQuota:%d, LightQuota:%d",
                    l2cb.num_lm_acl_bufs, l2cb.controller_xmit_window, sync_cb.xmit_win_adj,
                    l2cb.full_stack_quota, sync_cb.light_xmit_quota);
  return sync_cb.light_xmit_quota != old_light;
}

// Shares out completed packets: first what a burst is owed, then the light stack's debt, then the
// window. With 3 owed to the light stack, 4 credits raise its quota by 3 and the window by 1.
void l2c_sync_process_xmit_window(UINT16 credits) {
  settle_burst_from(&credits);
  if (sync_cb.xmit_win_adj > 0) {
    const UINT16 take = credits < sync_cb.xmit_win_adj ? credits : sync_cb.xmit_win_adj;
    sync_cb.xmit_win_adj = static_cast<UINT16>(sync_cb.xmit_win_adj - take);
    sync_cb.light_xmit_quota = static_cast<UINT16>(sync_cb.light_xmit_quota + take);
    credits = static_cast<UINT16>(credits - take);
    // The light stack is told once the whole debt is paid, not for each credit on the way.
    if (sync_cb.xmit_win_adj == 0) l2c_sync_after_link_adjust_allocation();
  }
  l2cb.controller_xmit_window = static_cast<UINT16>(l2cb.controller_xmit_window + credits);
}

// In any other transport state the answer is FALSE.
BOOLEAN l2c_sync_host_may_send(void) {
  return btu_cb.transport_state == BTU_FULL_STACK_ACTIVE || btu_cb.transport_state == BTU_LITE_STACK_ACTIVE;
}

// A channel outside the pool has no entry here and counts as not held.
BOOLEAN l2c_sync_channel_held(const tL2C_CCB* p_ccb) {
  return is_pool_ccb(p_ccb) && sync_cb.held[ccb_index(p_ccb)];
}

BOOLEAN l2c_sync_channel_congested(const tL2C_CCB* p_ccb) {
  return is_pool_ccb(p_ccb) && sync_cb.light_congested[ccb_index(p_ccb)];
}

UINT16 l2c_sync_light_xmit_quota(void) { return sync_cb.light_xmit_quota; }

// Call this while the channel still has its CID and link: leaving the Multi-AV group and building
// the take-back message both use them.
void l2c_sync_release_ccb(tL2C_CCB* p_ccb) {
  if (!is_pool_ccb(p_ccb)) return;
  if (l2c_multiav_is_member(p_ccb)) L2CA_MultiAvCid(p_ccb->local_cid, FALSE);
  const int i = ccb_index(p_ccb);
  const bool held = sync_cb.held[i];
  sync_cb.light_congested[i] = FALSE;
  if (!held) return;
  // The light stack still serves this channel: take it back before it goes.
  tL2C_CCB* channels[BTM_SYNC_NUM_CHNL] = {p_ccb};
  l2c_send_sync_request(channels, SYNC_OP_TAKE_BACK);
  // Cleared without waiting for the reply. The slot may soon serve another channel, which must not
  // appear to be held.
  sync_cb.held[i] = FALSE;
}

void l2c_sync_idle_allocation(void) {
  // Without links nothing is in flight: every buffer a burst was owed is free now.
  const bool owed = sync_cb.burst_new + sync_cb.burst_adjust > 0;
  // The total has to be read before the next line clears two of its parts.
  sync_cb.burst_reserved = static_cast<UINT8>(burst_total());
  sync_cb.burst_new = sync_cb.burst_adjust = sync_cb.burst_unowed = 0;
  sync_cb.xmit_win_adj = 0;
  const UINT16 n = l2cb.num_lm_acl_bufs;
  // With 10 buffers and 3 reserved, 7 are left for the full stack. At least one remains as long as
  // the controller has one, and zero buffers give zero.
  const UINT16 full = static_cast<UINT16>(n - min16(sync_cb.burst_reserved, n > 0 ? n - 1 : 0));
  l2cb.controller_xmit_window = full;
  l2cb.full_stack_quota = full;
  // Called last, so the user's callback finds the window and the quota already set.
  if (owed) burst_settled();
}

// DONE means the buffers are set aside now, PENDING that p_cb will report when the last owed one
// comes back. A request beyond what can be spared is refused before anything changes.
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CB* p_cb) {
  L2CAP_TRACE_API("L2CA_ReserveACLBuffer for burst buffer playback num_buffer=%d", num_buffer);
  // The full stack keeps at least one buffer, and the Multi-AV group its own.
  const UINT16 group = l2c_multiav_num_members() >= 2 ? 1 : 0;
  // Of 10 buffers 9 can be reserved, or 8 with a Multi-AV group. The comparison before the
  // subtraction avoids wrapping when there are too few.
  const UINT16 usable = l2cb.num_lm_acl_bufs > group + 1 ? static_cast<UINT16>(l2cb.num_lm_acl_bufs - group - 1) : 0;
  if (burst_total() + num_buffer > usable) {
    L2CAP_TRACE_ERROR("L2CA_ReserveACLBuffer: %d more buffers than the controller can spare (%d taken of %d)",
                      num_buffer, burst_total(), usable);
    return L2CAP_RESERVE_FAILED;
  }
  sync_cb.burst_new = static_cast<UINT8>(sync_cb.burst_new + num_buffer);
  if (l2cb.num_links_active == 0) {
    l2c_sync_idle_allocation();
    L2CAP_TRACE_API("L2CA_ReserveACLBuffer: burst mode reserved = %d", sync_cb.burst_reserved);
    return L2CAP_RESERVE_DONE;
  }
  l2c_link_adjust_allocation();
  // New requests count as well, so one the split has not yet taken up is not reported as done.
  const UINT16 pending = static_cast<UINT16>(sync_cb.burst_new + sync_cb.burst_adjust);
  if (pending == 0) return L2CAP_RESERVE_DONE;
  L2CAP_TRACE_API("L2CA_ReserveACLBuffer reserving is pending adjust=%d", pending);
  if (p_cb == nullptr) return L2CAP_RESERVE_FAILED;
  // Stored only after the adjustment: a reservation met in full there is reported by the return
  // value and not by this callback as well.
  sync_cb.p_burst_cb = p_cb;
  return L2CAP_RESERVE_PENDING;
}

void L2CA_UnreserveACLBuffer(UINT8 num_buffer) {
  // Requests the split has not seen are cancelled first, because no buffer has moved for them yet.
  const UINT8 from_new = static_cast<UINT8>(min16(sync_cb.burst_new, num_buffer));
  sync_cb.burst_new = static_cast<UINT8>(sync_cb.burst_new - from_new);
  const UINT8 from_owed = static_cast<UINT8>(min16(sync_cb.burst_adjust, static_cast<UINT16>(num_buffer - from_new)));
  sync_cb.burst_adjust = static_cast<UINT8>(sync_cb.burst_adjust - from_owed);
  // Remembers cancelled buffers that are still in flight. If 2 were owed and both are cancelled,
  // the next split sees the quota grow by 2 but leaves the window alone; their credits fill it
  // later.
  sync_cb.burst_unowed = static_cast<UINT8>(sync_cb.burst_unowed + from_owed);
  sync_cb.burst_reserved = static_cast<UINT8>(sync_cb.burst_reserved - min16(sync_cb.burst_reserved, num_buffer));
  // With nothing owed any more there is no completion left to report.
  if (sync_cb.burst_new + sync_cb.burst_adjust == 0) sync_cb.p_burst_cb = nullptr;
  l2c_link_adjust_allocation();
  L2CAP_TRACE_API("L2CA_UnreserveACLBuffer: burst mode reserved = %d", sync_cb.burst_reserved);
}

UINT8 l2c_sync_burst_reserved(void) { return sync_cb.burst_reserved; }
UINT8 l2c_sync_burst_pending(void) { return static_cast<UINT8>(sync_cb.burst_new + sync_cb.burst_adjust); }

// The idle sync state and the "none" link state are both 0, so a zeroed block is a valid starting
// point. Callbacks still pending are forgotten without being called.
void l2c_sync_init(void) { sync_cb = tL2C_SYNC_CB{}; }

// The four handlers are local to this source file, so the synchronisation can reach them only
// through this registration.
void l2c_sync_wire(void) {
  const tBTM_SYNC_LAYER layer = {l2c_sync_notify, l2c_sync_request, l2c_sync_reset,
                                 l2c_sync_rcv_sync_reply};
  btm_sync_register_layer(BTM_SYNC_LAYER_L2CAP, &layer);
}
