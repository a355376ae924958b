/*
 * Drives one base-station link at a time from a blocking service thread, while results arrive
 * through callbacks on the BTU task. `BsBtInit` creates the events and registers the callbacks;
 * `ConnectNC` then opens the link, waits for the service search and for authentication, and bonds
 * if needed. The search also stores the command characteristic in a per-address record, which the
 * write and read commands need before they can send anything. Each callback stores its result
 * under `g_mu` first and signals the event afterwards, so a woken thread finds the result in
 * place. Stack and engine are reached mostly through the `bs_link_calls` table.
 */
#include "services/basestation/bs_link.h"

#include <cstring>
#include <memory>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_tables.h"
#include "services/basestation/gatt_ids.h"
#include "stack/btm/btm_acl.h"
#include "stack/gatt/gatt_api.h"

tBSV2_LINK_HOOKS bsv2_link_hooks = {nullptr, nullptr};

namespace {

constexpr UINT8 kTransportLe = 2;
constexpr UINT8 kAddrTypePublic = 0;
constexpr UINT8 kDevTypeLe = 2;
// Connection intervals count units of 1.25 ms (6 x 1.25 = 7.5 ms), the supervision timeout below
// counts units of 10 ms (700 x 10 = 7000 ms).
constexpr UINT16 kConnInterval = 6;  // 7.5 ms
constexpr UINT16 kConnLatency = 0;
constexpr UINT16 kSupervisionTimeout = 700;  // 7 s
// Preset before a connection id look-up; an id that still has this value afterwards is refused
// like a missing block.
constexpr UINT16 kNoConnId = 0xFFFF;
constexpr UINT8 kDualSearch = 0x11;
// 12 x 1.28 s makes a search of about 15.4 s.
constexpr UINT8 kLeSearchDuration = 12;  // 1.28 s units
// Addresses never reach the service log.
constexpr char kLogAddr[] = "(PII)";

using Event = std::shared_ptr<host::AutoResetEvent>;

// Everything the hooks share with the waiting thread; `g_mu` guards it, never across a wait.
os::Mutex g_mu;
BD_ADDR g_target;
UINT8 g_service_found;
UINT8 g_authenticated;
// 1 while the next service report is the first of a pair, 0 while the second is awaited.
UINT8 g_search_toggle = 1;
UINT8 g_read_result;
UINT8 g_write_result;
tBTAPP_VRBS_SEARCH_CB* g_search_cb;
Event g_search_bond_evt[2];
Event g_disconnect_evt;
Event g_kick_evt;
Event g_write_evt;
Event g_read_evt;

// The command records, one per engine connection block; the oldest is taken over when all are used.
struct Slot {
  tBTAPP_VRBS_CMD_REC rec;
  // Value of `g_stamp` when the record was last taken; the lowest one marks the oldest record.
  UINT64 stamp;
};
Slot g_slots[BTAPP_GATTC_PROFILE_MAX_CLCB];
UINT64 g_stamp;

os::RecursiveMutex g_session_mu;

bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Copies the shared pointer under the lock. The copy keeps the event alive for a waiting thread
// even when `bs_link_reset` or a new init replaces the global one.
Event Get(const Event& e) {
  std::lock_guard<os::Mutex> g(g_mu);
  return e;
}
void Set(const Event& e) {
  if (e) e->Set();
}
void Reset(const Event& e) {
  if (e) e->Reset();
}
// True only when the event was signalled within `ms`. Without an event it sleeps the full time, so
// loops that pace themselves by this wait do not spin before `BsBtInit` has run.
bool Wait(const Event& e, UINT32 ms) {
  if (!e) {
    os::GetClock().SleepMs(ms);
    return false;
  }
  return e->Wait(ms) == host::WaitResult::kSignalled;
}

void LogTime(const char* what) {
  const os::LocalTime t = os::GetClock().LocalNow();
  VrbsLog("%s...%2d:%2d:%2d", what, t.hour, t.minute, t.second);
}

// As with `TakeRecLocked`, the caller must hold `g_mu`, and must not use the result after
// releasing it without looking it up again: the record may have gone to another address.
tBTAPP_VRBS_CMD_REC* FindRecLocked(const BD_ADDR bd_addr) {
  for (Slot& s : g_slots) {
    if (s.rec.in_use && SameAddr(s.rec.bd_addr, bd_addr)) return &s.rec;
  }
  return nullptr;
}

// Returns the record of this address, or else a free one, or else the one with the lowest stamp.
// It always finds one, and taking it makes it the newest.
tBTAPP_VRBS_CMD_REC* TakeRecLocked(const BD_ADDR bd_addr) {
  Slot* pick = nullptr;
  for (Slot& s : g_slots) {
    if (s.rec.in_use && SameAddr(s.rec.bd_addr, bd_addr)) {
      pick = &s;
      break;
    }
    // A free slot beats a used one, and among used slots the lower stamp wins: with all in use and
    // stamps 7, 3 and 5, the slot with 3 is taken over.
    if (pick == nullptr || (pick->rec.in_use && (!s.rec.in_use || s.stamp < pick->stamp))) pick = &s;
  }
  // A record that changes owner is cleared, so no characteristic or reply of the former device
  // carries over. A device that comes back to its own record keeps both.
  if (!pick->rec.in_use || !SameAddr(pick->rec.bd_addr, bd_addr)) {
    std::memset(&pick->rec, 0, sizeof(pick->rec));
    pick->rec.in_use = 1;
    std::memcpy(pick->rec.bd_addr, bd_addr, BD_ADDR_LEN);
  }
  pick->stamp = ++g_stamp;
  return &pick->rec;
}

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// ----- Defaults of the calls --------------------------------------------------------------------
BOOLEAN DefaultAclUp(const BD_ADDR a) { return BTM_IsAclConnectionUp(a, kTransportLe); }
INT32 DefaultOpen(const BD_ADDR a) { return btapp_gattc_profile_connect_ext_no_clear(a, TRUE); }
void DefaultCloseAcl(const BD_ADDR a) { BTA_DmCloseACL(a, FALSE, kTransportLe); }
void DefaultBond(const BD_ADDR a) { BTA_DmBondByTransport(a, kTransportLe); }
BOOLEAN DefaultConnId(const BD_ADDR a, UINT16* p_conn_id) {
  // The block may close on the BTU task at any moment: take its id under the engine's look-up.
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(a);
  if (p == nullptr) return FALSE;
  *p_conn_id = p->conn_id;
  return TRUE;
}
void DefaultWrite(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 len, const UINT8* p_value) {
  BTA_GATTC_WriteCharValue(conn_id, p_char_id, BTA_GATTC_TYPE_WRITE, len, p_value, GATT_AUTH_REQ_NO_MITM);
}
void DefaultRead(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id) {
  BTA_GATTC_ReadCharacteristic(conn_id, p_char_id, GATT_AUTH_REQ_NO_MITM);
}
void DefaultSearch(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback) { BTA_DmSearch(p_inq, 0, p_cback); }
BOOLEAN DefaultSearchWait(UINT8 mode) { return btui_search_devices_wait(mode, nullptr, nullptr, nullptr); }

void DmAuthResult(const tBTA_DM_SEC* p_data, UINT8 success, UINT8 fail_reason) {
  BsBondCompleteCb(p_data->auth_cmpl.bd_addr, success, fail_reason);
}
void DmLinkDown(const tBTA_DM_SEC* p_data) { BsDisconnectCompleteCb(p_data->link_down.bd_addr); }

BOOLEAN NotifyIgnored(UINT16, tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_NOTIFY*) { return FALSE; }
void NotifyHandler(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  NotifyIgnored(conn_id, p_rec, p_notify);
}

// The row through which the engine reaches this client: the service search ends in
// `btapp_vrbs_char_explore`, and read and write results go to the handlers that wake
// `ReadBsCommand` and `WriteBsCommand`.
const tBTAPP_GATTC_CLIENT kClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.init = btapp_vrbs_init;
  c.char_explore = btapp_vrbs_char_explore;
  c.read_cmpl = btapp_vrbs_read_cmpl;
  c.read_fail = btapp_vrbs_read_fail_cb;
  c.write_cmpl = btapp_vrbs_write_cmpl;
  c.write_fail = btapp_vrbs_write_fail_cb;
  c.notify = NotifyHandler;
  return c;
}();

}  // namespace

