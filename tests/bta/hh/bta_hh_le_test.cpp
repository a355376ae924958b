// HID over GATT in the BTA HID host against a scripted GATT client whose peer is a HID device
// (hh_gatt_peer.h): the open with security, discovery, report references and configuration writes,
// notifications, transactions, scan parameters, reconnection, cached reports and close.
#include <gtest/gtest.h>

#include "tests/bta/hh/hh_fixture.h"

namespace hhtest {
namespace {

// Each test posts host requests through App, plays the peer and the GATT layer by hand (GattOpen,
// SearchDone, DisDone, Answer, Notify, GattClose), and compares the text lines that Take returns
// since the previous Take. The shared le() state decides what the peer holds: its attribute
// database, forced error statuses and security flags, so tests set it before the request that
// depends on it. The scripted replies must follow the order in which the host asks, because
// discovery moves on from one completion to the next. The handle 0x10 appears in the expected
// lines as decimal 16.
constexpr UINT8 kLeHandle = 0x10;  // block 0

// The lines of a report-mode open of HidDeviceDb from the open to its report.
const Lines kDiscoveredOpen = {
    "GATTC_Open 4 11 direct 2", "DIS_ReadDISInfo", "GATTC_Search 259 1812",
    // The included Battery service first, then the HID service's characteristics in their order.
    "GATTC_Read 180f/0 2a19/0", "GATTC_Read 1812/0 2a4a/0", "GATTC_Read 1812/0 2a4b/0",
    "GATTC_ReadDescr 1812/0 2a4b/0 2907", "GATTC_ReadDescr 180f/0 2a19/0 2908", "GATTC_ReadDescr 1812/0 2a4d/0 2908",
    "GATTC_ReadDescr 1812/0 2a4d/1 2908",
    // Every input report's configuration: battery, the input Report, both boot inputs.
    "GATTC_WriteDescr 180f/0 2a19/0 2902 t2 0100", "GATTC_WriteDescr 1812/0 2a4d/0 2902 t2 0100",
    "GATTC_WriteDescr 1812/0 2a22/0 2902 t2 0100", "GATTC_WriteDescr 1812/0 2a33/0 2902 t2 0100",
    "GATTC_Search 259 1813", "GATTC_RegNotif 4 180f/0 2a19/0", "GATTC_RegNotif 4 1812/0 2a4d/0",
    "GATTC_DeregNotif 4 1812/0 2a22/0", "GATTC_DeregNotif 4 1812/0 2a33/0", "co_dev_opened 16 00 0000 255",
    "OPEN_EVT 11 0 16 le 1 scps 1"};

class BtaHhLeTest : public HhFixture {
 protected:
  // The base setup runs first and the LE settings go on top of it. Tests that need a different
  // peer replace or edit le().db before they open.
  void BeforeStart() override {
    HhFixture::BeforeStart();
    le().use_le = true;
    le().db = HidDeviceDb();
  }
  // An open of kPeer (mode, security) after the GATT connection is up, the peer answering
  // everything; the lines it made.
  Lines Discover() {
    // Completes the steps in the order the host needs them: the HID service search, then Device
    // Information, then the reads and descriptor writes that these set off.
    SearchDone({0x1812});
    DisDone(true);
    Answer();
    // The Scan Parameters search is finished only when it is the last call made. An open that
    // ended earlier is thus not fed a search result it never asked for.
    if (!fake().calls.empty() && fake().calls.back() == Fmt("GATTC_Search %d 1813", kConnId)) SearchDone({0x1813});
    return Take();
  }
  // With sec 0 and no security flags set, no encryption step comes between GattOpen and discovery.
  // A test that needs one has to run these steps itself. The returned lines begin with the
  // GATTC_Open, since nothing is taken in between.
  Lines OpenDiscovered(UINT8 mode = BTA_HH_PROTO_RPT_MODE, UINT8 sec = 0) {
    App([=] { BTA_HhOpen(kPeer, mode, sec); });
    GattOpen();
    return Discover();
  }
  // Builds a GKI buffer with one spare octet before the data, which is what the extra 1 in the
  // size pays for. Report({0x04, 0x01, 0x02}) gets room for 4 octets after the header, offset 1
  // and len 3. The first data octet is the report id, and for BTA_HhSendData layer_specific
  // carries the report type. The buffer passes to the host with the request.
  static BT_HDR* Report(const Bytes& bytes, UINT16 layer_specific = 0) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + bytes.size() + 1)));
    p->offset = 1;
    p->len = static_cast<UINT16>(bytes.size());
    p->layer_specific = layer_specific;
    // An empty vector's data() may be null, which memcpy must not be given even for a length of
    // zero.
    if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + 1, bytes.data(), bytes.size());
    return p;
  }
};

