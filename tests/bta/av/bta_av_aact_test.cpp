// The AV source's audio stream actions, with the peer played at the AVDTP API (av_stream_fixture.h):
// opening as initiator and acceptor, start, the data path's limits, stop and suspend,
// reconfiguration, content protection and close.
#include "tests/bta/av/av_stream_fixture.h"

namespace avtest {
namespace {

class AvStreamTest : public AvStreamFixture {
 protected:
  // The peer connects, configures SEID 3 on our SBC SEP, and the application accepts; our search
  // and discovery then find two sinks (3, which our stream uses, and 4) whose capabilities are asked.
  void PeerConfigures(BOOLEAN recfg_needed = FALSE, bool search_ends = true) {
    tAVDT_CTRL conn{};
    conn.hdr.err_param = 1;  // the peer connected
    Peer(AVDT_CONNECT_IND_EVT, conn);
    AVDT_STREAM_CFG cfg{};
    std::memcpy(cfg.codec_info, kSbc, AVDT_CODEC_SIZE);
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS;
    PeerConfigInd(cfg, 3);
    CiSetconfig(AVDT_SUCCESS, recfg_needed);
    if (!search_ends) return;
    SdpDone(true);
    Discovered({{TRUE, 3, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}, {FALSE, 4, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}});
  }
  void PeerOpens() {
    tAVDT_CTRL open{};
    open.open_ind.peer_mtu = 672;
    Peer(AVDT_OPEN_IND_EVT, open);
  }
};

// What an initiator open asks of the peer and reports, by the peer's AVDTP version and SEPs.
TEST_F(AvStreamTest, InitiatorOpenAsksCapabilitiesByPeerVersionAndSkipsRefusedSeps) {
  struct Case {
    const char* name;
    UINT16 version;
    std::vector<AVDT_SEP_INFO> seps;
    std::vector<UINT8> refuse;
    Lines want;
  };
  const AVDT_SEP_INFO kSink1 = {FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK};
  const AVDT_SEP_INFO kSink2 = {FALSE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK};
  const AVDT_SEP_INFO kBusy = {TRUE, 3, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK};
  const AVDT_SEP_INFO kSource = {FALSE, 4, AVDT_MEDIA_AUDIO, AVDT_TSEP_SRC};
  const AVDT_SEP_INFO kVideo = {FALSE, 5, AVDT_MEDIA_VIDEO, AVDT_TSEP_SNK};
  const Case cases[] = {
      {"AVDTP 1.3: get all capabilities",
       0x0103,
       {kSink1},
       {},
       {"A2D_FindService 110b", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32", "co disc_res 41 1 1",
        "AVDT_GetAllCapReq 1", "co getcfg seid 1 type 0", "AVDT_OpenReq 1 seid 1 codec 06000021150235 psc 2",
        "L2CA_SetTxPriority 47 1", "co open 41 mtu 883", "OPEN_EVT 40 41 status 0 starting 0 edr 3"}},
      {"AVDTP 1.2: get capabilities",
       0x0102,
       {kSink1},
       {},
       {"A2D_FindService 110b", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32", "co disc_res 41 1 1",
        "AVDT_GetCapReq 1", "co getcfg seid 1 type 0", "AVDT_OpenReq 1 seid 1 codec 06000021150235 psc 2",
        "L2CA_SetTxPriority 47 1", "co open 41 mtu 883", "OPEN_EVT 40 41 status 0 starting 0 edr 3"}},
      {"first sink refused, busy, source and video SEPs passed over",
       0x0103,
       {kBusy, kSink1, kSource, kVideo, kSink2},
       {1},
       {"A2D_FindService 110b", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32", "co disc_res 41 5 2",
        "AVDT_GetAllCapReq 1", "co getcfg seid 1 type 0", "AVDT_GetAllCapReq 2", "co getcfg seid 2 type 0",
        "AVDT_OpenReq 1 seid 2 codec 06000021150235 psc 2", "L2CA_SetTxPriority 47 1", "co open 41 mtu 883",
        "OPEN_EVT 40 41 status 0 starting 0 edr 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(0);
    script().refuse_seids = c.refuse;
    OnApp([] { BTA_AvOpen(kPeer, kHndl, FALSE, 0); });
    Settle();
    SdpDone(true, c.version);
    Peer(AVDT_CONNECT_IND_EVT);
    Discovered(c.seps);
    Caps();
    if (!c.refuse.empty()) Caps();
    Opened();
    EXPECT_EQ(Only(Take(), {"A2D_", "AVDT_", "co ", "L2CA_SetTx", "OPEN_EVT"}), c.want);
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

// An open that ends without a stream reports its reason once, and the SCB can open again.
TEST_F(AvStreamTest, FailedOpenReportsItsStatusOnceAndLeavesTheScbIdle) {
  struct Case {
    const char* name;
    int fail_at;  // 0 search, 1 discovery, 2 capabilities, 3 signalling link, 4 our disconnect
    UINT8 status;
  };
  const Case cases[] = {{"search", 0, BTA_AV_FAIL_SDP},
                        {"discovery", 1, BTA_AV_FAIL_STREAM},
                        {"capabilities", 2, BTA_AV_FAIL_STREAM},
                        {"signalling link", 3, BTA_AV_FAIL_STREAM},
                        {"the application disconnects while capabilities are asked", 4, BTA_AV_FAIL_STREAM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(0);
    OnApp([] { BTA_AvOpen(kPeer, kHndl, FALSE, 0); });
    Settle();
    SdpDone(c.fail_at != 0);
    if (c.fail_at >= 1) {
      Peer(AVDT_CONNECT_IND_EVT);
      if (c.fail_at == 1) PeerErr(AVDT_DISCOVER_CFM_EVT, AVDT_ERR_BAD_STATE);
      if (c.fail_at >= 2) Discovered({{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}});
      if (c.fail_at == 2) PeerErr(AVDT_GETCAP_CFM_EVT, AVDT_ERR_BAD_STATE);
      if (c.fail_at == 4) {
        OnApp([] { BTA_AvDisconnect(kPeer); });
        Settle();
        // AVDTP reports the link's end to the callback the disconnect gave it, not the stream's.
        InBtu([] {
          tAVDT_CTRL ctrl{};
          bta_av_conn_cback(0, kPeer, AVDT_DISCONNECT_IND_EVT, &ctrl);
        });
        Settle();
      } else {
        Peer(AVDT_DISCONNECT_IND_EVT);
      }
    }
    const Lines opens = Only(Take(), {"OPEN_EVT", "CLOSE_EVT"});
    EXPECT_EQ(opens, Lines{Fmt("OPEN_EVT 40 41 status %d starting 0 edr 0", c.status)});
    InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->state, BTA_AV_INIT_SST); });
    OnApp([] { BTA_AvOpen(kPeer, kHndl, FALSE, 0); });
    Settle();
    EXPECT_EQ(Only(Take(), {"A2D_"}), Lines{"A2D_FindService 110b"});
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

TEST_F(AvStreamTest, AcceptorOpenAnswersTheConfigurationThenLearnsThePeersSeps) {
  Enable(0);
  PeerConfigures();
  Caps();
  Caps();
  PeerOpens();
  EXPECT_EQ(Only(Take(), {"A2D_", "AVDT_", "co ", "OPEN_EVT", "REJECT_EVT"}),
            (Lines{"co setcfg 41 type 0 seid 3", "AVDT_ConfigRsp 1 label 5 err 0 cat 0", "A2D_FindService 110b",
                   "AVDT_DiscoverReq 32", "co disc_res 41 2 2", "AVDT_GetAllCapReq 3", "co getcfg seid 3 type 0",
                   "AVDT_GetAllCapReq 4", "co getcfg seid 4 type 0", "co open 41 mtu 660",
                   "OPEN_EVT 40 41 status 0 starting 0 edr 3"}));
}

// A stream that goes while its A2DP search still runs keeps the search's database until the search
// reports: SDP writes into it until then.
TEST_F(AvStreamTest, SearchDatabaseOutlivesTheStreamUntilTheSearchReports) {
  Enable(0);
  const int in_use = BuffersInUse();
  PeerConfigures(FALSE, false);
  OnApp([] { BTA_AvClose(kHndl); });
  Settle();
  Peer(AVDT_DISCONNECT_IND_EVT);
  InBtu([] {
    const tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(kHndl);
    EXPECT_EQ(p_scb->state, BTA_AV_INIT_SST);
    EXPECT_NE(p_scb->p_disc_db, nullptr);
  });
  SdpDone(true);
  InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->p_disc_db, nullptr); });
  EXPECT_EQ(BuffersInUse(), in_use);
}

// A second stream to a peer that already streams to us ends its open with status 6, once: the SCB
// is idle again with nothing left to report.
TEST_F(AvStreamTest, OpenToAPeerAlreadyStreamingReportsStatus6Once) {
  Enable(0, 2);
  OpenStream(0);
  Take();
  OnApp([] { BTA_AvOpen(kPeer, kHndl + 1, FALSE, 0); });
  Settle();
  SdpDone(true);
  Peer(AVDT_CONNECT_IND_EVT, {}, 1);
  PeerErr(AVDT_DISCOVER_CFM_EVT, AVDT_ERR_BAD_STATE, 1);
  EXPECT_EQ(Only(Take(), {"OPEN_EVT", "CLOSE_EVT", "AVDT_Disconnect"}),
            Lines{"OPEN_EVT 40 42 status 6 starting 0 edr 0"});
  InBtu([] {
    const tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(kHndl + 1);
    EXPECT_EQ(p_scb->state, BTA_AV_INIT_SST);
    EXPECT_EQ(p_scb->open_status, BTA_AV_SUCCESS);
  });
}

// The peer starts before our questions about its SEPs are answered: the start waits for the last
// answer, or for a refusal.
TEST_F(AvStreamTest, PeerStartBeforeItsCapabilitiesWaitsForThem) {
  struct Case {
    const char* name;
    bool refuse;
  };
  for (const Case& c : {Case{"answered", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    Enable(0);
    PeerConfigures();
    PeerOpens();
    Peer(AVDT_START_IND_EVT);
    CiStartok();
    EXPECT_EQ(Only(Take(), {"START_EVT"}), Lines{});
    if (c.refuse) {
      PeerErr(AVDT_GETCAP_CFM_EVT, AVDT_ERR_SEID);
    } else {
      Caps();
      Caps();
    }
    EXPECT_EQ(Only(Take(), {"co start", "START_EVT"}),
              (Lines{"co start 41", "START_EVT 41 status 0 initiator 0 suspending 0"}));
    Peer(AVDT_DISCONNECT_IND_EVT);
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

// A peer start of a stream the application wants reconfigured first is suspended again at once.
TEST_F(AvStreamTest, PeerStartOfAStreamNeedingReconfigurationIsSuspendedAtOnce) {
  Enable(0);
  PeerConfigures(TRUE);
  Caps();
  Caps();
  PeerOpens();
  Take();
  Peer(AVDT_START_IND_EVT);
  CiStartok();
  Peer(AVDT_SUSPEND_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "co st", "START_EVT", "SUSPEND_EVT"}),
            (Lines{"co starting 41", "co start 41", "START_EVT 41 status 0 initiator 0 suspending 1", "co stop 41",
                   "AVDT_SuspendReq 1 n1", "SUSPEND_EVT 41 initiator 1 status 0"}));
}

// A configuration the SEP cannot take, or one the application refuses, is answered with 0x29 and
// REJECT_EVT; no search starts for a stream that is not there.
TEST_F(AvStreamTest, RefusedConfigurationIsRejectedWithoutASearch) {
  struct Case {
    const char* name;
    UINT16 psc_mask;
    UINT8 app_err;  // the application's answer when asked
    Lines want;
  };
  const Case cases[] = {
      {"content protection the SEP does not offer", AVDT_PSC_TRANS | AVDT_PSC_CP, 0,
       {"AVDT_ConfigRsp 1 label 2 err 29 cat 4", "REJECT_EVT 41"}},
      {"refused by the application", AVDT_PSC_TRANS, AVDT_ERR_UNSUP_CFG,
       {"co setcfg 41 type 0 seid 3", "AVDT_ConfigRsp 1 label 2 err 29 cat 0", "REJECT_EVT 41"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(0);
    tAVDT_CTRL conn{};
    conn.hdr.err_param = 1;
    Peer(AVDT_CONNECT_IND_EVT, conn);
    AVDT_STREAM_CFG cfg{};
    std::memcpy(cfg.codec_info, kSbc, AVDT_CODEC_SIZE);
    cfg.num_codec = 1;
    cfg.psc_mask = c.psc_mask;
    PeerConfigInd(cfg, 3, 2);
    if (c.app_err != 0) {
      CiSetconfig(c.app_err);
    }
    EXPECT_EQ(Only(Take(), {"A2D_", "AVDT_", "co ", "REJECT_EVT"}), c.want);
    InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->state, BTA_AV_INIT_SST); });
    Peer(AVDT_DISCONNECT_IND_EVT);
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

TEST_F(AvStreamTest, StartSetsTheFlushTimeoutAndPriorityStopSuspendsAndRestoresThem) {
  Enable(0);
  OpenStream();
  Take();
  Start();
  Peer(AVDT_START_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "L2CA_SetFlush", "L2CA_SetAcl", "co ", "START_EVT"}),
            (Lines{"AVDT_StartReq 1 n1", "L2CA_SetFlushTimeout 120", "L2CA_SetAclPriority 1", "co start 41",
                   "START_EVT 41 status 0 initiator 1 suspending 0"}));
  Stop(TRUE);
  Peer(AVDT_SUSPEND_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "L2CA_SetFlush", "L2CA_SetAcl", "L2CA_FlushChannel 47", "co ", "SUSPEND_EVT"}),
            (Lines{"L2CA_SetAclPriority 0", "co stop 41", "L2CA_SetFlushTimeout 65535", "L2CA_FlushChannel 47 ffff",
                   "AVDT_SuspendReq 1 n1", "SUSPEND_EVT 41 initiator 1 status 0"}));
  // Started again, a stop without suspend only stops.
  Start();
  Peer(AVDT_START_CFM_EVT);
  Take();
  Stop(FALSE);
  EXPECT_EQ(Only(Take(), {"AVDT_", "STOP_EVT", "SUSPEND_EVT"}), Lines{"STOP_EVT 41"});
}

TEST_F(AvStreamTest, StartWhileScoIsUpFailsAtOnce) {
  Enable(0);
  OpenStream();
  InBtu([] { bta_av_cb.sco_occupied = TRUE; });
  Take();
  Start();
  EXPECT_EQ(Only(Take(), {"AVDT_", "START_EVT"}), Lines{"START_EVT 41 status 1 initiator 1 suspending 0"});
}

// SCO suspends a started stream; its end starts the stream again, and the media resumes once the
// application says it is ready.
TEST_F(AvStreamTest, ScoSuspendsTheStreamAndItsEndRestartsItAfterStartok) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  Take();
  InBtu([] { bta_av_sco_chg_cback(BTA_SYS_SCO_OPEN, 1, 0, kPeer); });
  Peer(AVDT_SUSPEND_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "co st", "START_EVT", "SUSPEND_EVT"}),
            (Lines{"co stop 41", "AVDT_SuspendReq 1 n1", "SUSPEND_EVT 41 initiator 1 status 0"}));
  InBtu([] { bta_av_sco_chg_cback(BTA_SYS_SCO_CLOSE, 0, 0, kPeer); });
  Peer(AVDT_START_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "co st", "START_EVT"}), (Lines{"AVDT_StartReq 1 n1", "co starting 41"}));
  CiStartok();
  EXPECT_EQ(Only(Take(), {"AVDT_", "co st", "START_EVT"}),
            (Lines{"co start 41", "START_EVT 41 status 0 initiator 1 suspending 0"}));
}

