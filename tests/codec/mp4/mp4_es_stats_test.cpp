// The elementary-stream statistics on hand-built NAL units: the scanner's start codes across
// buffers, the counters per NAL and slice type, the picture bookkeeping and the frame-number gap
// notice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/mp4/mp4_es_stats.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bits from a text of '0' and '1' (other characters are spacing), padded with 1 then zeros (the
// rbsp stop bit), so that a slice header ends in a non-zero byte.
Bytes Bits(const std::string& text) {
  Bytes out;
  int n = 0;
  auto put = [&](bool one) {
    if (n % 8 == 0) out.push_back(0);
    if (one) out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  };
  for (char c : text) {
    if (c == '0' || c == '1') put(c == '1');
  }
  put(true);
  return out;
}

Bytes Nal(uint8_t header, const std::string& bits) {
  Bytes b = {0, 0, 0, 1, header};
  const Bytes body = Bits(bits);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Gap {
  uint32_t pic_count;
  uint64_t modulus;
  uint32_t frame_num, prev;
};

struct Notices {
  std::vector<Gap> gaps;
  std::vector<uint32_t> out_of_order;
  tBTUI_AV_ES_OBSERVER Observer() {
    tBTUI_AV_ES_OBSERVER o;
    o.ctx = this;
    o.gap = [](void* ctx, uint32_t pic, uint64_t mod, uint32_t fn, uint32_t prev) {
      static_cast<Notices*>(ctx)->gaps.push_back({pic, mod, fn, prev});
    };
    o.out_of_order = [](void* ctx, uint32_t slice) {
      static_cast<Notices*>(ctx)->out_of_order.push_back(slice);
    };
    return o;
  }
};

// A slice header, frame_mbs_only and log2_max_frame_num 4: first_mb ue, slice_type ue, pps 0,
// frame_num 4 bits, then the POC lsb (4 bits) when given.
std::string SliceBits(const char* first_mb, const char* slice_type, const char* frame_num,
                      const char* poc = "") {
  return std::string(first_mb) + slice_type + "1" + frame_num + poc;
}

struct ScanCase {
  const char* name;
  Bytes bytes;
  uint32_t walked;
  int32_t before;
};

TEST(Mp4EsStatsTest, ScannerFindsStartCodes) {
  const ScanCase cases[] = {
      {"three_byte", {0xAA, 0, 0, 1, 0x67}, 4, 1},
      {"four_byte", {0xAA, 0xBB, 0, 0, 0, 1, 0x67}, 6, 2},
      {"extra_zeros_count_before", {0xAA, 0, 0, 0, 0, 0, 1}, 7, 3},
      {"zeros_then_other", {0, 0, 2, 0, 5, 0, 0, 1}, 8, 5},
      {"no_start_code", {0, 0, 2, 1, 0, 0}, 6, -1},
      {"empty", {}, 0, -1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    tBTUI_AV_ES_SCAN scan;
    int32_t before = 7;
    EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_H264, c.bytes.data(),
                                     static_cast<uint32_t>(c.bytes.size()), 0, &before, &scan),
              c.walked);
    EXPECT_EQ(before, c.before);
  }
}

TEST(Mp4EsStatsTest, ScannerContinuesAcrossBuffersOnlyInMode2) {
  const Bytes a = {0x11, 0, 0};
  const Bytes b = {1, 0x22};
  tBTUI_AV_ES_SCAN scan;
  int32_t before = 0;
  EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_H264, a.data(), 3, 0, &before, &scan), 3u);
  EXPECT_EQ(before, -1);
  EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_H264, b.data(), 2, BTUI_AV_ES_SCAN_CONTINUE,
                                   &before, &scan), 1u);
  EXPECT_EQ(before, 0);
  // Afresh, the same second buffer holds no start code.
  scan.state = 2;
  EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_H264, b.data(), 2, 0, &before, &scan), 2u);
  EXPECT_EQ(before, -1);
}

TEST(Mp4EsStatsTest, Mpeg4ScannerStopsInFrontOfAPlaneAndNeverPastTheEnd) {
  const Bytes vop = {0, 0, 1, 0xB0, 0xF1, 0, 0, 1, 0xB6, 0x40};
  tBTUI_AV_ES_SCAN scan;
  int32_t before = 0;
  EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_MPG4, vop.data(), 10, 0, &before, &scan), 5u);
  EXPECT_EQ(before, 5);
  // The code cut by the end is no code.
  EXPECT_EQ(btui_av_mp4_find_start(BTUI_AV_ES_TAG_MPG4, vop.data(), 8, 0, &before, &scan), 8u);
  EXPECT_EQ(before, -1);
}

