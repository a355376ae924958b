// Field printers: exact lines, trace-type word and the position after the field, one row per
// case; fields that run past the packet print "<missing>" and read nothing beyond it. The lines
// of each case are in printers_golden.txt beside this file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using Bytes = std::vector<UINT8>;
using Lines = std::vector<std::string>;
using Printer = std::function<const UINT8*(DispCursor&)>;

// One row of the table: a printer, or a chain of printers in one lambda, run over one packet and
// checked for its text, its end position and its short-read flag. The expected text is not here
// but in the golden block with the same name, so a new or renamed row needs a matching block.
struct Case {
  // Serves both as the golden block's key and as the gtest parameter name, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  Bytes input;
  Printer print;
  // May be less than the input, which proves that a printer stops in time:
  // event_filter_inquiry_bd_addr gives nine bytes and expects 1 + 1 + 6 = 8, leaving the 0xEE
  // unread. When a field is cut off, the cursor ends at the packet's end, as in bd_addr_short with
  // 3.
  int consumed;          // bytes the cursor moved over
  // Expected only when the packet itself runs out. A bad length inside the data is a different
  // case: eir_structure_past_block announces 250 bytes with 236 left, uses up all 240 and still
  // expects false.
  bool short_read = false;
};

// The parentheses matter: with braces the vector would take its initializer-list constructor and
// hold two elements, the count and the value, instead of n copies. A negative n would turn into a
// huge size.
Bytes Repeat(UINT8 value, int n) { return Bytes(static_cast<size_t>(n), value); }
// Takes the first part by value, so the append works on a copy and calls can be nested to join
// three or more pieces.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The LE meta command over the whole input, its parameter length.
const UINT8* LeMeta(DispCursor& c) { return DispLeMetaParams(c, static_cast<int>(c.end - c.p)); }
// Two LE meta commands back to back, the first of `first_len` bytes.
Printer LeMetaTwice(int first_len) {
  // Captures the length by value because the returned lambda is stored in the table and outlives
  // this call.
  return [first_len](DispCursor& c) {
    DispLeMetaParams(c, first_len);
    // The remaining length is worked out after the first command has moved the cursor. With
    // first_len 5 and a 13-byte input, the second command gets 8.
    return DispLeMetaParams(c, static_cast<int>(c.end - c.p));
  };
}
const UINT8* LeMetaComplete(DispCursor& c) { return DispLeMetaCmdComplete(c); }

