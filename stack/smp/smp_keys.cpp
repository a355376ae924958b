// SMP's key work: random values from the controller's LE Rand (one request at a time, the stage
// says what it is for), the legacy confirm values and STK, the distributed LTK, EDIV and CSRK, the
// P-256 key pair and DHKey, and the Secure Connections commitments, checks and numbers.
#include <cstring>

#include "stack/btm/btm_ble_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/smp/smp_int.h"

namespace {

// Supplies the keys, nonces and check values that the SMP state machine asks for. Random material
// arrives eight bytes at a time: smp_request_rand notes a stage in the control block, and
// smp_rand_back uses that stage to store the bytes, ask for more or run the final calculation.
// Results go back as state machine events, or stay in the control block for later steps. The
// Secure Connections functions order their inputs by role, so that both devices compute the same
// value. Their order matters: the f5 step must fill mac_key before a DHKey check is computed.
constexpr UINT32 kPasskeyMask = 0xFFFFF;  // 20 bits
// Base of the z input for passkey commitments; the low bit is left clear for the passkey bit of
// the round.
constexpr UINT8 kPasskeyRoundZ = 0x80;

// Raises the completion event with a failure reason. In a pairing state this sends Pairing Failed,
// finishes the pairing and returns to IDLE before the call comes back, so callers return straight
// afterwards.
void fail(tSMP_CB* p_cb, UINT8 reason) { smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, reason); }

