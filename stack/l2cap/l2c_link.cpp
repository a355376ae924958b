// L2CAP links: creation, the HCI connection events, idle handling and link timers, and the
// transmit side: link and channel quotas, the scheduler, the ACL header and completed packets.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_sync.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/hci_port.h"  // HCIT_CTRL_ID_LE
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_multiav.h"
#include "stack/l2cap/l2c_sync.h"

namespace {

// The payload begins right behind the BT_HDR, offset bytes in. The pointer is worked out from the
// current offset, so code that moves the offset to add a header has to call this again afterwards.
UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Local features page 0: byte 0 bit 5 role switch; byte 6 bit 6 non-flushable packet boundary.
bool local_supports_role_switch() { return (btm_acl_seams.btm_local_features(0)[0] & 0x20) != 0; }

// The pool holds both transports, so an LE link counts as another link here too. Passing the link
// being set up leaves it out of its own search.
tL2C_LCB* first_other_link_in_use(const tL2C_LCB* p_lcb) {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && &lcb != p_lcb) return &lcb;
  }
  return nullptr;
}

// Counts LE and BR/EDR blocks alike, in whatever state, including the block of a link that is
// still being created.
UINT8 count_acl_links() {
  UINT8 n = 0;
  for (const tL2C_LCB& lcb : l2cb.lcb_pool) n = static_cast<UINT8>(n + (lcb.in_use ? 1 : 0));
  return n;
}

// The next pointer is read before the event runs, because the state machine may release the
// channel it is given. It may also end up releasing the link, so callers test in_use afterwards.
// p_reason may be null, as it is from the link timer.
void disconnect_all_channels(tL2C_LCB* p_lcb, UINT8* p_reason) {
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
    tL2C_CCB* p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, L2CEVT_LP_DISCONNECT_IND, p_reason);
    p_ccb = p_next;
  }
}

// Group quota of a channel priority: 15, 10, 5 buffers per turn.
UINT8 group_quota(UINT8 pri) { return static_cast<UINT8>(15 - 5 * pri); }

}  // namespace

UINT16 l2c_controller_acl_data_size(void) { return btu_cb.hcit_acl_data_size; }

// A controller that reports no LE buffer size (0) has LE packets share the BR/EDR buffers, so the
// BR/EDR size applies. A null link gets the BR/EDR size as well.
UINT16 l2c_link_acl_data_size(const tL2C_LCB* p_lcb) {
  if (p_lcb != nullptr && p_lcb->transport == BT_TRANSPORT_LE && btu_cb.hcit_ble_acl_data_size != 0)
    return btu_cb.hcit_ble_acl_data_size;
  return btu_cb.hcit_acl_data_size;
}

namespace {
// LE links send from the LE buffers (their own, or the one kept from the BR/EDR ones).
UINT16& window_of(const tL2C_LCB* p_lcb) {
  // Returned by reference because send_to_lower subtracts what it hands over straight from the
  // counter.
  return p_lcb->transport == BT_TRANSPORT_LE ? l2cb.controller_le_xmit_window : l2cb.controller_xmit_window;
}
}  // namespace

// With no channel given, the buffer goes to the link queue, which is emptied ahead of the
// channels' own queues.
void l2c_send_link_cmd(tL2C_LCB* p_lcb, BT_HDR* p_buf) { l2c_link_check_send_pkts(p_lcb, nullptr, p_buf); }

// ----- Connection creation ----------------------------------------------------------------------

BOOLEAN l2cu_create_conn(tL2C_LCB* p_lcb, UINT8 transport) {
  if (transport == BT_TRANSPORT_LE) {
    // Failing here leaves the block allocated: releasing it is up to the caller.
    if (!l2c_ble_btm_seams.le_supported(p_lcb->remote_bd_addr)) {
      L2CAP_TRACE_ERROR("unsuppoted transport, l2cu_create_conn failed.");
      return FALSE;
    }
    p_lcb->transport = BT_TRANSPORT_LE;
    return l2cble_create_conn(p_lcb);
  }
  // Before paging as master, try to become master on the links where we are slave, so that the
  // device does not have to serve two piconets. The first switch that starts postpones the page;
  // l2c_link_hci_role_changed resumes it.
  for (tL2C_LCB& other : l2cb.lcb_pool) {
    if (!other.in_use || &other == p_lcb || other.link_role != HCI_ROLE_SLAVE) continue;
    const BOOLEAN sco = btm_acl_seams.btm_is_sco_active_by_bdaddr(other.remote_bd_addr);
    L2CAP_TRACE_API("l2cu_create_conn - btm_is_sco_active_by_bdaddr() is_sco_active = %s",
                    sco ? "TRUE" : "FALSE");
    // A link carrying SCO audio is left in its role. State and role are set before the request, so
    // the link already counts as waiting if the role change is reported at once. If the request
    // does not start, the loop tries the next link.
    if (!sco && local_supports_role_switch()) {
      p_lcb->link_state = LINK_WAIT_SWITCH;
      p_lcb->link_role = HCI_ROLE_MASTER;
      if (BTM_SwitchRole(other.remote_bd_addr, HCI_ROLE_MASTER, nullptr) == BTM_CMD_STARTED) {
        // Bounds the wait for the role change: when it runs out, l2c_link_timeout gives the link
        // up.
        btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ROLE_SWITCH_TOUT);
        return TRUE;
      }
    }
  }
  // Reached when no switch was needed or none could be started; the page then goes out straight
  // away.
  p_lcb->link_state = LINK_CONNECTING;
  return l2cu_create_conn_after_switch(p_lcb);
}

// Sends the actual page, either directly from l2cu_create_conn or once a role switch has been
// reported. On failure it has already released the link.
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB* p_lcb) {
  bool high_pri_link = false;
  for (const tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && lcb.acl_priority == L2CAP_PRIORITY_HIGH) high_pri_link = true;
  }
  UINT8 allow_switch = TRUE;
  // Letting the peer switch roles is refused when switching is disallowed or more than two blocks
  // are in use. Bonding overrides that unless some link has high priority, and without local
  // support the answer is no regardless. For example, with three blocks in use, a plain connection
  // gets FALSE, while a bonding one with no high priority link gets TRUE.
  if (((l2cb.disallow_switch || count_acl_links() > 2) && (!p_lcb->is_bonding || high_pri_link)) ||
      !local_supports_role_switch())
    allow_switch = FALSE;

  UINT8 page_scan_rep_mode = 1;  // R1
  UINT8 page_scan_mode = 0;
  UINT16 clock_offset = 0;
  // Without a fresh inquiry result the page parameters go back to their defaults, and the clock
  // offset stored in the device record is used if there is one. An offset of 0 still connects; the
  // page may just take longer.
  if (!btm_acl_seams.btm_inq_db_read(p_lcb->remote_bd_addr, &page_scan_rep_mode, &page_scan_mode,
                                     &clock_offset)) {
    page_scan_rep_mode = 1;
    page_scan_mode = 0;
    tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(p_lcb->remote_bd_addr);
    clock_offset = p_dev != nullptr ? p_dev->clock_offset : 0;
  }
  // A link resumed after a role switch is still in LINK_WAIT_SWITCH, and l2c_link_hci_conn_comp
  // accepts a completion in LINK_CONNECTING alone.
  p_lcb->link_state = LINK_CONNECTING;
  // The block is gone once this fails, so a caller that gets FALSE has to check in_use before
  // touching the link.
  if (!btsnd_hcic_create_conn(p_lcb->remote_bd_addr, btm_get_acl_packet_types(0xFFFF),
                              page_scan_rep_mode, page_scan_mode, clock_offset, allow_switch)) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for l2cu_create_conn");
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
  return TRUE;
}

// ----- HCI connection events --------------------------------------------------------------------

BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  // No block for this peer means that the connection is purely its own idea. A block is taken now
  // so that the completion event finds it.
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    // The peer has to get an answer even when the pool is full, otherwise it would wait for its
    // own timeout.
    if (p_lcb == nullptr) {
      btsnd_hcic_reject_conn(bd_addr, HCI_ERR_HOST_REJECT_RESOURCES);
      L2CAP_TRACE_ERROR("L2CAP failed to allocate LCB");
      return FALSE;
    }
    UINT8 role;
    // With another link already up we ask to be master, so that one device can schedule both. As
    // the sole link we take the preferred role if the peer can switch, and otherwise stay slave,
    // which is the role of the side being paged.
    if (first_other_link_in_use(p_lcb) != nullptr)
      role = HCI_ROLE_MASTER;
    else
      role = btm_dev_support_switch(bd_addr) ? l2cb.desire_role : HCI_ROLE_SLAVE;
    btsnd_hcic_accept_conn(bd_addr, role);
    p_lcb->link_state = LINK_CONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
    return TRUE;
  }
  // Both sides are connecting at once, or our own attempt is parked for lack of room. The peer's
  // connection is accepted on the existing block, so channels already waiting on it are served by
  // it. No new timer is started here.
  if (p_lcb->link_state == LINK_CONNECTING || p_lcb->link_state == LINK_HOLDING) {
    const UINT8 role = btm_dev_support_switch(bd_addr) ? l2cb.desire_role : HCI_ROLE_SLAVE;
    btsnd_hcic_accept_conn(bd_addr, role);
    p_lcb->link_state = LINK_CONNECTING;
    return TRUE;
  }
  if (p_lcb->link_state == LINK_DISCONNECTING) {
    btsnd_hcic_reject_conn(bd_addr, HCI_ERR_HOST_REJECT_DEVICE);
  } else {
    // This branch takes the remaining states, so a link waiting for a role switch refuses the peer
    // here as well.
    L2CAP_TRACE_ERROR("L2CAP got conn_req while connected (state:%d). Reject it", p_lcb->link_state);
    btsnd_hcic_reject_conn(bd_addr, HCI_ERR_CONNECTION_EXISTS);
  }
  return FALSE;
}

