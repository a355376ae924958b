// The device manager's enable and disable with the Bluetooth hardware module, its local-device
// requests, and the connected-device list that BTM's ACL-change reports fill.
#include <cstring>

#include "bta/dm/bta_dm_disc.h"
#include "bta/dm/bta_dm_le.h"
#include "bta/sys/bta_lower.h"

// Runs the device manager's life cycle and keeps its list of live links. Requests arrive as
// messages and reach their handlers through the table that bta_dm_install_actions fills, so that
// call has to come first. An enable ends in hw_on once the hardware module reports on; a disable
// passes through one or two timer steps and ends in hw_off. BTM's link reports become messages
// too, from which link_up and link_down edit the device list. The handlers share this control
// block, which hw_on and hw_off zero, so whatever must survive is copied out first.
tBTA_DM_CB bta_dm_cb;
// Audio service; audio/video major class, wearable-headset minor class.
const DEV_CLASS bta_dm_local_dev_class = {0x20, 0x04, 0x04};

namespace {

// The ACL-change report as the DM's message carries it into the BTU task.
struct tBTA_DM_ACL_CHANGE {
  // Has to stay the first member: acl_change receives a BT_HDR pointer and casts it to this
  // struct.
  BT_HDR hdr;
  UINT8 event;  // BTA_DM_COLLISION_REPORT when a link went down before it was complete
  // TRUE leads to link_up and FALSE to link_down, but only after event has been tested for a
  // collision.
  BOOLEAN is_new;
  BD_ADDR bd_addr;
  // Used by link_up to tell entries apart; link_down matches on address and transport instead.
  UINT16 handle;
  UINT8 transport;
};
constexpr UINT8 BTA_DM_COLLISION_REPORT = 4;
// Found in the first feature byte of a link-down report, this value turns the report into a
// collision.
constexpr UINT8 BTA_DM_FEATURES_INVALID = 0xFF;

// Byte 5 bit 1 of the LMP features: sniff subrating.
constexpr int kSsrFeatureByte = 5;
constexpr UINT8 kSsrFeatureBit = 0x02;

// Timer types on the BTA list; the entries carry callbacks, the types only name them.
constexpr UINT16 kDisableTimerType = 0;
constexpr UINT16 kSignalTimerType = 0;
constexpr UINT16 kEirTimerType = 0;

// Lives outside bta_dm_cb, so stop_block_timers does not cover it; hw_on and hw_off stop it
// separately.
tGKI_TIMER_LIST_ENT g_eir_timer;

void stop_block_timers(void) {
  bta_sys_timer_stop(&bta_dm_cb.disable_timer);
  bta_sys_timer_stop(&bta_dm_cb.signal_strength_timer);
}

void sec_cback(UINT8 event, tBTA_DM_SEC* p_data) {
  // With no callback registered the event is dropped, as happens once hw_off has zeroed the block.
  if (bta_dm_cb.p_sec_cback != nullptr) bta_dm_cb.p_sec_cback(event, p_data);
}

// BTM's answer to the address read in hw_on, and the point where the application hears that its
// enable succeeded. Without data the event still reports success, with an all-zero address.
void local_addr_cback(void* p_data) {
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  if (p_data != nullptr) bdaddr_copy(sec.enable.bd_addr, static_cast<const UINT8*>(p_data));
  sec.enable.status = BTA_SUCCESS;
  sec_cback(BTA_DM_ENABLE_EVT, &sec);
}

void eir_timer_cback(tGKI_TIMER_LIST_ENT*) { bta_dm_btm.bta_dm_set_eir(nullptr); }

void disable_final_cback(tGKI_TIMER_LIST_ENT*);

// One timer entry serves both disable steps; the callback stored here decides which step runs on
// expiry.
void start_disable_timer(UINT16 ms, tGKI_TIMER_CBACK* p_cback) {
  bta_dm_cb.disable_timer.p_cback = p_cback;
  bta_sys_timer_start(&bta_dm_cb.disable_timer, kDisableTimerType, ms);
}

// The link-removal step: links that outlived the 5 s grace are dropped.
void disable_timer_cback(tGKI_TIMER_LIST_ENT*) {
  APPL_TRACE_EVENT(" bta_dm_disable_timer_cback  ");
  if (bta_dm_btm.BTM_GetNumAclLinks() != 0) {
    // Reports that reach bta_dm_acl_change_cback during this loop are only posted, so they cannot
    // shift the list while it is being walked.
    for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
      const tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
      bta_dm_btm.btm_remove_acl(dev.peer_bdaddr, dev.transport);
    }
  }
  // From here link_down no longer restarts the timer and BTA_EnableBluetooth accepts requests
  // again. disable_running stays set, so bta_dm_enable keeps such a request until the shutdown is
  // over.
  bta_dm_cb.disabling = FALSE;
  start_disable_timer(BTA_DM_DISABLE_FINAL_MS, disable_final_cback);
}

