// Our BTA GATT client against an independent GATT server: our stack node (gattc-independent,
// tests/bta/gatt/gattc_role.cpp) and the Bumble peer (gattc_role.py), each on a btvirt controller,
// in real time. The search lists the peer's services in handle order, two characteristics of one
// UUID get instances 0 and 1, a read and a write by id reach the attributes the peer names, the
// subscription the peer reports brings its notification, and its indication completes only once
// our application has confirmed it.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr int kConfirmDelayMs = 1500;

using testsupport::Results;

class GattcWithPeer : public peertest::WithPeer {
 protected:
  GattcWithPeer() : WithPeer("peer-gattc") {}
};

TEST_F(GattcWithPeer, SearchReadWriteNotifyAndConfirmByIdAgainstThePeersServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"gattc-independent", {"--confirm-delay-ms", std::to_string(kConfirmDelayMs)}},
           .peer = {"gattc-target", {"--le", "1"}},
           .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("reg_status"), 0);
  EXPECT_EQ(a.Get("open"), "0 2");
  // GAP, GATT and the test service, in handle order, as the peer lists them.
  EXPECT_EQ(a.Get("services"), b.Get("services"));
  EXPECT_EQ(a.Get("services"), "1800/0,1801/0,ffd0/0");
  EXPECT_EQ(a.GetInt("search_status"), 0);
  EXPECT_EQ(a.Get("chars"), "ffd1/0,ffd1/1");
  EXPECT_EQ(a.Get("read"), "0 ffd1/0 first");
  EXPECT_EQ(a.GetInt("write_status"), 0);
  EXPECT_EQ(b.Get("written"), b.Get("second_handle") + ":c0ffee");
  EXPECT_EQ(a.GetInt("notif_reg_status"), 0);
  EXPECT_EQ(a.GetInt("write_descr_status"), 0);
  EXPECT_EQ(b.GetInt("subscribed"), 1);
  EXPECT_EQ(a.Get("notif"), "ffd1/1:1:1122,ffd1/1:0:33");
  // The peer's indication waited for our confirmation.
  EXPECT_GE(b.GetInt("indicate_ms"), kConfirmDelayMs - 200);
  EXPECT_EQ(a.GetInt("close_reason"), 22);
  EXPECT_EQ(b.GetInt("le_up"), 1);
}

}  // namespace
