// The DM's LE control and the chip vendor's extensions, on the running stack with the simulated
// controller: what reaches BTM (recording fakes that forward to the real BTM unless a test scripts
// an answer) and what the controller saw.
#include "bta/dm/bta_dm_le.h"
#include "stack/btm/btm_ble_api.h"
#include "tests/bta/dm/dm_fixture.h"
#include "tests/support/capture.h"

namespace btatest {
namespace {

// AddrText prints the bytes in array order, so this peer shows up in the log as b0b1b2b3b4b5.
const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// HCI opcodes carry the command group in the upper six bits: 0x08 << 10 is 0x2000, the LE group,
// and 0x3F << 10 is 0xFC00, the vendor group. The rest is the command number, 0x06, 0x08 and 0xE9
// here.
constexpr uint16_t kLeSetAdvParams = 0x2006;
constexpr uint16_t kLeSetAdvData = 0x2008;
constexpr uint16_t kVendorBleMeta = 0xFCE9;

// Answers a test scripts for BTM's vendor calls; -1 forwards to the real BTM.
struct Script {
  int link_rssi = -1;
  // The two filter answers are returned as they stand, cast to UINT8, so a test sets them before a
  // request can reach the fake. Below, 1 plays a request that was started, 2 and 5 play refusals.
  int enable_filter = -1;
  int cfg_filter = -1;
};
// The fakes are lambdas without captures, since they have to convert to plain function pointers,
// so what they share with a test sits in globals. Fakes() resets both before each test.
Script g_script;
// The completion callback that the DM passed with its latest filter request. The filter fakes
// never call it; a test does so in the BTU task to play BTM's completion at a moment of its
// choosing.
tBTM_BLE_PF_CMPL_CBACK* g_btm_filter_cback;

void AdvCmpl(UINT8 status) { EventLog::Add("adv_cmpl " + std::to_string(status)); }
void FiltCb(UINT8 action, UINT8 cond_type, UINT8 status) {
  EventLog::Add("filt " + std::to_string(action) + " " + std::to_string(cond_type) + " " + std::to_string(status));
}
// The monitor test looks at the request and its failure, not at reports, so this callback leaves
// no line in the log.
void RssiCb(const BD_ADDR, UINT8, INT8) {}

class DmLeTest : public DmFixture {
 protected:
  void Fakes() override {
    g_script = {};
    g_btm_filter_cback = nullptr;
    // Logs without forwarding, so these values are checked at the BTM boundary and not in the
    // capture.
    bta_dm_le_lower.BTM_BleSetPrefConnParams = [](const BD_ADDR peer, UINT16 min, UINT16 max, UINT16 lat, UINT16 to) {
      EventLog::Add("pref " + AddrText(peer) + " " + std::to_string(min) + " " + std::to_string(max) + " " +
                    std::to_string(lat) + " " + std::to_string(to));
    };
    // Logs first and then calls the real BTM, so that one request can be checked twice: as a line
    // in the log and as a command in the capture.
    bta_dm_le_lower.BTM_BleSetAdvParams = [](UINT16 min, UINT16 max, const tBLE_BD_ADDR* p_dir, UINT8 map) {
      EventLog::Add("adv_params " + std::to_string(min) + " " + std::to_string(max) + " " +
                    (p_dir ? "dir" : "none") + " " + std::to_string(map));
      return BTM_BleSetAdvParams(min, max, p_dir, map);
    };
    bta_dm_le_lower.BTM_SetDataChannelPDULength = [](const BD_ADDR peer, UINT16 len) {
      EventLog::Add("data_len " + AddrText(peer) + " " + std::to_string(len));
      return BTM_SetDataChannelPDULength(peer, len);
    };
    // Answers 0 itself and never forwards; the codec comes from the event's data, while role, rate
    // and clock are whatever the vendor handler passes.
    bta_dm_le_lower.BTM_ConfigI2SPCM = [](UINT16 codec, UINT8 role, UINT8 rate, UINT8 clock) {
      EventLog::Add("i2spcm " + std::to_string(codec) + " " + std::to_string(role) + " " + std::to_string(rate) +
                    " " + std::to_string(clock));
      return UINT8{0};
    };
    bta_dm_le_lower.BTM_BleScatternetEnable = [](BOOLEAN enable) {
      EventLog::Add("scatternet " + std::to_string(enable));
      return BTM_BleScatternetEnable(enable);
    };
    bta_dm_le_lower.BTM_BleMonitorLinkRSSI = [](const BD_ADDR peer, UINT8 mask, INT8 low, INT8 range, INT8 hi,
                                                tBTM_BLE_RSSI_CBACK* p_cb) {
      EventLog::Add("link_rssi " + AddrText(peer) + " " + std::to_string(mask) + " " + std::to_string(low) + " " +
                    std::to_string(range) + " " + std::to_string(hi));
      // A scripted answer ends the call here, so the real BTM never sees the request; a negative
      // value lets it through.
      if (g_script.link_rssi >= 0) return static_cast<UINT8>(g_script.link_rssi);
      return BTM_BleMonitorLinkRSSI(peer, mask, low, range, hi, p_cb);
    };
    bta_dm_le_lower.BTM_BleEnableFilterCondition = [](BOOLEAN enable, const tBLE_BD_ADDR* p_target,
                                                      tBTM_BLE_PF_CMPL_CBACK* p_cb) {
      EventLog::Add("enable_filter " + std::to_string(enable) + " " + (p_target ? AddrText(p_target->bda) : "none"));
      g_btm_filter_cback = p_cb;
      return static_cast<UINT8>(g_script.enable_filter);
    };
    bta_dm_le_lower.BTM_BleCfgFilterCondition = [](UINT8 action, UINT8 type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                                   tBTM_BLE_PF_CMPL_CBACK* p_cb) {
      std::string s = "cfg_filter " + std::to_string(action) + " " + std::to_string(type);
      // The name is built from pointer and length, because the condition carries data_len and a
      // terminating zero can't be relied on.
      if (p_cond != nullptr && type == BTM_BLE_PF_LOCAL_NAME)
        s += " '" + std::string(reinterpret_cast<const char*>(p_cond->local_name.p_data), p_cond->local_name.data_len) + "'";
      // The address hangs off the condition by pointer and may be null, so it is turned into text
      // here, during the call, and not kept for later.
      if (p_cond != nullptr && type == BTM_BLE_PF_SRVC_UUID && p_cond->srvc_uuid.p_target_addr != nullptr)
        s += " " + AddrText(p_cond->srvc_uuid.p_target_addr->bda) + " " + std::to_string(p_cond->srvc_uuid.uuid.uu.uuid16);
      EventLog::Add(s);
      g_btm_filter_cback = p_cb;
      return static_cast<UINT8>(g_script.cfg_filter);
    };
  }

