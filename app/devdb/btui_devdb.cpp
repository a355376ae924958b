/*
 * Keeps the application's persistent blocks as plain globals and copies each one whole to and from
 * its own NV record. btapp_dm_data_init() leads to btui_device_db_init(), which loads the blocks
 * one after another; a block with no matching record starts cleared. Afterwards callers change a
 * global in memory and call its store function. Saved devices fill the table from slot 0 without
 * gaps, and GATT cache records name their device by slot number, so deleting a device shifts the
 * later records down and renumbers their cache records in the same pass.
 */
#include "app/devdb/btui_devdb.h"

#include <cstring>
#include <optional>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/hci/nv_store.h"

tBTUI_DEVICE_DB btui_device_db;
tBTUI_INQ_DB btui_inq_db;
tBTUI_HS_SETTINGS btui_hs_settings;
BD_ADDR btui_avk_last_addr;
tBTAPP_DM_BLE_LOCAL_KEYS btapp_dm_ble_local_keys;
tBTAPP_GATTC_CACHE_ENT btapp_gattc_cache_ent[BTAPP_GATTC_CACHE_NUM_ENT];
tBTAPP_GATTS_HNDL_RANGE btapp_gatts_hndl_range;
tBTAPP_GATTS_SRV_CHG_DB btapp_gatts_srv_chg_db;
tBTAPP_HH_RPT_CACHE btapp_hh_rpt_cache;
UINT8 btui_saved_index_map[BTUI_NUM_REM_DEVICE];
void (*btui_devdb_hh_remove)(const BD_ADDR bd_addr) = nullptr;
void (*btui_devdb_sess_dropped)(const tBTUI_FS_SESS_REC* p_rec) = nullptr;

namespace {

// Every application item is one record of this type holding one item.
constexpr UINT8 BTUI_NV_RECORD_TYPE = 2;

bool g_nv_fresh = false;

// The block size is written twice, as the record's value and as the length of its single item;
// nv_load_block() demands both before it takes the record back.
void nv_store_block(UINT16 id, const void* block, UINT16 size) {
  const UINT16 length = size;
  nv_store_write_record(id, BTUI_NV_RECORD_TYPE, size, 1, &length,
                        static_cast<const UINT8*>(block));
}

// A record written by a build with another layout (another value, or an item of another length) is
// never read, even in part: the cleared block replaces it, so that memory and store agree.
BOOLEAN nv_load_block(UINT16 id, void* block, UINT16 size) {
  // A record refused by the checks below leaves these zeros in place, and they are what is then
  // written to the store.
  std::memset(block, 0, size);
  UINT8 type = 0;
  UINT16 value = 0;
  UINT16 count = 1;
  UINT16 length = 0;
  // The order matters: the item is read only once value, count and length agree with the block.
  // For the 8-byte headset settings, a record with value 8 and item length 8 is taken, while one
  // with value 9 is replaced.
  if (nv_store_read_record_info(id, &type, &value, &count, &length) && value == size &&
      count >= 1 && length == size &&
      nv_store_read_item(id, 0, 0, size, static_cast<UINT8*>(block)) >= 0) {
    return TRUE;
  }
  // After this write the next load of the same id finds a matching record, so FALSE is reported
  // for the first load only.
  nv_store_write_record(id, BTUI_NV_RECORD_TYPE, size, 1, &size, static_cast<UINT8*>(block));
  return FALSE;
}

bool bdaddr_is_zero(const BD_ADDR a) {
  static const BD_ADDR zero = {};
  return bdaddr_cmp(a, zero) == 0;
}

// A record from a file or a caller may lack the terminator: the field's end is the name's end.
void terminate_names(tBTUI_REM_DEVICE& d) {
  d.name[sizeof(d.name) - 1] = '\0';
  d.short_name[sizeof(d.short_name) - 1] = '\0';
}

// Follows a device record that moved from one slot to another. Cache records still held by `to`
// would become indistinguishable from the moved ones, so they must be erased beforehand.
void gattc_cache_set_owner(UINT8 from, UINT8 to) {
  for (tBTAPP_GATTC_CACHE_ENT& ent : btapp_gattc_cache_ent) {
    if (ent.in_use && ent.slot == from) ent.slot = to;
  }
}

}  // namespace

