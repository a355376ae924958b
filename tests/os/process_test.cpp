/*
 * Checks process listing and querying against the live system, using the test's own process as the
 * one entry sure to exist.
 */
#include "os/process.h"

#include <gtest/gtest.h>

#include "os/fs.h"

namespace {

TEST(Processes, SnapshotHoldsThisProcessUnderItsExecutableName) {
  std::vector<os::ProcessEntry> processes;
  // Starts nonzero so that the zero expected below must come from the call.
  uint32_t error = 1;
  ASSERT_EQ(os::ListProcesses(&processes, &error), os::ProcessListStatus::kOk);
  EXPECT_EQ(error, 0u);
  const os::ProcessEntry* self = nullptr;
  for (const auto& p : processes) {
    if (p.pid == os::ProcessId()) self = &p;
  }
  ASSERT_NE(self, nullptr);
  // rfind at position 0 matches only a prefix, so a suffix such as ".exe" is accepted.
  EXPECT_EQ(self->exe_name.rfind(CORVANE_TEST_PROGRAM, 0), 0u) << self->exe_name;
  EXPECT_TRUE(os::CanQueryProcess(os::ProcessId()));
}

TEST(Processes, MissingProcessCannotBeQueried) {
  uint32_t error = 0;
  EXPECT_FALSE(os::CanQueryProcess(0x7FFFFFF0u, &error));
  EXPECT_NE(error, 0u);
}

}  // namespace
