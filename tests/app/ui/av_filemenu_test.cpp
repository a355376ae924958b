// The AV source's file menu over a temporary av folder of empty files: its rows, the "No Files"
// box, the 200-row bound and the caller's select callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_file.h"
#include "app/profiles/btapp_rc.h"
#include "app/ui/btui_av_filemenu.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/files.h"

namespace {

using uitest::RecordingPlatform;

// Opens the file menu over real empty files and checks its rows, its return value and the file
// list it leaves behind. SetUp points the root at a temporary folder and replaces the soft-key
// call with one that logs, so a box or menu is followed in the log by its keys. Chosen plays the
// caller's select callback and logs the handle and key it is given.
UINT32 Chosen(UINT32 handle, UINT32 key) {
  RecordingPlatform::Log("chosen " + std::to_string(handle) + " " + std::to_string(key));
  return 0;
}

class AvFileMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_menu_init();
    btui_platform.set_soft_keys = [](UINT32 handle, const char* p1, const char* p2) -> BOOLEAN {
      // A soft key without a label arrives as null and is logged as "-".
      RecordingPlatform::Log("keys " + std::to_string(handle) + " " + (p1 ? p1 : "-") + " " + (p2 ? p2 : "-"));
      return TRUE;
    };
    btui_cfg_set_defaults();
    // With video off, clip.263 gets no row in the first test.
    btui_cfg.av_vdp_supported = 0;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    // The parent is made first, because the av folder lies inside it.
    os::MakeDirectory(root_.File("test_files"));
    os::MakeDirectory(btui_av_folder());
    std::memset(&btui_av_list, 0, sizeof btui_av_list);
    btui_av_calls_reset();
    btui_av_calls.send_notification = [](UINT8) {};
  }
  void TearDown() override { btui_av_calls_reset(); }
  void Touch(const std::string& name) {
    std::FILE* f = os::OpenFile(btui_av_folder() + name, "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  RecordingPlatform platform_;
  testsupport::TempFolder root_{"av-filemenu"};
};

TEST_F(AvFileMenuTest, RowsPerFileCutToSixteenOrNoFiles) {
  // Nothing to stream: the edit box.
  EXPECT_EQ(btui_platform_av_filemenu(Chosen), 0);
  EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"editbox 1 No Files", "keys 101 Back -"}));

  // Three of the five become rows: the upper-case .MP3 counts, while clip.263 and notes.txt are
  // left out. Row texts lose the extension and stop at 16 characters.
  for (const char* f : {"Song.MP3", "a_name_longer_than_sixteen.wav", "clip.263", "notes.txt", "b.sbc"})
    Touch(f);
  btapp_rc_cb.play_count = 2;  // the menu starts the now-playing list afresh
  btapp_rc_cb.cur_play_idx = 1;
  EXPECT_EQ(btui_platform_av_filemenu(Chosen), 3);
  EXPECT_EQ(RecordingPlatform::Take(),
            (std::vector<std::string>{"menu Select to Stream [Song] [a_name_longer_th] [b]", "keys 102 Back -"}));
  EXPECT_EQ(btapp_rc_cb.play_count, 0);
  EXPECT_EQ(btapp_rc_cb.cur_play_idx, 0);
  EXPECT_STREQ(btui_av_list.files[1].name, "a_name_longer_than_sixteen");  // the list keeps the whole name
  // Select goes to the caller's callback.
  btui_menu_dispatch_key(102, BTUI_KEY_SELECT);
  EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"chosen 102 " + std::to_string(BTUI_KEY_SELECT)}));
}

TEST_F(AvFileMenuTest, TwoHundredRowsAtMost) {
  char name[16];
  // 50 files more than the menu takes, so both the bound and the returned count are tested.
  for (int i = 0; i < 250; ++i) {
    std::snprintf(name, sizeof name, "f%03d.wav", i);
    Touch(name);
  }
  // Static, since the lambda below is stored as a plain function pointer and cannot capture
  // locals.
  static const tBTUI_MENU_ITEM* p_shown;
  static UINT8 shown;
  btui_platform.display_menu = [](const tBTUI_MENU_ITEM* p_items, UINT8 count, const char*) -> UINT32 {
    p_shown = p_items;
    shown = count;
    return 7;
  };
  EXPECT_EQ(btui_platform_av_filemenu(Chosen), 200);
  ASSERT_EQ(shown, 200);
  // Each row: the base name, the file-list index, the id index + 1.
  for (int i : {0, 199}) {
    std::snprintf(name, sizeof name, "f%03d", i);
    EXPECT_STREQ(p_shown[i].p_text, name);
    EXPECT_EQ(p_shown[i].value, static_cast<uintptr_t>(i));
    EXPECT_EQ(p_shown[i].item_id, static_cast<UINT32>(i + 1));
  }
}

}  // namespace
