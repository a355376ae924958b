// The AV sink's roles of the stack node: our BTA AV sink, and our BTA AV source playing the phone
// that streams to it and drives its remote control.
//
//   avk-sink    page scan on; enables the sink with --features (0xCB: target, controller, vendor,
//               delay reporting, metadata), registers the audio channel "Audio Sink" (app 5) and
//               then the same channel again (app 6). The call-outs are the product's test
//               application, watched: when the delay call-out asks for the first report the sink
//               sends --delay (1500) with BTA_AvkDelayReport. Once AVRCP is open it sends a
//               vendor-dependent command of --vendor-len (300) bytes. Ends when the signalling
//               channel closes (or at --end-ms, 60 s), deregisters, disables and waits for the link.
//               With --flush-ms N the audio stream asks for flush time-out N instead of the
//               configuration record's (0xFFFF: none, the option left out of its L2CAP request).
//               Prints ready=1 once both registrations are answered. With --key-after N, once the
//               peer's AVRCP features are known and N of its pass-through commands came, it presses
//               PLAY (0x44) on the peer and, once that is answered, closes the signalling channel.
//               Results: registers ("chnl:app:status|..."), events (callback events in order),
//               sig_open, open ("chnl:peer:status"), start, suspend ("chnl:status"), close_chnl,
//               sig_close ("status:reason"), setcfg (call-outs), delays (the delay call-out's
//               values), media (packets to the data call-out), media_bytes, rc_open ("status:
//               handle:features"), rc_open_ms, peer_feat (RC_PEER_FEAT_EVT count), peer_feat_info
//               ("roles:ct version/ct features" of the last one), remote_cmds ("id:state|..."),
//               signal_open_ms, key_rsp ("id:code" of the answer to our PLAY, with --key-after),
//               cpu_ms (the process's CPU time at its end).
//               With --ucodec 1 the received SBC goes through UCODEC to the platform's wave
//               device; with the WAV-file device (CORVANE_WAVE_FILE) the data call-out waits
//               while the device holds more than a few buffers, the close call-out until it has
//               written all.
//               With --video 1 it registers the video channel too ("Video Sink", app 7) before
//               it is ready, whose call-outs the role plays (the product has no video end point):
//               an H.263 baseline and an MPEG-4 sink SEP, configurations accepted, AVDTP's
//               reassembly buffer given at the open and, with the reporting feature (0x20), a
//               receiver report once the stream starts. --video-mtu N replaces the configuration
//               record's video MTU. At the open the role reads the peer's VDP source record.
//               Results: video_setcfg, co_video_mtu (what the open call-out got), rr_result,
//               video_media, video_packets (length:payload type:first bytes of the first 40),
//               vdp_src_found.
//   avk-source  our AV source with --features (0x44B: target, controller, vendor, metadata, delay
//               reporting) reads the sink's whole A2DP record, then opens --peer at --start-ms
//               (1000), starts, gives --packets (50) media packets on a 20 ms clock and holds the
//               started stream --hold-ms (0). With --rc 1 it waits for the sink's AVRCP channel,
//               sends VOLUME UP (0x41) and PLAY (0x44) pressed and GetCapabilities (events), and
//               waits for the sink's vendor command. With --reconfig 1 it reconfigures the stream
//               (48 kHz), otherwise it suspends; then closes, disables and waits for the link.
//               With --tone-ms N the product's call-outs stream their SBC tone for N ms instead
//               of the packets; --sent-file PATH then gets the SBC frames they gave, back to
//               back, as sent.
//               Results: sink_features, open_status, start_status, rc_open ("handle:status"),
//               rsps ("id:code|..."), caps (the GetCapabilities answer's parameters, hex),
//               vendor_len, reconfig_status, suspend_status, close_evt, delay (the sink's report,
//               1/10 ms), events, cpu_ms (the process's CPU time at its end), sent_bytes.
//               With --script S (see RunScript) it runs S once the sink's AVRCP channel is
//               open, after the media; answers ("code:label:bytes|...", vendor answers "v...").
//               With --wait-cmds N it first waits for N metadata commands of the sink's
//               controller, which it leaves unanswered; cmd_labels ("pdu:label|...").
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/av/bta_avk_int.h"
#include "codec/ucodec/ucodec.h"
#include "gki/gki.h"
#include "os/process.h"
#include "os/sync.h"
#include "os/wave_out.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/vdp/vdp_api.h"
#include "tests/stack/avdt/avdt_test_media.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kSbcCodec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
constexpr UINT32 kMediaTickMs = 20;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void Add(std::string* list, const std::string& item, const char* sep = "|") {
  if (!list->empty()) *list += sep;
  *list += item;
}

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; p != nullptr && i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    out += b;
  }
  return out;
}

// ----- avk-sink ------------------------------------------------------------------------------------

struct SinkState {
  std::string registers;
  std::string events;
  std::string sig_open;
  std::string open;
  std::string start;
  std::string suspend;
  int close_chnl = -1;
  std::string sig_close;
  int setcfg = 0;
  std::string delays;
  int media = 0;
  long long media_bytes = 0;
  long long frames = 0;  // SBC frames the media packets said they carry
  std::string rc_open;
  UINT8 rc_handle = BTA_AVK_RC_HANDLE_NONE;
  long long rc_open_ms = -1;
  long long signal_open_ms = -1;
  int peer_feat = 0;
  std::string peer_feat_info;
  std::string remote_cmds;
  int remote_cmd_count = 0;
  std::string key_rsp;
  bool enabled = false;
  int registered = 0;
  bool delay_due = false;
  int video_setcfg = 0;
  int co_video_mtu = -1;
  int rr_result = -1;
  int video_media = 0;
  std::string video_packets;
  int vdp_src_found = -1;
};
SinkState g_sk;
tBTA_AVK_CO_FUNCTS g_product;  // the product's call-outs, which the watched ones pass on to

