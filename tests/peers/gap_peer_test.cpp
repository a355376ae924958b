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

namespace {

constexpr long long kBytes = 20 * 1024;
constexpr int kSdu = 1000;
constexpr int kNodeMtu = 1691;
constexpr int kPeerMtu = 1600;
constexpr int kPsm = 0x1001;
constexpr int kGapErrBadHandle = 0x10E;
constexpr int kOutAuthenticateEncrypt = 0x30;
// The limits only end a hang.
constexpr peertest::Limits kLimits = {.up_ms = 60000, .run_ms = 240000, .end_ms = 60000, .stop_ms = 20000};

using testsupport::Results;

class GapWithPeer : public peertest::WithPeer {
 protected:
  GapWithPeer() : WithPeer("peer-gap") {}
  using WithPeer::Run;
  std::vector<std::string> Stream(int mtu) const {
    return {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes), "--sdu",
            std::to_string(kSdu), "--mtu", std::to_string(mtu), "--psm", std::to_string(kPsm)};
  }
  void Run(bool node_serves);
};

void GapWithPeer::Run(bool node_serves) {
  std::vector<std::string> node_args = Stream(kNodeMtu);
  if (!node_serves) node_args.insert(node_args.end(), {"--sec-level", std::to_string(kOutAuthenticateEncrypt)});
  // The peer's client takes data only once its channel call has returned to its script: our server
  // writes once the client's data shows that it is taking data (as in l2cap_peer_test.cpp).
  if (node_serves) node_args.insert(node_args.end(), {"--send-after-peer-data", "1"});
  std::vector<std::string> peer_args = Stream(kPeerMtu);

  // The server first; the client pages the address it printed. The peer ends by itself once
  // the link is gone.
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {node_serves ? "gap-server" : "gap-client", node_args},
                               .peer = {node_serves ? "l2cap-client" : "l2cap-server", peer_args},
                               .first = node_serves ? peertest::Side::kNode : peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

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
