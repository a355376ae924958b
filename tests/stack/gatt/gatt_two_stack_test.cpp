// Two stacks on the simulated air with hub time: A runs GATT with two applications, B the scripted
// ATT peer on channel 4 or PSM 31. A connects, exchanges MTU (over LE), discovers B's services,
// reads, writes, takes B's notification and indication, and lets the link go; both captures pass
// the analysers. With B on GATT itself, A's SDP search finds B's BR/EDR service record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

TEST(GattTwoStackTest, DiscoveryReadWriteAndNotificationsAgainstTheScriptedPeer) {
  testsupport::TempFolder dir("gatt-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "att-peer", "--mtu", "64"};
  nodes[1].args = {"--role", "gatt-client", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("connect_started"), 1);
  // conn_id = link index x 256 + gatt_if; the built-in service is gatt_if 1, the
  // service engine 2, GAP 3.
  EXPECT_EQ(a.GetInt("conn_p"), 4);
  EXPECT_EQ(a.GetInt("conn_q"), 5);
  EXPECT_EQ(a.GetInt("mtu_status"), 0);
  EXPECT_EQ(a.GetInt("mtu"), 64);
  EXPECT_EQ(a.Get("services"), "0x0001-0x0013,0x0014-0x0027,0x0028-0xFFFF");
  EXPECT_EQ(a.GetInt("disc_status"), 0);
  EXPECT_EQ(a.GetInt("read_status"), 0);
  EXPECT_EQ(a.GetInt("read_len"), 30);
  EXPECT_EQ(a.GetInt("read_value_ok"), 1);
  EXPECT_EQ(a.GetInt("write_status"), 0);
  EXPECT_EQ(a.GetInt("notified"), 4);
  EXPECT_EQ(a.GetInt("indicated"), 2);
  EXPECT_EQ(a.GetInt("disconnected"), 2);

  EXPECT_EQ(b.GetInt("att_up"), 1);
  EXPECT_EQ(b.GetInt("written"), 50);
  EXPECT_EQ(b.GetInt("confirmations"), 1);  // one for both applications
  // MTU, two discovery steps, a read, a write.
  EXPECT_EQ(b.GetInt("requests"), 5);
  EXPECT_EQ(b.GetInt("att_closed_reason"), 0x13);

  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

TEST(GattTwoStackTest, TheSameOverPsm31WithTheMtuFromL2capConfiguration) {
  testsupport::TempFolder dir("gatt-two-stack-bredr");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "att-peer", "--mtu", "64"};
  nodes[1].args = {"--role", "gatt-client", "--bredr", "1", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);

  EXPECT_EQ(a.GetInt("connect_started"), 1);
  EXPECT_EQ(a.GetInt("conn_p"), 4);
  EXPECT_EQ(a.GetInt("conn_q"), 5);
  EXPECT_EQ(a.GetInt("mtu_status"), 0x85);  // no MTU exchange over BR/EDR
  EXPECT_EQ(a.Get("services"), "0x0001-0x0013,0x0014-0x0027,0x0028-0xFFFF");
  EXPECT_EQ(a.GetInt("disc_status"), 0);
  EXPECT_EQ(a.GetInt("read_status"), 0);
  EXPECT_EQ(a.GetInt("read_len"), 30);
  EXPECT_EQ(a.GetInt("read_value_ok"), 1);
  EXPECT_EQ(a.GetInt("write_status"), 0);
  EXPECT_EQ(a.GetInt("notified"), 4);
  EXPECT_EQ(a.GetInt("indicated"), 2);
  EXPECT_EQ(a.GetInt("disconnected"), 2);

  EXPECT_EQ(b.Get("bearer"), "bredr");
  EXPECT_EQ(b.GetInt("peer_mtu"), 517);  // what A's GATT offers
  EXPECT_EQ(b.GetInt("written"), 50);
  EXPECT_EQ(b.GetInt("confirmations"), 1);
  // Two discovery steps, a read, and the 50 bytes in one write request at MTU 64.
  EXPECT_EQ(b.GetInt("requests"), 4);

  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

std::string HexOf(const testsupport::Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 0x0F];
  }
  return out;
}

TEST(GattTwoStackTest, AnSdpSearchFindsTheBrEdrRecordOfAStartedService) {
  testsupport::TempFolder dir("gatt-two-stack-sdp");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  std::vector<stacklink::NodeSpec> nodes(2);
  nodes[0].args = {"--role", "gatt-server", "--uuid-byte", "0x5A"};
  nodes[1].args = {"--role", "sdp-client", "--searches", "browse", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const auto* n : {&a, &b}) stacklink::ExpectCleanEnd(*n);
  EXPECT_EQ(b.GetInt("start_status"), 0);
  EXPECT_EQ(b.GetInt("service_start"), 40);
  EXPECT_EQ(a.GetInt("browse_status"), 0);

  // Every ACL payload A's controller handed up, joined: the SDP answers as they came over the air.
  const testsupport::Capture capture(dir.File("controller-1.btsnoop"));
  testsupport::Bytes air;
  for (const testsupport::SnoopPacket& p : capture.packets())
    if (p.received && p.type == testsupport::kH4Acl && p.bytes.size() > 4) air.insert(air.end(), p.bytes.begin() + 4, p.bytes.end());
  const std::string heard = HexOf(air);
  // The service class is the 128-bit UUID, most significant byte first.
  testsupport::Bytes uuid = {0x1C};
  for (int i = 15; i >= 0; --i) uuid.push_back(static_cast<uint8_t>(0x5A + i));
  EXPECT_NE(heard.find(HexOf(uuid)), std::string::npos) << heard;
  // L2CAP on PSM 31, then ATT with the service's handle range 0x0028-0x002B.
  EXPECT_NE(heard.find("350619010009001f"
                       "3509190007090028" "09002b"),
            std::string::npos)
      << heard;
  // In the public browse group.
  EXPECT_NE(heard.find("0900053503191002"), std::string::npos) << heard;
  for (int node : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(node) + ".btsnoop"));
}

}  // namespace
