#include "app/ui/btui_ble_ui.h"

#include <cstdio>
#include <cstring>

#include "app/ble/btapp_ble_collectors.h"
#include "app/ble/btapp_ble_servers.h"
#include "app/ble/btapp_prox_monitor.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "base/trace.h"
#include "host/btui_cfg.h"
#include "bta/sys/bta_sys.h"

UINT8 btui_ble_selected = 0;

namespace {

constexpr tBTUI_BLE_UI_CALLS kDefaults = {btapp_gattc_profile_get_clcb, btapp_gattc_profile_connect,
                                          btapp_gattc_profile_disconnect};

// The name shown for a device: its second name, else its name, else "<NO NAME>"; bounded to the
// row buffer, control characters dropped.
void device_name(const tBTUI_REM_DEVICE* p_dev, char* p_out, size_t size) {
  const char* p = "<NO NAME>";
  if (p_dev != nullptr && p_dev->short_name[0] != '\0') {
    p = p_dev->short_name;
  } else if (p_dev != nullptr && p_dev->name[0] != '\0') {
    p = p_dev->name;
  }
  size_t n = 0;
  for (; *p != '\0' && n + 1 < size && n < BTUI_NAME_FIELD_LEN; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x20) p_out[n++] = *p;
  }
  p_out[n] = '\0';
}

tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

const tBTUI_MENU_ITEM* chosen() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

// Fills the shared rows with {text, value} from `rows` (ids from 1) and shows them.
struct Row {
  const char* p_text;
  uintptr_t value;
};
UINT32 show_rows(const Row* p_rows, int count, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title) {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) btui_menu_items[i] = {p_rows[i].p_text, p_rows[i].value, static_cast<UINT32>(i + 1)};
  return btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
}
uintptr_t action(tBTUI_MENU_ACTION* p) { return reinterpret_cast<uintptr_t>(p); }

// Select of a menu of action codes: the chosen row's value, or -1 for no action (SOFT1 closes).
long selected_value(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    return -1;
  }
  if (key != BTUI_KEY_SELECT) return -1;
  const tBTUI_MENU_ITEM* p_item = chosen();
  return p_item != nullptr ? static_cast<long>(p_item->value) : -1;
}

char g_title[BTUI_NAME_FIELD_LEN + 1];
char g_conn_names[BTAPP_GATTC_PROFILE_MAX_CLCB][BTUI_NAME_FIELD_LEN + 1];

// ----- Device flow ------------------------------------------------------------------------------------

void show_device_actions(const tBTUI_MENU_PAIR* p_rows, int count) {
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
  if (!btui_ble_ui_calls.get_clcb(index, &c)) return false;
  bdaddr_copy(out, c.bd_addr);
  return true;
}

// ----- Level menus ------------------------------------------------------------------------------------

void (*g_level_write)(const BD_ADDR peer, UINT8 level) = nullptr;
UINT8 g_level_index = 0;

UINT32 level_cback(UINT32 handle, UINT32 key) {
  const long v = selected_value(handle, key);
  BD_ADDR peer;
  if (v >= 0 && g_level_write != nullptr && selected_addr(g_level_index, peer)) g_level_write(peer, static_cast<UINT8>(v));
  return 0;
}
void show_levels(const char* p_title, void (*p_write)(const BD_ADDR, UINT8), UINT8 index) {
  g_level_write = p_write;
  g_level_index = index;
  static constexpr Row kRows[] = {{"No Alert", 0}, {"Mild Alert", 1}, {"High Alert", 2}};
  show_rows(kRows, 3, level_cback, p_title);
}

// ----- Proximity monitor and Find Me locator -----------------------------------------------------------

void monitor_device_menu();
void locator_device_menu();

// ----- New search of the monitor and the locator ------------------------------------------------------

constexpr UINT32 kBleProfilesState = 0x1E01;
constexpr UINT8 kSearchMode = 17;
constexpr UINT32 kSearchServices = 0x40000000;
constexpr UINT16 kMonitorUuid = 0x1803;
constexpr UINT16 kLocatorUuid = 0x1802;
// The monitor's search asks for this class of device unless the configuration sets its own filter.
constexpr UINT8 kMonitorCod[6] = {0x00, 0x05, 0x00, 0x20, 0x00, 0x00};

tBT_UUID g_search_uuid;
tBTA_SERVICE_MASK_EXT g_search_services;

