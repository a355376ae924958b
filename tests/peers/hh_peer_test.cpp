// Our BTA HID host in the stack node against independent HID devices, each on a btvirt
// controller, in real time.
// - HID over GATT (hh-le against hogp_role.py): the open with a security mask pairs (Secure
//   Connections, just works), turns the input report's notifications on and reports the open over
//   LE; the descriptor information carries the peer's PnP ids and Report Map; its notification
//   reaches the application with the report id first.
// - Long writes to our HID device over LE (hogp-server against hogp_role.py's hogp-long-writer):
//   a Report takes a value of three prepared parts and reads back whole; the Battery Level's
//   configuration refuses a prepared write, and the link goes on answering after both.
// - HID over L2CAP (hh against hid_role.py): the peer has no Device ID record; its HID record is
//   read as it serves it, both channels open, its input report and its answer to GET_REPORT
//   arrive as sent, SET_PROTOCOL boot reaches it, and the host closes.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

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

TEST_F(HhWithPeer, ThePeersLongWritesToOurHidDeviceAreExecutedOrRefusedAndAnswered) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hogp-server", {"--notify", "0"}},
                               .peer = {"hogp-long-writer", {"--le", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "advertising",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  const std::string value = b.Get("long_value");
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(b.Get("report_write"), "ok");
  EXPECT_EQ(b.Get("report_read"), value);
  EXPECT_EQ(a.Get("writes"), "report-out:" + value);  // executed once, whole
  EXPECT_EQ(b.Get("battery_write"), "err:06");     // request not supported
  EXPECT_EQ(b.Get("battery_read"), "0000");
  EXPECT_EQ(b.GetInt("le_down_reason"), 0x13);     // the peer ended the link itself
}

TEST_F(HhWithPeer, OurClassicHostOpensThePeersKeyboardAndTakesItsReports) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"hh", {"--start-ms", "0", "--reports", "1", "--get-report-size", "20",
                                               "--proto", "1"}},
                               .peer = {"hid-device", {}},
                               .ready = "record",
                               .limits = kLimits},
                              &ran));
  const testsupport::Results& a = ran.node;
  const testsupport::Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // Enable, open on handle 0, GET_REPORT answered with the id and 8 bytes, SET_PROTOCOL, the
  // descriptor, close, disable.
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|4:0:0/9|7:0:0|10|3:0:0|1:0");
  EXPECT_EQ(a.Get("reports"), b.Get("report") + "/0");
  EXPECT_EQ(b.Get("get_report"), "1:1:20");  // input, id 1, the size asked
  EXPECT_EQ(b.Get("protocol"), "boot");
  EXPECT_EQ(a.GetInt("vendor"), 0xFFFF);  // no Device ID record
  EXPECT_EQ(a.Get("dscp"), b.Get("descriptor"));
  EXPECT_EQ(a.GetInt("ctry_code"), b.GetInt("country_code"));
  EXPECT_EQ(a.GetInt("sup_tout"), 0x0C80);
  // Keyboard (0x40), app 2; virtual cable, reconnect initiate, battery power, remote wake, the
  // supervision time-out and both SSR values, not normally connectable.
  EXPECT_EQ(a.Get("opened"), "40:01f5:2");
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
