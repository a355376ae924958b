// The pairing service's command logic without a pipe: which request texts are recognised and what
// each answers, and the flows against a recording fake of the stack, with the BLE task worker
// running and every wait on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/disc/btapp_disc.h"
#include "bta/sys/bta_lower.h"
#include "host/ble_task_queue.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/hfp_server.h"
#include "services/phone/pairing_server.h"

namespace {

using Strings = std::vector<std::string>;
using Reply = std::vector<uint8_t>;

// Same address as kPhoneText below. The text mixes upper and lower case on purpose, so a flow that
// reaches the fakes with kPhone's bytes also proves that hex digits of both cases are parsed.
constexpr BD_ADDR kPhone = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
constexpr char kPhoneText[] = "AA:bb:CC:dd:EE:0F";
// The four x's are filler that the service skips but counts: with three or five of them the text
// is no command, as the recognition rows show. Keep exactly four in any new request text.
const std::string kPair = std::string("CMD=BT_PAIRING;xxxx") + kPhoneText;
const std::string kUnpair = std::string("CMD=BT_UNPAIR;xxxx") + kPhoneText;

// Lines recorded by the fakes and the log observer, from any thread.
class Lines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<os::Mutex> lock(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // The swap under the lock empties the list in one step, so no line added meanwhile is lost or
  // seen twice. Tests also call this just to forget earlier lines, which makes a later AwaitCount
  // or AwaitContains look at new calls only.
  Strings Take() {
    std::lock_guard<os::Mutex> lock(mu_);
    Strings out;
    out.swap(lines_);
    return out;
  }
  bool Contains(const std::string& part) {
    std::lock_guard<os::Mutex> lock(mu_);
    return Has(part);
  }
  // Real time, bounded: only a fault makes these wait long.
  bool AwaitContains(const std::string& part) {
    std::unique_lock<os::Mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return Has(part); });
  }
  // Counts the lines since the last Take, not since this call began, so a test that awaits in
  // stages must pass running totals.
  bool AwaitCount(size_t n) {
    std::unique_lock<os::Mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
  }

 private:
  bool Has(const std::string& part) {
    for (const std::string& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  os::Mutex mu_;
  os::CondVar cv_;
  Strings lines_;
};

// The fakes are free functions, so what they record and what they answer lives out here and
// outlasts a test. SetUp must put each new variable of this kind back to its default, or one
// test's setting leaks into the next.
Lines calls;
Lines logs;
bool startup_complete = true;
bool box_up = true;
// Indexed directly by the transport number, 1 for BR/EDR and 2 for LE, which leaves slot 0 unused.
// Atomic because the test changes it while a command thread may be reading it through IsAclUp.
std::atomic<bool> acl_up[3];  // by transport
UINT8 remove_status = 0;
std::atomic<bool> hfp_open{false};
std::vector<tBTAPP_DM_PHONE_REC> phones;

std::string A(const BD_ADDR a) {
  // Six two-digit groups and five colons make 17 characters, plus the terminating zero. The digits
  // come out in lower case, so expected call lines must be written that way.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

void Bond(const BD_ADDR a) { calls.Add("Bond " + A(a)); }
// Our stack answers a bond cancel at once.
void BondCancel(const BD_ADDR a) {
  calls.Add("BondCancel " + A(a));
  UINT8 result = 9;
  // The callback runs on the caller's thread before this function returns, so the service hears
  // the cancel's result while it is still inside its own cancel call. No test has to deliver that
  // event itself.
  bondCancelCb(&result, result);
}
void Confirm(const BD_ADDR a, BOOLEAN accept) { calls.Add("Confirm " + A(a) + " " + std::to_string(accept)); }
UINT8 Remove(const BD_ADDR a) {
  calls.Add("Remove " + A(a));
  return remove_status;
}
void CloseAcl(const BD_ADDR a, BOOLEAN, UINT8 transport) {
  calls.Add("CloseAcl " + A(a) + " " + std::to_string(transport));
}
BOOLEAN IsAclUp(const BD_ADDR, UINT8 transport) { return acl_up[transport] ? TRUE : FALSE; }
void SearchCancel() { calls.Add("SearchCancel"); }
void ForceBond() { calls.Add("ForceBond"); }
void SearchPhones() { calls.Add("SearchPhones"); }
void CancelSearch() { calls.Add("CancelSearch"); }
int PhoneList(tBTAPP_DM_PHONE_REC* out, int max) {
  // The cap keeps the copy inside the caller's array when more phones are set than it has room
  // for, and the count returned is the number copied, not the number known.
  const int n = std::min<int>(static_cast<int>(phones.size()), max);
  std::copy(phones.begin(), phones.begin() + n, out);
  return n;
}
void DeleteDevice(const BD_ADDR a) { calls.Add("DeleteDevice " + A(a)); }
void GattDisconnect(const BD_ADDR a) { calls.Add("GattDisconnect " + A(a)); }
BOOLEAN HfpOpen() { return hfp_open ? TRUE : FALSE; }
void HfpClose() { calls.Add("HfpClose"); }
void ClearRetryOpen() { calls.Add("ClearRetryOpen"); }
std::string LocalName() { return "Box"; }
bool Startup() { return startup_complete; }
bool BoxUp() { return box_up; }

// Builds a record whose address differs from the others only in its last byte, so tests can tell
// phones apart by it. The class is stored high byte first: 0x5A020C becomes 5a, 02, 0c. The name
// is copied without a bound and must fit the record's name field.
tBTAPP_DM_PHONE_REC Phone(const std::string& name, UINT8 last, INT8 rssi, UINT32 cod) {
  tBTAPP_DM_PHONE_REC p = {};
  std::memcpy(p.name, name.data(), name.size());
  p.name_len = static_cast<UINT8>(name.size());
  const BD_ADDR a = {0x10, 0x20, 0x30, 0x40, 0x50, last};
  std::memcpy(p.bd_addr, a, BD_ADDR_LEN);
  p.dev_class[0] = static_cast<UINT8>(cod >> 16);
  p.dev_class[1] = static_cast<UINT8>(cod >> 8);
  p.dev_class[2] = static_cast<UINT8>(cod);
  p.rssi = rssi;
  p.device_type = 1;
  return p;
}

// Plays the stack's link-down event, on the test's own thread. It does not touch acl_up, so a test
// that wants the link to read as gone must clear that flag before calling this.
void LinkDown(const BD_ADDR a, UINT8 transport) {
  tBTA_DM_SEC d = {};
  std::memcpy(d.link_down.bd_addr, a, BD_ADDR_LEN);
  unpairLinkDownCb(&d, transport);
}

void AuthDone(const BD_ADDR a, UINT8 success) {
  tBTA_DM_SEC d = {};
  std::memcpy(d.auth_cmpl.bd_addr, a, BD_ADDR_LEN);
  bondResultCb(success, &d);
}

// Hands over a zeroed buffer of the full reply size and returns all of it, so comparing with Bytes
// also checks that nothing was written behind the expected head.
Reply Dispatch(const std::string& text) {
  Reply reply(kPairingReplySize, 0);
  PairingDispatch(text, reply.data());
  return reply;
}

// Bytes({}) is a full-length reply of zeros, which differs from an empty Reply(): the first means
// the request was answered with zero, the second that no answer was given.
Reply Bytes(std::initializer_list<int> head) {
  Reply r(kPairingReplySize, 0);
  size_t i = 0;
  for (int b : head) r[i++] = static_cast<uint8_t>(b);
  return r;
}

// Real time, bounded: until the BLE task worker waits for work again.
bool WorkerIdle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    // Both conditions are needed. An item that is being held has already left the queue, so an
    // empty queue alone does not mean idle, and a waiting worker may still have an item to pick
    // up.
    if (host::GetBleTaskState() == 1 && host::BleTaskQueueSize() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual clock goes in first and paringInit runs last, so the service starts with the
    // clock, the fakes, the log observer and an empty task queue already in place.
    os::SetClock(&clock_);
    calls.Take();
    logs.Take();
    startup_complete = box_up = true;
    acl_up[1] = acl_up[2] = false;
    remove_status = 0;
    hfp_open = false;
    phones.clear();
    PairingResetState();
    // The entries are matched by position, so their order must follow the table's declaration.
    // Several fakes share a signature, and swapping two of those, such as Bond and DeleteDevice,
    // would still compile.
    pairing_stack = {Bond,      BondCancel, Confirm,      Remove,         CloseAcl,  IsAclUp, SearchCancel,
                     ForceBond, SearchPhones, CancelSearch, PhoneList,    DeleteDevice, GattDisconnect,
                     HfpOpen,   HfpClose,   ClearRetryOpen, LocalName,    Startup,   BoxUp};
    PairingSetLogObserver([](const char* line) { logs.Add(line); });
    host::ResetBleTaskQueueForTest();
    paringInit();
  }

  void TearDown() override {
    // Closing comes first because it releases flows that still wait on virtual time, which nobody
    // advances any more. The worker is joined before the fakes and the clock are taken away, since
    // its item may still use both, and clock_ is destroyed with the fixture.
    PairingClose();
    if (worker_.joinable()) {
      host::StopBleTaskManager();
      worker_.join();
    }
    PairingSetLogObserver(nullptr);
    PairingResetState();
    pairing_stack_reset();
    os::SetClock(nullptr);
  }

  // Only tests that need an item to be reached call this. Without it a pushed item stays in the
  // queue, which some tests rely on.
  void StartWorker() {
    worker_ = std::thread([] { host::BLETaskThread(); });
  }

  // The command on its own thread.
  std::future<Reply> Start(const std::string& text) {
    // A launch that could be deferred would run the command only inside get(), leaving the test no
    // chance to advance the clock or deliver events. The future's destructor also blocks until the
    // command ends, so each test must bring its flow to an end.
    return std::async(std::launch::async, [text] { return Dispatch(text); });
  }

  // A pairing up to the bond: the worker holds the item and the flow waits for the value.
  std::future<Reply> PairUpToBond() {
    StartWorker();
    std::future<Reply> r = Start(kPair);
    ReachedAndPaused();
    EXPECT_TRUE(calls.AwaitContains("Bond aa:"));
    clock_.AwaitWaiters(2);  // the hold and the wait for the value
    return r;
  }

  // The worker reached the item and holds it; the flow pauses after its search cancel, then goes on.
  void ReachedAndPaused() {
    EXPECT_TRUE(calls.AwaitContains("SearchCancel"));
    // Both waits, the worker's hold and the flow's pause, must have begun before time moves. A
    // wait that started after the Advance would count from the later moment, and the exact
    // deadlines the tests check would shift.
    clock_.AwaitWaiters(2);
    clock_.Advance(kPairSearchCancelMs);
  }

  os::VirtualClock clock_;
  std::thread worker_;
};

// ----- Recognition -----------------------------------------------------------------------------------

TEST(PairingRecogniseTest, ExactFormsOnlyAreRecognised) {
  struct Row {
    std::string text;
    PairingCommand command;
  };
  const std::string addr = kPhoneText;
  const Row rows[] = {
      {kPair, PairingCommand::kPairing},
      {kUnpair, PairingCommand::kUnpair},
      {"CMD=BT_SCANNING", PairingCommand::kScanning},
      {"CMD=BT_STOPSCAN", PairingCommand::kStopScan},
      {"CMD=BT_LOACLDEVNAME", PairingCommand::kLocalDevName},
      {"CMD=BT_PAIR_CONFIRM;xxxxtrue", PairingCommand::kPairConfirm},
      {"CMD=BT_PAIR_CONFIRM;xxxxfalse", PairingCommand::kPairConfirm},
      {"CMD=BT_PAIR_CONFIRM;xxxxTRUE", PairingCommand::kPairConfirm},
      {"CMD=BT_PAIR_GET_AUTH_RESULT", PairingCommand::kGetAuthResult},
      {"CMD=BT_PAIR_GET_PAIRED_PASSKEY", PairingCommand::kGetPairedPasskey},
      {"CMD=BT_GET_QUARVEL_CONNECTED", PairingCommand::kGetQuarvelConnected},
      // One character more or less, a trailing ";", lower case, no "CMD=", a missing ";".
      {"CMD=BT_PAIRING;xxx" + addr, PairingCommand::kNone},
      {"CMD=BT_PAIRING;xxxxx" + addr, PairingCommand::kNone},
      {"CMD=BT_PAIRING", PairingCommand::kNone},
      {"CMD=BT_PAIRING;xxxx" + addr.substr(1), PairingCommand::kNone},
      {"CMD=BT_PAIRING;xxxx" + addr + "0", PairingCommand::kNone},
      {"CMD=BT_PAIRINGxxxxx" + addr, PairingCommand::kNone},
      {"cmd=bt_pairing;xxxx" + addr, PairingCommand::kNone},
      {"CMD=BT_UNPAIR;xxx" + addr, PairingCommand::kNone},
      {"CMD=BT_UNPAIR;xxxxx" + addr, PairingCommand::kNone},
      {"CMD=BT_SCANNING;", PairingCommand::kNone},
      {"CMD=BT_SCANNIN", PairingCommand::kNone},
      {"CMD=bt_scanning", PairingCommand::kNone},
      {"XXX=BT_SCANNING", PairingCommand::kNone},
      {"CMD=BT_STOPSCAN;", PairingCommand::kNone},
      {"CMD=BT_LOACLDEVNAME;", PairingCommand::kNone},
      {"CMD=BT_PAIR_CONFIRM;xxxtrue", PairingCommand::kNone},
      {"CMD=BT_PAIR_CONFIRM;xxxxfalse!", PairingCommand::kNone},
      {"CMD=BT_PAIR_CONFIRM;xxxxtru", PairingCommand::kNone},
      {"CMD=BT_PAIR_GET_AUTH_RESULT;", PairingCommand::kNone},
      {"CMD=BT_PAIR_GET_AUTH_RESUL", PairingCommand::kNone},
      {"CMD=BT_PAIR_GET_PAIRED_PASSKEY;", PairingCommand::kNone},
      {"CMD=BT_GET_QUARVEL_CONNECTED;", PairingCommand::kNone},
      {"CMD=BT_GET_QUARVEL_CONNECTE", PairingCommand::kNone},
      {"", PairingCommand::kNone},
  };
  for (const Row& row : rows) {
    // The length is passed separately, so the recogniser is tested on the exact character count
    // and not on where a terminator happens to be.
    EXPECT_EQ(PairingRecognise(row.text.data(), row.text.size()), row.command) << row.text;
  }
}

TEST(PairingRecogniseTest, AddressParse) {
  struct Row {
    const char* text;
    BOOLEAN ok;
    BD_ADDR addr;
  };
  const Row rows[] = {
      {"AA:bb:CC:dd:EE:0F", TRUE, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}},
      {"1:2:3:4:5:6", TRUE, {1, 2, 3, 4, 5, 6}},
      {"01:02:03:04:05:06 ", TRUE, {1, 2, 3, 4, 5, 6}},
      {"01:02:03:04:05:0G", FALSE, {1, 2, 3, 4, 5, 0}},
      {"01:02:0304:05:06:", FALSE, {1, 2, 0, 0, 0, 0}},
      {"ZZ:02:03:04:05:06", FALSE, {}},
      {"01:02:03:04:05:06:", FALSE, {1, 2, 3, 4, 5, 6}},
      {"01:02:03:04:05", FALSE, {1, 2, 3, 4, 0, 0}},
      {"", FALSE, {}},
  };
  for (const Row& row : rows) {
    BD_ADDR a = {};
    EXPECT_EQ(PairingParseBdAddress(row.text, a), row.ok) << row.text;
    // The output is checked on failure too: groups read before the fault stay written.
    // "01:02:03:04:05" fails with 1, 2, 3, 4 stored but not 5, because the colon after the fifth
    // group is missing. A trailing space is accepted, while a trailing colon fails even though all
    // six groups were stored.
    EXPECT_EQ(A(a), A(row.addr)) << row.text;
  }
}

