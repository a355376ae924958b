// The AV source application's role of the stack node, with a stand-in for the file streaming that
// comes later (the media seam): it feeds SBC frames from files at the bitpool the application
// chose.
//
//   av-app      the application's call-outs installed and the application enabled as its menu
//               would, with --features (0) and security --sec (0); --root DIR is the program
//               folder (its test_files\av holds the items and their metadata files); the current
//               item's metadata file is --item-md NAME. Prints ready=1 once the audio end points
//               are registered.
//               With --peer ADDR it opens a stream to that peer, starts it and streams: the
//               stand-in sends the frames of DIR2/bitpool<N>.sbc (--sbc-dir DIR2) at the bitpool N
//               the application gives the encoder (a frame's position in the stream picks the frame
//               of that file, so the audio goes on across a change), 5 frames a packet on a media
//               clock of 44.1 kHz time. Before packet --switch-after N the line speed becomes
//               --switch-kbps (328) and the device layer's bit-rate update runs, as after a busy
//               level change; after --packets N (100) in all the stream is stopped (suspended),
//               closed and the application disabled. Line speeds: 229, busy 166, swamped 128,
//               count 5.
//               With --m4a FILE (and --peer) the M4A module streams FILE instead: the stream opens
//               with SBC, is reconfigured to the peer's MPEG-2,4 AAC end point with the file's
//               element (results reconfig: the reconfiguration event's status, aac_seid: the
//               peer's AAC SEID, file_codec: the file's element in hex), started, and the
//               module's access units go out one a packet on its own period until the track
//               ends (results aus: the access units sent).
//               Without --peer it is connectable and ends once a peer's link came and went; with
//               --close-rc-after-open 1 it closes the peer's AVRCP link once a stream open (the
//               peer's PLAY asks for one) has ended.
//               Results: registered (audio entries), open (status), start (status), fed (the
//               frames sent at each bitpool, "35:n,53:m"), rates (the rates the application gave
//               the encoder), rc_open (status:peer features of each AVRCP open), play_status,
//               close (1 after the close event), events (callback events in order).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "app/dm/btapp_dm.h"
#include "app/media/btui_av_m4a.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_api.h"
#include "bta/av/bta_av_ci.h"
#include "bta/av/bta_av_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/btui_cfg_av_meta.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btm/btm_inq.h"
#include "app/btui_app.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageAndInquiryScan = 0x03;
constexpr int kFramesPerPacket = 5;
constexpr int kFrameSamples = 128;  // 16 blocks x 8 subbands
constexpr UINT64 kRate = 44100;
constexpr UINT32 kTickMs = BTA_SYS_TIMER_PERIOD_MS;
constexpr int kBacklogPackets = 12;
// The file's element: 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2..53.
constexpr UINT8 kFileSbc[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};

// The frames of an SBC file (all of one configuration).
std::vector<std::string> ReadFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string b = all.str();
  std::vector<std::string> frames;
  if (b.size() < 4 || static_cast<UINT8>(b[0]) != 0x9C) return frames;
  const int mode = (static_cast<UINT8>(b[1]) >> 2) & 3;
  const int blocks = 4 * (((static_cast<UINT8>(b[1]) >> 4) & 3) + 1);
  const int subbands = (static_cast<UINT8>(b[1]) & 1) ? 8 : 4;
  const int bitpool = static_cast<UINT8>(b[2]);
  const int channels = mode == 0 ? 1 : 2;
  int bits = blocks * bitpool * (mode <= 1 ? channels : 1) + (mode == 3 ? subbands : 0);
  const size_t len = 4 + (4 * subbands * channels) / 8 + (bits + 7) / 8;
  for (size_t at = 0; at + len <= b.size(); at += len) frames.push_back(b.substr(at, len));
  return frames;
}

// The file streaming's stand-in. BTU task only, but for what the role reads under the stack lock.
struct Streamer {
  std::string dir;
  std::map<int, std::vector<std::string>> files;
  tGKI_TIMER_LIST_ENT clock{};
  tGKI_BUF_Q queue{};
  bool running = false;
  UINT64 owed = 0;      // media time not yet sent, in ms x Hz
  UINT32 next_frame = 0;
  std::atomic<UINT32> packets{0};
  UINT32 switch_after = 0;  // packets before the line-speed change, 0: none
  UINT16 switch_kbps = 0;
  UINT32 total = 0;         // packets of the file
  std::string fed;      // "bitpool:frames,..."
  int fed_bitpool = -1;
  int fed_count = 0;
  std::string rates;
  UINT32 last_rate = 0;
};
Streamer g_str;

