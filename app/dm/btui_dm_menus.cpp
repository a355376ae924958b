// The device menus: view devices, the saved and new device lists and each device's menu, the
// search box, and the services a discovery found.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "bta/sys/bta_sys.h"
#include "host/trace.h"

// Builds the device menus from the saved-device and inquiry databases and turns the user's choices
// into device-manager calls. The menus are laid out on the shared btui_menu_items array, and a
// list choice sets btui_cb.p_selected_rem_device, on which the device actions then work. Searches
// and discoveries record their box in current_search_menu_handle and go back to search_state when
// they end, so the message handlers can tell whether such a box is still up. Bond actions leave a
// mark in menu_action before they start, and the handler of the authentication result reads it to
// decide what follows.
UINT8 btui_saved_list_index[BTUI_MAX_MENU_ITEMS];

namespace {

constexpr UINT8 kMenuActionBond = 0x01;
constexpr UINT8 kMenuActionBondDiscover = 0x03;
constexpr UINT32 kAllServices = 0x7FFFFFFF;
constexpr UINT8 kTransportBredr = 1;
constexpr UINT8 kTransportLe = 2;
// Service bit 0 marks a device that runs our own stack.
constexpr UINT32 kOwnStackBit = 0x01;
// An exclusive bound: the loop in btui_show_services stops at bit 29, the last id for which
// btui_service_name has a name.
constexpr int kLastServiceBit = 30;
// The value of the search box's "Cancel" entry.
constexpr uintptr_t kCancelItem = UINTPTR_MAX;

// Gives the box's handle, or 0 when the display has no message box installed. Callers store 0 as
// "no box".
UINT32 show_msg(const char* p_text) {
  return btui_dm_display.show_msg_box != nullptr ? btui_dm_display.show_msg_box("", p_text, nullptr) : 0;
}

UINT32 show_menu(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK* p_cback) {
  return btui_dm_display.show_menu != nullptr ? btui_dm_display.show_menu(p_menu, p_cback) : 0;
}

void close_display(UINT32 handle) {
  if (btui_dm_display.close_display != nullptr) btui_dm_display.close_display(handle);
}

// The address of each saved list item.
BD_ADDR g_saved_list_addr[BTUI_MAX_MENU_ITEMS];

tBTUI_REM_DEVICE* selected() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

// The short name given by the user wins over the device's own name. The result points into the
// record or at a constant, so a caller that keeps it past a change of the record must copy it.
const char* device_name(const tBTUI_REM_DEVICE& d) {
  if (d.short_name[0] != '\0') return d.short_name;
  if (d.name[0] != '\0') return d.name;
  return "<NO NAME>";
}

// A fresh menu on the shared items.
tBTUI_MENU new_menu(const char* p_title) {
  // The entries belong to one array shared by the menus, so laying out a new menu wipes the
  // entries of the one before it. Take what you need from an old entry first.
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  return tBTUI_MENU{p_title, btui_menu_items, 0};
}

// One list item: its text and its list index as the value.
void add_list_item(tBTUI_MENU* p_menu, const char* p_text, int index) {
  const tBTUI_MENU_PAIR pair = {p_text, nullptr};
  const int at = p_menu->count;
  btui_menu_append_items(1, p_menu, &pair);
  // The append stored the null action as value 0, which is replaced here by the list index. When
  // the menu is already full the count does not grow, so nothing is written past the last entry.
  if (at < BTUI_MAX_MENU_ITEMS && p_menu->count > at) btui_menu_items[at].value = static_cast<uintptr_t>(index);
}

// ----- Searches of the view-devices menu -----

// A search of the user's: when the last search's results were not yet taken, the first call only
// takes them, and the search starts with the second.
void search_ext(UINT8 mode) {
  btui_search_devices_ext(mode, nullptr, nullptr, nullptr);
  // If the first call did start a scan, the second is skipped, so a search under way is not
  // started again.
  if (!btapp_dm_is_scanning()) btui_search_devices_ext(mode, nullptr, nullptr, nullptr);
}

// The search box over a search just started.
void search(UINT8 ble_mode, UINT8 classic_mode) {
  if (btui_ble_supported) {
    search_ext(ble_mode);
  } else {
    btui_search_devices(classic_mode, 0, nullptr, nullptr);
  }
  btui_show_search_results();
}

void act_saved_devices() { btui_show_saved_devices(0, nullptr, "SAVED DEVICES"); }
void act_new_devices() { search(BTUI_INQ_MODE_DUAL_GENERAL, BTUI_INQ_MODE_GENERAL); }
// The dual-mode search combines the limited modes of LE and classic in one mask, while a
// classic-only build gets the classic limited mode alone.
void act_find_me_devices() { search(BTUI_INQ_MODE_BLE_LIMITED | BTUI_INQ_MODE_LIMITED, BTUI_INQ_MODE_LIMITED); }
void act_le_devices() {
  if (!btui_ble_supported) {
    show_msg("BLE Not supported!");
    return;
  }
  search_ext(BTUI_INQ_MODE_BLE_GENERAL);
  btui_show_search_results();
}
void act_bredr_devices() {
  if (btui_ble_supported) {
    search_ext(BTUI_INQ_MODE_GENERAL);
  } else {
    btui_search_devices(BTUI_INQ_MODE_GENERAL, 0, nullptr, nullptr);
  }
  btui_show_search_results();
}

// ----- The lists -----

void saved_list_cback(UINT32 /*handle*/, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  // The value indexes g_saved_list_addr, so it is checked against the array size before use.
  if (key != BTUI_KEY_SELECT || p_item == nullptr || p_item->value >= BTUI_MAX_MENU_ITEMS) return;
  // The device listed, wherever its record is now; none when it was deleted since.
  tBTUI_REM_DEVICE* d = btui_find_device_rec(g_saved_list_addr[p_item->value]);
  if (d == nullptr) return;
  btui_cb.p_selected_rem_device = d;
  btui_menu_saved_device();
}

// Lists the saved devices offering at least one of the given services, taken from the LE or the
// classic mask as `le` says; services 0 lists them without a filter. With an empty list a message
// appears and menu_handle keeps its old value.
void show_saved(UINT32 services, bool le, tBTUI_MENU_SELECT_CBACK* p_cback, const char* p_title) {
  tBTUI_MENU menu = new_menu(p_title);
  for (int slot = 0; slot < BTUI_NUM_REM_DEVICE && menu.count < BTUI_MAX_MENU_ITEMS; ++slot) {
    const tBTUI_REM_DEVICE& d = btui_device_db.device[slot];
    if (!d.in_use) continue;
    if (services != 0 && ((le ? d.ble_services : d.services) & services) == 0) continue;
    const UINT8 i = menu.count;
    // Maps list position to database slot, since free and filtered slots are skipped. With slots 0
    // and 2 in use, positions 0 and 1 hold 0 and 2. The address is kept beside it because a slot
    // can be freed, or hold another device, by the time the user chooses.
    btui_saved_list_index[i] = static_cast<UINT8>(slot);
    bdaddr_copy(g_saved_list_addr[i], d.bd_addr);
    add_list_item(&menu, device_name(d), i);
    const UINT8* a = d.bd_addr;
    APPL_TRACE_EVENT("  %d  %02x:%02x:%02x:%02x:%02x:%02x services=%08X\n", i + 1, a[0], a[1], a[2], a[3], a[4], a[5],
                     le ? d.ble_services : d.services);
  }
  if (menu.count == 0) {
    show_msg("No Saved Devices");
    return;
  }
  // A caller's own callback replaces the default, which opens the saved device's menu. Such a
  // callback gets the list position as the item value and can turn it into a slot through
  // btui_saved_list_index.
  btui_cb.menu_handle = show_menu(&menu, p_cback != nullptr ? p_cback : saved_list_cback);
}

// The inquiry records that pass the search filter, as a list of inquiry-database indexes.
void fill_inq_list(tBTUI_MENU* p_menu, const char* p_who) {
  APPL_TRACE_EVENT("%s: %d remote devices in inquiry db", p_who, btui_inq_db.count);
  // A mask of 0 lets the records in use through. Otherwise a shared classic service is enough, and
  // so is an LE service of whatever kind when the mask includes BTA_BLE_SERVICE_MASK.
  const UINT32 mask = btui_cb.search_services;
  for (int j = 0; j < btui_inq_db.count && j < BTUI_NUM_REM_DEVICE; ++j) {
    const tBTUI_REM_DEVICE& d = btui_inq_db.device[j];
    if (!d.in_use) continue;
    const bool passes =
        mask == 0 || (mask & d.services) != 0 || ((mask & BTA_BLE_SERVICE_MASK) != 0 && d.ble_services != 0);
    if (!passes) continue;
    const int i = p_menu->count;
    // The value is the database index j, not the list position: if record 0 is filtered out and
    // record 1 passes, the first entry carries 1. choose_inq_device relies on this.
    add_list_item(p_menu, device_name(d), j);
    const UINT8* a = d.bd_addr;
    APPL_TRACE_EVENT("  %d  %02x:%02x:%02x:%02x:%02x:%02x(%d)(%d) %s, services=%08X, class = 0x%02x%02x%02x\n", i + 1,
                     a[0], a[1], a[2], a[3], a[4], a[5], d.rssi, d.rssi + d.rssi_offset, device_name(d), d.services,
                     d.dev_class[0], d.dev_class[1], d.dev_class[2]);
  }
}

// A device chosen from the inquiry database.
void choose_inq_device(const tBTUI_MENU_ITEM* p_item) {
  // The index is checked against the present count, which may differ from the count when the list
  // was drawn. This also turns away kCancelItem, as it is far above a real index.
  if (p_item == nullptr || p_item->value >= static_cast<uintptr_t>(btui_inq_db.count)) return;
  btui_cb.p_selected_rem_device = &btui_inq_db.device[p_item->value];
  btui_menu_new_device();
}

void new_devices_cback(UINT32 /*handle*/, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (key == BTUI_KEY_SELECT) choose_inq_device(p_item);
}

void search_results_cback(UINT32 /*handle*/, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  // The cancel key and the "Cancel" entry do the same: stop the search and show what it has found
  // so far.
  if (key == BTUI_KEY_CANCEL || (key == BTUI_KEY_SELECT && p_item != nullptr && p_item->value == kCancelItem)) {
    btui_act_search_new_device();
    return;
  }
  if (key != BTUI_KEY_SELECT) return;
  // The search ends; its results stay.
  btapp_dm_end_search();
  // State and handle are put back before the device menu opens, so a late inquiry message finds no
  // search box and does not draw the results over that menu.
  btui_cb.state = btui_cb.search_state;
  close_display(btui_cb.current_search_menu_handle);
  btui_cb.current_search_menu_handle = 0;
  choose_inq_device(p_item);
}

// ----- A device's actions -----

// The box of a running discovery: its cancel ends the discovery.
void discovering_cback(UINT32 handle, UINT32 key, const char* /*p_text*/) {
  // Other keys leave the box open and the discovery running.
  if (key != BTUI_KEY_CANCEL) return;
  btapp_dm_end_search();
  close_display(handle);
  btui_cb.current_search_menu_handle = 0;
  btui_cb.state = btui_cb.search_state;
  show_msg("Discovering Canceled.");
}

// Sets the state and the box handle that the discovery's result is matched against: the result
// handler clears the bond flags when it finds one of the discovery states, and closes the box
// through the handle.
void discovering(UINT32 state, const char* p_text) {
  btui_cb.state = state;
  btui_cb.current_search_menu_handle =
      btui_dm_display.show_msg_box != nullptr ? btui_dm_display.show_msg_box("", p_text, discovering_cback) : 0;
}

void act_bond() {
  if (tBTUI_REM_DEVICE* d = selected()) {
    // Set before the bond starts, because the authentication result is judged by it: 0x01 ends
    // with a success message.
    btui_cb.menu_action = kMenuActionBond;
    btapp_dm_bond(d);
  }
}

void act_bond_and_discover() {
  if (tBTUI_REM_DEVICE* d = selected()) {
    // 0x03 is the bond bit 0x01 together with the discover bit 0x02, so a successful
    // authentication goes on to a service discovery of the selected device.
    btui_cb.menu_action = kMenuActionBondDiscover;
    btapp_dm_bond(d);
  }
}

void bond_by(UINT8 transport) {
  if (tBTUI_REM_DEVICE* d = selected()) {
    btui_cb.menu_action = kMenuActionBond;
    btapp_dm_bond_by_transport(d, transport);
  }
}
void act_le_bond() { bond_by(kTransportLe); }
void act_br_bond() { bond_by(kTransportBredr); }

void act_unbond() {
  tBTUI_REM_DEVICE* d = selected();
  if (d == nullptr) return;
  char name[BTUI_DEV_NAME_LENGTH + 1];
  // The name is copied out before the unbond, so the message does not depend on what the record
  // holds afterwards.
  std::snprintf(name, sizeof(name), "%s", device_name(*d));
  if (btapp_dm_unbond_device()) {
    char text[64];
    // The fixed text before the name takes 32 characters, so 64 bytes leave room for a name of 30
    // with its exclamation mark; a longer one is cut by snprintf.
    std::snprintf(text, sizeof(text), "Link Key Deleted, Unbond Device %s!", name);
    show_msg(text);
  } else {
    show_msg("Not Paired or Conn Active, Operation Failed.");
  }
}

void act_delete() {
  if (selected() == nullptr) return;
  if (btapp_dm_remove_device()) {
    // The selected record is gone, so the pointer is dropped, and device actions that test
    // selected() then do nothing until another device is chosen.
    btui_cb.p_selected_rem_device = nullptr;
    show_msg("Device   Deleted");
  } else {
    show_msg("Device Not Deleted: Active Connection");
  }
  btui_show_saved_devices(0, nullptr, "SAVED DEVICES");
}

void discover(bool sdp, UINT8 transport) {
  tBTUI_REM_DEVICE* d = selected();
  if (d == nullptr) return;
  // The box and the state are set up before the request, so a result that comes at once already
  // finds them.
  discovering(BTUI_STATE_BOND_DISCOVER, "Discovering ...");
  // The flag passed on is the reverse of `sdp`: the saved device's menu sends FALSE, the new
  // device's menu TRUE.
  btapp_dm_discover_device(d->bd_addr, sdp ? FALSE : TRUE, transport);
}
void act_discover_sdp() { discover(true, 0); }
void act_discover_no_sdp() { discover(false, 0); }
void act_le_discover() { discover(true, kTransportLe); }

void act_find_di() {
  tBTUI_REM_DEVICE* d = selected();
  if (d == nullptr) return;
  BD_ADDR addr;
  bdaddr_copy(addr, d->bd_addr);
  // Here the request comes first and the box is shown after it was accepted, so a refused start
  // leaves the state and the search handle as they were. The call gets a local copy of the
  // address, not a pointer into the record.
  if (!btapp_dm_di_discover(addr)) {
    show_msg("Device ID discovery not started");
    return;
  }
  discovering(BTUI_STATE_DISCOVER, "Discovering DI...");
}

void short_name_cback(UINT32 handle, UINT32 key, const char* p_text) {
  // The box closes on whatever key ended it, and the name changes on OK with a device still
  // selected.
  close_display(handle);
  tBTUI_REM_DEVICE* d = selected();
  if (key != BTUI_KEY_OK || d == nullptr || p_text == nullptr) return;
  btapp_dm_set_short_name(d, p_text);
  show_msg("Name Changed");
}

UINT32 edit_box(const char* p_title, tBTUI_DIALOG_CBACK* p_cback) {
  return btui_dm_display.show_edit_box != nullptr ? btui_dm_display.show_edit_box(p_title, p_cback) : 0;
}
void act_short_name() { edit_box("Enter New Name", short_name_cback); }
void act_new_short_name() { edit_box("Enter New Name ", short_name_cback); }

void read_name(UINT8 transport) {
  if (tBTUI_REM_DEVICE* d = selected()) btapp_dm_read_remote_name(d->bd_addr, transport);
}
void act_read_br_name() { read_name(kTransportBredr); }
void act_read_le_name() { read_name(kTransportLe); }

void act_authorize() {
  if (tBTUI_REM_DEVICE* d = selected()) {
    btapp_dm_authorize_device(kAllServices, d);
    show_msg("Device   Authorized");
  }
}

void act_unauthorize() {
  if (tBTUI_REM_DEVICE* d = selected()) {
    btapp_dm_unauthorize_device(d);
    show_msg("Device   Unauthorized");
  }
}

void act_clear_inq_db() {
  if (tBTUI_REM_DEVICE* d = selected()) btapp_dm_clear_inq_db(d->bd_addr);
}

void act_disconnect() {
  // This closes the classic link; the transport is fixed, whatever the selected device uses.
  if (tBTUI_REM_DEVICE* d = selected()) btapp_dm_api.close_acl(d->bd_addr, FALSE, kTransportBredr);
}

void act_find_mps() { show_msg("MPS not compiled in"); }

void act_save_device() {
  show_msg(btapp_dm_store_selected_device() ? "Device   Saved" : "Database full");
}

}  // namespace

