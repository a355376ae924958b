#include "app/media/btui_av_timer.h"

#include <map>
#include <memory>
#include <vector>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/sync.h"

tBTUI_AV_TIMER_CB btui_av_timer_cb;

namespace {

// ----- The system's timer ---------------------------------------------------------------------------
// A timer killed from its own event (the last stop of a slot callback) cannot be ended there: it
// is laid aside and ended by the next thread that leaves the media lock outside an event of it.
os::Mutex g_os_mu;
std::map<uint32_t, std::unique_ptr<os::MultimediaTimer>> g_timers;
std::vector<std::unique_ptr<os::MultimediaTimer>> g_laid_aside;
thread_local os::MultimediaTimer* t_event_timer = nullptr;
uint32_t g_next_id = 1;

uint32_t SystemCreate(uint32_t period_ms) {
  auto timer = std::make_unique<os::MultimediaTimer>();
  os::MultimediaTimer* p = timer.get();
  std::lock_guard<os::Mutex> lock(g_os_mu);
  const uint32_t id = g_next_id++;
  if (g_next_id == 0) g_next_id = 1;
  // The media lock is held here, so no event runs before the id is the clock's.
  if (p->Start(period_ms, [id, p] {
        t_event_timer = p;
        btui_av_timer_event(id);
        t_event_timer = nullptr;
      }) == 0)
    return 0;
  g_timers[id] = std::move(timer);
  return id;
}

void SystemKill(uint32_t id) {
  std::lock_guard<os::Mutex> lock(g_os_mu);
  auto it = g_timers.find(id);
  if (it == g_timers.end()) return;
  g_laid_aside.push_back(std::move(it->second));
  g_timers.erase(it);
}

// Ends the timers laid aside. Never under the media lock (an event of such a timer may be waiting
// for it) and never on a timer's own thread (two timers' threads would wait for each other): a task
// ends them at its next media operation; until then their events do nothing.
void EndLaidAside() {
  if (t_event_timer != nullptr) return;
  std::vector<std::unique_ptr<os::MultimediaTimer>> ending;
  {
    std::lock_guard<os::Mutex> lock(g_os_mu);
    for (auto& t : g_laid_aside) ending.push_back(std::move(t));
    g_laid_aside.clear();
  }
  if (ending.empty()) return;
  // Waiting for a thread outside GKI: the other tasks run meanwhile.
  GkiStackUnlocked unlocked;
  for (auto& t : ending) t->Stop();
}

const tBTUI_AV_TIMER_OS kSystem = {os::GetTimerCaps, os::BeginTimerPeriod, os::EndTimerPeriod, SystemCreate,
                                   SystemKill};
const tBTUI_AV_TIMER_OS* g_os = &kSystem;

thread_local int t_depth = 0;
thread_local bool t_in_event = false;

class Locked {
 public:
  Locked() : lock_(btui_av_media_lock()) { ++t_depth; }
  ~Locked() {
    --t_depth;
    lock_.unlock();
    if (t_depth == 0 && g_os == &kSystem) EndLaidAside();
  }

 private:
  std::unique_lock<os::RecursiveMutex> lock_;
};

}  // namespace

os::RecursiveMutex& btui_av_media_lock() {
  static os::RecursiveMutex mu;
  return mu;
}

void btui_av_timer_set_os(const tBTUI_AV_TIMER_OS* p_os) {
  Locked locked;
  g_os = p_os != nullptr ? p_os : &kSystem;
}

void btui_av_timer_init() {
  Locked locked;
  // A timer left running by an earlier enable is ended, not forgotten.
  if (btui_av_timer_cb.timer_id != 0) {
    g_os->kill(btui_av_timer_cb.timer_id);
    g_os->end_period(btui_av_timer_cb.begun_period);
  }
  btui_av_timer_cb = tBTUI_AV_TIMER_CB{};
  btui_av_timer_cb.resolution = BTUI_AV_TIMER_INIT_RES;
  btui_av_timer_cb.slot[0].p_cback = btui_audio_timer_cback1;
  btui_av_timer_cb.slot[1].p_cback = btui_video_timer_cback;
}

