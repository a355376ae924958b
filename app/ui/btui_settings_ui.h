// The settings menus of the sample UI: "SETTINGS" with visibility, the local name, switching
// Bluetooth off, controller test mode, the local Device ID and multi-profile records, the LE
// visibility and scan settings, the controller stack switch and the extended-inquiry UUIDs; and the
// menu of a peer's Device ID records, which the device manager shows when a Device ID discovery
// ends.
//
// Threads: BTUI_APP only.
#pragma once

#include "base/bt_types.h"

// UI states the visibility and LE actions set.
constexpr UINT32 BTUI_STATE_VISIBILITY = 0x102;
constexpr UINT32 BTUI_STATE_LE_SETTINGS = 0x119;
// The rows of a peer's Device ID records offered at most.
constexpr UINT8 BTUI_DI_MENU_MAX = 3;

void btui_menu_settings();
void btui_menu_visibility();
void btui_menu_le_settings();
void btui_menu_di_record();
void btui_menu_mps_record();
// The records of the last Device ID discovery: "<record 1>" .. "<record 3>", or the text
// "No DI record found !" without any (the discovery's buffer is let go). Closing the menu lets go
// of the buffer too.
void btui_menu_di_records(UINT8 count);

// Whether controller test mode was asked for from the menu.
extern UINT8 btui_settings_test_mode;
