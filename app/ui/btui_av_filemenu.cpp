/*
 * Rescans the file list and shows it as a menu whose rows point into static text storage, or an
 * edit box when the scan finds nothing; the caller's callback receives the keys either way.
 */
#include "app/ui/btui_av_filemenu.h"

#include <cstdio>

#include "app/media/btui_av_file.h"

namespace {

constexpr int kRowTextLen = 16;

// The menu's rows and their texts live while the menu is shown.
tBTUI_MENU_ITEM g_rows[BTUI_AV_MAX_FILES];
char g_texts[BTUI_AV_MAX_FILES][kRowTextLen + 1];

}  // namespace

UINT8 btui_platform_av_filemenu(tBTUI_DISP_CBACK_FN* p_cback) {
  const UINT8 count = btui_av_scan_files();
  UINT32 handle;
  if (count > 0) {
    for (int i = 0; i < count; ++i) {
      std::snprintf(g_texts[i], sizeof g_texts[i], "%.*s", kRowTextLen, btui_av_list.files[i].name);
      // File 0 gets value 0 and id 1.
      g_rows[i] = {g_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
    }
    handle = btui_show_menu(g_rows, count, p_cback, "Select to Stream");
  } else {
    handle = btui_show_edit_box(1, p_cback, "No Files");
  }
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return count;
}
