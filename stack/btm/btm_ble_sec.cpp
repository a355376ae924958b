// LE security in the device manager: LE keys in the device records, SMP's callback and the
// application's answers, LE encryption (ours as master, the controller's LTK requests as slave),
// the security-request decision, data signing and the local key hierarchy.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "stack/smp/smp_crypto.h"

namespace {

constexpr UINT16 kOpLeRand = 0x2018;
constexpr UINT16 kOpLeEncrypt = 0x2017;
constexpr UINT8 kLeRandLen = 8;
constexpr UINT8 kLinkRoleMaster = 0;
// Local features page 0: byte 4 bit 0x40, LE supported by the controller.
constexpr UINT8 kLeFeatureByte = 4;
constexpr UINT8 kLeFeatureBit = 0x40;
constexpr UINT8 kAddrTypePublic = 0;
constexpr UINT8 kAuthReqMask = 0x1D;   // bonding, MITM, Secure Connections, keypress
constexpr UINT8 kKeyMask = 0x0F;       // LTK, IRK, CSRK, link key
// Refused by BTM_BleVerifySignature, because adding 1 to it would wrap the stored counter to 0.
constexpr UINT32 kSignCounterLast = 0xFFFFFFFF;
constexpr UINT8 kAuthMitm = 0x04;
constexpr UINT8 kAuthBond = 0x01;
constexpr UINT8 kAuthSc = 0x08;
constexpr UINT8 kAuthKeypress = 0x10;
constexpr UINT8 kKeyLinkKey = 0x08;
constexpr UINT8 kOobUnknown = 2;
constexpr UINT8 kSmpSecGrantRefused = 9;
constexpr UINT8 kSmpBrKeyReqEvt = 12;
constexpr UINT8 kLeCompletionFailed = BTM_ERR_PROCESSING;
constexpr UINT8 kIdPlainIrk = 0x01;
constexpr UINT8 kIdPlainDhk = 0x03;
constexpr BD_ADDR kNoPairingBda = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Stages of the local key generation.
enum : UINT8 { kGenIdle, kGenIr1, kGenIr2, kGenEr1, kGenEr2 };

// One block for the whole device: the local keys and the values of the latest LTK request. Each
// request overwrites enc_rand and enc_ediv, and request_names_local_key reads them from here, so
// an answer from stored keys has to be given before another request arrives.
struct tBTM_BLE_SEC_CB {
  tBTM_BLE_LOCAL_ID_KEYS id_keys;
  BT_OCTET16 er;
  // The controller's last LTK request.
  UINT16 enc_handle;
  BT_OCTET8 enc_rand;
  UINT16 enc_ediv;
  UINT8 key_size;
  // Tells gen_step which half of which root the next random number fills; with kGenIdle a result
  // is ignored.
  UINT8 gen_stage;
};
tBTM_BLE_SEC_CB ble_sec;

bool all_zero(const UINT8* p, int len) {
  for (int i = 0; i < len; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Also false without an LE link, so an unconnected peer is handled as if we were not master.
bool le_master(const BD_ADDR bda) {
  const tACL_CONN* p = btm_bda_to_acl(bda, BT_TRANSPORT_LE);
  return p != nullptr && p->link_role == kLinkRoleMaster;
}

UINT16 le_handle(const BD_ADDR bda) { return btm_sec_link_handle(bda, BT_TRANSPORT_LE); }

void le_callback(UINT8 event, const BD_ADDR bda, void* p_data) {
  if (btm_sec_cb.api.p_le_callback != nullptr) (*btm_sec_cb.api.p_le_callback)(event, bda, p_data);
}

// ----- SMP's callback ----------------------------------------------------------------------------

UINT8 btm_ble_io_capabilities_req(tBTM_SEC_DEV* p_dev_rec, tSMP_IO_REQ* p_data) {
  // The application may fill in the parameters first; what it leaves is then limited step by step.
  // The order matters: MITM is added for a record that requires it, and dropped again when there
  // is neither input or output nor OOB data to carry it out. With no IO capability and no OOB
  // data, 0x1D ends as 0x19.
  if (btm_sec_cb.api.p_le_callback != nullptr) {
    const UINT8 rc = (*btm_sec_cb.api.p_le_callback)(BTM_LE_IO_REQ_EVT, p_dev_rec->bd_addr, p_data);
    if (rc != 0 && p_data->oob_data == kOobUnknown) return rc;  // the application answers later
  }
  p_data->auth_req &= kAuthReqMask;
  if (p_dev_rec->security_required & BTM_SEC_IN_MITM) p_data->auth_req |= kAuthMitm;
  // Without bonding no key is kept for later, so none is distributed in either direction.
  if (!(p_data->auth_req & kAuthBond)) {
    BTM_TRACE_DEBUG("Non bonding: No keys should be exchanged");
    p_data->init_keys = p_data->resp_keys = 0;
  }
  if (p_data->io_cap == BTM_IO_CAP_NONE && p_data->oob_data == 0) p_data->auth_req &= static_cast<UINT8>(~kAuthMitm);
  p_data->init_keys &= kKeyMask;
  p_data->resp_keys &= kKeyMask;
  // The link key bit and the keypress bit make sense only with Secure Connections; without it, key
  // masks of 0x0F become 0x07.
  if (!(p_data->auth_req & kAuthSc)) {
    BTM_TRACE_DEBUG("SC not supported -> No LK derivation, no keypress notifications");
    p_data->auth_req &= static_cast<UINT8>(~kAuthKeypress);
    p_data->init_keys &= static_cast<UINT8>(~kKeyLinkKey);
    p_data->resp_keys &= static_cast<UINT8>(~kKeyLinkKey);
  }
  return 0;
}

// Handles SMP's events for a peer that has a record. The return value carries information for the
// IO capability request alone, where it can pass on the application's wish to answer later; the
// other events return 0.
UINT8 btm_proc_smp_cback(UINT8 event, const BD_ADDR bd_addr, tSMP_EVT_DATA* p_data) {
  tBTM_SEC_DEV* p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == nullptr) {
    BTM_TRACE_ERROR("btm_proc_smp_cback received for unknown device");
    return 0;
  }
  switch (event) {
    case SMP_IO_CAP_REQ_EVT:
      return btm_ble_io_capabilities_req(p_dev_rec, &p_data->io_req);
    case SMP_PASSKEY_NOTIF_EVT:
    case SMP_PASSKEY_REQ_EVT:
    case SMP_OOB_REQ_EVT:
    case SMP_NC_REQ_EVT:
      // The passkey, OOB and numeric comparison events set this flag and then share the path of
      // the plain security request, which enters below without it.
      p_dev_rec->sec_flags |= BTM_SEC_LE_AUTHENTICATED;
      [[fallthrough]];
    case SMP_SEC_REQUEST_EVT:
      bdaddr_copy(btm_sec_cb.pairing_bda, bd_addr);
      p_dev_rec->sec_state = BTM_SEC_STATE_AUTHENTICATING;
      btm_sec_cb.pairing_flags |= BTM_PAIR_FLAGS_LE_ACTIVE;
      p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
      le_callback(event, bd_addr, p_data);
      return 0;
    case SMP_PEER_KEYPR_NOT_EVT:
      le_callback(event, bd_addr, p_data);
      return 0;
    case SMP_COMPLT_EVT: {
      // The application hears of the end first, while pairing_bda and the pairing state still
      // describe this pairing; they are reset further down.
      le_callback(event, bd_addr, p_data);
      const tSMP_CMPL& c = p_data->cmplt;
      if (c.is_pair_cancel && btm_sec_cb.api.p_bond_cancel_cmpl_callback != nullptr) {
        BTM_TRACE_DEBUG("Pairing Cancel completed");
        (*btm_sec_cb.api.p_bond_cancel_cmpl_callback)(0);
      }
      // After a failure the timer is started on the LE handle, so that the link does not stay up
      // just for a pairing that is over. SMP_PAIR_FAIL_UNKNOWN is exempt.
      if (c.reason != SMP_SUCCESS && c.reason != SMP_PAIR_FAIL_UNKNOWN) {
        BTM_TRACE_DEBUG("Pairing failed - prepare to remove ACL");
        l2cu_start_post_bond_timer(p_dev_rec->ble_hci_handle);
      }
      bdaddr_copy(btm_sec_cb.pairing_bda, kNoPairingBda);
      btm_sec_cb.pairing_state = BTM_PAIR_STATE_IDLE;
      btm_sec_cb.pairing_flags = 0;
      if (c.reason == SMP_SUCCESS) {
        p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
        p_dev_rec->sec_state = BTM_SEC_STATE_IDLE;
      } else if (p_dev_rec->sec_state == BTM_SEC_STATE_AUTHENTICATING) {
        // Nothing else will bring the record back: the pairing that marked it is over.
        p_dev_rec->sec_state = BTM_SEC_STATE_IDLE;
      }
      if (all_zero(p_dev_rec->pseudo_addr, BD_ADDR_LEN)) bdaddr_copy(p_dev_rec->pseudo_addr, p_dev_rec->bd_addr);
      btm_sec_dev_rec_cback_event(p_dev_rec, c.reason == SMP_SUCCESS ? BTM_SUCCESS : kLeCompletionFailed, TRUE);
      return 0;
    }
    case kSmpBrKeyReqEvt:
      le_callback(BTM_LE_IO_REQ_EVT, bd_addr, p_data);
      // Drops the link key bit 0x08 from both masks: 0x0F becomes 0x07.
      p_data->io_req.init_keys &= 0x07;
      p_data->io_req.resp_keys &= 0x07;
      return 0;
    default:
      BTM_TRACE_DEBUG("unknown event = %d", event);
      return 0;
  }
}

// ----- LE encryption -----------------------------------------------------------------------------

UINT8 ble_set_encryption(const BD_ADDR bd_addr, UINT8 sec_act, UINT8) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_WARNING("btm_ble_set_encryption (NULL device record!! sec_act=0x%x", sec_act);
    return BTM_WRONG_MODE;
  }
  // The requirement stays in the record. If a pairing follows, btm_ble_io_capabilities_req turns
  // it into the MITM bit of the request.
  if (sec_act == BTM_BLE_SEC_ENCRYPT_MITM) p_rec->security_required |= BTM_SEC_IN_MITM;
  // Only the master can start LE encryption. As slave, each accepted sec_act therefore goes on to
  // SMP_Pair.
  const bool master = le_master(bd_addr);
  bool pair = false;
  switch (sec_act) {
    case BTM_BLE_SEC_ENCRYPT:
      if (master) return btm_ble_start_encrypt(bd_addr, FALSE, nullptr);
      pair = true;
      break;
    case BTM_BLE_SEC_ENCRYPT_NO_MITM:
    case BTM_BLE_SEC_ENCRYPT_MITM:
      if (master) {
        UINT8 act = BTM_BLE_SEC_REQ_ACT_NONE;
        // 0x01 asks for bonding, 0x05 for bonding with MITM (0x01 | 0x04). The check answers with
        // encrypt when the link or the stored key already reaches that level, and then no new
        // pairing is needed.
        btm_ble_link_sec_check(bd_addr, sec_act == BTM_BLE_SEC_ENCRYPT_NO_MITM ? 0x01 : 0x05, &act);
        if (act == BTM_BLE_SEC_REQ_ACT_ENCRYPT) return btm_ble_start_encrypt(bd_addr, FALSE, nullptr);
      }
      pair = true;
      break;
    default:
      return BTM_WRONG_MODE;
  }
  (void)pair;
  if (SMP_Pair(bd_addr) == SMP_STARTED) {
    // While the record is in this state btm_ble_link_sec_check discards further security requests.
    // SMP_COMPLT_EVT brings it back to idle.
    p_rec->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    return BTM_CMD_STARTED;
  }
  return BTM_NO_RESOURCES;
}

