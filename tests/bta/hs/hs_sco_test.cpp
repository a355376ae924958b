// The voice link against the scripted gateway: listeners, accepted links with CVSD and mSBC and
// the controller settings around them, originated links and their one retry, voice data through
// the call-outs, and closes with the link up.
#include "bta/dm/bta_dm_le.h"
#include "tests/bta/hs/hs_fixture.h"

namespace hstest {
namespace {

// Plays both sides of the voice-link code: Request, LinkUp and LinkDown call the callbacks held by
// the fake lower layer, and Accept answers as the application. The code's reactions land in two
// logs, the fake's call list going down and EventLog going up. Drain and EventLog::Take empty them
// between steps, so an expectation covers just what happened since. Indices in the helpers match
// those in the trace: a create logged with "-> 1" is later ended by LinkDown(1).
constexpr UINT8 kEnhScoOctet = 29;
constexpr UINT8 kEnhScoBit = 0x08;

// The list is static and outlives a test, so a test clears it before relying on its contents.
std::vector<std::string>& VendorEvents() {
  static std::vector<std::string> v;
  return v;
}
// Reads the payload for event 1 alone, as a UINT16; other events log -1 and leave their data
// untouched.
UINT8 VendorHook(UINT16 event, void* p_data) {
  VendorEvents().push_back(Fmt("vs %d %d", event, event == 1 ? *static_cast<UINT16*>(p_data) : -1));
  return 0;
}

class HsScoTest : public HsFixture {
 protected:
  // The gateway asks for a link on the listener (SCO index `idx`).
  void Request(UINT16 idx) {
    tBTM_ESCO_EVT_DATA d = {};
    d.conn_evt.sco_inx = idx;
    std::memcpy(d.conn_evt.bd_addr, kGw, BD_ADDR_LEN);
    tBTM_ESCO_CBACK* p_cb = fake().p_esco;
    // A fatal assertion leaves just this helper; the calling test goes on.
    ASSERT_NE(p_cb, nullptr);
    // The lambda holds d by reference, so InBtu has to run it before Request returns.
    InBtu([&] { p_cb(BTM_ESCO_CONN_REQ_EVT, &d); });
  }
  void LinkUp(UINT16 idx) {
    tBTM_SCO_CB* p_cb = fake().p_sco_conn;
    InBtu([&] { p_cb(idx); });
  }
  // Also stands for a failed set-up or the end of a rejected request: without a LinkUp before it,
  // no AUDIO_CLOSE is expected.
  void LinkDown(UINT16 idx) {
    tBTM_SCO_CB* p_cb = fake().p_sco_disc;
    InBtu([&] { p_cb(idx); });
  }
  void Accept(BOOLEAN yes) {
    OnApp([&] { BTA_HsAudioOpenResp(1, yes); });
    Settle();
  }
  // Keeps entries by prefix and in call order, so tests can compare sequences. It does not empty
  // the log.
  std::vector<std::string> Sco() {
    std::vector<std::string> out;
    for (const std::string& c : fake().calls)
      if (c.rfind("sco", 0) == 0 || c.rfind("co ", 0) == 0 || c.rfind("wbs", 0) == 0 || c.rfind("voice", 0) == 0)
        out.push_back(c);
    return out;
  }
};

TEST_F(HsScoTest, GatewayOpensCvsdWhenNegotiationIsOff) {
  Register(kHfp | kHsp, 0x0116);  // no codec negotiation here
  OnApp([] { bta_sys_vs_hdlr_register(VendorHook); });
  VendorEvents().clear();
  OpenSlc();
  EXPECT_EQ(bta_hs_cb.scb[0].sco_idx, 0);  // the listener made at the RFCOMM open
  Request(0);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_OPEN_REQ h=1"});
  Accept(TRUE);
  EXPECT_EQ(Sco(), (std::vector<std::string>{"co audio 1 app=3 st=3", "sco path 0 cb=1 flag=1",
                                             "sco rsp 0 status=00 fmt=2 bw=16000 lat=12 pkt=03bf rte=2 path=0"}));
  EXPECT_EQ(VendorEvents(), std::vector<std::string>{"vs 1 1"});
  Drain();
  LinkUp(0);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_OPEN h=1"});
  EXPECT_EQ(Sco(), (std::vector<std::string>{"co audio 1 app=3 st=0", "co sco open 1 240 1916"}));

  // Voice both ways: received packets go to the call-out, the call-out's buffers to the link
  // whenever it posts its event.
  Drain();
  tBTM_SCO_DATA_CB* p_rx = fake().p_sco_data;
  ASSERT_NE(p_rx, nullptr);
  InBtu([&] {
    // 63 bytes follow the header because the 60 bytes of voice start at offset 3.
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 63));
    *p = {0, 60, 3, 0};
    p_rx(0, p, 0);
  });
  // Two buffers wait, but one event is posted below: both writes in the trace show that a single
  // event empties the queue.
  for (int i = 0; i < 2; ++i) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 60));
    *p = {0, 60, 0, 0};
    fake().sco_out.push_back(p);
  }
  BT_HDR* p_ci = NewMsg(BTA_HS_SCO_DATA_CI_EVT);
  p_ci->layer_specific = 1;
  Post(p_ci);
  EXPECT_EQ(Sco(), (std::vector<std::string>{"co in len=60 st=0", "sco write 0 len=60", "sco write 0 len=60"}));

  // A second request while the link is up is turned down.
  Drain();
  // Index 1 differs from the open link 0. The refusal comes straight from the code, with no
  // AUDIO_OPEN_REQ to the application.
  Request(1);
  EXPECT_EQ(Sco(), std::vector<std::string>{"sco rsp 1 status=0d none"});
  EXPECT_TRUE(EventLog::Take().empty());
  OnApp([] { bta_sys_vs_hdlr_register(nullptr); });
}

