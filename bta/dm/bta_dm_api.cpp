// The device manager's API functions and call-ins: pack and post, or answer at once.
#include <algorithm>
#include <cstring>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_lower.h"

namespace {

// A zeroed message of type T (plus `extra` bytes behind it) with its event set, or null.
template <class T>
T* new_msg(UINT16 event, UINT16 extra = 0) {
  // The posting functions below build on this: fill a message, then hand it to bta_sys_post_msg.
  // The size is cut to a UINT16, so sizeof(T) plus extra must not exceed 65535.
  auto* p_msg = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(sizeof(T) + extra)));
  if (p_msg == nullptr) return nullptr;
  // Zeroing covers the extra bytes too, so a field the caller leaves out reads as 0 or null.
  // Callers count on this for optional arguments and for the NUL behind a copied name.
  std::memset(p_msg, 0, sizeof(T) + extra);
  p_msg->hdr.event = event;
  return p_msg;
}

// The disable function of ids 1 and 2 only clears the id's registered flag.
void bta_dm_disable_reg(void) { bta_sys_clear_registration(BTA_ID_DM); }
void bta_dm_search_disable_reg(void) { bta_sys_clear_registration(BTA_ID_DM_SEARCH); }

// The two registrations split the events: bta_dm_sm_execute serves BTA_ID_DM and
// bta_dm_search_sm_execute serves BTA_ID_DM_SEARCH. BTA_EnableBluetooth passes on their addresses,
// so both need static lifetime.
const tBTA_SYS_REG kDmReg = {bta_dm_sm_execute, bta_dm_disable_reg};
const tBTA_SYS_REG kDmSearchReg = {bta_dm_search_sm_execute, bta_dm_search_disable_reg};

// The Device ID handles of the records that are not the primary one.
struct {
  UINT32 handles[BTA_DM_MAX_DI_HANDLES];
  // The used entries lie at the front of handles and this is the next free index, so it must never
  // exceed BTA_DM_MAX_DI_HANDLES.
  UINT8 count;
} g_di;

// The bond-cancel struct also carries the passkey cancel, as both requests consist of an address
// alone; the event tells them apart.
void post_peer_only(UINT16 event, const BD_ADDR peer) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BOND_CANCEL>(event)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    bta_sys_post_msg(p_msg);
  }
}

void post_empty(UINT16 event) {
  // This buffer does not come from new_msg and is not zeroed, so the assignment below has to set
  // the whole header.
  if (auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTA_SYS_EMPTY_MSG_LEN))) {
    *p_msg = {event, 0, 0, 0};
    bta_sys_post_msg(p_msg);
  }
}

// Advertising data and scan response data share one event, told apart by is_scan_rsp. The message
// holds p_adv_cfg as a pointer and copies nothing behind it, so the caller's struct must stay
// valid after this returns.
void post_adv_config(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg, tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback,
                     UINT8 is_scan_rsp) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_ADV_CONFIG>(BTA_DM_API_BLE_SET_ADV_CONFIG_EVT)) {
    p_msg->data_mask = data_mask;
    p_msg->p_adv_cfg = p_adv_cfg;
    p_msg->p_adv_data_cmpl_cback = p_cback;
    p_msg->is_scan_rsp = is_scan_rsp;
    bta_sys_post_msg(p_msg);
  }
}

void post_feature(UINT16 feature, BOOLEAN enable) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_FEATURE_ENABLE>(BTA_DM_API_BLE_FEATURE_ENABLE_EVT)) {
    // The feature number travels in the header's layer_specific field, which lets one event serve
    // each feature switch; the body holds just the on/off value.
    p_msg->hdr.layer_specific = feature;
    p_msg->enable = enable;
    bta_sys_post_msg(p_msg);
  }
}

void post_eir_uuid(const tBT_UUID* p_uuid, BOOLEAN is_add) {
  if (auto* p_msg = new_msg<tBTA_DM_API_UPDATE_EIR_UUID>(BTA_DM_API_UPDATE_EIR_UUID_EVT)) {
    p_msg->is_add = is_add;
    // A null UUID does not stop the request; it goes out with the zeroed record.
    if (p_uuid != nullptr) p_msg->uuid = *p_uuid;
    bta_sys_post_msg(p_msg);
  }
}

// A list of UUID records copied behind a message of type T; the message's pointer aims at it.
template <class T>
T* new_msg_with_uuids(UINT16 event, UINT8 num_uuid, const tBT_UUID* p_uuid) {
  // A null list counts as empty whatever num_uuid says, so the count in the message always matches
  // the records copied.
  const UINT8 n = p_uuid != nullptr ? num_uuid : 0;
  // With 3 records the buffer holds the struct plus 3 * sizeof(tBT_UUID) bytes. The count is a
  // UINT8, so at most 255 records follow.
  T* p_msg = new_msg<T>(event, static_cast<UINT16>(n * sizeof(tBT_UUID)));
  if (p_msg == nullptr) return nullptr;
  p_msg->num_uuid = n;
  if (n > 0) {
    // p_msg + 1 is the first byte behind the struct. The records share the message's buffer, so
    // this pointer lives exactly as long as the message; with no records it stays null.
    p_msg->p_uuid = reinterpret_cast<tBT_UUID*>(p_msg + 1);
    std::memcpy(p_msg->p_uuid, p_uuid, n * sizeof(tBT_UUID));
  }
  return p_msg;
}

