/*
 * Runs the application's task and the two-stage start of its profiles. Other tasks post buffers to
 * the task's mailbox; btui_app_task drains them through dispatch, which selects a handler by the
 * top four bits of the event, and MMI events are routed further by a range table. The same loop
 * drives a list of one-second timers kept in btui_cb. btui_app_cfg_init only stores the profile
 * start routines; they run later, when the device manager reports that it is enabled. The
 * configuration must therefore be loaded before the tasks are created.
 */
#include "app/btui_app.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "app/devdb/btui_devdb.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/hci/bte_startup.h"

tBTUI_APP_PROFILE_STARTS btui_app_profile_starts;
tBTUI_APP_UI btui_app_ui;
tBTUI_CB btui_cb;
UINT8 btui_ble_supported;

namespace {

// The last byte of each buffer is never written by a copy and stays zero, so both are terminated
// strings at any length of input.
char g_cfg_folder[BTUI_CFG_PATH_FIELD_LEN];
char g_cfg_file[BTUI_CFG_PATH_FIELD_LEN];
bool g_timer_running = false;

// Both ends are inclusive.
struct MmiRange {
  UINT16 first;
  UINT16 last;
  tBTUI_MMI_ROUTE route;
};

// Events between the ranges are dropped. The mix range takes the start refusal (0x20EB) too: its
// texts are the mix UI's.
constexpr MmiRange kMmiRanges[] = {
    {0x2000, 0x2020, BTUI_MMI_ROUTE_DM},       {0x2021, 0x2024, BTUI_MMI_ROUTE_AG},
    {0x2025, 0x2043, BTUI_MMI_ROUTE_HS},       {0x2044, 0x2046, BTUI_MMI_ROUTE_OPC},
    {0x2047, 0x2048, BTUI_MMI_ROUTE_OPS},      {0x204B, 0x2058, BTUI_MMI_ROUTE_FTC},
    {0x2059, 0x205C, BTUI_MMI_ROUTE_FTS},      {0x205D, 0x2062, BTUI_MMI_ROUTE_PBC},
    {0x2069, 0x206D, BTUI_MMI_ROUTE_AV},       {0x207E, 0x2086, BTUI_MMI_ROUTE_IGNORED},
    {0x20AF, 0x20C2, BTUI_MMI_ROUTE_MCE},      {0x20C3, 0x20CF, BTUI_MMI_ROUTE_MSE},
    {0x20D9, 0x20E6, BTUI_MMI_ROUTE_PLAYBACK}, {0x20E7, 0x20EB, BTUI_MMI_ROUTE_MIX},
    {0x20EC, 0x20ED, BTUI_MMI_ROUTE_AVK},
};

// TRUE makes the GKI timer repeat, so one start gives a tick each second until stop_task_timer.
void start_task_timer() {
  GKI_start_timer(BTUI_APP_TIMER, BTUI_APP_TIMER_TICKS, TRUE);
  g_timer_running = true;
}

void stop_task_timer() {
  GKI_stop_timer(BTUI_APP_TIMER);
  g_timer_running = false;
}

// Ages the list by one second and runs whatever is due. The head is read afresh on each pass, so
// several entries expiring on the same tick all run.
void process_timer_tick() {
  GKI_update_timer_list(&btui_cb.timer_queue, 1);
  while (btui_cb.timer_queue.p_first != nullptr && btui_cb.timer_queue.p_first->ticks == 0) {
    tGKI_TIMER_LIST_ENT* p_tle = btui_cb.timer_queue.p_first;
    // Taken off the list before its callback runs, so the callback may arm the same entry again.
    GKI_remove_from_timer_list(&btui_cb.timer_queue, p_tle);
    if (p_tle->p_cback != nullptr) p_tle->p_cback(p_tle);
  }
  // Tested after the callbacks: an entry re-armed by one of them keeps the timer going.
  if (GKI_timer_queue_is_empty(&btui_cb.timer_queue)) stop_task_timer();
}

// Handlers only borrow p_msg; the task loop frees it once this returns, so none may keep the
// pointer.
void dispatch(BT_HDR* p_msg) {
  switch (p_msg->event & BTUI_APP_EVT_CLASS_MASK) {
    case BTUI_APP_KEY_EVT:
      if (btui_cfg.hset_ui_mode) btui_app_key_evt_hdlr(p_msg);
      break;
    case BTUI_APP_MMI_EVT:
      if (btui_cfg.hset_ui_mode) btui_app_mmi_evt_hdlr(p_msg);
      break;
    case BTUI_APP_SWRAP_EVT:
      if (btui_app_ui.swrap != nullptr) btui_app_ui.swrap(p_msg);
      break;
    case BTUI_APP_START_TIMER_EVT:
      // The case matches the whole 0x5000 class, but only the exact event starts the timer; 0x5001
      // does nothing.
      if (p_msg->event == BTUI_APP_START_TIMER_EVT) start_task_timer();
      break;
    case BTUI_APP_CALL_EVT: {
      void (*p_fn)() = nullptr;
      // The function pointer lies as raw bytes behind the header, where btui_app_post_call put it;
      // copying it out avoids relying on alignment.
      std::memcpy(&p_fn, reinterpret_cast<const UINT8*>(p_msg) + BT_HDR_SIZE, sizeof p_fn);
      if (p_msg->event == BTUI_APP_CALL_EVT && p_fn != nullptr) p_fn();
      break;
    }
    default:
      break;
  }
}

UINT32 btui_mmi_task(UINT32 /*param*/) {
  if (btui_app_ui.menu_init != nullptr) btui_app_ui.menu_init();
  return 0;
}

// Makes the profile starts run once per stack start: set by btui_app_run_profile_starts, cleared
// by btui_app_cfg_init.
bool g_profiles_started = false;

// One registration step: the configuration flag, the record's UI-init slot and the start routine
// stored there.
struct ProfileStep {
  BOOLEAN (*on)();
  tBTUI_UI_HOOK* hook;
  // A pointer to member rather than the routine itself, so that the table can be constant while
  // btui_app_profile_starts is filled in at run time.
  void (*tBTUI_APP_PROFILE_STARTS::*start)();
};

// Either service bit is enough.
BOOLEAN ag_on() { return (btui_cfg.supported_services & (BTUI_SERVICE_AG_HSP | BTUI_SERVICE_AG_HFP)) != 0; }
BOOLEAN hs_on() { return (btui_cfg.supported_services & (BTUI_SERVICE_HS_HFP | BTUI_SERVICE_HS_HSP)) != 0; }
BOOLEAN dg_on() {
  return (btui_cfg.supported_services &
          (BTUI_SERVICE_SPP | BTUI_SERVICE_DUN | BTUI_SERVICE_FAX | BTUI_SERVICE_DG_CLIENT)) != 0;
}
BOOLEAN ftc_on() { return btui_cfg.ftc_included; }
BOOLEAN pbc_on() { return btui_cfg.pbc_included; }
BOOLEAN fts_on() { return btui_cfg.fts_included; }
BOOLEAN pbs_on() { return btui_cfg.pbs_included; }
BOOLEAN ops_on() { return btui_cfg.ops_included; }
BOOLEAN opc_on() { return btui_cfg.opc_included; }
BOOLEAN avk_on() { return btui_cfg.avk_included; }
BOOLEAN mse_on() { return btui_cfg.mse_included; }
BOOLEAN mce_on() { return btui_cfg.mce_included; }
// Guards two rows of the table, playback and mix, so they are switched on and off together.
BOOLEAN playback_on() { return btui_cfg.playback_included; }
BOOLEAN ble_on() { return btui_cfg.findme_supported; }

using S = tBTUI_APP_PROFILE_STARTS;
// Registration order.
const ProfileStep kSteps[] = {
    {ag_on, &btui_cfg.ag_ui, &S::ag},
    {hs_on, &btui_cfg.hs_ui, &S::hs},
    {dg_on, &btui_cfg.dg_ui, &S::dg},
    {ftc_on, &btui_cfg.ftc_ui, &S::ftc},
    {pbc_on, &btui_cfg.pbc_ui, &S::pbc},
    {fts_on, &btui_cfg.fts_ui, &S::fts},
    {pbs_on, &btui_cfg.pbs_ui, &S::pbs},
    {ops_on, &btui_cfg.ops_ui, &S::ops},
    {opc_on, &btui_cfg.opc_ui, &S::opc},
    {avk_on, &btui_cfg.avk_ui, &S::avk},
    {mse_on, &btui_cfg.mse_ui, &S::mse},
    {mce_on, &btui_cfg.mce_ui, &S::mce},
    {playback_on, &btui_cfg.playback_ui, &S::playback},
    {playback_on, &btui_cfg.audio_mix_ui, &S::mix},
    {ble_on, &btui_cfg.ble_ui, &S::ble},
};

// The enable order: the hands-free unit's slot is never run (its pipe server registers it), the
// playback pair comes last and only while no profile UI owns the keys.
const ProfileStep kEnableOrder[] = {
    kSteps[0], kSteps[2], kSteps[3], kSteps[4], kSteps[5], kSteps[6], kSteps[7],
    kSteps[8], kSteps[9], kSteps[10], kSteps[11], kSteps[14],
};
// Rows 12 and 13 of kSteps are playback and mix. This list and the enable order pick rows by
// position, so inserting a row in kSteps shifts what they select, and both must be adjusted with
// it.
const ProfileStep kIdleOrder[] = {kSteps[12], kSteps[13]};

// The flag is tested again here, not just when the slot was filled, so a profile switched off in
// between is skipped. An empty slot is skipped as well.
void run_steps(const ProfileStep* p_steps, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p_steps[i].on() && p_steps[i].hook->p_ui_init != nullptr) p_steps[i].hook->p_ui_init();
  }
}

