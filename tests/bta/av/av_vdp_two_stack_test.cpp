// The BTA AV source's video stream on A (the stack node's av-video-source role, av_vdp_role.cpp)
// against a video sink on B, each in its own process on hub time: the AVDTP test application's
// video sink (avdt-sink --video 1), which notes every packet as AVDTP gives it, and our AV sink's
// video channel 1 (avk-sink --video 1), whose call-outs the role plays. A finds B's VDP sink
// record, opens, starts and sends whole frames; B finds A's VDP source record, and with reporting
// B's receiver report reaches A's call-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

enum class Sink { kAvdtApp, kAvk };

struct Case {
  const char* name;
  Sink sink;
  std::vector<std::string> sink_args;
  std::vector<std::string> source_args;
  bool reports;  // both sides report; B's receiver report reaches A
  int stream_mtu;
  int pkt_size;
  const char* packetiser;
  int media;  // packets (or, multiplexed, frames) B's media callback got
  // "length:payload type:first two bytes" of each, the marker with the payload type; without
  // multiplexing these are the RTP packets B received, as its capture shows them too.
  const char* packets;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The RTP media packets B's host received (L2CAP put together from its ACL fragments): RTP
// version 2 with a dynamic payload type, which no AVDTP signal or RTCP packet starts with.
std::string ReceivedRtpPackets(const std::string& path) {
  constexpr size_t kAclHeader = 4;
  constexpr size_t kL2capHeader = 4;
  constexpr uint16_t kFirstDynamicCid = 0x0040;
  constexpr size_t kRtpHeader = 12;
  constexpr uint8_t kRtpVersion2 = 0x80;
  constexpr uint8_t kFirstDynamicPt = 96;
  std::map<uint16_t, testsupport::Bytes> pending;  // by connection handle
  std::vector<testsupport::Bytes> l2cap;
  const testsupport::Capture capture(path);
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (!p.received || p.type != testsupport::kH4Acl || p.bytes.size() < kAclHeader) continue;
    const uint16_t handle = static_cast<uint16_t>((p.bytes[0] | p.bytes[1] << 8) & 0x0FFF);
    const bool continuation = ((p.bytes[1] >> 4) & 0x03) == 0x01;
    testsupport::Bytes& buf = pending[handle];
    if (!continuation) buf.clear();
    buf.insert(buf.end(), p.bytes.begin() + kAclHeader, p.bytes.end());
    if (buf.size() < kL2capHeader || buf.size() < kL2capHeader + (buf[0] | buf[1] << 8)) continue;
    l2cap.push_back(buf);
    buf.clear();
  }
  std::string out;
  for (const testsupport::Bytes& b : l2cap) {
    const uint16_t cid = static_cast<uint16_t>(b[2] | b[3] << 8);
    if (cid < kFirstDynamicCid || b.size() <= kL2capHeader + kRtpHeader) continue;
    const uint8_t* rtp = b.data() + kL2capHeader;
    if (rtp[0] != kRtpVersion2 || (rtp[1] & 0x7F) < kFirstDynamicPt) continue;
    const size_t len = b.size() - kL2capHeader - kRtpHeader;
    char note[32];
    std::snprintf(note, sizeof(note), "%u:%02x:%02x%02x", static_cast<unsigned>(len), rtp[1], rtp[kRtpHeader],
                  rtp[kRtpHeader + 1]);
    if (!out.empty()) out += ",";
    out += note;
  }
  return out;
}

// Our sink's video call-out is given the payload type without the marker.
std::string WithoutMarkers(std::string packets) {
  for (size_t at = packets.find(":e"); at != std::string::npos; at = packets.find(":e", at)) packets[at + 1] = '6';
  return packets;
}

const Case kCases[] = {
    // MPEG-4 at a media MTU of 1012 (1000 bytes of payload): each 5000-byte frame goes as five
    // packets, the marker on the fifth.
    {"Mpeg4FramesAsFivePacketsToTheAvdtpApp", Sink::kAvdtApp, {"--mtu", "1012", "--report", "1"},
     {"--codec", "2", "--frame-len", "5000", "--report", "1"}, true, 1000, 1031, "mpeg4", 10,
     "1000:62:0007,1000:62:585f,1000:62:b0b7,1000:62:080f,1000:e2:6067,"
     "1000:62:1f26,1000:62:777e,1000:62:cfd6,1000:62:272e,1000:e2:7f86"},
    // The same against our sink, whose configuration record gives the media MTU; both offer
    // multiplexing, which the source leaves out here.
    {"Mpeg4FramesAsFivePacketsToOurSinksChannel1", Sink::kAvk, {"--video-mtu", "1012", "--features", "0xEB"},
     {"--codec", "2", "--frame-len", "5000", "--report", "1", "--mux", "0"}, true, 1000, 1031, "mpeg4", 10,
     "1000:62:0007,1000:62:585f,1000:62:b0b7,1000:62:080f,1000:e2:6067,"
     "1000:62:1f26,1000:62:777e,1000:62:cfd6,1000:62:272e,1000:e2:7f86"},
    // H.263 at a peer media MTU of 3000, which L2CAP takes as its largest, 1691: 1679 bytes a
    // packet; the packets after a frame's first start with a zero payload header. (Above 2181 the
    // packet buffer would be capped at 2200 bytes; L2CAP never passes such an MTU on, so only the
    // fake lower layer's test shows that.)
    {"H263AtPeerMtu3000TakesL2capsLargestAndHeadsContinuationPackets", Sink::kAvdtApp, {"--mtu", "3000"},
     {"--codec", "1", "--frames", "1", "--frame-len", "5000"}, false, 1679, 1710, "263", 3,
     "1679:61:0007,1679:61:0000,1646:e1:0000"},
    // Our sink's video MTU of 1008: 996 bytes a packet, 994 of them frame bytes after the first.
    {"H263ContinuationPacketsHeadedToOurSinksChannel1", Sink::kAvk, {},
     {"--codec", "1", "--frames", "1", "--frame-len", "5000", "--mux", "0"}, false, 996, 1027, "263", 6,
     "996:61:0007,996:61:0000,996:61:0000,996:61:0000,996:61:0000,30:e1:0000"},
    // With multiplexing on both sides AVDTP carries each whole frame in fragments; B puts it
    // together.
    {"MultiplexedFramesArriveWholeAtTheAvdtpApp", Sink::kAvdtApp, {"--mux", "1"},
     {"--codec", "2", "--frame-len", "5000"}, false, 0, 0, "mux", 2,
     "5000:62:0007,5000:62:1f26"},
    {"MultiplexedFramesArriveWholeAtOurSinksChannel1", Sink::kAvk, {}, {"--codec", "2", "--frame-len", "5000"}, false,
     0, 0, "mux", 2, "5000:62:0007,5000:62:1f26"},
};

class AvVdpTwoStackTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }

  static std::string FolderName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return "av-vdp-two-stack-" + name;
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_P(AvVdpTwoStackTest, SourceStreamsFramesToTheVideoSink) {
  const Case& c = GetParam();
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  std::vector<std::string> sink = {"--role", c.sink == Sink::kAvk ? "avk-sink" : "avdt-sink", "--video", "1"};
  sink.insert(sink.end(), c.sink_args.begin(), c.sink_args.end());
  std::vector<std::string> source = {"--role", "av-video-source", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kSinkNode)};
  source.insert(source.end(), c.source_args.begin(), c.source_args.end());
  const stacklink::RunResult run = harness.Run({Node(sink), Node(source)});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(a.GetInt("register_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("open_starting"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("close_evt"), 1);
  // ENABLE, REGISTER, OPEN, START, SUSPEND, CLOSE, in that order and nothing else.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,15,3");
  EXPECT_EQ(a.Get("packetiser"), c.packetiser);
  if (c.stream_mtu != 0 && std::string(c.packetiser) != "mux") {
    EXPECT_EQ(a.GetInt("stream_mtu"), c.stream_mtu);
    EXPECT_EQ(a.GetInt("co_open_mtu"), c.stream_mtu);
    EXPECT_EQ(a.GetInt("pkt_size"), c.pkt_size);
  }
  EXPECT_EQ(a.GetInt("rr_lost"), c.reports ? 0x000203 : -1);

  if (c.sink == Sink::kAvdtApp) {
    EXPECT_EQ(b.GetInt("vdp_record"), 0);
    EXPECT_EQ(b.GetInt("config_ind"), 1);
    EXPECT_EQ(b.GetInt("start_ind"), 1);
    EXPECT_EQ(b.GetInt("close_ind"), 1);
    EXPECT_EQ(b.GetInt("vdp_src_found"), 1);
    EXPECT_EQ(b.GetInt("media"), c.media);
    EXPECT_EQ(b.Get("video_packets"), c.packets);
  } else {
    // Channel 1 registered beside the audio channel; the stream opened, started by A alone,
    // suspended and closed; the configuration accepted by the role's call-out.
    const std::string a_addr = a.Get("address");
    EXPECT_EQ(b.Get("registers"), "0:5:0|0:6:4|1:7:0");
    EXPECT_EQ(b.Get("open"), "1:" + a_addr + ":0");
    EXPECT_EQ(b.Get("start"), "1:0");
    EXPECT_EQ(b.Get("suspend"), "1:0");
    EXPECT_EQ(b.GetInt("close_chnl"), 1);
    EXPECT_EQ(b.GetInt("video_setcfg"), 1);
    EXPECT_EQ(b.GetInt("vdp_src_found"), 1);
    EXPECT_EQ(b.GetInt("rr_result"), c.reports ? 0 : -1);
    EXPECT_EQ(b.GetInt("video_media"), c.media);
    EXPECT_EQ(b.Get("video_packets"), WithoutMarkers(c.packets));
  }
  if (std::string(c.packetiser) != "mux") {
    EXPECT_EQ(ReceivedRtpPackets(Capture(kSinkNode)), c.packets);
  }

  if (!c.reports) {
    for (int node : {kSinkNode, kSourceNode}) testsupport::CheckCapture(Capture(node));
  } else {
#ifndef _WIN32
    // B's receiver report leaves out the reportee's SSRC (as AVDTP sends it), which the analyser
    // reads as a block cut short. Whether tshark takes a capture's report channel for RTCP at all
    // depends on the order in which that side logged the channel's set-up; where it does, the
    // report is all it flags.
    for (int node : {kSinkNode, kSourceNode}) {
      const std::vector<std::string> flagged = testsupport::TsharkFields(Capture(node), "_ws.malformed", "rtcp.pt");
      EXPECT_LE(flagged.size(), 1u) << node;
      for (const std::string& pt : flagged) EXPECT_EQ(pt, "201") << node;
    }
#endif
  }
#ifndef _WIN32  // the analysers' decoding is read natively only
  // tshark's reading of the two ServiceSearchAttribute answers: B's sink record to A's search,
  // A's source record to B's.
  const auto uuids =
      testsupport::TsharkFields(Capture(kSourceNode), "btsdp.pdu == 0x07", "btsdp.data_element.value.uuid_16");
  EXPECT_EQ(uuids, (std::vector<std::string>{"0x1304,0x0100,0x0019,0x1305", "0x1303,0x0100,0x0019,0x1305"}));
#endif
}

INSTANTIATE_TEST_SUITE_P(Sinks, AvVdpTwoStackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