// The encryption change of an LE link, after the security manager updated the record's flags.
void ble_link_encrypted(const BD_ADDR bd_addr, UINT8 status) {
  tBTM_SEC_DEV* p_dev_rec = btm_find_dev(bd_addr);
  // Needs the record's encrypted flag besides a good status, since a successful change can also be
  // one that switched encryption off.
  const BOOLEAN encr_enable =
      status == 0 && p_dev_rec != nullptr && (p_dev_rec->sec_flags & BTM_SEC_LE_ENCRYPTED) ? 1 : 0;
  if (p_dev_rec == nullptr) {
    BTM_TRACE_WARNING("btm_ble_link_encrypted (No Device Found!) encr_enable=%d", encr_enable);
    return;
  }
  // Read before SMP is told, because smp_link_encrypted may move the record to another state. It
  // tells an encryption started on its own from one that is a step of a pairing, where the state
  // is authenticating.
  const bool enc_cback = p_dev_rec->sec_state == BTM_SEC_STATE_ENCRYPTING;
  smp_link_encrypted(bd_addr, encr_enable);
  if (p_dev_rec->sec_state == BTM_SEC_STATE_ENCRYPTING) p_dev_rec->sec_state = BTM_SEC_STATE_IDLE;
  // The size is 0 on a new link, so the first encryption takes over the stored key's size. A size
  // already set, as by BTM_BleUpdateLtkSize, is kept.
  if (encr_enable && p_dev_rec->enc_key_size == 0) p_dev_rec->enc_key_size = p_dev_rec->key_size;
  if (p_dev_rec->p_callback != nullptr && enc_cback) {
    if (all_zero(p_dev_rec->pseudo_addr, BD_ADDR_LEN)) bdaddr_copy(p_dev_rec->pseudo_addr, p_dev_rec->bd_addr);
    // Success is reported in both roles, a failure only as master.
    if (encr_enable) btm_sec_dev_rec_cback_event(p_dev_rec, BTM_SUCCESS, TRUE);
    else if (le_master(bd_addr)) btm_sec_dev_rec_cback_event(p_dev_rec, kLeCompletionFailed, TRUE);
  }
  // Runs for success and failure alike, once the record's state is settled.
  btm_ble_gatt_seams.notify_enc_complete(bd_addr);
}

