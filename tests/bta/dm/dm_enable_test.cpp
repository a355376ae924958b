// The device manager's enable and disable with the hardware module, the connected-device list and
// the local-device requests, on the running stack with the simulated controller.
#include "bta/sys/bta_sys_int.h"
#include "stack/btm/btm_acl.h"
#include "tests/bta/dm/dm_fixture.h"
#include "tests/support/capture.h"

namespace btatest {
namespace {

const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BD_ADDR kC = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};

// Reads the address from BTM at each call, so the expected strings follow whatever address the
// stack reports instead of a fixed constant.
std::string LocalAddr() {
  BD_ADDR a;
  BTM_GetLocalDeviceAddr(a);
  return AddrText(a);
}

// ----- On the real BTM ---------------------------------------------------------------------------

class DmEnableTest : public DmFixture {
 protected:
  // The wrapper logs the value and still calls the real BTM function, so the test sees the write
  // without taking it away from the stack.
  void Fakes() override {
    bta_dm_btm.BTM_WritePageTimeout = [](UINT16 t) {
      EventLog::Add("page_timeout " + std::to_string(t));
      return BTM_WritePageTimeout(t);
    };
  }
};

TEST_F(DmEnableTest, EnableSetsUpTheLocalDeviceAndASecondEnableIsRefusedToItsCallerOnly) {
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb), BTA_SUCCESS); });
  AdvanceMs(200);
  // BTM's own local keys come as events 20 and 21 too.
  const auto log = EventLog::Take();
  EXPECT_EQ(With(log, "page_timeout"), (std::vector<std::string>{"page_timeout 8192"}));
  EXPECT_EQ(With(log, "sec 0"), (std::vector<std::string>{"sec 0 " + LocalAddr() + " st=0"}));
  EXPECT_EQ(0, std::memcmp(BTM_ReadDeviceClass(), bta_dm_local_dev_class, DEV_CLASS_LEN));
  InBtu([] {
    EXPECT_EQ(btm_acl_cb.btm_def_link_super_tout, 8000);
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
  });

  // BTA_SUCCESS says only that the request was taken. The refusal arrives later through the new
  // caller's own callback, as event 0 with st=1 and a zero address; the first callback hears
  // nothing.
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb2), BTA_SUCCESS); });
  AdvanceMs(200);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec2 0 000000000000 st=1"}));
  EXPECT_EQ(TraceRecorder::Count("bta_dm_enable - device already started by another application",
                                 BTA_TRACE_TYPE_WARNING),
            1);
  // A repeated enable without a callback calls nobody.
  OnApp([] { BTA_EnableBluetooth(nullptr); });
  AdvanceMs(200);
  EXPECT_TRUE(EventLog::Take().empty());

  // Disable without links: off 1000 ms later, event 1 to the first callback; meanwhile an enable is
  // refused at once.
  OnApp([] { BTA_DisableBluetooth(); });
  Settle();
  // Unlike the repeated enable above, this one fails in the return value and its callback is never
  // called, as the empty log after the next step shows.
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb), BTA_FAILURE); });
  AdvanceMs(950);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 1 null"}));
  // The off state has to drop the callback and the active flag, or the next enable would be taken
  // for a repeated one and answered with st=1.
  InBtu([] {
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
    EXPECT_FALSE(bta_dm_cb.is_bta_dm_active);
    EXPECT_EQ(bta_dm_cb.p_sec_cback, nullptr);
  });

  // Up again with a new callback.
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb2), BTA_SUCCESS); });
  AdvanceMs(200);
  // The filter leaves out the wrapper's page_timeout lines but lets through every security event,
  // so a stray one for either callback would fail here.
  EXPECT_EQ(With(EventLog::Take(), "sec"), (std::vector<std::string>{"sec2 0 " + LocalAddr() + " st=0"}));
  Run(BTA_DeInitializeBluetooth);
  testsupport::CheckCapture(CapturePath());
}

// The test never calls enable again: the DM must report event 1 and then event 0 to SecCb by
// itself. Enable() leaves the log empty, so both entries stem from the restart.
TEST_F(DmEnableTest, AHardwareErrorRestartsTheDmWithTheSameCallback) {
  Enable();
  controller().HardwareError(0x01);
  AdvanceMs(5000);
  EXPECT_EQ(With(EventLog::Take(), "sec"), (std::vector<std::string>{"sec 1 null", "sec 0 " + LocalAddr() + " st=0"}));
  InBtu([] {
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
    EXPECT_TRUE(bta_dm_cb.is_bta_dm_active);
  });
}

