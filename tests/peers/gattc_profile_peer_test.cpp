// The GATT client profile engine against an independent server: our node's engine (app-gattc,
// tests/app/gatt/gattc_profile_role.cpp) walks the peer's GATT server (gatt-engine-server,
// gatt_role.py), each on a btvirt controller, in real time.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};

class GattcProfileWithPeer : public peertest::WithPeer {
 protected:
  GattcProfileWithPeer() : WithPeer("peer-gattc-profile") {}
};

TEST_F(GattcProfileWithPeer, TheEngineWalksThePeerWithNineSearchesAndRoutesWhatItHas) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run(
      {.node = {"app-gattc", {"--act", "walk"}}, .peer = {"gatt-engine-server", {"--le", "1"}}, .limits = kLimits},
      &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("searches"), "all,1803,1804,1802,00D0,0000,CB00,386F,D124");
  // The absent services' searches complete too: nine completions in all.
  EXPECT_EQ(a.GetInt("search_cmpl"), 9);
  EXPECT_EQ(a.Get("explored"), "ancs:1,ll:2,ruxs:1,tx:2");
  EXPECT_EQ(a.Get("ancs_writes"), "0");
  EXPECT_EQ(b.Get("writes"), "01");
}

}  // namespace
