// Pairing: bonding on request, legacy PIN pairing, Secure Simple Pairing with its four models,
// link key requests and notifications, the remote name that continues a bonding, and the 35 s
// pairing timer. One pairing at a time.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT8 kPinTypeVariable = 0;
constexpr UINT8 kPinTypeFixed = 1;
constexpr UINT8 kHciVersion1_0B = 0;
constexpr UINT8 kMajorPeripheral = 0x05;
constexpr UINT8 kMajorMask = 0x1F;
constexpr UINT8 kMinorKeyboard = 0x40;
constexpr UINT8 kDefaultNameOnFailure[] = "f0";

// The state value is the index here, so the order must follow the BTM_PAIR_STATE numbering; a
// state added in one place and not the other would shift the names in the traces.
const char* const kPairStateNames[BTM_PAIR_NUM_STATES] = {
    "IDLE",           "GET_REM_NAME",       "WAIT_PIN_REQ",     "WAIT_LOCAL_PIN",
    "WAIT_NUM_CONFIRM", "KEY_ENTRY",        "WAIT_LOCAL_OOB_RSP", "WAIT_LOCAL_IOCAPS",
    "INCOMING_SSP",   "WAIT_AUTH_COMPLETE", "WAIT_DISCONNECT"};

// Nearly everything below works on this one control block. pairing_state says which event or reply
// is expected next, pairing_bda names the only peer it applies to, and pairing_flags records who
// started and what has been asked.
tBTM_SEC_CB& cb() { return btm_sec_cb; }

bool is_pairing_bda(const BD_ADDR bda) { return bdaddr_cmp(cb().pairing_bda, bda) == 0; }
bool we_started_dd() { return (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) != 0; }

// Both tests must hold: the major class, masked out of the second byte, is peripheral, and the
// keyboard bit of the third byte is set. For class bytes 00 25 40, 0x25 & 0x1F gives 0x05 and 0x40
// & 0x40 is non-zero, so this is a keyboard.
bool keyboard_peripheral(const DEV_CLASS dc) {
  return (dc[1] & kMajorMask) == kMajorPeripheral && (dc[2] & kMinorKeyboard) != 0;
}

// A missing class or name is replaced by zeros or an empty string, so the application gets valid
// pointers even when the peer has no record, as can happen in btm_sec_pairing_timeout.
void call_auth_complete(const BD_ADDR bda, const UINT8* dc, const UINT8* name, int result) {
  if (cb().api.p_auth_complete_callback == nullptr) return;
  static const DEV_CLASS kNoClass = {0, 0, 0};
  static const UINT8 kNoName[1] = {0};
  cb().api.p_auth_complete_callback(bda, dc != nullptr ? dc : kNoClass, name != nullptr ? name : kNoName,
                                    result);
}

void call_auth_complete(const tBTM_SEC_DEV* p, int result) {
  call_auth_complete(p->bd_addr, p->dev_class, p->sec_bd_name, result);
}

// The PIN callback; the record remembers it was asked.
void call_pin_callback(tBTM_SEC_DEV* p) {
  // Set before the callback runs. The application may answer from inside it through
  // BTM_PINCodeReply, which can end the pairing and clear the flags; setting the bit afterwards
  // would leave it behind in IDLE. The bit also stops a later name result from asking for the PIN
  // twice.
  cb().pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
  if (cb().api.p_pin_callback != nullptr) cb().api.p_pin_callback(p->bd_addr, p->dev_class, p->sec_bd_name);
}

// Hands a new key to the application. Success is reported first, but only when no outgoing
// authentication is still required of the record; while that bit is set, as it is during a bonding
// we began, the key goes out without a completion.
void send_link_key_notif(tBTM_SEC_DEV* p) {
  if (!(p->security_required & BTM_SEC_OUT_AUTHENTICATE)) call_auth_complete(p, HCI_SUCCESS);
  if (cb().api.p_link_key_callback != nullptr)
    cb().api.p_link_key_callback(p->bd_addr, p->dev_class, p->sec_bd_name, p->link_key, p->link_key_type);
}

void fill_ids(const tBTM_SEC_DEV* p, BD_ADDR bda, DEV_CLASS dc, UINT8* name) {
  bdaddr_copy(bda, p->bd_addr);
  std::memcpy(dc, p->dev_class, DEV_CLASS_LEN);
  btm_sec_copy_name(name, p->sec_bd_name);
}

// Starts the PIN step of a bonding with a legacy peer: the kept PIN goes out at once, else the
// application is asked.
void legacy_pin_step(tBTM_SEC_DEV* p) {
  // The state has to change first, because BTM_PINCodeReply ignores a PIN that arrives in any
  // state but WAIT_LOCAL_PIN, and the next step may call it directly.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  if (cb().pin_code_len != 0) {
    BTM_PINCodeReply(p->bd_addr, BTM_SUCCESS, cb().pin_code_len, cb().pin_code, p->trusted_mask);
  } else if (cb().api.p_pin_callback != nullptr && !(cb().pairing_flags & BTM_PAIR_FLAGS_PIN_REQD)) {
    // Without a link there is no controller request waiting for this PIN. The flag tells
    // btm_sec_pairing_timeout not to send a negative reply for a request that was not made.
    if (btm_bda_to_acl(p->bd_addr, BT_TRANSPORT_BR_EDR) == nullptr)
      cb().pairing_flags |= BTM_PAIR_FLAGS_PRE_FETCH_PIN;
    call_pin_callback(p);
  }
}

}  // namespace

const char* btm_pair_state_descr(UINT8 state) {
  return state < BTM_PAIR_NUM_STATES ? kPairStateNames[state] : "???";
}

// The timer entry carries the address of the handler as its parameter, and the user function type
// makes the timer task call it. Starting it again replaces the time that was left.
void btm_sec_start_pairing_timer(UINT32 seconds) {
  cb().pairing_tle.param = reinterpret_cast<uintptr_t>(&btm_sec_pairing_timeout);
  btu_start_timer(&cb().pairing_tle, BTU_TTYPE_USER_FUNC, seconds);
}

// The one place that opens and closes a pairing. Callers set pairing_bda before leaving IDLE,
// since L2CAP is told about the bonding by that address. Entering any state other than IDLE, even
// the current one, starts the full timeout again.
void btm_sec_change_pairing_state(UINT8 new_state) {
  const UINT8 old_state = cb().pairing_state;
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  Old: %s", btm_pair_state_descr(old_state));
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  New: %s pairing_flags:0x%x", btm_pair_state_descr(new_state),
                  cb().pairing_flags);
  cb().pairing_state = new_state;
  // Going idle wipes the flags, the kept PIN and the peer address, so a caller that still needs
  // them must read or copy them first. The address is overwritten last because L2CAP needs it to
  // release its link block, and the state is already IDLE when the pending requests are looked at.
  if (new_state == BTM_PAIR_STATE_IDLE) {
    btu_stop_timer(&cb().pairing_tle);
    cb().pairing_flags = 0;
    cb().pin_code_len = 0;
    l2cu_update_lcb_4_bonding(cb().pairing_bda, FALSE);
    btm_restore_mode();
    btm_sec_check_pending_reqs();
    btm_sec_seams.btm_inq_clear_ssp();
    std::memset(cb().pairing_bda, 0xFF, BD_ADDR_LEN);
    return;
  }
  if (old_state == BTM_PAIR_STATE_IDLE) l2cu_update_lcb_4_bonding(cb().pairing_bda, TRUE);
  btm_sec_start_pairing_timer(BTM_SEC_TIMEOUT_VALUE);
}

