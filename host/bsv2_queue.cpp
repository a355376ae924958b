/*
 * Runs numbered commands in push order on one worker thread. A push adds a copy and raises an
 * enqueue counter, a pop raises a dequeue counter, and the worker sleeps on a manual-reset event
 * while the two are equal. Commands numbered at or below the last cancel index are logged and
 * dropped; the others go to Bsv2DispatchCommand, which calls an executor directly or, for scan,
 * connect and pair, passes a task to the BLE worker and blocks until the done event is set.
 * Shutdown needs the flag set first and the events signalled after it.
 */
#include "host/bsv2_queue.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "host/ble_task_event.h"
#include "host/ble_task_queue.h"
#include "host/service_log.h"
#include "os/sync.h"

namespace host {
namespace {

constexpr char kTag[] = "[QUEUE]";
constexpr uint32_t kCounterLimit = 99999;
// A short first wait catches a push that raced the reset of the queue event.
constexpr uint32_t kShortWaitMs = 10;
constexpr int kUuid16 = 2;
constexpr int kUuid32 = 4;
constexpr int kUuid128 = 16;

// Indexed by command type, so the order must follow Bsv2CommandType; slot 0 is a filler because
// the types start at 1.
const char* const kTypeNames[] = {
    "",
    "BSV2_SCAN_CMD_TYPE",
    "BSV2_CONNECT_CMD_TYPE",
    "BSV2_RESET_CMD_TYPE",
    "BSV2_PAIR_CMD_TYPE",
    "BSV2_SERVICES_CMD_TYPE",
    "BSV2_SERVICES_UUID16_CMD_TYPE",
    "BSV2_SERVICES_UUID32_CMD_TYPE",
    "BSV2_SERVICES_UUID128_CMD_TYPE",
    "BSV2_CHARS_CMD_TYPE",
    "BSV2_CHARS_UUID16_CMD_TYPE",
    "BSV2_CHARS_UUID32_CMD_TYPE",
    "BSV2_CHARS_UUID128_CMD_TYPE",
    "BSV2_DESCS_CMD_TYPE",
    "BSV2_DESCS_UUID16_CMD_TYPE",
    "BSV2_DESCS_UUID32_CMD_TYPE",
    "BSV2_DESCS_UUID128_CMD_TYPE",
    "BSV2_WRITE_W_RESP_CMD_TYPE",
    "BSV2_WRITE_WO_RESP_CMD_TYPE",
    "BSV2_WRITE_READ_CMD_TYPE",
    "BSV2_DISCONNECT_CMD_TYPE",
    "BSV2_DEL_DEV_CMD_TYPE",
};
constexpr int32_t kLastType = BSV2_DEL_DEV_CMD_TYPE;

void NoText(const std::string&) {}
void NoRange(uint32_t, uint32_t, const std::string&) {}
void NoUuid(int, const std::string&, const std::string&) {}
void NoWrite(uint32_t, bool, const std::string&, const std::string&) {}
void NoRead(uint32_t, const std::string&) {}
void NoDisconnect(const BD_ADDR, bool, const std::string&) {}
void NoDelDev(const BD_ADDR, const std::string&) {}
void NoSearchCancel() {}

Bsv2Executors DefaultExecutors() {
  Bsv2Executors e;
  e.ProcessLhbResetCmd = NoText;
  e.ProcessLhbServicesCmd = NoRange;
  e.ProcessLhbServicesUuidCmd = NoUuid;
  e.ProcessLhbCharsCmd = NoRange;
  e.ProcessLhbCharsUuidCmd = NoUuid;
  e.ProcessLhbDescsCmd = NoRange;
  e.ProcessLhbDescsUuidCmd = NoUuid;
  e.ProcessLhbWriteCmd = NoWrite;
  e.ProcessLhbReadCmd = NoRead;
  e.ProcessLhbDisconnectCmd = NoDisconnect;
  e.ProcessLhbDelDevCmd = NoDelDev;
  e.BTA_DmSearchCancel = NoSearchCancel;
  return e;
}

struct Queue {
  os::Mutex mu;  // the queue mutex of Bsv2TaskQueueAccess
  std::deque<Bsv2Command> commands;
  size_t last_size = 0;
  // Written under mu but read without it by the worker's loop, hence atomic.
  std::atomic<uint32_t> enqueue_num{0};
  std::atomic<uint32_t> dequeue_num{0};
  std::atomic<uint32_t> last_cancel_index{0};
  std::atomic<bool> shutdown{false};
  std::shared_ptr<ManualResetEvent> queue_event = ManualResetEvent::Create();
  std::shared_ptr<ManualResetEvent> done_event = ManualResetEvent::Create();
};

Queue& Q() {
  static Queue q;
  return q;
}

os::Mutex g_exec_mu;
Bsv2Executors g_exec = DefaultExecutors();

template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

// Counts from 0 to 99999 and then starts again at 0. Both counters wrap alike and are compared
// only for equality, so equal means empty as long as fewer than 100000 commands are queued.
uint32_t NextCount(uint32_t value) { return value >= kCounterLimit ? 0 : value + 1; }

// Hands a scan, connect or pair to the BLE task worker and waits until it is done or skipped.
void RunOnBleWorker(const Bsv2Command& command, const BleTask& task) {
  Queue& q = Q();
  // Clears a done signal left from an earlier command before the new task can be seen; a reset
  // after the push could wipe out the signal of a worker that was quicker.
  q.done_event->Reset();
  // The stop sets the flag before it signals: a reset that came after that signal must not wait.
  if (q.shutdown.load()) return;
  const BleEnqueueResult result = EnqueueBleTask(task);
  if (result == BleEnqueueResult::kNoManager) {
    Bsv2Log("Invalid hWaitNextTaskIdle for task manager");
    return;
  }
  Bsv2Log("[Enqueue:Type%d] Push BSV2 command (type %d, index %ld) to queue", task.type,
          command.type, static_cast<long>(command.index));
  if (result == BleEnqueueResult::kSignalFailed) {
    Bsv2Log("Set hWaitNextTaskIdle event failed ! (Code: %d)", 6);
  }
  // The event is manual-reset, so a done signal that came before this wait still releases it.
  // After kSignalFailed the code waits too, as the task is in the queue.
  q.done_event->Wait(ManualResetEvent::kInfinite);
}

BleTask Bsv2Task(const Bsv2Command& command) {
  BleTask task;
  task.type = kBleTaskBsv2;
  task.kind = static_cast<uint8_t>(command.type);
  task.bsv2_cmd_index = command.index;
  return task;
}

}  // namespace

void RegisterBsv2Executors(const Bsv2Executors& e) {
  std::lock_guard<os::Mutex> lock(g_exec_mu);
  Keep(g_exec.ProcessLhbResetCmd, e.ProcessLhbResetCmd);
  Keep(g_exec.ProcessLhbServicesCmd, e.ProcessLhbServicesCmd);
  Keep(g_exec.ProcessLhbServicesUuidCmd, e.ProcessLhbServicesUuidCmd);
  Keep(g_exec.ProcessLhbCharsCmd, e.ProcessLhbCharsCmd);
  Keep(g_exec.ProcessLhbCharsUuidCmd, e.ProcessLhbCharsUuidCmd);
  Keep(g_exec.ProcessLhbDescsCmd, e.ProcessLhbDescsCmd);
  Keep(g_exec.ProcessLhbDescsUuidCmd, e.ProcessLhbDescsUuidCmd);
  Keep(g_exec.ProcessLhbWriteCmd, e.ProcessLhbWriteCmd);
  Keep(g_exec.ProcessLhbReadCmd, e.ProcessLhbReadCmd);
  Keep(g_exec.ProcessLhbDisconnectCmd, e.ProcessLhbDisconnectCmd);
  Keep(g_exec.ProcessLhbDelDevCmd, e.ProcessLhbDelDevCmd);
  Keep(g_exec.BTA_DmSearchCancel, e.BTA_DmSearchCancel);
}

Bsv2Executors Bsv2Exec() {
  std::lock_guard<os::Mutex> lock(g_exec_mu);
  return g_exec;
}

void Bsv2Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures; it gets its own copy because a va_list cannot be used again
  // after vsnprintf has read it. A text of n characters needs n + 1 bytes; an empty result or a
  // format error logs an empty message.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  WriteServiceLog("[BSV2] %s\n", text.data());
}

