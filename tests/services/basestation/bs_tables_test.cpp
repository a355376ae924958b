// The first-generation base-station tables and files over scratch folders: the parameter and
// cache files, the scan list with names from a scan, the wake-up selection, the mapping table and
// its version cache on virtual time, and the reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "services/basestation/bs_tables.h"
#include "tests/support/files.h"

namespace {

// Seven characters; with two more and four serial digits a base station's name comes to 13, the
// length the scan list accepts.
constexpr char kPrefix[] = "KOVA-BS";

// A device as the fake discovery hears it. Pack turns it into a 32-byte record, so the name can
// have at most 22 characters: the other fields take 10 bytes.
struct Device {
  std::string name;
  BD_ADDR addr;
  INT8 rssi;
};

// One record as discovery packs it.
void Pack(UINT8* e, const Device& d) {
  // Offsets after the name move with its length. For a 13-character name byte 0 is 14, the address
  // starts at byte 16 and the RSSI is byte 22. Byte l + 2 is not written, so it keeps what the
  // buffer held.
  const size_t l = d.name.size();
  e[0] = static_cast<UINT8>(l + 1);
  e[1] = 0;
  std::memcpy(e + 2, d.name.data(), l);
  std::memcpy(e + l + 3, d.addr, BD_ADDR_LEN);
  e[l + 9] = static_cast<UINT8>(d.rssi);
}

// What the two fakes below report to BsScanBS. These are globals because the scan calls are plain
// functions without a context argument; SetUp resets them, so no test inherits another's devices.
std::vector<Device> g_found;
BOOLEAN g_search_ok = TRUE;
BOOLEAN FakeSearch(UINT8) { return g_search_ok; }
// Records stand 32 bytes apart whatever their length, matching the 64 * 32 buffer size given in
// SetUp. Nothing here checks the bound, so a test must not list more than 64 devices.
int FakeNewDevices(UINT8* buffer) {
  for (size_t i = 0; i < g_found.size(); ++i) Pack(buffer + i * 32, g_found[i]);
  return static_cast<int>(g_found.size());
}

// Builds a station whose last address byte is i, which is how Selected() and the expectations name
// it. Without a serial the digits come from 0x1000 + i, so Station(2, -60) is called
// KOVA-BSAB1002.
Device Station(int i, INT8 rssi, const char* serial = nullptr) {
  Device d;
  char sn[5];
  std::snprintf(sn, sizeof(sn), "%04X", 0x1000 + i);
  d.name = std::string(kPrefix) + "AB" + (serial ? serial : sn);
  const BD_ADDR a = {0xC0, 0xB5, 0x00, 0x00, 0x00, static_cast<UINT8>(i)};
  std::memcpy(d.addr, a, BD_ADDR_LEN);
  d.rssi = rssi;
  return d;
}

// The tables, thresholds, prefix, scan calls, clock and executable folder under test are
// process-wide, so SetUp puts them in a known state and TearDown undoes the replacements. Files go
// to a scratch folder that belongs to one test.
class BsTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    // The folder is set before anything reads or logs, and Logger.txt is in place before
    // ReadLogMode runs; several tests check their results in the log text.
    host::SetExecutableFolderForTest(folder_.path() + "/");
    std::ofstream(folder_.File("Logger.txt")) << "3";
    ReadLogMode(nullptr);
    KovaBSList_Clear();
    KovaBSMapping_Clear();
    KovaBSKnown_Clear();
    g_wakeup_bsn = KOVA_BS_WAKEUP_BSN_DEFAULT;
    g_wakeup_rssi = KOVA_BS_WAKEUP_RSSI_DEFAULT;
    ASSERT_TRUE(KovaBSSetNamePrefix(kPrefix));
    kova_bs_scan_calls = {FakeSearch, FakeNewDevices, 64 * 32};
    g_found.clear();
    g_search_ok = TRUE;
  }
  void TearDown() override {
    KovaBSResetScanCalls();
    KovaBSSetNamePrefix(nullptr);
    host::ResetServiceLogsForTest();
    host::SetExecutableFolderForTest("");
    // The clock is a member of the fixture, so the global pointer to it has to go before the
    // fixture is destroyed.
    os::SetClock(nullptr);
  }
  void Write(const char* name, const std::string& content) {
    // Binary mode keeps the line ends exactly as the test spells them; text mode on Windows would
    // turn "\r\n" into "\r\r\n".
    std::ofstream(folder_.File(name), std::ios::binary) << content;
  }
  // Joins the files of the Log folder in whatever order the directory gives them, so tests can
  // look for a line but not rely on the order across files. The iterator throws if the folder does
  // not exist.
  std::string Log() {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(folder_.path() + "/Log")) {
      all += testsupport::ReadFile(f.path().string());
    }
    return all;
  }
  // Enters a station by address alone: the serial and the working flag stay as they were, and a
  // test that needs them sets them itself.
  void Map(int slot, const BD_ADDR a) {
    g_kova_bs_mapping[slot].in_use = 1;
    g_kova_bs_mapping[slot].addr_valid = 1;
    std::memcpy(g_kova_bs_mapping[slot].bd_addr, a, BD_ADDR_LEN);
  }
  // The last byte of every selected entry's address.
  std::vector<int> Selected() {
    std::vector<int> out;
    for (UINT32 i = 0; i < g_kova_bs_list.count; ++i) {
      if (g_kova_bs_list.entry[i].selected) out.push_back(g_kova_bs_list.entry[i].bd_addr[5]);
    }
    return out;
  }

  os::VirtualClock clock_;
  testsupport::TempFolder folder_{"bs-tables"};
};

