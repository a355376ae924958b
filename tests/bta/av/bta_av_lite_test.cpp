// The AV source with a light stack active (av_stream_fixture.h plays the light stack's IPC and BTM's
// synchronisation): opened streams are synchronised first, start, stop, suspend and clean-up go to
// the light stack and finish with its answers, and its events are checked before they are used.
#include "tests/bta/av/av_stream_fixture.h"

namespace avtest {
namespace {

// Each test sets the mode in script().lite_mode, drives streams through the fixture and plays the
// light stack's answers through Ipc. In the exchanges below an answer's first byte is one above
// that of its command: the stop 0d (13) is answered by 14. MM Lite answers name a stream by index,
// BTC Lite answers by channel id with the low byte first, so {12, 0x47, 0x00} means channel 0x47.
class AvLiteTest : public AvStreamFixture {
 protected:
  // An IPC event from the light stack, as the device manager hands it on.
  void Ipc(const std::vector<UINT8>& bytes) {
    // The spare byte in the allocation keeps room behind the header even for an empty event, and
    // layer_specific repeats the first byte, or 0 when there is none. The buffer is freed as soon
    // as the handler returns, so the handler must neither free it nor hold on to it.
    InBtu([&] {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + bytes.size() + 1)));
      p->offset = 0;
      p->len = static_cast<UINT16>(bytes.size());
      p->layer_specific = bytes.empty() ? 0 : bytes[0];
      if (!bytes.empty()) std::memcpy(p + 1, bytes.data(), bytes.size());
      bta_av_ipc_evt_hdlr(p);
      GKI_freebuf(p);
    });
  }
  void SyncEvent(UINT8 event) {
    InBtu([&] { bta_av_sync_cback(event, 0); });
  }
  // Narrows the log to the calls and events the light-stack path decides. An empty result
  // therefore says nothing about other lines, such as the AVDTP start request, which is filtered
  // out.
  static Lines Lite(const Lines& log) {
    return Only(log, {"BTM_", "OPEN_EVT", "START_EVT", "STOP_EVT", "SUSPEND_EVT", "CLOSE_EVT", "AVDT_Suspend",
                      "AVDT_Close", "bta_sys_sync_result"});
  }
};

TEST_F(AvLiteTest, MmOpenWithTwoStreamsSyncsBothInIndexOrderAndReportsAtResyncComplete) {
  Enable(0, 2);
  OpenStream(0);
  script().lite_mode = BTA_SYS_LITE_MODE_MM;
  Take();
  OpenStream(1);
  // Opening the second stream yields just the sync request; its OPEN_EVT is held back. After the
  // switch each stream gets its own message, index 0 before index 1, and both must be answered
  // before the single response listing channels 47 and 48.
  EXPECT_EQ(Lite(Take()), Lines{"BTM_SyncStack 2"});
  SyncEvent(BTM_SYNC_EVT_SWITCHED);
  Ipc({1, 0});
  Ipc({1, 1});
  EXPECT_EQ(Lite(Take()), (Lines{"BTM_IpcSend 19 00014000010041004700001bdc073211007303",
                                 "BTM_IpcSend 19 00024000010142004800001bdc073211007303",
                                 "BTM_SyncBtaRsp 0 op 2 cids 47 48 0 0 0 handles 1 2 0 0 0"}));
  SyncEvent(BTM_SYNC_EVT_RESYNC_DONE);
  EXPECT_EQ(Lite(Take()), Lines{"OPEN_EVT 40 42 status 0 starting 0 edr 3"});
}

