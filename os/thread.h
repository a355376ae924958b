// Scheduling priority of the calling thread and the system timer resolution. On Windows these are
// the real settings; elsewhere they are only remembered, so that tests can see what was asked.
#pragma once

namespace os {

enum class ThreadPriority { kNormal, kAboveNormal, kHighest };

// Sets the calling thread's priority.
void SetCurrentThreadPriority(ThreadPriority priority);
// The priority the calling thread last set (kNormal if it never set one).
ThreadPriority CurrentThreadPriority();

// Asks for a 1 ms system timer resolution; each call is undone by one EndTimerResolution().
void BeginTimerResolution();
void EndTimerResolution();
// How many BeginTimerResolution() calls are not yet undone.
int TimerResolutionHolds();
// Stops a multimedia timer (timeKillEvent); nothing to do elsewhere.
void KillMultimediaTimer(unsigned int timer_id);

}  // namespace os