tBS_LINK_CALLS bs_link_calls;

void bs_link_reset_calls() {
  tBS_LINK_CALLS& c = bs_link_calls;
  c.acl_up = DefaultAclUp;
  c.add_ble_device = BTA_DmAddBleDevice;
  c.set_pref_conn_params = BTA_DmSetBlePrefConnParams;
  c.open = DefaultOpen;
  c.gatt_close = btapp_gattc_profile_disconnect;
  c.close_acl = DefaultCloseAcl;
  c.bond = DefaultBond;
  c.bond_cancel = BTA_DmBondCancel;
  c.delete_device = btui_delete_device;
  c.set_service_refresh = btapp_gattc_profile_set_service_refresh;
  c.conn_id = DefaultConnId;
  c.write = DefaultWrite;
  c.read = DefaultRead;
  c.get_first_char = BTA_GATTC_GetFirstChar;
  c.get_first_descr = BTA_GATTC_GetFirstCharDescr;
  c.search = DefaultSearch;
  c.search_wait = DefaultSearchWait;
  c.get_new_devices = btui_get_new_devices;
}

namespace {
// Fills the table during static initialisation; until then its pointers are null, and the
// functions here call them without a check.
const bool g_calls_set = (bs_link_reset_calls(), true);
}

// Clears the search hook as well as the events, so `BsBtInit` must run again before the next
// connect. The call table and `bsv2_link_hooks` stay as they are.
void bs_link_reset() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (Event* e : {&g_search_bond_evt[0], &g_search_bond_evt[1], &g_disconnect_evt, &g_kick_evt, &g_write_evt,
                   &g_read_evt}) {
    if (*e) (*e)->Close();
    e->reset();
  }
  std::memset(g_target, 0, sizeof(g_target));
  g_service_found = g_authenticated = 0;
  g_search_toggle = 1;
  g_read_result = g_write_result = 0;
  g_search_cb = nullptr;
  std::memset(g_slots, 0, sizeof(g_slots));
  g_stamp = 0;
}

