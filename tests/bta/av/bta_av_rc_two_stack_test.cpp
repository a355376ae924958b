// Our AV source's target (A) and a plain AVRCP controller (B) on two stacks over the simulated air,
// on hub time: B's record gives A its features, A's rules answer B's pass-through and metadata
// commands over the real AVCTP, and both captures decode without a malformed packet.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

class AvRcTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"av-rc-two-stack"};
};

TEST_F(AvRcTwoStackTest, ControllerAgainstOurTarget) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  stacklink::NodeSpec target;
  target.args = {"--role", "av-rc-target"};
  stacklink::NodeSpec controller;
  controller.args = {"--role", "av-rc-controller", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run({target, controller});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[0];
  const stacklink::NodeResult& b = run.nodes[1];
  SCOPED_TRACE("target:\n" + a.output + "controller:\n" + b.output);
  for (const auto* node : {&a, &b}) stacklink::ExpectCleanEnd(*node);

  // The channel opens on the AVRCP-only link: a controller until B's record is read (AVRCP 1.6,
  // category 1: metadata, vendor-dependent and advanced control on top).
  EXPECT_EQ(b.GetInt("open_event"), 0);
  EXPECT_EQ(a.Get("rc_open"), "0:0002:0");
  EXPECT_EQ(a.Get("rc_feat"), "0:024A:0106/0001");

  // PLAY pressed and released: accepted, both reported; as an inquiry: implemented, not reported;
  // FAST FORWARD: reported, no answer (B's command times out); PLAY as status: rejected.
  // GetCapabilities: the 13 events and the two companies; event 14 rejected with status 1.
  EXPECT_EQ(b.Get("answers"),
            "1:9:44|2:9:44|3:12:44|4:timeout|5:10:44|"
            "6:12:1000000F030D0102030405060708090A0B0C0D|"
            "7:12:10000008020200195800D02E|"
            "8:10:3100000101");
  EXPECT_EQ(a.Get("cmds"), "44:0:1|44:1:2|4B:0:4");
  EXPECT_EQ(a.GetInt("metas"), 0);
  EXPECT_EQ(a.GetInt("rc_close"), 1);

  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

}  // namespace
