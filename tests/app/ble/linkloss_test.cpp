// The Link Loss server against recording BTA GATT server calls: its service build, and its answers
// to reads, writes, prepared writes and execute writes, each row a short scripted exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"
#include "tests/app/ble/gatts_recorder.h"

namespace {

using blertest::g_calls;
using V = std::vector<std::string>;

// The handle Started hands to the server for its level. Requests built by the helpers below aim at
// it, except an execute, which names no handle.
constexpr UINT16 kLevel = 52;

// One request of a row.
struct Req {
  UINT8 event;
  UINT16 handle;
  UINT16 offset;
  UINT16 len;
  // The first byte of a write, or the flag of an execute; a read ignores it.
  UINT8 value;
  BOOLEAN need_rsp;
  BOOLEAN is_prep;
  BOOLEAN is_long;
};
// The defaults make a one-byte write that wants a response. Passing a len of 2 sends a second byte
// that stays zero.
Req Write(UINT8 v, UINT16 len = 1, BOOLEAN rsp = TRUE) { return {BTA_GATTS_WRITE_EVT, kLevel, 0, len, v, rsp, FALSE, FALSE}; }
// A prepared part is one byte long, so two parts at offsets 0 and 1 together make a two-byte
// value.
Req Prep(UINT8 v, UINT16 offset = 0) { return {BTA_GATTS_WRITE_EVT, kLevel, offset, 1, v, TRUE, TRUE, FALSE}; }
Req Exec(UINT8 flag) { return {BTA_GATTS_EXEC_WRITE_EVT, 0, 0, 0, flag, FALSE, FALSE, FALSE}; }
Req Read(BOOLEAN is_long = FALSE) { return {BTA_GATTS_READ_EVT, kLevel, 0, 0, 0, FALSE, FALSE, is_long}; }

// Turns a row's request into the event the stack would send and hands it straight to the server.
// The request lives on this stack frame, so p_data is good only during the callback. Connection 3
// and transaction 9 are fixed, which is why each expected answer begins with "rsp conn 3 trans 9".
void Send(const Req& r) {
  tGATTS_DATA req{};
  if (r.event == BTA_GATTS_READ_EVT) {
    req.read_req = {r.handle, r.offset, r.is_long};
  } else if (r.event == BTA_GATTS_WRITE_EVT) {
    req.write_req.handle = r.handle;
    req.write_req.offset = r.offset;
    req.write_req.len = r.len;
    req.write_req.value[0] = r.value;
    req.write_req.need_rsp = r.need_rsp;
    req.write_req.is_prep = r.is_prep;
  } else {
    req.exec_write = r.value;
  }
  tBTA_GATTS d{};
  d.req_data.conn_id = 3;
  d.req_data.trans_id = 9;
  d.req_data.p_data = &req;
  btapp_linkloss_cback(r.event, &d);
}

class LinkLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btapp_linkloss_cb = {};
    g_calls.clear();
    blertest::InstallRecorder();
  }
  void TearDown() override { btapp_gatts_reset_calls(); }
  // Plays the stack's side of the build: interface 7, then service 50, then the level's handle.
  // The order matters, as the server needs the interface to create the service and the service id
  // to add the characteristic.
  static void Started() {
    btapp_linkloss_init();
    tBTA_GATTS d{};
    d.reg_oper = {7, BTA_GATTS_OK};
    btapp_linkloss_cback(BTA_GATTS_REG_EVT, &d);
    d.create = {7, 50, BTA_GATTS_OK};
    btapp_linkloss_cback(BTA_GATTS_CREATE_EVT, &d);
    d.add_result = {7, 50, kLevel, BTA_GATTS_OK};
    btapp_linkloss_cback(BTA_GATTS_ADD_CHAR_EVT, &d);
  }
};

TEST_F(LinkLossTest, RegistrationBuildsAReadableWritableLevelAndDisableClearsTheRecord) {
  Started();
  EXPECT_EQ(g_calls, (V{"register 0x1803", "create 7 0x1803 inst 0 handles 3 primary 1",
                        "char 50 0x2a06 perm 0x11 prop 0x0a", "start 50 3"}));
  // The create went out with inst 0, and the counter has moved on for the next one.
  EXPECT_EQ(btapp_linkloss_cb.next_inst, 1);
  g_calls.clear();
  btapp_linkloss_disable();
  EXPECT_EQ(g_calls, V{"deregister 7"});
  // Handle 52 is forgotten on disable, so the record no longer points into the removed service.
  EXPECT_EQ(btapp_linkloss_cb.alert_level_handle, 0);
}

TEST_F(LinkLossTest, RequestsAreAnsweredAndPreparedWritesAppliedOnlyByAnExecute) {
  const std::string ok = "rsp conn 3 trans 9 status 0x00";
  // The answer that carries a value, used for reads and for prepared writes, whose part is sent
  // back with its offset: echo(3, 1) ends in "value 52/1/1/3".
  auto echo = [&](UINT8 v, UINT16 offset = 0) {
    return ok + " value 52/" + std::to_string(offset) + "/1/" + std::to_string(v);
  };
  struct Row {
    const char* name;
    std::vector<Req> reqs;
    V want;
    UINT8 level;
  };
  // The level is the one held after the row's last request, starting from 0. Offset 1 is accepted
  // for a prepared part and offset 2 is refused. Four parts fit the queue; a fifth gets 0x09 and
  // is not kept. In the last row the execute therefore applies 1 and not 4, and the later part of
  // 5 is answered but still waiting, so the level stays 1.
  const Row rows[] = {
      {"write", {Write(2)}, {ok}, 2},
      {"write of two bytes", {Write(2, 2)}, {"rsp conn 3 trans 9 status 0x0d"}, 0},
      {"write command", {Write(3, 1, FALSE)}, {}, 3},
      {"write elsewhere", {{BTA_GATTS_WRITE_EVT, 9, 0, 1, 1, TRUE, FALSE, FALSE}}, {"rsp conn 3 trans 9 status 0x01"}, 0},
      {"read", {Write(2), Read()}, {ok, echo(2)}, 2},
      {"long read", {Read(TRUE)}, {"rsp conn 3 trans 9 status 0x0b"}, 0},
      {"prepared past the value", {Prep(1, 2)}, {"rsp conn 3 trans 9 status 0x07"}, 0},
      {"fifth prepared", {Prep(1), Prep(1), Prep(1), Prep(1), Prep(1)},
       {echo(1), echo(1), echo(1), echo(1), "rsp conn 3 trans 9 status 0x09"}, 0},
      {"prepared then executed", {Prep(2), Exec(1)}, {echo(2), ok}, 2},
      {"prepared then cancelled", {Prep(2), Exec(0)}, {echo(2), ok}, 0},
      {"executed value too long", {Prep(2), Prep(3, 1), Exec(1)}, {echo(2), echo(3, 1), "rsp conn 3 trans 9 status 0x0d"}, 0},
      {"after an execute the queue takes parts again",
       {Prep(1), Prep(1), Prep(1), Prep(1), Prep(4), Exec(1), Prep(5)},
       {echo(1), echo(1), echo(1), echo(1), "rsp conn 3 trans 9 status 0x09", ok, echo(5)}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows must not see each other's level or queued parts, so each starts from a cleared record
    // and a new build. The log is cleared after Started, or the build's four calls would come
    // before the row's answers.
    SetUp();
    Started();
    g_calls.clear();
    for (const Req& r : row.reqs) Send(r);
    EXPECT_EQ(g_calls, row.want);
    EXPECT_EQ(btapp_linkloss_cb.alert_level, row.level);
  }
}

}  // namespace
