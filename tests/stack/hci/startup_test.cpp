// Stack start-up and shut-down against the simulated controller, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "host/trace.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/thread.h"
#include "sim/hub.h"
#include "support/virtual_time.h"
#include "tests/support/capture.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/nv_store.h"
#include "stack/trace/trace_api.h"
#include "tests/support/scratch_file.h"

namespace {

std::atomic<int> g_app_task_creations{0};

// The stack's wait for each of its tasks to end at a stop.
constexpr uint64_t kTaskEndWaitMs = 2000;

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

std::vector<UINT16> CapturedCommands(const std::string& path) { return testsupport::Capture(path).SentOpcodes(); }

// Counts the timed waits of one thread, so a test can tell when that thread has started waiting.
class WatchingClock : public stacktest::StackClock {
 public:
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override {
    if (std::this_thread::get_id() == watched.load()) ++watched_waits;
    if (timeout_ms == kTickPeriodMs) return TickWait(lock, cv, done);
    return StackClock::WaitFor(lock, cv, timeout_ms, done);
  }
  // The tick thread's sleep while it has nothing to tick for.
  void Wait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, const std::function<bool()>& done) override {
    tick_sleeping = true;
    StackClock::Wait(lock, cv, done);
    tick_sleeping = false;
  }
  static constexpr uint32_t kTickPeriodMs = 10;
  std::atomic<bool> tick_sleeping{false};
  std::atomic<std::thread::id> watched{};
  std::atomic<int> watched_waits{0};
  std::atomic<int> tick_waits{0};         // periods the tick thread has started waiting
  std::atomic<uint64_t> tick_deadline{0};  // the end of the period it waits for now (0: none)

 private:
  // The tick thread's wait, with its deadline published once it is fixed: a test that moves time
  // after seeing it can never make the thread wait a period longer.
  bool TickWait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, const std::function<bool()>& done) {
    const uint64_t deadline = NowMs() + kTickPeriodMs;
    tick_deadline = deadline;
    ++tick_waits;
    while (!done() && NowMs() < deadline) cv.wait_for(lock, std::chrono::milliseconds(1));
    tick_deadline = 0;
    return done();
  }
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    trace_file_ = testsupport::ScratchFile();
    SetTraceFile(trace_file_);
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-startup-" + std::to_string(os::ProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    hub_ = std::make_unique<sim::Hub>(std::vector<sim::Profile>{sim::DefaultProfile(), sim::DefaultProfile()});
    hub_->InstallInProcessBackend();
    hub_->SetCaptureDirectory(dir_.string());
    os::SetDriverBackend("inproc");
    nv_store_instance().SetHostFacts(dir_.string(), "TESTPC");
    btu_seams_reset();
    HCIT_RegisterDataSwitch(&DispDataSwitch);  // what the trace layer registers
    g_app_task_creations = 0;
    btu_seams.app_create_tasks = [] {
      ++g_app_task_creations;
      bte_create_task(IdleTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(IdleTask, MMI_TASK, "MMI Task");
    };
    bte_set_tick_thread_enabled(FALSE);
  }
  void TearDown() override {
    app_stop();
    GKI_shutdown();
    hub_.reset();
    os::SetDriverBackend("");
    btu_seams_reset();
    HCIT_RegisterDataSwitch(nullptr);
    SetTraceFile(nullptr);
    os::SetClock(nullptr);
    std::fclose(trace_file_);
    std::filesystem::remove_all(dir_);
  }

  int RunOnVirtualTime(const std::function<int()>& call) {
    return stacktest::RunOnVirtualTime(clock_, call, [this] { return hub_ == nullptr || hub_->InProcessQuiet(); });
  }

  std::string Trace() {
    std::fflush(trace_file_);
    std::rewind(trace_file_);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, trace_file_)) > 0) out.append(buf, n);
    return out;
  }

  bool AllTasksAlive() {
    for (UINT8 id : {HCISU_TASK, BTU_TASK, BTUI_APP_TASK, MMI_TASK})
      if (GKI_get_task_state(id) == TASK_DEAD) return false;
    return true;
  }

  WatchingClock clock_;
  FILE* trace_file_ = nullptr;
  std::filesystem::path dir_;
  std::unique_ptr<sim::Hub> hub_;
};

