/*
 * Runs the two sides of a test as child processes and judges how they ended. The first side's
 * output file supplies both the sign that it serves and the address the second is started with.
 * After the waits both sides are stopped, and only then are results and exit codes copied into
 * `ran`, so a failed start-up leaves those at their defaults.
 */
#include "tests/peers/peer_fixture.h"

namespace peertest {

void WithPeer::Run(const Plan& plan, Ran* ran) {
  Process node(dir_, "node" + plan.name);
  Process peer(dir_, "peer" + plan.name);
  ran->capture = dir_.File("node" + plan.name + ".btsnoop");
  std::vector<std::string> node_args = plan.node.options;
  node_args.insert(node_args.end(), {"--trace", dir_.File("node" + plan.name + ".trace"), "--capture", ran->capture});
  std::vector<std::string> peer_args = plan.peer.options;
  peer_args.insert(peer_args.end(), {"--snoop", dir_.File("peer" + plan.name + ".btsnoop")});
  // Captures by reference, so the "--peer" pair appended later still reaches the side started
  // second.
  const auto start = [&](Side side) {
    return side == Side::kNode ? StartNode(node, setup_, plan.node.role, node_args)
                               : StartPeer(peer, setup_, plan.peer.role, peer_args);
  };
  const auto process = [&](Side side) -> Process& { return side == Side::kNode ? node : peer; };
  const auto trace = [&] { return "node:\n" + node.Results().output + "peer:\n" + peer.Results().output; };

  const Side second = plan.first == Side::kNode ? Side::kPeer : Side::kNode;
  ASSERT_TRUE(start(plan.first)) << setup_.node << " / " << setup_.python;
  Process& first = process(plan.first);
  // A fatal failure from here on returns early; the Process destructors then stop whatever was
  // started.
  ASSERT_TRUE(first.WaitForKey(plan.ready, plan.limits.up_ms)) << trace();
  const std::string address = first.Results().Get(plan.address);
  // An address btvirt gave, unless the first side serves under one of its own (a private one).
  if (plan.address == "address") {
    ASSERT_TRUE(IsBtvirtAddress(address)) << trace();
  }
  ASSERT_FALSE(address.empty()) << trace();
  std::vector<std::string>& second_args = second == Side::kNode ? node_args : peer_args;
  second_args.insert(second_args.end(), {"--peer", address});
  ASSERT_TRUE(start(second)) << trace();

  Process& ender = process(plan.ends);
  Process& other = process(plan.ends == Side::kNode ? Side::kPeer : Side::kNode);
  int ender_rc = -1;
  int other_rc = -1;
  const bool ender_ended = ender.Wait(plan.limits.run_ms, &ender_rc);
  // When the ender overran its limit the run has already failed, so the other gets 1 ms, not
  // `end_ms`.
  const bool other_ended = plan.other_ends && other.Wait(ender_ended ? plan.limits.end_ms : 1, &other_rc);
  // Terminate leaves the exit codes here alone: a side that had to be stopped keeps -1.
  other.Terminate(plan.limits.stop_ms);
  ender.Terminate(plan.limits.stop_ms);
  ran->node = node.Results();
  ran->peer = peer.Results();
  ran->node_rc = plan.ends == Side::kNode ? ender_rc : other_rc;
  ran->peer_rc = plan.ends == Side::kPeer ? ender_rc : other_rc;
  SCOPED_TRACE(ran->Trace());
  ASSERT_TRUE(ender_ended);
  if (plan.other_ends) {
    EXPECT_TRUE(other_ended) << "the other side did not end by itself";
  }
  const auto check_end = [](const testsupport::Results& r, int rc) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.Get("status"), "done");
    EXPECT_FALSE(r.Has("error")) << r.Get("error");
  };
  // With `ends` kPeer and `other_ends` false, the node's -1 is therefore never checked.
  const bool node_ended = plan.ends == Side::kNode || plan.other_ends;
  if (node_ended) {
    check_end(ran->node, ran->node_rc);
    EXPECT_EQ(ran->node.GetInt("buffers_left"), 0)
        << "GKI buffers left in use per pool: " << ran->node.Get("pools_end");
  }
  if (plan.ends == Side::kPeer || plan.other_ends) check_end(ran->peer, ran->peer_rc);
}

}  // namespace peertest
