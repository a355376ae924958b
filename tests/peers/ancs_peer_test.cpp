// Our notification client (the ancs-client role of tests/services/phone/ancs_role.cpp) against an
// independent phone's notification service (Bumble, ancs_role.py), each on a btvirt controller,
// in real time: the exploration and the pairing the subscriptions ask for, both sources
// subscribed, the SMS the phone announces asked for and its reply reassembled into one record.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

using testsupport::Results;

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};

class AncsWithPeer : public peertest::WithPeer {
 protected:
  AncsWithPeer() : WithPeer("peer-ancs") {}
};

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

TEST_F(AncsWithPeer, OurClientSubscribesAsksForAnSmsAndReassemblesItsRecord) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ancs-client", {"--reports", "1", "--until-ms", "30000"}},
                               .peer = {"ancs-phone", {"--le", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("uuids_ok"), 1);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_NE(b.GetInt("compared"), -1);
  // The data source first, then the notification source.
  EXPECT_EQ(b.Get("cccd"), "DS,NS");
  // The notification's attributes (UID little-endian), then the app's display name.
  EXPECT_EQ(b.Get("cp"), "000d0c0b0a000164000264000364000405|01" + Hex("com.apple.MobileSMS") + "0000");
  EXPECT_EQ(a.Get("reports"), b.Get("expected"));
}

}  // namespace
