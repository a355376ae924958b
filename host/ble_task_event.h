// A manual-reset event for the service's worker threads, the portable form of a Win32 event made
// with CreateEvent(manual reset). Timed waits run on os::GetClock(), so tests drive them with a
// virtual clock; a wait without limit needs no clock.
//
// Close() stands for CloseHandle(): the event object itself stays valid for every holder of the
// shared pointer (no thread ever touches freed memory), but Set() and Wait() fail from then on,
// and a thread blocked in Wait() returns kFailed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace host {

class ManualResetEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  enum class WaitResult { kSignalled, kTimeout, kFailed };

  static std::shared_ptr<ManualResetEvent> Create(bool signalled = false) {
    return std::make_shared<ManualResetEvent>(signalled);
  }
  explicit ManualResetEvent(bool signalled) : signalled_(signalled) {}

  // False once closed.
  bool Set();
  bool Reset();
  void Close();
  bool Closed();
  // kInfinite waits without limit.
  WaitResult Wait(uint32_t timeout_ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_;
  bool closed_ = false;
};

}  // namespace host
