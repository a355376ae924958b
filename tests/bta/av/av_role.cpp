// The BTA AV source role of the stack node, with call-outs of its own that hand out the AVDTP test
// peer's media (tests/stack/avdt/avdt_test_media.h), so that the avdt-sink role can check every
// packet.
//
//   av-source  with --dm 1 first enables the device manager; enables the AV source with --features
//              (0), registers one audio stream with one SBC SEP. With --lite 2 it then switches to
//              the controller-side light stack (vendor path), with --lite 1 to the multimedia
//              light stack (UIPC channel 1; the node's far end plays it). With --open 0 it only waits until a
//              peer's link comes and goes (a peer reading its records). Otherwise at --start-ms
//              (1000) it opens --peer. Once open it starts, gives --packets (200) media buffers on
//              a 20 ms media clock (the data-ready call-in each tick), waits until L2CAP has sent
//              them (and until --stop-at-ms), stops with suspend (with --reconfig 1: reconfigures
//              the codec, which suspends first), closes, switches back to the full stack after --lite, disables and waits
//              for the link to go. With --peer2 ADDR it registers a second audio stream, opens it
//              to that peer after the first and starts both; with --close2-after N it closes the
//              second once N buffers were given, and the first streams on alone. With --streams 2
//              (and no --peer2) the second stream is left for a peer to open; once the first has
//              started the role waits until both have.
//              With --app 1 the stream runs on the product's call-outs instead (the test
//              application's SBC tone on its own media clock) for --stream-ms (5000) before the
//              stop.
//
// Results: register_status, switch_status, switch_ms, open_status, open2_status, open_starting,
//          start_status, start_initiator, start_ms, given, suspend_status, suspend_initiator,
//          reconfig_status, close_evt, back_status, delay (the peer's report, 1/10 ms), events (the callback events in order),
//          pending_ms (with --open 0: when each PENDING_EVT came), open_list and start_list
//          (hndl:status:starting of each OPEN_EVT, hndl:status:initiator of each START_EVT); with
//          --lite 1 lite_msgs (every IPC message the multimedia light stack got, "EVNT:body" in
//          hex) and open_lite_at (how many it had got at each OPEN_EVT).
#include <cstdio>
#include <cstring>
#include <string>

#include "bta/av/bta_av_int.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "gki/gki.h"
#include "stack/btm/btm_inq.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/stack/avdt/avdt_test_media.h"
#include "tests/support/node/mm_light_stack.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kSbcCodec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
constexpr UINT32 kMediaTickMs = 20;

struct State {
  std::string events;
  int register_status = -1;
  tBTA_AV_HNDL hndls[2] = {};
  int registers = 0;
  int opens = 0;
  int starts = 0;
  int suspends = 0;
  int open_status = -1;
  int open_starting = -1;
  int start_status = -1;
  int start_initiator = -1;
  int suspend_status = -1;
  int suspend_initiator = -1;
  int reconfig_status = -1;
  int close_evt = 0;
  int delay = -1;
  bool dm_enabled = false;
  int switch_status = -1;  // of the last light-stack switch
  std::string pending_ms;  // when each PENDING_EVT came
  std::string open_list;   // hndl:status:starting of each OPEN_EVT
  std::string start_list;  // hndl:status:initiator of each START_EVT
  std::string open_lite_at;  // with --lite 1: how many messages the light stack had at each OPEN_EVT
};
State g_st;
// BTU task only.
avdttest::PacketSource g_media{200};

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void Append(std::string& list, int a, int b, int c) {
  if (!list.empty()) list += ",";
  list += std::to_string(a) + ":" + std::to_string(b) + ":" + std::to_string(c);
}

