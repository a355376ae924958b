// Defaults of the ACL layer's and L2CAP's calls into device-manager parts that are not written yet.
#include "stack/btm/btm_acl_seams.h"

#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

// Fills a global table of function pointers with default handlers, so that callers can go through
// a slot without knowing who serves it. A static object runs the reset function at program start,
// and calling it again restores the defaults and clears their state. Most defaults do nothing or
// give a fixed answer. The others forward to L2CAP, the HCI command layer or the ACL layer, or
// work on the state kept here: a small device record table, the local feature pages and the last
// disconnect reason.
tBTM_ACL_SEAMS btm_acl_seams;
tBTM_ACL_DEV_REC btm_acl_default_dev_recs[BTM_ACL_DEFAULT_DEV_RECS];
UINT8 btm_acl_default_local_features[2][8];

namespace {

constexpr UINT8 kDefaultHciVersion = 4;
constexpr UINT16 kDefaultAclBufCount = 8;
UINT8 g_default_supported_cmds[64];
UINT8 g_acl_disc_reason = 0xFF;

// Grants access at once. The callback runs inside this call, before the return, so the caller must
// have its own state ready beforehand. Without a callback the return value alone carries the
// result.
UINT8 default_access_req(const BD_ADDR bd_addr, UINT16, UINT16, UINT8, tBTM_SEC_CALLBACK* p_callback,
                         void* p_ref_data) {
  if (p_callback != nullptr) p_callback(bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, BTM_SUCCESS);
  return BTM_SUCCESS;
}
void default_abort(const BD_ADDR) {}
void default_conn_req(const BD_ADDR bd_addr, const DEV_CLASS) { l2c_link_hci_conn_req(bd_addr); }
void default_clr_temp_auth(const BD_ADDR) {}
UINT8 default_clr_by_psm(UINT16) { return 0; }
// BTM_CMD_STARTED means only that the command was sent; the link's end is reported separately.
UINT8 default_sec_disconnect(UINT16 handle, UINT8 reason) {
  return btsnd_hcic_disconnect(handle, reason) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}
void default_sec_connected(const BD_ADDR, UINT16, UINT8, UINT8) {}
void default_sec_disconnected(UINT16, UINT8) {
  // The disconnection is over: the next queued page may go.
  btm_acl_set_discing(FALSE);
  btm_acl_resubmit_page();
}
UINT8 default_disc_reason() { return g_acl_disc_reason; }
void default_set_disc_reason(UINT8 reason) { g_acl_disc_reason = reason; }

// The in-use flag decides whether a slot counts, so the zero address of a cleared slot can't
// match.
tBTM_ACL_DEV_REC* default_find_dev(const BD_ADDR bd_addr) {
  if (bd_addr == nullptr) return nullptr;
  for (tBTM_ACL_DEV_REC& rec : btm_acl_default_dev_recs) {
    if ((rec.sec_flags & BTM_SEC_IN_USE) && bdaddr_cmp(rec.bd_addr, bd_addr) == 0) return &rec;
  }
  return nullptr;
}
// Finds the device's record or sets up a fresh one. When a full table gives up its first record, a
// pointer kept from an earlier call then describes another device.
tBTM_ACL_DEV_REC* default_find_or_alloc(const BD_ADDR bd_addr) {
  if (tBTM_ACL_DEV_REC* p = default_find_dev(bd_addr)) return p;
  tBTM_ACL_DEV_REC* p_rec = nullptr;
  for (tBTM_ACL_DEV_REC& rec : btm_acl_default_dev_recs) {
    if (!(rec.sec_flags & BTM_SEC_IN_USE)) {
      p_rec = &rec;
      break;
    }
  }
  // A full table reuses its first record.
  if (p_rec == nullptr) p_rec = &btm_acl_default_dev_recs[0];
  std::memset(p_rec, 0, sizeof(*p_rec));
  p_rec->sec_flags = BTM_SEC_IN_USE;
  // Zero is a valid connection handle, so the cleared fields need a value outside the HCI range.
  // Left at 0, a new record would be returned by a lookup for handle 0.
  p_rec->hci_handle = 0xFFFF;
  p_rec->ble_hci_handle = 0xFFFF;
  bdaddr_copy(p_rec->bd_addr, bd_addr);
  return p_rec;
}
// Compares hci_handle only; a match in ble_hci_handle is not considered.
tBTM_ACL_DEV_REC* default_find_by_handle(UINT16 handle) {
  for (tBTM_ACL_DEV_REC& rec : btm_acl_default_dev_recs) {
    if ((rec.sec_flags & BTM_SEC_IN_USE) && rec.hci_handle == handle) return &rec;
  }
  return nullptr;
}
UINT8 default_sec_mode() { return 4; }
void default_resubmit(const BD_ADDR bd_addr) { l2cu_resubmit_pending_sec_req(bd_addr); }
BOOLEAN default_inq_db_read(const BD_ADDR, UINT8*, UINT8*, UINT16*) { return FALSE; }
void default_pm_alloc(UINT8) {}
UINT8 default_set_power_mode(UINT8, const BD_ADDR, UINT8) { return BTM_SUCCESS; }
// Together with the next default, this tells callers that the link is active and no mode change is
// under way.
UINT8 default_pm_mode(const BD_ADDR) { return BTM_PM_MD_ACTIVE; }
BOOLEAN default_pm_pending(UINT16) { return FALSE; }
BOOLEAN default_sco_active(const BD_ADDR) { return FALSE; }
void default_sco_removed(const BD_ADDR) {}
UINT8 default_num_sco() { return 0; }
void default_sco_rolechange(UINT16) {}
// Pages above 1 are clamped to stay inside the two rows: page 2 reads row 1.
const UINT8* default_local_features(UINT8 page) { return btm_acl_default_local_features[page > 1 ? 1 : page]; }
UINT8 default_hci_version() { return kDefaultHciVersion; }
const UINT8* default_supported_cmds() { return g_default_supported_cmds; }
UINT16 default_pkt_types() { return BTM_ACL_SUPPORTED_PKTS_MASK; }
UINT16 default_buf_count() { return kDefaultAclBufCount; }
// Reads the field at each call, so a later change to it takes effect without a reset.
UINT16 default_super_tout() { return btm_acl_cb.btm_def_link_super_tout; }
UINT8 default_vendor_event(UINT8, void*) { return 0; }
void default_role_changed(const BD_ADDR, UINT8, UINT8) {}

}  // namespace

