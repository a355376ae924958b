// Script commands: byte-built 0x4000 messages into the dispatcher with recording calls; the
// message bounds; the report records the builders hand to the platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/gatt/btapp_gatt_script.h"
#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_swrap.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/app/ui/swrap_fakes.h"
#include "tests/support/trace_lines.h"

namespace {

using uitest::Bytes;
using uitest::RecordingPlatform;
using uitest::ScriptMsg;

const Bytes kAddr = {1, 2, 3, 4, 5, 6};

// Joins the pieces without padding, so gaps in a message layout have to be written out with Zeros.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Low byte first: 251 becomes FB 00. U32 puts the low half first in the same way.
Bytes U16(UINT16 v) { return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)}; }
Bytes U32(UINT32 v) { return Cat({U16(static_cast<UINT16>(v)), U16(static_cast<UINT16>(v >> 16))}); }
Bytes Zeros(size_t n) { return Bytes(n, 0); }
// The terminator is included, so Text("Name") is five bytes long.
Bytes Text(const char* p) { return Bytes(p, p + std::strlen(p) + 1); }

class SwrapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    uitest::InstallSwrapFakes();
    // At debug level the dispatcher's own trace lines are written too, and Run needs them.
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    btui_cfg_set_defaults();
    btapp_ag_cb = {};
    // Eight one-digit values separated by commas, so indicator n sits at character 2 * (n - 1): id
    // 1 at 0, id 8 at 14.
    std::strcpy(btapp_ag_cb.ind, "0,0,1,3,0,3,0,0");
    btapp_ag_cb.btrh_state = 4;
  }
  void TearDown() override { btui_swrap_reset_calls(); }

  // The calls made for the message, then the traces it wrote that name the dispatcher; the
  // command's own debug line ("... : cmd = n") only with `all_traces`.
  std::vector<std::string> Run(UINT16 cmd, const Bytes& params, int len = -1, bool all_traces = false) {
    // Has to exist before the message is dispatched, to catch the traces written meanwhile.
    TraceLines traces;
    ScriptMsg(cmd, params, len);
    std::vector<std::string> out = RecordingPlatform::Take();
    for (const std::string& t : traces.TakeTexts()) {
      if (t.find("btui_swrap_evt_hdlr") == std::string::npos) continue;
      // rfind with position 0 matches only at the start of the line, so this is a prefix test.
      if (!all_traces && t.rfind("btui_swrap_evt_hdlr : cmd = ", 0) == 0) continue;
      out.push_back("trace " + t);
    }
    return out;
  }

  // A plain member, so it is built before SetUp with an empty log and outlives TearDown.
  RecordingPlatform platform_;
};

using V = std::vector<std::string>;

