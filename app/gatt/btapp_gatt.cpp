/*
 * Keeps the GATT client cache, the server's handle ranges and service-changed clients, and the HID
 * report references in fixed tables that are written back to storage. The two call-out tables
 * adapt the stack's requests: a cache open, load or save does its work at once and then answers
 * through a bta_gattc_ci_ function, while the server's handle-range load and service-changed
 * requests answer by return value. The cache and both server tables are filled from the front, so
 * a walk can stop at the first free entry or at the stored count. No lock is taken here, so calls
 * must not overlap.
 */
#include "app/gatt/btapp_gatt.h"

#include <cstring>

#include "app/devdb/btui_devdb.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys.h"

namespace {

// Records are copied as raw bytes between the stack's type and the stored entry, so the sizes must
// agree; a change to one of them alone stops the build here.
static_assert(sizeof(tBTA_GATTC_NV_ATTR) == sizeof(tBTAPP_GATTC_CACHE_ENT::attr));

// Layout of a packed range: UUIDs at 0 and 20, instance at 40, start handle at 42, end handle at
// 44, the last three in two bytes each, low byte first. Bytes 46 and 47 stay zero.
constexpr int kRangeBytes = 48;
constexpr int kUuidBytes = 20;
// An address of BD_ADDR_LEN bytes followed by one byte for srv_changed.
constexpr int kSrvChgBytes = 7;

// The NV form of a UUID: u16 length, two zero bytes, 16 value bytes.
void put_uuid(UINT8* p, const tBT_UUID& u) {
  // Bytes 2 and 3 are left alone, as pack_range has zeroed them. All 16 value bytes are copied
  // whatever the length, so the later byte compare also covers the unused ones of a short UUID.
  p[0] = static_cast<UINT8>(u.len);
  p[1] = static_cast<UINT8>(u.len >> 8);
  std::memcpy(p + 4, u.uu.uuid128, MAX_UUID_SIZE);
}
void get_uuid(const UINT8* p, tBT_UUID* u) {
  u->len = static_cast<UINT16>(p[0] | (p[1] << 8));
  std::memcpy(u->uu.uuid128, p + 4, MAX_UUID_SIZE);
}
void put_u16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
// Low byte first: the bytes 0x34, 0x12 give 0x1234.
UINT16 get_u16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Whether the service is primary is not kept: creating the service again states it.
void pack_range(UINT8* p, const tGATT_HANDLE_RANGE& r) {
  // Clears the bytes that no field covers, so they are the same in each packed range and in the
  // stored item.
  std::memset(p, 0, kRangeBytes);
  put_uuid(p, r.app_uuid128);
  put_uuid(p + kUuidBytes, r.svc_uuid);
  put_u16(p + 40, r.svc_inst);
  put_u16(p + 42, r.s_handle);
  put_u16(p + 44, r.e_handle);
}
void unpack_range(const UINT8* p, tGATT_HANDLE_RANGE* r) {
  // Fields that the packed form lacks come out as zero, since nothing below sets them.
  std::memset(r, 0, sizeof(*r));
  get_uuid(p, &r->app_uuid128);
  get_uuid(p + kUuidBytes, &r->svc_uuid);
  r->svc_inst = get_u16(p + 40);
  r->s_handle = get_u16(p + 42);
  r->e_handle = get_u16(p + 44);
}

// ----- Call-outs --------------------------------------------------------------------------------

void co_cache_open(const BD_ADDR bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save) {
  // The result can be ignored: the open returns TRUE on every path, even for a device without a
  // slot.
  btapp_gattc_cache_open(bda, to_save);
  bta_gattc_ci_cache_open(bda, evt, BTA_GATT_OK, conn_id);
}

void co_cache_load(const BD_ADDR bda, UINT16 evt, UINT16 start_index, UINT16 conn_id) {
  tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
  UINT16 n = 0;
  // The loader sets n on every path, because it zeroes the count before it looks for the device; a
  // failure is therefore passed on with 0 records.
  const tBTA_GATT_STATUS status = btapp_gattc_cache_load_batch(bda, start_index, &n, batch);
  APPL_TRACE_DEBUG("bta_gattc_co_cache_load: %d records from %d status %d", n, start_index, status);
  bta_gattc_ci_cache_load(bda, evt, n, batch, status, conn_id);
}

void co_cache_save(const BD_ADDR bda, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list, UINT16,
                   UINT16 conn_id) {
  // A partial save is answered with BTA_GATT_FAIL even though the records that fitted are kept.
  const BOOLEAN ok = btapp_gattc_cache_save(bda, num_attr, p_attr_list);
  bta_gattc_ci_cache_save(bda, evt, ok ? BTA_GATT_OK : BTA_GATT_FAIL, conn_id);
}

// Nothing is held open between calls, so closing has no work to do.
void co_cache_close(const BD_ADDR, UINT16) {}

// A reset is an open for saving: that path erases the device's records and stores the item.
void co_cache_reset(const BD_ADDR bda) { btapp_gattc_cache_open(bda, TRUE); }

BOOLEAN co_load_handle_range(UINT8 index, tGATT_HANDLE_RANGE* p_range) {
  return btapp_gatts_get_handle_range(index, p_range);
}

void co_update_handle_range(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range) {
  if (p_range != nullptr) btapp_gatts_update_handle_range(is_add, p_range);
}

BOOLEAN co_srv_chg(UINT8 cmd, void* p_req, void* p_rsp) {
  APPL_TRACE_EVENT("bta_gatts_co_srv_chg cmd=%d", cmd);
  return btapp_gatts_srv_chg(cmd, p_req, p_rsp);
}

}  // namespace

