// AVRCP against an independent host, each on a btvirt controller: Bumble's AVRCP controller
// against our node's target, and our controller against Bumble's target
// (tests/stack/avrc/avrc_role.cpp).
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 60000, .end_ms = 60000};
constexpr int kAccepted = 0x09;

using testsupport::Results;

class AvrcWithPeer : public peertest::WithPeer {
 protected:
  AvrcWithPeer() : WithPeer("peer-avrc") {}
};

// PLAY pressed and released reach our target's callback and are accepted; Bumble's
// GetCapabilities (events) gets our {1, 13}.
TEST_F(AvrcWithPeer, BumblesControllerPlaysAndReadsOurEvents) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avrc-target", {"--answer-caps", "1"}},
                               .peer = {"avrcp-controller", {}},
                               .first = peertest::Side::kNode,
                               .ready = "browse",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("pass_seen"), "68:0,68:1") << "PLAY (0x44) pressed, then released";
  EXPECT_EQ(b.GetInt("press"), kAccepted);
  EXPECT_EQ(b.GetInt("release"), kAccepted);
  EXPECT_EQ(a.GetInt("caps_bld"), 0x04);
  EXPECT_EQ(b.Get("events"), "1,13");
  testsupport::CheckCapture(ran.capture);
}

// Our controller registers for volume changes at Bumble's target (volume 0x20): the interim
// answer carries 0x20, the changed one Bumble's new 0x48; SetAbsoluteVolume 0x90 goes as 0x10,
// which Bumble's delegate gets and its answer carries back.
TEST_F(AvrcWithPeer, OurControllerFollowsAndSetsBumblesVolume) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avrc-volume", {}},
                               .peer = {"avrcp-target", {"--volume", "32", "--changed", "72"}},
                               .ready = "ready",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("open_event"), 0);
  EXPECT_EQ(a.GetInt("notif_bld"), 0x04);
  EXPECT_EQ(a.Get("notif_interim"), "15:32") << "interim, volume 0x20";
  EXPECT_EQ(b.GetInt("changed_sent"), 1);
  EXPECT_EQ(a.Get("notif_changed"), "13:72") << "changed, volume 0x48";
  EXPECT_EQ(a.GetInt("volume_bld"), 0x04);
  EXPECT_EQ(b.GetInt("set_volume"), 0x10);
  EXPECT_EQ(a.Get("volume_rsp"), "9:16") << "accepted, volume 0x10";
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
