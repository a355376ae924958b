// AVDTP against an independent host, each on a btvirt controller, with the AVDTP test application
// of our node (tests/stack/avdt/avdt_role.cpp): our source opens and streams to Bumble's AVDTP 1.3
// SBC sink, which reports what its end point saw; Bumble's source discovers our two sinks and
// streams to the SBC one.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kEndLimitMs = 30000;

using peertest::Process;
using testsupport::Results;

class AvdtWithPeer : public peertest::WithPeer {
 protected:
  AvdtWithPeer() : WithPeer("peer-avdt") {}
};

TEST_F(AvdtWithPeer, OurSourceStreamsToBumblesSbcSink) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "avdtp-sink", {})) << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("ready", kUpLimitMs)) << peer.Results().output;
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "avdt-source",
                                  {"--peer", peer.Results().Get("address"), "--packets", "500", "--reconfigure", "0",
                                   "--start-ms", "0", "--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kEndLimitMs : 1, &peer_rc);
  node.Terminate(2000);
  peer.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  // Our side: Bumble's one sink found, its capabilities read, the stream opened, 500 packets
  // confirmed, suspended and closed.
  EXPECT_EQ(a.GetInt("discover_err"), 0);
  EXPECT_EQ(a.Get("seps"), "1:0:0:1");
  EXPECT_EQ(a.GetInt("allcap_psc") & 0x02, 0x02) << "media transport";
  EXPECT_EQ(a.Get("allcap_codec"), "060000FFFF0235");
  EXPECT_EQ(a.GetInt("open_err"), 0);
  EXPECT_EQ(a.GetInt("start_cfm"), 1);
  EXPECT_EQ(a.GetInt("write_cfm"), 500);
  EXPECT_EQ(a.GetInt("suspend_cfm"), 1);
  EXPECT_EQ(a.GetInt("close_cfm"), 1);
  // Bumble's side: every step, every packet in order, SSRC 0, our payload type.
  EXPECT_EQ(b.Get("events"), "configuration,open,start,suspend,close");
  EXPECT_EQ(b.GetInt("rtp_packets"), 500);
  EXPECT_EQ(b.GetInt("seq_in_order"), 1);
  EXPECT_EQ(b.GetInt("last_seq"), 499);
  EXPECT_EQ(b.Get("ssrcs"), "0");
  EXPECT_EQ(b.Get("payload_type"), std::to_string(0x60));
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

TEST_F(AvdtWithPeer, BumblesSourceStreamsToOurSink) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "avdt-sink",
                                  {"--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("create_mpeg", kUpLimitMs)) << node.Results().output;
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "avdtp-source", {"--peer", node.Results().Get("address")}));
  int peer_rc = -1;
  int node_rc = -1;
  const bool peer_ended = peer.Wait(kRunLimitMs, &peer_rc);
  const bool node_ended = node.Wait(kEndLimitMs, &node_rc);
  node.Terminate(2000);
  peer.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(peer_ended);
  EXPECT_TRUE(node_ended);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_EQ(node_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  // Bumble's discovery lists our two sinks as registered; it configures the SBC one.
  EXPECT_EQ(b.Get("seps"), "1:0:0:1,2:0:0:1");
  EXPECT_EQ(b.GetInt("sink_seid"), 1);
  EXPECT_EQ(b.GetInt("sent"), 500);
  EXPECT_EQ(b.GetInt("closed"), 1);
  // Our sink: configured (and answered), opened, started, every packet in order, closed.
  EXPECT_EQ(a.GetInt("config_ind"), 1);
  EXPECT_EQ(a.GetInt("int_seid"), 1);
  EXPECT_EQ(a.GetInt("open_ind"), 1);
  EXPECT_EQ(a.GetInt("start_ind"), 1);
  EXPECT_EQ(a.GetInt("media"), 500);
  EXPECT_EQ(a.GetInt("media_bad"), 0);
  EXPECT_EQ(a.GetInt("seq_gaps"), 0);
  EXPECT_EQ(a.GetInt("first_seq"), 0);
  EXPECT_EQ(a.GetInt("last_seq"), 499);
  EXPECT_EQ(a.GetInt("close_ind"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
