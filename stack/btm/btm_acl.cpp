// ACL link records, remote version and features, per-link operations and the page queue.
#include "stack/btm/btm_acl.h"

#include <cstring>

#include "base/trace.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/hcit_reader.h"
#include "stack/l2cap/l2c_api.h"

tBTM_ACL_CB btm_acl_cb;

namespace {

constexpr UINT32 BTM_TRACE_TYPE_ERROR = 0x00020000;
constexpr UINT32 BTM_TRACE_TYPE_WARNING = 0x00020001;
constexpr UINT32 BTM_TRACE_TYPE_DEBUG = 0x00020004;
#define BTM_TRACE_ERROR(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(BTM_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define BTM_TRACE_WARNING(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(BTM_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define BTM_TRACE_DEBUG(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(BTM_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

constexpr UINT8 kSm4Known = 0x10;
constexpr UINT8 kSm4Ssp = 0x11;
constexpr UINT8 kSm4ReqPending = 0x08;

const UINT8* local_features(UINT8 page) { return btm_acl_seams.btm_local_features(page); }
bool local_role_switch() { return (local_features(0)[0] & 0x20) != 0; }

BD_ADDR_PTR stream_to_bdaddr(BD_ADDR out, const UINT8* p) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) out[i] = p[BD_ADDR_LEN - 1 - i];
  return out;
}

tACL_CONN* acl_by_handle(UINT16 handle) {
  const UINT8 idx = btm_handle_to_acl_index(handle);
  return idx < MAX_L2CAP_LINKS_BTM ? &btm_acl_cb.acl_db[idx] : nullptr;
}

void read_remote_features(UINT16 handle) {
  tACL_CONN* p = acl_by_handle(handle);
  if (p == nullptr) {
    BTM_TRACE_ERROR("btm_read_remote_features handle=%d invalid", handle);
    return;
  }
  tBTM_VND_LINK_FEATURES link = {handle};
  btm_acl_seams.btm_vendor_event(BTM_VND_EVT_LINK_FEATURES, &link);
  p->num_read_pages = 0;
  std::memset(p->peer_lmp_features, 0, sizeof(p->peer_lmp_features));
  btsnd_hcic_rmt_features_req(handle);
}

void process_remote_ext_features(tACL_CONN* p_acl, UINT8 num_pages) {
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev_by_handle(p_acl->hci_handle);
  if (p_dev == nullptr) p_dev = btm_acl_seams.btm_find_or_alloc_dev(p_acl->remote_addr);
  if (p_dev == nullptr) return;
  p_dev->num_read_pages = num_pages;
  for (UINT8 page = 0; page < num_pages && page <= HCI_EXT_FEATURES_PAGE_MAX; ++page) {
    std::memcpy(p_dev->features[page], p_acl->peer_lmp_features[page], HCI_FEATURE_BYTES_PER_PAGE);
    const BOOLEAN ctrl_ssp = (p_acl->peer_lmp_features[0][6] & 0x08) != 0;
    const UINT8 pending = p_dev->sm4 & kSm4ReqPending;
    if (page == 0) {
      if (btm_acl_seams.btm_sec_mode() > 3 && ctrl_ssp) continue;  // page 1 decides
      p_dev->sm4 = kSm4Known;
    } else if (page == 1) {
      const BOOLEAN host_ssp = (p_acl->peer_lmp_features[1][0] & 0x01) != 0;
      p_dev->sm4 = (btm_acl_seams.btm_sec_mode() == 4 && host_ssp && ctrl_ssp) ? kSm4Ssp : kSm4Known;
    } else {
      continue;
    }
    BTM_TRACE_DEBUG("ext_features_complt page_num:%d f[0]:x%02x, sm4:%x, pend:%d", page,
                    p_acl->peer_lmp_features[page][0], p_dev->sm4, pending);
    if (pending) btm_acl_seams.btm_sec_resubmit(p_acl->remote_addr);
  }
}

void rssi_timer_expired(tGKI_TIMER_LIST_ENT*) { btm_read_rssi_timeout(); }

// ----- HCI event adapters (parameters already length-checked by the dispatcher) -----------------

