// A controller (A) and a target (B) on two stacks over the simulated air, on hub time (the stack
// node's AVRCP roles): pass-through, the target's own UNIT and SUBUNIT INFO answers, a profile
// the target does not have, a long response collected by continuation requests, the browsing
// channel in enhanced retransmission, and a command that times out while the next waits. Both
// captures decode without a malformed packet.
#include <gtest/gtest.h>

#include <string>

#include "stack/avrc/avrc_api.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

// Host-to-controller ACL packets of a capture that contain `needle`.
int SentContaining(const std::string& path, const testsupport::Bytes& needle) {
  int n = 0;
  const testsupport::Capture capture(path);
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (p.received || p.type != testsupport::kH4Acl) continue;
    if (std::search(p.bytes.begin(), p.bytes.end(), needle.begin(), needle.end()) != p.bytes.end()) ++n;
  }
  return n;
}

class AvrcTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"avrc-two-stack"};
};

TEST_F(AvrcTwoStackTest, ControllerAndTargetTalkOverBothChannels) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  stacklink::NodeSpec target;
  target.args = {"--role", "avrc-target"};
  stacklink::NodeSpec controller;
  controller.args = {"--role", "avrc-controller", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run({target, controller});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("target:\n" + b.output + "controller:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  // Open on both sides, control channel MTU 512.
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("open_event"), 0);
  EXPECT_EQ(b.GetInt("open_event"), 0);
  EXPECT_EQ(a.GetInt("peer_mtu"), 512);

  // PID 0x1234: the command comes back with IPID (cr 3, same label), the response gets nothing.
  EXPECT_EQ(a.GetInt("other_create"), 0);
  EXPECT_EQ(a.Get("other_msgs"), "2:3:");

  // PLAY pressed with label 3, accepted; the answer stopped A's timer.
  EXPECT_EQ(a.GetInt("pass_cmd"), 0);
  EXPECT_EQ(b.GetInt("pass_op"), 0x44);
  EXPECT_EQ(b.GetInt("pass_state"), 0);
  EXPECT_EQ(b.GetInt("pass_label"), 3);
  EXPECT_EQ(a.Get("pass_rsp"), "124:3:9:4400");
  EXPECT_EQ(a.GetInt("timer_after_pass"), 0);
  EXPECT_EQ(SentContaining(Capture(1), {0x30, 0x11, 0x0E, 0x00, 0x48, 0x7C, 0x44, 0x00}), 1);
  EXPECT_EQ(SentContaining(Capture(0), {0x32, 0x11, 0x0E, 0x09, 0x48, 0x7C, 0x44, 0x00}), 1);

  // UNIT and SUBUNIT INFO answered by B's layer itself; B's own UNIT INFO dropped by A.
  EXPECT_EQ(a.Get("unit_rsp"), "48:4:12:" + std::to_string(0x00D02E));
  EXPECT_EQ(a.Get("sub_rsp"), "49:5:12:0,1");
  EXPECT_EQ(SentContaining(Capture(0), {0x42, 0x11, 0x0E, 0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0xD0, 0x2E}), 1);
  EXPECT_EQ(SentContaining(Capture(0), {0x52, 0x11, 0x0E, 0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF}), 1);
  EXPECT_EQ(SentContaining(Capture(0), {0x90, 0x11, 0x0E, 0x01, 0xFF, 0x30}), 1);
  EXPECT_EQ(SentContaining(Capture(1), {0x11, 0x0E, 0x0C, 0xFF, 0x30}), 0);

  // GetElementAttributes built from ids 0, 1, 7, 8: count 2, parameter length 17; the 1,190
  // parameter bytes of B's built answer come back in 502 + 502 + 186, collected by two
  // continuation requests into one response of packet type 0, which parses into both attributes.
  EXPECT_EQ(a.GetInt("elem_bld"), AVRC_STS_NO_ERROR);
  EXPECT_EQ(b.GetInt("elem_bld"), AVRC_STS_NO_ERROR);
  EXPECT_EQ(a.GetInt("elem_cmd"), 0);
  EXPECT_EQ(b.GetInt("elem_label"), 6);
  EXPECT_EQ(b.Get("elem_cmd"), "200000110000000000000000020000000100000007");
  EXPECT_EQ(a.Get("elem_rsp_head"), "0:6:12:200004A6");
  EXPECT_EQ(a.GetInt("elem_rsp_len"), 4 + 1190);
  EXPECT_EQ(a.Get("elem_parsed"), "4,1/600/ok,7/573/ok");
  EXPECT_EQ(SentContaining(Capture(0), {0x48, 0x00, 0x00, 0x19, 0x58, 0x20, 0x01, 0x01, 0xF6}), 1);
  EXPECT_EQ(SentContaining(Capture(0), {0x48, 0x00, 0x00, 0x19, 0x58, 0x20, 0x02, 0x01, 0xF6}), 1);
  EXPECT_EQ(SentContaining(Capture(0), {0x48, 0x00, 0x00, 0x19, 0x58, 0x20, 0x03, 0x00, 0xBA}), 1);
  EXPECT_EQ(SentContaining(Capture(1), {0x00, 0x48, 0x00, 0x00, 0x19, 0x58, 0x40, 0x00, 0x00, 0x01, 0x20}), 2);

  // Browsing: ERTM on PSM 0x1B, a folder listing each way, an over-long message refused.
  EXPECT_EQ(a.GetInt("browse_open"), 0);
  EXPECT_EQ(a.GetInt("browse_event"), 0);
  EXPECT_EQ(a.GetInt("browse_mtu"), 1008);
  EXPECT_EQ(a.GetInt("folder_bld"), AVRC_STS_NO_ERROR);
  EXPECT_EQ(b.GetInt("folder_bld"), AVRC_STS_NO_ERROR);
  EXPECT_EQ(a.GetInt("folder_cmd"), 0);
  EXPECT_EQ(a.GetInt("browse_too_big"), 5);
  EXPECT_EQ(b.Get("folder_cmd"), "71000A00000000000000000900");
  // Status 4, UID counter 1, two items in 62 parameter bytes.
  EXPECT_EQ(a.Get("folder_rsp").substr(0, 24), "255:7:2:71003E0400010002");
  EXPECT_EQ(a.Get("folder_parsed"), "4,uid1,2/Songs,3/Track/1=Track");

  // The unanswered command: event 8 with its label after 2 s, and the queued one went out.
  EXPECT_EQ(a.GetInt("status_cmd"), 0);
  EXPECT_EQ(a.GetInt("caps_cmd"), 0);
  EXPECT_EQ(a.GetInt("timeout_label"), 10);
  EXPECT_GE(a.GetInt("timeout_after_ms"), 1000);
  EXPECT_LE(a.GetInt("timeout_after_ms"), 3000);
  EXPECT_EQ(b.GetInt("caps_label"), 11);
  EXPECT_EQ(a.GetInt("msgs"), 5);
  EXPECT_EQ(a.GetInt("close_event"), 0);

  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

}  // namespace
