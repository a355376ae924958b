/*
 * Builds the Bluetooth LE menus: a top list of collectors, proximity, Find Me and server entries,
 * and below it the menus that switch each role and act on a peer. Six client roles share one set
 * of templates driven by the kTrees table, which leads from the main menu through saved, found or
 * connected devices to the role's device menu. A choice first fixes the current device and an
 * engine record index, and the device menu's actions later turn that index back into an address,
 * doing nothing if the record has gone. Rows are rebuilt in the shared btui_menu_items each time,
 * with their On/Off texts taken from the state at that moment, so many callbacks close and reopen
 * a menu after a change. The server menus follow the same pattern without a peer.
 */
#include "app/ui/btui_ble_ui.h"

#include <cstdio>
#include <cstring>

#include "app/ble/btapp_ble_collectors.h"
#include "app/ble/btapp_ble_servers.h"
#include "app/ble/btapp_prox_monitor.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/ui/btui_device_lists.h"
#include "base/trace.h"
#include "host/btui_cfg.h"
#include "bta/sys/bta_sys.h"

// Index of the engine record the device menus act on; the proximity monitor keeps its own in
// btapp_prox_monitor_cb.selected. It is an index and not an address, so it has to be resolved
// through selected_addr before use.
UINT8 btui_ble_selected = 0;

namespace {

// Used both for the initial table and by btui_ble_ui_reset, so the two cannot drift apart.
constexpr tBTUI_BLE_UI_CALLS kDefaults = {btapp_gattc_profile_get_clcb, btapp_gattc_profile_connect,
                                          btapp_gattc_profile_disconnect};

// The name shown for a device: its second name, else its name, else "<NO NAME>"; bounded to the
// row buffer, control characters dropped.
void device_name(const tBTUI_REM_DEVICE* p_dev, char* p_out, size_t size) {
  // The fallback covers a null device as well as one with both names empty, so callers may pass a
  // record's device pointer unchecked.
  const char* p = "<NO NAME>";
  if (p_dev != nullptr && p_dev->short_name[0] != '\0') {
    p = p_dev->short_name;
  } else if (p_dev != nullptr && p_dev->name[0] != '\0') {
    p = p_dev->name;
  }
  size_t n = 0;
  for (; *p != '\0' && n + 1 < size && n < BTUI_NAME_FIELD_LEN; ++p) {
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 names; as a signed char they would
    // compare below 0x20 and be dropped. Dropped characters do not count towards n, so the limit
    // applies to what is kept.
    if (static_cast<unsigned char>(*p) >= 0x20) p_out[n++] = *p;
  }
  p_out[n] = '\0';
}

// Callers other than the title code test the result for null before reading the device.
tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

const tBTUI_MENU_ITEM* chosen() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

// Fills the shared rows with {text, value} from `rows` (ids from 1) and shows them.
struct Row {
  const char* p_text;
  uintptr_t value;
};
// Entries are copied, so the row array may be a local of the caller, but the texts are kept as
// pointers and must outlive the call. The count must fit btui_menu_items. Showing another menu
// overwrites these same rows.
UINT32 show_rows(const Row* p_rows, int count, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title) {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) btui_menu_items[i] = {p_rows[i].p_text, p_rows[i].value, static_cast<UINT32>(i + 1)};
  return btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
}
// Carries a function pointer in a row's value field, for menus shown with btui_menu_item_cback.
// Menus with their own callback store plain numbers there instead.
uintptr_t action(tBTUI_MENU_ACTION* p) { return reinterpret_cast<uintptr_t>(p); }

// Select of a menu of action codes: the chosen row's value, or -1 for no action (SOFT1 closes).
long selected_value(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    return -1;
  }
  if (key != BTUI_KEY_SELECT) return -1;
  const tBTUI_MENU_ITEM* p_item = chosen();
  // Zero is a real choice in several menus ("No Alert", "Manual Update", the observer row), so
  // callers must test for a negative result and not for zero.
  return p_item != nullptr ? static_cast<long>(p_item->value) : -1;
}

// Static because the menu gets a pointer to the title; a buffer local to show_device_actions would
// be gone once that function returns.
char g_title[BTUI_NAME_FIELD_LEN + 1];
// One buffer per engine record, so that the rows of the connected list do not overwrite each
// other's text.
char g_conn_names[BTAPP_GATTC_PROFILE_MAX_CLCB][BTUI_NAME_FIELD_LEN + 1];

// ----- Device flow ------------------------------------------------------------------------------------

void show_device_actions(const tBTUI_MENU_PAIR* p_rows, int count) {
  // The title comes from the current device, so p_selected_rem_device must be set before a device
  // menu is opened.
  device_name(current_device(), g_title, sizeof g_title);
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) {
    btui_menu_items[i] = {p_rows[i].p_text, action(p_rows[i].p_action), static_cast<UINT32>(i + 1)};
  }
  btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, g_title);
}

// The selected engine record's address; FALSE when it is no longer in use.
bool selected_addr(UINT8 index, BD_ADDR out) {
  tBTAPP_GATTC_PROFILE_CLCB c{};
  // On failure the output is left untouched. Callers that use the address regardless, such as
  // cp_disable, must clear it first.
  if (!btui_ble_ui_calls.get_clcb(index, &c)) return false;
  bdaddr_copy(out, c.bd_addr);
  return true;
}

