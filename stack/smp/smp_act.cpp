// The actions of the SMP state machine: the legacy and Secure Connections procedures, the choice
// of the association model, key distribution and the application's part.
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_int.h"

namespace {

// [role][responder IO][initiator IO]; the initiator is the master.
constexpr UINT8 kLegacyModels[2][SMP_IO_CAP_MAX][SMP_IO_CAP_MAX] = {
    {// master
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY},
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY},
     {SMP_MODEL_KEY_NOTIF, SMP_MODEL_KEY_NOTIF, SMP_MODEL_PASSKEY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF},
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY,
      SMP_MODEL_ENCRYPTION_ONLY},
     {SMP_MODEL_KEY_NOTIF, SMP_MODEL_KEY_NOTIF, SMP_MODEL_PASSKEY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF}},
    {// slave
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF},
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_KEY_NOTIF},
     {SMP_MODEL_PASSKEY, SMP_MODEL_PASSKEY, SMP_MODEL_PASSKEY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY},
     {SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_ENCRYPTION_ONLY,
      SMP_MODEL_ENCRYPTION_ONLY},
     {SMP_MODEL_PASSKEY, SMP_MODEL_PASSKEY, SMP_MODEL_KEY_NOTIF, SMP_MODEL_ENCRYPTION_ONLY, SMP_MODEL_PASSKEY}}};

constexpr UINT8 JW = SMP_MODEL_SEC_CONN_JUSTWORKS;
constexpr UINT8 NC = SMP_MODEL_SEC_CONN_NUM_COMP;
constexpr UINT8 PE = SMP_MODEL_SEC_CONN_PASSKEY_ENT;
constexpr UINT8 PD = SMP_MODEL_SEC_CONN_PASSKEY_DISP;
// Indexed like kLegacyModels. The two halves must agree, because each side looks up its own role
// with the same two IO capabilities: PE in one half faces PD in the other, so one side enters what
// the other shows. The exception is [2][2], where both enter the passkey. For example, responder 2
// with initiator 0 gives PD for the master and PE for the slave. Row 3 and column 3 are JW
// throughout, so a change to one half needs its counterpart in the other.
constexpr UINT8 kScModels[2][SMP_IO_CAP_MAX][SMP_IO_CAP_MAX] = {
    {{JW, JW, PE, JW, PE}, {JW, NC, PE, JW, NC}, {PD, PD, PE, JW, PD}, {JW, JW, JW, JW, JW}, {PD, NC, PE, JW, NC}},
    {{JW, JW, PD, JW, PD}, {JW, NC, PD, JW, NC}, {PE, PE, PE, JW, PE}, {JW, JW, JW, JW, JW}, {PE, NC, PD, JW, NC}}};

// Keys that have a distribution step; anything else a peer sets is dropped from adopted masks.
constexpr UINT8 kDistributableKeys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
// Security mode 6: Secure Connections only.
constexpr UINT8 kSecModeScOnly = 6;

// Ends the pairing through the state machine and not by a direct call. SMP_SUCCESS is a legal
// reason here: smp_check_auth_req and smp_enc_cmpl use it to report a good end. The event is
// handled before this returns and may change the control block, so callers return right after it.
// It does not touch p_cb->failure; callers that need that field set it first.
void fail(tSMP_CB* p_cb, UINT8 reason) { smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, reason); }

// The consuming action's check: an invalid PDU fails the pairing with 0x0A.
bool pdu_invalid(tSMP_CB* p_cb) {
  // A true result means the failure event has already been raised, so the calling action must
  // return without storing the PDU's data or raising further events.
  if (!smp_command_has_invalid_parameters(p_cb)) return false;
  p_cb->failure = SMP_INVALID_PARAMETERS;
  fail(p_cb, SMP_INVALID_PARAMETERS);
  return true;
}

// The bonding bit must be set on both sides. Handlers such as smp_proc_master_id test this before
// they store a key, but they clear the mask bit and continue the distribution either way, so a
// pairing without bonding still runs to its end.
bool both_bond(const tSMP_CB* p_cb) {
  return (p_cb->loc_auth_req & SMP_AUTH_BOND) && (p_cb->peer_auth_req & SMP_AUTH_BOND);
}

bool is_master(const tSMP_CB* p_cb) { return p_cb->role == SMP_ROLE_MASTER; }

// The master takes the slave's answer as the keys to exchange, within what it asked for: a
// response cannot widen the request, and bits without a distribution step would never clear.
void adopt_peer_masks(tSMP_CB* p_cb) {
  // The mask is narrowed by intersection. If we asked for ENC and ID and the slave answered ID and
  // CSRK, ID alone remains. A leftover bit would matter because smp_key_distribution completes the
  // pairing only once both masks are 0.
  p_cb->loc_i_key = static_cast<UINT8>(p_cb->loc_i_key & p_cb->peer_i_key & kDistributableKeys);
  p_cb->loc_r_key = static_cast<UINT8>(p_cb->loc_r_key & p_cb->peer_r_key & kDistributableKeys);
}

// Two's complement isolates the lowest set bit: for 0x06, ~mask + 1 ends in 0xFA, and 0x06 & 0xFA
// is 0x02. A mask of 0 gives 0, which matches no key type in smp_key_distribution and so means
// there is nothing left to send. This also fixes the sending order, lowest bit first.
UINT8 lowest_bit(UINT8 mask) { return static_cast<UINT8>(mask & (~mask + 1)); }

// Once the peer's values check out: the smaller of the two key sizes holds and must reach our
// minimum; the slave goes on with `slave_event`, the master starts encryption.
void agree_key_size_and_go_on(tSMP_CB* p_cb, UINT8 slave_event) {
  // With 16 octets on our side and 12 from the peer, loc_enc_size becomes 12. The reduced value is
  // then tested against the minimum, and it is also what is later stored as key_size beside the
  // LTK, so this has to run before any key is saved.
  if (p_cb->peer_enc_size < p_cb->loc_enc_size) p_cb->loc_enc_size = p_cb->peer_enc_size;
  if (p_cb->loc_enc_size < smp_min_enc_key_size) {
    p_cb->failure = SMP_ENC_KEY_SIZE;
    fail(p_cb, SMP_ENC_KEY_SIZE);
    return;
  }
  if (!is_master(p_cb)) {
    smp_sm_event(p_cb, slave_event, nullptr);
    return;
  }
  // The slave narrowed its masks when it built its Pairing Response, so this step is for the
  // master. It comes before SMP_ENC_REQ_EVT because smp_check_auth_req reads the masks once
  // encryption is on.
  adopt_peer_masks(p_cb);
  smp_sm_event(p_cb, SMP_ENC_REQ_EVT, nullptr);
}

}  // namespace

// ----- Pairing start -----------------------------------------------------------------------------

