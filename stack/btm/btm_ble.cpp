// LE scanning: scan parameters, observation, LE discovery inside an inquiry, advertising reports
// into the inquiry database, and the link-layer states the controller runs together.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

// Keeps one controller scan shared by LE discovery, observation and selective connection, whose
// activity bits sit together in scan_activity. The first user sends the parameters and starts the
// scan, later ones join it, and it stops when the last one leaves. Each advertising report is
// parsed, has its address mapped or resolved, is merged into the inquiry database entry and the
// advertising-data cache, and then goes to the callbacks of the active users. Separately,
// cur_states records which link-layer roles are running, and new roles are checked against the
// controller's supported-states bits. All state lives in btm_ble_cb, which ble_init must set up
// before anything else here runs.
tBTM_LE_BLOCK btm_ble_cb;

namespace {

constexpr UINT8 HCI_LE_SCAN_DISABLE = 0;
constexpr UINT8 HCI_LE_SCAN_ENABLE = 1;
// ENABLE means the controller filters repeats out. Scans here start with the filter disabled, so
// repeated advertisements keep arriving and refresh the RSSI and data.
constexpr UINT8 BTM_BLE_DUPLICATE_ENABLE = 1;
constexpr UINT8 BTM_BLE_DUPLICATE_DISABLE = 0;
constexpr UINT8 SP_ADV_ALL = 0;  // scanner filter policy: every advertiser

// Local features page 1 byte 0 bit 1: LE supported by the host.
constexpr UINT8 HCI_FEATURE_LE_HOST_MASK = 0x02;

// Bluetooth Core's supported-states bits: each state's own bit, in the order of the
// state mask's bits (connectable advertising first).
constexpr int kOwnStateBit[] = {2, 6, 6, 7, 29, 3, 0, 4, 5, 1};
// The S_ values below index kOwnStateBit and are also the bit positions in cur_states, so the
// table, this count and the enum must change together.
constexpr int kNumStates = 10;
enum : int { S_CONN_ADV, S_INIT, S_MASTER, S_SLAVE, S_LO_DIR, S_HI_DIR, S_NONCONN, S_PASSIVE, S_ACTIVE, S_SCAN_ADV };

// Combination bits of two states (-1: no bit, the pair always passes).
struct tSTATE_PAIR {
  // a and b are S_ indexes and their order does not matter; bit is a position in the controller's
  // supported-states mask.
  int a, b, bit;
};
constexpr tSTATE_PAIR kStateCombos[] = {
    {S_NONCONN, S_PASSIVE, 8},   {S_SCAN_ADV, S_PASSIVE, 9},  {S_CONN_ADV, S_PASSIVE, 10},
    {S_HI_DIR, S_PASSIVE, 11},   {S_NONCONN, S_ACTIVE, 12},   {S_SCAN_ADV, S_ACTIVE, 13},
    {S_CONN_ADV, S_ACTIVE, 14},  {S_HI_DIR, S_ACTIVE, 15},    {S_NONCONN, S_INIT, 16},
    {S_SCAN_ADV, S_INIT, 17},    {S_NONCONN, S_MASTER, 18},   {S_SCAN_ADV, S_MASTER, 19},
    {S_NONCONN, S_SLAVE, 20},    {S_SCAN_ADV, S_SLAVE, 21},   {S_PASSIVE, S_INIT, 22},
    {S_ACTIVE, S_INIT, 23},      {S_PASSIVE, S_MASTER, 24},   {S_ACTIVE, S_MASTER, 25},
    {S_PASSIVE, S_SLAVE, 26},    {S_ACTIVE, S_SLAVE, 27},     {S_INIT, S_MASTER, 28},
    {S_LO_DIR, S_PASSIVE, 30},   {S_LO_DIR, S_ACTIVE, 31},    {S_CONN_ADV, S_INIT, 32},
    {S_HI_DIR, S_INIT, 33},      {S_LO_DIR, S_INIT, 34},      {S_CONN_ADV, S_MASTER, 35},
    {S_HI_DIR, S_MASTER, 36},    {S_LO_DIR, S_MASTER, 37},    {S_CONN_ADV, S_SLAVE, 38},
    {S_HI_DIR, S_SLAVE, 39},     {S_LO_DIR, S_SLAVE, 40},     {S_INIT, S_SLAVE, 41},
};

// Tries each pair both ways round: (S_MASTER, S_PASSIVE) finds the entry {S_PASSIVE, S_MASTER} and
// gives 24. Pairs missing from the table, such as S_MASTER with S_SLAVE or a state with itself,
// give -1.
int combo_bit(int a, int b) {
  for (const tSTATE_PAIR& p : kStateCombos)
    if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) return p.bit;
  return -1;
}

