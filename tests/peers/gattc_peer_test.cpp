// Our BTA GATT client against an independent GATT server: our stack node (gattc-independent,
// tests/bta/gatt/gattc_role.cpp) and the Bumble peer (gattc_role.py), each on a btvirt controller,
// in real time. The search lists the peer's services in handle order, two characteristics of one
// UUID get instances 0 and 1, a read and a write by id reach the attributes the peer names, the
// subscription the peer reports brings its notification, and its indication completes only once
// our application has confirmed it.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"

namespace {

constexpr uint32_t kUpLimitMs = 30000;
constexpr uint32_t kRunLimitMs = 180000;
constexpr uint32_t kPeerEndLimitMs = 30000;
constexpr uint32_t kSigtermLimitMs = 5000;
constexpr int kConfirmDelayMs = 1500;

using peertest::Process;
using testsupport::Results;

class GattcWithPeer : public peertest::WithPeer {
 protected:
  GattcWithPeer() : WithPeer("peer-gattc") {}
};

TEST_F(GattcWithPeer, SearchReadWriteNotifyAndConfirmByIdAgainstThePeersServer) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "gattc-target", {"--le", "1", "--snoop", dir_.File("peer.btsnoop")}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;
  const std::string peer_address = peer.Results().Get("address");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "gattc-independent",
                                  {"--peer", peer_address, "--confirm-delay-ms", std::to_string(kConfirmDelayMs),
                                   "--trace", dir_.File("node.trace"), "--capture", dir_.File("node.btsnoop")}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  peer.Terminate(kSigtermLimitMs);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");

  EXPECT_EQ(a.GetInt("reg_status"), 0);
  EXPECT_EQ(a.Get("open"), "0 2");
  // GAP, GATT and the test service, in handle order, as the peer lists them.
  EXPECT_EQ(a.Get("services"), b.Get("services"));
  EXPECT_EQ(a.Get("services"), "1800/0,1801/0,ffd0/0");
  EXPECT_EQ(a.GetInt("search_status"), 0);
  EXPECT_EQ(a.Get("chars"), "ffd1/0,ffd1/1");
  EXPECT_EQ(a.Get("read"), "0 ffd1/0 first");
  EXPECT_EQ(a.GetInt("write_status"), 0);
  EXPECT_EQ(b.Get("written"), b.Get("second_handle") + ":c0ffee");
  EXPECT_EQ(a.GetInt("notif_reg_status"), 0);
  EXPECT_EQ(a.GetInt("write_descr_status"), 0);
  EXPECT_EQ(b.GetInt("subscribed"), 1);
  EXPECT_EQ(a.Get("notif"), "ffd1/1:1:1122,ffd1/1:0:33");
  // The peer's indication waited for our confirmation.
  EXPECT_GE(b.GetInt("indicate_ms"), kConfirmDelayMs - 200);
  EXPECT_EQ(a.GetInt("close_reason"), 22);
  EXPECT_EQ(b.GetInt("le_up"), 1);
}

}  // namespace
