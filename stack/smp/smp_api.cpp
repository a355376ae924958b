// SMP's API for BTM, its entry points for BTM's link events, and fixed channel 6.
#include <cstring>

#include "stack/btm/btm_ble_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_int.h"

namespace {

// Stands for a link report that carries no peer address; smp_connect_callback drops such a report
// before it touches any state.
constexpr BD_ADDR kNoAddr = {0, 0, 0, 0, 0, 0};

// A match only says whose address is held, not that a pairing is running, so callers that depend
// on progress also test state or cb_evt.
bool is_pairing_bda(const BD_ADDR bd_addr) { return bdaddr_cmp(bd_addr, smp_cb.pairing_bda) == 0; }

// Only LE reports with a real address get past the first check. Link-up reaches the device record
// for any such peer, while the rest acts on the pairing peer alone.
void smp_connect_callback(const BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason, UINT8 transport) {
  tSMP_CB* p_cb = &smp_cb;
  if (transport == BT_TRANSPORT_BR_EDR || bdaddr_cmp(bd_addr, kNoAddr) == 0) return;
  // Every LE link reaches this channel when it comes up: the device record learns it here.
  if (connected) btm_ble_sec_link_up(bd_addr);
  if (!is_pairing_bda(bd_addr)) return;
  SMP_TRACE_EVENT("SMDBG l2c smp_connect_callback: connected=%d reason=%d", connected, reason);
  if (!connected) {
    smp_sm_event_reason(p_cb, SMP_L2CAP_DISCONN_EVT, static_cast<UINT8>(reason));
    return;
  }
  // A repeated link-up report for the same peer stops here; without this guard it would reset the
  // role, key masks and auth requests set below.
  if (p_cb->connect_initialized) return;
  p_cb->connect_initialized = TRUE;
  p_cb->role = L2CA_GetBleConnRole(bd_addr) == 0 ? SMP_ROLE_MASTER : SMP_ROLE_SLAVE;
  p_cb->loc_r_key = p_cb->loc_i_key = SMP_SEC_DEFAULT_KEY;
  p_cb->loc_auth_req = p_cb->peer_auth_req = 0;
  // Set before the event is raised, so whatever handles SMP_L2CAP_CONN_EVT already finds the IO
  // capability request pending.
  p_cb->cb_evt = SMP_IO_CAP_REQ_EVT;
  smp_sm_event(p_cb, SMP_L2CAP_CONN_EVT, nullptr);
}

// Takes ownership of p_buf: every exit path frees it exactly once. A PDU passes the opcode check,
// the address check and the length check in that order before it becomes a state machine event.
void smp_data_received(const BD_ADDR bd_addr, BT_HDR* p_buf) {
  smp_disp_msg(p_buf, 1);
  tSMP_CB* p_cb = &smp_cb;
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  // An empty buffer yields opcode 0, so p[0] is not read and the PDU leaves through the reserved
  // code branch.
  const UINT8 cmd = p_buf->len >= 1 ? p[0] : 0;
  if (cmd == 0 || cmd > SMP_OPCODE_MAX) {
    SMP_TRACE_WARNING("Ignore received command with RESERVED code 0x%02x", cmd);
    GKI_freebuf(p_buf);
    return;
  }
  // These two opcodes can open a pairing. In IDLE with no locally started pairing, the sender
  // becomes the pairing peer; otherwise a sender other than pairing_bda is refused and the pairing
  // in hand is left alone.
  if (cmd == SMP_OPCODE_PAIRING_REQ || cmd == SMP_OPCODE_SEC_REQ) {
    if (p_cb->state == SMP_ST_IDLE && (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) == 0) {
      p_cb->role = L2CA_GetBleConnRole(bd_addr) == 0 ? SMP_ROLE_MASTER : SMP_ROLE_SLAVE;
      bdaddr_copy(p_cb->pairing_bda, bd_addr);
    } else if (!is_pairing_bda(bd_addr)) {
      smp_reject_unexp_pair_cmd(bd_addr, SMP_PAIRING_NOT_SPT);
      GKI_freebuf(p_buf);
      return;
    }
  }
  // Other opcodes never claim pairing_bda, so from a different device they are dropped without a
  // reply. This also keeps such PDUs from restarting the response timer below.
  if (!is_pairing_bda(bd_addr)) {
    GKI_freebuf(p_buf);
    return;
  }
  smp_restart_rsp_timer(p_cb);
  UINT8 event = cmd;
  // Received PDUs use their opcode as the event number. Confirm is the exception: when both sides
  // set the Secure Connections bit, it is raised as a commitment instead, while rcvd_cmd_code
  // still holds the opcode.
  if (cmd == SMP_OPCODE_CONFIRM && (p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT) &&
      (p_cb->loc_auth_req & SMP_SC_SUPPORT_BIT)) {
    event = SMP_PAIR_COMMITM_EVT;
  }
  // Every PDU has a fixed length: a short or long one fails the pairing before any action reads it.
  p_cb->rcvd_cmd_code = cmd;
  // Capped because the stored length is one byte: 300 is kept as 255, where a plain cast would
  // give 44. The check below compares the full p_buf->len, opcode byte included.
  p_cb->rcvd_cmd_len = static_cast<UINT8>(p_buf->len > 0xFF ? 0xFF : p_buf->len);
  if (p_buf->len != smp_cmd_len(cmd)) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with invalid length 0x%02x (its length is 0x%02x).",
                      cmd, p_cb->rcvd_cmd_len, smp_cmd_len(cmd));
    // An unsolicited malformed Pairing Request or Security Request in IDLE has nothing to fail.
    if (p_cb->state != SMP_ST_IDLE) smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_INVALID_PARAMETERS);
    else if (cmd == SMP_OPCODE_PAIRING_REQ) smp_reject_unexp_pair_cmd(bd_addr, SMP_INVALID_PARAMETERS);
    GKI_freebuf(p_buf);
    return;
  }
  tSMP_INT_DATA data{};
  // Points into p_buf just past the opcode. The buffer is freed once the event returns, so an
  // action that needs the bytes later has to copy them.
  data.p_data = p + 1;
  smp_sm_event(p_cb, event, &data);
  GKI_freebuf(p_buf);
}

