// MPEG audio frame headers (MPEG-1, MPEG-2 LSF and MPEG 2.5; layers I, II and III): the fields of
// the four header bytes and the frame's samples and bytes by the standard formulas for its layer
// and version. A header with a reserved field, the free-format bit-rate index 0 or index 15 is not
// a frame: the parser reports size 0 and never indexes a table with such a field.
#pragma once

#include "base/bt_types.h"

// Version field values.
constexpr UINT8 MPA_VERSION_25 = 0;
constexpr UINT8 MPA_VERSION_2 = 2;
constexpr UINT8 MPA_VERSION_1 = 3;
// The longest frame there is: MPEG-1 layer II, 384 kbit/s at 32 kHz, padded.
constexpr UINT16 MPA_MAX_FRAME_LEN = 1729;

struct tMPA_HDR {
  UINT8 version;      // MPA_VERSION_*
  UINT8 layer;        // 1, 2 or 3
  UINT8 protection;   // the header's protection bit: 1 when the frame has no CRC
  UINT8 bitrate_idx;  // 1..14
  UINT8 samp_idx;     // 0..2
  UINT8 padding;
  UINT8 ch_mode;      // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  UINT32 rate;        // Hz
  UINT32 kbps;
  UINT16 samples;     // per frame
  UINT16 size;        // bytes of the whole frame, header included
};

// The four header bytes; the frame size, 0 when they are not a usable frame header (then *p_out
// is left with what was read of it).
UINT16 mpa_parse_header(const UINT8* p_hdr, tMPA_HDR* p_out);
