// The AV sink's actions on the running stack (BtaFixture) with AVDTP, AVCTP/AVRCP, SDP and BTM
// scripted below it (avk_fixture.h): registration through the arbiter, a stream the peer opens,
// configures, starts, suspends, reconfigures and closes, the reasons a signalling channel closes
// with, the AVRCP wait, search and open, and the sink's answers to AVRCP messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/bta/av/avk_fixture.h"
#include "tests/bta/av/avrc_db_writer.h"

namespace {

using avtest::AvkFixture;
using avtest::Call;
using avtest::Fmt;
using avtest::kPeer;
using avtest::kPeer2;
using avtest::Lines;
using avtest::PeerRecord;
using avtest::sink;
using avtest::ZeroCtrl;

constexpr tBTA_AVK_FEAT kRc = BTA_AVK_FEAT_RCTG | BTA_AVK_FEAT_RCCT;

// ----- Registration ----------------------------------------------------------------------------------

TEST_F(AvkFixture, RegistrationBringsUpAvdtpAvrcpAndTheSinkRecordOnce) {
  App([] { BTA_AvkEnable(0, kRc | BTA_AVK_FEAT_DELAY_RPT, avtest::OnAvk); });
  EXPECT_EQ(Take(), Lines{"EVT 0"});
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 7); });
  EXPECT_EQ(Take(), (Lines{
                        "AVDT_Register 672 4 4 10 0",
                        "AVCT_Register 512 1000 0",
                        "SDP_CreateRecord 10000",
                        "AVRC_AddRecord 110e \"AVRC Controller\" 0041 10000",
                        "SDP_CreateRecord 10001",
                        "AVRC_AddRecord 110c \"AVRC Target\" 0042 10001",
                        "AVDT_CreateStream 1 tsep 1 nsc 04 psc 102 mtu 1008 flush 00c8 codec 00",
                        "SDP_CreateRecord 10002",
                        "A2D_AddRecord 110b \"Audio Sink\" 0001 10002",
                        "REGISTER_EVT 0 7 0",
                    }));
  // The channel once only; no channel beyond video.
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 8); });
  App([] { BTA_AvkRegister(2, "Other", 9); });
  EXPECT_EQ(Take(), (Lines{"REGISTER_EVT 0 8 4", "REGISTER_EVT 2 9 4"}));

  App([] { BTA_AvkUpdateStreamEndPoints(FALSE); });
  EXPECT_EQ(Take(), (Lines{"AVDT_UpdateStream 1 0", "UPDATE_SEPS_EVT 0 0"}));

  // The last channel takes everything down again.
  App([] { BTA_AvkDeregister(BTA_AVK_CHNL_AUDIO); });
  EXPECT_EQ(Take(), (Lines{"AVDT_RemoveStream 1", "SDP_DeleteRecord 10000", "SDP_DeleteRecord 10002",
                           "AVDT_Deregister", "SDP_DeleteRecord 10001", "AVCT_Deregister"}));
  EXPECT_EQ(Audio(), nullptr);
}

// A second enable without a disable gives back the buffers of the registered stream (its block
// and its configuration buffer); a registration after it starts afresh.
TEST_F(AvkFixture, ASecondEnableFreesTheRegisteredStreamsBuffers) {
  const auto free_bufs = [this] {
    UINT32 n = 0;
    InBtu([&] {
      for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolfreecount(pool);
    });
    return n;
  };
  App([] { BTA_AvkEnable(0, 0, avtest::OnAvk); });
  const UINT32 before = free_bufs();
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 7); });
  OpenAsAcceptor();
  sink().setcfg_answer = 0xFF;  // the reconfiguration waits for the application's answer
  ConfigInd(0, 0x11, AVDT_RECONFIG_IND_EVT);
  ASSERT_NE(Audio(), nullptr);
  ASSERT_NE(Audio()->p_cap, nullptr);
  EXPECT_LT(free_bufs(), before);
  Take();

  App([] { BTA_AvkEnable(0, 0, avtest::OnAvk); });
  EXPECT_EQ(Take(), Lines{"EVT 0"});
  EXPECT_EQ(Audio(), nullptr);
  EXPECT_EQ(free_bufs(), before);
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 8); });
  EXPECT_EQ(Take().back(), "REGISTER_EVT 0 8 0");
}