// Undoes the controller settings a bonding changed for its own use: authentication enable from
// BTM_PINCodeReply and the PIN type from sec_bond_by_transport. Each flag is cleared as its
// setting is written back, so a second call sends nothing.
void btm_restore_mode(void) {
  if (cb().security_mode_changed) {
    cb().security_mode_changed = FALSE;
    btsnd_hcic_write_auth_enable(cb().security_mode == BTM_SEC_MODE_LINK ? TRUE : FALSE);
  }
  if (cb().pin_type_changed) {
    cb().pin_type_changed = FALSE;
    btsnd_hcic_write_pin_type(cb().cfg_pin_type);
  }
}

// ----- Bonding ----------------------------------------------------------------------------------

UINT8 btm_sec_dd_create_conn(tBTM_SEC_DEV* p) {
  BOOLEAN no_lcb = FALSE;
  // Marks the link as one that exists only for the bonding. BTM_SecBondCancel relies on this to
  // decide whether it may cancel the connection attempt or drop the link.
  cb().pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
  if (!l2cu_create_bonding_conn(p->bd_addr, &no_lcb)) {
    const UINT8* a = p->bd_addr;
    if (no_lcb)
      BTM_TRACE_WARNING("Security Manager: failed allocate LCB [%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2],
                        a[3], a[4], a[5]);
    else
      BTM_TRACE_WARNING("Security Manager: failed create  [%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2], a[3],
                        a[4], a[5]);
    return BTM_NO_RESOURCES;
  }
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  return BTM_CMD_STARTED;
}

namespace {

// Common path of both bonding calls. After the checks it forgets the old key, records the peer and
// the PIN, then picks a route: SMP for LE, an authentication request on a link that is up, the PIN
// first for a legacy peer, a new link for a peer known to do simple pairing, or the remote name
// when that is not known yet.
UINT8 sec_bond_by_transport(const BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, const UINT8* p_pin,
                            const UINT32 trusted_mask[2]) {
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_TRACE_ERROR("BTM_SecBond: already busy in state: %s", btm_pair_state_descr(cb().pairing_state));
    return BTM_WRONG_MODE;
  }
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(bd_addr);
  if (p == nullptr) return BTM_NO_RESOURCES;
  const bool le = transport == BT_TRANSPORT_LE;
  // Tested before anything is changed, so asking to bond with a peer that is connected and
  // authenticated on the same transport leaves its key and flags alone.
  if ((!le && btm_sec_br_link_up(p) && (p->sec_flags & BTM_SEC_AUTHENTICATED)) ||
      (le && p->ble_hci_handle != BTM_SEC_INVALID_HANDLE && (p->sec_flags & BTM_SEC_LE_AUTHENTICATED))) {
    BTM_TRACE_WARNING("BTM_SecBond -> Already Paired");
    return BTM_SUCCESS;
  }
  if (BTM_DeleteStoredLinkKey(bd_addr, nullptr) != BTM_SUCCESS) return BTM_NO_RESOURCES;
  // A PIN with a bad length or a null pointer is not an error here: it is not kept, and the
  // application is asked later if the peer needs one. The buffer is cleared first so the bytes
  // after a short PIN are zero.
  if (pin_len >= 1 && pin_len <= BTM_PIN_CODE_LEN && p_pin != nullptr) {
    cb().pin_code_len = pin_len;
    std::memset(cb().pin_code, 0, BTM_PIN_CODE_LEN);
    std::memcpy(cb().pin_code, p_pin, pin_len);
  }
  bdaddr_copy(cb().pairing_bda, bd_addr);
  // A plain assignment, not an OR: flags of an earlier pairing must not carry over into this one.
  cb().pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
  p->security_required = BTM_SEC_OUT_AUTHENTICATE;
  p->is_originator = TRUE;
  if (trusted_mask != nullptr) {
    p->trusted_mask[0] = trusted_mask[0];
    p->trusted_mask[1] = trusted_mask[1];
  }
  if (le) {
    // Tests for an address of all zeros: the first byte is 0 and every byte equals the one after
    // it. 00:00:00:00:00:00 passes and gets the real address; 00:00:00:00:00:01 fails at the last
    // pair and is kept.
    if (p->pseudo_addr[0] == 0 && std::memcmp(p->pseudo_addr, p->pseudo_addr + 1, BD_ADDR_LEN - 1) == 0)
      bdaddr_copy(p->pseudo_addr, bd_addr);
    p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_LE_AUTHENTICATED | BTM_SEC_LE_ENCRYPTED |
                                          BTM_SEC_LE_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_AUTHED));
    // SMP has to accept the request before the state leaves IDLE. If it refuses, only the flags
    // need resetting, because neither the timer nor L2CAP has been involved yet.
    if (btm_sec_seams.smp_pair(bd_addr) != SMP_STARTED) {
      cb().pairing_flags = 0;
      return BTM_NO_RESOURCES;
    }
    cb().pairing_flags |= BTM_PAIR_FLAGS_LE_ACTIVE;
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    return BTM_CMD_STARTED;
  }
  // Drops what the old BR/EDR key proved, so the coming link key request finds no known key in the
  // record and the controller has to pair again.
  p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN |
                                        BTM_SEC_LINK_KEY_AUTHED | BTM_SEC_ROLE_SWITCHED));
  BTM_TRACE_DEBUG("after update sec_flags=0x%x", p->sec_flags);
  // With a keyboard and no simple pairing, a controller set to variable PINs is switched to the
  // fixed type for this bonding. pin_type_changed makes btm_restore_mode write the configured type
  // back.
  if (!btm_sec_local_ssp() && keyboard_peripheral(p->dev_class) && cb().cfg_pin_type == kPinTypeVariable) {
    cb().pin_type_changed = TRUE;
    btsnd_hcic_write_pin_type(kPinTypeFixed);
  }
  // With the name forgotten, btm_sec_link_key_notification holds the new key back until a name has
  // come in, unless the peer is a peripheral.
  p->sec_flags &= static_cast<UINT16>(~BTM_SEC_NAME_KNOWN);

  // The link is already there, so authentication is requested on it directly. DISC_WHEN_DONE stays
  // clear on this path, which is why a cancel will not take the link down.
  if (btm_sec_br_link_up(p)) {
    if (!btsnd_hcic_auth_request(p->hci_handle)) {
      cb().pairing_flags = 0;
      std::memset(cb().pairing_bda, 0xFF, BD_ADDR_LEN);
      return BTM_NO_RESOURCES;
    }
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    l2cu_update_lcb_4_bonding(bd_addr, TRUE);
    return BTM_CMD_STARTED;
  }
  // A legacy peer needs a PIN in any case, so it is fetched before connecting; otherwise the user
  // would be typing while the controller's request is running.
  if (!btm_sec_local_ssp() || p->sm4 == BTM_SM4_KNOWN) {
    legacy_pin_step(p);
    return BTM_CMD_STARTED;
  }
  // Either security mode does not call for finding out first, or the peer's support is already
  // known: connect at once. A failure goes through IDLE to clear the flags, the kept PIN and the
  // address.
  if (cb().security_mode != BTM_SEC_MODE_SP || (p->sm4 & (BTM_SM4_TRUE | BTM_SM4_KNOWN))) {
    const UINT8 rc = btm_sec_dd_create_conn(p);
    if (rc != BTM_CMD_STARTED) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    return rc;
  }
  // Whether the peer can do simple pairing is still open. If a link to it is already being set up,
  // its PIN or IO capability request is awaited; otherwise the name is requested and
  // btm_sec_rmt_name_request_complete carries the bonding on.
  if (p->sm4 & BTM_SM4_CONN_PEND) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
    btm_sec_seams.btm_sec_rmt_name_req(bd_addr);
  }
  return BTM_CMD_STARTED;
}

}  // namespace