void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  const tBTA_AV data = *p;
  const uint64_t now = node::Current().NowMs();
  // BTU task: the multimedia light stack's record is read where it is written.
  const size_t lite_count = node::MmLightStack().received().size();
  Signal([=] {
    if (!g_st.events.empty()) g_st.events += ",";
    g_st.events += std::to_string(event);
    switch (event) {
      case BTA_AV_REGISTER_EVT:
        g_st.register_status = data.registr.status;
        if (g_st.registers < 2) g_st.hndls[g_st.registers] = data.registr.hndl;
        ++g_st.registers;
        break;
      case BTA_AV_OPEN_EVT:
        g_st.open_status = data.open.status;
        g_st.open_starting = data.open.starting;
        ++g_st.opens;
        Append(g_st.open_list, data.open.hndl, data.open.status, data.open.starting);
        if (!g_st.open_lite_at.empty()) g_st.open_lite_at += ",";
        g_st.open_lite_at += std::to_string(lite_count);
        break;
      case BTA_AV_START_EVT:
        g_st.start_status = data.start.status;
        g_st.start_initiator = data.start.initiator;
        ++g_st.starts;
        Append(g_st.start_list, data.start.hndl, data.start.status, data.start.initiator);
        break;
      case BTA_AV_SUSPEND_EVT:
        g_st.suspend_status = data.suspend.status;
        g_st.suspend_initiator = data.suspend.initiator;
        ++g_st.suspends;
        break;
      case BTA_AV_RECONFIG_EVT: g_st.reconfig_status = data.reconfig.status; break;
      case BTA_AV_CLOSE_EVT: ++g_st.close_evt; break;
      case BTA_AV_PENDING_EVT:
        if (!g_st.pending_ms.empty()) g_st.pending_ms += ",";
        g_st.pending_ms += std::to_string(now);
        break;
      default: break;
    }
  });
}

// With the device manager up, pairing asks the application: just works.
void OnDm(UINT8 event, tBTA_DM_SEC* p) {
  if (event == BTA_DM_ENABLE_EVT) Signal([] { g_st.dm_enabled = true; });
  if (event == BTA_DM_SP_CFM_REQ_EVT) BTA_DmConfirm(p->cfm_req.bd_addr, TRUE);
}

void OnSwitch(UINT8, UINT8 status) {
  Signal([=] { g_st.switch_status = status; });
}

// Switches to or from a light stack; the switch's status, or -1 when it never ended.
int SwitchStack(node::Node& node, UINT8 mode) {
  node.Wait([] {
    g_st.switch_status = -1;
    return true;
  });
  {
    GkiStackLock lock;
    BTA_DmSwitchStack(mode, OnSwitch);
  }
  node.Wait([] { return g_st.switch_status >= 0; });
  return g_st.switch_status;
}

// The multimedia light stack's record: "event:body" in hex for each IPC message the host sent it.
std::string LiteMessages() {
  GkiStackLock lock;
  std::string out;
  for (const sim::IpcMessage& m : node::MmLightStack().received()) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X:", m.event);
    if (!out.empty()) out += ",";
    out += text;
    for (const uint8_t b : m.body) {
      std::snprintf(text, sizeof text, "%02X", b);
      out += text;
    }
  }
  return out;
}

// ----- The call-outs ---------------------------------------------------------------------------------

