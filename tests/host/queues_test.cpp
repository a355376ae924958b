// The BLE task queue and the BSV2 command queue, each with its real worker thread on a virtual
// clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ble_task_queue.h"
#include "host/bsv2_queue.h"
#include "host/service_log.h"
#include "os/sync.h"
#include "queues_fixture.h"

namespace {

using host::BleEnqueueResult;
using host::BleTask;
using host::Bsv2Command;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// What the handlers and executors saw, in order; a handler can be held until the test releases it.
struct Recorder {
  // Guards the fields below, which the worker threads write while the test thread reads them. cv
  // waits on it too.
  os::Mutex mu;
  os::CondVar cv;
  std::vector<std::string> calls;
  int running = 0;
  int max_running = 0;
  bool hold = false;

  // The call is recorded before the wait on hold, so a test can see that a handler has started
  // while it is still held. running is counted over that whole stay: two handlers inside at once
  // would leave max_running at 2.
  void Enter(const std::string& call) {
    std::unique_lock<os::Mutex> lock(mu);
    calls.push_back(call);
    max_running = std::max(max_running, ++running);
    // The wait gives up mu while it blocks. Otherwise Calls() and Release() could not get in, and
    // a held handler could never be let go.
    cv.wait(lock, [this] { return !hold; });
    --running;
  }
  void Hold() {
    std::lock_guard<os::Mutex> lock(mu);
    hold = true;
  }
  // Harmless when nothing is held, so TearDown can call it without knowing how the test ended.
  void Release() {
    std::lock_guard<os::Mutex> lock(mu);
    hold = false;
    cv.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<os::Mutex> lock(mu);
    return calls;
  }
  size_t Count() { return Calls().size(); }
};
// The handlers are free functions with no context argument, so they reach the running test's
// recorder through this pointer. SetUp points it at the fixture's own recorder for each test.
Recorder* g_rec = nullptr;

void RecordPm(const BleTask& t) { g_rec->Enter("pm " + std::to_string(t.number1)); }
// Task types 2 and 3 both arrive here, so the type goes into the recorded text to tell them apart.
void RecordPair(const BleTask& t) {
  g_rec->Enter("pair" + std::to_string(t.type) + " " + std::to_string(t.number1));
}
void RecordAncs() { g_rec->Enter("ancs"); }
void RecordScan(const BleTask& t) {
  g_rec->Enter("scan " + std::to_string(t.bsv2_cmd_index) + " " + t.text1 + "," + t.text2 + "," +
               std::to_string(t.number1));
  // Tells the BSV2 queue thread that the handed-over command is over, so it can go on to the next
  // one. It comes after Enter, so holding the recorder also keeps the queue thread waiting.
  host::Bsv2SignalCommandDone();
}
// Writes out each number and the first and last address byte, so that a swapped field or a partly
// copied address shows in the text. With Command() below, bytes 0xA1 and 0xF6 read as 161:246.
// Only the low byte of the address type is compared.
void RecordConnect(const BleTask& t) {
  g_rec->Enter("connect " + std::to_string(t.bsv2_cmd_index) + " " + t.text1 + "," + t.text2 +
               " n=" + std::to_string(t.number1) + "," + std::to_string(t.number2) + "," +
               std::to_string(t.number3) + "," + std::to_string(t.number4) + "," +
               std::to_string(t.number5) + "," + std::to_string(t.number6) + " a=" +
               std::to_string(t.bd_addr[0]) + ":" + std::to_string(t.bd_addr[5]) +
               " t=" + std::to_string(t.addr_type_value & 0xFF));
  host::Bsv2SignalCommandDone();
}
void RecordPairCmd(const BleTask& t) {
  g_rec->Enter("paircmd " + std::to_string(t.bsv2_cmd_index) + " " + t.text2 + " " +
               std::to_string(t.number7) + " a=" + std::to_string(t.bd_addr[0]));
  host::Bsv2SignalCommandDone();
}

// number1 serves as a tag that shows up in the recorded call, so tests can tell tasks of one type
// apart.
BleTask Task(int type, int number1) {
  BleTask t;
  t.type = type;
  t.number1 = number1;
  return t;
}

// Runs the real BLE worker on its own thread with recording handlers. A test starts the worker
// itself, so it can also queue or stop things with no worker present.
class BleTaskQueueTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    g_rec = &rec_;
    host::BleTaskHandlers h;
    h.ProcessAncsTaskEvent = RecordAncs;
    h.ProcessPmTaskEvent = RecordPm;
    h.ProcessPairTaskEvent = RecordPair;
    h.ProcessLhbScanCmd = RecordScan;
    h.ProcessLhbConnectCmd = RecordConnect;
    h.ProcessLhbPairCmd = RecordPairCmd;
    host::RegisterBleTaskHandlers(h);
  }
  // The order matters. A held handler must be released first, or the join in StopWorker would
  // never return. The base goes last because it takes away the clock and deletes the log folder,
  // which the worker may use until it has ended.
  void TearDown() override {
    rec_.Release();
    StopWorker();
    QueuesFixture::TearDown();
  }
  void StartWorker() {
    worker_ = std::thread([] { host::ble_task_manager_thread_entry(nullptr); });
  }
  // Does nothing if the worker was never started or the test has already joined it, so tests may
  // stop the worker themselves.
  void StopWorker() {
    if (!worker_.joinable()) return;
    host::StopBleTaskManager();
    worker_.join();
  }
  // State 1 is reported while the worker waits for work, and 0 while it is inside a task. Waiting
  // for 1 keeps a test from racing with the worker's start.
  void AwaitIdle() {
    ASSERT_TRUE(host_test::Eventually([] { return host::GetBleTaskState() == 1; }));
  }

  Recorder rec_;
  std::thread worker_;
};

