// The hub's firmware commands (the bs-hub role with --fw) against our stack as a first-generation
// base station with its upgrade service (the bs1 role) on one simulated air, on hub time: the
// update's bytes at the station, the progress readings, the version queries and their cache, and
// a station that refuses, stays silent or drops the link during the image.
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
constexpr const char* kName = "KOVABS1AB0A0B";  // serial 00000A0B
constexpr const char* kMcuFota = "BASE_STATION_BS_MCU_FOTA 00000A0B {image}";
constexpr const char* kBleFota = "BASE_STATION_BS_BLE_FOTA 00000A0B {image}";
constexpr const char* kBleVersion = "BASE_STATION_BS_BLE_VERSION 00000A0B";

class OtaTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> station, std::vector<std::string> hub) {
    station.insert(station.begin(), {"--role", "bs1", "--name", kName, "--end-ms", "400000"});
    hub.insert(hub.begin(), {"--role", "bs-hub", "--prefix", kPrefix, "--peer", StackHarness::ControllerAddress(0),
                             "--cmds", "-"});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<stacklink::NodeSpec> nodes(2);
    nodes[0].args = station;
    nodes[1].args = hub;
    return harness.Run(nodes);
  }
  static int Count(const std::string& list, const std::string& item) {
    int n = 0;
    for (size_t at = list.find(item); at != std::string::npos; at = list.find(item, at + 1)) ++n;
    return n;
  }

  testsupport::TempFolder dir_{"ota-two-stack"};
};

TEST_F(OtaTwoStackTest, AnMcuUpdateReachesTheStationByteForByte) {
  // 45 bytes: chunks of 20, 20 and 5; a power-management request during the image answers 8.
  const stacklink::RunResult run = Run({}, {"--image", "45", "--fw", kMcuFota, "--pm-during", "0201000B0A0000"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  const NodeResult& h = run.nodes[1];
  SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
  stacklink::ExpectCleanEnd(s);
  stacklink::ExpectCleanEnd(h);
  EXPECT_EQ(h.Get("fw_replies"), "1");
  EXPECT_EQ(s.Get("ota_cccd"), "0300");
  const std::string commands = s.Get("ota_commands");
  ASSERT_EQ(commands.size(), std::string("00,022D000000,03XXXXXXXX,04").size()) << commands;
  EXPECT_EQ(commands.substr(0, 16), "00,022D000000,03");
  EXPECT_EQ(commands.substr(24), ",04");
  EXPECT_EQ(s.GetInt("ota_chunks"), 3);
  EXPECT_EQ(s.GetInt("ota_bytes"), 45);
  EXPECT_EQ(s.GetInt("ota_crc_ok"), 1);
  // Never-timeout with the serial, then the MCU version "123" written before the image.
  const std::string writes = s.Get("writes");
  EXPECT_GE(Count(writes, "1200"), 1) << writes;
  EXPECT_EQ(Count(writes, "1604"), 1) << writes;
  EXPECT_EQ(h.GetInt("pm_during"), 8);
  // Readings rise from 0 (never above 70), read 100 once after the end, then 0.
  EXPECT_EQ(h.Get("progress"), "0,30,61|100,0|");
}

TEST_F(OtaTwoStackTest, ABleUpdateAndTheVersionCache) {
  const std::string fw = std::string(kBleVersion) + "|" + kBleVersion + "|" + kBleFota + "|" + kBleVersion;
  const stacklink::RunResult run = Run({}, {"--image", "41", "--fw", fw});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  const NodeResult& h = run.nodes[1];
  SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
  stacklink::ExpectCleanEnd(s);
  stacklink::ExpectCleanEnd(h);
  EXPECT_EQ(h.Get("fw_replies"), "10203,10203,1,10203");
  const std::string commands = s.Get("ota_commands");
  EXPECT_EQ(commands.substr(0, 16), "01,0229000000,03") << commands;
  EXPECT_EQ(Count(commands, "04"), 0) << commands;
  EXPECT_EQ(s.GetInt("ota_crc_ok"), 1);
  // The version is read once before the update (the second query is served from the cache) and
  // once after it.
  EXPECT_EQ(Count(s.Get("writes"), "1503"), 2) << s.Get("writes");
}

TEST_F(OtaTwoStackTest, ARefusalASilenceOrADropEndsTheUpdateWithZero) {
  struct Row {
    const char* name;
    std::vector<std::string> station;
    const char* replies;
    int chunks;
  };
  // Each row runs two updates; the second finds nothing left claimed.
  const Row rows[] = {
      {"verify answered 1", {"--ota-status", "03=01"}, "0,0", 6},
      {"download unanswered", {"--ota-mute", "02"}, "0,0", 0},
      // The station is forgotten after the drop; the second update bonds again and succeeds.
      {"link dropped at chunk 1", {"--ota-drop-at", "1"}, "0,1", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run = Run(row.station, {"--image", "45", "--fw", std::string(kMcuFota) + "|" + kMcuFota});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.Get("fw_replies"), row.replies);
    EXPECT_EQ(s.GetInt("ota_chunks"), row.chunks);
    const std::string commands = s.Get("ota_commands");
    EXPECT_EQ(Count(commands, ",04"), std::string(row.replies) == "0,1" ? 1 : 0) << commands;
  }
}

// The check-and-upgrade of a listed station against the newest firmware folder (software 12, BLE
// image 205, MCU image 107): what the station's versions ask for is sent, in order, and the
// station is counted; a hardware version below 1 stops it before anything is written.
TEST_F(OtaTwoStackTest, TheCheckAndUpgradeSendsWhatTheStationsVersionsAskFor) {
  struct Row {
    const char* name;
    std::vector<std::string> station;
    int count;
    const char* commands;  // the upgrade commands the station received, CRCs left out
    int mcu_writes;        // 16 04
    int sw_writes;         // 16 02
  };
  const Row rows[] = {
      {"both older", {"--mcu", "105", "--fw", "0201"}, 1, "00,022D000000,03,04,01,0229000000,03", 1, 1},
      {"MCU current, BLE older", {"--mcu", "107", "--fw", "0201"}, 1, "01,0229000000,03", 0, 1},
      {"BLE too old to update", {"--mcu", "107", "--fw", "0199"}, 1, "", 0, 0},
      {"hardware 0", {"--hw", "99", "--mcu", "105", "--fw", "0201"}, 0, "", 0, 0},
      {"software current", {"--sw", "00000000000000012", "--mcu", "105"}, 0, "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run = Run(row.station, {"--upgrade-all", "1"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& h = run.nodes[1];
    SCOPED_TRACE("station:\n" + s.output + "hub:\n" + h.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(h);
    EXPECT_EQ(h.GetInt("upgrade_count"), row.count);
    EXPECT_EQ(h.Get("upgraded"), row.count == 1 ? "(" + StackHarness::ControllerAddress(0) + ")" : "");
    std::string commands = s.Get("ota_commands");
    // Each VERIFY without its CRC.
    for (size_t at = commands.find("03"); at != std::string::npos; at = commands.find("03", at + 2)) {
      if ((at == 0 || commands[at - 1] == ',') && at + 10 <= commands.size()) commands.erase(at + 2, 8);
    }
    EXPECT_EQ(commands, row.commands);
    EXPECT_EQ(s.GetInt("ota_crc_ok"), std::string(row.commands).empty() ? -1 : 1);
    EXPECT_EQ(Count(s.Get("writes"), "1604"), row.mcu_writes) << s.Get("writes");
    EXPECT_EQ(Count(s.Get("writes"), "1602"), row.sw_writes) << s.Get("writes");
  }
}

}  // namespace
