#include "os/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

TEST(VirtualClock, AdvancingWakesSleepersAtTheirDeadline) {
  os::VirtualClock clock;
  auto sleeper = std::async(std::launch::async, [&] {
    clock.SleepMs(500);
    return clock.NowMs();
  });
  clock.AwaitWaiters(1);
  clock.Advance(499);
  EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.Advance(1);
  EXPECT_EQ(sleeper.get(), 500u);
  EXPECT_EQ(clock.Waiters(), 0);
}

TEST(VirtualClock, WaitForEndsOnConditionOrOnVirtualDeadline) {
  os::VirtualClock clock;
  os::Mutex mu;
  os::CondVar cv;
  bool flag = false;

  auto timed_out = std::async(std::launch::async, [&] {
    std::unique_lock<os::Mutex> lock(mu);
    return clock.WaitFor(lock, cv, 10000, [&] { return flag; });
  });
  clock.AwaitWaiters(1);
  EXPECT_TRUE(clock.AdvanceToNextDeadline());
  EXPECT_FALSE(timed_out.get());
  EXPECT_EQ(clock.NowMs(), 10000u);
  EXPECT_FALSE(clock.AdvanceToNextDeadline());  // nobody waits any more

  auto signalled = std::async(std::launch::async, [&] {
    std::unique_lock<os::Mutex> lock(mu);
    return clock.WaitFor(lock, cv, 10000, [&] { return flag; });
  });
  clock.AwaitWaiters(1);
  {
    std::lock_guard<os::Mutex> g(mu);
    flag = true;
  }
  cv.notify_all();
  EXPECT_TRUE(signalled.get());
  EXPECT_EQ(clock.NowMs(), 10000u);  // no virtual time passed
}

// A participant counts from its ticket to its end, and is idle only while it waits on the clock
// and time has not released it: moving time makes it running again until it waits once more.
TEST(VirtualClock, ParticipantsAreQuietOnlyWhileTheyWaitOnTheClock) {
  os::VirtualClock clock;
  std::promise<void> gate;
  const uint64_t ticket = clock.AddParticipant();
  EXPECT_FALSE(clock.Quiet());  // not started yet, but counted
  std::thread worker([&, ticket] {
    os::BindParticipant(ticket);
    clock.SleepMs(100);
    gate.get_future().wait();  // busy as far as the clock knows
    os::EndParticipant(ticket, nullptr);
  });
  clock.AwaitQuiet();
  EXPECT_TRUE(clock.StepWhenQuiet());
  EXPECT_EQ(clock.NowMs(), 100u);
  EXPECT_FALSE(clock.Quiet());
  gate.set_value();
  EXPECT_FALSE(clock.StepWhenQuiet());  // ended, and nobody waits on time
  worker.join();
  EXPECT_TRUE(clock.Quiet());
}

// A thread that waits for another's end runs before time moves on: the end wakes it as running,
// so its wait cannot time out behind the other's back.
TEST(VirtualClock, AParticipantsEndWakesItsJoinerBeforeTimeMoves) {
  os::VirtualClock clock;
  os::Mutex mu;
  os::CondVar ended;
  bool done = false;
  const uint64_t joiner_ticket = clock.AddParticipant();
  const uint64_t worker_ticket = clock.AddParticipant();
  std::promise<std::pair<bool, uint64_t>> joined;
  std::thread joiner([&, joiner_ticket] {
    os::BindParticipant(joiner_ticket);
    std::unique_lock<os::Mutex> lock(mu);
    const bool result = clock.WaitFor(lock, ended, 1000, [&] { return done; });
    joined.set_value({result, clock.NowMs()});
    lock.unlock();
    os::EndParticipant(joiner_ticket, nullptr);
  });
  std::thread worker([&, worker_ticket] {
    os::BindParticipant(worker_ticket);
    clock.SleepMs(10);
    {
      std::lock_guard<os::Mutex> g(mu);
      done = true;
      ended.notify_all();
    }
    os::EndParticipant(worker_ticket, &ended);
  });
  while (clock.StepWhenQuiet()) {
  }
  joiner.join();
  worker.join();
  EXPECT_EQ(joined.get_future().get(), std::make_pair(true, uint64_t{10}));
  EXPECT_EQ(clock.NowMs(), 10u);
}

TEST(VirtualClock, LocalTimeRollsOverDaysMonthsAndYears) {
  os::VirtualClock clock(os::LocalTime{2024, 12, 31, 23, 59, 59, 999, 2});
  auto t = clock.LocalNow();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.millisecond, 999);
  clock.Advance(1);
  t = clock.LocalNow();
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
            (std::vector<int>{2025, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(t.day_of_week, 3);  // Wednesday
  clock.Advance(59ull * 86400000);  // to 1 March 2025 (no leap day)
  t = clock.LocalNow();
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
}

TEST(VirtualClock, InstalledClockIsTheProcessClock) {
  os::VirtualClock clock;
  os::SetClock(&clock);
  clock.Advance(1234);
  EXPECT_EQ(os::GetClock().NowMs(), 1234u);
  os::SetClock(nullptr);
  EXPECT_NE(&os::GetClock(), &clock);
}

}  // namespace

#include "os/periodic_timer.h"
#include "os/sync.h"

namespace {

// The first tick after the first delay, then one a period, each at its virtual deadline; nothing
// after Stop().
TEST(PeriodicTimer, TicksAtFirstDelayThenEveryPeriodOnVirtualTime) {
  os::VirtualClock clock;
  os::SetClock(&clock);
  os::Mutex mu;
  os::CondVar cv;
  std::vector<uint64_t> ticks;
  {
    os::PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(5000, 2000, [&] {
      std::lock_guard<os::Mutex> lock(mu);
      ticks.push_back(clock.NowMs());
      cv.notify_all();
    }));
    auto await_ticks = [&](size_t n) {
      std::unique_lock<os::Mutex> lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(10), [&] { return ticks.size() >= n; });
    };
    clock.AwaitQuiet();
    clock.Advance(4999);
    clock.AwaitQuiet();
    {
      std::lock_guard<os::Mutex> lock(mu);
      EXPECT_TRUE(ticks.empty());
    }
    for (size_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(clock.StepWhenQuiet());
      ASSERT_TRUE(await_ticks(n));
    }
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    clock.Advance(10000);
  }
  os::SetClock(nullptr);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{5000, 7000, 9000}));
}

}  // namespace
