/*
 * Answers version queries and firmware updates for base stations, and runs a check-and-upgrade
 * over a short list of them. BsFirmwareCommand picks a handler by the first word of the command;
 * the handler turns the serial into an address, connects, exchanges fixed-size records over GATT
 * and, for an update, passes the image path to OtaRunUpgrade. The update commands check the text
 * and the image before they look for the station. The connect helpers keep the latest address in
 * g_conn_addr, g_fota_flag is up while a transfer runs, and the entry points hold BsSessionLock
 * around their work on the link.
 */
#include "services/ota/bs_update.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/trace.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_search.h"
#include "services/basestation/bs_tables.h"
#include "services/ota/ota_upgrade.h"

namespace {

// The words are matched as prefixes of the whole value, and none is a prefix of another, so the
// order of the tests in BsFirmwareCommand does not matter. Both update words are 24 characters
// long, which puts the first blank at 24 and the serial at BS_UPDATE_SERIAL_AT (25); a word of
// another length would need new offsets.
constexpr char kBleVersionWord[] = "BASE_STATION_BS_BLE_VERSION";
constexpr char kMcuVersionWord[] = "BASE_STATION_BS_MCU_VERSION";
constexpr char kMcuFotaWord[] = "BASE_STATION_BS_MCU_FOTA";
constexpr char kBleFotaWord[] = "BASE_STATION_BS_BLE_FOTA";
// Addresses never reach the service log.
constexpr char kMac[] = "(PII)";
// Sixteen decimal digits stay below 10^16, so a folder number within this limit cannot overflow a
// UINT64.
constexpr size_t kSwFolderDigits = 16;
constexpr size_t kSwFolderMinorDigits = 4;
// The version text starts right after the seven characters of "BS_FW_v".
constexpr size_t kSwVersionAt = 7;
constexpr size_t kSwVersionLen = 16;

// Atomic because another thread reads it through BsFirmwareUpdateRunning while the transfer blocks
// this one.
std::atomic<bool> g_fota_flag{false};
// The station of the latest connection attempt. It outlives the call, so connectWithRetry can
// close the previous link before it opens the next.
BD_ADDR g_conn_addr;

// The two stations of the check-and-upgrade. Nothing in the service lists a station: only tests
// fill it.
struct UpgradeEntry {
  // Only the fact that a serial exists is kept, not the serial. An entry is worked on when both
  // this and addr_known are set.
  bool sn_known = false;
  BD_ADDR addr = {};
  bool addr_known = false;
  // Outcome of the latest run; upgradeAllBaseStations clears it before it looks at the entry.
  bool upgraded = false;
};
UpgradeEntry g_upgrade_list[BS_UPGRADE_LIST_LEN];

// Text beyond 1023 characters is cut off. The finished text goes to WriteServiceLog as an argument
// and not as the format, so a percent sign in a file name or a station's reply is printed as it
// stands.
void BsUpdateLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteServiceLog("BsUpdate_G1: %s\n", text);
}

void Pause(UINT32 ms) { os::GetClock().SleepMs(ms); }

// Eight hexadecimal digits, most significant first, into 4 bytes least significant first.
bool ParseSerial(const std::string& text, UINT8 sn[4]) {
  // "1A2B3C4D" gives v = 0x1A2B3C4D and then sn = {4D, 3C, 2B, 1A}. Eight digits fill exactly 32
  // bits, so this length check is also what keeps v from overflowing.
  if (text.size() != BS_UPDATE_SERIAL_LEN) return false;
  UINT32 v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<UINT32>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  for (int i = 0; i < 4; ++i) sn[i] = static_cast<UINT8>(v >> (8 * i));
  return true;
}

// The second blank-separated word.
std::string SecondWord(const std::string& value) {
  // "W  12AB x" gives "12AB": the search for the start skips a run of blanks. A value with one
  // word, or with blanks only after it, gives an empty text, which ParseSerial then refuses by its
  // length.
  const size_t blank = value.find(' ');
  if (blank == std::string::npos) return "";
  const size_t start = value.find_first_not_of(' ', blank);
  if (start == std::string::npos) return "";
  // With no further blank, find returns npos and the count becomes huge; substr cuts it to the
  // rest of the text.
  return value.substr(start, value.find(' ', start) - start);
}

// Tries the known serial-to-address mapping first. Only when that has no answer does it run a
// never-timeout command through the power manager, whose result then decides.
bool FindTarget(const UINT8 sn[4], BD_ADDR target) {
  if (LookupBDAFromSN(sn, target) == 1) return true;
  return KovaBSPMRunCommand(sn, target, BS_CMD_NEVER_TIMEOUT, true);
}

