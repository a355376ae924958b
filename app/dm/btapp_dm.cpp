// The device manager's enable and the application's security callback.
#include "app/dm/btapp_dm.h"

#include <cstring>
#include <optional>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/hci/bte_startup.h"

// INQ_CMPL_EVENT and SEARCH_CANCEL_CMPL_EVENT belong to discovery (app/disc); the enable creates them.
std::shared_ptr<host::AutoResetEvent> INIT_BT_EVT;
// Cleared for each stack start by btapp_dm_start_over and set by on_local_keys; btapp_dm_init
// reads it to choose which event a waiting start waits for.
BOOLEAN btui_dm_ble_er_received;
tBTAPP_DM_UI btapp_dm_ui;

namespace {

// True until the first btapp_dm_init after a start has run; that call makes the events and clears
// it, so later calls take the waiting path.
bool g_first_init = true;
// Made by a start that waits for the ER; the BTU task sets it (both under the stack lock).
std::shared_ptr<host::AutoResetEvent> g_init_ble_local_er_evt;
// The result of the last bond cancel, handed to the hook by pointer.
UINT8 g_bond_cancel_result;

// These codes become the low part of the message event: MmiMsg ORs them onto BTUI_APP_MMI_EVT, so
// each must match what the BTUI_APP task expects.
constexpr UINT8 kMmiPinReq = 0x02;
constexpr UINT8 kMmiKeyNotif = 0x04;
constexpr UINT8 kMmiPasskeyReq = 0x05;
constexpr UINT8 kMmiKeypress = 0x06;
constexpr UINT8 kMmiRmtOob = 0x07;
constexpr UINT8 kMmiAuthorize = 0x08;
constexpr UINT8 kMmiAuthCmpl = 0x09;
constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiLinkUp = 0x10;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kMmiDisabled = 0x12;
constexpr UINT8 kMmiBlePasskeyNotif = 0x1A;
constexpr UINT8 kMmiBlePasskeyReq = 0x1B;
constexpr UINT8 kMmiBondCancelCmpl = 0x1D;

// The stack-switch bytes of btui_cb and what the busy level's bit-rate update needs.
constexpr int kSwitched = 0;
// This and kSwitched index btui_cb.switch_state, while kSwitchStreaming is a value compared with
// the entry at this index.
constexpr int kPendingSwitch = 1;
constexpr UINT8 kSwitchStreaming = 3;
// A bit mask over btui_cb.codec_type: 0x15 is bits 0, 2 and 4, so a codec_type of 0x04 passes the
// test and 0x02 does not.
constexpr UINT16 kRateFollowsBusyLevel = 0x15;

constexpr int kMmiNameLen = BTUI_DEV_NAME_LENGTH + 1;
constexpr UINT8 kBleSecGrantRefused = 0x52;

// An MMI message for BTUI_APP: the header, then the payload fields appended in order.
class MmiMsg {
 public:
  // Zeroes the whole buffer and puts the write cursor just behind the header. Without a buffer the
  // cursor stays null and the append methods do not check it, so test the object before appending;
  // Post alone copes with a missing buffer.
  explicit MmiMsg(UINT8 dm_event) {
    p_msg_ = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
    if (p_msg_ == nullptr) return;
    std::memset(p_msg_, 0, BTUI_MMI_MSG_SIZE);
    p_msg_->event = static_cast<UINT16>(BTUI_APP_MMI_EVT | dm_event);
    p_ = reinterpret_cast<UINT8*>(p_msg_ + 1);
  }
  // Frees only a message that was never posted, because Post clears the pointer once the buffer
  // has been given away.
  ~MmiMsg() {
    if (p_msg_ != nullptr) GKI_freebuf(p_msg_);
  }
  // A copy would hold the same GKI buffer and free it a second time.
  MmiMsg(const MmiMsg&) = delete;
  MmiMsg& operator=(const MmiMsg&) = delete;

