// The audio gateway's UI over a gateway control block the test sets: the AUDIO DEVICES rows by
// open instance, the Active Conn volume rows and the handler's audio texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_ag_ui.h"
#include "app/ui/btui_menu.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"

namespace {

using uitest::RecordingPlatform;
using V = std::vector<std::string>;

class AgUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_menu_init();
    btapp_ag_cb = {};
    btapp_ag_cb.enabled = 1;
    RecordingPlatform::Take();
  }
  static void Open(int i, UINT8 service_id, UINT16 features = 0) {
    btapp_ag_cb.inst[i].open = 1;
    btapp_ag_cb.inst[i].service_id = service_id;
    btapp_ag_cb.inst[i].peer_features = features;
  }
  static void Select(UINT32 id, UINT32 value) {
    static tBTUI_MENU_ITEM item;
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
  Select(2, 1);
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Not Supported"});
  btapp_ag_cb.inst[1].peer_features = 0x10;
  btapp_ag_cb.inst[1].spk_gain = BTAPP_AG_MAX_GAIN;
  btapp_ag_cb.inst[1].mic_gain = 0;
  Select(2, 1);
  Select(5, 1);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Spk Vol Reached Max", "text Mic Vol Reached Min"}));
  EXPECT_EQ(btapp_ag_cb.inst[1].spk_gain, BTAPP_AG_MAX_GAIN);
  // With both codec features the wide-band row is offered.
  btui_cfg.ag_features = 0x200;
  btapp_ag_cb.inst[1].peer_features = 0x90;
  btui_ag_menu();
  Select(2, 1);
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu Active Conn [Disconnect ] [+ Spk Vol] [- Spk Vol] [+ Mic Vol] [- Mic Vol] [WB Codec]");
  btui_cfg.ag_features = 0;
}

TEST_F(AgUiTest, AudioEventsShowTheHandleOfTheirValueWord) {
  BT_HDR msg = {};
  msg.event = BTUI_MMI_AG_AUDIO_OPEN;
  msg.layer_specific = 2;
  btui_bta_ag_evt_hdlr(&msg);
  msg.event = BTUI_MMI_AG_AUDIO_CLOSE;
  btui_bta_ag_evt_hdlr(&msg);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Audio 2 Open", "text Audio 2 Down"}));
}

}  // namespace