// Starts from a closed link, then makes up to BS_UPDATE_CONNECT_ATTEMPTS calls of ConnectNC. The
// first goes straight to the station; each later one follows a pause and a scan for it. On failure
// the caller does the disconnecting.
bool connectTarget(const BD_ADDR target) {
  BsDisconnect(target);
  Pause(BS_UPDATE_PAUSE_SHORT_MS);
  std::memcpy(g_conn_addr, target, BD_ADDR_LEN);
  for (int attempt = 1; attempt <= BS_UPDATE_CONNECT_ATTEMPTS; ++attempt) {
    if (ConnectNC(g_conn_addr, BS_UPDATE_CONNECT_TRIES) == BS_CONNECT_OK) return true;
    // Nothing follows the last attempt, so its pause and scan are left out.
    if (attempt == BS_UPDATE_CONNECT_ATTEMPTS) break;
    Pause(BS_UPDATE_PAUSE_MS);
    BsUpdateLog("Retry connect...");
    BsScanForTarget(target);
  }
  return false;
}

// Fetches the reply to a record already written, so it must follow WriteRecord on the same link.
// *out is set only on success.
bool readVersionReply(const BD_ADDR addr, std::string* out) {
  if (!BsGattRead(addr)) {
    BsUpdateLog(" Read request fail.");
    return false;
  }
  UINT8 answer[VRBS_CMD_LEN] = {};
  const int len = BsGattGetResponse(addr, answer);
  if (len <= 0 || len > VRBS_CMD_LEN) {
    BsUpdateLog(" Get version fail.");
    return false;
  }
  std::string text;
  // The text starts after the first three bytes and ends at a zero byte or at len: a 6-byte answer
  // yields at most answer[3] to answer[5]. A reply of three bytes or fewer succeeds with an empty
  // text.
  for (int i = 3; i < len && answer[i] != 0; ++i) text += static_cast<char>(answer[i]);
  *out = text;
  return true;
}

bool WriteRecord(const BD_ADDR addr, const UINT8 record[VRBS_CMD_LEN]) {
  if (BsGattWrite(addr, record)) return true;
  BsUpdateLog(" Write request fail.");
  return false;
}

// `make` fills the request record, which selects the version the station will report; the write
// must succeed before the reply is read.
bool getTextVersion(const BD_ADDR addr, void (*make)(UINT8*), std::string* out) {
  UINT8 record[VRBS_CMD_LEN];
  make(record);
  return WriteRecord(addr, record) && readVersionReply(addr, out);
}

// Same write-then-read exchange as getTextVersion, but this reply is not plain text: the raw
// answer goes whole through BsDecodeBase100.
bool getVEZCurrentFwVersion(const BD_ADDR addr, std::string* out) {
  UINT8 record[VRBS_CMD_LEN];
  BsRecordBleFwVersion(record);
  if (!WriteRecord(addr, record)) return false;
  if (!BsGattRead(addr)) {
    BsUpdateLog(" Read request fail.");
    return false;
  }
  UINT8 answer[VRBS_CMD_LEN] = {};
  const int len = BsGattGetResponse(addr, answer);
  if (len <= 0 || len > VRBS_CMD_LEN) {
    BsUpdateLog(" Get version fail.");
    return false;
  }
  *out = BsDecodeBase100(answer, len);
  return true;
}

// Success means that the station answered with a length from 1 to VRBS_CMD_LEN; the bytes of the
// answer are not examined.
bool executePmNeverTimeout(const BD_ADDR addr, const UINT8 sn[4]) {
  // sn is stored least significant byte first, so printing it from index 3 down shows the serial
  // as it was typed.
  BsUpdateLog("Write PM Never Timeout SN = %02X%02X%02X%02X", sn[3], sn[2], sn[1], sn[0]);
  UINT8 record[VRBS_CMD_LEN];
  BsRecordNeverTimeout(sn, record);
  if (!WriteRecord(addr, record)) return false;
  if (!BsGattRead(addr)) {
    BsUpdateLog(" Read request fail.");
    return false;
  }
  UINT8 answer[VRBS_CMD_LEN] = {};
  const int len = BsGattGetResponse(addr, answer);
  if (len < 1 || len > VRBS_CMD_LEN) {
    BsUpdateLog(" Read length invalid.");
    return false;
  }
  return true;
}

bool NeverTimeoutWithRetries(const BD_ADDR target, const UINT8 sn[4]) {
  for (int i = 1; i <= BS_UPDATE_NEVER_TIMEOUT_TRIES; ++i) {
    // The first round uses the link the caller has opened; later rounds build a new one, because
    // the failed exchange may have left the old one unusable.
    if (i > 1 && !connectTarget(target)) {
      BsUpdateLog("FOTA[ERR] executePmNeverTimeout BaseStation connect failed!!");
      BsDisconnect(target);
    }
    if (executePmNeverTimeout(target, sn)) return true;
    if (i < BS_UPDATE_NEVER_TIMEOUT_TRIES) BsUpdateLog("[ERR] set Never Timeout failed. Retry ...");
  }
  BsUpdateLog("[ERR] set Never Timeout failed!!");
  return false;
}