void new_search(UINT16 uuid, tBTUI_MENU_CBACK* p_results, const UINT8* p_cod) {
  btui_cb.state = kBleProfilesState;
  g_search_uuid = {};
  g_search_uuid.len = 2;
  g_search_uuid.uu.uuid16 = uuid;
  g_search_services = {kSearchServices, 1, &g_search_uuid};
  btui_search_devices_ext(kSearchMode, &g_search_services, p_results, p_cod);
}

// A device of the search's results: it becomes the current device and is connected (with "Save").
void result_select(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item, tBTUI_BLE_DEVICE_MENU* p_menu,
                   void (*p_find_new)()) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
    p_find_new();
    return;
  }
  if (key != BTUI_KEY_SELECT || p_item == nullptr || p_item->value >= static_cast<uintptr_t>(BTUI_NUM_REM_DEVICE)) {
    return;
  }
  btui_cb.p_selected_rem_device = &btui_inq_db.device[p_item->value];
  btui_menu_gattc_connect_device(TRUE, static_cast<UINT32>(p_item->value), p_menu);
}
void monitor_find_new();
void locator_find_new();
void monitor_results() {
  btui_show_new_devices([](UINT32 h, UINT32 k, const tBTUI_MENU_ITEM* p) {
    result_select(h, k, p, monitor_device_menu, monitor_find_new);
  });
}
void locator_results() {
  btui_show_new_devices([](UINT32 h, UINT32 k, const tBTUI_MENU_ITEM* p) {
    result_select(h, k, p, locator_device_menu, locator_find_new);
  });
}

UINT32 saved_cback(UINT32 handle, UINT32 key, tBTUI_BLE_DEVICE_MENU* p_menu) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key == BTUI_KEY_SOFT2) {
    if (p_menu == monitor_device_menu) {
      new_search(kMonitorUuid, monitor_results, kMonitorCod);
    } else {
      new_search(kLocatorUuid, locator_results, nullptr);
    }
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = chosen();
  if (p_item == nullptr || p_item->value >= BTUI_MAX_MENU_ITEMS) return 0;
  btui_cb.p_selected_rem_device = &btui_device_db.device[btui_saved_list_index[p_item->value]];
  btui_menu_gattc_connect_device(FALSE, static_cast<UINT32>(p_item->value), p_menu);
  return 0;
}
void monitor_saved_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM*) {
  saved_cback(handle, key, monitor_device_menu);
}
void locator_saved_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM*) {
  saved_cback(handle, key, locator_device_menu);
}
void monitor_find_new() { btui_show_saved_le_devices(BTUI_BLE_BIT_MONITOR, monitor_saved_cback, "Find New"); }
void locator_find_new() { btui_show_saved_le_devices(BTUI_BLE_BIT_LOCATOR, locator_saved_cback, "Find New"); }

// The connected-device list's select: the record's device becomes the current one.
bool take_connected(UINT32 handle, UINT32 key, UINT8* p_index) {
  const long v = selected_value(handle, key);
  tBTAPP_GATTC_PROFILE_CLCB c{};
  if (v < 0 || !btui_ble_ui_calls.get_clcb(static_cast<int>(v), &c)) return false;
  btui_cb.p_selected_rem_device = c.p_device;
  *p_index = static_cast<UINT8>(v);
  return true;
}
UINT32 monitor_connected_cback(UINT32 handle, UINT32 key) {
  if (take_connected(handle, key, &btapp_prox_monitor_cb.selected)) monitor_device_menu();
  return 0;
}
UINT32 locator_connected_cback(UINT32 handle, UINT32 key) {
  if (take_connected(handle, key, &btui_ble_selected)) locator_device_menu();
  return 0;
}