// The mask is stored lowest byte first: bit 28 is byte 3, bit 4. The argument must not be
// negative, so callers sort out -1 first.
bool states_bit(int bit) {
  return (btm_cb.devcb.le_supported_states[bit / 8] & (1u << (bit % 8))) != 0;
}

// Accepts exactly one set bit. Zero or a combination of bits gives -1, which
// btm_ble_state_supported rejects.
int state_index(UINT16 state) {
  for (int i = 0; i < kNumStates; ++i)
    if (state == (1u << i)) return i;
  return -1;
}

// Zero means no value was ever set, which is how ble_init leaves the interval and window; the
// low-latency value takes its place.
UINT16 scan_value(UINT16 v) { return v != 0 ? v : BTM_BLE_LOW_LATENCY_SCAN; }

// ----- Resolution defaults ----------------------------------------------------------------------

BOOLEAN default_identity_map(BD_ADDR, UINT8*) { return FALSE; }
// Without a resolver the report continues at once under the address it arrived with, so the device
// is not lost.
void default_resolve(tBTM_BLE_ADV_RPT* p_rpt, tBTM_BLE_RESOLVE_CONT* p_cont) { p_cont(p_rpt); }
void default_nothing() {}
void default_enable_adv(BOOLEAN) {}
void default_scan_filter(const BD_ADDR) {}

// ----- Reports ----------------------------------------------------------------------------------

const UINT8* cache_find(UINT8 type, UINT8* p_len) { return BTM_CheckAdvData(btm_ble_cb.adv_data_cache, type, p_len); }

// Updates an entry from one report; TRUE when the result is to be reported now.
bool store_adv_result(tINQ_DB_ENT* p_i, const tBTM_BLE_ADV_RPT& rpt, bool seen_before) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  // An oversized report is dropped before the cache or the database entry is touched.
  if (rpt.data_len > BTM_BLE_AD_DATA_LEN) {
    BTM_TRACE_WARNING("EIR data too long %d. discard", rpt.data_len);
    return false;
  }
  // A scan response is appended behind the advertising data already cached, so the callbacks get
  // both in one block. Any other event starts the cache afresh.
  if (rpt.evt_type != BTM_BLE_SCAN_RSP_EVT) cb.adv_len = 0;
  // Whole AD structures only, while they fit the cache.
  UINT8 off = 0;
  while (off < rpt.data_len) {
    // The length byte counts the type and the data but not itself, so a structure takes 1 + l
    // bytes. For 02 01 06, l is 2, three bytes are copied and off becomes 3. A zero length or a
    // structure running past the report ends the copy.
    const UINT8 l = rpt.p_data[off];
    if (l == 0 || off + 1 + l > rpt.data_len) break;
    if (cb.adv_len + 1 + l > BTM_BLE_CACHE_ADV_DATA_MAX) break;
    std::memcpy(cb.adv_data_cache + cb.adv_len, rpt.p_data + off, 1 + l);
    cb.adv_len = static_cast<UINT8>(cb.adv_len + 1 + l);
    off = static_cast<UINT8>(off + 1 + l);
  }
  // BTM_CheckAdvData is given no data length and stops at a zero length byte, so leftovers of an
  // earlier, longer report must be cleared.
  std::memset(cb.adv_data_cache + cb.adv_len, 0, BTM_BLE_CACHE_ADV_DATA_MAX - cb.adv_len);

  tBTM_INQ_RESULTS& res = p_i->inq_info.results;
  res.rssi = rpt.rssi;
  res.inq_result_type = BTM_INQ_RESULT_BLE;
  res.ble_addr_type = rpt.addr_type;
  // Within one inquiry the LE bit is added, so a device already found over BR/EDR becomes dual
  // mode. On the first sighting the type from an earlier inquiry is overwritten.
  if (seen_before)
    res.device_type |= BT_DEVICE_TYPE_BLE;
  else
    res.device_type = BT_DEVICE_TYPE_BLE;
  // A scan response must not hide whether the device advertised as connectable, so the earlier
  // event type stays.
  if (rpt.evt_type != BTM_BLE_SCAN_RSP_EVT) res.ble_evt_type = rpt.evt_type;
  UINT8 flag_len;
  const UINT8* p_flag = cache_find(BTM_BLE_AD_TYPE_FLAG, &flag_len);
  if (p_flag != nullptr && flag_len > 0) res.flag = p_flag[0];
  // Marks the entry as seen in the current inquiry; report_one_adv compares this stamp when the
  // next report arrives.
  p_i->inq_count = btm_inq_counter();

  const bool passive = cb.scan_type == BTM_BLE_SCAN_MODE_PASS;
  if (passive || (rpt.evt_type != BTM_BLE_CONNECT_EVT && rpt.evt_type != BTM_BLE_DISCOVER_EVT)) {
    p_i->scan_rsp = TRUE;
    return true;
  }
  // A scannable advertiser under active scanning: wait for its scan response.
  p_i->scan_rsp = FALSE;
  // A selective connection acts on the advertisement itself and does not wait for the scan
  // response.
  return (cb.scan_activity & BTM_LE_SELECT_CONN_ACTIVE) != 0;
}