// Common end of the three service discovery calls. The UUID list is copied into the message, so
// the caller's list may go away on return.
void post_discover(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services, tBTA_DM_SEARCH_CBACK* p_cback,
                   BOOLEAN sdp_search, UINT8 transport) {
  const UINT8 num_uuid = p_services != nullptr ? p_services->num_uuid : 0;
  const tBT_UUID* p_uuid = p_services != nullptr ? p_services->p_uuid : nullptr;
  auto* p_msg = new_msg_with_uuids<tBTA_DM_API_DISCOVER>(BTA_DM_API_DISCOVER_EVT, num_uuid, p_uuid);
  if (p_msg == nullptr) return;
  bdaddr_copy(p_msg->bd_addr, peer);
  // A null service list is accepted and means a mask of 0 with no UUIDs.
  p_msg->services = p_services != nullptr ? p_services->srvc_mask : 0;
  p_msg->p_cback = p_cback;
  p_msg->sdp_search = sdp_search;
  p_msg->transport = transport;
  bta_sys_post_msg(p_msg);
}

void post_add_device(const BD_ADDR peer, const DEV_CLASS dev_class, const LINK_KEY link_key, UINT32 trusted_mask,
                     BOOLEAN is_trusted, UINT8 key_type, UINT8 pin_length, const char* p_name,
                     const UINT8* p_features) {
  auto* p_msg = new_msg<tBTA_DM_API_ADD_DEVICE>(BTA_DM_API_ADD_DEVICE_EVT);
  if (p_msg == nullptr) return;
  bdaddr_copy(p_msg->bd_addr, peer);
  // Class and link key are optional. The known flags tell a value that was left out from one that
  // happens to be all zero.
  if (dev_class != nullptr) {
    p_msg->dc_known = TRUE;
    std::memcpy(p_msg->dc, dev_class, DEV_CLASS_LEN);
  }
  if (link_key != nullptr) {
    p_msg->link_key_known = TRUE;
    std::memcpy(p_msg->link_key, link_key, LINK_KEY_LEN);
  }
  p_msg->tm = trusted_mask;
  p_msg->is_trusted = is_trusted;
  p_msg->key_type = key_type;
  p_msg->pin_length = pin_length;
  // At most 248 bytes and a NUL: the message is zeroed.
  if (p_name != nullptr) std::strncpy(reinterpret_cast<char*>(p_msg->bd_name), p_name, BD_NAME_LEN);
  // The copy takes the full size of the message field, so a non-null p_features must point to at
  // least that many bytes.
  if (p_features != nullptr) std::memcpy(p_msg->features, p_features, sizeof(p_msg->features));
  bta_sys_post_msg(p_msg);
}

}  // namespace

// ----- Answer at once ----------------------------------------------------------------------------------

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback) {
  // A disable still in progress must end before the DM can come up again.
  if (bta_dm_seams.disabling()) return BTA_FAILURE;
  // Allocated before the registrations, so running out of buffers leaves them as they were.
  auto* p_msg = new_msg<tBTA_DM_API_ENABLE>(BTA_DM_API_ENABLE_EVT);
  if (p_msg == nullptr) return BTA_FAILURE;
  // The three registrations are made under one lock, so no other task that takes it sees only part
  // of them. They come before the post, so that the enable event finds its handler.
  GKI_lock();
  bta_sys_set_registration(BTA_ID_DM, &kDmReg);
  bta_sys_set_registration(BTA_ID_DM_SEARCH, &kDmSearchReg);
  bta_sys_eir_register(bta_dm_seams.eir_update_uuid);
  GKI_unlock();
  p_msg->p_sec_cback = p_cback;
  bta_sys_post_msg(p_msg);
  // Success means only that the request was posted. The outcome arrives later through p_cback as
  // BTA_DM_ENABLE_EVT.
  return BTA_SUCCESS;
}

BOOLEAN BTA_DmIsDeviceUp(void) {
  // Holds the stack lock until the function returns, so the state is read while BTM's task is kept
  // out.
  GkiStackLock lock;
  return bta_lower.BTM_IsDeviceUp();
}

UINT8 BTA_DmRemoveDevice(const BD_ADDR peer) {
  // The device record is the stack's: the stack lock, not the GKI lock, keeps the tasks off it.
  GkiStackLock lock;
  // A link on either transport blocks the removal. Check and delete run under the same lock, so no
  // link can come up between them in a task that needs it.
  if (bta_lower.BTM_IsAclConnectionUp(peer, BTA_TRANSPORT_LE) ||
      bta_lower.BTM_IsAclConnectionUp(peer, BTA_TRANSPORT_BR_EDR)) {
    return BTA_FAILURE;
  }
  bta_lower.BTM_SecDeleteDevice(peer);
  return BTA_SUCCESS;
}

