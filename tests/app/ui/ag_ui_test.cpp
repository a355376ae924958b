// The audio gateway's UI over a gateway control block the test sets: the AUDIO DEVICES rows by
// open instance, the Active Conn volume rows and the handler's audio texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_ag_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_ui_int.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"

namespace {

using uitest::RecordingPlatform;
using V = std::vector<std::string>;

// Sets the gateway control block and the device database directly, presses menu keys and compares
// what the recording platform logged. Keys mostly go to the newest menu in btui_disp_tables, so a
// test has to open the menus in the order a user would. Each Take returns what was logged since
// the one before, which lets an expectation cover just the steps in between. Configuration and
// device data are globals that SetUp leaves alone, so a test that changes them puts them back at
// its end.
class AgUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_menu_init();
    btapp_ag_cb = {};
    btapp_ag_cb.enabled = 1;
    RecordingPlatform::Take();
  }
  // Marks an instance open without any connection. Service id 5 is listed as HS and 6 as HF;
  // features left at 0 make the volume rows answer "Not Supported".
  static void Open(int i, UINT8 service_id, UINT16 features = 0) {
    btapp_ag_cb.inst[i].open = 1;
    btapp_ag_cb.inst[i].service_id = service_id;
    btapp_ag_cb.inst[i].peer_features = features;
  }
  // Presses SELECT with a made-up row, so the id and value need not match a row on show. At least
  // one menu must be open, since the handle is read at menu_count - 1.
  static void Select(UINT32 id, UINT32 value) {
    // Static, because the platform keeps a pointer to the row after this function returns.
    static tBTUI_MENU_ITEM item;
    // The row takes its value before its id, the reverse of this function's parameters.
    item = {"", value, id};
    RecordingPlatform::current_item = &item;
    btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
  }
  RecordingPlatform platform_;
};

TEST_F(AgUiTest, AudioDevicesListsTheOpenInstancesNumberedInOrder) {
  struct Row {
    bool open0;
    bool open1;
    V want;
    uintptr_t last_value;
  };
  // The number in the text counts open instances, while the row's value is the instance index:
  // with only instance 1 open the row reads "HF 1" but carries 1.
  const Row rows[] = {
      {true, true, {"menu AUDIO DEVICES [View Devices] [Connected HS 1] [Connected HF 2]"}, 1},
      {false, true, {"menu AUDIO DEVICES [View Devices] [Connected HF 1]"}, 1},
      {true, false, {"menu AUDIO DEVICES [View Devices] [Connected HS 1]"}, 0},
      {false, false, {"menu AUDIO DEVICES [View Devices]"}, 0},
  };
  for (const Row& row : rows) {
    btapp_ag_cb = {};
    btapp_ag_cb.enabled = 1;
    if (row.open0) Open(0, 5);
    if (row.open1) Open(1, 6);
    btui_ag_menu();
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
    // Row 0 is View Devices, so the last row's index equals the number of open instances.
    const int last = (row.open0 ? 1 : 0) + (row.open1 ? 1 : 0);
    EXPECT_EQ(btui_menu_items[last].value, row.last_value);
  }
  btapp_ag_cb.enabled = 0;
  btui_ag_menu();
  EXPECT_EQ(RecordingPlatform::Take(), V{"text AG De-Activated!"});
}

TEST_F(AgUiTest, VolumeRowsNeedRemoteVolumeControlAndStopAtTheirEnds) {
  Open(1, 6);
  btui_ag_menu();
  Select(2, 1);  // Connected HF 1: instance 1
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu Active Conn [Disconnect ] [+ Spk Vol] [- Spk Vol] [+ Mic Vol] [- Mic Vol]");
  // The same call now lands on another menu: in Active Conn id 2 is "+ Spk Vol", and the value
  // still names instance 1.
  Select(2, 1);
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Not Supported"});
  // With this bit the rows get past "Not Supported" and reach the check of the gain's ends.
  btapp_ag_cb.inst[1].peer_features = 0x10;
  btapp_ag_cb.inst[1].spk_gain = BTAPP_AG_MAX_GAIN;
  btapp_ag_cb.inst[1].mic_gain = 0;
  Select(2, 1);
  // Id 5 is "- Mic Vol", pressed with the gain already 0.
  Select(5, 1);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Spk Vol Reached Max", "text Mic Vol Reached Min"}));
  EXPECT_EQ(btapp_ag_cb.inst[1].spk_gain, BTAPP_AG_MAX_GAIN);
  // With both codec features the wide-band row is offered.
  btui_cfg.ag_features = 0x200;
  // 0x90 keeps the 0x10 of before and adds 0x80; the row also needs the 0x200 set on the local
  // side.
  btapp_ag_cb.inst[1].peer_features = 0x90;
  btui_ag_menu();
  Select(2, 1);
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu Active Conn [Disconnect ] [+ Spk Vol] [- Spk Vol] [+ Mic Vol] [- Mic Vol] [WB Codec]");
  // SetUp does not reset the configuration, so a value left here would reach later tests.
  btui_cfg.ag_features = 0;
}

