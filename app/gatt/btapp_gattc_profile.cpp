/*
 * Runs one GATT client application on behalf of several service clients, over a table of
 * connection blocks guarded by a recursive lock. The stack's events enter through
 * btapp_gattc_profile_cback: an open claims a block and starts a full service search, search
 * results fill the block's service records, and completions step through further filtered
 * searches. Reads, writes and notifications are then matched against those records and handed to
 * the registered handler of the service. The connecting functions run on other threads, post a
 * target address and wait on an event that the open handler sets, so they must not be entered with
 * the lock held. Client handlers are registered before init, since init calls their own init
 * hooks.
 */
#include "app/gatt/btapp_gattc_profile.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "os/clock.h"
#include "os/sync.h"

namespace {

constexpr UINT16 kUuid16Len = 2;
constexpr UINT16 kUuidCcc = 0x2902;
constexpr UINT8 kSecActEncrypt = 1;
constexpr UINT8 kTransportLe = BTA_GATT_TRANSPORT_LE;
// One bit of a saved device's key_mask; end_ancs_walk accepts either this bit or a stored link key
// as grounds for encrypting instead of bonding.
constexpr UINT8 kLeKeyPenc = 0x01;
constexpr tBTA_GATT_STATUS kStatusFail133 = 133;
// For writes to the VRBS_FOTA record this non-OK status counts as completion: on_write passes it
// to write_cmpl rather than write_fail.
constexpr tBTA_GATT_STATUS kStatusFotaDone = 1;

// The filtered searches after the full one, in order: each starts when the one before completes.
constexpr UINT16 kSearchSteps[] = {0x1803, 0x1804, 0x1802, 0x00D0, 0x0000, 0xCB00, 0x386F, 0xD124};
// The step value at which a walk ends. The full search completes as step 1, and the eight filtered
// ones as steps 2 to 9, so the limit is 8 + 1 = 9. It follows the table's length, so adding a
// search needs no change here.
constexpr int kLastSearchStep = static_cast<int>(sizeof(kSearchSteps) / sizeof(kSearchSteps[0])) + 1;

// Marks a route that sets a service bit but fills no record; it is negative so that it cannot
// collide with an index into the svc array.
constexpr int kNone = -1;
constexpr int kMaxLookups = 4;

// One row per 16-bit routing key of a found service: the service bit, the record it fills (or
// none), and the characteristics the engine looks up itself, with the error trace of each miss.
struct Route {
  UINT16 key;
  // ORed into the block's services word when the service is found; 0 records nothing.
  UINT32 bit;
  int svc;
  // Ends at the first 0 or after kMaxLookups entries. The position matters: lookups[i] is stored
  // in chars[i] and props[i] of the record, so the order here fixes the slot numbers that the
  // handlers use.
  UINT16 lookups[kMaxLookups];
  const char* missing[kMaxLookups];
};
// Keys must stay unique, because on_search_res scans the whole table and the last match would win.
// The row for key 0 has no bit and no record; its one effect is that such a service is not traced
// as ignored.
const Route kRoutes[] = {
    {0x1801, 0x00000002, kNone, {}, {}},
    {0x1802, 0x00000004, BTAPP_GATTC_SVC_IMMEDIATE_ALERT, {0x2A06}, {"read IA alert level error!"}},
    {0x1803, 0x00000008, BTAPP_GATTC_SVC_LINK_LOSS, {0x2A06}, {"read LL alert level error!"}},
    {0x1804, 0x00000010, BTAPP_GATTC_SVC_TX_POWER, {0x2A07}, {"read TX power level error!"}},
    {0x1808,
     0x00000400,
     BTAPP_GATTC_SVC_GLUCOSE,
     {0x2A52, 0x2A18, 0x2A34, 0x2A51},
     {"Not Find  GM CP!", "GM measurement not found!", "Context measurement not found!", "Not Find GM feature!"}},
    {0x1814, 0x00008000, BTAPP_GATTC_SVC_RSC, {}, {}},
    {0x1816, 0x00010000, BTAPP_GATTC_SVC_CSC, {}, {}},
    {0x1818, 0x00020000, BTAPP_GATTC_SVC_CP, {}, {}},
    {0x00D0, 0x00040000, BTAPP_GATTC_SVC_ANCS, {}, {}},
    {0xCB00, 0x00080000, BTAPP_GATTC_SVC_VRBS, {}, {}},
    {0x386F, 0x00200000, BTAPP_GATTC_SVC_VRBS_FOTA, {}, {}},
    {0xD124, 0x00400000, BTAPP_GATTC_SVC_BSV2, {}, {}},
    {0xFE59, 0x00800000, BTAPP_GATTC_SVC_BSV2_FOTA, {}, {}},
    // The Rux settings service has these low bytes; it is routed by its 32-bit word instead.
    {0x0000, 0, kNone, {}, {}},
};

// Characteristic slots the engine routes by (see the header).
constexpr int kAlertLevel = 0;
constexpr int kTxPowerLevel = 0;
constexpr int kBsv2ChannelCp = 0;
constexpr int kBsv2PowerCp = 1;
// These three slots are matched by on_write; on_notify looks at the control and boot slots alone,
// so a notification on the data slot reaches no handler.
constexpr int kDfuControlCp = 0;
constexpr int kDfuData = 1;
constexpr int kDfuBootCp = 2;

// A notification registration to be taken back when the peer's link closes. A slot is free when
// the leading UUID words of both service and characteristic are zero, so clearing the memory
// releases it.
struct NotifySlot {
  tBTA_GATTC_CHAR_ID char_id;
  BD_ADDR bda;
};

// All shared state of the engine, read and written under g_mu, except that init reads the clients'
// init hooks before taking the lock.
struct Engine {
  UINT8 registered = 0;
  UINT8 client_if = 0;
  // Counts inits against disables; the application is deregistered when it reaches 0.
  UINT8 users = 0;
  tBTAPP_GATTC_PROFILE_CLCB clcb[BTAPP_GATTC_PROFILE_MAX_CLCB];
  NotifySlot slots[BTAPP_GATTC_NOTIFY_SLOTS];
  // Peer of the latest btapp_gattc_profile_connect_ancs call. It stays set after the link closes,
  // and on_open, on_search_cmpl and on_close compare addresses with it to decide whether the ANCS
  // steps apply.
  BD_ADDR ancs_target;
  BD_ADDR bs_target;
  // Once set, it stays set until btapp_gattc_profile_reset, so each later open of bs_target
  // refreshes the stack's database.
  UINT8 isServiceRefresh = 0;
  // Status of the last answered open of either target. The base-station connect sets it to
  // BTAPP_GATTC_OPEN_PENDING first, which is how its waiters tell a timeout from an answer.
  INT32 open_status = 0;
  UINT8 ancs_open = 0;
  // One-shot request to bond rather than encrypt at the end of the next ANCS walk; set by a failed
  // encryption or by btapp_gattc_profile_force_bond, and cleared when the bond is asked for.
  UINT8 force_bond = 0;
  tBTAPP_GATTC_PROFILE_EVT_CBACK* p_evt_cback = nullptr;
  tBTAPP_GATTC_PROFILE_DATA_CBACK* p_search_res_cb = nullptr;
  tBTAPP_GATTC_PROFILE_CMPL_CBACK* p_search_cmpl_cb = nullptr;
  tBTAPP_GATTC_PROFILE_OPEN_CBACK* p_open_cb = nullptr;
  tBTAPP_GATTC_PROFILE_DATA_CBACK* p_write_res_cb = nullptr;
  tBTAPP_GATTC_PROFILE_DATA_CBACK* p_read_res_cb = nullptr;
  tBTAPP_GATTC_PROFILE_DATA_CBACK* p_notify_cb = nullptr;
  tBTAPP_GATTC_AUTH_REPORT* p_auth_report = nullptr;
  // Handler tables held by value, indexed by service; an entry without handlers is all null, so
  // callers test each pointer before use.
  tBTAPP_GATTC_CLIENT clients[BTAPP_GATTC_SVC_COUNT] = {};
};

Engine g_cb;
// Recursive: client handlers run under it and may call the engine's functions again.
os::RecursiveMutex g_mu;
using Guard = std::lock_guard<os::RecursiveMutex>;
// Waiters copy the shared pointer under the lock and wait on the copy, so init or reset can
// replace the event without destroying it under them.
std::shared_ptr<host::AutoResetEvent> g_conn_evt;       // BTA_GATT_CONN_EVT: base-station opens
std::shared_ptr<host::AutoResetEvent> g_ancs_conn_evt;  // BTA_GATT_ANCS_CONN_EVT

// The record is static, so the caller must hold g_mu; otherwise two threads could overwrite it
// while the receiver reads. The receiver therefore runs under the lock and must not wait for
// another thread that needs it.
void send_profile_event(UINT8 event) {
  // One record built per event; the receiver copies what it keeps.
  static tBTAPP_GATTC_PROFILE_EVT_REC rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.data_len = 1;
  rec.event = event;
  if (g_cb.p_evt_cback != nullptr) g_cb.p_evt_cback(&rec);
}

// Compares the whole structure bytewise, including the instance, the primary flag and UUID bytes
// beyond the stated length. An id assembled by hand must therefore start from zeroed memory to
// match one delivered by the stack.
bool same_srvc(const tBTA_GATT_SRVC_ID& a, const tBTA_GATT_SRVC_ID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
bool same_char(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

tBTAPP_GATTC_SVC_REC& rec(tBTAPP_GATTC_PROFILE_CLCB* p, int svc) { return p->svc[svc]; }
// The found flag is tested first because an undiscovered service has an all-zero record, which is
// no id to compare with.
bool in_svc(tBTAPP_GATTC_PROFILE_CLCB* p, int svc, const tBTA_GATT_SRVC_ID& id) {
  return rec(p, svc).found && same_srvc(rec(p, svc).srvc_id, id);
}
bool is_char(tBTAPP_GATTC_PROFILE_CLCB* p, int svc, int slot, const tBTA_GATT_SRVC_ID& id, const tBTA_GATT_ID& ch) {
  return in_svc(p, svc, id) && same_char(rec(p, svc).chars[slot].char_id, ch);
}
const tBTAPP_GATTC_CLIENT& client(int svc) { return g_cb.clients[svc]; }

// The pointer leads into the shared table and holds good while g_mu is held. Blocks that are not
// both in use and connected are skipped, so a stale id in a cleared block cannot match.
tBTAPP_GATTC_PROFILE_CLCB* find_by_conn_id(UINT16 conn_id) {
  for (tBTAPP_GATTC_PROFILE_CLCB& c : g_cb.clcb) {
    if (c.in_use && c.connected && c.conn_id == conn_id) return &c;
  }
  return nullptr;
}
tBTAPP_GATTC_PROFILE_CLCB* find_by_bda(const BD_ADDR bda) {
  for (tBTAPP_GATTC_PROFILE_CLCB& c : g_cb.clcb) {
    if (c.in_use && c.connected && bdaddr_cmp(c.bd_addr, bda) == 0) return &c;
  }
  return nullptr;
}

void search(UINT16 conn_id, UINT16 uuid16) {
  tBT_UUID uuid{};
  uuid.len = kUuid16Len;
  uuid.uu.uuid16 = uuid16;
  btapp_gattc_profile_calls.search(conn_id, &uuid);
}

// Claims the first free block and starts the walk. With a full table the link stays open in the
// stack, but it has no block: no search is started and its later events find no connection.
void alloc_clcb(const tBTA_GATTC_OPEN& o, bool refresh) {
  tBTAPP_GATTC_PROFILE_CLCB* p = nullptr;
  for (tBTAPP_GATTC_PROFILE_CLCB& c : g_cb.clcb) {
    if (!c.in_use) {
      p = &c;
      break;
    }
  }
  if (p == nullptr) {
    APPL_TRACE_ERROR("btapp_prox_monitor_clcb_alloc: no_resource");
    return;
  }
  std::memset(p, 0, sizeof(*p));
  p->in_use = 1;
  p->connected = 1;
  p->conn_id = o.conn_id;
  bdaddr_copy(p->bd_addr, o.remote_bda);
  // The saved-device record is preferred over the inquiry record; p_device stays null if neither
  // exists, so handlers must test it.
  p->p_device = btui_find_device_rec(o.remote_bda);
  if (p->p_device == nullptr) p->p_device = btui_find_inq_rec(o.remote_bda);
  if (p->p_device == nullptr) APPL_TRACE_ERROR("[AncsStack] Unknown device connected");
  // The refresh has to come before the search, so that the search is not answered from the
  // database the refresh is meant to discard.
  if (refresh) btapp_gattc_profile_calls.refresh(o.remote_bda);
  // A null filter asks for every service; its completion is step 1 in on_search_cmpl.
  btapp_gattc_profile_calls.search(o.conn_id, nullptr);
  for (int svc = 0; svc < BTAPP_GATTC_SVC_COUNT; ++svc) {
    if (client(svc).open != nullptr) client(svc).open(p);
  }
}

// Serves both kinds of waiter. The events are set while the callback still holds g_mu, and the
// waiters take that lock after waking, so by the time a successful connect returns, the block has
// been claimed if one was free. An address equal to both targets goes through both branches.
void on_open(const tBTA_GATTC_OPEN& o) {
  bool refresh = true;
  if (bdaddr_cmp(o.remote_bda, g_cb.bs_target) == 0) {
    // The first-generation base station keeps its database across links until it says otherwise.
    refresh = g_cb.isServiceRefresh != 0;
    if (g_cb.p_open_cb != nullptr) g_cb.p_open_cb(o.mtu);
    g_cb.open_status = o.status;
    if (g_conn_evt) g_conn_evt->Set();
  }
  if (o.status == BTA_GATT_OK) alloc_clcb(o, refresh);
  if (bdaddr_cmp(o.remote_bda, g_cb.ancs_target) == 0) {
    g_cb.open_status = o.status;
    g_cb.ancs_open = o.status == BTA_GATT_OK ? 1 : 0;
    if (g_ancs_conn_evt) g_ancs_conn_evt->Set();
  }
}

// Chooses how to secure the ANCS link once its services are known. A saved peer with keys is
// encrypted; one without a record or keys, or any peer while force_bond is set, is bonded. So a
// failed encryption, which sets the flag in btapp_gattc_ancs_enc_cback, makes the next walk bond
// once and the walk after that encrypt again if keys exist.
void end_ancs_walk(tBTAPP_GATTC_PROFILE_CLCB* p) {
  send_profile_event(BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT);
  const tBTUI_REM_DEVICE* saved = btui_find_device_rec(p->bd_addr);
  const bool keyed = saved != nullptr && (saved->link_key_present || (saved->key_mask & kLeKeyPenc) != 0);
  if (keyed && !g_cb.force_bond) {
    btapp_gattc_profile_calls.set_encryption(p->bd_addr, kTransportLe, btapp_gattc_ancs_enc_cback, kSecActEncrypt);
  } else {
    g_cb.force_bond = 0;
    btapp_gattc_profile_calls.bond(p->bd_addr, kTransportLe);
  }
}

void on_search_cmpl(const tBTA_GATTC_SEARCH_CMPL& s) {
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(s.conn_id);
  if (p == nullptr) {
    APPL_TRACE_ERROR("[AncsStack] unknown conn_id = %d", s.conn_id);
  } else {
    // Counts completions, so step n starts kSearchSteps[n - 1]. The completion of the full search
    // gives 1 and starts 0x1803, the eighth completion starts 0xD124, and the ninth ends the walk
    // and returns the counter to 0.
    ++p->search_step;
    if (p->search_step < kLastSearchStep) {
      btapp_gattc_profile_discover_service(p->bd_addr, kSearchSteps[p->search_step - 1]);
    } else {
      p->search_step = 0;
      if (bdaddr_cmp(p->bd_addr, g_cb.ancs_target) == 0) end_ancs_walk(p);
    }
  }
  // Runs at each completion, not just at the end of the walk: nine times for one connection's
  // whole walk, and also when the connection is unknown.
  if (g_cb.p_search_cmpl_cb != nullptr) g_cb.p_search_cmpl_cb();
}

// Records a found service and lets its client explore it. The full search and a later filtered one
// can report the same service, so a record may be overwritten and char_explore called again on one
// link; explore handlers must accept that repeat.
void on_search_res(tBTA_GATTC* p_data) {
  const tBTA_GATTC_SRVC_RES& r = p_data->srvc_res;
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(r.conn_id);
  if (p == nullptr) {
    APPL_TRACE_ERROR("btapp_gattc_profile_proc_search_res unkown connection ID: %d", r.conn_id);
    return;
  }
  // The raw receiver is called before the block is updated, so during this call the service's bit
  // and record may not be there yet.
  if (g_cb.p_search_res_cb != nullptr) g_cb.p_search_res_cb(p_data);

  const UINT16 key = btapp_gattc_profile_key16(r.service_uuid.id.uuid);
  const Route* route = nullptr;
  for (const Route& rt : kRoutes) {
    if (rt.key == key) route = &rt;
  }
  if (route == nullptr) {
    APPL_TRACE_ERROR("ignore service uuid 0x%04x for now", key);
  } else {
    p->services |= route->bit;
    if (route->svc != kNone) {
      tBTAPP_GATTC_SVC_REC& s = rec(p, route->svc);
      s.srvc_id = r.service_uuid;
      s.found = TRUE;
      for (int i = 0; i < kMaxLookups && route->lookups[i] != 0; ++i) {
        tBT_UUID cond{};
        cond.len = kUuid16Len;
        cond.uu.uuid16 = route->lookups[i];
        // The characteristic is looked up in the service just stored, and a miss is traced without
        // stopping the others. For key 0x1808 the hits land in chars[0] for 0x2A52, chars[1] for
        // 0x2A18, chars[2] for 0x2A34 and chars[3] for 0x2A51.
        if (btapp_gattc_profile_calls.get_first_char(r.conn_id, &s.srvc_id, &cond, &s.chars[i], &s.props[i]) !=
            BTA_GATT_OK) {
          APPL_TRACE_ERROR("%s", route->missing[i]);
        }
      }
      if (client(route->svc).char_explore != nullptr) {
        client(route->svc).char_explore(p, &s, &r);
      } else if (route->lookups[0] == 0) {
        APPL_TRACE_DEBUG("[AncsStack] no client for service 0x%04x yet", key);
      }
    }
  }
  // Independent of the 16-bit row: the Rux settings service's 32-bit word.
  if (btapp_gattc_profile_key32(r.service_uuid.id.uuid) == BTAPP_GATTC_RUXS_KEY32) {
    p->services |= BTAPP_GATTC_BIT_RUXS;
    tBTAPP_GATTC_SVC_REC& s = rec(p, BTAPP_GATTC_SVC_RUXS);
    s.srvc_id = r.service_uuid;
    s.found = TRUE;
    if (client(BTAPP_GATTC_SVC_RUXS).char_explore != nullptr) {
      client(BTAPP_GATTC_SVC_RUXS).char_explore(p, &s, &r);
    } else {
      APPL_TRACE_DEBUG("[AncsStack] no client for the Rux settings service yet");
    }
  }
}

// Passes the raw event on first, then dispatches by the record that the read belongs to. The order
// of the tests sets the contract: the BSV2 channel slot is served before the status check, so its
// handler must look at the status itself, while the services below the check see good reads.
void on_read(tBTA_GATTC* p_data) {
  if (g_cb.p_read_res_cb != nullptr) g_cb.p_read_res_cb(p_data);
  const tBTA_GATTC_READ& r = p_data->read;
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(r.conn_id);
  if (p == nullptr) return;
  if (is_char(p, BTAPP_GATTC_SVC_BSV2, kBsv2ChannelCp, r.srvc_id, r.char_id)) {
    if (auto* f = client(BTAPP_GATTC_SVC_BSV2).read_char[kBsv2ChannelCp]) f(&rec(p, BTAPP_GATTC_SVC_BSV2), &r);
    return;
  }
  if (r.status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("GATT read failure code= %d", r.status);
    if (in_svc(p, BTAPP_GATTC_SVC_VRBS, r.srvc_id) && client(BTAPP_GATTC_SVC_VRBS).read_fail != nullptr) {
      client(BTAPP_GATTC_SVC_VRBS).read_fail(&rec(p, BTAPP_GATTC_SVC_VRBS), &r);
    }
    return;
  }
  // A successful read can carry no value; length 0 then fails the length tests below before the
  // pointer is used.
  const UINT16 len = r.p_value != nullptr ? r.p_value->unformat.len : 0;
  if (is_char(p, BTAPP_GATTC_SVC_LINK_LOSS, kAlertLevel, r.srvc_id, r.char_id)) {
    if (len == 1) p->ll_alert_level = r.p_value->unformat.p_value[0];
    return;
  }
  if (is_char(p, BTAPP_GATTC_SVC_TX_POWER, kTxPowerLevel, r.srvc_id, r.char_id)) {
    if (len != 1) return;
    // The level is a signed byte, so the cast matters: 0xF4 is stored as -12, not 244.
    p->tx_power = static_cast<INT8>(r.p_value->unformat.p_value[0]);
    if (auto* f = client(BTAPP_GATTC_SVC_TX_POWER).read_cmpl) f(&rec(p, BTAPP_GATTC_SVC_TX_POWER), &r);
    return;
  }
  for (int svc : {BTAPP_GATTC_SVC_RSC, BTAPP_GATTC_SVC_CSC, BTAPP_GATTC_SVC_CP, BTAPP_GATTC_SVC_VRBS}) {
    if (in_svc(p, svc, r.srvc_id) && client(svc).read_cmpl != nullptr) client(svc).read_cmpl(&rec(p, svc), &r);
  }
}

// Routes a write completion. The two BSV2 services are settled first, by characteristic and
// whatever the status; for the rest a failure and a success take separate paths.
void on_write(tBTA_GATTC* p_data) {
  if (g_cb.p_write_res_cb != nullptr) g_cb.p_write_res_cb(p_data);
  const tBTA_GATTC_WRITE& w = p_data->write;
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(w.conn_id);
  if (p == nullptr) return;
  // The second generation's completions run whatever the status.
  const struct {
    int svc;
    int slot;
  } by_char[] = {{BTAPP_GATTC_SVC_BSV2, kBsv2PowerCp},      {BTAPP_GATTC_SVC_BSV2, kBsv2ChannelCp},
                 {BTAPP_GATTC_SVC_BSV2_FOTA, kDfuBootCp},    {BTAPP_GATTC_SVC_BSV2_FOTA, kDfuControlCp},
                 {BTAPP_GATTC_SVC_BSV2_FOTA, kDfuData}};
  for (int svc : {BTAPP_GATTC_SVC_BSV2, BTAPP_GATTC_SVC_BSV2_FOTA}) {
    if (!in_svc(p, svc, w.srvc_id)) continue;
    for (const auto& c : by_char) {
      if (c.svc == svc && same_char(rec(p, svc).chars[c.slot].char_id, w.char_id)) {
        if (auto* f = client(svc).write_char[c.slot]) f(&rec(p, svc), &w);
        break;
      }
    }
    // A write to either BSV2 service ends here even when no slot matched, so its failures raise no
    // 133 event and its descriptor writes no CCC event.
    return;
  }
  if (w.status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("GATT write failure code= 0x%02x", w.status);
    if (w.status == kStatusFail133) send_profile_event(BTAPP_GATTC_PROFILE_WRITE_FAIL_133_EVT);
    if (in_svc(p, BTAPP_GATTC_SVC_VRBS, w.srvc_id) && client(BTAPP_GATTC_SVC_VRBS).write_fail != nullptr) {
      client(BTAPP_GATTC_SVC_VRBS).write_fail(&rec(p, BTAPP_GATTC_SVC_VRBS), &w);
    }
    if (in_svc(p, BTAPP_GATTC_SVC_VRBS_FOTA, w.srvc_id)) {
      const tBTAPP_GATTC_CLIENT& c = client(BTAPP_GATTC_SVC_VRBS_FOTA);
      // Status 1 goes to write_cmpl and other failures to write_fail. The completion handler can
      // thus be called with a status other than BTA_GATT_OK.
      auto* f = w.status == kStatusFotaDone ? c.write_cmpl : c.write_fail;
      if (f != nullptr) f(&rec(p, BTAPP_GATTC_SVC_VRBS_FOTA), &w);
    }
    // The ANCS client has its failures delivered through write_cmpl too, so that handler must
    // check the status before taking the write as done.
    if (in_svc(p, BTAPP_GATTC_SVC_ANCS, w.srvc_id) && client(BTAPP_GATTC_SVC_ANCS).write_cmpl != nullptr) {
      client(BTAPP_GATTC_SVC_ANCS).write_cmpl(&rec(p, BTAPP_GATTC_SVC_ANCS), &w);
    }
    return;
  }
  // The length is checked first because the UUID is a union: the 16-bit member has meaning only
  // when the length is 2.
  const bool ccc = w.descr_type.uuid.len == kUuid16Len && w.descr_type.uuid.uu.uuid16 == kUuidCcc;
  if (ccc) send_profile_event(BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT);
  if (is_char(p, BTAPP_GATTC_SVC_LINK_LOSS, kAlertLevel, w.srvc_id, w.char_id)) {
    APPL_TRACE_ERROR("alert level value write complete");
    return;
  }
  if (is_char(p, BTAPP_GATTC_SVC_IMMEDIATE_ALERT, kAlertLevel, w.srvc_id, w.char_id)) {
    APPL_TRACE_ERROR("immediate alert level write complete");
    return;
  }
  if (ccc && is_char(p, BTAPP_GATTC_SVC_TX_POWER, kTxPowerLevel, w.srvc_id, w.char_id)) {
    APPL_TRACE_ERROR("TX power client configuration write complete");
    return;
  }
  for (int svc : {BTAPP_GATTC_SVC_RSC, BTAPP_GATTC_SVC_CSC, BTAPP_GATTC_SVC_CP, BTAPP_GATTC_SVC_ANCS,
                  BTAPP_GATTC_SVC_RUXS, BTAPP_GATTC_SVC_VRBS, BTAPP_GATTC_SVC_VRBS_FOTA}) {
    if (in_svc(p, svc, w.srvc_id) && client(svc).write_cmpl != nullptr) client(svc).write_cmpl(&rec(p, svc), &w);
  }
}

// Delivers a notification to the client whose record holds its service. The raw receiver comes
// first and also sees notifications from connections without a block.
void on_notify(tBTA_GATTC* p_data) {
  if (g_cb.p_notify_cb != nullptr) g_cb.p_notify_cb(p_data);
  const tBTA_GATTC_NOTIFY& n = p_data->notify;
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(n.conn_id);
  if (p == nullptr) {
    APPL_TRACE_ERROR("btapp_gattc_profile_proc_notify: Unknown notification for conn_id: %d", n.conn_id);
    return;
  }
  const tBTA_GATT_SRVC_ID& sid = n.char_id.srvc_id;
  if (is_char(p, BTAPP_GATTC_SVC_TX_POWER, kTxPowerLevel, sid, n.char_id.char_id)) {
    // Any length other than one byte is dropped before value[0] is read, leaving the last known
    // level in place.
    if (n.len != 1) return;
    p->tx_power = static_cast<INT8>(n.value[0]);
    if (auto* f = client(BTAPP_GATTC_SVC_TX_POWER).notify) f(n.conn_id, &rec(p, BTAPP_GATTC_SVC_TX_POWER), &n);
    return;
  }
  for (int svc : {BTAPP_GATTC_SVC_GLUCOSE, BTAPP_GATTC_SVC_RSC, BTAPP_GATTC_SVC_CSC, BTAPP_GATTC_SVC_CP,
                  BTAPP_GATTC_SVC_ANCS, BTAPP_GATTC_SVC_RUXS, BTAPP_GATTC_SVC_VRBS, BTAPP_GATTC_SVC_VRBS_FOTA}) {
    if (!in_svc(p, svc, sid)) continue;
    // The first generation's own notifications are read elsewhere.
    if (svc != BTAPP_GATTC_SVC_VRBS && client(svc).notify != nullptr) client(svc).notify(n.conn_id, &rec(p, svc), &n);
    // A service belongs to one record, so the search stops at the first match, even when that
    // client has no notify handler.
    return;
  }
  if (in_svc(p, BTAPP_GATTC_SVC_BSV2_FOTA, sid)) {
    for (int slot : {kDfuBootCp, kDfuControlCp}) {
      if (same_char(rec(p, BTAPP_GATTC_SVC_BSV2_FOTA).chars[slot].char_id, n.char_id.char_id)) {
        if (auto* f = client(BTAPP_GATTC_SVC_BSV2_FOTA).notify_char[slot]) f(&n);
        return;
      }
    }
  }
}

// Reads the first four bytes of each UUID whatever its length. The slot counts as taken if either
// word is non-zero.
bool slot_free(const NotifySlot& s) {
  UINT32 srvc_word;
  UINT32 char_word;
  std::memcpy(&srvc_word, s.char_id.srvc_id.id.uuid.uu.uuid128, 4);
  std::memcpy(&char_word, s.char_id.char_id.uuid.uu.uuid128, 4);
  return srvc_word == 0 && char_word == 0;
}
// Instances are not compared: the same characteristic of the same peer takes one slot.
bool slot_same(const NotifySlot& s, const BD_ADDR bda, const tBTA_GATTC_CHAR_ID& id) {
  return std::memcmp(s.char_id.srvc_id.id.uuid.uu.uuid128, id.srvc_id.id.uuid.uu.uuid128, 4) == 0 &&
         std::memcmp(s.char_id.char_id.uuid.uu.uuid128, id.char_id.uuid.uu.uuid128, 4) == 0 &&
         bdaddr_cmp(s.bda, bda) == 0;
}

// Takes back the peer's notifications, then lets clients release what they hold, and only then
// clears the block. Handlers called before the clearing can still look up the connection; the
// VRBS_FOTA handler, called last, must manage with the address alone.
void on_close(const tBTA_GATTC_CLOSE& c) {
  for (NotifySlot& s : g_cb.slots) {
    if (slot_free(s) || bdaddr_cmp(s.bda, c.remote_bda) != 0) continue;
    // A copy is passed on, so the stack call is not given a pointer into the slot that is cleared
    // next.
    const tBTA_GATTC_CHAR_ID id = s.char_id;
    btapp_gattc_profile_register_notif(c.remote_bda, &id, FALSE);
    std::memset(&s, 0, sizeof(s));
  }
  const bool ancs = bdaddr_cmp(c.remote_bda, g_cb.ancs_target) == 0;
  if (ancs && client(BTAPP_GATTC_SVC_ANCS).close != nullptr) client(BTAPP_GATTC_SVC_ANCS).close(c.remote_bda);
  // While the block still holds the cycling power row's record: what it holds must be let go.
  if (client(BTAPP_GATTC_SVC_CP).close != nullptr) client(BTAPP_GATTC_SVC_CP).close(c.remote_bda);
  if (c.status == BTA_GATT_OK && c.client_if == g_cb.client_if) {
    if (ancs) send_profile_event(BTAPP_GATTC_PROFILE_ANCS_CLOSE_EVT);
    if (tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(c.conn_id)) {
      std::memset(p, 0, sizeof(*p));
    } else {
      APPL_TRACE_ERROR("btapp_prox_monitor_dealloc: no_resource");
    }
  } else {
    APPL_TRACE_ERROR("Ignore BTA_GATTC_DISCONNECT_EVT wrong client_if: data %d, cb %d, status %d", c.client_if,
                     g_cb.client_if, c.status);
  }
  // Called for every closing peer, as the CP handler above is, and not just for this service's
  // own; the handler has to compare the address.
  if (client(BTAPP_GATTC_SVC_VRBS_FOTA).close != nullptr) client(BTAPP_GATTC_SVC_VRBS_FOTA).close(c.remote_bda);
}

// The device manager's authentication-complete event for the peer, as a pairing would report it.
void default_auth_report(const BD_ADDR peer, BOOLEAN success) {
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  bdaddr_copy(sec.auth_cmpl.bd_addr, peer);
  sec.auth_cmpl.success = success;
  btapp_dm_noitfy_proc_event(BTA_DM_AUTH_CMPL_EVT, &sec);
}

// The device manager's value records (LE passkeys, comparison values) go to the same receiver as
// the profile events; it tells them apart by their length word.
tBTAPP_GATTC_PROFILE_EVT_CBACK* g_value_receiver = nullptr;
// The receiver is copied under the lock and called without it, unlike the profile events, which
// are delivered with the lock held.
void forward_value_record(const tBTAPP_DM_VALUE_REC* p_rec) {
  tBTAPP_GATTC_PROFILE_EVT_CBACK* receiver;
  {
    Guard g(g_mu);
    receiver = g_value_receiver;
  }
  if (receiver != nullptr) receiver(reinterpret_cast<const tBTAPP_GATTC_PROFILE_EVT_REC*>(p_rec));
}

}  // namespace

tBTAPP_GATTC_PROFILE_CALLS btapp_gattc_profile_calls;

// Points each entry at BTA's own function. The engine reaches these stack operations through this
// table alone, so a test can replace entries and call this to restore them.
void btapp_gattc_profile_reset_calls() {
  tBTAPP_GATTC_PROFILE_CALLS& c = btapp_gattc_profile_calls;
  c.app_register = BTA_GATTC_AppRegister;
  c.app_deregister = BTA_GATTC_AppDeregister;
  c.open = BTA_GATTC_Open;
  c.cancel_open = BTA_GATTC_CancelOpen;
  c.close = BTA_GATTC_Close;
  c.search = BTA_GATTC_ServiceSearchRequest;
  c.refresh = BTA_GATTC_Refresh;
  c.get_first_char = BTA_GATTC_GetFirstChar;
  c.register_notif = BTA_GATTC_RegisterForNotifications;
  c.deregister_notif = BTA_GATTC_DeregisterForNotifications;
  c.send_ind_confirm = BTA_GATTC_SendIndConfirm;
  c.set_encryption = BTA_DmSetEncryption;
  c.bond = BTA_DmBondByTransport;
}

namespace {
// Fills the call table during static initialisation, before main. It must stay below the table's
// definition, since objects in one source file are constructed in the order they are defined.
struct CallsInit {
  CallsInit() { btapp_gattc_profile_reset_calls(); }
} g_calls_init;
}  // namespace

// Takes the first two stored bytes whatever the UUID's length, so 128-bit services can share the
// 16-bit route table: on a little-endian host, stored bytes 59 FE give 0xFE59.
UINT16 btapp_gattc_profile_key16(const tBT_UUID& uuid) {
  UINT16 v;
  std::memcpy(&v, uuid.uu.uuid128, sizeof(v));
  return v;
}

UINT32 btapp_gattc_profile_key32(const tBT_UUID& uuid) {
  // A 16-bit UUID sets only two bytes of the union, so it is widened by value instead of reading
  // four: 0x1803 gives 0x00001803, with no leftover bytes in the upper half.
  if (uuid.len == kUuid16Len) return uuid.uu.uuid16;
  UINT32 v;
  std::memcpy(&v, uuid.uu.uuid128, sizeof(v));
  return v;
}

// Copies the handler table, so the caller's need not outlive the call; null removes the client.
// Register before btapp_gattc_profile_init, or the client's init hook is not run.
void btapp_gattc_profile_register_client(tBTAPP_GATTC_SVC svc, const tBTAPP_GATTC_CLIENT* p_client) {
  Guard g(g_mu);
  g_cb.clients[svc] = p_client != nullptr ? *p_client : tBTAPP_GATTC_CLIENT{};
}

// ----- Lifecycle ----------------------------------------------------------------------------------

void btapp_gattc_profile_init() {
  // The hooks run before the lock is taken, so they may block or call other modules without
  // holding up the engine.
  for (int svc : {BTAPP_GATTC_SVC_ANCS, BTAPP_GATTC_SVC_RUXS, BTAPP_GATTC_SVC_VRBS, BTAPP_GATTC_SVC_VRBS_FOTA,
                  BTAPP_GATTC_SVC_BSV2}) {
    if (g_cb.clients[svc].init != nullptr) g_cb.clients[svc].init();
  }
  Guard g(g_mu);
  if (g_conn_evt) g_conn_evt->Close();
  g_conn_evt = host::AutoResetEvent::Create();
  if (g_ancs_conn_evt) g_ancs_conn_evt->Close();
  g_ancs_conn_evt = host::AutoResetEvent::Create();
  std::memset(g_cb.slots, 0, sizeof(g_cb.slots));
  if (!g_cb.registered) {
    std::memset(g_cb.clcb, 0, sizeof(g_cb.clcb));
    g_cb.users = 0;
    tBT_UUID uuid{};
    uuid.len = kUuid16Len;
    uuid.uu.uuid16 = BTAPP_GATTC_PROFILE_APP_UUID;
    // The answer comes to btapp_gattc_profile_cback as a registration event, which sets registered
    // and client_if. Until then client_if is 0, and an open would be sent with that value.
    btapp_gattc_profile_calls.app_register(&uuid, btapp_gattc_profile_cback);
  }
  ++g_cb.users;
}

// Releases one user. After two inits on a registered engine, the first call only lowers the count
// to 1 and the second deregisters and clears the connection blocks.
void btapp_gattc_profile_disable() {
  Guard g(g_mu);
  if (g_cb.users > 0) --g_cb.users;
  if (g_cb.users != 0) return;
  btapp_gattc_profile_calls.app_deregister(g_cb.client_if);
  g_cb.registered = 0;
  g_cb.client_if = 0;
  std::memset(g_cb.clcb, 0, sizeof(g_cb.clcb));
}

// Returns the engine's own state to its starting values without calling the stack: no
// deregistration, close or cancel is sent. Client handlers are dropped as well, so they must be
// registered again before the next init.
void btapp_gattc_profile_reset() {
  Guard g(g_mu);
  if (g_conn_evt) g_conn_evt->Close();
  if (g_ancs_conn_evt) g_ancs_conn_evt->Close();
  g_conn_evt.reset();
  g_ancs_conn_evt.reset();
  const tBTAPP_GATTC_PROFILE_CLCB blank{};
  for (tBTAPP_GATTC_PROFILE_CLCB& c : g_cb.clcb) c = blank;
  g_cb.registered = 0;
  g_cb.client_if = 0;
  g_cb.users = 0;
  std::memset(g_cb.slots, 0, sizeof(g_cb.slots));
  std::memset(g_cb.ancs_target, 0, BD_ADDR_LEN);
  std::memset(g_cb.bs_target, 0, BD_ADDR_LEN);
  g_cb.isServiceRefresh = 0;
  g_cb.open_status = 0;
  g_cb.ancs_open = 0;
  g_cb.force_bond = 0;
  g_cb.p_evt_cback = nullptr;
  g_cb.p_search_res_cb = nullptr;
  g_cb.p_search_cmpl_cb = nullptr;
  g_cb.p_open_cb = nullptr;
  g_cb.p_write_res_cb = nullptr;
  g_cb.p_read_res_cb = nullptr;
  g_cb.p_notify_cb = nullptr;
  g_cb.p_auth_report = nullptr;
  g_value_receiver = nullptr;
  for (tBTAPP_GATTC_CLIENT& c : g_cb.clients) c = tBTAPP_GATTC_CLIENT{};
}

void btapp_gattc_profile_register_eventcb(tBTAPP_GATTC_PROFILE_EVT_CBACK* p) {
  {
    Guard g(g_mu);
    g_cb.p_evt_cback = p;
    g_value_receiver = p;
  }
  // Called after the lock is released, so the device manager is not entered with g_mu held. A null
  // receiver also withdraws the forwarder.
  btapp_dm_register_value_event_cb(p != nullptr ? forward_value_record : nullptr);
}
void btapp_gattc_profile_register_search_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_search_res_cb = p;
}
void btapp_gattc_profile_register_search_cmpl_cb(tBTAPP_GATTC_PROFILE_CMPL_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_search_cmpl_cb = p;
}
void btapp_gattc_profile_register_open_cb(tBTAPP_GATTC_PROFILE_OPEN_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_open_cb = p;
}
void btapp_gattc_profile_register_write_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_write_res_cb = p;
}
void btapp_gattc_profile_register_read_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_read_res_cb = p;
}
void btapp_gattc_profile_register_notify_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p) {
  Guard g(g_mu);
  g_cb.p_notify_cb = p;
}
void btapp_gattc_profile_register_auth_report(tBTAPP_GATTC_AUTH_REPORT* p) {
  Guard g(g_mu);
  g_cb.p_auth_report = p;
}

