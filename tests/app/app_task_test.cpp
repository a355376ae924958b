// The BTUI_APP task: MMI routing, the mailbox classes, the one-second timer list, the start and the
// configuration path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "host/btui_cfg.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::EventLog;

// Probes the edges of the event ranges, where an off-by-one in the routing would show: 0x2020
// still goes to DM and 0x2021 already to AG. The playback flag changes the result only for the
// rows from 0x20D9 to 0x20EB.
TEST(BtuiAppRouteTest, MmiEventsGoToTheirRangeOrAreDropped) {
  struct Row {
    UINT16 event;
    tBTUI_MMI_ROUTE with_playback;
    tBTUI_MMI_ROUTE without_playback;
  };
  const tBTUI_MMI_ROUTE X = BTUI_MMI_ROUTE_DROPPED;
  const Row rows[] = {
      {0x2000, BTUI_MMI_ROUTE_DM, BTUI_MMI_ROUTE_DM},     {0x2020, BTUI_MMI_ROUTE_DM, BTUI_MMI_ROUTE_DM},
      {0x2021, BTUI_MMI_ROUTE_AG, BTUI_MMI_ROUTE_AG},     {0x2024, BTUI_MMI_ROUTE_AG, BTUI_MMI_ROUTE_AG},
      {0x2025, BTUI_MMI_ROUTE_HS, BTUI_MMI_ROUTE_HS},     {0x2043, BTUI_MMI_ROUTE_HS, BTUI_MMI_ROUTE_HS},
      {0x2044, BTUI_MMI_ROUTE_OPC, BTUI_MMI_ROUTE_OPC},   {0x2048, BTUI_MMI_ROUTE_OPS, BTUI_MMI_ROUTE_OPS},
      {0x2049, X, X},                                     {0x204A, X, X},
      {0x204B, BTUI_MMI_ROUTE_FTC, BTUI_MMI_ROUTE_FTC},   {0x2058, BTUI_MMI_ROUTE_FTC, BTUI_MMI_ROUTE_FTC},
      {0x2059, BTUI_MMI_ROUTE_FTS, BTUI_MMI_ROUTE_FTS},   {0x205C, BTUI_MMI_ROUTE_FTS, BTUI_MMI_ROUTE_FTS},
      {0x205D, BTUI_MMI_ROUTE_PBC, BTUI_MMI_ROUTE_PBC},   {0x2062, BTUI_MMI_ROUTE_PBC, BTUI_MMI_ROUTE_PBC},
      {0x2063, X, X},                                     {0x2068, X, X},
      {0x2069, BTUI_MMI_ROUTE_AV, BTUI_MMI_ROUTE_AV},     {0x206D, BTUI_MMI_ROUTE_AV, BTUI_MMI_ROUTE_AV},
      {0x206E, X, X},                                     {0x207D, X, X},
      {0x207E, BTUI_MMI_ROUTE_IGNORED, BTUI_MMI_ROUTE_IGNORED},
      {0x2086, BTUI_MMI_ROUTE_IGNORED, BTUI_MMI_ROUTE_IGNORED},
      {0x2087, X, X},                                     {0x20AE, X, X},
      {0x20AF, BTUI_MMI_ROUTE_MCE, BTUI_MMI_ROUTE_MCE},   {0x20C2, BTUI_MMI_ROUTE_MCE, BTUI_MMI_ROUTE_MCE},
      {0x20C3, BTUI_MMI_ROUTE_MSE, BTUI_MMI_ROUTE_MSE},   {0x20CF, BTUI_MMI_ROUTE_MSE, BTUI_MMI_ROUTE_MSE},
      {0x20D0, X, X},                                     {0x20D8, X, X},
      {0x20D9, BTUI_MMI_ROUTE_PLAYBACK, X},               {0x20E6, BTUI_MMI_ROUTE_PLAYBACK, X},
      {0x20E7, BTUI_MMI_ROUTE_MIX, X},                    {0x20EB, BTUI_MMI_ROUTE_MIX, X},
      {0x20EC, BTUI_MMI_ROUTE_AVK, BTUI_MMI_ROUTE_AVK},   {0x20ED, BTUI_MMI_ROUTE_AVK, BTUI_MMI_ROUTE_AVK},
      {0x20EE, X, X},                                     {0x2FFF, X, X},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, as a decimal number: 0x2049 appears as 8265.
    SCOPED_TRACE(row.event);
    EXPECT_EQ(btui_app_mmi_route(row.event, TRUE), row.with_playback);
    EXPECT_EQ(btui_app_mmi_route(row.event, FALSE), row.without_playback);
  }
}