void disable_final_cback(tGKI_TIMER_LIST_ENT*) {
  bta_dm_disable_pm();
  // hw_on cleared this callback, so it has to be set again for the hardware-off report to reach
  // hw_off.
  bta_sys_hw_set_module_cback(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  auto* p_msg = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p_msg != nullptr) {
    p_msg->hdr = {BTA_SYS_API_DISABLE_EVT, 0, 0, 0};
    p_msg->hw_module = BTA_SYS_HW_BLUETOOTH;
    bta_sys_post_msg(p_msg);
  }
  bta_dm_cb.disabling = FALSE;
}

void hw_on(void) {
  bta_sys_hw_clear_module_cback(BTA_SYS_HW_BLUETOOTH);
  // Zeroing a linked timer entry would break the BTA list.
  stop_block_timers();
  bta_sys_timer_stop(&g_eir_timer);
  // bta_dm_enable stored the callback before the hardware came up, so it has to outlive the
  // memset.
  tBTA_DM_SEC_CBACK* const p_sec_cback = bta_dm_cb.p_sec_cback;
  std::memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
  bta_dm_cb.p_sec_cback = p_sec_cback;
  // The memset cleared this flag as well; left at 0, a second enable would start the hardware
  // again.
  bta_dm_cb.is_bta_dm_active = TRUE;
  bta_dm_pm_clear();
  bta_dm_di_reset();
  bta_dm_search_reset();
  bta_dm_link_hw_on();
  bta_dm_btm.BTM_SetDeviceClass(bta_dm_local_dev_class);

  UINT8 key_mask = 0;
  BT_OCTET16 er = {};
  tBTM_BLE_LOCAL_ID_KEYS id_keys = {};
  bta_dm_co.ble_load_local_keys(&key_mask, er, &id_keys);
  // The key type serves as a bit position in the mask, so either key can be loaded without the
  // other. A type of 2, for example, would be tested against 1 << 2 = 4.
  if (key_mask & (1u << BTM_BLE_KEY_TYPE_ER)) bta_dm_btm.BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ER, er);
  if (key_mask & (1u << BTM_BLE_KEY_TYPE_ID))
    bta_dm_btm.BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ID, reinterpret_cast<const UINT8*>(&id_keys));

  bta_dm_btm.BTM_SecRegister(&bta_security);
  bta_dm_btm.BTM_SetDefaultLinkSuperTout(BTA_DM_LINK_SUPER_TOUT);
  bta_dm_btm.BTM_WritePageTimeout(BTA_DM_PAGE_TIMEOUT);
  bta_dm_cb.cur_policy = BTA_DM_DEFAULT_POLICY;
  bta_dm_btm.BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
  // Link reports can arrive from here on, so the device list has to be zeroed before this call.
  bta_dm_btm.BTM_AclRegisterForChanges(bta_dm_acl_change_cback);
  bta_dm_btm.BTM_ReadLocalDeviceAddr(local_addr_cback);
  bta_dm_init_pm();
  bta_dm_switch_hw_on();
  if (bta_dm_btm.VOR_ExtCreateRecord()) {
    g_eir_timer.p_cback = eir_timer_cback;
    bta_sys_timer_start(&g_eir_timer, kEirTimerType, BTA_DM_EIR_DELAY_MS);
    bta_sys_eir_add_uuid(BTA_DM_PNP_UUID);
    // Has to follow bta_dm_di_reset above, which would wipe the entry.
    bta_dm_di_add_handle(0);
  }
}

