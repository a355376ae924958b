// GKI task timers, the tick bookkeeping and the delta-ordered timer lists.
#include <climits>
#include <cstdint>

#include "gki/gki_int.h"
#include "base/trace.h"
#include "os/clock.h"

namespace gki {
namespace {

// Ticks the tick source keeps running after the last task timer stopped, so that a timer started
// again soon after does not switch it off and on.
constexpr INT32 kTickStopDelay = 10;
constexpr uint64_t kTickMs = 10;
constexpr UINT16 kTimerEvent[GKI_NUM_TIMERS] = {TIMER_0_EVT_MASK, TIMER_1_EVT_MASK,
                                                TIMER_2_EVT_MASK};

UINT32 g_tick_count = 0;
// Task timers count from the start of the current period, which ends at the next expiry.
INT32 g_ticks_to_next = 0;
INT32 g_period = 0;
INT32 g_stop_countdown = 0;
SYSTEM_TICK_CBACK* g_tick_cback = nullptr;
bool g_ticking = false;
// The tick source was told to stop and delivers nothing until told to start: meanwhile the time
// counter follows the clock from the moment of the stop.
bool g_tick_stopped = false;
uint64_t g_stopped_at_ms = 0;
bool g_update_in_progress = false;
tGKI_TIMER_LIST* g_timer_queues[GKI_MAX_TIMER_QUEUES];

INT32 Saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<INT32>(v);
}

void AddActiveList(tGKI_TIMER_LIST* p_list) {
  Guard g(Lock());
  for (tGKI_TIMER_LIST* p : g_timer_queues) {
    if (p == p_list) return;
  }
  for (tGKI_TIMER_LIST*& p : g_timer_queues) {
    if (p == nullptr) {
      p = p_list;
      return;
    }
  }
}

// Whole ticks of the clock since the tick source stopped; 0 while it ticks.
UINT32 TicksWhileStopped() {
  if (!g_tick_stopped) return 0;
  return static_cast<UINT32>((os::GetClock().NowMs() - g_stopped_at_ms) / kTickMs);
}

void StopTickSource() {
  g_ticking = false;
  g_tick_stopped = true;
  g_stopped_at_ms = os::GetClock().NowMs();
  g_tick_cback(FALSE);
}

void RemoveActiveList(tGKI_TIMER_LIST* p_list) {
  Guard g(Lock());
  for (tGKI_TIMER_LIST*& p : g_timer_queues) {
    if (p == p_list) p = nullptr;
  }
}

}  // namespace

void ResetTimers() {
  g_tick_count = static_cast<UINT32>(os::GetClock().NowMs());
  g_ticks_to_next = 0;
  g_period = 0;
  g_stop_countdown = 0;
  g_tick_cback = nullptr;
  g_ticking = false;
  g_tick_stopped = false;
  g_update_in_progress = false;
  for (tGKI_TIMER_LIST*& p : g_timer_queues) p = nullptr;
}

bool AnyTaskTimerRunning() {
  for (const Task& t : g_tasks) {
    for (INT32 remaining : t.timer_remaining) {
      if (remaining > 0) return true;
    }
  }
  return false;
}

}  // namespace gki

using namespace gki;

void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  if (ticks <= 0) ticks = 1;
  const INT32 reload = is_continuous ? ticks : 0;
  Guard g(Lock());
  if (!AnyTaskTimerRunning()) {
    if (g_stop_countdown > 0) {
      g_stop_countdown = 0;
    } else {
      // What the stopped source did not count, the clock did.
      g_tick_count += TicksWhileStopped();
      g_tick_stopped = false;
      g_ticking = true;
      if (g_tick_cback != nullptr) g_tick_cback(TRUE);
    }
  }
  // Stored relative to the start of the current period, as GKI_timer_update counts.
  const INT32 remaining =
      Saturate(static_cast<int64_t>(ticks) + g_period - static_cast<int64_t>(g_ticks_to_next));
  if (tnum < GKI_NUM_TIMERS) {
    Task& t = g_tasks[GKI_get_taskid()];
    t.timer_remaining[tnum] = remaining;
    t.timer_reload[tnum] = reload;
  }
  if (g_period == 0 || (ticks < g_ticks_to_next && g_ticks_to_next > 0)) {
    g_period = Saturate(static_cast<int64_t>(g_period) + ticks - g_ticks_to_next);
    g_ticks_to_next = ticks;
  }
}