// ----- Value menus: alert levels and control-point op codes -------------------------------------------

// The chosen row's value is written to the peer of engine record `g_value_index`.
void (*g_value_write)(const BD_ADDR peer, UINT8 value) = nullptr;
// Shared by all value menus together with g_value_write: opening another one replaces both. The
// index is a copy taken when the menu opens, while the address is looked up when a row is chosen.
UINT8 g_value_index = 0;

UINT32 value_cback(UINT32 handle, UINT32 key) {
  const long v = selected_value(handle, key);
  BD_ADDR peer;
  // Zero passes the test because it is a valid value to write. The lookup at this point means that
  // a peer whose record has ended gets no write. The menu is not closed here, so further values
  // can be sent from it.
  if (v >= 0 && g_value_write != nullptr && selected_addr(g_value_index, peer)) g_value_write(peer, static_cast<UINT8>(v));
  return 0;
}
// The write function and index are stored before the menu appears, because value_cback receives
// just a handle and a key and finds its target in these globals.
void show_values(const Row* p_rows, int count, const char* p_title, void (*p_write)(const BD_ADDR, UINT8), UINT8 index) {
  g_value_write = p_write;
  g_value_index = index;
  show_rows(p_rows, count, value_cback, p_title);
}
// Used for both link loss and immediate alerts; the row value 0, 1 or 2 is passed to the write
// function as the level.
void show_levels(const char* p_title, void (*p_write)(const BD_ADDR, UINT8), UINT8 index) {
  static constexpr Row kRows[] = {{"No Alert", 0}, {"Mild Alert", 1}, {"High Alert", 2}};
  show_values(kRows, 3, p_title, p_write, index);
}

// ----- Role trees: the collectors, the proximity monitor and the Find Me locator ----------------------

enum TreeId : int { kCp, kCsc, kRsc, kGlucose, kMonitor, kLocator };

// A tree: its main menu switches the role and leads to the saved devices (with a search for the
// tree's service) and the connected ones; a chosen device opens the tree's device menu.
struct RoleTree {
  const char* p_title;
  const char* p_enable;
  const char* p_disable;
  // The role's state is asked for again each time the main menu is drawn or its first row chosen;
  // no copy of it is kept in the table.
  UINT8 (*enabled)();
  void (*enable)();
  void (*disable)();
  UINT32 bit;  // of the engine's services-found mask and of a saved device's LE services
  UINT16 search_uuid;
  const UINT8* p_cod;  // the search's class-of-device condition, or null
  UINT8* p_selected;   // the engine record the device menu acts on
  // Draws the menu for the record at p_selected, so both that index and the current device must be
  // set before it is called.
  void (*device_menu)();
};
// Declared ahead of the table because the two depend on each other: kTrees names device menus, and
// those are built from templates that call tree().
const RoleTree& tree(int id);

constexpr UINT32 kBleProfilesState = 0x1E01;
constexpr UINT8 kSearchMode = 17;
constexpr UINT32 kSearchServices = 0x40000000;
// The monitor's search asks for this class of device unless the configuration sets its own filter.
constexpr UINT8 kMonitorCod[6] = {0x00, 0x05, 0x00, 0x20, 0x00, 0x00};

// Has static storage because g_search_services holds a pointer to it; a local would leave that
// pointer dangling after new_search returns.
tBT_UUID g_search_uuid;
tBTA_SERVICE_MASK_EXT g_search_services;

void new_search(UINT16 uuid, tBTUI_MENU_CBACK* p_results, const UINT8* p_cod) {
  btui_cb.state = kBleProfilesState;
  g_search_uuid = {};
  g_search_uuid.len = 2;
  // A length of 2 bytes selects the 16-bit member of the union. The CP tree, for example, searches
  // with uuid16 set to 0x1818.
  g_search_uuid.uu.uuid16 = uuid;
  g_search_services = {kSearchServices, 1, &g_search_uuid};
  btui_search_devices_ext(kSearchMode, &g_search_services, p_results, p_cod);
}

// Declared early because main_cback reopens the main menu that show_main draws, and show_main in
// turn passes main_cback as its callback.
template <int I>
void show_main();
// Breaks a second cycle: results_cback returns to find_new, whose saved_cback starts the search
// that shows results.
template <int I>
void find_new();

// A device of the search's results: it becomes the current device and is connected (with "Save").
template <int I>
void results_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  // Going back takes two closes, since saved_cback leaves its list open when it starts a search.
  // The results go first by handle, then the display that has become current, and find_new draws
  // the saved list afresh.
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
    find_new<I>();
    return;
  }
  // The value is used directly as an index into btui_inq_db.device, so it is checked against the
  // table size; being unsigned, it needs no lower check.
  if (key != BTUI_KEY_SELECT || p_item == nullptr || p_item->value >= static_cast<uintptr_t>(BTUI_NUM_REM_DEVICE)) {
    return;
  }
  // Must come before the connect call, which reads the device back through current_device() and
  // returns at once if there is none.
  btui_cb.p_selected_rem_device = &btui_inq_db.device[p_item->value];
  btui_menu_gattc_connect_device(TRUE, static_cast<UINT32>(p_item->value), tree(I).device_menu);
}
template <int I>
void results() {
  btui_show_new_devices(results_cback<I>);
}

