// The RFCOMM multiplexer on L2CAP PSM 3: opening as acceptor and initiator, configuration, the
// frames on DLCI 0 in each state, multiplexer commands, collisions, congestion and the timers.
#include "rfc_fixture.h"

namespace rfc_test {
namespace {

class RfcMx : public RfcFixture {};

TEST_F(RfcMx, PeerOpensTheMultiplexer) {
  LegacyLink();
  const UINT16 cid = PeerOpensMux(1000, false);
  // Our configuration request carries the MTU option only, 1691.
  bool found = false;
  for (const auto& s : SentSigs()) {
    if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
    found = true;
    EXPECT_EQ(Bytes(s.data.begin() + 4, s.data.end()), (Bytes{0x01, 0x02, 0x9B, 0x06}));
  }
  EXPECT_TRUE(found);
  tRFC_MCB* m = Mcb();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_SABME);
  EXPECT_EQ(m->peer_l2cap_mtu, 994);
  EXPECT_FALSE(m->is_initiator);

  SentLog().clear();
  PeerFrame(cid, WithFcs({0x03, 0x3F, 0x01}));
  EXPECT_EQ(FramesHex(), "03 73 01 D7\n");
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  EXPECT_TRUE(m->peer_ready);

  // Without a port the multiplexer closes after 2 s.
  SentLog().clear();
  AdvanceSeconds(2);
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x01, 0x53, 0x01})) + "\n");
  EXPECT_EQ(m->state, RFC_MX_STATE_DISC_WAIT_UA);
  PeerFrame(cid, WithFcs({0x01, 0x73, 0x01}));
  EXPECT_TRUE(SentDiscReq());
  EXPECT_EQ(Mcb(), nullptr);
}

TEST_F(RfcMx, PeerConfigurationWithoutMtu) {
  LegacyLink();
  PeerOpensMux(0, false);
  ASSERT_NE(Mcb(), nullptr);
  EXPECT_EQ(Mcb()->peer_l2cap_mtu, RFCOMM_DEFAULT_PEER_MTU);
}

TEST_F(RfcMx, WeOpenTheMultiplexer) {
  LegacyLink();
  tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
  ASSERT_NE(m, nullptr);
  RFCOMM_StartReq(m);
  UINT8 id = 0;
  UINT16 cid = 0;
  ASSERT_TRUE(OurConnReq(&id, &cid));
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  PeerConnRsp(id, cid, 0);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  PeerConfigReq(cid, 1691);
  PeerConfigRsp(cid);
  EXPECT_EQ(FramesHex(), "03 3F 01 1C\n");
  EXPECT_EQ(m->state, RFC_MX_STATE_SABME_WAIT_UA);
  PeerFrame(cid, WithFcs({0x03, 0x73, 0x01}));  // the acceptor's responses carry C/R 1
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  EXPECT_EQ(m->peer_l2cap_mtu, 1685);

  // The peer closes DLCI 0: UA, and as initiator we take the channel down.
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x01, 0x53, 0x01}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x01, 0x73, 0x01})) + "\n");
  EXPECT_TRUE(SentDiscReq());
  EXPECT_EQ(Mcb(), nullptr);
}