void smp_tx_complete_callback(UINT16 cid, UINT16 num_pkt) {
  tSMP_CB* p_cb = &smp_cb;
  // The counter is unsigned: with 2 outstanding, a report of 3 would wrap to 65535, so it is
  // logged and the count stays at 2.
  if (p_cb->total_tx_unacked >= num_pkt) {
    p_cb->total_tx_unacked = static_cast<UINT16>(p_cb->total_tx_unacked - num_pkt);
  } else {
    SMP_TRACE_ERROR("Unexpected smp_tx_complete_cback: num_pkt = %d", num_pkt);
  }
  // Success is held back until no sent packet is outstanding. The flag is cleared before the event
  // so a later completion report cannot announce success again.
  if (p_cb->total_tx_unacked == 0 && p_cb->wait_for_authorization_complete && cid == L2CAP_SMP_CID) {
    p_cb->wait_for_authorization_complete = FALSE;
    smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_SUCCESS);
  }
}

void smp_l2cap_if_init(void) {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = smp_connect_callback;
  reg.pL2CA_FixedData_Cb = smp_data_received;
  reg.pL2CA_FixedTxComplete_Cb = smp_tx_complete_callback;
  reg.fixed_chnl_opts.mode = L2CAP_FCR_BASIC_MODE;
  reg.default_idle_tout = SMP_DEFAULT_IDLE_TOUT;
  L2CA_RegisterFixedChannel(L2CAP_SMP_CID, &reg);
}

void smp_timer_owner(UINT16, tGKI_TIMER_LIST_ENT* p_tle) { smp_rsp_timeout(p_tle); }

// The checks the reply functions share: right address, a device record.
bool reply_target_ok(const BD_ADDR bd_addr, const char* who) {
  if (!is_pairing_bda(bd_addr)) {
    SMP_TRACE_ERROR("%s - Wrong BD Addr", who);
    return false;
  }
  if (!btm_ble_dev_known(bd_addr)) {
    SMP_TRACE_ERROR("%s - no dev CB", who);
    return false;
  }
  return true;
}

}  // namespace

void SMP_Init(void) {
  // Wipes the whole control block, including p_callback, so SMP_Register has to come after this.
  // The trace level is set after the wipe for the same reason.
  std::memset(&smp_cb, 0, sizeof(smp_cb));
  smp_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  SMP_TRACE_EVENT("SMP_Init");
  btu_register_timer_owner(BTU_TTYPE_SMP_PAIRING_CMD, smp_timer_owner);
  smp_l2cap_if_init();
}

BOOLEAN SMP_Register(tSMP_CALLBACK* p_cback) {
  SMP_TRACE_EVENT("SMP_Register state=%d", smp_cb.state);
  if (smp_cb.p_callback != nullptr) SMP_TRACE_ERROR("SMP_Register: duplicate registration, overwrite it");
  smp_cb.p_callback = p_cback;
  return TRUE;
}

// 0xFF leaves the levels alone and just reads the current one; any other value is also copied to
// the crypto code's level.
UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    smp_cb.trace_level = new_level;
    smp_crypto_trace_level = new_level;
  }
  return smp_cb.trace_level;
}

