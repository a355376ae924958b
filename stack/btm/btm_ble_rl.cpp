// The controller's resolving list, kept in step with the bonded devices: through the HCI commands
// when the controller has LL privacy, else through the vendor command 0xFCE9. Operations are
// answered strictly in the order they were sent; address resolution is switched only with
// advertising, scanning and the background connection stopped, since a controller refuses list
// changes while an activity needs resolution. BTU task only.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_ble_vendor_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

namespace {

// A vendor return starts with the status at byte 0 and the sub-operation at byte 1, so the count
// sits at byte 2. A return no longer than that carries no count.
constexpr UINT8 kVscCountAt = 2;      // free count or size in a vendor return
constexpr UINT8 kVscReadAddrAt = 26;  // peer address in the vendor read's return
constexpr UINT8 kHciReadAddrAt = 1;
// Lengths include the sub-operation byte: the add is 1 + 16 (IRK) + 1 (address type) + 6 (address)
// = 24, the remove 1 + 1 + 6 = 8, the read 1 + 1 (slot) = 2.
constexpr UINT8 kAddLen = 24, kRemoveLen = 8, kClearLen = 1, kReadLen = 2;
// Suspended activities.
constexpr UINT8 BTM_BLE_SUSPENDED_ADV = 0x04;
constexpr UINT8 BTM_BLE_SUSPENDED_SCAN = 0x02;
constexpr UINT8 BTM_BLE_SUSPENDED_BG_CONN = 0x01;

tBTM_BLE_PRIVACY_CB& pcb() { return btm_ble_privacy_cb; }

// Chooses between the two command sets for each operation. Slots are marked in the mask only when
// this is false, because the HCI commands name a device by its identity address.
bool ll_privacy() { return (btm_cb.devcb.local_le_features[0] & BTM_LE_FEAT_LL_PRIVACY) != 0; }

bool zero_addr(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

bool in_use(const tBTM_SEC_DEV& rec) { return (rec.sec_flags & BTM_SEC_IN_USE) != 0; }

// ----- Pending-operation ring -------------------------------------------------------------------

bool enqueue(const BD_ADDR bda, UINT8 op) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  // Callers check for room before they send, so this refusal is a second guard. It also keeps a
  // list size of 0 away from the modulo below.
  if (c.q_count >= c.max_irk_list_sz) return false;
  bdaddr_copy(c.pending[c.q_next].bd_addr, bda);
  c.pending[c.q_next].op = op;
  // The ring uses as many entries as the list has slots, not the whole array: with a size of 4,
  // index 3 goes to (3 + 1) % 4 = 0.
  c.q_next = static_cast<UINT8>((c.q_next + 1) % c.max_irk_list_sz);
  ++c.q_count;
  return true;
}

// Takes the oldest entry and gives its address, which is how a completion learns its device.
// Answers must therefore come in sending order. An op that differs from the expected one is
// logged, and the entry is consumed all the same.
bool dequeue(BD_ADDR bda, UINT8 op) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.q_count == 0) {
    BTM_TRACE_ERROR("no pending resolving list operation");
    return false;
  }
  const tBTM_BLE_RL_PENDING& e = c.pending[c.q_pending];
  if (e.op != op) BTM_TRACE_WARNING("resolving list answer %d for pending operation %d", op, e.op);
  bdaddr_copy(bda, e.bd_addr);
  c.q_pending = static_cast<UINT8>((c.q_pending + 1) % c.max_irk_list_sz);
  --c.q_count;
  return true;
}

// Walks q_count entries from the oldest, wrapping at the list size. Load and remove use it to
// avoid repeating an operation for a device while the first is unanswered.
bool op_pending(const BD_ADDR bda, UINT8 op) {
  const tBTM_BLE_PRIVACY_CB& c = pcb();
  for (UINT8 i = 0, at = c.q_pending; i < c.q_count; ++i, at = static_cast<UINT8>((at + 1) % c.max_irk_list_sz))
    if (c.pending[at].op == op && bdaddr_cmp(c.pending[at].bd_addr, bda) == 0) return true;
  return false;
}

