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
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr long long kBulkBytes = 100 * 1024;

using testsupport::Results;

class RfcommWithPeer : public peertest::WithPeer {
 protected:
  RfcommWithPeer() : WithPeer("peer-rfcomm") {}
};

TEST_F(RfcommWithPeer, OurClientFindsBumblesPortAndMoves100kEachWay) {
  const std::string bytes = std::to_string(kBulkBytes);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"rfcomm-client", {"--find", "1", "--uuid", "0x1101", "--start-ms", "0",
                                                          "--bytes", bytes, "--peer-bytes", bytes}},
                               .peer = {"rfcomm-server", {"--channel", "3", "--frame", "2048", "--bytes", bytes,
                                                          "--peer-bytes", bytes}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

TEST_F(RfcommWithPeer, BumbleClientWithFrameSize1000UsesOurServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"rfcomm-server", {"--scn", "5", "--sdp", "1", "--bytes", "20000",
                                                          "--peer-bytes", "30000", "--open-limit-ms", "30000"}},
                               .peer = {"rfcomm-client",
                                        {"--frame", "1000", "--bytes", "30000", "--peer-bytes", "20000"}},
                               .first = peertest::Side::kNode,
                               .ready = "handle",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
