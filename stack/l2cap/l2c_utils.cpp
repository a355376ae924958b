// L2CAP blocks (links, channels, registrations), the priority-sorted channel list, the signalling
// builders and the configuration processing.
#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_sync.h"

namespace {

// The put helpers write little-endian and move the caller's pointer on, since it is passed by
// reference. They check no bounds: the room comes from the length given to build_cmd, so what is
// written after it must match that length exactly.
void put8(UINT8*& p, UINT8 v) { *p++ = v; }
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}
// The low half goes first, so 0x12345678 is sent as 78 56 34 12.
void put32(UINT8*& p, UINT32 v) {
  put16(p, static_cast<UINT16>(v));
  put16(p, static_cast<UINT16>(v >> 16));
}

// The payload does not start right behind the BT_HDR but offset bytes further on. The gap leaves
// room for headers that lower layers put in front without copying.
UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// A signalling packet with its ACL and L2CAP headers and the command header written; returns the
// write position of the command data, or null (no buffer, traced).
BT_HDR* build_cmd(tL2C_LCB* p_lcb, UINT16 cmd_len, UINT8 cmd, UINT8 id, UINT8** pp) {
  // Counts the command data plus the twelve header bytes written below: four of ACL, four of L2CAP
  // and four of command header. With cmd_len 4, total is 16.
  const UINT16 total = static_cast<UINT16>(cmd_len + HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD +
                                           L2CAP_CMD_OVERHEAD);
  // A command that is too large is refused before a buffer is taken. On either null return *pp
  // stays unset, so callers must test the buffer before they touch the write position.
  if (total > GKI_BUF2_SIZE) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_CMD_POOL_ID));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("l2cu_build_header - no buffer");
    return nullptr;
  }
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  p_buf->len = total;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8* p = buf_data(p_buf);
  // LE packets always start as non-flushable (packet boundary 00).
  put16(p, p_lcb->transport == BT_TRANSPORT_LE ? p_lcb->handle
                                                : static_cast<UINT16>(p_lcb->handle | l2cb.non_flushable_pbf));
  // The three nested lengths each leave out their own header. With cmd_len 4 the ACL length is 12,
  // the L2CAP length 8 and the command length 4.
  put16(p, static_cast<UINT16>(cmd_len + L2CAP_PKT_OVERHEAD + L2CAP_CMD_OVERHEAD));
  put16(p, static_cast<UINT16>(cmd_len + L2CAP_CMD_OVERHEAD));
  put16(p, p_lcb->transport == BT_TRANSPORT_LE ? L2CAP_BLE_SIGNALLING_CID : L2CAP_SIGNALLING_CID);
  put8(p, cmd);
  put8(p, id);
  put16(p, cmd_len);
  *pp = p;
  return p_buf;
}

// Must stay in step with write_cfg_options: the result goes into the packet's length fields before
// a single option is written. A request with just an MTU option needs 2 + 2 = 4 bytes, so its
// command data is 8 bytes long with the CID and flags in front.
UINT16 cfg_options_len(const L2C_CFG_INFO* p_cfg) {
  UINT16 len = 0;
  if (p_cfg->mtu_present) len += L2CAP_CFG_MTU_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  if (p_cfg->flush_to_present) len += L2CAP_CFG_FLUSH_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  if (p_cfg->qos_present) len += L2CAP_CFG_QOS_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  if (p_cfg->fcr_present) len += L2CAP_CFG_FCR_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  if (p_cfg->fcs_present) len += L2CAP_CFG_FCS_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  if (p_cfg->ext_flow_spec_present) len += L2CAP_CFG_EXT_FLOW_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
  return len;
}

// Writes the options whose present flag is set, as type, length, value. The value bytes have to
// add up to the length constant: QoS is 2 single bytes and 5 words, 22 bytes; retransmission is 3
// single bytes and 3 half-words, 9 bytes; the extended flow specification is 16 bytes.
void write_cfg_options(UINT8*& p, const L2C_CFG_INFO* p_cfg) {
  if (p_cfg->mtu_present) {
    put8(p, L2CAP_CFG_TYPE_MTU);
    put8(p, L2CAP_CFG_MTU_OPTION_LEN);
    put16(p, p_cfg->mtu);
  }
  if (p_cfg->flush_to_present) {
    put8(p, L2CAP_CFG_TYPE_FLUSH_TOUT);
    put8(p, L2CAP_CFG_FLUSH_OPTION_LEN);
    put16(p, p_cfg->flush_to);
  }
  if (p_cfg->qos_present) {
    put8(p, L2CAP_CFG_TYPE_QOS);
    put8(p, L2CAP_CFG_QOS_OPTION_LEN);
    put8(p, p_cfg->qos.qos_flags);
    put8(p, p_cfg->qos.service_type);
    put32(p, p_cfg->qos.token_rate);
    put32(p, p_cfg->qos.token_bucket_size);
    put32(p, p_cfg->qos.peak_bandwidth);
    put32(p, p_cfg->qos.latency);
    put32(p, p_cfg->qos.delay_variation);
  }
  if (p_cfg->fcr_present) {
    put8(p, L2CAP_CFG_TYPE_FCR);
    put8(p, L2CAP_CFG_FCR_OPTION_LEN);
    put8(p, p_cfg->fcr.mode);
    put8(p, p_cfg->fcr.tx_win_sz);
    put8(p, p_cfg->fcr.max_transmit);
    put16(p, p_cfg->fcr.rtrans_tout);
    put16(p, p_cfg->fcr.mon_tout);
    put16(p, p_cfg->fcr.mps);
  }
  if (p_cfg->fcs_present) {
    put8(p, L2CAP_CFG_TYPE_FCS);
    put8(p, L2CAP_CFG_FCS_OPTION_LEN);
    put8(p, p_cfg->fcs);
  }
  if (p_cfg->ext_flow_spec_present) {
    put8(p, L2CAP_CFG_TYPE_EXT_FLOW);
    put8(p, L2CAP_CFG_EXT_FLOW_OPTION_LEN);
    put8(p, p_cfg->ext_flow_spec.id);
    put8(p, p_cfg->ext_flow_spec.stype);
    put16(p, p_cfg->ext_flow_spec.max_sdu_size);
    put32(p, p_cfg->ext_flow_spec.sdu_inter_time);
    put32(p, p_cfg->ext_flow_spec.access_latency);
    put32(p, p_cfg->ext_flow_spec.flush_timeout);
  }
}