TEST(Mp4EsStatsTest, ExpGolombCodes) {
  const struct {
    const char* bits;
    uint32_t value;
  } cases[] = {{"1", 0}, {"010", 1}, {"011", 2}, {"00100", 3}, {"000010111", 22}};
  for (const auto& c : cases) {
    Bytes b = Bits(c.bits);
    MP4BitStream* bs = nullptr;
    ASSERT_EQ(MP4BitStreamOpen(b.data(), static_cast<uint32_t>(b.size()), &bs), MP4_OK);
    EXPECT_EQ(btui_av_mp4_read_ue(bs), c.value) << c.bits;
    MP4BitStreamClose(bs);
  }
}

TEST(Mp4EsStatsTest, ParameterSetsCountOnlyTheirIdentifiers) {
  // SPS: profile 66, flags, level 30, id ue 0; PPS: id ue 0, sps id ue 0.
  const Bytes bytes = Cat({Nal(0x67, "01000010 00000000 00011110 1"), Nal(0x68, "1 1")});
  tBTUI_AV_ES_STATS s;
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, bytes.data(), static_cast<uint32_t>(bytes.size()), &s,
                       1, nullptr);
  tBTUI_AV_ES_STATS expected;
  expected.sps_ids[0] = 1;
  expected.pps_ids[0] = 1;
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);

  // Identifiers 33 (ue 00000100010) and 300 fold into the tables.
  const Bytes folded = Cat({Nal(0x67, "01000010 00000000 00011110 00000100010"),
                            Nal(0x68, "00000000100101101")});
  tBTUI_AV_ES_STATS f;
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, folded.data(), static_cast<uint32_t>(folded.size()), &f,
                       1, nullptr);
  EXPECT_EQ(f.sps_ids[1], 1);
  EXPECT_EQ(f.pps_ids[300 & 255], 1);
}

TEST(Mp4EsStatsTest, NalTypesAndSliceTypes) {
  // A leading byte run before the first start code is skipped; an empty NAL between two start
  // codes counts nothing.
  const Bytes bytes = Cat({Bytes{0x55, 0x66},
                           Nal(0x00, "1"), Nal(0x02, "1"), Nal(0x03, "1"), Nal(0x04, "1"),
                           Nal(0x06, "1"), Nal(0x09, "1"), Bytes{0, 0, 1},
                           Nal(0x65, SliceBits("1", "0001000", "0000", "1")),  // IDR, I (7)
                           Nal(0x41, SliceBits("1", "1", "0001")),          // P (0)
                           Nal(0x01, SliceBits("1", "00111", "0010")),      // B (6)
                           Nal(0x01, SliceBits("1", "00100", "0011")),      // SP (3)
                           Nal(0x01, SliceBits("1", "00101", "0100")),      // SI (4)
                           Nal(0x01, SliceBits("1", "0001100", "0101"))});  // 11: none
  tBTUI_AV_ES_STATS s;
  s.frame_mbs_only = 1;
  s.pic_order_cnt_type = 1;  // no picture bookkeeping
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, bytes.data(), static_cast<uint32_t>(bytes.size()), &s,
                       1, nullptr);
  EXPECT_EQ(s.nal0_count, 1u);
  EXPECT_EQ(s.part_a, 1u);
  EXPECT_EQ(s.part_b, 1u);
  EXPECT_EQ(s.part_c, 1u);
  EXPECT_EQ(s.other_count, 2u);
  EXPECT_EQ(s.idr_count, 1u);
  EXPECT_EQ(s.slice_count, 6u);
  EXPECT_EQ(s.i_count, 1u);
  EXPECT_EQ(s.p_count, 1u);
  EXPECT_EQ(s.b_count, 1u);
  EXPECT_EQ(s.sp_count, 1u);
  EXPECT_EQ(s.si_count, 1u);
  EXPECT_EQ(s.frame_num, 5u);
  EXPECT_EQ(s.prev_frame_num, 4u);
  EXPECT_EQ(s.pic_count, 0u);
}

struct GapCase {
  const char* name;
  std::vector<const char*> frame_nums;  // 4 bits each
  bool idr_first;
  std::vector<Gap> gaps;
};

