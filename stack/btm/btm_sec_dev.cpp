// Security device records: the table of 25, lookup, allocation with replacement, and the exported
// calls that add, delete and read records.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu_seams.h"

namespace {

// Keeps the fixed table of device records that the rest of the security manager works on, each
// slot being valid while its BTM_SEC_IN_USE bit is set. Lookups go by address, link handle or
// security state and return pointers into the table, so a pointer is good until its slot is freed
// or reused. Internal callers allocate through btm_sec_alloc_dev, which replaces an old record
// when the table is full, while the exported Add calls fail in that case. Ages come from the
// shared counter dev_rec_count, which stamps records when they are added or connected. Two bulk
// clears and copies depend on the field order of tBTM_SEC_DEV.
constexpr UINT16 kNotSet = 0xFFFF;
// Connection intervals count in units of 1.25 ms, so 6 is 7.5 ms and 3200 is 4 s.
constexpr UINT16 kMinConnInt = 6;
constexpr UINT16 kMaxConnInt = 3200;
// Supervision timeouts count in units of 10 ms: 10 is 100 ms, 3200 is 32 s, and the default of
// 2000 is 20 s.
constexpr UINT16 kMinSupervision = 10;
constexpr UINT16 kMaxSupervision = 3200;
constexpr UINT16 kMaxLatency = 500;
constexpr UINT16 kDefaultSupervision = 2000;
// A key for either transport makes a record worth keeping, so the first replacement pass skips it.
constexpr UINT16 kLinkKeyBits = BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_KNOWN;

bool in_use(const tBTM_SEC_DEV& rec) { return (rec.sec_flags & BTM_SEC_IN_USE) != 0; }

// A record whose link or pending access check still needs it: never reused by allocation.
bool busy(const tBTM_SEC_DEV& rec) {
  // A live handle would lose its record, a stored callback would stay unanswered, and the
  // collision timer holds a pointer to its record. Reusing the slot in one of these cases would
  // apply late events to the wrong device.
  return rec.hci_handle != BTM_SEC_INVALID_HANDLE || rec.ble_hci_handle != BTM_SEC_INVALID_HANDLE ||
         rec.p_callback != nullptr || btm_sec_cb.p_collided_dev_rec == &rec;
}

// First free record, zeroed and marked in use with the address and the current link handles.
tBTM_SEC_DEV* take_free_record(const BD_ADDR bd_addr) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (in_use(rec)) continue;
    // Freed slots keep some old contents, so the whole record is wiped before the new address goes
    // in; otherwise the previous device's name or key could show up under it.
    std::memset(&rec, 0, sizeof(rec));
    rec.sec_flags = BTM_SEC_IN_USE;
    bdaddr_copy(rec.bd_addr, bd_addr);
    // The link may have come up before the record existed. Without a link this stores the invalid
    // handle, which the zero left by the wipe would not express, since 0 is a usable handle.
    rec.hci_handle = btm_sec_link_handle(bd_addr, BT_TRANSPORT_BR_EDR);
    rec.ble_hci_handle = btm_sec_link_handle(bd_addr, BT_TRANSPORT_LE);
    rec.min_conn_int = rec.max_conn_int = rec.slave_latency = rec.supervision_tout = kNotSet;
    return &rec;
  }
  return nullptr;
}

// The oldest record without a link key, else the oldest of all, among those allocation may reuse.
tBTM_SEC_DEV* find_oldest_dev() {
  // Two passes: first the records without any link key, then the bonded ones too. With an unbonded
  // record stamped 40 and a bonded one stamped 12, the unbonded one goes although it is newer,
  // because pairing again costs the user more than rediscovery.
  tBTM_SEC_DEV* p_oldest = nullptr;
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec) || busy(rec) || (rec.sec_flags & kLinkKeyBits)) continue;
    if (p_oldest == nullptr || rec.timestamp < p_oldest->timestamp) p_oldest = &rec;
  }
  if (p_oldest != nullptr) return p_oldest;
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec) || busy(rec)) continue;
    if (p_oldest == nullptr || rec.timestamp < p_oldest->timestamp) p_oldest = &rec;
  }
  // Cannot happen with at most 7 links; the oldest record of all keeps allocation from failing.
  if (p_oldest == nullptr) p_oldest = &btm_sec_cb.sec_dev_rec[0];
  return p_oldest;
}

