// The AV test player's two small files, in the syntax of btui_cfg.txt: the player application
// settings (test_files\av\metadata.dat) and the metadata of each test track (<name>.md).
#pragma once

#include <cstddef>

#include "base/bt_types.h"

// Player application settings table: equalizer, repeat, shuffle, scan and four extension menus.
constexpr int BTUI_AV_PAS_MAX_ATTR = 8;
constexpr int BTUI_AV_PAS_MAX_VALUES = 8;
constexpr int BTUI_AV_PAS_TEXT_LEN = 255;  // 254 characters and the terminator
// Enough text area for every name and value text of the table.
constexpr int BTUI_AV_PAS_TEXT_AREA_SIZE = 28 * BTUI_AV_PAS_TEXT_LEN;

struct tBTUI_AV_PAS_ATTR {
  UINT8 attr_id;
  UINT8 cur_val;
  UINT8 num_val;  // value texts that the file's keys name for this setting
  char* p_attr_text;
  char* p_val_text[BTUI_AV_PAS_MAX_VALUES];
};

struct tBTUI_AV_PAS_TABLE {
  UINT8 num_attr;  // PAS_MAX_ATTRIB_NUM
  tBTUI_AV_PAS_ATTR attr[BTUI_AV_PAS_MAX_ATTR];
};

// Reads "<root>\test_files\av\metadata.dat" into `p_table`, its texts stored one after the other
// in `p_text_area` (texts that no longer fit are left out). When the AV source uses its player,
// `p_elem_buf` then receives the default element texts back to back. A missing file is traced
// and leaves everything untouched; FALSE then.
BOOLEAN btui_av_meta_cfg_init(tBTUI_AV_PAS_TABLE* p_table, char* p_text_area,
                              size_t text_area_size, char* p_elem_buf, size_t elem_buf_size);

// Metadata of one test track: texts of AVRCP element attributes 1 to 7 inside one block.
constexpr int BTUI_AV_META_BLOCK_SIZE = 1050;
constexpr int BTUI_AV_META_NUM_ATTR = 7;
struct tBTUI_AV_META_RECORD {
  char block[BTUI_AV_META_BLOCK_SIZE];
  // title, artist, album, track number, total tracks, genre, playing time
  char* p_attr[BTUI_AV_META_NUM_ATTR];
  UINT32 song_len;  // the playing time as a number
};
// Two sets; set 1 is the now-playing item's.
extern tBTUI_AV_META_RECORD btui_av_meta_records[2];

// Finds the name of the metadata file for a media file name (at most 32 characters and the
// terminator in `p_out`) and returns `p_out`. The streaming layer provides it.
typedef char* (*tBTUI_AV_FIND_MD_FILE)(const char* p_name, char* p_out);
void btui_cfg_register_md_file_finder(tBTUI_AV_FIND_MD_FILE p_finder);

// Reads the metadata file of `p_name` (".md" added unless present; else the file the finder
// gives) into set `which` (0 or 1). FALSE when no file opened or `which` is not a set.
BOOLEAN btui_read_meta_records(const char* p_name, UINT8 which);