// Builds the table on the first call and hands out the same object afterwards, so row indexes and
// references stay valid for the whole run, whichever of the tests or the instantiation asks first.
const std::vector<Case>& Cases() {
  // Some inputs are sized to catch one mistake. The MWS transport counts 255 and 1 add up to 256,
  // which a byte-wide sum would wrap to 0, ending after 6 bytes; the row expects all 6 + 1024
  // bytes used and a short read. In eir_uuid16_lists the structures take 6 + 3 + 5 bytes and the
  // zero length one more, so 15 of 240 are consumed.
  static const std::vector<Case> cases = {
      {"bd_addr", {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, [](DispCursor& c) { return DispBdAddr("BD_ADDR", c); }, 6},
      {"bd_addr_short", {0x66, 0x55, 0x44}, [](DispCursor& c) { return DispBdAddr("BD_ADDR", c); }, 3, true},
      {"u16_s8_s16", {0x34, 0x12, 0xFE, 0xFF, 0xFF},
       [](DispCursor& c) {
         // Read as little-endian two's complement, the bytes are 0x1234, then -2, then -1, so the
         // signed printers must keep the sign at both widths.
         DispU16("A", c);
         DispS8("B", c);
         return DispS16("C", c);
       }, 5},
      {"u32_then_missing_u8", {0x01, 0x00, 0x00, 0x80},
       [](DispCursor& c) {
         // The value 0x80000001 has its top bit set, so treating it as signed would show. It uses
         // up the packet, and the next printer must report a missing byte without moving on from
         // 4.
         DispU32("A", c);
         return DispU8("B", c);
       }, 4, true},
      {"dev_class_rev5", {0x0C, 0x02, 0x5A, 1, 2, 3, 4, 5},
       [](DispCursor& c) {
         DispDevClass("Class", c);
         return DispRevBytes5("Map", c);
       }, 8},
      {"byte_rows_40", Repeat(0xAB, 40), [](DispCursor& c) { return DispByteRows("Data", c, 40); },
       40},
      {"byte_rows_0", {0x01}, [](DispCursor& c) { return DispByteRows("Data", c, 0); }, 0},
      {"u32_array", {1, 0, 0, 0, 0xFF, 0, 0, 0}, [](DispCursor& c) { return DispU32Array("Rates", c, 2); }, 8},
      {"name_without_zero_is_escaped",
       Cat({'A', '\n', 'B', 0x01}, Repeat('x', 244)), [](DispCursor& c) { return DispName248("Name", c); }, 248},
      {"name_with_zero", Cat({'P', 'h', 0}, Repeat(0x41, 245)), [](DispCursor& c) { return DispName248("Name", c); }, 248},
      {"pin_and_secret_show_no_bytes", Cat(Repeat(0x31, 16), Repeat(0x77, 16)),
       [](DispCursor& c) {
         // The length argument is 4, yet the field still takes its full 16 bytes: the expected 32
         // is 16 for the PIN and 16 for the key. Advancing by the PIN length would leave the key
         // printer in the wrong place.
         DispPinCode("PIN Code", c, 4);
         return DispSecret("Link Key", c, 16);
       }, 32},
      {"enabled_used_enum", {1, 7, 0, 2, 3},
       [](DispCursor& c) {
         // Three names for values 0 to 2; the input ends with 2, the last valid index, and 3, the
         // first one outside the array.
         static const char* const kNames[] = {"Zero", "One", "Two"};
         DispEnabled("E", c);
         DispEnabled("F", c);
         DispUsed("U", c);
         DispEnumLimited("N", c, kNames, 3);
         return DispEnumLimited("M", c, kNames, 3);
       },
       5},
      // named values
      {"status_table_end_and_beyond", {0x3F, 0x40, 0x41, 0x42, 0x43, 0xFF},
       [](DispCursor& c) {
         // Five calls here and a sixth in the return, one for each input byte, so the returned
         // pointer is the one after the final 0xFF.
         for (int i = 0; i < 5; ++i) DispStatus(c);
         return DispStatus(c);
       },
       6},
      {"company_as_number", {0xBA, 0x01, 0xBB, 0x01},
       [](DispCursor& c) {
         DispCompany("Manufacturer", c);
         return DispCompany("Manufacturer", c);
       }, 4},
      {"adv_channel_map", {0x07, 0x00, 0x02},
       [](DispCursor& c) {
         // The three bytes cover all three low bits set, none set, and only the middle one.
         DispAdvChannelMap("Map", c);
         DispAdvChannelMap("Map", c);
         return DispAdvChannelMap("Map", c);
       },
       3},
      {"acl_packet_types_edr", {0x18, 0xCC}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); }, 2},
      {"acl_packet_types_no_edr", {0x06, 0x33}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); }, 2},
      {"acl_packet_types_old_sco_form", {0xE0, 0x00}, [](DispCursor& c) { return DispAclPacketTypes("Packet Types", c); }, 2},
      {"sco_packet_types", {0x00, 0x00, 0x47, 0x00},
       [](DispCursor& c) {
         DispScoPacketTypes("Types", c);
         return DispScoPacketTypes("Types", c);
       },
       4},
      {"event_filter_inquiry_bd_addr", {1, 2, 6, 5, 4, 3, 2, 1, 0xEE}, [](DispCursor& c) { return DispEventFilter(c); },
       8},
      {"event_filter_unknown_type", {5, 0}, [](DispCursor& c) { return DispEventFilter(c); }, 1},
      {"cur_mode_and_mws_types_beyond_tables", {2, 4, 9, 9},
       [](DispCursor& c) {
         DispCurMode("Mode", c);
         DispCurMode("Mode", c);
         DispMwsPeriodType(0, c);
         return DispMwsIntervalType(1, c);
       },
       4},
      {"link_policy", {0x05, 0x00, 0x00, 0x00},
       [](DispCursor& c) {
         DispLinkPolicy("Policy", c);
         return DispLinkPolicy("Policy", c);
       },
       4},
      {"coding_formats", {0x02, 0, 0, 0, 0, 0xFF, 0x0F, 0x00, 0x01, 0x00, 0x07, 0, 0, 0, 0},
       [](DispCursor& c) {
         // Each format takes five bytes: an identifier and two 16-bit fields. Only the second
         // entry, with identifier 0xFF, has those fields filled, with 0x000F and 0x0001.
         DispCodingFormat("Format", c);
         DispCodingFormat("Format", c);
         return DispCodingFormat("Format", c);
       },
       15},
      {"link_key_notification_hides_key", Cat(Cat({6, 5, 4, 3, 2, 1}, Repeat(0x5A, 16)), {0x05}),
       [](DispCursor& c) { return DispLinkKeyNotif(c); },
       23},
      {"mws_transport_counts_add_up_beyond_a_byte", Cat({0x00, 2, 0xA, 0xB, 255, 1}, Repeat(0, 256 * 4)),
       [](DispCursor& c) { return DispMwsTransportConfig(c); },
       6 + 256 * 4, true},
      // capability maps
      {"feature_page0_flow_lag_only", {0, 0, 0x70, 0, 0, 0, 0, 0},
       [](DispCursor& c) { return DispLmpFeaturesPage0("Features", c, 8); }, 8},
      {"feature_page0_ssp_names", {0x01, 0, 0, 0, 0, 0, 0x08, 0},
       [](DispCursor& c) {
         DispLmpFeaturesPage0("Features", c, 8);
         // A second cursor over the same eight bytes lets the other feature printer run on
         // identical data. The row's own cursor stays where the first call left it, so the
         // position check concerns that call alone.
         DispCursor again{c.p - 8, c.p, false};
         DispLmpFeatures("Features", again, 8, 0);
         return c.p;
       },
       8},
      {"le_states_adv_only", {1, 0, 0, 0, 0, 0, 0, 0}, [](DispCursor& c) { return DispLeStates("States", c); }, 8},
      {"le_features", {0x21, 0, 0, 0, 0, 0, 0, 0}, [](DispCursor& c) { return DispLeFeatures("LE Features", c, 8); }, 8},
      {"supported_commands_rows", Cat(Cat({0x01}, Repeat(0, 62)), {0x00}),
       [](DispCursor& c) { return DispSupportedCommands("Commands", c, 64); },
       64},
      // extended inquiry response
      {"eir_zero_first_length", Repeat(0, 240), [](DispCursor& c) { return DispEir(c, 240); }, 1},
      {"eir_uuid16_lists", Cat({5, 0x03, 0x0B, 0x11, 0x1E, 0x11, 2, 0x03, 0x01, 4, 0x02, 0x08, 0x11, 0x7A, 0}, Repeat(0, 225)),
       [](DispCursor& c) { return DispEir(c, 240); },
       15},
      {"eir_uuid32_and_128", Cat(Cat({9, 0x05, 0x0B, 0x11, 0, 0, 0x0B, 0x11, 1, 0, 17, 0x07},
                                     {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00}),
                                 {0}),
       [](DispCursor& c) { return DispEir(c, 29); },
       29},
      {"eir_tx_power_and_3d", {3, 0x0A, 0xF6, 0x55, 3, 0x3D, 0x85, 0xF0, 0},
       [](DispCursor& c) { return DispEir(c, 9); },
       9},
      {"eir_structure_past_block", Cat({2, 0x01, 0x06, 250}, Repeat(0x41, 236)), [](DispCursor& c) { return DispEir(c, 240); },
       240},
      // the two vendor commands
      {"vendor_sub_codes_beyond_tables", {0, 14, 15, 5, 6},
       [](DispCursor& c) {
         // 14 and 5 are sub-codes that other rows send with parameters; 15 and 6 are one higher
         // and lie beyond the tables. Each call takes a single byte.
         DispLeMetaSubCode(c);
         DispLeMetaSubCode(c);
         DispLeMetaSubCode(c);
         DispMultiAdvSubCode(c);
         return DispMultiAdvSubCode(c);
       },
       5},
      {"le_meta_add_irk_hides_key", Cat(Cat({2}, Repeat(0x5A, 16)), {1, 6, 5, 4, 3, 2, 1}), LeMeta, 24},
      {"le_meta_enable_and_rssi_monitor", {1, 0x0F, 0, 0, 0, 11, 1, 0x40, 0, 3, 0xB0, 0xC0, 0xD0}, LeMetaTwice(5), 13},
      {"apcf_feature_selection", {5, 0, 6, 5, 4, 3, 2, 1, 1, 0x3F, 0, 0, 0, 1}, LeMeta, 14},
      {"apcf_uuid_without_logic", {7, 1, 6, 5, 4, 3, 2, 1, 0}, LeMeta, 9},
      {"apcf_uuid16_and_mask", {7, 0, 6, 5, 4, 3, 2, 1, 0, 0, 0x0B, 0x11, 0xFF, 0xFF}, LeMeta, 14},
      {"apcf_uuid128_and_mask", Cat(Cat({8, 2, 6, 5, 4, 3, 2, 1, 0, 1}, Repeat(0x11, 16)), Repeat(0xFF, 16)), LeMeta, 42},
      {"apcf_uuid_odd_size_prints_no_uuid", {7, 3, 6, 5, 4, 3, 2, 1, 0, 2, 0xAA, 0xBB, 0xCC}, LeMeta, 10},
      {"apcf_local_name", {9, 0, 'c', 'a', 'r'}, LeMeta, 5},
      {"le_meta_white_list_and_read_irk", {14, 1, 6, 5, 4, 3, 2, 1, 3, 13, 4}, LeMetaTwice(9), 11},
      {"le_meta_complete_failed_stops_after_sub_code", {0x0C, 2, 9}, LeMetaComplete, 2},
      {"le_meta_complete_feature_read_and_write",
       {0, 5, 1, 0x21, 0, 0, 0, 0, 0, 5, 0},
       [](DispCursor& c) {
         // The first event takes eight bytes and the second three: status 0, sub-code 5 and a
         // final 0 where the first event has 1.
         DispLeMetaCmdComplete(c);
         return DispLeMetaCmdComplete(c);
       },
       11},
      {"le_meta_complete_spots_and_irk_entry",
       Cat(Cat({0, 7, 0, 4, 0, 3, 12, 0, 13, 2}, Repeat(0x5A, 16)), {1, 6, 5, 4, 3, 2, 1, 0x16, 0x15, 0x14, 0x13, 0x12, 0x51}),
       [](DispCursor& c) {
         // The three events take 4, 3 and 32 bytes, 39 together. The last is status, sub-code and
         // index, a 16-byte key, a type byte and two six-byte addresses.
         DispLeMetaCmdComplete(c);
         DispLeMetaCmdComplete(c);
         return DispLeMetaCmdComplete(c);
       },
       39},
      {"multi_adv_parameters",
       {1, 0xA0, 0, 0xB0, 0, 0, 1, 6, 5, 4, 3, 2, 1, 0, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 7, 0, 0, 0, 0, 3, 2, 0xF6},
       [](DispCursor& c) { return DispMultiAdvParams(c); }, 28},
      {"multi_adv_data_random_addr_enable",
       Cat(Cat({2, 3}, Repeat(0x41, 31)), {1, 4, 0x66, 0x55, 0x44, 0x33, 0x22, 0xC1, 2, 5, 1, 2, 9}),
       [](DispCursor& c) {
         // The four commands take 34, 8, 3 and 1 bytes. The first has 31 data bytes between its
         // length and its last byte, although the length says 3, and the final 9 stands alone as a
         // sub-code without parameters.
         DispMultiAdvParams(c);
         DispMultiAdvParams(c);
         DispMultiAdvParams(c);
         return DispMultiAdvParams(c);
       },
       46},
      {"multi_adv_short_and_complete", {1, 0xA0, 0, 0xB0},
       [](DispCursor& c) {
         // The extra cursor leaves c at the start, so the parameters are then read from the same
         // four bytes and run short. The completion lines come first in the golden block, and only
         // c is checked for position and flag.
         DispCursor complete{c.end - 2, c.end, false};
         DispMultiAdvCmdComplete(complete);  // the last two bytes: status 0, sub-code 0xB0
         return DispMultiAdvParams(c);
       },
       4, true},
      {"generic_dump_25", [] { Bytes b; for (int i = 0; i < 25; ++i) b.push_back(static_cast<UINT8>(0x30 + i)); return b; }(),
       [](DispCursor& c) { return DispGenericDump(c, 25); },
       25},
  };
  return cases;
}

