// Field printers: exact lines, trace-type word and the position after the field, one row per
// case; fields that run past the packet print "<missing>" and read nothing beyond it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "tests/support/trace_lines.h"

namespace {

using Bytes = std::vector<UINT8>;
using Lines = std::vector<std::string>;
using Printer = std::function<const UINT8*(DispCursor&)>;

std::string L(const char* label, const std::string& value) {
  char head[64];
  std::snprintf(head, sizeof(head), "%40s : ", label);
  return head + value;
}
const std::string kPrefix(41, ' ');
std::string Bit(const char* name) { return kPrefix + ": " + name; }
std::string Hex(int n, const char* each) {
  std::string s;
  for (int i = 0; i < n; ++i) s += each;
  return s;
}
// A row of the 10-byte dump: offset and bytes padded to 34 characters, right-aligned in 73,
// then the printable column padded to 10.
std::string DumpRow(std::string row, std::string printable) {
  row.resize(34, ' ');
  printable.resize(10, ' ');
  return std::string(73 - 34, ' ') + row + "  " + printable;
}

struct Case {
  const char* name;
  Bytes input;
  Printer print;
  Lines expected;
  int consumed;          // bytes the cursor moved over
  bool short_read = false;
};

Bytes Repeat(UINT8 value, int n) { return Bytes(static_cast<size_t>(n), value); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"bd_addr", {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, [](DispCursor& c) { return DispBdAddr("BD_ADDR", c); },
       {"                                 BD_ADDR : 11-22-33-44-55-66"}, 6},
      {"bd_addr_short", {0x66, 0x55, 0x44}, [](DispCursor& c) { return DispBdAddr("BD_ADDR", c); },
       {L("BD_ADDR", "<missing>")}, 3, true},
      {"u16_s8_s16", {0x34, 0x12, 0xFE, 0xFF, 0xFF},
       [](DispCursor& c) {
         DispU16("A", c);
         DispS8("B", c);
         return DispS16("C", c);
       },
       {L("A", "4660 (0x1234)"), L("B", "-2 (0xfe)"), L("C", "-1 (0xffff)")}, 5},
      {"u32_then_missing_u8", {0x01, 0x00, 0x00, 0x80},
       [](DispCursor& c) {
         DispU32("A", c);
         return DispU8("B", c);
       },
       {L("A", "2147483649 (0x80000001)"), L("B", "<missing>")}, 4, true},
      {"dev_class_rev5", {0x0C, 0x02, 0x5A, 1, 2, 3, 4, 5},
       [](DispCursor& c) {
         DispDevClass("Class", c);
         return DispRevBytes5("Map", c);
       },
       {L("Class", "5a-02-0c"), L("Map", "05 04 03 02 01 ")}, 8},
      {"byte_rows_40", Repeat(0xAB, 40), [](DispCursor& c) { return DispByteRows("Data", c, 40); },
       {L("Data", Hex(16, "ab ")), L("10", Hex(16, "ab ")), L("20", Hex(8, "ab "))},
       40},
      {"byte_rows_0", {0x01}, [](DispCursor& c) { return DispByteRows("Data", c, 0); }, {}, 0},
      {"u32_array", {1, 0, 0, 0, 0xFF, 0, 0, 0}, [](DispCursor& c) { return DispU32Array("Rates", c, 2); },
       {L("Rates", "00000001 000000ff ")}, 8},
      {"name_without_zero_is_escaped",
       Cat({'A', '\n', 'B', 0x01}, Repeat('x', 244)), [](DispCursor& c) { return DispName248("Name", c); },
       {L("Name", "A\\nB\\x01" + std::string(244, 'x') + "  (len: 249)").substr(0, 199)}, 248},
      {"name_with_zero", Cat({'P', 'h', 0}, Repeat(0x41, 245)), [](DispCursor& c) { return DispName248("Name", c); },
       {L("Name", "Ph  (len: 3)")}, 248},
      {"pin_and_secret_show_no_bytes", Cat(Repeat(0x31, 16), Repeat(0x77, 16)),
       [](DispCursor& c) {
         DispPinCode("PIN Code", c, 4);
         return DispSecret("Link Key", c, 16);
       },
       {L("PIN Code", "<4 bytes not shown>"), L("Link Key", "<16 bytes not shown>")}, 32},
      {"enabled_used_enum", {1, 7, 0, 2, 3},
       [](DispCursor& c) {
         static const char* const kNames[] = {"Zero", "One", "Two"};
         DispEnabled("E", c);
         DispEnabled("F", c);
         DispUsed("U", c);
         DispEnumLimited("N", c, kNames, 3);
         return DispEnumLimited("M", c, kNames, 3);
       },
       {L("E", "Enabled (01)"), L("F", "Unknown (07)"), L("U", "Not Used (00)"), L("N", "2 (0x02) (Two)"),
        L("M", "Bad Parameter - Limit value: 2, Value Requested: 3")},
       5},
      // named values
      {"status_table_end_and_beyond", {0x3F, 0x40, 0x41, 0x42, 0x43, 0xFF},
       [](DispCursor& c) {
         for (int i = 0; i < 5; ++i) DispStatus(c);
         return DispStatus(c);
       },
       {L("Status", "MAC Connection Failed (0x3f)"), L("Status", "?? Unknown ?? (40)"), L("Status", "?? Unknown ?? (41)"),
        L("Status", "?? Unknown ?? (42)"), L("Status", "?? Unknown ?? (43)"), L("Status", "?? Unknown ?? (ff)")},
       6},
      {"company_as_number", {0xBA, 0x01, 0xBB, 0x01},
       [](DispCursor& c) {
         DispCompany("Manufacturer", c);
         return DispCompany("Manufacturer", c);
       },
       {L("Manufacturer", "442 (0x01ba)"), L("Manufacturer", "443 (0x01bb)")}, 4},
      {"adv_channel_map", {0x07, 0x00, 0x02},
       [](DispCursor& c) {
         DispAdvChannelMap("Map", c);
         DispAdvChannelMap("Map", c);
         return DispAdvChannelMap("Map", c);
       },
       {L("Map", "Channel 37 |Channel 38 | Channel 39  (0x07)"), L("Map", "").substr(0, 42) + " (0x00)",
        L("Map", "Channel 38  (0x02)")},
       3},
      {"acl_packet_types_edr", {0x18, 0xCC}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); },
       {L("Packet Types", "0xcc18 ( 2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 DH5 )")}, 2},
      {"acl_packet_types_no_edr", {0x06, 0x33}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); },
       {L("Packet Types", "0x3306 ( No_2-DH1 No_3-DH1 No_2-DH3 No_3-DH3 No_2-DH5 No_3-DH5 )")}, 2},
      {"acl_packet_types_old_sco_form", {0xE0, 0x00}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); },
       {L("Packet Types", "0x00e0 ( HV1 HV2 HV3 )")}, 2},
      {"sco_packet_types", {0x00, 0x00, 0x47, 0x00},
       [](DispCursor& c) {
         DispScoPacketTypes("Types", c);
         return DispScoPacketTypes("Types", c);
       },
       {L("Types", "0x0000 ( 2-EV3 3-EV3 2-EV5 3-EV5 "), L("Types", "0x0047 ( HV1 HV2 HV3 No_2-EV3 3-EV3 2-EV5 3-EV5 )")},
       4},
      {"event_filter_inquiry_bd_addr", {1, 2, 6, 5, 4, 3, 2, 1, 0xEE}, [](DispCursor& c) { return DispEventFilter(c); },
       {L("Filter Type", "Inquiry Result (1)"), L("Condition Type", "Device of Specific BD_ADDR Responded"),
        L("BD Addr", "01-02-03-04-05-06")},
       8},
      {"event_filter_unknown_type", {5, 0}, [](DispCursor& c) { return DispEventFilter(c); },
       {L("Filter Type", "?? Unknown ?? (5)")}, 1},
      {"cur_mode_and_mws_types_beyond_tables", {2, 4, 9, 9},
       [](DispCursor& c) {
         DispCurMode("Mode", c);
         DispCurMode("Mode", c);
         DispMwsPeriodType(0, c);
         return DispMwsIntervalType(1, c);
       },
       {L("Mode", "2 (Sniff)"), L("Mode", "4 (Unknown)"), L("Type of period 1", "Unknown (0x09)"),
        L("Type of interval 2", "Unknown (0x09)")},
       4},
      {"link_policy", {0x05, 0x00, 0x00, 0x00},
       [](DispCursor& c) {
         DispLinkPolicy("Policy", c);
         return DispLinkPolicy("Policy", c);
       },
       {L("Policy", "0x0005"), Bit("Enable Master Slave Switch"), Bit("Enable Sniff Mode"), L("Policy", "0x0000"),
        Bit("Disable All LM Modes")},
       4},
      {"coding_formats", {0x02, 0, 0, 0, 0, 0xFF, 0x0F, 0x00, 0x01, 0x00, 0x07, 0, 0, 0, 0},
       [](DispCursor& c) {
         DispCodingFormat("Format", c);
         DispCodingFormat("Format", c);
         return DispCodingFormat("Format", c);
       },
       {L("Format", "0x02 (CVSD)"), L("Format", "0xff (Vendor Specific)"), L("Company ID", "15"),
        L("Codec ID", "1 (0x0001)"), L("Format", "0x07 Reserved (7)")},
       15},
      {"link_key_notification_hides_key", Cat(Cat({6, 5, 4, 3, 2, 1}, Repeat(0x5A, 16)), {0x05}),
       [](DispCursor& c) { return DispLinkKeyNotif(c); },
       {L("BD_ADDR of remote", "01-02-03-04-05-06"), L("Link Key", "<16 bytes not shown>"),
        L("Key Type", "Authenticated Combination (0x05)")},
       23},
      {"mws_transport_counts_add_up_beyond_a_byte", Cat({0x00, 2, 0xA, 0xB, 255, 1}, Repeat(0, 256 * 4)),
       [](DispCursor& c) { return DispMwsTransportConfig(c); },
       {L("Status", "Success (0x00)"), L("Number of Transport", "2 (0x02)"), L("Transport Layer", "0a 0b "),
        L("Num of Baud Rate for Each Transport", "ff 01 "),
        L("To MWS Baud Rate", Hex(256, "00000000 ")).substr(0, 199),
        L("From MWS Baud Rate", "<missing>")},
       6 + 256 * 4, true},
      // capability maps
      {"feature_page0_flow_lag_only", {0, 0, 0x70, 0, 0, 0, 0, 0},
       [](DispCursor& c) { return DispLmpFeaturesPage0("Features", c, 8); },
       {L("Features", "00 00 70 00 00 00 00 00 "), Bit("Flow control lag = 1792 bytes")}, 8},
      {"feature_page0_ssp_names", {0x01, 0, 0, 0, 0, 0, 0x08, 0},
       [](DispCursor& c) {
         DispLmpFeaturesPage0("Features", c, 8);
         DispCursor again{c.p - 8, c.p, false};
         DispLmpFeatures("Features", again, 8, 0);
         return c.p;
       },
       {L("Features", "01 00 00 00 00 00 08 00 "), Bit("3 slot packets"), Bit("Flow control lag = 0 bytes"),
        Bit("Secure Simple Pairing"), L("Features", "01 00 00 00 00 00 08 00 "), Bit("3 slot packets"),
        Bit("Flow control lag = 0 bytes"), Bit("Secure Simple Pairing (Controller Support)")},
       8},
      {"le_states_adv_only", {1, 0, 0, 0, 0, 0, 0, 0}, [](DispCursor& c) { return DispLeStates("States", c); },
       {L("States", "0x(0000000000000001)"), L("", "Adv State Supported")}, 8},
      {"le_features", {0x21, 0, 0, 0, 0, 0, 0, 0}, [](DispCursor& c) { return DispLeFeatures("LE Features", c, 8); },
       {L("LE Features", "21 00 00 00 00 00 00 00 "), Bit("LE Encryption"), Bit("LE Data Length Extension")}, 8},
      {"supported_commands_rows", Cat(Cat({0x01}, Repeat(0, 62)), {0x00}),
       [](DispCursor& c) { return DispSupportedCommands("Commands", c, 64); },
       {L("Commands", "01 " + Hex(15, "00 ")), L("", Hex(16, "00 ")), L("", Hex(16, "00 ")), L("", Hex(16, "00 ")),
        Bit("Inquiry")},
       64},
      // extended inquiry response
      {"eir_zero_first_length", Repeat(0, 240), [](DispCursor& c) { return DispEir(c, 240); },
       {std::string(15, ' ') + "Extended Inquiry Response"}, 1},
      {"eir_uuid16_lists", Cat({5, 0x03, 0x0B, 0x11, 0x1E, 0x11, 2, 0x03, 0x01, 4, 0x02, 0x08, 0x11, 0x7A, 0}, Repeat(0, 225)),
       [](DispCursor& c) { return DispEir(c, 240); },
       {std::string(15, ' ') + "Extended Inquiry Response", L("Complete list of 16-bit UUIDs", "Length = 5, Type = 0x03"),
        L("", " 0x110B AUDIO_SINK"), L("", " 0x111E HF_HANDSFREE"),
        L("Complete list of 16-bit UUIDs", "Length = 2, Type = 0x03"), DumpRow("00: 01 ", "."),
        L("More 16-bit UUIDs available", "Length = 4, Type = 0x02"), L("", " 0x1108 HEADSET"),
        DumpRow("00: 7A ", "z")},
       15},
      {"eir_uuid32_and_128", Cat(Cat({9, 0x05, 0x0B, 0x11, 0, 0, 0x0B, 0x11, 1, 0, 17, 0x07},
                                     {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00}),
                                 {0}),
       [](DispCursor& c) { return DispEir(c, 29); },
       {std::string(15, ' ') + "Extended Inquiry Response", L("Complete list of 32-bit UUIDs", "Length = 9, Type = 0x05"),
        L("", " 0x0000110B AUDIO_SINK"), L("", " 0x0001110B Unknown"),
        L("Complete list of 128-bit UUIDs", "Length = 17, Type = 0x07"),
        L("", " 0x00001101000010008000" "00805F9B34FB SERIAL_PORT")},
       29},
      {"eir_tx_power_and_3d", {3, 0x0A, 0xF6, 0x55, 3, 0x3D, 0x85, 0xF0, 0},
       [](DispCursor& c) { return DispEir(c, 9); },
       {std::string(15, ' ') + "Extended Inquiry Response", L("TX Power Level", "Length = 3, Type = 0x0A"),
        L("", " power = -10dBm"), L("", " unknown extra 1 bytes"),
        DumpRow("00: 55 ", "U"),
        L("3D Sync Data", "Length = 3, Type = 0x3D"), L("", "Byte 2 = 0x85"),
        L("", "bit 0 Association notification supported"), L("", "bit 1 Battery level reporting not supported"),
        L("", "bit 2 Send Conn annoucement on start-up Sync"), L("", "bit 7 3DG factory test mode"),
        L("", "Byte 3 Path loss threshold = -16dBm")},
       9},
      {"eir_structure_past_block", Cat({2, 0x01, 0x06, 250}, Repeat(0x41, 236)), [](DispCursor& c) { return DispEir(c, 240); },
       {std::string(15, ' ') + "Extended Inquiry Response", L("Flags", "Length = 2, Type = 0x01"),
        DumpRow("00: 06 ", "."),
        L("EIR structure length wrong", "250")},
       240},
      {"generic_dump_25", [] { Bytes b; for (int i = 0; i < 25; ++i) b.push_back(static_cast<UINT8>(0x30 + i)); return b; }(),
       [](DispCursor& c) { return DispGenericDump(c, 25); },
       {DumpRow("00: 30 31 32 33 34 35 36 37 38 39 ", "0123456789"),
        DumpRow("10: 3A 3B 3C 3D 3E 3F 40 41 42 43 ", ":;<=>?@ABC"), DumpRow("20: 44 45 46 47 48 ", "DEFGH")},
       25},
  };
  return cases;
}

class PrintersTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    disp_reset_state();
    DispTraceKind = DISP_KIND_EVT_RCVD;
  }
};

TEST_P(PrintersTest, ExactLinesAndPosition) {
  const Case& k = Cases()[GetParam()];
  // an exactly sized copy, so that a read past the end is seen by the sanitizers
  std::vector<UINT8> packet(k.input);
  const UINT8* start = packet.data();
  DispCursor c = DispCursorOf(start, static_cast<int>(packet.size()));
  TraceLines lines;
  const UINT8* after = k.print(c);
  std::vector<TraceLines::Line> got = lines.Take();
  Lines texts;
  for (const TraceLines::Line& l : got) {
    EXPECT_EQ(l.type, 0x0007020Fu) << l.text;
    texts.push_back(l.text);
  }
  EXPECT_EQ(texts, k.expected);
  EXPECT_EQ(after - start, k.consumed);
  EXPECT_EQ(c.p, after);
  EXPECT_EQ(c.short_read, k.short_read);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintersTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Cases()[info.param].name); });

}  // namespace
