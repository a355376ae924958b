// The script's GATT commands: byte-built 0x07xx and 0x08xx messages through the dispatcher into
// recording calls, the bounds every command keeps, and the reports of the script client and server
// reaching the platform as 20-byte records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/gatt/btapp_gatt_script.h"
#include "app/ui/btui_gatt_swrap.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/app/ui/swrap_fakes.h"
#include "tests/support/trace_lines.h"

namespace {

using uitest::Bytes;
using uitest::Hex;
using uitest::RecordingPlatform;
using uitest::ScriptMsg;
using V = std::vector<std::string>;
using P = RecordingPlatform;

std::string N(int v) { return std::to_string(v); }

// Flattens the argument record to one string so that a row can check each field at once. The
// message built by CharFields({}) gives "if 3 010203040506 s 180f/1 c 2a19/2 p 1 br 0": UUIDs in
// four hex digits, instances and flags in decimal. The transport flag comes last so that rows can
// share the part before it.
std::string Args(const tBTAPP_GATTC_CHAR_ARGS& a) {
  char b[96];
  std::snprintf(b, sizeof b, "if %d %s s %04x/%d c %04x/%d p %d br %d", a.client_if, Hex(a.bd_addr, 6).c_str(),
                a.srvc_uuid, a.srvc_inst, a.char_uuid, a.char_inst, a.is_primary, a.bredr);
  return b;
}
std::string Addr(const BD_ADDR a) { return Hex(a, 6); }
// Prints the length and then that many bytes from the start of the union, in memory order. A
// 16-bit UUID therefore appears low byte first on a little-endian host: 0x1234 is expected as "2
// 3412". The length decides how much of the union is read, so it must not exceed the union's size.
std::string Uuid(const tBT_UUID* p) { return N(p->len) + " " + Hex(reinterpret_cast<const UINT8*>(&p->uu), p->len); }
// Shortens a value to its length, its first four bytes and, when it is longer than four, its last
// byte. Three bytes print as "3:070809", while 512 bytes from Fill print as "512:42ababab...ee",
// so a wrong start, length or end still shows without a thousand hex digits in the row.
std::string Value(UINT16 len, const UINT8* p) {
  return N(len) + ":" + Hex(p, len < 4 ? len : 4) + (len > 4 ? "..." + Hex(p + len - 1, 1) : "");
}

// Replaces the entries of the global call table with lambdas that write their arguments to the
// platform's log, which Run later takes. The lambdas capture nothing, as plain function pointers
// require. The table outlives a test, so TearDown has to put it back.
void InstallRecorders() {
  tBTUI_GATT_SWRAP_CALLS& c = btui_gatt_swrap_calls;
  c.gattc_register = [](const tBT_UUID* p) { P::Log("c_register " + Uuid(p)); };
  c.gattc_deregister = [](UINT8 i) { P::Log("c_deregister " + N(i)); };
  c.gattc_open = [](UINT8 i, const BD_ADDR a, BOOLEAN d, BOOLEAN br) {
    P::Log("c_open " + N(i) + " " + Addr(a) + " direct " + N(d) + " br " + N(br));
  };
  c.gattc_cancel_open = [](UINT8 i, const BD_ADDR a, BOOLEAN d) {
    P::Log("c_cancel " + N(i) + " " + Addr(a) + " direct " + N(d));
  };
  // The descriptor is logged even when it is 0, which is how the two read commands are told apart:
  // 0x0704 must pass 0 although its message holds 0x2902 at offset 24, and 0x0705 must pass that
  // value, printed as 10498.
  c.gattc_read = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 d, UINT8 auth) {
    P::Log("c_read " + Args(a) + " d " + N(d) + " auth " + N(auth));
  };
  c.gattc_search_service = [](UINT8 i, const BD_ADDR a, UINT16 u, BOOLEAN br) {
    P::Log("c_search " + N(i) + " " + Addr(a) + " " + N(u) + " br " + N(br));
  };
  c.gattc_get_first_char = [](const tBTAPP_GATTC_CHAR_ARGS& a) { P::Log("c_first_char " + Args(a)); };
  c.gattc_get_next_char = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 f) {
    P::Log("c_next_char " + Args(a) + " f " + N(f));
  };
  c.gattc_get_first_char_descr = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 f) {
    P::Log("c_first_descr " + Args(a) + " f " + N(f));
  };
  c.gattc_get_next_char_descr = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 s, UINT16 f) {
    P::Log("c_next_descr " + Args(a) + " start " + N(s) + " f " + N(f));
  };
  c.gattc_close = [](UINT8 i, const BD_ADDR a, BOOLEAN br) { P::Log("c_close " + N(i) + " " + Addr(a) + " br " + N(br)); };
  c.gattc_configure_mtu = [](UINT8 i, const BD_ADDR a, UINT16 m) { P::Log("c_mtu " + N(i) + " " + Addr(a) + " " + N(m)); };
  c.hh_read_rpt_clt_cfg = [](const BD_ADDR a, UINT8 id) { P::Log("hh_rpt_cfg " + Addr(a) + " " + N(id)); };
  c.gattc_write = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT8 wt, UINT16 len, const UINT8* p, UINT8 auth) {
    P::Log("c_write " + Args(a) + " wt " + N(wt) + " " + Value(len, p) + " auth " + N(auth));
  };
  c.gattc_write_descr = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 d, UINT8 wt, UINT16 len, const UINT8* p,
                           UINT8 auth) {
    P::Log("c_write_descr " + Args(a) + " d " + N(d) + " wt " + N(wt) + " " + Value(len, p) + " auth " + N(auth));
  };
  c.gattc_get_first_incl_service = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 f) {
    P::Log("c_first_incl " + Args(a) + " f " + N(f));
  };
  c.gattc_get_next_incl_service = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 s, UINT8 si, UINT16 f) {
    P::Log("c_next_incl " + Args(a) + " start " + N(s) + "/" + N(si) + " f " + N(f));
  };
  c.gattc_confirm = [](UINT8 i, const BD_ADDR a, BOOLEAN br) { P::Log("c_confirm " + N(i) + " " + Addr(a) + " br " + N(br)); };
  c.gattc_register_4_notif = [](const tBTAPP_GATTC_CHAR_ARGS& a) { P::Log("c_notif_on " + Args(a)); };
  c.gattc_deregister_4_notif = [](const tBTAPP_GATTC_CHAR_ARGS& a) { P::Log("c_notif_off " + Args(a)); };
  c.gattc_prepare_write = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 off, UINT16 len, const UINT8* p, UINT8 auth) {
    P::Log("c_prepare " + Args(a) + " off " + N(off) + " " + Value(len, p) + " auth " + N(auth));
  };
  c.gattc_execute_write = [](UINT8 i, const BD_ADDR a, BOOLEAN x, BOOLEAN br) {
    P::Log("c_execute " + N(i) + " " + Addr(a) + " " + N(x) + " br " + N(br));
  };
  c.gattc_cache_remove = [](const BD_ADDR a) { P::Log("c_cache_remove " + Addr(a)); };
  c.gattc_refresh = [](const BD_ADDR a) { P::Log("c_refresh " + Addr(a)); };
  // Only the presence of an address is logged, not its bytes. The listen rows carry a zero
  // reference in the message and expect " all", so the handler has to pass a null pointer here.
  c.gattc_listen = [](UINT8 i, BOOLEAN s, const BD_ADDR a) {
    P::Log("c_listen " + N(i) + " " + N(s) + (a == nullptr ? " all" : " addr"));
  };
  c.gattc_disable = [] { P::Log("c_disable"); };
  c.gatts_register = [](const tBT_UUID* p) { P::Log("s_register " + Uuid(p)); };
  c.gatts_deregister = [](tGATT_IF i) { P::Log("s_deregister " + N(i)); };
  c.gatts_open = [](tGATT_IF i, const BD_ADDR a, BOOLEAN d, BOOLEAN br) {
    P::Log("s_open " + N(i) + " " + Addr(a) + " direct " + N(d) + " br " + N(br));
  };
  c.gatts_cancel_open = [](tGATT_IF i, const BD_ADDR a, BOOLEAN d) {
    P::Log("s_cancel " + N(i) + " " + Addr(a) + " direct " + N(d));
  };
  c.gatts_close = [](tGATT_IF i, const BD_ADDR a, BOOLEAN br) { P::Log("s_close " + N(i) + " " + Addr(a) + " br " + N(br)); };
  c.gatts_listen = [](tGATT_IF i, BOOLEAN s, const BD_ADDR a) {
    P::Log("s_listen " + N(i) + " " + N(s) + (a == nullptr ? " all" : " addr"));
  };
  c.gatts_disable = [] { P::Log("s_disable"); };
  c.gatts_send_indication = [](tGATT_IF i, const BD_ADDR a, UINT16 h, UINT16 len, const UINT8* p, BOOLEAN br) {
    P::Log("s_ind " + N(i) + " " + Addr(a) + " h " + N(h) + " " + Value(len, p) + " br " + N(br));
  };
  c.gatts_set_notif_loop = [](tGATT_IF i, const BD_ADDR a, BOOLEAN br, UINT32 n) {
    P::Log("s_loop " + N(i) + " " + Addr(a) + " br " + N(br) + " n " + std::to_string(n));
  };
}