// The old name is dropped first, so a null or empty bd_name leaves the record with no name and
// BTM_SEC_NAME_KNOWN cleared. Setting the flag together with the text keeps the two in agreement.
void set_name(tBTM_SEC_DEV* p, const UINT8* bd_name) {
  std::memset(p->sec_bd_name, 0, sizeof(p->sec_bd_name));
  p->sec_flags &= static_cast<UINT16>(~BTM_SEC_NAME_KNOWN);
  if (bd_name != nullptr && bd_name[0] != 0) {
    btm_sec_copy_name(p->sec_bd_name, bd_name);
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
  }
}

bool conn_int_ok(UINT16 v) { return v == kNotSet || (v >= kMinConnInt && v <= kMaxConnInt); }

}  // namespace

// Cuts the name at BTM_MAX_REM_BD_NAME_LEN bytes, so dst must hold one byte more for the zero. The
// source needs a terminator only if it is shorter than that limit, and bytes after the zero in dst
// are left alone.
void btm_sec_copy_name(UINT8* dst, const UINT8* name) {
  size_t n = 0;
  while (n < BTM_MAX_REM_BD_NAME_LEN && name[n] != 0) ++n;
  std::memcpy(dst, name, n);
  dst[n] = 0;
}

UINT16 btm_sec_link_handle(const BD_ADDR bd_addr, UINT8 transport) {
  const tACL_CONN* p = btm_bda_to_acl(bd_addr, transport);
  return p != nullptr ? p->hci_handle : BTM_SEC_INVALID_HANDLE;
}

// Looks at the BR/EDR handle alone; a device connected over LE gives FALSE.
BOOLEAN btm_sec_br_link_up(const tBTM_SEC_DEV* p_dev_rec) {
  return p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE;
}

// Returns the first match in table order. The pseudo address is compared as well, so a device
// known over LE by another address leads to the same record.
tBTM_SEC_DEV* btm_find_dev(const BD_ADDR bd_addr) {
  if (bd_addr == nullptr) return nullptr;
  // A resolvable private address also finds the record whose identity key resolves it (the LE
  // privacy layer's test, which keeps the address as the record's pseudo address while it has none).
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec)) continue;
    if (bdaddr_cmp(rec.bd_addr, bd_addr) == 0 || bdaddr_cmp(rec.pseudo_addr, bd_addr) == 0) return &rec;
    if (btm_sec_seams.btm_ble_addr_resolvable(bd_addr, &rec)) return &rec;
  }
  return nullptr;
}

// One record can hold two handles, so a caller that needs the transport has to compare the handle
// with both fields afterwards.
tBTM_SEC_DEV* btm_find_dev_by_handle(UINT16 handle) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (in_use(rec) && (rec.hci_handle == handle || rec.ble_hci_handle == handle)) return &rec;
  }
  return nullptr;
}

tBTM_SEC_DEV* btm_find_dev_by_sec_state(UINT8 state) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (in_use(rec) && rec.sec_state == state) return &rec;
  }
  return nullptr;
}

// Unlike take_free_record this does not fail on a full table: it gives up the record chosen by
// find_oldest_dev. Pointers to that record kept elsewhere now describe another device.
tBTM_SEC_DEV* btm_sec_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p = take_free_record(bd_addr);
  if (p == nullptr) {
    p = find_oldest_dev();
    if (p->sec_flags & kLinkKeyBits)
      BTM_TRACE_ERROR("btm_sec_alloc_dev: table full, dropping bonded device %02x:%02x:%02x:%02x:%02x:%02x",
                      p->bd_addr[0], p->bd_addr[1], p->bd_addr[2], p->bd_addr[3], p->bd_addr[4],
                      p->bd_addr[5]);
    // Clearing the flags is what frees the slot, so the second search is sure to find at least
    // this one.
    p->sec_flags = 0;
    p = take_free_record(bd_addr);
  }
  UINT8 dev_type = 0;
  UINT8 addr_type = 0;
  // The device class comes from the first source that knows the address: discovery results, then
  // the security manager's connecting device, then the ACL layer's. If none does, it stays zero
  // from the wipe.
  if (btm_sec_seams.btm_inq_db_find(bd_addr, p->dev_class, &dev_type, &addr_type)) {
    p->device_type = dev_type;
    p->ble_addr_type = addr_type;
  } else if (bdaddr_cmp(bd_addr, btm_sec_cb.connecting_bda) == 0) {
    std::memcpy(p->dev_class, btm_sec_cb.connecting_dc, DEV_CLASS_LEN);
  } else if (bdaddr_cmp(bd_addr, btm_acl_cb.connecting_bda) == 0) {
    std::memcpy(p->dev_class, btm_acl_cb.connecting_dc, DEV_CLASS_LEN);
  }
  // The counter grows with each stamp, so a smaller number means an older record.
  p->timestamp = btm_sec_cb.dev_rec_count++;
  return p;
}

