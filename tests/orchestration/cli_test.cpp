// The running-status query and the driver-version report, on a fake device inventory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/console.h"
#include "host/service_host.h"
#include "host/service_seam.h"
#include "host/settings.h"
#include "orchestration/cli_client.h"
#include "orchestration/reports.h"
#include "orchestration/server_threads.h"
#include "os/inventory_fake.h"
#include "tests/host/queues_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// This segment also stands inside kEnumKey, and AddBox uses one for the device path and the other
// for the registry entry, so change both together.
constexpr char kVidPid[] = "VID_D02E&PID_2009";
constexpr char kEnumKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_D02E&PID_2009\\";

// Runs the queries against a fake device list and registry, with real INF files under a test
// folder. Results are read back from the captured console text, the files in exe_ and the log.
class CliTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    // Cleared here and again in TearDown because tests register the service orchestration, which
    // would otherwise reach the next test.
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    host::SetConnectionBoxIds(host::ConnectionBoxIds{});
    inventory_.inf_folder = (root_ / "inf").string() + std::string(1, os::PathSeparator());
    std::filesystem::create_directories(root_ / "inf");
    // Passed by pointer, so boxes a test adds later are seen by its next query.
    os::SetDeviceInventory(&inventory_);
    // The sink appends, so a test that runs several queries has to clear console_ between them.
    host::SetConsoleSinkForTest([this](std::string_view text) { console_ += text; });
  }
  void TearDown() override {
    // The sink captures this fixture and the inventory is its member; both are detached before the
    // fixture goes away.
    host::SetConsoleSinkForTest(nullptr);
    os::SetDeviceInventory(nullptr);
    host::ResetSeamsForTest();
    host::ResetServiceHostForTest();
    QueuesFixture::TearDown();
  }

  // A connection box with its registry entry and, unless `version` is null, its INF file.
  void AddBox(const std::string& id, const std::string& inf, const char* version) {
    inventory_.devices.push_back({std::string("USB\\") + kVidPid + "\\" + id, "Quarvel"});
    // The INF name sits between "@" and the first comma: "@oem12.inf,%mfg%;Maker" leads to
    // oem12.inf.
    inventory_.registry[kEnumKey + id + "|Mfg"] = "@" + inf + ",%mfg%;Maker";
    if (version != nullptr) {
      std::ofstream out(root_ / "inf" / inf, std::ios::binary);
      out << "[Version]\nSignature=\"$WINDOWS NT$\"\nDriverVer=01/02/2020," << version << "\n";
    }
  }
  std::string ExeFile(const char* name) { return host_test::ReadWholeFile(exe_ / name); }

  os_test::FakeDeviceInventory inventory_;
  std::string console_;
};

TEST_F(CliTest, StatusFileHoldsTheTokenAndTheState) {
  EXPECT_EQ(QueryRunningStatus(7), 0);
  EXPECT_EQ(ExeFile("corvane-output.txt"), "7\nStopped");
  // Another instance holds the lock: running.
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  // The result turns from 0 to 1 with the state, and the file is replaced rather than extended;
  // the token keeps its sign.
  EXPECT_EQ(QueryRunningStatus(-3), 1);
  EXPECT_EQ(ExeFile("corvane-output.txt"), "-3\nRunning");
}

TEST_F(CliTest, SameVersionOnTwoBoxes) {
  AddBox("0123456789AB", "oem12.inf", "12.0.1.1060");
  AddBox("0123456789AC", "oem13.inf", "12.0.1.1060");
  EXPECT_EQ(queryBTDriverVersion(), 1);
  EXPECT_EQ(console_, "12.0.1.1060\n");
  EXPECT_EQ(LogCount("find the same version\n"), 1u);
  EXPECT_TRUE(LogHas("12.0.1.1060(find 2 same version)\n"));
  EXPECT_EQ(ExeFile("corvane-btver.txt"), "12.0.1.1060");
  const std::string driver = ExeFile("corvane-driver.txt");
  // Compares what precedes the "=" separator: the count of 2 boxes comes first, yet only the first
  // box has a detail line.
  EXPECT_EQ(driver.substr(0, driver.find('=')),
            "2\n0123456789AB:1:12.0.1.1060:oem12.inf\n0\n0123456789AB\n");
  EXPECT_THAT(driver, HasSubstr(std::string(101, '=') + "\n[note] cachenumber"));
}