// Returns FALSE when the event matched no link that was connecting. A TRUE return covers failed
// connections as well: it says that the event was dealt with, not that the link is up.
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, const BD_ADDR p_bda) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got conn_comp for unknown BD_ADDR");
    return FALSE;
  }
  if (p_lcb->link_state != LINK_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got conn_comp in bad state: %d  status: 0x%d", p_lcb->link_state, status);
    // A failure reported for a link that was not connecting is handled as the loss of that handle.
    // A success in the wrong state is just logged.
    if (status != HCI_SUCCESS) l2c_link_hci_disc_comp(handle, status);
    return FALSE;
  }
  if (status == HCI_SUCCESS) {
    // Handle and state come first: the information request on the next lines needs the handle for
    // its ACL header, and the transmit pass sends nothing unless the link is LINK_CONNECTED.
    p_lcb->handle = handle;
    p_lcb->link_state = LINK_CONNECTED;
    l2cu_send_peer_info_req(p_lcb, L2CAP_EXTENDED_FEATURES_INFO_TYPE);
    // The device record may be missing, in which case class and name are passed on as null.
    tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(p_bda);
    btm_acl_created(p_bda, p_dev != nullptr ? p_dev->dev_class : nullptr,
                    p_dev != nullptr ? p_dev->sec_bd_name : nullptr, handle, p_lcb->link_role,
                    BT_TRANSPORT_BR_EDR);
    BTM_SetLinkSuperTout(p_bda, btm_acl_seams.btm_default_link_super_tout());
    // A bonding link with no channels has its timer set in there and is finished here. With
    // channels the call returns FALSE, having cleared is_bonding, and they are told below like on
    // an ordinary link.
    if (p_lcb->is_bonding && l2cu_start_post_bond_timer(handle)) return TRUE;

    l2c_process_held_packets(FALSE);
    // Stops the connect timer before the channels run, so that a timer started on their behalf is
    // not cancelled by this line.
    btu_stop_timer(&p_lcb->timer_entry);
    L2C_CONN_INFO ci{};
    bdaddr_copy(ci.bd_addr, p_bda);
    for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
      tL2C_CCB* p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, L2CEVT_LP_CONNECT_CFM, &ci);
      p_ccb = p_next;
    }
    // The channel events can bring the link down again; nothing below may touch a released block.
    if (!p_lcb->in_use) return TRUE;
    // A ping was the reason for connecting: its request goes out now, and the timer reports a
    // missing answer.
    if (p_lcb->p_echo_rsp_cb != nullptr) {
      l2cu_send_peer_echo_req(p_lcb, nullptr, 0);
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ECHO_TOUT);
    } else if (p_lcb->p_first_ccb == nullptr) {
      // A link that nobody uses is not kept for ever: if no channel has appeared when this runs
      // out, l2c_link_timeout disconnects it.
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_STARTUP_TOUT);
    }
    return TRUE;
  }

  // The controller has no room, but a link on its way out will make some. Then this link is parked
  // rather than failed, and l2c_link_hci_disc_comp starts it again after the next disconnection.
  if (status == HCI_ERR_MAX_NUM_OF_CONNECTIONS) {
    for (const tL2C_LCB& other : l2cb.lcb_pool) {
      if (!other.in_use || &other == p_lcb) continue;
      // A link counts as going when it has no channels, is already disconnecting, or has one
      // single channel that just waits for the disconnect response. The null test has to come
      // first, since the last case reads through p_first_ccb.
      const bool going = other.p_first_ccb == nullptr || other.link_state == LINK_DISCONNECTING ||
                         (other.p_first_ccb->p_next_ccb == nullptr &&
                          other.p_first_ccb->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP);
      if (going) {
        p_lcb->link_state = LINK_HOLDING;
        p_lcb->handle = HCI_INVALID_HANDLE;
        return TRUE;
      }
    }
  }
  // The link is marked as going while the channels hear of the failure; those that want another
  // try stay on the list, and what is left there decides the next step.
  p_lcb->link_state = LINK_DISCONNECTING;
  L2C_CONN_INFO ci{};
  bdaddr_copy(ci.bd_addr, p_bda);
  ci.hci_status = status;
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
    tL2C_CCB* p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, L2CEVT_LP_CONNECT_CFM_NEG, &ci);
    p_ccb = p_next;
  }
  p_lcb->disc_reason = status;
  // Nobody is left waiting, so the block is freed.
  if (p_lcb->p_first_ccb == nullptr) {
    l2cu_release_lcb(p_lcb);
  } else if (status == HCI_ERR_CONNECTION_EXISTS) {
    p_lcb->link_state = LINK_CONNECTING;  // the peer's own connection is on its way
  } else {
    // Channels that stayed on the list still want the link, so it is paged again from the start,
    // role switch check included.
    l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR);
  }
  return TRUE;
}

// Sets or clears the mark as told; an unknown handle is ignored. A reconnection in
// l2c_link_hci_disc_comp clears it, since it belongs to the old link.
void l2c_link_hci_disc_sent(UINT16 handle, BOOLEAN sent) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb != nullptr) p_lcb->disc_sent = sent;
}

// Ends the link of this handle, then either reuses the block for a new connection or releases it.
// It also serves as the common way down for failed connections in an unexpected state and for
// l2cu_reset_all_links.
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return FALSE;
  // A security rejection recorded earlier explains the disconnection better than the controller's
  // code, so it is not overwritten. The link's disc_reason, which the fixed channels report, then
  // carries it too.
  if (btm_acl_seams.btm_acl_disc_reason() != HCI_ERR_HOST_REJECT_SECURITY)
    btm_acl_seams.btm_set_acl_disc_reason(reason);
  p_lcb->disc_reason = btm_acl_seams.btm_acl_disc_reason();
  p_lcb->link_state = LINK_DISCONNECTING;
  UINT8 reason_byte = reason;
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
    tL2C_CCB* p_next = p_ccb->p_next_ccb;
    // The pending channel was opened while the old link was going down. It waits for the next link
    // and must not hear of this loss.
    if (p_ccb != p_lcb->p_pending_ccb) l2c_csm_execute(p_ccb, L2CEVT_LP_DISCONNECT_IND, &reason_byte);
    p_ccb = p_next;
  }
  btm_acl_seams.btm_sco_acl_removed(p_lcb->remote_bd_addr);
  // FALSE takes this link out of the count kept for its role.
  if (p_lcb->transport == BT_TRANSPORT_LE) l2c_ble_btm_seams.update_role_count(p_lcb->link_role, FALSE);

  bool keep = false;
  // Channels still on the list, or one pending, want the peer again. The block is kept and reset
  // field by field to look unconnected before it is paged anew.
  if (p_lcb->p_first_ccb != nullptr || p_lcb->p_pending_ccb != nullptr) {
    L2CAP_TRACE_DEBUG("l2c_link_hci_disc_comp: Restarting pending ACL request");
    // Fixed channels close while p_pending_ccb is still set, because l2cu_close_fixed_chnls uses
    // it to spare that channel.
    l2cu_close_fixed_chnls(p_lcb, p_lcb->disc_reason);
    // The old link is gone for the device manager before the new one is created.
    btm_acl_removed(p_lcb->remote_bd_addr, p_lcb->transport);
    // What waits in the link queue carries the old handle in its header: it must not go out on
    // the new link, nor a segment of it.
    while (auto* p_old = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->link_xmit_data_q))) GKI_freebuf(p_old);
    // The rest of a cut packet is not waited for any more. Were the flag left set, the transmit
    // pass would hold back the new link's traffic.
    p_lcb->partial_segment_being_sent = FALSE;
    p_lcb->disc_sent = FALSE;
    // Until the new connection completes, a late event with the old handle must not find this
    // block.
    p_lcb->handle = HCI_INVALID_HANDLE;
    p_lcb->p_pending_ccb = nullptr;
    p_lcb->link_state = LINK_IDLE;
    // The creation may succeed and the block may still have been released by what it set off, so
    // in_use decides whether it is kept.
    if (l2cu_create_conn(p_lcb, p_lcb->transport)) keep = p_lcb->in_use;
  }
  // A failed page has already released the block; the in_use test keeps it from being released a
  // second time.
  if (!keep && p_lcb->in_use) l2cu_release_lcb(p_lcb);

  // The controller has just freed a connection, so a link parked in LINK_HOLDING can be tried now.
  // One is started per disconnection.
  tL2C_LCB* p_holding = l2cu_find_lcb_by_state(LINK_HOLDING);
  if (p_holding != nullptr) l2cu_create_conn(p_holding, BT_TRANSPORT_BR_EDR);
  return TRUE;
}

// The event goes just to channels whose user registered a violation callback.
BOOLEAN l2c_link_hci_qos_violation(UINT16 handle) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return FALSE;
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr; p_ccb = p_ccb->p_next_ccb) {
    if (p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_QoSViolationInd_Cb != nullptr)
      l2c_csm_execute(p_ccb, L2CEVT_LP_QOS_VIOLATION_IND, nullptr);
  }
  return TRUE;
}