TEST_F(BleTaskQueueTest, RunsTasksOneAtATimeInPushOrderWithoutSignalWhileBusy) {
  StartWorker();
  AwaitIdle();
  // Set before the first push, so that task 1 is certain to stay in its handler while the next
  // three are queued.
  rec_.Hold();
  EXPECT_EQ(host::EnqueueBleTask(Task(1, 1)), BleEnqueueResult::kQueued);
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 1; }));
  // The worker is busy: these are not signalled, the worker picks them up after the first.
  EXPECT_EQ(host::GetBleTaskState(), 0);
  // Pushed as types 2, 0, 3, so an order by type would show up as a failure. When type 2 is taken
  // out, types 0 and 3 are left, which gives the count of 2 in the log line checked below.
  host::EnqueueBleTask(Task(2, 2));
  host::EnqueueBleTask(Task(0, 0));
  host::EnqueueBleTask(Task(3, 3));
  rec_.Release();
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 4; }));
  EXPECT_THAT(rec_.Calls(), ElementsAre("pm 1", "pair2 2", "ancs", "pair3 3"));
  EXPECT_EQ(rec_.max_running, 1);
  // No poll time-out was needed to find the three queued tasks.
  EXPECT_EQ(clock_.NowMs(), 0u);
  EXPECT_TRUE(LogHas("[BleTaskManager] [Dequeue:Type2] Start to process task from work queue "
                     "(Remain task in queue: 2)\n"));
}

TEST_F(BleTaskQueueTest, UndefinedTypeIsLoggedAndDropped) {
  StartWorker();
  AwaitIdle();
  // One type above and one below the valid range. Tasks run in push order, so once the valid task
  // 7 has been recorded, both bad ones have been passed and their log lines can be checked. It
  // also shows that the worker survives them.
  host::EnqueueBleTask(Task(9, 0));
  host::EnqueueBleTask(Task(-1, 0));
  host::EnqueueBleTask(Task(1, 7));
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 1; }));
  EXPECT_THAT(rec_.Calls(), ElementsAre("pm 7"));
  EXPECT_TRUE(LogHas("[BleTaskManager] Undefined task type (TaskType: 9)\n"));
  EXPECT_TRUE(LogHas("[BleTaskManager] Undefined task type (TaskType: -1)\n"));
}

