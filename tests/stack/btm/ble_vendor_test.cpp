// LE vendor extensions on the simulated controller, every layer in: packet-filter commands and
// their counters, one filter operation at a time, RSSI monitoring and its vendor event, the
// feature switches and burst data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devctl_fixture.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_ble_vendor_int.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"

namespace devctl_test {
namespace {

// Sends the vendor LE calls to the simulated controller and compares the command bytes read back
// from the capture with hand-written ones. SetUp brings up every layer and notes how many vendor
// commands start-up used, so that Vendor() yields just the test's own. Pump() delivers the
// controller's answers, which make the host run the callbacks, and these record into the shared
// seen(). Results can therefore be checked only after a Pump(); the first filter test delays it to
// catch an operation still pending.
constexpr UINT16 OP_VENDOR_LE = 0xFCE9;

// Callback results in order of arrival. RSSI alerts are kept as text such as "link 66 1 -60", so
// one comparison covers source, last address byte, value and level.
struct Seen {
  std::vector<std::vector<UINT8>> filter;  // {kind, type, status}
  std::vector<std::string> rssi;
  Bytes burst;
};
// The callbacks get no context pointer, so they reach their record through this function-local
// static. It outlives a test, which is why SetUp empties it.
Seen& seen() {
  static Seen s;
  return s;
}
void OnFilter(UINT8 kind, UINT8 type, UINT8 status) { seen().filter.push_back({kind, type, status}); }
void OnLinkRssi(const BD_ADDR bda, UINT8 value, INT8 rssi) {
  seen().rssi.push_back("link " + std::to_string(bda[5]) + " " + std::to_string(value) + " " + std::to_string(rssi));
}
void OnAdvRssi(const BD_ADDR bda, UINT8 value, INT8 rssi) {
  seen().rssi.push_back("adv " + std::to_string(bda[5]) + " " + std::to_string(value) + " " + std::to_string(rssi));
}

class VendorTest : public DevctlFixture {
 protected:
  void SetUp() override {
    // Has to come before Start(), which passes the mask to corvane_install_layers(); with 0 no
    // layer is left out.
    leave_out_ = 0;
    std::memset(btm_sec_cb.sec_dev_rec, 0, sizeof(btm_sec_cb.sec_dev_rec));
    Start(sim::DefaultProfile());
    btu_seams.btm_ble_init();
    l2c_init();
    Pump();
    ASSERT_TRUE(BTM_IsDeviceUp());
    seen() = Seen{};
    mark_ = SentCommands(OP_VENDOR_LE).size();
  }
  // Vendor LE commands sent since the test began.
  std::vector<Bytes> Vendor() {
    // The capture is read anew on each call, so a vector taken before a Pump() does not grow and
    // has to be fetched again.
    auto all = SentCommands(OP_VENDOR_LE);
    return std::vector<Bytes>(all.begin() + static_cast<long>(mark_), all.end());
  }
  size_t mark_ = 0;
};

// ----- Packet filters ---------------------------------------------------------------------------

TEST_F(VendorTest, LocalNameIsCutTo29AndOneFilterOperationIsPendingAtATime) {
  const std::string forty(40, 'n');
  tBTM_BLE_PF_COND_PARAM cond{};
  cond.local_name.data_len = 40;
  cond.local_name.p_data = reinterpret_cast<const UINT8*>(forty.data());
  ASSERT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, &cond, OnFilter), BTM_CMD_STARTED);
  // Unanswered: the next one is refused and nothing goes out.
  EXPECT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_MANU_DATA, &cond, OnFilter), BTM_BUSY);
  EXPECT_EQ(BTM_BleEnableFilterCondition(TRUE, nullptr, OnFilter), BTM_BUSY);
  Pump();
  auto v = Vendor();
  ASSERT_EQ(v.size(), 1u);
  // Subcommand and action take 2 bytes, and 29 of the 40 name bytes follow: 31 in all.
  ASSERT_EQ(v[0].size(), 31u);
  EXPECT_EQ(v[0][0], 0x09);
  EXPECT_EQ(v[0][1], BTM_BLE_SCAN_COND_ADD);
  EXPECT_EQ(std::string(v[0].begin() + 2, v[0].end()), std::string(29, 'n'));
  ASSERT_EQ(seen().filter.size(), 1u);
  EXPECT_EQ(seen().filter[0], (std::vector<UINT8>{BTM_BLE_PF_CONFIG_OP, BTM_BLE_PF_LOCAL_NAME, 0}));
  // The controller keeps 4 name filters and reports 3 free: one counted, and its condition bit is
  // what filtering is switched on with.
  EXPECT_EQ(btm_ble_vendor_filter_count(nullptr, BTM_BLE_PF_LOCAL_NAME), 1);
  ASSERT_EQ(BTM_BleEnableFilterCondition(TRUE, nullptr, OnFilter), BTM_CMD_STARTED);
  Pump();
  v = Vendor();
  ASSERT_EQ(v.size(), 3u);
  // Enabling takes two commands: the filter parameters with the condition mask 0x0010, low byte
  // first, then the feature word 0x0002. The callback still hears of the operation just once, so
  // the record grows from 1 entry to 2.
  EXPECT_EQ(v[1], (Bytes{0x05, 0x00, 0, 0, 0, 0, 0, 0, BTM_BLE_PF_ADDR_TYPE_ANY, 0x10, 0, 0, 0, 0}));
  EXPECT_EQ(v[2], (Bytes{0x01, 0x02, 0, 0, 0}));
  ASSERT_EQ(seen().filter.size(), 2u);
  EXPECT_EQ(seen().filter[1], (std::vector<UINT8>{BTM_BLE_PF_ENABLE_OP, BTM_BLE_PF_SRVC_DATA, 0}));
}