// A message `end` bytes long (from byte 0) with `fields` at their message offsets, zero elsewhere.
Bytes Msg(int end, const std::map<int, Bytes>& fields) {
  // Offsets in the rows count from the start of the message, header included, whereas the result
  // holds just the parameters, so BT_HDR_SIZE is taken off both the end and each offset. Msg(17,
  // ...) yields 9 bytes, and offset 8 lands at index 0. An `end` below the header size would turn
  // negative and then into a huge size.
  Bytes b(static_cast<size_t>(end - BT_HDR_SIZE), 0);
  for (const auto& [offset, bytes] : fields) {
    // The checked access makes a field that starts before the parameters or runs past `end` throw,
    // so a mistyped offset in a row fails there instead of writing outside the vector.
    for (size_t i = 0; i < bytes.size(); ++i) b.at(static_cast<size_t>(offset - BT_HDR_SIZE) + i) = bytes[i];
  }
  return b;
}
// Low byte first, the order in which the messages carry their numbers: 247 becomes F7 00. U32 does
// the same over four bytes, so 70000 becomes 70 11 01 00.
Bytes U16(UINT16 v) { return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)}; }
Bytes U32(UINT32 v) {
  return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8), static_cast<UINT8>(v >> 16), static_cast<UINT8>(v >> 24)};
}
// Gives the first and last bytes values of their own among the AB filler, so a value that is
// shifted or cut short differs in the log. With one byte there is room just for `first`, and with
// none the result is empty.
Bytes Fill(size_t n, UINT8 first) {
  Bytes b(n, 0xAB);
  if (n > 0) b[0] = first;
  if (n > 1) b[n - 1] = 0xEE;
  return b;
}

