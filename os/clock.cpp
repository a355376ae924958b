/*
 * Serves the process clock, either steady system time or a virtual time that moves only when told
 * to. A virtual clock keeps the deadlines of its sleepers and timed waiters; moving time marks the
 * participants now due as running and then notifies the waiting threads, which recheck for
 * themselves. Time may step once the idle count equals the participant count, so a thread about to
 * act must stop counting as idle before it really wakes. Tickets are clock serials looked up in a
 * global map. Locks are taken in the order map, then clock, or waiter's mutex, then clock.
 */
#include "os/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "os/sync.h"

namespace os {
namespace {

// Never destroyed: objects that end at the process's end after this file's may still wait or
// wake through the clock.
RealClock& TheRealClock() {
  static RealClock* const clock = new RealClock();
  return *clock;
}
std::atomic<Clock*> g_clock{nullptr};  // null: the real clock

// Virtual clocks by serial, so that a thread that outlives its test's clock ends its part harmlessly.
os::Mutex g_clocks_mu;
// Reached only with g_clocks_mu held, which guards the map and also keeps a clock found in it from
// being destroyed meanwhile.
std::map<uint64_t, VirtualClock*>& Clocks() {
  static std::map<uint64_t, VirtualClock*> clocks;
  return clocks;
}
// Starts at 1 because ticket 0 means no participant.
std::atomic<uint64_t> g_next_serial{1};
// The ticket (a clock's serial) of the participant running on this thread, 0 for none.
thread_local uint64_t t_ticket = 0;

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Counts days from 0000-03-01, so a leap day falls at the end of its year, and splits them into
  // 400-year eras of 146097 days. Day 0 becomes 719468: era 4, year of era 369, day of year 306,
  // month index 10, which is 1 January, and the year rises by one to 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t DaysFromCivil(int y, int m, int d) {
  // January and February belong to the previous March-based year. For 1970-01-01 this gives year
  // 1969, day of year 306 and day of era 135080, and so 584388 + 135080 - 719468 = 0, the inverse
  // of CivilFromDays.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

Clock& GetClock() {
  Clock* const clock = g_clock.load();
  return clock != nullptr ? *clock : TheRealClock();
}

void SetClock(Clock* clock) { g_clock.store(clock); }

void BindParticipant(uint64_t ticket) { t_ticket = ticket; }

void EndParticipant(uint64_t ticket, os::CondVar* ended) {
  if (ticket == 0) return;
  // Held through the whole call: the destructor needs the same mutex to unregister, so the clock
  // cannot go away between the lookup and its use.
  std::lock_guard<os::Mutex> g(g_clocks_mu);
  const auto it = Clocks().find(ticket);
  if (it != Clocks().end()) it->second->EndParticipantLocked(ended);
}

uint64_t RealClock::NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime RealClock::LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  // Taken from the same time point as the seconds, so the two cannot disagree across a second
  // boundary.
  lt.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  lt.day_of_week = tm.tm_wday;
  return lt;
}

void RealClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool RealClock::WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
                        uint32_t timeout_ms, const std::function<bool()>& done) {
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

VirtualClock::VirtualClock(LocalTime start) : serial_(g_next_serial.fetch_add(1)), start_(start) {
  std::lock_guard<os::Mutex> g(g_clocks_mu);
  Clocks()[serial_] = this;
}

VirtualClock::~VirtualClock() {
  std::lock_guard<os::Mutex> g(g_clocks_mu);
  Clocks().erase(serial_);
}

// Needs no lock: the ticket is thread-local and the serial is const. A thread bound to another
// clock's ticket counts as an outsider here.
bool VirtualClock::CallerTakesPart() const { return t_ticket == serial_; }

std::list<VirtualClock::Idle>::iterator VirtualClock::BeginIdle(os::CondVar* cv,
                                                                uint64_t deadline) {
  Idle wait;
  wait.cv = cv;
  wait.deadline = deadline;
  // The entry starts as running. List iterators survive other waits coming and going, so each
  // waiter can keep its own until EndIdle. mu_ held.
  return idle_.insert(idle_.end(), wait);
}

void VirtualClock::SetIdle(Idle& wait, bool idle) {
  // Only a real change touches the count, so a wait released by time and then by a wake is
  // subtracted once. mu_ held.
  if (wait.idle == idle) return;
  wait.idle = idle;
  idle_participants_ += idle ? 1 : -1;
  changed_.notify_all();
  if (listener_) listener_();
}

void VirtualClock::EndIdle(std::list<Idle>::iterator wait) {
  // Gives back the idle count first; erasing an entry still marked idle would leave the count too
  // high for good.
  SetIdle(*wait, false);
  idle_.erase(wait);
}

void VirtualClock::ReleaseDue() {
  for (Idle& wait : idle_) {
    if (wait.deadline <= now_ms_) SetIdle(wait, false);
  }
}

void VirtualClock::WakeLocked(os::CondVar* cv) {
  for (Idle& wait : idle_) {
    if (wait.cv == cv) SetIdle(wait, false);
  }
}

void VirtualClock::EndParticipantLocked(os::CondVar* ended) {
  {
    std::lock_guard<os::Mutex> g(mu_);
    --participants_;
    // Done under the same hold of mu_ as the decrement. Otherwise the clock could look quiet after
    // the thread left but before those waiting for its end count as running.
    if (ended != nullptr) WakeLocked(ended);
    changed_.notify_all();
    if (listener_) listener_();
  }
  if (ended != nullptr) ended->notify_all();
}

uint64_t VirtualClock::AddParticipant() {
  std::lock_guard<os::Mutex> g(mu_);
  ++participants_;
  if (listener_) listener_();
  // Each participant of this clock gets the same ticket; only the count tells how many there are.
  return serial_;
}

void VirtualClock::SetParticipantsListener(std::function<void()> listener) {
  std::lock_guard<os::Mutex> g(mu_);
  listener_ = std::move(listener);
}

bool VirtualClock::Quiet() {
  std::lock_guard<os::Mutex> g(mu_);
  return idle_participants_ == participants_;
}

void VirtualClock::AwaitQuiet() {
  std::unique_lock<os::Mutex> lock(mu_);
  // With no participants both counts are 0, which is quiet at once.
  changed_.wait(lock, [&] { return idle_participants_ == participants_; });
}

bool VirtualClock::StepWhenQuiet() {
  std::unique_lock<os::Mutex> lock(mu_);
  changed_.wait(lock, [&] { return idle_participants_ == participants_; });
  if (deadlines_.empty()) return false;
  // A waiter whose deadline has passed may not have removed it yet. With time at 500 and a
  // leftover deadline of 300, max keeps time at 500 instead of moving it back.
  now_ms_ = std::max(now_ms_, *deadlines_.begin());
  // Must happen before mu_ is released: the woken threads have not run yet, and until they count
  // as running a second step would see the clock as still quiet.
  ReleaseDue();
  changed_.notify_all();
  for (os::CondVar* cv : wait_cvs_) cv->notify_all();
  return true;
}

void VirtualClock::Wait(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
                        const std::function<bool()>& done) {
  if (!CallerTakesPart()) {
    cv.wait(lock, done);
    return;
  }
  std::list<Idle>::iterator wait;
  {
    std::lock_guard<os::Mutex> g(mu_);
    // UINT64_MAX keeps ReleaseDue from releasing this wait in practice; only a wake on its
    // condition variable does.
    wait = BeginIdle(&cv, UINT64_MAX);
  }
  while (!done()) {
    {
      std::lock_guard<os::Mutex> g(mu_);
      // Set again on each pass, because a wake marks the wait as running even when done() then
      // turns out false.
      SetIdle(*wait, true);
    }
    cv.wait(lock);
  }
  std::lock_guard<os::Mutex> g(mu_);
  EndIdle(wait);
}

void VirtualClock::Wake(os::CondVar& cv) {
  {
    std::lock_guard<os::Mutex> g(mu_);
    // Marks the waiters as running before the notification, so time cannot step between the change
    // and their look at it.
    WakeLocked(&cv);
  }
  cv.notify_all();
}

uint64_t VirtualClock::NowMs() {
  std::lock_guard<os::Mutex> g(mu_);
  return now_ms_;
}

LocalTime VirtualClock::LocalNow() {
  uint64_t now;
  {
    std::lock_guard<os::Mutex> g(mu_);
    now = now_ms_;
  }
  // The start date and the elapsed time are added as milliseconds since 1970 and split again. With
  // 90061001 ms elapsed from midnight, the result is the next day at 01:01:01.001. The weekday
  // comes from the day number; the one in start_ is not read.
  const int64_t start_ms =
      ((DaysFromCivil(start_.year, start_.month, start_.day) * 24 + start_.hour) * 60 +
       start_.minute) * 60000 + start_.second * 1000 + start_.millisecond;
  const int64_t t = start_ms + static_cast<int64_t>(now);
  const int64_t days = t / 86400000;
  int64_t rest = t % 86400000;
  LocalTime lt;
  CivilFromDays(days, lt.year, lt.month, lt.day);
  lt.hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  lt.minute = static_cast<int>(rest / 60000);
  rest %= 60000;
  lt.second = static_cast<int>(rest / 1000);
  lt.millisecond = static_cast<int>(rest % 1000);
  // Adding 11 keeps the sum positive for negative remainders too: day 0 gives 11 % 7 = 4,
  // Thursday, and day -1 gives 10 % 7 = 3.
  lt.day_of_week = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return lt;
}

void VirtualClock::SleepMs(uint32_t ms) {
  const bool part = CallerTakesPart();
  std::unique_lock<os::Mutex> lock(mu_);
  const uint64_t deadline = now_ms_ + ms;
  deadlines_.insert(deadline);
  ++waiters_;
  std::list<Idle>::iterator wait;
  if (part) {
    wait = BeginIdle(nullptr, deadline);
    // A sleep of 0 ms is already due and never counts as idle.
    if (deadline > now_ms_) SetIdle(*wait, true);
  }
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ms_ >= deadline; });
  if (part) EndIdle(wait);
  --waiters_;
  // Erases through an iterator to drop a single entry; erasing by value would also remove other
  // sleepers' equal deadlines.
  deadlines_.erase(deadlines_.find(deadline));
  changed_.notify_all();
}