BOOLEAN btui_av_start_timer(UINT8 slot, UINT32 ms) {
  if (slot >= BTUI_AV_TIMER_SLOTS) return FALSE;
  Locked locked;
  tBTUI_AV_TIMER_CB& cb = btui_av_timer_cb;
  const UINT32 want = ms / 5;
  if (cb.start_count == 0) {
    os::TimerCaps caps;
    if (!g_os->get_caps(&caps)) {
      APPL_TRACE_ERROR("Failed to get the timer resolution - can't continue");
      return FALSE;
    }
    UINT32 res = want > 100 ? 100 : want;
    const UINT32 floor = caps.min_period_ms > 0 ? caps.min_period_ms : 1;
    if (res < floor) res = floor;
    if (res >= caps.max_period_ms && caps.max_period_ms >= floor) res = caps.max_period_ms;
    if (!g_os->begin_period(res)) {
      APPL_TRACE_ERROR("Failed to set the timer resolution value (%d)- can't continue", res);
      return FALSE;
    }
    const UINT32 id = g_os->create(res);
    if (id == 0) {
      g_os->end_period(res);
      APPL_TRACE_ERROR("Failed to create the media timer (%d ms)", res);
      return FALSE;
    }
    cb.resolution = res;
    cb.begun_period = res;
    cb.timer_id = id;
  } else if (want < cb.resolution) {
    // A finer slot: the timer runs faster, never below 1 ms (a 0 ms timer would fire no slot).
    os::TimerCaps caps;
    UINT32 floor = 1;
    if (g_os->get_caps(&caps) && caps.min_period_ms > floor) floor = caps.min_period_ms;
    const UINT32 res = want < floor ? floor : want;
    if (res < cb.resolution) {
      if (cb.timer_id != 0) g_os->kill(cb.timer_id);
      cb.resolution = res;
      cb.timer_id = g_os->create(res);
    }
  }
  cb.half_resolution = cb.resolution / 2;
  APPL_TRACE_DEBUG("ms_time: %d, resolution: %d, round: %d", ms, cb.resolution, cb.half_resolution);
  cb.slot[slot].reload_ms = ms;
  cb.slot[slot].remaining_ms = ms;
  ++cb.start_count;
  return TRUE;
}

void btui_av_stop_timer(UINT8 slot) {
  if (slot >= BTUI_AV_TIMER_SLOTS) return;
  Locked locked;
  tBTUI_AV_TIMER_CB& cb = btui_av_timer_cb;
  cb.slot[slot].reload_ms = 0;
  if (cb.start_count != 0) --cb.start_count;
  if (cb.start_count == 0 && cb.timer_id != 0) {
    g_os->kill(cb.timer_id);
    g_os->end_period(cb.begun_period);
    cb.timer_id = 0;
  }
}

void btui_av_timer_event(uint32_t id) {
  void (*fire[BTUI_AV_TIMER_SLOTS])() = {};
  {
    Locked locked;
    tBTUI_AV_TIMER_CB& cb = btui_av_timer_cb;
    if (cb.timer_id == 0 || id != cb.timer_id) return;
    for (int i = 0; i < BTUI_AV_TIMER_SLOTS; ++i) {
      tBTUI_AV_TIMER_SLOT& s = cb.slot[i];
      if (s.reload_ms == 0) continue;
      if (s.remaining_ms < cb.resolution) {
        s.remaining_ms = s.reload_ms - cb.resolution + s.remaining_ms;
        APPL_TRACE_DEBUG("btui_av_timer_cback: Trigger %d", i);
        fire[i] = s.p_cback;
      } else {
        s.remaining_ms -= cb.resolution;
      }
    }
  }
  t_in_event = true;
  for (auto* f : fire)
    if (f != nullptr) f();
  t_in_event = false;
}

BOOLEAN btui_av_timer_in_event() { return t_in_event; }

void btui_av_timer_cback() {
  UINT32 id;
  {
    Locked locked;
    id = btui_av_timer_cb.timer_id;
  }
  btui_av_timer_event(id);
}

void btui_video_timer_cback() {
  Locked locked;
  tBTUI_AV_TIMER_CB& cb = btui_av_timer_cb;
  ++cb.video_due;
  UINT8 skipped = 0;
  const tBTUI_AV_VIDEO_IF* p_if = btui_av_play_video_if();
  if (cb.video_due >= 4 && p_if != nullptr && p_if->skip != nullptr) {
    skipped = p_if->skip(cb.video_due);
    cb.video_due = static_cast<UINT8>(cb.video_due - (skipped > cb.video_due ? cb.video_due : skipped));
  }
  APPL_TRACE_DEBUG("btui_video_timer_cback to_send:%d, q: %d, skip: %d", cb.video_due, 0, skipped);
  // Nothing streams video yet: no data-ready callback to tell.
}
