// The BTA system manager on the running stack: dispatch and registration, the hardware state
// machine cell by cell and in its flows, the 50 ms timer list, and the whole road from the
// simulated controller's reset and hardware error to the state machine.
#include <cstring>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_lower.h"
#include "bta/sys/bta_sys_int.h"
#include "os/sync.h"
#include "stack/btm/btm_api.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/capture.h"

namespace btatest {
namespace {

std::atomic<bool> g_device_up{false};
BOOLEAN FakeDeviceUp(void) { return g_device_up.load(); }

// Pads to four upper-case digits, as in 0x0D01. The dispatcher's traces print the same event as
// 0xd01, so log lines and trace lines are spelled differently in the expectations.
std::string Hex(UINT32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

// Hardware-module callbacks and module handlers that log what they get.
void HwCback0(UINT8 s) { EventLog::Add("cb0:" + std::to_string(s)); }
void HwCback3(UINT8 s) { EventLog::Add("cb3:" + std::to_string(s)); }
void HwCback6(UINT8 s) { EventLog::Add("cb6:" + std::to_string(s)); }
// TRUE tells the dispatcher that the handler is done with the buffer, which is then freed.
BOOLEAN LogHwMsg(BT_HDR* p) {
  const auto* m = reinterpret_cast<tBTA_SYS_HW_MSG*>(p);
  EventLog::Add("post " + Hex(p->event) + " m" + std::to_string(m->hw_module));
  return TRUE;
}
BOOLEAN LogAnyMsg(BT_HDR* p) {
  EventLog::Add("msg " + Hex(p->event) + " len " + std::to_string(p->len) + " off " + std::to_string(p->offset) +
                " ls " + std::to_string(p->layer_specific));
  return TRUE;
}
// FALSE keeps the buffer with the handler's side, so the test that uses this handler has to free
// it.
BOOLEAN KeepMsg(BT_HDR* p) {
  EventLog::Add("kept " + Hex(p->event));
  return FALSE;
}
void RestartDmDisable() { EventLog::Add("dm_disable"); }
void RestartDmEnable() { EventLog::Add("dm_enable"); }
void RestartGpsDisable() { EventLog::Add("gps_disable"); }
void RestartGpsEnable() { EventLog::Add("gps_enable"); }

template <UINT8 kId>
void LogDisable() {
  EventLog::Add("disable " + std::to_string(kId));
}
template <UINT8 kId>
const tBTA_SYS_REG* Reg() {
  // Registration passes a pointer, so the entry is static: it outlives the call, and each id gets
  // its own entry and its own disable function.
  static const tBTA_SYS_REG reg = {LogAnyMsg, LogDisable<kId>};
  return &reg;
}

class SysTest : public BtaFixture {
 protected:
  void BeforeStart() override {
    g_device_up = false;
    bta_sys_restart = {RestartDmDisable, RestartDmEnable, RestartGpsDisable, RestartGpsEnable};
  }
  // The registration table is changed under the GKI lock, as each direct change to it in these
  // tests is.
  void Register(UINT8 id, const tBTA_SYS_REG* p_reg) {
    OnApp([&] {
      GKI_lock();
      bta_sys_set_registration(id, p_reg);
      GKI_unlock();
    });
  }
  // Builds the longer hardware message, whose module number follows the common header. After Post
  // the buffer belongs to the dispatcher and must not be touched here.
  void PostHw(UINT16 event, UINT16 module) {
    auto* p = reinterpret_cast<tBTA_SYS_HW_MSG*>(NewMsg(event, BTA_SYS_HW_MSG_LEN));
    p->hw_module = module;
    Post(&p->hdr);
  }
  // Reads the state in the BTU task, the task that changes it.
  UINT8 State() {
    UINT8 s = 0;
    InBtu([&] { s = bta_sys_hw_state(); });
    return s;
  }
};

// ----- Dispatch and registration ---------------------------------------------------------------------

TEST_F(SysTest, InitRegisteredTheStateMachineAndAudioRoutingOnly) {
  OnApp([] {
    EXPECT_NE(bta_sys_cb.reg[BTA_ID_SYS], nullptr);
    EXPECT_NE(bta_sys_cb.reg[BTA_ID_RT], nullptr);
    EXPECT_EQ(bta_sys_cb.task_id, BTU_TASK);
    // The fixture's own id, kTestRunId, is skipped because it is registered to run test code in
    // the BTU task.
    for (UINT8 id = 1; id < BTA_ID_MAX; ++id)
      if (id != BTA_ID_RT && id != kTestRunId) EXPECT_FALSE(bta_sys_registration_active(id)) << int(id);
  });
}

TEST_F(SysTest, UnregisteredIdsAreFreedWithAWarning) {
  const int before = BuffersInUse();
  // The high byte of an event picks the module: 0x0D is 13 and 0x32 is 50. The first lies inside
  // the table with no handler, the second just past its end.
  Post(NewMsg(0x0D01));  // PAN: addressed, never registered
  Post(NewMsg(0x3201));  // id 50
  EXPECT_EQ(TraceRecorder::Count("BTA got unregistered event id 13", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(TraceRecorder::Count("BTA got unregistered event id 50", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(SysTest, DispatchTracesEveryEventButTheVoiceDataReadyOnes) {
  // The first two events are the untraced ones. The other two show that the exception covers
  // single event codes and that ordinary events still leave a trace.
  for (UINT16 event : {UINT16{0x0515}, UINT16{0x1916}, UINT16{0x0D01}, UINT16{0x2D07}}) Post(NewMsg(event));
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0x515"), 0);
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0x1916"), 0);
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0xd01", BTA_TRACE_TYPE_EVENT), 1);
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0x2d07", BTA_TRACE_TYPE_EVENT), 1);
}

TEST_F(SysTest, AClearedFlagStillGetsMessagesButNoLongerTheDisable) {
  Register(13, Reg<13>());
  OnApp([] {
    GKI_lock();
    // Clearing drops the active flag but leaves the handler pointer in the table. That is why the
    // message below is still delivered, while the disable pass, which looks at the flag, skips id
    // 13.
    bta_sys_clear_registration(13);
    GKI_unlock();
    EXPECT_FALSE(bta_sys_registration_active(13));
  });
  Post(NewMsg(0x0D05));
  InBtu([] { bta_sys_disable(BTA_SYS_HW_BLUETOOTH); });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"msg 0x0D05 len 0 off 0 ls 0"}));
}

TEST_F(SysTest, AHandlerReturningFalseKeepsTheBuffer) {
  static const tBTA_SYS_REG keep = {KeepMsg, nullptr};
  Register(20, &keep);
  const int before = BuffersInUse();
  BT_HDR* p_msg = NewMsg(0x1401);
  Post(p_msg);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"kept 0x1401"}));
  // One buffer more than before, since the dispatcher left it alone; the test frees it on the next
  // line.
  EXPECT_EQ(BuffersInUse(), before + 1);
  OnApp([p_msg] { GKI_freebuf(p_msg); });
}

TEST_F(SysTest, DisableRunsTheIdsOfItsHardwareModuleInAscendingOrder) {
  for (UINT8 id : {1, 37, 38, 39, 40, 41}) {
    static const tBTA_SYS_REG* regs[] = {Reg<1>(), Reg<37>(), Reg<38>(), Reg<39>(), Reg<40>(), Reg<41>()};
    // Maps the ids onto the array: 1 goes to index 0, and 37 to 41 go to 1 to 5, for example 38 -
    // 36 = 2.
    const int index = id == 1 ? 0 : id - 36;
    Register(id, regs[index]);
  }
  struct Case {
    UINT8 module;
    std::vector<std::string> disabled;
  };
  // Id 38 is disabled for module 0 and again for module 1, so a disable pass leaves the
  // registration active. Id 40 is registered too but belongs to none of the modules tried. Module
  // 6 has no id range, which gives the warning and no calls.
  const Case cases[] = {
      {0, {"disable 1", "disable 37", "disable 38"}},
      {1, {"disable 38"}},
      {2, {"disable 39"}},
      {3, {"disable 41"}},
      {6, {}},
  };
  for (const Case& c : cases) {
    TraceRecorder::Clear();
    InBtu([&] { bta_sys_disable(c.module); });
    EXPECT_EQ(EventLog::Take(), c.disabled) << int(c.module);
    EXPECT_EQ(TraceRecorder::Count("bta_sys_disable: unkown module", BTA_TRACE_TYPE_WARNING), c.module == 6 ? 1 : 0);
  }
}

TEST_F(SysTest, IdsOutsideTheTableAndHardwareModulesAbove6AreRefused) {
  static const tBTA_SYS_REG reg = {LogAnyMsg, nullptr};
  OnApp([] {
    GKI_lock();
    bta_sys_set_registration(BTA_ID_MAX, &reg);
    bta_sys_clear_registration(200);
    EXPECT_FALSE(bta_sys_registration_active(BTA_ID_MAX));
    GKI_unlock();
  });
  EXPECT_EQ(TraceRecorder::Count("bta_sys_set_registration: bad module id 50", BTA_TRACE_TYPE_WARNING), 1);
  // Event 0x3201 addresses id 50 again; an empty log shows that the refused registration stored
  // nothing.
  Post(NewMsg(0x3201));
  EXPECT_TRUE(EventLog::Take().empty());

  InBtu([] { bta_sys_hw_set_module_cback(7, HwCback0); });
  EXPECT_EQ(TraceRecorder::Count("bta_sys_hw_set_module_cback: bad hardware module 7", BTA_TRACE_TYPE_WARNING), 1);
  const UINT8 state = State();
  // Seven hardware modules are numbered 0 to 6, so 7 is the first bad value. The message must be
  // dropped before its module number becomes a bit in the active mask, which the last check reads
  // as still 0.
  PostHw(BTA_SYS_API_ENABLE_EVT, 7);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(TraceRecorder::Count("bta_sys_sm_execute: dropped event 0x0 for hardware module 7",
                                 BTA_TRACE_TYPE_WARNING),
            1);
  InBtu([] { EXPECT_EQ(bta_sys_hw_active_modules(), 0u); });
}

// ----- Hardware state machine --------------------------------------------------------------------------

struct HwCell {
  UINT8 state;
  // Used directly as the event code: the state machine's events have a zero high byte, so 0 to 5
  // are complete codes.
  UINT8 event;
  UINT32 active;  // before
  UINT8 next;
  std::vector<std::string> log;
};

// Module 0 throughout; callbacks set for modules 0 and 3. A call-out shows as the message its
// call-in posts (0x0001 enabled, 0x0004 disabled); BTM does not report the device up.
const HwCell kHwCells[] = {
    {BTA_SYS_HW_OFF, 0, 0, BTA_SYS_HW_STARTING, {"post 0x0001 m0"}},
    {BTA_SYS_HW_OFF, 1, 0, BTA_SYS_HW_STARTING, {}},
    {BTA_SYS_HW_OFF, 2, 0, BTA_SYS_HW_ON, {}},
    {BTA_SYS_HW_OFF, 3, 0, BTA_SYS_HW_OFF, {"cb0:0", "cb3:0"}},
    {BTA_SYS_HW_OFF, 4, 0, BTA_SYS_HW_OFF, {}},
    {BTA_SYS_HW_OFF, 5, 0, BTA_SYS_HW_OFF, {}},
    {BTA_SYS_HW_STARTING, 0, 0, BTA_SYS_HW_STARTING, {}},
    {BTA_SYS_HW_STARTING, 1, 1, BTA_SYS_HW_STARTING, {}},
    {BTA_SYS_HW_STARTING, 2, 1, BTA_SYS_HW_ON, {"cb0:1", "cb3:1"}},
    {BTA_SYS_HW_STARTING, 3, 1, BTA_SYS_HW_STOPPING, {}},
    {BTA_SYS_HW_STARTING, 4, 0, BTA_SYS_HW_STARTING, {"cb0:0", "cb3:0", "post 0x0001 m0"}},
    {BTA_SYS_HW_STARTING, 5, 9, BTA_SYS_HW_ON, {"dm_disable", "gps_disable", "dm_enable", "gps_enable"}},
    {BTA_SYS_HW_ON, 0, 0, BTA_SYS_HW_ON, {"cb0:1"}},
    {BTA_SYS_HW_ON, 1, 1, BTA_SYS_HW_ON, {}},
    {BTA_SYS_HW_ON, 2, 1, BTA_SYS_HW_ON, {}},
    {BTA_SYS_HW_ON, 3, 1, BTA_SYS_HW_STOPPING, {"post 0x0004 m0"}},
    {BTA_SYS_HW_ON, 4, 9, BTA_SYS_HW_ON, {"dm_disable", "gps_disable", "dm_enable", "gps_enable"}},
    {BTA_SYS_HW_ON, 5, 1, BTA_SYS_HW_ON, {"dm_disable", "dm_enable"}},
    {BTA_SYS_HW_STOPPING, 0, 1, BTA_SYS_HW_STARTING, {}},
    {BTA_SYS_HW_STOPPING, 1, 1, BTA_SYS_HW_STOPPING, {}},
    {BTA_SYS_HW_STOPPING, 2, 1, BTA_SYS_HW_STOPPING, {"cb0:1", "cb3:1", "post 0x0004 m0"}},
    {BTA_SYS_HW_STOPPING, 3, 1, BTA_SYS_HW_STOPPING, {}},
    {BTA_SYS_HW_STOPPING, 4, 1, BTA_SYS_HW_OFF, {"cb0:0", "cb3:0"}},
    {BTA_SYS_HW_STOPPING, 5, 1, BTA_SYS_HW_STOPPING, {"post 0x0004 m0"}},
};

// Each row forces a state and an active mask, runs one event and compares the next state and the
// log. In the rows where modules restart, the mask picks them: 9 is bits 0 and 3, so device
// manager and GPS both restart, with both disables before the first enable; 1 restarts the device
// manager alone. Disabling module 0 from On with mask 1 clears the last bit and moves to Stopping.
TEST_F(SysTest, HardwareStateMachineCellByCell) {
  // The fake reports the device as down, so event 1 in Starting has to wait there.
  OnApp([] { bta_lower.BTM_IsDeviceUp = FakeDeviceUp; });
  static const tBTA_SYS_REG hw_log = {LogHwMsg, nullptr};
  // Without this replacement, a message posted by one row would run the real state machine and
  // alter the state before the next row.
  Register(BTA_ID_SYS, &hw_log);  // what the actions post is logged, not run
  InBtu([] {
    bta_sys_hw_set_module_cback(0, HwCback0);
    bta_sys_hw_set_module_cback(3, HwCback3);
  });
  for (const HwCell& c : kHwCells) {
    UINT8 next = 0;
    InBtu([&] {
      // State and mask are written before each event, so a row does not depend on the row above
      // it.
      bta_sys_cb.state = c.state;
      bta_sys_cb.sys_hw_module_active = c.active;
      // The message can live on the stack because bta_sys_sm_execute is called directly, without
      // the dispatcher that frees buffers.
      tBTA_SYS_HW_MSG msg = {{c.event, 0, 0, 0}, 0};
      bta_sys_sm_execute(&msg.hdr);
      next = bta_sys_cb.state;
    });
    EXPECT_EQ(next, c.next) << "state " << int(c.state) << " event " << int(c.event);
    EXPECT_EQ(EventLog::Take(), c.log) << "state " << int(c.state) << " event " << int(c.event);
  }
}

TEST_F(SysTest, EnableFromOffWaitsInStartingUntilBtmReportsTheDeviceUp) {
  OnApp([] { bta_lower.BTM_IsDeviceUp = FakeDeviceUp; });
  InBtu([] {
    // Start-up has already brought the state to On, so the test puts it back to Off first.
    bta_sys_cb.state = BTA_SYS_HW_OFF;
    for (UINT8 m = 0; m < BTA_SYS_MAX_HW_MODULES; ++m) bta_sys_hw_set_module_cback(m, m == 3 ? HwCback3 : HwCback0);
  });
  TraceRecorder::Clear();
  PostHw(BTA_SYS_API_ENABLE_EVT, 0);
  EXPECT_EQ(State(), BTA_SYS_HW_STARTING);
  EXPECT_TRUE(EventLog::Take().empty());
  // The enable sets bit 0 and posts event 1, which is handled in state 1. With the device still
  // down it ends there, and no callback runs.
  EXPECT_EQ(TraceRecorder::Starting("bta_sys_"),
            std::vector<std::string>({"bta_sys_sm_execute state:0, event:0x0",
                                      "bta_sys_hw_api_enable for 0, active modules 0x0001",
                                      "bta_sys_sm_execute state:1, event:0x1", "bta_sys_hw_evt_enabled for 0"}));
  InBtu([] { bta_sys_hw_btm_cback(BTM_DEV_STATUS_UP); });
  EXPECT_EQ(State(), BTA_SYS_HW_ON);
  // The device-up report calls the callback of each module in ascending order, although only
  // module 0 is active; cb3 in fourth place shows the order.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"cb0:1", "cb0:1", "cb0:1", "cb3:1", "cb0:1", "cb0:1", "cb0:1"}));
}

TEST_F(SysTest, EnableOfTheGpsWhileOnOnlyAddsItsBit) {
  InBtu([] {
    bta_sys_cb.state = BTA_SYS_HW_ON;
    bta_sys_cb.sys_hw_module_active = 1;
    bta_sys_hw_set_module_cback(0, HwCback0);
    bta_sys_hw_set_module_cback(3, HwCback3);
  });
  TraceRecorder::Clear();
  PostHw(BTA_SYS_API_ENABLE_EVT, 3);
  // Only the requesting module is told, since the hardware is already up. The mask goes from 0x01
  // to 0x01 | 1 << 3 = 0x09.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"cb3:1"}));
  InBtu([] { EXPECT_EQ(bta_sys_hw_active_modules(), 0x09u); });
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0x1"), 0);  // no call-out
  EXPECT_EQ(State(), BTA_SYS_HW_ON);
}

TEST_F(SysTest, DisableOfBluetoothStaysOnWhileAudioRoutingIsActiveAndGoesOffWithout) {
  Register(BTA_ID_DM, Reg<1>());
  // 0x41 is modules 0 and 6: clearing bit 0 leaves 0x40, so the hardware stays on and only module
  // 0 hears of it. 0x01 leaves 0, which goes through Stopping to Off and tells both callbacks. In
  // both cases the registered modules are disabled before any callback runs.
  for (UINT32 active : {0x41u, 0x01u}) {
    InBtu([active] {
      bta_sys_cb.state = BTA_SYS_HW_ON;
      bta_sys_cb.sys_hw_module_active = active;
      bta_sys_hw_set_module_cback(0, HwCback0);
      bta_sys_hw_set_module_cback(6, HwCback6);
    });
    PostHw(BTA_SYS_API_DISABLE_EVT, 0);
    if (active == 0x41u) {
      EXPECT_EQ(State(), BTA_SYS_HW_ON);
      EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"disable 1", "cb0:0"}));
    } else {
      EXPECT_EQ(State(), BTA_SYS_HW_OFF);  // Stopping, the call-out's confirmation, Off
      EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"disable 1", "cb0:0", "cb6:0"}));
      EXPECT_EQ(TraceRecorder::Count("BTA got event 0x4"), 1);
    }
  }
}