// HCI LE Long Term Key Request: handle, rand, ediv.
void evt_ltk_req(UINT8, const UINT8* p, UINT16) {
  // The handle is the low 12 bits of bytes 0-1, least significant byte first: 01 20 gives 0x2001 &
  // 0x0FFF = 0x001. Rand follows at bytes 2-9 and EDIV at 10-11.
  const UINT16 handle = static_cast<UINT16>((p[0] | (p[1] << 8)) & 0x0FFF);
  ble_sec.enc_handle = handle;
  std::memcpy(ble_sec.enc_rand, p + 2, BT_OCTET8_LEN);
  ble_sec.enc_ediv = static_cast<UINT16>(p[10] | (p[11] << 8));
  tBTM_SEC_DEV* p_dev_rec = btm_find_dev_by_handle(handle);
  if (p_dev_rec == nullptr) {
    BTM_TRACE_ERROR("btm_ble_ltk_request_reply received for unknown device");
    // The controller waits for an answer to the request, so an unknown handle gets a refusal
    // rather than silence.
    btsnd_hcic_ble_ltk_req_neg_reply(handle);
    return;
  }
  // SMP is asked first, since a pairing under way has its own key for the link. If it does not
  // take the request, the stored LTK is tried; with use_stk FALSE the key argument is not read.
  if (!smp_proc_ltk_request(p_dev_rec->bd_addr)) {
    const BT_OCTET16 zero = {};
    btm_ble_ltk_request_reply(p_dev_rec->bd_addr, FALSE, zero);
  }
}

// Turns a raw completion into a tBTM_RAND_ENC for the function whose pointer travelled with the
// command, as gen_step's does. A failure is passed on too, with param_len 0, so that whoever waits
// for the result can end its procedure.
void evt_rand_enc_complete(UINT16 opcode, const UINT8* p, UINT16 len, void* p_cback, UINT8) {
  if (p_cback == nullptr || p == nullptr || len < 1) return;
  tBTM_RAND_ENC rec{};
  rec.status = p[0];
  rec.opcode = opcode;
  if (rec.status == 0) {
    rec.param_len = opcode == kOpLeRand ? kLeRandLen : BT_OCTET16_LEN;
    // An LE Rand answer needs 1 + 8 = 9 bytes, an LE Encrypt answer 1 + 16 = 17.
    if (len < 1 + rec.param_len) {
      // A completion shorter than its opcode's result: no random bytes to hand on.
      rec.status = HCI_ERR_UNSPECIFIED;
      rec.param_len = 0;
    } else {
      std::memcpy(rec.param_buf, p + 1, rec.param_len);
    }
  }
  (*reinterpret_cast<tBTM_RAND_ENC_CB*>(p_cback))(&rec);
}

// ----- Local key hierarchy -----------------------------------------------------------------------

void notify_new_key(UINT8 key_type) {
  // The callback gets pointers into ble_sec, not copies. The identity keys go out as one block, in
  // the layout that BTM_BleLoadLocalKeys takes back.
  if (btm_sec_cb.api.p_le_key_callback == nullptr) return;
  switch (key_type) {
    case BTM_BLE_KEY_TYPE_ID:
      (*btm_sec_cb.api.p_le_key_callback)(key_type, &ble_sec.id_keys);
      break;
    case BTM_BLE_KEY_TYPE_ER:
      (*btm_sec_cb.api.p_le_key_callback)(key_type, ble_sec.er);
      break;
    default:
      BTM_TRACE_ERROR("unknown key type: %d", key_type);
      break;
  }
}

void gen_step(tBTM_RAND_ENC* p);

// The stage is set before the command goes out, so that gen_step knows what the answer is for. The
// function pointer travels as the command's context and comes back through evt_rand_enc_complete.
bool request_rand(UINT8 stage, const char* failure) {
  ble_sec.gen_stage = stage;
  if (btsnd_hcic_ble_rand(reinterpret_cast<void*>(gen_step))) return true;
  BTM_TRACE_ERROR("%s", failure);
  ble_sec.gen_stage = kGenIdle;
  return false;
}

void gen_er_start(void) { request_rand(kGenEr1, "Generating ER failed."); }

// Derives both identity keys from IR: DHK by encrypting 0x03 under it, then IRK by encrypting
// 0x01. SMP_Encrypt gives its result in out before it returns, so the derivation finishes within
// this call. A failure wipes the whole set, IR included, so that no incomplete set is left in use.
void gen_id_keys_from_ir(void) {
  tSMP_ENC out{};
  const UINT8 dhk_pt = kIdPlainDhk;
  if (!SMP_Encrypt(ble_sec.id_keys.ir, BT_OCTET16_LEN, &dhk_pt, 1, &out) || out.opcode != kOpLeEncrypt) {
    std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
    return;
  }
  std::memcpy(ble_sec.id_keys.dhk, out.param_buf, BT_OCTET16_LEN);
  const UINT8 irk_pt = kIdPlainIrk;
  if (!SMP_Encrypt(ble_sec.id_keys.ir, BT_OCTET16_LEN, &irk_pt, 1, &out) || out.opcode != kOpLeEncrypt) {
    BTM_TRACE_ERROR("Generating IRK exception.");
    std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
    gen_er_start();
    return;
  }
  std::memcpy(ble_sec.id_keys.irk, out.param_buf, BT_OCTET16_LEN);
  // The set is complete at this point, so the application can store it and the hook can announce
  // that the IRK is there. ER does not depend on these keys and is generated afterwards.
  notify_new_key(BTM_BLE_KEY_TYPE_ID);
  if (btm_ble_sec_privacy_hooks.local_irk_ready != nullptr) btm_ble_sec_privacy_hooks.local_irk_ready();
  gen_er_start();
}

