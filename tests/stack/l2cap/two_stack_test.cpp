// Two stacks, each in its own process, on one simulated air with hub time: B scans and serves a
// PSM, A connects to it, both configure MTU 1691, a 1500-byte SDU crosses as one, a channel
// disconnect from either side and the idle-link time-out take the link down. Run on both stock
// controller profiles: 1021-byte buffers, and one 192-byte buffer (every packet waits for its
// credit). The controllers' captures are checked packet by packet and with the analysers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kPsm = 0x1001;
constexpr uint16_t kMtu = 1691;
constexpr int kSdu = 1500;
constexpr long long kIdleTimeoutMs = 3000;  // the link's inactivity time-out after its last channel

// HCI opcodes and event codes the capture is checked for.
constexpr uint16_t kOpCreateConnection = 0x0405;
constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpAcceptConnection = 0x0409;
constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
constexpr uint8_t kEvDisconnectionComplete = 0x05;
constexpr uint8_t kReasonLocalHost = 0x13;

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

struct Case {
  const char* name;
  const char* profile;
  const char* disconnect;  // the side that closes the channel
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TwoStackTest : public ::testing::TestWithParam<Case> {
 protected:
  testsupport::TempFolder dir_{std::string("two-stack-") + GetParam().name};
};

TEST_P(TwoStackTest, ChannelOpensCarriesOneSduAndTheIdleLinkCloses) {
  const Case& c = GetParam();
  sim::Profile profile;
  ASSERT_TRUE(sim::ProfileByName(c.profile, &profile));
  stacklink::StackHarness harness(stacklink::SiblingExecutable("l2cap_two_stack_node"), dir_.path());
  const std::vector<std::string> common = {"--psm", std::to_string(kPsm), "--mtu", std::to_string(kMtu),
                                           "--sdu", std::to_string(kSdu), "--disconnect", c.disconnect};
  stacklink::NodeSpec server{{"--role", "server"}};
  stacklink::NodeSpec client{{"--role", "client", "--peer", stacklink::StackHarness::ControllerAddress(0)}};
  server.args.insert(server.args.end(), common.begin(), common.end());
  client.args.insert(client.args.end(), common.begin(), common.end());

  const auto start = std::chrono::steady_clock::now();
  const stacklink::RunResult run = harness.Run({server, client}, profile);
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  for (const auto* node : {&b, &a}) {
    ASSERT_TRUE(node->ended) << node->output;
    EXPECT_EQ(node->exit_code, 0) << node->output;
    EXPECT_EQ(node->Get("status"), "done") << node->output;
  }
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  EXPECT_EQ(b.Get("address"), stacklink::StackHarness::ControllerAddress(0));
  EXPECT_EQ(a.Get("address"), stacklink::StackHarness::ControllerAddress(1));
  EXPECT_EQ(b.GetInt("registered_psm"), kPsm);

  // Both ends open with the other's MTU; A learned B's extended features on the way.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), kMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kMtu);
  EXPECT_EQ(a.GetInt("peer_features_known"), 1);
  EXPECT_GE(a.GetInt("open_ms"), 1000);

  // One SDU, whole and intact.
  EXPECT_EQ(a.GetInt("data_write"), 1);
  EXPECT_EQ(b.GetInt("sdus"), 1);
  EXPECT_EQ(b.GetInt("first_sdu_len"), kSdu);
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
  const testsupport::Capture fa(run.capture_dir + "/controller-1.btsnoop");
  const testsupport::Capture fb(run.capture_dir + "/controller-0.btsnoop");
  EXPECT_EQ(fa.error(), "");
  EXPECT_EQ(fb.error(), "");
  const std::vector<uint16_t> fa_commands = fa.SentOpcodes();
  const std::vector<uint16_t> fb_commands = fb.SentOpcodes();
  EXPECT_TRUE(Has(fa_commands, kOpCreateConnection));
  EXPECT_TRUE(Has(fb_commands, kOpWriteScanEnable));
  EXPECT_TRUE(Has(fb_commands, kOpAcceptConnection));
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
  testsupport::CheckCapture(run.capture_dir + "/controller-0.btsnoop");
  testsupport::CheckCapture(run.capture_dir + "/controller-1.btsnoop");

  // Seconds of virtual time, no real waits behind them.
  std::printf("two-stack %s: %lld ms virtual in %lld ms real\n", c.name, a.GetInt("end_ms"),
              static_cast<long long>(real_ms));
}

INSTANTIATE_TEST_SUITE_P(Profiles, TwoStackTest,
                         ::testing::Values(Case{"Default_ClientCloses", "default", "client"},
                                           Case{"Default_ServerCloses", "default", "server"},
                                           Case{"Small_ClientCloses", "small", "client"},
                                           Case{"Small_ServerCloses", "small", "server"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
