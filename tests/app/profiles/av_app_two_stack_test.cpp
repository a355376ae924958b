// The AV source application on A (the stack node's av-app role, av_app_role.cpp) streaming to the
// AV sink application on B (avk-app), each in its own process on hub time: the bitpool on the air
// follows the rate the application chose for the line speed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/codec/sbc/sbc_test_util.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr int kRate = 44100;
constexpr int kBitpoolByte = 2;  // of an SBC frame header

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

// A sweep through our encoder at 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, at the
// rate that gives `bitpool`, written as DIR/bitpool<N>.sbc for the streaming stand-in.
std::vector<std::vector<UINT8>> WriteFrames(const std::string& dir, int bitpool, INT16 rate_kbps) {
  const sbc_test::EncConfig cfg = {"js", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, rate_kbps};
  SBC_ENC_PARAMS enc = sbc_test::MakeEncoder(cfg);
  const std::vector<std::vector<UINT8>> frames =
      sbc_test::EncodeOurs(enc, sbc_test::MakeSignal(sbc_test::Signal::kSweep, 2, kRate * 2, kRate));
  const std::vector<UINT8> all = sbc_test::Join(frames);
  std::ofstream(dir + "/bitpool" + std::to_string(bitpool) + ".sbc", std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  return frames;
}

// 40 packets (200 frames) at a 229 kbit/s line, then the line at 328 kbit/s and the device layer's
// bit-rate update, then 80 packets more: the sink's dump holds the encoder's frames of each
// position, 200 at bitpool 35 and then 400 at 53, every one whole and in order.
TEST(AvAppTwoStackTest, TheBitpoolOnTheAirFollowsTheLineSpeed) {
  testsupport::TempFolder dir("av-app-two-stack");
  const std::vector<std::vector<UINT8>> at35 = WriteFrames(dir.path(), 35, 229);
  const std::vector<std::vector<UINT8>> at53 = WriteFrames(dir.path(), 53, 328);
  ASSERT_EQ(at35[0][kBitpoolByte], 35);
  ASSERT_EQ(at53[0][kBitpoolByte], 53);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path()}),
       Node({"--role", "av-app", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--sbc-dir",
             dir.path(), "--switch-after", "40", "--packets", "120", "--use-rc", "0"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.Get("rates"), "328");
  EXPECT_EQ(a.Get("fed"), "35:200,53:400");
  // The sink took 44.1 kHz joint stereo 16/8 loudness with the range both sides allow, 2..89.
  EXPECT_EQ(b.Get("codec"), "2:3:16:8:1:89:2");

  std::string expected;
  for (size_t i = 0; i < 600; ++i) {
    const std::vector<UINT8>& f = i < 200 ? at35[i] : at53[i];
    expected.append(f.begin(), f.end());
  }
  const std::string dumped = testsupport::ReadFile(dir.path() + "/test_files/avk/avk0000.sbc");
  EXPECT_EQ(dumped.size(), expected.size());
  EXPECT_TRUE(dumped == expected);
}

}  // namespace
