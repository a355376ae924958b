// Two stacks on hub time over an LE link that A's background list brings up (ble_link_role.cpp):
// the auto connection waiting for B to advertise, the link lost under it, and the connection
// parameter changes of either end over HCI or LE signalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpLeCreateConnection = 0x200D;
constexpr uint16_t kOpLeConnectionUpdate = 0x2013;
constexpr uint16_t kOpLeRemoteParamReply = 0x2020;
constexpr uint16_t kOpLeRemoteParamNegReply = 0x2021;
constexpr uint16_t kOpVendorLeExtensions = 0xFCE9;
constexpr uint8_t kEvLeMeta = 0x3E;
constexpr uint8_t kSubConnUpdateComplete = 0x03;
constexpr uint8_t kSubRemoteParamRequest = 0x06;
constexpr uint16_t kLeSignallingCid = 0x0005;
constexpr uint8_t kConnParamRequestFeature = 0x02;

constexpr int kPeripheral = 0;  // node 0, B
constexpr int kCentral = 1;     // node 1, A

stacklink::NodeSpec Node(std::vector<std::string> args, const sim::Profile& profile) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  spec.profile = profile;
  return spec;
}

// LE signalling payloads (after the L2CAP header) the host sent on CID 5.
std::vector<Bytes> SentLeSignalling(const testsupport::Capture& c) {
  std::vector<Bytes> out;
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < 8) continue;
    if ((p.bytes[6] | (p.bytes[7] << 8)) != kLeSignallingCid) continue;
    out.emplace_back(p.bytes.begin() + 8, p.bytes.end());
  }
  return out;
}

// LE Meta events of one subevent the host received, without the subevent code.
std::vector<Bytes> LeEvents(const testsupport::Capture& c, uint8_t subevent) {
  std::vector<Bytes> out;
  for (const Bytes& e : c.Events(kEvLeMeta))
    if (!e.empty() && e[0] == subevent) out.emplace_back(e.begin() + 1, e.end());
  return out;
}

// Command parameters after their connection handle.
std::vector<Bytes> AfterHandle(const std::vector<Bytes>& commands) {
  std::vector<Bytes> out;
  for (const Bytes& c : commands) out.emplace_back(c.begin() + 2, c.end());
  return out;
}

// B starts advertising 3 s after A has put it on the background list: A's white-list initiating
// connects it then, without a scan of A's own. At 8 s the link is lost; both ends see fixed
// channel 4 close with 0x08 once the 20 s supervision time-out of a background connection ends.
TEST(BleLinkTwoStackTest, BackgroundListConnectsTheAdvertiserAndALostLinkClosesTheChannelOnBothEnds) {
  constexpr uint64_t kAdvertiseMs = 3000;
  constexpr uint64_t kDropMs = 8000;
  constexpr uint64_t kSupervisionMs = 20000;
  testsupport::TempFolder dir("ble-link-bg");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  harness.DropLinkAt(kDropMs, kPeripheral, kCentral);
  const sim::Profile profile = sim::DefaultProfile();
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "le-link-peripheral", "--start-ms", std::to_string(kAdvertiseMs)}, profile),
      Node({"--role", "le-link-central", "--peer", stacklink::StackHarness::ControllerAddress(kPeripheral),
            "--hold-ms", "60000"},
           profile),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kPeripheral];
  const stacklink::NodeResult& a = run.nodes[kCentral];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) {
    stacklink::ExpectCleanEnd(*n);
    EXPECT_EQ(n->GetInt("att_up"), 1);
    EXPECT_GE(n->GetInt("att_up_ms"), static_cast<long long>(kAdvertiseMs));
    EXPECT_LT(n->GetInt("att_up_ms"), static_cast<long long>(kDropMs));
    EXPECT_EQ(n->GetInt("att_closed_reason"), 0x08);
    EXPECT_GE(n->GetInt("att_closed_ms"), static_cast<long long>(kDropMs + kSupervisionMs));
  }

  // A: B into the white list by the vendor add (attributes 0x03), then LE Create Connection from the
  // white list: scan 2048/18, policy 1, interval 24..40, latency 0, supervision 2000, once.
  const std::string a_path = dir.File("controller-1.btsnoop");
  const testsupport::Capture ac(a_path);
  std::vector<Bytes> vendor;  // the white-list adds among the vendor LE commands
  for (const Bytes& v : ac.SentCommands(kOpVendorLeExtensions))
    if (!v.empty() && v[0] == 0x0E) vendor.push_back(v);
  ASSERT_FALSE(vendor.empty());
  EXPECT_EQ(vendor[0], (Bytes{0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xC0, 0x03}));
  const auto create = ac.SentCommands(kOpLeCreateConnection);
  ASSERT_FALSE(create.empty());
  EXPECT_EQ(Bytes(create[0].begin(), create[0].begin() + 5), (Bytes{0x00, 0x08, 0x12, 0x00, 0x01}));
  EXPECT_EQ(Bytes(create[0].begin() + 12, create[0].end()),
            (Bytes{0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD0, 0x07, 0, 0, 0, 0}));
  const auto ops = ac.SentOpcodes();
  const auto first = [&](uint16_t op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
  EXPECT_LT(first(kOpVendorLeExtensions), first(kOpLeCreateConnection));
  testsupport::CheckCapture(a_path);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
}

