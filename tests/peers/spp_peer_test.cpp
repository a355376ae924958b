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
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr long long kBytes = 20 * 1024;

using testsupport::Results;

class SppWithPeer : public peertest::WithPeer {
 protected:
  SppWithPeer() : WithPeer("peer-spp") {}
};

TEST_F(SppWithPeer, OurClientFindsBumblesNamedPortAndMoves20kEachWay) {
  const std::string bytes = std::to_string(kBytes);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"spp-client", {"--service", "Bumble Serial", "--start-ms", "0", "--bytes",
                                                       bytes, "--peer-bytes", bytes}},
                               .peer = {"spp-server", {"--channel", "7", "--name", "Bumble Serial", "--bytes", bytes,
                                                       "--peer-bytes", bytes}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("connect_result"), 0x201);
  EXPECT_EQ(a.GetInt("inquiry"), 0);
  EXPECT_EQ(a.Get("statuses"), "c1:0:2,c1:0:1");
  for (const Results* r : {&a, &b}) {
    EXPECT_EQ(r->GetInt("sent"), kBytes);
    EXPECT_EQ(r->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(r->GetInt("bad_bytes"), 0);
  }
  EXPECT_EQ(b.GetInt("dlc_closed"), 1);
  testsupport::CheckCapture(ran.capture);
}

TEST_F(SppWithPeer, BumbleFindsOurServerByNameAndItListensAgain) {
  const std::string bytes = std::to_string(kBytes);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"spp-server", {"--service", "Serial A", "--bytes", bytes, "--peer-bytes", bytes}},
           .peer = {"spp-client", {"--name", "Serial A", "--bytes", bytes, "--peer-bytes", bytes}},
           .first = peertest::Side::kNode,
           .ready = "scn",
           .ends = peertest::Side::kPeer,
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