// Returns "0" for every failure, so callers need no separate error path. The link is closed before
// the return, whether or not the connection came up.
std::string QueryVersion(int kind, const BD_ADDR target) {
  if (kind == BS_UPDATE_KIND_BLE) {
    char cached[KOVA_BS_FW_TEXT_LEN] = {};
    // A cached BLE version answers without any radio work. MCU versions have no such cache here
    // and are read from the station each time.
    if (GetBleFwVersionCache(target, cached)) {
      BsUpdateLog("For mac:%s, vez fw version cached:(%s)", kMac, cached);
      return cached;
    }
  }
  std::string out = "0";
  if (!connectTarget(target)) {
    BsUpdateLog("BaseStation connect failed!!");
  } else {
    BsUpdateLog("BaseStation connect success!!");
    std::string text;
    if (kind == BS_UPDATE_KIND_BLE) {
      if (getVEZCurrentFwVersion(target, &text)) {
        BsUpdateLog("For mac:%s, vez fw version:(%s)", kMac, text.c_str());
        out = text;
        // Fills the cache tested above, so the next BLE query for this station can skip the
        // connection.
        UpdateBleFwVersion(target, text.c_str());
      } else {
        BsUpdateLog("[ERR] getVEZCurrentFwVersion(mac:%s) is failed", kMac);
      }
    } else if (getTextVersion(target, BsRecordMcuFwVersion, &text)) {
      BsUpdateLog("For mac:%s, mcu version:(%s)", kMac, EscapeControlChars(text).c_str());
      out = text;
    } else {
      BsUpdateLog("[ERR] getMCUCurrentFwVersion(mac:%s) is failed", kMac);
    }
  }
  BsDisconnect(target);
  // A reply can be read well and still hold no text; that too is reported as "0".
  return out.empty() ? "0" : out;
}

std::string lhbQueryVer(int kind, const std::string& serial) {
  UINT8 sn[4];
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  BD_ADDR target;
  // ParseSerial comes first because a refused text may leave sn unset, and the short circuit then
  // keeps FindTarget from using it.
  if (!ParseSerial(serial, sn) || !FindTarget(sn, target)) {
    BsUpdateLog("[ERR] lhbQueryVer cannot find target BD address.");
    return "0";
  }
  return QueryVersion(kind, target);
}

// Runs the transfer of `path` to `target`, the firmware-update flag set around it.
bool executeUpgrade(bool mcu, const BD_ADDR target, const std::string& path) {
  const char* name = mcu ? "BaseStationUpdate::executeMCUUpgrade" : "BaseStationUpdate::executeVEZUpgrade";
  BsUpdateLog("Start %s....", name);
  // Raised before the target and file are handed over and lowered on the single way out, so it
  // cannot stay up after a failed transfer.
  g_fota_flag = true;
  BsUpdateLog("File name %s....", EscapeControlChars(OtaFileName(path)).c_str());
  OtaSetTarget(target);
  // OtaRunUpgrade blocks until the transfer ends, and 0 is its only success value.
  const bool ok = OtaRunUpgrade(path, mcu ? "MCU_FOTA" : "BLE_FOTA") == 0;
  if (ok) {
    BsUpdateLog("End %s....", name);
  } else {
    BsUpdateLog(mcu ? "mac:%s, MCU upgrade firmware failed!!" : "mac:%s, VEZ upgrade firmware failed!!", kMac);
  }
  g_fota_flag = false;
  return ok;
}

// The part of both update commands after the checks: target, connect, never-timeout.
bool PrepareTarget(const UINT8 sn[4], BD_ADDR target) {
  // Fills the caller's `target`, which the caller goes on using for its writes, the transfer and
  // the disconnect.
  if (!FindTarget(sn, target)) {
    BsUpdateLog("[ERR] Cannot find target BD address.");
    return false;
  }
  if (!connectTarget(target)) {
    BsUpdateLog("[ERR] BaseStation connect failed!!");
    BsDisconnect(target);
    return false;
  }
  return NeverTimeoutWithRetries(target, sn);
}

