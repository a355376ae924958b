// The AV source's links: signalling links and their blocks, streams going up and down, the MTU
// and flush-timeout rules for several audio streams, the automatic second start, role switches
// before streaming, SCO suspension, multi-AV and duplicated audio, and the A2DP search of an open.
#include <bit>
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/hci_status.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT16 kUuidA2dpSink = 0x110B;
constexpr UINT8 kA2dpRoleBits = 2;   // audio streams that may be open while this side is slave
// The limit for a held start is tighter than for an open: with two audio streams up, conn_audio is
// 0x03, so a slave link passes bta_av_link_role_ok with kA2dpRoleBits (2 <= 2) but is asked to
// switch with this value (2 > 1).
constexpr UINT8 kStartRoleBits = 1;
constexpr UINT8 kL2capDisallowSwitch = 0x40;
constexpr UINT8 kSysRoleChange = 0;  // the status word of the hub's role-change reports

bool is_audio(const tBTA_AV_SCB* p_scb) { return p_scb->chnl == BTA_AV_CHNL_AUDIO; }
// Names a stream by its bit in the shared masks: conn_audio, conn_video, audio_streams,
// video_streams, multi_av_set and the conn_msk of a link.
UINT8 scb_mask(const tBTA_AV_SCB* p_scb) { return BTA_AV_HNDL_TO_MSK(p_scb->hdi); }

// Queues the open saved in open_api as a fresh API message, so it runs later from the message
// queue and not inside the current handler. Without a buffer the open is dropped silently.
void post_open(const tBTA_AV_SCB* p_scb) {
  auto* p = static_cast<tBTA_AV_API_OPEN*>(GKI_getbuf(sizeof(tBTA_AV_API_OPEN)));
  if (p == nullptr) return;
  *p = p_scb->open_api;
  // The structure copy above also overwrote the header with that of the saved open, so event and
  // handle have to be set after it.
  p->hdr.event = BTA_AV_API_OPEN_EVT;
  p->hdr.layer_specific = p_scb->hndl;
  bta_sys_post_msg(p);
}

// The held open goes on where it stopped, with the outcome of the role switch it waited for.
void resume_held_open(tBTA_AV_SCB* p_scb, UINT8 switch_res) {
  // Cleared before bta_av_do_disc_a2d runs, because that function may hold the open again and set
  // the tag anew; clearing it afterwards would lose the held open.
  p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  p_scb->open_api.switch_res = switch_res;
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.api_open = p_scb->open_api;
  data.hdr.event = BTA_AV_API_OPEN_EVT;
  data.hdr.layer_specific = p_scb->hndl;
  bta_av_do_disc_a2d(p_scb, &data);
}

// Runs the event through the state machine at once, with zeroed data apart from the header. The
// SCB's state and fields, and the shared masks, may have changed by the time it returns.
void run_empty(tBTA_AV_SCB* p_scb, UINT16 event) {
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = event;
  data.hdr.layer_specific = p_scb->hndl;
  bta_av_ssm_execute(p_scb, event, &data);
}

// Every started audio stream gets the flush time-out for `count` open audio streams.
void refresh_started_flush(UINT8 count) {
  for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
    if (p == nullptr || !is_audio(p) || !p->started || !(bta_av_cb.conn_audio & scb_mask(p))) continue;
    // co_started remembers the stream count the flush time-out was last set for. bta_av_conn_chg
    // compares it with the current count, and bta_av_dup_audio_buf takes a non-zero value as a
    // sign that the stream wants copies.
    p->co_started = count;
    bta_av_set_flush_timeout(p, bta_av_audio_flush_to(count));
  }
}

bool autostart_enabled(const tBTA_AV_SCB* p_scb) {
  // Which side opened the stream selects the feature bit that counts: ACP_START for a stream the
  // peer opened, INT_START for one opened from here. The other bit has no influence.
  const BOOLEAN acceptor = (p_scb->role & BTA_AV_ROLE_AD_ACP) != 0;
  APPL_TRACE_DEBUG("is_acceptor=%d feature=%x", acceptor, bta_av_cb.features);
  return (acceptor && (bta_av_cb.features & BTA_AV_FEAT_ACP_START)) ||
         (!acceptor && (bta_av_cb.features & BTA_AV_FEAT_INT_START));
}

// The 32-bit time stamp of a queued media buffer rides in the first bytes of its headroom, which
// AVDTP overwrites only when the buffer is written.
void set_buf_ts(BT_HDR* p_buf, UINT32 ts) {
  // The headroom begins right behind the header and is offset bytes long. With fewer than four
  // bytes there the stamp would run into the payload, so it is left out and bta_av_get_buf_ts
  // returns 0 for that buffer.
  if (p_buf->offset >= sizeof(ts)) std::memcpy(p_buf + 1, &ts, sizeof(ts));
}

// Hands at most one buffer to AVDTP and marks it outstanding. The next one follows from
// bta_av_multi_av_write_cfm, so the queue drains one buffer per confirmation; an empty queue
// leaves the pending flag as it was.
void send_next_multi_av(void) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&bta_av_cb.multi_av_q));
  if (p_buf == nullptr) return;
  const UINT32 ts = bta_av_get_buf_ts(p_buf);
  bta_av_lower.AVDT_WriteMultiAv(p_buf, ts, BTA_AV_RTP_PT);
  bta_av_cb.multi_av_write_pending = TRUE;
}

// Undoes what bta_sys_block_role_switch and bta_sys_clear_link_policy did: role switches are
// allowed again in general, and on the link of the one remaining stream if there is one.
void restore_policy(const tBTA_AV_SCB* p_remaining) {
  bta_sys_allow_role_switch(BTA_ID_AV, BTA_AV_POLICY_RS);
  if (p_remaining != nullptr) bta_sys_set_link_policy(BTA_ID_AV, BTA_AV_POLICY_RS, p_remaining->peer_addr);
}

}  // namespace

// ----- Look-ups ----------------------------------------------------------------------------------

tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle) {
  // The masked part of a handle is the SCB index plus one: 2 gives p_scb[1], while 0 gives -1 and
  // so nullptr. A valid index can still yield nullptr when that slot holds no SCB, so callers
  // check the result.
  const int idx = (handle & BTA_AV_HNDL_MSK) - 1;
  if (idx < 0 || idx >= BTA_AV_NUM_STRS) return nullptr;
  return bta_av_cb.p_scb[idx];
}

// A null SCB simply answers FALSE here and in the two tests below, so an entry of p_scb[] can be
// passed without a check, as bta_av_find_lcb does.
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb) { return p_scb != nullptr && p_scb->state == BTA_AV_OPENING_SST; }
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb) {
  return p_scb != nullptr && p_scb->state == BTA_AV_INCOMING_SST;
}
BOOLEAN bta_av_is_scb_init(tBTA_AV_SCB* p_scb) { return p_scb != nullptr && p_scb->state == BTA_AV_INIT_SST; }
// Changes the state field alone; no state machine event or action runs.
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb) {
  if (p_scb != nullptr) p_scb->state = BTA_AV_INIT_SST;
}
void bta_av_set_scb_sst_incoming(tBTA_AV_SCB* p_scb) {
  if (p_scb != nullptr) p_scb->state = BTA_AV_INCOMING_SST;
}