BOOLEAN BTA_DmIsMaster(const BD_ADDR peer) {
  constexpr UINT8 kRoleMaster = 0;
  constexpr UINT8 kRoleUnknown = 0xFF;
  // Preset so that a query which leaves role untouched gives FALSE; the result of BTM_GetRole
  // itself is not looked at.
  UINT8 role = kRoleUnknown;
  bta_lower.BTM_GetRole(peer, &role);
  APPL_TRACE_API("BTA_DmIsMaster role:x%x", role);
  return role == kRoleMaster;
}

// Answers from the flag stored when the link came up, through the hook that bta_dm_install_actions
// sets.
BOOLEAN BTA_DmUseSsr(const BD_ADDR peer) { return bta_dm_seams.use_ssr(peer); }

UINT8 BTA_DmGetDiRecord(UINT8 index, tSDP_DI_GET_RECORD* p_record, tSDP_DISCOVERY_DB* p_db) {
  // SDP reports success as 0; any other result is folded into BTA_FAILURE, so the exact reason is
  // lost here.
  return bta_lower.SDP_GetDiRecord(index, p_record, p_db) == 0 ? BTA_SUCCESS : BTA_FAILURE;
}

UINT8 BTA_DmGetLocalDiRecord(tSDP_DI_GET_RECORD* p_record, UINT32* p_handle) {
  return bta_lower.SDP_GetLocalDiRecord(p_record, p_handle) == 0 ? BTA_SUCCESS : BTA_FAILURE;
}

UINT8 BTA_DmSetLocalDiRecord(const tSDP_DI_RECORD* p_record, UINT32* p_handle) {
  // Tested before SDP is called, so no record is created whose handle would have no room. The test
  // also applies to a primary record, although that one takes no slot.
  if (g_di.count >= BTA_DM_MAX_DI_HANDLES) return BTA_FAILURE;
  if (bta_lower.SDP_SetLocalDiRecord(p_record, p_handle) != 0) return BTA_FAILURE;
  // p_handle is read here after SDP has filled it, so it must not be null for a record that is not
  // primary.
  if (!p_record->primary_record) g_di.handles[g_di.count++] = *p_handle;
  bta_sys_eir_add_uuid(BTA_DM_PNP_UUID);
  return BTA_SUCCESS;
}

// hw_on calls this on each start, so handles of an earlier run do not use up slots.
void bta_dm_di_reset(void) { g_di = {}; }

// Reports a full table as FALSE and leaves it unchanged, so the caller can tell that the handle
// was not kept.
BOOLEAN bta_dm_di_add_handle(UINT32 handle) {
  if (g_di.count >= BTA_DM_MAX_DI_HANDLES) return FALSE;
  g_di.handles[g_di.count++] = handle;
  return TRUE;
}

UINT8 bta_dm_di_count(void) { return g_di.count; }

// 1 also when no buffer was free: the caller must not wait for a completion that never comes.
UINT8 BTA_DmVendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param,
                                  tBTA_VENDOR_CMPL_CBACK* p_cback) {
  // The callback is the only way to get the command's result, so a request without one is refused
  // before a buffer is taken.
  if (p_cback == nullptr) return BTA_FAILURE;
  // Null parameters force the length to 0, so the handler never sees a length without bytes behind
  // it.
  const UINT8 len = p_param != nullptr ? param_len : 0;
  auto* p_msg = new_msg<tBTA_DM_API_VENDOR_SPECIFIC_COMMAND>(BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT, len);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->opcode = opcode;
  p_msg->param_len = len;
  // Points behind the struct even when len is 0, unlike the UUID lists, whose pointer stays null
  // when empty. Test param_len and not the pointer.
  p_msg->p_param_buf = reinterpret_cast<UINT8*>(p_msg + 1);
  if (len > 0) std::memcpy(p_msg->p_param_buf, p_param, len);
  p_msg->p_cback = p_cback;
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

UINT8 BTA_DmCoexOp(UINT8 op, UINT8 ctr_id, const tBTA_DM_COEX_PARAMS* p_params) {
  APPL_TRACE_API("BTA_DmCoexOp(op: %d)", op);
  auto* p_msg = new_msg<tBTA_DM_API_COEX_OP>(BTA_DM_API_COEX_OP_EVT);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->op = op;
  p_msg->ctr_id = ctr_id;
  // Copied by value, so the caller may reuse the struct at once; null leaves all parameters at 0.
  if (p_params != nullptr) p_msg->params = *p_params;
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

// ----- Module 1 -------------------------------------------------------------------------------------

void BTA_DisableBluetooth(void) { post_empty(BTA_DM_API_DISABLE_EVT); }

// A null name is sent as an empty one. The handler uses the text both for the local device name
// and for the EIR data.
void BTA_DmSetDeviceName(const char* p_name) {
  auto* p_msg = new_msg<tBTA_DM_API_SET_NAME>(BTA_DM_API_SET_NAME_EVT);
  if (p_msg == nullptr) return;
  // At most 248 bytes and always a NUL: the message is zeroed.
  if (p_name != nullptr) std::strncpy(p_msg->name, p_name, BD_NAME_LEN);
  bta_sys_post_msg(p_msg);
}

// BTA_DM_KEEP in an argument leaves that setting as it is. For the last two, set_visibility turns
// any other nonzero value into TRUE.
void BTA_DmSetVisibility(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable, UINT8 conn_paired_only) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_VISIBILITY>(BTA_DM_API_SET_VISIBILITY_EVT)) {
    p_msg->disc_mode = disc_mode;
    p_msg->conn_mode = conn_mode;
    p_msg->pair_mode = pairable;
    p_msg->conn_paired_only = conn_paired_only;
    bta_sys_post_msg(p_msg);
  }
}

