// The HCI command and event decoders on single packets: the exact lines of the edge cases and of
// one packet per command family (hci_golden.txt beside this file), the connection table, key
// material kept out of the trace, and packets cut short or overlong, for every named opcode and
// every event code, never read past their buffer (each is copied into a buffer of exactly its own
// size, so that the address sanitizer sees a read beyond it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "stack/trace/trace_defs.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using testsupport::Bytes;
using testsupport::Cat;
using testsupport::CommandComplete;
using testsupport::HciCommand;
using testsupport::Le16;
using Lines = std::vector<std::string>;

// Runs single HCI packets through DispHciCmd and DispHciEvt and checks the lines they write.
// Cases() is the table shared by the golden comparison, the key material check and the golden
// writer; RunCase sets the switches for a row, and Decode puts the packet in a buffer of its own
// and collects the lines. The switches and the connection table are global, so they are reset
// after each row and each test. Vendor packets also need the definition files, which are loaded
// once before the first test of the suite.
std::string ProductPath(const std::string& native) {
#ifdef _WIN32
  // Only a path that starts with a slash gets the drive, so "/a/b" becomes "Z:/a/b". Relative
  // paths, paths that already name a drive and the empty string come back unchanged.
  return native[0] == '/' ? "Z:" + native : native;
#else
  return native;
#endif
}

enum Kind { kCmd, kEvt };

// One row of the table. The defaults let an ordinary row give just its name, direction and packet.
// The name is also the row's key in the golden file and part of the seed's file name, so it must
// be unique.
struct Case {
  const char* name;
  Kind kind;
  Bytes packet;
  UINT32 data_switch = DISP_DATA_SWITCH_STARTUP;
  UINT32 decode_switch = DISP_DECODE_SWITCH_DEFAULT;
  // Counts from the first byte of the packet, header included. A value below the packet's size
  // leaves the length byte declaring more than the buffer holds.
  int present = -1;  // bytes of the packet in the buffer; -1: all
  UINT8 vendor_hex = 0;
};

// The length field is one byte, so at most 255 bytes of parameters can be declared truthfully.
Bytes Event(UINT8 code, const Bytes& params) {
  Bytes e = {code, static_cast<UINT8>(params.size())};
  e.insert(e.end(), params.begin(), params.end());
  return e;
}
// HCI sends addresses with the lowest byte first, so this is 11:22:33:44:55:66.
Bytes Addr() { return {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}; }
// Sixteen consecutive values, which makes a short stretch of a key easy to find in a line:
// Key(0xA0) runs from a0 to af.
Bytes Key(UINT8 first) {
  Bytes k;
  for (int i = 0; i < 16; ++i) k.push_back(static_cast<UINT8>(first + i));
  return k;
}
Bytes Fill(UINT8 value, size_t n) { return Bytes(n, value); }
// one advertising report: event type, address type, address, data, RSSI
Bytes Report(UINT8 type, const Bytes& data, UINT8 rssi) {
  // The data length is taken from the data itself, so reports can be put one after the other in a
  // single event. The RSSI is a signed byte passed as its bit pattern: 0xC4 is -60.
  return Cat({{type, 0x00}, Addr(), {static_cast<UINT8>(data.size())}, data, {rssi}});
}
// a Connection Complete event for `handle` with `status`
Bytes ConnComplete(UINT8 status, UINT16 handle) { return Event(0x03, Cat({{status}, Le16(handle), Addr(), {1, 0}})); }

