// The AVDTP core alone: the API's argument and resource checks, the adaptation layer against the
// peer's L2CAP, and the channel and stream machines driven by the peer's parsed messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stack/btm/btm_sync.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/stack/avdt/avdt_core_fixture.h"

namespace avdt_test {
namespace {

// Five of these fill the table of channel blocks; the sixth is the peer that finds none left.
const BD_ADDR kOther[] = {{1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 3}, {1, 0, 0, 0, 0, 4},
                          {1, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 0, 6}};
constexpr UINT16 kPeerSig = 0x0050;
constexpr UINT16 kPeerMedia = 0x0051;

class AvdtCoreTest : public AvdtCoreFixture {
 protected:
  // The peer as initiator has configured and opened our stream `hdl` (its SEID 1); we answer and
  // the peer connects the media channel with MTU `media_mtu`. Our media CID.
  UINT16 PeerOpensStream(UINT8 hdl, UINT16 media_mtu = 895, UINT8 codec = kSbc) {
    // An open signalling channel is used again, so a test may open it beforehand or leave it to
    // this helper.
    if (Ccb() == nullptr || !Ccb()->ll_opened) OpenSignalling(kPeerSig);
    AVDT_STREAM_CFG cfg = CodecCfg(codec);
    tAVDT_MSG set = Hdr(AVDT_SIG_SETCONFIG, hdl, 3);
    // The message points at the local configuration, which has to live until the stream has
    // handled the event.
    set.config_cmd.p_cfg = &cfg;
    set.config_cmd.int_seid = 1;
    ToStream(hdl, AVDT_SCB_MSG_SETCONFIG_CMD_EVT, set);
    // The answer carries the label 3 of the peer's command and error code 0, which accepts it. The
    // stream must be configured before the open command below makes sense to it.
    EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_ConfigRsp(hdl, 3, 0, 0));
    ToStream(hdl, AVDT_SCB_MSG_OPEN_CMD_EVT, Hdr(AVDT_SIG_OPEN, hdl, 4));
    // The media channel is accepted because the stream has just answered the open command and is
    // waiting for it. Without that step the request would be refused, as a later test shows.
    EXPECT_EQ(L2CAP_CONN_OK, PeerConnReq(kPeerMedia, 0x40));
    const UINT16 cid = OurCidFor(kPeerMedia);
    PeerConfigReq(cid, media_mtu);
    PeerConfigRsp(cid);
    return cid;
  }
  UINT8 State(UINT8 hdl) { return avdt_scb_from_handle(hdl)->state; }
  // Builds the request as the peer sends it: the receiver's channel first, which is ours, then the
  // peer's own.
  void PeerDisconnects(UINT16 our_cid) {
    Bytes d;
    Put16(d, our_cid);
    Put16(d, peer_of_[our_cid]);
    Sig(L2CAP_CMD_DISC_REQ, 0x60, d);
  }
  void PeerDiscRsps() {
    // A disconnection response repeats the two channel IDs of its request, so identifier and data
    // go back unchanged. This answers every request still in the log, so clear the log first if an
    // older one must not be answered again.
    for (const auto& s : Sigs(L2CAP_CMD_DISC_REQ)) Sig(L2CAP_CMD_DISC_RSP, s.id, s.data);
  }
};

// ----- API ---------------------------------------------------------------------------------------

TEST_F(AvdtCoreTest, StreamTableHoldsThirtyTwoAndRefusesBadRegistrations) {
  // Handles are handed out from 1 upwards in the order of registration, and later tests rely on
  // that.
  for (int i = 1; i <= AVDT_NUM_SEPS; ++i) EXPECT_EQ(i, AddStream(AVDT_TSEP_SNK, kSbc));
  AVDT_STREAM_REG reg{};
  reg.cfg = CodecCfg(kSbc);
  reg.p_ctrl_cback = RecordEvent;
  UINT8 hdl = 0;
  EXPECT_EQ(AVDT_RES_NO_RESOURCES, AVDT_CreateStream(&hdl, &reg));
  EXPECT_NE(std::string::npos, Trace().find("Out of scbs"));
  // Removing handle 7 makes room again, so the refusals below come from the registration itself
  // and not from a full table.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_RemoveStream(7));
  EXPECT_EQ(nullptr, avdt_scb_from_handle(7));
  EXPECT_EQ(AVDT_RES_BAD_HANDLE, AVDT_RemoveStream(7));
  reg.cfg.psc_mask = AVDT_PSC_RECOV;  // recovery cannot be registered
  EXPECT_EQ(AVDT_RES_BAD_PARAMS, AVDT_CreateStream(&hdl, &reg));
  reg.cfg.psc_mask = AVDT_PSC_TRANS;
  reg.p_ctrl_cback = nullptr;
  EXPECT_EQ(AVDT_RES_BAD_PARAMS, AVDT_CreateStream(&hdl, &reg));
}

TEST_F(AvdtCoreTest, RequestsWithBadArgumentsAreRefusedAndSendNothing) {
  const UINT8 src = AddStream(AVDT_TSEP_SRC, kSbc);
  UINT8 many[AVDT_MAX_MULTI + 1];
  for (UINT8& h : many) h = src;
  const UINT8 unknown[] = {src, 9};
  AVDT_STREAM_CFG cfg{};
  struct Row {
    const char* what;
    // The calls are wrapped so that they run in the loop, one at a time, with the row's name at
    // hand for a failure.
    std::function<UINT16()> call;
    UINT16 result;
  };
  const Row rows[] = {
      {"start of no handle", [&] { return AVDT_StartReq(many, 0); }, AVDT_RES_BAD_PARAMS},
      {"start of 33 handles", [&] { return AVDT_StartReq(many, AVDT_MAX_MULTI + 1); }, AVDT_RES_BAD_PARAMS},
      {"suspend of an unknown handle", [&] { return AVDT_SuspendReq(unknown, 2); }, AVDT_RES_BAD_HANDLE},
      {"start of an unbound stream", [&] { return AVDT_StartReq(many, 1); }, AVDT_RES_BAD_HANDLE},
      {"capabilities of SEID 0", [&] { return AVDT_GetCapReq(kPeer, 0, &cfg, RecordEvent); }, AVDT_RES_BAD_PARAMS},
      {"all capabilities of SEID 63", [&] { return AVDT_GetAllCapReq(kPeer, 63, &cfg, RecordEvent); },
       AVDT_RES_BAD_PARAMS},
      {"open of SEID 63", [&] { return AVDT_OpenReq(src, kPeer, 63, &cfg); }, AVDT_RES_BAD_PARAMS},
      {"open of an unknown stream", [&] { return AVDT_OpenReq(5, kPeer, 1, &cfg); }, AVDT_RES_BAD_HANDLE},
      {"configuration answer of a stream not in use", [&] { return AVDT_ConfigRsp(src, 0, 0, 0); },
       AVDT_RES_BAD_HANDLE},
      {"disconnect of an unknown peer", [&] { return AVDT_DisconnectReq(kOther[0], nullptr); }, AVDT_RES_BAD_PARAMS},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, r.call()) << r.what;
  EXPECT_TRUE(FakeSent().empty());
  // Several rows name a valid peer with bad arguments. They must be refused before a channel block
  // is taken, or the block would stay behind with nothing to release it.
  EXPECT_EQ(nullptr, Ccb());
  // Three rows call AVDT_StartReq: with 0, 33 and 1 handles.
  EXPECT_EQ(3u, TraceCount(280)) << "each start request traced at entry";
  EXPECT_EQ(63u, TraceLastValue(296));
}

TEST_F(AvdtCoreTest, SixthPeerFindsNoChannelBlock) {
  // Each request takes a channel block and holds it while its channel is opening. None of the
  // peers answers, so the blocks stay taken.
  for (int i = 0; i < AVDT_NUM_LINKS; ++i) ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_ConnectReq(kOther[i], 0, RecordEvent));
  AVDT_SEP_INFO seps[4];
  EXPECT_EQ(AVDT_RES_NO_RESOURCES, AVDT_DiscoverReq(kOther[5], seps, 4, RecordEvent));
  EXPECT_EQ(AVDT_RES_NO_RESOURCES, AVDT_ConnectReq(kOther[5], 0, RecordEvent));
  EXPECT_NE(std::string::npos, Trace().find("Out of ccbs"));
  // A peer whose channel is still opening is busy, and one discovery at a time.
  EXPECT_EQ(AVDT_RES_BUSY, AVDT_ConnectReq(kOther[0], 0, RecordEvent));
  // A discovery may be asked for while the channel is still opening. It then occupies the peer's
  // block, so a second discovery and a capability query are both turned away as busy.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DiscoverReq(kOther[1], seps, 4, RecordEvent));
  EXPECT_EQ(AVDT_RES_BUSY, AVDT_DiscoverReq(kOther[1], seps, 4, RecordEvent));
  EXPECT_EQ(AVDT_RES_BUSY, AVDT_GetCapReq(kOther[1], 1, nullptr, RecordEvent));
}

