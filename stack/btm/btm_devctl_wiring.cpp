// Connects device control with the ACL link layer and L2CAP in both directions: the reset
// sequence calls their functions, and they read the controller's properties from device control.
#include "stack/btm/btm_devctl_wiring.h"

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// A page above HCI_EXT_FEATURES_PAGE_MAX falls back to page 0, so the ACL layer gets a pointer
// into the table whatever page it asks for.
const UINT8* local_features(UINT8 page) {
  return btm_cb.devcb.local_lmp_features[page <= HCI_EXT_FEATURES_PAGE_MAX ? page : 0];
}
UINT8 local_hci_version() { return btm_cb.devcb.local_version.hci_version; }
const UINT8* local_supported_cmds() { return btm_cb.devcb.supported_cmds; }
UINT16 supported_acl_pkt_types() { return btm_cb.devcb.btm_acl_pkt_types_supported; }
UINT16 acl_buf_count() { return btm_cb.devcb.acl_buf_count; }
// The hook pointer is read at each call, so a hook installed after the wiring is still reached;
// with none installed the answer is 0.
UINT8 vendor_event(UINT8 event, void* p_data) {
  return btm_vnd_cback != nullptr ? btm_vnd_cback(event, p_data) : 0;
}

}  // namespace

// Only function pointers are set here; no command goes out. btm_devctl_seams_reset puts the
// do-nothing defaults back into the first ten entries, so it must not run after this.
void btm_devctl_wire_layers(void) {
  btm_devctl_seams.btm_acl_init = btm_acl_init;
  btm_devctl_seams.btm_acl_device_down = btm_acl_device_down;
  btm_devctl_seams.l2cu_reset_all_links = l2cu_reset_all_links;
  btm_devctl_seams.l2c_link_set_xmit_window = l2c_link_set_xmit_window;
  btm_devctl_seams.l2c_link_set_ble_xmit_window = l2c_link_set_ble_xmit_window;
  btm_devctl_seams.l2cu_set_non_flush_pbf = l2cu_set_non_flush_pbf;
  btm_devctl_seams.l2cu_get_acl_priority = l2cu_get_acl_priority;
  btm_devctl_seams.l2cu_store_acl_priority = l2cu_store_acl_priority;
  btm_devctl_seams.btm_acl_set_link_vendor_features = btm_acl_set_link_vendor_features;
  btm_devctl_seams.btm_acl_link_vendor_features = btm_acl_link_vendor_features;

  // The ACL layer gets functions instead of values, so it sees what btm_cb.devcb holds at the
  // moment of each call, even when that was filled in after the wiring.
  btm_acl_seams.btm_local_features = local_features;
  btm_acl_seams.btm_local_hci_version = local_hci_version;
  btm_acl_seams.btm_local_supported_cmds = local_supported_cmds;
  btm_acl_seams.btm_supported_acl_pkt_types = supported_acl_pkt_types;
  btm_acl_seams.btm_acl_buf_count = acl_buf_count;
  btm_acl_seams.btm_vendor_event = vendor_event;
}

void btm_devctl_wire_gatt(void (*gatt_reset_bgdev_list)(void)) {
  btm_devctl_seams.gatt_reset_bgdev_list = gatt_reset_bgdev_list;
}

UINT8 btm_vendor_hook(UINT8 event, void* p_data) {
  return btm_vnd_cback != nullptr ? btm_vnd_cback(event, p_data) : 0;
}