// With the chip vendor's handler installed (BTA_ZivaInit), the link's codec sets the controller's
// I2S/PCM interface before the link is accepted.
TEST_F(HsScoTest, WithTheChipVendorHandlerTheLinkSetsTheI2sInterface) {
  Register(kHfp | kHsp, 0x0116);
  // Logs into the same list as the SCO calls, which lets their order be compared.
  bta_dm_le_lower.BTM_ConfigI2SPCM = [](UINT16 codec, UINT8 role, UINT8 rate, UINT8 clock) {
    Call(Fmt("i2s %d %d %d %d", codec, role, rate, clock));
    return UINT8{0};
  };
  OnApp([] { BTA_ZivaInit(); });
  OpenSlc();
  Request(0);
  Accept(TRUE);
  std::vector<std::string> seen;
  // Sco() would drop the "i2s" entries, hence a filter of its own. Eleven characters hold all of
  // "i2s 1 2 3 5" and cut the response's parameters off.
  for (const std::string& c : fake().calls)
    if (c.rfind("i2s", 0) == 0 || c.rfind("sco rsp", 0) == 0) seen.push_back(c.substr(0, 11));
  EXPECT_EQ(seen, (std::vector<std::string>{"i2s 1 2 3 5", "sco rsp 0 s"}));
}

TEST_F(HsScoTest, RejectedRequestAndALinkNeverReportedOpen) {
  Register();
  OpenSlc();
  Request(0);
  Accept(FALSE);
  EXPECT_EQ(Sco(), std::vector<std::string>{"sco rsp 0 status=0d none"});
  // Discards the AUDIO_OPEN_REQ so that the check after LinkDown sees new events alone.
  EventLog::Take();
  LinkDown(0);
  EXPECT_TRUE(EventLog::Take().empty());  // no AUDIO_CLOSE for a link that never opened
  EXPECT_TRUE(Has(Sco(), "sco create orig=0 pkt=038f -> 1"));
}

