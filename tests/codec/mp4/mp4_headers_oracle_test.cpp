// H.264 parameter sets and MPEG-4 Visual headers that ffmpeg's encoders write, parsed by ours and
// compared with what ffmpeg itself reads from them (trace_headers for H.264, ffprobe for MPEG-4).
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
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
  static const std::regex kLine(R"(\]\s+\d+\s+(\w+)\s+[01]+ = (\d+))");
  std::map<std::string, uint32_t> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kLine)) out.emplace(m[1].str(), std::stoul(m[2].str()));
  }
  return out;
}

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
  const auto trace = Trace(Shell("ffmpeg -hide_banner -i " + path +
                                 " -c copy -bsf:v trace_headers -f null - 2>&1"));
  ASSERT_TRUE(trace.count("pic_width_in_mbs_minus1")) << "ffmpeg with libx264 is needed";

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
  EXPECT_EQ(info->height, (2 - trace.at("frame_mbs_only_flag")) *
                              (trace.at("pic_height_in_map_units_minus1") + 1) * 16);
  EXPECT_EQ(info->width, 320u);
  EXPECT_EQ(info->log2MaxFrameNumMinus4, trace.at("log2_max_frame_num_minus4"));
  EXPECT_EQ(info->picOrderCntType, trace.at("pic_order_cnt_type"));
  EXPECT_EQ(info->numRefFrames, trace.at("max_num_ref_frames"));
  EXPECT_EQ((info->flags & MP4_H264_ENTROPY_CODING) != 0, trace.at("entropy_coding_mode_flag") != 0);
  EXPECT_EQ((info->flags >> MP4_H264_WEIGHTED_BIPRED_SHIFT) & 3, trace.at("weighted_bipred_idc"));
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Mp4H264OracleTest,
    testing::Values(H264Case{"baseline", "-pix_fmt yuv420p -profile:v baseline"},
                    H264Case{"main_bframes", "-pix_fmt yuv420p -profile:v main -bf 2"},
                    H264Case{"high_bframes", "-pix_fmt yuv420p -profile:v high -bf 3"},
                    H264Case{"high444_interlaced", "-pix_fmt yuv444p -flags +ildct -x264-params interlaced=1"}),
    [](const testing::TestParamInfo<H264Case>& i) { return std::string(i.param.name); });

TEST(Mp4VisualOracleTest, VolAgreesWithFfprobe) {
  const std::string path = testsupport::ProcessTempPath("oracle_mpeg4.m4v");
  Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 1 "
        "-c:v mpeg4 -f m4v " + path);
  const std::string probe = Shell("ffprobe -hide_banner -show_streams " + path + " 2>/dev/null");
  std::smatch w, h, level;
  ASSERT_TRUE(std::regex_search(probe, w, std::regex(R"(\nwidth=(\d+))"))) << "ffmpeg is needed";
  ASSERT_TRUE(std::regex_search(probe, h, std::regex(R"(\nheight=(\d+))")));
  ASSERT_TRUE(std::regex_search(probe, level, std::regex(R"(\nlevel=(\d+))")));

  Bytes headers = Headers(path, [](uint8_t code) { return code == 0xB6; });
  MP4BitStream* bs = nullptr;
  ASSERT_EQ(MP4BitStreamOpen(headers.data(), static_cast<uint32_t>(headers.size()), &bs), MP4_OK);
  MP4VisualHeaders v;
  EXPECT_EQ(MP4ParseVisualHeaders(bs, &v), MP4_OK);
  MP4BitStreamClose(bs);
  EXPECT_EQ(v.vosPresent, 0xB0);
  EXPECT_EQ(v.profileAndLevel & 0x0F, std::stoul(level[1].str()));  // Simple Profile levels
  EXPECT_EQ(v.volPresent, 1);
  EXPECT_EQ(v.width, std::stoul(w[1].str()));
  EXPECT_EQ(v.height, std::stoul(h[1].str()));
  EXPECT_EQ(v.timeIncrementResolution, 25);
  EXPECT_EQ(v.shape, 0);
}

}  // namespace
