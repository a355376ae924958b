// Signalling: the parser's limits, configuration negotiation, information and echo exchanges.
#include "l2c_fixture.h"

namespace l2c_test {
namespace {

// Plays the peer on one link: a test sends raw signalling commands, then checks which callbacks
// ran and which commands the stack sent back. The set-up registers a service and answers the
// link's information request, and AcceptedChannel takes a channel as far as configuration. Both
// the callback record and the sent log keep growing, so a test that loops or works in stages has
// to clear them before it counts. The recorded callbacks do not answer for the user; tests call
// the L2CA functions themselves.
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kPeerCid = 0x0070;

class L2capSigTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    TheCalls() = Calls{};
    cb_ = RecordingCallbacks(true);
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
    // The information exchange has to be finished before a channel can be asked for. With it
    // pending, a connection request is answered as pending and not indicated, as the last test
    // shows.
    ConnectLink();
    AnswerInfoReq();
    SentLog().clear();
  }
  // A channel the peer opened and we accepted: in CONFIG.
  UINT16 AcceptedChannel() {
    Bytes req;
    Put16(req, kPsm);
    Put16(req, kPeerCid);
    PeerSig({{L2CAP_CMD_CONN_REQ, 7, req}});
    // Expects exactly one indication, so a caller that wants a second channel must reset
    // TheCalls() first.
    EXPECT_EQ(TheCalls().connect_ind_lcids.size(), 1u);
    const UINT16 lcid = TheCalls().connect_ind_lcids.back();
    EXPECT_TRUE(L2CA_ConnectRsp(kPeer, 7, lcid, 0, 0));
    // Drops the connection response, so that a test sees just the signals it causes itself.
    SentLog().clear();
    return lcid;
  }
  // `dcid` is our own channel number, since the peer names the receiving end. The options are
  // copied as raw bytes, which lets a test send malformed ones.
  Bytes CfgReq(UINT16 dcid, const Bytes& options) {
    Bytes b;
    Put16(b, dcid);
    Put16(b, 0);
    b.insert(b.end(), options.begin(), options.end());
    return b;
  }
  L2C_REG_CBACKS cb_{};
};

TEST_F(L2capSigTest, OversizedSignallingPacketRejectsFirstRequestOnly) {
  const UINT16 lcid = AcceptedChannel();
  // A configuration response followed by a connection request, padded beyond the signalling MTU.
  Bytes rsp;
  Put16(rsp, lcid);
  Put16(rsp, 0);
  Put16(rsp, 0);
  Bytes conn;
  Put16(conn, kPsm);
  Put16(conn, 0x0071);
  // Fills the three commands to exactly 700 bytes, 28 over the MTU: three headers of 4, bodies of
  // 6 and 4, and 678 bytes of padding.
  Bytes pad(700 - 4 - rsp.size() - 4 - conn.size() - 4, 0);
  PeerSig({{L2CAP_CMD_CONFIG_RSP, 1, rsp}, {L2CAP_CMD_CONN_REQ, 9, conn}, {0x7F, 3, pad}});
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_REJECT);
  // The response comes first but cannot be rejected, so the reject carries the identifier of the
  // first request, 9.
  EXPECT_EQ(sigs[0].id, 9);
  EXPECT_EQ(sigs[0].data, (Bytes{0x01, 0x00, 0xA0, 0x02}));  // reason 1, MTU 672
  // Nothing in the packet was acted on: the response was not passed up, and the one connection
  // indication is from AcceptedChannel.
  EXPECT_TRUE(TheCalls().config_cfm.empty());
  EXPECT_EQ(TheCalls().connect_ind_lcids.size(), 1u);
}