std::string Who(const BD_ADDR a) { return node::Node::AddressText(a); }

void OnAvk(tBTA_AVK_EVT event, tBTA_AVK* p) {
  std::string item;
  UINT8 rc_handle = BTA_AVK_RC_HANDLE_NONE;
  switch (event) {
    case BTA_AVK_REGISTER_EVT:
      item = std::to_string(p->registr.chnl) + ":" + std::to_string(p->registr.app_id) + ":" +
             std::to_string(p->registr.status);
      break;
    case BTA_AVK_SIG_OPEN_EVT:
      item = std::to_string(p->sig_open.chnl) + ":" + Who(p->sig_open.bd_addr) + ":" + std::to_string(p->sig_open.status);
      break;
    case BTA_AVK_OPEN_EVT:
      item = std::to_string(p->open.chnl) + ":" + Who(p->open.bd_addr) + ":" + std::to_string(p->open.status);
      break;
    case BTA_AVK_START_EVT:
    case BTA_AVK_SUSPEND_EVT:
      item = std::to_string(p->start.chnl) + ":" + std::to_string(p->start.status);
      break;
    case BTA_AVK_CLOSE_EVT: item = std::to_string(p->close.chnl); break;
    case BTA_AVK_SIG_CLOSE_EVT:
      item = std::to_string(p->sig_close.status) + ":" + std::to_string(p->sig_close.reason);
      break;
    case BTA_AVK_RC_OPEN_EVT: {
      char b[32];
      std::snprintf(b, sizeof b, "%d:%d:%04X", p->rc_open.status, p->rc_open.rc_handle, p->rc_open.peer_features);
      item = b;
      rc_handle = p->rc_open.status == 0 ? p->rc_open.rc_handle : BTA_AVK_RC_HANDLE_NONE;
      break;
    }
    case BTA_AVK_REMOTE_CMD_EVT: {
      char b[16];
      std::snprintf(b, sizeof b, "%02X:%d", p->remote_cmd.rc_id, p->remote_cmd.key_state);
      item = b;
      break;
    }
    case BTA_AVK_REMOTE_RSP_EVT: {
      char b[16];
      std::snprintf(b, sizeof b, "%02X:%d", p->remote_rsp.rc_id, p->remote_rsp.rsp_code);
      item = b;
      break;
    }
    case BTA_AVK_RC_PEER_FEAT_EVT: {
      char b[32];
      std::snprintf(b, sizeof b, "%04X:%04X/%04X", p->rc_peer_feat.peer_features, p->rc_peer_feat.peer_ct.version,
                    p->rc_peer_feat.peer_ct.features);
      item = b;
      break;
    }
    default: break;
  }
  Signal([=] {
    const long long now = static_cast<long long>(node::Current().NowMs());
    Add(&g_sk.events, std::to_string(event), ",");
    switch (event) {
      case BTA_AVK_ENABLE_EVT: g_sk.enabled = true; break;
      case BTA_AVK_REGISTER_EVT:
        Add(&g_sk.registers, item);
        ++g_sk.registered;
        break;
      case BTA_AVK_SIG_OPEN_EVT:
        g_sk.sig_open = item;
        g_sk.signal_open_ms = now;
        break;
      case BTA_AVK_OPEN_EVT: g_sk.open = item; break;
      case BTA_AVK_START_EVT: g_sk.start = item; break;
      case BTA_AVK_SUSPEND_EVT: g_sk.suspend = item; break;
      case BTA_AVK_CLOSE_EVT: g_sk.close_chnl = std::stoi(item); break;
      case BTA_AVK_SIG_CLOSE_EVT: g_sk.sig_close = item; break;
      case BTA_AVK_RC_OPEN_EVT:
        g_sk.rc_open = item;
        g_sk.rc_handle = rc_handle;
        g_sk.rc_open_ms = now;
        break;
      case BTA_AVK_RC_PEER_FEAT_EVT:
        ++g_sk.peer_feat;
        g_sk.peer_feat_info = item;
        break;
      case BTA_AVK_REMOTE_CMD_EVT:
        Add(&g_sk.remote_cmds, item);
        ++g_sk.remote_cmd_count;
        break;
      case BTA_AVK_REMOTE_RSP_EVT: g_sk.key_rsp = item; break;
      default: break;
    }
  });
}

void SkSetcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8 num_protect,
              const UINT8* p_protect_info) {
  Signal([] { ++g_sk.setcfg; });
  g_product.setcfg(codec_type, p_codec_info, seid, addr, num_protect, p_protect_info);
}
// With the WAV-file device (below): waits until the device holds at most `most` buffers.
void WaitForDevice(int most);
// Far below UCODEC's high-water mark (21 buffers), which a device that keeps up never reaches.
constexpr int kMostHeldWhileStreaming = 8;

