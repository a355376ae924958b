// The hub's second-generation link (the bs-hub role's power-management requests and budgeted open,
// bs_hub_role.cpp) against our stack as a second-generation base station (the bs2 role,
// bs2_role.cpp) on one simulated air, on hub time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

constexpr const char* kConnect = "0208000D0C0B0A";
constexpr const char* kDisconnect = "0209000D0C0B0A";

class Bsv2TwoStackTest : public ::testing::Test {
 protected:
  // Node 0 is the station, node 1 the hub.
  stacklink::RunResult Run(std::vector<std::string> station, std::vector<std::string> hub, int target = 0) {
    if (const char* t = std::getenv("BSV2_TRACE")) hub.insert(hub.end(), {"--trace", t});
    station.insert(station.begin(), {"--role", "bs2"});
    hub.insert(hub.begin(), {"--role", "bs-hub", "--prefix", "KOVABS1", "--cmds", "-", "--peer",
                             StackHarness::ControllerAddress(target)});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<stacklink::NodeSpec> nodes(2);
    nodes[0].args = station;
    nodes[1].args = hub;
    return harness.Run(nodes);
  }

  testsupport::TempFolder dir_{"bsv2-two-stack"};
};

std::string Connected(const char* mode) {
  return std::string("Connected ") + mode + " mode (" + StackHarness::ControllerAddress(0) + " LHB-0A0B0C0D)";
}

TEST_F(Bsv2TwoStackTest, ConnectAndDisconnectStartTheStationInItsMode) {
  const std::string dfu_write = "dfu:01" + std::string(38, '0');
  struct Case {
    const char* name;
    std::vector<std::string> station;
    std::vector<std::string> hub;
    const char* pm;
    std::string printed;
    std::string writes;
    int reads;
    int pairings;
  } cases[] = {
      {"application mode, passkey entry", {"--mode", "app", "--passkey", "123456"},
       {"--passkey", "123456", "--io-caps", "2"}, "0,0", Connected("App") + "|Disconnected",
       "channel:01,power:01", 1, 1},
      {"DFU mode bonds nothing", {"--mode", "dfu"}, {}, "0,0", Connected("Dfu") + "|Disconnected",
       "dfu-cccd:0300," + dfu_write, 0, 0},
      {"wrong passkey", {"--mode", "app", "--passkey", "123456"}, {"--passkey", "654321", "--io-caps", "2"}, "1,0",
       "Connect failed|Disconnected", "", 0, 0},
      // Bonded without being asked for the passkey: not taken (and its keys dropped), three times.
      {"station that never asks for the passkey", {"--mode", "app", "--just-works", "1"},
       {"--passkey", "123456", "--io-caps", "2"}, "1,0", "Connect failed|Disconnected", "", 0, -1},
      {"no passkey configured", {"--mode", "app", "--passkey", "123456"}, {"--io-caps", "2"}, "1,0",
       "Connect failed|Disconnected", "", 0, 0},
      {"channel point without its user description", {"--mode", "app", "--passkey", "123456", "--no-user-descr", "1"},
       {"--passkey", "123456", "--io-caps", "2"}, "1,0", "Connect failed|Disconnected", "", 0, 0},
      // The hub's bond completes before the link goes: the writes find no link.
      {"link dropped at the bond", {"--mode", "app", "--passkey", "123456", "--drop-on", "bond"},
       {"--passkey", "123456", "--io-caps", "2"}, "1,0", Connected("App") + "|Connect failed|Disconnected", "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> hub = c.hub;
    hub.insert(hub.end(), {"--pm", std::string(kConnect) + "," + kDisconnect});
    const stacklink::RunResult run = Run(c.station, hub);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("pm"), c.pm);
    EXPECT_EQ(h.Get("printed"), c.printed);
    EXPECT_EQ(s.Get("writes"), c.writes);
    EXPECT_EQ(s.GetInt("reads"), c.reads);
    if (c.pairings >= 0) EXPECT_EQ(s.GetInt("pairings"), c.pairings);
  }
}

TEST_F(Bsv2TwoStackTest, TheOpenRecordsTheStationsDatabaseInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> station;
    std::string table;
  } cases[] = {
      {"application mode", {"--mode", "app"},
       "1:1523,2:1524,3:2902,3:2901,2:1525,3:2901,1:FE59,2:0003,3:2902"},
      {"DFU mode", {"--mode", "dfu"}, "1:FE59,2:0001,3:2902,2:0002"},
      // Thirteen more services of 20 characteristics: the table ends at 256 entries, in the
      // twelfth.
      {"more than 256 attributes", {"--mode", "app", "--extra-services", "13"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stacklink::RunResult run = Run(c.station, {"--open-ms", "10000"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("hub:\n" + h.output);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.GetInt("open_status"), 0);
    // The stack's own GATT and GAP services come first.
    const std::string table = h.Get("table");
    if (c.table.empty()) {
      EXPECT_EQ(std::count(table.begin(), table.end(), ',') + 1, 256);
      EXPECT_NE(table.find(",1:A00B,"), std::string::npos);
      EXPECT_EQ(table.find("1:A00C"), std::string::npos);
      continue;
    }
    ASSERT_GE(table.size(), c.table.size());
    EXPECT_EQ(table.substr(table.size() - c.table.size()), c.table);
  }
}

// Opens that nobody answers (the hub talks to a controller no node uses): the tries end when no
// more than a second of the budget is left, and a budget of one second tries nothing.
TEST_F(Bsv2TwoStackTest, UnansweredOpensEndWithTheirBudget) {
  struct Case {
    const char* budget;
    int min_ms, max_ms;
  } cases[] = {{"5000", 4000, 4500}, {"1000", 0, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    const stacklink::RunResult run = Run({"--mode", "app"}, {"--open-ms", c.budget, "--open-search", "0"}, 2);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("hub:\n" + h.output);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.GetInt("open_status"), -1);
    EXPECT_GE(h.GetInt("open_ms"), c.min_ms);
    EXPECT_LE(h.GetInt("open_ms"), c.max_ms);
  }
}

}  // namespace