// Finds the link block whose conn_lcb bit is set and whose address matches. With BTA_AV_LCB_FREE
// the bit is cleared too, but the block's contents stay, which is why bta_av_sig_chg can still
// read conn_msk through the returned pointer.
tBTA_AV_LCB* bta_av_find_lcb(const BD_ADDR addr, UINT8 op) {
  for (int i = 0; i < BTA_AV_NUM_LINKS; ++i) {
    const UINT8 mask = static_cast<UINT8>(1u << i);
    tBTA_AV_LCB* p_lcb = &bta_av_cb.lcb[i];
    if (!(bta_av_cb.conn_lcb & mask) || bdaddr_cmp(p_lcb->addr, addr) != 0) continue;
    if (op == BTA_AV_LCB_FREE) {
      // The bit goes first, so that anything run by the disconnect event below that looks the link
      // up already finds it gone.
      bta_av_cb.conn_lcb &= static_cast<UINT8>(~mask);
      tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
      // Slot i of the links pairs with slot i of the SCBs. A stream in INCOMING is told here;
      // bta_av_sig_chg tells those in the link's conn_msk and those still opening.
      if (bta_av_is_scb_incoming(p_scb)) run_empty(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    }
    return p_lcb;
  }
  return nullptr;
}

void bta_av_save_addr(tBTA_AV_SCB* p_scb, const BD_ADDR bd_addr) {
  if (bdaddr_cmp(p_scb->peer_addr, bd_addr) != 0) {
    // Another peer: what the last one refused says nothing about this one.
    APPL_TRACE_DEBUG("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  // The address is stored after the comparison. bta_av_conn_chg zeroes it when a stream goes down,
  // so a reconnect of the same peer also counts as a change and sets both flags again.
  bdaddr_copy(p_scb->peer_addr, bd_addr);
}

UINT32 bta_av_get_buf_ts(const BT_HDR* p_buf) {
  UINT32 ts = 0;
  // A result of 0 means either a stamp of 0 or a headroom too small to hold one; the two can't be
  // told apart here.
  if (p_buf->offset >= sizeof(ts)) std::memcpy(&ts, p_buf + 1, sizeof(ts));
  return ts;
}

void bta_av_set_buf_ts(BT_HDR* p_buf, UINT32 ts) { set_buf_ts(p_buf, ts); }

// ----- Signalling links --------------------------------------------------------------------------

void bta_av_conn_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  // Link changes are not handled inside the AVDTP callback but posted as one message, which
  // bta_av_sig_chg takes up. If no buffer is left, the change goes unreported.
  if (event == AVDT_CONNECT_IND_EVT || event == BTA_AR_AVDT_CONN_EVT || event == AVDT_DISCONNECT_IND_EVT) {
    auto* p_msg = static_cast<tBTA_AV_SIG_CHG*>(GKI_getbuf(sizeof(tBTA_AV_SIG_CHG)));
    if (p_msg != nullptr) {
      std::memset(p_msg, 0, sizeof(*p_msg));
      p_msg->hdr.event = BTA_AV_SIG_CHG_EVT;
      // The message reuses header fields: layer_specific carries the AVDTP event instead of a
      // handle, and len carries the error parameter instead of a length. bta_av_sig_chg reads them
      // the same way.
      p_msg->hdr.layer_specific = event;
      // AVDTP tells in the error parameter whether the peer connected to us.
      p_msg->hdr.len = p_data != nullptr ? p_data->hdr.err_param : 0;
      if (bd_addr != nullptr) bdaddr_copy(p_msg->peer_addr, bd_addr);
      if (event == AVDT_CONNECT_IND_EVT) APPL_TRACE_DEBUG("CONN_IND is ACP:%d", p_msg->hdr.len);
      if (event == AVDT_DISCONNECT_IND_EVT && bd_addr != nullptr) {
        for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
          if (p_scb == nullptr || bdaddr_cmp(p_scb->peer_addr, bd_addr) != 0) continue;
          APPL_TRACE_DEBUG("scb hndl x%x, role x%x", p_scb->hndl, p_scb->role);
          break;
        }
      }
      bta_sys_post_msg(p_msg);
    }
  } else if (event == AVDT_WRITE_CFM_EVT && handle == BTA_AV_MULTI_AV_HANDLE) {
    // The confirmation of a grouped write becomes an event of its own, which lets
    // bta_av_multi_av_write_cfm send the next queued buffer. Without it the pending flag would
    // stay set and the queue would stall.
    bta_av_post_evt(BTA_AV_MULTI_AV_WRITE_CFM_EVT, 0);
  }
  if (bd_addr != nullptr)
    APPL_TRACE_DEBUG("conn_cback bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
}

void bta_av_sig_chg(tBTA_AV_DATA* p_data) {
  // Selects one of three paths: a new link, the notice that stops the signalling timer, or, for
  // any other value, the loss of the link.
  const UINT16 event = p_data->hdr.layer_specific;
  const BD_ADDR_PTR peer = p_data->sig_chg.peer_addr;

  if (event == AVDT_CONNECT_IND_EVT) {
    // A repeated indication for a known link ends here; otherwise the same peer would take a
    // second slot.
    if (bta_av_find_lcb(peer, BTA_AV_LCB_FIND) != nullptr) return;
    const BOOLEAN acceptor = p_data->hdr.len != 0;
    for (int i = 0; i < BTA_AV_NUM_LINKS; ++i) {
      const UINT8 mask = static_cast<UINT8>(1u << i);
      tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
      // A link can use slot i only if its conn_lcb bit is clear and an SCB exists at the same
      // index, because block and SCB are used as a pair from here on.
      if ((bta_av_cb.conn_lcb & mask) || p_scb == nullptr) continue;
      // A link the peer opened overwrites the SCB's peer address below, so an SCB in any state
      // other than INIT or OPENING is passed over. For a link opened from this side the address is
      // left alone and the state does not matter.
      if (acceptor && p_scb->state != BTA_AV_INIT_SST && p_scb->state != BTA_AV_OPENING_SST) {
        APPL_TRACE_DEBUG("SCB already in use, continuing");
        continue;
      }
      tBTA_AV_LCB* p_lcb = &bta_av_cb.lcb[i];
      bdaddr_copy(p_lcb->addr, peer);
      // lidx counts from one, so slot 0 gets 1; the AVRCP blocks use this number to say which link
      // they belong to.
      p_lcb->lidx = static_cast<UINT8>(i + 1);
      p_lcb->conn_msk = 0;
      if (bta_av_cb.features & BTA_AV_FEAT_RCTG) bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, p_lcb->lidx);
      bta_av_cb.conn_lcb |= mask;
      if (acceptor) {
        APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as incoming");
        // The address must be in place before the connect event runs, since the state machine gets
        // no address with it: run_empty passes zeroed data.
        bdaddr_copy(p_scb->peer_addr, peer);
        p_scb->use_rc = TRUE;
        run_empty(p_scb, BTA_AV_ACP_CONNECT_EVT);
        bta_sys_timer_start(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
        // The peer gets a while to configure a stream before this side discovers on its own.
        p_scb->coll_mask |= BTA_AV_COLL_INC_TMR;
        bta_av_cb.acp_sig_tmr.p_cback = bta_av_acp_sig_timer_cback;
        // The slot index is all the callback gets; bta_av_acp_sig_timer_cback and the link-loss
        // path below both turn it back into an SCB after a range check.
        bta_av_cb.acp_sig_tmr.param = static_cast<uintptr_t>(i);
        bta_sys_timer_start(&bta_av_cb.acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_VAL);
      }
      return;
    }
    APPL_TRACE_ERROR("av scb not available for avdt connection");
    // With no free slot nothing here could track the link, so it is dropped, with no callback for
    // the outcome.
    bta_av_lower.AVDT_DisconnectReq(peer, nullptr);
    return;
  }

  if (event == BTA_AR_AVDT_CONN_EVT) {
    bta_sys_timer_stop(&bta_av_cb.sig_tmr);
    return;
  }

  // The signalling link went down.
  tBTA_AV_LCB* p_lcb = bta_av_find_lcb(peer, BTA_AV_LCB_FREE);
  UINT8 conn_msk = 0;
  if (p_lcb != nullptr) {
    // Copied before any event runs, so that the loops and the timer check below work from the
    // streams the link carried when it fell. It stays 0 when no block matched.
    conn_msk = p_lcb->conn_msk;
    APPL_TRACE_DEBUG("conn_msk: 0x%x", conn_msk);
    for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
      if (p_scb == nullptr || !(conn_msk & scb_mask(p_scb)) || bdaddr_cmp(p_scb->peer_addr, peer) != 0) continue;
      run_empty(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    }
  }
  // A stream still opening on this link is in no mask yet. Its own callback hears of the link
  // only while AVDTP holds it; after BTA_AvDisconnect, or on a link the peer opened, only this
  // one does, and without it the stream would wait in OPENING, ignoring later opens. One whose
  // search still runs has not used the link yet and goes on.
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
    if (p_scb == nullptr || p_scb->state != BTA_AV_OPENING_SST || (conn_msk & scb_mask(p_scb)) ||
        p_scb->p_disc_db != nullptr || bdaddr_cmp(p_scb->peer_addr, peer) != 0)
      continue;
    run_empty(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
  }
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
  if (bta_av_cb.acp_sig_tmr.in_use && conn_msk == 0) {
    bta_sys_timer_stop(&bta_av_cb.acp_sig_tmr);
    const uintptr_t idx = bta_av_cb.acp_sig_tmr.param;
    tBTA_AV_SCB* p_scb = idx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[idx] : nullptr;
    if (p_scb != nullptr) {
      // Left set, BTA_AV_COLL_INC_TMR would make bta_av_open_at_inc hold every later open for a
      // timer that has just been stopped.
      p_scb->coll_mask = 0;
      run_empty(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    } else {
      APPL_TRACE_ERROR("bta_av_sig_chg p_scb is NULL");
    }
  }
  APPL_TRACE_DEBUG("conn_lcb: 0x%x", bta_av_cb.conn_lcb);
}

void bta_av_sig_timer(tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_sig_timer");
  // Runs over the links that are up and have an empty conn_msk. The timer is restarted for them,
  // so the pending report repeats at each expiry until a stream comes up, the link goes or
  // bta_av_api_disconnect stops the timer.
  for (int i = 0; i < BTA_AV_NUM_LINKS; ++i) {
    const tBTA_AV_LCB& lcb = bta_av_cb.lcb[i];
    if (!(bta_av_cb.conn_lcb & (1u << i)) || lcb.conn_msk != 0) continue;
    // A link with no stream: the application decides whether to open one or drop it.
    bta_sys_timer_start(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
    tBTA_AV data = {};
    bdaddr_copy(data.pend.bd_addr, lcb.addr);
    bta_av_report(BTA_AV_PENDING_EVT, &data);
  }
}

// Ends the grace period of a link the peer opened. An opening stream starts its own discovery,
// unless its A2DP search is still out; an incoming one goes on only if the application asked for
// an open meanwhile.
void bta_av_acp_sig_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  const uintptr_t idx = p_tle->param;
  tBTA_AV_SCB* p_scb = idx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[idx] : nullptr;
  if (p_scb == nullptr) return;
  APPL_TRACE_DEBUG("bta_av_acp_sig_timer_cback, coll_mask = 0x%02X", p_scb->coll_mask);
  if (!(p_scb->coll_mask & BTA_AV_COLL_INC_TMR)) return;
  // Taken away first, because in most paths the wait is over; the branch with a search still
  // running sets it again together with the timer.
  p_scb->coll_mask &= static_cast<UINT8>(~BTA_AV_COLL_INC_TMR);
  if (bta_av_is_scb_opening(p_scb)) {
    if (p_scb->p_disc_db != nullptr) {
      // Our own A2DP search still runs: look again later.
      p_scb->coll_mask |= BTA_AV_COLL_INC_TMR;
      bta_sys_timer_start(&bta_av_cb.acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_VAL);
    } else {
      bta_av_lower.AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS,
                                    bta_av_dt_cback[p_scb->hdi]);
    }
  } else if (bta_av_is_scb_incoming(p_scb) && (p_scb->coll_mask & BTA_AV_COLL_API_CALLED)) {
    // With both collision flags now clear, bta_av_open_at_inc will not hold this open again should
    // it come back through there; it takes its second path and reposts from INIT.
    p_scb->coll_mask &= static_cast<UINT8>(~BTA_AV_COLL_API_CALLED);
    post_open(p_scb);
  }
}

void bta_av_open_at_inc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // Saved in both cases, since post_open sends what open_api holds. A second open during the wait
  // replaces the first, so the latest request is the one carried out.
  p_scb->open_api = p_data->api_open;
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    p_scb->coll_mask |= BTA_AV_COLL_API_CALLED;
    return;
  }
  p_scb->coll_mask = 0;
  // The SCB returns to INIT before the open is posted, so that the message meets a stream that is
  // free to open and not one still waiting for the peer.
  bta_av_set_scb_sst_init(p_scb);
  post_open(p_scb);
}

