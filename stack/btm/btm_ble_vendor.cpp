// LE vendor extensions of the controller, all through vendor command 0xFCE9: advertising packet
// filters with the counters that mirror what the controller holds, RSSI monitoring of links and
// advertisers with its vendor event, the feature switches, the inquiry scan filter and burst data.
// One filter operation is pending at a time. BTU task only.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_ble_vendor_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btm_vsc.h"

namespace {

// One sub-operation byte and the four bytes of the feature mask.
constexpr UINT8 kFeatureSwitchLen = 5;
constexpr int BTM_BLE_MAX_FILTER_COUNTER = 9;  // the generic record and 8 addresses
// Filters the controller has per condition type (service data counts as one).
constexpr UINT8 kPfMax[BTM_BLE_PF_TYPE_MAX] = {8, 1, 8, 8, 4, 4, 0};
// A legacy advertising payload has 31 bytes; the length and type bytes of the name field leave 29.
constexpr UINT8 BTM_BLE_PF_STR_LEN_MAX = 29;
// The two bytes of the company identifier come off the 29 left by a field's length and type, so 27
// remain for the pattern.
constexpr UINT8 BTM_BLE_PF_MANU_LEN_MAX = 27;
constexpr UINT8 kPfHeadLen = 2;  // sub-opcode and action
// Head 2, address 6 and address type 1.
constexpr UINT8 kAddrFilterLen = 9;
// Head 2, address 6, address type 1 and mask 4 make 13; the last byte is not written by feat_sel
// and goes out as zero.
constexpr UINT8 kFeatSelLen = 14;
constexpr UINT8 kRssiMonitorLen = 8;
constexpr UINT8 BTM_BLE_RSSI_ALERT_MASK_MAX = 7;
constexpr UINT8 HCI_VSE_SUBCODE_RSSI = 0xE9;
constexpr UINT8 BTM_BLE_RSSI_LINK_ALERT = 0x02;
constexpr UINT8 BTM_BLE_RSSI_ADV_ALERT = 0x03;
constexpr UINT8 kLinkAlertLen = 6;   // 0xE9, sub-event, handle, value, RSSI
constexpr UINT8 kAdvAlertLen = 11;   // 0xE9, sub-event, address, unused, value, RSSI
constexpr UINT8 BTM_BLE_BURST_DATA_TYPE = 0x20;
constexpr UINT8 HCI_ERR_ILLEGAL_PARAMETER_FMT = 0x13;

// Record 0 is the generic one and is found by its position, whatever in_use says; records 1 to 8
// belong to one address each. update_counter keeps bit n of feat_mask set exactly while
// pf_counter[n] is not zero, but clear_all zeroes the mask ahead of the counters, which follow
// when the controller answers.
struct tBTM_BLE_PF_COUNT {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  UINT32 feat_mask;  // bit n: a filter of condition type n
  UINT8 pf_counter[BTM_BLE_PF_TYPE_MAX];
};

struct tBTM_BLE_VENDOR_CB {
  // A UUID configuration is 0x22 (type 2, kind 2) and an enable or disable is 0x11 (type 1, kind
  // 1). An address configuration is 0x02, so a zero high nibble alone does not mean that nothing
  // is pending.
  UINT8 op_type;    // high nibble condition type, low nibble operation kind; 0 none
  UINT8 op_action;  // the action of the pending configuration
  tBTM_BLE_PF_CMPL_CBACK* p_filt_stat_cback;
  tBTM_BLE_PF_COUNT counters[BTM_BLE_MAX_FILTER_COUNTER];
  // The address that the next counter update applies to, all zero for the generic record. pf_done
  // needs it because it takes no address from the controller's answer.
  tBLE_BD_ADDR cur_filter_target;
  UINT32 enabled_features;
  tBTM_BLE_RSSI_CBACK* p_adv_rssi_cback;
  tBTM_BLE_RSSI_CBACK* link_rssi_cback[MAX_L2CAP_LINKS_BTM];  // by ACL index
  BOOLEAN rssi_evt_registered;
  tBTM_BLE_BURST_DATA_CBACK* p_burst_cback;
  BOOLEAN scan_filter_enabling;  // the inquiry scan filter's address add was answered
};
tBTM_BLE_VENDOR_CB vendor_cb;

tBTM_BLE_VENDOR_CB& vcb() { return vendor_cb; }

bool zero_addr(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

// Reverses the byte order: an address held as 11 22 33 44 55 66 goes out as 66 55 44 33 22 11.
void put_addr_le(UINT8* p, const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) p[i] = a[BD_ADDR_LEN - 1 - i];
}

// Folds every result other than "started" into BTM_NO_RESOURCES, so callers have just two outcomes
// to tell apart. The command's outcome comes later through p_cb.
UINT8 send(const UINT8* params, UINT8 len, tBTM_VSC_CMPL_CB* p_cb) {
  return BTM_VendorSpecificCommand(HCI_VENDOR_BLE_VSC, len, params, p_cb) == BTM_CMD_STARTED ? BTM_CMD_STARTED
                                                                                              : BTM_NO_RESOURCES;
}

// ----- Filter counters --------------------------------------------------------------------------

// The record of `bda` (all zero: the generic one); with `add`, a free address record is taken.
tBTM_BLE_PF_COUNT* find_counter(const BD_ADDR bda, bool add) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  // A null address means the generic record here, so callers may pass on a missing target
  // unchecked, and this path does not return null.
  if (bda == nullptr || zero_addr(bda)) return &c.counters[0];
  for (int i = 1; i < BTM_BLE_MAX_FILTER_COUNTER; ++i)
    if (c.counters[i].in_use && bdaddr_cmp(c.counters[i].bd_addr, bda) == 0) return &c.counters[i];
  // The search for an existing record runs to its end before a free one is taken; otherwise a gap
  // ahead of the address's record would give that address a second one.
  if (!add) return nullptr;
  for (int i = 1; i < BTM_BLE_MAX_FILTER_COUNTER; ++i) {
    tBTM_BLE_PF_COUNT& r = c.counters[i];
    if (r.in_use) continue;
    // Counts and mask of an earlier owner must not carry over to the new address.
    std::memset(&r, 0, sizeof(r));
    r.in_use = TRUE;
    bdaddr_copy(r.bd_addr, bda);
    return &r;
  }
  // All eight address records are taken.
  return nullptr;
}

