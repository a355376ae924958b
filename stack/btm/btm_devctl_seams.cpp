// Defaults of the device manager's calls into layers that are not in place yet: a layer without
// links, security records, inquiry state, power modes, SCO links, resolving list or light stack.
#include "stack/btm/btm_int.h"

tBTM_DEVCTL_SEAMS btm_devctl_seams;

namespace {

void nothing() {}
void nothing_u8(UINT8) {}
void nothing_u16(UINT16) {}
void nothing_bool(BOOLEAN) {}
void default_scan_params(UINT16, UINT16, UINT16, UINT16) {}
void default_scan_types(UINT8, UINT8) {}
void default_ipc_evt(UINT16, UINT16, UINT8*) {}
BOOLEAN default_set_link_features(UINT16, UINT32) { return FALSE; }
UINT32 default_link_features(const BD_ADDR, BOOLEAN* p_found) {
  *p_found = FALSE;
  return 0;
}
UINT8 default_scan_mode(UINT16, UINT16, UINT16) { return BTM_SUCCESS; }
BOOLEAN default_rl_known() { return FALSE; }
BOOLEAN default_get_priority(const BD_ADDR, UINT16*, UINT8*) { return FALSE; }
void default_store_priority(const BD_ADDR, UINT8, UINT8) {}

// Without the LE layer no state can be added.
BOOLEAN default_state_supported(UINT16) { return FALSE; }

}  // namespace

void btm_devctl_seams_reset(void) {
  tBTM_DEVCTL_SEAMS& s = btm_devctl_seams;
  s.btm_inq_db_init = nothing;
  s.btm_acl_init = nothing;
  s.btm_sec_init = nothing_u8;
  s.btm_sco_init = nothing;
  s.btm_sync_init = nothing;
  s.btm_acl_device_down = nothing;
  s.btm_inq_db_reset = nothing;
  s.l2cu_reset_all_links = nothing;
  s.btm_sec_dev_reset_records = nothing;
  s.btm_set_default_scan_params = default_scan_params;
  s.btm_ble_reset_bg_conn = nothing;
  s.gatt_reset_bgdev_list = nothing;
  s.l2c_link_set_xmit_window = nothing_u16;
  s.l2c_link_set_ble_xmit_window = nothing_u16;
  s.btm_pm_reset = nothing;
  s.btm_ble_resolving_list_init = nothing_u8;
  s.btm_sec_dev_reset = nothing;
  s.btm_set_inq_mode = nothing_u8;
  s.l2cu_set_non_flush_pbf = nothing_bool;
  s.btm_set_scan_types = default_scan_types;
  s.btm_ipc_evt = default_ipc_evt;
  s.btm_sco_flush_xmit_queues = nothing;
  s.btm_acl_set_link_vendor_features = default_set_link_features;
  s.btm_acl_link_vendor_features = default_link_features;
  s.BTM_SetConnectability = default_scan_mode;
  s.BTM_SetDiscoverability = default_scan_mode;
  s.btm_ble_resolving_list_known = default_rl_known;
  s.btm_ble_state_supported = default_state_supported;
  s.l2cu_get_acl_priority = default_get_priority;
  s.l2cu_store_acl_priority = default_store_priority;
}

namespace {
// The defaults are in place before any start-up code runs.
struct SeamsInit {
  SeamsInit() { btm_devctl_seams_reset(); }
} seams_init;
}  // namespace
