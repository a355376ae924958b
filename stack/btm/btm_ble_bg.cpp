// LE background connections: the background device list mirrored into the controller's white list
// through a queue of pending changes (the list may not change while a user holds it), auto and
// selective connection, the queue of direct connections, LE Connection Complete and the follow-up
// after every LE connection event.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

namespace {

// The vendor white-list add with attributes.
constexpr UINT16 HCI_VSC_BLE_LE_EXTENSIONS = 0xFCE9;
constexpr UINT8 BTM_BLE_VSC_SUB_WL_ADD_ATTR = 0x0E;

// Background scan defaults by connection type.
constexpr UINT16 BTM_BLE_SCAN_SLOW_INT_1 = 2048;
constexpr UINT16 BTM_BLE_SCAN_SLOW_WIN_1 = 18;
constexpr UINT16 BTM_BLE_SCAN_FAST_INT = 96;
// 48 of 96 units is 30 ms out of every 60 ms, half of the radio's time.
constexpr UINT16 BTM_BLE_SCAN_FAST_WIN = 48;
// Connection parameters of background connections.
constexpr UINT16 BTM_BLE_CONN_INT_MIN_DEF = 24;
constexpr UINT16 BTM_BLE_CONN_INT_MAX_DEF = 40;
constexpr UINT16 BTM_BLE_CONN_SLAVE_LATENCY_DEF = 0;
// HCI counts connection intervals in 1.25 ms and the supervision timeout in 10 ms, so these
// defaults ask for 30 to 50 ms and 20 s.
constexpr UINT16 BTM_BLE_CONN_TIMEOUT_DEF = 2000;

constexpr UINT8 HCI_ERR_DIRECTED_ADV_TIMEOUT = 0x3C;
constexpr UINT8 HCI_ERR_HOST_REJECT_DEVICE = 0x0F;
constexpr UINT8 BTM_VND_EVT_BLE_CONN_FOLLOW_UP = 20;
constexpr UINT8 SP_ADV_WL = 1;  // scanner filter policy: white list only
constexpr UINT8 BTM_BLE_DUPLICATE_ENABLE = 1;
constexpr UINT8 ROLE_UNKNOWN = 0xFF;

tBTM_LE_BLOCK& cb() { return btm_ble_cb; }

// With these defaults in place a direct request is refused, so btm_send_pending_direct_conn
// empties its queue and returns FALSE.
BOOLEAN refuse_direct(void*) { return FALSE; }
BOOLEAN refuse_att(const BD_ADDR) { return FALSE; }
void no_l2c_conn(UINT16, UINT8, const BD_ADDR, UINT8, UINT16, UINT16, UINT16) {}
void no_l2c_conn_failed(UINT8) {}

// The fallback comes from the caller, so one undefined scan_int becomes 2048 for auto connection
// and 96 for selective connection.
UINT16 bg_value(UINT16 v, UINT16 fallback) { return v != BTM_BLE_CONN_PARAM_UNDEF ? v : fallback; }

// ----- The background list ----------------------------------------------------------------------

// Adds or clears `*p_attr` for the address; *p_attr becomes what the entry keeps.
bool update_bg_conn_list(bool add, const BD_ADDR bda, UINT8* p_attr) {
  tBTM_LE_BLOCK& c = cb();
  // Both limits apply to adds only. A removal must get through when the list or the controller is
  // full, since it is what makes room.
  if (add && (c.bg_dev_num >= BTM_BLE_MAX_BG_CONN_DEV_NUM || btm_cb.devcb.num_empty_filter == 0)) {
    BTM_TRACE_ERROR("num_empty_filter = %d", btm_cb.devcb.num_empty_filter);
    return false;
  }
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM; ++i) {
    tBTM_BLE_BG_DEV& e = c.bg_dev_list[i];
    if (!e.in_use || bdaddr_cmp(e.bd_addr, bda) != 0) continue;
    // The attributes are bits that come and go separately. An entry held for background connection
    // and for advertising survives the removal of one and reports the other back through p_attr.
    if (add)
      e.attr |= *p_attr;
    else
      e.attr &= static_cast<UINT8>(~*p_attr);
    *p_attr = e.attr;
    if (e.attr == 0) {
      // The list stays contiguous: the following entries move up.
      for (int j = i; j + 1 < BTM_BLE_MAX_BG_CONN_DEV_NUM; ++j) c.bg_dev_list[j] = c.bg_dev_list[j + 1];
      // The shift leaves the last slot a copy of its neighbour or unchanged, so it is cleared;
      // otherwise a full list would keep its final device twice.
      std::memset(&c.bg_dev_list[BTM_BLE_MAX_BG_CONN_DEV_NUM - 1], 0, sizeof(tBTM_BLE_BG_DEV));
      --c.bg_dev_num;
    }
    return true;
  }
  // Removing an unlisted address fails here, so update_with_attr stops before it disturbs the
  // white list or its users.
  if (!add) return false;
  for (tBTM_BLE_BG_DEV& e : c.bg_dev_list) {
    if (e.in_use) continue;
    BTM_TRACE_DEBUG("add new WL entry in bg_dev_list");
    bdaddr_copy(e.bd_addr, bda);
    e.in_use = TRUE;
    e.attr = *p_attr;
    ++c.bg_dev_num;
    return true;
  }
  return false;
}

