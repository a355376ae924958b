// Applications of the GATT core: registration, direct and background connections, the listen
// list and the LE advertising policy that follows it, and the connection lookups.
#include <cstring>

#include "stack/btm/btm_ble_api.h"
#include "stack/gatt/gatt_int.h"

namespace {

constexpr UINT8 kAdvPolicyAll = 0;
constexpr UINT8 kAdvPolicyWhiteListScanConn = 3;

void trace_uuid(const tBT_UUID& u) {
  if (u.len == LEN_UUID_16) {
    GATT_TRACE_DEBUG("UUID=[0x%04x]", u.uu.uuid16);
  } else if (u.len == LEN_UUID_32) {
    GATT_TRACE_DEBUG("UUID=[0x%08x]", u.uu.uuid32);
  } else if (u.len == LEN_UUID_128) {
    const UINT8* b = u.uu.uuid128;
    // The array holds the least significant byte first, so printing from b[15] down to b[0] gives
    // the UUID in its usual written order.
    GATT_TRACE_DEBUG("UUID=[0x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x]", b[15], b[14], b[13],
                     b[12], b[11], b[10], b[9], b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
  } else {
    GATT_TRACE_DEBUG("UUID=[Unknown UUID 0]");
  }
}

// Takes the first free record and wipes it, so that both of its application lists start as all
// zeros, which means empty. It does not look for an existing record of the same peer, so the
// caller must try gatt_find_bg_dev first. Null means every record is in use.
tGATT_BG_DEV* alloc_bg_dev(const BD_ADDR bda) {
  for (tGATT_BG_DEV& d : gatt_cb.bgconn_dev) {
    if (d.in_use) continue;
    std::memset(&d, 0, sizeof(d));
    d.in_use = TRUE;
    bdaddr_copy(d.remote_bda, bda);
    return &d;
  }
  return nullptr;
}

// Enters the application in the peer's initiator list or its listen list. Both lists are kept
// packed from slot 0 with zeros behind, so the first zero slot is the place to append and also
// proves that the application is not further on. A second add for the same application fails and
// leaves the list and the count as they were.
BOOLEAN add_bg_dev_list(tGATT_APP* p_reg, const BD_ADDR bda, BOOLEAN is_initiator) {
  tGATT_BG_DEV* p_dev = gatt_find_bg_dev(bda);
  if (p_dev == nullptr) p_dev = alloc_bg_dev(bda);
  if (p_dev == nullptr) {
    GATT_TRACE_ERROR("no device record available");
    return FALSE;
  }
  tGATT_IF* list = is_initiator ? p_dev->gatt_if : p_dev->listen_gif;
  for (int i = 0; i < GATT_MAX_APPS; ++i) {
    if (list[i] == p_reg->gatt_if) {
      GATT_TRACE_ERROR(is_initiator ? "device already in iniator white list" : "device already in adv white list");
      return FALSE;
    }
    if (list[i] != 0) continue;
    list[i] = p_reg->gatt_if;
    if (!is_initiator) {
      // The listening field is either a count of listed peers or the listen-to-all marker. The
      // marker is no count, so it goes back to 0 before the increment: an application that
      // listened to all ends up at 1.
      if (p_reg->listening == GATT_LISTEN_TO_ALL) p_reg->listening = 0;
      ++p_reg->listening;
    }
    // Landing in slot 0 means the list was empty, so this is the moment BTM has to learn of the
    // peer. Later applications share that one BTM entry and cause no call.
    if (i == 0)
      return is_initiator ? gatt_btm_seams.update_bg_conn_dev(TRUE, bda) : gatt_btm_seams.update_adv_whitelist(TRUE, bda);
    return TRUE;
  }
  return FALSE;
}

// Removes the application from one list of the entry; BTM hears when the list empties.
BOOLEAN remove_from_list(tGATT_BG_DEV* p_dev, tGATT_IF gatt_if, BOOLEAN is_initiator, BOOLEAN* p_found) {
  tGATT_IF* list = is_initiator ? p_dev->gatt_if : p_dev->listen_gif;
  *p_found = FALSE;
  for (int i = 0; i < GATT_MAX_APPS; ++i) {
    if (list[i] != gatt_if) continue;
    *p_found = TRUE;
    // Closes the gap so that the list stays packed. tGATT_IF is one byte, so the number of entries
    // is also the number of bytes: with 20 slots and i = 2, the 17 entries 3 to 19 move down and
    // the last slot is then zeroed.
    std::memmove(&list[i], &list[i + 1], static_cast<size_t>(GATT_MAX_APPS - i - 1));
    list[GATT_MAX_APPS - 1] = 0;
    if (!is_initiator) {
      tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
      // Only a real count goes down. A count of 0 must not wrap around to 255, and the
      // listen-to-all marker must survive the removal of a single peer.
      if (p_reg != nullptr && p_reg->listening > 0 && p_reg->listening != GATT_LISTEN_TO_ALL) --p_reg->listening;
    }
    // In a packed list a zero in slot 0 means that no application is left.
    if (list[0] == 0)
      return is_initiator ? gatt_btm_seams.update_bg_conn_dev(FALSE, p_dev->remote_bda)
                          : gatt_btm_seams.update_adv_whitelist(FALSE, p_dev->remote_bda);
    return TRUE;
  }
  // An absent application is no error here; p_found is what tells the caller that nothing was
  // removed.
  return TRUE;
}

BOOLEAN remove_bg_dev_from_list(tGATT_APP* p_reg, const BD_ADDR bda, BOOLEAN is_initiator) {
  tGATT_BG_DEV* p_dev = gatt_find_bg_dev(bda);
  if (p_dev == nullptr) return FALSE;
  BOOLEAN found = FALSE;
  const BOOLEAN ret = remove_from_list(p_dev, p_reg->gatt_if, is_initiator, &found);
  // The record is released only when neither list needs it. This has to follow remove_from_list,
  // which still passes the record's address to BTM. A pointer to the record held from before the
  // call may therefore refer to a cleared one afterwards.
  if (p_dev->gatt_if[0] == 0 && p_dev->listen_gif[0] == 0) std::memset(p_dev, 0, sizeof(*p_dev));
  return found ? ret : FALSE;
}

BOOLEAN gatt_update_auto_connect_dev(tGATT_IF gatt_if, BOOLEAN add, const BD_ADDR bda, BOOLEAN is_initiator) {
  GATT_TRACE_API("gatt_update_auto_connect_dev ");
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("gatt_update_auto_connect_dev - gatt_if is not registered");
    return FALSE;
  }
  if (!add) return remove_bg_dev_from_list(p_reg, bda, is_initiator);
  const BOOLEAN ret = add_bg_dev_list(p_reg, bda, is_initiator);
  tGATT_LINK* p_tcb = gatt_link_find(bda, BT_TRANSPORT_LE);
  // If a link record to the peer already exists, the application is entered as a user of it at
  // once. The removal path above leaves the link alone, and GATT_CancelConnect drops the hold
  // itself.
  if (ret && p_tcb != nullptr) gatt_update_app_use_link_flag(gatt_if, p_tcb, TRUE, TRUE);
  return ret;
}

// Derives one advertising policy from what all applications want by taking the highest listening
// value. The listen-to-all marker must compare above every count, so one application listening to
// all outweighs the others. For example, counts of 0 and 2 select the white list policy, while a
// third application with the marker switches it to all.
BOOLEAN gatt_update_listen_mode() {
  UINT8 max_listening = 0;
  for (const tGATT_APP& reg : gatt_cb.cl_rcb)
    if (reg.in_use && reg.listening > max_listening) max_listening = reg.listening;
  const UINT8 policy =
      (max_listening > 0 && max_listening < GATT_LISTEN_TO_ALL) ? kAdvPolicyWhiteListScanConn : kAdvPolicyAll;
  // The filter goes first: if it is refused, connectability is not touched.
  if (!gatt_btm_seams.update_adv_filter_policy(policy)) return FALSE;
  UINT16 mode = gatt_btm_seams.read_connectability();
  // The connectable bit is only added here. With no listener the mode is written back as it was
  // read.
  if (max_listening != 0) mode |= BTM_BLE_CONNECTABLE;
  gatt_btm_seams.set_connectability(mode);
  return TRUE;
}

// Withdraws one application from a connection attempt that is not yet open. Having no link counts
// as success, since there is nothing to cancel.
BOOLEAN gatt_cancel_open(tGATT_IF gatt_if, const BD_ADDR bda) {
  tGATT_LINK* p_tcb = gatt_link_find(bda, BT_TRANSPORT_LE);
  if (p_tcb == nullptr) return TRUE;
  if (p_tcb->ch_state == GATT_CH_OPEN) {
    GATT_TRACE_ERROR("GATT_CancelConnect - link connected Too late to cancel");
    return FALSE;
  }
  gatt_update_app_use_link_flag(gatt_if, p_tcb, FALSE, FALSE);
  // Other applications may be waiting for the same link, so it is taken down only when the last
  // holder has gone.
  if (gatt_num_apps_hold_link(p_tcb) == 0) return gatt_disconnect(p_tcb);
  return TRUE;
}

}  // namespace

