// Link security events: Authentication Complete, Encryption Change (with the key size read),
// Connection Complete and Disconnection Complete; collision retries and security disconnects; and
// the security manager's place in the seams of the layers around it.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// Turns link events from the controller into record updates and moves waiting access checks
// forward. Raw HCI bytes enter through small decoders, which call the handlers for authentication,
// encryption, connection and disconnection. Each handler finds the device record, updates its
// flags and sec_state, and runs btm_sec_execute_procedure for the next step; a result other than
// BTM_CMD_STARTED goes to the waiting caller. Pairing state in btm_sec_cb is shared by these
// handlers, and they save its flags before setting it idle. A single timer and a single record
// pointer serve both the collision retry and the delayed reconnect. btm_sec_install_seams has to
// connect the handlers before events can arrive.
tBTM_SEC_CB& cb() { return btm_sec_cb; }

// Supported commands: octet 20 bit 4 Read_Encryption_Key_Size.
constexpr UINT8 kReadKeySizeOctet = 20;
constexpr UINT8 kReadKeySizeBit = 0x10;
// Converts GKI ticks to milliseconds, the unit of max_collision_delay: 30 ticks are 300 ms.
constexpr UINT32 kMsPerGkiTick = 10;
constexpr UINT16 kLinkBits = 0x0047;  // authorized, authenticated, encrypted, role switched
constexpr UINT16 kLeLinkBits = BTM_SEC_LE_AUTHENTICATED | BTM_SEC_LE_ENCRYPTED;

// Both codes mean that the two sides started a link procedure at the same moment. That says
// nothing about keys or trust, so the step is repeated and not failed.
bool is_collision(UINT8 status) {
  return status == HCI_ERR_LMP_ERR_TRANS_COLLISION || status == HCI_ERR_DIFF_TRANSACTION_COLLISION;
}
bool is_pairing_bda(const BD_ADDR bda) { return bdaddr_cmp(cb().pairing_bda, bda) == 0; }
// The second test matters for the invalid handle, which a record without links holds in both
// fields; such a match counts as BR/EDR.
bool le_handle(const tBTM_SEC_DEV* p, UINT16 handle) {
  return p->ble_hci_handle == handle && p->hci_handle != handle;
}

void call_auth_complete(const tBTM_SEC_DEV* p, int result) {
  if (cb().api.p_auth_complete_callback != nullptr)
    cb().api.p_auth_complete_callback(p->bd_addr, p->dev_class, p->sec_bd_name, result);
}

// Remembers the record as well as starting the timer, and busy() then keeps the slot from being
// reused before the timer fires. There is one timer, so a later call takes the place of an earlier
// one.
void start_collision_timer(tBTM_SEC_DEV* p, tBTU_TIMER_CALLBACK* p_cback, UINT32 seconds) {
  cb().p_collided_dev_rec = p;
  // The timer entry carries the function to run in its parameter, which lets one entry serve two
  // different callbacks.
  cb().sec_collision_tle.param = reinterpret_cast<uintptr_t>(p_cback);
  btu_start_timer(&cb().sec_collision_tle, BTU_TTYPE_USER_FUNC, seconds);
}

// The encryption change of a BR/EDR link counts now (key size known, or not asked for).
void finish_br_encrypt_change(tBTM_SEC_DEV* p, UINT8 status, UINT8 encr_enable) {
  // Requests queued for this link are looked at first, before the record's own procedure goes on.
  btm_sec_check_pending_enc_req(p, BT_TRANSPORT_BR_EDR, encr_enable);
  if (p->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    // Idle has to be set before the procedure runs, because that call picks the next step and may
    // set a new state.
    p->sec_state = BTM_SEC_STATE_IDLE;
    if (status == HCI_SUCCESS && encr_enable) {
      // Encryption may have been one of several needs. BTM_CMD_STARTED means that another step is
      // running and its event will continue; any other result is final and goes to the caller.
      const UINT8 rc = btm_sec_execute_procedure(p);
      if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, rc, FALSE);
    } else {
      btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING, FALSE);
    }
  } else if (p->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC) {
    // The request is submitted again from the start, so the old callback must not fire as well.
    p->p_callback = nullptr;
    p->sec_state = BTM_SEC_STATE_IDLE;
    btm_acl_seams.btm_sec_resubmit(p->bd_addr);
    // A multiplexer's check that came while we waited was queued: it would wait for good.
    btm_sec_check_pending_reqs();
  }
}

}  // namespace

// ----- Authentication ---------------------------------------------------------------------------

