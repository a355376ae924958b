// The pairing service (our node's pairing-service role, its pipe client in the node) against an
// independent host's phone (Bumble's pairing-phone role), both on btvirt, our node on the real
// clock: the scan lists the phone with its name, the pairing returns a comparison value (btvirt's
// controllers may all show the same one: the signalling is what is checked), the confirmation
// bonds and the outcome reads success.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};

class PairingWithPeer : public peertest::WithPeer {
 protected:
  PairingWithPeer() : WithPeer("peer-pairing") {}
};

// "Pixie" as a scan slot's name: length + 1, 0, the characters, 0.
constexpr char kNameInSlot[] = "0600506978696500";

TEST_F(PairingWithPeer, ThePhoneIsListedPairedAndBonded) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"pairing-service", {"--scan", "1", "--scan-again-ms", "12000", "--pair", "1", "--link-first", "1"}},
                               .peer = {"pairing-phone", {"--name", "Pixie"}},
                               .ready = "discoverable",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // The phone is in the list with its name; btvirt may add other listeners' phones.
  const std::string scan = a.Get("scan2");
  ASSERT_GE(scan.size(), 2u + 2 * 64) << scan;
  EXPECT_NE(scan.substr(0, 2), "00");
  EXPECT_EQ(scan.substr(2, sizeof kNameInSlot - 1), kNameInSlot) << scan;
  EXPECT_EQ(a.Get("pairing").substr(0, 2), "01");
  EXPECT_EQ(a.Get("confirm"), "01");
  EXPECT_EQ(a.Get("auth"), "0101");
  EXPECT_EQ(a.Get("key_stored"), "1");
  EXPECT_EQ(b.GetInt("link_key"), 1);
  EXPECT_GE(b.GetInt("compared"), 0);
}

}  // namespace