TEST_F(L2capSigTest, PeerConfigurationRequests) {
  struct Case {
    const char* name;
    Bytes options;
    bool indicated;     // reached Config_Req_Cb
    // 1 refuses the values and comes with acceptable ones; 3 names options that are not known.
    UINT16 result;      // of the response we sent, when not indicated
    Bytes rsp_options;  // options of that response
  } cases[] = {
      {"MTU 40 is answered with 48 only", {0x01, 0x02, 40, 0x00, 0x02, 0x02, 0x10, 0x00}, false, 1,
       {0x01, 0x02, 48, 0x00}},
      {"unknown non-hint option is echoed with result 3", {0x01, 0x02, 0x00, 0x02, 0x20, 0x02, 0xAB, 0xCD},
       false, 3, {0x20, 0x02, 0xAB, 0xCD}},
      {"unknown hint option is ignored", {0xA0, 0x02, 0xAB, 0xCD, 0x01, 0x02, 0x00, 0x02}, true, 0, {}},
      {"flush timeout 0 is answered with 0xFFFF", {0x02, 0x02, 0x00, 0x00}, false, 1, {0x02, 0x02, 0xFF, 0xFF}},
      {"QoS service type 3 is answered with best effort", {0x03, 22, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false, 1, {0x03, 22, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // AcceptedChannel expects to find a single indication, so the record has to be emptied before
    // each case.
    TheCalls() = Calls{};
    const UINT16 lcid = AcceptedChannel();
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 4, CfgReq(lcid, c.options)}});
    const auto sigs = SentSigs();
    if (c.indicated) {
      EXPECT_EQ(TheCalls().config_ind.size(), 1u) << c.name;
      // The stack sends no response by itself here; that waits for the user's L2CA_ConfigRsp.
      EXPECT_TRUE(sigs.empty()) << c.name;
    } else {
      EXPECT_TRUE(TheCalls().config_ind.empty()) << c.name;
      ASSERT_EQ(sigs.size(), 1u) << c.name;
      EXPECT_EQ(sigs[0].code, L2CAP_CMD_CONFIG_RSP) << c.name;
      EXPECT_EQ(sigs[0].id, 4) << c.name;
      // The response names the channel by the peer's number, then come the flags, the result at
      // byte 4 and the options from byte 6.
      EXPECT_EQ(U16(sigs[0].data, 0), kPeerCid) << c.name;
      EXPECT_EQ(U16(sigs[0].data, 4), c.result) << c.name;
      EXPECT_EQ(Bytes(sigs[0].data.begin() + 6, sigs[0].data.end()), c.rsp_options) << c.name;
    }
    // The next case opens a channel with the same peer number, so this one is closed first, and
    // the signals of closing are dropped.
    L2CA_DisconnectReq(lcid);
    SentLog().clear();
  }
}

// Our own flush timeout: sent when it means something, and given to the controller in slots of
// 0.625 ms (rounded to the nearest) when it lowers the link's and fits the controller's range.
TEST_F(L2capSigTest, OurConfigurationFlushTimeout) {
  // 0 and 0xFFFF are not sent at all. 100 ms is 100 / 0.625 = 160 slots. 1280 ms would be 2048
  // slots, one more than the controller's 0x07FF, so the peer still gets the option but the
  // controller gets no command.
  struct Case {
    UINT16 ms;
    bool sent;     // the option is in our request
    int slots;     // Write Automatic Flush Timeout, or -1 for none
  } cases[] = {
      {0, false, -1}, {0xFFFF, false, -1}, {3, true, 5}, {100, true, 160}, {1279, true, 2047}, {1280, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    TheCalls() = Calls{};
    const UINT16 lcid = AcceptedChannel();
    // The link keeps the lowest timeout set so far. Without this reset the 3 ms case would leave
    // its value behind, and 100 ms would not lower it or reach the controller.
    l2cu_find_lcb_by_handle(kHandle)->link_flush_tout = L2CAP_NO_AUTOMATIC_FLUSH;
    L2C_CFG_INFO cfg{};
    cfg.flush_to_present = TRUE;
    cfg.flush_to = c.ms;
    ASSERT_TRUE(L2CA_ConfigReq(lcid, &cfg));
    const auto sigs = SentSigs();
    ASSERT_EQ(sigs.size(), 1u);
    ASSERT_EQ(sigs[0].code, L2CAP_CMD_CONFIG_REQ);
    // Skips the channel number and the flags, two bytes each.
    const Bytes options(sigs[0].data.begin() + 4, sigs[0].data.end());
    EXPECT_EQ(options, c.sent ? (Bytes{0x02, 0x02, static_cast<UINT8>(c.ms), static_cast<UINT8>(c.ms >> 8)})
                              : Bytes{});
    const auto writes = SentCmds(0x0C28);
    if (c.slots < 0) {
      EXPECT_TRUE(writes.empty());
    } else {
      ASSERT_EQ(writes.size(), 1u);
      // The parameters follow a 2-byte opcode and a length byte: the handle, then the slots, both
      // low byte first.
      EXPECT_EQ(Bytes(writes[0].bytes.begin() + 3, writes[0].bytes.end()),
                (Bytes{static_cast<UINT8>(kHandle), 0x00, static_cast<UINT8>(c.slots),
                       static_cast<UINT8>(c.slots >> 8)}));
    }
    L2CA_DisconnectReq(lcid);
    SentLog().clear();
  }
}

TEST_F(L2capSigTest, MalformedOptionsGetCommandRejectWithoutOverRead) {
  const UINT16 lcid = AcceptedChannel();
  const Bytes cases[] = {
      {0x01, 0x01, 0x40},              // MTU with length 1
      {0x01, 0x04, 0x40, 0x00},        // length runs past the command
      {0x04, 0x02, 0x03, 0x01},        // FCR option too short
      {0x01},                          // half an option header
  };
  // The cases share one channel, which a rejected request must leave usable. The identifier stays
  // at 5 and each request is still answered.
  for (const Bytes& options : cases) {
    SentLog().clear();
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 5, CfgReq(lcid, options)}});
    const auto sigs = SentSigs();
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].code, L2CAP_CMD_REJECT);
    // Reason 0 means the command was not understood, and it carries no further data.
    EXPECT_EQ(sigs[0].data, (Bytes{0x00, 0x00}));
  }
  EXPECT_TRUE(TheCalls().config_ind.empty());
}

