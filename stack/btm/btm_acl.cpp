// ACL link records, remote version and features, per-link operations and the page queue.
#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"

#include <cstring>

#include "base/trace.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

// Holds the state behind all ACL link handling: link records, guarded requests, pending role
// switch and key change, and the page queue. HCI events enter through the evt_ adapters, find
// their record by handle or address, and store results or start the next command. A new link is
// announced after its feature exchange, and a role switch or key change may first wait for active
// mode and for encryption to pause. There is one callback slot for role switches and one for key
// changes, shared by all links.
tBTM_ACL_CB btm_acl_cb;

namespace {

constexpr UINT32 BTM_TRACE_TYPE_ERROR = 0x00020000;
constexpr UINT32 BTM_TRACE_TYPE_WARNING = 0x00020001;
constexpr UINT32 BTM_TRACE_TYPE_DEBUG = 0x00020004;
// The level is tested before TraceMsg is called, so arguments are not evaluated when tracing is
// off and must not have side effects the code depends on.
#define BTM_TRACE_ERROR(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(BTM_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define BTM_TRACE_WARNING(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(BTM_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define BTM_TRACE_DEBUG(...) \
  do { if (btm_acl_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(BTM_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

constexpr UINT8 HCI_SUCCESS = 0x00;
constexpr UINT8 HCI_ERR_NO_CONNECTION = 0x02;
// The status a role-switch result holds until the switch has an outcome.
constexpr UINT8 HCI_ERR_UNSPECIFIED_INIT = 0x11;

constexpr UINT8 kSm4Known = 0x10;
// Contains the kSm4Known bit: 0x11 is 0x10 plus 0x01.
constexpr UINT8 kSm4Ssp = 0x11;
constexpr UINT8 kSm4ReqPending = 0x08;

const UINT8* local_features(UINT8 page) { return btm_acl_seams.btm_local_features(page); }
// Page 0, byte 0, bit 5 of the LMP features is role switch; the same bit is tested for the peer in
// btm_dev_support_switch.
bool local_role_switch() { return (local_features(0)[0] & 0x20) != 0; }

// HCI carries addresses least significant byte first, while BD_ADDR is kept the other way round:
// 06 05 04 03 02 01 becomes 01 02 03 04 05 06. Returning out lets the call sit inside an argument
// list.
BD_ADDR_PTR stream_to_bdaddr(BD_ADDR out, const UINT8* p) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) out[i] = p[BD_ADDR_LEN - 1 - i];
  return out;
}

// Finds records that are in use; an unknown handle gives null, which callers have to check because
// events can arrive after a link has gone.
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
  // Old pages are wiped before the request goes out, so num_read_pages stays 0 until
  // btm_read_remote_features_complete has stored page 0.
  p->num_read_pages = 0;
  std::memset(p->peer_lmp_features, 0, sizeof(p->peer_lmp_features));
  btsnd_hcic_rmt_features_req(handle);
}

// Copies the pages read from the peer into its security record and decides from them whether
// Secure Simple Pairing can be used. It must run before btm_establish_continue announces the link,
// as the callers here do.
void process_remote_ext_features(tACL_CONN* p_acl, UINT8 num_pages) {
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev_by_handle(p_acl->hci_handle);
  // A link whose handle is not yet known to the security records is looked up by address, and a
  // record is made if needed.
  if (p_dev == nullptr) p_dev = btm_acl_seams.btm_find_or_alloc_dev(p_acl->remote_addr);
  if (p_dev == nullptr) return;
  p_dev->num_read_pages = num_pages;
  for (UINT8 page = 0; page < num_pages && page <= HCI_EXT_FEATURES_PAGE_MAX; ++page) {
    std::memcpy(p_dev->features[page], p_acl->peer_lmp_features[page], HCI_FEATURE_BYTES_PER_PAGE);
    // Page 0, byte 6, bit 3: the peer's controller supports Secure Simple Pairing. Page 1, byte 0,
    // bit 0 below says the same of its host.
    const BOOLEAN ctrl_ssp = (p_acl->peer_lmp_features[0][6] & 0x08) != 0;
    // Read before sm4 is overwritten. The assignments below drop the bit, so a waiting security
    // request is resubmitted once, even if both page 0 and page 1 are evaluated.
    const UINT8 pending = p_dev->sm4 & kSm4ReqPending;
    if (page == 0) {
      // Page 1 decides when it was read; without it the peer's host cannot be shown to use SSP.
      if (btm_acl_seams.btm_sec_mode() > 3 && ctrl_ssp && num_pages > 1) continue;
      p_dev->sm4 = kSm4Known;
    } else if (page == 1) {
      const BOOLEAN host_ssp = (p_acl->peer_lmp_features[1][0] & 0x01) != 0;
      // SSP needs three things: local security mode 4, support in the peer's host and support in
      // its controller. If one is missing, the peer is marked as known without SSP.
      p_dev->sm4 = (btm_acl_seams.btm_sec_mode() == 4 && host_ssp && ctrl_ssp) ? kSm4Ssp : kSm4Known;
    } else {
      continue;
    }
    BTM_TRACE_DEBUG("ext_features_complt page_num:%d f[0]:x%02x, sm4:%x, pend:%d", page,
                    p_acl->peer_lmp_features[page][0], p_dev->sm4, pending);
    if (pending) btm_acl_seams.btm_sec_resubmit(p_acl->remote_addr);
  }
}

// Security record bit: the BR/EDR link is encrypted.
constexpr UINT16 kSecFlagEncrypted = 0x0004;
// Page 0 byte 5 bit 2 of the LMP features: encryption pause and resume.
bool pause_resume(const UINT8* page0) { return (page0[5] & 0x04) != 0; }

// A role switch or link key change on this link must first switch encryption off: the link is
// encrypted and one side cannot pause it.
bool must_pause_encryption(const tACL_CONN* p, const tBTM_ACL_DEV_REC* p_dev) {
  // Without a security record the link counts as unencrypted. Otherwise both sides need the pause
  // feature: if either lacks it, encryption must be switched off first.
  return p_dev != nullptr && (p_dev->sec_flags & kSecFlagEncrypted) &&
         (!pause_resume(p->peer_lmp_features[0]) || !pause_resume(local_features(0)));
}

// Starts a pending request: the slot is taken and guarded for 3 s, then the command goes out.
UINT8 start_req(UINT8 req, tBTM_CMPL_CB* p_cb, bool (*send)(const tACL_CONN*, const void*),
                const tACL_CONN* p, const void* arg) {
  // The slot's callback doubles as the busy mark that the BTM_Read functions and BTM_SetQoS test
  // before they call here. A request with a null callback does not mark the slot, and its answer
  // is dropped.
  tBTM_ACL_REQ& slot = btm_acl_cb.reqs[req];
  btu_start_timer(&slot.timer, BTU_TTYPE_BTM_ACL, BTM_DEV_REPLY_TIMEOUT);
  slot.p_cb = p_cb;
  // The slot is filled before the command is sent and emptied again if the send fails, so a failed
  // start leaves neither a running timer nor a busy slot.
  if (!send(p, arg)) {
    slot.p_cb = nullptr;
    btu_stop_timer(&slot.timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Ends a pending request: its callback, taken from the slot (null when none waited).
tBTM_CMPL_CB* end_req(UINT8 req) {
  tBTM_ACL_REQ& slot = btm_acl_cb.reqs[req];
  btu_stop_timer(&slot.timer);
  tBTM_CMPL_CB* p_cb = slot.p_cb;
  // Emptied before the caller invokes the callback, so the callback can start the next request of
  // the same kind without getting BTM_BUSY.
  slot.p_cb = nullptr;
  return p_cb;
}

void report_role_change(UINT8 hci_status, const BD_ADDR bda) {
  // Reports only to a waiting callback and only for the device it asked about; a role change on
  // another link leaves the pending switch alone.
  if (btm_acl_cb.p_switch_role_cb == nullptr || bda == nullptr ||
      bdaddr_cmp(btm_acl_cb.switch_role_ref_data.remote_bd_addr, bda) != 0)
    return;
  tBTM_ROLE_SWITCH_CMPL result = btm_acl_cb.switch_role_ref_data;
  // The result is copied and the slot cleared before the call, so the callback may start a new
  // role switch without its data being wiped afterwards.
  result.hci_status = hci_status;
  tBTM_CMPL_CB* p_cb = btm_acl_cb.p_switch_role_cb;
  std::memset(&btm_acl_cb.switch_role_ref_data, 0, sizeof(btm_acl_cb.switch_role_ref_data));
  btm_acl_cb.p_switch_role_cb = nullptr;
  p_cb(&result);
}

void report_link_key_change(UINT8 hci_status) {
  btm_acl_cb.chg_link_key_ref_data.hci_status = hci_status;
  tBTM_CMPL_CB* p_cb = btm_acl_cb.p_chg_link_key_cb;
  // Cleared before the call so that the callback can ask for another key change. Unlike the role
  // switch report, the callback gets the shared record itself, not a copy.
  btm_acl_cb.p_chg_link_key_cb = nullptr;
  if (p_cb != nullptr) p_cb(&btm_acl_cb.chg_link_key_ref_data);
}

// A role switch that a disconnect waited for has ended: the disconnect goes now.
void send_delayed_disconnect(const tACL_CONN* p, tBTM_ACL_DEV_REC* p_dev, const char* who) {
  if (p_dev == nullptr) return;
  // rs_disc_pending is 1 while a role switch command is running and 2 when btm_remove_acl wanted
  // to disconnect in the meantime. Value 2 sends the disconnect now, and either value ends at 0.
  if (p_dev->rs_disc_pending == 2 && p != nullptr) {
    BTM_TRACE_WARNING("%s -> Issuing delayed HCI_Disconnect!!!", who);
    btsnd_hcic_disconnect(p->hci_handle, 0x13);
  }
  p_dev->rs_disc_pending = 0;
}

// Encryption goes back on once every procedure that paused it has done its part.
bool resume_encryption(tACL_CONN* p) {
  // Sends the command; btm_acl_encrypt_change later sees the result and ends the procedures
  // waiting in BTM_ACL_SWKEY_STATE_ENCRYPTION_ON. When the send fails nothing is changed here, and
  // the callers reset the states themselves.
  if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) return false;
  p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
  return true;
}

// Gives the target of a delayed role switch. BTM_SwitchRole returns early when the wanted role is
// already held, so the wanted role is the one the link does not have.
UINT8 other_role(UINT8 role) { return role == BTM_ROLE_MASTER ? BTM_ROLE_SLAVE : BTM_ROLE_MASTER; }

// ----- HCI event adapters (parameters already length-checked by the dispatcher) -----------------

void evt_rmt_features(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_features_complete(p, len); }
void evt_rmt_version(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_version_complete(p, len); }
void evt_rmt_ext_features(UINT8, const UINT8* p, UINT16 len) { btm_read_remote_ext_features_complete(p, len); }
// A refused command has no event of its own, so the handle is taken from the command's parameters,
// low byte first. The mask keeps the 12 handle bits: bytes 01 20 give 0x2001 and then handle
// 0x001.
void evt_ext_features_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd != nullptr && cmd_len >= 2)
    btm_read_remote_ext_features_failed(status, static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & 0x0FFF));
}
void evt_role_change(UINT8, const UINT8* p, UINT16 len) {
  // Status, six address bytes and the new role make 8 bytes, with the role at index 7.
  if (len < 8) return;
  BD_ADDR bda;
  btm_acl_role_changed(p[0], stream_to_bdaddr(bda, p + 1), p[7]);
}
void evt_role_change_failed(UINT16, UINT8 status, const UINT8*, UINT16, UINT8) {
  // The refusal names no device. The null address makes btm_acl_role_changed fall back on the
  // device of the pending switch.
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
// Two commands share this hook and differ only in the opcode, which selects the request slot whose
// callback gets the answer.
void evt_rssi_or_quality(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  if (opcode == HCI_GET_LINK_QUALITY)
    btm_read_link_quality_complete(p, len);
  else
    btm_read_rssi_complete(p, len);
}
void evt_read_policy(UINT16, const UINT8* p, UINT16 len, void*, UINT8) { btm_read_link_policy_complete(p, len); }
void evt_tx_power(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  // The LE answer has no handle, so the opcode decides how the bytes are read.
  btm_read_tx_power_complete(p, len, opcode == HCI_BLE_READ_ADV_CHNL_TX_POWER);
}
// QoS Setup Complete: status, handle, flags, service type, token rate, peak bandwidth, latency,
// delay variation (the dispatcher has checked all 21 bytes).
void evt_qos_setup(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  FLOW_SPEC flow{};
  flow.qos_flags = r.U8();
  flow.service_type = r.U8();
  flow.token_rate = r.U32();
  flow.peak_bandwidth = r.U32();
  flow.latency = r.U32();
  flow.delay_variation = r.U32();
  // All fields are read first and checked once at the end; a short event is dropped and the
  // request is left to its guard timer.
  if (r.ok()) btm_qos_setup_complete(status, handle, &flow);
}
void evt_qos_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // Handle 0 is reported when the refused command is too short to hold one.
  const UINT16 handle = p_cmd != nullptr && cmd_len >= 2 ? static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & 0x0FFF) : 0;
  btm_qos_setup_complete(status, handle, nullptr);
}
void evt_encrypt_change(UINT8, const UINT8* p, UINT16 len) {
  if (len < 4) return;
  // The event brings the status before the handle, while the function takes the handle first.
  btm_acl_encrypt_change(static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF), p[0], p[3]);
}
void evt_link_key_change(UINT8, const UINT8* p, UINT16 len) {
  if (len < 3) return;
  btm_acl_link_key_change(static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF), p[0]);
}
void evt_link_key_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd != nullptr && cmd_len >= 2)
    btm_acl_link_key_change(static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & 0x0FFF), status);
}
void evt_conn_req(UINT8, const UINT8* p, UINT16 len) {
  if (len < 9) return;
  BD_ADDR bda;
  // The class of device also arrives least significant byte first, at bytes 6 to 8 after the
  // address, and is turned round here.
  DEV_CLASS dc = {p[8], p[7], p[6]};
  btm_acl_seams.btm_sec_conn_req(stream_to_bdaddr(bda, p), dc);
}
void evt_sec_connected(UINT8, const UINT8* p, UINT16 len) {
  if (len < 11) return;
  BD_ADDR bda;
  // Connection Complete is laid out as status (0), handle (1 and 2), address (3 to 8), link type
  // (9) and encryption mode (10), which makes 11 bytes the minimum.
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

// The owner of timer type 7 (the request guards).
void seam_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) {
  // The timer is embedded in the request slot, so its address tells which request ran out. A timer
  // that matches no slot is ignored.
  for (UINT8 req = 0; req < BTM_ACL_NUM_REQS; ++req) {
    if (p_tle == &btm_acl_cb.reqs[req].timer) btm_acl_req_timeout(req);
  }
}

}  // namespace

