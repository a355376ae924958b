// The work behind the pairing pipe's commands: bonding with numeric comparison, the phone scan,
// the confirmation, the outcome, the unpair with every link, and the BLE task items that keep
// pairing and scanning apart from the other BLE work.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_lower.h"
#include "gki/gki.h"
#include "host/ble_task_event.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "services/phone/pairing_server.h"
#include "services/phone/phone_log.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"

// Carries out pairing, scanning, confirming and unpairing by calling the Bluetooth stack through
// the pairing_stack table. A flow runs on its caller's thread, makes a stack call and blocks on an
// event; the hooks at the end store what the stack reports under g_mu and set that event. Pairing
// and scanning also queue a work item: PairingProcessTask signals that its turn has come, then
// keeps the task thread until a flow or hook completes the item or its time runs out. paringInit
// has to run first, because without its events the pairing and scan flows give up. PairingClose
// ends the waits.
tPAIRING_STACK pairing_stack;

namespace {

using host::AutoResetEvent;
using host::ManualResetEvent;
using host::WaitResult;
using EventPtr = std::shared_ptr<AutoResetEvent>;

// ----- The product's calls -------------------------------------------------------------------------

BOOLEAN AclUpLocked(const BD_ADDR bd_addr, UINT8 transport) {
  // The flows ask from outside the stack's task, so the query runs under the stack lock.
  GkiStackLock lock;
  return BTM_IsAclConnectionUp(bd_addr, transport);
}

void SearchPhones() { btui_search_devices_ext(kPhoneInquiryMode, nullptr, nullptr, nullptr); }

int PhoneList(tBTAPP_DM_PHONE_REC* out, int max) {
  // The search callback fills the list on the BTU task, under the stack lock.
  GkiStackLock lock;
  // Both pointers lead to storage owned by the search code, so the records are copied out before
  // the lock is released. The caller's array then stays stable while the search goes on adding
  // phones.
  tBTAPP_DM_PHONE_REC* list = nullptr;
  UINT8* count = nullptr;
  btui_get_phone_list(&list, &count);
  // The smaller number wins: 12 phones found with `max` 10 gives 10 records.
  const int n = std::min<int>(*count, max);
  std::copy(list, list + n, out);
  return n;
}

BOOLEAN HsOpen() {
  // The connection record is looked up and read under one hold of the lock, so it cannot change
  // between the two. No record counts as closed.
  HfpLock lock(hfp_mutex());
  const tBTUI_HS_CONN* p = btapp_hs_conn(BTUI_HS_HANDLE);
  return p != nullptr && p->is_open != 0 ? TRUE : FALSE;
}
void HsClose() { btapp_hs_close(BTUI_HS_HANDLE); }
void ClearRetryOpen() {
  HfpLock lock(hfp_mutex());
  hfp_flags.bRetryOpenAllowed = false;
}

std::string LocalName() {
  GkiStackLock lock;
  char* name = nullptr;
  // The stack hands back a pointer to its own buffer, so the string is built before the lock goes.
  // strnlen bounds the copy in case the name fills the buffer without a terminator.
  BTM_ReadLocalDeviceName(&name);
  return name != nullptr ? std::string(name, strnlen(name, BTM_MAX_LOC_BD_NAME_LEN)) : std::string();
}

bool StartupComplete() { return host::ServerThreadsStarted(); }
bool BoxUp() { return host::StackRunning(); }

// Its constructor fills pairing_stack during static initialisation, so the table holds the
// product's calls before main. It must stay below pairing_stack in this source, since that order
// decides which is initialised first.
struct ResetOnce {
  ResetOnce() { pairing_stack_reset(); }
} reset_once;

// ----- State ---------------------------------------------------------------------------------------

phone::ServiceLogLines g_log_lines("");

// Everything below under g_mu.
os::Mutex g_mu;
// All zeros means no target. PairingFlow and UnpairFlow set it, and the bond result and link-down
// hooks drop reports about other phones by comparing with it.
BD_ADDR g_target = {};
// The phone that last opened a hands-free connection; ConfirmFlow falls back on it when g_target
// is zero.
BD_ADDR g_hfp_connect_target_bda = {};
UINT32 g_value = 0;
// A separate flag, because 0 is itself a possible comparison value and cannot stand for "none
// yet".
bool g_value_ready = false;
UINT8 g_auth_result = 0;
// Set by bondResultCb and cleared when a client reads the outcome or a new pairing starts.
bool g_result_ready = false;
// While true, further scan commands refresh the list without queuing another item.
bool g_scanning = false;
// A pairing item holds the task thread; a stop scan asked it to end with the outcome.
bool g_pair_item_held = false;
bool g_end_item_on_result = false;
// The transport disconnectLinks is waiting on; a link-down of the other transport is ignored.
UINT8 g_awaited_link_type = 0;

// Shared pointers, so a waiter's own copy keeps its event alive if PairingResetState drops the
// global meanwhile. The two `_wait` events tell a flow that its item was reached; the two
// `_complete` events let the item go.
EventPtr g_bond_cancel_evt, g_pin_evt, g_task_pair_wait, g_task_scan_wait, g_task_pair_complete,
    g_task_scan_complete, g_linkdown_evt;
// Set by the stop: pauses end at once and the flows give up.
std::shared_ptr<ManualResetEvent> g_stop_evt;

// The parameter is a reference to the global, so the copy is made inside the lock. Passing by
// value would copy before the lock is held.
EventPtr Event(const EventPtr& e) {
  std::lock_guard<os::Mutex> lock(g_mu);
  return e;
}

// A missing stop event counts as stopping, which covers the time before paringInit and after
// PairingResetState.
bool Stopping() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_stop_evt == nullptr || g_stop_evt->Closed();
}

