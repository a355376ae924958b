/*
 * Implements the waits and signals on one process-wide mutex and condition variable. Setters
 * change an object's state under that mutex and wake the condition; a waiter then rechecks its own
 * list of objects. Single waits go through WaitForAny too, so testing and taking happen in one
 * place.
 */
#include "host/ble_task_event.h"

#include "os/clock.h"
#include "os/sync.h"

namespace host {

os::Mutex& Waitable::Mu() {
  // Built on first call, so a waitable used during static initialisation still finds it
  // constructed.
  static os::Mutex mu;
  return mu;
}

os::CondVar& Waitable::Cv() {
  static os::CondVar cv;
  return cv;
}

void Waitable::Close() {
  std::lock_guard<os::Mutex> lock(Mu());
  closed_ = true;
  os::GetClock().Wake(Cv());
}

bool Waitable::Closed() {
  std::lock_guard<os::Mutex> lock(Mu());
  return closed_;
}

WaitResult Waitable::Wait(uint32_t timeout_ms) {
  return WaitForAny({this}, timeout_ms).result;
}

WaitAnyResult WaitForAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms) {
  std::unique_lock<os::Mutex> lock(Waitable::Mu());
  auto done = [&] {
    for (const Waitable* w : objects) {
      if (w->closed_ || w->ReadyLocked()) return true;
    }
    return false;
  };
  if (timeout_ms == kWaitInfinite) {
    os::GetClock().Wait(lock, Waitable::Cv(), done);
  } else if (!os::GetClock().WaitFor(lock, Waitable::Cv(), timeout_ms, done)) {
    return {WaitResult::kTimeout, -1};
  }
  // Checked before readiness: one closed object fails the wait even if another is signalled, and
  // nothing is taken.
  for (const Waitable* w : objects) {
    if (w->closed_) return {WaitResult::kFailed, -1};
  }
  int index = 0;
  // The lock is still held since the predicate passed, so no other thread can take the object
  // first.
  for (Waitable* w : objects) {
    if (w->ReadyLocked()) {
      w->TakeLocked();
      return {WaitResult::kSignalled, index};
    }
    ++index;
  }
  return {WaitResult::kFailed, -1};
}

bool ManualResetEvent::Set() {
  std::lock_guard<os::Mutex> lock(Mu());
  if (closed_) return false;
  signalled_ = true;
  os::GetClock().Wake(Cv());
  return true;
}

// Wakes nobody, since clearing the flag cannot satisfy a waiter.
bool ManualResetEvent::Reset() {
  std::lock_guard<os::Mutex> lock(Mu());
  if (closed_) return false;
  signalled_ = false;
  return true;
}

bool AutoResetEvent::Set() {
  std::lock_guard<os::Mutex> lock(Mu());
  if (closed_) return false;
  signalled_ = true;
  os::GetClock().Wake(Cv());
  return true;
}

bool AutoResetEvent::Reset() {
  std::lock_guard<os::Mutex> lock(Mu());
  if (closed_) return false;
  signalled_ = false;
  return true;
}

bool Semaphore::Release(int32_t count, int32_t* previous) {
  std::lock_guard<os::Mutex> lock(Mu());
  // Subtracting avoids overflow in count_ + count. With maximum 5 and count_ 3, releasing 2
  // succeeds and 3 fails.
  if (closed_ || count <= 0 || count > maximum_ - count_) return false;
  if (previous != nullptr) *previous = count_;
  count_ += count;
  os::GetClock().Wake(Cv());
  return true;
}

}  // namespace host
