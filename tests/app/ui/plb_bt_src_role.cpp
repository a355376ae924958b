// The playback UI on the Bluetooth output, as a role of the stack node:
//
//   plb-bt-src  --peer ADDR --root DIR
//               the device manager, the AV source application and the playback UI as at enable
//               (the UI registers with the audio routing); the program folder is DIR, whose
//               test_files/playback/sbc holds the SBC files the play list takes. "Start" on the
//               Bluetooth output opens the AV source to the peer (standing in for the device
//               picked from the AV devices menu), and the start sequence runs on the stack's own
//               events: link open, switch to the controller's streaming mode, codec, stream start,
//               route. The controller then pulls the file in bursts and streams it to the peer; its
//               burst end at the end of the list closes playback. The role then closes the AV link.
//               Results: listed (files in the play list), playing (1 once the start sequence ended
//               playing), closed (1 once playback closed after playing), mmi (the playback MMI
//               events in order, hex), close (AV close events).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/media/btui_av_codecs.h"
#include "app/media/media_install.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb.h"
#include "app/ui/btui_plb_ui.h"
#include "bta/av/bta_av_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "bta/rt/bta_rt_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_inq.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageAndInquiryScan = 0x03;

struct State {
  bool dm_enabled = false;
  bool av_enabled = false;
  int registered = 0;
  int closes = 0;
  bool was_playing = false;
  std::string mmi;
};
State g_st;
BD_ADDR g_peer{};

// The application task: playback MMI events noted, then handed to the application's MMI routing.
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      if (p->event >= 0x20D0 && p->event <= 0x20EF) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x:%u", p->event, p->layer_specific);
        const std::string t = text;
        node::Current().Signal([t] { g_st.mmi += (g_st.mmi.empty() ? "" : ",") + t; });
      }
      btui_app_mmi_evt_hdlr(p);
      GKI_freebuf(p);
      node::Current().Signal([] {
        if (btui_plb_cb.playing) g_st.was_playing = true;
      });
    }
  }
}
UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
  btu_seams.app_create_tasks = [] {
    bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
  bta_rt_co.burst_data = [](UINT8* p_buf, UINT16 room, UINT16*, BOOLEAN* p_complete) {
    *p_complete = bta_rt_co_get_burst_data(p_buf, room);
  };
}

void OnDm(UINT8 event, tBTA_DM_SEC* p) {
  if (event == BTA_DM_ENABLE_EVT) node::Current().Signal([] { g_st.dm_enabled = true; });
  if (event == BTA_DM_SP_CFM_REQ_EVT) BTA_DmConfirm(p->cfm_req.bd_addr, TRUE);
}

void Observe(tBTA_AV_EVT event, tBTA_AV* p) {
  node::Current().Signal([&] {
    switch (event) {
      case BTA_AV_ENABLE_EVT: g_st.av_enabled = true; break;
      case BTA_AV_REGISTER_EVT:
        if (p->registr.status == BTA_AV_SUCCESS) ++g_st.registered;
        break;
      case BTA_AV_CLOSE_EVT: ++g_st.closes; break;
      default: break;
    }
  });
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  {
    GkiStackLock lock;
    btapp_dm_api_reset();
    btapp_dm_media = {};
    btapp_media_seam_reset();
    btui_plb_calls_reset();
    btui_app_ui = {};
    btui_app_ui.mmi[BTUI_MMI_ROUTE_PLAYBACK] = btui_bta_playback_evt_hdlr;
    btui_cfg_set_defaults();
    btui_cfg.playback_repeat_list = 0;
    btui_cfg.av_included = 1;
    btui_cfg.av_features = 0;
    btui_cfg.av_security = 0;
    btui_cfg.av_use_rc = 0;
    btui_cfg.av_auto_switch = 0;
    btui_cfg.av_use_player = 0;
    btui_cfg.av_use_btc = 0;
    btui_cfg.av_num_audio = 2;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", node.Text("root", "").c_str());
    std::memset(&btui_cb, 0, sizeof btui_cb);
    btui_cb.route_source = 128;
    btui_cb.mixing_state = 255;
    btui_cb.burst_size_cap = 1020;
    btui_cb.eq_mode = 6;
    btapp_mix_cb = {};
    BTA_EnableBluetooth(OnDm);
  }
  if (!node.Wait([] { return g_st.dm_enabled; })) {
    node.Put("stuck", "dm-enable");
    return 1;
  }
  {
    GkiStackLock lock;
    btui_av_codec_modules_install();
    btapp_av_install();
    btapp_av_observe = Observe;
    btsnd_hcic_write_scan_enable(kPageAndInquiryScan);
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
    btapp_av_enable();
  }
  // Two audio channels and, with the default services, the video channel. Waiting for a count on
  // the way there would miss it whenever the last registration lands before the script looks.
  const int channels = btui_cfg.av_num_audio + ((btui_cfg.av_services & BTUI_SERVICE_VDP) != 0 ? 1 : 0);
  State st;
  if (!node.Wait([&] {
        st = g_st;
        return st.av_enabled && st.registered == channels;
      })) {
    node.Put("stuck", "av-enable");
    node.Put("av_enabled", st.av_enabled ? 1 : 0);
    node.Put("av_registered", st.registered);
    return 1;
  }
  {
    GkiStackLock lock;
    btui_plb_ui_init();
  }
  // The routing's registration answer reaches the playback application in the BTU task, which
  // signals nothing: look every 10 ms.
  bool registered = false;
  for (int i = 0; i < 300 && !registered; ++i) {
    node.Sleep(10);
    GkiStackLock lock;
    registered = btapp_plb_cb.rt_handle != 0;
  }
  if (!registered) {
    node.Put("registered", 0);
    return 1;
  }
  node.Settle();
  int listed = 0;
  {
    GkiStackLock lock;
    listed = btui_plb_scan_files(BTAPP_PLB_DIR_SBC);
    if (listed > 0) btui_plb_add_play_item(btui_plb_cb.files[0]);
    btapp_plb_cb.route = BTUI_PLB_OUT_BT;
    // The device picked from the AV devices menu: the peer.
    btui_plb_calls.av_devices_menu = [] { btapp_av_open(g_peer, btui_av_cb.audio[0].av_handle); };
    btui_plb_start();
  }
  node.Put("listed", listed);
  const bool playing = node.Wait([] { return g_st.was_playing; }, 30000);
  node.Put("playing", playing ? 1 : 0);
  const bool closed = playing && node.Wait([] { return !btui_plb_cb.playing; },
                                           static_cast<uint32_t>(node.Number("play-ms", 120000)));
  node.Put("closed", closed ? 1 : 0);
  node.Put("mmi", g_st.mmi);
  node.Sleep(300);
  {
    GkiStackLock lock;
    btapp_av_close(btui_av_cb.audio[0].av_handle);
  }
  node.Wait([] { return g_st.closes > 0; });
  node.Put("close", g_st.closes);
  {
    GkiStackLock lock;
    btapp_av_disable();
    btapp_av_observe = nullptr;
  }
  node.Wait([&] { return node.links().downs > 0 && node.links().downs == node.links().ups; });
  node.Settle();
  return 0;
}

const node::Role kRole("plb-bt-src", Run, "--peer ADDR --root DIR [--play-ms N]", SetUp);

}  // namespace
