// The service's waitable objects, the portable forms of Win32 events and semaphores: a
// manual-reset event, an auto-reset event, a counting semaphore and a wait for any of several of
// them. Waits run on os::GetClock() and signalling wakes the waiters through it, so tests drive
// them with a virtual clock that also sees a thread blocked here as waiting.
//
// Close() stands for CloseHandle(): the object itself stays valid for every holder of the shared
// pointer (no thread ever touches freed memory), but signalling and waiting fail from then on, and
// a thread blocked in a wait on it returns kFailed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "os/sync.h"

namespace host {

enum class WaitResult { kSignalled, kTimeout, kFailed };

constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

class Waitable;

// Outcome of WaitForAny: `index` is the position of the object that was taken.
struct WaitAnyResult {
  WaitResult result;
  int index;
};

// Waits until any of `objects` is signalled and takes that one only; when several are, the first
// in the list wins. kFailed (index -1) once any of them is closed; kTimeout has index -1 too.
WaitAnyResult WaitForAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);

class Waitable {
 public:
  virtual ~Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  void Close();
  bool Closed();
  // kWaitInfinite waits without limit. A successful wait takes what it waited for: it resets an
  // auto-reset event and takes one count of a semaphore.
  WaitResult Wait(uint32_t timeout_ms);

 protected:
  Waitable() = default;
  // All waitables share one lock and one condition, so that one thread can wait for any of several
  // of them; nothing here is on a hot path.
  static os::Mutex& Mu();
  static os::CondVar& Cv();
  // Called with Mu() held.
  virtual bool ReadyLocked() const = 0;
  virtual void TakeLocked() = 0;
  bool closed_ = false;

 private:
  friend WaitAnyResult WaitForAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);
};

class ManualResetEvent : public Waitable {
 public:
  static constexpr uint32_t kInfinite = kWaitInfinite;
  using WaitResult = host::WaitResult;

  static std::shared_ptr<ManualResetEvent> Create(bool signalled = false) {
    return std::make_shared<ManualResetEvent>(signalled);
  }
  explicit ManualResetEvent(bool signalled) : signalled_(signalled) {}

  // False once closed.
  bool Set();
  bool Reset();

 private:
  bool ReadyLocked() const override { return signalled_; }
  void TakeLocked() override {}
  bool signalled_;
};

// Wakes one waiter per Set() and resets itself as that waiter returns; a Set() with nobody waiting
// stays until the next wait.
class AutoResetEvent : public Waitable {
 public:
  static std::shared_ptr<AutoResetEvent> Create(bool signalled = false) {
    return std::make_shared<AutoResetEvent>(signalled);
  }
  explicit AutoResetEvent(bool signalled) : signalled_(signalled) {}

  // False once closed.
  bool Set();
  bool Reset();

 private:
  bool ReadyLocked() const override { return signalled_; }
  void TakeLocked() override { signalled_ = false; }
  bool signalled_;
};

class Semaphore : public Waitable {
 public:
  static std::shared_ptr<Semaphore> Create(int32_t initial, int32_t maximum) {
    return std::make_shared<Semaphore>(initial, maximum);
  }
  Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

  // Adds `count` (> 0) and reports the count before it in `previous` (may be null). Fails, leaving
  // the count as it was, when the sum would pass the maximum or the semaphore is closed.
  bool Release(int32_t count, int32_t* previous);

 private:
  bool ReadyLocked() const override { return count_ > 0; }
  void TakeLocked() override { --count_; }
  int32_t count_;
  int32_t maximum_;
};

}  // namespace host
