/*
 * Sets thread priorities and holds the 1 ms timer resolution, keeping the last priority set and
 * the number of holds in shared detail variables.
 */
#include "os/thread.h"

#include "os/thread_common.h"
#include "os/win32/win32.h"

#include <mmsystem.h>

namespace os {

void SetCurrentThreadPriority(ThreadPriority priority) {
  int level = THREAD_PRIORITY_NORMAL;
  if (priority == ThreadPriority::kAboveNormal) level = THREAD_PRIORITY_ABOVE_NORMAL;
  if (priority == ThreadPriority::kHighest) level = THREAD_PRIORITY_HIGHEST;
  // A refused change leaves the recorded priority as it was.
  if (SetThreadPriority(GetCurrentThread(), level)) detail::current_priority = priority;
}

ThreadPriority CurrentThreadPriority() { return detail::current_priority; }

void BeginTimerResolution() {
  // Only a granted request is counted, because each one needs its own timeEndPeriod with the same
  // period.
  if (timeBeginPeriod(1) == TIMERR_NOERROR) ++detail::timer_resolution_holds;
}

void EndTimerResolution() {
  if (detail::timer_resolution_holds.load() <= 0) return;
  timeEndPeriod(1);
  --detail::timer_resolution_holds;
}

int TimerResolutionHolds() { return detail::timer_resolution_holds.load(); }

void KillMultimediaTimer(unsigned int timer_id) { timeKillEvent(timer_id); }

}  // namespace os