void free_queue(tGKI_BUF_Q* p_q) {
  while (void* p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

// Clearing the block also clears the present flags, so the defaults describe the channel but are
// not sent as options until someone sets a flag.
void set_default_cfg(L2C_CFG_INFO* p_cfg) {
  std::memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->mtu = L2CAP_DEFAULT_MTU;
  p_cfg->flush_to = L2CAP_DEFAULT_FLUSH_TO;
  p_cfg->qos.service_type = 1;  // best effort
  // All ones in latency and delay variation mean that no particular value is asked for.
  p_cfg->qos.latency = 0xFFFFFFFF;
  p_cfg->qos.delay_variation = 0xFFFFFFFF;
}

}  // namespace

// ----- Links ------------------------------------------------------------------------------------

tL2C_LCB* l2cu_alloc_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding, UINT8 transport) {
  // Takes the first free block of the pool; null when all are in use, which callers must handle.
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use) continue;
    // The block may still hold pointers and counters of an earlier link, so it is wiped before
    // anything is set.
    std::memset(&lcb, 0, sizeof(lcb));
    bdaddr_copy(lcb.remote_bd_addr, p_bd_addr);
    lcb.in_use = TRUE;
    lcb.link_state = LINK_IDLE;
    lcb.handle = HCI_INVALID_HANDLE;
    lcb.link_flush_tout = L2CAP_NO_AUTOMATIC_FLUSH;
    // Both timers carry the link's address as their parameter, so an expiry can be traced back to
    // its link. The ticks value marks them as being on no timer list yet.
    lcb.timer_entry.param = reinterpret_cast<uintptr_t>(&lcb);
    lcb.timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
    lcb.info_timer_entry.param = reinterpret_cast<uintptr_t>(&lcb);
    lcb.info_timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
    lcb.idle_timeout = l2cb.idle_timeout;
    lcb.is_bonding = is_bonding;
    lcb.transport = transport;
    GKI_init_queue(&lcb.link_xmit_data_q);
    // The link is counted and its fields are set before the buffers are shared out again, so the
    // new split already sees it.
    ++l2cb.num_links_active;
    l2c_link_adjust_allocation();
    return &lcb;
  }
  return nullptr;
}

// Tears a link down in a fixed order: timers and partial packets, then channels, then queues and
// the buffer split, and the user's echo callback last. A second call on the same block returns at
// once.
void l2cu_release_lcb(tL2C_LCB* p_lcb) {
  if (!p_lcb->in_use) return;
  const BOOLEAN was_up =
      p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_DISCONNECTING;
  // Cleared before the channels go. l2cu_release_ccb looks at this flag and at the link state, so
  // the releases below neither start the handling for a link without channels nor share out
  // buffers anew after each channel. The lookups stop finding the link from here on as well.
  p_lcb->in_use = FALSE;
  p_lcb->is_bonding = FALSE;
  btu_stop_timer(&p_lcb->timer_entry);
  btu_stop_timer(&p_lcb->info_timer_entry);
  if (p_lcb->p_hcit_rcv_acl != nullptr) {
    GKI_freebuf(p_lcb->p_hcit_rcv_acl);
    p_lcb->p_hcit_rcv_acl = nullptr;
  }
  // The receive path's current link must not go on pointing at a released block.
  if (l2cb.p_cur_hcit_lcb == p_lcb) l2cb.p_cur_hcit_lcb = nullptr;
  if (p_lcb->transport == BT_TRANSPORT_LE) {
    // The connecting flag belongs to one address, so it is dropped only when this link is the one
    // being connected.
    if (l2cb.is_ble_connecting && bdaddr_cmp(l2cb.ble_connecting_bda, p_lcb->remote_bd_addr) == 0)
      l2cb.is_ble_connecting = FALSE;
    l2c_ble_btm_seams.dequeue_direct(p_lcb);
  }
  btm_acl_seams.btm_remove_sco_links(p_lcb->remote_bd_addr);
  l2cu_close_fixed_chnls(p_lcb, p_lcb->disc_reason);
  // Channels go in list order; the pending channel may not be on the list.
  while (p_lcb->p_first_ccb != nullptr) l2cu_release_ccb(p_lcb->p_first_ccb);
  // If the pending channel was also on the list, l2cu_release_ccb has already cleared this
  // pointer, so it is not released twice. The pointer is cleared here before the release for the
  // same reason.
  if (p_lcb->p_pending_ccb != nullptr) {
    tL2C_CCB* p_pending = p_lcb->p_pending_ccb;
    p_lcb->p_pending_ccb = nullptr;
    l2cu_release_ccb(p_pending);
  }
  if (was_up) btm_acl_removed(p_lcb->remote_bd_addr, p_lcb->transport);
  free_queue(&p_lcb->link_xmit_data_q);
  l2c_ucd_delete_sec_pending_q(p_lcb);
  if (l2cb.num_links_active >= 1) --l2cb.num_links_active;
  l2c_link_adjust_allocation();
  // The callback comes last, with its pointer already cleared: it may open a new link, and that
  // link may take this very block. Nothing may read p_lcb after the call.
  if (p_lcb->p_echo_rsp_cb != nullptr) {
    tL2CA_ECHO_RSP_CB* p_cb = p_lcb->p_echo_rsp_cb;
    p_lcb->p_echo_rsp_cb = nullptr;
    p_cb(L2CAP_PING_RESULT_NO_LINK);
  }
}

// The transport is part of the key, because one peer address can have a BR/EDR link and an LE link
// at the same time.
tL2C_LCB* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr, UINT8 transport) {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && lcb.transport == transport && bdaddr_cmp(lcb.remote_bd_addr, p_bd_addr) == 0)
      return &lcb;
  }
  return nullptr;
}

// Links that have not come up share HCI_INVALID_HANDLE, so a search for that value may return any
// one of them. Callers should pass a handle that the controller assigned.
tL2C_LCB* l2cu_find_lcb_by_handle(UINT16 handle) {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && lcb.handle == handle) return &lcb;
  }
  return nullptr;
}

// Several links can be in the same state; the first in pool order is returned.
tL2C_LCB* l2cu_find_lcb_by_state(UINT8 state) {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && lcb.link_state == state) return &lcb;
  }
  return nullptr;
}

// Zero is not a valid command identifier, so the count goes from 255 to 1. The new value is left
// in the link for the caller to use.
void l2cu_adj_id(tL2C_LCB* p_lcb) {
  if (++p_lcb->id == 0) p_lcb->id = 1;
}

