// The AT layer against the scripted hands-free device: the set-up byte for byte, one table of
// command lines with what the gateway writes and reports, and the results of a call.
#include "tests/bta/ag/ag_fixture.h"

namespace agtest {
namespace {

using AgAtTest = AgFixture;

// An entry's place is its indicator number, counted from 1: "call" is 1, "callsetup" 2, "service"
// 3, "signal" 4, "callheld" 7. The "+CIND?" values, the "+BIA" entries and the "+CIEV" lines below
// go by this order, so "+CIEV: 4,3" is signal 3.
constexpr char kCind[] =
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
    "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))";

std::string Framed(const std::string& line) { return "\r\n" + line + "\r\n"; }
const std::string kOk = Framed("OK");

TEST_F(AgAtTest, SetUpWithAHandsFreeUnitAnswersEachCommandExactly) {
  Register();
  // The gateway asks the application for the indicator values. This answer is hooked in before the
  // connection and given from inside the event, so Cmd("AT+CIND?") below returns the finished
  // reply.
  Answers()[BTA_AG_AT_CIND_EVT] = [](tBTA_AG* p) {
    tBTA_AG_RES_DATA d = Res("0,0,1,4,0,3,0,0");
    BTA_AgResult(p->val.hdr.handle, BTA_AG_CIND_RES, &d);
  };
  Accept();
  EXPECT_TRUE(Has(fake().calls, "sdp 111e len=2200 attrs=0001,0009,0311"));
  CompleteSdp(SDP_SUCCESS);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 st=0 svc=6 init=0"});
  // 406 is 0x0196, which comes back as the first value of the CONN event. Its three-way calling
  // bit 0x0002 makes the set-up go on to "+CHLD=?".
  EXPECT_EQ(Cmd("AT+BRSF=406"), Framed("+BRSF: 2025") + kOk);
  EXPECT_EQ(Cmd("AT+BAC=1,2"), kOk);
  // The list 1,2 sets bits 0 and 1, giving 0x0003, the second value of the CONN event. With both
  // codecs on offer the gateway picks mSBC.
  EXPECT_EQ(Scb().peer_codecs, 0x0003);
  EXPECT_EQ(Scb().sco_codec, BTA_AG_CODEC_MSBC);
  EXPECT_EQ(Cmd("AT+CIND=?"), Framed(std::string("+CIND: ") + kCind) + kOk);
  EXPECT_EQ(Cmd("AT+CIND?"), Framed("+CIND: 0,0,1,4,0,3,0,0") + kOk);
  EXPECT_EQ(Cmd("AT+CMER=3,0,0,1"), kOk);
  // The exact list also pins what is not reported: "+BRSF", "+CIND=?" and "+CMER" are answered
  // without an event, and "+CMER" does not yet bring this connection up.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"BAC 2", "CIND ''"}));
  EXPECT_EQ(Cmd("AT+CHLD=?"), Framed("+CHLD: (0,1,2,3,4)") + kOk);
  // The unit has no HF-indicator bit (0x0400): its connection is up with the "+CHLD" answer.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"CONN 0196 0003"});
  // The three forms ask different things: "=1" names what the unit supports, "=?" asks what the
  // gateway supports, and "?" reads the state, here indicator 1 enabled. Each gives a BIND event,
  // but just the first has a text.
  EXPECT_EQ(Cmd("AT+BIND=1"), kOk);
  EXPECT_EQ(Cmd("AT+BIND=?"), Framed("+BIND: (1)") + kOk);
  EXPECT_EQ(Cmd("AT+BIND?"), Framed("+BIND: 1,1") + kOk);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"BIND '1'", "BIND ''", "BIND ''"}));
  EXPECT_EQ(Scb().peer_hf_ind[0].ind_id, 1u);
  // The service-level time-out finds the connection up already: no second CONN_EVT.
  AdvanceMs(6000);
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(AgAtTest, ServiceLevelConnectionByTimeoutWhenTheSetUpStops) {
  Register();
  Accept();
  CompleteSdp(SDP_SUCCESS);
  EventLog::Take();
  Cmd("AT+BRSF=1026");  // three-way calling and HF indicators on both sides: only "+BIND?" would end it
  Cmd("AT+CMER=3,0,0,1");
  Cmd("AT+CHLD=?");
  // The two steps bracket a time-out of five seconds: 4900 ms is too early, 5100 ms is past it.
  // The event shows 1026 as 0402, and a codec mask of 0000 because no "+BAC" was sent.
  AdvanceMs(4900);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(200);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"CONN 0402 0000"});
}

