// The phone's call state as the hands-free service keeps it: indicator lists and changes, call-list
// lines and their evaluation, the caller's number and the codec answer as tables of phone texts in
// and entry state out; whole calls as the client on the sender pipe hears them, with the incoming
// call time-out, the call-setup timer and the call-list timer on virtual time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_seam.h"
#include "tests/services/phone/hfp_fakes.h"

namespace {

using hfp_test::log_lines;
using hfp_test::pipe_calls;
using hfp_test::stack_calls;
using Strings = std::vector<std::string>;

// service 1, call 2, callsetup 3, callheld 4, signal 5, roam 6, battchg 7.
constexpr char kPhoneList[] =
    " (\"service\",(0,1)),(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"callheld\",(0-2)),(\"signal\",(0-5)),"
    "(\"roam\",(0,1)),(\"battchg\",(0-5))";

// The pipe fake records each message with "send " in front, and the tests compare the whole entry.
// An incoming call without a known number is still announced, with PHONE_NUM left empty.
constexpr char kIncomingNoNumber[] = "send CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=;CONTACT_NAME=";
constexpr char kIncoming0246[] = "send CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=";
// KEY=1 is expected when an announced or client-dialled call is answered, KEY=0 when such a call
// ends or is rejected, or when a call dialled on the phone goes unanswered.
constexpr char kKey1[] = "send CMD=BT_HFP_CALL_STATUS_RES;KEY=1";
constexpr char kKey0[] = "send CMD=BT_HFP_CALL_STATUS_RES;KEY=0";

// Positions in the entry's order: call, callsetup, service, battchg, signal, callheld, roam, bearer.
using Slots = std::array<UINT8, BTUI_HS_NUM_IND>;

// Drives the service through its own entry points (stack callback, client command, timer entry
// functions) and reads the result from connection entry 0, the fakes' records and the log. Table
// tests call Start again for a row, but clock_ is the same object throughout, so times must be
// reckoned from its NowMs and not from zero.
class HfpCallStateTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  // The timer threads run service code, so they are stopped and joined before the service is taken
  // down.
  void TearDown() override {
    StopThreads();
    hfp_test::TearDownService();
  }

  // Gives a service whose entry 0 is an open, connected hands-free link without any call flag.
  // Rows that count log lines rely on this also emptying the log: each bad +CIEV row expects
  // exactly one complaint.
  void Start() {
    hfp_test::SetUpService(clock_);
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[0];
    c.is_open = TRUE;
    c.service = BTA_HFP_HS_SERVICE_ID;
    c.call_state = BTUI_HS_ST_CONNECTED;
  }

  // The phone's list, as the first CIND after the connection.
  static void Positions(const char* list = kPhoneList) { PhoneLine(std::string("+CIND:") + list); }

  // One line from the phone as the unit hands it over: the text after the result's name.
  static void PhoneLine(const std::string& line) {
    // Results that reach the service as stack events. A line that begins with none of these
    // prefixes is taken for a client command further down, so a misspelt result name would
    // silently go there.
    struct {
      const char* prefix;
      UINT8 event;
    } const kResults[] = {{"+CIND:", BTA_HS_CIND_EVT}, {"+CIEV:", BTA_HS_CIEV_EVT}, {"+CLIP:", BTA_HS_CLIP_EVT},
                          {"+CLCC:", BTA_HS_CLCC_EVT}};
    // Zeroing the whole structure matters for the copy below, which fills at most all but the last
    // byte of the text and so leaves it terminated; a longer line is simply cut.
    tBTA_HS d = {};
    d.val.hdr.handle = BTUI_HS_HANDLE;
    // The phone's OK carries no text but the code of the command it answers: "OK 17" arrives as
    // the OK event with num 17.
    if (line.rfind("OK ", 0) == 0) {  // "OK <command code>"
      d.val.num = static_cast<UINT16>(std::stoi(line.substr(3)));
      btapp_hs_cback(BTA_HS_OK_EVT, &d);
      return;
    }
    for (const auto& r : kResults) {
      if (line.rfind(r.prefix, 0) != 0) continue;
      std::strncpy(d.val.str, line.c_str() + std::strlen(r.prefix), sizeof d.val.str - 1);
      btapp_hs_cback(r.event, &d);
      return;
    }
    // Not a phone result, so it is a command from the client, such as
    // "CMD=BT_HFP_DIAL_CALL;KEY=0246;". The reply is not looked at; the tests watch the pipe
    // instead.
    std::string reply;
    HfpProcessCommand(line.c_str(), reply);
  }

