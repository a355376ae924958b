// The BTA system manager: the table of BTA module registrations, the dispatch of every BTA message
// in the BTU task, the hardware state machine that switches the controller (and the GPS stub and
// audio routing) on and off, the 50 ms BTA timer list, and the connection-event hub through which
// profile modules tell the device manager what happens on their connections.
//
// A BTA message is a GKI buffer that starts with BT_HDR; its event carries the module id in the
// high byte and the module's own event in the low byte. API functions and call-ins post messages
// from any task (bta_sys_post_msg); everything else here runs in the BTU task. Registrations are
// written by application tasks under the GKI lock and read by the BTU task without it, which the
// GKI's one-task-at-a-time rule makes safe.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "base/trace.h"
#include "gki/gki.h"

// ----- Module ids ---------------------------------------------------------------------------------

constexpr UINT8 BTA_ID_SYS = 0;   // the hardware state machine
constexpr UINT8 BTA_ID_DM = 1;
constexpr UINT8 BTA_ID_DM_SEARCH = 2;
constexpr UINT8 BTA_ID_DG = 4;
constexpr UINT8 BTA_ID_AG = 5;
constexpr UINT8 BTA_ID_PAN = 13;  // addressed by PAN's messages, never registered
constexpr UINT8 BTA_ID_AV = 17;
constexpr UINT8 BTA_ID_AVK = 18;
constexpr UINT8 BTA_ID_HH = 21;
constexpr UINT8 BTA_ID_HS = 25;
constexpr UINT8 BTA_ID_GATTC = 29;
constexpr UINT8 BTA_ID_GATTS = 30;
constexpr UINT8 BTA_ID_HW1 = 38;   // hardware module 1's only id (nothing enables it)
constexpr UINT8 BTA_ID_HW2 = 39;   // hardware module 2's only id (nothing enables it)
constexpr UINT8 BTA_ID_GPS = 41;
constexpr UINT8 BTA_ID_PRM = 42;
constexpr UINT8 BTA_ID_RT = 47;    // audio routing
constexpr UINT8 BTA_ID_MAX = 50;

// The module id of an event, and an event from id and the module's own code.
constexpr UINT8 BTA_SYS_EVT_ID(UINT16 event) { return static_cast<UINT8>(event >> 8); }
constexpr UINT16 BTA_SYS_EVT_START(UINT8 id) { return static_cast<UINT16>(id << 8); }

// Messages that only carry the header.
constexpr UINT16 BTA_SYS_EMPTY_MSG_LEN = BT_HDR_SIZE;

// Trace-type words of the BTA modules (the application's layer; they share its level byte,
// appl_trace_level).
constexpr UINT32 BTA_TRACE_TYPE_ERROR = 0x0500;
constexpr UINT32 BTA_TRACE_TYPE_WARNING = 0x0501;
constexpr UINT32 BTA_TRACE_TYPE_API = 0x0502;
constexpr UINT32 BTA_TRACE_TYPE_EVENT = 0x0503;
constexpr UINT32 BTA_TRACE_TYPE_DEBUG = 0x0504;

#define APPL_TRACE_ERROR(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(BTA_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define APPL_TRACE_WARNING(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(BTA_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define APPL_TRACE_API(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_API) TraceMsg(BTA_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define APPL_TRACE_EVENT(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(BTA_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define APPL_TRACE_DEBUG(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(BTA_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// ----- Registration -------------------------------------------------------------------------------

// TRUE: the system manager frees the message after the call; FALSE: the handler kept it.
typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR* p_msg);
typedef void(tBTA_SYS_DISABLE)(void);

struct tBTA_SYS_REG {
  tBTA_SYS_EVT_HDLR* evt_hdlr;
  tBTA_SYS_DISABLE* disable;  // may be null
};

// Callers hold the GKI lock. An id of BTA_ID_MAX or more is refused with a warning.
void bta_sys_set_registration(UINT8 id, const tBTA_SYS_REG* p_reg);
void bta_sys_clear_registration(UINT8 id);
BOOLEAN bta_sys_registration_active(UINT8 id);

// ----- Start, dispatch, messages ------------------------------------------------------------------

