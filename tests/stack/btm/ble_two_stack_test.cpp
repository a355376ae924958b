// Two stacks, each in its own process (the stack node's LE roles), on one simulated air with hub
// time: B advertises connectable and general discoverable with its name and a scan response, A
// discovers it by active scanning. The captures are checked packet by packet and by the analysers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kOpSetAdvParams = 0x2006;
constexpr uint16_t kOpSetAdvData = 0x2008;
constexpr uint16_t kOpSetScanRsp = 0x2009;
constexpr uint16_t kOpSetAdvEnable = 0x200A;
constexpr uint16_t kOpSetScanParams = 0x200B;
constexpr uint16_t kOpSetScanEnable = 0x200C;
constexpr uint8_t kEvLeMeta = 0x3E;

using testsupport::Bytes;

TEST(BleTwoStackTest, ActiveDiscoveryFindsTheAdvertiserWithItsScanResponse) {
  testsupport::TempFolder dir("ble-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const auto node = [](std::vector<std::string> args) {
    stacklink::NodeSpec spec;
    spec.args = std::move(args);
    return spec;
  };
  const stacklink::RunResult run = harness.Run({
      node({"--role", "le-advertiser", "--name", "Bravo", "--service", "0x180F", "--advertise-ms", "6000"}),
      node({"--role", "le-scanner", "--peer", stacklink::StackHarness::ControllerAddress(0), "--duration-s", "3"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(b.GetInt("adv_status"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 1);
  EXPECT_EQ(a.GetInt("discovery_done"), 1);
  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.Get("peer_name"), "Bravo");
  // General, no BR/EDR (B is neither discoverable nor connectable there), LE with BR/EDR by the
  // controller and host.
  EXPECT_EQ(a.GetInt("peer_flags"), 0x1E);
  EXPECT_EQ(a.GetInt("peer_service"), 0x180F);
  EXPECT_EQ(a.GetInt("discovered"), 1);

  // B: connectable advertising at 48; the Flags in front of the name follow the modes (none, then
  // connectable, general discoverable, and connectable alone again).
  const std::string b_path = dir.File("controller-0.btsnoop");
  const testsupport::Capture bc(b_path);
  const auto params = bc.SentCommands(kOpSetAdvParams);
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(params[0], (Bytes{0x30, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00}));
  const auto data = bc.SentCommands(kOpSetAdvData);
  std::vector<int> flags;
  for (const Bytes& d : data) flags.push_back(d.at(3));
  EXPECT_EQ(flags, (std::vector<int>{0x00, 0x1C, 0x1E, 0x1C}));
  Bytes want = {10, 0x02, 0x01, 0x1E, 0x06, 0x09, 'B', 'r', 'a', 'v', 'o'};
  want.resize(32, 0);
  EXPECT_EQ(data.at(2), want);
  EXPECT_EQ(bc.SentCommands(kOpSetScanRsp).at(0), (Bytes{4, 0x03, 0x03, 0x0F, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bc.SentCommands(kOpSetAdvEnable), (std::vector<Bytes>{{0x01}, {0x00}}));

  // A: active scan, then advertising reports and scan responses, then the scan stops.
  const std::string a_path = dir.File("controller-1.btsnoop");
  const testsupport::Capture ac(a_path);
  EXPECT_EQ(ac.SentCommands(kOpSetScanParams).at(0), (Bytes{0x01, 0x12, 0x00, 0x12, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ac.SentCommands(kOpSetScanEnable), (std::vector<Bytes>{{0x01, 0x00}, {0x00, 0x01}}));
  int reports = 0, responses = 0;
  for (const Bytes& e : ac.Events(kEvLeMeta)) {
    if (e[0] != 0x02) continue;
    ++reports;
    if (e[2] == 0x04) ++responses;
  }
  EXPECT_GT(reports, 1);
  EXPECT_GT(responses, 0);
  testsupport::CheckCapture(a_path);
  testsupport::CheckCapture(b_path);
}

}  // namespace

namespace {

constexpr uint16_t kOpLeCreateConnection = 0x200D;
constexpr long long kAttBytes = 20 * 1024;

struct ConnCase {
  const char* name;
  const char* profile;
};
void PrintTo(const ConnCase& c, std::ostream* os) { *os << c.name; }

class BleConnTest : public ::testing::TestWithParam<ConnCase> {};

// B advertises, A finds it and connects CID 4; 20 kB cross each way under congestion; A removes the
// channel and the idle link goes, which B sees as its channel closing with A's reason.
TEST_P(BleConnTest, FixedChannelCarriesDataBothWaysOverAnLeLink) {
  sim::Profile profile;
  ASSERT_TRUE(sim::ProfileByName(GetParam().profile, &profile));
  testsupport::TempFolder dir(std::string("ble-conn-") + GetParam().name);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string bytes = std::to_string(kAttBytes);
  std::vector<stacklink::NodeSpec> nodes(2);
  // Small Write Commands: more of them wait than a channel's share of the buffers allows.
  nodes[0].args = {"--role", "le-att-server", "--bytes", bytes, "--peer-bytes", bytes, "--chunk", "16"};
  nodes[1].args = {"--role",  "le-att-client", "--peer", stacklink::StackHarness::ControllerAddress(0),
                   "--bytes", bytes,           "--peer-bytes", bytes, "--chunk", "16"};
  for (auto& n : nodes) n.profile = profile;
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("connect_started"), 1);
  for (const auto* n : {&a, &b}) {
    EXPECT_EQ(n->GetInt("att_up"), 1);
    EXPECT_EQ(n->GetInt("sent"), kAttBytes);
    EXPECT_EQ(n->GetInt("received"), kAttBytes);
    EXPECT_EQ(n->GetInt("refused"), 0);
  }
  EXPECT_GT(a.GetInt("congested") + b.GetInt("congested"), 0);
  EXPECT_EQ(b.GetInt("att_closed_reason"), 0x13);

  // A's direct connection: scan 96/48, B's own address, interval 24..40, latency 0, supervision 700.
  const std::string a_path = dir.File("controller-1.btsnoop");
  const testsupport::Capture ac(a_path);
  const auto create = ac.SentCommands(kOpLeCreateConnection);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(Bytes(create[0].begin(), create[0].begin() + 5), (Bytes{0x60, 0x00, 0x30, 0x00, 0x00}));
  EXPECT_EQ(Bytes(create[0].begin() + 12, create[0].end()),
            (Bytes{0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xBC, 0x02, 0, 0, 0, 0}));
  testsupport::CheckCapture(a_path);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, BleConnTest,
                         ::testing::Values(ConnCase{"LeBuffers", "default"}, ConnCase{"SharedBuffers", "small"}),
                         [](const ::testing::TestParamInfo<ConnCase>& i) { return std::string(i.param.name); });

}  // namespace
