// Finding a first-generation base station by its serial, and the power manager's multi-station
// sequences. `ExecuteCommand` runs one command for a serial: from the mapped address, or after an
// LE search whose callback matches advertised names against the serial's four hexadecimal digits
// (candidates in the order found, addresses that answered with another serial rejected for the rest
// of the command); the search runs on until the stations in use have been seen, so their flags
// stay current. `WakeUpKnownBS` and `WakeUpAllScanned` are the first and last stages of wake-up-all
// (the scan and the RSSI selection of bs_tables.h in between); `BsScanIdentify` identifies every
// scanned station whose name carries the serial's digits.
//
// Threads: the procedures run on the BLE task thread (or the power-management worker for the
// scan-identify), one at a time, and hold the link's session lock for each exchange; the search
// callbacks run on the stack's task and only record what they saw and set an event, under this
// module's lock.
#pragma once

#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"

constexpr int KOVA_BSPM_REJECT_MAX = 256;
constexpr int KOVA_BSPM_CANDIDATE_MAX = 256;
constexpr UINT32 KOVA_BSPM_PREPARE_WAIT_MS = 1000;
constexpr UINT32 KOVA_BSPM_SEARCH_WAIT_MS = 15000;
constexpr UINT32 KOVA_BSPM_SEARCH_SETTLE_MS = 500;
constexpr UINT32 KOVA_BSPM_SEARCH_ABORT_PAUSE_MS = 1000;
// A command whose station keeps asking for a new scan gives up after this many searches.
constexpr int KOVA_BSPM_RESCAN_MAX = 3;
constexpr int KOVA_BSPM_WAKEALL_ATTEMPTS = 2;
constexpr int KOVA_BSPM_SCAN_IDENTIFY_SCANS = 2;

// Search states: the callbacks act only in the states their events belong to.
constexpr UINT32 KOVA_BSPM_SEARCH_IDLE = 0;
constexpr UINT32 KOVA_BSPM_SEARCH_CANCELLING = 1;
constexpr UINT32 KOVA_BSPM_SEARCH_RUNNING = 2;

struct KovaBSPMCandidateEntry {
  UINT8 in_use;
  BD_ADDR bd_addr;
  UINT8 sn0;
  UINT8 sn1;
};

// Creates the search events (the power-management pipe's start); a second call keeps them.
void KovaBSPMSearchInit();
// Back to the start: lists, flags, events (between tests).
void KovaBSPMSearchReset();

// Runs `command` (1..4) for the station with serial `sn`. `bd_addr` is used as it stands unless
// `address_unknown`; it receives the address that was commanded. True on success.
bool KovaBSPMRunCommand(const UINT8 sn[4], BD_ADDR bd_addr, int command, bool address_unknown);
// The same with the inverted result the device manager's callers know: false on success, true
// on any failure.
bool ExecuteCommand(const UINT8 sn[4], BD_ADDR bd_addr, int command, UINT8 address_unknown);

void KovaBSPM_ScanCallback(UINT8 event, tBTA_DM_SEARCH* p_data);
void KovaBSPM_ScanCallbackForKnown(UINT8 event, tBTA_DM_SEARCH* p_data);
// Whether the 13-character `name` of `bd_addr` is a candidate for the target serial.
bool KovaBSPM_CheckScanResult(const char* name, const BD_ADDR bd_addr);
// Whether the search may stop now that a candidate was matched.
bool KovaBSPM_CheckWorkingBS();
bool KovaBSList_SetMappingTableScannedFlag(const BD_ADDR bd_addr);
// After a successful command to `sn`: it becomes last; working holds it and the one before.
void KovaBSPM_UpdateWorkingBS(const UINT8 sn[4]);

void WakeUpKnownBS();
void WakeUpAllScanned();
// 0 identified, 4 the station answered with an error, 6 no station with the serial answered.
int BsScanIdentify(const UINT8 sn[4]);

// What this module asks of the device manager and the BLE task queue; tests put stand-ins here.
struct tKOVA_BSPM_SEARCH_CALLS {
  void (*search_cancel)();
  void (*search_start)(tBTA_DM_SEARCH_CBACK* p_cback);
  // Work items waiting in the BLE task queue.
  size_t (*waiting_tasks)();
};
extern tKOVA_BSPM_SEARCH_CALLS kova_bspm_search_calls;
void KovaBSPMResetSearchCalls();

// For tests: the lists as the last command left them.
int KovaBSPMCandidateCount();
const KovaBSPMCandidateEntry* KovaBSPMCandidate(int index);
int KovaBSPMRejectCount();
void KovaBSPMSetTarget(const UINT8 sn[4]);