UINT8 BTM_SecBondByTransport(const BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, const UINT8* p_pin,
                             const UINT32 trusted_mask[2]) {
  // The device type is a set of bits, so a dual-mode peer passes for either transport. A transport
  // the peer is not known to have is refused before any state is touched.
  UINT8 dev_type = 0;
  UINT8 addr_type = 0;
  BTM_ReadDevInfo(bd_addr, &dev_type, &addr_type);
  if ((transport == BT_TRANSPORT_LE && !(dev_type & BT_DEVICE_TYPE_BLE)) ||
      (transport == BT_TRANSPORT_BR_EDR && !(dev_type & BT_DEVICE_TYPE_BREDR)))
    return BTM_ILLEGAL_ACTION;
  return sec_bond_by_transport(bd_addr, transport, pin_len, p_pin, trusted_mask);
}

UINT8 BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32 trusted_mask[2]) {
  const UINT8 transport = BTM_UseLeLink(bd_addr) ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  return sec_bond_by_transport(bd_addr, transport, pin_len, p_pin, trusted_mask);
}

// What can be undone depends on how far the bonding got. BTM_CMD_STARTED means the end comes later
// through an event, BTM_SUCCESS that it is already over, and BTM_NOT_AUTHORIZED that this phase
// cannot be cancelled. Apart from LE, only a bonding we started is cancelled.
UINT8 BTM_SecBondCancel(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr || !is_pairing_bda(bd_addr)) return BTM_UNKNOWN_ADDR;
  if (cb().pairing_flags & BTM_PAIR_FLAGS_LE_ACTIVE) {
    if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING) {
      BTM_TRACE_DEBUG("Cancel LE pairing");
      if (btm_sec_seams.smp_pair_cancel(bd_addr)) return BTM_CMD_STARTED;
    }
    return BTM_WRONG_MODE;
  }
  // Only the application is being waited for, so the bonding ends here and the cancel callback
  // runs before this call returns.
  if (cb().pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && we_started_dd()) {
    btm_sec_bond_cancel_complete();
    return BTM_SUCCESS;
  }
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE && we_started_dd()) {
    if (btm_sec_br_link_up(p)) {
      // A disconnect is already on its way and will finish the cancel; a second one is not sent.
      if (p->sec_state == BTM_SEC_STATE_DISCONNECTING || p->sec_state == BTM_SEC_STATE_DISCONNECTING_BOTH)
        return BTM_CMD_STARTED;
      if (cb().pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE)
        return btm_sec_send_hci_disconnect(p, HCI_ERR_PEER_USER, p->hci_handle);
      // The link was there before the bonding, so it stays up and L2CAP merely stops treating it
      // as a bonding link.
      l2cu_update_lcb_4_bonding(bd_addr, FALSE);
      return BTM_NOT_AUTHORIZED;
    }
    if (cb().pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE)
      return btsnd_hcic_create_conn_cancel(bd_addr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    if (cb().pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
      btm_sec_seams.btm_sec_rmt_name_cancel(bd_addr);
      // The name result is still to come. This flag lets btm_sec_rmt_name_request_complete end the
      // bonding then, instead of going on to connect.
      cb().pairing_flags |= BTM_PAIR_FLAGS_WE_CANCEL_DD;
      return BTM_CMD_STARTED;
    }
    return BTM_NOT_AUTHORIZED;
  }
  return BTM_WRONG_MODE;
}

// Ends a bonding that was cancelled or ran out of time while waiting for a PIN request. It acts
// only on a link made for the bonding, on our own wait for a local PIN, or on a cancelled name
// request; in other cases it returns without calling the application.
void btm_sec_bond_cancel_complete(void) {
  const bool acts = (cb().pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) ||
                    (cb().pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && we_started_dd()) ||
                    (cb().pairing_state == BTM_PAIR_STATE_GET_REM_NAME &&
                     (cb().pairing_flags & BTM_PAIR_FLAGS_WE_CANCEL_DD));
  if (!acts) return;
  tBTM_SEC_DEV* p = btm_find_dev(cb().pairing_bda);
  if (p != nullptr) p->security_required = 0;
  // Idle comes before the callback, so the application can start a new bonding from inside it
  // without being told the stack is busy.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  if (cb().api.p_bond_cancel_cmpl_callback != nullptr) cb().api.p_bond_cancel_cmpl_callback(BTM_SUCCESS);
}

void btm_create_conn_cancel_complete(UINT8 status) {
  if (status == HCI_SUCCESS) {
    btm_sec_bond_cancel_complete();
  } else if (cb().api.p_bond_cancel_cmpl_callback != nullptr) {
    cb().api.p_bond_cancel_cmpl_callback(BTM_ERR_PROCESSING);
  }
}

// ----- PIN pairing ------------------------------------------------------------------------------

void btm_sec_pin_code_request(const BD_ADDR p_bda) {
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE) {
    // The state is written directly here. btm_sec_change_pairing_state would also clear the kept
    // PIN and let waiting requests run, although this pairing is about to continue.
    if (is_pairing_bda(p_bda) && cb().pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
      // The peer starts over: handled as a fresh request.
      cb().pairing_state = BTM_PAIR_STATE_IDLE;
    } else if (!(cb().pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ && is_pairing_bda(p_bda))) {
      BTM_TRACE_WARNING("btm_sec_pin_code_request() rejected - state: %s",
                        btm_pair_state_descr(cb().pairing_state));
      btsnd_hcic_pin_code_neg_reply(p_bda);
      return;
    }
  }
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  // Only legacy pairing asks for a PIN, so the request itself shows that the peer is not using
  // simple pairing. The assignment also drops the pending bits in sm4.
  p->sm4 = BTM_SM4_KNOWN;
  // IDLE at this point means the peer began the pairing: it is recorded as the current one, and
  // the trusted services of an earlier pairing are withdrawn.
  if (cb().pairing_state == BTM_PAIR_STATE_IDLE) {
    bdaddr_copy(cb().pairing_bda, p_bda);
    cb().pairing_flags = BTM_PAIR_FLAGS_PEER_STARTED_DD;
    p->trusted_mask[0] = p->trusted_mask[1] = 0;
  }
  if (!cb().pairing_disabled && cb().cfg_pin_type == kPinTypeFixed) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request fixed pin replying");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btsnd_hcic_pin_code_req_reply(p_bda, cb().cfg_pin_code_len, cb().cfg_pin_code);
    return;
  }
  // The class seen when the connection came in is fresher than the stored one, but it is taken
  // only when it is not all zero, so a class that is missing does not erase a known one.
  if (bdaddr_cmp(p_bda, cb().connecting_bda) == 0 &&
      (cb().connecting_dc[0] | cb().connecting_dc[1] | cb().connecting_dc[2]) != 0)
    std::memcpy(p->dev_class, cb().connecting_dc, DEV_CLASS_LEN);
  if (cb().pin_code_len != 0) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btsnd_hcic_pin_code_req_reply(p_bda, cb().pin_code_len, cb().pin_code);
    // A kept PIN is used once. If the peer starts over, the length is 0 and the application is
    // asked, rather than the same PIN being sent again.
    cb().pin_code_len = 0;
    return;
  }
  // Nobody could or should answer: pairing is off, there is no PIN callback, or a keyboard is
  // pairing with us although we did not start it.
  if (cb().pairing_disabled || cb().api.p_pin_callback == nullptr ||
      (!p->is_originator && keyboard_peripheral(p->dev_class))) {
    BTM_TRACE_WARNING("btm_sec_pin_code_request(): Pairing disabled:%d; PIN callback:%x, Dev Rec:%x!",
                      cb().pairing_disabled, cb().api.p_pin_callback != nullptr, 1);
    btsnd_hcic_pin_code_neg_reply(p_bda);
    return;
  }
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  bdaddr_copy(cb().connecting_bda, p_bda);
  std::memcpy(cb().connecting_dc, p->dev_class, DEV_CLASS_LEN);
  // The application is asked together with the peer's name. If the name is unknown it is requested
  // first, and btm_sec_rmt_name_request_complete makes the PIN callback when the result is in.
  if (p->sec_flags & BTM_SEC_NAME_KNOWN) {
    call_pin_callback(p);
    return;
  }
  if (btm_sec_seams.btm_sec_rmt_name_req(p_bda)) {
    p->sec_state = BTM_SEC_STATE_GETTING_NAME;
    return;
  }
  BTM_TRACE_WARNING("can not send rmt_name_req?? fake a name and call callback");
  btm_sec_copy_name(p->sec_bd_name, kDefaultNameOnFailure);
  p->sec_flags |= BTM_SEC_NAME_KNOWN;
  call_pin_callback(p);
}

