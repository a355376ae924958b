#include "os/periodic_timer.h"

#include <system_error>

#include "os/clock.h"
#include "os/sync.h"

namespace os {

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(uint32_t first_delay_ms, uint32_t period_ms, std::function<void()> tick) {
  Stop();
  {
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = false;
  }
  Clock& clock = GetClock();
  const uint64_t first = clock.NowMs() + first_delay_ms;
  // Under a virtual clock the timer's thread is one that time waits for.
  const uint64_t ticket = clock.AddParticipant();
  try {
    thread_ = std::thread([this, first, period_ms, tick = std::move(tick), ticket] {
      BindParticipant(ticket);
      Run(first, period_ms, tick);
      EndParticipant(ticket, nullptr);
    });
  } catch (const std::system_error&) {
    EndParticipant(ticket, nullptr);
    return false;
  }
  return true;
}

void PeriodicTimer::Run(uint64_t deadline, uint32_t period_ms, const std::function<void()>& tick) {
  Clock& clock = GetClock();
  const uint64_t period = period_ms == 0 ? 1 : period_ms;
  for (;;) {
    {
      std::unique_lock<os::Mutex> lock(mu_);
      for (;;) {
        if (stop_) return;
        const uint64_t now = clock.NowMs();
        if (now >= deadline) break;
        clock.WaitFor(lock, cv_, static_cast<uint32_t>(deadline - now), [this] { return stop_; });
      }
    }
    tick();
    deadline += period;
    const uint64_t now = clock.NowMs();
    if (deadline <= now) deadline += ((now - deadline) / period + 1) * period;
  }
}

void PeriodicTimer::Stop() {
  {
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = true;
    // A timer that does not run has nobody to wake (and at the process's end its clock may be gone).
    if (thread_.joinable()) GetClock().Wake(cv_);
  }
  if (thread_.joinable()) thread_.join();
}

bool PeriodicTimer::Running() {
  std::lock_guard<os::Mutex> lock(mu_);
  return thread_.joinable() && !stop_;
}

}  // namespace os
