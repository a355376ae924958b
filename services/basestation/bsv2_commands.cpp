/*
 * Runs the station commands (scan, connect, pair, disconnect, reset, delete, read, write) and
 * sends their answers as tagged lines through Bsv2Report. Requests go out through the
 * bsv2_cmd_calls table; stack callbacks store their outcome in g_st and signal an event on which
 * the executor waits with a time-out. Scan, connect and pair run on the BLE task thread and finish
 * by signalling command done, the others run on the queue thread. The connected list, the table's
 * owner and the pending GATT request link the executors with the callbacks and are guarded by
 * g_mu. Bsv2RegisterCommandExecutors must run before commands or callbacks can reach this code.
 */
#include "services/basestation/bsv2_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "host/ble_task_event.h"
#include "host/bsv2_queue.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bsv2_lines.h"
#include "services/basestation/gatt_ids.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/hci/bte_startup.h"

namespace {

using host::Bsv2Log;

constexpr UINT8 kTransportLe = 2;
constexpr UINT8 kAdTypeMfg = 0xFF;
constexpr UINT8 kNoAuth = 0;
constexpr int kInquiryResult = BTA_DM_INQ_RES_EVT;
constexpr int kInquiryComplete = BTA_DM_INQ_CMPL_EVT;
constexpr int kSearchCancelled = BTA_DM_SEARCH_CANCEL_CMPL_EVT;
// The name buffer is one zeroed byte longer, so a name of 248 characters still ends in a null.
constexpr int kEirNameMax = 248;
// Per MFG part: the data's digits and ` MFG:""`.
constexpr int kMfgPartCost = 7;
// What a RAW part needs of the budget.
constexpr int kRawPartCost = 135;
// An LE result's advertising data is the advertising packet and its scan response, no more.
constexpr UINT16 kLeAdvMax = BTM_BLE_CACHE_ADV_DATA_MAX;
constexpr UINT16 kEirMax = HCI_EXT_INQ_RESPONSE_LEN;
constexpr char kMasked[] = "(PII)";
constexpr UINT8 kDeviceTypeLe = 0x02;

// The one GATT request in flight. RunPending fills the operation and ids, and TakeResult compares
// them with a completion before it stores the outcome. The result starts as BSV2_RET_NO_RESULT,
// which is therefore what a time-out reports.
struct Pending {
  int op = BSV2_GATT_NONE;
  UINT16 conn_id = 0;
  tBTA_GATT_SRVC_ID srvc_id{};
  tBTA_GATT_ID char_id{};
  tBTA_GATT_ID descr_id{};
  UINT8 result = BSV2_RET_NO_RESULT;
  // The length the stack gave, which may exceed the size of read_value; whoever reads the bytes
  // must clamp it to BSV2_VALUE_SHOWN_MAX.
  UINT16 read_len = 0;
  UINT8 read_value[BSV2_VALUE_SHOWN_MAX] = {};
};

// Everything the executors share with the hooks and the parsers; guarded by g_mu.
struct State {
  // In order of connection and without duplicates. The front entry is the target of commands that
  // name no address.
  std::vector<std::array<UINT8, BD_ADDR_LEN>> connected;
  // Set while CloseAndWait waits for a drop; all zeros means that no disconnect is under way.
  BD_ADDR disconnecting = {};
  // The station whose database the table holds (the last CONNECT's), valid while `table_owned`.
  BD_ADDR table_owner = {};
  bool table_owned = false;
  // Empty when no scan runs. Late results are dropped and a cancel is skipped on that test.
  std::string scan_tag;
  std::string scan_filter;
  bool scan_cancel = false;
  // Set for the length of a CONNECT, so that Bsv2CancelRunning knows whether there is one to stop.
  std::string connect_tag;
  Pending pending;
};
// Released before calls into bsv2_cmd_calls and before events are set, because the callbacks those
// calls lead to take it themselves.
os::Mutex g_mu;
State g_st;

using Event = std::shared_ptr<host::AutoResetEvent>;
// Guards the three pointers, not the events. The test reset replaces the events, and a waiter's
// shared copy keeps its own one alive until it is done.
os::Mutex g_events_mu;
Event g_search_evt = host::AutoResetEvent::Create();
Event g_disconnect_evt = host::AutoResetEvent::Create();
// Stays signalled until it is reset, so RunPending has to reset it before it sends a request.
std::shared_ptr<host::ManualResetEvent> g_gatt_done_evt = host::ManualResetEvent::Create();

Event SearchEvent() {
  std::lock_guard<os::Mutex> g(g_events_mu);
  return g_search_evt;
}
Event DisconnectEvent() {
  std::lock_guard<os::Mutex> g(g_events_mu);
  return g_disconnect_evt;
}
std::shared_ptr<host::ManualResetEvent> GattDoneEvent() {
  std::lock_guard<os::Mutex> g(g_events_mu);
  return g_gatt_done_evt;
}

bool SameAddr(const UINT8* a, const UINT8* b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }
bool ZeroAddr(const BD_ADDR a) {
  static const BD_ADDR zero = {};
  return SameAddr(a, zero);
}
// Twelve upper-case hex digits without separators, plus the null: bytes 01 23 45 67 89 AB give
// 0123456789AB.
std::string AddrText(const BD_ADDR a) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}
std::array<UINT8, BD_ADDR_LEN> Addr(const BD_ADDR a) {
  std::array<UINT8, BD_ADDR_LEN> out;
  std::memcpy(out.data(), a, BD_ADDR_LEN);
  return out;
}
UINT64 Now() { return os::GetClock().NowMs(); }

