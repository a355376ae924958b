// The device manager between BTM's security manager and the application: the callbacks it
// registers with BTM turn into security events (or are answered through the DM call-outs), and the
// application's replies go back to BTM.
#include <algorithm>
#include <cstring>

#include "bta/dm/bta_dm_core.h"

// BTA service id -> BTM service id.
const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[31] = {
    0, 1, 3, 9, 2, 10, 19, 6, 7, 4, 12, 25, 15, 17, 16, 30, 27, 29, 22, 27, 31, 8, 18, 34, 34, 38, 31, 41, 42, 43, 40,
};

namespace {

// UINT8 is one byte wide, so sizeof gives the entry count, 31. It bounds each loop over the table
// and also serves as the "not found" value in authorize_cback, so the table must keep one-byte
// entries.
constexpr int kNumBtaServices = sizeof(bta_service_id_to_btm_srv_id_lkup_tbl);
// BTM's answers to its callbacks.
constexpr UINT8 kPending = BTM_CMD_STARTED;
// The LE callback and the replies use this value for "accepted" or "handled"; kPending instead
// tells BTM that the answer comes later through one of the reply actions.
constexpr UINT8 kDone = BTM_SUCCESS;
constexpr UINT8 kRefused = BTM_NOT_AUTHORIZED;
// An LE pairing failure reports the SMP reason moved past the HCI error codes.
constexpr UINT8 kSmpFailBase = 0x4D;

// The callback runs synchronously and gets a pointer to a record on the caller's stack, so a
// receiver must copy whatever it needs after returning. With no callback registered the event is
// dropped.
void raise(UINT8 event, tBTA_DM_SEC* p_data) {
  if (bta_dm_cb.p_sec_cback != nullptr) bta_dm_cb.p_sec_cback(event, p_data);
}

// At most 248 bytes of a name that BTM may hand over unterminated; always NUL-terminated.
void copy_name(BD_NAME dst, const UINT8* src) {
  // The size is taken from the array type, because dst is only a pointer inside this function.
  // Clearing the whole buffer first supplies the terminator and leaves a null source as an empty
  // name.
  std::memset(dst, 0, sizeof(BD_NAME));
  if (src == nullptr) return;
  for (int i = 0; i < BD_NAME_LEN && src[i] != 0; ++i) dst[i] = src[i];
}

// The mask is 64 bits in two words, so ids up to 63 fit. BTM id 43, the largest in the table,
// lands in word 1 as bit 11, that is 0x800.
void set_trusted(UINT32 mask[2], UINT8 btm_id) { mask[btm_id / 32] |= 1u << (btm_id % 32); }

// ----- Name path ------------------------------------------------------------------------------

// Raises a name-path event (2, 10, 11, 12, 26) with the values the DM stored for it.
void raise_named(UINT8 event, const BD_ADDR peer, const DEV_CLASS dc, const UINT8* name) {
  // The peer, class and name come in as arguments, but the number and the SSP flags are read from
  // bta_dm_cb at the time of raising. sp_cback must therefore store them before it calls
  // name_path.
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  if (event == BTA_DM_PIN_REQ_EVT) {
    bdaddr_copy(sec.pin_req.bd_addr, peer);
    std::memcpy(sec.pin_req.dev_class, dc, DEV_CLASS_LEN);
    copy_name(sec.pin_req.bd_name, name);
  } else {
    bdaddr_copy(sec.cfm_req.bd_addr, peer);
    std::memcpy(sec.cfm_req.dev_class, dc, DEV_CLASS_LEN);
    copy_name(sec.cfm_req.bd_name, name);
    // The passkey request and remote OOB events leave num_val at zero, since BTM gives no number
    // with them.
    if (event == BTA_DM_SP_CFM_REQ_EVT || event == BTA_DM_SP_KEY_NOTIF_EVT) sec.cfm_req.num_val = bta_dm_cb.num_val;
    if (event == BTA_DM_SP_CFM_REQ_EVT) {
      sec.cfm_req.just_works = bta_dm_cb.just_works;
      sec.cfm_req.loc_auth_req = bta_dm_cb.loc_auth_req;
      sec.cfm_req.rmt_auth_req = bta_dm_cb.rmt_auth_req;
    }
  }
  raise(event, &sec);
}

// Second half of name_path: BTM calls this when the remote name request ends, and the event parked
// in bta_dm_cb goes out. A call that finds nothing pending is ignored, so one parked event is
// raised at most once.
void name_cback(void* p_data) {
  if (!bta_dm_cb.name_pending) return;
  // Cleared before raising, so that an event arriving from within the application's callback can
  // start a name request of its own.
  bta_dm_cb.name_pending = FALSE;
  const auto* p = static_cast<const tBTM_REMOTE_DEV_NAME*>(p_data);
  // A failed request still raises the event, with an empty name, because the pairing waits for the
  // application's reply and would otherwise stall.
  const UINT8* name = (p != nullptr && p->status == BTM_SUCCESS) ? p->remote_bd_name : nullptr;
  raise_named(bta_dm_cb.pin_evt, bta_dm_cb.pin_bd_addr, bta_dm_cb.pin_dev_class, name);
}

// Without a name the event waits for one; one pairing's name request at a time. Another peer's
// event meanwhile goes out at once with what BTM knows of it, rather than taking over the
// request (which would lose the first event and give the second the wrong name).
void name_path(UINT8 event, const BD_ADDR peer, const DEV_CLASS dc, const UINT8* name, BOOLEAN is_pin) {
  if (name != nullptr && name[0] != 0) {
    raise_named(event, peer, dc, name);
    return;
  }
  if (bta_dm_cb.name_pending) {
    // For the same peer the newer event and class replace the parked ones, so the request already
    // running serves them and no second one is started.
    if (bdaddr_cmp(bta_dm_cb.pin_bd_addr, peer) == 0) {
      std::memcpy(bta_dm_cb.pin_dev_class, dc, DEV_CLASS_LEN);
      bta_dm_cb.pin_evt = event;
    } else {
      raise_named(event, peer, dc, bta_dm_btm.BTM_SecReadDevName(peer));
    }
    return;
  }
  // The peer, class, event and pending flag are all stored before BTM is called, since name_cback
  // depends on them and drops its result while the flag is clear.
  bdaddr_copy(bta_dm_cb.pin_bd_addr, peer);
  std::memcpy(bta_dm_cb.pin_dev_class, dc, DEV_CLASS_LEN);
  bta_dm_cb.pin_evt = event;
  bta_dm_cb.name_pending = TRUE;
  if (bta_dm_btm.BTM_ReadRemoteDeviceName(peer, name_cback, BT_TRANSPORT_BR_EDR) == BTM_CMD_STARTED) return;
  // No callback will follow a request that didn't start. Leaving the flag set would make later
  // events from this peer wait for a name that never comes.
  bta_dm_cb.name_pending = FALSE;
  if (is_pin) {
    APPL_TRACE_WARNING(" bta_dm_pin_cback() -> Failed to start Remote Name Request  ");
  } else {
    APPL_TRACE_WARNING(" bta_dm_sp_cback() -> Failed to start Remote Name Request  ");
  }
  raise_named(event, peer, dc, nullptr);
}

// ----- BTM callbacks --------------------------------------------------------------------------

UINT8 authorize_cback(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8* bd_name, const UINT8*, UINT8 service_id,
                      BOOLEAN) {
  // With no application callback nobody could answer the request, so it is refused instead of left
  // pending.
  if (bta_dm_cb.p_sec_cback == nullptr) return kRefused;
  // The search runs the table backwards, from BTM id to BTA id, and starts at 1, so BTM id 0 finds
  // no match and is refused. Some BTM ids occur twice and the lowest index wins: 27 sits at 16 and
  // 19 and is reported as 16, and 34 is reported as 23, not 24.
  int bta_id = 1;
  while (bta_id < kNumBtaServices && bta_service_id_to_btm_srv_id_lkup_tbl[bta_id] != service_id) ++bta_id;
  if (bta_id == kNumBtaServices) return kRefused;
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.authorize.bd_addr, bd_addr);
  copy_name(sec.authorize.bd_name, bd_name);
  sec.authorize.service = static_cast<UINT8>(bta_id);
  raise(BTA_DM_AUTHORIZE_EVT, &sec);
  return kPending;
}