void btui_dm_start() {
  if (btui_app_ui.dm_init != nullptr) btui_app_ui.dm_init();
}

void btui_app_reset_and_load() {
  // Also returns the UI state to 0, the idle value btui_app_run_profile_starts looks for before it
  // starts playback and mix.
  std::memset(&btui_cb, 0, sizeof(btui_cb));
  // Must follow the memset, which has just wiped the list header.
  GKI_init_timer_list(&btui_cb.timer_queue);
  btui_cb.ui_msg_collect = FALSE;
  btui_cb.route_source = 128;
  btui_cb.route_byte_1 = 255;
  btui_cb.route_byte_2 = 255;
  btui_cb.mixing_state = 255;
  btui_cb.eq_mode = 6;
  btui_cb.burst_size_cap = 1020;
  btui_cb.codec_type = 0;
  btui_cb.route_tail[0] = 128;
  btui_cb.route_tail[1] = 0;

  btapp_dm_data_init();
  btui_ble_supported = 1;
  // Takes its value from btui_cfg, so the configuration has to be loaded by now;
  // btui_app_create_tasks sees to that before the task exists.
  BTA_SysFeatures(btui_cfg.bta_sys_features);
}

}  // namespace

// Linear search for the range holding the event. 0x2049 lies between the OPS range, ending at
// 0x2048, and the FTC range, starting at 0x204B, so it is dropped. 0x20E8 gives the mix route with
// playback and is dropped without it.
tBTUI_MMI_ROUTE btui_app_mmi_route(UINT16 event, BOOLEAN playback) {
  for (const MmiRange& r : kMmiRanges) {
    if (event < r.first || event > r.last) continue;
    if (!playback && (r.route == BTUI_MMI_ROUTE_PLAYBACK || r.route == BTUI_MMI_ROUTE_MIX)) {
      return BTUI_MMI_ROUTE_DROPPED;
    }
    return r.route;
  }
  return BTUI_MMI_ROUTE_DROPPED;
}