// ----- The stack's callback -------------------------------------------------------------------------

void btapp_gattc_profile_cback(UINT8 event, tBTA_GATTC* p_data) {
  Guard g(g_mu);
  switch (event) {
    case BTA_GATTC_REG_EVT:
      // A refused registration leaves registered at 0, so a later init asks again.
      if (p_data->reg_oper.status == BTA_GATT_OK) {
        g_cb.registered = 1;
        g_cb.client_if = p_data->reg_oper.client_if;
      }
      break;
    case BTA_GATTC_DEREG_EVT:
      g_cb.registered = 0;
      g_cb.client_if = 0;
      break;
    case BTA_GATTC_OPEN_EVT:
      on_open(p_data->open);
      break;
    case BTA_GATTC_READ_CHAR_EVT:
    case BTA_GATTC_READ_DESCR_EVT:
      on_read(p_data);
      break;
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT:
      on_write(p_data);
      break;
    case BTA_GATTC_CLOSE_EVT:
      on_close(p_data->close);
      break;
    case BTA_GATTC_SEARCH_CMPL_EVT:
      on_search_cmpl(p_data->search_cmpl);
      break;
    case BTA_GATTC_SEARCH_RES_EVT:
      on_search_res(p_data);
      break;
    case BTA_GATTC_NOTIF_EVT:
      on_notify(p_data);
      break;
    case BTA_GATTC_SRVC_CHG_EVT:
      APPL_TRACE_DEBUG("[AncsStack] service changed");
      break;
    case BTA_GATTC_CFG_MTU_EVT:
      send_profile_event(BTAPP_GATTC_PROFILE_MTU_EVT);
      break;
    default:
      break;
  }
}

