// Links: held early packets, reassembly limits, idle time-outs, link quotas and channel congestion.
#include "l2c_fixture.h"

namespace l2c_test {
namespace {

constexpr UINT16 kPsm = 0x1001;

class L2capLinkTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    TheCalls() = Calls{};
    cb_ = RecordingCallbacks(true);
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
  }
  Bytes ConnReq(UINT16 scid) {
    Bytes b;
    Put16(b, kPsm);
    Put16(b, scid);
    return b;
  }
  L2C_REG_CBACKS cb_{};
};

TEST_F(L2capLinkTest, ConnectRequestBeforeConnectionCompleteIsHeldThenAnswered) {
  l2c_link_hci_conn_req(kPeer);
  PeerSig({{L2CAP_CMD_CONN_REQ, 1, ConnReq(0x0070)}});
  EXPECT_EQ(l2cb.rcv_hold_q.count, 1);
  EXPECT_TRUE(SentSigs().empty());
  l2c_link_hci_conn_comp(0, kHandle, kPeer);
  EXPECT_EQ(l2cb.rcv_hold_q.count, 0);
  bool answered = false;
  for (const SentSig& s : SentSigs()) answered |= s.code == L2CAP_CMD_CONN_RSP;
  EXPECT_TRUE(answered);
}

TEST_F(L2capLinkTest, HeldPacketDroppedAfterTwoHoldExpiries) {
  const UINT16 in_use = GKI_poolinuse(0) + GKI_poolinuse(1) + GKI_poolinuse(2) + GKI_poolinuse(3);
  PeerSig({{L2CAP_CMD_CONN_REQ, 1, ConnReq(0x0070)}}, 0x0077);
  PeerSig({{L2CAP_CMD_ECHO_REQ, 2, {}}}, 0x0077);  // not a connection or information request
  EXPECT_EQ(l2cb.rcv_hold_q.count, 1);
  AdvanceSeconds(2);
  EXPECT_EQ(l2cb.rcv_hold_q.count, 1);
  AdvanceSeconds(2);
  EXPECT_EQ(l2cb.rcv_hold_q.count, 0);
  EXPECT_EQ(GKI_poolinuse(0) + GKI_poolinuse(1) + GKI_poolinuse(2) + GKI_poolinuse(3), in_use);
}

TEST_F(L2capLinkTest, Reassembly) {
  ConnectLink();
  auto frag = [](UINT16 pb, const Bytes& payload) {
    Bytes b;
    Put16(b, static_cast<UINT16>(kHandle | pb));
    Put16(b, static_cast<UINT16>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return MakeAcl(b);
  };
  // A start announcing 1600 bytes, then continuations that overrun 1695: the packet is dropped.
  Bytes start;
  Put16(start, 1600);
  Put16(start, 0x0040);
  start.resize(600, 0x11);
  ASSERT_NE(l2cap_link_chk_pkt_start(frag(0x2000, start)), nullptr);
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  ASSERT_NE(l2cap_link_chk_pkt_start(frag(0x1000, Bytes(600, 0x22))), nullptr);
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  EXPECT_EQ(l2cap_link_chk_pkt_start(frag(0x1000, Bytes(600, 0x33))), nullptr);  // 1800 > 1695
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  EXPECT_EQ(l2cb.lcb_pool[0].p_hcit_rcv_acl, nullptr);
  // A continuation without a start is dropped.
  EXPECT_EQ(l2cap_link_chk_pkt_start(frag(0x1000, Bytes(10, 0x44))), nullptr);
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  // A start while a partial packet is held replaces it; two fragments make one packet.
  Bytes s2;
  Put16(s2, 6);
  Put16(s2, L2CAP_SIGNALLING_CID);
  s2.insert(s2.end(), {L2CAP_CMD_ECHO_REQ, 7});
  ASSERT_NE(l2cap_link_chk_pkt_start(frag(0x2000, start)), nullptr);
  l2cap_link_chk_pkt_end();
  ASSERT_NE(l2cap_link_chk_pkt_start(frag(0x2000, s2)), nullptr);
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  BT_HDR* p_whole = l2cap_link_chk_pkt_start(frag(0x1000, {0x02, 0x00, 0xAA, 0xBB}));
  ASSERT_NE(p_whole, nullptr);
  ASSERT_TRUE(l2cap_link_chk_pkt_end());
  SentLog().clear();
  l2c_rcv_acl_packet(p_whole);
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_ECHO_RSP);
  EXPECT_EQ(sigs[0].id, 7);
}