// Counts the devices worth initiating to: marked for background connection and not yet connected
// over LE. Entries kept only for advertising don't count, and at zero start_auto_conn sends
// nothing.
int count_candidates() {
  int n = 0;
  for (const tBTM_BLE_BG_DEV& e : cb().bg_dev_list)
    if (e.in_use && (e.attr & BTM_BLE_WL_ATTR_BG_BIT) && !BTM_IsAclConnectionUp(e.bd_addr, BT_TRANSPORT_LE)) ++n;
  return n;
}

// ----- The white list ---------------------------------------------------------------------------

int wl_held_index(const BD_ADDR bda) {
  // wl_held records which devices the controller has been given, under the address the caller
  // used, even where the identity address was sent in its place.
  const tBTM_LE_BLOCK& c = cb();
  for (int i = 0; i < c.wl_held_num; ++i)
    if (bdaddr_cmp(c.wl_held[i], bda) == 0) return i;
  return -1;
}

void wl_held_drop(const BD_ADDR bda) {
  tBTM_LE_BLOCK& c = cb();
  const int i = wl_held_index(bda);
  if (i < 0) return;
  for (int j = i; j + 1 < c.wl_held_num; ++j) bdaddr_copy(c.wl_held[j], c.wl_held[j + 1]);
  --c.wl_held_num;
}

// Finishes the oldest outstanding vendor add. The answer is matched by position alone, so every
// add that goes out needs its entry in wl_add_q. After reset_bg_conn the queue is empty and a late
// answer is ignored.
void vsc_wl_add_cmpl(tBTM_VSC_CMPL* p) {
  tBTM_LE_BLOCK& c = cb();
  // Answers come in the order the adds went out.
  if (c.wl_add_pending == 0) return;
  // Copied, not referenced, because the shift that follows overwrites slot 0.
  const auto add = c.wl_add_q[0];
  for (int j = 0; j + 1 < c.wl_add_pending; ++j) c.wl_add_q[j] = c.wl_add_q[j + 1];
  --c.wl_add_pending;
  // An answer too short to hold a status counts as a failure, so a new entry is taken out of
  // wl_held again.
  const UINT8 status = p->param_len >= 2 ? p->p_param_buf[0] : 0xFF;
  if (p->param_len < 2) BTM_TRACE_ERROR("wrong length for btm_ble_ziva_vsc_cmpl_cback");
  BTM_TRACE_DEBUG("Add white list entry with attrubute status = %d", status);
  // Rewriting the attributes of a device already held takes no further controller entry, so
  // neither the free count nor wl_held changes.
  if (!add.new_entry) return;
  if (status != 0) {
    wl_held_drop(add.bd_addr);
    return;
  }
  // The free count falls only once the controller confirms. The test keeps the unsigned count from
  // wrapping from 0 to 255.
  if (btm_cb.devcb.num_empty_filter > 0) --btm_cb.devcb.num_empty_filter;
}

