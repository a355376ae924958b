// Version queries and firmware updates of first-generation base stations, as the control pipe asks
// for them: the BLE and MCU versions by serial or by address, the MCU and BLE update commands that
// prepare the station and hand the image to the over-the-air upgrade, the firmware folders under
// the work folder, and the version checks of the check-and-upgrade procedure.
//
// Threads: every operation runs on the control pipe's thread and blocks it until done; each holds
// the base-station link's session lock, so it never interleaves with power-management work. The
// firmware-update flag is read by the power manager's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bt_types.h"

constexpr int BS_UPDATE_KIND_MCU = 0;
constexpr int BS_UPDATE_KIND_BLE = 1;
constexpr int BS_UPDATE_CONNECT_ATTEMPTS = 4;
constexpr int BS_UPDATE_CONNECT_TRIES = 3;
constexpr int BS_UPDATE_NEVER_TIMEOUT_TRIES = 3;
constexpr UINT32 BS_UPDATE_PAUSE_SHORT_MS = 1000;
constexpr UINT32 BS_UPDATE_PAUSE_MS = 3000;
// The update commands' value: "<word> <8-digit serial> <image path>".
constexpr size_t BS_UPDATE_SERIAL_AT = 25;
constexpr size_t BS_UPDATE_SERIAL_LEN = 8;
constexpr size_t BS_UPDATE_PATH_AT = 34;

// The control pipe's firmware rows, given the whole command value: the version text or "0", or
// "1"/"0" for the updates.
std::string BsFirmwareCommand(const std::string& value);
// The version of the station at `bd_addr` (mcu TRUE: the MCU firmware); "0" when not read.
std::string BsVersionByAddress(BOOLEAN mcu, const BD_ADDR bd_addr);
// The check-and-upgrade of the listed stations: how many were upgraded; `upgraded` (may be null)
// gets "(XX:XX:XX:XX:XX:XX)" for each. Nothing in the service fills the list, so this logs
// "SN is not available" twice and answers 0.
int upgradeAllBaseStations(std::string* upgraded);
constexpr int BS_UPGRADE_LIST_LEN = 2;
// Lists a station for the check-and-upgrade (tests only: the service lists none); a null
// address lists it without one.
void BsUpgradeListSetForTest(int index, const BD_ADDR bd_addr);
// True while an image transfer runs.
bool BsFirmwareUpdateRunning();

// The MCU version of an image path: the three characters after the first '-' of the file name
// (after the last backslash). Empty when there is no such dash or fewer than three characters.
std::string BsMcuVersionOfPath(const std::string& path);

// ----- Firmware folders ----------------------------------------------------------------------------
constexpr UINT32 BS_FOLDER_ATTR_DIRECTORY = 16;
constexpr UINT32 BS_FOLDER_ATTR_FILE = 32;
// The names in `folder` of the entries of the kind(s) in `mask`, sorted byte-wise so that "the
// first listed" is the same on every system.
std::vector<std::string> ListFolderEntries(const std::string& folder, UINT32 mask);
// "BS_FW_v<up to 16 digits>_<up to 4 digits>": the folder number (64-bit) and true.
bool BsParseSoftwareFolder(const std::string& name, UINT64* number);

struct BsUpgradeInfo {
  std::string work_folder;  // with its trailing separator
  std::string sw_folder;
  UINT64 sw_number = 0;
  std::string sw_version;  // characters 7..22 of the folder name
  std::string ble_path;
  int ble_version = 0;
  std::string mcu_path;
  int mcu_version = 0;
};
// 0 found, -1 not found; each resets what it fills.
int getUpgradeInformation(BsUpgradeInfo* info);
int getVEZUpgradeFilePathName(BsUpgradeInfo* info);
int getMCUUpgradeInformation(BsUpgradeInfo* info);

// What the version texts are compared by (the checks of the check-and-upgrade).
bool BsHwVersionOk(const std::string& text, unsigned* n);
bool BsSwVersionOlder(const std::string& text, UINT64 folder_number, UINT64* station_number);
bool BsMcuVersionOlder(const std::string& text, int image_version);
bool BsBleVersionOlder(const std::string& text, int image_version, bool* too_old);

// Back to the start (tests).
void BsUpdateReset();
