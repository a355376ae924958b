// Drives a stack that runs on a virtual clock from a test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "gki/gki.h"
#include "os/clock.h"

namespace stacktest {

// Runs `call` on another thread and moves `clock` to its next deadline whenever the stack has
// nothing to do, until the call returns; returns what `call` returned.
inline int RunOnVirtualTime(os::VirtualClock& clock, const std::function<int()>& call) {
  std::atomic<bool> done{false};
  int result = 0;
  std::thread t([&] {
    result = call();
    done = true;
  });
  while (!done.load()) {
    // Let the stack finish what it can before time moves (bounded: GKI may have no tasks yet).
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (GKI_is_idle() == FALSE && std::chrono::steady_clock::now() < settle)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done.load()) clock.AdvanceToNextDeadline();
  }
  t.join();
  return result;
}

}  // namespace stacktest