TEST_F(BtaHhLeTest, OpenDiscoversTheDeviceAndConfiguresItsInputs) {
  EXPECT_EQ(OpenDiscovered(), kDiscoveredOpen);
  // One cache record per Report Reference, under the app id the application is given for the
  // device (and adds it back with).
  UINT8 n = 0;
  const tBTA_HH_RPT_CACHE_ENTRY* p = nullptr;
  OnApp([&] { p = bta_hh_co.bta_hh_le_co_load_rpts(kPeer, &n, BTA_HH_APP_ID_LE); });
  // Fatal on a mismatch, because the loop below indexes both p and the three expected rows up to
  // n.
  ASSERT_EQ(n, 3);
  // Columns are characteristic UUID, report id, report type, instance and properties. The two
  // 0x2A4D rows differ by instance: input id 3 is instance 0, output id 4 is instance 1. Property
  // 0x12 is read plus notify; 0x0E is read plus both kinds of write.
  const std::vector<std::vector<int>> expected = {
      {0x2A19, 5, 1, 0x00, 0x12}, {0x2A4D, 3, 1, 0x00, 0x12}, {0x2A4D, 4, 2, 0x01, 0x0E}};
  for (int i = 0; i < n; ++i)
    EXPECT_EQ((std::vector<int>{p[i].char_uuid, p[i].rpt_id, p[i].rpt_type, p[i].inst_id, p[i].prop}), expected[i]);
  // Device Information's PnP ID and the Report Map.
  App([] { BTA_HhGetDscpInfo(kLeHandle); });
  EXPECT_EQ(Take(), (Lines{"GET_DSCP_EVT 0a5c 4502 0103 05010906a101"}));
}

TEST_F(BtaHhLeTest, NotificationsReachTheApplicationWithTheirReportId) {
  // The opening lines are taken inside the helper, so the Take below holds only what the
  // notifications produced.
  OpenDiscovered();
  Notify(0x1812, 0x2A4D, 0, {0x00, 0x00, 0x04});
  Notify(0x180F, 0x2A19, 0, {0x50});
  Notify(0x1812, 0x2A4D, 0, {});
  Notify(0x1812, 0x2A4D, 7, {0x01});  // no such report
  // Four notifications give three lines. The id from the Report Reference is put in front of the
  // value: 00 00 04 becomes 03000004 and the battery's 50 becomes 0550. An empty value still
  // arrives as the bare id 03, while the unknown instance 7 is dropped.
  EXPECT_EQ(Take(), (Lines{"co_data 16 mode 0 sub 00 ctry 33 app 255 03000004", "co_data 16 mode 0 sub 00 ctry 33 "
                                                                               "app 255 0550",
                           "co_data 16 mode 0 sub 00 ctry 33 app 255 03"}));
}

