/*
 * Finds a base station by its advertised name, opens, bonds and closes its LE link, and turns the
 * stack's callbacks into blocking calls. An operation resets an event, starts the stack call
 * through bsv2_link_calls and waits; the callback stores its result in g_link under g_mu and then
 * sets the event, so the woken thread reads the outcome from g_link. Bsv2BtInit has to run first:
 * it creates the events and registers the callbacks, and without an event a wait just sleeps its
 * full time. A matched or bonded address is kept as the remembered one, which filters the passkey
 * and bond callbacks and tells Bsv2Disconnect which link to close. BsGattOpen, Bsv2Connect and
 * Bsv2Disconnect hold the base-station session lock from start to end, so they exclude one
 * another.
 */
#include "services/basestation/bsv2_link.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "host/btui_cfg.h"
#include "host/btui_cfg_reader.h"
#include "host/console.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bsv2_client.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"

namespace {

constexpr UINT8 kTransportLe = 2;
constexpr UINT8 kDevTypeLe = 2;
constexpr UINT8 kSecActEncrypt = 1;
// Lies outside what six decimal digits can give (at most 999999), so it can mark "not configured"
// without clashing with a real passkey, 000000 included.
constexpr UINT32 kNoPasskey = 0xFFFFFFFF;
constexpr UINT32 kDisconnectWaitMs = 500;
constexpr UINT32 kStepMs = 100;
// Steps of kStepMs: 100 x 100 ms lets Bsv2CloseAcl wait up to 10 s, and the 30 steps below let
// Bsv2Disconnect wait up to 3 s.
constexpr int kCloseSteps = 100;
constexpr int kDisconnectSteps = 30;
// No result yet. BsGattOpen treats this status as an open that is still pending and waits for it
// again instead of starting another.
constexpr INT32 kOpenNone = -1;
// Stored when the open reported success but the link is down. Being different from kOpenNone, it
// makes the next attempt start a new open.
constexpr INT32 kOpenLinkDown = 133;
// Used twice in BsGattOpen: no open attempt starts with this much time or less left, and the
// service explore gets at least this long.
constexpr INT32 kMinExploreMs = 1000;
constexpr UINT32 kBootWaitMs = 1000;
constexpr UINT32 kDfuDataWaitMs = 1000;
constexpr UINT32 kDfuBootWaitMs = 100;
constexpr UINT32 kRetryWaitMs = 1000;
constexpr UINT8 kLeSearchDuration = 12;  // 1.28 s units
constexpr int kEirNameBuffer = 249;
constexpr char kConfigFileName[] = "btui_cfg.txt";
constexpr char kNamePrefix[] = "LHB-";
// Addresses never reach the service log.
constexpr char kLogAddr[] = "(PII)";

using Event = std::shared_ptr<host::AutoResetEvent>;

// Indexes both Link::explore and g_explore_evt; kExplores is the count and has to stay last.
enum Explore { kControl, kDfuControl, kBoot, kDfuData, kExplores };

// Everything the callbacks share with the waiting thread; guarded by g_mu, never across a wait.
struct Link {
  // The exact name being searched for; empty matches no device. The extra byte keeps it terminated
  // after a copy of BSV2_NAME_MAX characters.
  char target[BSV2_NAME_MAX + 1] = {};
  // Set by a name match in Bsv2SearchCb or by Remember before a bond; it stays after the link
  // closes, and a later match or bond replaces it.
  BD_ADDR remembered = {};
  bool remembered_valid = false;
  bool found = false;
  // One-shot request: whichever wait takes it first clears it, so one request ends one operation.
  bool reset = false;
  UINT16 mtu = 0;
  // Gate for Bsv2SearchResCb: services reported while this is false are not added to the table.
  bool explore_in_progress = false;
  bool explore_done = false;
  UINT8 explore[kExplores] = {};
  // 1 for success, 0 for failure or no answer yet, the reverse of the stack's result, where 0 is
  // success.
  UINT8 enc_result = 0;
  bool passkey_requested = false;
  bool bond_done = false;
  bool forget_pending = false;  // a bond made without the passkey, to be undone once the link is down
  UINT8 bond_result = 0;
  UINT8 bond_reason = 0;
  UINT32 passkey = kNoPasskey;
  int db_count = 0;
  Bsv2GattDbEntry db[BSV2_GATT_DB_MAX] = {};
};
os::Mutex g_mu;
Link g_link;
// Created once: search-cancel complete, passkey request, bond complete, encryption, search
// complete (the explore), link down; the explore events by Bsv2BtInit; the "control or DFU
// control explored" event that the connect waits on.
Event g_cancel_evt, g_passkey_evt, g_bond_evt, g_enc_evt, g_search_cmpl_evt, g_disc_evt, g_mode_evt;
Event g_explore_evt[kExplores];
// Atomic so that the hook can be exchanged while a link-down callback runs on another thread.
std::atomic<void (*)(const BD_ADDR)> g_link_lost{nullptr};

// Copies the shared pointer under the lock, so the event object outlives a wait even if
// bsv2_link_reset drops the global one meanwhile.
Event Get(const Event& e) {
  std::lock_guard<os::Mutex> g(g_mu);
  return e;
}
void Reset(const Event& e) {
  if (e) e->Reset();
}
// Without an event it sleeps the full time and reports a time-out, so loops built on it keep their
// pace. Callers here ignore the result and look at g_link or acl_up instead, because a signal
// alone does not say what happened.
bool Wait(const Event& e, UINT32 ms) {
  if (!e) {
    os::GetClock().SleepMs(ms);
    return false;
  }
  return e->Wait(ms) == host::WaitResult::kSignalled;
}
void Set(const Event& e) {
  if (e) e->Set();
}
UINT64 Now() { return os::GetClock().NowMs(); }
bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Takes the reset request, if any.
bool TakeReset() {
  // Read and clear happen under one lock, so two waiting threads cannot both act on the same
  // request.
  std::lock_guard<os::Mutex> g(g_mu);
  const bool r = g_link.reset;
  g_link.reset = false;
  return r;
}

// The line on the console; in the service log with the address masked (`logged`, when given).
void Print(const char* line, const char* logged = nullptr) {
  VrbsLog("%s", logged != nullptr ? logged : line);
  std::string text = line;
  text += "\n";
  bsv2_link_calls.print(text.c_str());
}

// Elapsed time since `*ref`, which becomes now.
INT32 Elapsed(UINT64* ref) {
  // Moving the reference leaves no gap between successive calls: with *ref at 1000 and the clock
  // at 1250 it returns 250, and the next call counts from 1250.
  const UINT64 now = Now();
  const UINT64 d = now - *ref;
  *ref = now;
  return static_cast<INT32>(d);
}

// An address type of -1 means none was given. Intervals are in units of 1.25 ms (6 is 7.5 ms, 40
// is 50 ms) and the supervision time-out in units of 10 ms (3200 is 32 s). 24/40/100 passes;
// 24/12/100 fails because the maximum is below the minimum.
bool ParamsInRange(int addr_type, int con_min, int con_max, int sv_to) {
  return addr_type != -1 && con_min >= 6 && con_min <= 40 && con_max >= 6 && con_max <= 40 && con_max >= con_min &&
         sv_to >= 10 && sv_to <= 3200;
}
// Values out of range are skipped as a set without an error, and the open then goes ahead without
// them. The 0 passed with the intervals is the slave latency.
void ApplyParams(const BD_ADDR a, int addr_type, int con_min, int con_max, int sv_to) {
  if (!ParamsInRange(addr_type, con_min, con_max, sv_to)) return;
  VrbsLog("Set connection interval(%d, %d)(addr_type %d), sv_to = %d", con_min, con_max, addr_type, sv_to);
  bsv2_link_calls.add_ble_device(a, static_cast<UINT8>(addr_type));
  bsv2_link_calls.set_pref_conn_params(a, static_cast<UINT16>(con_min), static_cast<UINT16>(con_max), 0,
                                       static_cast<UINT16>(sv_to));
}

void StartSearch(const tBTM_INQ_PARMS& params) { bsv2_link_calls.search(&params, Bsv2SearchCb); }

// Cancels any search and waits for its end (at most 200 ms).
void CancelSearch() {
  // The event is reset before the cancel is issued; the other way round, a quick completion could
  // be wiped and the wait would run its full time.
  const Event e = Get(g_cancel_evt);
  Reset(e);
  bsv2_link_calls.search_cancel();
  Wait(e, BSV2_CANCEL_WAIT_MS);
}

// Stores the result before signalling, so a woken thread finds it. Only the two control explores
// also set the mode event; for the others `mode` stays null, which Set ignores. Both events are
// set after g_mu is released, so the woken thread does not run straight into the lock.
void ExploreCb(Explore which, UINT8 result) {
  Event e, mode;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.explore[which] = result;
    e = g_explore_evt[which];
    if (which == kControl || which == kDfuControl) mode = g_mode_evt;
  }
  Set(e);
  Set(mode);
}
void ControlEx(UINT8 result) {
  VrbsLog("Bsv2ControlExCompleteCb result = %d", result);
  ExploreCb(kControl, result);
}
void BootEx(UINT8 result) {
  VrbsLog("%s result = %d", "Bsv2BootExCompleteCb", result);
  ExploreCb(kBoot, result);
}
void DfuControlEx(UINT8 result) {
  VrbsLog("%s result = %d", "Bsv2DfuControlExCompleteCb", result);
  ExploreCb(kDfuControl, result);
}
void DfuDataEx(UINT8 result) {
  VrbsLog("%s result = %d", "Bsv2DfuDataExCompleteCb", result);
  ExploreCb(kDfuData, result);
}