// A saved device: it becomes the current device and is connected; SOFT2 searches for new ones.
template <int I>
void saved_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM*) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    return;
  }
  // The search starts with the tree's own service UUID and class-of-device condition, and the
  // saved list stays open underneath.
  if (key == BTUI_KEY_SOFT2) {
    new_search(tree(I).search_uuid, results<I>, tree(I).p_cod);
    return;
  }
  if (key != BTUI_KEY_SELECT) return;
  // The row is taken from the platform's current item; the item parameter of this callback is
  // unnamed and unused.
  const tBTUI_MENU_ITEM* p_item = chosen();
  if (p_item == nullptr || p_item->value >= BTUI_MAX_MENU_ITEMS) return;
  // The row value is a position in the displayed list, not a database index. If row value 2 maps
  // to 7 in btui_saved_list_index, the device is btui_device_db.device[7].
  btui_cb.p_selected_rem_device = &btui_device_db.device[btui_saved_list_index[p_item->value]];
  btui_menu_gattc_connect_device(FALSE, static_cast<UINT32>(p_item->value), tree(I).device_menu);
}
template <int I>
void find_new() {
  btui_show_saved_le_devices(tree(I).bit, saved_cback<I>, "Find New");
}

// The connected-device list's select: the record's device becomes the current one.
bool take_connected(UINT32 handle, UINT32 key, UINT8* p_index) {
  const long v = selected_value(handle, key);
  tBTAPP_GATTC_PROFILE_CLCB c{};
  // The record is fetched again because the link may have ended while the list was on display. The
  // current device and *p_index change only once that succeeds.
  if (v < 0 || !btui_ble_ui_calls.get_clcb(static_cast<int>(v), &c)) return false;
  btui_cb.p_selected_rem_device = c.p_device;
  *p_index = static_cast<UINT8>(v);
  return true;
}
template <int I>
UINT32 connected_cback(UINT32 handle, UINT32 key) {
  // take_connected writes through p_selected, so for the monitor it sets
  // btapp_prox_monitor_cb.selected and for the other trees btui_ble_selected, before the device
  // menu reads it.
  if (take_connected(handle, key, tree(I).p_selected)) tree(I).device_menu();
  return 0;
}

// The main menu: 1 switches the role, 2 the saved devices, 3 the connected ones.
template <int I>
UINT32 main_cback(UINT32 handle, UINT32 key) {
  const RoleTree& t = tree(I);
  switch (selected_value(handle, key)) {
    // The first row means enable or disable depending on the state when it is chosen. The menu is
    // then closed and redrawn, because its texts and number of rows depend on that state.
    case 1:
      (t.enabled() ? t.disable : t.enable)();
      btui_close_display(handle);
      show_main<I>();
      break;
    case 2: find_new<I>(); break;
    case 3: btui_menu_gattc_connected_devices(connected_cback<I>, t.bit); break;
    default: break;
  }
  return 0;
}
template <int I>
void show_main() {
  // While the role is off, the menu has a single row, so the device lists cannot be reached from
  // it. The value 1 is used by both forms, which lets main_cback serve them alike.
  const RoleTree& t = tree(I);
  if (t.enabled()) {
    const Row rows[] = {{t.p_disable, 1}, {"View Device", 2}, {"Connected Device", 3}};
    show_rows(rows, 3, main_cback<I>, t.p_title);
  } else {
    const Row rows[] = {{t.p_enable, 1}};
    show_rows(rows, 1, main_cback<I>, t.p_title);
  }
}

// ----- Device menus -----------------------------------------------------------------------------------

// `op` on the peer of the tree's selected engine record; nothing when the record is gone.
template <int I, void (*F)(const BD_ADDR)>
void on_peer() {
  // The operation is a template argument so that each combination becomes a plain function without
  // parameters, as tBTUI_MENU_PAIR needs. The address is resolved on each press, not when the menu
  // is built.
  BD_ADDR peer;
  if (selected_addr(*tree(I).p_selected, peer)) F(peer);
}
// A configuration toggle of the cycling power and speed and cadence menus: the menu goes after it.
template <int I, void (*F)(const BD_ADDR)>
void toggle_and_close() {
  // The close happens even if the record has gone. The On/Off texts were fixed when the menu was
  // built, so leaving it open after a toggle would show the old state.
  on_peer<I, F>();
  btui_close_display(btui_platform.current_display());
}

