// The version and update commands' own rules with the base-station link played at its calls (any
// use of the link is counted), and the firmware folders over scratch trees.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/basestation/bs_link.h"
#include "services/basestation/bs_tables.h"
#include "services/ota/bs_update.h"
#include "services/ota/ota_upgrade.h"
#include "tests/host/queues_fixture.h"

namespace {

std::atomic<int> g_link_calls{0};
BOOLEAN AclDown(const BD_ADDR) {
  ++g_link_calls;
  return FALSE;
}
INT32 OpenFails(const BD_ADDR) {
  ++g_link_calls;
  return 133;
}
// The search itself succeeds; it is NoDevices returning 0 that makes its result empty.
BOOLEAN SearchNothing(UINT8) {
  ++g_link_calls;
  return TRUE;
}
// Not counted in g_link_calls, and the buffer is left unwritten because the count is 0.
int NoDevices(UINT8*) { return 0; }

class BsUpdateTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    OtaReset();
    BsUpdateReset();
    g_link_calls = 0;
    bs_link_calls.acl_up = AclDown;
    bs_link_calls.open = OpenFails;
    bs_link_calls.search_wait = SearchNothing;
    bs_link_calls.get_new_devices = NoDevices;
  }
  void TearDown() override {
    bs_link_reset_calls();
    OtaReset();
    QueuesFixture::TearDown();
  }
  // The stream is a temporary, closed at the end of its statement, so all the bytes are written
  // before the path is returned.
  std::string File(const std::string& name, size_t size) {
    const std::filesystem::path p = exe_ / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p.string();
  }
};

TEST_F(BsUpdateTest, BadUpdateCommandsAnswerZeroWithoutTouchingTheStation) {
  // The folder carries a parsable version, 123, so the row that uses it fails on the file type and
  // not on the name.
  std::filesystem::create_directories(exe_ / "dir-123.bin");
  const std::string good = File("fw-123.bin", 45);
  const std::string big = File("fw-124.bin", 2 * 1024 * 1024);
  const std::string mcu = "BASE_STATION_BS_MCU_FOTA 0A0B0C0D ";
  struct Row {
    std::string value;
    bool busy;
    const char* log;
  };
  // Each row breaks one rule. The big file's 2 * 1024 * 1024 bytes are the 2097152 its log line
  // must name.
  const Row rows[] = {
      {"BASE_STATION_BS_MCU_FOTA 0A0B0C0D ", false, "[ERR] Got FOTA MCU command invalid format"},
      {"BASE_STATION_BS_BLE_FOTA 0A0B0C0D ", false, "[ERR] Got FOTA BLE command invalid format"},
      {mcu + (exe_ / "fw-1x3.bin").string(), false, "[ERR] Wrong MCU FOTA file version is not a number."},
      {mcu + (exe_ / "fw.bin").string(), false, "[ERR] Wrong MCU file format, cannot parse MCU version"},
      {mcu + good, true, "[ERR] Got FOTA MCU command during FOTA!!"},
      {mcu + (exe_ / "dir-123.bin").string(), false, "is not a regular file"},
      {mcu + (exe_ / "fw-125.bin").string(), false, "does not exist"},
      {mcu + big, false, "2097152 bytes"},
      {"BASE_STATION_BS_MCU_FOTA 0A0B0CZZ " + good, false, "[ERR] Got FOTA MCU command invalid format"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Claims the transfer first, so the command finds an update already running.
    if (row.busy) ASSERT_TRUE(OtaBeginTransfer());
    EXPECT_EQ(BsFirmwareCommand(row.value), "0");
    EXPECT_TRUE(LogHas(row.log));
    // The counter is not reset between rows, so this covers the earlier rows too.
    EXPECT_EQ(g_link_calls, 0);
    // The idle flag is given back by the command that took it, kept by the one that did not.
    EXPECT_EQ(OtaIdle(), !row.busy);
    // Gives back the busy row's claim, so that the next row starts idle.
    OtaEndTransfer();
  }
  // A dash in a folder before the file name does not count.
  EXPECT_EQ(BsMcuVersionOfPath("C:\\fw-9ab\\image-042.bin"), "042");
  EXPECT_EQ(BsMcuVersionOfPath("C:\\fw-123\\image.bin"), "");
}

TEST_F(BsUpdateTest, UpgradeOfTheListedStationsFindsNoneAndSaysSoTwice) {
  std::string upgraded;
  EXPECT_EQ(upgradeAllBaseStations(&upgraded), 0);
  EXPECT_EQ(LogCount("SN is not available"), 2u);
  EXPECT_EQ(g_link_calls, 0);
  // Listed by a test only: one station without an address, one that no scan finds.
  const BD_ADDR station = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};
  // Entry 0 has no address and accounts for the single "BDA is not available" line; entry 1 has
  // one and goes on to the scan and the failed connect.
  BsUpgradeListSetForTest(0, nullptr);
  BsUpgradeListSetForTest(1, station);
  // The scan never yields a device, so the waits have to run out on the fixture's clock; this is
  // switched off again right after the call.
  clock_.RunOutEveryWait(true);
  EXPECT_EQ(upgradeAllBaseStations(&upgraded), 0);
  clock_.RunOutEveryWait(false);
  EXPECT_EQ(upgraded, "");
  EXPECT_EQ(LogCount("BDA is not available"), 1u);
  EXPECT_EQ(LogCount("Target BS is not scanned."), 4u);
  EXPECT_EQ(LogCount("BaseStation connect failed!!"), 1u);
  // The first bytes of the station's address must not appear in the log.
  EXPECT_FALSE(LogHas("C0:DE"));
}

