// The AV source application streaming test files, as a role of the stack node:
//
//   av-file-src  --peer ADDR --root DIR --item NAME [--use-rc 0|1]
//               the AV source application with the file streaming behind its media seam (the
//               codec modules installed, the media clock on the node's clock): the program folder
//               is DIR, whose test_files/av holds the item NAME (for example "tone.sbc"), the only
//               now-playing item. Opens a stream to the peer and starts it as a user's play does
//               (when the item's codec is not the stream's, the start waits for the stream's
//               reconfiguration); the stream plays the item to its end (the end of the list), then
//               the role stops the stream, closes it and disables the application.
//               Results: open, reconfig (the status of the last reconfiguration event, -1 none),
//               codec (the codec type of the packets), start (status), end_of_list (1 once the
//               list ended), packets (handed to the stream), payload (their bytes), frames (the
//               sum of the SBC payload headers' counts), first_ts, ts_per_frame (SBC: the
//               distinct quotients of each later packet's time stamp by the frames before it, 0
//               where it does not divide), ts_steps (the distinct steps between the time stamps
//               of consecutive packets), end_ts (the last packet's time stamp plus its step),
//               lead_min_us and
//               lead_max_us (from the second second of --rate (44100) media time on: how far the
//               time stamp's media time runs ahead of the node's clock since the first packet;
//               their spread is the clock's jitter, a drift would widen it), close, events,
//               discards (the packets the codec module dropped from a full queue: a real-time
//               source that fell behind drops its oldest packets).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/btui_app.h"
#include "app/media/btui_av_codecs.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_src.h"
#include "app/media/media_install.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "base/trace.h"
#include "bta/av/bta_av_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageAndInquiryScan = 0x03;

struct AppState {
  std::string events;
  bool enabled = false;
  int registered = 0;
  int opens = 0;
  int open_status = -1;
  int start_status = -1;
  int stops = 0;
  int closes = 0;
  bool end_of_list = false;
  // What the data call-out handed to the stream (BTU task; read once the stream is closed).
  long long packets = 0;
  long long payload = 0;
  long long frames = 0;
  uint64_t first_ms = 0;
  long long first_ts = -1;
  std::set<long long> ts_per_frame;
  std::set<long long> ts_steps;
  long long last_ts = -1;
  long long end_ts = 0;
  int codec = -1;
  int reconfig = -1;
  long long lead_min_us = 0;
  long long lead_max_us = 0;
  bool lead_seen = false;
  long long rate = 44100;
};
AppState g_app;

// The codec modules' warning when they drop the oldest packet of a full queue.
std::atomic<long long> g_discards{0};
tTRACE_OBSERVER* g_next_observer = nullptr;
void CountDiscards(UINT32 type, const char* text) {
  if (type == BTA_TRACE_TYPE_WARNING && std::strstr(text, "discard (queue max)") != nullptr) ++g_discards;
  if (g_next_observer != nullptr) g_next_observer(type, text);
}

void* CountedData(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  auto* p_buf = static_cast<BT_HDR*>(btui_av_src_data(codec_type, p_len, p_timestamp));
  if (p_buf == nullptr) return nullptr;
  const uint64_t now = os::GetClock().NowMs();
  const long long ts = *p_timestamp;
  const bool sbc = codec_type == A2D_MEDIA_CT_SBC;
  g_app.codec = codec_type;
  if (g_app.packets == 0) {
    g_app.first_ms = now;
    g_app.first_ts = ts;
  } else {
    if (sbc) g_app.ts_per_frame.insert(g_app.frames != 0 && ts % g_app.frames == 0 ? ts / g_app.frames : 0);
    g_app.ts_steps.insert(ts - g_app.last_ts);
  }
  g_app.last_ts = ts;
  g_app.end_ts = ts + p_buf->event;
  if (ts >= g_app.rate) {
    const long long lead = ts * 1000000 / g_app.rate - static_cast<long long>(now - g_app.first_ms) * 1000;
    if (!g_app.lead_seen || lead < g_app.lead_min_us) g_app.lead_min_us = lead;
    if (!g_app.lead_seen || lead > g_app.lead_max_us) g_app.lead_max_us = lead;
    g_app.lead_seen = true;
  }
  ++g_app.packets;
  g_app.payload += *p_len;
  if (sbc && *p_len > 0) g_app.frames += reinterpret_cast<const UINT8*>(p_buf + 1)[p_buf->offset] & 0x0F;
  return p_buf;
}