// ----- Start ------------------------------------------------------------------------------------

void btm_acl_init(void) {
  while (void* p = GKI_dequeue(&btm_acl_cb.page_queue)) GKI_freebuf(p);
  // Queued buffers are freed and timers stopped before the memset, which would otherwise wipe the
  // queue and timers while they are still linked elsewhere.
  for (tBTM_ACL_REQ& req : btm_acl_cb.reqs) btu_stop_timer(&req.timer);
  std::memset(&btm_acl_cb, 0, sizeof(btm_acl_cb));
  btm_acl_cb.btm_def_link_super_tout = BTM_DEFAULT_LINK_SUPER_TOUT;
  btm_acl_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  // The timers must be marked as unlisted again, since zero from the memset is not that mark. The
  // page queue is likewise set up anew after the wipe.
  for (tBTM_ACL_REQ& req : btm_acl_cb.reqs) req.timer.ticks = GKI_UNUSED_LIST_ENTRY;
  GKI_init_queue(&btm_acl_cb.page_queue);
}

// Connects this code to the HCI event and command dispatch through function pointers, so the
// adapters can stay private. Registering the timer owner is what brings expired request guards to
// seam_timer_expired.
void btm_acl_install_seams(void) {
  btu_seams.acl_rmt_features = evt_rmt_features;
  btu_seams.acl_rmt_version = evt_rmt_version;
  btu_seams.acl_rmt_ext_features = evt_rmt_ext_features;
  btu_seams.acl_ext_features_failed = evt_ext_features_failed;
  btu_seams.acl_role_change = evt_role_change;
  btu_seams.acl_role_change_failed = evt_role_change_failed;
  btu_seams.acl_clock_offset = evt_clock_offset;
  btu_seams.acl_link_super_tout_chg = evt_lsto;
  btu_seams.acl_link_quality_rssi = evt_rssi_or_quality;
  btu_seams.acl_read_policy = evt_read_policy;
  btu_seams.acl_tx_power = evt_tx_power;
  btu_seams.acl_qos_setup_comp = evt_qos_setup;
  btu_seams.acl_qos_failed = evt_qos_failed;
  btu_seams.acl_encrypt_change = evt_encrypt_change;
  btu_seams.acl_link_key_change = evt_link_key_change;
  btu_seams.acl_link_key_failed = evt_link_key_failed;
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
  // Address and transport must both match, because the same device can have one BR/EDR and one LE
  // record at a time.
  for (tACL_CONN& acl : btm_acl_cb.acl_db) {
    if (acl.in_use && acl.transport == transport && bdaddr_cmp(acl.remote_addr, bda) == 0) return &acl;
  }
  return nullptr;
}