// One command line (after `before`) on a connection whose set-up is done, or on a headset one.
struct Row {
  const char* name;
  UINT32 features;
  bool hsp;
  std::vector<std::string> before;  // command lines sent first (answers not checked)
  std::string line;                 // bytes sent, as they are
  std::string written;              // what the gateway writes for it
  std::vector<std::string> events;  // what it reports
};

TEST_F(AgAtTest, ScriptedHandsFreeDevice) {
  const std::string k600(600, 'x');
  // ConnectSlc leaves extended errors on, so gain 16, one past the top value 15, gives "+CME
  // ERROR: 4" until "AT+CMEE=0" turns that into "ERROR". In the row with 470, or 0x01D6, the bit
  // 0x0040 brings in enhanced call control, and "12" is read as action 1 on call 2. The string
  // that starts with NUL states its length, 11, because a plain literal would end at that first
  // byte.
  const std::vector<Row> rows = {
      {"gain out of range", kGwFeatures, false, {"AT+CMEE=0"}, "AT+VGS=16\r", Framed("ERROR"), {}},
      {"gain out of range, extended errors", kGwFeatures, false, {}, "AT+VGS=16\r", Framed("+CME ERROR: 4"), {}},
      {"gain", kGwFeatures, false, {}, "AT+VGS=9\r", kOk, {"SPK 9"}},
      {"headset button", kGwFeatures, true, {}, "AT+CKPD=200\r", kOk, {"CKPD 200"}},
      {"headset button, other value", kGwFeatures, true, {}, "AT+CKPD=100\r", Framed("ERROR"), {}},
      {"three numbers to +CMER", kGwFeatures, false, {}, "AT+CMER=3,0,0\r", Framed("+CME ERROR: 25"), {}},
      {"+BIA with a bad entry", kGwFeatures, false, {}, "AT+BIA=2\r", Framed("+CME ERROR: 21"), {}},
      {"+BIA entry of two characters", kGwFeatures, false, {}, "AT+BIA=10\r", Framed("+CME ERROR: 21"), {}},
      {"DTMF of two characters", kGwFeatures, false, {}, "AT+VTS=12\r", Framed("+CME ERROR: 25"), {}},
      {"DTMF", kGwFeatures, false, {}, "AT+VTS=5\r", kOk, {"VTS '5'"}},
      {"unknown command reported", kGwFeatures | BTA_AG_FEAT_UNAT, false, {}, "AT+XYZ\r", "", {"UNAT '+XYZ'"}},
      {"unknown command refused", kGwFeatures, false, {}, "AT+XYZ\r", Framed("+CME ERROR: 4"), {}},
      {"dial: the application answers", kGwFeatures, false, {}, "ATD0246;\r", "", {"D '0246;'"}},
      {"dial with a bad character", kGwFeatures, false, {}, "ATD02#x;\r", Framed("+CME ERROR: 27"), {}},
      {"memory dial", kGwFeatures, false, {}, "ATD>12;\r", "", {"D '>12;'"}},
      {"VoIP dial without the features", kGwFeatures, false, {}, "ATDV12;\r", Framed("+CME ERROR: 4"), {}},
      {"answer", kGwFeatures, false, {}, "ata\r", kOk, {"A 0"}},
      {"a line of 600 bytes is dropped, the next parsed", kGwFeatures, false, {}, "AT" + k600 + "\rAT+CHUP\r", kOk,
       {"CHUP 0"}},
      {"NUL at a line start, LF ends a line", kGwFeatures, false, {}, std::string("\0AT+CBC=50\n", 11), kOk,
       {"CBC 50"}},
      {"Ctrl-Z reports the line", kGwFeatures | BTA_AG_FEAT_UNAT, false, {}, "AT+CMGS\x1A", "",
       {"UNAT 'AT+CMGS\x1A'"}},
      {"held call index without enhanced call control", kGwFeatures & ~BTA_AG_FEAT_ECC, false, {}, "AT+CHLD=12\r",
       Framed("+CME ERROR: 4"), {}},
      {"held call index", kGwFeatures, false, {"AT+BRSF=470"}, "AT+CHLD=12\r", "", {"CHLD '12' 2"}},
      {"response and hold not supported", kGwFeatures, false, {}, "AT+BTRH?\r", Framed("+CME ERROR: 4"), {}},
      {"response and hold read", kGwFeatures | BTA_AG_FEAT_BTRH, false, {}, "AT+BTRH?\r", "", {"BTRH 3"}},
      {"operator format", kGwFeatures, false, {}, "AT+COPS=3,0\r", kOk, {}},
      {"operator read", kGwFeatures, false, {}, "AT+COPS?\r", "", {"COPS 0"}},
      {"noise reduction not supported", kGwFeatures & ~BTA_AG_FEAT_ECNR, false, {}, "AT+NREC=0\r",
       Framed("+CME ERROR: 4"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hsp) fake().records = {{{0x1108, 0x1131}, 4, 0, 0x0102, 1}};
    Register(kHfp | kHsp, row.features);
    // A headset connection is up as soon as it is accepted, while a hands-free one has to run its
    // set-up commands first.
    if (row.hsp) {
      Accept(BTA_AG_HSP_IDX);
    } else {
      ConnectSlc();
    }
    for (const std::string& b : row.before) Cmd(b);
    EventLog::Take();
    // The set-up and the `before` lines have caused answers and events of their own. Both logs are
    // emptied so that the checks see the effect of one line.
    fake().written.clear();
    // Rx sends the bytes as they are, since the rows bring their own line end: CR, LF or Ctrl-Z.
    Rx(row.line);
    EXPECT_EQ(Written(), row.written);
    EXPECT_EQ(EventLog::Take(), row.events);
    Disable();
  }
}

TEST_F(AgAtTest, IndicatorsFollowTheActivationMask) {
  Register();
  ConnectSlc();
  // An empty entry leaves its indicator as it is. The third entry, 0, switches off "service";
  // indicator n has bit n in the mask, hence 1 << 3. The refused "AT+BIA=2" after it must leave
  // the mask untouched.
  EXPECT_EQ(Cmd("AT+BIA=1,,0"), kOk);
  EXPECT_EQ(Scb().bia_mask, 1u << 3);
  EXPECT_EQ(Cmd("AT+BIA=2"), Framed("+CME ERROR: 21"));
  EXPECT_EQ(Scb().bia_mask, 1u << 3);
  auto ind = [&](UINT16 id, UINT16 value) {
    tBTA_AG_RES_DATA d = Res();
    d.ind_id = id;
    d.ind_value = value;
    Result(BTA_AG_IND_RES, d);
    return Written();
  };
  EXPECT_EQ(ind(3, 1), "");  // masked
  EXPECT_EQ(ind(4, 3), Framed("+CIEV: 4,3"));
  EXPECT_EQ(ind(1, 1), Framed("+CIEV: 1,1"));  // call, callsetup and callheld ignore the mask
  EXPECT_EQ(ind(1, 1), "");                    // and are sent only on a change
  EXPECT_EQ(ind(2, 3), Framed("+CIEV: 2,3"));
  EXPECT_EQ(ind(7, 1), Framed("+CIEV: 7,1"));
  EXPECT_EQ(Cmd("AT+BIA=,,1"), kOk);
  EXPECT_EQ(ind(3, 1), Framed("+CIEV: 3,1"));
  // Without "+CMER" reporting nothing is sent, but the call state is still kept.
  EXPECT_EQ(Cmd("AT+CMER=3,0,0,0"), kOk);
  EXPECT_EQ(ind(1, 0), "");
  // The value was 1 from the update above. It has to stay current even in silence, because the
  // next call update is compared with it to decide whether to send.
  EXPECT_EQ(Scb().call_ind, 0);
}

TEST_F(AgAtTest, EnhancedCallControlAnswerNeedsBothSidesAndVersion15) {
  struct Case {
    const char* name;
    UINT16 version;
    UINT16 hf_features;
    std::string chld;
  };
  // The version comes from the unit's service record, the feature bit from its "+BRSF". The second
  // and third case each lack one of the two, and the forms with a call index, 1x and 2x, drop out
  // of the answer.
  for (const Case& c : {Case{"1.5 with ECC", 0x0105, 0x0040, "(0,1,1x,2,2x,3,4)"},
                        Case{"1.4 with ECC", 0x0104, 0x0040, "(0,1,2,3,4)"},
                        Case{"1.5 without ECC", 0x0105, 0x0000, "(0,1,2,3,4)"}}) {
    SCOPED_TRACE(c.name);
    fake().records = {{{0x111E}, 7, 0x0001, c.version}};
    Register();
    Accept();
    CompleteSdp(SDP_SUCCESS);
    // The value goes out in decimal, so 0x0040 is sent as "AT+BRSF=64" and comes back in the event
    // as 0040.
    Cmd(Fmt("AT+BRSF=%d", c.hf_features));
    EventLog::Take();
    // A device without three-way calling has its connection up with the "+CMER" answer.
    EXPECT_EQ(Cmd("AT+CMER=3,0,0,1"), kOk);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{Fmt("CONN %04x 0000", c.hf_features)});
    EXPECT_EQ(Cmd("AT+CHLD=?"), Framed("+CHLD: " + c.chld) + kOk);
    EXPECT_TRUE(EventLog::Take().empty());
    Disable();
  }
}

