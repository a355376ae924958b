// Our SDP against an independent host, each on a btvirt controller: Bumble's client reads our full
// database with one ServiceSearchAttribute over the whole attribute range and gets, record by
// record, the attribute IDs and value bytes our SDP_ReadRecord holds; and our search then
// attribute against a Bumble server of 60 serial-port records stops at 46 handles, reads each in
// one ServiceAttribute exchange and finds the channel of Bumble's RFCOMM record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 10000;
constexpr uint32_t kRunLimitMs = 60000;
constexpr uint32_t kEndLimitMs = 30000;

using peertest::Process;
using testsupport::Results;

class SdpWithPeer : public peertest::WithPeer {
 protected:
  SdpWithPeer() : WithPeer("peer-sdp") {}
};

TEST_F(SdpWithPeer, BumbleReadsOurRecordsAsWeHoldThem) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "sdp-server",
                                  {"--trace", dir_.File("node.trace"), "--capture", dir_.File("node.btsnoop")}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("records", kUpLimitMs)) << node.Results().output;
  const std::string address = node.Results().Get("address");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "sdp-client", {"--peer", address}));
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
  ASSERT_EQ(b.GetInt("records"), 46);
  for (uint32_t h = 0x00010000; h < 0x00010000 + 46; ++h) {
    char key[32];
    std::snprintf(key, sizeof(key), "%08X", h);
    SCOPED_TRACE(key);
    // Ours with its sequence header (35 len or 36 len len), theirs the attributes alone.
    const std::string ours = a.Get(std::string("record_") + key);
    ASSERT_GT(ours.size(), 6u);
    const size_t header = ours.compare(0, 2, "35") == 0 ? 4 : 6;
    EXPECT_EQ(b.Get(std::string("rec_") + key), ours.substr(header));
  }
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(dir_.File("node.btsnoop"));
}

TEST_F(SdpWithPeer, OurSearchStopsAt46OfSixtyRecords) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "sdp-server", {"--records", "60", "--channel", "9"}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("records", kUpLimitMs)) << peer.Results().output;
  const std::string address = peer.Results().Get("address");
  const std::string capture = dir_.File("node.btsnoop");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "sdp-client",
                                  {"--peer", address, "--searches", "ss", "--start-ms", "0", "--trace",
                                   dir_.File("node.trace"), "--capture", capture}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kEndLimitMs : 1, &peer_rc);
  peer.Terminate(2000);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  EXPECT_EQ(a.GetInt("ss_status"), 0);
  EXPECT_EQ(a.GetInt("ss_records"), 46);
  EXPECT_EQ(a.GetInt("ss_channel"), 9);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  testsupport::CheckCapture(capture);
  EXPECT_EQ(testsupport::TsharkFields(capture, "btsdp.pdu == 0x04", "btsdp.tid").size(), 46u);
  EXPECT_EQ(testsupport::TsharkFields(capture, "btsdp.pdu == 0x05", "btsdp.tid").size(), 46u);
}

}  // namespace
