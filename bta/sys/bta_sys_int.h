// The system manager's control block and its periodic timer list; private to bta/sys.
#pragma once

#include "bta/sys/bta_sys.h"

// A GKI timer list ticked by one GKI task timer while it holds an entry.
struct tPTIM_CB {
  tGKI_TIMER_LIST timer_queue;
  UINT32 period;           // ms between updates
  UINT32 last_gki_ticks;   // GKI tick count at the last update
  UINT8 timer_id;          // the GKI task timer that drives the list
};

void ptim_init(tPTIM_CB* p_cb, UINT16 period_ms, UINT8 timer_id);
void ptim_timer_update(tPTIM_CB* p_cb);
void ptim_start_timer(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms);
void ptim_remove_timer(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle);
UINT32 ptim_remaining_ms(tPTIM_CB* p_cb, tGKI_TIMER_LIST_ENT* p_tle);

struct tBTA_SYS_CB {
  const tBTA_SYS_REG* reg[BTA_ID_MAX];
  UINT8 is_reg[BTA_ID_MAX];
  tPTIM_CB ptim_cb;
  BOOLEAN timers_disabled;
  UINT8 task_id;
  UINT8 state;  // hardware state
  tBTA_SYS_HW_CBACK* sys_hw_cback[BTA_SYS_MAX_HW_MODULES];
  UINT32 sys_hw_module_active;
  UINT16 sys_features;
  // The connection-event hub.
  tBTA_SYS_CONN_CBACK* prm_cb;  // role manager
  tBTA_SYS_CONN_CBACK* ppm_cb;  // power manager
  tBTA_SYS_PLCY_CBACK* p_policy_cb;
  tBTA_SYS_CONN_CBACK* p_sco_cb;
  tBTA_SYS_ROLE_SWITCH_CBACK* p_role_cb;
  UINT8 colli_id[BTA_SYS_MAX_COLLISION_REG];
  tBTA_SYS_CONN_CBACK* p_colli_cback[BTA_SYS_MAX_COLLISION_REG];
  tBTA_SYS_EIR_CBACK* eir_cb;
  tBTA_SYS_SYNC_RESULT_HOOK* p_sync_result_hook;
  tBTA_SYS_NOTIFY_HOOK* p_notify_hook;
  tBTA_SYS_IPC_HOOK* p_ipc_hook;
  tBTA_SYS_LITE_MODE_HOOK* p_lite_mode_hook;
  tBTA_SYS_SYNC_HOOK* p_sync_hook[BTA_SYS_MAX_SYNC_HOOKS];
  tBTA_SYS_VS_EVT_HDLR* p_vs_evt_hdlr;
};

extern tBTA_SYS_CB bta_sys_cb;