// Stores the address an LE peer uses on air. It may be known before the link record exists; then
// it is parked in le_air and picked up by btm_acl_created for the same device. There is one
// parking place, so a newer address replaces an older one.
void btm_acl_set_le_peer_air_addr(const BD_ADDR bda, UINT8 air_type, const BD_ADDR air_addr) {
  tACL_CONN* p = btm_bda_to_acl(bda, BT_TRANSPORT_LE);
  if (p == nullptr) {
    btm_acl_cb.le_air.pending = TRUE;
    bdaddr_copy(btm_acl_cb.le_air.bda, bda);
    bdaddr_copy(btm_acl_cb.le_air.addr, air_addr);
    btm_acl_cb.le_air.type = air_type;
    return;
  }
  btm_acl_cb.le_air.pending = FALSE;
  p->active_remote_addr_type = air_type;
  bdaddr_copy(p->active_remote_addr, air_addr);
}

// Returns MAX_L2CAP_LINKS_BTM, one past the last index, when no link in use has the handle.
// Callers must test for it before indexing acl_db.
UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS_BTM; ++i) {
    if (btm_acl_cb.acl_db[i].in_use && btm_acl_cb.acl_db[i].hci_handle == hci_handle) return i;
  }
  return MAX_L2CAP_LINKS_BTM;
}

