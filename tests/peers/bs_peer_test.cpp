// The hub's base-station link and command exchange (our node's bs-hub role,
// tests/services/basestation/bs_hub_role.cpp) against an independent first-generation base station
// (the Bumble peer's bs-gen1 role, bs_gen1_role.py), each on a btvirt controller, in real time: the
// station asks for security and is bonded, the identify record and the version queries get their
// answers, and the BLE firmware version is cached.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

using testsupport::Results;

class BsWithPeer : public peertest::WithPeer {
 protected:
  BsWithPeer() : WithPeer("peer-bs") {}
};

TEST_F(BsWithPeer, IdentifyAndVersionQueriesAgainstAnIndependentStation) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--sn", "0B0A0000", "--cmds", "identify"}},
           .peer = {"bs-gen1", {"--le", "1", "--name", "KOVABS1AB0A0B"}},
           .limits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("results"), "0");
  EXPECT_EQ(b.Get("writes"), "1501,1100,2001,1503");
  EXPECT_EQ(b.GetInt("reads"), 4);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(a.Get("fw"), "10203");
  EXPECT_EQ(a.GetInt("device_known"), 1);
}

// The power manager's requests: an identify that finds the station by a search, then wake-up-all,
// which wakes the station now cached as in use.
TEST_F(BsWithPeer, PowerManagementIdentifyAndWakeUpAllAgainstAnIndependentStation) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--cmds", "-", "--pm", "0201000B0A0000,020400FFFFFFFF"}},
           .peer = {"bs-gen1", {"--le", "1", "--name", "KOVABS1AB0A0B", "--links", "2"}},
           .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("pm"), "0,0");
  EXPECT_EQ(b.Get("writes"), "1501,1100,2001,1503,1202");
}

// The power manager's second-generation connect and disconnect against an independent station in
// each mode (Bumble's bs-gen2 role): in application mode the station shows its passkey and the hub,
// with a keyboard, enters the configured one; in DFU mode nothing is bonded.
TEST_F(BsWithPeer, SecondGenerationConnectInBothModesAgainstAnIndependentStation) {
  const std::string dfu = "dfu:01" + std::string(38, '0');
  struct Case {
    const char* mode;
    std::string printed;
    std::string writes;
    int reads;
    int paired;
  } cases[] = {
      {"app", "Connected App mode", "channel:01,power:01", 1, 1},
      {"dfu", "Connected Dfu mode", dfu, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    peertest::Ran ran;
    ASSERT_NO_FATAL_FAILURE(
        Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--cmds", "-", "--passkey", "123456", "--io-caps", "2", "--pm",
                                 "0208000D0C0B0A,0209000D0C0B0A"}},
             .peer = {"bs-gen2", {"--le", "1", "--mode", c.mode, "--passkey", "123456"}},
             .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
            &ran));
    const Results& a = ran.node;
    const Results& b = ran.peer;
    SCOPED_TRACE(ran.Trace());
    EXPECT_EQ(a.Get("pm"), "0,0");
    EXPECT_EQ(a.Get("printed").rfind(c.printed, 0), 0u) << a.Get("printed");
    EXPECT_NE(a.Get("printed").find("LHB-0A0B0C0D)|Disconnected"), std::string::npos) << a.Get("printed");
    EXPECT_EQ(b.Get("writes"), c.writes);
    EXPECT_EQ(b.GetInt("reads"), c.reads);
    EXPECT_EQ(b.GetInt("paired"), c.paired);
  }
}

}  // namespace
