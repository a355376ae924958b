#include "tests/support/hub_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gki/gki.h"
#include "os/driver.h"
#include "os/sync.h"
#include "sim/driver_backends.h"
#include "sim/hub_client.h"
#include "stack/hci/bte_startup.h"

namespace stacklink {
namespace {

constexpr uint64_t kTickMs = 10;
// A wait during which hub time does not move at all for this long in real time has a hung peer
// behind it; it gives up so the node can report instead of hanging its harness.
constexpr auto kStallLimit = std::chrono::seconds(120);

thread_local HubLink* t_script_link = nullptr;

}  // namespace

void HubClock::SleepMs(uint32_t ms) {
  if (link_.IsScriptThread()) {
    link_.Sleep(ms);
    return;
  }
  os::VirtualClock::SleepMs(ms);
}

thread_local int t_blocking_calls = 0;
BlockingCallOnHubTime::BlockingCallOnHubTime() { ++t_blocking_calls; }
BlockingCallOnHubTime::~BlockingCallOnHubTime() { --t_blocking_calls; }
bool BlockingCallOnHubTime::Active() { return t_blocking_calls > 0; }

bool HubClock::WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
                       const std::function<bool()>& done) {
  if (!link_.IsScriptThread() || !BlockingCallOnHubTime::Active()) {
    return os::VirtualClock::WaitFor(lock, cv, timeout_ms, done);
  }
  os::Mutex& mu = *lock.mutex();
  const uint64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    if (done()) return true;
    const uint64_t now = NowMs();
    if (now >= deadline) return false;
    lock.unlock();
    link_.WaitUntil(
        [&] {
          std::lock_guard<os::Mutex> g(mu);
          return done();
        },
        static_cast<uint32_t>(std::min<uint64_t>(kTickMs, deadline - now)));
    lock.lock();
  }
}

HubLink::HubLink() : clock_(*this) {}

HubLink::~HubLink() { Stop(); }

bool HubLink::IsScriptThread() const { return t_script_link == this; }

ScriptStandIn::ScriptStandIn(HubLink* link) : previous_(t_script_link) { t_script_link = link; }
ScriptStandIn::~ScriptStandIn() { t_script_link = previous_; }
HubLink* CurrentScriptLink() { return t_script_link; }

void HubLink::Start(const std::string& hub_address, uint32_t boot_ms) {
  t_script_link = this;
  clock_.Advance(boot_ms);
  os::SetClock(&clock_);
  bte_set_tick_thread_enabled(FALSE);
  sim::RegisterDriverBackends();
  os::SetDriverBackend(hub_address);
  sim::SetHubTickListener([this](uint64_t now) { OnTick(now); });
  GKI_register_idle_cback(&HubLink::IdleCback, this);
  {
    std::lock_guard<os::Mutex> g(watch_mu_);
    watch_stop_ = false;
    participants_changed_ = false;
  }
  clock_.SetParticipantsListener([this] {
    std::lock_guard<os::Mutex> g(watch_mu_);
    participants_changed_ = true;
    watch_cv_.notify_all();
  });
  watcher_ = std::thread([this] { WatchParticipants(); });
  started_ = true;
}

void HubLink::WatchParticipants() {
  std::unique_lock<os::Mutex> lock(watch_mu_);
  for (;;) {
    watch_cv_.wait(lock, [this] { return participants_changed_ || watch_stop_; });
    if (watch_stop_) return;
    participants_changed_ = false;
    lock.unlock();
    Report(false);
    lock.lock();
  }
}

void HubLink::Stop() {
  if (!started_) return;
  started_ = false;
  clock_.SetParticipantsListener(nullptr);
  {
    std::lock_guard<os::Mutex> g(watch_mu_);
    watch_stop_ = true;
    watch_cv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  GKI_register_idle_cback(nullptr, nullptr);
  sim::SetHubTickListener(nullptr);
  os::SetDriverBackend("");
  os::SetClock(nullptr);
  if (t_script_link == this) t_script_link = nullptr;
}

void HubLink::IdleCback(BOOLEAN idle, void* context) {
  auto* self = static_cast<HubLink*>(context);
  {
    std::lock_guard<os::Mutex> g(self->mu_);
    self->gki_idle_ = idle != FALSE;
    ++self->idle_reports_;
    self->idle_cv_.notify_all();
  }
  self->Report(false);
}

void HubLink::AwaitStackIdle(const std::function<bool()>& settled) {
  // The script is not waiting here in the hub's sense, so the process stays busy and time stands.
  for (;;) {
    uint64_t seen;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      if (!idle_cv_.wait_for(lock, kStallLimit, [&] { return gki_idle_; })) return;
      seen = idle_reports_;
    }
    // Asked outside the link's lock: it may take the GKI lock, under which the idle report comes.
    if (!settled || settled()) return;
    std::unique_lock<os::Mutex> lock(mu_);
    if (!idle_cv_.wait_for(lock, kStallLimit, [&] { return idle_reports_ != seen; })) return;
  }
}

