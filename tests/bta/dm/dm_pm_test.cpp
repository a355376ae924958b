// The DM power manager on recording fakes: service reports through the hub, the policy and
// subrating tables, the timers and BTM's status reports.
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

constexpr UINT8 kHf = BTA_ID_HS;  // hands-free unit, policy 11
constexpr UINT8 kDg = BTA_ID_DG;  // data gateway, policy 1
constexpr UINT8 kHh = BTA_ID_HH;  // HID host, policies 5 and 4
constexpr UINT8 kId19 = 19;       // policy 2: subrating entry 3

tBTM_PM_STATUS_CBACK* g_pm_status;
bool g_ssr_capable;
bool g_sniff_sco_chip;

class DmPmTest : public DmFixture {
 protected:
  void Fakes() override {
    g_pm_status = nullptr;
    g_ssr_capable = false;
    g_sniff_sco_chip = false;
    bta_dm_btm.BTM_PmRegister = [](UINT8 mask, UINT8* p_id, tBTM_PM_STATUS_CBACK* p_cb) {
      EventLog::Add("pm_register " + std::to_string(mask));
      if (mask != BTM_PM_DEREG) *p_id = 1;
      g_pm_status = p_cb;
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetPowerMode = [](UINT8 id, const BD_ADDR peer, const tBTM_PM_PWR_MD* p_mode) {
      EventLog::Add("power_mode " + std::to_string(id) + " " + AddrText(peer) + " " + std::to_string(p_mode->mode));
      return UINT8{BTM_CMD_STARTED};
    };
    bta_dm_btm.BTM_SetSsrParams = [](const BD_ADDR, UINT16 lat, UINT16 rmt, UINT16 loc) {
      EventLog::Add("ssr " + std::to_string(lat) + " " + std::to_string(rmt) + " " + std::to_string(loc));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetLinkPolicy = [](const BD_ADDR, UINT16* p) {
      EventLog::Add("policy " + std::to_string(*p));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetLinkSuperTout = [](const BD_ADDR, UINT16 t) {
      EventLog::Add("lsto " + std::to_string(t));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_ReadLocalVersion = [](tBTM_VERSION_INFO* p) {
      *p = {};
      if (g_sniff_sco_chip) {
        p->manufacturer = 3374;
        p->hci_version = 2;
      }
      return UINT8{BTM_SUCCESS};
    };
    static UINT8 features[8];
    bta_dm_btm.BTM_ReadLocalFeatures = [] {
      features[5] = g_ssr_capable ? 0x02 : 0;
      return features;
    };
    bta_dm_btm.BTM_ReadRemoteFeatures = [](const BD_ADDR) { return features; };
    bta_dm_btm.bta_hh_read_lsto = [](const BD_ADDR, UINT16* p) {
      *p = 3200;
      return BOOLEAN{TRUE};
    };
  }
  // Enables and brings up a BR/EDR link to `peer`.
  void Up(const BD_ADDR peer, UINT16 handle = 0x40) {
    Link(peer, true, handle);
    EventLog::Take();
    TraceRecorder::Clear();
  }
  void Report(void (*notify)(UINT8, UINT8, const BD_ADDR), UINT8 id, UINT8 app, const BD_ADDR peer) {
    InBtu([&] { notify(id, app, peer); });
  }
  void BtmStatus(const BD_ADDR peer, UINT8 status, UINT16 value = 0, UINT8 hci = 0) {
    InBtu([&] { g_pm_status(peer, status, value, hci); });
    Settle();
  }
  static UINT8 Info(const BD_ADDR peer) {
    const tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(peer);
    return p != nullptr ? p->info : 0xFF;
  }
};

TEST_F(DmPmTest, IdleArmsTheSniffTimerWhoseExpiryOnlyTracesAndBusyGoesActiveAtOnce) {
  Enable();
  Up(kB);
  Report(bta_sys_notify_idle, kHf, 0, kB);
  AdvanceMs(2950);
  EXPECT_EQ(TraceRecorder::Count("dm_pm_timer expires"), 0);
  AdvanceMs(100);
  EXPECT_EQ(TraceRecorder::Count("dm_pm_timer expires", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_pm_set_mode: Sniff only request by remote device", BTA_TRACE_TYPE_DEBUG), 1);
  EXPECT_TRUE(EventLog::Take().empty());

  // The peer put the link into sniff; a busy report of a service with an active choice wakes it.
  BtmStatus(kB, BTM_PM_MD_SNIFF);
  InBtu([] { EXPECT_EQ(Info(kB), BTA_DM_DI_ACP_SNIFF); });
  Report(bta_sys_notify_busy, kDg, 0, kB);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"power_mode 1 b0b1b2b3b4b5 0"}));
  EXPECT_EQ(TraceRecorder::Count("bta_dm_pm_btm_status:BTM_PM_STS_SNIFF(2)"), 1);

  // A module without a row changes nothing.
  Report(bta_sys_notify_busy, BTA_ID_DM, 0, kB);
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(DmPmTest, ConnectedServiceRecordsAndTimerSlotsRunOut) {
  Enable();
  Up(kB);
  InBtu([] {
    bta_sys_notify_conn_open(kHf, 0, kB);
    bta_sys_notify_conn_open(kHh, 0, kB);
  });
  // Hands-free close removes its record; the HID host's close has no entry and keeps it.
  Report(bta_sys_notify_conn_close, kHf, 0, kB);
  Report(bta_sys_notify_conn_close, kHh, 0, kB);
  Report(bta_sys_notify_conn_close, kHf, 0, kB);
  EXPECT_EQ(TraceRecorder::Count("new conn_srvc id:25, app_id:0"), 1);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_act no entry for connected service cbs", BTA_TRACE_TYPE_WARNING), 1);
  // The HID host's supervision timeout: its own value at open, 8000 slots at close.
  EXPECT_EQ(With(EventLog::Take(), "lsto"), (std::vector<std::string>{"lsto 3200", "lsto 8000"}));

  // Three peers hold the three timer slots; the fourth gets none.
  for (UINT8 i = 0; i < 4; ++i) {
    const BD_ADDR peer = {0xD0, 0, 0, 0, 0, i};
    Up(peer, static_cast<UINT16>(0x50 + i));
    Report(bta_sys_notify_idle, kHf, 0, peer);
  }
  EXPECT_EQ(TraceRecorder::Count("bta_dm_act dm_pm_timer no more", BTA_TRACE_TYPE_WARNING), 1);

  // Ten records in all (the HID host's and four hands-free ones so far); the eleventh is refused.
  TraceRecorder::Clear();
  InBtu([] {
    for (UINT8 app = 0; app < 6; ++app) bta_sys_notify_conn_open(kDg, app, kB);
  });
  EXPECT_EQ(TraceRecorder::Starting("new conn_srvc").size(), 5u);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_act no more connected service cbs", BTA_TRACE_TYPE_WARNING), 1);
}

TEST_F(DmPmTest, SubratingTakesTheSmallestLatencyOfThePeersServices) {
  g_ssr_capable = true;
  Enable();
  Up(kB);
  InBtu([] { EXPECT_TRUE(BTA_DmUseSsr(kB)); });
  Report(bta_sys_notify_conn_open, kHf, 0, kB);
  Report(bta_sys_notify_conn_open, kId19, 0, kB);
  // The HID host does not know the peer: its entry is skipped.
  Report(bta_sys_notify_conn_open, kHh, 5, kB);
  EXPECT_EQ(With(EventLog::Take(), "ssr"), (std::vector<std::string>{"ssr 1200 2 2", "ssr 360 160 2", "ssr 360 160 2"}));

  // BTM's subrating report sets and clears the bit.
  BtmStatus(kB, BTM_PM_STS_SSR, 0);
  InBtu([] { EXPECT_FALSE(BTA_DmUseSsr(kB)); });
  BtmStatus(kB, BTM_PM_STS_SSR, 1);
  InBtu([] { EXPECT_TRUE(BTA_DmUseSsr(kB)); });
}

TEST_F(DmPmTest, ScoOnTheOldChipBlocksSniff) {
  g_sniff_sco_chip = true;
  Enable();
  Up(kB);
  Report(bta_sys_notify_sco_open, kHf, 0, kB);
  Report(bta_sys_notify_sco_close, kHf, 0, kB);
  EXPECT_EQ(With(EventLog::Take(), "policy"), (std::vector<std::string>{"policy 11", "policy 15"}));
}

TEST_F(DmPmTest, ARunningTimerWithMoreTimeLeftIsKeptAndALateSmallerTimerIsIgnored) {
  Enable();
  Up(kB);
  // Open arms 4000 ms; idle asks for 3000 ms and leaves the running entry alone.
  Report(bta_sys_notify_conn_open, kHf, 0, kB);
  AdvanceMs(500);
  Report(bta_sys_notify_idle, kHf, 1, kB);
  AdvanceMs(3100);
  EXPECT_EQ(TraceRecorder::Count("dm_pm_timer expires"), 0);
  AdvanceMs(500);
  EXPECT_EQ(TraceRecorder::Count("dm_pm_timer expires"), 1);

  // The expiry of a sniff timer while a service now wants active mode is ignored.
  TraceRecorder::Clear();
  Report(bta_sys_notify_idle, kHf, 0, kB);
  Report(bta_sys_notify_busy, kDg, 0, kB);
  EventLog::Take();
  AdvanceMs(3100);
  EXPECT_EQ(TraceRecorder::Count("Ignore the power mode request: 32", BTA_TRACE_TYPE_ERROR), 1);
  EXPECT_TRUE(EventLog::Take().empty());

  // Disable stops the timers and deregisters.
  Report(bta_sys_notify_idle, kHf, 0, kB);
  TraceRecorder::Clear();
  OnApp([] { BTA_DisableBluetooth(); });
  AdvanceMs(1100);
  EXPECT_EQ(TraceRecorder::Count("disbale PM, stop dm_pm_timer:0", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(With(EventLog::Take(), "pm_register"), (std::vector<std::string>{"pm_register 4"}));
  AdvanceMs(5000);
  EXPECT_EQ(TraceRecorder::Count("dm_pm_timer expires"), 0);
}

}  // namespace
}  // namespace btatest
