// Three stacks, each in its own process, on one simulated air with hub time: A pages B and opens a
// channel; with that link up it asks C for its name and then pages C and opens a second channel.
// Each page (and the name request, which pages too) ends with its own completion event, which
// lets the next one go: no link has to go down first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/clean_end.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kPsm = 0x1001;
constexpr uint16_t kOpCreateConnection = 0x0405;
constexpr uint16_t kOpRemoteNameRequest = 0x0419;

// "AA:BB:CC:DD:EE:FF" of an address as the command carries it (least significant byte first).
std::string WireAddressText(const uint8_t* p) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", p[5], p[4], p[3], p[2], p[1], p[0]);
  return text;
}

TEST(ThreeStackTest, SecondPageAndNameRequestGoWhileTheFirstLinkStaysUp) {
  testsupport::TempFolder dir("three-stack-paging");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string b = stacklink::StackHarness::ControllerAddress(0);
  const std::string c = stacklink::StackHarness::ControllerAddress(1);
  const auto node = [](std::vector<std::string> args) {
    stacklink::NodeSpec spec;
    spec.args = std::move(args);
    return spec;
  };
  const auto server = [&node](const std::string& disconnect) {
    return node({"--role", "l2cap-server", "--psm", std::to_string(kPsm), "--disconnect", disconnect});
  };
  const stacklink::RunResult run = harness.Run({
      server("client"),
      server("client"),
      node({"--role", "acl-pager", "--psm", std::to_string(kPsm), "--peer", b, "--second", c}),
  });
  ASSERT_TRUE(run.all_connected);
  ASSERT_EQ(run.nodes.size(), 3u);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("A:\n" + a.output + "B:\n" + run.nodes[0].output + "C:\n" + run.nodes[1].output);
  for (const stacklink::NodeResult& node : run.nodes) stacklink::ExpectCleanEnd(node);

  EXPECT_EQ(a.GetInt("open_first"), 1);
  EXPECT_EQ(a.GetInt("name_status"), 0);
  EXPECT_EQ(a.GetInt("first_link_up_at_name"), 1);
  EXPECT_EQ(a.GetInt("open_second"), 1);
  EXPECT_EQ(a.GetInt("first_link_up_at_second"), 1);
  EXPECT_EQ(a.GetInt("closed_channels"), 2);
  EXPECT_EQ(a.GetInt("link_ups"), 2);
  EXPECT_EQ(a.GetInt("link_downs"), 2);
  EXPECT_EQ(run.nodes[0].GetInt("open"), 1);
  EXPECT_EQ(run.nodes[1].GetInt("open"), 1);
  EXPECT_EQ(run.nodes[1].GetInt("link_ups"), 1);

  // A's controller saw the three pages in this order, each after the one before it ended.
  // The security manager's name request to B goes over the link that is up: it is no page.
  const testsupport::Capture capture(dir.File("controller-2.btsnoop"));
  std::vector<uint16_t> pages;
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (p.received || p.type != testsupport::kH4Command || p.bytes.size() < 9) continue;
    const uint16_t op = testsupport::U16(p.bytes, 0);
    if (op == kOpRemoteNameRequest && WireAddressText(p.bytes.data() + 3) == b) continue;
    if (op == kOpCreateConnection || op == kOpRemoteNameRequest) pages.push_back(op);
  }
  EXPECT_EQ(pages, (std::vector<uint16_t>{kOpCreateConnection, kOpRemoteNameRequest, kOpCreateConnection}));
}

}  // namespace