// ----- Vendor slot mask -------------------------------------------------------------------------

// The first free vendor slot, or the list size when every slot is taken.
UINT8 find_free_index() {
  const tBTM_BLE_PRIVACY_CB& c = pcb();
  // Slot 10 is bit 2 of byte 1 (10 / 8 = 1, 10 % 8 = 2).
  for (UINT8 i = 0; i < c.max_irk_list_sz; ++i)
    if (!(c.irk_index_mask[i / 8] & (1u << (i % 8)))) return i;
  return c.max_irk_list_sz;
}
void set_index(UINT8 i, bool used) {
  if (i >= pcb().max_irk_list_sz) return;
  if (used)
    pcb().irk_index_mask[i / 8] |= static_cast<UINT8>(1u << (i % 8));
  else
    pcb().irk_index_mask[i / 8] &= static_cast<UINT8>(~(1u << (i % 8)));
}

// ----- Activities -------------------------------------------------------------------------------

BOOLEAN suspend_activity() {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  // A disable with to_resume FALSE followed by an enable comes here twice; if the first pass
  // stopped something, it is already recorded and there is nothing more to do.
  if (c.suspended != 0) return TRUE;
  // A direct connection being set up is not interrupted; the caller gets FALSE and has to give up
  // its change.
  if (btm_ble_get_conn_st() == BLE_DIR_CONN) {
    BTM_TRACE_ERROR("resolvinglist can not be edited, EnQ now");
    return FALSE;
  }
  if (btm_ble_cb.adv_on) {
    btm_ble_stop_adv();
    c.suspended |= BTM_BLE_SUSPENDED_ADV;
  }
  if (btm_ble_cb.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) {
    btm_ble_stop_scan();
    c.suspended |= BTM_BLE_SUSPENDED_SCAN;
  }
  if (btm_ble_suspend_bg_conn()) c.suspended |= BTM_BLE_SUSPENDED_BG_CONN;
  return TRUE;
}

// The bits are copied and cleared before the restarts, so a call that comes back into this code
// during a restart finds nothing recorded as suspended.
void resume_activity() {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  const UINT8 s = c.suspended;
  c.suspended = 0;
  if (s & BTM_BLE_SUSPENDED_ADV) btm_ble_set_connectability(btm_ble_cb.connectable_mode);
  if (s & BTM_BLE_SUSPENDED_SCAN) btm_ble_start_scan();
  if (s & BTM_BLE_SUSPENDED_BG_CONN) btm_ble_resume_bg_conn();
}

void switch_resolution(bool on) {
  if (ll_privacy())
    btsnd_hcic_ble_set_addr_resolution_enable(on ? 1 : 0);
  else
    btm_ble_vendor_feature_switch(on ? TRUE : FALSE, BTM_BLE_RPA_ENABLE);
}

// ----- Vendor commands --------------------------------------------------------------------------

void put_addr_le(UINT8* p, const BD_ADDR a) {
  // Record addresses are held most significant byte first and go out reversed: 11:22:33:44:55:66
  // is written as 66 55 44 33 22 11.
  for (int i = 0; i < BD_ADDR_LEN; ++i) p[i] = a[BD_ADDR_LEN - 1 - i];
}

// The vendor list commands share one completion callback, which tells them apart by the
// sub-operation byte in the return.
bool vsc(const UINT8* params, UINT8 len) {
  return BTM_VendorSpecificCommand(HCI_VENDOR_BLE_VSC, len, params, btm_ble_resolving_list_vsc_op_cmpl) ==
         BTM_CMD_STARTED;
}

// Byte 0 is the sub-operation, 1-16 the IRK, 17 the identity address type and 18-23 the identity
// address. The slot is not sent; it is tracked on our side for the later read.
bool vsc_add(const tBTM_SEC_DEV* p) {
  UINT8 b[kAddLen] = {BTM_BLE_META_ADD_IRK_ENTRY};
  std::memcpy(b + 1, p->irk, BT_OCTET16_LEN);
  b[17] = p->static_addr_type;
  put_addr_le(b + 18, p->static_addr);
  return vsc(b, kAddLen);
}

