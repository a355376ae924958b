// The client's security before a read or write goes out: from the operation's requirement and
// the link's security it goes at once, is signed, or waits in the link's queue while the link is
// encrypted (or its key upgraded); signing of outgoing signed writes and verification of
// incoming ones.
#include <cstring>

#include "stack/btm/btm_ble_sec.h"
#include "stack/btu/btm_vsc.h"
#include "stack/gatt/gatt_int.h"

namespace {

// Security actions of a link (sec_act).
constexpr UINT8 GATT_SEC_ENCRYPT = 3;
constexpr UINT8 GATT_SEC_ENCRYPT_NO_MITM = 4;
constexpr UINT8 GATT_SEC_ENCRYPT_MITM = 5;
constexpr UINT8 GATT_SEC_ENC_PENDING = 6;

// BTM's security flags as GATT reads them.
constexpr UINT8 kFlagAuthed = 0x02;
constexpr UINT8 kFlagEncrypted = 0x04;
constexpr UINT8 kFlagLkeyKnown = 0x10;
constexpr UINT8 kFlagLkeyAuthed = 0x20;
constexpr UINT8 kLocalCsrkKey = 0x40;  // key type bit: we hold a signing key for the peer

constexpr UINT8 kSmpAuthBond = 0x01;
constexpr UINT8 kSmpAuthMitm = 0x04;
constexpr UINT16 kSignedWriteOverhead = 1 + 2 + GATT_AUTH_SIGN_LEN;  // op code, handle, signature
constexpr UINT16 kSignCounterLen = 4;
constexpr UINT16 kMacLen = 8;

// BTM's encryption actions, indexed by ours - GATT_SEC_ENCRYPT; BTM reads the action through the
// reference it is given.
UINT8 g_btm_actions[] = {BTM_BLE_SEC_ENCRYPT, BTM_BLE_SEC_ENCRYPT_NO_MITM, BTM_BLE_SEC_ENCRYPT_MITM};

UINT8 raw_sec_flags(tGATT_LINK* p_tcb) {
  UINT8 flags = 0;
  if (!gatt_btm_seams.get_security_flags(p_tcb->peer_bda, &flags, p_tcb->transport)) flags = 0;
  return flags;
}

tGATT_ATTR_VALUE* write_rec(tGATT_CL_OP* p_clcb) { return reinterpret_cast<tGATT_ATTR_VALUE*>(p_clcb->p_attr_buf); }

UINT8 decide_sec_action(tGATT_CL_OP* p_clcb) {
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  const UINT8 req = p_clcb->auth_req;
  if (req == GATT_AUTH_REQ_NONE) return GATT_SEC_OK;
  const UINT8 flags = raw_sec_flags(p_tcb);
  const bool mitm = req == GATT_AUTH_REQ_MITM || req == GATT_AUTH_REQ_SIGNED_MITM;
  UINT8 btm_act = BTM_BLE_SEC_REQ_ACT_NONE;
  gatt_btm_seams.link_sec_check(p_tcb->peer_bda, static_cast<UINT8>(kSmpAuthBond | (mitm ? kSmpAuthMitm : 0)), &btm_act);
  if (btm_act == BTM_BLE_SEC_REQ_ACT_DISCARD) return GATT_SEC_ENC_PENDING;
  const bool encrypted = (flags & kFlagEncrypted) != 0;
  switch (req) {
    case GATT_AUTH_REQ_NO_MITM:
      if (!encrypted) return GATT_SEC_ENCRYPT_NO_MITM;
      break;
    case GATT_AUTH_REQ_MITM:
      if (!(flags & (kFlagLkeyKnown | kFlagEncrypted)) || !(flags & kFlagAuthed)) return GATT_SEC_ENCRYPT_MITM;
      break;
    case GATT_AUTH_REQ_SIGNED_NO_MITM:
      if (!encrypted && !(flags & kFlagLkeyKnown)) return GATT_SEC_ENCRYPT_NO_MITM;
      break;
    case GATT_AUTH_REQ_SIGNED_MITM:
      if (!(flags & kFlagLkeyAuthed) && (!encrypted || !(flags & kFlagAuthed))) return GATT_SEC_ENCRYPT_MITM;
      break;
    default:
      break;
  }
  if (encrypted) return GATT_SEC_OK;
  const bool signable = (req == GATT_AUTH_REQ_SIGNED_NO_MITM || req == GATT_AUTH_REQ_SIGNED_MITM) &&
                        p_clcb->operation == GATTC_OPTYPE_WRITE && p_clcb->op_subtype == GATT_WRITE_NO_RSP &&
                        p_tcb->transport == BT_TRANSPORT_LE;
  if (signable) {
    UINT8 key_types = 0;
    if (gatt_btm_seams.get_enc_key_type(p_tcb->peer_bda, &key_types) && (key_types & kLocalCsrkKey))
      return GATT_SEC_SIGN_DATA;
  }
  return GATT_SEC_ENCRYPT;
}

void sec_check_done(BOOLEAN success, tGATT_CL_OP* p_clcb, UINT8 sec_act) {
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  if (GKI_queue_is_empty(&p_tcb->pending_enc_clcb)) p_tcb->sec_act = GATT_SEC_NONE;
  if (!success) {
    gatt_end_operation(p_clcb, GATT_AUTH_FAIL, nullptr);
    return;
  }
  if (p_clcb->operation == GATTC_OPTYPE_WRITE) gatt_act_write(p_clcb, sec_act);
  else gatt_act_read(p_clcb, p_clcb->counter);
}

bool enqueue_op(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb) {
  auto* p_entry = static_cast<tGATT_CL_OP**>(GKI_getbuf(sizeof(tGATT_CL_OP*)));
  if (p_entry == nullptr) return false;
  GATT_TRACE_DEBUG("enqueue a new pending encryption channel clcb");
  *p_entry = p_clcb;
  GKI_enqueue(&p_tcb->pending_enc_clcb, p_entry);
  return true;
}

void remove_op(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb) {
  for (void* p = GKI_getfirst(&p_tcb->pending_enc_clcb); p != nullptr; p = GKI_getnext(p)) {
    if (*static_cast<tGATT_CL_OP**>(p) != p_clcb) continue;
    GKI_remove_from_queue(&p_tcb->pending_enc_clcb, p);
    GKI_freebuf(p);
    return;
  }
}

tGATT_CL_OP* dequeue_op(tGATT_LINK* p_tcb) {
  auto* p_entry = static_cast<tGATT_CL_OP**>(GKI_dequeue(&p_tcb->pending_enc_clcb));
  if (p_entry == nullptr) return nullptr;
  tGATT_CL_OP* p_clcb = *p_entry;
  GKI_freebuf(p_entry);
  return p_clcb;
}

void sign_write(tGATT_CL_OP* p_clcb) {
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  tGATT_ATTR_VALUE* p_rec = write_rec(p_clcb);
  // Signing holds nothing on the link. Left at "ok", the next operation's action would not be
  // stored, and a MITM encryption it starts would pass without its authentication check; set over
  // an encryption in progress, it would let the next operation start a second one.
  if (GKI_queue_is_empty(&p_tcb->pending_enc_clcb)) p_tcb->sec_act = GATT_SEC_NONE;
  // Op code, handle and signature must still fit the MTU: a longer value is refused, not cut.
  if (p_rec == nullptr || p_rec->len > p_tcb->payload_size - kSignedWriteOverhead) {
    gatt_end_operation(p_clcb, GATT_ILLEGAL_PARAMETER, nullptr);
    return;
  }
  const UINT16 data_len = static_cast<UINT16>(p_rec->len + 3);
  auto* p_data = static_cast<UINT8*>(GKI_getbuf(data_len));
  if (p_data == nullptr) {
    gatt_end_operation(p_clcb, GATT_NO_RESOURCES, nullptr);
    return;
  }
  p_data[0] = GATT_SIGN_CMD_WRITE;
  att_put16(p_data + 1, p_rec->handle);
  if (p_rec->len != 0) std::memcpy(p_data + 3, p_rec->value, p_rec->len);
  UINT8 signature[GATT_AUTH_SIGN_LEN];
  const BOOLEAN signed_ok = gatt_btm_seams.data_signature(p_tcb->peer_bda, p_data, data_len, signature);
  GKI_freebuf(p_data);
  if (!signed_ok) {
    gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, nullptr);
    return;
  }
  std::memcpy(p_rec->value + p_rec->len, signature, GATT_AUTH_SIGN_LEN);
  p_rec->len = static_cast<UINT16>(p_rec->len + GATT_AUTH_SIGN_LEN);
  p_tcb->ch_state = GATT_CH_OPEN;
  gatt_act_write(p_clcb, GATT_SEC_SIGN_DATA);
}

}  // namespace

