// The AAC test-file module: streams a file of ADTS frames (extension "aac"), one frame a tick as
// an MPEG-4 LATM AudioMuxElement with its stream configuration in band, on a media clock one
// millisecond shorter than a frame that leaves a tick out whenever the lead adds up to a frame.
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

constexpr UINT8 BTUI_AV_AAC_FILE_OPEN = 1;
constexpr UINT8 BTUI_AV_AAC_FILE_ENDED = 2;
constexpr UINT8 BTUI_AV_AAC_FILE_ERROR = 3;
// Samples of one AAC frame: the RTP time-stamp step of each packet.
constexpr UINT16 BTUI_AV_AAC_FRAME_SAMPLES = 1024;
// The AudioMuxElement's bytes before its payload length bytes.
constexpr UINT16 BTUI_AV_AAC_MUX_HDR_LEN = 9;

struct tBTUI_AV_AAC_CB {
  tBTUI_AV_OPEN* p_cfg;
  std::FILE* p_file;
  UINT32 tick_period;  // us: one frame of 1024 samples
  UINT32 adjust;       // us the timer has run ahead of the frames sent
  UINT32 extra;        // us by which a frame outlasts a timer period
  UINT16 offset;
  UINT16 pkt_max;
  A2D_M24_CIE codec;
  UINT32 samp_freq;
  UINT8 status;
};
extern tBTUI_AV_AAC_CB btui_av_aac_cb;

// The module's slots (entry 5 of btui_av_file_if_tbl once installed); no fseek or info.
extern const tBTUI_AV_FILE_IF btui_av_aac_if;

void btui_av_aac_init(void (*p_eof_cback)(UINT8));
UINT8 btui_av_aac_read_cfg(const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_aac_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
void btui_av_aac_time(UINT32* p_period_ms);
void btui_av_aac_close();
void btui_av_aac_tmr_cback();
// 1 when the 7 header bytes were taken into the codec element, 0 otherwise.
UINT8 btui_av_aac_prs_frame_hdr(const UINT8* p_hdr);
// The next frame as an AudioMuxElement into `p_out`; its length, 0 when none was written.
UINT16 btui_av_aac_next_frame(UINT8* p_out, UINT16 max_len);
