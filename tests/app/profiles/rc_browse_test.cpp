// The AVRCP target's browsing over a generated test-file tree: which names are folders and items,
// UIDs resolved to items and folders (and refused), the path moved up and down among the folders
// found, and the item files' two lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/profiles/btui_platform_rc.h"
#include "host/btui_cfg.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Builds a small av folder under a temporary root for each test and checks name parsing, UID
// lookup, path moves and item reading against it. SetUp sets the root path, writes the tree and
// starts the browsing module last. Folder ids come from two leading digits and item ids from eight
// trailing digits, so the names in the tree and the numbers in the tests must change together. The
// path test walks the shared btui_rc_browse state, so each of its checks starts where the last
// successful move ended.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // Binary mode writes the CR LF and LF endings exactly as given, even on a platform that
  // translates text files.
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  // A fatal assertion returns from Write alone: SetUp goes on with the next file, with the test
  // already marked failed.
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class RcBrowseTest : public ::testing::Test {
 protected:
  RcBrowseTest() : dir_("rc-browse") {}
  void SetUp() override {
    // The defaults go in before the root path, so that nothing they set can replace it.
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.path().c_str());
    const fs::path av = fs::path(dir_.path()) / "test_files" / "av";
    // 7music has one leading digit and 123x has three, so neither counts as a folder. The long
    // name has the valid id 9 but 34 characters.
    for (const char* d : {"00play_lists", "02now_playing", "05rock/03live", "05rock/04jazz", "7music", "123x",
                          "05rock/03live/01deep/02deeper/06deepest", "09a_folder_name_longer_than_thirty"})
      fs::create_directories(av / d);
    Write(av / "x00000010.mp3", "song10.mp3\r\nsong10.dat\r\n");
    Write(av / "song1.txt", "no item\n");
    Write(av / "abc0000001G.txt", "not decimal\n");
    Write(av / "averyveryverylongname00000013.txt", "too long a name\n");
    Write(av / "05rock" / "y00000020.txt", "0123456789012345678901234567890123456789\nmeta20\n");
    Write(av / "05rock" / "03live" / "z00000021", "live.mp3\n");
    btui_platform_rc_init_root();
  }
  testsupport::TempFolder dir_;
};

TEST_F(RcBrowseTest, FolderAndItemNames) {
  struct Folder {
    const char* name;
    UINT8 id;
  };
  // 0xFF marks a refused name. 0 cannot, because 00play_lists has the id 0.
  for (const Folder& f : {Folder{"05rock", 5}, Folder{"00play_lists", 0}, Folder{"99", 99}, Folder{"7music", 0xFF},
                          Folder{"123x", 0xFF}, Folder{"x5", 0xFF}, Folder{"", 0xFF}})
    EXPECT_EQ(btui_platform_rc_get_folder_id(f.name), f.id) << f.name;
  struct Item {
    const char* name;
    // 64 signed bits keep -1 apart from 0x99999999, which would turn negative in 32.
    int64_t id;
  };
  // The eight digits are read as hexadecimal ones, so 00000012 gives 0x12, not 12. A name with
  // nothing before the digits or with a second dot is refused. The long names bracket the length
  // limit: 27 characters pass and 33 do not.
  for (const Item& i : {Item{"x00000010.mp3", 0x10}, Item{"now00000012.txt", 0x12}, Item{"a99999999", 0x99999999},
                        Item{"z00000021", 0x21}, Item{"song1.txt", -1}, Item{"00000010.mp3", -1},
                        Item{"abc0000001G.txt", -1}, Item{"x00000010.a.b", -1}, Item{"averyverylongname00000013.t", 0x13},
                        Item{"averyveryverylongname00000013.txt", -1}})
    EXPECT_EQ(btui_platform_rc_get_file_id(i.name), i.id) << i.name;
}

TEST_F(RcBrowseTest, UidsResolveToItemsAndFolders) {
  struct Row {
    UINT8 uid[8];
    UINT8 result;
    const char* tail;  // of the item's path
  };
  // Bytes 0 and 1 pick the folder on each level and byte 7 the item in it: {5, 3, ..., 0x21} is
  // z00000021 in 05rock/03live. With no item id the UID means the folder itself.
  const Row rows[] = {
      {{5, 0, 0, 0, 0, 0, 0, 0}, BTUI_RC_UID_FOLDER, ""},
      {{5, 0, 0, 0, 0, 0, 0, 0x20}, BTUI_RC_UID_ITEM, "05rock\\y00000020.txt"},
      {{5, 3, 0, 0, 0, 0, 0, 0x21}, BTUI_RC_UID_ITEM, "03live\\z00000021"},
      {{5, 3, 0, 0, 0, 0, 0, 0}, BTUI_RC_UID_FOLDER, ""},
      {{5, 7, 0, 0, 0, 0, 0, 0}, BTUI_RC_UID_NONE, ""},     // no such second level
      {{5, 0, 1, 0, 0, 0, 0, 0x20}, BTUI_RC_UID_NONE, ""},  // byte 2 not 0
      {{5, 0, 0, 1, 0, 0, 0, 0x20}, BTUI_RC_UID_NONE, ""},
      {{5, 0, 0, 0, 0, 0, 0, 0x21}, BTUI_RC_UID_NONE, ""},  // an item of another folder
      {{7, 0, 0, 0, 0, 0, 0, 0}, BTUI_RC_UID_NONE, ""},     // "7music" is no folder of the tree
      {{12, 0, 0, 0, 0, 0, 0, 0}, BTUI_RC_UID_NONE, ""},    // nor is "123x"
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, BTUI_RC_UID_NONE, ""},
  };
  for (const Row& r : rows) {
    // A new string for each row, so that a path found by an earlier row cannot satisfy a later
    // one.
    std::string path;
    EXPECT_EQ(btui_platform_rc_get_item_name_by_uid(r.uid, &path), r.result) << int{r.uid[0]} << "/" << int{r.uid[7]};
    const std::string tail = r.tail;
    // The front of the path is the temporary folder, so only its end is compared, and only for
    // items.
    if (!tail.empty()) {
      // Without this check a short path would wrap the unsigned subtraction below and make substr
      // throw.
      ASSERT_GE(path.size(), tail.size());
      EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    }
  }
}

