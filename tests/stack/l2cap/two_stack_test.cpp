// Two stacks, each in its own process (the stack node's L2CAP roles), on one simulated air with hub
// time: B scans and serves a PSM, A connects to it and both configure MTU 1691.
// * One 1500-byte SDU crosses whole, a channel disconnect from either side and the idle-link
//   time-out take the link down; on both stock controller profiles (1021-byte buffers, and one
//   192-byte buffer where every packet waits for its credit).
// * 100 kB cross both ways between a default controller and a small one at once.
// * The link between the controllers is lost in the middle of a 100 kB transfer: both sides see the
//   channel close and the link go down with the supervision time-out, and give back every buffer.
//   The same for the one left when its peer is switched off in the middle, and a peer that stops
//   answering pages just before A pages it.
// * A buffer that a node never gives back shows in the count at its end.
// The controllers' captures are checked packet by packet and with the analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/clean_end.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kPsm = 0x1001;
constexpr uint16_t kMtu = 1691;
constexpr int kSdu = 1500;
constexpr long long kBulkBytes = 100 * 1024;
constexpr long long kIdleTimeoutMs = 3000;         // the link's inactivity time-out after its last channel
constexpr long long kSupervisionTimeoutMs = 20000;  // the controllers' default

// HCI opcodes, event codes and reasons the captures are checked for.
constexpr uint16_t kOpCreateConnection = 0x0405;
constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpAcceptConnection = 0x0409;
constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
constexpr uint8_t kEvDisconnectionComplete = 0x05;
constexpr uint8_t kReasonLocalHost = 0x13;
constexpr uint8_t kReasonSupervisionTimeout = 0x08;

// L2CAP signalling codes.
constexpr uint8_t kSigConnReq = 0x02, kSigConnRsp = 0x03, kSigCfgReq = 0x04, kSigCfgRsp = 0x05,
                  kSigDiscReq = 0x06, kSigDiscRsp = 0x07, kSigInfoReq = 0x0A, kSigInfoRsp = 0x0B;

