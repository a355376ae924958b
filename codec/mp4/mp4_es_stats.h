// Statistics of an elementary stream: the start-code scanner and the walk over a buffer of H.264
// NAL units (or one MPEG-4 Visual video object plane) that counts NAL types, slice types,
// parameter-set identifiers and pictures and notices gaps in the frame numbering.
//
// Pure: nothing is traced here. The two notices of the walk (a frame-number gap, a picture out of
// order) go to the caller's observer, which writes them where it wants.
//
// The walk is linear in the buffer: every byte is looked at once by the scanner, and at most 10
// bytes behind each NAL header are read as bits.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_bitstream.h"

constexpr uint32_t BTUI_AV_ES_TAG_H264 = 0x48323634;  // "H264"
constexpr uint32_t BTUI_AV_ES_TAG_MPG4 = 0x4D504734;  // "MPG4"

constexpr uint32_t BTUI_AV_ES_MAX_SPS = 32;
constexpr uint32_t BTUI_AV_ES_MAX_PPS = 256;

struct tBTUI_AV_ES_STATS {
  uint32_t tag = 0;
  // H.264: I slices, IDR NAL units, P slices, B slices. MPEG-4 Visual: I, P, B and S planes.
  uint32_t i_count = 0, idr_count = 0, p_count = 0, b_count = 0;
  uint32_t sp_count = 0, si_count = 0;
  uint32_t part_a = 0, part_b = 0, part_c = 0;  // NAL types 2, 3, 4
  uint16_t sps_ids[BTUI_AV_ES_MAX_SPS] = {};
  uint16_t pps_ids[BTUI_AV_ES_MAX_PPS] = {};
  uint32_t nal0_count = 0;
  uint32_t other_count = 0;
  uint32_t slice_count = 0;  // NAL types 1 and 5
  // From the stream's sequence parameter set, copied in by the caller.
  uint8_t frame_mbs_only = 0;  // 0 or 1
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;
  uint32_t nal_length_size_minus1 = 0;
  uint32_t first_slice = 0;  // 1 when the last slice began its picture
  uint32_t pic_slices = 0, prev_pic_slices = 0;
  uint32_t pic_count = 0;
  uint32_t frame_num = 0, prev_frame_num = 0;
  uint32_t prev_poc_lsb = 0xFFFFFFFFu;
};

// The scanner's state between calls: 0 no zero pending, 1 one zero, 2 two zeros, 3 three or more.
struct tBTUI_AV_ES_SCAN {
  uint8_t state = 0;
};

// Mode of btui_av_mp4_find_start: 2 continues from the state the last call left; any other
// value starts afresh.
constexpr uint8_t BTUI_AV_ES_SCAN_CONTINUE = 2;

// Walks `buffer` to the end of the first start code ("H264": 00 00 01 behind any number of zeros;
// "MPG4": stops in front of 00 00 01 B6) and returns the bytes walked. `*p_before` gets the bytes
// in front of the start code (for "H264" without the start code's own zeros), or -1 when the
// buffer ended first. Never reads past `length`.
uint32_t btui_av_mp4_find_start(uint32_t tag, const uint8_t* buffer, uint32_t length, uint8_t mode,
                                int32_t* p_before, tBTUI_AV_ES_SCAN* p_scan);

// The walk's notices.
struct tBTUI_AV_ES_OBSERVER {
  void* ctx = nullptr;
  // A frame number that neither repeats nor follows the last one (modulo `modulus`).
  void (*gap)(void* ctx, uint32_t pic_count, uint64_t modulus, uint32_t frame_num,
              uint32_t prev_frame_num) = nullptr;
  // A picture order count below the last one.
  void (*out_of_order)(void* ctx, uint32_t slice_count) = nullptr;
};

// Updates `p_stats` from `buffer`. The verbose flag changes nothing; `p_obs` may be null.
void btui_av_mp4_es_stats(uint32_t tag, const uint8_t* buffer, uint32_t length,
                          tBTUI_AV_ES_STATS* p_stats, uint8_t verbose,
                          const tBTUI_AV_ES_OBSERVER* p_obs);

// One ue(v) value; a code cut by the end of the reader or longer than 32 bits gives
// MP4_EXP_GOLOMB_INVALID.
uint32_t btui_av_mp4_read_ue(MP4BitStream* bs);
