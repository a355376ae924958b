// The script-driven GATT server and client fed with the stack's events as the BTU task delivers
// them, with what they ask of the stack recorded: the notification loop against confirmations and
// congestion, the background connections to the saved LE devices, and the encryption of a bonded
// peer on open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/gatt/btapp_gatt_script.h"
#include "base/trace.h"

namespace {

constexpr tGATT_IF kServerIf = 4;
constexpr UINT16 kConn = 0x0204;
// The last byte, 2, is what the recorders print for this peer, so it shows up in the expected
// "encrypt 2 2 1".
const BD_ADDR kPeer = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};

// Calls into the stack as text, in the order they were made. The recorders capture nothing and
// write here, so the list has to be emptied before each test and each table case.
std::vector<std::string> g_asked;
std::vector<std::string> g_errors;

// Drops the first argument and keeps the text whatever its value, so a check has to count a
// particular message.
void KeepErrors(UINT32, const char* text) { g_errors.emplace_back(text); }
int Count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& x : v) n += x == s ? 1 : 0;
  return n;
}

// Zeroes the whole event before `fill` sets the members a test cares about, so the rest reads as
// 0. The callback runs before this returns, and its data lives on this stack frame.
void Gatts(UINT8 event, const std::function<void(tBTA_GATTS&)>& fill) {
  tBTA_GATTS data;
  std::memset(&data, 0, sizeof(data));
  fill(data);
  btui_gatts_cback(event, &data);
}
void Connect() {
  Gatts(BTA_GATTS_CONNECT_EVT, [](tBTA_GATTS& d) {
    d.conn.conn_id = kConn;
    d.conn.server_if = kServerIf;
    d.conn.transport = BTA_GATT_TRANSPORT_LE;
    bdaddr_copy(d.conn.remote_bda, kPeer);
  });
}
void Conf(UINT8 status) {
  Gatts(BTA_GATTS_CONF_EVT, [&](tBTA_GATTS& d) {
    d.conf.conn_id = kConn;
    d.conf.status = status;
  });
}
void Congest(bool on) {
  Gatts(BTA_GATTS_CONGEST_EVT, [&](tBTA_GATTS& d) {
    d.congest.conn_id = kConn;
    d.congest.congested = on;
  });
}

class GattScriptTest : public ::testing::Test {
 protected:
  // Clears the device table as well as the recordings, since the table is global and an entry left
  // by another test could qualify as a saved or bonded device.
  void SetUp() override {
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    g_asked.clear();
    g_errors.clear();
    SetTraceObserver(KeepErrors);
    tBTAPP_GATT_SCRIPT_CALLS& c = btapp_gatt_script_calls;
    // Addresses are recorded by their last byte alone, so devices in one test must differ there to
    // be told apart.
    c.gatts_open = [](tGATT_IF, const BD_ADDR a, BOOLEAN direct, UINT8 transport) {
      g_asked.push_back("open " + std::to_string(a[5]) + " " + std::to_string(direct) + " " + std::to_string(transport));
    };
    c.gatts_cancel_open = [](tGATT_IF, const BD_ADDR a, BOOLEAN) { g_asked.push_back("cancel " + std::to_string(a[5])); };
    c.set_bg_conn_type = [](UINT8 type, tBTA_DM_BLE_SEL_CBACK*) { g_asked.push_back("bg type " + std::to_string(type)); };
    c.indicate = [](UINT16 conn, UINT16 handle, UINT16 len, const UINT8* p, BOOLEAN confirm) {
      g_asked.push_back("notify " + std::to_string(conn) + " " + std::to_string(handle) + " " +
                        std::string(reinterpret_cast<const char*>(p), len) + " " + std::to_string(confirm));
    };
    c.set_encryption = [](const BD_ADDR a, UINT8 transport, tBTA_DM_ENCRYPT_CBACK*, UINT8 act) {
      g_asked.push_back("encrypt " + std::to_string(a[5]) + " " + std::to_string(transport) + " " + std::to_string(act));
    };
    c.post_open = [](const tBTA_GATTC_OPEN*) { g_asked.push_back("posted"); };
  }
  void TearDown() override {
    SetTraceObserver(nullptr);
    btapp_gatt_script_reset();
    btapp_gatt_script_reset_calls();
  }
};

// Reads "notify 516 256 testnotifyloop 0": connection 0x0204, handle 256, the payload, and 0
// because the loop is started with FALSE for confirmation.
const std::string kLoopNotification = "notify " + std::to_string(kConn) + " 256 testnotifyloop 0";