// Makes the record for a new link and starts its set-up. BR/EDR asks for version and clock offset
// and then needs the peer's features, either from the security record or by reading them; LE takes
// a branch of its own. The link is announced later by btm_establish_continue.
void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role, UINT8 transport) {
  tACL_CONN* p = btm_bda_to_acl(bda, transport);
  if (p != nullptr) {
    // A second report for the same link updates handle and role and leaves the rest, including
    // features already read; the set-up is not started again.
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
  // Copies a fixed 100 bytes, so a non-null bdn must point to at least that many.
  if (bdn != nullptr) std::memcpy(p->remote_name, bdn, 100);
  if (transport == BT_TRANSPORT_BR_EDR) {
    btsnd_hcic_rmt_ver_req(hci_handle);
    btsnd_hcic_read_rmt_clk_offset(hci_handle);
  } else {
    if (btm_acl_cb.le_air.pending && bdaddr_cmp(btm_acl_cb.le_air.bda, bda) == 0) {
      btm_acl_cb.le_air.pending = FALSE;
      p->active_remote_addr_type = btm_acl_cb.le_air.type;
      bdaddr_copy(p->active_remote_addr, btm_acl_cb.le_air.addr);
    }
    // LE: the master asks for the peer's used features; a slave goes on at once (the LE layer asks
    // when its controller has the slave-initiated features exchange).
    if (link_role == 0)
      btsnd_hcic_ble_read_remote_feat(hci_handle);
    else
      btm_establish_continue(p);
    return;
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev_by_handle(hci_handle);
  // Features known from an earlier link are reused, which saves the reads and lets the link come
  // up at once. The page count is checked against the size of the table first.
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
  // The set-up continues in btm_read_remote_features_complete; until then the link is in the table
  // but not yet announced.
  read_remote_features(hci_handle);
}

void btm_acl_removed(const BD_ADDR bda, UINT8 transport) {
  tACL_CONN* p = btm_bda_to_acl(bda, transport);
  if (p == nullptr) return;
  // Cleared first, so callbacks run below already find the link gone, for example through
  // BTM_IsAclConnectionUp. The rest of the record stays readable, and hci_handle is still used for
  // the report.
  p->in_use = FALSE;
  // A switch waiting on this device cannot finish any more, so its callback is told here. For
  // another device this does nothing.
  report_role_change(HCI_ERR_NO_CONNECTION, bda);
  // A link key change cannot end without its link either.
  if (btm_acl_cb.p_chg_link_key_cb != nullptr &&
      bdaddr_cmp(btm_acl_cb.chg_link_key_ref_data.remote_bd_addr, bda) == 0)
    report_link_key_change(HCI_ERR_NO_CONNECTION);
  if (p->link_up_issued && btm_acl_cb.p_acl_changed_cb != nullptr) {
    // Down is reported only for a link that was announced as up, and the flag is reset so it is
    // reported once.
    p->link_up_issued = FALSE;
    btm_acl_cb.p_acl_changed_cb(bda, nullptr, nullptr, nullptr, FALSE, p->hci_handle, transport);
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(bda);
  if (p_dev == nullptr) {
    BTM_TRACE_DEBUG("Device not found");
    return;
  }
  BTM_TRACE_DEBUG("before update p_dev_rec->sec_flags=0x%x", p_dev->sec_flags);
  // Clears bits 0, 1, 2 and 6, among them kSecFlagEncrypted, because they describe the link that
  // has gone. For example, 0x00FF becomes 0x00B8.
  p_dev->sec_flags &= static_cast<UINT16>(~0x0047);
  BTM_TRACE_DEBUG("after update p_dev_rec->sec_flags=0x%x", p_dev->sec_flags);
}

void btm_acl_device_down(void) {
  for (tACL_CONN& acl : btm_acl_cb.acl_db) {
    // Each open link is ended as if the controller had reported a disconnect, so L2CAP does its
    // usual clean-up.
    if (acl.in_use) l2c_link_hci_disc_comp(acl.hci_handle, 0x03);
  }
}

// Last step of link set-up, reached when the features are known or their extended read has failed,
// and at once for an LE slave. It sets the BR/EDR packet types and default policy and then
// announces the link.
void btm_establish_continue(tACL_CONN* p_acl_cb) {
  if (p_acl_cb->transport == BT_TRANSPORT_BR_EDR) {
    p_acl_cb->pkt_types_mask = btm_get_acl_packet_types(0xFFFF);
    if (btm_acl_cb.btm_def_link_policy != 0) {
      // A local copy, because BTM_SetLinkPolicy writes the filtered value back through the pointer
      // and would otherwise change the stored default.
      UINT16 settings = btm_acl_cb.btm_def_link_policy;
      BTM_SetLinkPolicy(p_acl_cb->remote_addr, &settings);
    }
  }
  // Set even when no callback is registered. btm_acl_removed uses it to decide whether a link-down
  // report is due.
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

// Returns the vendor feature bits of a BR/EDR link. A result of 0 can mean no bits or no link, so
// p_found tells the two apart.
UINT32 btm_acl_link_vendor_features(const BD_ADDR bd_addr, BOOLEAN* p_found) {
  tACL_CONN* p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR);
  *p_found = p_acl != nullptr;
  return p_acl != nullptr ? p_acl->vnd_feature_bits : 0;
}

// ----- Remote information -----------------------------------------------------------------------

void btm_read_remote_version_complete(const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT8 version = r.U8();
  const UINT16 manufacturer = r.U16();
  const UINT16 subversion = r.U16();
  // One check after all reads covers a short event. On failure the record keeps the zeros it was
  // created with.
  if (!r.ok() || status != 0) return;
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) return;
  p_acl->lmp_version = version;
  p_acl->manufacturer = manufacturer;
  p_acl->lmp_subversion = subversion;
}

// Stores feature page 0 and chooses the next step: the extended pages are read if the peer has
// them and the local controller has the command for it, otherwise the set-up finishes with this
// single page.
void btm_read_remote_features_complete(const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  // Makes sure that the 8 feature bytes after status and handle are really there before they are
  // copied from p + 3.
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
    // Set before the request goes out, so if the extended read fails,
    // btm_read_remote_ext_features_failed knows that page 0 is valid.
    p_acl->num_read_pages = 1;
    btsnd_hcic_rmt_ext_features(handle, 1);
    return;
  }
  p_acl->num_read_pages = 1;
  process_remote_ext_features(p_acl, 1);
  btm_establish_continue(p_acl);
}

// Stores one extended page and asks for the next until the peer's last page or the table's last
// page is reached. With max_page 1, the answer for page 1 ends the chain and num_read_pages
// becomes 2, counting page 0.
void btm_read_remote_ext_features_complete(const UINT8* p, UINT16 len) {
  LeReader r(p, len);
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
  // The page number comes from the event and indexes peer_lmp_features, so it has to be checked
  // before the copy.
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
    // Counts the pages already held, 0 to page, not the one being requested, so a failure of the
    // next read falls back to exactly these.
    p_acl->num_read_pages = static_cast<UINT8>(page + 1);
    btsnd_hcic_rmt_ext_features(handle, static_cast<UINT8>(page + 1));
    return;
  }
  BTM_TRACE_DEBUG("BTM reached last remote extended features page (%d)", page);
  p_acl->num_read_pages = static_cast<UINT8>(page + 1);
  process_remote_ext_features(p_acl, static_cast<UINT8>(page + 1));
  btm_establish_continue(p_acl);
}

// Ends the feature exchange early without failing the link: what was read is evaluated and the
// link is announced as usual. Without this the link would stay up but unannounced.
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle) {
  tACL_CONN* p_acl = acl_by_handle(handle);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_failed handle=%d invalid", handle);
    return;
  }
  BTM_TRACE_WARNING("btm_read_remote_ext_features_failed (status 0x%02x)", status);
  // Set-up goes on with the pages read before the failed one (page 0 at least).
  if (p_acl->num_read_pages == 0) p_acl->num_read_pages = 1;
  process_remote_ext_features(p_acl, p_acl->num_read_pages);
  btm_establish_continue(p_acl);
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  tACL_CONN* p_acl = acl_by_handle(hci_handle);
  if (p_acl != nullptr) p_acl->clock_offset = clock_offset;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  tACL_CONN* p_acl = acl_by_handle(handle);
  // Passed on by address, because the callback's user does not get the handle.
  if (p_acl != nullptr && btm_acl_cb.p_lsto_cback != nullptr) btm_acl_cb.p_lsto_cback(p_acl->remote_addr, timeout);
}

// ----- Role switch and link key change ----------------------------------------------------------

UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb) {
  // A switch goes out at once on an active link that need not stop encryption (state IN_PROGRESS).
  // Otherwise it moves through MODE_CHANGE and ENCRYPTION_OFF to SWITCHING and ENCRYPTION_ON
  // before returning to IDLE. BTM_CMD_STARTED means one of these paths has begun, and the callback
  // gets the final result.
  if (!local_role_switch()) return BTM_MODE_UNSUPPORTED;
  // There is one callback slot for all devices, so a second request that wants a report has to
  // wait. A request without a callback passes, as it needs no slot.
  if (btm_acl_cb.p_switch_role_cb != nullptr && p_cb != nullptr) {
    const UINT8* a = btm_acl_cb.switch_role_ref_data.remote_bd_addr;
    BTM_TRACE_DEBUG("Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x", a[0], a[1],
                    a[2], a[3], a[4], a[5]);
    return BTM_BUSY;
  }
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  // The callback is not called in this case: BTM_SUCCESS is already the full answer.
  if (p->link_role == new_role) return BTM_SUCCESS;
  if (btm_acl_seams.btm_sco_connected_to(remote_bd_addr)) return BTM_NO_RESOURCES;
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG("BTM_SwitchRole busy: %d", p->switch_role_state);
    return BTM_BUSY;
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(remote_bd_addr);
  const UINT8 mode = btm_acl_seams.btm_pm_current_mode(remote_bd_addr);
  // In park or sniff the link must first become active. btm_cont_rswitch_or_chglinkkey picks up
  // the waiting switch from the MODE_CHANGE state.
  if (mode == BTM_PM_MD_PARK || mode == BTM_PM_MD_SNIFF) {
    if (btm_acl_seams.BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bd_addr, BTM_PM_MD_ACTIVE) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (must_pause_encryption(p, p_dev)) {
    // If a link key change has already paused encryption, the command is not sent again; the
    // switch just joins the wait for the same event.
    if (p->encrypt_state == BTM_ACL_ENCRYPT_STATE_IDLE) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_switch_role(p->remote_addr, new_role)) return BTM_NO_RESOURCES;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    // From here until the switch ends, btm_remove_acl postpones a disconnect instead of sending
    // it.
    if (p_dev != nullptr) p_dev->rs_disc_pending = 1;
  }
  if (p_cb != nullptr) {
    // Filled only after the command has gone out, so a failed start leaves no callback behind that
    // would block later requests.
    btm_acl_cb.switch_role_ref_data = {HCI_ERR_UNSPECIFIED_INIT, new_role, {}};
    bdaddr_copy(btm_acl_cb.switch_role_ref_data.remote_bd_addr, remote_bd_addr);
    btm_acl_cb.p_switch_role_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

UINT8 BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb) {
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (p->change_key_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG("Link key change request declined since the previous request for this device has not completed ");
    return BTM_BUSY;
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(remote_bd_addr);
  // Only park delays a key change; a link in sniff mode goes on directly, unlike in
  // BTM_SwitchRole.
  if (btm_acl_seams.btm_pm_current_mode(remote_bd_addr) == BTM_PM_MD_PARK) {
    if (btm_acl_seams.BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bd_addr, BTM_PM_MD_ACTIVE) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->change_key_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (must_pause_encryption(p, p_dev)) {
    if (p->encrypt_state == BTM_ACL_ENCRYPT_STATE_IDLE) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_change_link_key(p->hci_handle)) return BTM_NO_RESOURCES;
    p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  }
  // The address is kept so that btm_acl_removed can tell whether the waiting key change belonged
  // to the link that went down.
  bdaddr_copy(btm_acl_cb.chg_link_key_ref_data.remote_bd_addr, remote_bd_addr);
  btm_acl_cb.p_chg_link_key_cb = p_cb;
  return BTM_CMD_STARTED;
}

// Resumes a role switch, a key change or both once the link's power mode has changed. Links on
// which neither waits in MODE_CHANGE are left alone. hci_status is what the callbacks are told if
// a procedure cannot go on.
void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, tBTM_ACL_DEV_REC* p_dev, UINT8 hci_status) {
  if (p == nullptr) return;
  const bool rs_waits = p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  const bool key_waits = p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  if (!rs_waits && !key_waits) return;
  if (must_pause_encryption(p, p_dev)) {
    // One command serves both procedures, since they wait for the same encryption event.
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) {
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
      if (rs_waits) p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      if (key_waits) p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      return;
    }
    // Encryption cannot be switched off: neither procedure can go on.
    if (rs_waits) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      report_role_change(hci_status, p->remote_addr);
    }
    if (key_waits) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      report_link_key_change(hci_status);
    }
    return;
  }
  if (rs_waits) {
    // The wanted role is not stored for a request without a callback, so it is derived from the
    // current one.
    if (btsnd_hcic_switch_role(p->remote_addr, other_role(p->link_role))) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
      if (p_dev != nullptr) p_dev->rs_disc_pending = 1;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      report_role_change(hci_status, p->remote_addr);
    }
  }
  if (key_waits) {
    if (btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      report_link_key_change(hci_status);
    }
  }
}

// Moves a role switch and a key change one step on when the link's encryption has changed. Both
// are checked in turn, so a single event can advance both of them.
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  tACL_CONN* p = acl_by_handle(handle);
  if (p == nullptr) return;
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(p->remote_addr);
  // Role switch: encryption off (or refused to go off) -> switch; encryption back on -> done.
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      // Encryption is still on, so it did not go off. The command is tried anyway, but with the
      // state back at IDLE, so that btm_acl_role_changed reports the result without trying to
      // resume encryption.
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      // Encryption is off for this procedure. SWITCHING tells btm_acl_role_changed that it has to
      // be turned on again before the result is reported.
      p->switch_role_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (btsnd_hcic_switch_role(p->remote_addr, other_role(p->link_role))) {
      if (p_dev != nullptr) p_dev->rs_disc_pending = 1;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      report_role_change(btm_acl_cb.switch_role_ref_data.hci_status, p->remote_addr);
    }
  } else if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    // The switch ended earlier, and btm_acl_role_changed left its status in the record; it is
    // reported now that the link is encrypted again. A disconnect that waited for the switch
    // follows after the report.
    report_role_change(btm_acl_cb.switch_role_ref_data.hci_status, p->remote_addr);
    send_delayed_disconnect(p, p_dev, "btm_acl_encrypt_change");
  }
  // Link key change: the same two steps.
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      report_link_key_change(btm_acl_cb.chg_link_key_ref_data.hci_status);
    }
  } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    report_link_key_change(btm_acl_cb.chg_link_key_ref_data.hci_status);
  }
  (void)status;
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
  tACL_CONN* p = acl_by_handle(handle);
  BTM_TRACE_DEBUG("Change Link Key Complete Event: Handle 0x%02x, HCI Status 0x%02x", handle, status);
  if (p == nullptr) return;
  // Stored at once, because the report may have to wait until encryption is back on and
  // btm_acl_encrypt_change then reads it from here.
  btm_acl_cb.chg_link_key_ref_data.hci_status = status;
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // Both procedures share one pause, and whichever ends last turns encryption back on. The role
    // switch is still running, so this one just waits in ENCRYPTION_ON, and the same encryption
    // event will finish both.
    if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;  // the role switch resumes it
      return;
    }
    if (resume_encryption(p)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    // Encryption could not be requested again, so no event will come to finish the change; it ends
    // and is reported here.
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
  }
  report_link_key_change(status);
}

