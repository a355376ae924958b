// The voice link against the scripted device: codec negotiation with its time-out and fall-backs,
// the SCO-only retry, the transfer to a second device, requests in the wrong state, voice data.
#include "tests/bta/ag/ag_fixture.h"

namespace agtest {
namespace {

using AgScoTest = AgFixture;

const std::string kOk = "\r\nOK\r\n";

// Writes into the same call list as the fake stack, so a test can compare the position of a vendor
// event with that of the link calls around it. The data is read as one 16-bit value, here the
// codec: event 1 with codec 2 gives "vs 1 2".
UINT8 VendorHook(UINT16 event, void* p_data) {
  Call(Fmt("vs %d %d", event, *static_cast<UINT16*>(p_data)));
  return 0;
}

// Only issues the request for gateway handle 1 under the stack lock; callers run Settle() before
// they look at its effects.
void AudioOpen(AgFixture*) {
  GkiStackLock lock;
  BTA_AgAudioOpen(1);
}

TEST_F(AgScoTest, MsbcFallsBackToT1ThenToCvsdAndAnOpenResetsTheSettings) {
  fake().manufacturer = 3374;  // no enhanced commands: the gateway switches codec and voice setting
  Register();
  ConnectSlc();
  OnApp([] { bta_sys_vs_hdlr_register(VendorHook); });
  AudioOpen(this);
  Settle();
  EXPECT_EQ(Written(), "\r\n+BCS: 2\r\n");
  EXPECT_EQ(Cmd("AT+BCS=2"), kOk);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"BCS 2"});
  // A reference to the live list, so the checks after each later ScoDown see the new calls and
  // Drain() clears the old ones from view.
  const auto& c = fake().calls;
  EXPECT_TRUE(Has(c, "sco mode fmt=5 bw=32000 lat=13 pkt=0388 rte=2 path=1"));
  EXPECT_TRUE(Has(c, "wbs 2"));
  EXPECT_TRUE(Has(c, "voice 0063"));
  EXPECT_TRUE(Has(c, "sco path 0 cb=1 flag=0"));
  // The vendor handler has to hear of the codec before the link is created. Both iterators point
  // into one list, so the smaller one is the earlier call.
  const auto vs = std::find(c.begin(), c.end(), "vs 1 2");
  ASSERT_NE(vs, c.end());
  EXPECT_LT(vs, std::find(c.begin(), c.end(), "sco create orig=1 pkt=0388 -> 1"));
  Drain();

  // Index 1 is the link created above ("-> 1"). Its failure first puts the codec switch and voice
  // setting back (wbs 0, voice 0060), then T1 is tried with latency 8 instead of 13 and another
  // packet mask.
  ScoDown(1);
  const int t1 = LastSco(1);  // the T2 link fails before it opens: T1 next, without a new "+BCS:"
  EXPECT_TRUE(Has(c, "wbs 0"));
  EXPECT_TRUE(Has(c, "voice 0060"));
  EXPECT_TRUE(Has(c, "sco mode fmt=5 bw=32000 lat=8 pkt=03c8 rte=2 path=1"));
  EXPECT_EQ(Written(), "");
  Drain();
  ScoDown(static_cast<UINT16>(t1));  // and T1 fails too: CVSD, negotiated again
  EXPECT_EQ(Written(), "\r\n+BCS: 1\r\n");
  EXPECT_EQ(Cmd("AT+BCS=1"), kOk);
  EXPECT_TRUE(Has(c, "sco mode fmt=2 bw=16000 lat=12 pkt=038f rte=2 path=1"));
  EXPECT_TRUE(Has(c, "voice 0060"));
  const int link = LastSco(1);
  ScoUp(static_cast<UINT16>(link));
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"BCS 1", "AUDIO_OPEN h=1 app=2 st=0"}));
  // Two fall-backs went before this open, yet neither may leave a trace, or the next request would
  // not start from the first mSBC settings.
  EXPECT_EQ(Scb().msbc_settings, 0u);
  EXPECT_EQ(Scb().codec_fallback, FALSE);
  OnApp([] { bta_sys_vs_hdlr_register(nullptr); });
}