BOOLEAN gatt_security_check_start(tGATT_CL_OP* p_clcb) {
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  const UINT8 old_act = p_tcb->sec_act;
  const UINT8 act = decide_sec_action(p_clcb);
  GATT_TRACE_DEBUG("gatt_security_check_start: gatt_sec_act = %d", act);
  if (old_act == GATT_SEC_NONE) p_tcb->sec_act = act;
  switch (act) {
    case GATT_SEC_SIGN_DATA:
      GATT_TRACE_DEBUG("gatt_security_check_start: Do data signing");
      sign_write(p_clcb);
      break;
    case GATT_SEC_ENCRYPT:
    case GATT_SEC_ENCRYPT_NO_MITM:
    case GATT_SEC_ENCRYPT_MITM: {
      // The operation is queued before BTM is asked: BTM may report the result before it returns.
      if (!enqueue_op(p_tcb, p_clcb)) {
        if (old_act == GATT_SEC_NONE) p_tcb->sec_act = GATT_SEC_NONE;
        return FALSE;
      }
      if (old_act < GATT_SEC_ENCRYPT) {
        GATT_TRACE_DEBUG("gatt_security_check_start: Encrypt now or key upgreade first");
        const UINT8 tcb_idx = p_tcb->tcb_idx;
        const UINT8 btm_status = gatt_btm_seams.set_encryption(p_tcb->peer_bda, p_tcb->transport, gatt_enc_cmpl_cback,
                                                               &g_btm_actions[act - GATT_SEC_ENCRYPT]);
        if (btm_status != BTM_SUCCESS && btm_status != BTM_CMD_STARTED) {
          GATT_TRACE_ERROR("gatt_security_check_start BTM_SetEncryption failed btm_status=%d", btm_status);
          if (gatt_get_tcb_by_idx(tcb_idx) == p_tcb) {
            remove_op(p_tcb, p_clcb);
            p_tcb->sec_act = GATT_SEC_NONE;
            p_tcb->ch_state = GATT_CH_OPEN;
          }
          return FALSE;
        }
      }
      break;
    }
    case GATT_SEC_ENC_PENDING:
      GATT_TRACE_DEBUG("gatt_add_pending_new_srv_start");
      if (!enqueue_op(p_tcb, p_clcb)) return FALSE;
      break;
    default:
      sec_check_done(TRUE, p_clcb, act);
      break;
  }
  return TRUE;
}

