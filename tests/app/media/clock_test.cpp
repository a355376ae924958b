// The media clock on a hand-ticked stand-in for the system's timer (resolution chosen from the slot
// period and the device range, slots firing on the events that keep their average period, counted
// starts and stops), and once on the system timer under a virtual process clock (no drift).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/media/btui_av_timer.h"
#include "os/clock.h"

namespace {

struct FakeOs {
  os::TimerCaps caps{1, 1000000};
  bool caps_ok = true;
  bool begin_ok = true;
  bool create_ok = true;
  std::vector<uint32_t> begun, ended, created, killed;
  uint32_t next_id = 100;
  uint32_t live = 0;
} g_os;

const tBTUI_AV_TIMER_OS kFake = {
    [](os::TimerCaps* c) {
      *c = g_os.caps;
      return g_os.caps_ok;
    },
    [](uint32_t ms) {
      g_os.begun.push_back(ms);
      return g_os.begin_ok;
    },
    [](uint32_t ms) { g_os.ended.push_back(ms); },
    [](uint32_t ms) {
      g_os.created.push_back(ms);
      return g_os.live = g_os.create_ok ? ++g_os.next_id : 0;
    },
    [](uint32_t id) {
      g_os.killed.push_back(id);
      if (id == g_os.live) g_os.live = 0;
    },
};

int g_fired = 0;

class MediaClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_os = FakeOs{};
    g_fired = 0;
    btui_av_timer_set_os(&kFake);
    btui_av_timer_init();
    btui_av_timer_cb.slot[0].p_cback = [] { ++g_fired; };
  }
  void TearDown() override { btui_av_timer_set_os(nullptr); }
};

TEST_F(MediaClockTest, SlotFiresOnTheEventsThatKeepItsPeriod) {
  ASSERT_TRUE(btui_av_start_timer(0, 42));
  EXPECT_EQ(btui_av_timer_cb.resolution, 8u);
  std::vector<int> fired_on;
  for (int event = 1; event <= 40; ++event) {
    const int before = g_fired;
    btui_av_timer_event(g_os.live);
    if (g_fired != before) fired_on.push_back(event);
  }
  EXPECT_EQ(fired_on, (std::vector<int>{6, 11, 16, 22, 27, 32, 37}));
  // Events of a timer that is no longer the clock's do nothing.
  btui_av_timer_event(g_os.live + 1);
  btui_av_timer_cb.slot[0].remaining_ms = 0;
  btui_av_timer_event(g_os.live + 1);
  EXPECT_EQ(g_fired, 7);
}

TEST_F(MediaClockTest, FirstStartResolutionWithinTheDeviceRange) {
  struct Case {
    UINT32 ms, dev_min, dev_max, want;
  };
  const Case cases[] = {
      {42, 1, 1000000, 8}, {1000, 1, 1000000, 100}, {3, 1, 1000000, 1}, {3, 2, 1000000, 2},
      {100, 10, 1000000, 20}, {42, 1, 5, 5}, {200, 1, 40, 40},
  };
  for (const Case& c : cases) {
    SetUp();
    g_os.caps = {c.dev_min, c.dev_max};
    ASSERT_TRUE(btui_av_start_timer(0, c.ms));
    EXPECT_EQ(btui_av_timer_cb.resolution, c.want) << c.ms << " ms";
    EXPECT_EQ(g_os.created, std::vector<uint32_t>{c.want}) << c.ms << " ms";
    EXPECT_EQ(g_os.begun, std::vector<uint32_t>{c.want}) << c.ms << " ms";
  }
  // The system refusing: no timer, nothing begun that is not ended.
  SetUp();
  g_os.caps_ok = false;
  EXPECT_FALSE(btui_av_start_timer(0, 42));
  SetUp();
  g_os.begin_ok = false;
  EXPECT_FALSE(btui_av_start_timer(0, 42));
  EXPECT_TRUE(g_os.created.empty());
  EXPECT_EQ(btui_av_timer_cb.start_count, 0);
  SetUp();
  g_os.create_ok = false;
  EXPECT_FALSE(btui_av_start_timer(0, 42));
  EXPECT_EQ(g_os.ended, g_os.begun);
  EXPECT_EQ(btui_av_timer_cb.start_count, 0);
}

