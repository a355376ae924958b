// The LE device manager on the BTU's dispatcher, the test playing the controller: LE discovery
// and observation from advertising reports, the link-layer state check, the advertising data
// builder, and the LE modes with their timers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/stack/btu/btu_test_util.h"

namespace {

using btu_test::BtuFixture;
using testsupport::Bytes;

// Event codes as passed to Deliver(). For an LE Meta event the first parameter byte is the
// subevent, here LE_ADV_REPORT, so Report() puts it at the front of the parameters.
constexpr UINT8 EVT_CMD_COMPLETE = 0x0E;
constexpr UINT8 EVT_LE_META = 0x3E;
constexpr UINT8 LE_ADV_REPORT = 0x02;

// Opcodes travel low byte first, so 0x200C shows up in the expected commands as 0x0C, 0x20. The
// high byte 0x20 marks the LE command group, and Flow() picks out LE commands by it.
constexpr UINT16 OP_SET_ADV_PARAMS = 0x2006;
constexpr UINT16 OP_SET_ADV_DATA = 0x2008;
constexpr UINT16 OP_SET_ADV_ENABLE = 0x200A;
constexpr UINT16 OP_SET_SCAN_PARAMS = 0x200B;
constexpr UINT16 OP_SET_SCAN_ENABLE = 0x200C;

// Advertiser B as the stack keeps it (most significant byte first) and on the wire.
const BD_ADDR kB = {0x00, 0x1B, 0xDC, 0x07, 0x00, 0x0B};
// HCI carries addresses least significant byte first, so this must stay the exact reverse of kB.
// Change one without the other and the address comparisons fail.
const Bytes kBWire = {0x0B, 0x00, 0x07, 0xDC, 0x1B, 0x00};

// Advertising structures are a length, a type and a payload, and the length counts the type byte
// but not itself: 0x02 covers type 0x01 and one flags byte, and the 0x04 of kName covers type 0x09
// and three letters.
const Bytes kFlagsGeneral = {0x02, 0x01, 0x06};
const Bytes kName = {0x04, 0x09, 'B', 'o', 'b'};
const Bytes kShortName = {0x03, 0x08, 'B', 'o'};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The stack's callbacks are plain functions without a context pointer, so what they hear is
// collected here and read back through seen(). Results are copied, because the test looks at them
// after the callback has returned.
struct Seen {
  std::vector<tBTM_INQ_RESULTS> inq;
  std::vector<Bytes> inq_data;
  std::vector<tBTM_INQ_RESULTS> obs;
  std::vector<tBTM_INQUIRY_CMPL> completions;
};
// One record for the whole test program; SetUp() assigns a fresh one, so nothing carries over from
// one test to the next.
Seen& seen() {
  static Seen s;
  return s;
}
// Copies the full cache size whatever the packet's length, so expected data has to be padded with
// zeros to BTM_BLE_CACHE_ADV_DATA_MAX before it is compared.
void OnInq(tBTM_INQ_RESULTS* p, const UINT8* p_data) {
  seen().inq.push_back(*p);
  seen().inq_data.emplace_back(p_data, p_data + BTM_BLE_CACHE_ADV_DATA_MAX);
}
void OnObs(tBTM_INQ_RESULTS* p, const UINT8*) { seen().obs.push_back(*p); }
// Serves inquiries and observations alike; both land in one list, so a test that runs the two
// together counts two completions. The cast holds only for calls that report a tBTM_INQUIRY_CMPL.
void OnComplete(void* p) { seen().completions.push_back(*static_cast<tBTM_INQUIRY_CMPL*>(p)); }

// Puts the device manager in a ready state with the test in the controller's place. A test calls
// the API, takes and answers the resulting commands with Flow(), feeds events in with Report(),
// moves the timers with Seconds(), and checks seen() and the state mask.
class BleTest : public BtuFixture {
 protected:
  // Seams are reset before they are installed, and the init calls further down go through those
  // seams, so the order matters: resets, installs, device state, then the inits.
  void SetUp() override {
    BtuFixture::SetUp();
    btm_devctl_seams_reset();
    btm_inq_seams_reset();
    btm_inq_install_seams();
    btm_ble_seams_reset();
    btm_ble_install_seams();
    std::memset(&btm_cb.devcb, 0, sizeof(btm_cb.devcb));
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_cb.devcb.local_lmp_features[1][0] = 0x02;  // LE host support
    // Every supported-state bit starts set, so the link-layer state check does not stand in a
    // test's way until that test clears bits itself.
    std::memset(btm_cb.devcb.le_supported_states, 0xFF, 8);
    btm_devctl_seams.btm_inq_db_init();
    btm_devctl_seams.btm_set_default_scan_params(18, 2048, 18, 4096);
    btu_seams.btm_ble_init();
    // One test installs a vendor callback and does not take it out again; clearing it here keeps
    // it from reaching the next test.
    btm_vnd_cback = nullptr;
    seen() = Seen{};
  }
  // The init call goes through btu_seams, so it comes before the resets, and the base fixture is
  // taken down last, in the reverse order of SetUp().
  void TearDown() override {
    btu_seams.btm_ble_init();  // takes the LE timers off their list
    btm_ble_seams_reset();
    btm_inq_seams_reset();
    btm_devctl_seams_reset();
    BtuFixture::TearDown();
  }

  // Every LE command sent until the stack sends nothing more, each answered with success.
  std::vector<Bytes> Flow() {
    // An answer can make the stack send its next command, so the log is drained in rounds until
    // one finds it empty. Each round copies and clears the log before delivering anything, because
    // Deliver() may append to that same log.
    std::vector<Bytes> le;
    for (;;) {
      std::vector<Bytes> sent;
      for (const auto& s : testsupport::SentLog()) sent.push_back(s.bytes);
      testsupport::SentLog().clear();
      if (sent.empty()) return le;
      for (const Bytes& b : sent) {
        // Commands of other groups are answered too, so the stack does not stall on them, but they
        // are left out of the result.
        if (b[1] == 0x20) le.push_back(b);
        // Command Complete parameters: one command credit, the opcode low byte first, and status 0
        // for success.
        Deliver(EVT_CMD_COMPLETE, {1, b[0], b[1], 0});
      }
    }
  }
  // Drains the whole log, so commands with other opcodes are answered and then lost. Two calls in
  // a row cannot pick two opcodes out of the same step; use Flow() when more than one kind
  // matters.
  std::vector<Bytes> FlowOf(UINT16 opcode) {
    std::vector<Bytes> out;
    for (const Bytes& b : Flow())
      if (testsupport::U16(b, 0) == opcode) out.push_back(b);
    return out;
  }
  // Builds an event with a single report: subevent, count 1, event type, address type 0, address,
  // data length, data, RSSI. The RSSI comes last as a signed byte, so -50 goes out as 0xCE. The
  // data length is not checked here, which lets a test send an oversized packet.
  void Report(UINT8 evt_type, const Bytes& data, INT8 rssi = -50, const Bytes& addr = kBWire) {
    Bytes e = {LE_ADV_REPORT, 1, evt_type, 0x00};
    e.insert(e.end(), addr.begin(), addr.end());
    e.push_back(static_cast<UINT8>(data.size()));
    e.insert(e.end(), data.begin(), data.end());
    e.push_back(static_cast<UINT8>(rssi));
    Deliver(EVT_LE_META, e);
  }
  // The duration of 10 leaves room for tests that cancel by hand. A failed ASSERT in here returns
  // from this helper, not from the calling test.
  void StartLeDiscovery(UINT8 mode = BTM_BLE_GENERAL_INQUIRY) {
    tBTM_INQ_PARMS p{};
    p.mode = mode;
    p.duration = 10;
    ASSERT_EQ(BTM_StartInquiry(&p, OnInq, OnComplete), BTM_CMD_STARTED);
  }
  // Each timer event counts as one second for the stack, so a three-minute limit is tested without
  // real waiting.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) btu_process_timer_evt();
  }
};

