// The file list of the av folder and the now-playing list: formats by extension and their merge
// per base name, the listing's bounds, the item files (golden bytes) and the metadata lookup, with
// the AVRCP notifications recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_file.h"
#include "app/media/media_install.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_rc.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/files.h"

namespace {

std::vector<UINT8> g_notes;

class MediaListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    os::MakeDirectory(root_.File("test_files"));
    os::MakeDirectory(av());
    os::MakeDirectory(av() + "00play_lists");
    os::MakeDirectory(av() + "02now_playing");
    std::memset(&btui_av_list, 0, sizeof btui_av_list);
    btui_av_list.first_item = 1;
    btapp_rc_cb.play_count = 0;
    btapp_rc_cb.cur_play_idx = 0;
    btui_av_calls_reset();
    SetVideo(false);
    g_notes.clear();
    btui_av_calls.send_notification = [](UINT8 e) { g_notes.push_back(e); };
  }
  void TearDown() override { btapp_media_seam_reset(); }
  std::string av() const { return btui_av_folder(); }
  void Touch(const std::string& name) {
    std::FILE* f = os::OpenFile(av() + name, "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  void SetVideo(bool on) { btui_cfg.av_vdp_supported = on ? 1 : 0; }
  testsupport::TempFolder root_{"media-lists"};
};

struct Listed {
  std::string name;
  UINT8 fmt;
};

TEST_F(MediaListsTest, FolderListingByExtensionMergedPerBaseName) {
  struct Case {
    bool video;
    std::vector<std::string> files;
    std::vector<Listed> want;
  };
  const std::string long_name(30, 'x');  // 30 + ".wav" = 34: does not fit the 32-character field
  const std::string fits(28, 'y');       // 28 + ".wav" = 32
  const Case cases[] = {
      {false, {"Song.MP3"}, {{"Song", 0x0A}}},
      {false, {"a.b.wav"}, {{"a.b", 0x08}}},
      {true, {"clip.263", "clip.wav"}, {{"clip", 0x88}}},
      {true, {"clip.263", "clip.mp4", "clip.wav"}, {{"clip", 0x9C}}},  // sorted: .263, .mp4, .wav
      {true, {"Song.MP3", "clip.263", "clip.mp4", "clip.wav"}, {{"Song", 0x0A}, {"clip", 0x9C}}},
      {false, {"clip.263", "clip.wav"}, {{"clip", 0x08}}},
      {false, {"clip.mp4"}, {{"clip", 0x0C}}},
      {false, {"a.aac", "a.apt"}, {{"a", 0x0D}}},        // a second audio part is not merged in
      {true, {"clip.aac", "clip.mp4"}, {{"clip", 0x9C}}},  // audio and video replace audio
      {false, {"t.sbc", "u.m4a", "v.AAC", "w.apt", "noext", "x.txt", "y.md"},
       {{"t", 0x09}, {"u", 0x0B}, {"v", 0x0D}, {"w", 0x0E}}},
      {false, {long_name + ".wav", fits + ".wav"}, {{fits, 0x08}}},
  };
  for (const Case& c : cases) {
    for (const os::FileEntry& e : os::ListFiles(av(), "*")) os::RemoveFile(av() + e.name);
    SetVideo(c.video);
    for (const std::string& f : c.files) Touch(f);
    const UINT8 n = btui_av_scan_files();
    ASSERT_EQ(n, c.want.size()) << c.files[0];
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(btui_av_list.files[i].name, c.want[i].name) << c.files[0];
      EXPECT_EQ(btui_av_list.files[i].av_fmt, c.want[i].fmt) << c.want[i].name;
    }
  }
}

TEST_F(MediaListsTest, ListingStopsAtTwoHundredFiles) {
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.wav", i);
    Touch(name);
  }
  EXPECT_EQ(btui_av_scan_files(), BTUI_AV_MAX_FILES);
  EXPECT_STREQ(btui_av_list.files[199].name, "f199");
  // A direct add to the full list counts nothing.
  EXPECT_EQ(btui_av_add_file_to_list("new", 0x08), 0);
}

