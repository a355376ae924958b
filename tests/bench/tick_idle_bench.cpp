// Wake-ups of an idle stack: the whole stack (every layer) started in this process on a simulated
// controller that follows the real clock, left alone once it is up, and watched for 10 s (or the
// seconds given). Counts how often the stack's tick thread wakes, through the process clock, and
// prints it per second with the wake-ups of the service's own threads (the system's count of their
// context switches: every thread started from the stack's start on, so neither this program's main
// thread nor the simulator's, which runs the simulated air's clock). Fails (exit 1) when the tick
// thread wakes more than 10 times a second: with no timer running it has nothing to tick for.
//
//   tick_idle_bench [seconds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "gki/gki.h"
#include "main/layers.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/sync.h"
#include "os/thread.h"
#include "sim/hub.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/hci/bte_startup.h"

namespace {

constexpr double kMaxTickWakeupsPerSecond = 10.0;
constexpr uint32_t kTickPeriodMs = 10;
// Start-up leaves the command timer and the tick's own run-out behind; they end well within this.
constexpr auto kSettle = std::chrono::seconds(2);

// The real clock, counting the returns from the tick thread's waits: its period and its untimed
// sleep. The tick thread is the highest-priority thread that waits one tick period or without end
// (the transport's readers, as high, wait for their read time-outs).
class CountingClock : public os::RealClock {
 public:
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override {
    const bool result = os::RealClock::WaitFor(lock, cv, timeout_ms, done);
    if (timeout_ms == kTickPeriodMs && IsTickThread()) ++tick_wakeups;
    return result;
  }
  void Wait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
            const std::function<bool()>& done) override {
    os::RealClock::Wait(lock, cv, done);
    if (IsTickThread()) ++tick_wakeups;
  }
  std::atomic<long long> tick_wakeups{0};

 private:
  static bool IsTickThread() { return os::CurrentThreadPriority() == os::ThreadPriority::kHighest; }
};

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename().string());
  }
  return ids;
}

// Voluntary and forced context switches so far of the threads of this process that are not in
// `others`; -1 where the system does not count them per thread (under Wine the program sees no
// thread's counts).
long long ContextSwitches(const std::set<std::string>& others) {
  long long total = 0;
  bool counted = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (others.count(task.path().filename().string()) != 0) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
        counted = true;
      }
    }
  }
  return counted ? total : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: tick_idle_bench [seconds]\n");
    return 2;
  }
  CountingClock clock;
  os::SetClock(&clock);
  corvane_install_layers();
  auto hub = std::make_unique<sim::Hub>(std::vector<sim::Profile>{sim::DefaultProfile()}, sim::Hub::TimeMode::kReal);
  hub->InstallInProcessBackend();
  os::SetDriverBackend("inproc");

  // This thread and the simulator's: every other thread from here on is the service's.
  const std::set<std::string> not_service = ThreadIds();
  char cfg[BTE_CFG_BLOCK_LEN] = {};
  char error_text[BTE_ERROR_TEXT_LEN] = {};
  std::snprintf(cfg, BTE_CFG_TEXT_LEN, "PORT=USB0 NONVRAM");
  if (app_init(cfg, error_text) != 0 || !btm_devctl_host_is_device_up()) {
    std::fprintf(stderr, "tick_idle_bench: the stack did not come up: %s\n", error_text);
    return 1;
  }
  std::this_thread::sleep_for(kSettle);

  const long long ticks0 = clock.tick_wakeups.load();
  const long long switches0 = ContextSwitches(not_service);
  const long long all_switches0 = ContextSwitches({});
  const UINT32 gki_ticks0 = GKI_get_tick_count();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double tick_rate = static_cast<double>(clock.tick_wakeups.load() - ticks0) / elapsed;
  const double service_rate = static_cast<double>(ContextSwitches(not_service) - switches0) / elapsed;
  const double process_rate = static_cast<double>(ContextSwitches({}) - all_switches0) / elapsed;
  const UINT32 gki_ticks = GKI_get_tick_count() - gki_ticks0;
  const INT32 timer_ticks = GKI_ticks_to_next_expiry();

  app_stop();
  hub.reset();
  os::SetDriverBackend("");
  os::SetClock(nullptr);

  std::printf("tick_idle_bench: idle started stack on the simulator, %.1f s\n", elapsed);
  std::printf("  tick thread    %.1f wake-ups/s (at most %.0f)\n", tick_rate, kMaxTickWakeupsPerSecond);
  if (switches0 < 0) {
    std::printf("  service        context switches not counted on this system\n");
  } else {
    std::printf("  service        %.1f context switches/s (%zu threads not counted: this program's and the "
                "simulator's; with them %.1f/s)\n",
                service_rate, not_service.size(), process_rate);
  }
  std::printf("  GKI time       %u ticks (%.0f expected from the clock); next task-timer expiry %s\n", gki_ticks,
              elapsed * 1000.0 / kTickPeriodMs, timer_ticks > 0 ? "set" : "none");
  return tick_rate <= kMaxTickWakeupsPerSecond ? 0 : 1;
}