TEST_F(L2capSigTest, ConfigurationBothWaysOpensAndCarriesData) {
  const UINT16 lcid = AcceptedChannel();
  PeerSig({{L2CAP_CMD_CONFIG_REQ, 4, CfgReq(lcid, {0x01, 0x02, 0x9B, 0x06})}});  // MTU 1691
  ASSERT_EQ(TheCalls().config_ind.size(), 1u);
  EXPECT_EQ(TheCalls().config_ind[0].mtu, 1691);
  // A zeroed structure has result 0 and no options present, which accepts what the peer asked for.
  L2C_CFG_INFO rsp{};
  EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
  L2C_CFG_INFO req{};
  req.mtu_present = TRUE;
  req.mtu = 1691;
  EXPECT_TRUE(L2CA_ConfigReq(lcid, &req));
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_CONFIG_RSP);
  EXPECT_EQ(sigs[1].code, L2CAP_CMD_CONFIG_REQ);
  EXPECT_EQ(Bytes(sigs[1].data.begin() + 4, sigs[1].data.end()), (Bytes{0x01, 0x02, 0x9B, 0x06}));
  Bytes cfg_rsp;
  Put16(cfg_rsp, lcid);
  Put16(cfg_rsp, 0);
  Put16(cfg_rsp, 0);
  // Accepting our request completes the second direction. The peer's direction was done when we
  // accepted its request, so the channel opens here.
  PeerSig({{L2CAP_CMD_CONFIG_RSP, sigs[1].id, cfg_rsp}});
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state, CST_OPEN);

  // Incoming data is addressed to our channel number, outgoing data to the peer's.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, lcid, {1, 2, 3})));
  ASSERT_EQ(TheCalls().data.size(), 1u);
  EXPECT_EQ(TheCalls().data[0], (Bytes{1, 2, 3}));

  SentLog().clear();
  auto* p_sdu = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 1500));
  p_sdu->offset = 16;
  p_sdu->len = 1500;
  std::memset(reinterpret_cast<UINT8*>(p_sdu + 1) + 16, 0x5A, 1500);
  // 1500 bytes fit the peer's MTU of 1691, so the write is taken, and the buffer belongs to the
  // stack from here on.
  EXPECT_EQ(L2CA_DataWrite(lcid, p_sdu), L2CAP_DW_SUCCESS);
  const auto data = SentData();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(U16(data[0].bytes, 0), kHandle | 0x2000);
  EXPECT_EQ(U16(data[0].bytes, 2), 672) << "HCI length is cut to the controller's data size";
  EXPECT_EQ(U16(data[0].bytes, 4), 1500);
  EXPECT_EQ(U16(data[0].bytes, 6), kPeerCid);
  // The whole SDU is in one buffer, 4 + 4 + 1500 bytes, even though the HCI length says 672.
  EXPECT_EQ(data[0].bytes.size(), 1508u);
}