TEST_F(AvdtCoreTest, UpdateStreamWaitsForEveryStreamOfItsTypeToBeIdle) {
  const UINT8 snk1 = AddStream(AVDT_TSEP_SNK, kSbc);
  const UINT8 snk2 = AddStream(AVDT_TSEP_SNK, kMpeg12);
  const UINT8 src = AddStream(AVDT_TSEP_SRC, kSbc);
  // Value 0 marks the streams of the given type as in use and value 1 frees them again; the source
  // stream is not touched by either.
  EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_UpdateStream(AVDT_TSEP_SNK, 0));
  EXPECT_TRUE(avdt_scb_from_handle(snk1)->in_use && avdt_scb_from_handle(snk2)->in_use);
  EXPECT_FALSE(avdt_scb_from_handle(src)->in_use);
  EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_UpdateStream(AVDT_TSEP_SNK, 1));
  EXPECT_FALSE(avdt_scb_from_handle(snk1)->in_use || avdt_scb_from_handle(snk2)->in_use);
  // The peer can configure this stream because the update above freed it. Once it is open, one
  // stream is enough to make an update of the whole sink type busy.
  PeerOpensStream(snk2, 895, kMpeg12);
  EXPECT_EQ(AVDT_SCB_OPEN_ST, State(snk2));
  EXPECT_EQ(AVDT_RES_BUSY, AVDT_UpdateStream(AVDT_TSEP_SNK, 1));
  // Source streams are all idle, so the open sink does not stand in the way of this update.
  EXPECT_EQ(AVDT_RES_SUCCESS, AVDT_UpdateStream(AVDT_TSEP_SRC, 2));
  EXPECT_EQ(5, AVDT_SetTraceLevel(0xFF));
}

