// The HID host's device table and the report cache (the GATT application's) behind the HID host's
// call-outs, and the PAN call-outs, on the running stack; the cache through NV item 12's real save
// and load.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/gatt/gatt_install.h"
#include "app/profiles/btapp_hh.h"
#include "app/profiles/profiles_install.h"
#include "bta/hh/bta_hh_co.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/hci/nv_store.h"
#include "stack/pan/bta_pan.h"
#include "tests/support/bta_fixture.h"

namespace {

// The two header fields of a message that Catch took, copied out so that a test can check them
// after the message itself is gone. The HID host and PAN registrations both lead to Catch, so the
// event tells which of the two a message was meant for.
struct Posted {
  UINT16 event;
  UINT16 layer_specific;
};
// Guards g_posted, which Catch fills while the stack's tasks run and the test body empties.
os::Mutex g_mu;
std::vector<Posted> g_posted;

BOOLEAN Catch(BT_HDR* p_msg) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_posted.push_back({p_msg->event, p_msg->layer_specific});
  return TRUE;
}

// The swap empties the list under the same lock that reads it, so each call returns just the
// messages caught since the one before.
std::vector<Posted> TakePosted() {
  std::lock_guard<os::Mutex> g(g_mu);
  std::vector<Posted> out;
  out.swap(g_posted);
  return out;
}

// Only the last byte varies, so different values of n give different devices.
void Addr(BD_ADDR a, UINT8 n) {
  const BD_ADDR addr = {0x00, 0x25, 0xDB, 0x10, 0x20, n};
  bdaddr_copy(a, addr);
}

class HhPanTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    corvane_install_app_gatt();
    corvane_install_app_profiles();
    btapp_hh_reset();
  }
  void SetUp() override {
    BtaFixture::SetUp();
    OnApp([] {
      // Static, because the registration is handed over by address and has to outlive this lambda.
      static const tBTA_SYS_REG kReg = {Catch, nullptr};
      // Both registrations are replaced under one lock, so no other task runs between the two.
      GKI_lock();
      bta_sys_set_registration(BTA_ID_HH, &kReg);
      bta_sys_set_registration(BTA_ID_PAN, &kReg);
      GKI_unlock();
      btapp_dm_data_init();
    });
    // Drops whatever was caught during the setup, so the message counts in the tests start from
    // nothing.
    TakePosted();
  }
  void TearDown() override {
    BtaFixture::TearDown();
    bta_hh_co_reset();
    bta_pan_seams_reset();
    btapp_hh_reset();
  }
};

