// The file menu of the AV source's test files: the av folder listed anew and one row per file.
//
// Threads: BTUI_APP only.
#pragma once

#include "app/ui/btui_menu.h"
#include "base/bt_types.h"

// Lists the av folder anew (the now-playing list is emptied) and shows "Select to Stream" with one
// row per file (its base name cut to 16 characters, value the file-list index, id the index + 1),
// or the edit box "No Files" without one, under `p_cback` with the soft key "Back". The file count.
UINT8 btui_platform_av_filemenu(tBTUI_DISP_CBACK_FN* p_cback);
