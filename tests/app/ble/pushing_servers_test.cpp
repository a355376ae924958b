// The Network Availability and Current Time servers against recording BTA GATT server calls: their
// builds, configuration writes, the values they push to configured clients, and the current-time
// configuration kept in the client's saved record across connections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "app/devdb/btui_devdb.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using V = std::vector<std::string>;

// Identifies the server under test by its event callback and by the ids the test made up for it.
// The stack is played by calling the callback directly, so a test sees the server's reactions only
// as lines in g_calls.
struct Server {
  tBTA_GATTS_CBACK* p_cback;
  tGATT_IF server_if;
  UINT16 service;
};

// Takes the event data by value, so the callback gets a pointer to a copy that lives only for this
// call.
void Event(const Server& s, UINT8 event, tBTA_GATTS d) { s.p_cback(event, &d); }

// Registered, created, its value at service + 2 and configuration at service + 3.
void Build(const Server& s) {
  // Each event draws the server's next call: registration leads to create, create to the
  // characteristic, that to its descriptor, and the descriptor to start. The order therefore can't
  // change. For service 90 the value gets handle 92 and the configuration handle 93.
  tBTA_GATTS d{};
  d.reg_oper = {s.server_if, BTA_GATTS_OK};
  Event(s, BTA_GATTS_REG_EVT, d);
  d.create = {s.server_if, s.service, BTA_GATTS_OK};
  Event(s, BTA_GATTS_CREATE_EVT, d);
  d.add_result = {s.server_if, s.service, static_cast<UINT16>(s.service + 2), BTA_GATTS_OK};
  Event(s, BTA_GATTS_ADD_CHAR_EVT, d);
  d.add_result = {s.server_if, s.service, static_cast<UINT16>(s.service + 3), BTA_GATTS_OK};
  Event(s, BTA_GATTS_ADD_CHAR_DESCR_EVT, d);
}

// The peer number serves as both the last address byte and the connection id, so "conn 2" in a
// recorded line means the client whose address ends in 2.
void Connect(const Server& s, UINT8 peer, bool up = true) {
  tBTA_GATTS d{};
  d.conn.server_if = s.server_if;
  d.conn.remote_bda[5] = peer;
  d.conn.conn_id = peer;
  Event(s, up ? BTA_GATTS_CONNECT_EVT : BTA_GATTS_DISCONNECT_EVT, d);
}

// The value always fills the first two bytes, low byte first, whatever len says; a test can thus
// send a wrong length with otherwise good data.
void Write(const Server& s, UINT8 peer, UINT16 handle, UINT16 len, UINT16 value, BOOLEAN rsp = TRUE, BOOLEAN prep = FALSE,
           UINT16 offset = 0) {
  tGATTS_DATA req{};
  req.write_req.handle = handle;
  req.write_req.offset = offset;
  req.write_req.len = len;
  req.write_req.value[0] = static_cast<UINT8>(value & 0xFF);
  req.write_req.value[1] = static_cast<UINT8>(value >> 8);
  req.write_req.need_rsp = rsp;
  req.write_req.is_prep = prep;
  tBTA_GATTS d{};
  d.req_data.remote_bda[5] = peer;
  d.req_data.conn_id = peer;
  d.req_data.trans_id = 9;
  d.req_data.p_data = &req;
  Event(s, BTA_GATTS_WRITE_EVT, d);
}

void ReadCfg(const Server& s, UINT8 peer) {
  tGATTS_DATA req{};
  req.read_req.handle = static_cast<UINT16>(s.service + 3);
  tBTA_GATTS d{};
  d.req_data.remote_bda[5] = peer;
  d.req_data.conn_id = peer;
  d.req_data.trans_id = 9;
  d.req_data.p_data = &req;
  Event(s, BTA_GATTS_READ_EVT, d);
}

// The transaction 9 matches the trans_id that Write and ReadCfg send. Callers append the " value
// ..." part, which reads handle/offset/length/first byte.
std::string Rsp(UINT8 peer, UINT8 status) {
  char line[48];
  std::snprintf(line, sizeof line, "rsp conn %u trans 9 status 0x%02x", peer, status);
  return line;
}

class PushingServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    blertest::InstallRecorder();
    btui_device_db = {};
  }
  void TearDown() override {
    btapp_gatts_reset_calls();
    btui_device_db = {};
  }
};