  // Returns a copy made under the service's lock, so a test can check several fields of one moment
  // while timer threads go on running.
  static tBTUI_HS_CONN Conn() {
    HfpLock lock(hfp_mutex());
    return btui_hsc_cb.conn_cb[0];
  }
  // Runs f with the service's lock held, so that threads taking the same lock see all of its
  // changes together. It writes the entry directly and so sets up a state without the messages,
  // timers or log lines a phone line might cause.
  static void Edit(const std::function<void(tBTUI_HS_CONN&)>& f) {
    HfpLock lock(hfp_mutex());
    f(btui_hsc_cb.conn_cb[0]);
  }
  static Slots Pos() {
    Slots s;
    std::memcpy(s.data(), Conn().ind_pos, s.size());
    return s;
  }
  static Slots Val() {
    Slots s;
    std::memcpy(s.data(), Conn().ind_val, s.size());
    return s;
  }
  // Counts log lines that contain the text, not its occurrences, and leaves the log as it is, so
  // counts taken at different times can be compared.
  static size_t CountLog(const std::string& part) {
    size_t n = 0;
    for (const std::string& l : log_lines.Peek()) n += l.find(part) != std::string::npos;
    return n;
  }

  // The timer loops run on real threads, but their waits are on the virtual clock. A thread object
  // that is still joinable must not be assigned to (std::terminate), so StopThreads comes before a
  // second start.
  void StartCallSetupTimer() { call_setup_thread_ = std::thread([] { call_setup_timer_entry(nullptr); }); }
  void StartClccTimer() { clcc_thread_ = std::thread([] { CLCC_timer_entry(nullptr); }); }
  // Both stops are signalled before either join. The joinable checks allow calls with no thread
  // started and repeated calls, as when a test stops the threads itself and TearDown does so
  // again.
  void StopThreads() {
    call_setup_timer_stop();
    CLCC_timer_stop();
    if (call_setup_thread_.joinable()) call_setup_thread_.join();
    if (clcc_thread_.joinable()) clcc_thread_.join();
  }

  os::VirtualClock clock_;
  std::thread call_setup_thread_;
  std::thread clcc_thread_;
};

