// The records and hooks through which the services hear of the device manager's events.
#include <cstring>

#include "app/dm/btapp_dm.h"
#include "bta/sys/bta_sys.h"

// One shared record serves each notification, and the hooks get its address, not a copy. A hook
// that needs the contents after it returns must copy them, because the next event overwrites them.
tBTAPP_DM_EVENT_REC btapp_dm_event_rec;
tBTAPP_DM_VALUE_REC btapp_dm_value_rec;
tBTAPP_DM_HOOKS btapp_dm_hooks;

// Each hook has a single slot: registering again replaces the earlier callback, and the notifiers
// below skip a null one.
void btapp_dm_event_register_cb(tBTAPP_DM_EVENT_CB* p_cb) { btapp_dm_hooks.event = p_cb; }
void btapp_dm_hfp_event_register_cb(tBTAPP_DM_EVENT_CB* p_cb) { btapp_dm_hooks.hfp_event = p_cb; }
void btapp_dm_register_value_event_cb(tBTAPP_DM_VALUE_EVENT_CB* p_cb) { btapp_dm_hooks.value = p_cb; }
void btapp_dm_register_auth_cmpl_cb(tBTAPP_DM_AUTH_CMPL_CB* p_cb) { btapp_dm_hooks.auth_cmpl = p_cb; }
void btapp_dm_register_auth_result_cb(tBTAPP_DM_AUTH_RESULT_CB* p_cb) { btapp_dm_hooks.auth_result = p_cb; }
void btapp_dm_register_sp_cfm_req_cb(tBTAPP_DM_SP_CFM_REQ_CB* p_cb) { btapp_dm_hooks.sp_cfm_req = p_cb; }
void btapp_dm_register_link_down_cb(tBTAPP_DM_LINK_DOWN_CB* p_cb) { btapp_dm_hooks.link_down = p_cb; }
void btapp_dm_register_link_down_addr_cb(tBTAPP_DM_LINK_DOWN_ADDR_CB* p_cb) {
  btapp_dm_hooks.link_down_addr = p_cb;
}
void btapp_dm_register_bond_cancel_cb(tBTAPP_DM_BOND_CANCEL_CB* p_cb) { btapp_dm_hooks.bond_cancel = p_cb; }
void btapp_dm_register_ble_passkey_req_cb(tBTAPP_DM_BLE_PASSKEY_REQ_CB* p_cb) {
  btapp_dm_hooks.ble_passkey_req = p_cb;
}

void btapp_dm_noitfy_proc_event(UINT8 event, const tBTA_DM_SEC* p_data) {
  APPL_TRACE_DEBUG("btapp_dm_noitfy_proc_event [info] Event: %d", event);
  // Clearing first keeps the result of an earlier event out of this one: for events other than the
  // authentication result, the general hook sees result 0.
  std::memset(&btapp_dm_event_rec, 0, sizeof(btapp_dm_event_rec));
  btapp_dm_event_rec.len = BTAPP_DM_EVENT_REC_LEN;
  btapp_dm_event_rec.event = event;
  // Both events carry the address first.
  std::memcpy(btapp_dm_event_rec.bd_addr, p_data->auth_cmpl.bd_addr, BD_ADDR_LEN);
  if (event == BTA_DM_AUTH_CMPL_EVT) {
    btapp_dm_event_rec.result = p_data->auth_cmpl.success;
    APPL_TRACE_DEBUG("btapp_dm_noitfy_proc_event [info] auth result: %d", btapp_dm_event_rec.result);
  }
  if (btapp_dm_hooks.event != nullptr) {
    btapp_dm_hooks.event(&btapp_dm_event_rec);
  } else {
    APPL_TRACE_DEBUG("btapp_dm_noitfy_proc_event g_bt_dm_event_cb_func is not registered. Bypass it !");
  }
  if (event != BTA_DM_LINK_DOWN_EVT) return;
  if (btapp_dm_hooks.hfp_event != nullptr) {
    // The status is filled in only after the general hook has run, so for a link-down just the
    // hfp_event hook sees it. Moving this line up would change what the general hook receives.
    btapp_dm_event_rec.result = p_data->link_down.status;
    btapp_dm_hooks.hfp_event(&btapp_dm_event_rec);
  } else {
    APPL_TRACE_DEBUG("btapp_dm_noitfy_proc_event g_bt_hfp_dm_event_cb_func is not registered. Bypass it !");
  }
}

void btapp_dm_notify_value_event(UINT32 value, UINT8 event) {
  // The record is filled even without a hook, so it holds the latest value and event either way.
  btapp_dm_value_rec.len = BTAPP_DM_VALUE_REC_LEN;
  btapp_dm_value_rec.value = value;
  btapp_dm_value_rec.event = event;
  if (btapp_dm_hooks.value != nullptr) btapp_dm_hooks.value(&btapp_dm_value_rec);
}