// ----- Links and local requests on recording fakes -------------------------------------------------

UINT16 g_links;

// Link() and g_links are independent: one reports a link change to the DM, the other is the count
// the faked BTM gives when asked. A test has to set both when the DM must see them agree.
class DmLinkTest : public DmFixture {
 protected:
  // Resetting the count here keeps a value left by one test from steering the disable path of the
  // next.
  void Fakes() override {
    g_links = 0;
    bta_dm_btm.BTM_GetNumAclLinks = [] { return g_links; };
    // Only logs the request. The link is not dropped and g_links stays as it was, so a test can
    // watch what the DM does when removal brings no link loss.
    bta_dm_btm.btm_remove_acl = [](const BD_ADDR peer, UINT8 t) {
      EventLog::Add("remove_acl " + AddrText(peer) + " " + std::to_string(t));
      return UINT8{BTM_CMD_STARTED};
    };
    // 0x13 is 19 in decimal, the r=19 in each expected event 6.
    bta_dm_btm.btm_get_acl_disc_reason_code = [] { return UINT8{0x13}; };
    bta_dm_btm.BTM_SetDiscoverability = [](UINT16 m, UINT16, UINT16) {
      EventLog::Add("disc " + std::to_string(m));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetConnectability = [](UINT16 m, UINT16, UINT16) {
      EventLog::Add("conn " + std::to_string(m));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetPairableMode = [](BOOLEAN p, BOOLEAN c) {
      EventLog::Add("pairable " + std::to_string(p) + " " + std::to_string(c));
    };
  }
};

TEST_F(DmLinkTest, LinkUpAndDownRaiseEvents5And6AndAnEighthLinkGetsNoRecord) {
  Enable();
  g_links = 1;
  Link(kB, true, 0x0040);
  Link(kB, false, 0x0040);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 5 b0b1b2b3b4b5 t=1", "sec 6 b0b1b2b3b4b5 r=19 rm=0 t=1"}));

  // kB's record was freed by its loss above, so seven entries are free again. Peers 0 to 6 fill
  // them; peer 7 is the refused one and the only LE link, so an le_count of 0 proves that a
  // refused link is not counted.
  for (UINT8 i = 0; i < 8; ++i) {
    BD_ADDR peer = {0xD0, 0, 0, 0, 0, i};
    Link(peer, true, static_cast<UINT16>(0x50 + i), i == 7 ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR);
  }
  EXPECT_EQ(EventLog::Take().size(), 7u);
  EXPECT_EQ(TraceRecorder::Count("max active connection reached, no resources", BTA_TRACE_TYPE_ERROR), 1);
  InBtu([] {
    EXPECT_EQ(bta_dm_cb.device_list.count, 7);
    EXPECT_EQ(bta_dm_cb.device_list.le_count, 0);
  });
  // A link without record still reports its loss.
  const BD_ADDR eighth = {0xD0, 0, 0, 0, 0, 7};
  // The transport in the event (t=2) must come from the loss report itself, since no record holds
  // it.
  Link(eighth, false, 0x57, BT_TRANSPORT_LE);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 6 d00000000007 r=19 rm=0 t=2"}));
}

TEST_F(DmLinkTest, DisableGivesLinksFiveSecondsAndEndsOneSecondAfterTheLastOneDrops) {
  Enable();
  g_links = 1;
  Link(kB, true, 0x0040);
  EventLog::Take();
  // A link that stays: dropped at 5000 ms, off at 6000 ms.
  OnApp([] { BTA_DisableBluetooth(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"disc 0", "conn 0"}));
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb), BTA_FAILURE); });
  // 4950 ms and then 100 ms more put one check on each side of the 5000 ms limit.
  AdvanceMs(4950);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"remove_acl b0b1b2b3b4b5 1"}));
  // The link-removal step cleared the disabling flag.
  OnApp([] { EXPECT_EQ(BTA_EnableBluetooth(SecCb), BTA_SUCCESS); });
  // 5050 + 850 gives about 5900 ms, still short of the off step one second after the removal at
  // 5000 ms.
  AdvanceMs(850);
  EXPECT_TRUE(EventLog::Take().empty());
  // The enable that came while the disable ran brings the DM back once it is off.
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 1 null", "sec 0 " + LocalAddr() + " st=0"}));

  // The peer drops the link at 2000 ms: off at 3000 ms.
  Link(kB, true, 0x0041);
  EventLog::Take();
  OnApp([] { BTA_DisableBluetooth(); });
  AdvanceMs(2000);
  // Set before the loss is reported, so that a count taken while the DM handles it already finds
  // no link left.
  g_links = 0;
  Link(kB, false, 0x0041);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"disc 0", "conn 0", "sec 6 b0b1b2b3b4b5 r=19 rm=0 t=1"}));
  // 2000 + 950 is 2950 ms, and the next step passes 3000 ms. No remove_acl appears, because the
  // wait ended with the loss and not with the five-second limit.
  AdvanceMs(950);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 1 null"}));
}

