// The BTA HID host against a scripted HID host core and SDP (hh_fixture.h): the open through Device
// Identification and the HID record, the state machine's answers without a device block,
// transactions with their DATA and HANDSHAKE answers, boot-mode opens, incoming devices, unplug,
// add and remove, disable, and the device manager's queries through the layers' wiring.
#include <gtest/gtest.h>

#include "bta/dm/bta_dm_core.h"
#include "tests/bta/hh/hh_fixture.h"

namespace hhtest {
namespace {

// The tests act as the application through App and OnApp, play the lower layers' answers with
// Core, DiDone, HidSdpDone and Gatt, and compare Take() with the exact lines logged since the last
// Take. An extra, absent or reordered call therefore fails the test.
class BtaHhTest : public HhFixture {};

TEST_F(BtaHhTest, OpenReadsDeviceIdThenTheHidRecordThenConnects) {
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  EXPECT_EQ(Take(), (Lines{"SDP_DiDiscover 2200"}));
  // Set before DiDone, because the end of the search is when the host can look for Device ID
  // records.
  fake().num_di = 1;
  DiDone(SDP_SUCCESS);
  EXPECT_EQ(Take(), (Lines{"HID_HostGetSDPRecord 2200"}));
  HidSdpDone(SDP_SUCCESS, 0x80, 0x0003);
  // HID_HostAddDev comes first because it yields handle 0, which the open then uses. With a
  // security mask of 0 the record's attribute mask 0003 goes to the core unchanged.
  EXPECT_EQ(Take(), (Lines{"HID_HostAddDev 0003", "HID_HostSetSecurityLevel 0", "HID_HostOpenDev 0"}));
  Core(0, HID_HDEV_EVT_OPEN, 0);
  // In OPEN_EVT the 11 stands for kPeer (22 for kPeer2), followed by status and handle: here
  // success on handle 0.
  EXPECT_EQ(Take(), (Lines{"co_dev_opened 0 80 0003 1", "OPEN_EVT 11 0 0 le 0"}));

  Core(0, HID_HDEV_EVT_INTR_DATA, 1, {0x01, 0x00, 0x04});
  Core(0, HID_HDEV_EVT_INTR_DATC, 1, {0x05});  // continuations are not reassembled
  App([] { BTA_HhGetDscpInfo(0); });
  // Two interrupt packets went in but one co_data line comes out: the continuation's byte 05 is
  // neither appended to 010004 nor delivered by itself.
  EXPECT_EQ(Take(), (Lines{"co_data 0 mode 0 sub 80 ctry 33 app 1 010004", "GET_DSCP_EVT 1234 5601 0101 05010906"}));

  // The device manager reads the block's values through the layers' wiring.
  UINT16 lat = 0, tout = 0;
  OnApp([&] {
    EXPECT_TRUE(bta_dm_btm.bta_hh_read_lsto(kPeer, &tout));
    // Both queries write tout, so the check after this block sees the value of this second one.
    EXPECT_TRUE(bta_dm_btm.bta_hh_read_ssr_param(kPeer, &lat, &tout));
  });
  EXPECT_EQ(tout, 2);

  App([] { BTA_HhClose(0); });
  // A nonzero close reason is reported as status 6 in EVT 3; a close with reason 0 gives status 0,
  // as in the disable test.
  Core(0, HID_HDEV_EVT_CLOSE, 0x13);
  EXPECT_EQ(Take(), (Lines{"HID_HostCloseDev 0", "co_dev_closed 0 1", "EVT 3 6 0"}));
  // A known device opens again without SDP.
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  // HID_HostAddDev is absent too: the closed block kept its handle and what SDP found, so only the
  // connection is made again.
  EXPECT_EQ(Take(), (Lines{"HID_HostSetSecurityLevel 0", "HID_HostOpenDev 0"}));
}

// Every row starts the same open and then plays the answers up to its point of failure. In the
// expected OPEN_EVT the status tells the cause (10 refused sub class, 7 failed search or no room,
// 12 authentication), and the handle is 255 unless HID_HostAddDev had already given one.
TEST_F(BtaHhTest, OpenFailures) {
  struct Row {
    const char* name;
    std::function<void()> script;
    Lines expected;
  };
  const Row rows[] = {
      {"no Device ID record, joystick sub class",
       [this] {
         // A missing Device ID record does not end the open; the HID record is still read. Sub
         // class 0x04 is then refused before the core hears of the device, so no HID_HostAddDev
         // line follows. A failed connection during the Device ID search, in contrast, ends the
         // open at once.
         DiDone(SDP_NO_RECS_MATCH);
         HidSdpDone(SDP_SUCCESS, 0x04);
       },
       {"HID_HostGetSDPRecord 2200", "OPEN_EVT 11 10 255 le 0"}},
      {"no HID record", [this] {
         DiDone(SDP_SUCCESS);
         HidSdpDone(SDP_NO_RECS_MATCH);
       },
       {"HID_HostGetSDPRecord 2200", "OPEN_EVT 11 7 255 le 0"}},
      {"Device ID search fails", [this] { DiDone(SDP_CONN_FAILED); }, {"OPEN_EVT 11 7 255 le 0"}},
      {"the core has no room", [this] {
         // Must be set before HidSdpDone, which is the step that leads to HID_HostAddDev.
         fake().add_result = HID_ERR_NO_RESOURCES;
         DiDone(SDP_SUCCESS);
         HidSdpDone(SDP_SUCCESS);
       },
       {"HID_HostGetSDPRecord 2200", "HID_HostAddDev 0001", "OPEN_EVT 11 7 255 le 0"}},
      {"authentication fails", [this] {
         DiDone(SDP_SUCCESS);
         HidSdpDone(SDP_SUCCESS);
         // The close arrives before the device ever opened, so it is answered as a failed OPEN_EVT
         // with handle 0 and not as a close event.
         Core(0, HID_HDEV_EVT_CLOSE, HID_ERR_AUTH_FAILED);
       },
       {"HID_HostGetSDPRecord 2200", "HID_HostAddDev 0001", "HID_HostSetSecurityLevel 0", "HID_HostOpenDev 0",
        "HID_HostCloseDev 0", "OPEN_EVT 11 12 0 le 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Undoes what an earlier row left in the fake core: the refused add would spoil the next row,
    // and the expected lines name handle 0.
    fake().add_result = HID_SUCCESS;
    fake().next_handle = 0;
    App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
    EXPECT_EQ(Take(), (Lines{"SDP_DiDiscover 2200"}));
    r.script();
    EXPECT_EQ(Take(), r.expected);
    // The block of a refused device is free again; the database is back.
    OnApp([] {
      // A device that got a handle, as in the authentication row, may keep its block; one that got
      // none must not.
      if (bta_hh_cb.kdev[0].hid_handle == BTA_HH_INVALID_HANDLE) EXPECT_FALSE(bta_hh_cb.kdev[0].in_use);
      EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
      if (bta_hh_cb.kdev[0].in_use) {
        // A block left in use would let a following open skip SDP, and the SDP_DiDiscover line
        // expected at the start of a row would not come.
        bta_hh_clean_up_kdev(&bta_hh_cb.kdev[0]);
      }
    });
  }
}

TEST_F(BtaHhTest, SecondDiscoveryWaitsNotAndLeavesTheFirstItsBlock) {
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 4); });
  App([] { BTA_HhOpen(kPeer2, BTA_HH_PROTO_RPT_MODE, 0); });
  // One discovery runs at a time: the second open is refused with status 7 straight away, before
  // the first search has ended, and is not queued.
  EXPECT_EQ(Take(), (Lines{"SDP_DiDiscover 2200", "OPEN_EVT 22 7 255 le 0"}));
  DiDone(SDP_SUCCESS);
  // The record's mask 0001 reaches the core as 8001, because the open asked for security mask 4;
  // an open with mask 0 passes 0001 as it is.
  HidSdpDone(SDP_SUCCESS, 0x40);
  // The security mask asks for security in the attribute mask.
  EXPECT_EQ(Take(), (Lines{"HID_HostGetSDPRecord 2200", "HID_HostAddDev 8001", "HID_HostSetSecurityLevel 4",
                           "HID_HostOpenDev 0"}));
  // The refused open must not have written its address over the block the running search belongs
  // to.
  OnApp([] { EXPECT_EQ(bdaddr_cmp(bta_hh_cb.kdev[0].addr, kPeer), 0); });
}

TEST_F(BtaHhTest, AnswersWithoutADeviceBlock) {
  OnApp([] {
    // Marking the blocks by hand leaves no free one for a new address, while no block holds the
    // handles used below.
    for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev) d.in_use = TRUE;
  });
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* expected;
  };
  // Status 9 answers a request that needs a new block, 13 one whose handle no block holds. The
  // generic EVT lines show event, status and handle in decimal, so set idle on 0x30 comes back as
  // 48. The unplug's answer carries handle 0, not the 0xC1 it was asked for.
  const Row rows[] = {
      {"open with every block in use", [] { BTA_HhOpen(kPeer, 0, 0); }, "OPEN_EVT 11 9 255 le 0"},
      {"add with every block in use", [] { BTA_HhAddDev(kPeer, 0, 0x80, 1, tBTA_HH_DEV_DSCP_INFO{}); },
       "ADD_DEV_EVT 11 9 255"},
      {"close", [] { BTA_HhClose(5); }, "EVT 3 13 5"},
      {"remove", [] { BTA_HhRemoveDev(5); }, "RMV_DEV_EVT 00 13 5"},
      {"get report", [] { BTA_HhGetReport(5, 1, 0, 0); }, "GET_RPT_EVT 13 5"},
      {"set idle", [] { BTA_HhSetIdle(0x30, 0); }, "EVT 9 13 48"},
      {"virtual unplug", [] { BTA_HhSendCtrl(0xC1, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG); }, "EVT 13 13 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App(r.call);
    EXPECT_EQ(Take(), (Lines{r.expected}));
  }
  // Counted before the calls below, so a buffer that is dropped without being freed shows as a
  // difference afterwards.
  const int before = BuffersInUse();
  App([] {
    BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 4));
    p->len = 4;
    BTA_HhSendData(5, kPeer, p);  // data without a device: freed, answered by nothing
    // A suspend has no answering event, unlike the virtual unplug in the table above, which is
    // refused with status 13.
    BTA_HhSendCtrl(5, BTA_HH_CTRL_SUSPEND);
  });
  Core(5, HID_HDEV_EVT_INTR_DATA, 1, {0x01, 0x02});  // a report for a handle no block holds
  Core(5, HID_HDEV_EVT_CTRL_DATA, 1, {0x01});
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(BuffersInUse(), before);
  OnApp([] {
    // No device stands behind these flags, so no close would clear them; the test takes them back
    // itself.
    for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev) d.in_use = FALSE;
  });
}

