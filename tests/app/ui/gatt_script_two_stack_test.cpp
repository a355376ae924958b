// The script's GATT client commands over the simulated air, on hub time: byte-built script
// messages in a node with the sample UI (ui-gatt-script, gatt_script_ui_role.cpp) drive the script
// client against our BTA GATT server with the Alert Level services (app-gattc-peer) and against a
// cycling power sensor on our BTA GATT server (app-ble-sensors), and every step's report reaches
// the platform as a 20-byte record with the status the peer gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::StackHarness;

TEST(GattScriptTwoStackTest, RegisterOpenSearchReadWriteAndCloseReportTheirStatuses) {
  testsupport::TempFolder dir("ui-gatt-script");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run =
      harness.Run({stacklink::NodeSpec{{"--role", "app-gattc-peer"}},
                   stacklink::NodeSpec{{"--role", "ui-gatt-script", "--peer", StackHarness::ControllerAddress(0)}}});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("peer:\n" + run.nodes[0].output + "script:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  EXPECT_NE(run.nodes[1].GetInt("client_if"), 0);
  // Registered, opened (0x070C), search results (0x0706) then its end (0x0707), read (0x0702),
  // written (0x0704), closed (0x0715).
  const std::string reports = run.nodes[1].Get("reports");
  EXPECT_EQ(reports.rfind("0700:0,070c:0,", 0), 0u) << reports;
  EXPECT_NE(reports.find("0706:-1"), std::string::npos) << reports;
  EXPECT_NE(reports.find(",0707:0,0702:0,0704:0,0715:0"), std::string::npos) << reports;
  EXPECT_EQ(run.nodes[0].Get("writes").find(":0"), run.nodes[0].Get("writes").size() - 2) << run.nodes[0].Get("writes");
}

TEST(GattScriptTwoStackTest, AConfigurationDescriptorWriteTurnsIndicationsOnAndTheScriptConfirmsOne) {
  testsupport::TempFolder dir("ui-gatt-script-sensor");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {stacklink::NodeSpec{{"--role", "app-ble-sensors"}},
       stacklink::NodeSpec{{"--role", "ui-gatt-script", "--peer", StackHarness::ControllerAddress(0), "--sensor", "1"}}});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("sensor:\n" + run.nodes[0].output + "script:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  // Read (0x0702), the descriptor written (0x0705), then the op code written (0x0704) and the
  // sensor's indication (0x0709) in either order (the indication follows the write's response on
  // the air, the two events are reported as they are handled), closed (0x0715).
  const std::string reports = run.nodes[1].Get("reports");
  const size_t descr = reports.find(",0707:0,0702:0,0705:0,");
  ASSERT_NE(descr, std::string::npos) << reports;
  const std::string after = reports.substr(descr + 22);
  EXPECT_TRUE(after == "0704:0,0709:-1,0715:0" || after == "0709:-1,0704:0,0715:0") << reports;
  EXPECT_EQ(run.nodes[0].Get("writes"), "2a66:03");
  EXPECT_EQ(run.nodes[0].GetInt("confs"), 1);
}

}  // namespace