// Receives the outcome of the encryption started by end_ancs_walk. A non-zero result arms
// force_bond for the next walk; the report is chosen under the lock and called outside it, as it
// may enter the device manager.
void btapp_gattc_ancs_enc_cback(const BD_ADDR peer, UINT8, UINT8 result) {
  tBTAPP_GATTC_AUTH_REPORT* report;
  {
    Guard g(g_mu);
    if (result != 0) g_cb.force_bond = 1;
    report = g_cb.p_auth_report != nullptr ? g_cb.p_auth_report : default_auth_report;
  }
  report(peer, result == 0);
}

// ----- Connecting -----------------------------------------------------------------------------------

void btapp_gattc_profile_connect(const BD_ADDR bd_addr, BOOLEAN is_direct) {
  UINT8 client_if;
  {
    Guard g(g_mu);
    client_if = g_cb.client_if;
  }
  btapp_gattc_profile_calls.open(client_if, bd_addr, is_direct, kTransportLe);
}

// Opens the ANCS link and blocks until it is settled, ending with one open or open-fail event. An
// open answered with an error is tried again, up to BTAPP_GATTC_ANCS_ATTEMPTS; an unanswered one
// is cancelled and not retried.
void btapp_gattc_profile_connect_ancs(const BD_ADDR bd_addr, BOOLEAN is_direct) {
  std::shared_ptr<host::AutoResetEvent> evt;
  UINT8 client_if;
  {
    Guard g(g_mu);
    bdaddr_copy(g_cb.ancs_target, bd_addr);
    evt = g_ancs_conn_evt;
    client_if = g_cb.client_if;
  }
  bool opened = false;
  for (int attempt = 1; attempt <= BTAPP_GATTC_ANCS_ATTEMPTS; ++attempt) {
    if (attempt > 1) APPL_TRACE_DEBUG("[AncsStack] btapp_gattc_profile_connect_ancs connect retry #%d", attempt - 1);
    {
      Guard g(g_mu);
      g_cb.ancs_open = 0;
    }
    // Discards a signal left by an earlier open, which would otherwise end the wait at once. It
    // must come before the open is sent, or a fast answer could be wiped out.
    if (evt) evt->Reset();
    btapp_gattc_profile_connect(bd_addr, is_direct);
    const bool released = evt && evt->Wait(BTAPP_GATTC_ANCS_ATTEMPT_MS) == host::WaitResult::kSignalled;
    if (!released) {
      btapp_gattc_profile_calls.cancel_open(client_if, bd_addr, is_direct);
      // Gives the cancelled open a bounded time to be answered. The result is not read: even if
      // the link comes up now, opened stays false and the failure event is sent.
      if (evt) {
        evt->Reset();
        evt->Wait(BTAPP_GATTC_CANCEL_WAIT_MS);
      }
      break;
    }
    Guard g(g_mu);
    if (g_cb.ancs_open) {
      opened = true;
      break;
    }
  }
  Guard g(g_mu);
  // Sent with the lock held because the event record is shared with the stack's callback.
  send_profile_event(opened ? BTAPP_GATTC_PROFILE_ANCS_OPEN_EVT : BTAPP_GATTC_PROFILE_ANCS_OPEN_FAIL_EVT);
}