// ----- Messages and replies --------------------------------------------------------------------------

TEST_F(PairingTest, RepliesAreZeroForWhatIsNotACommandAndWithoutStartupAllButTheBoxStatus) {
  struct Row {
    std::string text;
    bool startup;
    bool box;
    Reply reply;  // empty: nothing answered
  };
  const Row rows[] = {
      {"CMD=BT_SCANNING;", true, true, Bytes({})},
      {"CMD=BT_NOTHING", true, true, Bytes({})},
      {"CMD=BT_GET_QUARVEL_CONNECTED", true, true, Bytes({1})},
      {"CMD=BT_GET_QUARVEL_CONNECTED", true, false, Bytes({0})},
      {"CMD=BT_GET_QUARVEL_CONNECTED", false, true, Bytes({1})},
      {"CMD=BT_PAIR_CONFIRM;xxxxtrue", false, true, Bytes({})},
      {"CMD=BT_PAIR_CONFIRM;xxxxtrue", true, true, Bytes({1})},
      {"CMD=BT_LOACLDEVNAME", true, true, Bytes({})},
      {"CMD=BT_STOPSCAN", true, true, Bytes({})},
      {"CMD=;BT_SCANNING", true, true, Reply()},
      {"BT_SCANNING", true, true, Reply()},
  };
  for (const Row& row : rows) {
    startup_complete = row.startup;
    box_up = row.box;
    // Starts with text so that a handler which leaves the string alone fails the row. The last two
    // rows expect it to be emptied, the others to be replaced by a full-length reply.
    std::string reply = "untouched";
    PairingHandleMessage(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size(), reply);
    EXPECT_EQ(Reply(reply.begin(), reply.end()), row.reply) << row.text << " " << row.startup << row.box;
  }
  EXPECT_TRUE(logs.Contains("[PairingServer][ERR] Undefind command for PairingServer\n"));
  EXPECT_TRUE(logs.Contains("[PairingServer] BT init is not finished, skip command\n"));
}

