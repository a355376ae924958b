// Registration, records and servers, outgoing and incoming connections, their failures and
// closes, and the module's enable and disable, against the scripted gateway.
#include "tests/bta/hs/hs_fixture.h"

namespace hstest {
namespace {

using HsConnTest = HsFixture;

// Matches only at the start of a line, so a call can be counted without knowing the channel or
// port number that ends its text: "rfc server 111e" finds "rfc server 111e scn=2 mtu=255 -> 11".
// "rfc remove server 10" is not counted by "rfc server".
int CountPrefix(const std::vector<std::string>& v, const std::string& p) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(p, 0) == 0; }));
}

std::vector<UINT8> RecordBytes(UINT32 handle) {
  // The size goes in through len as the capacity and comes back as the record's length.
  std::vector<UINT8> b(512);
  INT32 len = static_cast<INT32>(b.size());
  const INT32 rc = SDP_ReadRecord(handle, b.data(), &len);
  EXPECT_GE(rc, 0);
  // A return value of 1 means one byte more than len is in use, so a len of 100 then keeps 101
  // bytes. The callers search the result instead of indexing it, so they need not know where the
  // record starts.
  b.resize(static_cast<size_t>(len) + (rc == 1 ? 1 : 0));
  return b;
}
// Finds the needle as one unbroken run. The needles carry the SDP element headers, and often the
// attribute id too, so a match ties a value to its place and not just to its bytes.
bool Contains(const std::vector<UINT8>& hay, const std::vector<UINT8>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(HsConnTest, RegistrationMakesSharedRecordsServersAndTheAudioClassBit) {
  OnApp([] { BTA_HsEnable(Cback); });
  Settle();
  const UINT8 settings[3] = {9, 7, 0};
  const char* const names[2] = {"Headset", nullptr};
  OnApp([&] { BTA_HsRegister(kHfp | kHsp, 0x12, 0x0196, settings, names, 3); });
  Settle();
  // Copies, not references: the deregistrations below change the table, and the handles are
  // compared with the first ones afterwards.
  const tBTA_HS_SERVICE_REC hsp = bta_hs_cb.service[BTA_HS_HSP_IDX];
  const tBTA_HS_SERVICE_REC hfp = bta_hs_cb.service[BTA_HS_HFP_IDX];
  ASSERT_NE(hsp.sdp_handle, 0u);
  ASSERT_NE(hfp.sdp_handle, 0u);
  const auto& c = fake().calls;
  // The level is the 0x12 given to BTA_HsRegister, printed in decimal as 18.
  EXPECT_TRUE(Has(c, Fmt("sec orig=0 id=8 level=18 psm=3 proto=3 chan=%d", hsp.scn)));
  EXPECT_TRUE(Has(c, Fmt("sec orig=0 id=18 level=18 psm=3 proto=3 chan=%d", hfp.scn)));
  // The scripted gateway numbers ports from 10 in order of creation. HSP is created first, so its
  // server is port 10 and the HFP server port 11; other tests address the servers by these
  // numbers.
  EXPECT_TRUE(Has(c, Fmt("rfc server 1131 scn=%d mtu=255 -> 10", hsp.scn)));
  EXPECT_TRUE(Has(c, Fmt("rfc server 111e scn=%d mtu=255 -> 11", hfp.scn)));
  EXPECT_TRUE(Has(c, "rfc mask 10 1"));
  EXPECT_TRUE(Has(c, "rfc mask 11 1"));
  EXPECT_TRUE(BTM_ReadDeviceClass()[0] & 0x20);  // Audio, in the service part of the class

  const auto hsp_rec = RecordBytes(hsp.sdp_handle);
  // 0x35 0x09 opens a sequence of nine bytes: three UUIDs of three bytes each (0x19 and the
  // value), 0x1108, 0x1131 and 0x1203.
  EXPECT_TRUE(Contains(hsp_rec, {0x35, 0x09, 0x19, 0x11, 0x08, 0x19, 0x11, 0x31, 0x19, 0x12, 0x03}));  // classes
  EXPECT_TRUE(Contains(hsp_rec, {0x19, 0x11, 0x08, 0x09, 0x01, 0x02}));  // profile 0x1108 v1.2
  EXPECT_TRUE(Contains(hsp_rec, {0x09, 0x03, 0x02, 0x28, 0x01}));        // remote volume control TRUE
  EXPECT_TRUE(Contains(hsp_rec, {0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02}));  // browse group
  // The string's length is 8, not 7, because the name is stored with its terminating zero.
  EXPECT_TRUE(Contains(hsp_rec, {0x25, 0x08, 'H', 'e', 'a', 'd', 's', 'e', 't', 0x00}));
  const auto hfp_rec = RecordBytes(hfp.sdp_handle);
  EXPECT_TRUE(Contains(hfp_rec, {0x35, 0x06, 0x19, 0x11, 0x1E, 0x19, 0x12, 0x03}));
  EXPECT_TRUE(Contains(hfp_rec, {0x19, 0x11, 0x1E, 0x09, 0x01, 0x07}));
  // Features 0x0196: bits 0..4 (0x16) and, for codec negotiation, bit 5.
  EXPECT_TRUE(Contains(hfp_rec, {0x09, 0x03, 0x11, 0x09, 0x00, 0x36}));
  EXPECT_FALSE(Contains(hfp_rec, {0x09, 0x01, 0x00}));  // no name given, no name attribute

  // A second instance shares the records; they go with the last instance that needs them.
  OnApp([&] { BTA_HsRegister(kHfp, 0x12, 0x0000, settings, names, 4); });
  Settle();
  EXPECT_EQ(bta_hs_cb.service[BTA_HS_HFP_IDX].sdp_handle, hfp.sdp_handle);
  // Instance 1 was registered for both services and instance 2 for HFP alone, so the HSP record
  // goes here while the HFP record keeps its handle.
  OnApp([] { BTA_HsDeregister(1); });
  Settle();
  EXPECT_EQ(bta_hs_cb.service[BTA_HS_HFP_IDX].sdp_handle, hfp.sdp_handle);
  EXPECT_EQ(bta_hs_cb.service[BTA_HS_HSP_IDX].sdp_handle, 0u);
  OnApp([] { BTA_HsDeregister(2); });
  Settle();
  EXPECT_EQ(bta_hs_cb.service[BTA_HS_HFP_IDX].sdp_handle, 0u);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ENABLE", "REGISTER h=1", "REGISTER h=2", "DEREGISTER h=1",
                                                         "DEREGISTER h=2"}));
  // The Audio bit goes with the last instance.
  EXPECT_FALSE(BTM_ReadDeviceClass()[0] & 0x20);
}