TEST_F(VendorTest, UuidFilterForANewAddressSendsTheAddressFilterFirst) {
  tBLE_BD_ADDR target{0, {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42}};
  tBTM_BLE_PF_COND_PARAM cond{};
  cond.srvc_uuid.p_target_addr = &target;
  cond.srvc_uuid.uuid.len = 2;
  cond.srvc_uuid.uuid.uu.uuid16 = 0x180D;
  cond.srvc_uuid.cond_logic = 1;
  ASSERT_EQ(BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_UUID, &cond, OnFilter), BTM_CMD_STARTED);
  Pump();
  const auto v = Vendor();
  ASSERT_EQ(v.size(), 2u);
  // The address is held most significant byte first and goes out reversed, followed by its type 0.
  // UUID 0x180D likewise leaves as 0D 18, after the logic byte 1.
  EXPECT_EQ(v[0], (Bytes{0x06, 0x00, 0x42, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x00}));
  EXPECT_EQ(v[1], (Bytes{0x07, 0x00, 0x42, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x00, 0x01, 0x0D, 0x18}));
  // Only the UUID filter's answer ends the operation; both counted where they belong.
  ASSERT_EQ(seen().filter.size(), 1u);
  EXPECT_EQ(seen().filter[0][1], BTM_BLE_PF_SRVC_UUID);
  EXPECT_EQ(btm_ble_vendor_filter_count(nullptr, BTM_BLE_PF_ADDR_FILTER), 1);
  EXPECT_EQ(btm_ble_vendor_filter_count(target.bda, BTM_BLE_PF_SRVC_UUID), 1);
}

TEST_F(VendorTest, RefusedConditionsSendNothing) {
  tBTM_BLE_PF_COND_PARAM cond{};
  const struct {
    const char* name;
    UINT8 action, type;
    const tBTM_BLE_PF_COND_PARAM* p_cond;
    UINT8 result;
  } cases[] = {
      {"clear all without any filter", BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_TYPE_ALL, nullptr, BTM_WRONG_MODE},
      {"clear all is the only action of type 6", BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_TYPE_ALL, nullptr, BTM_ILLEGAL_VALUE},
      {"UUID add without a condition", BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_UUID, nullptr, BTM_ILLEGAL_VALUE},
      {"UUID of 3 bytes", BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_SRVC_SOL_UUID, &cond, BTM_ILLEGAL_VALUE},
      {"address add without an address", BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_ADDR_FILTER, nullptr, BTM_ILLEGAL_VALUE},
      {"condition type 7", BTM_BLE_SCAN_COND_ADD, 7, &cond, BTM_ILLEGAL_VALUE},
  };
  // Set after the table is built and still effective, because the rows hold a pointer to cond and
  // not a copy.
  cond.solrc_uuid.uuid.len = 3;
  for (const auto& c : cases)
    EXPECT_EQ(BTM_BleCfgFilterCondition(c.action, c.type, c.p_cond, OnFilter), c.result) << c.name;
  EXPECT_TRUE(Vendor().empty());
  // Had a refused call left an operation pending, the answer here would be BTM_BUSY, as in the
  // first filter test. BTM_WRONG_MODE shows that nothing is pending and no filter is counted.
  EXPECT_EQ(BTM_BleEnableFilterCondition(TRUE, nullptr, OnFilter), BTM_WRONG_MODE);
}

// ----- RSSI monitoring --------------------------------------------------------------------------