// ----- Scanning and reports ---------------------------------------------------------------------

TEST_F(BleTest, ActiveDiscoveryWaitsForTheScanResponseAndCachesBothPackets) {
  StartLeDiscovery();
  // Scan parameters first: type 1 (active), interval and window both 0x0012, own address type 0,
  // filter policy 0. Then scan enable, with duplicate filtering off.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{{0x0B, 0x20, 0x07, 0x01, 0x12, 0x00, 0x12, 0x00, 0x00, 0x00},
                                        {0x0C, 0x20, 0x02, 0x01, 0x00}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_ACTIVE_SCAN_BIT);
  Report(BTM_BLE_CONNECT_EVT, Cat({kFlagsGeneral, kShortName}));
  // In an active scan a connectable advertiser can still send a scan response, so its first packet
  // is held back and the result goes out once both are in.
  EXPECT_TRUE(seen().inq.empty());
  Report(BTM_BLE_SCAN_RSP_EVT, kName, -40);
  ASSERT_EQ(seen().inq.size(), 1u);
  const tBTM_INQ_RESULTS& r = seen().inq[0];
  EXPECT_EQ(r.inq_result_type, BTM_INQ_RESULT_BLE);
  EXPECT_EQ(r.device_type, 0x02);
  // The one result mixes both packets: event type and flags come from the advertisement, while the
  // RSSI of -40 is the scan response's, not the -50 heard first.
  EXPECT_EQ(r.ble_evt_type, BTM_BLE_CONNECT_EVT);
  EXPECT_EQ(r.flag, 0x06);
  EXPECT_EQ(r.rssi, -40);
  EXPECT_EQ(bdaddr_cmp(r.remote_bd_addr, kB), 0);
  // The packets are cached back to back: 3 bytes of flags, 4 of short name and 5 of complete name
  // make 12, and the rest of the cache is zero.
  Bytes cache = Cat({kFlagsGeneral, kShortName, kName});
  cache.resize(BTM_BLE_CACHE_ADV_DATA_MAX, 0);
  EXPECT_EQ(seen().inq_data[0], cache);
  UINT8 len;
  // The short name (type 0x08) stands before the complete one (type 0x09), so this also shows that
  // the search goes by type and reaches the scan response's part of the cache.
  const UINT8* p_name = BTM_CheckAdvData(seen().inq_data[0].data(), BTM_BLE_AD_TYPE_NAME_CMPL, &len);
  ASSERT_NE(p_name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p_name), len), "Bob");
  // Heard again in the same inquiry: not reported twice.
  Report(BTM_BLE_CONNECT_EVT, Cat({kFlagsGeneral, kShortName}));
  Report(BTM_BLE_SCAN_RSP_EVT, kName);
  EXPECT_EQ(seen().inq.size(), 1u);

  EXPECT_EQ(BTM_CancelInquiry(), BTM_SUCCESS);
  // The scan is switched off before the parameters are written again, since a controller refuses
  // new scan parameters while it is scanning.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{{0x0C, 0x20, 0x02, 0x00, 0x01},
                                        {0x0B, 0x20, 0x07, 0x01, 0x12, 0x00, 0x12, 0x00, 0x00, 0x00}}));
  ASSERT_EQ(seen().completions.size(), 1u);
  // The repeated reports above did not raise the count either: one device, one response.
  EXPECT_EQ(seen().completions[0].num_resp, 1);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
  EXPECT_EQ(btm_ble_read_state_mask(), 0);
  // Outside a scan reports are ignored.
  BD_ADDR other = {0x00, 0x1B, 0xDC, 0x07, 0x00, 0x0C};
  Report(BTM_BLE_CONNECT_EVT, kFlagsGeneral, -50, {0x0C, 0x00, 0x07, 0xDC, 0x1B, 0x00});
  // The report was for an address not heard before, so an entry in the inquiry database could only
  // have come from a report taken in while no scan was running.
  EXPECT_EQ(BTM_InqDbRead(other), nullptr);
}

