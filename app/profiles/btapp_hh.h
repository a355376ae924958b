// The HID host's two tables: the devices the BTA HID host knows (by handle and address), and the
// report cache of LE HID devices, kept as NV item 12 (btapp_hh_rpt_cache of the device database) so
// that a reconnecting device needs no new discovery.
//
// Threads: the BTU task through the HID host's call-outs; btapp_hh_remove_device also from the
// application task. One at a time under the GKI rule.
#pragma once

#include "base/bt_types.h"
#include "bta/hh/bta_hh_co.h"

constexpr int BTAPP_HH_MAX_DEV = 11;
constexpr int BTAPP_HH_CACHE_RPTS = 10;  // report entries of one cache entry

struct tBTAPP_HH_DEV {
  BD_ADDR bd_addr;
  UINT8 in_use;
  UINT8 dev_handle;
  UINT8 sub_class;
  UINT16 attr_mask;
  UINT8 app_id;
};
extern tBTAPP_HH_DEV btapp_hh_dev[BTAPP_HH_MAX_DEV];

// The index of the entry in use with the address, or BTAPP_HH_MAX_DEV.
UINT8 btapp_hh_find_dev_index(const BD_ADDR bd_addr);
tBTAPP_HH_DEV* btapp_hh_find_dev_by_handle(UINT8 dev_handle);
// The entry of the handle, else the first free one; a full table keeps nothing (error trace).
void btapp_hh_add_dev_info(const BD_ADDR bd_addr, UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask,
                           UINT8 app_id);
// Clears the saved device's HID flag, then removes the device from the HID host when the table
// knows it. The table index, or BTAPP_HH_MAX_DEV when it does not.
UINT8 btapp_hh_remove_device(const BD_ADDR bd_addr);

// One report of a device, stored once (byte 4 is not compared); a full entry of the address
// continues in the next entry that is free or of the same address. Saves NV item 12.
void btapp_hh_cache_add_rpt(const BD_ADDR bd_addr, UINT8 byte1, UINT8 byte2, UINT16 value, UINT8 byte4,
                            UINT8 byte3, UINT8 app_id);
// The reports of the address's first cache entry (a static copy) and their count in *p_num_rpt;
// null and *p_num_rpt untouched when the address has none.
tBTA_HH_RPT_CACHE_ENTRY* btapp_hh_cache_load_rpt(const BD_ADDR bd_addr, UINT8* p_num_rpt, UINT8 app_id);
// Zeroes the address's first cache entry and saves NV item 12.
void btapp_hh_cache_reset(const BD_ADDR bd_addr, UINT8 app_id);

// Forgets the device table (a test's fresh start).
void btapp_hh_reset();
// Puts the table and cache behind the HID host's call-outs (not the report display).
void btapp_hh_co_install();
