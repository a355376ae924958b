// The HID host's device table: the devices the BTA HID host knows, by handle and address. (The
// report cache of LE HID devices, NV item 12, is the GATT application's: app/gatt.)
//
// Threads: the BTU task through the HID host's call-outs; btapp_hh_remove_device also from the
// application task. One at a time under the GKI rule.
#pragma once

#include "base/bt_types.h"
#include "bta/hh/bta_hh_co.h"

constexpr int BTAPP_HH_MAX_DEV = 11;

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

// Forgets the device table (a test's fresh start).
void btapp_hh_reset();
// Puts the table behind the HID host's opened and closed call-outs.
void btapp_hh_co_install();