// Runs one update command from text to finished transfer and answers "1" or "0". Text, version and
// image are checked first, so a bad command is refused before any search for the station. The MCU
// variant also tells the station the new version just before the transfer.
std::string UpdateCommand(const std::string& value, bool mcu) {
  const char* what = mcu ? "MCU" : "BLE";
  // At least one path character must follow position 33. This also makes the indexing of positions
  // 24 and 33 below valid.
  if (value.size() <= BS_UPDATE_PATH_AT) {
    BsUpdateLog("[ERR] Got FOTA %s command invalid format", what);
    return "0";
  }
  if (!OtaBeginTransfer()) {
    BsUpdateLog("[ERR] Got FOTA %s command during FOTA!!", what);
    return "0";
  }
  // Ends the transfer claimed by OtaBeginTransfer on each return below. It is declared before the
  // session lock, so it is destroyed after it: the link is given up first, then the claim.
  struct Release {
    ~Release() { OtaEndTransfer(); }
  } release;
  const std::string serial = value.substr(BS_UPDATE_SERIAL_AT, BS_UPDATE_SERIAL_LEN);
  const std::string path = value.substr(BS_UPDATE_PATH_AT);
  BsUpdateLog("BS sn: %s", EscapeControlChars(serial).c_str());
  BsUpdateLog("file name: %s, strlen = %d", EscapeControlChars(OtaFileName(path)).c_str(),
              static_cast<int>(path.size()));
  UINT8 sn[4];
  // In "BASE_STATION_BS_MCU_FOTA 1A2B3C4D <path>" the blanks stand at 24 and 33. A serial that is
  // too short or too long moves the second blank and is refused here.
  if (value[BS_UPDATE_SERIAL_AT - 1] != ' ' || value[BS_UPDATE_PATH_AT - 1] != ' ' || !ParseSerial(serial, sn)) {
    BsUpdateLog("[ERR] Got FOTA %s command invalid format", what);
    return "0";
  }
  int mcu_version = 0;
  if (mcu) {
    // The version comes from the file name, since the station has to be told it before the image
    // is sent. It is either empty or exactly three characters, which is why v[0] to v[2] can be
    // read.
    const std::string v = BsMcuVersionOfPath(path);
    if (v.empty()) {
      BsUpdateLog("[ERR] Wrong MCU file format, cannot parse MCU version");
      return "0";
    }
    BsUpdateLog("New MCU ver %c%c%c", v[0], v[1], v[2]);
    for (char c : v) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        BsUpdateLog("[ERR] Wrong MCU FOTA file version is not a number.");
        return "0";
      }
    }
    // Three checked digits, so the result lies between 0 and 999; "015" becomes 15 and is logged
    // as 015 again.
    mcu_version = std::atoi(v.c_str());
  }
  UINT64 image_size = 0;
  if (!OtaCheckImageFile(path, &image_size)) {
    BsUpdateLog("[ERR] The image is refused; nothing is sent");
    return "0";
  }
  OtaExpectImage(static_cast<UINT32>(image_size));
  // Taken only after the checks, so a refused command does not wait for other work on the link.
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  BD_ADDR target;
  if (!PrepareTarget(sn, target)) return "0";
  if (mcu) {
    UINT8 record[VRBS_CMD_LEN];
    BsRecordWriteMcuFwVersion(mcu_version, record);
    BsUpdateLog("Write version = %03d", mcu_version);
    // The version record has to be accepted before the transfer starts; if the write fails, no
    // image is sent.
    if (!BsGattWrite(target, record)) {
      BsUpdateLog("[ERR] mac:%s writeMCUFwVersion() is failed", kMac);
      BsDisconnect(target);
      return "0";
    }
    BsUpdateLog("mac:%s writeMCUFwVersion() is success", kMac);
    const bool ok = executeUpgrade(true, target, path);
    if (!ok) BsUpdateLog("[ERR] mac:%s executeMCUUpgrade() is failed", kMac);
    BsDisconnect(target);
    return ok ? "1" : "0";
  }
  const bool ok = executeUpgrade(false, target, path);
  if (!ok) {
    BsUpdateLog("[ERR] mac:%s executeVEZUpgrade() is failed", kMac);
    BsDisconnect(target);
  }
  // The next version query reads the station again.
  const int index = QueryBDAIndex(target);
  // Also done after a failed transfer. A negative index means the station has no mapping entry,
  // hence no cached version to clear.
  if (index >= 0) {
    std::memset(g_kova_bs_mapping[index].ble_fw_ver, 0, sizeof g_kova_bs_mapping[index].ble_fw_ver);
    g_kova_bs_mapping[index].ble_fw_time = 0;
    WriteServiceLog("%s: UpdateBleFwVersion cache cleared (%d)\n", "KOVA_BS_PM", index);
  }
  if (ok) BsDisconnect(target);
  return ok ? "1" : "0";
}

// Unlike connectTarget, this scans before each attempt and connects only if the scan sees the
// station. The disconnect has to come before the copy, because g_conn_addr still names the
// previous station at that point.
bool connectWithRetry(const BD_ADDR target) {
  BsDisconnect(g_conn_addr);
  Pause(BS_UPDATE_PAUSE_MS);
  std::memcpy(g_conn_addr, target, BD_ADDR_LEN);
  for (int attempt = 1; attempt <= BS_UPDATE_CONNECT_ATTEMPTS; ++attempt) {
    if (BsScanForTarget(g_conn_addr)) {
      if (ConnectNC(g_conn_addr, BS_UPDATE_CONNECT_TRIES) == BS_CONNECT_OK) return true;
      Pause(BS_UPDATE_PAUSE_MS);
      BsUpdateLog("Retry connect...");
    } else {
      BsUpdateLog("Target BS is not scanned.");
      // A missed scan uses up one of the attempts, just as a failed connection does.
      Pause(BS_UPDATE_PAUSE_MS);
      BsUpdateLog("Retry scan...");
    }
  }
  return false;
}

