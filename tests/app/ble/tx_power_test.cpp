// The TX Power server against recording BTA GATT server calls: an instantiation's chain of events
// and its failures, and the answers to reads and writes of the level and the client configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using V = std::vector<std::string>;

// Handles the test assigns by passing them in the add events. The server has to remember them,
// since later requests name an attribute by handle alone.
constexpr tGATT_IF kIf = 6;
constexpr UINT16 kService = 60;
constexpr UINT16 kLevel = 62;
constexpr UINT16 kCfg = 63;
constexpr UINT16 kFormat = 64;

// Writes into the same list as the server calls, so the expectations also fix when completion is
// reported relative to them.
void Done(UINT8 inst, UINT8 status) { blertest::Rec("done inst %u status 0x%02x", inst, status); }

void Event(UINT8 event, tBTA_GATTS d) { btapp_tx_power_cback(event, &d); }
// A failure can be played by a bad status or, as the first test does, by attribute handle 0 with a
// good status.
void Added(UINT8 event, UINT16 attr, UINT8 status = BTA_GATTS_OK) {
  tBTA_GATTS d{};
  d.add_result = {kIf, kService, attr, status};
  Event(event, d);
}

class TxPowerTest : public ::testing::Test {
 protected:
  // Leaves a registered server without instances. Tests also call it midway to start over, so it
  // must reset everything itself and not rely on a new fixture.
  void SetUp() override {
    btapp_tx_power_cb = {};
    g_calls.clear();
    blertest::InstallRecorder();
    btapp_tx_power_init();
    tBTA_GATTS d{};
    d.reg_oper = {kIf, BTA_GATTS_OK};
    Event(BTA_GATTS_REG_EVT, d);
    // Drops what registration recorded, so the expected lists begin with the create call.
    g_calls.clear();
  }
  void TearDown() override { btapp_gatts_reset_calls(); }
  // One instance with notification, built and started.
  static void Instantiated() {
    // A non-null format, even all zeros, asks for the 0x2904 descriptor; with nullptr the chain
    // goes from the 0x2902 descriptor straight to start.
    const UINT8 format[8] = {};
    btapp_tx_power_instatiate(format, TRUE, TRUE, Done);
    tBTA_GATTS d{};
    d.create = {kIf, kService, BTA_GATTS_OK};
    Event(BTA_GATTS_CREATE_EVT, d);
    Added(BTA_GATTS_ADD_CHAR_EVT, kLevel);
    Added(BTA_GATTS_ADD_CHAR_DESCR_EVT, kCfg);
    Added(BTA_GATTS_ADD_CHAR_DESCR_EVT, kFormat);
    d.srvc_oper = {kIf, kService, BTA_GATTS_OK};
    Event(BTA_GATTS_START_EVT, d);
  }
  // Plays one read or write from a client. The peer number is both last address byte and
  // connection id, and value goes in low byte first, so 0x0102 is sent as 02 01.
  static void Request(UINT8 event, UINT8 peer, UINT16 handle, UINT16 len = 0, UINT16 value = 0, BOOLEAN is_prep = FALSE) {
    tGATTS_DATA req{};
    if (event == BTA_GATTS_READ_EVT) {
      req.read_req.handle = handle;
    } else {
      req.write_req = {};
      req.write_req.handle = handle;
      req.write_req.len = len;
      req.write_req.value[0] = static_cast<UINT8>(value & 0xFF);
      req.write_req.value[1] = static_cast<UINT8>(value >> 8);
      req.write_req.need_rsp = TRUE;
      req.write_req.is_prep = is_prep;
    }
    tBTA_GATTS d{};
    d.req_data.remote_bda[5] = peer;
    d.req_data.conn_id = peer;
    d.req_data.trans_id = 9;
    d.req_data.p_data = &req;
    Event(event, d);
  }
};

TEST_F(TxPowerTest, AnInstantiationAddsOneAttributePerEventAndAFailureDeletesTheService) {
  Instantiated();
  EXPECT_EQ(g_calls, (V{"create 6 0x1804 inst 0 handles 5 primary 1", "char 60 0x2a07 perm 0x01 prop 0x12",
                        "descr 60 0x2902 perm 0x11", "descr 60 0x2904 perm 0x11", "start 60 3", "listen 6 1",
                        "done inst 0 status 0x00"}));
  // Without notification: no presentation format, the plain read property.
  SetUp();
  btapp_tx_power_instatiate(nullptr, FALSE, FALSE, Done);
  tBTA_GATTS d{};
  d.create = {kIf, kService, BTA_GATTS_OK};
  Event(BTA_GATTS_CREATE_EVT, d);
  Added(BTA_GATTS_ADD_CHAR_EVT, kLevel);
  // No start event follows here, so the list ends at "start 60 3" with neither the listen nor the
  // done line.
  Added(BTA_GATTS_ADD_CHAR_DESCR_EVT, kCfg);
  EXPECT_EQ(g_calls, (V{"create 6 0x1804 inst 0 handles 5 primary 0", "char 60 0x2a07 perm 0x01 prop 0x02",
                        "descr 60 0x2902 perm 0x11", "start 60 3"}));
  // A failed descriptor: the service goes, the instance is reported as none, listening starts.
  SetUp();
  btapp_tx_power_instatiate(nullptr, TRUE, TRUE, Done);
  // The first instantiation is still waiting for its create event, so this call leaves no second
  // create line and no done line.
  btapp_tx_power_instatiate(nullptr, TRUE, TRUE, Done);  // one at a time
  Event(BTA_GATTS_CREATE_EVT, d);
  Added(BTA_GATTS_ADD_CHAR_EVT, kLevel);
  // Handle 0 counts as a failure despite the good status and makes the server delete the service.
  Added(BTA_GATTS_ADD_CHAR_DESCR_EVT, 0);
  EXPECT_EQ(g_calls, (V{"create 6 0x1804 inst 0 handles 5 primary 1", "char 60 0x2a07 perm 0x01 prop 0x12",
                        "descr 60 0x2902 perm 0x11", "delete 60", "listen 6 1", "done inst 255 status 0x85"}));
  // The slot is free again after the failure.
  EXPECT_EQ(btapp_tx_power_cb.inst[0].service_id, 0);
}

