// GAP's connection service on an ACL link that is up, the test playing the peer's L2CAP: opening as
// server and client, data both ways with congestion, the shared PSM registration, the address a
// server waits for, the buffer checks, and closing from either side.
#include <gtest/gtest.h>

#include <numeric>

#include "gap_fixture.h"
#include "stack/btm/btm_sec_int.h"

namespace gap_test {
namespace {

class GapConnTest : public GapFixture {
 protected:
  void SetUp() override {
    GapFixture::SetUp();
    ConnectLink();
    AnswerInfoReq();
    SentLog().clear();
  }
  // Gives the controller back `n` ACL buffers.
  void Completed(UINT16 n) {
    Deliver(EVT_NUM_COMPLETED_PKTS, {1, static_cast<UINT8>(kHandle), static_cast<UINT8>(kHandle >> 8),
                                     static_cast<UINT8>(n), static_cast<UINT8>(n >> 8)});
  }
  static Bytes Pattern(size_t n, UINT8 seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i * 7 + seed + i / 251);
    return b;
  }
};

TEST_F(GapConnTest, ServerCarriesTenKilobytesEachWayAndReportsCongestion) {
  const L2C_CFG_INFO cfg = MtuConfig(L2CAP_MTU_SIZE);
  UINT16 lcid = 0;
  const UINT16 h = OpenServer(&cfg, 1000, &lcid);
  ASSERT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_OPENED}}));
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), 1000);
  EXPECT_EQ(GAP_ConnGetL2CAPCid(h), lcid);
  ASSERT_NE(GAP_ConnGetRemoteAddr(h), nullptr);
  EXPECT_EQ(bdaddr_cmp(GAP_ConnGetRemoteAddr(h), kPeer), 0);

  // The peer sends 10 kB in SDUs of up to 1000 bytes; we read them back in odd pieces.
  const Bytes in = Pattern(10 * 1024, 3);
  for (size_t at = 0; at < in.size(); at += 1000)
    PeerData(lcid, Bytes(in.begin() + at, in.begin() + std::min(in.size(), at + 1000)));
  EXPECT_EQ(seen().conn.size(), 1u + 11u);
  EXPECT_EQ(seen().conn.back().second, GAP_EVT_CONN_DATA_AVAIL);
  UINT32 queued = 0;
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &queued), GAP_SUCCESS);
  EXPECT_EQ(queued, in.size());
  Bytes got;
  UINT8 piece[333];
  UINT16 n = 0;
  while (GAP_ConnReadData(h, piece, sizeof(piece), &n) == GAP_SUCCESS) got.insert(got.end(), piece, piece + n);
  EXPECT_EQ(got, in);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &queued), GAP_SUCCESS);
  EXPECT_EQ(queued, 0u);

  // 10 kB out while the controller takes nothing: L2CAP's channel quota fills and GAP holds the
  // rest until the channel drains.
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  ASSERT_NE(p_ccb, nullptr);
  l2cb.controller_xmit_window = 0;
  p_ccb->buff_quota = 4;
  const Bytes out = Pattern(10 * 1024, 11);
  seen().conn.clear();
  UINT16 written = 0;
  EXPECT_EQ(GAP_ConnWriteData(h, out.data(), static_cast<UINT16>(out.size()), &written), GAP_SUCCESS);
  EXPECT_EQ(written, out.size());
  ASSERT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_CONGESTED}}));
  EXPECT_GT(gap_cb.ccb_pool[h].tx_queue.count, 0);
  for (int i = 0; i < 100 && (gap_cb.ccb_pool[h].tx_queue.count > 0 || p_ccb->xmit_hold_q.count > 0); ++i) Completed(2);
  const std::vector<Bytes> sdus = SentSdus();
  Bytes sent;
  for (const Bytes& s : sdus) {
    EXPECT_LE(s.size(), 1000u);
    sent.insert(sent.end(), s.begin(), s.end());
  }
  EXPECT_EQ(sdus.size(), 11u);
  EXPECT_EQ(sent, out);
  int congested = 0, uncongested = 0;
  for (const auto& e : seen().conn) {
    congested += e.second == GAP_EVT_CONN_CONGESTED;
    uncongested += e.second == GAP_EVT_CONN_UNCONGESTED;
  }
  EXPECT_GE(uncongested, 1);
  EXPECT_EQ(congested, uncongested);
}

