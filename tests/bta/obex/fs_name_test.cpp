// The one check of names from peers, and the joining of a checked name to a folder.
#include <gtest/gtest.h>

#include <string>

#include "bta/obex/bta_fs_co.h"

namespace {

TEST(FsNameTest, OnlySingleSafeEntryNamesPass) {
  struct Row {
    std::string name;
    bool ok;
  };
  const Row rows[] = {
      {"a.txt", true},
      {"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.txt", true},  // UTF-8 of two and three bytes
      {"\xF0\x9F\x98\x80", true},                       // four bytes
      {".hidden", true},
      {"CONFIG.SYS", true},
      {"COM10", true},
      {"x~cv~y", true},
      {std::string(256, 'n'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:x", false},
      {"/etc", false},
      {"\\\\server\\share", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul", false},
      {"aux.tar.gz", false},
      {"prn .txt", false},
      {"COM1", false},
      {"LPT1", false},
      {"lpt9.log", false},
      {std::string(257, 'n'), false},
      {"a\x01", false},
      {"tab\there", false},
      {"x. ", false},
      {"x.", false},
      {"x ", false},
      {"a*b", false},
      {"a?b", false},
      {"\xC3", false},              // cut sequence
      {"\x80", false},              // stray continuation byte
      {"\xC0\xAF", false},          // overlong '/' of two bytes
      {"\xE0\x80\xAF", false},      // and of three
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"~cv~a.txt", false},         // the temporaries' beginning
      {"~CV~a.txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bta_fs_name_ok(row.name.c_str(), static_cast<UINT16>(row.name.size())), row.ok ? TRUE : FALSE);
  }
  // The length ends the name before its NUL, and a NUL ends it before the length.
  EXPECT_FALSE(bta_fs_name_ok("ab/c", 4));
  EXPECT_TRUE(bta_fs_name_ok("ab/c", 2));
  EXPECT_TRUE(bta_fs_name_ok("ab\0/c", 5));
  EXPECT_FALSE(bta_fs_name_ok(nullptr, 3));
}

TEST(FsNameTest, JoinedPathsKeepRoomForTheTemporaryWithinTheLongestPath) {
  char out[BTA_FS_MAX_PATH + 1];
  ASSERT_TRUE(bta_fs_join_path(out, sizeof out, "C:\\x\\fts", "a.txt"));
  EXPECT_STREQ(out, "C:\\x\\fts\\a.txt");
  ASSERT_TRUE(bta_fs_join_path(out, sizeof out, "C:\\x\\fts\\", "a.txt"));
  EXPECT_STREQ(out, "C:\\x\\fts\\a.txt");
  EXPECT_FALSE(bta_fs_join_path(out, sizeof out, "C:\\x", ".."));
  EXPECT_STREQ(out, "");

  const std::string folder(BTA_FS_MAX_PATH - BTA_FS_TEMP_PREFIX_LEN - 2, 'f');
  EXPECT_TRUE(bta_fs_join_path(out, sizeof out, folder.c_str(), "a"));
  EXPECT_FALSE(bta_fs_join_path(out, sizeof out, folder.c_str(), "ab"));
  EXPECT_FALSE(bta_fs_join_path(out, 8, "C:\\x", "abc.txt"));
}

}  // namespace
