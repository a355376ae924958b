// Three stacks on the simulated air (multiav_role.cpp and the L2CAP roles), on hub time: A opens a
// basic-mode channel to each of B and C, puts both into the Multi-AV group and writes one media
// buffer of L bytes. It leaves A as one 8 + 24 + L byte packet to handle 0xAAA with mode map 0 and a
// header per member link; A's controller fans it out, and B and C each receive the payload whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kLen = 500;
constexpr uint16_t kMultiAvHandle = 0x0AAA;
constexpr size_t kGroupHeader = 8;   // handle, length, count, mode map, payload length
constexpr size_t kLinkHeader = 12;   // per member

TEST(MultiAvThreeStackTest, OneGroupPacketReachesBothMembers) {
  testsupport::TempFolder dir("multiav-three-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::vector<std::string> sink = {"--role", "l2cap-server", "--peer-bytes", std::to_string(kLen)};
  const std::vector<stacklink::NodeSpec> nodes = {
      {sink},
      {sink},
      {{"--role", "multiav-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--peer2",
        stacklink::StackHarness::ControllerAddress(1), "--len", std::to_string(kLen)}}};
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "C:\n" + run.nodes[1].output + "A:\n" + a.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(a.GetInt("open_1"), 1);
  EXPECT_EQ(a.GetInt("open_2"), 1);
  EXPECT_EQ(a.GetInt("write_result"), 1);
  EXPECT_EQ(a.GetInt("end_marks"), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run.nodes[i].GetInt("rx_bytes"), kLen);
    EXPECT_EQ(run.nodes[i].GetInt("sdus"), 1);
    EXPECT_EQ(run.nodes[i].GetInt("bad_sdus"), 0);
  }

  // The group packet as A's host sent it.
  std::vector<testsupport::Bytes> group;
  for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(dir.File("controller-2.btsnoop"))) {
    if (!p.received && p.type == testsupport::kH4Acl && p.bytes.size() >= 2 &&
        (p.bytes[0] | (p.bytes[1] << 8)) == kMultiAvHandle)
      group.push_back(p.bytes);
  }
  ASSERT_EQ(group.size(), 1u);
  const testsupport::Bytes& g = group[0];
  ASSERT_EQ(g.size(), kGroupHeader + 2 * kLinkHeader + kLen);
  EXPECT_EQ(testsupport::Bytes(g.begin() + 2, g.begin() + 8),
            (testsupport::Bytes{static_cast<uint8_t>(g.size() - 4), static_cast<uint8_t>((g.size() - 4) >> 8), 2, 0,
                                static_cast<uint8_t>(kLen), static_cast<uint8_t>(kLen >> 8)}));
  for (int k = 0; k < 2; ++k) {
    const auto h = g.begin() + kGroupHeader + k * kLinkHeader;
    EXPECT_EQ(h[1] & 0xF0, 0x20);  // first automatically flushable packet
    EXPECT_EQ(testsupport::Bytes(h + 2, h + 6), testsupport::Bytes({static_cast<uint8_t>(kLen + 4), static_cast<uint8_t>((kLen + 4) >> 8),
                                                                    static_cast<uint8_t>(kLen), static_cast<uint8_t>(kLen >> 8)}));
    EXPECT_EQ(testsupport::Bytes(h + 8, h + 12), testsupport::Bytes(4, 0));
  }
  EXPECT_EQ(g[kGroupHeader + 2 * kLinkHeader], 3);  // the payload's first pattern byte
  // A's capture holds the group packet, a controller-vendor format on a reserved handle that the
  // analysers read as a broken L2CAP packet: only the members' captures are theirs to judge.
  testsupport::CheckCapture(dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(dir.File("controller-1.btsnoop"));
}

}  // namespace