// The peer configures the open channel again: our answer and our own request, the channel open
// without a second open event, and what we write from then on cut to the new MTU.
TEST_F(GapConnTest, ThePeerConfiguringTheOpenChannelAgainKeepsItOpenWithTheNewMtu) {
  const L2C_CFG_INFO cfg = MtuConfig(L2CAP_MTU_SIZE);
  UINT16 lcid = 0;
  const UINT16 h = OpenServer(&cfg, 1000, &lcid);
  seen().conn.clear();
  const auto r = PeerReconfigures(lcid, 300);
  EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK);
  EXPECT_EQ(r.our_reqs, 1);
  EXPECT_TRUE(r.open);
  EXPECT_TRUE(seen().conn.empty());
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), 300);
  SentLog().clear();
  const Bytes out = Pattern(700, 5);
  UINT16 written = 0;
  EXPECT_EQ(GAP_ConnWriteData(h, out.data(), static_cast<UINT16>(out.size()), &written), GAP_SUCCESS);
  Bytes sent;
  for (const Bytes& sdu : SentSdus()) {
    EXPECT_LE(sdu.size(), 300u);
    sent.insert(sent.end(), sdu.begin(), sdu.end());
  }
  EXPECT_EQ(sent, out);
}

TEST_F(GapConnTest, ClientOpensAndBufferWritesAreChecked) {
  const L2C_CFG_INFO cfg = MtuConfig(L2CAP_MTU_SIZE);
  const UINT16 h = GAP_ConnOpen("gap client", kServiceId, FALSE, kPeer, kPsm, &cfg, BTM_SEC_NONE, 0, OnConn);
  ASSERT_NE(h, GAP_INVALID_HANDLE);
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), L2CAP_MTU_SIZE);  // until configured
  const auto [lcid, id] = OurConnReq();
  ASSERT_NE(lcid, 0);
  EXPECT_EQ(GAP_ConnGetL2CAPCid(h), lcid);
  SentLog().clear();
  PeerAccepts(lcid, id);
  // Our configuration request asks for the MTU we were given.
  bool mtu_asked = false;
  for (const SentSig& s : SentSigs())
    mtu_asked |= s.code == L2CAP_CMD_CONFIG_REQ && s.data.size() >= 8 && U16(s.data, 6) == L2CAP_MTU_SIZE;
  EXPECT_TRUE(mtu_asked);
  // A peer that names no MTU takes the default.
  PeerConfig(lcid, {});
  AnswerOurConfig(lcid);
  SentLog().clear();
  ASSERT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_OPENED}}));
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), L2CAP_DEFAULT_MTU);

  auto buffer = [](UINT16 offset, UINT16 len) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len)));
    p->offset = offset;
    p->len = len;
    p->event = 0;
    p->layer_specific = 0;
    std::memset(reinterpret_cast<UINT8*>(p + 1) + offset, 0x5C, len);
    return p;
  };
  const UINT16 before = BuffersInUse();
  EXPECT_EQ(GAP_ConnBTWrite(h, buffer(12, 20)), GAP_ERR_BUF_OFFSET);
  EXPECT_EQ(GAP_ConnBTWrite(7, buffer(13, 20)), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(GAP_ConnBTWrite(GAP_MAX_CONNECTIONS, buffer(13, 20)), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(BuffersInUse(), before);
  EXPECT_TRUE(SentSdus().empty());
  EXPECT_EQ(GAP_ConnBTWrite(h, buffer(13, 20)), GAP_SUCCESS);
  ASSERT_EQ(SentSdus().size(), 1u);
  EXPECT_EQ(SentSdus()[0], Bytes(20, 0x5C));
  // Writes in SDUs of the peer's MTU.
  SentLog().clear();
  const Bytes out(1500, 0x3E);
  UINT16 written = 0;
  EXPECT_EQ(GAP_ConnWriteData(h, out.data(), 1500, &written), GAP_SUCCESS);
  EXPECT_EQ(written, 1500);
  std::vector<size_t> sizes;
  for (const Bytes& s : SentSdus()) sizes.push_back(s.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{672, 672, 156}));
  // Buffer reads hand over whole SDUs.
  PeerData(lcid, Bytes(30, 0x01));
  BT_HDR* p_buf = nullptr;
  EXPECT_EQ(GAP_ConnBTRead(h, &p_buf), GAP_SUCCESS);
  ASSERT_NE(p_buf, nullptr);
  EXPECT_EQ(p_buf->len, 30);
  GKI_freebuf(p_buf);
  EXPECT_EQ(GAP_ConnBTRead(h, &p_buf), GAP_NO_DATA_AVAIL_IN_QUEUE);
  EXPECT_EQ(p_buf, nullptr);

  // Our close sends the disconnection and frees the handle at once.
  EXPECT_EQ(GAP_ConnClose(h), GAP_SUCCESS);
  EXPECT_TRUE(SentDisconnect(lcid));
  EXPECT_EQ(GAP_ConnClose(h), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(seen().conn.back().second, GAP_EVT_CONN_DATA_AVAIL);  // no event for our own close
}

TEST_F(GapConnTest, OpenRefusals) {
  const BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(GAP_ConnOpen("c", kServiceId, FALSE, nullptr, kPsm, nullptr, 0, 0, OnConn), GAP_INVALID_HANDLE);
  EXPECT_EQ(GAP_ConnOpen("c", kServiceId, FALSE, any, kPsm, nullptr, 0, 0, OnConn), GAP_INVALID_HANDLE);
  EXPECT_EQ(GAP_ConnOpen("s", kServiceId, TRUE, nullptr, 0x1000, nullptr, 0, 0, OnConn), GAP_INVALID_HANDLE);  // even
  // None of these kept a record or a registration.
  for (const tGAP_CCB& c : gap_cb.ccb_pool) EXPECT_EQ(c.con_state, GAP_CCB_STATE_IDLE);
  EXPECT_EQ(l2cu_find_rcb_by_psm(kPsm), nullptr);
  // Eight records, then no more.
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; ++i)
    EXPECT_EQ(GAP_ConnOpen("s", kServiceId, TRUE, any, static_cast<UINT16>(kPsm + 2 * i), nullptr, 0, 0, OnConn), i);
  EXPECT_EQ(GAP_ConnOpen("s", kServiceId, TRUE, any, 0x1101, nullptr, 0, 0, OnConn), GAP_INVALID_HANDLE);
  // Listening is not connected.
  UINT32 count = 7;
  EXPECT_EQ(GAP_GetRxQueueCnt(0, &count), 0xFFFF);
  EXPECT_EQ(GAP_ConnGetRemoteAddr(0), nullptr);
  EXPECT_EQ(GAP_ConnWriteData(0, nullptr, 0, nullptr), GAP_ERR_BAD_STATE);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 40));
  p_buf->offset = 13;
  p_buf->len = 4;
  const UINT16 before = BuffersInUse();
  EXPECT_EQ(GAP_ConnBTWrite(0, p_buf), GAP_ERR_BAD_STATE);
  EXPECT_EQ(BuffersInUse(), before - 1);
}