// Four random numbers of 8 bytes make the two 16-byte roots. kGenIr1 and kGenIr2 fill the halves
// of IR, then the identity keys are derived, then kGenEr1 and kGenEr2 fill ER. Each stage checks
// its answer, stores its half and starts the next step.
void gen_step(tBTM_RAND_ENC* p) {
  const bool ok = p != nullptr && p->status == 0 && p->opcode == kOpLeRand && p->param_len == kLeRandLen;
  switch (ble_sec.gen_stage) {
    case kGenIr1:
      if (!ok) {
        std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
        ble_sec.gen_stage = kGenIdle;
        return;
      }
      std::memcpy(ble_sec.id_keys.ir, p->param_buf, kLeRandLen);
      if (!request_rand(kGenIr2, "Generating IR2 failed.")) std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
      break;
    case kGenIr2:
      // Idle is set before the derivation, because gen_id_keys_from_ir goes on to request the
      // first half of ER and sets kGenEr1. Setting idle afterwards would make that answer be
      // ignored.
      ble_sec.gen_stage = kGenIdle;
      if (!ok) {
        std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
        return;
      }
      std::memcpy(ble_sec.id_keys.ir + kLeRandLen, p->param_buf, kLeRandLen);
      gen_id_keys_from_ir();
      break;
    case kGenEr1:
      if (!ok) {
        BTM_TRACE_ERROR("Generating ER1 exception.");
        ble_sec.gen_stage = kGenIdle;
        return;
      }
      std::memcpy(ble_sec.er, p->param_buf, kLeRandLen);
      request_rand(kGenEr2, "Generating ER2 failed.");
      break;
    case kGenEr2:
      ble_sec.gen_stage = kGenIdle;
      if (!ok) {
        BTM_TRACE_ERROR("Generating ER2 exception.");
        std::memset(ble_sec.er, 0, BT_OCTET16_LEN);
        return;
      }
      std::memcpy(ble_sec.er + kLeRandLen, p->param_buf, kLeRandLen);
      // The application is told only once both halves are in place.
      notify_new_key(BTM_BLE_KEY_TYPE_ER);
      break;
    default:
      break;
  }
}

// BTM_SecRegister: SMP's callback, and the local keys when there are none yet.
void ble_sec_register(void) {
  SMP_Register(btm_proc_smp_cback);
  // Only a controller that does LE can give the random numbers, and only LE uses the keys.
  const bool le_controller = (btm_acl_seams.btm_local_features(0)[kLeFeatureByte] & kLeFeatureBit) != 0;
  // Keys brought in through BTM_BleLoadLocalKeys leave IR non-zero and are kept. Stored keys must
  // therefore be loaded before registration, or a new identity is generated.
  if (le_controller && all_zero(ble_sec.id_keys.ir, BT_OCTET16_LEN)) btm_ble_reset_id();
}

// The authenticated flag follows the key saved last: saving one of a lower level takes the flag
// away again.
void le_key_flags(tBTM_SEC_DEV* p_rec, UINT8 sec_level) {
  p_rec->sec_flags |= BTM_SEC_LE_LINK_KEY_KNOWN;
  if (sec_level == SMP_SEC_AUTHENTICATED) p_rec->sec_flags |= BTM_SEC_LE_LINK_KEY_AUTHED;
  else p_rec->sec_flags &= static_cast<UINT16>(~BTM_SEC_LE_LINK_KEY_AUTHED);
}

}  // namespace

// ----- Keys --------------------------------------------------------------------------------------

void btm_sec_save_le_key(const BD_ADDR bd_addr, UINT8 key_type, tBTM_LE_KEY_VALUE* p_keys,
                         BOOLEAN pass_to_application) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  // BTM_LE_KEY_LID carries no value, so it alone may come with p_keys null.
  if (p_rec == nullptr || (p_keys == nullptr && key_type != BTM_LE_KEY_LID)) {
    BTM_TRACE_ERROR("BLE key type 0x%02x called for Unknown BDA or type: %08x%04x !! (btm_sec_save_le_key)", key_type,
                    (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                    (bd_addr[4] << 8) + bd_addr[5]);
    return;
  }
  switch (key_type) {
    case BTM_LE_KEY_PENC:
      std::memcpy(p_rec->pltk, p_keys->penc_key.ltk, BT_OCTET16_LEN);
      std::memcpy(p_rec->rand, p_keys->penc_key.rand, BT_OCTET8_LEN);
      p_rec->ediv = p_keys->penc_key.ediv;
      // sec_level and key_size are single fields shared with BTM_LE_KEY_LENC, so whichever LTK is
      // saved later sets them for both.
      p_rec->sec_level = p_keys->penc_key.sec_level;
      p_rec->key_size = p_keys->penc_key.key_size;
      p_rec->key_type |= BTM_LE_KEY_PENC;
      le_key_flags(p_rec, p_keys->penc_key.sec_level);
      break;
    case BTM_LE_KEY_PID:
      std::memcpy(p_rec->irk, p_keys->pid_key.irk, BT_OCTET16_LEN);
      p_rec->static_addr_type = p_keys->pid_key.addr_type;
      bdaddr_copy(p_rec->static_addr, p_keys->pid_key.static_addr);
      p_rec->key_type |= BTM_LE_KEY_PID;
      // The IRK and the identity address are written before this and the load, because the
      // resolving list's add command takes both from the record.
      btm_consolidate_dev(p_rec);
      if (btm_ble_sec_privacy_hooks.load_dev != nullptr) btm_ble_sec_privacy_hooks.load_dev(p_rec);
      break;
    case BTM_LE_KEY_PCSRK:
      std::memcpy(p_rec->pcsrk, p_keys->pcsrk_key.csrk, BT_OCTET16_LEN);
      p_rec->srk_sec_level = p_keys->pcsrk_key.sec_level;
      p_rec->counter = p_keys->pcsrk_key.counter;
      p_rec->key_type |= BTM_LE_KEY_PCSRK;
      le_key_flags(p_rec, p_keys->pcsrk_key.sec_level);
      break;
    case BTM_LE_KEY_LENC:
      std::memcpy(p_rec->lltk, p_keys->lenc_key.ltk, BT_OCTET16_LEN);
      p_rec->div = p_keys->lenc_key.div;
      std::memcpy(p_rec->local_rand, p_keys->lenc_key.rand, BT_OCTET8_LEN);
      p_rec->sec_level = p_keys->lenc_key.sec_level;
      p_rec->key_size = p_keys->lenc_key.key_size;
      p_rec->key_type |= BTM_LE_KEY_LENC;
      break;
    case BTM_LE_KEY_LID:
      // Only the type bit is recorded. The key is our own, and the resolving list gets it from
      // btm_ble_local_irk.
      p_rec->key_type |= BTM_LE_KEY_LID;
      if (btm_ble_sec_privacy_hooks.load_dev != nullptr) btm_ble_sec_privacy_hooks.load_dev(p_rec);
      break;
    case BTM_LE_KEY_LCSRK:
      std::memcpy(p_rec->lcsrk, p_keys->lcsrk_key.csrk, BT_OCTET16_LEN);
      p_rec->div = p_keys->lcsrk_key.div;
      p_rec->local_csrk_sec_level = p_keys->lcsrk_key.sec_level;
      p_rec->local_counter = p_keys->lcsrk_key.counter;
      p_rec->key_type |= BTM_LE_KEY_LCSRK;
      break;
    default:
      BTM_TRACE_WARNING("btm_sec_save_le_key (Bad key_type 0x%02x)", key_type);
      return;
  }
  if (pass_to_application && btm_sec_cb.api.p_le_callback != nullptr) {
    tBTM_LE_EVT_DATA cb_data{};
    cb_data.key.key_type = key_type;
    cb_data.key.p_key_value = p_keys;
    (*btm_sec_cb.api.p_le_callback)(BTM_LE_KEY_EVT, bd_addr, &cb_data);
  }
}