const std::vector<Case>& Cases() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Among the bounds rows, declared_longer_than_buffer holds the 3 header bytes and 8 of
  // its 13 parameter bytes, and count_larger_than_data announces three keys but carries one.
  static const std::vector<Case> cases = {
      // edge cases of the frame
      {"reset_header_only", kCmd, HciCommand(0x0C03)},
      {"named_without_layout", kCmd, HciCommand(0x2007)},
      {"unknown_command", kCmd, HciCommand(0x0C99, {1, 2})},
      {"unknown_event", kEvt, Event(0x60, {0xAA, 0xBB})},
      {"write_eir_short_has_no_length_error", kCmd, HciCommand(0x0C52, {0x01, 0x04, 0x09, 'A', 'b', 'c', 0x00})},
      {"data_switch_0_header_only", kEvt, Event(0x0F, {0x00, 0x01, 0x03, 0x0C}), 0},
      {"data_switch_2_no_completed_packets", kEvt, Event(0x13, Cat({{1}, Le16(0x0040), Le16(2)}))},
      {"data_switch_6_completed_packets", kEvt, Event(0x13, Cat({{1}, Le16(0x0040), Le16(2)})), 6},
      {"vendor_event_silent_without_bit_11", kEvt, Event(0xFF, {0x0E, 0x01, 0x02})},
      {"vendor_event_reaches_definitions_with_bit_11", kEvt, Event(0xFF, {0x0E, 0x01, 0x02}),
       DISP_DATA_SWITCH_STARTUP, DISP_DECODE_SWITCH_DEFAULT | DISP_DECODE_VENDOR_EVT},
      {"vendor_event_by_definition", kEvt, Event(0xFF, {0x29, 0x01, 0x02})},
      {"vendor_event_data_switch_0", kEvt, Event(0xFF, {0x29, 0x01}), 0},
      {"connection_complete_failed", kEvt, ConnComplete(0x04, 0x0042)},
      {"advertising_report_two_reports", kEvt,
       Event(0x3E, Cat({{0x02, 2}, Report(0x00, {0x02, 0x01, 0x06}, 0xC4), Report(0x04, {}, 0xB0)}))},
      {"command_complete_reset", kEvt, CommandComplete(0x0C03, {0x00})},
      {"vendor_command_complete_whole", kEvt, CommandComplete(0xFC79, Cat({{0x00}, Fill('v', 64)}))},
      {"vendor_command_by_definition", kCmd, HciCommand(0xFC57, Cat({Le16(0x0040), {1}}))},
      {"vendor_command_as_bytes", kCmd, HciCommand(0xFC57, Cat({Le16(0x0040), {1}})), DISP_DATA_SWITCH_STARTUP,
       DISP_DECODE_SWITCH_DEFAULT, -1, 1},
      {"unknown_opcode_command_complete", kEvt, CommandComplete(0x0C0C, {0x00, 0x01})},
      {"disconnection_with_reason", kEvt, Event(0x05, Cat({{0x00}, Le16(0x0042), {0x13}}))},
      {"command_status", kEvt, Event(0x0F, {0x00, 0x01, 0x05, 0x04})},
      // one row per command family
      {"link_control_create_connection", kCmd,
       HciCommand(0x0405, Cat({Addr(), Le16(0xCC18), {0x01, 0x00}, Le16(0x8000), {0x01}}))},
      {"link_policy_sniff_mode", kCmd, HciCommand(0x0803, Cat({Le16(0x0042), Le16(800), Le16(400), Le16(4), Le16(1)}))},
      {"baseband_write_local_name", kCmd, HciCommand(0x0C13, Cat({{'N', 'o', 'd', 'e', 0}, Fill(0, 243)}))},
      {"informational_local_version", kEvt,
       CommandComplete(0x1001, Cat({{0x00, 0x09}, Le16(0x0100), {0x09}, Le16(0x0002), Le16(0x1234)}))},
      {"status_read_rssi", kEvt, CommandComplete(0x1405, Cat({{0x00}, Le16(0x0042), {0xF6}}))},
      {"le_create_connection", kCmd,
       HciCommand(0x200D, Cat({Le16(0x60), Le16(0x30), {0x00, 0x01}, Addr(), {0x00}, Le16(24), Le16(40), Le16(0),
                               Le16(72), Le16(0), Le16(0)}))},
      {"le_connection_complete", kEvt,
       Event(0x3E, Cat({{0x01, 0x00}, Le16(0x0041), {0x00, 0x01}, Addr(), Le16(40), Le16(0), Le16(72), {0x05}}))},
      {"le_set_advertising_data_shows_its_length", kCmd,
       HciCommand(0x2008, Cat({{3, 0x02, 0x01, 0x06}, Fill(0, 28)}))},
      {"vendor_le_meta_command", kCmd, HciCommand(0xFCE9, Cat({{0x07, 0x00}, Addr(), {0x00}}))},
      // key material stays out of the trace
      {"link_key_request_reply", kCmd, HciCommand(0x040B, Cat({Addr(), Key(0xA0)}))},
      {"pin_code_request_reply", kCmd, HciCommand(0x040D, Cat({Addr(), {4}, {'1', '2', '3', '4'}, Fill(0, 12)}))},
      {"write_stored_link_key", kCmd, HciCommand(0x0C11, Cat({{2}, Addr(), Key(0xA0), Addr(), Key(0xB0)}))},
      {"user_passkey_request_reply", kCmd, HciCommand(0x042E, Cat({Addr(), {0x3F, 0xE2, 0x01, 0x00}}))},
      {"user_confirmation_request", kEvt, Event(0x33, Cat({Addr(), {0x3F, 0xE2, 0x01, 0x00}}))},
      {"link_key_notification", kEvt, Event(0x18, Cat({Addr(), Key(0xA0), {0x04}}))},
      {"return_link_keys", kEvt, Event(0x15, Cat({{1}, Addr(), Key(0xA0)}))},
      {"le_start_encryption", kCmd, HciCommand(0x2019, Cat({Le16(0x0041), Fill(0x11, 8), Le16(0x2222), Key(0xC0)}))},
      {"le_ltk_request_reply", kCmd, HciCommand(0x201A, Cat({Le16(0x0041), Key(0xC0)}))},
      {"read_local_oob_data", kEvt, CommandComplete(0x0C57, Cat({{0x00}, Key(0xA0), Key(0xB0)}))},
      {"le_rand", kEvt, CommandComplete(0x2018, {0x00, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7})},
      // bounds
      {"declared_longer_than_buffer", kCmd, HciCommand(0x0405, Cat({Addr(), Le16(0xCC18), {0x01, 0x00}, Le16(0), {1}})),
       DISP_DATA_SWITCH_STARTUP, DISP_DECODE_SWITCH_DEFAULT, 3 + 8},
      {"count_larger_than_data", kCmd, HciCommand(0x0C11, Cat({{3}, Addr(), Key(0xA0)}))},
      {"responses_larger_than_data", kEvt,
       Event(0x22, Cat({{2}, Addr(), {0x01, 0x00}, {0x0C, 0x02, 0x5A}, Le16(0x1234), {0xC4}}))},
      {"advertising_data_length_beyond_event", kEvt,
       Event(0x3E, Cat({{0x02, 1, 0x00, 0x00}, Addr(), {30}, {0x02, 0x01, 0x06}}))},
      {"le_sub_event_beyond_table", kEvt, Event(0x3E, {0x14, 0x01, 0x02})},
  };
  return cases;
}

