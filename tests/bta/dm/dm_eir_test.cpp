// The extended inquiry response the device manager builds: the exact 240 bytes it hands to BTM for
// names, service UUIDs, custom UUIDs and configured fields; and the two readers of inquiry results'
// EIR data.
#include "bta/dm/bta_dm_disc.h"
#include "stack/btu/hcimsgs.h"
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

std::vector<UINT8> g_eir;  // the last EIR written
int g_writes;
std::string g_name;

// BTM's 16-bit UUIDs in the order of its service mask.
const UINT16 kBtmUuids[] = {0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x110A, 0x110B,
                            0x110C, 0x110E, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
                            0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x112D, 0x112E, 0x112F, 0x1130,
                            0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402, 0x113B};

std::vector<UINT8> Bytes(std::initializer_list<int> l) {
  std::vector<UINT8> v;
  for (int b : l) v.push_back(static_cast<UINT8>(b));
  v.resize(HCIC_EIR_DATA_LEN, 0);
  return v;
}

class DmEirTest : public DmFixture {
 protected:
  void Fakes() override {
    g_eir.clear();
    g_writes = 0;
    g_name = "DEV";
    bta_dm_disc_lower.BTM_ReadLocalDeviceName = [](char** p) {
      *p = const_cast<char*>(g_name.c_str());
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_disc_lower.BTM_WriteEIR = [](BT_HDR* p_buf) {
      const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + HCIC_EIR_DATA_OFFSET;
      g_eir.assign(p, p + HCIC_EIR_DATA_LEN);
      ++g_writes;
      GKI_freebuf(p_buf);
      return UINT8{BTM_SUCCESS};
    };
  }
  // Leaves the service mask with exactly these UUIDs and returns the EIR that follows.
  void Services(std::vector<UINT16> uuids) {
    InBtu([&] {
      for (UINT16 u : kBtmUuids) bta_sys_eir_remove_uuid(u);
      for (UINT16 u : uuids) bta_sys_eir_add_uuid(u);
    });
  }
  void Custom(const tBT_UUID& u, bool add) {
    OnApp([&] { add ? BTA_DmEirAddUUID(&u) : BTA_DmEirRemoveUUID(&u); });
    Settle();
  }
};

tBT_UUID Uuid128(UINT8 first) {
  tBT_UUID u = {};
  u.len = 16;
  for (int i = 0; i < 16; ++i) u.uu.uuid128[i] = static_cast<UINT8>(first + i);
  return u;
}

TEST_F(DmEirTest, NameAndRegisteredServicesInMaskOrderThenEmptyListsAndAZero) {
  Enable();
  Services({0x1200, 0x1131});
  EXPECT_EQ(g_eir, Bytes({0x04, 0x09, 'D', 'E', 'V', 0x05, 0x03, 0x31, 0x11, 0x00, 0x12, 0x01, 0x05, 0x01, 0x07, 0x00}));
  EXPECT_EQ(TraceRecorder::Count("Adding UUID=0x1131 into EIR", BTA_TRACE_TYPE_EVENT), 1);
  // Setting the name rebuilds it with the new name.
  OnApp([] { BTA_DmSetDeviceName("XY"); });
  Settle();
  EXPECT_EQ(g_eir, Bytes({0x03, 0x09, 'X', 'Y', 0x05, 0x03, 0x31, 0x11, 0x00, 0x12, 0x01, 0x05, 0x01, 0x07, 0x00}));
}

TEST_F(DmEirTest, ALongNameIsShortenedOnlyWhenTheUuidsNeedTheRoom) {
  Enable();
  g_name = std::string(150, 'n');
  Services(std::vector<UINT16>(std::begin(kBtmUuids), std::end(kBtmUuids)));
  ASSERT_EQ(g_eir.size(), 240u);
  EXPECT_EQ(g_eir[0], 51);
  EXPECT_EQ(g_eir[1], 0x08);
  EXPECT_EQ(g_eir[52], 42 * 2 + 1);
  EXPECT_EQ(g_eir[53], 0x03);
  EXPECT_GE(TraceRecorder::Count("BTA EIR: local name is shortened", BTA_TRACE_TYPE_WARNING), 1);
  Services(std::vector<UINT16>(kBtmUuids, kBtmUuids + 10));
  EXPECT_EQ(g_eir[0], 151);
  EXPECT_EQ(g_eir[1], 0x09);
  EXPECT_EQ(g_eir[152], 10 * 2 + 1);
  EXPECT_EQ(g_eir[153], 0x03);
  // A minimum length that keeps a 245-byte name whole still ends the field inside the 240 bytes.
  static tBTA_DM_EIR_CONF cfg = {};
  cfg.bta_dm_eir_min_name_len = 250;
  cfg.uuid_mask[0] = cfg.uuid_mask[1] = 0xFFFFFFFF;
  g_name = std::string(245, 'm');
  OnApp([] { BTA_DmSetEIRConfig(&cfg); });
  Settle();
  EXPECT_EQ(g_eir[0], 239);
  EXPECT_EQ(g_eir[1], 0x09);
  EXPECT_EQ(g_eir[239], 'm');
}

TEST_F(DmEirTest, CustomUuidsAndTheConfiguredFieldsInTheirOrder) {
  Enable();
  Services({0x1131});
  const tBT_UUID u128 = Uuid128(0x00);
  tBT_UUID u16 = {};
  u16.len = 2;
  u16.uu.uuid16 = 0x180F;
  tBT_UUID u32 = {};
  u32.len = 4;
  u32.uu.uuid32 = 0x12345678;
  Custom(u128, true);
  Custom(u16, true);
  Custom(u32, true);
  static UINT8 flags[] = {0x06};
  static UINT8 manuf[] = {0x4C, 0x00};
  static INT8 power = -4;
  static UINT8 raw[] = {0x03, 0x19, 0xC1, 0x03};
  static tBTA_DM_EIR_CONF cfg = {};
  cfg.bta_dm_eir_min_name_len = 50;
  cfg.uuid_mask[0] = cfg.uuid_mask[1] = 0xFFFFFFFF;
  cfg.bta_dm_eir_inq_tx_power = &power;
  cfg.bta_dm_eir_flag_len = 1;
  cfg.bta_dm_eir_flags = flags;
  cfg.bta_dm_eir_manufac_spec_len = 2;
  cfg.bta_dm_eir_manufac_spec = manuf;
  cfg.bta_dm_eir_additional_len = sizeof(raw);
  cfg.bta_dm_eir_additional = raw;
  OnApp([] { BTA_DmSetEIRConfig(&cfg); });
  Settle();
  EXPECT_EQ(g_eir, Bytes({0x04, 0x09, 'D',  'E',  'V',  0x05, 0x03, 0x31, 0x11, 0x0F, 0x18, 0x05, 0x05, 0x78, 0x56,
                          0x34, 0x12, 0x11, 0x07, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05,
                          0x04, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01, 0x06, 0x03, 0xFF, 0x4C, 0x00, 0x02, 0x0A, 0xFC,
                          0x03, 0x19, 0xC1, 0x03, 0x00}));

  // Raw fields that do not fit are left out.
  static UINT8 big[250] = {};
  cfg.bta_dm_eir_additional_len = sizeof(big);
  cfg.bta_dm_eir_additional = big;
  OnApp([] { BTA_DmSetEIRConfig(&cfg); });
  Settle();
  EXPECT_EQ(TraceRecorder::Count("Not enough space to write Additional EIR field(s)", BTA_TRACE_TYPE_ERROR), 1);
  EXPECT_EQ(g_eir[45], 0x00);  // where the raw fields would have begun

  // The table: a second add of the same UUID and a ninth entry are refused; removal frees an entry.
  Custom(u128, true);
  EXPECT_EQ(TraceRecorder::Count("UUID is already added for EIR", BTA_TRACE_TYPE_ERROR), 1);
  for (UINT8 i = 1; i <= 5; ++i) Custom(Uuid128(static_cast<UINT8>(0x20 * i)), true);
  const int writes = g_writes;
  Custom(Uuid128(0xE0), true);
  EXPECT_EQ(TraceRecorder::Count("No space to add UUID for EIR", BTA_TRACE_TYPE_ERROR), 1);
  Custom(Uuid128(0xF0), false);
  EXPECT_EQ(TraceRecorder::Count("UUID is not found for EIR", BTA_TRACE_TYPE_ERROR), 1);
  EXPECT_EQ(g_writes, writes);
  Custom(u128, false);
  Custom(Uuid128(0xE0), true);
  EXPECT_EQ(g_writes, writes + 2);
  // A length other than 2, 4 or 16 is never stored.
  tBT_UUID odd = u128;
  odd.len = 3;
  Custom(odd, true);
  EXPECT_EQ(g_writes, writes + 2);
}

TEST_F(DmEirTest, TheFilterKeepsItsUuidsOutAndTheirRemovalWritesNothing) {
  Enable();
  Services({0x1131, 0x1101});
  static tBTA_DM_EIR_CONF cfg = {};
  cfg.bta_dm_eir_min_name_len = 50;
  cfg.uuid_mask[0] = 0xFFFFFFFF;
  cfg.uuid_mask[1] = ~(1u << (33 - 32));  // 0x1131 is bit 33 of BTM's mask
  OnApp([] { BTA_DmSetEIRConfig(&cfg); });
  Settle();
  const int writes = g_writes;
  InBtu([] { bta_sys_eir_remove_uuid(0x1131); });
  EXPECT_EQ(g_writes, writes);
  InBtu([] { bta_sys_eir_remove_uuid(0x1101); });
  EXPECT_EQ(g_writes, writes + 1);
  EXPECT_EQ(g_eir, Bytes({0x04, 0x09, 'D', 'E', 'V', 0x03, 0x03, 0x31, 0x11, 0x01, 0x05, 0x01, 0x07, 0x00}));
}

TEST(DmEirReadTest, ServicesAndFieldsOfAnInquiryResultsEir) {
  struct Case {
    std::vector<UINT8> eir;
    UINT32 services;
  };
  const Case cases[] = {
      {{0x03, 0x03, 0x31, 0x11}, 1u << 5},
      {{0x07, 0x02, 0x01, 0x11, 0x08, 0x11, 0x00, 0x12}, (1u << 1) | (1u << 5) | 1u},
      {{0x03, 0x03, 0x07, 0x00}, 1u << 30},
      {{0x05, 0x09, 'N', 'A', 'M', 'E'}, 0},
      {{0xFF, 0x03, 0x31, 0x11}, 0},  // a field longer than the data
  };
  for (const Case& c : cases) {
    std::vector<UINT8> eir = c.eir;
    eir.resize(HCIC_EIR_DATA_LEN, 0);
    UINT32 services = 0;
    BTA_GetEirService(eir.data(), &services);
    EXPECT_EQ(services, c.services);
  }
  std::vector<UINT8> eir = {0x03, 0x03, 0x31, 0x11, 0x05, 0x09, 'N', 'A', 'M', 'E'};
  eir.resize(HCIC_EIR_DATA_LEN, 0);
  UINT8 len = 0;
  const UINT8* p = BTA_CheckEirData(eir.data(), 0x09, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), len), "NAME");
  EXPECT_EQ(BTA_CheckEirData(eir.data(), 0x08, &len), nullptr);
}

}  // namespace
}  // namespace btatest
