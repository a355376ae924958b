// Shared fixture of the HID tests: the security fixture with the peer's L2CAP played on the
// control and interrupt PSMs of one authenticated, encrypted link.
#pragma once

#include <vector>

#include "../btm/sec_fixture.h"
#include "stack/hid/hid_defs.h"

namespace hid_test {

using l2c_test::kPeer;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kPeerCtrl = 0x0070;
constexpr UINT16 kPeerIntr = 0x0071;

class HidPeerFixture : public sec_test::SecFixture {
 protected:
  // A link from the peer, up, authenticated and encrypted.
  void Link() {
    IncomingLink(kPeer, sec_test::kAclHandle);
    AnswerInfoReq(sec_test::kAclHandle);
    NameComplete(kPeer);
    tBTM_SEC_DEV* p = btm_find_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
    SentLog().clear();
  }

  void Sig(UINT8 code, UINT8 id, const Bytes& data) { PeerSig({{code, id, data}}, sec_test::kAclHandle); }
  std::vector<l2c_test::SentSig> Sigs(UINT8 code) {
    std::vector<l2c_test::SentSig> out;
    for (const auto& s : SentSigs())
      if (s.code == code) out.push_back(s);
    return out;
  }
  void PeerConfigReq(UINT16 our_cid, UINT16 mtu) {
    Bytes req;
    Put16(req, our_cid);
    Put16(req, 0);
    req.insert(req.end(), {L2CAP_CFG_TYPE_MTU, 2});
    Put16(req, mtu);
    Sig(L2CAP_CMD_CONFIG_REQ, 0x31, req);
  }
  // The peer accepts our last configuration request of `our_cid`.
  void PeerConfigRsp(UINT16 our_cid) {
    for (const auto& s : Sigs(L2CAP_CMD_CONFIG_REQ)) {
      if (U16(s.data, 0) != peer_cid_of(our_cid)) continue;
      Bytes rsp;
      Put16(rsp, our_cid);
      Put16(rsp, 0);
      Put16(rsp, 0);
      Sig(L2CAP_CMD_CONFIG_RSP, s.id, rsp);
    }
  }
  UINT16 peer_cid_of(UINT16 our_cid) const { return our_cid == ctrl_ ? kPeerCtrl : kPeerIntr; }
  // Our connection request for `psm` is accepted; our CID.
  UINT16 AcceptOurConnReq(UINT16 psm, UINT16 peer_cid) {
    for (const auto& s : Sigs(L2CAP_CMD_CONN_REQ)) {
      if (U16(s.data, 0) != psm) continue;
      const UINT16 our = U16(s.data, 2);
      Bytes rsp;
      Put16(rsp, peer_cid);
      Put16(rsp, our);
      Put16(rsp, 0);
      Put16(rsp, 0);
      Sig(L2CAP_CMD_CONN_RSP, s.id, rsp);
      return our;
    }
    ADD_FAILURE() << "no connection request for PSM " << psm;
    return 0;
  }

  // The device sends one HID packet on one of our channels.
  void PeerSends(UINT16 our_cid, const Bytes& hid) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(sec_test::kAclHandle, our_cid, hid)));
  }

  // HID packets we sent to the device's channel `peer_cid`, reassembled from ACL fragments.
  std::vector<Bytes> Sent(UINT16 peer_cid) {
    std::vector<Bytes> out;
    Bytes pending;
    for (const SentPacket& s : SentLog()) {
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 4) continue;
      const Bytes frag(s.bytes.begin() + 4, s.bytes.end());
      if ((U16(s.bytes, 0) & 0x3000) == 0x1000) pending.insert(pending.end(), frag.begin(), frag.end());
      else pending = frag;
      if (pending.size() >= 4 && pending.size() == 4u + U16(pending, 0)) {
        if (U16(pending, 2) == peer_cid) out.emplace_back(pending.begin() + 4, pending.end());
        pending.clear();
      }
    }
    return out;
  }

  // The peer asks for a channel of `psm`; the result of our answer.
  UINT16 PeerConnReq(UINT16 psm, UINT16 peer_cid, UINT8 id) {
    Bytes req;
    Put16(req, psm);
    Put16(req, peer_cid);
    Sig(L2CAP_CMD_CONN_REQ, id, req);
    const auto rsps = Sigs(L2CAP_CMD_CONN_RSP);
    return rsps.empty() ? UINT16{0xFFFF} : U16(rsps.back().data, 4);
  }

  // The peer answers each of our disconnect requests.
  void PeerDiscRsps() {
    for (const auto& s : Sigs(L2CAP_CMD_DISC_REQ)) Sig(L2CAP_CMD_DISC_RSP, s.id, s.data);
  }

  UINT16 ctrl_ = 0;
  UINT16 intr_ = 0;
};

}  // namespace hid_test
