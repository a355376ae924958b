// The first-generation base-station link and command exchange against a base station played at
// the level of the link's calls: it opens, reports its command service twice, encrypts or bonds,
// answers each command record from a table (or not at all), and drops its link. Time is a clock
// on which every wait that nobody answers ends at once, its limit added to the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_tables.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;

// Waiting here never blocks a thread: a wait whose condition does not hold adds its limit to the
// clock and reports failure, so a bond wait of several seconds costs no real time.
class SteppingClock : public os::RealClock {
 public:
  uint64_t NowMs() override { return now; }
  os::LocalTime LocalNow() override { return {}; }
  void SleepMs(uint32_t ms) override { now += ms; }
  // The condition variable goes unused. The condition is evaluated with the caller's lock held, as
  // in a real wait, and false means the limit ran out.
  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    if (on_wait) {
      // Something the stack does while a wait is under way (once).
      auto action = std::move(on_wait);
      // Cleared before the action runs, so a wait made inside the action cannot start it again. A
      // moved-from std::function is not guaranteed to be empty, hence the explicit null.
      on_wait = nullptr;
      // A real wait gives up the lock while it sleeps; doing the same lets the action call code
      // that takes this lock.
      lock.unlock();
      action();
      lock.lock();
    }
    // Tested after the action, so whatever the action completed counts as an answer. In that case
    // no time passes and nothing is recorded.
    if (done()) return true;
    now += ms;
    // Only waits that expired are listed, so a test can compare this with the exact sequence of
    // limits it expects to run out.
    timeouts.push_back(ms);
    return false;
  }
  uint64_t now = 1000;
  std::vector<uint32_t> timeouts;
  std::function<void()> on_wait;
};
// The station functions below are plain functions without a context argument and reach the
// fixture's clock through this pointer, which SetUp renews for each test.
SteppingClock* g_clock;

constexpr UINT16 kConnId = 0x0040;
const BD_ADDR kStation = {0xC0, 0xB5, 0x00, 0x00, 0x0A, 0x0B};
// The last four bytes of kStation in reverse order, least significant byte first.
const UINT8 kSn[4] = {0x0B, 0x0A, 0x00, 0x00};
const UINT8 kWakeAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Pads the given bytes with zeros to a full record, so a result can be compared with a whole
// buffer instead of just its leading bytes.
Bytes Answer(std::initializer_list<UINT8> head) {
  Bytes b(head);
  b.resize(VRBS_CMD_LEN, 0);
  return b;
}

// The base station and what the link asked of it.
struct Station {
  INT32 open_status = 0;
  bool acl = false;
  bool explored = false;
  // Outlives a link drop: Drop leaves it alone, Bond sets it from bond_ok and Delete clears it. It
  // decides whether the next open reports encryption or its failure.
  bool bonded = false;
  bool bond_answers = true;
  bool bond_ok = true;
  bool answer_writes = true;
  bool answer_reads = true;
  bool drop_other_during_open = false;
  std::function<void()> on_write;  // runs once, inside the next write
  std::map<UINT16, Bytes> answers;  // by the record's first two bytes
  // Set only by a confirmed write and used by Read as the key into answers. Several reads after
  // one write therefore answer the same command again.
  UINT16 last_cmd = 0;

  int opens = 0;
  int bonds = 0;
  int bond_cancels = 0;
  int deletes = 0;
  int refreshes = 0;
  int other_drops = 0;
  std::vector<Bytes> writes;
  std::vector<UINT16> params;
};
// Assigning a new Station{} resets options, counters, answers and link state together, without
// telling the link through a disconnect callback.
Station g_bs;

tBTAPP_GATTC_PROFILE_CLCB g_clcb;
tBTAPP_GATTC_SVC_REC g_rec;

tBT_UUID U16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

tBTA_GATTC_CHAR_ID CommandChar() {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id.id.uuid = U16(VRBS_SERVICE_UUID);
  id.srvc_id.is_primary = TRUE;
  id.char_id.uuid = U16(VRBS_COMMAND_CHAR_UUID);
  return id;
}

