// The Find Me target's servers against recording BTA GATT server calls: the Immediate Alert
// server's registration, service build, use count and answers to reads and writes, and the TX
// Power application's registration; events are scripted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using blertest::InstallRecorder;
using V = std::vector<std::string>;

constexpr tGATT_IF kServerIf = 5;
constexpr UINT16 kServiceId = 40;
constexpr UINT16 kLevelHandle = 42;

class FindMeServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btapp_immediate_alert_cb = {};
    btapp_tx_power_cb = {};
    g_calls.clear();
    InstallRecorder();
  }
  void TearDown() override { btapp_gatts_reset_calls(); }

  static void Event(tBTA_GATTS_CBACK* p_cback, UINT8 event, tBTA_GATTS data) { p_cback(event, &data); }
  // Registered, created, the level's handle known.
  static void Started() {
    btapp_findme_target_init();
    tBTA_GATTS d{};
    d.reg_oper = {kServerIf, BTA_GATTS_OK};
    Event(btapp_immediate_alert_cback, BTA_GATTS_REG_EVT, d);
    d.create = {kServerIf, kServiceId, BTA_GATTS_OK};
    Event(btapp_immediate_alert_cback, BTA_GATTS_CREATE_EVT, d);
    d.add_result = {kServerIf, kServiceId, kLevelHandle, BTA_GATTS_OK};
    Event(btapp_immediate_alert_cback, BTA_GATTS_ADD_CHAR_EVT, d);
  }
};

TEST_F(FindMeServersTest, TheFirstUserRegistersAndBuildsTheServiceTheLastStopsIt) {
  Started();
  EXPECT_EQ(g_calls, (V{"register 0x1802", "create 5 0x1802 inst 0 handles 3 primary 1",
                        "char 40 0x2a06 perm 0x10 prop 0x04", "start 40 3"}));
  EXPECT_EQ(btapp_immediate_alert_cb.alert_level_handle, kLevelHandle);
  g_calls.clear();
  // A second user (the reporter beside Find Me) only counts; the server runs until both left.
  btapp_immediate_alert_init();
  btapp_immediate_alert_disable();
  EXPECT_EQ(g_calls, V{});
  btapp_immediate_alert_disable();
  EXPECT_EQ(g_calls, (V{"stop 40", "deregister 5"}));
  // A second init while the first registration is on its way registers once.
  btapp_immediate_alert_cb = {};
  g_calls.clear();
  btapp_immediate_alert_init();
  btapp_immediate_alert_init();
  EXPECT_EQ(g_calls, V{"register 0x1802"});
  EXPECT_EQ(btapp_immediate_alert_cb.use_count, 2);
}

TEST_F(FindMeServersTest, TheAlertLevelIsWrittenWithoutResponseOnlyAndNeverRead) {
  struct Row {
    const char* name;
    UINT8 event;
    UINT16 handle;
    UINT16 len;
    BOOLEAN need_rsp;
    BOOLEAN is_prep;
    V want;
    UINT8 level;
  };
  const Row rows[] = {
      {"write command", BTA_GATTS_WRITE_EVT, kLevelHandle, 1, FALSE, FALSE, {}, 2},
      {"two bytes ignored", BTA_GATTS_WRITE_EVT, kLevelHandle, 2, FALSE, FALSE, {}, 0},
      {"write request", BTA_GATTS_WRITE_EVT, kLevelHandle, 1, TRUE, FALSE, {"rsp conn 3 trans 9 status 0x06"}, 0},
      {"prepared write", BTA_GATTS_WRITE_EVT, kLevelHandle, 1, TRUE, TRUE, {"rsp conn 3 trans 9 status 0x06"}, 0},
      {"another handle", BTA_GATTS_WRITE_EVT, 7, 1, TRUE, FALSE, {"rsp conn 3 trans 9 status 0x01"}, 0},
      {"read of the level", BTA_GATTS_READ_EVT, kLevelHandle, 0, FALSE, FALSE, {"rsp conn 3 trans 9 status 0x02"}, 0},
      {"read of another", BTA_GATTS_READ_EVT, 7, 0, FALSE, FALSE, {"rsp conn 3 trans 9 status 0x0a"}, 0},
      {"execute", BTA_GATTS_EXEC_WRITE_EVT, 0, 0, FALSE, FALSE, {"rsp conn 3 trans 9 status 0x00"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Started();
    g_calls.clear();
    tGATTS_DATA req{};
    if (row.event == BTA_GATTS_READ_EVT) {
      req.read_req.handle = row.handle;
    } else if (row.event == BTA_GATTS_WRITE_EVT) {
      req.write_req.handle = row.handle;
      req.write_req.len = row.len;
      req.write_req.value[0] = 2;
      req.write_req.value[1] = 1;
      req.write_req.need_rsp = row.need_rsp;
      req.write_req.is_prep = row.is_prep;
    } else {
      req.exec_write = 1;
    }
    tBTA_GATTS d{};
    d.req_data.conn_id = 3;
    d.req_data.trans_id = 9;
    d.req_data.p_data = &req;
    Event(btapp_immediate_alert_cback, row.event, d);
    EXPECT_EQ(g_calls, row.want);
    EXPECT_EQ(btapp_immediate_alert_cb.alert_level, row.level);
  }
}

TEST_F(FindMeServersTest, TheTxPowerApplicationRegistersOnceWithoutAService) {
  btapp_tx_power_init();
  tBTA_GATTS d{};
  d.reg_oper = {6, BTA_GATTS_OK};
  Event(btapp_tx_power_cback, BTA_GATTS_REG_EVT, d);
  btapp_tx_power_init();
  EXPECT_EQ(g_calls, V{"register 0x1804"});
  EXPECT_TRUE(btapp_tx_power_cb.registered);
  EXPECT_EQ(btapp_tx_power_cb.server_if, 6);
}

// The answer every server sends a value with: at most an attribute's length is copied; a longer
// value is refused and the request still answered.
TEST_F(FindMeServersTest, AnAnsweredValueNeverExceedsAnAttributesLength) {
  static UINT8 value[GATT_MAX_ATTR_LEN + 1] = {7};
  EXPECT_TRUE(btapp_gatts_answer_value(3, 9, 42, value, GATT_MAX_ATTR_LEN));
  EXPECT_FALSE(btapp_gatts_answer_value(3, 10, 42, value, GATT_MAX_ATTR_LEN + 1));
  EXPECT_EQ(g_calls, (V{"rsp conn 3 trans 9 status 0x00 value 42/0/600/7", "rsp conn 3 trans 10 status 0x81"}));
}

}  // namespace