// Positions count from 1 in the phone's order, and 0 means the phone has no such indicator. In the
// first row "callheld" is fourth in the list, so the callheld slot, sixth in the entry's order,
// gets 4, and the bearer slot gets 0.
TEST_F(HfpCallStateTest, TheFirstIndicatorListGivesEachIndicatorItsPosition) {
  // 257 characters in front of "roam": the long unknown name takes position 1, "call" is still
  // read as position 2, and "roam" lies beyond the part that is read, so its slot stays 0.
  const std::string filler = std::string(" (\"") + std::string(230, 'x') + "\",(0,1)),(\"call\",(0,1)),";
  struct {
    const char* name;
    std::string list;
    Slots pos;
  } rows[] = {
      {"any order", kPhoneList, {2, 3, 1, 7, 5, 4, 6, 0}},
      {"call after callheld, the old callsetup name, bearer tenth",
       "(\"callheld\",(0-2)),(\"call\",(0,1)),(\"call_setup\",(0-3)),(\"a\",(0,1)),(\"b\",(0,1)),(\"c\",(0,1)),"
       "(\"d\",(0,1)),(\"e\",(0,1)),(\"f\",(0,1)),(\"bearer\",(0-7))",
       {2, 3, 0, 0, 0, 1, 0, 10}},
      {"a name past what is read", filler + "(\"roam\",(0,1))", {2, 0, 0, 0, 0, 0, 0, 0}},
      {"unbalanced quotes change nothing", "(\"call\",(0,1)),(\"callsetup,(0-3))", {9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    // 9 is a position none of the lists gives. An accepted list must turn it into 0 for indicators
    // it lacks, while a refused list must leave all the nines in place.
    Edit([](tBTUI_HS_CONN& c) { std::memset(c.ind_pos, 9, sizeof c.ind_pos); });
    Positions(row.list.c_str());
    EXPECT_EQ(Pos(), row.pos);
    // A 9 left in the first slot marks the row whose list is refused; only that one is logged as
    // unbalanced.
    EXPECT_EQ(CountLog("unbalanced"), row.pos[0] == 9 ? 1u : 0u);
  }
}

// The same +CIND result brings first the list and afterwards the values, which are matched to
// indicators by the positions learnt. Callsetup 1 means ringing when call is 0 but a waiting call
// when call is 1: "1,0,1,0,5,0,4" adds RINGING, "1,1,1,0,5,0,4" adds CALL_WAITING.
TEST_F(HfpCallStateTest, LaterIndicatorListsGiveTheValuesAndAddFlags) {
  constexpr UINT16 kBase = BTUI_HS_ST_CONNECTED;
  struct {
    const char* values;  // service, call, callsetup, callheld, signal, roam, battchg
    UINT16 flags_before;
    Slots val;
    UINT16 flags;
  } rows[] = {
      {" 1,1,0,0,5,0,4", kBase, {1, 0, 1, 4, 5, 0, 0, 0}, kBase | BTUI_HS_ST_CALL_ACTIVE},
      {"1,1,1,0,5,0,4", kBase, {1, 1, 1, 4, 5, 0, 0, 0}, kBase | BTUI_HS_ST_CALL_WAITING},
      {"1,0,1,0,5,0,4", kBase, {0, 1, 1, 4, 5, 0, 0, 0}, kBase | BTUI_HS_ST_RINGING},
      {"1, 0, 3,0,5,1,4", kBase, {0, 3, 1, 4, 5, 0, 1, 0}, kBase | BTUI_HS_ST_OUT_CALL_SETUP},
      {"1,1,0,2,5,0,4", kBase, {1, 0, 1, 4, 5, 2, 0, 0}, kBase | BTUI_HS_ST_CALL_HELD},
      // No flag is taken away.
      {"1,0,0,0,5,0,4", kBase | BTUI_HS_ST_CALL_ACTIVE, {0, 0, 1, 4, 5, 0, 0, 0}, kBase | BTUI_HS_ST_CALL_ACTIVE},
      // A field that is no digit is left at 0; a cut list gives what it holds.
      {"1,x,1,0,5,0,4", kBase, {0, 1, 1, 4, 5, 0, 0, 0}, kBase | BTUI_HS_ST_RINGING},
      {"1,1", kBase, {1, 0, 1, 0, 0, 0, 0, 0}, kBase | BTUI_HS_ST_CALL_ACTIVE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.values);
    Start();
    Positions();
    // The sevens show that old values are cleared first: after the cut list "1,1" only service and
    // call are 1 and the other slots read 0, not 7.
    Edit([&](tBTUI_HS_CONN& c) {
      std::memset(c.ind_val, 7, sizeof c.ind_val);
      c.call_state = row.flags_before;
    });
    PhoneLine(std::string("+CIND:") + row.values);
    EXPECT_EQ(Val(), row.val);
    EXPECT_EQ(Conn().call_state, row.flags);
  }
}

// A change is "index,value", the index being a position in the phone's list. With " 10,4" the
// tenth indicator, bearer, goes from 1 to 4, so an index of two digits has to be read whole.
TEST_F(HfpCallStateTest, AnIndicatorChangeReadsItsIndexAndValueOrChangesNothing) {
  // "x" and "y" are names the entry has no slot for; they only push "bearer" to position 10.
  const char* list =
      "(\"service\",(0,1)),(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"callheld\",(0-2)),(\"signal\",(0-5)),"
      "(\"roam\",(0,1)),(\"battchg\",(0-5)),(\"x\",(0,1)),(\"y\",(0,1)),(\"bearer\",(0-7))";
  const Slots kStart = {0, 0, 1, 2, 3, 0, 0, 1};
  struct {
    const char* change;
    Slots val;
    bool ignored;
  } rows[] = {
      {" 10,4", {0, 0, 1, 2, 3, 0, 0, 4}, false},
      {"7,5", {0, 0, 1, 5, 3, 0, 0, 1}, false},
      {" 5, 1", {0, 0, 1, 2, 1, 0, 0, 1}, false},
      {"6,1", {0, 0, 1, 2, 3, 0, 1, 1}, false},
      {"11,1", kStart, false},  // no indicator there
      {"5", kStart, true},
      {"5,", kStart, true},
      {"5,x", kStart, true},
      {",1", kStart, true},
      {"x5,1", kStart, true},
      {"", kStart, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.change);
    Start();
    Positions(list);
    Edit([&](tBTUI_HS_CONN& c) { std::memcpy(c.ind_val, kStart.data(), kStart.size()); });
    PhoneLine(std::string("+CIEV:") + row.change);
    EXPECT_EQ(Val(), row.val);
    // A well-formed change for a position nobody holds, "11,1", alters nothing and is not logged
    // either; the log line is for text lacking an index or a value.
    EXPECT_EQ(CountLog("CIEV without index and value ignored"), row.ignored ? 1u : 0u);
  }
}

// The flags are worked out from the stored values at each change, not just from the one that
// changed. The last row shows it: "9,1" matches no indicator, yet the callheld value of 1 already
// stored brings up CALL_HELD.
TEST_F(HfpCallStateTest, EveryIndicatorChangeSetsTheCallFlagsFromTheValues) {
  constexpr UINT16 kBase = BTUI_HS_ST_CONNECTED;
  struct {
    const char* name;
    UINT8 call, setup, held;  // values before
    UINT16 flags_before;
    const char* change;
    UINT16 flags;
    // Callsetup once the change is handled. An outgoing set-up (3) is reset to 0 as soon as call
    // becomes 1, without waiting for the phone's "3,0"; an incoming one (1) stays, and RINGING
    // with it, until the phone says so.
    UINT8 setup_after;
    // Expected only when callsetup turns 1 with no call active; during a call the same change
    // leaves it off.
    bool ring;
    bool last_dialed;
  } rows[] = {
      {"held", 1, 0, 0, kBase | BTUI_HS_ST_CALL_ACTIVE, "4,1", kBase | BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_CALL_HELD,
       0, false, false},
      {"held ends", 1, 0, 1, kBase | BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_CALL_HELD, "4,0",
       kBase | BTUI_HS_ST_CALL_ACTIVE, 0, false, false},
      {"rings", 0, 0, 0, kBase, "3,1", kBase | BTUI_HS_ST_RINGING, 1, true, false},
      {"rings during a call", 1, 0, 0, kBase | BTUI_HS_ST_CALL_ACTIVE, "3,1", kBase | BTUI_HS_ST_CALL_ACTIVE, 1, false,
       false},
      {"ringing ends", 0, 1, 0, kBase | BTUI_HS_ST_RINGING | BTUI_HS_ST_CALL_WAITING, "3,0", kBase, 0, false, false},
      {"answered while still set up", 0, 1, 0, kBase | BTUI_HS_ST_RINGING, "2,1",
       kBase | BTUI_HS_ST_RINGING | BTUI_HS_ST_CALL_ACTIVE, 1, false, false},
      {"dialling", 0, 0, 0, kBase, "3,2", kBase | BTUI_HS_ST_OUT_CALL_SETUP, 2, false, true},
      {"dialled call answered", 0, 3, 0, kBase | BTUI_HS_ST_OUT_CALL_SETUP, "2,1", kBase | BTUI_HS_ST_CALL_ACTIVE, 0,
       false, false},
      {"call ends", 1, 0, 0, kBase | BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_CALL_WAITING, "2,0", kBase, 0, false, false},
      {"no such indicator", 0, 0, 1, kBase, "9,1", kBase | BTUI_HS_ST_CALL_HELD, 0, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    Positions();
    // The state before the change is written straight into the entry, so ring and last_dialed can
    // only come from the one change under test.
    Edit([&](tBTUI_HS_CONN& c) {
      c.ind_val[BTUI_HS_IND_CALL] = row.call;
      c.ind_val[BTUI_HS_IND_CALLSETUP] = row.setup;
      c.ind_val[BTUI_HS_IND_CALLHELD] = row.held;
      c.call_state = row.flags_before;
    });
    PhoneLine(std::string("+CIEV: ") + row.change);
    const tBTUI_HS_CONN c = Conn();
    EXPECT_EQ(c.call_state, row.flags);
    EXPECT_EQ(c.ind_val[BTUI_HS_IND_CALLSETUP], row.setup_after);
    EXPECT_EQ(c.ring != 0, row.ring);
    EXPECT_EQ(c.last_dialed != 0, row.last_dialed);
  }
}

// The fields are index, direction, status, mode, multiparty and an optional number. Index 1 to 3
// selects record index - 1, so "2,0,0,0,1" fills record 1; 0 and 4 are refused. All five numeric
// fields must be there as single digits, or the line changes no record, not even in part.
TEST_F(HfpCallStateTest, ACallListLineFillsTheRecordOfItsIndexOrNothing) {
  const std::string long_number(30, '7');
  struct Rec {
    UINT8 idx, dir, status, mode, mpty;
    std::string num;
  };
  struct {
    std::string line;
    int slot;  // -1: no record changes
    Rec rec;
  } rows[] = {
      {" 1,1,4,0,0,\"0246\",129", 0, {1, 1, 4, 0, 0, "0246"}},
      {"2,0,0,0,1", 1, {2, 0, 0, 0, 1, ""}},
      {"3,1,5,1,0,\"" + long_number + "\",129", 2, {3, 1, 5, 1, 0, long_number.substr(0, 26)}},
      {"1,1,4,0,0,\"02", 0, {1, 1, 4, 0, 0, "02"}},
      {"4,1,4,0,0,\"0246\",129", -1, {}},
      {"0,1,4,0,0", -1, {}},
      {"1", -1, {}},
      {"1,", -1, {}},
      {"1,1,4", -1, {}},
      {"1,1,4,0,", -1, {}},
      {"1,x,4,0,0", -1, {}},
      {"1,1,40,0,0", -1, {}},
      {"", -1, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    Start();
    // The filler makes a stray write to a record visible, and also proves that the terminator
    // checked below was written by the line's handling.
    Edit([](tBTUI_HS_CONN& c) { std::memset(c.calls, 0x5a, sizeof c.calls); });
    const tBTUI_HS_CONN before = Conn();
    PhoneLine("+CLCC:" + row.line);
    const tBTUI_HS_CONN c = Conn();
    for (int i = 0; i < BTUI_HS_NUM_CALLS; ++i) {
      if (i != row.slot) {
        EXPECT_EQ(std::memcmp(&c.calls[i], &before.calls[i], sizeof c.calls[i]), 0) << "record " << i;
        continue;
      }
      const tBTUI_HS_CALL_REC& r = c.calls[i];
      // strnlen keeps the read inside the record even if the number had no terminator. The
      // 30-digit number must come out as its first 26 digits.
      EXPECT_EQ(std::string(r.num, strnlen(r.num, sizeof r.num)), row.rec.num);
      EXPECT_EQ(r.idx, row.rec.idx);
      EXPECT_EQ(r.dir, row.rec.dir);
      EXPECT_EQ(r.status, row.rec.status);
      EXPECT_EQ(r.mode, row.rec.mode);
      EXPECT_EQ(r.mpty, row.rec.mpty);
      EXPECT_EQ(r.num[BTUI_HS_CALL_NUM_LEN - 1], '\0');
    }
  }
}

// The +CLCC lines only fill records; the flags are settled when the OK for the call-list command
// (17) arrives. That OK can also clear flags: a list with just an active call removes
// CALL_WAITING, and an empty list clears one flag, ACTIVE before RINGING, leaving OUT_CALL_SETUP
// alone.
TEST_F(HfpCallStateTest, TheCallListAfterThePhonesOkSetsTheCallFlags) {
  constexpr UINT16 kBase = BTUI_HS_ST_CONNECTED;
  struct {
    const char* name;
    Strings lines;
    UINT16 flags_before;
    UINT16 flags;
  } rows[] = {
      {"active", {"1,0,0,0,0,\"0246\",129"}, kBase, kBase | BTUI_HS_ST_CALL_ACTIVE},
      {"held", {"1,0,1,0,0"}, kBase, kBase | BTUI_HS_ST_CALL_HELD},
      {"dialing", {"1,0,2,0,0"}, kBase, kBase | BTUI_HS_ST_OUT_CALL_SETUP | BTUI_HS_ST_CALL_LIST_SETUP},
      {"alerting", {"1,0,3,0,0"}, kBase, kBase | BTUI_HS_ST_CALL_LIST_SETUP},
      {"incoming", {" 1,1,4,0,0,\"0246\",129"}, kBase | BTUI_HS_ST_OUT_CALL_SETUP,
       kBase | BTUI_HS_ST_CALL_LIST_SETUP},
      {"waiting beside an active call", {"1,1,0,0,0", "2,1,5,0,0"}, kBase,
       kBase | BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_CALL_WAITING},
      {"a waiting call gone", {"1,1,0,0,0"}, kBase | BTUI_HS_ST_CALL_WAITING, kBase | BTUI_HS_ST_CALL_ACTIVE},
      {"no call clears only the first", {},
       kBase | BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_RINGING | BTUI_HS_ST_OUT_CALL_SETUP,
       kBase | BTUI_HS_ST_RINGING | BTUI_HS_ST_OUT_CALL_SETUP},
      {"no call, ringing", {}, kBase | BTUI_HS_ST_RINGING | BTUI_HS_ST_OUT_CALL_SETUP,
       kBase | BTUI_HS_ST_OUT_CALL_SETUP},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    Edit([&](tBTUI_HS_CONN& c) { c.call_state = row.flags_before; });
    for (const std::string& line : row.lines) PhoneLine("+CLCC:" + line);
    PhoneLine("OK 17");
    EXPECT_EQ(Conn().call_state, row.flags);
    // A caller's number must not appear in the log, even when the list carried it.
    EXPECT_FALSE(log_lines.Contains("0246"));
  }
}

// The record of index 1 serves as the witness: a request that is really made empties the records
// first. The unforced request leaves idx at 1, the forced one makes it 0, and after "OK 17" an
// unforced one goes out too, which gives two commands in all.
TEST_F(HfpCallStateTest, TheCallListIsAskedForUnforcedOnlyOnceThePhoneAnsweredItWithOk) {
  PhoneLine("+CLCC:1,1,4,0,0");
  // Another command's OK does not count.
  for (const char* ok : {"OK 9", "OK 25"}) PhoneLine(ok);
  btapp_hs_request_call_list(BTUI_HS_HANDLE, FALSE);
  EXPECT_EQ(Conn().calls[0].idx, 1);
  btapp_hs_request_call_list(BTUI_HS_HANDLE, TRUE);
  EXPECT_EQ(Conn().calls[0].idx, 0);
  PhoneLine("OK 17");
  btapp_hs_request_call_list(BTUI_HS_HANDLE, FALSE);
  Strings calls;
  // Take empties the fake's list, and entries other than commands are passed over because this
  // test makes no statement about them.
  for (const std::string& c : stack_calls.Take()) {
    if (c.rfind("Command", 0) == 0) calls.push_back(c);
  }
  EXPECT_EQ(calls, (Strings{"Command 1 17", "Command 1 17"}));
}

// Command 19 confirms the phone's choice by sending the same codec back. With cvsd_only set, codec
// 3 is answered by command 20 with codec 1 instead, while codec 1 is confirmed as usual. A link
// that is not open gets no answer at all.
TEST_F(HfpCallStateTest, ThePhonesCodecIsConfirmedUnlessOnlyCvsdIsAllowed) {
  struct {
    bool open;
    UINT8 cvsd_only;
    UINT16 codec;
    Strings calls;
  } rows[] = {
      {true, 1, 3, {"Command 1 20 1"}},
      {true, 0, 3, {"Command 1 19 3"}},
      {true, 1, 1, {"Command 1 19 1"}},
      {false, 0, 3, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.codec);
    Start();
    Edit([&](tBTUI_HS_CONN& c) {
      c.is_open = row.open;
      c.cvsd_only = row.cvsd_only;
    });
    tBTA_HS d = {};
    d.val.hdr.handle = BTUI_HS_HANDLE;
    d.val.num = row.codec;
    btapp_hs_cback(BTA_HF_BCS_EVT, &d);
    Strings calls;
    for (const std::string& c : stack_calls.Take()) {
      if (c.rfind("Command", 0) == 0) calls.push_back(c);
    }
    EXPECT_EQ(calls, row.calls);
  }
}

// The rows run on one service without a restart, so each sees the number kept from the row before.
// A line without a usable number must therefore overwrite it with an empty one, or the previous
// caller would be taken for the new one.
TEST_F(HfpCallStateTest, TheCallersNumberIsTheFirstFieldWithoutItsQuotes) {
  const std::string digits(30, '5');
  struct {
    std::string clip;
    std::string number;
  } rows[] = {
      {" \"0246\",129", "0246"},
      {"\"0246\",129", "0246"},  // without the blank the first digit stays
      {",, \"0246\",129", "0246"},
      {" \"" + digits + "\",129", digits.substr(0, kHfpCallerNumberMax)},
      {" \"\",128", ""},
      {"12", ""},
      {",,", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clip);
    EXPECT_EQ(btapp_hs_parse_clip(row.clip.c_str()), row.number);
    // The kept number is wide text; widening character by character is enough for digits.
    EXPECT_EQ(HfpCallerNumber(), std::wstring(row.number.begin(), row.number.end()));
  }
}

// Whole calls: phone lines and client commands at virtual times, and what the sender pipe's client
// reads after each.
TEST_F(HfpCallStateTest, TheClientHearsOfEachCallOnceAndInOrder) {
  // A step waits for the expected timers, moves the clock to its time, then delivers its line and
  // compares what the client was sent. Example: answered by the client at 1000 with no call shown
  // by the phone, the call is still alive at 3999 and reported as over (KEY=0) at 4000, when the 3
  // s set-up timer runs out.
  struct Step {
    // Milliseconds from the row's start. Steps must not go back in time, because the advance is an
    // unsigned difference; equal times are fine and advance by 0.
    uint64_t at;
    std::string line;  // "" lets time pass
    int timers;        // timed waits in progress when the time has come
    Strings pipe;
    // Timer threads act on their own, so where an outcome sends nothing on the pipe, or more
    // follows the message, this log line tells that the thread has got there before the next step
    // begins.
    const char* sync;  // a log line that shows a timer's outcome
  };
  const std::string clip = "+CLIP: \"0246\",129";
  struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"incoming, answered on the phone",
       {{0, "+CIEV: 3,1", 0, {}, nullptr},
        {100, clip, 1, {kIncoming0246}, "Signal by CLIP event!"},
        {200, clip, 0, {}, nullptr},
        {1000, "+CIEV: 2,1", 0, {kKey1}, nullptr},
        {1000, "+CIEV: 3,0", 0, {}, nullptr},
        {2000, clip, 0, {}, nullptr},
        {9000, "+CIEV: 2,0", 0, {kKey0}, nullptr}}},
      {"incoming, rejected",
       {{0, "+CIEV: 3,1", 0, {}, nullptr},
        {100, clip, 1, {kIncoming0246}, "Signal by CLIP event!"},
        {2000, "+CIEV: 3,0", 0, {kKey0}, nullptr}}},
      {"incoming without a number",
       {{0, "+CIEV: 3,1", 0, {}, nullptr},
        {4999, "", 1, {}, nullptr},
        {5000, "", 1, {kIncomingNoNumber}, nullptr},
        {6000, clip, 0, {}, nullptr},
        {7000, "+CIEV: 2,1", 0, {kKey1}, nullptr},
        {7000, "+CIEV: 3,0", 0, {}, nullptr},
        {9000, "+CIEV: 2,0", 0, {kKey0}, nullptr}}},
      {"a second incoming call during a call",
       {{0, "+CIEV: 2,1", 0, {}, nullptr},
        {100, "+CIEV: 3,1", 0, {}, nullptr},
        {5100, "", 1, {}, "Ignore second incoming call"},
        {6000, "+CIEV: 3,0", 0, {}, nullptr}}},
      {"outgoing from the client",
       {{0, "CMD=BT_HFP_DIAL_CALL;KEY=0246;", 0, {}, nullptr},
        {100, "+CIEV: 3,2", 0, {}, nullptr},
        {200, "+CIEV: 3,3", 0, {}, nullptr},
        {3000, "+CIEV: 2,1", 0, {kKey1}, nullptr},
        {3000, "+CIEV: 3,0", 0, {}, nullptr},
        {9000, "+CIEV: 2,0", 0, {kKey0}, nullptr}}},
      {"outgoing from the phone, answered",
       {{0, "+CIEV: 3,2", 0, {}, nullptr},
        {200, "+CIEV: 3,3", 0, {}, nullptr},
        {3000, "+CIEV: 2,1", 0, {}, nullptr},
        {3000, "+CIEV: 3,0", 0, {}, nullptr},
        {9000, "+CIEV: 2,0", 0, {}, nullptr}}},
      {"outgoing from the phone, unanswered",
       {{0, "+CIEV: 3,2", 0, {}, nullptr},
        {200, "+CIEV: 3,3", 0, {}, nullptr},
        {9000, "+CIEV: 3,0", 0, {kKey0}, nullptr}}},
      {"answer from the client, the phone never shows the call",
       {{0, "+CIEV: 3,1", 0, {}, nullptr},
        {100, clip, 1, {kIncoming0246}, "Signal by CLIP event!"},
        {1000, "CMD=BT_HFP_ANSWER_CALL;", 0, {kKey1}, nullptr},
        {3999, "", 1, {}, nullptr},
        {4000, "", 1, {kKey0}, nullptr}}},
      {"answer from the client, the call becomes active",
       {{0, "+CIEV: 3,1", 0, {}, nullptr},
        {100, clip, 1, {kIncoming0246}, "Signal by CLIP event!"},
        {1000, "CMD=BT_HFP_ANSWER_CALL;", 0, {kKey1}, nullptr},
        {1500, "+CIEV: 2,1", 1, {}, "Call setup done event has been triggered"},
        {1500, "+CIEV: 3,0", 0, {}, nullptr},
        {6000, "", 0, {}, nullptr},
        {9000, "+CIEV: 2,0", 0, {kKey0}, nullptr}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The set-up timer thread of the previous row must have ended before the service is set up
    // anew and the thread object is assigned again.
    StopThreads();
    Start();
    Positions();
    StartCallSetupTimer();
    // The clock is not wound back between rows, so the steps' times are added to this.
    const uint64_t t0 = clock_.NowMs();
    for (const Step& step : row.steps) {
      SCOPED_TRACE(step.line + " at " + std::to_string(step.at));
      // The timer threads are given time to reach their waits before the clock moves; the exact
      // count then catches a timer that should have been stopped, such as the incoming time-out
      // once the number has come.
      clock_.AwaitWaiters(step.timers);
      ASSERT_EQ(clock_.Waiters(), step.timers);
      // Every timer runs out at the time of a step, none before.
      ASSERT_GE(clock_.NextDeadline(), t0 + step.at);
      // Time moves before the line is delivered, so a timer due at this very moment runs out first
      // and the line finds its effects.
      clock_.Advance(t0 + step.at - clock_.NowMs());
      if (!step.line.empty()) PhoneLine(step.line);
      if (step.sync != nullptr) {
        ASSERT_TRUE(log_lines.AwaitContains(step.sync));
      }
      // The message may come from a timer thread, hence the wait. Take then returns all that was
      // sent, so a surplus message already there fails the comparison too.
      if (!step.pipe.empty()) pipe_calls.AwaitCount(step.pipe.size());
      EXPECT_EQ(pipe_calls.Take(), step.pipe);
    }
    // With the timers ended nothing more can be sent from them, so the pipe must now be empty: no
    // call is reported twice.
    StopThreads();
    HfpIncomingTimeoutStop();
    EXPECT_TRUE(pipe_calls.Take().empty());
    EXPECT_FALSE(log_lines.Contains("0246"));
  }
}

// The ringing state is there at once and only the message to the client is held back, in the hope
// of a number.
TEST_F(HfpCallStateTest, AnIncomingCallWithoutNumberRingsAndIsReportedAfterFiveSeconds) {
  Positions();
  PhoneLine("+CIEV: 3,1");
  const tBTUI_HS_CONN c = Conn();
  EXPECT_TRUE(c.call_state & BTUI_HS_ST_RINGING);
  EXPECT_TRUE(c.ring);
  // The time-out has to be waiting before the clock jumps, or its five seconds might be counted
  // from the later time and never run out.
  clock_.AwaitWaiters(1);
  clock_.Advance(kHfpIncomingCallTimeoutMs);
  ASSERT_TRUE(pipe_calls.AwaitCount(1));
  EXPECT_EQ(pipe_calls.Take(), Strings{kIncomingNoNumber});
  // A number that comes later is not reported a second time.
  PhoneLine("+CLIP: \"0246\",129");
  EXPECT_TRUE(pipe_calls.Take().empty());
}

// Each row is one second of the poll. A request goes out only if the phone sent nothing in that
// second and the last request is not still unanswered. The list's line in the fourth row counts as
// an event, and although no OK follows it the next silent second brings a request again.
TEST_F(HfpCallStateTest, TheCallListIsPolledEverySecondWhileItRingsAndThePhoneIsSilent) {
  Positions();
  // Without one answered call list the timer's unforced requests would not go out.
  PhoneLine("OK 17");
  static bool spp_open;
  // The variable is static so that the lambda needs no capture; it outlives the test, so a
  // repeated run would otherwise begin with the true set further down.
  spp_open = false;
  phone_seam.spp_link_open = []() -> BOOLEAN { return spp_open ? TRUE : FALSE; };
  // Set directly rather than by "+CIEV: 3,1", which would also start the incoming-call time-out;
  // the poll's sleep is thus the only timed wait in the rows.
  Edit([](tBTUI_HS_CONN& c) { c.call_state |= BTUI_HS_ST_RINGING; });
  StartClccTimer();
  const auto checks = [] { return CountLog("check to start CLCC"); };
  // Counts and empties at once, so each result covers only what was sent since the last Take.
  const auto command_count = [] {
    size_t n = 0;
    for (const std::string& c : stack_calls.Take()) n += c == "Command 1 17";
    return n;
  };
  struct {
    const char* name;
    std::string before;  // a phone line in the second before the check
    bool ringing;
    size_t requests;
  } rows[] = {
      {"events before the first check", "", true, 0},
      {"silent phone", "", true, 1},
      {"the list not answered yet", "", true, 0},
      {"the answer's line", "+CLCC: 1,1,4,0,0", true, 0},  // an event came: no request
      {"silent again", "", true, 1},
      {"ringing over", "", false, 0},
  };
  size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.before.empty()) PhoneLine(row.before);
    if (!row.ringing) Edit([](tBTUI_HS_CONN& c) { c.call_state &= static_cast<UINT16>(~BTUI_HS_ST_RINGING); });
    // Drops what earlier steps left, so that the count below belongs to this second alone.
    stack_calls.Take();
    clock_.AwaitWaiters(1);
    clock_.Advance(kHfpClccPollMs);
    while (checks() <= n) log_lines.AwaitCount(log_lines.Peek().size() + 1);
    ++n;
    if (row.ringing) {
      // Back at its sleep: the request, if any, went out before.
      clock_.AwaitWaiters(1);
    } else {
      // After ringing ends the loop does not go back to its sleep, so there is no timed wait to
      // look for and the log line shows that the check is over.
      ASSERT_TRUE(log_lines.AwaitContains("Stop CLCC timer"));
    }
    EXPECT_EQ(command_count(), row.requests);
  }
  // Stopped, the timer waits for its event: time passes without a check until an incoming call
  // rings while the serial-port bridge is connected.
  clock_.Advance(5 * kHfpClccPollMs);
  // The bridge must count as connected before the ring arrives, since the ring is what wakes the
  // timer. Callsetup is put to 0 so that the following 1 is a new incoming call.
  spp_open = true;
  Edit([](tBTUI_HS_CONN& c) { c.ind_val[BTUI_HS_IND_CALLSETUP] = 0; });
  PhoneLine("+CIEV: 3,1");
  clock_.AwaitWaiters(2);  // the incoming-call time-out and the timer's sleep
  clock_.Advance(kHfpClccPollMs);
  while (checks() <= n) log_lines.AwaitCount(log_lines.Peek().size() + 1);
  // Exactly one check more than after the rows, which also proves that the five seconds before the
  // call brought none.
  EXPECT_EQ(checks(), ++n);
  // The call is answered elsewhere: the timer waits for its event again, and the stop ends that
  // wait and every other timer thread at once.
  clock_.AwaitWaiters(2);
  // Only the poll's reason to run is taken away; the incoming-call time-out is still waiting, so
  // the stop below has to end a timed wait as well as the timer's wait for its event.
  Edit([](tBTUI_HS_CONN& c) { c.call_state &= static_cast<UINT16>(~BTUI_HS_ST_RINGING); });
  clock_.Advance(kHfpClccPollMs);
  while (CountLog("Stop CLCC timer") < 2) log_lines.AwaitCount(log_lines.Peek().size() + 1);
  // Run on another thread so that a stop that hangs is reported as a failure. The ten seconds are
  // real time: the virtual clock stands still here, so no wait can end by running out.
  auto stopped = std::async(std::launch::async, [this] {
    StopThreads();
    HfpIncomingTimeoutStop();
  });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(log_lines.Contains("[HFPServer] CLCC_timer_entry thread stop\n"));
}

}  // namespace
