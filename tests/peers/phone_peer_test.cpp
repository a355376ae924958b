// The hands-free service (our node's hfp-service role, its pipe clients in the node) against an
// independent host's phone (Bumble's audio gateway, the phone role), both on btvirt, our node on
// the real clock: what the pipe clients hear of the open, a ringing call with the caller's number,
// the answer, a dial, a hang-up and the close, and what the phone received; a call rung, answered
// and ended on the phone itself.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};

std::string WithoutLetGo(std::string messages) {
  const std::string gone = "|<gone>";
  if (messages.size() >= gone.size() && messages.compare(messages.size() - gone.size(), gone.size(), gone) == 0) {
    messages.resize(messages.size() - gone.size());
  }
  return messages;
}

class PhoneWithPeer : public peertest::WithPeer {
 protected:
  PhoneWithPeer() : WithPeer("peer-phone") {}
};

TEST_F(PhoneWithPeer, TheServiceOpensAnswersDialsHangsUpAndCloses) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hfp-service", {"--answer", "1", "--dial", "1", "--hangup", "1",
                                                        "--close-ms", "8000", "--end-ms", "12000"}},
                               .peer = {"phone", {"--call", "1"}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("slc_complete"), 1);
  EXPECT_EQ(b.GetInt("answered"), 1);
  EXPECT_EQ(b.Get("dial"), "0246;");
  EXPECT_EQ(b.GetInt("hung_up"), 1);
  // On the real clock the service may still be giving the client its time to read when the node
  // reports: whether it was let go yet ("<gone>") is not asked here.
  EXPECT_EQ(WithoutLetGo(a.Get("sender")),
            "CMD=BT_HFP_OPEN_RES;KEY=1|CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME="
            "|CMD=BT_HFP_CALL_STATUS_RES;KEY=1|CMD=BT_HFP_CALL_STATUS_RES;KEY=0|CMD=BT_HFP_OPEN_RES;KEY=0");
  EXPECT_EQ(WithoutLetGo(a.Get("report")), "CMD=BT_HFP_OPEN_RES;KEY=0");
}

TEST_F(PhoneWithPeer, ACallOnThePhoneItselfReachesTheSenderAsItsNumberThenActiveThenEnded) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hfp-service", {"--close-ms", "8000", "--end-ms", "12000"}},
                               .peer = {"phone", {"--call-on-phone", "1"}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(ran.peer.GetInt("call_ended"), 1);
  EXPECT_EQ(WithoutLetGo(a.Get("sender")),
            "CMD=BT_HFP_OPEN_RES;KEY=1|CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME="
            "|CMD=BT_HFP_CALL_STATUS_RES;KEY=1|CMD=BT_HFP_CALL_STATUS_RES;KEY=0|CMD=BT_HFP_OPEN_RES;KEY=0");
}

// The control pipe's phone disconnect drops the hands-free link of an independent phone.
TEST_F(PhoneWithPeer, DisconnectPhoneClosesTheHandsFreeLink) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hfp-service", {"--disconnect-phone-ms", "4000", "--end-ms", "9000"}},
                               .peer = {"phone", {"--until-closed", "1"}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(ran.peer.GetInt("slc_complete"), 1);
  EXPECT_EQ(ran.peer.GetInt("closed"), 1);
  EXPECT_EQ(ran.peer.GetInt("link_down"), 1);
  EXPECT_EQ(WithoutLetGo(ran.node.Get("sender")), "CMD=BT_HFP_OPEN_RES;KEY=1|CMD=BT_HFP_OPEN_RES;KEY=0");
}

// The serial-port bridge against an independent phone's serial port, with its hands-free link up:
// the bridge opens it, 10 kB go each way intact (ours in WRITE messages, the phone's back in READ
// messages), and the bridge's close also takes the hands-free link.
TEST_F(PhoneWithPeer, TheBridgeMovesTenKilobytesEachWayThroughThePhonesSerialPort) {
  const std::string bytes = "10240";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hfp-service", {"--spp", "enable,open,stream:" + bytes + ",wait:3000,close",
                                                        "--spp-peer-bytes", bytes, "--end-ms", "20000"}},
                               .peer = {"phone", {"--until-closed", "1", "--spp", "1", "--bytes", bytes,
                                                  "--peer-bytes", bytes}},
                               .ready = "channel",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("slc_complete"), 1);
  EXPECT_EQ(b.GetInt("sent"), 10240);
  EXPECT_EQ(b.GetInt("rx_bytes"), 10240);
  EXPECT_EQ(b.GetInt("bad_bytes"), 0);
  EXPECT_EQ(a.GetInt("spp_rx_bytes"), 10240);
  EXPECT_EQ(a.GetInt("spp_bad_bytes"), 0);
  const std::string notify = a.Get("spp_notify");
  EXPECT_EQ(notify.substr(0, 4), "0104");
  EXPECT_EQ(notify.substr(notify.size() - 2), "07");
  EXPECT_EQ(b.GetInt("spp_closed"), 1);
  EXPECT_EQ(b.GetInt("closed"), 1);
}

}  // namespace