TEST_F(BtaHhTest, TransactionsAndTheirAnswers) {
  // Handle 0, the one written into the table's calls and expected lines.
  const UINT8 h = OpenConnected();
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* written;
    UINT8 answer;  // HID_HDEV_EVT_HANDSHAKE or HID_HDEV_EVT_CTRL_DATA
    // For a handshake this is the device's result code, which decides the status in the answer: 0,
    // 1, 2 and 3 come back as they are, 14 comes back as 5.
    UINT32 data;
    std::vector<UINT8> bytes;
    const char* answered;
  };
  // The written line shows handle, transaction type, parameter, data and report id. A get report
  // of type 1 with buffer size 20 has parameter 9, the type plus a size flag of 8; with size 0 the
  // parameter is the bare type. The protocol byte runs opposite to the host's mode: 0x01 from the
  // device is mode 0 (report), 0x00 is mode 1 (boot). Empty DATA gives status 6, and a mode that
  // was not learned is 255.
  const Row rows[] = {
      {"get report, data", [] { BTA_HhGetReport(0, 1, 3, 20); }, "HID_HostWriteDev 0 4 9 20 3",
       HID_HDEV_EVT_CTRL_DATA, 1, {0x03, 0xAA, 0xBB}, "GET_RPT_EVT 0 0 03aabb"},
      {"get report, handshake 0", [] { BTA_HhGetReport(0, 3, 0, 0); }, "HID_HostWriteDev 0 4 3 0 0",
       HID_HDEV_EVT_HANDSHAKE, 0, {}, "GET_RPT_EVT 3 0"},
      {"get report, handshake 2", [] { BTA_HhGetReport(0, 1, 9, 0); }, "HID_HostWriteDev 0 4 1 0 9",
       HID_HDEV_EVT_HANDSHAKE, 2, {}, "GET_RPT_EVT 2 0"},
      {"set report, handshake 14", [] {
         // The call takes over the buffer. Its contents stay unset because only the length reaches
         // the log.
         BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 8));
         p->offset = 0;
         p->len = 8;
         BTA_HhSetReport(0, BTA_HH_RPTT_OUTPUT, p);
       },
       "HID_HostWriteDev 0 5 2 0 0 len 8", HID_HDEV_EVT_HANDSHAKE, 14, {}, "EVT 5 5 0"},
      {"get protocol, report", [] { BTA_HhGetProtoMode(0); }, "HID_HostWriteDev 0 6 0 0 0", HID_HDEV_EVT_CTRL_DATA,
       0, {0x01}, "GET_PROTO_EVT 0 0 mode 0"},
      {"get protocol, boot", [] { BTA_HhGetProtoMode(0); }, "HID_HostWriteDev 0 6 0 0 0", HID_HDEV_EVT_CTRL_DATA, 0,
       {0x00}, "GET_PROTO_EVT 0 0 mode 1"},
      {"get protocol, empty data", [] { BTA_HhGetProtoMode(0); }, "HID_HostWriteDev 0 6 0 0 0",
       HID_HDEV_EVT_CTRL_DATA, 0, {}, "GET_PROTO_EVT 6 0 mode 255"},
      {"get protocol, refused", [] { BTA_HhGetProtoMode(0); }, "HID_HostWriteDev 0 6 0 0 0", HID_HDEV_EVT_HANDSHAKE,
       3, {}, "GET_PROTO_EVT 3 0 mode 255"},
      {"set protocol boot", [] { BTA_HhSetProtoMode(0, BTA_HH_PROTO_BOOT_MODE); }, "HID_HostWriteDev 0 7 0 0 0",
       HID_HDEV_EVT_HANDSHAKE, 0, {}, "EVT 7 0 0"},
      {"set protocol report", [] { BTA_HhSetProtoMode(0, BTA_HH_PROTO_RPT_MODE); }, "HID_HostWriteDev 0 7 1 0 0",
       HID_HDEV_EVT_HANDSHAKE, 1, {}, "EVT 7 1 0"},
      {"get idle", [] { BTA_HhGetIdle(0); }, "HID_HostWriteDev 0 8 0 0 0", HID_HDEV_EVT_CTRL_DATA, 0, {0x07},
       "GET_IDLE_EVT 0 0 idle 7"},
      {"get idle, empty data", [] { BTA_HhGetIdle(0); }, "HID_HostWriteDev 0 8 0 0 0", HID_HDEV_EVT_CTRL_DATA, 0,
       {}, "GET_IDLE_EVT 6 0 idle 0"},
      {"set idle", [] { BTA_HhSetIdle(0, 0x20); }, "HID_HostWriteDev 0 9 0 32 0", HID_HDEV_EVT_HANDSHAKE, 0, {},
       "EVT 9 0 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App(r.call);
    // Taken before the device answers, which shows that the request alone produces no event; the
    // event comes with the DATA or HANDSHAKE.
    EXPECT_EQ(Take(), (Lines{r.written}));
    Core(h, r.answer, r.data, r.bytes);
    EXPECT_EQ(Take(), (Lines{r.answered}));
  }
  // The mode the device took last shows in the reports it sends.
  Core(h, HID_HDEV_EVT_INTR_DATA, 1, {0x01, 0x02});
  // Mode 1 is boot: the set to boot got handshake 0, and the later set to report got handshake 1,
  // so that refused change must not have altered the block's mode.
  EXPECT_EQ(Take(), (Lines{"co_data 0 mode 1 sub 80 ctry 33 app 1 0102"}));

  // Unsolicited DATA answers nothing; a write the core refuses is answered at once.
  Core(h, HID_HDEV_EVT_CTRL_DATA, 0, {0x01});
  EXPECT_EQ(Take(), Lines{});
  // Stays in force for the three calls that follow, so the core refuses each write.
  fake().write_result = HID_ERR_CONGESTED;
  App([] {
    BTA_HhGetIdle(0);
    BTA_HhSendCtrl(0, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG);
    BTA_HhSendCtrl(0, BTA_HH_CTRL_SUSPEND);
  });
  // The get idle and the unplug fail with status 6, since no answer from the device can come. The
  // refused suspend (parameter 3) again leaves no event.
  EXPECT_EQ(Take(), (Lines{"HID_HostWriteDev 0 8 0 0 0", "GET_IDLE_EVT 6 0 idle 0", "HID_HostWriteDev 0 1 5 0 0",
                           "EVT 13 6 0", "HID_HostWriteDev 0 1 3 0 0"}));
}