BOOLEAN AclUp(const BD_ADDR) { return g_bs.acl; }
void AddDevice(const BD_ADDR, UINT8, UINT8) {}
void Params(const BD_ADDR, UINT16 a, UINT16 b, UINT16 c, UINT16 d) { g_bs.params = {a, b, c, d}; }
// The early return keeps it to one disconnect report per link. The state is cleared before the
// callback, so code running inside the callback already sees the link down.
void Drop(const BD_ADDR a) {
  if (!g_bs.acl) return;
  g_bs.acl = false;
  g_bs.explored = false;
  BsDisconnectCompleteCb(a);
}
// Plays a whole connect inside the call: link up, two service reports, then the encryption result.
// The link's later waits find their conditions already met, so only what was deliberately left
// unanswered shows up in the clock's timeouts.
INT32 Open(const BD_ADDR a) {
  ++g_bs.opens;
  if (g_bs.open_status != 0) return g_bs.open_status;
  g_bs.acl = true;
  if (g_bs.drop_other_during_open) {
    // Its service search never ends; another device's link drops while the link waits for it.
    g_clock->on_wait = [] {
      const BD_ADDR other = {1, 2, 3, 4, 5, 6};
      BsDisconnectCompleteCb(other);
    };
    // Returns success with neither a service report nor an encryption result, so the wait for the
    // service has to run out its full limit.
    return 0;
  }
  std::memset(&g_clcb, 0, sizeof(g_clcb));
  std::memcpy(g_clcb.bd_addr, a, BD_ADDR_LEN);
  g_clcb.conn_id = kConnId;
  std::memset(&g_rec, 0, sizeof(g_rec));
  tBTA_GATTC_SRVC_RES res;
  std::memset(&res, 0, sizeof(res));
  res.conn_id = kConnId;
  res.service_uuid = CommandChar().srvc_id;
  // The full search and the one of the command service.
  btapp_vrbs_char_explore(&g_clcb, &g_rec, &res);
  btapp_vrbs_char_explore(&g_clcb, &g_rec, &res);
  // Set after the reports, because ConnId gives out a connection id only for a link that is both
  // up and explored.
  g_bs.explored = true;
  // A bonded station encrypts on open; one without keys fails that encryption.
  BsBondCompleteCb(a, g_bs.bonded ? 1 : 0, g_bs.bonded ? 0 : 5);
  return 0;
}
void GattClose(const BD_ADDR) {}
void Bond(const BD_ADDR a) {
  ++g_bs.bonds;
  // An unanswered bond leaves the keys as they were and makes no callback, which is what makes the
  // link's bond wait expire.
  if (!g_bs.bond_answers) return;
  g_bs.bonded = g_bs.bond_ok;
  BsBondCompleteCb(a, g_bs.bond_ok ? 1 : 0, 0);
}
void BondCancel(const BD_ADDR) { ++g_bs.bond_cancels; }
void Delete(const BD_ADDR) {
  ++g_bs.deletes;
  g_bs.bonded = false;
}
void Refresh() { ++g_bs.refreshes; }
BOOLEAN ConnId(const BD_ADDR, UINT16* p) {
  if (!g_bs.acl || !g_bs.explored) return FALSE;
  *p = kConnId;
  return TRUE;
}
// The record is stored before anything else, so unanswered writes count in writes too. The
// on_write action then runs before the confirmation, while the caller is still in the middle of
// its exchange.
void Write(UINT16, const tBTA_GATTC_CHAR_ID*, UINT16 len, const UINT8* p) {
  g_bs.writes.emplace_back(p, p + len);
  if (g_bs.on_write) {
    auto action = std::move(g_bs.on_write);
    g_bs.on_write = nullptr;
    action();
  }
  if (!g_bs.answer_writes) return;
  // The first two bytes, high byte first, form the key: 0x20, 0x01 gives 0x2001.
  g_bs.last_cmd = static_cast<UINT16>(p[0] << 8 | p[1]);
  tBTA_GATTC_WRITE w;
  std::memset(&w, 0, sizeof(w));
  w.conn_id = kConnId;
  w.srvc_id = CommandChar().srvc_id;
  w.char_id = CommandChar().char_id;
  btapp_vrbs_write_cmpl(&g_rec, &w);
}
void Read(UINT16, const tBTA_GATTC_CHAR_ID*) {
  if (!g_bs.answer_reads) return;
  auto it = g_bs.answers.find(g_bs.last_cmd);
  // A command without a table entry reads back as a full record of zeros, not as a failed read.
  Bytes value = it != g_bs.answers.end() ? it->second : Answer({0x00});
  // This and the bytes it points to are locals, so they are valid only during the completion
  // callback; the link has to copy them before that call returns.
  tBTA_GATT_READ_VAL v;
  v.unformat.len = static_cast<UINT16>(value.size());
  v.unformat.p_value = value.data();
  tBTA_GATTC_READ r;
  std::memset(&r, 0, sizeof(r));
  r.conn_id = kConnId;
  r.srvc_id = CommandChar().srvc_id;
  r.char_id = CommandChar().char_id;
  r.p_value = &v;
  btapp_vrbs_read_cmpl(&g_rec, &r);
}
tBTA_GATT_STATUS FirstChar(UINT16, const tBTA_GATT_SRVC_ID*, const tBT_UUID* p_cond, tBTA_GATTC_CHAR_ID* p_out,
                           UINT8* p_prop) {
  if (p_cond->uu.uuid16 != VRBS_COMMAND_CHAR_UUID) return BTA_GATT_ERROR;
  *p_out = CommandChar();
  *p_prop = 0x1A;
  return BTA_GATT_OK;
}
tBTA_GATT_STATUS FirstDescr(UINT16, const tBTA_GATTC_CHAR_ID*, const tBT_UUID* p_cond, tBTA_GATTC_CHAR_DESCR_ID*) {
  return p_cond->uu.uuid16 == VRBS_CCCD_UUID ? BTA_GATT_OK : BTA_GATT_ERROR;
}
void OtherDrop(const BD_ADDR) { ++g_bs.other_drops; }

