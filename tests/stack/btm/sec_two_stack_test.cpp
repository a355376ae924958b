// Two stacks, each in its own process (the stack node's security roles, sec_role.cpp), on one
// simulated air with hub time: A bonds with B (BTM_SecBond) over Secure Simple Pairing, one row
// per association model and for the ways a pairing fails, and with a PIN against a controller
// without Simple Pairing. The controllers' captures show the commands in their order and pass the
// analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/clean_end.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kBtmSuccess = 0;
constexpr int kBtmErrProcessing = 10;
constexpr long long kFlagsAuthenticated = 0x02;
constexpr long long kFlagsKeyKnown = 0x10;
constexpr long long kFlagsKeyAuthenticated = 0x20;

struct Row {
  const char* name;
  std::vector<std::string> a;  // the bonder's options
  std::vector<std::string> b;  // the acceptor's options
  bool paired;
  int key_type;  // -1: either 4 or 5
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class SecTwoStackTest : public ::testing::TestWithParam<Row> {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }

  // B (node 0) waits, A (node 1) bonds with it.
  stacklink::RunResult Run(const Row& r, const sim::Profile& a_profile = sim::DefaultProfile()) {
    std::vector<std::string> b = {"--role", "sec-acceptor", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "sec-bonder", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    for (const std::string& s : r.b) b.push_back(Expand(s));
    for (const std::string& s : r.a) a.push_back(Expand(s));
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec nb{b};
    stacklink::NodeSpec na{a};
    na.profile = a_profile;
    return harness.Run({nb, na});
  }
  // "@name" stands for a file of this run's folder.
  std::string Expand(const std::string& s) const { return s.size() > 1 && s[0] == '@' ? dir_.File(s.substr(1)) : s; }

  static std::string FolderName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return "sec-two-stack-" + name;
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_P(SecTwoStackTest, BondingEndsAsTheModelSays) {
  const Row& r = GetParam();
  const stacklink::RunResult run = Run(r);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectCleanEnd(b);
  ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("bond_result"), 1);
  // The bonding's link goes when the bonding is over (a failed one may go before the device
  // manager has reported it up).
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("link_ups"), r.paired ? 1 : node->GetInt("link_downs"));
    EXPECT_EQ(node->GetInt("link_downs"), node->GetInt("link_ups"));
  }
  if (r.paired) {
    EXPECT_EQ(a.GetInt("auth_complete"), 0);
    for (const auto* node : {&a, &b}) {
      EXPECT_NE(node->Get("link_key"), "none");
      if (r.key_type >= 0) EXPECT_EQ(node->GetInt("link_key_type"), r.key_type);
      EXPECT_EQ(node->GetInt("key_sec_flags") & (kFlagsAuthenticated | kFlagsKeyKnown),
                kFlagsAuthenticated | kFlagsKeyKnown);
      // Only a key the pairing proved protects against a man in the middle.
      EXPECT_EQ((node->GetInt("key_sec_flags") & kFlagsKeyAuthenticated) != 0, node->GetInt("link_key_type") == 5);
    }
    EXPECT_EQ(a.Get("link_key"), b.Get("link_key"));
    EXPECT_EQ(a.GetInt("link_key_type"), b.GetInt("link_key_type"));
  } else {
    EXPECT_NE(a.GetInt("auth_complete"), 0);
    for (const auto* node : {&a, &b}) EXPECT_EQ(node->Get("link_key"), "none");
  }
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));

  // Per row: what the application saw.
  const std::string name = r.name;
  if (name == "JustWorksNoIoOnA") {
    EXPECT_EQ(a.GetInt("just_works"), 1);
    EXPECT_EQ(b.GetInt("io_req"), 0) << "no SSP callback on B: the confirmation is accepted at once";
  } else if (name == "JustWorksNoIoOnB") {
    EXPECT_EQ(a.GetInt("just_works"), 1);
    EXPECT_EQ(b.GetInt("just_works"), 1);
  } else if (name == "NumericComparisonMitm") {
    EXPECT_EQ(a.GetInt("just_works"), 0);
    EXPECT_EQ(b.GetInt("just_works"), 0);
    EXPECT_GE(a.GetInt("cfm_value"), 0);
    EXPECT_EQ(a.GetInt("cfm_value"), b.GetInt("cfm_value"));
    EXPECT_EQ(a.GetInt("io_rsp_cap"), 1);
    EXPECT_EQ(b.GetInt("io_rsp_cap"), 1);
  } else if (name == "PasskeyKeyboardAgainstDisplay" || name == "WrongPasskey") {
    EXPECT_EQ(b.GetInt("key_notif") >= 0, true);
    EXPECT_EQ(a.GetInt("key_req"), 1);
    EXPECT_EQ(a.GetInt("typed"), b.GetInt("key_notif") + (name == "WrongPasskey" ? 1 : 0));
  } else if (name == "OutOfBand") {
    EXPECT_EQ(a.GetInt("rmt_oob_req"), 1);
    EXPECT_EQ(a.Get("peer_oob_addr"), stacklink::StackHarness::ControllerAddress(0));
  } else if (name == "PasskeyRefusedAtOnce") {
    const testsupport::Capture fa(Capture(1));
    EXPECT_EQ(fa.SentCommands(0x042F).size(), 1u) << "the negative reply";
    EXPECT_TRUE(fa.SentCommands(0x042E).empty());
  }
  if (!r.paired && name != "PasskeyRefusedAtOnce") {
    for (const auto* node : {&a, &b}) EXPECT_EQ(node->GetInt("sp_complete"), kBtmErrProcessing);
  } else if (r.paired) {
    for (const auto* node : {&a, &b})
      if (node->GetInt("io_req") > 0) EXPECT_EQ(node->GetInt("sp_complete"), kBtmSuccess);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, SecTwoStackTest,
    ::testing::Values(
        Row{"JustWorksNoIoOnA", {"--io-cap", "3"}, {"--sp", "0"}, true, 4},
        Row{"JustWorksNoIoOnB", {"--io-cap", "1", "--mitm", "1"}, {"--io-cap", "3"}, true, 4},
        Row{"NumericComparisonMitm", {"--io-cap", "1", "--mitm", "1"}, {"--io-cap", "1", "--mitm", "1"}, true, 5},
        Row{"PasskeyKeyboardAgainstDisplay",
            {"--io-cap", "2", "--mitm", "1", "--passkey-file", "@passkey"},
            {"--io-cap", "0", "--mitm", "1", "--passkey-file", "@passkey"}, true, 5},
        Row{"OutOfBand", {"--oob-file", "@oob"}, {"--oob-file", "@oob"}, true, -1},
        Row{"WrongPasskey",
            {"--io-cap", "2", "--mitm", "1", "--passkey-file", "@passkey", "--passkey-add", "1"},
            {"--io-cap", "0", "--mitm", "1", "--passkey-file", "@passkey"}, false, 0},
        Row{"RefusedConfirmation", {"--io-cap", "1", "--mitm", "1"}, {"--io-cap", "1", "--mitm", "1", "--confirm", "0"},
            false, 0},
        Row{"PasskeyRefusedAtOnce", {"--io-cap", "2", "--mitm", "1", "--key-req-answer", "11"},
            {"--io-cap", "0", "--mitm", "1"}, false, 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Opcode or event code of each packet the host exchanged, in capture order: commands as their
// opcode, events as 0xEE00 | code.
std::vector<uint16_t> Conversation(const testsupport::Capture& f) {
  std::vector<uint16_t> out;
  for (const testsupport::SnoopPacket& p : f.packets()) {
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 3)
      out.push_back(testsupport::U16(p.bytes, 0));
    if (p.received && p.type == testsupport::kH4Event && !p.bytes.empty()) out.push_back(0xEE00 | p.bytes[0]);
  }
  return out;
}
size_t IndexOf(const std::vector<uint16_t>& v, uint16_t x, size_t from = 0) {
  const auto it = std::find(v.begin() + static_cast<long>(std::min(from, v.size())), v.end(), x);
  return static_cast<size_t>(it - v.begin());
}

class SecLegacyTest : public SecTwoStackTest {};

TEST_F(SecLegacyTest, PinBondFromALegacyControllerSendsThePinBeforeTheConnectionCompletes) {
  const Row r{"LegacyPin", {"--pin", "1234"}, {"--pin", "1234"}, true, 0};
  const stacklink::RunResult run = Run(r, sim::LegacyProfile());
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectCleanEnd(b);
  ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("auth_complete"), 0);
  EXPECT_EQ(a.GetInt("pin_requests"), 0) << "the PIN came with the bond";
  EXPECT_EQ(b.GetInt("pin_requests"), 1);
  EXPECT_NE(a.Get("link_key"), "none");
  EXPECT_EQ(a.Get("link_key"), b.Get("link_key"));

  const testsupport::Capture fa(Capture(1));
  const std::vector<uint16_t> seq = Conversation(fa);
  const size_t del = IndexOf(seq, 0x0C12);
  const size_t auth_on = IndexOf(seq, 0x0C20, del);
  const size_t create = IndexOf(seq, 0x0405, auth_on);
  const size_t pin_reply = IndexOf(seq, 0x040D, create);
  const size_t conn_complete = IndexOf(seq, 0xEE03, create);
  const size_t auth_off = IndexOf(seq, 0x0C20, auth_on + 1);
  ASSERT_LT(pin_reply, seq.size());
  EXPECT_LT(del, auth_on);
  EXPECT_LT(pin_reply, conn_complete) << "the PIN before Connection Complete";
  ASSERT_LT(auth_off, seq.size());
  const std::vector<testsupport::Bytes> enables = fa.SentCommands(0x0C20);
  ASSERT_EQ(enables.size(), 2u);
  EXPECT_EQ(enables[0], testsupport::Bytes{0x01});
  EXPECT_EQ(enables[1], testsupport::Bytes{0x00});

  // B did not know A's name when the PIN was asked: it asked for the name first.
  const std::vector<uint16_t> bseq = Conversation(testsupport::Capture(Capture(0)));
  const size_t pin_req = IndexOf(bseq, 0xEE16);
  const size_t name_req = IndexOf(bseq, 0x0419, pin_req);
  const size_t b_reply = IndexOf(bseq, 0x040D, pin_req);
  ASSERT_LT(b_reply, bseq.size());
  EXPECT_LT(name_req, b_reply);
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

// The host's side of a capture as one timeline: commands as their opcode, events as 0xEE00 | code,
// L2CAP signalling as 0xA000 | code (sent) or 0xB000 | code (received), and a successful
// Connection Response as 0xA0FF / 0xB0FF.
std::vector<uint16_t> Timeline(const testsupport::Capture& f) {
  std::vector<uint16_t> out;
  for (const testsupport::SnoopPacket& p : f.packets()) {
    if (p.type == testsupport::kH4Command && !p.received && p.bytes.size() >= 3) {
      out.push_back(testsupport::U16(p.bytes, 0));
    } else if (p.type == testsupport::kH4Event && p.received && !p.bytes.empty()) {
      out.push_back(0xEE00 | p.bytes[0]);
    } else if (p.type == testsupport::kH4Acl && p.bytes.size() >= 9 && testsupport::U16(p.bytes, 6) == 0x0001) {
      const uint16_t side = p.received ? 0xB000 : 0xA000;
      const uint8_t code = p.bytes[8];
      const bool success = code == 0x03 && p.bytes.size() >= 18 && testsupport::U16(p.bytes, 16) == 0;
      out.push_back(side | (success ? 0xFF : code));
    }
  }
  return out;
}

class SecAccessTwoStackTest : public SecTwoStackTest {};

// B serves a PSM that needs authentication and encryption, A's channel to it authentication; both
// users accept the numeric comparison. Both are Simple Pairing devices: A secures the link before
// its Connection Request, and B answers with success only once encryption is on.
TEST_F(SecAccessTwoStackTest, SecurityIsInPlaceBeforeTheChannelOpens) {
  const std::string psm = "4097";
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run(
      {{{"--role", "l2cap-server", "--psm", psm, "--sec-level", "6", "--confirm", "1", "--peer-bytes", "100"}},
       {{"--role", "l2cap-client", "--psm", psm, "--sec-level", "16", "--confirm", "1", "--bytes", "100", "--sdu",
         "100", "--peer", stacklink::StackHarness::ControllerAddress(0)}}});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectCleanEnd(b);
  ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("sdus"), 1);

  const std::vector<uint16_t> at = Timeline(testsupport::Capture(Capture(1)));
  const size_t auth = IndexOf(at, 0x0411);
  const size_t enc = IndexOf(at, 0x0413, auth);
  const size_t conn_req = IndexOf(at, 0xA002);
  ASSERT_LT(conn_req, at.size());
  EXPECT_LT(auth, enc);
  EXPECT_LT(enc, conn_req) << "A secures the link before its Connection Request";
  EXPECT_LT(IndexOf(at, 0xEE08, enc), conn_req) << "and waits for Encryption Change";

  const std::vector<uint16_t> bt = Timeline(testsupport::Capture(Capture(0)));
  const size_t enc_change = IndexOf(bt, 0xEE08);
  const size_t ok_rsp = IndexOf(bt, 0xA0FF);
  ASSERT_LT(ok_rsp, bt.size());
  EXPECT_LT(enc_change, ok_rsp) << "B's success follows Encryption Change";
  testsupport::CheckCapture(Capture(0));
  testsupport::CheckCapture(Capture(1));
}

}  // namespace