TEST_F(AgScoTest, NegotiationWithoutAnAnswerEndsAfter3000ms) {
  Register();
  ConnectSlc();
  AudioOpen(this);
  Settle();
  EXPECT_EQ(Written(), "\r\n+BCS: 2\r\n");
  // The two steps bracket the time-out: nothing may happen by 2900 ms, and the close must have
  // come by 3100 ms.
  AdvanceMs(2900);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(200);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_CLOSE h=1 app=2 st=0"});
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1"), 0);
  // A listener is back, so the device can still open a link, and a new request negotiates again.
  EXPECT_NE(Scb().sco_idx, BTM_INVALID_SCO_INDEX);
  AudioOpen(this);
  Settle();
  EXPECT_EQ(Written(), "\r\n+BCS: 2\r\n");
}

TEST_F(AgScoTest, SetCodecNeedsTheDevicesCodecList) {
  Register();
  // The connection is taken by hand only as far as the feature exchange, so the device has not yet
  // sent its codec list. Until "AT+BAC" arrives mSBC is refused with status 3, while CVSD is
  // accepted.
  Accept();
  CompleteSdp(SDP_SUCCESS);
  Cmd("AT+BRSF=406");
  EventLog::Take();
  OnApp([] {
    BTA_AgSetCodec(1, BTA_AG_CODEC_MSBC);
    BTA_AgSetCodec(1, BTA_AG_CODEC_CVSD);
  });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"WBS st=3 2", "WBS st=0 1"}));
  Cmd("AT+BAC=1,2");
  OnApp([] { BTA_AgSetCodec(1, BTA_AG_CODEC_MSBC); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"BAC 2", "WBS st=0 2"}));
}

TEST_F(AgScoTest, CvsdLinkOnHfp15IsRetriedOnceThenTheGatewayListens) {
  Register();
  ConnectSlc(1, 0x0016);  // no codec negotiation on the device
  AudioOpen(this);
  Settle();
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1 pkt=038f"), 1);
  ScoDown(static_cast<UINT16>(LastSco(1)));
  // The counts run on from the first attempt, so 2 means one retry with the same packet mask.
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1 pkt=038f"), 2);
  EXPECT_TRUE(EventLog::Take().empty());
  ScoDown(static_cast<UINT16>(LastSco(1)));
  // Counted without a packet mask, so a third attempt with other settings would show as well. The
  // application hears nothing of the first failure and gets one close after the second.
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=1"), 2);
  EXPECT_EQ(CountPrefix(fake().calls, "sco create orig=0"), 1);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_CLOSE h=1 app=2 st=0"});
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
}

