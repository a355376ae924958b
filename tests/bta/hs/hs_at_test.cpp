// The AT layer against the scripted gateway: the set-up sequence byte for byte, answers and
// unsolicited results, the send queue and its timer, and client texts that must not become
// commands of their own.
#include <random>

#include "tests/bta/hs/hs_fixture.h"

namespace hstest {
namespace {

// One round of a dialogue as Run plays it: the answer goes in first, then both what A wrote and
// what it reported are compared.
struct Exchange {
  std::vector<std::string> answer;  // result lines the gateway sends
  std::string next;                 // the one command A writes then ("" none)
  std::vector<std::string> events;  // what A reports meanwhile
};

class HsAtTest : public HsFixture {
 protected:
  // Plays the rounds in order on one connection, so each depends on the state the earlier ones
  // left. Whole vectors are compared: a second command, a missing one or an extra event fails the
  // round.
  void Run(const std::vector<Exchange>& script) {
    for (const Exchange& x : script) {
      // Labels a failure with the round's last answer line. A round without an answer needs its
      // own label because back() on an empty vector is undefined.
      const std::string where = x.answer.empty() ? "start" : x.answer.back();
      Drain();
      for (const std::string& l : x.answer) Answer({l});
      if (x.next.empty()) {
        EXPECT_TRUE(fake().written.empty()) << where;
      } else {
        EXPECT_EQ(fake().written, std::vector<std::string>{x.next}) << where;
      }
      EXPECT_EQ(EventLog::Take(), x.events) << where;
    }
  }
};

// Walks the longest set-up here. Each "OK" releases the next command, while the result line before
// it is at most reported. CONN comes only after the "OK" to AT+CMEE=1, once the whole sequence is
// through.
TEST_F(HsAtTest, SetUpWithAFullGatewaySendsOneCommandPerAnswer) {
  Register();
  // The open is done in single steps so that the SDP request can be checked before it is answered.
  OnApp([] { BTA_HsOpen(1, kGw, 0x22, kHfp | kHsp); });
  Settle();
  EXPECT_TRUE(Has(fake().calls, "sdp 111f len=450 attrs=0001,0004,0009,0311"));
  CompleteSdp(SDP_SUCCESS);
  Drain();
  ConnectClient();
  // 406 is 0x0196, the feature mask that the rows further down also use as their default.
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+BRSF=406\r"});
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 svc=22 st=0"});
  // "+BRSF: 2025" raises no event of its own. The number comes back in the last round, as 2025 is
  // 0x07E9 and CONN prints it in hex.
  Run({
      {{"+BRSF: 2025", "OK"}, "AT+BAC=1,2\r", {}},
      {{"OK"}, "AT+CIND=?\r", {}},
      {{"+CIND: (\"call\",(0,1))", "OK"}, "AT+CIND?\r", {"CIND ' (\"call\",(0,1))'"}},
      {{"+CIND: 0,0,1,4,0,3,0,0", "OK"}, "AT+CMER=3,0,0,1\r", {"CIND ' 0,0,1,4,0,3,0,0'"}},
      {{"OK"}, "AT+CHLD=?\r", {}},
      {{"+CHLD: (0,1,2,3)", "OK"}, "AT+BIND=1\r", {"CHLD ' (0,1,2,3)'"}},
      {{"OK"}, "AT+BIND=?\r", {}},
      {{"+BIND: (1)", "OK"}, "AT+BIND?\r", {"BIND ' (1)'"}},
      {{"+BIND: 1,1", "OK"}, "AT+VGM=7\r", {"BIND ' 1,1'"}},
      {{"OK"}, "AT+VGS=9\r", {}},
      {{"OK"}, "AT+CLIP=1\r", {}},
      {{"OK"}, "AT+CCWA=1\r", {}},
      {{"OK"}, "AT+COPS=3,0\r", {}},
      {{"OK"}, "AT+CMEE=1\r", {}},
      {{"OK"}, "", {"CONN 07e9"}},
  });
  // The gateway named only indicator 1 and its "+BIND: 1,1" enabled it, so the first slot is
  // filled and the second keeps id 0.
  EXPECT_EQ(bta_hs_cb.scb[0].hf_ind[0].ind_id, 1u);
  EXPECT_EQ(bta_hs_cb.scb[0].hf_ind[0].is_enable, 1);
  EXPECT_EQ(bta_hs_cb.scb[0].hf_ind[1].ind_id, 0u);
  // The indicator the gateway enabled can now be sent.
  Command16(BTA_HS_BIEV_CMD, 1);
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+BIEV=1,1\r"});
}

// Two connections on one registration. On the first, AT+CMER is followed directly by AT+VGM, and
// CONN is reported as AT+CCWA=1 goes out instead of after its answer; the final "OK" must bring
// neither a command nor a second CONN.
TEST_F(HsAtTest, OldGatewaysEndTheSetUpEarlyAndBrsfFeedsTheNextStep) {
  // An HFP 1.0 gateway: no codec, three-way or indicator steps, and no COPS or CMEE.
  fake().records = {{0x111F, 5, 0, 0x0100}};
  Register();
  Open();
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+BRSF=406\r"});
  EventLog::Take();
  Run({
      {{"+BRSF: 0", "OK"}, "AT+CIND=?\r", {}},
      {{"OK"}, "AT+CIND?\r", {}},
      {{"OK"}, "AT+CMER=3,0,0,1\r", {}},
      {{"OK"}, "AT+VGM=7\r", {}},
      {{"OK"}, "AT+VGS=9\r", {}},
      {{"OK"}, "AT+CLIP=1\r", {}},
      {{"OK"}, "AT+CCWA=1\r", {"CONN 0000"}},
      {{"OK"}, "", {}},
  });
  Drain();
  // The gateway's "+BRSF:" decides step 1 even when its record said nothing of codecs.
  fake().records = {{0x111F, 5, 0, 0x0107}};
  // The new record must be in place before the second Open, which looks it up again. The port's
  // closed event is fed in by hand between the close and that open.
  OnApp([] { BTA_HsClose(1); });
  Settle();
  PortEvent(ConnHandle(), PORT_CLOSED);
  Open();
  // Discards what the close and the second open reported, so that the next round sees only its own
  // events.
  EventLog::Take();
  Run({{{"+BRSF: 871", "OK"}, "AT+BAC=1,2\r", {}}});
  // The record gave features 0 and "+BRSF:" replaced them. 871 is 0x0367, which contains 0x0200,
  // the codec negotiation bit, hence the AT+BAC above.
  EXPECT_EQ(bta_hs_cb.scb[0].peer_features, 871);
}

// One row per behaviour, on a connection whose set-up is done.
struct Step {
  // The kind decides which fields count: kCmd reads code, kCmdNum code and num, kCmdText code and
  // text, kRx text and frame, and kWaitMs takes num as milliseconds.
  enum Kind { kCmd, kCmdNum, kCmdText, kRx, kWaitMs } kind;
  UINT8 code = 0;
  UINT16 num = 0;
  std::string text;
  size_t frame = 0;
};
Step Cmd(UINT8 code) { return {Step::kCmd, code, 0, "", 0}; }
Step CmdNum(UINT8 code, UINT16 num) { return {Step::kCmdNum, code, num, "", 0}; }
Step CmdText(UINT8 code, const std::string& t) { return {Step::kCmdText, code, 0, t, 0}; }
// Adds the CR LF that surrounds a result line; Raw does not, so a row can leave a line unfinished
// or put several into one read.
Step Line(const std::string& l, size_t frame = 0) { return {Step::kRx, 0, 0, "\r\n" + l + "\r\n", frame}; }
Step Raw(const std::string& bytes) { return {Step::kRx, 0, 0, bytes, 0}; }
Step Wait(UINT16 ms) { return {Step::kWaitMs, 0, ms, "", 0}; }

// The steps run first; writes and events are then compared once, as totals for the row in order.
// features is what A registers with, version is what the gateway's record claims.
struct Row {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> writes;
  std::vector<std::string> events;
  UINT16 features = 0x0196;
  UINT16 version = 0x0107;
};

TEST_F(HsAtTest, ScriptedGatewayRows) {
  // The prefix has 7 characters, so the line has 254, one fewer than the 100 + 155 = 255 that the
  // row about dropped input sends without a CR.
  const std::string longest_ciev = "+CIEV: " + std::string(247, '7');
  // A CMEE event packs two numbers: 7697 is 30 * 256 + 17, the gateway's error above the command
  // code, and 65297 is 255 * 256 + 17, with 255 for an unreadable error. In the 5 s row the waits
  // add up to 5100 ms, so AT+CHUP fails with ERROR 8 and the queued ATA goes out, which the late
  // "OK" then completes.
  const Row rows[] = {
      {"gain commands supersede unsent ones",
       {Cmd(BTA_HS_CIND_CMD), CmdNum(BTA_HS_SPK_CMD, 5), CmdNum(BTA_HS_SPK_CMD, 6), Line("OK"), Line("OK")},
       {"AT+CIND?\r", "AT+VGS=6\r"},
       {"OK 9", "OK 0"}},
      {"BIA to a 1.5 gateway", {CmdText(BTA_HS_BIA_CMD, "0,1")}, {}, {"ERROR 21"}, 0x0196, 0x0105},
      {"BIA to a 1.6 gateway", {CmdText(BTA_HS_BIA_CMD, "0,1")}, {"AT+BIA=0,1\r"}, {}, 0x0196, 0x0106},
      {"BCS 3 goes out as it is", {CmdNum(BTA_HS_BCS_CMD, 3)}, {"AT+BCS=3\r"}, {}},
      {"CME error completes CLCC", {Cmd(BTA_HS_CLCC_CMD), Line("+CME ERROR: 30")}, {"AT+CLCC\r"}, {"CMEE 7697"}},
      {"CME error without a number", {Cmd(BTA_HS_CLCC_CMD), Line("+CME ERROR: x")}, {"AT+CLCC\r"}, {"CMEE 65297"}},
      {"OK with nothing pending", {Line("OK")}, {}, {}},
      {"unsolicited results",
       {Line("RING"), Line("+CLIP: \"0246\",129"), Line("+CIEV: 2,1"), Line("BUSY"), Line("+VGS: 12"),
        Line("+BSIR: 1"), Line("+BCS: 2"), Line("+BTRH: 40000")},
       {},
       {"RING h=1", "CLIP ' \"0246\",129'", "CIEV ' 2,1'", "BUSY h=1", "VGS 12", "BSIR 1", "BCS 2", "BTRH 65535"}},
      {"unknown result without 0x1000", {Line("+XYZ: 1")}, {}, {}},
      {"unknown result with 0x1000", {Line("+XYZ: 1")}, {}, {"UNAT '+XYZ: 1'"}, 0x1196},
      {"255 characters without CR are dropped with the rest of the read",
       {Raw(std::string(100, 'B')), Raw(std::string(155, 'A') + "\r\nRING\r\n"), Line("RING")},
       {},
       {"RING h=1"}},
      {"the longest line that fits", {Line(longest_ciev)}, {}, {"CIEV ' " + std::string(247, '7') + "'"}},
      {"a line in one-byte frames", {Line("+CIEV: 2,2", 1)}, {}, {"CIEV ' 2,2'"}},
      {"results match without case", {Cmd(BTA_HS_CHUP_CMD), Line("ok"), Line("ring")}, {"AT+CHUP\r"},
       {"OK 8", "RING h=1"}},
      {"no answer within 5 s",
       {Cmd(BTA_HS_CHUP_CMD), Cmd(BTA_HS_A_CMD), Wait(4900), Wait(200), Line("OK")},
       {"AT+CHUP\r", "ATA\r"},
       {"ERROR 8", "OK 3"}},
      {"dial", {CmdText(BTA_HS_D_CMD, "0246;"), Line("OK")}, {"ATD0246;\r"}, {"OK 11"}},
      {"commands without text",
       {Cmd(BTA_HS_BINP_CMD), Line("OK"), Cmd(BTA_HS_BLDN_CMD), Line("OK"), Cmd(BTA_HS_CNUM_CMD), Line("OK"),
        Cmd(BTA_HS_NREC_CMD), Line("OK"), Cmd(BTA_HS_COPS_CMD), Line("OK"), Cmd(BTA_HS_BCC_CMD), Line("OK"),
        Cmd(BTA_HS_CKPD_CMD), Cmd(BTA_HS_BIND_CMD)},
       {"AT+BINP=1\r", "AT+BLDN\r", "AT+CNUM\r", "AT+NREC=0\r", "AT+COPS?\r", "AT+BCC\r"},
       {"OK 4", "OK 6", "OK 10", "OK 12", "OK 15", "OK 18"}},
      {"commands with numbers and texts",
       {CmdNum(BTA_HS_BVRA_CMD, 1), Line("OK"), CmdNum(BTA_HS_CHLD_CMD, 2), Line("ERROR"), CmdText(BTA_HS_VTS_CMD, "#"),
        Line("OK"), CmdNum(BTA_HS_BTRH_CMD, 0), Line("OK"), CmdNum(BTA_HS_CMEE_CMD, 1), Line("OK"),
        CmdText(BTA_HS_BAC_CMD, "1"), Line("OK"), CmdText(BTA_HS_UNAT_CMD, "+XAPL=0,1"), Line("OK"),
        CmdNum(BTA_HS_BIEV_CMD, 2), Line("OK"), CmdNum(BTA_HS_MIC_CMD, 15), Line("OK")},
       {"AT+BVRA=1\r", "AT+CHLD=2\r", "AT+VTS=#\r", "AT+BTRH=0\r", "AT+CMEE=1\r", "AT+BAC=1\r", "AT+XAPL=0,1\r",
        "AT+BIEV=2,2\r", "AT+VGM=15\r"},
       {"OK 5", "ERROR 7", "OK 13", "OK 14", "OK 16", "OK 20", "OK 24", "OK 23", "OK 1"}},
      {"unknown command code", {Cmd(25)}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh stack, so the fixture is cycled by hand. The first pass tears down
    // what gtest set up, and gtest tears down the last row's.
    TearDown();
    SetUp();
    // Version and features must be set before OpenSlc, because the set-up depends on both.
    fake().records = {{0x111F, 5, 0x07E9, row.version}};
    Register(kHfp | kHsp, row.features);
    OpenSlc();
    for (const Step& s : row.steps) {
      switch (s.kind) {
        case Step::kCmd: Command(s.code, nullptr); break;
        case Step::kCmdNum:
          // The two gain commands have the lowest codes, 0 and 1, and pass their value as a single
          // byte; the other numeric commands pass 16 bits.
          if (s.code <= BTA_HS_MIC_CMD) {
            const UINT8 gain = static_cast<UINT8>(s.num);
            Command(s.code, &gain);
          } else {
            Command16(s.code, s.num);
          }
          break;
        case Step::kCmdText: Command(s.code, s.text.c_str()); break;
        case Step::kRx: Rx(s.text, s.frame); break;
        case Step::kWaitMs: AdvanceMs(s.num); break;
      }
    }
    EXPECT_EQ(fake().written, row.writes);
    EXPECT_EQ(EventLog::Take(), row.events);
  }
}

// Codec number 2 selects mSBC and 3 leaves CVSD, although AT+BCS=3 is still sent as given.
TEST_F(HsAtTest, BcsSetsTheCodecAndEveryCodeRestartsThePowerTimer) {
  Register();
  OpenSlc();
  for (UINT16 num : {2, 3}) {
    Command16(BTA_HS_BCS_CMD, num);
    EXPECT_EQ(bta_hs_cb.scb[0].codec, num == 2 ? BTA_HS_CODEC_MSBC : BTA_HS_CODEC_CVSD);
  }
  // Clears the restarts counted during set-up and the two BCS commands. The loop then makes 26
  // calls but expects 25 restarts: 25 is the unknown code from the rows above.
  fake().pm_restarts = 0;
  for (UINT8 code = 0; code <= 25; ++code) Command(code, nullptr);
  EXPECT_EQ(fake().pm_restarts, 25);
}

TEST_F(HsAtTest, RefusedClientTextsSendNothing) {
  struct Refused {
    UINT8 code;
    std::string text;
  };
  // A CR inside a text would end the command and start another. A semicolon is accepted at the end
  // of a dial string, as in "0246;", but not inside or alone, and VTS takes one character: "#"
  // passes above, "12" does not.
  const Refused rows[] = {
      {BTA_HS_D_CMD, "12\r+CHUP"}, {BTA_HS_D_CMD, "12;3"},   {BTA_HS_D_CMD, ";;"},      {BTA_HS_D_CMD, ""},
      {BTA_HS_VTS_CMD, "E"},       {BTA_HS_VTS_CMD, "12"},   {BTA_HS_VTS_CMD, ""},      {BTA_HS_BAC_CMD, "1,\n2"},
      {BTA_HS_BIA_CMD, "1\r"},     {BTA_HS_UNAT_CMD, "\x7f"}, {BTA_HS_UNAT_CMD, "+A\x01"},
  };
  Register();
  OpenSlc();
  for (const Refused& r : rows) {
    Command(r.code, r.text.c_str());
    // The code is widened to int because a UINT8 would be streamed as a character.
    EXPECT_TRUE(fake().written.empty()) << int{r.code} << " " << r.text;
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"ERROR " + std::to_string(r.code)}) << r.text;
  }
}

// A CR ends an AT command, so exactly one, in last place, means a client's text cannot add a
// command of its own.
TEST_F(HsAtTest, EveryWrittenCommandHoldsOneCarriageReturnItsLast) {
  Register();
  OpenSlc();
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(39);
  const UINT8 codes[] = {BTA_HS_D_CMD, BTA_HS_VTS_CMD, BTA_HS_BAC_CMD, BTA_HS_BIA_CMD, BTA_HS_UNAT_CMD};
  int sent = 0;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 7. The bytes drawn below are 1 to 255 or 0x20 to 0x7E, never 0, so
    // c_str() hands over the whole text.
    std::string text(rng() % 8, ' ');
    // Mostly printable, now and then a control byte, DEL or a byte above 0x7F.
    for (char& c : text) c = static_cast<char>(rng() % 5 == 0 ? 1 + rng() % 255 : 0x20 + rng() % 0x5F);
    Command(codes[rng() % 5], text.c_str());
    if (!fake().written.empty()) {
      ++sent;
      // Completes the command, as an unanswered one would hold back those queued behind it.
      Answer({"OK"});
    }
  }
  EXPECT_GT(sent, 50);
  for (const std::string& w : fake().written) {
    EXPECT_EQ(std::count(w.begin(), w.end(), '\r'), 1) << w;
    EXPECT_EQ(w.back(), '\r') << w;
  }
}

}  // namespace
}  // namespace hstest
