// LE private addresses: our resolvable private address (LE Rand, ah under the local IRK, LE Set
// Random Address, renewed every 15 minutes), the resolution of peer addresses against the stored
// identity keys, the identity/pseudo mapping, and LE (Enhanced) Connection Complete completing the
// link under the record it belongs to. BTU task only.
#include "base/byte_reader.h"
#include "stack/btm/btm_ble_privacy.h"

#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_ble_vendor_int.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/btu/hci_status.h"
#include "stack/smp/smp_api.h"

tBTM_BLE_PRIVACY_CB btm_ble_privacy_cb;

namespace {

constexpr UINT8 HCI_ERR_DIRECTED_ADV_TIMEOUT = 0x3C;
constexpr UINT8 ROLE_UNKNOWN = 0xFF;
constexpr UINT8 BLE_ADDR_TYPE_ID_BIT = 0x02;  // HCI address types 2 and 3: resolved identities
constexpr UINT8 kRandPartLen = 3;
constexpr UINT8 kLeRandLen = 8;
// The two most significant bits of a resolvable private address: 01.
constexpr UINT8 BLE_RESOLVE_ADDR_MASK = 0xC0;
constexpr UINT8 BLE_RESOLVE_ADDR_MSB = 0x40;
constexpr UINT8 BLE_STATIC_ADDR_MSB = 0xC0;  // a random static address: 11
constexpr UINT8 BLE_RAND_PART_KEEP = 0x3F;
// LE Set Advertising Enable and LE Set Scan Enable.
constexpr UINT8 kLeDisable = 0, kLeEnable = 1;

tBTM_BLE_PRIVACY_CB& pcb() { return btm_ble_privacy_cb; }

bool zero_addr(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

bool is_resolvable(const BD_ADDR a) { return (a[0] & BLE_RESOLVE_ADDR_MASK) == BLE_RESOLVE_ADDR_MSB; }

bool in_use(const tBTM_SEC_DEV& rec) { return (rec.sec_flags & BTM_SEC_IN_USE) != 0; }

bool ll_privacy_supported() { return (btm_cb.devcb.local_le_features[0] & BTM_LE_FEAT_LL_PRIVACY) != 0; }

// ----- Local address ----------------------------------------------------------------------------

// A controller refuses LE Set Random Address (Command Disallowed) while it advertises, scans or
// initiates, and would go on using the old address while we name the new one in pairing. So they
// pause around the change; a direct connection being set up cannot pause, and the new address then
// waits for its end (the old one stays in use, ours and the controller's alike).
void set_private_addr(const BD_ADDR addr) {
  tBTM_PRIVACY_ADDR_WAIT& w = pcb().addr_wait;
  if (btm_ble_get_conn_st() == BLE_DIR_CONN) {
    BTM_TRACE_EVENT("new private address waits for the connection attempt to end");
    bdaddr_copy(w.addr, addr);
    w.waiting = TRUE;
    return;
  }
  w.waiting = FALSE;
  tBTM_LE_BLOCK& c = btm_ble_cb;
  const bool adv = c.adv_on != FALSE;
  const bool scan = (c.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) != 0;
  if (adv) btsnd_hcic_ble_set_adv_enable(kLeDisable);
  if (scan) btsnd_hcic_ble_set_scan_enable(kLeDisable, c.scan_duplicate_filter);
  // The background connection starts again when its cancellation completes (the follow-up of
  // LE Connection Complete), after the address is set.
  if (btm_ble_get_conn_st() == BLE_BG_CONN) btm_ble_suspend_bg_conn();
  bdaddr_copy(pcb().addr_sent.addr, addr);
  pcb().addr_sent.waiting = TRUE;
  btsnd_hcic_ble_set_random_addr(addr);
  if (adv) btsnd_hcic_ble_set_adv_enable(kLeEnable);
  if (scan) btsnd_hcic_ble_set_scan_enable(kLeEnable, c.scan_duplicate_filter);
}

// A refused address never reaches the air: the old one stays ours, in use and named in pairing.
void cmpl_set_random_addr(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  tBTM_PRIVACY_ADDR_WAIT& sent = pcb().addr_sent;
  if (!sent.waiting) return;
  sent.waiting = FALSE;
  const UINT8 status = len > 0 ? p[0] : HCI_ERR_UNSPECIFIED;
  if (status != 0) {
    BTM_TRACE_ERROR("LE Set Random Address refused (0x%02x): the old address stays in use", status);
    return;
  }
  bdaddr_copy(pcb().private_addr, sent.addr);
  btm_ble_cb.own_addr_type = BLE_ADDR_RANDOM;
}

void set_waiting_private_addr() {
  tBTM_PRIVACY_ADDR_WAIT& w = pcb().addr_wait;
  if (!w.waiting) return;
  BD_ADDR addr;
  bdaddr_copy(addr, w.addr);
  set_private_addr(addr);
}

void gen_rpa_with_rand(tBTM_RAND_ENC* p) {
  if (p == nullptr || p->status != 0 || p->param_len < kRandPartLen) {
    BTM_TRACE_ERROR("set random address failed");
    return;
  }
  // Random part least significant byte first, its top two bits forced to 01.
  UINT8 prand[kRandPartLen] = {p->param_buf[0], p->param_buf[1], p->param_buf[2]};
  prand[2] = static_cast<UINT8>((prand[2] & BLE_RAND_PART_KEEP) | BLE_RESOLVE_ADDR_MSB);
  UINT8 hash[kRandPartLen];
  if (!btm_ble_ah(btm_ble_local_irk(), prand, hash)) {
    BTM_TRACE_ERROR("set random address failed");
    return;
  }
  BD_ADDR addr;
  for (int i = 0; i < kRandPartLen; ++i) {
    addr[kRandPartLen - 1 - i] = prand[i];
    addr[BD_ADDR_LEN - 1 - i] = hash[i];
  }
  btu_stop_timer(&pcb().rpa_timer);
  btu_start_timer(&pcb().rpa_timer, BTU_TTYPE_BLE_RANDOM_ADDR, BTM_BLE_PRIVATE_ADDR_INT_SEC);
  set_private_addr(addr);
}

// With privacy off the timer still runs out once; a new address then would make our own address
// type random again behind the user's back.
void rpa_timer_owner(UINT16, tGKI_TIMER_LIST_ENT*) {
  if (btm_ble_cb.privacy_mode != BTM_PRIVACY_NONE) btm_gen_resolvable_private_addr();
}

// An address made under the old local IRK would no longer resolve under the new one.
void local_irk_ready(void) {
  if (btm_ble_cb.privacy_mode != BTM_PRIVACY_NONE) btm_gen_resolvable_private_addr();
}

BOOLEAN sec_addr_resolvable(const BD_ADDR bda, tBTM_SEC_DEV* p_dev_rec) { return btm_ble_addr_resolvable(bda, p_dev_rec); }

// ----- Seams the LE layer calls -----------------------------------------------------------------

BOOLEAN map_report_addr(BD_ADDR bda, UINT8* p_addr_type) {
  return btm_identity_addr_to_random_pseudo(bda, p_addr_type, FALSE);
}

struct tREPORT_RESOLVE {
  tBTM_BLE_ADV_RPT* p_rpt;
};

void report_resolved(tBTM_SEC_DEV* p_rec, void* p_data) {
  tBTM_BLE_ADV_RPT* p_rpt = static_cast<tREPORT_RESOLVE*>(p_data)->p_rpt;
  if (p_rec != nullptr) {
    p_rec->active_addr_type = BTM_BLE_ADDR_RRA;
    bdaddr_copy(p_rec->cur_rand_addr, p_rpt->bda);
    bdaddr_copy(p_rpt->bda, p_rec->bd_addr);
    p_rpt->addr_type = p_rec->ble_addr_type;
  }
}

void resolve_report(tBTM_BLE_ADV_RPT* p_rpt, tBTM_BLE_RESOLVE_CONT* p_cont) {
  tREPORT_RESOLVE req{p_rpt};
  btm_ble_resolve_random_addr(p_rpt->bda, report_resolved, &req);
  p_cont(p_rpt);
}

// ----- Connection complete ----------------------------------------------------------------------

struct tCONN_EVT {
  UINT8 status;
  UINT16 handle;
  UINT8 role;
  UINT8 addr_type;
  BD_ADDR bda;
  BD_ADDR local_rpa;
  BD_ADDR peer_rpa;
  UINT16 interval, latency, timeout;
  BOOLEAN enhanced;
  BOOLEAN resolved;  // the host resolved the peer's address to a record
  UINT8 evt_addr_type;  // the peer address type as the event gave it
  BD_ADDR air_addr;     // the peer's address on the air
  UINT8 air_addr_type;  // and its type, public or random
};

void read_addr(LeReader& r, BD_ADDR a) {
  for (int k = BD_ADDR_LEN - 1; k >= 0; --k) a[k] = r.U8();
}

void conn_connected(tCONN_EVT& e) {
  btm_acl_set_le_peer_air_addr(e.bda, e.air_addr_type, e.air_addr);
  btm_ble_l2c_seams.conn_complete(e.handle, e.role, e.bda, e.addr_type, e.interval, e.latency, e.timeout);
  btm_ble_set_local_conn_addr(e.bda, e.enhanced ? e.local_rpa : nullptr);
  tBTM_SEC_DEV* p_rec = btm_find_dev(e.bda);
  if (p_rec != nullptr && !e.resolved) {
    // Known under the address it connected from.
    p_rec->active_addr_type = BTM_BLE_ADDR_PSEUDO;
    if (e.addr_type == BLE_ADDR_RANDOM) bdaddr_copy(p_rec->cur_rand_addr, e.bda);
  }
  // The controller resolved the peer: the address on the air is its resolvable one.
  if (e.enhanced && (e.evt_addr_type & BLE_ADDR_TYPE_ID_BIT) && !zero_addr(e.peer_rpa))
    btm_ble_refresh_peer_rpa(e.bda, e.peer_rpa, BTM_BLE_ADDR_RRA);
}

void conn_resolved(tBTM_SEC_DEV* p_rec, void* p_data) {
  tCONN_EVT& e = *static_cast<tCONN_EVT*>(p_data);
  if (p_rec != nullptr) {
    BTM_TRACE_EVENT("Random match");
    p_rec->active_addr_type = BTM_BLE_ADDR_RRA;
    bdaddr_copy(p_rec->cur_rand_addr, e.bda);
    bdaddr_copy(e.bda, p_rec->bd_addr);
    e.addr_type = p_rec->ble_addr_type;
    e.resolved = TRUE;
  } else {
    BTM_TRACE_EVENT("Random unmatch");
  }
}

void evt_conn_complete(UINT8, const UINT8* p, UINT16 len) { btm_ble_conn_complete(p, len, FALSE); }
void evt_enh_conn_complete(UINT8, const UINT8* p, UINT16 len) { btm_ble_conn_complete(p, len, TRUE); }

// ----- Start ------------------------------------------------------------------------------------

void (*prev_ble_init)(void) = nullptr;

void privacy_ble_init(void) {
  if (prev_ble_init != nullptr) prev_ble_init();
  btu_stop_timer(&pcb().rpa_timer);
  std::memset(pcb().private_addr, 0, BD_ADDR_LEN);
  pcb().addr_wait = {};
  pcb().addr_sent = {};
  pcb().busy = FALSE;
  pcb().rl_state = 0;
  pcb().suspended = 0;
  btm_ble_vendor_reset();
}

}  // namespace

// ----- Address hash and resolution --------------------------------------------------------------

BOOLEAN btm_ble_ah(const BT_OCTET16 irk, const UINT8 prand[3], UINT8 hash[3]) {
  tSMP_ENC out{};
  if (!SMP_Encrypt(irk, BT_OCTET16_LEN, prand, kRandPartLen, &out)) return FALSE;
  std::memcpy(hash, out.param_buf, kRandPartLen);
  return TRUE;
}

BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV* p_dev_rec, const BD_ADDR new_pseudo_addr) {
  if (!zero_addr(p_dev_rec->pseudo_addr)) return FALSE;
  bdaddr_copy(p_dev_rec->pseudo_addr, new_pseudo_addr);
  return TRUE;
}