void smp_proc_sec_req(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8 auth_req = p_data->p_data[0];
  UINT8 sec_req_act = BTM_BLE_SEC_REQ_ACT_NONE;
  // Clears any event left from an earlier step. Only the accepted pairing branch sets a new one,
  // so in the other branches smp_send_app_cback finds 0 and makes no callback.
  p_cb->cb_evt = 0;
  btm_ble_link_sec_check(p_cb->pairing_bda, auth_req, &sec_req_act);
  SMP_TRACE_DEBUG("smp_proc_sec_req  sec_req_act=0x%x", sec_req_act);
  switch (sec_req_act) {
    case BTM_BLE_SEC_REQ_ACT_ENCRYPT:
      smp_sm_event(p_cb, SMP_ENC_REQ_EVT, nullptr);
      break;
    case BTM_BLE_SEC_REQ_ACT_PAIR:
      // In Secure Connections only mode a request without the SC bit is refused here, before the
      // application is asked anything. Otherwise both key masks start from the default set, which
      // smp_send_app_cback later offers to the application as its initial proposal.
      p_cb->sc_only_mode_required = BTM_GetSecurityMode() == kSecModeScOnly;
      if (!p_cb->sc_only_mode_required || (auth_req & SMP_SC_SUPPORT_BIT)) {
        p_cb->peer_auth_req = auth_req;
        p_cb->loc_r_key = p_cb->loc_i_key = SMP_SEC_DEFAULT_KEY;
        p_cb->cb_evt = SMP_SEC_REQUEST_EVT;
      } else {
        fail(p_cb, SMP_AUTH_REQUIREMENT);
      }
      break;
    case BTM_BLE_SEC_REQ_ACT_DISCARD:
      // The request is only marked here. smp_send_app_cback sees the flag together with cb_evt 0,
      // clears it and raises SMP_DISCARD_SEC_REQ_EVT.
      p_cb->discard_sec_req = TRUE;
      break;
    default:
      break;
  }
}

void smp_send_pair_req(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // A new pairing replaces the old keys, so those stored for a known device are dropped before the
  // request goes out. The slave does the same in smp_proc_pair_cmd when the request arrives.
  if (btm_ble_dev_known(p_cb->pairing_bda)) btm_sec_clear_ble_keys(p_cb->pairing_bda);
  smp_send_cmd(SMP_OPCODE_PAIRING_REQ, p_cb);
}

void smp_send_pair_rsp(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // The response may grant only what the initiator asked for. When smp_proc_pair_cmd has already
  // narrowed the masks, repeating the AND changes nothing; on the path through smp_proc_io_rsp the
  // application may have just set new masks, so it is needed here. The association model must have
  // been selected before this call, since smp_decide_association_model acts on the stored choice,
  // and it runs only if the response was sent.
  p_cb->loc_i_key &= p_cb->peer_i_key;
  p_cb->loc_r_key &= p_cb->peer_r_key;
  if (smp_send_cmd(SMP_OPCODE_PAIRING_RSP, p_cb)) smp_decide_association_model(p_cb, p_data);
}

void smp_send_confirm(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_send_cmd(SMP_OPCODE_CONFIRM, p_cb); }

void smp_send_pair_fail(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // Without event data the reason falls back to SMP_UNSPECIFIED. Both fields are set before the
  // send, so the reason is in the control block when the PDU is built and when the pairing
  // completes later.
  p_cb->status = p_cb->failure = p_data != nullptr ? p_data->reason : SMP_UNSPECIFIED;
  SMP_TRACE_DEBUG("smp_send_pair_fail reason=0x%x", p_cb->failure);
  // Only reasons within the range defined for the Pairing Failed PDU go to the peer. Codes outside
  // it, including internal ones and success, are recorded and nothing is sent.
  if (p_cb->status >= SMP_PASSKEY_ENTRY_FAIL && p_cb->status <= SMP_MAX_FAIL_RSN_PER_SPEC) {
    // The completion waits for L2CAP to pass it on; one that cannot go completes at once.
    btu_stop_timer(&p_cb->rsp_timer_ent);
    if (smp_send_cmd_no_fail(SMP_OPCODE_PAIRING_FAILED, p_cb)) p_cb->wait_for_authorization_complete = TRUE;
  }
}

void smp_send_rand(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_send_cmd(SMP_OPCODE_RAND, p_cb); }

void smp_send_pair_public_key(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_send_cmd(SMP_OPCODE_PAIR_PUBLIC_KEY, p_cb); }

void smp_send_commitment(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb); }

void smp_send_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_send_cmd(SMP_OPCODE_PAIR_DHKEY_CHECK, p_cb); }

void smp_send_keypress_notification(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  p_cb->local_keypress_notification = p_data->status;
  smp_send_cmd(SMP_OPCODE_PAIR_KEYPR_NOTIF, p_cb);
}

// ----- Key distribution (sending) ----------------------------------------------------------------

void smp_send_enc_info(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // The bit is cleared before the final call to smp_key_distribution. That function picks the
  // lowest bit still set, so with ENC left in place it would start smp_generate_ltk again instead
  // of moving on to the next key.
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_ENC, FALSE);
  smp_send_cmd(SMP_OPCODE_ENCRYPT_INFO, p_cb);
  smp_send_cmd(SMP_OPCODE_MASTER_ID, p_cb);
  if (both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE le_key{};
    std::memcpy(le_key.lenc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
    le_key.lenc_key.div = p_cb->div;
    std::memcpy(le_key.lenc_key.rand, p_cb->enc_rand, BT_OCTET8_LEN);
    le_key.lenc_key.key_size = p_cb->loc_enc_size;
    le_key.lenc_key.sec_level = p_cb->sec_level;
    btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_LENC, &le_key, TRUE);
  }
  smp_key_distribution(p_cb, nullptr);
}

void smp_send_id_info(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_ID, FALSE);
  smp_send_cmd(SMP_OPCODE_IDENTITY_INFO, p_cb);
  smp_send_cmd(SMP_OPCODE_ID_ADDR, p_cb);
  // No key value is passed for the local identity; the entry just records that our identity was
  // given to this peer.
  if (both_bond(p_cb)) btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_LID, nullptr, TRUE);
  smp_key_distribution(p_cb, nullptr);
}

void smp_send_csrk_info(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_CSRK, FALSE);
  if (smp_send_cmd(SMP_OPCODE_SIGN_INFO, p_cb)) {
    tBTM_LE_KEY_VALUE key{};
    key.lcsrk_key.div = p_cb->div;
    key.lcsrk_key.sec_level = p_cb->sec_level;
    key.lcsrk_key.counter = 0;
    std::memcpy(key.lcsrk_key.csrk, p_cb->csrk, BT_OCTET16_LEN);
    btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_LCSRK, &key, TRUE);
  }
  smp_key_distribution(p_cb, nullptr);
}

void smp_send_ltk_reply(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  btm_ble_ltk_request_reply(p_cb->pairing_bda, TRUE, p_data->key.p_data);
}

// ----- Received PDUs -----------------------------------------------------------------------------

