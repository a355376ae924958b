// The hub's base-station link and command exchange (the bs-hub role, bs_hub_role.cpp) against our
// stack as a first-generation base station (the bs1 role, bs1_role.cpp) on one simulated air, on
// hub time: scan, connection, bond, the command records and their answers, and the faults of a
// station that stays silent or drops the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

constexpr const char* kPrefix = "KOVABS1";
constexpr const char* kName = "KOVABS1AB0A0B";

class BsTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 is the station, node 1 the hub; the hub talks to `target` (the station's controller).
  stacklink::RunResult Run(std::vector<std::string> station, std::vector<std::string> hub, int target = 0) {
    station.insert(station.begin(), {"--role", "bs1", "--name", kName});
    hub.insert(hub.begin(),
               {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(target)});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<stacklink::NodeSpec> nodes(2);
    nodes[0].args = station;
    nodes[1].args = hub;
    return harness.Run(nodes);
  }

  testsupport::TempFolder dir_{"bs-two-stack"};
};

TEST_F(BsTwoStackTest, ScanIdentifyAndVersionQueriesOverTheAir) {
  const stacklink::RunResult run = Run({}, {"--scan", "1", "--cmds", "identify,identify"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  const NodeResult& h = run.nodes[1];
  SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
  stacklink::ExpectCleanEnd(s);
  stacklink::ExpectCleanEnd(h);
  EXPECT_EQ(h.Get("scanned"), StackHarness::ControllerAddress(0) + "=0A0B");
  EXPECT_EQ(h.Get("results"), "0,0");
  // The first connection asks for the hardware version, the timer, identifies and asks for the
  // BLE firmware version; the second one finds both versions known.
  EXPECT_EQ(s.Get("writes"), "1501,1100,2001,1503,1100,2001");
  EXPECT_EQ(h.Get("fw"), "10203");
  // Bonded once: the second connection encrypts with the stored key, which stays the same.
  const std::string keys = h.Get("keys");
  ASSERT_EQ(keys.size(), 17u) << keys;
  EXPECT_EQ(keys.substr(0, 8), keys.substr(9));
  EXPECT_EQ(h.GetInt("device_known"), 1);
}

// One exchange per case: what the station answers (or does not) and what the hub makes of it.
struct ExchangeCase {
  const char* name;
  std::vector<std::string> station;
  std::string cmds;
  int target;             // controller the hub talks to: 0 the station, 2 nobody
  const char* results;    // BsLhbCommand per command
  const char* writes;     // records the station saw
  int device_known;       // the station's device record afterwards
  int min_ms, max_ms;     // the first command's time (max 0: not looked at)
};

TEST_F(BsTwoStackTest, AnswersAndFaultsGiveTheProcedureResults) {
  const ExchangeCase cases[] = {
      // Three tries of an open (3000 ms) and its cancel (500 ms each).
      {"silent address", {}, "identify", 2, "6", "", 0, 10500, 11000},
      {"wrong serial", {"--status", "20=81"}, "identify", 0, "10", "1501,1100,2001", 1, 0, 0},
      {"busy three times", {"--status", "12=84"}, "never", 0, "4", "1501,1200,1501,1200,1501,1200", 1, 0, 0},
      // Refused before any command record.
      {"hardware too old", {"--hw", "202"}, "extend", 0, "4", "1501", 1, 0, 0},
      {"wake-up, extend", {}, "wake,extend", 0, "0,0", "1501,1202,1503,1501,1201", 1, 0, 0},
      // An unanswered write forgets the station after its 3500 ms; an unanswered read does not.
      {"write never answered", {"--mute", "20"}, "identify", 0, "4", "1501,1100,2001", 0, 3500, 4500},
      {"read never answered", {"--mute-read", "20"}, "identify", 0, "4", "1501,1100,2001", 1, 3500, 4500},
      // The write fails at once with the link: the station is forgotten without a wait.
      {"link dropped", {"--drop", "20"}, "identify", 0, "4", "1501,1100,2001", 0, 0, 1000},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const stacklink::RunResult run = Run(c.station, {"--cmds", c.cmds}, c.target);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("results"), c.results);
    EXPECT_EQ(s.Get("writes"), c.writes);
    EXPECT_EQ(h.GetInt("device_known"), c.device_known);
    const int ms = std::stoi(h.Get("elapsed_ms"));
    EXPECT_GE(ms, c.min_ms);
    if (c.max_ms > 0) {
      EXPECT_LE(ms, c.max_ms);
    }
  }
}

}  // namespace
