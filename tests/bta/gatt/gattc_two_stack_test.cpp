// Two stacks on the simulated air with hub time: A runs the BTA GATT client over GATT, B the
// scripted ATT peer with the BTA GATT client tests' database. A opens B, discovers and saves the
// cache, searches it, reads by id, registers for and turns on Battery Level notifications, takes
// the notification and the indication (confirming it), exchanges MTU 185 and closes; both
// captures pass the analysers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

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
  // conn_id = link index x 256 + client_if; GATT's own service is client_if 1, GAP's 2.
  EXPECT_EQ(a.Get("open"), "0 3 3 2 23 B");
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

}  // namespace