TEST_F(BleTest, PassiveScanningReportsTheFirstPacketAndTheDurationEndsDiscovery) {
  // Interval 0x0060 and window 0x0030 appear low byte first in the expected command, after scan
  // type 0 for passive.
  BTM_BleSetScanParams(0x0060, 0x0030, BTM_BLE_SCAN_MODE_PASS);
  tBTM_INQ_PARMS p{};
  p.mode = BTM_BLE_LIMITED_INQUIRY;
  p.duration = 3;
  ASSERT_EQ(BTM_StartInquiry(&p, OnInq, OnComplete), BTM_CMD_STARTED);
  EXPECT_EQ(FlowOf(OP_SET_SCAN_PARAMS), (std::vector<Bytes>{{0x0B, 0x20, 0x07, 0x00, 0x60, 0x00, 0x30, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_PASSIVE_SCAN_BIT);
  // Flags 0x05 contain the limited discoverable bit 0x01, which the 0x06 of kFlagsGeneral lacks. A
  // passive scan asks for no scan response, so this single packet is reported at once.
  Report(BTM_BLE_CONNECT_EVT, {0x02, 0x01, 0x05});
  ASSERT_EQ(seen().inq.size(), 1u);
  // Limited discovery skips a general-only advertiser.
  Report(BTM_BLE_CONNECT_EVT, kFlagsGeneral, -50, {0x0C, 0x00, 0x07, 0xDC, 0x1B, 0x00});
  EXPECT_EQ(seen().inq.size(), 1u);
  // The inquiry was started with a duration of 3, so the third tick ends it and the scan is
  // disabled without a cancel.
  Seconds(3);
  EXPECT_EQ(FlowOf(OP_SET_SCAN_ENABLE), (std::vector<Bytes>{{0x0C, 0x20, 0x02, 0x00, 0x01}}));
  ASSERT_EQ(seen().completions.size(), 1u);
  EXPECT_EQ(seen().completions[0].num_resp, 1);
}

TEST_F(BleTest, ObserverHearsWhatDiscoveryIgnores) {
  EXPECT_EQ(BTM_BleObserve(TRUE, 0, OnObs, OnComplete), BTM_CMD_STARTED);
  EXPECT_EQ(Flow(), (std::vector<Bytes>{{0x0B, 0x20, 0x07, 0x01, 0x12, 0x00, 0x12, 0x00, 0x00, 0x00},
                                        {0x0C, 0x20, 0x02, 0x01, 0x00}}));
  // One observation at a time: a second start while the first runs is refused and leaves the first
  // in place.
  EXPECT_EQ(BTM_BleObserve(TRUE, 0, OnObs, OnComplete), BTM_WRONG_MODE);
  StartLeDiscovery();
  EXPECT_TRUE(Flow().empty());  // already scanning

  Report(BTM_BLE_NON_CONNECT_EVT, kName);  // no Flags
  // Discovery goes by the Flags, so a packet without them yields no inquiry result, while the
  // observer gets it as it is.
  EXPECT_TRUE(seen().inq.empty());
  EXPECT_EQ(seen().obs.size(), 1u);

  // 32 bytes of data: discarded for both.
  Bytes too_long(32, 0);
  // Length 31 covers the type byte and 30 bytes of payload, so the structure fills the 32 bytes
  // exactly. It is well formed; what rules it out is the total, one byte more than legacy
  // advertising data may hold.
  too_long[0] = 31;
  too_long[1] = 0xFF;
  Report(BTM_BLE_NON_CONNECT_EVT, too_long, -50, {0x0D, 0x00, 0x07, 0xDC, 0x1B, 0x00});
  EXPECT_EQ(seen().obs.size(), 1u);
  EXPECT_TRUE(seen().inq.empty());

  // Discovery stops; the scan goes on for the observer.
  EXPECT_EQ(BTM_CancelInquiry(), BTM_SUCCESS);
  EXPECT_TRUE(Flow().empty());
  // The observer is the last user of the scan, so this stop is the one that sends the disable
  // command; the cancelled inquiry before it sent nothing.
  EXPECT_EQ(BTM_BleObserve(FALSE, 0, nullptr, nullptr), BTM_CMD_STARTED);
  EXPECT_EQ(FlowOf(OP_SET_SCAN_ENABLE), (std::vector<Bytes>{{0x0C, 0x20, 0x02, 0x00, 0x01}}));
  EXPECT_EQ(BTM_BleObserve(FALSE, 0, nullptr, nullptr), BTM_WRONG_MODE);
  EXPECT_EQ(seen().completions.size(), 2u);  // the inquiry's and the observation's
}

TEST_F(BleTest, ReportWalkStopsAtAReportThatDoesNotFit) {
  EXPECT_EQ(BTM_BleObserve(TRUE, 5, OnObs, nullptr), BTM_CMD_STARTED);
  Flow();
  // Two reports in one event, the second claiming more data than the event holds: the dispatcher
  // drops the whole event.
  Bytes e = {LE_ADV_REPORT, 2, 3, 0};
  // The first report is complete: three bytes of flags data and an RSSI of 0xC0.
  e.insert(e.end(), kBWire.begin(), kBWire.end());
  e.insert(e.end(), {0x03, 0x02, 0x01, 0x06, 0xC0});
  // The second report claims 30 bytes of data, but a single byte follows.
  e.insert(e.end(), {3, 0, 1, 2, 3, 4, 5, 6, 30, 0x02});
  Deliver(EVT_LE_META, e);
  // The first report fits, yet it is not delivered either: the event is taken whole or not at all.
  EXPECT_TRUE(seen().obs.empty());
  // Both whole: both reported, each with its own address.
  e.resize(e.size() - 2);
  // The resize took off the false length and its one data byte. In their place come length 0 and
  // an RSSI, which makes a valid report without data.
  e.insert(e.end(), {0x00, 0xC0});
  Deliver(EVT_LE_META, e);
  ASSERT_EQ(seen().obs.size(), 2u);
  // The second address went out as 1 to 6, least significant byte first, so its 1 ends up in the
  // last byte of the stack's form.
  EXPECT_EQ(seen().obs[1].remote_bd_addr[5], 1);
  Seconds(5);
  // The observation was started for 5 seconds, so it ends by itself, and it sends a single scan
  // command for that.
  EXPECT_EQ(FlowOf(OP_SET_SCAN_ENABLE).size(), 1u);
}

TEST_F(BleTest, LeNameReadsAreRefusedUntilGattAndNeverGoToNonConnectableDevices) {
  EXPECT_EQ(BTM_BleObserve(TRUE, 0, OnObs, nullptr), BTM_CMD_STARTED);
  Report(BTM_BLE_NON_CONNECT_EVT, kName);
  // The report above left this device on record as non-connectable, so it gets a different answer
  // from the unknown device below, which gets BTM_BUSY.
  EXPECT_EQ(BTM_ReadRemoteDeviceName(kB, nullptr, 2), BTM_ERR_PROCESSING);
  const BD_ADDR unknown = {0x00, 0x1B, 0xDC, 0x07, 0x00, 0x0E};
  EXPECT_EQ(BTM_ReadRemoteDeviceName(unknown, nullptr, 2), BTM_BUSY);
  // Takes away the LE host support bit that SetUp() sets; the same read of the same unknown device
  // then changes from busy to a processing error.
  btm_cb.devcb.local_lmp_features[1][0] = 0;
  EXPECT_EQ(BTM_ReadRemoteDeviceName(unknown, nullptr, 2), BTM_ERR_PROCESSING);
}

// LE names come from GAP's read over GATT: one request at a time, the name cut at 248 bytes, a
// failure or an empty name reported as failed, and cancel and the 30 s limit giving GAP's read up.
TEST_F(BleTest, LeNamesAreReadThroughGap) {
  // The seams are plain function pointers, so the lambdas below cannot capture anything and share
  // these statics instead. Statics outlive the test body, hence the explicit clearing before use.
  static tBTM_LE_NAME_CMPL* p_gap_cmpl = nullptr;
  static int reads = 0, cancels = 0;
  static std::vector<tBTM_REMOTE_DEV_NAME> names;
  p_gap_cmpl = nullptr;
  reads = cancels = 0;
  names.clear();
  // Accepts the read but does not answer it; it keeps the completion function, so the test decides
  // when GAP's answer arrives and what it says.
  btm_le_name_seams.read = [](const BD_ADDR, tBTM_LE_NAME_CMPL* p_cmpl) -> BOOLEAN {
    ++reads;
    p_gap_cmpl = p_cmpl;
    return TRUE;
  };
  btm_le_name_seams.cancel = [](const BD_ADDR) -> BOOLEAN {
    ++cancels;
    return TRUE;
  };
  tBTM_CMPL_CB* const on_name = [](void* p) { names.push_back(*static_cast<tBTM_REMOTE_DEV_NAME*>(p)); };
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x07, 0x00, 0x0E};
  // The security manager hears every result too: it keeps the name and tells its listeners.
  static std::vector<std::string> told;
  told.clear();
  tBTM_RMT_NAME_CALLBACK* const on_told = [](const BD_ADDR, const DEV_CLASS, const UINT8* p_name) {
    told.emplace_back(reinterpret_cast<const char*>(p_name));
  };
  btm_inq_wire_sec();
  ASSERT_TRUE(BTM_SecAddRmtNameNotifyCallback(on_told));
  // The security manager needs a record for this device to keep the name in; the check for
  // BTM_SEC_NAME_KNOWN further down reads that record.
  ASSERT_NE(btm_sec_alloc_dev(peer), nullptr);

  ASSERT_EQ(BTM_ReadRemoteDeviceName(peer, on_name, BT_TRANSPORT_LE), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(peer, on_name, BT_TRANSPORT_LE), BTM_BUSY);
  // The refused second request did not get as far as GAP, so the read count is still one.
  EXPECT_EQ(reads, 1);
  const std::vector<UINT8> long_name(300, 'n');
  // 300 bytes go in. The caller's result is cut to 248, and the listener is told the shorter form
  // that the device record holds.
  p_gap_cmpl(TRUE, peer, 300, long_name.data());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].status, 0);
  EXPECT_EQ(names[0].length, 248);
  EXPECT_EQ(std::memcmp(names[0].bd_addr, peer, BD_ADDR_LEN), 0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::string(BTM_MAX_REM_BD_NAME_LEN, 'n'));  // what its record keeps
  EXPECT_NE(btm_find_dev(peer)->sec_flags & BTM_SEC_NAME_KNOWN, 0);

  ASSERT_EQ(BTM_ReadRemoteDeviceName(peer, on_name, BT_TRANSPORT_LE), BTM_CMD_STARTED);
  // The read itself reports success here; the length of 0 alone turns the result into a failure.
  // Listeners are still told, with an empty name.
  p_gap_cmpl(TRUE, peer, 0, nullptr);  // empty: failed
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].status, BTM_REMOTE_NAME_FAILED);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "");

  ASSERT_EQ(BTM_ReadRemoteDeviceName(peer, on_name, BT_TRANSPORT_LE), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_CancelRemoteDeviceName(), BTM_CMD_STARTED);
  EXPECT_EQ(cancels, 1);
  // The answer arrives after the cancel, so neither the caller's list nor the listeners' grows.
  p_gap_cmpl(TRUE, peer, 1, long_name.data());  // too late: nobody waits
  EXPECT_EQ(names.size(), 2u);

  ASSERT_EQ(BTM_ReadRemoteDeviceName(peer, on_name, BT_TRANSPORT_LE), BTM_CMD_STARTED);
  // 31 ticks carry the read past its 30 second limit. The time-out reports the failure to the
  // caller and also cancels GAP's read, which brings the cancel count to two.
  for (int i = 0; i < 31; ++i) btu_process_timer_evt();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2].status, BTM_REMOTE_NAME_FAILED);
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(told.size(), 3u);  // a cancelled read tells nobody, a timed-out one does
  BTM_SecDeleteRmtNameNotifyCallback(on_told);
  btm_inq_seams_reset();
}