struct UpdateCase {
  const char* name;
  bool procedure;          // both controllers have the connection parameters request procedure
  int updater;             // the node that asks for the new parameters
  const char* update;      // min,max,latency,timeout
  bool central_deaf;       // A's host never hears CID 5
  // What the capture shows.
  std::vector<Bytes> b_signalling;  // B's LE signalling
  std::vector<Bytes> a_signalling;  // A's LE signalling
  Bytes update_cmd;                 // the LE Connection Update sent (by the updater), after the handle
  Bytes remote_reply;               // A's reply to the remote request, after the handle
  int completes;                    // LE Connection Update Complete events at each end
  int b_closed_reason;
  int a_closed_reason;
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

const Bytes kParams = {0x32, 0x00, 0x3C, 0x00, 0x02, 0x00, 0x58, 0x02};  // 50, 60, 2, 600

class BleLinkUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(BleLinkUpdateTest, ConnectionParametersChangeOrNotAsTheRolesAndFeaturesDecide) {
  const UpdateCase& c = GetParam();
  constexpr uint64_t kUpdateMs = 4000;
  constexpr uint64_t kParamRequestTimeoutMs = 30000;
  sim::Profile profile = sim::DefaultProfile();
  if (!c.procedure) profile.le_features[0] &= static_cast<uint8_t>(~kConnParamRequestFeature);
  testsupport::TempFolder dir(std::string("ble-link-update-") + c.name);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<std::string> b_args = {"--role", "le-link-peripheral"};
  std::vector<std::string> a_args = {"--role", "le-link-central", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kPeripheral), "--hold-ms",
                                     c.central_deaf ? "60000" : "12000"};
  for (auto* args : {&b_args, &a_args}) {
    if ((args == &b_args) != (c.updater == kPeripheral)) continue;
    args->insert(args->end(), {"--update", c.update, "--update-ms", std::to_string(kUpdateMs)});
  }
  std::vector<stacklink::NodeSpec> nodes = {Node(b_args, profile), Node(a_args, profile)};
  if (c.central_deaf) nodes[kCentral].faults = [](sim::Faults& f) { f.deaf_cids.insert(kLeSignallingCid); };
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kPeripheral];
  const stacklink::NodeResult& a = run.nodes[kCentral];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) {
    stacklink::ExpectCleanEnd(*n);
    EXPECT_EQ(n->GetInt("att_up"), 1);
  }
  EXPECT_EQ(run.nodes[c.updater].GetInt("update_ok"), 1);
  EXPECT_EQ(b.GetInt("att_closed_reason"), c.b_closed_reason);
  EXPECT_EQ(a.GetInt("att_closed_reason"), c.a_closed_reason);

  const std::string a_path = dir.File("controller-1.btsnoop");
  const std::string b_path = dir.File("controller-0.btsnoop");
  const testsupport::Capture ac(a_path);
  const testsupport::Capture bc(b_path);
  // Identifiers are the sender's own: compared apart from the rest.
  const auto without_id = [](std::vector<Bytes> v) {
    for (Bytes& p : v)
      if (p.size() > 1) p[1] = 0;
    return v;
  };
  EXPECT_EQ(without_id(SentLeSignalling(bc)), c.b_signalling);
  EXPECT_EQ(without_id(SentLeSignalling(ac)), c.a_signalling);
  const auto b_sig = SentLeSignalling(bc);
  const auto a_sig = SentLeSignalling(ac);
  if (!b_sig.empty() && !a_sig.empty()) {
    EXPECT_EQ(a_sig[0].at(1), b_sig[0].at(1));  // the answer carries B's id
  }

  const testsupport::Capture& updater = c.updater == kPeripheral ? bc : ac;
  const testsupport::Capture& other = c.updater == kPeripheral ? ac : bc;
  EXPECT_EQ(AfterHandle(updater.SentCommands(kOpLeConnectionUpdate)),
            c.update_cmd.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.update_cmd});
  EXPECT_TRUE(other.SentCommands(kOpLeConnectionUpdate).empty());
  EXPECT_EQ(AfterHandle(ac.SentCommands(kOpLeRemoteParamReply)),
            c.remote_reply.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.remote_reply});
  EXPECT_EQ(LeEvents(ac, kSubRemoteParamRequest).size(), c.remote_reply.empty() ? 0u : 1u);
  EXPECT_TRUE(ac.SentCommands(kOpLeRemoteParamNegReply).empty());
  for (const testsupport::Capture* cap : {&ac, &bc}) {
    const auto done = LeEvents(*cap, kSubConnUpdateComplete);
    ASSERT_EQ(static_cast<int>(done.size()), c.completes);
    // Status 0, then the interval (the minimum asked for), latency 2 and supervision 600.
    for (const Bytes& e : done)
      EXPECT_EQ(Bytes(e.begin() + 3, e.end()), (Bytes{0x32, 0x00, 0x02, 0x00, 0x58, 0x02})) << int(e[0]);
    for (const Bytes& e : done) EXPECT_EQ(e[0], 0);
  }
  if (c.central_deaf) {
    // B gives up on its request after 30 s and ends the link itself.
    EXPECT_EQ(AfterHandle(bc.SentCommands(kOpDisconnect)), (std::vector<Bytes>{{0x3B}}));
    // The link timer counts the stack's one-second ticks: 30 of them end within 29 to 30 s.
    const long long waited = b.GetInt("att_closed_ms") - b.GetInt("update_at_ms");
    EXPECT_GT(waited, static_cast<long long>(kParamRequestTimeoutMs - 1000));
    EXPECT_LE(waited, static_cast<long long>(kParamRequestTimeoutMs));
  }
  testsupport::CheckCapture(a_path);
  testsupport::CheckCapture(b_path);
}

Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Bytes kUpdateCmd = Join(kParams, {0, 0, 0, 0});
const Bytes kRequest = Join({0x12, 0x00, 0x08, 0x00}, kParams);
const Bytes kLatency501 = {0x12, 0x00, 0x08, 0x00, 0x32, 0x00, 0x3C, 0x00, 0xF5, 0x01, 0x58, 0x02};

