// The SPP library on stacks over the simulated air, each in its own process (spp_role.cpp), on hub
// time: B listens under a service name, A finds it by inquiry or at B's address, both exchange a
// stream through the opened ports, and B's server listens again once A removed its port. Then the
// clients that find no service, or whose port cannot be created, and the API's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr long long kBytes = 20 * 1024;
constexpr uint8_t kH4Cmd = 0x01;
constexpr uint16_t kWriteScanEnable = 0x0C1A;
constexpr uint16_t kInquiry = 0x0401;
// SPP result codes the nodes report.
constexpr long long kPending = 0x201, kOpenPending = 0x202, kNoService = 0x203, kBadName = 0x204,
                    kNotServer = 0x20B, kServiceUsed = 0x20C, kPortUsed = 0x20D, kOpened = 0x20F,
                    kNotOpened = 0x210, kBadParams = 0x214, kRfcommFailed = 0x215, kBusy = 0x218;

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

// Parameters of every command with this opcode the node's controller received, in order.
std::vector<testsupport::Bytes> Commands(const std::string& capture, uint16_t opcode) {
  std::vector<testsupport::Bytes> out;
  const testsupport::Capture c(capture);
  EXPECT_EQ(c.error(), "");
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.type != kH4Cmd || p.received || p.bytes.size() < 3) continue;
    if ((p.bytes[0] | (p.bytes[1] << 8)) == opcode) out.emplace_back(p.bytes.begin() + 3, p.bytes.end());
  }
  return out;
}

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class SppTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"spp-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

struct FindCase {
  const char* name;
  bool by_address;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class SppFindTest : public SppTwoStackTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(SppFindTest, ClientFindsTheServiceStreamsBothWaysAndTheServerListensAgain) {
  const FindCase& c = GetParam();
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::string bytes = std::to_string(kBytes);
  std::vector<std::string> client = {"--role", "spp-client", "--bytes", bytes, "--peer-bytes", bytes};
  if (c.by_address) {
    client.push_back("--peer");
    client.push_back(stacklink::StackHarness::ControllerAddress(0));
  }
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "spp-server", "--bytes", bytes, "--peer-bytes", bytes}),
      Node(client),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(b.GetInt("listen_result"), 0);
  EXPECT_EQ(b.GetInt("listen_again_result"), kServiceUsed);
  EXPECT_EQ(a.GetInt("connect_result"), kPending);
  EXPECT_EQ(a.GetInt("inquiry"), c.by_address ? 0 : 1);
  // A general inquiry of 9 x 1.28 s (the host counts its 10 answers itself: no limit in the command).
  const std::vector<testsupport::Bytes> inquiries = Commands(Capture(1), kInquiry);
  EXPECT_EQ(inquiries.size(), c.by_address ? 0u : 1u);
  if (!inquiries.empty()) {
    EXPECT_EQ(inquiries[0], (testsupport::Bytes{0x33, 0x8B, 0x9E, 0x09, 0x00}));
  }
  EXPECT_EQ(b.Get("statuses"), "p1:0:2,p1:0:1");
  EXPECT_EQ(a.Get("statuses"), "c1:0:2,c1:0:1");
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("open_status"), 0);
    EXPECT_EQ(node->GetInt("fc_type"), 0x0C);
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("bad_bytes"), 0);
  }
  // An opened port is removed only after it was closed; a client goes when RFCOMM reports the close.
  EXPECT_EQ(a.GetInt("remove_opened_result"), kOpened);
  EXPECT_EQ(a.GetInt("close_result"), 0);
  EXPECT_EQ(a.GetInt("remove_result"), kPending);
  EXPECT_EQ(b.GetInt("relisten"), 1);
  EXPECT_EQ(b.GetInt("remove_result"), 0);
  // Listening made B discoverable and connectable; removing its last server turned both scans off.
  const std::vector<testsupport::Bytes> scans = Commands(Capture(0), kWriteScanEnable);
  ASSERT_FALSE(scans.empty());
  EXPECT_NE(std::find(scans.begin(), scans.end(), testsupport::Bytes{0x03}), scans.end());
  EXPECT_EQ(scans.back(), testsupport::Bytes{0x00});

  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // B's record as tshark reads A's search answer: the serial-port class, L2CAP and RFCOMM on B's
  // channel, and the service name.
  const testsupport::TsharkPackets cap(Capture(1), {"btsdp.pdu", "btsdp.service.attribute",
                                                    "btsdp.data_element.value.uuid_16", "btsdp.service_name",
                                                    "btsdp.protocol.channel"});
  const auto field = [&](const std::string& name) { return cap.Fields("btsdp.pdu == 0x07", name); };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(field("btsdp.service.attribute"), (Texts{"0x0001,0x0004,0x0100"}));
  EXPECT_EQ(field("btsdp.data_element.value.uuid_16"), (Texts{"0x1101,0x0100,0x0003"}));
  EXPECT_EQ(field("btsdp.service_name"), (Texts{"Serial A"}));
  EXPECT_EQ(field("btsdp.protocol.channel"), (Texts{b.Get("scn")}));
}