void smp_proc_pair_cmd(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8* p = p_data->p_data;
  if (!is_master(p_cb) && btm_ble_dev_known(p_cb->pairing_bda)) btm_sec_clear_ble_keys(p_cb->pairing_bda);
  // Marks that encryption follows a pairing. smp_check_auth_req uses it to tell a failed
  // encryption that must end the pairing from an encryption change on a slave that is not pairing.
  p_cb->flags |= SMP_PAIR_FLAG_ENC_AFTER_PAIR;
  // The fields go into the control block before the checks because
  // smp_pairing_request_response_parameters_are_valid gets nothing but p_cb and has to find them
  // there. On failure they stay behind, but the pairing ends.
  p_cb->peer_io_caps = p[0];
  p_cb->peer_oob_flag = p[1];
  p_cb->peer_auth_req = p[2];
  p_cb->peer_enc_size = p[3];
  p_cb->peer_i_key = p[4];
  p_cb->peer_r_key = p[5];
  if (pdu_invalid(p_cb)) return;
  if (!smp_pairing_request_response_parameters_are_valid(p_cb)) {
    p_cb->failure = SMP_INVALID_PARAMETERS;
    fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  if ((p_cb->peer_auth_req & SMP_KP_SUPPORT_BIT) && !(p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT)) {
    SMP_TRACE_DEBUG("SMP_KP_SUPPORT_BIT is ignored when SMP_SC_SUPPORT_BIT is not set");
    p_cb->peer_auth_req &= static_cast<UINT8>(~SMP_KP_SUPPORT_BIT);
  }
  if (p_cb->sc_only_mode_required && !(p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT)) {
    SMP_TRACE_ERROR("fail pairing when in secure connections only mode and the peer doesn't support secure connections");
    p_cb->failure = SMP_AUTH_REQUIREMENT;
    fail(p_cb, SMP_AUTH_REQUIREMENT);
    return;
  }
  if (!is_master(p_cb)) {
    // Two ways into the slave's side. If we sent a Security Request, the application gave its IO
    // capabilities earlier, so the model can be chosen and the response sent at once. If the peer
    // began, its masks become the starting proposal and the application is asked first; the
    // response then follows from smp_proc_io_rsp.
    if (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) {
      p_cb->loc_i_key &= p_cb->peer_i_key;
      p_cb->loc_r_key &= p_cb->peer_r_key;
      smp_select_association_model(p_cb);
      smp_send_pair_rsp(p_cb, nullptr);
    } else {
      p_cb->loc_i_key = p_cb->peer_i_key;
      p_cb->loc_r_key = p_cb->peer_r_key;
      p_cb->cb_evt = SMP_SEC_REQUEST_EVT;
    }
    return;
  }
  smp_select_association_model(p_cb);
  // Just Works is refused in this mode although it uses Secure Connections, because it reaches
  // only SMP_SEC_UNAUTHENTICATE. The test needs the model, so it has to follow the selection, and
  // it precedes smp_decide_association_model so that no key exchange is started.
  if (p_cb->sc_only_mode_required &&
      (!p_cb->use_sc_process || p_cb->selected_association_model == SMP_MODEL_SEC_CONN_JUSTWORKS)) {
    SMP_TRACE_ERROR("Master requires secure connection only mode but it can't be provided -> Master fails pairing");
    p_cb->failure = SMP_AUTH_REQUIREMENT;
    fail(p_cb, SMP_AUTH_REQUIREMENT);
    return;
  }
  smp_decide_association_model(p_cb, nullptr);
}

void smp_proc_pair_fail(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // The length was checked on arrival; a malformed Pairing Failed never gets here.
  p_cb->status = p_data != nullptr && p_data->p_data != nullptr ? p_data->p_data[0] : SMP_UNSPECIFIED;
}

void smp_proc_confirm(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  std::memcpy(p_cb->rconfirm, p_data->p_data, BT_OCTET16_LEN);
  // Records that the peer's Confirm is in. If it came before our own value was ready,
  // smp_proc_sl_key finds the flag and feeds the stored value back into the state machine.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_COMM;
}

void smp_proc_rand(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  // The same buffer takes the legacy random and the Secure Connections nonce. In the passkey
  // models each round overwrites the previous nonce, so a round must be checked before the next
  // one arrives.
  std::memcpy(p_cb->rrand, p_data->p_data, BT_OCTET16_LEN);
}

void smp_process_pairing_public_key(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  const UINT8* p = p_data->p_data;
  // A point off the curve (or our own key sent back) would leak the private key or let the peer
  // pass without the passkey: refused before it is stored or used.
  const UINT8* own_x = p_cb->loc_publ_x;
  const UINT8* own_y = p_cb->loc_publ_y;
  if (!smp_p256_peer_key_acceptable(p, p + BT_OCTET32_LEN, own_x, own_y)) {
    SMP_TRACE_ERROR("Received Public Key is not on the curve or is our own");
    p_cb->failure = SMP_INVALID_PARAMETERS;
    fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  std::memcpy(p_cb->peer_publ_x, p, BT_OCTET32_LEN);
  std::memcpy(p_cb->peer_publ_y, p + BT_OCTET32_LEN, BT_OCTET32_LEN);
  // Set only after both coordinates are stored, since smp_wait_for_both_public_keys may go
  // straight on to compute the DHKey from them.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY;
  smp_wait_for_both_public_keys(p_cb, nullptr);
}

void smp_process_pairing_commitment(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  // Our nonce and the peer's commitment can be ready in either order. When the commitment is
  // first, smp_process_local_nonce sees this flag and continues from there.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_COMM_SC;
  std::memcpy(p_cb->remote_commitment, p_data->p_data, BT_OCTET16_LEN);
}

void smp_process_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  std::memcpy(p_cb->remote_dhkey_check, p_data->p_data, BT_OCTET16_LEN);
  // The peer's check may arrive before we are ready to compare it. The flag lets
  // smp_phase_2_dhkey_checks_are_present pick it up later.
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK;
}

void smp_process_keypress_notification(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (pdu_invalid(p_cb)) return;
  const UINT8 type = p_data->p_data[0];
  if (type > SMP_KEYPR_MAX) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with Pairing Keypress Notification value (0x%02x) out of range).",
                      p_cb->rcvd_cmd_code, type);
    p_cb->failure = SMP_INVALID_PARAMETERS;
    fail(p_cb, SMP_INVALID_PARAMETERS);
    return;
  }
  // The value is in range at this point, but the application may still not hear of it:
  // smp_send_app_cback drops the notification when the feature was not agreed or the IO
  // capabilities do not fit.
  p_cb->peer_keypress_notification = type;
  p_cb->cb_evt = SMP_PEER_KEYPR_NOT_EVT;
}

// ----- Key distribution (receiving) --------------------------------------------------------------

void smp_proc_enc_info(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // The LTK arrives in one PDU and its EDIV and Rand in the next, so it waits in p_cb->ltk. The
  // ENC bit stays set until smp_proc_master_id, which keeps the distribution from counting this
  // key as complete after the first half.
  std::memcpy(p_cb->ltk, p_data->p_data, BT_OCTET16_LEN);
  smp_key_distribution(p_cb, nullptr);
}

