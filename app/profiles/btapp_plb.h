// Playback of test files through audio routing: the play list of files in the test_files folders,
// opening a file and learning its codec from its first frame, the route the routing module is told,
// the routing module's callback, and the bursts it pulls from the open file (the file's bytes from
// its data start, then 3,072 zero bytes).
//
// Threads: the bursts and the routing callback run in the BTU task, the menu operations in the
// application task; they run one at a time under the GKI rule.
#pragma once

#include <cstdio>

#include "base/bt_types.h"
#include "app/profiles/btapp_plb_frame.h"

constexpr UINT32 BTAPP_PLB_EOF_ZEROS = 3072;

// Folder kinds of play-list entries.
constexpr UINT8 BTAPP_PLB_DIR_FM = 0;
constexpr UINT8 BTAPP_PLB_DIR_AV = 1;
constexpr UINT8 BTAPP_PLB_DIR_SBC = 2;
constexpr UINT8 BTAPP_PLB_DIR_MP3 = 3;
constexpr UINT8 BTAPP_PLB_DIR_MP2 = 4;
constexpr UINT8 BTAPP_PLB_DIR_MP2_5 = 5;
// File formats of play-list entries.
constexpr UINT8 BTAPP_PLB_AV_FMT_SBC = 9;
constexpr UINT8 BTAPP_PLB_AV_FMT_MP3 = 10;
constexpr UINT8 BTAPP_PLB_AV_FMT_M4A = 11;
constexpr UINT8 BTAPP_PLB_AV_FMT_AAC = 13;

constexpr int BTAPP_PLB_LIST_MAX = 20;
constexpr int BTAPP_PLB_NAME_LEN = 33;
constexpr int BTAPP_PLB_CODEC_CFG_LEN = 12;
constexpr int BTAPP_PLB_PATH_LEN = 600;

// Routes: 8 streams over Bluetooth through the AV source; the others are local routes.
constexpr UINT8 BTAPP_PLB_ROUTE_BT = 8;
constexpr UINT8 BTAPP_PLB_ROUTE_LOCAL2 = 2;
constexpr UINT8 BTAPP_PLB_ROUTE_DEFAULT = 32;
// Play states of btapp_plb_route_audio.
constexpr UINT8 BTAPP_PLB_ROUTE_OFF = 0;
constexpr UINT8 BTAPP_PLB_ROUTE_PLAY = 1;
constexpr UINT8 BTAPP_PLB_ROUTE_PAUSE = 2;
// Sampling codes of the routing module.
constexpr UINT8 BTAPP_PLB_SAMP_NONE = 255;
// The AV mode of the streams playback opens (closed by a reset).
constexpr UINT8 BTAPP_PLB_AV_MODE = 26;

// The MMI events playback posts (the status in the layer-specific word).
constexpr UINT16 BTUI_MMI_PLB_CODEC_RESP = 0x20DA;
constexpr UINT16 BTUI_MMI_PLB_ROUTE_RESP = 0x20DB;
constexpr UINT16 BTUI_MMI_PLB_BURST_END = 0x20DC;

// The routing module's callback opcodes.
constexpr UINT8 BTAPP_PLB_RT_REGISTER = 0;
constexpr UINT8 BTAPP_PLB_RT_CODEC = 1;
constexpr UINT8 BTAPP_PLB_RT_ROUTE = 2;
constexpr UINT8 BTAPP_PLB_RT_MIXING = 3;
constexpr UINT8 BTAPP_PLB_RT_BURST_FRAMES = 4;
constexpr UINT8 BTAPP_PLB_RT_BURST_END = 5;
// The wait before a burst is sent from the callback.
constexpr UINT32 BTAPP_PLB_BURST_DELAY_MS = 20;

struct tBTAPP_PLB_ENTRY {
  char name[BTAPP_PLB_NAME_LEN];  // without the extension
  UINT8 folder;                   // BTAPP_PLB_DIR_*
  UINT8 av_fmt;                   // BTAPP_PLB_AV_FMT_*
};

