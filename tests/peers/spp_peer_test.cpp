// Our SPP library against an independent host, each on a btvirt controller, our node on the real
// clock.
// * SPP_Connect with Bumble's address and the name of its serial-port record: the search matches
//   that record, RFCOMM opens Bumble's channel, the status callback reports the connection, and
//   20 kB go each way intact.
// * Bumble's SDP client finds our SPP_Listen record by its name and opens the channel in it; once
//   it disconnects, our server listens again.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kEndLimitMs = 60000;
constexpr long long kBytes = 20 * 1024;

using peertest::Process;
using testsupport::Results;

class SppWithPeer : public peertest::WithPeer {
 protected:
  SppWithPeer() : WithPeer("peer-spp") {}
};

TEST_F(SppWithPeer, OurClientFindsBumblesNamedPortAndMoves20kEachWay) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string bytes = std::to_string(kBytes);
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "spp-server",
                                  {"--channel", "7", "--name", "Bumble Serial", "--bytes", bytes, "--peer-bytes", bytes}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("channel", kUpLimitMs)) << peer.Results().output;
  const std::string address = peer.Results().Get("address");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "spp-client",
                                  {"--peer", address, "--service", "Bumble Serial", "--start-ms", "0", "--bytes", bytes,
                                   "--peer-bytes", bytes, "--trace", dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kEndLimitMs : 1, &peer_rc);
  peer.Terminate(2000);
  node.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  EXPECT_EQ(a.GetInt("connect_result"), 0x201);
  EXPECT_EQ(a.GetInt("inquiry"), 0);
  EXPECT_EQ(a.Get("statuses"), "c1:0:2,c1:0:1");
  for (const Results* r : {&a, &b}) {
    EXPECT_EQ(r->GetInt("sent"), kBytes);
    EXPECT_EQ(r->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(r->GetInt("bad_bytes"), 0);
  }
  EXPECT_EQ(b.GetInt("dlc_closed"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

TEST_F(SppWithPeer, BumbleFindsOurServerByNameAndItListensAgain) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string bytes = std::to_string(kBytes);
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "spp-server",
                                  {"--service", "Serial A", "--bytes", bytes, "--peer-bytes", bytes, "--trace",
                                   dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("scn", kUpLimitMs)) << node.Results().output;
  const std::string address = node.Results().Get("address");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "spp-client",
                                  {"--peer", address, "--name", "Serial A", "--bytes", bytes, "--peer-bytes", bytes}));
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
  EXPECT_EQ(a.GetInt("listen_result"), 0);
  EXPECT_EQ(b.GetInt("found_channel"), a.GetInt("scn"));
  EXPECT_EQ(a.Get("statuses"), "p1:0:2,p1:0:1");
  for (const Results* r : {&a, &b}) {
    EXPECT_EQ(r->GetInt("sent"), kBytes);
    EXPECT_EQ(r->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(r->GetInt("bad_bytes"), 0);
  }
  EXPECT_EQ(a.GetInt("relisten"), 1);
  EXPECT_EQ(a.GetInt("remove_result"), 0);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
