// The LE demo servers (app-ble-servers, ble_servers_role.cpp) against our own BTA GATT client
// (app-ble-client) on two stacks over the simulated air, on hub time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::StackHarness;

TEST(BleServersTwoStackTest, OurClientFindsTheServersWritesTheAlertLevelsAndHearsOnlyWhatItConfigured) {
  testsupport::TempFolder dir("app-ble-two-stack");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      stacklink::NodeSpec{{"--role", "app-ble-servers"}},
      stacklink::NodeSpec{{"--role", "app-ble-client", "--peer", StackHarness::ControllerAddress(0)}},
  });
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("servers:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  EXPECT_EQ(c.Get("open"), "0 2");
  // GATT and GAP, then the five in the order they were started.
  EXPECT_EQ(c.Get("services"), "1801/0,1800/0,1802/0,1803/0,180e/0,180b/0,1805/0");
  EXPECT_EQ(s.GetInt("ia_level"), 2);
  EXPECT_EQ(c.GetInt("ia_write"), 0);
  EXPECT_EQ(c.GetInt("ll_write"), 0);
  EXPECT_EQ(c.Get("ll_read"), "0 01");
  EXPECT_EQ(s.GetInt("ll_level"), 1);
  EXPECT_EQ(c.Get("cfg_writes"), "0,0,0");
  EXPECT_EQ(s.GetInt("pushed"), 1);
  // Alert status 5 notified, the network indicated, the time (Sunday = 7, adjusted manually)
  // notified; the ringer setting, registered for but not configured, never comes.
  EXPECT_EQ(c.Get("notif"), "2a3f:1:05,2a3e:0:01,2a2b:1:ea070c0d0a141e070001");
}

// A bonded client configures Current Time for notification; the server restarts on its NV store,
// the client comes back without writing the configuration again and is notified.
TEST(BleServersTwoStackTest, ABondedClientsCurrentTimeConfigurationOutlivesTheServersRestart) {
  testsupport::TempFolder dir("app-ble-ct-restart");
  const std::string nv_server = dir.File("nv-server"), nv_client = dir.File("nv-client");
  std::filesystem::create_directories(nv_server);
  std::filesystem::create_directories(nv_client);
  auto run = [&](const std::string& act) {
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    return harness.Run({
        stacklink::NodeSpec{{"--role", "app-ble-ct", "--act", "server", "--nv-dir", nv_server}},
        stacklink::NodeSpec{{"--role", "app-ble-ct", "--act", act, "--nv-dir", nv_client, "--peer",
                             StackHarness::ControllerAddress(0)}},
    });
  };
  {
    const stacklink::RunResult first = run("client");
    ASSERT_TRUE(first.all_connected);
    SCOPED_TRACE("server:\n" + first.nodes[0].output + "client:\n" + first.nodes[1].output);
    stacklink::ExpectCleanEnd(first.nodes[0]);
    stacklink::ExpectCleanEnd(first.nodes[1]);
    EXPECT_EQ(first.nodes[1].GetInt("auth"), 1);
    EXPECT_EQ(first.nodes[1].Get("cfg_write"), "0");
    EXPECT_EQ(first.nodes[0].GetInt("record_cfg"), 1);
  }
  const stacklink::RunResult again = run("again");
  ASSERT_TRUE(again.all_connected);
  SCOPED_TRACE("server:\n" + again.nodes[0].output + "client:\n" + again.nodes[1].output);
  stacklink::ExpectCleanEnd(again.nodes[0]);
  stacklink::ExpectCleanEnd(again.nodes[1]);
  EXPECT_EQ(again.nodes[1].Get("open").substr(0, 1), "0");
  // Sunday 2026-12-13 10:20:30, day 7, adjusted by reason 2.
  EXPECT_EQ(again.nodes[1].Get("notif"), "2a2b:1:ea070c0d0a141e070002");
}

}  // namespace
