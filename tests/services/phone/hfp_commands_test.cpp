// The commands of the hands-free command pipe against recording fakes of the stack and the pipes:
// each row is a state, a command text, and the stack calls, pipe work and command-pipe answer it
// must give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "tests/services/phone/hfp_fakes.h"

namespace {

using hfp_test::log_lines;
using hfp_test::pipe_calls;
using hfp_test::stack_calls;
using Strings = std::vector<std::string>;

// Written into both the peer record and connection slot 0 by SetLink, and spelled out in
// kOpenPhone. If one changes, the other and the addresses in the command rows must follow.
constexpr BD_ADDR kPhone = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr char kOpenPhone[] = "Open aa:bb:cc:dd:ee:ff services=0x00600000";

enum class Link { kNone, kUp, kRinging, kInCall };

// One command run against a fresh service. The stack and pipe lists are compared whole, so an
// extra call or a changed order fails the row, and an empty reply means that nothing is answered
// on the command connection.
struct Row {
  const char* name;
  Link link;
  // Of the values used in the rows, only 3 lets a message out on the sender pipe or a client be
  // released from it. With 1 or 2 the same command leaves the pipe list empty.
  int sender_state;
  std::string command;
  Strings stack;
  Strings pipes;
  const char* reply;
  bool diag = false;
};

class HfpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { hfp_test::SetUpService(clock_); }
  void TearDown() override { hfp_test::TearDownService(); }

  // Writes the service's state directly instead of playing open and ring events, so the set-up
  // itself records no stack or pipe calls. Slot 0 belongs to handle 1, which is why the rows
  // expect "Close 1" and "Command 1 ...".
  static void SetLink(Link link) {
    HfpLock lock(hfp_mutex());
    std::memcpy(hfp_peer_addr, kPhone, BD_ADDR_LEN);
    tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[0];
    std::memcpy(c.bd_addr, kPhone, BD_ADDR_LEN);
    // Without a link the phone's address is still in place. The rows that start from kNone
    // therefore test a known but unconnected phone, not an empty record.
    if (link == Link::kNone) return;
    c.is_open = TRUE;
    c.service = BTA_HFP_HS_SERVICE_ID;
    c.call_state = BTUI_HS_ST_CONNECTED;
    if (link == Link::kRinging) {
      // The call state is a set of bits, so ringing is added to connected and does not replace it.
      // The matching indicator is set too, to keep the two records of the call in agreement.
      c.call_state |= BTUI_HS_ST_RINGING;
      c.ind_val[BTUI_HS_IND_CALLSETUP] = 1;
    }
    if (link == Link::kInCall) {
      c.call_state |= BTUI_HS_ST_CALL_ACTIVE;
      c.ind_val[BTUI_HS_IND_CALL] = 1;
    }
  }

  os::VirtualClock clock_;
};

// Calls of the fake other than the MMI posts.
Strings StackCalls() {
  // Take empties the record, so calls left by one row cannot show up in the next.
  Strings out;
  for (const std::string& s : stack_calls.Take()) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix "Mmi".
    if (s.rfind("Mmi", 0) != 0) out.push_back(s);
  }
  return out;
}

