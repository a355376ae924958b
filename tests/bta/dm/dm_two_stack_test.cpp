// Two stacks with their device managers, each in its own process (the stack node's dm role,
// dm_role.cpp), on one simulated air with hub time: BR/EDR pairing through the security events and
// the DM's replies, and the ordered disable with a link up; with a third stack, the roles the DM
// asks for once it holds two links. The captures pass the analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "sim/profile.h"
#include "sim/supported_commands.h"
#include "tests/support/stack_harness.h"

namespace {

class DmTwoStackTest : public ::testing::Test {
 protected:
  // B (node 0) and A (node 1), each with its own options beside the role and the peer.
  stacklink::RunResult Run(std::vector<std::string> b_opts, std::vector<std::string> a_opts) {
    std::vector<std::string> b = {"--role", "dm", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "dm", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), b_opts.begin(), b_opts.end());
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run({stacklink::NodeSpec{b}, stacklink::NodeSpec{a}});
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
    return run;
  }
  static std::string FolderName() {
    return std::string("dm-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(DmTwoStackTest, NumericComparisonRaisesEvent10OnBothAndTheLinkKeyEndsIt) {
  const auto run = Run({"--io-cap", "1", "--mitm", "1"}, {"--io-cap", "1", "--mitm", "1", "--bond", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  for (const auto* n : {&a, &b}) {
    EXPECT_EQ(n->GetInt("enable_status"), 0);
    EXPECT_EQ(n->GetInt("link_up_transport"), 1);
    EXPECT_EQ(n->GetInt("cfm_just_works"), 0);
    EXPECT_EQ(n->GetInt("auth_success"), 1);
    EXPECT_EQ(n->GetInt("auth_key_present"), 1);
    EXPECT_EQ(n->GetInt("auth_key_type"), 5);
  }
  EXPECT_EQ(a.GetInt("cfm_value"), b.GetInt("cfm_value"));
  // The link-up report goes through the DM's mailbox, so it may come after event 10; the link key
  // ends the pairing, and authentication complete adds no second event 3.
  for (const auto* n : {&a, &b}) {
    std::string events = n->Get("events");
    events.erase(events.find(",5"), 2);
    EXPECT_EQ(events, "0,20,21,10,3,6");
    EXPECT_EQ(n->GetInt("link_down_reason"), n == &a ? 0x16 : 0x13);
  }
}

TEST_F(DmTwoStackTest, APasskeyReplyWithAcceptOneIsANegativeReply) {
  const auto run = Run({"--io-cap", "0", "--mitm", "1"},
                       {"--io-cap", "2", "--mitm", "1", "--bond", "1", "--passkey-reply", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_NE(b.GetInt("e11_ms"), -1);
  EXPECT_NE(a.GetInt("e26_ms"), -1);
  EXPECT_EQ(a.GetInt("auth_success"), 0);
  EXPECT_EQ(b.GetInt("auth_success"), 0);
}

// LE passkey entry on both sides (keyboard only, MITM): event 18 on both, answered with
// BTA_DmBlePasskeyReply; the keys come as events 15 and event 3 ends it. A wrong passkey on one
// side fails both with the SMP reason moved past the HCI codes (confirm value failed: 0x51).
TEST_F(DmTwoStackTest, LePasskeyEntryThroughTheSecurityEvents) {
  for (const char* b_passkey : {"123456", "654321"}) {
    const bool ok = std::string(b_passkey) == "123456";
    const auto run = Run({"--le", "1", "--le-passkey", b_passkey, "--until-auth", "1"},
                         {"--le", "1", "--bond", "1", "--until-auth", "1"});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE(std::string(b_passkey) + "\nB:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(a.GetInt("found"), 1);
    for (const auto* n : {&a, &b}) {
      EXPECT_NE(n->GetInt("e18_ms"), -1);
      EXPECT_EQ(n->GetInt("auth_success"), ok ? 1 : 0);
      EXPECT_EQ(n->GetInt("auth_fail"), ok ? 0 : 0x51);
      if (ok) {
        EXPECT_GE(n->GetInt("le_keys"), 2);
      }
    }
  }
}

// On the bonded LE link the DM asks for the longest data channel PDU: LE Set Data Length with the
// link's handle, 251 octets and 2120 us, and both controllers report the change.
TEST_F(DmTwoStackTest, LeDataLengthOnTheBondedLink) {
  constexpr uint16_t kLeSetDataLength = 0x2022;
  constexpr uint8_t kLeMeta = 0x3E, kLeConnectionComplete = 0x01, kLeEnhancedConnectionComplete = 0x0A,
                    kLeDataLengthChange = 0x07;
  const auto run = Run({"--le", "1", "--until-auth", "1"}, {"--le", "1", "--bond", "1", "--until-auth", "1", "--data-len", "251"});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "A:\n" + run.nodes[1].output);
  for (const auto& n : run.nodes) stacklink::ExpectCleanEnd(n);
  EXPECT_EQ(run.nodes[1].GetInt("auth_success"), 1);
  const testsupport::Capture a(dir_.File("controller-1.btsnoop"));
  int handle = -1;
  for (const testsupport::Bytes& e : a.Events(kLeMeta))
    if (e.size() >= 4 && (e[0] == kLeConnectionComplete || e[0] == kLeEnhancedConnectionComplete)) handle = e[2] | e[3] << 8;
  const std::vector<testsupport::Bytes> sent = a.SentCommands(kLeSetDataLength);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (testsupport::Bytes{static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), 251, 0, 0x48, 0x08}));
  for (int node : {0, 1}) {
    int changes = 0;
    for (const testsupport::Bytes& e : testsupport::Capture(dir_.File("controller-" + std::to_string(node) + ".btsnoop")).Events(kLeMeta))
      if (!e.empty() && e[0] == kLeDataLengthChange) ++changes;
    EXPECT_EQ(changes, 1) << node;
  }
}

// LE passkey entry with A showing (display only) and B typing (keyboard only): event 17 with the
// passkey on A, event 18 on B, whose user types what A shows; both end with event 3.
TEST_F(DmTwoStackTest, LePasskeyShownOnOneSideIsTypedOnTheOther) {
  const std::string file = dir_.File("passkey");
  const auto run = Run({"--le", "1", "--le-io", "2", "--passkey-file", file, "--until-auth", "1"},
                       {"--le", "1", "--le-io", "0", "--passkey-file", file, "--bond", "1", "--until-auth", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_NE(a.GetInt("e17_ms"), -1);
  EXPECT_GE(a.GetInt("le_key_notif"), 0);
  EXPECT_LT(a.GetInt("le_key_notif"), 1000000);
  EXPECT_EQ(a.GetInt("e18_ms"), -1);
  EXPECT_NE(b.GetInt("e18_ms"), -1);
  EXPECT_EQ(b.GetInt("e17_ms"), -1);
  for (const auto* n : {&a, &b}) {
    EXPECT_EQ(n->GetInt("auth_success"), 1);
    EXPECT_GE(n->GetInt("le_keys"), 2);
  }
}

TEST_F(DmTwoStackTest, DisableDropsALinkThatStaysAfterFiveSecondsAndEndsASecondLater) {
  const auto run = Run({"--psm", "0x1001"}, {"--psm", "0x1001", "--connect", "1", "--disable-ms", "3000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("open"), 1);
  const long long call = a.GetInt("disable_call_ms");
  // B sees the link go (remote user terminated) once the 5 s grace is over.
  EXPECT_EQ(b.GetInt("link_down_reason"), 0x13);
  EXPECT_GE(b.GetInt("link_down_ms"), call + 5000);
  EXPECT_LE(b.GetInt("link_down_ms"), call + 5100);
  EXPECT_GE(a.GetInt("e1_ms"), call + 6000);
  EXPECT_LE(a.GetInt("e1_ms"), call + 6100);
}

// BTA_DmCloseACL with removal on a held link: Disconnect with 0x13 goes out, and event 6 says the
// bond went with the link.
TEST_F(DmTwoStackTest, CloseAclWithRemovalDropsTheLinkAndReportsTheRemoval) {
  const auto run = Run({"--psm", "0x1001"}, {"--psm", "0x1001", "--connect", "1", "--close-ms", "3000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("link_down_removed"), 1);
  EXPECT_EQ(b.GetInt("link_down_removed"), 0);
  EXPECT_EQ(b.GetInt("link_down_reason"), 0x13);
  constexpr uint16_t kDisconnect = 0x0406;
  const std::vector<testsupport::Bytes> sent =
      testsupport::Capture(dir_.File("controller-1.btsnoop")).SentCommands(kDisconnect);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].back(), 0x13);
}

TEST_F(DmTwoStackTest, DisableEndsOneSecondAfterThePeerDropsTheLink) {
  const auto run = Run({"--psm", "0x1001", "--drop-ms", "5000"},
                       {"--psm", "0x1001", "--connect", "1", "--disable-ms", "3000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  const long long down = a.GetInt("e6_ms");
  EXPECT_GE(down, 5000);
  EXPECT_LE(down, 5100);
  // The BTA timers tick every 50 ms.
  EXPECT_GE(a.GetInt("e1_ms"), down + 950);
  EXPECT_LE(a.GetInt("e1_ms"), down + 1050);
}

// On a link without security, BTA_DmSetEncryption pairs and encrypts it (Set_Connection_Encryption
// goes out) and the callback says BR/EDR, success. Clearing sniff from the link's policy writes
// the policy without it.
TEST_F(DmTwoStackTest, SetEncryptionEncryptsTheLinkAndALinkPolicyClearWritesThePolicyWithoutSniff) {
  const auto run = Run({"--psm", "0x1001"},
                       {"--psm", "0x1001", "--connect", "1", "--encrypt-ms", "2000", "--no-sniff-ms", "4000",
                        "--close-ms", "6000", "--end-ms", "9000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("enc_transport"), 1);
  EXPECT_EQ(a.GetInt("enc_result"), 0);
  const testsupport::Capture cap(dir_.File("controller-1.btsnoop"));
  constexpr uint16_t kSetConnectionEncryption = 0x0413;
  const std::vector<testsupport::Bytes> enc = cap.SentCommands(kSetConnectionEncryption);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(enc[0].back(), 0x01);
  constexpr uint16_t kWriteLinkPolicySettings = 0x080D;
  const std::vector<testsupport::Bytes> policy = cap.SentCommands(kWriteLinkPolicySettings);
  ASSERT_FALSE(policy.empty());
  const testsupport::Bytes& last = policy.back();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2] & 0x04, 0) << "sniff still allowed";
}

// Encryption that cannot be had over the air: asked over LE of a peer linked over BR/EDR only, the
// security manager's "wrong mode" reaches the caller as 5; asked once the link went, the device
// manager answers 1 at once.
TEST_F(DmTwoStackTest, SetEncryptionFailuresReachTheCallerMapped) {
  struct Case {
    const char* name;
    std::vector<std::string> a_opts;
    int transport;
    int result;
  };
  const Case cases[] = {
      {"LE on a BR/EDR link", {"--encrypt-ms", "2000", "--encrypt-transport", "2", "--close-ms", "4000"}, 2, 5},
      {"after the link went", {"--close-ms", "2000", "--encrypt-ms", "4000"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a_opts = {"--psm", "0x1001", "--connect", "1", "--end-ms", "7000"};
    a_opts.insert(a_opts.end(), c.a_opts.begin(), c.a_opts.end());
    const auto run = Run({"--psm", "0x1001"}, a_opts);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(a.GetInt("open"), 1);
    EXPECT_EQ(a.GetInt("enc_transport"), c.transport);
    EXPECT_EQ(a.GetInt("enc_result"), c.result);
  }
}

// A role-switch block by the AV source is lifted only by the AV source: an allow by the AV sink
// leaves the default policy's master-slave switch bit clear (Write_Default_Link_Policy_Settings).
TEST_F(DmTwoStackTest, ARoleSwitchBlockIsLiftedOnlyByTheModuleThatSetIt) {
  const auto run = Run({}, {"--role-switch-ms", "1000", "--end-ms", "2000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  const testsupport::Capture cap(dir_.File("controller-1.btsnoop"));
  constexpr uint16_t kWriteDefaultLinkPolicySettings = 0x080F;
  const std::vector<testsupport::Bytes> policy = cap.SentCommands(kWriteDefaultLinkPolicySettings);
  ASSERT_GE(policy.size(), 3u);
  std::vector<int> switch_bit;
  for (size_t i = policy.size() - 3; i < policy.size(); ++i) {
    ASSERT_GE(policy[i].size(), 2u);
    switch_bit.push_back(policy[i][policy[i].size() - 2] & 0x01);
  }
  EXPECT_EQ(switch_bit, (std::vector<int>{0, 0, 1}));
}

// The commands with `opcode` a node's host sent.
std::vector<testsupport::Bytes> Sent(const testsupport::TempFolder& dir, int node, uint16_t opcode) {
  return testsupport::Capture(dir.File("controller-" + std::to_string(node) + ".btsnoop")).SentCommands(opcode);
}

constexpr uint16_t kAcceptConnectionRequest = 0x0409, kSwitchRole = 0x080B;
constexpr uint8_t kBecomeMaster = 0x00, kStaySlave = 0x01;

// The role each Accept_Connection_Request of a node asked for.
std::vector<uint8_t> AcceptedRoles(const testsupport::TempFolder& dir, int node) {
  std::vector<uint8_t> roles;
  for (const testsupport::Bytes& p : Sent(dir, node, kAcceptConnectionRequest)) roles.push_back(p.back());
  return roles;
}

// Switch_Role's parameters asking for the master role on the link to `node`.
testsupport::Bytes SwitchToMaster(int node) {
  testsupport::Bytes b(6);
  const std::string text = stacklink::StackHarness::ControllerAddress(node);
  for (int i = 0; i < 6; ++i) b[5 - i] = static_cast<uint8_t>(std::stoi(text.substr(3 * i, 2), nullptr, 16));
  b.push_back(kBecomeMaster);
  return b;
}

// B, C and A (nodes 0, 1, 2). A pages B twice: the first time B does not yet know that A can switch
// roles and accepts staying slave; the second time it accepts asking for the master role, so A is
// slave. C then pages A, which accepts as master because it holds a link already. With two links
// A's DM asks for the master role on both: Switch_Role goes out for B's link, and BTM answers 0 for
// C's, where A is master already. Every link change is followed by L2CA_SetDesireRole(0).
TEST_F(DmTwoStackTest, WithTwoLinksTheDmSwitchesOnlyTheLinkWhereItIsSlave) {
  const std::string b_address = stacklink::StackHarness::ControllerAddress(0);
  const std::string c_address = stacklink::StackHarness::ControllerAddress(1);
  const std::string a_address = stacklink::StackHarness::ControllerAddress(2);
  std::vector<stacklink::NodeSpec> nodes(3);
  nodes[0].args = {"--role", "dm", "--psm", "0x1001", "--end-ms", "11000"};
  nodes[1].args = {"--role", "dm", "--peer", a_address, "--psm", "0x1001", "--connect", "1", "--start-ms", "7000",
                   "--end-ms", "11000"};
  nodes[2].args = {"--role", "dm", "--peer", b_address, "--psm", "0x1001", "--connect", "1", "--drop-ms", "3000",
                   "--repage-ms", "4000", "--end-ms", "11000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "C:\n" + run.nodes[1].output + "A:\n" + a.output);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  for (int n = 0; n < 3; ++n) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));

  EXPECT_EQ(AcceptedRoles(dir_, 0), (std::vector<uint8_t>{kStaySlave, kBecomeMaster}));
  EXPECT_EQ(AcceptedRoles(dir_, 2), (std::vector<uint8_t>{kBecomeMaster}));
  EXPECT_EQ(Sent(dir_, 2, kSwitchRole), (std::vector<testsupport::Bytes>{SwitchToMaster(0)}));

  // What A's DM asked of BTM and L2CAP, between the link changes.
  std::vector<std::string> roles;
  const std::string log = a.Get("roles");
  for (size_t from = 0; from <= log.size();) {
    const size_t end = std::min(log.find(';', from), log.size());
    roles.push_back(log.substr(from, end - from));
    from = end + 1;
  }
  std::vector<std::string> switches;
  bool desire_due = false;
  for (const std::string& r : roles) {
    if (r.rfind("up ", 0) == 0 || r.rfind("down ", 0) == 0) {
      EXPECT_FALSE(desire_due) << "no L2CA_SetDesireRole(0) before " << r;
      desire_due = true;
    } else if (r == "desire 0") {
      desire_due = false;
    } else if (r.rfind("switch ", 0) == 0) {
      switches.push_back(r);
    } else {
      ADD_FAILURE() << r;
    }
  }
  EXPECT_FALSE(desire_due) << "no L2CA_SetDesireRole(0) after the last link change";
  EXPECT_EQ(switches, (std::vector<std::string>{"switch " + b_address + " 1", "switch " + c_address + " 0"}));
}

// A slave toward B as above (B accepts A's second page asking for the master role), the AV source
// reporting B's link open and busy: the search first asks for the master role on that link and
// writes the link's policy without role switches; the inquiry goes out only after the Role Change.
TEST_F(DmTwoStackTest, ASearchWhileTheAvSourceIsBusyAsSlaveSwitchesTheRoleFirst) {
  constexpr uint16_t kWriteLinkPolicySettings = 0x080D, kInquiry = 0x0401;
  constexpr uint8_t kRoleChangeEvent = 0x12;
  constexpr uint16_t kPolicyRoleSwitch = 0x0001;
  const auto run = Run({"--psm", "0x1001", "--end-ms", "12000"},
                       {"--psm", "0x1001", "--connect", "1", "--drop-ms", "3000", "--repage-ms", "4000",
                        "--av-busy-ms", "6000", "--search-ms", "6000", "--end-ms", "12000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(AcceptedRoles(dir_, 0), (std::vector<uint8_t>{kStaySlave, kBecomeMaster}));

  // A's commands and Role Change events in order: 'S' Switch_Role, 'P' a policy with role switches
  // (p without), 'R' Role Change, 'I' Inquiry.
  std::string order;
  const testsupport::Capture cap(dir_.File("controller-1.btsnoop"));
  for (const testsupport::SnoopPacket& p : cap.packets()) {
    if (p.received && p.type == testsupport::kH4Event && !p.bytes.empty() && p.bytes[0] == kRoleChangeEvent) {
      order += 'R';
    } else if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 3) {
      const uint16_t opcode = testsupport::U16(p.bytes, 0);
      if (opcode == kSwitchRole) order += 'S';
      if (opcode == kInquiry) order += 'I';
      if (opcode == kWriteLinkPolicySettings && p.bytes.size() >= 7)
        order += (testsupport::U16(p.bytes, 5) & kPolicyRoleSwitch) != 0 ? 'P' : 'p';
    }
  }
  // The link is encrypted, so BTM pauses the encryption before the switch and the policy goes out
  // while it waits.
  ASSERT_GE(order.size(), 4u) << order;
  EXPECT_EQ(order.substr(order.size() - 4), "pSRI") << order;
  EXPECT_EQ(Sent(dir_, 1, kSwitchRole), (std::vector<testsupport::Bytes>{SwitchToMaster(0)}));
  // No device answers the inquiry; the search ends.
  EXPECT_EQ(a.Get("search"), "1,4");
}

// Coexistence through the DM, on one stack whose controller reports 12 MWS transports: the
// application gets the first 10 (the DM traces the cut); an unknown operation sends nothing; with no
// application callback the DM answers 11 itself. The capture is not given to the analysers:
// tshark reads this answer's transports from four bytes too early (its first layer is the event's
// length byte) and calls it malformed.
TEST_F(DmTwoStackTest, CoexistenceAnswersOfTheControllerReachTheApplicationWithinItsLimits) {
  constexpr uint16_t kGetMwsTransportLayerConfiguration = 0x140C;
  constexpr int kReportedTransports = 12;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    size_t sent;
    const char* coex;  // what the application's callback got
    const char* trace;
  };
  const Case cases[] = {
      {"transport layers", {"--coex-op", "8", "--coex-cback", "1"}, 1, "8:0:10:1/2/3/4/5/6/7/8/9/10",
       "bta_dm_coex_cback: num_transps (12) is too big. Process only first 10"},
      {"unknown operation", {"--coex-op", "9", "--coex-cback", "1"}, 0, "",
       "bta_dm_coex_op(): unknown operation 0x9"},
      {"no application callback", {"--coex-op", "8"}, 1, "", "bta_dm_coex_cback status: 11, ctr_id: 0"},
  };
  sim::Profile profile = sim::DefaultProfile();
  profile.mws_coexistence = true;
  sim::AddSupportedCommands(profile.supported_commands, {kGetMwsTransportLayerConfiguration});
  for (int i = 0; i < kReportedTransports; ++i)
    profile.mws_transports.push_back({static_cast<uint8_t>(i + 1), {{115200, 230400}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir_.File(std::string(c.name) + ".trace");
    std::vector<stacklink::NodeSpec> nodes(1);
    nodes[0].args = {"--role", "dm", "--coex-ms", "1000", "--end-ms", "2000", "--trace", trace};
    nodes[0].args.insert(nodes[0].args.end(), c.options.begin(), c.options.end());
    nodes[0].profile = profile;
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run = harness.Run(nodes);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& a = run.nodes[0];
    SCOPED_TRACE("A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(Sent(dir_, 0, kGetMwsTransportLayerConfiguration).size(), c.sent);
    EXPECT_EQ(a.Get("coex"), c.coex);
    EXPECT_NE(testsupport::ReadFile(trace).find(c.trace), std::string::npos);
  }
}

}  // namespace