// Decides which users want this report; 0 means nobody. Observers get it whatever its flags say, a
// selective connection needs a connectable event, and an inquiry needs a matching address and
// suitable discoverable flags.
UINT8 discoverable_flags(const tBTM_BLE_ADV_RPT& rpt) {
  const tBTM_LE_BLOCK& cb = btm_ble_cb;
  UINT8 flag = 0;
  if (cb.scan_activity & BTM_LE_OBSERVE_ACTIVE) flag |= BTM_BLE_OBS_RESULT;
  if ((cb.scan_activity & BTM_LE_SELECT_CONN_ACTIVE) &&
      (rpt.evt_type == BTM_BLE_CONNECT_EVT || rpt.evt_type == BTM_BLE_CONNECT_DIR_EVT))
    flag |= BTM_BLE_SEL_CONN_RESULT;
  const tBTM_INQ_PARMS* p_parms = btm_inq_parms();
  // The address filter restricts the inquiry alone, so the observer and selective-connection bits
  // gathered above are still returned.
  if (p_parms->filter_cond_type == BTM_FILTER_COND_BD_ADDR && bdaddr_cmp(p_parms->filter_cond, rpt.bda) != 0) {
    BTM_TRACE_DEBUG("BD ADDR does not meet filter condition");
    return flag;
  }
  UINT8 len;
  const UINT8* p_flag = cache_find(BTM_BLE_AD_TYPE_FLAG, &len);
  if (p_flag == nullptr || len == 0) return flag;
  // General discovery accepts general and limited discoverable devices; limited discovery accepts
  // the limited flag alone. A device that sends no flags is not an inquiry result.
  if ((cb.scan_activity & BTM_LE_GENERAL_INQUIRY_ACTIVE) && (p_flag[0] & (BTM_BLE_GEN_DISC_FLAG | BTM_BLE_LIMIT_DISC_FLAG))) {
    BTM_TRACE_DEBUG("Find Generable Discoverable device");
    flag |= BTM_BLE_INQ_RESULT;
  } else if ((cb.scan_activity & BTM_LE_LIMITED_INQUIRY_ACTIVE) && (p_flag[0] & BTM_BLE_LIMIT_DISC_FLAG)) {
    BTM_TRACE_DEBUG("Find limited discoverable device");
    flag |= BTM_BLE_INQ_RESULT;
  }
  return flag;
}