void l2c_link_hci_role_changed(const BD_ADDR bd_addr, UINT8 new_role, UINT8 hci_status) {
  // A null address means that no particular link changed, and the call then just wakes the links
  // waiting for a switch.
  if (bd_addr != nullptr) {
    tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
    if (p_lcb != nullptr) {
      p_lcb->link_role = new_role;
      // The controller forgets a link's priority when the roles change: tell it again.
      if (hci_status == HCI_SUCCESS) {
        tBTM_VND_ACL_PRIORITY rec{};
        // The record repeats the priority and direction already held for the link. reset_after_rs
        // marks it as a renewal after a role switch rather than a new choice.
        bdaddr_copy(rec.bd_addr, bd_addr);
        rec.priority = p_lcb->acl_priority;
        rec.reset_after_rs = TRUE;
        rec.kind = p_lcb->acl_pri_direction;
        btm_acl_seams.btm_vendor_event(BTM_VND_EVT_ACL_PRIORITY, &rec);
      }
    }
  }
  // Waiting links go ahead whatever the outcome: the switch was there to improve the topology, and
  // a refused one must not block the page. Each resumed link may release itself on failure, which
  // the walk over the fixed pool tolerates.
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use && lcb.link_state == LINK_WAIT_SWITCH) l2cu_create_conn_after_switch(&lcb);
  }
}

void l2c_link_sec_comp(const BD_ADDR p_bda, UINT8 transport, void* p_ref_data, UINT8 status) {
  L2CAP_TRACE_DEBUG("l2c_link_sec_comp: %d, 0x%x", status, p_ref_data);
  // The lack of any security need counts as passed, so the channel sees one kind of success.
  if (status == BTM_SUCCESS_NO_SECURITY) status = BTM_SUCCESS;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got sec_comp for unknown BD_ADDR");
    return;
  }
  // The channel is the reference handed to the security manager, and it may have been released
  // while the check ran. The pointer is therefore just compared against the link's list, and not
  // followed until it is found there.
  auto* p_ccb = static_cast<tL2C_CCB*>(p_ref_data);
  bool on_link = false;
  for (tL2C_CCB* p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p == p_ccb) on_link = true;
  }
  if (!on_link) return;
  if (status == BTM_SUCCESS) {
    l2c_csm_execute(p_ccb, L2CEVT_SEC_COMP, nullptr);
  } else if (status == BTM_DELAY_CHECK) {
    // The result is not final yet. The channel's own timer is used, so the link timer keeps its
    // present meaning.
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_DELAY_CHECK_SM4);
  } else {
    L2C_CONN_INFO ci{};
    bdaddr_copy(ci.bd_addr, p_bda);
    // Passes the security manager's status on in the result field.
    ci.l2cap_result = status;
    l2c_csm_execute(p_ccb, L2CEVT_SEC_COMP_NEG, &ci);
  }
}

// Gives a link without channels more time. With channels the timer is left alone, as it may be
// serving their traffic.
void l2c_link_extend_conn_tout(const BD_ADDR bd_addr) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb != nullptr && p_lcb->p_first_ccb == nullptr)
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_EXT_TOUT);
}

// Decides how long a link lives once bonding is over. TRUE means that nothing is left for the
// caller to do, which includes an unknown handle; FALSE means that channels use the link, or that
// its state does not fit, and the caller carries on as usual. Bonding is marked finished in both
// cases where the link exists.
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return TRUE;
  p_lcb->is_bonding = FALSE;
  if (p_lcb->p_first_ccb != nullptr) return FALSE;
  if (p_lcb->link_state != LINK_CONNECTING && p_lcb->link_state != LINK_CONNECTED &&
      p_lcb->link_state != LINK_DISCONNECTING)
    return FALSE;
  UINT32 tout = L2CAP_BONDING_TIMEOUT;
  // A link allowed to idle stays for the bonding timeout, so that services can open channels on
  // it. With an idle time of 0 it is disconnected straight away, and the timer then guards the
  // wait for the disconnection event.
  if (p_lcb->idle_timeout != 0) {
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, tout);
  } else if (btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    p_lcb->link_state = LINK_DISCONNECTING;
    tout = l2cb.link_disc_tout;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, tout);
  } else {
    // The command could not be sent. The short timer brings l2c_link_timeout round to try again.
    tout = L2CAP_LINK_FLOW_CONTROL_TOUT;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, tout);
  }
  L2CAP_TRACE_DEBUG("l2cu_start_post_bond_timer tout: %d", tout);
  return TRUE;
}

void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) return;
  L2CAP_TRACE_DEBUG("l2cu_update_lcb_4_bonding  BDA: %08x%04x is_bonding: %d",
                    (p_bd_addr[0] << 24) + (p_bd_addr[1] << 16) + (p_bd_addr[2] << 8) + p_bd_addr[3],
                    (p_bd_addr[4] << 8) + p_bd_addr[5], is_bonding);
  // Bonding can wait on a user, so a link with no channels gets the extended time before the timer
  // would take it down.
  if (is_bonding && p_lcb->p_first_ccb == nullptr)
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_EXT_TOUT);
  p_lcb->is_bonding = is_bonding;
}

// Makes sure that a link for bonding exists. When it returns FALSE, p_no_lcb tells a full pool
// (TRUE) from a connection that could not be started (FALSE).
BOOLEAN l2cu_create_bonding_conn(const BD_ADDR bd_addr, BOOLEAN* p_no_lcb) {
  *p_no_lcb = FALSE;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(bd_addr, TRUE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr) {
      *p_no_lcb = TRUE;
      return FALSE;
    }
  } else {
    // The mark is set before the state is looked at, so that a link still connecting is treated as
    // a bonding one when its completion arrives.
    p_lcb->is_bonding = TRUE;
    // A link that is up or on its way serves the bonding as it is.
    if (p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_CONNECTING) return TRUE;
  }
  if (l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) return TRUE;
  l2cu_release_lcb(p_lcb);
  return FALSE;
}

void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda) {
  // Shared by both cases below. As elsewhere, the next pointer is saved because the event may
  // release the channel.
  auto resubmit = [](tL2C_LCB* p_lcb) {
    for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
      tL2C_CCB* p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, L2CEVT_SEC_RE_SEND_CMD, nullptr);
      p_ccb = p_next;
    }
  };
  // With an address just that link repeats its security requests; a null address means every link
  // in use.
  if (p_bda != nullptr) {
    tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr) {
      L2CAP_TRACE_WARNING("l2cu_resubmit_pending_sec_req - unknown BD_ADDR");
      return;
    }
    resubmit(p_lcb);
    return;
  }
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (lcb.in_use) resubmit(&lcb);
  }
}

void l2cu_reset_all_links(void) {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    // Links with a handle are ended as if the controller had reported their loss, which means that
    // one with channels left may be started again. A block without a handle is passed over.
    if (lcb.in_use && lcb.handle != HCI_INVALID_HANDLE) l2c_link_hci_disc_comp(lcb.handle, HCI_ERR_UNDEFINED);
  }
}

// ----- Idle handling and link timers ------------------------------------------------------------

void l2cu_no_dynamic_ccbs(tL2C_LCB* p_lcb) {
  // Called when the last dynamic channel is gone, to choose between disconnecting now, later or
  // not at all. The longest wish wins: with a link idle time of 0 and a fixed channel asking for
  // 10, the link stays for 10.
  UINT16 timeout = p_lcb->idle_timeout;
  // The bonding procedure owns the link for now and sets its own timers.
  if (p_lcb->is_bonding) return;
  // A fixed channel in use keeps the link for its own idle time.
  for (const tL2C_CCB* p_ccb : p_lcb->p_fixed_ccbs)
    if (p_ccb != nullptr && p_ccb->fixed_chnl_idle_tout > timeout) timeout = p_ccb->fixed_chnl_idle_tout;
  if (timeout == 0) {
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() IDLE timer 0, disconnecting link");
    // Goes through the security manager, which may have a procedure of its own running on the link
    // and so may decline for the moment.
    const UINT8 rc = btm_acl_seams.btm_sec_disconnect(p_lcb->handle, HCI_ERR_PEER_USER);
    // Disconnecting before the fixed channels close: releasing the last one must not start a
    // second disconnection.
    if (rc == BTM_CMD_STARTED) {
      p_lcb->link_state = LINK_DISCONNECTING;
      l2cu_close_fixed_chnls(p_lcb, HCI_ERR_PEER_USER);
      // The disconnection is under way; the timer releases the block if its completion does not
      // come.
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, l2cb.link_disc_tout);
    } else if (rc == BTM_SUCCESS) {
      p_lcb->link_state = LINK_DISCONNECTING;
      l2cu_close_fixed_chnls(p_lcb, HCI_ERR_PEER_USER);
      // There is no disconnection to wait for, so no timer is left running.
      btu_stop_timer(&p_lcb->timer_entry);
    } else {
      // The request was not taken. The link stays as it is, and the short timer leads to another
      // try from l2c_link_timeout.
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    }
    return;
  }
  // 0xFFFF stands for no limit: the link stays until someone closes it.
  if (timeout == 0xFFFF) {
    btu_stop_timer(&p_lcb->timer_entry);
    return;
  }
  L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() starting IDLE timeout: %d", timeout);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, timeout);
}

