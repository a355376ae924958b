// The command exchange with first-generation base stations: the 20-byte command records, the
// evaluation of their answers, the hardware-version gate, the BLE firmware-version query that
// follows every command, and the two procedures the power manager runs: `BsLhbCommand` (identify,
// never-timeout, extend-timeout, wake-up; up to three connections) and `BsCDITCommand` (the
// identify of the scan-identify path).
//
// Threads: the procedures block the calling thread for the whole exchange and hold the link's
// session lock (bs_link.h) throughout, so that two callers never interleave their exchanges.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "services/basestation/bs_link.h"

// BsLhbCommand's commands.
constexpr int BS_CMD_IDENTIFY = 1;
constexpr int BS_CMD_NEVER_TIMEOUT = 2;
constexpr int BS_CMD_EXTEND_TIMEOUT = 3;
constexpr int BS_CMD_WAKE_UP = 4;

// Results of the procedures.
constexpr int BS_RESULT_SUCCESS = 0;
constexpr int BS_RESULT_INVALID_COMMAND = 2;
constexpr int BS_RESULT_ERROR = 4;
constexpr int BS_RESULT_CONNECT_FAILED = 6;
constexpr int BS_RESULT_RETRY = 9;
constexpr int BS_RESULT_SN_MISMATCH = 10;
constexpr int BS_RESULT_RESCAN = 11;

// Answer status bytes.
constexpr UINT8 BS_ANSWER_OK = 0x00;
constexpr UINT8 BS_ANSWER_RETRY = 0x84;
constexpr UINT8 BS_ANSWER_SN_MISMATCH = 0x81;

constexpr int BS_HW_VERSION_MIN = 203;
constexpr int BS_LHB_ATTEMPTS = 3;
constexpr int BS_LHB_CONNECT_TRIES = 3;
constexpr int BS_CDIT_CONNECT_TRIES = 6;
constexpr int BS_CDIT_SENDS = 3;

// The records; `sn` is the 4 serial bytes as the power-management request has them (least
// significant first). Every byte not named is 0.
void BsRecordHwVersion(UINT8 out[VRBS_CMD_LEN]);        // 15 01
void BsRecordSwVersion(UINT8 out[VRBS_CMD_LEN]);        // 15 02
void BsRecordBleFwVersion(UINT8 out[VRBS_CMD_LEN]);     // 15 03
void BsRecordMcuFwVersion(UINT8 out[VRBS_CMD_LEN]);     // 15 04
// 16 02 and the text in bytes 2..19; false when the text is longer than 18 characters.
bool BsRecordWriteSwVersion(const std::string& text, UINT8 out[VRBS_CMD_LEN]);
// 16 04 and the version as three decimal digits; false outside 0..999.
bool BsRecordWriteMcuFwVersion(int version, UINT8 out[VRBS_CMD_LEN]);
void BsRecordIdentify(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]);       // 20 01 sn
void BsRecordNeverTimeout(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]);   // 12 00 00 00 sn
void BsRecordExtendTimeout(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]);  // 12 01 00 00 sn
void BsRecordWakeUp(const UINT8 sn[4], UINT8 out[VRBS_CMD_LEN]);         // 12 02 01 2C sn
void BsRecordPowerTimer(UINT8 out[VRBS_CMD_LEN]);                        // 11 00

// The BLE firmware version of an answer: base-100 digits from byte 3 up to the first zero byte
// (or the answer's end). "0" when a digit is above 99 or there are more than 9 of them.
std::string BsDecodeBase100(const UINT8* answer, int len);
// The 4-digit number at bytes 5..8 of a hardware-version answer (a non-digit counts as 0).
int BsDecodeHwVersion(const UINT8 answer[VRBS_CMD_LEN]);

bool checkHwVersion(const BD_ADDR bd_addr);
bool checkBleFwVersion(const BD_ADDR bd_addr);
int BsLhbCommand(int command, const BD_ADDR bd_addr, const UINT8 sn[4]);
int BsCDITCommand(const BD_ADDR bd_addr, const UINT8 sn[4]);
