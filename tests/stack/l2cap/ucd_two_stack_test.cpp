// Connectionless datagrams between two stacks on the simulated air (ucd_role.cpp), on hub time:
// * two datagrams written back to back on a new channel each pass their own security check on
//   both sides, in order, the second right after the first; they cross on CID 2 with their PSM in
//   front; once the peer's connectionless MTU (1691) is known, a datagram one byte too long with
//   its PSM is refused;
// * toward a peer that does not announce connectionless reception, discovery reports 0 to both
//   waiting registrations and the channel goes; so it does when the link goes before the peer
//   answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

// The HID interrupt and control PSMs: the capture analysers know what travels on them.
constexpr uint16_t kPsm = 0x0013;
constexpr uint16_t kPsm2 = 0x0011;
constexpr int kLen = 100;
constexpr long long kUcdReception = 0x200;
constexpr long long kPeerUcdMtu = 1691;
constexpr uint16_t kConnectionlessCid = 2;
constexpr long long kOneTickMs = 1000;  // the channel timer's resolution

class UcdTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> receiver_args, std::vector<std::string> sender_args = {}) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    receiver_args.insert(receiver_args.begin(), {"--role", "ucd-receiver", "--psm", std::to_string(kPsm),
                                                 "--psm2", std::to_string(kPsm2)});
    sender_args.insert(sender_args.begin(),
                       {"--role", "ucd-sender", "--peer", stacklink::StackHarness::ControllerAddress(0), "--psm",
                        std::to_string(kPsm), "--psm2", std::to_string(kPsm2), "--datagrams", "2", "--len",
                        std::to_string(kLen)});
    const std::vector<stacklink::NodeSpec> nodes = {{receiver_args}, {sender_args}};
    return harness.Run(nodes);
  }
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }

  // Payloads of the ACL packets on CID 2 that the host of `node` sent.
  std::vector<testsupport::Bytes> SentConnectionless(int node) const {
    std::vector<testsupport::Bytes> out;
    for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(Capture(node))) {
      if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < 8) continue;
      if ((p.bytes[6] | (p.bytes[7] << 8)) == kConnectionlessCid) out.emplace_back(p.bytes.begin() + 8, p.bytes.end());
    }
    return out;
  }

  testsupport::TempFolder dir_{"ucd-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(UcdTwoStackTest, DatagramsPassTheirChecksInOrderAndTheMtuLimitsThem) {
  const stacklink::RunResult run = Run({"--expect", "2"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(a.GetInt("write_1"), 1);
  EXPECT_EQ(a.GetInt("write_2"), 1);
  // One outgoing check per datagram; the second starts on the channel timer's next tick.
  EXPECT_EQ(a.Get("check_types"), "3,3");
  EXPECT_GE(a.GetInt("second_check_after_ms"), 0);
  EXPECT_LE(a.GetInt("second_check_after_ms"), kOneTickMs);
  EXPECT_EQ(b.Get("check_types"), "2,2");
  EXPECT_EQ(b.GetInt("rx_datagrams"), 2);
  EXPECT_EQ(b.GetInt("rx_bytes"), 2 * kLen);
  EXPECT_EQ(b.GetInt("bad_datagrams"), 0);
  EXPECT_EQ(b.Get("rx_psms"), std::to_string(kPsm) + "," + std::to_string(kPsm));

  EXPECT_EQ(a.GetInt("reception_1"), kUcdReception);
  EXPECT_EQ(a.GetInt("reception_2"), kUcdReception);
  EXPECT_EQ(a.GetInt("mtu"), kPeerUcdMtu);
  EXPECT_EQ(a.GetInt("channel_after_discovery"), 1);
  EXPECT_EQ(a.GetInt("oversized_result"), 0);

  // On the air: the PSM in front of each datagram, in the order they were written.
  const std::vector<testsupport::Bytes> sent = SentConnectionless(1);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].size(), 2u + kLen);
    EXPECT_EQ(sent[i][0] | (sent[i][1] << 8), kPsm);
    EXPECT_EQ(sent[i][3], i + 1);
  }
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

TEST_F(UcdTwoStackTest, APeerWithoutReceptionIsReportedToEveryWaitingUser) {
  // Every feature but connectionless reception; the sender asks before the link is up.
  const stacklink::RunResult run = Run({"--mask", "0xB8"}, {"--discover-first", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("discover_1"), 1);
  EXPECT_EQ(a.GetInt("discover_2"), 1);
  EXPECT_EQ(a.GetInt("reception_1"), 0);
  EXPECT_EQ(a.GetInt("reception_2"), 0);
  EXPECT_FALSE(a.Has("write_1"));
  EXPECT_EQ(a.GetInt("mtu"), 0);  // the MTU question fails with the reception one
  EXPECT_EQ(a.GetInt("channel_after_discovery"), 0);
  EXPECT_EQ(a.GetInt("oversized_result"), 0);
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

// The peer ends the link as soon as it is up: the questions still open are answered with 0
// instead of waiting for good. The peer's features answer may or may not leave before the link
// goes (the two meet within one millisecond); the MTU question needs a second exchange and is
// always still open.
TEST_F(UcdTwoStackTest, ALinkLostBeforeTheAnswerFailsEveryWaitingUser) {
  const stacklink::RunResult run = Run({"--drop-link", "1"}, {"--discover-first", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("discover_1"), 1);
  EXPECT_EQ(a.GetInt("discover_2"), 1);
  EXPECT_TRUE(a.GetInt("reception_1") == 0 || a.GetInt("reception_1") == kUcdReception) << a.GetInt("reception_1");
  EXPECT_EQ(a.GetInt("reception_2"), a.GetInt("reception_1"));
  EXPECT_EQ(a.GetInt("mtu"), 0);
  EXPECT_EQ(a.GetInt("channel_after_discovery"), 0);
  EXPECT_FALSE(a.Has("oversized_result"));
  EXPECT_EQ(b.GetInt("rx_datagrams"), 0);
  // The sender's capture may hold a request of its host that crossed the Disconnection Complete
  // on its way to the controller, which the analysers count as an error.
  testsupport::CheckCapture(Capture(0));
}

}  // namespace
