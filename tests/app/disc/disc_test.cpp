// Discovery's tables and flags, fed with search events as the BTU task delivers them, with the
// stack's search calls and the MMI posts recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/btm/btm_inq.h"
#include "host/ble_task_event.h"
#include "os/clock.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_sec.h"

namespace {

// Room for one response. A name takes two bytes of header, so it may have up to 238 characters.
constexpr int kEirLen = 240;

struct Calls {
  std::vector<tBTM_INQ_PARMS> searches;
  int cancels = 0;
  std::vector<UINT16> mmi;
};
// Global because the replacement calls are plain functions and have no other place to keep what
// they saw. SetUp empties it for each test.
Calls g_calls;

// Copies the parameters, as the pointer need not outlive the call. It reports nothing back, so a
// search recorded here runs until the test delivers its end.
void RecordSearchExt(const tBTM_INQ_PARMS* p, const tBTA_SERVICE_MASK_EXT*, tBTA_DM_SEARCH_CBACK*) {
  g_calls.searches.push_back(*p);
}
void RecordSearch(const tBTM_INQ_PARMS* p, UINT32, tBTA_DM_SEARCH_CBACK*) { g_calls.searches.push_back(*p); }
void RecordCancel() { ++g_calls.cancels; }
// Keeps the event only. Tests that look at the payload put in a recorder of their own.
void RecordMmi(UINT16 event, UINT16, const UINT8*, UINT16) { g_calls.mmi.push_back(event); }

// A clock that counts every wait and sleep and ends it at once.
class CountingClock : public os::RealClock {
 public:
  void SleepMs(uint32_t) override { ++waits; }
  // Checks the condition once and returns, without releasing the lock. A wait whose event is
  // already signalled succeeds; any other fails at once as if its time had run out.
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t,
               const std::function<bool()>& done) override {
    ++waits;
    return done();
  }
  int waits = 0;
};

// One device's answer. `name` goes into the EIR (or advertising data for LE) when not empty.
struct Report {
  UINT8 id;  // last address byte
  // The value 127 stands for an unmeasured strength in the ordering cases.
  INT8 rssi;
  // Class of device as one 24-bit number, split into three bytes high byte first: 0x5A020C becomes
  // 5A 02 0C.
  UINT32 cod = 0x200404;
  std::string name;
  bool limited = false;
  UINT8 type = BTUI_DEVICE_TYPE_BREDR;
};

void Address(UINT8 id, BD_ADDR out) {
  const BD_ADDR a = {0xC0, 0xDE, 0x00, 0x00, 0x00, id};
  bdaddr_copy(out, a);
}

void Deliver(const Report& r) {
  std::vector<UINT8> eir(kEirLen, 0);
  if (!r.name.empty()) {
    // The length byte counts the type byte as well as the name, so "Roo" gives 4. The zero bytes
    // that follow end the data.
    eir[0] = static_cast<UINT8>(r.name.size() + 1);
    eir[1] = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
    std::memcpy(&eir[2], r.name.data(), r.name.size());
  }
  tBTA_DM_SEARCH data;
  std::memset(&data, 0, sizeof(data));
  tBTA_DM_INQ_RES& res = data.inq_res;
  Address(r.id, res.bd_addr);
  res.dev_class[0] = static_cast<UINT8>(r.cod >> 16);
  res.dev_class[1] = static_cast<UINT8>(r.cod >> 8);
  res.dev_class[2] = static_cast<UINT8>(r.cod);
  res.is_limited = r.limited;
  res.rssi = r.rssi;
  // The buffer belongs to this function, so the pointer is good only during the callback below.
  res.p_eir = eir.data();
  res.inq_result_type = r.type == BTUI_DEVICE_TYPE_BLE ? BTM_INQ_RESULT_BLE : BTM_INQ_RESULT_BR;
  res.device_type = r.type;
  btui_search_cb(BTA_DM_INQ_RES_EVT, &data);
}