void report_one_adv(tBTM_BLE_ADV_RPT* p_rpt) {
  tBTM_BLE_ADV_RPT& rpt = *p_rpt;
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  tINQ_DB_ENT* p_i = btm_inq_db_find(rpt.bda);
  bool for_discovery = true;
  if (btm_inq_find_bdaddr(rpt.bda)) {
    // A device known so far over BR/EDR alone, or one still waiting for its scan response, has not
    // had its complete LE result reported and goes on as a discovery result.
    if (p_i != nullptr && (!(p_i->inq_info.results.device_type & BT_DEVICE_TYPE_BLE) || p_i->scan_rsp)) {
      // Already reported in this inquiry: an observer may still want it.
      if ((cb.scan_activity & BTM_LE_OBSERVE_ACTIVE) == 0) return;
      for_discovery = false;
    }
  }
  bool seen_before = false;
  if (p_i == nullptr) {
    p_i = btm_inq_db_new(rpt.bda);
    if (p_i == nullptr) return;
  } else {
    // Must be read before store_adv_result, which overwrites both inq_count and scan_rsp. Example:
    // a connectable advertisement under active scanning stores scan_rsp FALSE and stops there; its
    // scan response then finds seen_before TRUE but counted FALSE, so the device is counted once,
    // at that point.
    seen_before = p_i->inq_count == btm_inq_counter();
  }
  // A device waiting for its scan response has not been counted yet.
  const bool counted = seen_before && p_i->scan_rsp;
  if (!store_adv_result(p_i, rpt, seen_before)) return;
  UINT8 flag = discoverable_flags(rpt);
  if (flag == 0) return;
  if (!counted) btm_inq_add_response();
  // A repeat goes to the observer without being handed to the inquiry callback a second time.
  if (!for_discovery) flag &= static_cast<UINT8>(~BTM_BLE_INQ_RESULT);

  const tBTM_INQ_PARMS* p_parms = btm_inq_parms();
  // A limit of 0 means no limit. When the limit is reached by a device known over LE alone, both
  // the BR/EDR and the LE half of the inquiry are stopped. The flag was worked out before the
  // stop, so this last result can still be delivered below.
  if ((BTM_IsInquiryActive() & BTM_BLE_INQUIRY_MASK) != 0 && p_parms->max_resps != 0 &&
      btm_inq_num_resp() == p_parms->max_resps && p_i->inq_info.results.device_type == BT_DEVICE_TYPE_BLE &&
      p_i->scan_rsp) {
    BTM_TRACE_WARNING("INQ RES: Extra Response Received...cancelling inquiry..");
    btm_inq_cancel_br();
    btm_ble_stop_inquiry();
  }

  // While a selective connection is active, its handler takes the report in place of the inquiry
  // and observer callbacks.
  if ((cb.scan_activity & BTM_LE_SELECT_CONN_ACTIVE) == 0) {
    tBTM_INQ_RESULTS_CB* p_inq_cb = btm_inq_results_cb();
    if ((flag & BTM_BLE_INQ_RESULT) && p_inq_cb != nullptr) p_inq_cb(&p_i->inq_info.results, cb.adv_data_cache);
    if ((flag & BTM_BLE_OBS_RESULT) && cb.p_obs_results_cb != nullptr)
      cb.p_obs_results_cb(&p_i->inq_info.results, cb.adv_data_cache);
  } else if (flag & BTM_BLE_SEL_CONN_RESULT) {
    btm_ble_select_conn_report(rpt);
  } else {
    BTM_TRACE_DEBUG("None LE device, can not initiate selective connection");
  }
}

// bda[0] is the most significant byte. Top bits 01 mark a resolvable private address: 0x5A & 0xC0
// is 0x40 and matches, while 0xC3 gives 0xC0 and does not.
bool is_resolvable_private(const BD_ADDR bda) { return (bda[0] & 0xC0) == 0x40; }

// ----- Timers and seams -------------------------------------------------------------------------

void timer_owner(UINT16 type, tGKI_TIMER_LIST_ENT*) {
  switch (type) {
    case BTU_TTYPE_BLE_INQUIRY: btm_ble_stop_inquiry(); break;
    case BTU_TTYPE_BLE_OBSERVE: btm_ble_stop_observe(); break;
    case BTU_TTYPE_BLE_GAP_FAST_ADV: btm_ble_fast_adv_timeout(); break;
    case BTU_TTYPE_BLE_GAP_LIM_DISC: btm_ble_lim_disc_timeout(); break;
    default: break;
  }
}

void evt_adv_report(UINT8, const UINT8* p, UINT16 len) { btm_ble_process_adv_reports(p, len); }

void cmpl_adv_enable(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  btm_ble_adv_enable_complete(len > 0 ? p[0] : 0);
}

BOOLEAN vendor_state_check(UINT16 state) { return btm_ble_state_supported(state); }

}  // namespace

// The entries are filled by position, and btm_ble_seams_reset repeats the same list; a change to
// the struct's order or to a default must be made in both places.
tBTM_BLE_PRIVACY_SEAMS btm_ble_privacy_seams = {default_identity_map, default_resolve,   default_nothing,
                                                default_enable_adv,   default_nothing,   default_scan_filter};

bool btm_ble_le_supported(void) { return btm_le_host_supported() != FALSE; }

// btm_ble_state_supported checks new requests against cur_states, so code that starts a role sets
// its bit and code that ends it clears the bit. A stale bit would block roles that could run.
void btm_ble_set_state_bits(UINT16 bits) { btm_ble_cb.cur_states |= bits; }
void btm_ble_clear_state_bits(UINT16 bits) { btm_ble_cb.cur_states &= static_cast<UINT16>(~bits); }
UINT16 btm_ble_read_state_mask(void) { return btm_ble_cb.cur_states; }

