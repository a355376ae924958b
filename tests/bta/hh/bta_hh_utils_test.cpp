// The BTA HID host's boot-report parser over a sequence of reports, the device-type table, and the
// device manager's queries of its device blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"

namespace {

using Bytes = std::vector<UINT8>;

class BtaHhUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    // Clearing comes before bta_hh_init_blocks, which would otherwise have its values wiped, such
    // as the index by which a block knows its place.
    std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    bta_hh_init_blocks();
  }
  void TearDown() override {
    // The descriptor copies are GKI buffers, so they go back before GKI_shutdown ends the pools.
    for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev)
      if (d.dscp_info.dsc_list != nullptr) GKI_freebuf(d.dscp_info.dsc_list);
    GKI_shutdown();
  }
  static tBTA_HH_BOOT_RPT Parse(const Bytes& r) {
    tBTA_HH_BOOT_RPT out;
    // Filled with a nonzero pattern so that a field the parser fails to set shows up; a report
    // that is too short must still yield zeros.
    std::memset(&out, 0xEE, sizeof(out));
    BTA_HhParseBootRpt(&out, r.data(), static_cast<UINT16>(r.size()));
    return out;
  }
  static Bytes Keys(const tBTA_HH_BOOT_RPT& r) {
    Bytes k;
    for (UINT8 c : r.data_rpt.keybd_rpt.this_char)
      if (c != 0) k.push_back(c);
    return k;
  }
};

// The parser remembers the last report's keys and the locks, so the rows depend on their order.
// After {04}, the report {04, 05} yields only 05, the newly pressed key. Code 0x39 flips caps lock
// and is not listed as a key; its release leaves the lock on and the next press turns it off. Code
// 0x53 does the same for num lock and takes no key slot: of the seven keys 10 to 16 after it, the
// first six are kept.
TEST_F(BtaHhUtilsTest, KeyboardReportsInSequence) {
  struct Row {
    const char* name;
    Bytes report;
    Bytes keys;
    bool shift, caps, num;
  };
  // One keyboard's reports in order: state carries from each to the next.
  const std::vector<Row> rows = {
      {"a pressed", {1, 0x00, 0x00, 0x04}, {0x04}, false, false, false},
      {"a held, b pressed", {1, 0x00, 0x00, 0x04, 0x05}, {0x05}, false, false, false},
      {"right shift", {1, 0x20, 0x00, 0x04}, {}, true, false, false},
      {"caps lock", {1, 0x00, 0x00, 0x39}, {}, false, true, false},
      {"released", {1, 0x00, 0x00}, {}, false, true, false},
      {"caps lock again", {1, 0x00, 0x00, 0x39}, {}, false, false, false},
      {"num lock and seven keys", {1, 0x02, 0x00, 0x53, 10, 11, 12, 13, 14, 15, 16}, {10, 11, 12, 13, 14, 15}, true,
       false, true},
      {"too short: nothing read", {1, 0x00}, {}, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const tBTA_HH_BOOT_RPT out = Parse(r.report);
    EXPECT_EQ(out.dev_type, BTA_HH_KEYBD_RPT_ID);
    EXPECT_EQ(Keys(out), r.keys);
    // Slot 1 is shift, nonzero for the left key (0x02) as well as the right one (0x20).
    EXPECT_EQ(out.data_rpt.keybd_rpt.mod_key[1] != 0, r.shift);
    EXPECT_EQ(out.data_rpt.keybd_rpt.caps_lock != 0, r.caps);
    EXPECT_EQ(out.data_rpt.keybd_rpt.num_lock != 0, r.num);
  }
}

TEST_F(BtaHhUtilsTest, MouseAndOtherReports) {
  // Only the three low button bits count, so 0xFF becomes 0x07. The movements are signed bytes:
  // 0xFB is 251 - 256 = -5.
  tBTA_HH_BOOT_RPT out = Parse({2, 0xFF, 0x05, 0xFB});
  EXPECT_EQ(out.dev_type, BTA_HH_MOUSE_RPT_ID);
  EXPECT_EQ(out.data_rpt.mice_rpt.mouse_button, 0x07);
  EXPECT_EQ(out.data_rpt.mice_rpt.delta_x, 5);
  EXPECT_EQ(out.data_rpt.mice_rpt.delta_y, -5);
  out = Parse({2, 0x01, 0x05});  // too short: nothing read
  EXPECT_EQ(out.data_rpt.mice_rpt.mouse_button, 0);
  EXPECT_EQ(Parse({}).dev_type, BTA_HH_DEVT_UNKNOWN);
  EXPECT_EQ(Parse({3, 1, 2, 3}).dev_type, BTA_HH_DEVT_UNKNOWN);
  // A null report is turned down despite its claimed length of 4, and the type left in out by the
  // call before is overwritten.
  BTA_HhParseBootRpt(&out, nullptr, 4);
  EXPECT_EQ(out.dev_type, BTA_HH_DEVT_UNKNOWN);
}

TEST_F(BtaHhUtilsTest, DeviceTypes) {
  struct Row {
    UINT8 sub_class;
    bool accepted;
    UINT8 app_id;
  };
  // The low bits do not disturb the keyboard match (0x94 is 0x80 plus 0x14). 0xC0 has both the
  // keyboard bit 0x80 and the pointing bit 0x40 and counts as a mouse.
  const std::vector<Row> rows = {
      {0x80, true, BTA_HH_APP_ID_KB}, {0x94, true, BTA_HH_APP_ID_KB},  {0x40, true, BTA_HH_APP_ID_MI},
      {0xC0, true, BTA_HH_APP_ID_MI}, {0x0C, true, BTA_HH_APP_ID_RMC}, {0x08, true, BTA_HH_APP_ID_JOY},
      {0x00, true, BTA_HH_APP_ID_3DSG}, {0x04, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.sub_class));
    // A fresh zeroed block per row, so the refused 0x04 can be seen to leave app_id at 0.
    tBTA_HH_DEV_CB cb{};
    EXPECT_EQ(bta_hh_tod_spt(&cb, r.sub_class) != 0, r.accepted);
    EXPECT_EQ(cb.app_id, r.app_id);
  }
}