TEST_F(GattScriptTest, TheNotificationLoopSendsOnePerConfirmationAndWaitsOutCongestion) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // c<status>: confirmation; C+/C-: congestion on/off
    int notifications;
    // Confirmations still owed, not notifications still to send: the count drops when a
    // confirmation is taken.
    UINT32 left;
  };
  // Starting the loop sends the first notification, so three sends need just two confirmations and
  // the third brings the count to 0. With an error: send, c0 leaves 2 and sends, c133 leaves 2 and
  // sends again, c0 leaves 1 and sends, c0 leaves 0, four in all. With congestion first: two
  // confirmations leave 1 without sending, C- sends the second, and the last c0 leaves 0.
  const Case cases[] = {
      {"three confirmed", {"c0", "c0", "c0"}, 3, 0},
      {"a congested channel's confirmation counts", {"c143", "c0", "c0"}, 3, 0},
      {"an error sends the same again", {"c0", "c133", "c0", "c0"}, 4, 0},
      {"no more after the count", {"c0", "c0", "c0", "c0"}, 3, 0},
      {"congestion pauses, its end resumes", {"C+", "c0", "c0", "C-", "c0"}, 2, 0},
      {"paused while congested", {"c0", "C+", "c0"}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's connection and loop count. The recorders stay in place, as their
    // table has a reset of its own.
    btapp_gatt_script_reset();
    g_asked.clear();
    // The connect event must come first: the loop is started by server and peer address, and this
    // event is what ties them to kConn.
    Connect();
    btapp_gatts_set_notif_loop(kServerIf, kPeer, FALSE, 3);
    for (const std::string& s : c.steps) {
      if (s == "C+" || s == "C-") {
        Congest(s == "C+");
      } else {
        Conf(static_cast<UINT8>(std::stoi(s.substr(1))));
      }
    }
    EXPECT_EQ(Count(g_asked, kLoopNotification), c.notifications);
    // With the count above, this shows that nothing besides the loop's notifications was asked of
    // the stack.
    EXPECT_EQ(static_cast<int>(g_asked.size()), c.notifications);
    tBTAPP_GATTS_CLCB clcb{};
    ASSERT_TRUE(btapp_gatts_get_clcb(kConn, &clcb));
    EXPECT_EQ(clcb.loop_count, c.left);
  }
}

TEST_F(GattScriptTest, BackgroundConnectionsGoToTenSavedLeDevicesWithTheGattServiceAndAKey) {
  // Eleven that qualify, and between them one without the GATT service and one without a key.
  for (int i = 0; i < 13; ++i) {
    // The index doubles as the last address byte, so "open 3 0 2" names entry 3, not direct, over
    // LE.
    tBTUI_REM_DEVICE& d = btui_device_db.device[i];
    d.in_use = 1;
    d.bd_addr[5] = static_cast<UINT8>(i);
    // Entry 1 lacks bit 0x02 and entry 2 has a key mask without PENC, which leaves 0 and 3 to 12
    // as the eleven that qualify.
    d.ble_services = i == 1 ? 0x04 : 0x06;
    d.key_mask = i == 2 ? BTUI_LE_KEY_PID : BTUI_LE_KEY_PENC;
  }
  btapp_gatts_start_bg_conn(kServerIf);
  std::vector<std::string> expected = {"bg type 1"};
  // Entry 12 is the eleventh to qualify; it gets no open and accounts for the single error below.
  for (int i : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11}) expected.push_back("open " + std::to_string(i) + " 0 2");
  EXPECT_EQ(g_asked, expected);
  EXPECT_EQ(Count(g_errors, "max bg conn reached"), 1);
  EXPECT_EQ(btapp_gatt_script_state().bg_conns, 10);

  g_asked.clear();
  // Has to run before the real stop, while ten connections are held; afterwards an empty result
  // would prove nothing.
  btapp_gatts_stop_bg_conn(kServerIf + 1);  // another server's: none
  EXPECT_TRUE(g_asked.empty());
  btapp_gatts_stop_bg_conn(kServerIf);
  EXPECT_EQ(g_asked.size(), 10u);
  EXPECT_EQ(g_asked.front(), "cancel 0");
  EXPECT_EQ(btapp_gatt_script_state().bg_conns, 0);
}

TEST_F(GattScriptTest, AnOpenOfABondedPeerStartsItsEncryptionWhateverTheStatus) {
  struct Case {
    const char* name;
    bool bonded;
    tBTA_GATT_STATUS status;
    bool encrypted;
    int conns;
  };
  // The failed open separates the two effects: encryption follows the bond, while the posted open
  // and the connection count follow the status.
  const Case cases[] = {
      {"bonded, opened", true, BTA_GATT_OK, true, 1},
      {"bonded, failed", true, BTA_GATT_ERROR, true, 0},
      {"not bonded", false, BTA_GATT_OK, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btapp_gatt_script_reset();
    g_asked.clear();
    // Without this the bond from the earlier cases would remain and the unbonded case would see an
    // encryption request.
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    if (c.bonded) {
      btui_device_db.device[0].in_use = 1;
      bdaddr_copy(btui_device_db.device[0].bd_addr, kPeer);
      btui_device_db.device[0].key_mask = BTUI_LE_KEY_PENC;
    }
    tBTA_GATTC data;
    std::memset(&data, 0, sizeof(data));
    data.open.status = c.status;
    data.open.conn_id = kConn;
    data.open.transport = BTA_GATT_TRANSPORT_LE;
    bdaddr_copy(data.open.remote_bda, kPeer);
    btui_gattc_cback(BTA_GATTC_OPEN_EVT, &data);
    EXPECT_EQ(Count(g_asked, "encrypt 2 2 1"), c.encrypted ? 1 : 0);
    EXPECT_EQ(Count(g_asked, "posted"), c.conns);
    EXPECT_EQ(btapp_gatt_script_state().client_conns, c.conns);
  }
}

}  // namespace