// Without a vendor callback every state is allowed. Otherwise the callback gets a pointer to a
// local copy of the state bit, and any result other than 0 means allowed.
BOOLEAN btm_ble_check_state_combination(UINT16 state) {
  if (btm_vnd_cback == nullptr) return TRUE;
  UINT16 s = state;
  return btm_vnd_cback(BTM_VND_EVT_BLE_STATE_CHECK, &s) != 0 ? TRUE : FALSE;
}

// First the state's own bit must be supported, then its pairing with each state now running.
// Example: a passive scan during a master link needs bit 4 and then pair bit 24, which is byte 3,
// bit 0.
BOOLEAN btm_ble_state_supported(UINT16 state) {
  const int idx = state_index(state);
  if (idx < 0 || state > BTM_BLE_STATE_MAX) {
    BTM_TRACE_ERROR("illegal state requested: %d", state);
    return FALSE;
  }
  if (!states_bit(kOwnStateBit[idx])) {
    BTM_TRACE_ERROR("state requested not supported: %d", state);
    return FALSE;
  }
  // Bytes 4 to 7 hold bits 32 to 63. If all of them are zero, a missing pair bit does not refuse
  // the request by itself; scatternet_enabled gives the answer.
  bool upper_known = false;
  for (int i = 4; i < HCI_FEATURE_BYTES_PER_PAGE; ++i)
    if (btm_cb.devcb.le_supported_states[i] != 0) upper_known = true;
  for (int i = 0; i < kNumStates; ++i) {
    if ((btm_ble_cb.cur_states & (1u << i)) == 0) continue;
    const int bit = combo_bit(idx, i);
    if (bit < 0 || states_bit(bit)) continue;
    // Older controllers list no combinations past bit 31: the scatternet setting decides.
    if (!upper_known) return btm_ble_cb.scatternet_enabled;
    return FALSE;
  }
  return TRUE;
}

void btm_ble_update_link_role_count(UINT8 role, BOOLEAN up) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  // Both link bits are cleared and rebuilt from the counts, so a bit stays set until the last link
  // in that role is gone. With two master links, the first disconnect leaves the master bit set.
  btm_ble_clear_state_bits(BTM_BLE_STATE_MASTER_BIT | BTM_BLE_STATE_SLAVE_BIT);
  // Any role other than master is counted as slave. A disconnect at count 0 is ignored, which
  // keeps the unsigned count from wrapping.
  UINT8& count = role == BTM_BLE_ROLE_MASTER ? cb.link_count_master : cb.link_count_slave;
  if (up)
    ++count;
  else if (count > 0)
    --count;
  if (cb.link_count_master > 0) btm_ble_set_state_bits(BTM_BLE_STATE_MASTER_BIT);
  if (cb.link_count_slave > 0) btm_ble_set_state_bits(BTM_BLE_STATE_SLAVE_BIT);
  if (role == BTM_BLE_ROLE_SLAVE && up) {
    // The controller stopped advertising when the link came up.
    cb.adv_on = FALSE;
    cb.directed_conn = BTM_BLE_DIR_CONN_NONE;
    btm_ble_clear_state_bits(BTM_BLE_STATE_ALL_ADV_MASK);
  }
}

// ----- Scanning ---------------------------------------------------------------------------------

void btm_update_scanner_filter_policy(UINT8 scan_policy) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  cb.sfp = scan_policy;
  // After ble_init no scan type is chosen yet; active scanning becomes the stored type, so later
  // code reads a real value.
  if (cb.scan_type == BTM_BLE_SCAN_MODE_NONE) cb.scan_type = BTM_BLE_SCAN_MODE_ACTI;
  btsnd_hcic_ble_set_scan_params(cb.scan_type, scan_value(cb.scan_interval), scan_value(cb.scan_window),
                                 cb.own_addr_type, scan_policy);
}

// The scan parameters must already have been sent. The state bit is set after the command is
// accepted, so a failure leaves cur_states unchanged.
UINT8 btm_ble_start_scan(void) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  if (!btsnd_hcic_ble_set_scan_enable(HCI_LE_SCAN_ENABLE, cb.scan_duplicate_filter)) return BTM_NO_RESOURCES;
  btm_ble_set_state_bits(cb.scan_type == BTM_BLE_SCAN_MODE_PASS ? BTM_BLE_STATE_PASSIVE_SCAN_BIT
                                                                  : BTM_BLE_STATE_ACTIVE_SCAN_BIT);
  return BTM_CMD_STARTED;
}

