// The product's call-outs of the BTA HID host, standing in for the application's device layer:
// reports are traced (boot reports of keyboards and mice parsed first), opened devices recorded,
// and HID-over-GATT report records cached in memory.
#include "bta/hh/bta_hh_co.h"

#include <cstdio>
#include <cstring>

#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys.h"

// Holds the table of function pointers through which reports, opened devices and cached report
// records arrive, together with its default entries. Those entries share two fixed arrays:
// `opened`, keyed by device handle, and `cache`, keyed by address and application id. Neither
// array grows, so when one is full a new device is traced as an error and dropped. A static object
// fills the table at startup through bta_hh_co_reset, which can be called again to restore the
// defaults and empty both arrays.
tBTA_HH_CO bta_hh_co;

namespace {

constexpr size_t kReportLineMax = 200;  // characters of one "Recv Report" line

// Only the first num_rpt entries of rpts are valid.
struct tCACHE_DEV {
  BOOLEAN in_use;
  BD_ADDR addr;
  UINT8 app_id;
  UINT8 num_rpt;
  tBTA_HH_RPT_CACHE_ENTRY rpts[BTA_HH_CO_MAX_RPTS];
};

tCACHE_DEV cache[BTA_HH_CO_MAX_DEVICES];
tBTA_HH_CO_OPENED opened[BTA_HH_CO_MAX_OPENED];

void keyboard_result(const tBTA_HH_KEYBD_RPT&) {}
void mouse_result(const tBTA_HH_MICE_RPT&) {}

void co_data(UINT8 dev_handle, UINT8* p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8, const BD_ADDR,
             UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_hh_co_data: subclass = %02x", sub_class);
  if (app_id == 3) return;  // remote controls: nothing to show
  // Only application ids 1 and 2 in boot mode are parsed; their reports in other modes fall
  // through to the hex trace.
  if ((app_id == 1 || app_id == 2) && mode == BTA_HH_PROTO_BOOT_MODE) {
    tBTA_HH_BOOT_RPT boot;
    BTA_HhParseBootRpt(&boot, p_rpt, len);
    if (boot.dev_type == BTA_HH_KEYBD_RPT_ID) keyboard_result(boot.data_rpt.keybd_rpt);
    else if (boot.dev_type == BTA_HH_MOUSE_RPT_ID) mouse_result(boot.data_rpt.mice_rpt);
    return;
  }
  char line[kReportLineMax + 1];
  int n = std::snprintf(line, sizeof line, "Recv Report ID:[%02x] DATA: ", len > 0 ? p_rpt[0] : 0);
  // Byte 0 was printed as the id, so the dump starts at 1. Each byte takes three characters: after
  // the 26-character prefix 58 bytes fit, ending at exactly 200, and the rest are left out.
  for (UINT16 i = 1; i < len && n + 3 <= static_cast<int>(kReportLineMax); ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", p_rpt[i]);
  APPL_TRACE_DEBUG("%s (handle %d)", line, dev_handle);
}

void co_dev_opened(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id, const BD_ADDR) {
  tBTA_HH_CO_OPENED* p_slot = nullptr;
  // Matching the handle before looking for a free slot lets a reopened device overwrite its own
  // entry, even when the table is full, instead of taking a second one.
  for (tBTA_HH_CO_OPENED& o : opened)
    if (o.in_use && o.dev_handle == dev_handle) p_slot = &o;
  for (tBTA_HH_CO_OPENED& o : opened)
    if (p_slot == nullptr && !o.in_use) p_slot = &o;
  if (p_slot == nullptr) {
    APPL_TRACE_ERROR("can not locate a connected_hid device cb");
    return;
  }
  *p_slot = {TRUE, dev_handle, sub_class, attr_mask, app_id};
}

// The device stays in the table: a later open of the same handle takes its entry again.
void co_dev_closed(UINT8, UINT8) {}

tCACHE_DEV* find_cached(const BD_ADDR bda, UINT8 app_id) {
  for (tCACHE_DEV& d : cache)
    if (d.in_use && d.app_id == app_id && bdaddr_cmp(d.addr, bda) == 0) return &d;
  return nullptr;
}

void le_co_save_rpt(const BD_ADDR bda, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id) {
  tCACHE_DEV* p_dev = find_cached(bda, app_id);
  // Runs only for a device not yet cached: the first free slot is claimed, and the check at the
  // top ends the loop on the next pass.
  for (tCACHE_DEV& d : cache) {
    if (p_dev != nullptr) break;
    if (d.in_use) continue;
    d = {};
    d.in_use = TRUE;
    bdaddr_copy(d.addr, bda);
    d.app_id = app_id;
    p_dev = &d;
  }
  if (p_dev == nullptr) {
    APPL_TRACE_ERROR("bta_hh_le_co_save_rpt: report cache full");
    return;
  }
  for (UINT8 i = 0; i < p_dev->num_rpt; ++i) {
    const tBTA_HH_RPT_CACHE_ENTRY& r = p_dev->rpts[i];
    // `prop` is not compared, so a record differing only there counts as a duplicate and the first
    // one stays.
    if (r.char_uuid == p_entry->char_uuid && r.rpt_id == p_entry->rpt_id && r.rpt_type == p_entry->rpt_type &&
        r.inst_id == p_entry->inst_id) {
      APPL_TRACE_DEBUG("existing report");
      return;
    }
  }
  if (p_dev->num_rpt >= BTA_HH_CO_MAX_RPTS) {
    APPL_TRACE_ERROR("bta_hh_le_co_save_rpt: no room for another report");
    return;
  }
  p_dev->rpts[p_dev->num_rpt++] = *p_entry;
}

tBTA_HH_RPT_CACHE_ENTRY* le_co_load_rpts(const BD_ADDR bda, UINT8* p_num_rpt, UINT8 app_id) {
  tCACHE_DEV* p_dev = find_cached(bda, app_id);
  *p_num_rpt = p_dev == nullptr ? 0 : p_dev->num_rpt;
  // The result points into the cache itself, not to a copy, so clearing the device also wipes what
  // the caller holds.
  return p_dev == nullptr || p_dev->num_rpt == 0 ? nullptr : p_dev->rpts;
}

void le_co_clear_rpts(const BD_ADDR bda, UINT8 app_id) {
  // Zeroing the slot also resets in_use, which frees it for another device.
  if (tCACHE_DEV* p_dev = find_cached(bda, app_id)) *p_dev = {};
}

struct CoInit {
  CoInit() { bta_hh_co_reset(); }
} co_init_once;

}  // namespace

void bta_hh_co_reset(void) {
  std::memset(cache, 0, sizeof(cache));
  std::memset(opened, 0, sizeof(opened));
  // The initializers are positional and must follow the member order of tBTA_HH_CO; any replaced
  // entries are overwritten.
  bta_hh_co = {co_data, co_dev_opened, co_dev_closed, le_co_save_rpt, le_co_load_rpts, le_co_clear_rpts};
}

// Points to BTA_HH_CO_MAX_OPENED entries; check in_use before reading one.
const tBTA_HH_CO_OPENED* bta_hh_co_opened_devices(void) { return opened; }