// The peer configures the open channel again, before or after DLCI 0 is up: we answer and send our
// own request, and the multiplexer stays where it was, taking a larger MTU; a smaller one than our
// frames already use is refused with the MTU they need, and the peer's next request is taken.
TEST_F(RfcMx, PeerConfiguresTheOpenChannelAgain) {
  struct Case {
    const char* name;
    bool connected;
    UINT16 mtu;
    UINT16 result;
    UINT16 info_size;
  } cases[] = {
      {"connected, larger MTU", true, 1200, L2CAP_CFG_OK, 1194},
      {"waiting for SABME, larger MTU", false, 1200, L2CAP_CFG_OK, 1194},
      {"connected, smaller MTU", true, 800, L2CAP_CFG_UNACCEPTABLE_PARAMS, 994},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LegacyLink();
    const UINT16 cid = PeerOpensMux(1000, c.connected);
    tRFC_MCB* m = Mcb();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->state, c.connected ? RFC_MX_STATE_CONNECTED : RFC_MX_STATE_WAIT_SABME);
    const UINT8 state = m->state;
    const auto r = PeerReconfigures(cid, c.mtu, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, c.result);
    EXPECT_EQ(r.our_reqs, 1);
    EXPECT_EQ(m->state, state);
    EXPECT_EQ(m->peer_l2cap_mtu, c.info_size);
    if (c.result != L2CAP_CFG_OK) {
      EXPECT_FALSE(r.open);
      const auto again = PeerReconfigures(cid, 1000, sec_test::kAclHandle);
      EXPECT_EQ(again.rsp_result, L2CAP_CFG_OK);
      EXPECT_EQ(again.our_reqs, 0);  // ours of this round is accepted already
      EXPECT_TRUE(again.open);
    } else {
      EXPECT_TRUE(r.open);
    }
    EXPECT_EQ(m->state, state);
    EXPECT_FALSE(SentDiscReq());
  }
}