void btm_ble_stop_scan(void) {
  btsnd_hcic_ble_set_scan_enable(HCI_LE_SCAN_DISABLE, BTM_BLE_DUPLICATE_ENABLE);
  // Both bits are cleared because BTM_BleSetScanParams may have changed scan_type since the scan
  // started.
  btm_ble_clear_state_bits(BTM_BLE_STATE_PASSIVE_SCAN_BIT | BTM_BLE_STATE_ACTIVE_SCAN_BIT);
  // Puts the filter policy back to every advertiser for the next user. It follows the disable
  // because the controller refuses new scan parameters while scanning is enabled.
  btm_update_scanner_filter_policy(SP_ADV_ALL);
}

void BTM_BleSetScanParams(UINT16 scan_interval, UINT16 scan_window, UINT8 scan_type) {
  if (!btm_ble_le_supported()) return;
  // The undefined value passes the range check and means that the stored setting stays as it is.
  auto ok = [](UINT16 v) { return (v >= BTM_BLE_SCAN_INT_MIN && v <= BTM_BLE_SCAN_INT_MAX) || v == BTM_BLE_CONN_PARAM_UNDEF; };
  if (!ok(scan_interval) || !ok(scan_window) || scan_type > BTM_BLE_SCAN_MODE_ACTI) {
    BTM_TRACE_ERROR("Illegal params: scan_interval = %d scan_window = %d", scan_interval, scan_window);
    return;
  }
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  // The values are only stored here; a running scan keeps its parameters until a later start or
  // policy update sends them. One bad argument rejects the whole call, so no partial change is
  // left behind.
  cb.scan_type = scan_type;
  if (scan_interval != BTM_BLE_CONN_PARAM_UNDEF) cb.scan_interval = scan_interval;
  if (scan_window != BTM_BLE_CONN_PARAM_UNDEF) cb.scan_window = scan_window;
}

UINT8 BTM_BleObserve(BOOLEAN start, UINT8 duration_sec, tBTM_INQ_RESULTS_CB* p_results_cb,
                     tBTM_CMPL_CB* p_cmpl_cb) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  if (!start) {
    if ((cb.scan_activity & BTM_LE_OBSERVE_ACTIVE) == 0) {
      BTM_TRACE_ERROR("Observe not active");
      return BTM_WRONG_MODE;
    }
    btm_ble_stop_observe();
    return BTM_CMD_STARTED;
  }
  if (cb.scan_activity & BTM_LE_OBSERVE_ACTIVE) {
    BTM_TRACE_ERROR("Observe Already Active");
    return BTM_WRONG_MODE;
  }
  // Set before the scan starts and taken back if the start fails, so a refused call leaves no
  // callback behind.
  cb.p_obs_results_cb = p_results_cb;
  cb.p_obs_cmpl_cb = p_cmpl_cb;
  // If discovery or a selective connection is already scanning, the observer joins that scan with
  // its current parameters.
  if ((cb.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) == 0) {
    if (cb.scan_type == BTM_BLE_SCAN_MODE_NONE) cb.scan_type = BTM_BLE_SCAN_MODE_ACTI;
    btm_ble_privacy_seams.enable_scan();
    // From privacy 1.2 on the scan uses the random identity address type in place of the stored
    // own type.
    const UINT8 own = cb.privacy_mode >= BTM_PRIVACY_1_2 ? BLE_ADDR_RANDOM_ID : cb.own_addr_type;
    btsnd_hcic_ble_set_scan_params(cb.scan_type, scan_value(cb.scan_interval), scan_value(cb.scan_window), own,
                                   SP_ADV_ALL);
    cb.scan_duplicate_filter = BTM_BLE_DUPLICATE_DISABLE;
    const UINT8 status = btm_ble_start_scan();
    if (status != BTM_CMD_STARTED) {
      cb.p_obs_results_cb = nullptr;
      cb.p_obs_cmpl_cb = nullptr;
      return status;
    }
  }
  // Set once the scan is running; btm_ble_process_adv_reports drops reports while no activity bit
  // is set. With a duration of 0 no timer starts and the observation lasts until it is stopped.
  cb.scan_activity |= BTM_LE_OBSERVE_ACTIVE;
  if (duration_sec != 0) btu_start_timer(&cb.obs_timer_ent, BTU_TTYPE_BLE_OBSERVE, duration_sec);
  return BTM_CMD_STARTED;
}

