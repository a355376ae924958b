// Security settings, the application's callbacks, the service security records, and the access
// checks that L2CAP and the multiplexers make before they open a channel.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

// Shared by the whole security layer: service records, the application's callbacks, pairing state
// and the queue of waiting requests. Access checks read the records that the registration calls
// fill in. Pairing state is held once for all devices, whereas the state of a running procedure
// lives in each device record.
tBTM_SEC_CB btm_sec_cb;

namespace {

// Registering one direction must not disturb the other. 0xD0C7 clears the bits 0x2F38, so old
// flags of 0x3037 become 0x1007, and those are exactly the bits kOutKeepMask strips from the new
// outgoing level.
constexpr UINT16 kOutClearMask = 0xD0C7;  // clears the outgoing bits
constexpr UINT16 kOutKeepMask = 0xEFF8;   // drops the incoming bits of a new level
// The incoming counterpart clears 0x1F07, so 0x3037 becomes 0x2030. The bits 0x0F00 are cleared by
// both directions' masks, so for them the latest registration wins, whichever direction it was
// for.
constexpr UINT16 kInClearMask = 0xE0F8;
constexpr UINT16 kInKeepMask = 0xDFC7;
// Drops 0x0F3F, which covers the level bits of both directions: 0x3037 becomes 0x3000. The next
// request on the device therefore does not inherit the levels of the one just granted.
constexpr UINT16 kGrantedKeepMask = 0xF0C0;  // what an access that went through keeps
constexpr UINT16 kInLevelBits = 0x0007;
constexpr UINT16 kOutLevelBits = 0x0038;
constexpr UINT8 kRfcMuxServiceId = 32;
constexpr UINT16 kRfcMuxPsm = 3;
constexpr UINT32 kRfcMuxProtoId = 3;

constexpr BT_OCTET8 kSspEventMask = {0x3D, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr BT_OCTET8 kSspLeEventMask = {0, 0, 0, 0, 0, 0, 0x07, 0xFF};
constexpr BT_OCTET8 kSspEventMaskPage2 = {0, 0, 0, 0, 0, 0xBF, 0xC0, 0x00};

// Local features: page 0 byte 6 bit 0x08 Secure Simple Pairing.
constexpr UINT8 kSspFeatureByte = 6;
constexpr UINT8 kSspFeatureBit = 0x08;
// Supported commands: octet 32 bit 5 Write_Authenticated_Payload_Timeout.
constexpr UINT8 kAuthPayloadToutOctet = 32;
constexpr UINT8 kAuthPayloadToutBit = 0x20;

// Whether a link key upgrade helps: row peer IO capability, column local IO capability.
constexpr UINT8 kUpgradeTable[5][5] = {
    {0, 0, 1, 0, 0}, {0, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};

// The in-use bit is looked up in security_flags alone, even for a record that only has
// connectionless requirements. Clearing security_flags is what frees a record.
bool serv_in_use(const tBTM_SEC_SERV_REC& r) { return (r.security_flags & BTM_SEC_SERV_IN_USE) != 0; }

// Compares against the full BTM_SM4_TRUE pattern, so a partial match does not count, while extra
// marks in sm4 such as BTM_SM4_UPGRADE or BTM_SM4_CONN_PEND do not matter.
bool ssp_peer(const tBTM_SEC_DEV* p) { return (p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE; }

// A service id is trusted when its bit is in the device's 64-bit mask; ids past the mask never are.
bool is_trusted(const tBTM_SEC_DEV* p, UINT8 service_id) {
  // The mask is two 32-bit words: id 40 is tested in word 1, bit 8. Without this bound, id 64
  // would index a third word.
  if (service_id >= 64) return false;
  return (p->trusted_mask[service_id / 32] & (1u << (service_id % 32))) != 0;
}
// A completely set mask stands for trust in every service, including ids of 64 and above, which
// is_trusted refuses.
bool all_trusted(const tBTM_SEC_DEV* p) {
  return p->trusted_mask[0] == 0xFFFFFFFF && p->trusted_mask[1] == 0xFFFFFFFF;
}

// Id 0 doubles as "no service": the comparisons with last_author_service_id exclude 0, so a
// missing service never matches an earlier authorization.
UINT8 service_id_of(const tBTM_SEC_DEV* p) {
  return p->p_cur_service != nullptr ? p->p_cur_service->service_id : 0;
}

// A stored callback means this device has a request under way. The pairing state is global, so
// pairing with one device also makes requests for the other devices busy.
bool busy(const tBTM_SEC_DEV* p) {
  return p->p_callback != nullptr || btm_sec_cb.pairing_state != BTM_PAIR_STATE_IDLE;
}

// Whether the link already gives what the service asks in the check's direction.
bool satisfied(const tBTM_SEC_DEV* p, UINT16 required, BOOLEAN is_originator, bool l2cap, UINT8 service_id) {
  // Used while busy, to let a request through without touching the running procedure. Bit
  // combinations missing from the switches count as not satisfied, so such a request waits rather
  // than passes.
  const bool authorized = (p->sec_flags & BTM_SEC_AUTHORIZED) != 0;
  const bool authenticated = (p->sec_flags & BTM_SEC_AUTHENTICATED) != 0;
  const bool encrypted = (p->sec_flags & BTM_SEC_ENCRYPTED) != 0;
  // Incoming checks accept standing trust in place of a fresh authorization. The outgoing check
  // for 0x38 looks at the authorized flag itself.
  const bool allowed = authorized || is_trusted(p, service_id);
  if (is_originator) {
    switch (required & kOutLevelBits) {
      case 0: return true;
      case 0x10: return authenticated;
      case 0x30: return encrypted;
      case 0x38: return l2cap && authorized && encrypted;
      default: return false;
    }
  }
  switch (required & kInLevelBits) {
    case 0: return true;
    case 1: return allowed;
    case 2: return authenticated;
    case 3: return allowed && authenticated;
    case 5: return allowed && encrypted;
    case 6: return encrypted;
    // With all three incoming bits set, only an L2CAP request can pass here. A multiplexer request
    // passes l2cap as false, so it is queued while the device is busy.
    case 7: return l2cap && encrypted && allowed;
    default: return false;
  }
}

tBTM_SEC_SERV_REC* find_l2cap_service(UINT16 psm, BOOLEAN is_originator) {
  tBTM_SEC_SERV_REC* p_out = btm_sec_cb.p_out_serv;
  // Several records can share a PSM, so for outgoing requests the record chosen last by
  // BTM_SetOutService or by registration goes first. The in-use test is needed because clearing a
  // service leaves p_out_serv pointing at the freed record.
  if (is_originator && p_out != nullptr && serv_in_use(*p_out) && p_out->psm == psm) return p_out;
  for (tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (serv_in_use(r) && r.psm == psm) return &r;
  }
  return nullptr;
}

tBTM_SEC_SERV_REC* find_mx_service(UINT16 psm, BOOLEAN is_originator, UINT32 proto_id, UINT32 chan_id) {
  tBTM_SEC_SERV_REC* p_out = btm_sec_cb.p_out_serv;
  if (is_originator && p_out != nullptr && serv_in_use(*p_out) && p_out->psm == psm &&
      p_out->mx_proto_id == proto_id && p_out->orig_mx_chan_id == chan_id)
    return p_out;
  for (tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (!serv_in_use(r) || r.psm != psm || r.mx_proto_id != proto_id) continue;
    // A record holds separate channel numbers for the two directions, so the same service can be
    // reached through one number when calling and another when called.
    if ((is_originator ? r.orig_mx_chan_id : r.term_mx_chan_id) == chan_id) return &r;
  }
  return nullptr;
}

// Tells btm_sec_l2cap_access_req that the PSM alone does not identify the service, as happens when
// several services sit behind one multiplexer PSM.
bool other_service_on_psm(const tBTM_SEC_SERV_REC* p_serv, UINT16 psm) {
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (&r != p_serv && serv_in_use(r) && r.psm == psm) return true;
  }
  return false;
}

bool names_equal(const char* a, const char* b) {
  return std::strncmp(a, b, BTM_SEC_SERVICE_NAME_LEN + 1) == 0;
}
void copy_service_name(char* dst, const char* name) {
  // strncpy adds no terminator when the name fills the whole length. The extra byte cleared here
  // keeps the stored copy terminated for names_equal and for the authorize callback.
  std::memset(dst, 0, BTM_SEC_SERVICE_NAME_LEN + 1);
  if (name != nullptr) std::strncpy(dst, name, BTM_SEC_SERVICE_NAME_LEN);
}

BOOLEAN set_security_level(UINT8 conn_type, const char* p_name, UINT8 service_id, UINT16 sec_level,
                           UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  const char* name = p_name != nullptr ? p_name : "";
  tBTM_SEC_SERV_REC* p_srec = nullptr;
  int index = 0;
  bool record_allocated = false;
  // One pass looks for a matching record and remembers the first free slot. The scan goes on after
  // a free slot is found, because a match further down must win, or the same service would end up
  // with two records.
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i) {
    tBTM_SEC_SERV_REC& r = btm_sec_cb.sec_serv_rec[i];
    if (serv_in_use(r)) {
      // A name match in either direction is enough, so registering a service first as originator
      // and then as acceptor under the same name fills one record, with both channel numbers and
      // both levels.
      if (r.psm == psm && r.mx_proto_id == mx_proto_id && r.service_id == service_id &&
          (names_equal(r.orig_service_name, name) || names_equal(r.term_service_name, name))) {
        p_srec = &r;
        index = i;
        record_allocated = false;
        break;
      }
    } else if (!record_allocated) {
      std::memset(&r, 0, sizeof(r));
      record_allocated = true;
      p_srec = &r;
      index = i;
    }
  }
  // Reached only when all slots are in use and none matches. No existing record is changed in that
  // case.
  if (p_srec == nullptr) {
    BTM_TRACE_ERROR("BTM_SEC_REG: Out of Service Records (%d)", BTM_SEC_MAX_SERVICE_RECORDS);
    return FALSE;
  }
  p_srec->psm = psm;
  p_srec->service_id = service_id;
  p_srec->mx_proto_id = mx_proto_id;
  const bool ucd = conn_type == CONNLESS_ORIG || conn_type == CONNLESS_TERM;
  // Connectionless requirements are kept apart, so that BTM_SecClrUCDService can drop them while
  // the connection-oriented level of the same record stays in force.
  UINT16* p_target = ucd ? &p_srec->ucd_security_flags : &p_srec->security_flags;
  UINT16 bits;
  if (conn_type & CONN_ORIENT_ORIG) {
    p_srec->orig_mx_chan_id = mx_chan_id;
    copy_service_name(p_srec->orig_service_name, name);
    *p_target &= kOutClearMask;
    bits = static_cast<UINT16>(sec_level & kOutKeepMask);
    // The order of these two steps matters. The MITM bit follows from an authentication bit the
    // caller asked for; one added on the next line because of encryption does not bring MITM with
    // it.
    if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP && (bits & BTM_SEC_OUT_AUTHENTICATE)) bits |= BTM_SEC_OUT_MITM;
    if (bits & BTM_SEC_OUT_ENCRYPT) bits |= BTM_SEC_OUT_AUTHENTICATE;
    // The newest connection-oriented outgoing registration becomes the preferred record of the
    // find functions until BTM_SetOutService or another such registration replaces it.
    if (!ucd) btm_sec_cb.p_out_serv = p_srec;
  } else {
    p_srec->term_mx_chan_id = mx_chan_id;
    copy_service_name(p_srec->term_service_name, name);
    *p_target &= kInClearMask;
    bits = static_cast<UINT16>(sec_level & kInKeepMask);
    if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP && (bits & BTM_SEC_IN_AUTHENTICATE)) bits |= BTM_SEC_IN_MITM;
    if (bits & BTM_SEC_IN_ENCRYPT) bits |= BTM_SEC_IN_AUTHENTICATE;
  }
  bits |= BTM_SEC_SERV_IN_USE;
  // serv_in_use looks only at security_flags. Without this bit, a service registered for
  // connectionless data alone would look free and be wiped by the next registration.
  if (ucd) p_srec->security_flags |= BTM_SEC_SERV_IN_USE;
  *p_target |= bits;
  BTM_TRACE_API("BTM_SEC_REG[%d]: id %d, conn_type 0x%x, psm 0x%04x, proto_id %d, chan_id %d", index,
                service_id, conn_type, psm, mx_proto_id, mx_chan_id);
  return TRUE;
}