TEST_F(BtaHhLeTest, TransactionsOnAConnectedDevice) {
  OpenDiscovered();
  // Counted after the open, because the connected device keeps a buffer for its Report Map that
  // these requests do not release.
  const int before = BuffersInUse();
  struct Row {
    const char* name;
    std::function<void()> request;
    Lines expected;
  };
  // The rows run in order on one connection, so a row that changed the protocol mode would alter
  // those after it. In the expected lines t2 is a write with response and t1 one without; the EVT
  // lines give event, status and handle. The report id chooses the characteristic and is not sent:
  // 04 01 02 is written as 0102.
  const Row rows[] = {
      {"GET_REPORT of input id 3 reads its characteristic",
       [] { BTA_HhGetReport(kLeHandle, BTA_HH_RPTT_INPUT, 3, 0); },
       {"GATTC_Read 1812/0 2a4d/0", "GET_RPT_EVT 0 16 03aabb"}},
      {"GET_REPORT of a report the device lacks answers at once",
       [] { BTA_HhGetReport(kLeHandle, BTA_HH_RPTT_FEATURE, 9, 0); },
       {"GET_RPT_EVT 6 16"}},
      {"SET_REPORT writes with response after the id",
       [] { BTA_HhSetReport(kLeHandle, BTA_HH_RPTT_OUTPUT, Report({0x04, 0x01, 0x02})); },
       {"GATTC_Write 1812/0 2a4d/1 t2 0102", "EVT 5 0 16"}},
      {"DATA to an output report is a write command",
       [] { BTA_HhSendData(kLeHandle, kPeer, Report({0x04, 0x07}, BTA_HH_RPTT_OUTPUT)); },
       {"GATTC_Write 1812/0 2a4d/1 t1 07", "EVT 15 0 16"}},
      {"DATA to an input report is refused", [] { BTA_HhSendData(kLeHandle, kPeer, Report({0x03, 0x07}, 1)); },
       {"EVT 15 6 16"}},
      {"empty DATA is refused", [] { BTA_HhSendData(kLeHandle, kPeer, Report({}, BTA_HH_RPTT_OUTPUT)); },
       {"EVT 15 6 16"}},
      {"GET_PROTOCOL reads Protocol Mode (1 is report)", [] { BTA_HhGetProtoMode(kLeHandle); },
       {"GATTC_Read 1812/0 2a4e/0", "GET_PROTO_EVT 0 16 mode 0"}},
      {"SET_PROTOCOL to the current mode sends nothing",
       [] { BTA_HhSetProtoMode(kLeHandle, BTA_HH_PROTO_RPT_MODE); }, {"EVT 7 0 16"}},
      {"suspend and exit suspend write the Control Point",
       [] {
         // Suspend writes 00 and exit suspend 01, both without response, and neither brings the
         // application an event.
         BTA_HhSendCtrl(kLeHandle, BTA_HH_CTRL_SUSPEND);
         BTA_HhSendCtrl(kLeHandle, BTA_HH_CTRL_EXIT_SUSPEND);
       },
       {"GATTC_Write 1812/0 2a4c/0 t1 00", "GATTC_Write 1812/0 2a4c/0 t1 01"}},
      {"GET_IDLE has no LE form", [] { BTA_HhGetIdle(kLeHandle); }, {"GET_IDLE_EVT 3 16 idle 0"}},
      {"scan parameters: interval then window; no Scan Refresh without a bond",
       [] { BTA_HhUpdateLeScanParam(kLeHandle, 0x0060, 0x0030); },
       {"GATTC_Write 1813/0 2a4f/0 t1 60003000", "EVT 17 0 16"}},
  };
  for (const Row& r : rows) {
    // Requests refused or answered locally leave Answer with nothing to do; for the reads it
    // supplies the value that the event reports.
    App(r.request);
    Answer();
    EXPECT_EQ(Take(), r.expected) << r.name;
  }
  EXPECT_EQ(BuffersInUse(), before) << "every report buffer is freed";
}

TEST_F(BtaHhLeTest, BootModeSwitchesNotificationsAndRefusesScanParameters) {
  OpenDiscovered();
  App([] { BTA_HhSetProtoMode(kLeHandle, BTA_HH_PROTO_BOOT_MODE); });
  Answer();
  // Only the HID service's registrations are swapped. The battery's is missing from these lines,
  // so it stays as the open left it.
  EXPECT_EQ(Take(), (Lines{"GATTC_Write 1812/0 2a4e/0 t1 00", "GATTC_DeregNotif 4 1812/0 2a4d/0",
                           "GATTC_RegNotif 4 1812/0 2a22/0", "GATTC_RegNotif 4 1812/0 2a33/0", "EVT 7 0 16"}));
  // Boot reports carry their fixed ids; Boot Mouse Input goes out as app 1, keyboard as app 2.
  Notify(0x1812, 0x2A33, 0, {0x01, 0x05, 0xFB});
  // Report id and app number run opposite ways: the mouse has id 2 and app 1, the keyboard id 1
  // and app 2. Thus 02 00 04 is delivered as 01020004 under app 2.
  Notify(0x1812, 0x2A22, 0, {0x02, 0x00, 0x04});
  App([] { BTA_HhUpdateLeScanParam(kLeHandle, 0x0060, 0x0030); });
  App([] { BTA_HhGetReport(kLeHandle, BTA_HH_RPTT_INPUT, 3, 0); });  // Report ids are out of use
  EXPECT_EQ(Take(), (Lines{"co_data 16 mode 1 sub 00 ctry 33 app 1 020105fb",
                           "co_data 16 mode 1 sub 00 ctry 33 app 2 01020004", "EVT 17 6 16", "GET_RPT_EVT 6 16"}));
}

