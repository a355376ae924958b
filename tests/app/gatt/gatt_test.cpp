// The application's GATT cache, handle ranges and service-changed clients on an in-memory NV
// store, across a restart of the device database.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/gatt/btapp_gatt.h"
#include "app/gatt/gatt_install.h"
#include "bta/hh/bta_hh_co.h"
#include "stack/hci/nv_store.h"

namespace {

const BD_ADDR kSaved = {0x00, 0x1B, 0xDC, 0x40, 0x51, 0x01};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x40, 0x51, 0x02};
const BD_ADDR kNever = {0x00, 0x1B, 0xDC, 0x40, 0x51, 0x03};

std::vector<UINT8> Item(UINT16 id, UINT16 size) {
  std::vector<UINT8> b(size);
  nv_store_read_item(id, 0, 0, size, b.data());
  return b;
}

// What survives a restart is what the NV store holds: the blocks are cleared and loaded again.
void Restart() {
  std::memset(btapp_gattc_cache_ent, 0xEE, sizeof(btapp_gattc_cache_ent));
  std::memset(&btapp_gatts_hndl_range, 0xEE, sizeof(btapp_gatts_hndl_range));
  std::memset(&btapp_gatts_srv_chg_db, 0xEE, sizeof(btapp_gatts_srv_chg_db));
  btapp_dm_data_init();
}

tBTA_GATTC_NV_ATTR Record(int n) {
  tBTA_GATTC_NV_ATTR r;
  std::memset(&r, 0, sizeof(r));
  r.uuid.len = 2;
  r.uuid.uu.uuid16 = static_cast<UINT16>(0x2A00 + n);
  r.s_handle = static_cast<UINT16>(n + 1);
  r.e_handle = static_cast<UINT16>(n + 1);
  r.id = static_cast<UINT8>(n);
  return r;
}

class AppGattTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nv_store_instance().Clear();
    nv_store_enable();
    btapp_dm_data_init();
    for (const UINT8* a : {kSaved, kOther}) {
      tBTUI_REM_DEVICE d = {};
      bdaddr_copy(d.bd_addr, a);
      ASSERT_TRUE(btui_store_device(&d));
    }
    btui_nv_store_device_db();
  }
  void TearDown() override { nv_store_instance().Clear(); }
};