void evt_rmt_features(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_features_complete(p, len); }
void evt_rmt_version(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_version_complete(p, len); }
void evt_rmt_ext_features(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_ext_features_complete(p, len); }
void evt_ext_features_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd != nullptr && cmd_len >= 2)
    btm_read_remote_ext_features_failed(status, static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & 0x0FFF));
}
void evt_role_change(UINT8, const UINT8* p, UINT16 len) {
  if (len < 8) return;
  BD_ADDR bda;
  btm_acl_role_changed(p[0], stream_to_bdaddr(bda, p + 1), p[7]);
}
void evt_role_change_failed(UINT16, UINT8 status, const UINT8*, UINT16, UINT8) {
  btm_acl_role_changed(status, nullptr, 0xFF);
}
void evt_clock_offset(UINT8, const UINT8* p, UINT16 len) {
  if (len < 5) return;
  btm_process_clk_off_comp_evt(static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF),
                               static_cast<UINT16>(p[3] | (p[4] << 8)));
}
void evt_lsto(UINT8, const UINT8* p, UINT16 len) {
  if (len < 4) return;
  btm_proc_lsto_evt(static_cast<UINT16>((p[0] | (p[1] << 8)) & 0x0FFF), static_cast<UINT16>(p[2] | (p[3] << 8)));
}
void evt_rssi(UINT16, const UINT8* p, UINT16 len, void*, UINT8) { btm_read_rssi_complete(p, len); }
void evt_conn_req(UINT8, const UINT8* p, UINT16 len) {
  if (len < 9) return;
  BD_ADDR bda;
  DEV_CLASS dc = {p[8], p[7], p[6]};
  btm_acl_seams.btm_sec_conn_req(stream_to_bdaddr(bda, p), dc);
}
void evt_sec_connected(UINT8, const UINT8* p, UINT16 len) {
  if (len < 11) return;
  BD_ADDR bda;
  btm_acl_seams.btm_sec_connected(stream_to_bdaddr(bda, p + 3),
                                  static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF), p[0], p[10]);
}
void evt_sec_disconnected(UINT8, const UINT8* p, UINT16 len) {
  if (len < 4) return;
  btm_acl_seams.btm_sec_disconnected(static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF), p[3]);
}
void seam_paging(BT_HDR* p_buf, const BD_ADDR bda) { btm_acl_paging(p_buf, bda); }
// Connection Complete (ACL) and Remote Name Request Complete: status, then for a connection the
// handle before the address.
void evt_page_conn_complete(UINT8, const UINT8* p, UINT16 len) {
  if (len < 9) return;
  BD_ADDR bda;
  btm_acl_page_done(stream_to_bdaddr(bda, p + 3));
}
void evt_page_name_complete(UINT8, const UINT8* p, UINT16 len) {
  if (len < 7) return;
  BD_ADDR bda;
  btm_acl_page_done(stream_to_bdaddr(bda, p + 1));
}
// A Create_Connection or Remote_Name_Request the controller refused: its address is the first
// parameter of the command.
void evt_page_failed(UINT16, UINT8, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd == nullptr || cmd_len < BD_ADDR_LEN) return;
  BD_ADDR bda;
  btm_acl_page_done(stream_to_bdaddr(bda, p_cmd));
}

// The owner of timer type 7 (the read timers).
void seam_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_tle == &btm_acl_cb.rssi_timer) rssi_timer_expired(p_tle);
}

}  // namespace

// ----- Start ------------------------------------------------------------------------------------

void btm_acl_init(void) {
  while (void* p = GKI_dequeue(&btm_acl_cb.page_queue)) GKI_freebuf(p);
  btu_stop_timer(&btm_acl_cb.rssi_timer);
  std::memset(&btm_acl_cb, 0, sizeof(btm_acl_cb));
  btm_acl_cb.btm_def_link_super_tout = BTM_DEFAULT_LINK_SUPER_TOUT;
  btm_acl_cb.acl_disc_reason = 0xFF;
  btm_acl_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btm_acl_cb.rssi_timer.ticks = GKI_UNUSED_LIST_ENTRY;
  GKI_init_queue(&btm_acl_cb.page_queue);
}

void btm_acl_install_seams(void) {
  btu_seams.acl_rmt_features = evt_rmt_features;
  btu_seams.acl_rmt_version = evt_rmt_version;
  btu_seams.acl_rmt_ext_features = evt_rmt_ext_features;
  btu_seams.acl_ext_features_failed = evt_ext_features_failed;
  btu_seams.acl_role_change = evt_role_change;
  btu_seams.acl_role_change_failed = evt_role_change_failed;
  btu_seams.acl_clock_offset = evt_clock_offset;
  btu_seams.acl_link_super_tout_chg = evt_lsto;
  btu_seams.acl_link_quality_rssi = evt_rssi;
  btu_seams.sec_conn_req = evt_conn_req;
  btu_seams.sec_connected = evt_sec_connected;
  btu_seams.sec_disconnected = evt_sec_disconnected;
  btu_seams.acl_paging = seam_paging;
  btu_seams.acl_conn_complete = evt_page_conn_complete;
  btu_seams.acl_rmt_name_complete = evt_page_name_complete;
  btu_seams.acl_page_failed = evt_page_failed;
  btu_seams.acl_reset_paging = btm_acl_reset_paging;
  btu_seams.acl_set_disconnecting = btm_acl_set_discing;
  btu_register_timer_owner(BTU_TTYPE_BTM_ACL, seam_timer_expired);
}