// The two values are judged one by one: "4" with "-130" gives 4 but leaves the threshold at -70,
// while "0" with "-126" leaves the count at 8 and takes -126. With an empty first line the -90
// after it is not taken either.
TEST_F(BsTablesTest, ParameterFileGivesCountAndThreshold) {
  struct Case {
    const char* content;  // nullptr: no file
    UINT32 bsn;
    int rssi;
    const char* line;
  };
  const Case cases[] = {
      {"40\r\n-85\r\n", 8, -85, "R3 bsn=8 rssi=-85"},  {"4\r\n-130\r\n", 4, -70, "R3 bsn=4 rssi=-70"},
      {"4\r\n", 4, -70, "R2 bsn=4 rssi=-70"},           {"4", 4, -70, "R2 bsn=4 rssi=-70"},
      {"\r\n-90\r\n", 8, -70, "R1 bsn=8 rssi=-70"},     {nullptr, 8, -70, "R3 bsn=8 rssi=-70"},
      {"32\n-0\n", 32, 0, "R3 bsn=32 rssi=0"},          {"0\n-126", 8, -126, "R3 bsn=8 rssi=-126"},
      // The "-" must come within the first 15 bytes of the file.
      {"5\r\n           -90", 5, -70, "R2 bsn=5 rssi=-70"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder_.File(KOVA_BS_PARAM_FILE));
    if (c.content != nullptr) Write(KOVA_BS_PARAM_FILE, c.content);
    // Every case starts from 8 and -70, so these numbers in an expectation mean that the file gave
    // no accepted value, not that an earlier case left them behind.
    g_wakeup_bsn = 8;
    g_wakeup_rssi = -70;
    // A missing file is no error here, unlike ReadKnownBS, which returns -1 for one.
    EXPECT_EQ(ReadWakeUpAllParameter(), 0);
    EXPECT_EQ(g_wakeup_bsn, c.bsn) << (c.content ? c.content : "(none)");
    EXPECT_EQ(g_wakeup_rssi, c.rssi) << (c.content ? c.content : "(none)");
    EXPECT_NE(Log().find(std::string("ReadWakeUpAllParameter ") + c.line), std::string::npos) << c.line;
  }
}

