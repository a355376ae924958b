// The LE demo servers (app-ble-servers, ble_servers_role.cpp) against our own BTA GATT client
// (app-ble-client) on two stacks over the simulated air, on hub time.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