  // Goes straight to the hub and hands back its answer, which the BTA_Dm calls don't return to
  // their caller. The tests run it inside InBtu.
  static UINT8 VsEvt(UINT16 event, void* p_data) { return bta_sys_vs_evt(event, p_data); }
};

// The LE settings reach BTM as given, and the controller sees advertising parameters (all three
// channels) and data.
TEST_F(DmLeTest, LeControlReachesBtmAndTheController) {
  Enable();
  InBtu([] { BTM_BleStackEnable(TRUE); });
  // Static, so that the lambda below can use it without a capture and the data outlives the call
  // that passes its address.
  static tBTA_BLE_ADV_DATA adv = {};
  adv.flag = 0x06;
  OnApp([] {
    // Advertising intervals count in units of 0.625 ms, so 48 is 30 ms. The connection intervals
    // on the next line count in 1.25 ms, 6 to 3200 being 7.5 ms to 4 s, and the timeout of 500
    // counts in 10 ms, which is 5 s.
    BTA_DmSetBleAdvParams(48, 48, nullptr);
    BTA_DmSetBlePrefConnParams(kB, 6, 3200, 0, 500);
    BTA_DmBleSetAdvConfig(BTM_BLE_AD_BIT_FLAGS, &adv, AdvCmpl);
    BTA_DmBleUpdateConnectionParam(kB, 24, 40, 0, 500);  // no LE link to B: L2CAP refuses
    BTA_DmBleSetDataChannelPDULength(kB, 100);
  });
  AdvanceMs(100);
  InBtu([] { BTM_BleBroadcast(TRUE); });
  AdvanceMs(100);
  // The refused connection update leaves no line here, only the error trace checked below. The
  // data length request does reach BTM and is logged before the real function turns it down, hence
  // both a line and a warning.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"adv_params 48 48 none 7", "pref " + AddrText(kB) + " 6 3200 0 500",
                                                        "adv_cmpl 0", "data_len " + AddrText(kB) + " 100"}));
  EXPECT_EQ(TraceRecorder::Count("Update connection parameter failed!", BTA_TRACE_TYPE_ERROR), 1);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_ble_set_data_len failed", BTA_TRACE_TYPE_WARNING), 1);
  // The stack is shut down before the capture is read, so no further commands are added while it
  // is searched.
  Run(BTA_DeInitializeBluetooth);
  testsupport::Capture cap(CapturePath());
  const auto params = cap.SentCommands(kLeSetAdvParams);
  ASSERT_FALSE(params.empty());
  // The command starts with the two intervals, two bytes each. Advertising type, two address types
  // and a six-byte peer address follow, which puts the channel map at 4 + 1 + 1 + 1 + 6 = 13.
  EXPECT_EQ(testsupport::U16(params.back(), 0), 48);
  EXPECT_EQ(testsupport::U16(params.back(), 2), 48);
  EXPECT_EQ(params.back().at(13), 0x07);  // channel map
  const auto data = cap.SentCommands(kLeSetAdvData);
  ASSERT_FALSE(data.empty());
  // The first 3 is the length of the data in use. The flags element follows: length 2, type 0x01,
  // then the value 0x06 set above.
  EXPECT_EQ(testsupport::Bytes(data.back().begin(), data.back().begin() + 4), (testsupport::Bytes{3, 2, 0x01, 0x06}));
  testsupport::CheckCapture(CapturePath());
}

