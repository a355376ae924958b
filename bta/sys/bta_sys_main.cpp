// The BTA system manager: registration, dispatch, the hardware state machine, module disable and
// the BTA timer list's entry points.
#include <cstring>

#include "bta/sys/bta_lower.h"
#include "bta/sys/bta_sys_int.h"

// The whole manager works on this one block: handler records, hardware state, module mask,
// callbacks and the timer list. bta_sys_init zeroes it, so a registration made earlier is lost.
tBTA_SYS_CB bta_sys_cb;

namespace {

// Events without a dispatch trace: the voice paths' "outgoing data ready" events, which come with
// every SCO packet.
constexpr UINT16 kAgScoDataReadyEvt = 0x0515;
constexpr UINT16 kHsScoDataReadyEvt = 0x1916;

void restart_nothing(void) {}

// ----- Hardware state machine -------------------------------------------------------------------

enum tHW_ACTION : UINT8 {
  HW_API_ENABLE,
  HW_EVT_ENABLED,
  HW_EVT_STACK_ENABLED,
  HW_API_DISABLE,
  HW_EVT_DISABLED,
  HW_RESTART,
  HW_NONE,  // ends the row's action list
};

constexpr int kHwEvents = 6;
constexpr int kHwStates = 4;

struct tHW_ENTRY {
  tHW_ACTION action[2];
  UINT8 next_state;
};

// The state value picks the row of kHwTable, so its rows must stay in the order of these values.
constexpr UINT8 OFF = BTA_SYS_HW_OFF;
constexpr UINT8 STARTING = BTA_SYS_HW_STARTING;
constexpr UINT8 ON = BTA_SYS_HW_ON;
constexpr UINT8 STOPPING = BTA_SYS_HW_STOPPING;

// Rows: state; columns: enable request, hardware enabled, stack enabled, disable request,
// hardware disabled, error.
constexpr tHW_ENTRY kHwTable[kHwStates][kHwEvents] = {
    /* Off */
    {{{HW_API_ENABLE, HW_NONE}, STARTING},
     {{HW_NONE, HW_NONE}, STARTING},
     {{HW_NONE, HW_NONE}, ON},
     {{HW_EVT_DISABLED, HW_NONE}, OFF},
     {{HW_NONE, HW_NONE}, OFF},
     {{HW_NONE, HW_NONE}, OFF}},
    /* Starting */
    {{{HW_NONE, HW_NONE}, STARTING},
     {{HW_EVT_ENABLED, HW_NONE}, STARTING},
     {{HW_EVT_STACK_ENABLED, HW_NONE}, ON},
     {{HW_NONE, HW_NONE}, STOPPING},
     {{HW_EVT_DISABLED, HW_API_ENABLE}, STARTING},
     {{HW_RESTART, HW_NONE}, ON}},
    /* On */
    {{{HW_API_ENABLE, HW_NONE}, ON},
     {{HW_NONE, HW_NONE}, ON},
     {{HW_NONE, HW_NONE}, ON},
     {{HW_API_DISABLE, HW_NONE}, ON},
     {{HW_RESTART, HW_NONE}, ON},
     {{HW_RESTART, HW_NONE}, ON}},
    /* Stopping */
    {{{HW_NONE, HW_NONE}, STARTING},
     {{HW_EVT_ENABLED, HW_NONE}, STOPPING},
     {{HW_EVT_STACK_ENABLED, HW_API_DISABLE}, STOPPING},
     {{HW_NONE, HW_NONE}, STOPPING},
     {{HW_EVT_DISABLED, HW_NONE}, OFF},
     {{HW_API_DISABLE, HW_NONE}, STOPPING}},
};

UINT32 module_bit(UINT8 module) { return 1u << module; }

// Goes by the registered callbacks, not by the active mask, so a module that was not enabled hears
// of the change too.
void notify_all_modules(UINT8 status) {
  for (tBTA_SYS_HW_CBACK* p_cback : bta_sys_cb.sys_hw_cback)
    if (p_cback != nullptr) p_cback(status);
}

// The first module has to start the hardware, and its callback waits for the stack-enabled event.
// A later one gets its 1 at once: in On with mask 0x02, enabling module 3 makes 0x0A and calls
// just that module's callback.
void hw_api_enable(UINT8 module) {
  if (bta_sys_cb.sys_hw_module_active == 0 && bta_sys_cb.state != BTA_SYS_HW_ON) {
    bta_sys_cb.sys_hw_module_active = module_bit(module);
    bta_sys_hw_co_enable_req(module);
  } else {
    bta_sys_cb.sys_hw_module_active |= module_bit(module);
    if (bta_sys_cb.sys_hw_cback[module] != nullptr) bta_sys_cb.sys_hw_cback[module](1);
  }
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %d, active modules 0x%04X", module,
                   bta_sys_cb.sys_hw_module_active);
}