// `upper16` changes the digit case of 16-bit UUIDs only. A 16-bit 0x180a after the head "X: "
// gives "X: 0x180A" with it and "X: 0x180a" without.
void UuidText(const tBT_UUID& u, const char* head, bool upper16, char* out, size_t cap) {
  if (u.len == 2) {
    std::snprintf(out, cap, upper16 ? "%s0x%04X" : "%s0x%04x", head, u.uu.uuid16);
  } else if (u.len == 4) {
    std::snprintf(out, cap, "%s0x%08X", head, static_cast<unsigned>(u.uu.uuid32));
  } else {
    // The 128-bit form is stored least significant byte first, so byte 15 is printed first.
    // snprintf returns the length it wanted, not what it wrote, so the loop stops once n reaches
    // cap; otherwise cap - n would wrap to a huge size.
    int n = std::snprintf(out, cap, "%s0x", head);
    for (int i = 15; i >= 0 && n > 0 && static_cast<size_t>(n) < cap; --i) {
      n += std::snprintf(out + n, cap - n, "%02X", u.uu.uuid128[i]);
    }
  }
}

// ----- Defaults of the calls --------------------------------------------------------------------
BOOLEAN DefaultAclUp(const BD_ADDR a) { return BTM_IsAclConnectionUp(a, kTransportLe); }
void DefaultSearch(const tBTM_INQ_PARMS* p, tBTA_DM_SEARCH_CBACK* cb) { BTA_DmSearch(p, 0, cb); }
INT32 DefaultOpen(const BD_ADDR a, UINT32 ms, UINT8* p_client_if) {
  return btapp_gattc_profile_connect_ext(a, TRUE, ms, p_client_if);
}
INT32 DefaultOpenNoClear(const BD_ADDR a) { return btapp_gattc_profile_connect_ext_no_clear(a, TRUE); }
void DefaultCancelOpen(UINT8 client_if, const BD_ADDR a) { BTA_GATTC_CancelOpen(client_if, a, TRUE); }
void DefaultCloseAcl(const BD_ADDR a) { BTA_DmCloseACL(a, FALSE, kTransportLe); }
void DefaultAddDevice(const BD_ADDR a, UINT8 addr_type) { BTA_DmAddBleDevice(a, addr_type, kDevTypeLe); }
void DefaultDeleteKeys(const BD_ADDR a) { BTM_SecDeleteDevice(a); }
void DefaultRemove(const BD_ADDR a) { BTA_DmRemoveDevice(a); }
void DefaultEncrypt(const BD_ADDR a) { BTA_DmSetEncryption(a, kTransportLe, Bsv2EncCback, kSecActEncrypt); }
void DefaultBond(const BD_ADDR a) { BTA_DmBondByTransport(a, kTransportLe); }
void DefaultPasskeyReply(const BD_ADDR a, UINT32 passkey) { BTA_DmBlePasskeyReply(a, TRUE, passkey); }
void DefaultPrint(const char* text) { host::ConsoleWrite(text); }
void DefaultForget(const BD_ADDR a) {
  btui_delete_device(a);
  BTA_DmRemoveDevice(a);
}