TEST_F(AvkFixture, FeaturesChooseTheSepsServicesAndCommands) {
  struct Row {
    tBTA_AVK_FEAT features;
    const char* stream;
  };
  const Row rows[] = {
      {0, "AVDT_CreateStream 1 tsep 1 nsc 04 psc 002 mtu 1008 flush 00c8 codec 00"},
      {BTA_AVK_FEAT_DELAY_RPT, "AVDT_CreateStream 2 tsep 1 nsc 04 psc 102 mtu 1008 flush 00c8 codec 00"},
      {BTA_AVK_FEAT_PROTECT, "AVDT_CreateStream 3 tsep 1 nsc 00 psc 012 mtu 1008 flush 00c8 codec 00"},
      {BTA_AVK_FEAT_REPORT, "AVDT_CreateStream 4 tsep 1 nsc 04 psc 006 mtu 1008 flush 00c8 codec 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.features);
    App([&] { BTA_AvkEnable(0, row.features, avtest::OnAvk); });
    App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 7); });
    const Lines lines = Take({"AVDT_CreateStream", "AVCT", "AVRC_AddRecord"});
    EXPECT_EQ(lines, Lines{row.stream});
    App([] { BTA_AvkDisable(); });
    Take();
  }
}

TEST_F(AvkFixture, TheVideoChannelRegistersItsSepsAndRecordAndHandsOnWholeFrames) {
  bta_avk_vdp_cos.init = [](UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*,
                            UINT8 index) -> BOOLEAN {
    if (index > 0) return FALSE;
    const UINT8 h263[] = {3, AVDT_MEDIA_VIDEO << 4, 1, 0x80};  // H.263 baseline, level 10
    std::memcpy(p_codec_info, h263, sizeof(h263));
    *p_codec_type = 1;
    *p_num_protect = 0;
    return TRUE;
  };
  bta_avk_vdp_cos.data = [](UINT8 codec_type, UINT8*, UINT32 len, UINT32 ts, UINT16 seq, UINT8 m_pt, UINT8 handle) {
    Call(Fmt("co_video_data %d len %u ts %u seq %d pt %02x h %d", codec_type, len, ts, seq, m_pt, handle));
  };
  EnableAndRegister(0);
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_VIDEO, "Video Sink", 8); });
  EXPECT_EQ(Take(), (Lines{"AVDT_CreateStream 2 tsep 1 nsc 04 psc 042 mtu 1008 flush 00c8 codec 01",
                           "SDP_CreateRecord 10001", "VDP_AddRecord 1304 \"Video Sink\" 10001",
                           "REGISTER_EVT 1 8 0"}));
  // A reassembled frame goes to the video call-out with its stream's handle; audio's handle does
  // not reach it.
  InBtu([] {
    UINT8 frame[40] = {};
    bta_avk_media_cback(2, frame, sizeof(frame), 9000, 12, 0x61, 1);
    bta_avk_media_cback(1, frame, sizeof(frame), 9000, 13, 0x61, 1);
  });
  EXPECT_EQ(Take(), Lines{"co_video_data 0 len 40 ts 9000 seq 12 pt 61 h 2"});  // codec type: none configured yet
  App([] { BTA_AvkDeregister(BTA_AVK_CHNL_VIDEO); });
  EXPECT_EQ(Take(), (Lines{"AVDT_RemoveStream 2", "SDP_DeleteRecord 10001"}));
}

// ----- A stream the peer opens -------------------------------------------------------------------------