INSTANTIATE_TEST_SUITE_P(
    Rows, BleLinkUpdateTest,
    ::testing::Values(
        // Master: LE Connection Update, both ends told.
        UpdateCase{"MasterOverHci", true, kCentral, "50,60,2,600", false, {}, {}, kUpdateCmd, {}, 1, 0x13, -1},
        // Slave with the procedure on both: its update reaches A's host, which accepts it.
        UpdateCase{"SlaveOverHciAccepted", true, kPeripheral, "50,60,2,600", false, {}, {}, kUpdateCmd,
                   kUpdateCmd, 1, 0x13, -1},
        // Slave without it: a request on CID 5; A accepts and, as master, applies nothing.
        UpdateCase{"SlaveOverSignallingAccepted", false, kPeripheral, "50,60,2,600", false, {kRequest},
                   {{0x13, 0x00, 0x02, 0x00, 0x00, 0x00}}, {}, {}, 0, 0x13, -1},
        // Latency 501 is out of range: result 1.
        UpdateCase{"SlaveOverSignallingRejected", false, kPeripheral, "50,60,501,600", false, {kLatency501},
                   {{0x13, 0x00, 0x02, 0x00, 0x01, 0x00}}, {}, {}, 0, 0x13, -1},
        // Nobody answers: B ends the link with 0x3B after 30 s; its own channel closes with that
        // reason too (the LE link has its device record, so the disconnection goes through it).
        UpdateCase{"SlaveOverSignallingUnanswered", false, kPeripheral, "50,60,2,600", true, {kRequest}, {}, {}, {},
                   0, 0x3B, 0x3B}),
    [](const ::testing::TestParamInfo<UpdateCase>& i) { return std::string(i.param.name); });

}  // namespace