// ----- Timer list ---------------------------------------------------------------------------------------

std::atomic<UINT32> g_fired_at{0};
std::atomic<int> g_fired{0};
// Records the tick of the latest expiry and counts expiries, so tests can check both when and how
// often an entry fired.
void RecordExpiry(tGKI_TIMER_LIST_ENT*) {
  g_fired_at = GKI_get_tick_count();
  ++g_fired;
}

class SysTimerTest : public SysTest {
 protected:
  void SetUp() override {
    SysTest::SetUp();
    g_fired = 0;
    g_fired_at = 0;
    // Both entries start blank and only a_ gets a callback; tests that need other behaviour change
    // p_cback before starting an entry.
    a_ = {};
    b_ = {};
    a_.p_cback = RecordExpiry;
  }
  // Starts an entry in the BTU task; the tick count at the start.
  UINT32 Start(tGKI_TIMER_LIST_ENT* p, UINT16 event, INT32 ms) {
    UINT32 at = 0;
    InBtu([&] {
      // The tick is read in the same BTU call that starts the entry, so it marks the moment from
      // which the test measures.
      at = Ticks();
      bta_sys_timer_start(p, event, ms);
    });
    return at;
  }
  tGKI_TIMER_LIST_ENT a_{}, b_{};
};

TEST_F(SysTimerTest, AnEntryOnAnEmptyListFiresAtTheUpdateThatPassesIt) {
  const int updates = timer_updates();
  // Updates come every 50 ms, and an entry fires at the first one that uses up its time: 120
  // becomes 70, then 20, then below zero at 150 ms. At 140 ms only two updates have run. The 15 is
  // in 10 ms ticks.
  const UINT32 start = Start(&a_, 0, 120);
  AdvanceMs(140);
  EXPECT_EQ(g_fired, 0);
  AdvanceMs(20);
  EXPECT_EQ(g_fired, 1);
  EXPECT_EQ(g_fired_at - start, 15u);  // the third 50 ms update
  EXPECT_EQ(timer_updates() - updates, 3);
  // The list is empty: GKI timer 1 no longer runs.
  AdvanceMs(1000);
  EXPECT_EQ(timer_updates() - updates, 3);
}