// ----- Channels ---------------------------------------------------------------------------------

tL2C_CCB* l2cu_allocate_ccb(tL2C_LCB* p_lcb, UINT16 cid) {
  L2CAP_TRACE_DEBUG("l2cu_allocate_ccb: cid 0x%04x", cid);
  if (l2cb.p_free_ccb_first == nullptr) return nullptr;
  tL2C_CCB* p_ccb = nullptr;
  tL2C_CCB* p_prev = nullptr;
  // CID 0 asks for any block and takes the head of the free list. Otherwise the free list is
  // searched for the block whose local_cid has that value, and p_prev remembers its neighbour for
  // the unlinking; p_prev stays null when the head is taken.
  if (cid == 0) {
    p_ccb = l2cb.p_free_ccb_first;
  } else {
    for (tL2C_CCB* p = l2cb.p_free_ccb_first; p != nullptr; p_prev = p, p = p->p_free_next) {
      if (p->local_cid == cid) {
        p_ccb = p;
        break;
      }
    }
    if (p_ccb == nullptr) {
      L2CAP_TRACE_WARNING("l2cu_allocate_ccb: could not find CCB for CID 0x%04x in the free list", cid);
      return nullptr;
    }
  }
  // Unlink from the free list.
  if (p_prev == nullptr)
    l2cb.p_free_ccb_first = p_ccb->p_free_next;
  else
    p_prev->p_free_next = p_ccb->p_free_next;
  // When the tail itself was taken, its predecessor becomes the tail, or null if the list is now
  // empty. l2cu_release_ccb appends through this pointer.
  if (l2cb.p_free_ccb_last == p_ccb) l2cb.p_free_ccb_last = p_prev;

  // The CID follows from the block's place in the pool, so the fourth block (index 3) gets 0x0043
  // with the standard's base of 0x0040. l2cu_find_ccb_by_cid turns this around to find the block
  // without a search, so the two must agree.
  const UINT16 local_cid = static_cast<UINT16>(L2CAP_BASE_APPL_CID + (p_ccb - l2cb.ccb_pool));
  std::memset(p_ccb, 0, sizeof(*p_ccb));
  p_ccb->in_use = TRUE;
  p_ccb->local_cid = local_cid;
  p_ccb->p_lcb = p_lcb;
  p_ccb->timer_entry.param = reinterpret_cast<uintptr_t>(p_ccb);
  p_ccb->timer_entry.ticks = GKI_UNUSED_LIST_ENTRY;
  l2c_fcr_cleanup(p_ccb);
  set_default_cfg(&p_ccb->our_cfg);
  set_default_cfg(&p_ccb->peer_cfg);
  GKI_init_queue(&p_ccb->xmit_hold_q);
  p_ccb->buff_quota = L2CAP_DEFAULT_BUFF_QUOTA;
  p_ccb->ccb_priority = L2CAP_CHNL_PRIORITY_LOW;
  p_ccb->tx_data_rate = L2CAP_CHNL_DATA_RATE_LOW;
  p_ccb->rx_data_rate = L2CAP_CHNL_DATA_RATE_LOW;
  p_ccb->ertm_info.preferred_mode = L2CAP_FCR_BASIC_MODE;
  p_ccb->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_BASIC;
  p_ccb->ertm_info.user_rx_pool_id = 3;
  p_ccb->ertm_info.user_tx_pool_id = 3;
  p_ccb->ertm_info.fcr_rx_pool_id = 3;
  p_ccb->ertm_info.fcr_tx_pool_id = 3;
  // The same value is set again by l2cu_process_peer_cfg_req when the peer settles on basic mode;
  // change both together.
  p_ccb->tx_mps = static_cast<UINT16>(GKI_get_pool_bufsize(3) - 32);
  p_ccb->max_rx_mtu = L2CAP_MTU_SIZE;
  p_ccb->fcr_cfg_tries = 2;
  p_ccb->is_flushable = FALSE;
  p_ccb->chnl_state = CST_CLOSED;
  // The priority must be set by now, since it decides the place in the link's list and the service
  // group. A channel allocated without a link is on no list until l2cu_enqueue_ccb is called for
  // it.
  if (p_lcb != nullptr) l2cu_enqueue_ccb(p_ccb);
  l2c_link_adjust_chnl_allocation();
  return p_ccb;
}

// Undoes what the channel set up elsewhere while its link and CID are still readable, takes it off
// the link's list and puts the block back on the free list. No callback to the user is made here;
// callers that need one save what it takes first, as l2cu_disconnect_chnl does.
void l2cu_release_ccb(tL2C_CCB* p_ccb) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  L2CAP_TRACE_DEBUG("l2cu_release_ccb: cid 0x%04x  in_use: %u", p_ccb->local_cid, p_ccb->in_use);
  // Without this test a second release would append the block to the free list again and close the
  // list into a loop.
  if (!p_ccb->in_use) return;
  tL2C_RCB* p_rcb = p_ccb->p_rcb;
  // Here the registration's own psm differs from the real_psm sent in the connection request, and
  // the security entry kept under the local number goes with the channel.
  if (p_rcb != nullptr && p_rcb->psm != p_rcb->real_psm) {
    btm_acl_seams.btm_sec_clr_service_by_psm(p_rcb->psm);
  }
  if (p_lcb != nullptr) btm_acl_seams.btm_sec_clr_temp_auth_service(p_lcb->remote_bd_addr);
  l2c_sync_release_ccb(p_ccb);
  btu_stop_timer(&p_ccb->timer_entry);
  free_queue(&p_ccb->xmit_hold_q);
  l2c_fcr_cleanup(p_ccb);
  if (p_lcb != nullptr && p_lcb->p_pending_ccb == p_ccb) p_lcb->p_pending_ccb = nullptr;
  // Channels on other low CIDs are not taken off the list here and keep their link pointer.
  if (p_lcb != nullptr && (p_ccb->local_cid >= L2CAP_BASE_APPL_CID ||
                           p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID)) {
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->p_lcb = nullptr;
  }
  // A released block goes to the tail, so a new channel takes the block free for longest.
  p_ccb->p_free_next = nullptr;
  if (l2cb.p_free_ccb_last == nullptr)
    l2cb.p_free_ccb_first = p_ccb;
  else
    l2cb.p_free_ccb_last->p_free_next = p_ccb;
  l2cb.p_free_ccb_last = p_ccb;
  p_ccb->chnl_state = CST_CLOSED;
  p_ccb->in_use = FALSE;

  // Works with the copy of the link pointer taken at the start, as the one in the block may be
  // null by now. A link that is itself being released has in_use cleared and skips this.
  if (p_lcb != nullptr && p_lcb->in_use && p_lcb->link_state == LINK_CONNECTED) {
    if (p_lcb->p_first_ccb == nullptr)
      l2cu_no_dynamic_ccbs(p_lcb);
    else
      l2c_link_adjust_chnl_allocation();
  }
}

