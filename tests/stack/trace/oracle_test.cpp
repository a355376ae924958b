// Our HCI, SMP and ATT decoders against two independent analysers: stack nodes on the simulated
// air go through start-up, inquiry with EIR and a remote name, a BR/EDR bond with numeric
// comparison and encryption, LE advertising and scanning, LE connections with legacy and secure
// connections pairing, a GATT discovery with read, write, indication and notification, and an
// RFCOMM session with parameter negotiation, modem status, credits and data both ways; each
// controller's capture is decoded again by the decoders (trace_oracle.h) and every field the
// mapping file names must say what tshark and btmon read in the same packet. The lines each node
// wrote while it ran must be exactly the lines of the replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "stack/trace/trace_defs.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"
#include "tests/support/trace_oracle.h"

namespace {

using testsupport::ReplayedPacket;

struct Scenario {
  const char* name;
  std::vector<std::vector<std::string>> nodes;  // node n's options
};

std::vector<Scenario> Scenarios() {
  const std::string a0 = stacklink::StackHarness::ControllerAddress(0);
  const std::string a1 = stacklink::StackHarness::ControllerAddress(1);
  return {
      {"inquiry",
       {{"--role", "inq-target", "--long-name", "1", "--eir", "110B,110E", "--until-ms", "30000"},
        {"--role", "inq-discoverer", "--class", "0", "--mask", "0", "--long", a0, "--silent", a0, "--silent-at-ms",
         "5000"}}},
      {"bredr_numeric_comparison",
       {{"--role", "sec-acceptor", "--peer", a1, "--io-cap", "1", "--mitm", "1"},
        {"--role", "sec-bonder", "--peer", a0, "--io-cap", "1", "--mitm", "1"}}},
      {"le_scan",
       {{"--role", "le-advertiser", "--name", "Bravo", "--service", "0x180F", "--advertise-ms", "6000"},
        {"--role", "le-scanner", "--peer", a0, "--duration-s", "3"}}},
      {"le_pairing",
       {{"--role", "le-sec-peripheral", "--reconnect", "0"}, {"--role", "le-sec-central", "--peer", a0, "--reconnect", "0"}}},
      {"le_secure_connections",
       {{"--role", "le-sec-peripheral", "--auth", "9", "--reconnect", "0"},
        {"--role", "le-sec-central", "--peer", a0, "--auth", "9", "--reconnect", "0"}}},
      {"gatt", {{"--role", "gatts-server"}, {"--role", "gatts-client", "--peer", a0}}},
      {"rfcomm", {{"--role", "rfcomm-server", "--bytes", "3000", "--peer-bytes", "3000"},
                  {"--role", "rfcomm-client", "--peer", a0, "--bytes", "3000", "--peer-bytes", "3000"}}},
  };
}

// The lines a node recorded with --decoded, per stream (testsupport::PacketStream): each packet's
// lines are written together under the trace lock, so each stream keeps its order. A packet is
// its opening "--", its header and the lines up to its closing "--".
using Streams = std::vector<std::vector<std::string>>;
Streams ReadLive(const std::string& path) {
  Streams live(testsupport::kPacketStreams);
  std::vector<std::string> texts;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 9) continue;
    // RFCOMM lines have no frame: each direction's lines are its stream as they stand
    const unsigned long type = std::stoul(line.substr(0, 8), nullptr, 16);
    if ((type & 0xFFFF00u) == 0x090200u)
      live[(type & 0xFFu) == 6 ? 7 : 6].push_back(line.substr(9));
    else
      texts.push_back(line.substr(9));
  }
  for (size_t i = 1; i < texts.size(); ++i) {
    const int stream = testsupport::PacketStream(texts[i]);
    if (stream < 0) continue;
    std::vector<std::string>& out = live[static_cast<size_t>(stream)];
    out.push_back(texts[i - 1]);
    size_t j = i;
    do out.push_back(texts[j]);
    while (texts[j] != "--" && ++j < texts.size());
  }
  return live;
}

// With CORVANE_TRACE_HCI_SEEDS set, every command and event of the corpus is written into that
// folder as a seed of fuzz_trace_hci: the start-up switch byte, the direction byte, the packet.
void ExportSeeds(const std::vector<testsupport::SnoopPacket>& packets) {
  const char* folder = std::getenv("CORVANE_TRACE_HCI_SEEDS");
  if (folder == nullptr) return;
  for (const testsupport::SnoopPacket& p : packets) {
    if (p.type != testsupport::kH4Command && p.type != testsupport::kH4Event) continue;
    std::string seed = {static_cast<char>(0x02), static_cast<char>(p.type == testsupport::kH4Event ? 1 : 0)};
    seed.append(p.bytes.begin(), p.bytes.end());
    char name[32];
    std::snprintf(name, sizeof name, "/air_%016zx", std::hash<std::string>{}(seed));
    if (std::FILE* f = std::fopen((std::string(folder) + name).c_str(), "wb")) {
      std::fwrite(seed.data(), 1, seed.size(), f);
      std::fclose(f);
    }
  }
}