// One timer serves many purposes, so its meaning is taken from the link's condition: an unfinished
// connection or disconnection is given up, an unanswered ping is reported, a link with channels
// tries to send, and one without is disconnected.
void l2c_link_timeout(tL2C_LCB* p_lcb) {
  if (p_lcb == nullptr || !p_lcb->in_use) return;
  L2CAP_TRACE_EVENT("L2CAP - l2c_link_timeout() link state %d first CCB %p is_bonding:%d",
                    p_lcb->link_state, static_cast<void*>(p_lcb->p_first_ccb), p_lcb->is_bonding);
  if (p_lcb->link_state == LINK_HOLDING || p_lcb->link_state == LINK_WAIT_SWITCH ||
      p_lcb->link_state == LINK_CONNECTING || p_lcb->link_state == LINK_DISCONNECTING) {
    if (p_lcb->link_state == LINK_CONNECTING && p_lcb->transport == BT_TRANSPORT_LE && l2cb.is_ble_connecting &&
        bdaddr_cmp(l2cb.ble_connecting_bda, p_lcb->remote_bd_addr) == 0) {
      // Our direct connection ran out of time: the controller stops trying, the link goes.
      L2CA_CancelBleConnectReq(p_lcb->remote_bd_addr);
      return;
    }
    // The pending channel is dropped as well, since no new link will be made for it here.
    p_lcb->p_pending_ccb = nullptr;
    disconnect_all_channels(p_lcb, nullptr);
    // The channel events may have released the block already.
    if (p_lcb->in_use) l2cu_release_lcb(p_lcb);
    return;
  }
  if (p_lcb->link_state != LINK_CONNECTED) return;
  if (p_lcb->p_echo_rsp_cb != nullptr) {
    tL2CA_ECHO_RSP_CB* p_cb = p_lcb->p_echo_rsp_cb;
    // Cleared before the call, so the answer is reported once and the callback may start a new
    // ping.
    p_lcb->p_echo_rsp_cb = nullptr;
    L2CAP_TRACE_EVENT("L2CAP - ping timeout");
    p_cb(L2CAP_PING_RESULT_NO_RESP);
    // A peer that does not answer a ping is taken for lost, so its channels are closed too.
    disconnect_all_channels(p_lcb, nullptr);
  }
  if (!p_lcb->in_use) return;
  if (p_lcb->p_first_ccb != nullptr) {
    // Here the timer was a retry for traffic held back by a closed window, a busy transport or a
    // pending power mode change.
    l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
    return;
  }
  // A peer that never answered our connection parameters request does not get to keep the link.
  const UINT8 reason = p_lcb->ble_param_req_pending ? HCI_ERR_UNACCEPT_CONN_INTERVAL : HCI_ERR_PEER_USER;
  const UINT8 rc = btm_acl_seams.btm_sec_disconnect(p_lcb->handle, reason);
  if (rc == BTM_CMD_STARTED) {
    l2cu_close_fixed_chnls(p_lcb, reason);
    p_lcb->link_state = LINK_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, l2cb.link_disc_tout);
  } else if (rc == BTM_SUCCESS) {
    l2cu_close_fixed_chnls(p_lcb, HCI_ERR_PEER_USER);
    // No completion is waited for here, hence no timer.
    p_lcb->link_state = LINK_DISCONNECTING;
  } else if (rc == BTM_BUSY) {
    // the security manager disconnects when it is done
  } else if (p_lcb->is_bonding && btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    l2cu_close_fixed_chnls(p_lcb, HCI_ERR_PEER_USER);
    p_lcb->link_state = LINK_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, l2cb.link_disc_tout);
  } else {
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

// The peer did not answer the information request. While security is still being settled the wait
// is prolonged, and after that the channels go on as if an answer had come.
void l2c_info_timeout(tL2C_LCB* p_lcb) {
  if (p_lcb == nullptr || !p_lcb->in_use || !p_lcb->w4_info_rsp) return;
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr; p_ccb = p_ccb->p_next_ccb) {
    // A single channel in the middle of its security check is enough to wait another round.
    if (p_ccb->chnl_state == CST_ORIG_W4_SEC_COMP || p_ccb->chnl_state == CST_TERM_W4_SEC_COMP) {
      btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
      return;
    }
  }
  if (p_lcb->is_bonding) {
    btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
    return;
  }
  // Cleared before the events go out, so the channels find that no answer is expected any longer
  // and can proceed without the peer's features.
  p_lcb->w4_info_rsp = FALSE;
  // A link with no connection, or on its way down, has nothing to go on with.
  if (p_lcb->link_state == LINK_IDLE || p_lcb->link_state == LINK_DISCONNECTING) return;
  L2C_CONN_INFO ci{};
  bdaddr_copy(ci.bd_addr, p_lcb->remote_bd_addr);
  for (tL2C_CCB* p_ccb = p_lcb->p_first_ccb; p_ccb != nullptr;) {
    tL2C_CCB* p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, L2CEVT_L2CAP_INFO_RSP, &ci);
    p_ccb = p_next;
  }
}

// ----- Fixed channels (BR/EDR) ------------------------------------------------------------------

void l2cu_process_fixed_chnl_resp(tL2C_LCB* p_lcb) {
  const bool le = p_lcb->transport == BT_TRANSPORT_LE;
  if (le)
    p_lcb->peer_chnl_mask[0] = L2CAP_FIXED_CHNL_BLE_MASK;
  else
    p_lcb->peer_chnl_mask[0] &= (L2CAP_FIXED_CHNL_SIG_BIT | L2CAP_FIXED_CHNL_CNCTLESS_BIT);
  // LE links carry CIDs 4..6, BR/EDR links only 7 (which the mask above leaves out).
  const int first = le ? 0 : L2CAP_LAST_FIXED_CHNL - L2CAP_FIRST_FIXED_CHNL;
  // The index is the CID less the first fixed CID. With CIDs 4 to 7, an LE link walks indexes 0 to
  // 2, and a BR/EDR link looks at index 3 alone.
  const int last = le ? L2CAP_LAST_FIXED_CHNL - L2CAP_FIRST_FIXED_CHNL - 1 : first;
  for (int i = first; i <= last; ++i) {
    tL2CA_FIXED_CHNL_CB* p_cb = l2cb.fixed_reg[i].pL2CA_FixedConn_Cb;
    if (p_cb == nullptr) continue;
    // The mask is numbered by CID, not by index: index 2 is CID 6 and tests bit 6, 0x40.
    if (p_lcb->peer_chnl_mask[0] & (1u << (i + L2CAP_FIRST_FIXED_CHNL))) {
      if (p_lcb->p_fixed_ccbs[i] != nullptr) p_lcb->p_fixed_ccbs[i]->chnl_state = CST_OPEN;
      p_cb(p_lcb->remote_bd_addr, TRUE, 0, p_lcb->transport);
    } else {
      // The owner hears that the channel is not available, and the block it may have reserved is
      // freed.
      p_cb(p_lcb->remote_bd_addr, FALSE, p_lcb->disc_reason, p_lcb->transport);
      l2cu_release_fixed_ccb(p_lcb, i);
    }
    // The owner's callback can bring the link down, and then the remaining channels must not be
    // looked up on it.
    if (!p_lcb->in_use) return;
  }
}

void l2cu_close_fixed_chnls(tL2C_LCB* p_lcb, UINT16 reason) {
  // The mask is saved and cleared first, so that a callback looking at the link finds no fixed
  // channel open, while the loop still knows which ones were.
  const UINT8 mask = p_lcb->peer_chnl_mask[0];
  std::memset(p_lcb->peer_chnl_mask, 0, sizeof(p_lcb->peer_chnl_mask));
  for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; ++i) {
    tL2CA_FIXED_CHNL_CB* p_cb = l2cb.fixed_reg[i].pL2CA_FixedConn_Cb;
    tL2C_CCB* p_ccb = p_lcb->p_fixed_ccbs[i];
    if (p_ccb != nullptr) {
      // This channel waits for the next link to the same peer and must survive the closing of this
      // one.
      if (p_ccb == p_lcb->p_pending_ccb) continue;
      // Released before its owner is told, so the owner may ask for the channel again from the
      // callback.
      l2cu_release_fixed_ccb(p_lcb, i);
      if (p_cb != nullptr) p_cb(p_lcb->remote_bd_addr, FALSE, reason, p_lcb->transport);
    } else if (p_cb != nullptr && (mask & (1u << (i + L2CAP_FIRST_FIXED_CHNL)))) {
      p_cb(p_lcb->remote_bd_addr, FALSE, reason, p_lcb->transport);
    }
  }
}

// ----- Quotas -----------------------------------------------------------------------------------

void l2c_link_set_xmit_window(UINT16 num_acl_bufs) {
  // Total, free window and quota start out equal, so this belongs at start-up, when no packet is
  // with the controller.
  l2cb.num_lm_acl_bufs = num_acl_bufs;
  l2cb.controller_xmit_window = num_acl_bufs;
  l2cb.full_stack_quota = num_acl_bufs;
  l2c_link_adjust_allocation();
}