TEST_F(BtaHhUtilsTest, DeviceManagerQueries) {
  const BD_ADDR a = {1, 2, 3, 4, 5, 6};
  // Differs from the first address in the last byte alone, so a lookup has to compare all six.
  const BD_ADDR b = {1, 2, 3, 4, 5, 7};
  const BD_ADDR unknown = {9, 9, 9, 9, 9, 9};
  UINT8 ia = bta_hh_find_cb(a);
  ASSERT_EQ(ia, 0);
  bta_hh_add_device_to_list(&bta_hh_cb.kdev[ia], 0, 0, nullptr, 0, 0x80, 0x0010, 0x0020, 0, BTA_HH_APP_ID_KB);
  // Index 1 shows that block 0 now belongs to the first address.
  const UINT8 ib = bta_hh_find_cb(b);
  ASSERT_EQ(ib, 1);
  bta_hh_add_device_to_list(&bta_hh_cb.kdev[ib], 1, 0, nullptr, 0, 0x80, BTA_HH_SSR_PARAM_INVALID,
                            BTA_HH_SSR_PARAM_INVALID, 0, BTA_HH_APP_ID_KB);
  // A known address gets its own block back and does not use up another.
  EXPECT_EQ(bta_hh_find_cb(a), ia);

  UINT16 lat = 0, tout = 0;
  EXPECT_EQ(bta_hh_read_ssr_param(a, &lat, &tout), BTA_HH_OK);
  EXPECT_EQ(lat, 0x0010);
  EXPECT_EQ(tout, 0x0020);
  // Without values: half the link's supervision timeout (no link here: 0), minimum timeout 2.
  EXPECT_EQ(bta_hh_read_ssr_param(b, &lat, &tout), BTA_HH_OK);
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(tout, 2);
  // A query for an unknown address fails and does not claim a block for it.
  EXPECT_EQ(bta_hh_read_ssr_param(unknown, &lat, &tout), BTA_HH_ERR);

  EXPECT_EQ(bta_hh_read_lsto(a, &tout), BTA_HH_OK);
  EXPECT_EQ(tout, BTA_HH_DEFAULT_SUP_TOUT);
  EXPECT_EQ(bta_hh_read_lsto(unknown, &tout), BTA_HH_ERR);

  // A descriptor is copied; cleaning the block frees it and keeps its place.
  const UINT8 dscp[] = {0x05, 0x01, 0x09, 0x06};
  // Fills the same block again, this time with a descriptor; the earlier call passed none.
  bta_hh_add_device_to_list(&bta_hh_cb.kdev[ia], 0, 0, dscp, sizeof(dscp), 0x80, 0x0010, 0x0020, 0,
                            BTA_HH_APP_ID_KB);
  ASSERT_EQ(bta_hh_cb.kdev[ia].dscp_info.dl_len, sizeof(dscp));
  EXPECT_EQ(std::memcmp(bta_hh_cb.kdev[ia].dscp_info.dsc_list, dscp, sizeof(dscp)), 0);
  bta_hh_clean_up_kdev(&bta_hh_cb.kdev[ia]);
  EXPECT_EQ(bta_hh_cb.kdev[ia].index, ia);
  EXPECT_EQ(bta_hh_cb.kdev[ia].state, BTA_HH_IDLE_ST);
  // The cleaned block no longer answers for its old address.
  EXPECT_EQ(bta_hh_read_ssr_param(a, &lat, &tout), BTA_HH_ERR);

  // All eleven blocks in use: none is found for a new address.
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; ++i) bta_hh_cb.kdev[i].in_use = TRUE;
  const BD_ADDR twelfth = {8, 8, 8, 8, 8, 8};
  EXPECT_EQ(bta_hh_find_cb(twelfth), BTA_HH_IDX_INVALID);
}

}  // namespace