// A missing event yields kFailed rather than kTimeout, so PairingFlow does not start a retry for
// it.
WaitResult WaitOn(const EventPtr& e, uint32_t ms) {
  return e == nullptr ? WaitResult::kFailed : e->Wait(ms);
}

void Reset(const EventPtr& e) {
  if (e != nullptr) e->Reset();
}

// A pause that the stop ends. False when stopping.
bool Pause(uint32_t ms) {
  std::shared_ptr<ManualResetEvent> stop;
  {
    // Only the copy is made under the lock. Holding g_mu through the wait would block the hooks,
    // and also PairingClose, which needs it to end this very pause.
    std::lock_guard<os::Mutex> lock(g_mu);
    stop = g_stop_evt;
  }
  if (stop == nullptr) return false;
  // Running the full time gives kTimeout and so true; being ended early means the service is
  // stopping.
  return stop->Wait(ms) == WaitResult::kTimeout;
}

bool AddrValid(const BD_ADDR a) {
  static const BD_ADDR kZero = {};
  return std::memcmp(a, kZero, BD_ADDR_LEN) != 0;
}

// `out` is written in both cases and holds zeros when there is no target.
bool IsTargetBdAddressValid(BD_ADDR out) {
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memcpy(out, g_target, BD_ADDR_LEN);
  const bool valid = AddrValid(g_target);
  PairingLog("[PairingServer] IsTargetBdAddressValid, bIsValid: %d\n", valid ? 1 : 0);
  return valid;
}

// Byte 0 says a value is present, and the value follows with its low byte first. 123456 is
// 0x0001E240, so the reply starts 01 40 E2 01 00.
void PutValue(uint8_t* reply, UINT32 value) {
  reply[0] = 1;
  for (int i = 0; i < 4; ++i) reply[1 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A null event is skipped, so callers can pass a pointer they left unset when there is nothing to
// signal. `failure` must be a format with one integer argument.
void Signal(const EventPtr& e, const char* failure) {
  if (e == nullptr) return;
  if (!e->Set()) PairingLog(failure, -1);
}

// Pushes a pairing or scan item. False (with the reply left zero) when the manager is gone.
bool PushItem(host::BleTaskType type, const char* what) {
  host::BleTask task;
  task.type = type;
  const host::BleEnqueueResult r = host::EnqueueBleTask(task);
  if (r == host::BleEnqueueResult::kNoManager) {
    PairingLog("[PairingServer][ERR] Invalid hWaitNextTaskIdle for task manager\n");
    return false;
  }
  host::BleTaskManagerLog("[Enqueue:Type%d] Push BT %s task to queue\n", static_cast<int>(type), what);
  // A failed wake-up is logged but still counts as pushed, so the caller goes on to wait for the
  // item.
  if (r == host::BleEnqueueResult::kSignalFailed) {
    PairingLog("[PairingServer][ERR] Set hWaitNextTaskIdle event failed ! (Code: %d)\n", -1);
  }
  return true;
}

enum class ItemStart { kGiveUp, kReached, kNotReached };

// Queues a pairing or scan item and waits for the task thread to reach it; once it has, the search
// it may have left running is cancelled. kNotReached: the wait failed, and the flow goes on
// without the item, as it always has.
ItemStart RunAsTaskItem(const EventPtr& reach_event, host::BleTaskType type, const char* what, const char* process) {
  const EventPtr reach = Event(reach_event);
  // Cleared before the push: a signal left by an earlier item is not taken for this one, and this
  // item's own signal cannot be wiped.
  Reset(reach);
  if (!PushItem(type, what)) return ItemStart::kGiveUp;
  const WaitResult reached = WaitOn(reach, kPairTaskReachMs);
  if (reached == WaitResult::kTimeout) {
    PairingLog("[PairingServer][ERR] Stop pair process due to task event has time out!\n");
    return ItemStart::kGiveUp;
  }
  // Checked before the wait's other results, because a wait ended by the stop could otherwise pass
  // for kNotReached and the flow would carry on.
  if (Stopping()) return ItemStart::kGiveUp;
  if (reached != WaitResult::kSignalled) return ItemStart::kNotReached;
  // The pause gives the cancelled search a second to wind down before bonding or a new search
  // starts.
  pairing_stack.SearchCancel();
  if (!Pause(kPairSearchCancelMs)) return ItemStart::kGiveUp;
  PairingLog("[PairingServer] Task timer has been triggered, start %s process ...\n", process);
  return ItemStart::kReached;
}

// Bond cancel, then its completion, at most `ms`.
void CancelBond(const BD_ADDR target, uint32_t ms) {
  const EventPtr cancel = Event(g_bond_cancel_evt);
  // Reset before the request, so a late completion of an earlier cancel is dropped while one that
  // arrives at once is kept.
  Reset(cancel);
  pairing_stack.BondCancel(target);
  // The result is ignored: without a completion in time the flow simply goes on. Callers check
  // Stopping() themselves.
  WaitOn(cancel, ms);
}

}  // namespace

void pairing_stack_reset() {
  // The entries are matched to the fields of tPAIRING_STACK by position. Neighbours such as
  // SearchPhones and btui_cancel_search_ext have the same signature, so swapping them would
  // compile and call the wrong function; a new field needs its entry at the same place.
  pairing_stack = {BTA_DmBond,      BTA_DmBondCancel, BTA_DmConfirm,         BTA_DmRemoveDevice,
                   BTA_DmCloseACL,  AclUpLocked,      BTA_DmSearchCancel,    btapp_gattc_profile_force_bond,
                   SearchPhones,    btui_cancel_search_ext, PhoneList,     btui_delete_device,
                   btapp_gattc_profile_disconnect, HsOpen, HsClose,       ClearRetryOpen,
                   LocalName,       StartupComplete,  BoxUp};
}

void PairingLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log_lines.Write(format, args);
  va_end(args);
}

