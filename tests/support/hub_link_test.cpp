// The hub link's wake-ups of the script thread: a node's wait is woken only once its condition
// holds, whether a callback's Signal makes it hold or something the condition reads changed after
// the last Signal and the stack is about to go idle. Signals that leave it false cost the script
// no look of its own, and the "true" found on the signalling side is the wait's answer: the
// condition is not asked again, so one that takes what it waits for takes it once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gki/gki.h"
#include "tests/support/hub_link.h"

namespace {

constexpr uint32_t kLongWaitMs = 600000;  // virtual: no tick comes, so only a wake ends the wait

// The one task of the stack: waits for an event that never comes, so GKI is idle when every idle
// condition holds.
UINT32 WaitingTask(UINT32) {
  for (;;) GKI_wait(0x0200, 0);
  return 0;
}

struct Case {
  const char* name;
  bool made_true_by_signal;  // else the state changes outside Signal and the stack goes idle
};

TEST(HubLinkTest, ScriptWokenForItsConditionOnly) {
  const Case rows[] = {
      {"made true by a signal", true},
      {"true when the stack goes idle", false},
  };
  GKI_init();
  GKI_unlock();
  ASSERT_EQ(GKI_create_task(WaitingTask, 1, "waiting", nullptr, 0), GKI_SUCCESS);
  for (const Case& r : rows) {
    SCOPED_TRACE(r.name);
    stacklink::HubLink link;
    link.Start("127.0.0.1:1");
    const int busy = GKI_add_idle_condition(FALSE);
    int value = 0;                     // changed through Signal
    std::atomic<bool> outside{false};  // changed without one
    std::atomic<int> script_checks{0}, all_checks{0}, true_answers{0};
    int script_checks_while_false = -1;
    const std::thread::id script = std::this_thread::get_id();
    std::thread callbacks([&] {
      // The script has looked once and waits (it looks under the link's lock, which Signal takes).
      while (all_checks.load() == 0) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) link.Signal([&] { value += 1; });
      // The stack goes idle: the condition is asked once more, here. A script that had been woken
      // would look on its own thread instead.
      const int asked = all_checks.load();
      GKI_set_idle_condition(busy, TRUE);
      // (Bounded only so that a link that never looks again fails instead of hanging.)
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (all_checks.load() == asked && script_checks.load() < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      script_checks_while_false = script_checks.load();
      GKI_set_idle_condition(busy, FALSE);
      if (r.made_true_by_signal) {
        link.Signal([&] { value = 100; });
      } else {
        link.Signal([&] { value += 1; });
        outside = true;
        GKI_set_idle_condition(busy, TRUE);
      }
    });
    const bool done = link.WaitUntil(
        [&] {
          all_checks += 1;
          if (std::this_thread::get_id() == script) script_checks += 1;
          const bool holds = value == 100 || outside.load();
          if (holds) true_answers += 1;
          return holds;
        },
        kLongWaitMs, true);
    callbacks.join();
    EXPECT_TRUE(done);
    // Its first look only: the wake carries the signalling side's answer.
    EXPECT_EQ(script_checks_while_false, 1);
    EXPECT_EQ(script_checks.load(), 1);
    EXPECT_EQ(true_answers.load(), 1);
    GKI_remove_idle_condition(busy);
    link.Stop();
  }
  GKI_shutdown();
}

}  // namespace