// A saved server's 25 records (after another server's 3) reload after a restart in batches of 10.
TEST_F(AppGattTest, CacheReloadsInBatchesAndUnsavedServerFails) {
  std::vector<tBTA_GATTC_NV_ATTR> other = {Record(90), Record(91), Record(92)};
  ASSERT_TRUE(btapp_gattc_cache_save(kOther, 3, other.data()));
  std::vector<tBTA_GATTC_NV_ATTR> recs;
  for (int i = 0; i < 25; ++i) recs.push_back(Record(i));
  ASSERT_TRUE(btapp_gattc_cache_open(kSaved, TRUE));
  ASSERT_TRUE(btapp_gattc_cache_save(kSaved, 10, recs.data()));
  ASSERT_TRUE(btapp_gattc_cache_save(kSaved, 15, recs.data() + 10));
  ASSERT_TRUE(btapp_gattc_cache_save(kNever, 5, recs.data()));  // not saved: nothing stored
  Restart();

  struct Case {
    const UINT8* bda;
    UINT16 start;
    tBTA_GATT_STATUS status;
    UINT16 count;
  };
  const Case kCases[] = {
      {kSaved, 0, 138, 10}, {kSaved, 10, 138, 10}, {kSaved, 20, 0, 5}, {kNever, 0, 133, 0}, {kOther, 0, 0, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " server " << int(c.bda[5]));
    tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
    UINT16 n = 0xFFFF;
    EXPECT_EQ(btapp_gattc_cache_load_batch(c.bda, c.start, &n, batch), c.status);
    ASSERT_EQ(n, c.count);
    const std::vector<tBTA_GATTC_NV_ATTR>& src = c.bda == kOther ? other : recs;
    for (UINT16 i = 0; i < n; ++i) EXPECT_EQ(std::memcmp(&batch[i], &src[c.start + i], sizeof(batch[i])), 0) << i;
  }

  // Opening for saving drops the server's records and stores that.
  ASSERT_TRUE(btapp_gattc_cache_open(kSaved, TRUE));
  Restart();
  tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
  UINT16 n = 0;
  EXPECT_EQ(btapp_gattc_cache_load_batch(kSaved, 0, &n, batch), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(btapp_gattc_cache_load_batch(kOther, 0, &n, batch), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(AppGattTest, CacheFullStoresWhatFitsAndFails) {
  std::vector<tBTA_GATTC_NV_ATTR> recs;
  for (int i = 0; i < BTAPP_GATTC_CACHE_NUM_ENT + 1; ++i) recs.push_back(Record(i));
  EXPECT_FALSE(btapp_gattc_cache_save(kSaved, static_cast<UINT16>(recs.size()), recs.data()));
  Restart();
  EXPECT_EQ(btapp_gattc_cache_ent[BTAPP_GATTC_CACHE_NUM_ENT - 1].in_use, 1);
}

tGATT_HANDLE_RANGE Range(UINT16 app16, const UINT8 (&svc128)[16], UINT16 inst, UINT16 s, UINT16 e) {
  tGATT_HANDLE_RANGE r;
  std::memset(&r, 0, sizeof(r));
  r.app_uuid128.len = 2;
  r.app_uuid128.uu.uuid16 = app16;
  r.svc_uuid.len = 16;
  std::memcpy(r.svc_uuid.uu.uuid128, svc128, 16);
  r.svc_inst = inst;
  r.s_handle = s;
  r.e_handle = e;
  r.is_primary = TRUE;
  return r;
}

// Item 9 and item 10 hold their entries in the fixed byte layout and give them back after a restart.
TEST_F(AppGattTest, HandleRangesAndSrvChgClientsSurviveRestartByteExact) {
  const UINT8 svc[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  tGATT_HANDLE_RANGE a = Range(0x1801, svc, 0, 0x0028, 0x0030);
  tGATT_HANDLE_RANGE b = Range(0x1802, svc, 1, 0x0031, 0x0103);
  tGATT_HANDLE_RANGE c = Range(0x1803, svc, 2, 0x0104, 0x0110);
  btapp_gatts_update_handle_range(TRUE, &a);
  btapp_gatts_update_handle_range(TRUE, &b);
  btapp_gatts_update_handle_range(TRUE, &c);
  btapp_gatts_update_handle_range(FALSE, &a);  // b, c move down
  tGATT_HANDLE_RANGE b2 = b;
  b2.s_handle = 0x0999;
  btapp_gatts_update_handle_range(TRUE, &b2);  // exists already: unchanged
  tGATT_HANDLE_RANGE c_other_inst = c;
  c_other_inst.svc_inst = 7;
  btapp_gatts_update_handle_range(FALSE, &c_other_inst);  // no such entry: unchanged

  tGATT_SRV_CHG_CLIENT c1 = {{1, 2, 3, 4, 5, 6}, FALSE};
  tGATT_SRV_CHG_CLIENT c2 = {{7, 8, 9, 10, 11, 12}, FALSE};
  tGATT_SRV_CHG_CLIENT c3 = {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, TRUE};
  for (tGATT_SRV_CHG_CLIENT* p : {&c1, &c2, &c3})
    ASSERT_TRUE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_ADD_CLIENT, p, nullptr));
  c2.srv_changed = TRUE;
  ASSERT_TRUE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_UPDATE_CLIENT, &c2, nullptr));
  ASSERT_TRUE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_REMOVE_CLIENT, &c1, nullptr));

  // Hand-built items.
  std::vector<UINT8> item9(964, 0);
  item9[0] = 2;
  const UINT8 kEntryB[48] = {2, 0, 0, 0, 0x02, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             16, 0, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                             0x1C, 0x1D, 0x1E, 0x1F, 1, 0, 0x31, 0x00, 0x03, 0x01, 0, 0};
  std::memcpy(&item9[4], kEntryB, 48);
  std::memcpy(&item9[4 + 48], kEntryB, 48);
  item9[4 + 48 + 4] = 0x03;                                    // app UUID 0x1803
  item9[4 + 48 + 40] = 2;                                      // instance
  item9[4 + 48 + 42] = 0x04, item9[4 + 48 + 43] = 0x01;        // start 0x0104
  item9[4 + 48 + 44] = 0x10, item9[4 + 48 + 45] = 0x01;        // end 0x0110
  std::vector<UINT8> item10(316, 0);
  const UINT8 kClients[] = {2, 7, 8, 9, 10, 11, 12, 1, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 1};
  std::memcpy(item10.data(), kClients, sizeof(kClients));
  EXPECT_EQ(Item(BTUI_NV_GATTS_HNDL_RANGE, 964), item9);
  EXPECT_EQ(Item(BTUI_NV_GATTS_SRV_CHG, 316), item10);

  Restart();
  tGATT_HANDLE_RANGE got;
  for (const tGATT_HANDLE_RANGE* want : {&b, &c}) {
    const UINT8 index = want == &b ? 0 : 1;
    ASSERT_TRUE(btapp_gatts_get_handle_range(index, &got));
    EXPECT_EQ(std::memcmp(&got.app_uuid128, &want->app_uuid128, sizeof(got.app_uuid128)), 0);
    EXPECT_EQ(std::memcmp(&got.svc_uuid, &want->svc_uuid, sizeof(got.svc_uuid)), 0);
    EXPECT_EQ(got.svc_inst, want->svc_inst);
    EXPECT_EQ(got.s_handle, want->s_handle);
    EXPECT_EQ(got.e_handle, want->e_handle);
  }
  EXPECT_FALSE(btapp_gatts_get_handle_range(2, &got));
  // An entry without an end handle is not handed out.
  btapp_gatts_hndl_range.entry[1][44] = 0;
  btapp_gatts_hndl_range.entry[1][45] = 0;
  EXPECT_FALSE(btapp_gatts_get_handle_range(1, &got));
  btapp_gatts_hndl_range.entry[1][44] = 0x10;
  btapp_gatts_hndl_range.entry[1][45] = 0x01;

  // A damaged count beyond the table is taken as a full table, never read or moved past its end.
  btapp_gatts_hndl_range.num = 200;
  btapp_gatts_update_handle_range(FALSE, &b);
  EXPECT_EQ(Item(BTUI_NV_GATTS_HNDL_RANGE, 964)[0], BTAPP_GATTS_HNDL_RANGE_MAX - 1);

  UINT8 num = 0;
  ASSERT_TRUE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_READ_NUM_CLENTS, nullptr, &num));
  EXPECT_EQ(num, 2);
  for (UINT8 index : {0, 1, 2, 3}) {
    tGATT_SRV_CHG_CLIENT rc = {};
    const BOOLEAN ok = btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_READ_CLENT, &index, &rc);
    EXPECT_EQ(ok, index == 1 || index == 2) << int(index);
    if (!ok) continue;
    const tGATT_SRV_CHG_CLIENT& want = index == 1 ? c2 : c3;
    EXPECT_EQ(bdaddr_cmp(rc.bda, want.bda), 0);
    EXPECT_EQ(rc.srv_changed, TRUE);
  }

  // A damaged client count beyond the table is taken as a full table.
  btapp_gatts_srv_chg_db.num = 200;
  ASSERT_TRUE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_READ_NUM_CLENTS, nullptr, &num));
  EXPECT_EQ(num, BTAPP_GATTS_SRV_CHG_MAX);
  EXPECT_FALSE(btapp_gatts_srv_chg(GATTS_SRV_CHG_CMD_ADD_CLIENT, &c1, nullptr));
}