struct tBTAPP_PLB_LIST {
  UINT8 count;
  UINT8 cur;
  tBTAPP_PLB_ENTRY ent[BTAPP_PLB_LIST_MAX];
};

struct tBTAPP_PLB_FILE {
  std::FILE* p_file;
  UINT32 end;         // file size
  UINT32 pos;         // read position
  UINT32 data_start;  // first media byte (after an ID3 tag)
  UINT32 jump_pos;    // pending jump position, 0 for none
  UINT32 zeros_sent;  // zero bytes sent after the end of the file
  BOOLEAN no_data;    // when set no bursts are produced
};

struct tBTAPP_PLB_CB {
  UINT16 rt_handle;
  UINT8 route;           // BTAPP_PLB_ROUTE_*
  UINT8 route_out_type;  // 0, 1 or 2: the source type and which sampling code goes out
  UINT8 samp_code_out;   // the local sampling code for route-out type 1
  UINT8 samp_code_route2;
  UINT16 fmt_code;  // BTAPP_PLB_FMT_*
  // SBC: the encoder settings (tBTAPP_AV_SBC_CFG); MPEG: channel mode, sampling index, bit-rate index.
  UINT8 codec_cfg[BTAPP_PLB_CODEC_CFG_LEN];
  tBTAPP_PLB_AAC_HDR aac_cfg;
  tBTAPP_PLB_LIST list;
  tBTAPP_PLB_FILE file;
  UINT16 frame_len;
  UINT16 frames_per_sec;
  BOOLEAN codec_changed;
  BOOLEAN compare_codec;
  BOOLEAN burst_started;
  UINT32 burst_count;
  BOOLEAN paused;
  BOOLEAN playing;  // set by play, cleared by pause and reset
  UINT8 av_streams_closing;
  char path[BTAPP_PLB_PATH_LEN];
};
extern tBTAPP_PLB_CB btapp_plb_cb;

// The playback start routine: the route and codec defaults, the routing registration and the burst
// functions in the device manager's slots.
void btapp_plb_init();
// Puts the playback and mix burst functions into the device manager's slots.
void btapp_plb_install_burst_slots();

// The path of the current play-list entry in btapp_plb_cb.path; null for an unknown folder kind or
// format, or a name that is not a plain file name.
const char* btapp_plb_get_playfile_name();
// Opens the current entry and learns its codec; FALSE (and no file open) on any failure.
BOOLEAN btapp_plb_open_file();
// The next entry; at the end of the list the first again when the list repeats.
BOOLEAN btapp_plb_move_to_next_file();
// The codec of the open file differs from the last one (`prev_fmt`, `p_prev_cfg`).
BOOLEAN btapp_plb_codec_changed(UINT16 prev_fmt, const UINT8* p_prev_cfg, const tBTAPP_PLB_AAC_HDR* p_prev_aac);
// The ADTS header at the start of the open file (the position is kept).
BOOLEAN btapp_plb_aac_read_hdr();
// The first frame start at or after `offset` that a second header one frame further confirms; 0
// when none. The read position is kept.
UINT32 btapp_plb_find_frame_start(UINT32 offset);
// The routing module's sampling code of the open file's codec (BTAPP_PLB_SAMP_NONE when none).
UINT8 btapp_plb_file_samp_code();
// Tells the routing module the route for `play_state` (BTAPP_PLB_ROUTE_OFF / _PLAY / _PAUSE).
void btapp_plb_route_audio(UINT8 play_state);
// Tells the routing module the open file's codec.
void btapp_plb_set_audio_codec();
void btapp_plb_reset();
void btapp_plb_pause();
void btapp_plb_play();
void btapp_plb_audio_route_cback(UINT8 opcode, void* p_data);

// Bytes of the next burst for a request of `requested` bytes: at most what is left of the file and
// of its trailing zeros; 0 once all of them were sent.
UINT32 btapp_plb_get_burst_size(UINT32 requested);
// Fills `size` bytes: file bytes first, zeros after the end. TRUE when playback of the file is
// finished (no file open, or the last trailing zero sent).
BOOLEAN btapp_plb_fill_burst_data(UINT8* p_buf, UINT32 size);