TEST_F(PairingTest, TheFirst1023BytesOfALongMessageCount) {
  std::string message = "CMD=BT_GET_QUARVEL_CONNECTED";
  message.push_back('\0');
  // The command and its zero take 29 bytes, the x's fill up to 1023, and the second command starts
  // right behind that. The text ends at the first zero, so the box status is answered and the tail
  // has no effect.
  message.resize(1023, 'x');
  message += "CMD=BT_SCANNING";
  std::string reply;
  PairingHandleMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size(), reply);
  EXPECT_EQ(Reply(reply.begin(), reply.end()), Bytes({1}));
  // 1024 characters without a zero: the text is 1023 of them, no command.
  std::string full = "CMD=BT_GET_QUARVEL_CONNECTED";
  full.resize(1024, 'x');
  PairingHandleMessage(reinterpret_cast<const uint8_t*>(full.data()), full.size(), reply);
  EXPECT_EQ(Reply(reply.begin(), reply.end()), Bytes({}));
}

TEST_F(PairingTest, AddressesAndControlCharactersNeverReachTheLog) {
  // The pairing before the start-up completed (no flow), the unpair refused by the stack.
  const std::string texts[] = {kPair, kUnpair, "CMD=X;ADDR=" + std::string(kPhoneText) + "\r\n\x01"};
  remove_status = 1;
  for (const std::string& text : texts) {
    // Only the pairing runs with the start-up incomplete. Otherwise its flow would wait for a
    // worker that is not running, on a clock that this same thread would have to advance, and the
    // test would hang.
    startup_complete = text != kPair;
    std::string reply;
    PairingHandleMessage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), reply);
  }
  for (const std::string& line : logs.Take()) {
    // The address's tail is searched in both cases, since the service may log the request text or
    // its own formatting of the bytes. Line feeds are not checked because the log lines themselves
    // end in one.
    EXPECT_EQ(line.find("EE:0F"), std::string::npos) << line;
    EXPECT_EQ(line.find("ee:0f"), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
  }
}

