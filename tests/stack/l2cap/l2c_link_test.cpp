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

  // The limit is 1695 bytes exactly, in one start fragment or in several.
  struct Boundary {
    const char* name;
    std::vector<UINT16> fragments;  // sizes; the first is the start
    bool whole;
  } boundaries[] = {
      {"1695 in one start", {1695}, true},
      {"1696 in one start", {1696}, false},
      {"1695 in three", {600, 600, 495}, true},
      {"1696 in three", {600, 600, 496}, false},
  };
  for (const Boundary& b : boundaries) {
    SCOPED_TRACE(b.name);
    UINT32 total = 0;
    for (UINT16 n : b.fragments) total += n;
    Bytes first;
    Put16(first, static_cast<UINT16>(total - 4));  // the L2CAP length announces the whole packet
    Put16(first, 0x0040);
    first.resize(b.fragments[0], 0x55);
    BT_HDR* p_last = l2cap_link_chk_pkt_start(frag(0x2000, first));
    bool complete = l2cap_link_chk_pkt_end();
    for (size_t i = 1; i < b.fragments.size(); ++i) {
      EXPECT_FALSE(complete);
      p_last = l2cap_link_chk_pkt_start(frag(0x1000, Bytes(b.fragments[i], 0x66)));
      complete = l2cap_link_chk_pkt_end();
    }
    if (b.whole) {
      ASSERT_NE(p_last, nullptr);
      EXPECT_TRUE(complete);
      EXPECT_EQ(p_last->len, total + 4);
      GKI_freebuf(p_last);
    } else {
      EXPECT_EQ(p_last, nullptr);
    }
    EXPECT_EQ(l2cb.lcb_pool[0].p_hcit_rcv_acl, nullptr);
  }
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

// Links that share the round-robin quota take turns: each pass starts at the link after the one
// whose credits came back, sends one packet per link while window and quota allow, and wraps.
TEST_F(L2capLinkTest, RoundRobinTakesTurnsFromTheLinkAfterTheCredits) {
  constexpr UINT16 kHandles[3] = {0x10, 0x11, 0x12};
  std::vector<UINT16> lcids;
  for (UINT8 i = 0; i < 3; ++i) {
    BD_ADDR a = {1, 2, 3, 4, 5, i};
    tL2C_LCB* p_lcb = ConnectLink(a, kHandles[i]);
    ASSERT_NE(p_lcb, nullptr);
    tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
    p_ccb->p_rcb = l2cu_find_rcb_by_psm(kPsm);
    p_ccb->chnl_state = CST_OPEN;
    p_ccb->remote_cid = 0x0080;
    lcids.push_back(p_ccb->local_cid);
  }
  // Two controller buffers for three links: one shared quota of 2. The controller has taken
  // everything sent so far, and takes nothing until it gives credits back.
  l2c_link_set_xmit_window(2);
  ASSERT_EQ(l2cb.round_robin_quota, 2);
  for (tL2C_LCB& lcb : l2cb.lcb_pool) lcb.sent_not_acked = 0;
  l2cb.round_robin_unacked = 0;
  l2cb.controller_xmit_window = 0;
  for (UINT16 lcid : lcids) {
    for (int n = 0; n < 2; ++n) {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 10));
      p->offset = 16;
      p->len = 10;
      ASSERT_NE(L2CA_DataWrite(lcid, p), L2CAP_DW_FAILED);
    }
  }
  SentLog().clear();
  auto credits = [](UINT16 handle, UINT16 count) {
    Bytes nocp = {1};
    Put16(nocp, handle);
    Put16(nocp, count);
    SentLog().clear();
    l2c_link_process_num_completed_pkts(nocp.data(), static_cast<UINT16>(nocp.size()));
    std::vector<UINT16> handles;
    for (const SentPacket& s : SentData()) handles.push_back(U16(s.bytes, 0) & 0x0FFF);
    return handles;
  };
  EXPECT_EQ(credits(0x10, 2), (std::vector<UINT16>{0x11, 0x12}));
  EXPECT_EQ(credits(0x11, 1), (std::vector<UINT16>{0x12}));
  EXPECT_EQ(credits(0x12, 1), (std::vector<UINT16>{0x10}));
  EXPECT_EQ(credits(0x12, 1), (std::vector<UINT16>{0x10}));
  EXPECT_EQ(credits(0x10, 1), (std::vector<UINT16>{0x11}));
  EXPECT_EQ(credits(0x10, 1), (std::vector<UINT16>{}));  // everything is out
}