// Handles the end of a role switch, whether asked for here, started by the peer or refused by the
// controller. It updates the link's role, informs the other modules, and then reports at once or
// first restores encryption.
void btm_acl_role_changed(UINT8 hci_status, const BD_ADDR bd_addr, UINT8 new_role) {
  // A refused command comes without an address; the device of the pending request stands in.
  const UINT8* p_bda = bd_addr != nullptr ? bd_addr : btm_acl_cb.switch_role_ref_data.remote_bd_addr;
  tACL_CONN* p = btm_bda_to_acl(p_bda, BT_TRANSPORT_BR_EDR);
  btm_acl_cb.switch_role_ref_data.hci_status = hci_status;
  if (p == nullptr) {
    // Without a link record a success has nothing to update and is not reported to the callback; a
    // failure still ends the pending request.
    if (hci_status != HCI_SUCCESS) report_role_change(hci_status, p_bda);
    btm_acl_seams.btm_role_changed(p_bda, new_role, hci_status);
    return;
  }
  if (hci_status == HCI_SUCCESS) {
    btm_acl_cb.switch_role_ref_data.new_role = new_role;
    bdaddr_copy(btm_acl_cb.switch_role_ref_data.remote_bd_addr, p_bda);
    p->link_role = new_role;
    // A new master has the say over the supervision timeout, so the value stored for this link is
    // written to the controller now. While the link was slave, BTM_SetLinkSuperTout could only
    // store it.
    if (new_role == BTM_ROLE_MASTER) BTM_SetLinkSuperTout(p_bda, p->link_super_tout);
  }
  // The link's role is current by now, for whoever reads it back from the report.
  btm_acl_seams.btm_role_changed(p_bda, new_role, hci_status);
  btm_acl_seams.btm_sco_chk_pend_rolechange(p->hci_handle);
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // Encryption was paused for the switch: it goes back on before the switch is reported (a key
    // change that paused it too and is still running turns it on when it ends).
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    if (resume_encryption(p)) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  } else if (p->switch_role_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  }
  // The result goes to the callback before a postponed disconnect is sent, so the switch is
  // reported with its own status and not as a lost link.
  report_role_change(hci_status, p_bda);
  send_delayed_disconnect(p, btm_acl_seams.btm_find_dev(p_bda), "btm_acl_role_changed");
}

// Says whether a role switch with this device is worth trying: the local controller must support
// it, no SCO link may be active and the peer's feature bit must be set. A peer whose features were
// never read counts as unable.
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
  // 0xFFFF stands for no restriction; any other value can only narrow the locally supported types.
  if (requested != 0xFFFF) types &= requested;
  if (btm_acl_seams.btm_local_hci_version() >= 3) {
    types |= supported & BTM_ACL_EXCEPTION_PKTS_MASK;
    // These bits work the other way round: a set bit forbids an EDR packet type. They are
    // therefore combined with OR, so a type is excluded if either the local side or the request
    // excludes it.
    if (requested != 0xFFFF) types |= requested & BTM_ACL_EXCEPTION_PKTS_MASK;
  } else {
    types &= 0xCCF9;
  }
  BTM_TRACE_DEBUG("btm_get_acl_packet_types Mask -> 0x%04x", types);
  return types;
}

// Returns the payload of the largest packet type allowed on the link, limited by the controller's
// buffer. The local device's own address gives the value for all supported types; any other
// address without a link gives 0.
UINT16 btm_get_max_packet_size(const BD_ADDR addr) {
  UINT16 mask = 0;
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  BD_ADDR local;
  btu_seams.BTM_GetLocalDeviceAddr(local);
  if (p != nullptr)
    mask = p->pkt_types_mask;
  else if (bdaddr_cmp(addr, local) == 0)
    mask = btm_acl_seams.btm_supported_acl_pkt_types();
  // The rules are tried from top to bottom and the first allowed type sets the size, so their
  // order is part of the result. If all EDR types are excluded and only the DM1 and DH1 bits are
  // set, the answer is 27.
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
  // Needed because EDR types are allowed by a clear bit: an empty mask would otherwise look like
  // permission for 3-DH5 and give 1021.
  if (mask != 0) {
    for (const Rule& rule : kRules) {
      const bool allowed = rule.excluded_bit ? (mask & rule.bit) == 0 : (mask & rule.bit) != 0;
      if (allowed) {
        size = rule.size;
        break;
      }
    }
  }
  // A packet must also fit the controller's ACL buffer: 1021 with a buffer of 310 becomes 310.
  if (size > btu_cb.hcit_acl_data_size) size = btu_cb.hcit_acl_data_size;
  BTM_TRACE_DEBUG("btm_get_max_packet_size [adjusted](%d)", size);
  return size;
}

// ----- Paging -----------------------------------------------------------------------------------

void btm_acl_paging(BT_HDR* p, const BD_ADDR bda) {
  BTM_TRACE_DEBUG("btm_acl_paging discing:%d, paging:%d BDA: %06x%06x", btm_acl_cb.discing,
                  btm_acl_cb.paging, (bda[0] << 16) + (bda[1] << 8) + bda[2],
                  (bda[3] << 16) + (bda[4] << 8) + bda[5]);
  // While a disconnect is running nothing is sent; the command is queued, and paging is set so
  // that others line up behind it.
  if (btm_acl_cb.discing) {
    btm_acl_cb.paging = TRUE;
    GKI_enqueue(&btm_acl_cb.page_queue, p);
    return;
  }
  // With a link already up, the command does not need to page the device, so it goes out without
  // taking the paging slot.
  if (btm_bda_to_acl(bda, BT_TRANSPORT_BR_EDR) != nullptr) {
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
    return;
  }
  // One device is paged at a time. Commands for another device wait in the queue, while a further
  // one for the same device goes out directly.
  if (btm_acl_cb.paging && bdaddr_cmp(btm_acl_cb.connecting_bda, bda) != 0) {
    GKI_enqueue(&btm_acl_cb.page_queue, p);
    return;
  }
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_or_alloc_dev(bda);
  // Recorded for btm_acl_page_done, which frees the slot only when this same address is reported
  // as finished.
  bdaddr_copy(btm_acl_cb.connecting_bda, bda);
  if (p_dev != nullptr) std::memcpy(btm_acl_cb.connecting_dc, p_dev->dev_class, DEV_CLASS_LEN);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
  btm_acl_cb.paging = TRUE;
}

void btm_acl_resubmit_page(void) {
  // Sends the next waiting command, oldest first. The paging flag is cleared only when the queue
  // is empty; otherwise it stays set for the command now going out.
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&btm_acl_cb.page_queue));
  if (p_buf == nullptr) {
    btm_acl_cb.paging = FALSE;
    return;
  }
  // The target address follows the 3-byte command header, least significant byte first.
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  // A command too short to hold an address is sent without updating connecting_bda, so nothing is
  // read past its end.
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
  // The queued commands are freed, not sent, and the next page can go out at once.
  btm_acl_cb.paging = FALSE;
}