// ----- Adaptation layer --------------------------------------------------------------------------

TEST_F(AvdtCoreTest, SignallingChannelOpensAfterBothConfigurationsInEitherOrder) {
  // Both orders have to give one connect event, raised by whichever of the two steps comes second.
  for (const bool peer_first : {true, false}) {
    SCOPED_TRACE(peer_first ? "peer's request first" : "our confirmation first");
    ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_ConnectReq(kPeer, 0, RecordEvent));
    EXPECT_EQ(AVDT_RES_BUSY, AVDT_ConnectReq(kPeer, 0, RecordEvent));
    const UINT16 cid = AcceptOurConnReq(kPeerSig);
    // Our request: the registered MTU; no flushing is L2CAP's default, which it leaves out.
    const auto cfg = Sigs(L2CAP_CMD_CONFIG_REQ);
    ASSERT_FALSE(cfg.empty());
    // The first four bytes are the channel ID and the flags, so the comparison starts at the
    // options. The MTU is little-endian: 0xA0, 0x02 is 0x02A0, or 672.
    EXPECT_EQ((Bytes{L2CAP_CFG_TYPE_MTU, 2, 0xA0, 0x02}), Bytes(cfg.back().data.begin() + 4, cfg.back().data.end()));
    if (peer_first) {
      PeerConfigReq(cid, -1);  // no MTU option
      EXPECT_TRUE(EventsOf(AVDT_CONNECT_IND_EVT).empty());
      PeerConfigRsp(cid);
    } else {
      PeerConfigRsp(cid);
      EXPECT_TRUE(EventsOf(AVDT_CONNECT_IND_EVT).empty());
      PeerConfigReq(cid, -1);
    }
    ASSERT_EQ(1u, EventsOf(AVDT_CONNECT_IND_EVT).size());
    EXPECT_EQ(0, EventsOf(AVDT_CONNECT_IND_EVT)[0].hdr.err_param) << "we initiated";
    const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_SIG, Ccb(), nullptr);
    ASSERT_NE(nullptr, p_tbl);
    // The peer named no MTU, so the table entry has the default and not 0.
    EXPECT_EQ(AVDT_DEFAULT_PEER_MTU, p_tbl->peer_mtu);
    EXPECT_EQ(cid, AVDT_GetSignalChannel(0, kPeer));
    EXPECT_EQ(L2CAP_CHNL_PRIORITY_HIGH, l2cu_find_ccb_by_cid(nullptr, cid)->ccb_priority);
    // Closed from here: the application hears of it and the block goes.
    ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DisconnectReq(kPeer, nullptr));
    // The disconnect event and the release of the block wait for the peer's answer; the request
    // alone does neither.
    PeerDiscRsps();
    EXPECT_EQ(1u, EventsOf(AVDT_DISCONNECT_IND_EVT).size());
    EXPECT_EQ(nullptr, Ccb());
    // Clears the recorded events, so that the second round can again expect exactly one of each.
    Clear();
  }
}