TEST_F(StartupTest, StartBringsTheControllerUpWithResetFirstAndStopSavesAndEndsTasks) {
  DispDataSwitch = 0;
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  EXPECT_EQ(DispDataSwitch, 2u);  // events decoded with their parameters, no ACL or SCO trace
  EXPECT_TRUE(AllTasksAlive());
  EXPECT_EQ(g_app_task_creations, 1);
  EXPECT_EQ(os::TimerResolutionHolds(), 1);  // asked for with the store file
  {
    GkiStackLock lock;
    EXPECT_TRUE(btu_seams.BTM_IsDeviceUp());
  }
  // A second start changes nothing.
  EXPECT_EQ(BTA_InitializeBluetooth(), TRUE);
  EXPECT_EQ(g_app_task_creations, 1);

  // The stop is prompt: it waits for no time-out (a task that did not end would cost its 2 s
  // end wait), whatever the machine's load, since time moves only when nothing else can happen.
  // A task an application started on its own (the audio codec's id) ends with the stack too: its
  // thread left running would abort the process at exit.
  constexpr UINT8 kAppOwnTask = GKI_MAX_TASKS - 1;
  ASSERT_EQ(GKI_create_task(IdleTask, kAppOwnTask, "APP_OWN", nullptr, 0), GKI_SUCCESS);
  const uint64_t stop_from = clock_.NowMs();
  RunOnVirtualTime(BTA_DeInitializeBluetooth);
  EXPECT_LT(clock_.NowMs() - stop_from, kTaskEndWaitMs);
  for (UINT8 id : {HCISU_TASK, BTU_TASK, BTUI_APP_TASK, MMI_TASK, kAppOwnTask}) EXPECT_EQ(GKI_get_task_state(id), TASK_DEAD);
  EXPECT_TRUE(GKI_wait_task_end(kAppOwnTask, 0));
  EXPECT_EQ(os::TimerResolutionHolds(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "TESTPC_stackNVRAM_1234.nv"));
  EXPECT_NE(Trace().find("BTU task exit"), std::string::npos);
  hub_.reset();  // closes the capture

  const std::string capture = (dir_ / "controller-0.btsnoop").string();
  const std::vector<UINT16> cmds = CapturedCommands(capture);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], 0x0C03);
  // The analyser reads the same first command.
  const std::vector<std::string> opcodes = testsupport::TsharkFields(capture, "bthci_cmd", "bthci_cmd.opcode");
#ifndef _WIN32
  ASSERT_FALSE(opcodes.empty());
  EXPECT_EQ(opcodes[0], "0x0c03");
#endif
}

TEST_F(StartupTest, OneControllerModelGetsItsUsbSetUpBeforeTheReset) {
  hub_->driver_faults(0).hardware_id = u"USB\\VID_D02E&PID_2009";
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  RunOnVirtualTime(BTA_DeInitializeBluetooth);
  hub_.reset();
  const std::vector<UINT16> cmds = CapturedCommands((dir_ / "controller-0.btsnoop").string());
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], 0xFC3B);
  EXPECT_EQ(cmds[1], 0x0C03);
}

std::atomic<int> g_timer_fired{0};

// Until another thread has got somewhere (bounded in real time, only to end a hang): never a wait
// for time to pass.
bool AwaitState(const std::function<bool()>& state) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!state() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  return state();
}

// Starts a 1 s BTU timer whose expiry counts in g_timer_fired (cleared here).
void StartOneSecondCountingTimer() {
  static tGKI_TIMER_LIST_ENT tle;
  tle = {};
  g_timer_fired = 0;
  GkiStackLock lock;
  tle.param = reinterpret_cast<uintptr_t>(
      static_cast<tBTU_TIMER_CALLBACK*>([](tGKI_TIMER_LIST_ENT*) { ++g_timer_fired; }));
  btu_start_timer(&tle, BTU_TTYPE_USER_FUNC, 1);
}

