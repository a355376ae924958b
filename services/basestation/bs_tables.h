// First-generation base stations as the power manager keeps them: the scan list of every base
// station a full LE scan has seen, the serial-to-address mapping table with each station's cached
// BLE firmware version, the known-station cache ("WakeUpAllCache.txt"), the wake-up parameters
// ("WakeUpAllParam.txt"), and the two reports "BsScan.txt" and "BsTimer.txt". All files live in
// the executable's folder.
//
// A first-generation base station advertises a complete local name of exactly 13 characters: the
// 7-character prefix of its firmware (the setting below), two more characters, and four
// hexadecimal digits, 9..10 giving serial byte 1 and 11..12 serial byte 0.
//
// Threads: the tables are plain process-wide records. Whoever changes them holds the base-station
// session lock (bs_link.h); the readers that run inside a session need nothing more.
#pragma once

#include <cstddef>
#include <string>

#include "base/bt_types.h"

constexpr int KOVA_BS_LIST_MAX = 256;
constexpr int KOVA_BS_MAPPING_MAX = 8;
constexpr int KOVA_BS_KNOWN_MAX = 4;
constexpr int KOVA_BS_FW_TEXT_LEN = 20;  // 19 characters and the zero
constexpr UINT32 KOVA_BS_FW_CACHE_MS = 300000;

constexpr int KOVA_BS_NAME_LEN = 13;
constexpr int KOVA_BS_PREFIX_LEN = 7;
// How many search records a scan looks at, and the size of one.
constexpr int KOVA_BS_SCAN_RECORDS = 32;
constexpr int KOVA_BS_SCAN_RECORD_LEN = 32;

constexpr UINT32 KOVA_BS_WAKEUP_BSN_DEFAULT = 8;
constexpr UINT32 KOVA_BS_WAKEUP_BSN_MIN = 1;
constexpr UINT32 KOVA_BS_WAKEUP_BSN_MAX = 32;
constexpr INT8 KOVA_BS_WAKEUP_RSSI_DEFAULT = -85;
constexpr int KOVA_BS_WAKEUP_RSSI_MIN = -126;
constexpr int KOVA_BS_WAKEUP_RSSI_MAX = 0;

inline constexpr char KOVA_BS_PARAM_FILE[] = "WakeUpAllParam.txt";
inline constexpr char KOVA_BS_CACHE_FILE[] = "WakeUpAllCache.txt";
inline constexpr char KOVA_BS_SCAN_FILE[] = "BsScan.txt";
inline constexpr char KOVA_BS_TIMER_FILE[] = "BsTimer.txt";
// The btui_cfg.txt key of the name prefix: "BS_G1_NAME_PREFIX=<XXXXXXX>". It has no default.
inline constexpr char KOVA_BS_PREFIX_KEY[] = "BS_G1_NAME_PREFIX";

struct KovaBSListEntry {
  UINT8 in_use;
  BD_ADDR bd_addr;
  UINT8 selected;  // seen by the last scan; after FilterScannedFlagByRssi: to be woken
  INT32 hw_version;
  UINT8 sn_known;
  UINT8 sn0;
  UINT8 sn1;
  UINT8 duplicate;
  INT8 rssi;
  UINT32 last_time;   // "LT": duration of the last wake-up attempt, ms
  UINT8 last_result;  // "LR": 1 = the last wake-up attempt succeeded
};

struct KovaBSList {
  UINT32 count;
  UINT32 last_scan_ms;
  KovaBSListEntry entry[KOVA_BS_LIST_MAX];
};

struct KovaBSPMMappingEntry {
  UINT8 sn[4];  // as in the power-management request, least significant byte first
  UINT8 in_use;
  BD_ADDR bd_addr;
  UINT8 addr_valid;
  UINT8 scanned;
  UINT8 working;
  UINT8 last;
  char ble_fw_ver[KOVA_BS_FW_TEXT_LEN];
  UINT32 ble_fw_time;
};

struct KnownBSEntry {
  UINT8 valid;
  BD_ADDR bd_addr;
  UINT8 seen;
};

extern KovaBSList g_kova_bs_list;
extern KovaBSPMMappingEntry g_kova_bs_mapping[KOVA_BS_MAPPING_MAX];
extern KnownBSEntry g_known_bs[KOVA_BS_KNOWN_MAX];
extern UINT32 g_wakeup_bsn;
extern INT8 g_wakeup_rssi;

// ----- The name prefix -----------------------------------------------------------------------------
// Takes exactly 7 printable characters; anything else is refused with a log line and leaves the
// prefix unset. Null or "" unsets it.
bool KovaBSSetNamePrefix(const char* prefix);
// Reads the prefix key of btui_cfg.txt beside the executable (unset when there is none).
void KovaBSLoadNamePrefix();
// The prefix in force, "" when unset.
std::string KovaBSNamePrefix();
// True when `name` (`len` characters) is a first-generation base station's name: 13 characters,
// the prefix, and hexadecimal digits at 9..12. Fills the serial bytes when given.
bool KovaBSParseName(const char* name, size_t len, UINT8* p_sn0, UINT8* p_sn1);

// ----- Scan list ------------------------------------------------------------------------------------
void KovaBSList_Clear();
INT32 KovaBSList_InsertBDA(const BD_ADDR bd_addr);
// One 32-byte search record; returns the count or an insertion failure (-1, -2).
INT32 KovaBSList_UpdateScanRecord(const UINT8* p_record);
void KovaBSList_ClearScannedFlag();
void KovaBSList_MarkDuplicates();
UINT32 KovaBSList_Print();
// The entry of `bd_addr`, or -1.
int KovaBSList_Find(const BD_ADDR bd_addr);

// The full LE scan into the scan list and "BsScan.txt"; returns 0.
INT32 BsScanBS();
// Leaves selected those to wake: mapped ones first, then the strongest above the threshold.
UINT32 FilterScannedFlagByRssi();

// What the scan asks of discovery; tests put stand-ins here.
struct tKOVA_BS_SCAN_CALLS {
  BOOLEAN (*search_wait)(UINT8 mode);
  // Fills `buffer` (zeroed, room for every device of the inquiry database); returns how many.
  int (*get_new_devices)(UINT8* buffer);
  size_t buffer_len;
};
extern tKOVA_BS_SCAN_CALLS kova_bs_scan_calls;
void KovaBSResetScanCalls();

// ----- Mapping table ----------------------------------------------------------------------------
void KovaBSMapping_Clear();
int LookupBDAFromSN(const UINT8 sn[4], BD_ADDR bd_addr);
int QuerySNIndex(const UINT8 sn[4]);
int QueryBDAIndex(const BD_ADDR bd_addr);
bool UpdateBleFwVersion(const BD_ADDR bd_addr, const char* text);
// `text` receives at most 19 characters and a zero.
bool GetBleFwVersionCache(const BD_ADDR bd_addr, char text[KOVA_BS_FW_TEXT_LEN]);

// ----- Known-station cache and parameters -----------------------------------------------------
void KovaBSKnown_Clear();
INT32 ReadWakeUpAllParameter();
INT32 ReadKnownBS();
INT32 WriteKnownBS();
bool UpdateKnownBS();
void WriteBsTimerFile(int enable, int extend, int remain);

// The path of `name` in the executable's folder; "" (with a log line) when the folder is unknown.
std::string KovaBSFilePath(const char* name);

// The tick count the tables stamp (milliseconds, wrapping at 32 bits).
UINT32 KovaBSTickCount();