// ----- Records ----------------------------------------------------------------------------------

tACL_CONN* btm_bda_to_acl(const BD_ADDR bda, UINT8 transport) {
  for (tACL_CONN& acl : btm_acl_cb.acl_db) {
    if (acl.in_use && acl.transport == transport && bdaddr_cmp(acl.remote_addr, bda) == 0) return &acl;
  }
  return nullptr;
}

UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS_BTM; ++i) {
    if (btm_acl_cb.acl_db[i].in_use && btm_acl_cb.acl_db[i].hci_handle == hci_handle) return i;
  }
  return MAX_L2CAP_LINKS_BTM;
}

void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role, UINT8 transport) {
  tACL_CONN* p = btm_bda_to_acl(bda, transport);
  if (p != nullptr) {
    p->hci_handle = hci_handle;
    p->link_role = link_role;
    p->transport = transport;
    BTM_TRACE_DEBUG("Duplicate btm_acl_created: RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0], bda[1],
                    bda[2], bda[3], bda[4], bda[5]);
    return;
  }
  UINT8 idx = 0;
  for (; idx < MAX_L2CAP_LINKS_BTM; ++idx) {
    if (!btm_acl_cb.acl_db[idx].in_use) break;
  }
  if (idx == MAX_L2CAP_LINKS_BTM) return;  // a full table leaves the link without a record
  p = &btm_acl_cb.acl_db[idx];
  std::memset(p, 0, sizeof(*p));
  p->in_use = TRUE;
  p->hci_handle = hci_handle;
  p->link_role = link_role;
  p->transport = transport;
  p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
  bdaddr_copy(p->remote_addr, bda);
  btm_acl_seams.btm_pm_sm_alloc(idx);
  if (dc != nullptr) std::memcpy(p->remote_dc, dc, DEV_CLASS_LEN);
  if (bdn != nullptr) std::memcpy(p->remote_name, bdn, 100);
  if (transport == BT_TRANSPORT_BR_EDR) {
    btsnd_hcic_rmt_ver_req(hci_handle);
    btsnd_hcic_read_rmt_clk_offset(hci_handle);
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev_by_handle(hci_handle);
  if (p_dev != nullptr && transport == BT_TRANSPORT_BR_EDR && p_dev->num_read_pages >= 1 &&
      p_dev->num_read_pages <= HCI_EXT_FEATURES_PAGE_MAX + 1) {
    std::memcpy(p->peer_lmp_features, p_dev->features, sizeof(p->peer_lmp_features));
    p->num_read_pages = p_dev->num_read_pages;
    const BOOLEAN host_ssp = (p_dev->features[1][0] & 0x01) != 0;
    const BOOLEAN ctrl_ssp = (p_dev->features[0][6] & 0x08) != 0;
    if (btm_acl_seams.btm_sec_mode() == 4 && host_ssp && ctrl_ssp)
      p_dev->sm4 = kSm4Ssp;
    else
      p_dev->sm4 |= kSm4Known;
    btm_establish_continue(p);
    return;
  }
  read_remote_features(hci_handle);
}

void btm_acl_removed(const BD_ADDR bda, UINT8 transport) {
  tACL_CONN* p = btm_bda_to_acl(bda, transport);
  if (p == nullptr) return;
  p->in_use = FALSE;
  if (btm_acl_cb.p_switch_role_cb != nullptr &&
      bdaddr_cmp(btm_acl_cb.switch_role_ref_data.remote_bd_addr, bda) == 0) {
    tBTM_ROLE_SWITCH_CMPL result = btm_acl_cb.switch_role_ref_data;
    result.hci_status = 0x02;
    tBTM_CMPL_CB* p_cb = btm_acl_cb.p_switch_role_cb;
    btm_acl_cb.p_switch_role_cb = nullptr;
    std::memset(&btm_acl_cb.switch_role_ref_data, 0, sizeof(btm_acl_cb.switch_role_ref_data));
    p_cb(&result);
  }
  if (p->link_up_issued && btm_acl_cb.p_acl_changed_cb != nullptr) {
    p->link_up_issued = FALSE;
    btm_acl_cb.p_acl_changed_cb(bda, nullptr, nullptr, nullptr, FALSE, p->hci_handle, transport);
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(bda);
  if (p_dev == nullptr) {
    BTM_TRACE_DEBUG("Device not found");
    return;
  }
  BTM_TRACE_DEBUG("before update p_dev_rec->sec_flags=0x%x", p_dev->sec_flags);
  p_dev->sec_flags &= static_cast<UINT16>(~0x0047);
  BTM_TRACE_DEBUG("after update p_dev_rec->sec_flags=0x%x", p_dev->sec_flags);
}

void btm_acl_device_down(void) {
  for (tACL_CONN& acl : btm_acl_cb.acl_db) {
    if (acl.in_use) l2c_link_hci_disc_comp(acl.hci_handle, 0x03);
  }
}

void btm_establish_continue(tACL_CONN* p_acl_cb) {
  if (p_acl_cb->transport == BT_TRANSPORT_BR_EDR) {
    p_acl_cb->pkt_types_mask = btm_get_acl_packet_types(0xFFFF);
    if (btm_acl_cb.btm_def_link_policy != 0) {
      UINT16 settings = btm_acl_cb.btm_def_link_policy;
      BTM_SetLinkPolicy(p_acl_cb->remote_addr, &settings);
    }
  }
  p_acl_cb->link_up_issued = TRUE;
  if (btm_acl_cb.p_acl_changed_cb != nullptr)
    btm_acl_cb.p_acl_changed_cb(p_acl_cb->remote_addr, p_acl_cb->remote_dc, p_acl_cb->remote_name,
                                p_acl_cb->peer_lmp_features[0], TRUE, p_acl_cb->hci_handle,
                                p_acl_cb->transport);
}

BOOLEAN btm_acl_set_link_vendor_features(UINT16 handle, UINT32 features) {
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) return FALSE;
  p_acl->vnd_feature_bits = features;
  return TRUE;
}

UINT32 btm_acl_link_vendor_features(const BD_ADDR bd_addr, BOOLEAN* p_found) {
  tACL_CONN* p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR);
  *p_found = p_acl != nullptr;
  return p_acl != nullptr ? p_acl->vnd_feature_bits : 0;
}

