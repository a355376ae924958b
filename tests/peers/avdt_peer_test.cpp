// AVDTP against an independent host, each on a btvirt controller, with the AVDTP test application
// of our node (tests/stack/avdt/avdt_role.cpp): our source opens and streams to Bumble's AVDTP 1.3
// SBC sink, which reports what its end point saw; Bumble's source discovers our two sinks and
// streams to the SBC one.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 30000};

using testsupport::Results;

class AvdtWithPeer : public peertest::WithPeer {
 protected:
  AvdtWithPeer() : WithPeer("peer-avdt") {}
};

TEST_F(AvdtWithPeer, OurSourceStreamsToBumblesSbcSink) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avdt-source", {"--packets", "500", "--reconfigure", "0", "--start-ms", "0"}},
                               .peer = {"avdtp-sink", {}},
                               .ready = "ready",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // Our side: Bumble's one sink found, its capabilities read, the stream opened, 500 packets
  // confirmed, suspended and closed.
  EXPECT_EQ(a.GetInt("discover_err"), 0);
  EXPECT_EQ(a.Get("seps"), "1:0:0:1");
  EXPECT_EQ(a.GetInt("allcap_psc") & 0x02, 0x02) << "media transport";
  EXPECT_EQ(a.Get("allcap_codec"), "060000FFFF0235");
  EXPECT_EQ(a.GetInt("open_err"), 0);
  EXPECT_EQ(a.GetInt("start_cfm"), 1);
  EXPECT_EQ(a.GetInt("write_cfm"), 500);
  EXPECT_EQ(a.GetInt("suspend_cfm"), 1);
  EXPECT_EQ(a.GetInt("close_cfm"), 1);
  // Bumble's side: every step, every packet in order, SSRC 0, our payload type.
  EXPECT_EQ(b.Get("events"), "configuration,open,start,suspend,close");
  EXPECT_EQ(b.GetInt("rtp_packets"), 500);
  EXPECT_EQ(b.GetInt("seq_in_order"), 1);
  EXPECT_EQ(b.GetInt("last_seq"), 499);
  EXPECT_EQ(b.Get("ssrcs"), "0");
  EXPECT_EQ(b.Get("payload_type"), std::to_string(0x60));
  testsupport::CheckCapture(ran.capture);
}

TEST_F(AvdtWithPeer, BumblesSourceStreamsToOurSink) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avdt-sink", {}},
                               .peer = {"avdtp-source", {}},
                               .first = peertest::Side::kNode,
                               .ready = "create_mpeg",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // Bumble's discovery lists our two sinks as registered; it configures the SBC one.
  EXPECT_EQ(b.Get("seps"), "1:0:0:1,2:0:0:1");
  EXPECT_EQ(b.GetInt("sink_seid"), 1);
  EXPECT_EQ(b.GetInt("sent"), 500);
  EXPECT_EQ(b.GetInt("closed"), 1);
  // Our sink: configured (and answered), opened, started, every packet in order, closed.
  EXPECT_EQ(a.GetInt("config_ind"), 1);
  EXPECT_EQ(a.GetInt("int_seid"), 1);
  EXPECT_EQ(a.GetInt("open_ind"), 1);
  EXPECT_EQ(a.GetInt("start_ind"), 1);
  EXPECT_EQ(a.GetInt("media"), 500);
  EXPECT_EQ(a.GetInt("media_bad"), 0);
  EXPECT_EQ(a.GetInt("seq_gaps"), 0);
  EXPECT_EQ(a.GetInt("first_seq"), 0);
  EXPECT_EQ(a.GetInt("last_seq"), 499);
  EXPECT_EQ(a.GetInt("close_ind"), 1);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
