// Three stacks on the simulated air (multiav_role.cpp and the L2CAP roles), on hub time: A opens a
// channel to each of B and C, puts both into the Multi-AV group and writes media buffers. Each
// leaves A as one packet to handle 0xAAA with a header per member link; A's controller fans it out,
// and B and C each receive the payload whole: in basic mode, or in enhanced retransmission mode as
// an I-frame the controller numbers. With credits held back, the group's queue builds up,
// congests, drops its oldest buffer and drains.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr uint16_t kMultiAvHandle = 0x0AAA;
constexpr size_t kGroupHeader = 8;  // handle, length, count, mode map, payload length
constexpr size_t kLinkHeader = 12;  // per member
constexpr int kErtmMode = 3;        // L2CA_GetChnlFcrMode

uint16_t U16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  size_t from = 0;
  while (from < list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    out.push_back(std::stoi(list.substr(from, comma - from)));
    from = comma + 1;
  }
  return out;
}

// The group packets as A's host sent them (A is node 2).
std::vector<Bytes> GroupPackets(const testsupport::TempFolder& dir) {
  std::vector<Bytes> group;
  for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(dir.File("controller-2.btsnoop"))) {
    if (!p.received && p.type == testsupport::kH4Acl && p.bytes.size() >= kGroupHeader &&
        U16At(p.bytes, 0) == kMultiAvHandle)
      group.push_back(p.bytes);
  }
  return group;
}

struct GroupRun {
  testsupport::TempFolder dir{"multiav-three-stack"};
  stacklink::RunResult run;
  const stacklink::NodeResult& a() const { return run.nodes[2]; }
  std::string Outputs() const {
    return "B:\n" + run.nodes[0].output + "C:\n" + run.nodes[1].output + "A:\n" + a().output;
  }
};

// B and C serve with their own options, A is the source; A's controller gets `faults`.
void RunGroup(GroupRun& g, const std::vector<std::string>& b_args, const std::vector<std::string>& c_args,
              std::vector<std::string> source_args, std::function<void(sim::Faults&)> faults = nullptr) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), g.dir.path());
  std::vector<std::string> source = {"--role", "multiav-source", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                     "--peer2", stacklink::StackHarness::ControllerAddress(1)};
  source.insert(source.end(), source_args.begin(), source_args.end());
  std::vector<std::string> b = {"--role", "l2cap-server"}, c = {"--role", "l2cap-server"};
  b.insert(b.end(), b_args.begin(), b_args.end());
  c.insert(c.end(), c_args.begin(), c_args.end());
  std::vector<stacklink::NodeSpec> nodes(3);
  nodes[0].args = b;
  nodes[1].args = c;
  nodes[2].args = source;
  nodes[2].faults = std::move(faults);
  g.run = harness.Run(nodes);
}