// ----- Lookups --------------------------------------------------------------------------------

tGATT_APP* gatt_get_regcb(tGATT_IF gatt_if) {
  // Interface numbers are 1-based: 1 is slot 0 and 20 is slot 19. Zero is never valid, which lets
  // it mark empty list slots and failed registrations.
  if (gatt_if == 0 || gatt_if > GATT_MAX_APPS) return nullptr;
  tGATT_APP* p_reg = &gatt_cb.cl_rcb[gatt_if - 1];
  return p_reg->in_use ? p_reg : nullptr;
}

tGATT_BG_DEV* gatt_find_bg_dev(const BD_ADDR bda) {
  for (tGATT_BG_DEV& d : gatt_cb.bgconn_dev)
    if (d.in_use && bdaddr_cmp(d.remote_bda, bda) == 0) return &d;
  return nullptr;
}

// Looks only at the initiator list, not at the listen list. The number must be a real one, because
// 0 would match an unused slot.
BOOLEAN gatt_bg_dev_has_app(const tGATT_BG_DEV* p_dev, tGATT_IF gatt_if) {
  for (tGATT_IF g : p_dev->gatt_if)
    if (g == gatt_if) return TRUE;
  return FALSE;
}

void gatt_deregister_bgdev_list(tGATT_IF gatt_if) {
  for (tGATT_BG_DEV& d : gatt_cb.bgconn_dev) {
    if (!d.in_use) continue;
    BOOLEAN found = FALSE;
    remove_from_list(&d, gatt_if, TRUE, &found);
    remove_from_list(&d, gatt_if, FALSE, &found);
  }
}