void gatt_enc_cmpl_cback(const BD_ADDR bd_addr, UINT8 transport, void* /*p_ref_data*/, UINT8 result) {
  GATT_TRACE_DEBUG("gatt_enc_cmpl_cback");
  tGATT_LINK* p_tcb = gatt_link_find(bd_addr, transport);
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("enc callback for unknown bd_addr");
    return;
  }
  if (p_tcb->sec_act == GATT_SEC_ENC_PENDING) return;
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  tGATT_CL_OP* p_clcb = dequeue_op(p_tcb);
  if (p_clcb == nullptr) {
    GATT_TRACE_ERROR("Unknown operation encryption completed");
    return;
  }
  BOOLEAN success = result == BTM_SUCCESS;
  if (p_tcb->sec_act == GATT_SEC_ENCRYPT_MITM && !(raw_sec_flags(p_tcb) & kFlagAuthed)) success = FALSE;
  const UINT16 waiting = p_tcb->pending_enc_clcb.count;
  if (p_clcb->in_use) sec_check_done(success, p_clcb, p_tcb->sec_act);
  // The next operation still in use runs its own check now that the link's security changed.
  for (UINT16 i = 0; i < waiting; ++i) {
    if (gatt_get_tcb_by_idx(tcb_idx) != p_tcb) return;
    tGATT_CL_OP* p_next = dequeue_op(p_tcb);
    if (p_next == nullptr) return;
    if (!p_next->in_use) continue;
    if (!gatt_security_check_start(p_next)) gatt_end_operation(p_next, GATT_NO_RESOURCES, nullptr);
    return;
  }
}