// A dynamic CID is unique across the pool and gives the index directly: 0x0043 is block 3. The
// link may then be null, meaning any link; if given, it must own the channel. Lower CIDs repeat on
// different links, so for them the link is required and its list is searched.
tL2C_CCB* l2cu_find_ccb_by_cid(tL2C_LCB* p_lcb, UINT16 local_cid) {
  if (local_cid >= L2CAP_BASE_APPL_CID) {
    const UINT16 index = static_cast<UINT16>(local_cid - L2CAP_BASE_APPL_CID);
    if (index >= MAX_L2CAP_CHANNELS) return nullptr;
    tL2C_CCB* p_ccb = &l2cb.ccb_pool[index];
    if (!p_ccb->in_use) return nullptr;
    if (p_lcb != nullptr && p_lcb != p_ccb->p_lcb) return nullptr;
    return p_ccb;
  }
  if (p_lcb == nullptr) return nullptr;
  for (tL2C_CCB* p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p->local_cid == local_cid && p->in_use) return p;
  }
  return nullptr;
}

// The peer picks these numbers, so they are unique only within one link and say nothing about our
// pool. That is why the link is required and its list is walked.
tL2C_CCB* l2cu_find_ccb_by_remote_cid(tL2C_LCB* p_lcb, UINT16 remote_cid) {
  if (p_lcb == nullptr) return nullptr;
  for (tL2C_CCB* p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p->in_use && p->remote_cid == remote_cid) return p;
  }
  return nullptr;
}

BOOLEAN l2cu_is_ccb_active(const tL2C_CCB* p_ccb) { return p_ccb != nullptr && p_ccb->in_use; }

// ----- Registrations ----------------------------------------------------------------------------

tL2C_RCB* l2cu_allocate_rcb(UINT16 psm) {
  // Does not look for an existing registration of the same PSM. A caller that wants just one asks
  // l2cu_find_rcb_by_psm first, as L2CA_UcdRegister does for PSM 0. Null when the pool is full.
  for (tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (rcb.in_use) continue;
    std::memset(&rcb, 0, sizeof(rcb));
    rcb.in_use = TRUE;
    rcb.psm = psm;
    return &rcb;
  }
  return nullptr;
}

// The other fields stay as they were until l2cu_allocate_rcb wipes the block for its next use.
void l2cu_release_rcb(tL2C_RCB* p_rcb) {
  p_rcb->in_use = FALSE;
  p_rcb->psm = 0;
}

// The in_use test matters most for PSM 0: released blocks carry that number too, but it is also
// the PSM of the internal connectionless registration.
tL2C_RCB* l2cu_find_rcb_by_psm(UINT16 psm) {
  for (tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (rcb.in_use && rcb.psm == psm) return &rcb;
  }
  return nullptr;
}

// ----- Priority-sorted channel list -------------------------------------------------------------

void l2cu_enqueue_ccb(tL2C_CCB* p_ccb) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  L2CAP_TRACE_DEBUG("l2cu_enqueue_ccb CID: 0x%04x  priority: %d", p_ccb->local_cid, p_ccb->ccb_priority);
  p_ccb->p_next_ccb = nullptr;
  p_ccb->p_prev_ccb = nullptr;
  // Finds the first channel with a larger priority number and goes in front of it, so a newcomer
  // lands behind its equals. With priorities 0, 1, 1, 2 on the list, a new 1 goes just before the
  // 2. The channels of one priority therefore always stand together, which l2cu_dequeue_ccb relies
  // on.
  tL2C_CCB* p = p_lcb->p_first_ccb;
  while (p != nullptr && p->ccb_priority <= p_ccb->ccb_priority) p = p->p_next_ccb;
  if (p == nullptr) {
    p_ccb->p_prev_ccb = p_lcb->p_last_ccb;
    if (p_lcb->p_last_ccb != nullptr)
      p_lcb->p_last_ccb->p_next_ccb = p_ccb;
    else
      p_lcb->p_first_ccb = p_ccb;
    p_lcb->p_last_ccb = p_ccb;
  } else {
    p_ccb->p_next_ccb = p;
    p_ccb->p_prev_ccb = p->p_prev_ccb;
    if (p->p_prev_ccb != nullptr)
      p->p_prev_ccb->p_next_ccb = p_ccb;
    else
      p_lcb->p_first_ccb = p_ccb;
    p->p_prev_ccb = p_ccb;
  }
  // Each priority has its own service group. The first channel to arrive opens it; later ones only
  // raise the count, because they stand behind p_first_ccb in the list.
  tL2C_RR_SERV& rr = p_lcb->rr_serv[p_ccb->ccb_priority];
  if (rr.num_ccb == 0) {
    rr.p_first_ccb = p_ccb;
    rr.p_serve = p_ccb;
    // Gives 15, 10 and 5 for priorities 0, 1 and 2, so a smaller number means a larger share.
    rr.quota = static_cast<UINT8>(15 - 5 * p_ccb->ccb_priority);
  }
  ++rr.num_ccb;
}