TEST_F(BsTablesTest, CacheFileReadsFourWellFormedLinesAndWritesThemBack) {
  EXPECT_EQ(ReadKnownBS(), -1);
  Write(KOVA_BS_CACHE_FILE,
        "00:11:22:33:44:01\r\n"
        "00:11:22:33:44:0\r\n"  // 16 characters: the entry stays as it was
        "aa:bb:cc:dd:ee:03\n"
        "00:11:22:33:44:04\r\n"
        "00:11:22:33:44:05\r\n");
  // A valid entry with a recognisable last byte, to show that the short second line neither
  // overwrites nor clears it, and that the third line still goes to entry 2.
  g_known_bs[1].valid = 1;
  g_known_bs[1].bd_addr[5] = 0x77;
  ASSERT_EQ(ReadKnownBS(), 0);
  const int last[] = {0x01, 0x77, 0x03, 0x04};  // the fifth line is never read
  for (int i = 0; i < KOVA_BS_KNOWN_MAX; ++i) {
    EXPECT_EQ(g_known_bs[i].valid, 1) << i;
    EXPECT_EQ(g_known_bs[i].bd_addr[5], last[i]) << i;
  }
  EXPECT_EQ(g_known_bs[2].bd_addr[0], 0xAA);
  // A line too long is skipped whole: its tail is not read as the next line.
  Write(KOVA_BS_CACHE_FILE, "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n");
  // Emptied first because reading leaves an entry alone when its line is malformed; the addresses
  // of the first read would otherwise still be valid.
  KovaBSKnown_Clear();
  ReadKnownBS();
  for (const KnownBSEntry& k : g_known_bs) EXPECT_EQ(k.valid, 0);

  KovaBSKnown_Clear();
  // Entries 0 and 2 stay invalid. The file has no blank lines for them, so the address from entry
  // 1 becomes the first line and would be read back into entry 0. The seen flag of entry 3 is not
  // written.
  g_known_bs[1] = {1, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0};
  g_known_bs[3] = {1, {1, 2, 3, 4, 5, 6}, 1};
  ASSERT_EQ(WriteKnownBS(), 0);
  std::string expect = "0A:0B:0C:0D:0E:0F\n01:02:03:04:05:06\n";
#ifdef _WIN32
  expect = "0A:0B:0C:0D:0E:0F\r\n01:02:03:04:05:06\r\n";
#endif
  EXPECT_EQ(testsupport::ReadFile(folder_.File(KOVA_BS_CACHE_FILE)), expect);
  EXPECT_EQ(Log().find("0A:0B"), std::string::npos);  // addresses stay out of the log
}