void bta_av_api_disconnect(tBTA_AV_DATA* p_data) {
  // Passing bta_av_conn_cback brings the end of the link back as a normal disconnect indication,
  // so the link block is released by bta_av_sig_chg and not here.
  bta_av_lower.AVDT_DisconnectReq(p_data->api_discnt.bd_addr, bta_av_conn_cback);
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
}

// ----- Streams up and down -----------------------------------------------------------------------

void bta_av_conn_chg(tBTA_AV_DATA* p_data) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb == nullptr) return;
  const UINT8 mask = scb_mask(p_scb);
  // One more than the index, because an AVRCP block with shdl 0 belongs to no stream.
  const UINT8 shdl = static_cast<UINT8>(p_scb->hdi + 1);
  BD_ADDR peer;
  bdaddr_copy(peer, p_data->conn_chg.peer_addr);
  tBTA_AV_LCB* p_lcb = bta_av_find_lcb(peer, BTA_AV_LCB_FIND);
  BOOLEAN chk_restore = FALSE;

  if (p_data->conn_chg.is_up) {
    if (p_lcb != nullptr) {
      p_lcb->conn_msk |= mask;
      // Ties the AVRCP block of the same link to the stream. The search stops at the first match,
      // and the takeover further down relies on this shdl to find the link's own acceptor.
      for (tBTA_AV_RCB& rcb : bta_av_cb.rcb) {
        if (rcb.handle == BTA_AV_RC_HANDLE_NONE || rcb.lidx != p_lcb->lidx) continue;
        rcb.shdl = shdl;
        APPL_TRACE_DEBUG("conn_chg up[%d]: %d, status=0x%x, shdl:%d, lidx:%d", p_lcb->lidx - 1, rcb.handle,
                         rcb.status, rcb.shdl, rcb.lidx);
        break;
      }
    }
    if (is_audio(p_scb)) {
      // The mask bit guards the counter: a second up event for the same stream does not count it
      // twice, and the matching check on the way down keeps the counter from dropping twice.
      if (!(bta_av_cb.conn_audio & mask)) bta_av_cb.audio_open_cnt++;
      bta_av_cb.conn_audio |= mask;
    } else {
      bta_av_cb.conn_video |= mask;
    }
    // An AVRCP channel the peer opened before this stream now belongs to the stream.
    tBTA_AV_LCB* p_lcb_rc = &bta_av_cb.lcb[BTA_AV_RC_ONLY_LIDX - 1];
    // rc_acp_idx counts from one, so 0 becomes -1 and fails the range check below.
    const int acp_idx = bta_av_cb.rc_acp_idx - 1;
    if (p_lcb_rc->conn_msk != 0 && bdaddr_cmp(p_lcb_rc->addr, peer) == 0 && acp_idx >= 0 &&
        acp_idx < BTA_AV_NUM_RCB && bta_av_cb.rc_acp_handle != BTA_AV_RC_HANDLE_NONE) {
      APPL_TRACE_DEBUG("rc_acp is connected && conn_chg on same addr p_lcb_rc->conn_msk:x%x", p_lcb_rc->conn_msk);
      p_lcb_rc->conn_msk = 0;
      tBTA_AV_RCB* p_rcb = &bta_av_cb.rcb[acp_idx];
      p_scb->rc_handle = bta_av_cb.rc_acp_handle;
      p_rcb->shdl = shdl;
      APPL_TRACE_DEBUG("update rc_acp shdl:%d/%d srch:%d", acp_idx + 1, p_rcb->shdl, p_scb->rc_handle);
      // Swaps the two acceptors. Say rcb[0] holds the peer's AVRCP channel and rcb[1] waits on
      // link 1 with this stream's shdl. Then rcb[1] becomes the waiting one (rc_acp_idx 2,
      // AVRCP-only link, shdl 0), and rcb[0] takes link index 1. Each link keeps one block, and
      // none is claimed twice.
      for (int i = 0; i < BTA_AV_NUM_RCB; ++i) {
        tBTA_AV_RCB* p_rcb2 = &bta_av_cb.rcb[i];
        if (p_rcb2 == p_rcb || p_rcb2->handle == BTA_AV_RC_HANDLE_NONE || p_rcb2->shdl != shdl) continue;
        // The link's own waiting acceptor handle takes over waiting on the AVRCP-only link.
        bta_av_cb.rc_acp_handle = p_rcb2->handle;
        bta_av_cb.rc_acp_idx = static_cast<UINT8>(i + 1);
        APPL_TRACE_DEBUG("new rc_acp_handle:%d, idx:%d", bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
        const UINT8 old_lidx = p_rcb2->lidx;
        p_rcb2->lidx = BTA_AV_RC_ONLY_LIDX;
        p_rcb2->shdl = 0;
        APPL_TRACE_DEBUG("rc2 handle:%d lidx:%d/%d", p_rcb2->handle, p_rcb2->lidx, old_lidx);
        p_rcb->lidx = old_lidx;
        APPL_TRACE_DEBUG("rc handle:%d lidx:%d/%d", p_rcb->handle, p_rcb->lidx, BTA_AV_RC_ONLY_LIDX);
        break;
      }
    }
  } else {
    if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt > 0) bta_av_cb.audio_open_cnt--;
    const BOOLEAN was_audio = is_audio(p_scb);
    bta_av_cb.conn_audio &= static_cast<UINT8>(~mask);
    bta_av_cb.conn_video &= static_cast<UINT8>(~mask);
    // With the address wiped, later look-ups by peer, such as the role reports in
    // bta_av_sys_rs_cback, no longer reach this SCB.
    std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
    if (was_audio) {
      if (p_lcb != nullptr) p_lcb->conn_msk &= static_cast<UINT8>(~mask);
      bta_av_stop_scb_timer(p_scb);
      chk_restore = TRUE;
    }
    tBTA_AV_RCB* p_rcb = bta_av_get_rcb_by_shdl(shdl);
    if (p_rcb != nullptr) {
      APPL_TRACE_DEBUG("conn_chg dn[%d]: %d, status=0x%x, shdl:%d, lidx:%d", p_scb->hdi, p_rcb->handle,
                       p_rcb->status, p_rcb->shdl, p_rcb->lidx);
      bta_av_del_rc(p_rcb);
      p_rcb->shdl = 0;
    }
    // When the last stream is gone, connected AVRCP blocks are closed too. If no acceptor handle
    // is left and the target feature is on, a new one is created on the AVRCP-only link, so a peer
    // can still connect for control alone.
    if (bta_av_cb.conn_audio == 0 && bta_av_cb.conn_video == 0) {
      for (tBTA_AV_RCB& rcb : bta_av_cb.rcb)
        if (rcb.handle != BTA_AV_RC_HANDLE_NONE && (rcb.status & BTA_AV_RC_CONN_MASK)) bta_av_del_rc(&rcb);
      if (bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (bta_av_cb.features & BTA_AV_FEAT_RCTG))
        bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
    }
  }
  APPL_TRACE_DEBUG("bta_av_conn_chg audio:%x video:%x up:%d conn_msk:0x%x chk_restore:%d audio_open_cnt:%d",
                   bta_av_cb.conn_audio, bta_av_cb.conn_video, p_data->conn_chg.is_up,
                   p_lcb != nullptr ? p_lcb->conn_msk : 0, chk_restore, bta_av_cb.audio_open_cnt);

  if (!chk_restore) return;
  // With one audio stream left there is no more sharing to protect, so role switches are allowed
  // again. With none left this step does nothing; bta_av_restore_switch covers one or none.
  if (bta_av_cb.audio_open_cnt == 1) {
    const tBTA_AV_SCB* p_remaining = nullptr;
    for (const tBTA_AV_SCB* p : bta_av_cb.p_scb)
      if (p != nullptr && (bta_av_cb.conn_audio & scb_mask(p))) p_remaining = p;
    restore_policy(p_remaining);
  }
  if (bta_av_cb.audio_open_cnt > 0) {
    // Fewer open streams mean another flush time-out. If one of three streams leaves, the started
    // ones still carry co_started 3, differ from the new count 2 and get entry 1 of the table; a
    // stream already set for this count is skipped.
    for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
      if (p == nullptr || !is_audio(p) || !p->started || !(bta_av_cb.conn_audio & scb_mask(p)) ||
          p->co_started == bta_av_cb.audio_open_cnt)
        continue;
      p->co_started = bta_av_cb.audio_open_cnt;
      bta_av_set_flush_timeout(p, bta_av_audio_flush_to(bta_av_cb.audio_open_cnt));
    }
  }
}