void SkData(UINT8 codec_type, BT_HDR* p_pkt, UINT32 time_stamp, UINT16 seq_num, UINT8 m_pt) {
  const UINT16 len = p_pkt != nullptr ? p_pkt->len : 0;
  constexpr UINT8 kFrameCountMask = 0x0F;  // the SBC payload header's frame count
  const UINT8 frames = len > 0 ? reinterpret_cast<UINT8*>(p_pkt + 1)[p_pkt->offset] & kFrameCountMask : 0;
  Signal([len, frames] {
    ++g_sk.media;
    g_sk.media_bytes += len;
    g_sk.frames += frames;
  });
  WaitForDevice(kMostHeldWhileStreaming);
  g_product.data(codec_type, p_pkt, time_stamp, seq_num, m_pt);
}
void SkDelay(UINT16 err) {
  Signal([err] {
    Add(&g_sk.delays, std::to_string(err));
    if (err == 0) g_sk.delay_due = true;
  });
}

// ----- The WAV-file device, drained before the close ----------------------------------------------
// UCODEC's close resets the device, which gives back unwritten whatever it still holds. The WAV-file
// device writes on a thread of its own that virtual time does not wait for, so how much of a
// stream's end reached the file would follow the machine's load. With that device the role puts a
// count of the buffers it holds in front of it; the sink's close call-out first waits (for that
// thread alone) until the device has given every one back, and its data call-out until the device
// holds only a few: a device that keeps up, on any machine.

os::Mutex g_device_mu;
os::CondVar g_device_cv;
int g_device_held = 0;  // under g_device_mu
os::WaveOutCallback g_device_callback = nullptr;
void* g_device_context = nullptr;

void DeviceGaveBack() {
  std::lock_guard<os::Mutex> guard(g_device_mu);
  --g_device_held;
  g_device_cv.notify_all();
}

// On the device's thread (and inside Open and Close).
void CountingCallback(os::WaveOutMsg msg, os::WaveHeader* header, void*) {
  g_device_callback(msg, header, g_device_context);
  if (msg == os::WaveOutMsg::kDone) DeviceGaveBack();
}

class CountingWaveOut : public os::WaveOut {
 public:
  explicit CountingWaveOut(std::unique_ptr<os::WaveOut> device) : device_(std::move(device)) {}
  uint32_t Prepare(os::WaveHeader* header) override { return device_->Prepare(header); }
  uint32_t Unprepare(os::WaveHeader* header) override { return device_->Unprepare(header); }
  uint32_t Write(os::WaveHeader* header) override {
    {
      std::lock_guard<os::Mutex> guard(g_device_mu);
      ++g_device_held;
    }
    const uint32_t result = device_->Write(header);
    if (result != os::kWaveOk) DeviceGaveBack();
    return result;
  }
  uint32_t Pause() override { return device_->Pause(); }
  uint32_t Restart() override { return device_->Restart(); }
  uint32_t Reset() override { return device_->Reset(); }
  uint32_t GetVolume(uint32_t* volume) override { return device_->GetVolume(volume); }
  uint32_t SetVolume(uint32_t volume) override { return device_->SetVolume(volume); }
  uint32_t Close() override { return device_->Close(); }

 private:
  std::unique_ptr<os::WaveOut> device_;
};

class CountingWaveOutSystem : public os::WaveOutSystem {
 public:
  explicit CountingWaveOutSystem(os::WaveOutSystem& system) : system_(system) {}
  uint32_t NumDevs() override { return system_.NumDevs(); }
  uint32_t GetDevCaps(uint32_t id, os::WaveOutCaps* caps) override { return system_.GetDevCaps(id, caps); }
  uint32_t QueryFormat(uint32_t id, const os::WaveFormat& format) override { return system_.QueryFormat(id, format); }
  uint32_t Open(uint32_t id, const os::WaveFormat& format, os::WaveOutCallback callback, void* context,
                std::unique_ptr<os::WaveOut>* device) override {
    g_device_callback = callback;
    g_device_context = context;
    std::unique_ptr<os::WaveOut> opened;
    const uint32_t result = system_.Open(id, format, CountingCallback, nullptr, &opened);
    if (result == os::kWaveOk) *device = std::make_unique<CountingWaveOut>(std::move(opened));
    return result;
  }
  std::string ErrorText(uint32_t result) override { return system_.ErrorText(result); }

 private:
  os::WaveOutSystem& system_;
};

bool g_device_waited = false;  // set before the stack runs

// BTU task.
void WaitForDevice(int most) {
  if (!g_device_waited) return;
  std::unique_lock<os::Mutex> lock(g_device_mu);
  g_device_cv.wait(lock, [most] { return g_device_held <= most; });
}

void SkClose(void) {
  WaitForDevice(0);
  g_product.close();
}

// ----- avk-sink's video end point (--video 1) -------------------------------------------------------

constexpr UINT8 kVideoCodecs[] = {VDP_MEDIA_CT_H263_P0, VDP_MEDIA_CT_MPEG4};
// BTU task only.
std::vector<UINT8> g_video_buf;
UINT8 g_video_handle = 0;
BD_ADDR g_video_peer;
bool g_video_reports = false;