void GKI_stop_timer(UINT8 tnum) {
  if (tnum >= GKI_NUM_TIMERS) return;
  Guard g(Lock());
  Task& t = g_tasks[GKI_get_taskid()];
  t.timer_remaining[tnum] = 0;
  t.timer_reload[tnum] = 0;
  if (!AnyTaskTimerRunning() && g_tick_cback != nullptr && g_ticking && g_stop_countdown == 0) {
    g_stop_countdown = kTickStopDelay;
  }
}

void GKI_timer_update(INT32 ticks_since_last_update) {
  const INT32 ticks = ticks_since_last_update;
  Guard g(Lock());
  g_tick_count += static_cast<UINT32>(ticks);
  g_ticks_to_next = Saturate(static_cast<int64_t>(g_ticks_to_next) - ticks);
  // GKI_send_event below may bring a caller back in here.
  if (g_update_in_progress) return;
  g_update_in_progress = true;

  // A source that ticks although no timer has asked for it since GKI_init (it starts ticking on
  // its own) stops right away.
  if (g_tick_cback != nullptr && !g_ticking && !g_tick_stopped) StopTickSource();

  if (g_stop_countdown > 0) {
    if (ticks >= g_stop_countdown) {
      if (g_tick_cback != nullptr) {
        StopTickSource();
      } else {
        g_ticking = false;
      }
      g_stop_countdown = 0;
      g_update_in_progress = false;
      return;
    }
    g_stop_countdown -= ticks;
  }

  if (g_ticks_to_next > 0) {
    g_update_in_progress = false;
    return;
  }

  // The period ends now; it is longer than planned by the overshoot.
  g_period = Saturate(static_cast<int64_t>(g_period) - g_ticks_to_next);
  INT32 next = INT32_MAX;
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id) {
    Task& t = g_tasks[id];
    for (int n = 0; n < GKI_NUM_TIMERS; ++n) {
      if (t.timer_remaining[n] <= 0) continue;
      t.timer_remaining[n] -= g_period;
      if (t.timer_remaining[n] <= 0) {
        t.timer_remaining[n] = t.timer_reload[n];
        GKI_send_event(id, kTimerEvent[n]);
      }
      if (t.timer_remaining[n] > 0 && t.timer_remaining[n] < next) next = t.timer_remaining[n];
    }
  }
  g_period = g_ticks_to_next = next == INT32_MAX ? 0 : next;
  g_update_in_progress = false;
}

void GKI_register_tick_cback(SYSTEM_TICK_CBACK* p_cback) {
  Guard g(Lock());
  g_tick_cback = p_cback;
  // The last timer may have stopped before anyone was there to hear it: the countdown starts now.
  if (p_cback != nullptr && g_ticking && g_stop_countdown == 0 && !AnyTaskTimerRunning())
    g_stop_countdown = kTickStopDelay;
}

INT32 GKI_ticks_to_next_expiry(void) {
  Guard g(Lock());
  return AnyTaskTimerRunning() && g_ticks_to_next > 0 ? g_ticks_to_next : 0;
}

UINT32 GKI_get_tick_count(void) {
  Guard g(Lock());
  return g_tick_count + TicksWhileStopped();
}

UINT32 GKI_get_os_tick_count(void) { return static_cast<UINT32>(os::GetClock().NowMs()); }

// ---------------------------------------------------------------------------------------------
// Timer lists

void GKI_init_timer_list(tGKI_TIMER_LIST* p_timer_listq) {
  p_timer_listq->p_first = nullptr;
  p_timer_listq->p_last = nullptr;
  p_timer_listq->last_ticks = 0;
}

BOOLEAN GKI_timer_queue_is_empty(const tGKI_TIMER_LIST* p_timer_listq) {
  return p_timer_listq->p_first == nullptr;
}

void GKI_add_to_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_timer_listq == nullptr || p_tle == nullptr || p_tle->ticks < 0) return;
  // Linking an entry that is already linked would make a cycle; restart it instead.
  if (p_tle->in_use) {
    const INT32 ticks = p_tle->ticks;
    GKI_remove_from_timer_list(p_timer_listq, p_tle);
    if (p_tle->in_use) return;  // linked into another list: leave both lists alone
    p_tle->ticks = ticks;
  }

  tGKI_TIMER_LIST_ENT* p_walk = nullptr;
  if (p_tle->ticks < p_timer_listq->last_ticks) {
    p_walk = p_timer_listq->p_first;
    while (p_walk != nullptr && p_tle->ticks > p_walk->ticks) {
      if (p_walk->ticks > 0) p_tle->ticks -= p_walk->ticks;
      p_walk = p_walk->p_next;
    }
  }
  if (p_walk != nullptr) {
    // An entry that expires together with p_walk goes before it, and p_walk's delta becomes 0.
    p_walk->ticks -= p_tle->ticks;
    p_tle->p_next = p_walk;
    p_tle->p_prev = p_walk->p_prev;
    if (p_walk->p_prev != nullptr) {
      p_walk->p_prev->p_next = p_tle;
    } else {
      p_timer_listq->p_first = p_tle;
    }
    p_walk->p_prev = p_tle;
  } else {
    const INT32 ticks = p_tle->ticks;
    p_tle->ticks = ticks - p_timer_listq->last_ticks;
    p_tle->p_next = nullptr;
    p_tle->p_prev = p_timer_listq->p_last;
    if (p_timer_listq->p_last != nullptr) {
      p_timer_listq->p_last->p_next = p_tle;
    } else {
      p_timer_listq->p_first = p_tle;
    }
    p_timer_listq->p_last = p_tle;
    p_timer_listq->last_ticks = ticks;
  }
  p_tle->in_use = TRUE;
  AddActiveList(p_timer_listq);
}