TEST_F(StartupTest, TickThreadDrivesTheBtuTimers) {
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  // From here on the stack's own tick thread delivers the ticks.
  bte_set_tick_thread_enabled(TRUE);
  bte_start_tick_thread();
  StartOneSecondCountingTimer();
  // One period at a time, each once the tick thread has delivered the last tick (it waits again)
  // and the stack has handled it: the outcome cannot depend on how fast the threads run.
  int periods = 0;
  for (; periods < 300 && g_timer_fired == 0; ++periods) {
    ASSERT_TRUE(AwaitState([this] { return clock_.tick_deadline.load() == clock_.NowMs() + WatchingClock::kTickPeriodMs; }));
    const int waits = clock_.tick_waits.load();
    clock_.Advance(WatchingClock::kTickPeriodMs);
    ASSERT_TRUE(AwaitState([&] { return clock_.tick_waits.load() > waits; }));
    ASSERT_TRUE(AwaitState([] { return GKI_is_idle() == TRUE; }));
  }
  EXPECT_EQ(g_timer_fired, 1);
  // The BTU's 1-second list runs on a GKI timer of 100 ticks: the timer is due on its first or
  // second round.
  EXPECT_GE(periods, 100);
  EXPECT_LE(periods, 200);
  // Stopping needs no time to pass: the tick thread is woken, not waited out.
  const uint64_t before = clock_.NowMs();
  BTA_DeInitializeBluetooth();
  EXPECT_EQ(clock_.NowMs(), before);
  EXPECT_EQ(GKI_get_task_state(BTU_TASK), TASK_DEAD);
}

// With no timer running the tick thread sleeps instead of waking every period, while the tick count
// still follows the clock; a timer started during that sleep expires on its tick all the same.
TEST_F(StartupTest, TickThreadSleepsWhileNoTimerRunsAndWakesOnTimeForOne) {
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  bte_set_tick_thread_enabled(TRUE);
  bte_start_tick_thread();
  // Steps one period at a time, each once the tick thread waits for it and the stack has handled
  // the last tick, until the thread sleeps or `until` holds; returns the periods stepped.
  const auto step_periods = [&](const std::function<bool()>& until) {
    int periods = 0;
    for (; periods < 300 && !until(); ++periods) {
      if (!AwaitState([this] {
            return clock_.tick_sleeping.load() || clock_.tick_deadline.load() == clock_.NowMs() + WatchingClock::kTickPeriodMs;
          }))
        return -1;
      if (clock_.tick_sleeping.load()) break;
      const int waits = clock_.tick_waits.load();
      clock_.Advance(WatchingClock::kTickPeriodMs);
      if (!AwaitState([&] { return clock_.tick_waits.load() > waits || clock_.tick_sleeping.load(); })) return -1;
      if (!AwaitState([] { return GKI_is_idle() == TRUE; })) return -1;
    }
    return periods;
  };
  const auto asleep = [this] { return clock_.tick_sleeping.load(); };

  // Start-up's timers have all stopped: the tick runs out its ten ticks and sleeps.
  EXPECT_EQ(step_periods(asleep), 10);
  ASSERT_TRUE(asleep());
  const int waits = clock_.tick_waits.load();
  const UINT32 count = GKI_get_tick_count();
  clock_.Advance(5000);
  EXPECT_EQ(GKI_get_tick_count(), count + 500);
  EXPECT_EQ(clock_.tick_waits.load(), waits);

  StartOneSecondCountingTimer();
  // The 1-second list's GKI timer of 100 ticks starts with the entry (the BTU task starts it, which
  // wakes the thread), so the entry is due on the hundredth tick after it.
  ASSERT_TRUE(AwaitState([&] { return !asleep(); }));
  EXPECT_EQ(step_periods([] { return g_timer_fired != 0; }), 100);
  EXPECT_EQ(g_timer_fired, 1);
  EXPECT_EQ(GKI_get_tick_count(), count + 600);

  // The list is empty again: ten more ticks and the thread sleeps; a stop still ends it at once.
  EXPECT_EQ(step_periods(asleep), 10);
  const uint64_t before = clock_.NowMs();
  BTA_DeInitializeBluetooth();
  EXPECT_EQ(clock_.NowMs(), before);
  EXPECT_EQ(GKI_get_task_state(BTU_TASK), TASK_DEAD);
}