TEST_F(SysTimerTest, TheListCountsFromItsLastUpdate) {
  b_.p_cback = nullptr;
  const UINT32 first = Start(&b_, 0, 1000);  // keeps the list running
  AdvanceMs(50);
  AdvanceMs(20);
  // This starts 70 ms in, 20 ms after the last update. The 100 ms are taken off from that update
  // on, at 100 and 150 ms, so the entry fires 80 ms after its start, which is 8 ticks.
  const UINT32 start = Start(&a_, 0, 100);
  EXPECT_EQ(start - first, 7u);
  AdvanceMs(200);
  EXPECT_EQ(g_fired, 1);
  EXPECT_EQ(g_fired_at - start, 8u);
}

TEST_F(SysTimerTest, RestartMovesARunningEntry) {
  const UINT32 start = Start(&a_, 0, 100);
  AdvanceMs(50);
  // The restart comes at 50 ms and replaces the old time, so the single expiry falls at 50 + 200 =
  // 250 ms, or 25 ticks after the first start.
  Start(&a_, 0, 200);
  AdvanceMs(500);
  EXPECT_EQ(g_fired, 1);
  EXPECT_EQ(g_fired_at - start, 25u);
}

TEST_F(SysTimerTest, WithoutCallbackAnEventIsPostedAndEventZeroIsSilent) {
  static const tBTA_SYS_REG log_reg = {LogAnyMsg, nullptr};
  Register(44, &log_reg);
  b_.p_cback = nullptr;
  a_.p_cback = nullptr;
  const int before = BuffersInUse();
  Start(&a_, 0, 60);
  // The high byte 0x2C is 44, the id registered above, so the expiry message reaches the logging
  // handler. The entry started with event 0 runs out at the same update but posts nothing.
  Start(&b_, 0x2C03, 60);
  TraceRecorder::Clear();
  AdvanceMs(200);
  EXPECT_FALSE(a_.in_use);
  EXPECT_FALSE(b_.in_use);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"msg 0x2C03 len 0 off 0 ls 0"}));
  EXPECT_EQ(TraceRecorder::Starting("BTA got event"), std::vector<std::string>({"BTA got event 0x2c03"}));
  EXPECT_EQ(BuffersInUse(), before);
}