// BTM may be up before the hardware reports. This then posts the stack-enabled event through the
// callback BTM uses, so it is handled after this action has ended.
void hw_evt_enabled(UINT8 module) {
  APPL_TRACE_EVENT("bta_sys_hw_evt_enabled for %i", module);
  GKI_lock();
  const BOOLEAN up = bta_lower.BTM_IsDeviceUp();
  GKI_unlock();
  // Otherwise the stack-enabled event comes with BTM's own device-up report.
  if (up) bta_sys_hw_btm_cback(BTM_DEV_STATUS_UP);
}

void hw_evt_stack_enabled(UINT8) {
  APPL_TRACE_DEBUG(" bta_sys_hw_evt_stack_enabled!notify the callers");
  notify_all_modules(1);
}

void hw_api_disable(UINT8 module) {
  APPL_TRACE_DEBUG("bta_sys_hw_api_disable for %d, active modules: 0x%04X", module,
                   bta_sys_cb.sys_hw_module_active);
  // The registered disable functions run first, before any request to stop the hardware. The mask
  // bit goes next, since the test below asks whether another module still needs the hardware. With
  // mask 0x06, module 1 leaves 0x04 and gets a 0 by callback; module 2 then leaves 0 and stops the
  // hardware.
  bta_sys_disable(module);
  bta_sys_cb.sys_hw_module_active &= ~module_bit(module);
  if (bta_sys_cb.sys_hw_module_active != 0) {
    if (bta_sys_cb.sys_hw_cback[module] != nullptr) bta_sys_cb.sys_hw_cback[module](0);
  } else {
    // From On the table keeps On as the next state; this line makes the change to Stopping, once
    // the last module has gone.
    bta_sys_cb.state = BTA_SYS_HW_STOPPING;
    bta_sys_hw_co_disable_req(module);
  }
}

// Also answers a disable request in Off: there is nothing to switch off, so the callbacks get 0
// right away.
void hw_evt_disabled(UINT8 module) {
  APPL_TRACE_DEBUG("bta_sys_hw_evt_disabled - module 0x%X", module);
  notify_all_modules(0);
}

// Only the device manager and the GPS stub know how to come back; both do it through their own
// APIs, which only post. Every disable goes out before any enable.
void hw_restart(UINT8) {
  // One copy of the mask serves both loops, so the modules enabled are the ones disabled. On an
  // error in Starting the table has already stored On, because a disable request in Starting has
  // no action, while the On row runs hw_api_disable.
  const UINT32 active = bta_sys_cb.sys_hw_module_active;
  for (UINT8 m = 0; m < BTA_SYS_MAX_HW_MODULES; ++m) {
    if ((active & module_bit(m)) == 0) continue;
    if (m == BTA_SYS_HW_BLUETOOTH) bta_sys_restart.dm_disable();
    if (m == BTA_SYS_HW_GPS) bta_sys_restart.gps_disable();
  }
  for (UINT8 m = 0; m < BTA_SYS_MAX_HW_MODULES; ++m) {
    if ((active & module_bit(m)) == 0) continue;
    if (m == BTA_SYS_HW_BLUETOOTH) bta_sys_restart.dm_enable();
    if (m == BTA_SYS_HW_GPS) bta_sys_restart.gps_enable();
  }
}

typedef void(tHW_ACTION_FN)(UINT8 module);
constexpr tHW_ACTION_FN* kHwActions[] = {hw_api_enable,   hw_evt_enabled, hw_evt_stack_enabled,
                                         hw_api_disable, hw_evt_disabled, hw_restart};
// Checks the number of entries, not their order, which must follow tHW_ACTION. HW_NONE has no
// function, so the dispatch loop stops before it.
static_assert(sizeof(kHwActions) / sizeof(kHwActions[0]) == HW_NONE);

void post_hw_msg(UINT16 event, UINT8 module) {
  auto* p_msg = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p_msg == nullptr) return;
  p_msg->hdr = {event, 0, 0, 0};
  p_msg->hw_module = module;
  bta_sys_post_msg(p_msg);
}

}  // namespace

// hw_restart calls these pointers without a null test, so they start out as functions that do
// nothing.
tBTA_SYS_RESTART bta_sys_restart = {restart_nothing, restart_nothing, restart_nothing, restart_nothing};

// ----- Start, registration, dispatch ---------------------------------------------------------------