TEST_F(AgScoTest, SecondDeviceTakesTheLinkOver) {
  Register(kHfp);
  OnApp([] { BTA_AgRegister(kHfp, 0, kGwFeatures, nullptr, 3); });
  Settle();
  EventLog::Take();
  ConnectSlc(1, 0x0016);
  const int listen1 = Scb(1).sco_idx;
  std::memcpy(fake().check_addr, kHf2, BD_ADDR_LEN);
  ConnectSlc(2, 0x0016);
  const int listen2 = Scb(2).sco_idx;
  // Each gateway instance listens on its own index, and that index alone tells the steps below
  // which device's link is meant.
  ASSERT_NE(listen1, listen2);
  ScoRequest(static_cast<UINT16>(listen1), kHf);
  EXPECT_TRUE(Has(fake().calls, Fmt("sco rsp %d status=00 fmt=2 bw=16000 lat=12 pkt=03bf rte=2 path=0", listen1)));
  ScoUp(static_cast<UINT16>(listen1));
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_OPEN h=1 app=2 st=0"});
  Drain();

  // A request from the second device while the first holds the link starts a transfer: the first
  // link is removed, and the answer waits until ScoDown reports it gone. The Drain() before this
  // keeps the first device's own "sco rsp" out of the count of 0.
  ScoRequest(static_cast<UINT16>(listen2), kHf2);
  EXPECT_EQ(btatest::TraceRecorder::Count("bta_ag_esco_connreq_cback: Begin XFER"), 1);
  EXPECT_TRUE(Has(fake().calls, Fmt("sco remove %d", listen1)));
  EXPECT_EQ(CountPrefix(fake().calls, "sco rsp"), 0);  // not before the first link has gone
  ScoDown(static_cast<UINT16>(listen1));
  EXPECT_TRUE(Has(fake().calls, Fmt("sco rsp %d status=00 fmt=2 bw=16000 lat=12 pkt=03bf rte=2 path=0", listen2)));
  EXPECT_TRUE(Has(fake().calls, "co audio 1 app=2 st=1"));
  ScoUp(static_cast<UINT16>(listen2));
  // The order matters: the application sees the first link close before the second opens.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"AUDIO_CLOSE h=1 app=2 st=0", "AUDIO_OPEN h=2 app=3 st=0"}));
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, &Scb(2));
}

TEST_F(AgScoTest, CloseWhileOnlyListeningAndVoiceDataBothWays) {
  Register();
  ConnectSlc(1, 0x0016);
  OnApp([] { BTA_AgAudioClose(1); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"AUDIO_CLOSE h=1 app=2 st=3"});
  EXPECT_EQ(btatest::TraceRecorder::Count("BTA_AG_SCO_LISTEN_ST: Ignoring event 5"), 1);

  // The listening index becomes the live link's index once the request is accepted, so it serves
  // for the data and the close below.
  const UINT16 listener = Scb().sco_idx;
  ScoRequest(listener, kHf);
  ScoUp(listener);
  EXPECT_TRUE(Has(fake().calls, "co sco open 1 240 0515"));
  EventLog::Take();
  // Two buffers are queued but only one data event is posted; the gateway has to go on taking
  // buffers until the queue is empty, giving two writes.
  for (int i = 0; i < 2; ++i) {
    BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 60));
    *p = {0, 60, 0, 0};
    fake().sco_out.push_back(p);
  }
  BT_HDR* p_ci = NewMsg(BTA_AG_CI_SCO_DATA_EVT);
  // The data event carries the gateway handle in this field, so it is set before the message is
  // posted.
  p_ci->layer_specific = 1;
  Post(p_ci);
  EXPECT_EQ(CountPrefix(fake().calls, Fmt("sco write %d len=60", listener)), 2);
  ASSERT_NE(fake().p_sco_data, nullptr);
  // Incoming voice enters through the callback the gateway gave the stack, run in the BTU task's
  // context. The length reaches the call-out unchanged at 63.
  InBtu([&] {
    BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 63));
    *p = {0, 63, 0, 0};
    fake().p_sco_data(listener, p, 0);
  });
  EXPECT_TRUE(Has(fake().calls, "co in len=63 st=0"));
  // The close takes the link down, then the connection.
  OnApp([] { BTA_AgClose(1); });
  Settle();
  EXPECT_TRUE(Has(fake().calls, Fmt("sco remove %d", listener)));
  // The RFCOMM connection must stay up while the voice link is still going down; its removal
  // follows ScoDown, and CLOSE is reported once the port has closed.
  EXPECT_EQ(CountPrefix(fake().calls, "rfc remove"), 0);
  ScoDown(listener);
  EXPECT_EQ(CountPrefix(fake().calls, "rfc remove "), 1);
  PortEvent(Scb().conn_handle, PORT_CLOSED);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"AUDIO_CLOSE h=1 app=2 st=0", "CLOSE h=1 app=2 st=0"}));
}

}  // namespace
}  // namespace agtest