// Authorization step of the procedure.
UINT8 start_authorization(tBTM_SEC_DEV* p) {
  // The authorize callback is handed the device name, so an unknown name is fetched first while
  // the link is up. BTM_CMD_STARTED then means that the prompt has not been shown yet.
  if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && btm_sec_br_link_up(p)) {
    if (btm_sec_seams.btm_sec_rmt_name_req(p->bd_addr)) {
      p->sec_state = BTM_SEC_STATE_GETTING_NAME;
      return BTM_CMD_STARTED;
    }
    return BTM_NO_RESOURCES;
  }
  if (btm_sec_cb.api.p_authorize_callback == nullptr) return BTM_MODE_UNSUPPORTED;
  const UINT8 service_id = service_id_of(p);
  // An incoming service that was authorized last for this device is not prompted for again.
  // BTM_SetOutService and the access checks change p_cur_service, so switching to another service
  // brings the prompt back.
  if (p->last_author_service_id != 0 && p->last_author_service_id == service_id) {
    BTM_TRACE_EVENT("btm_sec_start_authorization: (Ignoring extra Authorization prompt for service %d)",
                    service_id);
    return BTM_SUCCESS;
  }
  // Set before the callback runs: BTM_DeviceAuthorized resumes only a record in this state, so an
  // answer given from inside the callback would otherwise be ignored.
  p->sec_state = BTM_SEC_STATE_AUTHORIZING;
  const char* serv_name = "";
  if (p->p_cur_service != nullptr)
    serv_name = p->is_originator ? p->p_cur_service->orig_service_name : p->p_cur_service->term_service_name;
  const UINT8 result = btm_sec_cb.api.p_authorize_callback(
      p->bd_addr, p->dev_class, p->sec_bd_name, reinterpret_cast<const UINT8*>(serv_name), service_id,
      p->is_originator);
  if (result == BTM_SUCCESS) {
    p->sec_flags |= BTM_SEC_AUTHORIZED;
    // Outgoing approvals are not remembered, so the access checks drop the authorized flag again
    // for the next outgoing request unless the service matches an earlier incoming approval.
    if (!p->is_originator) p->last_author_service_id = service_id;
    p->sec_state = BTM_SEC_STATE_IDLE;
  } else if (result != BTM_CMD_STARTED) {
    // A refusal ends the step: a record left authorizing would hold every later check.
    p->sec_state = BTM_SEC_STATE_IDLE;
  }
  return result;
}