TEST_F(MediaListsTest, NowPlayingItemFilesAndNotifications) {
  Touch("Song.md");
  // First item after the reset: 00play_lists; later ones: 02now_playing.
  EXPECT_EQ(btui_av_add_now_play_item(-1, "Song.MP3", "Song.md"), BTUI_AV_STS_OK);
  EXPECT_EQ(btui_av_add_now_play_item(-1, "My Song.wav", nullptr), BTUI_AV_STS_OK);  // found: Song.md
  EXPECT_EQ(btui_av_add_now_play_item(-1, "other.sbc", nullptr), BTUI_AV_STS_OK);    // fallback
  EXPECT_EQ(testsupport::ReadFile(av() + "00play_lists/now00000001.txt"), "Song.MP3\r\nSong.md\r\n");
  EXPECT_EQ(testsupport::ReadFile(av() + "02now_playing/now00000002.txt"), "My Song.wav\r\nSong.md\r\n");
  EXPECT_EQ(testsupport::ReadFile(av() + "02now_playing/now00000003.txt"), "other.sbc\r\nfoo.md\r\n");
  EXPECT_FALSE(os::FileExists(av() + "02now_playing/now00000001.txt"));
  EXPECT_EQ(g_notes, (std::vector<UINT8>{0x09, 0x09, 0x09}));
  EXPECT_EQ(btapp_rc_cb.play_count, 3);
  // By-name items share their index with the file list.
  EXPECT_STREQ(btui_av_list.files[1].name, "My Song");
  EXPECT_EQ(btui_av_list.play[1].av_fmt, 0x08);
  EXPECT_EQ(btui_av_list.play[0].av_fmt, 0x0A);
  // The metadata lookup is case-sensitive.
  char out[BTUI_AV_NAME_FIELD];
  EXPECT_STREQ(btui_av_find_md_file("my song", out), "foo.md");
}

TEST_F(MediaListsTest, FullListAnswersByNameAndReplacesByIndex) {
  SetVideo(true);
  Touch("a.wav");
  Touch("b.mp3");
  Touch("c.sbc");
  btui_av_scan_files();
  EXPECT_EQ(btui_av_add_now_play_item(-1, "x.wav", "x.md"), BTUI_AV_STS_OK);
  EXPECT_EQ(btui_av_add_now_play_item(-1, "y.wav", "y.md"), BTUI_AV_STS_OK);
  g_notes.clear();
  EXPECT_EQ(btui_av_add_now_play_item(-1, "z.wav", "z.md"), BTUI_AV_STS_LIST_FULL);
  EXPECT_TRUE(g_notes.empty());
  EXPECT_EQ(btapp_rc_cb.play_count, 2);
  // By index: the last item (index 1) is replaced each time.
  EXPECT_EQ(btui_av_add_now_play_item(2, nullptr, nullptr), BTUI_AV_STS_OK);
  EXPECT_EQ(btapp_rc_cb.play_count, 2);
  EXPECT_STREQ(btui_av_list.play[1].name, "c.sbc");
  EXPECT_EQ(btui_av_list.play_order[1], 2);
  EXPECT_STREQ(btui_av_list.play[0].name, "x.wav");
  EXPECT_STREQ(btui_av_list.play[1].md_name, "foo.md");
  // Names that do not fit their fields are refused, not cut.
  EXPECT_NE(btui_av_add_now_play_item(-1, std::string(40, 'n').append(".wav").c_str(), nullptr), BTUI_AV_STS_OK);
}

TEST_F(MediaListsTest, AvSourceReachesTheListsThroughTheSeam) {
  btui_av_media_seam_install();
  EXPECT_EQ(btapp_media_seam.btui_av_add_now_play_item(-1, "Song.MP3", "Song.md"), BTUI_AV_STS_OK);
  EXPECT_EQ(btapp_rc_cb.play_count, 1);
  EXPECT_TRUE(os::FileExists(av() + "00play_lists/now00000001.txt"));
  btapp_media_seam.btui_av_remove_now_playing_items();
  EXPECT_EQ(btapp_rc_cb.play_count, 0);
}

}  // namespace