void hw_off(void) {
  // A false result ends the work here: no disable event goes out and the control block keeps its
  // contents.
  if (!bta_dm_switch_hw_off()) return;
  // Sent before the memset, which clears the callback it goes through.
  sec_cback(BTA_DM_DISABLE_EVT, nullptr);
  // Both restart values are copied before the memset. BTA_EnableBluetooth comes after it, because
  // that function refuses while disabling is set and the message it posts must find
  // is_bta_dm_active clear.
  const BOOLEAN enable_again = bta_dm_cb.enable_after_disable;
  tBTA_DM_SEC_CBACK* const p_again_cback = bta_dm_cb.p_enable_after_cback;
  stop_block_timers();
  bta_sys_timer_stop(&g_eir_timer);
  bta_dm_search_reset();
  std::memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
  bta_sys_hw_clear_module_cback(BTA_SYS_HW_BLUETOOTH);
  // A restart's enable that came while the disable ran.
  if (enable_again) BTA_EnableBluetooth(p_again_cback);
}

// ----- Local device requests ------------------------------------------------------------------

void set_dev_name(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_NAME*>(p_msg);
  bta_dm_btm.BTM_SetLocalDeviceName(p->name);
  bta_dm_btm.bta_dm_set_eir(p->name);
}

// A field equal to BTA_DM_KEEP leaves its setting alone. The scan windows and intervals are not in
// this message; they are the ones set_scan_param stored.
void set_visibility(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_VISIBILITY*>(p_msg);
  if (p->disc_mode != BTA_DM_KEEP)
    bta_dm_btm.BTM_SetDiscoverability(p->disc_mode, bta_dm_cb.inquiry_scan_window, bta_dm_cb.inquiry_scan_interval);
  if (p->conn_mode != BTA_DM_KEEP)
    bta_dm_btm.BTM_SetConnectability(p->conn_mode, bta_dm_cb.page_scan_window, bta_dm_cb.page_scan_interval);
  if (p->pair_mode != BTA_DM_KEEP) bta_dm_cb.pairable = p->pair_mode != 0;
  if (p->conn_paired_only != BTA_DM_KEEP) bta_dm_cb.conn_paired_only = p->conn_paired_only != 0;
  // BTM takes both settings in one call, so changing one resends the stored value of the other.
  // With pairing already on and only conn_paired_only given as 1, the call carries TRUE and TRUE.
  if (p->pair_mode != BTA_DM_KEEP || p->conn_paired_only != BTA_DM_KEEP)
    bta_dm_btm.BTM_SetPairableMode(bta_dm_cb.pairable, bta_dm_cb.conn_paired_only);
}

// Stores the values for later set_visibility calls and also applies them now. Mind the argument
// order: BTM_SetScanConfig takes the inquiry pair first, BTA_DmSetScanParam the page pair.
void set_scan_param(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_SCAN_PARAM*>(p_msg);
  bta_dm_cb.page_scan_interval = p->page_scan_interval;
  bta_dm_cb.page_scan_window = p->page_scan_window;
  bta_dm_cb.inquiry_scan_interval = p->inq_scan_interval;
  bta_dm_cb.inquiry_scan_window = p->inq_scan_window;
  bta_dm_btm.BTM_SetScanConfig(p->inq_scan_interval, p->inq_scan_window, p->page_scan_interval,
                               p->page_scan_window);
}

void set_afh_channels(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_AFH_CHANNELS*>(p_msg);
  bta_dm_btm.BTM_BuildAndSetAfhChannelClass(p->first, p->last);
}