void PairingSetLogObserver(PairingLogObserver observer) { g_log_lines.SetObserver(observer); }

void paringInit() {
  PairingLog("[PairingServer] paringInit()\n");
  btapp_dm_register_auth_cmpl_cb(bondResultCb);
  btapp_dm_register_link_down_addr_cb(unpairLinkDownCb);
  btapp_dm_register_bond_cancel_cb(bondCancelCb);
  btapp_dm_register_sp_cfm_req_cb(pairPasskeyCb);
  phone_seam.pairing_open_addr_cb = BtHfpOpenEventCallback;
  host::BleTaskHandlers handlers;
  handlers.ProcessPairTaskEvent = PairingProcessTask;
  host::RegisterBleTaskHandlers(handlers);
  // The hooks are registered before the events exist; one that fires in between finds a null event
  // or no target and signals nothing. g_linkdown_evt is not created here, because disconnectLinks
  // makes a fresh one for each pass.
  std::lock_guard<os::Mutex> lock(g_mu);
  g_bond_cancel_evt = AutoResetEvent::Create();
  g_pin_evt = AutoResetEvent::Create();
  g_task_pair_wait = AutoResetEvent::Create();
  g_task_scan_wait = AutoResetEvent::Create();
  g_task_pair_complete = AutoResetEvent::Create();
  g_task_scan_complete = AutoResetEvent::Create();
  g_stop_evt = ManualResetEvent::Create();
}

void PairingClose() {
  // Held across all the closes: a flow woken by the first one blocks in Stopping() until
  // g_stop_evt is closed too, and so sees the stop. The pointers stay set, since Stopping() reads
  // the closed state from them.
  std::lock_guard<os::Mutex> lock(g_mu);
  for (EventPtr* e : {&g_bond_cancel_evt, &g_pin_evt, &g_task_pair_wait, &g_task_scan_wait,
                      &g_task_pair_complete, &g_task_scan_complete, &g_linkdown_evt}) {
    if (*e != nullptr) (*e)->Close();
  }
  if (g_stop_evt != nullptr) g_stop_evt->Close();
}

void PairingResetState() {
  // Comes before the lock because PairingClose takes g_mu itself. Dropping the pointers alone
  // would leave waiters on their own copies until they timed out.
  PairingClose();
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memset(g_target, 0, BD_ADDR_LEN);
  std::memset(g_hfp_connect_target_bda, 0, BD_ADDR_LEN);
  g_value = 0;
  g_value_ready = false;
  g_auth_result = 0;
  g_result_ready = false;
  g_scanning = false;
  g_pair_item_held = false;
  g_end_item_on_result = false;
  g_awaited_link_type = 0;
  g_bond_cancel_evt = g_pin_evt = g_task_pair_wait = g_task_scan_wait = nullptr;
  g_task_pair_complete = g_task_scan_complete = g_linkdown_evt = nullptr;
  g_stop_evt = nullptr;
}