TEST_F(L2capLinkTest, LinkQuotas) {
  struct Case {
    const char* name;
    UINT16 buffers;
    std::vector<UINT8> priorities;
    std::vector<UINT16> quotas;
    UINT16 rr_quota;
  } cases[] = {
      {"8 buffers over 3 links", 8, {0, 0, 0}, {3, 3, 2}, 0},
      {"8 buffers, one high-priority link", 8, {1, 0, 0}, {4, 2, 2}, 0},
      {"2 buffers over 3 links share round robin", 2, {0, 0, 0}, {0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    l2c_init();
    l2c_link_set_xmit_window(c.buffers);
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      BD_ADDR a = {1, 2, 3, 4, 5, static_cast<UINT8>(i)};
      tL2C_LCB* p = l2cu_alloc_lcb(a, FALSE, BT_TRANSPORT_BR_EDR);
      ASSERT_NE(p, nullptr);
      p->acl_priority = c.priorities[i];
    }
    l2c_link_adjust_allocation();
    for (size_t i = 0; i < c.quotas.size(); ++i)
      EXPECT_EQ(l2cb.lcb_pool[i].link_xmit_quota, c.quotas[i]) << c.name << " link " << i;
    EXPECT_EQ(l2cb.round_robin_quota, c.rr_quota) << c.name;
  }
}

TEST_F(L2capLinkTest, RoundRobinSendsWithinSharedQuotaAndCreditsResume) {
  l2c_link_set_xmit_window(2);
  std::vector<UINT16> lcids;
  for (UINT8 i = 0; i < 3; ++i) {
    BD_ADDR a = {1, 2, 3, 4, 5, i};
    tL2C_LCB* p_lcb = ConnectLink(a, static_cast<UINT16>(0x10 + i));
    ASSERT_NE(p_lcb, nullptr);
    tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
    p_ccb->p_rcb = l2cu_find_rcb_by_psm(kPsm);
    p_ccb->chnl_state = CST_OPEN;
    p_ccb->remote_cid = 0x0080;
    lcids.push_back(p_ccb->local_cid);
  }
  EXPECT_EQ(l2cb.round_robin_quota, 2);
  // Each link has its signalling queued already; the window and the shared quota bound sending.
  SentLog().clear();
  for (UINT16 lcid : lcids) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 10));
    p->offset = 16;
    p->len = 10;
    L2CA_DataWrite(lcid, p);
  }
  EXPECT_LE(l2cb.round_robin_unacked, 2);
  EXPECT_EQ(l2cb.controller_xmit_window, 0);
  const size_t before = SentLog().size();
  Bytes nocp = {1};
  Put16(nocp, 0x10);
  Put16(nocp, 2);
  l2c_link_process_num_completed_pkts(nocp.data(), static_cast<UINT16>(nocp.size()));
  EXPECT_GT(SentLog().size(), before) << "credits back start the next round";
}

TEST_F(L2capLinkTest, CongestionReportedOnceAndReleasedAtHalfQuota) {
  tL2C_LCB* p_lcb = ConnectLink();
  tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  p_ccb->p_rcb = l2cu_find_rcb_by_psm(kPsm);
  p_ccb->chnl_state = CST_OPEN;
  p_ccb->remote_cid = 0x0080;
  l2c_link_set_xmit_window(0);  // the controller takes nothing: every SDU stays queued
  p_ccb->buff_quota = 4;
  std::vector<UINT8> results;
  for (int i = 0; i < 6; ++i) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 4));
    p->offset = 16;
    p->len = 4;
    results.push_back(L2CA_DataWrite(p_ccb->local_cid, p));
  }
  EXPECT_EQ(results, (std::vector<UINT8>{1, 1, 1, 1, 2, 0}));
  ASSERT_EQ(TheCalls().congestion.size(), 1u);
  EXPECT_TRUE(TheCalls().congestion[0].second);
  EXPECT_EQ(p_ccb->xmit_hold_q.count, 5);
  EXPECT_EQ(L2CA_FlushChannel(p_ccb->local_cid, 2), 3);
  EXPECT_EQ(TheCalls().congestion.size(), 1u) << "3 is above half the quota";
  EXPECT_EQ(L2CA_FlushChannel(p_ccb->local_cid, 1), 2);
  ASSERT_EQ(TheCalls().congestion.size(), 2u);
  EXPECT_FALSE(TheCalls().congestion[1].second);
}

TEST_F(L2capLinkTest, IdleTimeoutZeroDisconnectsWithPeerUserReason) {
  tL2C_LCB* p_lcb = ConnectLink();
  SentLog().clear();
  EXPECT_TRUE(L2CA_SetIdleTimeoutByBdAddr(kPeer, 0, BT_TRANSPORT_BR_EDR));
  const auto cmds = SentCmds(0x0406);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].bytes[5], 0x13);
  EXPECT_EQ(p_lcb->link_state, LINK_DISCONNECTING);
  Bytes disc = {0x00};
  Put16(disc, kHandle);
  disc.push_back(0x16);
  EXPECT_TRUE(btu_seams.l2c_link_disc(0, disc.data(), static_cast<UINT16>(disc.size())));
  EXPECT_FALSE(p_lcb->in_use);
}

TEST_F(L2capLinkTest, LinkWithoutChannelsGoesAfterStartupTimeout) {
  tL2C_LCB* p_lcb = ConnectLink();
  SentLog().clear();
  AdvanceSeconds(17);
  EXPECT_TRUE(SentCmds(0x0406).empty());
  AdvanceSeconds(1);
  EXPECT_EQ(SentCmds(0x0406).size(), 1u);
  EXPECT_EQ(p_lcb->link_state, LINK_DISCONNECTING);
}

}  // namespace
}  // namespace l2c_test
