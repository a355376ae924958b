// Two stacks on the simulated air with hub time: A runs GATT with two applications, B the scripted
// ATT peer on channel 4. A connects, exchanges MTU, discovers B's services, reads, writes, takes
// B's notification and indication, and lets the link go; both captures pass the analysers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // conn_id = link index x 256 + gatt_if; the built-in service is gatt_if 1.
  EXPECT_EQ(a.GetInt("conn_p"), 2);
  EXPECT_EQ(a.GetInt("conn_q"), 3);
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

}  // namespace