TEST_F(HhPanTest, OpenedDevicesAreKeptByAddressAndRemovalTellsTheHidHostTheirHandle) {
  BD_ADDR a, b, unknown;
  Addr(a, 1);
  Addr(b, 2);
  Addr(unknown, 3);
  // Only b gets a saved record; a is known to the device table alone.
  tBTUI_REM_DEVICE saved = {};
  bdaddr_copy(saved.bd_addr, b);
  saved.is_hid_host = TRUE;
  OnApp([&] { btui_store_device(&saved); });
  InBtu([&] {
    bta_hh_co.bta_hh_co_dev_opened(4, 0x40, 0x0001, 1, a);
    bta_hh_co.bta_hh_co_dev_opened(7, 0x80, 0x0005, 2, b);
  });
  EXPECT_EQ(btapp_hh_find_dev_index(a), 0);
  EXPECT_EQ(btapp_hh_find_dev_index(b), 1);
  // BTAPP_HH_MAX_DEV is the "not found" result, one past the last index, so it must be ruled out
  // before it is used on btapp_hh_dev.
  EXPECT_EQ(btapp_hh_find_dev_index(unknown), BTAPP_HH_MAX_DEV);
  ASSERT_NE(btapp_hh_find_dev_by_handle(7), nullptr);
  EXPECT_EQ(btapp_hh_find_dev_by_handle(7)->sub_class, 0x80);
  // The same handle opened again keeps its entry.
  InBtu([&] { bta_hh_co.bta_hh_co_dev_opened(4, 0x40, 0x0003, 1, a); });
  EXPECT_EQ(btapp_hh_find_dev_index(a), 0);
  EXPECT_EQ(btapp_hh_dev[0].attr_mask, 0x0003);

  UINT8 index = 0;
  OnApp([&] { index = btapp_hh_remove_device(b); });
  Settle();
  EXPECT_EQ(index, 1);
  const std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(BTA_SYS_EVT_ID(posted[0].event), BTA_ID_HH);
  // The message names the device by the handle it was opened with, 7, and not by its table index,
  // 1.
  EXPECT_EQ(posted[0].layer_specific, 7);
  // The saved record itself stays; only its HID host mark is cleared.
  EXPECT_EQ(btui_find_device_rec(b)->is_hid_host, FALSE);
  EXPECT_EQ(btapp_hh_find_dev_index(b), BTAPP_HH_MAX_DEV);
  // A device without a saved record or a table entry: nothing to tell.
  OnApp([&] { index = btapp_hh_remove_device(unknown); });
  Settle();
  EXPECT_EQ(index, BTAPP_HH_MAX_DEV);
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(HhPanTest, DeletingASavedHidDeviceRemovesItFromTheHidHostWhenTheHostIsConfigured) {
  struct Row {
    UINT8 hh_included;
    UINT8 is_hid_host;
    size_t removals;
  };
  // A removal needs both the configured host and the saved mark: the second row lacks the first,
  // the third row lacks the second.
  const Row rows[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}};
  for (const Row& row : rows) {
    // The label joins both flags as decimal digits: 11, 1 and 10 for the three rows.
    SCOPED_TRACE(int{row.hh_included} * 10 + row.is_hid_host);
    BD_ADDR a;
    Addr(a, 5);
    tBTUI_REM_DEVICE saved = {};
    bdaddr_copy(saved.bd_addr, a);
    saved.is_hid_host = row.is_hid_host;
    btui_cfg.hh_included = row.hh_included;
    OnApp([&] { btui_store_device(&saved); });
    InBtu([&] { bta_hh_co.bta_hh_co_dev_opened(9, 0x40, 0x0001, 1, a); });
    OnApp([&] { btui_delete_device(a); });
    Settle();
    const std::vector<Posted> posted = TakePosted();
    EXPECT_EQ(posted.size(), row.removals);
    if (!posted.empty()) EXPECT_EQ(posted[0].layer_specific, 9);
    EXPECT_EQ(btui_find_device_rec(a), nullptr);
    // The table outlives the loop pass, so an entry that a row did not remove must not reach the
    // next row, which opens the same address and handle.
    btapp_hh_reset();
  }
  btui_cfg.hh_included = 1;
}