void btapp_dm_data_init() {
  std::memset(&btui_device_db, 0, sizeof(btui_device_db));
  std::memset(btui_saved_index_map, 0, sizeof(btui_saved_index_map));
  std::memset(&btapp_hh_rpt_cache, 0, sizeof(btapp_hh_rpt_cache));
  btui_device_db_init();
}

BOOLEAN btui_nv_init_device_db() {
  // The store is enabled here and by no other loader, so this load has to come before the others.
  nv_store_enable();
  const BOOLEAN read = nv_load_block(BTUI_NV_DEVICE_DB, &btui_device_db, sizeof(btui_device_db));
  for (tBTUI_REM_DEVICE& d : btui_device_db.device) terminate_names(d);
  return read;
}
BOOLEAN btui_nv_init_hs_settings() {
  return nv_load_block(BTUI_NV_HS_SETTINGS, &btui_hs_settings, sizeof(btui_hs_settings));
}
BOOLEAN btui_nv_init_avk_last_addr() {
  return nv_load_block(BTUI_NV_AVK_LAST_ADDR, btui_avk_last_addr, sizeof(btui_avk_last_addr));
}
BOOLEAN btui_nv_init_ble_local_keys() {
  return nv_load_block(BTUI_NV_BLE_LOCAL_KEYS, &btapp_dm_ble_local_keys,
                       sizeof(btapp_dm_ble_local_keys));
}
BOOLEAN btui_nv_init_gattc_cache() {
  return nv_load_block(BTUI_NV_GATTC_CACHE, btapp_gattc_cache_ent, sizeof(btapp_gattc_cache_ent));
}
BOOLEAN btui_nv_init_gatts_hndl_range() {
  return nv_load_block(BTUI_NV_GATTS_HNDL_RANGE, &btapp_gatts_hndl_range,
                       sizeof(btapp_gatts_hndl_range));
}
BOOLEAN btui_nv_init_gatts_srv_chg_db() {
  return nv_load_block(BTUI_NV_GATTS_SRV_CHG, &btapp_gatts_srv_chg_db,
                       sizeof(btapp_gatts_srv_chg_db));
}
BOOLEAN btui_nv_init_hogp_db() {
  return nv_load_block(BTUI_NV_HH_RPT_CACHE, &btapp_hh_rpt_cache, sizeof(btapp_hh_rpt_cache));
}

void btui_nv_store_device_db() {
  // The whole 35632-byte block goes out even when one byte of one device changed; sessions and
  // devices share the record.
  nv_store_block(BTUI_NV_DEVICE_DB, &btui_device_db, sizeof(btui_device_db));
}
void btui_nv_update_device_db(void* /*unused*/) { btui_nv_store_device_db(); }
void btui_nv_store_hs_settings() {
  nv_store_block(BTUI_NV_HS_SETTINGS, &btui_hs_settings, sizeof(btui_hs_settings));
}
void btui_nv_store_avk_last_addr() {
  nv_store_block(BTUI_NV_AVK_LAST_ADDR, btui_avk_last_addr, sizeof(btui_avk_last_addr));
}
void btui_nv_store_ble_local_keys() {
  nv_store_block(BTUI_NV_BLE_LOCAL_KEYS, &btapp_dm_ble_local_keys,
                 sizeof(btapp_dm_ble_local_keys));
}
void btui_nv_store_gattc_cache() {
  nv_store_block(BTUI_NV_GATTC_CACHE, btapp_gattc_cache_ent, sizeof(btapp_gattc_cache_ent));
}
void btui_nv_store_gatts_hndl_range() {
  nv_store_block(BTUI_NV_GATTS_HNDL_RANGE, &btapp_gatts_hndl_range,
                 sizeof(btapp_gatts_hndl_range));
}
void btui_nv_store_gatts_srv_chg_db() {
  APPL_TRACE_DEBUG("btui_nv_store_gatts_srv_chg_db");
  nv_store_block(BTUI_NV_GATTS_SRV_CHG, &btapp_gatts_srv_chg_db, sizeof(btapp_gatts_srv_chg_db));
}
void btui_nv_store_hogp_db() {
  APPL_TRACE_DEBUG("btui_nv_store_hogp_db");
  nv_store_block(BTUI_NV_HH_RPT_CACHE, &btapp_hh_rpt_cache, sizeof(btapp_hh_rpt_cache));
}

