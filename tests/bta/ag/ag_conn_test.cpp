// Registration, records and servers, outgoing and incoming connections with the discovery and its
// fall-backs, collisions, requests for missing instances or in the wrong state, enable and disable.
#include "tests/bta/ag/ag_fixture.h"

namespace agtest {
namespace {

using AgConnTest = AgFixture;

// SDP_ReadRecord's result is the offset at which the record starts in the buffer, negative on
// failure. A short header leaves the first byte unused, so with a result of 1 and a length of 40
// the record lies in bytes 1 to 40 and 41 bytes are kept; without the extra one its last byte
// would be cut off.
std::vector<UINT8> RecordBytes(UINT32 handle) {
  std::vector<UINT8> b(512);
  INT32 len = static_cast<INT32>(b.size());
  const INT32 rc = SDP_ReadRecord(handle, b.data(), &len);
  EXPECT_GE(rc, 0);
  b.resize(static_cast<size_t>(len) + (rc == 1 ? 1 : 0));
  return b;
}
// The needle has to occur unbroken and in order, so a match ties an attribute id to the value that
// follows it.
bool Contains(const std::vector<UINT8>& hay, const std::vector<UINT8>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(AgConnTest, RegistrationMakesRecordsAndServersThatTheLastInstanceTakesAway) {
  Register(kHfp | kHsp, kGwFeatures);
  // Both profiles are copied by value, so the later checks compare the live control block with the
  // handles and channel of the first registration.
  const tBTA_AG_PROFILE hsp = bta_ag_cb.profile[BTA_AG_HSP_IDX];
  const tBTA_AG_PROFILE hfp = bta_ag_cb.profile[BTA_AG_HFP_IDX];
  ASSERT_NE(hsp.sdp_handle, 0u);
  ASSERT_NE(hfp.sdp_handle, 0u);
  const auto hsp_rec = RecordBytes(hsp.sdp_handle);
  // In SDP's encoding 0x35 0x06 opens a sequence of six bytes and each 0x19 a 16-bit UUID: 0x1112,
  // then 0x1203.
  EXPECT_TRUE(Contains(hsp_rec, {0x35, 0x06, 0x19, 0x11, 0x12, 0x19, 0x12, 0x03}));  // classes
  EXPECT_TRUE(Contains(hsp_rec, {0x19, 0x11, 0x08, 0x09, 0x01, 0x02}));              // profile 0x1108 v1.2
  EXPECT_TRUE(Contains(hsp_rec, {0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02}));  // browse group
  // 0x0311 is the attribute that carries the features in the hands-free record below; the headset
  // record must not have it.
  EXPECT_FALSE(Contains(hsp_rec, {0x09, 0x03, 0x11}));
  const auto hfp_rec = RecordBytes(hfp.sdp_handle);
  EXPECT_TRUE(Contains(hfp_rec, {0x35, 0x06, 0x19, 0x11, 0x1F, 0x19, 0x12, 0x03}));
  EXPECT_TRUE(Contains(hfp_rec, {0x19, 0x11, 0x1E, 0x09, 0x01, 0x07}));
  EXPECT_TRUE(Contains(hfp_rec, {0x09, 0x03, 0x01, 0x08, 0x01}));              // network: can reject
  // 0x07E9 & 0x1F is 0x09, and the codec bit adds 0x20, which gives 0x29.
  EXPECT_TRUE(Contains(hfp_rec, {0x09, 0x03, 0x11, 0x09, 0x00, 0x29}));        // 0x07E9: bits 0..4, codec bit 5
  // 0x25 marks a text with a one-byte length. That length is 18, one more than the 17 characters
  // of "Handsfree Gateway", which leaves room for the terminating zero.
  EXPECT_TRUE(Contains(hfp_rec, {0x25, 0x12, 'H', 'a', 'n', 'd', 's', 'f'}));  // the name

  // A second instance without the reject feature shares the records.
  OnApp([] { BTA_AgRegister(kHfp, 0x12, 0, nullptr, 3); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"REGISTER h=2 app=3 st=0"});
  const auto& c = fake().calls;
  EXPECT_TRUE(Has(c, Fmt("sec orig=0 id=19 level=18 psm=3 proto=3 chan=%d", hfp.scn)));
  // The first instance's two servers took ports 10 and 11, so this one gets 12, on the channel
  // that the shared record already announces.
  EXPECT_TRUE(Has(c, Fmt("rfc server 111f scn=%d mtu=256 -> 12", hfp.scn)));
  EXPECT_TRUE(Has(c, "rfc mask 12 5"));
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP_IDX].sdp_handle, hfp.sdp_handle);
  Drain();
  OnApp([] { BTA_AgDeregister(1); });
  Settle();
  // Instance 2 still uses the hands-free record, so it keeps its handle and security entry 19; the
  // headset record had instance 1 alone and goes with entry 10.
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP_IDX].sdp_handle, hfp.sdp_handle);
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HSP_IDX].sdp_handle, 0u);
  EXPECT_TRUE(Has(fake().calls, "sec clear 10"));
  EXPECT_FALSE(Has(fake().calls, "sec clear 19"));
  OnApp([] { BTA_AgDeregister(2); });
  Settle();
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP_IDX].sdp_handle, 0u);
  EXPECT_TRUE(Has(fake().calls, "sec clear 19"));
  // Deregistration has no event of its own.
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(AgConnTest, EnableDisableAndRequestsWithoutAnInstance) {
  // The result is no success flag: the first call, which enables the module, gives FALSE, and the
  // repeated one, which is refused, gives TRUE.
  OnApp([] { EXPECT_EQ(BTA_AgEnable(BTA_AG_PARSE, Cback), FALSE); });
  Settle();
  OnApp([] { BTA_AgRegister(kHfp, 0, kGwFeatures, nullptr, 2); });
  Settle();
  OnApp([] { EXPECT_EQ(BTA_AgEnable(BTA_AG_PARSE, Cback), TRUE); });
  EXPECT_EQ(btatest::TraceRecorder::Count("BTA_AgEnable: FAILED, AG already enabled."), 1);
  // Handle 2 was not registered, so its four requests are answered with handle 0. Handle 1 exists
  // but has no connection, so its two audio requests fail under its own handle and application id.
  OnApp([] {
    BTA_AgOpen(2, kHf, 0, kHfp);
    BTA_AgClose(2);
    BTA_AgAudioOpen(2);
    BTA_AgAudioClose(2);
    BTA_AgAudioOpen(1);  // not open
    BTA_AgAudioClose(1);
  });
  Settle();
  EXPECT_EQ(EventLog::Take(),
            (std::vector<std::string>{"ENABLE", "REGISTER h=1 app=2 st=0", "OPEN h=0 st=3 svc=0 init=0",
                                      "CLOSE h=0 app=5 st=3", "AUDIO_OPEN h=0 app=5 st=3", "AUDIO_CLOSE h=0 app=5 st=3",
                                      "AUDIO_OPEN h=1 app=2 st=3", "AUDIO_CLOSE h=1 app=2 st=3"}));
  // An event whose low byte is past the table is dropped.
  Post(NewMsg(static_cast<UINT16>(BTA_AG_API_REGISTER_EVT + 23), sizeof(tBTA_AG_RFC)));
  BT_HDR* p = NewMsg(static_cast<UINT16>(BTA_AG_API_REGISTER_EVT + 23));
  // Unlike the message before it, this one is addressed to the registered instance; the two
  // together are expected to leave a single trace.
  p->layer_specific = 1;
  Post(p);
  EXPECT_EQ(btatest::TraceRecorder::Count("AG evt out of range, ignoring..."), 1);
  OnApp([] { BTA_AgDisable(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"DISABLE"});
  // With no instance the disable reports at once.
  OnApp([] { BTA_AgEnable(BTA_AG_PARSE, Cback); });
  Settle();
  OnApp([] { BTA_AgDisable(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ENABLE", "DISABLE"}));
  OnApp([] { BTA_AgDisable(); });
  Settle();
  EXPECT_EQ(btatest::TraceRecorder::Count("BTA AG is already disabled, ignoring ..."), 1);
}

TEST_F(AgConnTest, OpenFindsTheHandsFreeRecordAndRefusesASecondOpen) {
  Register();
  OnApp([] { BTA_AgOpen(1, kHf, 0x22, kHfp | kHsp); });
  Settle();
  EXPECT_TRUE(Has(fake().calls, "sdp 111e len=2200 attrs=0001,0004,0009,0311"));
  // The search stays pending until CompleteSdp, so this second open arrives in the middle of the
  // first. It is refused with status 3 and leaves the first one running.
  OnApp([] { BTA_AgOpen(1, kHf, 0x22, kHfp); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 st=3 svc=5 init=1"});
  CompleteSdp(SDP_SUCCESS);
  // Level 34 is the 0x22 given to BTA_AgOpen, not the 0x12 of the registration, and channel 7
  // comes from the fixture's default device record.
  EXPECT_TRUE(Has(fake().calls, "sec orig=1 id=19 level=34 psm=3 proto=3 chan=7"));
  EXPECT_TRUE(Has(fake().calls, "rfc client 111f scn=7 mtu=256 -> 12"));
  PortEvent(Scb().conn_handle, PORT_SUCCESS);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 st=0 svc=6 init=1"});
  EXPECT_EQ(Scb().peer_version, 0x0107);
  EXPECT_EQ(Scb().peer_features, 0x0196);
  OnApp([] { BTA_AgOpen(1, kHf, 0x22, kHfp); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 st=3 svc=6 init=1"});
}

TEST_F(AgConnTest, HeadsetSearchFallsBackToVersion10AndReadsTheVolumeAttribute) {
  // A headset whose record lacks the 0x1131 class, with remote volume control FALSE.
  fake().records = {{{0x1108}, 4, 0, 0x0100, 0}};
  Register();
  OnApp([] { BTA_AgOpen(1, kHf, 0, kHfp | kHsp); });
  Settle();
  // The bit is set by hand so that the later check can tell a volume attribute of FALSE that
  // clears it from a bit that was never there.
  Scb().peer_features = BTA_AG_PEER_FEAT_VOL;
  CompleteSdp(SDP_SUCCESS);  // no hands-free record: headset next
  EXPECT_TRUE(Has(fake().calls, "sdp 1108 1131 len=2200 attrs=0001,0004,0009,0302"));
  // The fake holds a record back unless it has every UUID searched for, so {0x1108} does not
  // answer a search for 0x1108 and 0x1131.
  CompleteSdp(SDP_SUCCESS);  // no record with both classes: without 0x1131
  EXPECT_TRUE(Has(fake().calls, "sdp 1108 len=2200 attrs=0001,0004,0009,0302"));
  EXPECT_EQ(Scb().hsp_version, 0x0100);
  CompleteSdp(SDP_SUCCESS);
  EXPECT_TRUE(Has(fake().calls, "rfc client 1112 scn=4 mtu=256 -> 12"));
  EXPECT_EQ(Scb().peer_features & BTA_AG_PEER_FEAT_VOL, 0);
  PortEvent(Scb().conn_handle, PORT_SUCCESS);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"OPEN h=1 st=0 svc=5 init=1", "CONN 0000 0000"}));
  // A search that finds nothing at all ends the open.
  PortEvent(Scb().conn_handle, PORT_CLOSED);
  // The fall-back to 0x0100 lasts for one connection; after the close the next search starts again
  // with both classes.
  EXPECT_EQ(Scb().hsp_version, 0x0102);
  fake().records = {};
  OnApp([] { BTA_AgOpen(1, kHf, 0, kHsp); });
  Settle();
  // Only the headset service was asked for, so this ends the search with both classes and the next
  // result the one with 0x1108 alone. Then nothing is left to try and the open fails with status
  // 1.
  CompleteSdp(SDP_SUCCESS);
  CompleteSdp(SDP_NO_RECS_MATCH);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"CLOSE h=1 app=2 st=0", "OPEN h=1 st=1 svc=5 init=1"}));
}

TEST_F(AgConnTest, CloseDuringTheSearchCancelsItAndReportsTheClose) {
  Register();
  OnApp([] { BTA_AgOpen(1, kHf, 0, kHfp); });
  Settle();
  Drain();
  OnApp([] { BTA_AgClose(1); });
  Settle();
  EXPECT_TRUE(Has(fake().calls, "sdp cancel"));
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"CLOSE h=1 app=2 st=0"});
  EXPECT_EQ(Scb().state, BTA_AG_INIT_ST);
  // The server is still there after the close, so the device can connect again.
  EXPECT_NE(Scb().serv_handle[BTA_AG_HFP_IDX], 0);
  // The cancelled search's callback frees its database; nothing is left.
  const int before = BuffersInUse();
  CompleteCancelledSdp();
  EXPECT_EQ(BuffersInUse(), before - 1);
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(AgConnTest, OpenBacksOffWhileAnotherConnectionIsBeingOpened) {
  Register();
  // With PORT_IsOpening answering TRUE the open sends no search; it starts the collision timer and
  // leaves the state unchanged.
  fake().opening = TRUE;
  OnApp([] { BTA_AgOpen(1, kHf, 0, kHfp); });
  Settle();
  EXPECT_EQ(Scb().state, BTA_AG_INIT_ST);
  EXPECT_TRUE(Scb().colli_timer_on);
  EXPECT_EQ(CountPrefix(fake().calls, "sdp "), 0);
  // The device's connection comes up on our server: the open ends with status 4, the connection
  // is reported as the device's.
  Accept();
  CompleteSdp(SDP_SUCCESS);
  EXPECT_EQ(EventLog::Take(),
            (std::vector<std::string>{"OPEN h=1 st=4 svc=5 init=0", "OPEN h=1 st=0 svc=6 init=0"}));
  EXPECT_FALSE(Scb().colli_timer_on);
  PortEvent(Scb().conn_handle, PORT_CLOSED);
  EventLog::Take();

  // When the other side withdraws instead, the open resumes 2000 ms later.
  OnApp([] { BTA_AgOpen(1, kHf, 0, kHfp); });
  Settle();
  fake().opening = FALSE;
  // The incoming connection above left its own "sdp 111e" line, which would spoil the count of 0
  // below.
  Drain();
  // 1950 ms is just short of the 2000 ms delay; the next 200 ms bring the total to 2150, past it.
  AdvanceMs(1950);
  EXPECT_EQ(CountPrefix(fake().calls, "sdp "), 0);
  AdvanceMs(200);
  EXPECT_EQ(CountPrefix(fake().calls, "sdp 111e"), 1);
  CompleteSdp(SDP_SUCCESS);
  PortEvent(Scb().conn_handle, PORT_SUCCESS);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 st=0 svc=6 init=1"});
}

TEST_F(AgConnTest, ResultsToEveryInstanceReachOnlyOpenOnes) {
  Register();
  OnApp([] { BTA_AgRegister(kHfp, 0, kGwFeatures, nullptr, 3); });
  Settle();
  EventLog::Take();
  // Only instance 1 is connected. Instance 2 is registered but not open, so a second +VGS line
  // would mean that the result had reached it too.
  ConnectSlc(1);
  tBTA_AG_RES_DATA d = Res("", 5);
  OnApp([&] { BTA_AgResult(BTA_AG_HANDLE_ALL, BTA_AG_SPK_RES, &d); });
  Settle();
  EXPECT_EQ(fake().written, std::vector<std::string>{"\r\n+VGS: 5\r\n"});
}

}  // namespace
}  // namespace agtest
