// The BTA AV source's video stream as a stack-node role, with video call-outs of its own that give
// whole frames, so that a video sink (the AVDTP test application's, avdt-sink --video 1, or our AV
// sink's channel 1, avk-sink --video 1) can note each packet.
//
//   av-video-source  enables the AV source (with --report 1 the reporting feature), registers the
//                    video channel with one SEP of --codec (1 H.263 baseline, 2 MPEG-4) and at
//                    --start-ms (1000) opens --peer. With --mux 0 its configuration leaves
//                    multiplexing out even where the peer offers it, as a source without it
//                    would. Once open (with reporting, once the reporting channel is up too, so
//                    the peer's report at the start can cross) it starts, gives --frames (2)
//                    frames of --frame-len (5000) bytes on a 40 ms clock (the data-ready call-in
//                    each tick), waits until L2CAP has sent them, stops with suspend, closes,
//                    disables and waits for the link to go. Byte i of frame f is
//                    (f * 31 + i * 7) & 0xFF.
//
// Results: register_status, open_status, open_starting, co_open_mtu (what the open call-out got),
//          stream_mtu, pkt_size (the packet buffer of the stream), packetiser (263, mpeg4 or mux),
//          start_status, given, rr_lost (the lost count of the peer's receiver report, -1 none),
//          close_evt, events (the callback events in order).
#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT32 kFrameTickMs = 40;
constexpr UINT32 kFrameTimeStep = 3600;  // 90 kHz video clock, 25 frames a second

struct State {
  std::string events;
  int register_status = -1;
  tBTA_AV_HNDL hndl = 0;
  int open_status = -1;
  int open_starting = -1;
  int start_status = -1;
  int suspend_status = -1;
  int close_evt = 0;
  long long rr_lost = -1;
  int co_open_mtu = -1;
  int report_conn = 0;
};
State g_st;
// BTU task only.
UINT8 g_codec = VDP_MEDIA_CT_MPEG4;
int g_frames = 2;
int g_given = 0;
std::vector<UINT8> g_frame;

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
      case BTA_AV_START_EVT: g_st.start_status = data.start.status; break;
      case BTA_AV_SUSPEND_EVT: g_st.suspend_status = data.suspend.status; break;
      case BTA_AV_CLOSE_EVT: ++g_st.close_evt; break;
      default: break;
    }
  });
}

// ----- The video call-outs -------------------------------------------------------------------------

BOOLEAN CoInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index > 0) return FALSE;
  *p_codec_type = g_codec;
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, g_codec, 0);
  *p_num_protect = 0;
  return TRUE;
}
void CoDiscRes(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {}
// The peer's sink of our codec is taken at its lowest level.
UINT8 CoGetcfg(tBTA_AV_HNDL, UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8, UINT8* p_num_protect, UINT8*) {
  if (codec_type != g_codec) return 1;
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, g_codec, 0);
  *p_num_protect = 0;
  return 0;
}
void CoSetcfg(tBTA_AV_HNDL hndl, UINT8, const UINT8*, UINT8, const BD_ADDR, UINT8, const UINT8*) {
  bta_av_ci_setconfig(hndl, AVDT_ERR_UNSUP_CFG, 0, 0, nullptr, FALSE);  // this role only initiates
}
void CoOpen(tBTA_AV_HNDL, UINT8, const UINT8*, UINT16 mtu) {
  Signal([=] { g_st.co_open_mtu = mtu; });
}
void CoClose(tBTA_AV_HNDL, UINT8, UINT16) {}
void CoStart(tBTA_AV_HNDL, UINT8, const UINT8*, BOOLEAN* p_no_rtp_hdr) { *p_no_rtp_hdr = FALSE; }
void CoStop(tBTA_AV_HNDL, UINT8) {}
// The frame stays ours until the next call; one buffer serves every frame.
void* CoData(UINT8, UINT32* p_len, UINT32* p_ts) {
  if (g_given >= g_frames) return nullptr;
  const int f = g_given++;
  for (size_t i = 0; i < g_frame.size(); ++i) g_frame[i] = static_cast<UINT8>(f * 31 + i * 7);
  *p_len = static_cast<UINT32>(g_frame.size());
  *p_ts = static_cast<UINT32>(f) * kFrameTimeStep;
  return g_frame.data();
}
void CoDelay(tBTA_AV_HNDL, UINT16) {}
UINT8 CoGetCpInfo(tBTA_AV_HNDL, UINT8* p_num_protect, UINT8*) {
  *p_num_protect = 0;
  return 0;
}
void CoSetVideoCfg(UINT8, UINT8) {
  Signal([] { ++g_st.report_conn; });
}
void CoReportRr(UINT32 lost) {
  Signal([=] { g_st.rr_lost = lost; });
}