// Reads the hardware version and lets BsHwVersionOk judge it. False means either that the read
// failed or that the number was refused; the log tells the two apart.
bool checkHWVersion(const BD_ADDR addr) {
  std::string text;
  if (!getTextVersion(addr, BsRecordHwVersion, &text)) {
    BsUpdateLog("getBsHwVersion(mac:%s) is failed", kMac);
    return false;
  }
  BsUpdateLog("For mac:%s, hw version:(%s)", kMac, EscapeControlChars(text).c_str());
  unsigned n = 0;
  const bool ok = BsHwVersionOk(text, &n);
  BsUpdateLog(ok ? "For mac:%s, %02u >= 0x01 (yes)" : "For mac:%s, %02u >= 0x01 (no)", kMac, n);
  return ok;
}

// True when the station's software number is below the folder's. A failed read gives false, so the
// caller stops instead of upgrading a station it could not identify.
bool checkSWVersion(const BD_ADDR addr, const BsUpgradeInfo& info) {
  std::string text;
  if (!getTextVersion(addr, BsRecordSwVersion, &text)) {
    BsUpdateLog("getBsSwVersion(mac:%s) is failed", kMac);
    return false;
  }
  BsUpdateLog("For mac:%s, sw version:(%s)", kMac, EscapeControlChars(text).c_str());
  UINT64 station = 0;
  const bool older = BsSwVersionOlder(text, info.sw_number, &station);
  BsUpdateLog(older ? "For mac:%s, %016llu > %016llu (yes)" : "For mac:%s, %016llu > %016llu (no)", kMac,
              static_cast<unsigned long long>(info.sw_number), static_cast<unsigned long long>(station));
  return older;
}

// True only when a version was read and is below the image's. The log line shows the image version
// on the left and the station's text on the right.
bool checkMCUFwVersion(const BD_ADDR addr, const BsUpgradeInfo& info) {
  std::string text;
  if (!getTextVersion(addr, BsRecordMcuFwVersion, &text)) {
    BsUpdateLog("getMCUCurrentFwVersion(mac:%s) is failed", kMac);
    return false;
  }
  const std::string shown = EscapeControlChars(text);
  BsUpdateLog("For mac:%s, mcu fw version:%s", kMac, shown.c_str());
  const bool older = BsMcuVersionOlder(text, info.mcu_version);
  BsUpdateLog(older ? "For mac:%s, mcu version %d > %s (yes)" : "For mac:%s, mcu version %d > %s (no)", kMac,
              info.mcu_version, shown.c_str());
  return older;
}

// Called twice by executeUpdate: first for its log lines, later for the decision. A station below
// 200 gets its own log line and is never reported as older.
bool checkBleFWVersion(const BD_ADDR addr, const BsUpgradeInfo& info) {
  std::string text;
  if (!getVEZCurrentFwVersion(addr, &text)) {
    BsUpdateLog("getVEZCurrentFwVersion(mac:%s) is failed", kMac);
    return false;
  }
  BsUpdateLog("For mac:%s, vez fw version:(%s)", kMac, text.c_str());
  bool too_old = false;
  const bool older = BsBleVersionOlder(text, info.ble_version, &too_old);
  if (too_old) BsUpdateLog("For mac:%s, VEZ FW Version of Base Station is too old!!!", kMac);
  BsUpdateLog(older ? "For mac:%s, %03d > %03d (yes)" : "For mac:%s, %03d > %03d (no)", kMac, info.ble_version,
              std::atoi(text.c_str()));
  return older;
}

// False when the text does not fit a record or when the write fails; in the first case nothing is
// sent.
bool writeSWVersion(const BD_ADDR addr, const std::string& text) {
  UINT8 record[VRBS_CMD_LEN];
  return BsRecordWriteSwVersion(text, record) && BsGattWrite(addr, record);
}

bool writeMCUFwVersion(const BD_ADDR addr, int version) {
  UINT8 record[VRBS_CMD_LEN];
  if (!BsRecordWriteMcuFwVersion(version, record)) return false;
  BsUpdateLog("Write version = %03d", version);
  return BsGattWrite(addr, record);
}

