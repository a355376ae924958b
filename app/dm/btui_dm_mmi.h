// The device manager's MMI actions on BTUI_APP: the pairing dialogs with their automatic
// rejection while one is open, the link count, the stack-switch and bond-cancel results, the main
// menu once the stack is enabled; the menu-item fillers, the UI message buffer and the text parsers
// the menus and dialogs share.
//
// The display layer shows nothing in this system: its show calls give the null handle and never
// call back. What has effect is the state kept in btui_cb, the automatic replies and the device
// database changes. The dialog callbacks below are what a display layer would call.
//
// Threads: BTUI_APP only.
#pragma once

#include <cstdint>

#include "base/bt_types.h"
#include "app/devdb/btui_devdb.h"
#include "gki/gki.h"
#include "stack/sdp/sdp_api.h"

// ----- Menus ---------------------------------------------------------------------------------------

struct tBTUI_MENU_ITEM {
  const char* p_text;
  uintptr_t value;  // an action function or an index
  UINT32 item_id;   // 1-based; 0 ends the list
};

typedef void(tBTUI_MENU_ACTION)();

// A {text, action} pair given to the fillers.
struct tBTUI_MENU_PAIR {
  const char* p_text;
  tBTUI_MENU_ACTION* p_action;
};

constexpr int BTUI_MAX_MENU_ITEMS = 50;
// The shared items, with a slot after the last one for the end mark of a full menu.
extern tBTUI_MENU_ITEM btui_menu_items[BTUI_MAX_MENU_ITEMS + 1];

struct tBTUI_MENU {
  const char* p_title;
  tBTUI_MENU_ITEM* p_items;
  UINT8 count;
};

// Copy the pairs into `items` from `start` with ids index + 1. At index 50 the filling stops: item
// 49 reads "Menu Full!" and the slot after it ends the list. The index reached.
int btui_menu_fill_items(int count, tBTUI_MENU_ITEM* items, int start, const tBTUI_MENU_PAIR* pairs);
// The same into the menu's items; set starts at `start`, append at the menu's count, which both
// update.
int btui_menu_set_items(int count, tBTUI_MENU* p_menu, int start, const tBTUI_MENU_PAIR* pairs);
int btui_menu_append_items(int count, tBTUI_MENU* p_menu, const tBTUI_MENU_PAIR* pairs);

// The main menu ("BLUETOOTH") into the shared items, shown on the display.
void btui_menu_main();

// ----- The display ---------------------------------------------------------------------------------

// Display key codes handed to dialog callbacks.
constexpr UINT32 BTUI_KEY_SELECT = 12;
constexpr UINT32 BTUI_KEY_CANCEL = 13;
constexpr UINT32 BTUI_KEY_OK = 16;
constexpr UINT32 BTUI_KEY_REJECT = 17;

typedef void(tBTUI_DIALOG_CBACK)(UINT32 handle, UINT32 key, const char* p_text);
// A list menu's answer: BTUI_KEY_SELECT with the chosen item (its value is the list index), or
// BTUI_KEY_CANCEL with null. A menu of actions is shown without one: the display runs the chosen
// item's action (its value).
typedef void(tBTUI_MENU_SELECT_CBACK)(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item);

// What the display layer plugs in; null slots show nothing and give the null handle.
struct tBTUI_DM_DISPLAY {
  UINT32 (*show_menu)(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK* p_cback);
  UINT32 (*show_msg_box)(const char* p_title, const char* p_text, tBTUI_DIALOG_CBACK* p_cback);
  UINT32 (*show_edit_box)(const char* p_title, tBTUI_DIALOG_CBACK* p_cback);
  void (*close_display)(UINT32 handle);
  // The menu of a peer's Device ID records (btapp_dm_get_di_record 1..count).
  void (*show_di_records)(UINT8 count);
};
extern tBTUI_DM_DISPLAY btui_dm_display;

// ----- UI message buffer ---------------------------------------------------------------------------

// Appends while collecting is on and the whole text fits below 600 bytes.
void btui_platform_msg_append(const char* p_text);
// Empties the buffer while collecting is on; the collecting flag.
BOOLEAN btui_platform_msg_clear();

// ----- Parsers -------------------------------------------------------------------------------------

// Exactly 32 hexadecimal digits (either case) -> 16 bytes in text order, 16; anything else 0 and
// `out` untouched.
int btui_hex_to_bytes(const char* p_text, UINT8 out[16]);
// 4, 8 or 32 hexadecimal digits -> a 16-, 32- or 128-bit UUID (128-bit bytes in text order);
// anything else: the error trace and length 0.
void btui_ascii_to_uuid(const char* p_text, tBT_UUID* p_uuid);