// The answer is pending whether the event goes out now or after a name request; the application's
// decision returns to BTM through pin_reply.
UINT8 pin_cback(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name) {
  if (bta_dm_cb.p_sec_cback == nullptr) return kRefused;
  name_path(BTA_DM_PIN_REQ_EVT, bd_addr, dev_class, bd_name, TRUE);
  return kPending;
}

// Shared start of the BR/EDR and LE completion events. It clears the whole record, so success,
// key_present and fail_reason stay zero unless the caller sets them afterwards; anything set
// before the call is lost.
void fill_auth_cmpl(tBTA_DM_SEC* p_sec, const BD_ADDR bd_addr, const UINT8* bd_name) {
  std::memset(p_sec, 0, sizeof(*p_sec));
  bdaddr_copy(p_sec->auth_cmpl.bd_addr, bd_addr);
  copy_name(p_sec->auth_cmpl.bd_name, bd_name);
  bta_dm_btm.BTM_ReadDevInfo(bd_addr, &p_sec->auth_cmpl.dev_type, &p_sec->auth_cmpl.addr_type);
}

// For BR/EDR this is where a successful pairing is reported, together with its key.
// auth_complete_cback adds only the failures, so the application doesn't see the same success
// twice.
UINT8 link_key_cback(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8* bd_name, const UINT8* key, UINT8 key_type) {
  if (bta_dm_cb.p_sec_cback == nullptr) return kRefused;
  tBTA_DM_SEC sec;
  fill_auth_cmpl(&sec, bd_addr, bd_name);
  sec.auth_cmpl.key_present = TRUE;
  if (key != nullptr) std::memcpy(sec.auth_cmpl.key, key, LINK_KEY_LEN);
  sec.auth_cmpl.key_type = key_type;
  sec.auth_cmpl.success = TRUE;
  raise(BTA_DM_AUTH_CMPL_EVT, &sec);
  return kPending;
}