TEST_F(AvdtCoreTest, IncomingConnectionsThatNobodyWaitsForAreRefused) {
  // Both sides connect the signalling channel at once: the peer's attempt is refused, ours goes on.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_ConnectReq(kPeer, 0, RecordEvent));
  // Our own request is still unanswered at this point. Refusing the peer's leaves one signalling
  // channel, and the steps below show that ours opens normally afterwards.
  EXPECT_EQ(L2CAP_CONN_NO_RESOURCES, PeerConnReq(0x0070, 0x41));
  const UINT16 cid = AcceptOurConnReq(kPeerSig);
  PeerConfigReq(cid, 1000);
  PeerConfigRsp(cid);
  ASSERT_EQ(1u, EventsOf(AVDT_CONNECT_IND_EVT).size());
  EXPECT_EQ(1000, avdt_ad_find_tc_entry(AVDT_CHAN_SIG, Ccb(), nullptr)->peer_mtu);
  // A media channel with no stream waiting for it.
  EXPECT_EQ(L2CAP_CONN_NO_PSM, PeerConnReq(0x0071, 0x42));
}

TEST_F(AvdtCoreTest, PeerOpensSignallingAsAcceptorSide) {
  const UINT16 result = PeerConnReq(kPeerSig, 0x43);
  ASSERT_EQ(L2CAP_CONN_OK, result);
  const UINT16 cid = OurCidFor(kPeerSig);
  // This time our request is confirmed first; the peer's configuration completes the channel.
  PeerConfigRsp(cid);
  PeerConfigReq(cid, kSigMtu);
  ASSERT_EQ(1u, EventsOf(AVDT_CONNECT_IND_EVT).size());
  // The same event as for our own connection: this field is 1 when the peer started it and 0 when
  // we did.
  EXPECT_EQ(1, EventsOf(AVDT_CONNECT_IND_EVT)[0].hdr.err_param) << "the peer initiated";
  // Peer closes: the application hears of it.
  PeerDisconnects(cid);
  EXPECT_EQ(1u, EventsOf(AVDT_DISCONNECT_IND_EVT).size());
  EXPECT_EQ(nullptr, Ccb());
}

// ----- Stream machine as acceptor ----------------------------------------------------------------

TEST_F(AvdtCoreTest, SetConfigurationWithAnotherCodecIsRejectedAndTheSepStaysFree) {
  OpenSignalling();
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  AVDT_STREAM_CFG mpeg = CodecCfg(kMpeg12);
  tAVDT_MSG set = Hdr(AVDT_SIG_SETCONFIG, snk, 2);
  set.config_cmd.p_cfg = &mpeg;
  set.config_cmd.int_seid = 1;
  // The stream was registered for SBC, so it refuses the configuration itself, before the
  // application is asked.
  ToStream(snk, AVDT_SCB_MSG_SETCONFIG_CMD_EVT, set);
  const auto rej = Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SETCONFIG);
  ASSERT_EQ(1u, rej.size());
  EXPECT_EQ(AVDT_ERR_UNSUP_CFG, rej[0].params.hdr.err_code);
  // The rejection repeats the label of the command, by which the peer matches the two.
  EXPECT_EQ(2, rej[0].label);
  // A refused configuration must not leave the stream taken, or the peer could not try again with
  // another one.
  EXPECT_FALSE(avdt_scb_from_handle(snk)->in_use);
  EXPECT_EQ(AVDT_SCB_IDLE_ST, State(snk));
  EXPECT_TRUE(EventsOf(AVDT_CONFIG_IND_EVT).empty());
}