// Puts nothing between the tag and the rest, so callers start the rest with its own space.
void Report(const std::string& tag, const std::string& rest) { Bsv2Report(std::string(BSV2_FRAME) + tag + rest); }
void ReportResult(const std::string& tag, int code) { Report(tag, Bsv2RetText(code)); }

std::string Hex(const UINT8* p, size_t len) {
  std::string out;
  out.reserve(2 * len);
  char b[3];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}

// Cancels any search and waits for its end (at most 200 ms).
void CancelSearch() {
  const Event e = SearchEvent();
  // Reset comes before the cancel: a signal left from an earlier search would end the wait at
  // once, and a reset after the call could wipe out the completion being waited for.
  e->Reset();
  bsv2_cmd_calls.search_cancel();
  // The outcome is not looked at; when no completion comes, the caller goes on after the time-out.
  e->Wait(BSV2_SEARCH_CANCEL_WAIT_MS);
}

// ----- Defaults of the calls ---------------------------------------------------------------------
void DefaultSearch(const tBTM_INQ_PARMS* p, tBTA_DM_SEARCH_CBACK* cb) { BTA_DmSearch(p, 0, cb); }
BOOLEAN DefaultAclUp(const BD_ADDR a) { return BTM_IsAclConnectionUp(a, kTransportLe); }
void DefaultCloseAcl(const BD_ADDR a) { BTA_DmCloseACL(a, FALSE, kTransportLe); }
void DefaultSaveNv() { BTA_SaveBluetoothNV(); }
void DefaultReadChar(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p) { BTA_GATTC_ReadCharacteristic(conn_id, p, kNoAuth); }
void DefaultReadDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p) { BTA_GATTC_ReadCharDescr(conn_id, p, kNoAuth); }
void DefaultWriteChar(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p, UINT16 len, const UINT8* v) {
  // The write type asks for a confirmation from the peer, and that confirmation is what ends the
  // wait in RunPending.
  BTA_GATTC_WriteCharValue(conn_id, p, BTA_GATTC_TYPE_WRITE, len, v, kNoAuth);
}
void DefaultWriteDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p, UINT16 len, const UINT8* v) {
  tBTA_GATT_UNFMT data;
  data.len = len;
  data.p_value = const_cast<UINT8*>(v);
  BTA_GATTC_WriteCharDescr(conn_id, p, BTA_GATTC_TYPE_WRITE, &data, kNoAuth);
}
void DefaultRegisterNotif(const BD_ADDR a, const tBTA_GATTC_CHAR_ID* p) { btapp_gattc_profile_register_notif(a, p, TRUE); }

// ----- GATT ids ----------------------------------------------------------------------------------

std::vector<Bsv2GattDbEntry> Table() {
  // Sized for the largest table first, then cut to the number of entries copied. A negative count
  // becomes an empty table.
  std::vector<Bsv2GattDbEntry> t(BSV2_GATT_DB_MAX);
  const int n = bsv2_cmd_calls.table(t.data(), BSV2_GATT_DB_MAX);
  t.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return t;
}

// The table goes when the station it was recorded from goes (`bd_addr` null: whatever it holds).
void ClearTableOf(const UINT8* bd_addr) {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // With an address, the table goes only if it is owned and the owner matches, so the loss of
    // one station leaves the table of another in place.
    if (bd_addr != nullptr && !(g_st.table_owned && SameAddr(bd_addr, g_st.table_owner))) return;
    // Ownership ends under the lock, the clearing follows outside it. A second call for the same
    // station then returns early.
    g_st.table_owned = false;
  }
  bsv2_cmd_calls.clear_table();
}

// Runs a pending GATT operation: `issue` sends the request; the result hook ends the wait.
UINT8 RunPending(const Pending& op, const std::function<void()>& issue, Pending* p_done) {
  const std::shared_ptr<host::ManualResetEvent> done = GattDoneEvent();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // The request is recorded before it is sent, so that a completion arriving during the send
    // already finds ids to match.
    g_st.pending = op;
    g_st.pending.result = BSV2_RET_NO_RESULT;
    g_st.pending.read_len = 0;
  }
  // Must come before the send: a reset after it could erase the signal of a fast completion and
  // make the wait run its full time.
  done->Reset();
  issue();
  // The wait's own outcome is not needed. After a time-out the stored result is still
  // BSV2_RET_NO_RESULT, and that is what the caller gets.
  done->Wait(BSV2_GATT_WAIT_MS);
  std::lock_guard<os::Mutex> g(g_mu);
  if (p_done != nullptr) *p_done = g_st.pending;
  const UINT8 result = g_st.pending.result;
  // Back to BSV2_GATT_NONE, so a completion that arrives after the time-out matches no operation
  // and is ignored.
  g_st.pending = Pending{};
  return result;
}

