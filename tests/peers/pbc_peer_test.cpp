// The phone book client against an independent server: a PyOBEX Server subclass behind a Bumble
// phone book server record (RFCOMM, supported repositories and features), on btvirt, our node (the
// client application on the file call-outs) on the real clock. The cards are built by the peer
// with python vobject. A peer environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class PbcWithPeer : public peertest::WithPeer {
 protected:
  PbcWithPeer() : WithPeer("peer-pbc") {}
  testsupport::TempFolder program_{"peer-pbc-program"};
  testsupport::TempFolder saved_{"peer-pbc-saved"};
};

// The record's channel found by our discovery, the whole book stored byte-identical to what the
// server sent, the vCard listing read by the application, the favourites refused locally (the
// record publishes only the phone book repository), the session closed.
TEST_F(PbcWithPeer, OurClientPullsTheBookAndTheListingFromAPyObexServer) {
  fs::create_directories(fs::path(program_.path()) / "test_files" / "pbc");
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"pbc-client", {"--root", program_.path(), "--save-dir", saved_.path(), "--start-ms", "0",
                                   "--steps", "open;pb:telecom/pb.vcf:50:0;list:telecom/pb::50:0;pb:telecom/fav.vcf:50:0;close"}},
           .peer = {"pbc-server", {"--channel", "7", "--repositories", "1", "--out", saved_.path()}},
           .ready = "channel",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("step_0"), "20");
  EXPECT_EQ(a.Get("step_1"), "0");
  EXPECT_EQ(a.Get("step_2"), "0");
  EXPECT_EQ(a.Get("entries_2"), "3");
  EXPECT_EQ(a.Get("step_3"), "1");
  EXPECT_EQ(a.Get("step_4"), "closed");
  const std::string sent = testsupport::ReadFile(saved_.path() + "/pb.vcf");
  EXPECT_NE(sent.find("BEGIN:VCARD"), std::string::npos) << sent;
  EXPECT_EQ(testsupport::ReadFile(program_.path() + "/test_files/pbc/pb.vcf"), sent);
  EXPECT_NE(testsupport::ReadFile(saved_.path() + "/list_2.xml").find("Brook;Alma"), std::string::npos);
  EXPECT_EQ(b.Get("connects"), "1");
  EXPECT_EQ(b.Get("gets"), "x-bt/phonebook/telecom/pb.vcf,x-bt/vcard-listing/telecom/pb");
  EXPECT_EQ(b.Get("disconnects"), "1");
}

}  // namespace