const std::vector<std::string>& FramesAt(int bitpool) {
  auto it = g_str.files.find(bitpool);
  if (it == g_str.files.end())
    it = g_str.files.emplace(bitpool, ReadFrames(g_str.dir + "/bitpool" + std::to_string(bitpool) + ".sbc")).first;
  return it->second;
}

void CloseFed() {
  if (g_str.fed_bitpool < 0) return;
  if (!g_str.fed.empty()) g_str.fed += ",";
  g_str.fed += std::to_string(g_str.fed_bitpool) + ":" + std::to_string(g_str.fed_count);
}

// The bitpool the encoder runs at: from the rate the application last gave it, else (before any
// update) from the busy level's rate, as the encoder's configuration asks for.
int BitpoolNow() {
  A2D_SBC_CIE ie{};
  if (A2D_ParsSbcInfo(&ie, btui_av_cb.file_codec_info, FALSE) != A2D_SUCCESS) return -1;
  if (btui_av_cb.last_bit_rate != g_str.last_rate) {
    g_str.last_rate = btui_av_cb.last_bit_rate;
    if (g_str.last_rate != 0) g_str.rates += (g_str.rates.empty() ? "" : ",") + std::to_string(g_str.last_rate);
  }
  if (btui_av_cb.last_bit_rate != 0) return btapp_av_get_sbc_bitpool(static_cast<UINT16>(btui_av_cb.last_bit_rate), &ie);
  tBTAPP_AV_SBC_CFG cfg{};
  if (!btapp_av_convert_sbc_cie_codec_config(&ie, &cfg)) return -1;
  return cfg.bitpool;
}

BT_HDR* MakePacket() {
  const int bitpool = BitpoolNow();
  const std::vector<std::string>& frames = FramesAt(bitpool);
  if (frames.empty()) return nullptr;
  const size_t frame_len = frames[0].size();
  const UINT16 len = static_cast<UINT16>(1 + kFramesPerPacket * frame_len);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + AVDT_MEDIA_OFFSET + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = AVDT_MEDIA_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = static_cast<UINT16>(g_str.next_frame * kFrameSamples);
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  *p++ = kFramesPerPacket;
  for (int i = 0; i < kFramesPerPacket; ++i) {
    const std::string& f = frames[(g_str.next_frame + i) % frames.size()];
    std::memcpy(p, f.data(), f.size());
    p += f.size();
  }
  if (bitpool != g_str.fed_bitpool) {
    CloseFed();
    g_str.fed_bitpool = bitpool;
    g_str.fed_count = 0;
  }
  g_str.fed_count += kFramesPerPacket;
  g_str.next_frame += kFramesPerPacket;
  ++g_str.packets;
  return p_buf;
}

void Tick(tGKI_TIMER_LIST_ENT* p_tle) {
  if (!g_str.running) return;
  g_str.owed += UINT64{kTickMs} * kRate;
  constexpr UINT64 kPacketTime = UINT64{kFramesPerPacket} * kFrameSamples * 1000;
  bool any = false;
  while (g_str.owed >= kPacketTime && g_str.packets < g_str.total) {
    g_str.owed -= kPacketTime;
    // The line speed changes between two packets, and the device layer's bit-rate update runs in
    // this task as after a busy-level change.
    if (g_str.switch_after != 0 && g_str.packets == g_str.switch_after) {
      btui_cfg.av_line_speed_kbps = g_str.switch_kbps;
      btapp_dm_ui.btapp_av_update_bit_rate();
    }
    if (g_str.queue.count >= kBacklogPackets) GKI_freebuf(GKI_dequeue(&g_str.queue));
    if (BT_HDR* p = MakePacket()) {
      GKI_enqueue(&g_str.queue, p);
      any = true;
    }
  }
  if (any) {
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    node::Current().Signal();
  }
  bta_sys_timer_start(p_tle, 0, kTickMs);
}