// The entry a READ or write names, or the result line's code when there is none to work on.
bool EntryOf(uint32_t handle, const char* who, Bsv2GattDbEntry* p_entry, int* p_code) {
  // Works on a copy, so the entry handed out stays usable even if the table is cleared during the
  // operation.
  const std::vector<Bsv2GattDbEntry> t = Table();
  // The handle is an index into the table: with 12 entries, 0 to 11 are valid and 12 is refused.
  if (handle >= t.size()) {
    Bsv2Log("%s Invalid handle %d", who, static_cast<int>(handle));
    *p_code = BSV2_RET_BAD_HANDLE;
    return false;
  }
  // Handles also number the rows of other kinds, such as services, which hold no value to read or
  // write.
  if (t[handle].kind != BSV2_DB_CHAR && t[handle].kind != BSV2_DB_DESCR) {
    Bsv2Log("%s Invalid service", who);
    *p_code = BSV2_RET_BAD_HANDLE;
    return false;
  }
  *p_entry = t[handle];
  return true;
}

// The caller holds g_mu, here and in RemoveListedLocked.
bool ListedLocked(const BD_ADDR a) {
  return std::any_of(g_st.connected.begin(), g_st.connected.end(),
                     [a](const std::array<UINT8, BD_ADDR_LEN>& e) { return SameAddr(e.data(), a); });
}
// Tells whether the address was listed, which Bsv2LinkLostCb uses to tell a known station's drop
// from a foreign one.
bool RemoveListedLocked(const BD_ADDR a) {
  const auto it = std::find_if(g_st.connected.begin(), g_st.connected.end(),
                               [a](const std::array<UINT8, BD_ADDR_LEN>& e) { return SameAddr(e.data(), a); });
  if (it == g_st.connected.end()) return false;
  g_st.connected.erase(it);
  return true;
}

}  // namespace

tBSV2_CMD_CALLS bsv2_cmd_calls;

void bsv2_cmd_reset_calls() {
  tBSV2_CMD_CALLS& c = bsv2_cmd_calls;
  c.search = DefaultSearch;
  c.search_cancel = BTA_DmSearchCancel;
  c.search_by_name = Bsv2SearchByName;
  c.refresh = BTA_GATTC_Refresh;
  c.gatt_open = BsGattOpen;
  c.bond = Bsv2Bond;
  c.bond_just_works = BondJustWork;
  c.acl_up = DefaultAclUp;
  c.close_acl = DefaultCloseAcl;
  c.remove_device = BTA_DmRemoveDevice;
  c.delete_record = btui_delete_device;
  c.save_nv = DefaultSaveNv;
  c.read_char = DefaultReadChar;
  c.read_descr = DefaultReadDescr;
  c.write_char = DefaultWriteChar;
  c.write_descr = DefaultWriteDescr;
  c.conn_id_to_bda = btapp_gattc_profile_conn_id_to_bda;
  c.register_notif = DefaultRegisterNotif;
  c.table = Bsv2GattDbCopy;
  c.clear_table = Bsv2GattDbClear;
}

namespace {
// Exists for its side effect: it fills the call table during static initialisation. It has to
// stand below bsv2_cmd_calls, since objects in one file are initialised in order of definition.
const bool g_calls_set = (bsv2_cmd_reset_calls(), true);
}

// ----- Scan lines --------------------------------------------------------------------------------

std::string Bsv2ScanExtra(const UINT8* adv, UINT16 adv_len) {
  // Lists the manufacturer parts, then the raw bytes if the budget allows. n counts the characters
  // spent: one part of 6 bytes costs 2 * 6 + 7 = 19, the pass that finds no more adds 7 for 26,
  // and the raw part then needs 26 + 135 = 161 to be below BSV2_SCAN_BUDGET.
  if (adv == nullptr || adv_len == 0) return "";
  std::string extra;
  int n = 0;
  const UINT8* from = adv;
  for (;;) {
    // What remains behind the last part found. At zero the parser is not called, as there is
    // nothing left to look at.
    const UINT16 left = static_cast<UINT16>(adv + adv_len - from);
    UINT8 len = 0;
    const UINT8* data = left > 0 ? BTM_CheckEirData(from, kAdTypeMfg, &len, left) : nullptr;
    if (data == nullptr) len = 0;
    n += 2 * len + kMfgPartCost;
    if (data == nullptr) {
      // n equals the cost of one part here only if the first pass found nothing, so the empty
      // field stands for missing manufacturer data.
      if (n == kMfgPartCost) extra += " MFG:\"\"";
      break;
    }
    // A part that would exceed the budget is left out whole instead of being cut. n then also
    // fails the test below, so the raw part is dropped too.
    if (n >= BSV2_SCAN_BUDGET) break;
    extra += " MFG:\"" + Hex(data, len) + "\"";
    // The next search starts right behind this part's data, which keeps the loop moving forward
    // even when a part has no data.
    from = data + len;
  }
  if (n + kRawPartCost < BSV2_SCAN_BUDGET) {
    // Data shorter than the raw part shows zeros after its end.
    UINT8 raw[BSV2_SCAN_RAW_BYTES] = {};
    // Copies no more than the advertising data holds; the raw field has the same width for short
    // data.
    std::memcpy(raw, adv, std::min<size_t>(adv_len, BSV2_SCAN_RAW_BYTES));
    extra += " RAW:\"" + Hex(raw, BSV2_SCAN_RAW_BYTES) + "\"";
  }
  if (extra.size() > BSV2_SCAN_EXTRA_MAX) extra.resize(BSV2_SCAN_EXTRA_MAX);
  return extra;
}