// ----- The scan list ---------------------------------------------------------------------------------

TEST(PairingScanListTest, SlotsAreByteExactAndTheSixteenthEndsInsideTheReply) {
  const tBTAPP_DM_PHONE_REC two[] = {Phone("Ann", 1, -40, 0x5A020C),
                                     Phone(std::string(40, 'n'), 2, -90, 0x7A020C)};
  // One byte less than the reply, because the reply's first byte holds the phone count and the
  // list follows it.
  uint8_t out[kPairingReplySize - 1] = {};
  ASSERT_EQ(PairingFillScanList(out, sizeof out, two, 2), 2);
  // The first byte is the name length plus one, so 4 for "Ann", followed by a zero, the name and
  // its terminator. Then come the six address bytes, the RSSI as a signed byte (-40 is 256 - 40 =
  // 216 = 0xd8), the device type and the three class bytes.
  const uint8_t slot0[] = {4, 0, 'A', 'n', 'n', 0, 0x10, 0x20, 0x30, 0x40, 0x50, 1, 0xd8, 1, 0x5a, 0x02, 0x0c};
  EXPECT_EQ(0, std::memcmp(out, slot0, sizeof slot0));
  for (size_t i = sizeof slot0; i < kScanSlotSize; ++i) EXPECT_EQ(out[i], 0) << i;
  const uint8_t* s1 = out + kScanSlotSize;
  EXPECT_EQ(s1[0], 30);  // the name is cut to 29 characters
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s1 + 2), 29), std::string(29, 'n'));
  EXPECT_EQ(s1[31], 0);
  // With a full 29-character name the terminator sits at 2 + 29 = 31, the address at 32 to 37, the
  // RSSI at 38, the device type at 39 and the class from 40. The fields follow the name directly,
  // so a shorter name moves them forward.
  EXPECT_EQ(s1[32 + 5], 2);
  EXPECT_EQ(static_cast<INT8>(s1[38]), -90);
  EXPECT_EQ(s1[40], 0x7a);

  // Sixteen phones with the longest names: the last slot's content ends before byte 1023 of the
  // list; a buffer guard after the room stays untouched.
  std::vector<tBTAPP_DM_PHONE_REC> many;
  for (int i = 0; i < BTAPP_DM_MAX_PHONES; ++i) many.push_back(Phone(std::string(29, 'p'), static_cast<UINT8>(i), -50, 0x5A020C));
  std::vector<uint8_t> room(kPairingReplySize - 1 + 8, 0xEE);
  ASSERT_EQ(PairingFillScanList(room.data(), kPairingReplySize - 1, many.data(), BTAPP_DM_MAX_PHONES), 16);
  const uint8_t* last = room.data() + 15 * kScanSlotSize;
  EXPECT_EQ(last[0], 30);
  // Offset 37 is the last address byte, which Phone took from the loop index, so 15 proves that
  // the sixteenth phone landed in the last slot.
  EXPECT_EQ(last[29 + 3 + 5], 15);
  for (size_t i = kPairingReplySize - 1; i < room.size(); ++i) EXPECT_EQ(room[i], 0xEE) << i;
}