// Opens bs_target and waits once. On a timeout it returns BTAPP_GATTC_OPEN_PENDING and leaves the
// open outstanding, so the caller may go on waiting with btapp_gattc_profile_wait_open or cancel.
INT32 btapp_gattc_profile_connect_ext_no_clear_with_timeout(const BD_ADDR bd_addr, BOOLEAN is_direct,
                                                            UINT32 timeout_ms) {
  std::shared_ptr<host::AutoResetEvent> evt;
  {
    Guard g(g_mu);
    bdaddr_copy(g_cb.bs_target, bd_addr);
    // Set before the open is sent; done afterwards, it could overwrite an answer that had already
    // arrived.
    g_cb.open_status = BTAPP_GATTC_OPEN_PENDING;
    evt = g_conn_evt;
  }
  if (evt) evt->Reset();
  btapp_gattc_profile_connect(bd_addr, is_direct);
  if (evt) evt->Wait(timeout_ms);
  Guard g(g_mu);
  return g_cb.open_status;
}

// The same connect with a fixed time limit, but an unanswered open is cancelled. After a cancel it
// reports pending even if an answer arrives during the short wait.
INT32 btapp_gattc_profile_connect_ext_no_clear(const BD_ADDR bd_addr, BOOLEAN is_direct) {
  const INT32 status = btapp_gattc_profile_connect_ext_no_clear_with_timeout(bd_addr, is_direct, BTAPP_GATTC_BS_OPEN_MS);
  if (status != BTAPP_GATTC_OPEN_PENDING) return status;
  std::shared_ptr<host::AutoResetEvent> evt;
  UINT8 client_if;
  {
    Guard g(g_mu);
    evt = g_conn_evt;
    client_if = g_cb.client_if;
  }
  APPL_TRACE_DEBUG("VRBS_G1: open not answered, cancelling");
  btapp_gattc_profile_calls.cancel_open(client_if, bd_addr, is_direct);
  if (evt) {
    evt->Reset();
    evt->Wait(BTAPP_GATTC_CANCEL_WAIT_MS);
  }
  return BTAPP_GATTC_OPEN_PENDING;
}