class DiscTest : public ::testing::Test {
 protected:
  // The tables are cleared and the stack's calls replaced before the init, so a test begins with
  // empty tables and no search reaches the real stack.
  void SetUp() override {
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    std::memset(&btui_cb, 0, sizeof(btui_cb));
    btui_ble_supported = TRUE;
    g_calls = Calls{};
    btapp_disc_calls.search = RecordSearch;
    btapp_disc_calls.search_ext = RecordSearchExt;
    btapp_disc_calls.search_cancel = RecordCancel;
    btapp_disc_calls.post_mmi = RecordMmi;
    btapp_disc_init();
  }
  void TearDown() override {
    // A test's own clock has ended with it: the reset's wake-ups go through the real one.
    os::SetClock(nullptr);
    btapp_disc_reset();
    // The real calls come back last, so whatever the reset asks for still goes to the recorders.
    btapp_disc_reset_calls();
  }

  // "id:name" per record, top first.
  static std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (int i = 0; i < btui_inq_db.count; ++i) {
      const tBTUI_REM_DEVICE& d = btui_inq_db.device[i];
      out.push_back(std::to_string(d.bd_addr[5]) + ":" + d.name);
    }
    return out;
  }
};

TEST_F(DiscTest, ReportsKeepTheDatabaseInOrderOfSignalAndEachRecordItsOwnFields) {
  // The reports are delivered in the order given; the expected order is the database from the top.
  struct Case {
    const char* name;
    bool ble;
    std::vector<Report> reports;
    std::vector<std::string> order;
  };
  // A limited device gets a bonus of 30, so -70 counts as -40 and ranks above -50. Names are cut
  // to 17 characters: "[B]" leaves room for 14, the first five address bytes, while the bare
  // address text of 17 fits whole.
  const std::vector<Case> cases = {
      {"a device that comes closer moves to the top with its later fields",
       false,
       {{1, -60, 0x200404, "A"}, {2, -50, 0x200404, "B"}, {3, -80, 0x200404, "C"}, {3, -40, 0x200404, "Cee"}},
       {"3:Cee", "2:B", "1:A"}},
      {"limited discoverable at -70 ranks above general at -50",
       true,
       {{1, -50, 0x200404, "G"}, {2, -70, 0x200404, "L", true}},
       {"2:L", "1:G"}},
      {"an unmeasured device never moves up and any device moves above it",
       true,
       {{1, -90, 0x200404, "A"}, {2, 127, 0x200404, "U"}, {3, -100, 0x200404, "B"}, {2, 127, 0x200404, "U"}},
       {"1:A", "3:B", "2:U"}},
      {"equal strengths keep the older first",
       true,
       {{1, -50, 0x200404, "A"}, {2, -50, 0x200404, "B"}},
       {"1:A", "2:B"}},
      {"a nameless classic device is called by its address text",
       true,
       {{7, -50, 0x200404, ""}},
       {"7:[B]c0:de:00:00:00"}},
      {"without LE the address text has no type",
       false,
       {{7, -50, 0x200404, ""}},
       {"7:c0:de:00:00:00:07"}},
      {"a name longer than a record is cut to 17 characters",
       true,
       {{1, -50, 0x200404, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}},
       {"1:ABCDEFGHIJKLMNOPQ"}},
  };
  for (const Case& c : cases) {
    // Records would otherwise carry over, since the cases use the same device numbers.
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    btui_ble_supported = c.ble;
    for (const Report& r : c.reports) Deliver(r);
    EXPECT_EQ(Order(), c.order) << c.name;
  }
  // Each report's RSSI and bonus stay with their device.
  std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
  btui_ble_supported = FALSE;
  for (const Report& r : cases[0].reports) Deliver(r);
  // Device 3 was first heard at -80 and moved up with its second report. It must show -40, and
  // device 1, now last, must still have its own -60.
  EXPECT_EQ(btui_inq_db.device[0].rssi, -40);
  EXPECT_EQ(btui_inq_db.device[2].rssi, -60);
}