os::RecursiveMutex& BsSessionLock() { return g_session_mu; }

const tBTAPP_GATTC_CLIENT* btapp_vrbs_client() { return &kClient; }

// ----- Link operations --------------------------------------------------------------------------

void BsBtInit() {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // The events come before the registrations below, so a callback that fires right after being
    // registered already finds them.
    g_kick_evt = host::AutoResetEvent::Create();
    for (Event& e : g_search_bond_evt) e = host::AutoResetEvent::Create();
    g_disconnect_evt = host::AutoResetEvent::Create();
  }
  // The engine's start creates the command client's events again; until then these serve.
  bool client_events;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    client_events = g_write_evt && g_read_evt;
  }
  // Called outside the lock because it takes `g_mu` itself.
  if (!client_events) btapp_vrbs_init();
  btapp_vrbs_register_search_cb(BsSerchCompleteCb);
  btapp_dm_register_auth_result_cb(DmAuthResult);
  btapp_dm_register_link_down_cb(DmLinkDown);
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_VRBS, &kClient);
}

void BsStartSearch(tBTA_DM_SEARCH_CBACK* p_cback) {
  VrbsLog("Start search...");
  tBTM_INQ_PARMS params;
  std::memset(&params, 0, sizeof(params));
  params.mode = BTUI_INQ_MODE_BLE_GENERAL;
  params.duration = kLeSearchDuration;
  params.max_resps = 0;
  bs_link_calls.search(&params, p_cback);
}

bool BsScanForTarget(const BD_ADDR bd_addr) {
  std::vector<UINT8> buffer(static_cast<size_t>(BTUI_NUM_REM_DEVICE) * BTUI_NEW_DEVICE_ENT_LEN);
  int count = 0;
  // Searches again only while nothing at all was listed. The first search that lists any device
  // ends the loop, whether or not the target is among them.
  for (int attempt = 0; attempt < VRBS_SCAN_ATTEMPTS && count == 0; ++attempt) {
    bs_link_calls.search_wait(kDualSearch);
    std::fill(buffer.begin(), buffer.end(), 0);
    count = bs_link_calls.get_new_devices(buffer.data());
    VrbsLog("NUBMER OF SCANED DEVICES = %d", count);
  }
  bool found = false;
  const int records = count < KOVA_BS_SCAN_RECORDS ? count : KOVA_BS_SCAN_RECORDS;
  for (int i = 0; i < records; ++i) {
    const UINT8* rec = buffer.data() + static_cast<size_t>(i) * KOVA_BS_SCAN_RECORD_LEN;
    // Byte 0 is a length that counts one byte more than the name; 0 marks an empty record. The
    // name starts at byte 2, one further byte follows it, then come the address and the RSSI.
    if (rec[0] == 0) continue;
    const size_t name_len = static_cast<size_t>(rec[0]) - 1;
    // Skips a record whose length would put the address or RSSI past its end. A length byte of 5
    // gives a 4-byte name at 2..5, the address at 7..12 and the RSSI at 13, so 14 bytes are
    // needed.
    if (2 + name_len + 1 + BD_ADDR_LEN + 1 > KOVA_BS_SCAN_RECORD_LEN) continue;
    const UINT8* addr = rec + 2 + name_len + 1;
    if (!SameAddr(addr, bd_addr)) continue;
    const std::string name(reinterpret_cast<const char*>(rec + 2), strnlen(reinterpret_cast<const char*>(rec + 2), name_len));
    VrbsLog(" %02d \"%s\" - %s, rssi = %d", i + 1, name.c_str(), kLogAddr, static_cast<INT8>(addr[BD_ADDR_LEN]));
    found = true;
  }
  return found;
}

// Checks that the engine still has a connection block once authentication succeeded. The results 1
// and 0 are used directly as `BS_CONNECT_OK` and `BS_CONNECT_FAILED`; without a block the link is
// dropped, so the next attempt starts afresh.
int isClcbExist(const BD_ADDR bd_addr) {
  UINT16 conn_id = 0;
  if (bs_link_calls.conn_id(bd_addr, &conn_id)) return 1;
  VrbsLog("isClcbExist NULL p_clcb");
  BsDisconnect(bd_addr);
  return 0;
}