bool vsc_remove(const tBTM_SEC_DEV* p) {
  UINT8 b[kRemoveLen] = {BTM_BLE_META_REMOVE_IRK_ENTRY, p->static_addr_type};
  put_addr_le(b + 2, p->static_addr);
  return vsc(b, kRemoveLen);
}

// ----- Completions ------------------------------------------------------------------------------

void cmpl_resolving_list(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  // HCI completions go to the same handlers as the vendor ones; the handlers tell the two forms
  // apart by length.
  switch (opcode) {
    case HCI_BLE_ADD_DEV_RESOLVING_LIST: btm_ble_add_resolving_list_entry_complete(p, len); break;
    case HCI_BLE_RM_DEV_RESOLVING_LIST: btm_ble_remove_resolving_list_entry_complete(p, len); break;
    case HCI_BLE_CLEAR_RESOLVING_LIST: btm_ble_clear_resolving_list_complete(p, len); break;
    case HCI_BLE_READ_RESOLVABLE_ADDR_PEER: btm_ble_read_resolving_list_entry_complete(p, len); break;
    default: break;
  }
}

BOOLEAN rl_known() { return pcb().max_irk_list_sz != 0; }

}  // namespace

// ----- Initialisation and clearing --------------------------------------------------------------

void btm_ble_resolving_list_init(UINT8 max_irk_list_sz) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (max_irk_list_sz == 0) return;
  c.max_irk_list_sz = max_irk_list_sz;
  c.resolving_list_avail_size = max_irk_list_sz;
  std::memset(c.irk_index_mask, 0, sizeof(c.irk_index_mask));
  std::memset(c.pending, 0, sizeof(c.pending));
  c.q_next = c.q_pending = c.q_count = 0;
  BTM_TRACE_DEBUG("btm_ble_resolving_list_init max_irk_list_sz = %d", max_irk_list_sz);
  // Brings the controller's list to the same empty state as the mask and the ring. The clear is
  // not queued, so its completion must not dequeue.
  btm_ble_clear_resolving_list();
}

void btm_ble_clear_resolving_list(void) {
  if (ll_privacy()) {
    btsnd_hcic_ble_clear_resolving_list();
  } else {
    const UINT8 b[kClearLen] = {BTM_BLE_META_CLEAR_IRK_LIST};
    vsc(b, kClearLen);
  }
}

// While max_irk_list_sz is 0, a vendor answer only supplies the size: the init then sends a second
// clear, whose answer takes the path below. A failed clear leaves the bookkeeping unchanged.
void btm_ble_clear_resolving_list_complete(const UINT8* p, UINT16 len) {
  if (len < 1 || p[0] != HCI_SUCCESS) return;
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (len > kVscCountAt) {
    // The vendor list reports its size with the clear.
    const UINT8 size = p[kVscCountAt];
    if (c.max_irk_list_sz == 0 && size != 0) {
      btm_ble_resolving_list_init(size);
      return;  // init cleared again; that answer finishes the job
    }
    std::memset(c.irk_index_mask, 0, sizeof(c.irk_index_mask));
  }
  c.resolving_list_avail_size = c.max_irk_list_sz;
  // A stale bit would make btm_ble_resolving_list_load_dev report the device as already listed and
  // send nothing.
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec)
    rec.in_controller_list &= static_cast<UINT8>(~BTM_RESOLVING_LIST_BIT);
}

// ----- Loading and removing devices -------------------------------------------------------------

