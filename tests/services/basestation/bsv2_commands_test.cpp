// The work of the second-generation commands against a station played at their calls: the scan
// lines and their advertising-data parts, the connected list of 20 and the link-loss lines,
// DISCONNECT's and RESET's drops, PAIR's target and results, READ and the writes with the GATT
// result hooks. Time is a clock on which every wait that nobody answers ends at once, its limit
// added to the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bsv2_commands.h"
#include "services/basestation/bsv2_lines.h"

namespace {

// WaitFor neither sleeps nor lets go of the lock, so an answer counts only if it came on this
// thread before the wait began. That is why the station below gives its answers inside the calls
// themselves.
class SteppingClock : public os::RealClock {
 public:
  uint64_t NowMs() override { return now; }
  os::LocalTime LocalNow() override { return {}; }
  void SleepMs(uint32_t ms) override { now += ms; }
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    // The condition is tested once, before the clock moves. An answer already there costs 0 ms and
    // a missing one costs exactly the limit, which lets the tests compare elapsed time with
    // equality.
    if (done()) return true;
    now += ms;
    return false;
  }
  // The clock runs on through all cases of a test, so the tests take a start value and compare
  // differences.
  uint64_t now = 1000;
};

constexpr UINT16 kConnId = 0x0107;
const BD_ADDR kA = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
const BD_ADDR kB = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};