TEST_F(BleTest, StateChecksAgainstTheSupportedStates) {
  // Both values are refused although every supported-state bit is set: 0x0300 has two bits at
  // once, and 0x0400 is a bit that stands for no known state.
  EXPECT_FALSE(btm_ble_state_supported(0x0300));
  EXPECT_FALSE(btm_ble_state_supported(0x0400));
  EXPECT_TRUE(btm_ble_state_supported(BTM_BLE_STATE_CONN_ADV_BIT));
  // Connectable advertising while initiating needs combination bit 32 (byte 4 bit 0).
  btm_ble_set_state_bits(BTM_BLE_STATE_INIT_BIT);
  // 0xFE clears bit 0 of byte 4, which is bit 4 * 8 + 0 = 32 of the whole mask, and leaves its
  // neighbours set.
  btm_cb.devcb.le_supported_states[4] = 0xFE;
  EXPECT_FALSE(btm_ble_state_supported(BTM_BLE_STATE_CONN_ADV_BIT));
  EXPECT_TRUE(btm_ble_state_supported(BTM_BLE_STATE_NON_CONN_ADV_BIT));  // bit 16
  // A controller listing nothing past bit 31 leaves it to the scatternet setting.
  std::memset(btm_cb.devcb.le_supported_states + 4, 0, 4);
  // With bytes 4 to 7 all zero the mask says nothing about combinations with initiating, and the
  // scatternet setting is still off at this point.
  EXPECT_FALSE(btm_ble_state_supported(BTM_BLE_STATE_CONN_ADV_BIT));
  btm_ble_cb.scatternet_enabled = TRUE;
  EXPECT_TRUE(btm_ble_state_supported(BTM_BLE_STATE_CONN_ADV_BIT));
  // Its own state missing: refused.
  btm_cb.devcb.le_supported_states[0] &= static_cast<UINT8>(~0x04);
  // 0x04 is bit 2 of the first byte, connectable advertising by itself. The scatternet setting,
  // still on, stands in for missing combination bits but not for this one.
  EXPECT_FALSE(btm_ble_state_supported(BTM_BLE_STATE_CONN_ADV_BIT));
  // The vendor callback answers the check the same way.
  btm_vnd_cback = btm_vendor_cback;
  // The state is passed by pointer and the answer is the return value. Bit 2 is still cleared from
  // the step above, so non-connectable advertising passes and connectable advertising does not.
  UINT16 s = BTM_BLE_STATE_NON_CONN_ADV_BIT;
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_BLE_STATE_CHECK, &s), 1);
  s = BTM_BLE_STATE_CONN_ADV_BIT;
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_BLE_STATE_CHECK, &s), 0);
}

// ----- Advertising data -------------------------------------------------------------------------

