#include "os/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = os::TempFolder() + "corvane_fs_" + std::to_string(os::ProcessId()) + "_" + info->name();
    ASSERT_TRUE(os::MakeDirectory(dir_));
    dir_ += os::PathSeparator();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void Touch(const std::string& name, const char* text = "x") {
    std::FILE* f = os::OpenFile(dir_ + name, "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string dir_;
};

TEST_F(FsTest, FoldersEndWithSeparator) {
  for (const std::string& folder : {os::TempFolder(), os::ExecutableFolder()}) {
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), os::PathSeparator());
    EXPECT_TRUE(os::IsDirectory(folder)) << folder;
  }
  EXPECT_FALSE(os::ComputerName().empty());
  EXPECT_NE(os::ProcessId(), 0u);
  EXPECT_NE(os::ThreadId(), 0u);
}

TEST_F(FsTest, CreateListAgeAndDelete) {
  Touch("old.txt");
  Touch("new.txt");
  Touch("other.log");
  ASSERT_TRUE(os::MakeDirectory(dir_ + "sub.txt"));  // folders are not listed
  EXPECT_TRUE(os::MakeDirectory(dir_ + "sub.txt"));  // an existing folder is fine
  const int64_t now = os::UnixTimeNow();
  ASSERT_TRUE(os::SetLastWriteTime(dir_ + "old.txt", now - 8 * 86400));

  auto files = os::ListFiles(dir_, "*.txt");
  std::sort(files.begin(), files.end(),
            [](const os::FileEntry& a, const os::FileEntry& b) { return a.name < b.name; });
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "new.txt");
  EXPECT_LE(std::abs(files[0].last_write_unix_s - now), 5);
  EXPECT_EQ(files[1].name, "old.txt");
  EXPECT_EQ(files[1].last_write_unix_s, now - 8 * 86400);

  EXPECT_TRUE(os::FileExists(dir_ + "old.txt"));
  EXPECT_FALSE(os::IsDirectory(dir_ + "old.txt"));
  EXPECT_TRUE(os::IsDirectory(dir_ + "sub.txt"));
  EXPECT_TRUE(os::RemoveFile(dir_ + "old.txt"));
  EXPECT_FALSE(os::FileExists(dir_ + "old.txt"));
  EXPECT_FALSE(os::RemoveFile(dir_ + "old.txt"));
  EXPECT_TRUE(os::ListFiles(dir_ + "missing", "*.txt").empty());
}

TEST_F(FsTest, BackslashPathsWork) {
  // Portable code builds paths the Windows way.
  std::string win_dir = dir_;
  std::replace(win_dir.begin(), win_dir.end(), '/', '\\');
  ASSERT_TRUE(os::MakeDirectory(win_dir + "Log"));
  EXPECT_TRUE(os::IsDirectory(dir_ + "Log"));
  std::FILE* f = os::OpenFile(win_dir + "Log\\a.txt", "a+");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(os::ListFiles(win_dir + "Log", "*.txt").size(), 1u);
  EXPECT_TRUE(os::RemoveFile(win_dir + "Log\\a.txt"));
}

TEST_F(FsTest, SystemCommandReturnsExitStatus) {
  EXPECT_EQ(os::RunSystemCommand("exit 0"), 0);
  EXPECT_NE(os::RunSystemCommand("exit 3"), 0);
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return "<missing>";
  char buffer[64];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// A file written owner-only is, whether it is new or was there before with wider access (the
// latter written by the ordinary path); an ordinary file is not.
TEST_F(FsTest, OwnerOnlyFileNarrowsNewAndExistingFiles) {
  const std::string fresh = dir_ + "fresh.txt";
  ASSERT_TRUE(os::WriteOwnerOnlyFile(fresh, "17 123456", 9));
  EXPECT_EQ(ReadAll(fresh), "17 123456");
  EXPECT_TRUE(os::FileIsOwnerOnly(fresh));

  const std::string wide = dir_ + "wide.txt";
  Touch("wide.txt", "a much longer text than what follows");
#ifndef _WIN32
  std::filesystem::permissions(wide, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
#endif
  ASSERT_FALSE(os::FileIsOwnerOnly(wide));
  ASSERT_TRUE(os::WriteOwnerOnlyFile(wide, "0 0", 3));
  EXPECT_EQ(ReadAll(wide), "0 0");
  EXPECT_TRUE(os::FileIsOwnerOnly(wide));
  EXPECT_FALSE(os::FileIsOwnerOnly(dir_ + "missing.txt"));
}

// A link is told from what it leads to, by name and in a folder listing; a file, a folder and a
// missing path are not links. On Windows the C++ library makes no links: cmd's mklink makes a
// symbolic link (a privilege not every account has) and a junction (none needed) where the file
// system keeps reparse points. When no link could be made, the rows without one still run and the
// test is then marked skipped, saying why.
TEST_F(FsTest, LinksAreToldFromWhatTheyLeadTo) {
  Touch("file.txt");
  ASSERT_TRUE(os::MakeDirectory(dir_ + "folder"));
  struct Row {
    std::string name;
    bool link;
  };
  std::vector<Row> rows = {{"file.txt", false}, {"folder", false}, {"missing", false}};
  std::error_code err;
  std::filesystem::create_symlink(dir_ + "file.txt", dir_ + "file_link", err);
  if (!err) std::filesystem::create_directory_symlink(dir_ + "folder", dir_ + "folder_link", err);
  std::string why = err.message();
  if (!err) {
    rows.push_back({"file_link", true});
    rows.push_back({"folder_link", true});
  }
#ifdef _WIN32
  std::string win = dir_;
  std::replace(win.begin(), win.end(), '/', '\\');
  const struct {
    const char* name;
    const char* switches;
    const char* target;
  } kMade[] = {{"file_mklink", "", "file.txt"}, {"folder_junction", "/J ", "folder"}};
  for (const auto& m : kMade) {
    os::RunSystemCommand("mklink " + std::string(m.switches) + "\"" + win + m.name + "\" \"" + win + m.target + "\"");
    std::error_code made;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir_ + m.name, made)))
      rows.push_back({m.name, true});
    else
      why += std::string("; mklink ") + m.switches + "made no " + m.name;
  }
#endif
  std::vector<os::FolderEntry> entries;
  ASSERT_EQ(os::ListFolder(dir_, &entries), os::FsError::kNone);
  for (const Row& r : rows) {
    EXPECT_EQ(os::IsLink(dir_ + r.name), r.link) << r.name;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const os::FolderEntry& e) { return e.name == r.name; });
    if (r.name != "missing") {
      ASSERT_NE(it, entries.end()) << r.name;
      EXPECT_EQ(it->stat.is_link, r.link) << r.name;
    }
  }
  if (rows.size() == 3) GTEST_SKIP() << "only the rows without a link ran; no links here: " << why;
}

}  // namespace