BOOLEAN btm_ble_addr_resolvable(const BD_ADDR rpa, tBTM_SEC_DEV* p_dev_rec) {
  if (!is_resolvable(rpa) || !(p_dev_rec->device_type & BT_DEVICE_TYPE_BLE) ||
      !(p_dev_rec->key_type & BTM_LE_KEY_PID))
    return FALSE;
  const UINT8 prand[kRandPartLen] = {rpa[2], rpa[1], rpa[0]};
  UINT8 hash[kRandPartLen];
  if (!btm_ble_ah(p_dev_rec->irk, prand, hash)) return FALSE;
  if (hash[0] != rpa[5] || hash[1] != rpa[4] || hash[2] != rpa[3]) return FALSE;
  btm_ble_init_pseudo_addr(p_dev_rec, rpa);
  return TRUE;
}

void btm_ble_resolve_random_addr(const BD_ADDR random_bda, tBTM_BLE_RESOLVE_CBACK* p_cback, void* p_data) {
  tBTM_BLE_PRIVACY_CB& c = pcb();
  if (c.busy) {
    p_cback(nullptr, p_data);
    return;
  }
  c.busy = TRUE;
  BD_ADDR rpa;
  bdaddr_copy(rpa, random_bda);
  tBTM_SEC_DEV* p_match = nullptr;
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec) || !(rec.device_type & BT_DEVICE_TYPE_BLE) || !(rec.key_type & BTM_LE_KEY_PID)) continue;
    if (btm_ble_addr_resolvable(rpa, &rec)) {
      BTM_TRACE_EVENT("match is found");
      p_match = &rec;
      break;
    }
  }
  c.busy = FALSE;
  p_cback(p_match, p_data);
}