TEST_F(BtaHhLeTest, BondedPeerGetsScanRefreshNotifications) {
  OpenDiscovered();
  // Set after the open, so the open itself ran without encryption and only the scan parameter
  // update sees the bond.
  le().sec_flags = 0x10;
  App([] { BTA_HhUpdateLeScanParam(kLeHandle, 0x0010, 0x0010); });
  Answer();
  EXPECT_EQ(Take(), (Lines{"GATTC_Write 1813/0 2a4f/0 t1 10001000", "GATTC_WriteDescr 1813/0 2a31/0 2902 t2 0100",
                           "GATTC_RegNotif 4 1813/0 2a31/0", "EVT 17 0 16"}));
  // Registered once: the next update only writes.
  App([] { BTA_HhUpdateLeScanParam(kLeHandle, 0x0010, 0x0010); });
  Answer();
  EXPECT_EQ(Take(), (Lines{"GATTC_Write 1813/0 2a4f/0 t1 10001000", "EVT 17 0 16"}));
}

TEST_F(BtaHhLeTest, OpenFailures) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::function<void()> script;
    std::string open_evt;
  };
  // Each script plays the GATT side up to the failure, and open_evt is the last line expected, its
  // second number being the status. An empty search and a failed search both end in 7, a refused
  // Report Reference in 12, and a lost link in 6 like a failed connection.
  const Row rows[] = {
      {"the GATT connection fails", [] {}, [this] { GattOpen(BTA_GATT_ERROR); }, "OPEN_EVT 11 6 16 le 1 scps 0"},
      {"no HID service", [] {},
       [this] {
         GattOpen();
         SearchDone({});
         GattClose(0x16);
       },
       "OPEN_EVT 11 7 16 le 1 scps 0"},
      {"the search fails", [] {},
       [this] {
         GattOpen();
         SearchDone({0x1812}, BTA_GATT_ERROR);
         GattClose(0x16);
       },
       "OPEN_EVT 11 7 16 le 1 scps 0"},
      {"a Report Reference needs authentication", [] { le().status[{0x2A4D, 0x2908}] = GATT_INSUF_AUTHENTICATION; },
       [this] {
         GattOpen();
         SearchDone({0x1812});
         DisDone(false);
         Answer();
         GattClose(0x16);
       },
       "OPEN_EVT 11 12 16 le 1 scps 0"},
      {"the link drops during discovery", [] {},
       [this] {
         GattOpen();
         SearchDone({0x1812});
         GattClose(0x08);
       },
       "OPEN_EVT 11 6 16 le 1 scps 0"},
  };
  for (const Row& r : rows) {
    // The rows share one peer and one handle, so database, forced statuses and unanswered
    // operations are reset before setup; otherwise one row's error would leak into the next.
    le().db = HidDeviceDb();
    le().status.clear();
    le().pending.clear();
    r.setup();
    App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
    r.script();
    const Lines lines = Take();
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << r.name;
    EXPECT_EQ(lines.back(), r.open_evt) << r.name;
    le().pending.clear();
  }
}

TEST_F(BtaHhLeTest, EncryptionWithAndWithoutAKey) {
  // A security mask and no key: pairing (action 2); its failure fails the open with 14.
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 1); });
  GattOpen();
  EXPECT_EQ(Take(), (Lines{"GATTC_Open 4 11 direct 2", "BTM_SetEncryption 2 act 2"}));
  // The result goes through the callback and reference recorded in le(), standing in for the
  // security manager's reply. Until it comes no search is made, as the lines above show.
  InBtu([] { le().p_enc_cb(kPeer, BT_TRANSPORT_LE, le().p_enc_ref, BTM_FAILED_ON_SECURITY); });
  GattClose(0x16);
  EXPECT_EQ(Take(), (Lines{Fmt("GATTC_Close %d", kConnId), "OPEN_EVT 11 14 16 le 1 scps 0"}));
  // A known key: encryption (action 1), then discovery.
  le().sec_flags = 0x10;
  // The security mask is 0 here: the stored key alone is enough to make the host encrypt.
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  GattOpen();
  InBtu([] { le().p_enc_cb(kPeer, BT_TRANSPORT_LE, le().p_enc_ref, BTM_SUCCESS); });
  // OpenDiscovered cannot be used, because the encryption result has to arrive between GattOpen
  // and the search.
  const Lines lines = Discover();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "BTM_SetEncryption 2 act 1");
  EXPECT_EQ(lines[2], "DIS_ReadDISInfo");
  // Bonded and opened: a background connection follows.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (Lines{"OPEN_EVT 11 0 16 le 1 scps 1", "GATTC_Open 4 11 background 2", "BTA_DmBleSetBgConnType 1"}));
}