BOOLEAN BTM_SecAddBleKey(const BD_ADDR bd_addr, tBTM_LE_KEY_VALUE* p_le_key, UINT8 key_type) {
  const bool known_type = key_type == BTM_LE_KEY_PENC || key_type == BTM_LE_KEY_PID || key_type == BTM_LE_KEY_PCSRK ||
                          key_type == BTM_LE_KEY_LENC || key_type == BTM_LE_KEY_LID || key_type == BTM_LE_KEY_LCSRK;
  // Checked here although the save checks too, because the save returns nothing and the caller
  // needs to know whether the key was taken.
  if (btm_find_dev(bd_addr) == nullptr || !known_type || (p_le_key == nullptr && key_type != BTM_LE_KEY_LID)) {
    BTM_TRACE_WARNING("BTM_SecAddLeKey()  No BT Link Key, Wrong Type: 0x%02x, or No Device record                         for bdaddr: %08x%04x",
                      key_type, (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                      (bd_addr[4] << 8) + bd_addr[5]);
    return FALSE;
  }
  // The application supplied this key itself, so it gets no key event for it.
  btm_sec_save_le_key(bd_addr, key_type, p_le_key, FALSE);
  return TRUE;
}

void btm_sec_clear_ble_keys(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) return;
  // Comes before the wipe, while the record still holds what the controller's entry was made from.
  if (btm_ble_sec_privacy_hooks.remove_dev != nullptr) btm_ble_sec_privacy_hooks.remove_dev(p_rec);
  // With no type bits left, btm_ble_start_encrypt and btm_ble_ltk_request_reply find no stored key
  // to use.
  p_rec->key_type = 0;
  p_rec->sec_flags &= static_cast<UINT16>(~(BTM_SEC_LE_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_AUTHED));
  std::memset(p_rec->irk, 0, BT_OCTET16_LEN);
  std::memset(p_rec->pltk, 0, BT_OCTET16_LEN);
  std::memset(p_rec->pcsrk, 0, BT_OCTET16_LEN);
  std::memset(p_rec->lltk, 0, BT_OCTET16_LEN);
  std::memset(p_rec->lcsrk, 0, BT_OCTET16_LEN);
  std::memset(p_rec->rand, 0, BT_OCTET8_LEN);
  p_rec->ediv = 0;
  std::memset(p_rec->local_rand, 0, BT_OCTET8_LEN);
  p_rec->sec_level = 0;
  p_rec->key_size = 0;
}

BOOLEAN btm_ble_dev_known(const BD_ADDR bd_addr) { return btm_find_dev(bd_addr) != nullptr; }

// Prepares the record for a new LE link and allocates one for a peer met for the first time.
// Handle, role and encryption key size belong to a single link and are set anew each time; keys
// and flags from an earlier bond stay.
void btm_ble_sec_link_up(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p_rec = btm_find_or_alloc_dev(bd_addr);
  if (p_rec == nullptr) return;
  p_rec->ble_hci_handle = le_handle(bd_addr);
  p_rec->device_type |= BT_DEVICE_TYPE_BLE;
  p_rec->role_master = le_master(bd_addr) ? TRUE : FALSE;
  p_rec->enc_key_size = 0;
  if (all_zero(p_rec->pseudo_addr, BD_ADDR_LEN)) bdaddr_copy(p_rec->pseudo_addr, bd_addr);
  // A record kept under the address the peer connected from takes that address's type: a peer
  // first met on its own incoming link was never in the inquiry results that would name it.
  const tACL_CONN* p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_LE);
  if (p_acl != nullptr && bdaddr_cmp(p_acl->active_remote_addr, p_rec->bd_addr) == 0)
    p_rec->ble_addr_type = p_acl->active_remote_addr_type;
}

BOOLEAN btm_get_local_div(const BD_ADDR bd_addr, UINT16* p_div) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  *p_div = 0;
  // A DIV of 0 counts as none, so the caller gets FALSE with the output at 0.
  if (p_rec == nullptr || p_rec->div == 0) return FALSE;
  *p_div = p_rec->div;
  return TRUE;
}

// The output is written only when there is a record; on FALSE it keeps the caller's value.
BOOLEAN btm_ble_get_enc_key_type(const BD_ADDR bd_addr, UINT8* p_key_types) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) return FALSE;
  *p_key_types = p_rec->key_type;
  return TRUE;
}

