// Audio mixing: the routing module mixes a second source into the routed audio, either a looping
// test file from test_files\mix (bursts read the file from its loop start, after an ID3 tag, to
// its end over and over; the mix never ends by itself) or tones whose parameters come from the
// configuration. Start and stop of mixing; the answers arrive through the playback's routing
// callback.
#pragma once

#include <cstdio>

#include "base/bt_types.h"

struct tBTAPP_MIX_FILE {
  std::FILE* p_file;
  UINT32 end;         // file size
  UINT32 pos;         // read position
  UINT32 loop_start;  // first media byte (after an ID3 tag)
};

constexpr UINT8 BTAPP_MIX_TYPE_FILE = 1;
constexpr UINT8 BTAPP_MIX_TYPE_CHIRP = 3;
constexpr UINT8 BTAPP_MIX_MODE_CLOSE_ON_STOP = 2;
constexpr int BTAPP_MIX_CHIRP_LEN = 16;
// The codec announcement of a mix file goes to this handle.
constexpr UINT16 BTAPP_MIX_CODEC_HANDLE = 27;
// The audio route of the device manager when nothing is routed.
constexpr UINT8 BTAPP_MIX_NO_ROUTE = 128;

// MMI events of mixing (the status in the layer-specific word).
constexpr UINT16 BTUI_MMI_MIX_STARTED = 0x20E7;
constexpr UINT16 BTUI_MMI_MIX_CODEC_RESP = 0x20E8;
constexpr UINT16 BTUI_MMI_MIX_STOPPED = 0x20EA;
// A start that failed: offset word BTAPP_MIX_NO_ROUTE without a route, the layer-specific word the
// device manager's audio flags when they stand in the way, the length word 0 when the mix file did
// not open.
constexpr UINT16 BTUI_MMI_MIX_START_FAILED = 0x20EB;

struct tBTAPP_MIX_CB {
  tBTAPP_MIX_FILE file;
  char name[33];  // the mix file entry, without the extension
  UINT8 av_fmt;   // 9 SBC, 10 MP3, 11 M4A
  UINT16 fmt_code;
  UINT8 codec_cfg[12];
  UINT16 frame_len;
  UINT8 mix_type;
  BOOLEAN mixing;
  UINT8 mix_mode;
  UINT32 scale;  // bytes from the lowest: primary left, mix left, primary right, mix right
  UINT8 chirp[BTAPP_MIX_CHIRP_LEN];
  char path[600];
};
extern tBTAPP_MIX_CB btapp_mix_cb;

// The mix start routine: the scale and tone parameters from the configuration.
void btapp_mix_init();
// The scale and, little-endian, amplitude, tone, mark and space of tone A then tone B.
void btapp_mix_load_cfg();
// The path of the mix file entry in btapp_mix_cb.path; null for an unknown format.
const char* btapp_mix_get_playfile_name();
BOOLEAN btapp_mix_open_file();
void btapp_mix_start_aud_mix(UINT8 mix_type, UINT8 param);
void btapp_mix_stop_aud_mix();
BOOLEAN btapp_mix_route_active();
void btapp_mix_play_if_routed();

// The requested size while the mix file is open, else 0.
UINT32 btapp_mix_get_burst_size(UINT32 requested);
// Fills `size` bytes from the file, going back to the loop start at its end. TRUE only when no file
// is open.
BOOLEAN btapp_mix_fill_burst_data(UINT8* p_buf, UINT32 size);