std::string Bsv2ScanLine(const BD_ADDR bd_addr, const std::string& name, int rssi, const UINT8* adv,
                         UINT16 adv_len) {
  std::string line = " ADDR:" + AddrText(bd_addr) + " NAME:\"" + name + "\" RSSI:" + std::to_string(rssi) +
                     Bsv2ScanExtra(adv, adv_len);
  // Cutting takes from the end, so the address, name and signal strength at the front outlast the
  // advertising data.
  if (line.size() > BSV2_SCAN_LINE_MAX) line.resize(BSV2_SCAN_LINE_MAX);
  return line;
}

// Drives the scan loop through three events. A result becomes a line, the end of an inquiry
// triggers a cancel, and the completion of that cancel sets the event that lets ProcessLhbScanCmd
// start its next pass.
void Bsv2ScanResultCb(UINT8 event, tBTA_DM_SEARCH* p_data) {
  if (event == kInquiryResult && p_data != nullptr) {
    const tBTA_DM_INQ_RES& r = p_data->inq_res;
    // Either sign is enough. A device type of 0x03 contains the LE bit as well and so takes the LE
    // length.
    const bool le = r.inq_result_type == BTM_INQ_RESULT_BLE || (r.device_type & kDeviceTypeLe) != 0;
    const UINT16 adv_len = r.p_eir == nullptr ? 0 : (le ? kLeAdvMax : kEirMax);
    char name[kEirNameMax + 1] = {};
    if (r.p_eir != nullptr) btapp_dm_get_eir_name(name, r.p_eir, kEirNameMax);
    std::string tag, filter;
    {
      std::lock_guard<os::Mutex> g(g_mu);
      // Copied under the lock so that the line can be built and reported without holding it.
      tag = g_st.scan_tag;
      filter = g_st.scan_filter;
    }
    // A result that comes after the scan has ended belongs to no command.
    if (tag.empty()) return;
    const std::string text = name;
    // A case-sensitive prefix test: the filter AB passes AB12 but not ab12 or A. A result without
    // a name fails every non-empty filter.
    if (!filter.empty() && text.compare(0, filter.size(), filter) != 0) return;
    Report(tag, Bsv2ScanLine(r.bd_addr, text, r.rssi, r.p_eir, adv_len));
  } else if (event == kInquiryComplete) {
    bsv2_cmd_calls.search_cancel();
  } else if (event == kSearchCancelled) {
    SearchEvent()->Set();
  }
}

// ----- Executors on the BLE task thread ----------------------------------------------------------

void ProcessLhbScanCmd(const host::BleTask& task) {
  const std::string& tag = task.text2;
  // Taken before the cancel, so the time spent stopping an older search counts against this scan.
  UINT64 ref = Now();
  CancelSearch();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_st.scan_cancel = false;
    g_st.scan_filter = task.text1;
    // Set after the older search was cancelled, so that its results are not reported under this
    // command's tag.
    g_st.scan_tag = tag;
  }
  Bsv2Log("Start to search...");
  tBTM_INQ_PARMS params;
  std::memset(&params, 0, sizeof(params));
  params.mode = BTUI_INQ_MODE_BLE_GENERAL;
  params.duration = 1;
  params.max_resps = 255;
  const Event e = SearchEvent();
  auto cancelled = [] {
    std::lock_guard<os::Mutex> g(g_mu);
    return g_st.scan_cancel;
  };
  // Widened before the multiplication so that a large count cannot overflow. Zero or less skips
  // the loop, and the command still answers OK.
  int64_t remaining = static_cast<int64_t>(task.number1) * BSV2_SCAN_UNIT_MS;
  while (remaining > 0 && !cancelled()) {
    e->Reset();
    // A RESET between the test above and the reset would otherwise wait out the slice.
    if (cancelled()) break;
    // One pass of the scan. The loop starts a new search after each pass, so the same station can
    // be reported several times.
    bsv2_cmd_calls.search(&params, Bsv2ScanResultCb);
    // Returns early when the search has ended or Bsv2CancelRunning sets the event, otherwise at
    // the end of the slice or of the remaining time.
    e->Wait(static_cast<uint32_t>(std::min<int64_t>(remaining, BSV2_SCAN_SLICE_MS)));
    const UINT64 now = Now();
    // Charges the time really spent, not the slice: with 3000 ms left and a pass of 1200 ms, 1800
    // ms remain.
    remaining -= static_cast<int64_t>(now - ref);
    ref = now;
  }
  Bsv2Log("Search end");
  CancelSearch();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Clearing the tag makes Bsv2ScanResultCb drop results that still arrive, so none follows the
    // result line under this tag.
    g_st.scan_tag.clear();
    g_st.scan_filter.clear();
  }
  ReportResult(tag, BSV2_RET_OK);
  // The last step on each path through the scan, connect and pair executors; a new early return
  // must not skip it.
  host::Bsv2SignalCommandDone();
}