// Six different bytes, so that a reversed or shifted address cannot pass for the right one.
const Bytes kAddr = {1, 2, 3, 4, 5, 6};
// The characteristic fields every characteristic command carries: interface 3, service 0x180F/1,
// primary, characteristic 0x2A19/2.
std::map<int, Bytes> CharFields(std::map<int, Bytes> more) {
  std::map<int, Bytes> f = {{8, {3}}, {9, kAddr}, {16, U16(0x180F)}, {18, {1}}, {19, {1}}, {20, U16(0x2A19)}, {22, {2}}};
  // An entry in `more` replaces the whole default at the same offset. {22, {1}} thus turns the
  // characteristic instance into the transport flag for the commands that end there, while new
  // offsets are simply added. Gaps such as bytes 15 and 23 stay zero through Msg.
  for (auto& [k, v] : more) f[k] = v;
  return f;
}

// Runs each message through the dispatcher with the UI installed and the GATT operations replaced
// by recorders. The call tables, the script's state and the platform's log are global, so SetUp
// and TearDown bracket every test with a fresh set.
class GattSwrapTest : public ::testing::Test {
 protected:
  // GKI is brought up once for the suite, not per test, so the tests share its buffer pools.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    // The refusals are checked by their trace texts, so the trace level has to let them through;
    // at a lower level the expected "trace ..." entries could be missing although the handler
    // refused the message.
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    corvane_install_app_ui();
    platform_ = std::make_unique<RecordingPlatform>();
    // The recorders go in after the UI's own installation, so that nothing it puts in the call
    // table replaces them and a command cannot reach a real GATT operation.
    InstallRecorders();
  }
  void TearDown() override {
    btui_gatt_swrap_reset_calls();
    btui_swrap_reset_calls();
    btapp_gatt_script_reset();
    platform_.reset();
  }

  // The calls the message made, then the traces of the two handlers except their "cmd =" lines.
  V Run(UINT16 cmd, const Bytes& params, int len = -1) {
    // The collector must exist before the message is dispatched, since the handlers trace while
    // ScriptMsg runs.
    TraceLines traces;
    ScriptMsg(cmd, params, len);
    // Calls are put ahead of traces whatever their real order, so a row with both would not show
    // which came first. Taking the log also empties it for the next row of the same test.
    V out = RecordingPlatform::Take();
    for (const std::string& t : traces.TakeTexts()) {
      // Keeps the lines that begin with the handlers' common prefix, which covers both the gattc
      // and the gatts one, and drops the " : cmd = " line. Without this filter, the rows would
      // have to list traces from other modules as well.
      if (t.find("btui_app_swrap_gatt") != 0 || t.find(" : cmd = ") != std::string::npos) continue;
      out.push_back("trace " + t);
    }
    return out;
  }

  std::unique_ptr<RecordingPlatform> platform_;
};