void StartStreaming() {
  if (g_str.running) return;
  g_str.running = true;
  g_str.owed = 0;
  g_str.clock.p_cback = Tick;
  bta_sys_timer_start(&g_str.clock, 0, kTickMs);
}

void StopStreaming() {
  g_str.running = false;
  bta_sys_timer_stop(&g_str.clock);
  while (void* p = GKI_dequeue(&g_str.queue)) GKI_freebuf(p);
}

// The M4A module as the file streaming runs it: its open parameters, its tick on its own period
// (hub time), its out queue read by the stream. BTU task only.
struct M4aStreamer {
  std::string path;
  tBTUI_AV_OPEN open{};
  UINT8 codec_info[AVDT_CODEC_SIZE] = {};
  tGKI_TIMER_LIST_ENT clock{};
  bool running = false;
  UINT32 period_ms = 0;
  UINT32 time_stamp = 0;  // 90 kHz
  std::atomic<UINT32> aus{0};
  std::atomic<bool> done{false};
};
M4aStreamer g_m4a;
constexpr UINT8 kMediaPool = 3;
constexpr UINT16 kM4aMtu = 660;

void M4aReady(UINT8) {
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  node::Current().Signal();
}

void M4aTick(tGKI_TIMER_LIST_ENT* p_tle) {
  if (!g_m4a.running) return;
  // At the end of the track the module would hand play to the next item (the file-play control's,
  // not run here): the role ends there instead, once the stream took the last unit.
  if (btui_av_m4a_cb.ended || btui_av_m4a_cb.walk.idx >= btui_av_m4a_cb.tbl.last) {
    if (GKI_queue_is_empty(&g_m4a.open.out_q)) {
      g_m4a.done = true;
      node::Current().Signal();
      return;
    }
  } else {
    btui_av_m4a_tmr_cback();
  }
  bta_sys_timer_start(p_tle, 0, g_m4a.period_ms);
}

void StartM4a() {
  if (g_m4a.running) return;
  g_m4a.running = true;
  g_m4a.clock.p_cback = M4aTick;
  bta_sys_timer_start(&g_m4a.clock, 0, g_m4a.period_ms);
}

void StopM4a() {
  g_m4a.running = false;
  bta_sys_timer_stop(&g_m4a.clock);
}

void* SrcData(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  if (!g_m4a.path.empty()) {
    if (codec_type != A2D_MEDIA_CT_M24) return nullptr;
    auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&g_m4a.open.out_q));
    if (p_buf == nullptr) return nullptr;
    *p_len = p_buf->len;
    *p_timestamp = g_m4a.time_stamp;
    g_m4a.time_stamp += p_buf->event;
    ++g_m4a.aus;
    return p_buf;
  }
  if (codec_type != A2D_MEDIA_CT_SBC) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&g_str.queue));
  if (p_buf == nullptr) return nullptr;
  *p_len = p_buf->len;
  *p_timestamp = p_buf->layer_specific;
  return p_buf;
}

// The next file: the application's own SBC element, or the M4A file's.
void ReadCfg(UINT8) {
  if (!g_m4a.path.empty()) {
    btui_av_m4a_init(nullptr);
    if (btui_av_m4a_read_cfg(g_m4a.path.c_str(), g_m4a.codec_info) != 0) return;
    bta_av_co_set_file_codec_info(g_m4a.codec_info);
    std::memcpy(btui_av_cb.file_codec_info, g_m4a.codec_info, g_m4a.codec_info[0] + 1);
    return;
  }
  bta_av_co_set_file_codec_info(kFileSbc);
  std::memcpy(btui_av_cb.file_codec_info, kFileSbc, sizeof kFileSbc);
}

std::string g_item_md;
void ReadCurMetadata() { btui_read_meta_records(g_item_md.c_str(), 1); }