// Twelve hex digits and the terminator fill the 13 bytes. The upper-case form without separators
// is the one the ADDR: fields and Bsv2ConnectedAddresses() use, so the strings can be compared
// directly.
std::string Text(const BD_ADDR a) {
  char t[13];
  std::snprintf(t, sizeof t, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return t;
}
std::string Hex(const std::vector<UINT8>& v) {
  std::string out;
  char b[3];
  for (UINT8 x : v) {
    std::snprintf(b, sizeof b, "%02X", x);
    out += b;
  }
  return out;
}

// ----- The station, played at the calls --------------------------------------------------------
struct Station {
  std::vector<std::string> lines;
  std::vector<std::string> calls;
  // Scan: the results each search slice brings.
  struct Result {
    BD_ADDR addr;
    std::vector<UINT8> adv;
    int rssi;
  };
  std::vector<Result> results;
  int searches = 0;
  // Stands in for a RESET that comes while a search slice is running.
  bool cancel_during_search = false;
  // Connect.
  bool name_found = true;
  BD_ADDR found = {};
  // 0 brings the link up. Other values go back to the command unchanged and leave the link down
  // and the MTU unwritten.
  INT32 open_status = 0;
  UINT16 mtu = 0x17;
  // Links up, and whether a close takes them down (the hook then runs).
  std::vector<std::string> up;
  bool drops = true;
  // Bond.
  UINT8 bond_ok = 1;
  UINT8 bond_reason = 0;
  UINT32 passkey = 0;
  // GATT: the table, whether results come back, what they bring.
  std::vector<Bsv2GattDbEntry> table;
  bool answer = true;
  // Makes a GATT result carry another instance id than the one asked for.
  bool foreign = false;
  UINT8 status = 0;
  std::vector<UINT8> value;
  std::vector<UINT8> written;
  bool client_connected = true;
  UINT8 remove_status = 0;
};
// The calls are plain functions without a context argument, so they find the station of the
// running test here. SetUp points it at the fixture's member; assigning a new Station to that
// member keeps the pointer good.
Station* g_s;

bool IsUp(const BD_ADDR a) {
  for (const std::string& u : g_s->up) {
    if (u == Text(a)) return true;
  }
  return false;
}

// Results are handed to the callback before the call returns, and no event marks the end of the
// search. Whatever the scan waits for after that runs out on the stepping clock.
void Search(const tBTM_INQ_PARMS*, tBTA_DM_SEARCH_CBACK* cb) {
  ++g_s->searches;
  for (Station::Result& r : g_s->results) {
    tBTA_DM_SEARCH d{};
    std::memcpy(d.inq_res.bd_addr, r.addr, BD_ADDR_LEN);
    d.inq_res.rssi = static_cast<INT8>(r.rssi);
    d.inq_res.inq_result_type = BTM_INQ_RESULT_BLE;
    // The stack hands LE results in its 62-byte advertising cache.
    static UINT8 cache[BTM_BLE_CACHE_ADV_DATA_MAX];
    // The buffer is shared by all results, so it is zeroed first; otherwise a short advertisement
    // would end in bytes of the one before it. Its content holds only until the next result, and
    // an entry's adv must fit into it.
    std::memset(cache, 0, sizeof cache);
    std::memcpy(cache, r.adv.data(), r.adv.size());
    d.inq_res.p_eir = r.adv.empty() ? nullptr : cache;
    cb(BTA_DM_INQ_RES_EVT, &d);
  }
  // The cancel comes after the results were handed over, so the lines of this slice are still
  // expected and only the later slices fall away.
  if (g_s->cancel_during_search) Bsv2CancelRunning();
}
// The completion event arrives within the call and carries no data.
void SearchCancel() {
  g_s->calls.push_back("cancel");
  Bsv2ScanResultCb(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
}
bool SearchByName(const char* name, int, char out[13]) {
  g_s->calls.push_back(std::string("search ") + name);
  if (!g_s->name_found) return false;
  std::snprintf(out, 13, "%s", Text(g_s->found).c_str());
  return true;
}
void Refresh(const BD_ADDR) { g_s->calls.push_back("refresh"); }
// The log entry holds the budget, the address type and the three connection parameters, so a test
// can check what the command made of its task as one string.
INT32 Open(const BD_ADDR a, INT32 budget, const char*, int addr_type, int con_min, int con_max, int sv_to,
           UINT16* p_mtu) {
  g_s->calls.push_back("open " + Text(a) + " " + std::to_string(budget) + " " + std::to_string(addr_type) + " " +
                       std::to_string(con_min) + "/" + std::to_string(con_max) + "/" + std::to_string(sv_to));
  if (g_s->open_status == 0) {
    g_s->up.push_back(Text(a));
    *p_mtu = g_s->mtu;
  }
  return g_s->open_status;
}
// The passkey is kept for the test to compare. JustWorks leaves it alone, so after a pairing
// without a passkey it still holds an older value.
UINT8 Bond(const BD_ADDR a, UINT32 passkey, UINT8* p_reason) {
  g_s->calls.push_back("bond " + Text(a));
  g_s->passkey = passkey;
  *p_reason = g_s->bond_reason;
  return g_s->bond_ok;
}
UINT8 JustWorks(const BD_ADDR a, UINT8* p_reason) {
  g_s->calls.push_back("just-works " + Text(a));
  *p_reason = g_s->bond_reason;
  return g_s->bond_ok;
}
BOOLEAN AclUp(const BD_ADDR a) { return IsUp(a) ? TRUE : FALSE; }
// The link leaves `up` before the hook runs, so a question to AclUp from inside the hook already
// gets FALSE. With `drops` off only the call is noted, and the link stays up with no hook.
void CloseAcl(const BD_ADDR a) {
  g_s->calls.push_back("close " + Text(a));
  if (!g_s->drops) return;
  for (size_t i = 0; i < g_s->up.size(); ++i) {
    if (g_s->up[i] == Text(a)) g_s->up.erase(g_s->up.begin() + static_cast<long>(i));
  }
  Bsv2LinkLostCb(a);
}
UINT8 Remove(const BD_ADDR) { return g_s->remove_status; }
void DeleteRecord(const BD_ADDR) { g_s->calls.push_back("delete record"); }
void SaveNv() { g_s->calls.push_back("save"); }

// A result for the entry's ids (or another characteristic's, when `foreign`).
void Answer(bool read, const tBTA_GATTC_CHAR_ID& ch, const tBTA_GATT_ID* descr) {
  if (!g_s->answer) return;
  tBTA_GATTC d{};
  // This lives on the stack of this function, so the read hook has to take what it needs before it
  // returns.
  tBTA_GATT_READ_VAL val{};
  val.unformat.len = static_cast<UINT16>(g_s->value.size());
  val.unformat.p_value = g_s->value.data();
  tBTA_GATT_ID char_id = ch.char_id;
  // Flipping the lowest bit changes the instance id alone. Service and UUID still match, so only a
  // hook that compares the whole id can tell this result from its own.
  if (g_s->foreign) char_id.inst_id ^= 1;
  if (read) {
    d.read = {g_s->status, kConnId, ch.srvc_id, char_id, descr != nullptr ? *descr : tBTA_GATT_ID{}, &val};
    Bsv2ReadResultCb(&d);
  } else {
    d.write = {g_s->status, kConnId, ch.srvc_id, char_id, descr != nullptr ? *descr : tBTA_GATT_ID{}};
    Bsv2WriteResultCb(&d);
  }
}
void ReadChar(UINT16, const tBTA_GATTC_CHAR_ID* p) { Answer(true, *p, nullptr); }
void ReadDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID* p) { Answer(true, p->char_id, &p->descr_id); }
void WriteChar(UINT16, const tBTA_GATTC_CHAR_ID* p, UINT16 len, const UINT8* v) {
  // The bytes are kept before the answer goes out, so a write the station refuses with a status
  // still shows what was sent.
  g_s->written.assign(v, v + len);
  Answer(false, *p, nullptr);
}
void WriteDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID* p, UINT16 len, const UINT8* v) {
  g_s->written.assign(v, v + len);
  Answer(false, p->char_id, &p->descr_id);
}
// The address is written even when the answer is FALSE; the return value alone tells whether there
// is a client connection.
BOOLEAN ConnToBda(UINT16, BD_ADDR out) {
  std::memcpy(out, kA, BD_ADDR_LEN);
  return g_s->client_connected ? TRUE : FALSE;
}
void RegisterNotif(const BD_ADDR, const tBTA_GATTC_CHAR_ID*) { g_s->calls.push_back("notif"); }
// At most `max` entries are copied, and the return value is the number copied, not the size of the
// table.
int Table(Bsv2GattDbEntry* out, int max) {
  const int n = std::min(max, static_cast<int>(g_s->table.size()));
  for (int i = 0; i < n; ++i) out[i] = g_s->table[static_cast<size_t>(i)];
  return n;
}
void ClearTable() { g_s->table.clear(); }

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// Service 0x180F: characteristic 0x2A19 with its 0x2902 descriptor.
std::vector<Bsv2GattDbEntry> SmallTable() {
  // The index of an entry is the handle the READ and write tests use: 0 is the service, 1 the
  // characteristic, 2 the descriptor, and 3 is the first one past the end. All three carry the
  // characteristic's id, so `kind` is what tells them apart.
  std::vector<Bsv2GattDbEntry> t(3);
  tBTA_GATT_SRVC_ID svc{};
  svc.id.uuid = Uuid16(0x180F);
  svc.is_primary = TRUE;
  for (int i = 0; i < 3; ++i) {
    t[i] = Bsv2GattDbEntry{};
    t[i].index = i;
    t[i].conn_id = kConnId;
    t[i].srvc_id = svc;
    t[i].char_id.srvc_id = svc;
    t[i].char_id.char_id.uuid = Uuid16(0x2A19);
  }
  t[0].kind = BSV2_DB_SERVICE;
  t[1].kind = BSV2_DB_CHAR;
  t[2].kind = BSV2_DB_DESCR;
  // Has to follow the loop: it copies the finished characteristic id, service included, which
  // ReadDescr and WriteDescr then pass on to Answer.
  t[2].descr_id.char_id = t[2].char_id;
  t[2].descr_id.descr_id.uuid = Uuid16(0x2902);
  return t;
}