void btapp_dm_set_nv_fresh() { g_nv_fresh = true; }
void btapp_dm_clear_nv_fresh() { g_nv_fresh = false; }
BOOLEAN btapp_dm_nv_fresh() { return g_nv_fresh; }

void bta_fs_co_init_sess_cb(tBTUI_FS_SESS_REC* sessions) {
  bool changed = false;
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC& s = sessions[i];
    // An active session becomes resumable. A record in any other state but suspended, a
    // half-finished resume (3) included, is given up below.
    if (s.state == BTUI_FS_SESS_ACTIVE) {
      s.state = BTUI_FS_SESS_SUSPENDED;
      changed = true;
    } else if (s.state != BTUI_FS_SESS_SUSPENDED) {
      static const tBTUI_FS_SESS_REC cleared = {};
      // A free record is all zero and is passed over, so it causes neither a callback nor a store.
      // State 0 with any other byte set still counts as something to drop.
      if (std::memcmp(&s, &cleared, sizeof(s)) != 0) {
        // The callback gets a pointer into the table, so it must run before the record is cleared;
        // afterwards the path of the open file would be gone.
        if (btui_devdb_sess_dropped != nullptr) btui_devdb_sess_dropped(&s);
        s = cleared;
        changed = true;
      }
    }
  }
  if (changed) btui_nv_store_device_db();
}

// Returns the whole table of 15 records, free ones included; the caller has to look at each state.
tBTUI_FS_SESS_REC* btui_get_suspended_sessions() { return btui_device_db.sess; }

void btui_make_local_name(const BD_ADDR local_addr, char name[BTUI_DEV_NAME_LENGTH + 1]) {
  // Nine characters of fixed text and eight of address make 17, which with the zero exactly fills
  // the buffer. A longer prefix would cut off address digits.
  std::snprintf(name, BTUI_DEV_NAME_LENGTH + 1, "Zel Kova %02X:%02X:%02X", local_addr[3],
                local_addr[4], local_addr[5]);
}

void btui_device_db_init() {
  std::memset(&btui_device_db, 0, sizeof(btui_device_db));
  btui_nv_init_device_db();
  // The sessions lie inside the device block, so this can only follow its load.
  bta_fs_co_init_sess_cb(btui_device_db.sess);
  btui_nv_init_hs_settings();
  btui_nv_init_avk_last_addr();
  btui_nv_init_ble_local_keys();
  btui_nv_init_gattc_cache();
  btui_nv_init_gatts_hndl_range();
  if (btui_nv_init_gatts_srv_chg_db()) {
    APPL_TRACE_DEBUG("btui_nv_init_gatts_srv_chg_db read srv_chg_db");
  } else {
    APPL_TRACE_DEBUG("btui_nv_init_gatts_srv_chg_db Init srv_chg_db");
    // The failed load has just written an empty item, so a repeated load would succeed. The flag
    // is what remembers that the item was absent.
    btapp_dm_set_nv_fresh();
  }
  btui_nv_init_hogp_db();

  // These fields describe the running state, so the values loaded from the last run are
  // overwritten. The change stays in memory until the next store of the block.
  btui_device_db.bt_enabled = TRUE;
  btui_device_db.discoverable = FALSE;
  btui_device_db.conn_mode = 0;
  btui_device_db.disc_mode = 0;

  BD_ADDR local_addr;
  BTM_GetLocalDeviceAddr(local_addr);
  char name[BTUI_DEV_NAME_LENGTH + 1];
  btui_make_local_name(local_addr, name);
  APPL_TRACE_DEBUG("Local BT Name: %s\n", name);
  // The name is rebuilt from the controller's address at each start and replaces the loaded one.
  // Buffer and field are both 18 bytes, so the zero is copied too.
  std::memcpy(btui_device_db.local_device_name, name, sizeof(name));
}

