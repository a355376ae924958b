/*
 * Finds base stations by Bluetooth inquiry and drives the commands that need a search. RunSearch
 * runs one inquiry on the calling thread, while the scan callbacks on the stack's task record what
 * they see under g_mu and signal events that end it early. KovaBSPMRunCommand alternates searches
 * and command attempts until the right serial answers; WakeUpKnownBS, WakeUpAllScanned and
 * BsScanIdentify go through whole lists instead. KovaBSPMSearchInit must have created the events
 * before the first search, and g_state decides which stack events count.
 */
#include "services/basestation/bs_search.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/disc/btapp_disc.h"
#include "host/ble_task_event.h"
#include "host/ble_task_queue.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_tables.h"

namespace {

constexpr char kTag[] = "KOVA_BS_PM";
constexpr UINT8 kNameBuffer = 249;
constexpr UINT8 kWakeAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};

using Event = std::shared_ptr<host::AutoResetEvent>;

// Written by the callbacks on the stack's task and by the procedures between searches.
os::Mutex g_mu;
// Decides what a stack event means. While cancelling, a cancel completion answers the clean-up
// before a search; while running, it ends the search; while idle, events are ignored.
UINT32 g_state = KOVA_BSPM_SEARCH_IDLE;
// Set by the scan callbacks when they have seen enough, which makes RunSearch cancel the inquiry
// before its natural end.
Event g_inq_res;
Event g_inq_cmpl;
Event g_cancel_cmpl;
// Signals that the cancel issued before a search is through. It is apart from g_cancel_cmpl so
// that the clean-up cannot be taken for the end of the new search.
Event g_prepare;
// Stays true for the rest of a search once the target was seen, so later results of other stations
// can still complete the working-set check.
bool g_match = false;
BD_ADDR g_matched = {};
bool g_working_checked = false;
// The serial wanted, lowest byte first. A station name yields just bytes 0 and 1; all four are
// compared against the mapping table.
UINT8 g_target[4] = {};
// Addresses that answered with another serial. They are kept across the searches of one command
// and cleared when the next one starts.
int g_reject_count = 0;
BD_ADDR g_reject[KOVA_BSPM_REJECT_MAX] = {};
int g_candidate_count = 0;
KovaBSPMCandidateEntry g_candidates[KOVA_BSPM_CANDIDATE_MAX] = {};

bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

void Set(const Event& e, const char* what, const char* who) {
  if (!e || !e->Set()) WriteServiceLog("%s: %s SetEvent failed for %s !! (%d)\n", kTag, who, what, 6);
}

void ClearListsLocked() {
  g_reject_count = 0;
  std::memset(g_reject, 0, sizeof(g_reject));
  g_candidate_count = 0;
  std::memset(g_candidates, 0, sizeof(g_candidates));
}

// Used between the searches of one command. The reject list is left alone, or the next search
// could pick the same wrong station again.
void ClearCandidatesLocked() {
  g_candidate_count = 0;
  std::memset(g_candidates, 0, sizeof(g_candidates));
}

void ClearMappingScanned() {
  WriteServiceLog("%s: KovaBSList_ClearMappingTableScannedFlag\n", kTag);
  // The scanned flags describe the coming search alone, so they must be cleared before it.
  // Callbacks drop inquiry results until the search is running.
  for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) m.scanned = 0;
}

bool IsRejectedLocked(const BD_ADDR a) {
  for (int i = 0; i < g_reject_count; ++i) {
    if (SameAddr(g_reject[i], a)) return true;
  }
  return false;
}

size_t DefaultWaitingTasks() { return host::BleTaskQueueSize(); }