// Queues a request while another procedure runs; FALSE when no buffer is left.
bool queue_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_orig, UINT32 proto_id, UINT32 chan_id,
                   UINT8 transport, tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  auto* p_e = static_cast<tBTM_SEC_QUEUE_ENTRY*>(GKI_getbuf(sizeof(tBTM_SEC_QUEUE_ENTRY)));
  if (p_e == nullptr) return false;
  std::memset(p_e, 0, sizeof(*p_e));
  bdaddr_copy(p_e->bd_addr, bd_addr);
  // PSM 0 marks an encryption request from BTM_SetEncryption; any other value marks a multiplexer
  // request. The replay and cleanup functions tell the two kinds apart by this field alone.
  p_e->psm = psm;
  p_e->is_orig = is_orig;
  p_e->p_callback = p_callback;
  // Only the pointer is kept. A replayed LE encryption request reads the security action through
  // it again, so what it points to must live until the entry is answered.
  p_e->p_ref_data = p_ref_data;
  p_e->mx_proto_id = proto_id;
  p_e->mx_chan_id = chan_id;
  p_e->transport = transport;
  // An encryption request's reference points to the caller's LE security action; its value
  // decides later which encryption change answers the entry.
  if (psm == 0 && p_ref_data != nullptr) p_e->sec_act = *static_cast<const UINT8*>(p_ref_data);
  GKI_enqueue(&btm_sec_cb.sec_pending_q, p_e);
  return true;
}

bool link_up(const BD_ADDR bd_addr, UINT8 transport) {
  return btm_bda_to_acl(bd_addr, transport) != nullptr;
}

// The procedure's result goes to the check's callback unless the procedure continues.
UINT8 finish_check(tBTM_SEC_DEV* p, UINT8 rc, tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  // The callback stays in the device record while a step is outstanding, and
  // btm_sec_dev_rec_cback_event delivers the result later.
  if (rc == BTM_CMD_STARTED) return rc;
  // Cleared before the call, because a stored callback makes the device busy: a new request made
  // from inside the callback would otherwise be held back.
  p->p_callback = nullptr;
  if (p_callback != nullptr) p_callback(p->bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, rc);
  return rc;
}

}  // namespace

// ----- Settings ---------------------------------------------------------------------------------

BOOLEAN btm_sec_local_ssp(void) {
  return (btm_acl_seams.btm_local_features(0)[kSspFeatureByte] & kSspFeatureBit) ? TRUE : FALSE;
}

UINT8 btm_sec_dev_state(void) { return btu_seams.btm_dev_state(); }

UINT8 btm_sec_mode(void) { return btm_sec_cb.security_mode; }

void btm_sec_init(UINT8 sec_mode) {
  // Wipes service records, callbacks and pending requests, so this has to run before anything is
  // registered.
  std::memset(&btm_sec_cb, 0, sizeof(btm_sec_cb));
  btm_sec_cb.security_mode = sec_mode;
  std::memset(btm_sec_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  btm_sec_cb.max_collision_delay = BTM_SEC_MAX_COLLISION_DELAY_MS;
  btm_sec_cb.acl_disc_reason = 0xFF;
  btm_sec_cb.loc_io_caps = BTM_IO_CAP_IO;
}

void btm_sec_dev_reset(void) {
  // Link mode turns on authentication and encryption for the whole controller. The other modes
  // leave them off and enforce security per service in the access checks.
  if (btm_sec_cb.security_mode == BTM_SEC_MODE_LINK) {
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  } else if (btm_sec_local_ssp()) {
    btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, kSspEventMask);
    btsnd_hcic_ble_set_evt_mask(kSspLeEventMask);
    btsnd_hcic_set_event_mask_page_2(LOCAL_BR_EDR_CONTROLLER_ID, kSspEventMaskPage2);
    btm_sec_cb.loc_io_caps = BTM_IO_CAP_IO;
    // btm_sec_l2cap_access_req refuses a PSM that has no record. This entry lets requests on PSM 3
    // get past that lookup even before a service behind the multiplexer has been registered.
    BTM_SetSecurityLevel(FALSE, "RFC_MUX", kRfcMuxServiceId, BTM_SEC_NONE, kRfcMuxPsm, kRfcMuxProtoId, 0);
  } else {
    // Without Secure Simple Pairing in the controller, any mode other than link mode falls back to
    // service-level security, including a BTM_SEC_MODE_SP that was set earlier.
    btm_sec_cb.security_mode = BTM_SEC_MODE_SERVICE;
  }
  BTM_TRACE_DEBUG("btm_sec_dev_reset sec mode: %d", btm_sec_cb.security_mode);
}

BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO* p_cb_info) {
  // The whole structure is copied, so the caller's copy need not outlive the call. This also
  // replaces a link key callback set earlier through BTM_SecRegisterLinkKeyNotificationCallback.
  btm_sec_cb.api = *p_cb_info;
  if (btm_acl_seams.btm_local_features(1)[0] & 0x02) {
    if (p_cb_info->p_le_callback == nullptr)
      BTM_TRACE_ERROR("BTM_SecRegister:p_cb_info->p_le_callback == NULL ");
  }
  btm_sec_seams.btm_ble_sec_register();
  return TRUE;
}

void BTM_SetSecurityMode(UINT8 mode) {
  const UINT8 old_mode = btm_sec_cb.security_mode;
  UINT8 new_mode = mode;
  bool debug = false;
  if (mode == BTM_SEC_MODE_SP_DEBUG) {
    new_mode = BTM_SEC_MODE_SP;
    debug = true;
  } else if (mode < BTM_SEC_MODE_NONE || mode > BTM_SEC_MODE_SP) {
    BTM_TRACE_ERROR("BTM_SetSecurityMode: unknown mode:%d", mode);
    return;
  }
  btm_sec_cb.security_mode = new_mode;
  if (btm_sec_local_ssp()) {
    // A controller with Secure Simple Pairing runs in BTM_SEC_MODE_SP whichever valid mode was
    // requested; the request then decides only whether debug mode is on.
    btm_sec_cb.security_mode = BTM_SEC_MODE_SP;
    btsnd_hcic_write_simple_pairing_mode(1);
    btsnd_hcic_write_simp_pair_debug_mode(debug ? 1 : 0);
    return;
  }
  // The controller-wide switches are written only when link mode is entered or left. A change
  // between two other modes, or setting the same mode again, sends no commands.
  if (old_mode == BTM_SEC_MODE_LINK && new_mode != BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> FALSE");
    btsnd_hcic_write_auth_enable(FALSE);
    btsnd_hcic_write_encr_mode(0);
  }
  if (old_mode != BTM_SEC_MODE_LINK && new_mode == BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> TRUE");
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  }
}