TEST_F(AvStreamTest, PeerStartWaitsForTheApplicationsStartok) {
  Enable(0);
  OpenStream();
  Take();
  Peer(AVDT_START_IND_EVT);
  EXPECT_EQ(Only(Take(), {"co ", "START_EVT"}), Lines{"co starting 41"});
  CiStartok();
  EXPECT_EQ(Only(Take(), {"co ", "START_EVT"}),
            (Lines{"co start 41", "START_EVT 41 status 0 initiator 0 suspending 0"}));
}

// Media buffers: payload type 0x60 | codec type, time stamps as the call-out gave them, at most 4
// writes before L2CAP is asked how much it still holds, and none while L2CAP holds 4 or more.
TEST_F(AvStreamTest, DataPathWritesAtMostFourBetweenQueueChecks) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  script().data_left = 10;
  Take();
  CiDataReady();
  for (int i = 0; i < 9; ++i) Peer(AVDT_WRITE_CFM_EVT);
  Lines want;
  for (int i = 0; i < 10; ++i) {
    if (i > 0 && i % 4 == 0) want.push_back("L2CA_FlushChannel query");
    want.push_back(Fmt("AVDT_WriteReqOpt 1 ts %d pt 60 opt 0 len 10", i * 128));
  }
  EXPECT_EQ(Only(Take(), {"AVDT_Write", "L2CA_FlushChannel"}), want);

  // L2CAP still holds 4 after the next two: the third waits in the queue, and goes once L2CAP has
  // room.
  script().data_left = 3;
  script().l2c_held = 4;
  for (int i = 0; i < 3; ++i) Peer(AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_Write", "L2CA_FlushChannel"}),
            (Lines{"AVDT_WriteReqOpt 1 ts 1280 pt 60 opt 0 len 10", "AVDT_WriteReqOpt 1 ts 1408 pt 60 opt 0 len 10",
                   "L2CA_FlushChannel query"}));
  script().l2c_held = 1;
  CiDataReady();
  EXPECT_EQ(Only(Take(), {"AVDT_Write", "L2CA_FlushChannel", "co drop"}),
            (Lines{"L2CA_FlushChannel query", "AVDT_WriteReqOpt 1 ts 1536 pt 60 opt 0 len 10"}));
}