TEST_F(DmLinkTest, VisibilityChangesOnlyWhatIsNotKept) {
  Enable();
  OnApp([] { BTA_DmSetVisibility(BTA_DM_KEEP, 1, BTA_DM_KEEP, BTA_DM_KEEP); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"conn 1"}));
  OnApp([] { BTA_DmSetVisibility(2, BTA_DM_KEEP, 1, BTA_DM_KEEP); });
  OnApp([] { BTA_DmSetVisibility(BTA_DM_KEEP, BTA_DM_KEEP, BTA_DM_KEEP, 1); });
  Settle();
  // BTM takes both pairing flags in one call, so the DM supplies the kept one from its own state:
  // the first call sends 1 with the old 0, the second sends the remembered 1 with the new 1.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"disc 2", "pairable 1 0", "pairable 1 1"}));
}

// Calls back before the read function has returned, with a result on the stack, so the receiver
// may use it only during the callback.
void RssiOk(const BD_ADDR peer, tBTM_CMPL_CB* p_cb, UINT8 status) {
  tBTM_RSSI_RESULTS r = {};
  r.status = status;
  r.rssi = -40;
  bdaddr_copy(r.rem_bda, peer);
  p_cb(&r);
}

class DmSignalTest : public DmLinkTest {
 protected:
  // The base fakes go in first; without them the link count and disconnect reason would come from
  // the real BTM.
  void Fakes() override {
    DmLinkTest::Fakes();
    bta_dm_btm.BTM_ReadRSSI = [](const BD_ADDR peer, UINT8, tBTM_CMPL_CB* p_cb) {
      RssiOk(peer, p_cb, BTM_SUCCESS);
      return UINT8{BTM_CMD_STARTED};
    };
    // Only quality and address are filled in; the other result fields stay zero.
    bta_dm_btm.BTM_ReadLinkQuality = [](const BD_ADDR peer, tBTM_CMPL_CB* p_cb) {
      tBTM_LINK_QUALITY_RESULTS r = {};
      r.link_quality = 200;
      bdaddr_copy(r.rem_bda, peer);
      p_cb(&r);
      return UINT8{BTM_CMD_STARTED};
    };
  }
};

TEST_F(DmSignalTest, SignalStrengthReadsOnceOrEveryPeriodUntilStopped) {
  Enable();
  Link(kB, true, 0x40);
  Link(kC, true, 0x41, BT_TRANSPORT_LE);
  EventLog::Take();
  // The arguments are a mask, a period and a start flag. Mask 3 asks for RSSI (m=1) and link
  // quality (m=2); period 0 means one round, so 5000 ms bring no second one.
  OnApp([] { BTA_DmSignalStrength(3, 0, 1); });
  AdvanceMs(5000);
  // The LE link has no link quality.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 7 b0b1b2b3b4b5 m=1 rssi=-40 q=0",
                                                          "sec 7 b0b1b2b3b4b5 m=2 rssi=0 q=200",
                                                          "sec 7 c0c1c2c3c4c5 m=1 rssi=-40 q=0"}));
  // Mask 1 gives one RSSI event per link, hence two per round: one round at once, then one every 2
  // seconds. The checks at 1990 and 2010 ms bracket the first repeat.
  OnApp([] { BTA_DmSignalStrength(1, 2, 1); });
  Settle();
  EXPECT_EQ(EventLog::Take().size(), 2u);
  AdvanceMs(1990);
  EXPECT_TRUE(EventLog::Take().empty());
  AdvanceMs(20);
  EXPECT_EQ(EventLog::Take().size(), 2u);
  AdvanceMs(2000);
  EXPECT_EQ(EventLog::Take().size(), 2u);
  OnApp([] { BTA_DmSignalStrength(1, 2, 0); });
  // Three periods long, so a timer that survived the stop would show up.
  AdvanceMs(6000);
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(DmSignalTest, ATimerRunningAtDisableIsStoppedBeforeTheBlockIsCleared) {
  Enable();
  Link(kB, true, 0x40);
  OnApp([] { BTA_DmSignalStrength(1, 1, 1); });
  Settle();
  OnApp([] { BTA_DisableBluetooth(); });
  // g_links is still 0 here, so the disable takes the path without links and is off after 1000 ms,
  // although Link() reported a peer.
  AdvanceMs(1100);
  // The one-second timer may also log a reading before the DM goes off, so only event 1 is
  // compared.
  EXPECT_EQ(With(EventLog::Take(), "sec 1"), (std::vector<std::string>{"sec 1 null"}));
  AdvanceMs(3000);
  EXPECT_TRUE(EventLog::Take().empty());
  // The BTA timer list still serves the DM once it is up again.
  Enable();
  Link(kB, true, 0x40);
  OnApp([] { BTA_DmSignalStrength(1, 1, 1); });
  AdvanceMs(2020);
  // One reading at once, one at 1000 ms and one at 2000 ms make three.
  EXPECT_EQ(With(EventLog::Take(), "sec 7").size(), 3u);
}