TEST_F(HsConnTest, GatewayConnectingToTheHfpServerKeepsThatPort) {
  Register();
  // Port 11 is the HFP server, so success on it is the gateway connecting to the unit; BTA_HsOpen
  // is not called here.
  PortEvent(11, PORT_SUCCESS);
  // A copy, because Drain() below empties the log itself.
  auto c = fake().calls;
  EXPECT_TRUE(Has(c, "rfc remove server 10"));  // the HSP server, for the time of the connection
  // The unit connects first and searches afterwards: the record's features and version are still
  // unknown when OPEN is reported, and are checked only after CompleteSdp().
  EXPECT_TRUE(Has(c, "sdp 111f len=450 attrs=0001,0009,0311"));
  EXPECT_TRUE(Has(c, "sco create orig=0 pkt=038f -> 0"));
  // 406 is the registered feature mask 0x0196 in decimal.
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+BRSF=406\r"});
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 svc=22 st=0"});
  CompleteSdp(SDP_SUCCESS);
  EXPECT_EQ(bta_hs_cb.scb[0].peer_features, 0x07E9);
  EXPECT_EQ(bta_hs_cb.scb[0].peer_version, 0x0107);
  EXPECT_EQ(bta_hs_cb.scb[0].role, BTA_HS_ROLE_ACP);

  Drain();
  PortEvent(11, PORT_CLOSED);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"CLOSE h=1"});
  c = fake().calls;
  // Only the HSP server was removed for the connection, so only it is created again. The HFP port
  // serves on under its old number, and a second server for it would be wrong.
  EXPECT_EQ(CountPrefix(c, "rfc server 1131"), 1);
  EXPECT_EQ(CountPrefix(c, "rfc server 111e"), 0);
  EXPECT_EQ(bta_hs_cb.scb[0].serv_handle[BTA_HS_HFP_IDX], 11);
  // The kept port takes the gateway again.
  PortEvent(11, PORT_SUCCESS);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"OPEN h=1 svc=22 st=0"});
}