void btm_sec_auth_collision(UINT16 handle) {
  const UINT32 now = GKI_get_tick_count();
  // Zero stands for no collision in progress, so the first one opens the window and later ones are
  // measured from it. A result that is not a collision sets it back to zero.
  if (cb().collision_start_time == 0) cb().collision_start_time = now;
  tBTM_SEC_DEV* p = nullptr;
  // A command that failed without a usable handle does not say which device it was for, so the
  // record that is busy authenticating, or else encrypting, is taken.
  if (handle == BTM_SEC_INVALID_HANDLE) {
    p = btm_find_dev_by_sec_state(BTM_SEC_STATE_AUTHENTICATING);
    if (p == nullptr) p = btm_find_dev_by_sec_state(BTM_SEC_STATE_ENCRYPTING);
  } else {
    p = btm_find_dev_by_handle(handle);
  }
  if (p == nullptr) return;
  // The GKI counter moves one step per 10 ms tick.
  if ((now - cb().collision_start_time) * kMsPerGkiTick < cb().max_collision_delay) {
    // Idle lets the retry start the step afresh when the timer calls btm_sec_execute_procedure.
    if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING || p->sec_state == BTM_SEC_STATE_ENCRYPTING)
      p->sec_state = BTM_SEC_STATE_IDLE;
    start_collision_timer(p, btm_sec_collision_timeout, BTM_SEC_COLLISION_RETRY_SEC);
    return;
  }
  // Past the window no retry comes: the waiting check gets its answer instead of waiting for ever.
  if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING || p->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    p->sec_state = BTM_SEC_STATE_IDLE;
    btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING, FALSE);
  }
}

void btm_sec_collision_timeout(tGKI_TIMER_LIST_ENT*) {
  tBTM_SEC_DEV* p = cb().p_collided_dev_rec;
  // Cleared before the procedure runs, since a new collision may set it again and must not be
  // wiped afterwards.
  cb().p_collided_dev_rec = nullptr;
  if (p == nullptr) return;
  const UINT8 rc = btm_sec_execute_procedure(p);
  if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, rc, FALSE);
}

// Ends an authentication, which may belong to a bonding, to an access check, or to both.
// Collisions leave early and touch neither the pairing state nor the callback, so the retry finds
// them as they were.
void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  if (is_collision(status)) {
    btm_sec_auth_collision(handle);
    return;
  }
  cb().collision_start_time = 0;
  btm_restore_mode();
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  if (p == nullptr) return;
  // Saved before the pairing state changes, so that the decisions further down still see how this
  // pairing was started.
  const UINT8 flags = cb().pairing_flags;
  if ((flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && !(flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) &&
      cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p->bd_addr)) {
    p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
    l2cu_start_post_bond_timer(p->hci_handle);
  }
  // The bit is read and then cleared at once: a retry that fails again is recognised here, while a
  // later, unrelated authentication gets its own retry.
  const bool was_retry = (p->sm4 & BTM_SM4_RETRY) != 0;
  p->sm4 &= static_cast<UINT8>(~BTM_SM4_RETRY);
  // The address test keeps the result for one device from ending a pairing that runs with another.
  const bool pairing_running = cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p->bd_addr);
  const bool our_bonding = pairing_running && (flags & BTM_PAIR_FLAGS_WE_STARTED_DD);
  if (pairing_running) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);

  // No access check is waiting for this result. The application still hears of a failed pairing,
  // and nothing further is started.
  if (p->sec_state != BTM_SEC_STATE_AUTHENTICATING) {
    if (status != HCI_SUCCESS && pairing_running) call_auth_complete(p, status);
    return;
  }
  // The controller refuses to authenticate a link that is already authenticated and encrypted.
  // Both bits have to be set for this to count as success; with one of them missing the error
  // stands.
  if (status == HCI_ERR_COMMAND_DISALLOWED &&
      (p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) == (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED))
    status = HCI_SUCCESS;
  if (pairing_running) call_auth_complete(p, status);
  p->sec_state = BTM_SEC_STATE_IDLE;

  // Our own bonding has no service request behind it, so it ends here with a disconnect or the
  // idle timer and does not run the procedure.
  if (our_bonding) {
    p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
    if (status != HCI_SUCCESS) {
      btm_sec_send_hci_disconnect(p, HCI_ERR_PEER_USER, p->hci_handle);
    } else {
      // A link made for the bonding alone goes when the bonding is over.
      l2cu_start_post_bond_timer(p->hci_handle);
    }
    return;
  }
  // The flag is set before the procedure runs, which would otherwise ask for the same
  // authentication again.
  if (status == HCI_SUCCESS) {
    p->sec_flags |= BTM_SEC_AUTHENTICATED;
    const UINT8 rc = btm_sec_execute_procedure(p);
    if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, rc, FALSE);
    return;
  }
  // The peer has lost its key. For a device with Secure Simple Pairing, our key is forgotten as
  // well and the procedure runs once more, which leads to a new pairing. Comparing with the full
  // 0x11 leaves out devices whose sm4 is merely known, 0x10.
  if (!was_retry && status == HCI_ERR_KEY_MISSING && (p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_KNOWN);
    p->sm4 |= BTM_SM4_RETRY;
    BTM_TRACE_DEBUG("Retry for missing key sm4:x%x sec_flags:0x%x", p->sm4, p->sec_flags);
    const UINT8 rc = btm_sec_execute_procedure(p);
    // A started retry reports through its own completion event, so the waiting caller must not be
    // answered yet.
    if (rc == BTM_CMD_STARTED) return;
    BTM_TRACE_WARNING("Authentication retry status is 0x%02x", rc);
  }
  btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING, FALSE);
}