TEST_F(AgAtTest, ResultTexts) {
  Register();
  ConnectSlc();
  struct Case {
    const char* name;
    UINT8 result;
    tBTA_AG_RES_DATA data;
    std::string written;
  };
  // Works on its own copy of the data. BTA_AG_OK_CONTINUE ends the answer with OK, and
  // BTA_AG_OK_ERROR sends an error line with `err` in its place.
  auto with = [](tBTA_AG_RES_DATA d, UINT8 ok_flag, UINT16 err = 0) {
    d.ok_flag = ok_flag;
    d.errcode = err;
    return d;
  };
  // CR LF around a text is taken off before the gateway frames it, but a line break inside drops
  // the whole result, the final OK included. Otherwise the part after the break would reach the
  // unit as a line of its own. The rows share one connection, so state changed by one row is still
  // there for the next.
  const std::vector<Case> cases = {
      {"speaker gain", BTA_AG_SPK_RES, Res("", 7), Framed("+VGS: 7")},
      {"raw text framed by the application is framed once", BTA_AG_UNAT_RES,
       with(Res("\r\n+XAPL=1\r\n"), BTA_AG_OK_CONTINUE), Framed("+XAPL=1") + kOk},
      {"raw text", BTA_AG_UNAT_RES, Res("+X: 1"), Framed("+X: 1")},
      {"an OK alone", BTA_AG_UNAT_RES, with(Res(), BTA_AG_OK_CONTINUE), kOk},
      {"an error", BTA_AG_UNAT_RES, with(Res(), BTA_AG_OK_ERROR, 30), Framed("+CME ERROR: 30")},
      {"subscriber number", BTA_AG_CNUM_RES, with(Res(",\"5551234\",129"), BTA_AG_OK_CONTINUE),
       Framed("+CNUM: ,\"5551234\",129") + kOk},
      {"a text with a line break is not sent", BTA_AG_COPS_RES, with(Res("0,0,\"A\"\r\nOK"), BTA_AG_OK_CONTINUE), ""},
      {"response and hold, nothing to report", BTA_AG_BTRH_RES, with(Res("", 4), BTA_AG_OK_CONTINUE), kOk},
      {"busy", BTA_AG_BUSY_RES, Res(), Framed("BUSY")},
      {"in-band ring off", BTA_AG_INBAND_RING_RES, Res(), Framed("+BSIR: 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result(c.result, c.data);
    EXPECT_EQ(Written(), c.written);
  }
  // A result text longer than its field ends inside it.
  tBTA_AG_RES_DATA big = Res();
  // Fills the field to its last byte and leaves no terminating NUL. The gateway must stop by
  // itself, with one place kept for the terminator, so BTA_AG_RES_STR_LEN - 1 characters go out.
  std::memset(big.str, 'A', sizeof(big.str));
  Result(BTA_AG_UNAT_RES, big);
  EXPECT_EQ(Written(), Framed(std::string(BTA_AG_RES_STR_LEN - 1, 'A')));
  // "+CIND" values other than digits leave the stored call state alone.
  Scb().call_ind = 1;
  Result(BTA_AG_CIND_RES, Res("x"));
  EXPECT_EQ(Scb().call_ind, 1);
  EXPECT_EQ(Written(), Framed("+CIND: x") + kOk);
}

TEST_F(AgAtTest, IncomingCallRingsWithTheCallerUntilAnsweredThenOpensTheVoiceLink) {
  Register();
  ConnectSlc();
  Result(BTA_AG_INBAND_RING_RES, Res());
  EXPECT_EQ(Written(), Framed("+BSIR: 0"));
  Result(BTA_AG_IN_CALL_RES, Res("\"0246\"", 129));
  const std::string ring = Framed("RING") + Framed("+CLIP: \"0246\",129");
  EXPECT_EQ(Written(), Framed("+CIEV: 2,1") + ring);
  // The ring is due again after 4000 ms: 3950 is just short of that, 4050 in all just past it.
  AdvanceMs(3950);
  EXPECT_EQ(Written(), "");
  AdvanceMs(100);
  EXPECT_EQ(Written(), ring);
  // The type: 0x50 is no number type, 145 is one.
  Result(BTA_AG_IN_CALL_RES, Res("\"0246\"", 0x50));
  EXPECT_EQ(Written(), ring);
  Result(BTA_AG_IN_CALL_RES, Res("\"+4924\"", 145));
  EXPECT_EQ(Written(), Framed("RING") + Framed("+CLIP: \"+4924\",145"));

  tBTA_AG_RES_DATA conn = Res();
  conn.audio_handle = 1;
  Result(BTA_AG_IN_CALL_CONN_RES, conn);
  // The indicators wait for the voice link, which starts with the codec negotiation.
  EXPECT_EQ(Written(), Framed("+BCS: 2"));
  EXPECT_EQ(Cmd("AT+BCS=2"), kOk);
  const int link = LastSco(1);
  // With no link created the index is negative, and the cast below would turn it into a large
  // bogus handle, so the test stops here.
  ASSERT_GE(link, 0);
  ScoUp(static_cast<UINT16>(link));
  // "call" goes to 1 before "callsetup" goes to 0. The other way round the unit would briefly see
  // neither and could take the call as ended.
  EXPECT_EQ(Written(), Framed("+CIEV: 1,1") + Framed("+CIEV: 2,0"));
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"BCS 2", "AUDIO_OPEN h=1 app=2 st=0"}));
  AdvanceMs(8000);
  EXPECT_EQ(Written(), "");  // the ring has stopped
}

