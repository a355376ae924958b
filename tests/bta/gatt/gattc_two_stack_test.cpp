// Two stacks on the simulated air with hub time: A runs the BTA GATT client over GATT, B the
// scripted ATT peer with the BTA GATT client tests' database. A opens B, discovers and saves the
// cache, searches it, reads by id, registers for and turns on Battery Level notifications, takes
// the notification and the indication (confirming it), exchanges MTU 185 and closes; and B's
// Service Changed reaches three applications of A. Over BR/EDR, A discovers a stack's own GATT and
// GAP services through SDP. Every capture passes the analysers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

std::string Hex(const testsupport::Bytes& b, size_t from) {
  std::string s;
  char t[4];
  for (size_t i = from; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

TEST(GattcTwoStackTest, OpenDiscoverSearchReadNotifyAndCloseAgainstTheScriptedPeer) {
  testsupport::TempFolder dir("gattc-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gattc-peer"};
  nodes[1].args = {"--role", "gattc-client", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(a.Get("reg_status"), "0");
  // conn_id = link index x 256 + client_if; GATT's own service is client_if 1, the
  // service engine's 2, GAP's 3.
  EXPECT_EQ(a.Get("open"), "0 4 4 2 23 B");
  EXPECT_EQ(a.Get("services"), "1801/0,180f/0,180f/1,u128/0");
  EXPECT_EQ(a.GetInt("search_status"), 0);
  EXPECT_EQ(a.Get("read"), "0 2a19/0 21");
  EXPECT_EQ(a.GetInt("notif_reg_status"), 0);
  EXPECT_EQ(a.GetInt("write_descr_status"), 0);
  EXPECT_EQ(a.Get("notif"), "20:1,1:0");
  EXPECT_EQ(a.Get("mtu"), "0 185");
  EXPECT_EQ(a.GetInt("close_reason"), 22);
  EXPECT_EQ(a.GetInt("stored"), 15);

  EXPECT_EQ(b.GetInt("att_up"), 1);
  EXPECT_EQ(b.GetInt("ccc_written"), 1);
  EXPECT_EQ(b.GetInt("confirmations"), 1);

  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

// B indicates Service Changed once A's first indication is confirmed: every one of A's three
// applications hears it, B gets one confirmation for it, A discovers B again and answers the next
// search from the new cache.
TEST(GattcTwoStackTest, ServiceChangedReachesEveryApplicationOnceConfirmedAndRediscovers) {
  testsupport::TempFolder dir("gattc-two-stack-srvc-chg");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gattc-peer", "--service-changed", "1"};
  nodes[1].args = {"--role", "gattc-srvc-chg", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(a.GetInt("opens"), 3);
  EXPECT_EQ(a.Get("services"), "1801/0,180f/0,180f/1,u128/0");
  EXPECT_EQ(a.GetInt("indications"), 1);
  EXPECT_EQ(a.GetInt("srvc_chg"), 3);
  EXPECT_EQ(a.Get("services_after"), "1801/0,180f/0,180f/1,u128/0");
  EXPECT_EQ(a.GetInt("closes"), 3);
  // The Battery Level indication and Service Changed: one confirmation each.
  EXPECT_EQ(b.GetInt("confirmations"), 2);
  EXPECT_EQ(b.GetInt("discoveries"), 2);

  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

// Over BR/EDR the client reaches ATT on PSM 31 and its discovery is an SDP search for the ATT
// protocol (0x0007, attributes 0x0001 and 0x0004): B's GAP and GATT services come from their
// records' handle ranges, and a read by id goes over the BR/EDR channel. B is a stack with its
// device manager (the dm-search role), whose GATT and GAP services run on both transports.
TEST(GattcTwoStackTest, OverBredrTheServicesComeFromAnSdpSearchForAtt) {
  testsupport::TempFolder dir("gattc-two-stack-bredr");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "dm-search", "--name", "B-dev", "--end-ms", "20000"};
  nodes[1].args = {"--role", "gattc-bredr", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(a.GetInt("reg_status"), 0);
  EXPECT_EQ(a.Get("open"), "0 1");
  EXPECT_EQ(a.Get("services"), "1801/0,1800/0");
  EXPECT_EQ(a.GetInt("search_status"), 0);
  EXPECT_NE(a.Get("gap_chars").find("2a00/0"), std::string::npos);
  EXPECT_EQ(a.Get("read").rfind("0 2a00/0", 0), 0u);
  EXPECT_EQ(a.GetInt("close_reason"), 22);

  // A's SDP request asks for ATT with the class list and the protocol list; ATT's channel is PSM 31.
  const testsupport::Capture cap(dir.File("controller-1.btsnoop"));
  bool sdp_att = false;
  bool psm31 = false;
  for (const testsupport::SnoopPacket& p : cap.packets()) {
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < 9) continue;
    const uint16_t cid = static_cast<uint16_t>(p.bytes[6] | (p.bytes[7] << 8));
    const std::string hex = Hex(p.bytes, 8);
    if (cid >= 0x0040 && p.bytes[8] == 0x06 && hex.find("3503190007") != std::string::npos &&
        hex.find("3506090001090004") != std::string::npos)
      sdp_att = true;
    if (cid == 0x0001 && p.bytes.size() >= 14 && p.bytes[8] == 0x02 && p.bytes[12] == 0x1F && p.bytes[13] == 0x00)
      psm31 = true;
  }
  EXPECT_TRUE(sdp_att);
  EXPECT_TRUE(psm31);

  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

}  // namespace
