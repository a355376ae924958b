// H.264 parameter sets and MPEG-4 Visual headers that ffmpeg's encoders write, parsed by ours and
// compared with what ffmpeg itself reads from them (trace_headers for H.264, ffprobe for MPEG-4);
// the elementary-stream statistics of whole libx264 streams against trace_headers' slice headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mp4/mp4_bitstream.h"
#include "codec/mp4/mp4_es_stats.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only standard output is collected, so a command whose log goes to standard error has to redirect
// it. The exit status is discarded and a failed popen gives an empty string; callers notice a
// failure by asserting on what came back.
std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The bytes before the first byte-aligned start code that `stop` accepts (the first picture).
template <typename Stop>
Bytes Headers(const std::string& path, Stop stop) {
  const std::string all = testsupport::ReadFile(path);
  Bytes b(all.begin(), all.end());
  // With a four-byte start code 00 00 00 01 the match falls on its second zero, so one zero byte
  // stays at the end of the result. If `stop` accepts nothing, the whole file is returned.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && stop(b[i + 3])) {
      b.resize(i);
      break;
    }
  }
  return b;
}

// First value of each syntax element in a trace_headers log.
std::map<std::string, uint32_t> Trace(const std::string& log) {
  // Takes the name and the decimal value behind the bit pattern, as in "] 8 profile_idc 01000010 =
  // 66". Names with a bracketed index and negative values do not match.
  static const std::regex kLine(R"(\]\s+\d+\s+(\w+)\s+[01]+ = (\d+))");
  std::map<std::string, uint32_t> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // emplace leaves an existing key alone, which is what keeps the first value when parameter
    // sets repeat later in the stream.
    if (std::regex_search(line, m, kLine)) out.emplace(m[1].str(), std::stoul(m[2].str()));
  }
  return out;
}

// `name` goes into both the temporary file name and the gtest case name, so it may hold only
// letters, digits and underscores. `options` is pasted into the encoder's command line.
struct H264Case {
  const char* name;
  const char* options;
};

class Mp4H264OracleTest : public testing::TestWithParam<H264Case> {};

TEST_P(Mp4H264OracleTest, ParameterSetsAgreeWithFfmpeg) {
  const H264Case& c = GetParam();
  const std::string path = testsupport::ProcessTempPath(std::string("oracle_") + c.name + ".h264");
  Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 " +
        std::string(c.options) + " -c:v libx264 -f h264 " + path);
  // The log arrives on standard error, hence the redirect; -c copy hands the encoded units to the
  // filter without encoding them again.
  const auto trace = Trace(Shell("ffmpeg -hide_banner -i " + path +
                                 " -c copy -bsf:v trace_headers -f null - 2>&1"));
  // Stops here when the tools gave no trace, since each trace.at() below would throw on an absent
  // name.
  ASSERT_TRUE(trace.count("pic_width_in_mbs_minus1")) << "ffmpeg with libx264 is needed";

  // The low five bits of the byte after a start code are the NAL unit type: 1 is a non-IDR slice,
  // 5 an IDR slice. What precedes the first slice holds the parameter sets.
  Bytes headers = Headers(path, [](uint8_t nal) { return (nal & 0x1F) == 1 || (nal & 0x1F) == 5; });
  MP4BitStream* bs = nullptr;
  ASSERT_EQ(MP4BitStreamOpen(headers.data(), static_cast<uint32_t>(headers.size()), &bs), MP4_OK);
  auto info = std::make_unique<MP4H264Info>();
  EXPECT_EQ(MP4ParseH264ParameterSets(bs, info.get()), MP4_OK);
  MP4BitStreamClose(bs);

  EXPECT_EQ(info->spsCount, 1);
  EXPECT_EQ(info->ppsCount, 1);
  EXPECT_EQ(info->profileIdc, trace.at("profile_idc"));
  EXPECT_EQ(info->levelIdc, trace.at("level_idc"));
  EXPECT_EQ(info->width, (trace.at("pic_width_in_mbs_minus1") + 1) * 16);
  // A map unit is 16 lines when frame_mbs_only_flag is 1 and 32 when it is 0. For 240 lines that
  // gives 1 * 15 * 16 = 240 or, interlaced, 2 * 8 * 16 = 256: the coded height, before cropping.
  EXPECT_EQ(info->height, (2 - trace.at("frame_mbs_only_flag")) *
                              (trace.at("pic_height_in_map_units_minus1") + 1) * 16);
  // A fixed number beside the traced one: 320 is a multiple of 16, so the coded width equals the
  // width asked for.
  EXPECT_EQ(info->width, 320u);
  EXPECT_EQ(info->log2MaxFrameNumMinus4, trace.at("log2_max_frame_num_minus4"));
  EXPECT_EQ(info->picOrderCntType, trace.at("pic_order_cnt_type"));
  EXPECT_EQ(info->numRefFrames, trace.at("max_num_ref_frames"));
  EXPECT_EQ((info->flags & MP4_H264_ENTROPY_CODING) != 0, trace.at("entropy_coding_mode_flag") != 0);
  EXPECT_EQ((info->flags >> MP4_H264_WEIGHTED_BIPRED_SHIFT) & 3, trace.at("weighted_bipred_idc"));
}