// This wrapper and the three after it fix the mode argument to toggle, giving the single-address
// signature that toggle_and_close accepts.
void cp_meas(const BD_ADDR a) { btapp_cp_cfg_measurement(a, BTAPP_CFG_TOGGLE); }
void cp_cp(const BD_ADDR a) { btapp_cp_cfg_control_point(a, BTAPP_CFG_TOGGLE); }
void cp_vector(const BD_ADDR a) { btapp_cp_cfg_vector(a, BTAPP_CFG_TOGGLE); }
void cp_broadcast(const BD_ADDR a) { btapp_cp_cfg_broadcast(a, BTAPP_CFG_TOGGLE); }
// Adapts btapp_cp_disable, which wants an address, to the parameterless disable entry of RoleTree.
// The result of selected_addr is ignored on purpose: the collector is disabled with or without a
// connection.
void cp_disable() {
  BD_ADDR peer{};  // all zero without a selected connection
  selected_addr(btui_ble_selected, peer);
  btapp_cp_disable(peer);
}
// Row values are the op codes written to the peer, so "Other(0x10)" sends 16. The count passed
// below must be kept in step with this table.
void cp_control_point() {
  static constexpr Row kRows[] = {
      {"Set Cumulative", 1},    {"Update Location", 2},   {"Request Location", 3},   {"Set Crank Length", 4},
      {"Req Crank Length", 5},  {"Set Chain Length", 6},  {"Req Chain Length", 7},   {"Set Chain Weight", 8},
      {"Req Chain Weight", 9},  {"Set Span Length", 10},  {"Req Span Length", 11},   {"Start Offset Comp", 12},
      {"Set CP Meas Mask", 13}, {"Req Sampling Rate", 14}, {"Fac Calib Date", 15},   {"Other(0x10)", 16},
      {"Reset Cumulative", 17},
  };
  show_values(kRows, 17, "Control Point", btapp_cp_write_control_point, btui_ble_selected);
}
void cp_device_menu() {
  BD_ADDR peer{};
  const tBTAPP_CP_CB* p_cb = selected_addr(btui_ble_selected, peer) ? btapp_cp_find(peer) : nullptr;
  // A copy with a default fallback lets the row texts be chosen without testing for null each
  // time. Without a control block for the peer, the texts come from the default block.
  const tBTAPP_CP_CB cb = p_cb != nullptr ? *p_cb : tBTAPP_CP_CB{};
  const tBTUI_MENU_PAIR rows[] = {
      {"Disconnect", btui_gattc_disconnect_selected},
      {"Write CP", cp_control_point},
      {"Read Features", on_peer<kCp, btapp_cp_read_feature>},
      {"Read Location", on_peer<kCp, btapp_cp_read_location>},
      {cb.meas_cfg != 0 ? "Measurement Off" : "Measurement On", toggle_and_close<kCp, cp_meas>},
      {cb.cp_cfg != 0 ? "CP Off" : "CP On", toggle_and_close<kCp, cp_cp>},
      {cb.vector_cfg != 0 ? "Vector Off" : "Vector On", toggle_and_close<kCp, cp_vector>},
      {"Char Property", on_peer<kCp, btui_cp_show_char_property>},
      {cb.broadcast != 0 ? "Rx Broadcast Off" : "Rx Broadcast On", toggle_and_close<kCp, cp_broadcast>},
  };
  show_device_actions(rows, 9);
}

// The cycling (kCsc) and running (kRsc) speed and cadence twins.
template <int I>
void sc_control_point() {
  // The op codes have gaps, so value and position differ: "Change Distance" is the fifth row here
  // but sends 17. "Start Calibration" (2) is offered for running alone.
  static constexpr Row kCscRows[] = {
      {"Reset Cumulative", 1}, {"Update Location", 3}, {"Request Location", 4}, {"Other(5)", 5}, {"Change Distance", 17}};
  static constexpr Row kRscRows[] = {{"Reset Distance", 1},   {"Start Calibration", 2}, {"Update Location", 3},
                                     {"Request Location", 4}, {"Other(5)", 5},          {"Change Distance", 17}};
  // Anything other than kRsc falls into the cycling branch, so this template is meant for kCsc and
  // kRsc and no other tree.
  if constexpr (I == kRsc) {
    show_values(kRscRows, 6, "Control Point", btapp_rsc_write_control_point, btui_ble_selected);
  } else {
    show_values(kCscRows, 5, "Control Point", btapp_csc_write_control_point, btui_ble_selected);
  }
}
template <int I>
void sc_device_menu() {
  // Chooses between the running and cycling functions at compile time. It has to be constexpr
  // because the choice is used inside template arguments, and both alternatives must have the same
  // signature.
  constexpr bool kRun = I == kRsc;
  BD_ADDR peer{};
  const tBTAPP_SC_CB* p_cb = nullptr;
  if (selected_addr(btui_ble_selected, peer)) p_cb = kRun ? btapp_rsc_find(peer) : btapp_csc_find(peer);
  const bool meas = p_cb != nullptr && p_cb->meas_cfg != 0;
  const bool cp = p_cb != nullptr && p_cb->cp_cfg != 0;
  const tBTUI_MENU_PAIR rows[] = {
      {"Disconnect", btui_gattc_disconnect_selected},
      {"Write CP", sc_control_point<I>},
      {"Read Feature", on_peer<I, kRun ? btapp_rsc_read_feature : btapp_csc_read_feature>},
      {"Read Location", on_peer<I, kRun ? btapp_rsc_read_location : btapp_csc_read_location>},
      {meas ? "Measurement Off" : "Measurement On",
       toggle_and_close<I, kRun ? btapp_rsc_toggle_measurement : btapp_csc_toggle_measurement>},
      {cp ? "CP Off" : "CP On", toggle_and_close<I, kRun ? btapp_rsc_toggle_control_point : btapp_csc_toggle_control_point>},
      {"Char Property", on_peer<I, kRun ? btui_rsc_show_char_property : btui_csc_show_char_property>},
  };
  show_device_actions(rows, 7);
}