// Without BTA_ZivaInit the hub answers 0 and nothing reaches BTM.
TEST_F(DmLeTest, WithoutTheVendorHandlerEveryVendorRequestIsDropped) {
  Enable();
  UINT16 codec = 2;
  InBtu([&] { EXPECT_EQ(VsEvt(BTA_VS_EVT_I2SPCM, &codec), 0); });
  OnApp([] {
    BTA_DmBleScatternetEnable(TRUE);
    BTA_DmBleMonitorLinkRSSI(kB, 1, -80, 5, -40, RssiCb);
    BTA_DmBleEnableFilterCondition(TRUE, nullptr, FiltCb);
    tBTM_BLE_PF_COND_PARAM cond = {};
    BTA_DmBleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_TYPE_ALL, &cond, FiltCb);
  });
  // Gives posted messages time to be handled; without it an empty log could just mean that they
  // were still waiting.
  AdvanceMs(100);
  EXPECT_TRUE(EventLog::Take().empty());
  EXPECT_EQ(TraceRecorder::Starting("bta_ziva_evt_hdlr").size(), 0u);
}

// What the vendor handler makes of each event, and its answer to the hub.
TEST_F(DmLeTest, TheVendorHandlerCarriesOutEachEvent) {
  Enable();
  OnApp([] { BTA_ZivaInit(); });
  EXPECT_EQ(TraceRecorder::Count("BTA_ZivaInit", BTA_TRACE_TYPE_API), 1);

  UINT16 codec = 2;
  tBTA_SYS_IDLE_INFO idle = {};
  InBtu([&] {
    // An answer of 1 means that the handler took the event. For the two events after it the
    // handler is reached too, as its traces show, but it answers 0.
    EXPECT_EQ(VsEvt(BTA_VS_EVT_I2SPCM, &codec), 1);
    EXPECT_EQ(VsEvt(BTA_SYS_VS_EVT_CONN_IDLE, &idle), 0);  // the power manager's
    tBTA_DM_VS_DISABLE_ADV_INST inst{1};
    EXPECT_EQ(VsEvt(BTA_VS_EVT_DISABLE_ADV_INST, &inst), 0);
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"i2spcm 2 2 3 5"}));
  EXPECT_EQ(TraceRecorder::Count("Unknown BTA VS event: 4", BTA_TRACE_TYPE_EVENT), 1);
  EXPECT_EQ(TraceRecorder::Count("Unknown BTA VS event: 13", BTA_TRACE_TYPE_EVENT), 1);

  // Feature switches: scatternet goes out as the vendor's LE command, feature 3 is unknown.
  OnApp([] {
    BTA_DmBleScatternetEnable(TRUE);
    // The message is built by hand to carry a feature number of the test's choice. It is cleared
    // first, since a fresh buffer holds no defined contents, and it is not freed here after
    // posting.
    auto* p = static_cast<tBTA_DM_API_BLE_FEATURE_ENABLE*>(GKI_getbuf(sizeof(tBTA_DM_API_BLE_FEATURE_ENABLE)));
    *p = {};
    p->hdr.event = BTA_DM_API_BLE_FEATURE_ENABLE_EVT;
    // The feature number travels in layer_specific and comes back in the error trace.
    p->hdr.layer_specific = 3;
    bta_sys_post_msg(p);
  });
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"scatternet 1"}));
  EXPECT_EQ(TraceRecorder::Count("Unknown featuretype: 3", BTA_TRACE_TYPE_ERROR), 1);

  // An RSSI monitor BTM cannot send fails with a trace.
  g_script.link_rssi = 3;
  OnApp([] { BTA_DmBleMonitorLinkRSSI(kB, 1, -80, 5, -40, RssiCb); });
  AdvanceMs(10);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"link_rssi " + AddrText(kB) + " 1 -80 5 -40"}));
  EXPECT_EQ(TraceRecorder::Count("BTM_BleMonitorLinkRSSI failed", BTA_TRACE_TYPE_ERROR), 1);
  Run(BTA_DeInitializeBluetooth);
  // The scatternet fake forwarded its request and the scripted RSSI fake did not, so the vendor
  // command looked for here doesn't depend on the monitor.
  EXPECT_FALSE(testsupport::Capture(CapturePath()).SentCommands(kVendorBleMeta).empty());
}