// Takes the PIN from the application, or from legacy_pin_step when it was given with the bonding.
// It counts only in WAIT_LOCAL_PIN and for the current peer, so late or repeated answers have no
// effect.
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32 trusted_mask[2]) {
  if (cb().pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    BTM_TRACE_WARNING("BTM_PINCodeReply() - Wrong State: %d", cb().pairing_state);
    return;
  }
  if (!is_pairing_bda(bd_addr)) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - Wrong BD Addr");
    return;
  }
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - no dev CB");
    return;
  }
  // An unusable PIN overrides a success result and is handled as a refusal. Valid lengths run from
  // 1 to BTM_PIN_CODE_LEN.
  if (pin_len == 0 || pin_len > BTM_PIN_CODE_LEN || p_pin == nullptr) res = BTM_ILLEGAL_VALUE;
  if (res != BTM_SUCCESS) {
    // The peer started this, so the controller is waiting and gets a negative reply. The state
    // moves on to WAIT_AUTH_COMPLETE for the outcome to arrive.
    if (cb().pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
      btsnd_hcic_pin_code_neg_reply(bd_addr);
    } else {
      p->security_required = 0;
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    }
    return;
  }
  if (trusted_mask != nullptr) {
    p->trusted_mask[0] = trusted_mask[0];
    p->trusted_mask[1] = trusted_mask[1];
  }
  // Records that a PIN was accepted. A legacy key type does not touch this bit in
  // btm_sec_link_key_notification, so it has to be set here.
  p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
  // In either case the controller has a request open, so the PIN is sent now. Otherwise it is our
  // own bonding without a link, and the PIN must wait.
  if (!we_started_dd() || btm_sec_br_link_up(p)) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    cb().acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_pin_code_req_reply(bd_addr, pin_len, p_pin);
    return;
  }
  // Our bonding asked for the PIN before any link: keep it for the controller's request (the
  // PIN given may be the kept one itself).
  UINT8 pin[BTM_PIN_CODE_LEN] = {};
  std::memcpy(pin, p_pin, pin_len);
  cb().pin_code_len = pin_len;
  std::memcpy(cb().pin_code, pin, BTM_PIN_CODE_LEN);
  // Authentication is enabled for the coming connection, and the flag has btm_restore_mode set it
  // back to what the security mode asks for.
  cb().security_mode_changed = TRUE;
  btsnd_hcic_write_auth_enable(TRUE);
  cb().acl_disc_reason = 0xFF;
  // Three ways to get the link the PIN is kept for. After a rejected incoming connection, or with
  // one already being set up, it is enough to wait for the PIN request; only otherwise is a new
  // connection made.
  if (cb().pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
    BTM_TRACE_WARNING("BTM_PINCodeReply(): waiting HCI_Connection_Complete after rejected incoming connection");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else if (p->sm4 & BTM_SM4_CONN_PEND) {
    BTM_TRACE_WARNING("BTM_PINCodeReply(): link is connecting so wait pin code request from peer");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
    // The callback comes last, when the pairing is idle and the bit set for the accepted PIN is
    // withdrawn, so the application sees a finished state.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_AUTHED);
    call_auth_complete(p, HCI_ERR_AUTH_FAILURE);
  }
}

// ----- Secure Simple Pairing --------------------------------------------------------------------

void btm_io_capabilities_req(const BD_ADDR p_bda) {
  tBTM_SP_EVT_DATA evt{};
  tBTM_SP_IO_REQ& req = evt.io_req;
  bdaddr_copy(req.bd_addr, p_bda);
  req.io_cap = cb().loc_io_caps;
  req.oob_data = BTM_OOB_NONE;
  req.auth_req = 0;
  req.is_orig = TRUE;
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  p->sm4 |= BTM_SM4_TRUE;
  UINT8 err_code = 0;
  // The state tells who began. INCOMING_SSP means the peer's capabilities came first, so we are
  // not the originator; WAIT_PIN_REQ is our bonding and counts only for the same peer; IDLE is an
  // authentication outside a bonding. In any other state another step is in progress and the
  // request is refused as busy.
  switch (cb().pairing_state) {
    case BTM_PAIR_STATE_INCOMING_SSP:
      req.is_orig = FALSE;
      if (cb().pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) req.auth_req = BTM_AUTH_SP_YES | BTM_AUTH_DD_BOND;
      break;
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      if (is_pairing_bda(p_bda)) req.auth_req = BTM_AUTH_SP_YES | BTM_AUTH_DD_BOND;
      else err_code = HCI_ERR_HOST_BUSY_PAIRING;
      break;
    case BTM_PAIR_STATE_IDLE:
      break;
    default:
      err_code = HCI_ERR_HOST_BUSY_PAIRING;
      break;
  }
  if (err_code == 0 && cb().pairing_disabled) err_code = HCI_ERR_PAIRING_NOT_ALLOWED;
  if (err_code != 0) {
    btsnd_hcic_io_cap_req_neg_reply(p_bda, err_code);
    return;
  }
  // Authentication for a service rather than a bonding: protection against a man in the middle is
  // requested only if the service being accessed demands it for outgoing connections.
  if (req.is_orig && !we_started_dd() && (p->security_required & BTM_SEC_OUT_AUTHENTICATE) &&
      p->p_cur_service != nullptr) {
    req.auth_req = (p->p_cur_service->security_flags & BTM_SEC_OUT_MITM) ? BTM_AUTH_SP_YES : 0;
  }
  bdaddr_copy(cb().pairing_bda, p_bda);
  if (bdaddr_cmp(p_bda, cb().connecting_bda) == 0) std::memcpy(p->dev_class, cb().connecting_dc, DEV_CLASS_LEN);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);
  // The link is being raised to a stronger key. The upgrade bit is used up here and the
  // requirement is fixed, so the application is not consulted.
  if (p->sm4 & BTM_SM4_UPGRADE) {
    p->sm4 &= static_cast<UINT8>(~BTM_SM4_UPGRADE);
    req.auth_req = BTM_AUTH_SPGB_YES;
  } else if (cb().api.p_sp_callback != nullptr) {
    const UINT8 rc = cb().api.p_sp_callback(BTM_SP_IO_REQ_EVT, &evt);
    // With this pair of values the application says it will answer later. Nothing is sent, the
    // state stays WAIT_LOCAL_IOCAPS, and the timer answers for it if BTM_IoCapRsp does not come.
    if (rc != BTM_SUCCESS && req.oob_data == BTM_OOB_UNKNOWN) return;  // BTM_IoCapRsp follows
  }
  // For our own bonding only the protection bit of the application's choice survives and dedicated
  // bonding replaces the rest. A choice of general bonding with protection thus goes out as
  // dedicated bonding with protection.
  if (we_started_dd()) req.auth_req = static_cast<UINT8>((req.auth_req & BTM_AUTH_SP_YES) | BTM_AUTH_DD_BOND);
  if (req.oob_data > BTM_OOB_PRESENT) req.oob_data = BTM_OOB_NONE;
  cb().loc_io_caps = req.io_cap;
  cb().loc_auth_req = req.auth_req;
  btsnd_hcic_io_cap_req_reply(p_bda, req.io_cap, req.oob_data, req.auth_req);
}