// Types 0, 4 and 5 count on the generic record, the others on the last filter address's.
bool update_counter(UINT8 cond_type, UINT8 action, UINT8 num_available) {
  // Turns the controller's free count into a used count for one condition type, then brings the
  // mask bit in line. False means that the type is unknown or that there is no record to count on.
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (cond_type >= BTM_BLE_PF_TYPE_MAX) {
    BTM_TRACE_ERROR("unknown PF filter condition type %d", cond_type);
    return false;
  }
  // Address filters count on the generic record like any other type there: wiping that record on
  // their removal would forget the name and manufacturer filters the controller still holds.
  if (cond_type == BTM_BLE_PF_TYPE_ALL) {
    if (action != BTM_BLE_SCAN_COND_CLEAR) return true;
    // The address's record (or the generic one) starts over.
    tBTM_BLE_PF_COUNT* p = find_counter(c.cur_filter_target.bda, false);
    if (p == nullptr) return false;
    const BOOLEAN generic = p == &c.counters[0];
    std::memset(p, 0, sizeof(*p));
    if (generic) p->in_use = FALSE;
    return true;
  }
  const bool generic_type = cond_type == BTM_BLE_PF_ADDR_FILTER || cond_type == BTM_BLE_PF_LOCAL_NAME ||
                            cond_type == BTM_BLE_PF_MANU_DATA;
  // An add may take a new record, while a delete or clear must find one that exists: removing
  // filters of an unknown address should not use up a slot.
  tBTM_BLE_PF_COUNT* p = generic_type ? &c.counters[0]
                                      : find_counter(c.cur_filter_target.bda, action == BTM_BLE_SCAN_COND_ADD);
  if (p == nullptr) {
    BTM_TRACE_ERROR("no matching filter counter found");
    return false;
  }
  const UINT8 max = kPfMax[cond_type];
  // With 8 UUID filters at most and 5 reported free, 3 are in use and bit 2 (0x04) of the mask is
  // set. With all 8 free the count is 0 and the bit goes. A free count above the maximum also
  // gives 0, which keeps the unsigned subtraction from wrapping.
  p->pf_counter[cond_type] = num_available <= max ? static_cast<UINT8>(max - num_available) : 0;
  if (p->pf_counter[cond_type] != 0)
    p->feat_mask |= 1u << cond_type;
  else
    p->feat_mask &= ~(1u << cond_type);
  BTM_TRACE_DEBUG("current filter counter number = %d", p->pf_counter[cond_type]);
  return true;
}

// ----- Filter completion ------------------------------------------------------------------------

UINT8 cond_type_of(UINT8 sub) {
  // Maps the sub-operation echoed in an answer back to a condition type, so that it can be
  // compared with the high nibble of op_type. BTM_BLE_PF_TYPE_MAX stands for an answer that
  // belongs to no filter operation.
  switch (sub) {
    case BTM_BLE_META_FEATURE_SWITCH: return BTM_BLE_PF_SRVC_DATA;  // the enable step's switch
    case BTM_BLE_META_PF_FEAT_SEL: return BTM_BLE_PF_TYPE_ALL;
    case BTM_BLE_META_PF_ADDR: return BTM_BLE_PF_ADDR_FILTER;
    case BTM_BLE_META_PF_UUID: return BTM_BLE_PF_SRVC_UUID;
    case BTM_BLE_META_PF_SOL_UUID: return BTM_BLE_PF_SRVC_SOL_UUID;
    case BTM_BLE_META_PF_LOCAL_NAME: return BTM_BLE_PF_LOCAL_NAME;
    case BTM_BLE_META_PF_MANU_DATA: return BTM_BLE_PF_MANU_DATA;
    default: return BTM_BLE_PF_TYPE_MAX;
  }
}