// A write AVDTP confirms as failed (L2CAP refused it) is not held by L2CAP: six writes confirmed
// so go out without the query that four held ones bring.
TEST_F(AvStreamTest, FailedWritesAreNotCountedAsHeldByL2cap) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  script().data_left = 6;
  Take();
  CiDataReady();
  for (int i = 0; i < 5; ++i) PeerErr(AVDT_WRITE_CFM_EVT, AVDT_ERR_BAD_STATE);
  Lines want;
  for (int i = 0; i < 6; ++i) want.push_back(Fmt("AVDT_WriteReqOpt 1 ts %d pt 60 opt 0 len 10", i * 128));
  EXPECT_EQ(Only(Take(), {"AVDT_Write", "L2CA_FlushChannel"}), want);
}

TEST_F(AvStreamTest, HeldBufferIsDroppedOnceMoreThanTwoWait) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  script().l2c_held = 4;
  const int in_use = BuffersInUse();
  InBtu([] {
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(kHndl);
    p_scb->l2c_bufs = BTA_AV_MAX_L2C_BUFS;
    for (int i = 0; i < 3; ++i) {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + 4));
      p->offset = AVDT_MEDIA_OFFSET;
      p->len = 4;
      GKI_enqueue(&p_scb->a2d_list, p);
    }
  });
  Take();
  // Three wait: the oldest goes. Two wait: it goes back to the head.
  CiDataReady();
  CiDataReady();
  EXPECT_EQ(Only(Take(), {"AVDT_Write", "co drop"}), Lines{"co drop 41"});
  InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->a2d_list.count, 2); });
  // A stop drops what waits.
  Stop(TRUE);
  EXPECT_EQ(BuffersInUse(), in_use);
}

