// Our OBEX engines against an independent OBEX implementation (PyOBEX, run by the peer over a
// Bumble RFCOMM channel), each host on a btvirt controller, our node on the real clock.
// * PyOBEX's generic client against the test profile's server: connect without and with a Target,
//   a 1 MB object put and got back intact, SetPath down and up, delete, disconnect.
// * The test profile's client against a PyOBEX server: connect, put, get back, SetPath,
//   disconnect.
// A peer environment without PyOBEX fails these cases with the peer's error line.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class ObexWithPeer : public peertest::WithPeer {
 protected:
  ObexWithPeer() : WithPeer("peer-obex") {}
};

TEST_F(ObexWithPeer, PyObexClientPutsAMegabyteAndGetsItBackFromOurServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"obex-server", {"--over", "rfcomm", "--scn", "5", "--target", "any", "--expect-closes", "2",
                                    "--until-ms", "200000"}},
           .peer = {"obex-client", {"--channel", "5", "--bytes", "1048576"}},
           .first = peertest::Side::kNode,
           .ready = "start_result",
           .ends = peertest::Side::kPeer,
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("start_result"), 0);
  EXPECT_EQ(b.Get("connect_plain"), "ConnectSuccess");
  EXPECT_EQ(b.Get("put"), "Success");
  EXPECT_EQ(b.Get("get"), "Success");
  EXPECT_EQ(b.GetInt("got_bytes"), 1048576);
  EXPECT_EQ(b.GetInt("got_same"), 1);
  EXPECT_EQ(b.Get("setpath"), "Success");
  EXPECT_EQ(b.Get("setpath_up"), "Success");
  EXPECT_EQ(b.Get("delete"), "Success");
  EXPECT_EQ(b.Get("disconnect"), "Success");
  EXPECT_EQ(b.Get("connect_target"), "ConnectSuccess");
  EXPECT_EQ(b.Get("disconnect_target"), "Success");
  EXPECT_EQ(a.GetInt("connects"), 2);
  EXPECT_EQ(a.Get("stored"), "big/1048576");
  EXPECT_EQ(a.Get("deleted"), "big");
  EXPECT_EQ(a.Get("setpaths"), "2/sub,3/");
  EXPECT_EQ(a.GetInt("disconnects"), 2);
}

// PyOBEX's client against our authenticating server, with digests the peer script computes itself:
// the first Connect gets a challenge of 16 digits, a wrong password a new challenge, the right
// one the connection. Before it, Bumble's SDP client reads the server's GOEP records (one over
// RFCOMM with the channel, one over L2CAP with the GOEP PSM attribute).
TEST_F(ObexWithPeer, PyObexClientAnswersOurServersChallenge) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"obex-server", {"--over", "both", "--scn", "5", "--target", "none", "--password", "1234",
                                    "--realm", "corvane", "--goep", "1", "--until-ms", "200000"}},
           .peer = {"obex-auth-client",
                    {"--channel", "5", "--password", "1234", "--wrong-password", "4321", "--sdp", "1"}},
           .first = peertest::Side::kNode,
           .ready = "start_result",
           .ends = peertest::Side::kPeer,
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.Get("first"), "Unauthorized");
  EXPECT_EQ(b.Get("nonce_1").size(), 16u);
  EXPECT_EQ(b.Get("nonce_1").find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(b.Get("wrong"), "Unauthorized");
  EXPECT_EQ(b.Get("nonce_2").size(), 16u);
  EXPECT_NE(b.Get("nonce_2"), b.Get("nonce_1"));
  EXPECT_EQ(b.Get("right"), "ConnectSuccess");
  EXPECT_EQ(b.Get("nonce_3"), "-");
  EXPECT_EQ(b.Get("disconnect"), "Success");
  EXPECT_EQ(a.GetInt("passwords"), 2);
  EXPECT_EQ(a.GetInt("connects"), 1);
  EXPECT_EQ(a.GetInt("disconnects"), 1);
  ASSERT_EQ(b.GetInt("goep_records"), 2);
  const std::string r = b.GetInt("goep_0_channel") != 0 ? "goep_0_" : "goep_1_";
  const std::string l = r == "goep_0_" ? "goep_1_" : "goep_0_";
  EXPECT_EQ(b.GetInt(r + "channel"), 5);
  EXPECT_EQ(b.Get(r + "psm"), "0");
  EXPECT_EQ(b.GetInt(l + "channel"), 0);
  EXPECT_EQ(b.Get(l + "psm"), "0x1005");
  for (const std::string& k : {r, l}) {
    EXPECT_EQ(b.Get(k + "name"), "OBEX Test Transfer");
    EXPECT_EQ(b.Get(k + "version"), "0x0103");
    EXPECT_EQ(b.Get(k + "browse"), "0x1002");
  }
}

TEST_F(ObexWithPeer, OurClientPutsGetsAndSetsThePathOnAPyObexServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"obex-client", {"--over", "rfcomm", "--scn", "5", "--start-ms", "0", "--steps",
                                    "connect;put:obj:30000;get:obj;setpath:2:sub;disconnect"}},
           .peer = {"obex-server", {"--channel", "5"}},
           .ready = "channel",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), "20") << "step " << i;
  EXPECT_EQ(a.GetInt("get_2_same"), 1);
  EXPECT_EQ(a.GetInt("closes"), 1);
  EXPECT_EQ(b.Get("connects"), "1");
  EXPECT_EQ(b.Get("puts"), "obj/30000");
  EXPECT_EQ(b.Get("gets"), "obj");
  EXPECT_EQ(b.Get("setpaths"), "2");
  EXPECT_EQ(b.Get("disconnects"), "1");
}

}  // namespace