void bta_av_restore_switch(void) {
  if (bta_av_cb.audio_open_cnt <= 1) bta_sys_allow_role_switch(BTA_ID_AV, BTA_AV_POLICY_RS);
}

// ----- MTU and flush time-outs -------------------------------------------------------------------

UINT16 bta_av_audio_flush_to(UINT8 open_cnt) {
  // Clamps the count to 1..BTA_AV_NUM_STRS before it becomes an index: 0 and 1 both read entry 0,
  // 2 reads entry 1, and larger counts read the last. The configured table therefore needs
  // BTA_AV_NUM_STRS entries.
  if (open_cnt == 0) open_cnt = 1;
  if (open_cnt > BTA_AV_NUM_STRS) open_cnt = BTA_AV_NUM_STRS;
  return p_bta_av_cfg->p_audio_flush_to[open_cnt - 1];
}

void bta_av_set_flush_timeout(tBTA_AV_SCB* p_scb, UINT16 flush_to_ms) {
  // The time-out is set by peer address, so it applies to the link to that peer and not to a
  // single channel.
  bta_av_lower.L2CA_SetFlushTimeout(p_scb->peer_addr, flush_to_ms);
}

UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb, UINT16 mtu) {
  // Starts from the configured audio MTU and lowers it to the smallest stream_mtu among the other
  // open audio streams. With 895 configured and another stream at 672 the result is 672. An MTU of
  // 0 is skipped, as it would otherwise win every comparison.
  UINT16 ret = p_bta_av_cfg->audio_mtu;
  if (is_audio(p_scb) && bta_av_cb.audio_open_cnt >= 2) {
    // Streams that share the air share the smallest packet any of their peers takes.
    for (const tBTA_AV_SCB* p : bta_av_cb.p_scb) {
      if (p == nullptr || p == p_scb || !is_audio(p) || !(bta_av_cb.conn_audio & scb_mask(p))) continue;
      APPL_TRACE_DEBUG("[%d] mtu: %d, mask:0x%x", p->hdi, p->stream_mtu, scb_mask(p));
      if (p->stream_mtu != 0 && p->stream_mtu < ret) ret = p->stream_mtu;
    }
  }
  APPL_TRACE_DEBUG("bta_av_chk_mtu audio count:%d, conn_audio:0x%x, ret:%d", bta_av_cb.audio_open_cnt,
                   bta_av_cb.conn_audio, ret);
  return ret;
}

