// The call model behind the audio gateway: every row drives the real gateway module with the
// unit's AT lines (and the phone network's events) and compares the exact lines the unit gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_ag.h"
#include "host/btui_cfg.h"
#include "tests/app/profiles/ag_app_fixture.h"

namespace {

using namespace agtest;

// A unit with three-way calling, enhanced call control and volume control.
constexpr UINT16 kUnitFeatures = 0x0156;

// One exchange of a dialogue. The rows of a case share a connection and a call list, so each want
// depends on the rows before it. It holds the answer and the unasked +CIEV lines together, in the
// exact order they are written.
struct Step {
  std::string in;  // an AT line, or "phone <event> [number]" from the network side
  std::string want;
};

std::string L(const std::string& line) { return "\r\n" + line + "\r\n"; }
const std::string OK = L("OK");
std::string Err(int code) { return L(Fmt("+CME ERROR: %d", code)); }

class AgCallTest : public AgAppTest {
 protected:
  // The unit is connected, with extended errors and waiting-call lines on. The gateway opens no
  // voice links here: the rows compare the call lines alone.
  void Up(UINT16 features = kUnitFeatures) {
    // Set before Start, so that the gateway already comes up with it.
    btui_cfg.ag_features |= BTA_AG_FEAT_NOSCO;
    Start();
    Connect(features, "AT+NREC=0");
    Settle();
    Cmd("AT+CMEE=1");
    Cmd("AT+CCWA=1");
    // Reads away what the connection and the two set-up commands wrote, so that the first row
    // compares only its own lines.
    Written();
  }
  // "phone incoming N" and "phone waiting N" add the network's call N; "phone hangup I" drops
  // call id I first, as the far end went; the others are bare phone events.
  std::string Phone(const std::string& what) {
    // The search starts at 6, just past "phone ". For "phone incoming 0468" the second space is at
    // 14, which gives the event "incoming" and the number "0468"; "phone alert" has no second
    // space and leaves the number empty.
    const size_t sp = what.find(' ', 6);
    const std::string ev = what.substr(6, sp == std::string::npos ? std::string::npos : sp - 6);
    const std::string num = sp == std::string::npos ? "" : what.substr(sp + 1);
    UINT8 event = 0;
    if (ev == "incoming") event = BTUI_AG_EVT_INCOMING;
    if (ev == "waiting") event = BTUI_AG_EVT_WAITING;
    if (ev == "alert") event = BTUI_AG_EVT_REMOTE_ALERT;
    if (ev == "hangup") event = BTUI_AG_EVT_REMOTE_HANGUP;
    if (ev == "busy") event = BTUI_AG_EVT_BUSY;
    InBtu([&] {
      // The call leaves the list before the event goes in, so the event is handled against the
      // calls that remain. A hangup row must carry a call id, because stoi throws on an empty
      // string.
      if (event == BTUI_AG_EVT_REMOTE_HANGUP) {
        btui_ag_drop_call(static_cast<UINT8>(std::stoi(num)));
      } else if (!num.empty()) {
        tBTUI_AG_CALL* p = btui_ag_get_free_call();
        // A failed assertion returns from this lambda only: the event is not sent, and Phone still
        // returns whatever was written.
        ASSERT_NE(p, nullptr);
        p->in_use = 1;
        p->call_id = btui_ag_get_new_call_id();
        // Ringing and waiting calls are stored with the same state. AT+CLCC tells them apart by
        // the active calls: status 4 with none, 5 beside an active one.
        p->state = BTUI_AG_CALL_INCOMING;
        p->direction = 1;
        std::snprintf(p->number, sizeof(p->number), "%s", num.c_str());
        // Reported as type 129 in the +CLIP, +CCWA and +CLCC lines.
        p->type = BTUI_AG_NUM_NATIONAL;
      }
      btui_ag_proc_call_event(1, event, 0);
    });
    return Written();
  }
  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.in);
      // rfind with position 0 can match only at the start of the string, so this is a prefix test;
      // any other text goes to the gateway as the unit's own line.
      const std::string got = s.in.rfind("phone ", 0) == 0 ? Phone(s.in) : Cmd(s.in);
      // A mismatch does not stop the run, so one wrong row can make the later rows of the same
      // case fail as well.
      EXPECT_EQ(got, s.want);
    }
  }
};

