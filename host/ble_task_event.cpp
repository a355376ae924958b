#include "host/ble_task_event.h"

#include "os/clock.h"

namespace host {

bool ManualResetEvent::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  signalled_ = true;
  cv_.notify_all();
  return true;
}

bool ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  signalled_ = false;
  return true;
}

void ManualResetEvent::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool ManualResetEvent::Closed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

ManualResetEvent::WaitResult ManualResetEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  auto done = [this] { return signalled_ || closed_; };
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, done);
  } else if (!os::GetClock().WaitFor(lock, cv_, timeout_ms, done)) {
    return WaitResult::kTimeout;
  }
  return closed_ ? WaitResult::kFailed : WaitResult::kSignalled;
}

}  // namespace host