// A hardware-version answer whose digits at bytes 5..8 are `digits`.
Bytes HwAnswer(const char* digits) {
  Bytes b = Answer({0x00, 0x15, 0x00, 'H', 'W'});
  // Copies exactly four characters and no terminator, so the argument needs at least four.
  std::memcpy(b.data() + 5, digits, 4);
  b[9] = 'A';
  b[10] = 'B';
  return b;
}

class BsCommandTest : public ::testing::Test {
 protected:
  // Also called directly by tests that need a fresh station midway, so it has to rebuild every
  // piece of shared state itself and bear running again without a TearDown in between.
  void SetUp() override {
    os::SetClock(&clock_);
    g_clock = &clock_;
    host::SetExecutableFolderForTest(folder_.path() + "/");
    // The temporary stream closes at the end of this statement, so the file is complete when
    // ReadLogMode runs on the next line.
    std::ofstream(folder_.File("Logger.txt")) << "3";
    ReadLogMode(nullptr);
    bs_link_reset();
    BsBtInit();
    btapp_vrbs_init();
    // The list assigned here is positional: its entries must stay in the member order of
    // tBS_LINK_CALLS.
    tBS_LINK_CALLS& c = bs_link_calls;
    c = {AclUp,   AddDevice, Params, Open,      GattClose, Drop,      Bond,       BondCancel, Delete,
         Refresh, ConnId,    Write,  Read,      FirstChar, FirstDescr, nullptr,   nullptr};
    bsv2_link_hooks.disconnect_complete = OtherDrop;
    g_bs = Station{};
    // Status and command group come first, then the timer: enable 1, 0x012C = 300 and 0x005A = 90,
    // the three values the identify test looks for in the timer file.
    g_bs.answers[0x1100] = Answer({0x00, 0x11, 0x01, 0x01, 0x2C, 0x00, 0x5A});
    g_bs.answers[0x1501] = HwAnswer("0210");
    g_bs.answers[0x1503] = Answer({0x00, 0x15, 0x00, 0x01, 0x02, 0x03});
    g_bs.answers[0x2001] = Answer({0x00, 0x20});
    g_bs.answers[0x1200] = g_bs.answers[0x1201] = g_bs.answers[0x1202] = Answer({0x00, 0x12});
    // Both tables are global to the process. A hardware version left over from an earlier test
    // would change which commands the next one sends.
    KovaBSList_Clear();
    KovaBSMapping_Clear();
  }
  void TearDown() override {
    bsv2_link_hooks = {nullptr, nullptr};
    bs_link_reset_calls();
    bs_link_reset();
    host::ResetServiceLogsForTest();
    host::SetExecutableFolderForTest("");
    os::SetClock(nullptr);
  }
  // The command records written, by their first two bytes.
  std::vector<UINT16> Commands() const {
    std::vector<UINT16> out;
    for (const Bytes& w : g_bs.writes) out.push_back(static_cast<UINT16>(w[0] << 8 | w[1]));
    return out;
  }