TEST_F(AvkFixture, PeerOpensConfiguresStartsSuspendsAndClosesTheStream) {
  EnableAndRegister(BTA_AVK_FEAT_DELAY_RPT);
  Signalling(AVDT_CONNECT_IND_EVT);
  EXPECT_EQ(Take(), Lines{"SIG_OPEN_EVT 0 11 0"});

  // The peer's configuration goes to the application, whose answer goes back; delay reporting
  // was agreed, so the application is asked for its first report at once.
  ConfigInd(AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  EXPECT_EQ(Take(), Lines{"co_setcfg 0 21 seid 5 11"});
  App([] { bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, AVDT_SUCCESS, 0); });
  EXPECT_EQ(Take(), (Lines{"AVDT_ConfigRsp 1 3 00 0", "co_delay 0"}));

  tAVDT_CTRL open = ZeroCtrl();
  open.open_ind.peer_mtu = 895;
  Stream(AVDT_OPEN_IND_EVT, open);
  EXPECT_EQ(Take(), (Lines{"co_open 0 mtu 883", "OPEN_EVT 0 11 0"}));
  // The report names the peer's SEP.
  App([] { BTA_AvkDelayReport(BTA_AVK_CHNL_AUDIO, 1500); });
  EXPECT_EQ(Take(), Lines{"AVDT_DelayReport 1 5 1500"});

  // The peer's start is taken at once.
  Stream(AVDT_START_IND_EVT);
  EXPECT_EQ(Take(), (Lines{"L2CA_SetAclPriorityExt 11 1 2", "co_start 0", "START_EVT 0 0"}));
  // A start of ours on the running stream is answered without starting it twice.
  App([] { BTA_AvkStart(); });
  EXPECT_EQ(Take(), Lines{"START_EVT 0 0"});
  InBtu([] {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + 40));
    std::memset(p, 0, sizeof(BT_HDR));
    p->offset = 12;
    p->len = 20;
    p->layer_specific = 77;  // the RTP sequence number
    bta_avk_data_cback(1, p, 1234, 0x60);
  });
  EXPECT_EQ(Take(), Lines{"co_data 0 len 20 ts 1234 seq 77 pt 60"});

  Stream(AVDT_SUSPEND_IND_EVT);
  EXPECT_EQ(Take(), (Lines{"L2CA_SetAclPriorityExt 11 0 2", "co_stop", "SUSPEND_EVT 0 0"}));
  Stream(AVDT_CLOSE_IND_EVT);
  EXPECT_EQ(Take(), (Lines{"co_close", "CLOSE_EVT 0"}));
  Signalling(AVDT_DISCONNECT_IND_EVT);
  EXPECT_EQ(Take(), Lines{"SIG_CLOSE_EVT 0 11 0 1"});
  EXPECT_EQ(Audio()->state, BTA_AVK_INIT_SST);
}

TEST_F(AvkFixture, SignallingClosesWithReasonTwoOnlyForALinkLostByTimeOut) {
  struct Row {
    UINT8 disc_reason;
    BOOLEAN acl_up;
    int reason;
  };
  const Row rows[] = {{0x08, FALSE, 2}, {0x08, TRUE, 1}, {0x13, FALSE, 1}, {0x16, FALSE, 1}};
  EnableAndRegister(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.disc_reason);
    sink().disc_reason = row.disc_reason;
    sink().acl_up = row.acl_up;
    Signalling(AVDT_CONNECT_IND_EVT);
    Signalling(AVDT_DISCONNECT_IND_EVT);
    EXPECT_EQ(Take(), (Lines{"SIG_OPEN_EVT 0 11 0", Fmt("SIG_CLOSE_EVT 0 11 0 %d", row.reason)}));
  }
}

TEST_F(AvkFixture, InOpenAConfigurationIsRefusedAndAReconfigurationGoesToTheApplication) {
  EnableAndRegister(0);
  OpenAsAcceptor();
  Take();
  ConfigInd(AVDT_PSC_TRANS);
  EXPECT_EQ(Take(), Lines{"AVDT_ConfigRsp 1 3 31 0"});

  // Refused: the stream keeps its configuration.
  sink().setcfg_answer = AVDT_ERR_UNSUP_CFG;
  ConfigInd(0, 0x11, AVDT_RECONFIG_IND_EVT);
  EXPECT_EQ(Take(), (Lines{"co_setcfg 0 11 seid 5 11", "AVDT_ReconfigRsp 1 3 29 0"}));
  EXPECT_EQ(Audio()->cfg.codec_info[3], 0x21);
  // Taken: the new codec is the stream's.
  sink().setcfg_answer = AVDT_SUCCESS;
  ConfigInd(0, 0x11, AVDT_RECONFIG_IND_EVT);
  EXPECT_EQ(Take(), (Lines{"co_setcfg 0 11 seid 5 11", "AVDT_ReconfigRsp 1 3 00 0"}));
  EXPECT_EQ(Audio()->cfg.codec_info[3], 0x11);
  EXPECT_EQ(Audio()->state, BTA_AVK_OPEN_SST);
}

