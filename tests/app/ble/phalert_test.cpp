// The Phone Alert Status server against recording BTA GATT server calls: its build, the client
// configurations, the ringer control point and the notifications of changed values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using V = std::vector<std::string>;

constexpr tGATT_IF kIf = 8;
constexpr UINT16 kService = 70;
// These follow the order in which SetUp reports the attributes, counting up from kAlert; a change
// to that order must be made here too.
constexpr UINT16 kAlert = 72, kAlertCfg = 73, kRinger = 74, kRingerCfg = 75, kCp = 76;

// Takes the data by value, so the server gets a pointer to a copy and a caller can go on filling
// its own.
void Event(UINT8 event, tBTA_GATTS d) { btapp_phalert_server_cback(event, &d); }

class PhoneAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    blertest::InstallRecorder();
    btapp_phalert_server_enable();
    tBTA_GATTS d{};
    d.reg_oper = {kIf, BTA_GATTS_OK};
    Event(BTA_GATTS_REG_EVT, d);
    d.create = {kIf, kService, BTA_GATTS_OK};
    Event(BTA_GATTS_CREATE_EVT, d);
    // One result for each attribute, in build order: value and configuration of the alert status,
    // the same pair for the ringer setting, then the control point. With attr starting at 72 they
    // receive 72 to 76. The server tells two events of the same kind apart only by their order and
    // handle.
    const UINT8 events[] = {BTA_GATTS_ADD_CHAR_EVT, BTA_GATTS_ADD_CHAR_DESCR_EVT, BTA_GATTS_ADD_CHAR_EVT,
                            BTA_GATTS_ADD_CHAR_DESCR_EVT, BTA_GATTS_ADD_CHAR_EVT};
    UINT16 attr = kAlert;
    for (UINT8 e : events) {
      d.add_result = {kIf, kService, attr++, BTA_GATTS_OK};
      Event(e, d);
    }
  }
  void TearDown() override { btapp_gatts_reset_calls(); }
  // The peer's number serves as both the last address byte and the connection id, so "conn 2" in a
  // recorded line means peer 2.
  static void Connect(UINT8 peer, bool up = true) {
    tBTA_GATTS d{};
    d.conn.server_if = kIf;
    d.conn.remote_bda[5] = peer;
    d.conn.conn_id = peer;
    Event(up ? BTA_GATTS_CONNECT_EVT : BTA_GATTS_DISCONNECT_EVT, d);
  }
  // Sends a read or a write from one peer. The request needs no Connect before it, since it
  // carries the address and connection id itself.
  static void Request(UINT8 event, UINT8 peer, UINT16 handle, UINT16 len = 0, UINT16 value = 0, BOOLEAN rsp = TRUE,
                      BOOLEAN prep = FALSE) {
    tGATTS_DATA req{};
    if (event == BTA_GATTS_READ_EVT) {
      req.read_req.handle = handle;
    } else {
      req.write_req.handle = handle;
      req.write_req.len = len;
      // The value goes out low byte first, as a client configuration is laid out: 1 becomes the
      // bytes 1 and 0. With a len of 1 the high byte lies beyond the stated length.
      req.write_req.value[0] = static_cast<UINT8>(value & 0xFF);
      req.write_req.value[1] = static_cast<UINT8>(value >> 8);
      req.write_req.need_rsp = rsp;
      req.write_req.is_prep = prep;
    }
    tBTA_GATTS d{};
    d.req_data.remote_bda[5] = peer;
    d.req_data.conn_id = peer;
    d.req_data.trans_id = 9;
    d.req_data.p_data = &req;
    Event(event, d);
  }
  // Builds the line the recorder makes for an answer without a value; a test appends the value
  // part where it expects one.
  static std::string Rsp(UINT8 peer, UINT8 status) {
    char line[48];
    std::snprintf(line, sizeof line, "rsp conn %u trans 9 status 0x%02x", peer, status);
    return line;
  }
};