TEST_F(VendorTest, RssiAlertsReachTheLinkAndTheAdvertiserCallbacks) {
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  EXPECT_EQ(BTM_BleMonitorLinkRSSI(peer, 3, -70, 5, -40, OnLinkRssi), BTM_UNKNOWN_ADDR);
  // An LE link with handle 0x0040 to the peer.
  events_.push_back({0x3E, 19, 0x01, 0x00, 0x40, 0x00, 0x01, 0x00, 0x42, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x28, 0x00,
                     0x00, 0x00, 0xF4, 0x01, 0x00});
  Pump();
  ASSERT_NE(btm_bda_to_acl(peer, BT_TRANSPORT_LE), nullptr);
  const size_t before = Vendor().size();
  EXPECT_EQ(BTM_BleMonitorLinkRSSI(peer, 8, -70, 5, -40, OnLinkRssi), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_BleMonitorLinkRSSI(peer, 3, -70, 5, -40, nullptr), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(Vendor().size(), before) << "a refused request changes nothing";
  ASSERT_EQ(BTM_BleMonitorLinkRSSI(peer, 3, -70, 5, -40, OnLinkRssi), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_BleMonitorAdvRSSI(7, -80, 5, -50, OnAdvRssi), BTM_CMD_STARTED);
  Pump();
  auto v = Vendor();
  ASSERT_EQ(v.size(), before + 3);  // the RSSI switch once, then both monitors
  EXPECT_EQ(v[before], (Bytes{0x01, 0x04, 0, 0, 0}));
  // The handle 0x0040 goes low byte first and the levels are signed bytes: -70 is 0xBA (256 - 70 =
  // 186) and -40 is 0xD8. The advertiser monitor below sends 0 in the place of the handle.
  EXPECT_EQ(v[before + 1], (Bytes{0x0B, 0x00, 0x40, 0x00, 0x03, 0xBA, 0x05, 0xD8}));
  EXPECT_EQ(v[before + 2], (Bytes{0x0B, 0x00, 0x00, 0x00, 0x07, 0xB0, 0x05, 0xCE}));
  Pump();
  // Raw vendor events with the text the callback should record; nullptr means that it must not
  // run. In the first, handle 0x0040 leads to the peer ending in 0x42 (66), and 0xC4 is 196 - 256
  // = -60. The second carries the address itself, low byte first, so its last byte is 7.
  const struct {
    Bytes evt;
    const char* seen;
  } alerts[] = {
      {{0xFF, 6, 0xE9, 0x02, 0x40, 0x00, 0x01, 0xC4}, "link 66 1 -60"},
      {{0xFF, 11, 0xE9, 0x03, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x00, 0x02, 0xB5}, "adv 7 2 -75"},
      {{0xFF, 5, 0xE9, 0x02, 0x40, 0x00, 0x01}, nullptr},              // short: ignored
      {{0xFF, 6, 0xE9, 0x02, 0x41, 0x00, 0x01, 0xC4}, nullptr},        // no monitored link
  };
  for (const auto& a : alerts) {
    seen().rssi.clear();
    events_.push_back(a.evt);
    Pump();
    if (a.seen == nullptr)
      EXPECT_TRUE(seen().rssi.empty());
    else
      EXPECT_EQ(seen().rssi, std::vector<std::string>{a.seen});
  }
}

// ----- Feature switches and burst data ----------------------------------------------------------

TEST_F(VendorTest, FeatureSwitchesSendOnlyChangesAndBurstDataIsTyped) {
  EXPECT_EQ(BTM_BleDynamicScanEnable(TRUE), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_BleDynamicScanEnable(TRUE), 0) << "feature already enabled/disabled";
  EXPECT_EQ(BTM_BleScatternetEnable(TRUE), BTM_CMD_STARTED);
  EXPECT_TRUE(btm_ble_cb.scatternet_enabled);
  Pump();
  const auto v = Vendor();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (Bytes{0x01, 0x80, 0x00, 0x00, 0x00}));
  // The command carries the whole feature word, low byte first: 0x0080 before, now 0x1080. The bit
  // of the feature switched on earlier has to stay in it.
  EXPECT_EQ(v[1], (Bytes{0x01, 0x80, 0x10, 0x00, 0x00}));

  // Takes the place of the GATT send and becomes the owner of the buffer: it copies the payload
  // and frees it. After a TRUE result the test must not touch that buffer again.
  btm_ble_vendor_seams.gatt_send_burst_data = [](BT_HDR* p_buf, const BD_ADDR) -> BOOLEAN {
    const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    seen().burst.assign(p, p + p_buf->len);
    GKI_freebuf(p_buf);
    return TRUE;
  };
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16));
  // Leaves 4 free bytes ahead of the data, room for the type byte 0x20 that the host puts in
  // front; the 2 bytes arrive at the seam as 3.
  p_buf->offset = 4;
  p_buf->len = 2;
  reinterpret_cast<UINT8*>(p_buf + 1)[4] = 0xAB;
  reinterpret_cast<UINT8*>(p_buf + 1)[5] = 0xCD;
  EXPECT_TRUE(BTM_BleSendBurstData(p_buf, peer));
  EXPECT_EQ(seen().burst, (Bytes{0x20, 0xAB, 0xCD}));
  // No room in front of the data: refused, the buffer stays the caller's.
  p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16));
  p_buf->offset = 0;
  p_buf->len = 1;
  EXPECT_FALSE(BTM_BleSendBurstData(p_buf, peer));
  GKI_freebuf(p_buf);
}

}  // namespace
}  // namespace devctl_test