// Where the worker is when a task arrives decides which wake-up line it logs.
TEST_F(BleTaskQueueTest, IdleWorkerPollsFiveTimesThenWaitsWithoutLimit) {
  struct Case {
    uint64_t idle_ms;
    const char* line;
  };
  // With polls of 500 ms, 0 ms lets none run out, 1000 ms two and 2500 ms all five, after which
  // the worker waits without limit. The third text starts with the closing bracket of the log
  // prefix, so it does not match the "Queue is not empty." line, which also contains "Wake up".
  const Case cases[] = {
      {0, "Queue is not empty. Wake up to process BLE task ...\n"},
      {1000, "Queue is not empty. Wake up to process BLE task ...\n"},
      {2500, "] Wake up to process BLE task ...\n"},
  };
  StartWorker();
  int n = 0;
  for (const Case& c : cases) {
    AwaitIdle();
    const uint64_t start = clock_.NowMs();
    // Let the polls run out as far as the case asks; each poll is one timed wait of 500 ms, and a
    // deadline already reached is not passed twice.
    while (clock_.NowMs() - start < c.idle_ms) {
      // The worker must have entered its timed wait before time moves, or there would be no
      // deadline to advance to.
      clock_.AwaitWaiters(1);
      clock_.AdvanceToNextDeadline();
    }
    if (c.idle_ms >= 2500) {
      // The unbounded wait is on no clock.
      ASSERT_TRUE(host_test::Eventually([&] { return clock_.Waiters() == 0; }));
    }
    // The first two cases expect the same line, so the test compares with the count before the
    // push rather than just looking for the text.
    const size_t before = LogCount(c.line);
    host::EnqueueBleTask(Task(1, ++n));
    ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == static_cast<size_t>(n); }));
    ASSERT_TRUE(host_test::Eventually([&] { return LogCount(c.line) == before + 1; }))
        << c.idle_ms;
  }
}

TEST_F(BleTaskQueueTest, StopDropsQueuedTasksAndLaterProducersFindNoManager) {
  StartWorker();
  AwaitIdle();
  rec_.Hold();
  host::EnqueueBleTask(Task(1, 1));
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 1; }));
  // Stays in the queue because the worker is held in task 1. This is the task that the stop has to
  // drop.
  host::EnqueueBleTask(Task(1, 2));
  // The stop blocks on the virtual clock, which this thread has to advance, so it needs a thread
  // of its own.
  std::thread stopper([] { host::StopBleTaskManager(); });
  // The worker is inside a task: the stop waits its 100 ms for the end, then closes the events.
  clock_.AwaitWaiters(1);
  clock_.Advance(100);
  stopper.join();
  EXPECT_FALSE(host::BleTaskManagerAvailable());
  EXPECT_EQ(host::EnqueueBleTask(Task(1, 3)), BleEnqueueResult::kNoManager);
  EXPECT_EQ(host::BleTaskQueueSize(), 0u);
  // Let go only after the stop has finished: the worker returns from task 1, finds the manager
  // gone and ends without running task 2.
  rec_.Release();
  worker_.join();
  EXPECT_THAT(rec_.Calls(), ElementsAre("pm 1"));
  EXPECT_TRUE(LogHas("[BleTaskManager] Start to deinit BLE task manager\n"));
  EXPECT_TRUE(LogHas("[BleTaskManager] BLETaskThread End\n"));
}

TEST_F(BleTaskQueueTest, IdleWorkerEndsAtOnceOnStop) {
  StartWorker();
  AwaitIdle();
  host::StopBleTaskManager();
  worker_.join();
  EXPECT_TRUE(LogHas("[BleTaskManager] BLETaskThread End\n"));
  EXPECT_FALSE(LogHas("Invalid event"));
  // Time has not moved, so it was the stop that woke the worker and not a poll running out.
  EXPECT_EQ(clock_.NowMs(), 0u);
}