bool PairingScanning() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_scanning;
}

void PairingTarget(BD_ADDR out) {
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memcpy(out, g_target, BD_ADDR_LEN);
}

// ----- Parsing and the scan list ---------------------------------------------------------------------

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Walks the text with one index, deciding for each group by the character after its first digit
// whether it has one digit or two. "1:2:3:4:5:6" gives 01 02 03 04 05 06. Bytes are stored as they
// are read, so a FALSE return can leave the first ones changed.
BOOLEAN PairingParseBdAddress(const char* text, BD_ADDR bd_addr) {
  constexpr size_t kLookedAt = 31;
  const size_t n = strnlen(text, kLookedAt);
  size_t at = 0;
  // Positions past the end read as '\0', so looking one or two characters ahead needs no bounds
  // check of its own.
  auto ch = [&](size_t i) -> char { return i < n ? text[i] : '\0'; };
  for (int i = 0; i < BD_ADDR_LEN; ++i) {
    const int hi = HexDigit(ch(at));
    if (hi < 0) return FALSE;
    const bool last = i == BD_ADDR_LEN - 1;
    const char next = ch(at + 1);
    int value;
    // One digit is enough when a separator follows: ':' inside the address, the end or white space
    // after the last group. "A:" gives 0x0A.
    if (last ? (next == '\0' || next == ' ' || next == '\t' || next == '\r' || next == '\n') : next == ':') {
      value = hi;
      at += 1;
    } else {
      // Two digits: "3F" gives 3 * 16 + 15 = 63.
      const int lo = HexDigit(next);
      if (lo < 0) return FALSE;
      // Guarantees that the character skipped at the end of the round is a ':'.
      if (!last && ch(at + 2) != ':') return FALSE;
      value = hi * 16 + lo;
      at += 2;
    }
    bd_addr[i] = static_cast<UINT8>(value);
    if (!last) at += 1;  // the ':'
  }
  while (at < n) {
    const char c = text[at++];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return FALSE;
  }
  return TRUE;
}

int PairingFillScanList(uint8_t* out, size_t room, const tBTAPP_DM_PHONE_REC* list, int count) {
  int written = 0;
  for (int k = 0; k < count; ++k) {
    const tBTAPP_DM_PHONE_REC& p = list[k];
    // Slots sit at fixed steps, so slot 2 starts at byte 128 however long the names before it are.
    // With the 1023 bytes ScanFlow offers, slot 15 starts at 960 and fits, while slot 16 would
    // start at 1024: sixteen phones at most.
    const size_t start = static_cast<size_t>(k) * kScanSlotSize;
    // The name ends at whichever comes first: its stated length, 29 characters or its terminator.
    const size_t l = std::min({static_cast<size_t>(p.name_len), kScanNameMax, strnlen(p.name, sizeof p.name)});
    // The content ends with the class of device; the zeros after it are padding.
    if (start + l + 14 > room) break;
    uint8_t* s = out + start;
    // The stored length counts the terminator. For a 5-letter name, byte 0 is 6, the name is at 2
    // to 6, its zero at 7, the address at 8 to 13, the signal strength at 14, the device type at
    // 15 and the class at 16 to 18: 19 bytes, or l + 14. Bytes after that are not written, so the
    // caller has to pass a zeroed buffer.
    s[0] = static_cast<uint8_t>(l + 1);
    s[1] = 0;
    std::memcpy(s + 2, p.name, l);
    s[2 + l] = 0;
    std::memcpy(s + 3 + l, p.bd_addr, BD_ADDR_LEN);
    // A negative strength travels as two's complement: -60 becomes 196.
    s[9 + l] = static_cast<uint8_t>(p.rssi);
    s[10 + l] = p.device_type;
    std::memcpy(s + 11 + l, p.dev_class, DEV_CLASS_LEN);
    ++written;
  }
  return written;
}

// ----- Flows -----------------------------------------------------------------------------------------

