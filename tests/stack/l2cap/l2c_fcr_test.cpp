// Enhanced retransmission and streaming on the L2CAP fixture: the test plays the peer byte by byte
// (configuration options, I- and S-frames with their frame check) and runs the quick timers.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "l2c_fixture.h"
#include "tests/support/fcr_frames.h"

namespace l2c_test {
namespace {

using testsupport::Crc16Bitwise;
using testsupport::FcrFrame;
using testsupport::IFrameCtrl;
using testsupport::Sar;
using testsupport::SFrameCtrl;
using testsupport::Sup;

constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kPeerCid = 0x0070;
const Bytes kMtu1691 = {0x01, 0x02, 0x9B, 0x06};
// ERTM, window 10, max transmit 3, time-outs 0, MPS 1010: the request both sides make.
const Bytes kPeerErtmReq = {0x04, 0x09, 0x03, 0x0A, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF2, 0x03};
const Bytes kPeerErtmRsp = {0x04, 0x09, 0x03, 0x0A, 0x03, 0xD0, 0x07, 0xE0, 0x2E, 0xF2, 0x03};

struct TxDone {
  std::vector<std::pair<UINT16, UINT16>> calls;
};
TxDone& TheTxDone() {
  static TxDone t;
  return t;
}

// A frame we sent: the L2CAP frame without the ACL header.
struct Frame {
  Bytes bytes;
  UINT16 ctrl() const { return U16(bytes, 4); }
  bool is_s() const { return (ctrl() & 1) != 0; }
  UINT8 sup() const { return static_cast<UINT8>((ctrl() >> 2) & 3); }
  UINT8 tx_seq() const { return static_cast<UINT8>((ctrl() >> 1) & 0x3F); }
  UINT8 req_seq() const { return static_cast<UINT8>((ctrl() >> 8) & 0x3F); }
  bool p() const { return (ctrl() & 0x10) != 0; }
  bool f() const { return (ctrl() & 0x80) != 0; }
  UINT8 sar() const { return static_cast<UINT8>(ctrl() >> 14); }
};

class L2capFcrTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    TheCalls() = Calls{};
    TheTxDone() = TxDone{};
    btu_cb.hcit_acl_data_size = 1021;
    cb_ = RecordingCallbacks(true);
    cb_.pL2CA_TxComplete_Cb = [](UINT16 lcid, UINT16 n) { TheTxDone().calls.push_back({lcid, n}); };
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
  }

  // The link, with the peer answering our information requests with `peer_mask`.
  void Link(UINT32 peer_mask = 0xB8) {
    ConnectLink();
    for (int round = 0; round < 2; ++round) {
      for (const SentSig& s : SentSigs()) {
        if (s.code != L2CAP_CMD_INFO_REQ) continue;
        Bytes rsp = s.data;
        Put16(rsp, 0);
        if (U16(s.data, 0) == L2CAP_EXTENDED_FEATURES_INFO_TYPE)
          testsupport::Put32(rsp, peer_mask);
        else
          rsp.insert(rsp.end(), {0x02, 0, 0, 0, 0, 0, 0, 0});
        SentLog().clear();
        PeerSig({{L2CAP_CMD_INFO_RSP, s.id, rsp}});
        break;
      }
    }
    SentLog().clear();
  }

  // The peer connects; we accept with `info` and send our configuration request.
  UINT16 Accept(UINT8 preferred, UINT8 allowed, L2C_FCR_OPTS fcr, bool fcs_off = false) {
    Bytes req;
    Put16(req, kPsm);
    Put16(req, kPeerCid);
    PeerSig({{L2CAP_CMD_CONN_REQ, 7, req}});
    EXPECT_EQ(TheCalls().connect_ind_lcids.size(), 1u);
    lcid_ = TheCalls().connect_ind_lcids.back();
    L2C_ERTM_INFO info{preferred, allowed, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(L2CA_ErtmConnectRsp(kPeer, 7, lcid_, 0, 0, &info));
    SentLog().clear();
    L2C_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    cfg.fcr_present = TRUE;
    cfg.fcr = fcr;
    cfg.fcs_present = fcs_off;
    cfg.fcs = 0;
    config_req_ok_ = L2CA_ConfigReq(lcid_, &cfg);
    return lcid_;
  }

  // Options of the last configuration request (or response) we sent.
  Bytes OurOptions(UINT8 code) {
    Bytes out;
    for (const SentSig& s : SentSigs())
      if (s.code == code) out = Bytes(s.data.begin() + (code == L2CAP_CMD_CONFIG_REQ ? 4 : 6), s.data.end());
    return out;
  }
  UINT8 OurReqId() {
    UINT8 id = 0;
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONFIG_REQ) id = s.id;
    return id;
  }