// ----- Remote information -----------------------------------------------------------------------

void btm_read_remote_version_complete(const UINT8* p, UINT16 len) {
  HcitReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT8 version = r.U8();
  const UINT16 manufacturer = r.U16();
  const UINT16 subversion = r.U16();
  if (!r.ok() || status != 0) return;
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) return;
  p_acl->lmp_version = version;
  p_acl->manufacturer = manufacturer;
  p_acl->lmp_subversion = subversion;
}

void btm_read_remote_features_complete(const UINT8* p, UINT16 len) {
  HcitReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  if (!r.ok() || r.remaining() < HCI_FEATURE_BYTES_PER_PAGE) return;
  if (status != 0) {
    BTM_TRACE_ERROR("btm_read_remote_features_complete failed (status 0x%02x)", status);
    return;
  }
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("btm_read_remote_features_complete handle=%d invalid", handle);
    return;
  }
  std::memcpy(p_acl->peer_lmp_features[0], p + 3, HCI_FEATURE_BYTES_PER_PAGE);
  // Supported-commands octet 2 bit 6: Read Remote Extended Features.
  if ((p_acl->peer_lmp_features[0][7] & 0x80) && (btm_acl_seams.btm_local_supported_cmds()[2] & 0x40)) {
    BTM_TRACE_DEBUG("Start reading remote extended features");
    btsnd_hcic_rmt_ext_features(handle, 1);
    return;
  }
  p_acl->num_read_pages = 1;
  process_remote_ext_features(p_acl, 1);
  btm_establish_continue(p_acl);
}

void btm_read_remote_ext_features_complete(const UINT8* p, UINT16 len) {
  HcitReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT8 page = r.U8();
  const UINT8 max_page = r.U8();
  if (!r.ok()) return;
  // A failed read carries no page: set-up goes on with the pages read so far.
  if (status != 0) {
    btm_read_remote_ext_features_failed(status, handle);
    return;
  }
  if (r.remaining() < HCI_FEATURE_BYTES_PER_PAGE) return;
  if (page > HCI_EXT_FEATURES_PAGE_MAX) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_complete page=%d unknown", page);
    return;
  }
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_complete handle=%d invalid", handle);
    return;
  }
  std::memcpy(p_acl->peer_lmp_features[page], p + 5, HCI_FEATURE_BYTES_PER_PAGE);
  if (page < max_page && page < HCI_EXT_FEATURES_PAGE_MAX) {
    BTM_TRACE_DEBUG("BTM reads next remote extended features page (%d)", page + 1);
    btsnd_hcic_rmt_ext_features(handle, static_cast<UINT8>(page + 1));
    return;
  }
  BTM_TRACE_DEBUG("BTM reached last remote extended features page (%d)", page);
  p_acl->num_read_pages = static_cast<UINT8>(page + 1);
  process_remote_ext_features(p_acl, static_cast<UINT8>(page + 1));
  btm_establish_continue(p_acl);
}