// Common completion of all filter commands. One operation may send several commands, so each
// successful answer can update the counters, but just the one whose type matches the pending
// operation ends it and reaches the caller's callback.
void pf_done(tBTM_VSC_CMPL* p) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (p == nullptr || p->p_param_buf == nullptr || p->param_len < 1) return;
  const UINT8* b = p->p_param_buf;
  if (p->param_len < 2) {
    BTM_TRACE_ERROR("can not interpret ADV PF filter setting callback. status = %d", b[0]);
    return;
  }
  const UINT8 status = b[0];
  const UINT8 sub = b[1];
  const UINT8 cond_type = cond_type_of(sub);
  if (cond_type == BTM_BLE_PF_TYPE_MAX) {
    BTM_TRACE_ERROR("unknow operation: %d", sub);
    return;
  }
  if (sub == BTM_BLE_META_FEATURE_SWITCH) BTM_TRACE_EVENT("CS feature Enabled");
  const UINT8 pending_type = static_cast<UINT8>(c.op_type >> 4);
  // An answer to a helper command does not match the pending type and counts as an add. This
  // happens when uuid_filter first sends an address filter: the answer has type 0 while type 2 or
  // 3 is pending.
  const UINT8 action = pending_type == cond_type ? c.op_action : BTM_BLE_SCAN_COND_ADD;
  if (status == 0 && sub != BTM_BLE_META_FEATURE_SWITCH) {
    // The free count when the answer carries one; the feature selection leaves none.
    UINT8 num_avail = 0;
    if (sub != BTM_BLE_META_PF_FEAT_SEL) num_avail = p->param_len > 2 ? b[2] : kPfMax[cond_type];
    // A feature selection sent by the enable step changes no filters, so it is left out here; sent
    // as a clear, it wipes the target's record.
    if (sub != BTM_BLE_META_PF_FEAT_SEL || action == BTM_BLE_SCAN_COND_CLEAR) update_counter(cond_type, action, num_avail);
  }
  // op_type is tested on its own because with nothing pending its high nibble is 0, which would
  // match an address filter answer.
  if (c.op_type != 0 && pending_type == cond_type) {
    const UINT8 kind = static_cast<UINT8>(c.op_type & 0x0F);
    tBTM_BLE_PF_CMPL_CBACK* p_cb = c.p_filt_stat_cback;
    // The pending state is released before the callback runs, so the callback can start the next
    // operation. scan_filter_added depends on this: its enable call would otherwise return
    // BTM_BUSY.
    c.op_type = 0;
    c.op_action = 0;
    c.p_filt_stat_cback = nullptr;
    if (p_cb != nullptr) p_cb(kind, cond_type, status);
  }
}

// ----- Filter conditions ------------------------------------------------------------------------

void set_target(const tBLE_BD_ADDR* p) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (p == nullptr)
    std::memset(&c.cur_filter_target, 0, sizeof(c.cur_filter_target));
  else
    c.cur_filter_target = *p;
}

// Sends an address filter, which counts on the generic record. A clear needs no address and sends
// zero bytes in its place, at the same length.
UINT8 addr_filter(UINT8 action, const tBLE_BD_ADDR* p_addr) {
  if (action != BTM_BLE_SCAN_COND_CLEAR && p_addr == nullptr) return BTM_ILLEGAL_VALUE;
  UINT8 b[kAddrFilterLen] = {BTM_BLE_META_PF_ADDR, action};
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    // A copy, because the lookup below may replace address and type with the identity while the
    // caller's condition stays as given.
    tBLE_BD_ADDR target = *p_addr;
    // A device in the resolving list is filtered under its identity, which scanning then resolves.
    if (btm_random_pseudo_to_identity_addr(target.bda, &target.type))
      btm_ble_enable_resolving_list(BTM_BLE_RL_SCAN);
    else
      btm_ble_disable_resolving_list(BTM_BLE_RL_SCAN, TRUE);
    put_addr_le(b + 2, target.bda);
    b[8] = target.type;
  }
  if (send(b, kAddrFilterLen, pf_done) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("Broadcaster Address Filter Update failed");
    return BTM_NO_RESOURCES;
  }
  // Later target-based operations, such as a service data filter, go to the generic record again.
  // uuid_filter sets its own target after this call.
  set_target(nullptr);
  return BTM_CMD_STARTED;
}

// Sends nothing: service data exists just as a count and a mask bit, which reach the controller
// with the next feature selection. It applies to the last target set, since this condition carries
// no address.
UINT8 srvc_data_filter(UINT8 action) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  tBTM_BLE_PF_COUNT* p = find_counter(c.cur_filter_target.bda, action == BTM_BLE_SCAN_COND_ADD);
  if (p == nullptr) return BTM_ILLEGAL_VALUE;
  // The type's maximum is 1, so 0 available gives a count of 1 and sets the bit, and 1 available
  // gives 0 and clears it.
  update_counter(BTM_BLE_PF_SRVC_DATA, action, action == BTM_BLE_SCAN_COND_ADD ? 0 : 1);
  return BTM_SUCCESS;
}

