// Our RFCOMM against an independent host, each on a btvirt controller, our node on the real clock.
// * Our client finds Bumble's serial port with DUN_FindService, connects, and 100 kB go each way
//   intact under credit flow; RFCOMM_RemoveConnection closes the channel and then the multiplexer,
//   and Bumble sees both go. Bumble listens with a frame size above ours, so the channel runs at
//   the 1685 octets our PN offers.
// * A Bumble client with frame size 1000 finds our serial-port record and connects; both sides
//   use 1000; data go both ways; when it disconnects, our server listens again under its handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kEndLimitMs = 60000;
constexpr long long kBulkBytes = 100 * 1024;

using peertest::Process;
using testsupport::Results;

class RfcommWithPeer : public peertest::WithPeer {
 protected:
  RfcommWithPeer() : WithPeer("peer-rfcomm") {}
};

TEST_F(RfcommWithPeer, OurClientFindsBumblesPortAndMoves100kEachWay) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string bytes = std::to_string(kBulkBytes);
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "rfcomm-server",
                                  {"--channel", "3", "--frame", "2048", "--bytes", bytes, "--peer-bytes", bytes}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("channel", kUpLimitMs)) << peer.Results().output;
  const std::string address = peer.Results().Get("address");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "rfcomm-client",
                                  {"--peer", address, "--find", "1", "--uuid", "0x1101", "--start-ms", "0", "--bytes",
                                   bytes, "--peer-bytes", bytes, "--trace", dir_.File("node.trace"), "--capture",
                                   capture}))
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
  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("found_scn"), 3);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), 1685);
  for (const Results* r : {&a, &b}) {
    EXPECT_EQ(r->GetInt("sent"), kBulkBytes);
    EXPECT_EQ(r->GetInt("rx_bytes"), kBulkBytes);
    EXPECT_EQ(r->GetInt("bad_bytes"), 0);
  }
  EXPECT_EQ(a.GetInt("stalled"), 0);
  EXPECT_EQ(a.GetInt("remove_result"), 0);
  EXPECT_EQ(a.Get("mgmt_codes"), "0,19");
  EXPECT_EQ(b.GetInt("dlc_closed"), 1);
  EXPECT_EQ(b.GetInt("mux_closed"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

TEST_F(RfcommWithPeer, BumbleClientWithFrameSize1000UsesOurServer) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "rfcomm-server",
                                  {"--scn", "5", "--sdp", "1", "--bytes", "20000", "--peer-bytes", "30000", "--open-limit-ms", "30000", "--trace",
                                   dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("handle", kUpLimitMs)) << node.Results().output;
  const std::string address = node.Results().Get("address");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "rfcomm-client",
                                  {"--peer", address, "--frame", "1000", "--bytes", "30000", "--peer-bytes", "20000"}));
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
  EXPECT_EQ(a.GetInt("record_result"), 0);
  EXPECT_EQ(b.GetInt("found_channel"), 5);
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("mtu"), 1000);
  EXPECT_EQ(a.GetInt("peer_mtu"), 1000);
  EXPECT_EQ(b.GetInt("tx_max_frame"), 1000);
  EXPECT_LE(b.GetInt("largest_frame"), 1000);
  EXPECT_EQ(a.GetInt("sent"), 20000);
  EXPECT_EQ(a.GetInt("rx_bytes"), 30000);
  EXPECT_EQ(a.GetInt("bad_bytes"), 0);
  EXPECT_EQ(b.GetInt("rx_bytes"), 20000);
  EXPECT_EQ(b.GetInt("bad_bytes"), 0);
  EXPECT_EQ(a.Get("mgmt_codes"), "0,19");
  EXPECT_EQ(a.GetInt("relisten"), 1);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