INSTANTIATE_TEST_SUITE_P(Find, SppFindTest,
                         ::testing::Values(FindCase{"ByInquiry", false}, FindCase{"AtAddress", true}),
                         [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

TEST_F(SppTwoStackTest, APeerWithoutTheServiceIsReportedOnceAndNotRetried) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "spp-server", "--plain", "1"}),
      Node({"--role", "spp-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--watch-ms", "5000"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("client:\n" + a.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(a.Get("statuses"), "c1:" + std::to_string(kNoService) + ":0");
  EXPECT_EQ(a.GetInt("remove_result"), 0);
}

TEST_F(SppTwoStackTest, APortThatCannotBeCreatedIsRetriedEverySecond) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  // B's record names channel 31, which no RFCOMM port can have.
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "spp-server", "--record-scn", "31"}),
      Node({"--role", "spp-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--watch-ms", "4500"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("client:\n" + a.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);
  const std::vector<std::string> statuses = Split(a.Get("statuses"));
  const std::vector<std::string> times = Split(a.Get("status_ms"));
  ASSERT_GE(statuses.size(), 3u);
  ASSERT_EQ(times.size(), statuses.size());
  for (const std::string& s : statuses) EXPECT_EQ(s, "c1:" + std::to_string(kRfcommFailed) + ":0");
  for (size_t i = 1; i < times.size(); ++i) {
    const long long gap = std::stoll(times[i]) - std::stoll(times[i - 1]);
    EXPECT_GE(gap, 900) << i;
    EXPECT_LE(gap, 1100) << i;
  }
  EXPECT_EQ(a.GetInt("remove_result"), 0);
}

TEST_F(SppTwoStackTest, TheApiRefusesBadCallsWithItsCodes) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({Node({"--role", "spp-api"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& n = run.nodes[0];
  SCOPED_TRACE(n.output);
  stacklink::ExpectCleanEnd(n);
  const struct {
    const char* key;
    long long code;
  } kCases[] = {
      {"connect_no_name_no_addr", kBadParams},
      {"listen_level4", kBadParams},
      {"listen_no_service", kBadName},
      {"listen_a", 0},
      {"listen_same_service", kServiceUsed},
      {"listen_same_port", kPortUsed},
      {"listen_b", 0},
      {"scan_after_listen", 2},
      {"connect_any", kPending},
      {"connect_second", kBusy},
      {"sdp_handle_client", kNotServer},
      {"open_server", 0},
      {"open_server_handle_ok", 1},
      {"open_twice", kOpened},
      {"open_client_early", kOpenPending},
      {"remove_opened", kOpened},
      {"close", 0},
      {"close_again", kNotOpened},
      {"remove_closed", 0},
      {"remove_unknown", kBadName},
      {"close_client", 0},
      {"remove_client", 0},
      {"inquiry_after_remove", 0},
      {"remove_b", 0},
      {"scan_after_remove", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(n.GetInt(c.key), c.code) << c.key;
  const std::vector<testsupport::Bytes> scans = Commands(Capture(0), kWriteScanEnable);
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans.back(), testsupport::Bytes{0x00});
}

}  // namespace
