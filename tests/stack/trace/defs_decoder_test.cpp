// The definition-driven decoder against a table of cases (defs_cases/cases.txt): a definition
// snippet, packets, and for each the status and the exact lines. Every packet lies in a buffer of
// exactly its size, so a read past it is caught.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "os/fs.h"
#include "stack/trace/defs_decoder.h"
#include "stack/trace/trace_api.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"
#include "tests/tools/defgen.h"

// Counts the allocations of this program while g_count_allocations is set (for the row that shows
// the decoder allocates nothing once it has seen a packet of each size).
std::atomic<bool> g_count_allocations{false};
std::atomic<int> g_allocations{0};

namespace {
void* CountedAllocate(size_t size) {
  if (g_count_allocations.load()) ++g_allocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_count_allocations.load()) ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

std::string ProductPath(const std::string& native) {
#ifdef _WIN32
  return native[0] == '/' ? "Z:" + native : native;
#else
  return native;
#endif
}

struct Packet {
  std::string kind;
  std::vector<uint8_t> bytes;
  std::string status;
  std::vector<std::string> lines;
  int line_no = 0;
};

struct Case {
  std::string name;
  std::string defs;
  std::vector<Packet> packets;
};

std::vector<Case> ReadCases(const std::string& path) {
  std::istringstream in(testsupport::ReadFile(path));
  std::vector<Case> cases;
  std::string line;
  bool in_defs = false;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.rfind("## ", 0) == 0) {
      cases.push_back(Case{line.substr(3), cases.empty() ? "" : cases.back().defs, {}});
      in_defs = false;
    } else if (cases.empty()) {
      continue;
    } else if (line == "defs:") {
      in_defs = true;
      cases.back().defs.clear();
    } else if (line.rfind("packet: ", 0) == 0) {
      in_defs = false;
      Packet p;
      p.line_no = no;
      std::istringstream words(line.substr(8));
      words >> p.kind;
      std::string hex;
      while (words >> hex) p.bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.c_str(), nullptr, 16)));
      cases.back().packets.push_back(p);
    } else if (in_defs) {
      cases.back().defs += line + "\n";
    } else if (line.rfind("status: ", 0) == 0 && !cases.back().packets.empty()) {
      cases.back().packets.back().status = line.substr(8);
    } else if (line.rfind("> ", 0) == 0 && !cases.back().packets.empty()) {
      cases.back().packets.back().lines.push_back(line.substr(2));
    }
  }
  return cases;
}

std::string Hex(int32_t status) {
  if (status == 0) return "0";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
  return text;
}

// Decodes one packet from a buffer of exactly its size; the status as the table writes it.
std::string Decode(const Packet& p) {
  std::vector<uint8_t> buffer(p.bytes);  // exact size: ASan sees any read past it
  const uint8_t* data = buffer.data();
  const uint8_t* end = data + buffer.size();
  DefDecoder& d = TheDefDecoder();
  if (p.kind == "event") {
    d.SetSelector(DISP_KIND_EVT_RCVD);
    return Hex(d.DecodeEventPacket(data, buffer.size()));
  }
  if (p.kind == "command") {
    d.SetSelector(DISP_KIND_CMD_SENT);
    return Hex(d.DecodeCommandPacket(data, buffer.size()));
  }
  if (p.kind == "lmp") return Hex(d.DecodeLmpMessage(data, buffer.size()));
  if (p.kind == "vendor_event") {
    DispTraceKind = DISP_KIND_EVT_RCVD;
    EXPECT_EQ(DecodeVendorEvent(data + 2, data[1], end), data + 2 + data[1]);
    return "-";
  }
  if (p.kind == "vendor_command") {
    DispTraceKind = DISP_KIND_CMD_SENT;
    EXPECT_EQ(DecodeVendorCommand(0, data + 3, data[2], end), data + 3 + data[2]);
    return "-";
  }
  ADD_FAILURE() << "unknown kind " << p.kind;
  return "";
}

class DefsDecoderTest : public ::testing::Test {
 protected:
  // The snippet as HCIDef.txt, beside the project's LMPDef.txt.
  void Load(const std::string& defs) {
    const std::string source = CORVANE_TRACE_DEFS_SOURCE;
    ASSERT_TRUE(os::WriteFileToDisk(folder_.File("HCIDef.txt"), defs.data(), defs.size()));
    const std::string lmp = testsupport::ReadFile(source + "/LMPDef.txt");
    ASSERT_TRUE(os::WriteFileToDisk(folder_.File("LMPDef.txt"), lmp.data(), lmp.size()));
    TraceDefsReload(ProductPath(folder_.path()));
    ASSERT_FALSE(HCIDefDatabase().commands.empty() && HCIDefDatabase().events.empty()) << "snippet did not load";
    ASSERT_FALSE(LMPDefDatabase().events.empty());
  }
  void TearDown() override { TraceDefsReload(ProductPath(testsupport::TempPath("corvane-no-such-folder"))); }

