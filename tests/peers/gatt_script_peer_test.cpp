// The script's GATT client commands against an independent GATT server: byte-built script messages
// in our node with the sample UI (ui-gatt-script --glucose 1, tests/app/ui/gatt_script_ui_role.cpp)
// drive the script client against Bumble's glucose meter (ble-sensor,
// tests/peers/gatt_client_role.py), each on a btvirt controller, in real time.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};

class GattScriptWithPeer : public peertest::WithPeer {
 protected:
  GattScriptWithPeer() : WithPeer("peer-gatt-script") {}
};

TEST_F(GattScriptWithPeer, ScriptMessagesReadWriteTurnIndicationsOnAndConfirmTheMetersAnswer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run(
      {.node = {"ui-gatt-script", {"--glucose", "1"}}, .peer = {"ble-sensor", {"--le", "1"}}, .limits = kLimits},
      &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // Registered, opened, the search's end, the feature read, the configuration descriptor written,
  // then the request written and the meter's indication in either order, closed.
  const std::string reports = a.Get("reports");
  EXPECT_EQ(reports.rfind("0700:0,070c:0,", 0), 0u) << reports;
  const size_t descr = reports.find(",0707:0,0702:0,0705:0,");
  ASSERT_NE(descr, std::string::npos) << reports;
  const std::string after = reports.substr(descr + 22);
  EXPECT_TRUE(after == "0704:0,0709:-1,0715:0" || after == "0709:-1,0704:0,0715:0") << reports;
  EXPECT_EQ(b.Get("writes"), "2a52:0101");
  EXPECT_EQ(b.Get("racp_indicated"), "confirmed");
}

}  // namespace