void monitor_disconnect() {
  BD_ADDR peer;
  if (selected_addr(btapp_prox_monitor_cb.selected, peer)) btui_ble_ui_calls.disconnect(peer);
}
void monitor_ll_levels() { show_levels("LL Alert", btapp_prox_write_ll_level, btapp_prox_monitor_cb.selected); }
void monitor_ia_levels() {
  show_levels("IA Alert", btapp_immediate_alert_write_level, btapp_prox_monitor_cb.selected);
}
void monitor_read_tx() {
  BD_ADDR peer;
  if (selected_addr(btapp_prox_monitor_cb.selected, peer)) btapp_prox_read_tx_power(peer);
}
void monitor_tx_notify() {
  BD_ADDR peer;
  if (selected_addr(btapp_prox_monitor_cb.selected, peer)) btapp_prox_toggle_tx_notify(peer);
}
void monitor_device_menu() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {
      {"Disconnect", monitor_disconnect}, {"Set LL Alert", monitor_ll_levels}, {"Read TX Pwr", monitor_read_tx},
      {"Cfg TX Notify", monitor_tx_notify}, {"Set IA Alert", monitor_ia_levels},
  };
  show_device_actions(kRows, 5);
}
void locator_levels() { show_levels("Alert Level", btapp_immediate_alert_write_level, btui_ble_selected); }
void locator_device_menu() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {{"Disconnect", btui_gattc_disconnect_selected},
                                              {"Set Alert Level", locator_levels}};
  show_device_actions(kRows, 2);
}

// The main menus: 1 switches the role, 2 the saved devices, 3 the connected ones.
struct RoleTree {
  const char* p_title;
  const char* p_enable;
  const char* p_disable;
  UINT8* p_enabled;
  void (*enable)();
  void (*disable)();
  void (*show)();
  tBTUI_MENU_SELECT_CBACK* p_saved;
  tBTUI_DISP_CBACK_FN* p_connected;
  UINT32 bit;
};
void show_role(const RoleTree& t, tBTUI_DISP_CBACK_FN* p_cback) {
  if (*t.p_enabled) {
    const Row rows[] = {{t.p_disable, 1}, {"View Device", 2}, {"Connected Device", 3}};
    show_rows(rows, 3, p_cback, t.p_title);
  } else {
    const Row rows[] = {{t.p_enable, 1}};
    show_rows(rows, 1, p_cback, t.p_title);
  }
}
void role_select(const RoleTree& t, UINT32 handle, UINT32 key) {
  switch (selected_value(handle, key)) {
    case 1:
      (*t.p_enabled ? t.disable : t.enable)();
      btui_close_display(handle);
      t.show();
      break;
    case 2: btui_show_saved_le_devices(t.bit, t.p_saved, "Find New"); break;
    case 3: btui_menu_gattc_connected_devices(t.p_connected, t.bit); break;
    default: break;
  }
}
UINT32 monitor_cback(UINT32 handle, UINT32 key);
UINT32 locator_cback(UINT32 handle, UINT32 key);
const RoleTree kMonitor = {"Monitor", "Enable Monitor", "Disable Monitor", &btapp_prox_monitor_cb.enabled,
                           btapp_prox_monitor_enable, btapp_prox_monitor_disable, btui_menu_prox_monitor,
                           monitor_saved_cback, monitor_connected_cback, BTUI_BLE_BIT_MONITOR};
const RoleTree kLocator = {"Locator", "Enable Locator", "Disable Locator", &btapp_prox_monitor_cb.locator_enabled,
                           btapp_findme_locator_enable, btapp_findme_locator_disable, btui_menu_findme_locator,
                           locator_saved_cback, locator_connected_cback, BTUI_BLE_BIT_LOCATOR};
UINT32 monitor_cback(UINT32 handle, UINT32 key) {
  role_select(kMonitor, handle, key);
  return 0;
}
UINT32 locator_cback(UINT32 handle, UINT32 key) {
  role_select(kLocator, handle, key);
  return 0;
}

// ----- Servers ----------------------------------------------------------------------------------------

UINT32 reporter_cback(UINT32 handle, UINT32 key) {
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
      btui_close_display(handle);
      btui_menu_time_server();
      break;
    case 2:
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
  if (v < 5) btapp_phalert_toggle_alert_bit(static_cast<UINT8>(v));
  btui_close_display(handle);
  btui_menu_phalert_server();
  return 0;
}
UINT32 phalert_ringer_cback(UINT32 handle, UINT32 key) {
  const long v = logged_value(handle, key);
  if (v < 0) return 0;
  if (v == 0) btapp_phalert_toggle_ringer();
  btui_close_display(handle);
  btui_menu_phalert_server();
  return 0;
}
UINT32 phalert_cback(UINT32 handle, UINT32 key) {
  const long v = selected_value(handle, key);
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
    btui_show_text("Phone Alert Server is not Enabled...");
  } else if (v == 2) {
    static constexpr const char* kTexts[5][2] = {{"Ringer Off", "Ringer On"},
                                                 {"Vibrator Off", "Vibrator On"},
                                                 {"Other Stop R/V", "Usr Stop R/V"},
                                                 {"Display Disabled", "Display Active"},
                                                 {"Oth stop Display", "Usr Stop Display"}};
    Row rows[5];
    for (int bit = 0; bit < 5; ++bit) rows[bit] = {kTexts[bit][(cb.alert_status >> bit) & 1], static_cast<uintptr_t>(bit)};
    show_rows(rows, 5, phalert_status_cback, "Update Option");
  } else if (v == 3) {
    const Row rows[] = {{cb.ringer_setting == 1 ? "Ringer Enabled" : "Ringer Mute", 0}};
    show_rows(rows, 1, phalert_ringer_cback, "Ringer Setting");
  }
  return 0;
}