// ----- Encryption -------------------------------------------------------------------------------

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  if (is_collision(status)) {
    btm_sec_auth_collision(handle);
    return;
  }
  cb().collision_start_time = 0;
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  if (p == nullptr) return;
  // Decided once from the handle, because a dual-mode record may have both links up and each has
  // its own flag bits.
  const bool le = le_handle(p, handle);
  if (status == HCI_SUCCESS) {
    if (!encr_enable) {
      p->sec_flags &= static_cast<UINT16>(~(le ? BTM_SEC_LE_ENCRYPTED : BTM_SEC_ENCRYPTED));
    } else if (le) {
      p->sec_flags |= BTM_SEC_LE_ENCRYPTED;
      // LE encryption proves the peer's identity no better than the pairing that made the key, so
      // the authenticated bit follows only from an authenticated key.
      if (p->sec_flags & BTM_SEC_LE_LINK_KEY_AUTHED) p->sec_flags |= BTM_SEC_LE_AUTHENTICATED;
    } else {
      p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    }
  }
  if (le) {
    btm_sec_check_pending_enc_req(p, BT_TRANSPORT_LE, encr_enable);
    // These errors mean that the stored LE key does not work. Forgetting it, together with
    // key_type, makes btm_sec_is_a_bonded_dev stop counting it.
    if (status == HCI_ERR_AUTH_FAILURE || status == HCI_ERR_KEY_MISSING || status == HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE) {
      p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LE_LINK_KEY_KNOWN);
      p->key_type = 0;
    }
    btm_sec_seams.btm_ble_link_encrypted(p->bd_addr, status);
    return;
  }
  // The key size is known only once the controller says it; a short key is no encryption.
  if (status == HCI_SUCCESS && encr_enable &&
      (btm_acl_seams.btm_local_supported_cmds()[kReadKeySizeOctet] & kReadKeySizeBit) &&
      btsnd_hcic_read_encryption_key_size(handle)) {
    // The rest of the work waits for btm_sec_enc_key_size_complete. Until then sec_state stays as
    // it is and the caller's callback remains stored.
    p->enc_key_size_pending = TRUE;
    return;
  }
  p->br_enc_key_size = BTM_SEC_MAX_KEY_SIZE;
  finish_br_encrypt_change(p, status, encr_enable);
}

void btm_sec_enc_key_size_complete(UINT8 status, UINT16 handle, UINT8 key_size) {
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  // The flag pairs an answer with its question: a size that arrives after a disconnection, or that
  // was not asked for here, is ignored.
  if (p == nullptr || !p->enc_key_size_pending) return;
  p->enc_key_size_pending = FALSE;
  // A failed read is refused just like a short key, since the strength of the encryption would
  // then be unknown.
  if (status == HCI_SUCCESS && key_size >= BTM_SEC_SMALLEST_KEY_SIZE) {
    p->br_enc_key_size = key_size;
    finish_br_encrypt_change(p, HCI_SUCCESS, TRUE);
    return;
  }
  BTM_TRACE_ERROR("btm_sec_enc_key_size_complete: key size %d (status 0x%02x) refused, disconnecting",
                  key_size, status);
  // On a failed read the size from the event has no meaning, so 0 is stored.
  p->br_enc_key_size = status == HCI_SUCCESS ? key_size : 0;
  p->sec_flags &= static_cast<UINT16>(~BTM_SEC_ENCRYPTED);
  // Queued requests are told that the link is not encrypted, after the flag has been taken back,
  // so that they do not go ahead on it.
  btm_sec_check_pending_enc_req(p, BT_TRANSPORT_BR_EDR, FALSE);
  if (p->sec_state == BTM_SEC_STATE_ENCRYPTING || p->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC)
    p->sec_state = BTM_SEC_STATE_IDLE;
  // The caller gets its error before the disconnect is sent, and the state was set to idle first
  // so that a stale step does not appear to be running.
  btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING, FALSE);
  btm_sec_send_hci_disconnect(p, HCI_ERR_AUTH_FAILURE, p->hci_handle);
}

// ----- Connections ------------------------------------------------------------------------------

void btm_sec_connect_after_reject_timeout(tGKI_TIMER_LIST_ENT*) {
  tBTM_SEC_DEV* p = cb().p_collided_dev_rec;
  btu_stop_timer(&cb().sec_collision_tle);
  // Cleared before a new connection is tried, so the shared pointer is free for whatever that
  // attempt leads to.
  cb().p_collided_dev_rec = nullptr;
  if (p == nullptr) return;
  // If the request cannot be started, no connection event will follow to end the pairing, so the
  // pairing is closed and reported here.
  if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
    BTM_TRACE_WARNING("Security Manager: btm_sec_connect_after_reject_timeout: failed to start connection");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    call_auth_complete(p, HCI_ERR_MEMORY_FULL);
  }
}

