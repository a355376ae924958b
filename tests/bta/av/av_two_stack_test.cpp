// The BTA AV source on A (the stack node's av-source role, av_role.cpp) against the AVDTP test sink
// on B (avdt-sink with its A2DP record), each in its own process on hub time: A opens, starts,
// streams 200 media packets that B checks one by one (payload type 0x60, sequence and time stamps
// without a gap), stops with suspend and closes. A's capture shows the start's flush time-out and
// its return to infinite. In a second run A reconfigures the started stream instead of stopping it:
// the stream is suspended and reconfigured in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kWriteAutoFlushTimeout = 0x0C28;
constexpr int kPackets = 200;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class AvTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"av-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(AvTwoStackTest, SourceOpensStartsStreamsAndSuspendsOnStop) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets",
            std::to_string(kPackets)}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(a.GetInt("register_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("open_starting"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("start_initiator"), 1);
  EXPECT_EQ(a.GetInt("given"), kPackets);
  EXPECT_EQ(a.GetInt("suspend_status"), 0);
  EXPECT_EQ(a.GetInt("suspend_initiator"), 1);
  EXPECT_EQ(a.GetInt("close_evt"), 1);
  EXPECT_EQ(a.GetInt("delay"), 1500);
  // ENABLE, REGISTER, OPEN, START, SUSPEND, CLOSE, in that order and nothing else.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,15,3");

  EXPECT_EQ(b.GetInt("config_ind"), 1);
  EXPECT_EQ(b.GetInt("open_ind"), 1);
  EXPECT_EQ(b.GetInt("start_ind"), 1);
  EXPECT_EQ(b.GetInt("media"), kPackets);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("first_seq"), 0);
  EXPECT_EQ(b.GetInt("last_seq"), kPackets - 1);
  EXPECT_EQ(b.GetInt("suspend_ind"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);

  // Flush time-out: 120 ms (192 slots) while streaming, infinite (0) once stopped.
  const testsupport::Capture capture(Capture(1));
  std::vector<uint16_t> timeouts;
  for (const testsupport::Bytes& params : capture.SentCommands(kWriteAutoFlushTimeout)) {
    ASSERT_EQ(params.size(), 4u);
    timeouts.push_back(static_cast<uint16_t>(params[2] | (params[3] << 8)));
  }
  EXPECT_EQ(timeouts, (std::vector<uint16_t>{192, 0}));
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

TEST_F(AvTwoStackTest, ReconfigurationOfAStartedStreamSuspendsAndReconfiguresInPlace) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets", "20",
            "--reconfig", "1"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("reconfig_status"), 0);
  // No SUSPEND_EVT: the suspend belongs to the reconfiguration.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,14,3");
  EXPECT_EQ(b.GetInt("media"), 20);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("suspend_ind"), 1);
  EXPECT_EQ(b.GetInt("reconfig_ind"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

}  // namespace
