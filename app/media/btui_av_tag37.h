// The tag-37 test-file module: streams RIFF/WAVE files (extension "apt") whose format tag is 37,
// the 4:1 ADPCM vendor codec, sending the data chunk's coded bytes unchanged in fixed 668-byte
// packets paced in 40 ms ticks, with a byte carry that keeps the file's byte rate.
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_riff.h"
#include "base/bt_types.h"

constexpr UINT16 BTUI_AV_TAG37_FORMAT = 37;
constexpr UINT16 BTUI_AV_TAG37_PKT_LEN = 668;
constexpr UINT32 BTUI_AV_TAG37_TICK_MS = 40;
constexpr UINT8 BTUI_AV_TAG37_CODEC_INFO_LEN = 10;

using tBTUI_AV_TAG37_FMT = tBTUI_AV_RIFF_FMT;

struct tBTUI_AV_TAG37_CB {
  tBTUI_AV_OPEN* p_open;
  std::FILE* p_file;
  UINT8 is_open;
  void (*p_eof_cback)(UINT8);
  tBTUI_AV_TAG37_FMT fmt;
  UINT32 data_size;  // bytes of the data chunk (bounded by the file)
  UINT32 data_left;  // bytes of it not sent yet
  UINT32 bytes_per_tick;
  UINT32 pkts_per_tick;
  UINT32 remainder;
  UINT32 carry;
  UINT16 payload_offset;
};
extern tBTUI_AV_TAG37_CB btui_av_tag37_cb;

// The module's slots (entry 6 of btui_av_file_if_tbl once installed); no mtu_chg, fseek or info.
extern const tBTUI_AV_FILE_IF btui_av_tag37_if;

void btui_av_tag37_init(void (*p_eof_cback)(UINT8));
// Walks the RIFF chunks of an open file up to the data chunk; 0 when it is a tag-37 file of a rate
// and channel count the codec information can state, with the codec information out.
UINT8 btui_av_tag37_read_hdr(std::FILE* p_file, const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_tag37_read_cfg(const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_tag37_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
void btui_av_tag37_time(UINT32* p_period_ms);
void btui_av_tag37_close();
void btui_av_tag37_timer_cback();
// Up to `count` bytes of the data chunk; 0 at its end.
UINT16 btui_av_tag37_read_data(UINT8* p_dst, UINT16 count);