// The service's application task gets the application's MMI events; this one takes them and
// does nothing more (an idle task that left them would be woken by them for ever).
UINT32 AppTask(UINT32) {
  for (;;) {
    if (GKI_wait(0xFFFF, 0) & TASK_MBOX_0_EVT_MASK) {
      while (void* p = GKI_read_mbox(BTUI_APP_MBOX)) GKI_freebuf(p);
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

struct AppState {
  std::string events;
  bool enabled = false;
  int registered = 0;
  int opens = 0;
  int open_status = -1;
  int start_status = -1;
  int closes = 0;
  int stops = 0;
  int reconfig = -1;
  std::string rc_open;
};
AppState g_app;

void Observe(tBTA_AV_EVT event, tBTA_AV* p) {
  // The stand-in hears the stream's start and stop as the streaming would.
  const bool m4a = !g_m4a.path.empty();
  if (event == BTA_AV_START_EVT && p->start.status == BTA_AV_SUCCESS) m4a ? StartM4a() : StartStreaming();
  if (event == BTA_AV_SUSPEND_EVT || event == BTA_AV_STOP_EVT || event == BTA_AV_CLOSE_EVT) {
    StopStreaming();
    StopM4a();
  }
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
      case BTA_AV_RC_OPEN_EVT: {
        char b[32];
        std::snprintf(b, sizeof b, "%d:%04X", p->rc_open.status, p->rc_open.peer_features);
        g_app.rc_open += (g_app.rc_open.empty() ? "" : ",") + std::string(b);
        break;
      }
      default: break;
    }
  });
}