bool VirtualClock::WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv,
                           uint32_t timeout_ms, const std::function<bool()>& done) {
  // The waiter sleeps on its own condition variable. Moving time notifies it, but without the
  // waiter's mutex a notification can fall between its look at the time and its wait, so it also
  // looks again after short real-time slices.
  const bool part = CallerTakesPart();
  uint64_t deadline;
  std::list<Idle>::iterator wait;
  {
    std::lock_guard<os::Mutex> g(mu_);
    deadline = now_ms_ + timeout_ms;
    deadlines_.insert(deadline);
    wait_cvs_.insert(&cv);
    ++waiters_;
    if (part) wait = BeginIdle(&cv, deadline);
    changed_.notify_all();
  }
  bool result;
  for (;;) {
    result = done();
    if (result) break;
    {
      std::lock_guard<os::Mutex> g(mu_);
      // The condition was checked just before, so it wins over an expired deadline, and a timeout
      // of 0 still gets one look. Leaving here returns false.
      if (now_ms_ >= deadline) break;
      // Idle from here on: whoever makes `done` true does it under `lock`, which this thread holds
      // until it waits, and wakes it through Wake() or EndParticipant().
      if (part) SetIdle(*wait, true);
    }
    cv.wait_for(lock, std::chrono::milliseconds(2));  // woken early when time moves
  }
  {
    std::lock_guard<os::Mutex> g(mu_);
    --waiters_;
    deadlines_.erase(deadlines_.find(deadline));
    wait_cvs_.erase(wait_cvs_.find(&cv));
    if (part) EndIdle(wait);
    changed_.notify_all();
  }
  return result;
}