// What one run leaves behind for the checks. The pointers, including those in the cursor, refer to
// the caller's packet and are valid only while it lives; the lines are the result's own.
struct CaseRun {
  std::vector<TraceLines::Line> lines;
  const UINT8* start;
  const UINT8* after;
  DispCursor cursor;
};

// Shared by the comparison and the golden writer, so both see the output under the same state. The
// packet comes by reference because the result points into it.
CaseRun RunCase(const Case& k, std::vector<UINT8>& packet) {
  // Clears state before each row, so that the result does not depend on which rows ran earlier or
  // on a test filter.
  disp_reset_state();
  // One fixed kind for all rows, which is why the test can expect the same type word on every
  // line.
  DispTraceKind = DISP_KIND_EVT_RCVD;
  CaseRun r;
  r.start = packet.data();
  r.cursor = DispCursorOf(r.start, static_cast<int>(packet.size()));
  // Must exist before the printer runs and be emptied after it, so that it holds just this row's
  // lines.
  TraceLines lines;
  // The printer works on the cursor inside the result, not on a copy, so its final position and
  // flag are there to check.
  r.after = k.print(r.cursor);
  r.lines = lines.Take();
  return r;
}

// The golden file: "== <case>" and then the case's lines exactly as written (trailing blanks are
// part of them); lines starting with "#" before the first case are comments.
std::map<std::string, Lines> ReadGolden() { return testsupport::ReadSections(CORVANE_TRACE_PRINTERS_GOLDEN); }

