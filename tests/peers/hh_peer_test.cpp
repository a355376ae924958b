// HID over GATT against an independent device: our BTA HID host in the stack node (hh-le) and the
// peer's HID service (hogp_role.py), each on a btvirt controller, in real time. The open with a
// security mask pairs (Secure Connections, just works), turns the input report's notifications
// on and reports the open over LE; the descriptor information carries the peer's PnP ids and
// Report Map; its notification reaches the application with the report id first.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};

class HhWithPeer : public peertest::WithPeer {
 protected:
  HhWithPeer() : WithPeer("peer-hh") {}
};

TEST_F(HhWithPeer, OurHostPairsOpensAndTakesThePeersNotification) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hh-le", {"--sec", "1", "--scpp", "0"}},
                               .peer = {"hogp-device", {"--le", "1"}},
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  ASSERT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(b.GetInt("encrypted"), 1);
  EXPECT_EQ(b.GetInt("subscribed"), 1);
  // Enable, the open over LE on handle 0x10 (no Scan Parameters), the descriptor, close, disable.
  EXPECT_EQ(a.Get("events"), "0:0|2:0:16:le:0|10|3:0:16|1:0");
  EXPECT_EQ(a.GetInt("vendor"), 0x1234);
  EXPECT_EQ(a.GetInt("product"), 0x5678);
  EXPECT_EQ(a.Get("dscp"), b.Get("report_map"));
  EXPECT_EQ(a.Get("reports"), "01" + b.Get("notified") + "/0");
  EXPECT_EQ(b.Get("proto_mode"), "01");  // report mode asked: nothing written
}

}  // namespace