TEST_F(BleTest, AdvertisingDataBuilderTable) {
  std::strcpy(btm_cb.devcb.local_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 31, as much as is kept
  // One data set serves all the cases; each case's mask picks the items to write. The lengths are
  // chosen so that some combinations overflow the 31 bytes.
  tBTM_BLE_ADV_DATA d{};
  d.flag = 0x06;
  d.manu.len = 20;
  for (int i = 0; i < 20; ++i) d.manu.val[i] = static_cast<UINT8>(i);
  d.services.num_service = 3;
  d.services.uuid[0] = 0x180D;
  d.services.uuid[1] = 0x180F;
  d.services.uuid[2] = 0x1812;
  d.appearance = 0x03C1;
  d.int_range = {0x0010, 0x0020};
  d.service_data.uuid_len = 4;
  d.service_data.uuid[0] = 0xAA;
  d.service_data.len = 40;
  // The builder takes the mask as input and overwrites it with what it wrote. A bit that is in
  // mask but not in mask_left is an item that was dropped for lack of room.
  struct Case {
    const char* what;
    UINT32 mask;
    Bytes head;        // the first bytes written
    UINT8 len;         // bytes written in all
    UINT32 mask_left;  // what was written
  };
  // Flags take 3 of the 31 bytes and the name's own header 2, which leaves 26 letters. The length
  // 0x1B is 27, the type byte and 26 letters, and type 0x08 says the name is shortened.
  Bytes short_name = {0x1B, 0x08};
  for (char c = 'A'; c <= 'Z'; ++c) short_name.push_back(static_cast<UINT8>(c));
  // In the second case Flags (3) and manufacturer data (2 + 20) leave 6 bytes: a header and two
  // 16-bit UUIDs, so the type is 0x02, incomplete. In the fourth, service data takes 2 bytes of
  // header, 4 of UUID and 25 of its 40 data bytes; the packet is then full, and the interval range
  // loses its bit.
  const Case cases[] = {
      {"name after Flags is cut to 26", BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME,
       Cat({{0x02, 0x01, 0x06}, short_name}), 31, BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME},
      {"three services in 6 bytes: two, incomplete", BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_MANU | BTM_BLE_AD_BIT_SERVICE,
       Cat({{0x02, 0x01, 0x06, 0x15, 0xFF}, Bytes(d.manu.val, d.manu.val + 20), {0x05, 0x02, 0x0D, 0x18, 0x0F, 0x18}}),
       31, BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_MANU | BTM_BLE_AD_BIT_SERVICE},
      {"appearance before services, all fit", BTM_BLE_AD_BIT_APPEARANCE | BTM_BLE_AD_BIT_SERVICE,
       {0x03, 0x19, 0xC1, 0x03, 0x07, 0x03, 0x0D, 0x18, 0x0F, 0x18, 0x12, 0x18}, 12,
       BTM_BLE_AD_BIT_APPEARANCE | BTM_BLE_AD_BIT_SERVICE},
      {"service data cut to the room, 32-bit UUID type", BTM_BLE_AD_BIT_SERVICE_DATA | BTM_BLE_AD_BIT_INT_RANGE,
       {0x1E, 0x20, 0xAA, 0x00, 0x00, 0x00}, 31, BTM_BLE_AD_BIT_SERVICE_DATA},
      {"interval range", BTM_BLE_AD_BIT_INT_RANGE, {0x05, 0x12, 0x10, 0x00, 0x20, 0x00}, 6, BTM_BLE_AD_BIT_INT_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UINT8 out[31] = {};
    // A copy, because the builder writes its result back into the mask it is given.
    UINT32 mask = c.mask;
    int flags_at;
    const UINT8 len = btm_ble_build_adv_data(&mask, out, 31, &d, &flags_at);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(Bytes(out, out + c.head.size()), c.head);
    EXPECT_EQ(mask, c.mask_left);
  }
}

TEST_F(BleTest, CheckAdvDataStaysInsideTheCache) {
  Bytes cache(BTM_BLE_CACHE_ADV_DATA_MAX, 0);
  const Bytes head = {0x02, 0x01, 0x06, 0x03, 0x19, 0xC1, 0x03};
  std::copy(head.begin(), head.end(), cache.begin());
  UINT8 len;
  const UINT8* p = BTM_CheckAdvData(cache.data(), BTM_BLE_AD_TYPE_APPEARANCE, &len);
  ASSERT_NE(p, nullptr);
  // The structure's length byte is 3; the length handed back leaves out the type byte, so it is
  // the size of the value that p points to.
  EXPECT_EQ(len, 2);
  EXPECT_EQ(p[0], 0xC1);
  EXPECT_EQ(BTM_CheckAdvData(cache.data(), BTM_BLE_AD_TYPE_MANU, &len), nullptr);
  // A structure whose length runs past the 62 bytes is not looked into.
  cache[7] = 60;
  // The type is the one searched for, so nothing but the length can rule the structure out: it
  // starts at byte 7 and would end at 7 + 1 + 60 = 68, past the 62 of the cache. The refusal also
  // sets the length to 0.
  cache[8] = BTM_BLE_AD_TYPE_MANU;
  EXPECT_EQ(BTM_CheckAdvData(cache.data(), BTM_BLE_AD_TYPE_MANU, &len), nullptr);
  EXPECT_EQ(len, 0);
}

// ----- LE modes ---------------------------------------------------------------------------------

TEST_F(BleTest, ConnectableAndGeneralDiscoverableAdvertiseFastThenSlow) {
  std::strcpy(btm_cb.devcb.local_name, "Bob");
  tBTM_BLE_ADV_DATA d{};
  d.services.num_service = 1;
  d.services.uuid[0] = 0x180D;
  ASSERT_EQ(BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_SERVICE, &d), BTM_SUCCESS);
  const Bytes body = {0x04, 0x09, 'B', 'o', 'b', 0x03, 0x03, 0x0D, 0x18};
  // The command's length 0x20 is one count byte and 31 bytes of data. The count 12 is 3 bytes of
  // flags and 9 of body, and the unused rest is sent as zeros.
  auto data_cmd = [&](UINT8 flags) {
    Bytes b = {0x08, 0x20, 0x20, 12, 0x02, 0x01, flags};
    b.insert(b.end(), body.begin(), body.end());
    b.resize(3 + 32, 0);
    return b;
  };
  // Outside both modes the flags byte is 0x00. The same data is sent again as the modes change:
  // 0x04 once connectable, 0x06 once generally discoverable as well.
  EXPECT_EQ(FlowOf(OP_SET_ADV_DATA), (std::vector<Bytes>{data_cmd(0x00)}));

  ASSERT_EQ(BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0), BTM_SUCCESS);
  // Data and parameters go out before the enable, so the first packet on air carries the new
  // flags. The interval is 0x0030, 48 units of 0.625 ms or 30 ms; type 0 is connectable, and 0x07
  // uses all three channels.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{
                        data_cmd(0x04),
                        {0x06, 0x20, 0x0F, 0x30, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00},
                        {0x0A, 0x20, 0x01, 0x01}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_CONN_ADV_BIT);
  ASSERT_EQ(BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  // Advertising is already running with fitting parameters, so the data alone is rewritten and
  // there is no restart.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{data_cmd(0x06)}));
  EXPECT_EQ(BTM_ReadDiscoverability(nullptr, nullptr) & BTM_BLE_DISCOVERABLE_MASK, BTM_BLE_GENERAL_DISCOVERABLE);
  EXPECT_EQ(BTM_BleBroadcast(TRUE), BTM_WRONG_MODE);

  Seconds(29);
  EXPECT_TRUE(Flow().empty());
  Seconds(1);
  // The 30th second ends the fast phase. Advertising is switched off around the change, since a
  // controller refuses new parameters while it advertises; the interval becomes 0x0800, 2048 units
  // or 1.28 s.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{
                        {0x0A, 0x20, 0x01, 0x00},
                        {0x06, 0x20, 0x0F, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00},
                        {0x0A, 0x20, 0x01, 0x01}}));

  // A slave link turns advertising off; leaving the modes then sends nothing more to stop.
  btm_ble_update_link_role_count(BTM_BLE_ROLE_SLAVE, TRUE);
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_SLAVE_BIT);
  btm_ble_update_link_role_count(BTM_BLE_ROLE_SLAVE, FALSE);
  // Losing the link clears the slave bit, but the count update by itself does not bring
  // advertising back into the state.
  EXPECT_EQ(btm_ble_read_state_mask(), 0);
}

