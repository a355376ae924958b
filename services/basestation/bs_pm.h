// The base-station power-management server: local clients send fixed 35-byte requests on
// "\\.\pipe\KOVA_PIPE_BS_PM_MESSAGE" (identify a first-generation station, set its power-save
// timeout to never or extend it, wake one or all, scan, connect or disconnect a second-generation
// station, release that generation's report pipe, scan-identify) and get one 35-byte reply each.
//
// Request: [0] protocol version 2, [1] command, [3..6] the station's serial, little-endian
// (FF FF FF FF: all stations); the rest is not read. Reply: [0] 2, [1] the request's command,
// [2] the result, the rest 0.
//
// Threads: the pipe thread serves each client on a thread of its own; `KovaBSPMCmdHandler` hands a
// request to the worker thread and waits for its result (a request that comes while another is
// processed is answered 7 at once). The worker processes it; the Bluetooth work of most commands
// runs as a BLE task queue item (type 1) through `ProcessPmTaskEvent`, for which the worker waits
// up to 600 s. Every request keeps its result in a record of its own.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "host/ble_task_queue.h"

constexpr int BSPM_MSG_LEN = 35;
constexpr UINT8 BSPM_PROTOCOL_VERSION = 2;
inline constexpr char KOVA_BSPM_PIPE_NAME[] = "\\\\.\\pipe\\KOVA_PIPE_BS_PM_MESSAGE";

// Commands.
constexpr UINT8 BSPM_CMD_IDENTIFY = 1;
constexpr UINT8 BSPM_CMD_NEVER_TIMEOUT = 2;
constexpr UINT8 BSPM_CMD_EXTEND_TIMEOUT = 3;
constexpr UINT8 BSPM_CMD_WAKE_UP = 4;
constexpr UINT8 BSPM_CMD_UPDATE_SN = 5;  // no longer served
constexpr UINT8 BSPM_CMD_SCAN_BS = 6;
constexpr UINT8 BSPM_CMD_SCAN_FULL_BS = 7;
constexpr UINT8 BSPM_CMD_CONNECT_BSV2 = 8;
constexpr UINT8 BSPM_CMD_DISCONNECT_BSV2 = 9;
constexpr UINT8 BSPM_CMD_RESET_BSV2_PIPE = 96;
constexpr UINT8 BSPM_CMD_SCAN_IDENTIFY = 99;

// Results.
constexpr UINT8 BSPM_RESULT_OK = 0;
constexpr UINT8 BSPM_RESULT_FAILED = 1;  // wrong version, or the command failed
constexpr UINT8 BSPM_RESULT_INVALID = 2;  // repeated too soon, or command 5
constexpr UINT8 BSPM_RESULT_ERROR = 4;  // scan-identify: the station answered with an error
constexpr UINT8 BSPM_RESULT_NOT_FOUND = 6;  // scan-identify: no station with the serial answered
constexpr UINT8 BSPM_RESULT_BUSY = 7;
constexpr UINT8 BSPM_RESULT_FOTA = 8;  // a base-station firmware update is running

constexpr UINT32 BSPM_REPEAT_MS = 1000;
constexpr UINT32 BSPM_TASK_WAIT_MS = 600000;
// A client that sends no request, or takes no reply, within this time is cut off.
constexpr UINT32 BSPM_CLIENT_TIMEOUT_MS = 2000;

// The last request that ended with result 0 (all zero at start).
struct BSPMLastCommand {
  UINT8 command;
  UINT8 sn[4];
  UINT32 tick;
};
extern BSPMLastCommand g_bspm_last_command;

// "IDENTIFY", ..., "MSG_UPDATE_SN", "Unknown(%u)"; "" for 99.
std::string GetBSPMCommandName(UINT8 code);

// The reply to `request` with `result`.
void KovaBSPMBuildReply(const UINT8 request[BSPM_MSG_LEN], UINT8 result, UINT8 reply[BSPM_MSG_LEN]);
// The pipe side: 7 while another request is processed, else the worker's result. `len` bytes
// are taken (at most 35); the rest reads as zeros.
UINT8 KovaBSPMCmdHandler(const UINT8* request, size_t len);
// The worker side: processes one request and returns its result.
UINT8 KovaBSPMCmdProcess(const UINT8 request[BSPM_MSG_LEN]);
// A type-1 work item, on the BLE task thread.
void ProcessPmTaskEvent(const host::BleTask& task);

// Thread bodies and their stops (from any thread).
uint32_t KovaBSPMServerMain(void* param);
void KovaBSPMServerStop();
uint32_t KovaBSPMServerProcMain(void* param);
void KovaBSPMWorkerStop();
// Everything back to the process start (tests).
void KovaBSPMReset();

// What the server asks of other services; the defaults stand until those exist.
struct tKOVA_BSPM_CALLS {
  // True while a base-station firmware update runs.
  bool (*fota_running)();
  // True when the station was connected in either mode.
  bool (*bsv2_connect)(const UINT8 sn[4]);
  void (*bsv2_disconnect)(bool console);
  // Signals the release event of the second-generation report pipe, when it exists.
  void (*release_bsv2_pipe)();
  host::BleEnqueueResult (*enqueue)(const host::BleTask& task);
  // The work of a type-1 item (the default runs the sequences); returns its result.
  UINT8 (*run_task)(const host::BleTask& task);
  UINT32 (*tick)();
};
extern tKOVA_BSPM_CALLS kova_bspm_calls;
void KovaBSPMResetCalls();