// The page pair comes before the inquiry pair, four values of one type that the compiler cannot
// tell apart. set_scan_param also keeps them for later visibility changes.
void BTA_DmSetScanParam(UINT16 page_scan_interval, UINT16 page_scan_window, UINT16 inq_scan_interval,
                        UINT16 inq_scan_window) {
  APPL_TRACE_API("BTA_DmSetScanParam: %d, %d, %d, %d", page_scan_interval, page_scan_window, inq_scan_interval,
                 inq_scan_window);
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_SCAN_PARAM>(BTA_DM_API_SET_SCAN_PARAM_EVT)) {
    p_msg->page_scan_interval = page_scan_interval;
    p_msg->page_scan_window = page_scan_window;
    p_msg->inq_scan_interval = inq_scan_interval;
    p_msg->inq_scan_window = inq_scan_window;
    bta_sys_post_msg(p_msg);
  }
}

// The range is passed on unchecked; the handler gives both ends to BTM, and no result comes back
// to the caller.
void BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_AFH_CHANNELS>(BTA_DM_API_SET_AFH_CHANNELS_EVT)) {
    p_msg->first = first;
    p_msg->last = last;
    bta_sys_post_msg(p_msg);
  }
}

// The period is in seconds, and 0 asks for a single report. With start at 0 the handler only stops
// the timer and ignores mask and period.
void BTA_DmSignalStrength(UINT8 mask, UINT16 period, UINT8 start) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SIG_STRENGTH>(BTA_DM_API_SIG_STRENGTH_EVT)) {
    p_msg->mask = mask;
    p_msg->period = period;
    p_msg->start = start;
    bta_sys_post_msg(p_msg);
  }
}

// The caller gets no answer: a value BTM rejects shows up only as an error trace in tx_inqpower.
void BTA_DmWriteInqTxPower(INT8 tx_power) {
  if (auto* p_msg = new_msg<tBTA_DM_API_TX_INQPWR>(BTA_DM_API_TX_INQPWR_EVT)) {
    p_msg->tx_power = tx_power;
    bta_sys_post_msg(p_msg);
  }
}

// The variant without name and features: both go in as null and stay zero in the message.
void BTA_DmAddDevice(const BD_ADDR peer, const DEV_CLASS dev_class, const LINK_KEY link_key,
                     UINT32 trusted_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 pin_length) {
  post_add_device(peer, dev_class, link_key, trusted_mask, is_trusted, key_type, pin_length, nullptr, nullptr);
}

void BTA_DmAddDevWithName(const BD_ADDR peer, const DEV_CLASS dev_class, const char* p_name,
                          const UINT8* p_features, UINT32 trusted_mask, const LINK_KEY link_key,
                          UINT8 key_type, UINT8 pin_length) {
  // There is no trusted argument here, so it is derived: a mask of 0x10 gives TRUE, a mask of 0
  // gives FALSE.
  post_add_device(peer, dev_class, link_key, trusted_mask, trusted_mask != 0 ? TRUE : FALSE, key_type,
                  pin_length, p_name, p_features);
}