TEST_F(BtaHhTest, BootModeOpenWaitsForTheDevicesHandshake) {
  struct Row {
    UINT32 result;
    const char* open;
    int mode;
  };
  // Handshake 0 opens the device in boot mode. Handshake 3 gives status 8 and mode 0, report, but
  // the device stays connected on handle 0 and its reports are still delivered.
  const Row rows[] = {{0, "OPEN_EVT 11 0 0 le 0", BTA_HH_PROTO_BOOT_MODE}, {3, "OPEN_EVT 11 8 0 le 0", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_BOOT_MODE, 0); });
    DiDone(SDP_SUCCESS);
    HidSdpDone(SDP_SUCCESS);
    Take();
    Core(0, HID_HDEV_EVT_OPEN, 0);
    // The device is announced to co_dev_opened at once, but OPEN_EVT is held back: it has to tell
    // whether the set protocol to boot (type 7, parameter 0) was accepted.
    EXPECT_EQ(Take(), (Lines{"co_dev_opened 0 80 0001 1", "HID_HostWriteDev 0 7 0 0 0"}));
    Core(0, HID_HDEV_EVT_HANDSHAKE, r.result);
    EXPECT_EQ(Take(), (Lines{r.open}));
    Core(0, HID_HDEV_EVT_INTR_DATA, 1, {0x01});
    EXPECT_EQ(Take(), (Lines{Fmt("co_data 0 mode %d sub 80 ctry 33 app 1 01", r.mode)}));
    // Removed: the next row starts from an unknown device.
    Core(0, HID_HDEV_EVT_CLOSE, 0);
    App([] { BTA_HhRemoveDev(0); });
    EXPECT_EQ(Take(), (Lines{"co_dev_closed 0 1", "EVT 3 0 0", "HID_HostRemoveDev 0", "RMV_DEV_EVT 11 0 0"}));
    // The expected lines name handle 0, so the fake core must hand it out again for the next row.
    fake().next_handle = 0;
  }
}