TEST(Mp4EsStatsTest, FrameNumberGaps) {
  const GapCase cases[] = {
      {"gap_at_3", {"0000", "0001", "0011"}, false, {{2, 16, 3, 1}}},
      {"wrap_15_to_0", {"1110", "1111", "0000"}, false, {}},
      {"repeat_is_no_gap", {"0001", "0001", "0010"}, false, {}},
      {"idr_0_is_no_gap", {"0101", "0000"}, true, {}},
      {"first_picture_is_never_a_gap", {"0111"}, false, {}},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    for (size_t i = 0; i < c.frame_nums.size(); ++i) {
      const bool idr = c.idr_first && i + 1 == c.frame_nums.size();
      // POC type 2: every slice first in its picture (first_mb 0); an IDR reads idr_pic_id.
      const Bytes nal = Nal(idr ? 0x65 : 0x41, SliceBits("1", "1", c.frame_nums[i], idr ? "1" : ""));
      bytes.insert(bytes.end(), nal.begin(), nal.end());
    }
    tBTUI_AV_ES_STATS s;
    s.frame_mbs_only = 1;
    s.pic_order_cnt_type = 2;
    Notices n;
    const tBTUI_AV_ES_OBSERVER obs = n.Observer();
    btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, bytes.data(), static_cast<uint32_t>(bytes.size()),
                         &s, 1, &obs);
    ASSERT_EQ(n.gaps.size(), c.gaps.size());
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      EXPECT_EQ(n.gaps[i].pic_count, c.gaps[i].pic_count);
      EXPECT_EQ(n.gaps[i].modulus, c.gaps[i].modulus);
      EXPECT_EQ(n.gaps[i].frame_num, c.gaps[i].frame_num);
      EXPECT_EQ(n.gaps[i].prev, c.gaps[i].prev);
    }
    EXPECT_EQ(s.pic_count, c.frame_nums.size());
  }
}

TEST(Mp4EsStatsTest, PictureBookkeeping) {
  // POC type 0 (4-bit lsb): slices of lsb 0, 0, 4, 2 (out of order), 2. Field pictures are
  // read without frame_mbs_only: field_pic_flag 1 then bottom_field_flag.
  const Bytes poc0 = Cat({Nal(0x41, "1 1 1 0000 0 0000"), Nal(0x41, "010 1 1 0001 0 0000"),
                          Nal(0x41, "1 1 1 0010 11 0100"), Nal(0x41, "1 1 1 0011 10 0010"),
                          Nal(0x41, "010 1 1 0011 0 0010")});
  tBTUI_AV_ES_STATS s;
  Notices n;
  const tBTUI_AV_ES_OBSERVER obs = n.Observer();
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, poc0.data(), static_cast<uint32_t>(poc0.size()), &s, 1,
                       &obs);
  EXPECT_EQ(s.pic_count, 3u);
  EXPECT_EQ(s.pic_slices, 1u);
  EXPECT_EQ(s.prev_pic_slices, 0u);
  EXPECT_EQ(s.first_slice, 0u);
  EXPECT_EQ(s.prev_poc_lsb, 2u);
  EXPECT_EQ(n.out_of_order, std::vector<uint32_t>{4});

  // POC type 2: a slice with first_mb > 0 joins the picture.
  const Bytes poc2 = Cat({Nal(0x41, "1 1 1 0000"), Nal(0x41, "011 1 1 0000"), Nal(0x41, "1 1 1 0001")});
  tBTUI_AV_ES_STATS t;
  t.frame_mbs_only = 1;
  t.pic_order_cnt_type = 2;
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, poc2.data(), static_cast<uint32_t>(poc2.size()), &t, 1,
                       nullptr);
  EXPECT_EQ(t.pic_count, 2u);
  EXPECT_EQ(t.prev_pic_slices, 1u);
  EXPECT_EQ(t.pic_slices, 0u);
  EXPECT_EQ(t.first_slice, 1u);
}

TEST(Mp4EsStatsTest, BuffersWithoutStartCodesOrTooShortChangeNothing) {
  const Bytes inputs[] = {{}, {1, 2, 3, 0, 0, 2, 0x65}, {0, 0, 1}, {0, 0, 0, 1, 0x41}};
  for (const Bytes& in : inputs) {
    tBTUI_AV_ES_STATS s;
    btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, in.data(), static_cast<uint32_t>(in.size()), &s, 1,
                         nullptr);
    // A lone slice header byte counts the slice with every field cut (read as 0 / invalid).
    const uint32_t slices = in.size() == 5 ? 1 : 0;
    EXPECT_EQ(s.slice_count, slices);
    EXPECT_EQ(s.other_count + s.nal0_count + s.p_count + s.i_count, 0u);
  }
}

TEST(Mp4EsStatsTest, Mpeg4PlaneCodingTypes) {
  tBTUI_AV_ES_STATS s;
  s.tag = BTUI_AV_ES_TAG_MPG4;
  for (uint8_t top : {0x00, 0x40, 0x80, 0xC0, 0x3F}) {
    const Bytes vop = {0, 0, 1, 0xB6, top};
    btui_av_mp4_es_stats(BTUI_AV_ES_TAG_MPG4, vop.data(), 5, &s, 1, nullptr);
  }
  const Bytes not_vop = {0, 0, 1, 0xB3, 0xC0};
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_MPG4, not_vop.data(), 5, &s, 1, nullptr);
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_MPG4, not_vop.data(), 4, &s, 1, nullptr);
  EXPECT_EQ(s.i_count, 2u);
  EXPECT_EQ(s.idr_count, 1u);
  EXPECT_EQ(s.p_count, 1u);
  EXPECT_EQ(s.b_count, 1u);
}

}  // namespace