void l2c_link_set_ble_xmit_window(UINT16 num_le_bufs) {
  if (num_le_bufs == 0) {
    // No LE buffers of its own: LE takes one of the BR/EDR buffers.
    num_le_bufs = L2C_DEF_NUM_BLE_BUF_SHARED;
    // Takes a share just when BR/EDR has more than that, so that it is not left with none. With a
    // share of 1, 8 buffers become 7 and a single buffer stays with BR/EDR, while LE still gets a
    // window of 1.
    const UINT16 take = l2cb.num_lm_acl_bufs > L2C_DEF_NUM_BLE_BUF_SHARED ? L2C_DEF_NUM_BLE_BUF_SHARED : 0;
    l2cb.num_lm_acl_bufs = static_cast<UINT16>(l2cb.num_lm_acl_bufs - take);
    l2cb.controller_xmit_window = static_cast<UINT16>(l2cb.controller_xmit_window - take);
    l2cb.full_stack_quota = static_cast<UINT16>(l2cb.full_stack_quota - take);
  }
  l2cb.num_lm_ble_bufs = num_le_bufs;
  l2cb.controller_le_xmit_window = num_le_bufs;
  l2c_link_adjust_allocation();
}

void l2cu_set_non_flush_pbf(BOOLEAN is_supported) {
  // The packet boundary bits are stored already shifted into place, ready to be OR-ed with the
  // handle. Without controller support the flushable start is used for everything.
  l2cb.non_flushable_pbf = is_supported ? static_cast<UINT16>(L2CAP_PKT_START_NON_FLUSHABLE << L2CAP_PKT_TYPE_SHIFT)
                                        : L2CAP_PKT_START_FLUSHABLE_FLAGS;
}

// Divides the controller's buffers among the links. Besides its size, link_xmit_quota carries a
// meaning: 0 says that the link has no share of its own and sends through the common round-robin
// quota. It has to run again when links, priorities or buffer counts change.
void l2c_link_adjust_allocation(void) {
  if (l2cb.num_links_active == 0) {
    l2c_sync_idle_allocation();
    l2cb.round_robin_quota = 0;
    l2cb.round_robin_unacked = 0;
    return;
  }
  if (l2c_sync_split_allocation()) l2c_sync_after_link_adjust_allocation();
  UINT16 num_hipri = 0, num_lowpri = 0, num_le = 0;
  for (const tL2C_LCB& lcb : l2cb.lcb_pool)
    if (lcb.in_use && lcb.transport == BT_TRANSPORT_LE) ++num_le;
  // LE links divide their own buffers evenly, but get at least 1 each: 5 buffers on 2 links give
  // 2, and 2 buffers on 3 links give 1 instead of 0.
  const UINT16 le_quota =
      num_le == 0 ? 0 : (l2cb.num_lm_ble_bufs / num_le > 0 ? static_cast<UINT16>(l2cb.num_lm_ble_bufs / num_le) : 1);
  for (const tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (!lcb.in_use || lcb.transport == BT_TRANSPORT_LE) continue;
    if (lcb.acl_priority == L2CAP_PRIORITY_HIGH) ++num_hipri; else ++num_lowpri;
  }
  const UINT16 full = l2cb.full_stack_quota;
  // High priority links are served first, but their quota shrinks until they all fit with one
  // buffer left for low priority links, if there are some. With 8 buffers, 2 high links, 1 low
  // link and a minimum of 5, it falls to 3, since 2 * 4 + 1 is 9; the low link then gets 8 - 6 =
  // 2.
  UINT16 hq = l2cb.high_pri_min_xmit_quota;
  while (hq > 0 && full < num_hipri * hq + (num_lowpri > 0 ? 1 : 0)) --hq;
  const UINT16 low_quota = num_hipri * hq < full ? static_cast<UINT16>(full - num_hipri * hq) : 1;
  UINT16 qq = 0, qq_remainder = 0;
  // There are fewer buffers than low priority links, so none gets a share of its own: qq stays 0
  // and they take turns within round_robin_quota.
  if (low_quota < num_lowpri) {
    l2cb.round_robin_quota = low_quota;
  } else {
    l2cb.round_robin_quota = 0;
    l2cb.round_robin_unacked = 0;
    if (num_lowpri > 0) {
      // With 7 buffers for 3 links qq is 2 and the remainder 1, so the first of them in the pool
      // gets 3 and the others 2.
      qq = static_cast<UINT16>(low_quota / num_lowpri);
      qq_remainder = static_cast<UINT16>(low_quota % num_lowpri);
    }
  }
  L2CAP_TRACE_EVENT("l2c_link_adjust_allocation  num_hipri: %u  num_lowpri: %u  low_quota: %u  "
                    "round_robin_quota: %u  qq: %u",
                    num_hipri, num_lowpri, low_quota, l2cb.round_robin_quota, qq);
  for (int i = 0; i < MAX_L2CAP_LINKS; ++i) {
    tL2C_LCB& lcb = l2cb.lcb_pool[i];
    if (!lcb.in_use) continue;
    if (lcb.transport == BT_TRANSPORT_LE) {
      lcb.link_xmit_quota = le_quota;
      continue;
    }
    if (lcb.acl_priority == L2CAP_PRIORITY_HIGH) {
      lcb.link_xmit_quota = hq;
    } else {
      // The old quota is needed below to see whether the link is just now moving into the round
      // robin.
      const UINT16 old_quota = lcb.link_xmit_quota;
      lcb.link_xmit_quota = qq;
      if (qq_remainder > 0) {
        ++lcb.link_xmit_quota;
        --qq_remainder;
      }
      // Packets sent under the link's own quota were not counted as round-robin ones, but their
      // completion will be subtracted there once the quota is 0. They are added now to keep the
      // sum right.
      if (old_quota != 0 && qq == 0) l2cb.round_robin_unacked = static_cast<UINT16>(l2cb.round_robin_unacked + lcb.sent_not_acked);
    }
    L2CAP_TRACE_EVENT("l2c_link_adjust_allocation LCB %d   Priority: %d  XmitQuota: %d", i,
                      lcb.acl_priority, lcb.link_xmit_quota);
    L2CAP_TRACE_EVENT("        SentNotAcked: %d  RRUnacked: %d", lcb.sent_not_acked, l2cb.round_robin_unacked);
    // The new quota may have opened room for packets already queued. The short timer gets a link
    // with channels sending again through l2c_link_timeout.
    if (lcb.link_state == LINK_CONNECTED && lcb.link_xmit_data_q.count != 0 &&
        lcb.sent_not_acked < lcb.link_xmit_quota)
      btu_start_timer(&lcb.timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

// Shares the buffer pools among the channels by data rate, in three steps: add up the weights and
// reserves for each pool, work out the quota for one unit of weight, then give the channels their
// quotas. The quota is the level at which l2cu_check_channel_congestion reports congestion.
void l2c_link_adjust_chnl_allocation(void) {
  L2CAP_TRACE_DEBUG("l2c_link_adjust_chnl_allocation");
  UINT32 weighted[GKI_NUM_TOTAL_BUF_POOLS] = {};
  UINT32 reserved[GKI_NUM_TOTAL_BUF_POOLS] = {};
  UINT32 quota_per_weighted[GKI_NUM_TOTAL_BUF_POOLS] = {};
  constexpr UINT8 kAclPool = 3;
  // An out-of-range pool id would index past the arrays, so it is counted against the ACL pool.
  const auto pool_of = [](UINT8 pool) { return pool < GKI_NUM_TOTAL_BUF_POOLS ? pool : kAclPool; };
  // Members of a group of two or more share each buffer: together they weigh one channel apiece.
  const bool group = l2c_multiav_num_members() >= 2;
  const auto grouped = [group](const tL2C_CCB& ccb) { return group && l2c_multiav_is_member(&ccb); };
  for (const tL2C_CCB& ccb : l2cb.ccb_pool) {
    if (!ccb.in_use) continue;
    if (ccb.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      // Basic mode channels weigh both directions on the ACL pool, where their data is taken to
      // lie.
      weighted[kAclPool] += grouped(ccb) ? 1 : static_cast<UINT32>(ccb.tx_data_rate) + ccb.rx_data_rate;
      continue;
    }
    weighted[pool_of(ccb.ertm_info.user_tx_pool_id)] += ccb.tx_data_rate;
    weighted[pool_of(ccb.ertm_info.user_rx_pool_id)] += ccb.rx_data_rate;
    // The ACL pool keeps room for a window of copies awaiting acknowledgement and one of frames
    // held out of order.
    if (ccb.ertm_info.fcr_tx_pool_id == kAclPool) reserved[kAclPool] += ccb.peer_cfg.fcr.tx_win_sz;
    if (ccb.ertm_info.fcr_rx_pool_id == kAclPool) reserved[kAclPool] += ccb.peer_cfg.fcr.tx_win_sz;
  }
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    if (weighted[pool] == 0) continue;
    const UINT32 count = GKI_poolcount(pool);
    // With 30 buffers, 10 of them reserved and a total weight of 4, one unit is worth 20 / 4 + 1 =
    // 6, so a channel of transmit rate 2 may queue 12. The added 1 keeps the quota above zero when
    // the weight exceeds the buffers; a pool fully reserved gives 1.
    quota_per_weighted[pool] = count > reserved[pool] ? (count - reserved[pool]) / weighted[pool] + 1 : 1;
    L2CAP_TRACE_EVENT("POOL ID:%d, GKI_poolcount = %d, reserved_buff = %d, weighted_chnls = %d, "
                      "quota_per_weighted_chnls = %d",
                      pool, count, reserved[pool], weighted[pool], quota_per_weighted[pool]);
  }
  for (tL2C_CCB& ccb : l2cb.ccb_pool) {
    if (!ccb.in_use) continue;
    if (ccb.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      // The receive rate counted in the weight but does not add to the quota, as the quota limits
      // queued transmit data. A transmit rate of 0 gives quota 0, which switches congestion
      // reports off.
      ccb.buff_quota = static_cast<UINT16>(grouped(ccb) ? quota_per_weighted[kAclPool]
                                                        : ccb.tx_data_rate * quota_per_weighted[kAclPool]);
      L2CAP_TRACE_EVENT("CID:0x%04x MultiAV:%u Priority:%u TxDataRate:%u Quota:%u", ccb.local_cid, grouped(ccb),
                        ccb.ccb_priority, ccb.tx_data_rate, ccb.buff_quota);
    } else {
      const UINT8 tx_pool = pool_of(ccb.ertm_info.user_tx_pool_id);
      ccb.buff_quota = static_cast<UINT16>(quota_per_weighted[tx_pool] * ccb.tx_data_rate);
      L2CAP_TRACE_EVENT("CID:0x%04x FCR Mode:%u UserTxPool:%u Priority:%u TxDataRate:%u Quota:%u", ccb.local_cid,
                        ccb.peer_cfg.fcr.mode, tx_pool, ccb.ccb_priority, ccb.tx_data_rate, ccb.buff_quota);
    }
    // A changed quota can move a channel across its limit without its queue changing.
    l2cu_check_channel_congestion(&ccb);
  }
}

// Reports congestion with a gap between the two limits, so that users are not flooded with
// changes. With a quota of 10, congestion starts at 11 queued buffers and ends at 5; with a quota
// of 1, at 2 and 0. The cong_sent flag remembers the last report, and is changed before the
// callback runs, so a nested check does not repeat it.
void l2cu_check_channel_congestion(tL2C_CCB* p_ccb) {
  if (p_ccb->buff_quota == 0) return;
  // Connectionless data still waiting for security counts as queued, although it is not in the
  // hold queue yet.
  const UINT16 q_count = static_cast<UINT16>(p_ccb->xmit_hold_q.count + l2c_ucd_out_pending_count(p_ccb));
  if (p_ccb->local_cid >= L2CAP_FIRST_FIXED_CHNL && p_ccb->local_cid <= L2CAP_LAST_FIXED_CHNL &&
      p_ccb->p_lcb != nullptr) {
    tL2CA_FIXED_CONGESTION_STATUS_CB* p_fcb =
        l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedCong_Cb;
    if (!p_ccb->cong_sent && q_count > p_ccb->buff_quota) {
      p_ccb->cong_sent = TRUE;
      if (p_fcb != nullptr) p_fcb(p_ccb->p_lcb->remote_bd_addr, TRUE);
    } else if (p_ccb->cong_sent && q_count <= p_ccb->buff_quota / 2) {
      p_ccb->cong_sent = FALSE;
      if (p_fcb != nullptr) {
        // While this is set, check_send_pass just queues. Otherwise a write from the callback
        // would start a second transmit pass inside the one that may be running.
        l2cb.is_cong_cback_context = TRUE;
        p_fcb(p_ccb->p_lcb->remote_bd_addr, FALSE);
        l2cb.is_cong_cback_context = FALSE;
      }
    }
    return;
  }
  tL2CA_CONGESTION_STATUS_CB* p_cb =
      p_ccb->p_rcb != nullptr ? p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb : nullptr;
  if (!p_ccb->cong_sent && q_count > p_ccb->buff_quota) {
    p_ccb->cong_sent = TRUE;
    if (p_cb != nullptr) {
      L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb (TRUE),CID:0x%04x,XmitQ:%u,Quota:%u",
                        p_ccb->local_cid, q_count, p_ccb->buff_quota);
      p_cb(p_ccb->local_cid, TRUE);
    } else if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID && p_ccb->p_lcb != nullptr) {
      L2CAP_TRACE_DEBUG("L2CAP - Calling UCD CongestionStatus_Cb (TRUE), SecPendingQ:%u,XmitQ:%u,Quota:%u",
                        l2c_ucd_out_pending_count(p_ccb), p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
      l2c_ucd_congestion_status(p_ccb->p_lcb->remote_bd_addr, TRUE);
    }
  } else if (p_ccb->cong_sent && q_count <= p_ccb->buff_quota / 2) {
    p_ccb->cong_sent = FALSE;
    if (p_cb != nullptr) {
      L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb (FALSE), CID: 0x%04x  xmit_hold_q.count: %u  buff_quota: %u",
                        p_ccb->local_cid, q_count, p_ccb->buff_quota);
      // A write from inside the callback is queued; the next scheduling pass sends it.
      l2cb.is_cong_cback_context = TRUE;
      p_cb(p_ccb->local_cid, FALSE);
      l2cb.is_cong_cback_context = FALSE;
    } else if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID && p_ccb->p_lcb != nullptr) {
      l2cb.is_cong_cback_context = TRUE;
      l2c_ucd_congestion_status(p_ccb->p_lcb->remote_bd_addr, FALSE);
      l2cb.is_cong_cback_context = FALSE;
    }
  }
}