TEST_F(BtaHhTest, IncomingDeviceIsReadBeforeItIsReported) {
  // The core reports a link the application never asked for. With no block for this address, the
  // host has to run both searches first.
  Core(2, HID_HDEV_EVT_OPEN, 0, {}, kPeer2);
  EXPECT_EQ(Take(), (Lines{"SDP_DiDiscover 2200"}));
  DiDone(SDP_SUCCESS);
  HidSdpDone(SDP_SUCCESS, 0x40);
  // The link already exists, so there is no HID_HostSetSecurityLevel or HID_HostOpenDev. The
  // application is told the handle 0 that HID_HostAddDev gave, not the 2 the link came in on.
  EXPECT_EQ(Take(), (Lines{"HID_HostGetSDPRecord 2200", "HID_HostAddDev 0001", "co_dev_opened 0 40 0001 2",
                           "OPEN_EVT 22 0 0 le 0"}));
}

TEST_F(BtaHhTest, VirtualUnplugForgetsTheDevice) {
  const UINT8 h = OpenConnected();
  App([] { BTA_HhSendCtrl(0, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG); });
  Core(h, HID_HDEV_EVT_CLOSE, 0);
  // The unplug is answered only once the link closes, as event 13 in place of the close event 3.
  // HID_HostRemoveDev follows, so the core drops the device as well.
  EXPECT_EQ(Take(), (Lines{"HID_HostWriteDev 0 1 5 0 0", "co_dev_closed 0 1", "EVT 13 0 0", "HID_HostRemoveDev 0"}));
  // The device's own unplug does the same.
  fake().next_handle = 0;
  const UINT8 h2 = OpenConnected();
  // The device asked, so the host writes no unplug of its own; the mark left by this event makes
  // the coming close count as an unplug.
  Core(h2, HID_HDEV_EVT_VC_UNPLUG, 0);
  Core(h2, HID_HDEV_EVT_CLOSE, 0);
  EXPECT_EQ(Take(), (Lines{"co_dev_closed 0 1", "EVT 13 0 0", "HID_HostRemoveDev 0"}));
  // With the block free, a later open of this address has to run SDP again.
  OnApp([] { EXPECT_FALSE(bta_hh_cb.kdev[0].in_use); });
}