// The cases vary what shifts later fields: the high and 4:4:4 profiles put chroma fields into the
// SPS ahead of log2_max_frame_num_minus4, and the interlaced one clears frame_mbs_only_flag.
INSTANTIATE_TEST_SUITE_P(
    Encoders, Mp4H264OracleTest,
    testing::Values(H264Case{"baseline", "-pix_fmt yuv420p -profile:v baseline"},
                    H264Case{"main_bframes", "-pix_fmt yuv420p -profile:v main -bf 2"},
                    H264Case{"high_bframes", "-pix_fmt yuv420p -profile:v high -bf 3"},
                    H264Case{"high444_interlaced", "-pix_fmt yuv444p -flags +ildct -x264-params interlaced=1"}),
    [](const testing::TestParamInfo<H264Case>& i) { return std::string(i.param.name); });

// The slice headers of a trace_headers log, in order.
struct TracedSlice {
  // A nal_type of 0 also means "not read yet"; TraceSlices relies on it.
  uint32_t nal_type = 0, first_mb = 0, slice_type = 0, frame_num = 0;
  // Stays -1 when the slice header carries no pic_order_cnt_lsb, as with picture order count types
  // 1 and 2.
  int64_t poc_lsb = -1;
};

struct TracedStream {
  std::vector<TracedSlice> slices;
  uint32_t sei = 0;
};

TracedStream TraceSlices(const std::string& log) {
  static const std::regex kLine(R"(\]\s+\d+\s+(\w+)\s+[01]+ = (\d+))");
  TracedStream out;
  bool in_slice = false;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Slice Header") != std::string::npos) {
      out.slices.emplace_back();
      in_slice = true;
      continue;
    }
    std::smatch m;
    if (!std::regex_search(line, m, kLine)) continue;
    const std::string name = m[1].str();
    const uint32_t v = static_cast<uint32_t>(std::stoul(m[2].str()));
    if (name == "nal_unit_type") {
      // The first nal_unit_type after a "Slice Header" line is the slice's own. The next one finds
      // nal_type already set, so it belongs to the following unit and closes the slice.
      if (in_slice && !out.slices.empty() && out.slices.back().nal_type == 0) {
        out.slices.back().nal_type = v;
        continue;
      }
      in_slice = false;
      if (v == 6) ++out.sei;
    }
    // Drops elements of parameter sets and SEI units, which would otherwise be written into the
    // last slice.
    if (!in_slice || out.slices.empty()) continue;
    TracedSlice& s = out.slices.back();
    if (name == "first_mb_in_slice") s.first_mb = v;
    if (name == "slice_type") s.slice_type = v;
    if (name == "frame_num") s.frame_num = v;
    if (name == "pic_order_cnt_lsb") s.poc_lsb = v;
  }
  return out;
}

