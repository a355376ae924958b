// The mutexes and condition variable every thread of the service waits with. Elsewhere they are
// the standard ones. On Windows they are the system's slim reader/writer lock and condition
// variable, which wait inside the process: the standard ones of the cross-compiler's thread library
// are kernel semaphores and events, so each wake and each contended wait is a system call (under
// Wine, a round trip to its server, which all processes share).
//
// They are drop-in types: `std::lock_guard`, `std::unique_lock` and `std::scoped_lock` take them,
// and os::CondVar waits with a `std::unique_lock<os::Mutex>` as std::condition_variable does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

#if defined(_WIN32)

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class CondVar;
  void* lock_ = nullptr;  // the system lock: one pointer, zero when free
};

// Recursive on one thread, as std::recursive_mutex.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  Mutex mutex_;
  unsigned long owner_ = 0;  // thread id of the holder (read by other threads only to compare)
  uint32_t depth_ = 0;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<Mutex>& lock) { WaitMs(lock, kForever); }
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

  template <class Clock, class Duration>
  std::cv_status wait_until(std::unique_lock<Mutex>& lock,
                            const std::chrono::time_point<Clock, Duration>& deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return std::cv_status::timeout;
    WaitMs(lock, ToMs(deadline - now));
    return Clock::now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate done) {
    while (!done()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }

  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate done) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

 private:
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  // Whole milliseconds, rounded up (a wait never ends before its deadline) and kept below kForever.
  template <class Rep, class Period>
  static uint32_t ToMs(const std::chrono::duration<Rep, Period>& d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms >= static_cast<decltype(ms)>(kForever) ? kForever - 1 : static_cast<uint32_t>(ms);
  }
  // Releases the lock, waits until notified or `ms` passed (or spuriously), takes the lock again.
  void WaitMs(std::unique_lock<Mutex>& lock, uint32_t ms);

  void* cv_ = nullptr;  // the system condition variable: one pointer, zero when new
};

#else

using Mutex = std::mutex;
using RecursiveMutex = std::recursive_mutex;
using CondVar = std::condition_variable;

#endif

}  // namespace os
