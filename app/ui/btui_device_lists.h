// The device lists a profile UI offers, built the same way for every profile: the saved devices
// offering the profile's services ("SAVED DEVICES", soft keys "Back" and "Find New"), the search
// from it and its result list ("NEW DEVICES"), and the menu of the chosen device.
//
// SELECT on either list makes the chosen record btui_cb.p_selected_rem_device and calls the
// profile's device menu (saved: TRUE from the saved list). SOFT2 on the saved list starts the
// profile's search; SOFT1 on the result list closes it and shows the saved list again. The profile
// decides what SOFT1 on the saved list does.
//
// Threads: BTUI_APP only.
#pragma once

#include "app/dm/btui_dm_mmi.h"
#include "base/bt_types.h"

struct tBTUI_DEVICE_LISTS {
  UINT32 services;          // the saved devices listed offer one of these; the search looks for them
  const UINT8* p_cod_cond;  // the search's class-of-device condition (6 bytes)
  UINT32 search_state;      // btui_cb.state while the search runs; 0 leaves it
  // While this gives FALSE the saved list takes no key (null: it always takes them).
  BOOLEAN (*p_enabled)();
  // Shows the selected device's menu (usually with btui_show_device_menu).
  void (*p_device_menu)(BOOLEAN saved);
  // SOFT1 on the saved list, with the list's handle; null closes the list.
  void (*p_back)(UINT32 handle);
};

// The class-of-device condition of the object transfer profiles' searches.
extern const UINT8 BTUI_COD_OBJECT_TRANSFER[6];

// Shows "SAVED DEVICES" for `p_lists`, which must live as long as the lists may be shown ("No
// Saved Devices" stands in for an empty list). btui_cb.menu_handle is the list's handle, 0 for
// the message.
void btui_show_device_lists(const tBTUI_DEVICE_LISTS* p_lists);
// The saved list's handle while it is shown, else 0.
UINT32 btui_device_lists_handle();
// Closes the saved list and shows it anew (after a device was deleted or found).
void btui_device_lists_reshow();

// The menu of btui_cb.p_selected_rem_device titled with its name (a saved device's short name
// first; control characters escaped; "<NO NAME>" without one), the rows run by
// btui_menu_item_cback, soft key "Back". Nothing without a selected device; the menu's handle.
UINT32 btui_show_device_menu(BOOLEAN saved, const tBTUI_MENU_PAIR* p_rows, int count);

// Rows of a device menu that several profiles share. Each works on btui_cb.p_selected_rem_device
// and does nothing without one.
//
// "Bond": marks the menu action a bond (the bond's end reports through the MMI), shows "Bonding"
// and calls `p_bond` with the device.
void btui_device_menu_bond(BOOLEAN (*p_bond)(tBTUI_REM_DEVICE* p_device));
// "Authorize": calls `p_authorize` with the device's saved record (the shown record where none is
// saved), sets btui_cb.state to `state` and shows "Device   Authorized".
void btui_device_menu_authorize(void (*p_authorize)(tBTUI_REM_DEVICE* p_rec), UINT32 state);
// "Save": stores the device; "Device Saved", or "Database full" where no slot is left.
void btui_device_menu_save();
// "Delete": deletes the device's record, drops the selection, closes the device menu
// (btui_cb.menu_handle) and the saved list under it and shows the list again without the device,
// then "Device   Deleted". `p_show_list` shows the list where the profile builds it its own way;
// null shows it as btui_show_device_lists last did.
void btui_device_menu_delete(void (*p_show_list)() = nullptr);
