#include "app/profiles/btapp_hh.h"

#include <cstring>

#include "app/devdb/btui_devdb.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys.h"

tBTAPP_HH_DEV btapp_hh_dev[BTAPP_HH_MAX_DEV];

namespace {

// Layout of one 70-byte cache entry.
constexpr int kInUse = 0;
constexpr int kAddr = 1;
constexpr int kAppId = 7;
constexpr int kCount = 8;
constexpr int kReports = 10;
constexpr int kReportLen = 6;

UINT8* cache_entry(int i) { return btapp_hh_rpt_cache.entry[i]; }

bool owned_by(const UINT8* e, const BD_ADDR bd_addr) {
  return e[kInUse] && std::memcmp(e + kAddr, bd_addr, BD_ADDR_LEN) == 0;
}

UINT8* first_entry_of(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTAPP_HH_RPT_CACHE_NUM; ++i)
    if (owned_by(cache_entry(i), bd_addr)) return cache_entry(i);
  return nullptr;
}

UINT16 value_of(const UINT8* r) { return static_cast<UINT16>(r[0] | (r[1] << 8)); }

}  // namespace

UINT8 btapp_hh_find_dev_index(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTAPP_HH_MAX_DEV; ++i)
    if (btapp_hh_dev[i].in_use && bdaddr_cmp(btapp_hh_dev[i].bd_addr, bd_addr) == 0) return static_cast<UINT8>(i);
  return BTAPP_HH_MAX_DEV;
}

tBTAPP_HH_DEV* btapp_hh_find_dev_by_handle(UINT8 dev_handle) {
  for (tBTAPP_HH_DEV& d : btapp_hh_dev)
    if (d.in_use && d.dev_handle == dev_handle) return &d;
  return nullptr;
}

void btapp_hh_add_dev_info(const BD_ADDR bd_addr, UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask,
                           UINT8 app_id) {
  tBTAPP_HH_DEV* p = btapp_hh_find_dev_by_handle(dev_handle);
  for (int i = 0; p == nullptr && i < BTAPP_HH_MAX_DEV; ++i)
    if (!btapp_hh_dev[i].in_use) p = &btapp_hh_dev[i];
  if (p == nullptr) {
    APPL_TRACE_ERROR("can not locate a connected_hid device cb");
    return;
  }
  bdaddr_copy(p->bd_addr, bd_addr);
  p->in_use = TRUE;
  p->dev_handle = dev_handle;
  p->sub_class = sub_class;
  p->attr_mask = attr_mask;
  p->app_id = app_id;
}

UINT8 btapp_hh_remove_device(const BD_ADDR bd_addr) {
  if (tBTUI_REM_DEVICE* rec = btui_find_device_rec(bd_addr)) {
    rec->is_hid_host = FALSE;
    btui_store_device(rec);
  }
  const UINT8 index = btapp_hh_find_dev_index(bd_addr);
  if (index < BTAPP_HH_MAX_DEV) {
    // The entry goes with the device: the HID host forgets the handle.
    BTA_HhRemoveDev(btapp_hh_dev[index].dev_handle);
    std::memset(&btapp_hh_dev[index], 0, sizeof(btapp_hh_dev[index]));
  }
  return index;
}

void btapp_hh_cache_add_rpt(const BD_ADDR bd_addr, UINT8 byte1, UINT8 byte2, UINT16 value, UINT8 byte4,
                            UINT8 byte3, UINT8 app_id) {
  if (value == 0) return;  // a value of 0 marks an empty report entry
  for (int i = 0; i < BTAPP_HH_RPT_CACHE_NUM; ++i) {
    UINT8* e = cache_entry(i);
    if (e[kInUse] && !owned_by(e, bd_addr)) continue;
    std::memcpy(e + kAddr, bd_addr, BD_ADDR_LEN);
    e[kInUse] = TRUE;
    e[kAppId] = app_id;
    for (int k = 0; k < BTAPP_HH_CACHE_RPTS; ++k) {
      UINT8* r = e + kReports + k * kReportLen;
      if (value_of(r) == value && r[2] == byte1 && r[3] == byte2 && r[4] == byte3) {
        APPL_TRACE_DEBUG("existing report");
        return;
      }
      if (value_of(r) == 0) {
        r[0] = static_cast<UINT8>(value);
        r[1] = static_cast<UINT8>(value >> 8);
        r[2] = byte1;
        r[3] = byte2;
        r[4] = byte3;
        r[5] = byte4;
        ++e[kCount];
        btui_nv_store_hogp_db();
        return;
      }
    }
  }
}

tBTA_HH_RPT_CACHE_ENTRY* btapp_hh_cache_load_rpt(const BD_ADDR bd_addr, UINT8* p_num_rpt, UINT8 /*app_id*/) {
  static tBTA_HH_RPT_CACHE_ENTRY rpts[BTAPP_HH_CACHE_RPTS];
  const UINT8* e = first_entry_of(bd_addr);
  if (e == nullptr) return nullptr;
  for (int k = 0; k < BTAPP_HH_CACHE_RPTS; ++k) {
    const UINT8* r = e + kReports + k * kReportLen;
    rpts[k] = {value_of(r), r[2], r[3], r[4], r[5]};
  }
  const UINT8 count = e[kCount] > BTAPP_HH_CACHE_RPTS ? BTAPP_HH_CACHE_RPTS : e[kCount];
  if (p_num_rpt != nullptr) *p_num_rpt = count;
  return rpts;
}

void btapp_hh_cache_reset(const BD_ADDR bd_addr, UINT8 /*app_id*/) {
  UINT8* e = first_entry_of(bd_addr);
  if (e == nullptr) return;
  std::memset(e, 0, sizeof(btapp_hh_rpt_cache.entry[0]));
  btui_nv_store_hogp_db();
}

void btapp_hh_reset() { std::memset(btapp_hh_dev, 0, sizeof(btapp_hh_dev)); }

namespace {

void co_dev_opened(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id, const BD_ADDR peer_addr) {
  btapp_hh_add_dev_info(peer_addr, dev_handle, sub_class, attr_mask, app_id);
}

// The device stays in the table after its link closes: the HID host keeps its handle until removal.
void co_dev_closed(UINT8, UINT8) {}

void co_save_rpt(const BD_ADDR bd_addr, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id) {
  btapp_hh_cache_add_rpt(bd_addr, p_entry->rpt_id, p_entry->rpt_type, p_entry->char_uuid, p_entry->prop,
                         p_entry->inst_id, app_id);
}

tBTA_HH_RPT_CACHE_ENTRY* co_load_rpts(const BD_ADDR bd_addr, UINT8* p_num_rpt, UINT8 app_id) {
  return btapp_hh_cache_load_rpt(bd_addr, p_num_rpt, app_id);
}

void co_clear_rpts(const BD_ADDR bd_addr, UINT8 app_id) { btapp_hh_cache_reset(bd_addr, app_id); }

}  // namespace

void btapp_hh_co_install() {
  bta_hh_co.bta_hh_co_dev_opened = co_dev_opened;
  bta_hh_co.bta_hh_co_dev_closed = co_dev_closed;
  bta_hh_co.bta_hh_le_co_save_rpt = co_save_rpt;
  bta_hh_co.bta_hh_le_co_load_rpts = co_load_rpts;
  bta_hh_co.bta_hh_le_co_clear_rpts = co_clear_rpts;
}