TEST_F(DiscTest, ThePhoneListHoldsEachNamedSmartphoneOnce) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> phones;
  };
  std::vector<Report> many;
  // One phone more than the list holds; the seventeenth must be dropped without pushing out an
  // earlier one.
  for (UINT8 i = 1; i <= 17; ++i) many.push_back({i, -50, 0x7A020C, "P" + std::to_string(i)});
  std::vector<std::string> sixteen;
  for (int i = 1; i <= 16; ++i) sixteen.push_back("P" + std::to_string(i));
  // The phone list keeps the order of first answers and ignores strength: Pixie at -70 stays ahead
  // of Roo at -40.
  const std::vector<Case> cases = {
      {"a named phone answering three times",
       {{1, -50, 0x5A020C, "Roo"}, {1, -40, 0x5A020C, "Roo"}, {1, -60, 0x5A020C, "Roo"}},
       {"Roo"}},
      {"both classes, in order of first answer",
       {{1, -70, 0x7A020C, "Pixie"}, {2, -40, 0x5A020C, "Roo"}},
       {"Pixie", "Roo"}},
      {"a nameless phone never, another class never", {{1, -50, 0x5A020C, ""}, {2, -50, 0x200404, "Pc"}}, {}},
      {"a long name is cut to 29 characters",
       {{1, -50, 0x7A020C, "0123456789012345678901234567890123456789"}},
       {"01234567890123456789012345678"}},
      {"sixteen at most", many, sixteen},
  };
  for (const Case& c : cases) {
    // The phone list is separate from the inquiry database, so the module is reset and started
    // again to empty it for each case.
    btapp_disc_reset();
    btapp_disc_init();
    for (const Report& r : c.reports) Deliver(r);
    tBTAPP_DM_PHONE_REC* list = nullptr;
    UINT8* count = nullptr;
    // Hands out pointers to the list and its count, not copies, so both are read before the next
    // case resets the module.
    btui_get_phone_list(&list, &count);
    std::vector<std::string> got;
    for (int i = 0; i < *count; ++i) {
      got.emplace_back(list[i].name);
      // The length must agree with the terminated text, also for a name that was cut.
      EXPECT_EQ(list[i].name_len, got.back().size()) << c.name;
    }
    EXPECT_EQ(got, c.phones) << c.name;
  }
}

TEST_F(DiscTest, NewDeviceEntriesArePackedFromTheRecordThatPassesTheFilter) {
  btui_ble_supported = FALSE;
  Deliver({1, -40, 0x200404, "First"});
  Deliver({2, -50, 0x5A020C, "Second"});
  btui_inq_db.device[0].services = 0x00000002;
  btui_inq_db.device[1].services = 0x00000040;
  // Only the second record has this bit, so one entry is packed although two devices were found.
  btui_cb.search_services = 0x00000040;
  UINT8 buffer[BTUI_NUM_REM_DEVICE * BTUI_NEW_DEVICE_ENT_LEN] = {};
  ASSERT_EQ(btui_get_new_devices(buffer), 1);
  // The entry starts with the name's length including its terminator, low byte first: "Second"
  // gives 7, 0. After the name come the address, the RSSI as a signed byte, where 0xCE is -50, and
  // later the class 5A 02 0C.
  const std::vector<UINT8> want = {7,    0,    'S',  'e',  'c',  'o',  'n',  'd',  0,    0xC0, 0xDE,
                                   0x00, 0x00, 0x00, 0x02, 0xCE, 0x01, 0x5A, 0x02, 0x0C, 0};
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + want.size()), want);
}

