// The hub link's wake-ups of the script thread: a node's wait is woken only once its condition
// holds, whether a callback's Signal makes it hold or something the condition reads changed after
// the last Signal and the stack is about to go idle. Signals that leave it false cost the script
// no look of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gki/gki.h"
#include "tests/support/hub_link.h"

namespace {

constexpr uint32_t kLongWaitMs = 600000;  // virtual: no tick comes, so only a wake ends the wait

struct Case {
  const char* name;
  bool made_true_by_signal;  // else the state changes outside Signal and the stack goes idle
};

TEST(HubLinkTest, ScriptWokenForItsConditionOnly) {
  const Case rows[] = {
      {"made true by a signal", true},
      {"true when the stack goes idle", false},
  };
  for (const Case& r : rows) {
    SCOPED_TRACE(r.name);
    stacklink::HubLink link;
    link.Start("127.0.0.1:1");
    const int busy = GKI_add_idle_condition(FALSE);
    int value = 0;                     // changed through Signal
    std::atomic<bool> outside{false};  // changed without one
    std::atomic<int> script_checks{0}, all_checks{0};
    const std::thread::id script = std::this_thread::get_id();
    std::thread callbacks([&] {
      // The script has looked once and waits (it looks under the link's lock, which Signal takes).
      while (all_checks.load() == 0) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) link.Signal([&] { value += 1; });
      if (r.made_true_by_signal) {
        link.Signal([&] { value = 100; });
      } else {
        outside = true;
        GKI_set_idle_condition(busy, TRUE);
      }
    });
    const bool done = link.WaitUntil(
        [&] {
          all_checks += 1;
          if (std::this_thread::get_id() == script) script_checks += 1;
          return value == 100 || outside.load();
        },
        kLongWaitMs, true);
    callbacks.join();
    EXPECT_TRUE(done);
    // Its first look, and the one after the wake that finds it true.
    EXPECT_EQ(script_checks.load(), 2);
    GKI_remove_idle_condition(busy);
    link.Stop();
  }
}

}  // namespace