BOOLEAN btm_ble_resolving_list_load_dev(tBTM_SEC_DEV* p_dev_rec) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.max_irk_list_sz == 0 || p_dev_rec == nullptr) return FALSE;
  if (!in_use(*p_dev_rec) || !(p_dev_rec->key_type & (BTM_LE_KEY_PID | BTM_LE_KEY_LID))) {
    BTM_TRACE_ERROR("Device not a RPA enabled device");
    return FALSE;
  }
  // A listed device counts as success, and so does one whose add is still unanswered.
  if ((p_dev_rec->in_controller_list & BTM_RESOLVING_LIST_BIT) ||
      op_pending(p_dev_rec->bd_addr, BTM_BLE_META_ADD_IRK_ENTRY)) {
    BTM_TRACE_ERROR("Device already in Resolving list");
    return TRUE;
  }
  if (c.resolving_list_avail_size == 0) return FALSE;
  // A full vendor slot mask or a full ring of pending answers refuses the add: the answer could not
  // be told apart from another's.
  const UINT8 index = ll_privacy() ? 0 : find_free_index();
  if (index >= c.max_irk_list_sz || c.q_count >= c.max_irk_list_sz) return FALSE;
  const UINT8 rl_state = c.rl_state;
  // Resolution must be off during the change. With to_resume FALSE the stopped activities stay
  // stopped until the enable at the end restarts them; if they cannot be stopped, nothing is sent.
  if (rl_state != 0 && !btm_ble_disable_resolving_list(rl_state, FALSE)) return FALSE;

  bool sent;
  if (ll_privacy()) {
    // A record without an identity address is entered under the address it is known by. The record
    // itself is changed, so that a later remove or read names the same entry.
    if (zero_addr(p_dev_rec->static_addr)) {
      bdaddr_copy(p_dev_rec->static_addr, p_dev_rec->bd_addr);
      p_dev_rec->static_addr_type = p_dev_rec->ble_addr_type;
    }
    sent = btsnd_hcic_ble_add_device_resolving_list(p_dev_rec->static_addr_type, p_dev_rec->static_addr,
                                                    p_dev_rec->irk, btm_ble_local_irk()) != FALSE;
  } else {
    sent = vsc_add(p_dev_rec);
  }
  if (sent) {
    // Marked when sent, not when answered: the slot is taken at once, so another load before the
    // completion picks a different one. The free count moves with the answer.
    p_dev_rec->in_controller_list |= BTM_RESOLVING_LIST_BIT;
    if (!ll_privacy()) {
      p_dev_rec->resolving_list_index = index;
      set_index(index, true);
    }
    enqueue(p_dev_rec->bd_addr, BTM_BLE_META_ADD_IRK_ENTRY);
  }
  if (rl_state != 0) btm_ble_enable_resolving_list(rl_state);
  return sent ? TRUE : FALSE;
}

// Switches resolution off and on around the removal, as the load does. The list bit and the vendor
// slot are released once the command is sent; the free count follows in the completion. The
// identity address must still be in the record, since both commands name the entry by it.
void btm_ble_resolving_list_remove_dev(tBTM_SEC_DEV* p_dev_rec) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.max_irk_list_sz == 0 || p_dev_rec == nullptr) return;
  const UINT8 rl_state = c.rl_state;
  if (rl_state != 0 && !btm_ble_disable_resolving_list(rl_state, FALSE)) return;
  if ((p_dev_rec->in_controller_list & BTM_RESOLVING_LIST_BIT) &&
      !op_pending(p_dev_rec->bd_addr, BTM_BLE_META_REMOVE_IRK_ENTRY) && c.q_count < c.max_irk_list_sz) {
    bool sent;
    if (ll_privacy())
      sent = btsnd_hcic_ble_rm_device_resolving_list(p_dev_rec->static_addr_type, p_dev_rec->static_addr) != FALSE;
    else
      sent = vsc_remove(p_dev_rec);
    if (sent) {
      p_dev_rec->in_controller_list &= static_cast<UINT8>(~BTM_RESOLVING_LIST_BIT);
      if (!ll_privacy()) set_index(p_dev_rec->resolving_list_index, false);
      p_dev_rec->resolving_list_index = 0;
      enqueue(p_dev_rec->bd_addr, BTM_BLE_META_REMOVE_IRK_ENTRY);
    }
  } else {
    BTM_TRACE_ERROR("Device not in Resolving list");
  }
  if (rl_state != 0) btm_ble_enable_resolving_list(rl_state);
}