void btui_app_cfg_init() {
  // Clears the record first: the slots of profiles whose flag is off stay empty.
  btui_cfg_set_defaults();
  for (const ProfileStep& step : kSteps) {
    // Reads the routine through the member pointer at this moment, so install functions must have
    // filled btui_app_profile_starts before; one installed later is not picked up until the next
    // load.
    if (step.on()) step.hook->p_ui_init = btui_app_profile_starts.*step.start;
  }
  g_profiles_started = false;
  if (btui_app_ui.cfg_init != nullptr) btui_app_ui.cfg_init();
}

void btui_app_create_tasks() {
  if (btui_app_ui.dm_start_over != nullptr) btui_app_ui.dm_start_over();
  // Comes before the tasks are created, since BTUI_APP reads hset_ui_mode and the stored start
  // slots.
  btui_app_cfg_init();
  bte_create_task(btui_app_task, BTUI_APP_TASK, "BTUI_APP");
  bte_create_task(btui_mmi_task, MMI_TASK, "MMI Task");
}

UINT32 btui_app_task(UINT32 /*param*/) {
  // The BTU task sets up the BTA system first; an enable posted before that would be lost.
  const UINT16 ready = GKI_wait(BTU_APP_STACK_READY_EVT | GKI_SHUTDOWN_EVT, 0);
  if ((ready & BTU_APP_STACK_READY_EVT) && btui_cfg.hset_ui_mode) btui_app_start();
  for (;;) {
    const UINT16 events = GKI_wait(0xFFFF, 0);
    if (events & TASK_MBOX_0_EVT_MASK) {
      // Emptied completely on each wake-up: one event bit can stand for several queued messages.
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
        dispatch(p_msg);
        // The single place where mailbox messages are freed, whether or not a handler took them.
        GKI_freebuf(p_msg);
      }
    }
    if (events & TIMER_0_EVT_MASK) process_timer_tick();
  }
}

