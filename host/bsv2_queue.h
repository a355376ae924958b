// The second-generation base-station (BSV2) command queue. The BSV2 command pipe server numbers
// each "::LHB::" command, pushes it with Bsv2TaskQueueAccess and signals the queue event; the one
// worker, Bsv2TaskQueueThread, runs the commands in order. Scan, connect and pair need the BLE
// link set-up and are handed to the BLE task queue and waited for; the others run on this thread.
// A cancel raises LastBsv2CancelCmdIndex: commands numbered at or below it that have not started
// are skipped, here or by the BLE task worker.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"

namespace host {

enum Bsv2CommandType : int32_t {
  BSV2_SCAN_CMD_TYPE = 1,
  BSV2_CONNECT_CMD_TYPE = 2,
  BSV2_RESET_CMD_TYPE = 3,
  BSV2_PAIR_CMD_TYPE = 4,
  BSV2_SERVICES_CMD_TYPE = 5,
  BSV2_SERVICES_UUID16_CMD_TYPE = 6,
  BSV2_SERVICES_UUID32_CMD_TYPE = 7,
  BSV2_SERVICES_UUID128_CMD_TYPE = 8,
  BSV2_CHARS_CMD_TYPE = 9,
  BSV2_CHARS_UUID16_CMD_TYPE = 10,
  BSV2_CHARS_UUID32_CMD_TYPE = 11,
  BSV2_CHARS_UUID128_CMD_TYPE = 12,
  BSV2_DESCS_CMD_TYPE = 13,
  BSV2_DESCS_UUID16_CMD_TYPE = 14,
  BSV2_DESCS_UUID32_CMD_TYPE = 15,
  BSV2_DESCS_UUID128_CMD_TYPE = 16,
  BSV2_WRITE_W_RESP_CMD_TYPE = 17,
  BSV2_WRITE_WO_RESP_CMD_TYPE = 18,
  BSV2_WRITE_READ_CMD_TYPE = 19,
  BSV2_DISCONNECT_CMD_TYPE = 20,
  BSV2_DEL_DEV_CMD_TYPE = 21,
};

struct Bsv2Command {
  uint32_t index = 0;
  int32_t type = 0;
  uint32_t p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0, p9 = 0;
  std::string t1, t2, t3, t4, t5, t6;
  BD_ADDR bd_addr = {};
  uint8_t addr_type = 0;
};

// The executors of the commands that run on the queue thread, and the device-search cancel.
struct Bsv2Executors {
  void (*ProcessLhbResetCmd)(const std::string& text) = nullptr;
  void (*ProcessLhbServicesCmd)(uint32_t first, uint32_t last, const std::string& text) = nullptr;
  void (*ProcessLhbServicesUuidCmd)(int width, const std::string& text,
                                    const std::string& uuid) = nullptr;
  void (*ProcessLhbCharsCmd)(uint32_t first, uint32_t last, const std::string& text) = nullptr;
  void (*ProcessLhbCharsUuidCmd)(int width, const std::string& text,
                                 const std::string& uuid) = nullptr;
  void (*ProcessLhbDescsCmd)(uint32_t first, uint32_t last, const std::string& text) = nullptr;
  void (*ProcessLhbDescsUuidCmd)(int width, const std::string& text,
                                 const std::string& uuid) = nullptr;
  void (*ProcessLhbWriteCmd)(uint32_t handle, bool with_response, const std::string& text,
                             const std::string& data) = nullptr;
  void (*ProcessLhbReadCmd)(uint32_t handle, const std::string& text) = nullptr;
  void (*ProcessLhbDisconnectCmd)(const BD_ADDR address, bool wait, const std::string& text) =
      nullptr;
  void (*ProcessLhbDelDevCmd)(const BD_ADDR address, const std::string& text) = nullptr;
  void (*BTA_DmSearchCancel)() = nullptr;
};
// Members left null keep what is registered now; the defaults do nothing.
void RegisterBsv2Executors(const Bsv2Executors& executors);
Bsv2Executors Bsv2Exec();

enum Bsv2QueueOperation { kBsv2Push = 0, kBsv2Pop = 1 };
// Push a copy (0) or pop the first command (1), under the queue mutex.
void Bsv2TaskQueueAccess(const Bsv2Command& command, int operation);
// Copies the first queued command; false when the queue is empty.
bool Bsv2PeekFirst(Bsv2Command* command);
// What the pipe server does after each push.
void Bsv2SignalQueueEvent();

uint32_t Bsv2EnqueueNum();
uint32_t Bsv2DequeueNum();
uint32_t GetLastBsv2CancelCmdIndex();
void SetLastBsv2CancelCmdIndex(uint32_t index);

// Signalled by the scan, connect and pair executors when they finish, by the BLE task worker when
// it skips one, and by the service stop.
void Bsv2SignalCommandDone();

// The service shut-down flag read by the queue and its executors; set by the stop path.
bool Bsv2ServiceShutdown();
void SetBsv2ServiceShutdown();
// The stop's wake-up of the queue thread: command-done and queue events.
void Bsv2WakeForShutdown();

void Bsv2TaskQueueThread();
uint32_t bsv2_task_queue_thread_entry(void* param);
void Bsv2DispatchCommand(const Bsv2Command& command);

// "[BSV2] <message>" to the service log.
void Bsv2Log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Empty queue, counters and cancel index at 0, fresh events, shut-down flag clear; for tests.
void ResetBsv2QueueForTest();

}  // namespace host
