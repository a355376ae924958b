// Our A2DP records and searches against an independent host, each on a btvirt controller:
// Bumble's SDP client decodes our audio source record field by field, and our A2D_FindService
// finds the sink record of Bumble's a2dp module and reads its name, features and AVDTP version.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 60000;
constexpr uint32_t kEndLimitMs = 30000;

using peertest::Process;
using testsupport::Results;

class AvSdpWithPeer : public peertest::WithPeer {
 protected:
  AvSdpWithPeer() : WithPeer("peer-av-sdp") {}
};

TEST_F(AvSdpWithPeer, BumbleDecodesOurAudioSourceRecord) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "av-sdp-server",
                                  {"--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("a2d_record", kUpLimitMs)) << node.Results().output;
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "a2dp-client",
                                  {"--peer", node.Results().Get("address"), "--uuid", "0x110A"}));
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
  EXPECT_EQ(a.GetInt("a2d_add"), 0);
  EXPECT_EQ(b.GetInt("found"), 1);
  EXPECT_EQ(b.Get("class"), "0x110A");
  EXPECT_EQ(b.Get("l2cap_psm"), "0x0019");
  EXPECT_EQ(b.Get("avdtp_version"), "0x0103");
  EXPECT_EQ(b.Get("profile"), "0x110D");
  EXPECT_EQ(b.Get("profile_version"), "0x0103");
  EXPECT_EQ(b.Get("features"), "0x0001");
  EXPECT_EQ(b.Get("service_name"), "Audio Source");
  EXPECT_EQ(b.Get("provider_name"), "Provider");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

TEST_F(AvSdpWithPeer, OurSearchFindsBumblesSink) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "a2dp-sink", {"--features", "0x000F", "--name", "Bumble Sink"}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("records", kUpLimitMs)) << peer.Results().output;
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "av-sdp-client",
                                  {"--peer", peer.Results().Get("address"), "--uuid", "0x110B", "--vdp", "0",
                                   "--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kEndLimitMs : 1, &peer_rc);
  peer.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  EXPECT_EQ(a.GetInt("a2d_start"), 0);
  EXPECT_EQ(a.GetInt("a2d_found"), 1);
  EXPECT_EQ(a.Get("a2d_service_name"), "Bumble Sink");
  EXPECT_EQ(a.GetInt("a2d_features"), 0x000F);
  EXPECT_EQ(a.GetInt("a2d_avdt_version"), 0x0103);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