TEST(MultiAvThreeStackTest, OneGroupPacketReachesBothMembers) {
  constexpr int kLen = 500;
  GroupRun g;
  const std::vector<std::string> sink = {"--peer-bytes", std::to_string(kLen)};
  RunGroup(g, sink, sink, {"--len", std::to_string(kLen)});
  ASSERT_TRUE(g.run.all_connected);
  const stacklink::NodeResult& a = g.a();
  SCOPED_TRACE(g.Outputs());
  for (const auto& node : g.run.nodes) stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(a.GetInt("open_1"), 1);
  EXPECT_EQ(a.GetInt("open_2"), 1);
  EXPECT_EQ(a.GetInt("write_result"), 1);
  EXPECT_EQ(a.GetInt("end_marks"), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g.run.nodes[i].GetInt("rx_bytes"), kLen);
    EXPECT_EQ(g.run.nodes[i].GetInt("sdus"), 1);
    EXPECT_EQ(g.run.nodes[i].GetInt("bad_sdus"), 0);
  }

  const std::vector<Bytes> group = GroupPackets(g.dir);
  ASSERT_EQ(group.size(), 1u);
  const Bytes& p = group[0];
  ASSERT_EQ(p.size(), kGroupHeader + 2 * kLinkHeader + kLen);
  EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 8),
            (Bytes{static_cast<uint8_t>(p.size() - 4), static_cast<uint8_t>((p.size() - 4) >> 8), 2, 0,
                   static_cast<uint8_t>(kLen), static_cast<uint8_t>(kLen >> 8)}));
  for (int k = 0; k < 2; ++k) {
    const auto h = p.begin() + kGroupHeader + k * kLinkHeader;
    EXPECT_EQ(h[1] & 0xF0, 0x20);  // first automatically flushable packet
    EXPECT_EQ(Bytes(h + 2, h + 6), Bytes({static_cast<uint8_t>(kLen + 4), static_cast<uint8_t>((kLen + 4) >> 8),
                                          static_cast<uint8_t>(kLen), static_cast<uint8_t>(kLen >> 8)}));
    EXPECT_EQ(Bytes(h + 8, h + 12), Bytes(4, 0));
  }
  EXPECT_EQ(p[kGroupHeader + 2 * kLinkHeader], 3);  // the payload's first pattern byte
  // A's capture holds the group packet, a controller-vendor format on a reserved handle that the
  // analysers would read as a broken L2CAP packet: they judge A's capture without it.
  testsupport::CheckCapture(g.dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(g.dir.File("controller-1.btsnoop"));
  EXPECT_GT(testsupport::CheckCaptureWithoutVendorAcl(g.dir.File("controller-2.btsnoop"), {kMultiAvHandle}), 0);
}

// Slot 0 (B) in enhanced retransmission mode, slot 1 (C) basic: mode map 0x02, C's basic header
// first, then B's FCR header with the firmware's placeholders. B's controller delivers an I-frame
// that B's stack accepts, and B's acknowledgements do not reach A's host, whose channel never sent
// a frame of its own: the channel is still open seconds later.
TEST(MultiAvThreeStackTest, AnErtmMemberGetsTheControllersIFrame) {
  constexpr int kLen = 300;
  GroupRun g;
  // B never holds "all" its bytes, so it sends no end mark (an I-frame of its own) on the channel.
  RunGroup(g, {"--mode", "ertm", "--peer-bytes", std::to_string(2 * kLen)}, {"--peer-bytes", std::to_string(kLen)},
           {"--len", std::to_string(kLen), "--mode1", "ertm", "--marks", "1", "--settle-ms", "3000"});
  ASSERT_TRUE(g.run.all_connected);
  const stacklink::NodeResult& a = g.a();
  SCOPED_TRACE(g.Outputs());
  for (const auto& node : g.run.nodes) stacklink::ExpectCleanEnd(node);
  ASSERT_EQ(a.GetInt("open_1"), 1);
  ASSERT_EQ(a.GetInt("open_2"), 1);
  EXPECT_EQ(a.GetInt("mode_1"), kErtmMode);
  EXPECT_EQ(a.GetInt("mode_2"), 0);
  EXPECT_EQ(a.GetInt("write_result"), 1);
  EXPECT_EQ(a.GetInt("still_open"), 2);
  EXPECT_EQ(a.GetInt("closed"), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g.run.nodes[i].GetInt("rx_bytes"), kLen) << i;
    EXPECT_EQ(g.run.nodes[i].GetInt("sdus"), 1) << i;
    EXPECT_EQ(g.run.nodes[i].GetInt("bad_sdus"), 0) << i;
  }

  const std::vector<Bytes> group = GroupPackets(g.dir);
  ASSERT_EQ(group.size(), 1u);
  const Bytes& p = group[0];
  ASSERT_EQ(p.size(), kGroupHeader + 2 * kLinkHeader + kLen);  // one FCR member of two: no extra word
  EXPECT_EQ(p[4], 2);
  EXPECT_EQ(p[5], 0x02);
  EXPECT_EQ(U16At(p, 6), kLen);
  const size_t c_hdr = kGroupHeader, b_hdr = kGroupHeader + kLinkHeader;
  EXPECT_EQ(U16At(p, c_hdr + 2), kLen + 4);
  EXPECT_EQ(U16At(p, c_hdr + 4), kLen);
  EXPECT_EQ(U16At(p, c_hdr + 8), 0);
  EXPECT_EQ(U16At(p, c_hdr + 10), 0);
  EXPECT_EQ(U16At(p, b_hdr + 2), kLen + 8);
  EXPECT_EQ(U16At(p, b_hdr + 4), kLen + 4);
  EXPECT_EQ(U16At(p, b_hdr + 8), 0xAAAA);
  EXPECT_EQ(U16At(p, b_hdr + 10), 0x5555);
  EXPECT_NE(U16At(p, b_hdr) & 0x0FFF, U16At(p, c_hdr) & 0x0FFF);

  // What B's host got: the I-frame with TxSeq 0 on the channel the header named.
  bool i_frame = false;
  for (const testsupport::SnoopPacket& s : testsupport::ReadBtsnoop(g.dir.File("controller-0.btsnoop"))) {
    if (s.received && s.type == testsupport::kH4Acl && s.bytes.size() == 4 + 4 + 2 + kLen + 2 &&
        U16At(s.bytes, 6) == U16At(p, b_hdr + 6))
      i_frame = U16At(s.bytes, 8) == 0x0000;
  }
  EXPECT_TRUE(i_frame);
  testsupport::CheckCapture(g.dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(g.dir.File("controller-1.btsnoop"));
  EXPECT_GT(testsupport::CheckCaptureWithoutVendorAcl(g.dir.File("controller-2.btsnoop"), {kMultiAvHandle}), 0);
}