  testsupport::TempFolder folder_{"defs-decoder"};
};

TEST_F(DefsDecoderTest, CaseTable) {
  const std::vector<Case> cases = ReadCases(CORVANE_DEFS_CASES);
  ASSERT_FALSE(cases.empty());
  std::string loaded;
  for (const Case& c : cases) {
    if (c.defs != loaded) {
      Load(c.defs);
      loaded = c.defs;
    }
    for (const Packet& p : c.packets) {
      TraceLines trace;
      const std::string status = Decode(p);
      std::vector<std::string> lines;
      for (const TraceLines::Line& l : trace.Take()) {
        if (p.kind == "event") {
          EXPECT_EQ(l.type, DEF_DECODE_TRACE_TYPE | DISP_KIND_EVT_RCVD) << l.text;
        } else if (p.kind == "command") {
          EXPECT_EQ(l.type, DEF_DECODE_TRACE_TYPE | DISP_KIND_CMD_SENT) << l.text;
        }
        lines.push_back(l.text);
      }
      std::string shown;
      for (const std::string& l : lines) shown += "> " + l + "\n";
      EXPECT_EQ(status, p.status) << c.name << " (line " << p.line_no << ")\n" << shown;
      EXPECT_EQ(lines, p.lines) << c.name << " (line " << p.line_no << ")\n" << shown;
      // the same packet again gives the same lines
      TraceLines again;
      EXPECT_EQ(Decode(p), status);
      EXPECT_EQ(again.TakeTexts(), lines) << c.name << " (line " << p.line_no << ")";
    }
  }
}

void Quiet(UINT32, const char*) {}

// Once every packet of the table has been decoded, decoding them all again allocates nothing.
TEST_F(DefsDecoderTest, NoAllocationAfterTheFirstPacket) {
  const std::vector<Case> cases = ReadCases(CORVANE_DEFS_CASES);
  ASSERT_FALSE(cases.empty());
  Load(cases.front().defs);
  std::vector<Packet> packets;
  for (const Case& c : cases) {
    if (c.defs != cases.front().defs) continue;
    packets.insert(packets.end(), c.packets.begin(), c.packets.end());
  }
  ASSERT_GT(packets.size(), 10u);
  std::vector<std::vector<uint8_t>> buffers;
  for (const Packet& p : packets) buffers.push_back(p.bytes);
  tTRACE_OBSERVER* previous = GetTraceObserver();
  SetTraceObserver(&Quiet);
  auto decode_all = [&] {
    DefDecoder& d = TheDefDecoder();
    for (size_t i = 0; i < packets.size(); ++i) {
      const uint8_t* data = buffers[i].data();
      const size_t size = buffers[i].size();
      const std::string& kind = packets[i].kind;
      if (kind == "event") d.DecodeEventPacket(data, size);
      if (kind == "command") d.DecodeCommandPacket(data, size);
      if (kind == "lmp") d.DecodeLmpMessage(data, size);
      if (kind == "vendor_event") DecodeVendorEvent(data + 2, data[1], data + size);
      if (kind == "vendor_command") DecodeVendorCommand(0, data + 3, data[2], data + size);
    }
  };
  decode_all();
  g_allocations = 0;
  g_count_allocations = true;
  {
    // the hook counts: one allocation made on purpose
    std::unique_ptr<std::string> probe(new std::string(100, 'x'));
  }
  EXPECT_GT(g_allocations.load(), 0);
  g_allocations = 0;
  decode_all();
  g_count_allocations = false;
  SetTraceObserver(previous);
  EXPECT_EQ(g_allocations.load(), 0);
}