UINT8 BTM_GetSecurityMode(void) { return btm_sec_cb.security_mode; }

void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  btm_sec_cb.pairing_disabled = allow_pairing ? FALSE : TRUE;
  btm_sec_cb.connect_only_paired = connect_only_paired;
}

void BTM_SetBondableMode(BOOLEAN allow_bonding) { btm_sec_cb.bonding_disabled = allow_bonding ? FALSE : TRUE; }

void BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len) {
  // The controller is told only when the type changes and the device is past its reset states.
  // Earlier calls just store the setting.
  if (pin_type != btm_sec_cb.cfg_pin_type && btm_sec_dev_state() > BTM_DEV_STATE_WAIT_AFTER_RESET)
    btsnd_hcic_write_pin_type(pin_type);
  btm_sec_cb.cfg_pin_type = pin_type;
  // A longer code is cut to BTM_PIN_CODE_LEN, which keeps the copy below inside the buffer.
  // Clearing the buffer first removes the tail of a longer earlier code.
  if (pin_code_len > BTM_PIN_CODE_LEN) pin_code_len = BTM_PIN_CODE_LEN;
  btm_sec_cb.cfg_pin_code_len = pin_code_len;
  std::memset(btm_sec_cb.cfg_pin_code, 0, BTM_PIN_CODE_LEN);
  if (pin_code != nullptr) std::memcpy(btm_sec_cb.cfg_pin_code, pin_code, pin_code_len);
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return set_security_level(is_originator ? CONN_ORIENT_ORIG : CONN_ORIENT_TERM, p_name, service_id,
                            sec_level, psm, mx_proto_id, mx_chan_id);
}

BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                                UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return set_security_level(is_originator ? CONNLESS_ORIG : CONNLESS_TERM, p_name, service_id, sec_level,
                            psm, mx_proto_id, mx_chan_id);
}

UINT8 BTM_SecClrService(UINT8 service_id) {
  UINT8 num_freed = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i) {
    tBTM_SEC_SERV_REC& r = btm_sec_cb.sec_serv_rec[i];
    // SDP records survive even when id 0 asks for all services to be cleared.
    // btm_sec_clr_service_by_psm makes no such exception.
    if (!serv_in_use(r) || r.psm == BTM_SEC_PSM_SDP) continue;
    if (service_id != 0 && r.service_id != service_id) continue;
    BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d", i, service_id);
    // Zero flags free the slot. The other fields keep their old contents until set_security_level
    // clears the slot for reuse, so the in-use bit has to be tested before a record is read.
    r.security_flags = 0;
    r.ucd_security_flags = 0;
    ++num_freed;
  }
  return num_freed;
}

UINT8 BTM_SecClrUCDService(UINT8 service_id) {
  UINT8 num_cleared = 0;
  for (tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (!serv_in_use(r) || (service_id != 0 && r.service_id != service_id)) continue;
    // The record stays in use, since its in-use bit is in security_flags. The count includes
    // matching records that had no connectionless requirements.
    r.ucd_security_flags = 0;
    ++num_cleared;
  }
  return num_cleared;
}

UINT8 btm_sec_clr_service_by_psm(UINT16 psm) {
  UINT8 num_freed = 0;
  for (tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (serv_in_use(r) && r.psm == psm) {
      r.security_flags = 0;
      r.ucd_security_flags = 0;
      ++num_freed;
    }
  }
  BTM_TRACE_API("btm_sec_clr_service_by_psm psm:0x%x num_freed:%d", psm, num_freed);
  return num_freed;
}

void btm_sec_clr_temp_auth_service(const BD_ADDR bda) {
  tBTM_SEC_DEV* p = btm_find_dev(bda);
  if (p == nullptr) {
    BTM_TRACE_WARNING("btm_sec_clr_temp_auth_service() - no dev CB");
    return;
  }
  // Forgetting the last authorized service makes the next access check drop the authorized flag,
  // so the user can be asked again for the same service.
  if (p->last_author_service_id != 0 && p->p_cur_service != nullptr) p->last_author_service_id = 0;
}

void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  // The first record is the fallback when nothing matches. The find functions still compare PSM
  // and in-use bit, so a fallback that does not fit is passed over.
  btm_sec_cb.p_out_serv = &btm_sec_cb.sec_serv_rec[0];
  for (tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (serv_in_use(r) && r.service_id == service_id && r.orig_mx_chan_id == mx_chan_id) {
      btm_sec_cb.p_out_serv = &r;
      tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
      // The device's current service supplies the id and name that the authorization step shows.
      if (p != nullptr) p->p_cur_service = &r;
      break;
    }
  }
}

BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
  for (tBTM_RMT_NAME_CALLBACK*& slot : btm_sec_cb.p_rmt_name_callback) {
    // Registering the same callback twice takes two slots, and each deletion frees just one of
    // them. FALSE means the table is full.
    if (slot == nullptr) {
      slot = p_callback;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
  for (tBTM_RMT_NAME_CALLBACK*& slot : btm_sec_cb.p_rmt_name_callback) {
    if (slot == p_callback) {
      slot = nullptr;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback) {
  btm_sec_cb.api.p_link_key_callback = p_callback;
  return TRUE;
}

void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback) { btm_sec_cb.p_conn_filter_cb = p_callback; }

void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* p_callback) { btm_sec_cb.mkey_cback = p_callback; }

UINT8 BTM_SecUseMasterLinkKey(BOOLEAN use_temp_key) {
  return btsnd_hcic_master_link_key(use_temp_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

BOOLEAN BTM_SecSetAuthPayloadTimeout(UINT16 handle, UINT16 timeout) {
  if (!(btm_acl_seams.btm_local_supported_cmds()[kAuthPayloadToutOctet] & kAuthPayloadToutBit)) {
    BTM_TRACE_ERROR("BTM_SecSetAuthPayloadTimeout: Cmd not supported by controller");
    return FALSE;
  }
  return btsnd_hcic_write_authenticated_payload_tout(handle, timeout);
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  const tBTM_SEC_DEV* p = btm_find_dev_by_handle(handle);
  BD_ADDR bda;
  if (p != nullptr)
    bdaddr_copy(bda, p->bd_addr);
  else
    std::memset(bda, 0xFF, BD_ADDR_LEN);
  BTM_TRACE_EVENT("Security Manager: mkey comp status:%d State:%d", status,
                  p != nullptr ? p->sec_state : 0);
  if (btm_sec_cb.mkey_cback != nullptr) btm_sec_cb.mkey_cback(bda, status, key_flg);
}

// ----- Link key upgrade -------------------------------------------------------------------------

BOOLEAN btm_sec_is_upgrade_possible(const tBTM_SEC_DEV* p, BOOLEAN is_originator) {
  // Without a stored link key there is nothing to preserve, so the answer is yes;
  // btm_sec_check_upgrade tests for the key first and does nothing in that case.
  if (!(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return TRUE;
  const UINT16 mitm = is_originator ? BTM_SEC_OUT_MITM : BTM_SEC_IN_MITM;
  // security_required must already hold the levels of the current request. An upgrade is
  // considered only if they ask for MITM protection in the direction being checked.
  if (!(p->security_required & mitm)) return FALSE;
  if (p->link_key_type != HCI_LKEY_TYPE_UNAUTH_COMB) return FALSE;
  // Keeps both values inside the 5 by 5 table. For example, peer 0 with local 2 reads 1, so a new
  // key helps, while peer 0 with local 0 reads 0. Peer rows 3 and 4 hold only zeros.
  if (p->rmt_io_caps > BTM_IO_CAP_KBDISP || btm_sec_cb.loc_io_caps > BTM_IO_CAP_KBDISP) return FALSE;
  return kUpgradeTable[p->rmt_io_caps][btm_sec_cb.loc_io_caps] ? TRUE : FALSE;
}

void btm_sec_check_upgrade(tBTM_SEC_DEV* p, BOOLEAN is_originator) {
  if (!(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return;
  if (!btm_sec_is_upgrade_possible(p, is_originator)) return;
  BTM_TRACE_DEBUG("need upgrade!! sec_flags:0x%x", p->sec_flags);
  tBTM_SP_EVT_DATA evt{};
  bdaddr_copy(evt.upgrade.bd_addr, p->bd_addr);
  // Preset to TRUE, so the upgrade goes ahead when there is no callback or the callback leaves the
  // field alone. The application can veto it by writing FALSE.
  evt.upgrade.upgrade = TRUE;
  if (btm_sec_cb.api.p_sp_callback != nullptr) btm_sec_cb.api.p_sp_callback(BTM_SP_UPGRADE_EVT, &evt);
  if (evt.upgrade.upgrade) {
    p->sm4 |= BTM_SM4_UPGRADE;
    // Makes the device look unauthenticated and without a key, so the next
    // btm_sec_execute_procedure sends an authentication request instead of accepting the old key's
    // result.
    p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_AUTHENTICATED | BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED));
  }
}

// ----- Access checks ----------------------------------------------------------------------------

UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle, UINT8 conn_type,
                               tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  const BOOLEAN is_originator = (conn_type & BTM_SEC_CONN_ORIGINATOR) ? TRUE : FALSE;
  const bool is_ucd = (conn_type & BTM_SEC_CONN_UCD) != 0;
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(bd_addr);
  // Stored before any decision, because the authentication and encryption commands of the
  // procedure are sent on this handle.
  p->hci_handle = handle;
  tBTM_SEC_SERV_REC* p_serv = find_l2cap_service(psm, is_originator);
  if (p_serv == nullptr) {
    BTM_TRACE_WARNING("btm_sec_l2cap_access_req()  PSM:%d no application registerd", psm);
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_MODE_UNSUPPORTED);
    return BTM_MODE_UNSUPPORTED;
  }
  // Service discovery is let through before any level is applied, so it also escapes the
  // authentication and encryption added below for Secure Simple Pairing peers. The callback sees
  // BTM_SUCCESS_NO_SECURITY, the caller BTM_SUCCESS.
  if (psm == BTM_SEC_PSM_SDP) {
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS_NO_SECURITY);
    return BTM_SUCCESS;
  }
  UINT16 required;
  if (is_ucd) {
    const UINT16 r = p_serv->ucd_security_flags & (is_originator ? kOutLevelBits : kInLevelBits);
    // Shifts the outgoing bits onto the incoming layout so that one set of comparisons serves both
    // directions: 0x30 becomes 6, 0x10 becomes 2.
    const UINT16 lvl = is_originator ? static_cast<UINT16>(r >> 3) : r;
    const bool ok = lvl == 0 || (lvl == 2 && (p->sec_flags & BTM_SEC_AUTHENTICATED)) ||
                    (lvl == 6 && (p->sec_flags & BTM_SEC_ENCRYPTED)) ||
                    (lvl == 7 && (p->sec_flags & BTM_SEC_AUTHORIZED));
    if (ok) {
      if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
    required = p_serv->ucd_security_flags;
  } else {
    required = p_serv->security_flags;
  }

  if (busy(p)) {
    BTM_TRACE_EVENT("btm_sec_l2cap_access_req() - busy - PSM:%d delayed  state: %s mode:%d, sm4:0x%x", psm,
                    btm_pair_state_descr(btm_sec_cb.pairing_state), btm_sec_cb.security_mode, p->sm4);
    // In this mode a request also waits while the peer's pairing support is unknown, or when a
    // better link key could be had, since the outcome may change what the link offers.
    if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP && p->sm4 != BTM_SM4_KNOWN &&
        (!ssp_peer(p) || btm_sec_is_upgrade_possible(p, is_originator))) {
      // Neither callback nor arguments are stored. The flag makes btm_sec_check_pending_reqs call
      // btm_sec_resubmit once pairing is idle.
      btm_sec_cb.sec_req_pending = TRUE;
      return BTM_CMD_STARTED;
    }
    // The link already meets the level, so the request is answered without writing to the device
    // record, which belongs to the running procedure.
    if (satisfied(p, required, is_originator, true, p_serv->service_id)) {
      if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
    btm_sec_cb.sec_req_pending = TRUE;
    return BTM_CMD_STARTED;
  }

  p->p_cur_service = p_serv;
  bool chk_acp_auth_done = false;
  if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP) {
    // Between two Secure Simple Pairing devices, authentication and encryption are required
    // whatever the service asked for, even one registered with BTM_SEC_NONE.
    if (ssp_peer(p)) {
      if (is_originator) {
        required |= BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;
      } else {
        required |= BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
        chk_acp_auth_done = true;
      }
    } else if (!(p->sm4 & BTM_SM4_KNOWN)) {
      BTM_TRACE_EVENT(is_originator ? "remote features unknown!!sec_flags:0x%x"
                                    : "(rsp) remote features unknown!!sec_flags:0x%x",
                      p->sec_flags);
      // The level cannot be chosen until it is known whether the peer supports Secure Simple
      // Pairing. The request is marked as pending in sm4 and its callback is not called here.
      p->sm4 |= BTM_SM4_REQ_PEND;
      return BTM_CMD_STARTED;
    }
  }
  // Kept so that the two postponed cases below can put the earlier levels and direction back.
  const UINT16 old_required = p->security_required;
  const BOOLEAN old_is_originator = p->is_originator;
  p->security_required = required;
  p->is_originator = is_originator;
  p->p_ref_data = p_ref_data;
  p->is_ucd = is_ucd ? TRUE : FALSE;

  // When several services share the PSM, the one wanted is not known yet. For a peer without
  // Secure Simple Pairing the channel is allowed here, and the real check falls to
  // btm_sec_mx_access_request.
  if (!is_ucd && other_service_on_psm(p_serv, psm) && !ssp_peer(p)) {
    p->security_required = old_required;
    p->is_originator = old_is_originator;
    BTM_TRACE_EVENT("Security Manager: l2cap_access_req PSM:%d postponed for multiplexer", psm);
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  if (is_originator && psm >= BTM_SEC_DYNAMIC_PSM_START &&
      !(btm_sec_cb.security_mode == BTM_SEC_MODE_SP && ssp_peer(p))) {
    p->security_required = old_required;
    p->is_originator = old_is_originator;
    BTM_TRACE_EVENT("dynamic PSM:0x%x in legacy mode - postponed for upper layer", psm);
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  // As acceptor, the code waits for the peer to secure the link rather than starting it itself.
  // The callback gets BTM_DELAY_CHECK now and stays stored for the final result, so the returned
  // BTM_SUCCESS does not mean access was granted.
  if (chk_acp_auth_done &&
      (p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) != (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
    BTM_TRACE_EVENT("peer should have initiated security process by now (SM4 to SM4)");
    p->p_callback = p_callback;
    p->sec_state = BTM_SEC_STATE_DELAY_FOR_ENC;
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_DELAY_CHECK);
    return BTM_SUCCESS;
  }
  p->p_callback = p_callback;
  // Authorization belongs to one service, not to the link. The flag is kept only when this service
  // is the one last authorized for the device.
  if (p->last_author_service_id == 0 || p->last_author_service_id != p_serv->service_id)
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_AUTHORIZED);
  // Must follow the assignment of security_required, which the upgrade test reads, and precede the
  // procedure, which acts on the flags the upgrade clears.
  if (ssp_peer(p)) btm_sec_check_upgrade(p, is_originator);
  BTM_TRACE_EVENT(
      "Security Manager: l2cap_access_req PSM:%d Handle:%d State:%d Flags:0x%x Required:0x%x Service ID:%d",
      psm, handle, p->sec_state, p->sec_flags, p->security_required, p_serv->service_id);
  return finish_check(p, btm_sec_execute_procedure(p), p_callback, p_ref_data);
}

UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                UINT32 mx_proto_id, UINT32 mx_chan_id, tBTM_SEC_CALLBACK* p_callback,
                                void* p_ref_data) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(bd_addr);
  tBTM_SEC_SERV_REC* p_serv = find_mx_service(psm, is_originator, mx_proto_id, mx_chan_id);
  if (p_serv == nullptr) {
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_MODE_UNSUPPORTED);
    BTM_TRACE_ERROR("Security Manager: MX service not found PSM:%d Proto:%d SCN:%d", psm, mx_proto_id,
                    mx_chan_id);
    return BTM_NO_RESOURCES;
  }
  if (busy(p)) {
    bool enqueue = false;
    if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP && p->sm4 != BTM_SM4_KNOWN &&
        (!ssp_peer(p) || btm_sec_is_upgrade_possible(p, is_originator))) {
      enqueue = true;
    } else if (!satisfied(p, p_serv->security_flags, is_originator, false, p_serv->service_id)) {
      // Being authorized on the link is not enough for a service that asks for authorization:
      // while the device is busy such a request is queued, so the question is settled for this
      // service.
      enqueue = true;
    } else if (p_serv->security_flags & (is_originator ? BTM_SEC_OUT_AUTHORIZE : BTM_SEC_IN_AUTHORIZE)) {
      BTM_TRACE_EVENT("btm_sec_mx_access_request: still need authorization");
      enqueue = true;
    }
    // Any unfinished step on this device forces queuing, even if the link already satisfies the
    // service.
    if (p->sec_state != BTM_SEC_STATE_IDLE) {
      BTM_TRACE_EVENT("btm_sec_mx_access_request there is a pending security procedure");
      enqueue = true;
    }
    if (enqueue) {
      // Unlike an L2CAP request, which is resubmitted from outside, a multiplexer request is
      // stored whole with its own callback and replayed by btm_sec_check_pending_reqs.
      if (queue_request(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, BT_TRANSPORT_BR_EDR,
                        p_callback, p_ref_data))
        return BTM_CMD_STARTED;
      // Nothing is left to answer it later.
      if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_NO_RESOURCES);
      return BTM_NO_RESOURCES;
    }
    if (p_callback != nullptr) p_callback(bd_addr, 0, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  p->p_cur_service = p_serv;
  p->security_required = p_serv->security_flags;
  // Runs after security_required has been set, because the upgrade test looks for the MITM bit in
  // it.
  if (btm_sec_cb.security_mode == BTM_SEC_MODE_SP && ssp_peer(p)) btm_sec_check_upgrade(p, is_originator);
  p->p_ref_data = p_ref_data;
  if (p->last_author_service_id == 0 || p->last_author_service_id != p_serv->service_id)
    p->sec_flags &= static_cast<UINT16>(~BTM_SEC_AUTHORIZED);
  p->is_originator = is_originator;
  p->is_ucd = FALSE;
  p->p_callback = p_callback;
  BTM_TRACE_EVENT(
      "Security Manager: mx_access_req proto_id:%d chan_id:%d State:%d Flags:0x%x Required:0x%x Service ID:%d",
      mx_proto_id, mx_chan_id, p->sec_state, p->sec_flags, p->security_required, p_serv->service_id);
  return finish_check(p, btm_sec_execute_procedure(p), p_callback, p_ref_data);
}

