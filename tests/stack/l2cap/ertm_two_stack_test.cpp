// Two stacks in enhanced retransmission and streaming modes on the simulated air (hub time), with
// the air losing, cutting short (flush time-out) and corrupting ACL data both ways from a seed, as
// a real baseband does; what arrives arrives in order and once:
// * ERTM: every SDU arrives once, whole and in order, both ways; the receivers asked for the lost
//   frames again (REJ/SREJ) and every GKI buffer came back.
// * A peer that goes silent one way is disconnected after max transmit polls (2 s + 3 x 12 s).
// * Streaming: lost frames cost their SDUs, every SDU that arrives is whole and correct, and
//   nothing is retransmitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kPsm = 0x1001;
constexpr int kSdu = 1500;
constexpr uint64_t kSilentFromMs = 2000;  // B's side of the link goes silent, mid-transfer

stacklink::NodeSpec Server(std::vector<std::string> args) {
  args.insert(args.begin(), {"--role", "l2cap-server", "--psm", std::to_string(kPsm)});
  stacklink::NodeSpec spec;
  spec.args = args;
  return spec;
}
stacklink::NodeSpec Client(std::vector<std::string> args) {
  args.insert(args.begin(), {"--role", "l2cap-client", "--psm", std::to_string(kPsm), "--peer",
                             stacklink::StackHarness::ControllerAddress(0)});
  stacklink::NodeSpec spec;
  spec.args = args;
  return spec;
}

// Control words of the FCR frames one side sent (host to controller, start fragments on a dynamic CID).
std::vector<uint16_t> SentControlWords(const testsupport::Capture& c) {
  std::vector<uint16_t> out;
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < 10) continue;
    if (((p.bytes[1] >> 4) & 3) == 1) continue;  // continuation
    const uint16_t cid = testsupport::U16(p.bytes, 6);
    if (cid >= 0x40) out.push_back(testsupport::U16(p.bytes, 8));
  }
  return out;
}
int CountSFrames(const std::vector<uint16_t>& ctrls, int type) {
  int n = 0;
  for (uint16_t c : ctrls) n += (c & 1) && ((c >> 2) & 3) == type;
  return n;
}
int CountIFrames(const std::vector<uint16_t>& ctrls) {
  int n = 0;
  for (uint16_t c : ctrls) n += (c & 1) == 0;
  return n;
}

// `loss` of the data frames lost whole, and one in a hundred cut short by the flush time-out.
sim::AclAirFaults Faulty(uint32_t seed, double loss) {
  sim::AclAirFaults f;
  f.drop_rate = loss;
  f.flush_rate = 0.01;
  f.seed = seed;
  f.data_channels_only = true;
  return f;
}

class ErtmTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"ertm-two-stack-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The lossy soak, 1 % of the frames cut short and a few corrupted (the FCS catches them) besides
// the loss: 5 % lost at max transmit 10, and 1 % at the common max transmit 3. Three tries leave
// room for two losses in one frame's recovery (the frame, the SREJ or REJ that asks for it, the
// poll after the retransmission time-out and its answer all count); over the megabyte each way,
// some recovery loses twice once 2 % or more are lost.
struct Soak {
  int max_transmit;
  double loss;
};
class ErtmLossySoakTest : public ErtmTwoStackTest, public ::testing::WithParamInterface<Soak> {};

TEST_P(ErtmLossySoakTest, EverySduArrivesOnceAndInOrderThroughALossyAir) {
  constexpr long long kBytes = 1024 * 1024;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::vector<std::string> common = {"--mode", "ertm", "--bytes", std::to_string(kBytes), "--peer-bytes",
                                           std::to_string(kBytes), "--sdu", std::to_string(kSdu), "--mtu", "1691",
                                           "--max-tx", std::to_string(GetParam().max_transmit)};
  const double loss = GetParam().loss;
  std::vector<stacklink::NodeSpec> nodes = {Server(common), Client(common)};
  nodes[0].faults = [loss](sim::Faults& f) { f.acl_air = Faulty(11, loss); };
  nodes[1].faults = [loss](sim::Faults& f) {
    f.acl_air = Faulty(29, loss);
    f.acl_air.corrupt = {40, 41, 300};
  };
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&a, &b}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("mode"), 3);
    EXPECT_EQ(node->GetInt("tx_mps"), 1010);
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("sdus"), (kBytes + kSdu - 1) / kSdu);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
    EXPECT_EQ(node->GetInt("closed"), 1);
  }
  EXPECT_EQ(a.GetInt("done_marks"), 1);
  // Lost frames were asked for again and sent again.
  for (int n : {0, 1}) {
    const auto ctrls = SentControlWords(testsupport::Capture(Capture(n)));
    EXPECT_GT(CountSFrames(ctrls, 1) + CountSFrames(ctrls, 3), 0) << "node " << n << ": no REJ or SREJ";
    // Each 1500-byte SDU leaves as two frames (MPS 1010), the server's end mark as one more.
    const int first_time = static_cast<int>((kBytes + kSdu - 1) / kSdu) * 2 + (n == 0 ? 1 : 0);
    EXPECT_GT(CountIFrames(ctrls), first_time) << "node " << n << ": nothing retransmitted";
  }
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