void BTA_DmCloseACL(const BD_ADDR peer, BOOLEAN remove_dev, UINT8 transport) {
  APPL_TRACE_API("BTA_DmCloseACL (%d)", remove_dev);
  if (auto* p_msg = new_msg<tBTA_DM_API_REMOVE_ACL>(BTA_DM_API_REMOVE_ACL_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->remove_dev = remove_dev;
    p_msg->transport = transport;
    bta_sys_post_msg(p_msg);
  }
}

// Transport 0 is what this API sends when the caller names none; BTA_DmDiscover and
// BTA_DmDiscoverExt do the same.
void BTA_DmBond(const BD_ADDR peer) { BTA_DmBondByTransport(peer, 0); }

void BTA_DmBondByTransport(const BD_ADDR peer, UINT8 transport) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BOND>(BTA_DM_API_BOND_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->transport = transport;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBondCancel(const BD_ADDR peer) { post_peer_only(BTA_DM_API_BOND_CANCEL_EVT, peer); }

// A PIN longer than the field is refused rather than cut: a shortened PIN would fail the pairing
// later, with less said about why.
void BTA_DmPinReply(const BD_ADDR peer, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin) {
  auto* p_msg = new_msg<tBTA_DM_API_PIN_REPLY>(BTA_DM_API_PIN_REPLY_EVT);
  if (p_msg == nullptr) return;
  bdaddr_copy(p_msg->bd_addr, peer);
  // Either an overlong PIN or a length without bytes turns the reply into a refusal. A length of 0
  // passes even with a null pointer.
  if (accept && (pin_len > BTA_DM_PIN_MAX_LEN || (p_pin == nullptr && pin_len > 0))) {
    APPL_TRACE_WARNING("BTA_DmPinReply: PIN of %d bytes refused", pin_len);
    accept = FALSE;
  }
  // BOOLEAN can hold more than 0 and 1, so a value such as 2 is brought down to TRUE.
  p_msg->accept = accept ? TRUE : FALSE;
  if (p_msg->accept) {
    p_msg->pin_len = pin_len;
    if (pin_len > 0) std::memcpy(p_msg->p_pin, p_pin, pin_len);
  }
  // Posted for a refused PIN too, with length and digits left at zero, so the pairing gets an
  // answer and is not left waiting.
  bta_sys_post_msg(p_msg);
}

// The set flag gives the direction: the same mask can be sent to switch policy bits on or off.
void BTA_DmLinkPolicy(const BD_ADDR peer, UINT16 policy_mask, BOOLEAN set) {
  if (auto* p_msg = new_msg<tBTA_DM_API_LINK_POLICY>(BTA_DM_API_LINK_POLICY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->policy_mask = policy_mask;
    p_msg->set = set;
    bta_sys_post_msg(p_msg);
  }
}

// Service and response are passed on as given, with no check here of whether a request for that
// service is open.
void BTA_DmAuthorizeReply(const BD_ADDR peer, UINT8 service, UINT8 response) {
  if (auto* p_msg = new_msg<tBTA_DM_API_AUTH_REPLY>(BTA_DM_API_AUTH_REPLY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->service = service;
    p_msg->response = response;
    bta_sys_post_msg(p_msg);
  }
}

// Answers a numeric comparison with yes or no; unlike BTA_DmPasskeyReqReply it carries no number.
void BTA_DmConfirm(const BD_ADDR peer, BOOLEAN accept) {
  APPL_TRACE_DEBUG("BTA_DmConfirm = %02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1], peer[2], peer[3],
                   peer[4], peer[5]);
  APPL_TRACE_DEBUG("    accept = %02x", accept);
  if (auto* p_msg = new_msg<tBTA_DM_API_CONFIRM>(BTA_DM_API_CONFIRM_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->accept = accept;
    bta_sys_post_msg(p_msg);
  }
}

// A callback is optional as far as this function goes. It is not called from here, even when no
// buffer is free and the request is dropped.
void BTA_DmSetEncryption(const BD_ADDR peer, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act) {
  APPL_TRACE_API("BTA_DmSetEncryption");
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_ENCRYPTION>(BTA_DM_API_SET_ENCRYPTION_EVT)) {
    p_msg->transport = transport;
    p_msg->p_callback = p_cback;
    p_msg->sec_act = sec_act;
    bdaddr_copy(p_msg->bd_addr, peer);
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmReadRemoteDeviceName(const BD_ADDR peer, tBTA_CMPL_CBACK* p_cback, UINT8 transport) {
  APPL_TRACE_API("BTA_DmReadRemoteDeviceName");
  if (auto* p_msg = new_msg<tBTA_DM_API_READ_REMOTE_NAME>(BTA_DM_API_READ_REMOTE_NAME_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->transport = transport;
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

// set_local_addr handles this and allows one change at a time, so a second request gets
// BTA_FAILURE through its own callback while the first still waits. If no buffer is free, the
// callback does not run at all.
void BTA_DmSetLocalDeviceAddr(const BD_ADDR addr, tBTA_CMPL_CBACK* p_cback) {
  APPL_TRACE_API("BTA_DmSetLocalDeviceAddr");
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_LOCAL_ADDR>(BTA_DM_API_SET_LOCAL_ADDR_EVT)) {
    bdaddr_copy(p_msg->bd_addr, addr);
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

// Carried by the bond-cancel struct, so the handler of this event has to read that layout.
void BTA_DmPasskeyCancel(const BD_ADDR peer) { post_peer_only(BTA_DM_API_PASKY_CANCEL_EVT, peer); }

void BTA_DmLocalOob(void) { post_empty(BTA_DM_API_LOC_OOB_EVT); }

// The result can only come through the callback, since nothing is returned if the message cannot
// be allocated.
void BTA_DmSwitchStack(UINT8 mode, tBTA_DM_SWITCH_CBACK* p_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SWITCH_STACK>(BTA_DM_API_SWITCH_STACK_EVT)) {
    p_msg->new_mode = mode;
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleStackEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleStackEnable");
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_STACK_ENABLE>(BTA_DM_API_BLE_STACK_ENABLE_EVT)) {
    p_msg->enable = enable;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmAddBleKey(const BD_ADDR peer, const tBTA_LE_KEY_VALUE* p_key, UINT8 key_type) {
  if (auto* p_msg = new_msg<tBTA_DM_API_ADD_BLEKEY>(BTA_DM_API_ADD_BLEKEY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    // The whole key union is copied whatever key_type says, so p_key must point to a full
    // tBTA_LE_KEY_VALUE and not just to the one member in use. Null leaves the key zeroed.
    if (p_key != nullptr) p_msg->blekey = *p_key;
    p_msg->key_type = key_type;
    bta_sys_post_msg(p_msg);
  }
}

// The argument order is address type, then device type; both are UINT8, so swapped values would
// compile without a warning.
void BTA_DmAddBleDevice(const BD_ADDR peer, UINT8 addr_type, UINT8 dev_type) {
  if (auto* p_msg = new_msg<tBTA_DM_API_ADD_BLE_DEVICE>(BTA_DM_API_ADD_BLEDEVICE_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->dev_type = dev_type;
    p_msg->addr_type = addr_type;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBlePasskeyReply(const BD_ADDR peer, BOOLEAN accept, UINT32 passkey) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_PASSKEY_REPLY>(BTA_DM_API_BLE_PASSKEY_REPLY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->accept = accept;
    // On a refusal the passkey stays 0, so the caller's number does not travel with it.
    if (accept) p_msg->passkey = passkey;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleConfirmReply(const BD_ADDR peer, BOOLEAN accept) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_CONFIRM_REPLY>(BTA_DM_API_BLE_CONFIRM_REPLY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->accept = accept;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleSecurityGrant(const BD_ADDR peer, UINT8 result) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_SEC_GRANT>(BTA_DM_API_BLE_SEC_GRANT_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    // The grant is a result code and not a yes/no flag, so it is passed on unconverted.
    p_msg->res = result;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleSetBgConnType(UINT8 bg_conn_type, tBTA_DM_BLE_SEL_CBACK* p_select_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_SET_BG_CONN_TYPE>(BTA_DM_API_BLE_SET_BG_CONN_TYPE_EVT)) {
    p_msg->bg_conn_type = bg_conn_type;
    // The selection callback is stored in the message as given, null included.
    p_msg->p_select_cback = p_select_cback;
    bta_sys_post_msg(p_msg);
  }
}

// Latency comes before the supervision timeout in the arguments. No range is checked here, nor
// whether the minimum interval is below the maximum.
void BTA_DmSetBlePrefConnParams(const BD_ADDR peer, UINT16 min_conn_int, UINT16 max_conn_int,
                                UINT16 slave_latency, UINT16 supervision_tout) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_CONN_PARAMS>(BTA_DM_API_BLE_CONN_PARAM_EVT)) {
    bdaddr_copy(p_msg->peer_bda, peer);
    p_msg->conn_int_min = min_conn_int;
    p_msg->conn_int_max = max_conn_int;
    p_msg->supervision_tout = supervision_tout;
    p_msg->slave_latency = slave_latency;
    bta_sys_post_msg(p_msg);
  }
}

// Sets the scan used for making LE connections, apart from the inquiry and page scan values of
// BTA_DmSetScanParam.
void BTA_DmSetBleConnScanParams(UINT16 scan_interval, UINT16 scan_window) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_SCAN_PARAMS>(BTA_DM_API_BLE_SCAN_PARAM_EVT)) {
    p_msg->scan_int = scan_interval;
    p_msg->scan_window = scan_window;
    bta_sys_post_msg(p_msg);
  }
}

// Takes the same four values as BTA_DmSetBlePrefConnParams but posts a different event, aimed at
// updating a connection and not at storing a preference.
void BTA_DmBleUpdateConnectionParam(const BD_ADDR peer, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                    UINT16 timeout) {
  if (auto* p_msg = new_msg<tBTA_DM_API_UPDATE_CONN_PARAM>(BTA_DM_API_UPDATE_CONN_PARAM_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->min_int = min_int;
    p_msg->max_int = max_int;
    p_msg->latency = latency;
    p_msg->timeout = timeout;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleConfigLocalPrivacy(BOOLEAN enable) {
  if (auto* p_msg = new_msg<tBTA_DM_API_LOCAL_PRIVACY>(BTA_DM_API_LOCAL_PRIVACY_EVT)) {
    p_msg->privacy_enable = enable;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmSetBleAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda) {
  APPL_TRACE_API("BTA_DmSetBleAdvParam: %d, %d", adv_int_min, adv_int_max);
  // Room for the directed peer's address is added only when there is one, and a null p_dir_bda in
  // the message then means undirected parameters.
  const UINT16 extra = p_dir_bda != nullptr ? sizeof(tBLE_BD_ADDR) : 0;
  auto* p_msg = new_msg<tBTA_DM_API_BLE_ADV_PARAMS>(BTA_DM_API_BLE_ADV_PARAM_EVT, extra);
  if (p_msg == nullptr) return;
  p_msg->adv_int_min = adv_int_min;
  p_msg->adv_int_max = adv_int_max;
  if (p_dir_bda != nullptr) {
    // The address is copied behind the struct, so the caller's copy may go away on return. The
    // pointer must not be used once the message is freed.
    p_msg->p_dir_bda = reinterpret_cast<tBLE_BD_ADDR*>(p_msg + 1);
    std::memcpy(p_msg->p_dir_bda, p_dir_bda, sizeof(tBLE_BD_ADDR));
  }
  bta_sys_post_msg(p_msg);
}

// Neither this nor BTA_DmBleSetScanRspConfig copies the data, so keep the struct unchanged until
// the completion callback has run.
void BTA_DmBleSetAdvConfig(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg, tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback) {
  post_adv_config(data_mask, p_adv_cfg, p_cback, 0);
}

void BTA_DmBleSetScanRspConfig(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg,
                               tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback) {
  post_adv_config(data_mask, p_adv_cfg, p_cback, 1);
}

// The length is posted as given; this function does not check it against what the link supports.
void BTA_DmBleSetDataChannelPDULength(const BD_ADDR peer, UINT16 tx_pdu_length) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_SET_DATA_LENGTH>(BTA_DM_API_BLE_SET_DATA_LENGTH_EVT)) {
    bdaddr_copy(p_msg->remote_bda, peer);
    p_msg->tx_data_length = tx_pdu_length;
    bta_sys_post_msg(p_msg);
  }
}

// The thresholds are signed, since RSSI is given in dBm and is mostly negative. The argument order
// is low, range, high, with the range between the two limits.
void BTA_DmBleMonitorLinkRSSI(const BD_ADDR peer, INT8 alert_mask, INT8 low, INT8 range, INT8 high,
                              tBTA_DM_RSSI_CBACK* p_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_MONITOR_LINK_RSSI>(BTA_DM_API_BLE_MONITOR_LINK_RSSI_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->alert_mask = alert_mask;
    p_msg->low = low;
    p_msg->range = range;
    p_msg->high = high;
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

// The same thresholds as BTA_DmBleMonitorLinkRSSI but with no peer address, because it concerns
// advertisements and not one link.
void BTA_DmBleMonitorAdvRSSI(INT8 alert_mask, INT8 low, INT8 range, INT8 high, tBTA_DM_RSSI_CBACK* p_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_BLE_MONITOR_ADV_RSSI>(BTA_DM_API_BLE_MONITOR_ADV_RSSI_EVT)) {
    p_msg->alert_mask = alert_mask;
    p_msg->low = low;
    p_msg->range = range;
    p_msg->high = high;
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmBleEnableFilterCondition(BOOLEAN enable, const tBLE_BD_ADDR* p_target,
                                    tBTA_DM_FILT_COND_CBACK* p_cback) {
  // Like the directed address in BTA_DmSetBleAdvParams, an optional target is copied behind the
  // struct, and null stays null for a filter that names no device.
  const UINT16 extra = p_target != nullptr ? sizeof(tBLE_BD_ADDR) : 0;
  auto* p_msg = new_msg<tBTA_DM_API_ENABLE_SCAN_FILTER>(BTA_DM_API_ENABLE_FILTER_COND_EVT, extra);
  if (p_msg == nullptr) return;
  p_msg->enable = enable;
  if (p_target != nullptr) {
    p_msg->p_target = reinterpret_cast<tBLE_BD_ADDR*>(p_msg + 1);
    std::memcpy(p_msg->p_target, p_target, sizeof(tBLE_BD_ADDR));
  }
  p_msg->p_cback = p_cback;
  bta_sys_post_msg(p_msg);
}

// Shares one event with BTA_DmBleDynamicScanEnable; the feature number is what tells the handler
// which switch is meant.
void BTA_DmBleScatternetEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleScatternetEnable: %d", enable);
  post_feature(BTA_DM_BLE_FEATURE_SCATTERNET, enable);
}

void BTA_DmBleDynamicScanEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleDynamicScanEnable: %d", enable);
  post_feature(BTA_DM_BLE_FEATURE_DYNAMIC_SCAN, enable);
}

// Add and remove use one event and differ only in the flag, so requests made in turn from one task
// keep their order in the queue.
void BTA_DmEirAddUUID(const tBT_UUID* p_uuid) { post_eir_uuid(p_uuid, TRUE); }

void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid) { post_eir_uuid(p_uuid, FALSE); }

void BTA_DmSetEIRConfig(tBTA_DM_EIR_CONF* p_eir_cfg) {
  if (auto* p_msg = new_msg<tBTA_DM_API_SET_EIR_CONFIG>(BTA_DM_API_SET_EIR_CONFIG_EVT)) {
    // Only the pointer is posted. The handler reads the caller's configuration later, so it must
    // not be a local variable that ends with the calling function.
    p_msg->p_eir_cfg = p_eir_cfg;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_DmRegCoexCback(tBTA_DM_COEX_CBACK* p_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_REG_COEX_CBACK>(BTA_DM_API_REG_COEX_CBACK_EVT)) {
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

void BTA_EnableTestMode(void) {
  APPL_TRACE_API("BTA_EnableTestMode");
  post_empty(BTA_DM_API_ENABLE_TEST_MODE_EVT);
}

// The handler leaves test mode through a device reset, so expect more than the test mode to be
// lost.
void BTA_DisableTestMode(void) {
  APPL_TRACE_API("BTA_DisableTestMode");
  post_empty(BTA_DM_API_DISABLE_TEST_MODE_EVT);
}

// Note that accept comes before the address here, unlike in BTA_DmBlePasskeyReply. The passkey is
// sent even with a refusal, so the receiver has to look at accept first.
void BTA_DmPasskeyReqReply(BOOLEAN accept, const BD_ADDR peer, UINT32 passkey) {
  APPL_TRACE_API("BTA_DmPasskeyReqReply");
  if (auto* p_msg = new_msg<tBTA_DM_API_PASKY_REQ_REPLY>(BTA_DM_API_PASKY_REQ_REPLY_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->accept = accept;
    p_msg->passkey = passkey;
    bta_sys_post_msg(p_msg);
  }
}

// Moves a call into the task that handles the messages: execute_callback runs p_callback there
// with p_param. The parameter is a bare pointer, so what it points to must live until then; a null
// callback is skipped.
void bta_dmexecutecallback(tBTA_DM_EXEC_CBACK* p_callback, void* p_param) {
  if (auto* p_msg = new_msg<tBTA_DM_API_EXECUTE_CBACK>(BTA_DM_API_EXECUTE_CBACK_EVT)) {
    p_msg->p_param = p_param;
    p_msg->p_exec_cback = p_callback;
    bta_sys_post_msg(p_msg);
  }
}

// ----- Module 2 -------------------------------------------------------------------------------------

void BTA_DmSearch(const tBTM_INQ_PARMS* p_inq, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback) {
  // A local list is enough: with no UUIDs only the mask is read, and that is copied into the
  // message before this returns.
  tBTA_SERVICE_MASK_EXT list = {services, 0, nullptr};
  BTA_DmSearchExt(p_inq, &list, p_cback);
}

void BTA_DmSearchExt(const tBTM_INQ_PARMS* p_inq, const tBTA_SERVICE_MASK_EXT* p_services,
                     tBTA_DM_SEARCH_CBACK* p_cback) {
  const UINT8 num_uuid = p_services != nullptr ? p_services->num_uuid : 0;
  const tBT_UUID* p_uuid = p_services != nullptr ? p_services->p_uuid : nullptr;
  auto* p_msg = new_msg_with_uuids<tBTA_DM_API_SEARCH>(BTA_DM_API_SEARCH_EVT, num_uuid, p_uuid);
  if (p_msg == nullptr) return;
  // Null inquiry parameters are accepted and leave the whole struct at zero.
  if (p_inq != nullptr) p_msg->inq_params = *p_inq;
  p_msg->services = p_services != nullptr ? p_services->srvc_mask : 0;
  p_msg->p_cback = p_cback;
  p_msg->rs_res = 0;
  bta_sys_post_msg(p_msg);
}

void BTA_DmSearchCancel(void) { post_empty(BTA_DM_API_SEARCH_CANCEL_EVT); }

// Wraps the plain mask into a list without UUIDs, so it takes the same path as the extended calls.
void BTA_DmDiscover(const BD_ADDR peer, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search) {
  tBTA_SERVICE_MASK_EXT list = {services, 0, nullptr};
  post_discover(peer, &list, p_cback, sdp_search, 0);
}

// The only one of the three discovery calls that lets the caller pick the transport.
void BTA_DmDiscoverByTransport(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services,
                               tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search, UINT8 transport) {
  post_discover(peer, p_services, p_cback, sdp_search, transport);
}

void BTA_DmDiscoverExt(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services,
                       tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search) {
  post_discover(peer, p_services, p_cback, sdp_search, 0);
}

// The database stays the caller's: the message holds its pointer and len, so the memory must
// remain valid until p_cback reports that the discovery is over.
void BTA_DmDiDiscover(const BD_ADDR peer, tSDP_DISCOVERY_DB* p_db, UINT32 len, tBTA_DM_SEARCH_CBACK* p_cback) {
  if (auto* p_msg = new_msg<tBTA_DM_API_DI_DISC>(BTA_DM_API_DI_DISCOVER_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->p_sdp_db = p_db;
    p_msg->len = len;
    p_msg->p_cback = p_cback;
    bta_sys_post_msg(p_msg);
  }
}

// ----- Call-ins -------------------------------------------------------------------------------------

void bta_dm_ci_io_req(const BD_ADDR peer, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req) {
  if (auto* p_msg = new_msg<tBTA_DM_CI_IO_REQ>(BTA_DM_CI_IO_REQ_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    p_msg->io_cap = io_cap;
    p_msg->oob_data = oob_data;
    p_msg->auth_req = auth_req;
    bta_sys_post_msg(p_msg);
  }
}

void bta_dm_ci_rmt_oob(BOOLEAN accept, const BD_ADDR peer, const BT_OCTET16 hash, const BT_OCTET16 rand) {
  if (auto* p_msg = new_msg<tBTA_DM_CI_RMT_OOB>(BTA_DM_CI_RMT_OOB_EVT)) {
    bdaddr_copy(p_msg->bd_addr, peer);
    // Both values are copied even when accept is FALSE, so hash and rand must always point to
    // BT_OCTET16_LEN readable bytes; neither may be null.
    std::memcpy(p_msg->c, hash, BT_OCTET16_LEN);
    std::memcpy(p_msg->r, rand, BT_OCTET16_LEN);
    p_msg->accept = accept;
    bta_sys_post_msg(p_msg);
  }
}

// The caller supplies the event here, so it also decides which registered handler gets the
// message. The SCO index travels in the header's last field and needs no body.
void bta_dm_sco_ci_data_ready(UINT16 event, UINT16 sco_index) {
  if (auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTA_SYS_EMPTY_MSG_LEN))) {
    *p_msg = {event, 0, 0, sco_index};
    bta_sys_post_msg(p_msg);
  }
}