// One search with `cback`; true when the inquiry ran to its end. `who` names the caller in the log.
bool RunSearch(tBTA_DM_SEARCH_CBACK* cback, const char* who) {
  // Works on its own references, so the events stay alive here even if KovaBSPMSearchReset drops
  // the global ones.
  Event res, cmpl, cancel, prepare;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    res = g_inq_res;
    cmpl = g_inq_cmpl;
    cancel = g_cancel_cmpl;
    prepare = g_prepare;
  }
  if (!res || !cmpl || !cancel || !prepare) {
    WriteServiceLog("%s: %s [ERR] search events not ready\n", kTag, who);
    return false;
  }
  // Signals left from an earlier search would otherwise end this one at once.
  for (const Event& e : {res, cmpl, cancel, prepare}) e->Reset();
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Set before the cancel is issued, because its completion may arrive on the stack's task right
    // away and is sorted by this state.
    g_state = KOVA_BSPM_SEARCH_CANCELLING;
  }
  kova_bspm_search_calls.search_cancel();
  // The outcome is not looked at: if no completion comes in time, the search starts all the same.
  prepare->Wait(KOVA_BSPM_PREPARE_WAIT_MS);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Set before the start so that the first inquiry results are not thrown away.
    g_state = KOVA_BSPM_SEARCH_RUNNING;
  }
  kova_bspm_search_calls.search_start(cback);
  bool completed = false;
  // The regular way out is the cancel completion. A match or the inquiry's end both issue a cancel
  // and go round again to wait for it. The time limit applies to each wait, not to the whole
  // search.
  for (;;) {
    const host::WaitAnyResult w = host::WaitForAny({res.get(), cmpl.get(), cancel.get()}, KOVA_BSPM_SEARCH_WAIT_MS);
    if (w.result == host::WaitResult::kSignalled && w.index == 0) {
      WriteServiceLog("%s: %s got ev_inq_res, cancel scan\n", kTag, who);
      kova_bspm_search_calls.search_cancel();
      continue;
    }
    if (w.result == host::WaitResult::kSignalled && w.index == 1) {
      WriteServiceLog("%s: %s got ev_inq_cmpl\n", kTag, who);
      kova_bspm_search_calls.search_cancel();
      // Marks an inquiry that ran to its end. A search cut short by a match returns false, so
      // false alone does not mean failure.
      completed = true;
      continue;
    }
    if (w.result == host::WaitResult::kSignalled) {
      WriteServiceLog("%s: %s got ev_search_cancel_cmpl\n", kTag, who);
      // Pauses after a full inquiry before the caller goes on; a search that was cut short skips
      // this.
      if (completed) os::GetClock().SleepMs(KOVA_BSPM_SEARCH_SETTLE_MS);
      break;
    }
    if (w.result == host::WaitResult::kTimeout)
      WriteServiceLog("%s: %s WAIT_TIMEOUT reason=%u\n", kTag, who, 258u);
    else
      WriteServiceLog("%s: %s Error WAIT_FAILED reason=%u\n", kTag, who, 6u);
    // On a timeout or a failed wait the cancel is sent without waiting for its completion; a fixed
    // pause takes its place.
    kova_bspm_search_calls.search_cancel();
    os::GetClock().SleepMs(KOVA_BSPM_SEARCH_ABORT_PAUSE_MS);
    break;
  }
  std::lock_guard<os::Mutex> lock(g_mu);
  // From here on the callbacks ignore events that still come in from this search.
  g_state = KOVA_BSPM_SEARCH_IDLE;
  return completed;
}

// The events every search callback shares: completion and the cancel's end.
void OtherEvents(UINT8 event, const char* who) {
  // The event is chosen under the lock and signalled after it. An inquiry completion that arrives
  // while cancelling belongs to the former search and is dropped.
  Event e;
  const char* what = nullptr;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (event == BTA_DM_INQ_CMPL_EVT && g_state == KOVA_BSPM_SEARCH_RUNNING) {
      e = g_inq_cmpl;
      what = "BTA_DM_INQ_CMPL_EVT";
    } else if (event == BTA_DM_SEARCH_CANCEL_CMPL_EVT && g_state == KOVA_BSPM_SEARCH_RUNNING) {
      e = g_cancel_cmpl;
      what = "BTA_DM_SEARCH_CANCEL_CMPL_EVT";
    } else if (event == BTA_DM_SEARCH_CANCEL_CMPL_EVT && g_state == KOVA_BSPM_SEARCH_CANCELLING) {
      e = g_prepare;
      what = "BTA_DM_SEARCH_CANCEL_CMPL_EVT prepare";
    }
  }
  if (what != nullptr) Set(e, what, who);
}