// Empties every record in one go, without the BTM calls that single removals make.
void gatt_clear_bg_conn_list(void) { std::memset(gatt_cb.bgconn_dev, 0, sizeof(gatt_cb.bgconn_dev)); }

// ----- Registration ---------------------------------------------------------------------------

tGATT_IF GATT_Register(const tBT_UUID* p_app_uuid128, const tGATT_APP_CBACKS* p_cb_info) {
  GATT_TRACE_API("GATT_Register");
  if (p_app_uuid128 == nullptr) return 0;
  trace_uuid(*p_app_uuid128);
  for (const tGATT_APP& reg : gatt_cb.cl_rcb) {
    if (reg.in_use && std::memcmp(&reg.app_uuid128.uu, &p_app_uuid128->uu, sizeof(reg.app_uuid128.uu)) == 0) {
      GATT_TRACE_ERROR("application already registered.");
      return 0;
    }
  }
  for (UINT8 i = 0; i < GATT_MAX_APPS; ++i) {
    tGATT_APP& reg = gatt_cb.cl_rcb[i];
    if (reg.in_use) continue;
    // The wipe also leaves all callbacks null when none are supplied, which is why GATT_StartIf
    // tests p_conn_cb before using it.
    std::memset(&reg, 0, sizeof(reg));
    reg.app_uuid128 = *p_app_uuid128;
    if (p_cb_info != nullptr) reg.app_cb = *p_cb_info;
    reg.gatt_if = static_cast<tGATT_IF>(i + 1);
    reg.in_use = TRUE;
    GATT_TRACE_API("allocated gatt_if=%d", reg.gatt_if);
    return reg.gatt_if;
  }
  return 0;
}