void VirtualClock::Advance(uint64_t ms) {
  std::lock_guard<os::Mutex> g(mu_);
  // Jumps in one go, without waiting for quiet: a sleeper due at 300 wakes to see 1000 after
  // Advance(1000) from 0.
  now_ms_ += ms;
  ReleaseDue();
  changed_.notify_all();
  for (os::CondVar* cv : wait_cvs_) cv->notify_all();
}

bool VirtualClock::AdvanceToNextDeadline() {
  std::lock_guard<os::Mutex> g(mu_);
  if (deadlines_.empty()) return false;
  const uint64_t next = *deadlines_.begin();
  if (next > now_ms_) now_ms_ = next;
  ReleaseDue();
  changed_.notify_all();
  for (os::CondVar* cv : wait_cvs_) cv->notify_all();
  return true;
}

uint64_t VirtualClock::NextDeadline() {
  std::lock_guard<os::Mutex> g(mu_);
  // May be a time already passed, while the waiter it belongs to has yet to wake and remove it.
  return deadlines_.empty() ? UINT64_MAX : *deadlines_.begin();
}

uint64_t VirtualClock::NextDeadlineAfter(uint64_t t) {
  std::lock_guard<os::Mutex> g(mu_);
  // Strictly later than t, so passing the previous result walks through the distinct deadlines.
  const auto it = deadlines_.upper_bound(t);
  return it == deadlines_.end() ? UINT64_MAX : *it;
}

int VirtualClock::Waiters() {
  std::lock_guard<os::Mutex> g(mu_);
  return waiters_;
}

void VirtualClock::AwaitWaiters(int count) {
  std::unique_lock<os::Mutex> lock(mu_);
  changed_.wait(lock, [&] { return waiters_ >= count; });
}

}  // namespace os
