/*
 * Runs queued jobs one at a time on the thread that executes BLETaskThread. Producers push a copy
 * of a task under the queue lock and signal a wake event only when the worker has marked itself
 * idle; the worker pops from the front, drops the lock and hands the task to a registered handler
 * chosen by its type. Stopping empties the queue, raises a stop flag, wakes the worker and closes
 * both events, after which pushes are refused. The handlers sit behind a lock of their own, so
 * registering one does not touch the queue lock.
 */
#include "host/ble_task_queue.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "host/ble_task_event.h"
#include "host/bsv2_queue.h"
#include "host/service_log.h"
#include "os/sync.h"

namespace host {
namespace {

constexpr size_t kLogBufferChars = 1000;
constexpr int kIdlePolls = 5;
constexpr uint32_t kIdlePollMs = 500;
constexpr uint32_t kStopWaitMs = 100;
// What a wait on a closed Win32 event reports.
constexpr int kErrorInvalidHandle = 6;

// These numbers equal the BSV2 command types 1, 2 and 4, because the BSV2 queue copies its type
// into kind; 3 is its reset command, which that queue runs itself.
enum Bsv2TaskKind : uint8_t { kBsv2KindScan = 1, kBsv2KindConnect = 2, kBsv2KindPair = 4 };

void NoAncsTask() {}
void NoTask(const BleTask&) {}
// A second-generation executor always releases the waiting BSV2 queue.
void Bsv2TaskDone(const BleTask&) { Bsv2SignalCommandDone(); }

BleTaskHandlers DefaultHandlers() {
  BleTaskHandlers h;
  h.ProcessAncsTaskEvent = NoAncsTask;
  h.ProcessPmTaskEvent = NoTask;
  h.ProcessPairTaskEvent = NoTask;
  h.ProcessLhbScanCmd = Bsv2TaskDone;
  h.ProcessLhbConnectCmd = Bsv2TaskDone;
  h.ProcessLhbPairCmd = Bsv2TaskDone;
  return h;
}

struct Queue {
  // Guards the tasks and the two event pointers.
  os::Mutex mu;
  std::deque<BleTask> tasks;
  std::shared_ptr<ManualResetEvent> wake = ManualResetEvent::Create();  // hWaitNextTaskIdle
  std::shared_ptr<ManualResetEvent> end = ManualResetEvent::Create();
  std::atomic<uint8_t> idle{0};
  std::atomic<bool> stop{false};
};

Queue& Q() {
  static Queue q;
  return q;
}

os::Mutex g_handlers_mu;
BleTaskHandlers g_handlers = DefaultHandlers();

// Returns a copy so that RunTask calls the handlers without holding the lock; a handler may then
// register others, and the change counts from the next task.
BleTaskHandlers Handlers() {
  std::lock_guard<os::Mutex> lock(g_handlers_mu);
  return g_handlers;
}

template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

// A command runs only if its number is above the last cancelled one: after a cancel at 7, task 7
// is skipped and task 8 runs. The test is repeated here because a cancel can arrive while the task
// waits in this queue.
void RunBsv2Task(const BleTaskHandlers& h, const BleTask& task) {
  if (task.bsv2_cmd_index > GetLastBsv2CancelCmdIndex()) {
    switch (task.kind) {
      case kBsv2KindScan:
        h.ProcessLhbScanCmd(task);
        return;
      case kBsv2KindConnect:
        h.ProcessLhbConnectCmd(task);
        return;
      case kBsv2KindPair:
        h.ProcessLhbPairCmd(task);
        return;
      default:
        BleTaskManagerLog("Unknown BSV2 command");
        break;
    }
  } else {
    BleTaskManagerLog("[Type %d] Timeout BSV2 command", task.kind);
  }
  // Not run by an executor: the BSV2 queue waits for this task and must not stay blocked.
  Bsv2SignalCommandDone();
}

void RunTask(const BleTask& task) {
  const BleTaskHandlers h = Handlers();
  switch (task.type) {
    case kBleTaskAncs:
      h.ProcessAncsTaskEvent();
      break;
    case kBleTaskPowerManagement:
      h.ProcessPmTaskEvent(task);
      break;
    case kBleTaskPair:
    case kBleTaskPairScan:
      h.ProcessPairTaskEvent(task);
      break;
    case kBleTaskBsv2:
      RunBsv2Task(h, task);
      break;
    default:
      BleTaskManagerLog("Undefined task type (TaskType: %d)", task.type);
      break;
  }
}

}  // namespace

void RegisterBleTaskHandlers(const BleTaskHandlers& handlers) {
  std::lock_guard<os::Mutex> lock(g_handlers_mu);
  Keep(g_handlers.ProcessAncsTaskEvent, handlers.ProcessAncsTaskEvent);
  Keep(g_handlers.ProcessPmTaskEvent, handlers.ProcessPmTaskEvent);
  Keep(g_handlers.ProcessPairTaskEvent, handlers.ProcessPairTaskEvent);
  Keep(g_handlers.ProcessLhbScanCmd, handlers.ProcessLhbScanCmd);
  Keep(g_handlers.ProcessLhbConnectCmd, handlers.ProcessLhbConnectCmd);
  Keep(g_handlers.ProcessLhbPairCmd, handlers.ProcessLhbPairCmd);
}

BleEnqueueResult EnqueueBleTask(const BleTask& task) {
  Queue& q = Q();
  std::lock_guard<os::Mutex> lock(q.mu);
  if (q.wake == nullptr) return BleEnqueueResult::kNoManager;
  q.tasks.push_back(task);
  // A busy worker needs no signal, since it looks at the queue under this lock before it goes
  // idle. When Set fails the task stays queued, so a caller must not push it again.
  if (GetBleTaskState() == 1 && !q.wake->Set()) return BleEnqueueResult::kSignalFailed;
  return BleEnqueueResult::kQueued;
}

bool BleTaskManagerAvailable() {
  Queue& q = Q();
  std::lock_guard<os::Mutex> lock(q.mu);
  return q.wake != nullptr;
}

size_t BleTaskQueueSize() {
  Queue& q = Q();
  std::lock_guard<os::Mutex> lock(q.mu);
  return q.tasks.size();
}

uint8_t GetBleTaskState() {
  const uint8_t idle = Q().idle.load();
  BleTaskManagerLog("Current taks state: %s", idle ? "Idle" : "Busy");
  return idle;
}

void BleTaskManagerLog(const char* format, ...) {
  char message[kLogBufferChars];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message to 999 characters and still ends it with a null.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  WriteServiceLog("[%s] %s\n", "BleTaskManager", message);
}

void BLETaskThread() {
  Queue& q = Q();
  while (!q.stop.load()) {
    BleTask task;
    bool have_task = false;
    size_t remaining = 0;
    std::shared_ptr<ManualResetEvent> wake;
    {
      std::lock_guard<os::Mutex> lock(q.mu);
      if (!q.tasks.empty()) {
        task = q.tasks.front();
        q.tasks.pop_front();
        remaining = q.tasks.size();
        have_task = true;
      } else {
        // The stop sets its flag under this lock and signals after it: a stop that came since the
        // loop test must end the loop here, or the reset below would clear its signal.
        if (q.stop.load()) break;
        // Idle flag and reset under the lock that producers push and test under: a task pushed
        // from here on finds the worker idle and signals it.
        q.idle.store(1);
        // The worker keeps its own reference, so the event object outlives a stop that drops the
        // queue's pointer while the worker waits.
        wake = q.wake;
        if (wake != nullptr) wake->Reset();
      }
    }
    if (have_task) {
      BleTaskManagerLog(
          "[Dequeue:Type%d] Start to process task from work queue (Remain task in queue: %d)",
          task.type, static_cast<int>(remaining));
      RunTask(task);
      continue;
    }

    BleTaskManagerLog("Enter idle. Wait for new BLE task ...");
    bool woken = false;
    // Up to five waits of 500 ms, about 2.5 s, each followed by a look at the queue, so a pushed
    // task is found in this phase even without a signal. Once the event is set the waits return at
    // once, because it stays set until the next reset.
    for (int poll = 0; poll < kIdlePolls && wake != nullptr; ++poll) {
      wake->Wait(kIdlePollMs);
      if (BleTaskQueueSize() != 0) {
        BleTaskManagerLog("Queue is not empty. Wake up to process BLE task ...");
        woken = true;
        break;
      }
    }
    if (woken) {
      q.idle.store(0);
      continue;
    }
    // A wake by the stop also passes through here, and the loop test then sees the flag. A wait
    // that fails ends the worker, which would otherwise spin on it.
    if (wake == nullptr || wake->Wait(ManualResetEvent::kInfinite) ==
                               ManualResetEvent::WaitResult::kFailed) {
      BleTaskManagerLog("[ERR] Invalid event for BLE task thread (code: %d) !",
                        kErrorInvalidHandle);
      q.stop.store(true);
      break;
    }
    BleTaskManagerLog("Wake up to process BLE task ...");
    q.idle.store(0);
  }
  BleTaskManagerLog("BLETaskThread End");
  std::shared_ptr<ManualResetEvent> end;
  {
    std::lock_guard<os::Mutex> lock(q.mu);
    end = q.end;
  }
  if (end != nullptr) end->Set();
}

uint32_t ble_task_manager_thread_entry(void*) {
  BleTaskManagerLog("Init BLE task manager");
  BLETaskThread();
  return 0;
}

void StopBleTaskManager() {
  Queue& q = Q();
  BleTaskManagerLog("Start to deinit BLE task manager");
  std::shared_ptr<ManualResetEvent> wake;
  std::shared_ptr<ManualResetEvent> end;
  {
    std::lock_guard<os::Mutex> lock(q.mu);
    wake = q.wake;
    end = q.end;
    // The end event is reset before the worker can see the stop flag, so its end is not missed.
    if (end != nullptr) end->Reset();
    // A task the worker has already taken is not affected and runs to its end; the loop test sees
    // the flag after it.
    q.tasks.clear();
    q.stop.store(true);
  }
  if (wake != nullptr) wake->Set();
  // A handler that runs longer than 100 ms is not waited for; the worker then finishes after the
  // events are closed, finds the end pointer null and signals nothing.
  if (end != nullptr) end->Wait(kStopWaitMs);
  std::lock_guard<os::Mutex> lock(q.mu);
  if (q.wake != nullptr) q.wake->Close();
  if (q.end != nullptr) q.end->Close();
  q.wake = nullptr;
  q.end = nullptr;
}

void ResetBleTaskQueueForTest() {
  Queue& q = Q();
  {
    std::lock_guard<os::Mutex> lock(q.mu);
    q.tasks.clear();
    q.wake = ManualResetEvent::Create();
    q.end = ManualResetEvent::Create();
    q.idle.store(0);
    q.stop.store(false);
  }
  std::lock_guard<os::Mutex> lock(g_handlers_mu);
  g_handlers = DefaultHandlers();
}

}  // namespace host