// ----- Menus ---------------------------------------------------------------------------------------

void btui_menu_view_devices() {
  tBTUI_MENU menu = new_menu("SETTINGS");
  const tBTUI_MENU_PAIR items[] = {
      {"Saved Devices", act_saved_devices}, {"New Devices ", act_new_devices}, {"Find-Me Devices ", act_find_me_devices},
      {"LE Device ", act_le_devices},       {"BR/EDR Device ", act_bredr_devices},
  };
  // The item count comes from the array itself, so an entry can be added to the table without
  // changing a number elsewhere.
  btui_menu_set_items(static_cast<int>(std::size(items)), &menu, 0, items);
  btui_cb.menu_handle = show_menu(&menu, nullptr);
}

void btui_show_saved_devices(UINT32 services, tBTUI_MENU_SELECT_CBACK* p_cback, const char* p_title) {
  show_saved(services, false, p_cback, p_title);
}

void btui_show_saved_le_devices(UINT32 services, tBTUI_MENU_SELECT_CBACK* p_cback, const char* p_title) {
  show_saved(services, true, p_cback, p_title);
}

void btui_menu_saved_device() {
  // Works on the selected device, so the caller must set p_selected_rem_device first. Without one
  // no menu is drawn.
  tBTUI_REM_DEVICE* d = selected();
  if (d == nullptr) return;
  tBTUI_MENU menu = new_menu(device_name(*d));
  const tBTUI_MENU_PAIR items[] = {
      {"Bond ", act_bond},
      {"Unbond ", act_unbond},
      {"Delete ", act_delete},
      {"Discover  ", act_discover_sdp},
      {"Find DI  ", act_find_di},
      {"Short name", act_short_name},
      {"Read BR Name", act_read_br_name},
      {"Authorize ", act_authorize},
      {"Unauthorize ", act_unauthorize},
      {"Bond and Discover ", act_bond_and_discover},
      {"Clear Inq DB ", act_clear_inq_db},
      {"Disconnect ", act_disconnect},
      {"LE Bond ", act_le_bond},
      {"LE Discover  ", act_le_discover},
      {"BR Bond ", act_br_bond},
      {"Read LE Name", act_read_le_name},
      {"Find MPS", act_find_mps},
  };
  btui_menu_set_items(static_cast<int>(std::size(items)), &menu, 0, items);
  btui_cb.menu_handle = show_menu(&menu, nullptr);
}

