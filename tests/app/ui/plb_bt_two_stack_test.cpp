// The playback UI's Bluetooth output over the air: the UI on one stack node plays an SBC test file
// through the audio routing, the simulated controller's streaming mode pulls the file in bursts and
// sends it as media packets to our AV sink application on the other node (hub time); the sink's
// dump is the file, frame for frame, and sbcdec decodes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr int kFrameLen = 77;       // joint stereo, 16 blocks, 8 sub-bands, bitpool 32
constexpr int kFrameSamples = 128;  // 16 blocks x 8 sub-bands

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

long long DecodedBytes(const std::string& sbc, const std::string& au) {
  media_tools::Shell("sbcdec -f '" + au + "' '" + sbc + "' 2>/dev/null");
  const media_tools::Bytes b = media_tools::ReadBytes(au);
  if (b.size() < 8) return -1;
  const long long offset = (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
  return static_cast<long long>(b.size()) - offset;
}

// Two seconds of a 44.1 kHz stereo tone made by sbcenc. "Start" on the Bluetooth output walks the
// start sequence on the stack's events to playing; the file's bursts reach the sink as media
// packets; the burst end at the end of the list closes playback.
TEST(PlbBtTwoStackTest, TheBluetoothOutputPlaysAnSbcFileToOurSink) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("sbcenc");
  REQUIRE_MEDIA_TOOL("sbcdec");
  testsupport::TempFolder dir("plb-bt-two-stack");
  const std::string folder = dir.path() + "/test_files/playback/sbc";
  std::filesystem::create_directories(folder);
  const std::string au = dir.File("tone.au"), sbc = folder + "/tone.sbc";
  media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -f au '" + au + "'");
  media_tools::Shell("sbcenc -s 8 -B 16 -b 32 -j '" + au + "' > '" + sbc + "'");
  const media_tools::Bytes file = media_tools::ReadBytes(sbc);
  ASSERT_GT(file.size(), 0u);
  ASSERT_EQ(file.size() % kFrameLen, 0u);
  const long long frames = static_cast<long long>(file.size()) / kFrameLen;

  // A controller that takes SBC for routing.
  sim::Profile profile = sim::AudioRoutingProfile();
  constexpr uint16_t kSbcCodec = 0x0002;
  profile.route_info.codec_mask |= kSbcCodec;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path(), "--end-ms", "120000"}),
       Node({"--role", "plb-bt-src", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--root",
             dir.path()})},
      profile);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  EXPECT_EQ(a.GetInt("listed"), 1);
  EXPECT_EQ(a.GetInt("playing"), 1);
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("close"), 1);
  // Link open, switched to the streaming mode, codec, stream started, route, burst end.
  EXPECT_EQ(a.Get("mmi"), "20df:0,20e1:0,20da:0,20e3:0,20db:0,20dc:0");

  const std::string dump = dir.path() + "/test_files/avk/avk0000.sbc";
  const media_tools::Bytes got = media_tools::ReadBytes(dump);
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file);
  EXPECT_EQ(DecodedBytes(dump, dir.File("dump.au")), frames * kFrameSamples * 2 * 2);
}

}  // namespace