// Removes the `index`-th NAL unit of type 1 (counted from 0), start code included.
Bytes DropSlice(const Bytes& b, int index) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i);
  }
  int seen = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    // `seen` advances only for type 1 units, because the first test short-circuits; index 5
    // therefore picks the sixth such unit, and IDR slices do not count.
    if ((b[starts[k] + 3] & 0x1F) != 1 || seen++ != index) continue;
    const size_t from = starts[k] > 0 && b[starts[k] - 1] == 0 ? starts[k] - 1 : starts[k];
    // The zero that opens a four-byte start code belongs to the unit after it. With codes found at
    // 101 and 301, each with a zero before it, bytes 100 to 299 go and the next unit keeps its
    // full start code.
    const size_t to = k + 1 < starts.size() ? starts[k + 1] - (b[starts[k + 1] - 1] == 0 ? 1 : 0) : b.size();
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(from));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(to), b.end());
    return out;
  }
  return b;
}

struct StatsCase {
  const char* name;
  const char* options;
  int drop;  // a P slice taken out (a frame-number gap), -1 none
};

class Mp4EsStatsOracleTest : public testing::TestWithParam<StatsCase> {};

TEST_P(Mp4EsStatsOracleTest, CountsAgreeWithTraceHeaders) {
  const StatsCase& c = GetParam();
  const std::string made = testsupport::ProcessTempPath(std::string("stats_") + c.name + ".h264");
  Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
        "-pix_fmt yuv420p " + std::string(c.options) + " -c:v libx264 -f h264 " + made);
  const std::string all = testsupport::ReadFile(made);
  Bytes stream(all.begin(), all.end());
  ASSERT_GT(stream.size(), 100u) << "ffmpeg with libx264 is needed";
  if (c.drop >= 0) stream = DropSlice(stream, c.drop);
  // The cut stream is written out again so that ffmpeg traces exactly the bytes handed to
  // btui_av_mp4_es_stats.
  const std::string path = testsupport::ProcessTempPath(std::string("stats_") + c.name + "_cut.h264");
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  const TracedStream traced = TraceSlices(
      Shell("ffmpeg -hide_banner -i " + path + " -c copy -bsf:v trace_headers -f null - 2>&1"));
  ASSERT_FALSE(traced.slices.empty());

  Bytes headers = Headers(path, [](uint8_t nal) { return (nal & 0x1F) == 1 || (nal & 0x1F) == 5; });
  MP4BitStream* bs = nullptr;
  ASSERT_EQ(MP4BitStreamOpen(headers.data(), static_cast<uint32_t>(headers.size()), &bs), MP4_OK);
  auto info = std::make_unique<MP4H264Info>();
  EXPECT_EQ(MP4ParseH264ParameterSets(bs, info.get()), MP4_OK);
  MP4BitStreamClose(bs);

  tBTUI_AV_ES_STATS s;
  s.tag = BTUI_AV_ES_TAG_H264;
  // These come from the SPS and must be set before the call: a slice header cannot be read without
  // them, as they fix the widths of frame_num and pic_order_cnt_lsb and whether field_pic_flag is
  // present.
  s.frame_mbs_only = (info->flags & MP4_H264_FRAME_MBS_ONLY) != 0 ? 1 : 0;
  s.log2_max_frame_num_minus4 = info->log2MaxFrameNumMinus4;
  s.pic_order_cnt_type = info->picOrderCntType;
  s.log2_max_poc_lsb_minus4 = info->log2MaxPicOrderCntLsbMinus4;
  std::vector<uint32_t> gaps;
  tBTUI_AV_ES_OBSERVER obs;
  obs.ctx = &gaps;
  obs.gap = [](void* ctx, uint32_t, uint64_t, uint32_t frame_num, uint32_t) {
    static_cast<std::vector<uint32_t>*>(ctx)->push_back(frame_num);
  };
  btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, stream.data(), static_cast<uint32_t>(stream.size()), &s,
                       1, &obs);

  // What the traced slice headers give.
  uint32_t by_type[5] = {}, idr = 0, pictures = 0;
  // Differs from the -1 of a slice without pic_order_cnt_lsb, so the first slice starts a picture
  // in the comparison below.
  int64_t prev_lsb = -2;
  std::vector<uint32_t> traced_gaps;
  // frame_num wraps here: with log2MaxFrameNumMinus4 of 0 the modulus is 16 and 0 follows 15
  // without a gap.
  const uint32_t modulus = 1u << (info->log2MaxFrameNumMinus4 + 4);
  for (size_t i = 0; i < traced.slices.size(); ++i) {
    const TracedSlice& t = traced.slices[i];
    ++by_type[t.slice_type % 5];
    if (t.nal_type == 5) ++idr;
    if (i > 0 && pictures > 0) {
      const uint32_t prev = traced.slices[i - 1].frame_num;
      // No gap when the number repeats, goes up by one modulo the wrap, or restarts at 0 on an IDR
      // slice. Numbers 5 then 7 make a gap, recorded as 7.
      if (t.frame_num != prev && (prev + 1) % modulus != t.frame_num && !(t.nal_type == 5 && t.frame_num == 0)) {
        traced_gaps.push_back(t.frame_num);
      }
    }
    // The second slice of a picture repeats the picture order count or has a non-zero first_mb, so
    // it adds no picture.
    if (info->picOrderCntType == 0 ? t.poc_lsb != prev_lsb : t.first_mb == 0) ++pictures;
    prev_lsb = t.poc_lsb;
  }
  EXPECT_EQ(s.slice_count, traced.slices.size());
  EXPECT_EQ(s.p_count, by_type[0]);
  EXPECT_EQ(s.b_count, by_type[1]);
  EXPECT_EQ(s.i_count, by_type[2]);
  EXPECT_EQ(s.idr_count, idr);
  EXPECT_EQ(s.other_count, traced.sei);
  EXPECT_EQ(s.pic_count, pictures);
  EXPECT_EQ(s.frame_num, traced.slices.back().frame_num);
  EXPECT_EQ(gaps, traced_gaps);
  // Shows that the cut really made a gap, and that uncut streams have none; otherwise two empty
  // lists would agree above.
  EXPECT_EQ(traced_gaps.empty(), c.drop < 0);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Mp4EsStatsOracleTest,
    testing::Values(StatsCase{"no_bframes", "-profile:v baseline", -1},
                    StatsCase{"bframes", "-profile:v main -bf 2", -1},
                    StatsCase{"two_slices_poc0", "-profile:v main -bf 0 -x264-params slices=2:pic-order=0", -1},
                    StatsCase{"frame_num_gap", "-profile:v baseline", 5}),
    [](const testing::TestParamInfo<StatsCase>& i) { return std::string(i.param.name); });

