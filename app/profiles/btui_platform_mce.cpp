// The sample menus' file lists of the message access client.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

// Holds the latest listing of each instance, so that an index picked from a menu later can be
// turned back into a file name by btui_mce_platform_get_file_path.
tBTUI_MCE_FILE_LIST btui_mce_file_list[BTAPP_MCE_NUM_INST];
tBTUI_MCE_MENU_ACTIONS btui_mce_menu_actions;

namespace {

// Menu rows point into this storage, so it has to outlive list_files. It is shared by all
// instances: the next menu shown overwrites the rows of the previous one.
char g_rows[BTUI_MCE_MAX_FILES][BTUI_MCE_MENU_TEXT_LEN + 1];
tBTUI_MENU_ITEM g_items[BTUI_MCE_MAX_FILES + 1];

bool is_txt(const std::string& name) {
  // Five characters is the shortest accepted name, such as "a.txt"; a bare ".txt" is refused. The
  // check also keeps size() - 4 below from wrapping around.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".txt";
}

UINT8 list_files(UINT8 inst_idx, UINT8 path_type, const char* p_none, const char* p_title, bool reports,
                 tBTUI_MENU_SELECT_CBACK* p_cback) {
  if (inst_idx >= BTAPP_MCE_NUM_INST) return 0;
  tBTUI_MCE_FILE_LIST& list = btui_mce_file_list[inst_idx];
  // Cleared before the folder is read, so a failed listing leaves count 0 and indexes from the
  // previous listing are refused.
  std::memset(&list, 0, sizeof list);
  char folder[BTUI_ROOT_PATH_LEN + 40];
  std::vector<std::string> names;
  std::vector<os::FolderEntry> entries;
  if (btui_platform_mce_get_path(inst_idx, path_type, folder, sizeof folder) &&
      os::ListFolder(folder, &entries) == os::FsError::kNone) {
    for (const os::FolderEntry& e : entries) {
      // A file being written is not there yet; a longer name would name another file.
      if (e.stat.is_folder || !is_txt(e.name) || e.name.rfind(BTA_FS_TEMP_PREFIX, 0) == 0) continue;
      if (e.name.size() > static_cast<size_t>(BTUI_MCE_FILE_NAME_LEN)) {
        APPL_TRACE_WARNING("btui_platform_mce: name too long, left out");
        continue;
      }
      names.push_back(e.name);
    }
  }
  // Sorting comes before the cut, so the names kept are the first in byte order whatever order
  // ListFolder delivers.
  std::sort(names.begin(), names.end());
  if (names.size() > static_cast<size_t>(BTUI_MCE_MAX_FILES)) names.resize(BTUI_MCE_MAX_FILES);
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(list.names[i], sizeof list.names[i], "%s", names[i].c_str());
    if (reports) APPL_TRACE_DEBUG("file index [%d]: %s", static_cast<int>(i + 1), list.names[i]);
    else APPL_TRACE_DEBUG("File name[%d]: %s", static_cast<int>(i + 1), list.names[i]);
  }
  list.count = static_cast<UINT8>(names.size());
  // A folder that cannot be read and one with no suitable file end alike: the p_none text is shown
  // and 0 returned.
  if (list.count == 0) {
    if (btui_dm_display.show_edit_box != nullptr) btui_dm_display.show_edit_box(p_none, nullptr);
    return 0;
  }
  if (btui_dm_display.show_menu != nullptr) {
    std::memset(g_items, 0, sizeof g_items);
    for (UINT8 i = 0; i < list.count; ++i) {
      // Only the row text is cut to the menu width; list.names keeps the whole name for building
      // the path.
      std::snprintf(g_rows[i], sizeof g_rows[i], "%.*s", BTUI_MCE_MENU_TEXT_LEN, list.names[i]);
      // Value and item id count from 1, as file_idx does in btui_mce_platform_get_file_path, where
      // 0 is refused: row 0 carries 1 and leads back to names[0].
      g_items[i] = {g_rows[i], static_cast<uintptr_t>(i + 1), static_cast<UINT32>(i + 1)};
    }
    tBTUI_MENU menu = {p_title, g_items, list.count};
    btui_dm_display.show_menu(&menu, p_cback);
  }
  return list.count;
}

}  // namespace

// The list keeps names without their folder, so path_type has to be the one the instance's latest
// listing was made with.
bool btui_mce_platform_get_file_path(UINT8 inst_idx, UINT8 file_idx, UINT8 path_type, char* p_out, size_t size) {
  if (p_out == nullptr || size == 0) return false;
  p_out[0] = '\0';
  if (inst_idx >= BTAPP_MCE_NUM_INST || file_idx == 0 || file_idx > btui_mce_file_list[inst_idx].count) return false;
  char folder[BTUI_ROOT_PATH_LEN + 40];
  if (!btui_platform_mce_get_path(inst_idx, path_type, folder, sizeof folder)) return false;
  const int n = std::snprintf(p_out, size, "%s\\%s", folder, btui_mce_file_list[inst_idx].names[file_idx - 1]);
  // snprintf returns the length it needed, without the terminator. With size 10, a path of 10
  // characters gives n = 10 and is refused, because its last character was cut off; the caller
  // then gets an empty string, not a shortened path.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    p_out[0] = '\0';
    return false;
  }
  return true;
}

UINT8 btui_platform_mce_list_upload_msg_files(UINT8 inst_idx) {
  return list_files(inst_idx, BTUI_MCE_PATH_MSG, "No Msgs", "Upload Msg", false,
                    btui_mce_menu_actions.upload);
}

UINT8 btui_platform_mce_list_map_evt_rpts(UINT8 inst_idx) {
  return list_files(inst_idx, BTUI_MCE_PATH_NOTIF, "No Rpts", "Evt Rpt List", true,
                    btui_mce_menu_actions.evt_rpt);
}
