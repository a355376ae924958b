// Our hands-free unit against an independent host's audio gateway, each on a btvirt controller,
// our node (the hs role) on the real clock, no voice link: our unit finds the gateway by SDP,
// runs the service-level set-up (the gateway answers "AT+COPS=3,0", which it has no handler for,
// with ERROR and the rest with OK), dials, and confirms the codec the gateway selects.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kEndLimitMs = 60000;

using peertest::Process;
using testsupport::Results;

class HfpWithPeer : public peertest::WithPeer {
 protected:
  HfpWithPeer() : WithPeer("peer-hfp") {}
};

TEST_F(HfpWithPeer, OurUnitSetsUpDialsAndTakesTheGatewaysCodec) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "hfp-ag", {"--channel", "4"})) << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("channel", kUpLimitMs)) << peer.Results().output;
  const std::string address = peer.Results().Get("address");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "hs",
                                  {"--peer", address, "--features", "0x0196", "--dial", "1", "--start-ms", "0",
                                   "--end-ms", "8000", "--trace", dir_.File("node.trace"), "--capture", capture}))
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
  EXPECT_EQ(a.GetInt("open_service"), 22);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(b.GetInt("slc_complete"), 1);
  EXPECT_EQ(b.GetInt("hf_features"), 406);
  EXPECT_EQ(b.Get("codecs"), "1,2");
  // The features our unit reports are those of the gateway's "+BRSF:".
  EXPECT_EQ(a.GetInt("conn_features"), b.GetInt("ag_features"));
  EXPECT_EQ(b.Get("dial"), "0246;");
  EXPECT_EQ(a.Get("ok_nums").rfind("11", 0), 0u) << a.Get("ok_nums");
  EXPECT_EQ(a.GetInt("bcs"), 2);
  EXPECT_EQ(b.GetInt("codec"), 2);
  testsupport::CheckCapture(capture);
}

}  // namespace