void btui_menu_new_device() {
  tBTUI_REM_DEVICE* d = selected();
  if (d == nullptr) return;
  tBTUI_MENU menu = new_menu(device_name(*d));
  const tBTUI_MENU_PAIR items[] = {
      {"Save Device ", act_save_device}, {"Discover  ", act_discover_no_sdp},
      {"Find DI ", act_find_di},         {"Bond ", act_bond},
      {"Short name", act_new_short_name}, {"Authorize ", act_authorize},
      {"Bond and Discover ", act_bond_and_discover}, {"Find MPS", act_find_mps},
  };
  btui_menu_set_items(static_cast<int>(std::size(items)), &menu, 0, items);
  btui_cb.menu_handle = show_menu(&menu, nullptr);
}

// Lists the inquiry results that pass the current service filter. When none does, a message
// appears and menu_handle stays as it was.
void btui_show_new_devices(tBTUI_MENU_SELECT_CBACK* p_cback) {
  tBTUI_MENU menu = new_menu("NEW DEVICES");
  fill_inq_list(&menu, "btui_show_new_devices");
  if (menu.count == 0) {
    show_msg("No devices found");
    return;
  }
  btui_cb.menu_handle = show_menu(&menu, p_cback != nullptr ? p_cback : new_devices_cback);
}

