// Our connectionless channel against an independent host: our stack node pages a Bumble peer (both
// on btvirt) and asks whether it receives connectionless data. With the peer's default features
// the answer is no and our channel goes; once the peer announces reception, its connectionless
// MTU (1024) limits our datagrams, one of 1022 bytes reaches its CID-2 handler behind its PSM, and
// the one it sends back reaches our data callback. btvirt runs in real time, with bounded steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr int kPsm = 0x0013;  // HID interrupt: the capture analysers know what travels on it
constexpr long long kUcdReception = 0x200;
constexpr long long kPeerDefaultFeatures = 0xA8;
constexpr long long kPeerUcdMtu = 1024;
constexpr int kDatagram = 1022;  // with its PSM, just the peer's MTU
constexpr int kPeerDatagram = 50;
// The limits only end a hang.
constexpr uint32_t kUpLimitMs = 60000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kPeerEndLimitMs = 60000;
constexpr uint32_t kSigtermLimitMs = 20000;

using peertest::Process;
using testsupport::Results;

class UcdWithPeer : public peertest::WithPeer {
 protected:
  UcdWithPeer() : WithPeer("peer-ucd") {}

  void Run(bool peer_receives, Results* node_results, Results* peer_results) {
    Process node(dir_, "node");
    Process peer(dir_, "peer");
    ASSERT_TRUE(peertest::StartPeer(peer, setup_, "ucd-peer",
                                    {"--ucd", peer_receives ? "1" : "0", "--send", std::to_string(kPeerDatagram)}))
        << setup_.python;
    ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;
    ASSERT_TRUE(peertest::StartNode(node, setup_, "ucd-sender",
                                    {"--peer", peer.Results().Get("address"), "--psm", std::to_string(kPsm),
                                     "--discover-first", "1", "--datagrams", "1", "--len", std::to_string(kDatagram),
                                     "--expect-rx", peer_receives ? "1" : "0", "--capture", dir_.File("node.btsnoop")}))
        << setup_.node;
    int node_rc = -1;
    int peer_rc = -1;
    const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
    const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
    EXPECT_TRUE(peer.Terminate(kSigtermLimitMs));
    *node_results = node.Results();
    *peer_results = peer.Results();
    SCOPED_TRACE("node:\n" + node_results->output + "peer:\n" + peer_results->output);
    ASSERT_TRUE(node_ended);
    ASSERT_TRUE(peer_ended);
    EXPECT_EQ(node_rc, 0);
    EXPECT_EQ(peer_rc, 0);
    for (const Results* side : {node_results, peer_results}) {
      EXPECT_EQ(side->Get("status"), "done");
      EXPECT_FALSE(side->Has("error")) << side->Get("error");
    }
    EXPECT_EQ(node_results->GetInt("buffers_left"), 0) << node_results->Get("pools_end");
  }
};

TEST_F(UcdWithPeer, APeerWithItsDefaultFeaturesGetsNoChannel) {
  Results a, b;
  Run(false, &a, &b);
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  EXPECT_EQ(b.GetInt("features"), kPeerDefaultFeatures);
  EXPECT_EQ(a.GetInt("reception_1"), 0);
  EXPECT_EQ(a.GetInt("mtu"), 0);
  EXPECT_EQ(a.GetInt("channel_after_discovery"), 0);
  EXPECT_FALSE(a.Has("write_1"));
  EXPECT_EQ(b.GetInt("datagrams"), 0);
  testsupport::CheckCapture(dir_.File("node.btsnoop"));
}

TEST_F(UcdWithPeer, DatagramsCrossBothWaysWithinThePeersMtu) {
  Results a, b;
  Run(true, &a, &b);
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  EXPECT_EQ(b.GetInt("features"), kPeerDefaultFeatures | kUcdReception);
  EXPECT_EQ(a.GetInt("reception_1"), kUcdReception);
  EXPECT_EQ(a.GetInt("mtu"), kPeerUcdMtu);
  EXPECT_EQ(a.GetInt("write_1"), 1);
  EXPECT_EQ(a.GetInt("oversized_result"), 0);  // 1023 bytes
  EXPECT_EQ(b.GetInt("rx_psm"), kPsm);
  EXPECT_EQ(b.GetInt("rx_len"), kDatagram);
  EXPECT_EQ(b.GetInt("rx_ok"), 1);
  EXPECT_EQ(b.GetInt("datagrams"), 1);
  EXPECT_EQ(b.GetInt("sent"), kPeerDatagram);
  EXPECT_EQ(a.GetInt("rx_datagrams"), 1);
  EXPECT_EQ(a.GetInt("rx_bytes"), kPeerDatagram);
  EXPECT_EQ(a.GetInt("bad_datagrams"), 0);
  testsupport::CheckCapture(dir_.File("node.btsnoop"));
}

}  // namespace