void rssi_cback(void* p_data) {
  auto* p = static_cast<tBTM_RSSI_RESULTS*>(p_data);
  // A failed read sends no event, so the application sees a missing report and not an error.
  if (p->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.sig_strength.bd_addr, p->rem_bda);
  // The mask tells the receiver which value field is filled; link_quality_cback sends the same
  // event with the other bit.
  sec.sig_strength.mask = BTA_SIG_STRENGTH_RSSI_MASK;
  sec.sig_strength.rssi_value = p->rssi;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void link_quality_cback(void* p_data) {
  auto* p = static_cast<tBTM_LINK_QUALITY_RESULTS*>(p_data);
  if (p->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.sig_strength.bd_addr, p->rem_bda);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_LINK_QUALITY_MASK;
  sec.sig_strength.link_quality_value = p->link_quality;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

// One report cycle; the next one comes with the timer when a period is set.
void signal_strength_cycle(tGKI_TIMER_LIST_ENT*) {
  for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
    const tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
    if (bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_RSSI_MASK)
      bta_dm_btm.BTM_ReadRSSI(dev.peer_bdaddr, dev.transport, rssi_cback);
    // Link quality is read on BR/EDR links only; an LE link still gets the RSSI read above.
    if ((bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK) &&
        dev.transport == BT_TRANSPORT_BR_EDR)
      bta_dm_btm.BTM_ReadLinkQuality(dev.peer_bdaddr, link_quality_cback);
  }
  if (bta_dm_cb.signal_strength_period != 0) {
    bta_dm_cb.signal_strength_timer.p_cback = signal_strength_cycle;
    // The period is in seconds and the timer in milliseconds, so 5 becomes 5000. The largest
    // period, 65535, gives 65,535,000, which fits INT32.
    bta_sys_timer_start(&bta_dm_cb.signal_strength_timer, kSignalTimerType,
                        static_cast<INT32>(bta_dm_cb.signal_strength_period) * 1000);
  }
}

void signal_strength(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SIG_STRENGTH*>(p_msg);
  if (p->start == 0) {
    bta_sys_timer_stop(&bta_dm_cb.signal_strength_timer);
    return;
  }
  bta_dm_cb.signal_strength_mask = p->mask;
  bta_dm_cb.signal_strength_period = p->period;
  // The first cycle runs at once. With a period of 0 it arms no timer, which makes it a single
  // report.
  signal_strength_cycle(nullptr);
}

void vendor_specific_command(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_VENDOR_SPECIFIC_COMMAND*>(p_msg);
  bta_dm_btm.BTM_VendorSpecificCommand(p->opcode, p->param_len, p->p_param_buf, p->p_cback);
}

void tx_inqpower(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_TX_INQPWR*>(p_msg);
  if (bta_dm_btm.BTM_WriteInquiryTxPower(p->tx_power) == BTM_ILLEGAL_VALUE)
    APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", p->tx_power);
}

void enable_test_mode(BT_HDR*) { bta_dm_btm.BTM_EnableTestMode(); }
// Test mode is left by a device reset, with no completion callback.
void disable_test_mode(BT_HDR*) { bta_dm_btm.BTM_DeviceReset(nullptr); }

void execute_callback(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_EXECUTE_CBACK*>(p_msg);
  if (p->p_exec_cback != nullptr) p->p_exec_cback(p->p_param);
}

void set_local_addr_cmpl(void* p_data) {
  // Copied and cleared first, so the slot is already free when the callback runs.
  tBTA_CMPL_CBACK* const p_cback = bta_dm_cb.p_set_local_addr_cback;
  bta_dm_cb.set_local_addr_pending = FALSE;
  bta_dm_cb.p_set_local_addr_cback = nullptr;
  UINT8 status = BTA_FAILURE;
  // The first byte is the status, 0 for success; a null pointer counts as failure.
  if (p_data != nullptr && *static_cast<const UINT8*>(p_data) == 0) status = BTA_SUCCESS;
  if (p_cback != nullptr) p_cback(&status);
}

// A second request while one waits fails on its own; the waiting one keeps its callback, which
// BTM's completion still reaches.
void set_local_addr(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_LOCAL_ADDR*>(p_msg);
  UINT8 status = BTA_FAILURE;
  if (bta_dm_cb.set_local_addr_pending) {
    APPL_TRACE_ERROR("Set Local Device already in progress");
  } else {
    // Set before the BTM call, so a completion finds the callback however early it comes.
    bta_dm_cb.set_local_addr_pending = TRUE;
    bta_dm_cb.p_set_local_addr_cback = p->p_cback;
    if (bta_dm_btm.BTM_SetLocalDeviceAddr(p->bd_addr, set_local_addr_cmpl) == BTM_CMD_STARTED) return;
    bta_dm_cb.set_local_addr_pending = FALSE;
    bta_dm_cb.p_set_local_addr_cback = nullptr;
  }
  APPL_TRACE_ERROR("Set Local Device Address Failed");
  if (p->p_cback != nullptr) p->p_cback(&status);
}

// ----- Connected-device list ----------------------------------------------------------------------

BOOLEAN both_support_ssr(const BD_ADDR peer) {
  // Either feature list may be null, which counts as no support. The test needs the bit on both
  // sides: a byte of 0x0F passes (0x0F & 0x02 = 0x02), one of 0x0D does not.
  const UINT8* p_local = bta_dm_btm.BTM_ReadLocalFeatures();
  const UINT8* p_remote = bta_dm_btm.BTM_ReadRemoteFeatures(peer);
  return p_local != nullptr && p_remote != nullptr && (p_local[kSsrFeatureByte] & kSsrFeatureBit) &&
         (p_remote[kSsrFeatureByte] & kSsrFeatureBit);
}

void link_up(const tBTA_DM_ACL_CHANGE* p) {
  tBTA_DM_ACTIVE_LINK& list = bta_dm_cb.device_list;
  tBTA_DM_PEER_DEVICE* p_dev = nullptr;
  for (int i = 0; i < list.count; ++i) {
    tBTA_DM_PEER_DEVICE& dev = list.peer_device[i];
    // Address and handle must both match, so a known address with a new handle gets an entry of
    // its own.
    if (bdaddr_cmp(dev.peer_bdaddr, p->bd_addr) == 0 && dev.conn_handle == p->handle) p_dev = &dev;
  }
  if (p_dev == nullptr) {
    // A full list means the link is not tracked, and the application gets no link-up event for it.
    if (list.count == BTA_DM_NUM_PEER_DEVICE) {
      APPL_TRACE_ERROR("max active connection reached, no resources");
      return;
    }
    p_dev = &list.peer_device[list.count++];
    std::memset(p_dev, 0, sizeof(*p_dev));
    // The queue must be initialised before bta_dm_free_enc_queue below works on it.
    GKI_init_queue(&p_dev->enc_queue);
    bdaddr_copy(p_dev->peer_bdaddr, p->bd_addr);
    p_dev->link_policy = bta_dm_cb.cur_policy;
    p_dev->conn_handle = p->handle;
    // Counted only when an entry is added, so a repeated report for the same link does not count
    // twice.
    if (p->transport == BT_TRANSPORT_LE) ++list.le_count;
  }
  p_dev->conn_state = BTA_DM_CONNECTED;
  p_dev->pref_role = 0;
  // Cleared on a repeated report too, so the SSR flag below reflects the features read this time.
  p_dev->info = 0;
  bta_dm_free_enc_queue(p_dev);
  p_dev->transport = p->transport;
  if (both_support_ssr(p->bd_addr)) p_dev->info |= BTA_DM_DI_USE_SSR;
  APPL_TRACE_WARNING("info:x%x", p_dev->info);

  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.link_up.bd_addr, p->bd_addr);
  sec.link_up.link_type = p->transport;
  sec_cback(BTA_DM_LINK_UP_EVT, &sec);
  bta_dm_adjust_roles();
}

