// The proximity monitor and the Find Me locator inside the GATT client profile engine, fed with the
// stack's client events and RSSI results, with what they ask of the stack recorded: the path-loss
// check, the RSSI-monitor alerts, the level writes and the engine users.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/ble/btapp_prox_monitor.h"
#include "app/devdb/btui_devdb.h"
#include "os/clock.h"

namespace {

using V = std::vector<std::string>;

constexpr UINT8 kClientIf = 3;
// Printed in decimal by the recording calls, so it shows up as 259 in the expected lines.
constexpr UINT16 kConn = 0x0103;
const BD_ADDR kPeer = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};
// Differs from kPeer only in the last byte, the one the RSSI calls record. No test opens a link to
// it.
const BD_ADDR kStranger = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x09};

// One log for the engine's calls and the proximity calls, so their order relative to each other is
// checked too.
V g_asked;
void Ask(const std::string& s) { g_asked.push_back(s); }

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
// Zeroing first leaves the fields not set here at zero, so two calls with the same UUID name the
// same service. A read or notification built later thus matches the service reported as found.
tBTA_GATT_SRVC_ID Srvc(UINT16 uuid) {
  tBTA_GATT_SRVC_ID id;
  std::memset(&id, 0, sizeof(id));
  id.id.uuid = U16(uuid);
  id.is_primary = TRUE;
  return id;
}

// Delivers one client event to the engine: zeroed data, the fields the caller fills in, then the
// callback. All of it happens before the return, so fill may capture locals by reference and store
// pointers to them.
void Deliver(UINT8 event, const std::function<void(tBTA_GATTC&)>& fill) {
  tBTA_GATTC data;
  std::memset(&data, 0, sizeof(data));
  fill(data);
  btapp_gattc_profile_cback(event, &data);
}

// Names a characteristic by service and own UUID, as in 1802/2a06 for the alert level of the
// Immediate Alert service.
std::string CharOf(const tBTA_GATTC_CHAR_ID* id) {
  char b[24];
  std::snprintf(b, sizeof b, "%04x/%04x", id->srvc_id.id.uuid.uu.uuid16, id->char_id.uuid.uu.uuid16);
  return b;
}

class ProxMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    btapp_prox_monitor_cb = {};
    g_asked.clear();
    tBTAPP_GATTC_PROFILE_CALLS& c = btapp_gattc_profile_calls;
    c.app_register = [](const tBT_UUID*, tBTA_GATTC_CBACK*) { Ask("engine register"); };
    c.app_deregister = [](UINT8) { Ask("engine deregister"); };
    c.search = [](UINT16, const tBT_UUID*) {};
    c.refresh = [](const BD_ADDR) {};
    // Finds whatever characteristic the engine asks for, by giving back the service and the UUID
    // of the question. Discovery therefore succeeds for each service a test reports.
    c.get_first_char = [](UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                          UINT8* prop) {
      out->srvc_id = *s;
      out->char_id.uuid = *cond;
      *prop = 0;
      return BTA_GATT_OK;
    };
    tBTAPP_PROX_CALLS& p = btapp_prox_calls;
    p.write_char = [](UINT16 conn, const tBTA_GATTC_CHAR_ID* id, UINT8 type, UINT16 len, const UINT8* v, UINT8 auth) {
      Ask("write " + std::to_string(conn) + " " + CharOf(id) + " type " + std::to_string(type) + " len " +
          std::to_string(len) + " value " + std::to_string(v[0]) + " auth " + std::to_string(auth));
    };
    p.read_char = [](UINT16 conn, const tBTA_GATTC_CHAR_ID* id, UINT8 auth) {
      Ask("read " + std::to_string(conn) + " " + CharOf(id) + " auth " + std::to_string(auth));
    };
    // Records both bytes of the configuration, so the value must have two: "1 0" turns
    // notifications on and "0 0" turns them off.
    p.write_descr = [](UINT16 conn, const tBTA_GATTC_CHAR_DESCR_ID* d, UINT8 type, const tBTA_GATT_UNFMT* v, UINT8) {
      char b[16];
      std::snprintf(b, sizeof b, "%04x", d->descr_id.uuid.uu.uuid16);
      Ask("descr " + std::to_string(conn) + " " + CharOf(&d->char_id) + " " + b + " type " + std::to_string(type) +
          " value " + std::to_string(v->p_value[0]) + " " + std::to_string(v->p_value[1]));
    };
    // Only notes the request. The result comes when a test calls Rssi, which lets it choose the
    // value and the status.
    p.read_rssi = [](const BD_ADDR a, UINT8 transport, tBTM_CMPL_CB*) -> UINT8 {
      Ask("read rssi of " + std::to_string(a[5]) + " transport " + std::to_string(transport));
      return 0;
    };
    // The signed thresholds print as numbers, since std::to_string widens INT8 to int.
    p.monitor_link_rssi = [](const BD_ADDR a, INT8 mask, INT8 low, INT8 range, INT8 high, tBTA_DM_RSSI_CBACK*) {
      Ask("monitor rssi of " + std::to_string(a[5]) + " mask " + std::to_string(mask) + " " + std::to_string(low) +
          " " + std::to_string(range) + " " + std::to_string(high));
    };
  }
  // The engine is reset while the recording calls are still in place, so anything the reset asks
  // for stays in the test. The TX power client is set to null as well, so that none carries over
  // into the next test; the real calls come back last.
  void TearDown() override {
    btapp_gattc_profile_reset();
    btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_TX_POWER, nullptr);
    btapp_gattc_profile_reset_calls();
    btapp_prox_reset_calls();
  }

  // The engine registered, a link to kPeer open with the three proximity services found.
  static void Connected() {
    // The monitor or locator must be enabled before this. The steps keep the stack's order: the
    // engine needs its client_if before a link opens, and the open event introduces the connection
    // id that the search results refer to.
    Deliver(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
    Deliver(BTA_GATTC_OPEN_EVT, [](tBTA_GATTC& d) {
      d.open.status = BTA_GATT_OK;
      d.open.conn_id = kConn;
      d.open.client_if = kClientIf;
      bdaddr_copy(d.open.remote_bda, kPeer);
    });
    for (UINT16 s : {0x1803, 0x1804, 0x1802}) {
      Deliver(BTA_GATTC_SEARCH_RES_EVT, [s](tBTA_GATTC& d) {
        d.srvc_res.conn_id = kConn;
        d.srvc_res.service_uuid = Srvc(s);
      });
    }
  }
  // Reports a finished read of the peer's TX power level. The signed level travels as one raw
  // byte, -10 as 0xF6, and the server side of the link is not involved.
  static void TxPowerRead(INT8 level) {
    UINT8 v = static_cast<UINT8>(level);
    tBTA_GATT_READ_VAL value{};
    value.unformat.len = 1;
    value.unformat.p_value = &v;
    Deliver(BTA_GATTC_READ_CHAR_EVT, [&](tBTA_GATTC& d) {
      d.read.status = BTA_GATT_OK;
      d.read.conn_id = kConn;
      d.read.srvc_id = Srvc(0x1804);
      d.read.char_id.uuid = U16(0x2A07);
      d.read.p_value = &value;
    });
  }
  // Hands in the result of an RSSI read directly; it is matched to a link by the address, as there
  // is no connection id in it.
  static void Rssi(const BD_ADDR peer, UINT8 status, INT8 rssi) {
    tBTM_RSSI_RESULTS r{};
    r.status = status;
    r.rssi = rssi;
    bdaddr_copy(r.rem_bda, peer);
    btapp_prox_rssi_cback(&r);
  }
};

// The start of an Immediate Alert write on kConn; a row adds the level and " auth 0".
constexpr const char* kIaWrite = "write 259 1802/2a06 type 1 len 1 value ";