TEST_F(DiscTest, UuidsMatchTheLeServiceTable) {
  auto u16 = [](UINT16 v) {
    tBT_UUID u{};
    u.len = 2;
    u.uu.uuid16 = v;
    return u;
  };
  tBT_UUID base180f;
  btapp_dm_uuid16_to_uuid128(&base180f, 0x180F);
  tBT_UUID vendor = base180f;
  // One changed byte takes the UUID off the base, so it must no longer equal the 16-bit 0x180F
  // although the rest still matches.
  vendor.uu.uuid128[0] = 0x00;
  const tBT_UUID empty{};
  struct Case {
    tBT_UUID a, b;
    bool equal;
  };
  // An empty UUID on the left matches anything. A 16-bit UUID and its 128-bit form are equal
  // whichever side each is on.
  const Case cases[] = {
      {empty, u16(0x180F), true},        {u16(0x180F), u16(0x180F), true}, {u16(0x180F), u16(0x180A), false},
      {u16(0x180F), base180f, true},     {base180f, u16(0x180F), true},    {u16(0x180F), vendor, false},
  };
  for (const Case& c : cases) EXPECT_EQ(btapp_dm_uuid_equal(c.a, c.b), c.equal) << c.a.len << " " << c.b.len;
  EXPECT_EQ(btapp_dm_ble_service_bit(u16(0x1800)), 1u);
  // The 128-bit form must find the same table row as 0x180F, bit 13. A UUID outside the table
  // gives no bit at all.
  EXPECT_EQ(btapp_dm_ble_service_bit(base180f), 1u << 13);
  EXPECT_EQ(btapp_dm_ble_service_bit(u16(0xCB00)), 1u << 19);
  EXPECT_EQ(btapp_dm_ble_service_bit(u16(0x386F)), 1u << 21);
  EXPECT_EQ(btapp_dm_ble_service_bit(u16(0x2A00)), 0u);
  // Twelve hex digits and the terminator.
  char text[13];
  const BD_ADDR a = {0x00, 0x1b, 0xdc, 0x0a, 0xb1, 0xfe};
  btui_bdaddr_to_str(a, text);
  EXPECT_STREQ(text, "001BDC0AB1FE");
}

TEST_F(DiscTest, NonBlockingSearchesStartOnceAndTheNextAfterTheResultsWereTaken) {
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  ASSERT_EQ(g_calls.searches.size(), 1u);
  // A reference into the vector. Recording another search may move the elements, so it is used
  // only before the next one starts.
  const tBTM_INQ_PARMS& p = g_calls.searches[0];
  EXPECT_EQ(p.mode, BTUI_INQ_MODE_DUAL_GENERAL);
  EXPECT_EQ(p.duration, 15);
  EXPECT_FALSE(p.report_dup);
  EXPECT_EQ(p.max_resps, 0);
  EXPECT_EQ(p.filter_cond_type, 0);
  EXPECT_EQ(isScanning, 1);

  // The inquiry's end carries no data, so the callback must cope with a null pointer here.
  btui_search_cb(BTA_DM_INQ_CMPL_EVT, nullptr);
  EXPECT_EQ(isScanning, 0);
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_calls.searches.size(), 1u) << "the first call after the end only marks the results taken";
  EXPECT_EQ(isGetAllDevice, 1);
  // The results now count as taken, so this call starts a second search.
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_calls.searches.size(), 2u);
}

TEST_F(DiscTest, TheSearchCallbackEndsASearchWithoutWaiting) {
  CountingClock clock;
  os::SetClock(&clock);
  tBTA_DM_SEARCH data;
  std::memset(&data, 0, sizeof(data));
  for (UINT8 event : {BTA_DM_INQ_CMPL_EVT, BTA_DM_DISC_RES_EVT, BTA_DM_DISC_CMPL_EVT}) {
    // Resetting the event first makes sure that the signal seen below comes from this round's
    // callback and not from the one before.
    INQ_CMPL_EVENT->Reset();
    clock.waits = 0;
    btui_search_cb(event, &data);
    EXPECT_EQ(clock.waits, 0) << int(event);
    // Checked after the wait count, because this wait may itself go through the counting clock. A
    // timeout of 0 succeeds only if the callback has signalled already.
    EXPECT_EQ(INQ_CMPL_EVENT->Wait(0), host::WaitResult::kSignalled) << int(event);
  }
  EXPECT_EQ(g_calls.mmi, (std::vector<UINT16>{BTUI_MMI_INQ_CMP, BTUI_MMI_SEARCH_DISCV_RES, BTUI_MMI_DISCV_CMP}));
}

