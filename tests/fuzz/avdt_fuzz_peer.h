// The peer of the AVDTP fuzz targets: the whole AVDTP core (API, channel and stream machines,
// adaptation layer, message and media layers) over the real L2CAP, fed through the L2CAP callbacks
// AVDTP registered, as L2CAP would call them for channels the peer opened. Before the fuzz data
// runs, the peer brings our streams into the states a mode names by playing the usual procedures
// in bytes: stream 1 (SBC sink) as acceptor, stream 3 (SBC source) as initiator; stream 2 (MPEG
// sink) stays free for the fuzz data to configure; in idle the source's set configuration waits
// for its answer. Afterwards every channel closes, the streams are removed and every GKI buffer
// taken must be back. A layer above that registers AVDTP itself (the BTA AV source) attaches the
// peer to that registration instead and plays its own procedures through the peer's channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/avdt/avdt_int.h"
#include "stack/avdt/avdt_wire.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace avdt_fuzz {

constexpr UINT16 kFrameOffset = 13;  // where L2CAP leaves a received payload
// Channel ids of the peer's channels: the last ones L2CAP could hand out, so that the channels we
// connect ourselves (ids from 0x40 up) do not take their slots.
constexpr UINT16 kSigCid = 0x53;
constexpr UINT16 kMediaCid = 0x52;
constexpr UINT16 kReportCid = 0x51;
constexpr UINT8 kSnk = 1;
constexpr UINT8 kMpegSnk = 2;
constexpr UINT8 kSrc = 3;
constexpr UINT8 kPeerSrcSeid = 1;  // the peer's SEP our sink is configured from
constexpr UINT8 kPeerSnkSeid = 2;  // the peer's SEP our source opens
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Stream states a mode can ask for.
enum Target : UINT8 { kIdle, kConf, kOpening, kOpen, kStreaming, kClosing, kNumTargets };

struct Options {
  UINT16 sig_mtu = 672;
  UINT16 media_mtu = 672;
  bool report = false;   // the sink's configuration includes reporting (a third channel)
  bool mux = false;      // the sink's configuration includes multiplexing with fragmentation
  UINT8 mux_tsid = 1;
  Target snk = kIdle;    // where stream 1 is brought
  Target src = kIdle;    // where stream 3 is brought
};

inline void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

inline UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

inline BT_HDR* Buffer(const uint8_t* p, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kFrameOffset + len + 1)));
  if (p_buf == nullptr) return nullptr;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = kFrameOffset;
  p_buf->len = static_cast<UINT16>(len);
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + kFrameOffset, p, len);
  return p_buf;
}