// Scan filters: a refusal answers at once with status 1; a started request waits for BTM's
// completion, whose status is reduced to 0 or 1. The condition travels as a copy.
TEST_F(DmLeTest, ScanFilterRequestsAnswerAtOnceOrWhenBtmCompletes) {
  Enable();
  OnApp([] { BTA_ZivaInit(); });
  g_script.cfg_filter = 5;
  OnApp([] {
    char name[] = "abc";
    tBTM_BLE_PF_COND_PARAM cond = {};
    cond.local_name.data_len = 3;
    cond.local_name.p_data = reinterpret_cast<UINT8*>(name);
    BTA_DmBleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, &cond, FiltCb);
    name[0] = 'X';  // the caller's buffer is its own again once the call returns
  });
  AdvanceMs(10);
  // The log shows 'abc' and not 'Xbc', so the name was copied before the call returned. BTM's
  // refusal code 5 reaches the caller as status 1.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"cfg_filter 0 4 'abc'", "filt 2 4 1"}));

  g_script.cfg_filter = 1;
  OnApp([] {
    // Target and condition live on this lambda's stack, so the address behind p_target_addr has to
    // be copied along with the condition that points to it.
    tBLE_BD_ADDR target = {0, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}};
    tBTM_BLE_PF_COND_PARAM cond = {};
    cond.srvc_uuid.p_target_addr = &target;
    cond.srvc_uuid.uuid.len = 2;
    cond.srvc_uuid.uuid.uu.uuid16 = 0x180F;
    BTA_DmBleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_UUID, &cond, FiltCb);
  });
  AdvanceMs(10);
  // There is no "filt" line yet, because a started request stays unanswered until the completion
  // below. 6159 is 0x180F in decimal.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"cfg_filter 0 2 " + AddrText(kB) + " 6159"}));
  // Plays BTM's completion with a failure code: 0x0C is reduced to 1, while the 0 of the enable
  // request further down stays 0.
  InBtu([] { g_btm_filter_cback(BTM_BLE_PF_CONFIG_OP, BTM_BLE_PF_SRVC_UUID, 0x0C); });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"filt 2 2 1"}));

  g_script.enable_filter = 1;
  OnApp([] { BTA_DmBleEnableFilterCondition(TRUE, nullptr, FiltCb); });
  AdvanceMs(10);
  InBtu([] { g_btm_filter_cback(BTM_BLE_PF_ENABLE_OP, 0, 0); });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"enable_filter 1 none", "filt 1 0 0"}));
  g_script.enable_filter = 2;
  OnApp([] { BTA_DmBleEnableFilterCondition(FALSE, nullptr, FiltCb); });
  // No completion is played this time, so the "filt" line can only come from the refusal itself,
  // with BTM's 2 turned into 1.
  AdvanceMs(10);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"enable_filter 0 none", "filt 2 0 1"}));
}

TEST_F(DmLeTest, AdvertisingInstancesOutsideOneToFourAreRefused) {
  Enable();
  const int before = BuffersInUse();
  // Each result starts out as the opposite of what is expected, so a call that never ran can't
  // pass for a correct answer.
  UINT8 rc0 = 0, rc5 = 0, rc1 = 1;
  OnApp([&] {
    rc0 = BTA_BleDisableAdvInstance(0);
    rc5 = BTA_BleDisableAdvInstance(5);
  });
  EXPECT_EQ(rc0, 1);
  EXPECT_EQ(rc5, 1);
  EXPECT_EQ(BuffersInUse(), before);  // nothing posted
  EXPECT_EQ(TraceRecorder::Count("BTA_BleDisableAdvInstance: 5", BTA_TRACE_TYPE_API), 1);
  OnApp([&] { rc1 = BTA_BleDisableAdvInstance(1); });
  EXPECT_EQ(rc1, 0);
  AdvanceMs(10);
  // The message for instance 1 has been handled by now and its buffer given back, so the count is
  // where it started.
  EXPECT_EQ(BuffersInUse(), before);
  EXPECT_TRUE(EventLog::Take().empty());
}

}  // namespace
}  // namespace btatest
