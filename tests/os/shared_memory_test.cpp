#include "os/shared_memory.h"

#include <gtest/gtest.h>

#include "os/fs.h"

namespace {

// Named like the service's switches but unique per run, so that parallel runs do not meet.
std::string SwitchName(const char* what) {
  return std::string("Global\\CorvaneTest") + what + std::to_string(os::ProcessId());
}

TEST(SharedMemory, OpenOnlyFindsExistingBlocks) {
  uint32_t error = 0;
  EXPECT_EQ(os::SharedMemory::OpenExisting(SwitchName("Missing"), 1024, &error), nullptr);
  EXPECT_NE(error, 0u);
}

TEST(SharedMemory, ServiceReadsAndResetsTheOutsideProgramsText) {
  const std::string name = SwitchName("PathChanged");
  auto outside = os::SharedMemory::Create(name, 1024);
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->ReadText(), u"");  // a new block is zero-filled
  ASSERT_TRUE(outside->WriteText(u"1"));

  auto service = os::SharedMemory::OpenExisting(name, 1024);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->ReadText(), u"1");
  ASSERT_TRUE(service->WriteText(u"0"));
  EXPECT_EQ(outside->ReadText(), u"0");

  // A longer text followed by a shorter one reads back as the shorter one.
  ASSERT_TRUE(outside->WriteText(u"C:\\Logs"));
  ASSERT_TRUE(service->WriteText(u"0"));
  EXPECT_EQ(service->ReadText(), u"0");
}

TEST(SharedMemory, TextIsBoundedByTheView) {
  auto block = os::SharedMemory::Create(SwitchName("Small"), 8);  // four UTF-16 units
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->WriteText(u"abc"));
  EXPECT_FALSE(block->WriteText(u"abcd"));  // no room for the terminating zero
  EXPECT_EQ(block->ReadText(), u"abc");
}

}  // namespace
