// The device database and the application's NV items on an in-memory NV store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "stack/hci/nv_store.h"
#include "tests/support/files.h"
#include "tests/support/scratch_file.h"

namespace {

// One NV item as a first start must leave it. The size is expected three times over: as the
// record's value word, as the length of its single item and as the number of zero bytes stored.
struct Item {
  UINT16 id;
  UINT16 size;
};
// In load order.
const Item kItems[] = {{1, 35632}, {4, 8}, {6, 6}, {7, 65}, {8, 6400}, {9, 964}, {10, 316},
                       {12, 700}};

// A copy of one NV record. The lengths cover all of its items, but the bytes are those of the
// first item only. When the record is absent, present is false and the test data stays empty.
struct Stored {
  bool present = false;
  UINT8 type = 0;
  UINT16 value = 0;
  std::vector<UINT16> lengths;
  std::vector<UINT8> bytes;
};

Stored ReadStored(UINT16 id) {
  Stored s;
  UINT16 lengths[NV_STORE_MAX_ITEMS];
  // Goes in as the room in the lengths array and is used afterwards as the number of items found.
  UINT16 count = NV_STORE_MAX_ITEMS;
  s.present = nv_store_read_record_info(id, &s.type, &s.value, &count, lengths);
  if (!s.present) return s;
  s.lengths.assign(lengths, lengths + count);
  if (count > 0) {
    s.bytes.resize(lengths[0]);
    nv_store_read_item(id, 0, 0, lengths[0], s.bytes.data());
  }
  return s;
}

// Writes a type 2 record with a single item. The value word is passed apart from the bytes so that
// a test can make the two disagree. A failed assertion here returns from this helper only, and the
// calling test runs on.
void WriteStored(UINT16 id, UINT16 value, const std::vector<UINT8>& bytes) {
  // The length must fit 16 bits. The largest block written here is 35633 bytes, which would
  // already be too much for a signed 16-bit type.
  const UINT16 length = static_cast<UINT16>(bytes.size());
  ASSERT_TRUE(nv_store_write_record(id, 2, value, 1, &length, bytes.data()));
}

// The first five bytes are the same for each device, so the tests tell devices apart by bd_addr[5]
// alone.
void SetAddr(BD_ADDR a, UINT8 last) {
  const BD_ADDR addr = {0x00, 0x1B, 0xDC, 0x40, 0x51, last};
  bdaddr_copy(a, addr);
}

class DevDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clear must come before the init, or the items of an earlier test would be loaded. With
    // an empty store the init acts as a first start and writes the cleared items.
    nv_store_instance().Clear();
    nv_store_enable();
    btapp_dm_data_init();
  }
  void TearDown() override { nv_store_instance().Clear(); }

  // Saved devices 0x01..n in slots 0..n-1, and two cache entries per device in slot order.
  void SaveDevices(int n) {
    for (int i = 0; i < n; ++i) {
      // The record's in_use stays 0 here, while the tests expect 1 in the table: storing sets it.
      tBTUI_REM_DEVICE d = {};
      SetAddr(d.bd_addr, static_cast<UINT8>(i + 1));
      ASSERT_TRUE(btui_store_device(&d));
      for (int k = 0; k < 2; ++k) {
        // Device i owns entries 2i and 2i+1, so slot 2 has entries 4 and 5, and 32 devices take
        // the first 64 entries.
        tBTAPP_GATTC_CACHE_ENT& e = btapp_gattc_cache_ent[2 * i + k];
        e.in_use = 1;
        e.slot = static_cast<UINT8>(i);
        // The tag is cut to one byte: slot 1 gives 0x20 and 0x21, but slot 15 gives 0x100, stored
        // as 0x00. Tags tell devices apart only in small tables, which is why the full-table case
        // looks at entry 0 alone.
        e.attr[4] = static_cast<UINT8>(0x10 * (i + 1) + k);  // which device's record this is
      }
    }
  }
};

// One field's place in a stored block. The field is read through a function because its value
// exists only after the block has been loaded, long after the row was built.
struct LayoutRow {
  const char* field;
  UINT16 id;
  UINT16 size;
  std::vector<std::pair<int, UINT8>> bytes;  // offset in the block, byte
  std::function<uint64_t()> read;             // the loaded field
  uint64_t expected;
};

