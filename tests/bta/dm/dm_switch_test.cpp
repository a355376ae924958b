// Switching between the full and the lite stack: the DM's requests to BTM's synchronisation (a
// recording fake that keeps BTM's callback, so a test plays BTM's answers), the lite mode the hub
// reports, the relay of the lite stack's IPC events to an AV stand-in registered as module 17, and
// the switch back before Bluetooth goes off.
#include "bta/dm/bta_dm_le.h"
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

int g_sync_answer;
tBTM_SYNC_CBACK* g_sync_cb;
BOOLEAN g_notify_answer;

void SwitchCb(UINT8 event, UINT8 status) {
  EventLog::Add("switch " + std::to_string(event) + " " + std::to_string(status));
}
BOOLEAN AvNotify(UINT8 mode) {
  EventLog::Add("notify " + std::to_string(mode));
  return g_notify_answer;
}
BOOLEAN AvIpc(BT_HDR* p_msg) {
  EventLog::Add("av_ipc " + std::to_string(p_msg->layer_specific));
  return TRUE;
}
void AvSync(UINT8 event, void* p_data) {
  EventLog::Add("av_sync " + std::to_string(event) + " " + std::to_string(*static_cast<UINT8*>(p_data)));
}

class DmSwitchTest : public DmFixture {
 protected:
  void Fakes() override {
    g_sync_answer = 1;
    g_sync_cb = nullptr;
    g_notify_answer = TRUE;
    bta_dm_le_lower.BTM_SyncStack = [](UINT8 mode, tBTM_SYNC_CBACK* p_cb) {
      EventLog::Add("sync " + std::to_string(mode));
      g_sync_cb = p_cb;
      return static_cast<UINT8>(g_sync_answer);
    };
    bta_dm_le_lower.BTM_SyncBtaRsp = [](UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p) {
      EventLog::Add("rsp " + std::to_string(status) + " op=" + std::to_string(p->op) + " lcid0=" +
                    std::to_string(p->l2c_lcids[0]) + " h4=" + std::to_string(p->avdt_handles[4]));
    };
  }
  // BTM's answer to the switch running now.
  void Btm(UINT8 event, UINT8 status) {
    InBtu([&] { g_sync_cb(event, status); });
  }
  UINT8 LiteMode() {
    UINT8 mode = 0xFF;
    InBtu([&] { mode = bta_sys_get_lite_mode(); });
    return mode;
  }
  // An IPC application event from the lite stack, through BTM's dispatch.
  void LiteIpc(UINT8 first_byte) {
    InBtu([first_byte] {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 4));
      *p = {BT_IPC_APP_EVT, 2, 0, 0};
      auto* b = reinterpret_cast<UINT8*>(p + 1);
      b[0] = first_byte;
      b[1] = 0;
      btm_ipc_dispatch_evt(p);
    });
    Settle();
  }
};

TEST_F(DmSwitchTest, ASwitchToTheControllerSideStackAndBackTogglesTheLiteMode) {
  Enable();
  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_VSC, SwitchCb); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sync 3"}));
  // Without an AV sync callback the DM answers BTM's sync request itself, with only the mode.
  Btm(BTM_SYNC_EVT_SWITCHED, 0);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"rsp 0 op=3 lcid0=0 h4=0"}));
  Btm(BTM_SYNC_EVT_IPC_OPEN, 0);
  Btm(BTM_SYNC_EVT_FINISHED, 0);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"switch 0 0"}));
  EXPECT_EQ(LiteMode(), BTA_SYS_LITE_MODE_BTC);

  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_BACK_VSC, SwitchCb); });
  Settle();
  Btm(BTM_SYNC_EVT_FINISHED, 0);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sync 5", "switch 0 0"}));
  EXPECT_EQ(LiteMode(), BTA_SYS_LITE_MODE_FULL);

  // Any other mode takes the multimedia lite stack; a failed switch leaves the mode alone.
  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_UIPC, SwitchCb); });
  Settle();
  Btm(BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_TIMEOUT);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sync 0", "switch 0 1"}));
  EXPECT_EQ(LiteMode(), BTA_SYS_LITE_MODE_FULL);
  Btm(9, 0);
  EXPECT_EQ(TraceRecorder::Count("unexpected event 9 status 0", BTA_TRACE_TYPE_ERROR), 1);
}