// The initialisers are positional, so their order has to follow the members of the two table
// types.
const tBTA_GATTC_CO btapp_gattc_co = {co_cache_open, co_cache_load, co_cache_save, co_cache_close, co_cache_reset};
const tBTA_GATTS_CO btapp_gatts_co = {co_load_handle_range, co_update_handle_range, co_srv_chg};

// ----- GATT client cache --------------------------------------------------------------------------

BOOLEAN btapp_gattc_cache_open(const BD_ADDR bda, BOOLEAN to_save) {
  const UINT8 slot = btui_find_device_index(bda);
  // Only an open for saving drops the old records. Saving appends, so without this the old and new
  // records of a device would stand side by side.
  if (slot != BTUI_INVALID_DEVICE_INDEX && to_save) {
    btapp_gattc_cache_erase_dev(slot);
    btui_nv_store_gattc_cache();
  }
  return TRUE;
}

BOOLEAN btapp_gattc_cache_save(const BD_ADDR bda, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list) {
  const UINT8 slot = btui_find_device_index(bda);
  if (slot == BTUI_INVALID_DEVICE_INDEX) return TRUE;
  // New records go in from the first free entry on: with three in use, two more land at 3 and 4.
  // The table must have no gaps, because the copy loop does not check in_use again and loading
  // stops at the first free entry.
  int i = 0;
  while (i < BTAPP_GATTC_CACHE_NUM_ENT && btapp_gattc_cache_ent[i].in_use) ++i;
  UINT16 done = 0;
  for (; done < num_attr && i < BTAPP_GATTC_CACHE_NUM_ENT; ++done, ++i) {
    tBTAPP_GATTC_CACHE_ENT& e = btapp_gattc_cache_ent[i];
    std::memset(&e, 0, sizeof(e));
    e.in_use = 1;
    e.slot = slot;
    std::memcpy(e.attr, &p_attr_list[done], sizeof(e.attr));
  }
  // Stored even when the table ran full, so that memory and the stored item hold the same records.
  btui_nv_store_gattc_cache();
  if (done < num_attr) {
    APPL_TRACE_ERROR("No resources to save cache");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN btapp_gattc_cache_load(const BD_ADDR bda, UINT16 max, UINT16* p_num_attr, tBTA_GATTC_NV_ATTR* p_attr_list,
                               UINT16 start) {
  *p_num_attr = 0;
  const UINT8 slot = btui_find_device_index(bda);
  if (slot == BTUI_INVALID_DEVICE_INDEX) return FALSE;
  // Counts this device's records only, so start is an index among them and not into the table. If
  // they sit at positions 0, 3, 4 and 7, a start of 2 skips 0 and 3 and copies 4 and 7.
  UINT16 number = 0;
  for (int i = 0; i < BTAPP_GATTC_CACHE_NUM_ENT && *p_num_attr < max; ++i) {
    const tBTAPP_GATTC_CACHE_ENT& e = btapp_gattc_cache_ent[i];
    if (!e.in_use) break;
    if (e.slot != slot) continue;
    if (number++ >= start) std::memcpy(&p_attr_list[(*p_num_attr)++], e.attr, sizeof(e.attr));
  }
  return TRUE;
}

tBTA_GATT_STATUS btapp_gattc_cache_load_batch(const BD_ADDR bda, UINT16 start, UINT16* p_num_attr,
                                              tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX]) {
  if (!btapp_gattc_cache_load(bda, BTA_GATTC_NV_LOAD_MAX, p_num_attr, batch, start)) return BTA_GATT_FAIL;
  // A last batch that happens to be exactly full also answers BTA_GATT_MORE; the next request then
  // finds no more records and gets BTA_GATT_OK with a count of 0.
  return *p_num_attr == BTA_GATTC_NV_LOAD_MAX ? BTA_GATT_MORE : BTA_GATT_OK;
}

void btapp_gattc_cache_remove(const BD_ADDR bda) {
  const UINT8 slot = btui_find_device_index(bda);
  if (slot != BTUI_INVALID_DEVICE_INDEX) btapp_gattc_cache_erase_dev(slot);
}

// ----- GATT server handle ranges ------------------------------------------------------------------

void btapp_gatts_update_handle_range(BOOLEAN is_add, const tGATT_HANDLE_RANGE* p_range) {
  tBTAPP_GATTS_HNDL_RANGE& t = btapp_gatts_hndl_range;
  APPL_TRACE_DEBUG("btapp_gatts_update_handle_range: %s handle range [0x%04x - 0x%04x] current num_services=%d",
                   is_add ? "add" : "delete", p_range->s_handle, p_range->e_handle, t.num);
  // A stored count above the table (a damaged item) counts as a full table.
  if (t.num > BTAPP_GATTS_HNDL_RANGE_MAX) t.num = BTAPP_GATTS_HNDL_RANGE_MAX;
  UINT8 packed[kRangeBytes];
  pack_range(packed, *p_range);
  int found = -1;
  // The handles lie beyond the 42 compared bytes. A removal therefore matches whatever handles it
  // is given, and a service already kept is not added again with different ones.
  for (int i = 0; i < t.num && found < 0; ++i)
    if (std::memcmp(t.entry[i], packed, 42) == 0) found = i;  // UUIDs and instance
  if (found >= 0) {
    if (is_add) {
      APPL_TRACE_ERROR("btapp_gatts_update_handle_range: Can not add to an existing entry");
    } else {
      // Closes the gap so the used rows stay together. With five rows and found at 1, three rows
      // (144 bytes) move down and row 4 is cleared; for the last row the move is 0 bytes long.
      std::memmove(t.entry[found], t.entry[found + 1], kRangeBytes * (t.num - found - 1));
      std::memset(t.entry[t.num - 1], 0, kRangeBytes);
      --t.num;
    }
  } else if (!is_add) {
    APPL_TRACE_ERROR("btapp_gatts_update_handle_range: no matching record");
  } else if (t.num >= BTAPP_GATTS_HNDL_RANGE_MAX) {
    APPL_TRACE_ERROR("btapp_gatts_update_handle_range: No space to add");
  } else {
    std::memcpy(t.entry[t.num++], packed, kRangeBytes);
  }
  // Reached from every branch, so a refused request also writes the item, along with a count that
  // was corrected above.
  btui_nv_store_gatts_hndl_range();
  APPL_TRACE_DEBUG("btapp_gatts_update_handle_range: updated num_services=%d ", t.num);
}

BOOLEAN btapp_gatts_get_handle_range(UINT8 index, tGATT_HANDLE_RANGE* p_range) {
  const tBTAPP_GATTS_HNDL_RANGE& t = btapp_gatts_hndl_range;
  BOOLEAN ok = FALSE;
  // The second bound is needed because this path only reads the table and does not correct a
  // stored count that is too large.
  if (index < t.num && index < BTAPP_GATTS_HNDL_RANGE_MAX) {
    tGATT_HANDLE_RANGE r;
    unpack_range(t.entry[index], &r);
    // A row with a zero handle is treated as empty; *p_range is then left as the caller had it.
    if (r.s_handle != 0 && r.e_handle != 0) {
      *p_range = r;
      ok = TRUE;
    }
  }
  APPL_TRACE_DEBUG("btapp_gatts_get_handle_range status=%d index=%d (zero based) num_services=%d", ok, index, t.num);
  return ok;
}

// ----- Service-changed clients --------------------------------------------------------------------

BOOLEAN btapp_gatts_srv_chg(UINT8 cmd, void* p_req, void* p_rsp) {
  tBTAPP_GATTS_SRV_CHG_DB& db = btapp_gatts_srv_chg_db;
  APPL_TRACE_DEBUG("btapp_gatts_srv_chg: cmd=%d ", cmd);
  // A stored count above the table (a damaged item) counts as a full table.
  const int n = db.num > BTAPP_GATTS_SRV_CHG_MAX ? BTAPP_GATTS_SRV_CHG_MAX : db.num;
  // Gives the row whose address matches, or -1. Rows from n on are stale and not looked at.
  auto find = [&](const tGATT_SRV_CHG_CLIENT* c) {
    for (int i = 0; i < n; ++i)
      if (std::memcmp(db.client[i], c->bda, BD_ADDR_LEN) == 0) return i;
    return -1;
  };
  BOOLEAN ok = FALSE;
  // The command decides what the pointers mean: add, update and remove read a client record from
  // p_req, the count goes to p_rsp as one byte, and a read takes an index byte and fills a client
  // record. The pointers a command uses must not be null.
  switch (cmd) {
    case GATTS_SRV_CHG_CMD_ADD_CLIENT: {
      const auto* c = static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req);
      if (n < BTAPP_GATTS_SRV_CHG_MAX) {
        std::memcpy(db.client[n], c->bda, BD_ADDR_LEN);
        db.client[n][BD_ADDR_LEN] = c->srv_changed;
        db.num = static_cast<UINT8>(n + 1);
        btui_nv_store_gatts_srv_chg_db();
        ok = TRUE;
      } else {
        APPL_TRACE_ERROR("No space to add new srv chg client");
      }
      break;
    }
    case GATTS_SRV_CHG_CMD_UPDATE_CLIENT: {
      const auto* c = static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req);
      const int i = find(c);
      if (i >= 0) {
        db.client[i][BD_ADDR_LEN] = c->srv_changed;
        btui_nv_store_gatts_srv_chg_db();
        ok = TRUE;
      }
      break;
    }
    case GATTS_SRV_CHG_CMD_REMOVE_CLIENT: {
      const int i = find(static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req));
      if (i >= 0) {
        // With n at 4 and i at 1, two rows (14 bytes) move down and row 3 is cleared.
        std::memmove(db.client[i], db.client[i + 1], kSrvChgBytes * (n - i - 1));
        std::memset(db.client[n - 1], 0, kSrvChgBytes);
        // Taken from n and not from db.num, so a stored count above the table is corrected on the
        // way.
        db.num = static_cast<UINT8>(n - 1);
        btui_nv_store_gatts_srv_chg_db();
        ok = TRUE;
      }
      break;
    }
    case GATTS_SRV_CHG_CMD_READ_NUM_CLENTS:
      *static_cast<UINT8*>(p_rsp) = static_cast<UINT8>(n);
      ok = TRUE;
      break;
    case GATTS_SRV_CHG_CMD_READ_CLENT: {
      const UINT8 index = *static_cast<const UINT8*>(p_req);
      // The caller's index starts at 1 and the table's at 0: index 1 reads row 0, and index 0 is
      // refused.
      if (index >= 1 && index <= n) {
        auto* c = static_cast<tGATT_SRV_CHG_CLIENT*>(p_rsp);
        std::memcpy(c->bda, db.client[index - 1], BD_ADDR_LEN);
        c->srv_changed = db.client[index - 1][BD_ADDR_LEN];
        ok = TRUE;
      } else {
        APPL_TRACE_ERROR("btapp_gatts_srv_chg: Unknown clinet index=%d ", index);
      }
      break;
    }
    default:
      APPL_TRACE_ERROR("btapp_gatts_srv_chg: Unknown cmd=%d ", cmd);
      break;
  }
  APPL_TRACE_DEBUG("btapp_gatts_srv_chg: return status=%d ", ok);
  return ok;
}

