// Frame headers of the playback test files (SBC, MPEG audio layer III, AAC ADTS) and the ID3v2 tag
// in front of MP3 files. All parsers take the bytes of one header and never index a table with a
// reserved field: such a header is not a frame (length 0 / FALSE) and the caller resyncs.
#pragma once

#include <cstdio>

#include "base/bt_types.h"
#include "stack/a2dp/a2d_api.h"

// Playback format codes.
constexpr UINT16 BTAPP_PLB_FMT_SBC = 2;
constexpr UINT16 BTAPP_PLB_FMT_MP3_V1 = 8;
constexpr UINT16 BTAPP_PLB_FMT_MP3_V2 = 512;
constexpr UINT16 BTAPP_PLB_FMT_MP3_V25 = 2048;
constexpr UINT16 BTAPP_PLB_FMT_AAC = 32;
constexpr UINT16 BTAPP_PLB_FMT_AAC_VBR = 128;

// MPEG version field values.
constexpr UINT8 BTAPP_PLB_MPEG_V25 = 0;
constexpr UINT8 BTAPP_PLB_MPEG_V2 = 2;
constexpr UINT8 BTAPP_PLB_MPEG_V1 = 3;

// Three header bytes (sync, settings, bitpool) into an SBC codec-information record.
BOOLEAN btapp_plb_sbc_prs_frame_hdr(const UINT8* p_hdr, A2D_SBC_CIE* p_cie);
// Bytes of one frame / frames per second of the record (0 when a field has no valid bit).
UINT16 btapp_plb_sbc_frame_len(const A2D_SBC_CIE* p_cie);
UINT16 btapp_plb_sbc_frames_per_sec(const A2D_SBC_CIE* p_cie);

struct tBTAPP_PLB_MP3_HDR {
  UINT8 version;
  UINT8 bitrate_idx;
  UINT8 samp_idx;
  UINT8 padding;
  UINT8 ch_mode;
};
// Four header bytes; the frame size in bytes, 0 when the header is not a layer III frame.
UINT16 btapp_plb_mp3_prs_frame_hdr(const UINT8* p_hdr, tBTAPP_PLB_MP3_HDR* p_out);
UINT16 btapp_plb_mp3_frames_per_sec(UINT16 fmt_code, UINT8 samp_idx);

struct tBTAPP_PLB_AAC_HDR {
  UINT8 samp_idx;
  UINT8 ch_cfg;
  UINT32 bit_rate;
  UINT8 vbr;
};
// Six header bytes; the 13-bit frame length, 0 when not a usable ADTS frame.
UINT16 btapp_plb_aac_prs_frame_hdr(const UINT8* p_hdr, tBTAPP_PLB_AAC_HDR* p_out);

// The offset of the first media byte after an ID3v2 tag at the start of the file (0 without a tag).
// A tag that claims more than the file holds gives the file size: there is nothing to play. The
// file is left at the returned offset.
UINT32 btapp_plb_skip_id3_hdr(std::FILE* p_file);
