// The way through a track's samples that the MP4 modules share: sizes from the stsz table,
// chunks from the stco or co64 table (chunk indexes bounded by it) and the samples of each chunk
// from the whole sample-to-chunk run table, read from the file as they are needed.
//
// Threads: the owning module's.
#pragma once

#include <cstdio>

#include "app/media/btui_av_mp4.h"
#include "base/bt_types.h"

struct tBTUI_AV_MP4_WALK {
  std::FILE* p_file;
  const tBTUI_AV_MP4_TBL* p_tbl;
  UINT32 idx;             // the next sample, 0-based
  UINT32 chunk_sample;    // samples taken from the current chunk
  UINT32 chunk;           // the current chunk, 0-based
  UINT64 pos;             // file position of sample idx (once its chunk is entered)
  UINT32 run;             // the sample-to-chunk run of `chunk`
  UINT32 run_spc;         // its samples per chunk
  UINT32 next_run_chunk;  // 0-based first chunk of the next run; 0xFFFFFFFF after the last run
};

// Analyses the file at `p_path` for `variant` (BTUI_AV_MP4_AUDIO or BTUI_AV_MP4_VIDEO): the codec
// information of the track chosen goes into `p_codec_info` and the places of its sample tables into
// *p_tbl. Then opens the file and starts *p_walk at the track's first sample. The open file, or null
// (nothing left open) when the file has no track to stream, cannot be opened or its tables cannot be
// read. *p_tbl and *p_walk are cleared first.
std::FILE* btui_av_mp4_open_track(UINT8 variant, const char* p_path, UINT8* p_codec_info, tBTUI_AV_MP4_TBL* p_tbl,
                                  tBTUI_AV_MP4_WALK* p_walk);
// At the first sample of the track; false when its tables cannot be read.
bool btui_av_mp4_walk_start(tBTUI_AV_MP4_WALK* p_walk, std::FILE* p_file, const tBTUI_AV_MP4_TBL* p_tbl);
// The size of sample `idx`, entering the next chunk first when the current one is used up; false
// past the tables (a run of 0 samples per chunk, a chunk the offset table lacks, a failed read).
bool btui_av_mp4_walk_size(tBTUI_AV_MP4_WALK* p_walk, UINT32* p_size);
// Past sample `idx`, of `size` bytes.
void btui_av_mp4_walk_step(tBTUI_AV_MP4_WALK* p_walk, UINT32 size);
// At sample `idx` (below the sample count): its chunk, place in the chunk and position.
bool btui_av_mp4_walk_seek(tBTUI_AV_MP4_WALK* p_walk, UINT32 idx);
// Takes `chunk` and `chunk_sample` as given (a sync block) and finds the run of that chunk.
bool btui_av_mp4_walk_restore(tBTUI_AV_MP4_WALK* p_walk, UINT32 idx, UINT32 chunk, UINT32 chunk_sample,
                              UINT64 pos);