// The parameter is an index into Cases(), so adding a row adds a test without touching this code.
class PrintersTest : public ::testing::TestWithParam<size_t> {};

TEST_P(PrintersTest, ExactLinesAndPosition) {
  const Case& k = Cases()[GetParam()];
  // an exactly sized copy, so that a read past the end is seen by the sanitizers
  std::vector<UINT8> packet(k.input);
  // The packet must outlive r, whose start, after and cursor all point into it.
  const CaseRun r = RunCase(k, packet);
  Lines texts;
  for (const TraceLines::Line& l : r.lines) {
    // Expects rather than asserts, so a wrong type word does not stop the text and position checks
    // below.
    EXPECT_EQ(l.type, 0x0007020Fu) << l.text;
    texts.push_back(l.text);
  }
  const std::map<std::string, Lines> golden = ReadGolden();
  const auto it = golden.find(k.name);
  // Has to stop the test here, since the next line dereferences the iterator.
  ASSERT_NE(it, golden.end()) << "no lines for " << k.name << " in " << CORVANE_TRACE_PRINTERS_GOLDEN;
  // Compares whole lists, so a missing, extra or reordered line fails as well as a changed one.
  EXPECT_EQ(texts, it->second);
  EXPECT_EQ(r.after - r.start, k.consumed);
  // The returned pointer and the cursor must agree, since callers may go on from either.
  EXPECT_EQ(r.cursor.p, r.after);
  EXPECT_EQ(r.cursor.short_read, k.short_read);
}