// Corrects the service group first and the neighbours afterwards, since the group needs
// p_next_ccb, which is cleared at the end. The group is chosen by ccb_priority, so that must still
// be the value the channel was enqueued with.
void l2cu_dequeue_ccb(tL2C_CCB* p_ccb) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  L2CAP_TRACE_DEBUG("l2cu_dequeue_ccb  CID: 0x%04x", p_ccb->local_cid);
  // Only channels on the list are dequeued.
  bool listed = false;
  // A channel that is not on the list has null neighbours, and unlinking it would overwrite the
  // link's first and last pointers and lose the channels that are there.
  for (tL2C_CCB* p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p == p_ccb) {
      listed = true;
      break;
    }
  }
  if (!listed) return;
  tL2C_RR_SERV& rr = p_lcb->rr_serv[p_ccb->ccb_priority];
  if (rr.num_ccb > 0) --rr.num_ccb;
  if (rr.num_ccb == 0) {
    rr.p_first_ccb = nullptr;
    rr.p_serve = nullptr;
  } else {
    // The list is sorted, so the next channel either belongs to the same group or the group ends
    // here. p_first_ccb is put right before p_serve, because service restarts from the group's new
    // first channel when the one being served leaves.
    tL2C_CCB* p_succ = p_ccb->p_next_ccb;
    if (p_succ != nullptr && p_succ->ccb_priority != p_ccb->ccb_priority) p_succ = nullptr;
    if (rr.p_first_ccb == p_ccb) rr.p_first_ccb = p_succ;
    if (rr.p_serve == p_ccb) rr.p_serve = rr.p_first_ccb;
  }
  if (p_ccb->p_prev_ccb != nullptr)
    p_ccb->p_prev_ccb->p_next_ccb = p_ccb->p_next_ccb;
  else
    p_lcb->p_first_ccb = p_ccb->p_next_ccb;
  if (p_ccb->p_next_ccb != nullptr)
    p_ccb->p_next_ccb->p_prev_ccb = p_ccb->p_prev_ccb;
  else
    p_lcb->p_last_ccb = p_ccb->p_prev_ccb;
  p_ccb->p_next_ccb = nullptr;
  p_ccb->p_prev_ccb = nullptr;
}

void l2cu_change_pri_ccb(tL2C_CCB* p_ccb, UINT8 priority) {
  if (p_ccb->ccb_priority == priority) return;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb != nullptr && p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_DEBUG("Update CCB list in logical link");
    // The order matters: the channel leaves under its old priority, so that the old group's count
    // falls, and enters under the new one.
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->ccb_priority = priority;
    l2cu_enqueue_ccb(p_ccb);
  } else {
    p_ccb->ccb_priority = priority;
  }
}

// ----- Ending a channel -------------------------------------------------------------------------

void l2cu_disconnect_chnl(tL2C_CCB* p_ccb) {
  // Fixed and connectionless channels have no disconnection signalling, so the call leaves them
  // untouched.
  if (p_ccb->local_cid < L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x Ignored", p_ccb->local_cid);
    return;
  }
  L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x", p_ccb->local_cid);
  // The CID and the callback are copied because the block is free after the release. The callback
  // runs last, so the user may open a new channel from within it, even in the same block.
  const UINT16 local_cid = p_ccb->local_cid;
  tL2CA_DISCONNECT_IND_CB* p_cb =
      p_ccb->p_rcb != nullptr ? p_ccb->p_rcb->api.pL2CA_DisconnectInd_Cb : nullptr;
  l2cu_send_peer_disc_req(p_ccb);
  l2cu_release_ccb(p_ccb);
  if (p_cb != nullptr) p_cb(local_cid, FALSE);
}

// ----- Signalling builders ----------------------------------------------------------------------

void l2cu_send_peer_cmd_reject(tL2C_LCB* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2) {
  // The data after the reason depends on it: an exceeded MTU carries p1, an invalid CID carries p1
  // and p2, and for other reasons both are ignored. An invalid CID thus makes 2 + 4 = 6 bytes of
  // command data.
  UINT16 param_len = 0;
  if (reason == L2CAP_CMD_REJ_MTU_EXCEEDED) param_len = 2;
  else if (reason == L2CAP_CMD_REJ_INVALID_CID) param_len = 4;
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, static_cast<UINT16>(2 + param_len), L2CAP_CMD_REJECT, rem_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer cmd_rej");
    return;
  }
  put16(p, reason);
  if (param_len >= 2) put16(p, p1);
  if (param_len >= 4) put16(p, p2);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_connect_req(tL2C_CCB* p_ccb) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  // A new identifier is drawn and kept in the channel as local_id, so the peer's response can be
  // matched to this request. It is used up even when no buffer is free and nothing is sent.
  l2cu_adj_id(p_lcb);
  p_ccb->local_id = p_lcb->id;
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 4, L2CAP_CMD_CONN_REQ, p_ccb->local_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  put16(p, p_ccb->p_rcb->real_psm);
  put16(p, p_ccb->local_cid);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_connect_rsp(tL2C_CCB* p_ccb, UINT16 result, UINT16 status) {
  if (result == L2CAP_CONN_PENDING) {
    // A pending answer goes out at most once per channel.
    if (p_ccb->flags & CCB_FLAG_SENT_PENDING) return;
    p_ccb->flags |= CCB_FLAG_SENT_PENDING;
  }
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_ccb->p_lcb, 8, L2CAP_CMD_CONN_RSP, p_ccb->remote_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
    return;
  }
  // The fields are named from the requester's side: its destination is our CID and its source is
  // the peer's. The identifier is the one from the peer's request, kept in remote_id.
  put16(p, p_ccb->local_cid);
  put16(p, p_ccb->remote_cid);
  put16(p, result);
  put16(p, status);
  l2c_send_link_cmd(p_ccb->p_lcb, p_buf);
}

