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
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr long long kBytes = 20 * 1024;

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
    const std::string bytes = std::to_string(row.bytes);
    peertest::Ran ran;
    // Without a connection Bumble waits on: it has nothing to report then.
    ASSERT_NO_FATAL_FAILURE(Run({.node = {"dg", {"--open", row.name, "--start-ms", "0", "--bytes", bytes,
                                                 "--peer-bytes", bytes}},
                                 .peer = {"spp-server", {"--channel", "7", "--name", "COM1", "--bytes", bytes,
                                                         "--peer-bytes", bytes}},
                                 .ready = "channel",
                                 .other_ends = row.opens,
                                 .limits = kLimits,
                                 .name = std::string("-") + row.name},
                                &ran));
    const Results& a = ran.node;
    const Results& b = ran.peer;
    SCOPED_TRACE(ran.Trace());
    const std::string address = b.Get("address");
    EXPECT_EQ(a.Get("events"), row.opens ? "0|2:1/3|3:" + address + "/1/1/3|4:1/3" : "0|2:1/3|4:1/3");
    if (row.opens) {
      for (const Results* r : {&a, &b}) {
        EXPECT_EQ(r->GetInt("rx_bytes"), row.bytes);
        EXPECT_EQ(r->GetInt("bad_bytes"), 0);
      }
      EXPECT_EQ(b.GetInt("dlc_closed"), 1);
    }
    testsupport::CheckCapture(ran.capture);
  }
}

TEST_F(DgWithPeer, BumbleFindsOurServerByNameTwice) {
  const std::string bytes = std::to_string(kBytes);
  peertest::Ran ran;
  // One Bumble connects twice, each time on a link of its own.
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dg", {"--listen", "COM1", "--opens", "2", "--bytes", bytes, "--peer-bytes",
                                               bytes, "--end-ms", "240000"}},
                               .peer = {"spp-client", {"--name", "COM1", "--times", "2", "--bytes", bytes,
                                                       "--peer-bytes", bytes}},
                               .first = peertest::Side::kNode,
                               .ready = "scn",
                               .ends = peertest::Side::kPeer,
                               .limits = {.up_ms = 10000, .run_ms = 2 * kLimits.run_ms, .end_ms = kLimits.end_ms}},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
