// The LE demo collectors (app-ble-collector) against a sensor served by our own BTA GATT server
// (app-ble-sensors, sensors_role.cpp) on two stacks over the simulated air, on hub time. The ATT
// traffic is read from the collector's capture, checked by the analysers, and decoded again by our
// decoders, whose fields must say what the analysers read.
#include <gtest/gtest.h>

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

using stacklink::StackHarness;

// The ATT PDUs on the LE channel of one direction of a capture, "opcode:parameters" in hex.
std::vector<std::string> AttPdus(const std::vector<testsupport::SnoopPacket>& packets, bool received, uint8_t opcode) {
  std::vector<std::string> out;
  for (const testsupport::SnoopPacket& p : packets) {
    // ACL header 4, L2CAP header 4 (CID 4: ATT), the opcode, its parameters after a 2-byte handle.
    if (p.received != received || p.type != testsupport::kH4Acl || p.bytes.size() < 9) continue;
    if (p.bytes[6] != 0x04 || p.bytes[7] != 0x00 || p.bytes[8] != opcode) continue;
    const size_t from = p.bytes.size() >= 11 ? 11 : 9;
    out.push_back(testsupport::Hex(testsupport::Bytes(p.bytes.begin() + static_cast<long>(from), p.bytes.end())));
  }
  return out;
}

class CollectorsTwoStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE); }
  static void TearDownTestSuite() { TraceDefsReload(testsupport::TempPath("corvane-no-such-folder")); }
};

TEST_F(CollectorsTwoStackTest, ControlPointsAndRecordAccessAgainstOurOwnSensor) {
  testsupport::TempFolder dir("app-ble-collectors-two-stack");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  stacklink::NodeSpec sensors, collector;
  sensors.args = {"--role", "app-ble-sensors"};
  collector.args = {"--role", "app-ble-collector", "--act", "sensors", "--peer", StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run({sensors, collector});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("sensors:\n" + run.nodes[0].output + "collector:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  EXPECT_EQ(c.Get("error"), "");
  // Cycling power: measurement with both configurations, feature, location, control point with
  // its configuration; no vector. CSC and RSC: all six.
  EXPECT_EQ(c.Get("options"), "0ef 3f 3f");

  // What the collector wrote, in order: the configurations (indicate) and the control points' PDUs.
  const std::string capture = run.capture_dir + "/controller-1.btsnoop";
  const std::vector<testsupport::SnoopPacket> packets = testsupport::ReadBtsnoop(capture);
  const std::vector<std::string> expected_writes = {
      "02 00",                                   // cycling power control point: indicate
      "0D FF 01", "0D 55 01", "0D 10 00",        // mask measurement, six times
      "0D 30 00", "0D 55 F1", "0D FF 01",        //
      "01 00 00 00 00",                          // reset cumulative value: set to 0
      "02 00",                                   // CSC control point: indicate
      "01 FF FF 00 00", "01 FF 00 01 00", "01 FF 01 01 00",  // 65535, 65791, 66047
      "02 00",                                   // glucose RACP: indicate
      "01 01",                                   // report all stored records
  };
  EXPECT_EQ(AttPdus(packets, false, 0x12), expected_writes);
  // The server's answers, each indicated and each confirmed.
  const std::vector<std::string> expected_answers = {
      "20 0D 01", "20 0D 01", "20 0D 01", "20 0D 01", "20 0D 01", "20 0D 01", "20 01 01",
      "10 01 01", "10 01 01", "10 01 01", "06 00 01 01"};
  EXPECT_EQ(AttPdus(packets, true, 0x1D), expected_answers);
  EXPECT_EQ(AttPdus(packets, false, 0x1E).size(), expected_answers.size());
  EXPECT_EQ(s.GetInt("confs"), static_cast<long long>(expected_answers.size()));

  std::string error;
  const auto fields = testsupport::ReadOracleFields(CORVANE_ORACLE_FIELDS, &error);
  ASSERT_TRUE(error.empty()) << error;
  const auto known = testsupport::ReadKnownDifferences(CORVANE_ORACLE_KNOWN);
  for (int n = 0; n < 2; ++n) {
    const std::string path = run.capture_dir + "/controller-" + std::to_string(n) + ".btsnoop";
    SCOPED_TRACE(path);
    testsupport::CheckCapture(path);
    const std::vector<testsupport::ReplayedPacket> replayed =
        testsupport::ReplayCapture(testsupport::ReadBtsnoop(path));
    int att = 0;
    for (const testsupport::ReplayedPacket& p : replayed) {
      const int stream = testsupport::PacketStream(p);
      att += stream == 4 || stream == 5;
      for (const std::string& line : p.lines)
        for (const char* bad : {"DECODE ERROR", "parameter length wrong", "<missing>", "?? Unknown"})
          EXPECT_EQ(line.find(bad), std::string::npos) << "frame " << p.frame << ": " << line;
    }
    EXPECT_GT(att, 40);
    const testsupport::OracleReport report = testsupport::CompareWithOracles(path, replayed, fields, known);
    for (const std::string& m : report.mismatches) ADD_FAILURE() << m;
    int compared = 0;
    for (size_t r = 0; r < fields.size(); ++r)
      if (fields[r].direction == 'a') compared += report.tshark_matches[r] + report.btmon_matches[r];
    EXPECT_GT(compared, 100);
  }
}

}  // namespace
