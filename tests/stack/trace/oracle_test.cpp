// Our HCI decoders against two independent analysers: stack nodes on the simulated air go through
// start-up, inquiry with EIR and a remote name, a BR/EDR bond with numeric comparison and
// encryption, LE advertising and scanning, and an LE connection with SMP pairing; each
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
  };
}

// The lines a node recorded with --decoded, commands and events apart (each packet's lines are
// written together under the trace lock, so each direction keeps its order).
struct Live {
  std::vector<std::string> commands, events;
};
Live ReadLive(const std::string& path) {
  Live live;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 9) continue;
    const unsigned long type = std::stoul(line.substr(0, 8), nullptr, 16);
    (type == DISP_TRACE_TYPE_CMD ? live.commands : live.events).push_back(line.substr(9));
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

      // nothing the decoders could not place
      for (const ReplayedPacket& p : replayed)
        for (const std::string& line : p.lines)
          for (const char* bad : {"DECODE ERROR", "Unknown HCI", "parameter length wrong", "<missing>", "?? Unknown"})
            EXPECT_EQ(line.find(bad), std::string::npos) << capture << " frame " << p.frame << ": " << line;

      // the live trace is the replay, direction by direction
      const Live live = ReadLive(dir.File("decoded-" + std::to_string(n) + ".txt"));
      std::vector<std::string> commands, events;
      for (const ReplayedPacket& p : replayed) (p.command ? commands : events).insert(
          (p.command ? commands : events).end(), p.lines.begin(), p.lines.end());
      EXPECT_EQ(live.commands, commands);
      EXPECT_EQ(live.events, events);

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