void Bsv2TaskQueueAccess(const Bsv2Command& command, int operation) {
  Queue& q = Q();
  std::lock_guard<os::Mutex> lock(q.mu);
  if (operation == kBsv2Push) {
    q.commands.push_back(command);
    // The command is in the queue before the counter moves, so a worker that sees the new count
    // without the lock finds the command.
    q.enqueue_num.store(NextCount(q.enqueue_num.load()));
    const size_t size = q.commands.size();
    if (size != q.last_size + 1) Bsv2Log("%s[Enqueue] Abnormal queue size increase", kTag);
    Bsv2Log("%s[Enqueue][Type %d] queue size: %d, Bsv2EnqueueNum=%ld", kTag, command.type,
            static_cast<int>(size), static_cast<long>(q.enqueue_num.load()));
    q.last_size = size;
  } else if (operation == kBsv2Pop) {
    // Only a removal counts: a counter moved past the pushes would make the worker pop forever.
    if (!q.commands.empty()) {
      q.commands.pop_front();
      q.dequeue_num.store(NextCount(q.dequeue_num.load()));
    }
    const size_t size = q.commands.size();
    if (size + 1 != q.last_size) Bsv2Log("%s[Dequeue] Abnormal queue size decrease", kTag);
    Bsv2Log("%s[Dequeue][Type %d] queue size: %d, Bsv2DequeueNum=%ld", kTag, command.type,
            static_cast<int>(size), static_cast<long>(q.dequeue_num.load()));
    q.last_size = size;
  }
}

