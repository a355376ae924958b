// The mutexes and condition variable of os/sync.h behave as the standard ones they stand in for:
// under Wine they are the system's own lock and condition variable.
#include "os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SyncTest, ANotifiedWaiterSeesTheChangeAndATimedWaitEndsAtItsDeadline) {
  os::Mutex mu;
  os::CondVar cv;
  bool ready = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    std::lock_guard<os::Mutex> g(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock<os::Mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ready; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  setter.join();

  // Nobody notifies: the wait ends no earlier than asked and reports the condition still false,
  // with the lock held again.
  std::unique_lock<os::Mutex> lock(mu);
  const auto start = steady_clock::now();
  EXPECT_FALSE(cv.wait_for(lock, milliseconds(30), [] { return false; }));
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(cv.wait_until(lock, steady_clock::now() - milliseconds(1)), std::cv_status::timeout);
}

TEST(SyncTest, OneNotifyWakesOneWaiterAndTheMutexExcludesOtherThreads) {
  os::Mutex mu;
  os::CondVar cv;
  int tokens = 0;
  std::atomic<int> woken{0};
  std::thread a([&] {
    std::unique_lock<os::Mutex> lock(mu);
    cv.wait(lock, [&] { return tokens > 0; });
    --tokens;
    ++woken;
  });
  std::thread b([&] {
    std::unique_lock<os::Mutex> lock(mu);
    cv.wait(lock, [&] { return tokens > 0; });
    --tokens;
    ++woken;
  });
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    std::lock_guard<os::Mutex> g(mu);
    ++tokens;
    cv.notify_one();
  }
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(tokens, 0);

  // Held here, the mutex cannot be taken by another thread; free, it can.
  std::unique_lock<os::Mutex> held(mu);
  bool other_got_it = true;
  std::thread([&] { other_got_it = mu.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  held.unlock();
  std::thread([&] {
    other_got_it = mu.try_lock();
    if (other_got_it) mu.unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(SyncTest, TheRecursiveMutexNestsOnItsThreadAndIsFreeOnlyAfterTheLastUnlock) {
  os::RecursiveMutex mu;
  mu.lock();
  EXPECT_TRUE(mu.try_lock());
  mu.lock();
  auto other_can_take = [&] {
    bool got = false;
    std::thread([&] {
      got = mu.try_lock();
      if (got) mu.unlock();
    }).join();
    return got;
  };
  mu.unlock();
  mu.unlock();
  EXPECT_FALSE(other_can_take());
  mu.unlock();
  EXPECT_TRUE(other_can_take());
}

}  // namespace
