// The "::LHB::" command lines against our stack as second-generation stations (the bs2 role,
// bs2_role.cpp) on one simulated air, on hub time: the bsv2-lines node (bsv2_lines_role.cpp) sends
// the lines and records the report lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

std::string Addr(int n) {
  std::string a = StackHarness::ControllerAddress(n);
  std::string out;
  for (char c : a) {
    if (c != ':') out += c;
  }
  return out;
}

class Bsv2LinesAirTest : public ::testing::Test {
 protected:
  // The stations are nodes 0..n-1, the node sending the lines the last one.
  stacklink::RunResult Run(const std::vector<stacklink::NodeSpec>& stations, const std::vector<std::string>& lines,
                           std::vector<std::string> hub_args = {}) {
    std::string joined;
    for (const std::string& l : lines) joined += (joined.empty() ? "" : "|") + l;
    std::vector<stacklink::NodeSpec> nodes = stations;
    hub_args.insert(hub_args.begin(), {"--role", "bsv2-lines", "--lines", joined});
    nodes.push_back(stacklink::NodeSpec{hub_args});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run(nodes);
  }
  static stacklink::NodeSpec Station(const std::string& sn, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--role", "bs2", "--mode", "app", "--sn", sn, "--end-ms", "120000"};
    args.insert(args.end(), more.begin(), more.end());
    return stacklink::NodeSpec{args};
  }
  static std::vector<std::string> Report(const NodeResult& hub) {
    std::vector<std::string> out;
    const std::string all = hub.Get("report");
    size_t from = 0;
    while (from <= all.size() && !all.empty()) {
      const size_t bar = all.find('|', from);
      out.push_back(all.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    return out;
  }

  testsupport::TempFolder dir_{"bsv2-lines-air"};
};

TEST_F(Bsv2LinesAirTest, ScanListsTheStationsThenAnswersOnce) {
  const stacklink::RunResult run = Run(
      {Station("0D0C0B0A"), Station("0E0C0B0A"), Station("0F0C0B0A"),
       stacklink::NodeSpec{{"--role", "le-advertiser", "--name", "Other", "--advertise-ms", "30000"}}},
      {"::LHB::0001 SCAN -T 01", "::LHB::0002 SCAN -T 01 -NAME \"LHB-\""});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& h = run.nodes.back();
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  const std::vector<std::string> report = Report(h);
  std::vector<std::string> first, second;
  int results = 0;
  for (const std::string& l : report) {
    if (l.rfind("::LHB::0001 ADDR:", 0) == 0) first.push_back(l);
    if (l.rfind("::LHB::0002 ADDR:", 0) == 0) second.push_back(l);
    if (l.find("RET:") != std::string::npos) ++results;
  }
  // Every advertiser at least once; the filter keeps the stations alone. The stack's LE search
  // ends within the slice, so the time left runs a second one that may list them again.
  EXPECT_GE(first.size(), 4u);
  EXPECT_GE(second.size(), 3u);
  EXPECT_NE(std::find_if(first.begin(), first.end(),
                         [](const std::string& l) { return l.find("NAME:\"Other\" RSSI:") != std::string::npos; }),
            first.end());
  EXPECT_EQ(results, 2);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), "::LHB::0002 RET:00");
  bool seen[3] = {};
  for (const std::string& l : second) {
    for (int i = 0; i < 3; ++i) {
      if (l.rfind("::LHB::0002 ADDR:" + Addr(i) + " NAME:\"LHB-0A0B0C0" + "DEF"[i] + "\" RSSI:", 0) == 0) seen[i] = true;
    }
    // The station's manufacturer data (its maker and serial), then the raw data.
    EXPECT_NE(l.find(" MFG:\"5900"), std::string::npos) << l;
    EXPECT_NE(l.find(" RAW:\""), std::string::npos) << l;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  for (const std::string& l : second) EXPECT_EQ(l.find("Other"), std::string::npos) << l;
}

// The station's database after the stack's own two services: the application service (7..C: the
// channel point 8 with its 0x2902 at 9 and 0x2901, the power point B with its 0x2901) and 0xFE59
// (D..F).
TEST_F(Bsv2LinesAirTest, MainRoadConnectListReadWriteNotifyDisconnect) {
  const std::string a = Addr(0);
  const stacklink::RunResult run = Run({Station("0D0C0B0A")},
                                       {"::LHB::0002 CONNECT -NAME \"LHB-0A0B0C0D\" -T 0C",
                                        "::LHB::0003 SERVICES",
                                        "::LHB::0004 SERVICES -S 8 -E E",
                                        "::LHB::0005 SERVICES -U16 fe59",
                                        "::LHB::0006 SERVICES -U16 FE59",
                                        "::LHB::0007 CHARS -U128 000015241212EFDE1523785FEABCD124",
                                        "::LHB::0008 DESCS -U16 2901",
                                        "::LHB::0009 READ -H 0008",
                                        "::LHB::000A WRITE_W_RESP -H 0008 0304",
                                        "::LHB::000B WRITE_W_RESP -H 0009 0100",
                                        "+500",
                                        "::LHB::000C WRITE_WO_RESP -H 000B 01",
                                        "::LHB::000D WRITE_W_RESP -H 0007 01",
                                        "::LHB::000E DISCONNECT",
                                        "::LHB::000F READ -H 0008"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  const NodeResult& h = run.nodes.back();
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  // The notification comes while the write's answer is on its way: its place among the lines is
  // the threads' affair, so it is looked for on its own.
  std::vector<std::string> report = Report(h);
  const std::string notification = "::LHB::0000 HANDLE:0008 0102";
  EXPECT_EQ(std::count(report.begin(), report.end(), notification), 1);
  report.erase(std::remove(report.begin(), report.end(), notification), report.end());
  const std::vector<std::string> expected = {
      "::LHB::0002 MTU:17",
      "::LHB::0002 RET:00",
      "::LHB::0003 UUID16:1801 HANDLE:0000-0001",
      "::LHB::0003 UUID16:1800 HANDLE:0002-0006",
      "::LHB::0003 UUID128:000015231212EFDE1523785FEABCD124 HANDLE:0007-000C",
      "::LHB::0003 UUID16:FE59 HANDLE:000D-000F",
      "::LHB::0003 RET:00",
      // Entries 8..C belong to a service that starts before the range.
      "::LHB::0004 UUID16:FE59 HANDLE:000D-000E",
      "::LHB::0004 RET:00",
      "::LHB::0005 RET:00",
      "::LHB::0006 UUID16:FE59 HANDLE:000D-000F",
      "::LHB::0006 RET:00",
      "::LHB::0007 UUID128:000015241212EFDE1523785FEABCD124 HANDLE:0008",
      "::LHB::0007 RET:00",
      "::LHB::0008 UUID16:2901 HANDLE:000A",
      "::LHB::0008 UUID16:2901 HANDLE:000C",
      "::LHB::0008 RET:00",
      "::LHB::0009 A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3",
      "::LHB::0009 RET:00",
      "::LHB::000A RET:00",
      "::LHB::000B RET:00",
      "::LHB::000D RET:01",
      "::LHB::0000 CONNECTION_LOST ADDR:" + a,
      "::LHB::000E RET:00",
      // The table went with the link.
      "::LHB::000F RET:01",
  };
  EXPECT_EQ(report, expected);
  EXPECT_EQ(h.Get("listed"), "");
  EXPECT_EQ(s.Get("writes"), "channel:0304,channel-cccd:0100,power:01");
}

TEST_F(Bsv2LinesAirTest, ResetDropsEveryListedStation) {
  const stacklink::RunResult run = Run({Station("0D0C0B0A"), Station("0E0C0B0A")},
                                       {"::LHB::0001 CONNECT -NAME \"LHB-0A0B0C0D\"",
                                        "::LHB::0002 CONNECT -NAME \"LHB-0A0B0C0E\"", "::LHB::0003 RESET",
                                        "::LHB::0004 DELETE_DEVICE -ADDR " + Addr(0)});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& h = run.nodes.back();
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  const std::vector<std::string> expected = {
      "::LHB::0001 MTU:17",
      "::LHB::0001 RET:00",
      "::LHB::0002 MTU:17",
      "::LHB::0002 RET:00",
      "::LHB::0000 CONNECTION_LOST ADDR:" + Addr(0),
      "::LHB::0000 CONNECTION_LOST ADDR:" + Addr(1),
      "::LHB::0003 RET:00",
      "::LHB::0004 RET:00",
  };
  EXPECT_EQ(Report(h), expected);
  EXPECT_EQ(run.nodes[0].GetInt("link_downs_seen"), 1);
  EXPECT_EQ(run.nodes[1].GetInt("link_downs_seen"), 1);
}

TEST_F(Bsv2LinesAirTest, ResetEndsARunningConnect) {
  const stacklink::RunResult run =
      Run({Station("0D0C0B0A")}, {"::LHB::0001 CONNECT -NAME \"LHB-0A0B0C0D\" -T 10"}, {"--reset-in-open", "1"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& h = run.nodes.back();
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  EXPECT_EQ(Report(h), (std::vector<std::string>{"::LHB::0001 RET:E1", "::LHB::00FF RET:00"}));
  EXPECT_EQ(h.Get("listed"), "");
}

// The station enters its own passkey: the command's must match it for the bond to succeed.
TEST_F(Bsv2LinesAirTest, PairWithThePasskeyOfTheCommand) {
  struct Case {
    const char* passkey;
    bool ok;
  } cases[] = {{"123456", true}, {"654321", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passkey);
    const stacklink::RunResult run =
        Run({Station("0D0C0B0A", {"--passkey", "123456"})},
            {"::LHB::0001 CONNECT -NAME \"LHB-0A0B0C0D\"", std::string("::LHB::0002 PAIR -NONCE ") + c.passkey},
            {"--io-caps", "2"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& h = run.nodes.back();
    SCOPED_TRACE("hub:\n" + h.output);
    stacklink::ExpectCleanEnd(h);
    const std::vector<std::string> report = Report(h);
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report[1], "::LHB::0001 RET:00");
    EXPECT_EQ(report[2] == "::LHB::0002 RET:00", c.ok) << report[2];
  }
}

}  // namespace
