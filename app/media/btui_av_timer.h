// The media clock: one periodic system timer at a fifth of the finest slot period (at most 100 ms,
// held to the device's range) and two slots counted down on its events, each firing when less than
// one timer period of its time remains and carrying the rest, so that a slot's average period is
// its own. Slot 0 ticks the current audio module, slot 1 the video part.
//
// Threads: starts and stops come from the application and BTU tasks, events from the timer's
// thread. The clock's fields are guarded by the media lock (shared with the file-play control); a
// slot's callback runs with the lock released, so it may stop and start slots itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bt_types.h"
#include "os/mm_timer.h"
#include "os/sync.h"

constexpr int BTUI_AV_TIMER_SLOTS = 2;
constexpr UINT32 BTUI_AV_TIMER_INIT_RES = 100;

struct tBTUI_AV_TIMER_SLOT {
  void (*p_cback)();
  UINT32 reload_ms;  // 0: stopped
  UINT32 remaining_ms;
};
struct tBTUI_AV_TIMER_CB {
  UINT32 timer_id;  // 0 when none
  UINT32 resolution;
  UINT32 half_resolution;
  UINT8 start_count;
  UINT32 begun_period;  // what the first start asked of the system, given back at the last stop
  tBTUI_AV_TIMER_SLOT slot[BTUI_AV_TIMER_SLOTS];
  UINT8 video_due;  // video frames due
};
extern tBTUI_AV_TIMER_CB btui_av_timer_cb;

// The lock of the media clock and the file-play control (re-entrant on one thread).
os::RecursiveMutex& btui_av_media_lock();

// The system's timer: its range, a resolution held while the clock runs, and the periodic timer
// whose events call btui_av_timer_event(id).
struct tBTUI_AV_TIMER_OS {
  bool (*get_caps)(os::TimerCaps* p_caps);
  bool (*begin_period)(uint32_t ms);
  void (*end_period)(uint32_t ms);
  uint32_t (*create)(uint32_t period_ms);  // the timer's id, 0 on failure
  void (*kill)(uint32_t id);
};
// Null puts the system's timer back.
void btui_av_timer_set_os(const tBTUI_AV_TIMER_OS* p_os);

void btui_av_timer_init();
BOOLEAN btui_av_start_timer(UINT8 slot, UINT32 ms);
void btui_av_stop_timer(UINT8 slot);
// One event of the timer `id` (an event of a timer that is no longer the clock's does nothing).
void btui_av_timer_event(uint32_t id);
// TRUE on the thread of a clock event while it runs the slots' callbacks.
BOOLEAN btui_av_timer_in_event();
// One event of the current timer.
void btui_av_timer_cback();
void btui_video_timer_cback();
