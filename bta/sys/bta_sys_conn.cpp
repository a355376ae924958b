// The connection-event hub: profile modules report what happens on their connections and the hub
// hands each report to whoever registered for that kind (the device manager's role manager, power
// manager and link policy, the AV source's SCO callback, the collision slots, the DM's EIR and
// lite-stack hooks, the chip vendor's hook). Plain calls in the BTU task; nothing is queued, and a
// report without a receiver is dropped.
#include "bta/sys/bta_lower.h"
#include "bta/sys/bta_sys_int.h"

namespace {

// The role manager's bookkeeping for the peer is brought up to date before the power manager
// chooses a mode for it.
void to_rm_then_pm(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.prm_cb != nullptr) bta_sys_cb.prm_cb(status, id, app_id, peer);
  if (bta_sys_cb.ppm_cb != nullptr) bta_sys_cb.ppm_cb(status, id, app_id, peer);
}

void to_pm(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.ppm_cb != nullptr) bta_sys_cb.ppm_cb(status, id, app_id, peer);
}

void to_sco(UINT8 status, UINT8 num_sco, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.p_sco_cb != nullptr) bta_sys_cb.p_sco_cb(status, num_sco, app_id, peer);
}

void to_policy(UINT8 cmd, UINT8 id, UINT8 policy, const BD_ADDR peer) {
  if (bta_sys_cb.p_policy_cb != nullptr) bta_sys_cb.p_policy_cb(cmd, id, policy, peer);
}

}  // namespace

// ----- Registration ----------------------------------------------------------------------------------

void bta_sys_rm_register(tBTA_SYS_CONN_CBACK* p_cback) { bta_sys_cb.prm_cb = p_cback; }
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK* p_cback) { bta_sys_cb.ppm_cb = p_cback; }
void bta_sys_policy_register(tBTA_SYS_PLCY_CBACK* p_cback) { bta_sys_cb.p_policy_cb = p_cback; }
void bta_sys_register_sco_cback(tBTA_SYS_CONN_CBACK* p_cback) { bta_sys_cb.p_sco_cb = p_cback; }
void bta_sys_register_role_switch_cback(tBTA_SYS_ROLE_SWITCH_CBACK* p_cback) { bta_sys_cb.p_role_cb = p_cback; }

void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status) {
  if (bta_sys_cb.p_role_cb != nullptr) bta_sys_cb.p_role_cb(BTA_SYS_ROLE_CHANGE, new_role, hci_status, peer);
}
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK* p_cback) { bta_sys_cb.eir_cb = p_cback; }
void bta_sys_sync_result_hook_register(tBTA_SYS_SYNC_RESULT_HOOK* p_hook) { bta_sys_cb.p_sync_result_hook = p_hook; }
void bta_sys_notify_hook_register(tBTA_SYS_NOTIFY_HOOK* p_hook) { bta_sys_cb.p_notify_hook = p_hook; }
void bta_sys_ipc_hook_register(tBTA_SYS_IPC_HOOK* p_hook) { bta_sys_cb.p_ipc_hook = p_hook; }
void bta_sys_lite_mode_hook_register(tBTA_SYS_LITE_MODE_HOOK* p_hook) { bta_sys_cb.p_lite_mode_hook = p_hook; }
void bta_sys_vs_hdlr_register(tBTA_SYS_VS_EVT_HDLR* p_hdlr) { bta_sys_cb.p_vs_evt_hdlr = p_hdlr; }

// A module that registers again keeps its slot; with every slot held by others it is dropped.
void bta_sys_collision_register(UINT8 id, tBTA_SYS_CONN_CBACK* p_cback) {
  for (int i = 0; i < BTA_SYS_MAX_COLLISION_REG; ++i) {
    if (bta_sys_cb.colli_id[i] == id || bta_sys_cb.colli_id[i] == 0) {
      bta_sys_cb.colli_id[i] = id;
      bta_sys_cb.p_colli_cback[i] = p_cback;
      return;
    }
  }
}

void bta_sys_sync_hook_register(tBTA_SYS_SYNC_HOOK* p_hook) {
  for (tBTA_SYS_SYNC_HOOK*& slot : bta_sys_cb.p_sync_hook) {
    if (slot == nullptr || slot == p_hook) {
      slot = p_hook;
      return;
    }
  }
}

// ----- Status reports --------------------------------------------------------------------------------

void bta_sys_notify_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  to_rm_then_pm(BTA_SYS_CONN_OPEN, id, app_id, peer);
}

void bta_sys_notify_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  to_rm_then_pm(BTA_SYS_CONN_CLOSE, id, app_id, peer);
}

void bta_sys_notify_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  to_pm(BTA_SYS_APP_OPEN, id, app_id, peer);
}

void bta_sys_notify_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  to_rm_then_pm(BTA_SYS_CONN_BUSY, id, app_id, peer);
}