// Record access control point requests go without a time range.
void glucose_racp(const BD_ADDR peer, UINT8 op) {
  // Brings the three-argument request down to the peer-and-value form that show_values stores,
  // passing an empty range.
  const tBTAPP_GLUCOSE_RANGE none{};
  btapp_glucose_write_racp(peer, op, &none);
}
void glucose_control_point() {
  static constexpr Row kRows[] = {{"Req All Rpt", 1}, {"Clear Report", 2}, {"Abort", 3}, {"Ask Num of Rpt", 4}};
  show_values(kRows, 4, "Control Point", glucose_racp, btui_ble_selected);
}
void glucose_device_menu() {
  BD_ADDR peer{};
  const tBTAPP_GLUCOSE_CB* p_cb = selected_addr(btui_ble_selected, peer) ? btapp_glucose_find(peer) : nullptr;
  // Works on a copy as the cycling power menu does, so a peer without a control block still gets a
  // full menu.
  const tBTAPP_GLUCOSE_CB cb = p_cb != nullptr ? *p_cb : tBTAPP_GLUCOSE_CB{};
  const tBTUI_MENU_PAIR rows[] = {
      {"Disconnect", btui_gattc_disconnect_selected},
      {"Cfg Control Point", glucose_control_point},
      {"Read Feature", on_peer<kGlucose, btapp_glucose_read_feature>},
      {cb.meas_cfg != 0 ? "Measurement Off" : "Measurement On", on_peer<kGlucose, btapp_glucose_toggle_measurement>},
      {cb.context_cfg != 0 ? "Context Off" : "Context On", on_peer<kGlucose, btapp_glucose_toggle_context>},
      {cb.racp_cfg != 0 ? "CP Off" : "CP On", on_peer<kGlucose, btapp_glucose_toggle_racp>},
  };
  show_device_actions(rows, 6);
}

// The monitor needs its own disconnect because btui_gattc_disconnect_selected follows
// btui_ble_selected, while on_peer<kMonitor> follows the monitor's selection.
void monitor_disconnect(const BD_ADDR peer) { btui_ble_ui_calls.disconnect(peer); }
// The monitor's selected index is passed by value, so changing the selection later does not
// redirect a level menu that is already open.
void monitor_ll_levels() { show_levels("LL Alert", btapp_prox_write_ll_level, btapp_prox_monitor_cb.selected); }
void monitor_ia_levels() {
  show_levels("IA Alert", btapp_immediate_alert_write_level, btapp_prox_monitor_cb.selected);
}
void monitor_device_menu() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {
      {"Disconnect", on_peer<kMonitor, monitor_disconnect>},
      {"Set LL Alert", monitor_ll_levels},
      {"Read TX Pwr", on_peer<kMonitor, btapp_prox_read_tx_power>},
      {"Cfg TX Notify", on_peer<kMonitor, btapp_prox_toggle_tx_notify>},
      {"Set IA Alert", monitor_ia_levels},
  };
  show_device_actions(kRows, 5);
}
void locator_levels() { show_levels("Alert Level", btapp_immediate_alert_write_level, btui_ble_selected); }
void locator_device_menu() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {{"Disconnect", btui_gattc_disconnect_selected},
                                              {"Set Alert Level", locator_levels}};
  show_device_actions(kRows, 2);
}

// RoleTree asks for the state through a function, so the two flags of the proximity control block
// are wrapped here.
UINT8 monitor_enabled() { return btapp_prox_monitor_cb.enabled; }
UINT8 locator_enabled() { return btapp_prox_monitor_cb.locator_enabled; }

// The entries must stay in the order of TreeId, because tree() indexes the table with the enum
// value and makes no range check: tree(kGlucose) is entry 3. A new role goes into both at the same
// position. Monitor is the one entry with a class-of-device condition and its own selected index.
const RoleTree kTrees[] = {
    {"CP", "Enable Collector", "Disable Collector", btapp_cp_enabled, btapp_cp_enable, cp_disable, BTUI_BLE_BIT_CP,
     0x1818, nullptr, &btui_ble_selected, cp_device_menu},
    {"CSC", "Enable Collector", "Disable Collector", btapp_csc_enabled, btapp_csc_enable, btapp_csc_disable,
     BTUI_BLE_BIT_CSC, 0x1816, nullptr, &btui_ble_selected, sc_device_menu<kCsc>},
    {"RSC", "Enable Collector", "Disable Collector", btapp_rsc_enabled, btapp_rsc_enable, btapp_rsc_disable,
     BTUI_BLE_BIT_RSC, 0x1814, nullptr, &btui_ble_selected, sc_device_menu<kRsc>},
    {"Glucose", "Enable Collector", "Disable Collector", btapp_glucose_enabled, btapp_glucose_enable,
     btapp_glucose_disable, BTUI_BLE_BIT_GLUCOSE, 0x1808, nullptr, &btui_ble_selected, glucose_device_menu},
    {"Monitor", "Enable Monitor", "Disable Monitor", monitor_enabled, btapp_prox_monitor_enable,
     btapp_prox_monitor_disable, BTUI_BLE_BIT_MONITOR, 0x1803, kMonitorCod, &btapp_prox_monitor_cb.selected,
     monitor_device_menu},
    {"Locator", "Enable Locator", "Disable Locator", locator_enabled, btapp_findme_locator_enable,
     btapp_findme_locator_disable, BTUI_BLE_BIT_LOCATOR, 0x1802, nullptr, &btui_ble_selected, locator_device_menu},
};
const RoleTree& tree(int id) { return kTrees[id]; }