void bta_sys_init(void) {
  // Clears the timer list as well, so it has to come before ptim_init. State 0 selects the table's
  // Off row.
  std::memset(&bta_sys_cb, 0, sizeof(bta_sys_cb));
  ptim_init(&bta_sys_cb.ptim_cb, BTA_SYS_TIMER_PERIOD_MS, BTA_SYS_TIMER);
  // Messages go to the task that runs this function, so it must be the one that reads
  // BTA_SYS_MBOX.
  bta_sys_cb.task_id = GKI_get_taskid();
  appl_trace_level = BTA_SYS_INITIAL_TRACE_LEVEL;
  // Static because the registration keeps a pointer to the record. It has no disable function, so
  // bta_sys_disable passes it over.
  static const tBTA_SYS_REG kSysReg = {bta_sys_sm_execute, nullptr};
  bta_sys_set_registration(BTA_ID_SYS, &kSysReg);
  bta_lower.BTM_RegisterForDeviceStatusNotif(bta_sys_hw_btm_cback);
  bta_rt_sys_register();
}

void bta_sys_set_registration(UINT8 id, const tBTA_SYS_REG* p_reg) {
  if (id >= BTA_ID_MAX) {
    APPL_TRACE_WARNING("bta_sys_set_registration: bad module id %d", id);
    return;
  }
  // The record is not copied. It must stay valid even after bta_sys_clear_registration, which
  // leaves the pointer in place.
  bta_sys_cb.reg[id] = p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

void bta_sys_clear_registration(UINT8 id) {
  if (id >= BTA_ID_MAX) {
    APPL_TRACE_WARNING("bta_sys_clear_registration: bad module id %d", id);
    return;
  }
  bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_registration_active(UINT8 id) {
  if (id >= BTA_ID_MAX) {
    APPL_TRACE_WARNING("bta_sys_registration_active: bad module id %d", id);
    return FALSE;
  }
  return bta_sys_cb.is_reg[id];
}

// The pointer decides, not the registered flag: a module that clears its flag and posts its own
// disable message in the same call still gets that message.
void bta_sys_event(BT_HDR* p_msg) {
  if (p_msg->event != kAgScoDataReadyEvt && p_msg->event != kHsScoDataReadyEvt)
    APPL_TRACE_EVENT("BTA got event 0x%x", p_msg->event);
  const UINT8 id = BTA_SYS_EVT_ID(p_msg->event);
  // Stays TRUE for an id without a handler, so that message is freed too. A handler returns FALSE
  // when it keeps the buffer.
  BOOLEAN free_buf = TRUE;
  if (id < BTA_ID_MAX && bta_sys_cb.reg[id] != nullptr) {
    free_buf = bta_sys_cb.reg[id]->evt_hdlr(p_msg);
  } else {
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
  }
  if (free_buf) GKI_freebuf(p_msg);
}

void bta_sys_post_msg(void* p_msg) { GKI_send_msg(bta_sys_cb.task_id, BTA_SYS_MBOX, p_msg); }

void bta_sys_set_trace_level(UINT8 level) { appl_trace_level = level; }

void BTA_SysFeatures(UINT16 sys_features) {
  bta_sys_cb.sys_features = sys_features;
  APPL_TRACE_API("BTA_SysFeatures: sys_features = %d", sys_features);
}

UINT16 bta_sys_get_sys_features(void) { return bta_sys_cb.sys_features; }

// ----- Hardware modules ----------------------------------------------------------------------------

BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_sys_sm_execute state:%d, event:0x%x", bta_sys_cb.state, p_msg->event);
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0x00FF);
  // Read before any check, so a message for BTA_ID_SYS must be as long as tBTA_SYS_HW_MSG.
  const UINT16 module = reinterpret_cast<tBTA_SYS_HW_MSG*>(p_msg)->hw_module;
  if (event >= kHwEvents || module >= BTA_SYS_MAX_HW_MODULES) {
    APPL_TRACE_WARNING("bta_sys_sm_execute: dropped event 0x%x for hardware module %d", p_msg->event,
                       module);
    return TRUE;
  }
  // The entry is picked once, so both its actions run even when the first changes the state. A
  // stack-enabled event in Stopping, for one, gives all callbacks a 1, then hw_api_disable takes
  // the module down again.
  const tHW_ENTRY& entry = kHwTable[bta_sys_cb.state][event];
  // Stored first: an action may overwrite it (api_disable sets Stopping).
  bta_sys_cb.state = entry.next_state;
  for (tHW_ACTION action : entry.action) {
    if (action == HW_NONE) break;
    kHwActions[action](static_cast<UINT8>(module));
  }
  return TRUE;
}