  explicit operator bool() const { return p_msg_ != nullptr; }
  // Appends at the cursor without padding or a bounds check. A new layout must fit in
  // BTUI_MMI_MSG_SIZE together with the header, and the order of the calls is the order the
  // receiver has to read.
  MmiMsg& Bytes(const void* p, int len) {
    std::memcpy(p_, p, len);
    p_ += len;
    return *this;
  }
  MmiMsg& Byte(UINT8 v) { return Bytes(&v, 1); }
  // Written in the byte order of the host, possibly at an unaligned offset, which is why it goes
  // through memcpy.
  MmiMsg& U32(UINT32 v) { return Bytes(&v, 4); }
  MmiMsg& Addr(const BD_ADDR a) { return Bytes(a, BD_ADDR_LEN); }
  // 17 characters of the name and a zero.
  MmiMsg& Name(const BD_NAME name) {
    char field[kMmiNameLen] = {};
    // The field has the same width for every name, short or cut off, so whatever follows it lies
    // at a fixed offset.
    std::memcpy(field, name, kMmiNameLen - 1);
    return Bytes(field, kMmiNameLen);
  }
  // False without a buffer.
  bool Post() {
    if (p_msg_ == nullptr) return false;
    // Counts the payload without the header: a link-up message holding only the address gets 6,
    // and an enabled message with no fields gets 0.
    p_msg_->len = static_cast<UINT16>(p_ - reinterpret_cast<UINT8*>(p_msg_ + 1));
    // From here the buffer belongs to the receiving task, so the length is filled in before and
    // the pointer dropped straight after.
    GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg_);
    p_msg_ = nullptr;
    return true;
  }

 private:
  BT_HDR* p_msg_ = nullptr;
  UINT8* p_ = nullptr;
};

// Builds the layout shared by the pairing dialogs: address at 0, name at 6, device class at 24
// and, if asked for, the value at 27. The payload is thus 27 bytes, or 31 with the value.
void post_peer_dialog(UINT8 mmi, const tBTA_DM_SP_CFM_REQ& r, bool with_value) {
  MmiMsg m(mmi);
  if (!m) return;
  m.Addr(r.bd_addr).Name(r.bd_name).Bytes(r.dev_class, DEV_CLASS_LEN);
  if (with_value) m.U32(r.num_val);
  m.Post();
}

bool is_dedicated_bond_peer(const BD_ADDR bd_addr) {
  return bdaddr_cmp(bd_addr, btui_cb.dedicated_bond_bdaddr) == 0;
}

// Leaves dedicated_bond_bdaddr as it is, so a later event for the same peer still matches and
// clears the two fields again.
void clear_dedicated_bonding() {
  btui_cb.peer_auth_req = 0;
  btui_cb.is_dedicated_bonding = FALSE;
}

// A null event is skipped, as when the ER arrives and no start has ever waited for it. The failure
// text is a format string whose one %d is filled with 0.
void set_event(const std::shared_ptr<host::AutoResetEvent>& event, const char* failure) {
  if (event != nullptr && !event->Set()) APPL_TRACE_ERROR(failure, 0);
}