TEST_F(PhoneAlertTest, TheServiceHoldsTwoNotifyingValuesAndTheControlPoint) {
  EXPECT_EQ(g_calls, (V{"register 0x180e", "create 8 0x180e inst 0 handles 10 primary 1",
                        "char 70 0x2a3f perm 0x01 prop 0x12", "descr 70 0x2902 perm 0x11",
                        "char 70 0x2a41 perm 0x01 prop 0x12", "descr 70 0x2902 perm 0x11",
                        "char 70 0x2a40 perm 0x10 prop 0x04", "start 70 3"}));
  // The five handles are compared as one list of strings, so a failure shows all of them together.
  const tBTAPP_PHALERT_CB& cb = btapp_phalert_server_cb;
  EXPECT_EQ(V({std::to_string(cb.alert_status_handle), std::to_string(cb.alert_status_cfg_handle),
               std::to_string(cb.ringer_setting_handle), std::to_string(cb.ringer_setting_cfg_handle),
               std::to_string(cb.ringer_cp_handle)}),
            (V{"72", "73", "74", "75", "76"}));
  g_calls.clear();
  btapp_phalert_server_disable();
  EXPECT_EQ(g_calls, (V{"stop background 8", "stop 70", "deregister 8"}));
}

TEST_F(PhoneAlertTest, FourClientsPerValueAndOnlyNotifyingConnectedClientsHearAChange) {
  // SetUp leaves the build's calls in the log.
  g_calls.clear();
  // Each peer writes its own number as its configuration, so a read shows whose entry was found.
  // Four entries fit: peer 5 is refused with 0x85, and its later read succeeds with 0, while peer
  // 4 reads back 4.
  for (UINT8 peer = 1; peer <= 5; ++peer) Request(BTA_GATTS_WRITE_EVT, peer, kAlertCfg, 2, peer);
  Request(BTA_GATTS_READ_EVT, 4, kAlertCfg);
  Request(BTA_GATTS_READ_EVT, 5, kAlertCfg);
  // Four requests that change nothing: a prepared write (0x06), a configuration of one byte
  // (0x0d), a write to the alert status itself (0x03) and this control point request (0x04). Peer
  // 1's alert configuration remains 1, which the notifications further down depend on.
  Request(BTA_GATTS_WRITE_EVT, 1, kAlertCfg, 2, 1, TRUE, TRUE);
  Request(BTA_GATTS_WRITE_EVT, 1, kAlertCfg, 1, 1);
  Request(BTA_GATTS_WRITE_EVT, 1, kAlert, 1, 1);
  Request(BTA_GATTS_WRITE_EVT, 1, kCp, 1, 4);
  EXPECT_EQ(g_calls, (V{Rsp(1, 0), Rsp(2, 0), Rsp(3, 0), Rsp(4, 0), Rsp(5, 0x85),
                        Rsp(4, 0) + " value 73/0/2/4", Rsp(5, 0) + " value 73/0/2/0", Rsp(1, 0x06), Rsp(1, 0x0d),
                        Rsp(1, 0x03), Rsp(1, 0x04)}));

  // Ringer Setting: 1 notifies, 2 (indicate) is not notified, 3 configured but gone.
  for (UINT8 peer = 1; peer <= 3; ++peer) Connect(peer);
  Request(BTA_GATTS_WRITE_EVT, 1, kRingerCfg, 2, 1);
  Request(BTA_GATTS_WRITE_EVT, 2, kRingerCfg, 2, 2);
  Request(BTA_GATTS_WRITE_EVT, 3, kRingerCfg, 2, 1);
  // Leaves after configuring, so peer 3 has the notify bit set for both values but no connection
  // to hear them on.
  Connect(3, false);
  g_calls.clear();
  Request(BTA_GATTS_WRITE_EVT, 2, kCp, 1, 3, FALSE);  // cancel silent: ringer normal
  Request(BTA_GATTS_WRITE_EVT, 2, kCp, 1, 3, FALSE);  // the same value again: nothing
  btapp_phalert_set_alert_status(0);                  // unchanged: nothing
  btapp_phalert_set_alert_status(0x07);               // peer 1 notifies the alert status (value 1)
  Request(BTA_GATTS_WRITE_EVT, 2, kCp, 1, 1, FALSE);  // silent: ringer 0, ringer and vibrator bits off
  // The first control point write gives the first line and the new alert status the second. The
  // last write gives two: the ringer setting goes to 0, and the status loses its two low bits,
  // 0x07 becoming 0x04. Only peer 1 appears, and no "rsp" line does, because these writes ask for
  // no response.
  EXPECT_EQ(g_calls, (V{"indicate conn 1 handle 74 len 1 value 1 confirm 0", "indicate conn 1 handle 72 len 1 value 7 confirm 0",
                        "indicate conn 1 handle 74 len 1 value 0 confirm 0",
                        "indicate conn 1 handle 72 len 1 value 4 confirm 0"}));
  EXPECT_EQ(btapp_phalert_server_cb.ringer_cp, 1);
}

}  // namespace