void smp_proc_master_id(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8* p = p_data->p_data;
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_ENC, TRUE);
  if (both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE le_key{};
    // EDIV is sent low byte first: bytes 34 12 give 0x1234. The eight octets of Rand follow at
    // offset 2 and are copied in the order received.
    le_key.penc_key.ediv = static_cast<UINT16>(p[0] | (p[1] << 8));
    std::memcpy(le_key.penc_key.rand, p + 2, BT_OCTET8_LEN);
    std::memcpy(le_key.penc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
    le_key.penc_key.sec_level = p_cb->sec_level;
    le_key.penc_key.key_size = p_cb->loc_enc_size;
    btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_PENC, &le_key, TRUE);
  }
  smp_key_distribution(p_cb, nullptr);
}

void smp_proc_id_info(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // tk serves as a holding place for the peer's IRK until smp_proc_id_addr brings the address that
  // goes with it. From here on it no longer holds the temporary key of the pairing.
  std::memcpy(p_cb->tk, p_data->p_data, BT_OCTET16_LEN);
  smp_key_distribution(p_cb, nullptr);
}

void smp_proc_id_addr(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8* p = p_data->p_data;
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_ID, TRUE);
  if (both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE pid_key{};
    std::memcpy(pid_key.pid_key.irk, p_cb->tk, BT_OCTET16_LEN);
    pid_key.pid_key.addr_type = p[0];
    // The address follows the type octet and is sent least significant byte first, while
    // static_addr is stored the other way round. So static_addr[0] comes from p[6] and
    // static_addr[5] from p[1]; p[0] is the type and is not part of the address.
    for (int i = 0; i < BD_ADDR_LEN; ++i) pid_key.pid_key.static_addr[i] = p[BD_ADDR_LEN - i];
    btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_PID, &pid_key, TRUE);
  }
  smp_key_distribution(p_cb, nullptr);
}

void smp_proc_srk_info(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_CSRK, TRUE);
  if (both_bond(p_cb)) {
    tBTM_LE_KEY_VALUE le_key{};
    le_key.pcsrk_key.sec_level = p_cb->sec_level;
    le_key.pcsrk_key.counter = 0;
    std::memcpy(le_key.pcsrk_key.csrk, p_data->p_data, BT_OCTET16_LEN);
    btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_PCSRK, &le_key, TRUE);
  }
  smp_key_distribution(p_cb, nullptr);
}

// ----- The application's answers and the model ---------------------------------------------------

void smp_proc_sec_grant(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // A refusal code from the application becomes the reason the pairing ends with. On consent, the
  // next callback asks for the IO capabilities.
  const UINT8 res = p_data->status;
  if (res != SMP_SUCCESS) {
    fail(p_cb, res);
    return;
  }
  p_cb->cb_evt = SMP_IO_CAP_REQ_EVT;
}

void smp_proc_sl_key(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8 key_type = p_data->key.key_type;
  if (key_type == SMP_KEY_TYPE_TK) {
    smp_generate_srand_mrand_confirm(p_cb, nullptr);
  } else if (key_type == SMP_KEY_TYPE_CFM) {
    // The state is set before the stored Confirm is replayed, because the event raised below is
    // handled according to the current state and must find the machine waiting for a Confirm.
    smp_set_state(SMP_ST_WAIT_CONFIRM);
    // The master's Confirm may have come before our own value existed: answer it now.
    if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_COMM) {
      tSMP_INT_DATA data{};
      data.p_data = p_cb->rconfirm;
      // Its length was checked on arrival.
      p_cb->rcvd_cmd_code = SMP_OPCODE_CONFIRM;
      p_cb->rcvd_cmd_len = smp_cmd_len(SMP_OPCODE_CONFIRM);
      smp_sm_event(p_cb, SMP_CONFIRM_EVT, &data);
    }
  }
}

void smp_proc_compare(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // rconfirm is what the peer sent earlier, and key.p_data is the value computed on our side from
  // the random it has since revealed. A difference means the two sides did not use the same TK, or
  // the random is not the one committed to.
  if (std::memcmp(p_cb->rconfirm, p_data->key.p_data, BT_OCTET16_LEN) != 0) {
    p_cb->failure = SMP_CONFIRM_VALUE;
    fail(p_cb, SMP_CONFIRM_VALUE);
    return;
  }
  agree_key_size_and_go_on(p_cb, SMP_RAND_EVT);
}

void smp_proc_io_rsp(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // When we begin as slave, the application's answer comes before any Pairing Request. The peer's
  // capabilities are not known yet, so no model can be chosen; a Security Request goes out and
  // smp_proc_pair_cmd makes the choice when the peer replies.
  if (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) {
    smp_set_state(SMP_ST_SEC_REQ_PENDING);
    smp_send_cmd(SMP_OPCODE_SEC_REQ, p_cb);
    return;
  }
  smp_select_association_model(p_cb);
  if (p_cb->sc_only_mode_required &&
      (!p_cb->use_sc_process || p_cb->selected_association_model == SMP_MODEL_SEC_CONN_JUSTWORKS)) {
    SMP_TRACE_ERROR("Slave requires secure connection only mode but it can't be provided -> Slave fails pairing");
    p_cb->failure = SMP_AUTH_REQUIREMENT;
    fail(p_cb, SMP_AUTH_REQUIREMENT);
    return;
  }
  if (p_cb->selected_association_model == SMP_MODEL_SEC_CONN_OOB) {
    // No Secure Connections OOB here: say so at once rather than let the peer time out.
    p_cb->failure = SMP_OOB_UNAVAILABLE;
    fail(p_cb, SMP_OOB_UNAVAILABLE);
    return;
  }
  smp_send_pair_rsp(p_cb, p_data);
}

void smp_select_association_model(tSMP_CB* p_cb) {
  // Both results are reset first, so a value from an earlier selection cannot survive. Secure
  // Connections needs the bit from both sides; with it missing on one, the legacy branch is used.
  p_cb->use_sc_process = FALSE;
  p_cb->le_sc_kp_notif_is_used = FALSE;
  if ((p_cb->peer_auth_req & SMP_SC_SUPPORT_BIT) && (p_cb->loc_auth_req & SMP_SC_SUPPORT_BIT)) p_cb->use_sc_process = TRUE;
  // The tables are indexed by responder and initiator, not by local and peer, so the role decides
  // which is which. Example: we are master with IO 4, the peer has IO 2, Secure Connections is
  // agreed and one side wants MITM. Then resp_io is 2, init_io is 4 and kScModels[0][2][4] is PD:
  // we display the passkey. The slave computes the same indices with role 1 and gets PE.
  const UINT8 resp_io = is_master(p_cb) ? p_cb->peer_io_caps : p_cb->loc_io_caps;
  const UINT8 init_io = is_master(p_cb) ? p_cb->loc_io_caps : p_cb->peer_io_caps;
  // One side asking for MITM protection is enough. Without it the IO capabilities do not matter,
  // and the table is not consulted.
  const bool mitm = ((p_cb->peer_auth_req | p_cb->loc_auth_req) & SMP_AUTH_YN_BIT) != 0;
  UINT8 model;
  if (!p_cb->use_sc_process) {
    if (p_cb->peer_oob_flag == SMP_OOB_PRESENT && p_cb->loc_oob_flag == SMP_OOB_PRESENT) model = SMP_MODEL_OOB;
    else if (!mitm) model = SMP_MODEL_ENCRYPTION_ONLY;
    else if (resp_io >= SMP_IO_CAP_MAX || init_io >= SMP_IO_CAP_MAX) model = SMP_MODEL_OUT_OF_RANGE;
    else model = kLegacyModels[p_cb->role][resp_io][init_io];
  } else {
    p_cb->le_sc_kp_notif_is_used = (p_cb->peer_auth_req & SMP_KP_SUPPORT_BIT) && (p_cb->loc_auth_req & SMP_KP_SUPPORT_BIT);
    // One side with OOB data is enough here, whereas the legacy branch needs both flags. The order
    // of the tests matters: the range check must come before the table lookup, since the
    // capabilities are used directly as array indices.
    if (p_cb->peer_oob_flag == SMP_OOB_PRESENT || p_cb->loc_oob_flag == SMP_OOB_PRESENT) model = SMP_MODEL_SEC_CONN_OOB;
    else if (!mitm) model = SMP_MODEL_SEC_CONN_JUSTWORKS;
    else if (resp_io >= SMP_IO_CAP_MAX || init_io >= SMP_IO_CAP_MAX) model = SMP_MODEL_OUT_OF_RANGE;
    else model = kScModels[p_cb->role][resp_io][init_io];
  }
  p_cb->selected_association_model = model;
}