// A size outside the permitted range is ignored without notice and the previous minimum stays in
// force.
void SMP_SetMinEncKeySize(UINT8 size) {
  if (size >= SMP_MIN_ENC_KEY_SIZE && size <= SMP_MAX_ENC_KEY_SIZE) smp_min_enc_key_size = size;
}
UINT8 SMP_GetMinEncKeySize(void) { return smp_min_enc_key_size; }

UINT8 SMP_Pair(const BD_ADDR bd_addr) {
  tSMP_CB* p_cb = &smp_cb;
  SMP_TRACE_EVENT("SMP_Pair state=%d flag=0x%x", p_cb->state, p_cb->flags);
  // The flag covers the time when a connection has been requested but state is still IDLE, so a
  // second call gets SMP_BUSY then too.
  if (p_cb->state != SMP_ST_IDLE || (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD)) return SMP_BUSY;
  p_cb->flags = SMP_PAIR_FLAGS_WE_STARTED_DD;
  // Stored before the connect call because smp_connect_callback ignores link reports whose address
  // is not pairing_bda. SMP_STARTED means only that the channel was requested; pairing proceeds
  // from that callback.
  bdaddr_copy(p_cb->pairing_bda, bd_addr);
  if (!L2CA_ConnectFixedChnl(L2CAP_SMP_CID, bd_addr)) {
    SMP_TRACE_ERROR("SMP_Pair: L2C connect fixed channel failed.");
    // IDLE's completion row reports the status it finds, not the event's reason.
    p_cb->status = SMP_PAIR_INTERNAL_ERR;
    smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_PAIR_INTERNAL_ERR);
    return SMP_PAIR_INTERNAL_ERR;
  }
  return SMP_STARTED;
}

BOOLEAN SMP_PairCancel(const BD_ADDR bd_addr) {
  tSMP_CB* p_cb = &smp_cb;
  if (p_cb->state == SMP_ST_IDLE || !is_pairing_bda(bd_addr)) return FALSE;
  // Set ahead of the event so its handling can tell a local cancel from another SMP_UNSPECIFIED
  // failure.
  p_cb->is_pair_cancel = TRUE;
  SMP_TRACE_DEBUG("Cancel Pairing: set fail reason Unknown");
  smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_UNSPECIFIED);
  return TRUE;
}

void SMP_SecurityGrant(const BD_ADDR bd_addr, UINT8 res) {
  SMP_TRACE_EVENT("SMP_SecurityGrant ");
  if (smp_cb.state != SMP_ST_WAIT_APP_RSP || smp_cb.cb_evt != SMP_SEC_REQUEST_EVT || !is_pairing_bda(bd_addr)) return;
  // Consumes the request, so a second grant is ignored until another security request is raised.
  // The value of res is not judged here; it travels as the event's reason.
  smp_cb.cb_evt = 0;
  smp_sm_event_reason(&smp_cb, SMP_API_SEC_GRANT_EVT, res);
}

void SMP_PasskeyReply(const BD_ADDR bd_addr, UINT8 res, UINT32 passkey) {
  tSMP_CB* p_cb = &smp_cb;
  SMP_TRACE_EVENT("SMP_PasskeyReply: key ends in %02u  Result:%d", static_cast<unsigned>(passkey % 100), res);
  if (p_cb->cb_evt != SMP_PASSKEY_REQ_EVT) {
    SMP_TRACE_WARNING("SMP_PasskeyReply() - Wrong State: %d", p_cb->state);
    return;
  }
  if (!reply_target_ok(bd_addr, "SMP_PasskeyReply()")) return;
  if (passkey > SMP_MAX_PASSKEY || res != SMP_SUCCESS) {
    SMP_TRACE_WARNING("SMP_PasskeyReply() - passkey out of range or passkey entry fail");
    smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_PASSKEY_ENTRY_FAIL);
    return;
  }
  // Cleared before the event: clearing afterwards would erase any new request raised while the
  // event is handled.
  p_cb->cb_evt = 0;
  tSMP_INT_DATA data{};
  // Secure Connections passes the passkey on as a number, whereas the other models need it
  // expanded into the 16-byte tk and announced as a ready key.
  if (p_cb->selected_association_model == SMP_MODEL_SEC_CONN_PASSKEY_ENT) {
    data.passkey = passkey;
    smp_sm_event(p_cb, SMP_SC_KEY_READY_EVT, &data);
    return;
  }
  smp_convert_string_to_tk(p_cb->tk, passkey);
  data.key.key_type = SMP_KEY_TYPE_TK;
  data.key.p_data = p_cb->tk;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