class HciDecoderTest : public ::testing::Test {
 protected:
  // Loaded for the whole suite because the rows decoded "by definition" depend on it; without the
  // definitions their lines would not match the golden file.
  static void SetUpTestSuite() { TraceDefsReload(ProductPath(CORVANE_TRACE_DEFS_SOURCE)); }
  // The definitions are shared by the whole process, so the suite ends with a reload from a
  // different folder.
  static void TearDownTestSuite() { TraceDefsReload(ProductPath(testsupport::TempPath("corvane-no-such-folder"))); }
  // Runs even when an ASSERT has left the test early, so switches set in a test's body do not
  // carry over into the next one.
  void TearDown() override { disp_reset_state(); }
};

// The packet in a buffer of exactly `present` bytes after its header.
struct Packet {
  std::vector<UINT8> raw;
  Packet(const Bytes& bytes, int present) {
    // `present` must not exceed the packet's size, because the copy below takes that many bytes
    // from it.
    const size_t n = present < 0 ? bytes.size() : static_cast<size_t>(present);
    raw.resize(sizeof(BT_HDR) + n);
    BT_HDR hdr{};
    // The header gets the number of bytes really present, while the packet's own length byte stays
    // as written. The difference between the two is what the decoders have to notice in a cut
    // packet.
    hdr.len = static_cast<UINT16>(n);
    // The header is filled in as a local object and copied in as bytes, and the packet follows
    // directly behind it. The vector has exactly this size, so a read past the packet is a read
    // past the allocation.
    std::memcpy(raw.data(), &hdr, sizeof hdr);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), raw.begin() + sizeof(BT_HDR));
  }
  // Points into `raw`, so the Packet has to outlive the decoder's call.
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw.data()); }
};

