// ADTS frame headers of AAC streams: the fields of the 7 header bytes and the header's own length
// (9 bytes when the protection bit asks for a CRC after it).
#pragma once

#include "base/bt_types.h"

constexpr UINT16 ADTS_HDR_LEN = 7;
constexpr UINT16 ADTS_HDR_LEN_CRC = 9;

struct tADTS_HDR {
  UINT8 profile;      // audio object type - 1
  UINT8 samp_idx;     // 0..15 (13..15 reserved)
  UINT8 ch_cfg;       // 0..7
  UINT16 frame_len;   // 13 bits, the header included
  UINT16 fullness;    // 11 bits, 0x7FF variable bit rate
  UINT16 hdr_len;     // 7, or 9 with a CRC
  UINT8 raw_blocks;   // raw data blocks in the frame - 1
};

// The 7 header bytes; FALSE without the 12-bit sync and layer 0 (then *p_out is not changed).
BOOLEAN adts_parse_header(const UINT8* p_hdr, tADTS_HDR* p_out);
