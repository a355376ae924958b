// The hands-free unit's events against recording fakes: HS events and link-down records in,
// entry flags, hands-free flags, stack calls and pipe messages out; the open retry and the ACL wait
// on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "tests/services/phone/hfp_fakes.h"

namespace {

using hfp_test::log_lines;
using hfp_test::pipe_calls;
using hfp_test::stack_calls;
using Strings = std::vector<std::string>;

constexpr BD_ADDR kPhone = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// Differs from the peer address the helpers set, for the case where a link-down record concerns
// some other device.
constexpr BD_ADDR kOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Events go straight into the unit's callbacks on the test's thread, so their immediate effects
// can be checked on the next line. Only the retry and the ACL wait need the clock and the Await
// calls.
class HfpEventTest : public ::testing::Test {
 protected:
  void SetUp() override { hfp_test::SetUpService(clock_); }
  void TearDown() override { hfp_test::TearDownService(); }

  // The state an open command leaves.
  static void OpenAsked() {
    HfpLock lock(hfp_mutex());
    std::memcpy(hfp_peer_addr, kPhone, BD_ADDR_LEN);
    // This flag separates an open that a client asked for from one the phone began. With it a
    // successful open is reported, without it the link is closed again.
    hfp_flags.bOpenFromPC = true;
  }
  // Puts a connected link in place without an open event, so nothing is recorded and no test has
  // to discard the messages of an open first. It leaves the client-request flags unset.
  static void Opened() {
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[0];
    std::memcpy(hfp_peer_addr, kPhone, BD_ADDR_LEN);
    std::memcpy(c.bd_addr, kPhone, BD_ADDR_LEN);
    c.is_open = TRUE;
    c.service = BTA_HFP_HS_SERVICE_ID;
    c.call_state = BTUI_HS_ST_CONNECTED;
  }
  static void OpenEvent(UINT8 status) {
    tBTA_HS d = {};
    // Handles count from one and slots from zero, so handle 1 reaches conn_cb[0], the slot that
    // Opened and Flags use.
    d.open.hdr.handle = 1;
    std::memcpy(d.open.bd_addr, kPhone, BD_ADDR_LEN);
    d.open.service = BTA_HFP_HS_SERVICE_ID;
    d.open.status = status;
    btapp_hs_cback(BTA_HS_OPEN_EVT, &d);
  }
  static void ValueEvent(UINT8 event, const char* text, UINT16 num = 0) {
    tBTA_HS d = {};
    d.val.hdr.handle = 1;
    // The zeroed structure supplies the terminator, because the copy stops one byte before the end
    // of the field.
    std::strncpy(d.val.str, text, sizeof d.val.str - 1);
    d.val.num = num;
    btapp_hs_cback(event, &d);
  }
  // For events where the handle is enough; the other fields stay zero.
  static void HandleEvent(UINT8 event) {
    tBTA_HS d = {};
    d.hdr.handle = 1;
    btapp_hs_cback(event, &d);
  }
  // The length defaults to the valid one, so that only the test of a malformed record has to name
  // it. The reason travels in the record's result field.
  static void LinkDown(const BD_ADDR addr, UINT8 reason, UINT16 len = BTAPP_DM_EVENT_REC_LEN) {
    tBTAPP_DM_EVENT_REC rec = {};
    rec.len = len;
    rec.event = BTA_DM_LINK_DOWN_EVT;
    std::memcpy(rec.bd_addr, addr, BD_ADDR_LEN);
    rec.result = reason;
    HFPBtDmEventCallback(&rec);
  }
  static UINT16 Flags() {
    HfpLock lock(hfp_mutex());
    return btui_hsc_cb.conn_cb[0].call_state;
  }
  // Returns a copy taken under the lock, so a test can look at several flags after the lock is
  // gone.
  static tHFP_FLAGS HfpFlags() {
    HfpLock lock(hfp_mutex());
    return hfp_flags;
  }

