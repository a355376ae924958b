// LE privacy between two stacks, each in its own process (privacy_role.cpp and
// privacy_renewal_role.cpp), on hub time: a bonded peer that hides behind resolvable private
// addresses is still known by its record on a controller that cannot resolve (the host resolves,
// across the 900 s renewal), a controller with LL privacy takes a new bond into its resolving list
// while a discovery scan resolves, without a command refused, and our address renewed under
// advertising and scanning is the one on the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kOpSetRandomAddress = 0x2005;
constexpr uint16_t kOpScanEnable = 0x200C;
constexpr uint16_t kOpAddToResolvingList = 0x2027;
constexpr uint16_t kOpSetAddressResolution = 0x202D;
constexpr uint8_t kLlPrivacy = 0x40;

stacklink::RunResult RunPair(const testsupport::TempFolder& dir, const sim::Profile& profile,
                             std::vector<std::string> b_args, std::vector<std::string> a_args) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "le-priv-peripheral"};
  nodes[0].args.insert(nodes[0].args.end(), b_args.begin(), b_args.end());
  nodes[1].args = {"--role", "le-priv-central", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  nodes[1].args.insert(nodes[1].args.end(), a_args.begin(), a_args.end());
  for (auto& n : nodes) n.profile = profile;
  return harness.Run(nodes);
}

// B bonds with A, then turns privacy on: A's observation reports and B's later connection reach
// B's record under the address of the moment, before and after B's stack renews it.
TEST(PrivacyTwoStackTest, HostResolvesABondedPeersPrivateAddressesAcrossTheRenewal) {
  testsupport::TempFolder dir("privacy-host");
  sim::Profile profile = sim::DefaultProfile();
  profile.le_features[0] &= static_cast<uint8_t>(~kLlPrivacy);
  const stacklink::RunResult run = RunPair(dir, profile, {"--hide", "1"}, {"--hide", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  ASSERT_EQ(a.GetInt("pair_reason"), 0);
  ASSERT_EQ(b.GetInt("pair_reason"), 0);
  const std::string rpa1 = b.Get("rpa1"), rpa2 = b.Get("rpa2");
  ASSERT_EQ(rpa1.size(), 17u);
  EXPECT_NE(rpa1, rpa2);
  for (const std::string& rpa : {rpa1, rpa2}) EXPECT_EQ(std::stoi(rpa.substr(0, 2), nullptr, 16) & 0xC0, 0x40) << rpa;
  EXPECT_GT(a.GetInt("seen1_reports"), 0);
  EXPECT_EQ(a.Get("seen1"), rpa1);
  EXPECT_GT(a.GetInt("seen2_reports"), 0);
  EXPECT_EQ(a.Get("seen2"), rpa2);
  EXPECT_EQ(a.GetInt("conn_known"), 1);
  EXPECT_EQ(a.Get("conn_peer"), rpa2);
  EXPECT_EQ(a.GetInt("conn_peer_type"), 1);
  EXPECT_EQ(b.Get("conn_local"), rpa2);
  EXPECT_EQ(b.GetInt("conn_local_type"), 1);
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

// A's discovery scan resolves (a bonded device with an identity key is in its list) when it bonds
// with B: scanning stops, resolution goes off, B enters the list, resolution and scanning come back.
TEST(PrivacyTwoStackTest, BondingDuringAResolvingScanEditsTheListWithTheScanStopped) {
  testsupport::TempFolder dir("privacy-ll");
  const stacklink::RunResult run = RunPair(dir, sim::DefaultProfile(), {}, {"--preload", "1", "--discovery", "8"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("rl_state_at_pair"), 0x02);
  ASSERT_EQ(a.GetInt("pair_reason"), 0);

  const testsupport::Capture cap(dir.File("controller-1.btsnoop"));
  const auto adds = cap.SentCommands(kOpAddToResolvingList);
  ASSERT_EQ(adds.size(), 2u);  // the preloaded device, then B
  // B's identity: public, its controller's address (least significant byte first on the wire).
  const std::string b_addr = stacklink::StackHarness::ControllerAddress(0);
  ASSERT_EQ(adds[1].size(), 39u);
  EXPECT_EQ(adds[1][0], 0x00);
  char text[18];
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", adds[1][6], adds[1][5], adds[1][4], adds[1][3],
                adds[1][2], adds[1][1]);
  EXPECT_EQ(std::string(text), b_addr);
  // The commands around B's add, scan parameters aside.
  const std::vector<uint16_t> ops = cap.SentOpcodes();
  size_t at = 0, seen = 0;
  for (; at < ops.size(); ++at)
    if (ops[at] == kOpAddToResolvingList && ++seen == 2) break;
  ASSERT_LT(at, ops.size());
  auto interesting = [](uint16_t op) {
    return op == kOpScanEnable || op == kOpSetAddressResolution || op == kOpAddToResolvingList;
  };
  std::vector<uint16_t> before, after;
  for (size_t i = at; i-- > 0 && before.size() < 2;)
    if (interesting(ops[i])) before.insert(before.begin(), ops[i]);
  for (size_t i = at + 1; i < ops.size() && after.size() < 2; ++i)
    if (interesting(ops[i])) after.push_back(ops[i]);
  EXPECT_EQ(before, (std::vector<uint16_t>{kOpScanEnable, kOpSetAddressResolution}));
  EXPECT_EQ(after, (std::vector<uint16_t>{kOpSetAddressResolution, kOpScanEnable}));
  // No command refused: every Command Complete of these opcodes carries status 0.
  for (const auto& e : cap.Events(0x0E)) {
    if (e.size() < 4) continue;
    const uint16_t op = static_cast<uint16_t>(e[1] | (e[2] << 8));
    if (interesting(op) || op == 0x2029) EXPECT_EQ(e[3], 0x00) << std::hex << op;
  }
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

// B's stack renews its address at 900 s while B advertises and scans; A meets B only afterwards.
// A finds the new address on the air, and the pairing's checks (which take each side's view of
// the addresses) pass because B names the address its controller really uses.
TEST(PrivacyTwoStackTest, RenewalUnderAdvertisingAndScanningPutsTheNamedAddressOnTheAir) {
  testsupport::TempFolder dir("privacy-renewal");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "le-rpa-renewal-peripheral"};
  nodes[1].args = {"--role", "le-rpa-renewal-central"};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  const std::string rpa1 = b.Get("rpa1"), rpa2 = b.Get("rpa2");
  ASSERT_EQ(rpa1.size(), 17u);
  EXPECT_EQ(b.Get("rpa_before"), rpa1);
  EXPECT_NE(rpa2, rpa1);
  EXPECT_EQ(a.Get("found"), rpa2);
  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(b.GetInt("pair_reason"), 0);
  EXPECT_EQ(b.Get("conn_local"), rpa2);
  EXPECT_EQ(b.GetInt("conn_local_type"), 1);
  EXPECT_EQ(a.Get("conn_peer"), rpa2);
  // B's controller took every address its stack set.
  const testsupport::Capture cap(dir.File("controller-0.btsnoop"));
  EXPECT_GE(cap.SentCommands(kOpSetRandomAddress).size(), 2u);
  for (const auto& e : cap.Events(0x0E)) {
    if (e.size() >= 4 && (e[1] | (e[2] << 8)) == kOpSetRandomAddress) EXPECT_EQ(e[3], 0x00);
  }
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

}  // namespace