Lines Decode(Kind kind, const Bytes& bytes, int present = -1) {
  Packet p(bytes, present);
  // Must exist before the decoder runs, since it is what receives the lines, and it goes away on
  // return. ConnectionTable relies on this when it checks that no observer is left.
  TraceLines lines;
  if (kind == kCmd)
    DispHciCmd(p.hdr());
  else
    DispHciEvt(p.hdr());
  Lines out;
  for (const TraceLines::Line& l : lines.Take()) {
    // Holds for every line, separators and dumps included: its type must fit the direction of the
    // packet.
    EXPECT_EQ(l.type, kind == kCmd ? DISP_TRACE_TYPE_CMD : DISP_TRACE_TYPE_EVT) << l.text;
    out.push_back(l.text);
  }
  return out;
}

Lines RunCase(const Case& k) {
  DispDataSwitch = k.data_switch;
  DispDecodeSwitch = k.decode_switch;
  DispVendorHexSwitch = k.vendor_hex;
  Lines out = Decode(k.kind, k.packet, k.present);
  // Resetting here and not just in TearDown matters because a test runs many rows, and none may
  // depend on those before it.
  disp_reset_state();
  return out;
}

std::map<std::string, Lines> ReadGolden() { return testsupport::ReadSections(CORVANE_TRACE_HCI_GOLDEN); }

// With CORVANE_TRACE_HCI_SEEDS set, a case's packet is also written into that folder as a seed of
// fuzz_trace_hci: a switch byte, the direction byte, the packet.
void ExportSeed(const Case& k) {
  const char* folder = std::getenv("CORVANE_TRACE_HCI_SEEDS");
  if (folder == nullptr) return;
  // Packs the settings into four bits: vendor events 1, event parameters 2, ACL and SCO data 4,
  // vendor hex 8. A row with vendor hex and event parameters on, and the other two off, gives 10.
  // Other bits of the switches are not carried over.
  const UINT8 switches = static_cast<UINT8>(((k.decode_switch & DISP_DECODE_VENDOR_EVT) ? 1 : 0) |
                                            ((k.data_switch & DISP_DATA_EVT_PARAMS) ? 2 : 0) |
                                            ((k.data_switch & DISP_DATA_ACL_SCO) ? 4 : 0) |
                                            (k.vendor_hex ? 8 : 0));
  // Built from a list of two characters, so a zero in either place is kept as a byte and does not
  // end the string.
  std::string seed = {static_cast<char>(switches), static_cast<char>(k.kind == kEvt ? 1 : 0)};
  // A cut row is exported cut, so the seed ends where the test's buffer ends.
  const size_t n = k.present < 0 ? k.packet.size() : static_cast<size_t>(k.present);
  seed.append(k.packet.begin(), k.packet.begin() + static_cast<std::ptrdiff_t>(n));
  // A seed that cannot be opened is skipped quietly; the export has no influence on the test's
  // result.
  if (std::FILE* f = std::fopen((std::string(folder) + "/golden_" + k.name).c_str(), "wb")) {
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  }
}