// The chip vendor may take an idle link's power mode into its own hands.
void bta_sys_notify_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.prm_cb != nullptr) bta_sys_cb.prm_cb(BTA_SYS_CONN_IDLE, id, app_id, peer);
  if (bta_sys_cb.ppm_cb == nullptr) return;
  tBTA_SYS_IDLE_INFO info;
  bdaddr_copy(info.peer, peer);
  info.id = id;
  info.app_id = app_id;
  if (bta_sys_vs_evt(BTA_SYS_VS_EVT_CONN_IDLE, &info) != 0) return;
  bta_sys_cb.ppm_cb(BTA_SYS_CONN_IDLE, id, app_id, peer);
}

// The audio gateway reports its own SCO use through bta_sys_sco_use/unuse instead.
void bta_sys_notify_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (id != BTA_ID_AG) to_sco(BTA_SYS_SCO_OPEN, 1, app_id, peer);
  to_pm(BTA_SYS_SCO_OPEN, id, app_id, peer);
}

void bta_sys_notify_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (id != BTA_ID_AG) to_sco(BTA_SYS_SCO_CLOSE, bta_lower.BTM_GetNumScoLinks(), app_id, peer);
  to_pm(BTA_SYS_SCO_CLOSE, id, app_id, peer);
}

void bta_sys_sco_use(UINT8, UINT8 app_id, const BD_ADDR peer) { to_sco(BTA_SYS_SCO_OPEN, 1, app_id, peer); }

void bta_sys_sco_unuse(UINT8, UINT8 app_id, const BD_ADDR peer) {
  to_sco(BTA_SYS_SCO_CLOSE, bta_lower.BTM_GetNumScoLinks(), app_id, peer);
}

// ----- Link policy, EIR, collisions ------------------------------------------------------------------

void bta_sys_set_link_policy(UINT8 id, UINT8 policy, const BD_ADDR peer) {
  to_policy(BTA_SYS_PLCY_SET, id, policy, peer);
}

void bta_sys_clear_link_policy(UINT8 id, UINT8 policy, const BD_ADDR peer) {
  to_policy(BTA_SYS_PLCY_CLR, id, policy, peer);
}

void bta_sys_allow_role_switch(UINT8 id, UINT8 policy) { to_policy(BTA_SYS_PLCY_DEF_SET, id, policy, nullptr); }

void bta_sys_block_role_switch(UINT8 id, UINT8 policy) { to_policy(BTA_SYS_PLCY_DEF_CLR, id, policy, nullptr); }

void bta_sys_eir_add_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb != nullptr) bta_sys_cb.eir_cb(uuid16, TRUE);
}

void bta_sys_eir_remove_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb != nullptr) bta_sys_cb.eir_cb(uuid16, FALSE);
}

void bta_sys_notify_collision(const BD_ADDR peer) {
  for (int i = 0; i < BTA_SYS_MAX_COLLISION_REG; ++i) {
    if (bta_sys_cb.colli_id[i] != 0 && bta_sys_cb.p_colli_cback[i] != nullptr)
      bta_sys_cb.p_colli_cback[i](0, 0, 0, peer);
  }
}

// ----- Lite-stack pass-throughs and the vendor hook ------------------------------------------------

void bta_sys_register_ipc_hdlr(UINT8 id, tBTA_SYS_IPC_HDLR* p_hdlr) {
  if (bta_sys_cb.p_ipc_hook != nullptr) bta_sys_cb.p_ipc_hook(id, p_hdlr);
}

void bta_sys_register_notify_hdlr(UINT8 id, tBTA_SYS_NOTIFY_HDLR* p_hdlr) {
  if (bta_sys_cb.p_notify_hook != nullptr) bta_sys_cb.p_notify_hook(id, p_hdlr);
}

void bta_sys_register_sync_cback(UINT8 id, tBTA_SYS_SYNC_CBACK* p_cback) {
  for (tBTA_SYS_SYNC_HOOK* p_hook : bta_sys_cb.p_sync_hook)
    if (p_hook != nullptr) p_hook(id, p_cback);
}

void* bta_sys_sync_result(UINT8 subsystem, void* p_result) {
  if (bta_sys_cb.p_sync_result_hook == nullptr) return nullptr;
  return bta_sys_cb.p_sync_result_hook(subsystem, p_result);
}

UINT8 bta_sys_get_lite_mode(void) {
  if (bta_sys_cb.p_lite_mode_hook == nullptr) return BTA_SYS_LITE_MODE_FULL;
  return bta_sys_cb.p_lite_mode_hook();
}

UINT8 bta_sys_vs_evt(UINT16 event, void* p_data) {
  if (bta_sys_cb.p_vs_evt_hdlr == nullptr) return 0;
  return bta_sys_cb.p_vs_evt_hdlr(event, p_data);
}