// With CORVANE_TRACE_PDU_SEEDS set, every SMP and ATT PDU and RFCOMM frame of the corpus is
// written into that folder as a seed of fuzz_trace_pdus: the decoder and direction byte, the PDU.
void ExportPduSeeds(const std::vector<ReplayedPacket>& replayed) {
  const char* folder = std::getenv("CORVANE_TRACE_PDU_SEEDS");
  if (folder == nullptr) return;
  for (const ReplayedPacket& p : replayed) {
    if (p.pdu.empty()) continue;
    const char decoder = p.kind == 'r' ? 2 : p.kind == 's' ? 3 : 4;
    std::string seed = {static_cast<char>(decoder | (p.received ? 0x08 : 0))};
    seed.append(p.pdu.begin(), p.pdu.end());
    char name[32];
    std::snprintf(name, sizeof name, "/air_%016zx", std::hash<std::string>{}(seed));
    if (std::FILE* f = std::fopen((std::string(folder) + name).c_str(), "wb")) {
      std::fwrite(seed.data(), 1, seed.size(), f);
      std::fclose(f);
    }
  }
}

class OracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE); }
  static void TearDownTestSuite() { TraceDefsReload(testsupport::TempPath("corvane-no-such-folder")); }
};

TEST_F(OracleTest, DecodedFieldsSayWhatTsharkAndBtmonRead) {
  std::string error;
  const std::vector<testsupport::OracleField> fields = testsupport::ReadOracleFields(CORVANE_ORACLE_FIELDS, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(fields.empty());
  const auto known = testsupport::ReadKnownDifferences(CORVANE_ORACLE_KNOWN);
  std::vector<int> tshark_matches(fields.size(), 0), btmon_matches(fields.size(), 0);

  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    testsupport::TempFolder dir(std::string("trace-oracle-") + s.name);
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    std::vector<stacklink::NodeSpec> nodes;
    for (size_t n = 0; n < s.nodes.size(); ++n) {
      stacklink::NodeSpec spec;
      spec.args = s.nodes[n];
      spec.args.insert(spec.args.end(), {"--decoded", dir.File("decoded-" + std::to_string(n) + ".txt")});
      nodes.push_back(spec);
    }
    const stacklink::RunResult run = harness.Run(nodes);
    ASSERT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);

    for (size_t n = 0; n < s.nodes.size(); ++n) {
      SCOPED_TRACE("node " + std::to_string(n));
      const std::string capture = dir.File("controller-" + std::to_string(n) + ".btsnoop");
      testsupport::CheckCapture(capture);
      const std::vector<testsupport::SnoopPacket> packets = testsupport::ReadBtsnoop(capture);
      ExportSeeds(packets);
      const std::vector<ReplayedPacket> replayed = testsupport::ReplayCapture(packets);
      ASSERT_FALSE(replayed.empty());
      ExportPduSeeds(replayed);

      // nothing the decoders could not place
      for (const ReplayedPacket& p : replayed)
        for (const std::string& line : p.lines)
          for (const char* bad : {"DECODE ERROR", "Unknown HCI", "parameter length wrong", "<missing>", "?? Unknown"})
            EXPECT_EQ(line.find(bad), std::string::npos) << capture << " frame " << p.frame << ": " << line;

      // the live trace is the replay, direction by direction
      const Streams live = ReadLive(dir.File("decoded-" + std::to_string(n) + ".txt"));
      Streams replay(testsupport::kPacketStreams);
      for (const ReplayedPacket& p : replayed) {
        const int stream = testsupport::PacketStream(p);
        ASSERT_GE(stream, 0) << "frame " << p.frame << ": " << (p.lines.size() > 1 ? p.lines[1] : "");
        replay[static_cast<size_t>(stream)].insert(replay[static_cast<size_t>(stream)].end(), p.lines.begin(),
                                                   p.lines.end());
      }
      for (int stream = 0; stream < testsupport::kPacketStreams; ++stream)
        EXPECT_EQ(live[static_cast<size_t>(stream)], replay[static_cast<size_t>(stream)]) << "stream " << stream;

      const testsupport::OracleReport report = testsupport::CompareWithOracles(capture, replayed, fields, known);
      for (const std::string& m : report.mismatches) ADD_FAILURE() << m;
      for (size_t r = 0; r < fields.size(); ++r) {
        tshark_matches[r] += report.tshark_matches[r];
        btmon_matches[r] += report.btmon_matches[r];
      }
    }
  }
  // a mapping row that never compared equal is misspelt or names a field the corpus lacks
  for (size_t r = 0; r < fields.size(); ++r) {
    const testsupport::OracleField& f = fields[r];
    if (f.tshark != "-") {
      EXPECT_GT(tshark_matches[r], 0) << "oracle_fields.txt:" << f.line << " " << f.tshark;
    }
    if (f.btmon != "-") {
      EXPECT_GT(btmon_matches[r], 0) << "oracle_fields.txt:" << f.line << " " << f.btmon;
    }
  }
}

}  // namespace