// ----- Automatic second start --------------------------------------------------------------------

BOOLEAN bta_av_chk_start(tBTA_AV_SCB* p_scb) {
  // Answers whether this stream should start by itself because audio is already playing. Besides
  // answering, it brings the flush time-outs of the started streams up to the current count.
  BOOLEAN start = FALSE;
  APPL_TRACE_DEBUG("bta_av_chk_start:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  if (bta_av_cb.audio_open_cnt >= 2 && is_audio(p_scb) && autostart_enabled(p_scb)) {
    for (tBTA_AV_SCB* p : bta_av_cb.p_scb)
      if (p != nullptr && is_audio(p) && p->started && (bta_av_cb.conn_audio & scb_mask(p))) start = TRUE;
    refresh_started_flush(bta_av_cb.audio_open_cnt);
  }
  APPL_TRACE_DEBUG("bta_av_chk_start start=%d", start);
  return start;
}

void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_chk_2nd_start:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  if (!is_audio(p_scb) || bta_av_cb.audio_open_cnt < 2) return;
  if (!autostart_enabled(p_scb)) {
    APPL_TRACE_DEBUG("autostart feature disabled");
    return;
  }
  // This role bit rules out the automatic start for the stream, whatever the feature bits say.
  if (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT) return;
  BOOLEAN other_started = FALSE;
  for (const tBTA_AV_SCB* p : bta_av_cb.p_scb)
    if (p != nullptr && p != p_scb && is_audio(p) && p->started) other_started = TRUE;
  if (!other_started || p_scb->started) return;
  APPL_TRACE_DEBUG("start auto stream");
  // The refresh comes after the start because it reaches only streams marked started; run before,
  // it would pass over this one.
  run_empty(p_scb, BTA_AV_AP_START_EVT);
  refresh_started_flush(bta_av_cb.audio_open_cnt);
}

// ----- Role switch -------------------------------------------------------------------------------

BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits) {
  UINT8 role = BTM_ROLE_MASTER;
  // TRUE means the caller may go on. When the role can't be read there is nothing to switch, so
  // that counts as fine too. FALSE means a switch to master was requested and the caller must hold
  // its work until the result comes.
  if (bta_av_lower.BTM_GetRole(p_scb->peer_addr, &role) != BTM_SUCCESS) return TRUE;
  APPL_TRACE_ERROR("bta_av_link_role_ok hndl:x%x role:%d, conn_audio:x%x, bits:%d, features:x%x", p_scb->hndl,
                   role, bta_av_cb.conn_audio, bits, bta_av_cb.features);
  if (role == BTM_ROLE_MASTER) return TRUE;
  // A slave link is accepted up to the given number of open audio streams: with conn_audio 0x05
  // the count is 2. BTA_AV_FEAT_MASTER cancels this allowance, so then any slave link leads to a
  // switch.
  if (std::popcount(static_cast<unsigned>(bta_av_cb.conn_audio)) <= bits &&
      !(bta_av_cb.features & BTA_AV_FEAT_MASTER))
    return TRUE;
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
    bta_sys_clear_link_policy(BTA_ID_AV, BTA_AV_POLICY_RS, p_scb->peer_addr);
  bta_av_lower.BTM_SwitchRole(p_scb->peer_addr, BTM_ROLE_MASTER, nullptr);
  // Set on behalf of every caller, including an open, which adds BTA_AV_WAIT_ROLE_SW_RES_OPEN
  // itself.
  p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_START;
  return FALSE;
}

BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb) {
  // Looks at the links of the other streams, not at that of p_scb. The first one in use where this
  // side is slave is asked to switch, and the search ends there, so one switch is requested per
  // call.
  for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
    if (p == nullptr || p == p_scb) continue;
    const bool in_use = ((bta_av_cb.conn_audio | bta_av_cb.conn_video) & scb_mask(p)) ||
                        p->state == BTA_AV_OPENING_SST || p->state == BTA_AV_OPEN_SST;
    UINT8 role = BTM_ROLE_MASTER;
    if (!in_use || bta_av_lower.BTM_GetRole(p->peer_addr, &role) != BTM_SUCCESS || role != BTM_ROLE_SLAVE) continue;
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
      bta_sys_clear_link_policy(BTA_ID_AV, BTA_AV_POLICY_RS, p->peer_addr);
    const UINT8 status = bta_av_lower.BTM_SwitchRole(p->peer_addr, BTM_ROLE_MASTER, nullptr);
    // A refused request gets another look when the timer fires.
    if (status != BTM_CMD_STARTED) bta_av_start_scb_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RS_TIME_VAL);
    // Records who is waiting, as index plus one so that 0 means nobody. The role report names the
    // other link's peer, so bta_av_sys_rs_cback needs this to find the held open.
    bta_av_cb.rs_idx = static_cast<UINT8>(p_scb->hdi + 1);
    return TRUE;
  }
  return FALSE;
}

void bta_av_a2d_sdp_search(tBTA_AV_SCB* p_scb) {
  static const UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                  ATTR_ID_BT_PROFILE_DESC_LIST};
  // A database still held belongs to a search whose answer has not come: it stays the search's.
  if (p_scb->p_disc_db == nullptr)
    p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
  // The search callback gets no handle, so the stream is remembered here. It must be set before
  // A2D_FindService and before the direct call below, as both lead into bta_av_a2d_sdp_cback.
  bta_av_cb.handle = p_scb->hndl;
  // The 3 is the number of entries in kAttrs and has to change along with that array.
  const tA2D_SDP_DB_PARAMS db = {BTA_AV_DISC_BUF_SIZE, 3, p_scb->p_disc_db, kAttrs};
  if (p_scb->p_disc_db == nullptr ||
      bta_av_lower.A2D_FindService(kUuidA2dpSink, p_scb->peer_addr, &db, bta_av_a2d_sdp_cback) != A2D_SUCCESS)
    bta_av_a2d_sdp_cback(FALSE, nullptr);
}

void bta_av_a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(bta_av_cb.handle);
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("bta_av_a2d_sdp_cback, no scb found for handle(0x%x)", bta_av_cb.handle);
    return;
  }
  if (found && p_service != nullptr) p_scb->avdt_version = p_service->avdt_version;
  // The result is posted, not run. This matters when bta_av_a2d_sdp_search calls in directly after
  // a failure: bta_av_do_disc_a2d finishes before the failure event is handled.
  bta_av_post_evt(found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT, p_scb->hndl);
}

void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BOOLEAN ok_continue = FALSE;
  // Tells how far a held open got: NONE is the first attempt, OK means the switch on another
  // stream's link is settled, DONE means no role check is left, and FAIL ends the open.
  const UINT8 switch_res = p_data->api_open.switch_res;
  APPL_TRACE_DEBUG("bta_av_do_disc_a2d use_rc: %d rs:%d, oc:%d", p_data->api_open.use_rc, switch_res,
                   bta_av_cb.audio_open_cnt);
  // Saved before any check can hold the open, because resume_held_open rebuilds the request from
  // open_api.
  p_scb->open_api = p_data->api_open;
  // The role checks below read the link to this peer.
  bta_av_save_addr(p_scb, p_data->api_open.bd_addr);
  switch (switch_res) {
    case BTA_AV_RS_NONE:
      // The order matters: if another link already has to switch, the second test is not
      // evaluated, so this peer's link is not asked to switch at the same time.
      if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, kA2dpRoleBits)) {
        p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      } else {
        ok_continue = TRUE;
      }
      break;
    case BTA_AV_RS_OK:
      // Other links are not examined again at this stage; only the role towards this peer is still
      // open. It may lead to a second hold, which then ends through bta_av_role_res or
      // bta_av_switch_role.
      if (bta_av_link_role_ok(p_scb, kA2dpRoleBits)) {
        ok_continue = TRUE;
      } else {
        p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      }
      break;
    case BTA_AV_RS_FAIL:
      // Ends as a failed search does: one open event with this status, the SCB back in INIT.
      p_scb->open_status = BTA_AV_FAIL_ROLE;
      run_empty(p_scb, BTA_AV_SDP_DISC_FAIL_EVT);
      return;
    case BTA_AV_RS_DONE:
      ok_continue = TRUE;
      break;
    default:
      break;
  }
  APPL_TRACE_DEBUG("ok_continue: %d wait:x%x, q_tag: %d", ok_continue, p_scb->wait, p_scb->q_tag);
  if (!ok_continue) return;

  p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
  // The AVRCP check was put off while the open waited for roles; its timer starts now, so the
  // waiting does not eat into its time.
  if (p_scb->wait & BTA_AV_WAIT_CHECK_RC) {
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_CHECK_RC);
    bta_av_start_scb_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIME_VAL);
  }
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER) {
    bta_av_lower.L2CA_SetDesireRole(kL2capDisallowSwitch);
    // One audio stream is up and this open would add a second, so role switches are blocked from
    // here. bta_av_conn_chg and bta_av_restore_switch lift the block when the count falls again.
    if (bta_av_cb.audio_open_cnt == 1) bta_sys_block_role_switch(BTA_ID_AV, BTA_AV_POLICY_RS);
  }
  bta_av_save_addr(p_scb, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  p_scb->use_rc = p_data->api_open.use_rc;
  bta_sys_notify_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_a2d_sdp_search(p_scb);
}

void bta_av_sys_rs_cback(UINT8 status, UINT8 new_role, UINT8 hci_status, const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_av_sys_rs_cback: %d", bta_av_cb.rs_idx);
  // Every SCB with this peer gets its own message, since audio and video streams may share a link.
  // A failed buffer allocation costs only that SCB its report.
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
    if (p_scb == nullptr || bdaddr_cmp(p_scb->peer_addr, peer) != 0) continue;
    auto* p_msg = static_cast<tBTA_AV_ROLE_RES*>(GKI_getbuf(sizeof(tBTA_AV_ROLE_RES)));
    if (p_msg == nullptr) continue;
    std::memset(p_msg, 0, sizeof(*p_msg));
    p_msg->hdr.event = BTA_AV_ROLE_CHANGE_EVT;
    p_msg->hdr.layer_specific = p_scb->hndl;
    p_msg->new_role = new_role;
    p_msg->hci_status = hci_status;
    APPL_TRACE_DEBUG("new_role:%d, hci_status:x%x hndl: x%x", new_role, hci_status, p_scb->hndl);
    bta_sys_post_msg(p_msg);
  }
  // After a failed switch on a link where this side is master anyway, the switch policy that may
  // have been cleared for the request is given back.
  UINT8 cur_role = BTM_ROLE_SLAVE;
  if (hci_status != HCI_SUCCESS && bta_av_lower.BTM_GetRole(peer, &cur_role) == BTM_SUCCESS &&
      cur_role == BTM_ROLE_MASTER)
    bta_sys_set_link_policy(BTA_ID_AV, BTA_AV_POLICY_RS, peer);

  const int idx = bta_av_cb.rs_idx - 1;
  tBTA_AV_SCB* p_scb = (idx >= 0 && idx < BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[idx] : nullptr;
  if (p_scb != nullptr && p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    APPL_TRACE_DEBUG("bta_av_sys_rs_cback: rs_idx(%d), hndl:x%x q_tag: %d", bta_av_cb.rs_idx, p_scb->hndl,
                     p_scb->q_tag);
    // A missing connection counts as success: the link that stood in the way is gone, so the held
    // open can go on. Any other error ends it.
    const UINT8 res = (hci_status != HCI_SUCCESS && hci_status != HCI_ERR_NO_CONNECTION) ? BTA_AV_RS_FAIL
                                                                                          : BTA_AV_RS_OK;
    // Reset before the open resumes, so that anything the resumed open records there is kept.
    bta_av_cb.rs_idx = 0;
    resume_held_open(p_scb, res);
  }
}