TEST_F(SwrapTest, EachCommandMakesItsCallWithTheFieldsAtTheirOffsets) {
  struct Row {
    UINT16 cmd;
    Bytes params;
    V want;
  };
  const Bytes uuid128 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The zeros in the UUID rows are alignment gaps: the action is at byte 0, the record reference
  // at 4, the UUID length at 8, the UUID at 12 and the logic at 28. A two-byte UUID still takes up
  // all sixteen bytes, hence the fourteen zeros after it.
  const Row rows[] = {
      {3, {5}, {"bg 5"}},
      {4, Cat({U16(16), U16(32)}), {"scan 16 32"}},
      {5, Text("Name"), {"name Name"}},
      {6, Cat({kAddr, {2, 1}}), {"encrypt 010203040506 transport 1 act 2"}},
      {7, Cat({kAddr, {1, 2}}), {"close 010203040506 1 2"}},
      {8, Cat({kAddr, U16(6), U16(7), U16(8), U16(9)}), {"conn 010203040506 6 7 8 9"}},
      {9, Cat({kAddr, {1, 0xF6, 3, 4}}), {"rssi 010203040506 1 -10 3 4"}},
      {10, {}, {"privacy 10"}},
      {11, Cat({kAddr, U16(251)}), {"dle 010203040506 251"}},
      {12, Cat({{0}, kAddr, {1}}), {"filter 0 0 addr 1 010203040506"}},
      {13, Cat({{0}, Zeros(3), U32(0), U16(2), Zeros(2), U16(0x180D), Zeros(14), {1}}),
       {"filter 0 2 uuid 2 0d18 logic 1"}},
      {14, Cat({{1}, Zeros(3), U32(0), U16(16), Zeros(2), uuid128, {0}}),
       {"filter 1 3 uuid 16 000102030405060708090a0b0c0d0e0f logic 0"}},
      {15, Cat({{0}, {0}, U16(15), {3}, {0xAA, 0xBB, 0xCC}}), {"filter 0 5 pattern 15 aabbcc"}},
      {16, Cat({{0}, {4}, {'a', 'b', 'c', 'd'}}), {"filter 0 4 name 61626364"}},
      {17, Cat({{1}, Zeros(3), U32(0)}), {"filter 1 1 none"}},
      {18, U32(0), {"filter 2 6 none"}},
      {19, Cat({{2}, {0}, U16(7), {1}, {0x55}}), {"filter 2 8 pattern 7 55"}},
      {20, Cat({{1, 1}, kAddr}), {"enable 1 010203040506"}},
      {20, Cat({{0, 0}, kAddr}), {"enable 0 none"}},
      {32, {3, 4}, {"fs 3 4"}},
      {33, {1}, {"ag_result 65535 2 state 1"}},
      {36, Cat({U16(3), U16(9)}), {}},
      {37, Text("AT+X"), {"hs 1 24 AT+X"}},
      // By the high byte: the profile handlers, and nothing at all for 4.
      {0x0100, {}, {"mse 256"}},
      {0x02FF, {}, {"mce 767"}},
      {0x0303, Cat({{2, 0}, U16(40)}), {"avk 771 2 40"}},
      {0x0405, {}, {}},
      {0x0701, {}, {"gattc 1793"}},
      {0x0802, {}, {"gatts 2050"}},
      {0x0505, {}, {"trace btui_swrap_evt_hdlr : cmd = 1285", "trace btui_swrap_evt_hdlr, Unknown command"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmd);
    // Only the unknown command is run with all traces, so its debug line is compared as well. For
    // the other rows, any further dispatcher trace would make the comparison fail.
    EXPECT_EQ(Run(row.cmd, row.params, -1, row.cmd == 0x0505), row.want);
  }
  // These fields were set by rows of the table: the ring flag by command 33, the error code and
  // timer by command 36, which makes no call.
  EXPECT_EQ(btapp_ag_cb.inband_ring, 1);
  EXPECT_EQ(btapp_ag_cb.atd_err_code, 3);
  EXPECT_EQ(btapp_ag_cb.atd_err_timer, 9);
}

TEST_F(SwrapTest, InquiryFilterTypeTwoTakesTheAddressTypeOneOnlyTheType) {
  // Twelve 'f' characters would parse to FF bytes, so a first byte of 0 shows that type 1 left the
  // address alone.
  Run(2, Cat({{1}, Bytes(12, 'f')}));
  EXPECT_EQ(btui_cfg.dm_inq_filter_type, 1);
  EXPECT_EQ(btui_cfg.dm_inq_filter_cond.bd_addr[0], 0);
  // Twelve hex digits of either case, without separators, give six bytes: "abCD" becomes AB CD.
  Run(2, Cat({{2}, {'0', '0', '1', '1', '2', '2', 'a', 'b', 'C', 'D', 'e', 'f'}}));
  EXPECT_EQ(btui_cfg.dm_inq_filter_type, 2);
  const UINT8 want[] = {0x00, 0x11, 0x22, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, std::memcmp(btui_cfg.dm_inq_filter_cond.bd_addr, want, 6));
}

TEST_F(SwrapTest, IndicatorCommandChangesOnlyIdsOneToEightAndAlwaysSendsTheResult) {
  struct Row {
    UINT16 id;
    UINT16 value;
    const char* ind;
  };
  // The rows build on each other: the string keeps the 1 from the first row and the 2 from the
  // second. Ids 0 and 9 lie outside the range and change nothing.
  const Row rows[] = {
      {1, 1, "1,0,1,3,0,3,0,0"},
      {8, 2, "1,0,1,3,0,3,0,2"},
      {0, 5, "1,0,1,3,0,3,0,2"},
      {9, 5, "1,0,1,3,0,3,0,2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // The result goes out even for an id out of range, carrying the id and value as received and a
    // force flag of 1.
    EXPECT_EQ(Run(34, Cat({U16(row.id), U16(row.value)})),
              V{"ag_result 65535 5 ind " + std::to_string(row.id) + " " + std::to_string(row.value) + " 1"});
    EXPECT_STREQ(btapp_ag_cb.ind, row.ind);
  }
}

TEST_F(SwrapTest, ResponseAndHoldActsOnlyInItsStateAndWithTheFeature) {
  struct Row {
    UINT16 value;
    UINT8 btrh_state;
    UINT8 call_state;
    V want;
  };
  // Two different handles, so the expected lines tell them apart: value 1 closes the audio of
  // handle 2, while the call event names handle 1.
  btapp_ag_cb.inst[1].handle = 2;
  btapp_ag_cb.cur_handle = 1;
  const Row rows[] = {
      {0, 4, BTAPP_AG_CALL_RINGING, {"ag_result 65535 8 num 0", "call_event 1 3"}},
      {0, 4, BTAPP_AG_CALL_IDLE, {}},
      {0, 0, BTAPP_AG_CALL_RINGING, {}},
      {1, 0, 0, {"ag_result 65535 8 num 1", "audio_close 2", "call_event 1 3"}},
      {1, 4, 0, {}},
      {2, 0, 0, {"ag_result 65535 8 num 2", "audio_close 0", "call_event 1 3"}},
      {2, 1, 0, {}},
      {3, 0, 0, {}},
  };
  // The feature is bit 16. The last part of the test uses 0xFFFF, which has all sixteen bits below
  // it set but not this one.
  btui_cfg.ag_features = 0x10000;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value) + " in " + std::to_string(row.btrh_state));
    // Set again for each row, because a command that acts overwrites btrh_state with its value.
    btapp_ag_cb.btrh_state = row.btrh_state;
    btapp_ag_cb.call_state = row.call_state;
    EXPECT_EQ(Run(35, U16(row.value)), row.want);
    // A command that acts leaves its value as the new state; one that is ignored leaves the state
    // as it was.
    EXPECT_EQ(btapp_ag_cb.btrh_state, row.want.empty() ? row.btrh_state : row.value);
  }
  // Without the feature bit nothing happens in the right state either.
  btui_cfg.ag_features = 0xFFFF;
  btapp_ag_cb.btrh_state = 4;
  btapp_ag_cb.call_state = BTAPP_AG_CALL_RINGING;
  EXPECT_EQ(Run(35, U16(0)), V{});
  EXPECT_EQ(btapp_ag_cb.btrh_state, 4);
}

