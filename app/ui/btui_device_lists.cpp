/*
 * Shows the saved devices, the devices a search found and the menu of the one chosen, for
 * whichever profile called btui_show_device_lists last. The profile's description stays in g_lists
 * as a pointer, and both list callbacks call back into the profile through it. A choice leaves a
 * pointer into the inquiry or the device database in btui_cb.p_selected_rem_device, from which the
 * device menu and its row functions work. g_saved_handle remembers the open saved list so that it
 * can be closed before it is built again.
 */
#include "app/ui/btui_device_lists.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"

const UINT8 BTUI_COD_OBJECT_TRANSFER[6] = {0x10, 0, 0, 0x10, 0, 0};

namespace {

const tBTUI_DEVICE_LISTS* g_lists = nullptr;
UINT32 g_saved_handle = 0;

void found_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (g_lists == nullptr) return;
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    btui_device_lists_reshow();
    return;
  }
  // The row's value indexes the inquiry results and must lie below both the number found and the
  // array's size.
  if (key != BTUI_KEY_SELECT || p_item == nullptr || p_item->value >= static_cast<uintptr_t>(btui_inq_db.count) ||
      p_item->value >= BTUI_NUM_REM_DEVICE) {
    return;
  }
  btui_cb.p_selected_rem_device = &btui_inq_db.device[p_item->value];
  g_lists->p_device_menu(FALSE);
}

void show_found() { btui_show_new_devices(found_cback); }

void saved_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (g_lists == nullptr || (g_lists->p_enabled != nullptr && !g_lists->p_enabled())) return;
  switch (key) {
    case BTUI_KEY_SELECT: {
      if (p_item == nullptr || p_item->value >= BTUI_MAX_MENU_ITEMS) return;
      // The list holds only devices offering the services, so a row leads to its record by way of
      // btui_saved_list_index: with 5 stored for row 1, row 1 selects device[5]. The slot is
      // checked again, as its record may have gone since the list was built.
      const UINT8 slot = btui_saved_list_index[p_item->value];
      if (slot >= BTUI_NUM_REM_DEVICE || !btui_device_db.device[slot].in_use) return;
      btui_cb.p_selected_rem_device = &btui_device_db.device[slot];
      g_lists->p_device_menu(TRUE);
      break;
    }
    case BTUI_KEY_SOFT1:
      // Forgotten first, so that a later reshow does not close a handle that is already gone.
      g_saved_handle = 0;
      if (g_lists->p_back != nullptr) {
        g_lists->p_back(handle);
      } else {
        btui_close_display(handle);
      }
      break;
    case BTUI_KEY_SOFT2:
      if (g_lists->search_state != 0) btui_cb.state = g_lists->search_state;
      btui_search_devices(BTUI_INQ_MODE_GENERAL, g_lists->services, show_found, g_lists->p_cod_cond);
      btui_show_search_results();  // the search box; the search's end shows this list's found devices
      break;
    default: break;
  }
}

}  // namespace

void btui_show_device_lists(const tBTUI_DEVICE_LISTS* p_lists) {
  g_lists = p_lists;
  // Cleared so that the handle of an earlier menu is not taken for this list's when only the
  // message appears.
  btui_cb.menu_handle = 0;
  btui_show_saved_devices(p_lists->services, saved_cback, "SAVED DEVICES");
  g_saved_handle = btui_cb.menu_handle;
  if (g_saved_handle != 0) btui_platform.set_soft_keys(g_saved_handle, "Back", "Find New");
}

UINT32 btui_device_lists_handle() { return g_saved_handle; }

void btui_device_lists_reshow() {
  const UINT32 list = g_saved_handle;
  g_saved_handle = 0;
  if (list != 0) btui_close_display(list);
  if (g_lists != nullptr) btui_show_device_lists(g_lists);
}

UINT32 btui_show_device_menu(BOOLEAN saved, const tBTUI_MENU_PAIR* p_rows, int count) {
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) return 0;
  // Static, because the menu is given a pointer to it. Escaping can lengthen a name; snprintf cuts
  // it to fit.
  static char title[BTUI_NAME_FIELD_LEN + 1];
  const char* p_name = "<NO NAME>";
  if (saved && p_dev->short_name[0] != '\0') {
    p_name = p_dev->short_name;
  } else if (p_dev->name[0] != '\0') {
    p_name = p_dev->name;
  }
  std::snprintf(title, sizeof title, "%s", EscapeControlChars(p_name).c_str());
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const int shown = btui_menu_fill_items(count, btui_menu_items, 0, p_rows);
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(shown), btui_menu_item_cback, title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return handle;
}

namespace {

// btui_cb.menu_action while a bond started from a menu runs.
constexpr UINT8 kMenuActionBond = 0x01;

tBTUI_REM_DEVICE* selected_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

}  // namespace

void btui_device_menu_bond(BOOLEAN (*p_bond)(tBTUI_REM_DEVICE* p_device)) {
  tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return;
  btui_cb.menu_action = kMenuActionBond;
  btui_show_text("Bonding");
  p_bond(p_dev);
}

void btui_device_menu_authorize(void (*p_authorize)(tBTUI_REM_DEVICE* p_rec), UINT32 state) {
  tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return;
  // The selection may be an inquiry record; the authorisation belongs in the saved one for the
  // same address.
  tBTUI_REM_DEVICE* p_saved = btui_find_device_rec(p_dev->bd_addr);
  p_authorize(p_saved != nullptr ? p_saved : p_dev);
  btui_cb.state = state;
  btui_show_text("Device   Authorized");
}

void btui_device_menu_save() {
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return;
  btui_show_text(btui_store_device(p_dev) ? "Device Saved" : "Database full");
}

void btui_device_menu_delete(void (*p_show_list)()) {
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return;
  BD_ADDR addr;
  // The selection may point at the very record being deleted, so the address is copied and the
  // pointer dropped before the deletion.
  bdaddr_copy(addr, p_dev->bd_addr);
  btui_cb.p_selected_rem_device = nullptr;
  btui_delete_device(addr);
  // The device menu (the generic callback kept its handle), then the list under it, before the
  // list is built again without the device.
  btui_close_display(btui_cb.menu_handle);
  if (p_show_list == nullptr) {
    btui_device_lists_reshow();
  } else {
    // p_show_list need not go through btui_device_lists_reshow, so the old list is closed here.
    const UINT32 list = g_saved_handle;
    g_saved_handle = 0;
    if (list != 0) btui_close_display(list);
    p_show_list();
  }
  btui_show_text("Device   Deleted");
}