void btm_ble_stop_observe(void) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  btu_stop_timer(&cb.obs_timer_ent);
  // The callback is saved, the state is cleared and the call comes last, so a callback that starts
  // a new observation does not have its registration wiped.
  tBTM_CMPL_CB* p_cmpl = cb.p_obs_cmpl_cb;
  cb.p_obs_results_cb = nullptr;
  cb.p_obs_cmpl_cb = nullptr;
  cb.scan_activity &= static_cast<UINT8>(~BTM_LE_OBSERVE_ACTIVE);
  // The scan keeps running while discovery or a selective connection still needs it.
  if ((cb.scan_activity & BTM_LE_DISCOVER_OR_SELECT) == 0) btm_ble_stop_scan();
  if (p_cmpl != nullptr) {
    tBTM_INQUIRY_CMPL cmpl{BTM_SUCCESS, btm_inq_num_resp()};
    p_cmpl(&cmpl);
  }
}

UINT8 btm_ble_start_inquiry(UINT8 mode, UINT8 duration_sec, UINT8 filter_type, const UINT8* p_filter) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  // Discovery refuses to run beside another discovery or a selective connection, but it may join
  // an observation. In that case the running scan is used as it is, and the address condition is
  // applied in discoverable_flags.
  if (cb.scan_activity & BTM_LE_DISCOVER_OR_SELECT) {
    BTM_TRACE_ERROR("LE Inquiry is active, can not start inquiry");
    return BTM_BUSY;
  }
  if ((cb.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) == 0) {
    // The parameters go out before the enable, since the controller does not take them during a
    // scan.
    btm_update_scanner_filter_policy(SP_ADV_ALL);
    btm_ble_privacy_seams.enable_scan();
    if (filter_type == BTM_FILTER_COND_BD_ADDR && p_filter != nullptr) btm_ble_privacy_seams.vendor_scan_filter(p_filter);
    cb.scan_duplicate_filter = BTM_BLE_DUPLICATE_DISABLE;
    const UINT8 status = btm_ble_start_scan();
    if (status != BTM_CMD_STARTED) return status;
  }
  // The mode is merged in unchanged, so it must be one of the LE inquiry activity bits, the same
  // ones discoverable_flags tests.
  cb.scan_activity |= mode;
  BTM_TRACE_DEBUG("btm_ble_start_inquiry inq_active = 0x%02x", cb.scan_activity);
  if (duration_sec != 0) btu_start_timer(&cb.inq_timer_ent, BTU_TTYPE_BLE_INQUIRY, duration_sec);
  return BTM_CMD_STARTED;
}

// Reached from the timer, from the inquiry code's stop entry and from the response limit. The LE
// bits are cleared before the completion is raised, so a new discovery is not refused as busy.
void btm_ble_stop_inquiry(void) {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  btu_stop_timer(&cb.inq_timer_ent);
  cb.scan_activity &= static_cast<UINT8>(~BTM_LE_INQUIRY_MASK);
  if ((cb.scan_activity & (BTM_LE_SELECT_CONN_ACTIVE | BTM_LE_OBSERVE_ACTIVE)) == 0) btm_ble_stop_scan();
  btm_process_inq_complete(0, BTM_BLE_INQUIRY_MASK);
}

void btm_ble_process_adv_reports(const UINT8* p, UINT16 len) {
  // Reports still on their way after the last user stopped are dropped here.
  if ((btm_ble_cb.scan_activity & BTM_LE_SCAN_ACTIVE_MASK) == 0) return;
  LeReader r(p, len);
  const UINT8 num = r.U8();
  for (UINT8 i = 0; i < num; ++i) {
    tBTM_BLE_ADV_RPT rpt{};
    rpt.evt_type = r.U8();
    rpt.addr_type = r.U8();
    // The address arrives least significant byte first and is stored most significant byte first.
    for (int k = BD_ADDR_LEN - 1; k >= 0; --k) rpt.bda[k] = r.U8();
    rpt.data_len = r.U8();
    // Points into the event buffer without copying. In the first report, 10 bytes are consumed by
    // now (count, event type, address type, six address bytes, data length), so the data begins at
    // p + 10.
    rpt.p_data = p + (len - r.remaining());
    r.Skip(rpt.data_len);
    rpt.rssi = static_cast<INT8>(r.U8());
    // A truncated event ends the parsing; the reports before the cut have already been handed on.
    if (!r.ok()) return;
    // The identity map is asked first and may fill in the address type. If it finds nothing and
    // the address is resolvable private, the resolver takes over. rpt is a local and its data lies
    // in the event buffer, so a resolver that answers later must keep its own copy of both.
    if (btm_ble_privacy_seams.identity_addr_map(rpt.bda, &rpt.addr_type) || !is_resolvable_private(rpt.bda))
      report_one_adv(&rpt);
    else
      btm_ble_privacy_seams.resolve_addr(&rpt, report_one_adv);
  }
}