BOOLEAN CoInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index > 0) return FALSE;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  std::memcpy(p_codec_info, kSbcCodec, AVDT_CODEC_SIZE);
  *p_num_protect = 0;
  return TRUE;
}
void CoDiscRes(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {}
// Whatever the sink offers, the stream runs the one configuration the media above is coded in.
UINT8 CoGetcfg(tBTA_AV_HNDL, UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8, UINT8* p_num_protect, UINT8*) {
  if (codec_type != A2D_MEDIA_CT_SBC) return 1;
  std::memcpy(p_codec_info, kSbcCodec, AVDT_CODEC_SIZE);
  *p_num_protect = 0;
  return 0;
}
// A peer's configuration (a stream the peer opens) is taken as it comes.
void CoSetcfg(tBTA_AV_HNDL hndl, UINT8, const UINT8*, UINT8, const BD_ADDR, UINT8, const UINT8*) {
  bta_av_ci_setconfig(hndl, AVDT_SUCCESS, 0, 0, nullptr, FALSE);
}
void CoOpen(tBTA_AV_HNDL, UINT8, const UINT8*, UINT16) {}
void CoClose(tBTA_AV_HNDL, UINT8, UINT16) {}
void CoStart(tBTA_AV_HNDL, UINT8, const UINT8*, BOOLEAN* p_no_rtp_hdr) { *p_no_rtp_hdr = FALSE; }
void CoStop(tBTA_AV_HNDL, UINT8) {}
void* CoData(UINT8, UINT32* p_len, UINT32* p_ts) {
  return g_media.Next(p_len, p_ts);
}
void CoDelay(tBTA_AV_HNDL, UINT16 delay) {
  Signal([=] { g_st.delay = delay; });
}
UINT8 CoGetCpInfo(tBTA_AV_HNDL, UINT8* p_num_protect, UINT8*) {
  *p_num_protect = 0;
  return 0;
}
void CoStarting(tBTA_AV_HNDL hndl) { bta_av_ci_startok(hndl); }
void CoDrop(tBTA_AV_HNDL) {}

// The media clock of the test's own call-outs: each tick tells the stream that data is ready, as
// a codec task would (with --close2-after, the second stream is closed on the way); then what
// L2CAP still holds goes out (a stop flushes it). Whether the second stream was closed.
bool FeedAndDrain(node::Node& node, int streams) {
  const long long close2_after = node.Number("close2-after", -1);
  bool closed2 = false;
  int given = 0;
  for (int tick = 0; tick < 100000 && given < g_media.count; ++tick) {
    {
      GkiStackLock lock;
      if (streams == 2 && !closed2 && close2_after >= 0 && given >= close2_after) {
        BTA_AvClose(g_st.hndls[1]);
        closed2 = true;
      }
      bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
      given = g_media.given;
    }
    node.Sleep(kMediaTickMs);
  }
  node.Put("given", given);
  for (int i = 0; i < 1000; ++i) {
    UINT16 queued = 0;
    {
      GkiStackLock lock;
      queued = L2CA_FlushChannel(AVDT_GetL2CapChannel(1), 0);
    }
    if (queued == 0) break;
    node.Sleep(kMediaTickMs);
  }
  return closed2;
}

int RunSource(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  g_media.count = static_cast<int>(node.Number("packets", 200));
  const long long lite = node.Number("lite", 0);
  // With --peer2 a second stream goes to that peer.
  BD_ADDR peer2 = {};
  const int streams = node.Has("peer2") || node.Number("streams", 1) == 2 ? 2 : 1;
  if (node.Has("peer2") && !node.Address("peer2", peer2)) return 2;
  const bool app = node.Number("app", 0) != 0;
  if (node.Number("dm", 0) != 0) {
    {
      GkiStackLock lock;
      BTA_EnableBluetooth(OnDm);
    }
    if (!node.Wait([] { return g_st.dm_enabled; })) return 1;
  }
  {
    GkiStackLock lock;
    if (app) {
      bta_av_co_reset();
    } else {
      bta_av_a2d_cos = {CoInit, CoDiscRes, CoGetcfg, CoSetcfg, CoOpen, CoClose,
                        CoStart, CoStop, CoData, CoDelay, CoGetCpInfo};
      bta_av_co_direct.audio_starting = CoStarting;
      bta_av_co_direct.audio_drop = CoDrop;
    }
    BTA_AvEnable(0, static_cast<tBTA_AV_FEAT>(node.Number("features", 0)), OnAv);
    for (int i = 0; i < streams; ++i) BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
  }
  if (!node.Wait([=] { return g_st.registers >= streams; })) return 1;
  node.Put("register_status", g_st.register_status);
  const tBTA_AV_HNDL hndl = g_st.hndls[0];
  if (lite == BTA_SYS_LITE_MODE_MM || lite == BTA_SYS_LITE_MODE_BTC) {
    node.Put("switch_status", SwitchStack(node, lite == BTA_SYS_LITE_MODE_MM ? BTM_SYNC_OP_UIPC : BTM_SYNC_OP_VSC));
    node.Put("switch_ms", static_cast<long long>(node.NowMs()));
  }
  // A peer may connect to open a stream of its own.
  if (node.Number("open", 1) == 0 || (streams == 2 && !node.Has("peer2"))) {
    GkiStackLock lock;
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  }
  if (node.Number("open", 1) == 0) {
    node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
    node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
    node.Put("events", g_st.events);
    node.Put("pending_ms", g_st.pending_ms);
    node.Put("open_list", g_st.open_list);
    GkiStackLock lock;
    BTA_AvDisable();
    return 0;
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    BTA_AvOpen(peer, hndl, FALSE, 0);
  }
  if (!node.Wait([] { return g_st.open_status >= 0; }, 3 * node.step_limit_ms())) return 1;
  node.Put("open_status", g_st.open_status);
  node.Put("open_starting", g_st.open_starting);
  if (g_st.open_status != 0) return 1;
  if (node.Has("peer2")) {
    {
      GkiStackLock lock;
      BTA_AvOpen(peer2, g_st.hndls[1], FALSE, 0);
    }
    if (!node.Wait([] { return g_st.opens >= 2; }, 3 * node.step_limit_ms())) return 1;
    node.Put("open2_status", g_st.open_status);
    if (g_st.open_status != 0) return 1;
  }
  {
    GkiStackLock lock;
    BTA_AvStart();
  }
  // Without --peer2 a second stream is the peer's to open (--streams 2); it is waited for once the
  // first has started.
  if (!node.Wait([=] { return g_st.starts >= streams; }, 3 * node.step_limit_ms())) return 1;
  node.Put("start_status", g_st.start_status);
  node.Put("start_initiator", g_st.start_initiator);
  node.Put("start_ms", static_cast<long long>(node.NowMs()));
  bool closed2 = false;
  if (app) {
    // The application's media clock feeds the stream; this only says for how long.
    node.Sleep(static_cast<uint32_t>(node.Number("stream-ms", 5000)));
  } else {
    closed2 = FeedAndDrain(node, streams);
  }
  node.Sleep(300);
  node.SleepUntil(static_cast<uint64_t>(node.Number("stop-at-ms", 0)));
  if (node.Number("reconfig", 0) != 0) {
    UINT8 codec[AVDT_CODEC_SIZE];
    std::memcpy(codec, kSbcCodec, sizeof(codec));
    codec[3] = 0x11;  // 48 kHz, joint stereo
    {
      GkiStackLock lock;
      BTA_AvReconfig(hndl, TRUE, 0, codec, 0, nullptr);
    }
    node.Wait([] { return g_st.reconfig_status >= 0; });
    node.Put("reconfig_status", g_st.reconfig_status);
  } else {
    {
      GkiStackLock lock;
      BTA_AvStop(TRUE);
    }
    // Every stream still open is suspended before the close.
    const int open_streams = streams - (closed2 ? 1 : 0);
    node.Wait([=] { return g_st.suspends >= open_streams; });
    node.Put("suspend_status", g_st.suspend_status);
    node.Put("suspend_initiator", g_st.suspend_initiator);
  }
  {
    GkiStackLock lock;
    BTA_AvClose(hndl);
    if (streams == 2 && !closed2) BTA_AvClose(g_st.hndls[1]);
  }
  node.Wait([=] { return g_st.close_evt >= streams; });
  node.Put("close_evt", g_st.close_evt);
  if (lite == BTA_SYS_LITE_MODE_MM || lite == BTA_SYS_LITE_MODE_BTC)
    node.Put("back_status",
             SwitchStack(node, lite == BTA_SYS_LITE_MODE_MM ? BTM_SYNC_OP_BACK_UIPC : BTM_SYNC_OP_BACK_VSC));
  if (lite == BTA_SYS_LITE_MODE_MM) {
    node.Put("lite_msgs", LiteMessages());
    node.Put("open_lite_at", g_st.open_lite_at);
  }
  node.Put("delay", g_st.delay);
  node.Put("events", g_st.events);
  node.Put("open_list", g_st.open_list);
  node.Put("start_list", g_st.start_list);
  {
    GkiStackLock lock;
    BTA_AvDisable();
  }
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kSource("av-source", RunSource,
                         "--peer ADDR [--dm 1] [--features N] [--lite 1|2] [--open 0] [--packets N] [--start-ms N] "
                         "[--stop-at-ms N] [--reconfig 1] [--peer2 ADDR [--close2-after N]] [--streams 2] [--app 1 "
                         "[--stream-ms N]]");

}  // namespace
