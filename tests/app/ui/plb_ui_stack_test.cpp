// The playback UI on the running stack against the simulated controller's audio routing: the UI
// init registers with the routing, "Start" on the DAC output walks the start states on the routing's
// real answers delivered to the application task, the controller's burst requests get the SBC
// file's bytes and its trailing zeros, and the burst end at the end of the play list closes
// playback (the route turned off).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb.h"
#include "app/ui/btui_plb_ui.h"
#include "bta/rt/bta_rt_api.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::EventLog;
using Bytes = std::vector<UINT8>;

constexpr uint16_t kIpcApp = 0x9005;

// The application task: every MMI message logged, then handed to the application's MMI routing.
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      char text[48];
      std::snprintf(text, sizeof text, "mmi %04x ls=%u", p->event, p->layer_specific);
      EventLog::Add(text);
      btui_app_mmi_evt_hdlr(p);
      GKI_freebuf(p);
    }
  }
}
UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

// SBC frames (44.1 kHz, 16 blocks, joint stereo, loudness, 8 sub-bands, bitpool 32: 72 bytes),
// each body counting up.
Bytes SbcFrames(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    b.insert(b.end(), {0x9C, 0xBD, 32});
    for (int k = 3; k < 72; ++k) b.push_back(static_cast<UINT8>(i * 7 + k));
  }
  return b;
}
Bytes Le32(UINT32 v) { return {UINT8(v), UINT8(v >> 8), UINT8(v >> 16), UINT8(v >> 24)}; }

class PlbUiStackTest : public btatest::BtaFixture {
 protected:
  // A controller that takes SBC and burst playback (route 3) to the DAC output.
  sim::Profile ControllerProfile() override {
    sim::Profile p = sim::AudioRoutingProfile();
    p.route_info.codec_mask |= BTAPP_PLB_FMT_SBC;
    p.route_info.table[BTAPP_DM_ROUTE_SRC_PLAYBACK][0] |= 0x0010;  // the DAC output's route flag
    return p;
  }
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
    bta_rt_co.burst_data = [](UINT8* p_buf, UINT16 room, UINT16*, BOOLEAN* p_complete) {
      *p_complete = bta_rt_co_get_burst_data(p_buf, room);
    };
    btapp_dm_api_reset();
    btapp_dm_media = {};
    btapp_media_seam_reset();
    btui_plb_calls_reset();
    btui_app_ui = {};
    btui_app_ui.mmi[BTUI_MMI_ROUTE_PLAYBACK] = btui_bta_playback_evt_hdlr;
    btui_cfg_set_defaults();
    btui_cfg.playback_repeat_list = 0;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.string().c_str());
    std::memset(&btui_cb, 0, sizeof btui_cb);
    btui_cb.route_source = 128;
    btui_cb.mixing_state = 255;
    btui_cb.burst_size_cap = 1020;
    btui_cb.eq_mode = 6;
    btapp_mix_cb = {};
  }
  void TearDown() override {
    OnApp([] {
      if (btapp_plb_cb.file.p_file != nullptr) std::fclose(btapp_plb_cb.file.p_file);
      btapp_plb_cb = {};
      btui_plb_cb = {};
    });
    BtaFixture::TearDown();
    btui_app_ui = {};
    btapp_dm_api_reset();
  }
  Bytes Bursts() {
    Bytes all;
    std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
    for (const auto& b : controller().light_stack().bursts()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  void AskBurst(UINT32 n) {
    Bytes ask = {0x1B};
    const Bytes len = Le32(n);
    ask.insert(ask.end(), len.begin(), len.end());
    controller().LightStackSend(kIpcApp, ask);
    AdvanceMs(200);
  }
};

TEST_F(PlbUiStackTest, DacPlaybackFromTheUiStartsStreamsTheFileAndClosesAtTheEndOfTheList) {
  const Bytes file = SbcFrames(20);
  const std::filesystem::path dir = dir_ / "test_files" / "playback" / "sbc";
  std::filesystem::create_directories(dir);
  std::ofstream((dir / "tone.sbc").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  OnApp([] { BTA_EnableBluetooth(nullptr); });
  AdvanceMs(200);
  OnApp([] { btui_plb_ui_init(); });
  AdvanceMs(50);
  ASSERT_NE(btapp_plb_cb.rt_handle, 0);  // registered through the routing
  EventLog::Take();

  int listed = 0;
  OnApp([&] {
    listed = btui_plb_scan_files(BTAPP_PLB_DIR_SBC);
    btui_plb_add_play_item(btui_plb_cb.files[0]);
    btapp_plb_cb.route = BTUI_PLB_OUT_DAC;
    btui_plb_start();
  });
  ASSERT_EQ(listed, 1);
  EXPECT_EQ(btui_plb_cb.start_state, BTUI_PLB_ST_CODEC);
  AdvanceMs(300);
  // The codec answer routes the audio; the route answer starts playing.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"mmi 20da ls=0", "mmi 20db ls=0"}));
  EXPECT_EQ(btui_plb_cb.start_state, BTUI_PLB_ST_IDLE);
  EXPECT_TRUE(btui_plb_cb.playing);
  EXPECT_EQ(btui_cb.route_source, BTAPP_DM_ROUTE_SRC_PLAYBACK);

  // The controller pulls the file and then its trailing zeros.
  AskBurst(1000);
  AskBurst(1000);
  AskBurst(3000);
  Bytes expect = file;
  expect.resize(file.size() + BTAPP_PLB_EOF_ZEROS, 0);
  EXPECT_EQ(Bursts(), expect);

  // The burst end with nothing left in the list closes playback: the route goes off.
  controller().LightStackSend(kIpcApp, {0x1C});
  AdvanceMs(300);
  const std::vector<std::string> events = EventLog::Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "mmi 20dc ls=0");
  EXPECT_FALSE(btui_plb_cb.playing);
  EXPECT_EQ(btui_cb.route_source, 128);
}

}  // namespace