TEST_F(BtaHhTest, AddedDeviceOpensWithoutSdpAndIsRemoved) {
  const UINT8 dscp[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};
  App([&] {
    tBTA_HH_DEV_DSCP_INFO info{};
    info.vendor_id = 0x0A5C;
    info.product_id = 0x4502;
    info.version = 0x0100;
    info.ssr_max_latency = 0x0100;
    info.ssr_min_tout = 0x0020;
    info.dl_len = sizeof(dscp);
    info.dsc_list = const_cast<UINT8*>(dscp);
    BTA_HhAddDev(kPeer, 0x0005, 0x40, BTA_HH_APP_ID_MI, info);
  });
  // Counted after the add, because the block's copy of the descriptor occupies a buffer of its
  // own.
  const int before = BuffersInUse();
  App([] {
    // Not connected: ignored, the report's buffer freed.
    BTA_HhGetDscpInfo(0);
    BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 4));
    p->len = 4;
    BTA_HhSetReport(0, BTA_HH_RPTT_OUTPUT, p);
  });
  EXPECT_EQ(BuffersInUse(), before);
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  // One Take covers the add, the two ignored requests and the open. The ignored ones left no line,
  // and no SDP search runs because the add supplied what it would have found.
  EXPECT_EQ(Take(), (Lines{"HID_HostAddDev 0005", "ADD_DEV_EVT 11 0 0", "HID_HostSetSecurityLevel 0",
                           "HID_HostOpenDev 0"}));
  Core(0, HID_HDEV_EVT_OPEN, 0);
  App([] { BTA_HhGetDscpInfo(0); });
  EXPECT_EQ(Take(), (Lines{"co_dev_opened 0 40 0005 2", "OPEN_EVT 11 0 0 le 0", "GET_DSCP_EVT 0a5c 4502 0100 050109"
                                                                                 "02a101"}));
  UINT16 lat = 0, tout = 0;
  OnApp([&] { EXPECT_EQ(bta_hh_read_ssr_param(kPeer, &lat, &tout), BTA_HH_OK); });
  // The values given in the add come back unchanged; the fallback for a block without them is not
  // used.
  EXPECT_EQ(lat, 0x0100);
  EXPECT_EQ(tout, 0x0020);
  // Adding it again answers with its handle.
  App([] { BTA_HhAddDev(kPeer, 0x0005, 0x40, BTA_HH_APP_ID_MI, tBTA_HH_DEV_DSCP_INFO{}); });
  // No second HID_HostAddDev: the known address is answered from its block, and the empty
  // descriptor info is no obstacle.
  EXPECT_EQ(Take(), (Lines{"ADD_DEV_EVT 11 0 0"}));
}

