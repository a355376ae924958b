// Arbitrary AVDTP signalling from a connected peer with the BTA AV source on top: the whole AVDTP
// core over the real L2CAP (avdt_fuzz_peer.h), registered by the AV source itself, whose stream
// (the test application's SBC end point and call-outs) the peer first brings into the state the
// input asks for, as initiator (configuration, open, start, close) or as the acceptor of our open.
// Then payloads of any kind reach the signalling channel: indications of configuration, start,
// suspend, close, security and delay reports in every stream state, answers to our commands
// under their labels, rejects. Between them the application calls the AV API, the peer's search
// result comes, channels congest and time moves (the module's own timers and AVDTP's). At the end
// every channel closes and the module is disabled: every GKI buffer taken must be back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "tests/fuzz/avdt_fuzz_peer.h"

using namespace avdt_fuzz;

namespace {

constexpr UINT8 kOurSeid = 1;   // the application's one SBC source end point
constexpr UINT8 kPeerSeid = 2;  // the peer's sink
// The peer's media channel for a second stream (no stream here reports, so the reporting
// channel's id is free).
constexpr UINT16 kSecondMediaCid = kReportCid;
constexpr UINT8 kCmd = 0x00;    // message type of a single-packet command
constexpr UINT8 kRsp = 0x02;    // ... of an accept
constexpr UINT8 kLabelMask = 0xF0;
// 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2..53: what the application plays.
constexpr UINT8 kSbcConfig[] = {0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
constexpr UINT8 kSbcCaps[] = {0x07, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35};
constexpr UINT8 kMediaTransport[] = {0x01, 0x00};
constexpr UINT8 kDelayReporting[] = {0x08, 0x00};
constexpr UINT32 kTickMs = 50;  // the BTA list's period
constexpr int kEndSeconds = 10;  // beyond the module's longest guard (the close guard, 4 s)

tA2D_FIND_CBACK* g_find_cb = nullptr;
UINT16 g_avdt_version = 0x0103;
UINT32 g_sum = 0;  // keeps the reads

UINT8 FindService(UINT16, const BD_ADDR, const tA2D_SDP_DB_PARAMS* p_db, tA2D_FIND_CBACK* p_cb) {
  if (g_find_cb != nullptr) return A2D_BUSY;
  SDP_InitDiscoveryDb(p_db->p_db, static_cast<UINT16>(p_db->db_len), 0, nullptr, 0, nullptr);
  g_find_cb = p_cb;
  return A2D_SUCCESS;
}

// The peer's A2DP record: found (with the AVDTP version of the mode) or not.
void EndSearch(bool found) {
  if (g_find_cb == nullptr) return;
  tA2D_FIND_CBACK* p_cb = g_find_cb;
  g_find_cb = nullptr;
  tA2D_Service service{};
  service.avdt_version = g_avdt_version;
  p_cb(found ? TRUE : FALSE, found ? &service : nullptr);
}

// The application reads what it is given.
void Touch(const UINT8* p, UINT16 len) {
  for (UINT16 i = 0; p != nullptr && i < len; ++i) g_sum = g_sum + p[i];
}
void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  if (event == BTA_AV_PROTECT_REQ_EVT) Touch(p->protect_req.p_data, p->protect_req.len);
  if (event == BTA_AV_PROTECT_RSP_EVT) Touch(p->protect_rsp.p_data, p->protect_rsp.len);
}

bool AnyStream() {
  for (const tBTA_AV_SCB* p_scb : bta_av_cb.p_scb)
    if (p_scb != nullptr) return true;
  return false;
}

void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

// GKI's ticks move on, and with them the BTA list and, each whole second, BTU's.
void Advance(UINT32 ms) {
  static UINT32 owed_ms = 0;
  GKI_timer_update(static_cast<INT32>(ms / 10));
  bta_sys_timer_update();
  for (owed_ms += ms; owed_ms >= 1000; owed_ms -= 1000) btu_process_timer_evt();
  Drain();
}

template <size_t N>
void Append(std::vector<UINT8>* p_v, const UINT8 (&bytes)[N]) {
  p_v->insert(p_v->end(), bytes, bytes + N);
}

// Our commands answered as a sink would answer them, one after another, never more than this.
constexpr int kMaxAnswers = 12;

class Run {
 public:
  Run(Peer& peer, bool delay_reporting) : peer_(peer), delay_(delay_reporting) {}

