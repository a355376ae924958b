// The pairing service (A, the stack node's pairing-service role, its pipe through the native
// stand-in) against our own stack as the phone (B, the sec-acceptor role with display yes/no), on
// one simulated air with hub time: the value the phone shows comes back on the pipe, the client's
// answer decides the bond, the outcome and the stored key follow it, and an unpair drops the link
// and the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

class PairingTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> service_opts) {
    std::vector<std::string> b = {"--role", "sec-acceptor", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "pairing-service", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    a.insert(a.end(), service_opts.begin(), service_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                        stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  }
  // The reply bytes 01 <value LE32> of the value the phone showed.
  static std::string ValueReply(long long value) {
    char text[11];
    const auto v = static_cast<unsigned long>(value);
    std::snprintf(text, sizeof text, "01%02lx%02lx%02lx%02lx", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff,
                  (v >> 24) & 0xff);
    return text;
  }
  static std::string FolderName() {
    return std::string("pairing-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(PairingTwoStackTest, TheClientsAnswerDecidesTheBond) {
  struct Row {
    const char* confirm;
    const char* confirm_reply;
    const char* auth;
    int key_stored;
  };
  const Row rows[] = {
      {"true", "01", "0101", 1},
      {"false", "01", "0100", 0},
      {"TRUE", "01", "0100", 0},
      {"stop", "00", "0100", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.confirm);
    const auto run = Run({"--confirm", row.confirm});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    ASSERT_FALSE(b.Get("cfm_value").empty());
    const long long shown = std::stoll(b.Get("cfm_value"));
    ASSERT_GE(shown, 0) << "the phone showed no value";
    EXPECT_EQ(a.Get("pairing"), ValueReply(shown));
    EXPECT_EQ(a.Get("confirm"), row.confirm_reply);
    EXPECT_EQ(a.Get("auth"), row.auth);
    EXPECT_EQ(a.Get("key_stored"), std::to_string(row.key_stored));
    // The value was handed over with the pairing's reply.
    EXPECT_EQ(a.Get("passkey"), "0000000000");
    EXPECT_EQ(b.Get("link_key") != "none", row.key_stored == 1) << b.Get("link_key");
  }
}

// Two phones answer the inquiry with their names in EIR; the second scan lists both, slot by slot.
TEST_F(PairingTwoStackTest, ScanListsThePhonesHeard) {
  struct Phone {
    const char* cls;
    const char* name;
    int8_t rssi;
  };
  const Phone phones[] = {{"0x5A020C", "Ann", -40}, {"0x7A020C", "Bo", -60}};
  std::vector<stacklink::NodeSpec> nodes;
  for (const Phone& p : phones) {
    stacklink::NodeSpec spec{{"--role", "inq-target", "--class", p.cls, "--name", p.name, "--until-ms", "12000"}};
    const int8_t rssi = p.rssi;
    spec.faults = [rssi](sim::Faults& f) { f.rssi = rssi; };
    nodes.push_back(spec);
  }
  nodes.push_back(stacklink::NodeSpec{{"--role", "pairing-service", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                       "--scan", "1", "--end-ms", "11000"}});
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const auto run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  // Each slot: L+1, 0, the name, 0, the address (first group first), RSSI, BR/EDR, the class.
  std::vector<std::string> slots;
  for (int i = 0; i < 2; ++i) {
    std::string addr = stacklink::StackHarness::ControllerAddress(i);
    addr.erase(std::remove(addr.begin(), addr.end(), ':'), addr.end());
    std::string slot;
    char b[8];
    std::snprintf(b, sizeof b, "%02x00", static_cast<unsigned>(std::strlen(phones[i].name) + 1));
    slot += b;
    for (const char* c = phones[i].name; *c != 0; ++c) {
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(*c));
      slot += b;
    }
    slot += "00";
    for (char& c : addr) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    slot += addr;
    std::snprintf(b, sizeof b, "%02x01", static_cast<unsigned>(static_cast<uint8_t>(phones[i].rssi)));
    slot += b;
    std::string cls = phones[i].cls + 2;
    for (char& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    slot += cls;
    slot.resize(128, '0');
    slots.push_back(slot);
  }
  const std::string scan2 = a.Get("scan2");
  ASSERT_EQ(scan2.size(), 258u) << scan2;
  EXPECT_EQ(scan2.substr(0, 2), "02");
  const std::string listed = scan2.substr(2);
  EXPECT_TRUE(listed == slots[0] + slots[1] || listed == slots[1] + slots[0])
      << listed << "\n" << slots[0] << "\n" << slots[1];
  EXPECT_EQ(a.Get("scan_items_queued"), "0");
  EXPECT_EQ(a.Get("stopscan"), "00");
}

// The phone's host hears everything late at first: no value within 6 s, so the pairing bonds again
// and the value of the retry comes back, and stays readable once more.
TEST_F(PairingTwoStackTest, AValueOnlyInTheRetryIsReturned) {
  std::vector<std::string> b = {"--role", "sec-acceptor", "--peer", stacklink::StackHarness::ControllerAddress(1)};
  std::vector<std::string> a = {"--role", "pairing-service", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.ChangeFaultsAt(1000, 0, [](sim::Faults& f) { f.event_delay_ms = 7000; });
  harness.ChangeFaultsAt(9000, 0, [](sim::Faults& f) { f.event_delay_ms = 0; });
  const auto run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                                stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a_out = run.nodes[1];
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "A:\n" + a_out.output);
  EXPECT_NE(a_out.output.find("Start pairing retry"), std::string::npos);
  EXPECT_EQ(a_out.Get("pairing").substr(0, 2), "01");
  EXPECT_EQ(a_out.Get("passkey"), a_out.Get("pairing"));
  EXPECT_EQ(a_out.Get("auth"), "0101");
}

TEST_F(PairingTwoStackTest, UnpairDropsTheLinkAndTheRecord) {
  const auto run = Run({"--unpair", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("auth"), "0101");
  EXPECT_EQ(a.Get("key_stored"), "1");
  EXPECT_EQ(a.Get("unpair"), "00");
  EXPECT_EQ(a.Get("acl_up"), "0");
  EXPECT_EQ(a.Get("record_after_unpair"), "0");
}

}  // namespace