TEST_F(RcBrowseTest, ChangePathMovesAmongTheFoldersFound) {
  UINT32 n = 0;
  // Bytes not listed are zero, so {5} is the UID of the folder 05rock.
  const UINT8 rock[8] = {5};
  const UINT8 live[8] = {5, 3};
  const UINT8 deep[8] = {5, 3, 1};
  const UINT8 deeper[8] = {5, 3, 1, 2};
  const UINT8 item[8] = {5, 0, 0, 0, 0, 0, 0, 0x20};
  const UINT8 nothing[8] = {42};
  const UINT8 long_name[8] = {9};
  // The root holds 00play_lists, 02now_playing, 05rock and x00000010.mp3 (the long-named folder
  // counts but cannot be entered).
  EXPECT_EQ(btui_platform_rc_count_items(btui_platform_rc_top_path()), 5u);
  // 0x04 is success. 0x07 refuses the direction (up from the root, or the value 2), 0x08 a UID
  // that cannot be entered from here, 0x09 one that is not found.
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_UP, rock, &n), 0x07);
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, item, &n), 0x08);
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, nothing, &n), 0x09);
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, long_name, &n), 0x08);
  EXPECT_EQ(btui_platform_rc_change_path(2, rock, &n), 0x07);
  // The root counts as depth 1, and none of the refused moves changed it.
  EXPECT_EQ(btui_rc_browse.depth, 1);

  ASSERT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, rock, &n), 0x04);
  EXPECT_EQ(n, 3u);  // 03live, 04jazz, y00000020.txt
  EXPECT_EQ(btui_rc_browse.depth, 2);
  // 7 is the length of the folder name and its closing separator.
  EXPECT_EQ(btui_rc_browse.cur_path.substr(btui_rc_browse.cur_path.size() - 7), "05rock\\");
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, rock, &n), 0x08);  // not below itself
  // The UID carries the whole way from the root, {5, 3}, not just the level being entered.
  ASSERT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, live, &n), 0x04);
  EXPECT_EQ(n, 2u);  // 01deep, z00000021
  ASSERT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, deep, &n), 0x04);
  EXPECT_EQ(btui_rc_browse.depth, 4);
  // The deepest level holds its folder but goes no deeper.
  EXPECT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_DOWN, deeper, &n), 0x09);
  EXPECT_EQ(btui_rc_browse.depth, 4);
  // Going up ignores the UID, so one that matches nothing still works. Two steps lead from depth 4
  // back to 05rock and its three entries.
  ASSERT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_UP, nothing, &n), 0x04);
  ASSERT_EQ(btui_platform_rc_change_path(BTUI_RC_DIR_UP, nothing, &n), 0x04);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(btui_rc_browse.cur_uid[0], 5);
  // Leaving 03live must clear its byte, or the current UID would still name the second level.
  EXPECT_EQ(btui_rc_browse.cur_uid[1], 0);
}

TEST_F(RcBrowseTest, ItemFileLines) {
  const std::string av = btui_platform_rc_top_path();
  std::string media, meta;
  ASSERT_TRUE(btui_platform_rc_read_item(av + "x00000010.mp3", &media, &meta));
  EXPECT_EQ(media, "song10.mp3");
  EXPECT_EQ(meta, "song10.dat");
  // A first line beyond 31 characters is cut, and its rest is not taken for the second.
  ASSERT_TRUE(btui_platform_rc_read_item(av + "05rock\\y00000020.txt", &media, &meta));
  EXPECT_EQ(media, "0123456789012345678901234567890");
  EXPECT_EQ(meta, "meta20");
  ASSERT_TRUE(btui_platform_rc_read_item(av + "05rock\\03live\\z00000021", &media, &meta));
  EXPECT_EQ(media, "live.mp3");
  // The file has no second line, so the call must empty meta, which still holds "meta20" from the
  // read before.
  EXPECT_EQ(meta, "");
  EXPECT_FALSE(btui_platform_rc_read_item(av + "missing00000001", &media, &meta));
}

}  // namespace