void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle) {
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_failed handle=%d invalid", handle);
    return;
  }
  BTM_TRACE_WARNING("btm_read_remote_ext_features_failed (status 0x%02x)", status);
  p_acl->num_read_pages = 1;
  process_remote_ext_features(p_acl, 1);
  btm_establish_continue(p_acl);
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  tACL_CONN* p_acl = acl_by_handle(hci_handle);
  if (p_acl != nullptr) p_acl->clock_offset = clock_offset;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl != nullptr && btm_acl_cb.p_lsto_cback != nullptr) btm_acl_cb.p_lsto_cback(p_acl->remote_addr, timeout);
}

// ----- Role switch ------------------------------------------------------------------------------

UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb) {
  if (!local_role_switch()) return BTM_MODE_UNSUPPORTED;
  if (btm_acl_cb.p_switch_role_cb != nullptr && p_cb != nullptr) {
    BTM_TRACE_DEBUG("Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x",
                    btm_acl_cb.switch_role_ref_data.remote_bd_addr[0], btm_acl_cb.switch_role_ref_data.remote_bd_addr[1],
                    btm_acl_cb.switch_role_ref_data.remote_bd_addr[2], btm_acl_cb.switch_role_ref_data.remote_bd_addr[3],
                    btm_acl_cb.switch_role_ref_data.remote_bd_addr[4], btm_acl_cb.switch_role_ref_data.remote_bd_addr[5]);
    return BTM_BUSY;
  }
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (p->link_role == new_role) return BTM_SUCCESS;
  if (btm_acl_seams.btm_sco_connected_to(remote_bd_addr)) return BTM_NO_RESOURCES;
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG("BTM_SwitchRole busy: %d", p->switch_role_state);
    return BTM_BUSY;
  }
  const UINT8 mode = btm_acl_seams.btm_pm_current_mode(remote_bd_addr);
  if (mode != BTM_PM_MD_ACTIVE) {
    if (btm_acl_seams.BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bd_addr, BTM_PM_MD_ACTIVE) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else {
    if (!btsnd_hcic_switch_role(p->remote_addr, new_role)) return BTM_NO_RESOURCES;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(remote_bd_addr);
    if (p_dev != nullptr) p_dev->rs_disc_pending = 1;
  }
  if (p_cb != nullptr) {
    btm_acl_cb.switch_role_ref_data = {0x11, new_role, {}};
    bdaddr_copy(btm_acl_cb.switch_role_ref_data.remote_bd_addr, remote_bd_addr);
    btm_acl_cb.p_switch_role_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

void btm_acl_role_changed(UINT8 hci_status, const BD_ADDR bd_addr, UINT8 new_role) {
  const UINT8* p_bda = bd_addr != nullptr ? bd_addr : btm_acl_cb.switch_role_ref_data.remote_bd_addr;
  tACL_CONN* p = btm_bda_to_acl(p_bda, BT_TRANSPORT_BR_EDR);
  tBTM_ROLE_SWITCH_CMPL result = btm_acl_cb.switch_role_ref_data;
  result.hci_status = hci_status;
  if (p != nullptr) {
    if (hci_status == 0) {
      result.new_role = new_role;
      bdaddr_copy(result.remote_bd_addr, p_bda);
      p->link_role = new_role;
      if (new_role == 0) BTM_SetLinkSuperTout(p_bda, p->link_super_tout);
    }
    btm_acl_seams.btm_sco_chk_pend_rolechange(p->hci_handle);
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = 0;
  }
  if (btm_acl_cb.p_switch_role_cb != nullptr &&
      bdaddr_cmp(btm_acl_cb.switch_role_ref_data.remote_bd_addr, p_bda) == 0) {
    tBTM_CMPL_CB* p_cb = btm_acl_cb.p_switch_role_cb;
    btm_acl_cb.p_switch_role_cb = nullptr;
    std::memset(&btm_acl_cb.switch_role_ref_data, 0, sizeof(btm_acl_cb.switch_role_ref_data));
    p_cb(&result);
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(p_bda);
  if (p_dev != nullptr) {
    if (p_dev->rs_disc_pending == 2 && p != nullptr) {
      BTM_TRACE_WARNING("btm_acl_role_changed -> Issuing delayed HCI_Disconnect!!!");
      btsnd_hcic_disconnect(p->hci_handle, 0x13);
    }
    p_dev->rs_disc_pending = 0;
  }
}

BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr) {
  if (!local_role_switch()) return FALSE;
  if (btm_acl_seams.btm_is_sco_active_by_bdaddr(bd_addr)) return FALSE;
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(bd_addr);
  if (p_dev != nullptr && p_dev->num_read_pages > 0) return (p_dev->features[0][0] & 0x20) != 0;
  return FALSE;
}

// ----- Packet types -----------------------------------------------------------------------------

UINT16 btm_get_acl_packet_types(UINT16 requested) {
  const UINT16 supported = btm_acl_seams.btm_supported_acl_pkt_types();
  UINT16 types = supported & BTM_ACL_SUPPORTED_PKTS_MASK;
  if (requested != 0xFFFF) types &= requested;
  if (btm_acl_seams.btm_local_hci_version() >= 3) {
    types |= supported & BTM_ACL_EXCEPTION_PKTS_MASK;
    if (requested != 0xFFFF) types |= requested & BTM_ACL_EXCEPTION_PKTS_MASK;
  } else {
    types &= 0xCCF9;
  }
  BTM_TRACE_DEBUG("btm_get_acl_packet_types Mask -> 0x%04x", types);
  return types;
}

UINT16 btm_get_max_packet_size(const BD_ADDR addr) {
  UINT16 mask = 0;
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  BD_ADDR local;
  btu_seams.BTM_GetLocalDeviceAddr(local);
  if (p != nullptr)
    mask = p->pkt_types_mask;
  else if (bdaddr_cmp(addr, local) == 0)
    mask = btm_acl_seams.btm_supported_acl_pkt_types();
  struct Rule {
    UINT16 bit;
    bool excluded_bit;  // EDR bits allow the type when clear
    UINT16 size;
  };
  // DH5 comes before 2-DH3 on purpose: 339 wins over 367.
  static const Rule kRules[] = {
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH5, true, 1021}, {BTM_ACL_PKT_TYPES_MASK_NO_2_DH5, true, 679},
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH3, true, 552},  {BTM_ACL_PKT_TYPES_MASK_DH5, false, 339},
      {BTM_ACL_PKT_TYPES_MASK_NO_2_DH3, true, 367},  {BTM_ACL_PKT_TYPES_MASK_DM5, false, 224},
      {BTM_ACL_PKT_TYPES_MASK_DH3, false, 183},      {BTM_ACL_PKT_TYPES_MASK_DM3, false, 121},
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH1, true, 83},   {BTM_ACL_PKT_TYPES_MASK_NO_2_DH1, true, 54},
      {BTM_ACL_PKT_TYPES_MASK_DH1, false, 27},       {BTM_ACL_PKT_TYPES_MASK_DM1, false, 17},
  };
  UINT16 size = 0;
  if (mask != 0) {
    for (const Rule& rule : kRules) {
      const bool allowed = rule.excluded_bit ? (mask & rule.bit) == 0 : (mask & rule.bit) != 0;
      if (allowed) {
        size = rule.size;
        break;
      }
    }
  }
  if (size > btu_cb.hcit_acl_data_size) size = btu_cb.hcit_acl_data_size;
  BTM_TRACE_DEBUG("btm_get_max_packet_size [adjusted](%d)", size);
  return size;
}