TEST_F(BleTest, LimitedDiscoverableSetsItsFlagForThreeMinutes) {
  ASSERT_EQ(BTM_SetDiscoverability(BTM_BLE_LIMITED_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  // Not connectable, no scan response: non-connectable advertising at 160.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{
                        {0x08, 0x20, 0x20, 3, 0x02, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                        {0x06, 0x20, 0x0F, 0xA0, 0x00, 0xA0, 0x00, 0x03, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00},
                        {0x0A, 0x20, 0x01, 0x01}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_NON_CONN_ADV_BIT);
  Seconds(179);
  // Until the time is up, any data that is sent still has to carry the limited flag. If nothing is
  // sent the loop checks nothing, which is fine here.
  for (const Bytes& b : FlowOf(OP_SET_ADV_DATA)) EXPECT_EQ(b[6], 0x05);
  Seconds(1);
  const auto data = FlowOf(OP_SET_ADV_DATA);
  ASSERT_EQ(data.size(), 1u);
  // At 180 seconds the data is rewritten: 0x05 loses the limited bit 0x01 and keeps 0x04.
  EXPECT_EQ(data[0][6], 0x04);
  // Stopping the non-connectable advertiser leaves no advertising state behind.
  ASSERT_EQ(BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  EXPECT_EQ(FlowOf(OP_SET_ADV_ENABLE), (std::vector<Bytes>{{0x0A, 0x20, 0x01, 0x00}}));
  EXPECT_EQ(btm_ble_read_state_mask(), 0);
}

TEST_F(BleTest, BroadcastAndTheRefusedEnable) {
  EXPECT_EQ(BTM_BleBroadcast(TRUE), BTM_SUCCESS);
  // Broadcasting uses the slow interval 0x0800 and type 3, non-connectable, and it sends no
  // advertising data of its own.
  EXPECT_EQ(Flow(), (std::vector<Bytes>{
                        {0x06, 0x20, 0x0F, 0x00, 0x08, 0x00, 0x08, 0x03, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00},
                        {0x0A, 0x20, 0x01, 0x01}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_NON_CONN_ADV_BIT);
  EXPECT_EQ(BTM_BleBroadcast(TRUE), BTM_WRONG_MODE);
  EXPECT_EQ(BTM_BleBroadcast(FALSE), BTM_SUCCESS);
  // The state is cleared when the disable is requested, before the controller has answered it.
  EXPECT_EQ(btm_ble_read_state_mask(), 0);
  // The controller refuses the disable: advertising is still on as far as we know.
  auto sent = testsupport::SentLog();
  testsupport::SentLog().clear();
  // The log is read directly here, because Flow() would answer the disable with success, and this
  // step needs a refusal.
  ASSERT_EQ(sent.size(), 1u);
  // Status 0x0C is Command Disallowed. Advertising then counts as still running, so the next start
  // is refused.
  Deliver(EVT_CMD_COMPLETE, {1, 0x0A, 0x20, 0x0C});
  EXPECT_EQ(BTM_BleBroadcast(TRUE), BTM_WRONG_MODE);
}

}  // namespace

// ----- Background connections and the white list -----------------------------------------------

namespace {

constexpr UINT16 OP_CREATE_CONN = 0x200D;
constexpr UINT16 OP_CREATE_CONN_CANCEL = 0x200E;
constexpr UINT16 OP_WL_REMOVE = 0x2012;
// A vendor opcode, sent as 0xE9, 0xFC. Its high byte is not 0x20, so Flow() would leave it out of
// its result; the tests below use Sent() instead.
constexpr UINT16 OP_VSC_LE = 0xFCE9;
constexpr UINT8 LE_CONN_COMPLETE = 0x01;

// Device n as the stack keeps it and on the wire.
void Dev(UINT8 n, BD_ADDR out) {
  const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x07, 0x01, n};
  bdaddr_copy(out, a);
}
// The reverse of what Dev() builds. The two must stay in step, or commands and events will not
// match the stack's own list.
Bytes DevWire(UINT8 n) { return {n, 0x01, 0x07, 0xDC, 0x1B, 0x00}; }

// The length 9 covers the two bytes 0x0E and 0x00, six of address and one of attributes.
// Background candidates carry 0x03, and the advertising white list adds 0x04.
Bytes WlAdd(UINT8 n, UINT8 attr) {
  Bytes b = {0xE9, 0xFC, 9, 0x0E, 0x00};
  const Bytes w = DevWire(n);
  b.insert(b.end(), w.begin(), w.end());
  b.push_back(attr);
  return b;
}
// The standard removal names just the address, 1 + 6 = 7 bytes, so it takes out the whole entry.
// To drop a single attribute the stack adds the device again with what is left.
Bytes WlRemove(UINT8 n) {
  Bytes b = {0x12, 0x20, 7, 0x00};
  const Bytes w = DevWire(n);
  b.insert(b.end(), w.begin(), w.end());
  return b;
}
// Auto connection's Create Connection: scan 2048/18, white list, interval 24..40, latency 0,
// supervision 2000.
const Bytes kAutoCreate = {0x0D, 0x20, 25, 0x00, 0x08, 0x12, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x00,
                           0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00, 0x00, 0x00};

// Filled by the two callbacks below: the names offered for selection, and the last address byte of
// each device then connected, which is the n given to Dev().
struct SelSeen {
  std::vector<std::string> names;
  std::vector<UINT8> connects;
};
SelSeen& sel() {
  static SelSeen s;
  return s;
}
// An unterminated name would show up with size 30, so a test that expects 29 also proves the
// terminator. Returning TRUE accepts the device, which leads to OnConnectAtt().
BOOLEAN OnSelect(const BD_ADDR bda, const UINT8* p_name) {
  // The name must be terminated within 30 bytes.
  sel().names.emplace_back(reinterpret_cast<const char*>(p_name), strnlen(reinterpret_cast<const char*>(p_name), 30));
  (void)bda;
  return TRUE;
}
// Takes L2CAP's place for the connect request, so a selected device is recorded and no link is
// attempted.
BOOLEAN OnConnectAtt(const BD_ADDR bda) {
  sel().connects.push_back(bda[5]);
  return TRUE;
}

// Adds a white list of 32 entries, all free, and a controller that answers the commands of
// background connection. An attempt stays open after Sent() and ends when the test calls
// ConnComplete().
class BleBgTest : public BleTest {
 protected:
  void SetUp() override {
    BleTest::SetUp();
    btm_cb.devcb.white_list_size = 32;
    btm_cb.devcb.num_empty_filter = 32;
    btm_ble_l2c_seams.connect_att = OnConnectAtt;
    sel() = SelSeen{};
  }
  // Every command sent, each answered: vendor commands with their sub-opcode, LE Create
  // Connection with Command Status, the rest with Command Complete.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> all;
    for (;;) {
      std::vector<Bytes> sent;
      for (const auto& s : testsupport::SentLog()) sent.push_back(s.bytes);
      testsupport::SentLog().clear();
      if (sent.empty()) return all;
      for (const Bytes& b : sent) {
        all.push_back(b);
        const UINT16 op = testsupport::U16(b, 0);
        // A vendor command's answer repeats the sub-opcode from its first parameter byte. LE
        // Create Connection gets a Command Status, which merely says that the attempt has begun.
        if (op == OP_VSC_LE)
          Deliver(EVT_CMD_COMPLETE, {1, b[0], b[1], 0, b[3]});
        else if (op == OP_CREATE_CONN)
          Deliver(0x0F, {0, 1, b[0], b[1]});
        else
          Deliver(EVT_CMD_COMPLETE, {1, b[0], b[1], 0});
      }
    }
  }
  // Parameters in order: status, handle 0x0040, role, address type and address, then interval
  // 0x0028, latency 0, supervision time-out 0x07D0 (2000) and clock accuracy. With a status other
  // than 0 this ends the pending attempt without a link.
  void ConnComplete(UINT8 status, UINT8 role = 0, const Bytes& addr = DevWire(1)) {
    Bytes e = {LE_CONN_COMPLETE, status, 0x40, 0x00, role, 0x00};
    e.insert(e.end(), addr.begin(), addr.end());
    e.insert(e.end(), {0x28, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00});
    Deliver(EVT_LE_META, e);
  }
  bool Add(UINT8 n) {
    BD_ADDR a;
    Dev(n, a);
    return BTM_BleUpdateBgConnDev(TRUE, a) != FALSE;
  }
};

TEST_F(BleBgTest, AutoConnectionAddsToTheWhiteListThenInitiatesFromIt) {
  // No candidate: nothing at all.
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(BTM_BleSetBgConnType(7, nullptr));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_NONE, nullptr));

  ASSERT_TRUE(Add(1));
  EXPECT_TRUE(Sent().empty());  // queued until a user of the list starts
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  // The queued add goes out before Create Connection, since a controller refuses changes to the
  // white list while an attempt is using it.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x03), kAutoCreate}));
  EXPECT_EQ(btm_cb.devcb.num_empty_filter, 31);
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_INIT_BIT);

  // Leaving auto connection cancels; the cancelled attempt's completion makes the state idle.
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_NONE, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  // The state mask drops with the cancel itself, but the attempt is not over until its completion
  // arrives, and a new one has to wait for that.
  EXPECT_EQ(btm_ble_read_state_mask(), 0);
  ConnComplete(0x02);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BleBgTest, SwitchingFromSelectiveToAutoStopsTheScanFirst) {
  ASSERT_TRUE(Add(1));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_SELECTIVE, OnSelect));
  // A passive scan with interval 0x0060 and window 0x0030. The last byte of the parameters, 0x01,
  // limits reports to the white list, and the enable turns duplicate filtering on.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x03),
                                        {0x0B, 0x20, 0x07, 0x00, 0x60, 0x00, 0x30, 0x00, 0x00, 0x01},
                                        {0x0C, 0x20, 0x02, 0x01, 0x01}}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_PASSIVE_SCAN_BIT);

  // A connectable report offers the device with its name, cut to 29 bytes and terminated.
  Bytes name = {30, BTM_BLE_AD_TYPE_NAME_CMPL};
  // Header and 29 letters fill all 31 bytes of a packet, so this is the longest name one
  // advertisement can bring; with its terminator it takes exactly 30 bytes.
  for (int i = 0; i < 29; ++i) name.push_back(static_cast<UINT8>('a' + i % 26));
  Report(BTM_BLE_CONNECT_EVT, name, -50, DevWire(1));
  ASSERT_EQ(sel().names.size(), 1u);
  EXPECT_EQ(sel().names[0].size(), 29u);
  EXPECT_EQ(sel().connects, (std::vector<UINT8>{1}));
  Report(BTM_BLE_NON_CONNECT_EVT, name, -50, DevWire(1));
  EXPECT_EQ(sel().names.size(), 1u);

  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  const auto sent = Sent();
  // No white list command is among the three: device 1 was added for the selective scan, and the
  // controller still holds it.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Bytes{0x0C, 0x20, 0x02, 0x00, 0x01}));
  EXPECT_EQ(testsupport::U16(sent[1], 0), OP_SET_SCAN_PARAMS);
  EXPECT_EQ(sent[1].back(), 0x00);  // the scanner filter policy back to every advertiser
  EXPECT_EQ(sent[2], kAutoCreate);
}