void link_down(const tBTA_DM_ACL_CHANGE* p) {
  tBTA_DM_ACTIVE_LINK& list = bta_dm_cb.device_list;
  BOOLEAN is_removed = FALSE;
  for (int i = 0; i < list.count; ++i) {
    tBTA_DM_PEER_DEVICE& dev = list.peer_device[i];
    if (bdaddr_cmp(dev.peer_bdaddr, p->bd_addr) != 0 || dev.transport != p->transport) continue;
    // Read before the shift below overwrites this slot.
    is_removed = dev.remove_dev_pending;
    bta_dm_free_enc_queue(&dev);
    // Closes the gap so that entries 0 to count - 1 stay in use. With 4 entries and i = 1, slots 2
    // and 3 move to 1 and 2, and count becomes 3.
    for (int j = i; j + 1 < list.count; ++j) list.peer_device[j] = list.peer_device[j + 1];
    --list.count;
    if (p->transport == BT_TRANSPORT_LE && list.le_count > 0) --list.le_count;
    break;
  }
  // Told of the loss even when no list entry matched.
  bta_dm_search_acl_down(p->bd_addr, p->transport);
  // The last link is gone: no need to wait out the 5 s grace.
  if (bta_dm_cb.disabling && bta_dm_btm.BTM_GetNumAclLinks() == 0) {
    // The entry still runs with the longer first-step time, so it is stopped and started again
    // with the final callback.
    bta_sys_timer_stop(&bta_dm_cb.disable_timer);
    start_disable_timer(BTA_DM_DISABLE_FINAL_MS, disable_final_cback);
  }
  // Comes before the link-down event, so the bond removal has been requested when the application
  // is told.
  if (is_removed) bta_dm_remove_bond(p->bd_addr);

  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.link_down.bd_addr, p->bd_addr);
  sec.link_down.status = bta_dm_btm.btm_get_acl_disc_reason_code();
  sec.link_down.is_removed = is_removed;
  sec.link_down.link_type = p->transport;
  sec_cback(BTA_DM_LINK_DOWN_EVT, &sec);
  bta_dm_adjust_roles();
}