// Completed-packet credits come 400 ms late: ten buffers written at once fill the links' quotas,
// the queue reaches the start level (2 with the default quota: congested), the write beyond the
// discard level (4) drops the oldest buffer, and the group reports uncongestion once the credits
// have let the queue drain. Every packet that left reaches the members it names, intact.
TEST(MultiAvThreeStackTest, WithheldCreditsCongestDropAndDrainTheGroup) {
  constexpr int kLen = 200, kCount = 10;
  GroupRun g;
  const std::vector<std::string> sink = {"--self-describing", "1", "--peer-bytes", std::to_string(kCount * kLen)};
  RunGroup(g, sink, sink,
           {"--len", std::to_string(kLen), "--count", std::to_string(kCount), "--self-describing", "1"},
           [](sim::Faults& f) { f.credit_delay_ms = 400; });
  ASSERT_TRUE(g.run.all_connected);
  const stacklink::NodeResult& a = g.a();
  SCOPED_TRACE(g.Outputs());
  for (const auto& node : g.run.nodes) stacklink::ExpectCleanEnd(node);
  ASSERT_EQ(a.GetInt("open_1"), 1);
  ASSERT_EQ(a.GetInt("open_2"), 1);
  EXPECT_EQ(a.Get("congestion"), "1,0");
  // The write that finds 1 queued makes 2: congested from there on; nothing beyond 4 stays queued.
  const std::vector<int> queued = Numbers(a.Get("queued")), results = Numbers(a.Get("write_results"));
  ASSERT_EQ(queued.size(), static_cast<size_t>(kCount));
  ASSERT_EQ(results.size(), static_cast<size_t>(kCount));
  bool congested = false;
  for (int i = 0; i < kCount; ++i) {
    congested = congested || queued[i] + 1 >= 2;
    EXPECT_EQ(results[i], congested ? 2 : 1) << i;
    EXPECT_LE(queued[i], 4) << i;
  }
  EXPECT_TRUE(congested);
  const int dropped = a.GetInt("dropped");
  EXPECT_GE(dropped, 1);

  // The packets that left: offsets rising, the newest buffer among them (the oldest was dropped).
  std::map<uint16_t, int> per_handle;
  std::vector<long long> offsets;
  for (const Bytes& p : GroupPackets(g.dir)) {
    const int n = p[4];
    ASSERT_EQ(p.size(), kGroupHeader + n * kLinkHeader + kLen);
    for (int k = 0; k < n; ++k) ++per_handle[U16At(p, kGroupHeader + k * kLinkHeader) & 0x0FFF];
    long long offset = 0;
    for (int i = 0; i < 8; ++i) offset |= static_cast<long long>(p[kGroupHeader + n * kLinkHeader + i]) << (8 * i);
    offsets.push_back(offset);
  }
  EXPECT_EQ(offsets.size(), static_cast<size_t>(kCount - dropped));
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.back(), static_cast<long long>(kCount - 1) * kLen);
  // Each member got exactly the packets that named its link.
  std::vector<int> sent_counts, got_counts;
  for (const auto& [handle, n] : per_handle) sent_counts.push_back(n);
  for (int i = 0; i < 2; ++i) {
    got_counts.push_back(g.run.nodes[i].GetInt("sdus"));
    EXPECT_EQ(g.run.nodes[i].GetInt("bad_sdus"), 0) << i;
  }
  std::sort(sent_counts.begin(), sent_counts.end());
  std::sort(got_counts.begin(), got_counts.end());
  EXPECT_EQ(got_counts, sent_counts);
  testsupport::CheckCapture(g.dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(g.dir.File("controller-1.btsnoop"));
  EXPECT_GT(testsupport::CheckCaptureWithoutVendorAcl(g.dir.File("controller-2.btsnoop"), {kMultiAvHandle}), 0);
}