// Undoes everything tied to the application, then clears its slot. The clearing must come last,
// because the steps before it use the stored UUID, compare p_reg or look the number up again.
void GATT_Deregister(tGATT_IF gatt_if) {
  GATT_TRACE_API("GATT_Deregister gatt_if=%d", gatt_if);
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("GATT_Deregister with invalid gatt_if: %u", gatt_if);
    return;
  }
  for (int i = 1; i < GATT_MAX_SR_PROFILES; ++i) {
    if (gatt_cb.sr_reg[i].in_use && gatt_cb.sr_reg[i].gatt_if == gatt_if) GATTS_StopService(gatt_cb.sr_reg[i].s_hdl);
  }
  gatt_free_app_service_dbs(&p_reg->app_uuid128);
  for (tGATT_LINK& tcb : gatt_cb.tcb) {
    if (!tcb.in_use) continue;
    if (tcb.ch_state != GATT_CH_CLOSE) {
      bool holds = false;
      for (tGATT_IF g : tcb.app_hold_link) holds = holds || g == gatt_if;
      if (holds) {
        gatt_update_app_use_link_flag(gatt_if, &tcb, FALSE, TRUE);
        // A link that other applications still hold stays up.
        if (gatt_num_apps_hold_link(&tcb) == 0) gatt_disconnect(&tcb);
      }
    }
    for (tGATT_CL_OP& clcb : gatt_cb.clcb) {
      if (clcb.in_use && clcb.p_reg == p_reg && clcb.p_tcb == &tcb) {
        gatt_clcb_dealloc(&clcb);  // also takes it off the encryption queue and the command queue
        break;
      }
    }
  }
  gatt_deregister_bgdev_list(gatt_if);
  // Sets this application's listening value to 0 and works out the advertising policy again from
  // those that remain. GATT_Listen rejects an unregistered number, so it has to run before the
  // slot is cleared.
  GATT_Listen(gatt_if, FALSE, nullptr);
  std::memset(p_reg, 0, sizeof(*p_reg));
}

// Reports links that are already connected to an application that has just become ready, through
// the same callback that announces new ones.
void GATT_StartIf(tGATT_IF gatt_if) {
  GATT_TRACE_API("GATT_StartIf gatt_if=%d", gatt_if);
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr || p_reg->app_cb.p_conn_cb == nullptr) return;
  BD_ADDR bda;
  UINT8 idx = 0, transport = 0, start = 0;
  while (gatt_find_the_connected_bda(start, bda, &idx, &transport)) {
    p_reg->app_cb.p_conn_cb(gatt_if, bda, gatt_create_conn_id(idx, gatt_if), TRUE, 0, transport);
    // Resumes behind the link just reported; otherwise the same one would be found again. With
    // links at 0 and 2, start takes the values 0, 1 and 3.
    start = static_cast<UINT8>(idx + 1);
  }
}

BOOLEAN GATT_Connect(tGATT_IF gatt_if, const BD_ADDR bd_addr, BOOLEAN is_direct, UINT8 transport) {
  GATT_TRACE_API("GATT_Connect gatt_if=%d", gatt_if);
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("GATT_Connect - gatt_if =%d is not registered", gatt_if);
    return FALSE;
  }
  if (is_direct) return gatt_app_connect(p_reg, bd_addr, transport);
  if (transport != BT_TRANSPORT_LE) {
    GATT_TRACE_ERROR("Unsupported transport for background connection");
    return FALSE;
  }
  return gatt_update_auto_connect_dev(gatt_if, TRUE, bd_addr, TRUE);
}

// A gatt_if of 0 means every application concerned with the peer; any other value must be
// registered. Direct cancels work on the link's holders, background cancels on the initiator list.
BOOLEAN GATT_CancelConnect(tGATT_IF gatt_if, const BD_ADDR bd_addr, BOOLEAN is_direct) {
  GATT_TRACE_API("GATT_CancelConnect gatt_if=%d", gatt_if);
  if (gatt_if != 0 && gatt_get_regcb(gatt_if) == nullptr) {
    GATT_TRACE_ERROR("GATT_CancelConnect - gatt_if =%d is not registered", gatt_if);
    return FALSE;
  }
  if (is_direct) {
    if (gatt_if != 0) return gatt_cancel_open(gatt_if, bd_addr);
    GATT_TRACE_DEBUG("GATT_CancelConnect - unconditional");
    tGATT_LINK* p_tcb = gatt_link_find(bd_addr, BT_TRANSPORT_LE);
    if (p_tcb == nullptr || gatt_num_apps_hold_link(p_tcb) == 0) {
      GATT_TRACE_ERROR("GATT_CancelConnect - no app found");
      return FALSE;
    }
    // Snapshot: each cancel edits the hold list, and the last may clear the link.
    tGATT_IF holders[GATT_MAX_APPS];
    std::memcpy(holders, p_tcb->app_hold_link, sizeof(holders));
    for (tGATT_IF g : holders) {
      if (g == 0) continue;
      const BOOLEAN ret = gatt_cancel_open(g, bd_addr);
      // The first refusal ends the loop. If the link is already open, that happens at the first
      // holder, before any hold has been dropped.
      if (!ret) return FALSE;
    }
    return TRUE;
  }
  if (gatt_if != 0) {
    const BOOLEAN ret = gatt_update_auto_connect_dev(gatt_if, FALSE, bd_addr, TRUE);
    tGATT_LINK* p_tcb = gatt_link_find(bd_addr, BT_TRANSPORT_LE);
    // The hold on an existing link is given up even if the application was not in the list; the
    // result still reports only the list removal.
    if (p_tcb != nullptr) gatt_update_app_hold_link_status(gatt_if, p_tcb, FALSE);
    return ret;
  }
  tGATT_BG_DEV* p_dev = gatt_find_bg_dev(bd_addr);
  if (p_dev == nullptr || p_dev->gatt_if[0] == 0) {
    GATT_TRACE_ERROR("GATT_CancelConnect -no app associated with the bg device for unconditional removal");
    return FALSE;
  }
  // Each removal shifts the next application into slot 0: a list of 3, 7 loses 3, then 7, and then
  // the loop ends. The record is looked up afresh each round because the last removal may clear
  // it. Listed applications must be registered, since a removal for an unregistered number changes
  // nothing and the loop would not advance.
  while ((p_dev = gatt_find_bg_dev(bd_addr)) != nullptr && p_dev->gatt_if[0] != 0)
    gatt_update_auto_connect_dev(p_dev->gatt_if[0], FALSE, bd_addr, TRUE);
  return TRUE;
}