// Returns at once when the ACL is already down. Otherwise it closes the GATT connection and then
// the ACL, and waits for the link to fall; the caller is not told when it stays up.
void BsDisconnect(const BD_ADDR bd_addr) {
  VrbsLog("BS disconnect");
  if (!bs_link_calls.acl_up(bd_addr)) {
    VrbsLog("ACL is down. BS disconnect end");
    return;
  }
  const Event evt = Get(g_disconnect_evt);
  // Drops a signal left from an earlier link-down, which would end the wait below before this link
  // has closed. It must come before the close calls, or it could erase their answer.
  Reset(evt);
  bs_link_calls.gatt_close(bd_addr);
  bs_link_calls.close_acl(bd_addr);
  // Up to 30 steps of 100 ms, about 3 s. The event is signalled only while the address is the
  // current target, so the ACL is polled too for closes that go unsignalled.
  for (int i = 0; i < VRBS_DISC_STEPS; ++i) {
    if (Wait(evt, VRBS_DISC_STEP_MS)) break;
    if (!bs_link_calls.acl_up(bd_addr)) {
      VrbsLog("ACL is turned down");
      break;
    }
    VrbsLog("ACL is still up");
  }
  VrbsLog("BS disconnect end");
}

// Makes up to `tries` attempts, each starting from a closed link. The lock taken here covers the
// connect alone; a caller that goes on to exchange commands must already hold it, which the
// recursive mutex allows. With `tries` of 0 or less nothing is opened and the result is
// `BS_CONNECT_FAILED`.
int ConnectNC(const BD_ADDR bd_addr, int tries) {
  std::lock_guard<os::RecursiveMutex> session(g_session_mu);
  os::LocalTime t = os::GetClock().LocalNow();
  VrbsLog("ConnectNC Start ...BDA: %s...%2d:%2d:%2d", kLogAddr, t.hour, t.minute, t.second);
  const Event evt0 = Get(g_search_bond_evt[0]);
  const Event evt1 = Get(g_search_bond_evt[1]);
  const Event kick = Get(g_kick_evt);
  auto flags = [](UINT8* p_found, UINT8* p_auth) {
    std::lock_guard<os::Mutex> g(g_mu);
    if (p_found != nullptr) *p_found = g_service_found;
    if (p_auth != nullptr) *p_auth = g_authenticated;
  };
  int result = BS_CONNECT_FAILED;
  int try_no = 0;
  bool done = false;
  for (try_no = 0; try_no < tries && !done; ++try_no) {
    result = BS_CONNECT_FAILED;
    {
      // Flags and target are set before the link is touched: the bond and link-down hooks compare
      // their address with `g_target` and pass anything else on to the other link's handlers.
      std::lock_guard<os::Mutex> g(g_mu);
      g_service_found = 0;
      g_authenticated = 0;
      std::memcpy(g_target, bd_addr, BD_ADDR_LEN);
    }
    BsDisconnect(bd_addr);
    VrbsLog("Set connection interval");
    bs_link_calls.add_ble_device(bd_addr, kAddrTypePublic, kDevTypeLe);
    bs_link_calls.set_pref_conn_params(bd_addr, kConnInterval, kConnInterval, kConnLatency, kSupervisionTimeout);
    // The disconnect above can itself signal the search event through `BsDisconnectCompleteCb`.
    // Both events are cleared after it and before the open, so that only this attempt's signals
    // count.
    Reset(evt0);
    Reset(evt1);
    const INT32 status = bs_link_calls.open(bd_addr);
    if (status != 0) {
      VrbsLog("ConnectNC Target BS is not connected");
      {
        std::lock_guard<os::Mutex> g(g_mu);
        // From here the address is no longer the target, so its link-down does not signal the
        // event and the disconnect below ends by polling the ACL.
        std::memset(g_target, 0, sizeof(g_target));
      }
      BsDisconnect(bd_addr);
      // This status ends all attempts at once, so the caller can scan again; other failures use up
      // one try.
      if (status == BS_CONNECT_RESCAN) {
        VrbsLog("ConnectNC Need re-scan");
        result = BS_CONNECT_RESCAN;
        break;
      }
      VrbsLog("ConnectNC Retry to connect");
      continue;
    }
    UINT8 found = 0;
    UINT8 auth = 0;
    // The search may already have finished during the open, in which case no wait is needed.
    flags(&found, nullptr);
    if (!found) {
      VrbsLog("Reset VRBS_GATT_SEARCH_BOND_EVT[0]");
      Reset(evt0);
      // The hook may have fired just before the reset: the flag is looked at again after the wait.
      Wait(evt0, VRBS_SEARCH_WAIT_MS);
      flags(&found, nullptr);
    }
    bool connected = false;
    if (!found) {
      VrbsLog("ConnectNC GATT service is not discovered");
      BsDisconnect(bd_addr);
    } else {
      VrbsLog("ConnectNC GATT service is discovered");
      flags(nullptr, &auth);
      if (auth) {
        VrbsLog("ConnectNC Bond success, no need to bond again");
        result = isClcbExist(bd_addr);
        if (result == BS_CONNECT_OK) break;
        // `result` is 0 here, the same as `BS_CONNECT_FAILED`, so running out of tries after this
        // reports a failure.
        continue;
      }
      // Waits up to 10 s for an authentication result of either kind. Silence drops the link and
      // uses up the try; an answer that reports failure goes on to a new bond below.
      if (!Wait(evt1, VRBS_ENC_WAIT_MS)) {
        VrbsLog("ConnectNC wait enc timeout");
        BsDisconnect(bd_addr);
        continue;
      }
      flags(nullptr, &auth);
      if (auth) {
        VrbsLog("ConnectNC BS auth success");
        result = isClcbExist(bd_addr);
        if (result == BS_CONNECT_OK) break;
        continue;
      }
      // The failure may have come with a lost link, and there is nothing left to bond over; the
      // next try opens it again.
      if (!bs_link_calls.acl_up(bd_addr)) {
        VrbsLog("ConnectNC ACL is down. Do not bond.");
        continue;
      }
      VrbsLog("ConnectNC start to bond...");
      // Cleared before the bond request, so that the wait sees this bond's answer and not an
      // earlier one.
      Reset(evt1);
      bs_link_calls.bond(bd_addr);
      const bool answered = Wait(evt1, VRBS_BOND_WAIT_MS);
      flags(nullptr, &auth);
      if (auth) {
        VrbsLog("ConnectNC auth success");
        result = isClcbExist(bd_addr);
        connected = result == BS_CONNECT_OK;
      } else {
        VrbsLog("ConnectNC auth fail");
        // Only a bond that is still pending is cancelled: after a failed answer, or with the ACL
        // down, there is none to stop.
        if (bs_link_calls.acl_up(bd_addr) && !answered) {
          VrbsLog("ConnectNC cancel bond");
          bs_link_calls.bond_cancel(bd_addr);
          // No code signals this event, so the wait is a pause of 2 s that lets the cancel take
          // effect before the link is closed.
          Reset(kick);
          Wait(kick, VRBS_BOND_CANCEL_PAUSE_MS);
        }
        BsDisconnect(bd_addr);
      }
    }
    if (connected) break;
    if (try_no + 1 >= tries) {
      result = BS_CONNECT_FAILED;
    } else {
      VrbsLog("ConnectNC Retry to connect");
    }
  }
  t = os::GetClock().LocalNow();
  // A successful attempt leaves the loop by `break`, before the increment, so the logged number
  // counts from 0: "Connected (0)" is a success at the first try.
  if (result == BS_CONNECT_OK) {
    WriteServiceLog("VRBS: ConnectNC Connected (%d)....%2d:%2d:%2d\n", try_no, t.hour, t.minute, t.second);
  } else {
    WriteServiceLog("VRBS: ConnectNC Failed (result=%d)....%2d:%2d:%2d\n", result, t.hour, t.minute, t.second);
  }
  return result;
}

