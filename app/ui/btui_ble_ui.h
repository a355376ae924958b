// The BLE profile menus of the sample UI: the BLE UI initialisation (the TX power application and
// the Find Me target), "BLE Services" with the rows the configuration enables, the LE servers'
// menus (proximity reporter, current time, network availability, phone alert), the observer test
// menu, the menus of the four collectors, the proximity monitor and the Find Me locator, and the
// device flow they share over the GATT client profile engine: pick a saved or connected peer,
// connect it, open its menu.
//
// Threads: BTUI_APP only.
#pragma once

#include "app/gatt/btapp_gattc_profile.h"
#include "app/ui/btui_menu.h"
#include "base/bt_types.h"

// Service bits of the engine's services-found mask.
constexpr UINT32 BTUI_BLE_BIT_MONITOR = 0x8;
constexpr UINT32 BTUI_BLE_BIT_LOCATOR = 0x4;
constexpr UINT32 BTUI_BLE_BIT_GLUCOSE = 0x400;
constexpr UINT32 BTUI_BLE_BIT_RSC = 0x8000;
constexpr UINT32 BTUI_BLE_BIT_CSC = 0x10000;
constexpr UINT32 BTUI_BLE_BIT_CP = 0x20000;

// What the device flow asks of the engine; the defaults are the engine's. Tests put fakes here.
struct tBTUI_BLE_UI_CALLS {
  // A copy of engine connection record `index`; FALSE when it is not in use.
  BOOLEAN (*get_clcb)(int index, tBTAPP_GATTC_PROFILE_CLCB* p_out);
  void (*connect)(const BD_ADDR bd_addr, BOOLEAN is_direct);
  void (*disconnect)(const BD_ADDR bd_addr);
};
extern tBTUI_BLE_UI_CALLS btui_ble_ui_calls;
void btui_ble_ui_reset();

void btui_ble_ui_init();
void btui_menu_ble_services();

// The device flow. A device menu is the continuation of a connect.
typedef void(tBTUI_BLE_DEVICE_MENU)();
void btui_menu_gattc_connect_device(BOOLEAN save, UINT32 value, tBTUI_BLE_DEVICE_MENU* p_device_menu);
void btui_menu_gattc_connected_devices(tBTUI_DISP_CBACK_FN* p_cback, UINT32 service_bit);
void btui_gattc_connect_cur_device();
void btui_gattc_disconnect_selected();
// The engine record chosen in the collector and locator menus (the monitor keeps its own).
extern UINT8 btui_ble_selected;

void btui_menu_prox_reporter();
void btui_menu_time_server();
void btui_menu_nwa_server();
void btui_menu_phalert_server();
void btui_menu_observer_test();
void btui_menu_prox_monitor();
void btui_menu_findme_locator();
// The collectors' main menus: cycling power, cycling and running speed and cadence, glucose.
void btui_menu_cp_collector();
void btui_menu_csc_collector();
void btui_menu_rsc_collector();
void btui_menu_glucose_collector();