// The range excludes its upper bound, so the indexes run from 0 to size - 1. The second argument
// names each test after its row, which lets a filter pick a single case.
INSTANTIATE_TEST_SUITE_P(Table, PrintersTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Cases()[info.param].name); });

// Every block of the golden file belongs to a case of the table, once.
TEST(PrintersGolden, EveryBlockHasItsCase) {
  const std::map<std::string, Lines> golden = ReadGolden();
  std::map<std::string, int> names;
  // Counts names instead of just collecting them, because two rows sharing a name would be
  // compared with the same golden block.
  for (const Case& k : Cases()) ++names[k.name];
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  // Catches blocks left behind when a row is removed or renamed. The opposite gap, a row without a
  // block, fails in ExactLinesAndPosition.
  for (const auto& [name, lines] : golden) EXPECT_EQ(names.count(name), 1u) << name;
}

// Writes the golden file from what the printers write now; run it by hand after changing a case
// (--gtest_also_run_disabled_tests --gtest_filter=PrintersGolden.DISABLED_Write), then read the
// difference before committing it.
TEST(PrintersGolden, DISABLED_Write) {
  std::string text =
      "# Lines of the trace field printers, one block per case of printers_test.cpp: \"== <case>\"\n"
      "# and then the lines exactly as written; trailing blanks are part of them.\n";
  // Blocks follow table order, so the difference after a change stays close to the rows that were
  // edited.
  for (const Case& k : Cases()) {
    std::vector<UINT8> packet(k.input);
    text += std::string("== ") + k.name + "\n";
    // The loop binds to a member of the returned temporary, which keeps the whole CaseRun alive
    // until the loop ends.
    for (const TraceLines::Line& l : RunCase(k, packet).lines) text += l.text + "\n";
  }
  // Opened only once the text is complete, because "wb" empties the old file at once. Binary mode
  // keeps each line end a single newline on every platform.
  std::FILE* f = std::fopen(CORVANE_TRACE_PRINTERS_GOLDEN, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace
