// Shared fixture of the GAP tests: GKI, BTU, L2CAP, the inquiry layer and GAP in one process on the
// L2CAP fixture. The test plays the controller (HCI events through the BTU's dispatcher) and the
// peer's L2CAP (signalling and data on an ACL link that is up).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_int.h"
#include "stack/gap/gap_api.h"
#include "stack/gap/gap_int.h"
#include "stack/l2cap/l2c_fixture.h"

namespace gap_test {

using l2c_test::kHandle;
using l2c_test::kPeer;
using l2c_test::SentSig;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kPeerCid = 0x0070;
constexpr UINT8 kServiceId = 40;

constexpr UINT16 OP_INQUIRY = 0x0401;
constexpr UINT16 OP_RMT_NAME = 0x0419;
constexpr UINT16 OP_PERIODIC_INQ = 0x0403;
constexpr UINT16 OP_EXIT_PERIODIC = 0x0404;
constexpr UINT16 OP_SET_EVENT_FILTER = 0x0C05;
constexpr UINT16 OP_WRITE_DEV_CLASS = 0x0C24;
constexpr UINT8 EVT_INQ_COMPLETE = 0x01;
constexpr UINT8 EVT_RMT_NAME = 0x07;
constexpr UINT8 EVT_CMD_COMPLETE = 0x0E;
constexpr UINT8 EVT_CMD_STATUS = 0x0F;
constexpr UINT8 EVT_NUM_COMPLETED_PKTS = 0x13;
constexpr UINT8 EVT_INQ_RESULT_RSSI = 0x22;

// What GAP's callbacks saw.
struct Seen {
  std::vector<UINT16> events;                       // request-block and find-address events, in order
  std::vector<tBTM_INQ_RESULTS> results;
  std::vector<tGAP_INQ_CMPL> inq_cmpl;
  std::vector<tBTM_REMOTE_DEV_NAME> names;
  std::vector<tGAP_FINDADDR_RESULTS> found;
  std::vector<std::pair<UINT16, UINT16>> conn;      // handle, event
};
inline Seen& seen() {
  static Seen s;
  return s;
}

inline void OnGap(UINT16 event, void* p) {
  seen().events.push_back(event);
  switch (event) {
    case GAP_EVT_INQUIRY_RESULTS: seen().results.push_back(*static_cast<tBTM_INQ_RESULTS*>(p)); break;
    case GAP_EVT_INQUIRY_COMPLETE: seen().inq_cmpl.push_back(*static_cast<tGAP_INQ_CMPL*>(p)); break;
    case GAP_EVT_REM_NAME_COMPLETE: seen().names.push_back(*static_cast<tBTM_REMOTE_DEV_NAME*>(p)); break;
    case GAP_EVT_FIND_ADDR_COMPLETE: seen().found.push_back(*static_cast<tGAP_FINDADDR_RESULTS*>(p)); break;
    default: break;
  }
}
inline void OnConn(UINT16 handle, UINT16 event) { seen().conn.push_back({handle, event}); }

// Addresses as the tests write them (most significant byte first, as BD_ADDR keeps them).
inline Bytes WireAddr(const BD_ADDR a) { return {a[5], a[4], a[3], a[2], a[1], a[0]}; }

class GapFixture : public l2c_test::L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    // The inquiry layer on the BTU's device defaults (device control is the fixture's).
    btm_inq_install_seams();
    std::memset(&btm_cb.devcb, 0, sizeof(btm_cb.devcb));
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_devctl_seams.btm_inq_db_init();
    btm_devctl_seams.btm_set_default_scan_params(18, 2048, 18, 4096);
    GAP_Init();
    seen() = Seen{};
    SentLog().clear();
  }
  void TearDown() override {
    for (UINT16 h = 0; h < GAP_MAX_CONNECTIONS; ++h) GAP_ConnClose(h);
    L2capFixture::TearDown();
  }

  // ----- The controller ------------------------------------------------------------------------

  std::vector<UINT16> SentOpcodes() {
    std::vector<UINT16> out;
    for (const SentPacket& s : SentLog())
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD) out.push_back(U16(s.bytes, 0));
    return out;
  }
  void CmdStatus(UINT16 opcode, UINT8 status = 0) {
    Deliver(EVT_CMD_STATUS, {status, 1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
  }
  void CmdComplete(UINT16 opcode, UINT8 status = 0) {
    Deliver(EVT_CMD_COMPLETE, {1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8), status});
  }
  // Answers the filter clear and the Inquiry of an inquiry without a filter condition.
  void InquiryGoesOut() {
    CmdComplete(OP_SET_EVENT_FILTER);
    CmdStatus(OP_INQUIRY);
  }
  // One Inquiry Result with RSSI per device.
  void Found(const std::vector<const UINT8*>& devices) {
    Bytes e{static_cast<UINT8>(devices.size())};
    for (const UINT8* d : devices) {
      const Bytes a = WireAddr(d);
      e.insert(e.end(), a.begin(), a.end());
      e.insert(e.end(), {0x01, 0x00, 0x0C, 0x02, 0x5A, 0x34, 0x12, static_cast<UINT8>(-50)});
    }
    Deliver(EVT_INQ_RESULT_RSSI, e);
  }
  void InquiryComplete(UINT8 status = 0) { Deliver(EVT_INQ_COMPLETE, {status}); }
  void NameComplete(const BD_ADDR addr, const std::string& name, UINT8 status = 0) {
    Bytes e{status};
    const Bytes a = WireAddr(addr);
    e.insert(e.end(), a.begin(), a.end());
    Bytes n(name.begin(), name.end());
    n.resize(BTM_MAX_REM_NAME_LEN, 0);
    e.insert(e.end(), n.begin(), n.end());
    Deliver(EVT_RMT_NAME, e);
  }
  // The addresses of the Remote_Name_Requests sent since the log was cleared.
  std::vector<Bytes> NameRequests() {
    std::vector<Bytes> out;
    for (const SentPacket& s : SentLog())
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD && U16(s.bytes, 0) == OP_RMT_NAME)
        out.push_back(Bytes(s.bytes.begin() + 3, s.bytes.begin() + 9));
    return out;
  }

  // ----- The peer's L2CAP ----------------------------------------------------------------------

  static Bytes MtuOption(UINT16 mtu) { return {0x01, 0x02, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)}; }

  // The peer asks for a channel on `psm`; returns our CID from the answer (0 when none came).
  UINT16 PeerConnects(UINT16 psm = kPsm, UINT8 id = 0x21) {
    Bytes req;
    Put16(req, psm);
    Put16(req, kPeerCid);
    PeerSig({{L2CAP_CMD_CONN_REQ, id, req}});
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP && s.id == id && U16(s.data, 4) == L2CAP_CONN_OK) return U16(s.data, 0);
    return 0;
  }
  // Our connection request's CID and id (the last one sent).
  std::pair<UINT16, UINT8> OurConnReq() {
    std::pair<UINT16, UINT8> out{0, 0};
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_REQ) out = {U16(s.data, 2), s.id};
    return out;
  }
  void PeerAccepts(UINT16 lcid, UINT8 id) {
    Bytes rsp;
    Put16(rsp, kPeerCid);
    Put16(rsp, lcid);
    Put16(rsp, L2CAP_CONN_OK);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONN_RSP, id, rsp}});
  }
  void PeerConfig(UINT16 lcid, const Bytes& options, UINT8 id = 0x31) {
    Bytes req;
    Put16(req, lcid);
    Put16(req, 0);
    req.insert(req.end(), options.begin(), options.end());
    PeerSig({{L2CAP_CMD_CONFIG_REQ, id, req}});
  }
  // Answers every configuration request we sent on `lcid` with `result`.
  void AnswerOurConfig(UINT16 lcid, UINT16 result = L2CAP_CFG_OK) {
    for (const SentSig& s : SentSigs()) {
      if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
      Bytes rsp;
      Put16(rsp, lcid);  // the requester's CID
      Put16(rsp, 0);
      Put16(rsp, result);
      PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}});
    }
  }
  // Both configurations done on a channel the peer or we opened.
  void Configure(UINT16 lcid, UINT16 peer_mtu) {
    PeerConfig(lcid, MtuOption(peer_mtu));
    AnswerOurConfig(lcid);
    SentLog().clear();
  }
  void PeerData(UINT16 lcid, const Bytes& sdu) { l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, lcid, sdu))); }

  // Our SDUs on the peer's CID, put back together from the ACL packets sent since the log was
  // cleared.
  static std::vector<Bytes> SentSdus() {
    std::vector<Bytes> out;
    size_t want = 0;
    for (const SentPacket& s : SentData()) {
      const bool start = (U16(s.bytes, 0) & 0x3000) != 0x1000;
      if (start) {
        want = U16(s.bytes, 4);
        if (U16(s.bytes, 6) != kPeerCid) continue;
        out.push_back(Bytes(s.bytes.begin() + 8, s.bytes.end()));
      } else if (!out.empty()) {
        out.back().insert(out.back().end(), s.bytes.begin() + 4, s.bytes.end());
      }
    }
    (void)want;
    return out;
  }
  static bool SentDisconnect(UINT16 lcid) {
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_DISC_REQ && U16(s.data, 2) == lcid) return true;
    return false;
  }
  void PeerDisconnects(UINT16 lcid, UINT8 id = 0x41) {
    Bytes req;
    Put16(req, lcid);
    Put16(req, kPeerCid);
    PeerSig({{L2CAP_CMD_DISC_REQ, id, req}});
  }

  // A server on kPsm for anyone, opened by the peer and configured: connected.
  UINT16 OpenServer(const L2C_CFG_INFO* p_cfg, UINT16 peer_mtu, UINT16* p_lcid) {
    const UINT16 h = GAP_ConnOpen("gap test", kServiceId, TRUE, nullptr, kPsm, p_cfg, BTM_SEC_NONE, 0, OnConn);
    EXPECT_NE(h, GAP_INVALID_HANDLE);
    const UINT16 lcid = PeerConnects();
    EXPECT_NE(lcid, 0);
    Configure(lcid, peer_mtu);
    *p_lcid = lcid;
    return h;
  }

  static L2C_CFG_INFO MtuConfig(UINT16 mtu) {
    L2C_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = mtu;
    return cfg;
  }

  static UINT16 BuffersInUse() {
    UINT16 n = 0;
    for (UINT8 pool = 0; pool < 4; ++pool) n = static_cast<UINT16>(n + GKI_poolinuse(pool));
    return n;
  }
};

}  // namespace gap_test
