/*
 * Builds 20-byte command records, sends them over the station link and turns the answers into
 * BS_RESULT codes. One exchange is WriteBsCommand, ReadBsCommand, then GetBsCommandReply, and it
 * needs a connection that ConnectNC has opened. The two procedures own that connection: they
 * connect, send, judge the answer through Evaluate, disconnect, and start over when the result
 * calls for it. The two check functions neither connect nor lock, so they rely on the caller's
 * open link, and they use g_kova_bs_list and g_kova_bs_mapping as caches to spare queries.
 */
#include "services/basestation/bs_command.h"

#include <cstdio>
#include <cstring>

#include "bta/sys/bta_sys.h"
#include "host/service_log.h"
#include "os/sync.h"
#include "services/basestation/bs_tables.h"

namespace {

constexpr char kTag[] = "KOVA_BS_PM";
// A wake-up carrying this serial skips the hardware-version gate in BsLhbCommand.
constexpr UINT8 kWakeAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kBase100Start = 3;
constexpr int kBase100MaxDigits = 9;  // 100^9 - 1 still fits a signed 64-bit value
// The logged text is bytes 3..10 of the answer; the four version digits at bytes 5..8 lie inside
// it.
constexpr int kHwTextStart = 3;
constexpr int kHwTextLen = 8;
constexpr int kHwDigitsStart = 5;
constexpr int kHwDigits = 4;

// Clears the whole record first, so a builder sets only the bytes it needs and no stack contents
// reach the station.
void Record(UINT8 group, UINT8 cmd, UINT8 out[VRBS_CMD_LEN]) {
  std::memset(out, 0, VRBS_CMD_LEN);
  out[0] = group;
  out[1] = cmd;
}

// Layout of the 0x12 group: two parameter bytes, then the serial in bytes 4..7. The identify
// record has no parameters and carries its serial in bytes 2..5, so it does not go through here.
void SerialRecord(UINT8 group, UINT8 cmd, UINT8 b2, UINT8 b3, const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]) {
  Record(group, cmd, out);
  out[2] = b2;
  out[3] = b3;
  std::memcpy(out + 4, sn, 4);
}

// One query whose answer is looked at: the answer's length, 0 when the write or the read failed
// (so that an older answer is never read as this one's).
int Query(const BD_ADDR bd_addr, const UINT8 record[VRBS_CMD_LEN], UINT8 answer[VRBS_CMD_LEN]) {
  std::memset(answer, 0, VRBS_CMD_LEN);
  if (!WriteBsCommand(bd_addr, record) || !ReadBsCommand(bd_addr)) return 0;
  return GetBsCommandReply(bd_addr, answer);
}

// The log formats of one command. The error format takes the tag and two answer bytes, the other
// three only the tag, so a changed format must keep its arguments.
struct LhbLines {
  const char* gate_fail;
  const char* success;
  const char* retry;
  const char* error;
};
// Indexed by command - 1, so the rows must stay in the order of BS_CMD_IDENTIFY to BS_CMD_WAKE_UP.
const LhbLines kLhbLines[] = {
    {"%s: BsLhbCommand Result Identify check HW version Fail\n", "%s: BsLhbCommand Result Identify Success\n",
     "%s: BsLhbCommand Result Identify Need Retry\n", "%s: BsLhbCommand Result Identify Error %02X %02X\n"},
    {"%s: BsLhbCommand Result Never-timeout check HW version Fail\n", "%s: BsLhbCommand Result Never-timeout Success\n",
     "%s: BsLhbCommand Result Never-timeout Need Retry\n", "%s: BsLhbCommand Result Never-timeout Error %02X %02X\n"},
    {"%s: BsLhbCommand Result Extend-timeout check HW version Fail\n",
     "%s: BsLhbCommand Result Extend-timeout Success\n", "%s: BsLhbCommand Result Extend-timeout Need Retry\n",
     "%s: BsLhbCommand Result Extend-timeout Error %02X %02X\n"},
    {"%s: BsLhbCommand Result Wake-up check HW version Fail\n", "%s: BsLhbCommand Result Wake-up Success\n",
     "%s: BsLhbCommand Result Wake-up Need Retry\n", "%s: BsLhbCommand Result Wake-up Error %02X %02X\n"},
};