  void Signal(const std::vector<UINT8>& bytes) {
    peer_.Receive(peer_.SigCid(), bytes.data(), bytes.size());
    Drain();
  }

  // The peer as initiator: configuration, open, the media channel (and the answers to what the
  // module then asks of the peer), start, close.
  void PeerBrings(Target t) {
    if (t == kIdle) return;
    std::vector<UINT8> set = {kCmd, AVDT_SIG_SETCONFIG, kOurSeid << 2, kPeerSeid << 2};
    Append(&set, kMediaTransport);
    Append(&set, kSbcConfig);
    if (delay_) Append(&set, kDelayReporting);
    Signal(set);
    if (t == kConf) return;
    Signal({0x10, AVDT_SIG_OPEN, kOurSeid << 2});
    if (t == kOpening) return;
    peer_.PeerConnects(kMediaCid);
    Drain();
    AnswerOurs(0, false);
    if (t == kOpen) return;
    Signal({0x20, AVDT_SIG_START, kOurSeid << 2});
    if (t == kStreaming) return;
    Signal({0x30, AVDT_SIG_CLOSE, kOurSeid << 2});
  }

  // Our open: the search finds the peer's record, the peer accepts our channels and answers
  // discovery (one sink), capabilities and configuration; the open waits for its answer (kConf),
  // our media channel waits (kOpening), all is open, our start answered, our close waiting.
  void WeBring(Target t, tBTA_AV_HNDL hndl) {
    if (t == kIdle) return;
    BTA_AvOpen(kPeer, hndl, FALSE, 0);
    Drain();
    AnswerOurs(AVDT_SIG_OPEN, true);
    if (t == kConf) return;
    AnswerOurs(0, false);
    if (t == kOpening) return;
    AnswerOurs(0, true);
    if (t == kOpen) return;
    BTA_AvStart();
    Drain();
    AnswerOurs(0, true);
    if (t == kStreaming) return;
    BTA_AvClose(hndl);
    Drain();
  }

 private:
  // Ends a search that runs (the record found), then answers our outstanding commands until
  // `stop` is the one outstanding (0: none is left), accepting our channels first when `channels`.
  void AnswerOurs(UINT8 stop, bool channels) {
    EndSearch(true);
    Drain();
    for (int i = 0; i < kMaxAnswers; ++i) {
      if (channels) {
        peer_.AcceptOurChannels();
        Drain();
      }
      const UINT8 sig = peer_.OurSignal();
      if (sig == 0 || sig == stop) return;
      std::vector<UINT8> v = {static_cast<UINT8>((peer_.OurLabel() << 4) | kRsp), sig};
      if (sig == AVDT_SIG_DISCOVER) {
        v.insert(v.end(), {kPeerSeid << 2, (AVDT_MEDIA_AUDIO << 4) | (AVDT_TSEP_SNK << 3)});
      } else if (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
        Append(&v, kMediaTransport);
        Append(&v, kSbcCaps);
        if (delay_) Append(&v, kDelayReporting);
      }
      Signal(v);
    }
  }

  Peer& peer_;
  bool delay_;
};

void Congest(Peer& peer, bool on) {
  for (const tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl)
    if (tbl.state == AVDT_AD_ST_OPEN) peer.Congestion(tbl.lcid, on);
  peer.Congestion(kMediaCid, on);
  Drain();
}

void Api(Peer& peer, UINT8 what, UINT8 arg, tBTA_AV_HNDL hndl, const uint8_t* p, size_t len) {
  UINT8 codec[AVDT_CODEC_SIZE] = {};
  std::memcpy(codec, kSbcConfig + 1, sizeof(kSbcConfig) - 1);
  // Protection data: the payload itself, up to 255 bytes (the module bounds what it keeps).
  const UINT16 cp_len = static_cast<UINT16>(len);
  switch (what) {
    case 0: BTA_AvOpen(kPeer, hndl, FALSE, 0); break;
    case 1: EndSearch((arg & 1) != 0); break;
    case 2: BTA_AvStart(); break;
    case 3: BTA_AvStop((arg & 1) ? TRUE : FALSE); break;
    case 4: BTA_AvClose(hndl); break;
    case 5: BTA_AvDisconnect(kPeer); break;
    case 6:
      codec[3] = arg;  // another sampling rate, mode or block count, or nonsense
      BTA_AvReconfig(hndl, (arg & 1) ? TRUE : FALSE, static_cast<UINT8>(arg >> 5), codec, 0, nullptr);
      break;
    case 7: BTA_AvProtectReq(hndl, p, cp_len); break;
    case 8: BTA_AvProtectRsp(hndl, static_cast<UINT8>(arg >> 4), p, cp_len); break;
    case 9: bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO); break;
    case 10: peer.AcceptOurChannels(); break;
    case 11: peer.PeerConnects((arg & 1) ? kSecondMediaCid : kMediaCid); break;
    case 12: Congest(peer, (arg & 1) != 0); break;
    case 13: BTA_AvUpdateStreamEndPoints((arg & 1) ? TRUE : FALSE); break;
    case 14: Advance(static_cast<UINT32>(arg) * 100); break;
    default: peer.CloseChannels(); break;
  }
  Drain();
}