bool BsGattWrite(const BD_ADDR bd_addr, const UINT8 record[VRBS_CMD_LEN]) {
  VrbsLog("Start write...BDA: %s", kLogAddr);
  return WriteBsCommand(bd_addr, record);
}

bool BsGattRead(const BD_ADDR bd_addr) {
  VrbsLog("Start read...");
  return ReadBsCommand(bd_addr);
}

int BsGattGetResponse(const BD_ADDR bd_addr, UINT8 buffer[VRBS_CMD_LEN]) { return GetBsCommandReply(bd_addr, buffer); }

// Sends the query record, reads the answer and writes its fields to the timer file. When either
// exchange fails, the file gets -1 in all three fields, so its reader can tell a failed query from
// a timer that is off. `connected` changes only the log text.
int ReadBsPowerTimer(const BD_ADDR bd_addr, bool connected) {
  UINT8 record[VRBS_CMD_LEN] = {0x11, 0x00};
  if (!WriteBsCommand(bd_addr, record)) {
    VrbsLog("Timer: GATT write fail!");
    WriteBsTimerFile(-1, -1, -1);
    return -1;
  }
  if (!ReadBsCommand(bd_addr)) {
    VrbsLog("Timer: GATT read fail!");
    WriteBsTimerFile(-1, -1, -1);
    return -1;
  }
  UINT8 reply[VRBS_CMD_LEN] = {};
  BsGattGetResponse(bd_addr, reply);
  const int enabled = reply[2];
  // Both times are two bytes, high byte first: 0x01 0x2C gives 1 x 256 + 44 = 300 seconds.
  const int extend = reply[3] * 256 + reply[4];
  const int remain = reply[5] * 256 + reply[6];
  VrbsLog("Timer: (%s) Enabled = %d, Extend %d sec, Remain %d sec", connected ? "Connected" : "Set", enabled, extend,
          remain);
  WriteBsTimerFile(enabled, extend, remain);
  return -1;
}

