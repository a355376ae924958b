// The multimedia form of the periodic timer: a callback every `period_ms` at 1 ms resolution, the
// period clamped by the caller to the system's range, and the system timer resolution asked for
// while it runs. Win32 timeSetEvent, timeGetDevCaps and timeBeginPeriod; natively an
// os::PeriodicTimer on os::GetClock() deadlines (so a test runs it on virtual time) and a range
// of 1 to 1000000 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace os {

struct TimerCaps {
  uint32_t min_period_ms = 0;
  uint32_t max_period_ms = 0;
};

// False when the system gives no range.
bool GetTimerCaps(TimerCaps* caps);
// Asks for a system timer resolution of `ms`; each true call is undone by one EndTimerPeriod(ms).
bool BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);

class MultimediaTimer {
 public:
  MultimediaTimer();
  ~MultimediaTimer();
  MultimediaTimer(const MultimediaTimer&) = delete;
  MultimediaTimer& operator=(const MultimediaTimer&) = delete;

  // Calls `tick` on the timer's thread every `period_ms` from now; a running timer is stopped
  // first. The timer's id (never 0), or 0 when it could not be started.
  uint32_t Start(uint32_t period_ms, std::function<void()> tick);
  // Ends the timer; a tick under way finishes first. Not from the tick.
  void Stop();
  // The running timer's id, 0 when none runs.
  uint32_t id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