void bta_av_switch_role(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_switch_role wait:x%x", p_scb->wait);
  // An outstanding request for the link's own role is remembered as a retry, and then both result
  // bits are cleared, so a late report no longer matches them.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RETRY;
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START));
  if (p_scb->q_tag != BTA_AV_Q_TAG_OPEN) return;
  // Both role checks run afresh because the roles may have changed since the open was held. If
  // either still asks for a switch, the open stays held with its tag untouched.
  if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, kA2dpRoleBits)) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
    return;
  }
  if (bta_av_cb.rs_idx == p_scb->hdi + 1) bta_av_cb.rs_idx = 0;
  p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_RETRY);
  // Both checks have just passed, so DONE sends the open past the role tests in
  // bta_av_do_disc_a2d.
  resume_held_open(p_scb, BTA_AV_RS_DONE);
}

void bta_av_role_res(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const BOOLEAN ok = p_data->role_res.hci_status == HCI_SUCCESS;
  APPL_TRACE_DEBUG("bta_av_role_res q_tag:%d, wait:x%x, role:x%x", p_scb->q_tag, p_scb->wait, p_scb->role);
  if (p_scb->q_tag == BTA_AV_Q_TAG_START) {
    // The held start waits for nothing but the role: success continues in bta_av_start_ok, failure
    // goes through the retry counter.
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_STARTED) {
      p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
      p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
      if (!ok) {
        // Counts retries, not attempts: with a limit of 2, the third failure is the one reported.
        // The counter returns to 0 on success and on giving up, so the next start has its full
        // number.
        if (p_scb->num_rs_retry < BTA_AV_MAX_RS_RETRIES) {
          p_scb->num_rs_retry++;
          APPL_TRACE_DEBUG("bta_av_role_res retry role switch retry=%d", p_scb->num_rs_retry);
          bta_av_start_scb_timer(p_scb, BTA_AV_ROLE_SWITCH_TIMER_EVT, BTA_AV_ROLE_RETRY_TIME_VAL);
          return;
        }
        APPL_TRACE_ERROR("bta_av_role_res: max retries exhaused (%d)", p_scb->num_rs_retry);
        p_scb->num_rs_retry = 0;
        bta_sys_notify_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
        tBTA_AV data = {};
        data.start.chnl = p_scb->chnl;
        data.start.hndl = p_scb->hndl;
        data.start.status = BTA_AV_FAIL_ROLE;
        // The application sees an ordinary start event with a role failure, marked as started from
        // this side, so it needs no separate handling for role switches.
        data.start.initiator = TRUE;
        bta_av_report(BTA_AV_START_EVT, &data);
        return;
      }
      p_scb->num_rs_retry = 0;
      bta_av_start_ok(p_scb, p_data);
    } else if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) {
      p_scb->wait |= BTA_AV_WAIT_ROLE_SW_FAILED;
    }
    return;
  }
  if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    if (!(p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_OPEN)) {
      APPL_TRACE_WARNING("Unexpected role switch event: q_tag = %d wait = %d", p_scb->q_tag, p_scb->wait);
      return;
    }
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
    // A failed switch ends the held open as a failed search would, so a new open can follow.
    resume_held_open(p_scb, ok ? BTA_AV_RS_DONE : BTA_AV_RS_FAIL);
  }
}

void bta_av_retry_role_switch(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // bta_av_role_res cleared this bit before it set the timer. It has to be back before the switch
  // is requested, or the next result would not be taken as belonging to a held start.
  p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
  if (!bta_av_link_role_ok(p_scb, kStartRoleBits)) return;
  // Already master by now: no role change will be reported, so the held start goes on here.
  p_scb->num_rs_retry = 0;
  // Builds the report a successful switch would have delivered, so bta_av_start_ok gets the same
  // input on both paths.
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = BTA_AV_ROLE_CHANGE_EVT;
  data.hdr.layer_specific = p_scb->hndl;
  data.role_res.new_role = BTM_ROLE_MASTER;
  data.role_res.hci_status = HCI_SUCCESS;
  bta_av_start_ok(p_scb, &data);
}

// ----- SCO ---------------------------------------------------------------------------------------

void bta_av_sco_chg_cback(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  const UINT8 num_sco = id;  // the hub passes the number of SCO links here
  APPL_TRACE_DEBUG("bta_av_sco_chg_cback:%d status:%d", num_sco, status);
  if (num_sco != 0) {
    bta_av_cb.sco_occupied = TRUE;
    for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
      // sco_suspend marks the streams stopped because of a call. Streams that were not playing are
      // not marked, so the end of the last SCO link does not start them; a second SCO link finds
      // the mark and does not stop a stream twice.
      if (p_scb == nullptr || !p_scb->started || p_scb->sco_suspend) continue;
      APPL_TRACE_DEBUG("suspending scb:%d", p_scb->hdi);
      // Set before the stop event runs, so that whatever handles the stop can already see that a
      // call caused it.
      p_scb->sco_suspend = TRUE;
      tBTA_AV_DATA data;
      std::memset(&data, 0, sizeof(data));
      data.hdr.event = BTA_AV_AP_STOP_EVT;
      data.hdr.layer_specific = p_scb->hndl;
      data.api_stop.suspend = TRUE;
      data.api_stop.flush = FALSE;
      bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, &data);
    }
  } else {
    bta_av_cb.sco_occupied = FALSE;
    for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
      if (p_scb == nullptr || !p_scb->sco_suspend) continue;
      APPL_TRACE_DEBUG("starting scb:%d", p_scb->hdi);
      run_empty(p_scb, BTA_AV_AP_START_EVT);
    }
  }
}

// ----- Start and stop bookkeeping, multi-AV ------------------------------------------------------

