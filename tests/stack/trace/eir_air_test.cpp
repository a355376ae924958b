// The extended inquiry response printer on real inquiry results: one stack gives an EIR with a
// name, flags, 16-, 32- and 128-bit UUID lists, its TX power and manufacturer data; another finds
// it on the simulated air. The EIR of each Extended Inquiry Result event in the finder's capture is
// printed and read back field by field, and must say what tshark reads in the same packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"
#include "tests/support/trace_lines.h"

namespace {

using testsupport::Bytes;

constexpr uint8_t kEvExtendedInquiryResult = 0x2F;
// event code, length, number of responses, address, scan repetition, reserved, class, clock
// offset, RSSI: then the 240 bytes
constexpr size_t kEirAt = 2 + 1 + 6 + 1 + 1 + 3 + 2 + 1;

// flags; complete local name; 16-bit list; 32-bit list (one on the base UUID, one not); 128-bit
// list (serial port on the base UUID); TX power; manufacturer data of company 0x000F
const char* const kEirHex =
    "020106"
    "0B0954726163652070656572"
    "05030B111E11"
    "09050B1100000B110100"
    "1107FB349B5F80000080001000000111 0000"
    "020AF6"
    "06FF0F00AABBCC";

std::string Hex(const char* spaced) {
  std::string out;
  for (const char* p = spaced; *p != 0; ++p)
    if (*p != ' ') out += *p;
  return out;
}

// What the printed lines say, in tshark's field forms: comma-separated in packet order.
// A UUID the printer names goes to tshark's uuid_32/uuid_128, one it calls "Unknown" to the
// custom_uuid fields; the flags byte to tshark's five flag bits.
struct Fields {
  std::string length, type, uuid_16, uuid_32, custom_uuid_32, uuid_128, custom_uuid_128, power_level, device_name,
      company_id, data;
  std::string flag[5];
};

void Add(std::string& list, const std::string& value) {
  if (!list.empty()) list += ",";
  list += value;
}

Fields ReadLines(const std::vector<std::string>& lines) {
  static const std::regex kHeader(R"(: Length = (\d+), Type = 0x([0-9A-F]{2})$)");
  static const std::regex kValue(R"(^ {40} :  0x([0-9A-F]+) (.*)$)");
  static const std::regex kPower(R"(^ {40} :  power = (-?\d+)dBm$)");
  static const std::regex kDump(R"(^ +\d\d: ((?:[0-9A-F]{2} )+))");
  Fields f;
  int type = -1;
  Bytes dump;
  const auto finish = [&] {
    if (type == 0x09) Add(f.device_name, std::string(dump.begin(), dump.end()));
    if (type == 0x01 && dump.size() == 1)
      for (int bit = 0; bit < 5; ++bit) Add(f.flag[bit], (dump[0] >> bit) & 1 ? "0x01" : "0x00");
    if (type == 0xFF && dump.size() >= 2) {
      char id[8];
      std::snprintf(id, sizeof(id), "0x%04x", dump[0] | (dump[1] << 8));
      Add(f.company_id, id);
      std::string rest;
      for (size_t i = 2; i < dump.size(); ++i) {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", dump[i]);
        rest += b;
      }
      Add(f.data, rest);
    }
    dump.clear();
  };
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, kHeader)) {
      finish();
      type = std::stoi(m[2], nullptr, 16);
      Add(f.length, m[1]);
      char t[8];
      std::snprintf(t, sizeof(t), "0x%02x", type);
      Add(f.type, t);
    } else if (std::regex_search(line, m, kValue)) {
      std::string v = m[1];
      for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (v.size() == 4) Add(f.uuid_16, "0x" + v);
      const bool named = m[2] != "Unknown";
      if (v.size() == 8) Add(named ? f.uuid_32 : f.custom_uuid_32, "0x" + v);
      if (v.size() == 32) Add(named ? f.uuid_128 : f.custom_uuid_128, v);
    } else if (std::regex_search(line, m, kPower)) {
      Add(f.power_level, m[1]);
    } else if (std::regex_search(line, m, kDump)) {
      const std::string bytes = m[1];
      for (size_t i = 0; i + 2 < bytes.size() + 1; i += 3)
        dump.push_back(static_cast<uint8_t>(std::stoi(bytes.substr(i, 2), nullptr, 16)));
    }
  }
  finish();
  return f;
}