// Received payloads and reports are dropped at once; media packets given to the callee freed.
inline void Ctrl(UINT8, const BD_ADDR, UINT8, tAVDT_CTRL*) {}
inline void Data(UINT8, BT_HDR* p_pkt, UINT32, UINT8) { GKI_freebuf(p_pkt); }
inline void Media(UINT8, UINT8*, UINT32, UINT32, UINT16, UINT8, UINT8) {}
inline void Report(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

class Peer {
 public:
  // Brings up the layers and AVDTP with its three streams.
  Peer() {
    FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL);
    l2c_init();
    L2CA_SetTraceLevel(0);
    btm_sec_init(BTM_SEC_MODE_NONE);
    baseline_ = BuffersInUse();
  }

  // Registers AVDTP and its streams, and plays the procedures that bring them where `o` asks.
  // `p_media_buf` (when not null) is the sink's media buffer; else it gets whole packets.
  void Start(const Options& o, UINT8* p_media_buf, UINT32 media_buf_len) {
    o_ = o;
    const AVDT_REG reg = {o.sig_mtu, 4, 4, 10, 0};
    AVDT_Register(&reg, Ctrl);
    avdt_cb.trace_level = 0;
    l2c_ = &l2cu_find_rcb_by_psm(AVDT_PSM)->api;
    UINT16 caps = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
    UINT8 hdl = 0;
    AVDT_STREAM_REG snk = Reg(AVDT_TSEP_SNK, 0x00, caps);
    if (p_media_buf != nullptr) {
      snk.p_media_cback = Media;
    } else {
      snk.p_data_cback = Data;
    }
    snk.p_report_cback = Report;
    AVDT_CreateStream(&hdl, &snk);
    AVDT_STREAM_REG mpeg = Reg(AVDT_TSEP_SNK, 0x01, caps);
    mpeg.p_data_cback = Data;
    AVDT_CreateStream(&hdl, &mpeg);
    AVDT_STREAM_REG src = Reg(AVDT_TSEP_SRC, 0x00, caps);
    src.p_report_cback = Report;
    AVDT_CreateStream(&hdl, &src);
    if (p_media_buf != nullptr) AVDT_SetMediaBuf(kSnk, p_media_buf, media_buf_len);

    OpenSignalling();
    BringSink(o.snk);
    BringSource(o.src);
  }

  // AVDTP registered by the layer above: the peer opens its signalling channel to it, or waits
  // for ours (`peer_connects` false).
  void Attach(const Options& o, bool peer_connects) {
    o_ = o;
    l2c_ = &l2cu_find_rcb_by_psm(AVDT_PSM)->api;
    if (peer_connects) OpenSignalling();
  }

  // A payload from the peer on one of its channels (freed when nobody has it).
  void Receive(UINT16 cid, const uint8_t* p, size_t len) {
    BT_HDR* p_buf = Buffer(p, len);
    if (p_buf != nullptr) l2c_->pL2CA_DataInd_Cb(cid, p_buf);
  }
  void Send(UINT16 cid, std::initializer_list<UINT8> bytes) {
    const std::vector<UINT8> v(bytes);
    Receive(cid, v.data(), v.size());
  }
  void Congestion(UINT16 cid, bool on) { l2c_->pL2CA_CongestionStatus_Cb(cid, on ? TRUE : FALSE); }
  tAVDT_CCB* Ccb() { return avdt_ccb_by_bd(kPeer); }
  // The label of our outstanding command, for an answer that matches it.
  UINT8 OurLabel() {
    tAVDT_CCB* p_ccb = Ccb();
    if (p_ccb == nullptr || p_ccb->p_curr_cmd == nullptr) return 0;
    return static_cast<UINT8>(p_ccb->p_curr_cmd->layer_specific >> AVDT_LAYERSPEC_LABEL_SHIFT);
  }
  // The signal of our outstanding command, 0 when none waits.
  UINT8 OurSignal() {
    tAVDT_CCB* p_ccb = Ccb();
    return p_ccb == nullptr || p_ccb->p_curr_cmd == nullptr ? 0 : static_cast<UINT8>(p_ccb->p_curr_cmd->event);
  }
  // The signalling channel: the peer's, or ours once the peer accepted it.
  UINT16 SigCid() const {
    for (const tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl)
      if (tbl.state == AVDT_AD_ST_OPEN && tbl.tcid == 0) return tbl.lcid;
    return kSigCid;
  }
  void Answer(UINT8 sig) { Send(kSigCid, {static_cast<UINT8>((OurLabel() << 4) | AVDT_MSG_TYPE_RSP), sig}); }
  // The channels we connected ourselves: their L2CAP ids, accepted and configured by the peer.
  void AcceptOurChannels() {
    for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl) {
      if (tbl.state != AVDT_AD_ST_CONN) continue;
      const UINT16 lcid = tbl.lcid;
      l2c_->pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
      Configure(lcid);
    }
  }

  // Every channel closes as if the link went; one we are still connecting fails, as L2CAP reports
  // a connection whose link is lost.
  void CloseChannels() {
    for (int round = 0; round < 2; ++round)
      for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl) {
        if (tbl.state == AVDT_AD_ST_CONN)
          l2c_->pL2CA_ConnectCfm_Cb(tbl.lcid, L2CAP_CONN_NO_LINK);
        else if (tbl.state != AVDT_AD_ST_UNUSED && tbl.state != AVDT_AD_ST_IDLE && tbl.state != AVDT_AD_ST_ACP)
          l2c_->pL2CA_DisconnectInd_Cb(tbl.lcid, FALSE);
      }
  }

  // Every channel closes, the streams are removed, AVDTP deregisters; then nothing may hold a GKI
  // buffer.
  void Finish() {
    CloseChannels();
    for (UINT8 h = 1; h <= AVDT_NUM_SEPS; ++h) AVDT_RemoveStream(h);
    for (tAVDT_CCB& ccb : avdt_cb.ccb)
      if (ccb.allocated) avdt_ccb_dealloc(&ccb, nullptr);
    AVDT_Deregister();
    while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
    btm_acl_reset_paging();
    btu_hcif_flush_cmd_queue();
    if (BuffersInUse() != baseline_) std::abort();
  }

  // The peer as initiator connects a channel to us (signalling first, then media and reporting).
  // L2CAP never offers a channel id that is still in use, so neither does the peer.
  void PeerConnects(UINT16 cid) {
    if (avdt_ad_tc_tbl_by_lcid(cid) != nullptr) return;
    l2c_->pL2CA_ConnectInd_Cb(kPeer, cid, AVDT_PSM, static_cast<UINT8>(cid));
    Configure(cid);
  }

 private:
  static AVDT_STREAM_REG Reg(UINT8 tsep, UINT8 codec_type, UINT16 psc_mask) {
    AVDT_STREAM_REG reg{};
    const UINT8 codec[] = {6, 0x00, codec_type, 0xFF, 0xFF, 0x02, 0xFA};
    std::memcpy(reg.cfg.codec_info, codec, sizeof(codec));
    reg.cfg.num_codec = 1;
    reg.cfg.psc_mask = psc_mask;
    reg.cfg.mux_mask = AVDT_MUX_FRAG;
    reg.p_ctrl_cback = Ctrl;
    reg.mtu = 672;
    reg.flush_to = 0xFFFF;
    reg.tsep = tsep;
    reg.media_type = AVDT_MEDIA_AUDIO;
    return reg;
  }

  void Configure(UINT16 lcid) {
    L2C_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = lcid == kSigCid ? o_.sig_mtu : o_.media_mtu;
    l2c_->pL2CA_ConfigInd_Cb(lcid, &cfg);
    L2C_CFG_INFO ok{};
    ok.result = L2CAP_CFG_OK;
    l2c_->pL2CA_ConfigCfm_Cb(lcid, &ok);
  }
  void OpenSignalling() { PeerConnects(kSigCid); }

  // The peer as initiator: set configuration, open, the media (and reporting) channel, start,
  // close.
  void BringSink(Target t) {
    if (t == kIdle) return;
    std::vector<UINT8> set = {0x00, 0x03, kSnk << 2, kPeerSrcSeid << 2, 0x01, 0x00,
                              0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    if (o_.report) set.insert(set.end(), {0x02, 0x00});
    if (o_.mux) {
      constexpr UINT8 kMediaTcid = 2 * kSnk - 1;
      constexpr UINT8 kReportTcid = 2 * kSnk;
      const UINT8 tsid = static_cast<UINT8>(o_.mux_tsid << 3);
      if (o_.report) {
        set.insert(set.end(), {0x06, 0x05, 0x80, tsid, kMediaTcid << 3, static_cast<UINT8>(tsid + 8), kReportTcid << 3});
      } else {
        set.insert(set.end(), {0x06, 0x03, 0x80, tsid, kMediaTcid << 3});
      }
    }
    Receive(kSigCid, set.data(), set.size());
    AVDT_ConfigRsp(kSnk, 0, 0, 0);
    if (t == kConf) return;
    Send(kSigCid, {0x10, 0x06, kSnk << 2});
    if (t == kOpening) return;
    PeerConnects(kMediaCid);
    if (o_.report) PeerConnects(kReportCid);
    if (t == kOpen) return;
    Send(kSigCid, {0x20, 0x07, kSnk << 2});
    if (t == kStreaming) return;
    Send(kSigCid, {0x30, 0x08, kSnk << 2});
  }

  // Our source as initiator: in idle its set configuration waits for the answer; then set
  // configuration and open answered, our media channel accepted, start answered; close left
  // waiting for its answer.
  void BringSource(Target t) {
    AVDT_STREAM_CFG cfg = avdt_scb_from_handle(kSrc)->cs.cfg;
    cfg.psc_mask = AVDT_PSC_TRANS;
    AVDT_OpenReq(kSrc, kPeer, kPeerSnkSeid, &cfg);
    if (t == kIdle) return;
    Answer(AVDT_SIG_SETCONFIG);
    if (t == kConf) return;
    Answer(AVDT_SIG_OPEN);
    if (t == kOpening) return;
    AcceptOurChannels();
    if (t == kOpen) return;
    const UINT8 h = kSrc;
    AVDT_StartReq(&h, 1);
    Answer(AVDT_SIG_START);
    if (t == kStreaming) return;
    AVDT_CloseReq(kSrc);
  }

  Options o_;
  const L2C_REG_CBACKS* l2c_ = nullptr;
  UINT32 baseline_ = 0;
};

// Maps a byte to a stream state a mode can ask for.
inline Target TargetOf(UINT8 b) { return static_cast<Target>(b % kNumTargets); }

}  // namespace avdt_fuzz