// While the flag is set, btm_acl_paging queues every command and btm_acl_page_done does nothing.
// Clearing it does not send the queue; that takes a call of btm_acl_resubmit_page.
void btm_acl_set_discing(BOOLEAN discing) { btm_acl_cb.discing = discing; }

// L2CAP stores the reason with the security manager when a link goes (a security refusal stays
// in place of the controller's reason); there is one copy of it.
UINT8 btm_get_acl_disc_reason_code(void) { return btm_acl_seams.btm_acl_disc_reason(); }

UINT8 btm_remove_acl(const BD_ADDR bd_addr, UINT8 transport) {
  tBTM_ACL_DEV_REC* p_dev = btm_acl_seams.btm_find_dev(bd_addr);
  if (p_dev != nullptr && p_dev->rs_disc_pending == 1) {
    p_dev->rs_disc_pending = 2;  // the disconnect waits for the role switch's end
    // Success here means that the request was accepted. send_delayed_disconnect sends the command
    // when the role switch has ended.
    return BTM_SUCCESS;
  }
  tACL_CONN* p = btm_bda_to_acl(bd_addr, transport);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_disconnect(p->hci_handle, 0x13) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_AclRegisterForChanges(tBTM_ACL_DB_CHANGE_CB* p_cb) {
  // There is room for one listener. Null removes it, and a new one is refused with BTM_BUSY until
  // that has been done.
  if (p_cb == nullptr) {
    btm_acl_cb.p_acl_changed_cb = nullptr;
    return BTM_SUCCESS;
  }
  if (btm_acl_cb.p_acl_changed_cb != nullptr) return BTM_BUSY;
  btm_acl_cb.p_acl_changed_cb = p_cb;
  return BTM_SUCCESS;
}

UINT8 BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback) {
  // Replaces an earlier callback without a check; null switches the reports off.
  btm_acl_cb.p_lsto_cback = p_cback;
  return BTM_SUCCESS;
}