// Handles the outcome of a connection, good or bad, incoming or outgoing. Failures that belong to
// a running pairing may only delay it, and those paths return before the general error handling,
// which would end it.
void btm_sec_connected(const BD_ADDR bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  tBTM_SEC_DEV* p = btm_find_dev(bda);
  const bool is_pairing_device = cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(bda);
  if (p == nullptr) {
    // A failed connection to a stranger leaves no record behind; a record is made when the link is
    // really there.
    if (status != HCI_SUCCESS) return;
    p = btm_sec_alloc_dev(bda);
  } else {
    // A fresh stamp makes the record the newest, so a device in use is the last choice for
    // replacement.
    p->timestamp = cb().dev_rec_count++;
    if (p->sm4 & BTM_SM4_CONN_PEND) {
      // The peer connected while we wanted to bond, and failed before a PIN was asked for. The
      // bonding is still wanted, so it goes on with our own connection instead of reporting an
      // error.
      if (is_pairing_device && (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && status != HCI_SUCCESS &&
          cb().pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ) {
        BTM_TRACE_WARNING("Security Manager: btm_sec_connected: incoming connection failed without asking PIN");
        p->sm4 &= static_cast<UINT8>(~BTM_SM4_CONN_PEND);
        // With the name known, the connection can be tried from the timer callback. Otherwise the
        // name is fetched first, and the pairing continues from its completion.
        if (p->sec_flags & BTM_SEC_NAME_KNOWN) {
          start_collision_timer(p, btm_sec_connect_after_reject_timeout, 0);
        } else {
          btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
          btm_sec_seams.btm_sec_rmt_name_req(bda);
        }
        return;
      }
      // The incoming link is used for the bonding that we started, so L2CAP is told to treat its
      // link block as a bonding one.
      if (is_pairing_device && (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD))
        l2cu_update_lcb_4_bonding(bda, TRUE);
      p->sm4 &= static_cast<UINT8>(~BTM_SM4_CONN_PEND);
    }
  }
  p->device_type |= BT_DEVICE_TYPE_BREDR;
  p->rs_disc_pending = 0;

  if (is_pairing_device) {
    // The failure comes from our own rejection of the peer's connection during the pairing, not
    // from a refusal by the peer. The flag is cleared so that a later rejection counts on its own.
    if (status == HCI_ERR_HOST_REJECT_DEVICE && (cb().pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT)) {
      cb().pairing_flags &= static_cast<UINT8>(~BTM_PAIR_FLAGS_REJECTED_CONNECT);
      BTM_TRACE_WARNING("Security Manager: btm_sec_connected: HCI_Conn_Comp Flags:0x%04x, sm4: 0x%x",
                        cb().pairing_flags, p->sm4);
      if ((p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
        // While the local PIN is still awaited no new connection is made here; the pairing stays
        // in its state.
        if (cb().pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN)
          start_collision_timer(p, btm_sec_connect_after_reject_timeout, 0);
      } else {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
        btm_sec_seams.btm_sec_rmt_name_req(bda);
      }
      return;
    }
    // The peer's connection won the race with ours. Its own event will follow, so the pairing is
    // left running.
    if (status == HCI_ERR_CONNECTION_EXISTS) {
      BTM_TRACE_WARNING("Security Manager: btm_sec_connected: Wait for incoming connection");
      return;
    }
  }
  btm_restore_mode();

  if (status != HCI_SUCCESS) {
    if (is_pairing_device) {
      p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
      // A failed pairing leaves no usable key, so both the known and the authenticated bit go; a
      // later attempt starts from a new pairing.
      p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED));
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      call_auth_complete(p, status);
    } else {
      // These reasons concern security, so the stored key is dropped and the application is told.
      // Others, such as a page timeout, say nothing about the key, and the bond stays.
      switch (status) {
        case HCI_ERR_AUTH_FAILURE: case HCI_ERR_KEY_MISSING: case HCI_ERR_HOST_REJECT_SECURITY:
        case HCI_ERR_REPEATED_ATTEMPTS: case HCI_ERR_PAIRING_NOT_ALLOWED: case HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE:
        case HCI_ERR_UNIT_KEY_USED: case HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED:
          p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
          p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_KNOWN);
          call_auth_complete(p, status);
          break;
        default:
          break;
      }
    }
    // A peer that did not answer is reported apart from other failures, so that the caller can
    // tell an absent device from a refusal.
    const bool timeout = status == HCI_ERR_PAGE_TIMEOUT || status == HCI_ERR_CONNECTION_TOUT ||
                         status == HCI_ERR_UNSPECIFIED || status == HCI_ERR_LMP_RESPONSE_TIMEOUT;
    btm_sec_dev_rec_cback_event(p, timeout ? BTM_DEVICE_TIMEOUT : BTM_ERR_PROCESSING, FALSE);
    return;
  }

  if (is_pairing_device && (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) {
    if (p->link_key_not_sent) {
      p->link_key_not_sent = FALSE;
      if (cb().api.p_link_key_callback != nullptr)
        cb().api.p_link_key_callback(p->bd_addr, p->dev_class, p->sec_bd_name, p->link_key, p->link_key_type);
    }
    p->security_required &= static_cast<UINT16>(~BTM_SEC_OUT_AUTHENTICATE);
    call_auth_complete(p, HCI_SUCCESS);
    const bool we_started = (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) != 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (we_started) l2cu_update_lcb_4_bonding(bda, TRUE);
    return;
  }

  p->hci_handle = handle;
  // Bits from an earlier link must not carry over, or a new link would pass checks that it has not
  // met.
  p->sec_flags &= static_cast<UINT16>(~kLinkBits);
  // A link that comes up encrypted already used a key, so it counts as authenticated too and the
  // procedure skips both steps.
  if (enc_mode != 0) p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  // In link mode the controller authenticates during connection setup, so a completed connection
  // implies it.
  if (cb().security_mode == BTM_SEC_MODE_LINK) p->sec_flags |= BTM_SEC_AUTHENTICATED;
  p->link_key_changed = FALSE;
  // For an incoming link with a known name nothing is left to do now; a service request will start
  // its own check. Outgoing links, and those without a name, continue with the procedure.
  if ((p->sec_flags & BTM_SEC_NAME_KNOWN) && !p->is_originator) return;
  const UINT8 rc = btm_sec_execute_procedure(p);
  if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, rc, FALSE);
}

