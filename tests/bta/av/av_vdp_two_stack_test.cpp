// The BTA AV source's video stream on A (the stack node's av-video-source role, av_vdp_role.cpp)
// against the AVDTP test application's video sink on B (avdt-sink --video 1), each in its own
// process on hub time: A finds B's VDP sink record, opens, starts and sends whole frames that B
// notes packet by packet; B finds A's VDP source record and reports its reception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class AvVdpTwoStackTest : public ::testing::Test {
 protected:
  // Runs B's video sink with `sink_args` and A's video source with `source_args`; checks both
  // ended cleanly, opened, started and closed, and that the captures pass the analysers. With
  // `reports`, B's receiver report leaves out the reportee's SSRC (as AVDTP sends it), which the
  // analyser reads as a block cut short: that report is then the one thing it may flag.
  void Run(std::vector<std::string> sink_args, std::vector<std::string> source_args, bool reports = false) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<std::string> sink = {"--role", "avdt-sink", "--video", "1"};
    sink.insert(sink.end(), sink_args.begin(), sink_args.end());
    std::vector<std::string> source = {"--role", "av-video-source", "--peer",
                                       stacklink::StackHarness::ControllerAddress(0)};
    source.insert(source.end(), source_args.begin(), source_args.end());
    run_ = harness.Run({Node(sink), Node(source)});
    ASSERT_TRUE(run_.all_connected);
    const stacklink::NodeResult& b = run_.nodes[0];
    const stacklink::NodeResult& a = run_.nodes[1];
    trace_ = "sink:\n" + b.output + "source:\n" + a.output;
    SCOPED_TRACE(trace_);
    for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
    EXPECT_EQ(a.GetInt("register_status"), 0);
    EXPECT_EQ(a.GetInt("open_status"), 0);
    EXPECT_EQ(a.GetInt("open_starting"), 0);
    EXPECT_EQ(a.GetInt("start_status"), 0);
    EXPECT_EQ(a.GetInt("close_evt"), 1);
    // ENABLE, REGISTER, OPEN, START, SUSPEND, CLOSE, in that order and nothing else.
    EXPECT_EQ(a.Get("events"), "0,1,2,4,15,3");
    EXPECT_EQ(b.GetInt("vdp_record"), 0);
    EXPECT_EQ(b.GetInt("config_ind"), 1);
    EXPECT_EQ(b.GetInt("start_ind"), 1);
    EXPECT_EQ(b.GetInt("close_ind"), 1);
    if (!reports) {
      for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
      return;
    }
#ifndef _WIN32
    // Whether tshark takes a capture's report channel for RTCP at all depends on the order in which
    // that side logged the channel's set-up; where it does, the report is all it flags.
    for (int node : {0, 1}) {
      const std::vector<std::string> flagged = testsupport::TsharkFields(Capture(node), "_ws.malformed", "rtcp.pt");
      EXPECT_LE(flagged.size(), 1u) << node;
      for (const std::string& pt : flagged) EXPECT_EQ(pt, "201") << node;
    }
#endif
  }
  const stacklink::NodeResult& Sink() const { return run_.nodes[0]; }
  const stacklink::NodeResult& Source() const { return run_.nodes[1]; }
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }

  testsupport::TempFolder dir_{"av-vdp-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  stacklink::RunResult run_;
  std::string trace_;
};

// MPEG-4 at a media MTU of 1012 (1000 bytes of payload): each 5000-byte frame goes as five packets,
// the marker on the fifth. Both VDP records cross the air, and B's receiver report reaches A's
// call-out with its lost count.
TEST_F(AvVdpTwoStackTest, Mpeg4FramesGoAsFivePacketsEachWithTheMarkerOnTheLast) {
  Run({"--mtu", "1012", "--report", "1"}, {"--codec", "2", "--frames", "2", "--frame-len", "5000", "--report", "1"},
      true);
  SCOPED_TRACE(trace_);
  EXPECT_EQ(Source().GetInt("stream_mtu"), 1000);
  EXPECT_EQ(Source().GetInt("co_open_mtu"), 1000);
  EXPECT_EQ(Source().Get("packetiser"), "mpeg4");
  EXPECT_EQ(Source().GetInt("given"), 2);
  EXPECT_EQ(Sink().GetInt("media"), 10);
  EXPECT_EQ(Sink().Get("video_packets"),
            "1000:62:0007,1000:62:585f,1000:62:b0b7,1000:62:080f,1000:e2:6067,"
            "1000:62:1f26,1000:62:777e,1000:62:cfd6,1000:62:272e,1000:e2:7f86");
  EXPECT_EQ(Sink().GetInt("vdp_src_found"), 1);
  EXPECT_EQ(Source().GetInt("rr_lost"), 0x000203);
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // tshark's reading of the two ServiceSearchAttribute answers: B's sink record to A's search,
  // A's source record to B's.
  const auto uuids = testsupport::TsharkFields(Capture(1), "btsdp.pdu == 0x07", "btsdp.data_element.value.uuid_16");
  EXPECT_EQ(uuids, (std::vector<std::string>{"0x1304,0x0100,0x0019,0x1305", "0x1303,0x0100,0x0019,0x1305"}));
}

// H.263 at a peer media MTU of 3000, which L2CAP takes as its largest, 1691: 1679 bytes a packet;
// the packets after a frame's first start with a zero payload header. (Above 2181 the packet
// buffer would be capped at 2200 bytes; L2CAP never passes such an MTU on, so only the fake lower
// layer's test shows that.)
TEST_F(AvVdpTwoStackTest, H263AtPeerMtu3000TakesL2capsLargestAndHeadsContinuationPackets) {
  Run({"--mtu", "3000"}, {"--codec", "1", "--frames", "1", "--frame-len", "5000"});
  SCOPED_TRACE(trace_);
  EXPECT_EQ(Source().GetInt("stream_mtu"), 1679);
  EXPECT_EQ(Source().GetInt("pkt_size"), 1710);
  EXPECT_EQ(Source().Get("packetiser"), "263");
  EXPECT_EQ(Sink().GetInt("media"), 3);
  EXPECT_EQ(Sink().Get("video_packets"), "1679:61:0007,1679:61:0000,1646:e1:0000");
  EXPECT_EQ(Source().GetInt("rr_lost"), -1);
}

// With multiplexing on both sides AVDTP carries each whole frame in fragments; B puts it together.
TEST_F(AvVdpTwoStackTest, MultiplexedFramesArriveWhole) {
  Run({"--mux", "1"}, {"--codec", "2", "--frames", "2", "--frame-len", "5000"});
  SCOPED_TRACE(trace_);
  EXPECT_EQ(Source().Get("packetiser"), "mux");
  EXPECT_EQ(Sink().GetInt("media"), 2);
  EXPECT_EQ(Sink().Get("video_packets"), "5000:62:0007,5000:62:1f26");
}

}  // namespace