  SteppingClock clock_;
  testsupport::TempFolder folder_{"bs-command"};
};

TEST_F(BsCommandTest, IdentifyConnectsBondsAndCachesTheVersion) {
  BD_ADDR none = {};
  ASSERT_EQ(LookupBDAFromSN(kSn, none), 0);  // the serial is reserved, its address not known
  EXPECT_EQ(BsLhbCommand(BS_CMD_IDENTIFY, kStation, kSn), BS_RESULT_SUCCESS);
  EXPECT_EQ(g_bs.params, (std::vector<UINT16>{6, 6, 0, 700}));
  EXPECT_EQ(g_bs.bonds, 1);  // no keys yet: encryption failed, a new bond
  // The order matters: hardware version first, then timer, identify and firmware version. The
  // hardware answer can end the procedure before anything else is sent, as the 0202 case in the
  // table test shows.
  EXPECT_EQ(Commands(), (std::vector<UINT16>{0x1501, 0x1100, 0x2001, 0x1503}));
  EXPECT_EQ(g_bs.writes[2], Answer({0x20, 0x01, 0x0B, 0x0A, 0x00, 0x00}));
  EXPECT_FALSE(g_bs.acl);  // disconnected at the end
  EXPECT_EQ(g_kova_bs_mapping[0].addr_valid, 1);
  EXPECT_EQ(std::memcmp(g_kova_bs_mapping[0].bd_addr, kStation, BD_ADDR_LEN), 0);
  char text[KOVA_BS_FW_TEXT_LEN];
  ASSERT_TRUE(GetBleFwVersionCache(kStation, text));
  EXPECT_STREQ(text, "10203");
  std::string timer = testsupport::ReadFile(folder_.File(KOVA_BS_TIMER_FILE));
  EXPECT_NE(timer.find("Enable=1"), std::string::npos);
  EXPECT_NE(timer.find("Extend=300"), std::string::npos);
  EXPECT_NE(timer.find("Remain=90"), std::string::npos);

  // Bonded now: the next connection re-encrypts, no new bond; the version is still cached.
  g_bs.writes.clear();
  EXPECT_EQ(BsLhbCommand(BS_CMD_EXTEND_TIMEOUT, kStation, kSn), BS_RESULT_SUCCESS);
  EXPECT_EQ(g_bs.bonds, 1);
  EXPECT_EQ(Commands(), (std::vector<UINT16>{0x1501, 0x1201}));
}