TEST_F(DmSwitchTest, TheAvSourceCanRefuseAndBtmCanFailToStart) {
  Enable();
  InBtu([] { bta_sys_register_notify_hdlr(BTA_ID_AV, AvNotify); });
  g_notify_answer = FALSE;
  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_VSC, SwitchCb); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"notify 3", "switch 0 1"}));  // BTM not asked

  g_notify_answer = TRUE;
  g_sync_answer = 6;
  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_VSC, SwitchCb); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"notify 3", "sync 3", "switch 0 1"}));
}

TEST_F(DmSwitchTest, TheAvSourceAnswersSyncRequestsThroughTheHub) {
  Enable();
  InBtu([] {
    bta_sys_register_sync_cback(BTA_ID_AV, AvSync);
    bta_sys_register_sync_cback(BTA_ID_HS, nullptr);  // another module's registration is not kept
  });
  OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_VSC, SwitchCb); });
  Settle();
  Btm(BTM_SYNC_EVT_SWITCHED, 0);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sync 3", "av_sync 0 3"}));
  InBtu([] {
    tBTA_SYS_SYNC_RESULT result = {};
    result.result = 0;
    result.status = 3;
    result.lcids[0] = 0x0041;
    result.avdt_handles[4] = 7;
    EXPECT_EQ(bta_sys_sync_result(BTA_ID_AV, &result), nullptr);
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"rsp 0 op=3 lcid0=65 h4=7"}));
  // A failed sync request ends the switch.
  Btm(BTM_SYNC_EVT_SWITCHED, 4);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"switch 0 1"}));
}

TEST_F(DmSwitchTest, OnlyTheAvSourcesIpcEventsAreRelayed) {
  Enable();
  InBtu([] { bta_sys_register_ipc_hdlr(BTA_ID_AV, AvIpc); });
  const int before = BuffersInUse();
  for (UINT8 first : {UINT8{2}, UINT8{41}, UINT8{1}, UINT8{18}, UINT8{17}}) LiteIpc(first);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"av_ipc 41", "av_ipc 1", "av_ipc 18"}));
  EXPECT_EQ(BuffersInUse(), before);
  // A message without its first byte is dropped, and freed.
  InBtu([] {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
    *p = {BTA_DM_IPC_EVT, 0, 0, 0};
    bta_sys_post_msg(p);
  });
  Settle();
  EXPECT_TRUE(EventLog::Take().empty());
  EXPECT_EQ(BuffersInUse(), before);
}

// Bluetooth goes off in the full stack: from a lite stack the DM switches back first, and reports
// off once, whether the switch back worked or not.
TEST_F(DmSwitchTest, DisableInTheLiteStackSwitchesBackFirst) {
  for (UINT8 back_status : {UINT8{0}, UINT8{BTM_SYNC_FAIL_SWITCH}}) {
    SCOPED_TRACE(back_status);
    Enable();
    OnApp([] { BTA_DmSwitchStack(BTM_SYNC_OP_VSC, SwitchCb); });
    Settle();
    Btm(BTM_SYNC_EVT_FINISHED, 0);
    ASSERT_EQ(LiteMode(), BTA_SYS_LITE_MODE_BTC);
    EventLog::Take();
    TraceRecorder::Clear();

    OnApp([] { BTA_DisableBluetooth(); });
    AdvanceMs(1100);
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sync 5"}));
    EXPECT_EQ(TraceRecorder::Count("Switch BTA from BTC to BB", BTA_TRACE_TYPE_DEBUG), 1);
    Btm(BTM_SYNC_EVT_FINISHED, back_status);
    AdvanceMs(100);
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 1 null"}));
    EXPECT_EQ(TraceRecorder::Count("bta_dm_sys_disable_switch_cback SwitchComplete status=" +
                                       std::to_string(back_status != 0 ? 1 : 0),
                                   BTA_TRACE_TYPE_DEBUG),
              1);
    EXPECT_EQ(LiteMode(), BTA_SYS_LITE_MODE_FULL);
    InBtu([] { EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF); });
  }
}

}  // namespace
}  // namespace btatest