// Undoes a bond the station made without the passkey, once its link is down.
void ForgetIfPending(const BD_ADDR a) {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Only the remembered address can be the one that bonded without the passkey, since Bsv2Bond
    // remembers it before it starts the bond.
    if (!g_link.forget_pending || !SameAddr(a, g_link.remembered)) return;
  }
  // With the link still up the flag stays set, and a later call from Bsv2CloseAcl, Bsv2Disconnect
  // or the retry path of Bsv2Connect does the removal. g_mu is not held here, as the stack is
  // called.
  if (bsv2_link_calls.acl_up(a)) return;
  VrbsLog("Bond made without the passkey removed");
  bsv2_link_calls.forget(a);
  std::lock_guard<os::Mutex> g(g_mu);
  g_link.forget_pending = false;
}

}  // namespace

tBSV2_LINK_CALLS bsv2_link_calls;

void bsv2_link_reset_calls() {
  tBSV2_LINK_CALLS& c = bsv2_link_calls;
  c.acl_up = DefaultAclUp;
  c.search = DefaultSearch;
  c.search_cancel = BTA_DmSearchCancel;
  c.open = DefaultOpen;
  c.wait_open = btapp_gattc_profile_wait_open;
  c.open_no_clear = DefaultOpenNoClear;
  c.cancel_open = DefaultCancelOpen;
  c.gatt_close = btapp_gattc_profile_disconnect;
  c.close_acl = DefaultCloseAcl;
  c.add_ble_device = DefaultAddDevice;
  c.set_pref_conn_params = BTA_DmSetBlePrefConnParams;
  c.delete_keys = DefaultDeleteKeys;
  c.remove_device = DefaultRemove;
  c.set_encryption = DefaultEncrypt;
  c.bond = DefaultBond;
  c.passkey_reply = DefaultPasskeyReply;
  c.bs_disconnect = BsDisconnect;
  c.forget = DefaultForget;
  c.print = DefaultPrint;
}

namespace {
// Fills the call table during static initialisation, before main runs. It has to stand below the
// definition of bsv2_link_calls, as initialisation within one source file follows the order of
// definition.
const bool g_calls_set = (bsv2_link_reset_calls(), true);
}

// Afterwards there are no events, no passkey and no remembered address, so Bsv2BtInit and
// Bsv2LoadPasskey are needed again before the link is used. The call table and the link-lost hook
// are left as they are.
void bsv2_link_reset() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (Event* e : {&g_cancel_evt, &g_passkey_evt, &g_bond_evt, &g_enc_evt, &g_search_cmpl_evt, &g_disc_evt,
                   &g_mode_evt, &g_explore_evt[0], &g_explore_evt[1], &g_explore_evt[2], &g_explore_evt[3]}) {
    if (*e) (*e)->Close();
    e->reset();
  }
  g_link = Link{};
}

// ----- Settings ---------------------------------------------------------------------------------

bool Bsv2SetPasskey(const char* digits) {
  // Null or empty text unsets the passkey and counts as success. Refused text also unsets it, so
  // an earlier passkey does not survive a bad setting. "012345" is stored as 12345, since base 10
  // ignores the leading zero; "12a4" is refused.
  UINT32 value = kNoPasskey;
  bool ok = true;
  if (digits != nullptr && digits[0] != '\0') {
    const size_t len = std::strlen(digits);
    ok = len <= static_cast<size_t>(BSV2_PASSKEY_DIGITS);
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 0x7F can have.
    for (size_t i = 0; ok && i < len; ++i) ok = std::isdigit(static_cast<unsigned char>(digits[i])) != 0;
    if (ok) value = static_cast<UINT32>(std::strtoul(digits, nullptr, 10));
  }
  if (!ok) WriteServiceLog("[BSV2] [ERR] %s refused: not 1 to 6 decimal digits\n", BSV2_PASSKEY_KEY);
  std::lock_guard<os::Mutex> g(g_mu);
  g_link.passkey = ok ? value : kNoPasskey;
  return ok;
}

void Bsv2LoadPasskey() {
  std::string content;
  btui_cfg_load_file(host::ExecutableFolder() + kConfigFileName, &content);
  const BtuiCfgScanner scan(content.data(), content.size());
  // Room for a longer text than a passkey, so that one too long is refused rather than cut.
  char text[32] = {};
  if (!scan.ReadText(BSV2_PASSKEY_KEY, text, sizeof(text))) {
    // A configuration without the key drops any passkey set before, rather than keeping the old
    // one.
    Bsv2SetPasskey(nullptr);
    VrbsLog("Bsv2 passkey missing");
    return;
  }
  VrbsLog(Bsv2SetPasskey(text) ? "Bsv2 passkey set" : "Bsv2 passkey missing");
}

// ----- Set-up and state -------------------------------------------------------------------------

void Bsv2BtInit() {
  {
    // The events exist before the callbacks are registered, so a callback that fires at once finds
    // something to signal. Only missing events are created: a second call must not replace one
    // that a thread is waiting on.
    std::lock_guard<os::Mutex> g(g_mu);
    for (Event* e : {&g_cancel_evt, &g_passkey_evt, &g_bond_evt, &g_enc_evt, &g_search_cmpl_evt, &g_disc_evt,
                     &g_mode_evt, &g_explore_evt[0], &g_explore_evt[1], &g_explore_evt[2], &g_explore_evt[3]}) {
      if (!*e) *e = host::AutoResetEvent::Create();
    }
  }
  btapp_gattc_profile_register_search_res_cb(Bsv2SearchResCb);
  btapp_gattc_profile_register_search_cmpl_cb(Bsv2SearchCmplCb);
  btapp_gattc_profile_register_open_cb(Bsv2OpenMtuCb);
  btapp_bsv2_register_control_explore_cb(ControlEx);
  btapp_bsv2_register_boot_explore_cb(BootEx);
  btapp_bsv2_register_dfu_control_explore_cb(DfuControlEx);
  btapp_bsv2_register_dfu_data_explore_cb(DfuDataEx);
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_BSV2, btapp_bsv2_client());
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_BSV2_FOTA, btapp_bsv2_fota_client());
  btapp_dm_register_ble_passkey_req_cb(Bsv2PasskeyReqCb);
  bsv2_link_hooks.bond_complete = Bsv2BondCompleteCb;
  bsv2_link_hooks.disconnect_complete = Bsv2DisconnectCompleteCb;
}

// Needs four readable bytes, least significant first: {0x78, 0x56, 0x34, 0x12} gives
// "LHB-12345678". That is 12 characters and the terminator, within the 16-byte buffer.
std::string Bsv2NameOfSerial(const UINT8* sn) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%02X%02X%02X%02X", kNamePrefix, sn[3], sn[2], sn[1], sn[0]);
  return name;
}

