// The trace decoders in a stack process: a node started as the product starts writes the decoded
// commands and events into its trace file; one started without the trace layer (--leave-out with
// CORVANE_WITHOUT_TRACE) writes the rest of its trace but no decoder line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "main/layers.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

struct Counts {
  int lines = 0;
  int commands = 0;  // decoder headers of commands sent
  int events = 0;    // and of events received
};

Counts Count(const std::string& path) {
  Counts n;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    ++n.lines;
    if (line.find("SENT Command to HCI. Name: ") != std::string::npos) ++n.commands;
    if (line.find("RCVD Event from HCI. Name: ") != std::string::npos) ++n.events;
  }
  return n;
}

TEST(NodeTraceTest, DecoderLinesUnlessTheLayerIsLeftOut) {
  testsupport::TempFolder dir("trace-node");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const auto node = [&](const std::string& trace, std::vector<std::string> more) {
    stacklink::NodeSpec spec;
    spec.args = {"--role", "inq-target", "--until-ms", "2000", "--trace", dir.File(trace)};
    spec.args.insert(spec.args.end(), more.begin(), more.end());
    return spec;
  };
  const stacklink::RunResult run = harness.Run({
      node("with.trace", {}),
      node("without.trace", {"--leave-out", std::to_string(CORVANE_WITHOUT_TRACE)}),
  });
  ASSERT_TRUE(run.all_connected);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  const Counts with = Count(dir.File("with.trace"));
  const Counts without = Count(dir.File("without.trace"));
  EXPECT_GT(with.commands, 0);
  EXPECT_GT(with.events, 0);
  EXPECT_GT(without.lines, 0);
  EXPECT_EQ(without.commands, 0);
  EXPECT_EQ(without.events, 0);
}

}  // namespace