  // The peer's configuration request with `options`; we accept it.
  void PeerConfigReq(const Bytes& options) {
    Bytes req;
    Put16(req, lcid_);
    Put16(req, 0);
    req.insert(req.end(), options.begin(), options.end());
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 8, req}});
    if (!TheCalls().config_ind.empty() && l2cu_find_ccb_by_cid(nullptr, lcid_) != nullptr) {
      L2C_CFG_INFO rsp{};
      EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
    }
  }
  void PeerConfigRsp(UINT16 result, const Bytes& options, UINT8 id) {
    Bytes rsp;
    Put16(rsp, lcid_);
    Put16(rsp, 0);
    Put16(rsp, result);
    rsp.insert(rsp.end(), options.begin(), options.end());
    PeerSig({{L2CAP_CMD_CONFIG_RSP, id, rsp}});
  }

  // An ERTM channel open both ways; the peer's MPS and FCS choice given.
  // `fcs_off` asks on both sides to drop the FCS, or on `peer_fcs_off`'s side alone when given.
  void OpenErtm(const Bytes& peer_fcr = kPeerErtmReq, bool fcs_off = false, UINT8 mode = L2CAP_FCR_ERTM_MODE,
                int peer_fcs_off = -1) {
    const UINT8 opt = mode == L2CAP_FCR_ERTM_MODE ? L2CAP_FCR_CHAN_OPT_ERTM : L2CAP_FCR_CHAN_OPT_STREAM;
    const bool peer_off = peer_fcs_off < 0 ? fcs_off : peer_fcs_off != 0;
    Link();
    Accept(mode, opt, L2C_FCR_OPTS{mode, 10, 3, 0, 0, 0}, fcs_off);
    const UINT8 id = OurReqId();
    Bytes options = kMtu1691;
    options.insert(options.end(), peer_fcr.begin(), peer_fcr.end());
    if (peer_off) options.insert(options.end(), {0x05, 0x01, 0x00});
    PeerConfigReq(options);
    Bytes rsp_fcr = peer_fcr;
    PeerConfigRsp(0, rsp_fcr, id);
    tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid_);
    ASSERT_NE(p_ccb, nullptr);
    ASSERT_EQ(p_ccb->chnl_state, CST_OPEN);
    fcs_ = !(fcs_off && peer_off);
    SentLog().clear();
  }

  void PeerFrame(const Bytes& l2cap) {
    Bytes acl;
    Put16(acl, static_cast<UINT16>(kHandle | 0x2000));
    Put16(acl, static_cast<UINT16>(l2cap.size()));
    acl.insert(acl.end(), l2cap.begin(), l2cap.end());
    l2c_rcv_acl_packet(MakeAcl(acl));
  }
  void PeerI(UINT8 tx_seq, UINT8 req_seq, const Bytes& payload, Sar sar = Sar::kUnsegmented, int sdu_len = -1) {
    PeerFrame(FcrFrame(lcid_, IFrameCtrl(tx_seq, req_seq, sar), payload, fcs_, sdu_len));
  }
  void PeerS(Sup type, UINT8 req_seq, bool p = false, bool f = false) {
    PeerFrame(FcrFrame(lcid_, SFrameCtrl(type, req_seq, p, f), {}, fcs_));
  }

  // Frames we sent since the log was cleared; each one's frame check is verified.
  std::vector<Frame> OurFrames() {
    std::vector<Frame> out;
    for (const SentPacket& s : SentData()) {
      Frame f{Bytes(s.bytes.begin() + 4, s.bytes.end())};
      if (fcs_) {
        const Bytes body(f.bytes.begin(), f.bytes.end() - 2);
        EXPECT_EQ(Crc16Bitwise(body), U16(f.bytes, f.bytes.size() - 2)) << testsupport::Hex(f.bytes);
      }
      out.push_back(f);
    }
    return out;
  }
  bool DisconnectSent() {
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_DISC_REQ) return true;
    return false;
  }
  void Write(const Bytes& sdu) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + sdu.size() + 4)));
    p_buf->offset = L2CAP_MIN_OFFSET;
    p_buf->len = static_cast<UINT16>(sdu.size());
    p_buf->layer_specific = 0;
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, sdu.data(), sdu.size());
    EXPECT_NE(L2CA_DataWrite(lcid_, p_buf), L2CAP_DW_FAILED);
  }

  L2C_REG_CBACKS cb_{};
  UINT16 lcid_ = 0;
  BOOLEAN config_req_ok_ = FALSE;
  bool fcs_ = true;
};

