// Our device manager against an independent host: our stack node (the dm role) bonds with a Bumble
// peer that displays yes/no with man-in-the-middle protection, each on a btvirt controller. btvirt
// fakes the Simple Pairing arithmetic (the number is 000000, the key fixed), so this shows the
// DM's side of the signalling: the remote name read before event 10 (the request carries none),
// event 10 with value 0 and not just works, BTA_DmConfirm, and event 3 from the link key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 40000;
constexpr uint32_t kPeerEndLimitMs = 20000;

using peertest::Process;
using testsupport::Results;

class DmWithPeer : public peertest::WithPeer {
 protected:
  DmWithPeer() : WithPeer("peer-dm") {}
};

TEST_F(DmWithPeer, NumericComparisonThroughTheSecurityEventsAgainstAPeerThatConfirms) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "sec-acceptor",
                                  {"--io-cap", "display-yes-no", "--mitm", "1", "--snoop", dir_.File("peer.btsnoop")}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;
  const std::string peer_address = peer.Results().Get("address");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "dm",
                                  {"--peer", peer_address, "--io-cap", "1", "--mitm", "1", "--bond", "1", "--ping", "1",
                                   "--until-auth", "1", "--start-ms", "0", "--trace", dir_.File("node.trace"),
                                   "--capture", dir_.File("node.btsnoop")}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  peer.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_FALSE(b.Has("error")) << b.Get("error");

  EXPECT_EQ(a.GetInt("enable_status"), 0);
  EXPECT_FALSE(a.Get("cfm_name").empty()) << "the peer's name, read before event 10";
  EXPECT_EQ(a.GetInt("cfm_value"), 0) << "btvirt's number";
  EXPECT_EQ(a.GetInt("cfm_just_works"), 0);
  EXPECT_EQ(a.GetInt("auth_success"), 1);
  EXPECT_EQ(a.GetInt("auth_key_present"), 1);
  const long long key_type = a.GetInt("auth_key_type");
  EXPECT_TRUE(key_type == 5 || key_type == 8) << key_type;
  EXPECT_EQ(b.GetInt("link_key"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");
}

}  // namespace