void btui_show_found_devices() {
  // The pointer is stored without its type and is called here with no arguments, so whoever sets
  // p_new_devices_cback must store a function of type tBTUI_MENU_CBACK.
  auto* p_show = reinterpret_cast<tBTUI_MENU_CBACK*>(btui_cb.p_new_devices_cback);
  if (p_show != nullptr) {
    p_show();
  } else {
    btui_show_new_devices(nullptr);
  }
}

void btui_show_search_results() {
  tBTUI_MENU menu = new_menu("Searching ...");
  fill_inq_list(&menu, "btui_show_search_results");
  const tBTUI_MENU_PAIR cancel = {"Cancel", nullptr};
  const int at = menu.count;
  btui_menu_append_items(1, &menu, &cancel);
  // "Cancel" comes after the devices, and its value is replaced by one that no database index can
  // equal. When the list has filled the menu, the count does not grow and no value is written.
  if (menu.count > at) btui_menu_items[at].value = kCancelItem;
  btui_cb.current_search_menu_handle = show_menu(&menu, search_results_cback);
}

// Ends a search from its box and shows the devices found. The handle is cleared after the close,
// so inquiry messages that arrive later see no open search box.
void btui_act_search_new_device() {
  APPL_TRACE_DEBUG("************** btui_act_search_new_device ***************");
  btapp_dm_end_search();
  btui_cb.state = btui_cb.search_state;
  close_display(btui_cb.current_search_menu_handle);
  btui_cb.current_search_menu_handle = 0;
  btui_platform_msg_clear();
  btui_show_found_devices();
}