TEST_F(AvdtCoreTest, AcceptorConfiguresOpensStreamsAndAnswersInOrder) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  const UINT16 media = PeerOpensStream(snk, 895);
  const auto ind = EventsOf(AVDT_CONFIG_IND_EVT);
  ASSERT_EQ(1u, ind.size());
  // The indication carries the peer's stream number, 1, from the set configuration command.
  EXPECT_EQ(1, ind[0].int_seid);
  EXPECT_TRUE(ind[0].has_addr);
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_SETCONFIG).size());
  EXPECT_EQ(3, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_SETCONFIG)[0].label);
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_OPEN).size());
  const auto open = EventsOf(AVDT_OPEN_IND_EVT);
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(895, open[0].peer_mtu);
  EXPECT_EQ(media, open[0].lcid);
  EXPECT_EQ(media, AVDT_GetL2CapChannel(snk));
  EXPECT_EQ(AVDT_SCB_OPEN_ST, State(snk));
  // A second configuration while in use.
  AVDT_STREAM_CFG cfg = CodecCfg(kSbc);
  tAVDT_MSG set = Hdr(AVDT_SIG_SETCONFIG, snk, 5);
  set.config_cmd.p_cfg = &cfg;
  // The rejection must leave the running configuration alone; the get configuration command below
  // reads it back.
  ToStream(snk, AVDT_SCB_MSG_SETCONFIG_CMD_EVT, set);
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SETCONFIG).size());
  EXPECT_EQ(AVDT_ERR_BAD_STATE, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SETCONFIG)[0].params.hdr.err_code);
  // Get configuration answers the configuration in force.
  ToStream(snk, AVDT_SCB_MSG_GETCONFIG_CMD_EVT, Hdr(AVDT_SIG_GETCONFIG, snk, 6));
  const auto getcfg = Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_GETCONFIG);
  ASSERT_EQ(1u, getcfg.size());
  EXPECT_EQ(0, std::memcmp(getcfg[0].cfg.codec_info, CodecCfg(kSbc).codec_info, AVDT_CODEC_SIZE));
  // Start, then delay report.
  tAVDT_MSG start = Hdr(AVDT_SIG_START, 0, 7);
  // Start may name several streams, so it goes to the channel machine with a list, and the SEID in
  // the header stays 0. The delay report further down concerns one stream and goes to it directly.
  start.multi.seid_list[0] = snk;
  start.multi.num_seps = 1;
  ToChannel(AVDT_CCB_MSG_START_CMD_EVT, start);
  EXPECT_EQ(1u, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_START).size());
  EXPECT_EQ(1u, EventsOf(AVDT_START_IND_EVT).size());
  EXPECT_EQ(AVDT_SCB_STREAM_ST, State(snk));
  tAVDT_MSG delay = Hdr(AVDT_SIG_DELAY_RPT, snk, 8);
  delay.delay_rpt_cmd.delay = 1500;
  ToStream(snk, AVDT_SCB_MSG_DELAY_RPT_CMD_EVT, delay);
  ASSERT_EQ(1u, EventsOf(AVDT_DELAY_REPORT_EVT).size());
  // The delay reaches the application with the number the peer sent, unconverted.
  EXPECT_EQ(1500, EventsOf(AVDT_DELAY_REPORT_EVT)[0].delay);
  EXPECT_EQ(1u, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_DELAY_RPT).size());
}

TEST_F(AvdtCoreTest, AbortInOpenIsAnsweredAndClosesWhenTheMediaChannelGoes) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  const UINT16 media = PeerOpensStream(snk);
  // The abort is answered at once with its label, but the stream waits in the closing state for
  // the media channel to go. The application hears of the close only after that.
  ToStream(snk, AVDT_SCB_MSG_ABORT_CMD_EVT, Hdr(AVDT_SIG_ABORT, snk, 9));
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_ABORT).size());
  EXPECT_EQ(9, Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_ABORT)[0].label);
  EXPECT_EQ(AVDT_SCB_CLOSING_ST, State(snk));
  EXPECT_TRUE(EventsOf(AVDT_CLOSE_IND_EVT).empty());
  PeerDisconnects(media);
  ASSERT_EQ(1u, EventsOf(AVDT_CLOSE_IND_EVT).size());
  EXPECT_EQ(AVDT_SCB_IDLE_ST, State(snk));
  // The stream is free for a new configuration, and its media channel reads as 0, meaning none.
  EXPECT_FALSE(avdt_scb_from_handle(snk)->in_use);
  EXPECT_EQ(0, AVDT_GetL2CapChannel(snk));
}