  os::VirtualClock clock_;
};

// The open asks for services 0x00600000, but the device is stored with 0x00400000, only one of
// those two bits.
TEST_F(HfpEventTest, ASuccessfulOpenAskedByAClientIsReportedAndRecorded) {
  OpenAsked();
  OpenEvent(BTA_HS_SUCCESS);
  EXPECT_EQ(Flags(), BTUI_HS_ST_CONNECTED);
  EXPECT_TRUE(HfpLinkUp());
  EXPECT_EQ(pipe_calls.Take(), Strings{"send CMD=BT_HFP_OPEN_RES;KEY=1"});
  EXPECT_EQ(stack_calls.Take(),
            (Strings{"Mmi 0x2022", "StoreDevice aa:bb:cc:dd:ee:ff services=0x00400000", "Mmi 0x2025"}));
  // The phone is also remembered as the last gateway in the settings, apart from the device record
  // stored above.
  EXPECT_EQ(hfp_test::Addr(btui_hs_settings.last_ag), "aa:bb:cc:dd:ee:ff");
}

TEST_F(HfpEventTest, APhoneThatOpensByItselfIsClosedAtOnce) {
  {
    // The address is known but the client's request flag stays unset, which shows that being the
    // expected phone is not enough to keep the link.
    HfpLock lock(hfp_mutex());
    std::memcpy(hfp_peer_addr, kPhone, BD_ADDR_LEN);
  }
  OpenEvent(BTA_HS_SUCCESS);
  EXPECT_TRUE(pipe_calls.Take().empty());
  EXPECT_TRUE(stack_calls.Contains("Close 1"));
}

// Status 1 and 2 are retried once, 500 ms later; the second failure tells the client and lets the
// sender client go. Status 2 first forgets the phone's records.
TEST_F(HfpEventTest, AFailedOpenIsRetriedOnceThenReported) {
  struct {
    UINT8 status;
    Strings before_retry;
  } rows[] = {
      {BTA_HS_FAIL_SDP, {"Mmi 0x2025"}},
      {BTA_HS_FAIL_RFCOMM, {"SecDelete aa:bb:cc:dd:ee:ff", "DmRemove aa:bb:cc:dd:ee:ff", "Mmi 0x2025"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.status));
    hfp_test::SetUpService(clock_);
    // A client's request is needed here, as in the service after an open command, since the
    // outcome is owed to that client.
    OpenAsked();
    OpenEvent(row.status);
    EXPECT_EQ(stack_calls.Take(), row.before_retry);
    // The client must hear nothing yet: a KEY=0 now could be followed by KEY=1 from the retry.
    EXPECT_TRUE(pipe_calls.Take().empty());
    // The retry has to be waiting before the clock moves, or its delay would be counted from the
    // later time.
    clock_.AwaitWaiters(1);
    // At 499 of the 500 ms nothing may have been asked of the stack; the last millisecond brings
    // the open.
    clock_.Advance(kHfpOpenRetryMs - 1);
    EXPECT_TRUE(stack_calls.Peek().empty());
    clock_.Advance(1);
    // The retry runs on a thread of its own, so its call has to be awaited after the clock has
    // moved.
    ASSERT_TRUE(stack_calls.AwaitCount(1));
    EXPECT_EQ(stack_calls.Take(), Strings{"Open aa:bb:cc:dd:ee:ff services=0x00600000"});
    // The same failure again, which now ends the attempt: the retry is used up, the client's
    // request is cleared, and a later open by the phone would no longer count as asked for.
    OpenEvent(row.status);
    EXPECT_EQ(pipe_calls.Take(), (Strings{"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender"}));
    EXPECT_TRUE(HfpFlags().bHfpDisconnected);
    EXPECT_FALSE(HfpFlags().bOpenFromPC);
  }
}

// The link that went down with the failed open is not reported while the retry runs: the retried
// open's outcome is the answer.
TEST_F(HfpEventTest, TheLinkDownOfAFailedOpenWaitsForTheRetrysOutcome) {
  OpenAsked();
  OpenEvent(BTA_HS_FAIL_RFCOMM);
  LinkDown(kPhone, 0x16);
  clock_.AwaitWaiters(1);
  clock_.Advance(kHfpOpenRetryMs);
  // Four calls are three from the failure (SecDelete, DmRemove and one Mmi) plus the retried open.
  // A change to the failure's clean-up changes this count.
  ASSERT_TRUE(stack_calls.AwaitCount(4));
  EXPECT_TRUE(pipe_calls.Take().empty());
  OpenEvent(BTA_HS_SUCCESS);
  EXPECT_EQ(pipe_calls.Take(), Strings{"send CMD=BT_HFP_OPEN_RES;KEY=1"});
  // A close here would mean that the failure or the link-down had cleared the client's request,
  // making the retried open look like one the phone began.
  EXPECT_FALSE(stack_calls.Contains("Close"));
}

TEST_F(HfpEventTest, AnOpenFailureOfAnotherKindIsReportedAtOnce) {
  OpenAsked();
  // Status 7 is outside the two retried kinds, so the answer comes without any clock movement.
  OpenEvent(7);
  EXPECT_EQ(pipe_calls.Take(), (Strings{"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender"}));
  // The request flag stays set on this path, in contrast to a failed retry, which clears it.
  EXPECT_TRUE(HfpFlags().bOpenFromPC);
}

TEST_F(HfpEventTest, TheCloseIsReportedOnTheSenderOnlyWhenAClientAskedForIt) {
  struct {
    bool asked;
    Strings pipes;
  } rows[] = {
      {true, {"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender", "report CMD=BT_HFP_OPEN_RES;KEY=0"}},
      {false, {"report CMD=BT_HFP_OPEN_RES;KEY=0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.asked);
    hfp_test::SetUpService(clock_);
    Opened();
    {
      HfpLock lock(hfp_mutex());
      hfp_flags.bCloseFromPC = row.asked;
      // Two extra bits show what a close keeps: the reserved bit must survive it, while the audio
      // bit has to go together with the connected one.
      btui_hsc_cb.conn_cb[0].call_state |= BTUI_HS_ST_RESERVED | BTUI_HS_ST_SCO_OPEN;
    }
    HandleEvent(BTA_HS_CLOSE_EVT);
    // The report pipe hears of the close in both rows, and last. Only the sender's message and the
    // release of its client depend on who asked.
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
    EXPECT_EQ(Flags(), BTUI_HS_ST_IDLE | BTUI_HS_ST_RESERVED);
    EXPECT_FALSE(HfpLinkUp());
  }
}

TEST_F(HfpEventTest, ALostConnectionIsReportedOnTheReportPipe) {
  Opened();
  // KEY=2 sets a lost link apart from an ordinary close, which is reported as KEY=0.
  HandleEvent(BTA_HS_CONN_LOSS_EVT);
  EXPECT_EQ(pipe_calls.Take(), Strings{"report CMD=BT_HFP_OPEN_RES;KEY=2"});
  EXPECT_EQ(Flags(), BTUI_HS_ST_IDLE);
  // One report per client: the next one waits for the next client.
  HandleEvent(BTA_HS_CONN_LOSS_EVT);
  EXPECT_TRUE(pipe_calls.Take().empty());
  // The first report used up the client, so the second finds the pipe unconnected and is dropped
  // with this log line instead of being kept for later.
  EXPECT_TRUE(log_lines.Contains("[HFPServer]reportMessage, report pipe is NOT connected.\n"));
}

TEST_F(HfpEventTest, ARingingCallIsReportedOnceWithItsNumberAndName) {
  struct {
    const char* name;
    const char* contact;
    UINT16 flags;
    UINT8 call_ind;
    Strings pipes;
  } rows[] = {
      {"plain", nullptr, 0, 0, {"send CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME="}},
      {"named", "Ann Lee", 0, 0, {"send CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=Ann Lee"}},
      {"during a call", nullptr, BTUI_HS_ST_CALL_ACTIVE, 1, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hfp_test::SetUpService(clock_);
    Opened();
    {
      HfpLock lock(hfp_mutex());
      btui_hsc_cb.conn_cb[0].call_state |= row.flags;
      btui_hsc_cb.conn_cb[0].ind_val[BTUI_HS_IND_CALL] = row.call_ind;
      // Set beforehand so that the check below proves that the ring clears it, including in the
      // row where the call is ignored.
      hfp_flags.bIsDialFromPC = true;
    }
    // The name comes by a separate path from the number and must be there before the number
    // arrives, because the message is built then.
    if (row.contact != nullptr) ANCSContactNameCallback(row.contact);
    ValueEvent(BTA_HS_RING_EVT, "");
    // The number stands in quotes with its type after the comma, and only the part between the
    // quotes is passed on: "0246",129 becomes PHONE_NUM=0246. The pair is then repeated, as a
    // phone does while it rings, and must not produce a second message.
    ValueEvent(BTA_HS_CLIP_EVT, "\"0246\",129");
    ValueEvent(BTA_HS_RING_EVT, "");
    ValueEvent(BTA_HS_CLIP_EVT, "\"0246\",129");
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
    EXPECT_FALSE(HfpFlags().bIsDialFromPC);
    // The ringing bit is expected only in the rows that start without a call; a second call during
    // an active one must not set it.
    EXPECT_EQ((Flags() & BTUI_HS_ST_RINGING) != 0, row.flags == 0);
    EXPECT_EQ(log_lines.Contains("Ignore second incoming call"), row.call_ind == 1);
    EXPECT_FALSE(log_lines.Contains("0246"));
  }
}

TEST_F(HfpEventTest, TheIndicatorChangeForgetsTheCallersName) {
  Opened();
  // The name is stored first, so the empty result below comes from the indicator event. Otherwise
  // a later caller could be shown under this name.
  ANCSContactNameCallback("Ann Lee");
  ValueEvent(BTA_HS_CIEV_EVT, "2,1");
  EXPECT_EQ(HfpContactName(), "");
}

TEST_F(HfpEventTest, TheLinkDownHookReportsALinkTheCloseEventDoesNot) {
  struct {
    const char* name;
    const BD_ADDR* addr;
    // The reason decides the key: 0x08 gives KEY=2, a lost link, and 0x13 gives KEY=0, a link that
    // was closed.
    UINT8 reason;
    UINT16 len;
    // While the link counts as open the hook stays silent, since the close or loss event reports
    // that case and the client would otherwise hear of it twice.
    bool connected;
    Strings pipes;
  } rows[] = {
      {"time-out", &kPhone, 0x08, 7, false, {"send CMD=BT_HFP_OPEN_RES;KEY=2", "release sender"}},
      {"closed by the phone", &kPhone, 0x13, 7, false, {"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender"}},
      {"another device", &kOther, 0x08, 7, false, {}},
      {"still connected", &kPhone, 0x08, 7, true, {}},
      {"bad record", &kPhone, 0x08, 6, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hfp_test::SetUpService(clock_);
    if (row.connected) {
      Opened();
    } else {
      OpenAsked();
    }
    LinkDown(*row.addr, row.reason, row.len);
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
    // Reported once.
    LinkDown(*row.addr, row.reason, row.len);
    EXPECT_TRUE(pipe_calls.Take().empty());
  }
  // The bad record is the last row, so no further set-up comes between its log line and this
  // check.
  EXPECT_TRUE(log_lines.Contains("[HFPServer]HFPBtDmEventCallback [ERR] Invalid data length\n"));
}

// After a close of a connected link the phone has 3 s to drop its ACL link.
TEST_F(HfpEventTest, APhoneThatKeepsItsAclLinkAfterACloseIsReportedClosedAfterThreeSeconds) {
  struct {
    BOOLEAN acl_up;
    Strings pipes;
  } rows[] = {
      {TRUE, {"send CMD=BT_HFP_OPEN_RES;KEY=0", "release sender"}},
      {FALSE, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.acl_up);
    hfp_test::SetUpService(clock_);
    Opened();
    // Set after the service set-up and before the close, as the wait ends by asking the fake
    // whether the ACL link is still there.
    hfp_test::acl_up = row.acl_up;
    std::string reply;
    // No close event follows, so a message on the pipes can come only from the ACL wait that this
    // command starts.
    HfpProcessCommand("CMD=BT_HFP_CLOSE;", reply);
    EXPECT_EQ(stack_calls.Take(), Strings{"Close 1"});
    clock_.AwaitWaiters(1);
    clock_.Advance(kHfpAclDownWaitMs - 1);
    EXPECT_TRUE(pipe_calls.Peek().empty());
    clock_.Advance(1);
    // The log line shows that the ACL check has run. In the row where the link is gone it is the
    // only sign to wait for, as a message that must not come cannot be awaited.
    ASSERT_TRUE(log_lines.AwaitCount(1));
    while (!log_lines.Contains("isaclup")) log_lines.AwaitCount(log_lines.Peek().size() + 1);
    // The message may follow the log line a little later, so the row that expects one has to wait
    // for it as well.
    if (!row.pipes.empty()) pipe_calls.AwaitCount(row.pipes.size());
    EXPECT_EQ(pipe_calls.Take(), row.pipes);
  }
}

TEST_F(HfpEventTest, TheEnableRegistersTheUnitWithTheConfiguration) {
  // The enable event is handled without data. The unit counts as registered as soon as it has been
  // handled, with no further event from the stack.
  btapp_hs_cback(BTA_HS_ENABLE_EVT, nullptr);
  EXPECT_EQ(stack_calls.Take(), (Strings{"Register services=0x00600000 features=5119 app=3", "Mmi 0x2026"}));
  EXPECT_TRUE(btui_hsc_cb.registered);
}

// Our gateway's first link takes the unit down (deregistered, module disabled); its last close
// brings it back through a new enable, whose event registers it as at the first start.
TEST_F(HfpEventTest, TheUnitTakenDownForTheGatewayIsEnabledAndRegisteredAgain) {
  btapp_hs_cback(BTA_HS_ENABLE_EVT, nullptr);
  // Discards the calls of the first registration, so that the next comparison sees only the
  // deregistration.
  stack_calls.Take();
  btapp_hs_deregister();
  EXPECT_EQ(stack_calls.Take(), (Strings{"Deregister 1", "Disable"}));
  EXPECT_FALSE(btui_hsc_cb.registered);
  // Success means only that the enable was asked for. The registration itself has to wait for the
  // enable event, which the test plays next.
  EXPECT_TRUE(btapp_hs_register());
  EXPECT_EQ(stack_calls.Take(), Strings{"Enable"});
  btapp_hs_cback(BTA_HS_ENABLE_EVT, nullptr);
  EXPECT_EQ(stack_calls.Take(), (Strings{"Register services=0x00600000 features=5119 app=3", "Mmi 0x2026"}));
  EXPECT_TRUE(btui_hsc_cb.registered);
}

TEST_F(HfpEventTest, TheServiceLevelConnectionTurnsNoiseReductionOffAndAnswersARingingCall) {
  Opened();
  {
    HfpLock lock(hfp_mutex());
    // Ringing is what brings "Command 1 3", the same stack call that the answer command makes,
    // into the expected list.
    btui_hsc_cb.conn_cb[0].call_state |= BTUI_HS_ST_RINGING;
  }
  tBTA_HS d = {};
  d.conn.hdr.handle = 1;
  d.conn.peer_features = 0x0002;
  btapp_hs_cback(BTA_HS_CONN_EVT, &d);
  // The configuration asks for the enhanced call status: the call list is asked for at once.
  EXPECT_EQ(stack_calls.Take(), (Strings{"Command 1 12", "Command 1 17", "Command 1 3", "Mmi 0x2029"}));
  EXPECT_EQ(btui_hsc_cb.conn_cb[0].peer_features, 0x0002);
}

TEST_F(HfpEventTest, TheSenderDropsMessagesWithoutAClientAndLogsIncomingCallsWithoutTheirNumber) {
  {
    HfpLock lock(hfp_mutex());
    sender_pipe_state = HFP_PIPE_WAITING;
  }
  // The result is 0 although the message was dropped, so a caller cannot read delivery from it.
  EXPECT_EQ(sendMessage(kHfpCallStatusActive), 0);
  EXPECT_TRUE(pipe_calls.Take().empty());
  EXPECT_TRUE(log_lines.Contains("[HFPServer]sendMessage, sender pipe is NOT connected.\n"));
  {
    HfpLock lock(hfp_mutex());
    sender_pipe_state = HFP_PIPE_CONNECTED;
  }
  // Clears the log of the dropped message, since the next check compares the whole log with a
  // single line.
  log_lines.Take();
  // An incoming call is logged only up to its first semicolon. The number and the name come after
  // it and are replaced by the (PII) mark.
  sendMessage("CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=Ann");
  EXPECT_EQ(log_lines.Take(),
            Strings{"[HFPServer]sendMessage, Send result: CMD=BT_HFP_INCOMING_CALL_RES; (PII)\n"});
}

}  // namespace