tBTM_SEC_DEV* btm_find_or_alloc_dev(const BD_ADDR bd_addr) {
  BTM_TRACE_EVENT("btm_find_or_alloc_dev");
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  return p != nullptr ? p : btm_sec_alloc_dev(bd_addr);
}

void btm_sec_free_dev(tBTM_SEC_DEV* p_dev_rec) {
  p_dev_rec->sec_flags = 0;
  p_dev_rec->key_type = 0;
  // Clears the span from irk through the end of local_counter in one go. Fields in that span are
  // covered by their position, so moving one out of it, or putting an unrelated field in, changes
  // what deletion erases.
  std::memset(p_dev_rec->irk, 0,
              reinterpret_cast<UINT8*>(&p_dev_rec->local_counter + 1) - p_dev_rec->irk);
  std::memset(p_dev_rec->static_addr, 0, BD_ADDR_LEN);
}

// Merges a second record with the same address into p_target, which happens when one device was
// stored separately for each transport. The pointer p_target stays valid and the other slot
// becomes free; callers holding the other pointer must let it go.
void btm_consolidate_dev(tBTM_SEC_DEV* p_target) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec) || &rec == p_target) continue;
    if (bdaddr_cmp(rec.bd_addr, p_target->bd_addr) != 0) continue;
    // Keep the target's LE side; take everything else from the other record.
    tBTM_SEC_DEV keep = *p_target;
    *p_target = rec;
    // The assignment above overwrote the LE handle and key sizes too, so they come back from the
    // saved copy.
    p_target->ble_hci_handle = keep.ble_hci_handle;
    p_target->br_enc_key_size = keep.br_enc_key_size;
    p_target->enc_key_size = keep.enc_key_size;
    // Restores the LE block from pseudo_addr through local_counter by position, which ties this
    // copy to the field order of the structure.
    std::memcpy(p_target->pseudo_addr, keep.pseudo_addr,
                reinterpret_cast<UINT8*>(&keep.local_counter + 1) - keep.pseudo_addr);
    p_target->min_conn_int = keep.min_conn_int;
    p_target->max_conn_int = keep.max_conn_int;
    p_target->slave_latency = keep.slave_latency;
    p_target->supervision_tout = keep.supervision_tout;
    // Types and flags are united, not chosen: a BR/EDR record (1) and an LE record (2) give 3, and
    // a key known on either side stays known.
    p_target->device_type = static_cast<UINT8>(keep.device_type | rec.device_type);
    p_target->sec_flags = static_cast<UINT16>(keep.sec_flags | rec.sec_flags);
    rec.sec_flags &= static_cast<UINT16>(~BTM_SEC_IN_USE);
    return;
  }
}

// The LE flag counts when key_type also records a stored key; a BR/EDR key needs its flag alone.
BOOLEAN btm_sec_is_a_bonded_dev(const BD_ADDR bda) {
  const tBTM_SEC_DEV* p = btm_find_dev(bda);
  if (p == nullptr) return FALSE;
  if (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) return TRUE;
  return (p->key_type != 0 && (p->sec_flags & BTM_SEC_LE_LINK_KEY_KNOWN)) ? TRUE : FALSE;
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  // Bit 15 marks the offset as valid for the controller, so 0x1234 is stored as 0x9234 and a plain
  // 0 keeps meaning unknown. The remote name request passes this value on unchanged.
  if (p != nullptr) p->clock_offset = static_cast<UINT16>(clock_offset | 0x8000);
}