std::string HexOf(const UINT8* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// The open SBC stream takes the file's AAC element: the call-outs move the stream's element to
// the file's, name the peer's AAC end point and ask the stream to reconfigure onto it. Then the
// module is opened on the stream's parameters.
bool ReconfigureToFile(node::Node& node, tBTA_AV_HNDL hndl) {
  node.Put("file_codec", HexOf(g_m4a.codec_info, g_m4a.codec_info[0] + 1));
  {
    GkiStackLock lock;
    if (!bta_av_co_chk_reconfig_4file_chg()) return false;
    const UINT8 seid = bta_av_co_reconfig(hndl);
    node.Put("aac_seid", seid);
    if (seid == 0) return false;
  }
  if (!node.Wait([] { return g_app.reconfig >= 0; }, 3 * node.step_limit_ms())) return false;
  node.Put("reconfig", g_app.reconfig);
  if (g_app.reconfig != 0) return false;
  GkiStackLock lock;
  tBTUI_AV_OPEN& o = g_m4a.open;
  o.p_cback = M4aReady;
  o.offset = AVDT_MEDIA_OFFSET;
  o.mtu = kM4aMtu;
  o.pool_id = kMediaPool;
  o.q_limit = 12;
  GKI_init_queue(&o.out_q);
  std::memcpy(o.cur_codec_info, g_m4a.codec_info, sizeof o.cur_codec_info);
  if (!bta_av_co_get_peer_cfg(A2D_MEDIA_CT_M24, o.peer_codec_info)) return false;
  btui_av_m4a_open(&o, g_m4a.codec_info);
  btui_av_m4a_time(&g_m4a.period_ms);
  node.Put("period", static_cast<int>(g_m4a.period_ms));
  return g_m4a.period_ms != 0;
}

int RunApp(node::Node& node) {
  BD_ADDR peer{};
  const bool streams = node.Has("peer");
  if (streams && !node.Peer(peer)) return 2;
  g_str.dir = node.Text("sbc-dir", "");
  g_m4a.path = node.Text("m4a", "");
  g_item_md = node.Text("item-md", "");
  const int expected = 2;  // without the controller's multi-AV bit
  {
    GkiStackLock lock;
    btui_cfg.av_included = 1;
    btui_cfg.av_features = static_cast<UINT16>(node.Number("features", 0));
    btui_cfg.av_security = static_cast<UINT8>(node.Number("sec", 0));
    btui_cfg.av_use_rc = static_cast<UINT8>(node.Number("use-rc", 1));
    btui_cfg.av_auto_switch = 0;
    btui_cfg.av_suspd_rcfg = 1;
    btui_cfg.av_line_speed_kbps = 229;
    btui_cfg.av_line_speed_busy = 166;
    btui_cfg.av_line_speed_swampd = 128;
    btui_cfg.av_line_speed_count = 5;
    g_str.switch_after = static_cast<UINT32>(node.Number("switch-after", 0));
    g_str.switch_kbps = static_cast<UINT16>(node.Number("switch-kbps", 328));
    g_str.total = static_cast<UINT32>(node.Number("packets", 100));
    btui_cfg.av_num_audio = expected;
    const std::string root = node.Text("root", "");
    if (!root.empty()) std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    GKI_init_queue(&g_str.queue);
    btapp_media_seam_reset();
    btapp_media_seam.btui_audio_read_cfg11 = ReadCfg;
    btapp_media_seam.btui_av_read_cur_metadata = ReadCurMetadata;
    btapp_media_seam.btui_av_src_data = SrcData;
    btapp_av_install();
    btapp_av_observe = Observe;
    btsnd_hcic_write_scan_enable(kPageAndInquiryScan);
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
    btapp_av_enable();
  }
  // The waits read only what the callbacks signal: the stack lock is not taken under the node's.
  if (!node.Wait([] { return g_app.enabled && g_app.registered == expected; })) return 1;
  node.Settle();
  node.Put("registered", expected);
  node.Put("ready", 1);

  if (!streams) {
    node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
    if (node.Number("close-rc-after-open", 0) != 0) {
      // The peer's PLAY opens a stream to it: once that open has ended, our side closes the
      // peer's AVRCP link, and the link goes when nothing is left on it.
      node.Wait([] { return g_app.opens > 0; });
      GkiStackLock lock;
      const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_addr(btui_av_cb.audio[BTUI_AV_RC_ONLY_IDX].bd_addr);
      if (p_ent != nullptr && p_ent->rc_open) BTA_AvCloseRc(p_ent->rc_handle);
    }
    node.Put("open", g_app.open_status);
    node.Wait([&] { return node.links().downs > 0 && node.links().downs == node.links().ups; },
              static_cast<uint32_t>(node.Number("end-ms", 60000)));
  } else {
    tBTA_AV_HNDL hndl = 0;
    {
      GkiStackLock lock;
      hndl = btui_av_cb.audio[0].av_handle;
      btapp_media_seam.btui_audio_read_cfg11(0);
      btapp_av_open(peer, hndl);
    }
    if (!node.Wait([] { return g_app.opens > 0; }, 3 * node.step_limit_ms())) return 1;
    node.Put("open", g_app.open_status);
    if (g_app.open_status != 0) return 1;
    if (!g_m4a.path.empty() && !ReconfigureToFile(node, hndl)) return 1;
    {
      GkiStackLock lock;
      btapp_av_start_stream();
    }
    if (!node.Wait([] { return g_app.start_status >= 0; }, 20000)) {
      node.Put("events", g_app.events);
      return 1;
    }
    node.Put("start", g_app.start_status);
    if (g_m4a.path.empty()) node.Wait([] { return g_str.packets >= g_str.total; });
    else node.Wait([] { return g_m4a.done.load(); }, 600000);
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
  }
  std::string fed;
  std::string rates;
  int play_status = 0;
  {
    GkiStackLock lock;
    StopStreaming();
    StopM4a();
    btui_av_m4a_close();
    while (void* p = GKI_dequeue(&g_m4a.open.out_q)) GKI_freebuf(p);
    CloseFed();
    fed = g_str.fed;
    rates = g_str.rates;
    play_status = btapp_rc_cb.play_status;
    btapp_av_disable();
    btapp_av_observe = nullptr;
  }
  node.Put("fed", fed);
  if (!g_m4a.path.empty()) node.Put("aus", static_cast<int>(g_m4a.aus.load()));
  node.Put("rates", rates);
  node.Put("rc_open", g_app.rc_open);
  node.Put("play_status", play_status);
  node.Put("events", g_app.events);
  if (streams) node.Wait([&] { return node.links().downs > 0 && node.links().downs == node.links().ups; });
  node.Settle();
  return 0;
}

const node::Role kApp("av-app", RunApp,
                      "[--peer ADDR (--sbc-dir DIR [--packets N] [--switch-after N [--switch-kbps N]] | --m4a FILE)] [--features N] "
                      "[--sec N] [--use-rc 0] [--root DIR] [--item-md NAME] [--end-ms N]",
                      SetUp);

}  // namespace