// Sends a service or solicitation UUID filter, tied to an address if the condition names one. For
// an address without a record the address filter goes out first, so an add may put two commands on
// their way; the UUID answer is the one that completes the operation.
UINT8 uuid_filter(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_UUID_COND* p_uuid) {
  if (p_uuid == nullptr && action != BTM_BLE_SCAN_COND_CLEAR) {
    BTM_TRACE_ERROR("Illegal param for add/delete UUID filter");
    return BTM_ILLEGAL_VALUE;
  }
  const tBLE_BD_ADDR* p_target = p_uuid != nullptr ? p_uuid->p_target_addr : nullptr;
  if (action == BTM_BLE_SCAN_COND_ADD && p_target != nullptr && find_counter(p_target->bda, false) == nullptr) {
    if (addr_filter(BTM_BLE_SCAN_COND_ADD, p_target) != BTM_CMD_STARTED) {
      BTM_TRACE_ERROR("Update Address filter into controller failed.");
      return BTM_NO_RESOURCES;
    }
  }
  // Sized for the longest case: head 2, address 6, type 1, logic 1 and a 16-byte UUID make 26. A
  // 2-byte UUID gives 12 bytes and a clear stops after the address type at 9.
  UINT8 b[kPfHeadLen + BD_ADDR_LEN + 2 + MAX_UUID_SIZE] = {
      cond_type == BTM_BLE_PF_SRVC_UUID ? BTM_BLE_META_PF_UUID : BTM_BLE_META_PF_SOL_UUID, action};
  UINT8 len = kPfHeadLen;
  if (p_target != nullptr) {
    put_addr_le(b + len, p_target->bda);
    b[len + BD_ADDR_LEN] = p_target->type;
  } else {
    // The address bytes stay zero from the initialiser, which together with this type means any
    // address.
    b[len + BD_ADDR_LEN] = BTM_BLE_PF_ADDR_TYPE_ANY;
  }
  len = static_cast<UINT8>(len + BD_ADDR_LEN + 1);
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    b[len++] = p_uuid->cond_logic;
    const tBT_UUID& u = p_uuid->uuid;
    switch (u.len) {
      case 2:
        b[len++] = static_cast<UINT8>(u.uu.uuid16);
        b[len++] = static_cast<UINT8>(u.uu.uuid16 >> 8);
        break;
      case 4:
        for (int i = 0; i < 4; ++i) b[len++] = static_cast<UINT8>(u.uu.uuid32 >> (8 * i));
        break;
      case 16:
        // Unlike the shorter forms, which are written low byte first, the 128-bit UUID is copied
        // in the order the caller holds it.
        std::memcpy(b + len, u.uu.uuid128, MAX_UUID_SIZE);
        len = static_cast<UINT8>(len + MAX_UUID_SIZE);
        break;
      default:
        BTM_TRACE_ERROR("illegal UUID length: %d", u.len);
        return BTM_ILLEGAL_VALUE;
    }
  }
  if (send(b, len, pf_done) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("UUID filter udpating failed");
    return BTM_NO_RESOURCES;
  }
  // Set once the command is under way, since pf_done picks the record by this address. For an add,
  // that is also when a new address gets its record.
  set_target(p_target);
  return BTM_CMD_STARTED;
}