tBTM_SEC_DEV* btm_find_dev_by_identity_addr(const BD_ADDR bd_addr, UINT8 addr_type) {
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) {
    if (!in_use(rec) || bdaddr_cmp(rec.static_addr, bd_addr) != 0) continue;
    if ((rec.static_addr_type & ~BLE_ADDR_TYPE_ID_BIT) != (addr_type & ~BLE_ADDR_TYPE_ID_BIT))
      BTM_TRACE_WARNING("find pesudo->random match with different addr type: %d vs %d", rec.static_addr_type,
                        addr_type);
    return &rec;
  }
  return nullptr;
}

BOOLEAN btm_identity_addr_to_random_pseudo(BD_ADDR bd_addr, UINT8* p_addr_type, BOOLEAN refresh) {
  tBTM_SEC_DEV* p_rec = btm_find_dev_by_identity_addr(bd_addr, *p_addr_type);
  if (p_rec == nullptr) return FALSE;
  if (refresh && pcb().max_irk_list_sz != 0) btm_ble_read_resolving_list_entry(p_rec);
  // The stack knows the device under its record's address.
  bdaddr_copy(bd_addr, p_rec->bd_addr);
  *p_addr_type = p_rec->ble_addr_type;
  return TRUE;
}

BOOLEAN btm_random_pseudo_to_identity_addr(BD_ADDR random_pseudo, UINT8* p_static_addr_type) {
  const tBTM_SEC_DEV* p_rec = btm_find_dev(random_pseudo);
  if (p_rec == nullptr || !(p_rec->in_controller_list & BTM_RESOLVING_LIST_BIT)) return FALSE;
  bdaddr_copy(random_pseudo, p_rec->static_addr);
  *p_static_addr_type = p_rec->static_addr_type;
  if (ll_privacy_supported()) *p_static_addr_type |= BLE_ADDR_TYPE_ID_BIT;
  return TRUE;
}