TEST_F(AgAtTest, InBandRingOpensTheLinkFirstAndRingsOnIt) {
  Register(kHfp | kHsp, kGwFeatures | BTA_AG_FEAT_INBAND);
  ConnectSlc();
  Result(BTA_AG_IN_CALL_RES, Res("\"0246\"", 129));
  // Codec negotiation first: "+BCS: 2" and the device's choice.
  EXPECT_EQ(Written(), Framed("+CIEV: 2,1") + Framed("+BCS: 2"));
  EXPECT_EQ(Cmd("AT+BCS=2"), kOk);
  const int link = LastSco(1);
  ASSERT_GE(link, 0);
  ScoUp(static_cast<UINT16>(link));
  // The ring is held until the link is up, because the unit is to play the tone that comes over
  // it.
  EXPECT_EQ(Written(), Framed("RING") + Framed("+CLIP: \"0246\",129"));
}

TEST_F(AgAtTest, DialIsLeftToTheApplicationsAnswer) {
  Register();
  ConnectSlc();
  EXPECT_EQ(Cmd("ATD0246;"), "");
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"D '0246;'"});
  tBTA_AG_RES_DATA ok = Res();
  ok.ok_flag = BTA_AG_OK_CONTINUE;
  // An empty text with BTA_AG_OK_CONTINUE is a bare OK. Sent before the call result, it answers
  // the dial command ahead of "+CIEV: 2,2".
  Result(BTA_AG_UNAT_RES, ok);
  Result(BTA_AG_OUT_CALL_ORIG_RES);
  EXPECT_EQ(Written(), kOk + Framed("+CIEV: 2,2"));
  Result(BTA_AG_END_CALL_RES);
  // The call was not connected, so "call" is still 0 and has no change to send.
  EXPECT_EQ(Written(), Framed("+CIEV: 2,0"));
}

