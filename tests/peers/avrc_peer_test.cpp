// AVRCP against an independent host, each on a btvirt controller: Bumble's AVRCP controller
// against our node's target, and our controller against Bumble's target
// (tests/stack/avrc/avrc_role.cpp).
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 60000;
constexpr uint32_t kEndLimitMs = 60000;
constexpr int kAccepted = 0x09;

using peertest::Process;
using testsupport::Results;

class AvrcWithPeer : public peertest::WithPeer {
 protected:
  AvrcWithPeer() : WithPeer("peer-avrc") {}
};

// PLAY pressed and released reach our target's callback and are accepted; Bumble's
// GetCapabilities (events) gets our {1, 13}.
TEST_F(AvrcWithPeer, BumblesControllerPlaysAndReadsOurEvents) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "avrc-target",
                                  {"--answer-caps", "1", "--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("browse", kUpLimitMs)) << node.Results().output;
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "avrcp-controller", {"--peer", node.Results().Get("address")}));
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
  EXPECT_EQ(a.Get("pass_seen"), "68:0,68:1") << "PLAY (0x44) pressed, then released";
  EXPECT_EQ(b.GetInt("press"), kAccepted);
  EXPECT_EQ(b.GetInt("release"), kAccepted);
  EXPECT_EQ(a.GetInt("caps_bld"), 0x04);
  EXPECT_EQ(b.Get("events"), "1,13");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

// Our controller registers for volume changes at Bumble's target (volume 0x20): the interim
// answer carries 0x20, the changed one Bumble's new 0x48; SetAbsoluteVolume 0x90 goes as 0x10,
// which Bumble's delegate gets and its answer carries back.
TEST_F(AvrcWithPeer, OurControllerFollowsAndSetsBumblesVolume) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "avrcp-target", {"--volume", "32", "--changed", "72"}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("ready", kUpLimitMs)) << peer.Results().output;
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "avrc-volume",
                                  {"--peer", peer.Results().Get("address"), "--trace", dir_.File("node.trace"),
                                   "--capture", capture}))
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
  EXPECT_EQ(a.GetInt("open_event"), 0);
  EXPECT_EQ(a.GetInt("notif_bld"), 0x04);
  EXPECT_EQ(a.Get("notif_interim"), "15:32") << "interim, volume 0x20";
  EXPECT_EQ(b.GetInt("changed_sent"), 1);
  EXPECT_EQ(a.Get("notif_changed"), "13:72") << "changed, volume 0x48";
  EXPECT_EQ(a.GetInt("volume_bld"), 0x04);
  EXPECT_EQ(b.GetInt("set_volume"), 0x10);
  EXPECT_EQ(a.Get("volume_rsp"), "9:16") << "accepted, volume 0x10";
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