// Hands out a snapshot taken under the lock, so callers can go through it while callbacks change
// the table. `out` needs room for `max` entries.
int Bsv2GattDbCopy(Bsv2GattDbEntry* out, int max) {
  std::lock_guard<os::Mutex> g(g_mu);
  const int n = g_link.db_count < max ? g_link.db_count : max;
  for (int i = 0; i < n; ++i) out[i] = g_link.db[i];
  return n;
}

// `out` is written in either case; when the result is false it holds the all-zero address.
bool Bsv2RememberedAddress(BD_ADDR out) {
  std::lock_guard<os::Mutex> g(g_mu);
  std::memcpy(out, g_link.remembered, BD_ADDR_LEN);
  return g_link.remembered_valid;
}

// Only raises the flag and wakes nobody, so it is noticed at the next check: after the current
// search step in Bsv2SearchByName, or within about 100 ms during the service explore.
void Bsv2RequestReset() {
  std::lock_guard<os::Mutex> g(g_mu);
  g_link.reset = true;
}

// Discards a request left over from earlier, which would otherwise end the next operation as soon
// as it looks.
void Bsv2ClearReset() { TakeReset(); }

void Bsv2GattDbClear() {
  std::lock_guard<os::Mutex> g(g_mu);
  g_link.db_count = 0;
}

// The hook runs on the thread that delivers the link-down callback; null removes it.
void Bsv2SetLinkLostHook(void (*hook)(const BD_ADDR bd_addr)) { g_link_lost.store(hook); }

// ----- Callbacks --------------------------------------------------------------------------------

void Bsv2SearchCb(UINT8 event, tBTA_DM_SEARCH* p_data) {
  if (event == BTA_DM_INQ_RES_EVT && p_data != nullptr) {
    char name[kEirNameBuffer + 1] = {};
    // The buffer is one byte longer than the size passed and starts zeroed, so the name is
    // terminated however long it is. A report without EIR data leaves it empty.
    if (p_data->inq_res.p_eir != nullptr) btapp_dm_get_eir_name(name, p_data->inq_res.p_eir, kEirNameBuffer);
    bool match;
    {
      std::lock_guard<os::Mutex> g(g_mu);
      const size_t len = std::strlen(g_link.target);
      // Length and bytes must both agree: the target "LHB-1234" does not match a station named
      // "LHB-12345678". The len > 0 test keeps nameless devices from matching an empty target.
      match = len > 0 && strnlen(name, sizeof(name)) == len && std::memcmp(name, g_link.target, len) == 0;
      if (match) {
        std::memcpy(g_link.remembered, p_data->inq_res.bd_addr, BD_ADDR_LEN);
        g_link.remembered_valid = true;
        g_link.found = true;
      }
    }
    if (match) {
      // Ending the search early leads to the cancel-complete event, and that is what wakes the
      // searching thread. The call is made after g_mu is released.
      bsv2_link_calls.search_cancel();
      VrbsLog("Device Match! RSSI: %d", p_data->inq_res.rssi);
    }
  } else if (event == BTA_DM_INQ_CMPL_EVT) {
    // A search that ends by itself is cancelled as well, because only the cancel-complete event
    // signals g_cancel_evt.
    bsv2_link_calls.search_cancel();
  } else if (event == BTA_DM_SEARCH_CANCEL_CMPL_EVT) {
    Set(Get(g_cancel_evt));
  }
}

void Bsv2EncCback(const BD_ADDR, UINT8, UINT8 result) {
  if (result == 0) {
    VrbsLog("Bsv2EncCback success");
  } else {
    VrbsLog("Bsv2EncCback fail. result = %d", result);
  }
  Event e;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.enc_result = result == 0 ? 1 : 0;
    e = g_enc_evt;
  }
  Set(e);
}

void Bsv2PasskeyReqCb(const tBTA_DM_SEC* p_data) {
  if (p_data == nullptr) return;
  Event e;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Requests for other devices are ignored. The callback only records the request; the reply is
    // sent by the thread waiting in Bsv2Bond.
    if (!g_link.remembered_valid || !SameAddr(p_data->ble_peer, g_link.remembered)) return;
    g_link.passkey_requested = true;
    e = g_passkey_evt;
  }
  VrbsLog("%s", "Bsv2PasskeyReqCb");
  Set(e);
}

void Bsv2BondCompleteCb(const BD_ADDR bd_addr, UINT8 success, UINT8 reason) {
  Event e;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Compares with the remembered address, so Remember has to be called before the bond starts or
    // its completion would be dropped.
    if (!g_link.remembered_valid || !SameAddr(bd_addr, g_link.remembered)) return;
    g_link.bond_done = true;
    g_link.bond_result = success;
    g_link.bond_reason = reason;
    e = g_bond_evt;
  }
  VrbsLog("%s result: %d, fail reason: 0x%02X", "Bsv2BondCompleteCb", success, reason);
  Set(e);
}

void Bsv2DisconnectCompleteCb(const BD_ADDR bd_addr) {
  // The event carries no address, so the wait loops in Bsv2CloseAcl and Bsv2Disconnect check
  // acl_up for their own station after each wake. The hook does get the address.
  Set(Get(g_disc_evt));
  if (auto* hook = g_link_lost.load()) hook(bd_addr);
}

void Bsv2SearchCmplCb() {
  Event e;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // The flag outlasts the event, so BsGattOpen notices an explore that finished before it began
    // to wait.
    g_link.explore_done = true;
    e = g_search_cmpl_evt;
  }
  Set(e);
}

void Bsv2OpenMtuCb(UINT16 mtu) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_link.mtu = mtu;
}