UINT8 btm_sec_execute_procedure(tBTM_SEC_DEV* p) {
  // Starts at most one asynchronous step per call: name, authentication, encryption, then
  // authorization. With incoming authentication and encryption required and no flags set, the
  // first call requests authentication, a call after that succeeds requests encryption, and the
  // next grants access. The state must be idle again before each call, or nothing moves on.
  if (p->sec_state != BTM_SEC_STATE_IDLE) return BTM_CMD_STARTED;
  const bool link = btm_sec_br_link_up(p);
  if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && link) {
    BTM_TRACE_EVENT("Security Manager: Start get name");
    // The state changes only after the request was accepted. A failed send leaves the record idle,
    // so a later request can try again.
    if (!btm_sec_seams.btm_sec_rmt_name_req(p->bd_addr)) return BTM_NO_RESOURCES;
    p->sec_state = BTM_SEC_STATE_GETTING_NAME;
    return BTM_CMD_STARTED;
  }
  const UINT16 auth_bit = p->is_originator ? BTM_SEC_OUT_AUTHENTICATE : BTM_SEC_IN_AUTHENTICATE;
  if (!(p->sec_flags & BTM_SEC_AUTHENTICATED) && (p->security_required & auth_bit) && link) {
    // Incoming connectionless data is refused when the link does not meet its level; it never
    // starts authentication or encryption by itself.
    if (p->is_ucd && !p->is_originator) return BTM_FAILED_ON_SECURITY;
    BTM_TRACE_EVENT("Security Manager: Start authentication");
    if (!btsnd_hcic_auth_request(p->hci_handle)) return BTM_NO_RESOURCES;
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    return BTM_CMD_STARTED;
  }
  const UINT16 enc_bit = p->is_originator ? BTM_SEC_OUT_ENCRYPT : BTM_SEC_IN_ENCRYPT;
  if (!(p->sec_flags & BTM_SEC_ENCRYPTED) && (p->security_required & enc_bit) && link) {
    if (p->is_ucd && !p->is_originator) return BTM_FAILED_ON_SECURITY;
    BTM_TRACE_EVENT("Security Manager: Start encryption");
    if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) return BTM_NO_RESOURCES;
    p->sec_state = BTM_SEC_STATE_ENCRYPTING;
    return BTM_CMD_STARTED;
  }
  const UINT16 author_bit = p->is_originator ? BTM_SEC_OUT_AUTHORIZE : BTM_SEC_IN_AUTHORIZE;
  // The prompt is skipped for a trusted device or service. The authorized flag is not set in that
  // case, so trust is evaluated anew for each request.
  if (!(p->sec_flags & BTM_SEC_AUTHORIZED) && (p->security_required & author_bit) && !all_trusted(p) &&
      !is_trusted(p, service_id_of(p))) {
    const UINT8 rc = start_authorization(p);
    if (rc != BTM_SUCCESS) return rc;
  }
  // Only reached once every step has passed. BTM_SetEncryption adds its bits to whatever is left
  // here, so levels that remained would leak into its request.
  p->security_required &= kGrantedKeepMask;
  BTM_TRACE_EVENT("Security Manager: access granted");
  return BTM_SUCCESS;
}

void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[2]) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_TRACE_WARNING(
        "Security Manager: Attempting Authorization of Unknown Device Address [%02x%02x%02x%02x%02x%02x]",
        bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    return;
  }
  // The approval and the new trust mask are recorded even if no prompt is outstanding. A null mask
  // leaves the stored trust unchanged.
  if (res == BTM_SUCCESS) {
    p->sec_flags |= BTM_SEC_AUTHORIZED;
    if (trusted_mask != nullptr) {
      p->trusted_mask[0] = trusted_mask[0];
      p->trusted_mask[1] = trusted_mask[1];
    }
    if (!p->is_originator) p->last_author_service_id = service_id_of(p);
  }
  // Only a procedure that stopped at the prompt is resumed, so a late or repeated answer does not
  // trigger a callback twice.
  if (p->sec_state != BTM_SEC_STATE_AUTHORIZING) return;
  // Has to come before the resume, since btm_sec_execute_procedure returns at once for a record
  // that is not idle.
  p->sec_state = BTM_SEC_STATE_IDLE;
  UINT8 result = res;
  if (res == BTM_SUCCESS) {
    result = btm_sec_execute_procedure(p);
    if (result == BTM_CMD_STARTED) return;
  }
  btm_sec_dev_rec_cback_event(p, result, FALSE);
}