// A name over 29 bytes is cut to its first 29, and an empty one sends just the head. The current
// target stays untouched, as names count on the generic record in any case.
UINT8 local_name_filter(UINT8 action, const tBTM_BLE_PF_LOCAL_NAME_COND* p_name) {
  UINT8 b[kPfHeadLen + BTM_BLE_PF_STR_LEN_MAX] = {BTM_BLE_META_PF_LOCAL_NAME, action};
  UINT8 len = kPfHeadLen;
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    if (p_name == nullptr || (p_name->data_len != 0 && p_name->p_data == nullptr)) return BTM_ILLEGAL_VALUE;
    const UINT8 n = p_name->data_len > BTM_BLE_PF_STR_LEN_MAX ? BTM_BLE_PF_STR_LEN_MAX : p_name->data_len;
    if (n != 0) std::memcpy(b + len, p_name->p_data, n);
    len = static_cast<UINT8>(len + n);
  }
  if (send(b, len, pf_done) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("Local Name PF filter update failed");
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// The company identifier goes low byte first (0x1234 as 34 12), then up to 27 pattern bytes; a
// longer pattern is cut. The largest command is 2 + 2 + 27 = 31 bytes.
UINT8 manu_data_filter(UINT8 action, const tBTM_BLE_PF_MANU_COND* p_manu) {
  UINT8 b[kPfHeadLen + 2 + BTM_BLE_PF_MANU_LEN_MAX] = {BTM_BLE_META_PF_MANU_DATA, action};
  UINT8 len = kPfHeadLen;
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    if (p_manu == nullptr || (p_manu->data_len != 0 && p_manu->p_pattern == nullptr)) return BTM_ILLEGAL_VALUE;
    b[len++] = static_cast<UINT8>(p_manu->company_id);
    b[len++] = static_cast<UINT8>(p_manu->company_id >> 8);
    const UINT8 n = p_manu->data_len > BTM_BLE_PF_MANU_LEN_MAX ? BTM_BLE_PF_MANU_LEN_MAX : p_manu->data_len;
    if (n != 0) std::memcpy(b + len, p_manu->p_pattern, n);
    len = static_cast<UINT8>(len + n);
  }
  if (send(b, len, pf_done) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("manufacturer data PF filter update failed");
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Tells the controller which condition types apply to an address. The mask goes low byte first:
// types 2 and 5 give 0x24, sent as 24 00 00 00. The caller chooses the completion.
UINT8 feat_sel(UINT8 action, const BD_ADDR bda, UINT8 addr_type, UINT32 feat_mask, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 b[kFeatSelLen] = {BTM_BLE_META_PF_FEAT_SEL, action};
  put_addr_le(b + 2, bda);
  b[8] = addr_type;
  for (int i = 0; i < 4; ++i) b[9 + i] = static_cast<UINT8>(feat_mask >> (8 * i));
  return send(b, kFeatSelLen, p_cb);
}

// Removes everything held for one address, or for the generic record when there is no target. The
// counters are wiped when the answer to the feature selection arrives.
UINT8 clear_all(UINT8 action, const tBLE_BD_ADDR* p_target) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    BTM_TRACE_ERROR("unable to perform action:%d for generic adv filter type", action);
    return BTM_ILLEGAL_VALUE;
  }
  tBTM_BLE_PF_COUNT* p = find_counter(p_target != nullptr ? p_target->bda : nullptr, false);
  // An unknown address and a record without filters are refused alike, before anything is sent.
  if (p == nullptr || p->feat_mask == 0) {
    BTM_TRACE_ERROR("Error: Can not clear filter, No PF filter has been configured!");
    return BTM_WRONG_MODE;
  }
  if (p == &c.counters[0]) {
    // The generic filters go first, each with its own clear.
    manu_data_filter(BTM_BLE_SCAN_COND_CLEAR, nullptr);
    local_name_filter(BTM_BLE_SCAN_COND_CLEAR, nullptr);
    srvc_data_filter(BTM_BLE_SCAN_COND_CLEAR);
    uuid_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_SRVC_UUID, nullptr);
    uuid_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_SRVC_SOL_UUID, nullptr);
  }
  const BD_ADDR none = {};
  const UINT8* bda = p_target != nullptr ? p_target->bda : none;
  const UINT8 type = p_target != nullptr ? p_target->type : BTM_BLE_PF_ADDR_TYPE_ANY;
  // The mask must go into the command before it is zeroed below. Once zeroed, another clear or an
  // enable finds nothing configured until a filter is counted again.
  if (feat_sel(BTM_BLE_SCAN_COND_CLEAR, bda, type, p->feat_mask, pf_done) != BTM_CMD_STARTED)
    return BTM_NO_RESOURCES;
  p->feat_mask = 0;
  set_target(p_target);
  return BTM_CMD_STARTED;
}

// ----- Feature switch ---------------------------------------------------------------------------

void ziva_vsc_cmpl(tBTM_VSC_CMPL* p) {
  if (p == nullptr || p->p_param_buf == nullptr || p->param_len < 2) {
    BTM_TRACE_ERROR("wrong length for btm_ble_ziva_vsc_cmpl_cback");
    return;
  }
  if (p->p_param_buf[1] == BTM_BLE_META_FEATURE_SWITCH)
    BTM_TRACE_EVENT("ZIVA feature enabling status = %d", p->p_param_buf[0]);
}

// Sends the whole mask rather than a single change, so enabled_features must be updated before the
// call. Filters, RSSI and scatternet together are 0x1006, sent as 01 06 10 00 00.
UINT8 send_feature_mask(tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 b[kFeatureSwitchLen] = {BTM_BLE_META_FEATURE_SWITCH};
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<UINT8>(vcb().enabled_features >> (8 * i));
  return send(b, kFeatureSwitchLen, p_cb);
}

// ----- RSSI monitoring --------------------------------------------------------------------------