void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started) {
  const UINT8 mask = scb_mask(p_scb);
  UINT8* p_streams = is_audio(p_scb) ? &bta_av_cb.audio_streams : &bta_av_cb.video_streams;
  APPL_TRACE_DEBUG("bta_av_stream_chg started:%d started_msk:x%x chnl:x%x", started, *p_streams, p_scb->chnl);
  if (started) {
    bta_av_lower.L2CA_SetAclPriority(p_scb->peer_addr, L2CAP_PRIORITY_HIGH);
    *p_streams |= mask;
  } else {
    *p_streams &= static_cast<UINT8>(~mask);
  }

  constexpr UINT8 kLiteModeBtc = 2;  // the controller's light stack moves media itself
  if ((bta_av_cb.multi_av & BTA_AV_MULTI_AV_SUPPORTED) && is_audio(p_scb) && bta_sys_get_lite_mode() != kLiteModeBtc) {
    // The old count turns the update into an edge: going from 1 to 2 switches group sending on, 2
    // to 1 switches it off, and 2 to 3 changes nothing.
    const UINT8 old_cnt = bta_av_cb.multi_av_cnt;
    // multi_av_set keeps the calls balanced: a repeated start or stop of the same stream neither
    // registers its channel again nor moves the count.
    if (started && !(bta_av_cb.multi_av_set & mask)) {
      bta_av_lower.L2CA_MultiAvCid(p_scb->l2c_cid, TRUE);
      bta_av_cb.multi_av_set |= mask;
      bta_av_cb.multi_av_cnt++;
    } else if (!started && (bta_av_cb.multi_av_set & mask)) {
      bta_av_lower.L2CA_MultiAvCid(p_scb->l2c_cid, FALSE);
      bta_av_cb.multi_av_set &= static_cast<UINT8>(~mask);
      bta_av_cb.multi_av_cnt--;
    }
    APPL_TRACE_DEBUG("bta_av_stream_chg multi_av:x%x start:%d cid:x%x, count:%d", bta_av_cb.multi_av, started,
                     p_scb->l2c_cid, bta_av_cb.multi_av_cnt);
    if (old_cnt == 1 && bta_av_cb.multi_av_cnt == 2) {
      bta_av_cb.multi_av |= BTA_AV_MULTI_AV_IN_USE;
    } else if (old_cnt == 2 && bta_av_cb.multi_av_cnt == 1) {
      bta_av_cb.multi_av &= static_cast<UINT8>(~BTA_AV_MULTI_AV_IN_USE);
      // What the group had queued goes on through the stream that remains.
      tBTA_AV_SCB* p_first = nullptr;
      // audio_streams has already lost the bit of the stopping stream, so this finds the lowest
      // slot still playing. If there is none, the queued buffers are freed, as nobody else owns
      // them.
      for (tBTA_AV_SCB* p : bta_av_cb.p_scb)
        if (p_first == nullptr && p != nullptr && is_audio(p) && (bta_av_cb.audio_streams & scb_mask(p))) p_first = p;
      while (void* p_buf = GKI_dequeue(&bta_av_cb.multi_av_q)) {
        if (p_first != nullptr)
          GKI_enqueue(&p_first->a2d_list, p_buf);
        else
          GKI_freebuf(p_buf);
      }
      // Left set, it would make bta_av_ci_data only queue when a group forms again, waiting for a
      // confirmation of a write from the old one.
      bta_av_cb.multi_av_write_pending = FALSE;
    }
    APPL_TRACE_DEBUG("multi_av:x%x count:%d", bta_av_cb.multi_av, bta_av_cb.multi_av_cnt);
  }

  if (started) return;
  // High priority belongs to the link, so it is lowered only when no other stream is seen to need
  // it. A stopping audio stream checks for video streams; a stopping video stream looks for a
  // playing audio stream with the same peer, as the priority is set by address.
  BOOLEAN no_streams = TRUE;
  int i = 0;
  if (is_audio(p_scb)) {
    no_streams = bta_av_cb.video_streams == 0;
  } else {
    for (i = 0; i < BTA_AV_NUM_STRS; ++i) {
      const tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
      if (p != nullptr && (bta_av_cb.audio_streams & scb_mask(p)) && bdaddr_cmp(p->peer_addr, p_scb->peer_addr) == 0) {
        no_streams = FALSE;
        break;
      }
    }
  }
  APPL_TRACE_DEBUG("no_streams:%d i:%d, audio_streams:x%x, video_streams:x%x", no_streams, i,
                   bta_av_cb.audio_streams, bta_av_cb.video_streams);
  if (no_streams) bta_av_lower.L2CA_SetAclPriority(p_scb->peer_addr, L2CAP_PRIORITY_NORMAL);
}

void bta_av_ci_data(tBTA_AV_DATA* p_data) {
  const tBTA_AV_CHNL chnl = static_cast<tBTA_AV_CHNL>(p_data->hdr.layer_specific);
  if (chnl == BTA_AV_CHNL_AUDIO && (bta_av_cb.multi_av & BTA_AV_MULTI_AV_IN_USE)) {
    // In group mode the source is asked once, and the one buffer serves all streams of the group.
    // Outside it, each stream of the channel gets its own data-ready event.
    UINT32 len = 0;
    UINT32 ts = 0;
    auto* p_buf = static_cast<BT_HDR*>(bta_av_a2d_cos.data(0, &len, &ts));
    if (p_buf != nullptr) {
      set_buf_ts(p_buf, ts);
      GKI_enqueue(&bta_av_cb.multi_av_q, p_buf);
    }
    // With a write outstanding the buffer just waits, and its confirmation sends it. This call
    // also starts the queue again when the source had nothing new.
    if (!bta_av_cb.multi_av_write_pending) send_next_multi_av();
    return;
  }
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
    if (p_scb == nullptr || p_scb->chnl != chnl) continue;
    bta_av_ssm_execute(p_scb, BTA_AV_SRC_DATA_READY_EVT, p_data);
  }
}

void bta_av_multi_av_write_cfm(tBTA_AV_DATA* p_data) {
  // Cleared first, because send_next_multi_av sets it again if another buffer goes out.
  bta_av_cb.multi_av_write_pending = FALSE;
  send_next_multi_av();
}

void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf) {
  // Covers header, headroom and payload. The headroom has to be copied too: it may carry the time
  // stamp, and offset in the copy must still point at the payload.
  const UINT32 size = sizeof(BT_HDR) + p_buf->offset + p_buf->len;
  for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
    // A copy goes to the other open audio streams with a non-zero co_started. Each gets a buffer
    // of its own in its own queue, and p_buf itself remains with the caller.
    if (p == nullptr || p == p_scb || !is_audio(p) || !(bta_av_cb.conn_audio & scb_mask(p)) || !p->co_started)
      continue;
    // The allocator takes a 16-bit size. Cast down, 65540 bytes would become 4, and the copy below
    // would write far past the buffer.
    if (size > 0xFFFF) return;
    auto* p_copy = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(size)));
    if (p_copy == nullptr) continue;
    std::memcpy(p_copy, p_buf, size);
    GKI_enqueue(&p->a2d_list, p_copy);
    // Checked after adding, so the queue settles at the limit: with audio_mqs at 5, the sixth
    // buffer goes in, the oldest comes out and 5 remain.
    if (p->a2d_list.count > p_bta_av_cfg->audio_mqs) {
      // A stream that cannot keep up loses its oldest audio, not the newest.
      void* p_old = GKI_dequeue(&p->a2d_list);
      bta_av_co_direct.audio_drop(p->hndl);
      GKI_freebuf(p_old);
    }
  }
}

void bta_av_rpt_conn(tBTA_AV_DATA* p_data) {
  bta_av_co_direct.set_video_cfg(p_data->str_msg.msg.hdr.err_param, p_data->str_msg.handle);
}
