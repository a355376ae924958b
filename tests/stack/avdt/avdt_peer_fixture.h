// Shared fixture of the AVDTP core tests: the security fixture with one authenticated, encrypted
// link to the peer and AVDTP registered over the real L2CAP; the test plays the peer's L2CAP
// (connections, configuration, data on its channels) and records the control callbacks.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "../btm/sec_fixture.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_int.h"

namespace avdt_test {

using l2c_test::kPeer;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::U16;

// One control-callback event.
struct Event {
  UINT8 handle;
  bool has_addr;
  UINT8 event;
  tAVDT_EVT_HDR hdr;
  UINT16 peer_mtu;
  UINT16 lcid;
  UINT16 delay;
  UINT8 close_code;
  UINT8 int_seid;
};
inline std::vector<Event>& Events() {
  static std::vector<Event> events;
  return events;
}
inline void RecordEvent(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  Event e{};
  e.handle = handle;
  e.has_addr = bd_addr != nullptr;
  e.event = event;
  if (p_data != nullptr) {
    e.hdr = p_data->hdr;
    if (event == AVDT_OPEN_CFM_EVT || event == AVDT_OPEN_IND_EVT) {
      e.peer_mtu = p_data->open_cfm.peer_mtu;
      e.lcid = p_data->open_cfm.lcid;
    }
    if (event == AVDT_DELAY_REPORT_EVT) e.delay = p_data->delay_rpt_cmd.delay;
    if (event == AVDT_CLOSE_CFM_EVT || event == AVDT_CLOSE_IND_EVT) e.close_code = p_data->close_cfm.close_code;
    if (event == AVDT_CONFIG_IND_EVT) e.int_seid = p_data->config_ind.int_seid;
  }
  Events().push_back(e);
}

// SBC: audio, codec type 0, then the four SBC bytes.
inline AVDT_STREAM_CFG CodecCfg(UINT8 codec_type, UINT16 psc_mask = AVDT_PSC_TRANS) {
  AVDT_STREAM_CFG cfg{};
  const UINT8 codec[] = {6, 0x00, codec_type, 0x21, 0x15, 0x02, 0x35};
  std::memcpy(cfg.codec_info, codec, sizeof(codec));
  cfg.num_codec = 1;
  cfg.psc_mask = psc_mask;
  return cfg;
}
constexpr UINT8 kSbc = 0x00;
constexpr UINT8 kMpeg12 = 0x01;
constexpr UINT16 kSigMtu = 672;

class AvdtPeerFixture : public sec_test::SecFixture {
 protected:
  void SetUp() override {
    SecFixture::SetUp();
    avdt_install_seams();
    BTTRC_TraceInit(sizeof trace_ram_, trace_ram_, 1);
    Register();
    IncomingLink(kPeer, sec_test::kAclHandle);
    AnswerInfoReq(sec_test::kAclHandle);
    NameComplete(kPeer);
    tBTM_SEC_DEV* p = btm_find_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
    Clear();
  }
  void TearDown() override {
    // Buffers the blocks still hold belong to this run's GKI.
    for (tAVDT_CCB& ccb : avdt_cb.ccb)
      if (ccb.allocated) avdt_ccb_dealloc(&ccb, nullptr);
    for (tAVDT_SCB& scb : avdt_cb.scb)
      if (scb.allocated) avdt_scb_dealloc(&scb, nullptr);
    avdt_reset_seams();
    bttrc_reset();
    SecFixture::TearDown();
  }

  // The binary API trace records of AVDTP in the RAM trace: id and the value of the one argument.
  struct TraceRecord {
    UINT16 id;
    UINT32 value;
  };
  std::vector<TraceRecord> AvdtTraceRecords() {
    std::vector<TraceRecord> out;
    UINT32 used = 0;
    UINT8* p = nullptr;
    BTTRC_GetRAMBuffer(&used, &p);
    for (UINT32 at = 0; at + 9 <= used;) {
      const UINT8* r = p + at;
      const int count = r[8] >> 4;
      EXPECT_LE(count, 1) << "AVDTP traces at most one argument";
      const int bytes = count == 0 ? 0 : (r[8] & 0x0C) == 0x04 ? 1 : (r[8] & 0x0C) == 0x08 ? 2 : 4;
      UINT32 value = 0;
      for (int i = 0; i < bytes; ++i) value = (value << 8) | r[9 + i];
      if (r[4] == BTTRC_LAYER_AVDT && r[5] == BTTRC_TYPE_API) out.push_back({static_cast<UINT16>((r[6] << 8) | r[7]), value});
      at += 9 + static_cast<UINT32>(bytes);
    }
    return out;
  }
  UINT32 TraceCount(UINT16 id) {
    UINT32 n = 0;
    for (const TraceRecord& r : AvdtTraceRecords()) n += r.id == id ? 1 : 0;
    return n;
  }
  UINT32 TraceLastValue(UINT16 id) {
    UINT32 v = 0;
    for (const TraceRecord& r : AvdtTraceRecords())
      if (r.id == id) v = r.value;
    return v;
  }

  UINT8 trace_ram_[4096];