// The same queue, then the group shrinks to B: what waits goes to B as ordinary data and the
// group reports uncongestion at once. C keeps what reached it as group packets.
TEST(MultiAvThreeStackTest, ShrinkingToOneMemberWritesTheQueueToIt) {
  constexpr int kLen = 200, kCount = 6;
  GroupRun g;
  const std::vector<std::string> sink = {"--self-describing", "1", "--peer-bytes", std::to_string(kCount * kLen)};
  RunGroup(g, sink, sink,
           {"--len", std::to_string(kLen), "--count", std::to_string(kCount), "--self-describing", "1", "--shrink", "1"},
           [](sim::Faults& f) { f.credit_delay_ms = 400; });
  ASSERT_TRUE(g.run.all_connected);
  const stacklink::NodeResult& a = g.a();
  SCOPED_TRACE(g.Outputs());
  for (const auto& node : g.run.nodes) stacklink::ExpectCleanEnd(node);
  ASSERT_EQ(a.GetInt("open_1"), 1);
  ASSERT_EQ(a.GetInt("open_2"), 1);
  EXPECT_EQ(a.Get("congestion"), "1,0");
  const int queued = static_cast<int>(a.GetInt("queued_at_shrink"));
  EXPECT_GE(queued, 2);
  int named = 0;
  for (const Bytes& p : GroupPackets(g.dir)) named += p[4];
  const long long b_sdus = g.run.nodes[0].GetInt("sdus"), c_sdus = g.run.nodes[1].GetInt("sdus");
  EXPECT_GE(b_sdus, queued);
  EXPECT_EQ(b_sdus + c_sdus, named + queued);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(g.run.nodes[i].GetInt("bad_sdus"), 0) << i;
  testsupport::CheckCapture(g.dir.File("controller-0.btsnoop"));
  testsupport::CheckCapture(g.dir.File("controller-1.btsnoop"));
  EXPECT_GT(testsupport::CheckCaptureWithoutVendorAcl(g.dir.File("controller-2.btsnoop"), {kMultiAvHandle}), 0);
}

}  // namespace