TEST_F(SwrapTest, ShortMessagesAndAddressRecordReferencesAreDroppedWithATrace) {
  const std::string dropped = "trace btui_swrap_evt_hdlr: cmd ";
  struct Row {
    UINT16 cmd;
    Bytes params;
    int len;  // the length word
  };
  // Each row falls short in its own way. Command 16 with a four-byte name needs 2 + 4 = 6 bytes
  // but its length word says 5; command 15 claims nine pattern bytes and brings one. The
  // unterminated text rows rely on the 'x' filler, which holds no zero.
  const Row rows[] = {
      {4, Cat({U16(16), U16(32)}), 3},
      {5, {'a', 'b'}, -1},                           // no end to the text
      {5, Text("Name"), 3},                          // its end lies past the length word
      {8, Cat({kAddr, U16(6), U16(7), U16(8)}), -1},
      {13, Cat({{0}, Zeros(3), U32(0), U16(16), Zeros(2), U16(0x180D)}), -1},  // a 16-byte UUID cut short
      {15, Cat({{0}, {0}, U16(15), {9}, {0xAA}}), -1},  // fewer pattern bytes than its length
      {16, Cat({{0}, {200}, {'a'}}), -1},              // a name longer than the message
      {16, Cat({{0}, {4}, {'a', 'b', 'c', 'd'}}), 5},
      {17, Cat({{1}, Zeros(3), U32(0x1000)}), -1},     // refers to a record
      {18, U32(0x20), -1},
      {13, Cat({{0}, Zeros(3), U32(0x40), U16(2), Zeros(2), U16(0x180D), Zeros(14), {1}}), -1},
      {34, U16(1), -1},
      {37, Bytes(8, 'x'), 60000},                     // no end within the buffer, whatever the length word
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmd);
    const V got = Run(row.cmd, row.params, row.len);
    // One entry means the trace alone and no call. An assertion, because the next line reads
    // got[0].
    ASSERT_EQ(got.size(), 1u);
    // The space after the number keeps one command from matching another that begins with the same
    // digits. The rest of the trace is not compared.
    EXPECT_EQ(got[0].rfind(dropped + std::to_string(row.cmd) + " ", 0), 0u) << got[0];
  }
  // The indicator command cut to two bytes must not have touched the string.
  EXPECT_STREQ(btapp_ag_cb.ind, "0,0,1,3,0,3,0,0");
}

// A record is five INT32 values: the event code and four values. Event 0x0500 with the text
// "(1,2)" is therefore logged as 1280 1 2 -1 -1.
TEST_F(SwrapTest, ReportsAreTwentyByteRecordsWithMinusOneWhereNothingIsSet) {
  tBTA_HS hs = {};
  std::strcpy(hs.val.str, "(1,2)");
  // Event 0x0504 splits this into its low and high byte, 4 and 3; event 0x0505 reports only the 4.
  hs.val.num = 0x0304;
  tBTA_AG ag = {};
  std::strcpy(ag.val.str, "42");
  ag.val.idx = 7;
  tBTA_AG ag_conn = {};
  ag_conn.conn.peer_features = 0x2B;
  UINT8 map[16] = {};
  // Every byte is different, so the reported value tells which one was read: 23 is 0x17, byte 7,
  // and 29 is 0x1D, byte 13.
  for (int i = 0; i < 16; ++i) map[i] = static_cast<UINT8>(0x10 + i);
  TraceLines traces;
  btui_swrap_hs_report(0x0500, &hs);
  btui_swrap_hs_report(0x0504, &hs);
  btui_swrap_hs_report(0x0505, &hs);
  btui_swrap_hs_report(0x0502, &hs);
  // This code produces neither a record nor a trace, while the unknown event produces a trace but
  // no record.
  btui_swrap_hs_report(BTUI_SWRAP_NO_REPORT, &hs);
  btui_swrap_hs_report(BTUI_SWRAP_UNKNOWN_EVT, &hs);
  btui_swrap_ag_report(0x0601, &ag_conn);
  btui_swrap_ag_report(0x0607, &ag);
  btui_swrap_ag_report(0x0611, &ag);
  btui_swrap_ag_report(BTUI_SWRAP_UNKNOWN_EVT, &ag);
  btui_swrap_map_report(0x0103, map);
  btui_swrap_map_report(0x020D, map);
  btui_swrap_map_report(0x0211, map);
  btui_swrap_map_report(0x0300, map);
  // The first argument selects the event, 2304 or 2305. The record starts with the third argument,
  // and only the second event adds the other one.
  btui_app_swrap_filt_cback(1, 2, 3);
  btui_app_swrap_filt_cback(2, 2, 3);
  const V want = {
      "report 0 20 1280 1 2 -1 -1",  "report 0 20 1284 4 3 -1 -1",  "report 0 20 1285 4 -1 -1 -1",
      "report 0 20 1282 -1 -1 -1 -1", "report 0 20 1537 43 -1 -1 -1", "report 0 20 1543 7 -1 -1 -1",
      "report 0 20 1553 42 -1 -1 -1", "report 0 20 259 23 -1 -1 -1",  "report 0 20 525 29 -1 -1 -1",
      "report 0 20 529 -1 -1 -1 -1",  "report 0 20 768 -1 -1 -1 -1",  "report 0 20 2304 3 -1 -1 -1",
      "report 0 20 2305 3 2 -1 -1",
  };
  EXPECT_EQ(RecordingPlatform::Take(), want);
  int unknown = 0;
  for (const std::string& t : traces.TakeTexts()) unknown += t == "Receive UNKNOWN event !";
  // One from the headset report and one from the gateway report.
  EXPECT_EQ(unknown, 2);
}

TEST_F(SwrapTest, GattReportsKeepTheInterfaceIds) {
  tBTA_GATTC c = {};
  c.reg_oper.status = 0;
  c.reg_oper.client_if = 5;
  btui_swrap_gattc_report(BTA_GATTC_REG_EVT, &c, nullptr);
  EXPECT_EQ(btui_swrap_gattc_if(), 5);
  tBTA_GATTS s = {};
  s.reg_oper.server_if = 6;
  // The server id is kept even though the status is not zero, and the status itself goes into the
  // record.
  s.reg_oper.status = 1;
  btui_swrap_gatts_report(BTA_GATTS_REG_EVT, &s);
  EXPECT_EQ(btui_swrap_gatts_if(), 6);
  tBTAPP_GATTC_FIND_REC find = {};
  find.status = 133;
  // This event takes its status from the third argument, so the second may be null.
  btui_swrap_gattc_report(BTAPP_GATTC_NEXT_DESCR_EVT, nullptr, &find);
  c.notify.is_notify = TRUE;
  btui_swrap_gattc_report(BTA_GATTC_NOTIF_EVT, &c, nullptr);
  btui_swrap_gattc_report(13, &c, nullptr);  // no report
  // Deregistering still sends a record, and it sets the remembered client id back to 0.
  btui_swrap_gattc_report(BTA_GATTC_DEREG_EVT, &c, nullptr);
  EXPECT_EQ(btui_swrap_gattc_if(), 0);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"report 0 20 1792 0 -1 -1 -1", "report 0 20 2050 1 -1 -1 -1",
                                          "report 0 20 1810 133 -1 -1 -1", "report 0 20 1800 -1 -1 -1 -1",
                                          "report 0 20 1793 -1 -1 -1 -1"}));
}

}  // namespace