  void Register(UINT8 ret_tout = 4, UINT8 sig_tout = 4, UINT8 idle_tout = 10) {
    const AVDT_REG reg = {kSigMtu, ret_tout, sig_tout, idle_tout, 0};
    AVDT_Register(&reg, RecordEvent);
  }

  virtual void Clear() {
    Events().clear();
    testsupport::SentLog().clear();
  }

  // A stream end point; its handle.
  UINT8 AddStream(UINT8 tsep, UINT8 codec_type, UINT8 nsc_mask = 0, UINT16 psc_mask = AVDT_PSC_TRANS) {
    AVDT_STREAM_REG reg{};
    reg.cfg = CodecCfg(codec_type, psc_mask);
    reg.p_ctrl_cback = RecordEvent;
    reg.mtu = 672;
    reg.flush_to = 0xFFFF;
    reg.tsep = tsep;
    reg.media_type = AVDT_MEDIA_AUDIO;
    reg.nsc_mask = nsc_mask;
    UINT8 handle = 0;
    EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_CreateStream(&handle, &reg));
    return handle;
  }

  tAVDT_CCB* Ccb() { return avdt_ccb_by_bd(kPeer); }

  std::vector<Event> EventsOf(UINT8 event) {
    std::vector<Event> out;
    for (const Event& e : Events())
      if (e.event == event) out.push_back(e);
    return out;
  }

  // ----- The peer's L2CAP ------------------------------------------------------------------------

  void Sig(UINT8 code, UINT8 id, const Bytes& data) { PeerSig({{code, id, data}}, sec_test::kAclHandle); }
  std::vector<l2c_test::SentSig> Sigs(UINT8 code) {
    std::vector<l2c_test::SentSig> out;
    for (const auto& s : SentSigs())
      if (s.code == code) out.push_back(s);
    return out;
  }
  // Accepts our last connection request on PSM 0x19; our CID.
  UINT16 AcceptOurConnReq(UINT16 peer_cid) {
    const auto reqs = Sigs(L2CAP_CMD_CONN_REQ);
    if (reqs.empty()) {
      ADD_FAILURE() << "no connection request";
      return 0;
    }
    const auto& s = reqs.back();
    EXPECT_EQ(AVDT_PSM, U16(s.data, 0));
    const UINT16 our = U16(s.data, 2);
    Bytes rsp;
    Put16(rsp, peer_cid);
    Put16(rsp, our);
    Put16(rsp, 0);
    Put16(rsp, 0);
    Sig(L2CAP_CMD_CONN_RSP, s.id, rsp);
    peer_of_[our] = peer_cid;
    return our;
  }
  // The peer's configuration request for `our_cid`, with or without an MTU option.
  void PeerConfigReq(UINT16 our_cid, int mtu) {
    Bytes req;
    Put16(req, our_cid);
    Put16(req, 0);
    if (mtu >= 0) {
      req.insert(req.end(), {L2CAP_CFG_TYPE_MTU, 2});
      Put16(req, static_cast<UINT16>(mtu));
    }
    Sig(L2CAP_CMD_CONFIG_REQ, 0x31, req);
  }
  // The peer accepts our configuration request of `our_cid`.
  void PeerConfigRsp(UINT16 our_cid) {
    for (const auto& s : Sigs(L2CAP_CMD_CONFIG_REQ)) {
      if (U16(s.data, 0) != peer_of_[our_cid]) continue;
      Bytes rsp;
      Put16(rsp, our_cid);
      Put16(rsp, 0);
      Put16(rsp, 0);
      Sig(L2CAP_CMD_CONFIG_RSP, s.id, rsp);
    }
  }
  // The peer asks for a channel on PSM 0x19; the result of our answer (0xFFFF: none yet).
  UINT16 PeerConnReq(UINT16 peer_cid, UINT8 id) {
    Bytes req;
    Put16(req, AVDT_PSM);
    Put16(req, peer_cid);
    Sig(L2CAP_CMD_CONN_REQ, id, req);
    for (const auto& s : Sigs(L2CAP_CMD_CONN_RSP))
      if (U16(s.data, 2) == peer_cid && U16(s.data, 4) != L2CAP_CONN_PENDING) {
        if (U16(s.data, 4) == L2CAP_CONN_OK) peer_of_[U16(s.data, 0)] = peer_cid;
        return U16(s.data, 4);
      }
    return 0xFFFF;
  }
  UINT16 OurCidFor(UINT16 peer_cid) {
    for (const auto& [ours, peers] : peer_of_)
      if (peers == peer_cid) return ours;
    return 0;
  }

  // Our signalling channel to the peer, opened by AVDT_ConnectReq; our CID.
  UINT16 OpenSignalling(UINT16 peer_cid = 0x0050) {
    EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_ConnectReq(kPeer, 0, RecordEvent));
    const UINT16 cid = AcceptOurConnReq(peer_cid);
    PeerConfigReq(cid, kSigMtu);
    PeerConfigRsp(cid);
    return cid;
  }

  std::map<UINT16, UINT16> peer_of_;  // our CID -> the peer's
};

}  // namespace avdt_test