// Decides whether a named station may be the target and files it as a candidate. The name gives
// half the serial: for target 78 56 34 12 a station parsed as 78 and 56 matches whatever its upper
// bytes are. The command itself later finds out whether the whole serial fits. The caller holds
// g_mu.
bool CheckScanResultLocked(const char* name, const BD_ADDR bd_addr) {
  UINT8 sn0 = 0, sn1 = 0;
  if (!KovaBSParseName(name, std::strlen(name), &sn0, &sn1)) return false;
  if (sn1 != g_target[1] || sn0 != g_target[0]) return false;
  if (IsRejectedLocked(bd_addr)) {
    WriteServiceLog("%s: KovaBSPM_CheckScanResult BD Addr in reject list\n", kTag);
    return false;
  }
  for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (!m.addr_valid || !SameAddr(m.bd_addr, bd_addr)) continue;
    // Marked even if the address turns out to belong to another serial, since the station was in
    // fact seen.
    m.scanned = 1;
    // The table knows the full serial of this address, so a station that shares just the lower
    // half is ruled out here without a connection.
    if (std::memcmp(m.sn, g_target, 4) != 0) {
      WriteServiceLog("%s: KovaBSPM_CheckScanResult BD Addr mapping to another SN\n", kTag);
      return false;
    }
    WriteServiceLog("%s: KovaBSPM_CheckScanResult BD Addr already in mapping table\n", kTag);
  }
  bool listed = false;
  // An inquiry can report the same station several times; it is listed once.
  for (int i = 0; i < g_candidate_count; ++i) {
    if (SameAddr(g_candidates[i].bd_addr, bd_addr)) listed = true;
  }
  // When the table is full the address is left out, but the result still counts as a match.
  if (!listed && g_candidate_count < KOVA_BSPM_CANDIDATE_MAX) {
    KovaBSPMCandidateEntry& c = g_candidates[g_candidate_count++];
    c.in_use = 1;
    std::memcpy(c.bd_addr, bd_addr, BD_ADDR_LEN);
    c.sn0 = sn0;
    c.sn1 = sn1;
  }
  if (KovaBSList_Find(bd_addr) < 0) KovaBSList_InsertBDA(bd_addr);
  return true;
}

// Tells whether a search that has its match may stop early. If the match is the last-used station,
// all working ones must have been scanned; for another station, the last-used one is enough. With
// A last and B working, target A waits for B, while target C waits for A. This fits
// KovaBSPM_UpdateWorkingBS, which keeps A and C as the new pair.
bool CheckWorkingLocked() {
  int last = -1;
  for (int i = 0; i < KOVA_BS_MAPPING_MAX; ++i) {
    if (g_kova_bs_mapping[i].in_use && g_kova_bs_mapping[i].last) last = i;
  }
  if (last >= 0 && g_kova_bs_mapping[last].addr_valid && SameAddr(g_kova_bs_mapping[last].bd_addr, g_matched)) {
    bool all = true;
    for (const KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
      if (m.in_use && m.working && !m.scanned) all = false;
    }
    WriteServiceLog(all ? "%s: KovaBSPM_CheckWorkingBS C1 All working BS Scanned\n"
                        : "%s: KovaBSPM_CheckWorkingBS C1 Not All working BS Scanned\n",
                    kTag);
    return all;
  }
  // This block serves the log; the decision falls below.
  if (QueryBDAIndex(g_matched) >= 0 && last >= 0) {
    WriteServiceLog(g_kova_bs_mapping[last].scanned ? "%s: KovaBSPM_CheckWorkingBS C1 Last BS Scanned\n"
                                                    : "%s: KovaBSPM_CheckWorkingBS C1 Last BS NOT Scanned\n",
                    kTag);
  }
  // Without a last-used station there is nothing more to look for.
  if (last < 0) return true;
  const bool scanned = g_kova_bs_mapping[last].scanned != 0;
  WriteServiceLog(scanned ? "%s: KovaBSPM_CheckWorkingBS C2 Last BS Scanned\n"
                          : "%s: KovaBSPM_CheckWorkingBS C2 Last BS NOT Scanned\n",
                  kTag);
  return scanned;
}

bool SetMappingScannedLocked(const BD_ADDR bd_addr) {
  for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (m.addr_valid && SameAddr(m.bd_addr, bd_addr)) {
      m.scanned = 1;
      return true;
    }
  }
  return false;
}

