// Our hands-free unit against an independent host's audio gateway, and our audio gateway against
// its hands-free unit, each on a btvirt controller, our node (the hs or ag role) on the real clock,
// no voice link. Our unit finds the gateway by SDP, runs the service-level set-up (the gateway
// answers "AT+COPS=3,0", which it has no handler for, with ERROR and the rest with OK), dials, and
// confirms the codec the gateway selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};

using testsupport::Bytes;
using testsupport::Results;

class HfpWithPeer : public peertest::WithPeer {
 protected:
  HfpWithPeer() : WithPeer("peer-hfp") {}
};

TEST_F(HfpWithPeer, OurUnitSetsUpDialsAndTakesTheGatewaysCodec) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hs", {"--features", "0x0196", "--dial", "1", "--start-ms", "0", "--end-ms",
                                               "8000"}},
                               .peer = {"hfp-ag", {"--channel", "4"}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  testsupport::CheckCapture(ran.capture);
}

// Bumble's hands-free unit against our audio gateway: its record search finds our gateway, and
// the set-up it sends through its command layer gets answers it parses; a dial is answered by
// our gateway's application with OK and the call set-up indicator.
TEST_F(HfpWithPeer, BumblesUnitSetsUpWithOurGatewayAndDials) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ag", {"--start-ms", "0", "--end-ms", "15000"}},
                               .peer = {"hfp-hf", {}},
                               .first = peertest::Side::kNode,
                               .ready = "registered",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("ag_records"), 1);
  EXPECT_GT(b.GetInt("ag_channel"), 0);
  EXPECT_EQ(b.Get("ag_version"), "0x0107");
  EXPECT_EQ(b.Get("ag_sdp_features"), "0x29");
  EXPECT_EQ(b.Get("brsf"), "+BRSF: 2025");
  EXPECT_EQ(b.GetInt("bac_ok"), 1);
  EXPECT_EQ(b.GetInt("indicators"), 8);
  EXPECT_EQ(b.Get("cind"), "0,0,1,4,0,3,0,0");
  EXPECT_EQ(b.GetInt("cmer_ok"), 1);
  EXPECT_EQ(b.Get("chld"), "(0,1,2,3,4)");
  EXPECT_EQ(a.GetInt("conn_features"), 150);
  EXPECT_EQ(a.GetInt("conn_codecs"), 3);
  EXPECT_EQ(a.Get("dial"), "0246;");
  EXPECT_EQ(b.GetInt("dial_ok"), 1);
  EXPECT_EQ(b.Get("ciev"), "2,2");
  testsupport::CheckCapture(ran.capture);
  // The record our node sent holds the network attribute (0x0301 = 1: the gateway can reject a
  // call) and the supported features 0x0029.
  const Bytes network = {0x09, 0x03, 0x01, 0x08, 0x01};
  const Bytes features = {0x09, 0x03, 0x11, 0x09, 0x00, 0x29};
  bool has_network = false, has_features = false;
  const testsupport::Capture packets(ran.capture);
  for (const testsupport::SnoopPacket& p : packets.packets()) {
    if (p.received || p.type != 0x02) continue;
    has_network = has_network || std::search(p.bytes.begin(), p.bytes.end(), network.begin(), network.end()) != p.bytes.end();
    has_features =
        has_features || std::search(p.bytes.begin(), p.bytes.end(), features.begin(), features.end()) != p.bytes.end();
  }
  EXPECT_TRUE(has_network);
  EXPECT_TRUE(has_features);
}

// Bumble's hands-free unit against our gateway application: the call model, not a test's answers,
// answers its set-up and its dial (OK and the call set-up indicator), and keeps the call.
TEST_F(HfpWithPeer, BumblesUnitDialsThroughOurCallModel) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ag", {"--app", "1", "--end-ms", "15000"}},
                               .peer = {"hfp-hf", {}},
                               .first = peertest::Side::kNode,
                               .ready = "registered",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("ag_records"), 1);
  EXPECT_EQ(b.Get("brsf"), "+BRSF: 4095");
  EXPECT_EQ(b.GetInt("bac_ok"), 1);
  EXPECT_EQ(b.GetInt("indicators"), 8);
  EXPECT_EQ(b.Get("cind"), "0,0,1,3,0,3,0,0");
  EXPECT_EQ(b.GetInt("cmer_ok"), 1);
  EXPECT_EQ(b.GetInt("dial_ok"), 1);
  EXPECT_EQ(b.Get("ciev"), "2,2");
  EXPECT_EQ(a.Get("calls"), "1:2:0246");
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