void PairingFlow(const std::string& text, uint8_t* reply) {
  // Needs a text of at least kPairingAddrOffset characters, as substr throws on a shorter one.
  // PairingRecognise lets 36 through, which leaves the 17 of a full address.
  const std::string addr_text = text.substr(kPairingAddrOffset);
  PairingLog("[PairingServer] devAddr:size=%u\n", static_cast<unsigned>(addr_text.size()));
  BD_ADDR target = {};
  const bool parsed = PairingParseBdAddress(addr_text.c_str(), target);
  {
    // The old outcome and value go in the same step that sets the new target, so a client cannot
    // read the last phone's result as this one's.
    std::lock_guard<os::Mutex> lock(g_mu);
    std::memcpy(g_target, target, BD_ADDR_LEN);
    g_auth_result = 0;
    g_result_ready = false;
    g_value_ready = false;
  }
  // The reply stays zeroed here and at the other early returns; byte 0 being 0 tells the client
  // there is no value.
  if (!parsed || !AddrValid(target)) {
    PairingLog("[PairingServer][ERR] Invalid device address, no pairing\n");
    return;
  }

  if (RunAsTaskItem(g_task_pair_wait, host::kBleTaskPair, "pairing", "pair") == ItemStart::kGiveUp) return;

  // Ends a bond to this phone that may still be under way before a new one is asked for.
  CancelBond(target, kPairBondCancelMs);
  if (Stopping()) return;
  PairingLog("[PairingServer] BTA_DmBondCancel finished\n");
  PairingLog("[PairingServer] Do BTA_DmBond()\n");
  pairing_stack.ForceBond();
  // The value may come before this thread waits: the event is reset before the bond starts.
  const EventPtr pin = Event(g_pin_evt);
  Reset(pin);
  pairing_stack.Bond(target);

  bool retry = false;
  switch (WaitOn(pin, kPairValueMs)) {
    case WaitResult::kSignalled: {
      std::lock_guard<os::Mutex> lock(g_mu);
      PutValue(reply, g_value);
      // This reply has delivered the value, so GetPairedPasskeyFlow will not hand it out again.
      g_value_ready = false;
      break;
    }
    // A timeout is the one result that leads to the retry; a failed wait means the event is
    // missing or unusable, and waiting again would not help.
    case WaitResult::kTimeout:
      PairingLog("[PairingServer] Waiting pair passkey event timeout\n");
      retry = true;
      break;
    case WaitResult::kFailed:
      PairingLog("[PairingServer] Waiting PAIRING_PIN_EVT fail (error_no: %u)\n", 6u);
      break;
  }
  if (!retry) return;

  PairingLog("[PairingServer] Start pairing retry(count: %d)\n", 1);
  // The retry also drops the classic links and waits longer for the value. Together the flow's
  // waits can reach 30 + 1 + 2 + 6 + 2.5 + 15 + 21 = 77.5 s, during which the calling thread is
  // blocked.
  CancelBond(target, kPairRetryBondCancelMs);
  if (Stopping()) return;
  disconnectLinks(target, BTA_TRANSPORT_BR_EDR);
  if (Stopping()) return;
  PairingLog("[PairingServer] Cancel bond complete, do bond again\n");
  // Drops a value signal that came after the first wait gave up, so the second wait ends on the
  // new bond.
  Reset(pin);
  pairing_stack.Bond(target);
  switch (WaitOn(pin, kPairRetryValueMs)) {
    case WaitResult::kSignalled: {
      // The value stays ready: the client may read it again.
      std::lock_guard<os::Mutex> lock(g_mu);
      PutValue(reply, g_value);
      break;
    }
    case WaitResult::kTimeout:
      PairingLog("[PairingServer][ERR] Bond retry limit is reached, stop retry\n");
      break;
    case WaitResult::kFailed:
      PairingLog("[PairingServer][ERR] Paring retry fail (error_no: %u)\n", 6u);
      break;
  }
  PairingLog("[PairingServer] Exit retry loop\n");
}

void ConfirmFlow(const std::string& text, uint8_t* reply) {
  const std::string value = text.substr(kConfirmValueOffset);
  // Nothing but the exact lower-case "true" accepts; other text refuses the comparison.
  const BOOLEAN accept = value == "true" ? TRUE : FALSE;
  PairingLog("[PairingServer] BT pair confirm action is %s\n", HfpMaskText(value).c_str());
  BD_ADDR target;
  BD_ADDR hfp;
  // The phone named by a pairing request comes first. The hands-free address serves when there is
  // none, such as when the phone itself made the connection.
  if (IsTargetBdAddressValid(target)) {
    pairing_stack.Confirm(target, accept);
  } else {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      std::memcpy(hfp, g_hfp_connect_target_bda, BD_ADDR_LEN);
    }
    if (AddrValid(hfp)) {
      PairingLog("[PairingServer] Use HFP connection address\n");
      pairing_stack.Confirm(hfp, accept);
    } else {
      PairingLog("[PairingServer][ERR] Invalid g_hfp_connect_target_bda\n");
    }
  }
  // Says that the command was handled, not that pairing worked; the outcome is read through
  // GetAuthResultFlow.
  reply[0] = 1;
}