TEST_F(AvStreamTest, ReconfigurationOfTheSameSepSuspendsAndReconfiguresInPlace) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  Take();
  const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35};
  OnApp([&] { BTA_AvReconfig(kHndl, TRUE, 0, codec, 0, nullptr); });
  Settle();
  Peer(AVDT_SUSPEND_CFM_EVT);
  Peer(AVDT_RECONFIG_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "co open", "RECONFIG_EVT", "SUSPEND_EVT", "CLOSE_EVT"}),
            (Lines{"AVDT_SuspendReq 1 n1", "AVDT_ReconfigReq 1 codec 06000011150235", "co open 41 mtu 883",
                   "RECONFIG_EVT 41 status 0"}));
  InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->state, BTA_AV_OPEN_SST); });
}

TEST_F(AvStreamTest, ReconfigurationToAnotherSepClosesAndReopens) {
  Enable(0);
  OnApp([] { BTA_AvOpen(kPeer, kHndl, FALSE, 0); });
  Settle();
  SdpDone(true);
  Peer(AVDT_CONNECT_IND_EVT);
  Discovered({{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}, {FALSE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}});
  Caps();
  Opened();
  Take();
  const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35};
  OnApp([&] { BTA_AvReconfig(kHndl, TRUE, 1, codec, 0, nullptr); });
  Settle();
  Peer(AVDT_CLOSE_CFM_EVT);
  Peer(AVDT_CONNECT_IND_EVT);
  Opened();
  EXPECT_EQ(Only(Take(), {"AVDT_", "co open", "RECONFIG_EVT", "CLOSE_EVT"}),
            (Lines{"AVDT_CloseReq 1", "AVDT_ConnectReq sec 0", "AVDT_OpenReq 1 seid 2 codec 06000011150235 psc 2",
                   "co open 41 mtu 883", "RECONFIG_EVT 41 status 0"}));
}