TEST_F(AgCallTest, DialledCallsGoFromDiallingToConnectedAndEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the +CIEV lines indicator 1 is the call (1 while one is up), 2 is the call setup (1
  // incoming, 2 dialling, 3 alerting, 0 none) and 7 is the held calls. In +CLCC the first fields
  // are index, direction (0 dialled, 1 received) and status, and the fifth is the conference mark;
  // a number with a leading plus has type 145, others 129.
  const Case cases[] = {
      {"dial, alert, hang up",
       {{"ATD0246;", OK + L("+CIEV: 2,2")},
        {"AT+CLCC", L("+CLCC: 1,0,2,0,0,\"0246\",129") + OK},
        {"phone alert", L("+CIEV: 2,3") + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
        {"AT+CLCC", L("+CLCC: 1,0,0,0,0,\"0246\",129") + OK},
        {"AT+CHUP", OK + L("+CIEV: 1,0")},
        {"AT+CLCC", OK}}},
      {"an international number",
       {{"ATD+4930123;", OK + L("+CIEV: 2,2")}, {"AT+CLCC", L("+CLCC: 1,0,2,0,0,\"+4930123\",145") + OK}}},
      {"memory dial takes the entry's stored number",
       {{"ATD>1;", OK + L("+CIEV: 2,2")}, {"AT+CLCC", L("+CLCC: 1,0,2,0,0,\"5550111\",129") + OK}}},
      {"memory dial of four characters", {{"ATD>1234;", OK + L("+CIEV: 2,2")}}},
      {"memory dial of five characters", {{"ATD>12345;", Err(0)}, {"AT+CLCC", OK}}},
      {"memory dial of none", {{"ATD>;", Err(0)}}},
      {"redial", {{"AT+BLDN", OK + L("+CIEV: 2,2")}, {"AT+CLCC", L("+CLCC: 1,0,2,0,0,\"5550111\",129") + OK}}},
      {"a second dial while one is dialling", {{"ATD0246;", OK + L("+CIEV: 2,2")}, {"ATD0357;", Err(0)}}},
      {"the far end is busy",
       {{"ATD0246;", OK + L("+CIEV: 2,2")},
        {"phone busy", L("+CIEV: 2,3") + L("BUSY") + L("+CIEV: 2,0")},
        {"AT+CLCC", L("+CLCC: 1,0,2,0,0,\"0246\",129") + OK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty call list, as its rows count calls from index 1. Some cases end
    // with a call still dialling, so the restart and the Disconnect below must clear it.
    Up();
    Run(c.steps);
    Disconnect();
  }
}

TEST_F(AgCallTest, IncomingCallsRingAndAreAnsweredOrRejected) {
  btui_cfg.ag_features &= ~BTA_AG_FEAT_INBAND;  // the ring goes without a voice link
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Answering raises indicator 1 before it clears the setup indicator. The rejected call was never
  // up, so only the setup indicator changes. A call put on hold by AT+BTRH=0 is reported as 0 by
  // the query until AT+BTRH=1 takes it; after that the query gets a bare OK.
  const Case cases[] = {
      {"answered, then ended by the far end",
       {{"phone incoming 0468", L("+CIEV: 2,1") + L("RING") + L("+CLIP: \"0468\",129")},
        {"AT+CLCC", L("+CLCC: 1,1,4,0,0,\"0468\",129") + OK},
        {"ATA", OK + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
        {"AT+CLCC", L("+CLCC: 1,1,0,0,0,\"0468\",129") + OK},
        {"phone hangup 1", L("+CIEV: 1,0")},
        {"AT+CLCC", OK}}},
      {"rejected", {{"phone incoming 0468", L("+CIEV: 2,1") + L("RING") + L("+CLIP: \"0468\",129")},
                    {"AT+CHUP", OK + L("+CIEV: 2,0")},
                    {"AT+CLCC", OK}}},
      {"put on hold by the unit, then taken",
       {{"phone incoming 0468", L("+CIEV: 2,1") + L("RING") + L("+CLIP: \"0468\",129")},
        {"AT+BTRH=0", L("+BTRH: 0") + OK + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
        {"AT+BTRH?", L("+BTRH: 0") + OK},
        {"AT+BTRH=1", L("+BTRH: 1") + OK},
        {"AT+BTRH?", OK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Up();
    Run(c.steps);
    Disconnect();
  }
}

TEST_F(AgCallTest, ThreeWayCallingHoldsSwapsJoinsAndReleases) {
  btui_cfg.ag_features &= ~BTA_AG_FEAT_INBAND;
  // The common start of the cases below: call 1 is active and call 2 waits. Run compares these
  // rows too, so a fault here shows up in every case.
  const std::vector<Step> active = {
      {"ATD0246;", OK + L("+CIEV: 2,2")},
      {"phone alert", L("+CIEV: 2,3") + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
      {"phone waiting 0357", L("+CCWA: \"0357\",129") + L("+CIEV: 2,1")},
      {"AT+CLCC", L("+CLCC: 1,0,0,0,0,\"0246\",129") + L("+CLCC: 2,1,5,0,0,\"0357\",129") + OK},
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // AT+CHLD=2 swaps the calls: the first one answers call 2 and holds call 1, the next one
  // reverses them and sends 7,1 again although the value is unchanged. With a second digit the
  // command names a call: 11 ends call 1, and call 2 keeps its index. Call 1 must be active for
  // that, so 11 is refused once CHLD=2 has held it.
  const Case cases[] = {
      {"CHLD=2 answers the waiting call and holds the active one in one step",
       {{"AT+CHLD=2", OK + L("+CIEV: 2,0") + L("+CIEV: 7,1")},
        {"AT+CLCC", L("+CLCC: 1,0,1,0,0,\"0246\",129") + L("+CLCC: 2,1,0,0,0,\"0357\",129") + OK},
        {"AT+CHLD=2", OK + L("+CIEV: 7,1")},
        {"AT+CLCC", L("+CLCC: 1,0,0,0,0,\"0246\",129") + L("+CLCC: 2,1,1,0,0,\"0357\",129") + OK},
        {"AT+CHLD=3", OK + L("+CIEV: 7,0")},
        {"AT+CLCC", L("+CLCC: 1,0,0,0,1,\"0246\",129") + L("+CLCC: 2,1,0,0,1,\"0357\",129") + OK},
        {"AT+CHLD=11", OK},
        {"AT+CLCC", L("+CLCC: 2,1,0,0,0,\"0357\",129") + OK}}},
      {"CHLD=1 ends the active call and answers the waiting one",
       {{"AT+CHLD=1", OK + L("+CIEV: 2,0")}, {"AT+CLCC", L("+CLCC: 2,1,0,0,0,\"0357\",129") + OK}}},
      {"CHLD=0 turns the waiting call away",
       {{"AT+CHLD=0", OK + L("+CIEV: 2,0")}, {"AT+CLCC", L("+CLCC: 1,0,0,0,0,\"0246\",129") + OK}}},
      {"CHLD=4 ends every call", {{"AT+CHLD=4", OK + L("+CIEV: 1,0") + L("+CIEV: 2,0")}, {"AT+CLCC", OK}}},
      {"an index no call carries", {{"AT+CHLD=15", Err(21)}, {"AT+CHLD=23", Err(21)}}},
      {"an index of a call that is not active", {{"AT+CHLD=2", OK + L("+CIEV: 2,0") + L("+CIEV: 7,1")},
                                                  {"AT+CHLD=11", Err(21)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Up();
    Run(active);
    Run(c.steps);
    Disconnect();
  }
}

TEST_F(AgCallTest, AFourthCallIsRefusedAndTheListKept) {
  Up();
  // Dialling beside an active call first holds it (7,2: held calls only), then reports the setup;
  // the alert makes the new call active (7,1: held and active). After the third dial, calls 1 and
  // 2 are both held and so carry the conference mark, while call 3 is active alone and does not.
  // Dial and redial are then both refused, and the list still shows the same three calls.
  Run({{"ATD0246;", OK + L("+CIEV: 2,2")},
       {"phone alert", L("+CIEV: 2,3") + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
       {"ATD0357;", OK + L("+CIEV: 7,2") + L("+CIEV: 2,2") + L("+CIEV: 2,3")},
       {"phone alert", L("+CIEV: 2,0") + L("+CIEV: 7,1")},
       {"ATD0468;", OK + L("+CIEV: 7,2") + L("+CIEV: 2,2") + L("+CIEV: 2,3")},
       {"phone alert", L("+CIEV: 2,0") + L("+CIEV: 7,1")},
       {"ATD0579;", Err(0)},
       {"AT+BLDN", Err(0)},
       {"AT+CLCC", L("+CLCC: 1,0,1,0,1,\"0246\",129") + L("+CLCC: 2,0,1,0,1,\"0357\",129") +
                       L("+CLCC: 3,0,0,0,0,\"0468\",129") + OK}});
}

TEST_F(AgCallTest, QueriesAndOtherCommandsGetTheirAnswers) {
  btui_cfg.ag_features |= BTA_AG_FEAT_UNAT;  // unknown commands reach the model
  Up();
  // The third and fourth rows read the state without a call: in the +CIND answer the first, second
  // and seventh values, those of the call, setup and held indicators, are 0. The text row must
  // follow AT+CMGS, whose message text ends with Ctrl-Z.
  Run({{"AT+COPS?", L("+COPS: 1,0,\"Corvane Net\"") + OK},
       {"AT+CNUM", L("+CNUM: ,\"5550100\",129,,4") + OK},
       {"AT+BINP=1", L("+BINP: \"5550142\"") + OK},
       {"AT+CIND?", L("+CIND: 0,0,1,3,0,3,0,0") + OK},
       {"AT+BTRH?", OK},
       {"AT+BIEV=1,1", OK},
       {"AT+BIEV=1,7", OK},  // answered once, by the module
       {"AT+NREC=0", OK},
       {"AT+VTS=5", OK},
       {"AT+CGMI", L("Corvane") + OK},
       {"AT+CLIR=0", OK},
       {"AT+CMGS=\"0246\"", OK},
       {"Hello\x1A", OK},
       {"AT+XYZ", Err(4)}});
}

TEST_F(AgCallTest, WithoutThreeWayCallingASecondDialIsRefused) {
  // Cleared before Up, so that the gateway starts without the feature. The second dial then gets
  // error 4, not the 0 given when the list is full.
  btui_cfg.ag_features &= ~BTA_AG_FEAT_3WAY;
  Up();
  Run({{"ATD0246;", OK + L("+CIEV: 2,2")},
       {"phone alert", L("+CIEV: 2,3") + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
       {"ATD0357;", Err(4)},
       {"AT+CLCC", L("+CLCC: 1,0,0,0,0,\"0246\",129") + OK}});
}

TEST_F(AgCallTest, ADialErrorSetOnThePhoneAnswersOnlyLate) {
  Up();
  btapp_ag_cb.atd_err_code = 30;
  btapp_ag_cb.atd_err_timer = 2;
  // With an error code set, the dial gets neither OK nor an error at once; the delay of 2 is
  // loaded into the timer entry checked below.
  EXPECT_EQ(Cmd("ATD0246;"), "");
  EXPECT_EQ(btapp_ag_cb.tle.ticks, 2);
  EXPECT_EQ(btapp_ag_cb.tle.param, 1u);
  EXPECT_EQ(btui_ag_get_free_call(), &btui_ag_call_ent[0]);  // no call was made
  // The application task's timer list expires the entry.
  OnApp([] { btapp_ag_cb.tle.p_cback(&btapp_ag_cb.tle); });
  // Lets the callback's error line reach the unit before it is read.
  Settle();
  EXPECT_EQ(Written(), Err(30));
}

TEST_F(AgCallTest, VoiceRecognitionDuringACallChangesNothing) {
  Up();
  Run({{"ATD0246;", OK + L("+CIEV: 2,2")},
       {"phone alert", L("+CIEV: 2,3") + L("+CIEV: 1,1") + L("+CIEV: 2,0")},
       {"AT+BVRA=1", Err(3)}});
  // The error answer alone would not show whether the state was changed before the refusal, so the
  // flag and the call state are checked directly.
  EXPECT_EQ(btapp_ag_cb.inst[0].vr, 0);
  EXPECT_EQ(btapp_ag_cb.call_state, BTAPP_AG_CALL_ACTIVE);
}

TEST_F(AgCallTest, ALongNumberIsCutAndTheCallListStaysInBounds) {
  Up();
  const std::string digits(200, '7');
  EXPECT_EQ(Cmd("ATD" + digits + ";"), OK + L("+CIEV: 2,2"));
  // Comparing whole strings checks the terminator as well: the entry must hold exactly
  // BTUI_AG_NUM_LEN digits and end there.
  EXPECT_EQ(std::string(btui_ag_call_ent[0].number), digits.substr(0, BTUI_AG_NUM_LEN));
}

TEST_F(AgCallTest, TheHeadsetButtonDialsAnswersAndEnds) {
  btui_cfg.ag_features &= ~BTA_AG_FEAT_INBAND;
  // The button as a headset presses it (the module answered its OK already).
  auto press = [&] {
    InBtu([] {
      tBTA_AG data{};
      data.val.hdr.handle = 1;
      data.val.num = 200;
      btapp_ag_cback(BTA_AG_AT_CKPD_EVT, &data);
    });
    return Written();
  };
  Up();
  EXPECT_EQ(press(), L("+CIEV: 2,2"));  // no call: the stored number is dialled
  EXPECT_EQ(Cmd("AT+CLCC"), L("+CLCC: 1,0,2,0,0,\"5550111\",129") + OK);
  // Empties the list, so that the next press finds a ringing call and the incoming call gets index
  // 1 again. The dialled call never became active, so indicator 1 stays silent.
  EXPECT_EQ(Cmd("AT+CHUP"), OK + L("+CIEV: 2,0"));
  EXPECT_EQ(Phone("phone incoming 0468"), L("+CIEV: 2,1") + L("RING") + L("+CLIP: \"0468\",129"));
  EXPECT_EQ(press(), L("+CIEV: 1,1") + L("+CIEV: 2,0"));  // a ringing call is answered
  EXPECT_EQ(Cmd("AT+CLCC"), L("+CLCC: 1,1,0,0,0,\"0468\",129") + OK);
}

TEST(AgCallModel, ListHelpersFollowTheirRules) {
  struct Status {
    UINT8 state, active, want;
  };
  // Only an incoming call's status depends on the active count. An unknown state such as 9 gives
  // 0, the same value as an active call.
  for (const Status& s : {Status{BTUI_AG_CALL_INCOMING, 0, 4}, Status{BTUI_AG_CALL_INCOMING, 1, 5},
                          Status{BTUI_AG_CALL_OUTGOING, 0, 2}, Status{BTUI_AG_CALL_ACTIVE, 1, 0},
                          Status{BTUI_AG_CALL_HELD, 0, 1}, Status{9, 0, 0}}) {
    EXPECT_EQ(btui_ag_clcc_status(s.state, s.active), s.want) << int(s.state) << " " << int(s.active);
  }
  struct Mpty {
    UINT8 state, active, held, want;
  };
  // A call is marked as part of a conference when more than one call shares its state: two active
  // or two held. One active beside one held is not a conference, and an incoming call is never
  // marked, whatever the counts.
  for (const Mpty& m : {Mpty{BTUI_AG_CALL_ACTIVE, 1, 1, 0}, Mpty{BTUI_AG_CALL_ACTIVE, 2, 0, 1},
                        Mpty{BTUI_AG_CALL_HELD, 1, 1, 0}, Mpty{BTUI_AG_CALL_HELD, 0, 2, 1},
                        Mpty{BTUI_AG_CALL_INCOMING, 2, 2, 0}}) {
    EXPECT_EQ(btui_ag_clcc_mpty(m.state, m.active, m.held), m.want) << int(m.state);
  }
  struct Memdial {
    const char* text;
    BOOLEAN want;
  };
  // Text without a leading > is no memory dial and passes. After the >, one to four characters are
  // allowed, counted up to the semicolon or the end of the string.
  for (const Memdial& m : {Memdial{"0246;", TRUE}, Memdial{">1;", TRUE}, Memdial{">1234", TRUE},
                           Memdial{">12345;", FALSE}, Memdial{">;", FALSE}, Memdial{">", FALSE}}) {
    EXPECT_EQ(btui_ag_check_memdial(m.text), m.want) << m.text;
  }
  // Five digits and the terminator: the limit passed to the copy does not count the terminator.
  char out[6];
  btui_ag_copy_number(out, "0123456789", 5);
  EXPECT_STREQ(out, "01234");
  // The copy stops at the semicolon. The buffer still holds 01234 from before, so the result is
  // right only if a terminator is written after 01.
  btui_ag_copy_number(out, "01;23", 5);
  EXPECT_STREQ(out, "01");
}

TEST_F(AgAppTest, TheDefaultDeviceIsMarkedOnOneSavedRecordOnly) {
  for (int i = 0; i < 3; ++i) {
    tBTUI_REM_DEVICE& d = btui_device_db.device[i];
    d = {};
    d.in_use = 1;
    d.bd_addr[5] = static_cast<UINT8>(i + 1);
  }
  // Another record starts out marked, so the test also proves that the old mark is removed.
  btui_device_db.device[0].is_default_ag = 1;
  OnApp([] { btapp_ag_set_default_device(&btui_device_db.device[2]); });
  Settle();
  EXPECT_EQ(btui_device_db.device[0].is_default_ag, 0);
  EXPECT_EQ(btui_device_db.device[1].is_default_ag, 0);
  EXPECT_EQ(btui_device_db.device[2].is_default_ag, 1);
  // The database is global, so all its records are cleared to keep these three out of later tests.
  for (tBTUI_REM_DEVICE& d : btui_device_db.device) d = {};
}

}  // namespace