void GetAuthResultFlow(uint8_t* reply) {
  EventPtr complete;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Not ready leaves byte 0 at 0, which keeps "no outcome yet" (0, 0) apart from "failed" (1, 0)
    // and "succeeded" (1, 1).
    if (!g_result_ready) {
      PairingLog("[PairingServer] The authentication result update yet\n");
      return;
    }
    reply[0] = 1;
    reply[1] = g_auth_result != 0 ? 1 : 0;
    PairingLog("[PairingServer] The authentication result has updated and result is %d\n", reply[1]);
    // An outcome is handed out once; the next read reports none until another bond result arrives.
    g_result_ready = false;
    complete = g_task_pair_complete;
  }
  // Reading the outcome is what releases the pairing item, so a client that does not ask keeps the
  // BLE task thread held until the item times out.
  Signal(complete, "[PairingServer][ERR] Set g_hTaskPairCompleteEvt event failed ! (Code: %d)\n");
}

void GetPairedPasskeyFlow(uint8_t* reply) {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (!g_value_ready) {
      PairingLog("[PairingServer] The paired passkey update yet\n");
      return;
    }
    PutValue(reply, g_value);
    g_value_ready = false;
  }
  // Called after g_mu is released, because it takes the hands-free lock and the two are better not
  // nested.
  pairing_stack.ClearHfpRetryOpen();
}

void ScanFlow(uint8_t* reply) {
  if (!host::BleTaskManagerAvailable()) {
    PairingLog("[PairingServer][ERR] Invalid hWaitNextTaskIdle for task manager\n");
    return;
  }
  // The first scan command queues the item; repeats while it is held go straight to the list.
  if (!PairingScanning()) {
    // The stack's NV file stays: it is a complete store until the next save rewrites it.
    const ItemStart start = RunAsTaskItem(g_task_scan_wait, host::kBleTaskPairScan, "scan", "scan");
    if (start == ItemStart::kGiveUp) return;
    // After kNotReached the search still runs, but no item is held, so g_scanning stays false and
    // the next command queues again.
    if (start == ItemStart::kReached) {
      std::lock_guard<os::Mutex> lock(g_mu);
      g_scanning = true;
    }
  }
  pairing_stack.SearchPhones();
  tBTAPP_DM_PHONE_REC list[BTAPP_DM_MAX_PHONES];
  // Read right after the search is started, so the reply shows what has been found so far. A
  // client repeats the command to see more.
  const int count = pairing_stack.GetPhoneList(list, BTAPP_DM_MAX_PHONES);
  PairingLog("[PairingServer] Get scan counter %d\n", count);
  reply[0] = static_cast<uint8_t>(PairingFillScanList(reply + 1, kPairingReplySize - 1, list, count));
  PairingLog("scan list num = %d\n", reply[0]);
}

void StopScanFlow(uint8_t* reply) {
  pairing_stack.CancelSearch();
  BD_ADDR target;
  // Refuses a comparison that may still be open for the target, so its bond ends instead of
  // waiting for an answer.
  if (IsTargetBdAddressValid(target)) pairing_stack.Confirm(target, FALSE);
  EventPtr pair_complete, scan_complete;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // With the outcome already in, the pairing item can be released now; otherwise bondResultCb
    // does it once the refusal is reported.
    if (g_result_ready) {
      pair_complete = g_task_pair_complete;
    } else if (g_pair_item_held) {
      // The refusal's outcome is still to come: it ends the item.
      g_end_item_on_result = true;
    }
    // Signalled even when no scan item is held. The leftover signal does no harm, since
    // PairingProcessTask resets the event before it announces the next item.
    scan_complete = g_task_scan_complete;
    g_scanning = false;
  }
  Signal(pair_complete, "[PairingServer][ERR] Set g_hTaskPairCompleteEvt event failed ! (Code: %d)\n");
  Signal(scan_complete, "[PairingServer][ERR] Set g_hTaskScanCompleteEvt event failed ! (Code: %d)\n");
  reply[0] = 0;
}

void disconnectLinks(const BD_ADDR bd_addr, UINT8 transport) {
  for (int pass = 0; pass < kPairLinkPasses; ++pass) {
    // The link state decides when the work is done; the link-down event merely shortens the wait
    // between two checks.
    if (!pairing_stack.IsAclUp(bd_addr, transport)) {
      PairingLog("[PairingServer] Unpair BT ACL link is down. Type = %d\n", transport);
      return;
    }
    if (Stopping()) return;
    PairingLog("[PairingServer] Unpair BT ACL link is still up. Disconnect it. Type = %d\n", transport);
    // Made before the closes, so that a link-down as quick as the close is not missed.
    const EventPtr down = AutoResetEvent::Create();
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      g_linkdown_evt = down;
      g_awaited_link_type = transport;
    }
    if (transport == BTA_TRANSPORT_BR_EDR) {
      // The profiles using the link are closed first, then the ACL link under them.
      if (pairing_stack.HfpOpen()) {
        PairingLog("[PairingServer] Unpair HFP is still up. Disconnect it.\n");
        pairing_stack.HfpClose();
      }
      if (phone_seam.spp_link_open()) {
        PairingLog("[PairingServer] Unpair SPP is still up. Disconnect it.\n");
        phone_seam.sppserver_disconnect_by_command();
      }
      pairing_stack.CloseAcl(bd_addr, FALSE, BTA_TRANSPORT_BR_EDR);
    } else {
      PairingLog("[PairingServer] Unpair BLE is still up. Disconnect it.\n");
      pairing_stack.GattDisconnect(bd_addr);
      pairing_stack.CloseAcl(bd_addr, FALSE, BTA_TRANSPORT_LE);
    }
    pairing_stack.RemoveDevice(bd_addr);
    // The result is not used, because the next pass asks for the link state again.
    down->Wait(kPairLinkDownMs);
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      // Withdrawn only if it is still this pass's event. A hook that has already copied the
      // pointer keeps the event alive through its own reference.
      if (g_linkdown_evt == down) g_linkdown_evt = nullptr;
    }
    down->Close();
  }
}

