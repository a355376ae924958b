#include <mutex>
#include <vector>

#include "gki_fixture.h"
#include "os/sync.h"

namespace gki_test {
namespace {

class GkiTimerTest : public GkiTest {
 protected:
  static void OnTick(BOOLEAN start) {
    std::lock_guard<os::Mutex> g(tick_mu_);
    tick_calls_.push_back(start != FALSE);
  }
  static std::vector<bool> TickCalls() {
    std::lock_guard<os::Mutex> g(tick_mu_);
    return tick_calls_;
  }
  void SetUp() override {
    GkiTest::SetUp();
    std::lock_guard<os::Mutex> g(tick_mu_);
    tick_calls_.clear();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) GKI_timer_update(1);
  }

  static inline os::Mutex tick_mu_;
  static inline std::vector<bool> tick_calls_;
  std::atomic<int> fired_{0};
  std::atomic<int> fired_at_[8] = {};
};

// The tick is driven by hand: each GKI_timer_update(1) is one 10 ms tick, and after each the test
// waits until the task has handled what the tick sent it.
TEST_F(GkiTimerTest, TaskTimersWakeTheirTask) {
  struct Row {
    UINT8 tnum;
    INT32 ticks;
    BOOLEAN continuous;
    int updates;
    std::vector<int> fired_at;  // tick numbers of the expiries
  };
  const Row rows[] = {
      {0, 5, TRUE, 16, {5, 10, 15}},  // every 50 ms
      {0, 0, FALSE, 4, {1}},          // 0 ticks is a 1-tick one-shot
      {2, 3, FALSE, 8, {3}},
      {1, 1, TRUE, 3, {1, 2, 3}},
      {3, 2, TRUE, 6, {}},  // no timer 3: nothing is stored
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "timer " << int(row.tnum) << " ticks " << row.ticks);
    GKI_init();
    GKI_unlock();
    fired_ = 0;
    std::atomic<int> tick{0};
    const UINT16 mask = static_cast<UINT16>(TIMER_0_EVT_MASK << row.tnum);
    StartTask(2, [&, mask] {
      GKI_start_timer(row.tnum, row.ticks, row.continuous);
      for (;;) {
        if (GKI_wait(mask, 0) == mask) fired_at_[fired_++ % 8] = tick.load();
      }
    });
    AwaitIdle();
    for (int i = 1; i <= row.updates; ++i) {
      tick = i;
      GKI_timer_update(1);
      AwaitIdle();
    }
    GKI_shutdown();
    std::vector<int> got;
    for (int i = 0; i < fired_; ++i) got.push_back(fired_at_[i]);
    EXPECT_EQ(got, row.fired_at);
  }
}

TEST_F(GkiTimerTest, TimersOfSeveralTasksShareThePeriod) {
  std::atomic<int> first_at{0}, second_at{0}, tick{0};
  StartTask(1, [&] {
    GKI_start_timer(0, 7, FALSE);
    GKI_wait(TIMER_0_EVT_MASK, 0);
    first_at = tick.load();
    GKI_wait(0x4000, 0);
  });
  AwaitIdle();
  Ticks(3);
  StartTask(2, [&] {
    GKI_start_timer(1, 2, FALSE);
    GKI_wait(TIMER_1_EVT_MASK, 0);
    second_at = tick.load();
    GKI_wait(0x4000, 0);
  });
  AwaitIdle();
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 2);
  for (int i = 4; i <= 10; ++i) {
    tick = i;
    GKI_timer_update(1);
    AwaitIdle();
  }
  EXPECT_EQ(second_at, 5);
  EXPECT_EQ(first_at, 7);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 0);
  GKI_shutdown();  // the tasks use this test's locals
}