// The configuration the BTU task runs the system manager with.
constexpr UINT16 BTA_SYS_MBOX_EVT_MASK = TASK_MBOX_2_EVT_MASK;
constexpr UINT8 BTA_SYS_MBOX = 2;
constexpr UINT8 BTA_SYS_TIMER = 1;
constexpr UINT8 BTA_SYS_INITIAL_TRACE_LEVEL = BT_TRACE_LEVEL_DEBUG;
constexpr UINT32 BTA_SYS_TIMER_PERIOD_MS = 50;

// BTU task, once before its loop.
void bta_sys_init(void);
// Audio routing's registration of id 47, which bta_sys_init makes right after id 0, with the
// handler audio routing's install puts in bta_rt_sys_reg (null: messages are only freed).
void bta_rt_sys_register(void);
extern const tBTA_SYS_REG* bta_rt_sys_reg;
// BTU task: one message of the BTA mailbox.
void bta_sys_event(BT_HDR* p_msg);
// BTU task: GKI timer 1 expired.
void bta_sys_timer_update(void);
// Any task: the buffer goes to the BTU task's BTA mailbox and belongs to it from then on.
void bta_sys_post_msg(void* p_msg);

void bta_sys_set_trace_level(UINT8 level);
// Stores the application's feature word (nothing reads it).
void BTA_SysFeatures(UINT16 sys_features);
UINT16 bta_sys_get_sys_features(void);

// ----- Hardware modules ---------------------------------------------------------------------------

constexpr UINT8 BTA_SYS_HW_BLUETOOTH = 0;
constexpr UINT8 BTA_SYS_HW_GPS = 3;
constexpr UINT8 BTA_SYS_HW_RT = 6;
constexpr UINT8 BTA_SYS_MAX_HW_MODULES = 7;

// Events of the hardware message (module id 0); the message is the header and the module number.
constexpr UINT16 BTA_SYS_API_ENABLE_EVT = 0x0000;
constexpr UINT16 BTA_SYS_EVT_ENABLED_EVT = 0x0001;
constexpr UINT16 BTA_SYS_EVT_STACK_ENABLED_EVT = 0x0002;
constexpr UINT16 BTA_SYS_API_DISABLE_EVT = 0x0003;
constexpr UINT16 BTA_SYS_EVT_DISABLED_EVT = 0x0004;
constexpr UINT16 BTA_SYS_ERROR_EVT = 0x0005;

struct tBTA_SYS_HW_MSG {
  BT_HDR hdr;
  UINT16 hw_module;
};
constexpr UINT16 BTA_SYS_HW_MSG_LEN = 10;
static_assert(offsetof(tBTA_SYS_HW_MSG, hw_module) + sizeof(UINT16) == BTA_SYS_HW_MSG_LEN);

// States of the hardware state machine.
constexpr UINT8 BTA_SYS_HW_OFF = 0;
constexpr UINT8 BTA_SYS_HW_STARTING = 1;
constexpr UINT8 BTA_SYS_HW_ON = 2;
constexpr UINT8 BTA_SYS_HW_STOPPING = 3;

// A hardware module's callback: 1 its hardware is on, 0 off.
typedef void(tBTA_SYS_HW_CBACK)(UINT8 status);
void bta_sys_hw_set_module_cback(UINT8 module, tBTA_SYS_HW_CBACK* p_cback);
void bta_sys_hw_clear_module_cback(UINT8 module);
// Call-ins of the hardware call-outs: post hardware enabled (0x0001) / disabled (0x0004).
void bta_sys_hw_ci_enabled(UINT8 module);
void bta_sys_hw_ci_disabled(UINT8 module);
// The call-outs; in this system they confirm at once through the call-ins.
void bta_sys_hw_co_enable_req(UINT8 module);
void bta_sys_hw_co_disable_req(UINT8 module);
// BTM's device-status callback: 0 up, 1 down, 2 command time-out.
void bta_sys_hw_btm_cback(UINT8 status);
// The handler of id 0.
BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg);
// Runs the disable functions of the modules of a hardware module (0: ids 1-38, 1: 38, 2: 39,
// 3: 41).
void bta_sys_disable(UINT8 module);
// The hardware state and the active-module mask, for tests and traces.
UINT8 bta_sys_hw_state(void);
UINT32 bta_sys_hw_active_modules(void);