// The check-and-upgrade of the connected target against the newest firmware folder: 0 done (or
// nothing to do), -1 failed.
int executeUpdate(const BD_ADDR target) {
  static const char kName[] = "BaseStationUpdate::executeUpdate";
  BsUpdateLog("Start %s....", kName);
  BsUpgradeInfo info;
  // The lookups below build their paths on this folder, so it must be set before
  // getUpgradeInformation, which in turn fills the sw_folder that both image lookups need.
  info.work_folder = host::ExecutableFolder();
  // Failures up to the first station check return without a disconnect; upgradeAllBaseStations
  // closes the link after each round.
  if (getUpgradeInformation(&info) != 0) {
    BsUpdateLog("getUpgradeInformation() is failed!!");
    return -1;
  }
  BsUpdateLog("SW check version:%s", info.sw_version.c_str());
  if (getVEZUpgradeFilePathName(&info) != 0) {
    BsUpdateLog("getVEZUpgradeFilePathName() is failed!!");
    return -1;
  }
  BsUpdateLog("VEZ FW file path name:%s, fw=(%d)", EscapeControlChars(OtaFileName(info.ble_path)).c_str(),
              info.ble_version);
  if (getMCUUpgradeInformation(&info) != 0) {
    BsUpdateLog("getMCUUpgradeInformation() is failed!!");
    return -1;
  }
  BsUpdateLog("MCU FW file path name:%s, version=(%d)", EscapeControlChars(OtaFileName(info.mcu_path)).c_str(),
              info.mcu_version);
  checkBleFWVersion(target, info);  // its log lines only
  if (!checkHWVersion(target)) {
    BsUpdateLog("checkHWVersion() is failed");
    BsDisconnect(target);
    return -1;
  }
  // A station whose software number is not below the folder's ends the run here with -1, before
  // the MCU version is compared.
  if (!checkSWVersion(target, info)) {
    BsUpdateLog("checkSWVersion() is failed");
    BsDisconnect(target);
    return -1;
  }
  // The MCU goes first. Its version record is written before its image, as in the MCU update
  // command, and a failure of either step ends the run before the BLE part.
  if (checkMCUFwVersion(target, info)) {
    BsUpdateLog("mac:%s MCU need to upgrade", kMac);
    if (!writeMCUFwVersion(target, info.mcu_version)) {
      BsUpdateLog("mac:%s writeMCUFwVersion() is failed", kMac);
      BsDisconnect(target);
      return -1;
    }
    BsUpdateLog("mac:%s writeMCUFwVersion() is success", kMac);
    if (!executeUpgrade(true, target, info.mcu_path)) {
      BsUpdateLog("mac:%s executeMCUUpgrade() is failed", kMac);
      BsDisconnect(target);
      return -1;
    }
  } else {
    BsUpdateLog("checkMCUFwVersion() is failed");
    BsUpdateLog("mac:%s MCU needn't to upgrade", kMac);
  }
  // This second call decides. With no BLE upgrade due the run ends with 0, whether or not the MCU
  // was upgraded above.
  if (!checkBleFWVersion(target, info)) {
    BsUpdateLog("checkBleFWVersion() is failed");
    BsUpdateLog("mac:%s VEZ needn't to upgrade", kMac);
    BsUpdateLog("End %s....", kName);
    BsDisconnect(target);
    return 0;
  }
  BsUpdateLog("mac:%s VEZ need to upgrade", kMac);
  // The software version is written only on the way to a BLE transfer; a run that upgrades the MCU
  // alone leaves it as it was.
  if (!writeSWVersion(target, info.sw_version)) {
    BsUpdateLog("mac:%s writeSWVersion() is failed", kMac);
    BsDisconnect(target);
    return -1;
  }
  BsUpdateLog("mac:%s writeSWVersion() is success", kMac);
  if (!executeUpgrade(false, target, info.ble_path)) {
    BsUpdateLog("mac:%s executeVEZUpgrade() is failed", kMac);
    BsDisconnect(target);
    return -1;
  }
  BsUpdateLog("mac:%s executeVEZUpgrade() success!!", kMac);
  BsUpdateLog("End %s....", kName);
  BsDisconnect(target);
  return 0;
}

bool StartsWith(const std::string& s, const char* word) { return s.rfind(word, 0) == 0; }

// Skips everything before the first digit, then reads one run of at most max_digits digits:
// "v2.15" gives 2, and a text without digits gives 0. Callers pass at most 19, and nineteen nines
// still fit a UINT64.
UINT64 LeadingNumber(const std::string& text, size_t max_digits, bool* any) {
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  UINT64 v = 0;
  size_t n = 0;
  for (; i < text.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++n) {
    v = v * 10 + static_cast<UINT64>(text[i] - '0');
  }
  if (any != nullptr) *any = n > 0;
  return v;
}

// "<prefix><3 digits>_<4 digits>" read as the first number; -1 when it does not read so.
int ImageFolderVersion(const std::string& name, const char* prefix) {
  // With the prefix "BS_FW_VEZG1_v", "BS_FW_VEZG1_v215_0001" gives 215 and "BS_FW_VEZG1_v21_0001"
  // gives 21. What follows the digits is not checked.
  const size_t p = std::strlen(prefix);
  if (name.rfind(prefix, 0) != 0 || name.size() < p + 1) return -1;
  int v = 0;
  size_t i = p;
  for (; i < name.size() && i < p + 3 && std::isdigit(static_cast<unsigned char>(name[i])); ++i) v = v * 10 + (name[i] - '0');
  return i == p ? -1 : v;
}

// Names from ListFolderEntries arrive sorted, so with several matches the byte-wise smallest one
// is taken. No match gives an empty text.
std::string FirstContaining(const std::vector<std::string>& names, const char* part) {
  for (const std::string& n : names) {
    if (n.find(part) != std::string::npos) return n;
  }
  return "";
}