void ProcessLhbConnectCmd(const host::BleTask& task) {
  const std::string& tag = task.text2;
  const std::string& name = task.text1;
  const int time = task.number1;
  Bsv2Log("%s", "ProcessLhbConnectCmd");
  // Has to precede the setting of connect_tag. Bsv2CancelRunning requests a reset only once it
  // sees the tag, so this call cannot wipe out a request meant for this command.
  Bsv2ClearReset();
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_st.connect_tag = tag;
  }
  BD_ADDR addr;
  std::memcpy(addr, task.bd_addr, BD_ADDR_LEN);
  // The time for search and connection together. The search by name is subtracted below: 9999 less
  // a search of 2500 ms leaves 7499 for the open.
  INT32 budget = time * static_cast<INT32>(BSV2_SCAN_UNIT_MS) - 1;
  int result = BSV2_RET_OK;
  bool answer = true;
  bool searched_ok = true;
  if (!name.empty()) {
    const UINT64 start = Now();
    char found[13] = {};
    if (!bsv2_cmd_calls.search_by_name(name.c_str(), time, found)) {
      result = BSV2_RET_NOT_FOUND;
      searched_ok = false;
    } else if (!Bsv2ParseAddress(found, addr)) {
      Report(tag, " INVALID_ADDRESS");
      answer = false;
      searched_ok = false;
    } else {
      const INT32 took = static_cast<INT32>(Now() - start);
      Bsv2Log("connect_time = %d, scan_time = %d", budget, took);
      budget -= took;
    }
  }
  if (searched_ok) {
    if (task.number5 != 0) {
      Bsv2Log("Refresh service cache (addr = %s)", kMasked);
      bsv2_cmd_calls.refresh(addr);
    }
    Bsv2Log("target_bda = %s, target_name = %s, connect_time = %d", kMasked, name.c_str(), budget);
    UINT16 mtu = 0;
    const INT32 status = bsv2_cmd_calls.gatt_open(addr, budget, tag.c_str(), task.number6, task.number2,
                                                  task.number3, task.number4, &mtu);
    // Has its own code because the masking below would turn -1 into 255.
    if (status == -1) {
      result = BSV2_RET_OPEN_FAILED;
    } else if (status != 0) {
      result = status & 0xFF;
    } else {
      bool full = false;
      {
        std::lock_guard<os::Mutex> g(g_mu);
        // A station connected again keeps its one place in the list.
        if (!ListedLocked(addr)) {
          // Tested only for a station not yet listed, so reconnecting a listed one succeeds even
          // when the list is full.
          full = g_st.connected.size() >= static_cast<size_t>(BSV2_CONNECTED_MAX);
          if (!full) g_st.connected.push_back(Addr(addr));
        }
        // Recorded even when the list is full, because the link stays up and the table holds this
        // station's entries.
        std::memcpy(g_st.table_owner, addr, BD_ADDR_LEN);
        g_st.table_owned = true;
      }
      if (full) {
        Bsv2Log("Connected list full, the link stays up");
        result = BSV2_RET_LIST_FULL;
      } else {
        char text[16];
        // The MTU is in hex with at least two digits: 23 shows as 17, 247 as F7 and 512 as 200.
        std::snprintf(text, sizeof text, " MTU:%02X", mtu);
        Report(tag, text);
      }
    }
  }
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // From here on a cancel finds no CONNECT to stop.
    g_st.connect_tag.clear();
  }
  if (answer) ReportResult(tag, result);
  host::Bsv2SignalCommandDone();
}

void ProcessLhbPairCmd(const host::BleTask& task) {
  const std::string& tag = task.text2;
  BD_ADDR addr;
  std::memcpy(addr, task.bd_addr, BD_ADDR_LEN);
  int result = BSV2_RET_OK;
  // An all-zero address means that none was given; the first connected station is then written
  // into addr, and an empty list ends in BSV2_RET_NOT_FOUND.
  bool have = !ZeroAddr(addr) || Bsv2FirstConnected(addr);
  Bsv2Log("%s tag = %s, target = %s", "ProcessLhbPairCmd", tag.c_str(), kMasked);
  if (!have) {
    result = BSV2_RET_NOT_FOUND;
  } else {
    const UINT32 passkey = static_cast<UINT32>(task.number7);
    UINT8 reason = 0;
    // The passkey selects the method: zero means pairing without one.
    const UINT8 ok = passkey != 0 ? bsv2_cmd_calls.bond(addr, passkey, &reason)
                                  : bsv2_cmd_calls.bond_just_works(addr, &reason);
    // A bond that failed without a reason (nothing came back in time) is no success.
    if (ok != 1) result = reason != 0 ? reason : BSV2_RET_NO_RESULT;
  }
  ReportResult(tag, result);
  host::Bsv2SignalCommandDone();
}

// ----- Executors on the BSV2 queue thread --------------------------------------------------------