// Ends what depended on the link: a running pairing, the link flags, the collision timer and the
// waiting callback. The order counts, since the callbacks at the end may start new requests and
// must find the record already reset.
void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  btm_acl_set_discing(FALSE);
  btm_acl_resubmit_page();
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  if (p == nullptr) return;
  const bool le = le_handle(p, handle);
  // Keeps what is known about Secure Simple Pairing and drops the bits for work in progress: 0x59
  // becomes 0x11.
  p->sm4 &= BTM_SM4_TRUE;
  p->rs_disc_pending = 0;
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p->bd_addr)) {
    // Read before the state change, as the result code below depends on who started the pairing.
    const bool we_started = (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) != 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    // The link went before the pairing finished, so a key noted on the way is not kept as a bond.
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_KNOWN);
    // Too many attempts is passed on as it is, because it tells the user to wait. Otherwise the
    // code tells a bonding of ours (host reject security) from one started by the peer
    // (authentication failure).
    int result = HCI_ERR_AUTH_FAILURE;
    if (reason == HCI_ERR_REPEATED_ATTEMPTS)
      result = HCI_ERR_REPEATED_ATTEMPTS;
    else if (we_started)
      result = HCI_ERR_HOST_REJECT_SECURITY;
    call_auth_complete(p, result);
  }
  // Only the side that ended is reset: a dual-mode device may still be connected on the other
  // transport, and its handle and flags have to stay.
  if (le) {
    p->enc_key_size = 0;
    p->ble_hci_handle = BTM_SEC_INVALID_HANDLE;
    p->sec_flags &= static_cast<UINT16>(~kLeLinkBits);
  } else {
    p->br_enc_key_size = 0;
    p->hci_handle = BTM_SEC_INVALID_HANDLE;
    p->rmt_auth_req = 0;
    p->sec_flags &= static_cast<UINT16>(~kLinkBits);
    p->enc_key_size_pending = FALSE;
  }
  // One of two links has gone, so the state now names the one still closing. The waiting callback
  // and the queue are left for that second event.
  if (p->sec_state == BTM_SEC_STATE_DISCONNECTING_BOTH) {
    p->sec_state = le ? BTM_SEC_STATE_DISCONNECTING : BTM_SEC_STATE_DISCONNECTING_BLE;
    return;
  }
  p->security_required = 0;
  p->sec_state = BTM_SEC_STATE_IDLE;
  // Without this the timer would fire for a record whose link has gone and start a procedure on
  // it.
  if (cb().p_collided_dev_rec == p) {
    btu_stop_timer(&cb().sec_collision_tle);
    cb().p_collided_dev_rec = nullptr;
  }
  const UINT8 transport = le ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  if (p->p_callback != nullptr) {
    // Taken out of the record before the call, so that a new check started inside the callback can
    // store its own without being wiped.
    tBTM_SEC_CALLBACK* p_callback = p->p_callback;
    p->p_callback = nullptr;
    // LE callers get the pseudo address, BR/EDR callers the record's main address.
    p_callback(le ? p->pseudo_addr : p->bd_addr, transport, p->p_ref_data, BTM_ERR_PROCESSING);
  }
  // Runs last, after the record's own callback has had its answer, and drops what was queued for
  // this address on this transport.
  btm_sec_clean_pending_req_queue(p->bd_addr, transport);
}

UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  // A link without a record has no security state to update, so the command goes straight to the
  // controller.
  if (p == nullptr) return btsnd_hcic_disconnect(handle, reason) ? BTM_SUCCESS : BTM_NO_RESOURCES;
  if (cb().pairing_state != BTM_PAIR_STATE_IDLE && is_pairing_bda(p->bd_addr) &&
      (cb().pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) {
    // A disconnect in the middle of our own bonding would break it. The request is noted in the
    // pairing flags instead, and BTM_BUSY says that the link is still up.
    cb().pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
    return BTM_BUSY;
  }
  return btm_sec_send_hci_disconnect(p, reason, handle);
}

// Moves sec_state according to which links are closing and sends the command once per link. With
// the LE link already closing, a BR/EDR request gives DISCONNECTING_BOTH; a repeated request for
// the same link returns BTM_CMD_STARTED without sending anything.
UINT8 btm_sec_send_hci_disconnect(tBTM_SEC_DEV* p, UINT8 reason, UINT16 conn_handle) {
  const UINT8 old_state = p->sec_state;
  const bool le = le_handle(p, conn_handle);
  switch (old_state) {
    case BTM_SEC_STATE_DISCONNECTING_BOTH:
      return BTM_CMD_STARTED;
    case BTM_SEC_STATE_DISCONNECTING:
      if (!le) return BTM_CMD_STARTED;
      p->sec_state = BTM_SEC_STATE_DISCONNECTING_BOTH;
      break;
    case BTM_SEC_STATE_DISCONNECTING_BLE:
      if (le) return BTM_CMD_STARTED;
      p->sec_state = BTM_SEC_STATE_DISCONNECTING_BOTH;
      break;
    default:
      p->sec_state = le ? BTM_SEC_STATE_DISCONNECTING_BLE : BTM_SEC_STATE_DISCONNECTING;
      break;
  }
  // 1 stands for a role switch in progress and 2 for a disconnect that waits for its end. LE links
  // skip this test, since the role switch belongs to BR/EDR.
  if (!le && p->rs_disc_pending == 1) {
    BTM_TRACE_DEBUG("RS in progress - Set DISC Pending flag in btm_sec_send_hci_disconnect to delay disconnect");
    p->rs_disc_pending = 2;
    return BTM_SUCCESS;
  }
  if (!btsnd_hcic_disconnect(conn_handle, reason)) {
    // No event will follow a command that was not sent, so the old state returns; otherwise the
    // record would look as if it were closing for good.
    p->sec_state = old_state;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

UINT8 btm_get_acl_disc_reason(void) { return cb().acl_disc_reason; }
void btm_set_acl_disc_reason(UINT8 reason) { cb().acl_disc_reason = reason; }

// ----- HCI event sinks --------------------------------------------------------------------------

namespace {

// HCI sends addresses least significant byte first, while the records store them the other way
// round: 06 05 04 03 02 01 becomes 01 02 03 04 05 06. It returns the buffer so that the call can
// stand as an argument.
BD_ADDR_PTR wire_addr(BD_ADDR out, const UINT8* p) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) out[i] = p[BD_ADDR_LEN - 1 - i];
  return out;
}
// A handle has 12 bits and the upper four carry flags in HCI, so the bytes 2A 20 give 0x02A.
UINT16 handle_at(const UINT8* p) { return static_cast<UINT16>((p[0] | (p[1] << 8)) & 0x0FFF); }

// In events of this shape the status is at byte 0 and the handle at bytes 1 and 2; the handlers
// take them in the opposite order.
void evt_auth_complete(UINT8, const UINT8* p, UINT16) { btm_sec_auth_complete(handle_at(p + 1), p[0]); }
void evt_encrypt_change(UINT8, const UINT8* p, UINT16) { btm_sec_encrypt_change(handle_at(p + 1), p[0], p[3]); }
void evt_rmt_name(UINT8, const UINT8* p, UINT16 len) {
  BD_ADDR bda;
  // Zero-filled and one byte longer than the longest name, so the text is terminated even when the
  // event fills the field completely.
  UINT8 name[BTM_MAX_REM_BD_NAME_LEN + 1] = {};
  const UINT16 avail = static_cast<UINT16>(len - 7);
  std::memcpy(name, p + 7, avail < BTM_MAX_REM_BD_NAME_LEN ? avail : BTM_MAX_REM_BD_NAME_LEN);
  btm_sec_rmt_name_request_complete(wire_addr(bda, p + 1), name, p[0]);
}
void evt_master_key(UINT8, const UINT8* p, UINT16) { btm_sec_mkey_comp_event(handle_at(p + 1), p[0], p[3]); }
void evt_pin_code_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_sec_pin_code_request(wire_addr(bda, p));
}
void evt_link_key_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_sec_link_key_request(wire_addr(bda, p));
}
void evt_link_key_notif(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  LINK_KEY key;
  // The key follows the six address bytes and is reversed like the address: key[0] comes from byte
  // 21 and key[15] from byte 6. The key type is at byte 22.
  for (int i = 0; i < LINK_KEY_LEN; ++i) key[i] = p[BD_ADDR_LEN + LINK_KEY_LEN - 1 - i];
  btm_sec_link_key_notification(wire_addr(bda, p), key, p[BD_ADDR_LEN + LINK_KEY_LEN]);
}
void evt_clock_offset(UINT8, const UINT8* p, UINT16) {
  btm_sec_update_clock_offset(handle_at(p + 1), static_cast<UINT16>(p[3] | (p[4] << 8)));
}
void evt_enc_key_refresh(UINT8, const UINT8* p, UINT16) {
  // A refreshed key keeps the link encrypted as it was.
  btm_sec_encrypt_change(handle_at(p + 1), p[0], 1);
}
void evt_io_cap_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_io_capabilities_req(wire_addr(bda, p));
}
void evt_io_cap_rsp(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_io_capabilities_rsp(wire_addr(bda, p), p[6], p[7], p[8]);
}
// Least significant byte first: 40 E2 01 00 gives 0x0001E240, which is 123456. Widening before the
// shift keeps the top byte out of the sign bit of an int.
UINT32 u32_at(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
void evt_user_conf_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_proc_sp_req_evt(BTM_SP_CFM_REQ_EVT, wire_addr(bda, p), u32_at(p + 6));
}
void evt_passkey_notif(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_proc_sp_req_evt(BTM_SP_KEY_NOTIF_EVT, wire_addr(bda, p), u32_at(p + 6));
}
void evt_passkey_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  // The controller asks for a passkey here and sends none, so the value is 0.
  btm_proc_sp_req_evt(BTM_SP_KEY_REQ_EVT, wire_addr(bda, p), 0);
}
void evt_rem_oob_req(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_rem_oob_req(wire_addr(bda, p));
}
void evt_simple_pair_comp(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_simple_pair_complete(wire_addr(bda, p + 1), p[0]);
}
void evt_keypress_notif(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_keypress_notif_evt(wire_addr(bda, p), p[6]);
}
void evt_rmt_host_features(UINT8, const UINT8* p, UINT16) {
  BD_ADDR bda;
  btm_sec_rmt_host_support_feat_evt(wire_addr(bda, p), p[6]);
}
void cmpl_create_conn_cancel(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  if (len >= 1) btm_create_conn_cancel_complete(p[0]);
}
void cmpl_local_oob(UINT16, const UINT8* p, UINT16 len, void*, UINT8) { btm_read_local_oob_complete(p, len); }
void cmpl_enc_key_size(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  const UINT8 size = r.U8();
  // An answer cut off after the handle still says which link it is for. It is passed on as a
  // failure, even if its status byte said success, so that the link is refused and not left
  // waiting.
  if (!r.ok() && len >= 3) {
    btm_sec_enc_key_size_complete(status != HCI_SUCCESS ? status : HCI_ERR_UNSPECIFIED, handle, 0);
    return;
  }
  if (r.ok()) btm_sec_enc_key_size_complete(status, handle, size);
}
// Failed commands: their parameters say which link or address they were for.
void status_conn_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd == nullptr || cmd_len < BD_ADDR_LEN) return;
  BD_ADDR bda;
  btm_sec_connected(wire_addr(bda, p_cmd), BTM_SEC_INVALID_HANDLE, status, 0);
}
void status_auth_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  btm_sec_auth_complete(p_cmd != nullptr && cmd_len >= 2 ? handle_at(p_cmd) : BTM_SEC_INVALID_HANDLE, status);
}
void status_encrypt_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // Passes 0 for the encryption setting. The failed status keeps the encrypted flags as they are,
  // and a waiting check is answered with an error.
  btm_sec_encrypt_change(p_cmd != nullptr && cmd_len >= 2 ? handle_at(p_cmd) : BTM_SEC_INVALID_HANDLE, status, 0);
}
void status_rmt_name_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  BD_ADDR bda;
  // The address is null if the command did not carry one, and the name is null because none was
  // received; the handler has to cope with both.
  btm_sec_rmt_name_request_complete(p_cmd != nullptr && cmd_len >= BD_ADDR_LEN ? wire_addr(bda, p_cmd) : nullptr,
                                    nullptr, status);
}