TEST_F(BsCommandTest, AnswersGiveTheProcedureResults) {
  struct Case {
    const char* name;
    int command;
    const UINT8* sn;
    std::function<void()> setup;
    int result;
    int opens;
    std::vector<UINT16> commands;
  };
  // Builds a setup step that lists the station with a known hardware version, so 0x1501 is not
  // sent. Slot 0 is the right one because SetUp has just emptied the list.
  auto cached_hw = [](INT32 v) {
    return [v] {
      KovaBSList_InsertBDA(kStation);
      g_kova_bs_list.entry[0].hw_version = v;
    };
  };
  // The opens column shows which outcomes are retried: status 0x84, a failed open and a refused
  // bond use three connections, while 0x81, 0x55, a wrong group and open status 133 end after one.
  // Hardware 202 is refused and 203 accepted, except that waking everyone works on 202 as well.
  const Case cases[] = {
      {"identify 81 20", BS_CMD_IDENTIFY, kSn, [] { g_bs.answers[0x2001] = Answer({0x81, 0x20}); },
       BS_RESULT_SN_MISMATCH, 1, {0x1501, 0x1100, 0x2001}},
      {"never-timeout 84 12 three times", BS_CMD_NEVER_TIMEOUT, kSn,
       [] { g_bs.answers[0x1200] = Answer({0x84, 0x12}); }, BS_RESULT_ERROR, 3,
       {0x1501, 0x1200, 0x1501, 0x1200, 0x1501, 0x1200}},
      {"extend 00 12", BS_CMD_EXTEND_TIMEOUT, kSn, [] {}, BS_RESULT_SUCCESS, 1, {0x1501, 0x1201}},
      {"wake-up wrong group", BS_CMD_WAKE_UP, kSn, [] { g_bs.answers[0x1202] = Answer({0x00, 0x20}); },
       BS_RESULT_ERROR, 1, {0x1501, 0x1202}},
      {"identify other status", BS_CMD_IDENTIFY, kSn, [] { g_bs.answers[0x2001] = Answer({0x55, 0x20}); },
       BS_RESULT_ERROR, 1, {0x1501, 0x1100, 0x2001}},
      {"hardware 202 read", BS_CMD_IDENTIFY, kSn, [] { g_bs.answers[0x1501] = HwAnswer("0202"); }, BS_RESULT_ERROR,
       1, {0x1501}},
      {"hardware 202 cached: identify", BS_CMD_IDENTIFY, kSn, cached_hw(202), BS_RESULT_ERROR, 1, {}},
      {"hardware 202 cached: never", BS_CMD_NEVER_TIMEOUT, kSn, cached_hw(202), BS_RESULT_ERROR, 1, {}},
      {"hardware 202 cached: extend", BS_CMD_EXTEND_TIMEOUT, kSn, cached_hw(202), BS_RESULT_ERROR, 1, {}},
      {"hardware 202 cached: wake everyone", BS_CMD_WAKE_UP, kWakeAll, cached_hw(202), BS_RESULT_SUCCESS, 1,
       {0x1202}},
      {"hardware 203 cached", BS_CMD_WAKE_UP, kSn, cached_hw(203), BS_RESULT_SUCCESS, 1, {0x1202}},
      {"invalid command", 7, kSn, [] {}, BS_RESULT_INVALID_COMMAND, 1, {}},
      {"open 133", BS_CMD_IDENTIFY, kSn, [] { g_bs.open_status = 133; }, BS_RESULT_RESCAN, 1, {}},
      {"open fails", BS_CMD_IDENTIFY, kSn, [] { g_bs.open_status = 1; }, BS_RESULT_CONNECT_FAILED, 3, {}},
      {"bond refused", BS_CMD_IDENTIFY, kSn, [] { g_bs.bond_ok = false; }, BS_RESULT_CONNECT_FAILED, 3, {}},
  };
  for (const Case& c : cases) {
    // Must come before the row's setup, which changes the station and tables that SetUp resets.
    // The framework's own SetUp and TearDown run around the loop too.
    SetUp();
    c.setup();
    EXPECT_EQ(BsLhbCommand(c.command, kStation, c.sn), c.result) << c.name;
    EXPECT_EQ(g_bs.opens, c.opens) << c.name;
    EXPECT_EQ(Commands(), c.commands) << c.name;
    TearDown();
  }
}