TEST_F(DevDbTest, ItemsLoadByteExactFromHandBuiltBlocks) {
  // The device table starts at byte 24 and each slot takes 800 bytes, so slot 1 starts at 824 and
  // its name at 831. Slot 1 is used because a wrong slot size would not show in slot 0.
  const int dev1 = 24 + 800;  // saved slot 1
  // Words of several bytes are stored low byte first: 78 56 34 12 loads as 0x12345678. The session
  // row uses state 2 because loading keeps that state, while 1 or 3 would be changed and written
  // back, and the stored block would no longer match.
  const LayoutRow rows[] = {
      {"device name", 1, 35632, {{dev1 + 7, 'Q'}}, [] { return btui_device_db.device[1].name[0]; }, 'Q'},
      {"short name", 1, 35632, {{dev1 + 44, 'S'}},
       [] { return btui_device_db.device[1].short_name[0]; }, 'S'},
      {"link key", 1, 35632, {{dev1 + 62 + 15, 0x5A}},
       [] { return btui_device_db.device[1].link_key[15]; }, 0x5A},
      {"services mask", 1, 35632, {{dev1 + 92, 0x78}, {dev1 + 93, 0x56}, {dev1 + 94, 0x34}, {dev1 + 95, 0x12}},
       [] { return btui_device_db.device[1].services; }, 0x12345678},
      {"LE key mask", 1, 35632, {{dev1 + 106, 0x47}},
       [] { return btui_device_db.device[1].key_mask; }, 0x47},
      {"peer signing key", 1, 35632, {{dev1 + 136, 0x09}},
       [] { return btui_device_db.device[1].pcsrk_key[0]; }, 0x09},
      {"peer identity key", 1, 35632, {{dev1 + 160, 0x0A}},
       [] { return btui_device_db.device[1].pid_key[0]; }, 0x0A},
      {"local signing key", 1, 35632, {{dev1 + 204 + 23, 0x0B}},
       [] { return btui_device_db.device[1].lcsrk_key[23]; }, 0x0B},
      {"client configuration", 1, 35632, {{dev1 + 252, 0x01}, {dev1 + 253, 0x02}},
       [] { return btui_device_db.device[1].client_cfg; }, 0x0201},
      {"HID host", 1, 35632, {{dev1 + 254, 1}}, [] { return btui_device_db.device[1].is_hid_host; }, 1},
      {"session state", 1, 35632, {{25648 + 664 * 14 + 661, 2}},
       [] { return btui_device_db.sess[14].state; }, 2},
      {"pairable", 1, 35632, {{35624, 1}}, [] { return btui_device_db.pairable; }, 1},
      {"last audio gateway", 4, 8, {{2, 0xA1}}, [] { return btui_hs_settings.last_ag[0]; }, 0xA1},
      {"last AV sink peer", 6, 6, {{5, 0xB6}}, [] { return btui_avk_last_addr[5]; }, 0xB6},
      {"LE ER", 7, 65, {{49, 0xE7}}, [] { return btapp_dm_ble_local_keys.er[0]; }, 0xE7},
      {"cache owner", 8, 6400, {{32 * 3 + 1, 4}}, [] { return btapp_gattc_cache_ent[3].slot; }, 4},
      {"handle range", 9, 964, {{4 + 48, 0x99}}, [] { return btapp_gatts_hndl_range.entry[1][0]; }, 0x99},
      {"service-changed client", 10, 316, {{1 + 7, 0xCD}},
       [] { return btapp_gatts_srv_chg_db.client[1][0]; }, 0xCD},
      {"HID report", 12, 700, {{70 * 9, 0x12}}, [] { return btapp_hh_rpt_cache.entry[9].in_use; }, 0x12},
  };
  for (const LayoutRow& row : rows) {
    SCOPED_TRACE(row.field);
    nv_store_instance().Clear();
    // Only the bytes named in the row differ from zero, so a field read from the wrong offset
    // gives 0 instead of the expected value.
    std::vector<UINT8> block(row.size, 0);
    for (auto [offset, byte] : row.bytes) block[offset] = byte;
    // The value word must equal the block size, or the load would replace the block with a cleared
    // one.
    WriteStored(row.id, row.size, block);
    btapp_dm_data_init();
    EXPECT_EQ(row.read(), row.expected);
    EXPECT_EQ(ReadStored(row.id).bytes, block);  // read, not written over
  }
}