void btm_sec_conn_req(const BD_ADDR bda, const DEV_CLASS dc) {
  tBTM_SEC_DEV* p = btm_find_dev(bda);
  if (btm_sec_dev_state() == BTM_DEV_STATE_WAIT_RESET_CMPLT) {
    BTM_TRACE_EVENT("Security Manager: connect request when device not ready");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // A device without a record counts as not paired. The lookup does not allocate, so rejected
  // strangers leave no record behind.
  if (btm_sec_cb.connect_only_paired && (p == nullptr || !(p->sec_flags & BTM_SEC_LINK_KEY_AUTHED))) {
    BTM_TRACE_EVENT("Security Manager: connect request from non-paired device");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  if (btm_sec_cb.p_conn_filter_cb != nullptr && !btm_sec_cb.p_conn_filter_cb(bda, dc)) {
    BTM_TRACE_EVENT("Security Manager: connect request did not pass filter");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // Dedicated bonding we started with this same device takes precedence over its incoming
  // connection. The flag records that its attempt was turned away.
  if (btm_sec_cb.pairing_state != BTM_PAIR_STATE_IDLE &&
      (btm_sec_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
      bdaddr_cmp(btm_sec_cb.pairing_bda, bda) == 0) {
    BTM_TRACE_EVENT("Security Manager: reject connect request from bonding device");
    btm_sec_cb.pairing_flags |= BTM_PAIR_FLAGS_REJECTED_CONNECT;
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // Address and class are stored only once all rejections are passed, so they describe a
  // connection that was handed to L2CAP.
  bdaddr_copy(btm_sec_cb.connecting_bda, bda);
  std::memcpy(btm_sec_cb.connecting_dc, dc, DEV_CLASS_LEN);
  // The record is created and marked only if L2CAP takes the request.
  if (l2c_link_hci_conn_req(bda)) btm_find_or_alloc_dev(bda)->sm4 |= BTM_SM4_CONN_PEND;
}

UINT8 BTM_SetEncryption(const BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CALLBACK* p_callback,
                        void* p_ref_data) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  const bool le = transport == BT_TRANSPORT_LE;
  // The handle of the requested transport is what counts, so a device connected over BR/EDR alone
  // is reported as not connected for an LE request.
  if (p == nullptr || (le ? p->ble_hci_handle : p->hci_handle) == BTM_SEC_INVALID_HANDLE) {
    BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption not connected");
    if (p_callback != nullptr) p_callback(bd_addr, transport, p_ref_data, BTM_WRONG_MODE);
    return BTM_WRONG_MODE;
  }
  const UINT16 secure = le ? (BTM_SEC_LE_AUTHENTICATED | BTM_SEC_LE_ENCRYPTED)
                           : (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED);
  // Both flags are needed: a link that is encrypted but not authenticated still goes through the
  // procedure.
  if ((p->sec_flags & secure) == secure) {
    BTM_TRACE_EVENT("Security Manager: BTM_SetEncryption already encrypted");
    if (p_callback != nullptr) p_callback(bd_addr, transport, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  // Looks at this device only. Unlike busy(), it does not wait for a pairing that is running with
  // another device.
  if (p->p_callback != nullptr || p->sec_state != BTM_SEC_STATE_IDLE) {
    BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption busy, enqueue request");
    if (queue_request(bd_addr, 0, FALSE, 0, 0, transport, p_callback, p_ref_data)) return BTM_CMD_STARTED;
    if (p_callback != nullptr) p_callback(bd_addr, transport, p_ref_data, BTM_NO_RESOURCES);
    return BTM_NO_RESOURCES;
  }
  p->p_callback = p_callback;
  p->p_ref_data = p_ref_data;
  p->security_required |= BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
  // The levels were just added as incoming bits, and btm_sec_execute_procedure picks the bits to
  // test by this direction. With TRUE it would overlook them.
  p->is_originator = FALSE;
  UINT8 rc;
  if (!le) {
    rc = btm_sec_execute_procedure(p);
  } else if (btm_bda_to_acl(bd_addr, BT_TRANSPORT_LE) != nullptr) {
    const UINT8 sec_act = p_ref_data != nullptr ? *static_cast<const UINT8*>(p_ref_data) : 0;
    rc = btm_sec_seams.btm_ble_set_encryption(bd_addr, sec_act, p->role_master ? 0 : 1);
  } else {
    BTM_TRACE_ERROR("BTM_SetEncryption: cannot call btm_ble_set_encryption, p is NULL");
    rc = BTM_WRONG_MODE;
  }
  // In both cases the callback remains in the record for btm_sec_dev_rec_cback_event. Any other
  // result is final and is reported here.
  if (rc == BTM_CMD_STARTED || rc == BTM_BUSY) return rc;
  p->p_callback = nullptr;
  if (p_callback != nullptr) p_callback(bd_addr, transport, p_ref_data, rc);
  return rc;
}

void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV* p, UINT8 res, BOOLEAN is_le) {
  if (p->p_callback != nullptr) {
    tBTM_SEC_CALLBACK* p_callback = p->p_callback;
    // Cleared first so that the callback can issue a new request at once; otherwise the device
    // would still look busy.
    p->p_callback = nullptr;
    p_callback(is_le ? p->pseudo_addr : p->bd_addr, is_le ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR,
               p->p_ref_data, res);
  }
  // Finishing one procedure is what lets waiting requests run, so this call is made even when
  // there was no callback to answer.
  btm_sec_check_pending_reqs();
}

void btm_sec_check_pending_reqs(void) {
  if (btm_sec_cb.pairing_state != BTM_PAIR_STATE_IDLE) return;
  if (btm_sec_cb.sec_req_pending) {
    // Reset before resubmitting, because a resubmitted request that has to wait again sets the
    // flag anew.
    btm_sec_cb.sec_req_pending = FALSE;
    btm_acl_seams.btm_sec_resubmit(nullptr);
  }
  // Take the whole queue: a replay that cannot go on queues itself again.
  tGKI_BUF_Q bq = btm_sec_cb.sec_pending_q;
  // The shared queue is emptied before the replay. Otherwise entries queued again during the loop
  // would be taken out again in the same loop, which might not end.
  GKI_init_queue(&btm_sec_cb.sec_pending_q);
  while (auto* p_e = static_cast<tBTM_SEC_QUEUE_ENTRY*>(GKI_dequeue(&bq))) {
    const UINT8 transport = p_e->psm != 0 ? BT_TRANSPORT_BR_EDR : p_e->transport;
    // The link may have gone while the request waited. Its callback then gets BTM_ERR_PROCESSING,
    // so no request is dropped silently.
    if (!link_up(p_e->bd_addr, transport)) {
      if (p_e->p_callback != nullptr)
        p_e->p_callback(p_e->bd_addr, p_e->psm != 0 ? 0 : p_e->transport, p_e->p_ref_data,
                        BTM_ERR_PROCESSING);
    } else if (p_e->psm != 0) {
      btm_sec_mx_access_request(p_e->bd_addr, p_e->psm, p_e->is_orig, p_e->mx_proto_id, p_e->mx_chan_id,
                                p_e->p_callback, p_e->p_ref_data);
    } else {
      BTM_SetEncryption(p_e->bd_addr, p_e->transport, p_e->p_callback, p_e->p_ref_data);
    }
    // Freed only after the replay, which is given the address stored inside the entry. A request
    // that has to wait again gets a new entry of its own.
    GKI_freebuf(p_e);
  }
}

void btm_sec_check_pending_enc_req(tBTM_SEC_DEV* p, UINT8 transport, UINT8 encr_enable) {
  for (void* it = GKI_getfirst(&btm_sec_cb.sec_pending_q); it != nullptr; it = GKI_getnext(it)) {
    auto* p_e = static_cast<tBTM_SEC_QUEUE_ENTRY*>(it);
    if (p_e->psm != 0 || p_e->transport != transport) continue;
    // An LE device may have been queued under its pseudo address, so both addresses are compared.
    if (bdaddr_cmp(p_e->bd_addr, p->bd_addr) != 0 && bdaddr_cmp(p_e->bd_addr, p->pseudo_addr) != 0) continue;
    bool qualifies = true;
    if (transport == BT_TRANSPORT_LE && encr_enable) {
      // When LE encryption comes up, actions 1 and 2 are satisfied by it alone, while action 3
      // also needs the LE authenticated flag. When encryption fails, any matching entry is
      // answered with an error.
      qualifies = p_e->sec_act == 1 || p_e->sec_act == 2 ||
                  (p_e->sec_act == 3 && (p->sec_flags & BTM_SEC_LE_AUTHENTICATED));
    }
    if (!qualifies) continue;
    // Taken off the queue before the callback runs, because the callback may queue requests
    // itself. The function then returns, as the iterator is no longer valid; one call answers at
    // most one entry.
    GKI_remove_from_queue(&btm_sec_cb.sec_pending_q, p_e);
    if (p_e->p_callback != nullptr)
      p_e->p_callback(p_e->bd_addr, transport, p_e->p_ref_data, encr_enable ? BTM_SUCCESS : BTM_ERR_PROCESSING);
    GKI_freebuf(p_e);
    return;
  }
}

void btm_sec_clean_pending_req_queue(const BD_ADDR remote_bda, UINT8 transport) {
  for (void* it = GKI_getfirst(&btm_sec_cb.sec_pending_q); it != nullptr; it = GKI_getnext(it)) {
    auto* p_e = static_cast<tBTM_SEC_QUEUE_ENTRY*>(it);
    const UINT8 entry_transport = p_e->psm != 0 ? BT_TRANSPORT_BR_EDR : p_e->transport;
    // Multiplexer entries count as BR/EDR. The first match is answered with an error; further
    // matches stay queued until btm_sec_check_pending_reqs tests the link again.
    if (bdaddr_cmp(p_e->bd_addr, remote_bda) != 0 || entry_transport != transport) continue;
    GKI_remove_from_queue(&btm_sec_cb.sec_pending_q, p_e);
    if (p_e->p_callback != nullptr)
      p_e->p_callback(p_e->bd_addr, p_e->psm != 0 ? 0 : transport, p_e->p_ref_data, BTM_ERR_PROCESSING);
    GKI_freebuf(p_e);
    return;
  }
}

void btm_sec_abort_access_req(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (p == nullptr) return;
  // The application is told even when nothing is pending, so that a prompt it may still show can
  // be taken down.
  if (btm_sec_cb.api.p_abort_callback != nullptr)
    btm_sec_cb.api.p_abort_callback(bd_addr, p->dev_class, p->sec_bd_name);
  // The waiting request is dropped without calling its callback. Steps in other states, such as
  // name retrieval or encryption, are left to finish.
  if (p->sec_state == BTM_SEC_STATE_AUTHORIZING || p->sec_state == BTM_SEC_STATE_AUTHENTICATING) {
    p->p_callback = nullptr;
    p->sec_state = BTM_SEC_STATE_IDLE;
  }
}