// The late answer to BTM_SP_IO_REQ_EVT. Values out of range are dropped without a reply, so the
// pairing keeps waiting and a correct call can still follow.
void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req) {
  if (cb().pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS || !is_pairing_bda(bd_addr)) return;
  if (oob > BTM_OOB_PRESENT || io_cap > BTM_IO_CAP_KBDISP) return;
  cb().loc_auth_req = auth_req;
  cb().loc_io_caps = io_cap;
  if (we_started_dd()) auth_req = static_cast<UINT8>((auth_req & BTM_AUTH_SP_YES) | BTM_AUTH_DD_BOND);
  btsnd_hcic_io_cap_req_reply(bd_addr, io_cap, oob, auth_req);
}

// The peer's capabilities. When they arrive in IDLE the peer began the pairing, so it is opened
// here as INCOMING_SSP and btm_io_capabilities_req follows within it. The values are kept in the
// record for the just-works decision.
void btm_io_capabilities_rsp(const BD_ADDR p_bda, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  if (cb().pairing_state == BTM_PAIR_STATE_IDLE) {
    bdaddr_copy(cb().pairing_bda, p_bda);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP);
    p->trusted_mask[0] = p->trusted_mask[1] = 0;
    btm_sec_seams.btm_inq_stop_on_ssp();
  }
  l2c_link_extend_conn_tout(p_bda);
  if (bdaddr_cmp(p_bda, cb().connecting_bda) == 0) std::memcpy(p->dev_class, cb().connecting_dc, DEV_CLASS_LEN);
  // Remembered because our own answer depends on it: btm_io_capabilities_req asks for dedicated
  // bonding in return when the peer did.
  if (cb().pairing_state == BTM_PAIR_STATE_INCOMING_SSP && (auth_req & BTM_AUTH_DD_BOND))
    cb().pairing_flags |= BTM_PAIR_FLAGS_PEER_STARTED_DD;
  p->rmt_io_caps = io_cap;
  p->rmt_auth_req = auth_req;
  tBTM_SP_EVT_DATA evt{};
  bdaddr_copy(evt.io_rsp.bd_addr, p_bda);
  evt.io_rsp.io_cap = io_cap;
  evt.io_rsp.oob_data = oob_data;
  evt.io_rsp.auth_req = auth_req;
  if (cb().api.p_sp_callback != nullptr) cb().api.p_sp_callback(BTM_SP_IO_RSP_EVT, &evt);
}

// Handles three controller events alike: a number to confirm, a passkey to show and a passkey to
// type. For the current pairing the application is informed; for any other peer, or with no
// pairing open, the event is refused.
void btm_proc_sp_req_evt(UINT8 event, const BD_ADDR p_bda, UINT32 value) {
  tBTM_SEC_DEV* p = btm_find_dev(p_bda);
  tBTM_SP_EVT_DATA evt{};
  if (p != nullptr && cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p_bda)) {
    // This is the answer if no application is registered: a comparison the user should have made
    // and a passkey request are then both refused.
    UINT8 status = BTM_ERR_PROCESSING;
    bool ask = true;
    switch (event) {
      case BTM_SP_CFM_REQ_EVT: {
        fill_ids(p, evt.cfm_req.bd_addr, evt.cfm_req.dev_class, evt.cfm_req.bd_name);
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
        evt.cfm_req.num_val = value;
        // Just works holds unless both sides have BTM_IO_CAP_IO and at least one asked for
        // protection. If both have it and only the peer asked, the OR is non-zero and the user
        // must compare; if the peer has any other capability, the result stays just works.
        evt.cfm_req.just_works = TRUE;
        if (p->rmt_io_caps == BTM_IO_CAP_IO && cb().loc_io_caps == BTM_IO_CAP_IO &&
            ((p->rmt_auth_req | cb().loc_auth_req) & BTM_AUTH_SP_YES))
          evt.cfm_req.just_works = FALSE;
        evt.cfm_req.loc_auth_req = cb().loc_auth_req;
        evt.cfm_req.rmt_auth_req = p->rmt_auth_req;
        // Without an application a just-works confirmation is accepted.
        if (evt.cfm_req.just_works) status = BTM_SUCCESS;
        break;
      }
      case BTM_SP_KEY_NOTIF_EVT:
        fill_ids(p, evt.key_notif.bd_addr, evt.key_notif.dev_class, evt.key_notif.bd_name);
        evt.key_notif.passkey = value;
        // Only the last two digits are traced, 56 for 123456, so the log does not reveal the
        // passkey.
        BTM_TRACE_DEBUG("BTM_SP_KEY_NOTIF_EVT:  passkey ends in %02u", static_cast<unsigned>(value % 100));
        // We only show this passkey and the typing happens on the peer, so there is nothing to
        // answer and the outcome is next.
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
        break;
      default:  // passkey request
        fill_ids(p, evt.key_req.bd_addr, evt.key_req.dev_class, evt.key_req.bd_name);
        btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
        break;
    }
    if (cb().api.p_sp_callback != nullptr) {
      status = cb().api.p_sp_callback(event, &evt);
      // BTM_NOT_AUTHORIZED from the callback is a refusal and is sent on below at once. Any other
      // value, success included, means the application will call the reply function itself.
      if (status != BTM_NOT_AUTHORIZED) ask = false;  // the application replies later
    }
    if (!ask) return;
    if (event == BTM_SP_CFM_REQ_EVT) {
      BTM_ConfirmReqReply(status, p_bda);
    } else if (event == BTM_SP_KEY_REQ_EVT) {
      BTM_PasskeyReqReply(status, p_bda, 0);
    }
    return;
  }
  cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
  if (event == BTM_SP_CFM_REQ_EVT) {
    btsnd_hcic_user_conf_reply(p_bda, FALSE);
  } else if (event == BTM_SP_KEY_NOTIF_EVT) {
    // A passkey notification has no reply that could refuse it, so the link is dropped instead.
    // Without a record the handle is looked up from the address.
    const UINT16 handle = p != nullptr ? p->hci_handle : btm_sec_link_handle(p_bda, BT_TRANSPORT_BR_EDR);
    if (handle != BTM_SEC_INVALID_HANDLE) btm_sec_disconnect(handle, HCI_ERR_AUTH_FAILURE);
  } else {
    btsnd_hcic_user_passkey_neg_reply(p_bda);
  }
}

// Accepts or rejects the number shown. The state check lets only one answer through, because the
// first one moves on to WAIT_AUTH_COMPLETE; the disconnect reason is set for the case that the
// link goes down afterwards.
void BTM_ConfirmReqReply(UINT8 res, const BD_ADDR bd_addr) {
  if (cb().pairing_state != BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM || !is_pairing_bda(bd_addr)) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  if (res == BTM_SUCCESS || res == BTM_SUCCESS_NO_SECURITY) {
    cb().acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_user_conf_reply(bd_addr, TRUE);
  } else {
    cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_conf_reply(bd_addr, FALSE);
  }
}

