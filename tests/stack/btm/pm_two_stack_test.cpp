// Two stacks, each in its own process, on one simulated air with hub time: A's power-manager
// client takes the link to B through sniff, park (leaving sniff first) and back to active while a
// channel carries data written while the mode commands are out, in sniff and back in active.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kPsm = 0x1001;
constexpr uint8_t kEvModeChange = 0x14;

TEST(PowerModeTwoStackTest, SniffParkAndActiveWithDataOnTheWay) {
  testsupport::TempFolder dir("pm-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string b = stacklink::StackHarness::ControllerAddress(0);
  const auto node = [](std::vector<std::string> args) {
    stacklink::NodeSpec spec;
    spec.args = std::move(args);
    return spec;
  };
  const stacklink::RunResult run = harness.Run({
      node({"--role", "l2cap-server", "--psm", std::to_string(kPsm), "--peer-bytes", "300", "--disconnect",
            "client"}),
      node({"--role", "pm-client", "--psm", std::to_string(kPsm), "--peer", b}),
  });
  ASSERT_TRUE(run.all_connected);
  ASSERT_EQ(run.nodes.size(), 2u);
  const stacklink::NodeResult& a = run.nodes[1];
  const stacklink::NodeResult& server = run.nodes[0];
  SCOPED_TRACE("A:\n" + a.output + "B:\n" + server.output);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);

  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("registered"), 0);
  EXPECT_EQ(a.GetInt("sniff_start"), 1);
  EXPECT_EQ(a.GetInt("mode_sniff"), 2);
  EXPECT_EQ(a.GetInt("sniff_interval"), 800);
  EXPECT_EQ(a.GetInt("park_start"), 1);
  EXPECT_EQ(a.GetInt("mode_park"), 3);
  EXPECT_EQ(a.GetInt("active_start"), 1);
  EXPECT_EQ(a.GetInt("mode_active"), 0);
  // Pending and sniff; pending (leaving sniff), active and park, the park command being the device
  // manager's own; pending and active.
  EXPECT_EQ(a.Get("reports"), "5,2,5,0,3,5,0");
  EXPECT_EQ(a.GetInt("writes_ok"), 3);
  EXPECT_EQ(a.GetInt("mark"), 1);
  EXPECT_EQ(server.GetInt("rx_bytes"), 300);
  EXPECT_EQ(server.GetInt("bad_sdus"), 0);

  for (int n : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(n) + ".btsnoop"));
  const testsupport::Capture ca(dir.File("controller-1.btsnoop"));
  const testsupport::Capture cb(dir.File("controller-0.btsnoop"));
  std::vector<uint16_t> mode_cmds;
  for (uint16_t op : ca.SentOpcodes())
    if (op >= 0x0801 && op <= 0x0806) mode_cmds.push_back(op);
  EXPECT_EQ(mode_cmds, (std::vector<uint16_t>{0x0803, 0x0804, 0x0805, 0x0806}));
  // B's host saw every change too: sniff, active, park, active.
  std::vector<int> b_modes;
  for (const testsupport::Bytes& e : cb.Events(kEvModeChange)) b_modes.push_back(e.size() >= 4 ? e[3] : -1);
  EXPECT_EQ(b_modes, (std::vector<int>{2, 0, 3, 0}));
}

}  // namespace