void smp_decide_association_model(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  const UINT8 model = p_cb->selected_association_model;
  SMP_TRACE_EVENT("smp_decide_asso_model Association Model = %d", model);
  switch (model) {
    case SMP_MODEL_ENCRYPTION_ONLY:
      // The peer wants MITM protection, we did not ask for it, and the IO capabilities yielded a
      // model without it. The master refuses rather than continue at a lower level than the peer
      // required.
      if (is_master(p_cb) && (p_cb->peer_auth_req & SMP_AUTH_YN_BIT) && !(p_cb->loc_auth_req & SMP_AUTH_YN_BIT)) {
        SMP_TRACE_ERROR("IO capability does not meet authentication requirement");
        p_cb->failure = SMP_AUTH_REQUIREMENT;
        fail(p_cb, SMP_AUTH_REQUIREMENT);
        return;
      }
      p_cb->sec_level = SMP_SEC_UNAUTHENTICATE;
      SMP_TRACE_EVENT("p_cb->sec_level =%d (SMP_SEC_UNAUTHENTICATE) ", p_cb->sec_level);
      {
        // This model needs no input from the user, so the TK is ready at once. The event carries
        // SMP_KEY_TYPE_TK, the type on which smp_proc_sl_key starts computing the confirm value.
        std::memset(p_cb->tk, 0, BT_OCTET16_LEN);
        tSMP_INT_DATA data{};
        data.key.key_type = SMP_KEY_TYPE_TK;
        data.key.p_data = p_cb->tk;
        smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
      }
      break;
    case SMP_MODEL_PASSKEY:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      SMP_TRACE_EVENT("p_cb->sec_level =%d (SMP_SEC_AUTHENTICATED) ", p_cb->sec_level);
      // cb_evt has to be in place before the event is raised, as smp_send_app_cback reads it to
      // know what to ask the application for.
      p_cb->cb_evt = SMP_PASSKEY_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, nullptr);
      break;
    case SMP_MODEL_OOB:
      SMP_TRACE_ERROR("Association Model = SMP_MODEL_OOB");
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      p_cb->cb_evt = SMP_OOB_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, nullptr);
      break;
    case SMP_MODEL_KEY_NOTIF:
      p_cb->sec_level = SMP_SEC_AUTHENTICATED;
      SMP_TRACE_DEBUG("Need to generate Passkey");
      smp_generate_passkey(p_cb, nullptr);
      break;
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      // sec_level is not set for these models yet; smp_start_secure_connection_phase1 sets it
      // after the key exchange. The trace at the end of this function therefore shows whatever
      // level was there before.
      smp_sm_event(p_cb, SMP_PUBL_KEY_EXCH_REQ_EVT, nullptr);
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      // No Secure Connections OOB here: say so at once rather than let the response timer run out.
      p_cb->failure = SMP_OOB_UNAVAILABLE;
      fail(p_cb, SMP_OOB_UNAVAILABLE);
      return;
    case SMP_MODEL_OUT_OF_RANGE:
      SMP_TRACE_ERROR("Association Model = SMP_MODEL_OUT_OF_RANGE (failed)");
      fail(p_cb, SMP_UNKNOWN_IO_CAP);
      return;
    default:
      SMP_TRACE_ERROR("Association Model = %d (SOMETHING IS WRONG WITH THE CODE)", model);
      fail(p_cb, SMP_UNKNOWN_IO_CAP);
      return;
  }
  SMP_TRACE_EVENT("sec_level=%d ", p_cb->sec_level);
}