TEST(L2capFcs, KnownValuesAndBitwiseReference) {
  Bytes iframe = {0x0E, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(l2c_fcr_crc16(iframe.data(), static_cast<UINT16>(iframe.size())), 0x6138);
  Bytes rr = {0x04, 0x00, 0x40, 0x00, 0x01, 0x01};
  EXPECT_EQ(l2c_fcr_crc16(rr.data(), static_cast<UINT16>(rr.size())), 0x14D4);
  std::mt19937 rng(26);
  for (int i = 0; i < 200; ++i) {
    Bytes b(rng() % 300);
    for (auto& x : b) x = static_cast<UINT8>(rng());
    EXPECT_EQ(l2c_fcr_crc16(b.data(), static_cast<UINT16>(b.size())), Crc16Bitwise(b));
  }
}

TEST_F(L2capFcrTest, BothSidesSettleOnErtmWithOurTimeOutsInTheResponse) {
  Link();
  Accept(L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC, {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 0});
  EXPECT_EQ(OurOptions(L2CAP_CMD_CONFIG_REQ), testsupport::Cat({kMtu1691, kPeerErtmReq}));
  const UINT8 id = OurReqId();
  SentLog().clear();
  PeerConfigReq(testsupport::Cat({kMtu1691, kPeerErtmReq}));
  EXPECT_EQ(OurOptions(L2CAP_CMD_CONFIG_RSP), kPeerErtmRsp);
  PeerConfigRsp(0, kPeerErtmRsp, id);
  EXPECT_EQ(L2CA_GetChnlFcrMode(lcid_), L2CAP_FCR_ERTM_MODE);
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_)->tx_mps, 1010);
}

TEST_F(L2capFcrTest, OurRequestFallsBackToWhatThePeerOffers) {
  struct Case {
    const char* name;
    UINT32 peer_mask;
    UINT8 preferred;
    UINT8 allowed;
    UINT8 mode_asked;
  } cases[] = {
      {"ERTM against a peer without it -> basic", 0xB0, L2CAP_FCR_ERTM_MODE, 0x19, L2CAP_FCR_BASIC_MODE},
      {"streaming against a peer without it -> ERTM", 0xA8, L2CAP_FCR_STREAM_MODE, 0x19, L2CAP_FCR_ERTM_MODE},
      {"streaming where both offer it", 0xB8, L2CAP_FCR_STREAM_MODE, 0x11, L2CAP_FCR_STREAM_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Link(c.peer_mask);
    Accept(c.preferred, c.allowed, {c.preferred, 10, 3, 0, 0, 0});
    const Bytes options = OurOptions(L2CAP_CMD_CONFIG_REQ);
    ASSERT_GE(options.size(), 15u);
    EXPECT_EQ(options[4], 0x04);
    EXPECT_EQ(options[6], c.mode_asked);
    if (c.mode_asked == L2CAP_FCR_STREAM_MODE) EXPECT_EQ(Bytes(options.begin() + 7, options.begin() + 9), (Bytes{0, 0}));
  }
}

TEST_F(L2capFcrTest, IncompatiblePeersAreDisconnected) {
  // A peer insisting on basic where only ERTM is allowed.
  Link();
  Accept(L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 0});
  SentLog().clear();
  PeerConfigReq(kMtu1691);
  EXPECT_TRUE(DisconnectSent());
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);

  // A peer refusing our ERTM, then our basic: two attempts, then the channel goes.
  TearDown();
  SetUp();
  Link();
  Accept(L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC, {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 0});
  PeerConfigRsp(1, {0x04, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, OurReqId());
  EXPECT_EQ(OurOptions(L2CAP_CMD_CONFIG_REQ)[6], L2CAP_FCR_BASIC_MODE);  // Trying Basic
  EXPECT_FALSE(DisconnectSent());
  PeerConfigRsp(1, kPeerErtmRsp, OurReqId());
  EXPECT_TRUE(DisconnectSent());
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);
}

