// Our AV source application streaming a test file to an independent host, each on a btvirt
// controller: the application with the file streaming behind it (tests/app/media/
// av_file_src_role.cpp, av-file-src) plays an SBC file sbcenc made to Bumble's A2DP sink, whose
// SBC parser reads the received frames, and sbcdec decodes them to the file's PCM length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/media/btui_av_sbc.h"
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

// The runs of the file's frames missing from `got` when `got` holds the file's frames in order
// with whole frames left out; -1 when it does not.
int MissingRuns(const media_tools::Bytes& file, const media_tools::Bytes& got) {
  if (got.size() % kFrameLen != 0) return -1;
  size_t at = 0;
  int runs = 0;
  for (size_t g = 0; g < got.size(); g += kFrameLen, at += kFrameLen) {
    const size_t from = at;
    while (at < file.size() && !std::equal(got.begin() + g, got.begin() + g + kFrameLen, file.begin() + at)) {
      at += kFrameLen;
    }
    if (at >= file.size()) return -1;
    if (at != from) ++runs;
  }
  return runs + (at < file.size() ? 1 : 0);
}

// Bumble's sink configures SBC 44.1 kHz joint stereo 16/8 loudness 2..53 from the application's
// end points; the application plays the now-playing item, ten seconds of a tone at bitpool 53, to
// its end. Every packet Bumble got holds whole frames matching its header's count, at the file's
// one bitpool and frame length; the frames are the file's, in order, and decode to their PCM
// length. The source paces the file in real time: when it fell behind (a loaded machine), its
// codec module dropped the oldest packets of its full queue, and the frames of exactly those
// packets are missing; otherwise the whole file came.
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
  EXPECT_EQ(static_cast<long long>(got.size()), a.GetInt("frames") * kFrameLen);
  const long long discards = a.GetInt("discards");
  const long long missing = static_cast<long long>(file.size() - got.size()) / kFrameLen;
  if (discards == 0) {
    EXPECT_TRUE(got == file);
  } else {
    // Each dropped packet held 1..15 frames; neighbouring drops make one run.
    const int runs = MissingRuns(file, got);
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, discards);
    EXPECT_GE(missing, discards);
    EXPECT_LE(missing, discards * BTUI_AV_SBC_MAX_FRAMES);
    std::printf("the source fell behind: %lld packets dropped, %lld of %zu frames\n", discards, missing,
                file.size() / kFrameLen);
  }
  const long long want_pcm = DecodedBytes(sbc, dir_.File("file.au"));
  EXPECT_EQ(want_pcm, static_cast<long long>(file.size() / kFrameLen) * kFrameSamples * 2 * 2);
  EXPECT_EQ(DecodedBytes(frames, dir_.File("got.au")),
            static_cast<long long>(got.size() / kFrameLen) * kFrameSamples * 2 * 2);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