TEST_F(BleBgTest, WhiteListChangesWaitForTheUsersAndKeepTheListContiguous) {
  for (UINT8 n = 1; n <= 5; ++n) ASSERT_TRUE(Add(n));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  const auto first = Sent();
  // Five adds in the order they were queued, then the one Create Connection.
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[4], WlAdd(5, 0x03));
  EXPECT_EQ(first[5], kAutoCreate);

  // Removing the third: the attempt is cancelled, and once it has ended the removal goes out
  // before auto connection starts again.
  BD_ADDR third;
  Dev(3, third);
  EXPECT_TRUE(BTM_BleUpdateBgConnDev(FALSE, third));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  ConnComplete(0x02);
  // Both wait for the cancelled attempt's completion. The removal comes first, so the new attempt
  // already runs on the shorter list.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlRemove(3), kAutoCreate}));
  const tBTM_LE_BLOCK& c = btm_ble_cb;
  EXPECT_EQ(c.bg_dev_num, 4);
  // The entries behind the removed one move up, which keeps those in use at the front and frees
  // the last slot.
  const UINT8 order[] = {1, 2, 4, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.bg_dev_list[i].bd_addr[5], order[i]);
  EXPECT_FALSE(c.bg_dev_list[4].in_use);

  // Up to ten devices; the eleventh is refused and nothing is sent for it.
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_NONE, nullptr));
  Sent();
  ConnComplete(0x02);
  // Devices 6 to 11 are six more beside the four left over, which makes ten, the limit. Device 12
  // would be the eleventh.
  for (UINT8 n = 6; n <= 11; ++n) ASSERT_TRUE(Add(n));
  EXPECT_FALSE(Add(12));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  const auto rest = Sent();
  // Six adds and the Create Connection; the four older devices are not sent again.
  ASSERT_EQ(rest.size(), 7u);
  EXPECT_EQ(rest[5], WlAdd(11, 0x03));
  for (const Bytes& b : rest) EXPECT_NE(b, WlAdd(12, 0x03));
}

TEST_F(BleBgTest, RemovingTheAdvertisingAttributeReaddsWithWhatRemains) {
  BD_ADDR d;
  Dev(1, d);
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, d));
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(TRUE, d));
  // 0x03 from the background connection and 0x04 from the advertising white list share one entry.
  // Both changes came before anything was sent, so a single add with 0x07 goes out below.
  EXPECT_EQ(btm_ble_cb.bg_dev_list[0].attr, 0x07);
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x07), kAutoCreate}));
  EXPECT_EQ(btm_cb.devcb.num_empty_filter, 31);
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(FALSE, d));
  EXPECT_EQ(btm_ble_cb.bg_dev_num, 1);
  // The entry stays, because the background connection still needs it; removing it from the
  // controller would end auto connection for this device.
  EXPECT_EQ(btm_ble_cb.bg_dev_list[0].attr, 0x03);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  ConnComplete(0x02);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x03), kAutoCreate}));
  // Re-adds change an entry the controller holds already: no further slot is taken.
  EXPECT_EQ(btm_cb.devcb.num_empty_filter, 31);
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(TRUE, d));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  ConnComplete(0x02);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x07), kAutoCreate}));
  EXPECT_EQ(btm_cb.devcb.num_empty_filter, 31);
}

TEST_F(BleBgTest, FollowUpRestartsConnectableAdvertisingAndDirectedTimeoutEndsIt) {
  ASSERT_EQ(BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0), BTM_SUCCESS);
  Sent();
  // A slave link: the controller stopped advertising; the follow-up starts it again.
  btm_ble_update_link_role_count(BTM_BLE_ROLE_SLAVE, TRUE);
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_SLAVE_BIT);
  ConnComplete(0x00, BTM_BLE_ROLE_SLAVE);
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  // Just the last command is checked, since the restart may send data and parameters ahead of the
  // enable.
  EXPECT_EQ(sent.back(), (Bytes{0x0A, 0x20, 0x01, 0x01}));
  EXPECT_EQ(btm_ble_read_state_mask(), BTM_BLE_STATE_SLAVE_BIT | BTM_BLE_STATE_CONN_ADV_BIT);

  // High-duty directed advertising that timed out: advertising and the directed mode end.
  btm_ble_cb.directed_conn = BTM_BLE_DIR_CONN_HIGH_DUTY;
  // Clears the connectable mode set at the top of the test, so the check below sees the end of
  // directed advertising and not a restart like the one above.
  btm_ble_cb.connectable_mode = 0;
  // 0x3C is the status for directed advertising that ran out of time. The event arrives as a
  // connection complete although no link exists.
  ConnComplete(0x3C, 0);
  EXPECT_FALSE(btm_ble_cb.adv_on);
  EXPECT_EQ(btm_ble_cb.directed_conn, BTM_BLE_DIR_CONN_NONE);
  EXPECT_EQ(btm_ble_read_state_mask() & BTM_BLE_STATE_ALL_ADV_MASK, 0);
}