TEST_F(L2capFcrTest, SduIsCutByThePeersMps) {
  OpenErtm({0x04, 0x09, 0x03, 0x0A, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x01});  // MPS 500
  Bytes sdu(1501);
  for (size_t i = 0; i < sdu.size(); ++i) sdu[i] = static_cast<UINT8>(i * 7);
  Write(sdu);
  const auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 4u);
  const UINT8 sars[] = {1, 3, 3, 2};
  // The MPS bounds the payload; the Start's SDU length comes on top.
  const size_t payloads[] = {500, 500, 500, 1};
  Bytes joined;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].sar(), sars[i]);
    EXPECT_EQ(frames[i].tx_seq(), i);
    const size_t head = i == 0 ? 8 : 6;  // header, control [, SDU length]
    EXPECT_EQ(frames[i].bytes.size() - head - 2, payloads[i]);
    joined.insert(joined.end(), frames[i].bytes.begin() + head, frames[i].bytes.end() - 2);
  }
  EXPECT_EQ(U16(frames[0].bytes, 6), 1501);  // DD 05
  EXPECT_EQ(joined, sdu);
}

TEST_F(L2capFcrTest, TransmitMpsFollowsTheLinksPacketSize) {
  OpenErtm();
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid_);
  struct Case {
    UINT16 acl_size;
    UINT16 peer_mps;
    UINT16 tx_mps;
  } cases[] = {{1021, 1010, 1010}, {192, 1010, 910}, {192, 100, 100}, {8, 700, 700}};
  for (const Case& c : cases) {
    btu_cb.hcit_acl_data_size = c.acl_size;
    p_ccb->peer_cfg.fcr.mps = c.peer_mps;
    l2cu_adjust_out_mps(p_ccb);
    EXPECT_EQ(p_ccb->tx_mps, c.tx_mps) << c.acl_size << " " << c.peer_mps;
  }
  // A caller's largest packet L (12 < L < MPS + 12) cuts segments of L - 12 bytes.
  p_ccb->tx_mps = 1010;
  Bytes sdu(300, 0x5A);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 16 + sdu.size())));
  p_buf->offset = 16;
  p_buf->len = static_cast<UINT16>(sdu.size());
  p_buf->layer_specific = 0;
  GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
  BT_HDR* p_seg = l2c_fcr_get_next_xmit_sdu_seg(p_ccb, 112);
  ASSERT_NE(p_seg, nullptr);
  EXPECT_EQ(p_seg->len, 4 + 2 + 2 + 100 + 2);  // header, control, SDU length, payload, FCS: L - 2
  GKI_freebuf(p_seg);
}

TEST_F(L2capFcrTest, OneLostFrameIsRepairedWithOneSrej) {
  OpenErtm();
  PeerI(0, 0, {'a'});
  PeerI(2, 0, {'c'});
  PeerI(3, 0, {'d'});
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].is_s());
  EXPECT_EQ(frames[0].sup(), static_cast<UINT8>(Sup::kSREJ));
  EXPECT_EQ(frames[0].req_seq(), 1);
  SentLog().clear();
  PeerI(1, 0, {'b'});
  EXPECT_EQ(TheCalls().data, (std::vector<Bytes>{{'a'}, {'b'}, {'c'}, {'d'}}));
  frames = OurFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().sup(), static_cast<UINT8>(Sup::kRR));
  EXPECT_EQ(frames.back().req_seq(), 4);
}