TEST_F(CliTest, VersionsThatDifferOrAMissingInfGiveNoVersion) {
  struct Case {
    const char* second_version;
    const char* log_line;
  };
  const Case cases[] = {
      {"12.0.1.0990", "00.0.0.000(Not find the same version)\n"},
      {nullptr, "00.0.0.000(device pluged/driver killed)\n"},
  };
  for (const Case& c : cases) {
    // Without this the second case would see four devices. Registry entries may stay, since the
    // same ids overwrite them.
    inventory_.devices.clear();
    console_.clear();
    AddBox("0123456789AB", "oem12.inf", "12.0.1.1060");
    // The first case leaves oem13.inf on disk, so the missing-file case needs a name that was
    // never written.
    AddBox("0123456789AC", c.second_version ? "oem13.inf" : "oem99.inf", c.second_version);
    // Still 1: the result says that a box was found, not that a common version was.
    EXPECT_EQ(queryBTDriverVersion(), 1);
    EXPECT_EQ(console_, "00.0.0.000\n");
    EXPECT_TRUE(LogHas(c.log_line)) << c.log_line;
    EXPECT_EQ(ExeFile("corvane-btver.txt"), "00.0.0.000");
    // The first box keeps its own version here, but no id line follows the "0" as it does when the
    // versions agree.
    EXPECT_THAT(ExeFile("corvane-driver.txt"), HasSubstr(":1:12.0.1.1060:oem12.inf\n0\n=="));
  }
}

TEST_F(CliTest, OnlyTwelveCharacterInstancesOfTheBoxCount) {
  AddBox("0123456789AB", "oem12.inf", "12.0.1.1060");
  // Thirteen characters, one too many; the next entry has a valid length but another vendor id.
  // Neither may raise the count above 1.
  inventory_.devices.push_back({"USB\\VID_D02E&PID_2009\\0123456789ABC", "longer id"});
  inventory_.devices.push_back({"USB\\VID_D02F&PID_2009\\0123456789AB", "other maker"});
  EXPECT_EQ(queryBTDriverVersion(), 1);
  EXPECT_EQ(ExeFile("corvane-driver.txt").substr(0, 2), "1\n");
  EXPECT_TRUE(LogHas("[0123456789AB]:Device Description: \"Quarvel\" \n"));
}

TEST_F(CliTest, NoBoxIsReportedAndDriverVersionOptionFails) {
  // A leftover report, to show that a query without a box deletes it.
  std::ofstream(exe_ / "corvane-driver.txt") << "old";
  EXPECT_EQ(queryBTDriverVersion(), 0);
  EXPECT_EQ(console_, "QuarvelNotConnected\n");
  EXPECT_EQ(ExeFile("corvane-btver.txt"), "QuarvelNotConnected");
  EXPECT_FALSE(std::filesystem::exists(exe_ / "corvane-driver.txt"));

  host::RegisterServiceOrchestration();
  // The option turns the query's 0 (no box) into -1, and its 1 into 0 once a box is added below;
  // upper case is accepted too.
  EXPECT_EQ(host::ServiceMain({u"Corvane.exe", u"-btdriverver"}), -1);
  AddBox("0123456789AB", "oem12.inf", "12.0.1.1060");
  EXPECT_EQ(host::ServiceMain({u"Corvane.exe", u"-BTDRIVERVER"}), 0);
}

// Without a service nothing reaches one: each client option says so and fails, and the log
// options still leave their setting in Logger.txt.
TEST_F(CliTest, ClientOptionsWithoutServiceFail) {
  // Nothing in this test takes the instance lock or serves the pipe, so the options find no
  // running service.
  host::RegisterServiceOrchestration();
  const std::pair<std::u16string, const char*> cases[] = {
      {u"-auto_reconnect", "Auto reconnect query failed: Corvane is not running\n"},
      {u"-stop", "Stop process ...\nStop failed: Corvane is not running\n"},
      {u"-disconnect_phone", "Disconnect phone failed: Corvane is not running\n"},
      {u"-logerror",
       "Enable log error\nLog setting not sent: Corvane is not running (Logger.txt holds it for "
       "the next start)\n"},
  };
  for (const auto& [option, output] : cases) {
    console_.clear();
    EXPECT_EQ(host::ServiceMain({u"Corvane.exe", option}), 1);
    EXPECT_EQ(console_, output);
  }
  // The whole content is the mode digit: 2 is errors only, set by -logerror although sending it
  // failed.
  EXPECT_EQ(ExeFile("Logger.txt"), "2");
}

}  // namespace
