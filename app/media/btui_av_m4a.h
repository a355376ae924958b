// The M4A test-file module: streams the first AAC (or MPEG-2 audio) track of an MP4 audio file
// ("m4a", and the audio part of "mp4"), one raw access unit per packet, at the track's own sample
// period. The MP4 analysis (btui_av_mp4.h) finds the track and its codec information; the samples
// are then read through the file's sample tables: sizes from stsz, chunks from stco or co64, and
// the samples of each chunk from the whole sample-to-chunk run table. At the end of the track the
// file is closed and play moves to the next item.
//
// Threads: the tick runs on the media clock's thread, the other slots in the application task;
// the file-play control stops the clock slot before it closes the module (btui_av_play.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_mp4.h"
#include "app/media/btui_av_mp4_walk.h"
#include "app/media/btui_av_sync.h"
#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

// The RTP time-stamp clock the event field of each packet counts in: 90 kHz.
constexpr UINT32 BTUI_AV_M4A_TS_PER_MS = 90;

struct tBTUI_AV_M4A_CB {
  tBTUI_AV_OPEN* p_cfg;
  std::FILE* p_file;
  tBTUI_AV_MP4_TBL tbl;
  tBTUI_AV_MP4_WALK walk;  // the next sample
  UINT8 pending;           // samples owed from earlier ticks
  BOOLEAN ended;        // the track is done (or its tables broke): next tick with an empty queue moves on
  A2D_M24_CIE cur_cie;
  A2D_M24_CIE peer_cie;
};
extern tBTUI_AV_M4A_CB btui_av_m4a_cb;

// The slots of entries 3 ("m4a") and 4 ("mp4") of btui_av_file_if_tbl; no fseek or info.
extern const tBTUI_AV_FILE_IF btui_av_m4a_if;

void btui_av_m4a_init(void (*p_eof_cback)(UINT8));
// 0 ready, 1 failure (no streamable track, or the file cannot be opened again).
UINT8 btui_av_m4a_read_cfg(const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_m4a_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
void btui_av_m4a_time(UINT32* p_period_ms);
void btui_av_m4a_close();
void btui_av_m4a_tmr_cback();

// The codec sync block: idx (bytes 0-3), chunk_sample (4-7), chunk (8-11), pending (12) and the
// file position of the next sample. The mp4 entry's pair does the same.
void btui_av_m4a_get_sync_info(tBTUI_AV_SYNC_INFO* p_sync);
void btui_av_m4a_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync);
void btui_av_mp4_get_sync_info(tBTUI_AV_SYNC_INFO* p_sync);
void btui_av_mp4_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync);