TEST_F(AvdtCoreTest, StartAndSuspendCommandsAreRejectedWholeWhenOneStreamFails) {
  // The mask marks suspend as not supported by this stream. It plays no part in the rows below and
  // matters once the stream is running.
  const UINT8 open_snk = AddStream(AVDT_TSEP_SNK, kSbc, AVDT_NSC_SUSPEND);
  PeerOpensStream(open_snk);
  const UINT8 idle_snk = AddStream(AVDT_TSEP_SNK, kSbc);
  struct Row {
    const char* what;
    UINT8 ccb_event;
    UINT8 sig;
    std::vector<UINT8> seids;
    UINT8 err;
    UINT8 err_seid;
  };
  // The last column is the stream the rejection has to name. For the start it is the idle one,
  // second in the list, not the one that could have started.
  const Row rows[] = {
      {"start naming an idle stream", AVDT_CCB_MSG_START_CMD_EVT, AVDT_SIG_START, {open_snk, idle_snk},
       AVDT_ERR_BAD_STATE, idle_snk},
      {"suspend of a stream that is not streaming", AVDT_CCB_MSG_SUSPEND_CMD_EVT, AVDT_SIG_SUSPEND, {open_snk},
       AVDT_ERR_BAD_STATE, open_snk},
  };
  for (const Row& r : rows) {
    Clear();
    tAVDT_MSG m = Hdr(r.sig, 0, 1);
    // Hdr returns a zeroed message, so the count starts at 0 and grows with the list.
    for (UINT8 s : r.seids) m.multi.seid_list[m.multi.num_seps++] = s;
    ToChannel(r.ccb_event, m);
    const auto rej = Sent(AVDT_MSG_TYPE_REJ, r.sig);
    ASSERT_EQ(1u, rej.size()) << r.what;
    EXPECT_EQ(r.err, rej[0].params.hdr.err_code) << r.what;
    EXPECT_EQ(r.err_seid, rej[0].params.hdr.err_param) << r.what;
    EXPECT_TRUE(Events().empty()) << r.what;
    // The check runs over the whole list before anything is started: the open stream stays open
    // although it was named first.
    EXPECT_EQ(AVDT_SCB_OPEN_ST, State(open_snk)) << r.what;
  }
  // Streaming, but the SEP does not support suspend.
  tAVDT_MSG start = Hdr(AVDT_SIG_START, 0, 2);
  start.multi.seid_list[0] = open_snk;
  start.multi.num_seps = 1;
  ToChannel(AVDT_CCB_MSG_START_CMD_EVT, start);
  ASSERT_EQ(AVDT_SCB_STREAM_ST, State(open_snk));
  Clear();
  // The same command failed above because the stream was not streaming. Now the state is right, so
  // the error changes from AVDT_ERR_BAD_STATE to AVDT_ERR_NSC.
  tAVDT_MSG suspend = Hdr(AVDT_SIG_SUSPEND, 0, 3);
  suspend.multi.seid_list[0] = open_snk;
  suspend.multi.num_seps = 1;
  ToChannel(AVDT_CCB_MSG_SUSPEND_CMD_EVT, suspend);
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SUSPEND).size());
  EXPECT_EQ(AVDT_ERR_NSC, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SUSPEND)[0].params.hdr.err_code);
  EXPECT_EQ(AVDT_SCB_STREAM_ST, State(open_snk));
}

TEST_F(AvdtCoreTest, SecurityControlToASepWithoutItIsRejectedNotSupported) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc, AVDT_NSC_SECURITY);
  PeerOpensStream(snk);
  Clear();
  // The stream answers for itself here; the application gets no security event and has nothing to
  // respond to.
  ToStream(snk, AVDT_SCB_MSG_SECURITY_CMD_EVT, Hdr(AVDT_SIG_SECURITY, snk, 4));
  ASSERT_EQ(1u, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SECURITY).size());
  EXPECT_EQ(AVDT_ERR_NSC, Sent(AVDT_MSG_TYPE_REJ, AVDT_SIG_SECURITY)[0].params.hdr.err_code);
  EXPECT_TRUE(EventsOf(AVDT_SECURITY_IND_EVT).empty());
}

// ----- Stream machine as initiator, and the channel's timers -------------------------------------