// The name of an inquiry result, "" when it has none.
void EirName(const tBTA_DM_SEARCH* p_data, char name[kNameBuffer]) {
  // Written first so that the buffer is a valid empty string for a result without extended data.
  name[0] = '\0';
  if (p_data->inq_res.p_eir != nullptr) btapp_dm_get_eir_name(name, p_data->inq_res.p_eir, kNameBuffer);
}

}  // namespace

tKOVA_BSPM_SEARCH_CALLS kova_bspm_search_calls;

void KovaBSPMResetSearchCalls() {
  kova_bspm_search_calls.search_cancel = BTA_DmSearchCancel;
  kova_bspm_search_calls.search_start = BsStartSearch;
  kova_bspm_search_calls.waiting_tasks = DefaultWaitingTasks;
}

namespace {
// Fills the call table during static initialization, so searches find its functions set.
const bool g_calls_set = (KovaBSPMResetSearchCalls(), true);
}  // namespace

// Creates the events that are missing or closed and keeps live ones, so it can be called again
// without replacing an event in use.
void KovaBSPMSearchInit() {
  std::lock_guard<os::Mutex> lock(g_mu);
  for (Event* e : {&g_inq_res, &g_inq_cmpl, &g_cancel_cmpl, &g_prepare}) {
    if (!*e || (*e)->Closed()) *e = host::AutoResetEvent::Create();
  }
}

// Drops the events as well, so RunSearch refuses to run until KovaBSPMSearchInit is called again.
// The mapping table and kova_bspm_search_calls are left as they are.
void KovaBSPMSearchReset() {
  (void)g_calls_set;
  std::lock_guard<os::Mutex> lock(g_mu);
  g_state = KOVA_BSPM_SEARCH_IDLE;
  for (Event* e : {&g_inq_res, &g_inq_cmpl, &g_cancel_cmpl, &g_prepare}) e->reset();
  g_match = false;
  g_working_checked = false;
  std::memset(g_matched, 0, sizeof(g_matched));
  std::memset(g_target, 0, sizeof(g_target));
  ClearListsLocked();
}

int KovaBSPMCandidateCount() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_candidate_count;
}

// The pointer leads into the table itself and the lock is gone on return, so read the entry before
// another search clears it. An index out of range gives null.
const KovaBSPMCandidateEntry* KovaBSPMCandidate(int index) {
  std::lock_guard<os::Mutex> lock(g_mu);
  return index >= 0 && index < g_candidate_count ? &g_candidates[index] : nullptr;
}

int KovaBSPMRejectCount() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_reject_count;
}

// Sets the serial for a direct call of KovaBSPM_CheckScanResult; KovaBSPMRunCommand sets the
// target itself before each of its searches.
void KovaBSPMSetTarget(const UINT8 sn[4]) {
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memcpy(g_target, sn, 4);
}

// ----- Callbacks (the stack's task) ----------------------------------------------------------------

bool KovaBSPM_CheckScanResult(const char* name, const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> lock(g_mu);
  return CheckScanResultLocked(name, bd_addr);
}

bool KovaBSPM_CheckWorkingBS() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return CheckWorkingLocked();
}

bool KovaBSList_SetMappingTableScannedFlag(const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> lock(g_mu);
  return SetMappingScannedLocked(bd_addr);
}

void KovaBSPM_ScanCallback(UINT8 event, tBTA_DM_SEARCH* p_data) {
  if (event != BTA_DM_INQ_RES_EVT) return OtherEvents(event, "KovaBSPM_ScanCallback");
  if (p_data == nullptr) return;
  char name[kNameBuffer];
  EirName(p_data, name);
  Event e;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Results of a search that was cancelled or has ended are ignored.
    if (g_state != KOVA_BSPM_SEARCH_RUNNING) return;
    const BD_ADDR& a = p_data->inq_res.bd_addr;
    // The length is tested first, so names of another length are not parsed.
    if (std::strlen(name) == KOVA_BS_NAME_LEN && CheckScanResultLocked(name, a)) {
      WriteServiceLog("%s: KovaBSPM_ScanCallback Match !!!\n", kTag);
      std::memcpy(g_matched, a, BD_ADDR_LEN);
      g_match = true;
    }
    // Stations other than the target are marked too, since CheckWorkingLocked asks which of them
    // were seen.
    SetMappingScannedLocked(a);
    // Tested on each result, not just on the matching one: if the target is seen first and the
    // last-used station three results later, that later result ends the search.
    if (g_match) {
      if (!g_working_checked) g_working_checked = CheckWorkingLocked();
      if (g_working_checked) e = g_inq_res;
    }
  }
  // Signalled after g_mu is released, so the woken search thread does not run into a lock still
  // held here.
  if (e) Set(e, "BTA_DM_INQ_RES_EVT", "KovaBSPM_ScanCallback");
}

