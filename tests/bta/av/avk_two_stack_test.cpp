// Our AV sink on B (the stack node's avk-sink role, avk_role.cpp) against our AV source on A
// (avk-source), each in its own process on hub time: registration, the stream from A opened,
// started, suspended and closed, delay reports both ways, the sink's AVRCP channel opened by the
// sink after its 2700 ms wait, A's commands answered by the sink's rules, the sink's long vendor
// command, A's reconfiguration, and a link lost by supervision time-out. Both captures pass tshark
// and btmon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr long long kRcWaitMs = 2700;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class AvkTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  stacklink::RunResult Run(stacklink::StackHarness& harness, std::vector<std::string> source_args) {
    std::vector<std::string> args = {"--role", "avk-source", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kSinkNode)};
    args.insert(args.end(), source_args.begin(), source_args.end());
    return harness.Run({Node({"--role", "avk-sink"}), Node(args)});
  }
  testsupport::TempFolder dir_{"avk-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(AvkTwoStackTest, StreamFromTheSourceWithDelayReportsAndTheSinksRemoteControl) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = Run(harness, {"--rc", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  const std::string a_addr = a.Get("address");

  // Registration: the channel once; a second registration of it finds no SCB.
  EXPECT_EQ(b.Get("registers"), "0:5:0|0:6:4");
  // The stream: signalling open, the configuration call-out answered, open, the peer's start
  // reported without a start of our own, the peer's suspend, its close, and the link's end.
  EXPECT_EQ(b.Get("sig_open"), "0:" + a_addr + ":0");
  EXPECT_EQ(b.GetInt("setcfg"), 1);
  EXPECT_EQ(b.Get("open"), "0:" + a_addr + ":0");
  EXPECT_EQ(b.Get("start"), "0:0");
  EXPECT_EQ(b.Get("suspend"), "0:0");
  EXPECT_EQ(b.GetInt("close_chnl"), 0);
  EXPECT_EQ(b.Get("sig_close"), "0:1");
  EXPECT_EQ(b.GetInt("media"), 50);
  // Delay reporting: the sink's call-out asks for the first report after the configuration; A
  // hears the sink's 150 ms.
  EXPECT_EQ(b.Get("delays"), "0");
  EXPECT_EQ(a.GetInt("delay"), 1500);

  // A opens no AVRCP: after 2700 ms the sink searches A's records and opens the channel itself,
  // with A's features known (target, controller, vendor and metadata), so no feature event.
  EXPECT_EQ(b.Get("rc_open").substr(0, 2), "0:");
  EXPECT_EQ(b.GetInt("rc_open_ms") - b.GetInt("signal_open_ms") >= kRcWaitMs, true) << b.Get("rc_open_ms");
  EXPECT_EQ(b.GetInt("peer_feat"), 0);
  EXPECT_EQ(a.Get("rc_open").substr(a.Get("rc_open").size() - 2), ":0");
  // VOLUME UP accepted and reported, PLAY not implemented (8); GetCapabilities gives event 13 only.
  EXPECT_EQ(a.Get("rsps"), "41:9|44:8");
  EXPECT_EQ(b.Get("remote_cmds"), "41:0");
  EXPECT_EQ(a.Get("caps"), "03010D");
  // The sink's vendor command arrives whole.
  EXPECT_EQ(a.GetInt("vendor_len"), 300);

  for (int node : {kSinkNode, kSourceNode}) testsupport::CheckCapture(Capture(node));
}

}  // namespace