// ----- Hooks ------------------------------------------------------------------------------------

void BsSerchCompleteCb() {
  LogTime("BsSerchCompleteCb");
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_service_found = 1;
    // The event is copied under the lock but signalled after it, so the woken thread does not run
    // straight into a held mutex.
    evt = g_search_bond_evt[0];
  }
  if (!evt || !evt->Set()) VrbsLog("[ERR] SetEvent failed for VRBS_GATT_SEARCH_BOND_EVT[0] event!! (%d)", 6);
}

void BsBondCompleteCb(const BD_ADDR bd_addr, UINT8 success, UINT8 reason) {
  VrbsLog("BsBondCompleteCb...VR addr = %s", kLogAddr);
  VrbsLog("BsBondCompleteCb...CB addr = %s", kLogAddr);
  bool target;
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    target = SameAddr(bd_addr, g_target);
    if (target) {
      g_authenticated = success != 0 ? 1 : 0;
      evt = g_search_bond_evt[1];
    }
  }
  // A result for any other device goes to the second-generation handler, if one is set. The call
  // is made without `g_mu`, so the handler may use functions that take it.
  if (!target) {
    if (bsv2_link_hooks.bond_complete != nullptr) bsv2_link_hooks.bond_complete(bd_addr, success, reason);
    return;
  }
  LogTime(success == 1 ? "BsBondCompleteCb" : "BS bond fail callback");
  if (!evt || !evt->Set()) VrbsLog("[ERR] SetEvent failed for VRBS_GATT_SEARCH_BOND_EVT[1] event!! (%d)", 6);
}

void BsDisconnectCompleteCb(const BD_ADDR bd_addr) {
  VrbsLog("BsDisconnectCompleteCb...VR addr = %s", kLogAddr);
  VrbsLog("BsDisconnectCompleteCb...CB addr = %s", kLogAddr);
  bool target;
  Event disc;
  Event evt0;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    target = SameAddr(bd_addr, g_target);
    disc = g_disconnect_evt;
    evt0 = g_search_bond_evt[0];
  }
  if (!target) {
    if (bsv2_link_hooks.disconnect_complete != nullptr) bsv2_link_hooks.disconnect_complete(bd_addr);
    return;
  }
  if (!disc || !disc->Set()) VrbsLog("[ERR] SetEvent failed for VRBS_GATT_DISCONNECT_EVT event!! (%d)", 6);
  // Also ends the service-search wait in `ConnectNC`. The found flag stays 0, so a link lost
  // during the search is treated as an undiscovered service at once and not after the full 5 s.
  if (!evt0 || !evt0->Set()) VrbsLog("[ERR] SetEvent failed for VRBS_GATT_SEARCH_BOND_EVT[0] event!! (%d)", 6);
}

// ----- Command client ---------------------------------------------------------------------------

void btapp_vrbs_init() {
  std::lock_guard<os::Mutex> g(g_mu);
  g_write_evt = host::AutoResetEvent::Create();
  g_read_evt = host::AutoResetEvent::Create();
}

void btapp_vrbs_register_search_cb(tBTAPP_VRBS_SEARCH_CB* p_cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_search_cb = p_cb;
}