// ----- HID host ---------------------------------------------------------------------------------

namespace {

// Report entries are copied as raw bytes in both directions, so the stored row must have the size
// of the stack's type.
static_assert(sizeof(tBTA_HH_RPT_CACHE_ENTRY) == sizeof(tBTAPP_HH_RPT_CACHE_DEV::rpt[0]));

// Returns the first match in table order. Loading relies on that, and resetting calls it again
// until nothing matches.
tBTAPP_HH_RPT_CACHE_DEV* hh_cache_find(const BD_ADDR bda, UINT8 app_id) {
  for (tBTAPP_HH_RPT_CACHE_DEV& d : btapp_hh_rpt_cache.entry) {
    if (d.in_use && d.app_id == app_id && bdaddr_cmp(d.bd_addr, bda) == 0) return &d;
  }
  return nullptr;
}

// The same report: characteristic, report id, type and instance (bytes 0-4).
constexpr int kRptKeyBytes = 5;

}  // namespace

// A report is kept once among the device's entries; a full entry goes on in the next entry of the
// device or a free one, in order. Loads read the device's first entry only.
void btapp_hh_cache_add_rpt(const BD_ADDR bda, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id) {
  auto mine = [&](const tBTAPP_HH_RPT_CACHE_DEV& d) {
    return d.in_use && d.app_id == app_id && bdaddr_cmp(d.bd_addr, bda) == 0;
  };
  // The whole table is searched before anything is written, since the report may sit in a later
  // entry of the device than the one with room.
  for (tBTAPP_HH_RPT_CACHE_DEV& d : btapp_hh_rpt_cache.entry) {
    if (!mine(d)) continue;
    // A damaged item may count more than the entry holds.
    if (d.num_rpt > BTAPP_HH_RPT_MAX) d.num_rpt = BTAPP_HH_RPT_MAX;
    for (UINT8 i = 0; i < d.num_rpt; ++i) {
      if (std::memcmp(d.rpt[i], p_entry, kRptKeyBytes) == 0) return;
    }
  }
  for (tBTAPP_HH_RPT_CACHE_DEV& d : btapp_hh_rpt_cache.entry) {
    // Passes over other devices' entries and this device's full ones, which leaves an own entry
    // with room or a free one.
    if (d.in_use && !(mine(d) && d.num_rpt < BTAPP_HH_RPT_MAX)) continue;
    if (!d.in_use) {
      // Removes what an earlier owner left, so num_rpt starts at 0 and the report goes to the
      // first row.
      std::memset(&d, 0, sizeof(d));
      d.in_use = TRUE;
      bdaddr_copy(d.bd_addr, bda);
      d.app_id = app_id;
    }
    std::memcpy(d.rpt[d.num_rpt++], p_entry, sizeof(d.rpt[0]));
    btui_nv_store_hogp_db();
    return;
  }
  APPL_TRACE_ERROR("btapp_hh_cache_add_rpt: report cache full");
}