// The answer's result; `expected` is the echoed group the record asks for.
int Evaluate(const UINT8 answer[VRBS_CMD_LEN], UINT8 expected, const char* success, const char* retry,
             const char* error) {
  // The echo is tested before the status because BS_ANSWER_OK is 0: an all-zero answer would
  // otherwise pass as success. With 0x20 or 0x12 expected, it ends here as an error.
  if (answer[1] != expected) {
    WriteServiceLog(error, kTag, answer[0], answer[1]);
    return BS_RESULT_ERROR;
  }
  switch (answer[0]) {
    case BS_ANSWER_OK:
      WriteServiceLog(success, kTag);
      return BS_RESULT_SUCCESS;
    case BS_ANSWER_RETRY:
      WriteServiceLog(retry, kTag);
      return BS_RESULT_RETRY;
    // Logs the retry line but returns its own code, so BsLhbCommand hands it to the caller at once
    // instead of connecting again.
    case BS_ANSWER_SN_MISMATCH:
      WriteServiceLog(retry, kTag);
      return BS_RESULT_SN_MISMATCH;
    default:
      WriteServiceLog(error, kTag, answer[0], expected);
      return BS_RESULT_ERROR;
  }
}

}  // namespace

// ----- Records ------------------------------------------------------------------------------------

void BsRecordHwVersion(UINT8 out[VRBS_CMD_LEN]) { Record(0x15, 0x01, out); }
void BsRecordSwVersion(UINT8 out[VRBS_CMD_LEN]) { Record(0x15, 0x02, out); }
void BsRecordBleFwVersion(UINT8 out[VRBS_CMD_LEN]) { Record(0x15, 0x03, out); }
void BsRecordMcuFwVersion(UINT8 out[VRBS_CMD_LEN]) { Record(0x15, 0x04, out); }

bool BsRecordWriteSwVersion(const std::string& text, UINT8 out[VRBS_CMD_LEN]) {
  if (text.size() > VRBS_CMD_LEN - 2) return false;
  Record(0x16, 0x02, out);
  // Copied without a terminator: 18 characters fill the record to its last byte, and a shorter
  // text is followed by the zeros from Record.
  std::memcpy(out + 2, text.data(), text.size());
  return true;
}

bool BsRecordWriteMcuFwVersion(int version, UINT8 out[VRBS_CMD_LEN]) {
  if (version < 0 || version > 999) return false;
  Record(0x16, 0x04, out);
  char digits[4];
  // Zero-padded to a fixed width, so 7 is sent as "007". The fourth byte of the buffer holds the
  // terminator, which is not copied.
  std::snprintf(digits, sizeof(digits), "%03d", version);
  std::memcpy(out + 2, digits, 3);
  return true;
}

void BsRecordIdentify(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]) {
  Record(0x20, 0x01, out);
  std::memcpy(out + 2, sn, 4);
}
void BsRecordNeverTimeout(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]) { SerialRecord(0x12, 0x00, 0, 0, sn, out); }
void BsRecordExtendTimeout(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]) { SerialRecord(0x12, 0x01, 0, 0, sn, out); }
void BsRecordWakeUp(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]) { SerialRecord(0x12, 0x02, 0x01, 0x2C, sn, out); }
void BsRecordPowerTimer(UINT8 out[VRBS_CMD_LEN]) { Record(0x11, 0x00, out); }

// Each byte adds two decimal places: bytes 1, 2, 3 give 1, then 102, then 10203. An answer with no
// digits gives "0", the same as a rejected one.
std::string BsDecodeBase100(const UINT8* answer, int len) {
  int64_t value = 0;
  int digits = 0;
  for (int i = kBase100Start; i < len && i < VRBS_CMD_LEN && answer[i] != 0; ++i) {
    if (answer[i] > 99 || ++digits > kBase100MaxDigits) {
      APPL_TRACE_ERROR("VRBS_G1: BLE firmware version digit %d (byte %d) out of range", answer[i], i);
      return "0";
    }
    value = value * 100 + answer[i];
  }
  return std::to_string(value);
}

