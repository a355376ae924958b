/*
 * Reads the system's timer limits, adjusts its resolution and runs a callback periodically. Start
 * passes the address of the stored function to the system, whose thread calls it through TimerProc
 * until Stop kills the event.
 */
#include <windows.h>
#include <mmsystem.h>

#include "os/mm_timer.h"

namespace os {

bool GetTimerCaps(TimerCaps* caps) {
  if (caps == nullptr) return false;
  TIMECAPS tc{};
  if (timeGetDevCaps(&tc, sizeof tc) != TIMERR_NOERROR) return false;
  caps->min_period_ms = tc.wPeriodMin;
  caps->max_period_ms = tc.wPeriodMax;
  return true;
}

// Each successful call needs an EndTimerPeriod with the same value.
bool BeginTimerPeriod(uint32_t ms) { return timeBeginPeriod(ms) == TIMERR_NOERROR; }
void EndTimerPeriod(uint32_t ms) { timeEndPeriod(ms); }

struct MultimediaTimer::Impl {
  std::function<void()> tick;
  UINT id = 0;
};

namespace {

constexpr UINT kResolutionMs = 1;

// Runs on the system's timer thread.
void CALLBACK TimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* tick = reinterpret_cast<std::function<void()>*>(user);
  if (tick != nullptr && *tick) (*tick)();
}

}  // namespace

MultimediaTimer::MultimediaTimer() : impl_(std::make_unique<Impl>()) {}
MultimediaTimer::~MultimediaTimer() { Stop(); }

uint32_t MultimediaTimer::Start(uint32_t period_ms, std::function<void()> tick) {
  // The old timer must end before tick is replaced, since its thread may be calling that function.
  Stop();
  impl_->tick = std::move(tick);
  // Killed synchronously: once Stop returns, no tick runs any more.
  impl_->id = timeSetEvent(period_ms, kResolutionMs, &TimerProc, reinterpret_cast<DWORD_PTR>(&impl_->tick),
                           TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  // Zero means that no timer was created; Stop then has nothing to kill.
  return impl_->id;
}

void MultimediaTimer::Stop() {
  if (impl_->id != 0) timeKillEvent(impl_->id);
  impl_->id = 0;
}

uint32_t MultimediaTimer::id() const { return impl_->id; }

}  // namespace os