TEST_F(BsCommandTest, ConnectTriesAreBoundedAndRescanEndsAtOnce) {
  g_bs.open_status = 1;
  EXPECT_EQ(ConnectNC(kStation, 3), BS_CONNECT_FAILED);
  EXPECT_EQ(g_bs.opens, 3);
  // Resets the counters between the parts. The answer table goes as well, which does no harm here
  // because connecting alone writes no command.
  g_bs = Station{};
  g_bs.open_status = 133;
  EXPECT_EQ(ConnectNC(kStation, 3), BS_CONNECT_RESCAN);
  EXPECT_EQ(g_bs.opens, 1);

  // A bond that is never answered: 3 s, a cancel and a 2 s pause, per try.
  g_bs = Station{};
  g_bs.bond_answers = false;
  clock_.timeouts.clear();
  EXPECT_EQ(ConnectNC(kStation, 2), BS_CONNECT_FAILED);
  EXPECT_EQ(g_bs.bond_cancels, 2);
  // The exact list also shows that no service wait expired: each of the two tries costs only the
  // bond wait and the pause after its cancel.
  EXPECT_EQ(clock_.timeouts, (std::vector<uint32_t>{VRBS_BOND_WAIT_MS, VRBS_BOND_CANCEL_PAUSE_MS, VRBS_BOND_WAIT_MS,
                                                    VRBS_BOND_CANCEL_PAUSE_MS}));
}

TEST_F(BsCommandTest, AnotherDevicesLinkDropDoesNotEndTheServiceWait) {
  g_bs.drop_other_during_open = true;
  EXPECT_EQ(ConnectNC(kStation, 1), BS_CONNECT_FAILED);
  EXPECT_EQ(g_bs.other_drops, 1);
  ASSERT_FALSE(clock_.timeouts.empty());
  // The other device's drop happens inside this first wait, before its condition is tested. Had
  // the drop ended the wait, its full limit would not be the first entry.
  EXPECT_EQ(clock_.timeouts[0], VRBS_SEARCH_WAIT_MS);
}

TEST_F(BsCommandTest, UnansweredWriteForgetsTheStationUnansweredReadDoesNot) {
  ASSERT_EQ(ConnectNC(kStation, 1), BS_CONNECT_OK);
  UINT8 record[VRBS_CMD_LEN];
  BsRecordHwVersion(record);
  g_bs.answer_reads = false;
  clock_.timeouts.clear();
  EXPECT_TRUE(WriteBsCommand(kStation, record));
  EXPECT_FALSE(ReadBsCommand(kStation));
  // The write was confirmed and added nothing; the single entry is the read's.
  EXPECT_EQ(clock_.timeouts, std::vector<uint32_t>{VRBS_CMD_WAIT_MS});
  EXPECT_EQ(g_bs.deletes, 0);
  EXPECT_TRUE(g_bs.acl);

  g_bs.answer_writes = false;
  clock_.timeouts.clear();
  EXPECT_FALSE(WriteBsCommand(kStation, record));
  // Only the first entry is checked, since dropping the link afterwards may wait as well.
  EXPECT_EQ(clock_.timeouts.front(), VRBS_CMD_WAIT_MS);
  EXPECT_EQ(g_bs.deletes, 1);
  EXPECT_EQ(g_bs.refreshes, 1);
  EXPECT_FALSE(g_bs.acl);
  // Nothing more goes out on a link that is down.
  EXPECT_FALSE(WriteBsCommand(kStation, record));
  // One confirmed and one unanswered write. The third call failed without reaching the station.
  EXPECT_EQ(g_bs.writes.size(), 2u);
}

TEST_F(BsCommandTest, ShortReadLeavesNoOlderBytes) {
  ASSERT_EQ(ConnectNC(kStation, 1), BS_CONNECT_OK);
  UINT8 record[VRBS_CMD_LEN];
  BsRecordIdentify(kSn, record);
  ASSERT_TRUE(WriteBsCommand(kStation, record) && ReadBsCommand(kStation));
  // No new write is needed: last_cmd is still 0x2001, so the next read picks up this one-byte
  // answer.
  g_bs.answers[0x2001] = Bytes{0x84};
  ASSERT_TRUE(ReadBsCommand(kStation));
  UINT8 reply[VRBS_CMD_LEN];
  // A filler that occurs in neither answer, so any byte the copy leaves untouched would show. The
  // old answer's 0x20 at byte 1 must also be gone.
  std::memset(reply, 0xEE, sizeof(reply));
  EXPECT_EQ(GetBsCommandReply(kStation, reply), 1);
  EXPECT_EQ(Bytes(reply, reply + VRBS_CMD_LEN), Answer({0x84}));
}