std::atomic<int> g_range_msgs{0};
std::atomic<bool> g_in_last_message{false};
std::atomic<bool> g_release_last_message{false};

// De-init: the BTU task handles the messages that arrived with the shutdown event before it
// returns, and the NV store is saved only once every task thread has ended.
TEST_F(StartupTest, StopLetsTheBtuFinishItsMailboxAndSavesOnlyAfterEveryTaskEnded) {
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  {
    GkiStackLock lock;
    ASSERT_TRUE(btu_seams.BTM_IsDeviceUp());
  }
  g_range_msgs = 0;
  g_in_last_message = false;
  g_release_last_message = false;
  const std::filesystem::path nv_file = dir_ / "TESTPC_stackNVRAM_1234.nv";
  std::atomic<bool> stopped{false};
  std::thread stopper;
  {
    // Holding the stack lock, the BTU task cannot run: the messages and 0x8000 arrive together.
    GkiStackLock lock;
    btu_register_event_range(0x7700, [](BT_HDR* p) {
      GKI_freebuf(p);
      if (++g_range_msgs < 3) return;
      g_in_last_message = true;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!g_release_last_message.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    });
    for (int i = 0; i < 3; ++i) {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
      *p = BT_HDR{0x7700, 0, 0, 0};
      GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p);
    }
    stopper = std::thread([&] {
      clock_.watched = std::this_thread::get_id();
      BTA_DeInitializeBluetooth();
      stopped = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GKI_get_task_state(BTU_TASK) != TASK_DEAD && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  }
  // The BTU task is inside its last message and the stop is waiting for the tasks.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(g_in_last_message && clock_.watched_waits > 0) && !stopped &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_TRUE(g_in_last_message);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(std::filesystem::exists(nv_file));
  g_release_last_message = true;
  stopper.join();

  EXPECT_EQ(g_range_msgs, 3);
  EXPECT_NE(Trace().find("BTU task exit"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(nv_file));
  // Every task thread has ended: nothing is left to wait for, with no time allowed.
  for (UINT8 id : {HCISU_TASK, BTU_TASK, BTUI_APP_TASK, MMI_TASK}) EXPECT_TRUE(GKI_wait_task_end(id, 0));
  EXPECT_EQ(Trace().find("did not end"), std::string::npos);
}

TEST_F(StartupTest, RestartAfterStopStartsCleanly) {
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  RunOnVirtualTime(BTA_DeInitializeBluetooth);
  for (UINT8 id : {HCISU_TASK, BTU_TASK, BTUI_APP_TASK, MMI_TASK}) EXPECT_TRUE(GKI_wait_task_end(id, 0));
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  EXPECT_TRUE(AllTasksAlive());
  EXPECT_EQ(g_app_task_creations, 2);
  {
    GkiStackLock lock;
    EXPECT_TRUE(btu_seams.BTM_IsDeviceUp());
  }
  // The new BTU task, not an old one, takes the shutdown event of the next stop.
  RunOnVirtualTime(BTA_DeInitializeBluetooth);
  const std::string trace = Trace();
  int exits = 0;
  for (size_t pos = trace.find("BTU task exit"); pos != std::string::npos; pos = trace.find("BTU task exit", pos + 1))
    ++exits;
  EXPECT_EQ(exits, 2);
  EXPECT_EQ(trace.find("did not end"), std::string::npos);
}

TEST_F(StartupTest, AbsentFirstInstanceFallsBackToSecond) {
  hub_->driver_faults(0).absent = true;
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  EXPECT_EQ(bte_hci_transport_cfg().text, "PORT=USB1");
  EXPECT_NE(Trace().find(" Error opening device USB 0, trying USB1"), std::string::npos);
}

TEST_F(StartupTest, NoInstanceMeansFalseAndNoTasks) {
  hub_->driver_faults(0).absent = true;
  hub_->driver_faults(1).absent = true;
  char cfg[BTE_CFG_BLOCK_LEN] = "PORT=USB0";
  char error[BTE_ERROR_TEXT_LEN] = {};
  EXPECT_EQ(app_init(cfg, error), 1);
  EXPECT_NE(std::string(error).find("open_comm"), std::string::npos);
  EXPECT_EQ(GKI_get_task_state(BTU_TASK), TASK_DEAD);
  EXPECT_NE(Trace().find(" Error opening device"), std::string::npos);
}

TEST_F(StartupTest, StopWithoutStartReturnsAtOnce) {
  const uint64_t before = clock_.NowMs();
  BTA_DeInitializeBluetooth();
  EXPECT_LE(clock_.NowMs() - before, 2000u);
  EXPECT_NE(Trace().find("app_stop stack not running"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TESTPC_stackNVRAM_1234.nv"));
}

TEST_F(StartupTest, ControllerWithoutAddressStillStartsAfterTheWaits) {
  btu_seams.BTM_GetLocalDeviceAddr = [](BD_ADDR a) { std::memset(a, 0, BD_ADDR_LEN); };
  const uint64_t before = clock_.NowMs();
  char cfg[BTE_CFG_BLOCK_LEN] = "PORT=USB0";
  char error[BTE_ERROR_TEXT_LEN] = {};
  EXPECT_EQ(RunOnVirtualTime([&] { return app_init(cfg, error); }), 0);
  EXPECT_STREQ(error, "Failed to reinitialize HCI device");
  EXPECT_GE(clock_.NowMs() - before, 200u + 10 * 300u);
  EXPECT_LE(clock_.NowMs() - before, 6200u + 100u);
}

// A controller that reports itself up only at kLateUpMs of virtual time, as one in a slow
// emulator can: start-up gives up on it after its own waits, unless the controller-wait setting
// lets it wait longer, and then it goes on as soon as the controller is up.
constexpr uint64_t kLateUpMs = 8000;
std::atomic<uint64_t> g_start_ms{0};
os::Clock* g_clock = nullptr;
BOOLEAN UpLate() { return g_clock->NowMs() - g_start_ms >= kLateUpMs ? TRUE : FALSE; }

TEST_F(StartupTest, ControllerWaitSettingOnlyLengthensTheWaitForTheController) {
  const struct {
    uint32_t setting_ms;
    uint64_t returns_from_ms, returns_by_ms;
  } rows[] = {
      {0, 200 + 10 * 300, 200 + 10 * 300 + 100},     // the stack's own waits: gives up at 3.2 s
      {1000, 200 + 10 * 300, 200 + 10 * 300 + 100},  // a shorter setting changes nothing
      {30000, kLateUpMs, kLateUpMs + 300 + 100},     // waits for the controller, not the whole 30 s
  };
  g_clock = &clock_;
  btu_seams.BTM_IsDeviceUp = UpLate;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.setting_ms);
    os::SetControllerWaitMs(r.setting_ms);
    g_start_ms = clock_.NowMs();
    char cfg[BTE_CFG_BLOCK_LEN] = "PORT=USB0";
    char error[BTE_ERROR_TEXT_LEN] = {};
    EXPECT_EQ(RunOnVirtualTime([&] { return app_init(cfg, error); }), 0);
    const uint64_t took = clock_.NowMs() - g_start_ms;
    EXPECT_GE(took, r.returns_from_ms);
    EXPECT_LE(took, r.returns_by_ms);
    app_stop();
  }
  os::SetControllerWaitMs(0);
}

}  // namespace