// A packet handed to a round-robin link goes out with its turn, and the pass ends at the first
// link with nothing queued: the links behind it wait for the next credits.
TEST_F(L2capLinkTest, HandedPacketEndsThePassAtAnEmptyLink) {
  constexpr UINT16 kHandles[3] = {0x10, 0x11, 0x12};
  for (UINT8 i = 0; i < 3; ++i) {
    BD_ADDR a = {1, 2, 3, 4, 5, i};
    ASSERT_NE(ConnectLink(a, kHandles[i]), nullptr);
  }
  l2c_link_set_xmit_window(2);
  ASSERT_EQ(l2cb.round_robin_quota, 2);
  for (tL2C_LCB& lcb : l2cb.lcb_pool) lcb.sent_not_acked = 0;
  l2cb.round_robin_unacked = 0;
  // A link's own packet, ACL header included, as signalling hands it over.
  auto packet = [](UINT16 handle) {
    const Bytes acl = AclFrame(handle, L2CAP_SIGNALLING_CID, {L2CAP_CMD_ECHO_REQ, 1, 0, 0});
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 16 + acl.size())));
    p->offset = 16;
    p->len = static_cast<UINT16>(acl.size());
    std::memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset, acl.data(), acl.size());
    return p;
  };
  // Link 2 has a packet waiting from a closed window.
  l2cb.controller_xmit_window = 0;
  l2c_link_check_send_pkts(&l2cb.lcb_pool[2], nullptr, packet(0x12));
  l2cb.controller_xmit_window = 2;
  SentLog().clear();
  l2c_link_check_send_pkts(&l2cb.lcb_pool[0], nullptr, packet(0x10));
  const auto sent = SentLog();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(U16(sent[0].bytes, 0) & 0x0FFF, 0x10);
  EXPECT_EQ(l2cb.lcb_pool[2].link_xmit_data_q.count, 1);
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

// Channel quotas: basic channels weigh on the ACL pool (3) with both data rates; FCR channels weigh
// on their user pools and reserve the peer's window in pool 3 for each FCR pool that is pool 3.
TEST_F(L2capLinkTest, ChannelQuotasWeighFcrPoolsAndKeepThePeersWindowInTheAclPool) {
  ASSERT_EQ(GKI_poolcount(3), 2048);
  ASSERT_EQ(GKI_poolcount(4), 28);
  struct Case {
    const char* name;
    UINT8 mode;
    UINT8 user_pool, fcr_tx_pool, fcr_rx_pool;
    UINT8 tx_rate;
    UINT16 basic_quota, fcr_quota;
  } cases[] = {
      // W3 = 2 + 2 (+0): 2048 / 4 + 1.
      {"both basic", L2CAP_FCR_BASIC_MODE, 3, 3, 3, 1, 513, 513},
      // W3 = 4, R3 = 2 x 10: (2048 - 20) / 4 + 1.
      {"ERTM in pool 3", L2CAP_FCR_ERTM_MODE, 3, 3, 3, 1, 508, 508},
      // Transmit rate 3: W3 = 2 + 3 + 1, quota 3 x Q.
      {"ERTM sending fast", L2CAP_FCR_ERTM_MODE, 3, 3, 3, 3, 339, 1017},
      // Only the transmit copies in pool 3: R3 = 10.
      {"ERTM receiving into pool 4", L2CAP_FCR_ERTM_MODE, 3, 3, 4, 1, 510, 510},
      // User pools 4: W3 = 2, W4 = 2, R3 = 20; the FCR channel's quota comes from pool 4.
      {"ERTM with user pools 4", L2CAP_FCR_ERTM_MODE, 4, 3, 3, 1, 1015, 15},
      {"streaming, nothing in pool 3", L2CAP_FCR_STREAM_MODE, 4, 4, 4, 1, 1025, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tL2C_CCB* p_basic = l2cu_allocate_ccb(nullptr, 0);
    tL2C_CCB* p_fcr = l2cu_allocate_ccb(nullptr, 0);
    ASSERT_NE(p_fcr, nullptr);
    p_fcr->peer_cfg.fcr.mode = c.mode;
    p_fcr->peer_cfg.fcr.tx_win_sz = 10;
    p_fcr->ertm_info = {c.mode, 0, c.user_pool, c.user_pool, c.fcr_rx_pool, c.fcr_tx_pool};
    p_fcr->tx_data_rate = c.tx_rate;
    l2c_link_adjust_chnl_allocation();
    EXPECT_EQ(p_basic->buff_quota, c.basic_quota);
    EXPECT_EQ(p_fcr->buff_quota, c.fcr_quota);
    l2cu_release_ccb(p_fcr);
    l2cu_release_ccb(p_basic);
  }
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

// Once our HCI_Disconnect has gone out, an answer could reach the controller after the
// Disconnection Complete, on a handle that is gone: nothing the peer asks is answered, until the
// controller refuses the disconnect.
TEST_F(L2capLinkTest, LinkBeingDisconnectedAnswersNoRequest) {
  ConnectLink();
  AnswerInfoReq();
  // Only the disconnect waits for its status, which the refusal below gives.
  btu_hcif_flush_cmd_queue();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  ASSERT_TRUE(btsnd_hcic_disconnect(kHandle, HCI_ERR_AUTH_FAILURE));
  constexpr UINT16 kNoSuchCid = 0x0077;
  Bytes cfg;
  Put16(cfg, kNoSuchCid);
  Put16(cfg, 0);
  Bytes disc;
  Put16(disc, kNoSuchCid);
  Put16(disc, 0x0070);
  const struct {
    const char* name;
    SigCmd cmd;
  } requests[] = {
      {"information (fixed channels)", {L2CAP_CMD_INFO_REQ, 3, {0x03, 0x00}}},
      {"connection", {L2CAP_CMD_CONN_REQ, 4, ConnReq(0x0070)}},
      {"echo", {L2CAP_CMD_ECHO_REQ, 5, {}}},
      {"configuration (unknown CID)", {L2CAP_CMD_CONFIG_REQ, 6, cfg}},
      {"disconnection (unknown CID)", {L2CAP_CMD_DISC_REQ, 7, disc}},
      {"unknown code", {0x7F, 8, {}}},
  };
  for (const auto& r : requests) {
    SentLog().clear();
    PeerSig({r.cmd});
    EXPECT_TRUE(SentLog().empty()) << r.name;
  }
  EXPECT_TRUE(TheCalls().connect_ind_lcids.empty());

  Bytes refused = {HCI_ERR_COMMAND_DISALLOWED, 1};
  Put16(refused, HCI_DISCONNECT);
  Deliver(0x0F, refused);
  SentLog().clear();
  PeerSig({requests[0].cmd});
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u) << "the link stays up: it answers again";
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_INFO_RSP);
}