// ----- Flows -----------------------------------------------------------------------------------------

TEST_F(PairingTest, PairingReturnsTheValueAndTheOutcomeEndsTheItem) {
  std::future<Reply> r = PairUpToBond();
  pairPasskeyCb(123456);
  // A leading 1 says that a value follows, low byte first: 123456 is 0x0001E240, hence 40 e2 01
  // 00.
  EXPECT_EQ(r.get(), Bytes({1, 0x40, 0xe2, 0x01, 0x00}));
  EXPECT_EQ(calls.Take(), (Strings{"SearchCancel", "BondCancel aa:bb:cc:dd:ee:0f", "ForceBond",
                                   "Bond aa:bb:cc:dd:ee:0f", "ForceBond"}));
  // The value was handed over: it is not ready again.
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_PAIRED_PASSKEY"), Bytes({0}));
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_CONFIRM;xxxxtrue"), Bytes({1}));
  EXPECT_EQ(calls.Take(), Strings{"Confirm aa:bb:cc:dd:ee:0f 1"});
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_AUTH_RESULT"), Bytes({0}));
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  AuthDone(other, 0);  // another device's outcome is not ours
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_AUTH_RESULT"), Bytes({0}));
  EXPECT_EQ(host::GetBleTaskState(), 0);  // the item still holds the worker
  AuthDone(kPhone, 1);
  // The first byte says that an outcome is ready and the second is the outcome itself. Reading
  // consumes it, which is why the same request answers 0 a few lines below.
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_AUTH_RESULT"), Bytes({1, 1}));
  EXPECT_TRUE(WorkerIdle());
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_AUTH_RESULT"), Bytes({0}));
  for (const std::string& line : logs.Take()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;
}

TEST_F(PairingTest, AValueOnlyInTheRetryIsReturnedAndStaysReadableOnce) {
  acl_up[BTA_TRANSPORT_BR_EDR] = false;
  std::future<Reply> r = PairUpToBond();
  clock_.Advance(kPairValueMs - 1);
  EXPECT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Forgets the calls of the first attempt, so that the count of two below can only be met by the
  // retry.
  calls.Take();
  clock_.Advance(1);
  EXPECT_TRUE(calls.AwaitCount(2));  // bond cancel, then the new bond
  clock_.AwaitWaiters(2);
  EXPECT_EQ(calls.Take(), (Strings{"BondCancel aa:bb:cc:dd:ee:0f", "Bond aa:bb:cc:dd:ee:0f"}));
  clock_.Advance(kPairRetryValueMs - 1000);
  clock_.AwaitWaiters(2);
  pairPasskeyCb(7);
  EXPECT_EQ(r.get(), Bytes({1, 7, 0, 0, 0}));
  // Unlike a value from the first attempt, one that arrives in the retry can still be fetched once
  // after the pairing's own reply.
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_PAIRED_PASSKEY"), Bytes({1, 7, 0, 0, 0}));
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_PAIRED_PASSKEY"), Bytes({0}));
  EXPECT_TRUE(calls.Contains("ClearRetryOpen"));
}

TEST_F(PairingTest, NoValueInTheRetryAnswersZeroAndTheItemEndsAfterItsHold) {
  acl_up[BTA_TRANSPORT_BR_EDR] = true;  // the retry drops the link first
  std::future<Reply> r = PairUpToBond();
  calls.Take();
  clock_.Advance(kPairValueMs);
  EXPECT_TRUE(calls.AwaitContains("CloseAcl aa:bb:cc:dd:ee:0f 1"));
  clock_.AwaitWaiters(2);
  // The flag falls before the event is delivered, because the flow may ask for the link state as
  // soon as the event wakes it.
  acl_up[BTA_TRANSPORT_BR_EDR] = false;
  LinkDown(kPhone, BTA_TRANSPORT_BR_EDR);
  EXPECT_TRUE(calls.AwaitContains("Bond aa:bb:cc:dd:ee:0f"));
  clock_.AwaitWaiters(2);
  clock_.Advance(kPairRetryValueMs - 1);
  clock_.AwaitWaiters(2);
  EXPECT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock_.Advance(1);
  EXPECT_EQ(r.get(), Bytes({}));
  // The hold began before the pause after the search cancel: 30 s from there.
  EXPECT_EQ(host::GetBleTaskState(), 0);
  clock_.AwaitWaiters(1);
  // Waiting for the link to drop used no virtual time, so the time spent so far is the pause and
  // the two value waits. Adding the remainder brings the total to exactly kPairTaskHoldMs.
  clock_.Advance(kPairTaskHoldMs - kPairSearchCancelMs - kPairValueMs - kPairRetryValueMs);
  EXPECT_TRUE(WorkerIdle());
}

TEST_F(PairingTest, AnItemTheWorkerNeverReachesAnswersZeroAfterThirtySeconds) {
  std::future<Reply> r = Start(kPair);
  clock_.AwaitWaiters(1);
  clock_.Advance(kPairTaskReachMs - 1);
  EXPECT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock_.Advance(1);
  EXPECT_EQ(r.get(), Bytes({}));
  // The flow makes no stack call until the worker has reached its item, so giving up here leaves
  // nothing to undo.
  EXPECT_EQ(calls.Take(), Strings{});
}

TEST_F(PairingTest, StopScanDuringPairingRejectsTheComparisonAndEndsTheItemWithTheRefusal) {
  std::future<Reply> r = PairUpToBond();
  pairPasskeyCb(42);
  EXPECT_EQ(r.get()[0], 1);
  calls.Take();
  EXPECT_EQ(Dispatch("CMD=BT_STOPSCAN"), Bytes({}));
  EXPECT_EQ(calls.Take(), (Strings{"CancelSearch", "Confirm aa:bb:cc:dd:ee:0f 0"}));
  // Refusing the comparison does not release the worker. The item keeps its hold until the stack
  // reports the outcome.
  EXPECT_EQ(host::GetBleTaskState(), 0);
  AuthDone(kPhone, 0);  // the refusal's outcome
  EXPECT_TRUE(WorkerIdle());
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_GET_AUTH_RESULT"), Bytes({1, 0}));
}

TEST_F(PairingTest, ScanListsThePhonesAndASecondScanPushesNoItem) {
  phones = {Phone("Ann", 1, -40, 0x5A020C), Phone("Bo", 2, -60, 0x7A020C)};
  StartWorker();
  std::future<Reply> r = Start("CMD=BT_SCANNING");
  ReachedAndPaused();
  const Reply first = r.get();
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(first[1], 4);
  EXPECT_EQ(first[1 + 64], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[1 + 64 + 2]), 2), "Bo");
  EXPECT_TRUE(PairingScanning());
  phones.push_back(Phone("Cy", 3, -70, 0x5A020C));
  // Runs on the test's own thread, so it must answer without waiting on virtual time. It reuses
  // the item already held: the calls below show a second SearchPhones but no second SearchCancel.
  EXPECT_EQ(Dispatch("CMD=BT_SCANNING")[0], 3);
  EXPECT_EQ(host::BleTaskQueueSize(), 0u);
  EXPECT_EQ(calls.Take(), (Strings{"SearchCancel", "SearchPhones", "SearchPhones"}));
  EXPECT_EQ(Dispatch("CMD=BT_STOPSCAN"), Bytes({}));
  EXPECT_TRUE(WorkerIdle());
  EXPECT_FALSE(PairingScanning());
}