BOOLEAN VkInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index >= sizeof(kVideoCodecs)) return FALSE;
  *p_codec_type = kVideoCodecs[index];
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, kVideoCodecs[index], 0);
  *p_num_protect = 0;
  return TRUE;
}
void VkDiscRes(UINT8, UINT8, const BD_ADDR) {}
UINT8 VkGetcfg(UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8, UINT8* p_num_protect, UINT8*) {
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, codec_type, 0);
  *p_num_protect = 0;
  return 0;
}
void OnVdpSource(BOOLEAN found, tVDP_Service*) {
  Signal([found] { g_sk.vdp_src_found = found; });
}
void VkSetcfg(UINT8, const UINT8*, UINT8, const BD_ADDR addr, UINT8, const UINT8*) {
  bdaddr_copy(g_video_peer, addr);
  Signal([] { ++g_sk.video_setcfg; });
  bta_avk_ci_setconfig(BTA_AVK_CHNL_VIDEO, AVDT_SUCCESS, 0);
}
void VkOpen(UINT8, const UINT8*, UINT8 avdt_handle, UINT16 mtu) {
  g_video_handle = avdt_handle;
  g_video_buf.assign(avdttest::kVideoMediaBufLen, 0);
  AVDT_SetMediaBuf(avdt_handle, g_video_buf.data(), static_cast<UINT32>(g_video_buf.size()));
  Signal([mtu] { g_sk.co_video_mtu = mtu; });
  // The sink itself reads nothing of an acceptor's peer; the role reads the peer's VDP source
  // record, as a video application would.
  alignas(8) static UINT8 db[2000];
  const tVDP_SDP_DB_PARAMS params = {sizeof(db), 0, reinterpret_cast<tSDP_DISCOVERY_DB*>(db), nullptr};
  VDP_FindService(UUID_SERVCLASS_VIDEO_SOURCE, g_video_peer, &params, OnVdpSource);
}
void VkNothing(void) {}
void VkStart(UINT8) {
  if (!g_video_reports) return;
  tAVDT_REPORT_DATA rd{};
  rd.rr = avdttest::kReceiverReport;
  const int result = AVDT_SendReport(g_video_handle, AVDT_RTCP_PT_RR, &rd);
  Signal([result] { g_sk.rr_result = result; });
}
// The call-out is given the payload type without the marker.
void VkData(UINT8, UINT8* p_data, UINT32 len, UINT32, UINT16, UINT8 m_pt, UINT8) {
  const std::string note = avdttest::VideoNote(p_data, len, m_pt);
  Signal([note] {
    if (g_sk.video_media++ < avdttest::kVideoNotesMax) Add(&g_sk.video_packets, note, ",");
  });
}
void VkDelay(UINT16) {}

// Registers the video channel on the role's call-outs (BTU task: under the stack lock).
void RegisterVideo(tBTA_AVK_FEAT features) {
  g_video_reports = (features & BTA_AVK_FEAT_REPORT) != 0;
  bta_avk_vdp_cos = {VkInit, VkDiscRes, VkGetcfg, VkSetcfg, VkOpen, VkNothing, VkStart, VkNothing, VkData, VkDelay};
  BTA_AvkRegister(BTA_AVK_CHNL_VIDEO, "Video Sink", 7);
}

