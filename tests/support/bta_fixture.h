// Shared fixture of the BTA tests: the whole stack (GKI tasks, the BTU task with the system manager
// in it, every layer) started on one simulated controller in this process, on virtual time
// (virtual_time.h). Tests act as the application does, from the test thread under the stack lock
// (OnApp), or inside the BTU task (InBtu, through a test module's mailbox message), and move time
// with AdvanceMs, which lets the 50 ms BTA list and the BTU's 1 s list fire as they would.
//
// Beside it: a recorder of trace lines with their type words (the BTA types 0x0500-0x0504), a
// lock-guarded event log for callbacks that run in the BTU task, and GKI's pool counters to tell
// who freed a buffer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "gki/gki_int.h"
#include "main/layers.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/fs.h"
#include "os/sync.h"
#include "sim/hub.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/nv_store.h"
#include "tests/support/virtual_time.h"

namespace btatest {

struct TraceLine {
  UINT32 type;
  std::string text;
};

// Every trace line written while installed.
class TraceRecorder {
 public:
  static void Install() {
    Clear();
    SetTraceObserver(&TraceRecorder::Observe);
  }
  static void Remove() { SetTraceObserver(nullptr); }
  static void Clear() {
    std::lock_guard<os::Mutex> g(mu());
    lines().clear();
  }
  static std::vector<TraceLine> Lines() {
    std::lock_guard<os::Mutex> g(mu());
    return lines();
  }
  // Lines with exactly this text (any type when `type` is 0).
  static int Count(const std::string& text, UINT32 type = 0) {
    int n = 0;
    for (const TraceLine& l : Lines())
      if (l.text == text && (type == 0 || l.type == type)) ++n;
    return n;
  }
  // The texts of the lines that start with `prefix`, in order.
  static std::vector<std::string> Starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const TraceLine& l : Lines())
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    return out;
  }

 private:
  static void Observe(UINT32 type, const char* text) {
    std::lock_guard<os::Mutex> g(mu());
    lines().push_back({type, text});
  }
  static os::Mutex& mu() {
    static os::Mutex m;
    return m;
  }
  static std::vector<TraceLine>& lines() {
    static std::vector<TraceLine> l;
    return l;
  }
};

// What callbacks in the BTU task saw, one string each.
class EventLog {
 public:
  static void Add(const std::string& s) {
    std::lock_guard<os::Mutex> g(mu());
    log().push_back(s);
  }
  static std::vector<std::string> Take() {
    std::lock_guard<os::Mutex> g(mu());
    std::vector<std::string> out;
    out.swap(log());
    return out;
  }

 private:
  static os::Mutex& mu() {
    static os::Mutex m;
    return m;
  }
  static std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
  }
};

// The module id the fixture uses to run code in the BTU task (no module of the system uses it).
constexpr UINT8 kTestRunId = 49;

class BtaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stack starts on another thread and its GKI_init waits for the GKI lock; a case that ran
    // before on this thread and kept the lock after its own GKI_init would hang it for good.
    ASSERT_EQ(gki::LockHoldsOfCaller(), 0u)
        << "the test thread still holds the GKI lock: an earlier case in this process called GKI_init "
           "(or GKI_lock) without the GKI_unlock that goes with it";
    os::SetClock(&clock_);
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-bta-" + std::to_string(os::ProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    hub_ = std::make_unique<sim::Hub>(std::vector<sim::Profile>{ControllerProfile()});
    hub_->InstallInProcessBackend();
    hub_->SetCaptureDirectory(dir_.string());
    os::SetDriverBackend("inproc");
    nv_store_instance().SetHostFacts(dir_.string(), "TESTPC");
    corvane_reset_layers();
    corvane_install_layers();
    btu_seams.app_create_tasks = [] {
      bte_create_task(IdleTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(IdleTask, MMI_TASK, "MMI Task");
    };
    timer_updates() = 0;
    btu_seams.bta_sys_timer_update = [] {
      ++timer_updates();
      bta_sys_timer_update();
    };
    EventLog::Take();
    TraceRecorder::Install();
    BeforeStart();
    ASSERT_EQ(Run(BTA_InitializeBluetooth), TRUE);
    OnApp([] {
      static const tBTA_SYS_REG kRunReg = {RunHandler, nullptr};
      GKI_lock();
      bta_sys_set_registration(kTestRunId, &kRunReg);
      GKI_unlock();
    });
  }

  void TearDown() override {
    Run(BTA_DeInitializeBluetooth);
    TraceRecorder::Remove();
    GKI_shutdown();
    hub_.reset();
    os::SetDriverBackend("");
    corvane_reset_layers();
    os::SetClock(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Runs after the layers are installed and before the stack starts (seams, fakes).
  virtual void BeforeStart() {}
  // The simulated controller the stack runs on.
  virtual sim::Profile ControllerProfile() { return sim::DefaultProfile(); }

  int Run(const std::function<int()>& call) {
    return stacktest::RunOnVirtualTime(clock_, call, [this] { return hub_ == nullptr || hub_->InProcessQuiet(); });
  }
  // Lets virtual time move on by `ms`, everything due on the way happening at its time.
  void AdvanceMs(uint32_t ms) {
    Run([ms] {
      os::GetClock().SleepMs(ms);
      return 0;
    });
  }
  // Until the stack has nothing left to do (1 ms of virtual time).
  void Settle() { AdvanceMs(1); }

  // As an application task: under the stack lock, so no stack task runs meanwhile.
  void OnApp(const std::function<void()>& fn) {
    GkiStackLock lock;
    fn();
  }
  // Posts a message to the BTA mailbox as an application task does, and lets the stack take it.
  void Post(BT_HDR* p_msg) {
    OnApp([p_msg] { bta_sys_post_msg(p_msg); });
    Settle();
  }
  // A message of `size` bytes (at least the header) with its event, zeroed.
  static BT_HDR* NewMsg(UINT16 event, UINT16 size = BT_HDR_SIZE) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(size));
    std::memset(p, 0, size);
    p->event = event;
    return p;
  }
  // Runs `fn` in the BTU task, between two of its messages, and lets the stack settle after it.
  void InBtu(std::function<void()> fn) {
    struct RunMsg {
      BT_HDR hdr;
      std::function<void()>* p_fn;
    };
    auto* p_msg = reinterpret_cast<RunMsg*>(NewMsg(BTA_SYS_EVT_START(kTestRunId), sizeof(RunMsg)));
    p_msg->p_fn = &fn;
    Post(&p_msg->hdr);
  }

  // Buffers taken from every pool now.
  static int BuffersInUse() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }
  // The GKI tick count (10 ms) now.
  static UINT32 Ticks() { return GKI_get_tick_count(); }
  // Expiries of GKI timer 1 the BTU task has handed to the system manager.
  static std::atomic<int>& timer_updates() {
    static std::atomic<int> n{0};
    return n;
  }

  sim::Controller& controller() { return hub_->controller(0); }
  std::string CapturePath() { return (dir_ / "controller-0.btsnoop").string(); }

  stacktest::StackClock clock_;
  std::filesystem::path dir_;
  std::unique_ptr<sim::Hub> hub_;

 private:
  static UINT32 IdleTask(UINT32) {
    for (;;) GKI_wait(0xFFFF, 0);
  }
  static BOOLEAN RunHandler(BT_HDR* p_msg) {
    struct RunMsg {
      BT_HDR hdr;
      std::function<void()>* p_fn;
    };
    (*reinterpret_cast<RunMsg*>(p_msg)->p_fn)();
    return TRUE;
  }
};

}  // namespace btatest
