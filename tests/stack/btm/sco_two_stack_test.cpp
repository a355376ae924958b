// Two stacks, each in its own process (the stack node's SCO roles, sco_role.cpp), on one simulated
// air with hub time: the gateway (A) opens an L2CAP channel to the listener (B) and creates a SCO
// link, both send SCO data over HCI through the driver's SCO path, then A removes the link (or the
// ACL link is lost under the call). The controllers' captures show the commands and pass the
// analysers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint8_t kH4Sco = 3;
constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpSetupSync = 0x0428;
constexpr uint16_t kOpAcceptSync = 0x0429;
constexpr uint16_t kOpEnhSetupSync = 0x043D;
constexpr uint16_t kOpEnhAcceptSync = 0x043E;
constexpr long long kCmdStarted = 1;

struct Run {
  explicit Run(const char* name) : dir(name) {}
  testsupport::TempFolder dir;
  stacklink::RunResult result;
  std::string Capture(int n) const { return dir.File("controller-" + std::to_string(n) + ".btsnoop"); }
};

// B (node 0) listens, A (node 1) calls it.
std::unique_ptr<Run> RunCall(const char* name, const sim::Profile& profile, const std::string& end,
                             uint64_t drop_at_ms = 0, const std::string& answer = "auto") {
  auto run = std::make_unique<Run>(name);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), run->dir.path());
  if (drop_at_ms != 0) harness.DropLinkAt(drop_at_ms, 0, 1);
  stacklink::NodeSpec b{{"--role", "sco-listener", "--peer", stacklink::StackHarness::ControllerAddress(1),
                         "--packets", "20", "--payload", "48", "--answer", answer},
                        sim::DefaultProfile(), nullptr};
  // A's payloads are twice the driver's 48-byte transfer: the transport cuts each in two.
  stacklink::NodeSpec a{{"--role", "sco-gateway", "--peer", stacklink::StackHarness::ControllerAddress(0),
                         "--packets", "10", "--payload", "96", "--end", end},
                        sim::DefaultProfile(), nullptr};
  run->result = harness.Run({b, a}, profile);
  return run;
}

// Commands the host sent with this opcode, in order.
std::vector<testsupport::Bytes> Commands(const testsupport::Capture& c, uint16_t opcode) {
  std::vector<testsupport::Bytes> out;
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 3 && testsupport::U16(p.bytes, 0) == opcode)
      out.push_back(p.bytes);
  }
  return out;
}

// SCO packets in one direction: their lengths.
std::vector<size_t> ScoLengths(const testsupport::Capture& c, bool received) {
  std::vector<size_t> out;
  for (const testsupport::SnoopPacket& p : c.packets())
    if (p.type == kH4Sco && p.received == received) out.push_back(p.bytes.size());
  return out;
}

void ExpectCallCarriedData(const stacklink::RunResult& r) {
  ASSERT_TRUE(r.all_connected);
  ASSERT_EQ(r.nodes.size(), 2u);
  const stacklink::NodeResult& b = r.nodes[0];
  const stacklink::NodeResult& a = r.nodes[1];
  for (const stacklink::NodeResult& n : r.nodes) {
    stacklink::ExpectCleanEnd(n);
    EXPECT_EQ(n.GetInt("sco_create"), kCmdStarted);
    EXPECT_EQ(n.GetInt("sco_connected"), 1);
    EXPECT_EQ(n.GetInt("link_type"), 2);  // eSCO
    EXPECT_EQ(n.GetInt("air_mode"), 2);   // CVSD
    EXPECT_EQ(n.GetInt("rx_in_order"), 1);
    EXPECT_EQ(n.GetInt("rx_status_bad"), 0);
    EXPECT_EQ(n.GetInt("sco_disconnected"), 1);
  }
  EXPECT_EQ(a.GetInt("sent_bytes"), 960);
  EXPECT_EQ(b.GetInt("rx_bytes"), 960);
  EXPECT_EQ(b.GetInt("sent_bytes"), 960);
  EXPECT_EQ(a.GetInt("rx_bytes"), 960);
  // 960 bytes are 480 samples, one CVSD byte each on the air, which carries 30 bytes every 3.75 ms:
  // they take 60 ms from the first write, give or take the wait for the link's next instant.
  EXPECT_NEAR(b.GetInt("rx_last_ms") - a.GetInt("tx_start_ms"), 60, 5);
  EXPECT_NEAR(a.GetInt("rx_last_ms") - b.GetInt("tx_start_ms"), 60, 5);
}

