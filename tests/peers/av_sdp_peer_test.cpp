// Our A2DP records and searches against an independent host, each on a btvirt controller:
// Bumble's SDP client decodes our audio source record field by field, and our A2D_FindService
// finds the sink record of Bumble's a2dp module and reads its name, features and AVDTP version.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 60000, .end_ms = 30000};

using testsupport::Results;

class AvSdpWithPeer : public peertest::WithPeer {
 protected:
  AvSdpWithPeer() : WithPeer("peer-av-sdp") {}
};

TEST_F(AvSdpWithPeer, BumbleDecodesOurAudioSourceRecord) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-sdp-server", {}},
                               .peer = {"a2dp-client", {"--uuid", "0x110A"}},
                               .first = peertest::Side::kNode,
                               .ready = "a2d_record",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("a2d_add"), 0);
  EXPECT_EQ(b.GetInt("found"), 1);
  EXPECT_EQ(b.Get("class"), "0x110A");
  EXPECT_EQ(b.Get("l2cap_psm"), "0x0019");
  EXPECT_EQ(b.Get("avdtp_version"), "0x0103");
  EXPECT_EQ(b.Get("profile"), "0x110D");
  EXPECT_EQ(b.Get("profile_version"), "0x0103");
  EXPECT_EQ(b.Get("features"), "0x0001");
  EXPECT_EQ(b.Get("service_name"), "Audio Source");
  EXPECT_EQ(b.Get("provider_name"), "Provider");
  testsupport::CheckCapture(ran.capture);
}

TEST_F(AvSdpWithPeer, OurSearchFindsBumblesSink) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-sdp-client", {"--uuid", "0x110B", "--vdp", "0"}},
                               .peer = {"a2dp-sink", {"--features", "0x000F", "--name", "Bumble Sink"}},
                               .ready = "records",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("a2d_start"), 0);
  EXPECT_EQ(a.GetInt("a2d_found"), 1);
  EXPECT_EQ(a.Get("a2d_service_name"), "Bumble Sink");
  EXPECT_EQ(a.GetInt("a2d_features"), 0x000F);
  EXPECT_EQ(a.GetInt("a2d_avdt_version"), 0x0103);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
