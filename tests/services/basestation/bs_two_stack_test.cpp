// The hub's base-station link and command exchange (the bs-hub role, bs_hub_role.cpp) against our
// stack as a first-generation base station (the bs1 role, bs1_role.cpp) on one simulated air, on
// hub time: scan, connection, bond, the command records and their answers, and the faults of a
// station that stays silent or drops the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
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
  stacklink::RunResult Run(std::vector<std::string> station, std::vector<std::string> hub, int target = 0,
                           std::function<void(sim::Faults&)> hub_faults = nullptr) {
    station.insert(station.begin(), {"--role", "bs1", "--name", kName});
    hub.insert(hub.begin(),
               {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(target)});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<stacklink::NodeSpec> nodes(2);
    nodes[0].args = station;
    nodes[1].args = hub;
    if (hub_faults) nodes[1].faults = hub_faults;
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

// A sorted list of the addresses of the given controllers, each with its suffix.
std::string Addresses(const std::vector<int>& controllers, const std::vector<std::string>& suffix = {}) {
  std::vector<std::string> items;
  for (size_t i = 0; i < controllers.size(); ++i) {
    items.push_back(StackHarness::ControllerAddress(controllers[i]) + (i < suffix.size() ? suffix[i] : ""));
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

std::string Sorted(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Ten stations heard at -40, -45, ... -85 dBm (the last one not above the -85 threshold);
// station 9 has the serial digits of station 3. The hub scans, then picks the stations to wake.
TEST_F(BsTwoStackTest, ScanOfTenStationsPicksMappedThenStrongest) {
  constexpr int kStations = 10;
  std::vector<int> all;
  std::vector<std::string> serials;
  for (int i = 0; i < kStations; ++i) {
    char serial[8];
    std::snprintf(serial, sizeof serial, "%02X%02X", 0x10 + (i == 9 ? 3 : i), i == 9 ? 3 : i);
    serials.push_back(std::string("=") + serial + (i == 3 || i == 9 ? "!" : ""));
    all.push_back(i);
  }
  struct Case {
    const char* name;
    std::vector<int> mapped;
    int bsn;
    int woken;
    std::vector<int> selected;
  };
  const Case cases[] = {
      {"none mapped", {}, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      // Mapped ones first, even below the threshold, then the five strongest.
      {"three mapped", {9, 8, 7}, 8, 8, {0, 1, 2, 3, 4, 7, 8, 9}},
      // As many mapped stations seen as asked for: every station seen is woken.
      {"mapped reach N", {9, 8}, 2, 2, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<stacklink::NodeSpec> nodes(kStations + 1);
    for (int i = 0; i < kStations; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%sAB%s", kPrefix, serials[i].substr(1, 4).c_str());
      nodes[i].args = {"--role", "bs1", "--name", name};
      const int8_t rssi = static_cast<int8_t>(-40 - 5 * i);
      nodes[i].faults = [rssi](sim::Faults& f) { f.rssi = rssi; };
    }
    std::string map;
    for (int m : c.mapped) map += (map.empty() ? "" : ",") + StackHarness::ControllerAddress(m);
    nodes[kStations].args = {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(0),
                             "--scan", "1", "--bsn", std::to_string(c.bsn), "--cmds", "-"};
    if (!map.empty()) {
      nodes[kStations].args.push_back("--map");
      nodes[kStations].args.push_back(map);
    }
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run = harness.Run(nodes);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& h = run.nodes[kStations];
    SCOPED_TRACE("hub:\n" + h.output);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(Sorted(h.Get("scanned")), Addresses(all, serials));
    EXPECT_EQ(h.GetInt("woken"), c.woken);
    EXPECT_EQ(Sorted(h.Get("selected")), Addresses(c.selected));
  }
}

// The hub bonds with the station, stops, and starts again on what it saved (as does the station):
// the second run's identify encrypts with the stored key, without a new bond.
TEST_F(BsTwoStackTest, BondedStationReEncryptsAfterARestart) {
  testsupport::TempFolder station_nv{"bs-station-nv"};
  testsupport::TempFolder hub_nv{"bs-hub-nv"};
  std::string keys;
  for (int run_no = 0; run_no < 2; ++run_no) {
    SCOPED_TRACE(run_no);
    const stacklink::RunResult run = Run({"--nv-dir", station_nv.path()}, {"--nv-dir", hub_nv.path()});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("results"), "0");
    EXPECT_EQ(s.Get("writes"), "1501,1100,2001,1503");
    // A new bond would give a new long-term key.
    if (run_no == 0) keys = h.Get("keys");
    EXPECT_EQ(h.Get("keys"), keys);
    EXPECT_NE(keys, "-");
  }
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
  int hub_le_failure = 0;  // the hub's controller ends its next LE connection attempt with this status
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
      // The controller reports the connection failed to be established: the open fails at once
      // and the hub asks for a new scan instead of trying again.
      {"open fails", {}, "identify", 0, "11", "", 0, 0, 500, 0x3E},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void(sim::Faults&)> hub_faults;
    if (c.hub_le_failure != 0) {
      hub_faults = [status = static_cast<uint8_t>(c.hub_le_failure)](sim::Faults& f) {
        f.le_connection = {1, status};
      };
    }
    const stacklink::RunResult run = Run(c.station, {"--cmds", c.cmds}, c.target, hub_faults);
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

// Power-management requests through the server's processing, the stations found by their
// serials on the air. Node 0 carries the serial 0A0B in its name.
TEST_F(BsTwoStackTest, PowerManagementRequestsFindAndCommandTheStations) {
  struct Case {
    const char* name;
    std::vector<std::string> station;
    const char* pm;
    const char* results;
    const char* writes;
  };
  const Case cases[] = {
      // Found by a search, identified; then the same address again without one.
      {"identify, never, extend", {}, "0201000B0A0000,0202000B0A0000,0203000B0A0000", "0,0,0",
       "1501,1100,2001,1503,1200,1201"},
      {"hardware too old", {"--hw", "202"}, "0201000B0A0000", "1", "1501"},
      {"busy three times", {"--status", "12=84"}, "0202000B0A0000", "1", "1501,1200,1200,1200"},
      // The mapped station answers the identify with another serial: it is forgotten for the
      // serial and rejected, and a search finds no other station, so the request ends.
      {"mapped station with another serial", {"--status", "20=81"}, "0202000B0A0000,0201000B0A0000", "0,1",
       "1501,1200,1503,1100,2001"},
      // No name carries the serial: two scans, then 6.
      {"scan-identify of a serial nobody has", {}, "026300DDCC0000", "6", ""},
      {"scan-identify", {}, "0263000B0A0000", "0", "2001,2001,2001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stacklink::RunResult run = Run(c.station, {"--cmds", "-", "--pm", c.pm});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("pm"), c.results);
    EXPECT_EQ(s.Get("writes"), c.writes);
  }
}

// Several stations: wake-up-all wakes every station the scan selects; of two stations carrying
// the same serial digits, the one that answers with another serial is passed over for the other.
TEST_F(BsTwoStackTest, PowerManagementAcrossSeveralStations) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> stations;
    const char* pm;
    const char* results;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"wake-up all",
       {{"--name", "KOVABS1AB0A0B"}, {"--name", "KOVABS1AB0C0D"}, {"--name", "KOVABS1AB0E0F"}},
       // Asked again at once: a repeat, answered without any Bluetooth work.
       "020400FFFFFFFF,020400FFFFFFFF",
       "0,2",
       {"1501,1202", "1501,1202", "1501,1202"}},
      {"same digits, the first answers with another serial",
       {{"--name", "KOVABS1AB0A0B", "--status", "20=81"}, {"--name", "KOVABS1CD0A0B"}},
       "0201000B0A0000",
       "0",
       {"1501,1100,2001", "1501,1100,2001,1503"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.stations.size();
    std::vector<stacklink::NodeSpec> nodes(n + 1);
    for (size_t i = 0; i < n; ++i) {
      nodes[i].args = c.stations[i];
      nodes[i].args.insert(nodes[i].args.begin(), {"--role", "bs1"});
      const int8_t rssi = static_cast<int8_t>(-40 - 10 * static_cast<int>(i));
      nodes[i].faults = [rssi](sim::Faults& f) { f.rssi = rssi; };
    }
    nodes[n].args = {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(0),
                     "--cmds", "-", "--pm", c.pm};
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run = harness.Run(nodes);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& h = run.nodes[n];
    SCOPED_TRACE("hub:\n" + h.output);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("pm"), c.results);
    for (size_t i = 0; i < n; ++i) {
      stacklink::ExpectCleanEnd(run.nodes[i]);
      EXPECT_EQ(run.nodes[i].Get("writes"), c.writes[i]) << "station " << i;
    }
  }
}

// Ten stations heard at -40, -45, ... -85 dBm. The weakest (not above the -85 threshold) is
// identified first, which puts it in the cache of known stations; wake-up-all then wakes it before
// the scan, and the scan's selection adds the seven strongest (eight in all). Asked again 500 ms
// after it finished it is a repeat; 1500 ms after, it runs again, the cached station first again.
TEST_F(BsTwoStackTest, WakeUpAllOverTenStationsWakesTheCachedFirstAndRunsAgainAfterTheRepeatWindow) {
  constexpr int kStations = 10;
  constexpr int kCached = 9;
  std::vector<stacklink::NodeSpec> nodes(kStations + 1);
  for (int i = 0; i < kStations; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%sAB%02X%02X", kPrefix, 0x10 + i, i);
    nodes[i].args = {"--role", "bs1", "--name", name, "--end-ms", "180000"};
    const int8_t rssi = static_cast<int8_t>(-40 - 5 * i);
    nodes[i].faults = [rssi](sim::Faults& f) { f.rssi = rssi; };
  }
  nodes[kStations].args = {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(0),
                           "--cmds", "-", "--pm",
                           "02010009190000,020400FFFFFFFF,+500,020400FFFFFFFF,+1000,020400FFFFFFFF"};
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const NodeResult& h = run.nodes[kStations];
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  EXPECT_EQ(h.Get("pm"), "0,0,2,0");
  // Each station's wake times, one per run of wake-up-all that woke it.
  std::vector<std::vector<long long>> wakes(kStations);
  for (int i = 0; i < kStations; ++i) {
    stacklink::ExpectCleanEnd(run.nodes[i]);
    std::stringstream in(run.nodes[i].Get("wakes_at"));
    for (std::string at; std::getline(in, at, ',');) wakes[i].push_back(std::stoll(at));
    const bool woken = i < 7 || i == kCached;
    EXPECT_EQ(wakes[i].size(), woken ? 2u : 0u) << "station " << i << ": " << run.nodes[i].Get("writes");
  }
  // The cached station is woken before the scan (an LE search of over 10 s), the others after it.
  constexpr long long kScanMs = 10000;
  ASSERT_EQ(wakes[kCached].size(), 2u);
  for (int i = 0; i < 7; ++i) {
    if (wakes[i].size() != 2) continue;
    SCOPED_TRACE(i);
    EXPECT_GT(wakes[i][0] - wakes[kCached][0], kScanMs);
    EXPECT_LT(wakes[i][0], wakes[kCached][1]);
    EXPECT_GT(wakes[i][1] - wakes[kCached][1], kScanMs);
  }
}

// The control pipe asks a station for its MCU version while a wake-up-all runs: the query waits
// for the link until the wake-up-all has finished, then finds the station by its serial, commands
// it and reads the version; each side gets its own answer and the station sees the two exchanges
// one after the other.
TEST_F(BsTwoStackTest, ControlPipeVersionQueryDuringWakeUpAllWaitsForTheLink) {
  std::vector<stacklink::NodeSpec> nodes(3);
  nodes[0].args = {"--role", "bs1", "--name", "KOVABS1AB0A0B", "--mcu", "207"};
  nodes[1].args = {"--role", "bs1", "--name", "KOVABS1AB0C0D"};
  nodes[0].faults = [](sim::Faults& f) { f.rssi = -40; };
  nodes[1].faults = [](sim::Faults& f) { f.rssi = -50; };
  nodes[2].args = {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(0),
                   "--cmds", "-", "--pm", "020400FFFFFFFF", "--query", "BASE_STATION_BS_MCU_VERSION 00000A0B",
                   "--query-during", "0"};
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run(nodes);
  ASSERT_TRUE(run.all_connected);
  const NodeResult& h = run.nodes[2];
  SCOPED_TRACE("hub:\n" + h.output);
  stacklink::ExpectCleanEnd(h);
  for (const NodeResult& s : {run.nodes[0], run.nodes[1]}) stacklink::ExpectCleanEnd(s);
  EXPECT_EQ(h.Get("pm"), "0");
  EXPECT_EQ(h.Get("query"), "207");
  EXPECT_GT(h.GetInt("query_ms"), h.GetInt("pm_end_ms"));
  // The wake record, then the query's never-timeout and version read.
  EXPECT_EQ(run.nodes[0].Get("writes"), "1501,1202,1200,1503,1504");
  EXPECT_EQ(run.nodes[1].Get("writes"), "1501,1202");
}

}  // namespace