void smp_send_app_cback(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  SMP_TRACE_DEBUG("smp_send_app_cback p_cb->cb_evt=%d", p_cb->cb_evt);
  if (p_cb->p_callback != nullptr && p_cb->cb_evt != 0) {
    tSMP_EVT_DATA cb_data{};
    switch (p_cb->cb_evt) {
      case SMP_IO_CAP_REQ_EVT:
        // These are proposals. The callback may change them in cb_data, and the result is read
        // back below if it returns SMP_SUCCESS. init_keys and resp_keys come from the current
        // masks, which hold the default set or the peer's request.
        cb_data.io_req.auth_req = p_cb->peer_auth_req;
        cb_data.io_req.oob_data = SMP_OOB_NONE;
        cb_data.io_req.io_cap = SMP_IO_CAP_KBDISP;
        cb_data.io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
        cb_data.io_req.init_keys = p_cb->loc_i_key;
        cb_data.io_req.resp_keys = p_cb->loc_r_key;
        SMP_TRACE_DEBUG("io_cap = %d", cb_data.io_req.io_cap);
        break;
      case SMP_NC_REQ_EVT:
        cb_data.passkey = p_cb->number_to_display;
        break;
      case SMP_PEER_KEYPR_NOT_EVT:
        // The notification is passed on only if both sides agreed to use it, the peer has
        // SMP_IO_CAP_IN, and our own capability is neither that nor SMP_IO_CAP_NONE. Returning
        // here also skips the discard check at the end, which would not apply because cb_evt is
        // not 0.
        if (!p_cb->le_sc_kp_notif_is_used || p_cb->peer_io_caps != SMP_IO_CAP_IN ||
            p_cb->loc_io_caps == SMP_IO_CAP_IN || p_cb->loc_io_caps == SMP_IO_CAP_NONE) {
          SMP_TRACE_DEBUG("ignore keypress notification: le_sc_kp_notif_is_used = %x, peer_io_caps = %x, loc_io_caps = %x",
                          p_cb->le_sc_kp_notif_is_used, p_cb->peer_io_caps, p_cb->loc_io_caps);
          return;
        }
        cb_data.peer_keypress = p_cb->peer_keypress_notification;
        break;
      default:
        break;
    }
    // The application may answer from inside the callback and move the pairing on: what is taken
    // over below depends on the event it was given, not on what cb_evt has become since.
    const UINT8 evt = p_cb->cb_evt;
    const UINT8 callback_rc = (*p_cb->p_callback)(evt, p_cb->pairing_bda, &cb_data);
    if (callback_rc == SMP_SUCCESS && evt == SMP_IO_CAP_REQ_EVT) {
      p_cb->loc_auth_req = cb_data.io_req.auth_req;
      p_cb->loc_io_caps = cb_data.io_req.io_cap;
      p_cb->loc_oob_flag = cb_data.io_req.oob_data;
      p_cb->loc_enc_size = cb_data.io_req.max_key_size;
      if (p_cb->loc_enc_size < SMP_MIN_ENC_KEY_SIZE || p_cb->loc_enc_size > SMP_MAX_ENC_KEY_SIZE) {
        // A pairing PDU may only offer 7..16 octets; an unset or wrong setting offers the most.
        SMP_TRACE_WARNING("max key size %d from the application is out of range, using %d", p_cb->loc_enc_size,
                          SMP_MAX_ENC_KEY_SIZE);
        p_cb->loc_enc_size = SMP_MAX_ENC_KEY_SIZE;
      }
      p_cb->loc_i_key = cb_data.io_req.init_keys;
      p_cb->loc_r_key = cb_data.io_req.resp_keys;
      // Without bonding both masks are emptied, so this side neither offers nor grants any key.
      // This comes after the application's masks are copied in, otherwise they would undo it.
      if (!(p_cb->loc_auth_req & SMP_AUTH_BOND)) {
        SMP_TRACE_WARNING("Non bonding: No keys will be exchanged");
        p_cb->loc_i_key = p_cb->loc_r_key = 0;
      }
      // In Secure Connections only mode the SC bit is forced on, whatever the application
      // answered. This must come before the next test, which removes the keypress bit when SC is
      // off.
      p_cb->sc_only_mode_required = BTM_GetSecurityMode() == kSecModeScOnly;
      if (p_cb->sc_only_mode_required) p_cb->loc_auth_req |= SMP_SC_SUPPORT_BIT;
      if (!(p_cb->loc_auth_req & SMP_SC_SUPPORT_BIT)) {
        p_cb->loc_i_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
        p_cb->loc_r_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
        p_cb->loc_auth_req &= static_cast<UINT8>(~SMP_KP_SUPPORT_BIT);
      }
      SMP_TRACE_WARNING("CROSS TRANSPORT KEY DERIVATION IS NOT SUPPORTED");
      p_cb->loc_i_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
      p_cb->loc_r_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
      SMP_TRACE_WARNING("set auth_req: 0x%02x, loc_i_key: 0x%02x, loc_r_key: 0x%02x", p_cb->loc_auth_req,
                        p_cb->loc_i_key, p_cb->loc_r_key);
      // Raised last because its handling goes on to select the model and build the PDU from the
      // local fields filled in above.
      smp_sm_event(p_cb, SMP_API_IO_RSP_EVT, nullptr);
    }
  }
  // cb_evt is read afresh here, unlike the saved copy above. The flag is cleared before the event
  // is raised so that a nested call does not raise it a second time.
  if (p_cb->cb_evt == 0 && p_cb->discard_sec_req) {
    p_cb->discard_sec_req = FALSE;
    smp_sm_event(p_cb, SMP_DISCARD_SEC_REQ_EVT, nullptr);
  }
}

// ----- Legacy phase 2 and encryption -------------------------------------------------------------

void smp_start_enc(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // With event data, the key it carries is handed over for this encryption; without it, no key is
  // given. BTM_BUSY is not counted as a failure below, so the pairing stays open in that case.
  const UINT8 cmd = p_data != nullptr ? btm_ble_start_encrypt(p_cb->pairing_bda, TRUE, p_data->key.p_data)
                                      : btm_ble_start_encrypt(p_cb->pairing_bda, FALSE, nullptr);
  if (cmd != BTM_CMD_STARTED && cmd != BTM_BUSY) fail(p_cb, SMP_ENC_FAIL);
}

void smp_check_auth_req(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8 enc_enable = p_data->status;
  SMP_TRACE_DEBUG("smp_check_auth_req rcvs enc_enable=%d i_keys=0x%x r_keys=0x%x (i-initiator r-responder)",
                  enc_enable, p_cb->loc_i_key, p_cb->loc_r_key);
  if (enc_enable == 1) {
    if (p_cb->use_sc_process) {
      // The ENC bit is set even if it was not negotiated, so that smp_key_distribution runs its
      // smp_generate_ltk step on both sides. It also keeps the initiator mask from being 0, so
      // this path goes through the bonding state and does not end at once. The master then drops
      // ENC from the responder mask: it waits for that mask to empty before its own turn, and no
      // LTK is sent in Secure Connections.
      p_cb->loc_i_key |= SMP_SEC_KEY_TYPE_ENC;
      p_cb->loc_r_key |= SMP_SEC_KEY_TYPE_ENC;
      p_cb->loc_i_key &= kDistributableKeys;
      p_cb->loc_r_key &= kDistributableKeys;
      if (is_master(p_cb)) p_cb->loc_r_key &= (SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK);
    } else {
      p_cb->loc_i_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
      p_cb->loc_r_key &= static_cast<UINT8>(~SMP_SEC_KEY_TYPE_LK);
    }
    // Encrypted through pairing with no keys to exchange: done. Bonding without the bonding bit
    // set distributes nothing.
    if (p_cb->loc_i_key != 0 || p_cb->loc_r_key != 0) smp_sm_event(p_cb, SMP_BOND_REQ_EVT, nullptr);
    else fail(p_cb, SMP_SUCCESS);
  } else if (enc_enable == 0) {
    // A slave that was not pairing ignores a failed encryption. The master, or either side after a
    // pairing, ends with SMP_ENC_FAIL. Values of enc_enable other than 0 and 1 do nothing.
    if ((p_cb->flags & SMP_PAIR_FLAG_ENC_AFTER_PAIR) || is_master(p_cb)) fail(p_cb, SMP_ENC_FAIL);
  }
}

void smp_pair_terminate(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  p_cb->status = SMP_PAIR_FAIL_UNKNOWN;
  smp_proc_pairing_cmpl(p_cb);
}

void smp_idle_terminate(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  if (p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD) {
    SMP_TRACE_DEBUG("Pairing terminated at IDLE state.");
    p_cb->status = SMP_CONN_TOUT;
    smp_proc_pairing_cmpl(p_cb);
  } else if (p_cb->wait_for_authorization_complete) {
    // A failed pairing whose Pairing Failed never left: the link is gone, finish with its reason.
    p_cb->total_tx_unacked = 0;
    smp_proc_pairing_cmpl(p_cb);
  }
}

void smp_enc_cmpl(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  fail(p_cb, p_data->status == 1 ? SMP_SUCCESS : SMP_ENC_FAIL);
}

void smp_proc_discard(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // A repeated or unneeded request must not wipe a pairing that we began ourselves, so the control
  // block is reset only when the flag is clear.
  if (!(p_cb->flags & SMP_PAIR_FLAGS_WE_STARTED_DD)) smp_reset_control_value(p_cb);
}