void btm_sec_dev_reset_records(void) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec)) continue;
    rec.sec_state = BTM_SEC_STATE_IDLE;
    rec.p_callback = nullptr;
    rec.hci_handle = rec.ble_hci_handle = BTM_SEC_INVALID_HANDLE;
    // 0x0047 covers authorized, authenticated, encrypted and role switched, which describe a link
    // that no longer exists. The name and link key bits stay, so bonds survive a controller reset.
    rec.sec_flags &= static_cast<UINT16>(~(0x0047 | BTM_SEC_LE_AUTHENTICATED | BTM_SEC_LE_ENCRYPTED));
    rec.br_enc_key_size = rec.enc_key_size = 0;
    rec.enc_key_size_pending = FALSE;
  }
}

// ----- Exported ---------------------------------------------------------------------------------

BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name,
                         const UINT8* features, const UINT32 trusted_mask[2], const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    // A full table makes this fail instead of pushing out another device, so loading a long list
    // of bonds cannot displace those loaded before.
    p = take_free_record(bd_addr);
    if (p == nullptr) return FALSE;
  }
  p->timestamp = btm_sec_cb.dev_rec_count++;
  if (dev_class != nullptr) std::memcpy(p->dev_class, dev_class, DEV_CLASS_LEN);
  set_name(p, bd_name);
  std::memset(p->features, 0, sizeof(p->features));
  p->num_read_pages = 0;
  if (features != nullptr) {
    std::memcpy(p->features, features, sizeof(p->features));
    // Searches from the last page down for a byte that is not zero. If page 1 has one,
    // num_read_pages is 2; if just page 0 has one it is 1, and with none it stays 0. The caller's
    // buffer must cover all the pages, because the copy takes the whole array.
    for (int page = BTM_SEC_FEATURE_PAGES - 1; page >= 0; --page) {
      bool any = false;
      for (UINT8 b : p->features[page]) any = any || b != 0;
      if (any) {
        p->num_read_pages = static_cast<UINT8>(page + 1);
        break;
      }
    }
  }
  if (trusted_mask != nullptr) {
    p->trusted_mask[0] = trusted_mask[0];
    p->trusted_mask[1] = trusted_mask[1];
  }
  // A null key leaves a key that is already stored, together with its flag and type, untouched.
  if (link_key != nullptr) {
    BTM_TRACE_EVENT("BTM_SecAddDevice()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0], bd_addr[1],
                    bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    std::memcpy(p->link_key, link_key, LINK_KEY_LEN);
    p->link_key_type = key_type;
  }
  p->device_type |= BT_DEVICE_TYPE_BREDR;
  p->rmt_io_caps = io_cap;
  return TRUE;
}

BOOLEAN BTM_SecAddBleDevice(const BD_ADDR bd_addr, const UINT8* bd_name, UINT8 dev_type, UINT8 addr_type) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p != nullptr) {
    BTM_TRACE_DEBUG("Device already exist");
  } else {
    BTM_TRACE_DEBUG("Add a new device");
    p = take_free_record(bd_addr);
    if (p == nullptr) return FALSE;
    BTM_TRACE_DEBUG("allocate a new dev rec idx=0x%x ", static_cast<int>(p - btm_sec_cb.sec_dev_rec));
  }
  set_name(p, bd_name);
  // The type is added to what is known, while the address type is replaced by the caller's.
  p->device_type |= dev_type;
  p->ble_addr_type = addr_type;
  // From here the device is also found under this address when the record was created under
  // another one.
  bdaddr_copy(p->pseudo_addr, bd_addr);
  return TRUE;
}

// Service threads call this too: the stack lock keeps the BTU task out for the whole change.
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr) {
  GkiStackLock lock;
  // Checked inside the lock, so no link event handled by the BTU task can come between the check
  // and the removal.
  if (BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_BR_EDR) || BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_LE)) {
    BTM_TRACE_WARNING("BTM_SecDeleteDevice FAILED: Cannot Delete when connection is active");
    return FALSE;
  }
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) return FALSE;
  BD_ADDR addr;
  // Copied first because the caller may have passed a pointer into the very record that is freed
  // next.
  bdaddr_copy(addr, bd_addr);
  btm_sec_free_dev(p);
  BTM_DeleteStoredLinkKey(addr, nullptr);
  return TRUE;
}