namespace {

// Passes both counters on at each change, which lets the application store them. They have to
// survive a restart: a peer that checks as BTM_BleVerifySignature does refuses a signature made
// with an old counter.
void report_sign_counters(const tBTM_SEC_DEV* p_rec) {
  BTM_TRACE_DEBUG("local sign counter=%u peer sign counter=%u", p_rec->local_counter, p_rec->counter);
  if (btm_sec_cb.api.p_le_callback == nullptr) return;
  tBTM_LE_EVT_DATA data{};
  data.sign_counters.local_counter = p_rec->local_counter;
  data.sign_counters.peer_counter = p_rec->counter;
  (*btm_sec_cb.api.p_le_callback)(BTM_LE_SIGN_COUNTERS_EVT, p_rec->bd_addr, &data);
}

}  // namespace

// The stored value is the next one to use, so the local counter is raised after a signature is
// made, not before.
void btm_ble_increment_sign_ctr(const BD_ADDR bd_addr, BOOLEAN is_local) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) return;
  if (is_local) p_rec->local_counter++;
  else p_rec->counter++;
  report_sign_counters(p_rec);
}

void btm_ble_conn_addrs(const BD_ADDR peer, UINT8* p_local_type, BD_ADDR local, UINT8* p_peer_type, BD_ADDR peer_addr) {
  // The addresses the link runs under on the air, private ones included.
  BTM_ReadConnectionAddr(peer, local, p_local_type);
  // Without an LE link the peer is described by its record's address type, or as public when there
  // is no record, under the address passed in.
  if (BTM_ReadRemoteConnectionAddr(peer, peer_addr, p_peer_type)) return;
  const tBTM_SEC_DEV* p_rec = btm_find_dev(peer);
  *p_peer_type = p_rec != nullptr ? p_rec->ble_addr_type : kAddrTypePublic;
  bdaddr_copy(peer_addr, peer);
}

// Points into ble_sec instead of giving a copy, so the content changes when the identity keys are
// loaded or generated anew. It is all zero while there are none.
const UINT8* btm_ble_local_irk(void) { return ble_sec.id_keys.irk; }

// Null until installed, so each call through a hook is preceded by a null test.
tBTM_BLE_SEC_PRIVACY_HOOKS btm_ble_sec_privacy_hooks = {nullptr, nullptr, nullptr};

// For the identity keys p_key must hold the complete set as notify_new_key handed it out, for ER
// 16 bytes. The application is not called back for keys it loads.
void BTM_BleLoadLocalKeys(UINT8 key_type, const UINT8* p_key) {
  if (p_key == nullptr) return;
  switch (key_type) {
    case BTM_BLE_KEY_TYPE_ID:
      std::memcpy(&ble_sec.id_keys, p_key, sizeof(ble_sec.id_keys));
      break;
    case BTM_BLE_KEY_TYPE_ER:
      std::memcpy(ble_sec.er, p_key, BT_OCTET16_LEN);
      break;
    default:
      BTM_TRACE_ERROR("unknow local key type: %d", key_type);
      break;
  }
}

void BTM_GetDeviceIDRoot(BT_OCTET16 ir) { std::memcpy(ir, ble_sec.id_keys.ir, BT_OCTET16_LEN); }
void BTM_GetDeviceEncRoot(BT_OCTET16 er) { std::memcpy(er, ble_sec.er, BT_OCTET16_LEN); }
void BTM_GetDeviceDHK(BT_OCTET16 dhk) { std::memcpy(dhk, ble_sec.id_keys.dhk, BT_OCTET16_LEN); }

// Only starts the generation. The identity keys stay zero until the answers have come in through
// gen_step, and ER is renewed in the same run.
void btm_ble_reset_id(void) {
  std::memset(&ble_sec.id_keys, 0, sizeof(ble_sec.id_keys));
  request_rand(kGenIr1, "Generating IR failed.");
}

// ----- The application's answers ----------------------------------------------------------------

void BTM_BleConfirmReply(const BD_ADDR bd_addr, UINT8 res) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("Passkey reply to Unknown device");
    return;
  }
  p_rec->sec_flags |= BTM_SEC_LE_AUTHENTICATED;
  // SMP gets the passkey failure code for a rejected numeric comparison as well.
  SMP_ConfirmReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_PASSKEY_ENTRY_FAIL);
}

void BTM_BlePasskeyReply(const BD_ADDR bd_addr, UINT8 res, UINT32 passkey) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("Passkey reply to Unknown device");
    return;
  }
  p_rec->sec_flags |= BTM_SEC_LE_AUTHENTICATED;
  SMP_PasskeyReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_PASSKEY_ENTRY_FAIL, passkey);
}

void BTM_BleOobDataReply(const BD_ADDR bd_addr, UINT8 res, UINT8 len, const UINT8* p_data) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("BTM_BleOobDataReply() to Unknown device");
    return;
  }
  p_rec->sec_flags |= BTM_SEC_LE_AUTHENTICATED;
  SMP_OobDataReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_OOB_UNAVAILABLE, len, p_data);
}

void BTM_SecurityGrant(const BD_ADDR bd_addr, UINT8 res) {
  SMP_SecurityGrant(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : kSmpSecGrantRefused);
}

void BTM_BleKeyprNotif(const BD_ADDR bd_addr, UINT8 type) { SMP_KeyprNotif(bd_addr, type); }

// ----- Link security -----------------------------------------------------------------------------

UINT8 BTM_BleGetDeviceLTK(const BD_ADDR bd_addr, BT_OCTET16 ltk) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr || !(p_rec->sec_flags & BTM_SEC_LE_LINK_KEY_KNOWN)) {
    // Only the first byte is written on failure, so the caller must go by the result and not by
    // the buffer.
    ltk[0] = 0;
    return BTM_UNKNOWN_ADDR;
  }
  std::memcpy(ltk, p_rec->pltk, BT_OCTET16_LEN);
  return BTM_SUCCESS;
}

// The two transports keep separate sizes. An unknown peer gives 0.
UINT8 BTM_BleReadSecKeySize(const BD_ADDR bd_addr, UINT8 transport) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("BTM_BleReadSecKeySize peer is not connected");
    return 0;
  }
  return transport == BT_TRANSPORT_BR_EDR ? p_rec->br_enc_key_size : p_rec->enc_key_size;
}

// Changes the size in use on the link, not key_size, which belongs to the stored LTK.
void BTM_BleUpdateLtkSize(const BD_ADDR bd_addr, UINT8 key_size) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec != nullptr) p_rec->enc_key_size = key_size;
}