TEST(EirAirTest, PrintedFieldsSayWhatTsharkReads) {
  testsupport::TempFolder dir("trace-eir-air");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string target = stacklink::StackHarness::ControllerAddress(0);
  const auto node = [](std::vector<std::string> args) {
    stacklink::NodeSpec spec;
    spec.args = std::move(args);
    return spec;
  };
  const stacklink::RunResult run = harness.Run({
      node({"--role", "inq-target", "--eir-hex", Hex(kEirHex), "--until-ms", "30000"}),
      node({"--role", "inq-discoverer", "--class", "0", "--mask", "0", "--long", target, "--silent", target,
            "--silent-at-ms", "5000"}),
  });
  ASSERT_TRUE(run.all_connected);
  ASSERT_EQ(run.nodes.size(), 2u);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  ASSERT_EQ(run.nodes[0].GetInt("eir_write"), 0);

  const std::string path = dir.File("controller-1.btsnoop");
  std::vector<Bytes> events;
  for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(path))
    if (p.received && p.type == testsupport::kH4Event && p.bytes.size() >= kEirAt && p.bytes[0] == kEvExtendedInquiryResult)
      events.push_back(p.bytes);
  ASSERT_FALSE(events.empty());

  std::vector<Fields> printed;
  for (const Bytes& e : events) {
    std::vector<UINT8> eir(e.begin() + kEirAt, e.end());
    ASSERT_EQ(eir.size(), static_cast<size_t>(DISP_EIR_LEN));
    disp_reset_state();
    DispTraceKind = DISP_KIND_EVT_RCVD;
    TraceLines lines;
    DispCursor c = DispCursorOf(eir.data(), static_cast<int>(eir.size()));
    DispEir(c, DISP_EIR_LEN);
    EXPECT_FALSE(c.short_read);
    printed.push_back(ReadLines(lines.TakeTexts()));
  }
  // what the target sent, as the printer read it
  EXPECT_EQ(printed[0].length, "2,11,5,9,17,2,6");
  EXPECT_EQ(printed[0].device_name, "Trace peer");

  const struct {
    const char* field;
    std::string Fields::*ours;
  } kFields[] = {
      {"btcommon.eir_ad.entry.length", &Fields::length},
      {"btcommon.eir_ad.entry.type", &Fields::type},
      {"btcommon.eir_ad.entry.uuid_16", &Fields::uuid_16},
      {"btcommon.eir_ad.entry.uuid_32", &Fields::uuid_32},
      {"btcommon.eir_ad.entry.custom_uuid_32", &Fields::custom_uuid_32},
      {"btcommon.eir_ad.entry.uuid_128", &Fields::uuid_128},
      {"btcommon.eir_ad.entry.custom_uuid_128", &Fields::custom_uuid_128},
      {"btcommon.eir_ad.entry.power_level", &Fields::power_level},
      {"btcommon.eir_ad.entry.device_name", &Fields::device_name},
      {"btcommon.eir_ad.entry.company_id", &Fields::company_id},
      {"btcommon.eir_ad.entry.data", &Fields::data},
  };
  const char* const kFlags[] = {"le_limited_discoverable_mode", "le_general_discoverable_mode", "bredr_not_supported",
                                "le_bredr_support_controller", "le_bredr_support_host"};
  std::vector<std::string> read = {"bthci_evt.code"};
  for (const auto& k : kFields) read.push_back(k.field);
  for (const char* flag : kFlags) read.push_back(std::string("btcommon.eir_ad.entry.flags.") + flag);
  const testsupport::TsharkPackets packets(path, read);
  const auto tshark = [&](const char* field) { return packets.Fields("bthci_evt.code == 0x2f", field); };
  for (const auto& k : kFields) {
    SCOPED_TRACE(k.field);
    const std::vector<std::string> theirs = tshark(k.field);
    ASSERT_EQ(theirs.size(), printed.size());
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i].*k.ours, theirs[i]) << "packet " << i;
  }
  for (int bit = 0; bit < 5; ++bit) {
    const std::string field = std::string("btcommon.eir_ad.entry.flags.") + kFlags[bit];
    SCOPED_TRACE(field);
    const std::vector<std::string> theirs = tshark(field.c_str());
    ASSERT_EQ(theirs.size(), printed.size());
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i].flag[bit], theirs[i]) << "packet " << i;
  }
}

}  // namespace