// ----- Servers ----------------------------------------------------------------------------------------

UINT32 reporter_cback(UINT32 handle, UINT32 key) {
  // Anything but the single row, including -1 for other keys, ends here. The menu is closed after
  // the switch because its text names the action for the earlier state.
  if (selected_value(handle, key) != 1) return 0;
  if (btapp_prox_reporter_cb.enabled) {
    btapp_prox_reporter_disable();
    btui_show_text("Reporter Disabled...");
  } else {
    btapp_prox_reporter_enable();
    btui_show_text("Reporter  Enabled...");
  }
  btui_close_display(handle);
  return 0;
}

// "Update Option" and "Network Status": the value logged, then acted on when below `limit`.
long logged_value(UINT32 handle, UINT32 key) {
  const long v = selected_value(handle, key);
  if (v >= 0) APPL_TRACE_DEBUG("p_item->item_data = %d", static_cast<int>(v));
  return v;
}

UINT32 time_update_cback(UINT32 handle, UINT32 key) {
  const long v = logged_value(handle, key);
  if (v < 0 || v > 3) return 0;
  // Turns the row number into a one-bit mask: rows 0 to 3 give 1, 2, 4 and 8, so "Change of DST"
  // passes 8. The range check above keeps the shift within these four bits.
  btapp_current_time_set_adjust_reason(static_cast<UINT8>(1u << v));
  btui_close_display(handle);
  return 0;
}
UINT32 time_server_cback(UINT32 handle, UINT32 key) {
  switch (selected_value(handle, key)) {
    case 1:
      if (btapp_current_time_cb.enabled) {
        btapp_current_time_disable_server();
        btui_show_text("Time Server Disabled...");
      } else {
        btapp_current_time_enable();
        btui_show_text("Time Server  Enabled...");
      }
      // Closing and reopening swaps the one-row form for the two-row form, or back.
      btui_close_display(handle);
      btui_menu_time_server();
      break;
    case 2:
      // "Time Update" is offered only while the server is on, but the state is tested again
      // because the menu may still be open after it has changed.
      if (btapp_current_time_cb.enabled) {
        static constexpr Row kRows[] = {
            {"Manual Update", 0}, {"Ext Ref Upd", 1}, {"Time Zone Change", 2}, {"Change of DST", 3}};
        show_rows(kRows, 4, time_update_cback, "Update Option");
      } else {
        btui_show_text("Time Server is Not Enabled yet.");
      }
      break;
    default: break;
  }
  return 0;
}

UINT32 nwa_status_cback(UINT32 handle, UINT32 key) {
  const long v = logged_value(handle, key);
  // The row value is the status itself, 0 for not available and 1 for available, so no conversion
  // follows.
  if (v < 0 || v > 1) return 0;
  btapp_nwa_update_status(static_cast<UINT8>(v));
  btui_close_display(handle);
  return 0;
}
UINT32 nwa_cback(UINT32 handle, UINT32 key) {
  switch (selected_value(handle, key)) {
    case 1:
      (btapp_nwa_cb.enabled ? btapp_nwa_disable : btapp_nwa_enable)();
      btui_close_display(handle);
      btui_menu_nwa_server();
      break;
    case 2:
      // With the server off, this choice is ignored without a message, unlike the time server's.
      if (btapp_nwa_cb.enabled) {
        static constexpr Row kRows[] = {{"Not Available", 0}, {"Available", 1}};
        show_rows(kRows, 2, nwa_status_cback, "Network Status");
      }
      break;
    default: break;
  }
  return 0;
}

