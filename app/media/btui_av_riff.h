// The RIFF/WAVE chunk walk the WAV-file modules share: at most 20 chunks, the "fmt " chunk read
// whole (its first 16 bytes kept), chunks and their pad byte skipped, never past the file's end;
// it stops at the data chunk with the file at its first byte.
#pragma once

#include <cstdio>

#include "base/bt_types.h"

struct tBTUI_AV_RIFF_FMT {
  UINT16 format_tag;
  UINT16 channels;
  UINT32 samples_per_sec;
  UINT32 bytes_per_sec;
  UINT16 block_align;
  UINT16 bits_per_sample;
};

enum class tBTUI_AV_RIFF_RESULT : UINT8 {
  kData,       // fmt read, the file is at the data chunk's first byte
  kNotWave,    // no "RIFF"/"WAVE" header
  kBadFmt,     // an fmt chunk under 16 bytes or cut off by the file's end
  kNoData,     // no data chunk after an fmt chunk within the chunks walked
};

// `*p_data_size` gets the data chunk's size, bounded by what the file holds.
tBTUI_AV_RIFF_RESULT btui_av_riff_find_data(std::FILE* f, tBTUI_AV_RIFF_FMT* p_fmt, UINT32* p_data_size);

// Reads a WAV file's header up to its data chunk, tracing why a file is refused (a null file: not
// opened). TRUE when the file is at the data chunk's first byte.
BOOLEAN btui_av_riff_read_hdr(std::FILE* f, const char* p_path, tBTUI_AV_RIFF_FMT* p_fmt, UINT32* p_data_size);
