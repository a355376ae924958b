// The analysis an MP4 or M4A test file goes through before it streams: the atom tree is read,
// every track is described in the trace (the report, at debug level), the first track the asking
// module can stream is chosen, its codec information is built and the file positions of its
// sample tables are left in the module's table.
//
// Two variants with the same steps: the audio one for the M4A module ("m4a" and "mp4" audio
// entries) and the video one for the MP4 video module.
//
// MIDI data found in the user data is copied, at most BTUI_AV_MP4_MIDI_MAX bytes, to
// "stream<n>.raw" under <executable folder>/test_files/av/extract/; an existing file is never
// overwritten.
#pragma once

#include <cstdint>

#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

constexpr UINT8 BTUI_AV_MP4_AUDIO = 0;
constexpr UINT8 BTUI_AV_MP4_VIDEO = 1;

// Request flags: both modules ask with 0x4040; bit 0x80 leaves the decoder-header dumps out.
constexpr UINT32 BTUI_AV_MP4_FLAGS = 0x4040;
constexpr UINT32 BTUI_AV_MP4_NO_HDR_DUMP = 0x80;

// Kinds of the track found.
constexpr UINT8 BTUI_AV_MP4_KIND_NONE = 0;
constexpr UINT8 BTUI_AV_MP4_KIND_MP3 = 1;    // audio variant
constexpr UINT8 BTUI_AV_MP4_KIND_AAC = 2;    // audio variant
constexpr UINT8 BTUI_AV_MP4_KIND_H263 = 1;   // video variant
constexpr UINT8 BTUI_AV_MP4_KIND_MPEG4 = 2;  // video variant
constexpr UINT8 BTUI_AV_MP4_KIND_H264 = 0xFF;

constexpr UINT32 BTUI_AV_MP4_MIDI_MAX = 1024 * 1024;
// Report lines are built in a buffer of this many characters and cut to it.
constexpr size_t BTUI_AV_MP4_LINE_MAX = 180;

// Where the chosen track's samples lie, as file positions. A sample's place follows the whole
// sample-to-chunk run table (stsc_pos, stsc_count) and the chunk-offset table of chunk_count
// entries of chunk_entry_size (4 for stco, 8 for co64) bytes.
struct tBTUI_AV_MP4_TBL {
  UINT32 period;             // ms per sample: track seconds x 1000 / sample count
  UINT32 size_offset;        // the first per-sample size of the stsz table
  UINT32 fixed_size;         // the stsz sample size when all samples have it, else 0
  UINT32 last;               // sample count
  UINT32 chunk_offset;       // the first chunk offset
  UINT32 chunk_count;
  UINT8 chunk_entry_size;
  UINT32 samples_per_chunk;  // of the first stsc run
  UINT32 stsc_pos;           // the first stsc entry
  UINT32 stsc_count;
  // Video variant: the next sync sample (1-based, 0 when none), the stss entry after it and the
  // end of the stss table.
  UINT32 next_sync;
  UINT32 sync_pos;
  UINT32 sync_end;
};

struct tBTUI_AV_MP4_INFO_REQ {
  UINT8 variant;   // BTUI_AV_MP4_AUDIO or BTUI_AV_MP4_VIDEO
  UINT32 flags;
  const char* path;
  const char* debug_file;  // carried, never opened
  UINT8* codec_info;
  UINT32 verbosity;
  UINT8 kind;
  UINT8 level;         // video variant
  A2D_M24_CIE codec;   // audio variant
  tBTUI_AV_MP4_TBL* p_tbl;  // the asking module's table
};

// 1 when a streamable track was found and its codec information written into `p_codec_info`.
UINT8 btui_av_mp4_analyse_file(tBTUI_AV_MP4_INFO_REQ* p_req, UINT8* p_codec_info);
