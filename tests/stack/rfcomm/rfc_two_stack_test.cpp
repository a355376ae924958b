// Two stacks, each in its own process (the stack node's RFCOMM roles), on one simulated air with
// hub time: B listens on SCN 1, A connects as a client with MTU 0.
// * The capture of A's controller shows the multiplexer and the port open frame by frame, L2CAP
//   configured with the MTU option alone, and the close: DISC/UA on DLCI 2, DISC on DLCI 0 at once,
//   then the L2CAP disconnect.
// * 100 kB cross each way intact, read at once, read slowly by the script, or taken by a data
//   callback; credits keep flowing and nothing stalls.
// * B's server port listens again under the same handle, event mask and callback.
// * Both open at once over a paired link (the collision), and a dial-up client negotiates the
//   port before its modem status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr long long kBulkBytes = 100 * 1024;
constexpr uint8_t kH4Acl = 0x02;
constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint16_t kFirstDynamicCid = 0x0040;
constexpr uint8_t kSigConfigReq = 0x04;
constexpr uint8_t kSigConnRsp = 0x03;
constexpr uint8_t kSigDiscReq = 0x06;
constexpr uint16_t kL2capNoResources = 4;
constexpr uint8_t kEvEncryptionChange = 0x08;
constexpr uint8_t kEvSimplePairingComplete = 0x36;

// One L2CAP frame that crossed whole in one ACL packet.
struct L2capFrame {
  bool received;
  uint16_t cid;
  Bytes payload;
};

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

std::vector<L2capFrame> WholeFrames(const testsupport::Capture& c) {
  std::vector<L2capFrame> out;
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.type != kH4Acl || p.bytes.size() < 8) continue;
    const uint8_t pb = static_cast<uint8_t>((p.bytes[1] >> 4) & 0x03);
    if (pb == 0x01) continue;  // a continuation
    const uint16_t len = Le16(p.bytes, 4);
    if (len + 8u != p.bytes.size()) continue;
    out.push_back({p.received, Le16(p.bytes, 6), Bytes(p.bytes.begin() + 8, p.bytes.end())});
  }
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (uint8_t x : b) {
    std::snprintf(two, sizeof(two), "%02X ", x);
    s += two;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// RFCOMM frames (the dynamic channel) up to `count`, "> " sent and "< " received.
std::vector<std::string> RfcommFrames(const std::vector<L2capFrame>& frames) {
  std::vector<std::string> out;
  for (const L2capFrame& f : frames)
    if (f.cid >= kFirstDynamicCid) out.push_back((f.received ? "< " : "> ") + Hex(f.payload));
  return out;
}

size_t IndexOf(const std::vector<std::string>& v, const std::string& s, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return i;
  return v.size();
}

struct Case {
  const char* name;
  const char* reader;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RfcTwoStackTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"rfc-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_P(RfcTwoStackTest, PortOpensCarries100kBothWaysAndTheServerListensAgain) {
  const Case& c = GetParam();
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::string bytes = std::to_string(kBulkBytes);
  const stacklink::RunResult run = harness.Run({
      {{"--role", "rfcomm-server", "--bytes", bytes, "--peer-bytes", bytes, "--reader", c.reader}},
      {{"--role", "rfcomm-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--bytes", bytes,
        "--peer-bytes", bytes, "--reader", c.reader}},
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("dlci"), 2);
  EXPECT_EQ(a.GetInt("connected_events"), 2);
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("sent"), kBulkBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBulkBytes);
    EXPECT_EQ(node->GetInt("bad_bytes"), 0);
    EXPECT_EQ(node->GetInt("stalled"), 0);
    EXPECT_EQ(node->Get("mgmt_codes"), "0,19");
  }
  EXPECT_EQ(a.GetInt("remove_result"), 0);
  EXPECT_EQ(b.GetInt("relisten"), 1);

  // A's side of the conversation, frame by frame.
  const testsupport::Capture fa(Capture(1));
  ASSERT_EQ(fa.error(), "");
  const std::vector<L2capFrame> frames = WholeFrames(fa);
  // Our configuration request names the MTU and nothing else.
  int config_reqs = 0;
  for (const L2capFrame& f : frames) {
    if (f.received || f.cid != kSignallingCid || f.payload.size() < 8 || f.payload[0] != kSigConfigReq) continue;
    ++config_reqs;
    EXPECT_EQ(Hex(Bytes(f.payload.begin() + 8, f.payload.end())), "01 02 9B 06");
  }
  EXPECT_EQ(config_reqs, 1);
  const std::vector<std::string> rfc = RfcommFrames(frames);
  const std::vector<std::string> opening = {
      "> 03 3F 01 1C",                                     // SABME on DLCI 0
      "< 03 73 01 D7",                                     // UA
      "> 03 EF 15 83 11 02 F0 00 00 95 06 00 04 70",      // PN: credit flow, N1 1685, k 4
      "< 01 EF 15 81 11 02 E0 00 00 95 06 00 04 AA",      // PN response
      "> 0B 3F 01 59",                                     // SABME on DLCI 2
      "< 0B 73 01 92",                                     // UA
  };
  ASSERT_GE(rfc.size(), opening.size() + 4);
  for (size_t i = 0; i < opening.size(); ++i) EXPECT_EQ(rfc[i], opening[i]) << i;
  // The modem status both ways, each answered, before any data.
  const std::vector<std::string> msc(rfc.begin() + opening.size(), rfc.begin() + opening.size() + 4);
  for (const char* f : {"> 03 EF 09 E3 05 0B 8D 70", "< 01 EF 09 E1 05 0B 8D AA", "< 01 EF 09 E3 05 0B 8D AA",
                        "> 03 EF 09 E1 05 0B 8D 70"})
    EXPECT_NE(IndexOf(msc, f), msc.size()) << f;
  // The close: DISC on DLCI 2, its UA, DISC on DLCI 0 at once, its UA, then L2CAP's disconnect.
  // Credits B gave for the last data it read may still cross on the way.
  const size_t disc2 = IndexOf(rfc, "> 0B 53 01 B8");
  ASSERT_LT(disc2, rfc.size());
  std::vector<std::string> closing;
  for (size_t i = disc2 + 1; i < rfc.size(); ++i)
    if (rfc[i].rfind("< 09 FF 01 ", 0) != 0) closing.push_back(rfc[i]);
  EXPECT_EQ(closing, (std::vector<std::string>{"< 0B 73 01 92", "> 03 53 01 FD", "< 03 73 01 D7"}));
  // Before the channel opened, A paired with B (just works) and encrypted the link.
  const std::vector<Bytes> pairing = fa.Events(kEvSimplePairingComplete);
  ASSERT_EQ(pairing.size(), 1u);
  EXPECT_EQ(pairing[0][0], 0);
  const std::vector<Bytes> encryption = fa.Events(kEvEncryptionChange);
  ASSERT_EQ(encryption.size(), 1u);
  EXPECT_EQ(Hex(encryption[0]), "00 01 00 01");
  const std::vector<uint8_t> sent_sigs = fa.SignallingCodes(false);
  EXPECT_NE(std::find(sent_sigs.begin(), sent_sigs.end(), kSigDiscReq), sent_sigs.end());
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
  std::printf("rfcomm two-stack %s: transfer %lld ms virtual\n", c.name, a.GetInt("transfer_ms"));
}