void KovaBSPM_ScanCallbackForKnown(UINT8 event, tBTA_DM_SEARCH* p_data) {
  if (event != BTA_DM_INQ_RES_EVT) return OtherEvents(event, "KovaBSPM_ScanCallbackForKnown");
  if (p_data == nullptr) return;
  Event e;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (g_state != KOVA_BSPM_SEARCH_RUNNING) return;
    bool unseen = false;
    // Marks the reported station and checks in the same pass whether a valid entry is still
    // unseen. With three known stations and two seen, the inquiry goes on; the third one ends it.
    // Names play no part here.
    for (KnownBSEntry& k : g_known_bs) {
      if (!k.valid) continue;
      if (!k.seen && SameAddr(k.bd_addr, p_data->inq_res.bd_addr)) k.seen = 1;
      if (!k.seen) unseen = true;
    }
    if (!unseen) e = g_inq_res;
  }
  if (e) Set(e, "BTA_DM_INQ_RES_EVT", "KovaBSPM_ScanCallbackForKnown");
}

// ----- Working set ---------------------------------------------------------------------------------

void KovaBSPM_UpdateWorkingBS(const UINT8 sn[4]) {
  // Keeps track of the stations in use, of which one is the last used. A serial without a mapping
  // entry changes nothing.
  for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (!m.in_use || std::memcmp(m.sn, sn, 4) != 0) continue;
    if (m.last) return;
    // A station already in the set just takes over the last mark; the others stay in it.
    if (m.working) {
      for (KovaBSPMMappingEntry& o : g_kova_bs_mapping) o.last = 0;
      m.last = 1;
      return;
    }
    // The former last station is found before the flags are wiped, as it is the one that stays.
    // With A last and B working, a command to C leaves A and C working, C last, and B out.
    KovaBSPMMappingEntry* former = nullptr;
    for (KovaBSPMMappingEntry& o : g_kova_bs_mapping) {
      if (o.last) former = &o;
    }
    // With no former last station the flags are not wiped, and the new one is simply added.
    if (former != nullptr) {
      for (KovaBSPMMappingEntry& o : g_kova_bs_mapping) o.working = o.last = 0;
      former->working = 1;
    }
    m.working = 1;
    m.last = 1;
    return;
  }
}

// ----- One command ---------------------------------------------------------------------------------

