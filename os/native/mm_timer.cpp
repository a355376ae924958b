/*
 * Runs a repeating callback on a PeriodicTimer and gives each successful start an id from a
 * process-wide counter, where 0 means not running.
 */
#include <atomic>

#include "os/mm_timer.h"
#include "os/periodic_timer.h"

namespace os {
namespace {

constexpr uint32_t kMinPeriodMs = 1;
constexpr uint32_t kMaxPeriodMs = 1000000;
std::atomic<uint32_t> g_next_id{1};

}  // namespace

bool GetTimerCaps(TimerCaps* caps) {
  if (caps == nullptr) return false;
  caps->min_period_ms = kMinPeriodMs;
  caps->max_period_ms = kMaxPeriodMs;
  return true;
}

bool BeginTimerPeriod(uint32_t ms) { return ms >= kMinPeriodMs && ms <= kMaxPeriodMs; }
void EndTimerPeriod(uint32_t) {}

struct MultimediaTimer::Impl {
  PeriodicTimer timer;
  uint32_t id = 0;
};

MultimediaTimer::MultimediaTimer() : impl_(std::make_unique<Impl>()) {}
MultimediaTimer::~MultimediaTimer() { Stop(); }

uint32_t MultimediaTimer::Start(uint32_t period_ms, std::function<void()> tick) {
  Stop();
  // Stop() has already zeroed the id, so a refused start leaves the timer idle.
  if (period_ms == 0 || !impl_->timer.Start(period_ms, period_ms, std::move(tick))) return 0;
  impl_->id = g_next_id.fetch_add(1);
  // After 4294967295 the counter wraps to 0, which Start() returns for failure, so the next value
  // is taken.
  if (impl_->id == 0) impl_->id = g_next_id.fetch_add(1);
  return impl_->id;
}

void MultimediaTimer::Stop() {
  impl_->timer.Stop();
  impl_->id = 0;
}

uint32_t MultimediaTimer::id() const { return impl_->id; }

}  // namespace os