// Reports the link's present security when it is encrypted, else what the stored LTK could give.
// An encrypted link has the encrypted flag plus authenticated or unauthenticated; an unencrypted
// one with an LTK has one of the latter two alone. With neither, both outputs stay 0 and the
// result is still TRUE.
BOOLEAN BTM_GetLeSecurityState(const BD_ADDR bd_addr, UINT8* p_le_dev_sec_flags, UINT8* p_le_key_size) {
  *p_le_dev_sec_flags = 0;
  *p_le_key_size = 0;
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("BTM_GetLeSecurityState() fails");
    return FALSE;
  }
  if (le_handle(bd_addr) == BTM_SEC_INVALID_HANDLE) {
    BTM_TRACE_ERROR("BTM_GetLeSecurityState() this is not LE device");
    return FALSE;
  }
  if (p_rec->sec_flags & BTM_SEC_LE_ENCRYPTED) {
    *p_le_key_size = p_rec->enc_key_size;
    *p_le_dev_sec_flags = (p_rec->sec_flags & BTM_SEC_LE_AUTHENTICATED)
                              ? (BTM_BLE_SEC_FLAG_ENCRYPTED | BTM_BLE_SEC_FLAG_AUTH)
                              : (BTM_BLE_SEC_FLAG_ENCRYPTED | BTM_BLE_SEC_FLAG_UNAUTH);
  } else if (p_rec->key_type & BTM_LE_KEY_PENC) {
    *p_le_key_size = p_rec->key_size;
    *p_le_dev_sec_flags = (p_rec->sec_flags & BTM_SEC_LE_LINK_KEY_AUTHED) ? BTM_BLE_SEC_FLAG_AUTH : BTM_BLE_SEC_FLAG_UNAUTH;
  }
  return TRUE;
}

BOOLEAN BTM_BleSecurityProcIsRunning(const BD_ADDR bd_addr) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  return p_rec != nullptr &&
         (p_rec->sec_state == BTM_SEC_STATE_AUTHENTICATING || p_rec->sec_state == BTM_SEC_STATE_ENCRYPTING);
}

void btm_ble_link_sec_check(const BD_ADDR bd_addr, UINT8 auth_req, UINT8* p_sec_req_act) {
  *p_sec_req_act = BTM_BLE_SEC_REQ_ACT_NONE;
  const tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("btm_ble_link_sec_check received for unknown device");
    return;
  }
  // A running pairing or encryption may change the level compared below, so a request that arrives
  // meanwhile is discarded.
  if (p_rec->sec_state == BTM_SEC_STATE_AUTHENTICATING || p_rec->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    *p_sec_req_act = BTM_BLE_SEC_REQ_ACT_DISCARD;
    return;
  }
  // The decision compares the level asked for with the level at hand, so it relies on the SMP_SEC_
  // values rising with strength. With an unauthenticated LTK, an auth_req of 0x01 gives encrypt,
  // while 0x05 asks for MITM and gives pair.
  const UINT8 req_sec_level = (auth_req & kAuthMitm) ? SMP_SEC_AUTHENTICATED : SMP_SEC_UNAUTHENTICATE;
  UINT8 cur_sec_level = SMP_SEC_NONE;
  // An encrypted link is judged by its own flags; the stored key counts only while the link is not
  // encrypted.
  if (p_rec->sec_flags & BTM_SEC_LE_ENCRYPTED) {
    cur_sec_level = (p_rec->sec_flags & BTM_SEC_LE_AUTHENTICATED) ? SMP_SEC_AUTHENTICATED : SMP_SEC_UNAUTHENTICATE;
  } else if ((p_rec->key_type & BTM_LE_KEY_PENC) && p_rec->key_size >= SMP_GetMinEncKeySize()) {
    // An LTK shorter than the smallest key size allowed now does not count.
    cur_sec_level = p_rec->sec_level;
  }
  *p_sec_req_act = cur_sec_level >= req_sec_level ? BTM_BLE_SEC_REQ_ACT_ENCRYPT : BTM_BLE_SEC_REQ_ACT_PAIR;
  BTM_TRACE_DEBUG("cur_sec_level=%d req_sec_level=%d sec_req_act=%d", cur_sec_level, req_sec_level, *p_sec_req_act);
}

// Starts encryption with the STK handed in, or else with the peer's stored LTK. BTM_CMD_STARTED
// means that the command went out; the outcome comes later through ble_link_encrypted.
UINT8 btm_ble_start_encrypt(const BD_ADDR bda, BOOLEAN use_stk, const BT_OCTET16 stk) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bda);
  const UINT16 handle = le_handle(bda);
  if (p_rec == nullptr || handle == BTM_SEC_INVALID_HANDLE) {
    BTM_TRACE_ERROR("Link is not active, can not encrypt!");
    return BTM_WRONG_MODE;
  }
  if (p_rec->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    BTM_TRACE_WARNING("Link Encryption is active, Busy!");
    return BTM_BUSY;
  }
  ble_sec.enc_handle = handle;
  BOOLEAN sent;
  if (use_stk) {
    // An STK is not a stored key that rand and EDIV could name, so both go out as zero.
    const BT_OCTET8 zero_rand = {};
    sent = btsnd_hcic_ble_start_enc(handle, zero_rand, 0, stk);
  } else if ((p_rec->key_type & BTM_LE_KEY_PENC) && p_rec->key_size >= SMP_GetMinEncKeySize()) {
    sent = btsnd_hcic_ble_start_enc(handle, p_rec->rand, p_rec->ediv, p_rec->pltk);
  } else {
    BTM_TRACE_ERROR("No key available to encrypt the link");
    return BTM_NO_RESOURCES;
  }
  if (!sent) return BTM_NO_RESOURCES;
  // During a pairing the state is authenticating and stays so. ble_link_encrypted then does not
  // call the record's callback, which SMP_COMPLT_EVT does at the end of the pairing.
  if (p_rec->sec_state == BTM_SEC_STATE_IDLE) p_rec->sec_state = BTM_SEC_STATE_ENCRYPTING;
  return BTM_CMD_STARTED;
}

namespace {

// Only the key the LTK request names is the answer: a peer asking under another EDIV and Rand
// holds another key (or none of ours). A Secure Connections key goes by EDIV and Rand zero (its
// record may still hold a DIV: the one our signing key was made from).
bool request_names_local_key(const tBTM_SEC_DEV* p_rec) {
  if (std::memcmp(p_rec->local_rand, ble_sec.enc_rand, BT_OCTET8_LEN) != 0) return false;
  if (all_zero(p_rec->local_rand, BT_OCTET8_LEN)) return ble_sec.enc_ediv == 0;
  BT_OCTET16 dhk;
  BTM_GetDeviceDHK(dhk);
  UINT16 dm = 0;
  if (!smp_calc_dm(dhk, ble_sec.enc_rand, &dm)) return false;
  // EDIV is the DIV masked with DM, which comes from DHK and rand, so a second XOR recovers it:
  // EDIV 0xB9F9 with DM 0xABCD gives DIV 0x1234.
  return static_cast<UINT16>(ble_sec.enc_ediv ^ dm) == p_rec->div;
}

}  // namespace