TEST_F(PairingTest, AScanItemEndsAfterItsHoldAndCancelsTheSearch) {
  StartWorker();
  std::future<Reply> r = Start("CMD=BT_SCANNING");
  ReachedAndPaused();
  EXPECT_EQ(r.get(), Bytes({}));
  calls.Take();
  clock_.AwaitWaiters(1);
  // The hold began before the flow's pause, so only the remainder is left. The item then cancels
  // the search itself and pauses once more, which is why the clock has to move a second time
  // before the worker is idle.
  clock_.Advance(kPairTaskHoldMs - kPairSearchCancelMs);
  EXPECT_TRUE(calls.AwaitContains("SearchCancel"));
  clock_.AwaitWaiters(1);
  clock_.Advance(kPairSearchCancelMs);
  EXPECT_TRUE(WorkerIdle());
  EXPECT_FALSE(PairingScanning());
}

TEST_F(PairingTest, UnpairDropsEveryLinkAndRemovesTheRecord) {
  acl_up[BTA_TRANSPORT_BR_EDR] = acl_up[BTA_TRANSPORT_LE] = true;
  hfp_open = true;
  tHFP_OPEN_ADDR_REC hfp = {6, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}};
  BtHfpOpenEventCallback(&hfp);
  std::future<Reply> r = Start(kUnpair);
  // BR/EDR: the hands-free link and the ACL close; the link goes down late, within the wait.
  EXPECT_TRUE(calls.AwaitCount(3));
  clock_.AwaitWaiters(1);
  // Stops one millisecond short of the deadline, so the wait is still pending and it is the
  // link-down event, not a timeout, that ends it.
  clock_.Advance(kPairLinkDownMs - 1);
  acl_up[BTA_TRANSPORT_BR_EDR] = false;
  hfp_open = false;
  LinkDown(kPhone, BTA_TRANSPORT_LE);  // not the awaited type
  LinkDown(kPhone, BTA_TRANSPORT_BR_EDR);
  // LE: the link never drops: three passes of 5 s, then the removal anyway.
  for (int pass = 1; pass <= 3; ++pass) {
    // Totals since the start: three calls for BR/EDR, then three for each LE pass, so 6, 9 and 12.
    // The final Remove and DeleteDevice come after the last pass.
    EXPECT_TRUE(calls.AwaitCount(3 + 3 * pass));
    clock_.AwaitWaiters(1);
    clock_.Advance(kPairLinkDownMs);
  }
  acl_up[BTA_TRANSPORT_LE] = false;
  remove_status = 0;
  EXPECT_EQ(r.get(), Bytes({0}));
  const std::string a = "aa:bb:cc:dd:ee:0f";
  Strings le_pass = {"GattDisconnect " + a, "CloseAcl " + a + " 2", "Remove " + a};
  Strings want = {"HfpClose", "CloseAcl " + a + " 1", "Remove " + a};
  for (int i = 0; i < 3; ++i) want.insert(want.end(), le_pass.begin(), le_pass.end());
  want.push_back("Remove " + a);
  want.push_back("DeleteDevice " + a);
  EXPECT_EQ(calls.Take(), want);
  // The target and the hands-free address are gone: a confirmation confirms nothing.
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_CONFIRM;xxxxtrue"), Bytes({1}));
  EXPECT_EQ(calls.Take(), Strings{});
}