// A channel asked for while the link goes waits for a new link; what was queued for the old handle
// dies with it instead of going out under the old handle on the new link.
TEST_F(L2capLinkTest, ChannelAskedForWhileTheLinkGoesWaitsForANewLink) {
  ConnectLink();
  AnswerInfoReq();
  l2c_link_set_xmit_window(0);
  ASSERT_TRUE(L2CA_Ping(kPeer, [](UINT16) {}));  // the echo request waits for a controller buffer
  ASSERT_EQ(l2cu_find_lcb_by_handle(kHandle)->link_xmit_data_q.count, 1);
  ASSERT_TRUE(btsnd_hcic_disconnect(kHandle, HCI_ERR_AUTH_FAILURE));
  SentLog().clear();
  const UINT16 lcid = L2CA_ConnectReq(kPsm, kPeer);
  ASSERT_NE(lcid, 0);
  Bytes gone = {0x00};
  Put16(gone, kHandle);
  gone.push_back(HCI_ERR_CONN_CAUSE_LOCAL_HOST);
  Deliver(0x05, gone);
  EXPECT_EQ(SentCmds(HCI_CREATE_CONNECTION).size(), 1u);
  EXPECT_TRUE(TheCalls().connect_cfm.empty()) << "the channel is not failed";

  constexpr UINT16 kNewHandle = 0x0043;
  l2c_link_set_xmit_window(8);
  l2c_link_hci_conn_comp(0, kNewHandle, kPeer);
  AnswerInfoReq(kNewHandle);
  bool conn_req = false;
  for (const SentPacket& s : SentLog()) {
    if (s.event != BT_EVT_TO_LM_HCI_ACL) continue;
    EXPECT_EQ(U16(s.bytes, 0) & HCI_HANDLE_MASK, kNewHandle);
    conn_req |= s.bytes.size() > 8 && U16(s.bytes, 6) == L2CAP_SIGNALLING_CID && s.bytes[8] == L2CAP_CMD_CONN_REQ;
  }
  EXPECT_TRUE(conn_req);
}

}  // namespace
}  // namespace l2c_test