TEST_F(DiscTest, AWaitingSearchUsesItsOwnParametersAndEndsWithTheSearch) {
  CountingClock clock;
  os::SetClock(&clock);
  // The search ends before the wait begins: its end is kept for the wait.
  btapp_disc_calls.search_ext = [](const tBTM_INQ_PARMS* p, const tBTA_SERVICE_MASK_EXT*, tBTA_DM_SEARCH_CBACK* cb) {
    g_calls.searches.push_back(*p);
    // Ends the search from inside the call that starts it, before the caller can begin to wait.
    // The signal has to stay set, or the wait below would fail.
    cb(BTA_DM_INQ_CMPL_EVT, nullptr);
  };
  EXPECT_TRUE(btui_search_devices_wait(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr));
  ASSERT_EQ(g_calls.searches.size(), 1u);
  // The waiting search asks for 12 and at most 32 responses, where the non-blocking one asks for
  // 15 and sets no limit.
  EXPECT_EQ(g_calls.searches[0].duration, 12);
  EXPECT_EQ(g_calls.searches[0].max_resps, 32);
  EXPECT_EQ(g_calls.cancels, 2) << "the running search is cancelled first; the end cancels too";

  // This recorder does not end the search and the clock does not let time pass, so the wait runs
  // out and the call returns false.
  btapp_disc_calls.search_ext = RecordSearchExt;
  EXPECT_FALSE(btui_search_devices_wait(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr));
  // Without a new init the module has nothing to wait on, and the call must return false rather
  // than fail.
  btapp_disc_reset();
  EXPECT_FALSE(btui_search_devices_wait(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr));
}

TEST_F(DiscTest, LeServiceResultsReachTheRecordOrPostTheBit) {
  tBTA_DM_SEARCH data;
  std::memset(&data, 0, sizeof(data));
  Address(9, data.disc_ble_res.bd_addr);
  data.disc_ble_res.service.len = 2;
  data.disc_ble_res.service.uu.uuid16 = 0x180F;
  btui_inq_db.count = BTUI_NUM_REM_DEVICE;  // full: the device is in neither table
  // Each slot is in use with an address starting 01, so none matches the reported device and none
  // is free for it.
  for (tBTUI_REM_DEVICE& d : btui_inq_db.device) d.in_use = TRUE, d.bd_addr[0] = 1;
  btapp_disc_calls.post_mmi = [](UINT16 event, UINT16, const UINT8* p, UINT16 len) {
    ASSERT_EQ(event, BTUI_MMI_SEARCH_DISCV_RES);
    ASSERT_EQ(len, 8);
    UINT32 le;
    // The LE services are the second word of the payload, after four bytes of classic services.
    std::memcpy(&le, p + 4, 4);
    // Shifted so that the bit fits the 16-bit list: 0x180F is bit 13, 0x2000, which is recorded as
    // 0x20.
    g_calls.mmi.push_back(static_cast<UINT16>(le >> 8));
  };
  btui_search_cb(BTA_DM_DISC_BLE_RES_EVT, &data);
  EXPECT_EQ(g_calls.mmi, (std::vector<UINT16>{(1u << 13) >> 8}));
}