TEST_F(HsScoTest, NegotiatedMsbcAndTheControllerSettingsAroundIt) {
  struct Ctrl {
    const char* name;
    UINT16 manufacturer;
    bool enhanced;
    std::vector<std::string> on_accept;
    std::vector<std::string> on_close;
  };
  // Both rows accept with the same mSBC parameters; what differs is the controller set-up before
  // the response.
  const std::string rsp = "sco rsp 0 status=00 fmt=5 bw=32000 lat=13 pkt=0388 rte=2 path=0";
  const Ctrl rows[] = {
      {"own controller with the enhanced commands", 3374, true,
       {"co audio 1 app=3 st=3", "wbs 2", "voice 0063", "sco path 0 cb=1 flag=0", rsp},
       {"wbs 0", "voice 0060"}},
      {"another maker's enhanced controller", 15, true, {"co audio 1 app=3 st=3", "sco path 0 cb=1 flag=1", rsp}, {}},
  };
  for (const Ctrl& row : rows) {
    SCOPED_TRACE(row.name);
    // gtest runs SetUp and TearDown once per test, not per row. Without this restart the second
    // row would meet the first one's connection and logs.
    TearDown();
    SetUp();
    fake().manufacturer = row.manufacturer;
    if (row.enhanced) fake().supported_cmds[kEnhScoOctet] |= kEnhScoBit;
    Register();
    OpenSlc();
    OnApp([] { BTA_HsAudioOpen(1); });
    Settle();
    EXPECT_EQ(fake().written, std::vector<std::string>{"AT+BCC\r"});  // the gateway opens the link itself
    EXPECT_FALSE(Has(Sco(), "sco create orig=1 pkt=038f -> 1"));
    Answer({"OK", "+BCS: 2"});
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"OK 18", "BCS 2"}));
    Command16(BTA_HS_BCS_CMD, 2);
    EXPECT_EQ(fake().written.back(), "AT+BCS=2\r");
    Answer({"OK"});
    // Removes the OK for AT+BCS=2; the Take at the end of the row then holds the three audio
    // events alone.
    EventLog::Take();
    Drain();
    Request(0);
    Accept(TRUE);
    EXPECT_EQ(Sco(), row.on_accept);
    LinkUp(0);
    Drain();
    LinkDown(0);
    std::vector<std::string> close = Sco();
    // With the SCO and call-out entries removed, the "wbs" and "voice" ones remain: "wbs 0" and
    // "voice 0060" undo "wbs 2" and "voice 0063" in the first row, and nothing is left in the
    // second.
    close.erase(std::remove_if(close.begin(), close.end(), [](const std::string& s) {
                  return s.rfind("sco", 0) == 0 || s.rfind("co ", 0) == 0;
                }),
                close.end());
    EXPECT_EQ(close, row.on_close);
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"AUDIO_OPEN_REQ h=1", "AUDIO_OPEN h=1", "AUDIO_CLOSE h=1"}));
  }
}

TEST_F(HsScoTest, OriginatedLinkIsRetriedOnceThenListensAgain) {
  Register(kHfp | kHsp, 0x0116);
  OpenSlc();
  OnApp([] { BTA_HsAudioOpen(1); });
  Settle();
  // The listener, index 0, is removed before the outgoing link is created as index 1.
  EXPECT_EQ(Sco(), (std::vector<std::string>{"sco remove 0",
                                             "sco mode fmt=2 bw=16000 lat=12 pkt=038f rte=2 path=1",
                                             "co audio 1 app=3 st=3", "sco path 0 cb=1 flag=1",
                                             "sco create orig=1 pkt=038f -> 1"}));
  EXPECT_EQ(bta_hs_cb.scb[0].retry_sco_only, TRUE);
  Drain();
  // No LinkUp came first, so this is a failed attempt. The retry repeats the mode and packet types
  // and gets index 2.
  LinkDown(1);
  EXPECT_EQ(Sco(), (std::vector<std::string>{"sco path 1 cb=0 flag=1", "co sco close",
                                             "sco mode fmt=2 bw=16000 lat=12 pkt=038f rte=2 path=1",
                                             "co audio 1 app=3 st=3", "sco path 0 cb=1 flag=1",
                                             "sco create orig=1 pkt=038f -> 2"}));
  Drain();
  // The retry is used up: the next create has orig=0, a listener, and the application hears of
  // neither failure.
  LinkDown(2);
  EXPECT_EQ(Sco(), (std::vector<std::string>{"sco path 1 cb=0 flag=1", "co sco close",
                                             "sco create orig=0 pkt=038f -> 3"}));
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(HsScoTest, CloseWithTheLinkUpWaitsForTheLinkToGo) {
  Register();
  OpenSlc();
  Request(0);
  Accept(TRUE);
  LinkUp(0);
  Drain();
  OnApp([] { BTA_HsClose(1); });
  Settle();
  // Compares the full call list rather than Sco(), so an early RFCOMM removal would fail here.
  EXPECT_EQ(fake().calls, std::vector<std::string>{"sco remove 0"});  // RFCOMM stays until the link is gone
  LinkDown(0);
  EXPECT_TRUE(Has(fake().calls, Fmt("rfc remove %d", ConnHandle())));
  EXPECT_FALSE(Has(Sco(), "sco create orig=0 pkt=038f -> 1"));  // no listener for a closing connection
  // The port's closing has to be played too: CLOSE is expected last, after AUDIO_CLOSE.
  PortEvent(ConnHandle(), PORT_CLOSED);
  EXPECT_EQ(EventLog::Take(),
            (std::vector<std::string>{"AUDIO_OPEN_REQ h=1", "AUDIO_OPEN h=1", "AUDIO_CLOSE h=1", "CLOSE h=1"}));
}

}  // namespace
}  // namespace hstest