tGKI_TIMER_LIST_ENT* g_self;
void RestartSelfTwice(tGKI_TIMER_LIST_ENT* p) {
  ++g_fired;
  // The count goes up first, so expiries 1 and 2 restart the entry and the third lets it end. This
  // works only if the entry is off the list before its callback runs.
  if (g_fired < 3) bta_sys_timer_start(p, 0, 50);
}

TEST_F(SysTimerTest, ACallbackMayRestartItsOwnEntry) {
  a_.p_cback = RestartSelfTwice;
  Start(&a_, 0, 50);
  AdvanceMs(1000);
  EXPECT_EQ(g_fired, 3);
  EXPECT_FALSE(a_.in_use);
}

TEST_F(SysTimerTest, RemainingTimeSumsTheDeltasUpToTheEntry) {
  b_.p_cback = RecordExpiry;
  InBtu([&] {
    // The list stores differences: 100 for a_ and 150 for b_, so the time left for b_ is their
    // sum, 250.
    bta_sys_timer_start(&a_, 0, 100);
    bta_sys_timer_start(&b_, 0, 250);
    EXPECT_EQ(bta_sys_get_remaining_ms(&a_), 100u);
    EXPECT_EQ(bta_sys_get_remaining_ms(&b_), 250u);
  });
  AdvanceMs(55);
  InBtu([&] {
    // Only the update at 50 ms has run, so the answer is 50 rather than 45: the time since the
    // last update is not counted.
    EXPECT_EQ(bta_sys_get_remaining_ms(&a_), 50u);
    EXPECT_EQ(bta_sys_get_remaining_ms(&b_), 200u);
    bta_sys_timer_stop(&a_);
    EXPECT_EQ(bta_sys_get_remaining_ms(&a_), 0u);
    // Stopping a_ must add its remaining 50 to the 150 of b_; without that, b_ would fire early.
    EXPECT_EQ(bta_sys_get_remaining_ms(&b_), 200u);
  });
}