bool KovaBSPMRunCommand(const UINT8 sn[4], BD_ADDR bd_addr, int command, bool address_unknown) {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Rejects of an earlier command were made for another request and must not hide stations from
    // this one.
    ClearListsLocked();
  }
  bool unknown = address_unknown;
  int searches = 0;
  for (;;) {
    if (unknown) {
      // The post-increment lets one search more than the limit run: with a limit of 2, the values
      // 0, 1 and 2 pass and the fourth try gives up.
      if (searches++ > KOVA_BSPM_RESCAN_MAX) {
        WriteServiceLog("%s: ExecuteCommand Error gave up after %d searches\n", kTag, KOVA_BSPM_RESCAN_MAX + 1);
        return false;
      }
      {
        std::lock_guard<os::Mutex> lock(g_mu);
        ClearCandidatesLocked();
        // Target and flags are set before the search starts, because the callback compares against
        // them from its first result.
        std::memcpy(g_target, sn, 4);
        g_match = false;
        g_working_checked = false;
      }
      ClearMappingScanned();
      // The return value is not used, since a search ended early by a match returns false too.
      // g_match and the candidates tell the outcome.
      RunSearch(KovaBSPM_ScanCallback, "ExecuteCommand");
      std::lock_guard<os::Mutex> lock(g_mu);
      if (!g_match || g_candidate_count == 0) {
        WriteServiceLog("%s: ExecuteCommand Error Cannot Find BDA from SN\n\n", kTag);
        return false;
      }
      g_match = false;
      g_working_checked = false;
      // Takes the first candidate seen. The others are not tried from this list; if the serial is
      // wrong, a new search leaves this address out. The address also reaches the caller through
      // bd_addr.
      std::memcpy(bd_addr, g_candidates[0].bd_addr, BD_ADDR_LEN);
    }
    // Only codes from BS_CMD_IDENTIFY to BS_CMD_WAKE_UP are passed on to BsLhbCommand.
    if (command < BS_CMD_IDENTIFY || command > BS_CMD_WAKE_UP) {
      WriteServiceLog("%s: ExecuteCommand Error Invalid Command\n", kTag);
      return false;
    }
    const int result = BsLhbCommand(command, bd_addr, sn);
    if (result == BS_RESULT_SUCCESS) {
      KovaBSPM_UpdateWorkingBS(sn);
      KovaBSList_SetMappingTableScannedFlag(bd_addr);
      // The known stations are written out only when UpdateKnownBS returns true.
      if (UpdateKnownBS()) WriteKnownBS();
      return true;
    }
    if (result == BS_RESULT_SN_MISMATCH) {
      {
        std::lock_guard<os::Mutex> lock(g_mu);
        // A full list ends the command, as a further wrong address could no longer be kept out of
        // the next search.
        if (g_reject_count >= KOVA_BSPM_REJECT_MAX) {
          WriteServiceLog("%s: ExecuteCommand Error reject list full\n", kTag);
          return false;
        }
        std::memcpy(g_reject[g_reject_count++], bd_addr, BD_ADDR_LEN);
      }
      // A mapped address that answers with another serial no longer stands for this one.
      for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
        if (m.in_use && m.addr_valid && std::memcmp(m.sn, sn, 4) == 0 && SameAddr(m.bd_addr, bd_addr)) {
          m.addr_valid = 0;
          std::memset(m.bd_addr, 0, BD_ADDR_LEN);
        }
      }
      WriteServiceLog("%s: ExecuteCommand Incorrect SN, try next\n", kTag);
      // The next turn searches again even if the caller gave an address, with the wrong one now in
      // the reject list.
      unknown = true;
      continue;
    }
    // Here the address is not rejected, so the new search may settle on the same station again.
    if (result == BS_RESULT_RESCAN) {
      WriteServiceLog("%s: ExecuteCommand Need re-scan\n", kTag);
      unknown = true;
      continue;
    }
    // Other results are final and are not retried.
    return false;
  }
}

// The return value is the reverse of KovaBSPMRunCommand: false means success.
bool ExecuteCommand(const UINT8 sn[4], BD_ADDR bd_addr, int command, UINT8 address_unknown) {
  return !KovaBSPMRunCommand(sn, bd_addr, command, address_unknown != 0);
}

// ----- Wake-up-all -----------------------------------------------------------------------------------

void WakeUpKnownBS() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    ClearListsLocked();
    // Starts with no station seen, so the marks after the search tell which ones answered this
    // inquiry.
    for (KnownBSEntry& k : g_known_bs) k.seen = 0;
  }
  ClearMappingScanned();
  bool any = false;
  // With no valid entry the callback would have nothing to wait for, so the search is skipped
  // altogether.
  for (const KnownBSEntry& k : g_known_bs) any = any || k.valid;
  if (!any) {
    WriteServiceLog("%s: WakeUpKnownBS cache empty\n", kTag);
    return;
  }
  // False is normal here: it is also the result when all known stations were seen before the
  // inquiry ended. The value goes into the log and steers nothing.
  const bool completed = RunSearch(KovaBSPM_ScanCallbackForKnown, "WakeUpKnownBS");
  WriteServiceLog("%s: WakeUpKnownBS Scan done complete=%u\n", kTag, completed ? 1u : 0u);
  size_t waiting = kova_bspm_search_calls.waiting_tasks();
  if (waiting > 0) {
    WriteServiceLog("%s: WakeUpKnownBS Not Done. Cancel after scan due to other task waiting (%u)\n", kTag,
                    static_cast<unsigned>(waiting));
    return;
  }
  for (int i = 0; i < KOVA_BS_KNOWN_MAX; ++i) {
    BD_ADDR a;
    {
      // The lock is held just long enough to copy the address. The command below talks to the
      // station and must not block the callbacks meanwhile.
      std::lock_guard<os::Mutex> lock(g_mu);
      if (!g_known_bs[i].valid || !g_known_bs[i].seen) continue;
      std::memcpy(a, g_known_bs[i].bd_addr, BD_ADDR_LEN);
    }
    if (BsLhbCommand(BS_CMD_WAKE_UP, a, kWakeAll) != BS_RESULT_SUCCESS) {
      std::lock_guard<os::Mutex> lock(g_mu);
      // Takes back the mark of a station that did not wake, so seen ends up meaning seen and
      // woken.
      g_known_bs[i].seen = 0;
    }
  }
  waiting = kova_bspm_search_calls.waiting_tasks();
  if (waiting > 0) {
    WriteServiceLog("%s: WakeUpKnownBS Not Done. Cancel rest wakeup command due to other task waiting (%u)\n", kTag,
                    static_cast<unsigned>(waiting));
    return;
  }
  WriteServiceLog("%s: WakeUpKnownBS Done complete=%u\n", kTag, completed ? 1u : 0u);
}