void smp_finish_pairing(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // While L2CAP still holds unacknowledged PDUs nothing happens, and the control block keeps its
  // contents. At 0, the connection parameter updates that smp_fast_conn_param turned off are
  // allowed again, before completion clears the block and with it the address.
  if (p_cb->total_tx_unacked != 0) return;
  L2CA_EnableUpdateBleConnParams(p_cb->pairing_bda, TRUE);
  smp_proc_pairing_cmpl(p_cb);
}

void smp_fast_conn_param(tSMP_CB* p_cb, tSMP_INT_DATA*) { L2CA_EnableUpdateBleConnParams(p_cb->pairing_bda, FALSE); }

void smp_update_key_mask(tSMP_CB* p_cb, UINT8 key_type, BOOLEAN recv) {
  // In Secure Connections both sides derive these keys instead of sending them, so there is no
  // direction to track and both masks lose the bit in one step.
  if (p_cb->use_sc_process && (key_type == SMP_SEC_KEY_TYPE_ENC || key_type == SMP_SEC_KEY_TYPE_LK)) {
    p_cb->loc_i_key &= static_cast<UINT8>(~key_type);
    p_cb->loc_r_key &= static_cast<UINT8>(~key_type);
    return;
  }
  // The responder mask covers keys that flow from slave to master, the initiator mask the other
  // way. So a master that receives or a slave that sends clears the responder's bit, and a master
  // that sends or a slave that receives clears the initiator's.
  const bool clear_r = is_master(p_cb) ? recv != FALSE : recv == FALSE;
  if (clear_r) p_cb->loc_r_key &= static_cast<UINT8>(~key_type);
  else p_cb->loc_i_key &= static_cast<UINT8>(~key_type);
}

// Runs one step per call. The step it starts clears its own bit and calls back here, until no key
// of ours is left. A slave with ID and CSRK to send enters with both bits, sends ID, re-enters
// with CSRK alone, then re-enters with its mask at 0. The early returns leave the completion test
// to the innermost call, so it is not repeated as the calls unwind.
void smp_key_distribution(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  SMP_TRACE_DEBUG("smp_key_distribution role=%d (0-master) r_keys=0x%x i_keys=0x%x", p_cb->role, p_cb->loc_r_key,
                  p_cb->loc_i_key);
  // The slave sends first; the master waits until every key it expects from the slave is in.
  if (!is_master(p_cb) || p_cb->loc_r_key == 0) {
    const UINT8 own = is_master(p_cb) ? p_cb->loc_i_key : p_cb->loc_r_key;
    switch (lowest_bit(own)) {
      case SMP_SEC_KEY_TYPE_ENC:
        smp_generate_ltk(p_cb, nullptr);
        return;
      case SMP_SEC_KEY_TYPE_ID:
        smp_send_id_info(p_cb, nullptr);
        return;
      case SMP_SEC_KEY_TYPE_CSRK:
        smp_generate_csrk(p_cb, nullptr);
        return;
      default:
        break;
    }
  }
  // An empty pair of masks is not enough to finish: our last PDUs may still be waiting in L2CAP.
  // In that case only a flag is set, and completion follows once they have been acknowledged.
  if (p_cb->loc_i_key == 0 && p_cb->loc_r_key == 0 && smp_get_state() == SMP_ST_BOND_PENDING) {
    if (p_cb->total_tx_unacked == 0) {
      smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_SUCCESS);
    } else {
      p_cb->wait_for_authorization_complete = TRUE;
    }
  }
}

void smp_hold_key_pdu(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT8 code = p_cb->rcvd_cmd_code;
  // smp_cmd_len counts the opcode, but p_data starts after it. A 17-octet PDU therefore has 16
  // octets to copy. Both the free slots and this length are checked before the write below.
  const UINT8 len = static_cast<UINT8>(smp_cmd_len(code) - 1);
  if (p_cb->held_key_count >= SMP_MAX_HELD_KEY_PDUS || len > SMP_HELD_KEY_DATA_LEN) {
    SMP_TRACE_ERROR("Key PDU 0x%02x before encryption: more than a peer distributes", code);
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  tSMP_HELD_KEY_PDU& held = p_cb->held_keys[p_cb->held_key_count++];
  held.code = code;
  std::memcpy(held.data, p_data->p_data, len);
  SMP_TRACE_DEBUG("Key PDU 0x%02x held until the link is encrypted", code);
}

void smp_replay_held_key_pdus(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // A copy: a replayed PDU can complete the pairing, which clears the control block.
  tSMP_HELD_KEY_PDU held[SMP_MAX_HELD_KEY_PDUS];
  const UINT8 count = p_cb->held_key_count;
  std::memcpy(held, p_cb->held_keys, sizeof(held));
  // Reset before the loop, so a second replay finds nothing. The loop tests the state each time
  // round and stops as soon as one of the PDUs has ended the pairing or moved it out of the
  // bonding state.
  p_cb->held_key_count = 0;
  for (UINT8 i = 0; i < count && p_cb->state == SMP_ST_BOND_PENDING; ++i) {
    // The handlers take the command code and length from the control block, where a later PDU may
    // have overwritten them, so they are restored for each held PDU.
    p_cb->rcvd_cmd_code = held[i].code;
    p_cb->rcvd_cmd_len = smp_cmd_len(held[i].code);
    tSMP_INT_DATA data{};
    data.p_data = held[i].data;
    smp_sm_event(p_cb, held[i].code, &data);
  }
}

// ----- Secure Connections ------------------------------------------------------------------------

void smp_both_have_public_keys(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // The slave answers with its public key only at this point, after the peer's key was accepted.
  // If that send fails, phase 1 is not started.
  smp_compute_dhkey(p_cb);
  if (!is_master(p_cb) && !smp_send_cmd(SMP_OPCODE_PAIR_PUBLIC_KEY, p_cb)) return;
  smp_sm_event(p_cb, SMP_SC_DHKEY_CMPLT_EVT, nullptr);
}

void smp_wait_for_both_public_keys(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // Either key can be ready first, so this is called as each arrives, and the call that finds both
  // flags set raises the event.
  if ((p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY) && (p_cb->flags & SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY)) {
    smp_sm_event(p_cb, SMP_BOTH_PUBL_KEYS_RCVD_EVT, nullptr);
  }
}

void smp_start_secure_connection_phase1(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  const UINT8 model = p_cb->selected_association_model;
  // Just Works has no step in which the user confirms anything, so its keys count as
  // unauthenticated; the other Secure Connections models count as authenticated.
  p_cb->sec_level = model == SMP_MODEL_SEC_CONN_JUSTWORKS ? SMP_SEC_UNAUTHENTICATE : SMP_SEC_AUTHENTICATED;
  switch (model) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      // In these models local_random carries no passkey, so it is cleared. In the passkey models
      // smp_start_passkey_verification fills it with the passkey instead.
      std::memset(p_cb->local_random, 0, BT_OCTET16_LEN);
      smp_start_nonce_generation(p_cb);
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
      p_cb->cb_evt = SMP_PASSKEY_REQ_EVT;
      smp_sm_event(p_cb, SMP_TK_REQ_EVT, nullptr);
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      SMP_TRACE_DEBUG("Need to generate SC Passkey");
      smp_generate_passkey(p_cb, nullptr);
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      break;
    default:
      SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", model);
      break;
  }
}

