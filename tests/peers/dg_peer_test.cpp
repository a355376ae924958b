// Our data gateway against an independent host, each on a btvirt controller, our node on the real
// clock.
// * BTA_DgOpen towards Bumble's serial-port record, whose name Bumble writes without a NUL: "COM1"
//   opens and moves 20 kB each way on the pull paths; "COM12" opens too (the name is compared over
//   the record's four bytes); "COM" ends with OPENING_EVT then CLOSE_EVT.
// * Bumble's SDP client finds our BTA_DgListen record and connects to its channel, on two links one
//   after the other: our server reports each open with Bumble's address and each close, on the
//   same port both times.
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

class DgWithPeer : public peertest::WithPeer {
 protected:
  DgWithPeer() : WithPeer("peer-dg") {}
};

TEST_F(DgWithPeer, OurClientOpensBumblesPortByName) {
  struct Row {
    const char* name;
    long long bytes;
    bool opens;
  };
  const Row rows[] = {{"COM1", kBytes, true}, {"COM12", 0, true}, {"COM", 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Process node(dir_, std::string("node-") + row.name);
    Process peer(dir_, std::string("peer-") + row.name);
    const std::string bytes = std::to_string(row.bytes);
    ASSERT_TRUE(peertest::StartPeer(peer, setup_, "spp-server",
                                    {"--channel", "7", "--name", "COM1", "--bytes", bytes, "--peer-bytes", bytes}))
        << setup_.python;
    ASSERT_TRUE(peer.WaitForKey("channel", kUpLimitMs)) << peer.Results().output;
    const std::string address = peer.Results().Get("address");
    const std::string capture = dir_.File(std::string("node-") + row.name + ".btsnoop");
    ASSERT_TRUE(peertest::StartNode(node, setup_, "dg",
                                    {"--peer", address, "--open", row.name, "--start-ms", "0", "--bytes", bytes,
                                     "--peer-bytes", bytes, "--capture", capture}))
        << setup_.node;
    int node_rc = -1;
    int peer_rc = -1;
    const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
    // Without a connection Bumble waits on: it has nothing to report then.
    const bool peer_ended = row.opens && peer.Wait(node_ended ? kEndLimitMs : 1, &peer_rc);
    peer.Terminate(2000);
    node.Terminate(2000);
    const Results a = node.Results();
    const Results b = peer.Results();
    SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
    ASSERT_TRUE(node_ended);
    EXPECT_EQ(node_rc, 0);
    EXPECT_EQ(a.Get("events"), row.opens ? "0|2:1/3|3:" + address + "/1/1/3|4:1/3" : "0|2:1/3|4:1/3");
    if (row.opens) {
      EXPECT_TRUE(peer_ended);
      EXPECT_EQ(peer_rc, 0);
      EXPECT_FALSE(b.Has("error")) << b.Get("error");
      for (const Results* r : {&a, &b}) {
        EXPECT_EQ(r->GetInt("rx_bytes"), row.bytes);
        EXPECT_EQ(r->GetInt("bad_bytes"), 0);
      }
      EXPECT_EQ(b.GetInt("dlc_closed"), 1);
    }
    EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
    testsupport::CheckCapture(capture);
  }
}

TEST_F(DgWithPeer, BumbleFindsOurServerByNameTwice) {
  Process node(dir_, "node");
  const std::string bytes = std::to_string(kBytes);
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "dg",
                                  {"--listen", "COM1", "--opens", "2", "--bytes", bytes, "--peer-bytes", bytes,
                                   "--end-ms", "240000", "--capture", capture}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("scn", kUpLimitMs)) << node.Results().output;
  const std::string node_address = node.Results().Get("address");
  // One Bumble connects twice, each time on a link of its own.
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "spp-client",
                                  {"--peer", node_address, "--name", "COM1", "--times", "2", "--bytes", bytes,
                                   "--peer-bytes", bytes}));
  int peer_rc = -1;
  const bool peer_ended = peer.Wait(2 * kRunLimitMs, &peer_rc);
  peer.Terminate(2000);
  int node_rc = -1;
  const bool node_ended = node.Wait(kEndLimitMs, &node_rc);
  node.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(peer_ended);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  ASSERT_TRUE(node_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(b.GetInt("found_channel"), a.GetInt("scn"));
  EXPECT_EQ(b.GetInt("rx_bytes"), kBytes);  // of the second link
  EXPECT_EQ(b.GetInt("bad_bytes"), 0);
  const std::string opened = "|3:" + b.Get("address") + "/1/1/7|4:1/7";
  EXPECT_EQ(a.Get("events"), "0|1:1/7" + opened + opened);
  EXPECT_EQ(a.GetInt("rx_bytes"), 2 * kBytes);
  EXPECT_EQ(a.GetInt("bad_bytes"), 0);
  // The same port both times.
  const std::string first = a.Get("co_open").substr(0, a.Get("co_open").find('|'));
  EXPECT_EQ(a.Get("co_open"), first + "|" + first);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
}

}  // namespace