TEST_F(AvdtCoreTest, InitiatorOpensStartsClosesAndTheChannelIdlesOut) {
  const UINT8 src = AddStream(AVDT_TSEP_SRC, kSbc);
  AVDT_STREAM_CFG cfg = CodecCfg(kSbc);
  // 4 is the SEID on the peer's side, src our own handle. The command sent later carries the first
  // as its target and the second as the initiator's SEID.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(src, kPeer, 4, &cfg));
  // The set configuration waits for the channel, which opens on its account.
  EXPECT_TRUE(OnAir().empty());
  const UINT16 sig = AcceptOurConnReq(kPeerSig);
  PeerConfigReq(sig, kSigMtu);
  PeerConfigRsp(sig);
  ASSERT_EQ(1u, OnAir().size());
  const auto set = Sent(AVDT_MSG_TYPE_CMD, AVDT_SIG_SETCONFIG);
  ASSERT_EQ(1u, set.size());
  EXPECT_EQ(4, set[0].params.config_cmd.hdr.seid);
  EXPECT_EQ(src, set[0].params.config_cmd.int_seid);
  // Accepted: the open command follows at once; its answer makes us connect the media channel.
  ResponseToStream(src, AVDT_SCB_MSG_SETCONFIG_RSP_EVT, Hdr(AVDT_SIG_SETCONFIG, 0, set[0].label));
  ASSERT_EQ(2u, OnAir().size());
  EXPECT_EQ(AVDT_SIG_OPEN, OnAir()[1].sig);
  // Labels count up by one per command and wrap after 15.
  EXPECT_EQ((set[0].label + 1) & 0x0F, OnAir()[1].label);
  ResponseToStream(src, AVDT_SCB_MSG_OPEN_RSP_EVT, Hdr(AVDT_SIG_OPEN, 0, OnAir()[1].label));
  const UINT16 media = AcceptOurConnReq(kPeerMedia);
  PeerConfigReq(media, 1000);
  PeerConfigRsp(media);
  const auto cfm = EventsOf(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(1u, cfm.size());
  EXPECT_EQ(0, cfm[0].hdr.err_code);
  EXPECT_EQ(1000, cfm[0].peer_mtu);
  EXPECT_EQ(media, cfm[0].lcid);
  // Start and close.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_StartReq(&src, 1));
  const auto start = Sent(AVDT_MSG_TYPE_CMD, AVDT_SIG_START);
  ASSERT_EQ(1u, start.size());
  // The caller passes our handle, but the command names the peer's SEID for the stream, 4.
  EXPECT_EQ(4, start[0].params.multi.seid_list[0]);
  // These three steps are what ResponseToStream does for a stream, written out because the answer
  // to start goes to the channel machine. The timer must stop first, and the last event marks the
  // command as done, so that the next one can go out.
  btu_stop_timer(&Ccb()->timer_entry);
  ToChannel(AVDT_CCB_MSG_START_RSP_EVT, Hdr(AVDT_SIG_START, 0, OnAir().back().label));
  avdt_ccb_event(Ccb(), AVDT_CCB_RCVRSP_EVT, nullptr);
  EXPECT_EQ(1u, EventsOf(AVDT_START_CFM_EVT).size());
  EXPECT_EQ(AVDT_SCB_STREAM_ST, State(src));
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_CloseReq(src));
  ResponseToStream(src, AVDT_SCB_MSG_CLOSE_RSP_EVT, Hdr(AVDT_SIG_CLOSE, 0, OnAir().back().label));
  // The answer to close makes our side disconnect the media channel. The stream turns idle and the
  // close is confirmed when the peer has answered that as well.
  PeerDiscRsps();
  ASSERT_EQ(1u, EventsOf(AVDT_CLOSE_CFM_EVT).size());
  EXPECT_EQ(AVDT_SCB_IDLE_ST, State(src));
  // No stream left on the channel: it closes at the idle time-out, not before.
  testsupport::SentLog().clear();
  // The idle time is 10 seconds, checked from both sides: nothing after 9, the request after one
  // more.
  AdvanceSeconds(9);
  EXPECT_TRUE(Sigs(L2CAP_CMD_DISC_REQ).empty());
  AdvanceSeconds(1);
  EXPECT_EQ(1u, Sigs(L2CAP_CMD_DISC_REQ).size());
}

TEST_F(AvdtCoreTest, NewBindingStopsTheIdleTimer) {
  const UINT8 src = AddStream(AVDT_TSEP_SRC, kSbc);
  OpenSignalling();
  avdt_ccb_event(Ccb(), AVDT_CCB_UL_CLOSE_EVT, nullptr);  // nothing bound: the idle timer runs
  AdvanceSeconds(5);
  AVDT_STREAM_CFG cfg = CodecCfg(kSbc);
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(src, kPeer, 1, &cfg));
  testsupport::SentLog().clear();
  AdvanceSeconds(3);  // the command's own timer, 4 s, has not run out either
  EXPECT_TRUE(Sigs(L2CAP_CMD_DISC_REQ).empty());
  EXPECT_EQ(AVDT_CCB_OPEN_ST, Ccb()->state);
}

TEST_F(AvdtCoreTest, FirstRetransmissionTimeOutFailsTheCommandAndSendsTheNext) {
  const UINT8 a = AddStream(AVDT_TSEP_SRC, kSbc);
  const UINT8 b = AddStream(AVDT_TSEP_SRC, kSbc);
  OpenSignalling();
  AVDT_STREAM_CFG cfg = CodecCfg(kSbc);
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(a, kPeer, 1, &cfg));
  // The second command has been accepted but waits in the queue, since the first is unanswered.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(b, kPeer, 2, &cfg));
  ASSERT_EQ(1u, OnAir().size()) << "one command outstanding at a time";
  AdvanceSeconds(3);
  EXPECT_TRUE(EventsOf(AVDT_OPEN_CFM_EVT).empty());
  // The time-out comes after 4 seconds. The open request fails as a whole: its stream is freed and
  // the application gets the confirmation with an error.
  AdvanceSeconds(1);
  const auto cfm = EventsOf(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(1u, cfm.size());
  EXPECT_EQ(a, cfm[0].handle);
  EXPECT_EQ(AVDT_ERR_TIMEOUT, cfm[0].hdr.err_code);
  EXPECT_EQ(AVDT_SCB_IDLE_ST, State(a));
  EXPECT_FALSE(avdt_scb_from_handle(a)->in_use);
  ASSERT_EQ(2u, OnAir().size()) << "not resent; the next one went";
  // Both commands are set configurations. The first stream is idle again, so this one belongs to
  // stream b.
  EXPECT_EQ(AVDT_SIG_SETCONFIG, OnAir()[1].sig);
}