void smp_process_local_nonce(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  switch (p_cb->selected_association_model) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      // Here only the slave commits. It sends the commitment as soon as its nonce exists, while
      // the master must hold its own nonce back until that commitment is in. If the commitment
      // arrived first, the master consumes the flag and sends the nonce now; otherwise it does
      // nothing yet.
      if (!is_master(p_cb)) {
        smp_calculate_local_commitment(p_cb);
        if (!smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb)) return;
        smp_set_state(SMP_ST_WAIT_NONCE);
      } else if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_COMM_SC) {
        SMP_TRACE_DEBUG("master in assoc mode = %d already rcvd slave commitment - race condition",
                        p_cb->selected_association_model);
        p_cb->flags &= static_cast<UINT16>(~SMP_PAIR_FLAG_HAVE_PEER_COMM_SC);
        if (!smp_send_cmd(SMP_OPCODE_RAND, p_cb)) return;
        smp_set_state(SMP_ST_WAIT_NONCE);
      }
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      // In the passkey models both sides commit in each round, the master first. A slave whose
      // nonce is ready before the master's commitment has arrived computes its own but does not
      // send it yet.
      smp_calculate_local_commitment(p_cb);
      if (is_master(p_cb)) {
        smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb);
      } else if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_COMM_SC) {
        if (!smp_send_cmd(SMP_OPCODE_PAIR_COMMITM, p_cb)) return;
        smp_set_state(SMP_ST_WAIT_NONCE);
      }
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      if (is_master(p_cb) && !smp_send_cmd(SMP_OPCODE_RAND, p_cb)) return;
      smp_set_state(SMP_ST_WAIT_NONCE);
      break;
    default:
      break;
  }
}

void smp_process_peer_nonce(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // smp_proc_rand may have failed the pairing already.
  if (p_cb->state == SMP_ST_IDLE) return;
  BT_OCTET16 expected;
  switch (p_cb->selected_association_model) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      // Only the master received a commitment in these models, so only it has something to check.
      // The slave answers the master's nonce with its own, which the master can then hold against
      // the commitment.
      if (is_master(p_cb)) {
        if (!smp_calculate_peer_commitment(p_cb, expected) ||
            std::memcmp(expected, p_cb->remote_commitment, BT_OCTET16_LEN) != 0) {
          SMP_TRACE_WARNING("Commitment check fails");
          p_cb->failure = SMP_CONFIRM_VALUE;
          fail(p_cb, SMP_CONFIRM_VALUE);
          return;
        }
        SMP_TRACE_DEBUG("Commitment check succeeds");
      } else if (!smp_send_cmd(SMP_OPCODE_RAND, p_cb)) {
        return;
      }
      if (p_cb->selected_association_model == SMP_MODEL_SEC_CONN_JUSTWORKS) {
        smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, nullptr);
      } else {
        smp_set_state(SMP_ST_WAIT_NONCE);
        smp_sm_event(p_cb, SMP_SC_CALC_NC_EVT, nullptr);
      }
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      // The check comes before the slave sends its nonce: a peer whose commitment for this round
      // does not match the passkey gets no nonce from us to learn from.
      if (!smp_calculate_peer_commitment(p_cb, expected) ||
          std::memcmp(expected, p_cb->remote_commitment, BT_OCTET16_LEN) != 0) {
        SMP_TRACE_WARNING("Commitment check fails");
        p_cb->failure = SMP_CONFIRM_VALUE;
        fail(p_cb, SMP_CONFIRM_VALUE);
        return;
      }
      if (!is_master(p_cb) && !smp_send_cmd(SMP_OPCODE_RAND, p_cb)) return;
      p_cb->round++;
      // round counts the rounds completed, from 0 up to SMP_PASSKEY_ROUNDS. The commitment flag
      // must be cleared before the next nonce is generated, or smp_process_local_nonce would take
      // the commitment of the finished round for that of the new one.
      if (p_cb->round < SMP_PASSKEY_ROUNDS) {
        smp_set_state(SMP_ST_SC_PHS1_STRT);
        p_cb->flags &= static_cast<UINT16>(~SMP_PAIR_FLAG_HAVE_PEER_COMM_SC);
        smp_start_nonce_generation(p_cb);
        return;
      }
      smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, nullptr);
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      if (!is_master(p_cb) && !smp_send_cmd(SMP_OPCODE_RAND, p_cb)) return;
      smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, nullptr);
      break;
    default:
      break;
  }
}

void smp_match_dhkey_checks(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  // key.p_data holds the check value computed on our side. A match shows that both ends reached
  // the same keys, and only then is the key size settled.
  if (std::memcmp(p_data->key.p_data, p_cb->remote_dhkey_check, BT_OCTET16_LEN) != 0) {
    SMP_TRACE_WARNING("dhkey chcks do no match");
    p_cb->failure = SMP_DHKEY_CHK_FAIL;
    fail(p_cb, SMP_DHKEY_CHK_FAIL);
    return;
  }
  agree_key_size_and_go_on(p_cb, SMP_PAIR_DHKEY_CHCK_EVT);
}

void smp_calculate_numeric_comparison_display_number_act(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  UINT32 value = 0;
  // A value above SMP_MAX_PASSKEY could not be shown as a passkey, so it is treated like a failed
  // calculation. number_to_display and cb_evt are both set before the event, because
  // smp_send_app_cback reads them to fill the request.
  if (!smp_calculate_numeric_comparison_display_number(p_cb, &value) || value > SMP_MAX_PASSKEY) {
    p_cb->failure = SMP_UNSPECIFIED;
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  p_cb->number_to_display = value;
  p_cb->cb_evt = SMP_NC_REQ_EVT;
  smp_sm_event(p_cb, SMP_SC_DSPL_NC_EVT, nullptr);
}

void smp_move_to_secure_connections_phase2(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  smp_sm_event(p_cb, SMP_SC_PHASE1_CMPLT_EVT, nullptr);
}

void smp_phase_2_dhkey_checks_are_present(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  // smp_process_dhkey_check may already have failed the pairing, in which case the flag must not
  // start a comparison.
  if (p_cb->state == SMP_ST_IDLE) return;
  if (p_cb->flags & SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK) smp_sm_event(p_cb, SMP_SC_2_DHCK_CHKS_PRES_EVT, nullptr);
}

void smp_start_passkey_verification(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  const UINT32 passkey = p_data->passkey;
  std::memset(p_cb->local_random, 0, BT_OCTET16_LEN);
  // The passkey is stored least significant byte first and the remaining octets stay 0: 123456 is
  // 0x0001E240, giving 40 E2 01 00. The same bytes are used for the peer, since both sides must
  // have the same passkey. round starts at 0 before the first nonce is generated.
  for (int i = 0; i < 4; ++i) p_cb->local_random[i] = static_cast<UINT8>(passkey >> (8 * i));
  std::memcpy(p_cb->peer_random, p_cb->local_random, BT_OCTET16_LEN);
  p_cb->round = 0;
  smp_start_nonce_generation(p_cb);
}