BOOLEAN btui_store_device(const tBTUI_REM_DEVICE* p_rem_device) {
  int slot = 0;
  for (; slot < BTUI_NUM_REM_DEVICE; ++slot) {
    const tBTUI_REM_DEVICE& d = btui_device_db.device[slot];
    // Stops at the device's own slot or at the first free one. With devices in slots 0 to 2, a
    // known address in slot 1 is overwritten there and a new one goes to slot 3. This relies on
    // the table having no gaps: a free slot ahead of the match would produce a second record.
    if (!d.in_use || bdaddr_cmp(d.bd_addr, p_rem_device->bd_addr) == 0) break;
  }
  if (slot == BTUI_NUM_REM_DEVICE) return FALSE;
  tBTUI_REM_DEVICE* dest = &btui_device_db.device[slot];
  // Callers often pass the record they found in the table itself.
  if (dest != p_rem_device) std::memcpy(dest, p_rem_device, sizeof(*dest));
  dest->in_use = TRUE;
  terminate_names(*dest);
  APPL_TRACE_EVENT("store device %s, device class %02X%02X%02X, services = %08X",
                   dest->name, dest->dev_class[0], dest->dev_class[1],
                   dest->dev_class[2], dest->services);
  APPL_TRACE_EVENT("p_rem_device->device_type = %d", dest->device_type);
  btui_nv_store_device_db();
  return TRUE;
}

// The result points into the table. btui_delete_device() shifts records, so a pointer kept across
// a deletion may show another device.
tBTUI_REM_DEVICE* btui_find_device_rec(const BD_ADDR bd_addr) {
  for (tBTUI_REM_DEVICE& d : btui_device_db.device) {
    if (d.in_use && bdaddr_cmp(d.bd_addr, bd_addr) == 0) return &d;
  }
  return nullptr;
}

UINT8 btui_find_device_index(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
    const tBTUI_REM_DEVICE& d = btui_device_db.device[i];
    if (d.in_use && bdaddr_cmp(d.bd_addr, bd_addr) == 0) return static_cast<UINT8>(i);
  }
  return BTUI_INVALID_DEVICE_INDEX;
}

// Takes the first free slot without checking whether the address is already saved, and stores
// nothing: look the device up first, and call btui_store_device() once the record is filled. Null
// when all 32 slots are used.
tBTUI_REM_DEVICE* btui_alloc_device_rec(const BD_ADDR bd_addr) {
  for (tBTUI_REM_DEVICE& d : btui_device_db.device) {
    if (d.in_use) continue;
    std::memset(&d, 0, sizeof(d));
    d.in_use = TRUE;
    bdaddr_copy(d.bd_addr, bd_addr);
    return &d;
  }
  return nullptr;
}

tBTUI_REM_DEVICE* btui_find_inq_rec(const BD_ADDR bd_addr) {
  for (tBTUI_REM_DEVICE& d : btui_inq_db.device) {
    // Neither in_use nor the count is checked, so the zero address matches a cleared slot.
    // btapp_dm_find_device() tests in_use for that reason.
    if (bdaddr_cmp(d.bd_addr, bd_addr) == 0) return &d;
  }
  return nullptr;
}

tBTUI_REM_DEVICE* btapp_dm_find_device(const BD_ADDR bd_addr) {
  if (tBTUI_REM_DEVICE* d = btui_find_device_rec(bd_addr)) return d;
  tBTUI_REM_DEVICE* d = btui_find_inq_rec(bd_addr);
  return d != nullptr && d->in_use ? d : nullptr;
}

const char* btui_get_device_name(const BD_ADDR bd_addr) {
  tBTUI_REM_DEVICE* d = btui_find_device_rec(bd_addr);
  // The inquiry record is consulted only when the device is not saved, not when its saved record
  // lacks a name.
  if (d == nullptr) d = btui_find_inq_rec(bd_addr);
  if (d == nullptr) return nullptr;
  if (d->short_name[0] != '\0') return d->short_name;
  if (d->name[0] != '\0') return d->name;
  return nullptr;
}

void btapp_gattc_cache_erase_dev(UINT8 slot) {
  int first = 0;
  // Relies on used entries being at the front and on one device's entries forming a single run.
  // With owners 0,0,1,1,2 and slot 1 erased, first is 2 and end is 4; entries 4 to 199 move to 2
  // to 197, and 198 and 199 are cleared. Only memory changes; the caller stores the cache.
  while (first < BTAPP_GATTC_CACHE_NUM_ENT && btapp_gattc_cache_ent[first].in_use &&
         btapp_gattc_cache_ent[first].slot != slot) {
    ++first;
  }
  int end = first;
  while (end < BTAPP_GATTC_CACHE_NUM_ENT && btapp_gattc_cache_ent[end].in_use &&
         btapp_gattc_cache_ent[end].slot == slot) {
    ++end;
  }
  if (end == first) return;
  const int moved = BTAPP_GATTC_CACHE_NUM_ENT - end;
  std::memmove(&btapp_gattc_cache_ent[first], &btapp_gattc_cache_ent[end],
               moved * sizeof(tBTAPP_GATTC_CACHE_ENT));
  std::memset(&btapp_gattc_cache_ent[first + moved], 0,
              (end - first) * sizeof(tBTAPP_GATTC_CACHE_ENT));
}