TEST_F(BleTaskQueueTest, ManagerLinesShowOnlyInLogModeAll) {
  StoreLogMode(host::kLogModeErrorsOnly);
  host::BleTaskManagerLog("hidden %d", 1);
  host::BleTaskManagerLog("[ERR] also hidden: the filter reads the format");
  StoreLogMode(host::kLogModeAll);
  host::BleTaskManagerLog("shown %s", std::string(1200, 'x').c_str());
  EXPECT_FALSE(LogHas("hidden"));
  // Cut to 999 characters of message.
  EXPECT_TRUE(LogHas("[BleTaskManager] shown " + std::string(999 - 6, 'x') + "\n"));
}

// ---- BSV2 queue ----

struct ExecLog {
  // Executors run on the queue thread, or on the test's own thread when it dispatches directly,
  // while the test reads the list.
  os::Mutex mu;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<os::Mutex> lock(mu);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<os::Mutex> lock(mu);
    return calls;
  }
};
ExecLog* g_exec = nullptr;

std::string N(uint32_t v) { return std::to_string(v); }
void ExReset(const std::string& t) { g_exec->Add("reset " + t); }
void ExServices(uint32_t a, uint32_t b, const std::string& t) {
  g_exec->Add("services " + N(a) + "," + N(b) + " " + t);
}
// w is the UUID's length in bytes: 2, 4 or 16 for the 16, 32 and 128 bit commands. The two other
// UUID executors take it the same way.
void ExServicesUuid(int w, const std::string& t, const std::string& u) {
  g_exec->Add("services_uuid " + N(w) + " " + t + " " + u);
}
void ExChars(uint32_t a, uint32_t b, const std::string& t) {
  g_exec->Add("chars " + N(a) + "," + N(b) + " " + t);
}
void ExCharsUuid(int w, const std::string& t, const std::string& u) {
  g_exec->Add("chars_uuid " + N(w) + " " + t + " " + u);
}
void ExDescs(uint32_t a, uint32_t b, const std::string& t) {
  g_exec->Add("descs " + N(a) + "," + N(b) + " " + t);
}
void ExDescsUuid(int w, const std::string& t, const std::string& u) {
  g_exec->Add("descs_uuid " + N(w) + " " + t + " " + u);
}
void ExWrite(uint32_t h, bool r, const std::string& t, const std::string& d) {
  g_exec->Add("write " + N(h) + (r ? " resp " : " noresp ") + t + " " + d);
}
void ExRead(uint32_t h, const std::string& t) { g_exec->Add("read " + N(h) + " " + t); }
void ExDisconnect(const BD_ADDR a, bool w, const std::string& t) {
  g_exec->Add("disconnect " + N(a[0]) + (w ? " wait " : " nowait ") + t);
}
void ExDelDev(const BD_ADDR a, const std::string& t) { g_exec->Add("deldev " + N(a[0]) + " " + t); }
void ExSearchCancel() { g_exec->Add("search_cancel"); }

// Every number and text is different, so the recorded call shows which field was used: "services
// 3,4 t2" can only come from p3, p4 and t2.
Bsv2Command Command(uint32_t index, int type) {
  Bsv2Command c;
  c.index = index;
  c.type = type;
  c.p1 = 1, c.p2 = 2, c.p3 = 3, c.p4 = 4, c.p5 = 5, c.p6 = 6, c.p7 = 7, c.p8 = 8, c.p9 = 9;
  c.t1 = "t1", c.t2 = "t2", c.t3 = "t3", c.t4 = "t4", c.t5 = "t5", c.t6 = "t6";
  c.bd_addr[0] = 0xA1;
  c.bd_addr[5] = 0xF6;
  c.addr_type = 1;
  return c;
}