// ----- Queuing and scheduling -------------------------------------------------------------------

void l2c_enqueue_peer_data(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  // Takes over the buffer in both branches: it is queued, or freed if no room for headers can be
  // found. Nothing is sent from here; the caller has to start a transmit pass.
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
    // The FCR layer adds the headers as it cuts the SDU into frames.
    p_buf->event = 0;
    GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
    l2cu_check_channel_congestion(p_ccb);
    tL2C_LCB* p_lcb = p_ccb->p_lcb;
    if (p_lcb == nullptr) return;
    // A smaller number is a higher priority. Data for a higher group that still has quota pulls
    // the scheduler back to it; a group that has used its quota has to wait for its turn.
    if (p_ccb->ccb_priority < p_lcb->rr_pri && p_lcb->rr_serv[p_ccb->ccb_priority].quota > 0)
      p_lcb->rr_pri = p_ccb->ccb_priority;
    // A link with no quota of its own depends on the round robin, so the flag asks for a pass when
    // credits come back.
    if (p_lcb->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
    return;
  }
  // The L2CAP and ACL headers go in front of the SDU: make room when the user left none.
  constexpr UINT16 kHeadroom = L2CAP_PKT_OVERHEAD + HCI_DATA_PREAMBLE_SIZE;
  // Four bytes of L2CAP header and four of ACL header will be written in front of the data. An
  // offset of 8 is just enough; with less, writing them would run into the BT_HDR.
  if (p_buf->offset < kHeadroom) {
    auto* p_new = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kHeadroom + p_buf->len)));
    if (p_new == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - no buffer to add headers, CID: 0x%04x", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
    *p_new = *p_buf;
    // Set after the header copy, which brought the old offset along, and before the data is copied
    // to the place it points to.
    p_new->offset = kHeadroom;
    std::memcpy(buf_data(p_new), buf_data(p_buf), p_buf->len);
    GKI_freebuf(p_buf);
    p_buf = p_new;
  }
  // Steps back over the room for the L2CAP header. The ACL header is added later by
  // l2cu_set_acl_hci_header, when the packet is taken for sending.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - L2CAP_PKT_OVERHEAD);
  UINT8* p = buf_data(p_buf);
  // Length and CID go out low byte first, and the length leaves out the header itself: an SDU of
  // 300 bytes gives 2C 01. That is why len grows only after these bytes are written.
  p[0] = static_cast<UINT8>(p_buf->len);
  p[1] = static_cast<UINT8>(p_buf->len >> 8);
  p[2] = static_cast<UINT8>(p_ccb->remote_cid);
  p[3] = static_cast<UINT8>(p_ccb->remote_cid >> 8);
  p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_PKT_OVERHEAD);
  p_buf->event = p_ccb->local_cid;
  GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
  l2cu_check_channel_congestion(p_ccb);

  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  if (p_ccb->ccb_priority < p_lcb->rr_pri && p_lcb->rr_serv[p_ccb->ccb_priority].quota > 0)
    p_lcb->rr_pri = p_ccb->ccb_priority;
  if (p_lcb->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
}

// Puts the ACL header in front of a finished L2CAP packet. It needs four free bytes before the
// data and a channel that has a link. The boundary flag comes from the packet's own wish or, if
// the packet leaves it open, from the channel's setting.
void l2cu_set_acl_hci_header(BT_HDR* p_buf, const tL2C_CCB* p_ccb) {
  const UINT16 ls = p_buf->layer_specific & L2CAP_FLUSHABLE_MASK;
  const tL2C_LCB* p_lcb = p_ccb->p_lcb;
  UINT16 handle_word;
  if (p_lcb->transport == BT_TRANSPORT_LE)
    handle_word = p_lcb->handle;  // LE: start of a non-flushable packet
  else if (ls == L2CAP_FLUSHABLE_PKT || (ls == L2CAP_FLUSHABLE_CH_BASED && p_ccb->is_flushable))

    handle_word = static_cast<UINT16>(p_lcb->handle | L2CAP_PKT_START_FLUSHABLE_FLAGS);
  else
    handle_word = static_cast<UINT16>(p_lcb->handle | l2cb.non_flushable_pbf);
  const UINT16 max = l2c_link_acl_data_size(p_lcb);
  // The header describes one controller buffer at most: a 50-byte packet on 27-byte buffers says
  // 27 here, although len still covers the whole packet. It is taken before len grows, as it must
  // not count the ACL header.
  const UINT16 hci_len = p_buf->len < max ? p_buf->len : max;
  p_buf->offset = static_cast<UINT16>(p_buf->offset - HCI_DATA_PREAMBLE_SIZE);
  p_buf->len = static_cast<UINT16>(p_buf->len + HCI_DATA_PREAMBLE_SIZE);
  UINT8* p = buf_data(p_buf);
  p[0] = static_cast<UINT8>(handle_word);
  p[1] = static_cast<UINT8>(handle_word >> 8);
  p[2] = static_cast<UINT8>(hci_len);
  p[3] = static_cast<UINT8>(hci_len >> 8);
}