void GKI_remove_from_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_timer_listq == nullptr || p_tle == nullptr || p_timer_listq->p_first == nullptr) return;

  const bool is_first = p_timer_listq->p_first == p_tle;
  const bool is_last = p_timer_listq->p_last == p_tle;
  const bool is_middle = !is_first && !is_last && p_tle->p_next != nullptr &&
                         p_tle->p_prev != nullptr && p_tle->p_next->p_prev == p_tle &&
                         p_tle->p_prev->p_next == p_tle;
  if (!is_first && !is_last && !is_middle) {
    // Not in this list. An entry of another list must keep its links and delta.
    if (!p_tle->in_use) {
      p_tle->p_next = p_tle->p_prev = nullptr;
      p_tle->ticks = GKI_UNUSED_LIST_ENTRY;
    }
    return;
  }

  if (p_tle->in_use) {
    // The successor takes over the delta, so that it still expires at its time.
    if (p_tle->p_next != nullptr) {
      p_tle->p_next->ticks += p_tle->ticks;
    } else {
      p_timer_listq->last_ticks -= p_tle->ticks;
    }
  }

  if (is_first) {
    p_timer_listq->p_first = p_tle->p_next;
    if (p_tle->p_next != nullptr) p_tle->p_next->p_prev = nullptr;
    if (is_last) p_timer_listq->p_last = nullptr;
  } else if (is_last) {
    p_timer_listq->p_last = p_tle->p_prev;
    if (p_tle->p_prev != nullptr) p_tle->p_prev->p_next = nullptr;
  } else {
    p_tle->p_next->p_prev = p_tle->p_prev;
    p_tle->p_prev->p_next = p_tle->p_next;
  }
  p_tle->p_next = p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_UNUSED_LIST_ENTRY;
  p_tle->in_use = FALSE;

  if (p_timer_listq->p_first == nullptr) {
    p_timer_listq->last_ticks = 0;
    RemoveActiveList(p_timer_listq);
  }
}

UINT16 GKI_update_timer_list(tGKI_TIMER_LIST* p_timer_listq, INT32 num_units_since_last_update) {
  UINT16 num_time_out = 0;
  tGKI_TIMER_LIST_ENT* p_tle = p_timer_listq->p_first;
  while (p_tle != nullptr && p_tle->ticks <= 0) {
    ++num_time_out;
    p_tle = p_tle->p_next;
  }
  INT32 rem_ticks = num_units_since_last_update;
  while (p_tle != nullptr && rem_ticks > 0) {
    const INT32 temp_ticks = p_tle->ticks;
    p_tle->ticks -= rem_ticks;
    if (p_tle->ticks <= 0) {
      p_tle->ticks = 0;
      ++num_time_out;
    }
    rem_ticks -= temp_ticks;
    p_tle = p_tle->p_next;
  }
  p_timer_listq->last_ticks -= num_units_since_last_update;
  if (p_timer_listq->last_ticks < 0) p_timer_listq->last_ticks = 0;
  return num_time_out;
}

INT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_target_tle) {
  if (!p_target_tle->in_use) return 0;
  INT32 rem_ticks = 0;
  for (tGKI_TIMER_LIST_ENT* p = p_timer_listq->p_first; p != nullptr; p = p->p_next) {
    rem_ticks += p->ticks;
    if (p == p_target_tle) return rem_ticks;
  }
  TraceMsg0(0, "GKI_get_remaining_ticks: No timer entry in the list");
  return 0;
}

int GKI_active_timer_list_count(void) {
  Guard g(Lock());
  int n = 0;
  for (tGKI_TIMER_LIST* p : g_timer_queues) n += p != nullptr;
  return n;
}