TEST_F(AvkFixture, AnotherPeersConnectionLeavesTheOpenStreamItsPeer) {
  EnableAndRegister(0);
  OpenAsAcceptor(kPeer);
  Take();
  Signalling(AVDT_CONNECT_IND_EVT, kPeer2);
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(avtest::Addr(Audio()->peer_addr), "11");
  Signalling(AVDT_DISCONNECT_IND_EVT, kPeer2);
  EXPECT_EQ(Take(), Lines{});
  // The open stream's own peer still ends it, under its own address.
  Signalling(AVDT_DISCONNECT_IND_EVT, kPeer);
  EXPECT_EQ(Take(), Lines{"SIG_CLOSE_EVT 0 11 0 1"});
}

TEST_F(AvkFixture, ContentProtectionOnlyWithTheFeature) {
  struct Row {
    tBTA_AVK_FEAT features;
    std::string ind;  // what the peer's security command in OPEN gives (%d: the AVDTP handle)
  };
  const Row rows[] = {
      {BTA_AVK_FEAT_PROTECT, "PROTECT_REQ 0 3"},
      {0, "AVDT_SecurityRsp %d 6 19 0"},  // not supported: answered at once
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.features);
    EnableAndRegister(row.features);
    bta_avk_cb.p_cback = [](tBTA_AVK_EVT event, tBTA_AVK* p) {
      if (event == BTA_AVK_PROTECT_REQ_EVT) Call(Fmt("PROTECT_REQ %d %d", p->protect_req.chnl, p->protect_req.len));
      else if (event == BTA_AVK_PROTECT_RSP_EVT)
        Call(Fmt("PROTECT_RSP %d %d %02x", p->protect_rsp.chnl, p->protect_rsp.len, p->protect_rsp.err_code));
      else avtest::OnAvk(event, p);
    };
    OpenAsAcceptor();
    Take();
    UINT8 data[] = {0x02, 0x00, 0x31};
    tAVDT_CTRL sec = ZeroCtrl();
    sec.security_ind.hdr.label = 6;
    sec.security_ind.p_data = data;
    sec.security_ind.len = sizeof(data);
    Stream(AVDT_SECURITY_IND_EVT, sec);
    const int h = Audio()->avdt_handle;
    EXPECT_EQ(Take(), Lines{Fmt(row.ind.c_str(), h)});
    App([] { BTA_AvkProtectRsp(BTA_AVK_CHNL_AUDIO, AVDT_SUCCESS, nullptr, 0); });
    App([] { bta_avk_ci_cp_scms(BTA_AVK_CHNL_AUDIO, TRUE, 0x01); });
    sec.security_cfm.hdr.err_code = 0;
    Stream(AVDT_SECURITY_CFM_EVT, sec);
    if (row.features & BTA_AVK_FEAT_PROTECT) {
      EXPECT_EQ(Take(), (Lines{Fmt("AVDT_SecurityRsp %d 6 00 0", h), Fmt("AVDT_SecuritySetScms %d 1 1", h),
                               "PROTECT_RSP 0 3 00"}));
    } else {
      EXPECT_EQ(Take(), Lines{Fmt("AVDT_SecurityRsp %d 6 19 0", h)});
    }
    App([] { BTA_AvkDisable(); });
    Signalling(AVDT_DISCONNECT_IND_EVT);
    Take();
  }
}

// ----- AVRCP -------------------------------------------------------------------------------------------

struct RcScript {
  tAVRC_FIND_CBACK* p_find_cb = nullptr;
  tSDP_DISCOVERY_DB* p_db = nullptr;
};
RcScript& rc() {
  static RcScript s;
  return s;
}

UINT16 FindService(UINT16 uuid, const BD_ADDR a, const tAVRC_SDP_DB_PARAMS* p, tAVRC_FIND_CBACK* p_cb) {
  Call(Fmt("AVRC_FindService %04x %s %u %d", uuid, avtest::Addr(a).c_str(), p->db_len, p->num_attr));
  SDP_InitDiscoveryDb(p->p_db, p->db_len, 0, nullptr, 0, nullptr);
  rc().p_db = p->p_db;
  rc().p_find_cb = p_cb;
  return AVRC_SUCCESS;
}