TEST_F(GapConnTest, TwoServersShareThePsmUntilTheLastCloses) {
  const UINT16 h1 = GAP_ConnOpen("one", kServiceId, TRUE, nullptr, kPsm, nullptr, 0, 0, OnConn);
  const UINT16 h2 = GAP_ConnOpen("two", kServiceId, TRUE, nullptr, kPsm, nullptr, 0, 0, OnConn);
  ASSERT_NE(h1, GAP_INVALID_HANDLE);
  ASSERT_NE(h2, GAP_INVALID_HANDLE);
  ASSERT_NE(l2cu_find_rcb_by_psm(kPsm), nullptr);
  EXPECT_EQ(GAP_ConnClose(h1), GAP_SUCCESS);
  EXPECT_NE(l2cu_find_rcb_by_psm(kPsm), nullptr);
  EXPECT_TRUE(SentSigs().empty());  // a listening record has no channel to close
  // The one left still answers the peer.
  const UINT16 lcid = PeerConnects();
  EXPECT_NE(lcid, 0);
  Configure(lcid, 1000);
  EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h2, GAP_EVT_CONN_OPENED}}));
  EXPECT_EQ(GAP_ConnClose(h2), GAP_SUCCESS);
  EXPECT_EQ(l2cu_find_rcb_by_psm(kPsm), nullptr);
  EXPECT_TRUE(SentDisconnect(lcid));
}