TEST_F(HhPanTest, TheReportCacheStoresEachReportOnceAndSurvivesNvItemTwelve) {
  BD_ADDR a, b;
  Addr(a, 1);
  Addr(b, 2);
  InBtu([&] {
    for (UINT8 i = 1; i <= 11; ++i) {
      const tBTA_HH_RPT_CACHE_ENTRY r = {static_cast<UINT16>(0x2A4D), i, 1, 0, 0x1A};
      bta_hh_co.bta_hh_le_co_save_rpt(a, &r, 1);
      // Twelve saves make eleven reports. Were the repeat stored too, a's second entry would hold
      // two reports instead of one.
      if (i == 1) bta_hh_co.bta_hh_le_co_save_rpt(a, &r, 1);  // the same report again
    }
    const tBTA_HH_RPT_CACHE_ENTRY other = {0x2A22, 0, 1, 0, 0};
    bta_hh_co.bta_hh_le_co_save_rpt(b, &other, 1);
  });
  // Ten reports fill a's first entry, the eleventh opens a second one of a, then b's.
  const tBTAPP_HH_RPT_CACHE_DEV* e = btapp_hh_rpt_cache.entry;
  EXPECT_EQ(e[0].in_use, 1);
  EXPECT_EQ(bdaddr_cmp(e[0].bd_addr, a), 0);
  EXPECT_EQ(e[0].num_rpt, 10);
  // The stored form has the 16-bit field low byte first, so 0x2A4D becomes 4D 2A, followed by the
  // report id 1 and the remaining fields up to the property byte 0x1A.
  const UINT8 first[] = {0x4D, 0x2A, 1, 1, 0, 0x1A};
  EXPECT_EQ(0, std::memcmp(e[0].rpt[0], first, 6));
  EXPECT_EQ(e[1].num_rpt, 1);
  EXPECT_EQ(bdaddr_cmp(e[1].bd_addr, a), 0);
  EXPECT_EQ(bdaddr_cmp(e[2].bd_addr, b), 0);

  // The item is the cache's 700 bytes as they lie in memory. An entry takes 70 bytes and starts
  // with in_use, so offsets 0, 70 and 140 below are the marks of the first three entries.
  std::vector<UINT8> stored(700);
  ASSERT_GE(nv_store_read_item(BTUI_NV_HH_RPT_CACHE, 0, 0, 700, stored.data()), 0);
  EXPECT_EQ(0, std::memcmp(stored.data(), &btapp_hh_rpt_cache, 700));
  OnApp([] { btapp_dm_data_init(); });
  EXPECT_EQ(0, std::memcmp(stored.data(), &btapp_hh_rpt_cache, 700));

  // A start value that no expected result equals, so the count checked below must come from the
  // call.
  UINT8 count = 99;
  tBTA_HH_RPT_CACHE_ENTRY* p = nullptr;
  InBtu([&] { p = bta_hh_co.bta_hh_le_co_load_rpts(a, &count, 1); });
  ASSERT_NE(p, nullptr);
  // Loading returns the first entry of the address only: ten reports, although a has eleven stored
  // over two entries.
  EXPECT_EQ(count, 10);
  EXPECT_EQ(p[9].rpt_id, 10);
  EXPECT_EQ(p[0].prop, 0x1A);
  // Clearing writes the item again at once and leaves holes: b's entry keeps its place at offset
  // 140 and does not move up.
  InBtu([&] { bta_hh_co.bta_hh_le_co_clear_rpts(a, 1); });
  ASSERT_GE(nv_store_read_item(BTUI_NV_HH_RPT_CACHE, 0, 0, 700, stored.data()), 0);
  EXPECT_EQ(stored[0], 0);   // both of a's entries are cleared
  EXPECT_EQ(stored[70], 0);
  EXPECT_EQ(stored[140], 1);  // b's stays
  count = 99;
  InBtu([&] { p = bta_hh_co.bta_hh_le_co_load_rpts(a, &count, 1); });
  EXPECT_EQ(p, nullptr);
}

TEST_F(HhPanTest, APanOpenDeclaresTheApplicationReadyAndASentFrameIsFreed) {
  InBtu([] {
    const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    bta_pan_seams.co_open(3, 1, 2, 4, peer);
  });
  const std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].event, BTA_PAN_CI_RX_READY_EVT);
  // The handle given to co_open, 3, comes back in the message.
  EXPECT_EQ(posted[0].layer_specific, 3);
  // Counted before the frame is allocated. The test never frees the frame, so an equal count
  // afterwards means the call-out, which takes over the buffer, released it.
  const int before = BuffersInUse();
  InBtu([] {
    const BD_ADDR src = {1, 2, 3, 4, 5, 6};
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(64));
    bta_pan_seams.co_tx_writebuf(3, 1, src, src, 0x0800, p, FALSE, FALSE);
  });
  EXPECT_EQ(BuffersInUse(), before);
}

}  // namespace