// One device's discovery from the menus: what each result does to the tables and what the UI is
// told (event, layer-specific word, payload or count).
TEST_F(DiscTest, DeviceDiscoveryResultsReachTheTablesAndTheUi) {
  // Static because the recorders are lambdas without captures and can reach only such variables.
  // It is emptied before each delivery.
  static std::vector<std::string> posts;
  btapp_disc_calls.post_mmi = [](UINT16 event, UINT16 ls, const UINT8* p, UINT16 len) {
    char s[32];
    std::snprintf(s, sizeof s, "%04x %u", event, ls);
    std::string line = s;
    // A discovery result has nine bytes, which are printed in full; anything longer is cut and
    // followed by its total length.
    for (UINT16 i = 0; i < len && i < 9; ++i) {
      std::snprintf(s, sizeof s, " %02x", p[i]);
      line += s;
    }
    if (len > 9) line += " ..." + std::to_string(len);
    posts.push_back(line);
  };
  btapp_disc_calls.post_mmi_count = [](UINT16 event, UINT16 ls, UINT16 count) {
    // Unlike the payload posts this prints the event in decimal, so 8202 in the cases is 0x200a.
    posts.push_back(std::to_string(event) + " " + std::to_string(ls) + " count " + std::to_string(count));
  };
  BD_ADDR peer;
  Address(7, peer);
  struct Case {
    const char* name;
    bool saved;
    std::function<void()> deliver;
    std::vector<std::string> posts;
    UINT32 saved_services, saved_le;  // the saved record after (when saved)
  };
  // A copy the capture-free deliveries can reach.
  static BD_ADDR a;
  bdaddr_copy(a, peer);
  auto disc_res = [](UINT32 services, UINT8 result) {
    tBTA_DM_SEARCH d{};
    bdaddr_copy(d.disc_res.bd_addr, a);
    std::strcpy(reinterpret_cast<char*>(d.disc_res.bd_name), "Roo");
    d.disc_res.services = services;
    d.disc_res.result = result;
    btapp_dm_disc_cback(BTA_DM_DISC_RES_EVT, &d);
  };
  auto ble_res = [](UINT16 uuid) {
    tBTA_DM_SEARCH d{};
    bdaddr_copy(d.disc_ble_res.bd_addr, a);
    d.disc_ble_res.service.len = 2;
    d.disc_ble_res.service.uu.uuid16 = uuid;
    btapp_dm_disc_cback(BTA_DM_DISC_BLE_RES_EVT, &d);
  };
  // The payload is the classic services, the LE services and the result, words low byte first:
  // 0x00100020 prints as 20 00 10 00. For a saved device the LE word is the record's mask after
  // the update, so 0x4 with bit 13 added prints as 04 20 00 00.
  const std::vector<Case> cases = {
      {"services of an unsaved device", false, [&] { disc_res(0x00100020, 0); }, {"200e 0 20 00 10 00 00 00 00 00 00"}, 0, 0},
      {"a saved device gains the services and shows its LE ones", true, [&] { disc_res(0x00100020, 0); },
       {"200e 0 20 00 10 00 04 00 00 00 00"}, 0x00100020, 0x4},
      {"bit 0 alone is not kept", true, [&] { disc_res(0x1, 1); }, {"200e 0 01 00 00 00 04 00 00 00 01"}, 0, 0x4},
      {"an LE service: its bit joins the saved record's", true, [&] { ble_res(0x180F); },
       {"200e 0 00 00 00 00 04 20 00 00 00"}, 0, 0x2004},
      {"the Device ID discovery's end carries the count", false,
       [] {
         tBTA_DM_SEARCH d{};
         d.di_disc.num_record = 2;
         // Set by hand so that the check after the callback shows the end of the discovery
         // clearing it.
         btapp_dm_di_running = TRUE;
         btapp_dm_disc_cback(BTA_DM_DI_DISC_CMPL_EVT, &d);
         EXPECT_FALSE(btapp_dm_di_running);
       },
       {"8202 5 count 2"}, 0, 0},
      {"a remote name", false,
       [&] {
         tBTM_REMOTE_DEV_NAME n{};
         std::memset(n.remote_bd_name, 'x', sizeof n.remote_bd_name);  // no end of its own
         btapp_dm_rmt_name_cback(&n);
       },
       {"2018 0 78 78 78 78 78 78 78 78 78 ...249"}, 0, 0},
      {"no name result", false, [] { btapp_dm_rmt_name_cback(nullptr); }, {"2018 1"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    if (c.saved) {
      // The saved record starts with one LE bit, which the results may add to but must not lose.
      tBTUI_REM_DEVICE* r = btui_alloc_device_rec(peer);
      r->ble_services = 0x4;
    }
    posts.clear();
    c.deliver();
    EXPECT_EQ(posts, c.posts);
    if (c.saved) {
      // Looked up again by address, which also shows that the record is still there after the
      // delivery.
      const tBTUI_REM_DEVICE* r = btui_find_device_rec(peer);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->services, c.saved_services);
      EXPECT_EQ(r->ble_services, c.saved_le);
    }
  }
  // The inquiry record of the device is in use with the name of the results.
  std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
  // Starts from an empty inquiry table, so the record found below can only come from this result.
  disc_res(0x20, 0);
  const tBTUI_REM_DEVICE* q = btui_find_inq_rec(peer);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->in_use);
  EXPECT_STREQ(q->name, "Roo");
}