// Gives up only the calling application's hold. GATT_SUCCESS therefore does not mean that the link
// is going down, as others may still use it.
tGATT_STATUS GATT_Disconnect(UINT16 conn_id) {
  GATT_TRACE_API("GATT_Disconnect conn_id=%d ", conn_id);
  tGATT_LINK* p_tcb = gatt_get_tcb_by_idx(gatt_get_tcb_idx(conn_id));
  if (p_tcb == nullptr) return GATT_ILLEGAL_PARAMETER;
  gatt_update_app_use_link_flag(gatt_get_gatt_if(conn_id), p_tcb, FALSE, TRUE);
  if (gatt_num_apps_hold_link(p_tcb) == 0) gatt_disconnect(p_tcb);
  return GATT_SUCCESS;
}

BOOLEAN GATT_Listen(tGATT_IF gatt_if, BOOLEAN start, const BD_ADDR bd_addr) {
  GATT_TRACE_API("GATT_Listen gatt_if=%d", gatt_if);
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("GATT_Listen - gatt_if =%d is not registered", gatt_if);
    return FALSE;
  }
  // With an address, the peer is added to or taken from the listen list, which adjusts the count.
  // Without one, the whole value is replaced by the marker or 0. The return value reports the
  // policy update, not the list change.
  if (bd_addr != nullptr) gatt_update_auto_connect_dev(gatt_if, start, bd_addr, FALSE);
  else p_reg->listening = start ? GATT_LISTEN_TO_ALL : 0;
  return gatt_update_listen_mode();
}

BOOLEAN GATT_GetConnIdIfConnected(tGATT_IF gatt_if, const BD_ADDR bd_addr, UINT16* p_conn_id, UINT8 transport) {
  tGATT_LINK* p_tcb = gatt_link_find(bd_addr, transport);
  BOOLEAN status = FALSE;
  // An existing link is not enough; its channel must be open. On FALSE, p_conn_id is left
  // unwritten.
  if (gatt_get_regcb(gatt_if) != nullptr && p_tcb != nullptr && p_tcb->ch_state == GATT_CH_OPEN) {
    *p_conn_id = gatt_create_conn_id(p_tcb->tcb_idx, gatt_if);
    status = TRUE;
  }
  GATT_TRACE_API("GATT_GetConnIdIfConnected status=%d", status);
  return status;
}

BOOLEAN GATT_GetConnectionInfor(UINT16 conn_id, tGATT_IF* p_gatt_if, BD_ADDR bd_addr, UINT8* p_transport) {
  GATT_TRACE_API("GATT_GetConnectionInfor conn_id=%d", conn_id);
  tGATT_LINK* p_tcb = gatt_get_tcb_by_idx(gatt_get_tcb_idx(conn_id));
  // Both halves of the connection id must be valid, the application and the link, before any
  // output is written. Unlike GATT_GetConnIdIfConnected, the channel state is not tested here.
  if (gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr || p_tcb == nullptr) return FALSE;
  bdaddr_copy(bd_addr, p_tcb->peer_bda);
  *p_gatt_if = gatt_get_gatt_if(conn_id);
  *p_transport = p_tcb->transport;
  return TRUE;
}

// The returned value is the level in force after the call, not the one it replaced.
UINT8 GATT_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) gatt_cb.trace_level = new_level;
  return gatt_cb.trace_level;
}