void HubLink::OnTick(uint64_t now) {
  // The GKI lock keeps every task from changing state until the report below reflects this tick.
  GKI_lock();
  const uint64_t due = now / kTickMs;
  if (due > delivered_ticks_) {
    const uint64_t ticks = due - delivered_ticks_;
    delivered_ticks_ = due;
    GKI_timer_update(static_cast<INT32>(ticks));
  }
  {
    std::lock_guard<os::Mutex> g(mu_);
    last_tick_ = std::chrono::steady_clock::now();
    // Only a script whose time has come is woken.
    if (script_waiting_ && !script_woken_ && script_deadline_ <= now) {
      script_woken_ = true;
      cv_.notify_all();
    }
  }
  Report(true);
  GKI_unlock();
}

bool HubLink::WakeIfDoneLocked() {
  script_signalled_ = false;
  if (script_done_ == nullptr || !(*script_done_)()) return false;
  // The script takes this answer as its own: a condition with a side effect (one that takes a queued
  // item, say) runs once for each time it holds.
  script_done_held_ = true;
  script_woken_ = true;
  cv_.notify_all();
  return true;
}

void HubLink::Report(bool again) {
  GKI_lock();
  // Ticks run from time 0 of the process clock, as delivered to GKI_timer_update.
  const INT32 ticks_left = GKI_ticks_to_next_expiry();
  const uint64_t delay_end = GKI_next_delay_end_ms();  // a task's delay may not have reached the clock yet
  {
    std::lock_guard<os::Mutex> g(mu_);
    // A script woken by every Signal would have looked at its condition before the stack went idle:
    // a wait checked by Signal looks now, at the latest moment, so nothing that changed after the
    // last Signal is missed.
    if (IdleLocked() && script_signalled_) WakeIfDoneLocked();
    if (IdleLocked()) {
      if (again || !reported_idle_) {
        uint64_t deadline = script_deadline_;
        if (ticks_left > 0) {
          const uint64_t timer = (delivered_ticks_ + static_cast<uint64_t>(ticks_left)) * kTickMs;
          if (timer < deadline) deadline = timer;
        }
        if (delay_end < deadline) deadline = delay_end;
        // The participants' timed waits and sleeps (one already due is a waiter running late: the
        // participant itself is not idle then, or takes no part).
        const uint64_t waits = clock_.NextDeadlineAfter(clock_.NowMs());
        if (waits < deadline) deadline = waits;
        reported_idle_ = true;
        sim::ReportHubIdle(deadline);
      }
    } else if (reported_idle_) {
      reported_idle_ = false;
      sim::ReportHubBusy();
    }
  }
  GKI_unlock();
}

bool HubLink::WaitUntil(const std::function<bool()>& done, uint32_t timeout_ms, bool checked_by_signal) {
  const uint64_t deadline = timeout_ms == 0xFFFFFFFFu ? sim::kNoHubDeadline : clock_.NowMs() + timeout_ms;
  for (;;) {
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (done && done()) return true;
      if (clock_.NowMs() >= deadline) return false;
      script_waiting_ = true;
      script_woken_ = false;
      script_deadline_ = deadline;
      script_checked_by_signal_ = checked_by_signal;
      script_done_ = checked_by_signal && done ? &done : nullptr;
      script_signalled_ = false;
      script_done_held_ = false;
    }
    Report(false);
    bool stalled = false;
    bool held = false;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      // A long wait on a busy machine takes many ticks, each a while in real time: only a stretch
      // without any tick is a stall. The wait is timed from the last tick (or its own start), so
      // the ticks need not wake it.
      auto since = std::max(last_tick_, std::chrono::steady_clock::now());
      while (!script_woken_) {
        if (cv_.wait_until(lock, since + kStallLimit, [&] { return script_woken_; })) break;
        if (last_tick_ <= since) {
          stalled = true;
          break;
        }
        since = last_tick_;
      }
      // Whoever woke the script has already marked it busy (script_woken_); it stays busy from here.
      script_waiting_ = false;
      script_woken_ = false;
      script_deadline_ = sim::kNoHubDeadline;
      script_checked_by_signal_ = false;
      script_done_ = nullptr;
      script_signalled_ = false;
      held = script_done_held_;
      script_done_held_ = false;
    }
    if (held) return true;
    if (stalled) {
      bool gki_idle;
      {
        std::lock_guard<os::Mutex> g(mu_);
        gki_idle = gki_idle_;
      }
      std::fprintf(stderr, "hub link: no progress for %lld s of real time at %llu ms (stack %s; %s)\n",
                   static_cast<long long>(kStallLimit.count()), static_cast<unsigned long long>(clock_.NowMs()),
                   gki_idle ? "idle" : "busy", sim::HubClientState().c_str());
      std::fflush(stderr);
      return false;
    }
  }
}

// Only its time ends a sleep: a Signal meanwhile need not wake it.
void HubLink::Sleep(uint32_t ms) { WaitUntil(nullptr, ms, true); }

void HubLink::Signal(const std::function<void()>& change) {
  GKI_lock();
  {
    std::lock_guard<os::Mutex> g(mu_);
    if (change) change();
    if (script_waiting_ && !script_woken_) {
      if (!script_checked_by_signal_) {
        script_woken_ = true;
        cv_.notify_all();
      } else if (!WakeIfDoneLocked()) {
        script_signalled_ = true;
      }
    }
  }
  Report(false);
  GKI_unlock();
}

}  // namespace stacklink