void btui_show_services(const BT_HDR* p_msg) {
  UINT32 services = 0;
  UINT32 ble_services = 0;
  UINT8 result = 0;
  const auto* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  // The payload is 4 bytes of services, 4 of LE services and 1 of result, so 9 bytes are the least
  // that can be read, and they must lie within the message buffer.
  if (p_msg->len >= 9 && p_msg->offset + p_msg->len <= BTUI_MMI_MSG_SIZE - BT_HDR_SIZE) {
    std::memcpy(&services, p, 4);
    std::memcpy(&ble_services, p + 4, 4);
    result = p[8];
  } else {
    result = 1;  // a message without the services is a failed search
  }
  tBTUI_MENU menu = new_menu("Services Found");
  auto add = [&menu](const char* p_text) {
    const tBTUI_MENU_PAIR pair = {p_text, nullptr};
    btui_menu_append_items(1, &menu, &pair);
  };
  if (services & kOwnStackBit) add("[Dozorezu Stack]");
  if (result == 1) {
    add("Service Search Failure");
  } else if (result != 0 || (services < 2 && ble_services == 0)) {
    add("No Services");
  } else {
    for (int bit = 1; bit < kLastServiceBit; ++bit) {
      // Bit n stands for service id n: a mask of 0x82 has bits 1 and 7 and lists "Serial Port" and
      // "Object Push".
      if (services & (1u << bit)) add(btui_service_name(static_cast<UINT8>(bit)));
    }
    for (int bit = 0; bit < BTUI_LE_SERVICE_COUNT; ++bit) {
      if (ble_services & (1u << bit)) add(btui_le_service_table[bit].name);
    }
  }
  btui_cb.menu_handle = show_menu(&menu, nullptr);
}

// Looks for a name in the order short name, stored name, name from the message. Without a record
// the message's name is used directly, and an empty or null one gives the fixed text.
const char* btui_get_display_name(tBTUI_REM_DEVICE* p_device, const char* p_msg_name) {
  if (p_device != nullptr) {
    if (p_device->short_name[0] != '\0') return p_device->short_name;
    if (p_device->name[0] != '\0') return p_device->name;
    if (p_msg_name != nullptr && p_msg_name[0] != '\0') {
      // The message's name is also kept in the record, so later calls find it there. Clearing one
      // byte more than strncpy may write leaves the name terminated, even when it is cut to
      // BTUI_DEV_NAME_LENGTH.
      std::memset(p_device->name, 0, BTUI_DEV_NAME_LENGTH + 1);
      std::strncpy(p_device->name, p_msg_name, BTUI_DEV_NAME_LENGTH);
      return p_device->name;
    }
  } else if (p_msg_name != nullptr && p_msg_name[0] != '\0') {
    return p_msg_name;
  }
  return "<No Name>";
}