void RunInput(const uint8_t* data, size_t size) {
  // Mode: bits 0-1 the peer's signalling MTU (48, 100, 672, 1000); bit 2 delay reporting on both
  // sides; bit 3 the peer's record says AVDTP 1.2 (capabilities, not all capabilities); bits 4-5
  // the module's start features (second stream as acceptor or initiator) and bit 6 content
  // protection; bit 7: the stream is brought by our open rather than by the peer. Second byte:
  // the first stream's state (low nibble, modulo the six stream states); bit 4 a second audio
  // stream registered beside it (its SEP free for the peer to configure, an incoming link's
  // takeover included).
  static const UINT16 kMtus[] = {48, 100, 672, 1000};
  const uint8_t mode = data[0];
  Options o;
  o.sig_mtu = kMtus[mode & 0x03];
  const bool delay = (mode & 0x04) != 0;
  g_avdt_version = (mode & 0x08) ? 0x0102 : 0x0103;
  g_find_cb = nullptr;

  Peer peer;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  avdt_cb.trace_level = 0;
  bta_av_lower_reset();
  bta_av_lower.A2D_FindService = FindService;
  bta_av_co_reset();
  tBTA_AV_FEAT features = 0;
  if (delay) features |= BTA_AV_FEAT_DELAY_RPT;
  if (mode & 0x10) features |= BTA_AV_FEAT_ACP_START;
  if (mode & 0x20) features |= BTA_AV_FEAT_INT_START;
  if (mode & 0x40) features |= BTA_AV_FEAT_PROTECT;
  BTA_AvEnable(0, features, OnAv);
  Drain();
  const int streams = (data[1] & 0x10) ? 2 : 1;
  for (int i = 0; i < streams; ++i) {
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
    Drain();
  }
  const tBTA_AV_HNDL hndl = BTA_AV_CHNL_AUDIO | 1;
  const bool we_open = (mode & 0x80) != 0;
  peer.Attach(o, !we_open);
  Drain();
  Run run(peer, delay);
  const Target target = TargetOf(data[1] & 0x0F);
  if (we_open) run.WeBring(target, hndl);
  else run.PeerBrings(target);

  // Chunks of [control][length][payload]: control bit 7 puts the label of our outstanding command
  // in the payload's first byte (so that answers match), bit 6 the BTA time moves one period after
  // it, bit 5 an API call or peer step after it (low nibble, see Api; the next byte its argument,
  // taken from the payload's first byte), bit 4 that call names the second stream.
  size_t pos = 2;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    std::vector<UINT8> payload(data + pos, data + pos + take);
    pos += take;
    if ((control & 0x80) && !payload.empty())
      payload[0] = static_cast<UINT8>((payload[0] & ~kLabelMask) | (peer.OurLabel() << 4));
    run.Signal(payload);
    if (control & 0x40) Advance(kTickMs);
    if (control & 0x20)
      Api(peer, control & 0x0F, payload.empty() ? 0 : payload[0], static_cast<tBTA_AV_HNDL>((control & 0x10) ? hndl + 1 : hndl),
          payload.data(), payload.size());
  }

  peer.CloseChannels();
  Drain();
  EndSearch(false);
  Drain();
  BTA_AvDisable();
  Drain();
  // A stream that was closing when its link went waits for its close guard before it is gone.
  for (int i = 0; i < kEndSeconds && AnyStream(); ++i) Advance(1000);
  peer.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  FuzzInTask::Start(RunInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2) FuzzInTask::Run(data, size);
  return 0;
}