void btm_ble_refresh_peer_rpa(const BD_ADDR pseudo_bda, const BD_ADDR rpa, UINT8 rra_type) {
  tBTM_SEC_DEV* p_rec = btm_find_dev(pseudo_bda);
  if (p_rec == nullptr) {
    BTM_TRACE_ERROR("No matching known device in record");
    return;
  }
  bdaddr_copy(p_rec->cur_rand_addr, rpa);
  if (rra_type == BTM_BLE_ADDR_PSEUDO)
    p_rec->active_addr_type = zero_addr(rpa) ? BTM_BLE_ADDR_STATIC : BTM_BLE_ADDR_RRA;
  else
    p_rec->active_addr_type = rra_type;
}

void btm_ble_set_local_conn_addr(const BD_ADDR peer_bda, const BD_ADDR local_rpa) {
  tACL_CONN* p_acl = btm_bda_to_acl(peer_bda, BT_TRANSPORT_LE);
  if (p_acl == nullptr) return;
  if (btm_ble_cb.own_addr_type == BLE_ADDR_RANDOM || btm_ble_cb.privacy_mode != BTM_PRIVACY_NONE) {
    p_acl->conn_addr_type = BLE_ADDR_RANDOM;
    if (local_rpa == nullptr || zero_addr(local_rpa))
      bdaddr_copy(p_acl->conn_addr, pcb().private_addr);
    else
      bdaddr_copy(p_acl->conn_addr, local_rpa);
  } else {
    p_acl->conn_addr_type = BLE_ADDR_PUBLIC;
    BTM_GetLocalDeviceAddr(p_acl->conn_addr);
  }
}

void btm_gen_resolvable_private_addr(void) {
  if (!btsnd_hcic_ble_rand(reinterpret_cast<void*>(gen_rpa_with_rand)))
    BTM_TRACE_ERROR("set random address failed");
}