// Digits '0', '2', '0', '3' run through 0, 2, 20 to 203, which just meets BS_HW_VERSION_MIN.
int BsDecodeHwVersion(const UINT8 answer[VRBS_CMD_LEN]) {
  int n = 0;
  for (int i = 0; i < kHwDigits; ++i) {
    const UINT8 c = answer[kHwDigitsStart + i];
    n = n * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return n;
}

// ----- Checks -------------------------------------------------------------------------------------

bool checkHwVersion(const BD_ADDR bd_addr) {
  // A listed station with a known version is decided without any exchange: 203 or more passes, 1
  // to 202 fails. Zero or less counts as unknown and leads to a query.
  const int index = KovaBSList_Find(bd_addr);
  if (index >= 0) {
    const INT32 known = g_kova_bs_list.entry[index].hw_version;
    if (known >= BS_HW_VERSION_MIN) return true;
    if (known >= 1) return false;
  }
  UINT8 record[VRBS_CMD_LEN];
  UINT8 answer[VRBS_CMD_LEN];
  BsRecordHwVersion(record);
  const int len = Query(bd_addr, record, answer);
  if (len != VRBS_CMD_LEN) {
    WriteServiceLog("%s: checkHwVersion FAIL read_len = %d\n", kTag, len);
    return false;
  }
  char text[kHwTextLen + 1] = {};
  for (int i = 0; i < kHwTextLen; ++i) {
    const char c = static_cast<char>(answer[kHwTextStart + i]);
    // Unprintable bytes become dots, so a zero byte cannot cut the logged text short.
    text[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  const int number = BsDecodeHwVersion(answer);
  WriteServiceLog("Get HW version = 0x%02X 0x%02X 0x%02X (%s, %d)\n", answer[0], answer[1], answer[2], text, number);
  // A station outside the list has nowhere to keep the number and is queried on every call. A
  // decoded 0 is stored too, but still reads as unknown next time.
  if (index >= 0) g_kova_bs_list.entry[index].hw_version = number;
  return number >= BS_HW_VERSION_MIN;
}

// True only when a version was read and passed on to the mapping. False covers an unmapped
// station, a failed query and a cached version that is still fresh, so it does not by itself mean
// failure.
bool checkBleFwVersion(const BD_ADDR bd_addr) {
  const int index = QueryBDAIndex(bd_addr);
  if (index < 0) {
    WriteServiceLog("%s: checkBleFwVersion QueryBDAIndex(%d) FAIL\n", kTag, index);
    return false;
  }
  const KovaBSPMMappingEntry& m = g_kova_bs_mapping[index];
  if (m.ble_fw_ver[0] == '\0') {
    WriteServiceLog("%s: checkBleFwVersion BLE FW version not query yet(%d), need query\n", kTag, index);
  } else if (KovaBSTickCount() - m.ble_fw_time <= KOVA_BS_FW_CACHE_MS) {
    return false;
  } else {
    WriteServiceLog("%s: checkBleFwVersion Cache expired(%d), need query\n", kTag, index);
  }
  UINT8 record[VRBS_CMD_LEN];
  UINT8 answer[VRBS_CMD_LEN];
  BsRecordBleFwVersion(record);
  const int len = Query(bd_addr, record, answer);
  if (len != VRBS_CMD_LEN) {
    WriteServiceLog("%s: checkBleFwVersion FAIL read_len = %d\n", kTag, len);
    return false;
  }
  const std::string version = BsDecodeBase100(answer, len);
  UpdateBleFwVersion(bd_addr, version.c_str());
  WriteServiceLog("%s: checkBleFwVersion Update BLE FW version %s (Time:%u)\n", kTag,
                  g_kova_bs_mapping[index].ble_fw_ver, g_kova_bs_mapping[index].ble_fw_time);
  return true;
}

// ----- Procedures ---------------------------------------------------------------------------------

int BsLhbCommand(int command, const BD_ADDR bd_addr, const UINT8 sn[4]) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  WriteServiceLog("%s: BsLhbCommand BS Cmd = %d\n", kTag, command);
  // Evaluated as it stands: a failed exchange leaves the previous attempt's answer (or zeros).
  UINT8 answer[VRBS_CMD_LEN] = {};
  int result = BS_RESULT_ERROR;
  for (int attempt = 0; attempt < BS_LHB_ATTEMPTS; ++attempt) {
    const int connect = ConnectNC(bd_addr, BS_LHB_CONNECT_TRIES);
    if (connect == BS_CONNECT_FAILED) {
      BsDisconnect(bd_addr);
      WriteServiceLog("%s: BsLhbCommand Result Connect Error\n", kTag);
      return BS_RESULT_CONNECT_FAILED;
    }
    if (connect == BS_CONNECT_RESCAN) {
      BsDisconnect(bd_addr);
      WriteServiceLog("%s: BsLhbCommand Result Need Re-scan\n", kTag);
      return BS_RESULT_RESCAN;
    }
    const bool known = command >= BS_CMD_IDENTIFY && command <= BS_CMD_WAKE_UP;
    // The gate comes after connecting because checkHwVersion may have to ask the station itself.
    const bool gated = known && !(command == BS_CMD_WAKE_UP && std::memcmp(sn, kWakeAll, 4) == 0);
    if (gated && !checkHwVersion(bd_addr)) {
      BsDisconnect(bd_addr);
      WriteServiceLog(kLhbLines[command - 1].gate_fail, kTag);
      return BS_RESULT_ERROR;
    }
    UINT8 record[VRBS_CMD_LEN];
    UINT8 expected = 0;
    switch (command) {
      case BS_CMD_IDENTIFY:
        ReadBsPowerTimer(bd_addr, true);
        BsRecordIdentify(sn, record);
        expected = 0x20;
        break;
      case BS_CMD_NEVER_TIMEOUT:
        BsRecordNeverTimeout(sn, record);
        expected = 0x12;
        break;
      case BS_CMD_EXTEND_TIMEOUT:
        BsRecordExtendTimeout(sn, record);
        expected = 0x12;
        break;
      case BS_CMD_WAKE_UP:
        BsRecordWakeUp(sn, record);
        expected = 0x12;
        break;
      default:
        break;
    }
    // The switch left the record unfilled for an unknown command, so nothing may be written from
    // it. The firmware check and the disconnect below still run.
    if (!known) {
      WriteServiceLog("%s: BsLhbCommand Result Invalid Command\n", kTag);
      result = BS_RESULT_INVALID_COMMAND;
    } else {
      WriteBsCommand(bd_addr, record);
      ReadBsCommand(bd_addr);
      GetBsCommandReply(bd_addr, answer);
      const LhbLines& l = kLhbLines[command - 1];
      result = Evaluate(answer, expected, l.success, l.retry, l.error);
      if (result == BS_RESULT_SUCCESS) {
        // A success ties this serial to the connected address, so a mapping entry without an
        // address learns it here. An address already marked valid is not overwritten.
        const int i = QuerySNIndex(sn);
        if (i >= 0 && !g_kova_bs_mapping[i].addr_valid) {
          std::memcpy(g_kova_bs_mapping[i].bd_addr, bd_addr, BD_ADDR_LEN);
          g_kova_bs_mapping[i].addr_valid = 1;
        }
      }
    }
    // The result is ignored: a failed version query does not change the command's outcome. It must
    // precede BsDisconnect, as it uses the same connection.
    checkBleFwVersion(bd_addr);
    WriteServiceLog("%s: BsLhbCommand BsDisconnect\n", kTag);
    BsDisconnect(bd_addr);
    if (result != BS_RESULT_RETRY) return result;
  }
  // Reached when all three attempts were answered with retry; the caller gets an error and never
  // BS_RESULT_RETRY.
  return BS_RESULT_ERROR;
}

int BsCDITCommand(const BD_ADDR bd_addr, const UINT8 sn[4]) {
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  WriteServiceLog("%s: BsCDITCommand BS Cmd = %d\n", kTag, BS_CMD_IDENTIFY);
  // Both variables outlive a connection, so the last evaluated answer still counts if a later
  // attempt gets none.
  int result = BS_RESULT_ERROR;
  bool evaluated = false;
  for (int attempt = 0; attempt < BS_LHB_ATTEMPTS; ++attempt) {
    // Unlike BsLhbCommand, a rescan request is also reported as a failed connection.
    if (ConnectNC(bd_addr, BS_CDIT_CONNECT_TRIES) != BS_CONNECT_OK) {
      WriteServiceLog("%s: BsCDITCommand Result Connect Error\n", kTag);
      BsDisconnect(bd_addr);
      return BS_RESULT_CONNECT_FAILED;
    }
    bool failed = false;
    UINT8 record[VRBS_CMD_LEN];
    BsRecordIdentify(sn, record);
    // The same record goes out three times on one connection whatever the answers say, and each
    // answer replaces the result. Statuses 0x84, 0x84, 0x00 therefore end as success.
    for (int send = 1; send <= BS_CDIT_SENDS; ++send) {
      WriteServiceLog("%s: BsCDITCommand no.%d time\n", kTag, send);
      if (!WriteBsCommand(bd_addr, record)) {
        WriteServiceLog("%s: BsCDITCommand Write Error\n", kTag);
        failed = true;
        break;
      }
      if (!ReadBsCommand(bd_addr)) {
        WriteServiceLog("%s: BsCDITCommand Read Error\n", kTag);
        failed = true;
        break;
      }
      UINT8 answer[VRBS_CMD_LEN] = {};
      const int len = GetBsCommandReply(bd_addr, answer);
      // A short answer is not evaluated; it ends this connection's sends and leaves the earlier
      // result standing.
      if (len < VRBS_CMD_LEN) {
        WriteServiceLog("%s: BsCDITCommand Read Error length = %d\n", kTag, len);
        failed = true;
        break;
      }
      result = Evaluate(answer, 0x20, "%s: BsCDITCommand Result Identify Success\n",
                        "%s: BsCDITCommand Result Identify Need Retry\n",
                        "%s: BsCDITCommand Result Identify Error %02X %02X\n");
      evaluated = true;
    }
    WriteServiceLog("%s: BsCDITCommand BsDisconnect\n", kTag);
    BsDisconnect(bd_addr);
    // Returning early takes three completed sends with a successful last answer; anything else
    // connects again while attempts remain.
    if (result == BS_RESULT_SUCCESS && !failed) return BS_RESULT_SUCCESS;
  }
  // No evaluated answer, or a final retry, becomes a plain error; a serial mismatch keeps its own
  // code.
  if (!evaluated || result == BS_RESULT_RETRY) return BS_RESULT_ERROR;
  return result;
}