// The DM keeps no link keys.
UINT8 link_key_req_cback(const BD_ADDR, UINT8*) { return kRefused; }

// A failure goes out with success and key_present left at zero by fill_auth_cmpl. BTM gets the
// same answer in each case, since nothing is left for the application to decide.
UINT8 auth_complete_cback(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8* bd_name, int result) {
  // Success was reported with the link key.
  if (result == 0 || bta_dm_cb.p_sec_cback == nullptr) return kDone;
  tBTA_DM_SEC sec;
  fill_auth_cmpl(&sec, bd_addr, bd_name);
  sec.auth_cmpl.fail_reason = static_cast<UINT8>(result);
  raise(BTA_DM_AUTH_CMPL_EVT, &sec);
  return kDone;
}

// Reached in two ways: from BTM when a cancel finishes, and directly from bond_cancel when the
// cancel is turned down at once. The BTM code is reduced to success or failure.
void bond_cancel_cmpl_cback(UINT8 result) {
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  sec.bond_cancel_cmpl.result = result == BTM_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
  raise(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
}

// Requests for a user decision become events through name_path, while IO capability, OOB and key
// upgrade questions go to the bta_dm_co call-outs. Handled events answer pending, except that
// remote OOB depends on its call-out; unknown events are refused.
UINT8 sp_cback(UINT8 event, tBTM_SP_EVT_DATA* p_data) {
  APPL_TRACE_EVENT("bta_dm_sp_cback: %d", event);
  if (bta_dm_cb.p_sec_cback == nullptr) return kRefused;
  UINT8 status = kPending;
  tBTA_DM_SEC sec;
  switch (event) {
    case BTM_SP_IO_REQ_EVT: {
      // A non-const reference, because the call-out writes its choices straight into BTM's own
      // record, which is how they get back to BTM.
      tBTM_SP_IO_REQ& r = p_data->io_req;
      bta_dm_co.io_req(r.bd_addr, &r.io_cap, &r.oob_data, &r.auth_req, r.is_orig);
      APPL_TRACE_EVENT("io mitm: 0x%02x oob_data:%d io_cap:%d", r.auth_req, r.oob_data, r.io_cap);
      break;
    }
    case BTM_SP_IO_RSP_EVT: {
      const tBTM_SP_IO_RSP& r = p_data->io_rsp;
      bta_dm_co.io_rsp(r.bd_addr, r.io_cap, r.oob_data, r.auth_req);
      break;
    }
    case BTM_SP_CFM_REQ_EVT: {
      const tBTM_SP_CFM_REQ& r = p_data->cfm_req;
      // These go into bta_dm_cb and not into a local record, because name_path may raise the event
      // only after this function has returned.
      bta_dm_cb.num_val = r.num_val;
      bta_dm_cb.just_works = r.just_works;
      bta_dm_cb.loc_auth_req = r.loc_auth_req;
      bta_dm_cb.rmt_auth_req = r.rmt_auth_req;
      name_path(BTA_DM_SP_CFM_REQ_EVT, r.bd_addr, r.dev_class, r.bd_name, FALSE);
      break;
    }
    case BTM_SP_KEY_NOTIF_EVT: {
      const tBTM_SP_KEY_NOTIF& r = p_data->key_notif;
      // The passkey to display shares num_val with the numeric comparison value, and raise_named
      // copies it to the event for both.
      bta_dm_cb.num_val = r.passkey;
      name_path(BTA_DM_SP_KEY_NOTIF_EVT, r.bd_addr, r.dev_class, r.bd_name, FALSE);
      break;
    }
    case BTM_SP_KEY_REQ_EVT: {
      const tBTM_SP_KEY_REQ& r = p_data->key_req;
      name_path(BTA_DM_SP_KEY_REQ_EVT, r.bd_addr, r.dev_class, r.bd_name, FALSE);
      break;
    }
    case BTM_SP_KEYPRESS_EVT:
      std::memset(&sec, 0, sizeof(sec));
      bdaddr_copy(sec.key_press.bd_addr, p_data->key_press.bd_addr);
      sec.key_press.notif_type = p_data->key_press.notif_type;
      raise(BTA_DM_SP_KEYPRESS_EVT, &sec);
      break;
    case BTM_SP_LOC_OOB_EVT:
      bta_dm_co.loc_oob(p_data->loc_oob.status == BTM_SUCCESS, p_data->loc_oob.c, p_data->loc_oob.r);
      break;
    case BTM_SP_RMT_OOB_EVT: {
      const tBTM_SP_RMT_OOB& r = p_data->rmt_oob;
      name_path(BTA_DM_SP_RMT_OOB_EVT, r.bd_addr, r.dev_class, r.bd_name, FALSE);
      // The call-out alone decides the status: false refuses the OOB pairing, and true leaves it
      // pending until ci_rmt_oob supplies the data.
      status = bta_dm_co.rmt_oob(r.bd_addr) ? kPending : kRefused;
      break;
    }
    case BTM_SP_COMPLT_EVT:
      break;
    case BTM_SP_UPGRADE_EVT:
      bta_dm_co.lk_upgrade(p_data->upgrade.bd_addr, &p_data->upgrade.upgrade);
      break;
    default:
      status = kRefused;
      break;
  }
  APPL_TRACE_EVENT("dm status: %d", status);
  return status;
}

// Unlike sp_cback, handled events return kDone here. The LE passkey and confirmation replies go
// back separately, through ble_passkey_reply and ble_confirm_reply.
UINT8 ble_cback(UINT8 event, const BD_ADDR bda, void* p_data) {
  if (bta_dm_cb.p_sec_cback == nullptr) return kRefused;
  auto* p = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  UINT8 status = kDone;
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  switch (event) {
    case BTM_LE_IO_REQ_EVT: {
      tSMP_IO_REQ& r = p->io_req;
      // As with the SSP request, the call-out edits BTM's record in place, here including the key
      // size and the sets of keys each side distributes.
      bta_dm_co.ble_io_req(bda, &r.io_cap, &r.oob_data, &r.auth_req, &r.max_key_size, &r.init_keys, &r.resp_keys);
      APPL_TRACE_EVENT("io auth_req:0x%02x oob_data:%d", r.auth_req, r.oob_data);
      break;
    }
    case BTM_LE_SEC_REQUEST_EVT:
      bdaddr_copy(sec.ble_req.bd_addr, bda);
      copy_name(sec.ble_req.bd_name, bta_dm_btm.BTM_SecReadDevName(bda));
      raise(BTA_DM_BLE_SEC_REQ_EVT, &sec);
      break;
    case BTM_LE_KEY_NOTIF_EVT:
    case BTM_LE_NC_REQ_EVT:
      // The SSP layout with the class left empty.
      bdaddr_copy(sec.cfm_req.bd_addr, bda);
      // The LE callback brings no name, so BTM's stored one is used and no remote name request is
      // made; name_path is for BR/EDR only.
      copy_name(sec.cfm_req.bd_name, bta_dm_btm.BTM_SecReadDevName(bda));
      sec.cfm_req.num_val = p->key_notif;
      raise(event == BTM_LE_KEY_NOTIF_EVT ? BTA_DM_BLE_PASSKEY_NOTIF_EVT : BTA_DM_BLE_NC_REQ_EVT, &sec);
      break;
    case BTM_LE_KEY_REQ_EVT:
      bdaddr_copy(sec.ble_peer, bda);
      raise(BTA_DM_BLE_PASSKEY_REQ_EVT, &sec);
      break;
    case BTM_LE_OOB_REQ_EVT:
      bdaddr_copy(sec.ble_peer, bda);
      raise(BTA_DM_BLE_OOB_REQ_EVT, &sec);
      break;
    case BTM_LE_COMPLT_EVT:
      // Must come before the result fields are set, since it clears the whole record.
      fill_auth_cmpl(&sec, bda, bta_dm_btm.BTM_SecReadDevName(bda));
      if (p->complt.reason == 0) {
        sec.auth_cmpl.success = TRUE;
        // Done only for a pairing that succeeded and is not marked as cancelled, and before the
        // application hears of the completion.
        if (!p->complt.is_pair_cancel) bta_dm_btm.GATT_ConfigServiceChangeCCC(bda, TRUE, BT_TRANSPORT_LE);
      } else {
        // Example: SMP reason 5 is reported as 0x05 + 0x4D = 0x52. Code that needs the SMP reason
        // back must subtract the same base.
        sec.auth_cmpl.fail_reason = static_cast<UINT8>(p->complt.reason + kSmpFailBase);
      }
      raise(BTA_DM_AUTH_CMPL_EVT, &sec);
      break;
    case BTM_LE_KEY_EVT:
      bdaddr_copy(sec.ble_key.bd_addr, bda);
      sec.ble_key.key_type = p->key.key_type;
      // Only the pointer is passed on, so the key value remains in BTM's memory and the
      // application must copy it during the callback.
      sec.ble_key.p_key_value = p->key.p_key_value;
      raise(BTA_DM_BLE_KEY_EVT, &sec);
      break;
    case BTM_LE_SIGN_COUNTERS_EVT:
      bdaddr_copy(sec.sign_counters.bd_addr, bda);
      sec.sign_counters.local_counter = p->sign_counters.local_counter;
      sec.sign_counters.peer_counter = p->sign_counters.peer_counter;
      raise(BTA_DM_BLE_SIGN_COUNTERS_EVT, &sec);
      break;
    default:
      status = kRefused;
      break;
  }
  return status;
}

// The key type picks both the event and the number of bytes to copy. An unknown type returns
// before anything is copied, as its length would not be known.
void ble_local_key_cback(UINT8 key_type, void* p_key) {
  UINT8 event;
  if (key_type == BTM_BLE_KEY_TYPE_ID) {
    event = BTA_DM_BLE_LOCAL_IR_EVT;
  } else if (key_type == BTM_BLE_KEY_TYPE_ER) {
    event = BTA_DM_BLE_LOCAL_ER_EVT;
  } else {
    APPL_TRACE_DEBUG("Unknown key type %d", key_type);
    return;
  }
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  // BTM hands over the 48-byte identity record or the 16-byte encryption root.
  const size_t len = key_type == BTM_BLE_KEY_TYPE_ID ? sizeof(tBTM_BLE_LOCAL_ID_KEYS) : sizeof(BT_OCTET16);
  if (p_key != nullptr) std::memcpy(sec.local_keys.keys, p_key, len);
  raise(event, &sec);
}

// ----- Actions --------------------------------------------------------------------------------

void add_device(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_ADD_DEVICE*>(p_msg);
  UINT32 trusted[2] = {0, 0};
  if (p->is_trusted) {
    // The application's mask is indexed by BTA id and BTM's by BTM id, so each bit is translated.
    // Bit 3 of tm maps to BTM id 9 and sets 0x200 in word 0. When the device is not trusted, both
    // words stay zero.
    for (int id = 0; id < kNumBtaServices; ++id)
      if (p->tm & (1u << id)) set_trusted(trusted, bta_service_id_to_btm_srv_id_lkup_tbl[id]);
  }
  // A null class or link key tells BTM that the value is unknown, which keeps the message's unset
  // field from being taken as real data.
  if (!bta_dm_btm.BTM_SecAddDevice(p->bd_addr, p->dc_known ? p->dc : nullptr, p->bd_name, p->features, trusted,
                                   p->link_key_known ? p->link_key : nullptr, p->key_type, p->pin_length)) {
    const UINT8* a = p->bd_addr;
    APPL_TRACE_ERROR("BTA_DM: Error adding device %08x%04x", (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3],
                     (a[4] << 8) + a[5]);
  }
}

void add_ble_device(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_ADD_BLE_DEVICE*>(p_msg);
  if (!bta_dm_btm.BTM_SecAddBleDevice(p->bd_addr, nullptr, p->dev_type, p->addr_type)) {
    const UINT8* a = p->bd_addr;
    APPL_TRACE_ERROR("BTA_DM: Error adding BLE Device for device %08x%04x",
                     (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
  }
}

void add_ble_key(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_ADD_BLEKEY*>(p_msg);
  tBTM_LE_KEY_VALUE key;
  std::memset(&key, 0, sizeof(key));
  // The two key types are declared separately, so the smaller size limits the copy. This prevents
  // reading or writing past either one, and any remainder of key stays zero.
  std::memcpy(&key, &p->blekey, std::min(sizeof(key), sizeof(p->blekey)));
  if (!bta_dm_btm.BTM_SecAddBleKey(p->bd_addr, &key, p->key_type)) {
    const UINT8* a = p->bd_addr;
    APPL_TRACE_ERROR("BTA_DM: Error adding BLE Key for device %08x%04x",
                     (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
  }
}

// Transport 0 means the application named none, and BTM_SecBond leaves the choice to BTM. A
// started bond is reported later by the completion callbacks; any other status is final, so the
// completion event is raised here.
void bond(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BOND*>(p_msg);
  const UINT8 status = p->transport != 0
                           ? bta_dm_btm.BTM_SecBondByTransport(p->bd_addr, p->transport, 0, nullptr, nullptr)
                           : bta_dm_btm.BTM_SecBond(p->bd_addr, 0, nullptr, nullptr);
  if (status == BTM_CMD_STARTED) return;
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.auth_cmpl.bd_addr, p->bd_addr);
  copy_name(sec.auth_cmpl.bd_name, bta_dm_btm.BTM_SecReadDevName(p->bd_addr));
  sec.auth_cmpl.success = status == BTM_SUCCESS;
  sec.auth_cmpl.fail_reason = 1;
  raise(BTA_DM_AUTH_CMPL_EVT, &sec);
}

void bond_cancel(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BOND_CANCEL*>(p_msg);
  APPL_TRACE_EVENT(" bta_dm_bond_cancel ");
  const UINT8 status = bta_dm_btm.BTM_SecBondCancel(p->bd_addr);
  // Only an immediate failure is reported here. For a cancel that has started, BTM calls the same
  // function when it finishes, so reporting it now would give the application two results.
  if (status != BTM_SUCCESS && status != BTM_CMD_STARTED) bond_cancel_cmpl_cback(status);
}

// Works on a copy so that auth_reply can add a bit without touching BTM's own mask. A device
// without a mask yields two zero words, and the return value is the caller's own array.
const UINT32* trusted_mask_of(const BD_ADDR peer, UINT32 copy[2]) {
  const UINT32* p_tm = bta_dm_btm.BTM_ReadTrustedMask(peer);
  copy[0] = p_tm != nullptr ? p_tm[0] : 0;
  copy[1] = p_tm != nullptr ? p_tm[1] : 0;
  return copy;
}

// The current trusted mask is read and passed back unchanged whether the PIN is accepted or
// refused, so this reply alters no service trust.
void pin_reply(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_PIN_REPLY*>(p_msg);
  UINT32 tm[2];
  trusted_mask_of(p->bd_addr, tm);
  if (p->accept) {
    bta_dm_btm.BTM_PINCodeReply(p->bd_addr, BTM_SUCCESS, p->pin_len, p->p_pin, tm);
  } else {
    bta_dm_btm.BTM_PINCodeReply(p->bd_addr, kRefused, 0, nullptr, tm);
  }
}

constexpr UINT8 BTA_DM_AUTH_PERM = 0;
constexpr UINT8 BTA_DM_AUTH_TEMP = 1;

// A permanent grant adds the service to the peer's mask, while a temporary one accepts with the
// mask as it was. Any other response is refused. Example: service 5 maps to BTM id 10, so a
// permanent grant sets 0x400 in word 0.
void auth_reply(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_AUTH_REPLY*>(p_msg);
  UINT32 tm[2];
  trusted_mask_of(p->bd_addr, tm);
  UINT8 res = kRefused;
  if (p->response == BTA_DM_AUTH_PERM) {
    // The table has 31 entries; a larger id names no service to trust.
    if (p->service < kNumBtaServices) set_trusted(tm, bta_service_id_to_btm_srv_id_lkup_tbl[p->service]);
    res = kDone;
  } else if (p->response == BTA_DM_AUTH_TEMP) {
    res = kDone;
  }
  bta_dm_btm.BTM_DeviceAuthorized(p->bd_addr, res, tm);
}

// Compares with TRUE itself, so a nonzero value other than TRUE counts as a refusal.
UINT8 accept_to_res(BOOLEAN accept) { return accept == TRUE ? kDone : kRefused; }

void confirm(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_CONFIRM*>(p_msg);
  bta_dm_btm.BTM_ConfirmReqReply(accept_to_res(p->accept), p->bd_addr);
}

void passkey_cancel(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_PASKY_CANCEL*>(p_msg);
  bta_dm_btm.BTM_PasskeyReqReply(kRefused, p->bd_addr, 0);
}

// The application passes BTM's result code itself: 0 accepts, 11 refuses.
void passkey_req_reply(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_PASKY_REQ_REPLY*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_passkey_req_reply");
  bta_dm_btm.BTM_PasskeyReqReply(p->accept, p->bd_addr, p->passkey);
}

// The result does not return here: BTM delivers it as BTM_SP_LOC_OOB_EVT, and sp_cback hands it to
// the loc_oob call-out.
void loc_oob(BT_HDR*) { bta_dm_btm.BTM_ReadLocalOobData(); }

constexpr UINT8 kAuthReqMitmBond = 3;
constexpr UINT8 kAuthReqBond = 2;

// The message's auth_req is treated as a yes or no, not forwarded: 0 is sent as 2, and 1 or 5 both
// go out as 3.
void ci_io_req(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_CI_IO_REQ*>(p_msg);
  bta_dm_btm.BTM_IoCapRsp(p->bd_addr, p->io_cap, p->oob_data, p->auth_req != 0 ? kAuthReqMitmBond : kAuthReqBond);
}

void ci_rmt_oob(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_CI_RMT_OOB*>(p_msg);
  bta_dm_btm.BTM_RemoteOobDataReply(accept_to_res(p->accept), p->bd_addr, p->c, p->r);
}

// A refusal sends 0 in place of the message's passkey, so a leftover number is not passed to BTM.
void ble_passkey_reply(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_PASSKEY_REPLY*>(p_msg);
  bta_dm_btm.BTM_BlePasskeyReply(p->bd_addr, accept_to_res(p->accept), p->accept == TRUE ? p->passkey : 0);
}

void ble_confirm_reply(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_CONFIRM_REPLY*>(p_msg);
  bta_dm_btm.BTM_BleConfirmReply(p->bd_addr, accept_to_res(p->accept));
}

// The result code goes through as the application gave it, without accept_to_res, so the caller
// must use BTM's codes here.
void ble_sec_grant(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_SEC_GRANT*>(p_msg);
  bta_dm_btm.BTM_SecurityGrant(p->bd_addr, p->res);
}

// Each action casts the generic header to its own message type without a check, so a row must pair
// an event with the function written for that event's message.
struct tACTION_ROW {
  UINT16 event;
  tBTA_DM_ACTION* action;
};

constexpr tACTION_ROW kActions[] = {
    {BTA_DM_API_ADD_DEVICE_EVT, add_device},
    {BTA_DM_API_BOND_EVT, bond},
    {BTA_DM_API_BOND_CANCEL_EVT, bond_cancel},
    {BTA_DM_API_PIN_REPLY_EVT, pin_reply},
    {BTA_DM_API_AUTH_REPLY_EVT, auth_reply},
    {BTA_DM_API_CONFIRM_EVT, confirm},
    {BTA_DM_API_PASKY_CANCEL_EVT, passkey_cancel},
    {BTA_DM_API_LOC_OOB_EVT, loc_oob},
    {BTA_DM_CI_IO_REQ_EVT, ci_io_req},
    {BTA_DM_CI_RMT_OOB_EVT, ci_rmt_oob},
    {BTA_DM_API_ADD_BLEKEY_EVT, add_ble_key},
    {BTA_DM_API_ADD_BLEDEVICE_EVT, add_ble_device},
    {BTA_DM_API_BLE_PASSKEY_REPLY_EVT, ble_passkey_reply},
    {BTA_DM_API_BLE_CONFIRM_REPLY_EVT, ble_confirm_reply},
    {BTA_DM_API_BLE_SEC_GRANT_EVT, ble_sec_grant},
    {BTA_DM_API_PASKY_REQ_REPLY_EVT, passkey_req_reply},
};

}  // namespace

// BTM's slot order: authorization, PIN, link-key notification, link-key request, authentication
// complete, (abort), bond-cancel complete, simple pairing, LE security, LE local keys.
const tBTM_APPL_INFO bta_security = {
    authorize_cback, pin_cback,      link_key_cback, link_key_req_cback, auth_complete_cback,
    nullptr,         bond_cancel_cmpl_cback, sp_cback, ble_cback, ble_local_key_cback,
};

// The low byte of the event is the slot, so an event 0x0105 would fill slot 5. The caller's array
// must reach the highest low byte in kActions, as no bound is checked. Slots without a row keep
// their contents, and two events sharing a low byte would overwrite each other.
void bta_dm_sec_install(tBTA_DM_ACTION** actions) {
  for (const tACTION_ROW& row : kActions) actions[row.event & 0x00FF] = row.action;
}