TEST_F(TxPowerTest, OneLevelReadAtATimeAndFourConfiguredClients) {
  Instantiated();
  g_calls.clear();
  Request(BTA_GATTS_READ_EVT, 1, kLevel);
  // The level comes back asynchronously and one read can be pending, so peer 2 is refused with
  // 0x85 at once. Its response is therefore recorded before peer 1's, which waits for
  // btapp_tx_power_cmpl.
  Request(BTA_GATTS_READ_EVT, 2, kLevel);
  tBTM_TX_POWER_RESULTS result{};
  result.tx_power = 4;
  btapp_tx_power_cmpl(&result);
  EXPECT_EQ(g_calls, (V{"read tx power of 1 transport 1", "rsp conn 2 trans 9 status 0x85",
                        "rsp conn 1 trans 9 status 0x00 value 62/0/1/4"}));
  g_calls.clear();
  Request(BTA_GATTS_READ_EVT, 1, kLevel);
  // A failed reading is still answered, with 0x80 and no value, and ends the pending read. The
  // loop below keeps using this failed result, as it looks only at the transport.
  result.status = 1;
  btapp_tx_power_cmpl(&result);
  EXPECT_EQ(g_calls, (V{"read tx power of 1 transport 1", "rsp conn 1 trans 9 status 0x80"}));
  // A client connected over LE (2) or BR/EDR (1) has the level of its own link read.
  for (const UINT8 transport : {2, 1}) {
    tBTA_GATTS c{};
    c.conn = {kIf, {0, 0, 0, 0, 0, 3}, 3, 0, transport};
    Event(BTA_GATTS_CONNECT_EVT, c);
    g_calls.clear();
    Request(BTA_GATTS_READ_EVT, 3, kLevel);
    // Completes the pending read; otherwise the read in the next pass would be refused as busy.
    btapp_tx_power_cmpl(&result);
    EXPECT_EQ(g_calls[0], "read tx power of 3 transport " + std::to_string(transport));
    // Ends the link so that the next pass connects the same peer over the other transport.
    Event(BTA_GATTS_DISCONNECT_EVT, c);
  }

  g_calls.clear();
  // Each peer writes its own number, so a later read shows whose entry is returned. The four
  // entries go to peers 1 to 4; peer 5 gets 0x0e for lack of room, not for its value.
  for (UINT8 peer = 1; peer <= 5; ++peer) Request(BTA_GATTS_WRITE_EVT, peer, kCfg, 2, peer);
  // Succeeds although the table is full, because peer 1 already has an entry. The read back shows
  // 2, the low byte of 0x0102.
  Request(BTA_GATTS_WRITE_EVT, 1, kCfg, 2, 0x0102);  // the client's own entry is overwritten
  Request(BTA_GATTS_READ_EVT, 1, kCfg);
  Request(BTA_GATTS_READ_EVT, 4, kCfg);
  // Peer 5 never got an entry, so its read fails with 0x0e and does not report a default of 0.
  Request(BTA_GATTS_READ_EVT, 5, kCfg);
  // From here on come the refusals: a one-byte configuration gets 0x0d, a prepared write 0x06,
  // writes to the level and the format 0x03, and reading the format 0x01.
  Request(BTA_GATTS_WRITE_EVT, 1, kCfg, 1, 1);
  Request(BTA_GATTS_WRITE_EVT, 1, kCfg, 2, 1, TRUE);
  Request(BTA_GATTS_WRITE_EVT, 1, kLevel, 1, 1);
  Request(BTA_GATTS_WRITE_EVT, 1, kFormat, 1, 1);
  Request(BTA_GATTS_READ_EVT, 1, kFormat);
  EXPECT_EQ(g_calls, (V{"rsp conn 1 trans 9 status 0x00", "rsp conn 2 trans 9 status 0x00",
                        "rsp conn 3 trans 9 status 0x00", "rsp conn 4 trans 9 status 0x00",
                        "rsp conn 5 trans 9 status 0x0e", "rsp conn 1 trans 9 status 0x00",
                        "rsp conn 1 trans 9 status 0x00 value 63/0/2/2", "rsp conn 4 trans 9 status 0x00 value 63/0/2/4",
                        "rsp conn 5 trans 9 status 0x0e", "rsp conn 1 trans 9 status 0x0d",
                        "rsp conn 1 trans 9 status 0x06", "rsp conn 1 trans 9 status 0x03",
                        "rsp conn 1 trans 9 status 0x03", "rsp conn 1 trans 9 status 0x01"}));
}

}  // namespace