TEST_F(AgAtTest, HeadsetGainResultAndTheNoAutomaticLinkFeatureOnBothProfiles) {
  fake().records = {{{0x1108, 0x1131}, 4, 0, 0x0102, 1}};
  Register(kHfp | kHsp, kGwFeatures | BTA_AG_FEAT_NOSCO);
  Accept(BTA_AG_HSP_IDX);
  // A headset sends no features or codecs, so its connection is reported with zeros right after
  // the open.
  EXPECT_EQ(EventLog::Take(),
            (std::vector<std::string>{"OPEN h=1 st=0 svc=5 init=0", Fmt("CONN %04x 0000", 0)}));
  Drain();
  Result(BTA_AG_SPK_RES, Res("", 7));
  EXPECT_EQ(Written(), Framed("+VGS= 7"));
  // With the feature no call result opens or closes the voice link.
  tBTA_AG_RES_DATA d = Res();
  // The same handle made the answered call in an earlier test open a link, so a missing "sco
  // create" here is the feature's doing.
  d.audio_handle = 1;
  Result(BTA_AG_IN_CALL_RES, d);
  EXPECT_EQ(Written(), Framed("RING"));
  Result(BTA_AG_IN_CALL_CONN_RES, d);
  Result(BTA_AG_END_CALL_RES, d);
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1"), 0);
  EXPECT_EQ(CountPrefix(fake().calls, "sco remove"), 0);
  Disable();

  // Hands-free, with in-band ring: the indicators go out, the link is left alone.
  Register(kHfp | kHsp, kGwFeatures | BTA_AG_FEAT_NOSCO | BTA_AG_FEAT_INBAND);
  ConnectSlc();
  Result(BTA_AG_IN_CALL_RES, d);
  // In-band ringing would otherwise hold the ring until the link is up. No link is coming here, so
  // the ring goes out at once, and the indicators below do not wait either.
  EXPECT_EQ(Written(), Framed("+CIEV: 2,1") + Framed("RING"));
  Result(BTA_AG_IN_CALL_CONN_RES, d);
  EXPECT_EQ(Written(), Framed("+CIEV: 1,1") + Framed("+CIEV: 2,0"));
  Result(BTA_AG_END_CALL_RES, d);
  EXPECT_EQ(Written(), Framed("+CIEV: 1,0"));
  Result(BTA_AG_OUT_CALL_CONN_RES, d);
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1"), 0);
  EXPECT_EQ(CountPrefix(fake().calls, "sco remove"), 0);
}

}  // namespace
}  // namespace agtest