void Bsv2SearchResCb(tBTA_GATTC* p_data) {
  if (p_data == nullptr) return;
  const tBTA_GATTC_SRVC_RES& r = p_data->srvc_res;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Reports outside an explore are ignored, as are reports once the table is full.
    if (!g_link.explore_in_progress || g_link.db_count >= BSV2_GATT_DB_MAX) return;
    // The engine's filtered searches report a service again: it is one service.
    for (int i = 0; i < g_link.db_count; ++i) {
      const Bsv2GattDbEntry& e = g_link.db[i];
      if (e.kind == BSV2_DB_SERVICE && e.conn_id == r.conn_id &&
          std::memcmp(&e.srvc_id, &r.service_uuid, sizeof(e.srvc_id)) == 0) {
        return;
      }
    }
  }
  // The walk asks the stack's cache, without our lock.
  std::vector<Bsv2GattDbEntry> found;
  // The returned reference is valid only until the next add, which may move the vector's storage;
  // fill the entry in before adding another.
  auto add = [&](int kind) -> Bsv2GattDbEntry& {
    found.emplace_back();
    Bsv2GattDbEntry& e = found.back();
    std::memset(&e, 0, sizeof(e));
    e.conn_id = r.conn_id;
    e.kind = kind;
    e.srvc_id = r.service_uuid;
    return e;
  };
  // Rows go in depth first: the service, then each characteristic followed by its own descriptors.
  // A service with two characteristics, the first having one descriptor, gives service,
  // characteristic, descriptor, characteristic: four rows.
  add(BSV2_DB_SERVICE);
  tBTA_GATTC_CHAR_ID ch;
  UINT8 prop = 0;
  tBTA_GATT_STATUS st = bsv2_client_calls.get_first_char(r.conn_id, &r.service_uuid, nullptr, &ch, &prop);
  while (st == BTA_GATT_OK && found.size() < static_cast<size_t>(BSV2_GATT_DB_MAX)) {
    add(BSV2_DB_CHAR).char_id = ch;
    tBTA_GATTC_CHAR_DESCR_ID d;
    tBTA_GATT_STATUS ds = bsv2_client_calls.get_first_descr(r.conn_id, &ch, nullptr, &d);
    while (ds == BTA_GATT_OK && found.size() < static_cast<size_t>(BSV2_GATT_DB_MAX)) {
      Bsv2GattDbEntry& e = add(BSV2_DB_DESCR);
      e.char_id = ch;
      e.descr_id = d;
      // The start point is copied because the call writes its result into `d`; otherwise input and
      // output would be the same object. The characteristic walk below does the same with `ch`.
      const tBTA_GATTC_CHAR_DESCR_ID start = d;
      ds = bsv2_client_calls.get_next_descr(r.conn_id, &start, nullptr, &d);
    }
    const tBTA_GATTC_CHAR_ID start = ch;
    st = bsv2_client_calls.get_next_char(r.conn_id, &start, nullptr, &ch, &prop);
  }
  std::lock_guard<os::Mutex> g(g_mu);
  // The explore may have ended while the cache was walked without the lock; the rows are then
  // dropped, so they cannot appear in a table already closed or cleared.
  if (!g_link.explore_in_progress) return;
  for (const Bsv2GattDbEntry& e : found) {
    if (g_link.db_count >= BSV2_GATT_DB_MAX) break;
    Bsv2GattDbEntry& slot = g_link.db[g_link.db_count];
    slot = e;
    // Gives the row its own position as index and then counts it; rows beyond BSV2_GATT_DB_MAX are
    // left out.
    slot.index = g_link.db_count++;
  }
}

// ----- Operations -------------------------------------------------------------------------------

bool Bsv2SearchByName(const char* name, int scan_time, char out_addr[13]) {
  // The clock starts before the old search is cancelled, so that wait is charged to the scan time
  // as well.
  UINT64 ref = Now();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    std::memset(g_link.target, 0, sizeof(g_link.target));
    // A longer name is cut to BSV2_NAME_MAX characters. A null name leaves the target empty, so
    // nothing matches and the search runs its full time.
    if (name != nullptr) std::strncpy(g_link.target, name, BSV2_NAME_MAX);
  }
  CancelSearch();
  tBTM_INQ_PARMS params;
  std::memset(&params, 0, sizeof(params));
  params.mode = BTUI_INQ_MODE_BLE_GENERAL;
  // One unit is 1.28 s; the loop below starts such short searches again and again until the time
  // is used up.
  params.duration = 1;
  params.max_resps = 255;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.found = false;
  }
  VrbsLog("Start search...");
  // Computed in 64 bits so that a large scan time cannot overflow. Zero or less skips the loop,
  // and the result is then false.
  int64_t remaining = scan_time > 0 ? static_cast<int64_t>(scan_time) * BSV2_SEARCH_UNIT_MS : 0;
  const Event e = Get(g_cancel_evt);
  auto found = [] {
    std::lock_guard<os::Mutex> g(g_mu);
    return g_link.found;
  };
  while (remaining > 0 && !found()) {
    // A reset ends only the loop: the found flag is still checked at the end, so a station matched
    // just before is reported.
    if (TakeReset()) break;
    Reset(e);
    StartSearch(params);
    Wait(e, static_cast<UINT32>(remaining < BSV2_SEARCH_STEP_MS ? remaining : BSV2_SEARCH_STEP_MS));
    // Charges the measured time rather than the nominal step, as a wait often ends early when the
    // short search completes.
    remaining -= Elapsed(&ref);
  }
  VrbsLog("Search end");
  CancelSearch();
  std::lock_guard<os::Mutex> g(g_mu);
  if (!g_link.found) return false;
  const UINT8* a = g_link.remembered;
  // Twelve digits and the terminator fill the 13 bytes, first address byte first. The buffer is
  // left untouched when nothing was found.
  std::snprintf(out_addr, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return true;
}

// False means that the link is still up after the wait or that a reset was requested, and the
// request is used up here. The budget may be null; it is charged a full 100 ms per step even if a
// step ends early, and it can go below zero.
bool Bsv2CloseAcl(const BD_ADDR bd_addr, INT32* p_budget_ms) {
  if (bsv2_link_calls.acl_up(bd_addr)) {
    VrbsLog("ACL is up, close it");
    const Event e = Get(g_disc_evt);
    Reset(e);
    bsv2_link_calls.close_acl(bd_addr);
    // acl_up is checked at every step, since the event may have been set by another device's
    // disconnect.
    for (int i = 0; i < kCloseSteps && bsv2_link_calls.acl_up(bd_addr); ++i) {
      Wait(e, kStepMs);
      if (p_budget_ms != nullptr) *p_budget_ms -= static_cast<INT32>(kStepMs);
    }
  }
  if (bsv2_link_calls.acl_up(bd_addr)) {
    VrbsLog("Close ACL timeout");
    return false;
  }
  ForgetIfPending(bd_addr);
  return !TakeReset();
}

