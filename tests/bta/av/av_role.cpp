// The BTA AV source role of the stack node, with call-outs of its own that hand out the AVDTP test
// peer's media (tests/stack/avdt/avdt_test_media.h), so that the avdt-sink role can check every
// packet.
//
//   av-source  enables the AV source (no features), registers one audio stream with one SBC SEP and
//              at --start-ms (1000) opens --peer. Once open it starts, gives --packets (200) media
//              buffers on a 20 ms media clock (the data-ready call-in each tick), waits until L2CAP
//              has sent them, stops with suspend (with --reconfig 1: reconfigures the codec, which
//              suspends first), closes, disables and waits for the link to go.
//              With --app 1 the stream runs on the product's call-outs instead (the test
//              application's SBC tone on its own media clock) for --stream-ms (5000) before the
//              stop.
//
// Results: register_status, open_status, open_starting, start_status, start_initiator, given,
//          suspend_status, suspend_initiator, reconfig_status, close_evt, delay (the peer's report,
//          1/10 ms), events (the callback events in order).
#include <cstring>
#include <string>

#include "bta/av/bta_av_int.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/stack/avdt/avdt_test_media.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kSbcCodec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
constexpr UINT32 kMediaTickMs = 20;

struct State {
  std::string events;
  int register_status = -1;
  tBTA_AV_HNDL hndl = 0;
  int open_status = -1;
  int open_starting = -1;
  int start_status = -1;
  int start_initiator = -1;
  int suspend_status = -1;
  int suspend_initiator = -1;
  int reconfig_status = -1;
  int close_evt = 0;
  int delay = -1;
};
State g_st;
// BTU task only.
int g_packets = 200;
int g_given = 0;
UINT32 g_next_ts = 0;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  const tBTA_AV data = *p;
  Signal([=] {
    if (!g_st.events.empty()) g_st.events += ",";
    g_st.events += std::to_string(event);
    switch (event) {
      case BTA_AV_REGISTER_EVT:
        g_st.register_status = data.registr.status;
        g_st.hndl = data.registr.hndl;
        break;
      case BTA_AV_OPEN_EVT:
        g_st.open_status = data.open.status;
        g_st.open_starting = data.open.starting;
        break;
      case BTA_AV_START_EVT:
        g_st.start_status = data.start.status;
        g_st.start_initiator = data.start.initiator;
        break;
      case BTA_AV_SUSPEND_EVT:
        g_st.suspend_status = data.suspend.status;
        g_st.suspend_initiator = data.suspend.initiator;
        break;
      case BTA_AV_RECONFIG_EVT: g_st.reconfig_status = data.reconfig.status; break;
      case BTA_AV_CLOSE_EVT: ++g_st.close_evt; break;
      default: break;
    }
  });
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
void CoSetcfg(tBTA_AV_HNDL, UINT8, const UINT8*, UINT8, const BD_ADDR, UINT8, const UINT8*) {}
void CoOpen(tBTA_AV_HNDL, UINT8, const UINT8*, UINT16) {}
void CoClose(tBTA_AV_HNDL, UINT8, UINT16) {}
void CoStart(tBTA_AV_HNDL, UINT8, const UINT8*, BOOLEAN* p_no_rtp_hdr) { *p_no_rtp_hdr = FALSE; }
void CoStop(tBTA_AV_HNDL, UINT8) {}
void* CoData(UINT8, UINT32* p_len, UINT32* p_ts) {
  if (g_given >= g_packets) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + avdttest::kPayloadLen));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = AVDT_MEDIA_OFFSET;
  p_buf->len = avdttest::kPayloadLen;
  p_buf->layer_specific = 0;
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, avdttest::kPayload, avdttest::kPayloadLen);
  *p_len = avdttest::kPayloadLen;
  *p_ts = g_next_ts;
  g_next_ts += avdttest::kTimeStep;
  ++g_given;
  return p_buf;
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
// a codec task would; then what L2CAP still holds goes out (a stop flushes it).
void FeedAndDrain(node::Node& node) {
  int given = 0;
  for (int tick = 0; tick < 100000 && given < g_packets; ++tick) {
    {
      GkiStackLock lock;
      bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
      given = g_given;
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
}

int RunSource(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  g_packets = static_cast<int>(node.Number("packets", 200));
  const bool app = node.Number("app", 0) != 0;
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
    BTA_AvEnable(0, 0, OnAv);
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
  }
  if (!node.Wait([] { return g_st.register_status >= 0; })) return 1;
  node.Put("register_status", g_st.register_status);
  const tBTA_AV_HNDL hndl = g_st.hndl;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    BTA_AvOpen(peer, hndl, FALSE, 0);
  }
  if (!node.Wait([] { return g_st.open_status >= 0; }, 3 * node.step_limit_ms())) return 1;
  node.Put("open_status", g_st.open_status);
  node.Put("open_starting", g_st.open_starting);
  if (g_st.open_status != 0) return 1;
  {
    GkiStackLock lock;
    BTA_AvStart();
  }
  if (!node.Wait([] { return g_st.start_status >= 0; })) return 1;
  node.Put("start_status", g_st.start_status);
  node.Put("start_initiator", g_st.start_initiator);
  if (app) {
    // The application's media clock feeds the stream; this only says for how long.
    node.Sleep(static_cast<uint32_t>(node.Number("stream-ms", 5000)));
  } else {
    FeedAndDrain(node);
  }
  node.Sleep(300);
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
    node.Wait([] { return g_st.suspend_status >= 0; });
    node.Put("suspend_status", g_st.suspend_status);
    node.Put("suspend_initiator", g_st.suspend_initiator);
  }
  {
    GkiStackLock lock;
    BTA_AvClose(hndl);
  }
  node.Wait([] { return g_st.close_evt > 0; });
  node.Put("close_evt", g_st.close_evt);
  node.Put("delay", g_st.delay);
  node.Put("events", g_st.events);
  {
    GkiStackLock lock;
    BTA_AvDisable();
  }
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kSource("av-source", RunSource, "--peer/--packets/--start-ms/--reconfig/--app/--stream-ms");

}  // namespace