int RunSink(node::Node& node) {
  const tBTA_AVK_FEAT features = static_cast<tBTA_AVK_FEAT>(node.Number("features", 0xCB));
  const UINT16 delay = static_cast<UINT16>(node.Number("delay", 1500));
  const UINT16 vendor_len = static_cast<UINT16>(node.Number("vendor-len", 300));
  const char* wave_file = std::getenv("CORVANE_WAVE_FILE");
  const bool drain_at_close = node.Number("ucodec", 0) != 0 && wave_file != nullptr && *wave_file != '\0';
  if (drain_at_close) {
    static CountingWaveOutSystem counting(os::GetWaveOutSystem());
    os::SetWaveOutSystem(&counting);
    g_device_waited = true;
  }
  if (node.Number("ucodec", 0) != 0) {
    // The received SBC goes through UCODEC to the platform's wave device.
    GkiStackLock lock;
    UCODEC_Init(UCODEC_ID_1);
    bta_avk_co_play_to_ucodec(TRUE);
  }
  static tBTA_AVK_CFG cfg;
  {
    GkiStackLock lock;
    cfg = *p_bta_avk_cfg;
    cfg.audio_flush_to = static_cast<UINT16>(node.Number("flush-ms", cfg.audio_flush_to));
    cfg.video_mtu = static_cast<UINT16>(node.Number("video-mtu", cfg.video_mtu));
    p_bta_avk_cfg = &cfg;
    g_product = bta_avk_a2d_cos;
    bta_avk_a2d_cos.setcfg = SkSetcfg;
    bta_avk_a2d_cos.data = SkData;
    bta_avk_a2d_cos.delay = SkDelay;
    if (drain_at_close) bta_avk_a2d_cos.close = SkClose;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTA_AvkEnable(0, features, OnAvk);
  }
  node.Wait([] { return g_sk.enabled; });
  {
    GkiStackLock lock;
    BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 5);
  }
  node.Wait([] { return g_sk.registered == 1; });
  {
    GkiStackLock lock;
    BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 6);
  }
  node.Wait([] { return g_sk.registered == 2; });
  const bool video = node.Number("video", 0) != 0;
  if (video) {
    {
      GkiStackLock lock;
      RegisterVideo(features);
    }
    node.Wait([] { return g_sk.registered == 3; });
  }
  node.Settle();
  node.Put("ready", 1);

  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 60000));
  const int key_after = static_cast<int>(node.Number("key-after", 0));
  bool delay_sent = false;
  bool vendor_sent = vendor_len == 0;
  bool key_sent = key_after == 0;
  bool close_sent = false;
  while (node.NowMs() < end_ms) {
    bool delay_due = false;
    UINT8 rc_handle = BTA_AVK_RC_HANDLE_NONE;
    UINT8 key_handle = BTA_AVK_RC_HANDLE_NONE;
    bool close_due = false;
    bool closed = false;
    node.Wait(
        [&] {
          delay_due = g_sk.delay_due && !delay_sent;
          rc_handle = vendor_sent ? BTA_AVK_RC_HANDLE_NONE : g_sk.rc_handle;
          key_handle = !key_sent && g_sk.peer_feat > 0 && g_sk.remote_cmd_count >= key_after ? g_sk.rc_handle
                                                                                            : BTA_AVK_RC_HANDLE_NONE;
          close_due = key_after > 0 && !close_sent && !g_sk.key_rsp.empty();
          closed = !g_sk.sig_close.empty();
          return delay_due || rc_handle != BTA_AVK_RC_HANDLE_NONE || key_handle != BTA_AVK_RC_HANDLE_NONE ||
                 close_due || closed;
        },
        static_cast<uint32_t>(end_ms - node.NowMs()));
    if (delay_due) {
      delay_sent = true;
      GkiStackLock lock;
      BTA_AvkDelayReport(BTA_AVK_CHNL_AUDIO, delay);
    }
    if (rc_handle != BTA_AVK_RC_HANDLE_NONE && vendor_len > 0) {
      vendor_sent = true;
      std::vector<UINT8> data(vendor_len);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>(i);
      GkiStackLock lock;
      BTA_AvkVendorCmd(rc_handle, 1, BTA_AV_CMD_CTRL, data.data(), vendor_len, 0);
    }
    if (key_handle != BTA_AVK_RC_HANDLE_NONE) {
      key_sent = true;
      GkiStackLock lock;
      BTA_AvkRemoteCmd(key_handle, 2, AVRC_ID_PLAY, AVRC_STATE_PRESS);
    }
    // The peer's answer to our key came after everything we sent it before on that channel, so
    // closing now cuts nothing short.
    if (close_due) {
      close_sent = true;
      GkiStackLock lock;
      BTA_AvkClose();
    }
    if (closed) break;
  }
  {
    GkiStackLock lock;
    BTA_AvkDeregister(BTA_AVK_CHNL_AUDIO);
    if (video) BTA_AvkDeregister(BTA_AVK_CHNL_VIDEO);
    BTA_AvkDisable();
  }
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  if (node.Number("ucodec", 0) != 0) {
    // As the host's stop does: the device closes (its file complete) and UCODEC's task ends,
    // which the stack's own stop leaves to whoever started it.
    {
      GkiStackLock lock;
      ucodec_shutdown();
    }
    GKI_destroy_task(UCODEC_TASK_ID);
    GKI_wait_task_end(UCODEC_TASK_ID, node.step_limit_ms());
  }
  SinkState st;
  node.Wait([&] {
    st = g_sk;
    return true;
  });
  node.Put("registers", st.registers);
  node.Put("events", st.events);
  node.Put("sig_open", st.sig_open);
  node.Put("open", st.open);
  node.Put("start", st.start);
  node.Put("suspend", st.suspend);
  node.Put("close_chnl", st.close_chnl);
  node.Put("sig_close", st.sig_close);
  node.Put("setcfg", st.setcfg);
  node.Put("delays", st.delays);
  node.Put("media", st.media);
  node.Put("media_bytes", st.media_bytes);
  node.Put("frames", st.frames);
  node.Put("rc_open", st.rc_open);
  node.Put("rc_open_ms", st.rc_open_ms);
  node.Put("signal_open_ms", st.signal_open_ms);
  node.Put("peer_feat", st.peer_feat);
  node.Put("peer_feat_info", st.peer_feat_info);
  node.Put("remote_cmds", st.remote_cmds);
  if (key_after > 0) node.Put("key_rsp", st.key_rsp);
  node.Put("cpu_ms", static_cast<long long>(os::ProcessCpuMs()));
  if (video) {
    node.Put("video_setcfg", st.video_setcfg);
    node.Put("co_video_mtu", st.co_video_mtu);
    node.Put("rr_result", st.rr_result);
    node.Put("video_media", st.video_media);
    node.Put("video_packets", st.video_packets);
    node.Put("vdp_src_found", st.vdp_src_found);
  }
  return 0;
}

// ----- avk-source ----------------------------------------------------------------------------------

struct SourceState {
  std::string events;
  tBTA_AV_HNDL hndl = 0;
  int registered = -1;
  int open_status = -1;
  int start_status = -1;
  int suspend_status = -1;
  int reconfig_status = -1;
  int close_evt = 0;
  int delay = -1;
  std::string rc_open;
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  std::string rsps;
  int rsp_count = 0;
  std::string caps;
  int vendor_len = -1;
  int sink_features = -1;  // from our own search of the sink's record
  std::string answers;     // --script: each metadata or vendor answer, "code:label:bytes"
  int answer_count = 0;
  std::string cmd_labels;  // each metadata command of the peer's controller, "pdu:label"
  int cmd_count = 0;
};
SourceState g_src;
avdttest::PacketSource g_media{50};

