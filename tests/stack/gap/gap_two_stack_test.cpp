// Two stacks, each in its own process (the stack node's GAP roles), on one simulated air with hub
// time: B makes itself connectable and listens through GAP on a PSM, A opens a GAP connection to
// it; 20 kB cross each way through GAP_ConnWriteData/GAP_ConnReadData (B on a controller with one
// 192-byte buffer, A on the default one); then either side closes, the other sees the close, and
// the idle link goes. The controllers' captures pass the analysers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr long long kBytes = 20 * 1024;
constexpr int kSdu = 1500;
constexpr int kServerMtu = 1691;
constexpr int kClientMtu = 1200;
constexpr uint16_t kPsm = 0x1003;
constexpr int kGapErrBadHandle = 0x10E;

struct Case {
  const char* name;
  const char* disconnect;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GapTwoStackTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"gap-two-stack-" + std::string(GetParam().name)};
};

TEST_P(GapTwoStackTest, ConnectionCarriesDataBothWaysAndCloses) {
  const Case& c = GetParam();
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::vector<std::string> stream = {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes),
                                           "--sdu",   std::to_string(kSdu),   "--psm",        std::to_string(kPsm),
                                           "--disconnect", c.disconnect};
  std::vector<std::string> server = {"--role", "gap-server", "--mtu", std::to_string(kServerMtu)};
  std::vector<std::string> client = {"--role", "gap-client", "--mtu", std::to_string(kClientMtu), "--peer",
                                     stacklink::StackHarness::ControllerAddress(0)};
  server.insert(server.end(), stream.begin(), stream.end());
  client.insert(client.end(), stream.begin(), stream.end());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = server;
  nodes[0].profile = sim::SmallBufferProfile();
  nodes[1].args = client;
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("connectable"), 0);
  EXPECT_EQ(b.GetInt("handle"), 0);
  EXPECT_EQ(a.GetInt("handle"), 0);

  // Open on both, each with the other's MTU.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), kServerMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kClientMtu);

  // Every byte each way, whole and in order, and the one end mark at the client.
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("refused"), 0);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
    EXPECT_EQ(node->GetInt("congestion_events"), node->GetInt("uncongestion_events"));
  }
  // Each side's pieces of 1500 bytes went in SDUs of at most the other's MTU: whole to B, cut in two
  // (1200 + 300) to A.
  const long long pieces = (kBytes + kSdu - 1) / kSdu;
  EXPECT_EQ(b.GetInt("sdus"), pieces);
  EXPECT_EQ(b.GetInt("largest_sdu"), kSdu);
  EXPECT_EQ(a.GetInt("sdus"), 2 * pieces - 1);  // the last piece (980 bytes) fits whole
  EXPECT_EQ(a.GetInt("largest_sdu"), kClientMtu);
  EXPECT_EQ(a.GetInt("done_marks"), 1);
  EXPECT_EQ(b.GetInt("done_marks"), 0);

  // The closing side's handle went at its GAP_ConnClose, the other's with the close event.
  const bool client_closes = std::string(c.disconnect) == "client";
  EXPECT_EQ(a.GetInt("closed_by_peer"), client_closes ? 0 : 1);
  EXPECT_EQ(b.GetInt("closed_by_peer"), client_closes ? 1 : 0);
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("closed"), 1);
    EXPECT_EQ(node->GetInt("handle_after_close"), kGapErrBadHandle);
    EXPECT_EQ(node->GetInt("link_ups"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
  }

  for (int n : {0, 1}) {
    const testsupport::Capture f(Capture(n));
    EXPECT_EQ(f.error(), "");
    EXPECT_EQ(f.CompletedPackets(), f.HostAclPackets()) << "controller " << n;
    testsupport::CheckCapture(Capture(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Closes, GapTwoStackTest,
                         ::testing::Values(Case{"ClientCloses", "client"}, Case{"ServerCloses", "server"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// GAP connections in enhanced retransmission mode: B offers 2183-byte SDUs (the largest its pool 3
// buffers take), A stays below 1691; 100 kB cross each way through GAP_ConnWriteData and
// GAP_ConnReadData while the air loses 5 % of the data frames both ways and cuts 1 % short.
TEST(GapErtmTwoStackTest, ConnectionCarriesDataThroughALossyAir) {
  constexpr long long kErtmBytes = 100 * 1024;
  constexpr int kErtmServerMtu = 2183;
  testsupport::TempFolder dir("gap-ertm-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::vector<std::string> stream = {"--bytes", std::to_string(kErtmBytes), "--peer-bytes",
                                           std::to_string(kErtmBytes), "--sdu", std::to_string(kSdu), "--psm",
                                           std::to_string(kPsm), "--ertm", "1", "--max-tx", "10"};
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gap-server", "--mtu", std::to_string(kErtmServerMtu)};
  nodes[1].args = {"--role", "gap-client", "--mtu", std::to_string(kServerMtu), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)};
  for (auto& n : nodes) n.args.insert(n.args.end(), stream.begin(), stream.end());
  for (int n : {0, 1}) {
    nodes[n].faults = [n](sim::Faults& f) {
      f.acl_air.drop_rate = 0.05;
      f.acl_air.flush_rate = 0.01;
      f.acl_air.seed = 100 + n;
      f.acl_air.data_channels_only = true;
    };
  }
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("mode"), 3);
    EXPECT_EQ(node->GetInt("sent"), kErtmBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kErtmBytes);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
  }
  // The remote MTU is the peer's, capped at what an ERTM buffer of pool 3 carries (2200 - 21).
  EXPECT_EQ(a.GetInt("peer_mtu"), 2179);
  EXPECT_EQ(b.GetInt("peer_mtu"), kServerMtu);
  EXPECT_EQ(a.GetInt("done_marks"), 1);
}