INSTANTIATE_TEST_SUITE_P(Readers, RfcTwoStackTest,
                         ::testing::Values(Case{"ReadAtOnce", "fast"}, Case{"SlowReader", "slow"},
                                           Case{"DataCallback", "callback"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Both sides open SCN 1 at the same virtual time over a link that is already up. Each holds the
// other's L2CAP request until its collision timer decides: the side whose own attempt is given up
// answers the peer's request as acceptor and moves its client port to the odd DLCI; the other
// refuses the held request with result 4. Both client ports and both servers connect.
TEST(RfcTwoStackCollisionTest, BothSidesOpenAtOnce) {
  testsupport::TempFolder dir("rfc-two-stack-collision");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      {{"--role", "rfcomm-peer", "--peer", stacklink::StackHarness::ControllerAddress(1), "--open-at-ms", "3000"}},
      {{"--role", "rfcomm-peer", "--peer", stacklink::StackHarness::ControllerAddress(0), "--open-at-ms", "3000",
        "--link-first", "1"}},
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("node 0:\n" + b.output + "node 1:\n" + a.output);
  for (const auto* node : {&b, &a}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("link_up_at_open"), 1);
    EXPECT_EQ(node->GetInt("connect_result"), 0);
    EXPECT_EQ(node->GetInt("both_open"), 1);
    EXPECT_EQ(node->Get("client_codes"), "0,19");
    EXPECT_EQ(node->Get("server_codes"), "0,19");
    EXPECT_EQ(node->GetInt("server_listening"), 1);
  }
  // One multiplexer: one initiator with its client on DLCI 2 and the peer's on 3.
  ASSERT_NE(a.GetInt("initiator"), b.GetInt("initiator"));
  const stacklink::NodeResult& initiator = a.GetInt("initiator") == 1 ? a : b;
  const stacklink::NodeResult& acceptor = a.GetInt("initiator") == 1 ? b : a;
  EXPECT_EQ(initiator.GetInt("client_dlci"), 2);
  EXPECT_EQ(initiator.GetInt("server_dlci"), 3);
  EXPECT_EQ(acceptor.GetInt("client_dlci"), 3);
  EXPECT_EQ(acceptor.GetInt("server_dlci"), 2);
  // The initiator refused the request it held with result 4 (no resources).
  const int initiator_node = &initiator == &a ? 1 : 0;
  const testsupport::Capture f(dir.File("controller-" + std::to_string(initiator_node) + ".btsnoop"));
  std::vector<uint16_t> results;
  for (const L2capFrame& fr : WholeFrames(f))
    if (!fr.received && fr.cid == kSignallingCid && fr.payload.size() >= 12 && fr.payload[0] == kSigConnRsp)
      results.push_back(Le16(fr.payload, 8));
  EXPECT_EQ(results, (std::vector<uint16_t>{kL2capNoResources}));
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

// A configures the multiplexer's open L2CAP channel again while both streams run, as a peer may at
// any time: B answers and sends its own configuration once, A sends no second one, and the streams
// go on to the end intact, with the data written meanwhile held rather than lost.
TEST(RfcTwoStackReconfigTest, StreamsGoOnAfterThePeerConfiguresTheChannelAgain) {
  testsupport::TempFolder dir("rfc-two-stack-reconfig");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string bytes = std::to_string(kBulkBytes);
  const stacklink::RunResult run = harness.Run({
      {{"--role", "rfcomm-server", "--bytes", bytes, "--peer-bytes", bytes}},
      {{"--role", "rfcomm-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--bytes", bytes,
        "--peer-bytes", bytes, "--reconfigure-mtu", "2000"}},
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("sent"), kBulkBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBulkBytes);
    EXPECT_EQ(node->GetInt("bad_bytes"), 0);
    EXPECT_EQ(node->GetInt("stalled"), 0);
    EXPECT_EQ(node->Get("mgmt_codes"), "0,19");
  }
  EXPECT_EQ(a.GetInt("reconfigure_result"), 1);
  // Each side's configuration requests: the first configuration and one more each.
  for (int node : {0, 1}) {
    const testsupport::Capture f(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
    ASSERT_EQ(f.error(), "");
    const std::vector<uint8_t> sent = f.SignallingCodes(false);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kSigConfigReq), 2) << node;
  }
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

// Dial-up networking between two stacks: after the UA on DLCI 2 A asks B's settings (RPN query),
// asks for RTR flow control and only then sends its modem status, DTR/DSR and RTS/CTS without DCD.
TEST(RfcTwoStackDialUpTest, PortNegotiationComesBeforeModemStatus) {
  testsupport::TempFolder dir("rfc-two-stack-dial-up");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      {{"--role", "rfcomm-server", "--uuid", "0x1103", "--bytes", "5000", "--peer-bytes", "5000"}},
      {{"--role", "rfcomm-client", "--uuid", "0x1103", "--peer", stacklink::StackHarness::ControllerAddress(0),
        "--bytes", "5000", "--peer-bytes", "5000"}},
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) {
    stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(node->GetInt("rx_bytes"), 5000);
    EXPECT_EQ(node->GetInt("bad_bytes"), 0);
    EXPECT_EQ(node->Get("mgmt_codes"), "0,19");
  }
  EXPECT_EQ(a.GetInt("connected_events"), 2);
  const testsupport::Capture fa(dir.File("controller-1.btsnoop"));
  ASSERT_EQ(fa.error(), "");
  const std::vector<std::string> rfc = RfcommFrames(WholeFrames(fa));
  const size_t ua2 = IndexOf(rfc, "< 0B 73 01 92");
  ASSERT_LT(ua2 + 5, rfc.size());
  const std::vector<std::string> expected = {
      "> 03 EF 07 93 03 0B 70",                               // RPN query
      "< 01 EF 15 91 11 0B 03 03 00 11 13 00 00 AA",          // B's settings, no flow control
      "> 03 EF 15 93 11 0B 03 03 0C 11 13 00 0C 70",          // RTR asked for
      "< 01 EF 15 91 11 0B 03 03 0C 11 13 00 0C AA",          // and accepted
      "> 03 EF 09 E3 05 0B 0D 70",                            // only now our modem status
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rfc[ua2 + 1 + i], expected[i]) << i;
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

}  // namespace