UINT32 phalert_status_cback(UINT32 handle, UINT32 key) {
  const long v = logged_value(handle, key);
  if (v < 0) return 0;
  // The row value is the bit number in alert_status, matching the order of kTexts in
  // phalert_cback. Any chosen row then returns to the server menu, so reopening the status list
  // shows the new bits.
  if (v < 5) btapp_phalert_toggle_alert_bit(static_cast<UINT8>(v));
  btui_close_display(handle);
  btui_menu_phalert_server();
  return 0;
}
UINT32 phalert_ringer_cback(UINT32 handle, UINT32 key) {
  const long v = logged_value(handle, key);
  if (v < 0) return 0;
  // The one row has value 0, which is why a negative value must be filtered out first.
  if (v == 0) btapp_phalert_toggle_ringer();
  btui_close_display(handle);
  btui_menu_phalert_server();
  return 0;
}
UINT32 phalert_cback(UINT32 handle, UINT32 key) {
  const long v = selected_value(handle, key);
  // A reference, so the tests below see the state at the moment of the key press.
  const tBTAPP_PHALERT_CB& cb = btapp_phalert_server_cb;
  if (v == 1) {
    if (cb.enabled) {
      btapp_phalert_server_disable();
      btui_show_text("Phone Alert Server Disabled...");
    } else {
      btapp_phalert_server_enable();
      btui_show_text("Phone Alert Server  Enabled...");
    }
    btui_close_display(handle);
    btui_menu_phalert_server();
  } else if ((v == 2 || v == 3) && !cb.enabled) {
    // Handled ahead of the two branches below, which can therefore rely on the server being on.
    btui_show_text("Phone Alert Server is not Enabled...");
  } else if (v == 2) {
    static constexpr const char* kTexts[5][2] = {{"Ringer Off", "Ringer On"},
                                                 {"Vibrator Off", "Vibrator On"},
                                                 {"Other Stop R/V", "Usr Stop R/V"},
                                                 {"Display Disabled", "Display Active"},
                                                 {"Oth stop Display", "Usr Stop Display"}};
    Row rows[5];
    // Each bit picks one text of its pair. With alert_status 9 (binary 01001) the rows read
    // "Ringer On", "Vibrator Off", "Other Stop R/V", "Display Active" and "Oth stop Display".
    for (int bit = 0; bit < 5; ++bit) rows[bit] = {kTexts[bit][(cb.alert_status >> bit) & 1], static_cast<uintptr_t>(bit)};
    show_rows(rows, 5, phalert_status_cback, "Update Option");
  } else if (v == 3) {
    // Any setting other than 1 is shown as mute. The text gives the present state, and choosing
    // the row toggles it.
    const Row rows[] = {{cb.ringer_setting == 1 ? "Ringer Enabled" : "Ringer Mute", 0}};
    show_rows(rows, 1, phalert_ringer_cback, "Ringer Setting");
  }
  return 0;
}

UINT32 observer_cback(UINT32 handle, UINT32 key) {
  // The observer row carries 0, so this test also turns away the -1 of other keys.
  if (selected_value(handle, key) != 0) return 0;
  (btapp_obs_state().observing ? btapp_obs_disable : btapp_obs_enable)();
  btui_close_display(handle);
  btui_menu_observer_test();
  return 0;
}

// Gives the BLE slot a handler to call that does nothing, since these menus work through their own
// display callbacks.
void ble_key_noop(UINT32) {}

}  // namespace

tBTUI_BLE_UI_CALLS btui_ble_ui_calls = kDefaults;

// Restores the call table and the general selection; the monitor's selected index is not touched.
void btui_ble_ui_reset() {
  btui_ble_ui_calls = kDefaults;
  btui_ble_selected = 0;
}

void btui_ble_ui_init() {
  btui_cfg.ble_ui.p_event_hdlr = ble_key_noop;
  btui_cfg.ble_ui.p_menu = btui_menu_ble_services;
  // Set up regardless of configuration, whereas the Find Me target depends on its flag.
  btapp_tx_power_init();
  if (btui_cfg.findme_supported) btapp_findme_target_init();
}

void btui_menu_ble_services() {
  // Sized for the five fixed entries plus six optional ones, two of which come with proximity. A
  // further entry needs a larger array. Row ids follow the final order, so with Find Me alone
  // enabled its row gets id 6.
  tBTUI_MENU_PAIR rows[11] = {
      {"CP Collector", btui_menu_cp_collector},           {"RSC Collector", btui_menu_rsc_collector},
      {"CSC Collector", btui_menu_csc_collector},         {"Glucose Collector", btui_menu_glucose_collector},
      {"CS Test", btui_menu_observer_test},
  };
  int n = 5;
  if (btui_cfg.proximity_supported) {
    rows[n++] = {"Prox Reporter", btui_menu_prox_reporter};
    rows[n++] = {"Prox Monitor", btui_menu_prox_monitor};
  }
  if (btui_cfg.time_server_supported) rows[n++] = {"Time Server", btui_menu_time_server};
  if (btui_cfg.nwa_supported) rows[n++] = {"NwA Server", btui_menu_nwa_server};
  if (btui_cfg.phone_alert_supported) rows[n++] = {"Phone Alert", btui_menu_phalert_server};
  if (btui_cfg.findme_supported) rows[n++] = {"FindMe Locator", btui_menu_findme_locator};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < n; ++i) btui_menu_items[i] = {rows[i].p_text, action(rows[i].p_action), static_cast<UINT32>(i + 1)};
  btui_show_menu(btui_menu_items, static_cast<UINT8>(n), btui_menu_item_cback, "BLE Services");
}