// Answers with the STK when one is handed in, with our own LTK when it is long enough and is the
// one requested, and otherwise with a refusal, so a request for a known peer does not stay open.
// rand and EDIV are not parameters: they come from the request saved by evt_ltk_req.
void btm_ble_ltk_request_reply(const BD_ADDR bda, BOOLEAN use_stk, const BT_OCTET16 stk) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(bda);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("btm_ble_ltk_request_reply received for unknown device");
    return;
  }
  const UINT16 handle = le_handle(bda);
  ble_sec.enc_handle = handle;
  ble_sec.key_size = p_rec->key_size;
  BTM_TRACE_DEBUG("key size = %d", p_rec->key_size);
  if (use_stk) {
    btsnd_hcic_ble_ltk_req_reply(handle, stk);
  } else if ((p_rec->key_type & BTM_LE_KEY_LENC) && p_rec->key_size >= SMP_GetMinEncKeySize() &&
             request_names_local_key(p_rec)) {
    btsnd_hcic_ble_ltk_req_reply(handle, p_rec->lltk);
  } else {
    btsnd_hcic_ble_ltk_req_neg_reply(handle);
  }
}

// ----- Signing -----------------------------------------------------------------------------------

BOOLEAN BTM_BleDataSignature(const BD_ADDR bd_addr, const UINT8* p_text, UINT16 len,
                             UINT8 signature[BTM_BLE_AUTH_SIGN_LEN]) {
  // The signature is the counter followed by the MAC, and the MAC covers the text with the counter
  // appended. The text is therefore copied into one buffer with room for both.
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("data signing can not be done from unknow device");
    return FALSE;
  }
  if (p_text == nullptr && len != 0) return FALSE;
  auto* p_buf = static_cast<UINT8*>(GKI_getbuf(static_cast<UINT16>(len + BTM_BLE_SIGN_COUNTER_LEN)));
  if (p_buf == nullptr) return FALSE;
  if (len != 0) std::memcpy(p_buf, p_text, len);
  UINT8 counter[BTM_BLE_SIGN_COUNTER_LEN];
  // Least significant byte first: a counter of 0x00000102 starts with 02 01.
  for (int i = 0; i < BTM_BLE_SIGN_COUNTER_LEN; ++i) counter[i] = static_cast<UINT8>(p_rec->local_counter >> (8 * i));
  std::memcpy(p_buf + len, counter, BTM_BLE_SIGN_COUNTER_LEN);
  std::memcpy(signature, counter, BTM_BLE_SIGN_COUNTER_LEN);
  const BOOLEAN ok = AES128_CMAC(p_rec->lcsrk, p_buf, static_cast<UINT16>(len + BTM_BLE_SIGN_COUNTER_LEN),
                                 BTM_CMAC_TLEN_SIZE, signature + BTM_BLE_SIGN_COUNTER_LEN);
  // Raised only when the MAC was made, so a failure does not use up a counter value.
  if (ok) btm_ble_increment_sign_ctr(bd_addr, TRUE);
  GKI_freebuf(p_buf);
  return ok;
}

BOOLEAN BTM_BleVerifySignature(const BD_ADDR bd_addr, const UINT8* p_orig, UINT16 len, UINT32 counter,
                               const UINT8* p_comp) {
  // The MAC is taken over exactly len bytes of p_orig, so for a signature laid out as in
  // BTM_BleDataSignature the counter must already follow the text there. The counter argument
  // serves the check against old values and the update at the end.
  tBTM_SEC_DEV* p_rec = btm_find_dev(bd_addr);
  if (p_rec == nullptr || !(p_rec->key_type & BTM_LE_KEY_PCSRK)) {
    BTM_TRACE_ERROR("can not verify signature for unknown device");
    return FALSE;
  }
  // The last counter value could not be moved past: taken once, it would be taken again.
  if (counter < p_rec->counter || counter == kSignCounterLast) {
    // With 5 stored, 4 is refused here, while 5 and 9 go on to the MAC.
    BTM_TRACE_ERROR("signature received with out dated sign counter");
    return FALSE;
  }
  if (p_orig == nullptr || p_comp == nullptr) {
    BTM_TRACE_ERROR("No signature to verify");
    return FALSE;
  }
  UINT8 mac[BTM_CMAC_TLEN_SIZE];
  if (!AES128_CMAC(p_rec->pcsrk, p_orig, len, BTM_CMAC_TLEN_SIZE, mac) ||
      std::memcmp(mac, p_comp, BTM_CMAC_TLEN_SIZE) != 0) {
    // The stored counter is left alone, so a wrong signature with a high counter cannot shut out
    // the peer's next good one.
    return FALSE;
  }
  // Past the counter taken, not one past the stored one: a gap moves the floor with it, so no
  // write signed below it is taken later.
  p_rec->counter = counter + 1;
  report_sign_counters(p_rec);
  return TRUE;
}

namespace {
void default_notify_enc_complete(const BD_ADDR) {}
}  // namespace

// Starts with a function that does nothing, so ble_link_encrypted can call the seam without a null
// test.
tBTM_BLE_GATT_SEAMS btm_ble_gatt_seams = {default_notify_enc_complete};
void btm_ble_gatt_seams_reset(void) { btm_ble_gatt_seams.notify_enc_complete = default_notify_enc_complete; }

void btm_ble_sec_install_seams(void) {
  btu_seams.ble_ltk_req = evt_ltk_req;
  btu_seams.ble_rand_enc_complete = evt_rand_enc_complete;
  btm_sec_seams.smp_pair = SMP_Pair;
  btm_sec_seams.smp_pair_cancel = SMP_PairCancel;
  btm_sec_seams.btm_ble_set_encryption = ble_set_encryption;
  btm_sec_seams.btm_ble_link_encrypted = ble_link_encrypted;
  btm_sec_seams.btm_ble_sec_register = ble_sec_register;
  // Wipes the local keys along with the rest of the block, so this has to run before keys are
  // loaded or generated.
  std::memset(&ble_sec, 0, sizeof(ble_sec));
}
