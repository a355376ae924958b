// Time for every part of the service: monotonic milliseconds, local calendar time and sleeping.
// Production code asks GetClock(); tests install a VirtualClock so that time moves only when the
// test says so and nothing sleeps through a real time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace os {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 4;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes back.
  virtual uint64_t NowMs() = 0;
  virtual LocalTime LocalNow() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `done()` is true or `timeout_ms` of this clock's
  // time have passed. Returns done().
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       uint32_t timeout_ms, const std::function<bool()>& done) = 0;
};

// The process clock: the real clock unless a test installed another one.
Clock& GetClock();
// Installs `clock` as the process clock (nullptr restores the real one). The caller keeps it alive.
void SetClock(Clock* clock);

class RealClock : public Clock {
 public:
  uint64_t NowMs() override;
  LocalTime LocalNow() override;
  void SleepMs(uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override;
};

// Time that moves only through Advance(). Sleepers and timed waits end when Advance() passes their
// deadline; a timed wait also ends as soon as its condition holds.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(LocalTime start = LocalTime{2026, 1, 1, 0, 0, 0, 0, 4});

  uint64_t NowMs() override;
  LocalTime LocalNow() override;
  void SleepMs(uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override;

  void Advance(uint64_t ms);
  // Moves time to the earliest pending deadline, if any; returns false when nobody waits on time.
  bool AdvanceToNextDeadline();
  // The earliest pending deadline (what a sleeper asked for), UINT64_MAX when nobody waits on time;
  // and the earliest one later than `t`.
  uint64_t NextDeadline();
  uint64_t NextDeadlineAfter(uint64_t t);
  // Number of threads currently sleeping or in a timed wait.
  int Waiters();
  // Blocks (real time) until at least `count` threads sleep or wait on this clock.
  void AwaitWaiters(int count);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t now_ms_ = 0;
  LocalTime start_;
  std::multiset<uint64_t> deadlines_;
  // The condition variables of timed waits in progress, woken whenever time moves.
  std::multiset<std::condition_variable*> wait_cvs_;
  int waiters_ = 0;
};

}  // namespace os