TEST(BtuiAppConfigPathTest, KeepsBothTextsOfTheBlock) {
  EXPECT_EQ(btui_set_config_path(nullptr), -1);
  EXPECT_STREQ(btui_config_folder(), "");
  EXPECT_STREQ(btui_config_file_name(), "");

  std::vector<char> block(BTUI_CFG_PATH_BLOCK_LEN, 0);
  std::strcpy(block.data(), "C:\\cfg\\");
  // Fills the second field to its last byte, so the reader has to stop at the field's end by
  // itself; 511 characters are expected back.
  std::memset(block.data() + BTUI_CFG_PATH_FIELD_LEN, 'f', BTUI_CFG_PATH_FIELD_LEN);  // no zero
  EXPECT_EQ(btui_set_config_path(block.data()), 0);
  EXPECT_STREQ(btui_config_folder(), "C:\\cfg\\");
  EXPECT_EQ(std::string(btui_config_file_name()), std::string(511, 'f'));

  // A null block after a good one must also clear the stored folder, not just return -1.
  EXPECT_EQ(btui_set_config_path(nullptr), -1);
  EXPECT_STREQ(btui_config_folder(), "");
  btui_cfg_set_location(nullptr, nullptr);
}

// The route is a template argument because the handler receives only the message. Each table slot
// thus gets a function of its own, and the log shows which slot was called, then the event and
// layer_specific.
template <int kRoute>
void RecordMmi(BT_HDR* p_msg) {
  EventLog::Add("mmi " + std::to_string(kRoute) + " " + std::to_string(p_msg->event) + " " +
                std::to_string(p_msg->layer_specific));
}

// The fold expression expands to one assignment per route number, so slot 0 gets RecordMmi<0>,
// slot 1 RecordMmi<1> and so on.
template <int... kRoutes>
void InstallRecorders(std::integer_sequence<int, kRoutes...>) {
  ((btui_app_ui.mmi[kRoutes] = RecordMmi<kRoutes>), ...);
}

void RecordTimer(tGKI_TIMER_LIST_ENT* p_tle) {
  EventLog::Add("timer " + std::to_string(p_tle->event) + " at " +
                std::to_string(os::GetClock().NowMs()));
}

// Replaces the UI handlers with recorders that write to the event log, so the tests can check what
// the task called and in which order. The recorders do not free the messages they get.
class BtuiAppTaskTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btui_app_ui = {};
    InstallRecorders(std::make_integer_sequence<int, BTUI_MMI_ROUTE_COUNT>());
    btui_app_ui.swrap = [](BT_HDR* p_msg) { EventLog::Add("swrap " + std::to_string(p_msg->event)); };
    btui_app_ui.key = [](BT_HDR* p_msg) { EventLog::Add("key " + std::to_string(p_msg->event)); };
    btui_app_ui.dm_init = [] { EventLog::Add("dm init"); };
    btu_seams.app_create_tasks = btui_app_create_tasks;
  }
  void TearDown() override {
    // The base fixture is torn down first, so the recorders stay in place until it has finished.
    BtaFixture::TearDown();
    btui_app_ui = {};
  }

  // Puts a bare event straight into the task's mailbox, bypassing btui_app_send_mmi_evt, and
  // settles so that a test can read the log or change a setting next.
  void SendRaw(UINT16 event) {
    OnApp([event] {
      auto* p = NewMsg(event);
      GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p);
    });
    Settle();
  }
};

TEST_F(BtuiAppTaskTest, StartRunsOnTheTaskWithItsDefaultsAndEnablesOnce) {
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"dm init"});
  EXPECT_EQ(btui_ble_supported, 1);
  EXPECT_EQ(btui_device_db.bt_enabled, 1);
  // Gathers the separate fields in the order of the expected bytes, so one memcmp covers all
  // seven.
  const UINT8 route[] = {btui_cb.route_source, btui_cb.route_byte_1, btui_cb.route_byte_2,
                         btui_cb.mixing_state, btui_cb.eq_mode,      btui_cb.route_tail[0],
                         btui_cb.route_tail[1]};
  const UINT8 want[] = {128, 255, 255, 255, 6, 128, 0};
  EXPECT_EQ(0, std::memcmp(route, want, sizeof(want)));
  EXPECT_EQ(btui_cb.burst_size_cap, 1020);
  EXPECT_EQ(bta_sys_get_sys_features(), btui_cfg.bta_sys_features);
}