tBTA_HH_RPT_CACHE_ENTRY* btapp_hh_cache_load_rpt(const BD_ADDR bda, UINT8* p_num_rpt, UINT8 app_id) {
  // Handed out as the HID host reads them; the stored bytes need not be aligned for it.
  static tBTA_HH_RPT_CACHE_ENTRY out[BTAPP_HH_RPT_MAX];
  *p_num_rpt = 0;
  const tBTAPP_HH_RPT_CACHE_DEV* p_dev = hh_cache_find(bda, app_id);
  if (p_dev == nullptr || p_dev->num_rpt == 0) return nullptr;
  // Bounded here as well, because a load can come before any add has corrected the count, and out
  // has only BTAPP_HH_RPT_MAX rows.
  const UINT8 n = p_dev->num_rpt > BTAPP_HH_RPT_MAX ? BTAPP_HH_RPT_MAX : p_dev->num_rpt;
  std::memcpy(out, p_dev->rpt, n * sizeof(out[0]));
  *p_num_rpt = n;
  // The caller gets the shared static buffer; the next load that finds reports overwrites it,
  // whatever device that load is for.
  return out;
}

void btapp_hh_cache_reset(const BD_ADDR bda, UINT8 app_id) {
  // Every entry of the device: one left behind would be loaded next time in place of the first.
  while (tBTAPP_HH_RPT_CACHE_DEV* p_dev = hh_cache_find(bda, app_id)) std::memset(p_dev, 0, sizeof(*p_dev));
  // One store after the loop covers all cleared entries. The loop ends because clearing an entry
  // also clears its in_use.
  btui_nv_store_hogp_db();
}

// The sample display is not part of the service: reports are only traced.
void btapp_hh_co_data(UINT8, UINT8*, UINT16, UINT8, UINT8 sub_class, UINT8, const BD_ADDR, UINT8) {
  APPL_TRACE_DEBUG("bta_hh_co_data: subclass = %02x", sub_class);
}