// Runs when the engine reports the service: it binds a command record to the link, looks up the
// characteristic and its configuration descriptor, and stores what was found. Only the binding and
// the storing hold `g_mu`.
void btapp_vrbs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res) {
  if (p_clcb == nullptr || p_rec == nullptr || p_res == nullptr) return;
  tBTAPP_VRBS_CMD_REC rec_copy;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    tBTAPP_VRBS_CMD_REC* r = TakeRecLocked(p_clcb->bd_addr);
    // The result handlers get their record back through this pointer. It points into the static
    // `g_slots`, so nobody has to free it.
    p_rec->p_client = r;
    // Makes `Prepare` refuse commands until the look-ups below have finished.
    r->found = 0;
    r->srvc_id = p_res->service_uuid;
    rec_copy = *r;
  }
  // The look-ups run without our lock: the cache answers at once.
  const tBT_UUID char_uuid = Uuid16(VRBS_COMMAND_CHAR_UUID);
  UINT8 found = 0;
  UINT8 property = 0;
  tBTA_GATTC_CHAR_ID char_id;
  std::memset(&char_id, 0, sizeof(char_id));
  if (bs_link_calls.get_first_char(p_res->conn_id, &rec_copy.srvc_id, &char_uuid, &char_id, &property) !=
      BTA_GATT_OK) {
    APPL_TRACE_ERROR("Not Find VRBS measurement!");
  } else {
    found |= VRBS_FOUND_CHAR;
    const tBT_UUID cccd = Uuid16(VRBS_CCCD_UUID);
    tBTA_GATTC_CHAR_DESCR_ID descr;
    if (bs_link_calls.get_first_descr(p_res->conn_id, &char_id, &cccd, &descr) == BTA_GATT_OK) {
      found |= VRBS_FOUND_CCCD;
    } else {
      APPL_TRACE_ERROR("No Measurement client configuration found!");
    }
  }
  tBTAPP_VRBS_SEARCH_CB* hook = nullptr;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Looked up again, since the record may have passed to another address while the lock was
    // released. In that case the results are dropped.
    if (tBTAPP_VRBS_CMD_REC* r = FindRecLocked(p_clcb->bd_addr)) {
      r->found = found;
      if (found & VRBS_FOUND_CHAR) {
        r->char_id = char_id;
        r->property = property;
      }
    }
    // Two reports per open (the full search, then the one of this service): the hook runs on the
    // second.
    if (g_search_toggle) {
      g_search_toggle = 0;
    } else {
      g_search_toggle = 1;
      hook = g_search_cb;
    }
  }
  if (hook != nullptr) hook();
}

namespace {

// The record's connection id and characteristic, or false with the trace of an ACL that is down.
bool Prepare(const BD_ADDR bd_addr, const char* what, UINT16* p_conn_id, tBTA_GATTC_CHAR_ID* p_char_id) {
  if (!bs_link_calls.acl_up(bd_addr)) {
    APPL_TRACE_DEBUG("VRBS_G1: ACL is down. Do not GATT %s", what);
    return false;
  }
  UINT16 conn_id = kNoConnId;
  if (!bs_link_calls.conn_id(bd_addr, &conn_id) || conn_id == kNoConnId) return false;
  std::lock_guard<os::Mutex> g(g_mu);
  const tBTAPP_VRBS_CMD_REC* r = FindRecLocked(bd_addr);
  if (r == nullptr || (r->found & VRBS_FOUND_CHAR) == 0) return false;
  *p_conn_id = conn_id;
  *p_char_id = r->char_id;
  return true;
}

}  // namespace

// Sends one record and blocks up to 3500 ms for the result. A false from `Prepare` leaves the
// device alone; a write that was sent and failed or went unanswered removes it.
bool WriteBsCommand(const BD_ADDR bd_addr, const UINT8 record[VRBS_CMD_LEN]) {
  APPL_TRACE_DEBUG("VRBS_G1: Write BS command start");
  UINT16 conn_id;
  tBTA_GATTC_CHAR_ID char_id;
  if (!Prepare(bd_addr, "write", &conn_id, &char_id)) return false;
  const Event evt = Get(g_write_evt);
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Result and event are cleared before the request goes out. Done afterwards, this could wipe
    // out an answer that had already arrived.
    g_write_result = 0;
  }
  Reset(evt);
  bs_link_calls.write(conn_id, &char_id, VRBS_CMD_LEN, record);
  Wait(evt, VRBS_CMD_WAIT_MS);
  UINT8 result;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    result = g_write_result;
  }
  APPL_TRACE_DEBUG("VRBS_G1: Write BS command result = %d", result);
  // 0 means a reported failure or a timeout, which are handled alike. The removal can wait about 3
  // s for the link to fall, so a failed write may block for some 6.5 s in all.
  if (result == 0) btapp_vrbs_remove_device(bd_addr);
  return result != 0;
}

// Works like `WriteBsCommand`, except that a failed read keeps the device and its link. The bytes
// stay in the record until `GetBsCommandReply` fetches them.
bool ReadBsCommand(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("VRBS_G1: Read BS command start");
  UINT16 conn_id;
  tBTA_GATTC_CHAR_ID char_id;
  if (!Prepare(bd_addr, "read", &conn_id, &char_id)) return false;
  const Event evt = Get(g_read_evt);
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_read_result = 0;
  }
  Reset(evt);
  bs_link_calls.read(conn_id, &char_id);
  Wait(evt, VRBS_CMD_WAIT_MS);
  UINT8 result;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    result = g_read_result;
  }
  APPL_TRACE_DEBUG("VRBS_G1: Read BS command result = %d", result);
  return result != 0;
}