// Runs for both outcomes: the database, the setup in btapp_dm_init_continue and the enabled
// message do not depend on the status. Only the address copy and INIT_BT_EVT do, so a failed
// enable does not release a waiting start.
void on_enable(const tBTA_DM_ENABLE& e) {
  // A repeated enable answers with a failure and no address: the one we have stays.
  if (e.status == BTA_SUCCESS) bdaddr_copy(btui_cb.local_bd_addr, e.bd_addr);
  btui_device_db.bt_enabled = TRUE;
  btui_device_db.stack_up = TRUE;
  btui_nv_store_device_db();
  btapp_dm_init_continue();
  if (btapp_dm_ui.btapp_dm_set_local_di_primary != nullptr) btapp_dm_ui.btapp_dm_set_local_di_primary();
  const UINT8* a = btui_cb.local_bd_addr;
  APPL_TRACE_EVENT("local bdaddr %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
  APPL_TRACE_EVENT("auth_req:%d", btui_cfg.dm_auth_req);
  MmiMsg(kMmiEnabled).Post();
  if (e.status == BTA_SUCCESS) {
    APPL_TRACE_DEBUG("BTA_DM_ENABLE_EVT status = BTA_SUCCESS ");
    // Signalled after btapp_dm_init_continue, so a start that wakes up finds the name, saved
    // devices and visibility already passed to the stack.
    set_event(INIT_BT_EVT, "[xxx]SetEvent failed for INIT_BT_EVT event!! (%d)\n");
  } else {
    APPL_TRACE_DEBUG("BTA_DM_ENABLE_EVT status = BTA_FAIL ");
  }
}

// Takes the result through in a fixed order: first hook, MMI message, end of dedicated bonding,
// link key into the record, device types, NV, event record, last hook. Success with a fail reason
// leaves early, before the last three.
void on_auth_cmpl(tBTA_DM_SEC* p_data) {
  const tBTA_DM_AUTH_CMPL& a = p_data->auth_cmpl;
  if (btapp_dm_hooks.auth_cmpl != nullptr) btapp_dm_hooks.auth_cmpl(a.success, p_data);
  APPL_TRACE_EVENT("BTA_DM_AUTH_CMPL_EVT success:%d, fail reason:0x%x", a.success, a.fail_reason);
  const UINT8* b = a.bd_addr;
  APPL_TRACE_EVENT("peer bdaddr %02x:%02x:%02x:%02x:%02x:%02x\n", b[0], b[1], b[2], b[3], b[4], b[5]);
  if (MmiMsg m(kMmiAuthCmpl); m) m.Addr(a.bd_addr).Name(a.bd_name).Byte(a.success).Post();
  if (is_dedicated_bond_peer(a.bd_addr)) clear_dedicated_bonding();

  if (a.key_present) {
    tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(a.bd_addr);
    if (p_rec == nullptr) {
      APPL_TRACE_EVENT("allocating a device record for the newly bonded device!");
      p_rec = btui_alloc_device_rec(a.bd_addr);
      // Only a new record takes over the IO capability currently held in btui_cb; an existing one
      // keeps its own. If no record can be allocated, the key is not kept and the rest of the
      // event is still handled.
      if (p_rec != nullptr) p_rec->peer_io_cap = btui_cb.peer_io_cap;
    }
    if (p_rec != nullptr) {
      std::memcpy(p_rec->link_key, a.key, LINK_KEY_LEN);
      p_rec->link_key_present = TRUE;
      p_rec->key_type = a.key_type;
      btui_store_device(p_rec);
    }
  }

  if (!a.success) {
    if (btapp_dm_ui.btapp_gattc_profile_remove_bg_dev != nullptr) btapp_dm_ui.btapp_gattc_profile_remove_bg_dev(a.bd_addr);
  } else if (a.fail_reason != 0) {
    // Success with a reason: the link came up but the pairing did not hold.
    APPL_TRACE_EVENT("fail_reason != 0, consider failure");
    if (btapp_dm_ui.btapp_gattc_profile_remove_bg_dev != nullptr) btapp_dm_ui.btapp_gattc_profile_remove_bg_dev(a.bd_addr);
    return;
  } else if (tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(a.bd_addr)) {
    p_rec->ble_addr_type = a.addr_type;
    p_rec->device_type = a.dev_type;
    // Stored again because the key block above ran before the two types were set, and does not run
    // at all when the event brings no key.
    btui_store_device(p_rec);
  }
  if (a.success) {
    APPL_TRACE_DEBUG("[Pair] Zel update NV");
    // Comes before the services are told, so the save has been asked for by the time a hook acts
    // on the new bond.
    BTA_SaveBluetoothNV();
  }
  btapp_dm_noitfy_proc_event(BTA_DM_AUTH_CMPL_EVT, p_data);
  if (btapp_dm_hooks.auth_result != nullptr) btapp_dm_hooks.auth_result(p_data, a.success, a.fail_reason);
}

void on_link_down(tBTA_DM_SEC* p_data) {
  const tBTA_DM_LINK_DOWN& d = p_data->link_down;
  const UINT8* b = d.bd_addr;
  APPL_TRACE_EVENT("disconnected from bdaddr %02x:%02x:%02x:%02x:%02x:%02x reason %04x", b[0], b[1], b[2], b[3],
                   b[4], b[5], d.status);
  if (MmiMsg m(kMmiLinkDown); m) m.Addr(d.bd_addr).Post();
  // The link can drop before the authentication completes; without this the bonding flag would
  // stay set for a peer that has gone.
  if (is_dedicated_bond_peer(d.bd_addr)) clear_dedicated_bonding();
  btapp_dm_noitfy_proc_event(BTA_DM_LINK_DOWN_EVT, p_data);
  if (btapp_dm_hooks.link_down != nullptr) btapp_dm_hooks.link_down(p_data);
  if (btapp_dm_hooks.link_down_addr != nullptr) btapp_dm_hooks.link_down_addr(p_data, d.link_type);
}

// Where each LE key kind lives in the record and how many of its bytes are kept; null for a kind
// the record has no room for. The local identity key carries nothing to keep.
UINT8* ble_key_block(tBTUI_REM_DEVICE& r, UINT8 key_type, int* p_len) {
  switch (key_type) {
    case BTUI_LE_KEY_PENC: *p_len = sizeof(r.penc_key); return r.penc_key;
    case BTUI_LE_KEY_PID: *p_len = sizeof(r.pid_key); return r.pid_key;
    case BTUI_LE_KEY_PCSRK: *p_len = sizeof(r.pcsrk_key); return r.pcsrk_key;
    case BTUI_LE_KEY_LENC: *p_len = sizeof(r.lenc_key); return r.lenc_key;
    case BTUI_LE_KEY_LCSRK: *p_len = sizeof(r.lcsrk_key); return r.lcsrk_key;
    // A block with length 0 rather than null: on_ble_key then accepts the kind and records it in
    // key_mask, but copies no bytes.
    case BTUI_LE_KEY_LID: *p_len = 0; return r.lid_key;
    default: return nullptr;
  }
}

void on_ble_key(const tBTA_DM_BLE_KEY& k) {
  // A scratch record used only to ask whether the kind has a place. Its contents are never read,
  // and asking first avoids allocating a device record for an unknown kind.
  tBTUI_REM_DEVICE probe;
  int len = 0;
  if (ble_key_block(probe, k.key_type, &len) == nullptr) {
    // Nothing is kept of a key we cannot place, not even a record for it.
    APPL_TRACE_EVENT("BTUI: BLE Key Failure: unknown BLE key type (0x%02x)", k.key_type);
    return;
  }
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(k.bd_addr);
  if (p_rec == nullptr) p_rec = btui_alloc_device_rec(k.bd_addr);
  if (p_rec == nullptr) return;
  p_rec->link_key_present = TRUE;
  // The kinds arrive in separate events, so each adds its bit to those already recorded.
  p_rec->key_mask |= k.key_type;
  // ORed in, so that a peer already known for another transport keeps that bit too.
  p_rec->device_type |= BTUI_DEVICE_TYPE_BLE;
  // The local identity key comes without a value.
  if (const auto* p_key = static_cast<const tBTM_LE_KEY_VALUE*>(k.p_key_value)) {
    if (k.key_type == BTUI_LE_KEY_LENC) {
      // This kind needs its own packing because its Rand lives in a field outside the block, which
      // a plain copy of the block would miss.
      btapp_dm_lenc_to_record(p_key->lenc_key, p_rec);
    } else {
      UINT8* p_block = ble_key_block(*p_rec, k.key_type, &len);
      // The other kinds are kept as the leading bytes of the stack's own key structure, so the
      // layout of that structure is also the stored layout.
      std::memcpy(p_block, p_key, len);
    }
  }
  APPL_TRACE_EVENT("BTUI: Saving Dedicated BLE Key (type 0x%02x)", k.key_type);
  btui_store_device(p_rec);
}

void on_sign_counters(const tBTA_DM_BLE_SIGN_COUNTERS& c) {
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(c.bd_addr);
  if (p_rec == nullptr) return;
  // Patches the counter inside the stored block. The offsets hold because on_ble_key copied both
  // signing keys in unchanged; packing them differently there would break these two lines.
  std::memcpy(p_rec->lcsrk_key + offsetof(tBTM_LE_LCSRK_KEYS, counter), &c.local_counter, 4);
  std::memcpy(p_rec->pcsrk_key + offsetof(tBTM_LE_PCSRK_KEYS, counter), &c.peer_counter, 4);
  btui_store_device(p_rec);
  // Written at once: a counter lost with the process would take a replayed signed write again.
  BTA_SaveBluetoothNV();
}

// Treats whatever is not the IR event as the ER event, so the callback must pass it only these
// two.
void on_local_keys(UINT8 event, const tBTA_BLE_LOCAL_KEYS& keys) {
  if (event == BTA_DM_BLE_LOCAL_IR_EVT) {
    btapp_dm_ble_local_keys.mask |= BTAPP_BLE_LOCAL_ID_KEYS;
    std::memcpy(btapp_dm_ble_local_keys.id_keys, keys.keys, sizeof(btapp_dm_ble_local_keys.id_keys));
    btui_nv_store_ble_local_keys();
    return;
  }
  APPL_TRACE_EVENT("btapp_dm_security_cback BTA_DM_BLE_LOCAL_ER_EVT");
  btapp_dm_ble_local_keys.mask |= BTAPP_BLE_LOCAL_ER;
  std::memcpy(btapp_dm_ble_local_keys.er, keys.keys, sizeof(btapp_dm_ble_local_keys.er));
  btui_nv_store_ble_local_keys();
  // Set after the keys are stored and before the event is signalled, so a start released by the
  // event finds both done. Later starts then wait for the enable instead.
  btui_dm_ble_er_received = TRUE;
  set_event(g_init_ble_local_er_evt, "SetEvent failed for INIT_BLE_LOCAL_ER_EVT event!! (%d)\n");
}

// A fresh object rather than a reset one, so a signal left over from an earlier stack start cannot
// satisfy a wait in this one.
void make_event(std::shared_ptr<host::AutoResetEvent>& event) {
  if (event != nullptr) event->Close();
  event = host::AutoResetEvent::Create();
}

}  // namespace