namespace {

// Closes the LE link and waits for its drop; true when the link is down at the end.
bool CloseAndWait(const BD_ADDR addr) {
  if (!bsv2_cmd_calls.acl_up(addr)) {
    Bsv2Log("ACL link is down");
    std::lock_guard<os::Mutex> g(g_mu);
    // A station that went without the hook hearing of it is not connected either.
    RemoveListedLocked(addr);
    return true;
  }
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Set before the close, so that Bsv2LinkLostCb accepts the drop of a station that is not in
    // the connected list.
    std::memcpy(g_st.disconnecting, addr, BD_ADDR_LEN);
  }
  const Event e = DisconnectEvent();
  // Bsv2LinkLostCb also sets this event for drops nobody waits for; without the reset such a
  // signal would end the wait before this link is down.
  e->Reset();
  bsv2_cmd_calls.close_acl(addr);
  // Split into two waits just to log a slow disconnect; the second one continues where the first
  // gave up.
  if (e->Wait(BSV2_DISCONNECT_FIRST_WAIT_MS) != host::WaitResult::kSignalled) {
    Bsv2Log("Disconnect more than 100ms");
    if (e->Wait(BSV2_DISCONNECT_MORE_WAIT_MS) != host::WaitResult::kSignalled) Bsv2Log("Disconnect timeout");
  }
  {
    std::lock_guard<os::Mutex> g(g_mu);
    std::memset(g_st.disconnecting, 0, BD_ADDR_LEN);
  }
  // The link state decides, not the wait: a link that is down counts as closed even if its event
  // never came.
  return !bsv2_cmd_calls.acl_up(addr);
}

}  // namespace

// Clears the station's table, closes its link and, if asked, reports the result. The
// CONNECTION_LOST line comes from Bsv2LinkLostCb, whatever report says.
void ProcessLhbDisconnectCmd(const BD_ADDR bd_addr, bool report, const std::string& tag) {
  BD_ADDR target;
  std::memcpy(target, bd_addr, BD_ADDR_LEN);
  // No address: the first station listed now, also one a CONNECT queued before this command added.
  if (ZeroAddr(target)) Bsv2FirstConnected(target);
  // Done before the link closes, so that old handles are refused from here on. The same call in
  // Bsv2LinkLostCb then finds nothing owned.
  ClearTableOf(target);
  const bool down = CloseAndWait(target);
  if (report) ReportResult(tag, down ? BSV2_RET_OK : BSV2_RET_NO_RESULT);
}

void ProcessLhbResetCmd(const std::string& tag) {
  ClearTableOf(nullptr);
  std::vector<std::array<UINT8, BD_ADDR_LEN>> listed;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // A copy, because each disconnect removes its station from the list this loop would otherwise
    // be walking.
    listed = g_st.connected;
  }
  // Every station listed when the RESET began; each confirmed drop reports itself.
  for (const auto& a : listed) {
    Bsv2Log("Disconnect %s", kMasked);
    ProcessLhbDisconnectCmd(a.data(), false, "0000");
  }
  // The tag 0000 marks lines that answer no command, so a RESET carrying it gets no result line.
  // The result is OK even if a link did not drop in time.
  if (tag != "0000") ReportResult(tag, BSV2_RET_OK);
}

void ProcessLhbDelDevCmd(const BD_ADDR bd_addr, const std::string& tag) {
  const UINT8 status = bsv2_cmd_calls.remove_device(bd_addr);
  if (status == 0) {
    // The stored record goes only after the stack has removed the device; a failure leaves it in
    // place and its status becomes the answer.
    bsv2_cmd_calls.delete_record(bd_addr);
  } else {
    Bsv2Log("Remove device failed (status %d)", status);
  }
  bsv2_cmd_calls.save_nv();
  ReportResult(tag, status);
}

void ProcessLhbReadCmd(uint32_t handle, const std::string& tag) {
  Bsv2GattDbEntry entry;
  int code = BSV2_RET_OK;
  if (!EntryOf(handle, "ProcessLhbReadCmd", &entry, &code)) return ReportResult(tag, code);
  Pending op;
  op.conn_id = entry.conn_id;
  op.srvc_id = entry.char_id.srvc_id;
  // Set for descriptors too, because TakeResult also compares the service and characteristic of a
  // descriptor's completion.
  op.char_id = entry.char_id.char_id;
  std::function<void()> issue;
  if (entry.kind == BSV2_DB_CHAR) {
    Bsv2Log("Read CHAR");
    op.op = BSV2_GATT_READ_CHAR;
    // Captures the entry by reference, which holds because RunPending calls this before it
    // returns; it must not be kept longer.
    issue = [&entry] { bsv2_cmd_calls.read_char(entry.conn_id, &entry.char_id); };
  } else {
    Bsv2Log("Read DESC");
    op.op = BSV2_GATT_READ_DESC;
    op.descr_id = entry.descr_id.descr_id;
    issue = [&entry] { bsv2_cmd_calls.read_descr(entry.conn_id, &entry.descr_id); };
  }
  Pending done;
  const UINT8 result = RunPending(op, issue, &done);
  Bsv2Log("GATT read result: 0x%02X", result);
  if (result == 0) {
    Bsv2Log("GATT read len: %d", done.read_len);
    // The value gets its own line ahead of the result line: bytes 0A FF give a space and 0AFF. The
    // stored length is clamped because it may exceed the bytes kept.
    Report(tag, " " + Hex(done.read_value, std::min<size_t>(done.read_len, BSV2_VALUE_SHOWN_MAX)));
  }
  ReportResult(tag, result);
}