UINT8 BTM_AllocateSCN(void) {
  // Hands out the lowest free channel number. Numbers start at 1 while the table starts at 0, so
  // entry 0 is channel 1 and the result 0 is free to mean that none is left.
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
  // 0xFFFF cannot be a real handle, since those have 12 bits, so it marks a missing link.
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

// Reads the role from the BR/EDR record. p_role is written in both cases, with 0xFF for an unknown
// device, so it must not be null.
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
  // Stored even when this side is slave, because btm_acl_role_changed writes it to the controller
  // if the link becomes master later.
  p->link_super_tout = timeout;
  if (p->link_role != 0) return BTM_SUCCESS;  // only the master sets it
  return btsnd_hcic_write_link_super_tout(LOCAL_BR_EDR_CONTROLLER_ID, p->hci_handle, timeout)
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

void BTM_SetDefaultLinkSuperTout(UINT16 timeout) { btm_acl_cb.btm_def_link_super_tout = timeout; }

namespace {
// Removes the policy bits that the local controller cannot carry out, so they are not sent to it.
// With role switch and sniff requested and feature byte 0 equal to 0x20, sniff is dropped and role
// switch stays.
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

// Filters the settings, writes them back to the caller and sends them to the link. The caller's
// value is changed even when the device turns out to have no link.
UINT8 BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings) {
  *settings = filter_policy(*settings, "BTM_SetLinkPolicy");
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

// ----- Requests with a result callback ----------------------------------------------------------

namespace {

// The address of the link an answer names by handle; all zero when none.
void addr_of_handle(UINT16 handle, BD_ADDR out) {
  std::memset(out, 0, BD_ADDR_LEN);
  if (tACL_CONN* p_acl = acl_by_handle(handle)) bdaddr_copy(out, p_acl->remote_addr);
}

}  // namespace

// Starts a read whose result comes through p_cb. The busy check comes first, since there is one
// slot per kind of request and not per link. The callback is called from
// btm_read_link_policy_complete or, if no answer arrives, from btm_acl_req_timeout.
UINT8 BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  if (btm_acl_cb.reqs[BTM_ACL_REQ_LINK_POLICY].p_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return start_req(BTM_ACL_REQ_LINK_POLICY, p_cb,
                   [](const tACL_CONN* p_acl, const void*) { return btsnd_hcic_read_policy_set(p_acl->hci_handle) != FALSE; },
                   p, nullptr);
}

// Works like BTM_ReadLinkPolicy but for either transport, as the command names the link by its
// handle.
UINT8 BTM_ReadRSSI(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb) {
  if (btm_acl_cb.reqs[BTM_ACL_REQ_RSSI].p_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(remote_bda, transport);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return start_req(BTM_ACL_REQ_RSSI, p_cb,
                   [](const tACL_CONN* p_acl, const void*) { return btsnd_hcic_read_rssi(p_acl->hci_handle) != FALSE; },
                   p, nullptr);
}

UINT8 BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  if (btm_acl_cb.reqs[BTM_ACL_REQ_LINK_QUALITY].p_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return start_req(BTM_ACL_REQ_LINK_QUALITY, p_cb,
                   [](const tACL_CONN* p_acl, const void*) { return btsnd_hcic_get_link_quality(p_acl->hci_handle) != FALSE; },
                   p, nullptr);
}

// Reads the current transmit power. BR/EDR and LE use different commands but share one slot, so a
// read on one transport makes a read on the other return BTM_BUSY.
UINT8 BTM_ReadTxPower(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb) {
  constexpr UINT8 kCurrentPowerLevel = 0;
  if (btm_acl_cb.reqs[BTM_ACL_REQ_TX_POWER].p_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(remote_bda, transport);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (transport == BT_TRANSPORT_LE) {
    // The LE command names no link: the answer is given the address asked for.
    bdaddr_copy(btm_acl_cb.read_tx_pwr_addr, remote_bda);
    return start_req(BTM_ACL_REQ_TX_POWER, p_cb,
                     [](const tACL_CONN*, const void*) { return btsnd_hcic_ble_read_adv_chnl_tx_power() != FALSE; },
                     p, nullptr);
  }
  return start_req(BTM_ACL_REQ_TX_POWER, p_cb,
                   [](const tACL_CONN* p_acl, const void*) {
                     return btsnd_hcic_read_tx_power(p_acl->hci_handle, kCurrentPowerLevel) != FALSE;
                   },
                   p, nullptr);
}

// Asks for a quality of service on a BR/EDR link. The flow is read while the command is being
// built, before this function returns, so the caller's structure need not outlive the call.
UINT8 BTM_SetQoS(const BD_ADDR bd, const FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb) {
  if (btm_acl_cb.reqs[BTM_ACL_REQ_QOS].p_cb != nullptr) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(bd, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (p_flow == nullptr) return BTM_ILLEGAL_VALUE;
  return start_req(BTM_ACL_REQ_QOS, p_cb,
                   [](const tACL_CONN* p_acl, const void* arg) {
                     const auto* f = static_cast<const FLOW_SPEC*>(arg);
                     return btsnd_hcic_qos_setup(p_acl->hci_handle, f->qos_flags, f->service_type, f->token_rate,
                                                 f->peak_bandwidth, f->latency, f->delay_variation) != FALSE;
                   },
                   p, p_flow);
}

void btm_read_link_policy_complete(const UINT8* p, UINT16 len) {
  // The slot is emptied before anything is parsed, so even a malformed answer ends the request. An
  // answer that comes after the timeout finds no callback and is dropped.
  tBTM_CMPL_CB* p_cb = end_req(BTM_ACL_REQ_LINK_POLICY);
  if (p_cb == nullptr) return;
  LeReader r(p, len);
  tBTM_LNK_POLICY_RESULTS results{};
  results.hci_status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT16 settings = r.U16();
  // Settings and address are filled in only for a complete, successful answer; otherwise they stay
  // zero and status says BTM_ERR_PROCESSING.
  if (r.ok() && results.hci_status == HCI_SUCCESS) {
    results.status = BTM_SUCCESS;
    results.settings = settings;
    addr_of_handle(handle, results.rem_bda);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

void btm_read_rssi_complete(const UINT8* p, UINT16 len) {
  tBTM_CMPL_CB* p_cb = end_req(BTM_ACL_REQ_RSSI);
  if (p_cb == nullptr) return;
  LeReader r(p, len);
  tBTM_RSSI_RESULTS results{};
  results.hci_status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  // The byte is signed: 0xC4 means -60.
  const INT8 rssi = static_cast<INT8>(r.U8());
  if (r.ok() && results.hci_status == HCI_SUCCESS) {
    results.status = BTM_SUCCESS;
    results.rssi = rssi;
    addr_of_handle(handle, results.rem_bda);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

void btm_read_link_quality_complete(const UINT8* p, UINT16 len) {
  tBTM_CMPL_CB* p_cb = end_req(BTM_ACL_REQ_LINK_QUALITY);
  // The answer came too late or nobody asked for a report, so there is no one to tell.
  if (p_cb == nullptr) return;
  LeReader r(p, len);
  tBTM_LINK_QUALITY_RESULTS results{};
  results.hci_status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT8 quality = r.U8();
  if (r.ok() && results.hci_status == HCI_SUCCESS) {
    results.status = BTM_SUCCESS;
    results.link_quality = quality;
    addr_of_handle(handle, results.rem_bda);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

// Ends a power request for both commands. The BR/EDR answer is status, handle and power; the LE
// one has no handle, so the reader goes straight from status to power and the address comes from
// read_tx_pwr_addr.
void btm_read_tx_power_complete(const UINT8* p, UINT16 len, BOOLEAN is_ble) {
  tBTM_CMPL_CB* p_cb = end_req(BTM_ACL_REQ_TX_POWER);
  if (p_cb == nullptr) return;
  LeReader r(p, len);
  tBTM_TX_POWER_RESULTS results{};
  results.hci_status = r.U8();
  UINT16 handle = 0;
  if (!is_ble) handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  // Signed like the RSSI: 0xFC means -4.
  const INT8 power = static_cast<INT8>(r.U8());
  if (r.ok() && results.hci_status == HCI_SUCCESS) {
    results.status = BTM_SUCCESS;
    results.tx_power = power;
    if (is_ble)
      bdaddr_copy(results.rem_bda, btm_acl_cb.read_tx_pwr_addr);
    else
      addr_of_handle(handle, results.rem_bda);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

// Ends a QoS request, both for the completion event and for a refused command. The controller's
// status is passed on unchanged, and without a flow the flow fields stay zero.
void btm_qos_setup_complete(UINT8 status, UINT16 handle, const FLOW_SPEC* p_flow) {
  tBTM_CMPL_CB* p_cb = end_req(BTM_ACL_REQ_QOS);
  if (p_cb == nullptr) return;
  tBTM_QOS_SETUP_CMPL qos{};
  qos.status = status;
  qos.handle = handle;
  if (p_flow != nullptr) qos.flow = *p_flow;
  BTM_TRACE_DEBUG("BTM: p_flow->delay_variation: 0x%02x", qos.flow.delay_variation);
  p_cb(&qos);
}

// Ends a request whose answer did not arrive in time. The slot is emptied before the callback
// runs, so a new request can start from inside it and a late answer is ignored.
void btm_acl_req_timeout(UINT8 req) {
  if (req >= BTM_ACL_NUM_REQS) return;
  tBTM_CMPL_CB* p_cb = btm_acl_cb.reqs[req].p_cb;
  btm_acl_cb.reqs[req].p_cb = nullptr;
  if (p_cb == nullptr) return;
  // Every result record starts with its status byte; the value fields stay zero.
  union {
    // The callback expects the result type of its own request. A union has room for the largest of
    // them, so one code path can serve all request kinds.
    tBTM_LNK_POLICY_RESULTS policy;
    tBTM_RSSI_RESULTS rssi;
    tBTM_LINK_QUALITY_RESULTS quality;
    tBTM_TX_POWER_RESULTS power;
    tBTM_QOS_SETUP_CMPL qos;
  } results;
  std::memset(&results, 0, sizeof(results));
  // Written through the rssi member, but valid for whichever type the callback reads, as long as
  // status remains the first byte of each record.
  results.rssi.status = BTM_ERR_PROCESSING;
  p_cb(&results);
}

UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  // 0 is returned for a missing link and also while the controller has not yet reported the
  // offset.
  return p != nullptr ? p->clock_offset : 0;
}

// Copies the peer's version data; outputs that are not wanted may be null. Until the version
// answer has arrived, the values are the zeros of the new record, although BTM_SUCCESS is
// returned.
UINT8 BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                            UINT16* lmp_sub_version) {
  tACL_CONN* p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (lmp_version != nullptr) *lmp_version = p->lmp_version;
  if (manufacturer != nullptr) *manufacturer = p->manufacturer;
  if (lmp_sub_version != nullptr) *lmp_sub_version = p->lmp_subversion;
  return BTM_SUCCESS;
}

// Returns a pointer into the live link record, not a copy. The bytes can change with a new feature
// read and belong to another link once the record is reused, so callers should not keep the
// pointer.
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
  // The pointer leads into the link record. A page that was not read holds zeros, so
  // BTM_ReadNumberRemoteFeaturesPages is needed to know which pages are real.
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

// Changes the packet types of a link. The request first goes through btm_get_acl_packet_types, so
// unsupported types are filtered out before the command is sent.
UINT8 BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  const UINT16 types = btm_get_acl_packet_types(pkt_types);
  if (!btsnd_hcic_change_conn_type(p->hci_handle, types)) return BTM_NO_RESOURCES;
  // Stored as soon as the command has gone out, so btm_get_max_packet_size uses the new types from
  // then on. If the send failed, the old mask stays.
  p->pkt_types_mask = types;
  return BTM_CMD_STARTED;
}