TEST_F(BtaHhTest, DisableClosesConnectedDevicesFirst) {
  const UINT8 h = OpenConnected();
  App([] { BTA_HhDisable(); });
  // Nothing is deregistered yet: the disable waits for the core's close of the connected device.
  EXPECT_EQ(Take(), (Lines{"HID_HostCloseDev 0"}));
  Core(h, HID_HDEV_EVT_CLOSE, 0);
  // The GATT client's deregistration ends it.
  EXPECT_EQ(Take(), (Lines{"co_dev_closed 0 1", "EVT 3 0 0", "HID_HostDeregister", "GATTC_AppDeregister 4"}));
  // The event must carry the host's own client id; DISABLE_EVT is sent only after it.
  Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  EXPECT_EQ(Take(), (Lines{"DISABLE_EVT 0"}));
  // A disable during discovery waits for the search to end before the database goes.
  Enable();
  App([] { BTA_HhOpen(kPeer2, BTA_HH_PROTO_RPT_MODE, 0); });
  App([] { BTA_HhDisable(); });
  // The disable adds no line here, since the search still owns the discovery database.
  EXPECT_EQ(Take(), (Lines{"HID_HostInit", "HID_HostSetSecurityLevel 0", "HID_HostRegister",
                           "GATTC_AppRegister BTA HH OVER LE 00 len 16", "ENABLE_EVT 0", "SDP_DiDiscover 2200"}));
  DiDone(SDP_CONN_FAILED);
  // The search's failure lets the disable go on. It brings no OPEN_EVT for kPeer2, because the
  // disable had already closed that open.
  EXPECT_EQ(Take(), (Lines{"HID_HostDeregister", "GATTC_AppDeregister 4"}));
  Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  EXPECT_EQ(Take(), (Lines{"DISABLE_EVT 0"}));
  // Disabled: requests are dropped, their buffers freed.
  const int before = BuffersInUse();
  App([] {
    BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 4));
    p->len = 4;
    BTA_HhSetReport(0, 1, p);
  });
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(BuffersInUse(), before);
}