TEST_F(PairingTest, UnpairRefusedOrWithABadAddressAnswersOne) {
  remove_status = 1;
  // With no link up there is nothing to wait for, so the unpair can run on this thread. A refused
  // removal answers 1 and stops before DeleteDevice.
  EXPECT_EQ(Dispatch(kUnpair), Bytes({1}));
  EXPECT_EQ(calls.Take(), Strings{"Remove aa:bb:cc:dd:ee:0f"});
  // Cleared so that the 1 below can only come from the unreadable address and not from a refusal
  // by the stack.
  remove_status = 0;
  EXPECT_EQ(Dispatch("CMD=BT_UNPAIR;xxxxZZ:bb:CC:dd:EE:0F"), Bytes({1}));
  EXPECT_EQ(Dispatch("CMD=BT_PAIRING;xxxx00:00:00:00:00:00"), Bytes({}));
  EXPECT_EQ(calls.Take(), Strings{});
  EXPECT_EQ(host::BleTaskQueueSize(), 0u);
}

TEST_F(PairingTest, ConfirmTakesTheHandsFreeAddressWhenNoTargetAndOnlyTrueAccepts) {
  // The record's first field is the address length. Anything but 6 is ignored, so the confirmation
  // that follows finds no address and makes no stack call, though it still answers 1.
  tHFP_OPEN_ADDR_REC bad = {5, {1, 2, 3, 4, 5, 6}};
  BtHfpOpenEventCallback(&bad);
  EXPECT_EQ(Dispatch("CMD=BT_PAIR_CONFIRM;xxxxtrue"), Bytes({1}));
  EXPECT_EQ(calls.Take(), Strings{});
  tHFP_OPEN_ADDR_REC hfp = {6, {1, 2, 3, 4, 5, 6}};
  BtHfpOpenEventCallback(&hfp);
  // "TRUE" and "trux" are recognised as confirmations but count as a refusal. The reply is 1 in
  // each case and does not tell whether the pairing was accepted.
  for (const char* value : {"true", "false", "TRUE", "trux"}) {
    EXPECT_EQ(Dispatch(std::string("CMD=BT_PAIR_CONFIRM;xxxx") + value), Bytes({1}));
  }
  EXPECT_EQ(calls.Take(), (Strings{"Confirm 01:02:03:04:05:06 1", "Confirm 01:02:03:04:05:06 0",
                                   "Confirm 01:02:03:04:05:06 0", "Confirm 01:02:03:04:05:06 0"}));
}

TEST_F(PairingTest, TheStopEndsAFlowWaitingForTheWorker) {
  std::future<Reply> r = Start(kPair);
  clock_.AwaitWaiters(1);
  // The clock is never advanced here, so it is the close alone that ends the wait. TearDown closes
  // again afterwards, so closing twice has to work.
  PairingClose();
  EXPECT_EQ(r.get(), Bytes({}));
  EXPECT_EQ(calls.Take(), Strings{});
}

}  // namespace
