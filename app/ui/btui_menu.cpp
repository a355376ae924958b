/*
 * Connects the platform's displays with the callbacks that handle their keys. A show call puts up
 * the display first, then records its handle and callback in one of three tables; when a key
 * arrives, the matching dispatcher looks the handle up and calls the callback. Closing pops the
 * entry, closes the display and sends a refresh to whatever is current afterwards. btui_menu_init
 * has to run before keys can arrive, since it clears the tables and registers the dispatchers.
 */
#include "app/ui/btui_menu.h"

#include <cstring>

#include "app/btui_app.h"
#include "host/trace.h"

tBTUI_DISP_TABLES btui_disp_tables;

namespace {

UINT32 null_handle() { return static_cast<UINT32>(btui_platform_null_stub()); }

// The entries are positional and must keep the field order of tBTUI_PLATFORM.
constexpr tBTUI_PLATFORM kHeadless = {
    [](const tBTUI_MENU_ITEM*, UINT8, const char*) -> UINT32 { return null_handle(); },
    [](const char*) -> UINT32 { return null_handle(); },
    [](UINT8, const char*) -> UINT32 { return null_handle(); },
    []() -> UINT32 { return null_handle(); },
    []() -> const void* { return nullptr; },
    [](const char*, UINT32) -> BOOLEAN { return TRUE; },
    [](UINT32) -> BOOLEAN { return TRUE; },
    [](UINT32, const char*, const char*) -> BOOLEAN { return FALSE; },
    [](UINT32, UINT32) -> BOOLEAN { return FALSE; },
    [](UINT8, UINT16, const UINT8*) -> BOOLEAN { return TRUE; },
    [](tBTUI_KEY_DISPATCH*, tBTUI_EDIT_DISPATCH*, tBTUI_REFRESH*, tBTUI_KEY_DISPATCH*) {},
};

}  // namespace

tBTUI_PLATFORM btui_platform = kHeadless;

namespace {

// A null callback leaves the table untouched, so keys for that display find nothing. With size 75
// and wrap 1, a push into slot 74 brings the count to 75 and so to 1, and the next push overwrites
// slot 1.
UINT32 push(tBTUI_DISP_CBACK* p_table, INT32* p_count, INT32 size, INT32 wrap, UINT32 handle,
            tBTUI_DISP_CBACK_FN* p_cback) {
  if (p_cback == nullptr) return handle;
  p_table[*p_count] = {handle, p_cback};
  if (++*p_count >= size) *p_count = wrap;
  return handle;
}

// Looks at the last entry alone; a handle further down stays in the table and the result is false.
bool pop_top(tBTUI_DISP_CBACK* p_table, INT32* p_count, UINT32 handle) {
  if (*p_count <= 0 || p_table[*p_count - 1].handle != handle) return false;
  --*p_count;
  return true;
}

tBTUI_DISP_CBACK_FN* find(const tBTUI_DISP_CBACK* p_table, INT32 count, UINT32 handle) {
  for (INT32 i = 0; i < count; ++i) {
    if (p_table[i].handle == handle) return p_table[i].p_cback;
  }
  return nullptr;
}

}  // namespace

void btui_platform_reset() { btui_platform = kHeadless; }

UINT32 btui_show_menu(const tBTUI_MENU_ITEM* p_items, UINT8 count, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title) {
  tBTUI_DISP_TABLES& t = btui_disp_tables;
  return push(t.menu, &t.menu_count, BTUI_MENU_CBACK_MAX, 1, btui_platform.display_menu(p_items, count, p_title),
              p_cback);
}

UINT32 btui_menu_item_cback(UINT32 handle, UINT32 key) {
  btui_cb.menu_handle = handle;
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  // The value is called as a function, so a menu whose values are indexes or modes needs a
  // callback of its own.
  if (p_item != nullptr && p_item->value != 0) reinterpret_cast<tBTUI_MENU_ACTION*>(p_item->value)();
  return 0;
}

UINT32 btui_show_msg_box(const char* p_text, tBTUI_DISP_CBACK_FN* p_cback) {
  tBTUI_DISP_TABLES& t = btui_disp_tables;
  return push(t.msg_box, &t.msg_box_count, BTUI_MSGBOX_CBACK_MAX, 0, btui_platform.display_msg_box(p_text), p_cback);
}

UINT32 btui_show_edit_box(UINT8 mode, tBTUI_DISP_CBACK_FN* p_cback, const char* p_prompt) {
  tBTUI_DISP_TABLES& t = btui_disp_tables;
  return push(t.edit_box, &t.edit_box_count, BTUI_EDITBOX_CBACK_MAX, 0, btui_platform.display_edit_box(mode, p_prompt),
              p_cback);
}

UINT32 btui_close_display(UINT32 handle) {
  tBTUI_DISP_TABLES& t = btui_disp_tables;
  if (!pop_top(t.menu, &t.menu_count, handle) && !pop_top(t.msg_box, &t.msg_box_count, handle)) {
    pop_top(t.edit_box, &t.edit_box_count, handle);
  }
  btui_platform.close(handle);
  return btui_refresh_display();
}

UINT32 btui_menu_dispatch_key(UINT32 handle, UINT32 key) {
  if (handle == 0) return 0;
  tBTUI_DISP_CBACK_FN* p_cback = find(btui_disp_tables.menu, btui_disp_tables.menu_count, handle);
  return p_cback != nullptr ? p_cback(handle, key) : 0;
}

void btui_editbox_dispatch_key(UINT32 handle, UINT32 key) {
  if (handle == 0) return;
  // All slots are searched, not just those below the count, because after a wrap to 0 live entries
  // sit above it.
  tBTUI_DISP_CBACK_FN* p_cback = find(btui_disp_tables.edit_box, BTUI_EDITBOX_CBACK_MAX, handle);
  if (p_cback != nullptr) p_cback(handle, key);
}

UINT32 btui_msgbox_dispatch_key(UINT32 handle, UINT32 key) {
  if (handle == 0) return 0;
  tBTUI_DISP_CBACK_FN* p_cback = find(btui_disp_tables.msg_box, BTUI_MSGBOX_CBACK_MAX, handle);
  return p_cback != nullptr ? p_cback(handle, key) : 0;
}

// Both dispatchers get the same handle, and the one without an entry for it returns 0. The menu's
// result is dropped, and edit boxes get no refresh.
UINT32 btui_refresh_display() {
  const UINT32 handle = btui_platform.current_display();
  btui_menu_dispatch_key(handle, BTUI_KEY_REFRESH);
  return btui_msgbox_dispatch_key(handle, BTUI_KEY_REFRESH);
}

void btui_menu_init() {
  std::memset(&btui_disp_tables, 0, sizeof(btui_disp_tables));
  btui_platform.register_ui_cbacks(btui_menu_dispatch_key, btui_editbox_dispatch_key, btui_refresh_display,
                                   btui_msgbox_dispatch_key);
}