TEST_F(RfcMx, StartFailures) {
  LegacyLink();
  enum Failure { kRefused, kNoUa, kDm, kNoL2capAnswer };
  struct Row {
    const char* what;
    Failure failure;
    bool disconnects;  // a Disconnection Request goes out (not while L2CAP still waits for its answer)
  };
  const Row rows[] = {
      {"L2CAP refusal", kRefused, false},
      {"no UA within 10 s", kNoUa, true},
      {"DM for our SABME", kDm, true},
      {"no L2CAP answer within 60 s", kNoL2capAnswer, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SentLog().clear();
    tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
    ASSERT_NE(m, nullptr);
    RFCOMM_StartReq(m);
    UINT8 id = 0;
    UINT16 cid = 0;
    ASSERT_TRUE(OurConnReq(&id, &cid));
    if (row.failure == kRefused) {
      PeerConnRsp(id, cid, L2CAP_CONN_NO_RESOURCES);
    } else if (row.failure == kNoL2capAnswer) {
      AdvanceSeconds(60);
    } else {
      PeerConnRsp(id, cid, 0);
      PeerConfigReq(cid, 1691);
      PeerConfigRsp(cid);
      if (row.failure == kNoUa) AdvanceSeconds(10);
      if (row.failure == kDm) PeerFrame(cid, WithFcs({0x03, 0x1F, 0x01}));
    }
    EXPECT_EQ(Mcb(), nullptr);
    EXPECT_EQ(SentDiscReq(), row.disconnects);
    // Whatever L2CAP still holds of the channel goes with the peer's answer.
    for (const auto& s : SentSigs()) {
      if (s.code != L2CAP_CMD_DISC_REQ) continue;
      Bytes rsp(s.data.begin(), s.data.begin() + 4);
      PeerSig({{L2CAP_CMD_DISC_RSP, s.id, rsp}});
    }
  }
}

TEST_F(RfcMx, FramesOnDlciZeroAndUnboundDlcis) {
  LegacyLink();
  const UINT16 cid = PeerOpensMux(1691, false);
  struct Row {
    const char* what;
    Bytes frame;
    Bytes answer;  // without FCS; empty: none
  };
  // Before our UA (WAIT_SABME): a SABME on DLCI 5 is refused with DM.
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x17, 0x3F, 0x01}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x17, 0x1F, 0x01})) + "\n");

  PeerFrame(cid, WithFcs({0x03, 0x3F, 0x01}));
  ASSERT_EQ(Mcb()->state, RFC_MX_STATE_CONNECTED);
  const Row rows[] = {
      {"SABME on DLCI 4 without a server", WithFcs({0x13, 0x3F, 0x01}), {0x13, 0x1F, 0x01}},
      {"DISC on DLCI 4 without a port", WithFcs({0x13, 0x53, 0x01}), {0x13, 0x1F, 0x01}},
      {"UIH on DLCI 4 without a port", MxFrame(0x13, {0x01}), {0x13, 0x0F, 0x01}},
      {"UA on DLCI 4: a response, dropped", WithFcs({0x11, 0x73, 0x01}), {}},
      {"bad frame: dropped", {0x13, 0x3F, 0x01, 0x00}, {}},
      {"PSC: NSC", MxFrame(0x03, {0x43, 0x01}), {0x01, 0xEF, 0x07, 0x11, 0x03, 0x43}},
      {"CLD: NSC", MxFrame(0x03, {0xC3, 0x01}), {0x01, 0xEF, 0x07, 0x11, 0x03, 0xC3}},
      {"PN N1 22: NSC", MxFrame(0x03, {0x83, 0x11, 0x02, 0xF0, 0, 0, 22, 0, 0, 4}),
       {0x01, 0xEF, 0x07, 0x11, 0x03, 0x83}},
      {"PN for a DLCI without a server: DM", MxFrame(0x03, {0x83, 0x11, 0x04, 0xF0, 0, 0, 0x95, 0x06, 0, 4}),
       {0x13, 0x0F, 0x01}},
      {"TEST with 5 octets: echoed", MxFrame(0x03, {0x23, 0x0B, 1, 2, 3, 4, 5}),
       {0x01, 0xEF, 0x0F, 0x21, 0x0B, 1, 2, 3, 4, 5}},
      {"unexpected MSC response: ignored", MxFrame(0x03, {0xE1, 0x05, 0x0B, 0x8D}), {}},
      {"RLS command without a port: echoed", MxFrame(0x03, {0x53, 0x05, 0x0B, 0x03}),
       {0x01, 0xEF, 0x09, 0x51, 0x05, 0x0B, 0x03}},
      {"RPN query without a port: mask 0", MxFrame(0x03, {0x93, 0x03, 0x0B}),
       {0x01, 0xEF, 0x15, 0x91, 0x11, 0x0B, 0, 0, 0, 0, 0, 0, 0}},
      {"FCoff: answered", MxFrame(0x03, {0x63, 0x01}), {0x01, 0xEF, 0x05, 0x61, 0x01}},
      {"FCon: answered", MxFrame(0x03, {0xA3, 0x01}), {0x01, 0xEF, 0x05, 0xA1, 0x01}},
      {"FCon response: ignored", MxFrame(0x03, {0xA1, 0x01}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SentLog().clear();
    PeerFrame(cid, row.frame);
    if (row.answer.empty()) {
      EXPECT_EQ(FramesHex(), "");
    } else {
      EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs(row.answer)) + "\n");
    }
  }
  EXPECT_TRUE(Mcb()->peer_ready);  // FCon after FCoff
  EXPECT_FALSE(rfc_cb.peer_rx_disabled);
}

TEST_F(RfcMx, DiscOnDlciZeroInIdleAndWhileClosing) {
  LegacyLink();
  // A multiplexer that is IDLE again after its start, with the peer's channel still open.
  const UINT16 cid = PeerOpensMux(1691, true);
  tRFC_MCB* m = Mcb();
  ASSERT_NE(m, nullptr);
  m->state = RFC_MX_STATE_IDLE;
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x03, 0x53, 0x01}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x03, 0x1F, 0x01})) + "\n");

  // While our DISC waits for its UA: a DISC gets UA, a PN gets DM.
  m->state = RFC_MX_STATE_CONNECTED;
  rfc_mx_sm_execute(m, RFC_MX_EVENT_CLOSE_REQ, nullptr);
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x03, 0x53, 0x01}));
  PeerFrame(cid, MxFrame(0x03, {0x83, 0x11, 0x02, 0xF0, 0, 0, 0x95, 0x06, 0, 4}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x03, 0x73, 0x01})) + "\n" +
                             testsupport::Hex(WithFcs({0x0B, 0x0F, 0x01})) + "\n");
  EXPECT_NE(Trace().find("***** MX PN while disconnecting *****"), std::string::npos);
  // No UA within 3 s: the channel goes.
  AdvanceSeconds(3);
  EXPECT_TRUE(SentDiscReq());
  EXPECT_EQ(Mcb(), nullptr);
}