// Returns 0 once the link is open, even if the service explore then times out, in which case the
// table is empty. Otherwise it returns the last open status, or -1 if there was none. `p_mtu` may
// be null and reads 0 until an open succeeds.
INT32 BsGattOpen(const BD_ADDR bd_addr, INT32 budget_ms, const char*, int addr_type, int con_min, int con_max,
                 int sv_to, UINT16* p_mtu) {
  // The engine's base-station open is one per process: no first-generation session meanwhile.
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  INT32 status = kOpenNone;
  int attempts = 0;
  INT32 remaining = budget_ms;
  if (p_mtu != nullptr) *p_mtu = 0;
  UINT64 ref = Now();
  ApplyParams(bd_addr, addr_type, con_min, con_max, sv_to);
  const Event cmpl = Get(g_search_cmpl_evt);
  const Event disc = Get(g_disc_evt);
  {
    // The explore is armed before the open because services may already be reported while the open
    // call is still running.
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.db_count = 0;
    g_link.explore_done = false;
    g_link.explore_in_progress = true;
  }
  Reset(cmpl);
  // An old link has to be gone first. If it stays up or a reset came in, the zero budget skips the
  // whole open loop and -1 is returned.
  if (!Bsv2CloseAcl(bd_addr, &remaining)) remaining = 0;
  bool started = false;
  UINT8 client_if = 0;
  bool opened = false;
  while (remaining > 0) {
    {
      std::lock_guard<os::Mutex> g(g_mu);
      g_link.mtu = 0;
    }
    if (++attempts > BSV2_OPEN_ATTEMPTS) break;
    if (TakeReset()) {
      VrbsLog("Do not wait for connect due to RESET");
      break;
    }
    if (remaining <= kMinExploreMs) {
      VrbsLog("Connect remain_time = %d, stop retry", remaining);
      break;
    }
    // The first pass always opens. If that gives -1, the next pass waits for the same open; any
    // other failure, such as 133, starts a new one.
    if (started && status == kOpenNone) {
      VrbsLog("Check open #%d, remain_time = %d", attempts, remaining);
      status = bsv2_link_calls.wait_open(BSV2_OPEN_MS);
    } else {
      VrbsLog("GATT open #%d, remain_time = %d", attempts, remaining);
      status = bsv2_link_calls.open(bd_addr, BSV2_OPEN_MS, &client_if);
      started = true;
    }
    if (status != 0) {
      VrbsLog("GATT open failed %d", status);
      remaining -= Elapsed(&ref);
      continue;
    }
    {
      std::lock_guard<os::Mutex> g(g_mu);
      if (p_mtu != nullptr) *p_mtu = g_link.mtu;
    }
    if (!bsv2_link_calls.acl_up(bd_addr)) {
      VrbsLog("GATT open success, but link is down. Retry.");
      status = kOpenLinkDown;
      // Clears everything tied to the half-open link: the GATT connection, the keys and the device
      // record. ApplyParams then runs again because the removal takes the added device with it,
      // and the next attempt needs its address type and intervals.
      Reset(disc);
      bsv2_link_calls.gatt_close(bd_addr);
      bsv2_link_calls.delete_keys(bd_addr);
      bsv2_link_calls.remove_device(bd_addr);
      Wait(disc, kDisconnectWaitMs);
      ApplyParams(bd_addr, addr_type, con_min, con_max, sv_to);
      remaining -= Elapsed(&ref);
      continue;
    }
    remaining -= Elapsed(&ref);
    VrbsLog("GATT open success, mtu = %d, remain_time = %d", p_mtu != nullptr ? *p_mtu : 0, remaining);
    opened = true;
    break;
  }
  if (!opened) {
    if (status == 0) status = kOpenNone;
    // Cancels only an open that was started and has no result, with the link not up; after a
    // definite failure status there is nothing pending to cancel.
    if (!bsv2_link_calls.acl_up(bd_addr) && status == kOpenNone && started) {
      VrbsLog("GATT cancel open, client_if = %d", client_if);
      Reset(disc);
      bsv2_link_calls.cancel_open(client_if, bd_addr);
      Wait(disc, BSV2_CANCEL_WAIT_MS);
    }
    // Also takes down a link that came up just as the open was given up. The result is ignored,
    // because failure is returned in any case.
    Bsv2CloseAcl(bd_addr, &remaining);
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.explore_in_progress = false;
    return status;
  }
  // A slow open may have used up nearly all the time: with 300 ms left, the explore still gets
  // 1000 ms, that is ten steps.
  if (remaining < kMinExploreMs) {
    VrbsLog("Extend service explore time to %d ms", kMinExploreMs);
    remaining = kMinExploreMs;
  }
  auto done = [] {
    std::lock_guard<os::Mutex> g(g_mu);
    return g_link.explore_done;
  };
  bool explored = done();
  while (!explored && remaining >= static_cast<INT32>(kStepMs)) {
    if (TakeReset()) {
      // A reset shortens the explore rather than breaking it off: 8000 ms left becomes 1000 ms.
      // The link stays open and 0 is still returned.
      if (remaining > kMinExploreMs) remaining = kMinExploreMs;
      VrbsLog("Do not wait for service explore due to RESET");
    }
    Wait(cmpl, kStepMs);
    explored = done();
    if (explored) break;
    remaining -= static_cast<INT32>(kStepMs);
  }
  if (explored) VrbsLog("Service explore done");
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_link.explore_in_progress = false;
    // A partly filled table is discarded, so readers see either a completed explore or no rows.
    if (!explored) g_link.db_count = 0;
  }
  if (!explored) VrbsLog("Service explore timeout");
  Bsv2DumpGattDb();
  return 0;
}

void Bsv2DumpGattDb() {
  // Works on a copy, so the logging does not hold g_mu. Each row starts with its service line; a
  // characteristic adds one line and a descriptor two.
  std::vector<Bsv2GattDbEntry> db(BSV2_GATT_DB_MAX);
  const int n = Bsv2GattDbCopy(db.data(), BSV2_GATT_DB_MAX);
  VrbsLog("Total handle number: %d", n);
  char line[96];
  for (int i = 0; i < n; ++i) {
    char head[24];
    std::snprintf(head, sizeof head, "[%02d], SRVC: ", i);
    UuidText(db[i].srvc_id.id.uuid, head, true, line, sizeof line);
    VrbsLog("%s", line);
    if (db[i].kind == BSV2_DB_CHAR || db[i].kind == BSV2_DB_DESCR) {
      UuidText(db[i].char_id.char_id.uuid, "      CHAR: ", false, line, sizeof line);
      VrbsLog("%s", line);
    }
    if (db[i].kind == BSV2_DB_DESCR) {
      UuidText(db[i].descr_id.descr_id.uuid, "      DESC: ", false, line, sizeof line);
      VrbsLog("%s", line);
    }
  }
}

namespace {

// Step 1 of both bonds: encryption with the keys of an earlier bond.
bool Encrypt(const BD_ADDR bd_addr, const char* who) {
  VrbsLog("%s Set encryption", who);
  const Event e = Get(g_enc_evt);
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // The old result and the old signal are both cleared before the request, so a time-out reads
    // as failure and not as an earlier success.
    g_link.enc_result = 0;
  }
  Reset(e);
  bsv2_link_calls.set_encryption(bd_addr);
  Wait(e, BSV2_ENC_WAIT_MS);
  std::lock_guard<os::Mutex> g(g_mu);
  return g_link.enc_result == 1;
}