TEST_F(SysTimerTest, AfterDisableTimersNothingExpiresButStartsStillQueue) {
  Start(&a_, 0, 50);
  InBtu([] { bta_sys_disable_timers(); });
  Start(&b_, 0, 50);
  AdvanceMs(500);
  EXPECT_EQ(g_fired, 0);
  EXPECT_TRUE(a_.in_use);
  EXPECT_TRUE(b_.in_use);
  // The entries are still on the list and are members of the fixture, so they must be taken off
  // before the fixture goes away.
  InBtu([&] {
    bta_sys_timer_stop(&a_);
    bta_sys_timer_stop(&b_);
  });
}

// ----- End to end on the simulated controller -----------------------------------------------------------

// The device manager's actions stay the recording defaults: only the dispatch is under test.
class SysEndToEndTest : public BtaFixture {
 protected:
  // Clears the recorded device-manager calls, so the count checked at the end starts from zero.
  void BeforeStart() override { bta_dm_seams_reset(); }
};

TEST_F(SysEndToEndTest, ResetHardwareErrorAndCommandTimeoutReachTheStateMachine) {
  // Start-up: the reset's device-up report went through the mailbox and took the state to On.
  EXPECT_EQ(TraceRecorder::Count(" bta_sys_hw_btm_cback was called with parameter: 0", BTA_TRACE_TYPE_DEBUG), 1);
  EXPECT_EQ(TraceRecorder::Count("BTA got event 0x2"), 1);
  EXPECT_EQ(TraceRecorder::Count("bta_sys_sm_execute state:0, event:0x2"), 1);
  InBtu([] { EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON); });

  // A command the controller never answers: the time-out's status 2 posts nothing.
  constexpr UINT16 kWriteLocalName = 0x0C13;
  {
    // The fault settings are shared with the running simulation, so they are changed under its
    // mutex. The inner block releases the lock before the clock moves on.
    auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
    controller().faults().silent_opcodes.insert(kWriteLocalName);
  }
  TraceRecorder::Clear();
  OnApp([] { BTM_SetLocalDeviceName("corvane"); });
  // Long enough for the unanswered command to time out. BTM then reports status 2, which reaches
  // the callback but leads to no message and so no state change.
  AdvanceMs(9000);
  EXPECT_EQ(TraceRecorder::Count(" bta_sys_hw_btm_cback was called with parameter: 2"), 1);
  EXPECT_TRUE(TraceRecorder::Starting("BTA got event").empty());
  {
    auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
    controller().faults().silent_opcodes.clear();
  }

  // With Bluetooth active, a hardware error restarts the device manager; BTM's reset brings
  // the device-up report again, which keeps the state On.
  InBtu([] {
    // The state machine is called without the dispatcher, so this code frees the buffer itself. As
    // the state is already On, the enable takes effect at once and sets bit 0.
    auto* p = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
    p->hdr = {BTA_SYS_API_ENABLE_EVT, 0, 0, 0};
    p->hw_module = BTA_SYS_HW_BLUETOOTH;
    bta_sys_sm_execute(&p->hdr);
    GKI_freebuf(p);
  });
  InBtu([] { EXPECT_EQ(bta_sys_hw_active_modules(), 1u); });
  TraceRecorder::Clear();
  controller().HardwareError(0x01);
  AdvanceMs(3000);
  EXPECT_EQ(TraceRecorder::Count(" bta_sys_hw_btm_cback was called with parameter: 1"), 1);
  // 0x5 is the hardware error arriving at the state machine. 0x101 and 0x100 have the high byte 1
  // and go to the device manager as the two halves of its restart. 0x2 is the device-up report
  // that follows the reset.
  EXPECT_EQ(TraceRecorder::Starting("BTA got event"),
            std::vector<std::string>({"BTA got event 0x5", "BTA got event 0x101", "BTA got event 0x100",
                                      "BTA got event 0x2"}));
  OnApp([] {
    EXPECT_EQ(bta_dm_seam_record.actions, 2u);
    EXPECT_EQ(bta_dm_seam_record.last_action_event, 0x0100);
  });
  InBtu([] { EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON); });
  Run(BTA_DeInitializeBluetooth);
  // The capture is checked after the stack has been shut down, so it covers the shutdown traffic
  // too.
  testsupport::CheckCapture(CapturePath());
}

}  // namespace
}  // namespace btatest
