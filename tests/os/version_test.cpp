#include "os/version.h"

#include <gtest/gtest.h>

namespace {

// Windows: the test's own version resource (version_test.rc) holds 1.2.3.4.
// Elsewhere: the project version is built in.
TEST(FileVersion, ReadsOwnVersion) {
  os::FileVersion v;
  ASSERT_TRUE(os::ReadOwnFileVersion(&v));
#if defined(_WIN32)
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.build, 3);
  EXPECT_EQ(v.revision, 4);
#else
  EXPECT_GT(v.major + v.minor + v.build + v.revision, 0);
#endif
  EXPECT_FALSE(os::ReadOwnFileVersion(nullptr));
}

}  // namespace
