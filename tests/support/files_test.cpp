// Scratch folders of the tests: gone after a passing test even when a file in them is read-only
// (Windows refuses to delete one), and empty when a stale one of the same name is found.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

void MakeReadOnlyTree(const std::string& root) {
  fs::create_directories(fs::path(root) / "sub");
  for (const fs::path& p : {fs::path(root) / "ro.txt", fs::path(root) / "sub" / "ro.txt"}) {
    std::ofstream(p) << "x";
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
}

TEST(TempFolderTest, ReadOnlyFilesDoNotKeepTheFolderOrLeakIntoTheNextOne) {
  std::string path;
  {
    TempFolder folder("files-test");
    path = folder.path();
    MakeReadOnlyTree(path);
  }
  EXPECT_FALSE(fs::exists(path)) << path;

  // A stale folder of the same name, as a failed run keeps it: the next one starts empty.
  MakeReadOnlyTree(path);
  TempFolder again("files-test");
  ASSERT_EQ(again.path(), path);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_empty(path)) << path;
}

}  // namespace
}  // namespace testsupport