// Defaults of the security manager's own seams.
BOOLEAN default_rmt_name_req(const BD_ADDR bd_addr) {
  // Page scan repetition mode R1, clock offset unknown unless the record has one.
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  const UINT16 clock_offset = p != nullptr ? p->clock_offset : 0;
  return btsnd_hcic_rmt_name_req(bd_addr, 1, 0, clock_offset);
}
BOOLEAN default_rmt_name_cancel(const BD_ADDR bd_addr) { return btsnd_hcic_rmt_name_req_cancel(bd_addr); }
// FALSE means not found, so callers fall back to the connecting device's class or to the record
// and do not read the output arguments.
BOOLEAN default_inq_db_find(const BD_ADDR, DEV_CLASS, UINT8*, UINT8*) { return FALSE; }
void default_inq_ssp(void) {}
UINT8 default_smp_pair(const BD_ADDR) { return 0; }
BOOLEAN default_smp_pair_cancel(const BD_ADDR) { return FALSE; }
// An error instead of a started status, so that a caller does not wait for an LE encryption event
// that would not come.
UINT8 default_ble_set_encryption(const BD_ADDR, UINT8, UINT8) { return BTM_WRONG_MODE; }
void default_ble_link_encrypted(const BD_ADDR, UINT8) {}
void default_ble_sec_register(void) {}
BOOLEAN default_ble_addr_resolvable(const BD_ADDR, tBTM_SEC_DEV*) { return FALSE; }

