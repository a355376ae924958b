// The waitable objects of host/ble_task_event.h on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/ble_task_event.h"
#include "os/clock.h"

namespace {

using host::AutoResetEvent;
using host::ManualResetEvent;
using host::Semaphore;
using host::WaitResult;

// Puts the waits on virtual time, so a limit runs out when a test moves the clock and not as real
// time passes. The clock is uninstalled in TearDown, before the member itself is destroyed.
class WaitsTest : public ::testing::Test {
 protected:
  void SetUp() override { os::SetClock(&clock_); }
  void TearDown() override { os::SetClock(nullptr); }
  os::VirtualClock clock_;
};

struct TakeCase {
  const char* name;
  // Builds the object when its row runs, with the fixture's clock already installed.
  std::function<std::shared_ptr<host::Waitable>()> make;
  std::vector<WaitResult> waits;  // three Wait(0) in a row
};

TEST_F(WaitsTest, EachKindTakesWhatItWaitedFor) {
  const TakeCase cases[] = {
      {"manual event stays set", [] { return ManualResetEvent::Create(true); },
       {WaitResult::kSignalled, WaitResult::kSignalled, WaitResult::kSignalled}},
      {"auto event resets on the wait", [] { return AutoResetEvent::Create(true); },
       {WaitResult::kSignalled, WaitResult::kTimeout, WaitResult::kTimeout}},
      {"semaphore gives one count per wait", [] { return Semaphore::Create(2, 5); },
       {WaitResult::kSignalled, WaitResult::kSignalled, WaitResult::kTimeout}},
      {"empty semaphore", [] { return Semaphore::Create(0, 5); },
       {WaitResult::kTimeout, WaitResult::kTimeout, WaitResult::kTimeout}},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<host::Waitable> object = c.make();
    // A limit of 0 polls without blocking, so the sequence shows what each wait took. A semaphore
    // created with 2 goes 2, 1, 0 and the third wait times out.
    for (WaitResult expected : c.waits) EXPECT_EQ(object->Wait(0), expected);
  }
}

TEST_F(WaitsTest, TimedWaitEndsExactlyAtItsVirtualDeadline) {
  const std::shared_ptr<AutoResetEvent> event = AutoResetEvent::Create();
  // Atomic because the test reads it while the waiter may still be running. The two plain
  // variables below are read only after join().
  std::atomic<bool> returned{false};
  WaitResult result = WaitResult::kSignalled;
  uint64_t returned_at = 0;
  std::thread waiter([&] {
    result = event->Wait(10000);
    returned_at = os::GetClock().NowMs();
    returned = true;
  });
  // The waiter must be blocked before time moves. If the clock advanced first, the 10000 ms would
  // count from a later start and the deadline would no longer be 10000.
  clock_.AwaitWaiters(1);
  clock_.Advance(9999);
  EXPECT_FALSE(returned.load());
  clock_.Advance(1);
  waiter.join();
  EXPECT_EQ(result, WaitResult::kTimeout);
  EXPECT_EQ(returned_at, 10000u);
}

TEST_F(WaitsTest, SetFromAnotherThreadWakesOneAutoWaiterBeforeTheTimeOut) {
  const std::shared_ptr<AutoResetEvent> event = AutoResetEvent::Create();
  // Starts as the opposite of the expected result, so the check passes only if the waiter stored
  // its own.
  WaitResult result = WaitResult::kTimeout;
  std::thread waiter([&] { result = event->Wait(30000); });
  clock_.AwaitWaiters(1);
  ASSERT_TRUE(event->Set());
  waiter.join();
  EXPECT_EQ(result, WaitResult::kSignalled);
  // Time never moved, so the signal ended the wait and not the 30000 ms limit.
  EXPECT_EQ(clock_.NowMs(), 0u);
  // The waiter took the signal.
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
}

// A thread that takes part in the clock counts as waiting while it waits for an object (with or
// without a limit), and the Set or Release that ends its wait counts it as running again at once:
// time moves only after it has looked at the clock.
TEST_F(WaitsTest, AWaiterTakingPartIsIdleUntilTheObjectIsSignalled) {
  struct Row {
    const char* name;
    uint32_t timeout_ms;
    std::function<std::shared_ptr<host::Waitable>()> make;
    // Casts back to the concrete type, so it must match the type that make builds in the same row.
    std::function<void(host::Waitable&)> signal;
  };
  const Row rows[] = {
      {"manual, no limit", host::kWaitInfinite, [] { return ManualResetEvent::Create(); },
       [](host::Waitable& w) { static_cast<ManualResetEvent&>(w).Set(); }},
      {"auto, 60 s", 60000, [] { return AutoResetEvent::Create(); },
       [](host::Waitable& w) { static_cast<AutoResetEvent&>(w).Set(); }},
      {"semaphore, no limit", host::kWaitInfinite, [] { return Semaphore::Create(0, 1); },
       [](host::Waitable& w) { static_cast<Semaphore&>(w).Release(1, nullptr); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::shared_ptr<host::Waitable> object = r.make();
    WaitResult result = WaitResult::kTimeout;
    // Stays at this value if the waiter never gets to read the clock.
    uint64_t seen = UINT64_MAX;
    // Taken before the thread starts, so the clock already counts the participant while the thread
    // is still on its way to its wait.
    const uint64_t ticket = clock_.AddParticipant();
    std::thread waiter([&] {
      os::BindParticipant(ticket);
      result = object->Wait(r.timeout_ms);
      seen = clock_.NowMs();
      // Gives the clock a next point to step to. Time can reach it only after the line above has
      // recorded the moment of waking.
      clock_.SleepMs(1000);
      os::EndParticipant(ticket, nullptr);
    });
    // (Bounded only so that a wait the clock does not see fails instead of hanging.)
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!clock_.Quiet() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(clock_.Quiet());
    // No time has passed in this row so far. The signal has to make the waiter count as running at
    // once, or the step below could move time before the waiter reads the clock.
    r.signal(*object);
    const bool stepped = clock_.StepWhenQuiet();
    EXPECT_TRUE(stepped) << "time was free to move before the woken thread looked";
    // After a refused step the waiter is still in its sleep, or on its way there. Ending that
    // sleep by hand lets join() return, so the test reports a failure instead of hanging.
    if (!stepped) {
      clock_.AwaitWaiters(1);
      clock_.Advance(1000);
    }
    waiter.join();
    EXPECT_EQ(result, WaitResult::kSignalled);
    // Compares a difference because the clock runs on from row to row: the first row sees 0 and
    // ends at 1000, the second sees 1000 and ends at 2000.
    EXPECT_EQ(seen, clock_.NowMs() - 1000);
  }
}

TEST_F(WaitsTest, SemaphoreReportsItsPreviousCountAndKeepsItsMaximum) {
  const std::shared_ptr<Semaphore> sem = Semaphore::Create(1, 3);
  // No count is ever -1, so the first check proves that Release wrote the value.
  int32_t previous = -1;
  ASSERT_TRUE(sem->Release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(sem->Release(2, &previous));  // 2 + 2 > 3
  EXPECT_EQ(previous, 1);                    // untouched by a refused release
  ASSERT_TRUE(sem->Release(1, &previous));
  EXPECT_EQ(previous, 2);
  EXPECT_FALSE(sem->Release(0, nullptr));
  // The accepted releases took the count from 1 to 2 to 3, its maximum. Exactly three waits
  // succeed, which also shows that the refused releases added nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sem->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(sem->Wait(0), WaitResult::kTimeout);
}

TEST_F(WaitsTest, WaitForAnyTakesOnlyTheFirstSignalledObject) {
  const std::shared_ptr<AutoResetEvent> a = AutoResetEvent::Create();
  const std::shared_ptr<AutoResetEvent> b = AutoResetEvent::Create(true);
  const std::shared_ptr<AutoResetEvent> c = AutoResetEvent::Create(true);
  // b and c are both set, and the lower index wins. Only b is reset by this wait.
  host::WaitAnyResult r = host::WaitForAny({a.get(), b.get(), c.get()}, 0);
  EXPECT_EQ(r.result, WaitResult::kSignalled);
  EXPECT_EQ(r.index, 1);
  r = host::WaitForAny({a.get(), b.get(), c.get()}, 0);
  EXPECT_EQ(r.index, 2);  // b was taken, c was left alone
  // Both signals are used up by now, so the poll times out and the index is -1, which names no
  // object.
  r = host::WaitForAny({a.get(), b.get(), c.get()}, 0);
  EXPECT_EQ(r.result, WaitResult::kTimeout);
  EXPECT_EQ(r.index, -1);
}

TEST_F(WaitsTest, WaitForAnyWakesOnAnyObjectSetFromAnotherThread) {
  const std::shared_ptr<ManualResetEvent> enabled = ManualResetEvent::Create();
  const std::shared_ptr<Semaphore> keys = Semaphore::Create(0, 1);
  host::WaitAnyResult r{WaitResult::kTimeout, -1};
  // The list holds raw pointers. The shared pointers above keep the objects alive until the waiter
  // has been joined.
  std::thread waiter([&] { r = host::WaitForAny({enabled.get(), keys.get()}, 10000); });
  clock_.AwaitWaiters(1);
  ASSERT_TRUE(keys->Release(1, nullptr));
  waiter.join();
  EXPECT_EQ(r.result, WaitResult::kSignalled);
  EXPECT_EQ(r.index, 1);
  // The wait in the other thread took the single count, just as a direct Wait would have.
  EXPECT_EQ(keys->Wait(0), WaitResult::kTimeout);
}

TEST_F(WaitsTest, CloseFailsABlockedWaiterAndEveryLaterUse) {
  const std::shared_ptr<AutoResetEvent> event = AutoResetEvent::Create();
  const std::shared_ptr<Semaphore> sem = Semaphore::Create(1, 1);
  host::WaitAnyResult r{WaitResult::kSignalled, 0};
  std::thread waiter([&] { r = host::WaitForAny({event.get()}, host::kWaitInfinite); });
  // There is no AwaitWaiters before this on purpose of order: Close may come before or after the
  // waiter blocks, and both orders must end the unlimited wait with kFailed.
  event->Close();
  waiter.join();
  EXPECT_EQ(r.result, WaitResult::kFailed);
  EXPECT_FALSE(event->Set());
  // A closed object fails the whole wait even when another one is ready.
  EXPECT_EQ(host::WaitForAny({sem.get(), event.get()}, 0).result, WaitResult::kFailed);
  sem->Close();
  EXPECT_FALSE(sem->Release(1, nullptr));
  EXPECT_EQ(sem->Wait(0), WaitResult::kFailed);
}

}  // namespace
