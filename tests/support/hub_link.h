// A stack process on the hub's time. The hub (sim::Hub in TimeMode::kHub) advances virtual time
// only while every connected stack process reports idle, and sends each the new time. This links
// one stack process to it:
//
// * The process clock is a HubClock (virtual time) that only the hub's ticks move; each tick is
//   passed to GKI_timer_update, so the stack's tick thread stays off.
// * The process reports idle when GKI is idle (every task waiting, nothing queued in the
//   transport) and the script thread waits; the deadline it reports is the earlier of GKI's next
//   task-timer expiry and the script's wake-up time. Otherwise it reports busy.
//
// The script thread is the one thread outside GKI that drives the stack (a test node's main
// thread): it counts as busy except while it waits in WaitUntil or sleeps on the clock. Whatever
// ends its wait (a stack callback) goes through Signal, which marks it busy before the stack can
// go idle again; so time never moves between an event and the script's reaction to it.
//
// The other threads of the process that take part in the clock (os::Clock::AddParticipant: the
// services' pipe, worker and event threads, and a role's own client threads) count the same way:
// the process is idle only while each of them waits on the clock and nothing has woken it, and
// their earliest deadline is one the hub stops at. A thread that takes part must therefore make
// every blocking wait through the clock (condition waits, sleeps, pipe reads and accepts, events)
// and be woken through Clock::Wake; a wait that bypasses the clock holds hub time until it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "os/clock.h"
#include "base/bt_types.h"
#include "os/sync.h"

namespace stacklink {

class HubLink;

// Virtual time moved only by the hub. The script thread's sleeps are waits on the hub's time.
class HubClock : public os::VirtualClock {
 public:
  explicit HubClock(HubLink& link) : link_(link) {}
  void SleepMs(uint32_t ms) override;
  // Inside a BlockingCallOnHubTime on the script thread, a timed wait (a service's blocking call
  // that the role makes, waiting on an event) is a wait on the hub's time: `done` is looked at
  // again whenever the script is signalled and at every tick. Elsewhere the wait is the virtual
  // clock's own.
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override;

 private:
  HubLink& link_;
};

// While one lives on the script thread, the script's timed waits on events run on the hub's time
// (HubClock::WaitFor), so that a role can make a service's blocking call itself.
class BlockingCallOnHubTime {
 public:
  BlockingCallOnHubTime();
  ~BlockingCallOnHubTime();
  BlockingCallOnHubTime(const BlockingCallOnHubTime&) = delete;
  BlockingCallOnHubTime& operator=(const BlockingCallOnHubTime&) = delete;
  static bool Active();
};

// Lends the script thread's place on hub time to the calling thread for its scope: its sleeps and
// its blocking calls (inside a BlockingCallOnHubTime) run on the hub's time, as the script's do.
// Only one thread may wait on hub time at once: the script thread makes no such wait meanwhile
// (it waits for this thread with hub time standing still).
class ScriptStandIn {
 public:
  explicit ScriptStandIn(HubLink* link);
  ~ScriptStandIn();
  ScriptStandIn(const ScriptStandIn&) = delete;
  ScriptStandIn& operator=(const ScriptStandIn&) = delete;

 private:
  HubLink* previous_;
};
// The link of the calling script thread (null elsewhere): what a ScriptStandIn is given.
HubLink* CurrentScriptLink();

class HubLink {
 public:
  HubLink();
  ~HubLink();
  HubLink(const HubLink&) = delete;
  HubLink& operator=(const HubLink&) = delete;

  // Before the stack starts: installs the clock, switches the tick thread off, registers the idle
  // report and the hub's tick listener, and points the simulated driver at `hub_address`
  // ("127.0.0.1:<port>"). The calling thread becomes the script thread.
  // The clock starts `boot_ms` into hub time, until the first tick that passes it. The stack's
  // tick count starts from the clock's reading: real devices, booted at different moments, count
  // from different phases, and so do nodes given different `boot_ms`.
  void Start(const std::string& hub_address, uint32_t boot_ms = 0);
  // After the stack has stopped: removes the listeners and the clock.
  void Stop();

  // Script thread: waits until `done()` holds (true) or `timeout_ms` of virtual time have passed
  // (false). `done` runs with the link's lock held; state it reads is changed through Signal.
  // A wait during which hub time stands still for a long real time (a hung peer) gives up with
  // false too.
  //
  // With `checked_by_signal` the script is woken only when `done()` holds: Signal asks it on the
  // signalling thread, and once more when the stack is about to report idle (for state that
  // changed after the last Signal), so a wait that many callbacks pass through costs no wake-up
  // for each. `done` must then read only what it may read under the link's lock from any thread,
  // and take no lock of its own. The "true" it gave there is the wait's answer: it is not asked
  // again on the script thread, so a condition that takes what it waits for takes it once.
  // Without it every Signal wakes the script to look.
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeout_ms, bool checked_by_signal = false);
  // Script thread: lets `ms` of virtual time pass.
  void Sleep(uint32_t ms);
  // Any thread (stack callbacks): applies `change` under the link's lock and wakes the script.
  void Signal(const std::function<void()>& change = nullptr);
  // Script thread: waits until the stack has finished what it is doing (GKI idle, and `settled`
  // when given), without letting time move: so what the script reads next (buffers in use, say)
  // is not caught mid-handler. `settled` is asked again after each idle report.
  void AwaitStackIdle(const std::function<bool()>& settled = nullptr);

  uint64_t NowMs() { return clock_.NowMs(); }
  bool IsScriptThread() const;
  os::Clock& clock() { return clock_; }

 private:
  static void IdleCback(BOOLEAN idle, void* context);
  // Reports again whenever the clock's participants change (started or stopped waiting, joined or
  // ended): they are told on the clock's lock, so the report is made here, on a thread of its own.
  void WatchParticipants();
  void OnTick(uint64_t now);
  // Tells the hub the process state; `again` repeats an idle report (after a tick the hub waits for
  // a new one). Takes the GKI lock, then the link's lock.
  void Report(bool again);
  // Asks the clock whether its participants all wait (the clock's lock taken under the link's).
  bool IdleLocked() { return gki_idle_ && script_waiting_ && !script_woken_ && clock_.Quiet(); }
  // Wakes the waiting script if its condition holds (a wait checked by Signal). Link's lock held.
  bool WakeIfDoneLocked();

  HubClock clock_;
  std::thread watcher_;
  os::Mutex watch_mu_;
  os::CondVar watch_cv_;
  bool participants_changed_ = false;
  bool watch_stop_ = false;
  os::Mutex mu_;
  os::CondVar cv_;       // the script's wait: woken only when it is to run
  os::CondVar idle_cv_;  // AwaitStackIdle: GKI's idle reports
  bool started_ = false;
  bool gki_idle_ = false;
  uint64_t idle_reports_ = 0;
  bool script_waiting_ = false;
  bool script_woken_ = false;
  uint64_t script_deadline_ = 0;  // sim::kNoHubDeadline when the script waits without a time-out
  // A wait checked by Signal: its condition (nullptr: a sleep, which only its time ends), and
  // whether a Signal came since the condition was last asked.
  bool script_checked_by_signal_ = false;
  const std::function<bool()>* script_done_ = nullptr;
  bool script_signalled_ = false;
  bool script_done_held_ = false;  // the signalling side found the condition true: the wait's answer
  bool reported_idle_ = false;
  uint64_t delivered_ticks_ = 0;
  // Real time of the last hub tick: a wait that has seen one within its stall limit is not stalled.
  std::chrono::steady_clock::time_point last_tick_{};
};

}  // namespace stacklink