TEST_F(HciDecoderTest, GoldenLines) {
  const std::map<std::string, Lines> golden = ReadGolden();
  std::map<std::string, int> names;
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.name);
    ++names[k.name];
    const auto it = golden.find(k.name);
    // Has to stop the test, because the next line reads through the iterator.
    ASSERT_NE(it, golden.end()) << "no lines for " << k.name << " in " << CORVANE_TRACE_HCI_GOLDEN;
    EXPECT_EQ(RunCase(k), it->second);
    ExportSeed(k);
  }
  // Two rows with one name would share a single block of lines. The loop after this one checks the
  // other direction, so a block left behind by a removed or renamed case fails as well.
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  for (const auto& [name, lines] : golden) EXPECT_EQ(names.count(name), 1u) << "no case for " << name;
}

// Neither a key nor a PIN nor a whole passkey appears in any line of the table.
TEST_F(HciDecoderTest, KeyMaterialIsNotWritten) {
  // Pieces of the table's keys as a dump would show them, from the start in packet order and from
  // the end in reverse, since a key can also be printed with its highest byte first. Then come the
  // PIN's digits as bytes and the passkey in both notations: the bytes 3F E2 01 00 are 0x0001E23F,
  // which is 123455. New key material in Cases() needs its pieces added here.
  const char* const kSecrets[] = {"a0 a1 a2", "af ae ad", "b0 b1 b2", "bf be bd", "c0 c1 c2", "cf ce cd",
                                  "31 32 33", "123455", "0x0001e23f"};
  for (const Case& k : Cases())
    for (const std::string& line : RunCase(k))
      for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << k.name << ": " << line;
}

TEST_F(HciDecoderTest, ConnectionTable) {
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  // Gives the handles in the order of their slots, so the comparisons below also check the order.
  const auto in_use = [] {
    std::vector<UINT16> handles;
    for (const DispConnEntry& e : DispConnStats.conn)
      if (e.in_use) handles.push_back(e.handle);
    return handles;
  };
  Decode(kEvt, ConnComplete(0x04, 0x0042));  // recorded whatever the status
  Decode(kEvt, ConnComplete(0x00, 0x0043));
  EXPECT_EQ(in_use(), (std::vector<UINT16>{0x0042, 0x0043}));
  // A Disconnection Complete event with status 0 removes its own handle and leaves the other one.
  Decode(kEvt, Event(0x05, Cat({{0x00}, Le16(0x0042), {0x13}})));
  EXPECT_EQ(in_use(), (std::vector<UINT16>{0x0043}));
  // 0x0C03 is the Reset command. Its completion drops the connections that are still recorded.
  Decode(kEvt, CommandComplete(0x0C03, {0x00}));
  EXPECT_EQ(in_use(), (std::vector<UINT16>{}));
  EXPECT_EQ(DispConnStats.num_in_use, 0);

  // kept while nobody reads the trace, which then gets no line
  ASSERT_EQ(GetTraceObserver(), nullptr);
  // Calls the decoder directly, because Decode would install an observer and this step needs there
  // to be none.
  Packet p(ConnComplete(0x00, 0x0044), -1);
  DispHciEvt(p.hdr());
  EXPECT_EQ(in_use(), (std::vector<UINT16>{0x0044}));
}

