// The BLE task queue: every job that sets up or uses a BLE link (ANCS connection, pairing and
// scanning, base-station power management, second-generation scan/connect/pair) is queued here and
// run to completion, one at a time and in push order, by the worker BLETaskThread.
//
// Producers call EnqueueBleTask(); the queue's lock covers the push, the idle test and the signal
// of the wake event, and StopBleTaskManager closes that event under the same lock, so a producer
// never signals an event the stop has closed and never queues work no worker will run.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"

namespace host {

enum BleTaskType : int32_t {
  kBleTaskAncs = 0,
  kBleTaskPowerManagement = 1,
  kBleTaskPair = 2,
  kBleTaskPairScan = 3,
  kBleTaskBsv2 = 4,
};

// One job, copied by value into the queue. The meaning of the fields of types 0 to 3 belongs to
// their producers; for type 4 the second-generation queue fills them (kind = its command type).
struct BleTask {
  int32_t type = 0;
  uint8_t kind = 0;
  BD_ADDR bd_addr = {};
  uint32_t producer_value = 0;
  uint8_t producer_byte = 0;
  int32_t number1 = 0;
  int32_t number2 = 0;
  int32_t number3 = 0;
  int32_t number4 = 0;
  int32_t number5 = 0;
  int32_t number6 = 0;
  std::string text1;
  std::string text2;
  int32_t number7 = 0;
  uint32_t bsv2_cmd_index = 0;
  // The low byte is the device's address type (type 4).
  uint32_t addr_type_value = 0;
};

// Handlers of the task types, run on the worker thread. The three second-generation executors
// signal the BSV2 command-done event themselves when they finish.
struct BleTaskHandlers {
  void (*ProcessAncsTaskEvent)() = nullptr;
  void (*ProcessPmTaskEvent)(const BleTask& task) = nullptr;
  void (*ProcessPairTaskEvent)(const BleTask& task) = nullptr;
  void (*ProcessLhbScanCmd)(const BleTask& task) = nullptr;
  void (*ProcessLhbConnectCmd)(const BleTask& task) = nullptr;
  void (*ProcessLhbPairCmd)(const BleTask& task) = nullptr;
};
// Members left null keep what is registered now. The defaults do nothing (the second-generation
// ones signal the command-done event, as the real executors do).
void RegisterBleTaskHandlers(const BleTaskHandlers& handlers);

enum class BleEnqueueResult {
  kQueued,            // queued (and the worker woken when it was idle)
  kNoManager,         // the wake event is gone: the manager is stopped, nothing was queued
  kSignalFailed,      // queued, but signalling the idle worker failed
};
// The producer protocol: push a copy and wake the worker when it is idle. The producer logs its
// own "[Enqueue:Type%d] ..." line, and on kNoManager "Invalid hWaitNextTaskIdle for task manager"
// or on kSignalFailed "Set hWaitNextTaskIdle event failed ! (Code: %d)" in its own prefix.
BleEnqueueResult EnqueueBleTask(const BleTask& task);
// True while the wake event exists (between process start and StopBleTaskManager).
bool BleTaskManagerAvailable();
size_t BleTaskQueueSize();

// 1 while the worker waits for work, 0 while it works. Logs "Current taks state: %s".
uint8_t GetBleTaskState();

// "[BleTaskManager] <message>\n"; shows only in log mode 3.
void BleTaskManagerLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The worker loop, until the stop flag is set.
void BLETaskThread();
uint32_t ble_task_manager_thread_entry(void* param);

// Drops the queued tasks, wakes the worker, waits up to 100 ms for its end and closes the events.
// The caller joins the thread afterwards.
void StopBleTaskManager();

// A fresh queue with new events, as at process start; for tests.
void ResetBleTaskQueueForTest();

}  // namespace host