bool Bsv2PeekFirst(Bsv2Command* command) {
  Queue& q = Q();
  std::lock_guard<os::Mutex> lock(q.mu);
  if (q.commands.empty()) return false;
  *command = q.commands.front();
  return true;
}

// Must follow the push: the worker wakes, compares the counters and would sleep again if the push
// had not been counted yet.
void Bsv2SignalQueueEvent() { Q().queue_event->Set(); }
uint32_t Bsv2EnqueueNum() { return Q().enqueue_num.load(); }
uint32_t Bsv2DequeueNum() { return Q().dequeue_num.load(); }
uint32_t GetLastBsv2CancelCmdIndex() { return Q().last_cancel_index.load(); }
// Stored as given, with no check that it rises; a lower index lets commands run that the earlier
// one would have skipped.
void SetLastBsv2CancelCmdIndex(uint32_t index) { Q().last_cancel_index.store(index); }
void Bsv2SignalCommandDone() { Q().done_event->Set(); }
bool Bsv2ServiceShutdown() { return Q().shutdown.load(); }
void SetBsv2ServiceShutdown() { Q().shutdown.store(true); }

// Call after SetBsv2ServiceShutdown: a worker woken while the flag is still clear goes round its
// loop and resets the queue event again. The done event frees a worker that waits for a BLE task,
// the queue event one that waits for commands.
void Bsv2WakeForShutdown() {
  Q().done_event->Set();
  Q().queue_event->Set();
}