TEST_F(GapConnTest, ServerForOneAddressDisconnectsAnother) {
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
  const UINT16 h = GAP_ConnOpen("s", kServiceId, TRUE, other, kPsm, nullptr, 0, 0, OnConn);
  ASSERT_NE(h, GAP_INVALID_HANDLE);
  EXPECT_EQ(PeerConnects(), 0);
  bool disconnected = false;
  for (const SentSig& s : SentSigs())
    disconnected |= s.code == L2CAP_CMD_DISC_REQ && U16(s.data, 0) == kPeerCid;
  EXPECT_TRUE(disconnected);
  EXPECT_TRUE(seen().conn.empty());
  EXPECT_EQ(gap_cb.ccb_pool[h].con_state, GAP_CCB_STATE_LISTENING);
  EXPECT_EQ(GAP_ConnGetRemoteAddr(h), nullptr);
  // The same peer is welcome at a server that waits for it.
  const UINT16 h2 = GAP_ConnOpen("s", kServiceId, TRUE, kPeer, kPsm, nullptr, 0, 0, OnConn);
  SentLog().clear();
  const UINT16 lcid = PeerConnects(kPsm, 0x22);
  ASSERT_NE(lcid, 0);
  Configure(lcid, 1000);
  EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h2, GAP_EVT_CONN_OPENED}}));
}

TEST_F(GapConnTest, PeerCloseReportsAndFreesWhatWasUnread) {
  UINT16 lcid = 0;
  const UINT16 before = BuffersInUse();
  const UINT16 h = OpenServer(nullptr, 1000, &lcid);
  PeerData(lcid, Bytes(100, 0x77));
  UINT8 two[2];
  UINT16 n = 0;
  EXPECT_EQ(GAP_ConnReadData(h, two, 2, &n), GAP_SUCCESS);
  EXPECT_EQ(n, 2);
  PeerDisconnects(lcid);
  bool answered = false;
  for (const SentSig& s : SentSigs()) answered |= s.code == L2CAP_CMD_DISC_RSP;
  EXPECT_TRUE(answered);
  EXPECT_EQ(seen().conn.back(), (std::pair<UINT16, UINT16>{h, GAP_EVT_CONN_CLOSED}));
  EXPECT_EQ(GAP_ConnClose(h), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(l2cu_find_rcb_by_psm(kPsm), nullptr);
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(GapConnTest, RefusedConfigurationClosesTheChannel) {
  const UINT16 h = GAP_ConnOpen("s", kServiceId, TRUE, nullptr, kPsm, nullptr, 0, 0, OnConn);
  const UINT16 lcid = PeerConnects();
  ASSERT_NE(lcid, 0);
  PeerConfig(lcid, MtuOption(1000));
  AnswerOurConfig(lcid, L2CAP_CFG_FAILED_NO_REASON);
  EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_CLOSED}}));
  EXPECT_TRUE(SentDisconnect(lcid));
  EXPECT_EQ(GAP_ConnClose(h), GAP_ERR_BAD_HANDLE);
}