// Refuses a request for which no channel block exists, so the peer's CID and identifier come as
// plain values and our own CID is sent as 0.
void l2cu_reject_connection(tL2C_LCB* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 8, L2CAP_CMD_CONN_RSP, rem_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for l2cu_reject_connection");
    return;
  }
  put16(p, 0);
  put16(p, remote_cid);
  put16(p, result);
  put16(p, 0);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_config_req(tL2C_CCB* p_ccb, const L2C_CFG_INFO* p_cfg) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  l2cu_adj_id(p_lcb);
  p_ccb->local_id = p_lcb->id;
  UINT8* p;
  // The 4 bytes are the peer's CID and the flags; the options follow.
  BT_HDR* p_buf = build_cmd(p_lcb, static_cast<UINT16>(4 + cfg_options_len(p_cfg)),
                            L2CAP_CMD_CONFIG_REQ, p_ccb->local_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  put16(p, p_ccb->remote_cid);
  put16(p, p_cfg->flags);
  write_cfg_options(p, p_cfg);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_config_rsp(tL2C_CCB* p_ccb, const L2C_CFG_INFO* p_cfg) {
  // Works on a copy, because the time-outs are replaced for the wire and the caller's block must
  // stay as it is.
  L2C_CFG_INFO cfg = *p_cfg;
  if (cfg.fcr_present) {
    // Our own time-outs go with the peer's mode, window and MPS.
    cfg.fcr.rtrans_tout = p_ccb->our_cfg.fcr.rtrans_tout;
    cfg.fcr.mon_tout = p_ccb->our_cfg.fcr.mon_tout;
  }
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_ccb->p_lcb, static_cast<UINT16>(6 + cfg_options_len(&cfg)),
                            L2CAP_CMD_CONFIG_RSP, p_ccb->remote_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  put16(p, p_ccb->remote_cid);
  put16(p, cfg.flags);
  put16(p, cfg.result);
  write_cfg_options(p, &cfg);
  l2c_send_link_cmd(p_ccb->p_lcb, p_buf);
}

// Echoes every option of the request that is neither a hint nor one of the types we know.
void l2cu_send_peer_config_rej(tL2C_CCB* p_ccb, const UINT8* p_data, UINT16 data_len, UINT16 rej_len) {
  L2CAP_TRACE_DEBUG("l2cu_send_peer_config_rej: data_len=%d, rej_len=%d", data_len, rej_len);
  if (rej_len >= 65510) {
    L2CAP_TRACE_ERROR("L2CAP - cfg_rej pkt size exceeds buffer design max limit.");
    return;
  }
  const UINT16 head = HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD + L2CAP_CMD_OVERHEAD + 6;
  const UINT32 wanted = head + rej_len;
  if (wanted > GKI_BUF2_SIZE) {
    L2CAP_TRACE_ERROR("L2CAP - cfg_rej exceeds allocated buffer");
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_CMD_POOL_ID));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for cfg_rej");
    return;
  }
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8* p_start = buf_data(p_buf);
  // The options are copied first, behind a gap as long as the headers. The headers are filled in
  // afterwards, when the copied length is known.
  UINT8* p = p_start + head;
  const UINT16 capacity = GKI_BUF2_SIZE;
  LeReader r(p_data, data_len);
  while (r.remaining() >= L2CAP_CFG_OPTION_OVERHEAD) {
    // The option's start is found from what was left before its two header bytes were read: with
    // 10 bytes in all and 6 remaining, it begins at offset 4. The copy needs it because type and
    // length are echoed too.
    const size_t opt_start = data_len - r.remaining();
    const UINT8 type = r.U8();
    const UINT8 len = r.U8();
    if (r.remaining() < len) break;  // runs past the data
    r.Skip(len);
    const UINT8 base = type & ~L2CAP_CFG_OPTION_HINT;
    if (base == L2CAP_CFG_TYPE_MTU || base == L2CAP_CFG_TYPE_FLUSH_TOUT || base == L2CAP_CFG_TYPE_QOS)
      continue;
    // The hint bit marks an option that a receiver may ignore, so an unknown one is no ground for
    // rejection.
    if (type & L2CAP_CFG_OPTION_HINT) continue;
    if (base == L2CAP_CFG_TYPE_FCR || base == L2CAP_CFG_TYPE_FCS || base == L2CAP_CFG_TYPE_EXT_FLOW) {
      // Known options that arrived with a wrong length are rejected as well.
      const UINT8 known = base == L2CAP_CFG_TYPE_FCR ? L2CAP_CFG_FCR_OPTION_LEN
                          : base == L2CAP_CFG_TYPE_FCS ? L2CAP_CFG_FCS_OPTION_LEN
                                                       : L2CAP_CFG_EXT_FLOW_OPTION_LEN;
      if (len == known) continue;
    }
    const UINT16 opt_len = static_cast<UINT16>(len + L2CAP_CFG_OPTION_OVERHEAD);
    if ((p - p_start) + opt_len > capacity) {
      L2CAP_TRACE_WARNING("L2CAP - cfg_rej exceeds allocated buffer");
      break;
    }
    std::memcpy(p, p_data + opt_start, opt_len);
    p += opt_len;
  }
  // The lengths follow from what was really copied, not from rej_len. One unknown option with 3
  // bytes of value gives copied 5, cmd_len 11, l2cap_len 15, hci_len 19 and a buffer length of 23.
  const UINT16 copied = static_cast<UINT16>(p - (p_start + head));
  const UINT16 cmd_len = static_cast<UINT16>(6 + copied);
  const UINT16 l2cap_len = static_cast<UINT16>(cmd_len + L2CAP_CMD_OVERHEAD);
  const UINT16 hci_len = static_cast<UINT16>(l2cap_len + L2CAP_PKT_OVERHEAD);
  // This feature bit says that the controller knows the non-flushable packet start, which is coded
  // as 00. For a controller without it the packet goes out with the flushable start flag.
  const BOOLEAN non_flush = btm_acl_seams.btm_local_features(0)[6] & 0x40;
  UINT8* q = p_start;
  put16(q, static_cast<UINT16>(p_ccb->p_lcb->handle | (non_flush ? 0x0000 : L2CAP_PKT_START_FLUSHABLE_FLAGS)));
  put16(q, hci_len);
  put16(q, l2cap_len);
  put16(q, L2CAP_SIGNALLING_CID);
  put8(q, L2CAP_CMD_CONFIG_RSP);
  put8(q, p_ccb->remote_id);
  put16(q, cmd_len);
  put16(q, p_ccb->remote_cid);
  put16(q, 0);
  put16(q, L2CAP_CFG_UNKNOWN_OPTIONS);
  p_buf->len = static_cast<UINT16>(hci_len + HCI_DATA_PREAMBLE_SIZE);
  L2CAP_TRACE_DEBUG("L2CAP - cfg_rej pkt hci_len=%d, l2cap_len=%d", hci_len, l2cap_len);
  l2c_send_link_cmd(p_ccb->p_lcb, p_buf);
}

void l2cu_send_peer_disc_req(tL2C_CCB* p_ccb) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  l2cu_adj_id(p_lcb);
  p_ccb->local_id = p_lcb->id;
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 4, L2CAP_CMD_DISC_REQ, p_ccb->local_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_req");
    return;
  }
  put16(p, p_ccb->remote_cid);
  put16(p, p_ccb->local_cid);
  // Data the user already queued leaves before the disconnection request.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    // In the other modes the hold queue is left alone, and l2cu_release_ccb later frees what is
    // still in it. The request was built beforehand, so with no free buffer the function has
    // returned and no data was moved.
    while (auto* p_sdu = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->xmit_hold_q))) {
      l2cu_set_acl_hci_header(p_sdu, p_ccb);
      GKI_enqueue(&p_lcb->link_xmit_data_q, p_sdu);
    }
  }
  l2c_send_link_cmd(p_lcb, p_buf);
}

