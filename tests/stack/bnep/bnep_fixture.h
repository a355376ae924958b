// Shared fixture of the BNEP tests: GKI, BTU, L2CAP, the security manager and BNEP in one process,
// the test playing the peer's controller and its L2CAP on PSM 15. The peer is a legacy device
// whose link is already authenticated and encrypted, so only a service's authorisation decides
// a security check. Records what BNEP tells its profile.
#pragma once

#include <string>
#include <vector>

#include "../btm/sec_fixture.h"
#include "stack/bnep/bnep_int.h"
#include "stack/l2cap/l2c_int.h"

namespace bnep_test {

using l2c_test::kPeer;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kPeerCid = 0x0070;
constexpr UINT16 kPanu = 0x1115;
constexpr UINT16 kNap = 0x1116;
constexpr UINT8 kPanuServiceId = 15;
constexpr UINT8 kNapServiceId = 17;
const BD_ADDR kOurAddr = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x01};

inline tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

inline std::string Addr(const UINT8* a) {
  char s[20];
  std::snprintf(s, sizeof(s), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

// What the profile heard.
struct Heard {
  std::vector<std::string> states;  // "handle:result:role_change"
  std::vector<std::string> conn_inds;  // "handle:remote:local:role_change"
  struct Frame {
    std::string src, dst;
    UINT16 protocol;
    Bytes data;
    bool ext;
  };
  std::vector<Frame> frames;
  std::vector<std::string> filters;  // "p|m:indication:result:len"
  std::vector<UINT8> flow;
};
inline Heard& H() {
  static Heard h;
  return h;
}

inline void OnConnInd(UINT16 handle, const BD_ADDR, const tBT_UUID* remote, const tBT_UUID* local, BOOLEAN rc) {
  char s[64];
  std::snprintf(s, sizeof(s), "%d:%04X:%04X:%d", handle, remote->uu.uuid16, local->uu.uuid16, rc);
  H().conn_inds.push_back(s);
}
inline void OnState(UINT16 handle, const BD_ADDR, UINT8 result, BOOLEAN rc) {
  H().states.push_back(std::to_string(handle) + ":" + std::to_string(result) + ":" + std::to_string(rc));
}
inline void OnDataBuf(UINT16, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  H().frames.push_back({Addr(src), Addr(dst), protocol, Bytes(p, p + p_buf->len), ext != FALSE});
  GKI_freebuf(p_buf);
}
inline void OnFilter(UINT16, BOOLEAN ind, UINT8 result, UINT16 len, const UINT8*) {
  H().filters.push_back("p:" + std::to_string(ind) + ":" + std::to_string(result) + ":" + std::to_string(len));
}
inline void OnMFilter(UINT16, BOOLEAN ind, UINT8 result, UINT16 len, const UINT8*) {
  H().filters.push_back("m:" + std::to_string(ind) + ":" + std::to_string(result) + ":" + std::to_string(len));
}
inline void OnFlow(UINT16, UINT8 event) { H().flow.push_back(event); }

class BnepFixture : public sec_test::SecFixture {
 protected:
  void SetUp() override {
    SecFixture::SetUp();
    H() = {};
    std::memcpy(btu_default_dev.local_addr, kOurAddr, BD_ADDR_LEN);
    bnep_install_seams();
    BNEP_Init();
    tBNEP_REGISTER reg{};
    reg.p_conn_ind_cb = with_conn_ind_ ? OnConnInd : nullptr;
    reg.p_conn_state_cb = OnState;
    reg.p_data_buf_cb = OnDataBuf;
    reg.p_filter_ind_cb = OnFilter;
    reg.p_mfilter_ind_cb = OnMFilter;
    reg.p_tx_data_flow_cb = OnFlow;
    ASSERT_EQ(BNEP_Register(&reg), BNEP_SUCCESS);
    ASSERT_NE(BNEP_GetMyBdAddr(), nullptr);
    // PSM 15 without requirements for both roles, the channel being our role's UUID.
    for (BOOLEAN orig : {FALSE, TRUE}) {
      BTM_SetSecurityLevel(orig, "PANU", kPanuServiceId, BTM_SEC_NONE, BT_PSM_BNEP, BNEP_SEC_PROTOCOL, kPanu);
      BTM_SetSecurityLevel(orig, "NAP", kNapServiceId, BTM_SEC_NONE, BT_PSM_BNEP, BNEP_SEC_PROTOCOL, kNap);
    }
  }
  void TearDown() override {
    for (tBNEP_CONN& b : bnep_cb.bcb)
      if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
    SecFixture::TearDown();
  }

  bool with_conn_ind_ = false;
  UINT16 acl_ = sec_test::kAclHandle;  // the link the peer helpers below play on

  // An ACL link from a legacy peer, up, authenticated and encrypted; the helpers play on it.
  void Link(const BD_ADDR peer = kPeer, UINT16 acl = sec_test::kAclHandle) {
    acl_ = acl;
    IncomingLink(peer, acl);
    AnswerInfoReq(acl);
    NameComplete(peer);
    tBTM_SEC_DEV* p = btm_find_dev(peer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
    testsupport::SentLog().clear();
  }

  // ----- The peer's L2CAP ---------------------------------------------------------------------------

  void PeerConnReq(UINT8 id, UINT16 peer_cid = kPeerCid) {
    Bytes req;
    Put16(req, BT_PSM_BNEP);
    Put16(req, peer_cid);
    PeerSig({{L2CAP_CMD_CONN_REQ, id, req}}, acl_);
  }
  // The peer's configuration request, with an MTU option unless `mtu` is 0.
  void PeerConfigReq(UINT16 our_cid, UINT16 mtu, UINT8 id = 0x31) {
    Bytes req;
    Put16(req, our_cid);
    Put16(req, 0);
    if (mtu != 0) {
      req.push_back(L2CAP_CFG_TYPE_MTU);
      req.push_back(2);
      Put16(req, mtu);
    }
    PeerSig({{L2CAP_CMD_CONFIG_REQ, id, req}}, acl_);
  }
  void PeerConfigRsp(UINT16 our_cid) {
    UINT8 id = 0;
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_CONFIG_REQ) id = s.id;
    Bytes rsp;
    Put16(rsp, our_cid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONFIG_RSP, id, rsp}}, acl_);
  }
  void PeerConnRsp(UINT8 id, UINT16 our_cid, UINT16 result) {
    Bytes rsp;
    Put16(rsp, result == 0 ? kPeerCid : 0);
    Put16(rsp, our_cid);
    Put16(rsp, result);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONN_RSP, id, rsp}}, acl_);
  }
  // The peer answers our last disconnect request.
  void PeerDiscRsp() {
    for (const auto& s : Sigs(L2CAP_CMD_DISC_REQ)) {
      PeerSig({{L2CAP_CMD_DISC_RSP, s.id, s.data}}, acl_);
      return;
    }
  }
  // L2CAP's report that the channel is (no longer) congested.
  static void Congestion(UINT16 our_cid, bool congested) {
    bnep_cb.reg_info.pL2CA_CongestionStatus_Cb(our_cid, congested ? TRUE : FALSE);
  }
  // The payload of a BNEP frame from the peer.
  void PeerFrame(UINT16 our_cid, const Bytes& frame) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(acl_, our_cid, frame)));
  }
  // Signalling sent since the log was cleared, of this code.
  std::vector<l2c_test::SentSig> Sigs(UINT8 code) {
    std::vector<l2c_test::SentSig> out;
    for (const auto& s : SentSigs())
      if (s.code == code) out.push_back(s);
    return out;
  }
  // BNEP frames we sent to the peer since the log was cleared, oldest first, as hex.
  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const SentPacket& s : SentData())
      if (U16(s.bytes, 6) == kPeerCid && (U16(s.bytes, 0) & 0x0FFF) == acl_) out.push_back(testsupport::Hex(Bytes(s.bytes.begin() + 8, s.bytes.end())));
    return out;
  }

  // We connect PANU -> NAP and the peer plays along up to (not including) the setup response;
  // our CID.
  UINT16 WeOpen(UINT16* p_handle, UINT16 peer_mtu = BNEP_MTU_SIZE) {
    const tBT_UUID src = Uuid16(kPanu), dst = Uuid16(kNap);
    EXPECT_EQ(BNEP_Connect(kPeer, &src, &dst, p_handle), BNEP_SUCCESS);
    const auto reqs = Sigs(L2CAP_CMD_CONN_REQ);
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return 0;
    const UINT16 cid = U16(reqs[0].data, 2);
    PeerConnRsp(reqs[0].id, cid, 0);
    PeerConfigReq(cid, peer_mtu);
    PeerConfigRsp(cid);
    return cid;
  }
  // The same, with the peer accepting the setup.
  UINT16 WeConnect(UINT16* p_handle) {
    const UINT16 cid = WeOpen(p_handle);
    PeerFrame(cid, {0x01, 0x02, 0x00, 0x00});
    testsupport::SentLog().clear();
    H() = {};
    return cid;
  }
  // The peer connects and asks NAP -> PANU... as given; our CID.
  UINT16 PeerOpens() {
    PeerConnReq(5);
    UINT16 cid = 0;
    for (const auto& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP) cid = U16(s.data, 0);
    PeerConfigReq(cid, BNEP_MTU_SIZE);
    PeerConfigRsp(cid);
    return cid;
  }
};

}  // namespace bnep_test