// Also hands out the client interface, which a caller needs to cancel the open itself, since a
// timeout here cancels nothing. p_client_if may be null.
INT32 btapp_gattc_profile_connect_ext(const BD_ADDR bd_addr, BOOLEAN is_direct, UINT32 timeout_ms,
                                      UINT8* p_client_if) {
  {
    Guard g(g_mu);
    if (p_client_if != nullptr) *p_client_if = g_cb.client_if;
  }
  return btapp_gattc_profile_connect_ext_no_clear_with_timeout(bd_addr, is_direct, timeout_ms);
}

// Waits on for an open that is still pending. The status is tested after every step, so a signal
// consumed elsewhere delays the answer by one step at most. Whole steps are counted: with a step
// of 100 and a limit of 250, up to three turns run, about 300 ms. A limit of 0 returns the present
// status at once.
INT32 btapp_gattc_profile_wait_open(UINT32 max_ms) {
  std::shared_ptr<host::AutoResetEvent> evt;
  {
    Guard g(g_mu);
    evt = g_conn_evt;
  }
  for (UINT32 waited = 0; waited < max_ms; waited += BTAPP_GATTC_WAIT_STEP_MS) {
    if (evt) {
      evt->Wait(BTAPP_GATTC_WAIT_STEP_MS);
    } else {
      os::GetClock().SleepMs(BTAPP_GATTC_WAIT_STEP_MS);
    }
    Guard g(g_mu);
    if (g_cb.open_status != BTAPP_GATTC_OPEN_PENDING) return g_cb.open_status;
  }
  Guard g(g_mu);
  return g_cb.open_status;
}

