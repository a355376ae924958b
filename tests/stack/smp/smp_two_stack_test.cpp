// Two stacks pair over LE on the simulated air, each in its own process (the stack node's LE
// security roles, smp_role.cpp and smp_sign_role.cpp), on hub time: legacy and Secure Connections
// pairing with the keys in both records, from a central on each kind of address, re-encryption
// with the stored LTK after a reconnection (and a key refresh), the failures a wrong passkey or a
// wrong stored key bring, and signed writes replayed by a scripted writer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kOpLeStartEncryption = 0x2019;
constexpr uint16_t kOpLeLtkReply = 0x201A;
constexpr int kMicFailure = 0x3D;

struct PairCase {
  const char* name;
  std::vector<std::string> b_args;  // peripheral
  std::vector<std::string> a_args;  // central
  int reason;                       // on both
  int sec_level;
  bool sc;                          // Secure Connections: both store the same LTK
  bool central_shows = false;       // the central shows the passkey, which the peripheral's user types
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

stacklink::RunResult RunPair(const testsupport::TempFolder& dir, std::vector<std::string> b_args,
                             std::vector<std::string> a_args, const std::function<void(sim::Faults&)>& b_faults = nullptr) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "le-sec-peripheral"};
  nodes[0].args.insert(nodes[0].args.end(), b_args.begin(), b_args.end());
  nodes[0].faults = b_faults;
  nodes[1].args = {"--role", "le-sec-central", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  nodes[1].args.insert(nodes[1].args.end(), a_args.begin(), a_args.end());
  return harness.Run(nodes);
}

class SmpTwoStackTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(SmpTwoStackTest, PairsAndStoresTheKeysInBothRecords) {
  const PairCase& c = GetParam();
  testsupport::TempFolder dir(std::string("smp-") + c.name);
  std::vector<std::string> b = c.b_args, a = c.a_args;
  b.insert(b.end(), {"--reconnect", "0"});
  a.insert(a.end(), {"--reconnect", "0"});
  if (c.central_shows) {
    for (auto* args : {&a, &b}) args->insert(args->end(), {"--passkey-file", dir.File("passkey")});
  }
  const stacklink::RunResult run = RunPair(dir, b, a);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& pb = run.nodes[0];
  const stacklink::NodeResult& pa = run.nodes[1];
  SCOPED_TRACE("B:\n" + pb.output + "A:\n" + pa.output);
  for (const auto* n : {&pa, &pb}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(pa.GetInt("found"), 1);
  EXPECT_EQ(pa.GetInt("pair_started"), 0x15);
  for (const auto* n : {&pa, &pb}) {
    EXPECT_EQ(n->GetInt("pair_reason"), c.reason);
    EXPECT_EQ(n->GetInt("pair_sec_level"), c.reason == 0 ? c.sec_level : 0);
  }
  if (c.reason != 0) {
    EXPECT_EQ(pa.GetInt("key_types") & 0x11, 0);
    return;
  }
  EXPECT_EQ(pa.GetInt("first_encrypted"), 1);
  if (c.central_shows) {
    EXPECT_GE(pa.GetInt("passkey_shown"), 0);
    EXPECT_LT(pa.GetInt("passkey_shown"), 1000000);
    EXPECT_EQ(pb.GetInt("passkey_shown"), -1);
  }
  // Both sides hold each other's keys: the peer's LTK of one is the local LTK of the other.
  EXPECT_EQ(pa.GetInt("key_types") & 0x17, 0x17);
  EXPECT_EQ(pb.GetInt("key_types") & 0x17, 0x17);
  EXPECT_EQ(pa.Get("pltk"), pb.Get("lltk"));
  EXPECT_EQ(pb.Get("pltk"), pa.Get("lltk"));
  if (c.sc) EXPECT_EQ(pa.Get("pltk"), pb.Get("pltk"));
  else EXPECT_NE(pa.Get("pltk"), pb.Get("pltk"));
  EXPECT_NE(pa.Get("pltk"), std::string(32, '0'));
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

const std::vector<std::string> kKeyboard = {"--io", "2", "--auth", "5", "--passkey", "123456"};
const std::vector<std::string> kKeyboardDisplay = {"--io", "4", "--auth", "5"};
const std::vector<std::string> kKeyboardSc = {"--io", "2", "--auth", "13", "--passkey", "123456"};

INSTANTIATE_TEST_SUITE_P(
    Models, SmpTwoStackTest,
    ::testing::Values(
        PairCase{"LegacyJustWorks", {}, {}, 0, 1, false},
        PairCase{"LegacyPasskeyEnteredOnBothSides", kKeyboard, kKeyboard, 0, 4, false},
        // Both keyboard and display: the initiator shows, the responder types.
        PairCase{"LegacyPasskeyBothKeyboardDisplay", kKeyboardDisplay, kKeyboardDisplay, 0, 4, false, true},
        PairCase{"LegacyWrongPasskeyFailsWithConfirmValue", kKeyboard,
                 {"--io", "2", "--auth", "5", "--passkey", "654321"}, 0x04, 0, false},
        PairCase{"SecureConnectionsJustWorks", {"--auth", "9"}, {"--auth", "9"}, 0, 1, true},
        PairCase{"SecureConnectionsNumericComparison", {"--io", "1", "--auth", "13"}, {"--io", "1", "--auth", "13"}, 0,
                 4, true},
        PairCase{"SecureConnectionsPasskeyEntry", kKeyboardSc, kKeyboardSc, 0, 4, true}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// Our central on a random address: every model pairs, and the reconnection encrypts with the
// stored keys. The peripheral first meets the central on its incoming link, under the random
// address on the air; c1, f5 and f6 take that address and its type on both sides.
struct AddrCase {
  std::string name;
  const char* own_addr;  // the central's --own-addr
  uint8_t top_bits;        // of the address the peripheral saw: 11 static, 01 resolvable private
  std::vector<std::string> args;  // both sides
  int sec_level;
};
void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.name; }

class SmpTwoStackAddressTest : public ::testing::TestWithParam<AddrCase> {};

TEST_P(SmpTwoStackAddressTest, CentralOnARandomAddressPairsAndEncryptsAgainWithTheStoredKeys) {
  constexpr uint8_t kLeMeta = 0x3E, kConnComplete = 0x01, kEnhConnComplete = 0x0A, kRandom = 1;
  const AddrCase& c = GetParam();
  testsupport::TempFolder dir("smp-addr-" + c.name);
  std::vector<std::string> a = c.args;
  a.insert(a.end(), {"--own-addr", c.own_addr});
  const stacklink::RunResult run = RunPair(dir, c.args, a);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& pb = run.nodes[0];
  const stacklink::NodeResult& pa = run.nodes[1];
  SCOPED_TRACE("B:\n" + pb.output + "A:\n" + pa.output);
  for (const auto* n : {&pa, &pb}) stacklink::ExpectCleanEnd(*n);
  for (const auto* n : {&pa, &pb}) {
    EXPECT_EQ(n->GetInt("pair_reason"), 0);
    EXPECT_EQ(n->GetInt("pair_sec_level"), c.sec_level);
  }
  EXPECT_EQ(pa.GetInt("first_encrypted"), 1);
  EXPECT_EQ(pa.Get("pltk"), pb.Get("lltk"));
  EXPECT_EQ(pb.Get("pltk"), pa.Get("lltk"));
  EXPECT_EQ(pa.GetInt("reenc_result"), 0);
  EXPECT_EQ(pb.GetInt("second_encrypted"), 1);
  // The record the peripheral made on the first link keeps the address's type.
  EXPECT_EQ(pb.GetInt("peer_addr_type"), 1);
  // Both links came from the random address the case names.
  const testsupport::Capture bc(dir.File("controller-0.btsnoop"));
  int links = 0;
  for (const testsupport::Bytes& e : bc.Events(kLeMeta)) {
    if (e.size() < 12 || (e[0] != kConnComplete && e[0] != kEnhConnComplete) || e[1] != 0) continue;
    ++links;
    EXPECT_EQ(e[5], kRandom);
    EXPECT_EQ(e[11] & 0xC0, c.top_bits);
  }
  EXPECT_EQ(links, 2);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

std::vector<AddrCase> AddressCases() {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int sec_level;
  } models[] = {
      {"LegacyJustWorks", {}, 1},
      {"LegacyPasskey", kKeyboard, 4},
      {"SecureConnectionsJustWorks", {"--auth", "9"}, 1},
      {"SecureConnectionsNumericComparison", {"--io", "1", "--auth", "13"}, 4},
      {"SecureConnectionsPasskey", kKeyboardSc, 4},
  };
  const struct {
    const char* name;
    const char* own_addr;
    uint8_t top_bits;
  } addresses[] = {{"Static", "static", 0xC0}, {"Resolvable", "rpa", 0x40}};
  std::vector<AddrCase> out;
  for (const auto& own : addresses)
    for (const auto& m : models) out.push_back({std::string(own.name) + m.name, own.own_addr, own.top_bits, m.args, m.sec_level});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Addresses, SmpTwoStackAddressTest, ::testing::ValuesIn(AddressCases()),
                         [](const ::testing::TestParamInfo<AddrCase>& i) { return i.param.name; });

// Numeric comparison shows both users the same six digits.
TEST(SmpTwoStackNumbers, NumericComparisonShowsTheSameNumberOnBothSides) {
  testsupport::TempFolder dir("smp-nc-number");
  const stacklink::RunResult run = RunPair(dir, {"--io", "1", "--auth", "13", "--reconnect", "0"},
                                           {"--io", "1", "--auth", "13", "--reconnect", "0"});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "A:\n" + run.nodes[1].output);
  const long long shown = run.nodes[1].GetInt("passkey_shown");
  EXPECT_GE(shown, 0);
  EXPECT_LT(shown, 1000000);
  EXPECT_EQ(run.nodes[0].GetInt("passkey_shown"), shown);
}

// After a reconnection the central encrypts with the stored LTK (no SMP), then refreshes the key.
TEST(SmpTwoStackReconnect, ReconnectionEncryptsWithTheStoredKeyAndRefreshes) {
  testsupport::TempFolder dir("smp-reconnect");
  const stacklink::RunResult run = RunPair(dir, {}, {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  ASSERT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(a.GetInt("reenc_result"), 0);
  EXPECT_EQ(b.GetInt("second_encrypted"), 1);
  EXPECT_EQ(a.GetInt("refresh_started"), 1);
  EXPECT_EQ(a.GetInt("refresh_encrypted"), 1);
  // The second start carries the stored Rand and EDIV, and the peripheral answers with its LTK.
  const testsupport::Capture ac(dir.File("controller-1.btsnoop"));
  const auto starts = ac.SentCommands(kOpLeStartEncryption);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(testsupport::Bytes(starts[1].begin() + 2, starts[1].begin() + 12), testsupport::Bytes(10, 0));
  const testsupport::Capture bc(dir.File("controller-0.btsnoop"));
  EXPECT_EQ(bc.SentCommands(kOpLeLtkReply).size(), 3u);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

// A stored key that no longer matches the peer's: both ends lose the link with a MIC failure; the
// same when the peripheral's controller alters the key it is given.
TEST(SmpTwoStackReconnect, EncryptionWithAWrongKeyEndsTheLinkWithMicFailure) {
  for (const bool in_controller : {false, true}) {
    SCOPED_TRACE(in_controller ? "controller alters the reply" : "central's key corrupted");
    testsupport::TempFolder dir(in_controller ? "smp-wrong-key-ctrl" : "smp-wrong-key");
    const stacklink::RunResult run = RunPair(
        dir, {}, in_controller ? std::vector<std::string>{} : std::vector<std::string>{"--corrupt-ltk", "1"},
        in_controller ? std::function<void(sim::Faults&)>([&](sim::Faults& f) { f.le_alter_ltk_reply = 2; }) : nullptr);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
    ASSERT_EQ(a.GetInt("pair_reason"), 0);
    EXPECT_NE(a.GetInt("reenc_result"), 0);
    EXPECT_EQ(b.GetInt("second_encrypted"), 0);
    EXPECT_EQ(a.GetInt("second_down_reason"), kMicFailure);
    EXPECT_EQ(b.GetInt("second_down_reason"), kMicFailure);
  }
}

// A bonded writer replays signed writes on a plain link: a write is taken only when its counter
// reaches the floor, which then moves past it, so the same counter, or any below it (a gap's
// skipped ones included), is refused. The server's application hears the counters on each change.
TEST(SmpTwoStackSigning, ReplayedSignedWritesAreRefusedAndAGapMovesTheFloorPastIt) {
  testsupport::TempFolder dir("smp-signed-writes");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "le-sign-server", "--handle-file", dir.File("handle")};
  // Values 0..6 carry these counters: 0 (5), 3 (10) and 6 (11) are new, the others replays.
  nodes[1].args = {"--role", "le-sign-writer", "--peer", stacklink::StackHarness::ControllerAddress(0),
                   "--handle-file", dir.File("handle"), "--counters", "5,5,3,10,10,7,11"};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& server = run.nodes[0];
  const stacklink::NodeResult& writer = run.nodes[1];
  SCOPED_TRACE("server:\n" + server.output + "writer:\n" + writer.output);
  for (const auto* n : {&server, &writer}) stacklink::ExpectCleanEnd(*n);
  ASSERT_EQ(writer.GetInt("pair_reason"), 0);
  ASSERT_EQ(writer.GetInt("sent"), 7);
  EXPECT_EQ(server.Get("written"), "0,3,6");
  EXPECT_EQ(server.GetInt("counter_reports"), 3);
  EXPECT_EQ(server.GetInt("peer_counter"), 12);
}

}  // namespace
