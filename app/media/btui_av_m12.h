// The MPEG audio test-file module: streams MPEG-1 and MPEG-2 audio files (extension "mp3", layers
// II and III) without re-encoding. It passes over a leading ID3v2 tag, sends one packet a tick with
// at most two whole frames behind the 4-byte MPEG audio payload header, and splits a frame larger
// than a packet over several packets, one a tick.
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"
#include "codec/mpa/mpa_frame.h"
#include "stack/a2dp/a2d_api.h"

constexpr UINT8 BTUI_AV_M12_FILE_OPEN = 1;
constexpr UINT8 BTUI_AV_M12_FILE_ENDED = 2;
constexpr UINT8 BTUI_AV_M12_FILE_ERROR = 3;
// The most whole frames one packet holds.
constexpr UINT8 BTUI_AV_M12_MAX_FRAMES = 2;

struct tBTUI_AV_M12_CB {
  tBTUI_AV_OPEN* p_open;
  std::FILE* p_file;
  long file_size;
  UINT8 file_state;
  UINT32 tick_period;  // us: the playing time of one frame
  UINT32 drift;        // us
  UINT32 extra;        // us the media clock's whole milliseconds leave out of the tick period
  UINT16 ts_step;      // 90 kHz units per frame
  UINT16 payload_offset;
  UINT16 pkt_max;
  UINT8 fr_missed;     // frames owed to the next tick
  UINT16 part_offset;  // bytes of the current frame already sent, 0 on a frame boundary
  UINT16 fr_per_sec;
  A2D_M12_CIE file_cie;
  tMPA_HDR hdr;  // of the last frame read
  // A frame whose header was read but which did not fit the packet: its header waits here for the
  // next packet, so the file is never moved back for it.
  bool hdr_pending;
  UINT8 pending_bytes[4];
  tMPA_HDR pending_hdr;
};
extern tBTUI_AV_M12_CB btui_av_m12_cb;

// The module's slots (entry 2 of btui_av_file_if_tbl once installed).
extern const tBTUI_AV_FILE_IF btui_av_m12_if;

void btui_av_m12_init(void (*p_eof_cback)(UINT8));
// 0 when the file (after an ID3v2 tag) starts with a layer II or III frame this module streams.
UINT8 btui_av_m12_read_cfg(const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_m12_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
void btui_av_m12_time(UINT32* p_period_ms);
void btui_av_m12_close();
void btui_av_m12_tmr_cback();
UINT8 btui_av_m12_fseek(INT32 seconds, UINT8 origin);
void btui_av_m12_info(UINT16* p_info);