// The calls the restart after a device-down report makes on the modules it knows (the device
// manager and the GPS stub); they belong to the modules above and are filled in by their install.
struct tBTA_SYS_RESTART {
  void (*dm_disable)(void);   // BTA_DisableBluetooth
  void (*dm_enable)(void);    // BTA_EnableBluetooth without a callback
  void (*gps_disable)(void);  // BTA_GpsDisable
  void (*gps_enable)(void);   // BTA_GpsEnable without a callback
};
extern tBTA_SYS_RESTART bta_sys_restart;

// ----- Timers (BTU task only) ---------------------------------------------------------------------

void bta_sys_timer_start(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms);
void bta_sys_timer_stop(tGKI_TIMER_LIST_ENT* p_tle);
UINT32 bta_sys_get_remaining_ms(tGKI_TIMER_LIST_ENT* p_tle);
// From now on no BTA timer expires until the next bta_sys_init; starts still queue.
void bta_sys_disable_timers(void);

// ----- Connection-event hub -----------------------------------------------------------------------

// Status of the role-manager and power-manager reports.
constexpr UINT8 BTA_SYS_CONN_OPEN = 0;
constexpr UINT8 BTA_SYS_CONN_CLOSE = 1;
constexpr UINT8 BTA_SYS_APP_OPEN = 2;
constexpr UINT8 BTA_SYS_SCO_OPEN = 4;
constexpr UINT8 BTA_SYS_SCO_CLOSE = 5;
constexpr UINT8 BTA_SYS_CONN_IDLE = 6;
constexpr UINT8 BTA_SYS_CONN_BUSY = 7;
// Link-policy commands.
constexpr UINT8 BTA_SYS_PLCY_SET = 16;
constexpr UINT8 BTA_SYS_PLCY_CLR = 17;
constexpr UINT8 BTA_SYS_PLCY_DEF_SET = 18;  // a module no longer blocks role switching
constexpr UINT8 BTA_SYS_PLCY_DEF_CLR = 19;  // a module blocks role switching
// Vendor event offered to the vendor hook before the power manager hears of an idle link.
constexpr UINT16 BTA_SYS_VS_EVT_CONN_IDLE = 4;
constexpr int BTA_SYS_MAX_COLLISION_REG = 5;
constexpr int BTA_SYS_MAX_SYNC_HOOKS = 2;