// A connection attempt that ends without a link makes initiating idle. Only a direct attempt's
// failure goes to L2CAP (which fails that peer's link); a background attempt's does not, and
// the background connection starts again.
TEST_F(BleBgTest, OnlyAFailedDirectAttemptIsReportedToL2cap) {
  // Static for the same reason as in the name test: the seam is a plain function pointer, so its
  // lambda cannot capture.
  static std::vector<UINT8> failed;
  failed.clear();
  btm_ble_l2c_seams.direct_conn_failed = [](UINT8 status) { failed.push_back(status); };
  struct Row {
    const char* name;
    UINT8 state;
    bool command_status;  // the refusal comes as Command Status, else as LE Connection Complete
    UINT8 status;
    std::vector<UINT8> reported;
  };
  const Row rows[] = {
      {"direct, refused", BLE_DIR_CONN, true, 0x0C, {0x0C}},
      {"direct, completed without a link", BLE_DIR_CONN, false, 0x3E, {0x3E}},
      {"background, completed without a link", BLE_BG_CONN, false, 0x3E, {}},
      {"background, refused", BLE_BG_CONN, true, 0x07, {}},
      {"cancelled", BLE_CONN_CANCEL, false, 0x02, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    failed.clear();
    // Sets the connection state directly, without a Create Connection having been sent, so each
    // row tests just how the ending is handled.
    btm_ble_set_conn_st(row.state);
    if (row.command_status)
      Deliver(0x0F, {row.status, 1, 0x0D, 0x20});
    else
      ConnComplete(row.status);
    EXPECT_EQ(failed, row.reported);
    EXPECT_EQ(btm_ble_get_conn_st(), BLE_CONN_IDLE);
    // Answers and discards whatever the row caused, so that the next one starts with an empty log.
    Sent();
  }
  // With a background candidate, the failed direct attempt hands initiating back to it.
  ASSERT_TRUE(Add(1));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  Sent();
  btm_ble_set_conn_st(BLE_DIR_CONN);
  failed.clear();
  ConnComplete(0x3E);
  // The failure is reported once and the background attempt follows it: a direct attempt takes
  // initiating over for a while, but does not end auto connection.
  EXPECT_EQ(failed, std::vector<UINT8>{0x3E});
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), kAutoCreate);
}

TEST_F(BleBgTest, ConnectionScanParametersAreCheckedAndRestartARunningAutoConnection) {
  struct Refused {
    UINT16 interval, window;
  };
  // The valid range is 4 to 0x4000 for both values; each row but the last breaks one bound with
  // one value. A refused call leaves both fields as they were, even when the other value was
  // valid.
  for (const Refused r : {Refused{3, 16}, Refused{16, 3}, Refused{0x4001, 16}, Refused{16, 0x4001}, Refused{0, 0}}) {
    BTM_BleSetConnScanParams(r.interval, r.window);
    EXPECT_EQ(btm_ble_cb.scan_int, BTM_BLE_CONN_PARAM_UNDEF) << r.interval << "/" << r.window;
    EXPECT_EQ(btm_ble_cb.scan_win, BTM_BLE_CONN_PARAM_UNDEF) << r.interval << "/" << r.window;
  }
  ASSERT_TRUE(Add(1));
  EXPECT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{WlAdd(1, 0x03), kAutoCreate}));
  // The same values again change nothing; new ones cancel the attempt, which starts again with them.
  BTM_BleSetConnScanParams(BTM_BLE_CONN_PARAM_UNDEF, BTM_BLE_CONN_PARAM_UNDEF);
  EXPECT_TRUE(Sent().empty());
  // The largest interval and the smallest window, both just inside the range that the rows above
  // step out of.
  BTM_BleSetConnScanParams(0x4000, 4);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  ConnComplete(0x02);
  const auto again = Sent();
  ASSERT_EQ(again.size(), 1u);
  // In Create Connection the scan interval sits at byte 3 and the window at byte 5, right after
  // the opcode and the length.
  EXPECT_EQ(testsupport::U16(again[0], 3), 0x4000);
  EXPECT_EQ(testsupport::U16(again[0], 5), 4);
  // Back to the defaults: accepted.
  BTM_BleSetConnScanParams(BTM_BLE_CONN_PARAM_UNDEF, BTM_BLE_CONN_PARAM_UNDEF);
  EXPECT_EQ(btm_ble_cb.scan_int, BTM_BLE_CONN_PARAM_UNDEF);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0E, 0x20, 0x00}}));
  ConnComplete(0x02);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kAutoCreate}));
}

TEST_F(BleBgTest, DataLengthIsClampedAndNeedsAnLeLinkAndTheFeatureOnBothSides) {
  constexpr UINT8 kLeRemoteFeatures = 0x04;
  constexpr UINT8 kDataLengthFeature = 0x20;
  BD_ADDR peer;
  Dev(1, peer);
  EXPECT_EQ(BTM_SetDataChannelPDULength(peer, 100), BTM_WRONG_MODE);  // no link
  // A link entry built by hand in the global table. Its handle 0x0040 is the one named by the
  // remote features event below, which is how the peer's features find this entry.
  tACL_CONN& acl = btm_acl_cb.acl_db[0];
  acl = tACL_CONN{};
  acl.in_use = TRUE;
  acl.link_up_issued = TRUE;
  acl.transport = BT_TRANSPORT_LE;
  acl.hci_handle = 0x0040;
  std::memcpy(acl.remote_addr, peer, BD_ADDR_LEN);
  btm_cb.devcb.local_le_features[0] = kDataLengthFeature;
  EXPECT_EQ(BTM_SetDataChannelPDULength(peer, 100), BTM_WRONG_MODE);  // the peer's features unknown
  Deliver(EVT_LE_META, {kLeRemoteFeatures, 0x00, 0x40, 0x00, kDataLengthFeature, 0, 0, 0, 0, 0, 0, 0});
  btm_cb.devcb.local_le_features[0] = 0;
  EXPECT_EQ(BTM_SetDataChannelPDULength(peer, 100), BTM_WRONG_MODE);  // ours lacks it
  EXPECT_TRUE(Sent().empty());

  btm_cb.devcb.local_le_features[0] = kDataLengthFeature;
  struct Case {
    UINT16 asked, sent;
  };
  // Requests are brought into the range 27 to 251 and not refused: 300 becomes 251 and 0 becomes
  // 27, while values inside it, both ends included, pass unchanged.
  for (const Case c : {Case{300, 251}, Case{10, 27}, Case{0, 27}, Case{27, 27}, Case{251, 251}, Case{100, 100}}) {
    EXPECT_EQ(BTM_SetDataChannelPDULength(peer, c.asked), BTM_SUCCESS);
    // LE Set Data Length: handle, octets, time 2120.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x22, 0x20, 0x06, 0x40, 0x00, static_cast<UINT8>(c.sent),
                                           static_cast<UINT8>(c.sent >> 8), 0x48, 0x08}}))
        << c.asked;
  }
  // The table is global, so the entry is cleared to keep later tests from finding a link to this
  // address.
  acl = tACL_CONN{};
}

TEST_F(BleBgTest, StackEnableNeedsLeInTheControllerAndChangesTheHostBitsOnce) {
  // Reads page 1 of the local extended features, the page with the host bits, so the stack's copy
  // is refreshed after each change.
  const Bytes kReadPage1 = {0x04, 0x10, 0x01, 0x01};
  UINT8& host = btm_cb.devcb.local_lmp_features[1][0];
  host = 0;
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_ERR_PROCESSING);
  EXPECT_TRUE(Sent().empty());
  // This bit on page 0 is the controller's own LE support. Without it the enable above was refused
  // and no command was sent.
  btm_cb.devcb.local_lmp_features[0][4] = 0x40;
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_SUCCESS);
  // 0x06 is LE host support (0x02) together with simultaneous LE and BR/EDR (0x04), the two values
  // that the write command below carries as 0x01, 0x01.
  EXPECT_EQ(host, 0x06);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x6D, 0x0C, 0x02, 0x01, 0x01}, kReadPage1}));
  // The host bits already match the request, so the call succeeds without a command; disabling
  // twice behaves the same way.
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_SUCCESS);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(BTM_BleStackEnable(FALSE), BTM_SUCCESS);
  EXPECT_EQ(host, 0x00);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x6D, 0x0C, 0x02, 0x00, 0x00}, kReadPage1}));
  EXPECT_EQ(BTM_BleStackEnable(FALSE), BTM_SUCCESS);
  EXPECT_TRUE(Sent().empty());
}


}  // namespace
