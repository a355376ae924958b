// Our security manager against an independent host: our stack node bonds with a Bumble peer
// (BTM_SecBond), both display yes/no with man-in-the-middle protection, each on a btvirt
// controller. btvirt fakes the Simple Pairing arithmetic (the number is 000000, the key fixed), so
// this shows the signalling: IO capabilities both ways, a numeric comparison that is not just
// works, Simple Pairing Complete and the link key on our side, the key on the peer's. btvirt sends
// no host features on a name request, so our node brings the link up first and learns the peer's
// Simple Pairing support from its features.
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

class SecWithPeer : public peertest::WithPeer {
 protected:
  SecWithPeer() : WithPeer("peer-sec") {}
};

TEST_F(SecWithPeer, OurBondWithNumericComparisonAgainstAPeerThatConfirms) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "sec-acceptor",
                                  {"--io-cap", "display-yes-no", "--mitm", "1", "--snoop", dir_.File("peer.btsnoop")}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;
  const std::string peer_address = peer.Results().Get("address");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "sec-bonder",
                                  {"--peer", peer_address, "--io-cap", "1", "--mitm", "1", "--start-ms", "0", "--link-first", "1",
                                   "--trace", dir_.File("node.trace"), "--capture", dir_.File("node.btsnoop")}))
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

  EXPECT_EQ(a.GetInt("bond_result"), 1);
  EXPECT_EQ(a.GetInt("io_req"), 1);
  EXPECT_EQ(a.GetInt("io_rsp_cap"), 1) << "the peer's display yes/no";
  EXPECT_EQ(a.GetInt("just_works"), 0);
  EXPECT_EQ(a.GetInt("cfm_value"), 0) << "btvirt's number";
  EXPECT_EQ(a.GetInt("sp_complete"), 0);
  EXPECT_NE(a.Get("link_key"), "none");
  EXPECT_EQ(a.GetInt("auth_complete"), 0);
  EXPECT_EQ(b.GetInt("compared"), 0);
  EXPECT_EQ(b.GetInt("link_key"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");
}

}  // namespace