void btui_delete_device(const BD_ADDR bd_addr) {
  int slot = 0;
  while (slot < BTUI_NUM_REM_DEVICE &&
         bdaddr_cmp(btui_device_db.device[slot].bd_addr, bd_addr) != 0) {
    ++slot;
  }
  if (slot < BTUI_NUM_REM_DEVICE) {
    // The HID host is told while the record and its cache entries still exist.
    if (btui_device_db.device[slot].is_hid_host && btui_devdb_hh_remove != nullptr) btui_devdb_hh_remove(bd_addr);
    // Must precede the renumbering below, or the next device's entries would join the deleted
    // one's under the same slot number.
    btapp_gattc_cache_erase_dev(static_cast<UINT8>(slot));
    int last = slot;
    // With devices in slots 0 to 3 and slot 1 deleted, 2 moves to 1 and 3 to 2, then slot 3 is
    // cleared. Going upwards guarantees that the target slot number has already been vacated in
    // the cache.
    for (int next = slot + 1; next < BTUI_NUM_REM_DEVICE && btui_device_db.device[next].in_use;
         ++next) {
      btui_device_db.device[next - 1] = btui_device_db.device[next];
      gattc_cache_set_owner(static_cast<UINT8>(next), static_cast<UINT8>(next - 1));
      last = next;
    }
    std::memset(&btui_device_db.device[last], 0, sizeof(tBTUI_REM_DEVICE));
  }
  // Both blocks are stored, since slot numbers in one refer to positions in the other.
  btui_nv_store_gattc_cache();
  btui_nv_store_device_db();
}

void btui_dump_device_db(std::FILE* file) {
  for (int slot = 0; slot < BTUI_NUM_REM_DEVICE; ++slot) {
    const tBTUI_REM_DEVICE& d = btui_device_db.device[slot];
    if (bdaddr_is_zero(d.bd_addr)) continue;
    const char* name = btui_get_device_name(d.bd_addr);
    std::fprintf(file, "Dev %d:\n", slot + 1);
    std::fprintf(file, "NAME: %s\n", name != nullptr ? name : "(null)");
    std::fprintf(file, "Addr: %02X%02X%02X%02X%02X%02X\n", d.bd_addr[0], d.bd_addr[1],
                 d.bd_addr[2], d.bd_addr[3], d.bd_addr[4], d.bd_addr[5]);
    for (const tBTAPP_GATTC_CACHE_ENT& ent : btapp_gattc_cache_ent) {
      if (!ent.in_use || ent.slot != slot) continue;
      const UINT16 uuid_len = static_cast<UINT16>(ent.attr[0] | (ent.attr[1] << 8));
      const UINT8* uuid = &ent.attr[4];
      if (uuid_len == 2) {
        // The bytes are least significant first: 0F 18 prints as 180F. The 16-byte form is
        // therefore printed from its last byte down.
        std::fprintf(file, "UUID: %04X\n", uuid[0] | (uuid[1] << 8));
      } else if (uuid_len == 4) {
        std::fprintf(file, "UUID: %08X\n",
                     static_cast<unsigned>(uuid[0] | (uuid[1] << 8) | (uuid[2] << 16) |
                                           (static_cast<UINT32>(uuid[3]) << 24)));
      } else if (uuid_len == 16) {
        std::fprintf(file, "UUID: 0x");
        for (int i = 15; i >= 0; --i) std::fprintf(file, "%02X", uuid[i]);
        std::fprintf(file, "\n");
      }
    }
  }
}

void btui_set_stack_up(UINT8 up) {
  // The host calls from its own thread, beside the running stack.
  std::optional<GkiStackLock> lock;
  // A GKI task thread skips the lock. For other threads the optional holds it until the function
  // returns.
  if (!GKI_is_task_thread()) lock.emplace();
  btui_device_db.stack_up = up;
}