TEST_F(DevDbTest, FirstStartWritesEveryItemClearedAndASecondStartReadsThemBackUnchanged) {
  // The first start has already happened in SetUp, so the store is examined as that left it.
  for (const Item& item : kItems) {
    SCOPED_TRACE(item.id);
    const Stored s = ReadStored(item.id);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.value, item.size);
    EXPECT_EQ(s.lengths, std::vector<UINT16>{item.size});
    EXPECT_EQ(s.bytes, std::vector<UINT8>(item.size, 0));
  }
  EXPECT_TRUE(btapp_dm_nv_fresh());
  // The image of the whole store is compared, so a second start that changed an item, or added
  // one, would fail here.
  const std::vector<UINT8> first = nv_store_instance().SaveToBytes();
  btapp_dm_data_init();
  EXPECT_EQ(nv_store_instance().SaveToBytes(), first);
  // Loading sets these in memory only.
  EXPECT_EQ(btui_device_db.bt_enabled, 1);
  EXPECT_STREQ(btui_device_db.local_device_name, "Zel Kova 00:00:00");
}

TEST_F(DevDbTest, ItemOfAnotherSizeIsReplacedByTheClearedBlock) {
  // The value word and the item length are varied separately, since either one being off by a
  // single byte must be enough to reject the item.
  struct Case {
    const char* name;
    UINT16 value;
    size_t length;
  };
  const Case cases[] = {
      {"value one short", 35631, 35631},
      {"item short, value right", 35632, 35631},
      {"item long, value right", 35632, 35633},
      {"value long, item right", 35633, 35632},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nv_store_instance().Clear();
    // The filler is not zero, so a block that was loaded after all would show up as in_use 0x11 in
    // slot 0.
    WriteStored(1, c.value, std::vector<UINT8>(c.length, 0x11));
    btapp_dm_data_init();
    EXPECT_EQ(btui_device_db.device[0].in_use, 0);
    const Stored s = ReadStored(1);
    EXPECT_EQ(s.value, 35632);
    EXPECT_EQ(s.bytes, std::vector<UINT8>(35632, 0));
  }
}

TEST_F(DevDbTest, SessionsActiveBecomeSuspendedAndOthersAreDroppedThenItemOneIsStored) {
  std::vector<UINT8> block(35632, 0);
  const UINT8 states[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    // Session i starts at 25648 + 664 * i and has its state at offset 661. For session 1 that is
    // byte 26312 for the data and 26973 for the state.
    block[25648 + 664 * i] = 'x';  // owner data
    block[25648 + 664 * i + 661] = states[i];
  }
  WriteStored(1, 35632, block);
  btapp_dm_data_init();
  // State 1 becomes 2 and 2 stays; 0 and 3 end as 0 with their data wiped. Session 0 shows that
  // leftover data goes even when the state was 0 already.
  const UINT8 want_state[] = {0, 2, 2, 0};
  const UINT8 want_data[] = {0, 'x', 'x', 0};
  // Read after the init, so these bytes show that the corrected sessions were written back and not
  // just changed in memory.
  const Stored s = ReadStored(1);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(btui_device_db.sess[i].state, want_state[i]);
    EXPECT_EQ(btui_device_db.sess[i].cur_folder[0], want_data[i]);
    EXPECT_EQ(s.bytes[25648 + 664 * i + 661], want_state[i]);
    EXPECT_EQ(s.bytes[25648 + 664 * i], want_data[i]);
  }
}

TEST_F(DevDbTest, LocalNameTakesTheLastThreeAddressBytes) {
  // The first three bytes differ from the last three, so a name made from the wrong half would not
  // match.
  const BD_ADDR addr = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  char name[BTUI_DEV_NAME_LENGTH + 1];
  btui_make_local_name(addr, name);
  EXPECT_STREQ(name, "Zel Kova AA:BB:CC");
}