void rssi_vs_evt(UINT8 len, UINT8* p) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (p == nullptr || len < 2 || p[0] != HCI_VSE_SUBCODE_RSSI) return;
  if (p[1] == BTM_BLE_RSSI_LINK_ALERT) {
    if (len < kLinkAlertLen) return;
    // A connection handle has 12 bits, so the upper four are masked off: bytes 40 20 read as
    // 0x2040 and give handle 0x040.
    const UINT16 handle = static_cast<UINT16>((p[2] | (p[3] << 8)) & 0x0FFF);
    const UINT8 idx = btm_handle_to_acl_index(handle);
    if (idx >= MAX_L2CAP_LINKS_BTM || c.link_rssi_cback[idx] == nullptr) {
      BTM_TRACE_ERROR("Link RSSI monitoring is not registered");
      return;
    }
    // The RSSI byte is signed: 0xC4 becomes -60 dBm.
    c.link_rssi_cback[idx](btm_acl_cb.acl_db[idx].remote_addr, p[4], static_cast<INT8>(p[5]));
  } else if (p[1] == BTM_BLE_RSSI_ADV_ALERT) {
    if (len < kAdvAlertLen) return;
    if (c.p_adv_rssi_cback == nullptr) {
      BTM_TRACE_ERROR("ADV RSSI monitoring is not registered");
      return;
    }
    BD_ADDR bda;
    // The event carries the address in reverse, so it is turned back into the order the callbacks
    // and put_addr_le use.
    for (int i = 0; i < BD_ADDR_LEN; ++i) bda[i] = p[2 + BD_ADDR_LEN - 1 - i];
    c.p_adv_rssi_cback(bda, p[9], static_cast<INT8>(p[10]));
  }
}

void rssi_cmpl(tBTM_VSC_CMPL* p) {
  if (p == nullptr || p->p_param_buf == nullptr || p->param_len < 1) return;
  if (p->p_param_buf[0] != 0) BTM_TRACE_ERROR("RSSI monitoring starting failed");
}

// All monitors share one controller feature. It stays on while an advertiser callback or the
// callback of a link in use is set, so the callback tables must be updated before this runs.
void enable_rssi_feature() {
  tBTM_BLE_VENDOR_CB& c = vcb();
  bool wanted = c.p_adv_rssi_cback != nullptr;
  for (int i = 0; i < MAX_L2CAP_LINKS_BTM; ++i)
    if (btm_acl_cb.acl_db[i].in_use && c.link_rssi_cback[i] != nullptr) wanted = true;
  btm_ble_vendor_feature_switch(wanted ? TRUE : FALSE, BTM_BLE_RSSI_ENABLE);
}

UINT8 monitor_rssi(UINT16 handle, UINT8 alert_mask, INT8 low, INT8 range, INT8 hi) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  // The event handler is registered with the first monitor and kept. A failed registration leaves
  // the flag unset, so the next call tries again.
  if (!c.rssi_evt_registered && BTM_RegisterForVSEvents(rssi_vs_evt, TRUE) == BTM_SUCCESS)
    c.rssi_evt_registered = TRUE;
  // A zero mask turns the request into a clear. The signed thresholds go out as their two's
  // complement bytes: -70 is sent as 0xBA.
  const UINT8 b[kRssiMonitorLen] = {BTM_BLE_META_RSSI_MONITOR,
                                    alert_mask != 0 ? BTM_BLE_SCAN_COND_ADD : BTM_BLE_SCAN_COND_CLEAR,
                                    static_cast<UINT8>(handle),
                                    static_cast<UINT8>(handle >> 8),
                                    alert_mask,
                                    static_cast<UINT8>(low),
                                    static_cast<UINT8>(range),
                                    static_cast<UINT8>(hi)};
  return send(b, kRssiMonitorLen, rssi_cmpl);
}

// ----- Inquiry scan filter ----------------------------------------------------------------------

void scan_filter_enabled(UINT8, UINT8, UINT8 status) {
  BTM_TRACE_EVENT("scan inquiry filter has been enabled: %d", status);
}

void scan_filter_added(UINT8, UINT8, UINT8 status) {
  // Status 0x13 is let through as well, but pf_done has counted nothing for it. The enable then
  // depends on filters already counted on the generic record and is refused if there are none.
  if (status != 0 && status != HCI_ERR_ILLEGAL_PARAMETER_FMT) return;
  BTM_BleEnableFilterCondition(TRUE, nullptr, scan_filter_enabled);
}

// Starts a chain of two operations: the address filter is added, its completion enables filtering,
// and the completion of that is logged. The address type comes from the stored device information,
// as the caller gives just the address.
void inquiry_scan_filter(const BD_ADDR bda) {
  tBTM_BLE_PF_COND_PARAM cond{};
  UINT8 dev_type = 0;
  BTM_ReadDevInfo(bda, &dev_type, &cond.target_addr.type);
  bdaddr_copy(cond.target_addr.bda, bda);
  BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_ADDR_FILTER, &cond, scan_filter_added);
}

// Takes over the buffer even though it refuses, so the caller must not touch or free it after this
// call.
BOOLEAN default_send_burst(BT_HDR* p_buf, const BD_ADDR) {
  GKI_freebuf(p_buf);
  return FALSE;
}

}  // namespace