namespace {

// Picks the next channel in a weighted round robin: priority groups take turns by quota, and
// within a group the channels take turns one packet at a time. Returns null when no open channel
// has something to send.
tL2C_CCB* next_channel_in_rr(tL2C_LCB* p_lcb) {
  tL2C_CCB* p_serve_ccb = nullptr;
  // One pass for each priority is enough to find a sendable channel if there is one, as a group
  // that yields nothing hands on to the next with a fresh quota.
  for (int pass = 0; pass < L2CAP_NUM_CHNL_PRIORITY && p_serve_ccb == nullptr; ++pass) {
    const UINT8 pri = p_lcb->rr_pri;
    tL2C_RR_SERV& rr = p_lcb->rr_serv[pri];
    if (rr.num_ccb > 0 && rr.quota > 0) {
      for (UINT8 j = 0; j < rr.num_ccb; ++j) {
        tL2C_CCB* p_ccb = rr.p_serve;
        if (p_ccb == nullptr) {
          L2CAP_TRACE_ERROR("p_serve_ccb is NULL, rr_pri=%d", pri);
          return nullptr;
        }
        // Moves on before the channel is checked, so that the next call starts behind it and one
        // busy channel does not starve its neighbours. The group has to stand together in the
        // link's list: when the next channel has another priority, the turn goes back to the
        // group's first.
        rr.p_serve = (p_ccb->p_next_ccb != nullptr && p_ccb->p_next_ccb->ccb_priority == pri)
                         ? p_ccb->p_next_ccb
                         : rr.p_first_ccb;
        // In the other modes an empty hold queue does not mean silence, since retransmissions may
        // be due, and a filled one may be held by the peer's window. The FCR layer knows.
        const bool sendable = p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE ? l2c_fcr_has_sendable(p_ccb) != FALSE
                                                                                 : p_ccb->xmit_hold_q.count > 0;
        if (p_ccb->chnl_state == CST_OPEN && sendable) {
          p_serve_ccb = p_ccb;
          --rr.quota;
          L2CAP_TRACE_DEBUG("RR scan pri=%d, lcid=0x%04x, q_cout=%d", pri, p_ccb->local_cid,
                            p_ccb->xmit_hold_q.count);
          break;
        }
      }
    }
    if (p_serve_ccb == nullptr || rr.quota == 0) {
      // The group is idle or has used its quota, so the next one gets its turn with a full quota.
      // When all groups are busy they send 15, 10 and 5 packets in turn, then it is the first
      // group's turn again.
      p_lcb->rr_pri = static_cast<UINT8>((pri + 1) % L2CAP_NUM_CHNL_PRIORITY);
      p_lcb->rr_serv[p_lcb->rr_pri].quota = group_quota(p_lcb->rr_pri);
    }
  }
  if (p_serve_ccb != nullptr)
    L2CAP_TRACE_DEBUG("RR service pri=%d, quota=%d, lcid=0x%04x", p_serve_ccb->ccb_priority,
                      p_lcb->rr_serv[p_serve_ccb->ccb_priority].quota, p_serve_ccb->local_cid);
  return p_serve_ccb;
}

// Takes one packet from the link's channels and gives it its ACL header, so the result is ready
// for send_to_lower. Null means that nothing can go out now.
BT_HDR* get_next_buffer_to_send(tL2C_LCB* p_lcb) {
  // Fixed channels go first.
  for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; ++i) {
    tL2C_CCB* p_fixed = p_lcb->p_fixed_ccbs[i];
    if (p_fixed == nullptr) continue;
    if (p_fixed->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
      // No transmit-complete call per frame here: an SDU may leave in several of them.
      if (!l2c_fcr_has_sendable(p_fixed)) continue;
      BT_HDR* p_frame = l2c_fcr_get_next_xmit_sdu_seg(p_fixed, 0);
      if (p_frame == nullptr) continue;
      // Taking a packet has shortened the queue, which may end a reported congestion.
      l2cu_check_channel_congestion(p_fixed);
      l2cu_set_acl_hci_header(p_frame, p_fixed);
      return p_frame;
    }
    if (p_fixed->xmit_hold_q.count == 0) continue;
    auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_fixed->xmit_hold_q));
    l2cu_check_channel_congestion(p_fixed);
    l2cu_set_acl_hci_header(p_buf, p_fixed);
    // SMP completes a pairing only once its last PDU has gone to the controller. Told last: the
    // owner may remove its channel from here.
    tL2CA_TX_COMPLETE_CB* p_tx_cb = l2cb.fixed_reg[i].pL2CA_FixedTxComplete_Cb;
    if (p_tx_cb != nullptr) p_tx_cb(static_cast<UINT16>(L2CAP_FIRST_FIXED_CHNL + i), 1);
    return p_buf;
  }
  tL2C_CCB* p_ccb = next_channel_in_rr(p_lcb);
  if (p_ccb == nullptr) return nullptr;
  BT_HDR* p_buf;
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
    p_buf = l2c_fcr_get_next_xmit_sdu_seg(p_ccb, 0);
    // The scheduler saw something to send, but the FCR layer may still yield no frame, for
    // instance for want of a buffer.
    if (p_buf == nullptr) return nullptr;
    // Enhanced retransmission reports freed SDUs when they are acknowledged instead.
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
      l2cu_set_acl_hci_header(p_buf, p_ccb);
      return p_buf;
    }
  } else {
    p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->xmit_hold_q));
    if (p_buf == nullptr) return nullptr;
  }
  if (p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != nullptr)
    p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(p_ccb->local_cid, 1);
  l2cu_check_channel_congestion(p_ccb);
  // Comes last, since the callbacks above do not need the header and the buffer goes straight on
  // to the transport.
  l2cu_set_acl_hci_header(p_buf, p_ccb);
  return p_buf;
}

// Hands a packet with its ACL header down, deciding how many segments of it may go, and books
// them. The caller must have checked that the window is open: with none left the subtraction below
// would wrap round.
void send_to_lower(tL2C_LCB* p_lcb, BT_HDR* p_buf) {
  const UINT16 data_size = l2c_link_acl_data_size(p_lcb);
  UINT16& window = window_of(p_lcb);
  const bool rr_link = p_lcb->link_xmit_quota == 0;
  UINT16 num_segs = 1;
  // The length already includes the ACL header, so the limit does too. A packet that fits goes out
  // whole, marked by 0 in layer_specific.
  if (p_buf->len <= data_size + HCI_DATA_PREAMBLE_SIZE) {
    p_buf->layer_specific = 0;
  } else {
    // Rounds up: 1000 bytes on 339-byte buffers need 3 segments.
    const UINT16 needed =
        static_cast<UINT16>((p_buf->len - HCI_DATA_PREAMBLE_SIZE + data_size - 1) / data_size);
    // Round-robin links get one segment at a time, so a long packet on one link does not use up
    // the buffers they all share.
    if (rr_link) {
      num_segs = 1;
      p_lcb->partial_segment_being_sent = TRUE;
    } else {
      num_segs = needed;
      // Grants as many segments as needed, window and the link's own quota allow. With 3 needed, 2
      // in the window and room for 5, 2 go out and the link is marked partial until
      // l2c_link_segments_xmitted gets the rest back.
      if (num_segs > window) num_segs = window;
      const UINT16 room = static_cast<UINT16>(p_lcb->link_xmit_quota - p_lcb->sent_not_acked);
      if (num_segs > room) num_segs = room;
      if (num_segs < needed) p_lcb->partial_segment_being_sent = TRUE;
    }
    p_buf->layer_specific = num_segs;
  }
  // Booked before the packet is handed over, in units of controller buffers. The completed packets
  // event gives the same units back.
  if (rr_link) l2cb.round_robin_unacked = static_cast<UINT16>(l2cb.round_robin_unacked + num_segs);
  p_lcb->sent_not_acked = static_cast<UINT16>(p_lcb->sent_not_acked + num_segs);
  window = static_cast<UINT16>(window - num_segs);
  L2CAP_TRACE_DEBUG("TotalWin=%d,Hndl=0x%x,Quota=%d,Unack=%d,RRQuota=%d,RRUnack=%d",
                    l2cb.controller_xmit_window, p_lcb->handle, p_lcb->link_xmit_quota,
                    p_lcb->sent_not_acked, l2cb.round_robin_quota, l2cb.round_robin_unacked);
  // An LE packet carries the LE controller id: the transport cuts it at the LE buffer size, which
  // the ACL header above already counts with.
  if (p_lcb->transport == BT_TRANSPORT_LE)
    btu_seams.hci_send(p_buf, static_cast<UINT16>(BT_EVT_TO_LM_HCI_ACL | HCIT_CTRL_ID_LE));
  else
    btm_sync_send_acl(p_buf);  // over IPC while the light stack carries HCI
}