// Adds the BSV2 queue thread to the BLE worker fixture, because scan, connect and pair commands
// are handed on to that worker while the rest go to the executors here.
class Bsv2QueueTest : public BleTaskQueueTest {
 protected:
  void SetUp() override {
    BleTaskQueueTest::SetUp();
    g_exec = &exec_;
    host::Bsv2Executors e;
    e.ProcessLhbResetCmd = ExReset;
    e.ProcessLhbServicesCmd = ExServices;
    e.ProcessLhbServicesUuidCmd = ExServicesUuid;
    e.ProcessLhbCharsCmd = ExChars;
    e.ProcessLhbCharsUuidCmd = ExCharsUuid;
    e.ProcessLhbDescsCmd = ExDescs;
    e.ProcessLhbDescsUuidCmd = ExDescsUuid;
    e.ProcessLhbWriteCmd = ExWrite;
    e.ProcessLhbReadCmd = ExRead;
    e.ProcessLhbDisconnectCmd = ExDisconnect;
    e.ProcessLhbDelDevCmd = ExDelDev;
    e.BTA_DmSearchCancel = ExSearchCancel;
    host::RegisterBsv2Executors(e);
  }
  // The queue thread goes first, since it may still be handing commands to the BLE worker or
  // waiting for one to finish there.
  void TearDown() override {
    StopQueue();
    BleTaskQueueTest::TearDown();
  }
  void StartQueue() {
    queue_ = std::thread([] { host::bsv2_task_queue_thread_entry(nullptr); });
  }
  void StopQueue() {
    if (!queue_.joinable()) return;
    // The flag is set before the wake-up, so the woken thread finds it and ends instead of going
    // back to waiting.
    host::SetBsv2ServiceShutdown();
    host::Bsv2WakeForShutdown();
    rec_.Release();
    queue_.join();
  }
  // The command is in the queue before the event is set, so a thread woken by the event finds it.
  void Push(const Bsv2Command& c) {
    host::Bsv2TaskQueueAccess(c, host::kBsv2Push);
    host::Bsv2SignalQueueEvent();
  }
  // Equal counters mean that every command was taken out, not that the last one has finished. The
  // counters wrap, so comparing them for less or greater would say nothing.
  bool Drained() { return host::Bsv2EnqueueNum() == host::Bsv2DequeueNum(); }

  ExecLog exec_;
  std::thread queue_;
};

TEST_F(Bsv2QueueTest, DispatchesEachTypeWithItsFields) {
  struct Case {
    int type;
    const char* call;
    const char* name;
  };
  const Case cases[] = {
      {3, "reset t2", "BSV2_RESET_CMD_TYPE"},
      {5, "services 3,4 t2", "BSV2_SERVICES_CMD_TYPE"},
      {6, "services_uuid 2 t2 t3", "BSV2_SERVICES_UUID16_CMD_TYPE"},
      {7, "services_uuid 4 t2 t4", "BSV2_SERVICES_UUID32_CMD_TYPE"},
      {8, "services_uuid 16 t2 t5", "BSV2_SERVICES_UUID128_CMD_TYPE"},
      {9, "chars 3,4 t2", "BSV2_CHARS_CMD_TYPE"},
      {10, "chars_uuid 2 t2 t3", "BSV2_CHARS_UUID16_CMD_TYPE"},
      {11, "chars_uuid 4 t2 t4", "BSV2_CHARS_UUID32_CMD_TYPE"},
      {12, "chars_uuid 16 t2 t5", "BSV2_CHARS_UUID128_CMD_TYPE"},
      {13, "descs 3,4 t2", "BSV2_DESCS_CMD_TYPE"},
      {14, "descs_uuid 2 t2 t3", "BSV2_DESCS_UUID16_CMD_TYPE"},
      {15, "descs_uuid 4 t2 t4", "BSV2_DESCS_UUID32_CMD_TYPE"},
      {16, "descs_uuid 16 t2 t5", "BSV2_DESCS_UUID128_CMD_TYPE"},
      {17, "write 3 resp t2 t6", "BSV2_WRITE_W_RESP_CMD_TYPE"},
      {18, "write 3 noresp t2 t6", "BSV2_WRITE_WO_RESP_CMD_TYPE"},
      {19, "read 3 t2", "BSV2_WRITE_READ_CMD_TYPE"},
      {20, "disconnect 161 wait t2", "BSV2_DISCONNECT_CMD_TYPE"},
      {21, "deldev 161 t2", "BSV2_DEL_DEV_CMD_TYPE"},
  };
  for (const Case& c : cases) {
    exec_.calls.clear();
    // Called directly, with no queue thread running, so the executor has already been called on
    // return and the list needs no waiting for.
    host::Bsv2DispatchCommand(Command(1, c.type));
    EXPECT_THAT(exec_.Calls(), ElementsAre(c.call)) << c.type;
    EXPECT_TRUE(LogHas(std::string("[BSV2] [QUEUE] ") + c.name + " finished\n")) << c.type;
  }
  exec_.calls.clear();
  host::Bsv2DispatchCommand(Command(1, 22));
  EXPECT_TRUE(exec_.Calls().empty());
  EXPECT_TRUE(LogHas("[BSV2] [QUEUE] Unknown command\n"));
}