TEST_F(BsCommandTest, SecondCallerQueuesBehindASession) {
  // A version query from another thread arrives while the identify exchange is under way.
  bool lock_free_during_exchange = true;
  int second_result = -1;
  std::thread second;
  g_bs.on_write = [&] {
    // The session lock is recursive, so trying it on this thread, which already holds it, would
    // succeed. Only another thread can tell whether it is taken.
    std::thread probe([&] {
      lock_free_during_exchange = BsSessionLock().try_lock();
      if (lock_free_during_exchange) BsSessionLock().unlock();
    });
    probe.join();
    // Started while the first session holds the lock, so it has to queue. Joining it here would
    // deadlock; the test joins it once the identify command has returned.
    second = std::thread([&] { second_result = BsLhbCommand(BS_CMD_EXTEND_TIMEOUT, kStation, kSn); });
  };
  EXPECT_EQ(BsLhbCommand(BS_CMD_IDENTIFY, kStation, kSn), BS_RESULT_SUCCESS);
  second.join();
  EXPECT_FALSE(lock_free_during_exchange);
  EXPECT_EQ(second_result, BS_RESULT_SUCCESS);
  // The second caller's two commands come after all of the first's, not in between. No 0x1503 is
  // sent: unlike in the first test, no mapping entry was reserved for the serial beforehand.
  EXPECT_EQ(Commands(), (std::vector<UINT16>{0x1501, 0x1100, 0x2001, 0x1501, 0x1201}));
}

TEST_F(BsCommandTest, ScanIdentifySendsThreeTimesPerConnection) {
  EXPECT_EQ(BsCDITCommand(kStation, kSn), BS_RESULT_SUCCESS);
  EXPECT_EQ(Commands(), (std::vector<UINT16>{0x2001, 0x2001, 0x2001}));
  SetUp();
  g_bs.answers[0x2001] = Answer({0x84, 0x20});
  EXPECT_EQ(BsCDITCommand(kStation, kSn), BS_RESULT_ERROR);  // retries exhausted
  EXPECT_EQ(g_bs.opens, 3);
  // Three connections with three sends each; a 0x84 answer does not cut the sends of a connection
  // short.
  EXPECT_EQ(g_bs.writes.size(), 9u);
  SetUp();
  g_bs.answers[0x2001] = Bytes{0x00, 0x20};  // short
  EXPECT_EQ(BsCDITCommand(kStation, kSn), BS_RESULT_ERROR);
  EXPECT_EQ(g_bs.writes.size(), 3u);  // one send per connection, each ending the attempt
}

