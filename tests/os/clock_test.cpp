#include "os/clock.h"

#include <gtest/gtest.h>

#include <future>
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
  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;

  auto timed_out = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(mu);
    return clock.WaitFor(lock, cv, 10000, [&] { return flag; });
  });
  clock.AwaitWaiters(1);
  EXPECT_TRUE(clock.AdvanceToNextDeadline());
  EXPECT_FALSE(timed_out.get());
  EXPECT_EQ(clock.NowMs(), 10000u);
  EXPECT_FALSE(clock.AdvanceToNextDeadline());  // nobody waits any more

  auto signalled = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(mu);
    return clock.WaitFor(lock, cv, 10000, [&] { return flag; });
  });
  clock.AwaitWaiters(1);
  {
    std::lock_guard<std::mutex> g(mu);
    flag = true;
  }
  cv.notify_all();
  EXPECT_TRUE(signalled.get());
  EXPECT_EQ(clock.NowMs(), 10000u);  // no virtual time passed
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