UINT32 observer_cback(UINT32 handle, UINT32 key) {
  if (selected_value(handle, key) != 0) return 0;
  (btapp_obs_state().observing ? btapp_obs_disable : btapp_obs_enable)();
  btui_close_display(handle);
  btui_menu_observer_test();
  return 0;
}

// A "BLE Services" row whose tree is not offered here yet.
void act_collector() { btui_show_text("Not Available"); }

void ble_key_noop(UINT32) {}

}  // namespace

tBTUI_BLE_UI_CALLS btui_ble_ui_calls = kDefaults;

void btui_ble_ui_reset() {
  btui_ble_ui_calls = kDefaults;
  btui_ble_selected = 0;
}

void btui_ble_ui_init() {
  btui_cfg.ble_ui.p_event_hdlr = ble_key_noop;
  btui_cfg.ble_ui.p_menu = btui_menu_ble_services;
  btapp_tx_power_init();
  if (btui_cfg.findme_supported) btapp_findme_target_init();
}

void btui_menu_ble_services() {
  tBTUI_MENU_PAIR rows[11] = {
      {"CP Collector", act_collector},      {"RSC Collector", act_collector}, {"CSC Collector", act_collector},
      {"Glucose Collector", act_collector}, {"CS Test", btui_menu_observer_test},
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
    if (btui_ble_ui_calls.get_clcb(i, &c) && bdaddr_cmp(c.bd_addr, p_dev->bd_addr) == 0) {
      btui_ble_selected = static_cast<UINT8>(i);
      if (p_device_menu == monitor_device_menu) btapp_prox_monitor_cb.selected = static_cast<UINT8>(i);
      p_device_menu();
      return;
    }
  }
  btui_ble_selected = static_cast<UINT8>(value);
  const tBTUI_MENU_PAIR rows[] = {{"Connect", btui_gattc_connect_cur_device}, {"Save", btui_gattc_save_cur_device}};
  show_device_actions(rows, save ? 2 : 1);
}

void btui_menu_gattc_connected_devices(tBTUI_DISP_CBACK_FN* p_cback, UINT32 service_bit) {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  UINT8 n = 0;
  for (int i = 0; i < BTAPP_GATTC_PROFILE_MAX_CLCB; ++i) {
    tBTAPP_GATTC_PROFILE_CLCB c{};
    if (!btui_ble_ui_calls.get_clcb(i, &c) || (c.services & service_bit) == 0) continue;
    device_name(c.p_device, g_conn_names[i], sizeof g_conn_names[i]);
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

void btui_gattc_save_cur_device() {
  const tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  btui_show_text(btui_store_device(p_dev) ? "Device Saved" : "Database full");
}

void btui_gattc_disconnect_selected() {
  BD_ADDR peer;
  if (selected_addr(btui_ble_selected, peer)) btui_ble_ui_calls.disconnect(peer);
}

void btui_menu_prox_reporter() {
  const Row rows[] = {{btapp_prox_reporter_cb.enabled ? "Disable Reporter" : "Enable Reporter", 1}};
  show_rows(rows, 1, reporter_cback, "Visibility");
}

void btui_menu_time_server() {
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
  const Row rows[] = {{btapp_obs_state().observing ? "Disable Observer" : "Enable Adv Filter", 0}};
  show_rows(rows, 1, observer_cback, "CS");
}

void btui_menu_prox_monitor() { show_role(kMonitor, monitor_cback); }
void btui_menu_findme_locator() { show_role(kLocator, locator_cback); }