// A configured channel configured again, by the peer or by us: the user's request goes once per
// round (the side that started it has sent its own already), data written meanwhile waits and goes
// once both directions are done, and the peer's new MTU holds.
TEST_F(L2capSigTest, AChannelConfiguredAgainSendsOneRequestAndHoldsDataUntilOpen) {
  struct Case {
    const char* name;
    bool we_start;
  } cases[] = {{"the peer starts", false}, {"we start", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh stack. The framework has already run SetUp for the first one and
    // will run TearDown after the last, so calling them in this order keeps the pairs matched.
    TearDown();
    SetUp();
    const UINT16 lcid = AcceptedChannel();
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 4, CfgReq(lcid, {0x01, 0x02, 0x9B, 0x06})}});
    L2C_CFG_INFO ok{};
    EXPECT_TRUE(L2CA_ConfigRsp(lcid, &ok));
    L2C_CFG_INFO ours{};
    ours.mtu_present = TRUE;
    ours.mtu = 1691;
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &ours));
    // Accepts each configuration request found in the log, including older ones, so the log must
    // be cleared before a new round starts.
    const auto accept_ours = [&] {
      for (const SentSig& s : SentSigs()) {
        if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
        Bytes rsp;
        Put16(rsp, lcid);
        Put16(rsp, 0);
        Put16(rsp, 0);
        PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}});
      }
    };
    accept_ours();
    ASSERT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state, CST_OPEN);
    // From here the log and the record hold the second round alone, which the request count below
    // depends on.
    SentLog().clear();
    TheCalls() = Calls{};

    if (c.we_start) {
      // This is our request for the round. The user's L2CA_ConfigReq further down must then send
      // nothing, which leaves the count at 1 in both cases.
      EXPECT_TRUE(L2CA_ConfigReq(lcid, &ours));
      accept_ours();
    }
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 5, CfgReq(lcid, {0x01, 0x02, 0x20, 0x03})}});  // MTU 800
    ASSERT_EQ(TheCalls().config_ind.size(), 1u);
    auto* p_sdu = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 3));
    p_sdu->offset = 16;
    p_sdu->len = 3;
    std::memset(reinterpret_cast<UINT8*>(p_sdu + 1) + 16, 0x7E, 3);
    // The channel is being configured again, but the write still succeeds, and the stack keeps the
    // buffer until the channel opens.
    EXPECT_EQ(L2CA_DataWrite(lcid, p_sdu), L2CAP_DW_SUCCESS);
    // As every user does on a request: its own request, then the answer.
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &ours));
    EXPECT_TRUE(SentData().empty()) << "data went out before the channel was open again";
    EXPECT_TRUE(L2CA_ConfigRsp(lcid, &ok));
    int requests = 0;
    for (const SentSig& s : SentSigs()) requests += s.code == L2CAP_CMD_CONFIG_REQ;
    EXPECT_EQ(requests, 1);
    // When we started, our request was accepted earlier, so our answer to the peer already opened
    // the channel. When the peer started, our direction is still open at this point.
    if (!c.we_start) {
      EXPECT_TRUE(SentData().empty()) << "data went out before our request was accepted";
      accept_ours();
    }
    ASSERT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state, CST_OPEN);
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->peer_cfg.mtu, 800);
    const auto data = SentData();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(Bytes(data[0].bytes.begin() + 8, data[0].bytes.end()), (Bytes{0x7E, 0x7E, 0x7E}));
  }
}

TEST_F(L2capSigTest, ConfigRequestForUnknownCidGetsInvalidCidReject) {
  PeerSig({{L2CAP_CMD_CONFIG_REQ, 6, CfgReq(0x0050, {})}});
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_REJECT);
  // Reason 2 is followed by the two channel numbers: the one the peer named, 0x0050, and 0 for the
  // other end.
  EXPECT_EQ(sigs[0].data, (Bytes{0x02, 0x00, 0x50, 0x00, 0x00, 0x00}));
}

TEST_F(L2capSigTest, InformationResponses) {
  // A response repeats the type, then gives a 2-byte result and, on success, the data. Type 9 is
  // unknown and gets result 1 with nothing after it.
  struct Case {
    UINT16 type;
    Bytes rsp;
  } cases[] = {
      {1, {0x01, 0x00, 0x00, 0x00, 0x9B, 0x06}},
      // Enhanced retransmission, streaming, the FCS option, fixed channels, connectionless reception.
      {2, {0x02, 0x00, 0x00, 0x00, 0xB8, 0x02, 0x00, 0x00}},
      // Signalling and connectionless data.
      {3, {0x03, 0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0}},
      {9, {0x09, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SentLog().clear();
    Bytes req;
    Put16(req, c.type);
    PeerSig({{L2CAP_CMD_INFO_REQ, 3, req}});
    const auto sigs = SentSigs();
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].code, L2CAP_CMD_INFO_RSP);
    EXPECT_EQ(sigs[0].data, c.rsp) << c.type;
  }
  // A mask without any mode answers "not supported", with no data bytes.
  l2cu_set_info_rsp_mask(L2CAP_EXTFEA_FIXED_CHNLS);
  SentLog().clear();
  PeerSig({{L2CAP_CMD_INFO_REQ, 4, {0x02, 0x00}}});
  ASSERT_EQ(SentSigs().size(), 1u);
  EXPECT_EQ(SentSigs()[0].data, (Bytes{0x02, 0x00, 0x01, 0x00}));
}