// Every named opcode with no parameters, with a declared length its buffer does not hold, and
// with its longest parameters; the same for the Command Complete of each, and for every event
// code. Each packet's lines close with "--", and a cut packet reports its length.
TEST_F(HciDecoderTest, CutAndOverlongPacketsStayInTheirBuffer) {
  // Turns on more than the startup settings, so that vendor events and ACL and SCO output are
  // exercised with damaged packets too.
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP | DISP_DATA_ACL_SCO;
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT | DISP_DECODE_VENDOR_EVT;
  Bytes noise;
  // 255 bytes is the most a one-byte length can declare. As 7 is odd, the values do not repeat
  // within the run: 1, 8, 15 and so on, modulo 256.
  for (int i = 0; i < 255; ++i) noise.push_back(static_cast<UINT8>(i * 7 + 1));
  // The ASSERT leaves just this lambda, which keeps back() from being called on an empty list
  // while the loops go on with the next packet.
  const auto closes = [](const Lines& lines, const std::string& what) {
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(lines.back(), "--") << what;
  };
  // Accepts any of four wordings, because the decoder that notices the missing bytes depends on
  // the opcode.
  const auto reports_length = [](const Lines& lines, const std::string& what) {
    bool found = false;
    for (const std::string& l : lines)
      found = found || l.find("parameter length wrong") != std::string::npos || l.find("Unknown HCI") != std::string::npos ||
              l.find("DECODE ERROR") != std::string::npos || l.find("TRUNCATED") != std::string::npos;
    EXPECT_TRUE(found) << what;
  };
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (int opcode = 0; opcode <= 0xFFFF; ++opcode) {
    if (!DispHciOpcodeKnown(static_cast<UINT16>(opcode))) continue;
    const std::string what = "opcode " + std::to_string(opcode);
    const Bytes full = HciCommand(static_cast<UINT16>(opcode), noise);
    closes(Decode(kCmd, HciCommand(static_cast<UINT16>(opcode))), what);
    // The command header takes 3 bytes, so these cuts leave 0, 1, 7 and 37 parameter bytes of the
    // 255 declared.
    for (int present : {3, 4, 10, 40}) {
      const Lines cut = Decode(kCmd, full, present);
      closes(cut, what);
      // 0x0C52 is left out because that command is decoded without a length error when it is
      // short, as the row write_eir_short_has_no_length_error in the table records.
      if (opcode != 0x0C52) reports_length(cut, what + " cut at " + std::to_string(present));
    }
    closes(Decode(kCmd, full), what);
    // A Command Complete event puts a packet count and the two-byte opcode in front of the return
    // parameters. Those 3 bytes and 252 of noise add up to 255, the most the length byte can hold.
    const Bytes complete = CommandComplete(static_cast<UINT16>(opcode), Bytes(noise.begin(), noise.end() - 3));
    // Five bytes are the event header and those 3 fixed bytes, so nothing is left for the return
    // parameters; -1 is the uncut packet.
    for (int present : {5, 6, 9, 30, -1}) closes(Decode(kEvt, complete, present), what + " complete");
  }
  for (int code = 0; code <= 0xFF; ++code) {
    const std::string what = "event " + std::to_string(code);
    const Bytes full = Event(static_cast<UINT8>(code), noise);
    for (int present : {2, 3, 5, 12, 40, -1}) {
      Bytes packet = full;
      // Byte 2 is the LE sub-event code. The noise would make it 1, so it is replaced to reach the
      // advertising report loop; the next noise byte, 8, then becomes the number of reports.
      if (code == 0x3E && packet.size() > 2) packet[2] = 0x02;  // advertising reports
      closes(Decode(kEvt, packet, present), what);
    }
    closes(Decode(kEvt, Event(static_cast<UINT8>(code), {})), what);
  }
}

// Writes the golden file from what the decoders write now; run it by hand after changing a case
// (--gtest_also_run_disabled_tests --gtest_filter=HciDecoderTest.DISABLED_WriteGolden), then read
// the difference before committing it.
TEST_F(HciDecoderTest, DISABLED_WriteGolden) {
  std::string text =
      "# Lines of the HCI command and event decoders, one block per case of hci_decoder_test.cpp:\n"
      "# \"== <case>\" and then the lines exactly as written; trailing blanks are part of them.\n";
  for (const Case& k : Cases()) {
    text += std::string("== ") + k.name + "\n";
    // Uses the same RunCase as GoldenLines, so the file gets exactly the lines that the test will
    // compare.
    for (const std::string& l : RunCase(k)) text += l + "\n";
  }
  // Replaces the old file as a whole. Binary mode keeps the line ends as plain line feeds on each
  // platform.
  std::FILE* f = std::fopen(CORVANE_TRACE_HCI_GOLDEN, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace
