// Shared fixture of the AVCTP and AVRCP tests: the peer's L2CAP played on one authenticated,
// encrypted link (as for HID), a peer that offers enhanced retransmission, and AVCTP registered
// with MTU 512 and browsing MTU 1008.
#pragma once

#include <vector>

#include "stack/avct/avct_api.h"
#include "tests/stack/hid/hid_fixture.h"
#include "tests/support/fcr_frames.h"

namespace avct_test {

using namespace hid_test;

constexpr UINT16 kPeerBr = kPeerIntr;  // the peer's end of the browsing channel
constexpr UINT32 kPeerFeaturesErtm = 0x08;

struct CtrlEvent {
  UINT8 handle;
  UINT8 event;
  UINT16 result;
  bool addr;
  bool operator==(const CtrlEvent&) const = default;
};
struct RxMsg {
  UINT8 handle;
  UINT8 label;
  UINT8 cr;
  UINT16 channel;
  Bytes data;
  bool operator==(const RxMsg&) const = default;
};
inline std::vector<CtrlEvent>& Events() {
  static std::vector<CtrlEvent> e;
  return e;
}
inline std::vector<RxMsg>& Msgs() {
  static std::vector<RxMsg> m;
  return m;
}
inline void OnCtrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR addr) {
  Events().push_back({handle, event, result, addr != nullptr});
}
inline void OnMsg(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  Msgs().push_back({handle, label, cr, p_buf->layer_specific, Bytes(p, p + p_buf->len)});
  GKI_freebuf(p_buf);
}

// A message as the user hands it to AVCTP: room ahead for the headers.
inline BT_HDR* UserMsg(const Bytes& body, UINT16 channel = AVCT_DATA_CTRL) {
  BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 32 + body.size())));
  p->event = 0;
  p->offset = 32;
  p->len = static_cast<UINT16>(body.size());
  p->layer_specific = channel;
  std::copy(body.begin(), body.end(), reinterpret_cast<UINT8*>(p + 1) + p->offset);
  return p;
}

class AvctFixture : public HidPeerFixture {
 protected:
  void SetUp() override {
    HidPeerFixture::SetUp();
    Events().clear();
    Msgs().clear();
    AVCT_Register(512, 1008, 0);
    LinkWithErtm();
  }
  void TearDown() override {
    AVCT_Deregister();
    HidPeerFixture::TearDown();
  }

  // The HID fixture's link, with a peer whose extended features offer enhanced retransmission.
  void LinkWithErtm() {
    IncomingLink(kPeer, sec_test::kAclHandle);
    for (const l2c_test::SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_INFO_REQ)
        PeerSig({{L2CAP_CMD_INFO_RSP, s.id, {0x02, 0x00, 0x00, 0x00, kPeerFeaturesErtm, 0x00, 0x00, 0x00}}},
                sec_test::kAclHandle);
    NameComplete(kPeer);
    tBTM_SEC_DEV* p = btm_find_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
    SentLog().clear();
  }

  UINT8 Create(UINT16 pid, UINT8 role, UINT8 control = 0, UINT16 expect = AVCT_SUCCESS) {
    const tAVCT_CC cc = {OnCtrl, OnMsg, pid, role, control};
    UINT8 h = 0xFF;
    EXPECT_EQ(AVCT_CreateConn(&h, &cc, kPeer), expect);
    return h;
  }
  // Our control channel, accepted and configured by the peer with `peer_mtu`.
  void PeerTakesOurControlChannel(UINT16 peer_mtu = 672) {
    ctrl_ = AcceptOurConnReq(AVCT_PSM, kPeerCtrl);
    PeerConfigReq(ctrl_, peer_mtu);
    PeerConfigRsp(ctrl_);
  }
  // The peer opens the control channel; our CID for it.
  UINT16 PeerOpensControlChannel(UINT16 peer_mtu = 672) {
    EXPECT_EQ(PeerConnReq(AVCT_PSM, kPeerCtrl, 0x21), L2CAP_CONN_OK);
    ctrl_ = U16(Sigs(L2CAP_CMD_CONN_RSP).back().data, 0);
    PeerConfigReq(ctrl_, peer_mtu);
    PeerConfigRsp(ctrl_);
    return ctrl_;
  }
  // The peer's configuration request on the browsing channel: its MTU and enhanced retransmission.
  void PeerBrowseConfigReq(UINT16 mtu, UINT8 id = 0x41) {
    Bytes req;
    Put16(req, intr_);
    Put16(req, 0);
    req.insert(req.end(), {L2CAP_CFG_TYPE_MTU, 2});
    Put16(req, mtu);
    req.insert(req.end(), {L2CAP_CFG_TYPE_FCR, 9, L2CAP_FCR_ERTM_MODE, 10, 20, 0, 0, 0, 0});
    Put16(req, 1000);
    Sig(L2CAP_CMD_CONFIG_REQ, id, req);
  }
  // Our last configuration response: result and MTU option (0 when absent).
  std::pair<UINT16, UINT16> OurLastConfigRsp() {
    const auto rsps = Sigs(L2CAP_CMD_CONFIG_RSP);
    if (rsps.empty()) return {0xFFFF, 0};
    const Bytes& d = rsps.back().data;
    UINT16 mtu = 0;
    for (size_t i = 6; i + 1 < d.size(); i += 2 + d[i + 1])
      if (d[i] == L2CAP_CFG_TYPE_MTU && i + 3 < d.size()) mtu = U16(d, i + 2);
    return {U16(d, 4), mtu};
  }
  // AVCTP packets we sent on the control channel.
  std::vector<Bytes> CtrlSent() { return Sent(kPeerCtrl); }
  // Messages we sent on the browsing channel: the information of each I-frame.
  std::vector<Bytes> BrowseSent() {
    std::vector<Bytes> out;
    Bytes sdu;
    for (const Bytes& f : Sent(kPeerBr)) {
      if (f.size() < 4 || (f[0] & 0x01) != 0) continue;  // S-frames
      const int sar = f[1] >> 6;
      const size_t skip = sar == 1 ? 4 : 2;  // a start carries the SDU length
      if (sar <= 1) sdu.clear();
      sdu.insert(sdu.end(), f.begin() + skip, f.end() - 2);
      if (sar == 0 || sar == 2) out.push_back(sdu);
    }
    return out;
  }
  void PeerSendsCtrl(const Bytes& avctp) { PeerSends(ctrl_, avctp); }
  // An unsegmented I-frame from the peer on the browsing channel.
  void PeerSendsBrowse(const Bytes& avctp) {
    const Bytes frame = testsupport::FcrFrame(intr_, testsupport::IFrameCtrl(peer_tx_seq_++, 0,
                                                                              testsupport::Sar::kUnsegmented), avctp);
    l2c_rcv_acl_packet(MakeAcl(AclFrame(sec_test::kAclHandle, intr_, Bytes(frame.begin() + 4, frame.end()))));
  }
  UINT8 peer_tx_seq_ = 0;
};

}  // namespace avct_test