// The event is dispatched synchronously, and p_key is passed as a pointer, not copied here. The
// current state picks the action, so the same event can start a confirm, send a confirm or send
// encryption information.
void key_ready(tSMP_CB* p_cb, UINT8 key_type, const UINT8* p_key) {
  tSMP_INT_DATA data{};
  data.key.key_type = key_type;
  data.key.p_data = p_key;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

// c1 over `rand` with the two pairing PDUs as they went over the air (the initiator's first).
BOOLEAN calc_c1(tSMP_CB* p_cb, const BT_OCTET16 rand, BT_OCTET16 out) {
  // The PDUs are rebuilt from the stored pairing fields, so those fields must still hold exactly
  // what was exchanged when the confirm or compare value is computed.
  UINT8 local[SMP_PAIR_CMD_LEN], peer[SMP_PAIR_CMD_LEN];
  const bool master = p_cb->role == SMP_ROLE_MASTER;
  smp_build_pair_cmd_bytes(master ? SMP_OPCODE_PAIRING_REQ : SMP_OPCODE_PAIRING_RSP, p_cb->loc_io_caps,
                           p_cb->loc_oob_flag, p_cb->loc_auth_req, p_cb->loc_enc_size, p_cb->loc_i_key,
                           p_cb->loc_r_key, local);
  smp_build_pair_cmd_bytes(master ? SMP_OPCODE_PAIRING_RSP : SMP_OPCODE_PAIRING_REQ, p_cb->peer_io_caps,
                           p_cb->peer_oob_flag, p_cb->peer_auth_req, p_cb->peer_enc_size, p_cb->peer_i_key,
                           p_cb->peer_r_key, peer);
  UINT8 local_type, peer_type;
  BD_ADDR local_addr, peer_addr;
  btm_ble_conn_addrs(p_cb->pairing_bda, &local_type, local_addr, &peer_type, peer_addr);
  // Both devices must pass request, response, initiator address, responder address. On the master
  // the local values are the initiator's; on the slave they are swapped.
  if (master) return smp_calc_c1(p_cb->tk, rand, local, peer, local_type, local_addr, peer_type, peer_addr, out);
  return smp_calc_c1(p_cb->tk, rand, peer, local, peer_type, peer_addr, local_type, local_addr, out);
}

// Runs once all 32 private key bytes are in place. A rejected key restarts at the first quarter,
// so all four quarters are replaced. The flag is set before the event because the actions run
// inside that call.
void finish_private_key(tSMP_CB* p_cb) {
  if (!smp_p256_private_key_usable(p_cb->private_key)) {
    // Zero or at least the group order: drawn again rather than used.
    smp_request_rand(p_cb, SMP_GENERATE_PRIVATE_KEY_0_7);
    return;
  }
  smp_p256_public_key(p_cb->private_key, p_cb->loc_publ_x, p_cb->loc_publ_y);
  p_cb->flags |= SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY;
  smp_sm_event(p_cb, SMP_LOC_PUBL_KEY_CRTD_EVT, nullptr);
}

// Needs both div and enc_rand to be set. The LTK comes from the device root and DIV, so it can be
// derived again from them; the random value affects only EDIV.
void finish_ltk(tSMP_CB* p_cb) {
  BT_OCTET16 er, dhk;
  BTM_GetDeviceEncRoot(er);
  BTM_GetDeviceDHK(dhk);
  UINT16 dm = 0;
  if (!smp_calc_d1(er, p_cb->div, SMP_D1_R_LTK, p_cb->ltk) || !smp_calc_dm(dhk, p_cb->enc_rand, &dm)) {
    SMP_TRACE_ERROR("smp_genenrate_ltk_cont failed");
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  // The key is cut to the negotiated size before key_ready hands it on.
  smp_mask_enc_key(p_cb->loc_enc_size, p_cb->ltk);
  // XOR hides DIV and can be undone with the same dm. With dm 0x1234 and div 0x00FF, ediv is
  // 0x12CB, and 0x12CB ^ 0x1234 gives 0x00FF again.
  p_cb->ediv = static_cast<UINT16>(dm ^ p_cb->div);
  SMP_TRACE_DEBUG("LTK ready");
  key_ready(p_cb, SMP_KEY_TYPE_LTK, p_cb->ltk);
}

// Uses the same root and DIV as the LTK but another d1 selector, which keeps the two keys
// different. It sends the result directly instead of raising a key-ready event.
void finish_csrk(tSMP_CB* p_cb) {
  BT_OCTET16 er;
  BTM_GetDeviceEncRoot(er);
  if (!smp_calc_d1(er, p_cb->div, SMP_D1_R_CSRK, p_cb->csrk)) {
    SMP_TRACE_ERROR("smp_generate_csrk failed");
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  smp_send_csrk_info(p_cb, nullptr);
}

// Completion handler for each LE Rand request. It works on the global smp_cb, since the reply
// carries no control block. A missing reply, a bad status or fewer than eight bytes fails the
// pairing.
void smp_rand_back(tBTM_RAND_ENC* p) {
  tSMP_CB* p_cb = &smp_cb;
  // Copied first because the cases below change the stored stage when they request more bytes.
  const UINT8 state = p_cb->rand_enc_proc_state;
  if (p == nullptr || p->status != 0 || p->param_len < BT_OCTET8_LEN) {
    SMP_TRACE_ERROR("smp_rand_back Key generation failed: (%d)", state);
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  const UINT8* r = p->param_buf;
  switch (state) {
    case SMP_GEN_SRAND_MRAND:
      std::memcpy(p_cb->rand, r, BT_OCTET8_LEN);
      smp_request_rand(p_cb, SMP_GEN_SRAND_MRAND_CONT);
      break;
    case SMP_GEN_SRAND_MRAND_CONT: {
      std::memcpy(p_cb->rand + BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      // Both halves of the random are now stored, so the stage moves on to the confirm calculation
      // without another request.
      p_cb->rand_enc_proc_state = SMP_GEN_CONFIRM;
      if (!calc_c1(p_cb, p_cb->rand, p_cb->confirm)) {
        SMP_TRACE_ERROR("smp_calculate_comfirm_cont failed");
        fail(p_cb, SMP_UNSPECIFIED);
        return;
      }
      key_ready(p_cb, SMP_KEY_TYPE_CFM, p_cb->confirm);
      break;
    }
    case SMP_GEN_DIV_LTK:
    case SMP_GEN_DIV_CSRK:
      // Two bytes are taken low byte first: 0x34, 0x12 gives 0x1234. The LTK path still needs a
      // random for EDIV, while the CSRK can be derived at once.
      p_cb->div = static_cast<UINT16>(r[0] | (r[1] << 8));
      if (state == SMP_GEN_DIV_LTK) smp_request_rand(p_cb, SMP_GEN_RAND_V);
      else finish_csrk(p_cb);
      break;
    case SMP_GEN_RAND_V:
      std::memcpy(p_cb->enc_rand, r, BT_OCTET8_LEN);
      finish_ltk(p_cb);
      break;
    case SMP_GEN_TK:
      smp_proc_passkey(p_cb, r);
      break;
    case SMP_GENERATE_PRIVATE_KEY_0_7:
    case SMP_GENERATE_PRIVATE_KEY_8_15:
    case SMP_GENERATE_PRIVATE_KEY_16_23:
    case SMP_GENERATE_PRIVATE_KEY_24_31: {
      // Relies on the four stage constants being consecutive. SMP_GENERATE_PRIVATE_KEY_16_23 gives
      // quarter 2, so its bytes land at offset 16, and state + 1 requests the last quarter.
      const int quarter = state - SMP_GENERATE_PRIVATE_KEY_0_7;
      std::memcpy(p_cb->private_key + quarter * BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      if (state == SMP_GENERATE_PRIVATE_KEY_24_31) finish_private_key(p_cb);
      else smp_request_rand(p_cb, static_cast<UINT8>(state + 1));
      break;
    }
    case SMP_GEN_NONCE_0_7:
      std::memcpy(p_cb->rand, r, BT_OCTET8_LEN);
      smp_request_rand(p_cb, SMP_GEN_NONCE_8_15);
      break;
    case SMP_GEN_NONCE_8_15:
      std::memcpy(p_cb->rand + BT_OCTET8_LEN, r, BT_OCTET8_LEN);
      SMP_TRACE_DEBUG("smp_process_nonce round %d", p_cb->round);
      smp_sm_event(p_cb, SMP_HAVE_LOC_NONCE_EVT, nullptr);
      break;
    default:
      break;
  }
}

}  // namespace

// Starts one eight-byte draw. Only one stage is remembered, so a new request must wait until the
// previous reply has been handled. FALSE means the request was not sent and the failure has
// already been raised.
BOOLEAN smp_request_rand(tSMP_CB* p_cb, UINT8 stage) {
  // Stored before sending, because smp_rand_back finds out from it what the bytes are for.
  p_cb->rand_enc_proc_state = stage;
  if (!btsnd_hcic_ble_rand(reinterpret_cast<void*>(smp_rand_back))) {
    SMP_TRACE_ERROR("smp_rand_back Key generation failed: (%d)", stage);
    fail(p_cb, SMP_UNSPECIFIED);
    return FALSE;
  }
  return TRUE;
}

void smp_generate_passkey(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_request_rand(p_cb, SMP_GEN_TK); }

// Turns the first four random bytes into a passkey of at most six digits. The top value 1048575
// becomes 524287 after the shift. TK is set and the application told before the state machine
// moves on.
void smp_proc_passkey(tSMP_CB* p_cb, const UINT8* p_rand) {
  UINT32 passkey = static_cast<UINT32>(p_rand[0] | (p_rand[1] << 8) | (p_rand[2] << 16) | (p_rand[3] << 24));
  passkey &= kPasskeyMask;
  // 2^20 - 1 halved once is below 1000000, so one halving always suffices.
  if (passkey > SMP_MAX_PASSKEY) passkey >>= 1;
  smp_convert_string_to_tk(p_cb->tk, passkey);
  if (p_cb->p_callback != nullptr) {
    tSMP_EVT_DATA evt{};
    evt.passkey = passkey;
    (*p_cb->p_callback)(SMP_PASSKEY_NOTIF_EVT, p_cb->pairing_bda, &evt);
  }
  // In this model the event carries the passkey number itself, not a pointer to TK.
  if (p_cb->selected_association_model == SMP_MODEL_SEC_CONN_PASSKEY_DISP) {
    tSMP_INT_DATA data{};
    data.passkey = passkey;
    smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
    return;
  }
  key_ready(p_cb, SMP_KEY_TYPE_TK, p_cb->tk);
}

void smp_generate_srand_mrand_confirm(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  smp_request_rand(p_cb, SMP_GEN_SRAND_MRAND);
}

// Recomputes the peer's confirm from the random it has revealed (rrand), for comparison with the
// confirm it sent earlier. cmp is on the stack, so the pointer in the event is valid only during
// the dispatch.
void smp_generate_compare(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  BT_OCTET16 cmp;
  p_cb->rand_enc_proc_state = SMP_GEN_COMPARE;
  if (!calc_c1(p_cb, p_cb->rrand, cmp)) {
    SMP_TRACE_ERROR("smp_calculate_comfirm_cont failed");
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  tSMP_INT_DATA data{};
  data.key.key_type = SMP_KEY_TYPE_CMP;
  data.key.p_data = cmp;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

void smp_generate_stk(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  BT_OCTET16 key;
  if (p_cb->use_sc_process) {
    SMP_TRACE_DEBUG("FOR LE SC LTK IS USED INSTEAD OF STK");
    std::memcpy(key, p_cb->ltk, BT_OCTET16_LEN);
  } else {
    // s1 takes the responder's random first. On the master that is the received rrand, on the
    // slave its own rand; mixing them up would give the two sides different keys.
    const UINT8* srand = p_cb->role == SMP_ROLE_MASTER ? p_cb->rrand : p_cb->rand;
    const UINT8* mrand = p_cb->role == SMP_ROLE_MASTER ? p_cb->rand : p_cb->rrand;
    if (!smp_calc_s1(p_cb->tk, srand, mrand, key)) {
      SMP_TRACE_ERROR("smp_generate_stk failed");
      fail(p_cb, SMP_UNSPECIFIED);
      return;
    }
  }
  smp_mask_enc_key(p_cb->loc_enc_size, key);
  tSMP_INT_DATA data{};
  data.key.key_type = SMP_KEY_TYPE_STK;
  data.key.p_data = key;
  smp_sm_event(p_cb, SMP_KEY_READY_EVT, &data);
}

// Secure Connections already has its LTK, so it is saved rather than generated. Otherwise a DIV in
// the control block or on record for this device is reused, and only the EDIV random is drawn.
void smp_generate_ltk(tSMP_CB* p_cb, tSMP_INT_DATA* p_data) {
  if (p_cb->use_sc_process) {
    smp_process_secure_connection_long_term_key();
    return;
  }
  if (p_cb->div != 0 || btm_get_local_div(p_cb->pairing_bda, &p_cb->div)) {
    smp_request_rand(p_cb, SMP_GEN_RAND_V);
    return;
  }
  SMP_TRACE_DEBUG("Generate DIV for LTK");
  (void)p_data;
  smp_request_rand(p_cb, SMP_GEN_DIV_LTK);
}

// A zero div counts as not chosen yet. When the LTK was generated first its DIV is reused, so both
// keys hang on one value.
void smp_generate_csrk(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  if (p_cb->div != 0 || btm_get_local_div(p_cb->pairing_bda, &p_cb->div)) {
    finish_csrk(p_cb);
    return;
  }
  SMP_TRACE_DEBUG("Generate DIV for CSRK");
  smp_request_rand(p_cb, SMP_GEN_DIV_CSRK);
}

void smp_create_private_key(tSMP_CB* p_cb, tSMP_INT_DATA*) { smp_request_rand(p_cb, SMP_GENERATE_PRIVATE_KEY_0_7); }

void smp_compute_dhkey(tSMP_CB* p_cb) {
  smp_p256_dhkey(p_cb->private_key, p_cb->peer_publ_x, p_cb->peer_publ_y, p_cb->dhkey);
}

void smp_start_nonce_generation(tSMP_CB* p_cb) { smp_request_rand(p_cb, SMP_GEN_NONCE_0_7); }

namespace {

// Commits to one passkey bit per round, lowest bit first. Round 10 reads byte 1, bit 2, giving
// 0x81 if the bit is set and 0x80 if not.
UINT8 passkey_round_z(const BT_OCTET16 random_value, UINT8 round) {
  return static_cast<UINT8>(kPasskeyRoundZ | ((random_value[round / 8] >> (round % 8)) & 0x01));
}

}  // namespace

// The local public key goes first and the peer's second; smp_calculate_peer_commitment mirrors
// this, so each side can reproduce the other's value. Just Works and Numeric Comparison use z = 0,
// passkey models the bit of the current round.
void smp_calculate_local_commitment(tSMP_CB* p_cb) {
  switch (p_cb->selected_association_model) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      if (p_cb->role == SMP_ROLE_MASTER)
        SMP_TRACE_WARNING("local commitment calculation on master is not expected for Just Works/Numeric Comparison models");
      smp_calc_f4(p_cb->loc_publ_x, p_cb->peer_publ_x, p_cb->rand, 0, p_cb->commitment);
      break;
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      smp_calc_f4(p_cb->loc_publ_x, p_cb->peer_publ_x, p_cb->rand, passkey_round_z(p_cb->local_random, p_cb->round),
                  p_cb->commitment);
      break;
    case SMP_MODEL_SEC_CONN_OOB:
      // OOB data is made before the peer's key is known, so the local X coordinate fills both key
      // inputs and local_random replaces the nonce.
      smp_calc_f4(p_cb->loc_publ_x, p_cb->loc_publ_x, p_cb->local_random, 0, p_cb->commitment);
      break;
    default:
      SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", p_cb->selected_association_model);
      break;
  }
}

// Recomputes what the peer should have committed to, so rrand must hold the nonce it revealed.
// FALSE with output untouched means the model has no Secure Connections commitment.
BOOLEAN smp_calculate_peer_commitment(tSMP_CB* p_cb, BT_OCTET16 output) {
  switch (p_cb->selected_association_model) {
    case SMP_MODEL_SEC_CONN_JUSTWORKS:
    case SMP_MODEL_SEC_CONN_NUM_COMP:
      if (p_cb->role == SMP_ROLE_SLAVE)
        SMP_TRACE_WARNING("peer commitment calculation on slave is not expected for Just Works/Numeric Comparison models");
      return smp_calc_f4(p_cb->peer_publ_x, p_cb->loc_publ_x, p_cb->rrand, 0, output);
    case SMP_MODEL_SEC_CONN_PASSKEY_ENT:
    case SMP_MODEL_SEC_CONN_PASSKEY_DISP:
      return smp_calc_f4(p_cb->peer_publ_x, p_cb->loc_publ_x, p_cb->rrand,
                         passkey_round_z(p_cb->peer_random, p_cb->round), output);
    case SMP_MODEL_SEC_CONN_OOB:
      return smp_calc_f4(p_cb->peer_publ_x, p_cb->peer_publ_x, p_cb->peer_random, 0, output);
    default:
      SMP_TRACE_ERROR("Association Model = %d is not used in LE SC", p_cb->selected_association_model);
      return FALSE;
  }
}

// Puts the master's key and nonce first on both devices; otherwise the two displays would show
// different numbers.
BOOLEAN smp_calculate_numeric_comparison_display_number(tSMP_CB* p_cb, UINT32* p_value) {
  const bool master = p_cb->role == SMP_ROLE_MASTER;
  return smp_calc_g2(master ? p_cb->loc_publ_x : p_cb->peer_publ_x, master ? p_cb->peer_publ_x : p_cb->loc_publ_x,
                     master ? p_cb->rand : p_cb->rrand, master ? p_cb->rrand : p_cb->rand, p_value);
}

namespace {

// Bundles both ends' addresses so that link_addrs can return them by value, which bare arrays do
// not allow.
struct tSMP_LINK_ADDRS {
  UINT8 local_type, peer_type;
  BD_ADDR local, peer;
};

tSMP_LINK_ADDRS link_addrs(tSMP_CB* p_cb) {
  tSMP_LINK_ADDRS a{};
  btm_ble_conn_addrs(p_cb->pairing_bda, &a.local_type, a.local, &a.peer_type, a.peer);
  return a;
}

}  // namespace

// Derives mac_key and ltk together from the DHKey, with the master's nonce and address first on
// both sides. The DHKey and both nonces must already be in the control block.
BOOLEAN smp_calculate_f5_mackey_and_long_term_key(tSMP_CB* p_cb) {
  const tSMP_LINK_ADDRS a = link_addrs(p_cb);
  if (p_cb->role == SMP_ROLE_MASTER)
    return smp_calc_f5(p_cb->dhkey, p_cb->rand, p_cb->rrand, a.local_type, a.local, a.peer_type, a.peer, p_cb->mac_key,
                       p_cb->ltk);
  return smp_calc_f5(p_cb->dhkey, p_cb->rrand, p_cb->rand, a.peer_type, a.peer, a.local_type, a.local, p_cb->mac_key,
                     p_cb->ltk);
}

void smp_calculate_local_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  if (!smp_calculate_f5_mackey_and_long_term_key(p_cb)) {
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  UINT8 iocap[SMP_IOCAP_LEN];
  smp_collect_local_io_capabilities(iocap, p_cb);
  const tSMP_LINK_ADDRS a = link_addrs(p_cb);
  // The sender's nonce, capabilities and address come first, but the random is the peer's. The
  // peer check below swaps every pair and uses local_random.
  if (!smp_calc_f6(p_cb->mac_key, p_cb->rand, p_cb->rrand, p_cb->peer_random, iocap, a.local_type, a.local,
                   a.peer_type, a.peer, p_cb->dhkey_check)) {
    fail(p_cb, SMP_UNSPECIFIED);
  }
}

// Computes the check the peer should have sent and passes it on for matching. It reuses mac_key,
// so smp_calculate_local_dhkey_check must have run before.
void smp_calculate_peer_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA*) {
  UINT8 iocap[SMP_IOCAP_LEN];
  smp_collect_peer_io_capabilities(iocap, p_cb);
  const tSMP_LINK_ADDRS a = link_addrs(p_cb);
  BT_OCTET16 expected;
  if (!smp_calc_f6(p_cb->mac_key, p_cb->rrand, p_cb->rand, p_cb->local_random, iocap, a.peer_type, a.peer,
                   a.local_type, a.local, expected)) {
    fail(p_cb, SMP_UNSPECIFIED);
    return;
  }
  tSMP_INT_DATA data{};
  data.key.key_type = SMP_KEY_TYPE_PEER_DHK_CHCK;
  data.key.p_data = expected;
  smp_sm_event(p_cb, SMP_SC_KEY_READY_EVT, &data);
}

// Stores one LTK as both the local and the peer key, since both devices derive the same one. DIV
// and EDIV are zero because they identify only legacy keys.
void smp_save_secure_connections_long_term_key(tSMP_CB* p_cb) {
  tBTM_LE_KEY_VALUE lle_key{};
  std::memcpy(lle_key.lenc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
  lle_key.lenc_key.div = 0;
  lle_key.lenc_key.key_size = p_cb->loc_enc_size;
  lle_key.lenc_key.sec_level = p_cb->sec_level;
  btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_LENC, &lle_key, TRUE);
  tBTM_LE_KEY_VALUE ple_key{};
  std::memcpy(ple_key.penc_key.ltk, p_cb->ltk, BT_OCTET16_LEN);
  ple_key.penc_key.ediv = 0;
  ple_key.penc_key.sec_level = p_cb->sec_level;
  ple_key.penc_key.key_size = p_cb->loc_enc_size;
  btm_sec_save_le_key(p_cb->pairing_bda, BTM_LE_KEY_PENC, &ple_key, TRUE);
}

// The LTK is derived on each side and never sent, so it is saved here and the mask updated for the
// encryption key before distribution handles the remaining keys.
void smp_process_secure_connection_long_term_key(void) {
  tSMP_CB* p_cb = &smp_cb;
  smp_save_secure_connections_long_term_key(p_cb);
  smp_update_key_mask(p_cb, SMP_SEC_KEY_TYPE_ENC, FALSE);
  smp_key_distribution(p_cb, nullptr);
}