class AvkRcTest : public AvkFixture {
 protected:
  void BeforeStart() override {
    AvkFixture::BeforeStart();
    rc() = RcScript{};
    bta_av_lower.AVRC_FindService = FindService;
  }
  // The search answers with these records.
  void SearchAnswers(const std::vector<PeerRecord>& records) {
    InBtu([=] {
      avtest::DbWriter writer(rc().p_db);
      for (const PeerRecord& r : records) writer.Add(r);
      rc().p_find_cb(SDP_SUCCESS);
    });
  }
  void RcEvent(UINT8 handle, UINT8 event) {
    InBtu([=] {
      BD_ADDR a;
      bdaddr_copy(a, kPeer);
      bta_avk_rc_ctrl_cback(handle, event, 0, a);
    });
  }
  // AVRCP hands the sink a message on `handle`.
  void RcMsg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG msg) {
    InBtu([=]() mutable { bta_avk_rc_msg_cback(handle, label, opcode, &msg); });
  }
};

TEST_F(AvkRcTest, WithoutThePeersAvrcpTheSinkSearchesAndOpensAfter2700Ms) {
  EnableAndRegister(kRc);
  Signalling(AVDT_CONNECT_IND_EVT);
  const Lines listen = Take();
  ASSERT_EQ(listen.size(), 2u);
  EXPECT_EQ(listen[1], "AVRC_Open conn 1");
  const UINT8 acp = bta_avk_cb.rc_acp_handle;
  AdvanceMs(2650);
  EXPECT_EQ(Take(), Lines{});
  AdvanceMs(100);
  EXPECT_EQ(Take(), (Lines{Fmt("AVRC_Close %d", acp), "AVRC_FindService 110e 11 1000 3"}));

  // Records known before the channel opens: no feature event follows the open.
  SearchAnswers({{0x110C, 0x0106, 0x0001}, {0x110E, 0x0106, 0x0041}});
  EXPECT_EQ(Take(), Lines{"AVRC_Open conn 0"});
  const UINT8 initiator = bta_avk_cb.rc_int_handle;
  RcEvent(initiator, AVRC_OPEN_IND_EVT);
  EXPECT_EQ(Take(), Lines{Fmt("RC_OPEN_EVT 0 %d 11 009b tg 0106/0001 ct 0106/0041", initiator)});
  EXPECT_EQ(bta_avk_cb.state, BTA_AVK_OPEN_ST);
  RcEvent(initiator, AVRC_CLOSE_IND_EVT);
  // No stream is up, so nothing listens again.
  EXPECT_EQ(Take(), Lines{Fmt("RC_CLOSE_EVT %d", initiator)});
}

TEST_F(AvkRcTest, PeerFeaturesComeFromTheFirstRecordOfEachClass) {
  struct Row {
    std::vector<PeerRecord> records;
    const char* open;  // RC_OPEN_EVT's features and records, or the failure
  };
  const Row rows[] = {
      // 1.3 with SupportedFeatures: vendor and metadata.
      {{{0x110C, 0x0103, 0x0001}}, "0 h 11 0089 tg 0103/0001 ct 0000/0000"},
      // Above 1.3 with the browsing bit: browsing too.
      {{{0x110C, 0x0104, 0x0041}}, "0 h 11 0099 tg 0104/0041 ct 0000/0000"},
      // No SupportedFeatures: the role only; a second target record is not read.
      {{{0x110C, 0x0104, -1}, {0x110C, 0x0106, 0x0041}}, "0 h 11 0001 tg 0104/0000 ct 0000/0000"},
  };
  for (const Row& row : rows) {
    EnableAndRegister(BTA_AVK_FEAT_RCCT);
    Signalling(AVDT_CONNECT_IND_EVT);
    AdvanceMs(2750);
    Take();
    SearchAnswers(row.records);
    const UINT8 h = bta_avk_cb.rc_int_handle;
    RcEvent(h, AVRC_OPEN_IND_EVT);
    std::string want = std::string("RC_OPEN_EVT ") + row.open;
    want.replace(want.find(" h "), 3, Fmt(" %d ", h));
    EXPECT_EQ(Take(), (Lines{"AVRC_Open conn 0", want}));
    App([] { BTA_AvkDisable(); });
    Signalling(AVDT_DISCONNECT_IND_EVT);
    Take();
  }
  // A controller-only peer meets no local role of a controller-only sink: nothing to open.
  EnableAndRegister(BTA_AVK_FEAT_RCCT);
  Signalling(AVDT_CONNECT_IND_EVT);
  AdvanceMs(2750);
  Take();
  SearchAnswers({{0x110E, 0x0106, 0x0001}});
  EXPECT_EQ(Take(), Lines{"RC_OPEN_EVT 2 255 11 008a tg 0000/0000 ct 0106/0001"});
}