// Serves two situations. In KEY_ENTRY it delivers the typed passkey. In WAIT_AUTH_COMPLETE, where
// a passkey may be on display, a result other than success means the user gave up, and the pairing
// is broken off.
void BTM_PasskeyReqReply(UINT8 res, const BD_ADDR bd_addr, UINT32 passkey) {
  if (cb().pairing_state == BTM_PAIR_STATE_IDLE || !is_pairing_bda(bd_addr)) return;
  if (cb().pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
    if (res == BTM_SUCCESS) return;
    tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
    if (p != nullptr) {
      cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
      // A link that is up is disconnected; without one the bonding is cancelled. The key flags are
      // cleared too, so nothing from the abandoned pairing counts as a known key.
      if (btm_sec_br_link_up(p))
        btm_sec_disconnect(p->hci_handle, HCI_ERR_AUTH_FAILURE);
      else
        BTM_SecBondCancel(bd_addr);
      p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED));
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
    }
  } else if (cb().pairing_state != BTM_PAIR_STATE_KEY_ENTRY) {
    return;
  }
  // A number above BTM_MAX_PASSKEY_VAL cannot be a passkey, so it is turned into a refusal rather
  // than sent.
  if (passkey > BTM_MAX_PASSKEY_VAL) res = BTM_ILLEGAL_VALUE;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  if (res != BTM_SUCCESS) {
    cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_passkey_neg_reply(bd_addr);
  } else {
    cb().acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_user_passkey_reply(bd_addr, passkey);
  }
}

void BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type) {
  if (cb().pairing_state == BTM_PAIR_STATE_KEY_ENTRY) btsnd_hcic_send_keypress_notif(bd_addr, type);
}

void btm_keypress_notif_evt(const BD_ADDR p_bda, UINT8 notif_type) {
  if (cb().api.p_sp_callback == nullptr) return;
  tBTM_SP_EVT_DATA evt{};
  bdaddr_copy(evt.key_press.bd_addr, p_bda);
  evt.key_press.notif_type = notif_type;
  cb().api.p_sp_callback(BTM_SP_KEYPRESS_EVT, &evt);
}

UINT8 BTM_ReadLocalOobData(void) { return btsnd_hcic_read_local_oob_data() ? BTM_SUCCESS : BTM_NO_RESOURCES; }

void btm_read_local_oob_complete(const UINT8* p, UINT16 len) {
  tBTM_SP_EVT_DATA evt{};
  LeReader r(p, len);
  const UINT8 status = r.U8();
  // Failure is assumed until the status byte and both 16-byte values are known to be there. The
  // application gets the event either way, with zeros on failure, so it is not left waiting.
  evt.loc_oob.status = BTM_ERR_PROCESSING;
  if (r.ok() && status == HCI_SUCCESS && r.remaining() >= 2 * BT_OCTET16_LEN) {
    evt.loc_oob.status = BTM_SUCCESS;
    // Both values come least significant byte first; the application keeps them the other way.
    for (int i = 0; i < BT_OCTET16_LEN; ++i) evt.loc_oob.c[i] = p[1 + BT_OCTET16_LEN - 1 - i];
    for (int i = 0; i < BT_OCTET16_LEN; ++i) evt.loc_oob.r[i] = p[1 + 2 * BT_OCTET16_LEN - 1 - i];
  }
  if (cb().api.p_sp_callback != nullptr) cb().api.p_sp_callback(BTM_SP_LOC_OOB_EVT, &evt);
}

// The controller wants the data received from the peer out of band. The state changes before the
// callback, since BTM_RemoteOobDataReply accepts an answer only in WAIT_LOCAL_OOB_RSP and may be
// called from inside it.
void btm_rem_oob_req(const BD_ADDR p_bda) {
  tBTM_SEC_DEV* p = btm_find_dev(p_bda);
  if (p != nullptr && cb().api.p_sp_callback != nullptr) {
    tBTM_SP_EVT_DATA evt{};
    fill_ids(p, evt.rmt_oob.bd_addr, evt.rmt_oob.dev_class, evt.rmt_oob.bd_name);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP);
    if (cb().api.p_sp_callback(BTM_SP_RMT_OOB_EVT, &evt) == BTM_NOT_AUTHORIZED)
      BTM_RemoteOobDataReply(BTM_NOT_AUTHORIZED, p_bda, nullptr, nullptr);
    return;
  }
  cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
  btsnd_hcic_rem_oob_neg_reply(p_bda);
}

void BTM_RemoteOobDataReply(UINT8 res, const BD_ADDR bd_addr, const BT_OCTET16 c, const BT_OCTET16 r) {
  if (cb().pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  // Both values are needed. A missing one is treated like a refusal, even if the result says
  // success.
  if (res != BTM_SUCCESS || c == nullptr || r == nullptr) {
    cb().acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_rem_oob_neg_reply(bd_addr);
    return;
  }
  cb().acl_disc_reason = HCI_SUCCESS;
  btsnd_hcic_rem_oob_reply(bd_addr, c, r);
}

// Outcome of a simple pairing. The record's flags and the link are settled first, and the
// application hears last. This does not finish a successful bonding; the link key and name steps
// carry it on.
void btm_simple_pair_complete(const BD_ADDR p_bda, UINT8 status) {
  tBTM_SEC_DEV* p = btm_find_dev(p_bda);
  if (p == nullptr) {
    BTM_TRACE_ERROR("btm_simple_pair_complete() with unknown BDA: %08x%04x",
                    (p_bda[0] << 24) + (p_bda[1] << 16) + (p_bda[2] << 8) + p_bda[3], (p_bda[4] << 8) + p_bda[5]);
    return;
  }
  tBTM_SP_EVT_DATA evt{};
  bdaddr_copy(evt.complt.bd_addr, p_bda);
  std::memcpy(evt.complt.dev_class, p->dev_class, DEV_CLASS_LEN);
  if (status == HCI_SUCCESS) {
    evt.complt.status = BTM_SUCCESS;
    p->sec_flags |= BTM_SEC_AUTHENTICATED;
  } else {
    evt.complt.status = BTM_ERR_PROCESSING;
    // A pairing that failed proved nothing.
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_AUTHED);
    // The peer does not allow pairing and is expected to disconnect. The state change starts the
    // usual timeout, which is then replaced by the wait for the disconnect; if none comes,
    // btm_sec_pairing_timeout sends it.
    if (status == HCI_ERR_PAIRING_NOT_ALLOWED) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_DISCONNECT);
      btm_sec_start_pairing_timer(BTM_SEC_DISC_WAIT_SEC);
    } else {
      if (is_pairing_bda(p_bda)) btu_stop_timer(&cb().pairing_tle);
      // The link is dropped here unless this is the current peer and its record is still
      // authenticating.
      if (!(is_pairing_bda(p_bda) && p->sec_state == BTM_SEC_STATE_AUTHENTICATING) && btm_sec_br_link_up(p))
        btm_sec_send_hci_disconnect(p, HCI_ERR_AUTH_FAILURE, p->hci_handle);
    }
  }
  if (cb().api.p_sp_callback != nullptr) cb().api.p_sp_callback(BTM_SP_COMPLT_EVT, &evt);
}

// Bit 0 of the features tells whether the peer's host supports simple pairing: 0x03 gives
// BTM_SM4_TRUE, 0x02 gives BTM_SM4_KNOWN, meaning known not to. An answer already recorded is
// kept.
void btm_sec_rmt_host_support_feat_evt(const BD_ADDR p_bda, UINT8 features_0) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  if (p->sm4 & BTM_SM4_TRUE) return;  // 0x01 or 0x10 already known
  p->sm4 = (features_0 & 0x01) ? BTM_SM4_TRUE : BTM_SM4_KNOWN;
}

// ----- Link keys --------------------------------------------------------------------------------