TEST_F(GapConnTest, RefusedClientConnectionCloses) {
  const UINT16 h = GAP_ConnOpen("c", kServiceId, FALSE, kPeer, kPsm, nullptr, 0, 0, OnConn);
  const auto [lcid, id] = OurConnReq();
  ASSERT_NE(lcid, 0);
  Bytes rsp;
  Put16(rsp, 0);
  Put16(rsp, lcid);
  Put16(rsp, L2CAP_CONN_NO_PSM);
  Put16(rsp, 0);
  PeerSig({{L2CAP_CMD_CONN_RSP, id, rsp}});
  EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_CLOSED}}));
  EXPECT_EQ(GAP_ConnClose(h), GAP_ERR_BAD_HANDLE);
}

// A client whose service wants security going out checks it on the open channel, as the security
// manager completes it; what the peer sends meanwhile waits for the outcome.
TEST_F(GapConnTest, ClientSecurityCheckHoldsTheOpenAndTheData) {
  for (const UINT8 outcome : {BTM_SUCCESS, BTM_FAILED_ON_SECURITY}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    seen() = Seen{};
    SentLog().clear();
    const UINT16 h = GAP_ConnOpen("c", kServiceId, FALSE, kPeer, kPsm, nullptr, BTM_SEC_OUT_AUTHENTICATE, 0, OnConn);
    ASSERT_NE(h, GAP_INVALID_HANDLE);
    const auto [lcid, id] = OurConnReq();
    ASSERT_NE(lcid, 0);
    PeerAccepts(lcid, id);
    const UINT16 before = BuffersInUse();  // the security manager's name request waits for its answer
    // The security manager was asked (it starts with the peer's name) and holds our completion.
    tBTM_SEC_DEV* p_dev = btm_find_dev(kPeer);
    ASSERT_NE(p_dev, nullptr);
    ASSERT_NE(p_dev->p_callback, nullptr);
    Configure(lcid, 1000);
    PeerData(lcid, Bytes(40, 0x42));
    EXPECT_TRUE(seen().conn.empty());
    p_dev->p_callback(kPeer, BT_TRANSPORT_BR_EDR, p_dev->p_ref_data, outcome);
    p_dev->p_callback = nullptr;
    if (outcome == BTM_SUCCESS) {
      EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_OPENED}, {h, GAP_EVT_CONN_DATA_AVAIL}}));
      UINT8 got[64];
      UINT16 n = 0;
      EXPECT_EQ(GAP_ConnReadData(h, got, sizeof(got), &n), GAP_SUCCESS);
      EXPECT_EQ(Bytes(got, got + n), Bytes(40, 0x42));
      EXPECT_EQ(GAP_ConnClose(h), GAP_SUCCESS);
    } else {
      // Refused: the channel is closed, and its confirmation closes the connection.
      EXPECT_TRUE(seen().conn.empty());
      ASSERT_TRUE(SentDisconnect(lcid));
      Bytes rsp;
      Put16(rsp, kPeerCid);
      Put16(rsp, lcid);
      for (const SentSig& s : SentSigs())
        if (s.code == L2CAP_CMD_DISC_REQ) PeerSig({{L2CAP_CMD_DISC_RSP, s.id, rsp}});
      EXPECT_EQ(seen().conn, (std::vector<std::pair<UINT16, UINT16>>{{h, GAP_EVT_CONN_CLOSED}}));
      EXPECT_EQ(GAP_ConnClose(h), GAP_ERR_BAD_HANDLE);
      EXPECT_EQ(l2cu_find_rcb_by_psm(gap_cb.ccb_pool[h].psm), nullptr);
    }
    EXPECT_EQ(BuffersInUse(), before);
  }
}

}  // namespace
}  // namespace gap_test
