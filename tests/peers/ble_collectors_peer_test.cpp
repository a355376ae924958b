// The LE demo collectors against an independent sensor: our node's engine with the running speed
// and glucose collectors (app-ble-collector, tests/app/ble/collectors_role.cpp) and Bumble's
// sensor (ble-sensor, tests/peers/gatt_client_role.py), each on a btvirt controller, in real time.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};

class BleCollectorsWithPeer : public peertest::WithPeer {
 protected:
  BleCollectorsWithPeer() : WithPeer("peer-ble-collectors") {}
};

TEST_F(BleCollectorsWithPeer, TheRunningSpeedMeasurementIsLoggedAndTheGlucoseAnswerConfirmed) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"app-ble-collector", {}}, .peer = {"ble-sensor", {"--le", "1"}}, .limits = kLimits}, &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("feature"), "0000");
  EXPECT_EQ(b.Get("writes"), "2a52:0101");
  EXPECT_EQ(a.Get("descr_writes"), "2a53:0,2a52:0");
  EXPECT_EQ(a.Get("notif"), "2a53:n:03000250780010270000,2a52:i:06000101");
  EXPECT_EQ(a.GetInt("racp_cfg"), 2);
  EXPECT_EQ(b.Get("racp_indicated"), "confirmed");
  // The nine lines of the log's record (the last two empty).
  EXPECT_EQ(a.Get("log"),
            "Raw Data len: 10  [ 03 00 02 50 78 00 10 27 00 00 ]|Flag: [0x03] Instantaneous Stride Length Present |"
            "Total Distance Present |Instantaneous Speed Reading: 512 |Instantaneous Cadence Reading: 80/min |"
            "Instantaneous Stride Length: 120/Centimeter |Total Distance: 10000/Centimeter |||");
}

}  // namespace