void Bsv2TaskQueueThread() {
  Queue& q = Q();
  Bsv2Log("%s Task queue started", kTag);
  while (!q.shutdown.load() && q.queue_event != nullptr) {
    Bsv2Command current;
    if (q.enqueue_num.load() == q.dequeue_num.load()) {
      Bsv2Log("%s Wait for new task ...", kTag);
      q.queue_event->Reset();
      // A stop signalled between the loop test and the reset would be cleared by it; the event
      // stays set for anything signalled after the reset.
      if (q.shutdown.load()) break;
      // A push before the reset lost its signal but not its count, so the counters are compared
      // again. If they are equal, a 10 ms wait follows, and only a further equal result leads to
      // the endless wait; when the short wait was ended by a signal, the event is still set and
      // the endless wait returns at once.
      if (q.enqueue_num.load() != q.dequeue_num.load() ||
          (q.queue_event->Wait(kShortWaitMs) == ManualResetEvent::WaitResult::kTimeout &&
           q.enqueue_num.load() != q.dequeue_num.load())) {
        Bsv2Log("%s Double check and queue is not empty", kTag);
      } else if (q.enqueue_num.load() == q.dequeue_num.load()) {
        q.queue_event->Wait(ManualResetEvent::kInfinite);
      }
      Bsv2Log("%s Wake up to process task ...", kTag);
      continue;
    }
    // Peek and pop take the lock separately. That removes the right command only while this thread
    // is the sole one to pop, since pushes go to the back.
    if (!Bsv2PeekFirst(&current)) continue;
    Bsv2TaskQueueAccess(current, kBsv2Pop);
    const uint32_t cancel_index = q.last_cancel_index.load();
    // With a cancel index of 4, command 4 is dropped and command 5 runs. The index starts at 0, so
    // a command numbered 0 never runs.
    if (current.index > cancel_index) {
      Bsv2DispatchCommand(Bsv2Command(current));
    } else {
      BleTaskManagerLog("%s Timeout BSV2 command type = %d, index = %ld, "
                        "LastBsv2CancelCmdIndex = %ld",
                        kTag, current.type, static_cast<long>(current.index),
                        static_cast<long>(cancel_index));
    }
  }
  Bsv2Log("%s Bsv2TaskQueueThread End", kTag);
}

uint32_t bsv2_task_queue_thread_entry(void*) {
  Bsv2TaskQueueThread();
  return 0;
}