TEST_F(BtaHhLeTest, ReconnectionSkipsDiscoveryAndWritesOnlyADifferentMode) {
  OpenDiscovered();
  // A supervision timeout: the host waits for the device in the background.
  GattClose(0x08);
  EXPECT_EQ(Take(), (Lines{"co_dev_closed 16 255", "EVT 3 0 16", "GATTC_Open 4 11 background 2",
                           "BTA_DmBleSetBgConnType 1"}));
  // No application request comes before this: the background connection opened after the timeout
  // completes. Notifications are registered again, but nothing is read or written.
  GattOpen();
  EXPECT_EQ(Take(), (Lines{"GATTC_RegNotif 4 180f/0 2a19/0", "GATTC_RegNotif 4 1812/0 2a4d/0",
                           "GATTC_DeregNotif 4 1812/0 2a22/0", "GATTC_DeregNotif 4 1812/0 2a33/0",
                           "co_dev_opened 16 00 0000 255", "OPEN_EVT 11 0 16 le 1 scps 1"}));
  // The device is back in report mode at each connection: a boot open writes the mode.
  App([] { BTA_HhClose(kLeHandle); });
  // The link's end has to be played after BTA_HhClose; the next open then starts from a closed
  // device.
  GattClose(0x16);
  Take();
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_BOOT_MODE, 0); });
  GattOpen();
  Answer();
  EXPECT_EQ(Take(), (Lines{"GATTC_Open 4 11 direct 2", "GATTC_Write 1812/0 2a4e/0 t1 00",
                           "GATTC_RegNotif 4 180f/0 2a19/0", "GATTC_DeregNotif 4 1812/0 2a4d/0",
                           "GATTC_RegNotif 4 1812/0 2a22/0", "GATTC_RegNotif 4 1812/0 2a33/0",
                           "co_dev_opened 16 00 0000 255", "OPEN_EVT 11 0 16 le 1 scps 1"}));
}

TEST_F(BtaHhLeTest, AddedDeviceWithCachedReportsSkipsDiscovery) {
  const tBTA_HH_RPT_CACHE_ENTRY rec = {0x2A4D, 3, BTA_HH_RPTT_INPUT, 0x00, 0x12};
  // Saved before the device is added, so that the host finds the record when it looks for known
  // reports.
  OnApp([&] { bta_hh_co.bta_hh_le_co_save_rpt(kPeer, &rec, BTA_HH_APP_ID_KB); });
  App([] {
    // This array dies with the lambda, yet the descriptor request further down still returns 0501,
    // so the host has to keep its own copy.
    UINT8 map[] = {0x05, 0x01};
    tBTA_HH_DEV_DSCP_INFO info{};
    info.vendor_id = 0x0A5C;
    info.dl_len = sizeof(map);
    info.dsc_list = map;
    BTA_HhAddDev(kPeer, 0, 0x40, BTA_HH_APP_ID_KB, info);
  });
  EXPECT_EQ(Take(), (Lines{"GATTC_Open 4 11 background 2", "BTA_DmBleSetBgConnType 1", "ADD_DEV_EVT 11 0 16"}));
  // The cache holds no Protocol Mode: a boot open cannot switch and reports 8.
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_BOOT_MODE, 0); });
  // No Answer follows: with the report known from the cache nothing is read. Only that one input
  // is registered, and scps is 0 because no Scan Parameters service was ever found.
  GattOpen();
  EXPECT_EQ(Take(), (Lines{"GATTC_Open 4 11 direct 2", "GATTC_RegNotif 4 1812/0 2a4d/0",
                           "co_dev_opened 16 40 0000 1", "OPEN_EVT 11 8 16 le 1 scps 0"}));
  App([] { BTA_HhGetDscpInfo(kLeHandle); });
  App([] { BTA_HhGetProtoMode(kLeHandle); });
  // Product and version are zero from the value-initialised info. The protocol mode is answered
  // locally, without a GATTC_Read, as no such characteristic is known.
  EXPECT_EQ(Take(), (Lines{"GET_DSCP_EVT 0a5c 0000 0000 0501", "GET_PROTO_EVT 0 16 mode 0"}));
  // Removed: the background connection goes and the handle answers no more.
  App([] { BTA_HhRemoveDev(kLeHandle); });
  App([] { BTA_HhGetDscpInfo(kLeHandle); });
  EXPECT_EQ(Take(), (Lines{Fmt("GATTC_Close %d", kConnId), "RMV_DEV_EVT 11 0 16"}));
}