// The image of one kind: "<work><sw>\<folder with `mark`>\<subs...>\<first file containing `file_part`>".
int ImagePath(BsUpgradeInfo* info, const char* mark, const char* prefix, const std::vector<const char*>& subs,
              const char* file_part, std::string* path_out, int* version_out) {
  *path_out = "";
  *version_out = 0;
  // work_folder already ends in its separator, so only the software folder needs one added.
  std::string path = info->work_folder + info->sw_folder + "\\";
  const std::vector<std::string> dirs = ListFolderEntries(path, BS_FOLDER_ATTR_DIRECTORY);
  if (dirs.empty()) {
    BsUpdateLog("Cannot find the FW content!! (%s)", EscapeControlChars(info->sw_folder).c_str());
    return -1;
  }
  const std::string folder = FirstContaining(dirs, mark);
  // A missing folder for this kind is not an error. The version stays 0, and as no station version
  // lies below 0, the later comparison finds nothing to upgrade.
  if (folder.empty()) {
    *path_out = path;
    return 0;
  }
  path += folder;
  *version_out = std::max(0, ImageFolderVersion(folder, prefix));
  path += "\\";
  for (const char* sub : subs) path += std::string(sub) + "\\";
  const std::vector<std::string> files = ListFolderEntries(path, BS_FOLDER_ATTR_FILE);
  if (files.empty()) {
    BsUpdateLog("Cannot find the FW file!! (%s)", EscapeControlChars(folder).c_str());
    return -1;
  }
  path += FirstContaining(files, file_part);
  *path_out = path;
  return 0;
}

}  // namespace

std::string BsMcuVersionOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "mcu-215.bin" has its dash at 3, so characters 4 to 6 give "215". "mcu-21" is one character
  // short of dash + 4 and gives an empty text.
  const size_t dash = name.find('-');
  if (dash == std::string::npos || name.size() < dash + 4) return "";
  return name.substr(dash + 1, 3);
}

// A version command without a serial reaches lhbQueryVer with an empty text and comes back as "0",
// the same answer as for an unknown word.
std::string BsFirmwareCommand(const std::string& value) {
  if (StartsWith(value, kBleVersionWord)) return lhbQueryVer(BS_UPDATE_KIND_BLE, SecondWord(value));
  if (StartsWith(value, kMcuVersionWord)) return lhbQueryVer(BS_UPDATE_KIND_MCU, SecondWord(value));
  if (StartsWith(value, kMcuFotaWord)) return UpdateCommand(value, true);
  if (StartsWith(value, kBleFotaWord)) return UpdateCommand(value, false);
  return "0";
}

// The caller already has the address, so the serial parsing and the search of lhbQueryVer are
// skipped.
std::string BsVersionByAddress(BOOLEAN mcu, const BD_ADDR bd_addr) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  return QueryVersion(mcu ? BS_UPDATE_KIND_MCU : BS_UPDATE_KIND_BLE, bd_addr);
}

// Handles the listed stations one after another under a single hold of the session lock. A failure
// affects only its own entry, and the loop goes on. Addresses are appended to *upgraded, which is
// not cleared first.
int upgradeAllBaseStations(std::string* upgraded) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  int count = 0;
  for (UpgradeEntry& entry : g_upgrade_list) {
    entry.upgraded = false;
    if (!entry.sn_known) {
      BsUpdateLog("SN is not available");
      continue;
    }
    if (!entry.addr_known) {
      BsUpdateLog("BDA is not available");
      continue;
    }
    BD_ADDR target;
    std::memcpy(target, entry.addr, BD_ADDR_LEN);
    BsUpdateLog("Fota start to check BS BDA: %s", kMac);
    if (connectWithRetry(target)) {
      BsUpdateLog("BaseStation connect success!!");
      if (executeUpdate(target) == 0) {
        BsUpdateLog("BaseStation Fota Success!!");
        entry.upgraded = true;
        ++count;
        if (upgraded != nullptr) {
          // Two brackets, six pairs of digits and five colons make 19 characters, 20 with the
          // terminator.
          char group[24];
          std::snprintf(group, sizeof group, "(%02X:%02X:%02X:%02X:%02X:%02X)", target[0], target[1], target[2],
                        target[3], target[4], target[5]);
          *upgraded += group;
        }
      } else {
        BsUpdateLog("BaseStation Fota failed!!");
      }
    } else {
      BsUpdateLog("BaseStation connect failed!!");
    }
    // connectWithRetry has set g_conn_addr to this station, so this closes its link on the paths
    // where executeUpdate returned without doing so.
    BsDisconnect(g_conn_addr);
    Pause(BS_UPDATE_PAUSE_MS);
  }
  return count;
}

void BsUpgradeListSetForTest(int index, const BD_ADDR bd_addr) {
  if (index < 0 || index >= BS_UPGRADE_LIST_LEN) return;
  g_upgrade_list[index].sn_known = true;
  // Without an address the entry keeps its old bytes, but this flag keeps them from being used.
  g_upgrade_list[index].addr_known = bd_addr != nullptr;
  if (bd_addr != nullptr) std::memcpy(g_upgrade_list[index].addr, bd_addr, BD_ADDR_LEN);
}

bool BsFirmwareUpdateRunning() { return g_fota_flag; }