TEST_F(HsConnTest, HeadsetOnlyGatewayEndsOnHsp) {
  // Replaces the fixture's hands-free record with a headset gateway on channel 7, without features
  // or version.
  fake().records = {{0x1112, 7, 0, 0}};
  Register();
  OnApp([] { BTA_HsOpen(1, kGw, 0x22, kHfp | kHsp); });
  Settle();
  CompleteSdp(SDP_SUCCESS);  // no 0x111F record: the search falls back to the headset gateway
  EXPECT_TRUE(Has(fake().calls, "sdp 1112 len=450 attrs=0001,0004,0009"));
  EXPECT_TRUE(EventLog::Take().empty());
  CompleteSdp(SDP_SUCCESS);
  // Level 34 is the 0x22 given to BTA_HsOpen, and channel 7 comes from the record found.
  EXPECT_TRUE(Has(fake().calls, "sec orig=1 id=8 level=34 psm=3 proto=3 chan=7"));
  EXPECT_TRUE(Has(fake().calls, "rfc client 1131 scn=7 mtu=255 -> 12"));
  ConnectClient();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"OPEN h=1 svc=21 st=0", "CONN 0000"}));
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+VGS=9\r"});
  Answer({"OK"});
  // Commands go out one at a time: the microphone gain waits until the speaker gain has its OK.
  EXPECT_EQ(fake().written, (std::vector<std::string>{"AT+VGS=9\r", "AT+VGM=7\r"}));
  Answer({"OK", "+VGS=4"});
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"OK 0", "OK 1", "VGS 4"}));
  Drain();
  Command(BTA_HS_CKPD_CMD, nullptr);
  Command(BTA_HS_CHUP_CMD, nullptr);  // not a headset command
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+CKPD=200\r"});
}

TEST_F(HsConnTest, FailedOpensReportTheirStatusAndListenAgain) {
  struct Case {
    const char* name;
    BOOLEAN sdp_starts;
    UINT16 sdp_status;
    int rfc_rc;
    bool rfc_closes;
    std::string event;
  };
  const Case cases[] = {
      {"search not started", FALSE, 0, PORT_SUCCESS, false, "OPEN h=1 svc=255 st=1"},
      {"search failed", TRUE, SDP_CONN_FAILED, PORT_SUCCESS, false, "OPEN h=1 svc=255 st=1"},
      {"client port refused", TRUE, SDP_SUCCESS, PORT_NO_RESOURCES, false, "OPEN h=1 svc=255 st=2"},
      {"client port closed before it opened", TRUE, SDP_SUCCESS, PORT_SUCCESS, true, "OPEN h=1 svc=255 st=2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The framework has already run SetUp() once, and runs TearDown() after the last case. Tearing
    // down first keeps the pairs matched and gives each case a fresh stack, fresh port numbers and
    // an empty log.
    TearDown();
    SetUp();
    Register(kHfp);
    fake().sdp_starts = k.sdp_starts;
    OnApp([] { BTA_HsOpen(1, kGw, 0x22, kHfp); });
    Settle();
    if (k.sdp_starts) {
      // Set only now, so that the server made at registration was not refused as well.
      fake().rfc_create_rc = k.rfc_rc;
      CompleteSdp(k.sdp_status);
      fake().rfc_create_rc = PORT_SUCCESS;
    }
    if (k.rfc_closes) PortEvent(ConnHandle(), PORT_PAGE_TIMEOUT);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{k.event});
    // Register() drained the log, so the line counted here comes from after the open was tried.
    EXPECT_EQ(CountPrefix(fake().calls, "rfc server 111e"), 1);
    EXPECT_EQ(bta_hs_cb.scb[0].state, BTA_HS_INIT_ST);
  }
}

TEST_F(HsConnTest, CloseOrDeregisterDuringTheSearchEndsWhenItsResultArrives) {
  Register();
  OnApp([] { BTA_HsOpen(1, kGw, 0x22, kHfp | kHsp); });
  Settle();
  OnApp([] { BTA_HsClose(1); });
  Settle();
  EXPECT_EQ(bta_hs_cb.scb[0].state, BTA_HS_CLOSING_ST);
  // Taken while the search is still out, so its database is part of the count.
  const int before = BuffersInUse();
  CompleteSdp(SDP_SUCCESS);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"CLOSE h=1"});
  // Both servers are set up again; the lines from registration were drained.
  EXPECT_EQ(CountPrefix(fake().calls, "rfc server"), 2);
  EXPECT_EQ(bta_hs_cb.scb[0].state, BTA_HS_INIT_ST);
  EXPECT_LT(BuffersInUse(), before);  // the search's database went

  // A disable while a search runs completes once the result is in.
  OnApp([] { BTA_HsOpen(1, kGw, 0x22, kHfp | kHsp); });
  Settle();
  OnApp([] { BTA_HsDisable(); });
  Settle();
  EXPECT_TRUE(EventLog::Take().empty());
  CompleteSdp(SDP_SUCCESS);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"CLOSE h=1", "DISABLE h=1"}));
  EXPECT_FALSE(bta_hs_cb.scb[0].in_use);
}

