// Our security manager against an independent host: our stack node bonds with a Bumble peer
// (BTM_SecBond), both display yes/no with man-in-the-middle protection, each on a btvirt
// controller. btvirt fakes the Simple Pairing arithmetic (the number is 000000, the key fixed), so
// this shows the signalling: IO capabilities both ways, a numeric comparison that is not just
// works, Simple Pairing Complete and the link key on our side, the key on the peer's. btvirt sends
// no host features on a name request, so our node brings the link up first and learns the peer's
// Simple Pairing support from its features.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

using testsupport::Results;

class SecWithPeer : public peertest::WithPeer {
 protected:
  SecWithPeer() : WithPeer("peer-sec") {}
};

TEST_F(SecWithPeer, OurBondWithNumericComparisonAgainstAPeerThatConfirms) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"sec-bonder", {"--io-cap", "1", "--mitm", "1", "--start-ms", "0",
                                                       "--link-first", "1"}},
                               .peer = {"sec-acceptor", {"--io-cap", "display-yes-no", "--mitm", "1"}},
                               .limits = {.up_ms = 10000, .run_ms = 40000, .end_ms = 20000}},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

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
}

// The peer starts the pairing while our side has no Simple Pairing callback: the just-works
// confirmation is accepted on its own, and the pairing and the encryption succeed.
TEST_F(SecWithPeer, ThePeersPairingSucceedsWhileWeHaveNoSimplePairingCallback) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"sec-acceptor", {"--sp", "0"}},
                               .peer = {"sec-initiator", {}},
                               .first = peertest::Side::kNode,
                               .ready = "listening",
                               .ends = peertest::Side::kPeer,
                               .limits = {.up_ms = 10000, .run_ms = 40000, .end_ms = 20000}},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(b.GetInt("encrypted"), 1);
  EXPECT_EQ(b.GetInt("link_key"), 1);
  EXPECT_EQ(a.GetInt("io_req"), 0) << "no callback to ask";
  EXPECT_EQ(a.GetInt("auth_complete"), 0);
  EXPECT_NE(a.Get("link_key"), "none");
}

}  // namespace
