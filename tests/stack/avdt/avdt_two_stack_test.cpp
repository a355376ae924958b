// AVDTP on two stacks over the simulated air, each in its own process (the stack node's AVDTP test
// application, avdt_role.cpp), on hub time. B registers an SBC sink (handle 1) and an MPEG-1,2 sink
// (handle 2); A, with one SBC source, discovers B, asks the capabilities of SEID 1, opens, starts,
// writes 1000 media packets, suspends, reconfigures, starts again and closes; B reports a delay of
// 150 ms. The signalling bytes are read from A's controller capture; once the stream is closed, A's
// signalling channel closes at its idle time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr uint8_t kH4Cmd = 0x01;
constexpr uint8_t kH4Acl = 0x02;
constexpr uint16_t kFirstDynamicCid = 0x0040;

struct Frame {
  bool received;
  uint16_t cid;
  Bytes payload;
};

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// L2CAP frames on dynamic channels, reassembled from their ACL fragments, per direction.
std::vector<Frame> Frames(const std::string& capture) {
  std::vector<Frame> out;
  const testsupport::Capture c(capture);
  EXPECT_EQ(c.error(), "");
  Bytes pending[2];
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.type != kH4Acl || p.bytes.size() < 4) continue;
    Bytes& acc = pending[p.received ? 1 : 0];
    const Bytes frag(p.bytes.begin() + 4, p.bytes.end());
    if (((p.bytes[1] >> 4) & 0x03) == 0x01)
      acc.insert(acc.end(), frag.begin(), frag.end());
    else
      acc = frag;
    if (acc.size() >= 4 && acc.size() == 4u + Le16(acc, 0)) {
      if (Le16(acc, 2) >= kFirstDynamicCid) out.push_back({p.received, Le16(acc, 2), Bytes(acc.begin() + 4, acc.end())});
      acc.clear();
    }
  }
  return out;
}

// The first frame in `dir` whose payload is `want`, the label nibble of byte 0 left out.
bool Has(const std::vector<Frame>& frames, bool received, const Bytes& want) {
  for (const Frame& f : frames) {
    if (f.received != received || f.payload.size() != want.size() || want.empty()) continue;
    if ((f.payload[0] & 0x0F) != (want[0] & 0x0F)) continue;
    if (std::equal(want.begin() + 1, want.end(), f.payload.begin() + 1)) return true;
  }
  return false;
}

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class AvdtTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"avdt-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(AvdtTwoStackTest, SourceDiscoversOpensStreamsReconfiguresAndClosesThenTheChannelIdlesOut) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink"}),
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(0)}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  // Discovery and capabilities.
  EXPECT_EQ(a.GetInt("discover_result"), 0);
  EXPECT_EQ(a.GetInt("discover_err"), 0);
  EXPECT_EQ(a.Get("seps"), "1:0:0:1,2:0:0:1");
  EXPECT_EQ(a.GetInt("allcap_psc"), 0x02);
  EXPECT_EQ(a.Get("allcap_codec"), "06000021150235");
  EXPECT_EQ(a.GetInt("cap_psc"), 0x02);
  // Open: B configured by A's SEP 1, both ends see the media channel.
  EXPECT_EQ(b.GetInt("config_ind"), 1);
  EXPECT_EQ(b.GetInt("int_seid"), 1);
  EXPECT_EQ(a.GetInt("open_err"), 0);
  EXPECT_EQ(a.GetInt("open_mtu"), 895);
  EXPECT_EQ(b.GetInt("open_ind"), 1);
  EXPECT_EQ(b.GetInt("open_mtu"), 672);
  EXPECT_NE(a.GetInt("open_lcid"), 0);
  EXPECT_NE(b.GetInt("open_lcid"), 0);
  // Media: every packet in order with its payload type and time stamp; a confirmation per write.
  EXPECT_EQ(a.GetInt("written"), 1010);
  EXPECT_EQ(a.GetInt("write_cfm"), 1010);
  EXPECT_EQ(b.GetInt("media"), 1010);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("seq_gaps"), 0);
  EXPECT_EQ(b.GetInt("first_seq"), 0);
  EXPECT_EQ(b.GetInt("last_seq"), 1009);
  EXPECT_EQ(b.GetInt("start_ind"), 2);
  EXPECT_EQ(a.GetInt("start_cfm"), 2);
  EXPECT_EQ(a.GetInt("suspend_cfm"), 1);
  EXPECT_EQ(a.GetInt("reconfig_err"), 0);
  EXPECT_EQ(b.GetInt("reconfig_ind"), 1);
  // Close and the delay report.
  EXPECT_EQ(a.GetInt("close_cfm"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);
  EXPECT_EQ(a.GetInt("seq_after_close"), 0);
  EXPECT_EQ(a.GetInt("delay_report"), 1500);
  EXPECT_EQ(b.GetInt("delay_cfm"), 1);
  // The signalling channel goes at A's idle time-out (10 s on the one-second timer list) after the
  // close.
  EXPECT_EQ(a.GetInt("disconnect_ind"), 1);
  EXPECT_GE(a.GetInt("idle_close_ms"), 9000);
  EXPECT_LE(a.GetInt("idle_close_ms"), 11000);

  const std::vector<Frame> frames = Frames(Capture(1));
  struct Row {
    const char* what;
    bool received;
    Bytes bytes;
  };
  const Row rows[] = {
      {"discover", false, {0x00, 0x01}},
      {"discover answer", true, {0x02, 0x01, 0x04, 0x08, 0x08, 0x08}},
      {"get all capabilities", false, {0x00, 0x0C, 0x04}},
      {"get capabilities", false, {0x00, 0x02, 0x04}},
      {"set configuration", false, {0x00, 0x03, 0x04, 0x04, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
      {"open", false, {0x00, 0x06, 0x04}},
      {"start", false, {0x00, 0x07, 0x04}},
      {"suspend", false, {0x00, 0x09, 0x04}},
      {"reconfigure, codec only", false, {0x00, 0x05, 0x04, 0x07, 0x06, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35}},
      {"close", false, {0x00, 0x08, 0x04}},
      {"delay report", true, {0x00, 0x0D, 0x04, 0x05, 0xDC}},
  };
  for (const Row& r : rows) EXPECT_TRUE(Has(frames, r.received, r.bytes)) << r.what;
  // The first media packet: RTP version 2, the payload type, sequence 0, SSRC 0.
  bool media_seen = false;
  for (const Frame& f : frames) {
    if (f.received || f.payload.size() != 58 || f.payload[0] != 0x80) continue;
    EXPECT_EQ(f.payload[1], 0x60);
    EXPECT_EQ(Le16(f.payload, 2), 0);
    EXPECT_EQ(Bytes(f.payload.begin() + 8, f.payload.begin() + 12), (Bytes{0, 0, 0, 0}));
    media_seen = true;
    break;
  }
  EXPECT_TRUE(media_seen);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

// With reporting in both configurations a third channel opens; each side's reports cross it and
// reach the other's report callback. A report the SEP may not send, or one before the channel is
// open, is refused.
TEST_F(AvdtTwoStackTest, ReportsCrossTheThirdChannel) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--report", "1"}),
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--report", "1",
            "--packets", "10", "--more", "0"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("report_conn"), 1);
  EXPECT_EQ(b.GetInt("report_conn"), 1);
  EXPECT_EQ(a.GetInt("sr_early"), 2) << "channel not open yet";
  EXPECT_EQ(a.GetInt("sr_result"), 0);
  EXPECT_EQ(b.GetInt("sr_from_sink"), 1) << "a sink sends no sender report";
  EXPECT_EQ(b.GetInt("rr_result"), 0);
  EXPECT_EQ(b.GetInt("sdes_result"), 0);
  EXPECT_EQ(b.Get("sr_got"), "16909060:5:6:7:8");
  EXPECT_EQ(a.Get("rr_got"), "17:515:1029:6:7:8");
  EXPECT_EQ(a.Get("sdes_got"), "cname");
  EXPECT_EQ(b.GetInt("media"), 10);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(a.GetInt("close_cfm"), 1);

  // On the air (A's capture): the reports on a channel of their own, beside the media channel.
  const std::vector<Frame> frames = Frames(Capture(1));
  uint16_t media_cid = 0;
  for (const Frame& f : frames)
    if (!f.received && f.payload.size() == 58 && f.payload[0] == 0x80) media_cid = f.cid;
  ASSERT_NE(media_cid, 0);
  struct Row {
    const char* what;
    bool received;
    Bytes head;
    size_t size;
  };
  const Row rows[] = {
      {"sender report", false, {0x80, 0xC8, 0x00, 0x06}, 28},
      {"receiver report", true, {0x81, 0xC9, 0x00, 0x06}, 28},
      {"SDES", true, {0x81, 0xCA, 0x00, 0x03}, 16},
  };
  for (const Row& r : rows) {
    const Frame* found = nullptr;
    for (const Frame& f : frames)
      if (f.received == r.received && f.payload.size() >= 4 && Bytes(f.payload.begin(), f.payload.begin() + 4) == r.head)
        found = &f;
    ASSERT_NE(found, nullptr) << r.what;
    EXPECT_EQ(found->payload.size(), r.size) << r.what;
    if (!r.received) {
      EXPECT_NE(found->cid, media_cid) << r.what;
    }
  }
#ifdef _WIN32
  return;
#endif
  // Our receiver report block leaves out the reportee's SSRC (fraction lost is its eighth byte),
  // which the analyser reads as a block cut short: that report is the one thing it may flag.
  for (int node : {0, 1})
    EXPECT_EQ(testsupport::TsharkFields(Capture(node), "_ws.malformed", "rtcp.pt"), std::vector<std::string>{"201"});
}

// Multiplexed with fragmentation at a peer MTU of 672: each 5000-byte payload goes as a first
// fragment whose AL header carries the whole packet's length, then fragments carrying what is
// left; B puts each payload together in its media buffer.
TEST_F(AvdtTwoStackTest, MultiplexedPayloadsAreFragmentedAndPutTogether) {
  constexpr uint8_t kTsid = 3;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--mux", "3", "--mtu", "672"}),
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--mux", "3",
            "--packets", "3", "--more", "0"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open_mtu"), 672);
  EXPECT_EQ(a.GetInt("write_cfm"), 3);
  EXPECT_EQ(b.GetInt("media"), 3);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("last_seq"), 2);

  const std::vector<Frame> frames = Frames(Capture(1));
  int firsts = 0;
  int left = -1;  // data bytes the next fragment must announce
  for (const Frame& f : frames) {
    if (f.received || f.payload.size() < 3) continue;
    if (f.payload[0] == ((kTsid << 3) | 0x01)) {
      EXPECT_EQ(left, -1) << "a payload ended before the next began";
      EXPECT_EQ(Be16(f.payload, 1), 5012);
      EXPECT_LE(f.payload.size(), 672u);
      left = 5000 - static_cast<int>(f.payload.size() - 3 - 12);
      ++firsts;
    } else if (f.payload[0] == ((kTsid << 3) | 0x05)) {
      EXPECT_EQ(Be16(f.payload, 1), left);
      EXPECT_LE(f.payload.size(), 672u);
      left -= static_cast<int>(f.payload.size() - 3);
      if (left == 0) left = -1;
    }
  }
  EXPECT_EQ(firsts, 3);
  EXPECT_EQ(left, -1);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

// The media table on the air: a packet without room for its RTP header is dropped and uses no
// sequence number; one with the caller's own header (option bit 0) goes as it stands and uses
// one, and the sink drops it for its padding count; with SCMS-T the byte follows the RTP header.
// (A suspend while a packet waits is left to the media layer's own tests: over the air, whether
// L2CAP's congestion ends before the peer's suspend answer arrives depends on how the two
// processes' events fall within one virtual millisecond.)
TEST_F(AvdtTwoStackTest, MediaTableOnTheAir) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink"}),
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets", "10",
            "--more", "0", "--media-table", "1"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("short_offset_seq"), 0);
  EXPECT_EQ(a.GetInt("no_rtp_seq"), 1);
  EXPECT_EQ(a.GetInt("scms_seq"), 11);
  EXPECT_EQ(a.GetInt("write_cfm_bad_state"), 0);
  EXPECT_EQ(a.GetInt("suspend_cfm"), 1);
  // B got the SCMS-T packet with its byte, nothing it could not read, and one gap where the
  // packet with the caller's header was dropped.
  EXPECT_EQ(b.GetInt("scms_media"), 1);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("seq_gaps"), 1);
  EXPECT_EQ(b.GetInt("media"), 11);

  const std::vector<Frame> frames = Frames(Capture(1));
  const Bytes own = {0xA0, 0x60, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0xFF};
  std::vector<uint16_t> seqs;
  bool own_seen = false;
  bool scms_seen = false;
  for (const Frame& f : frames) {
    if (f.received) continue;
    if (f.payload == own) own_seen = true;
    if (f.payload.size() == 59 && f.payload[0] == 0x80 && f.payload[1] == 0x60) {
      EXPECT_EQ(Be16(f.payload, 2), 11);
      EXPECT_EQ(f.payload[12], 0x01) << "SCMS-T byte after the RTP header";
      scms_seen = true;
    }
    if (f.payload.size() == 58 && f.payload[0] == 0x80) seqs.push_back(Be16(f.payload, 2));
  }
  EXPECT_TRUE(own_seen);
  EXPECT_TRUE(scms_seen);
  EXPECT_EQ(seqs, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
#ifdef _WIN32
  return;
#endif
  // Nothing in the configuration tells the analyser of SCMS-T, so it reads that byte as the SBC
  // header: the SCMS-T packet is the one thing it may flag.
  for (int node : {0, 1})
    EXPECT_EQ(testsupport::TsharkFields(Capture(node), "_ws.malformed", "rtp.seq"), std::vector<std::string>{"11"});
}

