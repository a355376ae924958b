/*
 * Keeps the base station tables (scan list, serial-to-address mapping, known-station cache) and
 * the files beside the executable that feed or record them. BsScanBS runs a search, splits its
 * records, lets names with the configured prefix into the scan list and marks stations that share
 * serial digits; FilterScannedFlagByRssi then works on the flags that scan left. The cache travels
 * from file to table with ReadKnownBS, is merged with the working stations by UpdateKnownBS and
 * goes back with WriteKnownBS. g_prefix_mu guards only the prefix and its log flag; the tables are
 * touched here without a lock.
 */
#include "services/basestation/bs_tables.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "host/btui_cfg_reader.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"

KovaBSList g_kova_bs_list;
KovaBSPMMappingEntry g_kova_bs_mapping[KOVA_BS_MAPPING_MAX];
KnownBSEntry g_known_bs[KOVA_BS_KNOWN_MAX];
// This and the threshold below hold their defaults until ReadWakeUpAllParameter finds a value
// within range.
UINT32 g_wakeup_bsn = KOVA_BS_WAKEUP_BSN_DEFAULT;
INT8 g_wakeup_rssi = KOVA_BS_WAKEUP_RSSI_DEFAULT;

namespace {

constexpr char kListTag[] = "KovaBSList";
constexpr char kPmTag[] = "KOVA_BS_PM";
constexpr char kConfigFileName[] = "btui_cfg.txt";
// The weakest signal the wake-up selection ever takes is one above this.
constexpr int kRssiNeverTaken = -127;
// ReadWakeUpAllParameter: the first line is read up to this many bytes, the threshold must be
// found within this many bytes of the file.
constexpr int kParamFirstLineBytes = 7;
constexpr int kParamSearchBytes = 15;
// A cache line: "AA:BB:CC:DD:EE:FF".
constexpr size_t kKnownLineLen = 17;
// Leaves room for an address and its '\r'. ReadKnownBS stores at most one character more than
// this, so an overlong line still fails the length test.
constexpr size_t kKnownLineMax = 19;

os::Mutex g_prefix_mu;
std::string g_prefix;
bool g_prefix_missing_logged = false;

BOOLEAN DefaultSearchWait(UINT8 mode) { return btui_search_devices_wait(mode, nullptr, nullptr, nullptr); }

constexpr size_t kNewDevicesBuffer = static_cast<size_t>(BTUI_NUM_REM_DEVICE) * BTUI_NEW_DEVICE_ENT_LEN;

// Returns -1 for a character that is not a hexadecimal digit; HexByte relies on that sign and then
// leaves its output untouched.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits; false when either is not one.
bool HexByte(const char* p, UINT8* out) {
  const int hi = HexDigit(p[0]);
  const int lo = HexDigit(p[1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<UINT8>(hi * 16 + lo);
  return true;
}

std::string AddrText(const BD_ADDR a) {
  char b[18];
  std::snprintf(b, sizeof(b), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

// Addresses never reach the service log; the files beside the executable keep them.
constexpr char kLogAddr[] = "(PII)";

bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// The parts of a search record: the name, its address and its RSSI. False when the record's
// length byte would put them outside the record.
struct ScanRecord {
  const char* name;
  size_t name_len;
  const UINT8* bd_addr;
  INT8 rssi;
};
// The length byte counts one more than the name. With rec[0] = 14 the name has 13 characters at
// offsets 2 to 14, its zero is at 15, the address at 16 to 21 and the RSSI at 22. The output
// points into the record, so it is valid only as long as the record's buffer.
bool SplitRecord(const UINT8* rec, ScanRecord* out) {
  if (rec[0] == 0) return false;
  const size_t name_len = static_cast<size_t>(rec[0]) - 1;
  // 2 header bytes, the name, its zero, the address and the RSSI.
  if (2 + name_len + 1 + BD_ADDR_LEN + 1 > KOVA_BS_SCAN_RECORD_LEN) return false;
  out->name = reinterpret_cast<const char*>(rec + 2);
  out->name_len = name_len;
  out->bd_addr = rec + 2 + name_len + 1;
  out->rssi = static_cast<INT8>(rec[2 + name_len + 1 + BD_ADDR_LEN]);
  return true;
}

void LogKnownTable() {
  for (int i = 0; i < KOVA_BS_KNOWN_MAX; ++i) {
    WriteServiceLog("%s: %d %u %s\n", kPmTag, i, g_known_bs[i].valid, kLogAddr);
  }
}

}  // namespace

tKOVA_BS_SCAN_CALLS kova_bs_scan_calls = {DefaultSearchWait, btui_get_new_devices, kNewDevicesBuffer};

void KovaBSResetScanCalls() { kova_bs_scan_calls = {DefaultSearchWait, btui_get_new_devices, kNewDevicesBuffer}; }

// The 32-bit count wraps after about 49.7 days, so times are to be compared by unsigned
// subtraction, not by which is larger.
UINT32 KovaBSTickCount() { return static_cast<UINT32>(os::GetClock().NowMs()); }

// An empty result means failure, and the callers here test for it before opening. No separator is
// added, so the folder text has to end with one.
std::string KovaBSFilePath(const char* name) {
  const std::string folder = host::ExecutableFolder();
  if (folder.empty()) {
    WriteServiceLog("%s: [ERR] no folder for %s\n", kPmTag, name);
    return {};
  }
  return folder + name;
}

// ----- The name prefix -------------------------------------------------------------------------

bool KovaBSSetNamePrefix(const char* prefix) {
  std::lock_guard<os::Mutex> lock(g_prefix_mu);
  // A new setting, even a refused one, lets BsScanBS report a missing prefix once more.
  g_prefix_missing_logged = false;
  // Null or empty is a valid request to have no prefix; KovaBSParseName then accepts no name.
  if (prefix == nullptr || prefix[0] == '\0') {
    g_prefix.clear();
    return true;
  }
  const size_t len = std::strlen(prefix);
  bool ok = len == KOVA_BS_PREFIX_LEN;
  for (size_t i = 0; ok && i < len; ++i) ok = std::isprint(static_cast<unsigned char>(prefix[i])) != 0;
  if (!ok) {
    WriteServiceLog("%s: [ERR] %s refused: not 7 printable characters\n", kPmTag, KOVA_BS_PREFIX_KEY);
    // A refused prefix also drops the previous one, so a bad setting does not leave an old value
    // in force.
    g_prefix.clear();
    return false;
  }
  g_prefix = prefix;
  return true;
}

void KovaBSLoadNamePrefix() {
  std::string content;
  btui_cfg_load_file(host::ExecutableFolder() + kConfigFileName, &content);
  const BtuiCfgScanner scan(content.data(), content.size());
  // Room for a longer text than a prefix, so that one too long is refused rather than cut.
  char text[64] = {};
  // A missing key clears the prefix instead of keeping the one loaded before.
  if (!scan.ReadText(KOVA_BS_PREFIX_KEY, text, sizeof(text))) {
    KovaBSSetNamePrefix(nullptr);
    return;
  }
  KovaBSSetNamePrefix(text);
}

std::string KovaBSNamePrefix() {
  std::lock_guard<os::Mutex> lock(g_prefix_mu);
  return g_prefix;
}

// Characters 7 and 8 are passed over without a check. A name ending in "4A1F" gives sn1 = 0x4A and
// sn0 = 0x1F, so the digits read in the order sn1, sn0, as KovaBSList_Print shows them. The
// outputs are written only when the whole name passes, and either pointer may be null.
bool KovaBSParseName(const char* name, size_t len, UINT8* p_sn0, UINT8* p_sn1) {
  const std::string prefix = KovaBSNamePrefix();
  if (prefix.empty() || len != KOVA_BS_NAME_LEN) return false;
  if (std::memcmp(name, prefix.data(), KOVA_BS_PREFIX_LEN) != 0) return false;
  UINT8 sn1 = 0;
  UINT8 sn0 = 0;
  if (!HexByte(name + 9, &sn1) || !HexByte(name + 11, &sn0)) return false;
  if (p_sn0 != nullptr) *p_sn0 = sn0;
  if (p_sn1 != nullptr) *p_sn1 = sn1;
  return true;
}

// ----- Scan list -----------------------------------------------------------------------------------

void KovaBSList_Clear() { std::memset(&g_kova_bs_list, 0, sizeof(g_kova_bs_list)); }

// Returns the new count, so the entry's index is one less. -1 means the list is full, -2 that the
// slot after the last entry is unexpectedly in use. It does not look for the address first;
// KovaBSList_UpdateScanRecord does that, which keeps one entry per address.
INT32 KovaBSList_InsertBDA(const BD_ADDR bd_addr) {
  WriteServiceLog("%s: KovaBSList_InsertBDA\n", kListTag);
  KovaBSList& l = g_kova_bs_list;
  if (l.count >= KOVA_BS_LIST_MAX) return -1;
  KovaBSListEntry& e = l.entry[l.count];
  if (e.in_use) {
    WriteServiceLog("%s: KovaBSList_InsertBDA Error\n", kListTag);
    return -2;
  }
  std::memset(&e, 0, sizeof(e));
  e.in_use = 1;
  std::memcpy(e.bd_addr, bd_addr, BD_ADDR_LEN);
  ++l.count;
  WriteServiceLog("%s: KovaBSList_InsertBDA Success (%u)\n", kListTag, l.count);
  return static_cast<INT32>(l.count);
}

int KovaBSList_Find(const BD_ADDR bd_addr) {
  for (UINT32 i = 0; i < g_kova_bs_list.count && i < KOVA_BS_LIST_MAX; ++i) {
    const KovaBSListEntry& e = g_kova_bs_list.entry[i];
    if (e.in_use && SameAddr(e.bd_addr, bd_addr)) return static_cast<int>(i);
  }
  return -1;
}

// Adds a station or refreshes the one with the same address, and returns the list's count. -3
// means the record is malformed or its name is not a base station's; -1 and -2 come from the
// insert. Selected is set here, so after a scan it marks the stations that scan saw.
INT32 KovaBSList_UpdateScanRecord(const UINT8* p_record) {
  ScanRecord r;
  UINT8 sn0 = 0;
  UINT8 sn1 = 0;
  // Only a base station's record carries a serial; anything else must not reach the list.
  if (!SplitRecord(p_record, &r) || !KovaBSParseName(r.name, r.name_len, &sn0, &sn1)) return -3;
  int i = KovaBSList_Find(r.bd_addr);
  if (i < 0) {
    WriteServiceLog("%s: Add new record to BS device list\n", kListTag);
    const INT32 n = KovaBSList_InsertBDA(r.bd_addr);
    if (n < 0) return n;
    i = n - 1;
  }
  KovaBSListEntry& e = g_kova_bs_list.entry[i];
  e.sn1 = sn1;
  e.sn0 = sn0;
  e.sn_known = 1;
  e.selected = 1;
  e.rssi = r.rssi;
  return static_cast<INT32>(g_kova_bs_list.count);
}

// Entries stay in the list with their serial digits and last results. A station the next scan
// misses therefore remains listed, but unselected and with RSSI 0.
void KovaBSList_ClearScannedFlag() {
  WriteServiceLog("%s: KovaBSList_ClearScannedFlag\n", kListTag);
  for (UINT32 i = 0; i < g_kova_bs_list.count; ++i) {
    KovaBSListEntry& e = g_kova_bs_list.entry[i];
    if (!e.in_use) continue;
    e.selected = 0;
    e.rssi = 0;
  }
  g_kova_bs_list.last_scan_ms = 0;
}

void KovaBSList_MarkDuplicates() {
  KovaBSList& l = g_kova_bs_list;
  // Cleared in a pass of its own: the pair loop also marks entries further on, and a reset inside
  // it would wipe those marks.
  for (UINT32 i = 0; i < l.count; ++i) l.entry[i].duplicate = 0;
  for (UINT32 i = 0; i < l.count; ++i) {
    for (UINT32 j = i + 1; j < l.count; ++j) {
      KovaBSListEntry& a = l.entry[i];
      KovaBSListEntry& b = l.entry[j];
      if (!a.in_use || !b.in_use) continue;
      // Only the two serial bytes taken from the name are compared, so this finds stations that
      // the name alone cannot tell apart.
      if (a.sn0 == b.sn0 && a.sn1 == b.sn1) a.duplicate = b.duplicate = 1;
    }
  }
}

UINT32 KovaBSList_Print() {
  const KovaBSList& l = g_kova_bs_list;
  WriteServiceLog("%s: === Print all BS list ===\n", kListTag);
  for (UINT32 i = 0; i < l.count; ++i) {
    const KovaBSListEntry& e = l.entry[i];
    WriteServiceLog("%s: %3d %u %s %u %d %c[%02X%02X][%c] RSSI=%4d LR=%u LT=%u \n", kListTag, static_cast<int>(i),
                    e.in_use, kLogAddr, e.selected, e.hw_version, e.sn_known ? 'Y' : 'N', e.sn1, e.sn0,
                    e.duplicate ? 'D' : ' ', e.rssi, e.last_result, e.last_time);
  }
  WriteServiceLog("%s: Last Scan time: %u (ms)\n", kListTag, l.last_scan_ms);
  WriteServiceLog("%s: === Total %d BS printed ===\n", kListTag, static_cast<int>(l.count));
  return l.count;
}

// Returns 0 whether or not the search succeeded, so the result does not tell the two apart. After
// a failed search the list has no selected entries, because the flags are cleared before the
// search starts.
INT32 BsScanBS() {
  const UINT32 start = KovaBSTickCount();
  os::LocalTime t = os::GetClock().LocalNow();
  WriteServiceLog("%s: BsScanBS Start Search ===== %2d:%2d:%2d =====\n", kPmTag, t.hour, t.minute, t.second);
  KovaBSList_ClearScannedFlag();
  if (!kova_bs_scan_calls.search_wait(BTUI_INQ_MODE_BLE_GENERAL)) {
    WriteServiceLog("%s: BsScanBS Search Failed\n", kPmTag);
    return 0;
  }
  // Room for every device the search may have listed; only the first records are looked at.
  std::vector<UINT8> buffer(std::max<size_t>(kova_bs_scan_calls.buffer_len,
                                             KOVA_BS_SCAN_RECORDS * KOVA_BS_SCAN_RECORD_LEN),
                            0);
  const int found = kova_bs_scan_calls.get_new_devices(buffer.data());
  WriteServiceLog("%s: BsScanBS got %d MACs in list\n", kPmTag, found);
  // A negative count becomes 0 and a large one is cut to the records the buffer is certain to
  // hold, whatever buffer_len the scan calls gave.
  const int used = std::clamp(found, 0, KOVA_BS_SCAN_RECORDS);

  // KovaBSNamePrefix takes g_prefix_mu itself, so it is called before the lock below is taken.
  const bool have_prefix = !KovaBSNamePrefix().empty();
  if (!have_prefix) {
    std::lock_guard<os::Mutex> lock(g_prefix_mu);
    if (!g_prefix_missing_logged) {
      WriteServiceLog("%s: [ERR] BsScanBS %s not configured: no name counts as a base station\n", kPmTag,
                      KOVA_BS_PREFIX_KEY);
      g_prefix_missing_logged = true;
    }
  }

  const std::string path = KovaBSFilePath(KOVA_BS_SCAN_FILE);
  // Opened for writing, so each completed search replaces the previous scan's lines. If it cannot
  // be opened, the scan still fills the list.
  std::FILE* f = path.empty() ? nullptr : os::OpenFile(path, "w");
  if (f == nullptr) WriteServiceLog("%s: [ERR] BsScanBS cannot write %s\n", kPmTag, KOVA_BS_SCAN_FILE);
  for (int i = 0; i < used; ++i) {
    const UINT8* rec = buffer.data() + static_cast<size_t>(i) * KOVA_BS_SCAN_RECORD_LEN;
    ScanRecord r;
    if (!SplitRecord(rec, &r)) {
      WriteServiceLog("%s: BsScanBS BD Name length not match (%d)\n", kPmTag, rec[0]);
      continue;
    }
    // A zero inside the stated length ends the name here, so the log and the file get only the
    // text before it.
    const std::string name(r.name, strnlen(r.name, r.name_len));
    const std::string addr = AddrText(r.bd_addr);
    WriteServiceLog("%s: BsScanBS ===== Device %2d, MAC=%s, Name=%.63s RSSI=%d\n", kPmTag, i, kLogAddr,
                    name.c_str(), r.rssi);
    // Written before the name checks, so devices that are not base stations are in the file too,
    // with their real addresses.
    if (f != nullptr) std::fprintf(f, "%s %d %s\n", addr.c_str(), r.rssi, name.c_str());
    // The length byte is one more than the name's length: a 13-character name has 14 here.
    if (rec[0] != KOVA_BS_NAME_LEN + 1) {
      WriteServiceLog("%s: BsScanBS BD Name length not match (%d)\n", kPmTag, rec[0]);
      continue;
    }
    const std::string prefix = KovaBSNamePrefix();
    if (prefix.empty() || name.compare(0, KOVA_BS_PREFIX_LEN, prefix) != 0) {
      WriteServiceLog("%s: BsScanBS BD Name Prefix not match\n", kPmTag);
      continue;
    }
    if (KovaBSList_UpdateScanRecord(rec) == -3) {
      WriteServiceLog("%s: BsScanBS BD Name serial not hexadecimal\n", kPmTag);
    }
  }
  if (f != nullptr) std::fclose(f);
  g_kova_bs_list.last_scan_ms = KovaBSTickCount() - start;
  // Runs after all records are in, since a later record can share its digits with an earlier one.
  KovaBSList_MarkDuplicates();
  KovaBSList_Print();
  t = os::GetClock().LocalNow();
  WriteServiceLog("%s: BsScanBS Done ===== %2d:%2d:%2d =====\n", kPmTag, t.hour, t.minute, t.second);
  return 0;
}

// Mapped stations that the scan saw are chosen first, then the strongest others until g_wakeup_bsn
// is reached or none is above g_wakeup_rssi. With 4 wanted, one mapped station seen, a threshold
// of -80 and others at -60, -72 and -90, it takes -60, then -72, and stops at 3.
UINT32 FilterScannedFlagByRssi() {
  KovaBSList& l = g_kova_bs_list;
  bool chosen[KOVA_BS_LIST_MAX] = {};
  // The selected test matters for the RSSI choice: a station missed by the scan has RSSI 0, which
  // would beat any negative reading.
  auto candidate = [&](UINT32 i) { return l.entry[i].in_use && l.entry[i].selected; };
  UINT32 count = 0;
  for (const KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (!m.addr_valid) continue;
    bool matched = false;
    for (UINT32 i = 0; i < l.count; ++i) {
      if (candidate(i) && SameAddr(l.entry[i].bd_addr, m.bd_addr)) chosen[i] = matched = true;
    }
    if (matched) ++count;
  }
  if (count >= g_wakeup_bsn) {
    WriteServiceLog("%s: !!!!! After Filter C1\n", kPmTag);
    KovaBSList_Print();
    return count;
  }
  while (count < g_wakeup_bsn) {
    int best = -1;
    for (UINT32 i = 0; i < l.count; ++i) {
      const KovaBSListEntry& e = l.entry[i];
      // The signal must be strictly above the threshold; one exactly at it is not taken.
      if (!candidate(i) || chosen[i] || e.rssi <= g_wakeup_rssi || e.rssi <= kRssiNeverTaken) continue;
      // On equal RSSI the entry earlier in the list wins.
      if (best < 0 || e.rssi > l.entry[best].rssi) best = static_cast<int>(i);
    }
    if (best < 0) break;
    chosen[best] = true;
    ++count;
  }
  // Known stations already marked seen are dropped after the counting. They have used up places,
  // so no weaker station replaces them, and the returned count can exceed the number left
  // selected.
  for (UINT32 i = 0; i < l.count; ++i) {
    if (!chosen[i]) continue;
    for (const KnownBSEntry& k : g_known_bs) {
      if (k.valid && k.seen && SameAddr(k.bd_addr, l.entry[i].bd_addr)) chosen[i] = false;
    }
  }
  // The flags are written only now because candidate() reads them while the choice is being made.
  for (UINT32 i = 0; i < l.count; ++i) l.entry[i].selected = chosen[i] ? 1 : 0;
  WriteServiceLog("%s: FilterScannedFlagByRssi Done\n", kPmTag);
  KovaBSList_Print();
  return count;
}

// ----- Mapping table -------------------------------------------------------------------------------

void KovaBSMapping_Clear() { std::memset(g_kova_bs_mapping, 0, sizeof(g_kova_bs_mapping)); }

// Returns 1 only when an address was copied; on 0 bd_addr is left as the caller had it. Slots fill
// from the front, so the first free one ends the search and takes the serial, with no address yet.
// When no slot is free, an unmapped serial gives 0 and is not recorded.
int LookupBDAFromSN(const UINT8 sn[4], BD_ADDR bd_addr) {
  for (KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (!m.in_use) {
      std::memcpy(m.sn, sn, 4);
      m.in_use = 1;
      return 0;
    }
    if (std::memcmp(m.sn, sn, 4) == 0 && m.addr_valid) {
      std::memcpy(bd_addr, m.bd_addr, BD_ADDR_LEN);
      return 1;
    }
  }
  return 0;
}

// Also finds a serial whose address is not yet known, so check addr_valid before using the entry's
// address.
int QuerySNIndex(const UINT8 sn[4]) {
  for (int i = 0; i < KOVA_BS_MAPPING_MAX; ++i) {
    if (g_kova_bs_mapping[i].in_use && std::memcmp(g_kova_bs_mapping[i].sn, sn, 4) == 0) return i;
  }
  return -1;
}

int QueryBDAIndex(const BD_ADDR bd_addr) {
  for (int i = 0; i < KOVA_BS_MAPPING_MAX; ++i) {
    if (g_kova_bs_mapping[i].addr_valid && SameAddr(g_kova_bs_mapping[i].bd_addr, bd_addr)) return i;
  }
  return -1;
}

// The version can be stored only for an address already in the mapping table; otherwise nothing
// changes and the result is false. Text too long for the field is cut, and the cleared buffer
// keeps it zero-terminated.
bool UpdateBleFwVersion(const BD_ADDR bd_addr, const char* text) {
  const int i = QueryBDAIndex(bd_addr);
  if (i < 0) return false;
  KovaBSPMMappingEntry& m = g_kova_bs_mapping[i];
  std::memset(m.ble_fw_ver, 0, sizeof(m.ble_fw_ver));
  std::strncpy(m.ble_fw_ver, text, sizeof(m.ble_fw_ver) - 1);
  m.ble_fw_time = KovaBSTickCount();
  WriteServiceLog("%s: UpdateBleFwVersion %s (Time:%u)\n", kPmTag, m.ble_fw_ver, m.ble_fw_time);
  return true;
}

// The caller's text is written only on success. An unmapped address, an empty version and one
// older than KOVA_BS_FW_CACHE_MS all count as no cache.
bool GetBleFwVersionCache(const BD_ADDR bd_addr, char text[KOVA_BS_FW_TEXT_LEN]) {
  const int i = QueryBDAIndex(bd_addr);
  if (i < 0) {
    WriteServiceLog("%s: GetBleFwVersionCache FAIL BDA not found in Mapping Table\n", kPmTag);
    return false;
  }
  const KovaBSPMMappingEntry& m = g_kova_bs_mapping[i];
  if (m.ble_fw_ver[0] == '\0') {
    WriteServiceLog("%s: GetBleFwVersionCache no cache\n", kPmTag);
    return false;
  }
  // Unsigned subtraction stays right when the tick count wraps: stored at 0xFFFFFF00 and read at
  // 0x00000100, the age is 0x200, or 512 ms.
  if (KovaBSTickCount() - m.ble_fw_time > KOVA_BS_FW_CACHE_MS) {
    WriteServiceLog("%s: GetBleFwVersionCache cache expired\n", kPmTag);
    return false;
  }
  std::memset(text, 0, KOVA_BS_FW_TEXT_LEN);
  std::strncpy(text, m.ble_fw_ver, KOVA_BS_FW_TEXT_LEN - 1);
  return true;
}

// ----- Known-station cache and parameters ----------------------------------------------------------

void KovaBSKnown_Clear() { std::memset(g_known_bs, 0, sizeof(g_known_bs)); }

// The station count comes from the first line, the threshold from the digits after the next '-'.
// For "3", CR LF, "-80", CR the first loop takes "3" and the CR, the second skips the LF and stops
// at the dash, and the third collects "80", giving 3 and -80. Each value is stored only if within
// its range. The result is 0 in every case.
INT32 ReadWakeUpAllParameter() {
  const std::string path = KovaBSFilePath(KOVA_BS_PARAM_FILE);
  std::FILE* f = path.empty() ? nullptr : os::OpenFile(path, "rb");
  if (f == nullptr) {
    WriteServiceLog("%s: ReadWakeUpAllParameter R3 bsn=%u rssi=%d\n", kPmTag, g_wakeup_bsn, g_wakeup_rssi);
    return 0;
  }
  int read = 0;
  std::string first;
  while (read < kParamFirstLineBytes) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    ++read;
    // The line end is counted in read as well, so it uses up part of the limit the threshold
    // search shares.
    if (c == '\r' || c == '\n') break;
    first.push_back(static_cast<char>(c));
  }
  if (first.empty()) {
    std::fclose(f);
    WriteServiceLog("%s: ReadWakeUpAllParameter R1 bsn=%u rssi=%d\n", kPmTag, g_wakeup_bsn, g_wakeup_rssi);
    return 0;
  }
  const int n = std::atoi(first.c_str());
  if (n >= static_cast<int>(KOVA_BS_WAKEUP_BSN_MIN) && n <= static_cast<int>(KOVA_BS_WAKEUP_BSN_MAX)) {
    g_wakeup_bsn = static_cast<UINT32>(n);
  }
  bool dash = false;
  while (read < kParamSearchBytes) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    ++read;
    if (c == '-') {
      dash = true;
      break;
    }
  }
  std::string digits;
  while (dash && read < kParamSearchBytes) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    ++read;
    if (c == '\r' || c == '\n') break;
    digits.push_back(static_cast<char>(c));
  }
  std::fclose(f);
  // A count taken from the first line stays in force here; only the threshold keeps its earlier
  // value.
  if (!dash || digits.empty()) {
    WriteServiceLog("%s: ReadWakeUpAllParameter R2 bsn=%u rssi=%d\n", kPmTag, g_wakeup_bsn, g_wakeup_rssi);
    return 0;
  }
  const int rssi = std::atoi(("-" + digits).c_str());
  if (rssi >= KOVA_BS_WAKEUP_RSSI_MIN && rssi <= KOVA_BS_WAKEUP_RSSI_MAX) g_wakeup_rssi = static_cast<INT8>(rssi);
  WriteServiceLog("%s: ReadWakeUpAllParameter R3 bsn=%u rssi=%d\n", kPmTag, g_wakeup_bsn, g_wakeup_rssi);
  return 0;
}

// Line n goes to slot n. A blank or malformed line uses up its slot without changing it, and slots
// past the end of the file also keep what they had, so clear the table first if only the file's
// entries should remain.
INT32 ReadKnownBS() {
  const std::string path = KovaBSFilePath(KOVA_BS_CACHE_FILE);
  std::FILE* f = path.empty() ? nullptr : os::OpenFile(path, "rb");
  if (f == nullptr) {
    WriteServiceLog("%s: ReadKnownBS file not exist\n", kPmTag);
    return -1;
  }
  for (KnownBSEntry& k : g_known_bs) {
    std::string line;
    bool any = false;
    for (;;) {
      const int c = std::fgetc(f);
      if (c == EOF) break;
      any = true;
      if (c == '\n') break;
      // A longer line is read to its end and ignored, so that its tail is not taken as a line.
      if (line.size() <= kKnownLineMax) line.push_back(static_cast<char>(c));
    }
    // Nothing read at all means the end of the file, while an empty line still has its '\n' and is
    // merely skipped.
    if (!any) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() != kKnownLineLen) continue;
    // Parsed into a local first, so that a bad digit halfway leaves the table entry whole. Only
    // the digit pairs at every third position are checked, not the characters between them.
    BD_ADDR a;
    bool ok = true;
    for (int b = 0; b < BD_ADDR_LEN && ok; ++b) ok = HexByte(line.data() + b * 3, &a[b]);
    if (!ok) continue;
    std::memcpy(k.bd_addr, a, BD_ADDR_LEN);
    k.valid = 1;
  }
  std::fclose(f);
  WriteServiceLog("%s: ReadKnownBS table updated\n", kPmTag);
  LogKnownTable();
  return 0;
}

