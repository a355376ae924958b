// Coexistence: the AFH map the device manager builds and sends, the MWS limits, and the
// completions reported to the coexistence callback (including failed command status).
#include <gmock/gmock.h>

#include "devctl_fixture.h"

namespace devctl_test {
namespace {

// Checks the coexistence calls from both ends: the command bytes the host sends, read from the
// capture, and the results it hands to the registered callback. Some tests make a call and let the
// controller answer; others put hand-made events straight into events_, so that lengths and
// failures can be chosen freely. Either way Pump() runs the host, and RecordCoex copies what it
// reports into the global g_coex, which Up() clears before it registers the callback.
constexpr UINT16 AFH_HOST_CLASS = 0x0C3F;
constexpr UINT16 EXT_FRAME_CFG = 0x0C6F;
constexpr UINT16 MWS_SCAN_FREQ = 0x0C72;
constexpr UINT16 MWS_PATTERN = 0x0C73;
constexpr UINT16 GET_MWS_TRANSPORT = 0x140C;

struct CoexEvent {
  UINT8 event;
  UINT8 controller_id;
  UINT8 status;
  tBTM_MWS_SIGNALING_RESULT signaling;
  tBTM_MWS_TRANS_LAYER_CFG transports;
};
std::vector<CoexEvent> g_coex;
// What p points to depends on the event: two events bring a full record, the others are read as a
// single status byte. Records are copied whole, so the tests can inspect them after Pump() has
// returned.
void RecordCoex(UINT8 event, UINT8 id, void* p) {
  CoexEvent e{};
  e.event = event;
  e.controller_id = id;
  if (event == BTM_COEX_MWS_SIGNALING_EVT) {
    e.signaling = *static_cast<tBTM_MWS_SIGNALING_RESULT*>(p);
    e.status = e.signaling.status;
  } else if (event == BTM_COEX_GET_MWS_TRANS_LAYER_EVT) {
    e.transports = *static_cast<tBTM_MWS_TRANS_LAYER_CFG*>(p);
    e.status = e.transports.status;
  } else {
    e.status = *static_cast<UINT8*>(p);
  }
  g_coex.push_back(e);
}

using testsupport::CommandComplete;
using testsupport::Put32;

class CoexTest : public DevctlFixture {
 protected:
  void Up(const sim::Profile& profile = sim::DefaultProfile()) {
    Start(profile);
    Pump();
    ASSERT_TRUE(BTM_IsDeviceUp());
    g_coex.clear();
    BTM_RegisterCoexCback(RecordCoex);
  }
};

// A set bit leaves a channel usable and a cleared bit disables it. Channel n is bit n % 8 of byte
// n / 8: 78 is bit 6 of byte 9, turning 0x7F into 0x3F. Bit 79 has no channel and stays 0.
// Building a map needs no running device, hence no Up().
TEST_F(CoexTest, AfhMapBuildsOneBitPerChannel) {
  struct Case {
    UINT8 first, last;
    bool ok;
    Bytes map;
  };
  const Case cases[] = {
      {8, 15, true, {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {0, 78, true, Bytes(10, 0x00)},
      {78, 78, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}},
      {0, 0, true, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {10, 9, false, {}},
      {0, 79, false, {}},
  };
  for (const Case& c : cases) {
    // The 0xAA filling reveals a byte that the function fails to write.
    Bytes map(10, 0xAA);
    EXPECT_EQ(BTM_BuildAfhChannelClass(map.data(), c.first, c.last), c.ok ? TRUE : FALSE);
    if (c.ok) {
      EXPECT_EQ(map, c.map) << int(c.first) << ".." << int(c.last);
    }
  }
}

TEST_F(CoexTest, BuildAndSetSendsTheMapKeepsTheRangeAndReportsTheCompletion) {
  Up();
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(8, 15), BTM_SUCCESS);
  Pump();
  ASSERT_EQ(SentCommands(AFH_HOST_CLASS).size(), 1u);
  EXPECT_EQ(SentCommands(AFH_HOST_CLASS)[0], (Bytes{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(btm_cb.devcb.first_disabled_channel, 8);
  EXPECT_EQ(btm_cb.devcb.last_disabled_channel, 15);
  ASSERT_EQ(g_coex.size(), 1u);
  EXPECT_EQ(g_coex[0].event, BTM_COEX_AFH_HOST_CHNL_CLASS_EVT);

  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(20, 10), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(btm_cb.devcb.first_disabled_channel, 8);
}

TEST_F(CoexTest, AfhNeedsTheFeatureAndAnUpDevice) {
  sim::Profile p = BrOnlyProfile(4);
  p.features[0][4] &= static_cast<UINT8>(~0x10);
  p.features[0][5] &= static_cast<UINT8>(~0x18);
  Up(p);
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(8, 15), BTM_MODE_UNSUPPORTED);
  Stop();
  Up();
  // With Reset unanswered the device cannot come up again, which holds it in the state under test.
  // The fault is set after Up(), whose own start needs that answer. Stop() and Up() also began a
  // new capture.
  controller_->faults().silent_opcodes.insert(0x0C03);
  BTM_DeviceReset(nullptr);  // the features stay known while the reset runs
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(8, 15), BTM_WRONG_MODE);
  EXPECT_TRUE(SentCommands(AFH_HOST_CLASS).empty());
}

TEST_F(CoexTest, RangeSetBeforeAResetIsSentAgainOnceUp) {
  Up();
  ASSERT_EQ(BTM_BuildAndSetAfhChannelClass(8, 15), BTM_SUCCESS);
  Pump();
  BTM_DeviceReset(nullptr);
  Pump();
  // One command comes from the call, the other from the range kept across the reset.
  EXPECT_EQ(SentCommands(AFH_HOST_CLASS).size(), 2u);
}

TEST_F(CoexTest, MwsCountsAreClampedToWhatTheRecordsHold) {
  Up();
  tBTM_EXT_FRAME_CONFIG frame = {};
  frame.num_periods = 40;
  for (int i = 0; i < BTM_MWS_MAX_PERIODS; ++i) frame.period_duration[i] = static_cast<UINT16>(i + 1);
  EXPECT_EQ(BTM_SetExtFrameConfig(0, &frame), BTM_SUCCESS);
  tBTM_MWS_SCAN_FREQ_TABLE table = {};
  table.num_scan_frequencies = 9;
  EXPECT_EQ(BTM_SetMwsScanFrequencyTable(0, &table), BTM_SUCCESS);
  tBTM_MWS_PATTERN_CONFIG pattern = {};
  pattern.pattern_num_intervals = 17;
  EXPECT_EQ(BTM_SetMwsPatternConfiguration(0, &pattern), BTM_SUCCESS);
  Pump();
  ASSERT_EQ(SentCommands(EXT_FRAME_CFG).size(), 1u);
  // The count at offset 6 ends a 7-byte head, and each period adds 3 bytes: 40 requested periods
  // are cut to 32, giving 7 + 96 = 103 bytes.
  EXPECT_EQ(SentCommands(EXT_FRAME_CFG)[0][6], 32);
  EXPECT_EQ(SentCommands(EXT_FRAME_CFG)[0].size(), 7u + 3 * 32);
  ASSERT_EQ(SentCommands(MWS_SCAN_FREQ).size(), 1u);
  EXPECT_EQ(SentCommands(MWS_SCAN_FREQ)[0][0], 8);
  ASSERT_EQ(SentCommands(MWS_PATTERN).size(), 1u);
  EXPECT_EQ(SentCommands(MWS_PATTERN)[0][1], 16);
}

TEST_F(CoexTest, TransportQueryKeepsTenTransportsAndTwentyRatesEach) {
  Up();
  // 12 transports without rates: the first 10 are kept.
  Bytes twelve = {0, 12};
  for (UINT8 i = 0; i < 12; ++i) {
    twelve.push_back(static_cast<UINT8>(0x40 + i));
    twelve.push_back(0);
  }
  events_.push_back(CommandComplete(GET_MWS_TRANSPORT, twelve));
  // 2 transports: 25 rates then 1 rate, in each direction.
  Bytes rates = {0, 2, 0x01, 25, 0x02, 1};
  // All rates of one direction come before those of the other: 1000 to 1025, then 2000 to 2025.
  // The first transport owns 25 of each 26 and keeps 20, so the second one's single rate moves
  // from position 25 to 20.
  for (int dir = 0; dir < 2; ++dir) {
    for (UINT32 k = 0; k < 26; ++k) Put32(rates, (dir + 1) * 1000 + k);
  }
  events_.push_back(CommandComplete(GET_MWS_TRANSPORT, rates));
  Pump();
  ASSERT_EQ(g_coex.size(), 2u);
  const tBTM_MWS_TRANS_LAYER_CFG& a = g_coex[0].transports;
  EXPECT_EQ(a.status, 0);
  // The count stays as the controller reported it, although just 10 entries are stored; it is no
  // bound for indexing the arrays.
  EXPECT_EQ(a.num_transports, 12);
  EXPECT_EQ(a.transport_layer[9], 0x49);
  const tBTM_MWS_TRANS_LAYER_CFG& b = g_coex[1].transports;
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.num_baud_rates[0], 20);
  EXPECT_EQ(b.num_baud_rates[1], 1);
  EXPECT_EQ(b.to_mws_baud_rate[19], 1019u);
  EXPECT_EQ(b.to_mws_baud_rate[20], 1025u);  // the second transport's rate, after 5 skipped
  EXPECT_EQ(b.from_mws_baud_rate[0], 2000u);
  EXPECT_EQ(b.from_mws_baud_rate[20], 2025u);

  // An answer that claims more rates than it carries is a failure, not a half-read record.
  g_coex.clear();
  // One transport with 5 rates in each direction would need 40 bytes after its entry, but 2
  // follow.
  events_.push_back(CommandComplete(GET_MWS_TRANSPORT, {0, 1, 0x01, 5, 1, 2}));
  Pump();
  ASSERT_EQ(g_coex.size(), 1u);
  EXPECT_NE(g_coex[0].status, 0);
  EXPECT_EQ(g_coex[0].transports.num_transports, 0);
}

TEST_F(CoexTest, SignalingValuesOnlyOnSuccess) {
  Up();
  Bytes ok = {0};
  for (UINT16 i = 0; i < 16; ++i) {
    ok.push_back(static_cast<UINT8>(i + 1));
    ok.push_back(0);
  }
  events_.push_back(CommandComplete(0x0C70, ok));
  Bytes bad = ok;
  // The 16 values stay in the event, so the zero checked below shows that a failed answer's values
  // are not taken over.
  bad[0] = 0x12;
  events_.push_back(CommandComplete(0x0C70, bad));
  Pump();
  ASSERT_EQ(g_coex.size(), 2u);
  EXPECT_EQ(g_coex[0].event, BTM_COEX_MWS_SIGNALING_EVT);
  EXPECT_EQ(g_coex[0].signaling.values[15], 16);
  EXPECT_EQ(g_coex[1].status, 0x12);
  EXPECT_EQ(g_coex[1].signaling.values[0], 0);
}

TEST_F(CoexTest, FailedCommandStatusReachesTheCallback) {
  Up();
  events_.push_back({0x0F, 0x04, 0x0C, 0x01, 0x6F, 0x0C});  // Set_External_Frame_Configuration
  events_.push_back({0x0F, 0x04, 0x0C, 0x01, 0x0C, 0x14});  // Get_MWS_Transport_Layer_Configuration
  Pump();
  ASSERT_EQ(g_coex.size(), 2u);
  EXPECT_EQ(g_coex[0].event, BTM_COEX_EXT_FRAME_CFG_EVT);
  EXPECT_EQ(g_coex[0].status, 0x0C);
  // This event is read as a full transport record even when the command failed, so the host has to
  // pass a whole record with the status in it, not a lone status byte.
  EXPECT_EQ(g_coex[1].event, BTM_COEX_GET_MWS_TRANS_LAYER_EVT);
  EXPECT_EQ(g_coex[1].status, 0x0C);
}

}  // namespace
}  // namespace devctl_test
