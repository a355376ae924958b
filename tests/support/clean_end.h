// The check every multi-stack test ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/stack_harness.h"

namespace stacklink {

// The node ran to its end and, once its stack had stopped, no GKI buffer was left in use.
inline void ExpectCleanEnd(const NodeResult& node) {
  ASSERT_TRUE(node.ended) << node.harness_note << "\n" << node.output;
  EXPECT_EQ(node.exit_code, 0) << node.harness_note << "\n" << node.output;
  EXPECT_EQ(node.Get("status"), "done") << node.output;
  EXPECT_EQ(node.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << node.Get("pools_end");
}

// Runs `nodes` on the stack_node beside the test, in `dir`, to their end: all of them connected to
// the hub, each ended clean.
inline RunResult RunToCleanEnd(const std::string& dir, const std::vector<NodeSpec>& nodes) {
  StackHarness harness(SiblingExecutable("stack_node"), dir);
  RunResult run = harness.Run(nodes);
  EXPECT_TRUE(run.all_connected);
  for (const NodeResult& n : run.nodes) {
    SCOPED_TRACE(n.output);
    ExpectCleanEnd(n);
  }
  return run;
}

}  // namespace stacklink