bool Has(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// True when `seq` holds `want` in this order (other codes may stand between).
bool InOrder(const std::vector<uint8_t>& seq, const std::vector<uint8_t>& want) {
  size_t i = 0;
  for (uint8_t c : seq) {
    if (i < want.size() && c == want[i]) ++i;
  }
  return i == want.size();
}

// B (node 0) serves, A (node 1) connects to it.
stacklink::NodeSpec Server(std::vector<std::string> args) {
  args.insert(args.begin(), {"--role", "l2cap-server", "--psm", std::to_string(kPsm), "--mtu", std::to_string(kMtu)});
  return {args};
}
stacklink::NodeSpec Client(std::vector<std::string> args) {
  args.insert(args.begin(), {"--role", "l2cap-client", "--psm", std::to_string(kPsm), "--mtu", std::to_string(kMtu),
                             "--peer", stacklink::StackHarness::ControllerAddress(0)});
  return {args};
}

class TwoStack {
 protected:
  stacklink::RunResult RunNodes(stacklink::StackHarness& harness, const std::vector<stacklink::NodeSpec>& nodes) {
    const auto start = std::chrono::steady_clock::now();
    stacklink::RunResult run = harness.Run(nodes);
    real_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return run;
  }
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }

  testsupport::TempFolder dir_{"two-stack-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  long long real_ms_ = 0;
};

struct Case {
  const char* name;
  const char* profile;
  const char* disconnect;  // the side that closes the channel
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TwoStackTest : public TwoStack, public ::testing::TestWithParam<Case> {};

TEST_P(TwoStackTest, ChannelOpensCarriesOneSduAndTheIdleLinkCloses) {
  const Case& c = GetParam();
  sim::Profile profile;
  ASSERT_TRUE(sim::ProfileByName(c.profile, &profile));
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  std::vector<stacklink::NodeSpec> nodes = {
      Server({"--peer-bytes", std::to_string(kSdu), "--disconnect", c.disconnect}),
      Client({"--bytes", std::to_string(kSdu), "--sdu", std::to_string(kSdu), "--disconnect", c.disconnect})};
  for (auto& n : nodes) n.profile = profile;
  const stacklink::RunResult run = RunNodes(harness, nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) ExpectCleanEnd(*node);
  EXPECT_EQ(b.Get("address"), stacklink::StackHarness::ControllerAddress(0));
  EXPECT_EQ(a.Get("address"), stacklink::StackHarness::ControllerAddress(1));
  EXPECT_EQ(b.GetInt("registered_psm"), kPsm);

  // Both ends open with the other's MTU; A learned B's extended features on the way.
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("peer_mtu"), kMtu);
  }
  EXPECT_EQ(a.GetInt("peer_features_known"), 1);
  EXPECT_GE(a.GetInt("open_ms"), 1000);

  // One SDU, whole and intact, and nothing after it but B's end mark.
  EXPECT_EQ(a.GetInt("sent"), kSdu);
  EXPECT_EQ(a.GetInt("refused"), 0);
  EXPECT_EQ(b.GetInt("sdus"), 1);
  EXPECT_EQ(b.GetInt("largest_sdu"), kSdu);
  EXPECT_EQ(b.GetInt("bad_sdus"), 0);
  EXPECT_EQ(b.GetInt("sdus_total"), 1);

  // The closing side gets the confirmation, the other the indication; then the idle link goes.
  const bool client_closes = std::string(c.disconnect) == "client";
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(b.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("closed_by_peer"), client_closes ? 0 : 1);
  EXPECT_EQ(b.GetInt("closed_by_peer"), client_closes ? 1 : 0);
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("link_ups"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
    const long long idle = node->GetInt("link_down_ms") - node->GetInt("closed_ms");
    EXPECT_GE(idle, kIdleTimeoutMs - 100);
    EXPECT_LE(idle, kIdleTimeoutMs + 1500);
  }

  // What crossed, as the controllers saw it.
  const testsupport::Capture fa(Capture(1));
  const testsupport::Capture fb(Capture(0));
  EXPECT_EQ(fa.error(), "");
  EXPECT_EQ(fb.error(), "");
  EXPECT_TRUE(Has(fa.SentOpcodes(), kOpCreateConnection));
  EXPECT_TRUE(Has(fb.SentOpcodes(), kOpWriteScanEnable));
  EXPECT_TRUE(Has(fb.SentOpcodes(), kOpAcceptConnection));
  EXPECT_TRUE(InOrder(fa.SignallingCodes(false), {kSigInfoReq, kSigConnReq, kSigCfgReq}));
  EXPECT_TRUE(InOrder(fa.SignallingCodes(true), {kSigInfoRsp, kSigConnRsp}));
  EXPECT_TRUE(InOrder(fb.SignallingCodes(true), {kSigInfoReq, kSigConnReq}));
  EXPECT_TRUE(InOrder(fb.SignallingCodes(false), {kSigInfoRsp, kSigConnRsp}));
  for (const testsupport::Capture* f : {&fa, &fb}) {
    EXPECT_TRUE(InOrder(f->SignallingCodes(false), {kSigCfgReq}));
    EXPECT_TRUE(InOrder(f->SignallingCodes(false), {kSigCfgRsp}));
  }
  const testsupport::Capture& closer = client_closes ? fa : fb;
  const testsupport::Capture& other = client_closes ? fb : fa;
  EXPECT_TRUE(InOrder(closer.SignallingCodes(false), {kSigDiscReq}));
  EXPECT_TRUE(InOrder(other.SignallingCodes(false), {kSigDiscRsp}));
  // The SDU went in controller-sized pieces, each of them answered with a credit.
  EXPECT_LE(fa.LargestHostAclPayload(), profile.acl_data_length);
  EXPECT_GE(fa.HostAclPackets(), (kSdu + 4 + profile.acl_data_length - 1) / profile.acl_data_length);
  EXPECT_EQ(fa.CompletedPackets(), fa.HostAclPackets());
  EXPECT_EQ(fb.CompletedPackets(), fb.HostAclPackets());
  // The idle link is dropped by the hosts (each runs its own idle time-out, so both may send the
  // Disconnect, reason 0x13), and both see it go once.
  std::vector<testsupport::Bytes> disconnects = fa.SentCommands(kOpDisconnect);
  for (const auto& d : fb.SentCommands(kOpDisconnect)) disconnects.push_back(d);
  EXPECT_GE(disconnects.size(), 1u);
  for (const auto& d : disconnects) {
    ASSERT_EQ(d.size(), 3u);  // handle, reason
    EXPECT_EQ(d[2], kReasonLocalHost);
  }
  EXPECT_EQ(fa.Events(kEvDisconnectionComplete).size(), 1u);
  EXPECT_EQ(fb.Events(kEvDisconnectionComplete).size(), 1u);
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));

  // Seconds of virtual time, no real waits behind them.
  std::printf("two-stack %s: %lld ms virtual in %lld ms real\n", c.name, a.GetInt("end_ms"), real_ms_);
}

