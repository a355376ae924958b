// What the harness reports when a node never gets going: the test that stops at all_connected
// must be able to say why (the node could not be started, or it ended first with an exit code and
// its own words).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

TEST(StackHarnessTest, ANodeThatNeverReachesTheHubIsReportedWithItsCause) {
  testsupport::TempFolder dir("stack-harness");
  const std::string node_exe = stacklink::SiblingExecutable("stack_node");
  const struct {
    const char* name;
    std::string exe;
    std::vector<std::string> second_args;
    bool started;
    const char* note;
    const char* output;
  } rows[] = {
      // A role the program does not have: it prints its usage and ends with 2.
      {"unknown role", node_exe, {"--role", "no-such-role"}, true,
       "ended before every node had reached the hub, exit code 2", "usage: stack_node"},
      {"no program", dir.File("absent") + ".exe", {}, false, "could not be started: system error ", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    stacklink::StackHarness harness(r.exe, dir.path());
    stacklink::NodeSpec waiting;
    waiting.args = {"--role", "l2cap-server", "--psm", "4097"};
    stacklink::NodeSpec failing;
    failing.args = r.second_args;
    const stacklink::RunResult run = harness.Run({waiting, failing});
    EXPECT_FALSE(run.all_connected);
    ASSERT_EQ(run.nodes.size(), 2u);
    const stacklink::NodeResult& node = run.nodes[1];
    EXPECT_EQ(node.started, r.started);
    EXPECT_EQ(node.harness_note.rfind(r.note, 0), 0u) << node.harness_note;
    EXPECT_NE(node.output.find(r.output), std::string::npos) << node.output;
  }
}

// Hub time waits for every thread that takes part in a node's clock: it stands still while one is
// busy, however long that takes in real time, and stops at the deadline of its sleep.
TEST(StackHarnessTest, HubTimeWaitsForTheThreadsThatTakePart) {
  testsupport::TempFolder dir("stack-harness-participant");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  stacklink::NodeSpec node;
  node.args = {"--role", "clock-participant", "--busy-ms", "300", "--sleep-ms", "2500"};
  const stacklink::RunResult run = harness.Run({node});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& n = run.nodes[0];
  SCOPED_TRACE(n.output);
  EXPECT_EQ(n.Get("error"), "");
  EXPECT_EQ(n.Get("busy_moved"), "0");
  EXPECT_EQ(n.Get("slept"), "2500");
}

}  // namespace