namespace {

std::string Stamped(const std::vector<std::string>& texts) {
  std::string file;
  for (const std::string& t : texts) file += "BTA_LIB 12:34:56.789   " + t + "\r\n";
  return file;
}

// A key of the capture counts as shown in any hex form, in either byte order, whole or split over
// dump rows; masked, or only a few of its bytes, it does not.
TEST(TraceFileCheckTest, KeysAreFoundInAnyHexForm) {
  const testsupport::Bytes key = {0x3a, 0x91, 0x5c, 0xe2, 0x07, 0xb4, 0x6d, 0xf8, 0x21, 0x9e, 0x43, 0xc7, 0x18, 0xa5, 0x7b, 0x60};
  testsupport::SnoopPacket notification{true, testsupport::kH4Event, testsupport::Bytes{0x18, 0x17, 1, 2, 3, 4, 5, 6}};
  notification.bytes.insert(notification.bytes.end(), key.begin(), key.end());
  notification.bytes.push_back(0x07);
  testsupport::SnoopPacket zeros{false, testsupport::kH4Command, testsupport::Bytes{0x1A, 0x20, 18, 0x41, 0x00}};
  zeros.bytes.resize(zeros.bytes.size() + 16, 0);
  const std::vector<testsupport::CapturedKey> keys = testsupport::KeysInCapture({zeros, notification});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, key);
  EXPECT_EQ(keys[0].frame, 2u);

  struct Row {
    const char* name;
    std::vector<std::string> texts;
    bool shown;
  };
  const Row rows[] = {
      {"spaced", {"Link Key : 3a 91 5c e2 07 b4 6d f8 21 9e 43 c7 18 a5 7b 60 "}, true},
      {"reversed, upper case with 0x", {"Key 0x60 0x7B 0xA5 0x18 0xC7 0x43"}, true},
      {"split over two dump rows",
       {"    00: 02 00 20 15 00 11 00 06 00 3a 91 5c e2 07 b4 6d    .. ....:.\\..m", "    10: f8 21 9e 43 c7 18 a5 7b 60"},
       true},
      {"masked", {"Link Key : <16 bytes not shown>"}, false},
      {"five bytes, then other text", {"3a 91 5c e2 07", "Status : 0", "b4 6d"}, false},
  };
  for (const Row& r : rows) {
    const auto texts = testsupport::TraceFileTexts(Stamped(r.texts));
    EXPECT_EQ(testsupport::KeysShown(texts, keys).size(), r.shown ? 1u : 0u) << r.name;
  }
}

// The file's packets are a run of the replay's per direction; other writers' lines may fall
// between a packet's lines, the file may start inside a packet, and a changed or missing line is
// reported with its frame.
TEST(TraceFileCheckTest, TheFileHoldsARunOfTheReplay) {
  const auto packet = [](size_t frame, bool command, const std::string& name, std::vector<std::string> fields) {
    ReplayedPacket p;
    p.frame = frame;
    p.command = command;
    p.lines = {"--", (command ? "SENT Command to HCI. Name: " : "RCVD Event from HCI. Name: ") + name};
    p.lines.insert(p.lines.end(), fields.begin(), fields.end());
    p.lines.push_back("--");
    return p;
  };
  const std::vector<ReplayedPacket> replay = {
      packet(1, true, "A", {"a1"}), packet(2, false, "B", {"b1", "b2"}), packet(3, true, "C", {"c1"}),
      packet(4, false, "D", {"d1"}), packet(5, true, "E", {})};
  struct Row {
    const char* name;
    std::vector<std::string> texts;
    size_t faults;
    size_t matched;
  };
  const Row rows[] = {
      {"whole, a foreign line inside",
       {"--", "SENT Command to HCI. Name: A", "a1", "--", "--", "RCVD Event from HCI. Name: B", "b1", "btm: x", "b2",
        "--", "--", "SENT Command to HCI. Name: C", "c1", "--", "--", "RCVD Event from HCI. Name: D", "d1", "--", "--",
        "SENT Command to HCI. Name: E", "--"},
       0, 5},
      {"opened inside the first event", {"b2", "--", "--", "SENT Command to HCI. Name: C", "c1", "--", "--",
                                          "RCVD Event from HCI. Name: D", "d1", "--"}, 0, 2},
      {"a field changed", {"--", "SENT Command to HCI. Name: C", "c2", "--", "--", "RCVD Event from HCI. Name: D", "d1", "--"},
       1, 1},
      {"a packet missing", {"--", "SENT Command to HCI. Name: A", "a1", "--", "--", "RCVD Event from HCI. Name: B", "b1",
                            "b2", "--", "--", "SENT Command to HCI. Name: E", "--"}, 1, 1},
  };
  for (const Row& r : rows) {
    size_t matched = 0;
    const auto faults = testsupport::CompareTraceFile(testsupport::TraceFileTexts(Stamped(r.texts)), replay, &matched);
    EXPECT_EQ(faults.size(), r.faults) << r.name << ": " << (faults.empty() ? "" : faults[0]);
    EXPECT_EQ(matched, r.matched) << r.name;
  }
}

}  // namespace