bool zero_addr(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

// The top two bits of a resolvable private address are 01: 0x5A & 0xC0 gives 0x40 and matches,
// while 0xC3 gives 0xC0 and does not.
bool resolvable_private(const BD_ADDR a) { return (a[0] & 0xC0) == 0x40; }

// Sends one queued change to the controller. False means nothing was sent and the change must stay
// queued; true lets btm_ble_wl_apply_pending free its slot, also where there was nothing to send.
bool wl_apply_one(bool add, const BD_ADDR bda, UINT8 attr) {
  tBTM_LE_BLOCK& c = cb();
  UINT8 dev_type = 0, addr_type = 0;
  BTM_ReadDevInfo(bda, &dev_type, &addr_type);
  tBTM_SEC_DEV* p_rec = btm_find_dev(bda);
  // A record without the LE device type is treated as no record, so neither its identity address
  // nor its list flag is used.
  if (p_rec != nullptr && !(p_rec->device_type & BT_DEVICE_TYPE_BLE)) p_rec = nullptr;
  const bool has_identity = p_rec != nullptr && !zero_addr(p_rec->static_addr);
  // Only a removal that leaves no attribute deletes the entry. With attributes left it goes on to
  // the vendor add, which writes the reduced set.
  if (!add && attr == 0) {
    if (!btsnd_hcic_ble_remove_from_white_list(addr_type, bda)) return false;
    // A bonded device may sit in the list under its identity.
    if (has_identity && bdaddr_cmp(p_rec->static_addr, bda) != 0)
      btsnd_hcic_ble_remove_from_white_list(p_rec->static_addr_type, p_rec->static_addr);
    if (p_rec != nullptr) p_rec->in_controller_list &= static_cast<UINT8>(~BTM_WHITE_LIST_BIT);
    wl_held_drop(bda);
    return true;
  }
  // A private address changes; the controller has to know a bonded device by its identity.
  BD_ADDR target;
  bdaddr_copy(target, bda);
  if (add && p_rec != nullptr && p_rec->ble_addr_type == BLE_ADDR_RANDOM && resolvable_private(bda)) {
    if (!has_identity) return true;  // nothing lasting to put there
    bdaddr_copy(target, p_rec->static_addr);
    addr_type = p_rec->static_addr_type;
  }
  if (c.wl_add_pending >= BTM_BLE_MAX_BG_CONN_DEV_NUM) return false;  // waits for the answers
  // Looked up by the caller's address, not by target, because that is how wl_held stores it. A
  // later change to the same device is then not counted as a second entry.
  const bool new_entry = wl_held_index(bda) < 0;
  UINT8 params[9];
  params[0] = BTM_BLE_VSC_SUB_WL_ADD_ATTR;
  params[1] = addr_type;
  // HCI carries addresses lowest byte first: for 11:22:33:44:55:66, params[2] is 0x66 and
  // params[7] is 0x11.
  for (int i = 0; i < BD_ADDR_LEN; ++i) params[2 + i] = target[BD_ADDR_LEN - 1 - i];
  params[8] = attr;
  // The command goes out before any bookkeeping, so a refusal for lack of resources leaves no
  // trace and the change can be retried as it stands.
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_LE_EXTENSIONS, sizeof(params), params, vsc_wl_add_cmpl) ==
      BTM_NO_RESOURCES)
    return false;
  if (p_rec != nullptr) p_rec->in_controller_list |= BTM_WHITE_LIST_BIT;
  bdaddr_copy(c.wl_add_q[c.wl_add_pending].bd_addr, bda);
  c.wl_add_q[c.wl_add_pending++].new_entry = new_entry ? TRUE : FALSE;
  // Entered before the answer arrives, so that another change to this device in the meantime is
  // not taken for new. vsc_wl_add_cmpl takes it back if the controller reports an error.
  if (new_entry && c.wl_held_num < BTM_BLE_MAX_BG_CONN_DEV_NUM) bdaddr_copy(c.wl_held[c.wl_held_num++], bda);
  return true;
}