INSTANTIATE_TEST_SUITE_P(MaxTransmit, ErtmLossySoakTest,
                         ::testing::Values(Soak{10, 0.05}, Soak{3, 0.01}),
                         [](const ::testing::TestParamInfo<Soak>& info) {
                           return std::to_string(info.param.max_transmit) + "_loss" +
                                  std::to_string(static_cast<int>(info.param.loss * 100 + 0.5)) + "pct";
                         });

TEST_F(ErtmTwoStackTest, PeerSilentOneWayIsDisconnectedAfterMaxTransmitPolls) {
  // A goes on sending; from 2 s on nothing B sends reaches A. A polls every 12 s after its first
  // unanswered frame's 2 s, and gives up after the third poll.
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  std::vector<stacklink::NodeSpec> nodes = {
      Server({"--mode", "ertm", "--peer-bytes", std::to_string(10 * 1024 * 1024), "--disconnect", "none"}),
      Client({"--mode", "ertm", "--bytes", std::to_string(10 * 1024 * 1024), "--sdu", "1000", "--disconnect", "none"})};
  nodes[0].faults = [](sim::Faults& f) { f.acl_air.silent_from_ms = kSilentFromMs; };
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("client:\n" + a.output);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("closed_by_peer"), 1);  // its own disconnection, reported as an indication
  const long long after = a.GetInt("closed_ms") - static_cast<long long>(kSilentFromMs);
  EXPECT_GE(after, 37000);
  EXPECT_LE(after, 39000);
  const auto ctrls = SentControlWords(testsupport::Capture(Capture(1)));
  int polls = 0;
  for (uint16_t c : ctrls) polls += (c & 1) && (c & 0x10);
  EXPECT_GE(polls, 3);
  // Unsegmented I-frames, S-frames and polls, as the analysers read them.
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

TEST_F(ErtmTwoStackTest, StreamingDeliversOnlyWholeSdusAndRetransmitsNothing) {
  constexpr long long kBytes = 200 * 1024;
  constexpr int kStreamSdu = 1500;  // four frames each (B asks for MPS 500): a lost one costs its SDU only
  constexpr int kMps = 500;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  std::vector<stacklink::NodeSpec> nodes = {
      Server({"--mode", "stream", "--peer-bytes", std::to_string(kBytes), "--self-describing", "1", "--mps",
              std::to_string(kMps), "--transfer-limit-ms", "20000", "--disconnect", "client"}),
      Client({"--mode", "stream", "--bytes", std::to_string(kBytes), "--sdu", std::to_string(kStreamSdu),
              "--self-describing", "1", "--transfer-limit-ms", "20000"})};
  nodes[1].faults = [](sim::Faults& f) {
    f.acl_air.drop = {20, 21, 50};
    f.acl_air.drop_rate = 0.03;
    f.acl_air.seed = 7;
    f.acl_air.data_channels_only = true;
  };
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&a, &b}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("mode"), 4);
  }
  EXPECT_EQ(a.GetInt("sent"), kBytes);
  EXPECT_GT(b.GetInt("sdus"), 0);
  EXPECT_LT(b.GetInt("rx_bytes"), kBytes);
  EXPECT_EQ(b.GetInt("bad_sdus"), 0);
  EXPECT_EQ(b.GetInt("largest_sdu"), kStreamSdu);
  // Whole SDUs only: every one that arrived has the full length, but the last one may be short.
  EXPECT_GE(b.GetInt("rx_bytes"), (b.GetInt("sdus") - 1) * static_cast<long long>(kStreamSdu));
  const auto sent = SentControlWords(testsupport::Capture(Capture(1)));
  EXPECT_EQ(CountIFrames(sent), static_cast<int>(sent.size()));  // no S-frames
  int frames = 0;
  for (long long off = 0; off < kBytes; off += kStreamSdu) {
    const long long len = std::min<long long>(kStreamSdu, kBytes - off);
    frames += static_cast<int>((len + kMps - 1) / kMps);
  }
  EXPECT_EQ(CountIFrames(sent), frames);  // none sent twice
  const auto answered = SentControlWords(testsupport::Capture(Capture(0)));
  EXPECT_EQ(CountIFrames(answered), static_cast<int>(answered.size()));  // the receiver acknowledges nothing
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

}  // namespace