class Bsv2CommandsTest : public ::testing::Test {
 protected:
  // Some tests run this again between their cases, after a reset, to start from an empty list with
  // the calls in place. It does not renew the station, so those tests assign a new one themselves.
  void SetUp() override {
    os::SetClock(&clock_);
    Bsv2LinesResetForTest();
    Bsv2CommandsResetForTest();
    g_s = &s_;
    tBSV2_CMD_CALLS& c = bsv2_cmd_calls;
    c.search = Search;
    c.search_cancel = SearchCancel;
    c.search_by_name = SearchByName;
    c.refresh = Refresh;
    c.gatt_open = Open;
    c.bond = Bond;
    c.bond_just_works = JustWorks;
    c.acl_up = AclUp;
    c.close_acl = CloseAcl;
    c.remove_device = Remove;
    c.delete_record = DeleteRecord;
    c.save_nv = SaveNv;
    c.read_char = ReadChar;
    c.read_descr = ReadDescr;
    c.write_char = WriteChar;
    c.write_descr = WriteDescr;
    c.conn_id_to_bda = ConnToBda;
    c.register_notif = RegisterNotif;
    c.table = Table;
    c.clear_table = ClearTable;
    // Returning true tells the commands that the line was written. The lambda captures nothing and
    // reaches the station through g_s.
    Bsv2SetReportWriter([](const std::string& line) {
      g_s->lines.push_back(line);
      return true;
    });
  }
  void TearDown() override {
    Bsv2CommandsResetForTest();
    Bsv2LinesResetForTest();
    // The clock is a member of the fixture and ends with it, so the global pointer must be taken
    // back here.
    os::SetClock(nullptr);
  }