// ----- Paging -----------------------------------------------------------------------------------

void btm_acl_paging(BT_HDR* p, const BD_ADDR bda) {
  BTM_TRACE_DEBUG("btm_acl_paging discing:%d, paging:%d BDA: %06x%06x", btm_acl_cb.discing,
                  btm_acl_cb.paging, (bda[0] << 16) + (bda[1] << 8) + bda[2],
                  (bda[3] << 16) + (bda[4] << 8) + bda[5]);
  if (btm_acl_cb.discing) {
    btm_acl_cb.paging = TRUE;
    GKI_enqueue(&btm_acl_cb.page_queue, p);
    return;
  }
  if (btm_bda_to_acl(bda, BT_TRANSPORT_BR_EDR) != nullptr) {
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
    return;
  }
  if (btm_acl_cb.paging && bdaddr_cmp(btm_acl_cb.connecting_bda, bda) != 0) {
    GKI_enqueue(&btm_acl_cb.page_queue, p);
    return;
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_or_alloc_dev(bda);
  bdaddr_copy(btm_acl_cb.connecting_bda, bda);
  if (p_dev != nullptr) std::memcpy(btm_acl_cb.connecting_dc, p_dev->dev_class, DEV_CLASS_LEN);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
  btm_acl_cb.paging = TRUE;
}

void btm_acl_resubmit_page(void) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&btm_acl_cb.page_queue));
  if (p_buf == nullptr) {
    btm_acl_cb.paging = FALSE;
    return;
  }
  // The target address follows the 3-byte command header, least significant byte first.
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  if (p_buf->len >= HCIC_PREAMBLE_SIZE + BD_ADDR_LEN) {
    BD_ADDR bda;
    stream_to_bdaddr(bda, p + HCIC_PREAMBLE_SIZE);
    tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_or_alloc_dev(bda);
    bdaddr_copy(btm_acl_cb.connecting_bda, bda);
    if (p_dev != nullptr) std::memcpy(btm_acl_cb.connecting_dc, p_dev->dev_class, DEV_CLASS_LEN);
  }
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
}