TEST_F(AgUiTest, AudioEventsShowTheHandleOfTheirValueWord) {
  BT_HDR msg = {};
  msg.event = BTUI_MMI_AG_AUDIO_OPEN;
  // The handle travels in layer_specific, so 2 becomes "Audio 2" in both texts.
  msg.layer_specific = 2;
  btui_bta_ag_evt_hdlr(&msg);
  msg.event = BTUI_MMI_AG_AUDIO_CLOSE;
  btui_bta_ag_evt_hdlr(&msg);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Audio 2 Open", "text Audio 2 Down"}));
}

// View Devices: the saved gateways' list and each one's menu. A delete closes the device menu and
// then the list before the list is built again; SOFT1 on the list closes it and AUDIO DEVICES under
// it, and AUDIO DEVICES is built anew; SOFT2 starts a search for audio devices.
TEST_F(AgUiTest, SavedDeviceListAndItsDeviceMenu) {
  btui_dm_display_install();
  auto add = [](int slot, UINT8 last, const char* name) {
    tBTUI_REM_DEVICE& d = btui_device_db.device[slot];
    d = {};
    d.in_use = TRUE;
    // Only the last address byte is set, which is enough to tell the two devices apart.
    d.bd_addr[5] = last;
    d.services = BTUI_SERVICE_AG_HFP;
    std::strcpy(d.name, name);
  };
  // Presses a row really on show, with the value the menu gave it. Ids start at 1, so id 2 is
  // btui_menu_items[1]. The array is shared, so this fits only the menu built last.
  auto select_shown = [](UINT32 id) {
    RecordingPlatform::current_item = &btui_menu_items[id - 1];
    btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
  };
  // Starts from fresh menus and a fresh database each time, so that a delete in one part does not
  // affect the next. Setting the counter to 100 fixes the handles at 101, 102 and 103.
  auto open_car = [&] {
    btui_menu_init();
    RecordingPlatform::counter = 100;
    btui_device_db = {};
    add(0, 1, "Kit");
    add(1, 2, "Car");
    btui_ag_menu();     // 101
    Select(1, 0);       // View Devices: 102
    select_shown(2);    // Car: 103
  };
  // Both instances busy: nothing to connect with.
  btapp_ag_cb.inst[0].open = 1;
  btapp_ag_cb.inst[1].open = 1;
  open_car();
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"menu AUDIO DEVICES [View Devices] [Connected HF 1] [Connected HF 2]", "menu SAVED DEVICES [Kit] [Car]",
               "menu Car [Bond] [Authorize ] [Set Default ] [Connect] [Delete ]"}));
  // Row 4 is Connect and row 3 Set Default: busy instances stop the first but not the second.
  select_shown(4);
  select_shown(3);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text AG Busy", "text Set as Default"}));
  EXPECT_TRUE(btui_device_db.device[1].is_default_ag);
  // Both are closed again, so that AUDIO DEVICES is rebuilt below with View Devices alone.
  btapp_ag_cb.inst[0].open = 0;
  btapp_ag_cb.inst[1].open = 0;

  open_car();
  RecordingPlatform::Take();
  select_shown(5);
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"close 103", "close 102", "menu SAVED DEVICES [Kit]", "text Device   Deleted"}));
  EXPECT_EQ(btui_find_device_rec(btui_device_db.device[1].bd_addr), nullptr);

  open_car();
  RecordingPlatform::Take();
  // The key goes to the list by its handle although the device menu 103 lies on top, and 103 is
  // not among the menus closed.
  btui_menu_dispatch_key(102, BTUI_KEY_SOFT1);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"close 102", "close 101", "menu AUDIO DEVICES [View Devices]"}));

  // Static, because a lambda stored as a plain function pointer cannot capture a local variable.
  static std::string searched;
  btapp_disc_calls.search = [](const tBTM_INQ_PARMS* p, UINT32 services, tBTA_DM_SEARCH_CBACK*) {
    char text[64];
    std::snprintf(text, sizeof text, "mode %u services 0x%x cod %02x%02x%02x/%02x%02x%02x", p->mode, services,
                  p->filter_cond[0], p->filter_cond[1], p->filter_cond[2], p->filter_cond[3], p->filter_cond[4],
                  p->filter_cond[5]);
    searched = text;
  };
  open_car();
  btui_menu_dispatch_key(102, BTUI_KEY_SOFT2);
  EXPECT_EQ(searched, "mode 1 services 0x60 cod 200000/200000");
  EXPECT_EQ(btui_cb.search_state, 0x306u);
  // The replaced search call and the search state are globals and would outlast the test.
  btapp_disc_reset_calls();
  btui_cb = {};
  btui_device_db = {};
}

}  // namespace