TEST_F(ProxMonitorTest, PathLossAndRssiAlertsWriteTheImmediateAlertLevel) {
  btapp_prox_monitor_enable();
  Connected();
  // The link's RSSI monitor is armed when it opens: thresholds 186, 206 and 226 as signed dBm.
  EXPECT_EQ(g_asked, (V{"engine register", "monitor rssi of 2 mask 7 -70 -50 -30"}));
  // The TX power level read leads to an RSSI read on LE.
  g_asked.clear();
  // This level of 4 stays with the link and is what the RSSI rows below are measured against.
  TxPowerRead(4);
  EXPECT_EQ(g_asked, V{"read rssi of 2 transport 2"});

  struct Row {
    const char* name;
    std::function<void()> event;
    V want;
  };
  // Path loss is the TX power level minus the RSSI: 4 - -52 is 56 and raises the mild alert, 4 -
  // -51 is 55 and does not. The failed read and the stranger both come with -90, a loss of 94, so
  // their silence is due to the status and the missing link and not to the value. The monitor's
  // alert types 0, 1 and 2 become levels 0, 1 and 2.
  const Row rows[] = {
      {"loss 56 is over 55", [] { Rssi(kPeer, 0, -52); }, {std::string(kIaWrite) + "1 auth 0"}},
      {"loss 55 is not", [] { Rssi(kPeer, 0, -51); }, {}},
      {"a failed RSSI read", [] { Rssi(kPeer, 1, -90); }, {}},
      {"a peer without a link", [] { Rssi(kStranger, 0, -90); }, {}},
      {"in range", [] { btapp_prox_rssi_alert_cback(kPeer, 0, -40); }, {std::string(kIaWrite) + "0 auth 0"}},
      {"low", [] { btapp_prox_rssi_alert_cback(kPeer, 1, -72); }, {std::string(kIaWrite) + "1 auth 0"}},
      {"alarm low", [] { btapp_prox_rssi_alert_cback(kPeer, 2, -90); }, {std::string(kIaWrite) + "2 auth 0"}},
      {"high only logs", [] { btapp_prox_rssi_alert_cback(kPeer, 3, -20); }, {}},
  };
  // The rows share one link and run in order; only the log is cleared between them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_asked.clear();
    row.event();
    EXPECT_EQ(g_asked, row.want);
  }
  // A notified level is checked too (here a weaker transmitter: -10 - -52 is not over 55).
  g_asked.clear();
  Deliver(BTA_GATTC_NOTIF_EVT, [](tBTA_GATTC& d) {
    d.notify.conn_id = kConn;
    d.notify.char_id.srvc_id = Srvc(0x1804);
    d.notify.char_id.char_id.uuid = U16(0x2A07);
    d.notify.len = 1;
    d.notify.value[0] = static_cast<UINT8>(-10);
  });
  EXPECT_EQ(g_asked, V{"read rssi of 2 transport 2"});
  g_asked.clear();
  // The same RSSI raised an alert in the first row. Now the loss is 42, which shows that the
  // notified level replaced the one read earlier.
  Rssi(kPeer, 0, -52);
  EXPECT_EQ(g_asked, V{});
}

TEST_F(ProxMonitorTest, LevelWritesReadsAndTheNotifyToggleGoToThePeersCharacteristics) {
  btapp_findme_locator_enable();
  Connected();
  g_asked.clear();
  // The two level writes differ in type: the link loss level goes out as type 2 and the immediate
  // alert as type 1.
  btapp_prox_write_ll_level(kPeer, BTAPP_ALERT_HIGH);
  btapp_immediate_alert_write_level(kPeer, BTAPP_ALERT_MILD);
  btapp_prox_read_tx_power(kPeer);
  // Each call flips the state kept for the link, so the first writes a configuration of 1 and the
  // second a 0.
  btapp_prox_toggle_tx_notify(kPeer);
  btapp_prox_toggle_tx_notify(kPeer);
  EXPECT_EQ(g_asked, (V{"write 259 1803/2a06 type 2 len 1 value 2 auth 0", std::string(kIaWrite) + "1 auth 0",
                        "read 259 1804/2a07 auth 0", "descr 259 1804/2a07 2902 type 1 value 1 0",
                        "descr 259 1804/2a07 2902 type 1 value 0 0"}));
  // The link's record keeps the level last written to each service.
  const tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(kPeer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ll_alert_level, BTAPP_ALERT_HIGH);
  EXPECT_EQ(p->ia_alert_level, BTAPP_ALERT_MILD);
  // Without the monitor no RSSI monitor is armed and a level read leads nowhere.
  TxPowerRead(4);
  // Nothing for a peer without a link.
  btapp_immediate_alert_write_level(kStranger, BTAPP_ALERT_HIGH);
  btapp_prox_write_ll_level(kStranger, BTAPP_ALERT_HIGH);
  btapp_prox_read_tx_power(kStranger);
  btapp_prox_toggle_tx_notify(kStranger);
  // Still the five lines compared above, so neither the level read nor the calls for the stranger
  // asked for anything.
  EXPECT_EQ(g_asked.size(), 5u);
}

TEST_F(ProxMonitorTest, MonitorAndLocatorEachHoldOneEngineUser) {
  btapp_prox_monitor_enable();
  Deliver(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  // Enabling the monitor twice counts once, so with the locator there are two users and a single
  // registration.
  btapp_prox_monitor_enable();
  btapp_findme_locator_enable();
  EXPECT_EQ(btapp_gattc_profile_state().users, 2);
  btapp_prox_monitor_disable();
  EXPECT_EQ(btapp_gattc_profile_state().users, 1);
  btapp_findme_locator_disable();
  // The count is already 0 here. The repeated disable must not take it lower or deregister a
  // second time.
  btapp_findme_locator_disable();
  EXPECT_EQ(g_asked, (V{"engine register", "engine deregister"}));
}

}  // namespace
