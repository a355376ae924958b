// Two stacks on the simulated air with hub time: B serves a service through the BTA GATT server, A
// uses it through the BTA GATT client. A's discovery finds B's GATT, GAP and application services
// where they are, reads and writes reach B's application and its answers come back, and B's two
// indications go out one confirmation apart before its notification; both captures pass the
// analysers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint8_t kAttCid = 0x04;

// The ATT PDUs of a capture, in order: ">" sent by that controller's host, "<" received, hex.
std::vector<std::string> AttPdus(const std::string& file) {
  static const char kDigits[] = "0123456789abcdef";
  std::vector<std::string> out;
  const testsupport::Capture capture(file);
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    // handle (2), length (2), L2CAP length (2), CID (2), then the PDU
    if (p.type != testsupport::kH4Acl || p.bytes.size() < 9 || p.bytes[6] != kAttCid || p.bytes[7] != 0) continue;
    std::string text = p.received ? "<" : ">";
    for (size_t i = 8; i < p.bytes.size(); ++i) {
      text += kDigits[p.bytes[i] >> 4];
      text += kDigits[p.bytes[i] & 0x0F];
    }
    out.push_back(text);
  }
  return out;
}

TEST(GattsTwoStackTest, ClientDiscoversReadsWritesAndIsIndicatedByTheBtaServer) {
  testsupport::TempFolder dir("gatts-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gatts-server"};
  nodes[1].args = {"--role", "gatts-client", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  // B's application and its service: GATT takes 1-5 and GAP 20-28, so the service starts at 40.
  EXPECT_EQ(b.Get("reg"), "0");
  EXPECT_EQ(b.Get("create"), "0 40");
  EXPECT_EQ(b.Get("add_char"), "0 42");
  EXPECT_EQ(b.Get("add_descr"), "0 43");
  EXPECT_EQ(b.Get("add_secret"), "0 45");
  EXPECT_EQ(b.Get("start"), "0");

  EXPECT_EQ(a.Get("open"), "0 2 B");
  EXPECT_EQ(a.Get("services"), "1801/0,1800/0,u128/0");
  EXPECT_EQ(a.GetInt("search_status"), 0);
  const std::vector<std::string> pdus = AttPdus(dir.File("controller-1.btsnoop"));
  std::string joined;
  for (const std::string& p : pdus) joined += p + "\n";
  SCOPED_TRACE("A's ATT:\n" + joined);
  // Primary services by group type: 16-bit pairs, then B's service, its end read as 0xFFFF.
  EXPECT_NE(joined.find("<110601000500011814001c000018\n"), std::string::npos);
  EXPECT_NE(joined.find("<111428"
                        "00ffff71717171717171717171717171717171\n"),
            std::string::npos);

  // The read through B's application, the write, and the descriptor.
  EXPECT_EQ(a.Get("read"), "0 6465");
  EXPECT_EQ(b.Get("reads"), "42");
  EXPECT_EQ(a.GetInt("write_status"), 0);
  EXPECT_EQ(a.GetInt("write_descr_status"), 0);
  EXPECT_EQ(b.Get("writes"), "42:112233:1,43:0200:1");

  // Two indications, each confirmed before the next goes, then the notification.
  EXPECT_EQ(a.Get("notif"), "1:0:01,2:0:0202,3:1:030303");
  EXPECT_EQ(b.Get("confs"), "0,0,n0");
  std::vector<std::string> flow;
  for (const std::string& p : pdus)
    if (p.compare(1, 2, "1d") == 0 || p.compare(1, 2, "1e") == 0 || p.compare(1, 2, "1b") == 0) flow.push_back(p);
  EXPECT_EQ(flow, (std::vector<std::string>{"<1d2a0001", ">1e", "<1d2a000202", ">1e", "<1b2a00030303"}));

  EXPECT_EQ(a.GetInt("close_reason"), 22);
  EXPECT_EQ(b.GetInt("disconnect"), 1);
  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

// A bonds with B over LE through its device manager and comes back; B keeps A as a service-changed
// client in its application's store from the bonding on, and a service started while A is connected sets A's flag and indicates the
// whole range to A, whose confirmation clears it.
TEST(GattsTwoStackTest, ABondedClientIsToldOfANewServiceAndItsConfirmationIsStored) {
  testsupport::TempFolder dir("gatts-two-stack-srv-chg");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gatts-server", "--srv-chg", "1"};
  nodes[1].args = {"--role", "gatts-bonded-client", "--peer", stacklink::StackHarness::ControllerAddress(0),
                   "--trace", dir.File("a.trace")};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(a.GetInt("auth_success"), 1);
  EXPECT_EQ(b.GetInt("pair_reason"), 0);
  // The pairing's completion configures B's Service Changed indications: B's GATT service and its
  // characteristic are found, but no configuration descriptor, so nothing is written and the
  // configuration ends, releasing its hold on the link.
  EXPECT_EQ(a.GetInt("ccc_ended"), 1);
  std::vector<std::string> sent;
  for (const std::string& p : AttPdus(dir.File("controller-1.btsnoop")))
    if (p[0] == '>') sent.push_back(p.substr(1));
  // Each discovery goes on past its last find until the peer has nothing more; the client's own
  // discovery of the next link follows.
  const std::vector<std::string> config = {"060100ffff00280118", "060600ffff00280118", "08010005000328",
                                           "08030005000328",     "0403000500",         "0404000500",
                                           "100100ffff0028"};
  ASSERT_GE(sent.size(), config.size());
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + config.size()), config);
  EXPECT_NE(testsupport::ReadFile(dir.File("a.trace")).find("ccc failure"), std::string::npos);
  // Added once bonded, and not again when it comes back; flagged by the change and cleared by
  // its confirmation.
  EXPECT_EQ(b.Get("nv_after_pairing"), "1:0");
  EXPECT_EQ(b.Get("nv_at_reconnect"), "");
  EXPECT_EQ(b.Get("nv_after_change"), "2:1,2:0");
  EXPECT_EQ(a.GetInt("service_changes"), 1);
  EXPECT_EQ(a.Get("services_after_change"), "1801/0,1800/0,u128/0,u128/0");
  std::vector<std::string> flow;
  for (const std::string& p : AttPdus(dir.File("controller-1.btsnoop")))
    if (p.compare(1, 2, "1d") == 0 || p.compare(1, 2, "1e") == 0) flow.push_back(p);
  EXPECT_EQ(flow, (std::vector<std::string>{"<1d03000100ffff", ">1e"}));
  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

// A bonded client whose GATT decides the link must be encrypted before a read goes out: the security
// manager encrypts with the stored key (one LE Start Encryption for two applications' reads), and a
// read asking for MITM protection fails with 0x89 where the bond is unauthenticated. A GAP name read
// still waiting for its link when the stack stops leaves no buffer behind.
TEST(GattsTwoStackTest, AClientEncryptsOnceForTwoReadsAndFailsMitmOnAnUnauthenticatedBond) {
  testsupport::TempFolder dir("gatts-two-stack-client-security");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gatts-server", "--links", "2", "--trace", dir.File("b.trace")};
  nodes[1].args = {"--role", "gatt-sec-client", "--peer", stacklink::StackHarness::ControllerAddress(0),
                   "--plain-handle", "42", "--secret-handle", "45", "--trace", dir.File("a.trace")};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(a.Get("plain"), "P:0:6465");
  EXPECT_EQ(a.Get("enc_reads"), "P:0:6465,Q:0:6465");
  EXPECT_EQ(a.GetInt("mitm"), 0x89);
  EXPECT_EQ(b.Get("reads"), "42,45,45");
  EXPECT_EQ(a.GetInt("name_read_waiting"), 1);  // ExpectCleanEnd: its buffer was freed at the stop

  // On the second link, from its connection on: A's read requests and LE Start Encryption.
  const testsupport::Capture capture(dir.File("controller-1.btsnoop"));
  constexpr uint8_t kLeMeta = 0x3E, kLeConnectionComplete = 0x01, kLeEnhancedConnectionComplete = 0x0A;
  constexpr uint16_t kLeStartEncryption = 0x2019;
  constexpr uint8_t kSmpCid = 0x06, kSmpPairingRequest = 0x01;
  int links = 0;
  std::vector<std::string> flow;
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (p.received && p.type == testsupport::kH4Event && p.bytes.size() > 2 && p.bytes[0] == kLeMeta &&
        (p.bytes[2] == kLeConnectionComplete || p.bytes[2] == kLeEnhancedConnectionComplete))
      ++links;
    if (links < 2) continue;
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 2 &&
        (p.bytes[0] | p.bytes[1] << 8) == kLeStartEncryption)
      flow.push_back("encrypt");
    if (!p.received && p.type == testsupport::kH4Acl && p.bytes.size() >= 11 && p.bytes[6] == kAttCid &&
        p.bytes[8] == 0x0A)
      flow.push_back("read " + std::to_string(p.bytes[9] | p.bytes[10] << 8));
    if (!p.received && p.type == testsupport::kH4Acl && p.bytes.size() >= 9 && p.bytes[6] == kSmpCid &&
        p.bytes[8] == kSmpPairingRequest)
      flow.push_back("pair");
  }
  // The MITM read makes the security manager pair again, which can only end unauthenticated
  // between two devices without input or output: the read never goes out.
  EXPECT_EQ(flow, (std::vector<std::string>{"read 42", "encrypt", "read 45", "read 45", "pair", "encrypt"}));
  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

}  // namespace