TEST_F(Bsv2QueueTest, ScanConnectAndPairRunOnTheBleWorkerWithTheirFields) {
  StartWorker();
  StartQueue();
  Push(Command(1, host::BSV2_SCAN_CMD_TYPE));
  Push(Command(2, host::BSV2_CONNECT_CMD_TYPE));
  Push(Command(3, host::BSV2_PAIR_CMD_TYPE));
  // Commands run one after another, so this last one marks the end: once its executor is recorded,
  // the three handed to the BLE worker are done.
  Push(Command(4, host::BSV2_RESET_CMD_TYPE));
  ASSERT_TRUE(host_test::Eventually([&] { return exec_.Calls().size() == 1; }));
  // The connect numbers are not in plain order: number3 carries p8, while number4 to number6 carry
  // p5 to p7, hence 1,2,8,5,6,7. The pair command's 9 is p9.
  EXPECT_THAT(rec_.Calls(), ElementsAre("scan 1 t1,t2,1", "connect 2 t1,t2 n=1,2,8,5,6,7 a=161:246 t=1",
                                        "paircmd 3 t2 9 a=161"));
  EXPECT_THAT(exec_.Calls(), ElementsAre("reset t2"));
  EXPECT_TRUE(LogHas("[BSV2] [QUEUE] BSV2_PAIR_CMD_TYPE finished\n"));
}

TEST_F(Bsv2QueueTest, CommandsAtOrBelowTheCancelIndexAreSkipped) {
  StartWorker();
  // The limit is inclusive: of 11, 12 and 13, only 13 runs. All three are pushed before the queue
  // thread starts, so the cancel index is in place before any of them is looked at.
  host::SetLastBsv2CancelCmdIndex(12);
  Push(Command(11, host::BSV2_SERVICES_CMD_TYPE));
  Push(Command(12, host::BSV2_CONNECT_CMD_TYPE));
  Push(Command(13, host::BSV2_CHARS_CMD_TYPE));
  StartQueue();
  ASSERT_TRUE(host_test::Eventually([&] { return exec_.Calls().size() == 1 && Drained(); }));
  EXPECT_THAT(exec_.Calls(), ElementsAre("chars 3,4 t2"));
  EXPECT_TRUE(rec_.Calls().empty());
  EXPECT_TRUE(LogHas("[BleTaskManager] [QUEUE] Timeout BSV2 command type = 5, index = 11, "
                     "LastBsv2CancelCmdIndex = 12\n"));
  EXPECT_TRUE(LogHas("index = 12, LastBsv2CancelCmdIndex = 12\n"));
}