// One row per command, with each field at its own offset and mostly with a value of its own, so
// reading from a neighbouring offset changes the log. Several commands appear twice to show both
// sides of a choice, such as byte 16 of 0x0702: 0 gives br 0 and 2 gives br 1, as any non-zero
// value counts as BR/EDR.
TEST_F(GattSwrapTest, EachCommandCallsItsOperationWithTheFieldsAtTheirOffsets) {
  struct Row {
    UINT16 cmd;
    Bytes params;
    V want;
  };
  // The part of the Args text that the characteristic rows share. It stops before the transport
  // flag because that varies by row; commands that carry no characteristic instance spell the text
  // out themselves, with c .../0.
  const std::string ch = "if 3 010203040506 s 180f/1 c 2a19/2 p 1";
  // The UUID record holds its length at offset 8 and its bytes from offset 12, so two bytes lie
  // unused between them. Sixteen bytes from 12 end exactly at 28, the size of the message.
  Bytes uuid_rec = Msg(28, {{8, U16(16)}, {12, Fill(16, 0x11)}});
  const Row rows[] = {
      {0x0700, uuid_rec, {"c_register 16 11ababababababababababababababee"}},
      {0x0701, Msg(9, {{8, {4}}}), {"c_deregister 4"}},
      // The main road: interface, address, is-direct at 15, transport at 16 (non-zero: BR/EDR).
      {0x0702, Msg(17, {{8, {3}}, {9, kAddr}, {15, {1}}, {16, {0}}}), {"c_open 3 010203040506 direct 1 br 0"}},
      {0x0702, Msg(17, {{8, {3}}, {9, kAddr}, {15, {0}}, {16, {2}}}), {"c_open 3 010203040506 direct 0 br 1"}},
      {0x0703, Msg(16, {{8, {3}}, {9, kAddr}, {15, {1}}}), {"c_cancel 3 010203040506 direct 1"}},
      {0x0704, Msg(28, CharFields({{24, U16(0x2902)}, {26, {5}}, {27, {1}}})), {"c_read " + ch + " br 1 d 0 auth 5"}},
      {0x0705, Msg(28, CharFields({{24, U16(0x2902)}, {26, {5}}, {27, {0}}})),
       {"c_read " + ch + " br 0 d 10498 auth 5"}},
      {0x0706, Msg(19, {{8, {3}}, {9, kAddr}, {16, U16(0x180F)}, {18, {1}}}), {"c_search 3 010203040506 6159 br 1"}},
      {0x0707, Msg(23, CharFields({{22, {1}}})), {"c_first_char if 3 010203040506 s 180f/1 c 2a19/0 p 1 br 1"}},
      {0x0708, Msg(27, CharFields({{24, U16(0x2A1A)}, {26, {1}}})), {"c_next_char " + ch + " br 1 f 10778"}},
      {0x0709, Msg(27, CharFields({{24, U16(0x2902)}, {26, {0}}})), {"c_first_descr " + ch + " br 0 f 10498"}},
      {0x070A, Msg(30, CharFields({{24, U16(0x2902)}, {26, U16(0x2903)}, {28, {0}}, {29, {7}}})),
       {"c_next_descr " + ch + " br 0 start 10498 f 10499"}},
      {0x070B, Msg(16, {{8, {3}}, {9, kAddr}, {15, {1}}}), {"c_close 3 010203040506 br 1"}},
      {0x070C, Msg(18, {{8, {3}}, {9, kAddr}, {16, U16(247)}}), {"c_mtu 3 010203040506 247"}},
      {0x070D, Msg(15, {{8, kAddr}, {14, {9}}}), {"hh_rpt_cfg 010203040506 9"}},
      {0x070E, Msg(546, CharFields({{26, {1}}, {30, U16(3)}, {32, {7, 8, 9}}, {544, {2}}, {545, {0}}})),
       {"c_write " + ch + " br 0 wt 1 3:070809 auth 2"}},
      {0x070F, Msg(546, CharFields({{24, U16(0x2902)}, {26, {2}}, {30, U16(2)}, {32, {1, 0}}, {544, {0}}, {545, {1}}})),
       {"c_write_descr " + ch + " br 1 d 10498 wt 2 2:0100 auth 0"}},
      // Not written: the extended properties and the presentation and aggregate formats.
      {0x070F, Msg(546, CharFields({{24, U16(0x2905)}, {30, U16(2)}})),
       {"trace btui_app_swrap_gattc_evt_hdlr: descriptor 2905 is not written"}},
      {0x070F, Msg(546, CharFields({{24, U16(0x2900)}, {30, U16(2)}})),
       {"trace btui_app_swrap_gattc_evt_hdlr: descriptor 2900 is not written"}},
      {0x070F, Msg(546, CharFields({{24, U16(0x2903)}, {30, U16(2)}})),
       {"c_write_descr " + ch + " br 0 d 10499 wt 0 2:0000 auth 0"}},
      {0x0710, Msg(23, CharFields({{20, U16(0x1801)}, {22, {1}}})),
       {"c_first_incl if 3 010203040506 s 180f/1 c 0000/0 p 1 br 1 f 6145"}},
      {0x0711, Msg(27, CharFields({{20, U16(0x1801)}, {22, {4}}, {24, U16(0x1802)}, {26, {0}}})),
       {"c_next_incl if 3 010203040506 s 180f/1 c 0000/0 p 1 br 0 start 6145/4 f 6146"}},
      {0x0712, Msg(16, {{8, {3}}, {9, kAddr}, {15, {0}}}), {"c_confirm 3 010203040506 br 0"}},
      {0x0713, Msg(23, CharFields({})), {"c_notif_on " + ch + " br 0"}},
      {0x0714, Msg(23, CharFields({})), {"c_notif_off " + ch + " br 0"}},
      {0x0715, Msg(546, CharFields({{28, U16(20)}, {30, U16(512)}, {32, Fill(512, 0x42)}, {544, {1}}, {545, {1}}})),
       {"c_prepare " + ch + " br 1 off 20 512:42ababab...ee auth 1"}},
      {0x0716, Msg(17, {{8, {3}}, {9, kAddr}, {15, {1}}, {16, {0}}}), {"c_execute 3 010203040506 1 br 0"}},
      {0x0717, Msg(14, {{8, kAddr}}), {"c_cache_remove 010203040506"}},
      {0x0718, Msg(14, {{8, kAddr}}), {"c_refresh 010203040506"}},
      {0x0719, Msg(546, CharFields({})), {}},
      {0x071A, Msg(17, {{8, {3}}, {12, U32(0)}, {16, {1}}}), {"c_listen 3 1 all"}},
      {0x071B, {}, {"c_disable"}},
      {0x0800, Msg(28, {{8, U16(2)}, {12, U16(0x1234)}}), {"s_register 2 3412"}},
      {0x0801, Msg(9, {{8, {5}}}), {"s_deregister 5"}},
      {0x0802, Msg(17, {{8, {5}}, {9, kAddr}, {15, {1}}, {16, {1}}}), {"s_open 5 010203040506 direct 1 br 1"}},
      {0x0803, Msg(16, {{8, {5}}, {9, kAddr}, {15, {0}}}), {"s_cancel 5 010203040506 direct 0"}},
      {0x0804, Msg(16, {{8, {5}}, {9, kAddr}, {15, {0}}}), {"s_close 5 010203040506 br 0"}},
      {0x0805, Msg(17, {{8, {5}}, {12, U32(0)}, {16, {0}}}), {"s_listen 5 0 all"}},
      {0x0806, {}, {"s_disable"}},
      {0x0807, Msg(533, {{8, {5}}, {9, kAddr}, {16, U16(0x2A)}, {18, U16(2)}, {20, {0xC1, 0xC2}}, {532, {1}}}),
       {"s_ind 5 010203040506 h 42 2:c1c2 br 1"}},
      {0x0808, Msg(540, {{8, {5}}, {9, kAddr}, {532, {0}}, {536, U32(70000)}}), {"s_loop 5 010203040506 br 0 n 70000"}},
      // Outside the tables: nothing.
      {0x071C, Msg(546, CharFields({})), {}},
      {0x0809, Msg(546, CharFields({})), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.cmd);
    // The whole list is compared, so a second call or an unexpected trace fails the row too. An
    // empty list means that the command made no recorded call and left no handler trace other than
    // its "cmd =" line.
    EXPECT_EQ(Run(row.cmd, row.params), row.want);
  }
}