TEST_F(BsCommandTest, ScanForTargetSearchesUntilAnythingIsFound) {
  // Static because the lambdas below become plain function pointers and so cannot capture locals.
  static int searches;
  static std::vector<int> found_per_search;
  static tBTM_INQ_PARMS started;
  bs_link_calls.search_wait = [](UINT8 mode) -> BOOLEAN {
    EXPECT_EQ(mode, 0x11);
    ++searches;
    return TRUE;
  };
  bs_link_calls.get_new_devices = [](UINT8* buffer) {
    // The index stops at the last element, so the final count repeats for all further searches:
    // {0, 0, 3} finds devices on the third, {0} never does.
    const int n = found_per_search[std::min<size_t>(searches - 1, found_per_search.size() - 1)];
    for (int i = 0; i < n; ++i) {
      // Entries are 32 bytes apart. Byte 0 holds 4, which covers byte 1 and the three name
      // characters from byte 2; the address starts at byte 6.
      UINT8* e = buffer + i * 32;
      e[0] = 4;  // "abc"
      std::memcpy(e + 2, "abc", 3);
      const BD_ADDR other = {9, 9, 9, 9, 9, static_cast<UINT8>(i)};
      // The target is always the second device listed. A search that finds one device therefore
      // finds only a stranger, and the scan stops there with false instead of searching again.
      std::memcpy(e + 6, i == 1 ? kStation : other, BD_ADDR_LEN);
    }
    return n;
  };
  struct Case {
    std::vector<int> found;  // devices listed by each search in turn
    int searches;
    bool result;
  };
  const Case cases[] = {{{0, 0, 3}, 3, true}, {{1}, 1, false}, {{0}, VRBS_SCAN_ATTEMPTS, false}};
  for (const Case& c : cases) {
    searches = 0;
    found_per_search = c.found;
    EXPECT_EQ(BsScanForTarget(kStation), c.result);
    EXPECT_EQ(searches, c.searches);
  }
  bs_link_calls.search = [](const tBTM_INQ_PARMS* p, tBTA_DM_SEARCH_CBACK*) { started = *p; };
  BsStartSearch(nullptr);
  EXPECT_EQ(started.mode, 0x10);
  EXPECT_EQ(started.duration, 12);
  EXPECT_EQ(started.max_resps, 0);
}

TEST(BsRecordTest, RecordsAndVersionDecoding) {
  UINT8 r[VRBS_CMD_LEN];
  const UINT8 sn[4] = {1, 2, 3, 4};
  BsRecordNeverTimeout(sn, r);
  EXPECT_EQ(Bytes(r, r + 8), (Bytes{0x12, 0x00, 0x00, 0x00, 1, 2, 3, 4}));
  BsRecordWakeUp(sn, r);
  EXPECT_EQ(Bytes(r, r + 8), (Bytes{0x12, 0x02, 0x01, 0x2C, 1, 2, 3, 4}));
  BsRecordIdentify(sn, r);
  // The serial starts at byte 2 here, but at byte 4 in the never-timeout and wake-up records.
  EXPECT_EQ(Bytes(r, r + 8), (Bytes{0x20, 0x01, 1, 2, 3, 4, 0, 0}));
  ASSERT_TRUE(BsRecordWriteMcuFwVersion(7, r));
  // The version is written as three ASCII digits, 7 becoming "007", which is why 1000 is refused
  // below.
  EXPECT_EQ(Bytes(r, r + 6), (Bytes{0x16, 0x04, '0', '0', '7', 0}));
  EXPECT_FALSE(BsRecordWriteMcuFwVersion(1000, r));
  EXPECT_FALSE(BsRecordWriteSwVersion(std::string(19, 'v'), r));

  struct Case {
    Bytes answer;
    const char* version;
  };
  // From byte 3 on, each byte is two decimal digits up to the first zero byte: 1, 2, 3 gives 1 02
  // 03, and the 9 behind the zero is ignored. Nine bytes of 99 still fit; a tenth byte, or a value
  // above 99 such as 100 or 0x80, gives "0".
  const Case cases[] = {
      {{0, 0x15, 0, 1, 2, 3, 0, 9}, "10203"},
      {{0, 0x15, 0}, "0"},
      {{0, 0x15, 0, 99, 99, 99, 99, 99, 99, 99, 99, 99}, "999999999999999999"},
      {{0, 0x15, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "0"},  // ten digits do not fit
      {{0, 0x15, 0, 1, 100}, "0"},
      {{0, 0x15, 0, 0x80}, "0"},
  };
  for (const Case& c : cases) {
    Bytes a = c.answer;
    a.resize(VRBS_CMD_LEN, 0);
    EXPECT_EQ(BsDecodeBase100(a.data(), VRBS_CMD_LEN), c.version);
  }
  // A character that is not a digit counts as 0 in its place: 0, 2, x, 3 gives 203, not 23.
  EXPECT_EQ(BsDecodeHwVersion(HwAnswer("02x3").data()), 203);
}

}  // namespace