TEST_F(HfpCommandTest, EachCommandAsksTheStackAndAnswersWhereItShould) {
  // The dial text is cut to 254 characters, 253 digits and the closing semicolon, so 47 of these
  // 300 digits are lost but the terminator is kept.
  const std::string long_number(300, '7');
  // The command is 25 + 1500 + 1 = 1526 bytes long. Cut to 1023 bytes it keeps 998 digits and
  // loses its final semicolon, and the dial must still come out as 253 digits with a semicolon
  // added.
  const std::string long_command = "CMD=BT_HFP_DIAL_CALL;KEY=" + std::string(1500, '5') + ";";
  // Plain open and close answer through the sender pipe, while their BT_PAIR_ forms answer in the
  // reply. Command names are matched by case, although the hex digits of an address are not.
  // Answer and hang-up report a call status even when there is no call to act on and the stack is
  // not asked.
  const Row rows[] = {
      {"enable", Link::kNone, 3, "CMD=BT_HFP_ENABLE;", {}, {"send CMD=BT_HFP_ENABLE_RES"}, ""},
      {"open", Link::kNone, 3, "CMD=BT_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", {kOpenPhone}, {}, ""},
      {"open upper case", Link::kNone, 3, "CMD=BT_HFP_OPEN;KEY=AA:BB:CC:DD:EE:FF;", {kOpenPhone}, {}, ""},
      {"open while up", Link::kUp, 3, "CMD=BT_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", {}, {"send CMD=BT_HFP_OPEN_RES;KEY=1"}, ""},
      {"open other phone while up", Link::kUp, 3, "CMD=BT_HFP_OPEN;KEY=1:2:3:4:5:6;",
       {"Open 01:02:03:04:05:06 services=0x00600000"}, {}, ""},
      {"pair open while up", Link::kUp, 3, "CMD=BT_PAIR_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", {}, {}, "CMD=BT_HFP_OPEN_RES;KEY=1"},
      {"dial", Link::kUp, 3, "CMD=BT_HFP_DIAL_CALL;KEY=0246;", {"Command 1 11 0246;"}, {}, ""},
      {"dial without number", Link::kUp, 3, "CMD=BT_HFP_DIAL_CALL;", {"Command 1 11 ;"}, {}, ""},
      {"dial cut", Link::kUp, 3, "CMD=BT_HFP_DIAL_CALL;KEY=" + long_number + ";",
       {"Command 1 11 " + std::string(253, '7') + ";"}, {}, ""},
      {"close without link", Link::kNone, 3, "CMD=BT_HFP_CLOSE;", {}, {"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender"}, ""},
      {"close without link, sender waiting", Link::kNone, 2, "CMD=BT_HFP_CLOSE;", {}, {}, ""},
      {"pair close without link", Link::kNone, 3, "CMD=BT_PAIR_HFP_CLOSE;", {}, {}, "CMD=BT_HFP_OPEN_RES;KEY=0"},
      {"close", Link::kUp, 3, "CMD=BT_HFP_CLOSE;", {"Close 1"}, {}, ""},
      {"answer ringing", Link::kRinging, 3, "CMD=BT_HFP_ANSWER_CALL;", {"Command 1 3"}, {"send CMD=BT_HFP_CALL_STATUS_RES;KEY=1"}, ""},
      {"answer nothing", Link::kUp, 3, "CMD=BT_HFP_ANSWER_CALL;", {}, {"send CMD=BT_HFP_CALL_STATUS_RES;KEY=1"}, ""},
      {"answer without sender client", Link::kRinging, 1, "CMD=BT_HFP_ANSWER_CALL;", {"Command 1 3"}, {}, ""},
      {"hang up call", Link::kInCall, 3, "CMD=BT_HFP_HANGUP_CALL;", {"Command 1 8"}, {"send CMD=BT_HFP_CALL_STATUS_RES;KEY=0"}, ""},
      {"hang up incoming", Link::kRinging, 3, "CMD=BT_HFP_HANGUP_CALL;", {"Command 1 8"}, {"send CMD=BT_HFP_CALL_STATUS_RES;KEY=0"}, ""},
      {"hang up nothing", Link::kUp, 3, "CMD=BT_HFP_HANGUP_CALL;", {}, {"send CMD=BT_HFP_CALL_STATUS_RES;KEY=0"}, ""},
      {"status up", Link::kUp, 1, "CMD=BT_GET_HFP_CONNECTION_STATUS;", {}, {}, "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=1"},
      {"status down", Link::kNone, 3, "CMD=BT_GET_HFP_CONNECTION_STATUS;", {}, {}, "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=0"},
      {"reset sender", Link::kNone, 3, "CMD=BT_HFP_RESET_SENDER_PIPE;", {}, {"release sender"}, "CMD=BT_HFP_RESET_SENDER_PIPE;KEY=1"},
      {"reset sender waiting", Link::kNone, 2, "CMD=BT_HFP_RESET_SENDER_PIPE;", {}, {}, "CMD=BT_HFP_RESET_SENDER_PIPE;KEY=1"},
      {"reset report", Link::kNone, 3, "CMD=BT_HFP_RESET_REPORT_PIPE;", {}, {"release report"}, "CMD=BT_HFP_RESET_REPORT_PIPE;KEY=1"},
      {"diag close", Link::kUp, 3, "CMD=DIAG_HFP_CLOSE;", {"Close 1"}, {}, ""},
      {"diag open outside diag mode", Link::kNone, 3, "CMD=DIAG_HFP_OPEN;KEY=1;", {}, {}, ""},
      {"diag open", Link::kNone, 3, "CMD=DIAG_HFP_OPEN;KEY=1;", {"Open 12:34:56:78:9a:bc services=0x00600000"}, {}, "", true},
      {"diag open 0", Link::kNone, 3, "CMD=DIAG_HFP_OPEN;KEY=0;", {}, {}, "", true},
      {"diag open 33", Link::kNone, 3, "CMD=DIAG_HFP_OPEN;KEY=33;", {}, {}, "", true},
      {"lower case", Link::kNone, 3, "CMD=bt_hfp_open;KEY=aa:bb:cc:dd:ee:ff;", {}, {}, ""},
      {"no command", Link::kNone, 3, "KEY=aa:bb:cc:dd:ee:ff;", {}, {}, ""},
      {"1500 bytes", Link::kUp, 3, long_command, {"Command 1 11 " + std::string(253, '5') + ";"}, {}, ""},
  };
  // The diagnostic open takes its address from the inquiry results by a key that counts from one:
  // KEY=1 picks device[0], while KEY=0 and KEY=33 open nothing.
  static constexpr BD_ADDR kInquired = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  std::memcpy(btui_inq_db.device[0].bd_addr, kInquired, BD_ADDR_LEN);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own reset, because a command changes flags and pipe states that the next
    // row would otherwise inherit.
    hfp_test::SetUpService(clock_);
    SetLink(row.link);
    {
      // The inner block releases the lock before the command runs on this same thread. The values
      // are set after the service set-up so that the row's choice is the one in force.
      HfpLock lock(hfp_mutex());
      sender_pipe_state = row.sender_state;
      hfp_diag_mode = row.diag;
    }
    // The pipe loop hands over at most 1023 bytes.
    char text[IPC_COMMAND_BUFFER_SIZE] = {};
    // Copying one byte less than the buffer holds leaves the zero from its initialiser at the end,
    // so even the cut command is a terminated string.
    std::strncpy(text, row.command.c_str(), sizeof text - 1);
    std::string reply;
    // The result is 0 for unknown and ignored commands as well, so it tells a caller nothing about
    // whether the command had an effect.
    EXPECT_EQ(HfpProcessCommand(text, reply), 0);
    EXPECT_EQ(StackCalls(), row.stack);
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
    EXPECT_EQ(reply, row.reply);
  }
}