INSTANTIATE_TEST_SUITE_P(Profiles, TwoStackTest,
                         ::testing::Values(Case{"Default_ClientCloses", "default", "client"},
                                           Case{"Default_ServerCloses", "default", "server"},
                                           Case{"Small_ClientCloses", "small", "client"},
                                           Case{"Small_ServerCloses", "small", "server"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class TwoStackRunTest : public TwoStack, public ::testing::Test {};

TEST_F(TwoStackRunTest, DefaultAndSmallControllersCarry100kBothWays) {
  // B has one 192-byte buffer, A eight of 1021 bytes: each host cuts its packets to its own
  // controller and waits for that controller's credits.
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::vector<std::string> bulk = {"--bytes", std::to_string(kBulkBytes), "--peer-bytes",
                                         std::to_string(kBulkBytes), "--sdu", std::to_string(kSdu)};
  std::vector<stacklink::NodeSpec> nodes = {Server(bulk), Client(bulk)};
  nodes[0].profile = sim::SmallBufferProfile();
  nodes[1].profile = sim::DefaultProfile();
  const stacklink::RunResult run = RunNodes(harness, nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("acl_pkt_size"), nodes[0].profile.acl_data_length + 4);
  EXPECT_EQ(a.GetInt("acl_pkt_size"), nodes[1].profile.acl_data_length + 4);

  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("sent"), kBulkBytes);
    EXPECT_EQ(node->GetInt("refused"), 0);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBulkBytes);
    EXPECT_EQ(node->GetInt("sdus"), (kBulkBytes + kSdu - 1) / kSdu);
    EXPECT_EQ(node->GetInt("largest_sdu"), kSdu);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
    EXPECT_EQ(node->GetInt("closed"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
  }
  EXPECT_EQ(a.GetInt("done_marks"), 1);

  for (int n : {0, 1}) {
    const testsupport::Capture f(Capture(n));
    EXPECT_EQ(f.error(), "");
    EXPECT_LE(f.LargestHostAclPayload(), nodes[n].profile.acl_data_length) << "controller " << n;
    EXPECT_GE(f.HostAclPackets(), kBulkBytes / nodes[n].profile.acl_data_length) << "controller " << n;
    EXPECT_EQ(f.CompletedPackets(), f.HostAclPackets()) << "controller " << n;
    testsupport::CheckCapture(Capture(n));
  }
  std::printf("two-stack default and small, 100 kB both ways: %lld ms virtual in %lld ms real\n",
              a.GetInt("transfer_ms"), real_ms_);
}

TEST_F(TwoStackRunTest, LinkLostMidTransferClosesBothSidesAfterTheSupervisionTimeout) {
  // On small controllers (every packet waits for its credit) the channel opens at about 1 s and
  // the transfer runs for half a second; the link between the controllers is lost in the middle of
  // it. Nobody closes anything: the controllers report the loss after the supervision time-out, and
  // each stack takes the channel and the link down and gives back what it held for them.
  constexpr uint64_t kDropMs = 1300;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.DropLinkAt(kDropMs, 0, 1);
  const std::vector<std::string> bulk = {"--bytes",      std::to_string(kBulkBytes), "--peer-bytes",
                                         std::to_string(kBulkBytes), "--sdu", std::to_string(kSdu),
                                         "--disconnect", "none"};
  std::vector<stacklink::NodeSpec> nodes = {Server(bulk), Client(bulk)};
  for (auto& n : nodes) n.profile = sim::SmallBufferProfile();
  const stacklink::RunResult run = RunNodes(harness, nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) ExpectCleanEnd(*node);

  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_LT(node->GetInt("open_ms"), static_cast<long long>(kDropMs));
    // Cut off in the middle: some bytes arrived, not all, and those intact.
    EXPECT_GT(node->GetInt("rx_bytes"), 0);
    EXPECT_LT(node->GetInt("rx_bytes"), kBulkBytes);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
    // The channel and the link go together, with the loss's reason, once the time-out has run.
    EXPECT_EQ(node->GetInt("closed"), 1);
    EXPECT_EQ(node->GetInt("closed_by_peer"), 1);
    EXPECT_EQ(node->GetInt("link_ups"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
    EXPECT_EQ(node->GetInt("link_down_reason"), kReasonSupervisionTimeout);
    EXPECT_GE(node->GetInt("link_down_ms"), static_cast<long long>(kDropMs) + kSupervisionTimeoutMs);
    EXPECT_LE(node->GetInt("link_down_ms"), static_cast<long long>(kDropMs) + kSupervisionTimeoutMs + 100);
    EXPECT_EQ(node->GetInt("closed_ms"), node->GetInt("link_down_ms"));
  }

  for (int n : {0, 1}) {
    const testsupport::Capture f(Capture(n));
    EXPECT_EQ(f.error(), "");
    EXPECT_TRUE(f.SentCommands(kOpDisconnect).empty()) << "controller " << n;
    const std::vector<testsupport::Bytes> down = f.Events(kEvDisconnectionComplete);
    ASSERT_EQ(down.size(), 1u) << "controller " << n;
    ASSERT_EQ(down[0].size(), 4u);  // status, handle, reason
    EXPECT_EQ(down[0][0], 0x00);
    EXPECT_EQ(down[0][3], kReasonSupervisionTimeout);
    testsupport::CheckCapture(Capture(n));
  }
  std::printf("two-stack link loss: %lld ms virtual in %lld ms real\n", a.GetInt("end_ms"), real_ms_);
}

TEST_F(TwoStackRunTest, PeerSwitchedOffMidTransferLeavesTheOtherToTheSupervisionTimeout) {
  constexpr uint64_t kStopMs = 1300;  // in the middle of the transfer (see the test above)
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.StopNodeAt(kStopMs, 0);
  const std::vector<std::string> bulk = {"--bytes", std::to_string(kBulkBytes), "--peer-bytes",
                                         std::to_string(kBulkBytes), "--sdu", std::to_string(kSdu)};
  std::vector<stacklink::NodeSpec> nodes = {Server(bulk), Client(bulk)};
  for (auto& n : nodes) n.profile = sim::SmallBufferProfile();
  const stacklink::RunResult run = RunNodes(harness, nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  EXPECT_TRUE(b.stopped);
  EXPECT_EQ(b.Get("status"), "");
  ExpectCleanEnd(a);
  EXPECT_GT(a.GetInt("rx_bytes"), 0);
  EXPECT_LT(a.GetInt("rx_bytes"), kBulkBytes);
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("link_down_reason"), kReasonSupervisionTimeout);
  EXPECT_EQ(a.GetInt("link_down_ms"), static_cast<long long>(kStopMs) + kSupervisionTimeoutMs);
}

TEST_F(TwoStackRunTest, PeerThatStopsAnsweringPagesBeforeThePageFailsTheChannel) {
  // B scans from start-up; half a second before A pages it (at 1 s), B's controller stops answering.
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.ChangeFaultsAt(500, 0, [](sim::Faults& f) { f.ignore_pages = true; });
  const stacklink::RunResult run = RunNodes(harness, {Server({}), Client({"--bytes", std::to_string(kSdu)})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ExpectCleanEnd(a);
  EXPECT_NE(a.GetInt("connect_req_lcid"), 0);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_GT(a.GetInt("connect_result"), 0);
  EXPECT_EQ(a.GetInt("link_ups"), 0);
  // The page ran into its time-out (5.12 s by default).
  EXPECT_GE(a.GetInt("end_ms"), 1000 + 5120);
  EXPECT_EQ(b.GetInt("open"), 0);
}

TEST_F(TwoStackRunTest, ABufferANodeNeverGivesBackIsCountedAtTheEnd) {
  // The end count sees one lost buffer: A takes one once up and keeps it, B (not scanning, so the
  // page fails) loses none.
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run =
      RunNodes(harness, {Server({"--scan", "0"}), Client({"--bytes", std::to_string(kSdu), "--keep-buffers", "1"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ExpectCleanEnd(b);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("buffers_left"), 1);
}

}  // namespace