// ----- Links and look-ups ---------------------------------------------------------------------------

void btapp_gattc_profile_disconnect(const BD_ADDR bd_addr) {
  UINT16 conn_id;
  {
    Guard g(g_mu);
    tBTAPP_GATTC_PROFILE_CLCB* p = find_by_bda(bd_addr);
    if (p == nullptr) {
      APPL_TRACE_ERROR("[AncsStack] Link already dropped");
      return;
    }
    conn_id = p->conn_id;
  }
  btapp_gattc_profile_calls.close(conn_id);
}

void btapp_gattc_profile_disconnect_ancs() {
  BD_ADDR target;
  {
    Guard g(g_mu);
    bdaddr_copy(target, g_cb.ancs_target);
  }
  btapp_gattc_profile_disconnect(target);
}

// The lock is released on return while the pointer still leads into the engine's table, where
// on_close clears blocks in place. Outside a client handler, btapp_gattc_profile_get_clcb gives a
// copy that cannot change underneath the caller.
tBTAPP_GATTC_PROFILE_CLCB* btapp_gattc_profile_find_clcb_by_bda(const BD_ADDR bd_addr) {
  Guard g(g_mu);
  return find_by_bda(bd_addr);
}

tBTAPP_GATTC_PROFILE_CLCB* btapp_gattc_profile_find_clcb_by_conn_id(UINT16 conn_id) {
  Guard g(g_mu);
  return find_by_conn_id(conn_id);
}

