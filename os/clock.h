// Time for every part of the service: monotonic milliseconds, local calendar time and sleeping.
// Production code asks GetClock(); tests install a VirtualClock so that time moves only when the
// test says so and nothing sleeps through a real time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>

#include "os/sync.h"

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
  virtual bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
                       uint32_t timeout_ms, const std::function<bool()>& done) = 0;
  // Waits on `cv` until `done()` is true, however long that takes: a wait for something other than
  // time, which a clock that watches its waiters can still see.
  virtual void Wait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
                    const std::function<bool()>& done) {
    cv.wait(lock, done);
  }
  // Notifies `cv` after its condition changed (the mutex of the condition held): a clock that
  // watches its waiters counts the ones waiting on `cv` as running again from here on.
  virtual void Wake(os::CondVar& cv) { cv.notify_all(); }
  // A thread that time must wait for. A clock that moves only while every such thread waits on it
  // has to count each one from before it starts until its last effect can be seen: whoever starts
  // the thread takes a ticket here and hands it over, and the thread calls BindParticipant first
  // and EndParticipant last. The real clock waits for nobody: its ticket is 0.
  virtual uint64_t AddParticipant() { return 0; }
  // True on a thread that takes part in this clock (bound to one of its tickets).
  virtual bool CallerTakesPart() const { return false; }
};

// On the thread that holds `ticket`: its waits on the ticket's clock are the times it is idle.
void BindParticipant(uint64_t ticket);
// The thread of `ticket` has ended. Those waiting for its end wait on `ended` (may be null): their
// waits count as running again until they have looked, so time cannot move in between. Does
// nothing once the ticket's clock is gone.
void EndParticipant(uint64_t ticket, os::CondVar* ended);

// The process clock: the real clock unless a test installed another one.
Clock& GetClock();
// Installs `clock` as the process clock (nullptr restores the real one). The caller keeps it alive.
void SetClock(Clock* clock);

class RealClock : public Clock {
 public:
  uint64_t NowMs() override;
  LocalTime LocalNow() override;
  void SleepMs(uint32_t ms) override;
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override;
};

// Time that moves only through Advance(). Sleepers and timed waits end when Advance() passes their
// deadline; a timed wait also ends as soon as its condition holds.
//
// Participants (see Clock::AddParticipant) make "time moves only when everybody waits" exact: a
// participant counts as idle only while it waits on this clock and nothing has woken it yet, so a
// test that steps time with AwaitQuiet or StepWhenQuiet never moves it past a thread that is about
// to act. Waits of threads that take no part are not counted.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(LocalTime start = LocalTime{2026, 1, 1, 0, 0, 0, 0, 4});
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint64_t NowMs() override;
  LocalTime LocalNow() override;
  void SleepMs(uint32_t ms) override;
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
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

  uint64_t AddParticipant() override;
  bool CallerTakesPart() const override;
  // True when every participant waits (or has ended) and nothing has woken it since.
  bool Quiet();
  // Blocks (real time) until Quiet().
  void AwaitQuiet();
  // Once quiet, moves time to the earliest pending deadline; false when, quiet, nobody waits on
  // time (every participant has ended, or waits only on Wait).
  bool StepWhenQuiet();
  // An untimed wait on something the test controls: a participant is idle here until Wake(cv).
  void Wait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
            const std::function<bool()>& done) override;
  // Counts the participants waiting on `cv` as running again, then notifies it. Call with the
  // mutex of the condition held, after changing it.
  void Wake(os::CondVar& cv) override;
  // Called (with this clock's lock held: it must only take a lock of its own and return) whenever
  // a participant starts or stops waiting, joins or ends, so that whoever moves time can look at
  // Quiet() again. Null removes it.
  void SetParticipantsListener(std::function<void()> listener);

 private:
  friend void EndParticipant(uint64_t ticket, os::CondVar* ended);
  // A participant's wait in progress.
  struct Idle {
    os::CondVar* cv = nullptr;  // null for a sleep
    uint64_t deadline = UINT64_MAX;         // none for Wait
    bool idle = false;
  };
  std::list<Idle>::iterator BeginIdle(os::CondVar* cv, uint64_t deadline);
  void SetIdle(Idle& wait, bool idle);
  void EndIdle(std::list<Idle>::iterator wait);
  // Time moved: waits whose deadline passed are running again. mu_ held.
  void ReleaseDue();
  void WakeLocked(os::CondVar* cv);
  void EndParticipantLocked(os::CondVar* ended);

  const uint64_t serial_;
  os::Mutex mu_;
  os::CondVar changed_;
  uint64_t now_ms_ = 0;
  LocalTime start_;
  std::multiset<uint64_t> deadlines_;
  // The condition variables of timed waits in progress, woken whenever time moves.
  std::multiset<os::CondVar*> wait_cvs_;
  int waiters_ = 0;
  int participants_ = 0;
  int idle_participants_ = 0;
  std::list<Idle> idle_;
  std::function<void()> listener_;
};

}  // namespace os