TEST_F(DiscTest, DeviceDiscoveryAsksForTheClientServicesOnTheChosenTransport) {
  static std::vector<std::string> asked;
  btapp_disc_calls.discover = [](const BD_ADDR, UINT32 services, tBTA_DM_SEARCH_CBACK* cb, BOOLEAN sdp) {
    char s[64];
    // A callback other than the expected one adds a question mark, so the text comparison fails on
    // it.
    std::snprintf(s, sizeof s, "classic %08x sdp %u%s", services, sdp, cb == btapp_dm_disc_cback ? "" : " ?");
    asked.push_back(s);
  };
  btapp_disc_calls.discover_ext = [](const BD_ADDR, const tBTA_SERVICE_MASK_EXT* p, tBTA_DM_SEARCH_CBACK*, BOOLEAN sdp) {
    char s[64];
    std::snprintf(s, sizeof s, "ext %08x sdp %u", p->srvc_mask, sdp);
    asked.push_back(s);
  };
  btapp_disc_calls.discover_by_transport = [](const BD_ADDR, const tBTA_SERVICE_MASK_EXT* p, tBTA_DM_SEARCH_CBACK*,
                                              BOOLEAN sdp, UINT8 t) {
    char s[64];
    std::snprintf(s, sizeof s, "transport %u %08x sdp %u", t, p->srvc_mask, sdp);
    asked.push_back(s);
  };
  btapp_disc_calls.read_remote_name = [](const BD_ADDR, tBTA_CMPL_CBACK* cb, UINT8 t) {
    asked.push_back("name " + std::to_string(t) + (cb == btapp_dm_rmt_name_cback ? "" : " ?"));
  };
  btui_cfg_set_defaults();
  // Of these bits 1, 8 and 20 are asked for, 2, 3, 4 and 7 are left out, and bit 30 is added,
  // which gives 0x40100102.
  btui_cfg.supported_services = 0x0010019E;  // SPP..DG client, OPP, FTP, PBC
  btui_cfg.ftc_included = TRUE;
  btui_cfg.opc_included = FALSE;
  std::strcpy(btui_cfg.dg_client_service_id, "1");
  BD_ADDR peer;
  Address(9, peer);
  // The call used depends on LE support and the transport: without LE the classic one, with LE and
  // transport 0 the extended one, and with transport 2 the one that names the transport. The
  // second argument arrives inverted, so FALSE gives sdp 1.
  btui_ble_supported = FALSE;
  btapp_dm_discover_device(peer, FALSE, 0);
  btui_ble_supported = TRUE;
  btapp_dm_discover_device(peer, TRUE, 0);
  btapp_dm_discover_device(peer, FALSE, 2);
  btapp_dm_read_remote_name(peer, 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"classic 40100102 sdp 1", "ext 40100102 sdp 0",
                                             "transport 2 40100102 sdp 1", "name 1"}));
  // The configuration is global and SetUp does not restore it, so the changes are undone here for
  // the tests that follow.
  btui_cfg_set_defaults();
}

}  // namespace