TEST_F(GkiTimerTest, TickCallbackStopsTenTicksAfterTheLastTimer) {
  GKI_register_tick_cback(&GkiTimerTest::OnTick);
  GKI_start_timer(0, 50, TRUE);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true}));
  GKI_stop_timer(0);
  Ticks(9);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true}));
  Ticks(1);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true, false}));
  Ticks(20);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true, false}));

  // Started again within the ten ticks: the countdown is cancelled and the tick never stops.
  GKI_start_timer(0, 50, TRUE);
  GKI_stop_timer(0);
  Ticks(5);
  GKI_start_timer(0, 50, TRUE);
  Ticks(30);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true, false, true}));
  GKI_stop_timer(0);
  GKI_stop_timer(7);  // no such timer
  Ticks(10);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(GkiTimerTest, StoppingOneOfTwoTimersKeepsTheTick) {
  GKI_register_tick_cback(&GkiTimerTest::OnTick);
  GKI_start_timer(0, 5, FALSE);
  GKI_start_timer(1, 8, FALSE);
  GKI_stop_timer(0);
  Ticks(20);
  // Timer 1 expired at tick 8 and the tick runs on until a timer is stopped.
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true}));
}

TEST_F(GkiTimerTest, TickCountsComeFromTheClock) {
  clock_.Advance(12345);
  GKI_init();
  GKI_unlock();
  EXPECT_EQ(GKI_get_tick_count(), 12345u);
  EXPECT_EQ(GKI_get_os_tick_count(), 12345u);
  Ticks(3);
  EXPECT_EQ(GKI_get_tick_count(), 12348u);
  clock_.Advance(7);
  EXPECT_EQ(GKI_get_os_tick_count(), 12352u);
  EXPECT_EQ(GKI_get_tick_count(), 12348u);
}

// A stopped tick source delivers nothing, yet the count goes on with the clock; once a timer starts
// the source again, the count moves with the ticks and the timer counts from its start.
TEST_F(GkiTimerTest, TickCountFollowsTheClockWhileTheTickIsStopped) {
  GKI_register_tick_cback(&GkiTimerTest::OnTick);
  const UINT32 start = GKI_get_tick_count();
  GKI_start_timer(0, 5, TRUE);
  Ticks(3);
  GKI_stop_timer(0);
  Ticks(10);
  ASSERT_EQ(TickCalls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(GKI_get_tick_count(), start + 13);
  clock_.Advance(1239);
  EXPECT_EQ(GKI_get_tick_count(), start + 136);

  GKI_start_timer(1, 4, FALSE);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 4);
  clock_.Advance(1000);  // a late tick source: only delivered ticks count now
  EXPECT_EQ(GKI_get_tick_count(), start + 136);
  Ticks(3);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 1);
  Ticks(1);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 0);
  EXPECT_EQ(GKI_get_tick_count(), start + 140);
}

// The tick source must hear FALSE even when GKI had no reason to start it: it ticks from its own
// start, and timers may have come and gone before it registered.
TEST_F(GkiTimerTest, TickSourceThatTicksForNoTimerIsStopped) {
  GKI_register_tick_cback(&GkiTimerTest::OnTick);
  Ticks(1);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{false}));
  Ticks(5);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{false}));

  GKI_init();
  GKI_unlock();
  GKI_start_timer(0, 5, TRUE);
  GKI_stop_timer(0);  // no callback yet: nobody to tell
  GKI_register_tick_cback(&GkiTimerTest::OnTick);
  Ticks(9);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{false}));
  Ticks(1);
  EXPECT_EQ(TickCalls(), (std::vector<bool>{false, false}));
}

TEST_F(GkiTimerTest, StartTimerCountsFromTheLastUpdate) {
  GKI_start_timer(0, 10, FALSE);
  Ticks(4);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 6);
  // A shorter timer brings the next expiry forward.
  GKI_start_timer(1, 2, FALSE);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 2);
  Ticks(2);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 4);
  Ticks(4);
  EXPECT_EQ(GKI_ticks_to_next_expiry(), 0);
}

}  // namespace
}  // namespace gki_test
