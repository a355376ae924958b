// Our AV source application streaming a test file to an independent host, each on a btvirt
// controller: the application with the file streaming behind it (tests/app/media/
// av_file_src_role.cpp, av-file-src) plays an SBC file sbcenc made to Bumble's A2DP sink, whose
// SBC parser reads the received frames, and sbcdec decodes them to the file's PCM length.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/media/media_tools.h"
#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr int kSeconds = 10;
constexpr int kRate = 44100;
constexpr int kFrameLen = 119;      // joint stereo, 16 blocks, 8 subbands, bitpool 53
constexpr int kFrameSamples = 128;  // 16 blocks x 8 subbands

using testsupport::Results;

class AvFileWithPeer : public peertest::WithPeer {
 protected:
  AvFileWithPeer() : WithPeer("peer-av-file") {}
};

// The PCM bytes sbcdec makes of an SBC file (the header of its .au output left out).
long long DecodedBytes(const std::string& sbc, const std::string& au) {
  media_tools::Shell("sbcdec -f '" + au + "' '" + sbc + "' 2>/dev/null");
  const media_tools::Bytes b = media_tools::ReadBytes(au);
  if (b.size() < 8) return -1;
  const long long offset = (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
  return static_cast<long long>(b.size()) - offset;
}

// Bumble's sink configures SBC 44.1 kHz joint stereo 16/8 loudness 2..53 from the application's
// end points; the application plays the now-playing item, ten seconds of a tone at bitpool 53, to
// its end. Every packet Bumble got holds whole frames matching its header's count, at the file's
// one bitpool and frame length; the frames are the file's, in order, and decode to its PCM length.
TEST_F(AvFileWithPeer, TheApplicationStreamsAnSbcFileToBumblesSink) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("sbcenc");
  REQUIRE_MEDIA_TOOL("sbcdec");
  const std::string av = dir_.path() + "/test_files/av";
  std::filesystem::create_directories(av);
  const std::string au = dir_.File("tone.au"), sbc = av + "/tone.sbc", frames = dir_.File("frames.sbc");
  media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=" + std::to_string(kSeconds) + ":r=" +
                     std::to_string(kRate) + " -ac 2 -f au '" + au + "'");
  media_tools::Shell("sbcenc -s 8 -B 16 -b 53 -j '" + au + "' > '" + sbc + "'");
  const media_tools::Bytes file = media_tools::ReadBytes(sbc);
  ASSERT_EQ(file.size() % kFrameLen, 0u);
  ASSERT_GE(static_cast<int>(file.size() / kFrameLen), kSeconds * kRate / kFrameSamples);

  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-file-src", {"--root", dir_.path(), "--item", "tone.sbc"}},
                               .peer = {"avdtp-sink", {"--record", "1", "--frames", frames}},
                               .ready = "ready",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.GetInt("end_of_list"), 1);
  EXPECT_EQ(a.GetInt("close"), 1);
  EXPECT_EQ(b.Get("config"), "SF_44100,JOINT_STEREO,BL_16,S_8,LOUDNESS,2,53");
  EXPECT_EQ(b.Get("events"), "configuration,open,start,suspend,close");
  EXPECT_EQ(b.GetInt("rtp_packets"), a.GetInt("packets"));
  EXPECT_EQ(b.GetInt("seq_in_order"), 1);
  EXPECT_EQ(b.GetInt("bad_packets"), 0);
  EXPECT_EQ(b.Get("bitpools"), "53");
  EXPECT_EQ(b.Get("frame_lengths"), std::to_string(kFrameLen));
  const media_tools::Bytes got = media_tools::ReadBytes(frames);
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file);
  const long long want_pcm = DecodedBytes(sbc, dir_.File("file.au"));
  EXPECT_EQ(want_pcm, static_cast<long long>(file.size() / kFrameLen) * kFrameSamples * 2 * 2);
  EXPECT_EQ(DecodedBytes(frames, dir_.File("got.au")), want_pcm);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