// A disable closes an open whose search still runs: the block goes idle and lets go of the
// search, so an open or an add meanwhile may take it, and the search's end writes into no block.
TEST_F(BtaHhTest, SearchOfAnOpenClosedByADisableEndsWithoutItsBlock) {
  for (bool add : {false, true}) {
    SCOPED_TRACE(add ? "add of the same device" : "open of another device");
    App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
    App([] { BTA_HhDisable(); });
    if (add) {
      // The same address takes block 0 again while the old search for it still runs, which is the
      // case where a late result could land in the wrong owner's block.
      App([] { BTA_HhAddDev(kPeer, 0x0005, 0x40, BTA_HH_APP_ID_MI, tBTA_HH_DEV_DSCP_INFO{}); });
    } else {
      App([] { BTA_HhOpen(kPeer2, BTA_HH_PROTO_RPT_MODE, 0); });
    }
    // The add needs no search and succeeds at once. The open does need one and is refused with
    // status 7, as the first is still running.
    EXPECT_EQ(Take(), add ? (Lines{"SDP_DiDiscover 2200", "HID_HostAddDev 0005", "ADD_DEV_EVT 11 0 0"})
                          : (Lines{"SDP_DiDiscover 2200", "OPEN_EVT 22 7 255 le 0"}));
    DiDone(SDP_SUCCESS);
    // Even a successful search leads to no HID_HostGetSDPRecord; its end only lets the disable
    // finish.
    EXPECT_EQ(Take(), (Lines{"HID_HostDeregister", "GATTC_AppDeregister 4"}));
    OnApp([add] {
      // Block 0 is in use only if the add took it; the refused open must have left both blocks
      // free.
      EXPECT_EQ(bta_hh_cb.kdev[0].in_use, add);
      EXPECT_FALSE(bta_hh_cb.kdev[1].in_use);
    });
    Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
    EXPECT_EQ(Take(), (Lines{"DISABLE_EVT 0"}));
    fake().next_handle = 0;
    // The next pass needs an enabled host; the Take after it drops the enable's lines.
    Enable();
    Take();
  }
}