TEST_F(L2capFcrTest, TwoLostFramesGiveOneRejAndDuplicatesAreDroppedOnce) {
  OpenErtm();
  PeerI(0, 0, {'a'});
  PeerI(3, 0, {'d'});
  PeerI(4, 0, {'e'});  // dropped while the REJ is out
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].sup(), static_cast<UINT8>(Sup::kREJ));
  EXPECT_EQ(frames[0].req_seq(), 1);
  for (UINT8 seq = 1; seq <= 4; ++seq) PeerI(seq, 0, {static_cast<UINT8>('a' + seq)});
  PeerI(2, 0, {'c'});  // a duplicate
  EXPECT_EQ(TheCalls().data, (std::vector<Bytes>{{'a'}, {'b'}, {'c'}, {'d'}, {'e'}}));
}

TEST_F(L2capFcrTest, BadFcsIsDroppedAndTheFrameRecovered) {
  OpenErtm();
  Bytes frame = FcrFrame(lcid_, IFrameCtrl(0, 0, Sar::kUnsegmented), {'x', 'y'});
  frame[6] ^= 0x40;
  PeerFrame(frame);
  EXPECT_TRUE(TheCalls().data.empty());
  PeerI(0, 0, {'x', 'y'});
  EXPECT_EQ(TheCalls().data, (std::vector<Bytes>{{'x', 'y'}}));
}

// A ReqSeq outside [oldest unacknowledged, next to send] closes the channel, whether it is ahead of
// what we sent or behind what the peer already acknowledged, on an S-frame or an I-frame (whose
// data is then not delivered).
TEST_F(L2capFcrTest, ReqSeqOutsideWhatIsOutstandingDisconnects) {
  struct Case {
    const char* name;
    std::function<void()> frame;
  } cases[] = {
      {"RR beyond what we sent", [&] { PeerS(Sup::kRR, 3); }},
      {"RR behind the last acknowledged", [&] { PeerS(Sup::kRR, 0); }},
      {"I-frame behind the last acknowledged", [&] { PeerI(0, 0, {'a'}); }},
      {"REJ beyond what we sent", [&] { PeerS(Sup::kREJ, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenErtm();
    TheCalls() = {};
    Write({1});
    Write({2});
    PeerS(Sup::kRR, 1);  // frame 0 acknowledged: frame 1 outstanding, 2 is next
    ASSERT_FALSE(DisconnectSent());
    c.frame();
    EXPECT_TRUE(DisconnectSent());
    EXPECT_TRUE(TheCalls().data.empty());
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);
  }
}

TEST_F(L2capFcrTest, AcknowledgementsFreeSdusAndLostOnesArePolledFor) {
  OpenErtm();
  Write({1});
  Write({2});
  EXPECT_EQ(OurFrames().size(), 2u);
  SentLog().clear();
  AdvanceMs(1990);
  EXPECT_TRUE(OurFrames().empty());
  AdvanceMs(10);
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);  // the poll
  EXPECT_TRUE(frames[0].is_s());
  EXPECT_EQ(frames[0].sup(), static_cast<UINT8>(Sup::kRR));
  EXPECT_TRUE(frames[0].p());
  SentLog().clear();
  PeerS(Sup::kRR, 2, false, true);  // the answer acknowledges both
  ASSERT_FALSE(TheTxDone().calls.empty());
  EXPECT_EQ(TheTxDone().calls.back(), (std::pair<UINT16, UINT16>{lcid_, 0xFFFF}));
  AdvanceMs(15000);
  EXPECT_TRUE(OurFrames().empty());
}

// The answer to our poll acknowledges the frames that arrived: only the ones after them go again,
// each once.
TEST_F(L2capFcrTest, PollAnswerRetransmitsExactlyTheLostFrames) {
  struct Case {
    UINT8 req_seq;
    std::vector<UINT8> again;
  } cases[] = {{2, {2}}, {1, {1, 2}}, {0, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.req_seq));
    TearDown();
    SetUp();
    OpenErtm();
    for (UINT8 i = 0; i < 3; ++i) Write({i});
    AdvanceMs(2000);  // the retransmission time-out: our poll
    SentLog().clear();
    PeerS(Sup::kRR, c.req_seq, false, true);
    std::vector<UINT8> again;
    for (const Frame& f : OurFrames())
      if (!f.is_s()) again.push_back(f.tx_seq());
    EXPECT_EQ(again, c.again);
  }
}