// HID-over-GATT report references, as the HID host saves and loads them through its call-outs.
TEST_F(AppGattTest, HidReportReferencesAreKeptPerDeviceAndSurviveARestart) {
  corvane_install_app_gatt();
  auto ref = [](UINT8 id) { return tBTA_HH_RPT_CACHE_ENTRY{0x2A4D, id, 1, 0, 0x12}; };
  auto load = [](const BD_ADDR a, UINT8 app_id) {
    UINT8 n = 0xFF;
    const tBTA_HH_RPT_CACHE_ENTRY* p = bta_hh_co.bta_hh_le_co_load_rpts(a, &n, app_id);
    std::vector<UINT8> ids;
    for (UINT8 i = 0; p != nullptr && i < n; ++i) ids.push_back(p[i].rpt_id);
    EXPECT_EQ(p == nullptr, n == 0);
    return ids;
  };
  const tBTA_HH_RPT_CACHE_ENTRY r1 = ref(1), r2 = ref(2);
  bta_hh_co.bta_hh_le_co_save_rpt(kSaved, &r1, 1);
  bta_hh_co.bta_hh_le_co_save_rpt(kSaved, &r2, 1);
  bta_hh_co.bta_hh_le_co_save_rpt(kSaved, &r1, 1);  // kept already
  bta_hh_co.bta_hh_le_co_save_rpt(kOther, &r2, 2);
  for (UINT8 id = 10; id < 21; ++id) {  // one more than an entry holds: the eleventh takes a second entry
    const tBTA_HH_RPT_CACHE_ENTRY r = ref(id);
    bta_hh_co.bta_hh_le_co_save_rpt(kNever, &r, 1);
  }
  // Six more devices fill the ten entries; the next ones find no room.
  for (UINT8 last = 0x10; last < 0x18; ++last) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x40, 0x52, last};
    const tBTA_HH_RPT_CACHE_ENTRY r = ref(last);
    bta_hh_co.bta_hh_le_co_save_rpt(a, &r, 1);
  }
  Restart();
  for (UINT8 last = 0x10; last < 0x18; ++last) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x40, 0x52, last};
    EXPECT_EQ(load(a, 1), last < 0x16 ? std::vector<UINT8>{last} : std::vector<UINT8>{}) << int{last};
  }
  EXPECT_EQ(load(kSaved, 1), (std::vector<UINT8>{1, 2}));
  EXPECT_EQ(load(kSaved, 2), std::vector<UINT8>{});  // another application's
  EXPECT_EQ(load(kOther, 2), std::vector<UINT8>{2});
  EXPECT_EQ(load(kNever, 1), (std::vector<UINT8>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));

  bta_hh_co.bta_hh_le_co_clear_rpts(kSaved, 1);
  bta_hh_co.bta_hh_le_co_clear_rpts(kNever, 1);  // both of its entries
  Restart();
  EXPECT_EQ(load(kSaved, 1), std::vector<UINT8>{});
  EXPECT_EQ(load(kNever, 1), std::vector<UINT8>{});
  EXPECT_EQ(load(kOther, 2), std::vector<UINT8>{2});
  bta_hh_co_reset();
}