// ----- MMI actions ---------------------------------------------------------------------------------

// UI state codes.
constexpr UINT32 BTUI_STATE_SEARCHING = 262;
constexpr UINT32 BTUI_STATE_BOND_DISCOVER = 267;
constexpr UINT32 BTUI_STATE_DISCOVER = 268;
constexpr UINT32 BTUI_STATE_PIN = 269;
constexpr UINT32 BTUI_STATE_CONFIRM = 271;
constexpr UINT32 BTUI_STATE_KEY_NOTIF = 272;
constexpr UINT32 BTUI_STATE_OOB_HASH = 273;
constexpr UINT32 BTUI_STATE_OOB_RAND = 274;
constexpr UINT32 BTUI_STATE_AUTHORIZE = 275;

// The delay before a stack-switch result is taken.
constexpr UINT32 BTUI_SWITCH_RESULT_DELAY_MS = 1000;

void btui_bta_dm_evt_hdlr(BT_HDR* p_msg);

// The SCO codec's pacing messages (no payload): play the next received block, release a played
// one. The voice path above plugs its handlers in; while a slot is null the message is ignored.
constexpr UINT16 BTUI_MMI_SCO_CODEC_PLAY = 0x201E;
constexpr UINT16 BTUI_MMI_SCO_CODEC_FREE = 0x201F;
struct tBTUI_DM_SCO_CODEC {
  void (*play)();
  void (*freebuf)();
};
extern tBTUI_DM_SCO_CODEC btui_dm_sco_codec;

// The Device ID records the last discovery found (kept when no search box waited for them).
extern UINT8 btui_di_num_records;

// MMI messages of the profile applications' connections: 0x2000 {BD_ADDR, status, service id},
// 0x2001 {service id}; both fill a whole message buffer.
constexpr UINT16 BTUI_MMI_CONN_OPEN = 0x2000;
constexpr UINT16 BTUI_MMI_CONN_CLOSE = 0x2001;
// The open status of an audio connection that failed.
constexpr UINT8 BTUI_CONN_AUDIO_FAILED = 6;
// The name of a service id ("Unknown Service" past the table, "" for 0).
const char* btui_service_name(UINT8 id);

// ----- Device menus ------------------------------------------------------------------------------

// "SETTINGS": the saved devices, and the searches for new, find-me, LE and BR/EDR devices.
void btui_menu_view_devices();
// The saved devices whose BR/EDR (or, for the LE list, LE) services share a bit with `services`
// (all of them for 0); btui_saved_list_index maps each item to its slot. "No Saved Devices" when
// none. A null callback opens the chosen device's menu.
void btui_show_saved_devices(UINT32 services, tBTUI_MENU_SELECT_CBACK* p_cback, const char* p_title);
void btui_show_saved_le_devices(UINT32 services, tBTUI_MENU_SELECT_CBACK* p_cback, const char* p_title);
extern UINT8 btui_saved_list_index[BTUI_MAX_MENU_ITEMS];
// The menus of the selected device: a saved one, or one of the inquiry database.
void btui_menu_saved_device();
void btui_menu_new_device();
// The inquiry records that pass the search's services filter: "NEW DEVICES" (a null callback
// opens the chosen device's menu), and "Searching ..." with its "Cancel" entry as the search box.
void btui_show_new_devices(tBTUI_MENU_SELECT_CBACK* p_cback);
void btui_show_search_results();
// A search's end: the devices found, through the list of the one who started the search when it
// gave one (btui_cb.p_new_devices_cback), else "NEW DEVICES".
void btui_show_found_devices();
// The search box's cancel: the search ends and the devices found so far are shown.
void btui_act_search_new_device();
// The services of a device services message (0x200E): "Services Found".
void btui_show_services(const BT_HDR* p_msg);
// The saved record's short name, else its name; else the message's name, which the record takes
// (in memory); else "<No Name>".
const char* btui_get_display_name(tBTUI_REM_DEVICE* p_device, const char* p_msg_name);

// ----- Dialog callbacks ------------------------------------------------------------------------------

void btui_menu_passkey_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_key_req_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_ble_passkey_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_confirm_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_ble_confirm_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_key_notif_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_authorize_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_ble_security_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_sp_rmt_oob_cback(UINT32 handle, UINT32 key, const char* p_text);
void btui_menu_cancel_bonding_cback(UINT32 handle, UINT32 key, const char* p_text);