// Asks the controller for the peer's current private address; the completion finds the device
// through the ring. BTM_WRONG_MODE means no list or no entry for the device, BTM_NO_RESOURCES a
// full ring or a command that was not sent.
UINT8 btm_ble_read_resolving_list_entry(tBTM_SEC_DEV* p_dev_rec) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.max_irk_list_sz == 0 || p_dev_rec == nullptr || !(p_dev_rec->in_controller_list & BTM_RESOLVING_LIST_BIT))
    return BTM_WRONG_MODE;
  if (c.q_count >= c.max_irk_list_sz) return BTM_NO_RESOURCES;
  bool sent;
  if (ll_privacy()) {
    sent = btsnd_hcic_ble_read_resolvable_addr_peer(p_dev_rec->static_addr_type, p_dev_rec->static_addr) != FALSE;
  } else {
    const UINT8 b[kReadLen] = {BTM_BLE_META_READ_IRK_ENTRY, p_dev_rec->resolving_list_index};
    sent = vsc(b, kReadLen);
  }
  if (!sent) return BTM_NO_RESOURCES;
  enqueue(p_dev_rec->bd_addr, BTM_BLE_META_READ_IRK_ENTRY);
  return BTM_CMD_STARTED;
}

// ----- Completions ------------------------------------------------------------------------------

void btm_ble_add_resolving_list_entry_complete(const UINT8* p, UINT16 len) {
  if (len < 1) return;
  tBTM_BLE_PRIVACY_CB& c = pcb();
  BD_ADDR bda;
  // Dequeued before the status is looked at: a failed operation was queued too, and leaving its
  // entry would shift later answers onto the wrong devices.
  if (!dequeue(bda, BTM_BLE_META_ADD_IRK_ENTRY)) return;
  if (p[0] == HCI_ERR_MEMORY_FULL) {
    BTM_TRACE_ERROR("Resolving list Full ");
    c.resolving_list_avail_size = 0;
  } else if (p[0] == HCI_SUCCESS) {
    // The vendor return carries the controller's own free count, which is taken over. The HCI
    // return has none, so the count is kept by hand.
    if (len > kVscCountAt)
      c.resolving_list_avail_size = p[kVscCountAt];
    else if (c.resolving_list_avail_size > 0)
      --c.resolving_list_avail_size;
  }
}

void btm_ble_remove_resolving_list_entry_complete(const UINT8* p, UINT16 len) {
  if (len < 1) return;
  tBTM_BLE_PRIVACY_CB& c = pcb();
  BD_ADDR bda;
  if (!dequeue(bda, BTM_BLE_META_REMOVE_IRK_ENTRY)) return;
  if (p[0] != HCI_SUCCESS) return;
  if (len > kVscCountAt)
    c.resolving_list_avail_size = p[kVscCountAt];
  else if (c.resolving_list_avail_size < c.max_irk_list_sz)
    ++c.resolving_list_avail_size;
}

void btm_ble_read_resolving_list_entry_complete(const UINT8* p, UINT16 len) {
  if (len < 1) return;
  BD_ADDR bda;
  if (!dequeue(bda, BTM_BLE_META_READ_IRK_ENTRY)) return;
  if (p[0] != HCI_SUCCESS) return;
  // The peer address only when the return holds it: the vendor return at bytes 26-31, the HCI one
  // right after the status.
  const UINT16 at = len > kVscCountAt + BD_ADDR_LEN ? kVscReadAddrAt : kHciReadAddrAt;
  // Seven bytes (status and address) select offset 1, and 1 + 6 = 7 fits. A vendor return needs 26
  // + 6 = 32 bytes; lengths 9 to 31 select offset 26 and stop here.
  if (len < at + BD_ADDR_LEN) return;
  BD_ADDR rpa;
  for (int i = 0; i < BD_ADDR_LEN; ++i) rpa[i] = p[at + BD_ADDR_LEN - 1 - i];
  btm_ble_refresh_peer_rpa(bda, rpa, BTM_BLE_ADDR_PSEUDO);
}

