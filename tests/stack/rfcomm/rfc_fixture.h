// Shared fixture of the RFCOMM tests: GKI, BTU, L2CAP, the security manager and RFCOMM in one
// process, the test playing the peer's controller, L2CAP and RFCOMM frames. The peer is a legacy
// device (no Simple Pairing), so services at level 0 pass the security check at once.
#pragma once

#include <string>
#include <vector>

#include "../btm/sec_fixture.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/rfcomm/rfc_int.h"

namespace rfc_test {

using l2c_test::kPeer;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kPeerCid = 0x0070;
constexpr UINT8 kMuxServiceId = 32;

class RfcFixture : public sec_test::SecFixture {
 protected:
  void SetUp() override {
    SecFixture::SetUp();
    ASSERT_EQ(RFCOMM_Init(), BT_PSM_RFCOMM);
    // The multiplexer's own channel passes without security both ways, as after a controller reset.
    BTM_SetSecurityLevel(FALSE, "RFC_MUX", kMuxServiceId, 0, BT_PSM_RFCOMM, 3, 0);
    BTM_SetSecurityLevel(TRUE, "RFC_MUX", kMuxServiceId, 0, BT_PSM_RFCOMM, 3, 0);
  }
  void TearDown() override {
    for (tRFC_MCB& m : rfc_cb.mcb)
      if (m.state != RFC_MX_STATE_IDLE) rfc_mcb_release(&m);
    SecFixture::TearDown();
  }

  // An ACL link from a legacy peer (no Simple Pairing, name known), up and idle.
  void LegacyLink(const BD_ADDR peer = kPeer, UINT16 handle = sec_test::kAclHandle) {
    IncomingLink(peer, handle);
    AnswerInfoReq(handle);
    NameComplete(peer);
    btm_find_dev(peer)->sm4 = BTM_SM4_KNOWN;
    SentLog().clear();
  }

  // ----- The peer's L2CAP ---------------------------------------------------------------------------

  void PeerConnReq(UINT8 id, UINT16 peer_cid = kPeerCid, UINT16 handle = sec_test::kAclHandle) {
    Bytes req;
    Put16(req, BT_PSM_RFCOMM);
    Put16(req, peer_cid);
    PeerSig({{L2CAP_CMD_CONN_REQ, id, req}}, handle);
  }
  // The peer's configuration request, with an MTU option unless `mtu` is 0.
  void PeerConfigReq(UINT16 our_cid, UINT16 mtu, UINT16 handle = sec_test::kAclHandle) {
    Bytes req;
    Put16(req, our_cid);
    Put16(req, 0);
    if (mtu != 0) {
      req.push_back(L2CAP_CFG_TYPE_MTU);
      req.push_back(2);
      Put16(req, mtu);
    }
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 0x31, req}}, handle);
  }
  // The peer accepts our configuration request (the last one sent).
  void PeerConfigRsp(UINT16 our_cid, UINT16 handle = sec_test::kAclHandle) {
    UINT8 id = 0;
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_CONFIG_REQ) id = s.id;
    Bytes rsp;
    Put16(rsp, our_cid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONFIG_RSP, id, rsp}}, handle);
  }
  // Our L2CAP connection request to the peer: its id and our CID.
  bool OurConnReq(UINT8* id, UINT16* our_cid) {
    for (const auto& s : SentSigs()) {
      if (s.code == L2CAP_CMD_CONN_REQ && U16(s.data, 0) == BT_PSM_RFCOMM) {
        *id = s.id;
        *our_cid = U16(s.data, 2);
        return true;
      }
    }
    return false;
  }
  void PeerConnRsp(UINT8 id, UINT16 our_cid, UINT16 result, UINT16 peer_cid = kPeerCid,
                   UINT16 handle = sec_test::kAclHandle) {
    Bytes rsp;
    Put16(rsp, result == 0 ? peer_cid : 0);
    Put16(rsp, our_cid);
    Put16(rsp, result);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONN_RSP, id, rsp}}, handle);
  }

  // The peer opens L2CAP and DLCI 0 as initiator; our CID. `mtu` 0 leaves the MTU option out.
  UINT16 PeerOpensMux(UINT16 mtu = 1691, bool send_sabme = true) {
    PeerConnReq(5);
    const UINT16 cid = OurCidFromConnRsp();
    PeerConfigReq(cid, mtu);
    PeerConfigRsp(cid);
    if (send_sabme) PeerFrame(cid, WithFcs({0x03, 0x3F, 0x01}));
    return cid;
  }
  // We open L2CAP and DLCI 0 as initiator (the test starts the multiplexer); our CID.
  UINT16 WeOpenMux(tRFC_MCB* p_mcb) {
    RFCOMM_StartReq(p_mcb);
    UINT8 id = 0;
    UINT16 cid = 0;
    EXPECT_TRUE(OurConnReq(&id, &cid));
    PeerConnRsp(id, cid, 0);
    PeerConfigReq(cid, 1691);
    PeerConfigRsp(cid);
    PeerFrame(cid, WithFcs({0x03, 0x73, 0x01}));  // UA on DLCI 0, a response of the acceptor
    return cid;
  }
  UINT16 OurCidFromConnRsp() {
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP) return U16(s.data, 0);
    return 0;
  }
  std::vector<UINT16> ConnRspResults() {
    std::vector<UINT16> out;
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP) out.push_back(U16(s.data, 4));
    return out;
  }
  bool SentDiscReq() {
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_DISC_REQ) return true;
    return false;
  }

  // ----- The peer's RFCOMM -------------------------------------------------------------------------

  static Bytes WithFcs(Bytes frame) {
    const bool uih = (frame[1] & ~RFCOMM_PF) == RFCOMM_UIH;
    frame.push_back(rfc_fcs_calc(uih ? 2 : 3, frame.data()));
    return frame;
  }
  // A UIH frame on DLCI 0 carrying a multiplexer command, from the peer with address C/R `cr`.
  static Bytes MxFrame(UINT8 address, const Bytes& command) {
    Bytes f = {address, RFCOMM_UIH, static_cast<UINT8>((command.size() << 1) | 1)};
    f.insert(f.end(), command.begin(), command.end());
    f.push_back(rfc_fcs_calc(2, f.data()));
    return f;
  }
  void PeerFrame(UINT16 our_cid, const Bytes& frame, UINT16 handle = sec_test::kAclHandle) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(handle, our_cid, frame)));
  }
  // RFCOMM frames we sent to the peer since the log was cleared, oldest first.
  static std::vector<Bytes> Frames(UINT16 peer_cid = kPeerCid) {
    std::vector<Bytes> out;
    for (const SentPacket& s : SentData())
      if (U16(s.bytes, 6) == peer_cid) out.emplace_back(s.bytes.begin() + 8, s.bytes.end());
    return out;
  }
  static std::string FramesHex(UINT16 peer_cid = kPeerCid) {
    std::string out;
    for (const Bytes& f : Frames(peer_cid)) out += testsupport::Hex(f) + "\n";
    return out;
  }

  static tRFC_MCB* Mcb(const BD_ADDR peer = kPeer) {
    for (tRFC_MCB& m : rfc_cb.mcb)
      if (m.state != RFC_MX_STATE_IDLE && std::memcmp(m.bd_addr, peer, BD_ADDR_LEN) == 0) return &m;
    return nullptr;
  }
};

}  // namespace rfc_test