// Takes bare numbers instead of a channel, so a request can be answered when its channel block is
// already gone.
void l2cu_send_peer_disc_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid) {
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 4, L2CAP_CMD_DISC_RSP, remote_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_rsp");
    return;
  }
  put16(p, local_cid);
  put16(p, remote_cid);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_echo_req(tL2C_LCB* p_lcb, const UINT8* p_data, UINT16 data_len) {
  l2cu_adj_id(p_lcb);
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, data_len, L2CAP_CMD_ECHO_REQ, p_lcb->id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_req");
    return;
  }
  // p_data may be null when data_len is 0, since it is not read then. Data too long for a command
  // buffer makes build_cmd return null, and nothing is sent.
  if (data_len > 0) std::memcpy(p, p_data, data_len);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_echo_rsp(tL2C_LCB* p_lcb, UINT8 id) {
  // Just the latest identifier is remembered: 5 followed by 5 is a repeat and is ignored, while 5,
  // 6, 5 counts as three requests. The answer carries none of the request's data.
  if (id == 0 || id == p_lcb->cur_echo_id) {
    L2CAP_TRACE_WARNING("L2CAP ignoring duplicate echo request (%d)", id);
    return;
  }
  p_lcb->cur_echo_id = id;
  // Echo answers must not eat the buffers that signalling itself needs.
  if (GKI_poolutilization(L2CAP_CMD_POOL_ID) > L2CAP_ECHO_RSP_POOL_LIMIT_PCT) {
    L2CAP_TRACE_WARNING("L2CAP gki pool used up to more than %d%%, ignore echo response",
                        L2CAP_ECHO_RSP_POOL_LIMIT_PCT);
    return;
  }
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 0, L2CAP_CMD_ECHO_RSP, id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_rsp");
    return;
  }
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_info_req(tL2C_LCB* p_lcb, UINT16 info_type) {
  l2cu_adj_id(p_lcb);
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, 2, L2CAP_CMD_INFO_REQ, p_lcb->id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_req");
    return;
  }
  L2CAP_TRACE_EVENT("l2cu_send_peer_info_req: type 0x%04x", info_type);
  put16(p, info_type);
  // Set only once the buffer is in hand, as otherwise the link would wait for an answer to a
  // question never sent. While it is set, ask_peer in the connectionless code holds its own
  // questions back; the timer limits the wait.
  p_lcb->w4_info_rsp = TRUE;
  btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
  l2c_send_link_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_info_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 info_type) {
  // Starts with the type and the result, 2 bytes each. The branches add the data length, and the
  // writes after build_cmd must follow the same choices. An MTU answer is 6 bytes, one with
  // features 8; a type not known here gets the bare 4 bytes with "not supported".
  UINT16 len = 4;
  UINT16 result = L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED;
  UINT32 features = 0;
  bool with_features = false;
  if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) {
    result = L2CAP_INFO_RESP_RESULT_SUCCESS;
    len += 2;
  } else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) {
    if (l2cb.l2cap_info_rsp_mask & L2CAP_EXTFEA_INFO_ANY) {
      result = L2CAP_INFO_RESP_RESULT_SUCCESS;
      features = p_lcb->transport == BT_TRANSPORT_LE ? 0 : l2cb.l2cap_info_rsp_mask;
    }
    // A "not supported" answer has no data: four zero bytes after it read as a malformed response.
    if (result == L2CAP_INFO_RESP_RESULT_SUCCESS && (l2cb.l2cap_info_rsp_mask & L2CAP_EXTFEA_BYTES_ANY)) {
      with_features = true;
      len += 4;
    }
  } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
    result = L2CAP_INFO_RESP_RESULT_SUCCESS;
    len += L2CAP_FIXED_CHNL_ARRAY_SIZE;
  }
  UINT8* p;
  BT_HDR* p_buf = build_cmd(p_lcb, len, L2CAP_CMD_INFO_RSP, remote_id, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_rsp");
    return;
  }
  put16(p, info_type);
  put16(p, result);
  if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) {
    put16(p, L2CAP_MTU_SIZE);
  } else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && with_features) {
    put32(p, features);
  } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
    // Signalling and connectionless data; fixed channels 4..7 are not offered on BR/EDR.
    std::memset(p, 0, L2CAP_FIXED_CHNL_ARRAY_SIZE);
    p[0] = L2CAP_FIXED_CHNL_SIG_BIT | L2CAP_FIXED_CHNL_CNCTLESS_BIT;
  }
  l2c_send_link_cmd(p_lcb, p_buf);
}

// ----- Configuration ----------------------------------------------------------------------------

UINT8 l2cu_process_peer_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  // The request is turned into its answer in place. For MTU, flush time-out and QoS alike, an
  // acceptable value is stored in peer_cfg and noted in peer_cfg_bits, one left out is filled in
  // from an earlier accepted value, and an unacceptable one is replaced by the value we would
  // take.
  BOOLEAN mtu_ok = TRUE, qos_ok = TRUE, flush_ok = TRUE, fcr_ok = TRUE;
  // A channel configured again keeps what the peer leaves out, its retransmission mode as well.
  if (!p_cfg->fcr_present && (p_ccb->config_done & RECONFIG_FLAG) &&
      p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcr_present = TRUE;
    p_cfg->fcr = p_ccb->peer_cfg.fcr;
  }
  // Without this option the standard means basic mode. After the step above this holds for a first
  // configuration and for channels that were in basic mode already.
  if (!p_cfg->fcr_present) p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;

  if (p_cfg->mtu_present) {
    // With the standard's minimum of 48, a request for 40 is answered with 48 as unacceptable, and
    // peer_cfg keeps its former value.
    if (p_cfg->mtu < L2CAP_MIN_MTU) {
      p_cfg->mtu = L2CAP_MIN_MTU;
      mtu_ok = FALSE;
    } else {
      // A large MTU is cut to our limit and still accepted. With a retransmission option present
      // the value is kept, as SDUs are then split into smaller frames.
      if (!p_cfg->fcr_present && p_cfg->mtu > L2CAP_MTU_SIZE) p_cfg->mtu = L2CAP_MTU_SIZE;
      p_ccb->peer_cfg.mtu = p_cfg->mtu;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_MTU;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_MTU) {
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = p_ccb->peer_cfg.mtu;
  }

  if (p_cfg->flush_to_present) {
    // Zero is not a valid flush time-out; the counter-proposal 0xFFFF means that data is never
    // flushed automatically.
    if (p_cfg->flush_to == 0) {
      p_cfg->flush_to = 0xFFFF;
      flush_ok = FALSE;
    } else {
      p_ccb->peer_cfg.flush_to = p_cfg->flush_to;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_FLUSH_TO) {
    p_cfg->flush_to_present = TRUE;
    p_cfg->flush_to = p_ccb->peer_cfg.flush_to;
  }

  if (p_cfg->qos_present) {
    // The standard defines 0 for no traffic, 1 for best effort and 2 for guaranteed. Anything
    // above is answered with best effort.
    if (p_cfg->qos.service_type > 2) {
      p_cfg->qos.service_type = 1;
      qos_ok = FALSE;
    } else {
      p_ccb->peer_cfg.qos = p_cfg->qos;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_QOS;
    }
  } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_QOS) {
    p_cfg->qos_present = TRUE;
    p_cfg->qos = p_ccb->peer_cfg.qos;
  }

  // Runs after the MTU is settled and can overrule the other results: when no common mode is
  // possible, the answer loses its options and the caller is told to disconnect.
  const UINT8 fcr_outcome = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
  if (fcr_outcome == L2CAP_PEER_CFG_DISCONNECT) {
    p_cfg->mtu_present = p_cfg->flush_to_present = p_cfg->qos_present = FALSE;
    p_cfg->fcr_present = p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    return L2CAP_PEER_CFG_DISCONNECT;
  }
  fcr_ok = fcr_outcome == L2CAP_PEER_CFG_OK;
  if (mtu_ok && flush_ok && qos_ok && fcr_ok) {
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE)
      p_ccb->tx_mps = static_cast<UINT16>(GKI_get_pool_bufsize(3) - 32);
    else
      l2cu_adjust_out_mps(p_ccb);
    p_cfg->result = L2CAP_CFG_OK;
    return L2CAP_PEER_CFG_OK;
  }
  // Only the unacceptable options stay, with the values we want.
  if (mtu_ok) p_cfg->mtu_present = FALSE;
  if (flush_ok) p_cfg->flush_to_present = FALSE;
  if (qos_ok) p_cfg->qos_present = FALSE;
  if (fcr_ok) p_cfg->fcr_present = FALSE;
  p_cfg->fcs_present = FALSE;
  p_cfg->ext_flow_spec_present = FALSE;
  p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  return L2CAP_PEER_CFG_UNACCEPTABLE;
}