// Queues a change instead of sending it, since the controller refuses white-list changes while the
// list is in use. The sending happens in btm_ble_wl_apply_pending, just before a user of the list
// starts again.
bool wl_change(bool add, const BD_ADDR bda, UINT8 attr) {
  tBTM_LE_BLOCK& c = cb();
  const UINT8 empty = btm_cb.devcb.num_empty_filter;
  if ((add && empty == 0) || (!add && empty == btm_cb.devcb.white_list_size)) {
    BTM_TRACE_ERROR("WL full or empty, unable to update to WL. num_entry available: %d", empty);
    return false;
  }
  // Every user lets go of the list while it changes.
  const bool adv_was_user = (c.wl_state & BTM_BLE_WL_ADV) != 0 && c.adv_on;
  btm_ble_suspend_bg_conn();
  if (adv_was_user) btm_ble_stop_adv();

  tBTM_BLE_WL_OP* p_op = nullptr;
  // An address has one slot, and a newer change overwrites the waiting one. Nothing is lost,
  // because attr is the full set the entry keeps: a background add followed by an advertising add
  // leaves one operation with both bits.
  for (tBTM_BLE_WL_OP& op : c.wl_op_q)
    if (op.in_use && bdaddr_cmp(op.bd_addr, bda) == 0) p_op = &op;
  if (p_op == nullptr)
    for (tBTM_BLE_WL_OP& op : c.wl_op_q)
      if (!op.in_use) {
        p_op = &op;
        break;
      }
  if (p_op == nullptr) {
    BTM_TRACE_ERROR("max pending WL operation reached, discard");
  } else {
    p_op->in_use = TRUE;
    p_op->to_add = add;
    bdaddr_copy(p_op->bd_addr, bda);
    p_op->attr = attr;
  }
  // A selective scan can restart at once. An auto connection that was just cancelled is still in
  // BLE_CONN_CANCEL, so this call starts nothing; the change goes out when the cancelled attempt
  // completes and btm_ble_conn_event_follow_up resumes.
  btm_ble_resume_bg_conn();
  if (adv_was_user && (c.connectable_mode || c.discoverable_mode)) {
    // The modes put advertising back as it was.
    btm_ble_set_connectability(c.connectable_mode);
  }
  return true;
}

// ----- Auto and selective connection ------------------------------------------------------------

bool start_auto_conn() {
  tBTM_LE_BLOCK& c = cb();
  // Requiring BLE_CONN_IDLE also holds this back while a cancel is under way, so a second Create
  // Connection can't overtake the end of the first.
  if (c.conn_state != BLE_CONN_IDLE || count_candidates() == 0 ||
      !btm_ble_check_state_combination(BTM_BLE_STATE_INIT_BIT))
    return false;
  c.wl_state |= BTM_BLE_WL_INIT;
  // Must come before Create Connection: once the controller is initiating from the white list, the
  // list can't be changed.
  btm_ble_wl_apply_pending();
  const BD_ADDR none = {};
  // Filter policy 1 makes the controller connect to whichever white-list device it hears first. It
  // ignores the peer address then, so an empty one is passed.
  if (!btsnd_hcic_ble_create_ll_conn(bg_value(c.scan_int, BTM_BLE_SCAN_SLOW_INT_1),
                                     bg_value(c.scan_win, BTM_BLE_SCAN_SLOW_WIN_1), 1, BLE_ADDR_PUBLIC, none,
                                     c.own_addr_type, BTM_BLE_CONN_INT_MIN_DEF, BTM_BLE_CONN_INT_MAX_DEF,
                                     BTM_BLE_CONN_SLAVE_LATENCY_DEF, BTM_BLE_CONN_TIMEOUT_DEF, 0, 0)) {
    // No attempt is running, so the list is released again; the state is still idle and a later
    // resume can retry.
    c.wl_state &= static_cast<UINT8>(~BTM_BLE_WL_INIT);
    return false;
  }
  btm_ble_set_conn_st(BLE_BG_CONN);
  return true;
}

// Cancels a running background attempt and returns false when there is none. A direct connection
// in progress is left alone.
bool stop_auto_conn() {
  tBTM_LE_BLOCK& c = cb();
  if (c.conn_state != BLE_BG_CONN) {
    BTM_TRACE_DEBUG("conn_st = %d, not in auto conn state, can not stop.", c.conn_state);
    return false;
  }
  btsnd_hcic_ble_create_conn_cancel();
  // Not idle yet: the controller ends a cancelled attempt with a Connection Complete carrying an
  // error. evt_conn_complete then sets BLE_CONN_IDLE, and the follow-up may start the next
  // attempt.
  btm_ble_set_conn_st(BLE_CONN_CANCEL);
  c.wl_state &= static_cast<UINT8>(~BTM_BLE_WL_INIT);
  return true;
}

