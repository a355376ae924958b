// Audio routing on the whole stack against the simulated controller with its light stack: the
// route information read with 0xFCA2, requests over the IPC path that the light stack answers,
// burst data to the light stack and its indications back, and a path that will not open.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/rt/bta_rt_int.h"
#include "os/sync.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/capture.h"

namespace btatest {
namespace {

constexpr uint16_t kIpcApp = 0x9005;
constexpr uint16_t kIpcOpenClose = 0x9008;
constexpr uint16_t kBurstHandle = 0x0BBB;  // the light stack's reserved ACL handle

void RtCb(UINT8 event, void* p_data) {
  if (event == BTA_RT_AUDIO_INFO_EVT) {
    auto* p = static_cast<tBTA_RT_AUDIO_INFO*>(p_data);
    EventLog::Add("info mask=" + std::to_string(p->codec_mask) + " t30=" + std::to_string(p->cap_table[3][0]) +
                  " t06=" + std::to_string(p->cap_table[0][6]));
    return;
  }
  auto* p = static_cast<tBTA_RT_DATA*>(p_data);
  char s[64];
  std::snprintf(s, sizeof(s), "evt %d st=%d h=%d v=0x%08x", event, p->status, p->handle, p->value);
  EventLog::Add(s);
}

void BurstCo(UINT8* p, UINT16 room, UINT16* p_len, BOOLEAN* p_complete) {
  for (UINT16 i = 0; i < room; ++i) p[i] = static_cast<UINT8>(0xA0 + i);
  *p_len = room;
  *p_complete = FALSE;
}

class RtStackTest : public BtaFixture {
 protected:
  sim::Profile ControllerProfile() override { return sim::AudioRoutingProfile(); }
  void BeforeStart() override { bta_rt_co.burst_data = BurstCo; }

  void Enable() {
    OnApp([] { BTA_EnableBluetooth(nullptr); });
    AdvanceMs(200);
    EventLog::Take();
  }
  // The routing requests the light stack received (IPC application events), as bytes.
  std::vector<std::vector<uint8_t>> LightRequests() {
    std::vector<std::vector<uint8_t>> out;
    Locked([&] {
      for (const sim::IpcMessage& m : controller().light_stack().received())
        if (m.event == kIpcApp) out.push_back(m.body);
    });
    return out;
  }
  int OpenCloses(uint8_t kind) {
    int n = 0;
    Locked([&] {
      for (const sim::IpcMessage& m : controller().light_stack().received())
        if (m.event == kIpcOpenClose && !m.body.empty() && m.body[0] == kind) ++n;
    });
    return n;
  }
  void Locked(const std::function<void()>& fn) {
    std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
    fn();
  }
};

TEST_F(RtStackTest, RoutingAndBurstPlaybackThroughTheLightStack) {
  Enable();
  OnApp([] { BTA_RtRegister(RtCb); });
  AdvanceMs(50);
  OnApp([] { BTA_RtReadAudioInfo(1); });
  AdvanceMs(10);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 0 st=0 h=1 v=0x00000000", "info mask=17 t30=1 t06=256"}));

  OnApp([] { BTA_RtSetAudioRoute(1, 3, 0xB2, 1, 0xB4, 0xB5, 0xB6); });
  AdvanceMs(100);
  EXPECT_EQ(OpenCloses(0), 1);  // the path opened for the request
  ASSERT_EQ(LightRequests().size(), 1u);
  EXPECT_EQ(LightRequests()[0], (std::vector<uint8_t>{0x17, 0x03, 0xB2, 0x01, 0xB4, 0xB5, 0xB6}));
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 2 st=0 h=1 v=0x00030001"}));

  OnApp([] { BTA_RtSendBurstData(4); });
  AdvanceMs(20);
  std::vector<std::vector<uint8_t>> bursts;
  Locked([&] { bursts = controller().light_stack().bursts(); });
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0], (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));

