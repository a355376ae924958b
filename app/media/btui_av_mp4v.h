// The MP4 video test-file module: hands out the samples of the first H.263 or MPEG-4 Visual track
// of an "mp4" file one at a time, each with its time-stamp step, and jumps forward to the next sync
// sample when the video falls behind. The MP4 analysis (btui_av_mp4.h, video variant) picks the
// track and builds the video codec information; the samples are read through the sample tables as
// the M4A module reads them (btui_av_mp4_walk.h).
//
// Threads: read_cfg in the application task, skip on the media clock's thread (btui_av_timer.h).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_mp4.h"
#include "app/media/btui_av_mp4_walk.h"
#include "base/bt_types.h"

struct tBTUI_AV_MP4V_CB {
  UINT8 p_cfg;  // the stream handle given to open
  std::FILE* p_file;
  tBTUI_AV_MP4_TBL tbl;
  tBTUI_AV_MP4_WALK walk;
  UINT32 skipped;  // samples jumped over since the last sample read
};
extern tBTUI_AV_MP4V_CB btui_av_mp4v_cb;

// Entry 1 ("mp4") of btui_av_video_if_tbl.
extern const tBTUI_AV_VIDEO_IF btui_av_mp4v_if;

void btui_av_mp4v_init();
// 0 ready, 1 failure; the element is 03 10 01 80 (H.263) or 03 10 02 80|level (MPEG-4 Visual).
UINT8 btui_av_mp4v_read_cfg(const char* p_path, UINT8* p_codec_info);
// 0 when a file is open, 1 when none is.
BOOLEAN btui_av_mp4v_open(UINT8 handle);
void btui_av_mp4v_time(UINT32* p_period_ms);
void btui_av_mp4v_close();
// The next sample into `p_buf`; its length, 0 past the last sample. A sample above `buf_len` (or
// above what the result can tell) is skipped with a trace and counts in the next step. The step is
// (samples skipped + 1) x period x 90.
UINT16 btui_av_mp4v_read(UINT8* p_buf, UINT32 buf_len, UINT32* p_ts_inc);
// With `due` frames late: jumps to the next sync sample when fewer than `due` samples lie before
// it; the samples jumped, 0 when none.
UINT8 btui_av_mp4v_skip(UINT8 due);