void btui_menu_gattc_connect_device(BOOLEAN save, UINT32 value, tBTUI_BLE_DEVICE_MENU* p_device_menu) {
  const tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  for (int i = 0; i < BTAPP_GATTC_PROFILE_MAX_CLCB; ++i) {
    tBTAPP_GATTC_PROFILE_CLCB c{};
    // Matching by address finds a link that is already open, in which case the device menu appears
    // directly and no connect is offered.
    if (btui_ble_ui_calls.get_clcb(i, &c) && bdaddr_cmp(c.bd_addr, p_dev->bd_addr) == 0) {
      btui_ble_selected = static_cast<UINT8>(i);
      // The monitor's actions read their own index, so it must be set before the menu is drawn.
      // Comparing the function pointer tells whether the call came from the monitor tree.
      if (p_device_menu == monitor_device_menu) btapp_prox_monitor_cb.selected = static_cast<UINT8>(i);
      p_device_menu();
      return;
    }
  }
  btui_ble_selected = static_cast<UINT8>(value);
  const tBTUI_MENU_PAIR rows[] = {{"Connect", btui_gattc_connect_cur_device}, {"Save", btui_device_menu_save}};
  // "Save" is placed last so that a smaller count drops it; saved_cback passes FALSE because its
  // device is already stored.
  show_device_actions(rows, save ? 2 : 1);
}

void btui_menu_gattc_connected_devices(tBTUI_DISP_CBACK_FN* p_cback, UINT32 service_bit) {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  UINT8 n = 0;
  for (int i = 0; i < BTAPP_GATTC_PROFILE_MAX_CLCB; ++i) {
    tBTAPP_GATTC_PROFILE_CLCB c{};
    // Records that are free or lack the wanted service are skipped, which is why n and i can
    // differ.
    if (!btui_ble_ui_calls.get_clcb(i, &c) || (c.services & service_bit) == 0) continue;
    device_name(c.p_device, g_conn_names[i], sizeof g_conn_names[i]);
    // The value is the engine record index, not the row position: with records 0 and 2 matching,
    // the rows carry values 0 and 2 and ids 1 and 3. take_connected depends on this.
    btui_menu_items[n++] = {g_conn_names[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  if (n == 0) {
    btui_show_text("No Connected Device ");
    return;
  }
  btui_show_menu(btui_menu_items, n, p_cback, "Connected");
}

void btui_gattc_connect_cur_device() {
  if (const tBTUI_REM_DEVICE* p_dev = current_device()) btui_ble_ui_calls.connect(p_dev->bd_addr, TRUE);
}

void btui_gattc_disconnect_selected() {
  BD_ADDR peer;
  // Does nothing if the record ended while the menu was open.
  if (selected_addr(btui_ble_selected, peer)) btui_ble_ui_calls.disconnect(peer);
}

void btui_menu_prox_reporter() {
  const Row rows[] = {{btapp_prox_reporter_cb.enabled ? "Disable Reporter" : "Enable Reporter", 1}};
  show_rows(rows, 1, reporter_cback, "Visibility");
}

void btui_menu_time_server() {
  // The number of rows follows the state, so the update row does not appear while the server is
  // off; time_server_cback handles both forms.
  if (btapp_current_time_cb.enabled) {
    static constexpr Row kRows[] = {{"Disable Server", 1}, {"Time Update", 2}};
    show_rows(kRows, 2, time_server_cback, "Time Server");
  } else {
    static constexpr Row kRows[] = {{"Enable Server", 1}};
    show_rows(kRows, 1, time_server_cback, "Time Server");
  }
}

void btui_menu_nwa_server() {
  if (btapp_nwa_cb.enabled) {
    static constexpr Row kRows[] = {{"Disable Server", 1}, {"NwS Update", 2}};
    show_rows(kRows, 2, nwa_cback, "NwA Server");
  } else {
    static constexpr Row kRows[] = {{"Enable Server", 1}};
    show_rows(kRows, 1, nwa_cback, "NwA Server");
  }
}

void btui_menu_phalert_server() {
  if (btapp_phalert_server_cb.enabled) {
    static constexpr Row kRows[] = {{"Disable Server", 1}, {"Alert Status", 2}, {"Ringer Setting", 3}};
    show_rows(kRows, 3, phalert_cback, "Phone Alert Server");
  } else {
    static constexpr Row kRows[] = {{"Enable Server", 1}};
    show_rows(kRows, 1, phalert_cback, "Phone Alert Server");
  }
}

void btui_menu_observer_test() {
  // The value must stay 0, as observer_cback acts on that value alone.
  const Row rows[] = {{btapp_obs_state().observing ? "Disable Observer" : "Enable Adv Filter", 0}};
  show_rows(rows, 1, observer_cback, "CS");
}

// These wrappers give each tree a parameterless function that btui_menu_ble_services can put into
// a row.
void btui_menu_prox_monitor() { show_main<kMonitor>(); }
void btui_menu_findme_locator() { show_main<kLocator>(); }
void btui_menu_cp_collector() { show_main<kCp>(); }
void btui_menu_csc_collector() { show_main<kCsc>(); }
void btui_menu_rsc_collector() { show_main<kRsc>(); }
void btui_menu_glucose_collector() { show_main<kGlucose>(); }