// Has to run before the bond call: the passkey and bond callbacks compare with this address, and
// clearing the flags later could wipe an answer that came quickly.
void Remember(const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> g(g_mu);
  std::memcpy(g_link.remembered, bd_addr, BD_ADDR_LEN);
  g_link.remembered_valid = true;
  g_link.passkey_requested = false;
  g_link.bond_done = false;
  g_link.bond_result = 0;
  g_link.bond_reason = 0;
}

UINT8 WaitBond(UINT8* p_reason) {
  // After a time-out bond_done is still false, so the result is 0, the same as for a refused bond.
  Wait(Get(g_bond_evt), BSV2_BOND_WAIT_MS);
  std::lock_guard<os::Mutex> g(g_mu);
  if (p_reason != nullptr) *p_reason = g_link.bond_reason;
  return g_link.bond_done ? g_link.bond_result : 0;
}

}  // namespace

// Returns 1 at once when keys from an earlier bond encrypt the link; `p_reason`, which may be
// null, is then not written. Otherwise a bond counts only if the station asked for the passkey.
UINT8 Bsv2Bond(const BD_ADDR bd_addr, UINT32 passkey, UINT8* p_reason) {
  if (Encrypt(bd_addr, "Bsv2Bond")) return 1;
  if (passkey == kNoPasskey) {
    VrbsLog("Bsv2Bond: passkey not configured, no passkey bond");
    if (p_reason != nullptr) *p_reason = BSV2_REASON_NO_PASSKEY;
    return 0;
  }
  VrbsLog("Bsv2Bond: start the passkey bond (passkey set)");
  Remember(bd_addr);
  const Event pk = Get(g_passkey_evt);
  const Event bond = Get(g_bond_evt);
  Reset(pk);
  Reset(bond);
  bsv2_link_calls.bond(bd_addr);
  Wait(pk, BSV2_PASSKEY_WAIT_MS);
  bool requested;
  bool bonded_anyway;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Both flags are read under one lock, so the decision below rests on a single moment.
    requested = g_link.passkey_requested;
    bonded_anyway = g_link.bond_done && g_link.bond_result != 0;
  }
  if (!requested) {
    // A station that bonds without the passkey is not kept: its keys would let later links skip
    // the passkey. The stack keeps a connected device's record, so it goes with the link.
    if (bonded_anyway) {
      VrbsLog("Bsv2Bond: bonded without the passkey, not kept");
      {
        std::lock_guard<os::Mutex> g(g_mu);
        g_link.forget_pending = true;
      }
      // While the link is up this does nothing but leave the removal pending; it is carried out
      // once the link has been closed.
      ForgetIfPending(bd_addr);
    }
    if (p_reason != nullptr) *p_reason = BSV2_REASON_NO_PASSKEY;
    return 0;
  }
  VrbsLog("Send BLE passkey");
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Clears any completion recorded before the passkey was sent, so WaitBond accepts only one
    // that arrives after the reply.
    g_link.bond_done = false;
    g_link.bond_result = 0;
  }
  Reset(bond);
  bsv2_link_calls.passkey_reply(bd_addr, passkey);
  return WaitBond(p_reason);
}

// The bond without a passkey: if the station asks for one, the request is only recorded and not
// answered here.
UINT8 BondJustWork(const BD_ADDR bd_addr, UINT8* p_reason) {
  if (Encrypt(bd_addr, "BondJustWork")) return 1;
  VrbsLog("Start to bond");
  Remember(bd_addr);
  Reset(Get(g_bond_evt));
  bsv2_link_calls.bond(bd_addr);
  return WaitBond(p_reason);
}

UINT16 Bsv2ReadChannel(const BD_ADDR bd_addr, UINT8* out) {
  VrbsLog("%s", "Bsv2ReadChannel");
  UINT8 value[BSV2_VALUE_LEN] = {};
  const UINT16 len = btapp_bsv2_read_channel(bd_addr, value);
  char hex[2 * BSV2_VALUE_LEN + 1];
  // Each call writes two digits and a terminator, which the next call overwrites; the array's
  // extra byte holds the last one. All BSV2_VALUE_LEN bytes are logged whatever the length read,
  // with zeros where nothing was filled in.
  for (int i = 0; i < BSV2_VALUE_LEN; ++i) std::snprintf(hex + 2 * i, 3, "%02X", value[i]);
  VrbsLog("Bsv2ReadChannel len = %d, %s", len, hex);
  // `out` has to hold BSV2_VALUE_LEN bytes, as the whole value is copied even when the read
  // returns less.
  std::memcpy(out, value, BSV2_VALUE_LEN);
  return len;
}

namespace {
UINT8 Logged(const char* name, UINT8 result) {
  VrbsLog("%s result = %d", name, result);
  return result;
}
}  // namespace

UINT8 Bsv2WriteChannel(const BD_ADDR bd_addr, const UINT8* data) {
  VrbsLog("%s", "Bsv2WriteChannel");
  return Logged("Bsv2WriteChannel", btapp_bsv2_write_channel_point(bd_addr, data));
}
UINT8 Bsv2WritePower(const BD_ADDR bd_addr, const UINT8* data) {
  VrbsLog("%s", "Bsv2WritePower");
  return Logged("Bsv2WritePower", btapp_bsv2_write_power_point(bd_addr, data));
}
UINT8 Bsv2WriteDfuControl(const BD_ADDR bd_addr, const UINT8* data) {
  VrbsLog("%s", "Bsv2WriteDfuControl");
  return Logged("Bsv2WriteDfuControl", btapp_bsv2_write_dfu_control_point(bd_addr, data));
}
UINT8 Bsv2SetDfuDes(const BD_ADDR bd_addr, UINT16 value) {
  VrbsLog("%s", "Bsv2SetDfuDes");
  return Logged("Bsv2SetDfuDes", btapp_bsv2_fota_set_dfu_descriptor(bd_addr, value));
}