TEST_F(L2capFcrTest, DataArrivingWhileOurPollIsUnansweredIsReceivedButNothingIsSent) {
  OpenErtm();
  Write({1});
  AdvanceMs(2000);  // unacknowledged: the poll goes out and we wait for the F-bit
  ASSERT_EQ(OurFrames().size(), 2u);
  SentLog().clear();
  Write({2});
  PeerI(0, 0, {9});  // the peer's data, without the F-bit
  ASSERT_EQ(TheCalls().data.size(), 1u);
  EXPECT_EQ(TheCalls().data[0], (Bytes{9}));
  for (const Frame& f : OurFrames()) EXPECT_TRUE(f.is_s()) << "an I-frame went out before the F-bit";
  SentLog().clear();
  PeerS(Sup::kRR, 1, false, true);  // the answer: frame 0 arrived, so only frame 1 follows
  const auto frames = OurFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_FALSE(frames[0].is_s());
  EXPECT_EQ(frames[0].tx_seq(), 1);
  EXPECT_EQ(frames[0].req_seq(), 1);
}

// The L2CAP error lines written while the test runs.
std::vector<std::string>& ErrorLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A poll from the peer while ours is unanswered: our F-bit answer restarts the monitor for 1 s (not
// the 12 s of a fresh poll), so the next poll of ours follows 1 s later.
TEST_F(L2capFcrTest, AnsweringThePeersPollRestartsTheMonitorForOneSecond) {
  OpenErtm();
  Write({1});
  AdvanceMs(2000);  // our poll; the monitor runs
  AdvanceMs(3000);
  SentLog().clear();
  PeerS(Sup::kRR, 0, true, false);
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].is_s());
  EXPECT_TRUE(frames[0].f());
  SentLog().clear();
  AdvanceMs(990);
  EXPECT_TRUE(OurFrames().empty());
  AdvanceMs(10);
  frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].is_s() && frames[0].p());
}

TEST_F(L2capFcrTest, AclPoolAboveNinetyPercentHoldsNewDataAndCopiesUntilBuffersFree) {
  ErrorLines().clear();
  SetTraceObserver([](UINT32 type, const char* text) {
    if (type == L2CAP_TRACE_TYPE_ERROR) ErrorLines().emplace_back(text);
  });
  struct Unobserve {
    ~Unobserve() { SetTraceObserver(nullptr); }
  } unobserve;
  OpenErtm();
  std::vector<BT_HDR*> held;
  const auto fill_acl_pool_to = [&held](UINT16 pct) {
    while (GKI_poolutilization(3) < pct) held.push_back(static_cast<BT_HDR*>(GKI_getpoolbuf(3)));
  };
  // At 90 % a new SDU still goes, its copy kept for retransmission.
  fill_acl_pool_to(90);
  Write({1});
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tx_seq(), 0);
  SentLog().clear();
  // At 91 % the scheduler holds new data, and the copy a REJ asks for is refused.
  fill_acl_pool_to(91);
  Write({2});
  EXPECT_TRUE(OurFrames().empty());
  PeerS(Sup::kREJ, 0);
  EXPECT_TRUE(OurFrames().empty());
  ASSERT_NE(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);
  EXPECT_TRUE(std::any_of(ErrorLines().begin(), ErrorLines().end(), [](const std::string& line) {
    return line.rfind("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: 9", 0) == 0;
  }));
  // Buffers free again: the next REJ brings the lost frame back and the held SDU follows.
  for (BT_HDR* p : held) GKI_freebuf(p);
  PeerS(Sup::kREJ, 0);
  frames = OurFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, FcrFrame(kPeerCid, IFrameCtrl(0, 0, Sar::kUnsegmented), {1}));
  EXPECT_EQ(frames[1].bytes, FcrFrame(kPeerCid, IFrameCtrl(1, 0, Sar::kUnsegmented), {2}));
  PeerS(Sup::kRR, 2);
  EXPECT_EQ(TheTxDone().calls.back(), (std::pair<UINT16, UINT16>{lcid_, 0xFFFF}));
}