// ----- Our LTK in the record ----------------------------------------------------------------------

void btapp_dm_lenc_to_record(const tBTM_LE_LENC_KEYS& k, tBTUI_REM_DEVICE* p_rec) {
  // Offsets in the 20-byte block: LTK 0 to 15, DIV 16 and 17, key size 18, security level 19.
  // btapp_dm_lenc_from_record reads the same offsets, so change both together.
  UINT8* p = p_rec->lenc_key;
  std::memcpy(p, k.ltk, BT_OCTET16_LEN);
  std::memcpy(p + 16, &k.div, 2);
  p[18] = k.key_size;
  p[19] = k.sec_level;
  std::memcpy(p_rec->lenc_rand, k.rand, BT_OCTET8_LEN);
}

void btapp_dm_lenc_from_record(const tBTUI_REM_DEVICE* p_rec, tBTM_LE_LENC_KEYS* p_key) {
  const UINT8* p = p_rec->lenc_key;
  // Members the record does not hold come out as zero instead of whatever the caller's memory
  // contained.
  std::memset(p_key, 0, sizeof(*p_key));
  std::memcpy(p_key->ltk, p, BT_OCTET16_LEN);
  std::memcpy(&p_key->div, p + 16, 2);
  p_key->key_size = p[18];
  p_key->sec_level = p[19];
  std::memcpy(p_key->rand, p_rec->lenc_rand, BT_OCTET8_LEN);
}