// The shared quota may have room while the controller has none, so both are checked.
bool window_open_for_rr() {
  return l2cb.controller_xmit_window > 0 && l2cb.round_robin_unacked < l2cb.round_robin_quota;
}

}  // namespace

namespace {
void check_send_pass(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf);
}  // namespace

// Starts sending, in one of three ways: with a buffer it is queued on the link and sent; with just
// a link that link gets to send what its channels hold; with neither, the links of the round robin
// are served. Sending is limited by credits, so a return does not mean that the buffer has left.
void l2c_link_check_send_pkts(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  check_send_pass(p_lcb, p_ccb, p_buf);
  // The group's packets go out with what the links' pass left of the window.
  if (!l2cb.is_cong_cback_context && l2c_sync_host_may_send()) l2c_multiav_check_send();
}

namespace {
void check_send_pass(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  bool single_write = false;
  if (p_buf != nullptr) {
    if (p_lcb == nullptr) {
      // The buffer belongs to this function from the call on, so without a link it has to be freed
      // here.
      GKI_freebuf(p_buf);
      return;
    }
    // The buffer already has its headers. layer_specific is cleared because send_to_lower will use
    // it for the segment count.
    p_buf->event = p_ccb != nullptr ? p_ccb->local_cid : 0;
    p_buf->layer_specific = 0;
    GKI_enqueue(&p_lcb->link_xmit_data_q, p_buf);
    if (p_lcb->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
    // Limits this pass to what is in the link queues, so a command does not pull channel data
    // along.
    single_write = true;
  }
  // The buffer is queued by now, so it is not lost when the pass stops here.
  if (l2cb.is_cong_cback_context) return;
  if (!l2c_sync_host_may_send()) {
    // The transport is changing hands between the stacks: the link tries again later.
    if (p_lcb != nullptr) btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return;
  }

  if (p_lcb != nullptr && p_lcb->link_xmit_quota != 0) {
    // While the rest of a cut packet is outstanding nothing else may start: the peer would take
    // the new packet's bytes for the continuation.
    if (p_lcb->partial_segment_being_sent || p_lcb->link_state != LINK_CONNECTED) return;
    if (btm_acl_seams.btm_pm_is_pending(p_lcb->handle) && p_lcb->link_xmit_data_q.count != 0) {
      L2CAP_TRACE_DEBUG("LCB(0x%x) is in PM pending state", p_lcb->handle);
      return;
    }
    // Conditions are read afresh for each packet, since send_to_lower changes window, count and
    // the partial flag.
    while (window_of(p_lcb) != 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
           !p_lcb->partial_segment_being_sent) {
      BT_HDR* p_next = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->link_xmit_data_q));
      // The link queue goes first; it holds commands and returned packet remainders that have to
      // precede new channel data.
      if (p_next == nullptr && !single_write) p_next = get_next_buffer_to_send(p_lcb);
      if (p_next == nullptr) break;
      send_to_lower(p_lcb, p_next);
    }
    // Something is still queued although the quota would allow it, so the window closed or a
    // packet was cut. The timer makes sure that the link is tried again.
    if (p_lcb->link_xmit_data_q.count != 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota)
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return;
  }

  // Round robin over the links that share the round-robin quota.
  int start = 0;
  if (p_lcb != nullptr) {
    start = static_cast<int>(p_lcb - l2cb.lcb_pool);
    // A buffer's own link goes first so that the buffer gets out. Otherwise the turn starts at the
    // following link: after link 2 it begins with link 3, which keeps one link from taking each
    // credit it gets back.
    if (!single_write) start = (start + 1) % MAX_L2CAP_LINKS;
  }
  L2CAP_TRACE_DEBUG("l2cb.round_robin_unacked = %d l2cb.round_robin_quota = %d",
                    l2cb.round_robin_unacked, l2cb.round_robin_quota);
  for (int n = 0; n < MAX_L2CAP_LINKS; ++n) {
    const int idx = (start + n) % MAX_L2CAP_LINKS;
    // Checked before each link, as the previous one may have used the last credit. A link sends
    // one packet per pass.
    if (!window_open_for_rr()) break;
    tL2C_LCB& lcb = l2cb.lcb_pool[idx];
    if (!lcb.in_use || lcb.partial_segment_being_sent || lcb.link_state != LINK_CONNECTED ||
        lcb.link_xmit_quota != 0 || btm_acl_seams.btm_pm_is_pending(lcb.handle))
      continue;
    BT_HDR* p_next = static_cast<BT_HDR*>(GKI_dequeue(&lcb.link_xmit_data_q));
    if (p_next == nullptr) {
      // A call that only brought a buffer ends at the first link with nothing queued; the links
      // behind it get their turn on the next credits.
      if (single_write) break;
      p_next = get_next_buffer_to_send(&lcb);
      if (p_next == nullptr) continue;
    }
    send_to_lower(&lcb, p_next);
  }
  // Credits remain, so the links had their chance and no further pass is owed. If they ran out,
  // the flag stays and the next completed packets event starts one.
  if (window_open_for_rr()) l2cb.check_round_robin = FALSE;
}
}  // namespace

// Kicks a link that has packets in its own queue; data held by the channels alone does not count.
void l2c_link_send_waiting(const BD_ADDR bd_addr) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb != nullptr && p_lcb->link_xmit_data_q.count != 0) l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
}

// Gets back the remainder of a packet that send_to_lower allowed to go in part. It either goes to
// the front of the link queue or is freed.
void l2c_link_segments_xmitted(BT_HDR* p_msg) {
  if (p_msg->len < HCI_DATA_PREAMBLE_SIZE) {
    GKI_freebuf(p_msg);
    return;
  }
  const UINT8* p = buf_data(p_msg);
  // The upper four bits of the first word are packet flags and have to go before the lookup:
  // 0x200B becomes handle 0x00B.
  const UINT16 handle = static_cast<UINT16>((p[0] | (p[1] << 8)) & HCI_HANDLE_MASK);
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - rcvd segment complete, unknown handle: %d", handle);
    GKI_freebuf(p_msg);
    return;
  }
  // The link is no longer up, and the peer cannot use the rest of a packet on it.
  if (p_lcb->link_state != LINK_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  p_msg->event = 0;
  p_msg->layer_specific = 0;
  // At the head, so that the remainder continues the packet the peer has already begun to receive.
  // The partial flag has to fall before the pass below, which otherwise would send nothing for
  // this link.
  GKI_enqueue_head(&p_lcb->link_xmit_data_q, p_msg);
  p_lcb->partial_segment_being_sent = FALSE;
  l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
}

// Gives back the credits of packets the controller has finished with, then uses them to send more.
// Per handle it restores the controller window, the round-robin count where the link shares it,
// and the link's own count.
void l2c_link_process_num_completed_pkts(const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 num_handles = r.U8();
  for (UINT8 i = 0; i < num_handles; ++i) {
    const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
    const UINT16 num_sent = r.U16();
    // A report that ends early stops here, before its unread values are used; the handles already
    // handled keep their credits.
    if (!r.ok()) return;
    tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
    if (p_lcb != nullptr && p_lcb->p_nocp_cb != nullptr) {
      L2CAP_TRACE_DEBUG("L2CAP - calling NoCP callback");
      p_lcb->p_nocp_cb(p_lcb->remote_bd_addr);
    }
    // Credits for an unknown handle are booked as BR/EDR ones: the link may be gone, but its
    // buffers are free again and would otherwise be lost to the window.
    if (p_lcb != nullptr && p_lcb->transport == BT_TRANSPORT_LE)
      l2cb.controller_le_xmit_window = static_cast<UINT16>(l2cb.controller_le_xmit_window + num_sent);
    else
      l2c_sync_process_xmit_window(num_sent);
    if (p_lcb == nullptr) {
      L2CAP_TRACE_DEBUG("TotalWin=%d  LE_Win: %d, Handle=0x%x, RRCheck=%d, RRUnack=%d",
                        l2cb.controller_xmit_window, 0, handle, l2cb.check_round_robin,
                        l2cb.round_robin_unacked);
      continue;
    }
    if (p_lcb->link_xmit_quota == 0) {
      l2cb.round_robin_unacked = l2cb.round_robin_unacked > num_sent
                                     ? static_cast<UINT16>(l2cb.round_robin_unacked - num_sent)
                                     : 0;
    }
    // Stops at 0 instead of wrapping: 3 completed against 2 counted leaves 0, not 65535, which
    // would block the link.
    p_lcb->sent_not_acked = p_lcb->sent_not_acked > num_sent
                                ? static_cast<UINT16>(p_lcb->sent_not_acked - num_sent)
                                : 0;
    l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
    // A high priority link has its own quota, so the pass above served that link alone. The
    // credits may also let waiting round-robin links send, and they need a pass of their own.
    if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH && l2cb.check_round_robin &&
        l2cb.round_robin_unacked < l2cb.round_robin_quota)
      l2c_link_check_send_pkts(nullptr, nullptr, nullptr);
    L2CAP_TRACE_DEBUG("TotalWin=%d,LinkUnack(0x%x)=%d,RRCheck=%d,RRUnack=%d",
                      l2cb.controller_xmit_window, p_lcb->handle, p_lcb->sent_not_acked,
                      l2cb.check_round_robin, l2cb.round_robin_unacked);
  }
}