void btm_ble_resolving_list_vsc_op_cmpl(tBTM_VSC_CMPL* p_params) {
  if (p_params == nullptr || p_params->p_param_buf == nullptr || p_params->param_len < 2) return;
  const UINT8* p = p_params->p_param_buf;
  const UINT16 len = p_params->param_len;
  switch (p[1]) {
    case BTM_BLE_META_CLEAR_IRK_LIST: btm_ble_clear_resolving_list_complete(p, len); break;
    case BTM_BLE_META_ADD_IRK_ENTRY: btm_ble_add_resolving_list_entry_complete(p, len); break;
    case BTM_BLE_META_REMOVE_IRK_ENTRY: btm_ble_remove_resolving_list_entry_complete(p, len); break;
    case BTM_BLE_META_READ_IRK_ENTRY: btm_ble_read_resolving_list_entry_complete(p, len); break;
    default: break;
  }
}

// ----- Address resolution on and off ------------------------------------------------------------

void btm_ble_enable_resolving_list(UINT8 rl_mask) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  const UINT8 was = c.rl_state;
  c.rl_state |= rl_mask;
  // Only the step from no activity to some switches resolution on: with 0x04 set, adding 0x02
  // gives 0x06 and sends nothing.
  if (was != 0 || c.rl_state == 0 || c.max_irk_list_sz == 0) return;
  if (!suspend_activity()) {
    // The new bits are taken back, so that rl_state does not claim a resolution that was not
    // switched on.
    c.rl_state = was;
    return;
  }
  switch_resolution(true);
  resume_activity();
}

// From 0x06, clearing 0x02 leaves 0x04 and resolution stays on; clearing 0x04 next reaches 0 and
// switches it off. FALSE means no list, or a direct connection that blocks the switch. After a
// call with to_resume FALSE the caller must follow with an enable, or the stopped activities stay
// stopped.
BOOLEAN btm_ble_disable_resolving_list(UINT8 rl_mask, BOOLEAN to_resume) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.max_irk_list_sz == 0) return FALSE;
  const UINT8 was = c.rl_state;
  c.rl_state &= static_cast<UINT8>(~rl_mask);
  if (was == 0 || c.rl_state != 0) return TRUE;
  if (!suspend_activity()) {
    c.rl_state = was;
    return FALSE;
  }
  switch_resolution(false);
  if (to_resume) resume_activity();
  return TRUE;
}

void btm_ble_enable_resolving_list_for_platform(UINT8 rl_mask) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.max_irk_list_sz == 0) return;
  bool wanted;
  // With the white list in use, resolution is wanted only if some device is on both lists.
  // Otherwise one entry in the resolving list is enough, seen as fewer free slots than the list's
  // size.
  if (btm_ble_cb.wl_state != 0) {
    wanted = false;
    for (const tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec)
      if (in_use(rec) && (rec.in_controller_list & BTM_WHITE_LIST_BIT) &&
          (rec.in_controller_list & BTM_RESOLVING_LIST_BIT))
        wanted = true;
  } else {
    wanted = c.resolving_list_avail_size < c.max_irk_list_sz;
  }
  if (wanted)
    btm_ble_enable_resolving_list(rl_mask);
  else
    btm_ble_disable_resolving_list(rl_mask, TRUE);
}

// ----- Seams ------------------------------------------------------------------------------------

namespace {
void enable_scan() { btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_SCAN); }
void enable_adv(BOOLEAN enable) {
  if (enable)
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_ADV);
  else
    btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
}
}  // namespace

void btm_ble_rl_install_seams(void) {
  btu_seams.ble_resolving_list = cmpl_resolving_list;
  btm_devctl_seams.btm_ble_resolving_list_init = btm_ble_resolving_list_init;
  btm_devctl_seams.btm_ble_resolving_list_known = rl_known;
  btm_ble_privacy_seams.enable_scan = enable_scan;
  btm_ble_privacy_seams.enable_adv = enable_adv;
  // btm_sec_save_le_key calls the load hook when an identity key is saved, and
  // btm_sec_clear_ble_keys the remove hook before it wipes the keys.
  btm_ble_sec_privacy_hooks.load_dev = btm_ble_resolving_list_load_dev;
  btm_ble_sec_privacy_hooks.remove_dev = btm_ble_resolving_list_remove_dev;
}