// Overwrites whatever the slots held, so install other handlers after this call, not before.
void btm_acl_seams_reset(void) {
  tBTM_ACL_SEAMS& s = btm_acl_seams;
  s.btm_sec_l2cap_access_req = default_access_req;
  s.btm_sec_abort_access_req = default_abort;
  s.btm_sec_conn_req = default_conn_req;
  s.btm_sec_clr_temp_auth_service = default_clr_temp_auth;
  s.btm_sec_clr_service_by_psm = default_clr_by_psm;
  s.btm_sec_disconnect = default_sec_disconnect;
  s.btm_sec_connected = default_sec_connected;
  s.btm_sec_disconnected = default_sec_disconnected;
  s.btm_acl_disc_reason = default_disc_reason;
  s.btm_set_acl_disc_reason = default_set_disc_reason;
  s.btm_find_dev = default_find_dev;
  s.btm_find_or_alloc_dev = default_find_or_alloc;
  s.btm_find_dev_by_handle = default_find_by_handle;
  s.btm_sec_mode = default_sec_mode;
  s.btm_sec_resubmit = default_resubmit;
  s.btm_inq_db_read = default_inq_db_read;
  s.btm_pm_sm_alloc = default_pm_alloc;
  s.BTM_SetPowerMode = default_set_power_mode;
  s.btm_pm_current_mode = default_pm_mode;
  s.btm_pm_is_pending = default_pm_pending;
  s.btm_is_sco_active_by_bdaddr = default_sco_active;
  s.btm_sco_acl_removed = default_sco_removed;
  s.btm_remove_sco_links = default_sco_removed;
  s.BTM_GetNumScoLinks = default_num_sco;
  s.btm_sco_connected_to = default_sco_active;
  s.btm_sco_chk_pend_rolechange = default_sco_rolechange;
  s.btm_local_features = default_local_features;
  s.btm_local_hci_version = default_hci_version;
  s.btm_local_supported_cmds = default_supported_cmds;
  s.btm_supported_acl_pkt_types = default_pkt_types;
  s.btm_acl_buf_count = default_buf_count;
  s.btm_default_link_super_tout = default_super_tout;
  s.btm_vendor_event = default_vendor_event;
  s.btm_role_changed = default_role_changed;
  std::memset(btm_acl_default_dev_recs, 0, sizeof(btm_acl_default_dev_recs));
  std::memset(btm_acl_default_local_features, 0, sizeof(btm_acl_default_local_features));
  g_acl_disc_reason = 0xFF;
}

namespace {
// The defaults are in place before any start-up code runs.
struct SeamsInit {
  // Runs during static initialisation. The language sets no order between source files, so a
  // static constructor elsewhere must not rely on the table being filled.
  SeamsInit() { btm_acl_seams_reset(); }
} seams_init;
}  // namespace