void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  const tBTA_AV data = *p;
  // The metadata answer's parameters live only during the call.
  std::string caps;
  if (event == BTA_AV_META_MSG_EVT && p->meta_msg.p_data != nullptr && p->meta_msg.len > AVRC_MIN_META_HDR_SIZE)
    caps = Hex(p->meta_msg.p_data + AVRC_MIN_META_HDR_SIZE, p->meta_msg.len - AVRC_MIN_META_HDR_SIZE);
  std::string answer;
  if (event == BTA_AV_META_MSG_EVT || event == BTA_AV_VENDOR_RSP_EVT) {
    const bool meta = event == BTA_AV_META_MSG_EVT;
    char b[24];
    std::snprintf(b, sizeof b, "%s%d:%d:", meta ? "" : "v", meta ? p->meta_msg.code : p->vendor_rsp.code,
                  meta ? p->meta_msg.label : p->vendor_rsp.label);
    answer = std::string(b) + (meta ? Hex(p->meta_msg.p_data, p->meta_msg.len)
                                    : Hex(p->vendor_rsp.p_data, p->vendor_rsp.len));
  }
  std::string command;
  if (event == BTA_AV_META_MSG_EVT && p->meta_msg.code < AVRC_RSP_NOT_IMPL && p->meta_msg.p_data != nullptr &&
      p->meta_msg.len > 0) {
    command = Hex(p->meta_msg.p_data, 1) + ":" + std::to_string(p->meta_msg.label);
    answer.clear();
  }
  Signal([=] {
    if (!command.empty()) {
      Add(&g_src.cmd_labels, command);
      ++g_src.cmd_count;
    }
    if (!answer.empty()) {
      Add(&g_src.answers, answer);
      ++g_src.answer_count;
    }
    Add(&g_src.events, std::to_string(event), ",");
    switch (event) {
      case BTA_AV_REGISTER_EVT:
        g_src.registered = data.registr.status;
        g_src.hndl = data.registr.hndl;
        break;
      case BTA_AV_OPEN_EVT: g_src.open_status = data.open.status; break;
      case BTA_AV_START_EVT: g_src.start_status = data.start.status; break;
      case BTA_AV_SUSPEND_EVT: g_src.suspend_status = data.suspend.status; break;
      case BTA_AV_RECONFIG_EVT: g_src.reconfig_status = data.reconfig.status; break;
      case BTA_AV_CLOSE_EVT: ++g_src.close_evt; break;
      case BTA_AV_RC_OPEN_EVT: {
        char b[16];
        std::snprintf(b, sizeof b, "%d:%d", data.rc_open.rc_handle, data.rc_open.status);
        g_src.rc_open = b;
        if (data.rc_open.status == 0) g_src.rc_handle = data.rc_open.rc_handle;
        break;
      }
      case BTA_AV_REMOTE_RSP_EVT: {
        char b[16];
        std::snprintf(b, sizeof b, "%02X:%d", data.remote_rsp.rc_id, data.remote_rsp.rsp_code);
        Add(&g_src.rsps, b);
        ++g_src.rsp_count;
        break;
      }
      case BTA_AV_META_MSG_EVT: g_src.caps = caps; break;
      case BTA_AV_VENDOR_CMD_EVT: g_src.vendor_len = data.vendor_cmd.len; break;
      default: break;
    }
  });
}

BOOLEAN SrcInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index > 0) return FALSE;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  std::memcpy(p_codec_info, kSbcCodec, AVDT_CODEC_SIZE);
  *p_num_protect = 0;
  return TRUE;
}
void SrcDiscRes(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {}
UINT8 SrcGetcfg(tBTA_AV_HNDL, UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8, UINT8* p_num_protect, UINT8*) {
  if (codec_type != A2D_MEDIA_CT_SBC) return 1;
  std::memcpy(p_codec_info, kSbcCodec, AVDT_CODEC_SIZE);
  *p_num_protect = 0;
  return 0;
}
void SrcSetcfg(tBTA_AV_HNDL, UINT8, const UINT8*, UINT8, const BD_ADDR, UINT8, const UINT8*) {}
void SrcOpen(tBTA_AV_HNDL, UINT8, const UINT8*, UINT16) {}
void SrcClose(tBTA_AV_HNDL, UINT8, UINT16) {}
void SrcStart(tBTA_AV_HNDL, UINT8, const UINT8*, BOOLEAN* p_no_rtp_hdr) { *p_no_rtp_hdr = FALSE; }
void SrcStop(tBTA_AV_HNDL, UINT8) {}
void* SrcData(UINT8, UINT32* p_len, UINT32* p_ts) {
  return g_media.Next(p_len, p_ts);
}
void SrcDelay(tBTA_AV_HNDL, UINT16 delay) {
  Signal([=] { g_src.delay = delay; });
}
UINT8 SrcGetCpInfo(tBTA_AV_HNDL, UINT8* p_num_protect, UINT8*) {
  *p_num_protect = 0;
  return 0;
}
// The product's media call-out, watched: the SBC frames of each packet it gives are kept (BTU
// task only).
void* (*g_product_data)(UINT8, UINT32*, UINT32*) = nullptr;
std::vector<UINT8> g_sent;
void* SrcToneData(UINT8 codec_type, UINT32* p_len, UINT32* p_ts) {
  void* p = g_product_data(codec_type, p_len, p_ts);
  constexpr UINT16 kSbcMediaHdrLen = 1;  // the frame count before the frames
  const auto* p_buf = static_cast<const BT_HDR*>(p);
  if (p_buf != nullptr && p_buf->len > kSbcMediaHdrLen) {
    const UINT8* p_frames = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset + kSbcMediaHdrLen;
    g_sent.insert(g_sent.end(), p_frames, p_frames + p_buf->len - kSbcMediaHdrLen);
  }
  return p;
}

void SrcStarting(tBTA_AV_HNDL hndl) { bta_av_ci_startok(hndl); }
void SrcDrop(tBTA_AV_HNDL) {}

BT_HDR* GetCapsEvents(void) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_META_CMD_BUF_SIZE));
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->offset = AVRC_META_CMD_OFFSET;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT8 pdu[] = {AVRC_PDU_GET_CAPABILITIES, AVRC_PKT_SINGLE, 0, 1, AVRC_CAP_EVENTS_SUPPORTED};
  std::memcpy(p, pdu, sizeof(pdu));
  p_buf->len = sizeof(pdu);
  return p_buf;
}

