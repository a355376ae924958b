// What the BTA HID host calls out to the application: reports, opened and closed devices, and the
// report cache of HID-over-GATT devices. The product's entries trace the reports, keep the opened
// devices in an 11-entry table and keep the report cache in memory (10 devices x 10 records); a
// test puts recording fakes in their place and bta_hh_co_reset() puts the product's back.
#pragma once

#include "base/bt_types.h"

// One cached report of an LE device: 6 bytes.
struct tBTA_HH_RPT_CACHE_ENTRY {
  UINT16 char_uuid;
  UINT8 rpt_id;
  UINT8 rpt_type;
  UINT8 inst_id;
  UINT8 prop;
};
static_assert(sizeof(tBTA_HH_RPT_CACHE_ENTRY) == 6);

constexpr int BTA_HH_CO_MAX_DEVICES = 10;
constexpr int BTA_HH_CO_MAX_RPTS = 10;
constexpr int BTA_HH_CO_MAX_OPENED = 11;

struct tBTA_HH_CO {
  void (*bta_hh_co_data)(UINT8 dev_handle, UINT8* p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
                         const BD_ADDR peer_addr, UINT8 app_id);
  // `peer_addr` is the opened device's address.
  void (*bta_hh_co_dev_opened)(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id,
                               const BD_ADDR peer_addr);
  void (*bta_hh_co_dev_closed)(UINT8 dev_handle, UINT8 app_id);
  void (*bta_hh_le_co_save_rpt)(const BD_ADDR remote_bda, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id);
  // The device's records and their count, or null.
  tBTA_HH_RPT_CACHE_ENTRY* (*bta_hh_le_co_load_rpts)(const BD_ADDR remote_bda, UINT8* p_num_rpt, UINT8 app_id);
  void (*bta_hh_le_co_clear_rpts)(const BD_ADDR remote_bda, UINT8 app_id);
};
extern tBTA_HH_CO bta_hh_co;
// The product's call-outs, with an empty report cache and table of opened devices.
void bta_hh_co_reset(void);

// The product's table of opened devices (what bta_hh_co_dev_opened recorded).
struct tBTA_HH_CO_OPENED {
  BOOLEAN in_use;
  UINT8 dev_handle;
  UINT8 sub_class;
  UINT16 attr_mask;
  UINT8 app_id;
};
const tBTA_HH_CO_OPENED* bta_hh_co_opened_devices(void);