// The pairing flow waits for the outcome on the command connection; a client on the sender pipe
// hears of a success too.
TEST_F(HfpCommandTest, PairingOpenAnswersItsOutcomeOnTheCommandConnection) {
  struct {
    // Status 5 is not one of the two failures that are retried, so its outcome arrives without any
    // time having to pass.
    int status;
    int sender_state;
    const char* reply;
    // Unlike a failed plain open, the failure row has no "release sender" entry.
    Strings pipes;
  } rows[] = {
      {0, 3, "CMD=BT_HFP_OPEN_RES;KEY=1", {"send CMD=BT_HFP_OPEN_RES;KEY=1"}},
      {0, 1, "CMD=BT_HFP_OPEN_RES;KEY=1", {}},
      // The failure's KEY=0 goes to the sender as well, which stays connected in the pairing flow.
      {5, 3, "CMD=BT_HFP_OPEN_RES;KEY=0", {"send CMD=BT_HFP_OPEN_RES;KEY=0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    hfp_test::SetUpService(clock_);
    {
      HfpLock lock(hfp_mutex());
      sender_pipe_state = row.sender_state;
    }
    // The command blocks this thread until an outcome arrives, so the fake stack has to be told
    // beforehand what to answer. Without an answer the wait would depend on a virtual clock that
    // nobody here advances.
    hfp_test::open_answer_status = row.status;
    std::string reply;
    HfpProcessCommand("CMD=BT_PAIR_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", reply);
    EXPECT_EQ(reply, row.reply);
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
  }
}

TEST_F(HfpCommandTest, PairingOpenWithoutOutcomeAnswersClosedAfterFifteenSeconds) {
  std::string reply;
  // The command needs a thread of its own, since it blocks while this one moves the clock.
  std::thread command([&] { HfpProcessCommand("CMD=BT_PAIR_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", reply); });
  // Time may move only once the command is waiting. An earlier advance would pass before the wait
  // began and push its deadline further out.
  clock_.AwaitWaiters(1);
  clock_.Advance(kHfpPairOpenWaitMs - 1);
  EXPECT_TRUE(reply.empty());
  clock_.Advance(1);
  // The reply belongs to the command thread until it ends, so the final text is compared after the
  // join.
  command.join();
  EXPECT_EQ(reply, "CMD=BT_HFP_OPEN_RES;KEY=0");
}

TEST_F(HfpCommandTest, PairingCloseAnswersWhetherTheLinkWentDown) {
  SetLink(Link::kUp);
  std::string reply;
  std::thread command([&] { HfpProcessCommand("CMD=BT_PAIR_HFP_CLOSE;", reply); });
  // The close must have reached the stack before its event is played, or the event would come
  // ahead of the request it answers.
  ASSERT_TRUE(stack_calls.AwaitCount(1));
  EXPECT_EQ(StackCalls(), Strings{"Close 1"});
  tBTA_HS d = {};
  // The test plays the stack's part here: handle 1 leads the event to slot 0, and its handling
  // wakes the waiting command.
  d.hdr.handle = 1;
  btapp_hs_cback(BTA_HS_CLOSE_EVT, &d);
  command.join();
  EXPECT_EQ(reply, "CMD=BT_HFP_OPEN_RES;KEY=0");
  // The pairing flow keeps the sender client.
  EXPECT_EQ(pipe_calls.Take(), (Strings{"send CMD=BT_HFP_OPEN_RES;KEY=0", "report CMD=BT_HFP_OPEN_RES;KEY=0"}));
}

// A group counts only if a colon follows it, except the sixth, which ends by itself. So "aa:bb:cc"
// yields two groups and drops cc, while text after a sixth group is ignored, even further hex
// digits.
TEST_F(HfpCommandTest, AddressesParseGroupByGroup) {
  struct {
    const char* text;
    BD_ADDR addr;
    BOOLEAN whole;
  } rows[] = {
      {"aa:bb:cc:dd:ee:ff", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, TRUE},
      {"A:B:C:D:E:F", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}, TRUE},
      {"A:B:C:D:E:F tail", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}, TRUE},
      {"aa:bb:cc:dd:ee:ff00", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, TRUE},
      {"aa:bb:zz:dd:ee:ff", {0xaa, 0xbb, 0, 0, 0, 0}, FALSE},
      {"aa:bb:cc", {0xaa, 0xbb, 0, 0, 0, 0}, FALSE},
      {"aa-bb-cc-dd-ee-ff", {0, 0, 0, 0, 0, 0}, FALSE},
      {"", {0, 0, 0, 0, 0, 0}, FALSE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Starting from zero means the groups after a parse error are expected as zero, whether the
    // parser writes them or leaves them alone.
    BD_ADDR addr = {};
    EXPECT_EQ(HfpParseBdAddr(row.text, addr), row.whole);
    // The addresses are arrays, which a direct comparison would compare by location. As text they
    // are compared by content and a failure is readable.
    EXPECT_EQ(hfp_test::Addr(addr), hfp_test::Addr(row.addr));
  }
}

// Client texts reach the log without their numbers and addresses.
TEST_F(HfpCommandTest, TheLogHoldsNoNumberNorAddress) {
  std::string reply;
  HfpProcessCommand("CMD=BT_HFP_OPEN;KEY=aa:bb:cc:dd:ee:ff;", reply);
  HfpProcessCommand("CMD=BT_HFP_DIAL_CALL;KEY=0246;", reply);
  // An unknown command takes a different path from the two above, and its line break checks that
  // client text cannot start a log line of its own.
  HfpProcessCommand("CMD=NOPE;KEY=12:34:56:78:9a:bc;\r\nforged line", reply);
  for (const std::string& line : log_lines.Take()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("aa:bb"), std::string::npos);
    EXPECT_EQ(line.find("0246"), std::string::npos);
    EXPECT_EQ(line.find("12:34"), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // Log lines end in a newline themselves, so only a newline followed by the client's text
    // counts as a failure.
    EXPECT_EQ(line.find("\nforged"), std::string::npos);
  }
}

}  // namespace