// A metadata command of the given bytes (PDU id first).
BT_HDR* MetaCmd(const std::vector<UINT8>& pdu) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_META_CMD_BUF_SIZE));
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->offset = AVRC_META_CMD_OFFSET;
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, pdu.data(), pdu.size());
  p_buf->len = static_cast<UINT16>(pdu.size());
  return p_buf;
}

void Step(node::Node& node, const std::function<void()>& send, const std::function<bool()>& done);

// --script: steps separated by ";", each waiting for its answer. "mC:HEX" sends the metadata
// command HEX with command type C (0 control, 1 status, 3 notify); "kID*N" presses the
// pass-through key ID (hex) N times. Labels count 0-15 over the whole script.
void RunScript(node::Node& node, UINT8 rc, const std::string& script) {
  UINT8 label = 0;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find(';', pos);
    if (end == std::string::npos) end = script.size();
    const std::string step = script.substr(pos, end - pos);
    pos = end + 1;
    if (step.size() > 3 && step[0] == 'm' && step[2] == ':') {
      const tBTA_AV_CMD ctype = static_cast<tBTA_AV_CMD>(step[1] - '0');
      std::vector<UINT8> pdu;
      for (size_t i = 3; i + 1 < step.size(); i += 2)
        pdu.push_back(static_cast<UINT8>(std::strtoul(step.substr(i, 2).c_str(), nullptr, 16)));
      const int want = g_src.answer_count + 1;
      Step(node, [&] { BTA_AvMetaCmd(rc, label, ctype, MetaCmd(pdu)); }, [want] { return g_src.answer_count >= want; });
    } else if (step.size() > 1 && step[0] == 'k') {
      const size_t star = step.find('*');
      const UINT8 id = static_cast<UINT8>(std::strtoul(step.substr(1, star - 1).c_str(), nullptr, 16));
      const int times = star == std::string::npos ? 1 : std::atoi(step.c_str() + star + 1);
      for (int i = 0; i < times; ++i) {
        const int want = g_src.rsp_count + 1;
        Step(node, [&] { BTA_AvRemoteCmd(rc, label, id, AVRC_STATE_PRESS); }, [want] { return g_src.rsp_count >= want; });
        label = static_cast<UINT8>((label + 1) % 16);
      }
      continue;
    }
    label = static_cast<UINT8>((label + 1) % 16);
  }
}

// The whole A2DP sink record, as a peer that reads it would ask for it.
void OnSinkRecord(BOOLEAN found, tA2D_Service* p_service) {
  const int features = found && p_service != nullptr ? p_service->features : 0;
  Signal([features] { g_src.sink_features = features; });
}
constexpr UINT16 kSinkRecordAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                       ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SERVICE_NAME, ATTR_ID_SUPPORTED_FEATURES};
constexpr UINT32 kSdpDbSize = 2000;

// Sends one thing and waits until `done` holds (every wait has the node's limit).
void Step(node::Node& node, const std::function<void()>& send, const std::function<bool()>& done) {
  {
    GkiStackLock lock;
    send();
  }
  node.Wait(done);
}