void btm_sec_link_key_request(const BD_ADDR p_bda) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  if (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) {
    btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
    return;
  }
  l2c_link_extend_conn_tout(p_bda);
  // The order matters: during a pairing with this peer the application is not asked for a key, as
  // an old one would defeat the new pairing. Otherwise the callback writes into the record, but
  // the known bit stays clear, so the next request asks again.
  if ((cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p_bda)) ||
      cb().api.p_link_key_req_callback == nullptr ||
      cb().api.p_link_key_req_callback(p_bda, p->link_key) != BTM_SUCCESS) {
    btsnd_hcic_link_key_neg_reply(p_bda);
    return;
  }
  btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
}

// A pairing produced a key. It is stored with its type, a pairing begun by the peer is closed, and
// the application is told now or, if the name is missing, when the name arrives. Our own bonding
// stays open for the name and authentication results.
void btm_sec_link_key_notification(const BD_ADDR p_bda, const UINT8* p_link_key, UINT8 key_type) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(p_bda);
  btm_restore_mode();
  // A 1.0B controller does not report a meaningful key type, so the value is replaced before
  // anything depends on it.
  if (btm_acl_seams.btm_local_hci_version() == kHciVersion1_0B) key_type = BTM_LKEY_TYPE_IGNORE;
  // A changed combination key says only that the key is new, not how it was made, so the earlier
  // type is kept.
  if (key_type != HCI_LKEY_TYPE_CHANGED_COMB) p->link_key_type = key_type;
  p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  // The controller names what the simple pairing proved: an authenticated key came from a
  // comparison both users confirmed, a passkey entry or out-of-band data; just works proves nothing
  // whatever the confirmation said. A legacy key keeps what the accepted PIN set.
  if (key_type == HCI_LKEY_TYPE_AUTH_COMB || key_type == HCI_LKEY_TYPE_AUTH_COMB_P_256)
    p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
  else if (key_type == HCI_LKEY_TYPE_UNAUTH_COMB || key_type == HCI_LKEY_TYPE_UNAUTH_COMB_P_256)
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_AUTHED);
  p->br_enc_key_size = BTM_SEC_MAX_KEY_SIZE;
  std::memcpy(p->link_key, p_link_key, LINK_KEY_LEN);
  bool our_bonding = false;
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p_bda)) {
    if (we_started_dd())
      our_bonding = true;
    else
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  }
  // The application is to get the key with a name. Peripherals are exempt and reported without
  // one. In our own bonding the name is requested right here; otherwise the key waits until some
  // name result for the peer comes in.
  if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && (p->dev_class[1] & kMajorMask) != kMajorPeripheral) {
    BTM_TRACE_EVENT("btm_sec_link_key_notification()  Delayed BDA: %08x%04x Type:%d",
                    (p_bda[0] << 24) + (p_bda[1] << 16) + (p_bda[2] << 8) + p_bda[3], (p_bda[4] << 8) + p_bda[5],
                    key_type);
    p->link_key_not_sent = TRUE;
    if (our_bonding) btm_sec_seams.btm_sec_rmt_name_req(p_bda);
    return;
  }
  send_link_key_notif(p);
}

// ----- Remote names -----------------------------------------------------------------------------

void btm_sec_rmt_name_request_complete(const BD_ADDR p_bd_addr, const UINT8* p_bd_name, UINT8 status) {
  tBTM_SEC_DEV* p = p_bd_addr != nullptr ? btm_find_dev(p_bd_addr)
                                          : btm_find_dev_by_sec_state(BTM_SEC_STATE_GETTING_NAME);
  static const UINT8 kEmpty[1] = {0};
  if (p == nullptr) {
    static const DEV_CLASS kNoClass = {0, 0, 0};
    if (p_bd_addr != nullptr) {
      for (tBTM_RMT_NAME_CALLBACK* cbk : cb().p_rmt_name_callback)
        if (cbk != nullptr) cbk(p_bd_addr, kNoClass, kEmpty);
    }
    return;
  }
  // Kept because the record is set back to idle below, while the end of this function must still
  // know whether a security procedure was waiting for this name.
  const UINT8 old_sec_state = p->sec_state;
  if (status == HCI_SUCCESS && p_bd_name != nullptr) {
    btm_sec_copy_name(p->sec_bd_name, p_bd_name);
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
    BTM_TRACE_EVENT("setting BTM_SEC_NAME_KNOWN sec_flags:0x%x", p->sec_flags);
  } else {
    p->sec_bd_name[0] = 0;
  }
  if (p->sec_state == BTM_SEC_STATE_GETTING_NAME) p->sec_state = BTM_SEC_STATE_IDLE;
  for (tBTM_RMT_NAME_CALLBACK* cbk : cb().p_rmt_name_callback)
    if (cbk != nullptr) cbk(p->bd_addr, p->dev_class, p->sec_bd_name);

  if (cb().pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && is_pairing_bda(p->bd_addr)) {
    // The PIN question held back for the name is asked now, unless it has been asked already or
    // the bonding is ours. Entering the same state again gives the user the full time from here.
    // If the callback has answered at once, the state below is set after that answer.
    if (!(cb().pairing_flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_PIN_REQD))) call_pin_callback(p);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    return;
  }
  if (cb().pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
    // The result belongs to another peer, so the bonding's own request is sent again and the state
    // does not change.
    if (!is_pairing_bda(p->bd_addr)) {
      BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: wrong BDA, retry with pairing BDA");
      btm_sec_seams.btm_sec_rmt_name_req(cb().pairing_bda);
      return;
    }
    if (cb().pairing_flags & BTM_PAIR_FLAGS_WE_CANCEL_DD) {
      btm_sec_bond_cancel_complete();
      return;
    }
    UINT8 result = status;
    if (status == HCI_SUCCESS) {
      // Nothing has shown support for simple pairing so far, so the peer is taken as legacy and
      // gets the PIN step. After a rejected connection this is left open, since the peer's own
      // link will tell.
      if (!(p->sm4 & BTM_SM4_KNOWN) && !(cb().pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT))
        p->sm4 = BTM_SM4_KNOWN;
      if (p->sm4 == BTM_SM4_KNOWN || !btm_sec_local_ssp()) {
        legacy_pin_step(p);
        return;
      }
      if (cb().pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) return;  // the peer's link comes
      if (btm_sec_dd_create_conn(p) == BTM_CMD_STARTED) return;
      // Connecting failed although the name request succeeded, so the success status must not
      // reach the application.
      result = BTM_UNKNOWN_ADDR;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    call_auth_complete(p, result);
    return;
  }
  // Delivers the key that was held back. If the link is down the mark stays set, and a later name
  // result can still deliver it.
  if (p->link_key_not_sent) {
    if (btm_sec_br_link_up(p)) {
      p->link_key_not_sent = FALSE;
      send_link_key_notif(p);
    }
  }
  // Our bonding is authenticated and the name has arrived, so nothing more is required of the
  // peer. L2CAP's timer then decides how long the link stays up.
  if (we_started_dd() && is_pairing_bda(p->bd_addr) && (p->sec_flags & BTM_SEC_AUTHENTICATED) &&
      btm_sec_br_link_up(p)) {
    BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete (none/ce)");
    p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
    l2cu_start_post_bond_timer(p->hci_handle);
    return;
  }
  if (old_sec_state != BTM_SEC_STATE_GETTING_NAME) return;
  if (status == HCI_SUCCESS) {
    if (p->sm4 & BTM_SM4_REQ_PEND) {
      BTM_TRACE_EVENT("waiting for remote features!!");
      return;
    }
    // The name was one step of a security procedure, which now continues. BTM_CMD_STARTED means
    // another step is running; any other result is final and goes to whoever requested the
    // security.
    const UINT8 rc = btm_sec_execute_procedure(p);
    if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, rc, FALSE);
    return;
  }
  btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING, FALSE);
}

// ----- Pairing timer ----------------------------------------------------------------------------