INT32 WriteKnownBS() {
  const std::string path = KovaBSFilePath(KOVA_BS_CACHE_FILE);
  std::FILE* f = path.empty() ? nullptr : os::OpenFile(path, "w");
  if (f == nullptr) {
    WriteServiceLog("%s: WriteKnownBS FP error\n", kPmTag);
    return -1;
  }
  for (int i = 0; i < KOVA_BS_KNOWN_MAX; ++i) {
    if (!g_known_bs[i].valid) continue;
    const std::string line = AddrText(g_known_bs[i].bd_addr) + "\n";
    const size_t n = std::fwrite(line.data(), 1, line.size(), f);
    if (n != line.size()) {
      WriteServiceLog("%s: WriteKnownBS write error i=%d result=%d\n", kPmTag, i, static_cast<int>(n));
      break;
    }
  }
  std::fclose(f);
  WriteServiceLog("%s: WriteKnownBS success\n", kPmTag);
  return 0;
}

// Working stations go to the front, followed by the earlier entries not yet listed, until the
// table is full. With A, B, C cached and C working the result is C, A, B; a new working station
// pushes the last entry out of a full table. Returns whether a slot changed, and writing the file
// is left to the caller.
bool UpdateKnownBS() {
  KnownBSEntry next[KOVA_BS_KNOWN_MAX] = {};
  int n = 0;
  auto listed = [&](const BD_ADDR a) {
    for (int i = 0; i < n; ++i) {
      if (SameAddr(next[i].bd_addr, a)) return true;
    }
    return false;
  };
  for (const KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
    if (n >= KOVA_BS_KNOWN_MAX) break;
    if (!m.addr_valid || !m.working) continue;
    next[n].valid = 1;
    std::memcpy(next[n].bd_addr, m.bd_addr, BD_ADDR_LEN);
    ++n;
  }
  for (const KnownBSEntry& k : g_known_bs) {
    if (n >= KOVA_BS_KNOWN_MAX) break;
    if (!k.valid || listed(k.bd_addr)) continue;
    next[n].valid = 1;
    std::memcpy(next[n].bd_addr, k.bd_addr, BD_ADDR_LEN);
    ++n;
  }
  bool changed = false;
  for (int i = 0; i < KOVA_BS_KNOWN_MAX; ++i) {
    KnownBSEntry& k = g_known_bs[i];
    // Slots are compared by position, so a mere change of order counts as a change too.
    if (k.valid == next[i].valid && SameAddr(k.bd_addr, next[i].bd_addr)) continue;
    k.valid = next[i].valid;
    std::memcpy(k.bd_addr, next[i].bd_addr, BD_ADDR_LEN);
    changed = true;
  }
  if (changed) {
    WriteServiceLog("%s: UpdateKnownBS table updated (%u)\n", kPmTag, 1u);
    LogKnownTable();
  }
  return changed;
}

// Replaces the whole file on each call; if it cannot be opened, the failure is only logged and the
// caller is not told.
void WriteBsTimerFile(int enable, int extend, int remain) {
  const std::string path = KovaBSFilePath(KOVA_BS_TIMER_FILE);
  std::FILE* f = path.empty() ? nullptr : os::OpenFile(path, "w");
  if (f == nullptr) {
    WriteServiceLog("%s: [ERR] WriteBsTimerFile cannot write %s\n", kPmTag, KOVA_BS_TIMER_FILE);
    return;
  }
  std::fprintf(f, "Enable=%d\n", enable);
  std::fprintf(f, "Extend=%d\n", extend);
  std::fprintf(f, "Remain=%d\n", remain);
  std::fclose(f);
}