// Returns the data of the first structure of the given type. For 02 01 06 and type 01 the result
// points at 06 with length 1. A structure without data gives a non-null pointer and length 0, so
// callers check both. The buffer must hold BTM_BLE_CACHE_ADV_DATA_MAX bytes or end with a zero
// length byte.
const UINT8* BTM_CheckAdvData(const UINT8* p_adv, UINT8 type, UINT8* p_length) {
  *p_length = 0;
  if (p_adv == nullptr) return nullptr;
  UINT16 off = 0;
  while (off < BTM_BLE_CACHE_ADV_DATA_MAX) {
    const UINT8 l = p_adv[off];
    if (l == 0 || off + 1 + l > BTM_BLE_CACHE_ADV_DATA_MAX) break;
    if (p_adv[off + 1] == type) {
      *p_length = static_cast<UINT8>(l - 1);
      return p_adv + off + 2;
    }
    off = static_cast<UINT16>(off + 1 + l);
  }
  return nullptr;
}

// ----- Start-up and seams -----------------------------------------------------------------------

namespace {

void ble_init() {
  tBTM_LE_BLOCK& cb = btm_ble_cb;
  // The timers must be stopped before the memset: wiping an entry that is still queued would
  // damage the timer list. A running observation ends here without its completion callback.
  btu_stop_timer(&cb.obs_timer_ent);
  btu_stop_timer(&cb.inq_timer_ent);
  btu_stop_timer(&cb.fast_adv_timer);
  btu_stop_timer(&cb.lim_disc_timer);
  std::memset(&cb, 0, sizeof(cb));
  // These fields have a rest value other than the plain zero of the memset, or state it
  // explicitly. The sub-modules start after the wipe, so nothing they put into the block is lost.
  cb.scan_type = BTM_BLE_SCAN_MODE_NONE;
  cb.adv_chnl_map = 0x07;
  cb.evt_type = BTM_BLE_NON_CONNECT_EVT;
  cb.adv_data.flags_at = -1;
  btm_ble_adv_init();
  btm_ble_bg_init();
  btm_ble_l2c_reset();
}

UINT8 inq_le_start(UINT8 mode, UINT8 duration, UINT8 filter_type, const UINT8* p_filter) {
  return btm_ble_start_inquiry(mode, duration, filter_type, p_filter);
}

}  // namespace

// Must run before the BTU starts the stack, because ble_init is reached through the btm_ble_init
// entry set here.
void btm_ble_install_seams(void) {
  btu_seams.btm_ble_init = ble_init;
  btu_seams.ble_adv_report = evt_adv_report;
  btu_seams.ble_adv_enable = cmpl_adv_enable;
  for (UINT16 t : {BTU_TTYPE_BLE_INQUIRY, BTU_TTYPE_BLE_OBSERVE, BTU_TTYPE_BLE_GAP_FAST_ADV, BTU_TTYPE_BLE_GAP_LIM_DISC})
    btu_register_timer_owner(t, timer_owner);
  btm_inq_le_seams.start_discovery = inq_le_start;
  btm_inq_le_seams.stop_discovery = btm_ble_stop_inquiry;
  btm_inq_le_seams.set_discoverability = btm_ble_set_discoverability;
  btm_inq_le_seams.set_connectability = btm_ble_set_connectability;
  btm_devctl_seams.btm_ble_state_supported = vendor_state_check;
  btm_ble_bg_install_seams();
  btm_ble_l2c_install_seams();
}

// Restores the background, L2CAP and privacy hooks. The entries that btm_ble_install_seams writes
// directly into the BTU, inquiry and device-control tables are not touched by the assignments
// here.
void btm_ble_seams_reset(void) {
  btm_ble_bg_seams_reset();
  l2c_ble_btm_seams_reset();
  btm_ble_privacy_seams = {default_identity_map, default_resolve,   default_nothing,
                           default_enable_adv,   default_nothing,   default_scan_filter};
}