void UnpairFlow(const std::string& text, uint8_t* reply) {
  const std::string addr_text = text.substr(kUnpairAddrOffset);
  BD_ADDR addr = {};
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // A value left from an earlier pairing must not be read after an unpair.
    g_value_ready = false;
  }
  PairingLog("[PairingServer] devAddr: size=%d\n", static_cast<int>(addr_text.size()));
  if (!PairingParseBdAddress(addr_text.c_str(), addr) || !AddrValid(addr)) {
    PairingLog("[PairingServer][ERR] Invalid device address, no unpair\n");
    // Here 1 means failure and 0 success, unlike the replies where a leading 1 marks an answer.
    reply[0] = 1;
    return;
  }
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Needed before the links are closed: unpairLinkDownCb ignores link-downs of phones other than
    // g_target.
    std::memcpy(g_target, addr, BD_ADDR_LEN);
  }
  // Each call can wait three times 5 s, so the two together may take 30 s.
  disconnectLinks(addr, BTA_TRANSPORT_BR_EDR);
  disconnectLinks(addr, BTA_TRANSPORT_LE);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // With both addresses cleared, a late bond result for this phone is ignored and a later
    // confirmation is not sent to it.
    std::memset(g_target, 0, BD_ADDR_LEN);
    std::memset(g_hfp_connect_target_bda, 0, BD_ADDR_LEN);
  }
  // The stored record is deleted only after the stack has accepted the removal, so a failed unpair
  // leaves it in place.
  if (pairing_stack.RemoveDevice(addr) == BTA_SUCCESS) {
    pairing_stack.DeleteDevice(addr);
    reply[0] = 0;
    PairingLog("[PairingServer] Unpairing success\n");
  } else {
    reply[0] = 1;
    PairingLog("[PairingServer][ERR] Unpairing fail\n");
  }
  PairingLog("[PairingServer] unpair result = %d\n", reply[0]);
}

// ----- The BLE task item -------------------------------------------------------------------------------

void PairingProcessTask(const host::BleTask& task) {
  EventPtr reach, complete;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    reach = task.type == host::kBleTaskPair ? g_task_pair_wait : g_task_scan_wait;
    complete = task.type == host::kBleTaskPair ? g_task_pair_complete : g_task_scan_complete;
  }
  if (task.type != host::kBleTaskPair && task.type != host::kBleTaskPairScan) return;
  if (reach == nullptr || complete == nullptr) {
    PairingLog("[PairingServer][ERR] g_hTaskPairWait event initial yet!\n");
    return;
  }
  if (task.type == host::kBleTaskPair) {
    PairingLog("[PairingServer] Wake up event to start pair process\n");
    {
      // Marked as held before the flow is woken, so a stop scan arriving right after finds the
      // item and can ask for its end.
      std::lock_guard<os::Mutex> lock(g_mu);
      g_pair_item_held = true;
      g_end_item_on_result = false;
    }
    // Clears a completion left from an earlier item. It has to precede the reach signal, since the
    // flow may complete this item as soon as it wakes.
    complete->Reset();
    if (!reach->Set()) {
      PairingLog("[PairingServer][ERR] Set g_hTaskPairWait event failed ! (Code: %d)\n", -1);
    } else if (complete->Wait(kPairTaskHoldMs) == WaitResult::kSignalled) {
      host::BleTaskManagerLog("[Finish:Type%d][PairingServer] Pairing process has complete\n", task.type);
    } else {
      host::BleTaskManagerLog("[Finish:Type%d][PairingServer][ERR] Paring process has timeout\n", task.type);
    }
    // Reached on success, timeout and a failed signal alike, so a later stop does not take the
    // item for held.
    std::lock_guard<os::Mutex> lock(g_mu);
    g_pair_item_held = false;
    g_end_item_on_result = false;
    return;
  }
  PairingLog("[PairingServer] Wake up event to start scan process\n");
  complete->Reset();
  if (!reach->Set()) {
    PairingLog("[PairingServer][ERR] Set g_hTaskScanWait event failed ! (Code: %d)\n", -1);
    return;
  }
  const WaitResult r = complete->Wait(kPairTaskHoldMs);
  // StopScanFlow sets this event and has already cancelled the search and cleared g_scanning, so
  // nothing is left to do.
  if (r == WaitResult::kSignalled) {
    host::BleTaskManagerLog("[Finish:Type%d][PairingServer] Scan process has complete \n", task.type);
    return;
  }
  if (r == WaitResult::kTimeout) {
    host::BleTaskManagerLog("[Finish:Type%d][PairingServer][ERR] Scan process has timeout, cancel device search\n",
                            task.type);
    // No client ended the scan, so the item stops the search itself and pauses before other BLE
    // work gets the thread.
    pairing_stack.SearchCancel();
    Pause(kPairSearchCancelMs);
  }
  std::lock_guard<os::Mutex> lock(g_mu);
  g_scanning = false;
}