TEST_F(DevDbTest, DeleteClosesTheGapAndRenumbersTheCache) {
  // The expected tables after one deletion. The full-table case leaves its lists empty because the
  // loop checks it separately.
  struct Case {
    const char* name;
    int saved;
    int deleted;                     // slot, or -1 for an address never saved
    std::vector<UINT8> left;         // last address bytes of slots 0.. afterwards
    std::vector<UINT8> cache_owner;  // cache entries' slots afterwards, in table order
    std::vector<UINT8> cache_tag;    // which device each entry came from
  };
  const Case cases[] = {
      {"slot 3 of 5", 5, 2, {1, 2, 4, 5}, {0, 0, 1, 1, 2, 2, 3, 3}, {0x10, 0x11, 0x20, 0x21, 0x40, 0x41, 0x50, 0x51}},
      {"last of 5", 5, 4, {1, 2, 3, 4}, {0, 0, 1, 1, 2, 2, 3, 3}, {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41}},
      {"only one", 1, 0, {}, {}, {}},
      {"first of a full table", 32, 0, {}, {}, {}},
      {"not saved", 2, -1, {1, 2}, {0, 0, 1, 1}, {0x10, 0x11, 0x20, 0x21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nv_store_instance().Clear();
    btapp_dm_data_init();
    SaveDevices(c.saved);
    // Stale items, to see both written again.
    WriteStored(1, 35632, std::vector<UINT8>(35632, 0xEE));
    // Bytes left at 0xEE would mean the item was not written again. The checks below hold for the
    // address that was not saved too, so even that call writes both items.
    WriteStored(8, 6400, std::vector<UINT8>(6400, 0xEE));
    BD_ADDR gone;
    // Slot n holds last byte n + 1, so deleting slot 2 asks for address 3; 0x77 belongs to no
    // saved device.
    SetAddr(gone, c.deleted < 0 ? 0x77 : static_cast<UINT8>(c.deleted + 1));
    btui_delete_device(gone);

    if (c.saved == 32) {
      // With slot 0 gone each record moves down by one: slot 0 now holds address 2 and slot 30
      // holds address 32.
      for (int i = 0; i < 31; ++i) EXPECT_EQ(btui_device_db.device[i].bd_addr[5], i + 2);
      EXPECT_EQ(btui_device_db.device[31].in_use, 0);
      EXPECT_EQ(btapp_gattc_cache_ent[0].slot, 0);
      // Entry 0 now carries the tag 0x20 of the second device, and its slot number has dropped
      // from 1 to 0.
      EXPECT_EQ(btapp_gattc_cache_ent[0].attr[4], 0x20);
      continue;
    }
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
      if (i < static_cast<int>(c.left.size())) {
        EXPECT_EQ(btui_device_db.device[i].in_use, 1) << i;
        EXPECT_EQ(btui_device_db.device[i].bd_addr[5], c.left[i]) << i;
      } else {
        EXPECT_EQ(btui_device_db.device[i].in_use, 0) << i;
        // A freed slot must be wiped, address included, not merely marked unused.
        EXPECT_EQ(btui_device_db.device[i].bd_addr[5], 0) << i;
      }
    }
    std::vector<UINT8> owners, tags;
    for (const tBTAPP_GATTC_CACHE_ENT& e : btapp_gattc_cache_ent) {
      // Entries in use are expected packed at the front, so the first free one ends the list, and
      // a gap would make it shorter than expected.
      if (!e.in_use) break;
      owners.push_back(e.slot);
      tags.push_back(e.attr[4]);
    }
    EXPECT_EQ(owners, c.cache_owner);
    EXPECT_EQ(tags, c.cache_tag);
    // Byte 30 is the last address byte of slot 0: 24 bytes before the table, one for in_use, five
    // address bytes.
    EXPECT_EQ(ReadStored(1).bytes[24 + 1 + 5], c.left.empty() ? 0 : c.left[0]);
    EXPECT_EQ(ReadStored(8).bytes[0], c.cache_owner.empty() ? 0 : 1);
  }
}

TEST_F(DevDbTest, StoreReusesTheSlotOfASavedAddressAndFailsOnAFullTable) {
  SaveDevices(3);
  // Address 2 already sits in slot 1, so this store must overwrite that slot and leave slot 3
  // free.
  tBTUI_REM_DEVICE again = {};
  SetAddr(again.bd_addr, 2);
  std::strcpy(again.name, "again");
  ASSERT_TRUE(btui_store_device(&again));
  EXPECT_EQ(btui_find_device_index(again.bd_addr), 1);
  EXPECT_STREQ(btui_device_db.device[1].name, "again");
  EXPECT_EQ(btui_device_db.device[3].in_use, 0);
  EXPECT_EQ(ReadStored(1).bytes[24 + 800 + 7], 'a');

  // A record of the table itself, stored back.
  tBTUI_REM_DEVICE* own = btui_find_device_rec(again.bd_addr);
  // The pointer leads into the table, so source and target of the next store are the same record.
  // Clearing the slot before copying would lose the name.
  own->services = 0x20;
  ASSERT_TRUE(btui_store_device(own));
  EXPECT_EQ(btui_device_db.device[1].services, 0x20u);
  EXPECT_STREQ(btui_device_db.device[1].name, "again");

  // The first three addresses reuse their slots and the other 29 fill the table.
  SaveDevices(32);
  tBTUI_REM_DEVICE stranger = {};
  SetAddr(stranger.bd_addr, 0x99);
  EXPECT_FALSE(btui_store_device(&stranger));
  EXPECT_EQ(btui_alloc_device_rec(stranger.bd_addr), nullptr);
  EXPECT_EQ(btui_find_device_index(stranger.bd_addr), BTUI_INVALID_DEVICE_INDEX);
}

TEST_F(DevDbTest, NamesWithoutTerminatorEndAtTheirField) {
  std::vector<UINT8> block(35632, 0);
  block[24] = 1;  // slot 0 in use, address 00:00:00:00:00:42
  block[24 + 1 + 5] = 0x42;
  // All 34 bytes of the name field are filled, with no terminator. The lookup must stop at 33
  // characters instead of running on into the fields behind it.
  std::memset(&block[24 + 7], 'N', 34);
  WriteStored(1, 35632, block);
  btapp_dm_data_init();
  BD_ADDR addr = {0, 0, 0, 0, 0, 0x42};
  const char* name = btui_get_device_name(addr);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), std::string(33, 'N'));

  tBTUI_REM_DEVICE d = {};
  SetAddr(d.bd_addr, 0x43);
  // Here only the short name is set, so the lookup returns that one, cut to one less than its
  // field in the same way.
  std::memset(d.short_name, 'S', sizeof(d.short_name));
  ASSERT_TRUE(btui_store_device(&d));
  EXPECT_EQ(std::string(btui_get_device_name(d.bd_addr)), std::string(17, 'S'));
}