// Generated commands: the decoder's lines equal the model's for every seed; the packet cut at
// every length (in its declared length, or in its buffer alone) ends with a failure status and
// is dumped by the entry point, never read past.
TEST(DefsDecoderPropertyTest, GeneratedCommandsDecodeToTheModelsLines) {
  for (uint32_t seed = 1; seed <= 10000; ++seed) {
    const defgen::DecodeCase c = defgen::GenerateDecodeCase(seed);
    HCIDefDatabase_t db;
    ASSERT_EQ(ParseDefinitionText(db, "gen.txt", c.definition.data(), c.definition.size()), 0) << c.definition;
    DefDecoder d(db, db);
    d.SetSelector(DISP_KIND_CMD_SENT);
    {
      TraceLines trace;
      std::vector<uint8_t> buffer(c.packet);
      ASSERT_EQ(d.DecodeCommandPacket(buffer.data(), buffer.size()), 0) << "seed " << seed << "\n" << c.definition;
      ASSERT_EQ(trace.TakeTexts(), c.lines) << "seed " << seed << "\n" << c.definition;
    }
    if (seed % 10 != 0) continue;  // the cuts on every tenth seed
    for (size_t cut = 3; cut < c.packet.size(); ++cut) {
      TraceLines trace;
      std::vector<uint8_t> declared(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(cut));
      ASSERT_EQ(d.DecodeCommandPacket(declared.data(), declared.size()), DEF_DEC_SHORT) << "seed " << seed << " cut " << cut;
      declared[2] = static_cast<uint8_t>(cut - 3);
      ASSERT_EQ(d.DecodeCommandPacket(declared.data(), declared.size()), DEF_DEC_SHORT) << "seed " << seed << " cut " << cut;
    }
  }
}

// Writes generator cases into the decoder fuzz target's seeds (definition, a zero byte, packet):
//   stack_trace_tests_6 --gtest_also_run_disabled_tests --gtest_filter=DefsDecoderPropertyTest.DISABLED_WriteFuzzSeeds
TEST(DefsDecoderPropertyTest, DISABLED_WriteFuzzSeeds) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    const defgen::DecodeCase c = defgen::GenerateDecodeCase(seed);
    std::ofstream out(std::string(CORVANE_DEFDECODE_SEEDS) + "/generated_" + std::to_string(seed) + ".bin",
                      std::ios::binary);
    out << c.definition << '\0';
    out.write(reinterpret_cast<const char*>(c.packet.data()), static_cast<std::streamsize>(c.packet.size()));
    ASSERT_TRUE(out.good());
  }
}

TEST_F(DefsDecoderTest, VendorCommandNames) {
  const std::string long_name(300, 'N');
  Load("SECTION \"Vendor\" 0x3F {\n  COMMAND \"Vsc_Known\" 0x0001 { CC_PARAM \"Status\" errorcode8; }\n"
       "  COMMAND \"" + long_name + "\" 0x0002 { CC_PARAM \"Status\" errorcode8; }\n}\n");
  const struct {
    UINT16 opcode;
    std::string name;
  } rows[] = {
      {0x0001, "Vsc_Known"},
      {0xFC01, "Vsc_Known"},  // the vendor group is added, not replaced
      {0x0002, long_name.substr(0, 259)},
      {0x0003, "?? Unknown Vendor Specific Command ??"},
  };
  for (const auto& row : rows) EXPECT_EQ(GetVendorCommandName(row.opcode), row.name) << row.opcode;
}

// A diagnostic event that embeds itself: the nesting stops at its cap with a failure, and the
// entry point dumps the packet.
TEST_F(DefsDecoderTest, NestingIsCapped) {
  Load("EVENT \"Diag\" 0xF2 { DIAG_HCI_COMMAND_OR_EVENT; }\nEVENT \"Byte\" 0xF3 { PARAM \"B\" uint8; }\n");
  // the innermost event is one level deeper than the last header
  for (int levels : {DEF_DECODE_MAX_DEPTH - 1, DEF_DECODE_MAX_DEPTH}) {
    // F2 <len> then `levels` headers 01 F2 <len>, ending in 01 F3 01 <byte>
    std::vector<uint8_t> packet{0xF2, 0};
    for (int i = 0; i < levels; ++i) packet.insert(packet.end(), {0x01, 0xF2, 0});
    packet.insert(packet.end(), {0x01, 0xF3, 0x01, 0x55});
    packet[1] = static_cast<uint8_t>(packet.size() - 2);
    TraceLines trace;
    DefDecoder& d = TheDefDecoder();
    const int32_t status = d.DecodeEventPacket(packet.data(), packet.size());
    const std::vector<std::string> lines = trace.TakeTexts();
    if (levels < DEF_DECODE_MAX_DEPTH) {
      EXPECT_EQ(status, 0);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "                                       B : 85 (0x55)");
    } else {
      EXPECT_EQ(status, DEF_DEC_FAILED);
      DispTraceKind = DISP_KIND_EVT_RCVD;
      DecodeVendorEvent(packet.data() + 2, packet[1], packet.data() + packet.size());
      const std::vector<std::string> rows = trace.TakeTexts();
      bool dumped = false;
      for (const std::string& row : rows) dumped = dumped || row.find("DECODE ERROR, Data = : f2 ") != std::string::npos;
      EXPECT_TRUE(dumped);
    }
  }
}

}  // namespace