// A cancel that arrives after the connect was handed to the busy BLE worker: the worker skips
// it, releases the queue, and the next command runs.
TEST_F(Bsv2QueueTest, CancelAfterHandOverIsSkippedByTheBleWorker) {
  StartWorker();
  StartQueue();
  AwaitIdle();
  rec_.Hold();
  host::EnqueueBleTask(Task(1, 1));  // keeps the BLE worker busy
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 1; }));
  Push(Command(5, host::BSV2_CONNECT_CMD_TYPE));
  // Size 1 shows that the connect has left the BSV2 queue and waits behind task 1. A cancel set
  // any earlier could be noticed by the queue thread instead, which is a different path.
  ASSERT_TRUE(host_test::Eventually([&] { return host::BleTaskQueueSize() == 1; }));
  // Index 6 lies above the cancel index 5, so it must run. Since the skipped connect never reaches
  // RecordConnect and its signal, this read also shows that the worker itself released the queue.
  Push(Command(6, host::BSV2_WRITE_READ_CMD_TYPE));
  host::SetLastBsv2CancelCmdIndex(5);
  rec_.Release();
  ASSERT_TRUE(host_test::Eventually([&] { return exec_.Calls().size() == 1; }));
  EXPECT_THAT(rec_.Calls(), ElementsAre("pm 1"));
  EXPECT_THAT(exec_.Calls(), ElementsAre("read 3 t2"));
  EXPECT_TRUE(LogHas("[BleTaskManager] [Type 2] Timeout BSV2 command\n"));
}

TEST_F(Bsv2QueueTest, ScanWhileBleManagerIsStoppedDoesNothing) {
  std::thread stopper([] { host::StopBleTaskManager(); });
  clock_.AwaitWaiters(1);  // no worker ever ends: the stop waits its 100 ms
  clock_.Advance(100);
  stopper.join();
  // With no manager to take the scan, the dispatch must return by itself. Waiting for a worker's
  // signal would hang the test here.
  host::Bsv2DispatchCommand(Command(1, host::BSV2_SCAN_CMD_TYPE));
  EXPECT_TRUE(rec_.Calls().empty());
  EXPECT_FALSE(LogHas("[BSV2]"));
}

TEST_F(Bsv2QueueTest, CountersWrapAfter99999) {
  StoreLogMode(host::kLogModeOff);  // 200000 queue lines would only slow the test
  const Bsv2Command c = Command(1, host::BSV2_WRITE_READ_CMD_TYPE);
  // Each push is matched by a pop, so the queue never holds more than one command while both
  // counters climb to 99999 and return to 0 on the 100000th round.
  for (int i = 0; i < 100000; ++i) {
    host::Bsv2TaskQueueAccess(c, host::kBsv2Push);
    host::Bsv2TaskQueueAccess(c, host::kBsv2Pop);
  }
  EXPECT_EQ(host::Bsv2EnqueueNum(), 0u);
  EXPECT_EQ(host::Bsv2DequeueNum(), 0u);
  // Only equality is tested by the worker, so the queue still runs after the wrap.
  StoreLogMode(host::kLogModeAll);
  StartQueue();
  Push(Command(2, host::BSV2_WRITE_READ_CMD_TYPE));
  ASSERT_TRUE(host_test::Eventually([&] { return exec_.Calls().size() == 1; }));
  EXPECT_EQ(host::Bsv2EnqueueNum(), 1u);
}

TEST_F(Bsv2QueueTest, ShutdownReleasesAThreadWaitingForTheBleWorker) {
  StartWorker();
  StartQueue();
  AwaitIdle();
  // The held scan handler cannot reach its done signal, so the shutdown is the one thing left that
  // can end the queue thread's wait. TearDown releases the handler later.
  rec_.Hold();
  Push(Command(1, host::BSV2_SCAN_CMD_TYPE));
  ASSERT_TRUE(host_test::Eventually([&] { return rec_.Count() == 1; }));
  host::SetBsv2ServiceShutdown();
  host::Bsv2WakeForShutdown();
  queue_.join();
  EXPECT_TRUE(LogHas("[BSV2] [QUEUE] Bsv2TaskQueueThread End\n"));
  // The scan that ran at the stop has its device search cancelled.
  EXPECT_THAT(exec_.Calls(), ElementsAre("search_cancel"));
}

}  // namespace