TEST_F(L2capSigTest, EchoAnsweredOnceAndNeverForIdZero) {
  // 0 is not a valid identifier for a signalling command, so no answer is sent, not even a reject.
  PeerSig({{L2CAP_CMD_ECHO_REQ, 0, {}}});
  EXPECT_TRUE(SentSigs().empty());
  PeerSig({{L2CAP_CMD_ECHO_REQ, 5, {1, 2}}});
  // Repeats the identifier of the request before it, so it is taken for a retransmission and
  // dropped. That is why tests which need several answers change the identifier.
  PeerSig({{L2CAP_CMD_ECHO_REQ, 5, {1, 2}}});
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_ECHO_RSP);
  EXPECT_TRUE(sigs[0].data.empty());
}

// Echo answers stop once more than a fifth of the signalling pool is in use, so a peer's echoes
// cannot take the buffers signalling needs; at exactly a fifth they still go.
TEST_F(L2capSigTest, EchoAnsweredOnlyWhileTheCommandPoolIsAFifthUsedOrLess) {
  // The division drops the remainder. A pool of 30 gives 20 percent at 6 buffers and 23 at 7, so
  // at_limit would be 6. The pool size has to have a count that gives exactly 20, or the assertion
  // below stops the test.
  constexpr UINT16 kFifthPct = 20;
  const UINT16 total = GKI_poolcount(L2CAP_CMD_POOL_ID);
  UINT16 at_limit = 0;  // the most buffers in use that still count as a fifth or less
  while ((at_limit + 1) * 100u / total <= kFifthPct) ++at_limit;
  std::vector<void*> held;
  while (GKI_poolinuse(L2CAP_CMD_POOL_ID) < at_limit) held.push_back(GKI_getpoolbuf(L2CAP_CMD_POOL_ID));
  ASSERT_EQ(GKI_poolutilization(L2CAP_CMD_POOL_ID), kFifthPct);
  PeerSig({{L2CAP_CMD_ECHO_REQ, 5, {}}});
  ASSERT_EQ(SentSigs().size(), 1u);
  EXPECT_EQ(SentSigs()[0].code, L2CAP_CMD_ECHO_RSP);

  // One buffer more crosses the limit. The new identifier in the next request makes sure that
  // silence comes from the pool and not from a repeat.
  held.push_back(GKI_getpoolbuf(L2CAP_CMD_POOL_ID));
  ASSERT_GT(GKI_poolutilization(L2CAP_CMD_POOL_ID), kFifthPct);
  SentLog().clear();
  PeerSig({{L2CAP_CMD_ECHO_REQ, 6, {}}});
  EXPECT_TRUE(SentSigs().empty());
  for (void* p : held) GKI_freebuf(p);

  SentLog().clear();
  // With the buffers given back, echoes are answered again: being over the limit leaves no lasting
  // state.
  PeerSig({{L2CAP_CMD_ECHO_REQ, 7, {}}});
  EXPECT_EQ(SentSigs().size(), 1u);
}

TEST_F(L2capSigTest, UnknownCodeRejectedAndRestDropped) {
  Bytes req;
  Put16(req, 2);
  // Both commands travel in one packet. The information request is valid, but it comes after the
  // unknown code and gets no answer; the single reject names identifier 8.
  PeerSig({{0x7E, 8, {}}, {L2CAP_CMD_INFO_REQ, 9, req}});
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_REJECT);
  EXPECT_EQ(sigs[0].id, 8);
}

TEST_F(L2capSigTest, ConnectRequestWhileInfoPendingIsAnsweredPendingThenIndicated) {
  const BD_ADDR other = {9, 8, 7, 6, 5, 4};
  ConnectLink(other, 0x0043);  // its features request stays unanswered
  SentLog().clear();
  Bytes req;
  Put16(req, kPsm);
  Put16(req, kPeerCid);
  PeerSig({{L2CAP_CMD_CONN_REQ, 2, req}}, 0x0043);
  auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_CONN_RSP);
  // The result follows the two channel numbers, at byte 4.
  EXPECT_EQ(U16(sigs[0].data, 4), L2CAP_CONN_PENDING);
  EXPECT_TRUE(TheCalls().connect_ind_lcids.empty());
  AdvanceSeconds(3);  // the information time-out ends the wait
  // The held request is now indicated without the peer sending it again.
  EXPECT_EQ(TheCalls().connect_ind_lcids.size(), 1u);
}

}  // namespace
}  // namespace l2c_test
