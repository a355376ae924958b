// GAP's connection service against an independent host: our stack node's GAP roles and a Bumble
// peer's L2CAP roles (l2cap_role.py), each on a btvirt controller, open a channel on a dynamic PSM
// and move 20 kB through it each way with the pattern and end-mark exchange; the client closes and
// both see the channel and the idle link go. Both ways round: our GAP client (whose service wants
// authentication and encryption going out, checked by GAP on the open channel) to the peer's
// server, and the peer's client to our GAP server. btvirt runs in real time, so this does too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"

namespace {

constexpr long long kBytes = 20 * 1024;
constexpr int kSdu = 1000;
constexpr int kNodeMtu = 1691;
constexpr int kPeerMtu = 1600;
constexpr int kPsm = 0x1001;
constexpr int kGapErrBadHandle = 0x10E;
constexpr int kOutAuthenticateEncrypt = 0x30;
// The limits only end a hang.
constexpr uint32_t kUpLimitMs = 60000;
constexpr uint32_t kRunLimitMs = 240000;
constexpr uint32_t kPeerEndLimitMs = 60000;
constexpr uint32_t kSigtermLimitMs = 20000;

using peertest::Process;
using testsupport::Results;

class GapWithPeer : public peertest::WithPeer {
 protected:
  GapWithPeer() : WithPeer("peer-gap") {}
  std::vector<std::string> Stream(int mtu) const {
    return {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes), "--sdu",
            std::to_string(kSdu), "--mtu", std::to_string(mtu), "--psm", std::to_string(kPsm)};
  }
  void Run(bool node_serves);
};

void GapWithPeer::Run(bool node_serves) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  std::vector<std::string> node_args = Stream(kNodeMtu);
  node_args.insert(node_args.end(), {"--trace", dir_.File("node.trace"), "--capture", dir_.File("node.btsnoop")});
  if (!node_serves) node_args.insert(node_args.end(), {"--sec-level", std::to_string(kOutAuthenticateEncrypt)});
  // The peer's client takes data only once its channel call has returned to its script: our server
  // writes once the client's data shows that it is taking data (as in l2cap_peer_test.cpp).
  if (node_serves) node_args.insert(node_args.end(), {"--send-after-peer-data", "1"});
  std::vector<std::string> peer_args = Stream(kPeerMtu);
  peer_args.insert(peer_args.end(), {"--snoop", dir_.File("peer.btsnoop")});

  Process& server = node_serves ? node : peer;
  if (node_serves) {
    ASSERT_TRUE(peertest::StartNode(node, setup_, "gap-server", node_args)) << setup_.node;
  } else {
    ASSERT_TRUE(peertest::StartPeer(peer, setup_, "l2cap-server", peer_args)) << setup_.python;
  }
  ASSERT_TRUE(server.WaitForKey("address", kUpLimitMs)) << server.Results().output;
  const std::string server_address = server.Results().Get("address");
  ASSERT_TRUE(peertest::IsBtvirtAddress(server_address)) << server.Results().output;
  if (node_serves) {
    peer_args.insert(peer_args.end(), {"--peer", server_address});
    ASSERT_TRUE(peertest::StartPeer(peer, setup_, "l2cap-client", peer_args)) << setup_.python;
  } else {
    node_args.insert(node_args.end(), {"--peer", server_address});
    ASSERT_TRUE(peertest::StartNode(node, setup_, "gap-client", node_args)) << setup_.node;
  }

  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  const bool peer_stopped_in_time = peer.Terminate(kSigtermLimitMs);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  ASSERT_TRUE(peer_ended) << "the peer did not end by itself once the link was gone";
  EXPECT_TRUE(peer_stopped_in_time);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->Get("status"), "done");
    EXPECT_FALSE(side->Has("error")) << side->Get("error");
  }
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");

  // Open on both, each with the other's MTU.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), kPeerMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kNodeMtu);
  if (!node_serves) {
    EXPECT_EQ(b.GetInt("encrypted"), 1) << "our GAP client's security check ran";
  }

  // Every byte both ways, whole SDUs in order, and the one end mark at the client.
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->GetInt("sent"), kBytes);
    EXPECT_EQ(side->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(side->GetInt("sdus"), (kBytes + kSdu - 1) / kSdu);
    EXPECT_EQ(side->GetInt("largest_sdu"), kSdu);
    EXPECT_EQ(side->GetInt("bad_sdus"), 0);
  }
  EXPECT_EQ(a.GetInt("refused"), 0);
  const Results& client = node_serves ? b : a;
  const Results& server_results = node_serves ? a : b;
  EXPECT_EQ(client.GetInt("done_marks"), 1);
  EXPECT_EQ(server_results.GetInt("done_marks"), 0);

  // The client closed; both saw the channel go, then the idle link.
  EXPECT_EQ(client.GetInt("closed"), 1);
  EXPECT_EQ(server_results.GetInt("closed"), 1);
  EXPECT_EQ(client.GetInt("closed_by_peer"), 0);
  EXPECT_EQ(server_results.GetInt("closed_by_peer"), 1);
  EXPECT_EQ(a.GetInt("handle_after_close"), kGapErrBadHandle);
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->GetInt("link_ups"), 1);
    EXPECT_EQ(side->GetInt("link_downs"), 1);
  }
}

TEST_F(GapWithPeer, OurGapClientToPeerServer) { Run(false); }

TEST_F(GapWithPeer, PeerClientToOurGapServer) { Run(true); }

}  // namespace
