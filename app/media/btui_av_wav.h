// The WAV test-file module's source side: the RIFF/WAVE header of a PCM file, the SBC
// configuration the file is sent with (the target rate the PCM is up-sampled to, and whether the
// samples need converting), the read of PCM through the up-sampler, and the tick cadence of
// whole SBC frames.
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_riff.h"
#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

constexpr UINT16 BTUI_AV_WAV_FORMAT_PCM = 1;
constexpr UINT32 BTUI_AV_WAV_READ_AHEAD = 4608;
constexpr UINT8 BTUI_AV_WAV_RS_RATE = 0x01;  // the file's rate differs from the target rate
constexpr UINT8 BTUI_AV_WAV_RS_BITS = 0x02;  // the samples are not 16-bit
constexpr UINT32 BTUI_AV_WAV_MAX_FR_PER_TICK = 16;
constexpr UINT32 BTUI_AV_WAV_MIN_FR_PER_TICK = 6;
constexpr UINT32 BTUI_AV_WAV_DEFAULT_TICK_US = 10000;
constexpr UINT8 BTUI_AV_WAV_MAX_Q_LIMIT = 24;

struct tBTUI_AV_WAV_CB {
  tBTUI_AV_OPEN* p_open;
  std::FILE* p_file;
  tBTUI_AV_RIFF_FMT fmt;
  UINT32 data_size;  // bytes of the data chunk (bounded by the file)
  UINT32 data_left;  // bytes of it not read yet
  A2D_SBC_CIE sbc;   // the element the file is sent with
  UINT32 src_rate;
  UINT32 dst_rate;
  UINT8 resample;  // BTUI_AV_WAV_RS_* bits
  UINT32 frames_per_pkt;
  UINT32 bytes_per_frame;  // PCM bytes the encoder takes per SBC frame
  UINT32 fr_per_tick;
  UINT32 tick_period_us;
  UINT32 fr_period_us;
  UINT32 extra_us;
  UINT32 drift_us;
  UINT8 q_limit;
  UINT8 ra_buf[BTUI_AV_WAV_READ_AHEAD];  // read-ahead of the up-sampler
  UINT32 ra_len;
  UINT32 ra_used;
};
extern tBTUI_AV_WAV_CB btui_av_wav_cb;

void btui_av_wav_init1(void (*p_eof_cback)(UINT8));
// Chooses the SBC codec information for the file's fmt: from SBC information given in
// `p_codec_info` (bitpools widened to the preferred ones), else the bound stream's element, else the
// preferred one; the frequency from the file's rate. The A2D result (0 success); the built codec
// information out.
UINT8 btui_av_wav_get_cfg(UINT8* p_codec_info);
// Walks the header of an open file up to the data chunk; 0 for a PCM file, with its codec
// information out.
UINT8 btui_av_wav_read_hdr(std::FILE* p_file, const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_wav_read_cfg(const char* p_path, UINT8* p_codec_info);
// Up to `count` bytes of PCM for the encoder: the data chunk's bytes, or through the up-sampler
// 16-bit stereo at the target rate. 0 at the end of the data.
UINT32 btui_av_wav_read_data(UINT8* p_dst, UINT32 count);
// The tick cadence for the module's element: frames per tick and the tick period from the
// application tick (0: the default of at least 6 frames and 10 ms), the queue limit scaled to the
// frames per packet; the tick in whole ms out.
void btui_av_wav_time(UINT32* p_period_ms);
void btui_av_wav_close();
// The busy-level control's new bit rate for the WAV encoder (kbit/s): stored, and the encoder
// re-initialised with it between frames.
void btui_av_wav_update_bit_rate1(UINT16 bit_rate);