void ProcessLhbWriteCmd(uint32_t handle, bool with_response, const std::string& tag, const std::string& data) {
  auto answer = [&](int code) {
    // The flag decides only about the answer line. The write itself is the same and is waited for
    // in both cases.
    if (with_response) ReportResult(tag, code);
  };
  Bsv2GattDbEntry entry;
  int code = BSV2_RET_OK;
  if (!EntryOf(handle, "ProcessLhbWriteCmd", &entry, &code)) return answer(code);
  std::vector<UINT8> bytes;
  // Parsed before anything is sent, so malformed or overlong data leaves the station untouched.
  if (!Bsv2ParseHexBytes(data, bytes, BSV2_WRITE_BYTES_MAX)) {
    Bsv2Log("%s Invalid byte data", "ProcessLhbWriteCmd");
    return answer(BSV2_RET_BAD_DATA);
  }
  const UINT16 len = static_cast<UINT16>(bytes.size());
  Pending op;
  op.conn_id = entry.conn_id;
  op.srvc_id = entry.char_id.srvc_id;
  op.char_id = entry.char_id.char_id;
  std::function<void()> issue;
  BD_ADDR peer = {};
  if (entry.kind == BSV2_DB_CHAR) {
    Bsv2Log("Write CHAR");
    op.op = BSV2_GATT_WRITE_CHAR;
    issue = [&] { bsv2_cmd_calls.write_char(entry.conn_id, &entry.char_id, len, bytes.data()); };
  } else {
    Bsv2Log("Write DESC");
    // Looked up before the request is built, since registering for notifications takes an address,
    // not a connection id.
    if (!bsv2_cmd_calls.conn_id_to_bda(entry.conn_id, peer)) {
      // No client connection: nothing to write on and nothing to register with.
      Bsv2Log("Cannot find address by conn_id");
      return answer(BSV2_RET_NO_CONNECTION);
    }
    op.op = BSV2_GATT_WRITE_DESC;
    op.descr_id = entry.descr_id.descr_id;
    issue = [&] {
      bsv2_cmd_calls.write_descr(entry.conn_id, &entry.descr_id, len, bytes.data());
      // Follows directly on the descriptor write without waiting for its result, and names the
      // characteristic the descriptor belongs to.
      bsv2_cmd_calls.register_notif(peer, &entry.descr_id.char_id);
    };
  }
  const UINT8 result = RunPending(op, issue, nullptr);
  Bsv2Log("GATT write result: 0x%02X", result);
  answer(result);
}

// ----- Hooks -------------------------------------------------------------------------------------

namespace {

// The pending operation's result, when `op` is pending on this connection and the ids match.
// Returns false for a late or foreign result.
bool TakeResult(const int ops[2], UINT16 conn_id, const tBTA_GATT_SRVC_ID& srvc, const tBTA_GATT_ID& ch,
                const tBTA_GATT_ID& descr, UINT8 status, const tBTA_GATT_UNFMT* p_value) {
  // Indexed by the operation's value, so the order must match the BSV2_GATT constants, starting
  // with the one for none.
  const char* names[] = {"", "BSV2_GATT_WRITE_CHAR", "BSV2_GATT_WRITE_DESC", "BSV2_GATT_READ_CHAR",
                         "BSV2_GATT_READ_DESC"};
  int op;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    Pending& p = g_st.pending;
    op = p.op;
    // An idle state fails here too, as neither caller passes BSV2_GATT_NONE.
    if (op != ops[0] && op != ops[1]) return false;
    if (conn_id != p.conn_id || !BsSameService(srvc, p.srvc_id) || !BsSameId(ch, p.char_id)) return false;
    const bool descr_op = op == BSV2_GATT_WRITE_DESC || op == BSV2_GATT_READ_DESC;
    // For a characteristic the descriptor id means nothing and is not compared.
    if (descr_op && !BsSameId(descr, p.descr_id)) return false;
    p.result = status;
    if (status == 0 && p_value != nullptr && p_value->p_value != nullptr) {
      // Keeps the full length but copies no more than read_value can hold.
      p.read_len = p_value->len;
      std::memcpy(p.read_value, p_value->p_value, std::min<size_t>(p_value->len, BSV2_VALUE_SHOWN_MAX));
    }
  }
  Bsv2Log("%s result: 0x%02X", names[op], status);
  // Set once the lock is free, so the thread it wakes can read the result straight away.
  GattDoneEvent()->Set();
  return true;
}

}  // namespace

void Bsv2WriteResultCb(tBTA_GATTC* p_data) {
  if (p_data == nullptr) return;
  const tBTA_GATTC_WRITE& w = p_data->write;
  const int ops[2] = {BSV2_GATT_WRITE_CHAR, BSV2_GATT_WRITE_DESC};
  TakeResult(ops, w.conn_id, w.srvc_id, w.char_id, w.descr_type, w.status, nullptr);
}