TEST_F(RfcMx, IdleCloseAndRestart) {
  LegacyLink();
  tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
  ASSERT_NE(m, nullptr);
  const UINT16 cid = WeOpenMux(m);
  ASSERT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  // A port arriving within the 2 s keeps the multiplexer.
  AdvanceSeconds(1);
  EXPECT_EQ(rfc_mcb_alloc(kPeer, TRUE), m);
  AdvanceSeconds(5);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);

  // Closed while a start is asked for: after the UA, DM or 3 s we reconnect as initiator.
  const char* const endings[] = {"UA", "DM", "timeout"};
  UINT16 current = cid;
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    rfc_mx_sm_execute(m, RFC_MX_EVENT_CLOSE_REQ, nullptr);
    ASSERT_EQ(m->state, RFC_MX_STATE_DISC_WAIT_UA);
    RFCOMM_StartReq(m);
    SentLog().clear();
    if (std::string(ending) == "UA") PeerFrame(current, WithFcs({0x03, 0x73, 0x01}));
    if (std::string(ending) == "DM") PeerFrame(current, WithFcs({0x03, 0x1F, 0x01}));
    if (std::string(ending) == "timeout") AdvanceSeconds(3);
    EXPECT_TRUE(SentDiscReq());
    EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
    EXPECT_TRUE(m->is_initiator);
    EXPECT_FALSE(m->restart_required);
    UINT8 id = 0;
    UINT16 new_cid = 0;
    ASSERT_TRUE(OurConnReq(&id, &new_cid));
    for (const auto& s : SentSigs()) {
      if (s.code == L2CAP_CMD_DISC_REQ) PeerSig({{L2CAP_CMD_DISC_RSP, s.id, Bytes(s.data.begin(), s.data.begin() + 4)}});
    }
    PeerConnRsp(id, new_cid, 0);
    PeerConfigReq(new_cid, 1691);
    PeerConfigRsp(new_cid);
    PeerFrame(new_cid, WithFcs({0x03, 0x73, 0x01}));
    ASSERT_EQ(m->state, RFC_MX_STATE_CONNECTED);
    current = new_cid;
  }
}

TEST_F(RfcMx, CollisionOurAttemptFails) {
  LegacyLink();
  tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
  ASSERT_NE(m, nullptr);
  m->port_inx[2] = 1;  // a client port waiting on DLCI 2 (the table only)
  RFCOMM_StartReq(m);
  UINT8 id = 0;
  UINT16 our_cid = 0;
  ASSERT_TRUE(OurConnReq(&id, &our_cid));
  // The peer's request crosses ours: held, no answer yet.
  SentLog().clear();
  PeerConnReq(9, 0x0075);
  EXPECT_TRUE(ConnRspResults().empty());
  EXPECT_EQ(m->pending_id, 9);
  // The peer refuses ours: we take its channel as acceptor, and the port moves to DLCI 3.
  PeerConnRsp(id, our_cid, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(ConnRspResults(), (std::vector<UINT16>{0}));
  EXPECT_FALSE(m->is_initiator);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  EXPECT_EQ(m->port_inx[2], 0);
  EXPECT_EQ(m->port_inx[3], 1);
  const UINT16 cid = OurCidFromConnRsp();
  EXPECT_EQ(m->lcid, cid);
  PeerConfigReq(cid, 1691);
  PeerConfigRsp(cid);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_SABME);
  // The peer's SABME completes the start at once.
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x03, 0x3F, 0x01}));
  EXPECT_EQ(FramesHex(0x0075), "03 73 01 D7\n");
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  m->port_inx[3] = 0;
}