tBTM_BLE_VENDOR_SEAMS btm_ble_vendor_seams = {default_send_burst};

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_BleCfgFilterCondition(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback) {
  // Each handler gets a pointer to the union member that belongs to cond_type, so the caller must
  // have filled in that very member. Unless BTM_CMD_STARTED is returned, the callback is not
  // stored and will not be called.
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (c.op_type != 0) return BTM_BUSY;
  if (action > BTM_BLE_SCAN_COND_CLEAR) return BTM_ILLEGAL_VALUE;
  UINT8 st;
  switch (cond_type) {
    case BTM_BLE_PF_ADDR_FILTER: st = addr_filter(action, p_cond != nullptr ? &p_cond->target_addr : nullptr); break;
    case BTM_BLE_PF_SRVC_DATA: st = srvc_data_filter(action); break;
    case BTM_BLE_PF_SRVC_UUID: st = uuid_filter(action, cond_type, p_cond != nullptr ? &p_cond->srvc_uuid : nullptr); break;
    case BTM_BLE_PF_SRVC_SOL_UUID:
      st = uuid_filter(action, cond_type, p_cond != nullptr ? &p_cond->solrc_uuid : nullptr);
      break;
    case BTM_BLE_PF_LOCAL_NAME: st = local_name_filter(action, p_cond != nullptr ? &p_cond->local_name : nullptr); break;
    case BTM_BLE_PF_MANU_DATA: st = manu_data_filter(action, p_cond != nullptr ? &p_cond->manu_data : nullptr); break;
    case BTM_BLE_PF_TYPE_ALL: st = clear_all(action, p_cond != nullptr ? &p_cond->target_addr : nullptr); break;
    default:
      BTM_TRACE_ERROR("condition type [%d] not supported currently.", cond_type);
      return BTM_ILLEGAL_VALUE;
  }
  // Service data finishes at once and leaves nothing pending, which keeps type 1 in op_type free
  // to mark an enable or disable.
  if (st == BTM_CMD_STARTED && cond_type != BTM_BLE_PF_SRVC_DATA) {
    c.op_type = static_cast<UINT8>((cond_type << 4) | BTM_BLE_PF_CONFIG_OP);
    c.op_action = action;
    c.p_filt_stat_cback = p_cmpl_cback;
  }
  return st;
}

UINT8 BTM_BleEnableFilterCondition(BOOLEAN enable, const tBLE_BD_ADDR* p_target, tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback) {
  // Enabling sends two commands: the feature selection for the target and then the feature mask.
  // The answer to the second completes the operation. Disabling sends just the mask and ignores
  // p_target.
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (c.op_type != 0) {
    BTM_TRACE_ERROR("ADV PF Filter activity busy");
    return BTM_BUSY;
  }
  if (enable) {
    // Without a counted filter there would be an empty mask to select, so the call is refused
    // before the switch is touched.
    const tBTM_BLE_PF_COUNT* p = find_counter(p_target != nullptr ? p_target->bda : nullptr, false);
    if (p == nullptr || p->feat_mask == 0) {
      BTM_TRACE_ERROR("No PF filter has been configured!");
      return BTM_WRONG_MODE;
    }
    const BD_ADDR none = {};
    if (feat_sel(BTM_BLE_SCAN_COND_ADD, p_target != nullptr ? p_target->bda : none,
                 p_target != nullptr ? p_target->type : BTM_BLE_PF_ADDR_TYPE_ANY, p->feat_mask,
                 pf_done) != BTM_CMD_STARTED)
      return BTM_NO_RESOURCES;
    c.enabled_features |= BTM_BLE_PF_ENABLE;
  } else {
    c.enabled_features &= ~BTM_BLE_PF_ENABLE;
  }
  const UINT8 st = send_feature_mask(pf_done);
  if (st == BTM_CMD_STARTED) {
    // Type 1 matches what cond_type_of returns for the feature switch, so the answer to the
    // selection sent before it does not end the operation.
    c.op_type = static_cast<UINT8>((BTM_BLE_PF_SRVC_DATA << 4) | BTM_BLE_PF_ENABLE_OP);
    c.p_filt_stat_cback = p_cmpl_cback;
  }
  return st;
}

UINT8 BTM_BleMonitorLinkRSSI(const BD_ADDR bd_addr, UINT8 alert_mask, INT8 low, INT8 range, INT8 hi,
                             tBTM_BLE_RSSI_CBACK* p_cback) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  const tACL_CONN* p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_LE);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("Unknown LE connection, RSSI monitor fail");
    return BTM_UNKNOWN_ADDR;
  }
  // Refused before anything changes: a mask the controller cannot take leaves the link as it was.
  if (alert_mask > BTM_BLE_RSSI_ALERT_MASK_MAX) {
    BTM_TRACE_ERROR("Illegal alert mask, RSSI monitor fail");
    return BTM_ILLEGAL_VALUE;
  }
  if (alert_mask != 0 && p_cback == nullptr) {
    BTM_TRACE_ERROR("RSSI callback can not be NULL");
    return BTM_ILLEGAL_VALUE;
  }
  // The entry's position in the ACL table is also the index into link_rssi_cback, which
  // rssi_vs_evt looks up from the handle.
  const auto idx = static_cast<size_t>(p_acl - btm_acl_cb.acl_db);
  // Must come before enable_rssi_feature, which reads this table to decide whether the feature is
  // wanted. A zero mask drops the callback and so stops the link's alerts.
  c.link_rssi_cback[idx] = alert_mask != 0 ? p_cback : nullptr;
  enable_rssi_feature();
  return monitor_rssi(p_acl->hci_handle, alert_mask, low, range, hi);
}