// The service's install puts the NV-backed entries where the BTA GATT modules call, so the stack
// does not stay on the in-memory defaults that forget everything at a restart.
TEST(AppGattInstall, PutsTheNvBackedCallOutsInTheTables) {
  corvane_install_app_gatt();
  EXPECT_EQ(bta_gattc_co.bta_gattc_co_cache_open, btapp_gattc_co.bta_gattc_co_cache_open);
  EXPECT_EQ(bta_gattc_co.bta_gattc_co_cache_load, btapp_gattc_co.bta_gattc_co_cache_load);
  EXPECT_EQ(bta_gattc_co.bta_gattc_co_cache_save, btapp_gattc_co.bta_gattc_co_cache_save);
  EXPECT_EQ(bta_gattc_co.bta_gattc_co_cache_reset, btapp_gattc_co.bta_gattc_co_cache_reset);
  EXPECT_EQ(bta_gatts_co.bta_gatts_co_load_handle_range, btapp_gatts_co.bta_gatts_co_load_handle_range);
  EXPECT_EQ(bta_gatts_co.bta_gatts_co_update_handle_range, btapp_gatts_co.bta_gatts_co_update_handle_range);
  EXPECT_EQ(bta_gatts_co.bta_gatts_co_srv_chg, btapp_gatts_co.bta_gatts_co_srv_chg);
  EXPECT_EQ(bta_hh_co.bta_hh_co_data, btapp_hh_co_data);
  EXPECT_EQ(bta_hh_co.bta_hh_le_co_save_rpt, btapp_hh_cache_add_rpt);
  EXPECT_EQ(bta_hh_co.bta_hh_le_co_load_rpts, btapp_hh_cache_load_rpt);
  EXPECT_EQ(bta_hh_co.bta_hh_le_co_clear_rpts, btapp_hh_cache_reset);
  bta_gattc_co_reset();
  bta_gatts_co_reset();
  bta_hh_co_reset();
}

}  // namespace