namespace {

// One wake record to a selected station; true when it answered 00 12.
bool WakeOne(const BD_ADDR a) {
  // The lock is recursive, and this function can run with it already held, as in the wake-all work
  // item.
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  for (int attempt = 0; attempt < KOVA_BSPM_WAKEALL_ATTEMPTS; ++attempt) {
    // A failed connection or an unsuitable hardware version ends the try at once. Failures in
    // writing or reading are repeated with a new connection, up to KOVA_BSPM_WAKEALL_ATTEMPTS.
    // Each way out disconnects first.
    if (ConnectNC(a, BS_LHB_CONNECT_TRIES) != BS_CONNECT_OK) {
      BsDisconnect(a);
      WriteServiceLog("%s: WakeUpAllScanned Connect Error\n", kTag);
      return false;
    }
    if (!checkHwVersion(a)) {
      BsDisconnect(a);
      return false;
    }
    WriteServiceLog("%s: WakeUpAllScanned Write WakeUp command\n", kTag);
    UINT8 record[VRBS_CMD_LEN];
    BsRecordWakeUp(kWakeAll, record);
    if (!WriteBsCommand(a, record)) {
      WriteServiceLog("%s: WakeUpAllScanned Write Error\n", kTag);
      BsDisconnect(a);
      continue;
    }
    WriteServiceLog("%s: WakeUpAllScanned Read WakeUp response\n", kTag);
    if (!ReadBsCommand(a)) {
      WriteServiceLog("%s: WakeUpAllScanned Read Error\n", kTag);
      BsDisconnect(a);
      continue;
    }
    UINT8 answer[VRBS_CMD_LEN] = {};
    const int len = GetBsCommandReply(a, answer);
    // A short reply counts as a read error and is retried, so the two bytes tested below come from
    // a full record.
    if (len < VRBS_CMD_LEN) {
      WriteServiceLog("%s: WakeUpAllScanned Read Error (length = %d)\n", kTag, len);
      BsDisconnect(a);
      continue;
    }
    const bool ok = answer[0] == 0x00 && answer[1] == 0x12;
    if (ok)
      WriteServiceLog("%s: WakeUpAll Success\n", kTag);
    else
      WriteServiceLog("%s: WakeUpAll Read Payload Error (%02X %02X)\n", kTag, answer[0], answer[1]);
    WriteServiceLog("%s: WakeUpAll BsDisconnect\n", kTag);
    BsDisconnect(a);
    // A full reply is final, even when it reports an error.
    return ok;
  }
  return false;
}

}  // namespace

