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
