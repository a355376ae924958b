// The device manager's displays on the framework. A callback given with a menu or dialog is kept
// by its display handle; the framework's key dispatch reaches it with the platform's current item.
#include "app/ui/btui_ui_int.h"

#include <iterator>

#include "app/dm/btui_dm_mmi.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_settings_ui.h"

namespace {

enum class Kind : UINT8 { kMenu, kMsgBox, kEditBox };

struct DmCback {
  UINT32 handle;
  Kind kind;
  tBTUI_MENU_SELECT_CBACK* p_menu;
  tBTUI_DIALOG_CBACK* p_dialog;
};

// As many as the message-box and edit-box tables hold together; the oldest is overwritten.
DmCback g_kept[BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX];
size_t g_next = 0;

void keep(const DmCback& c) {
  g_kept[g_next] = c;
  g_next = (g_next + 1) % std::size(g_kept);
}

// The latest callback kept for `handle`.
const DmCback* kept_for(UINT32 handle, Kind kind) {
  for (size_t n = 1; n <= std::size(g_kept); ++n) {
    const DmCback& c = g_kept[(g_next + std::size(g_kept) - n) % std::size(g_kept)];
    if (c.handle == handle && c.kind == kind && (c.p_menu != nullptr || c.p_dialog != nullptr)) return &c;
  }
  return nullptr;
}

UINT32 menu_key(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_REFRESH) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  const DmCback* p_kept = kept_for(handle, Kind::kMenu);
  if (p_kept != nullptr) {
    p_kept->p_menu(handle, key, key == BTUI_KEY_SELECT ? p_item : nullptr);
  } else if (key == BTUI_KEY_SELECT && p_item != nullptr && p_item->value != 0) {
    // A menu of actions: the chosen row's value is the action.
    reinterpret_cast<tBTUI_MENU_ACTION*>(p_item->value)();
  }
  return 0;
}

UINT32 msg_box_key(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_REFRESH) return 0;
  if (const DmCback* p_kept = kept_for(handle, Kind::kMsgBox)) p_kept->p_dialog(handle, key, nullptr);
  return 0;
}

UINT32 edit_box_key(UINT32 handle, UINT32 key) {
  if (const DmCback* p_kept = kept_for(handle, Kind::kEditBox)) {
    p_kept->p_dialog(handle, key, static_cast<const char*>(btui_platform.current_item()));
  }
  return 0;
}

UINT32 show_menu(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK* p_cback) {
  const UINT32 handle = btui_show_menu(p_menu->p_items, p_menu->count, menu_key, p_menu->p_title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  if (p_cback != nullptr) keep({handle, Kind::kMenu, p_cback, nullptr});
  return handle;
}

UINT32 show_msg_box(const char* /*p_title*/, const char* p_text, tBTUI_DIALOG_CBACK* p_cback) {
  const UINT32 handle = btui_show_msg_box(p_text, p_cback != nullptr ? msg_box_key : nullptr);
  if (p_cback != nullptr) keep({handle, Kind::kMsgBox, nullptr, p_cback});
  return handle;
}

UINT32 show_edit_box(const char* p_title, tBTUI_DIALOG_CBACK* p_cback) {
  const UINT32 handle = btui_show_edit_box(1, p_cback != nullptr ? edit_box_key : nullptr, p_title);
  if (p_cback != nullptr) keep({handle, Kind::kEditBox, nullptr, p_cback});
  return handle;
}

void close_display(UINT32 handle) { btui_close_display(handle); }

}  // namespace

void btui_dm_display_install() {
  for (DmCback& c : g_kept) c = {};
  g_next = 0;
  btui_dm_display.show_menu = show_menu;
  btui_dm_display.show_msg_box = show_msg_box;
  btui_dm_display.show_edit_box = show_edit_box;
  btui_dm_display.close_display = close_display;
  btui_dm_display.show_di_records = btui_menu_di_records;
}