void Bsv2ReadResultCb(tBTA_GATTC* p_data) {
  if (p_data == nullptr) return;
  const tBTA_GATTC_READ& r = p_data->read;
  const int ops[2] = {BSV2_GATT_READ_CHAR, BSV2_GATT_READ_DESC};
  // A completion without a value passes null, and TakeResult then stores the status alone.
  TakeResult(ops, r.conn_id, r.srvc_id, r.char_id, r.descr_type, r.status,
             r.p_value != nullptr ? &r.p_value->unformat : nullptr);
}

void Bsv2LinkLostCb(const BD_ADDR bd_addr) {
  bool listed;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    listed = RemoveListedLocked(bd_addr);
    // Drops of links that belong to no listed station and to no running disconnect are ignored.
    // The zero test keeps an idle disconnecting field from matching an all-zero address.
    if (!listed && (ZeroAddr(g_st.disconnecting) || !SameAddr(bd_addr, g_st.disconnecting))) return;
  }
  if (listed) {
    Bsv2Log("%s %s", "Bsv2DisconnectCompleteCb", kMasked);
  } else {
    Bsv2Log("Disconnect CB: %s", kMasked);
  }
  ClearTableOf(bd_addr);
  Bsv2Report(std::string(BSV2_FRAME) + "0000 CONNECTION_LOST ADDR:" + AddrText(bd_addr));
  // Set last, so that the CONNECTION_LOST line goes out before the waiting DISCONNECT is woken to
  // report its result.
  DisconnectEvent()->Set();
}

// ----- Parser side -------------------------------------------------------------------------------

void Bsv2CancelRunning() {
  std::string scan, connect;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    scan = g_st.scan_tag;
    connect = g_st.connect_tag;
    // Set before the event below, so that the scan loop sees the flag when it wakes and leaves
    // instead of starting another pass.
    if (!scan.empty()) g_st.scan_cancel = true;
  }
  if (!scan.empty()) {
    Bsv2Log("Cancel scan, tag = %s", scan.c_str());
    SearchEvent()->Set();
  }
  if (!connect.empty()) {
    Bsv2Log("Cancel connect, tag = %s", connect.c_str());
    // Stops a CONNECT in both of its phases: the reset request is for the open, and the search
    // cancel ends a search by name that may still be running.
    Bsv2RequestReset();
    bsv2_cmd_calls.search_cancel();
  }
}

// Leaves bd_addr unchanged when the list is empty, so callers must check the return value or cope
// with their own initial address.
bool Bsv2FirstConnected(BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> g(g_mu);
  if (g_st.connected.empty()) return false;
  std::memcpy(bd_addr, g_st.connected.front().data(), BD_ADDR_LEN);
  return true;
}

std::vector<std::string> Bsv2ConnectedAddresses() {
  std::lock_guard<os::Mutex> g(g_mu);
  std::vector<std::string> out;
  for (const auto& a : g_st.connected) out.push_back(AddrText(a.data()));
  return out;
}

// Connects this code to its callers: the queue and BLE task executors, the parser's cancel and
// first-station calls, and the stack's link-lost, write and read callbacks.
void Bsv2RegisterCommandExecutors() {
  host::Bsv2Executors e;
  e.ProcessLhbResetCmd = ProcessLhbResetCmd;
  e.ProcessLhbWriteCmd = ProcessLhbWriteCmd;
  e.ProcessLhbReadCmd = ProcessLhbReadCmd;
  e.ProcessLhbDisconnectCmd = [](const BD_ADDR a, bool report, const std::string& tag) {
    ProcessLhbDisconnectCmd(a, report, tag);
  };
  e.ProcessLhbDelDevCmd = ProcessLhbDelDevCmd;
  e.BTA_DmSearchCancel = [] { bsv2_cmd_calls.search_cancel(); };
  host::RegisterBsv2Executors(e);
  host::BleTaskHandlers h;
  h.ProcessLhbScanCmd = ProcessLhbScanCmd;
  h.ProcessLhbConnectCmd = ProcessLhbConnectCmd;
  h.ProcessLhbPairCmd = ProcessLhbPairCmd;
  host::RegisterBleTaskHandlers(h);
  bsv2_line_calls.cancel_running = Bsv2CancelRunning;
  bsv2_line_calls.first_connected = Bsv2FirstConnected;
  Bsv2SetLinkLostHook(Bsv2LinkLostCb);
  btapp_gattc_profile_register_write_res_cb(Bsv2WriteResultCb);
  btapp_gattc_profile_register_read_res_cb(Bsv2ReadResultCb);
}

void Bsv2CommandsResetForTest() {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_st = State{};
  }
  {
    std::lock_guard<os::Mutex> g(g_events_mu);
    // New events instead of a reset, so that a signal from an earlier test that still holds an old
    // one cannot reach the next test.
    g_search_evt = host::AutoResetEvent::Create();
    g_disconnect_evt = host::AutoResetEvent::Create();
    g_gatt_done_evt = host::ManualResetEvent::Create();
  }
  bsv2_cmd_reset_calls();
}