bool start_select_conn(tBTM_BLE_SEL_CBACK* p_cback) {
  tBTM_LE_BLOCK& c = cb();
  // Already scanning for selective connection: the scan goes on undisturbed and p_cback is not
  // stored.
  if (c.scan_activity & BTM_LE_SELECT_CONN_ACTIVE) return true;
  if (p_cback != nullptr) c.p_select_cback = p_cback;
  if (c.bg_dev_num > 0 && count_candidates() > 0 && (c.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) == 0 &&
      !btm_ble_check_state_combination(BTM_BLE_STATE_SLAVE_BIT)) {
    BTM_TRACE_ERROR("peripheral device cannot initiate passive scan for a selective connection");
    return false;
  }
  // As with auto connection, queued changes go out before the scan that filters by the list
  // begins.
  btm_ble_wl_apply_pending();
  c.scan_activity |= BTM_LE_SELECT_CONN_ACTIVE;
  c.wl_state |= BTM_BLE_WL_SCAN;
  c.sfp = SP_ADV_WL;
  c.scan_type = BTM_BLE_SCAN_MODE_PASS;
  btm_ble_privacy_seams.enable_scan();
  // A passive scan sends no scan requests, so the name offered to the callback can come only from
  // data the device advertises by itself.
  btsnd_hcic_ble_set_scan_params(BTM_BLE_SCAN_MODE_PASS, bg_value(c.scan_int, BTM_BLE_SCAN_FAST_INT),
                                 bg_value(c.scan_win, BTM_BLE_SCAN_FAST_WIN), c.own_addr_type, SP_ADV_WL);
  c.scan_duplicate_filter = BTM_BLE_DUPLICATE_ENABLE;
  btm_ble_start_scan();
  return true;
}

bool stop_select_conn() {
  tBTM_LE_BLOCK& c = cb();
  c.p_select_cback = nullptr;
  c.wl_state &= static_cast<UINT8>(~BTM_BLE_WL_SCAN);
  c.scan_activity &= static_cast<UINT8>(~BTM_LE_SELECT_CONN_ACTIVE);
  // Another scan may share the radio; scanning ends only when no activity in the mask remains.
  if ((c.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) == 0) btm_ble_stop_scan();
  return true;
}

// ----- LE Connection Complete and the Create Connection failure ---------------------------------

void evt_conn_complete(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  // A connection handle has 12 bits and the upper four are masked off: 0x2041 becomes 0x0041.
  const UINT16 handle = r.U16() & 0x0FFF;
  UINT8 role = r.U8();
  const UINT8 addr_type = r.U8();
  BD_ADDR bda;
  // The address arrives lowest byte first and is stored highest byte first, hence the loop from
  // the end.
  for (int k = BD_ADDR_LEN - 1; k >= 0; --k) bda[k] = r.U8();
  const UINT16 interval = r.U16();
  const UINT16 latency = r.U16();
  const UINT16 timeout = r.U16();
  // A truncated event is dropped before any state has changed.
  if (!r.ok()) return;
  if (status != 0) {
    // A directed-advertising time-out ends our advertising; anything else ends our initiating.
    if (status != HCI_ERR_DIRECTED_ADV_TIMEOUT) btm_ble_conn_attempt_failed(status);
    role = ROLE_UNKNOWN;
  } else {
    // Types 2 and 3 mark a public or random identity address; the mask reduces them to plain
    // public or random, so 3 becomes 1.
    btm_acl_set_le_peer_air_addr(bda, addr_type & BLE_ADDR_RANDOM, bda);
    btm_ble_l2c_seams.conn_complete(handle, role, bda, addr_type, interval, latency, timeout);
  }
  btm_ble_conn_event_follow_up(role, bda, status);
}

void status_create_conn_failed(UINT16, UINT8 status, const UINT8*, UINT16, UINT8) {
  // Status 0 only says that the attempt has begun, and its Connection Complete will follow. On an
  // error no such event comes, so the failure and the follow-up are handled here.
  if (status == 0) return;
  btm_ble_conn_attempt_failed(status);
  const BD_ADDR none = {};
  btm_ble_conn_event_follow_up(ROLE_UNKNOWN, none, status);
}

// Clear, Add and Remove White List complete.
void cmpl_white_list(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  // An empty reply counts as a failure and leaves the counts as they were.
  const UINT8 status = len > 0 ? p[0] : 0xFF;
  if (status != 0) return;
  UINT8& empty = btm_cb.devcb.num_empty_filter;
  switch (opcode) {
    case HCI_BLE_CLEAR_WHITE_LIST:
      empty = btm_cb.devcb.white_list_size;
      // Has to be emptied with the controller's list, or devices added again would pass for
      // already held and never lower the free count.
      cb().wl_held_num = 0;
      break;
    case HCI_BLE_ADD_WHITE_LIST:
      if (empty > 0) --empty;
      break;
    case HCI_BLE_REMOVE_WHITE_LIST:
      // Kept at or below the list size, which wl_change compares with to recognise an empty list.
      if (empty < btm_cb.devcb.white_list_size) ++empty;
      break;
    default: break;
  }
}