void Bsv2DispatchCommand(const Bsv2Command& c) {
  const Bsv2Executors e = Bsv2Exec();
  const bool needs_ble_worker =
      c.type == BSV2_SCAN_CMD_TYPE || c.type == BSV2_CONNECT_CMD_TYPE || c.type == BSV2_PAIR_CMD_TYPE;
  // Without the BLE task manager (stopped) these commands do nothing, not even a log line.
  if (needs_ble_worker && !BleTaskManagerAvailable()) return;
  switch (c.type) {
    case BSV2_SCAN_CMD_TYPE: {
      BleTask task = Bsv2Task(c);
      task.text1 = c.t1;
      task.text2 = c.t2;
      task.number1 = static_cast<int32_t>(c.p1);
      RunOnBleWorker(c, task);
      // The wait may have been ended by the shutdown and not by the scan, so the device search is
      // cancelled here.
      if (Q().shutdown.load()) e.BTA_DmSearchCancel();
      break;
    }
    case BSV2_CONNECT_CMD_TYPE: {
      BleTask task = Bsv2Task(c);
      task.text1 = c.t1;
      task.text2 = c.t2;
      task.number1 = static_cast<int32_t>(c.p1);
      task.number2 = static_cast<int32_t>(c.p2);
      // The order is not that of the p fields: p8 goes to number3, ahead of p5, p6 and p7 in
      // number4 to number6. The handler must read them the same way.
      task.number3 = static_cast<int32_t>(c.p8);
      task.number4 = static_cast<int32_t>(c.p5);
      task.number5 = static_cast<int32_t>(c.p6);
      task.number6 = static_cast<int32_t>(c.p7);
      bdaddr_copy(task.bd_addr, c.bd_addr);
      task.addr_type_value = c.addr_type;
      RunOnBleWorker(c, task);
      break;
    }
    case BSV2_PAIR_CMD_TYPE: {
      BleTask task = Bsv2Task(c);
      task.text2 = c.t2;
      task.number7 = static_cast<int32_t>(c.p9);
      bdaddr_copy(task.bd_addr, c.bd_addr);
      RunOnBleWorker(c, task);
      break;
    }
    case BSV2_RESET_CMD_TYPE: e.ProcessLhbResetCmd(c.t2); break;
    case BSV2_SERVICES_CMD_TYPE: e.ProcessLhbServicesCmd(c.p3, c.p4, c.t2); break;
    // The three widths take their UUID from different texts: t3 for 16 bits, t4 for 32 and t5 for
    // 128, while t2 goes along in each case.
    case BSV2_SERVICES_UUID16_CMD_TYPE: e.ProcessLhbServicesUuidCmd(kUuid16, c.t2, c.t3); break;
    case BSV2_SERVICES_UUID32_CMD_TYPE: e.ProcessLhbServicesUuidCmd(kUuid32, c.t2, c.t4); break;
    case BSV2_SERVICES_UUID128_CMD_TYPE: e.ProcessLhbServicesUuidCmd(kUuid128, c.t2, c.t5); break;
    case BSV2_CHARS_CMD_TYPE: e.ProcessLhbCharsCmd(c.p3, c.p4, c.t2); break;
    case BSV2_CHARS_UUID16_CMD_TYPE: e.ProcessLhbCharsUuidCmd(kUuid16, c.t2, c.t3); break;
    case BSV2_CHARS_UUID32_CMD_TYPE: e.ProcessLhbCharsUuidCmd(kUuid32, c.t2, c.t4); break;
    case BSV2_CHARS_UUID128_CMD_TYPE: e.ProcessLhbCharsUuidCmd(kUuid128, c.t2, c.t5); break;
    case BSV2_DESCS_CMD_TYPE: e.ProcessLhbDescsCmd(c.p3, c.p4, c.t2); break;
    case BSV2_DESCS_UUID16_CMD_TYPE: e.ProcessLhbDescsUuidCmd(kUuid16, c.t2, c.t3); break;
    case BSV2_DESCS_UUID32_CMD_TYPE: e.ProcessLhbDescsUuidCmd(kUuid32, c.t2, c.t4); break;
    case BSV2_DESCS_UUID128_CMD_TYPE: e.ProcessLhbDescsUuidCmd(kUuid128, c.t2, c.t5); break;
    case BSV2_WRITE_W_RESP_CMD_TYPE: e.ProcessLhbWriteCmd(c.p3, true, c.t2, c.t6); break;
    case BSV2_WRITE_WO_RESP_CMD_TYPE: e.ProcessLhbWriteCmd(c.p3, false, c.t2, c.t6); break;
    case BSV2_WRITE_READ_CMD_TYPE: e.ProcessLhbReadCmd(c.p3, c.t2); break;
    case BSV2_DISCONNECT_CMD_TYPE: e.ProcessLhbDisconnectCmd(c.bd_addr, true, c.t2); break;
    case BSV2_DEL_DEV_CMD_TYPE: e.ProcessLhbDelDevCmd(c.bd_addr, c.t2); break;
    default:
      Bsv2Log("%s Unknown command", kTag);
      return;
  }
  // Also reached when the BLE worker skipped the command, so the line tells only that the queue
  // moves on. The range test keeps the index inside kTypeNames.
  if (c.type >= 1 && c.type <= kLastType) Bsv2Log("%s %s finished", kTag, kTypeNames[c.type]);
}

// Call it only with no worker running: the worker uses both events through these pointers without
// the lock.
void ResetBsv2QueueForTest() {
  Queue& q = Q();
  {
    std::lock_guard<os::Mutex> lock(q.mu);
    q.commands.clear();
    q.last_size = 0;
    q.enqueue_num.store(0);
    q.dequeue_num.store(0);
    q.last_cancel_index.store(0);
    q.shutdown.store(false);
    q.queue_event = ManualResetEvent::Create();
    q.done_event = ManualResetEvent::Create();
  }
  std::lock_guard<os::Mutex> lock(g_exec_mu);
  g_exec = DefaultExecutors();
}

}  // namespace host
