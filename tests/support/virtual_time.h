// Drives a whole stack in this process on virtual time, from a test thread, the way the hub drives
// stack processes: time moves only when nothing can happen any more without it.
//
// RunOnVirtualTime(clock, call) runs `call` (a stack start, a stop, a command-line option) on a
// thread of its own and moves `clock` forward only at a moment when
//   * GKI reports itself idle (every task waits and the transport has nothing queued), or no task is
//     left at all;
//   * the in-process controllers have nothing on the way to the stack (`quiet`, when given);
//   * the call's thread waits on the clock (a sleep or a timed wait of the stack's own), and has
//     looked at its wait's condition after all of the above held: so a stack callback that ended
//     the wait just before the stack went idle is never overtaken by time.
// Each move goes to the earliest deadline (a wait of the call, any other sleeper, or the next GKI
// timer expiry) and delivers the GKI ticks up to it at once, under the GKI lock: the stack's tick
// thread stays off, so no thread has to catch up with time after it moved. Nothing here depends
// on how quickly the machine runs the threads; a slow machine only takes longer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "gki/gki.h"
#include "os/clock.h"
#include "os/sync.h"
#include "stack/hci/bte_startup.h"

namespace stacktest {

class StackClock : public os::VirtualClock {
 public:
  using os::VirtualClock::VirtualClock;

