// The SBC test-file module: streams a file of raw SBC frames (extension "sbc") without re-encoding.
// It reads whole frames, packs up to 15 of them behind the one-byte SBC media payload header, and
// keeps the packet rate in step with the frames' playing time on a media clock of whole
// milliseconds (frames carried from tick to tick and a drift accumulator).
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

// File states.
constexpr UINT8 BTUI_AV_SBC_FILE_OPEN = 1;
constexpr UINT8 BTUI_AV_SBC_FILE_ENDED = 2;
constexpr UINT8 BTUI_AV_SBC_FILE_ERROR = 3;
// The most frames one packet holds (4 bits of the payload header).
constexpr UINT8 BTUI_AV_SBC_MAX_FRAMES = 15;

struct tBTUI_AV_SBC_CB {
  tBTUI_AV_OPEN* p_open;
  std::FILE* p_file;
  UINT8 file_state;
  UINT32 tick_period;  // us
  UINT32 fr_period;    // us
  UINT8 fr_per_tick;
  UINT8 fr_carried;
  UINT32 drift;  // us
  UINT32 extra;  // us the media clock's whole milliseconds leave out of the tick period
  UINT16 payload_offset;
  UINT16 pkt_max;
  UINT16 fr_len;
  A2D_SBC_CIE file_cie;
  UINT8 samp_idx;
  UINT8 blocks;
  UINT8 subbands;
  UINT8 bitpool;
};
extern tBTUI_AV_SBC_CB btui_av_sbc_cb;

// The module's slots (entry 1 of btui_av_file_if_tbl once installed).
extern const tBTUI_AV_FILE_IF btui_av_sbc_if;

void btui_av_sbc_init(void (*p_eof_cback)(UINT8));
// 0 when the file starts with a usable SBC frame; the codec information (A2DP SBC element) out.
UINT8 btui_av_sbc_read_cfg(const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_sbc_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
void btui_av_sbc_time(UINT32* p_period_ms);
void btui_av_sbc_close();
void btui_av_sbc_tmr_cback();
UINT8 btui_av_sbc_fseek(INT32 seconds, UINT8 origin);
void btui_av_sbc_info(UINT16* p_info);