void btm_sec_pairing_timeout(tGKI_TIMER_LIST_ENT*) {
  tBTM_SEC_DEV* p = btm_find_dev(cb().pairing_bda);
  BTM_TRACE_EVENT("btm_sec_pairing_timeout()  State: %s   Flags: %u", btm_pair_state_descr(cb().pairing_state),
                  cb().pairing_flags);
  // Going to IDLE overwrites pairing_bda with 0xFF, so the address is copied for the replies and
  // callbacks that come after it.
  BD_ADDR bda;
  bdaddr_copy(bda, cb().pairing_bda);
  auto auth_complete_timeout = [&]() {
    if (p != nullptr)
      call_auth_complete(p, HCI_ERR_CONNECTION_TOUT);
    else
      call_auth_complete(bda, nullptr, nullptr, HCI_ERR_CONNECTION_TOUT);
  };
  switch (cb().pairing_state) {
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      btm_sec_bond_cancel_complete();
      break;
    case BTM_PAIR_STATE_WAIT_LOCAL_PIN:
      // Sent only if the controller really asked. A PIN fetched ahead of the connection has no
      // request open.
      if (!(cb().pairing_flags & BTM_PAIR_FLAGS_PRE_FETCH_PIN)) btsnd_hcic_pin_code_neg_reply(bda);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      auth_complete_timeout();
      break;
    case BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM:
      btsnd_hcic_user_conf_reply(bda, FALSE);
      break;
    case BTM_PAIR_STATE_KEY_ENTRY:
      btsnd_hcic_user_passkey_neg_reply(bda);
      break;
    case BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP:
      btsnd_hcic_rem_oob_neg_reply(bda);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      break;
    case BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS:
      // The application put off its answer and did not give one. The controller is answered with
      // the stored capabilities and no out-of-band data, before the state is dropped.
      btsnd_hcic_io_cap_req_reply(bda, cb().loc_io_caps, BTM_OOB_NONE, BTM_AUTH_SP_YES | BTM_AUTH_DD_BOND);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      break;
    case BTM_PAIR_STATE_WAIT_AUTH_COMPLETE:
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      auth_complete_timeout();
      break;
    case BTM_PAIR_STATE_WAIT_DISCONNECT:
      if (p != nullptr) {
        btm_sec_send_hci_disconnect(p, HCI_ERR_AUTH_FAILURE, p->hci_handle);
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      } else {
        BTM_TRACE_ERROR("btm_sec_pairing_timeout() BTM_PAIR_STATE_WAIT_DISCONNECT unknown BDA: %08x%04x",
                        (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5]);
      }
      break;
    default:
      BTM_TRACE_WARNING("btm_sec_pairing_timeout() not processed state: %s",
                        btm_pair_state_descr(cb().pairing_state));
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      break;
  }
}

// ----- Out-of-band data block -------------------------------------------------------------------

UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const BT_OCTET16 c, const BT_OCTET16 r,
                        UINT8 name_len) {
  if (p_data == nullptr || max_len < BTM_OOB_MANDATORY_SIZE) return 0;
  UINT8* p = p_data + 2;
  BD_ADDR local;
  btu_seams.BTM_GetLocalDeviceAddr(local);
  for (int i = BD_ADDR_LEN - 1; i >= 0; --i) *p++ = local[i];
  UINT16 len = BTM_OOB_MANDATORY_SIZE;
  UINT16 left = static_cast<UINT16>(max_len - BTM_OOB_MANDATORY_SIZE);
  constexpr UINT16 kHashSize = 2 + BT_OCTET16_LEN;
  if (left >= kHashSize && c != nullptr) {
    *p++ = BT_OCTET16_LEN + 1;
    *p++ = BTM_EIR_OOB_SSP_HASH_C_TYPE;
    std::memcpy(p, c, BT_OCTET16_LEN);
    p += BT_OCTET16_LEN;
    len = static_cast<UINT16>(len + kHashSize);
    left = static_cast<UINT16>(left - kHashSize);
    // R is nested under C, so it is written only after C has been; a block does not carry R alone.
    if (left >= kHashSize && r != nullptr) {
      *p++ = BT_OCTET16_LEN + 1;
      *p++ = BTM_EIR_OOB_SSP_RAND_R_TYPE;
      std::memcpy(p, r, BT_OCTET16_LEN);
      p += BT_OCTET16_LEN;
      len = static_cast<UINT16>(len + kHashSize);
      left = static_cast<UINT16>(left - kHashSize);
    }
  }
  constexpr UINT16 kCodSize = 2 + DEV_CLASS_LEN;
  if (left >= kCodSize) {
    const UINT8* dc = BTM_ReadDeviceClass();
    *p++ = DEV_CLASS_LEN + 1;
    *p++ = BTM_EIR_OOB_COD_TYPE;
    for (int i = DEV_CLASS_LEN - 1; i >= 0; --i) *p++ = dc[i];
    len = static_cast<UINT16>(len + kCodSize);
    left = static_cast<UINT16>(left - kCodSize);
  }
  char* p_name = nullptr;
  BTM_ReadLocalDeviceName(&p_name);
  const size_t local_len = p_name != nullptr ? std::strlen(p_name) : 0;
  UINT8 n = name_len;
  UINT8 type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
  // A local name shorter than the limit is written whole and tagged complete. With a limit of 10,
  // a 5-byte name gives 5 bytes tagged complete, and a 12-byte name gives its first 10 tagged
  // shortened. A missing name has length 0 and is left out below.
  if (local_len < name_len) {
    n = static_cast<UINT8>(local_len);
    type = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
  }
  // The name is all or nothing: if the chosen length plus its two header bytes does not fit, it is
  // omitted rather than cut further.
  if (n > 0 && left >= n + 2) {
    *p++ = static_cast<UINT8>(n + 1);
    *p++ = type;
    std::memcpy(p, p_name, n);
    p += n;
    len = static_cast<UINT16>(len + n + 2);
  }
  // The length is low byte first and counts these two bytes as well, which is what BTM_ReadOobData
  // expects.
  p_data[0] = static_cast<UINT8>(len);
  p_data[1] = static_cast<UINT8>(len >> 8);
  return len;
}

// Finds one item in a block laid out as BTM_BuildOobData writes it. The result points into the
// caller's block and is not a copy, so it lives only as long as the block. If nothing is found,
// the pointer is null and the length 0.
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len) {
  UINT8 ret_len = 0;
  UINT8* p_ret = nullptr;
  if (p_data != nullptr) {
    const UINT16 max_len = static_cast<UINT16>(p_data[0] | (p_data[1] << 8));
    if (max_len >= BTM_OOB_MANDATORY_SIZE) {
      // The address has no tag of its own; it sits at a fixed place right after the length.
      if (eir_tag == BTM_EIR_OOB_BD_ADDR_TYPE) {
        p_ret = p_data + 2;
        ret_len = BD_ADDR_LEN;
      } else {
        UINT16 pos = BTM_OOB_MANDATORY_SIZE;
        // Each structure is a length byte, a type byte and data, and the length counts the type.
        // At position 8 with length 17, the data is the 16 bytes from position 10, and the next
        // structure starts at 8 + 1 + 17 = 26.
        while (pos + 2 <= max_len) {
          const UINT8 len = p_data[pos];
          // A zero-length structure has no type byte: nothing follows that can be trusted.
          if (len == 0 || pos + 1 + len > max_len) break;
          if (p_data[pos + 1] == eir_tag) {
            p_ret = p_data + pos + 2;
            ret_len = static_cast<UINT8>(len - 1);
            break;
          }
          pos = static_cast<UINT16>(pos + 1 + len);
        }
      }
    }
  }
  if (p_len != nullptr) *p_len = ret_len;
  return p_ret;
}

BOOLEAN BTM_IsLeScSuppLocally(void) { return FALSE; }