BOOLEAN btapp_gattc_profile_query_clcb_by_bda(const BD_ADDR bd_addr) {
  Guard g(g_mu);
  return find_by_bda(bd_addr) != nullptr;
}

// Copies a block by table position, for walking the table; free positions and indexes out of range
// return FALSE and leave p_out untouched.
BOOLEAN btapp_gattc_profile_get_clcb(int index, tBTAPP_GATTC_PROFILE_CLCB* p_out) {
  if (index < 0 || index >= BTAPP_GATTC_PROFILE_MAX_CLCB) return FALSE;
  Guard g(g_mu);
  if (!g_cb.clcb[index].in_use) return FALSE;
  *p_out = g_cb.clcb[index];
  return TRUE;
}

BOOLEAN btapp_gattc_profile_conn_id_to_bda(UINT16 conn_id, BD_ADDR bd_addr) {
  Guard g(g_mu);
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_conn_id(conn_id);
  if (p == nullptr) return FALSE;
  bdaddr_copy(bd_addr, p->bd_addr);
  return TRUE;
}

// Starts a search for one service and does nothing when the peer is not connected. Its completion
// is counted by on_search_cmpl like any other, so it moves the connection's search step.
void btapp_gattc_profile_discover_service(const BD_ADDR bd_addr, UINT16 uuid16) {
  Guard g(g_mu);
  tBTAPP_GATTC_PROFILE_CLCB* p = find_by_bda(bd_addr);
  if (p == nullptr || p->conn_id == BTA_GATT_INVALID_CONN_ID) return;
  search(p->conn_id, uuid16);
}

