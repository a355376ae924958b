#include "os/thread.h"

#include "os/thread_common.h"

namespace os {

// Off Windows the stack runs at the default priority and timer resolution; the requests are kept.
void SetCurrentThreadPriority(ThreadPriority priority) { detail::current_priority = priority; }
ThreadPriority CurrentThreadPriority() { return detail::current_priority; }

void BeginTimerResolution() { ++detail::timer_resolution_holds; }
void EndTimerResolution() {
  if (detail::timer_resolution_holds.load() > 0) --detail::timer_resolution_holds;
}
int TimerResolutionHolds() { return detail::timer_resolution_holds.load(); }
void KillMultimediaTimer(unsigned int) {}

}  // namespace os