// The log holds only what reached a handler. 0x2049 and 0x20EE have no route, and 0x20D9 is
// dropped while playback is off. That leaves 0x2000 (8192) on route 0 and 0x20ED (8429) on route
// 13, with their values 7 and 4.
TEST_F(BtuiAppTaskTest, MailboxClassesReachTheirHandlersAndEveryMessageIsFreed) {
  Settle();
  EventLog::Take();
  // Taken before any message is sent, so the comparison at the end also covers the messages that
  // were dropped.
  const int before = BuffersInUse();
  OnApp([] {
    btui_cfg.playback_included = 0;
    btui_app_send_mmi_evt(0x2049, 1);
    btui_app_send_mmi_evt(0x2000, 7);
    btui_app_send_mmi_evt(0x20D9, 2);
    btui_app_send_mmi_evt(0x20EE, 3);
    btui_app_send_mmi_evt(0x20ED, 4);
  });
  Settle();
  SendRaw(0x4001);
  SendRaw(0x1003);
  SendRaw(0x3000);
  // With this mode at 0, key event 0x1004 and MMI event 0x2001 must leave no trace, while 0x4002
  // (16386) still reaches swrap.
  OnApp([] { btui_cfg.hset_ui_mode = 0; });
  SendRaw(0x1004);
  OnApp([] { btui_app_send_mmi_evt(0x2001, 5); });
  SendRaw(0x4002);
  OnApp([] { btui_cfg.hset_ui_mode = 1; btui_cfg.playback_included = 1; });
  // A call handed over from a thread that is no task runs on the task.
  std::thread([] {
    EXPECT_TRUE(btui_app_post_call([] { EventLog::Add("call on " + std::to_string(GKI_get_taskid())); }));
  }).join();
  Settle();
  const std::vector<std::string> want = {"mmi 0 8192 7", "mmi 13 8429 4", "swrap 16385", "key 4099", "swrap 16386",
                                         "call on " + std::to_string(BTUI_APP_TASK)};
  EXPECT_EQ(EventLog::Take(), want);
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(BtuiAppTaskTest, TimerListFiresInOrderAndTheTaskTimerStopsWhenItEmpties) {
  Settle();
  EXPECT_FALSE(btui_app_timer_running());
  // With no timer in the list, this event must not set the task timer going.
  SendRaw(0x5001);
  EXPECT_FALSE(btui_app_timer_running());

  // Static because the timer list works with the entries themselves after the lambda that starts
  // them has returned; they are reset by hand for the same reason.
  static tGKI_TIMER_LIST_ENT first, second;
  first = {};
  second = {};
  first.p_cback = RecordTimer;
  second.p_cback = RecordTimer;
  // Starting at -1 makes the checks below fail if the lambda never ran.
  int posted_first = -1, posted_second = -1;
  uint64_t armed_at = 0;
  // Started from the BTU task, so the app task has to be told by message. The buffer count shows
  // it: the first start leaves one more buffer in use, the second none.
  InBtu([&] {
    armed_at = os::GetClock().NowMs();
    const int n = BuffersInUse();
    btui_app_start_timer(&first, 3, 3);
    posted_first = BuffersInUse() - n;
    btui_app_start_timer(&second, 5, 5);
    posted_second = BuffersInUse() - n - posted_first;
  });
  EXPECT_EQ(posted_first, 1);  // the one start-timer message
  EXPECT_EQ(posted_second, 0);
  EXPECT_TRUE(btui_app_timer_running());
  EventLog::Take();
  AdvanceMs(6000);
  const std::vector<std::string> log = EventLog::Take();
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  // Whole seconds of the task's timer, which counts from a 10 ms tick.
  const uint64_t fired_first = std::stoull(log[0].substr(log[0].rfind(' ') + 1));
  EXPECT_EQ(log[0].rfind("timer 3 at ", 0), 0u);
  // Allows the timer to be early by less than one 10 ms tick, and never late: armed at 1234, it
  // must fire from 4225 to 4234.
  EXPECT_GT(fired_first + 10, armed_at + 3000);
  EXPECT_LE(fired_first, armed_at + 3000);
  // Both entries hang on the same one-second timer, so the gap is exactly 5 - 3 = 2 seconds,
  // without the tick tolerance.
  EXPECT_EQ(log[1], "timer 5 at " + std::to_string(fired_first + 2000));
  EXPECT_FALSE(btui_app_timer_running());
}

TEST_F(BtuiAppTaskTest, StopFromAnotherTaskLeavesTheTaskTimerToItsNextTick) {
  Settle();
  EventLog::Take();
  static tGKI_TIMER_LIST_ENT entry;
  entry = {};
  entry.p_cback = RecordTimer;
  InBtu([] { btui_app_start_timer(&entry, 9, 4); });
  EXPECT_TRUE(btui_app_timer_running());
  InBtu([] { btui_app_stop_timer(&entry); });
  // Stopping from the BTU task takes the entry out but leaves the task timer running; the tick one
  // second later finds the list empty and stops it.
  EXPECT_TRUE(btui_app_timer_running());
  AdvanceMs(1000);
  EXPECT_FALSE(btui_app_timer_running());
  // Runs to 5 seconds in total, past the time the stopped entry would have fired, to show that its
  // callback stays silent.
  AdvanceMs(4000);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});
}

TEST_F(BtuiAppTaskTest, SecondStartFromTheServiceThreadStartsAfreshAndEnablesAgain) {
  Settle();
  EventLog::Take();
  // Plants a nonzero state, so that the zero after the second start proves the control block was
  // reset.
  OnApp([] { btui_cb.state = 0x0101; });
  btui_app_start();  // the test thread stands for the service thread
  EXPECT_EQ(btui_cb.state, 0u);
  EXPECT_EQ(btui_cb.eq_mode, 6);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"dm init"});
}

}  // namespace