void gatt_notify_enc_complete(const BD_ADDR bd_addr) {
  tGATT_LINK* p_tcb = gatt_link_find(bd_addr, BT_TRANSPORT_LE);
  if (p_tcb == nullptr) {
    GATT_TRACE_DEBUG("notify GATT for encryption completion of unknown device");
    return;
  }
  if (p_tcb->sec_act != GATT_SEC_ENC_PENDING) return;
  p_tcb->sec_act = GATT_SEC_NONE;
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  const UINT16 waiting = p_tcb->pending_enc_clcb.count;
  for (UINT16 i = 0; i < waiting; ++i) {
    if (gatt_get_tcb_by_idx(tcb_idx) != p_tcb) return;
    tGATT_CL_OP* p_clcb = dequeue_op(p_tcb);
    if (p_clcb == nullptr) return;
    if (p_clcb->in_use && !gatt_security_check_start(p_clcb)) gatt_end_operation(p_clcb, GATT_NO_RESOURCES, nullptr);
  }
}

UINT8 gatt_get_link_encrypt_status(tGATT_LINK* p_tcb) {
  const UINT8 flags = raw_sec_flags(p_tcb);
  UINT8 status = GATT_NOT_ENCRYPTED;
  if ((flags & kFlagEncrypted) && (flags & kFlagLkeyKnown))
    status = (flags & kFlagAuthed) ? GATT_SUCCESS : GATT_ENCRYPED_NO_MITM;
  GATT_TRACE_DEBUG("gatt_get_link_encrypt_status status=0x%x", status);
  return status;
}

void gatt_check_signed_write(tGATT_LINK* p_tcb, BT_HDR* p_buf) {
  const UINT16 len = p_buf->len;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  // Op code, handle and the signature at least: anything shorter has nothing to verify.
  if (len < 1 + 2 + GATT_AUTH_SIGN_LEN) {
    GATT_TRACE_ERROR("signed write of %d bytes dropped", len);
    return;
  }
  const UINT8* p_counter = p + len - kMacLen - kSignCounterLen;
  const UINT32 counter = static_cast<UINT32>(p_counter[0] | (p_counter[1] << 8) | (p_counter[2] << 16)) |
                         (static_cast<UINT32>(p_counter[3]) << 24);
  if (!gatt_btm_seams.verify_signature(p_tcb->peer_bda, p, static_cast<UINT16>(len - kMacLen), counter,
                                       p + len - kMacLen)) {
    GATT_TRACE_ERROR("Signature Verification Failed, data ignored");
    return;
  }
  gatt_sr_dispatch(p_tcb, GATT_SIGN_CMD_WRITE, static_cast<UINT16>(len - 1), p + 1);
}