void acl_change(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_ACL_CHANGE*>(p_msg);
  // A collision never touches the device list; it is only passed on to the system module.
  if (p->event == BTA_DM_COLLISION_REPORT) {
    bta_sys_notify_collision(p->bd_addr);
    return;
  }
  if (p->is_new) {
    link_up(p);
  } else {
    link_down(p);
  }
}

}  // namespace

// ----- Enable and disable ---------------------------------------------------------------------------

void bta_dm_enable(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_ENABLE*>(p_msg);
  if (bta_dm_cb.is_bta_dm_active) {
    if (bta_dm_cb.disable_running) {
      // A restart: come up again, with the same callback unless a new one is given, once off.
      bta_dm_cb.enable_after_disable = TRUE;
      // A new callback replaces one saved earlier, and a null one never does. If A is active,
      // enable(null) saves A, a following enable(B) saves B, and another enable(null) leaves B.
      if (p->p_sec_cback != nullptr) {
        bta_dm_cb.p_enable_after_cback = p->p_sec_cback;
      } else if (bta_dm_cb.p_enable_after_cback == nullptr) {
        bta_dm_cb.p_enable_after_cback = bta_dm_cb.p_sec_cback;
      }
      return;
    }
    APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
    if (p->p_sec_cback != nullptr) {
      tBTA_DM_SEC sec;
      std::memset(&sec, 0, sizeof(sec));
      sec.enable.status = BTA_FAILURE;
      p->p_sec_cback(BTA_DM_ENABLE_EVT, &sec);
    }
    return;
  }
  // Set before the request is posted, so the hardware module's answer finds bta_dm_sys_hw_cback in
  // place.
  bta_sys_hw_set_module_cback(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  if (p->p_sec_cback != nullptr) bta_dm_cb.p_sec_cback = p->p_sec_cback;
  // Set before the hardware is up, so a second enable in the meantime is answered with a failure.
  bta_dm_cb.is_bta_dm_active = TRUE;
  auto* p_hw = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p_hw == nullptr) return;
  p_hw->hdr = {BTA_SYS_API_ENABLE_EVT, 0, 0, 0};
  p_hw->hw_module = BTA_SYS_HW_BLUETOOTH;
  bta_sys_post_msg(p_hw);
}

void bta_dm_sys_hw_cback(UINT8 status) {
  APPL_TRACE_DEBUG("bta_dm_sys_hw_cback with event: %i", status);
  if (status == 1) {
    hw_on();
  } else if (status == 0) {
    hw_off();
  } else {
    APPL_TRACE_DEBUG(" --- ignored event");
  }
}

void bta_dm_disable(BT_HDR*) {
  bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
  // Stops scanning first, so no new peer can connect while the existing links are given time to
  // close.
  bta_dm_btm.BTM_SetDiscoverability(0, 0, 0);
  bta_dm_btm.BTM_SetConnectability(0, 0, 0);
  bta_dm_cb.disabling = TRUE;
  // Unlike disabling, this flag stays set through the final timer step, until hw_off zeroes the
  // block.
  bta_dm_cb.disable_running = TRUE;
  if (bta_dm_btm.BTM_GetNumAclLinks() != 0) {
    start_disable_timer(BTA_DM_DISABLE_LINKS_MS, disable_timer_cback);
  } else {
    start_disable_timer(BTA_DM_DISABLE_FINAL_MS, disable_final_cback);
  }
}