UINT8 BTM_BleMonitorAdvRSSI(UINT8 alert_mask, INT8 low, INT8 range, INT8 hi, tBTM_BLE_RSSI_CBACK* p_cback) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  if (alert_mask > BTM_BLE_RSSI_ALERT_MASK_MAX) {
    BTM_TRACE_ERROR("Illegal alert mask, RSSI monitor fail");
    return BTM_ILLEGAL_VALUE;
  }
  c.p_adv_rssi_cback = alert_mask != 0 ? p_cback : nullptr;
  enable_rssi_feature();
  // Advertisers have no connection, so handle 0 is sent.
  return monitor_rssi(0, alert_mask, low, range, hi);
}

UINT8 BTM_BleDynamicScanEnable(BOOLEAN enable) { return btm_ble_vendor_feature_switch(enable, BTM_BLE_DYN_SCAN_ENABLE); }

UINT8 BTM_BleScatternetEnable(BOOLEAN enable) {
  const UINT8 st = btm_ble_vendor_feature_switch(enable, BTM_BLE_SCATTERNET_ENABLE);
  // The flag follows the request when the switch was sent or was already in place, without waiting
  // for the controller's answer.
  if (st != BTM_NO_RESOURCES) btm_ble_cb.scatternet_enabled = enable;
  return st;
}

void BTM_RegisterForBurstData(tBTM_BLE_BURST_DATA_CBACK* p_cback) { vcb().p_burst_cback = p_cback; }

BOOLEAN BTM_BleSendBurstData(BT_HDR* p_buf, const BD_ADDR bd_addr) {
  // The type byte goes in front of the data: without room for it the buffer stays the caller's.
  if (p_buf == nullptr || p_buf->offset == 0) return FALSE;
  // Moves the start of the data back by one: offset 9 and length 20 become 8 and 21, and the type
  // byte lands at 8. From here on the buffer belongs to the sender.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - 1);
  p_buf->len = static_cast<UINT16>(p_buf->len + 1);
  reinterpret_cast<UINT8*>(p_buf + 1)[p_buf->offset] = BTM_BLE_BURST_DATA_TYPE;
  return btm_ble_vendor_seams.gatt_send_burst_data(p_buf, bd_addr);
}

// ----- Within the device manager ----------------------------------------------------------------

UINT8 btm_ble_vendor_feature_switch(BOOLEAN enable, UINT32 feature_bit) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  const bool on = (c.enabled_features & feature_bit) != 0;
  if (on == (enable != FALSE)) {
    BTM_TRACE_DEBUG("feature already enabled/disabled");
    return 0;
  }
  if (enable)
    c.enabled_features |= feature_bit;
  else
    c.enabled_features &= ~feature_bit;
  return send_feature_mask(ziva_vsc_cmpl);
}

UINT32 btm_ble_vendor_enabled_features(void) { return vcb().enabled_features; }

// Reads the mirrored count without asking the controller. An unknown address and an invalid type
// give 0, the same as no filters.
UINT8 btm_ble_vendor_filter_count(const BD_ADDR bda, UINT8 cond_type) {
  const tBTM_BLE_PF_COUNT* p = find_counter(bda, false);
  return p != nullptr && cond_type < BTM_BLE_PF_TYPE_MAX ? p->pf_counter[cond_type] : 0;
}

BOOLEAN btm_ble_vendor_burst_evt(UINT8 type, UINT32 data1, UINT32 data2) {
  if (type != BTM_BLE_BURST_DATA_TYPE) return FALSE;
  if (vcb().p_burst_cback != nullptr) vcb().p_burst_cback(data1, data2);
  // The record counts as taken even when no callback is registered, and its data is then dropped.
  return TRUE;
}

void btm_ble_vendor_reset(void) {
  tBTM_BLE_VENDOR_CB& c = vcb();
  // Must come before the wipe, which loses the flag that says a handler is registered. A pending
  // operation is forgotten without its callback being called, and no command goes to the
  // controller.
  if (c.rssi_evt_registered) BTM_RegisterForVSEvents(rssi_vs_evt, FALSE);
  std::memset(&c, 0, sizeof(c));
}

void btm_ble_vendor_install_seams(void) {
  btm_ble_privacy_seams.vendor_scan_filter = inquiry_scan_filter;
  // This also puts the default burst sender back, so a sender set earlier is lost and has to be
  // set after this call.
  btm_ble_vendor_seams = {default_send_burst};
}