  void SleepMs(uint32_t ms) override {
    if (!IsCaller()) {
      os::VirtualClock::SleepMs(ms);
      return;
    }
    const uint64_t deadline = NowMs() + ms;
    std::unique_lock<os::Mutex> lock(drive_mu_);
    wait_ = {true, deadline, nullptr, 0};
    drive_cv_.notify_all();
    drive_cv_.wait(lock, [&] { return NowMs() >= deadline; });
    wait_ = {};
    drive_cv_.notify_all();
  }

  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override {
    if (!IsCaller()) return os::VirtualClock::WaitFor(lock, cv, timeout_ms, done);
    const uint64_t deadline = NowMs() + timeout_ms;
    {
      std::lock_guard<os::Mutex> g(drive_mu_);
      wait_ = {true, deadline, &cv, 0};
      drive_cv_.notify_all();
    }
    for (;;) {
      uint64_t probe;
      {
        std::lock_guard<os::Mutex> g(drive_mu_);
        probe = probe_;
      }
      // The condition is read after the probe number: a check-in for probe n means the condition
      // was false at some moment after the driver asked.
      if (done() || NowMs() >= deadline) break;
      {
        std::lock_guard<os::Mutex> g(drive_mu_);
        wait_.checked = probe;
        drive_cv_.notify_all();
      }
      // Woken by whoever ends the wait, by a probe or by time; a notification that falls between
      // the check-in and this wait is made up for by the short slice.
      cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    {
      std::lock_guard<os::Mutex> g(drive_mu_);
      wait_ = {};
      drive_cv_.notify_all();
    }
    return done();
  }

 private:
  friend int RunOnVirtualTime(StackClock& clock, const std::function<int()>& call,
                              const std::function<bool()>& quiet);

  struct CallerWait {
    bool active = false;
    uint64_t deadline = 0;
    os::CondVar* cv = nullptr;  // null: a sleep, ended by time alone
    uint64_t checked = 0;                    // the last probe it looked at its condition for
  };

  bool IsCaller() {
    std::lock_guard<os::Mutex> g(drive_mu_);
    return running_ && std::this_thread::get_id() == caller_;
  }

  static void IdleReport(BOOLEAN, void* context) {
    auto* self = static_cast<StackClock*>(context);
    std::lock_guard<os::Mutex> g(self->drive_mu_);
    ++self->idle_reports_;
    self->drive_cv_.notify_all();
  }

  os::Mutex drive_mu_;
  os::CondVar drive_cv_;  // any change the driver waits for
  bool running_ = false;
  bool call_done_ = false;
  std::thread::id caller_;
  CallerWait wait_;
  uint64_t probe_ = 0;
  uint64_t idle_reports_ = 0;
  uint64_t ticked_ms_ = 0;  // GKI has had its ticks up to here
};

namespace detail {

// GKI has nothing to do: idle, or no task left (before start-up, after a stop).
inline bool StackAtRest() {
  if (GKI_is_idle()) return true;
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id) {
    if (GKI_get_task_state(id) != TASK_DEAD || !GKI_wait_task_end(id, 0)) return false;
  }
  return true;
}

}  // namespace detail

// Runs `call` as described above and returns what it returned. `quiet`, when given, tells whether
// the controllers' side has delivered everything (sim::Hub::InProcessQuiet). Starts the stack
// without its tick thread: this function delivers the ticks.
inline int RunOnVirtualTime(StackClock& clock, const std::function<int()>& call,
                            const std::function<bool()>& quiet = nullptr) {
  constexpr auto kSlice = std::chrono::milliseconds(20);  // a missed wake-up costs at most this
  constexpr auto kStall = std::chrono::seconds(60);       // real time without any step: say why
  constexpr uint64_t kTickMs = 10;
  bte_set_tick_thread_enabled(FALSE);
  {
    std::lock_guard<os::Mutex> g(clock.drive_mu_);
    clock.running_ = true;
    clock.call_done_ = false;
    clock.caller_ = std::thread::id();
    clock.wait_ = {};
    if (clock.ticked_ms_ > clock.NowMs()) clock.ticked_ms_ = clock.NowMs();
  }
  GKI_register_idle_cback(&StackClock::IdleReport, &clock);
  int result = 0;
  std::thread runner([&] {
    {
      std::lock_guard<os::Mutex> g(clock.drive_mu_);
      clock.caller_ = std::this_thread::get_id();
    }
    result = call();
    std::lock_guard<os::Mutex> g(clock.drive_mu_);
    clock.call_done_ = true;
    clock.drive_cv_.notify_all();
  });

  auto last_step = std::chrono::steady_clock::now();
  bool stall_reported = false;
  std::unique_lock<os::Mutex> lock(clock.drive_mu_);
  while (!clock.call_done_) {
    if (!stall_reported && std::chrono::steady_clock::now() - last_step > kStall) {
      std::fprintf(stderr, "RunOnVirtualTime: no step for %lld s at %llu ms (call waits: %d)\n",
                   static_cast<long long>(kStall.count()), static_cast<unsigned long long>(clock.NowMs()),
                   clock.wait_.active ? 1 : 0);
      stall_reported = true;
    }
    // The call must be waiting, and not already due (time has ended its wait; it has to run).
    if (!clock.wait_.active || clock.wait_.deadline <= clock.NowMs()) {
      clock.drive_cv_.wait_for(lock, kSlice);
      continue;
    }
    const uint64_t reports = clock.idle_reports_;
    lock.unlock();
    const bool at_rest = detail::StackAtRest() && (!quiet || quiet());
    lock.lock();
    if (!at_rest) {
      clock.drive_cv_.wait_for(lock, kSlice, [&] { return clock.call_done_ || clock.idle_reports_ != reports; });
      continue;
    }
    // Everything else rests; now the call looks at its condition once more.
    if (clock.wait_.cv != nullptr) {
      const uint64_t probe = ++clock.probe_;
      clock.wait_.cv->notify_all();
      clock.drive_cv_.wait_for(lock, kSlice, [&] {
        return clock.call_done_ || !clock.wait_.active || clock.wait_.checked >= probe;
      });
      if (clock.call_done_ || !clock.wait_.active || clock.wait_.checked < probe) continue;
    }
    // The stack moved meanwhile, or the call left its wait: look again.
    const uint64_t now = clock.NowMs();
    if (clock.idle_reports_ != reports || !clock.wait_.active || clock.wait_.deadline <= now) continue;

    // The next moment anything happens.
    uint64_t target = clock.wait_.deadline;
    const uint64_t other = clock.NextDeadlineAfter(now);
    if (other < target) target = other;
    lock.unlock();
    GKI_lock();
    const INT32 timer_ticks = GKI_ticks_to_next_expiry();
    if (timer_ticks > 0) {
      const uint64_t timer = clock.ticked_ms_ + static_cast<uint64_t>(timer_ticks) * kTickMs;
      if (timer > now && timer < target) target = timer;
    }
    // A task's GKI_delay may not have reached the clock yet.
    const uint64_t delay_end = GKI_next_delay_end_ms();
    if (delay_end > now && delay_end < target) target = delay_end;
    clock.Advance(target - now);
    const uint64_t ticks = (target - clock.ticked_ms_) / kTickMs;
    clock.ticked_ms_ += ticks * kTickMs;
    if (ticks > 0) GKI_timer_update(static_cast<INT32>(ticks));
    GKI_unlock();
    lock.lock();
    clock.drive_cv_.notify_all();
    if (clock.wait_.cv != nullptr) clock.wait_.cv->notify_all();
    last_step = std::chrono::steady_clock::now();
  }
  clock.running_ = false;
  // The last step may have made timers or controller events due at the very moment the call's wait
  // ended; let the stack finish them before the caller looks, or what it counts depends on which
  // thread the machine ran first.
  const auto rest_from = std::chrono::steady_clock::now();
  for (;;) {
    const uint64_t reports = clock.idle_reports_;
    lock.unlock();
    const bool at_rest = detail::StackAtRest() && (!quiet || quiet());
    lock.lock();
    if (at_rest) break;
    if (std::chrono::steady_clock::now() - rest_from > kStall) {
      std::fprintf(stderr, "RunOnVirtualTime: the stack is still busy %lld s after the call at %llu ms\n",
                   static_cast<long long>(kStall.count()), static_cast<unsigned long long>(clock.NowMs()));
      break;
    }
    clock.drive_cv_.wait_for(lock, kSlice, [&] { return clock.idle_reports_ != reports; });
  }
  lock.unlock();
  runner.join();
  GKI_register_idle_cback(nullptr, nullptr);
  return result;
}

}  // namespace stacktest
