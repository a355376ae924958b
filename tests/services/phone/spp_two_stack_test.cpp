// The serial-port bridge (A, the stack node's hfp-service role with --spp: the service with its
// bridge, and a local client on the bridge's loopback ports) against our stack as the phone (B,
// the phone role: the audio gateway and a serial-port server playing the companion), on one
// simulated air with hub time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

constexpr char kOpened[] = "CMD=BT_HFP_OPEN_RES;KEY=1";
constexpr char kClosed[] = "CMD=BT_HFP_OPEN_RES;KEY=0";
constexpr int kAgCloseEvt = 3;

class SppTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> phone_opts, std::vector<std::string> service_opts) {
    std::vector<std::string> b = {"--role", "phone", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), phone_opts.begin(), phone_opts.end());
    a.insert(a.end(), service_opts.begin(), service_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                        stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  }
  static bool HasEvent(const std::string& list, int event) {
    return ("," + list + ",").find("," + std::to_string(event) + ",") != std::string::npos;
  }
  static std::string FolderName() {
    return std::string("spp-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

// Enable, open, a write each way, the queries and the close, as a client sees them.
TEST_F(SppTwoStackTest, TheMainRoadAndTheQueries) {
  const auto run = Run({"--end-ms", "20000"},
                       {"--spp", "query,settings,enable,open,write:hello,wait:300,query,open,unpair,close,query",
                        "--end-ms", "22000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("spp_answers"), "14|-|-|-|-|-|13|-|0F|-|14");
  // Settings before an enable have no connection to go to; then enable, open, the phone's
  // answer, the open of a connected link at once, and the close.
  EXPECT_EQ(a.Get("spp_notify"), "01" "04" "09" + Hex("world") + "04" "07");
  EXPECT_EQ(b.Get("spp_opens"), "1");
  EXPECT_EQ(b.Get("spp_closes"), "1");
  // The phone got the write and the 42-byte unpair query.
  EXPECT_EQ(b.Get("spp_rx_blocks"), "5,42");
  EXPECT_EQ(b.Get("spp_rx").substr(0, 13), "hello6N110000");
  // The bridge's close of its link closes the hands-free link too.
  EXPECT_TRUE(HasEvent(b.Get("events"), kAgCloseEvt));
  EXPECT_EQ(a.Get("sender"), std::string(kOpened) + "|" + kClosed + "|<gone>");
}

// Without the hands-free link nothing opens: OPEN answers 05 at once on the notification
// connection, PAIRCONNECT 0D on its command connection.
TEST_F(SppTwoStackTest, NoOpenWithoutTheHandsFreeLink) {
  const auto run = Run({"--end-ms", "12000"}, {"--open", "0", "--spp", "enable,open,pairconnect,query", "--end-ms", "10000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("spp_answers"), "-|-|0D|14");
  EXPECT_EQ(a.Get("spp_notify"), "0105");
  EXPECT_EQ(b.Get("spp_opens"), "0");
}

// A second ENABLE takes a new notification connection and leaves the phone's link as it was: the
// link stays open, and the phone's first close comes with the service's own stop at 10 s. Settings
// asked for before the phone sent any arrive on the new connection as 11 and the 101-byte default
// frame.
TEST_F(SppTwoStackTest, ASecondEnableKeepsTheLinkOpen) {
  const auto run =
      Run({"--end-ms", "12000"}, {"--spp", "enable,open,enable,query,settings,wait:500", "--end-ms", "10000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("spp_answers"), "-|-|-|13|-|-");
  const std::string notify = a.Get("spp_notify");
  ASSERT_EQ(notify.size(), 2 * (3 + 1 + 101));
  EXPECT_EQ(notify.substr(0, 16), "0104" "01" "11" + Hex("6N11"));
  EXPECT_EQ(notify.substr(notify.size() - 8), Hex("6N11"));
  EXPECT_EQ(b.Get("spp_opens"), "1");
  EXPECT_GE(b.GetInt("spp_close_ms"), 10000);
}

// The phone's blocks reach the client whole, up to the largest frame the link takes (330 bytes:
// the 339-byte limit of a message lies beyond it, see spp_bridge_test.cpp); a 700-byte write
// reaches the phone in chunks of 310, 310 and 80 bytes.
TEST_F(SppTwoStackTest, BlocksEachWay) {
  const auto run = Run({"--end-ms", "16000"},
                       {"--spp", "enable,open,write:send330,bytes:700,wait:500", "--end-ms", "14000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("spp_notify"), "0104" "09" + Hex(std::string(330, 'p')));
  EXPECT_EQ(b.Get("spp_rx_blocks"), "7,310,310,80");
}

// With "SPP_LOOPBACK" the bridge's link echoes what the phone sends, and the client hears none of
// it: the phone gets its greeting back.
TEST_F(SppTwoStackTest, LoopBackEchoesToThePhone) {
  const auto run = Run({"--spp-greet", "1", "--end-ms", "16000"},
                       {"--spp", "enable,open,wait:500", "--spp-loopback", "1", "--end-ms", "14000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("spp_notify"), "0104");
  EXPECT_EQ(b.Get("spp_rx"), "hi");
}

// What drops the links: the companion's disconnect frame, the phone closing its serial port, and
// the control pipe's phone disconnect each leave neither the serial nor the hands-free link up;
// a disconnect frame in two blocks is forwarded as two messages and drops nothing; the
// companion's auto-reconnect-disable frame switches the setting.
TEST_F(SppTwoStackTest, WhatDropsThePhonesLinks) {
  const std::string frame = "6N110000" + std::string("\x00\x00\x00\x37", 4) +
                            R"({"msg_type":"bsp","metadata":[{"action":"disconnect"}]})" + "6N11";
  struct Case {
    const char* name;
    std::string script;
    std::string notify;
    bool dropped;
    std::string auto_reconnect;
  };
  const Case cases[] = {
      {"disconnect frame", "enable,open,write:disconnect,wait:1000", "0104" "09" + Hex(frame), true, "1"},
      {"split frame", "enable,open,write:split,wait:1000",
       "0104" "09" + Hex(frame.substr(0, 30)) + "09" + Hex(frame.substr(30)), false, "1"},
      {"phone closes", "enable,open,write:close,wait:1000", "0104", true, "1"},
      {"control pipe", "enable,open,disconnect-phone,wait:1000", "0104", true, "1"},
      {"auto-reconnect off", "enable,open,write:off,wait:1000",
       "0104" "09" + Hex("6N110000" + std::string("\x00\x00\x00\x39", 4) +
                         R"({"metadata":{"enable":false},"msg_type":"auto_reconnect"})" + "6N11"),
       false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone outlives the service: what drops a link is the case's own doing.
    const auto run = Run({"--end-ms", "16000"}, {"--spp", c.script, "--end-ms", "14000"});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(a.Get("spp_notify"), c.notify);
    EXPECT_EQ(a.Get("spp_auto_reconnect"), c.auto_reconnect);
    // The serial link went before the service's own stop at 14 s, and the hands-free client
    // heard of the hands-free link's drop. (The bridge's socket threads run on real time while
    // the client's steps move hub time, so on a busy machine the case's action comes seconds
    // later on hub time than on an idle one: the stop is the bound, not an earlier moment.)
    const long long close_ms = std::stoll(b.Get("spp_close_ms"));
    EXPECT_EQ(close_ms >= 0 && close_ms < 14000, c.dropped) << close_ms;
    EXPECT_EQ(a.Get("report"), c.dropped ? std::string(kClosed) + "|<gone>" : "");
  }
}

// The control pipe's phone disconnect, and the pairing pipe's unpair, with the phone's hands-free,
// serial (bridge open) and notification (LE) links all up at once: the phone sees each of the
// three drop soon after; the unpair also answers 00 with the phone's record gone.
TEST_F(SppTwoStackTest, DisconnectPhoneAndUnpairDropAllThreeLinks) {
  struct Case {
    const char* step;
    const char* at_key;
  };
  const Case cases[] = {{"disconnect-phone", "disconnect_phone_at"}, {"bt-unpair", "bt_unpair_at"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const auto run = Run({"--ancs", "1", "--name", "Ann's phone", "--end-ms", "60000"},
                         {"--ancs", "1", "--spp", std::string("enable,open,") + c.step + ",wait:1000", "--end-ms", "50000"});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    ASSERT_EQ(a.Get("ancs_open"), "1");
    EXPECT_EQ(a.Get("spp_notify"), "0104");
    EXPECT_EQ(b.Get("spp_opens"), "1");
    const long long at = a.GetInt(c.at_key);
    ASSERT_GT(at, 0);
    // Each link up until the step, and down within 5 s of hub time of it (the service's own
    // stop comes at 50 s).
    for (const char* key : {"close_ms", "spp_close_ms", "le_disconnect_ms"}) {
      SCOPED_TRACE(key);
      const long long dropped = b.GetInt(key);
      EXPECT_GE(dropped, at);
      EXPECT_LT(dropped, at + 5000);
    }
    EXPECT_EQ(a.Get("report"), std::string(kClosed) + "|<gone>");
    if (std::string(c.step) == "bt-unpair") {
      EXPECT_EQ(a.Get("bt_unpair"), "00");
      EXPECT_EQ(a.GetInt("record_after_unpair"), 0);
      EXPECT_EQ(a.GetInt("links_after_unpair"), 0);
      EXPECT_LT(a.GetInt("bt_unpair_done_at") - at, 10000);
    }
  }
}

}  // namespace