TEST_F(HsConnTest, InstanceReleasedDuringItsSearchGetsTheDatabaseBackWhenTheSearchEnds) {
  Register();
  const int before = BuffersInUse();
  PortEvent(11, PORT_SUCCESS);  // the gateway connects; our search of its record starts
  // Kept so that the search can be ended by hand after its instance has gone.
  tSDP_DISC_CMPL_CB* p_sdp = fake().p_sdp_cb;
  ASSERT_NE(p_sdp, nullptr);
  OnApp([] { BTA_HsDeregister(1); });
  Settle();
  PortEvent(11, PORT_CLOSED);
  EXPECT_FALSE(bta_hs_cb.scb[0].in_use);
  // The database has to outlive the instance, since SDP holds a pointer to it until the callback
  // has run.
  EXPECT_GT(BuffersInUse(), before);  // the search still writes into its database
  InBtu([&] { p_sdp(SDP_SUCCESS); });
  EXPECT_EQ(BuffersInUse(), before);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"OPEN h=1 svc=22 st=0", "CLOSE h=1"}));
}

TEST_F(HsConnTest, SupervisionTimeoutReportsTheLossBeforeTheClose) {
  Register();
  OpenSlc();
  // 0x08 is HCI's connection timeout. With the fixture's default of 0x13 the same close gives
  // CLOSE alone.
  fake().disc_reason = 0x08;
  PortEvent(ConnHandle(), PORT_CLOSED);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"CONN_LOSS h=1", "CLOSE h=1"}));
  EXPECT_EQ(bta_hs_cb.scb[0].codec, BTA_HS_CODEC_CVSD);
  EXPECT_EQ(bta_hs_cb.scb[0].hf_ind[0].ind_id, 0u);
}

TEST_F(HsConnTest, EnableAndDisable) {
  OnApp([] { BTA_HsEnable(Cback); });
  Settle();
  OnApp([] { BTA_HsDisable(); });
  Settle();
  OnApp([] { BTA_HsDisable(); });
  Settle();
  // With no instance registered the handle is 0, and the second disable adds a trace but no event.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ENABLE", "DISABLE h=0"}));
  EXPECT_EQ(btatest::TraceRecorder::Count("BTA HS is already disabled, ignoring ..."), 1);

  // Registered and idle: the instance goes at once; the disable is reported before its deregistration.
  Register();
  OnApp([] { BTA_HsDisable(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"DISABLE h=1", "DEREGISTER h=1"}));

  // Connected: the connection closes first.
  Register();
  OpenSlc();
  OnApp([] { BTA_HsDisable(); });
  Settle();
  EXPECT_TRUE(Has(fake().calls, Fmt("rfc remove %d", ConnHandle())));
  // The scripted gateway only logs the removal, so the test has to deliver the close that lets the
  // disable finish.
  PortEvent(ConnHandle(), PORT_CLOSED);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"CLOSE h=1", "DISABLE h=1"}));
}

TEST_F(HsConnTest, AllHandlesReachEveryOpenInstanceAndPriorityChangesNothing) {
  fake().records = {{0x1112, 7, 0, 0}};
  // With no features the unit sends no gain commands on opening, which leaves the key press below
  // as the only line written.
  Register(kHsp, 0);
  const UINT8 settings[3] = {9, 7, 0};
  OnApp([&] { BTA_HsRegister(kHsp, 0, 0, settings, nullptr, 4); });
  Settle();
  Open(kHsp);
  EventLog::Take();
  Command(BTA_HS_CKPD_CMD, nullptr, BTA_HS_ALL_HANDLES);
  EXPECT_EQ(fake().written, std::vector<std::string>{"AT+CKPD=200\r"});  // instance 2 is not open
  Drain();
  OnApp([] { BTA_HsSetAudioConnPriority(1); });
  Settle();
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(bta_hs_cb.scb[0].state, BTA_HS_OPEN_ST);
  EXPECT_TRUE(EventLog::Take().empty());
}

}  // namespace
}  // namespace hstest
