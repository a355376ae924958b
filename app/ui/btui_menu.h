// The sample UI's display framework: the three callback tables (menus, message boxes, edit boxes),
// showing, closing and key dispatch, and the platform display interface they sit on.
//
// The product's platform is headless: every display operation gives the null handle, the current
// display and item queries give nothing, show-text and close succeed without effect. Menu builders
// still fill the shared items and push their callbacks, all under the null handle, and dispatch to
// the null handle calls nothing. A test puts a platform with real handles in btui_platform.
//
// Threads: BTUI_APP only (btui_menu_init runs once in "MMI Task" before any menu is shown).
#pragma once

#include "app/dm/btui_dm_mmi.h"
#include "base/bt_types.h"

// Key codes a display callback gets (BTUI_KEY_SELECT is the device manager's 12).
constexpr UINT32 BTUI_KEY_SOFT1 = 16;
constexpr UINT32 BTUI_KEY_SOFT2 = 17;
constexpr UINT32 BTUI_KEY_REFRESH = 0xFFFF;

// A display's key callback; the menu and message-box dispatchers hand its result back.
typedef UINT32(tBTUI_DISP_CBACK_FN)(UINT32 handle, UINT32 key);

struct tBTUI_DISP_CBACK {
  UINT32 handle;
  tBTUI_DISP_CBACK_FN* p_cback;
};

constexpr INT32 BTUI_MENU_CBACK_MAX = 75;
constexpr INT32 BTUI_MSGBOX_CBACK_MAX = 10;
constexpr INT32 BTUI_EDITBOX_CBACK_MAX = 10;

// Each count is the next free slot. A push that makes it reach the table size sets it to 1 for the
// menu table (slot 0 keeps the first menu) and to 0 for the other two: the oldest slots are
// overwritten, a push is never refused.
struct tBTUI_DISP_TABLES {
  tBTUI_DISP_CBACK menu[BTUI_MENU_CBACK_MAX];
  INT32 menu_count;
  tBTUI_DISP_CBACK msg_box[BTUI_MSGBOX_CBACK_MAX];
  INT32 msg_box_count;
  tBTUI_DISP_CBACK edit_box[BTUI_EDITBOX_CBACK_MAX];
  INT32 edit_box_count;
};
extern tBTUI_DISP_TABLES btui_disp_tables;

typedef UINT32(tBTUI_KEY_DISPATCH)(UINT32 handle, UINT32 key);
typedef void(tBTUI_EDIT_DISPATCH)(UINT32 handle, UINT32 key);
typedef UINT32(tBTUI_REFRESH)();

// The platform display interface. Handles are opaque; 0 is none.
struct tBTUI_PLATFORM {
  UINT32 (*display_menu)(const tBTUI_MENU_ITEM* p_items, UINT8 count, const char* p_title);
  UINT32 (*display_msg_box)(const char* p_text);
  UINT32 (*display_edit_box)(UINT8 mode, const char* p_prompt);
  UINT32 (*current_display)();
  // A menu's highlighted row (a tBTUI_MENU_ITEM) or an edit box's typed text; null for none.
  const void* (*current_item)();
  BOOLEAN (*show_text)(const char* p_text, UINT32 display_ms);
  BOOLEAN (*close)(UINT32 handle);
  // Labels of the two soft keys; null leaves a key unlabelled.
  BOOLEAN (*set_soft_keys)(UINT32 handle, const char* p_soft1, const char* p_soft2);
  BOOLEAN (*highlight)(UINT32 handle, UINT32 row);
  // A script report record (20 bytes on channel 0).
  BOOLEAN (*script_report)(UINT8 channel, UINT16 len, const UINT8* p_rec);
  // The framework's dispatchers; the platform keeps the ones that are not null.
  void (*register_ui_cbacks)(tBTUI_KEY_DISPATCH* p_menu, tBTUI_EDIT_DISPATCH* p_edit, tBTUI_REFRESH* p_refresh,
                             tBTUI_KEY_DISPATCH* p_msg_box);
};
extern tBTUI_PLATFORM btui_platform;
// Puts the headless operations back.
void btui_platform_reset();

// Every menu builder fills the device manager's shared rows btui_menu_items from row 0.

UINT32 btui_show_menu(const tBTUI_MENU_ITEM* p_items, UINT8 count, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title);
UINT32 btui_show_msg_box(const char* p_text, tBTUI_DISP_CBACK_FN* p_cback);
// `mode` 1 or 2 is the platform's input mode.
UINT32 btui_show_edit_box(UINT8 mode, tBTUI_DISP_CBACK_FN* p_cback, const char* p_prompt);
// Pops `handle` when it is the top entry of a table (the menu table first, at most one), closes it
// on the platform and sends BTUI_KEY_REFRESH to the current display; the refresh's result.
UINT32 btui_close_display(UINT32 handle);

// The generic menu callback: select runs the chosen row's action (its value, a
// tBTUI_MENU_ACTION, when one is stored); BTUI_KEY_SOFT1 closes the menu. The handle is kept as
// btui_cb.menu_handle first, so that an action knows the menu it was chosen from.
UINT32 btui_menu_item_cback(UINT32 handle, UINT32 key);

UINT32 btui_menu_dispatch_key(UINT32 handle, UINT32 key);
void btui_editbox_dispatch_key(UINT32 handle, UINT32 key);
UINT32 btui_msgbox_dispatch_key(UINT32 handle, UINT32 key);
UINT32 btui_refresh_display();
// Empties the tables and hands the dispatchers to the platform.
void btui_menu_init();

// A text on the display for `ms` milliseconds (3000 at most call sites).
inline void btui_show_text(const char* p_text, UINT32 ms = 3000) { btui_platform.show_text(p_text, ms); }