TEST(ScoTwoStackTest, LegacyCallCarriesDataBothWaysAndEnds) {
  const auto run = RunCall("sco-two-stack-legacy", sim::DefaultProfile(), "remove");
  const stacklink::RunResult& r = run->result;
  SCOPED_TRACE("B:\n" + (r.nodes.size() > 0 ? r.nodes[0].output : "") + "A:\n" + (r.nodes.size() > 1 ? r.nodes[1].output : ""));
  ExpectCallCarriedData(r);
  if (r.nodes.size() < 2) return;
  EXPECT_EQ(r.nodes[1].GetInt("remove_result"), kCmdStarted);
  EXPECT_EQ(r.nodes[1].GetInt("disc_reason"), 0x16);  // A ended it
  EXPECT_EQ(r.nodes[0].GetInt("disc_reason"), 0x13);

  const testsupport::Capture ca(run->Capture(1));
  const testsupport::Capture cb(run->Capture(0));
  // The vendor's own controller gets the legacy commands: 8000 bytes/s, 12 ms, voice 0x0060, effort 2.
  const auto setup = Commands(ca, kOpSetupSync);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(testsupport::Bytes(setup[0].begin() + 5, setup[0].end()),
            (testsupport::Bytes{0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 0x0C, 0x00, 0x60, 0x00, 0x02, 0xBF, 0x03}));
  EXPECT_EQ(Commands(cb, kOpAcceptSync).size(), 1u);
  const auto disc = Commands(ca, kOpDisconnect);
  ASSERT_GE(disc.size(), 1u);
  EXPECT_EQ(disc[0].back(), 0x13);
  // A's 96-byte payloads left its transport as 48-byte SCO packets; B's arrived as they were sent.
  EXPECT_EQ(ScoLengths(ca, false), std::vector<size_t>(20, 3 + 48));
  EXPECT_EQ(ScoLengths(ca, true), std::vector<size_t>(20, 3 + 48));
  testsupport::CheckCapture(run->Capture(0));
  testsupport::CheckCapture(run->Capture(1));
}

// B's upper layer answers through its eSCO callback here.
TEST(ScoTwoStackTest, EnhancedCommandsOnAnotherMakersController) {
  const auto run = RunCall("sco-two-stack-enhanced", sim::EnhancedSyncProfile(), "remove", 0, "accept");
  const stacklink::RunResult& r = run->result;
  SCOPED_TRACE("B:\n" + (r.nodes.size() > 0 ? r.nodes[0].output : "") + "A:\n" + (r.nodes.size() > 1 ? r.nodes[1].output : ""));
  ExpectCallCarriedData(r);
  if (r.nodes.size() == 2) {
    EXPECT_EQ(r.nodes[0].GetInt("conn_req_link_type"), 2);
  }
  const testsupport::Capture ca(run->Capture(1));
  const testsupport::Capture cb(run->Capture(0));
  EXPECT_TRUE(Commands(ca, kOpSetupSync).empty());
  ASSERT_EQ(Commands(ca, kOpEnhSetupSync).size(), 1u);
  EXPECT_EQ(Commands(ca, kOpEnhSetupSync)[0][2], 59);
  ASSERT_EQ(Commands(cb, kOpEnhAcceptSync).size(), 1u);
  EXPECT_EQ(Commands(cb, kOpEnhAcceptSync)[0][2], 63);
  testsupport::CheckCapture(run->Capture(0));
  testsupport::CheckCapture(run->Capture(1));
}

TEST(ScoTwoStackTest, RefusedCallEndsTheAttemptWithTheReason) {
  const auto run = RunCall("sco-two-stack-reject", sim::DefaultProfile(), "remove", 0, "reject");
  const stacklink::RunResult& r = run->result;
  SCOPED_TRACE("B:\n" + (r.nodes.size() > 0 ? r.nodes[0].output : "") + "A:\n" + (r.nodes.size() > 1 ? r.nodes[1].output : ""));
  ASSERT_TRUE(r.all_connected);
  ASSERT_EQ(r.nodes.size(), 2u);
  for (const stacklink::NodeResult& n : r.nodes) stacklink::ExpectCleanEnd(n);
  EXPECT_EQ(r.nodes[0].GetInt("conn_req_link_type"), 2);
  EXPECT_EQ(r.nodes[1].GetInt("sco_create"), kCmdStarted);
  EXPECT_EQ(r.nodes[1].GetInt("sco_connected"), 0);
  EXPECT_EQ(r.nodes[1].GetInt("disc_reason"), 0x0D);
  const testsupport::Capture cb(run->Capture(0));
  const auto reject = Commands(cb, 0x042A);
  ASSERT_EQ(reject.size(), 1u);
  EXPECT_EQ(reject[0].back(), 0x0D);
  EXPECT_TRUE(ScoLengths(cb, true).empty());
  testsupport::CheckCapture(run->Capture(0));
  testsupport::CheckCapture(run->Capture(1));
}

TEST(ScoTwoStackTest, LostAclLinkEndsTheCallOnBothSides) {
  const auto run = RunCall("sco-two-stack-drop", sim::DefaultProfile(), "drop", 4000);
  const stacklink::RunResult& r = run->result;
  SCOPED_TRACE("B:\n" + (r.nodes.size() > 0 ? r.nodes[0].output : "") + "A:\n" + (r.nodes.size() > 1 ? r.nodes[1].output : ""));
  ExpectCallCarriedData(r);
  for (const stacklink::NodeResult& n : r.nodes) {
    EXPECT_EQ(n.GetInt("disc_reason"), 0x08);
    EXPECT_EQ(n.GetInt("link_down_reason"), 0x08);
  }
  testsupport::CheckCapture(run->Capture(0));
  testsupport::CheckCapture(run->Capture(1));
}

}  // namespace