int RunSource(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  g_media.count = static_cast<int>(node.Number("packets", 50));
  const tBTA_AV_FEAT features = static_cast<tBTA_AV_FEAT>(node.Number("features", 0x44B));
  const bool tone = node.Number("tone-ms", 0) != 0;
  {
    GkiStackLock lock;
    // The product's call-outs stream a test tone as SBC on their own media clock.
    if (!tone) {
      bta_av_a2d_cos = {SrcInit, SrcDiscRes, SrcGetcfg, SrcSetcfg, SrcOpen,      SrcClose,
                        SrcStart, SrcStop,   SrcData,   SrcDelay,  SrcGetCpInfo};
      bta_av_co_direct.audio_starting = SrcStarting;
      bta_av_co_direct.audio_drop = SrcDrop;
    } else {
      g_product_data = bta_av_a2d_cos.data;
      bta_av_a2d_cos.data = SrcToneData;
    }
    BTA_AvEnable(0, features, OnAv);
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
  }
  if (!node.Wait([] { return g_src.registered >= 0; })) return 1;
  const tBTA_AV_HNDL hndl = g_src.hndl;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  std::vector<UINT8> db(kSdpDbSize);
  const tA2D_SDP_DB_PARAMS params = {kSdpDbSize, sizeof(kSinkRecordAttrs) / sizeof(kSinkRecordAttrs[0]),
                                     reinterpret_cast<tSDP_DISCOVERY_DB*>(db.data()), kSinkRecordAttrs};
  Step(node, [&] { A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params, OnSinkRecord); },
       [] { return g_src.sink_features >= 0; });
  node.Put("sink_features", g_src.sink_features);
  // The search's channel goes before the stream's signalling comes.
  node.Sleep(200);
  Step(node, [&] { BTA_AvOpen(peer, hndl, FALSE, 0); }, [] { return g_src.open_status >= 0; });
  node.Put("open_status", g_src.open_status);
  if (g_src.open_status == 0) {
    Step(node, [] { BTA_AvStart(); }, [] { return g_src.start_status >= 0; });
    node.Put("start_status", g_src.start_status);
    if (tone) node.Sleep(static_cast<uint32_t>(node.Number("tone-ms", 0)));
    // The media clock: each tick tells the stream that data is ready, as a codec task would.
    for (int tick = 0; !tone && tick < 100000 && g_media.given < g_media.count; ++tick) {
      {
        GkiStackLock lock;
        bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
      }
      node.Sleep(kMediaTickMs);
    }
    // The stop flushes what L2CAP still holds: let it go out first.
    for (int i = 0; i < 1000; ++i) {
      UINT16 queued = 0;
      {
        GkiStackLock lock;
        queued = L2CA_FlushChannel(AVDT_GetL2CapChannel(1), 0);
      }
      if (queued == 0) break;
      node.Sleep(kMediaTickMs);
    }
    node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 0)));
    if (node.Number("rc", 0) != 0) {
      node.Wait([] { return g_src.rc_handle != BTA_AV_RC_HANDLE_NONE; });
      const UINT8 rc = g_src.rc_handle;
      Step(node, [rc] { BTA_AvRemoteCmd(rc, 1, AVRC_ID_VOL_UP, AVRC_STATE_PRESS); },
           [] { return g_src.rsp_count >= 1; });
      Step(node, [rc] { BTA_AvRemoteCmd(rc, 2, AVRC_ID_PLAY, AVRC_STATE_PRESS); }, [] { return g_src.rsp_count >= 2; });
      Step(node, [rc] { BTA_AvMetaCmd(rc, 3, BTA_AV_CMD_STATUS, GetCapsEvents()); },
           [] { return !g_src.caps.empty(); });
      node.Wait([] { return g_src.vendor_len >= 0; });
    }
    // --wait-cmds N: the sink's controller sends N metadata commands (left unanswered) first.
    const int wait_cmds = static_cast<int>(node.Number("wait-cmds", 0));
    // AVRCP sends them one at a time, each after the one before timed out (2 s).
    if (wait_cmds > 0) node.Wait([wait_cmds] { return g_src.cmd_count >= wait_cmds; }, 3000u * static_cast<uint32_t>(wait_cmds));
    const std::string script = node.Text("script");
    if (!script.empty()) {
      node.Wait([] { return g_src.rc_handle != BTA_AV_RC_HANDLE_NONE; });
      RunScript(node, g_src.rc_handle, script);
    }
    if (node.Number("reconfig", 0) != 0) {
      UINT8 codec[AVDT_CODEC_SIZE];
      std::memcpy(codec, kSbcCodec, sizeof(codec));
      codec[3] = 0x11;  // 48 kHz, joint stereo
      Step(node, [&] { BTA_AvReconfig(hndl, TRUE, 0, codec, 0, nullptr); },
           [] { return g_src.reconfig_status >= 0; });
    } else {
      Step(node, [] { BTA_AvStop(TRUE); }, [] { return g_src.suspend_status >= 0; });
    }
    Step(node, [&] { BTA_AvClose(hndl); }, [] { return g_src.close_evt > 0; });
  }
  {
    GkiStackLock lock;
    BTA_AvDisable();
  }
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  SourceState st;
  node.Wait([&] {
    st = g_src;
    return true;
  });
  const std::string sent_file = node.Text("sent-file");
  if (!sent_file.empty()) {
    GkiStackLock lock;
    std::ofstream out(sent_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_sent.data()), static_cast<std::streamsize>(g_sent.size()));
    node.Put("sent_bytes", static_cast<long long>(out ? g_sent.size() : 0));
  }
  node.Put("cpu_ms", static_cast<long long>(os::ProcessCpuMs()));
  node.Put("rc_open", st.rc_open);
  node.Put("rsps", st.rsps);
  node.Put("caps", st.caps);
  node.Put("answers", st.answers);
  node.Put("cmd_labels", st.cmd_labels);
  node.Put("vendor_len", st.vendor_len);
  node.Put("reconfig_status", st.reconfig_status);
  node.Put("suspend_status", st.suspend_status);
  node.Put("close_evt", st.close_evt);
  node.Put("delay", st.delay);
  node.Put("events", st.events);
  return 0;
}

const node::Role kSink("avk-sink", RunSink,
                       "[--features N] [--delay N] [--vendor-len N] [--end-ms N] [--ucodec 1] [--key-after N] "
                       "[--flush-ms N] [--video 1] [--video-mtu N]");
const node::Role kSource("avk-source", RunSource,
                         "--peer ADDR [--features N] [--packets N] [--start-ms N] [--hold-ms N] [--rc 1] [--reconfig 1] "
                         "[--tone-ms N [--sent-file PATH]] [--script S] [--wait-cmds N]");

}  // namespace
