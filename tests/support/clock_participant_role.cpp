// A thread beside the script that takes part in the process clock, as the services' threads do.
//
//   clock-participant [--busy-ms N] [--sleep-ms N]
//
// The thread reads the time, is busy for --busy-ms (300) of real time without looking at the clock
// (a real sleep stands for work), reads it again, then sleeps --sleep-ms (2500) on the clock and
// reads it a third time. The script meanwhile waits for it with a limit of 20 s. Results:
// busy_moved (the time that passed while the thread was busy: none on hub time) and slept (how long
// its sleep took: exactly what it asked for, since the hub stops at the thread's deadline).
#include <chrono>
#include <thread>

#include "os/clock.h"
#include "tests/support/node/node.h"

namespace {

bool g_done = false;

int Run(node::Node& node) {
  const auto busy = std::chrono::milliseconds(node.Number("busy-ms", 300));
  const auto sleep_ms = static_cast<uint32_t>(node.Number("sleep-ms", 2500));
  uint64_t before = 0, after_busy = 0, after_sleep = 0;
  const uint64_t ticket = os::GetClock().AddParticipant();
  std::thread worker([&] {
    os::BindParticipant(ticket);
    before = node.NowMs();
    std::this_thread::sleep_for(busy);
    after_busy = node.NowMs();
    os::GetClock().SleepMs(sleep_ms);
    after_sleep = node.NowMs();
    node.Signal([] { g_done = true; });
    os::EndParticipant(ticket, nullptr);
  });
  const bool done = node.Wait([] { return g_done; }, 20000);
  worker.join();
  if (!done) node.Put("error", "the thread did not end");
  node.Put("busy_moved", static_cast<long long>(after_busy - before));
  node.Put("slept", static_cast<long long>(after_sleep - after_busy));
  return 0;
}

const node::Role kParticipant("clock-participant", Run, "[--busy-ms N] [--sleep-ms N]");

}  // namespace