void bta_sys_hw_set_module_cback(UINT8 module, tBTA_SYS_HW_CBACK* p_cback) {
  if (module >= BTA_SYS_MAX_HW_MODULES) {
    APPL_TRACE_WARNING("bta_sys_hw_set_module_cback: bad hardware module %d", module);
    return;
  }
  bta_sys_cb.sys_hw_cback[module] = p_cback;
}

void bta_sys_hw_clear_module_cback(UINT8 module) {
  if (module >= BTA_SYS_MAX_HW_MODULES) {
    APPL_TRACE_WARNING("bta_sys_hw_clear_module_cback: bad hardware module %d", module);
    return;
  }
  bta_sys_cb.sys_hw_cback[module] = nullptr;
}

void bta_sys_hw_ci_enabled(UINT8 module) { post_hw_msg(BTA_SYS_EVT_ENABLED_EVT, module); }

void bta_sys_hw_ci_disabled(UINT8 module) { post_hw_msg(BTA_SYS_EVT_DISABLED_EVT, module); }

void bta_sys_hw_btm_cback(UINT8 status) {
  APPL_TRACE_DEBUG(" bta_sys_hw_btm_cback was called with parameter: %i", status);
  auto* p_msg = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p_msg == nullptr) {
    APPL_TRACE_DEBUG("ERROR bta_sys_hw_btm_cback couldn't send msg");
    return;
  }
  // Device-up becomes the stack-enabled event. Device-down becomes the error event, which restarts
  // the active modules in Starting and On and repeats the disable in Stopping. The buffer is
  // already held, so each way out must post or free it.
  UINT16 event;
  if (status == BTM_DEV_STATUS_UP) {
    event = BTA_SYS_EVT_STACK_ENABLED_EVT;
  } else if (status == BTM_DEV_STATUS_DOWN) {
    event = BTA_SYS_ERROR_EVT;
  } else {
    GKI_freebuf(p_msg);  // a command time-out says nothing about the hardware
    return;
  }
  p_msg->hdr = {event, 0, 0, 0};
  p_msg->hw_module = BTA_SYS_HW_BLUETOOTH;
  bta_sys_post_msg(p_msg);
}

void bta_sys_disable(UINT8 module) {
  APPL_TRACE_DEBUG("bta_sys_disable: module %i", module);
  UINT8 first;
  UINT8 last;
  switch (module) {
    case BTA_SYS_HW_BLUETOOTH:
      first = BTA_ID_DM;
      last = BTA_ID_HW1;
      break;
    case 1:
      first = last = BTA_ID_HW1;
      break;
    case 2:
      first = last = BTA_ID_HW2;
      break;
    case BTA_SYS_HW_GPS:
      first = last = BTA_ID_GPS;
      break;
    default:
      APPL_TRACE_WARNING("bta_sys_disable: unkown module");
      return;
  }
  for (UINT8 id = first; id <= last; ++id) {
    const tBTA_SYS_REG* p_reg = bta_sys_cb.reg[id];
    // Unlike dispatch, this honours the registered flag, so a module that has cleared it gets no
    // disable call.
    if (p_reg != nullptr && bta_sys_cb.is_reg[id] && p_reg->disable != nullptr) p_reg->disable();
  }
}

UINT8 bta_sys_hw_state(void) { return bta_sys_cb.state; }
UINT32 bta_sys_hw_active_modules(void) { return bta_sys_cb.sys_hw_module_active; }

// ----- Timers ----------------------------------------------------------------------------------------

void bta_sys_timer_update(void) {
  if (!bta_sys_cb.timers_disabled) ptim_timer_update(&bta_sys_cb.ptim_cb);
}

// A running entry may be started again: ptim_start_timer takes it off the list first. At expiry
// its callback is called; without one, a message with `type` as its event is posted, or nothing if
// `type` is 0.
void bta_sys_timer_start(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms) {
  ptim_start_timer(&bta_sys_cb.ptim_cb, p_tle, type, timeout_ms);
}

void bta_sys_timer_stop(tGKI_TIMER_LIST_ENT* p_tle) { ptim_remove_timer(&bta_sys_cb.ptim_cb, p_tle); }

UINT32 bta_sys_get_remaining_ms(tGKI_TIMER_LIST_ENT* p_tle) {
  return ptim_remaining_ms(&bta_sys_cb.ptim_cb, p_tle);
}

// Entries can still be started and stopped, but none expires, since updates are skipped. The
// zeroing in bta_sys_init lifts this.
void bta_sys_disable_timers(void) { bta_sys_cb.timers_disabled = TRUE; }