  controller().LightStackSend(kIpcApp, {0x1B, 0x20, 0x00, 0x00, 0x00});
  controller().LightStackSend(kIpcApp, {0x1C});
  AdvanceMs(20);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 4 st=0 h=1 v=0x00000020", "evt 5 st=0 h=1 v=0x00000000"}));

  // Routing off: the light stack's result closes the path.
  Locked([&] { controller().light_stack().script().routing_status[0x18] = 0; });
  OnApp([] { BTA_RtSetAudioRoute(1, BTA_RT_ROUTE_OFF, 0, 0, 0, 0, 0); });
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 2 st=0 h=1 v=0x00800000"}));
  EXPECT_EQ(OpenCloses(2), 1);
  Run(BTA_DeInitializeBluetooth);
  // Burst data rides on the reserved ACL handle 0xBBB, which the analysers would read as broken
  // L2CAP: they judge the capture without it.
  EXPECT_EQ(testsupport::Capture(CapturePath()).SentCommands(HCI_VSC_AUDIO_ROUTE_INFO).size(), 1u);
  EXPECT_EQ(testsupport::CheckCaptureWithoutVendorAcl(CapturePath(), {kBurstHandle}), 1);
}

TEST_F(RtStackTest, ResultsWithAFailureStatusAndAPathThatWillNotOpen) {
  Enable();
  OnApp([] { BTA_RtRegister(RtCb); });
  AdvanceMs(50);
  EventLog::Take();
  Locked([&] { controller().light_stack().script().open_status = 1; });
  OnApp([] { BTA_RtSetAudioRoute(1, 4, 0, 0, 0, 0, 0); });
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 2 st=1 h=1 v=0x00000000"}));
  EXPECT_TRUE(LightRequests().empty());

  Locked([&] {
    controller().light_stack().script().open_status = 0;
    controller().light_stack().script().routing_status[0x14] = 1;
  });
  OnApp([] { BTA_RtSetAudioCodec(1, 0x10, 0x030201, 0, 0); });
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 1 st=1 h=1 v=0x00000000"}));
  ASSERT_EQ(LightRequests().size(), 1u);
  EXPECT_EQ(LightRequests()[0][0], 0x13);
  Run(BTA_DeInitializeBluetooth);
  EXPECT_EQ(testsupport::Capture(CapturePath()).SentCommands(HCI_VSC_AUDIO_ROUTE_INFO).size(), 1u);
  testsupport::CheckCapture(CapturePath());
}

// A controller from before codec information versions answers 0xFCA2 in the old format: a codec
// mask byte and six columns per route, so mixing index 6 is never supported whatever its table says.
class RtOldFormatStackTest : public RtStackTest {
 protected:
  sim::Profile ControllerProfile() override {
    sim::Profile p = sim::AudioRoutingProfile();
    p.route_info.codec_info_ver = 0;
    return p;
  }
};

TEST_F(RtOldFormatStackTest, TheOldRouteInformationIsReadWithoutMixingIndexSix) {
  Enable();
  OnApp([] { BTA_RtRegister(RtCb); });
  AdvanceMs(50);
  OnApp([] { BTA_RtReadAudioInfo(1); });
  AdvanceMs(10);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"evt 0 st=0 h=1 v=0x00000000", "info mask=17 t30=1 t06=0"}));
  Run(BTA_DeInitializeBluetooth);
  const auto answers = testsupport::Capture(CapturePath()).Events(0x0E);
  bool old_answer = false;  // Command Complete of 0xFCA2: status, mask, 6 x 6 columns
  for (const testsupport::Bytes& e : answers)
    if (e.size() >= 3 && (e[1] | e[2] << 8) == HCI_VSC_AUDIO_ROUTE_INFO) old_answer = e.size() == 3 + 2 + 72;
  EXPECT_TRUE(old_answer);
  testsupport::CheckCapture(CapturePath());
}

}  // namespace
}  // namespace btatest