// p_block must hold two fields of 512 bytes. Both texts are cleared first, so a null block leaves
// them empty and the configured location untouched.
int btui_set_config_path(const char* p_block) {
  std::memset(g_cfg_folder, 0, sizeof(g_cfg_folder));
  std::memset(g_cfg_file, 0, sizeof(g_cfg_file));
  if (p_block == nullptr) return -1;
  // Copies 511 of the 512 bytes; the zero left by the memset ends the string even if the field is
  // full.
  std::memcpy(g_cfg_folder, p_block, BTUI_CFG_PATH_FIELD_LEN - 1);
  std::memcpy(g_cfg_file, p_block + BTUI_CFG_PATH_FIELD_LEN, BTUI_CFG_PATH_FIELD_LEN - 1);
  btui_cfg_set_location(g_cfg_folder, g_cfg_file);
  return 0;
}

const char* btui_config_folder() { return g_cfg_folder; }
const char* btui_config_file_name() { return g_cfg_file; }

void btui_app_start() {
  {
    // The second start runs on the service thread beside the running stack. The enable after it
    // may wait for the stack, so it runs without the lock.
    std::optional<GkiStackLock> lock;
    // Held only for the reset and load, and released at the end of this block.
    if (!GKI_is_task_thread()) lock.emplace();
    btui_app_reset_and_load();
  }
  // Loading always sets the enabled flag: the start without Bluetooth is never reached here.
  if (btui_device_db.bt_enabled) {
    btui_app_enable_bt();
    return;
  }
  btui_app_start_without_bt();
}

void btui_app_start_without_bt() {
  // The playback pair needs no enabled stack; the menu it would lead to is headless.
  run_steps(kIdleOrder, std::size(kIdleOrder));
}


// Only sets the device manager going. The profiles start later, when BTUI_MMI_DM_ENABLED comes
// back through the mailbox.
void btui_app_enable_bt() {
  btui_cb.ui_msg_collect = FALSE;
  btui_dm_start();
}

// The event must carry the 0x2000 class to reach the MMI handlers. Without a free buffer the event
// is lost, leaving only a trace.
void btui_app_send_mmi_evt(UINT16 event, UINT16 value) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btui_app_send_mmi_evt no GKI buffers");
    return;
  }
  // Only the header is cleared; the rest of the 272-byte buffer holds no defined content, so
  // handlers of these events may read just the event and layer_specific.
  std::memset(p_msg, 0, BT_HDR_SIZE);
  p_msg->event = event;
  p_msg->layer_specific = value;
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