// The core lost the device's link and waits to page it again: a close stops that, and the core
// has nothing more to tell. The device is closed then and there, so it opens again and a disable
// does not wait for it.
TEST_F(BtaHhTest, CloseWhileTheCoreWaitsToPageAgainClosesTheDevice) {
  const UINT8 h = OpenConnected();
  // The core answers the close request itself with an error, so no close event will follow.
  fake().close_result = HID_ERR_NO_CONNECTION;
  App([=] { BTA_HhClose(h); });
  // All three lines come from the call alone, without a Core event: the refusal is treated as the
  // close, with status 6.
  EXPECT_EQ(Take(), (Lines{"HID_HostCloseDev 0", "co_dev_closed 0 1", "EVT 3 6 0"}));
  fake().close_result = HID_SUCCESS;
  App([] { BTA_HhOpen(kPeer, BTA_HH_PROTO_RPT_MODE, 0); });
  EXPECT_EQ(Take(), (Lines{"HID_HostSetSecurityLevel 0", "HID_HostOpenDev 0"}));
  // The new open fails to connect, which must bring the block back to idle.
  Core(h, HID_HDEV_EVT_CLOSE, HID_L2CAP_CONN_FAIL | 4);
  Take();
  App([] { BTA_HhDisable(); });
  // No HID_HostCloseDev and no waiting: a device that is not connected does not hold up the
  // disable.
  EXPECT_EQ(Take(), (Lines{"HID_HostDeregister", "GATTC_AppDeregister 4"}));
}

TEST_F(BtaHhTest, SecondEnableIsRefused) {
  App([] { BTA_HhEnable(0, OnHh); });
  // The host is already enabled by the time a test starts; the second call gets status 6 and
  // registers nothing again.
  EXPECT_EQ(Take(), (Lines{"ENABLE_EVT 6"}));
}

TEST_F(BtaHhTest, RefusedGattRegistrationFailsTheEnable) {
  App([] { BTA_HhDisable(); });
  Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  Take();
  // The host must be fully disabled first, as an enable on top of another is refused before it
  // reaches GATT.
  Enable(BTA_GATT_NO_RESOURCES);
  EXPECT_EQ(Take(), (Lines{"HID_HostInit", "HID_HostSetSecurityLevel 0", "HID_HostRegister",
                           "GATTC_AppRegister BTA HH OVER LE 00 len 16", "ENABLE_EVT 6"}));
  // Nothing to deregister: the disable ends at once.
  App([] { BTA_HhDisable(); });
  // The GATT client has no id to give back, so its deregistration is skipped and there is no event
  // to wait for. The HID host did register, so that part is still undone.
  EXPECT_EQ(Take(), (Lines{"HID_HostDeregister", "DISABLE_EVT 0"}));
}

}  // namespace
}  // namespace hhtest