void reset_bg_conn() {
  tBTM_LE_BLOCK& c = cb();
  c.bg_dev_num = 0;
  std::memset(c.bg_dev_list, 0, sizeof(c.bg_dev_list));
  std::memset(c.wl_op_q, 0, sizeof(c.wl_op_q));
  c.wl_held_num = 0;
  // With no adds pending, vendor answers still on their way are ignored and can't be matched to
  // adds made after the reset.
  c.wl_add_pending = 0;
  // Waiting direct requests are forgotten without a call to direct_conn_failed.
  c.conn_pending_num = 0;
  c.conn_state = BLE_CONN_IDLE;
  c.wl_state = 0;
}

}  // namespace

tBTM_BLE_L2C_SEAMS btm_ble_l2c_seams = {refuse_direct, refuse_att, no_l2c_conn, no_l2c_conn_failed};

void btm_ble_bg_seams_reset(void) { btm_ble_l2c_seams = {refuse_direct, refuse_att, no_l2c_conn, no_l2c_conn_failed}; }

void btm_ble_bg_init(void) {
  tBTM_LE_BLOCK& c = cb();
  // Undefined means that no caller has chosen a value, so each connection type uses its own
  // default through bg_value.
  c.scan_int = BTM_BLE_CONN_PARAM_UNDEF;
  c.scan_win = BTM_BLE_CONN_PARAM_UNDEF;
}

void btm_ble_bg_install_seams(void) {
  btu_seams.ble_conn_complete = evt_conn_complete;
  btu_seams.ble_conn_failed = status_create_conn_failed;
  btu_seams.ble_white_list = cmpl_white_list;
  btm_devctl_seams.btm_ble_reset_bg_conn = reset_bg_conn;
}

void btm_ble_wl_apply_pending(void) {
  // Goes in slot order, which may differ from the order of the requests because freed slots are
  // reused. That does no harm, as an address never has two operations waiting.
  for (tBTM_BLE_WL_OP& op : cb().wl_op_q) {
    if (!op.in_use) continue;
    if (!wl_apply_one(op.to_add, op.bd_addr, op.attr)) return;  // the rest waits for the next start
    std::memset(&op, 0, sizeof(op));
  }
}

BOOLEAN btm_ble_suspend_bg_conn(void) {
  switch (cb().bg_conn_type) {
    case BTM_BLE_CONN_AUTO: return stop_auto_conn() ? TRUE : FALSE;
    case BTM_BLE_CONN_SELECTIVE: return stop_select_conn() ? TRUE : FALSE;
    default: return FALSE;
  }
}

BOOLEAN btm_ble_resume_bg_conn(void) {
  tBTM_LE_BLOCK& c = cb();
  switch (c.bg_conn_type) {
    case BTM_BLE_CONN_AUTO: return start_auto_conn() ? TRUE : FALSE;
    case BTM_BLE_CONN_SELECTIVE: return start_select_conn(c.p_select_cback) ? TRUE : FALSE;
    default: return FALSE;
  }
}

UINT8 btm_ble_get_conn_st(void) { return cb().conn_state; }

void btm_ble_conn_attempt_failed(UINT8 status) {
  // Read first, because setting the state to idle erases what kind of attempt failed. Only a
  // direct connection has a requester to inform.
  const bool direct = cb().conn_state == BLE_DIR_CONN;
  btm_ble_set_conn_st(BLE_CONN_IDLE);
  if (direct) btm_ble_l2c_seams.direct_conn_failed(status);
}

// Keeps the initiating bit in step with the state: set for direct and background attempts, cleared
// for idle and cancelling. Changing conn_state without this call would mislead
// btm_ble_check_state_combination.
void btm_ble_set_conn_st(UINT8 new_st) {
  cb().conn_state = new_st;
  if (new_st == BLE_DIR_CONN || new_st == BLE_BG_CONN)
    btm_ble_set_state_bits(BTM_BLE_STATE_INIT_BIT);
  else
    btm_ble_clear_state_bits(BTM_BLE_STATE_INIT_BIT);
}