void SMP_ConfirmReply(const BD_ADDR bd_addr, UINT8 res) {
  tSMP_CB* p_cb = &smp_cb;
  if (p_cb->cb_evt != SMP_NC_REQ_EVT) {
    SMP_TRACE_WARNING("SMP_ConfirmReply() - Wrong State: %d", p_cb->state);
    return;
  }
  if (!reply_target_ok(bd_addr, "SMP_ConfirmReply()")) return;
  p_cb->cb_evt = 0;
  if (res != SMP_SUCCESS) {
    SMP_TRACE_WARNING("SMP_ConfirmReply() - Numeric Comparison fails");
    smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_NUMERIC_COMPAR_FAIL);
    return;
  }
  smp_sm_event(p_cb, SMP_SC_NC_OK_EVT, nullptr);
}

void SMP_OobDataReply(const BD_ADDR, UINT8 res, UINT8 len, const UINT8* p_data) {
  tSMP_CB* p_cb = &smp_cb;
  if (p_cb->state != SMP_ST_WAIT_APP_RSP || p_cb->cb_evt != SMP_OOB_REQ_EVT) return;
  p_cb->cb_evt = 0;
  if (res != SMP_SUCCESS || len == 0 || p_data == nullptr) {
    smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_OOB_UNAVAILABLE);
    return;
  }
  // Zeroed first so short data is padded and no earlier key bytes remain: 10 bytes leave 6 zeros
  // at the end, and of 20 bytes only the first 16 are used.
  std::memset(p_cb->tk, 0, BT_OCTET16_LEN);
  std::memcpy(p_cb->tk, p_data, len > BT_OCTET16_LEN ? BT_OCTET16_LEN : len);
  tSMP_INT_DATA data{};
  data.key.key_type = SMP_KEY_TYPE_TK;
  data.key.p_data = p_cb->tk;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

void SMP_SCOobDataReply(const UINT8*) {}

BOOLEAN SMP_CrLocScOobData(void) {
  SMP_TRACE_ERROR("SMP Secure Connections OOB is not supported");
  return FALSE;
}

// Applies only to Secure Connections passkey entry where this side has the keyboard and keypress
// notifications were agreed. TRUE means the event was raised, with value carried in data.status.
BOOLEAN SMP_KeyprNotif(const BD_ADDR bd_addr, UINT8 value) {
  tSMP_CB* p_cb = &smp_cb;
  if (!reply_target_ok(bd_addr, "SMP_KeyprNotif()")) return FALSE;
  if (p_cb->loc_io_caps != SMP_IO_CAP_IN) {
    SMP_TRACE_ERROR("SMP_KeyprNotif() - wrong local IO capabilities %d", p_cb->loc_io_caps);
    return FALSE;
  }
  if (p_cb->selected_association_model != SMP_MODEL_SEC_CONN_PASSKEY_ENT) {
    SMP_TRACE_ERROR("SMP_KeyprNotif() - wrong protocol %d", p_cb->selected_association_model);
    return FALSE;
  }
  if (!p_cb->le_sc_kp_notif_is_used) {
    SMP_TRACE_ERROR("SMP_KeyprNotif() - at least one side didn't set keypress bit loc_auth_req: 0x%02x, peer_auth_req: 0x%02x",
                    p_cb->loc_auth_req, p_cb->peer_auth_req);
    return FALSE;
  }
  if (value > SMP_KEYPR_MAX) {
    SMP_TRACE_ERROR("SMP_KeyprNotif() - invalid keypress notification value %d", value);
    return FALSE;
  }
  tSMP_INT_DATA data{};
  data.status = value;
  smp_sm_event(p_cb, SMP_KEYPR_NOTIF_EVT, &data);
  return TRUE;
}

void smp_link_encrypted(const BD_ADDR bd_addr, UINT8 encr_enable) {
  if (!is_pairing_bda(bd_addr)) return;
  // The key size is recorded before the event is raised, and only when encryption came on and a
  // size has been set.
  if (smp_cb.loc_enc_size != 0 && encr_enable) BTM_BleUpdateLtkSize(bd_addr, smp_cb.loc_enc_size);
  smp_sm_event_reason(&smp_cb, SMP_ENCRYPTED_EVT, encr_enable);
}

// FALSE tells the caller that SMP did not take the request, which is the case unless this peer's
// pairing is waiting for encryption.
BOOLEAN smp_proc_ltk_request(const BD_ADDR bd_addr) {
  SMP_TRACE_DEBUG("smp_proc_ltk_request state = %d", smp_cb.state);
  if (smp_cb.state != SMP_ST_ENC_PENDING || !is_pairing_bda(bd_addr)) return FALSE;
  smp_sm_event(&smp_cb, SMP_ENC_REQ_EVT, nullptr);
  return TRUE;
}

// Only stores the pointer; SMP is not initialised until something calls through the seam.
void smp_install_seams(void) { btu_seams.SMP_Init = SMP_Init; }
