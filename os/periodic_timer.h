// A callback run on a thread of its own at a fixed period after a first delay. The deadlines are
// on os::GetClock(), so under a virtual clock the timer fires only as the test moves time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "os/sync.h"

namespace os {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls `tick` first `first_delay_ms` from now, then every `period_ms` (each deadline counted
  // from the previous one, so a slow tick does not shift the ones after it; deadlines already
  // passed when a tick returns are skipped). A running timer is stopped first. False when the
  // thread could not be started.
  bool Start(uint32_t first_delay_ms, uint32_t period_ms, std::function<void()> tick);
  // Ends the timer and waits for its thread; a tick under way finishes first. Not from the tick.
  void Stop();
  bool Running();

 private:
  void Run(uint64_t first_deadline, uint32_t period_ms, const std::function<void()>& tick);

  os::Mutex mu_;
  os::CondVar cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace os
