// The AV sink application on B (the stack node's avk-app role, avk_app_role.cpp) against our AV
// source on A (avk-source, tests/bta/av/avk_role.cpp) streaming its SBC tone, each in its own
// process on hub time: the configuration reaches UCODEC as its indexes at volume 32, the peer is
// kept as the last sink peer, and the dump file holds exactly the frames A sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

TEST(AvkAppTwoStackTest, TheSourcesFramesReachTheDumpFileWhole) {
  testsupport::TempFolder dir("avk-app-two-stack");
  const std::string sent = dir.File("sent.sbc");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path()}),
       Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--tone-ms",
             "2000", "--sent-file", sent})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(b.GetInt("opens"), 1);
  EXPECT_EQ(b.GetInt("starts"), 1);
  // 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness, bitpool 2..53.
  EXPECT_EQ(b.Get("codec"), "2:3:16:8:1:53:2");
  EXPECT_EQ(b.GetInt("volume"), 32);
  EXPECT_EQ(b.GetInt("avk_status"), 1);
  EXPECT_EQ(b.Get("last_addr"), a.Get("address"));

  const std::string sent_bytes = testsupport::ReadFile(sent);
  EXPECT_EQ(static_cast<long long>(sent_bytes.size()), a.GetInt("sent_bytes"));
  ASSERT_GT(sent_bytes.size(), 500u * 100u);
  const std::string dumped = testsupport::ReadFile(dir.path() + "/test_files/avk/avk0000.sbc");
  EXPECT_EQ(dumped.size(), sent_bytes.size());
  EXPECT_TRUE(dumped == sent_bytes);
}

// Our AV source with its remote control (avk-source --rc 1) presses VOLUME UP and PLAY on the
// application once the stream is configured: the volume key is accepted and takes the SBC
// configuration's 32 up by four (PLAY is the sink module's "not implemented", which the source does
// not report).
TEST(AvkAppTwoStackTest, TheSourcesVolumeKeyRaisesTheSinksVolume) {
  testsupport::TempFolder dir("avk-app-keys");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app"}),
       Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--rc", "1"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.Get("rsps"), "41:9");
  EXPECT_EQ(b.GetInt("volume"), 36);
}

}  // namespace