struct SeamsInit {
  SeamsInit() { btm_sec_seams_reset(); }
} seams_init;

}  // namespace

tBTM_SEC_SEAMS btm_sec_seams;

// Sets each entry to its local default, which lets a test undo its replacements. The two SSP
// discovery hooks share one empty function because they have the same signature.
void btm_sec_seams_reset(void) {
  btm_sec_seams.btm_sec_rmt_name_req = default_rmt_name_req;
  btm_sec_seams.btm_sec_rmt_name_cancel = default_rmt_name_cancel;
  btm_sec_seams.btm_inq_db_find = default_inq_db_find;
  btm_sec_seams.btm_inq_stop_on_ssp = default_inq_ssp;
  btm_sec_seams.btm_inq_clear_ssp = default_inq_ssp;
  btm_sec_seams.smp_pair = default_smp_pair;
  btm_sec_seams.smp_pair_cancel = default_smp_pair_cancel;
  btm_sec_seams.btm_ble_set_encryption = default_ble_set_encryption;
  btm_sec_seams.btm_ble_link_encrypted = default_ble_link_encrypted;
  btm_sec_seams.btm_ble_sec_register = default_ble_sec_register;
  btm_sec_seams.btm_ble_addr_resolvable = default_ble_addr_resolvable;
}

// Connects the security manager to the ACL and L2CAP calls, to device control and to the BTU event
// dispatcher. Until it has run, security events do not reach the handlers above. It overwrites
// entries without keeping the old ones, so replacements made by a test belong after it.
void btm_sec_install_seams(void) {
  tBTM_ACL_SEAMS& a = btm_acl_seams;
  a.btm_sec_l2cap_access_req = btm_sec_l2cap_access_req;
  a.btm_sec_abort_access_req = btm_sec_abort_access_req;
  a.btm_sec_conn_req = btm_sec_conn_req;
  a.btm_sec_clr_temp_auth_service = btm_sec_clr_temp_auth_service;
  a.btm_sec_clr_service_by_psm = btm_sec_clr_service_by_psm;
  a.btm_sec_disconnect = btm_sec_disconnect;
  a.btm_sec_connected = btm_sec_connected;
  a.btm_sec_disconnected = btm_sec_disconnected;
  a.btm_acl_disc_reason = btm_get_acl_disc_reason;
  a.btm_set_acl_disc_reason = btm_set_acl_disc_reason;
  a.btm_find_dev = btm_find_dev;
  a.btm_find_or_alloc_dev = btm_find_or_alloc_dev;
  a.btm_find_dev_by_handle = btm_find_dev_by_handle;
  a.btm_sec_mode = btm_sec_mode;

  btm_devctl_seams.btm_sec_init = btm_sec_init;
  btm_devctl_seams.btm_sec_dev_reset_records = btm_sec_dev_reset_records;
  btm_devctl_seams.btm_sec_dev_reset = btm_sec_dev_reset;

  // Four groups: entries for HCI events, then three for command results, then four for commands
  // that the controller refused. A new handler needs an entry here, or its event goes elsewhere.
  tBTU_SEAMS& b = btu_seams;
  b.sec_auth_complete = evt_auth_complete;
  b.sec_rmt_name = evt_rmt_name;
  b.sec_encrypt_change = evt_encrypt_change;
  b.sec_master_key_comp = evt_master_key;
  b.sec_pin_code_req = evt_pin_code_req;
  b.sec_link_key_req = evt_link_key_req;
  b.sec_link_key_notif = evt_link_key_notif;
  b.sec_clock_offset = evt_clock_offset;
  b.sec_enc_key_refresh = evt_enc_key_refresh;
  b.sec_io_cap_req = evt_io_cap_req;
  b.sec_io_cap_rsp = evt_io_cap_rsp;
  b.sec_user_conf_req = evt_user_conf_req;
  b.sec_passkey_notif = evt_passkey_notif;
  b.sec_passkey_req = evt_passkey_req;
  b.sec_rem_oob_req = evt_rem_oob_req;
  b.sec_simple_pair_comp = evt_simple_pair_comp;
  b.sec_keypress_notif = evt_keypress_notif;
  b.sec_rmt_host_features = evt_rmt_host_features;
  b.sec_create_conn_cancel = cmpl_create_conn_cancel;
  b.sec_local_oob = cmpl_local_oob;
  b.sec_enc_key_size = cmpl_enc_key_size;
  b.sec_conn_failed = status_conn_failed;
  b.sec_auth_failed = status_auth_failed;
  b.sec_encrypt_failed = status_encrypt_failed;
  b.sec_rmt_name_failed = status_rmt_name_failed;
}