TEST_F(RfcMx, CollisionOurAttemptWins) {
  LegacyLink();
  tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
  RFCOMM_StartReq(m);
  UINT8 id = 0;
  UINT16 our_cid = 0;
  ASSERT_TRUE(OurConnReq(&id, &our_cid));
  PeerConnReq(9, 0x0075);
  SentLog().clear();
  PeerConnRsp(id, our_cid, 0);
  EXPECT_EQ(ConnRspResults(), (std::vector<UINT16>{L2CAP_CONN_NO_RESOURCES}));
  EXPECT_EQ(m->pending_lcid, 0);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
}

TEST_F(RfcMx, CollisionTimerMakesUsAcceptor) {
  LegacyLink();
  tRFC_MCB* m = rfc_mcb_alloc(kPeer, TRUE);
  RFCOMM_StartReq(m);
  UINT8 id = 0;
  UINT16 our_cid = 0;
  ASSERT_TRUE(OurConnReq(&id, &our_cid));
  PeerConnReq(9, 0x0075);
  // The collision timer runs 2 to 11 s.
  SentLog().clear();
  AdvanceSeconds(11);
  EXPECT_EQ(ConnRspResults(), (std::vector<UINT16>{0}));
  EXPECT_FALSE(m->is_initiator);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
}

TEST_F(RfcMx, FourMultiplexersAtMost) {
  const BD_ADDR peers[5] = {{1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 3},
                            {1, 0, 0, 0, 0, 4}, {1, 0, 0, 0, 0, 5}};
  for (int i = 0; i < 4; ++i) EXPECT_NE(rfc_mcb_alloc(peers[i], TRUE), nullptr);
  for (tRFC_MCB& m : rfc_cb.mcb) m.state = RFC_MX_STATE_WAIT_CONN_CNF;
  EXPECT_EQ(rfc_mcb_alloc(peers[4], TRUE), nullptr);
  // The fifth device's L2CAP request is refused with "no resources".
  LegacyLink(peers[4], 0x0050);
  PeerConnReq(4, kPeerCid, 0x0050);
  EXPECT_EQ(ConnRspResults(), (std::vector<UINT16>{L2CAP_CONN_NO_RESOURCES}));
}

TEST_F(RfcMx, CongestionHoldsDlciZeroFrames) {
  LegacyLink();
  const UINT16 cid = PeerOpensMux();
  tRFC_MCB* m = Mcb();
  ASSERT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  RFCOMM_CongestionStatusInd(cid, TRUE);
  EXPECT_FALSE(m->peer_ready);
  SentLog().clear();
  PeerFrame(cid, MxFrame(0x03, {0x23, 0x03, 0x42}));
  EXPECT_EQ(FramesHex(), "");
  RFCOMM_CongestionStatusInd(cid, FALSE);
  EXPECT_TRUE(m->peer_ready);
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x01, 0xEF, 0x07, 0x21, 0x03, 0x42})) + "\n");
}

TEST_F(RfcMx, UnknownCidsAreTraced) {
  RFCOMM_ConnectCnf(0x0041, 0);
  RFCOMM_ConfigInd(0x0030, nullptr);
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(64));
  *p = {};
  RFCOMM_BufDataInd(0x0042, p);
  const std::string t = Trace();
  EXPECT_NE(t.find("RFCOMM_ConnectCnf LCID:0x41"), std::string::npos);
  EXPECT_NE(t.find("rfc_find_lcid_mcb LCID:0x30"), std::string::npos);
  EXPECT_NE(t.find("RFCOMM_BufDataInd LCID:0x42"), std::string::npos);
}

}  // namespace
}  // namespace rfc_test