std::vector<std::string> ListFolderEntries(const std::string& folder, UINT32 mask) {
  std::vector<os::FolderEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be listed gives the same empty result as an empty one; callers report
  // both as content not found.
  if (os::ListFolder(folder, &entries) != os::FsError::kNone) return names;
  for (const os::FolderEntry& e : entries) {
    const UINT32 attr = e.stat.is_folder ? BS_FOLDER_ATTR_DIRECTORY : BS_FOLDER_ATTR_FILE;
    if ((attr & mask) != 0) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The whole name must match: "BS_FW_v123_0001" gives 123, while a missing minor part or any
// trailing character is refused. *number is written only on success.
bool BsParseSoftwareFolder(const std::string& name, UINT64* number) {
  static const char kPrefix[] = "BS_FW_v";
  if (name.rfind(kPrefix, 0) != 0) return false;
  size_t i = sizeof kPrefix - 1;
  const size_t start = i;
  UINT64 v = 0;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
    // Reached with a digit in hand, so this refuses the seventeenth one.
    if (i - start == kSwFolderDigits) return false;
    v = v * 10 + static_cast<UINT64>(name[i] - '0');
    ++i;
  }
  if (i == start || i >= name.size() || name[i] != '_') return false;
  const size_t minor = ++i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == minor || i - minor > kSwFolderMinorDigits || i != name.size()) return false;
  *number = v;
  return true;
}

// Picks the folder with the highest number directly under the work folder and takes the version
// text from its name. sw_number starts at 0 and serves as both running maximum and "none found"
// mark.
int getUpgradeInformation(BsUpgradeInfo* info) {
  info->sw_folder.clear();
  info->sw_number = 0;
  info->sw_version.clear();
  const std::vector<std::string> dirs = ListFolderEntries(info->work_folder, BS_FOLDER_ATTR_DIRECTORY);
  if (dirs.empty()) {
    BsUpdateLog("Cannot find any data in the folder!! (%s)", "work folder");
    return -1;
  }
  for (const std::string& name : dirs) {
    UINT64 number = 0;
    if (name.find("BS_FW") == std::string::npos || !BsParseSoftwareFolder(name, &number)) continue;
    // Strictly greater, so a folder numbered 0 is never chosen, and of two folders with the same
    // number the first in sorted order stays.
    if (number > info->sw_number) {
      info->sw_number = number;
      info->sw_folder = name;
    }
  }
  if (info->sw_number == 0) {
    BsUpdateLog("Cannot find the SW folder!! (%s)", "work folder");
    return -1;
  }
  // The accepted name has at least one digit after the prefix, so position 7 exists; substr
  // shortens the count when the name ends earlier.
  info->sw_version = info->sw_folder.substr(kSwVersionAt, kSwVersionLen);
  return 0;
}

int getVEZUpgradeFilePathName(BsUpgradeInfo* info) {
  return ImagePath(info, "BS_FW_VEZ", "BS_FW_VEZG1_v", {"XE"}, "ota.bin", &info->ble_path, &info->ble_version);
}

int getMCUUpgradeInformation(BsUpgradeInfo* info) {
  return ImagePath(info, "BS_FW_LHB_MCU", "BS_FW_LHB_MCU_v", {"V2", "XE"}, ".bin", &info->mcu_path,
                   &info->mcu_version);
}

bool BsHwVersionOk(const std::string& text, unsigned* n) {
  // Takes the third and fourth decimal digits from the right: 123456 leaves 3456 and then 34. Zero
  // there, or a text without digits, fails the check.
  const UINT64 v = LeadingNumber(text, 19, nullptr);
  *n = static_cast<unsigned>((v % 10000) / 100);
  return *n != 0;
}

bool BsSwVersionOlder(const std::string& text, UINT64 folder_number, UINT64* station_number) {
  *station_number = 0;
  // Only a text that begins with '0' is read, with that character dropped: "0123" gives 123, which
  // is older than folder 200. Any other text counts as station number 0, below every folder that
  // getUpgradeInformation can choose.
  if (!text.empty() && text[0] == '0') *station_number = LeadingNumber(text.substr(1), kSwFolderDigits, nullptr);
  return *station_number < folder_number;
}

bool BsMcuVersionOlder(const std::string& text, int image_version) {
  // A text without digits counts as 0 and so is older than any positive image version. An image
  // version of 0 or less never makes a station older.
  return LeadingNumber(text, 9, nullptr) < static_cast<UINT64>(std::max(0, image_version));
}

bool BsBleVersionOlder(const std::string& text, int image_version, bool* too_old) {
  // Only stations from 200 up can be upgraded: for image 220, "215" is older, "220" is not, and
  // "150" sets *too_old and returns false.
  const UINT64 v = LeadingNumber(text, 18, nullptr);
  *too_old = v < 200;
  return v < static_cast<UINT64>(std::max(0, image_version)) && v >= 200;
}

void BsUpdateReset() {
  g_fota_flag = false;
  for (UpgradeEntry& entry : g_upgrade_list) entry = UpgradeEntry();
  std::memset(g_conn_addr, 0, sizeof g_conn_addr);
}