void bta_dm_acl_change_cback(const BD_ADDR p_bda, const UINT8*, const UINT8*, const UINT8* features,
                             BOOLEAN is_new, UINT16 handle, UINT8 transport) {
  // The report is copied into a message and handled later by acl_change, so the caller's address
  // buffer need not outlive this call.
  auto* p_msg = static_cast<tBTA_DM_ACL_CHANGE*>(GKI_getbuf(sizeof(tBTA_DM_ACL_CHANGE)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_ACL_CHANGE_EVT;
  // Only a link-down report can be a collision, and null features make it an ordinary one.
  p_msg->event = (!is_new && features != nullptr && features[0] == BTA_DM_FEATURES_INVALID)
                     ? BTA_DM_COLLISION_REPORT
                     : 0;
  p_msg->is_new = is_new;
  bdaddr_copy(p_msg->bd_addr, p_bda);
  p_msg->handle = handle;
  p_msg->transport = transport;
  bta_sys_post_msg(p_msg);
}

// Ignores the transport: a peer linked over both BR/EDR and LE yields the entry added first. The
// pointer is good only until link_down shifts the list.
tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer) {
  for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
    tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
    if (bdaddr_cmp(dev.peer_bdaddr, peer) == 0) return &dev;
  }
  return nullptr;
}

namespace {

BOOLEAN dm_disabling(void) { return bta_dm_cb.disabling; }

// Reads the flag link_up stored, so an unconnected peer gives FALSE.
BOOLEAN dm_use_ssr(const BD_ADDR peer) {
  const tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(peer);
  return p_dev != nullptr && (p_dev->info & BTA_DM_DI_USE_SSR) != 0;
}

struct tACTION_ROW {
  UINT16 event;
  tBTA_DM_ACTION* action;
};

constexpr tACTION_ROW kActions[] = {
    {BTA_DM_API_ENABLE_EVT, bta_dm_enable},
    {BTA_DM_API_DISABLE_EVT, bta_dm_disable},
    {BTA_DM_API_SET_NAME_EVT, set_dev_name},
    {BTA_DM_API_SET_VISIBILITY_EVT, set_visibility},
    {BTA_DM_API_SET_SCAN_PARAM_EVT, set_scan_param},
    {BTA_DM_API_SET_AFH_CHANNELS_EVT, set_afh_channels},
    {BTA_DM_API_SIG_STRENGTH_EVT, signal_strength},
    {BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT, vendor_specific_command},
    {BTA_DM_API_TX_INQPWR_EVT, tx_inqpower},
    {BTA_DM_ACL_CHANGE_EVT, acl_change},
    {BTA_DM_API_SET_LOCAL_ADDR_EVT, set_local_addr},
    {BTA_DM_API_ENABLE_TEST_MODE_EVT, enable_test_mode},
    {BTA_DM_API_DISABLE_TEST_MODE_EVT, disable_test_mode},
    {BTA_DM_API_EXECUTE_CBACK_EVT, execute_callback},
};

}  // namespace

void bta_dm_install_actions(void) {
  // A fresh device manager for the stack about to start (timers of a previous stack are gone with it).
  std::memset(&bta_dm_cb, 0, sizeof(bta_dm_cb));
  std::memset(&g_eir_timer, 0, sizeof(g_eir_timer));
  bta_dm_pm_reset();
  // The low byte of the event is the slot, so 0x0105 would land in slot 5. The installers below
  // get the same table, and one that writes a slot used here would replace this handler.
  for (const tACTION_ROW& row : kActions) bta_dm_seams.action[row.event & 0x00FF] = row.action;
  bta_dm_sec_install(bta_dm_seams.action);
  bta_dm_pm_install(bta_dm_seams.action);
  bta_dm_link_install(bta_dm_seams.action);
  bta_dm_eir_install(bta_dm_seams.action);
  bta_dm_le_install(bta_dm_seams.action);
  bta_dm_switch_install(bta_dm_seams.action);
  bta_dm_search_install();
  // The API functions reach the control block through these two hooks, so both must be set before
  // BTA_EnableBluetooth or BTA_DmUseSsr is called.
  bta_dm_seams.disabling = dm_disabling;
  bta_dm_seams.use_ssr = dm_use_ssr;
}