// With BTC Lite the switch is answered at once with op 3, where MM Lite gives op 2 after one
// exchange per stream. OPEN_EVT again comes after the response.
TEST_F(AvLiteTest, BtcOpenSendsNoSyncRequestAndAnswersStatus3) {
  Enable(0);
  script().lite_mode = BTA_SYS_LITE_MODE_BTC;
  OpenStream();
  SyncEvent(BTM_SYNC_EVT_SWITCHED);
  SyncEvent(BTM_SYNC_EVT_RESYNC_DONE);
  EXPECT_EQ(Lite(Take()), (Lines{"BTM_SyncStack 2", "BTM_SyncBtaRsp 0 op 3 cids 47 0 0 0 0 handles 1 0 0 0 0",
                                 "OPEN_EVT 40 41 status 0 starting 0 edr 3"}));
}

// A start goes to the light stack once the peer agreed; START_EVT comes with its answer.
TEST_F(AvLiteTest, StartIsHandedToTheLightStackAndReportedAtItsAnswer) {
  struct Case {
    const char* name;
    UINT8 mode;
    std::string ipc;
    std::vector<UINT8> answer;
  };
  const Case cases[] = {
      {"MM Lite", BTA_SYS_LITE_MODE_MM, "BTM_IpcSend 22 020001a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b100", {3, 0}},
      {"BTC Lite", BTA_SYS_LITE_MODE_BTC, "BTM_IpcSend 5 0b47007303", {12, 0x47, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(0);
    OpenStream();
    script().lite_mode = c.mode;
    Take();
    Start();
    Peer(AVDT_START_CFM_EVT);
    // The peer has agreed by now, yet the log holds only the message to the light stack. A
    // START_EVT sent too early would fail here.
    EXPECT_EQ(Lite(Take()), Lines{c.ipc});
    Ipc(c.answer);
    EXPECT_EQ(Lite(Take()), Lines{"START_EVT 41 status 0 initiator 1 suspending 0"});
    // Full mode is restored before disabling, so that the teardown of this case does not go by its
    // lite mode and wait for answers that nobody plays.
    script().lite_mode = BTA_SYS_LITE_MODE_FULL;
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

TEST_F(AvLiteTest, StopWithSuspendSendsTheSuspendOnlyAfterTheLightStacksStopAnswer) {
  Enable(0);
  OpenStream();
  script().lite_mode = BTA_SYS_LITE_MODE_MM;
  Start();
  Peer(AVDT_START_CFM_EVT);
  Ipc({3, 0});
  Take();
  Stop(TRUE);
  // Taken before the answer is played, so an AVDT_SuspendReq sent too early would show up here.
  EXPECT_EQ(Lite(Take()), Lines{"BTM_IpcSend 3 040001"});
  Ipc({5, 0});
  Peer(AVDT_SUSPEND_CFM_EVT);
  EXPECT_EQ(Lite(Take()), (Lines{"AVDT_SuspendReq 1 n1", "SUSPEND_EVT 41 initiator 1 status 0"}));
}

// Two exchanges frame the close: stop (13, answered by 14), then clean-up (15, answered by 16).
// The final list fixes the order: STOP_EVT and the AVDTP close come before the clean-up message,
// and CLOSE_EVT is last.
TEST_F(AvLiteTest, CloseOfAStartedStreamWaitsForTheStopAnswerThenCleansUp) {
  Enable(0);
  OpenStream();
  script().lite_mode = BTA_SYS_LITE_MODE_BTC;
  Start();
  Peer(AVDT_START_CFM_EVT);
  Ipc({12, 0x47, 0x00});
  Take();
  OnApp([] { BTA_AvClose(kHndl); });
  Settle();
  EXPECT_EQ(Lite(Take()), Lines{"BTM_IpcSend 3 0d4700"});
  Ipc({14, 0x47, 0x00});
  Peer(AVDT_CLOSE_CFM_EVT);
  Peer(AVDT_DISCONNECT_IND_EVT);
  Ipc({16, 0x47, 0x00});
  EXPECT_EQ(Lite(Take()), (Lines{"STOP_EVT 41", "AVDT_CloseReq 1", "BTM_IpcSend 5 0f4700f003", "CLOSE_EVT 41"}));
}

// Light-stack events are outside input: each too short for its data, or naming a stream that does
// not exist, is traced and dropped.
TEST_F(AvLiteTest, MalformedOrUnknownLightStackEventsAreTracedAndDropped) {
  struct Case {
    const char* name;
    std::vector<UINT8> bytes;
    std::string trace;
  };
  const Case cases[] = {
      {"empty", {}, "bta_av_ipc_evt_hdlr: empty event dropped"},
      {"sync response without index", {1}, "bta_av_ipc_evt_hdlr: evt 1 of 1 bytes dropped"},
      {"sync response for index 6", {1, 6}, "bta_av_ipc_evt_hdlr: evt 1 for no SCB at index 6 dropped"},
      {"MM start for an empty slot", {3, 2}, "bta_av_ipc_evt_hdlr: evt 3 for no SCB at index 2 dropped"},
      {"MM stop for index 200", {5, 200}, "bta_av_ipc_evt_hdlr: evt 5 for no SCB at index 200 dropped"},
      {"BTC start with half a channel id", {12, 0x47}, "bta_av_ipc_evt_hdlr: evt 12 of 2 bytes dropped"},
      {"BTC stop for an unknown channel", {14, 0x99, 0x00}, "Cannot find SCB for lcid=0x99 from BTC Lite"},
      {"error response", {10}, "BTA AV IPC ERROR RESPONSE!"},
  };
  Enable(0);
  OpenStream();
  script().lite_mode = BTA_SYS_LITE_MODE_MM;
  Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because the trace must appear exactly once. The empty Lite log then
    // shows that the dropped event neither moved the open stream nor sent anything back.
    btatest::TraceRecorder::Clear();
    Ipc(c.bytes);
    EXPECT_EQ(btatest::TraceRecorder::Count(c.trace), 1);
    EXPECT_EQ(Lite(Take()), Lines{});
  }
}

// The device manager's sync request: the open streams' channels, with the direction as status.
TEST_F(AvLiteTest, SyncRequestFromTheDeviceManagerReportsTheOpenStreams) {
  struct Case {
    const char* name;
    bool open;
    UINT8 direction;
    Lines want;
  };
  const Case cases[] = {
      {"no stream", false, 1, {"bta_sys_sync_result 17 result 0 status 1 cids 0 0"}},
      {"one stream, to the light stack", true, 3, {"bta_sys_sync_result 17 result 0 status 3 cids 47 0"}},
      {"one stream, direction 0", true, 0, {"BTM_IpcSend 19 00014000010041004700001bdc073211007303"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enable(0);
    if (c.open) OpenStream();
    Take();
    // The handler takes a pointer to writable data, so it gets a copy of the table's value. A
    // non-zero direction comes back as the status (1 gives 1, 3 gives 3), while 0 with an open
    // stream starts the exchange with the light stack instead.
    UINT8 direction = c.direction;
    InBtu([&] { bta_av_post_sync_req(0, &direction); });
    Settle();
    EXPECT_EQ(Lite(Take()), c.want);
    OnApp([] { BTA_AvDisable(); });
    Settle();
  }
}

// An open stream that has not started does not block the switch; the answer changes to FALSE once
// the peer has confirmed the start.
TEST_F(AvLiteTest, NotifyHandlerAllowsASwitchOnlyWhileNoStreamIsStreaming) {
  Enable(0);
  InBtu([] { EXPECT_TRUE(bta_av_notify_hdlr(BTA_SYS_LITE_MODE_MM)); });
  OpenStream();
  InBtu([] { EXPECT_TRUE(bta_av_notify_hdlr(BTA_SYS_LITE_MODE_MM)); });
  Start();
  Peer(AVDT_START_CFM_EVT);
  InBtu([] { EXPECT_FALSE(bta_av_notify_hdlr(BTA_SYS_LITE_MODE_MM)); });
}

}  // namespace
}  // namespace avtest
