// The control pipe's device search on the simulated air with hub time: the bs-scan node
// (bs_scan_role.cpp) runs the scan row while three inq-target nodes answer its inquiry.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::StackHarness;

std::string BraceAddr(int n) {
  std::string text = StackHarness::ControllerAddress(n);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "{" + text + "}";
}

stacklink::NodeSpec Target(const std::string& name, int8_t rssi) {
  stacklink::NodeSpec spec{{"--role", "inq-target", "--until-ms", "60000", "--name", name}};
  spec.faults = [rssi](sim::Faults& f) { f.rssi = rssi; };
  return spec;
}

TEST(BsScanOnAir, TheBlockListsEachDeviceOfACompletedSearch) {
  testsupport::TempFolder dir("bs-scan-air");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      stacklink::NodeSpec{{"--role", "bs-scan"}},
      Target("Alpha", -40),
      Target("Bravo-with-a-name-longer-than-18", -50),
      Target("Charlie", -60),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& s = run.nodes[0];
  SCOPED_TRACE(s.output);
  stacklink::ExpectCleanEnd(s);
  // In database order (strongest first), each with the record count; the database keeps 17
  // characters of a name.
  EXPECT_EQ(s.Get("entries"), "3/" + BraceAddr(1) + "/Alpha|3/" + BraceAddr(2) + "/Bravo-with-a-name|3/" +
                                  BraceAddr(3) + "/Charlie");
  EXPECT_EQ(s.GetInt("rest_zero"), 1);
  EXPECT_LT(s.GetInt("scan_ms"), 30000);  // the search completed; it did not run out
}

}  // namespace