  // Reading empties the list, so each comparison covers only what was written since the last one.
  // Calls() works the same way.
  std::string Lines() {
    std::string out;
    for (const std::string& l : s_.lines) out += (out.empty() ? "" : "|") + l;
    s_.lines.clear();
    return out;
  }
  std::string Calls() {
    std::string out;
    for (const std::string& l : s_.calls) out += (out.empty() ? "" : "|") + l;
    s_.calls.clear();
    return out;
  }

  // A connect task as the tests need it: number1 is the budget in units of 1280 ms, number2 to
  // number4 are the connection parameters in the order Open logs them, and -1 in number6 means no
  // address type. A null address leaves the task's default in place, for a connect by name.
  static host::BleTask Connect(const std::string& tag, const BD_ADDR addr, const std::string& name = "") {
    host::BleTask t;
    t.text1 = name;
    t.text2 = tag;
    t.number1 = 0x0C;
    t.number2 = 24;
    t.number3 = 40;
    t.number4 = 100;
    t.number6 = -1;
    if (addr != nullptr) std::memcpy(t.bd_addr, addr, BD_ADDR_LEN);
    return t;
  }
  static host::BleTask Scan(const std::string& tag, int time, const std::string& filter = "") {
    host::BleTask t;
    t.text1 = filter;
    t.text2 = tag;
    t.number1 = time;
    return t;
  }
  // Drops the lines and calls of the connect itself, so that a test sees only those of the command
  // it is about. The result is not checked here.
  void ConnectStation(const BD_ADDR a) {
    ProcessLhbConnectCmd(Connect("0009", a));
    s_.lines.clear();
    s_.calls.clear();
  }

  SteppingClock clock_;
  Station s_;
};