TEST_F(BtaHhLeTest, DeviceWithoutProtocolModeFailsABootOpen) {
  std::vector<PeerChar> db;
  for (const PeerChar& c : HidDeviceDb())
    if (c.uuid != 0x2A4E) db.push_back(c);
  // Must be in place before the open, which is when the peer's characteristics are discovered.
  le().db = db;
  const Lines lines = OpenDiscovered(BTA_HH_PROTO_BOOT_MODE);
  // Left in report mode, the host goes on to the Scan Parameters service.
  EXPECT_EQ(lines.back(), "OPEN_EVT 11 8 16 le 1 scps 1");
  App([] { BTA_HhGetProtoMode(kLeHandle); });
  EXPECT_EQ(Take(), (Lines{"GET_PROTO_EVT 0 16 mode 0"}));
}

TEST_F(BtaHhLeTest, SecondHidServiceIsRefusedAndDiscoveryGoesOnWithTheFirst) {
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  GattOpen();
  // Scripted by hand because Discover reports a single HID service. The empty second search is
  // what makes scps 0, while the open still succeeds.
  SearchDone({0x1812, 0x1812});
  DisDone(false);
  Answer();
  SearchDone({});
  EXPECT_EQ(Take().back(), "OPEN_EVT 11 0 16 le 1 scps 0");
}

TEST_F(BtaHhLeTest, ShortValuesCountAsFailedReads) {
  for (PeerChar& c : le().db) {
    // Three octets where four are needed. The country code 0x21, shown as 33 in the other tests,
    // is present but not used, so the line below has ctry 0.
    if (c.uuid == 0x2A4A) c.value = {0x11, 0x01, 0x21};  // HID Information without its flags
    // A Report Reference is an id and a type; with the type missing the id 3 is not taken either,
    // and the notification arrives as a bare 09.
    if (c.uuid == 0x2A4D && c.inst == 0) c.descr[0x2908] = {0x03};
    if (c.uuid == 0x2A4E) c.value = {};
  }
  OpenDiscovered();
  // The input Report stays without an id; the country code is not taken.
  Notify(0x1812, 0x2A4D, 0, {0x09});
  App([] { BTA_HhGetProtoMode(kLeHandle); });
  Answer();
  EXPECT_EQ(Take(), (Lines{"co_data 16 mode 0 sub 00 ctry 0 app 255 09", "GATTC_Read 1812/0 2a4e/0",
                           "GET_PROTO_EVT 6 16 mode 0"}));
}

TEST_F(BtaHhLeTest, VirtualUnplugClosesAndForgetsTheDevice) {
  OpenDiscovered();
  const auto cached = [&] {
    // Starts at 0xFF so that a load which left the count untouched would not pass for an empty
    // cache.
    UINT8 n = 0xFF;
    OnApp([&] { bta_hh_co.bta_hh_le_co_load_rpts(kPeer, &n, BTA_HH_APP_ID_LE); });
    return n;
  };
  EXPECT_EQ(cached(), 3);
  App([] { BTA_HhSendCtrl(kLeHandle, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG); });
  GattClose(0x16);
  App([] { BTA_HhGetDscpInfo(kLeHandle); });
  // Event 13 takes the place of the usual close event 3. No background open follows, and the
  // descriptor request on the forgotten handle brings no line.
  EXPECT_EQ(Take(), (Lines{Fmt("GATTC_Close %d", kConnId), "co_dev_closed 16 255", "EVT 13 0 16"}));
  EXPECT_EQ(cached(), 0) << "its report cache records go with it";
}

TEST_F(BtaHhLeTest, DisableClosesTheLeDeviceThenDeregisters) {
  // Counted before the open, unlike in the transactions test, so the Report Map's buffer must be
  // gone by the end as well.
  const int before = BuffersInUse();
  OpenDiscovered();
  App([] { BTA_HhDisable(); });
  GattClose(0x16);
  // Disabling waits for two events in turn: the link's close, after which the host deregisters,
  // and then this deregistration, which brings DISABLE_EVT.
  Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  EXPECT_EQ(Take(), (Lines{Fmt("GATTC_Close %d", kConnId), "co_dev_closed 16 255", "EVT 3 0 16",
                           "HID_HostDeregister", "GATTC_AppDeregister 4", "DISABLE_EVT 0"}));
  EXPECT_EQ(BuffersInUse(), before) << "the Report Map goes with the block";
  // Leaves the host enabled, as the test found it; Take discards the lines this makes.
  Enable();
  Take();
}

}  // namespace
}  // namespace hhtest