// Insertion returns the new entry's position counted from 1, -1 when the list is full and -2 when
// the slot it would use is taken. A scan record whose name does not fit the pattern gives -3.
TEST_F(BsTablesTest, ScanListInsertsUpToItsEndAndTakesSerialsFromNames) {
  for (int i = 0; i < KOVA_BS_LIST_MAX; ++i) {
    // The index is spread over two bytes so that addresses stay distinct beyond 255 entries; a
    // repeated address would not make a new one.
    const BD_ADDR a = {1, 2, 3, 4, static_cast<UINT8>(i >> 8), static_cast<UINT8>(i)};
    ASSERT_EQ(KovaBSList_InsertBDA(a), i + 1);
  }
  const BD_ADDR extra = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(KovaBSList_InsertBDA(extra), -1);
  KovaBSList_Clear();
  g_kova_bs_list.entry[0].in_use = 1;  // the next free index holds an entry
  EXPECT_EQ(KovaBSList_InsertBDA(extra), -2);
  KovaBSList_Clear();

  struct Case {
    std::string name;
    INT32 result;
    UINT8 sn1, sn0;
  };
  // The first two serial digits go to sn1 and the last two to sn0, in either letter case: "ff7e"
  // gives 0xFF and 0x7E. The result is the entry's position counted from 1, so the second accepted
  // name gives 2.
  const Case cases[] = {
      {std::string(kPrefix) + "AB0A0B", 1, 0x0A, 0x0B},  // the main road
      {std::string(kPrefix) + "ABff7e", 2, 0xFF, 0x7E},
      {std::string(kPrefix) + "AB0A0", -3, 0, 0},   // 12 characters
      {std::string(kPrefix) + "AB0G0B", -3, 0, 0},  // not hexadecimal
      {std::string(kPrefix) + "AB0A0B1", -3, 0, 0},
      {"OTHER-BSAB0A0B", -3, 0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    UINT8 rec[32] = {};
    // The last address byte changes with every case, so an accepted name makes a new entry instead
    // of updating the previous one.
    Device d{c.name, {7, 7, 7, 7, 7, static_cast<UINT8>(i++)}, -60};
    Pack(rec, d);
    EXPECT_EQ(KovaBSList_UpdateScanRecord(rec), c.result) << c.name;
    if (c.result < 0) continue;
    const KovaBSListEntry& e = g_kova_bs_list.entry[c.result - 1];
    EXPECT_EQ(e.sn1, c.sn1) << c.name;
    EXPECT_EQ(e.sn0, c.sn0) << c.name;
    EXPECT_EQ(e.rssi, -60);
    EXPECT_EQ(e.selected, 1);
  }
  // A record of an address already listed updates its entry.
  UINT8 rec[32] = {};
  Pack(rec, Device{std::string(kPrefix) + "AB0A0C", {7, 7, 7, 7, 7, 0}, -40});
  // The result is 2 although the updated entry is at index 0, so result minus 1 finds the entry
  // only when the address was new.
  EXPECT_EQ(KovaBSList_UpdateScanRecord(rec), 2);
  EXPECT_EQ(g_kova_bs_list.entry[0].sn0, 0x0C);
  EXPECT_EQ(g_kova_bs_list.entry[0].rssi, -40);
}

// Follows one scan into its three outputs: the list takes the five base stations, the scan file
// takes all six devices with their addresses, and the log shows neither addresses nor the phone as
// a list entry.
TEST_F(BsTablesTest, ScanListsEveryDeviceAndMarksDuplicates) {
  g_found = {Station(1, -50, "0A0B"), Station(2, -60), {"Phone", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, -45},
             Station(3, -70, "0A0B"), Station(4, static_cast<INT8>(-128)), Station(5, -80, "FF0B")};
  g_found[3].name[7] = 'X';  // the two characters before the serial do not matter
  ASSERT_EQ(BsScanBS(), 0);
  ASSERT_EQ(g_kova_bs_list.count, 5u);
  // The phone takes no place in the list, so from here on indexes are one behind g_found: e[2] is
  // station 3, which shares serial 0A0B with e[0].
  const KovaBSListEntry* e = g_kova_bs_list.entry;
  EXPECT_EQ(e[0].duplicate, 1);
  EXPECT_EQ(e[1].duplicate, 0);
  EXPECT_EQ(e[2].duplicate, 1);
  EXPECT_EQ(e[3].rssi, -128);  // a signed byte
  EXPECT_EQ(e[4].duplicate, 0);  // serial byte 0 alike, byte 1 not
  std::string expect =
      "C0:B5:00:00:00:01 -50 KOVA-BSAB0A0B\n"
      "C0:B5:00:00:00:02 -60 KOVA-BSAB1002\n"
      "11:22:33:44:55:66 -45 Phone\n"
      "C0:B5:00:00:00:03 -70 KOVA-BSXB0A0B\n"
      "C0:B5:00:00:00:04 -128 KOVA-BSAB1004\n"
      "C0:B5:00:00:00:05 -80 KOVA-BSABFF0B\n";
#ifdef _WIN32
  // The insertion moves the newline to p + 1, so the search goes on at p + 2; a smaller step would
  // find the same newline again and never end.
  for (size_t p = 0; (p = expect.find('\n', p)) != std::string::npos; p += 2) expect.insert(p, "\r");
#endif
  EXPECT_EQ(testsupport::ReadFile(folder_.File(KOVA_BS_SCAN_FILE)), expect);
  const std::string log = Log();
  // The length in the log is the record's own length byte, one more than the name: "Phone" has 5
  // characters and is reported as 6.
  EXPECT_NE(log.find("BsScanBS BD Name length not match (6)"), std::string::npos);
  EXPECT_NE(log.find("KovaBSList:   1 1 (PII) 1 0 Y[1002][ ] RSSI= -60 LR=0 LT=0 "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("C0:B5"), std::string::npos);

  // A second scan that sees only one of them keeps the others, no longer selected.
  g_found = {Station(2, -61)};
  BsScanBS();
  EXPECT_EQ(g_kova_bs_list.count, 5u);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  // A failed search leaves every flag cleared.
  g_search_ok = FALSE;
  // g_found still holds station 2, so the empty selection shows that the devices are not taken
  // over after a failed search.
  BsScanBS();
  EXPECT_TRUE(Selected().empty());
}

TEST_F(BsTablesTest, WithoutPrefixNoNameIsABaseStation) {
  KovaBSSetNamePrefix(nullptr);
  g_found = {Station(1, -50), Station(2, -50)};
  BsScanBS();
  BsScanBS();
  EXPECT_EQ(g_kova_bs_list.count, 0u);
  const std::string log = Log();
  const size_t first = log.find("BS_G1_NAME_PREFIX not configured");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("BS_G1_NAME_PREFIX not configured", first + 1), std::string::npos);  // once
  // A prefix needs exactly seven printable characters: these have six, eight, and seven with a tab
  // among them.
  for (const char* bad : {"KOVA-B", "KOVA-BSX", "KOVA\tBS"}) EXPECT_FALSE(KovaBSSetNamePrefix(bad)) << bad;
  EXPECT_EQ(KovaBSNamePrefix(), "");

  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded. The value stands between angle brackets, and the line before it is passed over.
  std::ofstream(folder_.File("btui_cfg.txt")) << "# base stations\nBS_G1_NAME_PREFIX=<KOVA-BS>\n";
  KovaBSLoadNamePrefix();
  EXPECT_EQ(KovaBSNamePrefix(), kPrefix);
  std::ofstream(folder_.File("btui_cfg.txt")) << "BS_G1_NAME_PREFIX=<KOVA-BS1>\n";
  KovaBSLoadNamePrefix();
  // A refused value clears the prefix accepted a moment ago instead of keeping it, so no name
  // counts as a base station after that.
  EXPECT_EQ(KovaBSNamePrefix(), "");
  EXPECT_NE(Log().find("BS_G1_NAME_PREFIX refused"), std::string::npos);
}

TEST_F(BsTablesTest, SelectionWakesMappedStationsFirstThenTheStrongest) {
  // Ten stations, RSSI -40, -45, ... -85: the last one is not above the threshold.
  for (int i = 0; i < 10; ++i) g_found.push_back(Station(i, static_cast<INT8>(-40 - 5 * i)));
  // Gives the list order 0 1 7 3 4 5 6 2 8 9, so a selection that simply took the first entries
  // would pick 7 before 2.
  std::swap(g_found[2], g_found[7]);  // the list order is not the signal order
  struct Case {
    std::vector<int> mapped;  // stations (last address byte) in the mapping table
    std::vector<int> known_seen;
    UINT32 bsn;
    UINT32 count;
    std::vector<int> selected;  // in list order
  };
  // With 9, 8 and 7 mapped and N = 8, five places remain for 0 to 4, and 5 and 6 miss out. With 9
  // and 8 mapped and N = 2, ten are selected but the count returned is 2. In the last case the
  // three strongest are 0, 1 and 2; station 1 drops out as already woken, yet the count stays 3.
  const Case cases[] = {
      {{}, {}, 8, 8, {0, 1, 7, 3, 4, 5, 6, 2}},
      {{9, 8, 7}, {}, 8, 8, {0, 1, 7, 3, 4, 2, 8, 9}},      // mapped, then the 5 strongest
      {{9, 8}, {}, 2, 2, {0, 1, 7, 3, 4, 5, 6, 2, 8, 9}},  // mapped seen >= N: everyone seen
      {{}, {}, 32, 9, {0, 1, 7, 3, 4, 5, 6, 2, 8}},        // -85 is not above -85
      {{}, {1, 4}, 3, 3, {0, 2}},                           // woken already by the known wake-up
  };
  for (const Case& c : cases) {
    KovaBSList_Clear();
    KovaBSMapping_Clear();
    KovaBSKnown_Clear();
    // The filter narrows the flags that a scan sets, so every case needs a new scan after the
    // tables are cleared.
    BsScanBS();
    for (size_t m = 0; m < c.mapped.size(); ++m) Map(static_cast<int>(m), Station(c.mapped[m], 0).addr);
    for (size_t k = 0; k < c.known_seen.size(); ++k) {
      g_known_bs[k].valid = g_known_bs[k].seen = 1;
      std::memcpy(g_known_bs[k].bd_addr, Station(c.known_seen[k], 0).addr, BD_ADDR_LEN);
    }
    // Known but not seen by the known wake-up: still woken here.
    g_known_bs[3] = {1, {}, 0};
    std::memcpy(g_known_bs[3].bd_addr, Station(0, 0).addr, BD_ADDR_LEN);
    g_wakeup_bsn = c.bsn;
    EXPECT_EQ(FilterScannedFlagByRssi(), c.count);
    EXPECT_EQ(Selected(), c.selected) << c.bsn;
  }
}

// A lookup of a serial without a valid address claims a free entry for it and returns 0; once the
// address is filled in, the same lookup returns 1 and copies it out. Versions are kept per mapped
// address.
TEST_F(BsTablesTest, MappingTableReservesSerialsAndCachesVersionsForFiveMinutes) {
  const UINT8 sn_a[4] = {0x0B, 0x0A, 0, 0};
  const UINT8 sn_b[4] = {1, 2, 3, 4};
  BD_ADDR out = {};
  EXPECT_EQ(LookupBDAFromSN(sn_a, out), 0);  // reserved in entry 0
  EXPECT_EQ(QuerySNIndex(sn_a), 0);
  EXPECT_EQ(LookupBDAFromSN(sn_a, out), 0);  // reserved again: no address yet
  EXPECT_EQ(QuerySNIndex(sn_a), 0);
  // The second lookup took another entry for the same serial, since entry 0 had no address yet.
  // QuerySNIndex still gives 0, the first match.
  EXPECT_EQ(g_kova_bs_mapping[1].in_use, 1);
  const BD_ADDR addr = {0xC0, 0xB5, 0, 0, 0, 0x42};
  std::memcpy(g_kova_bs_mapping[0].bd_addr, addr, BD_ADDR_LEN);
  g_kova_bs_mapping[0].addr_valid = 1;
  EXPECT_EQ(LookupBDAFromSN(sn_a, out), 1);
  EXPECT_EQ(std::memcmp(out, addr, BD_ADDR_LEN), 0);
  EXPECT_EQ(QueryBDAIndex(addr), 0);
  // Entries 0 and 1 are taken already, so this leaves no free one for sn_b.
  for (int i = 2; i < KOVA_BS_MAPPING_MAX; ++i) g_kova_bs_mapping[i].in_use = 1;
  EXPECT_EQ(LookupBDAFromSN(sn_b, out), 0);  // full: not reserved
  EXPECT_EQ(QuerySNIndex(sn_b), -1);

  char text[KOVA_BS_FW_TEXT_LEN];
  EXPECT_FALSE(GetBleFwVersionCache(addr, text));
  const BD_ADDR other = {1, 1, 1, 1, 1, 1};
  // A version can be stored only for an address in the mapping table.
  EXPECT_FALSE(UpdateBleFwVersion(other, "1"));
  // Moves the clock before the version is stored, so the test can tell an age counted from the
  // update from one counted from the clock's start: the latter would be 305000 ms at the first
  // step, past the limit.
  clock_.Advance(5000);
  ASSERT_TRUE(UpdateBleFwVersion(addr, "10203456789012345678901"));
  struct Step {
    uint64_t advance;
    bool valid;
  };
  // The limit is inclusive: at exactly 300000 ms the version is still valid, and one millisecond
  // later it has expired.
  for (const Step& s : {Step{300000, true}, Step{1, false}}) {
    clock_.Advance(s.advance);
    // Filled with a character the version does not contain, so a match below proves that the text
    // was both copied and terminated. The 23 characters stored come back cut to 19.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(GetBleFwVersionCache(addr, text), s.valid);
    if (s.valid) {
      EXPECT_STREQ(text, "1020345678901234567");
    }
  }
  EXPECT_NE(Log().find("GetBleFwVersionCache cache expired"), std::string::npos);
}

// Station a is mapped and working, b is mapped and already known, c is only known. The cache
// becomes a, b, c: b appears once, and c keeps a place after the mapped ones.
TEST_F(BsTablesTest, KnownCacheTakesWorkingStationsFirst) {
  const BD_ADDR a = {0xA, 0, 0, 0, 0, 1};
  const BD_ADDR b = {0xB, 0, 0, 0, 0, 2};
  const BD_ADDR c = {0xC, 0, 0, 0, 0, 3};
  g_known_bs[0] = {1, {0xB, 0, 0, 0, 0, 2}, 1};
  g_known_bs[1] = {1, {0xC, 0, 0, 0, 0, 3}, 0};
  Map(0, a);
  Map(1, b);
  g_kova_bs_mapping[0].working = 1;
  ASSERT_TRUE(UpdateKnownBS());
  EXPECT_EQ(std::memcmp(g_known_bs[0].bd_addr, a, 6), 0);
  EXPECT_EQ(std::memcmp(g_known_bs[1].bd_addr, b, 6), 0);
  EXPECT_EQ(std::memcmp(g_known_bs[2].bd_addr, c, 6), 0);
  EXPECT_EQ(g_known_bs[3].valid, 0);
  // The flag belongs to the slot, not to the station: entry 0 was seen when it held b and still
  // says so now that it holds a.
  EXPECT_EQ(g_known_bs[0].seen, 1);  // the seen flags are not touched
  // The result tells whether the cache changed; a second call over the same tables finds it up to
  // date.
  EXPECT_FALSE(UpdateKnownBS());
}

TEST_F(BsTablesTest, TimerReportHoldsThreeLines) {
  // The arguments fill the lines in their order, and a negative one is written with its sign.
  WriteBsTimerFile(1, 300, -1);
  std::string expect = "Enable=1\nExtend=300\nRemain=-1\n";
#ifdef _WIN32
  expect = "Enable=1\r\nExtend=300\r\nRemain=-1\r\n";
#endif
  EXPECT_EQ(testsupport::ReadFile(folder_.File(KOVA_BS_TIMER_FILE)), expect);
}

}  // namespace