void btm_acl_page_done(const BD_ADDR bda) {
  // Only the end of our own page frees the slot: an incoming connection from another device, or
  // the answer to a name request that went out at once over an existing link, does not.
  if (!btm_acl_cb.paging || btm_acl_cb.discing || bdaddr_cmp(btm_acl_cb.connecting_bda, bda) != 0)
    return;
  btm_acl_resubmit_page();
}

void btm_acl_reset_paging(void) {
  while (void* p = GKI_dequeue(&btm_acl_cb.page_queue)) GKI_freebuf(p);
  btm_acl_cb.paging = FALSE;
}

void btm_acl_set_discing(BOOLEAN discing) { btm_acl_cb.discing = discing; }

UINT8 btm_get_acl_disc_reason_code(void) { return btm_acl_cb.acl_disc_reason; }

UINT8 btm_remove_acl(const BD_ADDR bd_addr, UINT8 transport) {
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(bd_addr);
  if (p_dev != nullptr && p_dev->rs_disc_pending == 1) {
    p_dev->rs_disc_pending = 2;  // the disconnect waits for the role switch's end
    return BTM_SUCCESS;
  }
  tACL_CONN* p = btm_bda_to_acl(bd_addr, transport);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_disconnect(p->hci_handle, 0x13) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_AclRegisterForChanges(tBTM_ACL_DB_CHANGE_CB* p_cb) {
  if (p_cb == nullptr) {
    btm_acl_cb.p_acl_changed_cb = nullptr;
    return BTM_SUCCESS;
  }
  if (btm_acl_cb.p_acl_changed_cb != nullptr) return BTM_BUSY;
  btm_acl_cb.p_acl_changed_cb = p_cb;
  return BTM_SUCCESS;
}

UINT8 BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback) {
  btm_acl_cb.p_lsto_cback = p_cback;
  return BTM_SUCCESS;
}

UINT8 BTM_AllocateSCN(void) {
  for (UINT8 i = 0; i < BTM_MAX_SCN; ++i) {
    if (!btm_acl_cb.btm_scn[i]) {
      btm_acl_cb.btm_scn[i] = TRUE;
      return static_cast<UINT8>(i + 1);
    }
  }
  return 0;
}

BOOLEAN BTM_FreeSCN(UINT8 scn) {
  if (scn < 1 || scn > BTM_MAX_SCN) return FALSE;
  btm_acl_cb.btm_scn[scn - 1] = FALSE;
  return TRUE;
}

UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda, UINT8 transport) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, transport);
  return p != nullptr ? p->hci_handle : 0xFFFF;
}

BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda, UINT8 transport) {
  return btm_bda_to_acl(remote_bda, transport) != nullptr;
}

UINT16 BTM_GetNumAclLinks(void) {
  UINT16 n = 0;
  for (const tACL_CONN& acl : btm_acl_cb.acl_db) n = static_cast<UINT16>(n + (acl.in_use ? 1 : 0));
  return n;
}

UINT8 BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role) {
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) {
    *p_role = 0xFF;
    return BTM_UNKNOWN_ADDR;
  }
  *p_role = p->link_role;
  return BTM_SUCCESS;
}

UINT8 BTM_GetLinkSuperTout(const BD_ADDR remote_bda, UINT16* p_timeout) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  *p_timeout = p->link_super_tout;
  return BTM_SUCCESS;
}

UINT8 BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  p->link_super_tout = timeout;
  if (p->link_role != 0) return BTM_SUCCESS;  // only the master sets it
  return btsnd_hcic_write_link_super_tout(LOCAL_BR_EDR_CONTROLLER_ID, p->hci_handle, timeout)
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

void BTM_SetDefaultLinkSuperTout(UINT16 timeout) { btm_acl_cb.btm_def_link_super_tout = timeout; }