void l2cu_process_peer_cfg_rsp(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  if (p_cfg->qos_present) p_ccb->our_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present && p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
    // The response gives the time-outs we run with.
    p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
    p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
    // The smaller of the two windows counts, and a third of it may be held back unacknowledged:
    // windows of 10 and 8 give 8 / 3 = 2. A window of 1 or 2 gives 0.
    const UINT8 win = std::min(p_cfg->fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz);
    p_ccb->fcrb.max_held_acks = static_cast<UINT8>(win / 3);
    L2CAP_TRACE_DEBUG("l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
                      p_cfg->fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
  }
}

// Corrects the user's wishes in place before they are sent and records them in our_cfg, so that
// both hold the same values.
void l2cu_process_our_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  if (p_cfg->qos_present) p_ccb->our_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
      std::memset(&p_cfg->fcr, 0, sizeof(p_cfg->fcr));
    } else {
      // A request leaves both time-outs at 0; they are stated in the response, where
      // l2cu_send_peer_config_rsp puts them in.
      p_cfg->fcr.rtrans_tout = 0;
      p_cfg->fcr.mon_tout = 0;
      // Streaming mode has no acknowledgements and no retransmissions, so window and transmit
      // count do not apply.
      if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE) {
        p_cfg->fcr.tx_win_sz = 0;
        p_cfg->fcr.max_transmit = 0;
      } else {
        // With 6-bit sequence numbers a window above 63 makes acknowledgements ambiguous.
        p_cfg->fcr.tx_win_sz = std::clamp<UINT8>(p_cfg->fcr.tx_win_sz, 1, 63);
      }
    }
    // A first value from our window alone. In enhanced retransmission mode
    // l2cu_process_peer_cfg_rsp sets it again once the peer's window is known.
    p_ccb->fcrb.max_held_acks = static_cast<UINT8>(p_cfg->fcr.tx_win_sz / 3);
    // The checksum option may be sent only to a peer whose feature mask says it can do without the
    // checksum. The test comes before the copy to our_cfg, so a dropped option is not recorded as
    // present.
    if (!(p_ccb->p_lcb->peer_ext_fea & L2CAP_EXTFEA_NO_CRC)) p_cfg->fcs_present = FALSE;
    if (p_cfg->fcs_present && p_cfg->fcs == 0) p_ccb->bypass_fcs |= 0x01;
    p_ccb->our_cfg.fcr = p_cfg->fcr;
    p_ccb->our_cfg.fcs_present = p_cfg->fcs_present;
    p_ccb->our_cfg.fcs = p_cfg->fcs;
  } else {
    p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  if (p_cfg->flush_to_present) {
    // Neither value asks for a real limit, so the option is left out of the request.
    if (p_cfg->flush_to == 0 || p_cfg->flush_to == L2CAP_NO_AUTOMATIC_FLUSH) {
      p_cfg->flush_to_present = FALSE;
    } else {
      p_ccb->our_cfg.flush_to = p_cfg->flush_to;
      tL2C_LCB* p_lcb = p_ccb->p_lcb;
      // The controller has one flush time-out per link, shared by its channels, so the shortest
      // wish wins. A new link starts at L2CAP_NO_AUTOMATIC_FLUSH, and this code only ever lowers
      // the value.
      if (p_cfg->flush_to < p_lcb->link_flush_tout) {
        p_lcb->link_flush_tout = p_cfg->flush_to;
        if (p_cfg->flush_to <= 1279) {
          // Turns milliseconds into slots of 0.625 ms, that is times 8 / 5; the 3 makes a
          // remainder of 2 or more round up. 20 ms gives 163 / 5 = 32 and 1 ms gives 11 / 5 = 2.
          // The limit of 1279 ms gives 2047, the largest value the HCI command takes.
          const UINT16 slots = static_cast<UINT16>((p_cfg->flush_to * 8 + 3) / 5);
          btsnd_hcic_write_auto_flush_tout(p_lcb->handle, slots);
        }
      }
    }
  }
}

// Adjusts the user's answer before it is sent. QoS may be answered only if the peer has stated an
// acceptable QoS itself; otherwise the option is taken out. The retransmission options are then
// adjusted separately.
void l2cu_process_our_cfg_rsp(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  if (p_cfg->qos_present) {
    if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_QOS)
      p_ccb->peer_cfg.qos = p_cfg->qos;
    else
      p_cfg->qos_present = FALSE;
  }
  l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}