TEST_F(MediaClockTest, LaterStartsOnlyLowerTheResolutionAndStopsAreCounted) {
  ASSERT_TRUE(btui_av_start_timer(0, 100));  // 20 ms
  const uint32_t first = g_os.live;
  ASSERT_TRUE(btui_av_start_timer(1, 30));  // finer: the timer is made again at 6 ms
  EXPECT_EQ(btui_av_timer_cb.resolution, 6u);
  EXPECT_EQ(g_os.created, (std::vector<uint32_t>{20, 6}));
  EXPECT_EQ(g_os.killed, std::vector<uint32_t>{first});
  ASSERT_TRUE(btui_av_start_timer(0, 42));  // coarser: kept
  EXPECT_EQ(btui_av_timer_cb.resolution, 6u);
  ASSERT_TRUE(btui_av_start_timer(0, 4));  // 4 / 5 is 0: held at the device minimum, not 0
  EXPECT_EQ(btui_av_timer_cb.resolution, 1u);
  EXPECT_EQ(g_os.created.size(), 3u);
  EXPECT_EQ(g_os.begun, std::vector<uint32_t>{20});  // asked of the system only once
  // Four starts, four stops: only the last ends the timer, with the value first begun.
  for (int i = 0; i < 3; ++i) btui_av_stop_timer(0);
  EXPECT_NE(btui_av_timer_cb.timer_id, 0u);
  EXPECT_TRUE(g_os.ended.empty());
  btui_av_stop_timer(0);
  EXPECT_EQ(btui_av_timer_cb.timer_id, 0u);
  EXPECT_EQ(g_os.ended, std::vector<uint32_t>{20});
  EXPECT_EQ(g_os.live, 0u);
  btui_av_stop_timer(0);  // one stop too many changes nothing
  EXPECT_EQ(g_os.ended.size(), 1u);
  EXPECT_EQ(g_os.killed.size(), 3u);
}

// The stand-in system timer runs on the process clock; the Windows one on real time.
#ifndef _WIN32
TEST(MediaClockDrift, SystemTimerOnVirtualTimeKeepsTheAveragePeriod) {
  os::VirtualClock clock;
  os::SetClock(&clock);
  btui_av_timer_set_os(nullptr);
  btui_av_timer_init();
  static std::atomic<int> fired{0};
  fired = 0;
  btui_av_timer_cb.slot[0].p_cback = [] { ++fired; };
  const uint64_t t0 = clock.NowMs();
  ASSERT_TRUE(btui_av_start_timer(0, 42));
  while (clock.NowMs() < t0 + 60000) ASSERT_TRUE(clock.StepWhenQuiet());
  clock.AwaitQuiet();
  btui_av_stop_timer(0);
  os::SetClock(nullptr);
  EXPECT_TRUE(fired == 1428 || fired == 1429) << fired;
}

// Starts and stops from a task, a slot that restarts itself from the timer's thread (as the end of
// a file does), and the events: the clock stays whole (run under the thread sanitizer).
TEST(MediaClockThreads, StartStopAndEventsFromThreeThreads) {
  os::VirtualClock clock;
  os::SetClock(&clock);
  btui_av_timer_set_os(nullptr);
  btui_av_timer_init();
  static std::atomic<int> fired{0};
  fired = 0;
  btui_av_timer_cb.slot[0].p_cback = [] {
    ++fired;
    btui_av_stop_timer(0);
    btui_av_start_timer(0, 42);
  };
  ASSERT_TRUE(btui_av_start_timer(0, 42));
  std::atomic<bool> done{false};
  std::thread task([&] {
    for (int i = 0; i < 200; ++i) {
      btui_av_start_timer(1, 30 + i % 20);
      btui_av_stop_timer(1);
    }
    done = true;
  });
  for (int i = 0; i < 5000 && (!done || fired < 20); ++i) clock.StepWhenQuiet();
  task.join();
  clock.AwaitQuiet();  // the timer thread is at rest: no callback runs while the clean-up reads the block
  while (btui_av_timer_cb.timer_id != 0) btui_av_stop_timer(0);
  clock.AwaitQuiet();
  os::SetClock(nullptr);
  EXPECT_GE(fired, 20);
}
#endif

}  // namespace