void btm_ble_get_private_addr(BD_ADDR addr) { bdaddr_copy(addr, pcb().private_addr); }

UINT8 BTM_BleSetRandomStaticAddr(const BD_ADDR addr) {
  if (btm_ble_cb.privacy_mode != BTM_PRIVACY_NONE) return BTM_WRONG_MODE;
  if ((addr[0] & BLE_RESOLVE_ADDR_MASK) != BLE_STATIC_ADDR_MSB) return BTM_ILLEGAL_VALUE;
  set_private_addr(addr);
  return BTM_CMD_STARTED;
}

// ----- LE (Enhanced) Connection Complete --------------------------------------------------------

void btm_ble_conn_complete(const UINT8* p, UINT16 len, BOOLEAN enhanced) {
  LeReader r(p, len);
  tCONN_EVT e{};
  e.enhanced = enhanced;
  e.status = r.U8();
  e.handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  e.role = r.U8();
  e.addr_type = r.U8();
  e.evt_addr_type = e.addr_type;
  read_addr(r, e.bda);
  if (enhanced) {
    read_addr(r, e.local_rpa);
    read_addr(r, e.peer_rpa);
  }
  e.interval = r.U16();
  e.latency = r.U16();
  e.timeout = r.U16();
  if (!r.ok()) return;
  // Pairing checks the link under the address the peer used, whatever record it resolves to; a
  // controller that resolved it reports the private address beside the identity.
  if (enhanced && (e.evt_addr_type & BLE_ADDR_TYPE_ID_BIT) && !zero_addr(e.peer_rpa)) {
    bdaddr_copy(e.air_addr, e.peer_rpa);
    e.air_addr_type = BLE_ADDR_RANDOM;
  } else {
    bdaddr_copy(e.air_addr, e.bda);
    e.air_addr_type = e.evt_addr_type & BLE_ADDR_RANDOM;
  }
  if (e.status != 0) {
    // A directed-advertising time-out ends our advertising; anything else ends our initiating.
    if (e.status == HCI_ERR_DIRECTED_ADV_TIMEOUT) {
      btm_ble_disable_resolving_list(BTM_BLE_RL_ADV, TRUE);
    } else {
      btm_ble_conn_attempt_failed(e.status);
      btm_ble_disable_resolving_list(BTM_BLE_RL_INIT, TRUE);
    }
    btm_ble_conn_event_follow_up(ROLE_UNKNOWN, e.bda, e.status);
    set_waiting_private_addr();
    return;
  }
  const BOOLEAN mapped = btm_identity_addr_to_random_pseudo(e.bda, &e.addr_type, TRUE);
  if (!mapped && is_resolvable(e.bda)) {
    BD_ADDR rpa;
    bdaddr_copy(rpa, e.bda);
    btm_ble_resolve_random_addr(rpa, conn_resolved, &e);
  }
  conn_connected(e);
  btm_ble_conn_event_follow_up(e.role, e.bda, e.status);
  set_waiting_private_addr();
}

// ----- Install ----------------------------------------------------------------------------------

void btm_ble_privacy_install_seams(void) {
  btu_seams.ble_conn_complete = evt_conn_complete;
  btu_seams.ble_enh_conn_complete = evt_enh_conn_complete;
  btu_seams.ble_rand_addr_complete = cmpl_set_random_addr;
  if (btu_seams.btm_ble_init != privacy_ble_init) {
    prev_ble_init = btu_seams.btm_ble_init;
    btu_seams.btm_ble_init = privacy_ble_init;
  }
  btu_register_timer_owner(BTU_TTYPE_BLE_RANDOM_ADDR, rpa_timer_owner);
  btm_ble_privacy_seams.identity_addr_map = map_report_addr;
  btm_ble_privacy_seams.resolve_addr = resolve_report;
  btm_ble_privacy_seams.gen_local_rpa = btm_gen_resolvable_private_addr;
  btm_ble_sec_privacy_hooks.local_irk_ready = local_irk_ready;
  btm_sec_seams.btm_ble_addr_resolvable = sec_addr_resolvable;
  btm_ble_rl_install_seams();
  btm_ble_vendor_install_seams();
}

void btm_ble_privacy_seams_reset(void) {
  btu_stop_timer(&pcb().rpa_timer);
  std::memset(&btm_ble_privacy_cb, 0, sizeof(btm_ble_privacy_cb));
  prev_ble_init = nullptr;
  btm_ble_sec_privacy_hooks = {nullptr, nullptr, nullptr};
  btm_ble_vendor_reset();
}