// ----- Hooks -------------------------------------------------------------------------------------------

void bondResultCb(UINT8 success, const tBTA_DM_SEC* p_data) {
  if (p_data == nullptr) return;
  EventPtr complete;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Results for other phones, or with no target set, are dropped. Otherwise a bond made
    // elsewhere would show up as this pairing's outcome.
    if (!AddrValid(g_target) || std::memcmp(p_data->auth_cmpl.bd_addr, g_target, BD_ADDR_LEN) != 0) return;
    PairingLog(success == 1 ? "[PairingServer] authentication for paring success\n"
                            : "[PairingServer][ERR] authentication for paring failed\n");
    g_result_ready = true;
    g_auth_result = success;
    // StopScanFlow asked for this while the outcome was pending. The flag is cleared first, so the
    // request is used once.
    if (g_end_item_on_result) {
      g_end_item_on_result = false;
      complete = g_task_pair_complete;
    }
  }
  Signal(complete, "[PairingServer][ERR] Set g_hTaskPairCompleteEvt event failed ! (Code: %d)\n");
}

void pairPasskeyCb(UINT32 num_val) {
  pairing_stack.ForceBond();
  EventPtr pin;
  {
    // The value is stored before the event is set, so a woken flow finds it. If nobody is waiting,
    // it stays ready for GetPairedPasskeyFlow.
    std::lock_guard<os::Mutex> lock(g_mu);
    g_value_ready = true;
    g_value = num_val;
    pin = g_pin_evt;
  }
  if (pin != nullptr && !pin->Set()) PairingLog("[PairingServer] Set PAIRING_PIN_EVT fail (error_no: %u)\n", 6u);
}

void unpairLinkDownCb(const tBTA_DM_SEC* p_data, UINT8 transport) {
  if (p_data == nullptr) return;
  EventPtr down;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Transport, a waiting pass and the address must all match, so an unrelated link going down
    // does not cut the wait short.
    if (transport != g_awaited_link_type || g_linkdown_evt == nullptr ||
        std::memcmp(p_data->link_down.bd_addr, g_target, BD_ADDR_LEN) != 0) {
      return;
    }
    down = g_linkdown_evt;
  }
  PairingLog("[PairingServer] Unpair get ACL link event. Type = %d\n", transport);
  if (!down->Set()) PairingLog("[PairingServer][ERR] SetEvent failed for UNPAIR_LINKDOWN_EVT event!! error = %d\n", 6);
}

// The status is only logged: CancelBond waits for the cancel to end, not for it to succeed.
void bondCancelCb(const UINT8*, UINT8 result) {
  const EventPtr cancel = Event(g_bond_cancel_evt);
  if (cancel == nullptr) return;
  PairingLog("[PairingServer] Get BOND_CANCEL_EVENT finished event. status = %d\n", result);
  if (!cancel->Set()) PairingLog("[PairingServer][ERR] SetEvent failed for BOND_CANCEL_EVENT event!! error = %d\n", 6);
}

void BtHfpOpenEventCallback(const tHFP_OPEN_ADDR_REC* p_rec) {
  // The length is checked before the copy, which reads exactly BD_ADDR_LEN bytes.
  if (p_rec == nullptr || p_rec->len != BD_ADDR_LEN) {
    PairingLog("[PairingServer] BtHfpOpenEventCallback [ERR] Unexpected event ! (raw_data_len: %d)\n",
               p_rec == nullptr ? 0 : p_rec->len);
    return;
  }
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    std::memcpy(g_hfp_connect_target_bda, p_rec->bd_addr, BD_ADDR_LEN);
  }
  PairingLog("[PairingServer] BtHfpOpenEventCallback, Receive the HFP connection address\n");
}