TEST(Mp4VisualOracleTest, VolAgreesWithFfprobe) {
  const std::string path = testsupport::ProcessTempPath("oracle_mpeg4.m4v");
  Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 1 "
        "-c:v mpeg4 -f m4v " + path);
  const std::string probe = Shell("ffprobe -hide_banner -show_streams " + path + " 2>/dev/null");
  std::smatch w, h, level;
  // The leading newline keeps the pattern from matching inside coded_width.
  ASSERT_TRUE(std::regex_search(probe, w, std::regex(R"(\nwidth=(\d+))"))) << "ffmpeg is needed";
  ASSERT_TRUE(std::regex_search(probe, h, std::regex(R"(\nheight=(\d+))")));
  ASSERT_TRUE(std::regex_search(probe, level, std::regex(R"(\nlevel=(\d+))")));

  // 0xB6 is the start code of a video object plane, so everything before the first coded picture
  // is kept.
  Bytes headers = Headers(path, [](uint8_t code) { return code == 0xB6; });
  MP4BitStream* bs = nullptr;
  ASSERT_EQ(MP4BitStreamOpen(headers.data(), static_cast<uint32_t>(headers.size()), &bs), MP4_OK);
  MP4VisualHeaders v;
  EXPECT_EQ(MP4ParseVisualHeaders(bs, &v), MP4_OK);
  MP4BitStreamClose(bs);
  // The field holds the start code's last byte, not 1.
  EXPECT_EQ(v.vosPresent, 0xB0);
  EXPECT_EQ(v.profileAndLevel & 0x0F, std::stoul(level[1].str()));  // Simple Profile levels
  EXPECT_EQ(v.volPresent, 1);
  EXPECT_EQ(v.width, std::stoul(w[1].str()));
  EXPECT_EQ(v.height, std::stoul(h[1].str()));
  EXPECT_EQ(v.timeIncrementResolution, 25);
  EXPECT_EQ(v.shape, 0);
}

}  // namespace