// Only the pointer is kept, so the caller must take the request out with
// btm_ble_dequeue_direct_conn_req before the block behind it goes away.
void btm_ble_enqueue_direct_conn_req(void* p_lcb) {
  tBTM_LE_BLOCK& c = cb();
  if (c.conn_pending_num >= BTM_BLE_MAX_DIRECT_CONN_REQS) return;
  c.conn_pending_q[c.conn_pending_num++] = p_lcb;
}

void btm_ble_dequeue_direct_conn_req(void* p_lcb) {
  tBTM_LE_BLOCK& c = cb();
  for (UINT8 i = 0; i < c.conn_pending_num; ++i) {
    if (c.conn_pending_q[i] != p_lcb) continue;
    for (UINT8 j = i; j + 1 < c.conn_pending_num; ++j) c.conn_pending_q[j] = c.conn_pending_q[j + 1];
    --c.conn_pending_num;
    return;
  }
}

// Starts the oldest request that is accepted and drops those refused before it. With A, B and C
// waiting, A refused and B accepted, C stays queued. FALSE means that nothing was started and the
// queue is empty.
BOOLEAN btm_send_pending_direct_conn(void) {
  tBTM_LE_BLOCK& c = cb();
  while (c.conn_pending_num > 0) {
    void* p_lcb = c.conn_pending_q[0];
    for (UINT8 j = 0; j + 1 < c.conn_pending_num; ++j) c.conn_pending_q[j] = c.conn_pending_q[j + 1];
    // The request leaves the queue before init_direct_conn runs, so a call back into the queue
    // from there finds it consistent.
    --c.conn_pending_num;
    if (btm_ble_l2c_seams.init_direct_conn(p_lcb)) return TRUE;
  }
  return FALSE;
}

void btm_ble_conn_event_follow_up(UINT8, const BD_ADDR, UINT8 status) {
  tBTM_LE_BLOCK& c = cb();
  // The controller has already stopped directed advertising by itself; the records are corrected
  // first, so that btm_ble_set_connectability starts from the true state.
  if (status == HCI_ERR_DIRECTED_ADV_TIMEOUT) {
    c.adv_on = FALSE;
    c.directed_conn = BTM_BLE_DIR_CONN_NONE;
    btm_ble_clear_state_bits(BTM_BLE_STATE_ALL_ADV_MASK);
  }
  UINT8 handled = 0;
  if (btm_vnd_cback != nullptr) {
    // The callback gets a copy, so whatever it writes there can't alter the decisions that follow.
    UINT8 s = status;
    handled = btm_vnd_cback(BTM_VND_EVT_BLE_CONN_FOLLOW_UP, &s);
  }
  // A nonzero answer from the vendor callback means it has dealt with the event, and connectable
  // mode is not set again here.
  if (handled == 0 && (c.connectable_mode & BTM_BLE_CONNECTABLE_MASK)) btm_ble_set_connectability(c.connectable_mode);
  // After a rejection for lack of resources nothing is started, as an immediate retry would meet
  // the same shortage.
  if (c.conn_state == BLE_CONN_IDLE && status != HCI_ERR_HOST_REJECT_RESOURCES) {
    // Direct requests go first, because the controller runs one connection attempt at a time;
    // background connection gets the radio only when none could start.
    if (!btm_send_pending_direct_conn()) btm_ble_resume_bg_conn();
  }
}

// ----- Selective connection's reports -----------------------------------------------------------

void btm_ble_select_conn_report(const tBTM_BLE_ADV_RPT& rpt) {
  tBTM_LE_BLOCK& c = cb();
  if (c.p_select_cback == nullptr) return;
  // 29 name bytes at most and always a terminator after them.
  UINT8 name[BTM_BLE_SEL_NAME_MAX + 1] = {};
  UINT8 len = 0;
  const UINT8* p_name = BTM_CheckAdvData(c.adv_data_cache, BTM_BLE_AD_TYPE_NAME_CMPL, &len);
  // The shortened name serves only when no complete one was advertised. With neither, the callback
  // receives an empty name.
  if (p_name == nullptr) p_name = BTM_CheckAdvData(c.adv_data_cache, BTM_BLE_AD_TYPE_NAME_SHORT, &len);
  // A 35-byte name is cut to its first 29 bytes, and name[29] stays zero.
  if (p_name != nullptr) std::memcpy(name, p_name, len < BTM_BLE_SEL_NAME_MAX ? len : BTM_BLE_SEL_NAME_MAX);
  // The callback chooses: a connection is attempted only for a device it accepts.
  if (c.p_select_cback(rpt.bda, name) && !btm_ble_l2c_seams.connect_att(rpt.bda))
    BTM_TRACE_ERROR("btm_ble_initiate_select_conn failed");
}