TEST_F(AvdtCoreTest, DiscoverWhileTheChannelClosesReconnectsAndSends) {
  OpenSignalling();
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DisconnectReq(kPeer, nullptr));
  EXPECT_EQ(AVDT_CCB_CLOSING_ST, Ccb()->state);
  AVDT_SEP_INFO seps[4];
  // The request is accepted although the channel is closing. The command waits, and the end of the
  // old channel leads to a new connection instead of the release of the block.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DiscoverReq(kPeer, seps, 4, RecordEvent));
  EXPECT_TRUE(OnAir().empty());
  PeerDiscRsps();
  EXPECT_TRUE(EventsOf(AVDT_DISCONNECT_IND_EVT).empty()) << "the block stays for the reconnection";
  // The peer uses a fresh channel ID for the second connection.
  const UINT16 cid = AcceptOurConnReq(0x0058);
  PeerConfigReq(cid, kSigMtu);
  PeerConfigRsp(cid);
  ASSERT_EQ(1u, OnAir().size());
  EXPECT_EQ(AVDT_SIG_DISCOVER, OnAir()[0].sig);
  // The response timer (4 s) fails the discovery; the caller hears of it.
  AdvanceSeconds(4);
  const auto cfm = EventsOf(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(1u, cfm.size());
  EXPECT_EQ(AVDT_ERR_TIMEOUT, cfm[0].hdr.err_code);
  // The failure has to clear the mark, or every later discovery with this peer would be refused as
  // busy.
  EXPECT_FALSE(Ccb()->proc_busy);
}

TEST_F(AvdtCoreTest, DiscoverCommandListsEveryStreamInHandleOrder) {
  const UINT8 snk1 = AddStream(AVDT_TSEP_SNK, kSbc);
  AddStream(AVDT_TSEP_SNK, kMpeg12);
  OpenSignalling();
  // The update marks both streams as in use and the next line frees the first, so the answer has
  // to report each stream's own state. One value for both would fail a check below.
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_UpdateStream(AVDT_TSEP_SNK, 0));
  avdt_scb_from_handle(snk1)->in_use = FALSE;
  ToChannel(AVDT_CCB_MSG_DISCOVER_CMD_EVT, Hdr(AVDT_SIG_DISCOVER, 0, 11));
  const auto rsp = Sent(AVDT_MSG_TYPE_RSP, AVDT_SIG_DISCOVER);
  ASSERT_EQ(1u, rsp.size());
  // The answer carries the label of the peer's command.
  EXPECT_EQ(11, rsp[0].label);
  ASSERT_EQ(2u, rsp[0].seps.size());
  EXPECT_EQ(1, rsp[0].seps[0].seid);
  EXPECT_FALSE(rsp[0].seps[0].in_use);
  EXPECT_EQ(2, rsp[0].seps[1].seid);
  EXPECT_TRUE(rsp[0].seps[1].in_use);
  EXPECT_EQ(AVDT_TSEP_SNK, rsp[0].seps[1].tsep);
}

// ----- Light-stack hook --------------------------------------------------------------------------

TEST_F(AvdtCoreTest, LightStackReadsTheStreamsMediaChannel) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  tBTM_SYNC_AVDT_STREAM s{};
  // A registered stream is found even with no channel, and the missing connection is told by
  // has_signalling. An unknown handle gives FALSE instead.
  EXPECT_TRUE(btm_sync_seams.avdt_scb_from_handle(snk, &s));
  EXPECT_FALSE(s.has_signalling);
  EXPECT_FALSE(btm_sync_seams.avdt_scb_from_handle(9, &s));
  const UINT16 media = PeerOpensStream(snk, 895);
  ASSERT_TRUE(btm_sync_seams.avdt_scb_from_handle(snk, &s));
  EXPECT_TRUE(s.has_signalling);
  EXPECT_EQ(media, s.media_lcid);
  // The value read here is the media MTU the peer asked for, 895.
  EXPECT_EQ(895, s.media_tc_value);
  EXPECT_EQ(0, std::memcmp(s.peer_addr, kPeer, BD_ADDR_LEN));
  // The hook also writes: the value lands in the stream's media_seq.
  EXPECT_TRUE(btm_sync_seams.avdt_store_value(snk, 77));
  EXPECT_EQ(77, avdt_scb_from_handle(snk)->media_seq);
}

}  // namespace
}  // namespace avdt_test