TEST_F(AvkRcTest, APeerOpeningFirstGetsItsFeaturesReadAfterTheOpen) {
  EnableAndRegister(kRc);
  Signalling(AVDT_CONNECT_IND_EVT);
  Take();
  const UINT8 acp = bta_avk_cb.rc_acp_handle;
  AdvanceMs(1000);
  RcEvent(acp, AVRC_OPEN_IND_EVT);
  EXPECT_EQ(Take(), (Lines{Fmt("RC_OPEN_EVT 0 %d 11 0000 tg 0000/0000 ct 0000/0000", acp),
                           "AVRC_FindService 110e 11 1000 3"}));
  // The timer went with the open.
  AdvanceMs(3000);
  EXPECT_EQ(Take(), Lines{});
  SearchAnswers({{0x110E, 0x0106, 0x0001}});
  EXPECT_EQ(Take(), Lines{Fmt("RC_PEER_FEAT_EVT %d 0002 ct 0106/0001", acp)});
}

TEST_F(AvkRcTest, TheSinksAnswersToAvrcpMessages) {
  EnableAndRegister(kRc | BTA_AVK_FEAT_METADATA);
  Signalling(AVDT_CONNECT_IND_EVT);
  const UINT8 h = bta_avk_cb.rc_acp_handle;
  RcEvent(h, AVRC_OPEN_IND_EVT);
  Take();

  struct Row {
    UINT8 ctype;
    UINT8 op;
    Lines lines;
  };
  const Row rows[] = {
      {AVRC_CMD_CTRL, AVRC_ID_VOL_UP, {Fmt("AVRC_Pass %d 41 9", h), Fmt("REMOTE_CMD_EVT %d 41 0", h)}},
      {AVRC_CMD_CTRL, 0x42, {Fmt("AVRC_Pass %d 42 9", h), Fmt("REMOTE_CMD_EVT %d 42 0", h)}},
      {AVRC_CMD_CTRL, AVRC_ID_PLAY, {Fmt("AVRC_Pass %d 44 8", h)}},
      // Commands that run nothing are rejected rather than left to time out.
      {AVRC_CMD_STATUS, AVRC_ID_VOL_UP, {Fmt("AVRC_Pass %d 41 10", h)}},
      {AVRC_CMD_SPEC_INQ, AVRC_ID_VOL_UP, {Fmt("AVRC_Pass %d 41 10", h)}},
      {AVRC_RSP_ACCEPT, AVRC_ID_PLAY, {Fmt("REMOTE_RSP_EVT %d 44 9", h)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Fmt("%d %02x", row.ctype, row.op));
    tAVRC_MSG msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.pass.hdr.ctype = row.ctype;
    msg.pass.op_id = row.op;
    RcMsg(h, 4, AVRC_OP_PASS_THRU, msg);
    EXPECT_EQ(Take(), row.lines);
  }

  // GetCapabilities (events) is answered here; another metadata PDU goes to the application.
  UINT8 caps[] = {AVRC_PDU_GET_CAPABILITIES, 0, 0, 1, AVRC_CAP_EVENTS_SUPPORTED};
  tAVRC_MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.vendor.hdr.ctype = AVRC_CMD_STATUS;
  msg.vendor.hdr.subunit_type = AVRC_SUB_PANEL;
  msg.vendor.company_id = AVRC_CO_METADATA;
  msg.vendor.p_vendor_data = caps;
  msg.vendor.vendor_len = sizeof(caps);
  RcMsg(h, 5, AVRC_OP_VENDOR, msg);
  EXPECT_EQ(Take(), Lines{Fmt("AVRC_MsgReq %d 12", h)});
  UINT8 attrs[] = {AVRC_PDU_GET_ELEMENT_ATTR, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  msg.vendor.p_vendor_data = attrs;
  msg.vendor.vendor_len = sizeof(attrs);
  RcMsg(h, 6, AVRC_OP_VENDOR, msg);
  EXPECT_EQ(Take(), Lines{Fmt("META_MSG_EVT %d 13", h)});
  // Without the vendor feature another company's command is not implemented.
  msg.vendor.company_id = 0x00D02E;
  RcMsg(h, 7, AVRC_OP_VENDOR, msg);
  EXPECT_EQ(Take(), Lines{Fmt("AVRC_Vendor %d 8", h)});
}

}  // namespace