// The application task: runs the calls the file streaming posts to it and watches the menus'
// events for the end of the list.
UINT32 AppTask(UINT32) {
  for (;;) {
    if ((GKI_wait(0xFFFF, 0) & TASK_MBOX_0_EVT_MASK) == 0) continue;
    while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      if (p_msg->event == BTUI_APP_CALL_EVT) {
        void (*p_fn)() = nullptr;
        std::memcpy(&p_fn, reinterpret_cast<const UINT8*>(p_msg) + BT_HDR_SIZE, sizeof p_fn);
        if (p_fn != nullptr) p_fn();
      } else if (p_msg->event == BTUI_MMI_AV_END_OF_LIST) {
        node::Current().Signal([] { g_app.end_of_list = true; });
      }
      GKI_freebuf(p_msg);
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
}

void Observe(tBTA_AV_EVT event, tBTA_AV* p) {
  node::Current().Signal([&] {
    g_app.events += (g_app.events.empty() ? "" : ",") + std::to_string(event);
    switch (event) {
      case BTA_AV_ENABLE_EVT: g_app.enabled = true; break;
      case BTA_AV_REGISTER_EVT:
        if (p->registr.status == BTA_AV_SUCCESS) ++g_app.registered;
        break;
      case BTA_AV_OPEN_EVT:
        ++g_app.opens;
        g_app.open_status = p->open.status;
        break;
      case BTA_AV_START_EVT: g_app.start_status = p->start.status; break;
      case BTA_AV_RECONFIG_EVT: g_app.reconfig = p->reconfig.status; break;
      case BTA_AV_SUSPEND_EVT:
      case BTA_AV_STOP_EVT: ++g_app.stops; break;
      case BTA_AV_CLOSE_EVT: ++g_app.closes; break;
      default: break;
    }
  });
}

int RunApp(node::Node& node) {
  BD_ADDR peer{};
  if (!node.Peer(peer)) return 2;
  const std::string item = node.Text("item", "");
  g_app.rate = node.Number("rate", 44100);
  g_next_observer = GetTraceObserver();
  SetTraceObserver(CountDiscards);
  constexpr int kExpected = 2;  // audio entries without the controller's multi-AV bit
  {
    GkiStackLock lock;
    btui_cfg.av_included = 1;
    btui_cfg.av_features = 0;
    btui_cfg.av_security = 0;
    btui_cfg.av_use_rc = static_cast<UINT8>(node.Number("use-rc", 0));
    btui_cfg.av_auto_switch = 0;
    btui_cfg.av_suspd_rcfg = 1;
    btui_cfg.av_use_player = 0;
    btui_cfg.av_use_btc = 0;
    btui_cfg.av_repeat_list = 0;
    btui_cfg.av_first_audio_name[0] = '\0';
    btui_cfg.av_second_audio_name[0] = '\0';
    btui_cfg.av_line_speed_kbps = 229;
    btui_cfg.av_line_speed_busy = 166;
    btui_cfg.av_line_speed_swampd = 128;
    btui_cfg.av_line_speed_count = 5;
    btui_cfg.av_num_audio = kExpected;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", node.Text("root", "").c_str());
    btapp_media_seam_reset();
    btui_av_media_seam_install();
    btapp_media_seam.btui_av_src_data = CountedData;
    btui_av_codec_modules_install();
    btapp_av_install();
    btapp_av_observe = Observe;
    btsnd_hcic_write_scan_enable(kPageAndInquiryScan);
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
    btapp_av_enable();
  }
  if (!node.Wait([] { return g_app.enabled && g_app.registered == kExpected; })) return 1;
  node.Settle();
  node.Put("ready", 1);

  tBTA_AV_HNDL hndl = 0;
  {
    GkiStackLock lock;
    if (btui_av_scan_files() == 0 || btui_av_add_now_play_item(-1, item.c_str(), "x.md") != BTUI_AV_STS_OK) {
      node.Put("item", 0);
      return 1;
    }
    hndl = btui_av_cb.audio[0].av_handle;
    btapp_media_seam.btui_audio_read_cfg11(0);
    btapp_av_open(peer, hndl);
  }
  if (!node.Wait([] { return g_app.opens > 0; }, 3 * node.step_limit_ms())) return 1;
  node.Put("open", g_app.open_status);
  if (g_app.open_status != 0) return 1;
  {
    // A user's play: while the stream is being reconfigured for the item, the start is left
    // pending and the reconfiguration's end carries it out.
    GkiStackLock lock;
    if (btapp_media_seam.btui_av_recfg_pending()) {
      btapp_media_seam.btui_av_set_start_pending();
    } else {
      btapp_av_start_stream();
    }
  }
  if (!node.Wait([] { return g_app.start_status >= 0; }, 3 * node.step_limit_ms())) {
    node.Put("events", g_app.events);
    return 1;
  }
  node.Put("reconfig", g_app.reconfig);
  node.Put("start", g_app.start_status);
  const bool ended = node.Wait([] { return g_app.end_of_list; }, static_cast<uint32_t>(node.Number("play-ms", 600000)));
  node.Put("end_of_list", ended ? 1 : 0);
  // What the last packets need to go out.
  node.Sleep(300);
  {
    GkiStackLock lock;
    btapp_av_stop_stream();
  }
  node.Wait([] { return g_app.stops > 0; });
  {
    GkiStackLock lock;
    btapp_av_close(hndl);
  }
  node.Wait([] { return g_app.closes > 0; });
  node.Put("close", g_app.closes);
  std::string per_frame, steps;
  {
    GkiStackLock lock;
    for (long long q : g_app.ts_per_frame) per_frame += (per_frame.empty() ? "" : ",") + std::to_string(q);
    for (long long q : g_app.ts_steps) steps += (steps.empty() ? "" : ",") + std::to_string(q);
    node.Put("codec", g_app.codec);
    node.Put("end_ts", g_app.end_ts);
    node.Put("packets", g_app.packets);
    node.Put("payload", g_app.payload);
    node.Put("frames", g_app.frames);
    node.Put("first_ts", g_app.first_ts);
    node.Put("lead_min_us", g_app.lead_min_us);
    node.Put("lead_max_us", g_app.lead_max_us);
    btapp_av_disable();
    btapp_av_observe = nullptr;
  }
  node.Put("ts_per_frame", per_frame);
  node.Put("ts_steps", steps);
  node.Put("discards", g_discards.load());
  node.Put("events", g_app.events);
  node.Wait([&] { return node.links().downs > 0 && node.links().downs == node.links().ups; });
  node.Settle();
  return 0;
}

const node::Role kApp("av-file-src", RunApp, "--peer ADDR --root DIR --item NAME [--rate HZ] [--use-rc 0|1] [--play-ms N]", SetUp);

}  // namespace
