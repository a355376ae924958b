// The AV source's UI on the recording platform over an AV source control block the test sets, with
// a recording AV application and file play: the AV DEVICES rows, the way to the stream menu, the
// connect flow's refusals and the AV MMI events injected through the application task's handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/media/btui_av_file.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_rc.h"
#include "app/ui/btui_av_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_ui_int.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"

namespace {

using uitest::Call;
using uitest::RecordingPlatform;
using uitest::TakeCalls;
using V = std::vector<std::string>;

struct Fake {
  BOOLEAN free_hndl = TRUE;
  BOOLEAN read_cfg = TRUE;
  UINT8 recfg = 0;
};
Fake g_fake;

// Needs at least one open menu, because the newest one is read at menu_count - 1.
UINT32 TopMenu() { return btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle; }

// Presses a row of the menu built last, with the value that menu gave it. Ids start at 1, so id 1
// is btui_menu_items[0].
void SelectShown(UINT32 id) {
  RecordingPlatform::current_item = &btui_menu_items[id - 1];
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SELECT);
}

// Presses a made-up row by its value, whatever its position and even if the menu does not show it.
void SelectValue(uintptr_t value, UINT32 id = 1) {
  // Static, because the platform keeps a pointer to the row after this function returns.
  static tBTUI_MENU_ITEM item;
  item = {"", value, id};
  RecordingPlatform::current_item = &item;
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SELECT);
}

class AvUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_menu_init();
    btui_dm_display_install();
    btui_av_cb = {};
    btui_av_cb.enabled = 1;
    btui_av_ui = {BTUI_AV_CHNL_NONE, 0, 0, 0, 0};
    btapp_rc_cb.play_count = 0;
    btapp_rc_cb.cur_play_idx = 0;
    btui_av_list = {};
    btui_device_db = {};
    btui_cfg.av_vdp_supported = 1;
    btui_cfg.av_use_player = 0;
    btui_cfg.av_features = 0;
    g_fake = {};
    // The table is filled by position, so the lambdas must follow the order of its members.
    // Neighbours of the same type, such as start and stop, could be swapped without a compile
    // error.
    btui_av_ui_calls = {
        [] { Call("enable"); },
        [] { Call("disable"); },
        [](BOOLEAN on) { Call("seps " + std::to_string(on)); },
        [](const BD_ADDR a, UINT8 h) { Call("open " + std::to_string(a[5]) + " " + std::to_string(h)); },
        [](UINT8 h) { Call("close " + std::to_string(h)); },
        [] { Call("start"); },
        [] { Call("stop"); },
        [] { Call("vol_up"); },
        [] { Call("vol_down"); },
        [] { Call("rc_open"); },
        [] { Call("rc_close"); },
        [](tBTUI_REM_DEVICE*) { Call("authorize"); },
        [](UINT8 chnl, UINT8* p_hndl) -> BOOLEAN {
          // The logs show numbers in decimal: the audio channel is 64, the video channel 128, and
          // the handle 0x42 given out below is 66.
          Call("free " + std::to_string(chnl));
          *p_hndl = 0x42;
          // The handle is written even when the answer is FALSE, so the refusal tests also show
          // that the caller goes by the answer and not by the handle.
          return g_fake.free_hndl;
        },
        [](UINT8 ev) { Call("notify " + std::to_string(ev)); },
        [](const UINT8*) -> BOOLEAN {
          Call("read_cfg");
          return g_fake.read_cfg;
        },
        []() -> BOOLEAN {
          Call("open_video");
          return TRUE;
        },
        [](UINT8 h) -> UINT8 {
          Call("chk_recfg " + std::to_string(h));
          return g_fake.recfg;
        },
        [] { Call("start_pending"); },
        [](UINT8 h) -> UINT8 {
          Call("reconfig " + std::to_string(h));
          return 1;
        },
        [](int index, const char*, const char*) -> UINT8 {
          Call("add_item " + std::to_string(index));
          return 4;
        },
        [] { Call("remove_items"); },
        [](tBTUI_DISP_CBACK_FN* p_cback) -> UINT8 {
          Call("file_menu");
          // Shows a menu without rows but with the caller's callback, so that a following
          // SelectValue reaches the code that handles a chosen file.
          btui_show_menu(btui_menu_items, 0, p_cback, "Select to Stream");
          return btui_av_list.file_count;
        },
        [](tBTUI_REM_DEVICE*) -> BOOLEAN { return TRUE; },
    };
    // Both logs are emptied, so that a test sees only what it causes itself.
    TakeCalls();
    RecordingPlatform::Take();
  }
  void TearDown() override {
    btui_av_ui_calls_reset();
    btui_av_cb = {};
    btui_device_db = {};
    btui_av_list = {};
    btapp_rc_cb.play_count = 0;
    btui_cfg_set_defaults();
    btui_cb = {};
  }
  // An open audio entry at `idx` with handle 0x41 + idx.
  static void OpenAudio(int idx, const char* p_name, bool rc_open = false) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[idx];
    e.av_handle = static_cast<UINT8>(0x41 + idx);
    e.index = static_cast<UINT8>(idx);
    e.in_use = 1;
    e.rc_open = rc_open ? 1 : 0;
    std::strcpy(e.name, p_name);
    // The mask bit is the low five bits of the handle: index 0 has 0x41 and sets bit 1, index 2
    // has 0x43 and sets bit 3.
    btui_av_cb.audio_open_mask |= 1u << ((0x41 + idx) & 0x1F);
    // The count must agree with the mask. Calling this twice for one index would raise the count
    // but leave the mask as it is, so the block is cleared before an index is opened again.
    ++btui_av_cb.audio_open_cnt;
  }
  // A saved sink in slot 0 and its menu shown from View Devices (AV DEVICES 101, list 102, menu 103).
  static void ShowSinkMenu() {
    tBTUI_REM_DEVICE& d = btui_device_db.device[0];
    d.in_use = TRUE;
    // This byte is what the log of an open shows first, as in "open 9 66".
    d.bd_addr[5] = 9;
    d.services = 0x80000;
    std::strcpy(d.name, "Phones");
    btui_menu_av_devices();
    SelectValue(BTUI_AV_ROW_VIEW_DEVICES);
    // Row 1 is the sink in slot 0, provided the list has not left it out as connected.
    SelectShown(1);
  }
  RecordingPlatform platform_;
};

