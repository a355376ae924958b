// AVRCP against an independent host, each on a btvirt controller: Bumble's AVRCP controller
// against our node's target (tests/stack/avrc/avrc_role.cpp).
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

}  // namespace
