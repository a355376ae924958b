// The BTA AV source on A (av-source, av_role.cpp) streaming to two AVDTP test sinks, B and C, each
// in its own process on hub time. With Multi-AV (the controller's vendor bit and the feature), the
// two started streams share the group: each media buffer leaves A once, on the group handle, and
// A's controller hands it to both. When C's stream closes, the group ends and what was queued for
// it goes on to B's stream, so that B still gets every buffer in order. A stream that a peer opens
// while another plays is started by A on its own when the application asked for that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr uint16_t kMultiAvHandle = 0x0AAA;
constexpr size_t kGroupHeader = 8;  // handle, length, member count, mode map, payload length
constexpr int kPackets = 60;
constexpr int kCloseAfter = 30;

uint16_t U16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

TEST(AvThreeStackTest, TwoStartedSinksShareTheGroupAndTheQueueMovesBackWhenOneCloses) {
  testsupport::TempFolder dir("av-three-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--peer2",
            stacklink::StackHarness::ControllerAddress(1), "--features", "0x0080", "--packets",
            std::to_string(kPackets), "--close2-after", std::to_string(kCloseAfter)}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("B:\n" + b.output + "C:\n" + c.output + "A:\n" + a.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("open2_status"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("given"), kPackets);
  EXPECT_EQ(a.GetInt("suspend_status"), 0);
  EXPECT_EQ(a.GetInt("close_evt"), 2);
  for (const auto* sink : {&b, &c}) {
    EXPECT_EQ(sink->GetInt("start_ind"), 1);
    EXPECT_EQ(sink->GetInt("media_bad"), 0);
    EXPECT_EQ(sink->GetInt("close_ind"), 1);
  }

  // A's group packets: two members each, every one reached C, and B got them and the rest.
  int group = 0;
  for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(dir.File("controller-2.btsnoop"))) {
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < kGroupHeader) continue;
    if ((U16At(p.bytes, 0) & 0x0FFF) != kMultiAvHandle) continue;
    ++group;
    EXPECT_EQ(p.bytes[4], 2);
  }
  EXPECT_GE(group, kCloseAfter);
  EXPECT_LT(group, kPackets);
  EXPECT_EQ(c.GetInt("media"), group);
  EXPECT_EQ(b.GetInt("media"), kPackets);
  // The group's own sequence numbers, then B's stream's again from its start: one turn back.
  EXPECT_EQ(b.GetInt("seq_gaps"), 1);
  EXPECT_EQ(c.GetInt("seq_gaps"), 0);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
  EXPECT_EQ(testsupport::CheckCaptureWithoutVendorAcl(dir.File("controller-2.btsnoop"), {kMultiAvHandle}), group);
}

// A streams to B; 3 s later C opens a stream to A's second SEP. With the acceptor-start feature A
// reports that stream's open as starting and starts it itself: C is told to start and gets media.
TEST(AvThreeStackTest, StreamOpenedByAPeerWhileAnotherPlaysIsStartedAutomatically) {
  testsupport::TempFolder dir("av-three-stack-acp-start");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "avdt-sink", "--open-peer", stacklink::StackHarness::ControllerAddress(2), "--open-seid", "2",
            "--open-at-ms", "4000"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--streams", "2",
            "--features", "0x0800", "--packets", "20"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("B:\n" + b.output + "C:\n" + c.output + "A:\n" + a.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(c.GetInt("open_err"), 0);
  EXPECT_EQ(a.Get("open_list"), "65:0:0,66:0:1");
  EXPECT_EQ(a.Get("start_list"), "65:0:1,66:0:1");
  EXPECT_EQ(a.GetInt("close_evt"), 2);
  for (const auto* sink : {&b, &c}) {
    EXPECT_EQ(sink->GetInt("start_ind"), 1);
    EXPECT_EQ(sink->GetInt("media"), 20);
    EXPECT_EQ(sink->GetInt("media_bad"), 0);
    EXPECT_EQ(sink->GetInt("close_ind"), 1);
  }
  for (int node : {0, 1, 2}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

}  // namespace