// Goes through the station list, wakes the selected entries one after another and stores time and
// result in each. It uses the list as the scan and the RSSI filter left it.
void WakeUpAllScanned() {
  const UINT32 start = KovaBSTickCount();
  os::LocalTime t = os::GetClock().LocalNow();
  WriteServiceLog("%s: WakeUpAllScanned Start ===== %2d:%2d:%2d =====\n", kTag, t.hour, t.minute, t.second);
  WriteServiceLog("%s: WakeUpAllScanned total %d target BS to wakeup\n", kTag, static_cast<int>(g_kova_bs_list.count));
  // Bounded by the table size as well as the count, so a count beyond the table cannot lead past
  // its end.
  for (UINT32 i = 0; i < g_kova_bs_list.count && i < static_cast<UINT32>(KOVA_BS_LIST_MAX); ++i) {
    KovaBSListEntry& e = g_kova_bs_list.entry[i];
    if (!e.in_use) continue;
    // Looked at before each station, so a waiting task is held up by one station at most. Entries
    // not reached keep their old time and result.
    const size_t waiting = kova_bspm_search_calls.waiting_tasks();
    if (waiting > 0) {
      WriteServiceLog("%s: WakeUpAllScanned interrupt at %d due to other task waiting (%u)\n", kTag,
                      static_cast<int>(i), static_cast<unsigned>(waiting));
      break;
    }
    // Cleared before the selection test, so a station that is passed over shows 0 and not the
    // figures of an earlier run.
    e.last_time = 0;
    e.last_result = 0;
    WriteServiceLog("%s: WakeUpAllScanned Device %d scanned? %u\n", kTag, static_cast<int>(i), e.selected);
    if (!e.selected) continue;
    WriteServiceLog("%s: WakeUpAllScanned Connect to device %d\n", kTag, static_cast<int>(i));
    const UINT32 began = KovaBSTickCount();
    const bool ok = WakeOne(e.bd_addr);
    // An unsigned difference, which stays right if the tick counter wraps in between.
    e.last_time = KovaBSTickCount() - began;
    e.last_result = ok ? 1 : 0;
  }
  t = os::GetClock().LocalNow();
  WriteServiceLog("%s: WakeUpAll Done ===== %2d:%2d:%2d ===== Time elapse: %u (ms)\n", kTag, t.hour, t.minute,
                  t.second, KovaBSTickCount() - start);
  KovaBSList_Print();
}

// Repeats scan and match until a station gives an answer other than a wrong serial, up to
// KOVA_BSPM_SCAN_IDENTIFY_SCANS scans. Its result code goes to the client as the reply's result
// byte.
int BsScanIdentify(const UINT8 sn[4]) {
  os::LocalTime t = os::GetClock().LocalNow();
  WriteServiceLog("%s: BsScanIdentify Start ===== %2d:%2d:%2d =====\n", kTag, t.hour, t.minute, t.second);
  // This value stands when no scan brings a station with the wanted serial.
  int result = BS_RESULT_CONNECT_FAILED;
  int last = -1;
  bool done = false;
  for (int scan = 0; scan < KOVA_BSPM_SCAN_IDENTIFY_SCANS && !done; ++scan) {
    WriteServiceLog("%s: BsScanIdentify Start Scan\n", kTag);
    BsScanBS();
    for (UINT32 i = 0; i < g_kova_bs_list.count && i < static_cast<UINT32>(KOVA_BS_LIST_MAX); ++i) {
      const KovaBSListEntry& e = g_kova_bs_list.entry[i];
      // The list holds half the serial, so several entries may match; BsCDITCommand gets the full
      // one and tells them apart.
      if (!e.in_use || !e.selected || !e.sn_known || e.sn0 != sn[0] || e.sn1 != sn[1]) continue;
      WriteServiceLog("%s: BsScanIdentify Device %d match. Try to send command\n", kTag, static_cast<int>(i));
      BD_ADDR a;
      std::memcpy(a, e.bd_addr, BD_ADDR_LEN);
      last = BsCDITCommand(a, sn);
      // Only a wrong serial moves on to the next entry. Another failure ends the search as well
      // and is returned as it is.
      if (last != BS_RESULT_SN_MISMATCH) {
        result = last;
        done = true;
        break;
      }
      WriteServiceLog("%s: BsScanIdentify Incorrect SN\n", kTag);
    }
  }
  if (last == BS_RESULT_SN_MISMATCH) result = BS_RESULT_CONNECT_FAILED;
  t = os::GetClock().LocalNow();
  WriteServiceLog("%s: BsScanIdentify Done ===== %2d:%2d:%2d =====\n", kTag, t.hour, t.minute, t.second);
  return result;
}