TEST_F(AvStreamTest, ReconfigurationGivesUpAfterSevenReconnects) {
  Enable(0);
  OpenStream();
  Take();
  const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35};
  OnApp([&] { BTA_AvReconfig(kHndl, FALSE, 0, codec, 0, nullptr); });
  Settle();
  // The stream closes; each reconnect fails as the signalling link goes down again.
  Peer(AVDT_CLOSE_CFM_EVT);
  for (int i = 0; i < 6; ++i) Peer(AVDT_DISCONNECT_IND_EVT);
  const Lines log = Take();
  EXPECT_EQ(Only(log, {"RECONFIG_EVT", "CLOSE_EVT"}), (Lines{"RECONFIG_EVT 41 status 3", "CLOSE_EVT 41"}));
  EXPECT_EQ(Only(log, {"AVDT_ConnectReq"}).size(), 6u);
}

TEST_F(AvStreamTest, ReconfigurationToASepNeverDiscoveredFailsInsteadOfReadingPastTheList) {
  Enable(0);
  OpenStream();
  Take();
  const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35};
  OnApp([&] { BTA_AvReconfig(kHndl, FALSE, 200, codec, 0, nullptr); });
  Settle();
  Peer(AVDT_CLOSE_CFM_EVT);
  Peer(AVDT_CONNECT_IND_EVT);
  const Lines log = Take();
  EXPECT_EQ(Only(log, {"AVDT_OpenReq"}), Lines{});
  EXPECT_EQ(Only(log, {"CLOSE_EVT"}), Lines{"CLOSE_EVT 41"});
}