const UINT8* BTM_SecReadDevName(const BD_ADDR bd_addr) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  return p != nullptr ? p->sec_bd_name : nullptr;
}

UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  return p != nullptr ? p->trusted_mask : nullptr;
}

UINT8 BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, LINK_KEY link_key) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr || !(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return BTM_UNKNOWN_ADDR;
  std::memcpy(link_key, p->link_key, LINK_KEY_LEN);
  return BTM_SUCCESS;
}

UINT8 BTM_SecGetDeviceLinkKeyType(const BD_ADDR bd_addr) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr || !(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return BTM_LKEY_TYPE_IGNORE;
  return p->link_key_type;
}

BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_TRACE_ERROR("BTM_GetSecurityFlags false");
    return FALSE;
  }
  *p_sec_flags = static_cast<UINT8>(p->sec_flags);
  return TRUE;
}

BOOLEAN BTM_GetSecurityFlagsByTransport(const BD_ADDR bd_addr, UINT8* p_sec_flags, UINT8 transport) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_TRACE_ERROR("BTM_GetSecurityFlags false");
    return FALSE;
  }
  *p_sec_flags = static_cast<UINT8>(transport == BT_TRANSPORT_BR_EDR ? p->sec_flags : p->sec_flags >> 8);
  return TRUE;
}

void BTM_ReadDevInfo(const BD_ADDR bd_addr, UINT8* p_dev_type, UINT8* p_addr_type) {
  *p_addr_type = 0;
  DEV_CLASS dc;
  UINT8 inq_type = 0;
  UINT8 inq_addr_type = 0;
  const BOOLEAN in_inq = btm_sec_seams.btm_inq_db_find(bd_addr, dc, &inq_type, &inq_addr_type);
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  // With no record, the discovery result is reported and nothing is stored; a device unknown to
  // both is taken as BR/EDR.
  if (p == nullptr) {
    *p_dev_type = in_inq ? inq_type : BT_DEVICE_TYPE_BREDR;
    if (in_inq) *p_addr_type = inq_addr_type;
    return;
  }
  if (in_inq) {
    p->device_type |= inq_type;
    p->ble_addr_type = inq_addr_type;
  }
  *p_dev_type = p->device_type;
  *p_addr_type = p->ble_addr_type;
}

BOOLEAN BTM_UseLeLink(const BD_ADDR bd_addr) {
  if (BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_BR_EDR)) return FALSE;
  if (BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_LE)) return TRUE;
  UINT8 dev_type = 0;
  UINT8 addr_type = 0;
  BTM_ReadDevInfo(bd_addr, &dev_type, &addr_type);
  // A dual-mode device has type 3, not 2, and so gives FALSE: BR/EDR is preferred when no link
  // exists.
  return dev_type == BT_DEVICE_TYPE_BLE ? TRUE : FALSE;
}

void BTM_BleSetPrefConnParams(const BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                              UINT16 slave_latency, UINT16 supervision_tout) {
  const bool ok = conn_int_ok(min_conn_int) && conn_int_ok(max_conn_int) &&
                  (supervision_tout == kNotSet ||
                   (supervision_tout >= kMinSupervision && supervision_tout <= kMaxSupervision)) &&
                  (slave_latency == kNotSet || slave_latency <= kMaxLatency);
  if (!ok) {
    BTM_TRACE_ERROR("Illegal Connection Parameters");
    return;
  }
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_TRACE_ERROR("Unknown Device, setting rejected");
    return;
  }
  // Without any interval the call ends here, and a latency or timeout given alone is not stored.
  if (min_conn_int == kNotSet && max_conn_int == kNotSet) return;
  // One given interval serves for both ends. With min 24, max 0xFFFF and the rest unset, the
  // record gets 24, 24, latency 0 and timeout 2000.
  p->min_conn_int = min_conn_int != kNotSet ? min_conn_int : max_conn_int;
  p->max_conn_int = max_conn_int != kNotSet ? max_conn_int : min_conn_int;
  p->slave_latency = slave_latency != kNotSet ? slave_latency : 0;
  p->supervision_tout = supervision_tout != kNotSet ? supervision_tout : kDefaultSupervision;
}