// The completion callback the DM handed to BTM, kept so that the test decides when and with what
// status the address change ends.
tBTM_CMPL_CB* g_addr_cmpl;

void AddrCb1(void* p) { EventLog::Add("addr1 " + std::to_string(*static_cast<UINT8*>(p))); }
void AddrCb2(void* p) { EventLog::Add("addr2 " + std::to_string(*static_cast<UINT8*>(p))); }
void Exec(void* p) { EventLog::Add(std::string("exec ") + static_cast<const char*>(p)); }

class DmLocalTest : public DmFixture {
 protected:
  void Fakes() override {
    g_addr_cmpl = nullptr;
    bta_dm_btm.BTM_SetLocalDeviceAddr = [](BD_ADDR, tBTM_CMPL_CB* p_cb) {
      g_addr_cmpl = p_cb;
      return UINT8{BTM_CMD_STARTED};
    };
    bta_dm_btm.BTM_WriteInquiryTxPower = [](INT8 p) { return UINT8{p > 20 ? BTM_ILLEGAL_VALUE : BTM_SUCCESS}; };
    // The log text tells whether a callback was passed; the test expects plain "reset", so leaving
    // test mode must pass none.
    bta_dm_btm.BTM_DeviceReset = [](tBTM_CMPL_CB* p_cb) { EventLog::Add(p_cb == nullptr ? "reset" : "reset cb"); };
  }
};

TEST_F(DmLocalTest, SetLocalAddressTxPowerTestModeAndExecute) {
  Enable();
  const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  OnApp([&] { BTA_DmSetLocalDeviceAddr(addr, AddrCb1); });
  Settle();
  // A second one while the first waits fails alone; the first still hears of BTM's answer.
  OnApp([&] { BTA_DmSetLocalDeviceAddr(addr, AddrCb2); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"addr2 1"}));
  EXPECT_EQ(TraceRecorder::Starting("Set Local Device"),
            (std::vector<std::string>{"Set Local Device already in progress", "Set Local Device Address Failed"}));
  // The first byte is the status. Zero reaches the application as addr1 0.
  InBtu([] {
    UINT8 result[2] = {0, 0};
    g_addr_cmpl(result);
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"addr1 0"}));
  // Accepted again, because the completion ended the pending request.
  OnApp([&] { BTA_DmSetLocalDeviceAddr(addr, AddrCb1); });
  Settle();
  InBtu([] {
    UINT8 result[1] = {0x12};
    g_addr_cmpl(result);
  });
  // The controller's 0x12 is not passed on as 18: a nonzero status reaches the application as a
  // plain 1.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"addr1 1"}));

  OnApp([] { BTA_DmWriteInqTxPower(30); });
  OnApp([] { BTA_DmWriteInqTxPower(10); });
  OnApp([] { BTA_DisableTestMode(); });
  // Static, so that the lambdas can use it without a capture and it outlives any deferred
  // callback.
  static char text[] = "ran";
  OnApp([] { bta_dmexecutecallback(Exec, text); });
  OnApp([] { bta_dmexecutecallback(nullptr, text); });
  Settle();
  EXPECT_EQ(TraceRecorder::Count("Invalid Inquiry Tx Power: 30", BTA_TRACE_TYPE_ERROR), 1);
  EXPECT_EQ(TraceRecorder::Starting("Invalid Inquiry").size(), 1u);
  // The null function leaves no entry and must not be called; the power levels log nothing here,
  // and only 30, above the fake's limit of 20, leaves a trace.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"reset", "exec ran"}));
}

}  // namespace
}  // namespace btatest