// Content protection: with the feature the application sees and answers the peer's request;
// without it the SEP answers "not supported".
TEST_F(AvStreamTest, SecurityRequestsFollowTheProtectionFeature) {
  struct Case {
    const char* name;
    tBTA_AV_FEAT features;
    Lines want;
  };
  const Case cases[] = {
      {"with protection", BTA_AV_FEAT_PROTECT,
       {"PROTECT_REQ_EVT 41 0102", "AVDT_SecurityRsp 1 label 7 err 0 0a0b", "AVDT_SecurityReq 1 0c"}},
      {"without", 0, {"AVDT_SecurityRsp 1 label 7 err 19 ", "AVDT_SecurityRsp 1 label 7 err 19 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(c.features);
    OpenStream();
    Take();
    UINT8 data[] = {1, 2};
    tAVDT_CTRL ind{};
    ind.security_ind.hdr.label = 7;
    ind.security_ind.p_data = data;
    ind.security_ind.len = 2;
    Peer(AVDT_SECURITY_IND_EVT, ind);
    const UINT8 rsp[] = {0x0A, 0x0B};
    const UINT8 req[] = {0x0C};
    OnApp([&] {
      BTA_AvProtectRsp(kHndl, 0, rsp, sizeof(rsp));
      BTA_AvProtectReq(kHndl, req, sizeof(req));
    });
    Settle();
    EXPECT_EQ(Only(Take(), {"AVDT_Sec", "PROTECT_"}), c.want);
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

TEST_F(AvStreamTest, CloseOfAStartedStreamStopsItFirstAndReportsOnce) {
  Enable(0);
  OpenStream();
  Start();
  Peer(AVDT_START_CFM_EVT);
  Take();
  OnApp([] { BTA_AvClose(kHndl); });
  Settle();
  Peer(AVDT_CLOSE_CFM_EVT);
  Peer(AVDT_DISCONNECT_IND_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_", "co stop", "co close", "STOP_EVT", "CLOSE_EVT"}),
            (Lines{"co stop 41", "STOP_EVT 41", "AVDT_CloseReq 1", "AVDT_DisconnectReq", "co close 41 mtu 1008",
                   "CLOSE_EVT 41"}));
  InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl)->state, BTA_AV_INIT_SST); });
}

// Deregistering an open stream closes it; the clean-up frees the SCB, and the close is still reported
// with its handle (a freed SCB is not read).
TEST_F(AvStreamTest, DeregisteringAnOpenStreamClosesItAndFreesTheScb) {
  Enable(0);
  OpenStream();
  Take();
  OnApp([] { BTA_AvDeregister(kHndl); });
  Settle();
  Peer(AVDT_CLOSE_CFM_EVT);
  Peer(AVDT_DISCONNECT_IND_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_CloseReq", "AVDT_RemoveStream", "co close", "CLOSE_EVT"}),
            (Lines{"AVDT_CloseReq 1", "co close 41 mtu 1008", "AVDT_RemoveStream 1", "CLOSE_EVT 41"}));
  InBtu([] { EXPECT_EQ(bta_av_hndl_to_scb(kHndl), nullptr); });
}

}  // namespace
}  // namespace avtest