// Each row expects the trace alone, which also proves that no operation was called. The short
// lengths are one below what the last field needs: 0x070E ends at 546, so it takes 538 parameter
// bytes and is sent with 537. The value limit sits between 512, which the rows of the previous
// test accept for 0x0715, and 513 here.
TEST_F(GattSwrapTest, AShortMessageABadValueLengthOrAnAddressReferenceIsRefusedWithATrace) {
  struct Row {
    UINT16 cmd;
    Bytes params;
    int len;
    V want;
  };
  const Row rows[] = {
      // One byte short of the last field, by the length word.
      {0x0702, Msg(17, {{8, {3}}}), 8, {"trace btui_app_swrap_gattc_evt_hdlr: cmd 0702 dropped, message too short"}},
      {0x070E, Msg(546, CharFields({{30, U16(2)}})), 537,
       {"trace btui_app_swrap_gattc_evt_hdlr: cmd 070e dropped, message too short"}},
      {0x0808, Msg(540, {}), 531, {"trace btui_app_swrap_gatts_evt_hdlr: cmd 0808 dropped, message too short"}},
      {0x0701, {}, -1, {"trace btui_app_swrap_gattc_evt_hdlr: cmd 0701 dropped, message too short"}},
      // A value of 513 bytes, or longer than the message.
      {0x070E, Msg(546, CharFields({{30, U16(513)}})), -1,
       {"trace btui_app_swrap_gattc_evt_hdlr: cmd 070e refused, value length 513"}},
      {0x0715, Msg(546, CharFields({{30, U16(513)}})), -1,
       {"trace btui_app_swrap_gattc_evt_hdlr: cmd 0715 refused, value length 513"}},
      {0x070F, Msg(546, CharFields({{24, U16(0x2902)}, {30, U16(0xFFFF)}})), -1,
       {"trace btui_app_swrap_gattc_evt_hdlr: cmd 070f refused, value length 65535"}},
      {0x0807, Msg(533, {{18, U16(513)}}), -1,
       {"trace btui_app_swrap_gatts_evt_hdlr: cmd 0807 refused, value length 513"}},
      // The listen commands with a reference to an address.
      {0x071A, Msg(17, {{8, {3}}, {12, U32(0x1000)}, {16, {1}}}), -1,
       {"trace btui_app_swrap_gattc_evt_hdlr: cmd 071a refused, it refers to an address record"}},
      {0x0805, Msg(17, {{8, {5}}, {12, U32(1)}, {16, {1}}}), -1,
       {"trace btui_app_swrap_gatts_evt_hdlr: cmd 0805 refused, it refers to an address record"}},
      // An application UUID of no known length.
      {0x0700, Msg(28, {{8, U16(17)}}), -1, {"trace btui_app_swrap_gattc_evt_hdlr: cmd 0700 refused, UUID length 17"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.cmd << " " << std::dec << row.len);
    EXPECT_EQ(Run(row.cmd, row.params, row.len), row.want);
  }
}

// Feeds events straight into the two callbacks, without a script command before them, and checks
// both the reports and the interface numbers kept from the registrations.
TEST_F(GattSwrapTest, TheScriptClientsAndServersEventsReachThePlatformAsReportRecords) {
  tBTA_GATTC c{};
  c.reg_oper.status = 0;
  c.reg_oper.client_if = 6;
  btui_gattc_cback(BTA_GATTC_REG_EVT, &c);
  tBTA_GATTC open{};
  open.open.status = 0;
  // The low byte of the connection id is 6, matching the client interface that was registered just
  // before.
  open.open.conn_id = 0x0106;
  open.open.client_if = 6;
  open.open.transport = BTA_GATT_TRANSPORT_LE;
  // An open event also goes on to this call, so a no-op stands in for it and the test is left with
  // the report alone.
  btapp_gatt_script_calls.post_open = [](const tBTA_GATTC_OPEN*) {};
  btui_gattc_cback(BTA_GATTC_OPEN_EVT, &open);
  tBTA_GATTS s{};
  s.reg_oper.status = 0;
  s.reg_oper.server_if = 7;
  btui_gatts_cback(BTA_GATTS_REG_EVT, &s);
  // The third number of each report is the event code in decimal: 1792 is 0x0700, 1804 is 0x070C
  // and 2050 is 0x0802. The number before it, 20, is the record's length.
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"report 0 20 1792 0 -1 -1 -1", "report 0 20 1804 0 -1 -1 -1", "report 0 20 2050 0 -1 -1 -1"}));
  EXPECT_EQ(btui_swrap_gattc_if(), 6);
  EXPECT_EQ(btui_swrap_gatts_if(), 7);
  // This table was changed by the test itself and not by SetUp, so the test puts it back. The
  // checks above are non-fatal, so this line is reached even when one of them fails.
  btapp_gatt_script_reset_calls();
}

}  // namespace