std::string PacketiserName(const tBTA_AV_SCB* p_scb) {
  if (p_scb->p_vdp_pkt == bta_av_vdp_use_mux) return "mux";
  if (p_scb->p_vdp_pkt == bta_av_vdp_no_mux_mpeg4) return "mpeg4";
  if (p_scb->p_vdp_pkt == bta_av_vdp_no_mux_263) return "263";
  return "none";
}

int RunVideoSource(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  g_codec = static_cast<UINT8>(node.Number("codec", VDP_MEDIA_CT_MPEG4));
  g_frames = static_cast<int>(node.Number("frames", 2));
  g_frame.assign(static_cast<size_t>(node.Number("frame-len", 5000)), 0);
  const tBTA_AV_FEAT features = node.Number("report", 0) != 0 ? BTA_AV_FEAT_REPORT : 0;
  {
    GkiStackLock lock;
    bta_av_vdp_cos = {CoInit, CoDiscRes, CoGetcfg, CoSetcfg, CoOpen, CoClose,
                      CoStart, CoStop, CoData, CoDelay, CoGetCpInfo};
    bta_av_co_direct.video_report_rr = CoReportRr;
    bta_av_co_direct.set_video_cfg = CoSetVideoCfg;
    BTA_AvEnable(0, features, OnAv);
    BTA_AvRegister(BTA_AV_CHNL_VIDEO, "Video Source", 0);
  }
  if (!node.Wait([] { return g_st.register_status >= 0; })) return 1;
  node.Put("register_status", g_st.register_status);
  const tBTA_AV_HNDL hndl = g_st.hndl;
  if (node.Number("mux", 1) == 0) {
    GkiStackLock lock;
    bta_av_hndl_to_scb(hndl)->cfg.psc_mask &= static_cast<UINT16>(~AVDT_PSC_MUX);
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
  if (features & BTA_AV_FEAT_REPORT) node.Wait([] { return g_st.report_conn > 0; });
  UINT16 cid = 0;
  {
    GkiStackLock lock;
    const tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(hndl);
    node.Put("stream_mtu", p_scb->stream_mtu);
    node.Put("pkt_size", p_scb->vpkt_size);
    node.Put("packetiser", PacketiserName(p_scb));
    cid = p_scb->l2c_cid;
    BTA_AvStart();
  }
  node.Put("co_open_mtu", g_st.co_open_mtu);
  if (!node.Wait([] { return g_st.start_status >= 0; })) return 1;
  node.Put("start_status", g_st.start_status);
  // The frame clock: each tick tells the stream that a frame is ready, as a codec task would; the
  // stream sends a frame's packets one write confirmation after another.
  for (int tick = 0; tick < 100000; ++tick) {
    bool done = false;
    {
      GkiStackLock lock;
      bta_av_ci_src_data_ready(BTA_AV_CHNL_VIDEO);
      const tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(hndl);
      done = g_given >= g_frames && p_scb->p_vframe == nullptr;
    }
    if (done) break;
    node.Sleep(kFrameTickMs);
  }
  {
    GkiStackLock lock;
    node.Put("given", g_given);
  }
  // A stop flushes what L2CAP still holds: let it go out first.
  for (int i = 0; i < 1000; ++i) {
    UINT16 queued = 0;
    {
      GkiStackLock lock;
      queued = L2CA_FlushChannel(cid, 0);
    }
    if (queued == 0) break;
    node.Sleep(kFrameTickMs);
  }
  node.Sleep(300);
  {
    GkiStackLock lock;
    BTA_AvStop(TRUE);
  }
  node.Wait([] { return g_st.suspend_status >= 0; });
  {
    GkiStackLock lock;
    BTA_AvClose(hndl);
  }
  node.Wait([] { return g_st.close_evt > 0; });
  node.Put("close_evt", g_st.close_evt);
  node.Put("rr_lost", g_st.rr_lost);
  node.Put("events", g_st.events);
  {
    GkiStackLock lock;
    BTA_AvDisable();
  }
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kVideoSource("av-video-source", RunVideoSource,
                              "--peer/--codec/--frames/--frame-len/--report/--mux/--start-ms");

}  // namespace