// ----- Enable --------------------------------------------------------------------------------------

void btapp_dm_start_over() {
  g_first_init = true;
  // A TRUE left from the previous run would make a waiting start on a fresh store wait for the
  // enable, though the new ER has not arrived.
  btui_dm_ble_er_received = FALSE;
  btapp_dm_clear_nv_fresh();
}

// kSignalled is also returned without any wait, on the first call and on a GKI task, so it does
// not prove that the enable has finished. kFailed is returned when the chosen event does not
// exist.
host::WaitResult btapp_dm_init() {
  std::shared_ptr<host::AutoResetEvent> wait_for;
  uint32_t wait_ms = 0;
  {
    // On the service thread the stack runs beside us; the wait itself runs without the lock.
    std::optional<GkiStackLock> lock;
    // The optional lets one scope hold the lock on the service thread and go without it on a GKI
    // task. It ends with the block, before the wait, because the task that sets the event needs
    // the same lock.
    if (!GKI_is_task_thread()) lock.emplace();
    BTA_ZivaInit();
    if (BTA_EnableBluetooth(btapp_dm_security_cback) != BTA_SUCCESS) {
      APPL_TRACE_DEBUG("BTA_EnableBluetooth failed");
    }
    if (g_first_init) {
      APPL_TRACE_DEBUG("FirstInit");
      g_first_init = false;
      make_event(INQ_CMPL_EVENT);
      make_event(SEARCH_CANCEL_CMPL_EVENT);
      make_event(INIT_BT_EVT);
      return host::WaitResult::kSignalled;
    }
    // A GKI task that waited here would hold up the task that sets the event.
    if (GKI_is_task_thread()) return host::WaitResult::kSignalled;
    // On a fresh store with no ER yet this is FALSE || !TRUE, so the start waits up to 30 s for
    // the ER. In the other cases it waits up to 10 s for the enable.
    if (btui_dm_ble_er_received || !btapp_dm_nv_fresh()) {
      APPL_TRACE_DEBUG(" Wait for INIT_BT_EVT");
      // A local reference keeps the event object alive during the unlocked wait, even if the
      // global is replaced meanwhile.
      wait_for = INIT_BT_EVT;
      wait_ms = BTAPP_DM_ENABLE_WAIT_MS;
    } else {
      APPL_TRACE_DEBUG("Wait for INIT_BLE_LOCAL_ER_EVT");
      // Made under the lock, so that an ER arriving now finds it.
      g_init_ble_local_er_evt = host::AutoResetEvent::Create();
      wait_for = g_init_ble_local_er_evt;
      wait_ms = BTAPP_DM_LOCAL_ER_WAIT_MS;
    }
  }
  if (wait_for == nullptr) return host::WaitResult::kFailed;
  // The event stays signalled until a waiter takes it, so one set between the unlock and this call
  // is not lost.
  return wait_for->Wait(wait_ms);
}