// Asks the stack first and records the registration only once it has succeeded. With reg FALSE the
// slot table is left alone, which is why on_close clears each slot itself.
BOOLEAN btapp_gattc_profile_register_notif(const BD_ADDR bd_addr, const tBTA_GATTC_CHAR_ID* p_char_id, BOOLEAN reg) {
  UINT8 client_if;
  {
    Guard g(g_mu);
    client_if = g_cb.client_if;
  }
  // The stack is asked without the engine's lock: the BTU task takes them in the other order.
  if (!reg) return btapp_gattc_profile_calls.deregister_notif(client_if, bd_addr, p_char_id) == BTA_GATT_OK;
  if (btapp_gattc_profile_calls.register_notif(client_if, bd_addr, p_char_id) != BTA_GATT_OK) return FALSE;
  // Without a characteristic there is nothing to store, so on_close will not undo this
  // registration.
  if (p_char_id == nullptr) return TRUE;
  Guard g(g_mu);
  // A repeated registration keeps its one slot, so the close deregisters it once and repeats
  // cannot fill the table.
  for (const NotifySlot& s : g_cb.slots) {
    if (!slot_free(s) && slot_same(s, bd_addr, *p_char_id)) return TRUE;
  }
  for (NotifySlot& s : g_cb.slots) {
    if (slot_free(s)) {
      s.char_id = *p_char_id;
      bdaddr_copy(s.bda, bd_addr);
      return TRUE;
    }
  }
  // A full table: the registration stands, but the close will not take it back.
  return TRUE;
}

void btapp_gattc_send_confirm(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id) {
  btapp_gattc_profile_calls.send_ind_confirm(conn_id, p_char_id);
}

// Withdraws a background connection, and only for a saved device marked as having one. The FALSE
// argument selects the background open rather than a direct one.
void btapp_gattc_profile_remove_bg_dev(const BD_ADDR bd_addr) {
  UINT8 client_if;
  {
    Guard g(g_mu);
    const tBTUI_REM_DEVICE* d = btui_find_device_rec(bd_addr);
    if (d == nullptr || !d->bg_conn) return;
    client_if = g_cb.client_if;
  }
  btapp_gattc_profile_calls.cancel_open(client_if, bd_addr, FALSE);
}

void btapp_gattc_profile_force_bond() {
  Guard g(g_mu);
  g_cb.force_bond = 1;
}

void btapp_gattc_profile_set_service_refresh() {
  Guard g(g_mu);
  g_cb.isServiceRefresh = 1;
}

// A snapshot taken under one lock, so its fields agree with each other; the slot count is worked
// out here by adding 1 for each slot that is not free.
tBTAPP_GATTC_PROFILE_STATE btapp_gattc_profile_state() {
  Guard g(g_mu);
  tBTAPP_GATTC_PROFILE_STATE s{};
  s.registered = g_cb.registered;
  s.client_if = g_cb.client_if;
  s.users = g_cb.users;
  bdaddr_copy(s.ancs_target, g_cb.ancs_target);
  bdaddr_copy(s.bs_target, g_cb.bs_target);
  s.isServiceRefresh = g_cb.isServiceRefresh;
  s.open_status = g_cb.open_status;
  s.ancs_open = g_cb.ancs_open;
  s.force_bond = g_cb.force_bond;
  for (const NotifySlot& n : g_cb.slots) s.notify_slots_used = static_cast<UINT8>(s.notify_slots_used + !slot_free(n));
  return s;
}