TEST_F(BsUpdateTest, TheNewestSoftwareFolderAndItsImagesAreFound) {
  // Software 12 must win over 9 and 11, even with 11's suffix of 9999. Of the two 12 folders,
  // _0000 sorts first although it is created later. The 17-digit 120 would beat 12 if it were
  // accepted, and the name with an x is no number.
  const std::filesystem::path work = exe_ / "work";
  // Created in an order unlike the sorted one; the listing is sorted before "first" counts.
  for (const char* d : {"BS_FW_v0000000000000009_0001", "BS_FW_v0000000000000012_0001", "BS_FW_v0000000000000012_0000",
                        "BS_FW_v00000000000000120_0001", "BS_FW_vx000000000000099_0001", "BS_FW_v0000000000000011_9999",
                        "OTHER"}) {
    std::filesystem::create_directories(work / d);
  }
  const std::filesystem::path sw = work / "BS_FW_v0000000000000012_0000";
  std::filesystem::create_directories(sw / "BS_FW_VEZG1_v205_0003" / "XE");
  std::filesystem::create_directories(sw / "BS_FW_LHB_MCU_v017_0001" / "V2" / "XE");
  // A file that is not an image lies beside the BLE image, so the lookup must choose between them.
  std::ofstream(sw / "BS_FW_VEZG1_v205_0003" / "XE" / "readme.txt") << "x";
  std::ofstream(sw / "BS_FW_VEZG1_v205_0003" / "XE" / "app_ota.bin") << "x";
  std::ofstream(sw / "BS_FW_LHB_MCU_v017_0001" / "V2" / "XE" / "mcu-017.bin") << "x";

  BsUpgradeInfo info;
  info.work_folder = work.string() + "/";
  // This call comes first: it settles the software folder under which the BLE and MCU images are
  // then found through the same info.
  ASSERT_EQ(getUpgradeInformation(&info), 0);
  EXPECT_EQ(info.sw_folder, "BS_FW_v0000000000000012_0000");
  EXPECT_EQ(info.sw_number, 12u);
  EXPECT_EQ(info.sw_version, "0000000000000012");
  ASSERT_EQ(getVEZUpgradeFilePathName(&info), 0);
  EXPECT_EQ(info.ble_version, 205);
  EXPECT_NE(info.ble_path.find("XE\\app_ota.bin"), std::string::npos) << info.ble_path;
  ASSERT_EQ(getMCUUpgradeInformation(&info), 0);
  EXPECT_EQ(info.mcu_version, 17);
  EXPECT_NE(info.mcu_path.find("V2\\XE\\mcu-017.bin"), std::string::npos) << info.mcu_path;

  UINT64 n = 0;
  // Sixteen digits is the longest number accepted, and its value needs 64 bits.
  EXPECT_TRUE(BsParseSoftwareFolder("BS_FW_v9999999999999999_0001", &n));
  EXPECT_EQ(n, 9999999999999999u);
  // In turn: seventeen digits, a letter in the number, a five-digit suffix, and no digits at all.
  for (const char* bad : {"BS_FW_v12345678901234567_0001", "BS_FW_v12a_0001", "BS_FW_v12_12345", "BS_FW_v_0001"}) {
    EXPECT_FALSE(BsParseSoftwareFolder(bad, &n)) << bad;
  }

  BsUpgradeInfo none;
  none.work_folder = (exe_ / "missing").string() + "/";
  EXPECT_EQ(getUpgradeInformation(&none), -1);
}

TEST_F(BsUpdateTest, VersionChecksCompareAsTheStationsNumbersSay) {
  unsigned n = 0;
  // The first two digits are the number compared: 0203 gives 2, while 0099 gives 0 and is refused.
  EXPECT_TRUE(BsHwVersionOk("HW0203", &n));
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(BsHwVersionOk("HW0099", &n));
  UINT64 station = 0;
  EXPECT_TRUE(BsSwVersionOlder("00000000000000011", 12, &station));
  EXPECT_EQ(station, 11u);
  // An equal version is not older, so 12 against 12 asks for no update.
  EXPECT_FALSE(BsSwVersionOlder("00000000000000012", 12, &station));
  EXPECT_TRUE(BsMcuVersionOlder("016", 17));
  EXPECT_FALSE(BsMcuVersionOlder("017", 17));
  bool too_old = false;
  EXPECT_TRUE(BsBleVersionOlder("204", 205, &too_old));
  // False has two meanings here, current or too old to update, and too_old tells them apart: 199
  // is below 205 yet is not reported as older.
  EXPECT_FALSE(BsBleVersionOlder("199", 205, &too_old));
  EXPECT_TRUE(too_old);
}

}  // namespace