void btapp_dm_init_continue() {
  // Forced on at every enable, whatever the saved database said, so the second visibility call
  // below passes 1.
  btui_device_db.pairable = TRUE;
  APPL_TRACE_DEBUG("btapp_dm_init_continue privacy_enabled = %d", btui_cfg.privacy_enabled);
  BTA_DmBleConfigLocalPrivacy(btui_cfg.privacy_enabled);
  BTA_DmSetDeviceName(btui_device_db.local_device_name);
  // Done before the visibility calls, so that a bonded peer connecting afterwards meets a stack
  // that already has its keys.
  btapp_dm_load_all_devices();
  // Changes only the first two settings, with 2 or 0 for discoverable; the next call changes only
  // pairing. BTA_DM_KEEP leaves the others untouched.
  BTA_DmSetVisibility(btui_device_db.discoverable ? 2 : 0, 1, BTA_DM_KEEP, BTA_DM_KEEP);
  BTA_DmSetVisibility(BTA_DM_KEEP, BTA_DM_KEEP, btui_device_db.pairable ? 1 : 0, BTA_DM_KEEP);
  BTA_DmBleScatternetEnable(TRUE);
}

// ----- Security callback -----------------------------------------------------------------------------

void btapp_dm_security_cback(UINT8 event, tBTA_DM_SEC* p_data) {
  APPL_TRACE_DEBUG(" btapp_dm_security_cback  event %d ", event);
  // The event decides which member of p_data is valid, and several events share one: the key
  // notification, OOB, passkey request and comparison events all read cfm_req.
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      on_enable(p_data->enable);
      break;
    case BTA_DM_DISABLE_EVT:
      // Only this flag is cleared; stack_up keeps its value.
      btui_device_db.bt_enabled = FALSE;
      btui_nv_store_device_db();
      MmiMsg(kMmiDisabled).Post();
      break;
    case BTA_DM_PIN_REQ_EVT:
      if (MmiMsg m(kMmiPinReq); m) {
        m.Addr(p_data->pin_req.bd_addr).Name(p_data->pin_req.bd_name).Bytes(p_data->pin_req.dev_class, DEV_CLASS_LEN);
        m.Post();
      }
      break;
    case BTA_DM_SP_KEY_NOTIF_EVT:
      post_peer_dialog(kMmiKeyNotif, p_data->cfm_req, true);
      break;
    case BTA_DM_SP_RMT_OOB_EVT:
      post_peer_dialog(kMmiRmtOob, p_data->cfm_req, false);
      break;
    case BTA_DM_SP_KEY_REQ_EVT:
      post_peer_dialog(kMmiPasskeyReq, p_data->cfm_req, false);
      break;
    case BTA_DM_AUTH_CMPL_EVT:
      on_auth_cmpl(p_data);
      break;
    case BTA_DM_AUTHORIZE_EVT:
      if (MmiMsg m(kMmiAuthorize); m) {
        m.Addr(p_data->authorize.bd_addr).Name(p_data->authorize.bd_name).Byte(p_data->authorize.service).Post();
      }
      break;
    case BTA_DM_LINK_UP_EVT: {
      if (MmiMsg m(kMmiLinkUp); m) m.Addr(p_data->link_up.bd_addr).Post();
      const UINT8* b = p_data->link_up.bd_addr;
      APPL_TRACE_EVENT("connected to bdaddr %02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
      break;
    }
    case BTA_DM_LINK_DOWN_EVT:
      on_link_down(p_data);
      break;
    case BTA_DM_SIG_STRENGTH_EVT:
      // The mask says which of the two readings the event carries, and either, both or neither may
      // be present.
      if (p_data->sig_strength.mask & BTA_SIG_STRENGTH_RSSI_MASK) {
        APPL_TRACE_EVENT("rssi value %d", p_data->sig_strength.rssi_value);
      }
      if (p_data->sig_strength.mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK) {
        APPL_TRACE_EVENT("link quality value %d", p_data->sig_strength.link_quality_value);
      }
      break;
    case BTA_DM_BUSY_LEVEL_EVT:
      if (btapp_dm_ui.btui_codec_update_busy_level != nullptr) {
        btapp_dm_ui.btui_codec_update_busy_level(p_data->busy_level.level);
      }
      // On the lite stack, switched for streaming, the codecs whose rate follows the level.
      if (btui_cb.switch_state[kSwitched] && btui_cb.switch_state[kPendingSwitch] == kSwitchStreaming &&
          (btui_cb.codec_type & kRateFollowsBusyLevel) != 0 && btapp_dm_ui.btapp_av_update_bit_rate != nullptr) {
        btapp_dm_ui.btapp_av_update_bit_rate();
      }
      break;
    case BTA_DM_BOND_CANCEL_CMPL_EVT: {
      MmiMsg m(kMmiBondCancelCmpl);
      // Without a message buffer the hook is not called either, and the kept result stays that of
      // the previous cancel. The two LE passkey events below also stop here when no buffer is
      // available.
      if (!m) break;
      if (p_data->bond_cancel_cmpl.result == BTA_SUCCESS) {
        APPL_TRACE_EVENT("bond cancel complete evt, success");
        g_bond_cancel_result = BTAPP_DM_BOND_CANCEL_SUCCESS;
      } else {
        APPL_TRACE_EVENT("bond cancel complete evt, fail");
        g_bond_cancel_result = BTAPP_DM_BOND_CANCEL_FAIL;
      }
      m.Byte(g_bond_cancel_result).Post();
      // The pointer stays readable after the call, but the next cancel overwrites what it points
      // to; the second argument is the value for this one.
      if (btapp_dm_hooks.bond_cancel != nullptr) btapp_dm_hooks.bond_cancel(&g_bond_cancel_result, g_bond_cancel_result);
      break;
    }
    case BTA_DM_SP_CFM_REQ_EVT:
      if (btapp_dm_hooks.sp_cfm_req != nullptr) btapp_dm_hooks.sp_cfm_req(p_data->cfm_req.num_val);
      break;
    case BTA_DM_SP_KEYPRESS_EVT:
      if (MmiMsg m(kMmiKeypress); m) m.Addr(p_data->key_press.bd_addr).Byte(p_data->key_press.notif_type).Post();
      break;
    case BTA_DM_BLE_KEY_EVT:
      on_ble_key(p_data->ble_key);
      break;
    case BTA_DM_BLE_SEC_REQ_EVT:
      // Must come before the grant, which takes its peer from btui_cb and not from an argument.
      bdaddr_copy(btui_cb.peer_bdaddr, p_data->ble_req.bd_addr);
      btapp_dm_ble_security_grant(TRUE);
      break;
    case BTA_DM_BLE_PASSKEY_NOTIF_EVT: {
      MmiMsg m(kMmiBlePasskeyNotif);
      if (!m) break;
      m.Addr(p_data->cfm_req.bd_addr).U32(p_data->cfm_req.num_val).Post();
      btapp_dm_notify_value_event(p_data->cfm_req.num_val, BTA_DM_BLE_PASSKEY_NOTIF_EVT);
      break;
    }
    case BTA_DM_BLE_PASSKEY_REQ_EVT: {
      MmiMsg m(kMmiBlePasskeyReq);
      if (!m) break;
      m.Addr(p_data->ble_peer).Post();
      if (btapp_dm_hooks.ble_passkey_req != nullptr) btapp_dm_hooks.ble_passkey_req(p_data);
      break;
    }
    case BTA_DM_BLE_LOCAL_IR_EVT:
    case BTA_DM_BLE_LOCAL_ER_EVT:
      on_local_keys(event, p_data->local_keys);
      break;
    case BTA_DM_BLE_NC_REQ_EVT:
      btapp_dm_notify_value_event(p_data->cfm_req.num_val, BTA_DM_BLE_NC_REQ_EVT);
      break;
    case BTA_DM_BLE_SIGN_COUNTERS_EVT:
      on_sign_counters(p_data->sign_counters);
      break;
    default:
      break;
  }
}

void btapp_dm_ble_security_grant(BOOLEAN accept) {
  if (!accept) {
    // A refusal only answers the stack; no record is stored for the peer.
    btapp_dm_api.ble_security_grant(btui_cb.peer_bdaddr, kBleSecGrantRefused);
    return;
  }
  if (tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(btui_cb.peer_bdaddr)) {
    btui_store_device(p_rec);
  } else {
    // Zeroed so that a peer we know nothing about is stored with its address alone, with
    // link_key_present and key_mask both 0.
    tBTUI_REM_DEVICE rec = {};
    bdaddr_copy(rec.bd_addr, btui_cb.peer_bdaddr);
    btui_store_device(&rec);
  }
  // Sent after the store, so the peer's record has been handed to the database before security
  // goes ahead.
  btapp_dm_api.ble_security_grant(btui_cb.peer_bdaddr, BTA_SUCCESS);
}