TEST_F(L2capFcrTest, SilentPeerIsDisconnectedAfterMaxTransmitPolls) {
  OpenErtm();
  Write({1});
  AdvanceMs(37990);
  EXPECT_FALSE(DisconnectSent());
  int polls = 0;
  for (const Frame& f : OurFrames()) polls += f.is_s() && f.p();
  EXPECT_EQ(polls, 3);
  AdvanceMs(10);  // 2 s + 3 x 12 s
  EXPECT_TRUE(DisconnectSent());
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);
}

TEST_F(L2capFcrTest, FlowControlAndTestSFramesCarryTheirControlFields) {
  OpenErtm();
  EXPECT_TRUE(L2CA_FlowControl(lcid_, FALSE));
  EXPECT_TRUE(L2CA_FlowControl(lcid_, TRUE));
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].ctrl(), 0x0009);  // RNR
  EXPECT_EQ(frames[1].ctrl(), 0x0011);  // RR with P
  PeerS(Sup::kRR, 0, false, true);
  struct Case {
    UINT8 type;
    UINT8 back;
    UINT16 ctrl;
  } cases[] = {
      {0x00, 0, 0x0001}, {0x01, 0, 0x0005}, {0x93, 0, 0x009D}, {0x00, 1, 0x3F01}, {0x03, 2, 0x3D0D},
  };
  for (const Case& c : cases) {
    SentLog().clear();
    EXPECT_TRUE(L2CA_SendTestSFrame(lcid_, c.type, c.back));
    frames = OurFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].ctrl(), c.ctrl) << int(c.type) << " " << int(c.back);
    if (frames[0].p()) PeerS(Sup::kRR, 0, false, true);
  }
}

TEST_F(L2capFcrTest, FcsBypassedByBothSidesTakesTwoByteSFrames) {
  OpenErtm(kPeerErtmReq, true);
  Write({7, 7});
  auto frames = OurFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes.size(), 4u + 2 + 2);  // no FCS
  PeerS(Sup::kRR, 1);
  ASSERT_FALSE(TheTxDone().calls.empty());
  EXPECT_EQ(TheTxDone().calls.back().second, 0xFFFF);
}

// The FCS goes only when both sides ask to drop it: asked by one side alone, every frame keeps it
// (OurFrames checks it).
TEST_F(L2capFcrTest, FcsKeptUnlessBothSidesDropIt) {
  struct Case {
    const char* name;
    bool ours;
    bool peers;
    size_t frame_bytes;
  } cases[] = {{"both", true, true, 4 + 2 + 2}, {"ours only", true, false, 4 + 2 + 2 + 2},
               {"the peer's only", false, true, 4 + 2 + 2 + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    OpenErtm(kPeerErtmReq, c.ours, L2CAP_FCR_ERTM_MODE, c.peers);
    Write({7, 7});
    const auto frames = OurFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), c.frame_bytes);
  }
}

// A peer's transmit window outside 1..63 is taken as the nearest of them: with 0 one frame goes
// out before an acknowledgement, with more than 63 no more than 63.
TEST_F(L2capFcrTest, PeerWindowOutsideOneTo63IsClamped) {
  struct Case {
    UINT8 asked;
    UINT8 used;
  } cases[] = {{0, 1}, {1, 1}, {63, 63}, {64, 63}, {255, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.asked));
    TearDown();
    SetUp();
    OpenErtm({0x04, 0x09, 0x03, c.asked, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF2, 0x03});
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid_)->peer_cfg.fcr.tx_win_sz, c.used);
    for (int i = 0; i <= c.used; ++i) Write({static_cast<UINT8>(i)});
    EXPECT_EQ(OurFrames().size(), c.used);
  }
}

