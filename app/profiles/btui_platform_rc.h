// The AVRCP target's media browsing over the test-file tree "<program folder>\test_files\av":
// folders whose names begin with exactly two decimal digits are browsable (the digits are the
// folder id), and files whose names are shorter than 29 characters, with a base name of at least
// 9 characters ending in 8 decimal digits, are items (the digits read as a hexadecimal file id).
// Entries are taken in name order, so a listing is the same on every system. The path only ever
// moves among folders a listing found; no name is built from a peer's bytes.
//
// Threads: the BTU task (the metadata handler).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "stack/avrc/avrc_defs.h"

constexpr int BTUI_RC_MAX_DEPTH = 4;
constexpr int BTUI_RC_FOLDER_NAME_LEN = 30;
constexpr int BTUI_RC_ITEM_LINE_LEN = 31;
constexpr int BTUI_RC_UID_LEN = 8;
constexpr UINT8 BTUI_RC_NO_FOLDER = 0xFF;
constexpr size_t BTUI_RC_MAX_ITEM_NAME = 28;  // shorter than 29
constexpr size_t BTUI_RC_MIN_ITEM_BASE = 9;
constexpr size_t BTUI_RC_FILE_ID_DIGITS = 8;

// Results of resolving a UID.
constexpr UINT8 BTUI_RC_UID_NONE = 0;
constexpr UINT8 BTUI_RC_UID_ITEM = 1;
constexpr UINT8 BTUI_RC_UID_FOLDER = 2;

// ChangePath directions.
constexpr UINT8 BTUI_RC_DIR_UP = 0;
constexpr UINT8 BTUI_RC_DIR_DOWN = 1;

struct tBTUI_RC_FOLDER {
  UINT16 name_len;
  char name[BTUI_RC_FOLDER_NAME_LEN + 1];
};

struct tBTUI_RC_BROWSE {
  UINT8 depth;  // 1 at the root
  tBTUI_RC_FOLDER folders[BTUI_RC_MAX_DEPTH];
  UINT8 cur_uid[BTUI_RC_UID_LEN];
  std::string cur_path;  // ends with a backslash
};
extern tBTUI_RC_BROWSE btui_rc_browse;

void btui_platform_rc_init_root();
// The two-digit id, or 0xFF.
UINT8 btui_platform_rc_get_folder_id(const char* p_name);
// The file id, or -1.
int64_t btui_platform_rc_get_file_id(const char* p_name);
// "<program folder>\test_files\av\" (the tree's top folder).
std::string btui_platform_rc_top_path();
void btui_platform_rc_build_path();
UINT8 btui_platform_rc_get_item_name_by_uid(const UINT8* p_uid, std::string* p_path);
// Line 1 (media name) and line 2 (metadata name) of an item file, each at most 31 characters
// with a trailing CR or LF removed; FALSE when the file cannot be opened.
BOOLEAN btui_platform_rc_read_item(const std::string& path, std::string* p_media, std::string* p_meta);
// Browsable folders and items directly in the folder.
UINT32 btui_platform_rc_count_items(const std::string& path);
// The AVRCP status of a ChangePath and, on success (4), the new folder's number of items.
UINT8 btui_platform_rc_change_path(UINT8 direction, const UINT8* p_uid, UINT32* p_num_items);
// The attributes of the item file at `item_path` from the metadata file its second line names (the
// extension cut, read into metadata set 0): count 0 asks for ids 1-8, 0xFF for none; each asked id
// 1-7 with a text gives (id, `charset`, length, text). At most `max_out` entries; the texts stay
// valid until set 0 is read again. Returns the number of entries.
UINT8 btui_platform_rc_get_attrs(UINT16 charset, UINT8 count, const UINT32* p_ids, tAVRC_ATTR_ENTRY* p_out,
                                 UINT8 max_out, const std::string& item_path);

// A GetFolderItems answer of the current folder (scope 1) or of "02now_playing" (scope 3): the
// entries and the names and texts they point into.
constexpr size_t BTUI_RC_MAX_LISTED = 32;  // entries of one answer at most
struct tBTUI_RC_LISTING {
  std::vector<tAVRC_ITEM> items;
  std::deque<std::string> texts;
  std::deque<std::vector<tAVRC_ATTR_ENTRY>> attrs;
};
// Lists the folder's browsable folders and items (name order) from index `start` to `end`, each
// item with its metadata title as its name and the asked attributes (count 0xFF: none). Returns 4,
// or 0x0B when no entry is at `start`.
UINT8 btui_platform_rc_get_items(UINT16 charset, UINT8 scope, UINT32 start, UINT32 end, UINT8 attr_count,
                                 const UINT32* p_attr_ids, tBTUI_RC_LISTING* p_out);