// Advertising data structures: length, type, data.
std::vector<UINT8> Ad(UINT8 type, std::vector<UINT8> data) {
  std::vector<UINT8> out = {static_cast<UINT8>(data.size() + 1), type};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
std::vector<UINT8> Cat(std::vector<std::vector<UINT8>> parts) {
  std::vector<UINT8> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The RAW part has a fixed size: shorter data is filled up with zeros and longer data cut at 64
// bytes. That makes 128 digits plus 7 characters for the name and quotes, the 135 used in the sums
// below.
std::string Raw(const std::vector<UINT8>& adv) {
  std::vector<UINT8> raw(64, 0);
  std::copy(adv.begin(), adv.begin() + static_cast<long>(std::min<size_t>(adv.size(), 64)), raw.begin());
  return " RAW:\"" + Hex(raw) + "\"";
}

// The length sums in the cases count two digits per data byte and 7 characters for each MFG:""
// around them. With 126 bytes the sum is 252 + 14 + 135 = 401, which is over the limit, so RAW
// goes and the manufacturer data stays.
TEST_F(Bsv2CommandsTest, ScanExtraTextFollowsTheBudget) {
  const std::vector<UINT8> flags = Ad(0x01, {0x06});
  const std::vector<UINT8> m1 = Ad(0xFF, {0x59, 0x00, 0x0D});
  const std::vector<UINT8> m2 = Ad(0xFF, {0x01, 0x02});
  const std::vector<UINT8> big(120, 0x5A), bigger(125, 0x5B), half(100, 0x11);
  struct Case {
    const char* name;
    std::vector<UINT8> adv;
    std::string extra;
  } cases[] = {
      {"no manufacturer data", flags, " MFG:\"\"" + Raw(flags)},
      {"one structure", Cat({flags, m1}), " MFG:\"59000D\"" + Raw(Cat({flags, m1}))},
      {"two structures", Cat({m1, flags, m2}), " MFG:\"59000D\" MFG:\"0102\"" + Raw(Cat({m1, flags, m2}))},
      // 2 x 120 + 7, the search that finds nothing 7 more: 254 + 135 < 400.
      {"120 bytes still with RAW", Ad(0xFF, big), " MFG:\"" + Hex(big) + "\"" + Raw(Ad(0xFF, big))},
      // 2 x 125 + 14 + 135 = 399 still fits; 2 x 126 + 14 + 135 does not.
      {"125 bytes, the last that fits", Ad(0xFF, bigger), " MFG:\"" + Hex(bigger) + "\"" + Raw(Ad(0xFF, bigger))},
      {"126 bytes without RAW", Ad(0xFF, std::vector<UINT8>(126, 0x5C)),
       " MFG:\"" + Hex(std::vector<UINT8>(126, 0x5C)) + "\""},
      // The second structure would bring the count to 414: left out, and no RAW.
      {"second structure over the budget", Cat({Ad(0xFF, half), Ad(0xFF, half)}), " MFG:\"" + Hex(half) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bsv2ScanExtra(c.adv.data(), static_cast<UINT16>(c.adv.size())), c.extra);
  }
  // No advertising data at all gives no extra text, whereas data without a manufacturer structure
  // still gives an empty MFG and its RAW.
  EXPECT_EQ(Bsv2ScanExtra(nullptr, 0), "");
  EXPECT_EQ(Bsv2ScanLine(kA, "LHB-0A0B0C0D", -61, nullptr, 0), " ADDR:A1A2A3A4A5A6 NAME:\"LHB-0A0B0C0D\" RSSI:-61");
  EXPECT_EQ(Bsv2ScanLine(kA, "", 4, nullptr, 0), " ADDR:A1A2A3A4A5A6 NAME:\"\" RSSI:4");
}

// Three devices answer each slice: one whose name fits the filter, one with another name, and one
// with flags only. A device is written again in each slice that finds it, so three slices give 3 x
// 3 = 9 lines.
TEST_F(Bsv2CommandsTest, ScanWritesItsLinesThenOneResult) {
  const std::vector<UINT8> named = Cat({Ad(0x09, {'L', 'H', 'B', '-', '1'}), Ad(0xFF, {0x59, 0x00})});
  const std::vector<UINT8> other = Cat({Ad(0x09, {'X', '1'})});
  s_.results = {{{1, 1, 1, 1, 1, 1}, named, -40}, {{2, 2, 2, 2, 2, 2}, other, -50}, {{3, 3, 3, 3, 3, 3}, Ad(0x01, {6}), -60}};
  struct Case {
    const char* name;
    int time;
    std::string filter;
    bool reset;
    int searches;
    int lines;
  } cases[] = {
      {"one slice, every result", 1, "", false, 1, 3},
      {"name filter skips other and nameless devices", 1, "LHB-", false, 1, 1},
      {"an empty filter matches all", 1, "", false, 1, 3},
      {"three slices", 3, "", false, 3, 9},
      {"a RESET ends the scan after its slice", 5, "", true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.searches = 0;
    s_.cancel_during_search = c.reset;
    const uint64_t start = clock_.now;
    ProcessLhbScanCmd(Scan("0001", c.time, c.filter));
    EXPECT_EQ(s_.searches, c.searches);
    ASSERT_EQ(s_.lines.size(), static_cast<size_t>(c.lines + 1));
    // rfind with position 0 can match only at the start, so this tests the prefix of the line.
    for (int i = 0; i < c.lines; ++i) EXPECT_EQ(s_.lines[static_cast<size_t>(i)].rfind("::LHB::0001 ADDR:", 0), 0u);
    EXPECT_EQ(s_.lines.back(), "::LHB::0001 RET:00");
    if (!c.reset) {
      // Unanswered waits add their full limits to the clock, so this bounds the sum of them: three
      // slices may take at most 3 x 1480 + 400 = 4840 ms. The scan that was cut short is not
      // timed.
      EXPECT_LE(clock_.now - start, static_cast<uint64_t>(c.time) * 1480 + 400);
    }
    s_.lines.clear();
  }
  // A result after the scan ended belongs to no command.
  Search(nullptr, Bsv2ScanResultCb);
  EXPECT_EQ(Lines(), "");
}

TEST_F(Bsv2CommandsTest, ConnectAnswersAndKeepsTheListOfTwenty) {
  // The result tells where the connect ended: E0 when the name gave no address, E1 when the open
  // returned -1, and otherwise the open's own status as two hex digits, as 0x85 gives 85. The MTU
  // line comes first, and only on success.
  struct Case {
    const char* name;
    bool by_name;
    bool found;
    INT32 status;
    std::string lines;
    bool listed;
  } cases[] = {
      {"by address", false, true, 0, "::LHB::0002 MTU:17|::LHB::0002 RET:00", true},
      {"by name", true, true, 0, "::LHB::0002 MTU:17|::LHB::0002 RET:00", true},
      {"name not found", true, false, 0, "::LHB::0002 RET:E0", false},
      {"open not completed", false, true, -1, "::LHB::0002 RET:E1", false},
      {"open failed with a status", false, true, 0x85, "::LHB::0002 RET:85", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bsv2CommandsResetForTest();
    SetUp();
    s_ = Station{};
    s_.name_found = c.found;
    // The by-name case passes no address, so kA can reach the connected list only through this
    // search result.
    std::memcpy(s_.found, kA, BD_ADDR_LEN);
    s_.open_status = c.status;
    ProcessLhbConnectCmd(c.by_name ? Connect("0002", nullptr, "LHB-0A0B0C0D") : Connect("0002", kA));
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Bsv2ConnectedAddresses(), c.listed ? std::vector<std::string>{Text(kA)} : std::vector<std::string>{});
  }
  // The budget: 12 x 1280 - 1 ms, the defaults, no address type.
  s_.open_status = 0;
  // Throws away the calls left by the last case above, which would otherwise stand in front of the
  // open compared next.
  Calls();
  ProcessLhbConnectCmd(Connect("0003", kB));
  EXPECT_EQ(Calls(), "open " + Text(kB) + " 15359 -1 24/40/100");
  EXPECT_EQ(Lines(), "::LHB::0003 MTU:17|::LHB::0003 RET:00");
  // Twenty listed: the 21st answers E2 and its link stays up; one already listed keeps its place.
  for (int i = 1; i < 20; ++i) {
    BD_ADDR a = {0xC0, 0, 0, 0, 0, static_cast<UINT8>(i)};
    ConnectStation(a);
  }
  ASSERT_EQ(Bsv2ConnectedAddresses().size(), 20u);
  const BD_ADDR extra = {0xD0, 0, 0, 0, 0, 0x21};
  ProcessLhbConnectCmd(Connect("0004", extra));
  EXPECT_EQ(Lines(), "::LHB::0004 RET:E2");
  EXPECT_TRUE(IsUp(extra));
  ProcessLhbConnectCmd(Connect("0005", kB));
  EXPECT_EQ(Lines(), "::LHB::0005 MTU:17|::LHB::0005 RET:00");
  EXPECT_EQ(Bsv2ConnectedAddresses().size(), 20u);
}

TEST_F(Bsv2CommandsTest, DropsLeaveTheListOneByOne) {
  ConnectStation(kA);
  ConnectStation(kB);
  // The station that goes is the only one that leaves the list; a stranger's drop writes nothing.
  const BD_ADDR stranger = {9, 9, 9, 9, 9, 9};
  Bsv2LinkLostCb(stranger);
  EXPECT_EQ(Lines(), "");
  // kA was opened first and stands at the front. Its link is taken down before the hook is told,
  // the order CloseAcl keeps too.
  s_.up.erase(s_.up.begin());
  Bsv2LinkLostCb(kA);
  // Link-loss lines carry the tag 0000, even when a command caused the drop, as the DISCONNECT
  // below shows.
  EXPECT_EQ(Lines(), "::LHB::0000 CONNECTION_LOST ADDR:" + Text(kA));
  EXPECT_EQ(Bsv2ConnectedAddresses(), std::vector<std::string>{Text(kB)});
  BD_ADDR first;
  ASSERT_TRUE(Bsv2FirstConnected(first));
  EXPECT_EQ(Text(first), Text(kB));
  // A DISCONNECT without an address (none was listed when its line came) takes the first one now.
  const BD_ADDR none = {};
  ProcessLhbDisconnectCmd(none, true, "0006");
  EXPECT_EQ(Lines(), "::LHB::0000 CONNECTION_LOST ADDR:" + Text(kB) + "|::LHB::0006 RET:00");
  EXPECT_TRUE(Bsv2ConnectedAddresses().empty());
}

// The answer follows the state of the link: 00 once it is down, whoever took it down, and 85 if it
// outlives the waits. In the last case nothing ends the waits, so their limits add up to 10100 ms.
TEST_F(Bsv2CommandsTest, DisconnectAnswersWhatBecameOfTheLink) {
  struct Case {
    const char* name;
    bool up;
    bool drops;
    std::string lines;
    uint64_t ms;
  } cases[] = {
      {"link drops", true, true, "::LHB::0000 CONNECTION_LOST ADDR:" + Text(kA) + "|::LHB::0006 RET:00", 0},
      {"link already down", false, true, "::LHB::0006 RET:00", 0},
      {"link stays up", true, false, "::LHB::0006 RET:85", 10100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bsv2CommandsResetForTest();
    SetUp();
    s_ = Station{};
    ConnectStation(kA);
    // The link goes without the hook being run, so the station is still listed when the command
    // comes. The command has to take it off the list itself and writes no loss line.
    if (!c.up) s_.up.clear();
    s_.drops = c.drops;
    const uint64_t start = clock_.now;
    ProcessLhbDisconnectCmd(kA, true, "0006");
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(clock_.now - start, c.ms);
    // In these cases the list is empty exactly when `drops` is set; a station whose link would not
    // go stays listed.
    EXPECT_EQ(Bsv2ConnectedAddresses().empty(), c.drops);
  }
}

// Stations are closed in the order they were connected, and their loss lines come before the
// result. A RESET tagged 0000 does the same work but writes no result line.
TEST_F(Bsv2CommandsTest, ResetDisconnectsEveryListedStation) {
  struct Case {
    std::string tag;
    std::string result;
  } cases[] = {{"0007", "|::LHB::0007 RET:00"}, {"0000", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ConnectStation(kA);
    ConnectStation(kB);
    s_.table = SmallTable();
    ProcessLhbResetCmd(c.tag);
    EXPECT_EQ(Lines(), "::LHB::0000 CONNECTION_LOST ADDR:" + Text(kA) + "|::LHB::0000 CONNECTION_LOST ADDR:" +
                           Text(kB) + c.result);
    EXPECT_EQ(Calls(), "close " + Text(kA) + "|close " + Text(kB));
    EXPECT_TRUE(Bsv2ConnectedAddresses().empty());
    EXPECT_TRUE(s_.table.empty());
  }
}

TEST_F(Bsv2CommandsTest, TheTableGoesOnlyWithItsStation) {
  ConnectStation(kA);
  ConnectStation(kB);
  // The table is filled once both stations are connected. The drop of kA, connected first, leaves
  // all three entries, and the drop of kB, connected last, empties it.
  s_.table = SmallTable();
  ProcessLhbDisconnectCmd(kA, true, "0008");
  EXPECT_EQ(s_.table.size(), 3u);
  ProcessLhbDisconnectCmd(kB, true, "0008");
  EXPECT_TRUE(s_.table.empty());
}

TEST_F(Bsv2CommandsTest, PairTakesTheFirstListedStation) {
  host::BleTask t;
  t.text2 = "0010";
  // With nothing listed and no address in the task there is no target, so the answer is E0 and no
  // bonding call is made.
  ProcessLhbPairCmd(t);
  EXPECT_EQ(Lines(), "::LHB::0010 RET:E0");
  EXPECT_EQ(Calls(), "");
  // kB is connected before kA, so a choice by address order instead of list order would show up as
  // the wrong target.
  ConnectStation(kB);
  ConnectStation(kA);
  struct Case {
    // A passkey other than 0 selects the passkey bond and 0 the one without. If the bond fails
    // with reason 0, the answer is 85, because passing the reason on would read as the success
    // code 00.
    const char* name;
    int32_t passkey;
    UINT8 ok, reason;
    std::string call, result;
  } cases[] = {
      {"passkey", 123456, 1, 0, "bond " + Text(kB), "00"},
      {"no passkey", 0, 1, 0, "just-works " + Text(kB), "00"},
      {"failure with its reason", 123456, 0, 0x05, "bond " + Text(kB), "05"},
      {"failure without a reason is no success", 0, 0, 0, "just-works " + Text(kB), "85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.bond_ok = c.ok;
    s_.bond_reason = c.reason;
    t.number7 = c.passkey;
    ProcessLhbPairCmd(t);
    EXPECT_EQ(Calls(), c.call);
    EXPECT_EQ(Lines(), "::LHB::0010 RET:" + c.result);
    if (c.passkey != 0) {
      EXPECT_EQ(s_.passkey, static_cast<UINT32>(c.passkey));
    }
  }
  // An address in the task goes before the list: kA is only the second station in it.
  std::memcpy(t.bd_addr, kA, BD_ADDR_LEN);
  t.number7 = 0;
  s_.bond_ok = 1;
  ProcessLhbPairCmd(t);
  EXPECT_EQ(Calls(), "just-works " + Text(kA));
}

TEST_F(Bsv2CommandsTest, DeleteDeviceAnswersTheStacksStatus) {
  ProcessLhbDelDevCmd(kA, "0011");
  EXPECT_EQ(Lines(), "::LHB::0011 RET:00");
  EXPECT_EQ(Calls(), "delete record|save");
  // When the stack refuses the removal, its status becomes the result and the stored record is
  // kept, but the save is still made.
  s_.remove_status = 1;
  ProcessLhbDelDevCmd(kA, "0011");
  EXPECT_EQ(Lines(), "::LHB::0011 RET:01");
  EXPECT_EQ(Calls(), "save");
}

TEST_F(Bsv2CommandsTest, ReadShowsTheValueOrItsFailure) {
  std::vector<UINT8> long_value(300);
  // Each byte holds its own index modulo 256, so the 256 bytes shown must run from 00 to FF; a cut
  // at the wrong end or length would change the digits.
  for (size_t i = 0; i < long_value.size(); ++i) long_value[i] = static_cast<UINT8>(i);
  const std::string shown = Hex(std::vector<UINT8>(long_value.begin(), long_value.begin() + 256));
  // A value line appears only with status 0, and for an empty value it is just the tag and a
  // space. A result for another characteristic counts as no answer: the command waits out its 5000
  // ms and gives 85. A handle that is a service or past the table is refused with 01 before any
  // wait.
  struct Case {
    const char* name;
    uint32_t handle;
    bool answer, foreign;
    UINT8 status;
    std::vector<UINT8> value;
    std::string lines;
    uint64_t ms;
  } cases[] = {
      {"characteristic", 1, true, false, 0, {0x01, 0x02}, "::LHB::0012 0102|::LHB::0012 RET:00", 0},
      {"descriptor", 2, true, false, 0, {0x01, 0x00}, "::LHB::0012 0100|::LHB::0012 RET:00", 0},
      {"longer than 256 bytes", 1, true, false, 0, long_value, "::LHB::0012 " + shown + "|::LHB::0012 RET:00", 0},
      {"empty value", 1, true, false, 0, {}, "::LHB::0012 |::LHB::0012 RET:00", 0},
      {"GATT status", 1, true, false, 0x0E, {0x01}, "::LHB::0012 RET:0E", 0},
      {"no answer", 1, false, false, 0, {}, "::LHB::0012 RET:85", 5000},
      {"another characteristic's result", 1, true, true, 0, {0x01}, "::LHB::0012 RET:85", 5000},
      {"a service", 0, true, false, 0, {}, "::LHB::0012 RET:01", 0},
      {"past the table", 3, true, false, 0, {}, "::LHB::0012 RET:01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.table = SmallTable();
    s_.answer = c.answer;
    s_.foreign = c.foreign;
    s_.status = c.status;
    s_.value = c.value;
    const uint64_t start = clock_.now;
    ProcessLhbReadCmd(c.handle, "0012");
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(clock_.now - start, c.ms);
  }
}

// Without response the command writes no line at all, even for bad data or a failing status. With
// response, an odd number of digits gives 04 and nothing is sent. A descriptor write first turns
// its connection id into an address to register for notifications; if that fails it ends with 0A,
// without registering or writing.
TEST_F(Bsv2CommandsTest, WritesAnswerOnlyWithResponse) {
  struct Case {
    const char* name;
    uint32_t handle;
    bool with_response;
    std::string data;
    bool client;
    UINT8 status;
    std::string lines, calls, written;
  } cases[] = {
      {"characteristic", 1, true, "0A0b", true, 0, "::LHB::0013 RET:00", "", "0A0B"},
      {"descriptor registers for notifications", 2, true, "0100", true, 0, "::LHB::0013 RET:00", "notif", "0100"},
      {"GATT status", 1, true, "01", true, 0x03, "::LHB::0013 RET:03", "", "01"},
      {"odd data", 1, true, "0", true, 0, "::LHB::0013 RET:04", "", ""},
      {"odd data without response", 1, false, "0", true, 0, "", "", ""},
      {"without response", 1, false, "01", true, 0x03, "", "", "01"},
      {"a service", 0, true, "01", true, 0, "::LHB::0013 RET:01", "", ""},
      {"past the table", 7, true, "01", true, 0, "::LHB::0013 RET:01", "", ""},
      // No client connection: one line, no write.
      {"descriptor without a client connection", 2, true, "0100", false, 0, "::LHB::0013 RET:0A", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.table = SmallTable();
    s_.client_connected = c.client;
    s_.status = c.status;
    // Cleared for each case, so a write that was refused shows as empty and not as the bytes of
    // the case before.
    s_.written.clear();
    ProcessLhbWriteCmd(c.handle, c.with_response, "0013", c.data);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Hex(s_.written), c.written);
  }
}

}  // namespace