namespace {
UINT16 filter_policy(UINT16 settings, const char* who) {
  const UINT8* f = local_features(0);
  if ((settings & HCI_ENABLE_MASTER_SLAVE_SWITCH) && !(f[0] & 0x20)) {
    settings &= static_cast<UINT16>(~HCI_ENABLE_MASTER_SLAVE_SWITCH);
    BTM_TRACE_WARNING("%s switch not supported (settings: 0x%04x)", who, settings);
  }
  if ((settings & HCI_ENABLE_HOLD_MODE) && !(f[0] & 0x40)) {
    settings &= static_cast<UINT16>(~HCI_ENABLE_HOLD_MODE);
    BTM_TRACE_WARNING("%s hold not supported (settings: 0x%04x)", who, settings);
  }
  if ((settings & HCI_ENABLE_SNIFF_MODE) && !(f[0] & 0x80)) {
    settings &= static_cast<UINT16>(~HCI_ENABLE_SNIFF_MODE);
    BTM_TRACE_WARNING("%s sniff not supported (settings: 0x%04x)", who, settings);
  }
  if ((settings & HCI_ENABLE_PARK_MODE) && !(f[1] & 0x01)) {
    settings &= static_cast<UINT16>(~HCI_ENABLE_PARK_MODE);
    BTM_TRACE_WARNING("%s park not supported (settings: 0x%04x)", who, settings);
  }
  return settings;
}
}  // namespace

void BTM_SetDefaultLinkPolicy(UINT16 settings) {
  settings = filter_policy(settings, "BTM_SetDefaultLinkPolicy");
  btm_acl_cb.btm_def_link_policy = settings;
  btsnd_hcic_write_def_policy_set(settings);
}

UINT8 BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings) {
  *settings = filter_policy(*settings, "BTM_SetLinkPolicy");
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

UINT8 BTM_ReadRSSI(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb) {
  if (btm_acl_cb.p_rssi_cmpl_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(remote_bda, transport);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  btu_start_timer(&btm_acl_cb.rssi_timer, BTU_TTYPE_BTM_ACL, BTM_DEV_REPLY_TIMEOUT);
  btm_acl_cb.p_rssi_cmpl_cb = p_cb;
  if (!btsnd_hcic_read_rssi(p->hci_handle)) {
    btm_acl_cb.p_rssi_cmpl_cb = nullptr;
    btu_stop_timer(&btm_acl_cb.rssi_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_read_rssi_complete(const UINT8* p, UINT16 len) {
  tBTM_CMPL_CB* p_cb = btm_acl_cb.p_rssi_cmpl_cb;
  btu_stop_timer(&btm_acl_cb.rssi_timer);
  btm_acl_cb.p_rssi_cmpl_cb = nullptr;
  if (p_cb == nullptr) return;
  HcitReader r(p, len);
  tBTM_RSSI_RESULTS results{};
  results.hci_status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const INT8 rssi = static_cast<INT8>(r.U8());
  if (r.ok() && results.hci_status == 0) {
    results.status = BTM_SUCCESS;
    results.rssi = rssi;
    if (tACL_CONN* p_acl = acl_by_handle(handle)) bdaddr_copy(results.rem_bda, p_acl->remote_addr);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

void btm_read_rssi_timeout(void) {
  tBTM_CMPL_CB* p_cb = btm_acl_cb.p_rssi_cmpl_cb;
  btm_acl_cb.p_rssi_cmpl_cb = nullptr;
  if (p_cb == nullptr) return;
  tBTM_RSSI_RESULTS results{};
  results.status = BTM_ERR_PROCESSING;
  p_cb(&results);
}

UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  return p != nullptr ? p->clock_offset : 0;
}

UINT8 BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                            UINT16* lmp_sub_version) {
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (lmp_version != nullptr) *lmp_version = p->lmp_version;
  if (manufacturer != nullptr) *manufacturer = p->manufacturer;
  if (lmp_sub_version != nullptr) *lmp_sub_version = p->lmp_subversion;
  return BTM_SUCCESS;
}

UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr) {
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  return p != nullptr ? p->peer_lmp_features[0] : nullptr;
}

UINT8* BTM_ReadRemoteExtendedFeatures(const BD_ADDR addr, UINT8 page_number) {
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return nullptr;
  if (page_number > HCI_EXT_FEATURES_PAGE_MAX) {
    BTM_TRACE_ERROR("Warning: BTM_ReadRemoteExtendedFeatures page %d unknown", page_number);
    return nullptr;
  }
  return p->peer_lmp_features[page_number];
}

UINT8 BTM_ReadNumberRemoteFeaturesPages(const BD_ADDR addr) {
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  return p != nullptr ? p->num_read_pages : 0;
}

UINT8* BTM_ReadAllRemoteFeatures(const BD_ADDR addr) { return BTM_ReadRemoteFeatures(addr); }

UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  return p != nullptr ? p->pkt_types_mask : 0;
}

UINT8 BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  const UINT16 types = btm_get_acl_packet_types(pkt_types);
  if (!btsnd_hcic_change_conn_type(p->hci_handle, types)) return BTM_NO_RESOURCES;
  p->pkt_types_mask = types;
  return BTM_CMD_STARTED;
}