TEST_F(AvUiTest, AvMmiEventsBecomeTextsAndTheEndOfAnAudioFileNotifiesTheController) {
  // SetUp does not reset the routing table, so the old entry is kept and put back at the end.
  tBTUI_MSG_HDLR* kept = btui_app_ui.mmi[BTUI_MMI_ROUTE_AV];
  btui_app_ui.mmi[BTUI_MMI_ROUTE_AV] = btui_bta_av_evt_hdlr;
  struct Row {
    UINT16 event;
    const char* text;
    V calls;
  };
  // Only the end of an audio file calls out; for the other events the empty list proves that
  // nothing was called.
  const Row rows[] = {
      {0x2069, "text End Of Audio File", {"notify 5"}}, {0x206A, "text Audio File Error", {}},
      {0x206B, "text Audio Error", {}},                 {0x206C, "text End Of Video File", {}},
      {0x206D, "text Video File Error", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    BT_HDR msg = {};
    msg.event = row.event;
    btui_app_mmi_evt_hdlr(&msg);
    EXPECT_EQ(RecordingPlatform::Take(), V{row.text});
    EXPECT_EQ(TakeCalls(), row.calls);
  }
  btui_app_ui.mmi[BTUI_MMI_ROUTE_AV] = kept;
}

TEST_F(AvUiTest, AvDevicesRowsFollowTheOpenChannels) {
  struct Row {
    UINT8 enabled;
    bool audio;
    UINT32 video_mask;
    UINT8 seps_disabled;
    const char* want;
  };
  // With AV disabled the menu offers only Enable AV, even though an audio entry is open. Disable
  // AV is offered only while no channel is open, and the SEP row names the opposite of the present
  // state.
  const Row rows[] = {
      {0, true, 0, 0, "menu AV DEVICES [Enable AV]"},
      {1, false, 0, 0, "menu AV DEVICES [View Devices] [Disable AV] [Disable Sou SEPs]"},
      {1, false, 0, 1, "menu AV DEVICES [View Devices] [Disable AV] [Enable Sou SEPs]"},
      {1, true, 0, 0, "menu AV DEVICES [View Devices] [Connected Audio] [Disable Sou SEPs]"},
      {1, true, 0x10, 1, "menu AV DEVICES [View Devices] [Connected Audio] [Connected Video] [Enable Sou SEPs]"},
      {1, false, 0x10, 0, "menu AV DEVICES [View Devices] [Connected Video] [Disable Sou SEPs]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    // Cleared for each row, since OpenAudio adds to the mask and the count.
    btui_av_cb = {};
    btui_av_cb.enabled = row.enabled;
    if (row.audio) OpenAudio(0, "A");
    btui_av_cb.video_open_mask = row.video_mask;
    btui_av_cb.seps_disabled = row.seps_disabled;
    btui_menu_av_devices();
    EXPECT_EQ(RecordingPlatform::Take(), V{row.want});
  }
  // Route mode 28 empties the now-playing list first and counts one item.
  btui_av_cb.av_mode = BTUI_AV_MODE_28;
  btui_menu_av_devices();
  EXPECT_EQ(TakeCalls(), V{"remove_items"});
  EXPECT_EQ(btapp_rc_cb.play_count, 1);
}

TEST_F(AvUiTest, AvDevicesRowsAct) {
  struct Row {
    uintptr_t value;
    V calls;
    V shown;
  };
  // Enabling and disabling close the menu and show a text, while the SEP rows leave it open and
  // show nothing. Enable is pressed by value, because the menu does not offer it while AV is
  // enabled.
  const Row rows[] = {
      {BTUI_AV_ROW_ENABLE, {"enable"}, {"close 101", "text AV Enabled"}},
      {BTUI_AV_ROW_DISABLE, {"disable"}, {"close 101", "text AV Disabled"}},
      {BTUI_AV_ROW_DISABLE_SEPS, {"seps 0"}, {}},
      {BTUI_AV_ROW_ENABLE_SEPS, {"seps 1"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    btui_menu_init();
    // Every pass starts its handles again, so the menu closed is 101 each time.
    RecordingPlatform::counter = 100;
    btui_menu_av_devices();
    RecordingPlatform::Take();
    SelectValue(row.value);
    EXPECT_EQ(TakeCalls(), row.calls);
    EXPECT_EQ(RecordingPlatform::Take(), row.shown);
  }
}

TEST_F(AvUiTest, TwoAudioConnectionsLeadThroughActiveAudioToTheStreamMenu) {
  OpenAudio(0, "Left");
  // Index 1 stays empty on purpose: the second row must carry the entry's index 2, not its
  // position 1.
  OpenAudio(2, "Right", true);
  btui_cfg.av_features = 0x02;
  btui_menu_av_devices();
  SelectValue(BTUI_AV_ROW_AUDIO);
  EXPECT_EQ(RecordingPlatform::Take().back(), "menu Active Audio [Left] [Right]");
  EXPECT_EQ(btui_menu_items[1].value, BTUI_AV_ROW_ENTRY + 2);
  SelectShown(2);
  // The volume rows come with the open remote control: Solo below has the same av_features but no
  // such connection, and gets Open RC without them.
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu Audio Right [Start Streaming] [Stop Streaming] [Close] [+ Vol] [- Vol] [Close RC]");
  EXPECT_EQ(btui_av_ui.cur_hndl, 0x43);
  EXPECT_EQ(btui_av_cb.active_audio_idx, 2);
  EXPECT_EQ(btui_av_ui.cur_chnl, BTUI_AV_CHNL_AUDIO);

  // Start: a stream whose codec must follow the file is reconfigured and starts after it.
  struct Row {
    UINT8 recfg;
    V calls;
  };
  // 0 and 2 start the stream at once. 1 and 3 mark the start as pending before the reconfiguration
  // is asked for, so the mark is already set whenever that completes. 67 is the handle 0x43.
  const Row rows[] = {{0, {"chk_recfg 67", "start"}},
                      {1, {"chk_recfg 67", "start_pending", "reconfig 67"}},
                      {2, {"chk_recfg 67", "start"}},
                      {3, {"chk_recfg 67", "start_pending", "reconfig 67"}}};
  for (const Row& row : rows) {
    g_fake.recfg = row.recfg;
    // The stream menu stays on top after a start, so each pass can press the same row.
    SelectShown(1);
    EXPECT_EQ(TakeCalls(), row.calls);
  }
  EXPECT_EQ(RecordingPlatform::Take().back(), "text Stream Started");
  // In this mode Close also notes that the user asked for it, beside the close call itself.
  btui_av_cb.av_mode = BTUI_AV_MODE_PLAYBACK;
  SelectShown(3);
  EXPECT_EQ(TakeCalls(), V{"close 67"});
  EXPECT_EQ(btui_av_ui.plb_close_asked, 1);
  // SOFT1 leaves the stream menu and must drop the channel it had chosen.
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT1);
  EXPECT_EQ(btui_av_ui.cur_chnl, BTUI_AV_CHNL_NONE);

  // One connection goes straight to its stream menu; without remote control it offers to open it.
  btui_av_cb = {};
  btui_av_cb.enabled = 1;
  OpenAudio(1, "Solo");
  btui_menu_av_devices();
  RecordingPlatform::Take();
  SelectValue(BTUI_AV_ROW_AUDIO);
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Audio Solo [Start Streaming] [Stop Streaming] [Close] [Open RC]"});
}

TEST_F(AvUiTest, ConnectFlowRefusals) {
  // Connect Video with an empty now-playing list, video supported.
  ShowSinkMenu();
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu Phones [Bond] [Authorize ] [Connect Audio] [Connect Video] [Delete ]");
  // Row 4 is Connect Video and row 3 Connect Audio. With nothing in the list both stop before even
  // asking for a handle.
  SelectShown(4);
  SelectShown(3);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Select a source file first", "text Select a source file first"}));
  EXPECT_TRUE(TakeCalls().empty());

  // An audio file in the list; every handle busy: nothing is read or opened.
  btui_av_list.file_count = 1;
  btui_av_list.files[0].av_fmt = BTUI_AV_FMT_AUDIO;
  btapp_rc_cb.play_count = 1;
  // A handle is looked for before the file is examined, so this refusal comes without a read_cfg
  // call.
  g_fake.free_hndl = FALSE;
  SelectShown(3);
  EXPECT_EQ(TakeCalls(), V{"free 64"});
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Reached maximum AV connections."});
  SelectShown(4);
  EXPECT_EQ(TakeCalls(), V{"free 128"});
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Reached maximum AV connections."});

  // The video channel needs a video part; the audio channel a file the audio module takes.
  g_fake.free_hndl = TRUE;
  // The only file has no video part, so the video connect ends after the handle was found, without
  // read_cfg.
  SelectShown(4);
  EXPECT_EQ(TakeCalls(), V{"free 128"});
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Bad File format!!"});
  // The audio connect gets one step further and is refused by the read of the file's
  // configuration.
  g_fake.read_cfg = FALSE;
  SelectShown(3);
  EXPECT_EQ(TakeCalls(), (V{"free 64", "read_cfg"}));
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Bad File format!!"});

  // Accepted: the entry of the handle takes the sink's name and address, then the open.
  g_fake.read_cfg = TRUE;
  btui_av_cb.audio[1].av_handle = 0x42;
  SelectShown(3);
  EXPECT_EQ(TakeCalls(), (V{"free 64", "read_cfg", "open 9 66"}));
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Connecting"});
  EXPECT_STREQ(btui_av_cb.audio[1].name, "Phones");
  EXPECT_EQ(btui_av_cb.audio[1].bd_addr[5], 9);
}

// SOFT2 on the device menu picks files unless the player supplies them; a row within the file count
// becomes a now-playing item, from the start of the list.
TEST_F(AvUiTest, TheDeviceMenusFileKeyAddsTheChosenFileToTheNowPlayingList) {
  // Two files make the row values 0 and 1 valid; 2 is the first one out of range.
  btui_av_list.file_count = 2;
  // A position other than 0, so that its return to the start can be seen.
  btapp_rc_cb.cur_play_idx = 1;
  ShowSinkMenu();
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT2);
  EXPECT_EQ(TakeCalls(), V{"file_menu"});
  SelectValue(1);
  // Equal to the file count and so beyond the last file: no second add_item is logged.
  SelectValue(2);
  EXPECT_EQ(TakeCalls(), V{"add_item 1"});
  EXPECT_EQ(btapp_rc_cb.cur_play_idx, 0);
  // Closes the file menu, so that the next SOFT2 reaches the device menu again.
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT1);
  btui_cfg.av_use_player = 1;
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT2);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(AvUiTest, SavedListLeavesOutConnectedSinksAndPlaybackModesConnectAtOnce) {
  tBTUI_REM_DEVICE& other = btui_device_db.device[1];
  other.in_use = TRUE;
  other.bd_addr[5] = 4;
  other.services = 0x10000;
  std::strcpy(other.name, "Busy");
  OpenAudio(0, "Busy");
  // The connected sink is recognised by its address, which here matches the record's last byte 4.
  btui_av_cb.audio[0].bd_addr[5] = 4;
  ShowSinkMenu();
  // Entry 0 is AV DEVICES, entry 1 the list and entry 2 the sink's own menu.
  EXPECT_EQ(RecordingPlatform::Take()[1], "menu SAVED DEVICES [Phones]");
  // Being left out of the list must not change the stored record.
  EXPECT_EQ(btui_device_db.device[1].services, 0x10000u);

  // In playback mode, picking a sink in the list opens it straight away, with no device menu
  // between.
  btui_av_cb.av_mode = BTUI_AV_MODE_PLAYBACK;
  // One item in the now-playing list gets the connect past the "Select a source file first"
  // refusal.
  btapp_rc_cb.play_count = 1;
  btui_menu_init();
  btui_menu_av_devices();
  SelectValue(BTUI_AV_ROW_VIEW_DEVICES);
  RecordingPlatform::Take();
  SelectShown(1);
  EXPECT_EQ(TakeCalls(), (V{"free 64", "read_cfg", "open 9 66"}));
  EXPECT_EQ(btui_av_ui.plb_conn_asked, 1);

  // A delete builds the list again the same way: the connected sink stays out (and keeps its bits).
  btui_av_cb.av_mode = 0;
  btui_menu_init();
  RecordingPlatform::counter = 100;
  btui_menu_av_devices();
  SelectValue(BTUI_AV_ROW_VIEW_DEVICES);
  SelectShown(1);
  RecordingPlatform::Take();
  // Row 5 is Delete. With Phones gone and Busy still connected the rebuilt list has no rows, so a
  // message box is shown in its place.
  SelectShown(5);
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"close 103", "close 102", "msgbox No Saved Devices", "text Device   Deleted"}));
  const BD_ADDR busy = {0, 0, 0, 0, 0, 4};
  // Busy was only hidden: its record is still found and its services are as they were set.
  ASSERT_NE(btui_find_device_rec(busy), nullptr);
  EXPECT_EQ(btui_find_device_rec(busy)->services, 0x10000u);
}

}  // namespace
