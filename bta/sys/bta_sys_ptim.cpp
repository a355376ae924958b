// The periodic timer list: a delta list in milliseconds, brought up to date on every expiry of one
// GKI task timer, which runs only while the list holds an entry. All of it runs in the task that
// owns the GKI timer (the BTU task for the BTA list).
#include "bta/sys/bta_sys_int.h"

namespace {

constexpr UINT32 kGkiTicksPerSec = 100;  // 10 ms GKI ticks
constexpr UINT32 kMsPerSec = 1000;

BOOLEAN list_empty(const tPTIM_CB* p_cb) { return p_cb->timer_queue.p_first == nullptr; }

}  // namespace

void ptim_init(tPTIM_CB* p_cb, UINT16 period_ms, UINT8 timer_id) {
  GKI_init_timer_list(&p_cb->timer_queue);
  p_cb->period = period_ms;
  p_cb->timer_id = timer_id;
  p_cb->last_gki_ticks = 0;
}

void ptim_timer_update(tPTIM_CB* p_cb) {
  const UINT32 now = GKI_get_tick_count();
  const UINT32 elapsed_ms = (now - p_cb->last_gki_ticks) * kMsPerSec / kGkiTicksPerSec;
  GKI_update_timer_list(&p_cb->timer_queue, static_cast<INT32>(elapsed_ms));
  p_cb->last_gki_ticks = now;
  // The head is read again after every expiry: a callback may start or stop entries, its own too.
  while (!list_empty(p_cb) && p_cb->timer_queue.p_first->ticks <= 0) {
    tGKI_TIMER_LIST_ENT* p_tle = p_cb->timer_queue.p_first;
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    if (p_tle->p_cback != nullptr) {
      p_tle->p_cback(p_tle);
    } else if (p_tle->event != 0) {
      auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTA_SYS_EMPTY_MSG_LEN));
      if (p_msg != nullptr) {
        *p_msg = {p_tle->event, 0, 0, 0};
        bta_sys_post_msg(p_msg);
      }
    }
  }
  if (list_empty(p_cb)) GKI_stop_timer(p_cb->timer_id);
}

void ptim_start_timer(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms) {
  if (list_empty(p_cb)) {
    // The list counts from its last update; an empty list starts counting now.
    p_cb->last_gki_ticks = GKI_get_tick_count();
    GKI_start_timer(p_cb->timer_id, static_cast<INT32>(p_cb->period * kGkiTicksPerSec / kMsPerSec), TRUE);
  }
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = timeout_ms;
  GKI_add_to_timer_list(&p_cb->timer_queue, p_tle);
}

void ptim_remove_timer(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle) {
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  if (list_empty(p_cb)) GKI_stop_timer(p_cb->timer_id);
}

UINT32 ptim_remaining_ms(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle) {
  const INT32 remaining = GKI_get_remaining_ticks(&p_cb->timer_queue, p_tle);
  return remaining > 0 ? static_cast<UINT32>(remaining) : 0;
}