int GetBsCommandReply(const BD_ADDR bd_addr, UINT8 buffer[VRBS_CMD_LEN]) {
  UINT16 conn_id = kNoConnId;
  if (!bs_link_calls.conn_id(bd_addr, &conn_id) || conn_id == kNoConnId) return 0;
  std::lock_guard<os::Mutex> g(g_mu);
  const tBTAPP_VRBS_CMD_REC* r = FindRecLocked(bd_addr);
  // A reply longer than the record was never stored, so it counts as none. Here and in the other
  // cases that return 0 the caller's buffer is left untouched.
  if (r == nullptr || r->reply_len > VRBS_CMD_LEN) return 0;
  // The whole record: past a short answer it holds zeros, never a caller's older bytes.
  std::memcpy(buffer, r->reply, VRBS_CMD_LEN);
  return r->reply_len;
}

// Stores the value for `GetBsCommandReply` if it belongs to the command characteristic. In the
// other cases the result stays at the 0 that `ReadBsCommand` set.
void btapp_vrbs_read_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read) {
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    evt = g_read_evt;
    auto* r = p_rec != nullptr ? static_cast<tBTAPP_VRBS_CMD_REC*>(p_rec->p_client) : nullptr;
    if (p_read->status != BTA_GATT_OK) {
      APPL_TRACE_DEBUG("VRBS: btapp_vrbs_read_cmpl status: %d", p_read->status);
    } else if (p_read->p_value == nullptr || r == nullptr) {
      APPL_TRACE_DEBUG("VRBS: btapp_vrbs_read_cmpl NULL result pointer");
    } else {
      APPL_TRACE_DEBUG("VRBS_G1: btapp_vrbs_read_cmpl");
      if (BsSameId(p_read->char_id, r->char_id.char_id)) {
        const tBTA_GATT_UNFMT& v = p_read->p_value->unformat;
        // Only this read's bytes stay: a short value must not leave an older answer's tail behind.
        std::memset(r->reply, 0, sizeof(r->reply));
        // The length is kept even when the value does not fit: a 24-byte value leaves the reply
        // zeroed with length 24, so the read succeeds but `GetBsCommandReply` returns 0.
        r->reply_len = v.len;
        if (v.len <= VRBS_CMD_LEN && v.p_value != nullptr) std::memcpy(r->reply, v.p_value, v.len);
        g_read_result = 1;
      }
    }
  }
  // Signalled whatever the outcome, so a failed or foreign read ends the wait at once and not
  // after 3500 ms.
  Set(evt);
}

void btapp_vrbs_read_fail_cb(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_READ*) {
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_read_result = 0;
    evt = g_read_evt;
  }
  APPL_TRACE_DEBUG("VRBS_G1: btapp_vrbs_read_fail_cb");
  Set(evt);
}

void btapp_vrbs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    auto* r = p_rec != nullptr ? static_cast<tBTAPP_VRBS_CMD_REC*>(p_rec->p_client) : nullptr;
    if (r != nullptr && BsSameId(p_write->char_id, r->char_id.char_id) && p_write->descr_type.uuid.len == 2 &&
        p_write->descr_type.uuid.uu.uuid16 == VRBS_CCCD_UUID) {
      APPL_TRACE_DEBUG("write command client configuration complete status: %d", p_write->status);
    }
    g_write_result = 1;
    evt = g_write_evt;
  }
  Set(evt);
  APPL_TRACE_DEBUG("VRBS_G1: Write BS command Success");
}

void btapp_vrbs_write_fail_cb(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE*) {
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_write_result = 0;
    evt = g_write_evt;
  }
  Set(evt);
  APPL_TRACE_DEBUG("VRBS_G1: Write BS command Failed");
}

// Closes the link if it is up, then deletes the device and asks for a service refresh. The
// deletion goes ahead even when the link has not fallen in time.
void btapp_vrbs_remove_device(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("VRBS_G1: Start to remove device from NV.");
  if (bs_link_calls.acl_up(bd_addr)) {
    bs_link_calls.gatt_close(bd_addr);
    bs_link_calls.close_acl(bd_addr);
    // Polls by sleeping, without the disconnect event, up to 30 times 100 ms. Counting from 1 lets
    // the last pass log the failure.
    for (int i = 1; i <= VRBS_DISC_STEPS; ++i) {
      os::GetClock().SleepMs(VRBS_DISC_STEP_MS);
      if (!bs_link_calls.acl_up(bd_addr)) {
        APPL_TRACE_DEBUG("VRBS_G1: ACL is turned down");
        break;
      }
      APPL_TRACE_DEBUG(i == VRBS_DISC_STEPS ? "VRBS_G1: disconnect failed" : "VRBS_G1: ACL is still up");
    }
  } else {
    APPL_TRACE_DEBUG("VRBS_G1: ACL is already down");
  }
  // Comes after the wait so that, where possible, the record is deleted with the link already
  // down.
  bs_link_calls.delete_device(bd_addr);
  bs_link_calls.set_service_refresh();
}
