// The check every multi-stack test ends with.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/stack_harness.h"

namespace stacklink {

// The node ran to its end and, once its stack had stopped, no GKI buffer was left in use.
inline void ExpectCleanEnd(const NodeResult& node) {
  ASSERT_TRUE(node.ended) << node.harness_note << "\n" << node.output;
  EXPECT_EQ(node.exit_code, 0) << node.harness_note << "\n" << node.output;
  EXPECT_EQ(node.Get("status"), "done") << node.output;
  EXPECT_EQ(node.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << node.Get("pools_end");
}

}  // namespace stacklink