TEST_F(PushingServersTest, NetworkAvailabilityIsIndicatedToClientsConfiguredForIndication) {
  const Server s = {btapp_nwa_cback, 4, 90};
  btapp_nwa_enable();
  Build(s);
  EXPECT_EQ(g_calls, (V{"register 0x180b", "create 4 0x180b inst 0 handles 7 primary 1",
                        "char 90 0x2a3e perm 0x01 prop 0x32", "descr 90 0x2902 perm 0x11", "start 90 3"}));
  g_calls.clear();
  const UINT16 cfg = 93;
  Write(s, 1, cfg, 2, 1);         // notify
  Write(s, 2, cfg, 2, 2);         // indicate
  Write(s, 3, cfg, 2, 3);         // both
  // Being a command it gets no response either, so the nine writes here leave eight response
  // lines.
  Write(s, 4, cfg, 2, 2, FALSE);  // a write command changes nothing
  Write(s, 4, cfg, 2, 4);         // no such configuration
  Write(s, 4, cfg, 1, 2);
  Write(s, 4, 92, 1, 1);          // the status itself
  // An accepted 0 still counts as peer 4's configuration, which is why peer 5 finds no room and
  // gets 0x85.
  Write(s, 4, cfg, 2, 0);
  Write(s, 5, cfg, 2, 2);         // a fifth client
  EXPECT_EQ(g_calls, (V{Rsp(1, 0), Rsp(2, 0), Rsp(3, 0), Rsp(4, 0x0e), Rsp(4, 0x0d), Rsp(4, 0x03), Rsp(4, 0),
                        Rsp(5, 0x85)}));
  // Pushes go to connected clients, so all four connect first; peers 1 and 4 then show that a link
  // without the indication bit gets nothing.
  for (UINT8 peer = 1; peer <= 4; ++peer) Connect(s, peer);
  g_calls.clear();
  btapp_nwa_update_status(1);
  // Repeating the same status pushes nothing: the two updates together leave one indication each
  // for peers 2 and 3.
  btapp_nwa_update_status(1);
  EXPECT_EQ(g_calls, (V{"indicate conn 2 handle 92 len 1 value 1 confirm 1",
                        "indicate conn 3 handle 92 len 1 value 1 confirm 1"}));
}

TEST_F(PushingServersTest, CurrentTimeIsBuiltFromTheLocalClockAndItsConfigurationOutlivesTheLink) {
  // Replaces a global hook, which TearDown does not put back; the last line of the test does.
  btapp_ble_local_time = [] { return os::LocalTime{2026, 12, 20, 10, 11, 12, 500, 0}; };  // a Sunday
  const Server s = {btapp_current_time_cback, 9, 80};
  btapp_current_time_enable();
  Build(s);
  EXPECT_EQ(g_calls, (V{"register 0x1805", "create 9 0x1805 inst 0 handles 10 primary 1",
                        "char 80 0x2a2b perm 0x01 prop 0x12", "descr 80 0x2902 perm 0x11", "start 80 3"}));
  UINT8 value[BTAPP_CURRENT_TIME_LEN];
  // The year 2026 is 0x07EA, sent low byte first as EA 07. Sunday is 0 in the local clock but 7 in
  // the value, and the 500 leaves no trace, as the byte after the weekday is 0.
  btapp_current_time_build_value(value);
  EXPECT_EQ(std::vector<UINT8>(value, value + BTAPP_CURRENT_TIME_LEN),
            (std::vector<UINT8>{0xEA, 0x07, 12, 20, 10, 11, 12, 7, 0, 1}));

  // Peer 1 is saved and configures notification; peer 2 is not saved and configures indication.
  btui_device_db.device[0].in_use = TRUE;
  btui_device_db.device[0].bd_addr[5] = 1;
  btui_device_db.device[1].in_use = TRUE;
  btui_device_db.device[1].bd_addr[5] = 3;
  btui_device_db.device[1].client_cfg = 7;  // not a configuration: not restored
  g_calls.clear();
  const UINT16 cfg = 83;
  Write(s, 1, cfg, 2, 1);
  Write(s, 2, cfg, 2, 2, TRUE, TRUE, 0);  // prepared: applied at once, echoed
  // Offset 2 lies past the start of the two-byte configuration and is refused with 0x07; the next
  // write aims at the time value itself, which is not writable (0x03).
  Write(s, 2, cfg, 2, 2, TRUE, TRUE, 2);
  Write(s, 2, 82, 2, 2);
  EXPECT_EQ(g_calls, (V{Rsp(1, 0), Rsp(2, 0) + " value 83/0/2/2", Rsp(2, 0x07), Rsp(2, 0x03)}));
  EXPECT_EQ(btui_device_db.device[0].client_cfg, 1);

  // The server starts over (its entries empty): a saved client's configuration comes back when it
  // connects, without writing it again.
  btapp_current_time_enable();
  Build(s);
  // Only peer 1 comes back configured: peer 2 has no record, so its indication setting went with
  // the old entries, and peer 3's stored 7 is read back as 0.
  for (UINT8 peer = 1; peer <= 3; ++peer) Connect(s, peer);
  g_calls.clear();
  // Setting the reason also pushes the time. The 234 in the expected line is 0xEA, the first of
  // the ten bytes, and confirm 0 marks a notification.
  btapp_current_time_set_adjust_reason(2);
  ReadCfg(s, 1);
  ReadCfg(s, 3);
  EXPECT_EQ(g_calls, (V{"indicate conn 1 handle 82 len 10 value 234 confirm 0", Rsp(1, 0) + " value 83/0/2/1",
                        Rsp(3, 0) + " value 83/0/2/0"}));
  Write(s, 2, cfg, 2, 2);
  g_calls.clear();
  btapp_current_time_set_adjust_reason(4);
  EXPECT_EQ(g_calls, (V{"indicate conn 1 handle 82 len 10 value 234 confirm 0",
                        "indicate conn 2 handle 82 len 10 value 234 confirm 1"}));
  btapp_ble_local_time = [] { return os::GetClock().LocalNow(); };
}

}  // namespace
