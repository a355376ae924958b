// The settings client against recording stack calls: what it writes and to which link, and the
// records its callback gets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/phone/ancs_client.h"
#include "services/phone/rux_client.h"

namespace {

using Bytes = std::vector<UINT8>;

// The one address the find_peer stub answers for; a call with a different address gets false,
// which plays the unknown link.
const BD_ADDR kPhone = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr UINT16 kConnId = 7;

// One text per recorded stack call, in call order, so comparing a single vector checks link, type,
// authentication, bytes and sequence together.
std::vector<std::string> g_calls;
std::vector<Bytes> g_records;
tBTAPP_GATTC_SVC_REC g_rec;
UINT16 g_conn_id = kConnId;

// Two upper-case digits per byte with a space between bytes: {1, 0} gives "01 00". The four chars
// of b hold the space, the digits and the terminator.
std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// The length selects which member of the UUID union counts, so a row can later set it to 2 and
// leave the 16 bytes as they were.
tBTA_GATT_ID Id128(const UINT8* uuid) {
  tBTA_GATT_ID id{};
  id.uuid.len = 16;
  std::memcpy(id.uuid.uu.uuid128, uuid, 16);
  return id;
}

// A record starts with its length, low byte first and not counting these two bytes: 01 00 09 is
// stored as {9}.
void OnRecord(const UINT8* p) {
  const size_t n = p[0] | (p[1] << 8);
  g_records.emplace_back(p + 2, p + 2 + n);
}

class RuxClientTest : public ::testing::Test {
 protected:
  // The configuration test also calls this by hand between its rows, so it has to rebuild all the
  // state a row may have changed.
  void SetUp() override {
    ancs_client_reset_calls();
    ruxs_reset_calls();
    g_calls.clear();
    g_records.clear();
    g_conn_id = kConnId;
    g_rec = tBTAPP_GATTC_SVC_REC{};
    g_rec.srvc_id.id = Id128(kRuxsServiceUuid);
    g_rec.chars[RUXS_CHAR_SETTINGS].char_id = Id128(kRuxsSettingsUuid);
    // Copies g_rec and g_conn_id at the time of the call, so a change made after SetUp still
    // reaches the client.
    ruxs_calls.find_peer = [](const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec) {
      if (bdaddr_cmp(bda, kPhone) != 0) return false;
      *conn_id = g_conn_id;
      *rec = g_rec;
      return true;
    };
    ruxs_calls.configure_mtu = [](UINT16 conn_id, UINT16 mtu) {
      g_calls.push_back("mtu " + std::to_string(conn_id) + " " + std::to_string(mtu));
    };
    // The descriptor's UUID is printed in decimal: 0x2902 shows up as 10498 in the expected text.
    ancs_client_calls.write_descr = [](UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_id, UINT8 type,
                                       const tBTA_GATT_UNFMT* p_data, UINT8 auth) {
      g_calls.push_back("descr " + std::to_string(conn_id) + " " + std::to_string(p_id->descr_id.uuid.uu.uuid16) +
                        " type " + std::to_string(type) + " auth " + std::to_string(auth) + " [" +
                        Hex(p_data->p_value, p_data->len) + "]");
    };
    // The characteristic is not recorded, so a "value" line shows the link, options and bytes but
    // not where they were written.
    ancs_client_calls.write_value = [](UINT16 conn_id, const tBTA_GATTC_CHAR_ID*, UINT8 type, UINT16 len,
                                       const UINT8* p, UINT8 auth) {
      g_calls.push_back("value " + std::to_string(conn_id) + " type " + std::to_string(type) + " auth " +
                        std::to_string(auth) + " len " + std::to_string(len) + " [" + Hex(p, len) + "]");
    };
    // " settings" is added only when all 16 UUID bytes match, so registering for another
    // characteristic would break the expected text.
    ancs_client_calls.register_notif = [](const BD_ADDR, const tBTA_GATTC_CHAR_ID* p_id, BOOLEAN reg) -> BOOLEAN {
      g_calls.push_back(std::string("notif ") + (reg ? "on" : "off") +
                        (std::memcmp(p_id->char_id.uuid.uu.uuid128, kRuxsSettingsUuid, 16) == 0 ? " settings" : ""));
      return TRUE;
    };
    btapp_ruxs_info_register(OnRecord);
  }
  void TearDown() override {
    btapp_ruxs_info_register(nullptr);
    ancs_client_reset_calls();
    ruxs_reset_calls();
  }
};

// Notifications on: 01 00 with authentication 1, only on the settings service of a known link.
TEST_F(RuxClientTest, ConfigureWritesOnlyOnTheSettingsService) {
  btapp_ruxs_cfg(kPhone);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"descr 7 10498 type 2 auth 1 [01 00]", "notif on settings"}));
  struct Row {
    const char* what;
    std::function<void()> change;
  } rows[] = {
      {"the notification service's UUID (ends in 00D0)", [] { g_rec.srvc_id.id.uuid.uu.uuid128[0] = 0xD0; }},
      {"another settings characteristic", [] { g_rec.chars[RUXS_CHAR_SETTINGS].char_id.uuid.uu.uuid128[15] ^= 1; }},
      {"a 16-bit service UUID", [] { g_rec.srvc_id.id.uuid.len = 2; }},
      {"no characteristic found", [] { g_rec.chars[RUXS_CHAR_SETTINGS] = tBTA_GATTC_CHAR_ID{}; }},
      {"no usable connection", [] { g_conn_id = 0xFFFF; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Undoes the previous row's change and empties g_calls before the next one.
    SetUp();
    row.change();
    btapp_ruxs_cfg(kPhone);
    btapp_ruxs_config_mtu(kPhone, 143);
    // The MTU request does not depend on the service or characteristic, so it is the one call left
    // in the first four rows; connection 0xFFFF stops that one too.
    EXPECT_EQ(g_calls.size(), row.what == std::string("no usable connection") ? 0u : 1u);
    if (!g_calls.empty()) EXPECT_EQ(g_calls[0], "mtu 7 143");
  }
  const BD_ADDR other = {1, 2, 3, 4, 5, 6};
  // The last row left g_conn_id at 0xFFFF. Without this reset the empty list could come from the
  // connection instead of the unknown address.
  SetUp();
  btapp_ruxs_cfg(other);
  btapp_ruxs_write_value(other, reinterpret_cast<const UINT8*>("x"), 1);
  EXPECT_TRUE(g_calls.empty());
}

// Values of up to 255 bytes are written whole with authentication 1; longer ones not at all.
TEST_F(RuxClientTest, ValueWrites) {
  const Bytes v255(255, 0x41);
  btapp_ruxs_write_value(kPhone, v255.data(), v255.size());
  const Bytes v256(256, 0x41);
  btapp_ruxs_write_value(kPhone, v256.data(), v256.size());
  ASSERT_EQ(g_calls.size(), 1u);
  // The first 32 characters end just after the first hex digit, which avoids spelling out 255
  // bytes.
  EXPECT_EQ(g_calls[0].substr(0, 32), "value 7 type 2 auth 1 len 255 [4");
}

// Write completions on the settings characteristic (descriptor or value) give {1, 9}; its
// notifications give their bytes (a 140-byte value whole, longer ones cut to 254); others nothing.
TEST_F(RuxClientTest, CompletionsAndValuesReachTheCallback) {
  tBTA_GATTC_WRITE w{};
  w.char_id = g_rec.chars[RUXS_CHAR_SETTINGS].char_id;
  btapp_ruxs_write_cmpl(&g_rec, &w);
  w.descr_type.uuid.len = 2;
  w.descr_type.uuid.uu.uuid16 = 0x2902;
  btapp_ruxs_write_cmpl(&g_rec, &w);
  // One flipped UUID bit makes this a different characteristic, so three completions leave two
  // records.
  w.char_id.uuid.uu.uuid128[3] ^= 1;
  btapp_ruxs_write_cmpl(&g_rec, &w);
  EXPECT_EQ(g_records, (std::vector<Bytes>{{9}, {9}}));
  g_records.clear();

  tBTA_GATTC_NOTIFY n{};
  n.char_id.char_id = g_rec.chars[RUXS_CHAR_SETTINGS].char_id;
  for (size_t len : {1u, 140u, 254u, 300u}) {
    n.len = static_cast<UINT16>(len);
    // Byte i holds i + 1, so index 139 must read 140; past index 254 the values wrap to 0.
    for (size_t i = 0; i < len; ++i) n.value[i] = static_cast<UINT8>(i + 1);
    EXPECT_TRUE(btapp_ruxs_process_char_indicate(kConnId, &g_rec, &n));
  }
  ASSERT_EQ(g_records.size(), 4u);
  EXPECT_EQ(g_records[0], Bytes{1});
  EXPECT_EQ(g_records[1].size(), 140u);
  EXPECT_EQ(g_records[1][139], 140);
  EXPECT_EQ(g_records[2].size(), 254u);
  EXPECT_EQ(g_records[3].size(), 254u);
  n.char_id.char_id.uuid.uu.uuid128[0] ^= 1;
  EXPECT_FALSE(btapp_ruxs_process_char_indicate(kConnId, &g_rec, &n));
  EXPECT_EQ(g_records.size(), 4u);
  // No callback registered: nothing is handed on.
  btapp_ruxs_info_register(nullptr);
  // Puts the matching UUID back, so the missing callback is the only reason left for the record
  // count to stay at 4.
  w.char_id = g_rec.chars[RUXS_CHAR_SETTINGS].char_id;
  btapp_ruxs_write_cmpl(&g_rec, &w);
  EXPECT_EQ(g_records.size(), 4u);
}

}  // namespace