TEST_F(DevDbTest, TheHostsStackUpReportSetsAndClearsTheFlag) {
  const host::ServiceInstall install = corvane_install_app_devdb();
  ASSERT_NE(install.app.btui_set_stack_up, nullptr);
  // The call goes through the installed function pointer, so this also covers its wiring to the
  // database.
  install.app.btui_set_stack_up(TRUE);
  EXPECT_EQ(btui_device_db.stack_up, 1);
  install.app.btui_set_stack_up(FALSE);
  EXPECT_EQ(btui_device_db.stack_up, 0);
}

TEST_F(DevDbTest, DumpListsSavedDevicesWithTheirCachedServices) {
  struct Dev {
    UINT8 last;
    const char* name;
    const char* short_name;
  };
  // Covers a device with only a name, one with both names and one with neither.
  const Dev devs[] = {{0x01, "Phone", ""}, {0x02, "Watch", "Wrist"}, {0xA3, "", ""}};
  for (const Dev& d : devs) {
    tBTUI_REM_DEVICE rec = {};
    SetAddr(rec.bd_addr, d.last);
    std::strcpy(rec.name, d.name);
    std::strcpy(rec.short_name, d.short_name);
    ASSERT_TRUE(btui_store_device(&rec));
  }
  struct Uuid {
    UINT8 slot;
    UINT16 len;
  };
  // Covers UUIDs of 2, 4 and 16 bytes and an empty one, two devices with two entries and one with
  // a single entry.
  const Uuid uuids[] = {{0, 2}, {0, 16}, {1, 4}, {1, 0}, {2, 2}};
  for (int i = 0; i < 5; ++i) {
    tBTAPP_GATTC_CACHE_ENT& e = btapp_gattc_cache_ent[i];
    e.in_use = 1;
    e.slot = uuids[i].slot;
    e.attr[0] = static_cast<UINT8>(uuids[i].len);
    // All 16 bytes are filled whatever the length, so a dump that printed more than the UUID's own
    // bytes would differ from the expected text. Entry 3 holds 0x30 to 0x3F.
    for (int b = 0; b < 16; ++b) e.attr[4 + b] = static_cast<UINT8>(0x10 * i + b);
  }
  std::FILE* f = testsupport::ScratchFile();
  ASSERT_NE(f, nullptr);
  btui_dump_device_db(f);
  // The position after the dump is its length. The stream must then be rewound before it may be
  // read after writing.
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  EXPECT_EQ(text, testsupport::ReadFile(CORVANE_DEVDB_DUMP_GOLDEN));
  // What -dump_nv writes once main/ has registered this folder.
  EXPECT_EQ(corvane_install_app_devdb().device_db_dumper, &btui_dump_device_db);
}

}  // namespace