// ----- API --------------------------------------------------------------------------------------

BOOLEAN BTM_BleSetBgConnType(UINT8 bg_conn_type, tBTM_BLE_SEL_CBACK* p_select_cback) {
  if (!btm_ble_le_supported()) return FALSE;
  tBTM_LE_BLOCK& c = cb();
  // Setting the current type again succeeds without a restart, and a different callback passed
  // along with it is not taken over.
  if (c.bg_conn_type == bg_conn_type) return TRUE;
  switch (bg_conn_type) {
    case BTM_BLE_CONN_AUTO:
      if (c.bg_conn_type == BTM_BLE_CONN_SELECTIVE) stop_select_conn();
      c.bg_conn_type = bg_conn_type;
      // The result is not checked, since having no candidates yet is normal. The type is set, and
      // a later device add or connection event tries again.
      start_auto_conn();
      break;
    case BTM_BLE_CONN_SELECTIVE:
      if (c.bg_conn_type == BTM_BLE_CONN_AUTO) stop_auto_conn();
      c.bg_conn_type = bg_conn_type;
      start_select_conn(p_select_cback);
      break;
    case BTM_BLE_CONN_NONE:
      // Must run before the type changes, because btm_ble_suspend_bg_conn looks at bg_conn_type to
      // know what to stop.
      btm_ble_suspend_bg_conn();
      c.bg_conn_type = bg_conn_type;
      break;
    default:
      BTM_TRACE_ERROR("invalid bg connection type : %d ", bg_conn_type);
      return FALSE;
  }
  return TRUE;
}

namespace {
BOOLEAN update_with_attr(BOOLEAN add, const BD_ADDR bda, UINT8 attr) {
  if (!btm_ble_le_supported()) return FALSE;
  // For a device held for both uses, removing the background attribute leaves the advertising one
  // here and its entry is rewritten; removing that too leaves 0 and the entry is deleted.
  UINT8 left = attr;
  if (!update_bg_conn_list(add != FALSE, bda, &left)) return FALSE;
  // What the entry keeps goes to the controller: a removal only when nothing is left.
  return wl_change(add != FALSE, bda, left) ? TRUE : FALSE;
}
}  // namespace

BOOLEAN BTM_BleUpdateBgConnDev(BOOLEAN add_remove, const BD_ADDR remote_bda) {
  return update_with_attr(add_remove, remote_bda, BTM_BLE_WL_ATTR_BG_CONN);
}

// Shares the list with background connection but sets a different attribute, so a device added
// only here is not a candidate for auto connection.
BOOLEAN BTM_BleUpdateAdvWhitelist(BOOLEAN add_remove, const BD_ADDR remote_bda) {
  return update_with_attr(add_remove, remote_bda, BTM_BLE_WL_ATTR_ADV);
}

namespace {
constexpr UINT16 kScanParamMin = 0x0004;
// In 0.625 ms units the accepted range runs from 2.5 ms to 10.24 s.
constexpr UINT16 kScanParamMax = 0x4000;
// The undefined value is accepted as well, which lets a caller return to the defaults.
bool valid_scan_param(UINT16 v) { return v == BTM_BLE_CONN_PARAM_UNDEF || (v >= kScanParamMin && v <= kScanParamMax); }
}  // namespace

void BTM_BleSetConnScanParams(UINT16 scan_interval, UINT16 scan_window) {
  // Both values are checked before either is stored, so a bad pair leaves the old settings whole.
  if (!valid_scan_param(scan_interval) || !valid_scan_param(scan_window)) {
    BTM_TRACE_ERROR("Illegal Connection Scan Parameters");
    return;
  }
  tBTM_LE_BLOCK& c = cb();
  // Unchanged values must not cancel a running attempt for nothing.
  if (c.scan_int == scan_interval && c.scan_win == scan_window) return;
  c.scan_int = scan_interval;
  c.scan_win = scan_window;
  // A running background connection stops; it starts again with the new values.
  if (c.conn_state == BLE_BG_CONN) btm_ble_suspend_bg_conn();
}
