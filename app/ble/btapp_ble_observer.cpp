// The two users of LE observation: the test observer, switched together with the controller's
// advertising packet filter, and the counted observer that keeps observation running while at
// least one cycling power connection receives broadcasts. Neither reads what it observes.
#include "app/ble/btapp_collectors_int.h"
#include "bta/sys/bta_sys.h"

namespace {

constexpr UINT8 kObserveForever = 0;

UINT8 g_observing = 0;
INT32 g_cp_obs_count = 0;

}  // namespace

tBTAPP_OBS_STATE btapp_obs_state() { return {g_observing, g_cp_obs_count}; }

void ble_collectors::ObserverReset() {
  g_observing = 0;
  g_cp_obs_count = 0;
}

void btapp_noop_cback(UINT8, UINT8, UINT8) {}

void btapp_obs_res_cback(tBTM_INQ_RESULTS*, const UINT8*) { APPL_TRACE_ERROR("receive btapp_obs_res_cback"); }
void btapp_obs_res_cmpl(void*) { APPL_TRACE_ERROR("receive btapp_obs_res_cmpl"); }

void btapp_obs_enable() {
  g_observing = 1;
  btapp_ble_collector_calls.enable_filter(TRUE, nullptr, btapp_noop_cback);
  btapp_ble_collector_calls.observe(TRUE, kObserveForever, btapp_obs_res_cback, btapp_obs_res_cmpl);
}

// Stops observation whatever the cycling power references say; their count is left as it is.
void btapp_obs_disable() {
  g_observing = 0;
  btapp_ble_collector_calls.observe(FALSE, 0, nullptr, nullptr);
  btapp_ble_collector_calls.enable_filter(FALSE, nullptr, btapp_noop_cback);
  btapp_ble_collector_calls.cfg_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_MANU_DATA, nullptr, btapp_noop_cback);
}

void btapp_cp_obs_res_cback(tBTM_INQ_RESULTS*, const UINT8*) { APPL_TRACE_DEBUG("receive btapp_cp_obs_res_cback"); }
void btapp_cp_obs_res_cmpl(void*) { APPL_TRACE_DEBUG("receive btapp_cp_obs_res_cmpl"); }

void btapp_cp_observer_enable(const BD_ADDR, UINT8* p_flag) {
  if (*p_flag) {
    APPL_TRACE_WARNING("btapp_cp_observer_enable IGNORING...Already Enabled!");
    return;
  }
  APPL_TRACE_DEBUG("btapp_cp_observer_enable count before: %d", g_cp_obs_count);
  *p_flag = 1;
  if (g_cp_obs_count == 0) {
    btapp_ble_collector_calls.observe(TRUE, kObserveForever, btapp_cp_obs_res_cback, btapp_cp_obs_res_cmpl);
  }
  ++g_cp_obs_count;
  APPL_TRACE_DEBUG("btapp_cp_observer_enable count after: %d", g_cp_obs_count);
}

void btapp_cp_observer_disable(UINT8* p_flag) {
  if (!*p_flag) {
    APPL_TRACE_WARNING("btapp_cp_observer_disable IGNORING...Already Disabled!");
    return;
  }
  APPL_TRACE_DEBUG("btapp_cp_observer_disable count before: %d", g_cp_obs_count);
  if (g_cp_obs_count == 1) btapp_ble_collector_calls.observe(FALSE, 0, nullptr, nullptr);
  if (g_cp_obs_count > 0) --g_cp_obs_count;
  *p_flag = 0;
  APPL_TRACE_DEBUG("btapp_cp_observer_disable count after: %d", g_cp_obs_count);
}
