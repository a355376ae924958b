// The database listings over hand-built tables: ranges of services, characteristics and
// descriptors, and the three UUID forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/basestation/bsv2_db_lines.h"

namespace {

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID Uuid32(UINT32 v) {
  tBT_UUID u{};
  u.len = 4;
  u.uu.uuid32 = v;
  return u;
}
// Least significant byte first, as the stack keeps it: 0x00..0x0F from the last byte up.
tBT_UUID Uuid128() {
  tBT_UUID u{};
  u.len = 16;
  for (int i = 0; i < 16; ++i) u.uu.uuid128[i] = static_cast<UINT8>(0xF0 + i);
  return u;
}

// A table built in order: services open, characteristics and descriptors belong to the last one.
struct Table {
  std::vector<Bsv2GattDbEntry> entries;
  tBTA_GATT_SRVC_ID service{};
  tBTA_GATT_ID chr{};
  void Add(int kind, const tBT_UUID& uuid) {
    Bsv2GattDbEntry e{};
    e.index = static_cast<INT32>(entries.size());
    e.kind = kind;
    if (kind == BSV2_DB_SERVICE) {
      service = {};
      service.id.uuid = uuid;
      service.is_primary = 1;
    }
    if (kind == BSV2_DB_CHAR) chr = {uuid, 0};
    e.srvc_id = service;
    e.char_id.srvc_id = service;
    e.char_id.char_id = chr;
    if (kind == BSV2_DB_DESCR) {
      e.descr_id.char_id = e.char_id;
      e.descr_id.descr_id = {uuid, 0};
    }
    entries.push_back(e);
  }
  int count() const { return static_cast<int>(entries.size()); }
};

// Two services: 0-3 (a characteristic with its configuration descriptor and a second
// characteristic) and 4-6; a third with nothing after it at 7.
Table TwoServices() {
  Table t;
  t.Add(BSV2_DB_SERVICE, Uuid16(0x180F));
  t.Add(BSV2_DB_CHAR, Uuid16(0x2A19));
  t.Add(BSV2_DB_DESCR, Uuid16(0x2902));
  t.Add(BSV2_DB_CHAR, Uuid32(0x12345678));
  t.Add(BSV2_DB_SERVICE, Uuid128());
  t.Add(BSV2_DB_CHAR, Uuid128());
  t.Add(BSV2_DB_DESCR, Uuid16(0x2902));
  t.Add(BSV2_DB_SERVICE, Uuid16(0x180A));
  return t;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "|") + l;
  return out;
}

const char kU128[] = "FFFEFDFCFBFAF9F8F7F6F5F4F3F2F1F0";

TEST(Bsv2DbLinesTest, RangeListings) {
  const Table t = TwoServices();
  const std::string u128 = std::string("UUID128:") + kU128;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"all services", Bsv2ListServices(t.entries.data(), t.count(), 0, 0xFFFF),
       " UUID16:180F HANDLE:0000-0003| " + u128 + " HANDLE:0004-0006| UUID16:180A HANDLE:0007"},
      // Entries before the first service in the range belong to none.
      {"services 2-5", Bsv2ListServices(t.entries.data(), t.count(), 2, 5), " " + u128 + " HANDLE:0004-0005"},
      {"services 1-3", Bsv2ListServices(t.entries.data(), t.count(), 1, 3), ""},
      {"empty table", Bsv2ListServices(t.entries.data(), 0, 0, 0xFFFF), ""},
      {"chars", Bsv2ListEntries(t.entries.data(), t.count(), BSV2_DB_CHAR, 0, 0xFFFF),
       " UUID16:2A19 HANDLE:0001| UUID32:12345678 HANDLE:0003| " + u128 + " HANDLE:0005"},
      {"descs 3-6", Bsv2ListEntries(t.entries.data(), t.count(), BSV2_DB_DESCR, 3, 6), " UUID16:2902 HANDLE:0006"},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(c.lines), c.want) << c.name;
}

TEST(Bsv2DbLinesTest, UuidListings) {
  const Table t = TwoServices();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"service by 128-bit UUID", Bsv2ListServicesByUuid(t.entries.data(), t.count(), 16, kU128),
       std::string(" UUID128:") + kU128 + " HANDLE:0004-0006"},
      {"last service", Bsv2ListServicesByUuid(t.entries.data(), t.count(), 2, "180A"), " UUID16:180A HANDLE:0007"},
      // Capitals only, and the width must match.
      {"lower case", Bsv2ListServicesByUuid(t.entries.data(), t.count(), 2, "180f"), ""},
      {"other width", Bsv2ListServicesByUuid(t.entries.data(), t.count(), 4, "0000180F"), ""},
      {"every descriptor", Bsv2ListEntriesByUuid(t.entries.data(), t.count(), BSV2_DB_DESCR, 2, "2902"),
       " UUID16:2902 HANDLE:0002| UUID16:2902 HANDLE:0006"},
      {"32-bit characteristic", Bsv2ListEntriesByUuid(t.entries.data(), t.count(), BSV2_DB_CHAR, 4, "12345678"),
       " UUID32:12345678 HANDLE:0003"},
      {"a service is no characteristic", Bsv2ListEntriesByUuid(t.entries.data(), t.count(), BSV2_DB_CHAR, 2, "180F"),
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(c.lines), c.want) << c.name;
}

// A notification names its characteristic's entry; one from another connection or of a
// characteristic the table does not hold gives no line.
TEST(Bsv2DbLinesTest, NotificationLines) {
  Table t = TwoServices();
  for (Bsv2GattDbEntry& e : t.entries) e.conn_id = 3;
  const UINT8 value[] = {0x01, 0x02};
  const tBTA_GATTC_CHAR_ID second_service_char = t.entries[5].char_id;
  tBTA_GATTC_CHAR_ID other = second_service_char;
  other.char_id.inst_id = 1;
  tBTA_GATTC_CHAR_ID wrong_service = t.entries[1].char_id;
  wrong_service.srvc_id.is_primary = 0;
  const Bsv2GattDbEntry* table = t.entries.data();
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 3, second_service_char, value, 2), "::LHB::0000 HANDLE:0005 0102");
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 3, t.entries[1].char_id, value, 0), "::LHB::0000 HANDLE:0001 ");
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 4, second_service_char, value, 2), "");
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 3, other, value, 2), "");
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 3, wrong_service, value, 2), "");
  EXPECT_EQ(Bsv2NotificationLine(table, 0, 3, second_service_char, value, 2), "");
  // At most 256 bytes of the value are shown.
  std::vector<UINT8> longer(300, 0xAB);
  EXPECT_EQ(Bsv2NotificationLine(table, t.count(), 3, second_service_char, longer.data(), 300).size(),
            std::string("::LHB::0000 HANDLE:0005 ").size() + 512);
}

}  // namespace