// Status (or SCO status with the SCO count in place of the id), module id, app id, peer.
typedef void(tBTA_SYS_CONN_CBACK)(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
// Command, module id, policy bits, peer (null for 18 and 19).
typedef void(tBTA_SYS_PLCY_CBACK)(UINT8 cmd, UINT8 id, UINT8 policy, const BD_ADDR peer);
typedef void(tBTA_SYS_ROLE_SWITCH_CBACK)(UINT8 status, UINT8 new_role, UINT8 hci_status, const BD_ADDR peer);
typedef void(tBTA_SYS_EIR_CBACK)(UINT16 uuid16, BOOLEAN adding);
// Lite-stack handlers that modules hand to the device manager through the hub.
// The IPC handler borrows the message for the call (its IPC event byte in the layer-specific word);
// the notify handler answers whether a switch to `mode` may start.
typedef BOOLEAN(tBTA_SYS_IPC_HDLR)(BT_HDR* p_msg);
typedef BOOLEAN(tBTA_SYS_NOTIFY_HDLR)(UINT8 mode);
typedef void(tBTA_SYS_SYNC_CBACK)(UINT8 event, void* p_data);
// The device manager's lite-stack hooks.
typedef void*(tBTA_SYS_SYNC_RESULT_HOOK)(UINT8 subsystem, void* p_result);
typedef void(tBTA_SYS_NOTIFY_HOOK)(UINT8 id, tBTA_SYS_NOTIFY_HDLR* p_hdlr);
typedef void(tBTA_SYS_IPC_HOOK)(UINT8 id, tBTA_SYS_IPC_HDLR* p_hdlr);
typedef UINT8(tBTA_SYS_LITE_MODE_HOOK)(void);
typedef void(tBTA_SYS_SYNC_HOOK)(UINT8 id, tBTA_SYS_SYNC_CBACK* p_cback);
// The chip vendor's BTA event handler: event, data; its byte result.
typedef UINT8(tBTA_SYS_VS_EVT_HDLR)(UINT16 event, void* p_data);

// Lite modes of bta_sys_get_lite_mode.
constexpr UINT8 BTA_SYS_LITE_MODE_FULL = 0;
constexpr UINT8 BTA_SYS_LITE_MODE_MM = 1;   // the multimedia lite stack
constexpr UINT8 BTA_SYS_LITE_MODE_BTC = 2;  // the controller-side lite stack

// What a module hands to bta_sys_sync_result: its result byte, then the stream sync record (the
// status or switch direction, one L2CAP channel and one AVDTP handle per stream slot, 0 for none).
constexpr int BTA_SYS_SYNC_NUM_STREAMS = 5;
struct tBTA_SYS_SYNC_RESULT {
  UINT8 result;
  UINT8 status;
  UINT16 lcids[BTA_SYS_SYNC_NUM_STREAMS];
  UINT8 avdt_handles[BTA_SYS_SYNC_NUM_STREAMS];
};

// The 8-byte record of BTA_SYS_VS_EVT_CONN_IDLE.
struct tBTA_SYS_IDLE_INFO {
  BD_ADDR peer;
  UINT8 id;
  UINT8 app_id;
};
static_assert(sizeof(tBTA_SYS_IDLE_INFO) == 8);

void bta_sys_rm_register(tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_policy_register(tBTA_SYS_PLCY_CBACK* p_cback);
void bta_sys_register_sco_cback(tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_register_role_switch_cback(tBTA_SYS_ROLE_SWITCH_CBACK* p_cback);
void bta_sys_collision_register(UINT8 id, tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK* p_cback);
void bta_sys_sync_result_hook_register(tBTA_SYS_SYNC_RESULT_HOOK* p_hook);
void bta_sys_notify_hook_register(tBTA_SYS_NOTIFY_HOOK* p_hook);
void bta_sys_ipc_hook_register(tBTA_SYS_IPC_HOOK* p_hook);
void bta_sys_lite_mode_hook_register(tBTA_SYS_LITE_MODE_HOOK* p_hook);
void bta_sys_sync_hook_register(tBTA_SYS_SYNC_HOOK* p_hook);
void bta_sys_vs_hdlr_register(tBTA_SYS_VS_EVT_HDLR* p_hdlr);

void bta_sys_notify_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_notify_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_use(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_unuse(UINT8 id, UINT8 app_id, const BD_ADDR peer);

void bta_sys_set_link_policy(UINT8 id, UINT8 policy, const BD_ADDR peer);
void bta_sys_clear_link_policy(UINT8 id, UINT8 policy, const BD_ADDR peer);
void bta_sys_allow_role_switch(UINT8 id, UINT8 policy);
void bta_sys_block_role_switch(UINT8 id, UINT8 policy);

void bta_sys_eir_add_uuid(UINT16 uuid16);
void bta_sys_eir_remove_uuid(UINT16 uuid16);

void bta_sys_notify_collision(const BD_ADDR peer);
// A link's role changed, or a switch of it failed (BTU task; from the ACL layer's report): the
// role-switch callback hears it with the status BTA_SYS_ROLE_CHANGE.
constexpr UINT8 BTA_SYS_ROLE_CHANGE = 3;
void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status);

void bta_sys_register_ipc_hdlr(UINT8 id, tBTA_SYS_IPC_HDLR* p_hdlr);
void bta_sys_register_notify_hdlr(UINT8 id, tBTA_SYS_NOTIFY_HDLR* p_hdlr);
void bta_sys_register_sync_cback(UINT8 id, tBTA_SYS_SYNC_CBACK* p_cback);
void* bta_sys_sync_result(UINT8 subsystem, void* p_result);
UINT8 bta_sys_get_lite_mode(void);

UINT8 bta_sys_vs_evt(UINT16 event, void* p_data);