// Once B's stream is open, B hands it to its controller's light stack over the vendor path: the
// AVDTP synchronisation message (IPC 0x9006, op 8) names one stream by the real media channel's
// CID; then B takes it back and the stream goes on as before.
TEST_F(AvdtTwoStackTest, LightStackHandOverNamesTheStreamsMediaChannel) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--light-sync", "1"}),
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets", "10",
            "--more", "0", "--start-delay-ms", "3000"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("sync_result"), 1) << "started";
  EXPECT_EQ(b.GetInt("sync_back_result"), 1);
  EXPECT_EQ(b.Get("sync_events"), "1:0,0:0,1:0,0:0,4:0");
  const int lcid = static_cast<int>(b.GetInt("open_lcid"));
  ASSERT_NE(lcid, 0);
  // The vendor command carrying IPC 0x9006: op 8, one entry, the media CID.
  const Bytes want = {0x8B, 0xFC, 0x00, 0x06, 0x90, 0x08, 0x01, static_cast<uint8_t>(lcid), static_cast<uint8_t>(lcid >> 8)};
  int found = 0;
  const testsupport::Capture c(Capture(0));
  for (const testsupport::SnoopPacket& p : c.packets()) {
    if (p.received || p.type != kH4Cmd || p.bytes.size() < want.size()) continue;
    Bytes head(p.bytes.begin(), p.bytes.begin() + static_cast<long>(want.size()));
    head[2] = 0;  // the parameter length
    if (head == want) ++found;
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(b.GetInt("media"), 10);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(a.GetInt("close_cfm"), 1);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

}  // namespace