bool Bsv2Connect(const UINT8* sn) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  if (sn == nullptr) {
    Print("NULL SN");
    return false;
  }
  const std::string name = Bsv2NameOfSerial(sn);
  const Event cancel = Get(g_cancel_evt);
  bsv2_link_calls.search_cancel();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    std::memset(g_link.target, 0, sizeof(g_link.target));
    std::strncpy(g_link.target, name.c_str(), BSV2_NAME_MAX);
    g_link.found = false;
  }
  Reset(cancel);
  VrbsLog("Start search...");
  tBTM_INQ_PARMS params;
  std::memset(&params, 0, sizeof(params));
  params.mode = BTUI_INQ_MODE_BLE_GENERAL;
  // 12 x 1.28 s, about 15 s. A match cancels the search, which ends the wait below before its
  // time-out.
  params.duration = kLeSearchDuration;
  StartSearch(params);
  Wait(cancel, BSV2_CONNECT_SEARCH_MS);
  BD_ADDR a;
  UINT32 passkey;
  bool found;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Address and passkey are copied together, so every attempt uses the same pair even if a new
    // passkey is set meanwhile.
    found = g_link.found;
    std::memcpy(a, g_link.remembered, BD_ADDR_LEN);
    passkey = g_link.passkey;
  }
  if (!found) {
    bsv2_link_calls.search_cancel();
    Print("Device not found");
    return false;
  }
  UINT8 payload[BSV2_DFU_COMMAND_LEN] = {0x01};
  char line[96];
  char masked[96];
  for (int attempt = 1; attempt <= BSV2_CONNECT_ATTEMPTS; ++attempt) {
    Event ev[kExplores];
    Event mode;
    {
      std::lock_guard<os::Mutex> g(g_mu);
      // Results and events are cleared before the open, since the explore callbacks can fire while
      // it runs.
      std::memset(g_link.explore, 0, sizeof(g_link.explore));
      for (int i = 0; i < kExplores; ++i) ev[i] = g_explore_evt[i];
      mode = g_mode_evt;
    }
    for (const Event& e : ev) Reset(e);
    Reset(mode);
    if (bsv2_link_calls.open_no_clear(a) == 0) {
      VrbsLog("GATT open success");
      {
        std::lock_guard<os::Mutex> g(g_mu);
        g_link.db_count = 0;
      }
      for (const Event& e : ev) {
        if (!e) {
          VrbsLog("[ERR] NULL explore event handler");
          return false;
        }
      }
      // Either control explore ends this wait, and which one succeeded decides the mode: the
      // control characteristic means App mode, the DFU control one DFU mode.
      Wait(mode, BSV2_CONNECT_EXPLORE_MS);
      auto explored = [](Explore which) {
        std::lock_guard<os::Mutex> g(g_mu);
        return g_link.explore[which] == 1;
      };
      if (explored(kControl)) {
        // In App mode the boot characteristic is required as well, and the bond is not tried
        // without it. The flag is checked first so that no time is spent waiting for a result
        // already in.
        if (!explored(kBoot)) Wait(ev[kBoot], kBootWaitMs);
        UINT8 reason = 0;
        if (!explored(kBoot)) {
          VrbsLog("Explore Boot character timeout");
        } else if (Bsv2Bond(a, passkey, &reason) != 1) {
          VrbsLog("Bond failed, reason = %d", reason);
        } else {
          std::snprintf(line, sizeof line, "Connected App mode (%02X:%02X:%02X:%02X:%02X:%02X %s)", a[0], a[1], a[2],
                        a[3], a[4], a[5], name.c_str());
          std::snprintf(masked, sizeof masked, "Connected App mode (%s %s)", kLogAddr, name.c_str());
          Print(line, masked);
          UINT8 value[BSV2_VALUE_LEN];
          // The results of these accesses are not checked; whether the connect succeeded is
          // decided by the link still being up afterwards.
          Bsv2WriteChannel(a, payload);
          Bsv2ReadChannel(a, value);
          Bsv2WritePower(a, payload);
          // A station that went away meanwhile is no station connected.
          if (bsv2_link_calls.acl_up(a)) return true;
          VrbsLog("Link dropped during the connect");
          // Leaves the attempt loop, so a link lost at this stage is reported as a failed connect
          // and not retried.
          break;
        }
      } else if (explored(kDfuControl)) {
        if (!explored(kDfuData)) Wait(ev[kDfuData], kDfuDataWaitMs);
        // The boot characteristic gets only a short wait here and is not required: in DFU mode the
        // data characteristic alone decides, and no bond is made.
        if (!explored(kBoot)) Wait(ev[kBoot], kDfuBootWaitMs);
        if (explored(kDfuData)) {
          std::snprintf(line, sizeof line, "Connected Dfu mode (%02X:%02X:%02X:%02X:%02X:%02X %s)", a[0], a[1], a[2],
                        a[3], a[4], a[5], name.c_str());
          std::snprintf(masked, sizeof masked, "Connected Dfu mode (%s %s)", kLogAddr, name.c_str());
          Print(line, masked);
          Bsv2SetDfuDes(a, 3);
          Bsv2WriteDfuControl(a, payload);
          if (bsv2_link_calls.acl_up(a)) return true;
          VrbsLog("Link dropped during the connect");
          break;
        }
        VrbsLog("Explore DFU data character timeout");
      } else {
        VrbsLog("Explore BSV2 character timeout");
      }
    }
    const Event disc = Get(g_disc_evt);
    Reset(disc);
    bsv2_link_calls.bs_disconnect(a);
    VrbsLog("Connect BS v2 retry #%d", attempt);
    // Gives the link up to 1 s to go down, as the next attempt should start without it and a
    // pending bond removal can only happen then.
    if (bsv2_link_calls.acl_up(a)) Wait(disc, kRetryWaitMs);
    // A bond made without the passkey has to go before the next attempt; otherwise Encrypt would
    // succeed with its keys and the passkey would be skipped.
    ForgetIfPending(a);
  }
  Print("Connect failed");
  return false;
}

void Bsv2Disconnect(bool console) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  BD_ADDR a;
  const bool known = Bsv2RememberedAddress(a);
  if (known && bsv2_link_calls.acl_up(a)) {
    VrbsLog("Start to disconnect bsv2...");
    const Event e = Get(g_disc_evt);
    Reset(e);
    bsv2_link_calls.gatt_close(a);
    for (int i = 0; i < kDisconnectSteps; ++i) {
      Wait(e, kStepMs);
      if (!bsv2_link_calls.acl_up(a)) {
        VrbsLog("ACL is down");
        break;
      }
      VrbsLog("ACL is still up");
    }
    // On a time-out the function returns without printing "Disconnected", and a pending bond
    // removal stays pending.
    if (bsv2_link_calls.acl_up(a)) {
      VrbsLog("Disconnect BSV2 timeout");
      return;
    }
  }
  // Also reached when the link had already gone down by itself, so a removal left pending is done
  // here. "Disconnected" is likewise printed when there was no link to close.
  if (known) ForgetIfPending(a);
  if (console) bsv2_link_calls.print("Disconnected\n");
  VrbsLog("ACL is already down. Disconnect BSV2 end");
}
