// Our connectionless channel against an independent host: our stack node pages a Bumble peer (both
// on btvirt) and asks whether it receives connectionless data. With the peer's default features
// the answer is no and our channel goes; once the peer announces reception, its connectionless
// MTU (1024) limits our datagrams, one of 1022 bytes reaches its CID-2 handler behind its PSM, and
// the one it sends back reaches our data callback. btvirt runs in real time, with bounded steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr int kPsm = 0x0013;  // HID interrupt: the capture analysers know what travels on it
constexpr long long kUcdReception = 0x200;
constexpr long long kPeerDefaultFeatures = 0xA8;
constexpr long long kPeerUcdMtu = 1024;
constexpr int kDatagram = 1022;  // with its PSM, just the peer's MTU
constexpr int kPeerDatagram = 50;
// The limits only end a hang.
constexpr peertest::Limits kLimits = {.up_ms = 60000, .run_ms = 120000, .end_ms = 60000, .stop_ms = 20000};

using testsupport::Results;

class UcdWithPeer : public peertest::WithPeer {
 protected:
  UcdWithPeer() : WithPeer("peer-ucd") {}
  // Our node pages the peer, which announces connectionless reception with `peer_receives`.
  static peertest::Plan Paging(bool peer_receives) {
    return {.node = {"ucd-sender", {"--psm", std::to_string(kPsm), "--discover-first", "1", "--datagrams", "1",
                                    "--len", std::to_string(kDatagram), "--expect-rx", peer_receives ? "1" : "0"}},
            .peer = {"ucd-peer", {"--ucd", peer_receives ? "1" : "0", "--send", std::to_string(kPeerDatagram)}},
            .limits = kLimits};
  }
};

TEST_F(UcdWithPeer, APeerWithItsDefaultFeaturesGetsNoChannel) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run(Paging(false), &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("features"), kPeerDefaultFeatures);
  EXPECT_EQ(a.GetInt("reception_1"), 0);
  EXPECT_EQ(a.GetInt("mtu"), 0);
  EXPECT_EQ(a.GetInt("channel_after_discovery"), 0);
  EXPECT_FALSE(a.Has("write_1"));
  EXPECT_EQ(b.GetInt("datagrams"), 0);
  testsupport::CheckCapture(ran.capture);
}

TEST_F(UcdWithPeer, DatagramsCrossBothWaysWithinThePeersMtu) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run(Paging(true), &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
