// The proximity reporter against recording BTA calls: its advertising and visibility, the three
// servers it starts, and its stop beside a Find Me target that keeps the Immediate Alert server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "gki/gki.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using V = std::vector<std::string>;

// Serves characteristic and descriptor results alike, as both events carry add_result.
void Added(tBTA_GATTS_CBACK* p_cback, UINT8 event, tGATT_IF server_if, UINT16 service, UINT16 attr) {
  tBTA_GATTS d{};
  d.add_result = {server_if, service, attr, BTA_GATTS_OK};
  p_cback(event, &d);
}

// Answers a server's registration and the service creation that follows. The interface must come
// first, because the create call is made with it.
void Registered(tBTA_GATTS_CBACK* p_cback, tGATT_IF server_if, UINT16 service) {
  tBTA_GATTS d{};
  d.reg_oper = {server_if, BTA_GATTS_OK};
  p_cback(BTA_GATTS_REG_EVT, &d);
  d.create = {server_if, service, BTA_GATTS_OK};
  p_cback(BTA_GATTS_CREATE_EVT, &d);
}

class ProxReporterTest : public ::testing::Test {
 protected:
  // GKI is set up once for the suite and not again before each test.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    btapp_immediate_alert_cb = {};
    btapp_linkloss_cb = {};
    btapp_tx_power_cb = {};
    g_calls.clear();
    blertest::InstallRecorder();
  }
  void TearDown() override { btapp_gatts_reset_calls(); }
};

TEST_F(ProxReporterTest, TheReporterAdvertisesItsServicesAndLeavesTheFindMeTargetRunning) {
  // The Find Me target runs the Immediate Alert server; the TX power application is registered.
  btapp_findme_target_init();
  Registered(btapp_immediate_alert_cback, 2, 30);
  btapp_tx_power_init();
  tBTA_GATTS d{};
  // Interface 6 is known before the reporter starts, so the reporter can create its TX power
  // service at once.
  d.reg_oper = {6, BTA_GATTS_OK};
  btapp_tx_power_cback(BTA_GATTS_REG_EVT, &d);
  g_calls.clear();

  btapp_prox_reporter_enable();
  // Only the Link Loss server registers here. The Immediate Alert server already runs and just
  // gains a user, and the TX power application goes straight to creating its service on interface
  // 6.
  EXPECT_EQ(g_calls, (V{"adv params 0x100 0x1000", "adv config 0x43 flag 0x02 services 1803 1804 1802",
                        "visibility 0x0202 0x0101 pairable 1 filter 0", "register 0x1803",
                        "create 6 0x1804 inst 0 handles 5 primary 1"}));
  EXPECT_EQ(btapp_immediate_alert_cb.use_count, 2);
  btapp_prox_adv_cfg_done(0);
  Registered(btapp_linkloss_cback, 7, 50);
  // Walks the TX Power service through the rest of its build: created as 60, characteristic 62,
  // descriptor 63, then started. The disable below needs the service id from these events to stop
  // and delete it.
  d.create = {6, 60, BTA_GATTS_OK};
  btapp_tx_power_cback(BTA_GATTS_CREATE_EVT, &d);
  Added(btapp_tx_power_cback, BTA_GATTS_ADD_CHAR_EVT, 6, 60, 62);
  Added(btapp_tx_power_cback, BTA_GATTS_ADD_CHAR_DESCR_EVT, 6, 60, 63);
  d.srvc_oper = {6, 60, BTA_GATTS_OK};
  btapp_tx_power_cback(BTA_GATTS_START_EVT, &d);
  EXPECT_EQ(btapp_prox_reporter_cb.tx_power_inst, 0);

  g_calls.clear();
  btapp_prox_reporter_disable();
  // Each server ends differently. Link Loss deregisters, TX Power loses its service but keeps
  // interface 6, and Immediate Alert leaves no line, as its count only drops from 2 to 1. The
  // visibility values lose their high byte, 0x0202 becoming 0x0002, and keep the low one.
  EXPECT_EQ(g_calls, (V{"deregister 7", "stop 60", "delete 60", "visibility 0x0002 0x0001 pairable 1 filter 0"}));
  EXPECT_EQ(btapp_immediate_alert_cb.use_count, 1);
  EXPECT_TRUE(btapp_immediate_alert_cb.registered);
}

}  // namespace