BOOLEAN btui_app_post_call(void (*p_fn)()) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + sizeof p_fn)));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btui_app_post_call no GKI buffers");
    return FALSE;
  }
  std::memset(p_msg, 0, BT_HDR_SIZE);
  p_msg->event = BTUI_APP_CALL_EVT;
  std::memcpy(reinterpret_cast<UINT8*>(p_msg) + BT_HDR_SIZE, &p_fn, sizeof p_fn);
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
  // TRUE means queued, not yet run: the call happens when the task reaches the message.
  return TRUE;
}

BOOLEAN btui_app_run_profile_starts() {
  if (g_profiles_started) return FALSE;
  // Set before the routines run, so a further call made from inside one of them returns at once.
  g_profiles_started = true;
  run_steps(kEnableOrder, std::size(kEnableOrder));
  // Read after the other profiles have started, because one of them may have claimed the UI: a
  // state of 0x0300, for example, keeps playback and mix from starting.
  if ((btui_cb.state & BTUI_UI_STATE_MASK) == 0) run_steps(kIdleOrder, std::size(kIdleOrder));
  return TRUE;
}

void btui_app_mmi_evt_hdlr(BT_HDR* p_msg) {
  // The profiles start before the event is routed. 0x2011 then still goes to the device-manager
  // handler, as it lies in the range 0x2000 to 0x2020.
  if (p_msg->event == BTUI_MMI_DM_ENABLED) btui_app_run_profile_starts();
  const tBTUI_MMI_ROUTE route = btui_app_mmi_route(p_msg->event, btui_cfg.playback_included);
  // Bounds the index into mmi[], whose slots run from 0 to 13. BTUI_MMI_ROUTE_IGNORED (14) and
  // BTUI_MMI_ROUTE_DROPPED (15) both end here.
  if (route >= BTUI_MMI_ROUTE_COUNT) return;
  if (btui_app_ui.mmi[route] != nullptr) btui_app_ui.mmi[route](p_msg);
}

void btui_app_key_evt_hdlr(BT_HDR* p_msg) {
  if (btui_app_ui.key != nullptr) btui_app_ui.key(p_msg);
}

void btui_app_start_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 seconds) {
  // Checked before the entry is added: a list that already has entries has its timer running or on
  // the way.
  if (GKI_timer_queue_is_empty(&btui_cb.timer_queue)) {
    if (GKI_get_taskid() == BTUI_APP_TASK) {
      start_task_timer();
    } else if (auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_START_TIMER_MSG_SIZE))) {
      // Only the task itself may start its GKI timer.
      std::memset(p_msg, 0, BT_HDR_SIZE);
      p_msg->event = BTUI_APP_START_TIMER_EVT;
      GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
    }
  }
  // An entry still queued is taken out first, so starting it again restarts its time instead of
  // linking it twice.
  GKI_remove_from_timer_list(&btui_cb.timer_queue, p_tle);
  p_tle->event = type;
  // Counted in ticks of a timer that may already be running, so the first second can be cut short:
  // 5 expires between four and five seconds later.
  p_tle->ticks = static_cast<INT32>(seconds);
  GKI_add_to_timer_list(&btui_cb.timer_queue, p_tle);
}

void btui_app_stop_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  GKI_remove_from_timer_list(&btui_cb.timer_queue, p_tle);
  // Another task leaves timer 0 to the task, which stops it at its next tick.
  if (GKI_timer_queue_is_empty(&btui_cb.timer_queue) && GKI_get_taskid() == BTUI_APP_TASK) {
    stop_task_timer();
  }
}

// Changes only when the timer is really started or stopped, so a start posted from another task
// shows here once BTUI_APP has handled the message.
BOOLEAN btui_app_timer_running() { return g_timer_running; }