// An End frame that leaves the SDU short of the length its Start announced fails reassembly: the
// channel closes and nothing is delivered.
TEST_F(L2capFcrTest, EndFrameShortOfTheAnnouncedLengthClosesTheChannel) {
  OpenErtm();
  PeerI(0, 0, {'a', 'b'}, Sar::kStart, 6);
  PeerI(1, 0, {'c', 'd'}, Sar::kContinuation);
  EXPECT_FALSE(DisconnectSent());
  PeerI(2, 0, {'e'}, Sar::kEnd);
  EXPECT_TRUE(TheCalls().data.empty());
  EXPECT_TRUE(DisconnectSent());
}

// Our receive window is 10: a frame a whole window away from the one expected cannot be new (the
// sender may have no more than 10 outstanding), so it is dropped as an old one; one short of that
// is a gap, answered with REJ.
TEST_F(L2capFcrTest, FrameAWholeWindowAwayIsDroppedAndOneShortOfItIsAGap) {
  struct Case {
    UINT8 tx_seq;
    bool rej;
  } cases[] = {{10, false}, {9, true}, {63, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tx_seq));
    TearDown();
    SetUp();
    OpenErtm();
    PeerI(c.tx_seq, 0, {'x'});
    EXPECT_TRUE(TheCalls().data.empty());
    bool rej = false;
    for (const Frame& f : OurFrames()) rej = rej || (f.is_s() && f.sup() == static_cast<UINT8>(Sup::kREJ));
    EXPECT_EQ(rej, c.rej);
    EXPECT_FALSE(DisconnectSent());
  }
}

// The peer configures the open channel again naming only its MTU: the mode it left out stays
// enhanced retransmission, our own request keeps the segment size we asked for, and the channel
// opens again and carries I-frames.
TEST_F(L2capFcrTest, AChannelConfiguredAgainKeepsTheModeThePeerLeavesOut) {
  OpenErtm();
  PeerConfigReq({0x01, 0x02, 0xE8, 0x03});  // MTU 1000 alone
  EXPECT_FALSE(DisconnectSent());
  ASSERT_NE(l2cu_find_ccb_by_cid(nullptr, lcid_), nullptr);
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  cfg.fcr_present = TRUE;
  cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 0};
  EXPECT_TRUE(L2CA_ConfigReq(lcid_, &cfg));
  // Our request asks for the segment size of the first round again, not for none.
  const Bytes ours = OurOptions(L2CAP_CMD_CONFIG_REQ);
  ASSERT_EQ(ours.size(), 15u);
  EXPECT_EQ(U16(ours, 13), 1010);
  PeerConfigRsp(0, kPeerErtmRsp, OurReqId());
  const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid_);
  ASSERT_NE(p_ccb, nullptr);
  EXPECT_EQ(p_ccb->chnl_state, CST_OPEN);
  EXPECT_EQ(p_ccb->peer_cfg.mtu, 1000);
  EXPECT_EQ(L2CA_GetChnlFcrMode(lcid_), L2CAP_FCR_ERTM_MODE);
  PeerI(0, 0, {'a'});
  EXPECT_EQ(TheCalls().data, (std::vector<Bytes>{{'a'}}));
}

TEST_F(L2capFcrTest, StreamingDropsTheSduInProgressOnALostFrame) {
  OpenErtm({0x04, 0x09, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2, 0x03}, false, L2CAP_FCR_STREAM_MODE);
  ASSERT_EQ(L2CA_GetChnlFcrMode(lcid_), L2CAP_FCR_STREAM_MODE);
  PeerI(0, 0, {'a', 'b'}, Sar::kStart, 4);
  PeerI(2, 0, {'c', 'd'}, Sar::kEnd);  // frame 1 was lost: the SDU goes
  PeerI(3, 0, {'e'});
  PeerS(Sup::kREJ, 0);  // S-frames mean nothing here
  PeerI(4, 0, {'f', 'g'}, Sar::kStart, 3);
  PeerI(5, 0, {'h'}, Sar::kEnd);
  EXPECT_EQ(TheCalls().data, (std::vector<Bytes>{{'e'}, {'f', 'g', 'h'}}));
  EXPECT_TRUE(OurFrames().empty());  // nothing acknowledged, nothing retransmitted
  Write({9});
  AdvanceMs(5000);
  EXPECT_EQ(OurFrames().size(), 1u);
}

}  // namespace
}  // namespace l2c_test
