// The test-file streaming's codec module interfaces and their tables, the format byte of a test
// file, the stream open parameters the audio modules work on, and the lists of what is played: the
// file list of the av folder, the now-playing list with its item files, and the metadata lookup.
//
// Threads: the application task and the BTU task only, one at a time; the media clock's thread
// never reads the lists (btui_av_play.h). A change of the now-playing list first finishes an end of
// file the clock handed over, so the list changes after the move to the next item.
#pragma once

#include <string>

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/a2dp/a2d_api.h"

// ----- Format byte -----------------------------------------------------------------------------------
// Bits 0-2 the audio module, bit 3 an audio part; bits 4-6 the video module, bit 7 a video part.
constexpr UINT8 BTUI_AV_FMT_AUDIO = 0x08;
constexpr UINT8 BTUI_AV_FMT_VIDEO = 0x80;
constexpr int BTUI_AV_NUM_AUDIO_IF = 7;
constexpr int BTUI_AV_NUM_VIDEO_IF = 2;

constexpr int BTUI_AV_NAME_FIELD = 33;  // 32 characters and the terminator
constexpr int BTUI_AV_PATH_FIELD = 513;
constexpr int BTUI_AV_MAX_FILES = 200;
constexpr int BTUI_AV_MAX_PLAY = 20;
constexpr int BTUI_AV_MAX_PLAY_VIDEO = 2;
constexpr UINT8 BTUI_AV_STS_LIST_FULL = 14;
constexpr UINT8 BTUI_AV_STS_OK = 4;
// AVRCP event: now-playing content changed.
constexpr UINT8 BTUI_AV_EVT_NOW_PLAYING_CHANGED = 0x09;

// ----- Stream open parameters ---------------------------------------------------------------------------
struct tBTUI_AV_OPEN {
  void (*p_cback)(UINT8 ready);  // data ready: the module calls it with 1 after it queued packets
  UINT16 line_speed_normal;      // kbit/s
  UINT16 line_speed_busy;
  UINT16 line_speed_swamped;
  UINT16 offset;  // bytes before the media payload in each buffer
  UINT16 mtu;
  UINT8 pool_id;
  UINT8 q_limit;  // the most packets the out queue may hold
  union {
    A2D_SBC_CIE sbc;
    A2D_M12_CIE m12;
  } cur_cie;
  UINT8 cur_codec_info[10];
  tGKI_BUF_Q out_q;
  UINT32 tick_period_ms;  // the last answer of the module's time
  UINT8 peer_codec_info[10];
  union {
    A2D_SBC_CIE sbc;
    A2D_M12_CIE m12;
  } peer_cie;
  UINT8 recfg_state;  // 0 nothing, 1 requested, 2 draining, 3 pending
  UINT8 started;
  UINT32 app_tick_us;
};

// ----- Module interfaces ----------------------------------------------------------------------------------
struct tBTUI_AV_FILE_IF {
  void (*init)(void (*p_eof_cback)(UINT8));
  UINT8 (*read_cfg)(const char* p_path, UINT8* p_codec_info);  // 0 success
  UINT8 (*open)(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
  UINT8 (*mtu_chg)(tBTUI_AV_OPEN* p_open);
  void (*time)(UINT32* p_period_ms);
  void (*close)();
  void (*tmr_cback)();
  UINT8 (*fseek)(INT32 seconds, UINT8 origin);
  void (*info)(UINT16* p_info);  // total seconds, played seconds
};

struct tBTUI_AV_VIDEO_IF {
  void (*init)();
  UINT8 (*read_cfg)(const char* p_path, UINT8* p_codec_info);
  BOOLEAN (*open)(UINT8 handle);
  void (*time)(UINT32* p_period_ms);
  void (*close)();
  // One frame into `p_buf` of `buf_len` bytes; its length. A frame larger than the buffer is
  // skipped with a trace.
  UINT16 (*read)(UINT8* p_buf, UINT32 buf_len, UINT32* p_ts_inc);
  UINT8 (*skip)(UINT8 due);
};

// The modules by format byte. The codec modules put themselves in; an empty entry plays nothing.
extern const tBTUI_AV_FILE_IF* btui_av_file_if_tbl[BTUI_AV_NUM_AUDIO_IF];
extern const char* const btui_av_file_ext_tbl[BTUI_AV_NUM_AUDIO_IF];
extern const tBTUI_AV_VIDEO_IF* btui_av_video_if_tbl[BTUI_AV_NUM_VIDEO_IF];
extern const char* const btui_av_video_ext_tbl[BTUI_AV_NUM_VIDEO_IF];

// ----- The lists ----------------------------------------------------------------------------------------
struct tBTUI_AV_FILE_ENT {
  char name[BTUI_AV_NAME_FIELD];  // without its extension
  UINT8 av_fmt;
};
struct tBTUI_AV_PLAY_ENT {
  char name[BTUI_AV_NAME_FIELD];  // with its extension
  char md_name[BTUI_AV_NAME_FIELD];
  UINT8 av_fmt;
};
// The play count and current index are the AVRCP target's (btapp_rc_cb.play_count, cur_play_idx).
struct tBTUI_AV_LIST_CB {
  UINT8 play_order[BTUI_AV_MAX_FILES];  // file-list index of each now-playing item
  tBTUI_AV_FILE_ENT files[BTUI_AV_MAX_FILES];
  tBTUI_AV_PLAY_ENT play[BTUI_AV_MAX_PLAY];
  UINT8 file_count;
  UINT8 first_item;  // the next item added is the first after the reset
};
extern tBTUI_AV_LIST_CB btui_av_list;

// The av folder, ending in a separator: test_files/av under the program's root folder.
std::string btui_av_folder();
// The format byte of a name by its extension, 0 when not a test file. With `p_count`, a known
// file is listed and *p_count grows by the entries added.
UINT8 btui_av_get_file_fmt(const char* p_name, UINT8* p_count);
// 1 when a new entry was added, 0 when the formats were merged into an entry or the list is full.
UINT8 btui_av_add_file_to_list(const char* p_base, UINT8 av_fmt);
// Lists the av folder anew (sorted by name) and empties the now-playing list; the file count.
UINT8 btui_av_scan_files();
// Adds an item by file-list index, or by name with `index` -1; 14 when the list is full, else 4.
UINT8 btui_av_add_now_play_item(int index, const char* p_name, const char* p_md_name);
void btui_av_remove_now_playing_items();
void btui_av_remove_play_lists_items();
// The metadata file whose base name occurs in `p_name`, else "foo.md"; into `p_out` (33 chars).
char* btui_av_find_md_file(const char* p_name, char* p_out);
// The most now-playing items (2 with video).
int btui_av_max_play();
