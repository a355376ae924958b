// The power-management server's command logic with the Bluetooth work played by the test (the
// work item's result scripted), its handler and worker threads, the pipe on the native stand-in,
// and the bookkeeping of the serial search.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bs_search.h"
#include "services/basestation/bs_tables.h"

namespace {

using Bytes = std::vector<UINT8>;

// Time stands still unless a step moves it; a wait that nobody ends runs out at once.
class StepClock : public os::RealClock {
 public:
  uint64_t NowMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    if (done()) return true;
    now += ms;
    return done();
  }
  uint64_t now = 0;
};

struct Seen {
  std::vector<host::BleTask> tasks;
  UINT8 task_result = 0;
  bool run_tasks = true;  // false: the work item never ends
  host::BleEnqueueResult enqueue = host::BleEnqueueResult::kQueued;
  bool fota = false;
  UINT32 tick = 0;
  std::vector<bool> disconnects;
  int releases = 0;
};
Seen& seen() {
  static Seen s;
  return s;
}

Bytes Request(UINT8 version, UINT8 command, UINT32 sn) {
  Bytes b(BSPM_MSG_LEN, 0);
  b[0] = version;
  b[1] = command;
  for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<UINT8>(sn >> (8 * i));
  return b;
}

class BsPmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    seen() = Seen{};
    KovaBSPMReset();
    KovaBSPMResetCalls();
    KovaBSMapping_Clear();
    kova_bspm_calls.fota_running = [] { return seen().fota; };
    kova_bspm_calls.tick = [] { return seen().tick; };
    kova_bspm_calls.bsv2_disconnect = [](bool console) { seen().disconnects.push_back(console); };
    kova_bspm_calls.release_bsv2_pipe = [] { ++seen().releases; };
    kova_bspm_calls.run_task = [](const host::BleTask&) { return seen().task_result; };
    kova_bspm_calls.enqueue = [](const host::BleTask& task) {
      seen().tasks.push_back(task);
      if (seen().enqueue == host::BleEnqueueResult::kQueued && seen().run_tasks) ProcessPmTaskEvent(task);
      return seen().enqueue;
    };
  }
  void TearDown() override {
    KovaBSPMResetCalls();
    KovaBSPMReset();
    KovaBSMapping_Clear();
    os::SetClock(nullptr);
  }
  StepClock clock_;
};

constexpr UINT32 kAll = 0xFFFFFFFF;
constexpr UINT32 kSnA = 0x00000A0B;
constexpr UINT32 kSnB = 0x00000C0D;

// One request after another, each at its own time; the repeat rule and the last command carry over
// from row to row.
TEST_F(BsPmTest, RequestsGiveTheirResultsInTurn) {
  struct Row {
    const char* name;
    UINT32 tick;
    Bytes request;
    UINT8 task_result;
    UINT8 expected;
    int tasks;  // work items queued by this request
  };
  const Row rows[] = {
      {"version 1", 0, Request(1, BSPM_CMD_SCAN_BS, 0), 0, BSPM_RESULT_FAILED, 0},
      {"wake-up all", 100, Request(2, BSPM_CMD_WAKE_UP, kAll), 0, BSPM_RESULT_OK, 1},
      {"wake-up all again at 500 ms", 600, Request(2, BSPM_CMD_WAKE_UP, kAll), 0, BSPM_RESULT_INVALID, 0},
      {"wake-up all at 999 ms", 1099, Request(2, BSPM_CMD_WAKE_UP, kAll), 0, BSPM_RESULT_INVALID, 0},
      {"wake-up all at 1500 ms", 1600, Request(2, BSPM_CMD_WAKE_UP, kAll), 0, BSPM_RESULT_OK, 1},
      // A wake-up of one station is not a repeat of the wake-up of all.
      {"wake-up one", 1700, Request(2, BSPM_CMD_WAKE_UP, kSnA), 0, BSPM_RESULT_OK, 1},
      {"identify A", 1800, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_OK, 1},
      // Command 5 answers 2 and is not remembered: identify A is still the last command.
      {"command 5", 1900, Request(2, BSPM_CMD_UPDATE_SN, kSnA), 0, BSPM_RESULT_INVALID, 0},
      {"identify A again", 2000, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_INVALID, 0},
      // Another serial runs; its failure is reported and not remembered.
      {"identify B fails", 2100, Request(2, BSPM_CMD_IDENTIFY, kSnB), 1, BSPM_RESULT_FAILED, 1},
      {"identify A still a repeat", 2200, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_INVALID, 0},
      // Command 6 answers 0 and becomes the last command: identify A runs again.
      {"scan", 2300, Request(2, BSPM_CMD_SCAN_BS, 0), 0, BSPM_RESULT_OK, 0},
      {"identify A after the scan", 2400, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_OK, 1},
      // The tick count wraps: the difference is taken unsigned.
      {"never timeout", 0xFFFFFF00u, Request(2, BSPM_CMD_NEVER_TIMEOUT, kSnA), 0, BSPM_RESULT_OK, 1},
      {"identify A after the wrap", 0x00000100u, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_OK, 1},
      {"identify A right after", 0x00000200u, Request(2, BSPM_CMD_IDENTIFY, kSnA), 0, BSPM_RESULT_INVALID, 0},
      // Codes the server does not know go to the work item, which refuses them.
      {"unknown code", 0x300, Request(2, 42, kSnA), 1, BSPM_RESULT_FAILED, 1},
      {"full scan", 0x400, Request(2, BSPM_CMD_SCAN_FULL_BS, 0), 0, BSPM_RESULT_OK, 1},
      {"connect second generation", 0x500, Request(2, BSPM_CMD_CONNECT_BSV2, kSnB), 0, BSPM_RESULT_OK, 1},
      {"disconnect second generation", 0x600, Request(2, BSPM_CMD_DISCONNECT_BSV2, kSnB), 0, BSPM_RESULT_OK, 0},
      {"release the report pipe", 0x700, Request(2, BSPM_CMD_RESET_BSV2_PIPE, 0), 0, BSPM_RESULT_OK, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    seen().tick = row.tick;
    seen().task_result = row.task_result;
    const size_t before = seen().tasks.size();
    EXPECT_EQ(KovaBSPMCmdProcess(row.request.data()), row.expected);
    ASSERT_EQ(seen().tasks.size() - before, static_cast<size_t>(row.tasks));
    if (row.tasks == 1) {
      const host::BleTask& t = seen().tasks.back();
      EXPECT_EQ(t.type, host::kBleTaskPowerManagement);
      EXPECT_EQ(t.kind, row.request[1]);
      EXPECT_EQ(t.producer_value, static_cast<uint32_t>(row.request[3] | row.request[4] << 8 | row.request[5] << 16 |
                                                        static_cast<uint32_t>(row.request[6]) << 24));
    }
  }
  EXPECT_EQ(seen().disconnects, std::vector<bool>{true});
  EXPECT_EQ(seen().releases, 1);
}

TEST_F(BsPmTest, FirmwareUpdateAnswersEightToEveryValidRequest) {
  seen().fota = true;
  for (UINT8 command : {BSPM_CMD_IDENTIFY, BSPM_CMD_WAKE_UP, BSPM_CMD_SCAN_BS, BSPM_CMD_UPDATE_SN, UINT8{42}}) {
    EXPECT_EQ(KovaBSPMCmdProcess(Request(2, command, kSnA).data()), BSPM_RESULT_FOTA) << int{command};
  }
  EXPECT_EQ(KovaBSPMCmdProcess(Request(3, BSPM_CMD_SCAN_BS, 0).data()), BSPM_RESULT_FAILED);
  EXPECT_TRUE(seen().tasks.empty());
  // Nothing was remembered: a scan and then an identify run once the update is over.
  seen().fota = false;
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_IDENTIFY, kSnA).data()), BSPM_RESULT_OK);
}

// A mapped serial goes with its address; an unknown one reserves a mapping entry and asks for a
// search.
TEST_F(BsPmTest, WorkItemCarriesTheMappedAddressOrAsksForASearch) {
  const BD_ADDR kAddr = {0xC0, 0xB5, 0x00, 0x00, 0x0A, 0x0B};
  const UINT8 sn_a[4] = {0x0B, 0x0A, 0x00, 0x00};
  ASSERT_EQ(LookupBDAFromSN(sn_a, const_cast<UINT8*>(kAddr)), 0);
  std::memcpy(g_kova_bs_mapping[0].bd_addr, kAddr, BD_ADDR_LEN);
  g_kova_bs_mapping[0].addr_valid = 1;
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_EXTEND_TIMEOUT, kSnA).data()), BSPM_RESULT_OK);
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_EXTEND_TIMEOUT, kSnB).data()), BSPM_RESULT_OK);
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_WAKE_UP, kAll).data()), BSPM_RESULT_OK);
  ASSERT_EQ(seen().tasks.size(), 3u);
  EXPECT_EQ(seen().tasks[0].producer_byte, 0);
  EXPECT_EQ(std::memcmp(seen().tasks[0].bd_addr, kAddr, BD_ADDR_LEN), 0);
  EXPECT_EQ(seen().tasks[1].producer_byte, 1);
  EXPECT_EQ(seen().tasks[2].producer_byte, 1);
  EXPECT_EQ(QuerySNIndex(Request(2, 0, kSnB).data() + 3), 1);
}

// A request whose work item cannot be queued, or does not end within 600 s, fails; the late
// result of that item goes nowhere, and the next request gets its own.
TEST_F(BsPmTest, UnqueuedOrUnfinishedWorkFailsWithoutAnOldResult) {
  seen().enqueue = host::BleEnqueueResult::kNoManager;
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_WAKE_UP, kAll).data()), BSPM_RESULT_FAILED);
  EXPECT_EQ(clock_.now, 0u);  // nothing to wait for
  seen().enqueue = host::BleEnqueueResult::kQueued;
  seen().run_tasks = false;
  const uint64_t before = clock_.now;
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_IDENTIFY, kSnA).data()), BSPM_RESULT_FAILED);
  EXPECT_EQ(clock_.now - before, BSPM_TASK_WAIT_MS);
  ASSERT_EQ(seen().tasks.size(), 2u);
  seen().task_result = 0;
  ProcessPmTaskEvent(seen().tasks.back());  // too late
  seen().run_tasks = true;
  seen().task_result = 1;
  EXPECT_EQ(KovaBSPMCmdProcess(Request(2, BSPM_CMD_IDENTIFY, kSnB).data()), BSPM_RESULT_FAILED);
}

// ----- Handler, worker and pipe on the real clock ---------------------------------------------------

class BsPmThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen() = Seen{};
    KovaBSPMReset();
    KovaBSPMResetCalls();
    kova_bspm_calls.run_task = [](const host::BleTask&) {
      std::unique_lock<os::Mutex> lock(gate_mu_);
      ++started_;
      gate_cv_.notify_all();
      gate_cv_.wait(lock, [] { return open_; });
      return UINT8{0};
    };
    // The work item runs on a thread of its own, as the BLE task thread would.
    kova_bspm_calls.enqueue = [](const host::BleTask& task) {
      std::thread([task] { ProcessPmTaskEvent(task); }).detach();
      return host::BleEnqueueResult::kQueued;
    };
    open_ = true;
    started_ = 0;
    worker_ = std::thread([] { KovaBSPMServerProcMain(nullptr); });
  }
  void TearDown() override {
    Open();
    KovaBSPMWorkerStop();
    worker_.join();
    KovaBSPMResetCalls();
    KovaBSPMReset();
  }
  static void Open() {
    std::lock_guard<os::Mutex> lock(gate_mu_);
    open_ = true;
    gate_cv_.notify_all();
  }
  static void Close() {
    std::lock_guard<os::Mutex> lock(gate_mu_);
    open_ = false;
  }
  static void WaitStarted(int n) {
    std::unique_lock<os::Mutex> lock(gate_mu_);
    gate_cv_.wait(lock, [n] { return started_ >= n; });
  }
  std::thread worker_;
  static inline os::Mutex gate_mu_;
  static inline os::CondVar gate_cv_;
  static inline bool open_ = true;
  static inline int started_ = 0;
};

TEST_F(BsPmThreadsTest, ARequestWhileAnotherRunsIsBusyAndTheStopEndsTheWait) {
  Close();
  UINT8 first = 0xEE;
  std::thread a([&] { first = KovaBSPMCmdHandler(Request(2, BSPM_CMD_IDENTIFY, kSnA).data(), BSPM_MSG_LEN); });
  WaitStarted(1);
  EXPECT_EQ(KovaBSPMCmdHandler(Request(2, BSPM_CMD_SCAN_BS, 0).data(), BSPM_MSG_LEN), BSPM_RESULT_BUSY);
  Open();
  a.join();
  EXPECT_EQ(first, BSPM_RESULT_OK);
  // Free again; a 7-byte request reads as padded with zeros.
  const Bytes shortest = {2, BSPM_CMD_SCAN_BS, 0, 0, 0, 0, 0};
  EXPECT_EQ(KovaBSPMCmdHandler(shortest.data(), shortest.size()), BSPM_RESULT_OK);

  // A stop while a work item runs: the waiting request fails at once.
  Close();
  UINT8 second = 0xEE;
  std::thread b([&] { second = KovaBSPMCmdHandler(Request(2, BSPM_CMD_IDENTIFY, kSnB).data(), BSPM_MSG_LEN); });
  WaitStarted(2);
  KovaBSPMWorkerStop();
  KovaBSPMServerStop();
  b.join();
  EXPECT_EQ(second, BSPM_RESULT_FAILED);
}

class BsPmPipeTest : public BsPmThreadsTest {
 protected:
  void SetUp() override {
    BsPmThreadsTest::SetUp();
    server_ = std::thread([] { KovaBSPMServerMain(nullptr); });
  }
  void TearDown() override {
    KovaBSPMServerStop();
    server_.join();
    BsPmThreadsTest::TearDown();
  }
  static std::unique_ptr<os::PipeClient> Connect() {
    std::unique_ptr<os::PipeClient> client;
    for (int i = 0; i < 200 && client == nullptr; ++i) {
      if (os::PipeClient::Open(KOVA_BSPM_PIPE_NAME, 1000, client) != os::PipeStatus::kOk) {
        client.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (client != nullptr) client->SetMessageMode();
    return client;
  }
  static Bytes Exchange(os::PipeClient& client, const Bytes& request) {
    size_t n = 0;
    if (client.Write(request.data(), request.size(), &n) != os::PipeStatus::kOk) return {};
    Bytes reply(64, 0);
    if (client.Read(reply.data(), reply.size(), &n) != os::PipeStatus::kOk) return {};
    reply.resize(n);
    return reply;
  }
  static Bytes Reply(UINT8 command, UINT8 result) {
    Bytes b(BSPM_MSG_LEN, 0);
    b[0] = 2;
    b[1] = command;
    b[2] = result;
    return b;
  }
  std::thread server_;
};

TEST_F(BsPmPipeTest, SeveralRequestsOnOneConnectionGetOneReplyEachInOrder) {
  std::unique_ptr<os::PipeClient> client = Connect();
  ASSERT_NE(client, nullptr);
  Bytes versionless = Request(1, BSPM_CMD_IDENTIFY, kSnA);
  versionless[10] = 0x55;  // not read, not echoed
  EXPECT_EQ(Exchange(*client, versionless), Reply(BSPM_CMD_IDENTIFY, BSPM_RESULT_FAILED));
  EXPECT_EQ(Exchange(*client, {2, BSPM_CMD_SCAN_BS, 9, 1, 2, 3, 4}), Reply(BSPM_CMD_SCAN_BS, BSPM_RESULT_OK));
  // Longer than 35 bytes: the first 35 count, the rest of the message goes.
  Bytes longer = Request(2, BSPM_CMD_UPDATE_SN, 0);
  longer.resize(300, 0x02);
  EXPECT_EQ(Exchange(*client, longer), Reply(BSPM_CMD_UPDATE_SN, BSPM_RESULT_INVALID));
  EXPECT_EQ(Exchange(*client, Request(2, BSPM_CMD_NEVER_TIMEOUT, kSnA)), Reply(BSPM_CMD_NEVER_TIMEOUT, BSPM_RESULT_OK));
  client->Close();
}

TEST_F(BsPmPipeTest, ASecondClientIsAnsweredBusyWhileTheFirstOnesRequestRuns) {
  Close();
  std::unique_ptr<os::PipeClient> first = Connect();
  ASSERT_NE(first, nullptr);
  Bytes first_reply;
  std::thread a([&] { first_reply = Exchange(*first, Request(2, BSPM_CMD_IDENTIFY, kSnA)); });
  WaitStarted(1);
  std::unique_ptr<os::PipeClient> second = Connect();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Exchange(*second, Request(2, BSPM_CMD_SCAN_BS, 0)), Reply(BSPM_CMD_SCAN_BS, BSPM_RESULT_BUSY));
  Open();
  a.join();
  EXPECT_EQ(first_reply, Reply(BSPM_CMD_IDENTIFY, BSPM_RESULT_OK));
}

// A client that never writes is let go after the client time-out; it holds up nobody.
TEST_F(BsPmPipeTest, AClientThatNeverWritesIsCutOff) {
  std::unique_ptr<os::PipeClient> silent = Connect();
  ASSERT_NE(silent, nullptr);
  std::unique_ptr<os::PipeClient> other = Connect();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Exchange(*other, Request(2, BSPM_CMD_SCAN_BS, 0)), Reply(BSPM_CMD_SCAN_BS, BSPM_RESULT_OK));
  Bytes reply(64, 0);
  size_t n = 0;
  // Our read ends when the server drops us (well after its 2000 ms), not with an answer.
  EXPECT_NE(silent->Read(reply.data(), reply.size(), &n, 60000), os::PipeStatus::kOk);
}

// ----- Serial search bookkeeping --------------------------------------------------------------------

class BsSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovaBSMapping_Clear();
    KovaBSList_Clear();
    KovaBSPMSearchReset();
    KovaBSSetNamePrefix("KOVABS1");
  }
  void TearDown() override {
    KovaBSSetNamePrefix(nullptr);
    KovaBSMapping_Clear();
    KovaBSList_Clear();
    KovaBSPMSearchReset();
  }
  static void Map(int i, UINT32 sn, UINT8 last_addr_byte) {
    KovaBSPMMappingEntry& m = g_kova_bs_mapping[i];
    for (int k = 0; k < 4; ++k) m.sn[k] = static_cast<UINT8>(sn >> (8 * k));
    m.in_use = 1;
    if (last_addr_byte != 0) {
      const BD_ADDR a = {0xC0, 0xB5, 0, 0, 0, last_addr_byte};
      std::memcpy(m.bd_addr, a, BD_ADDR_LEN);
      m.addr_valid = 1;
    }
  }
  static std::string Flags() {
    std::string out;
    for (const KovaBSPMMappingEntry& m : g_kova_bs_mapping) {
      if (!m.in_use) continue;
      out += m.last ? "L" : (m.working ? "W" : "-");
    }
    return out;
  }
};

TEST_F(BsSearchTest, WorkingHoldsTheLastTwoStationsCommanded) {
  const UINT32 x = 0x1, y = 0x2, z = 0x3;
  Map(0, x, 1);
  Map(1, y, 2);
  Map(2, z, 3);
  auto sn = [](UINT32 v) {
    static UINT8 b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<UINT8>(v >> (8 * k));
    return b;
  };
  struct Step {
    UINT32 sn;
    const char* flags;  // entries X, Y, Z
  };
  const Step steps[] = {{x, "L--"}, {y, "WL-"}, {x, "LW-"}, {x, "LW-"}, {z, "W-L"}};
  for (const Step& s : steps) {
    KovaBSPM_UpdateWorkingBS(sn(s.sn));
    EXPECT_EQ(Flags(), s.flags) << s.sn;
  }
}

TEST_F(BsSearchTest, ScanResultsBecomeCandidatesUnlessRejectedOrMappedToAnotherSerial) {
  const UINT8 target[4] = {0x0B, 0x0A, 0x00, 0x00};
  KovaBSPMSetTarget(target);
  Map(0, 0x0000C0D0, 7);  // address ..07 belongs to another serial
  const BD_ADDR a1 = {0xC0, 0xB5, 0, 0, 0, 1};
  const BD_ADDR a7 = {0xC0, 0xB5, 0, 0, 0, 7};
  struct Row {
    const char* name;
    const char* adv_name;
    const UINT8* addr;
    bool accepted;
    int candidates;
  };
  const Row rows[] = {
      {"match", "KOVABS1AB0A0B", a1, true, 1},
      {"the same again", "KOVABS1AB0A0B", a1, true, 1},
      {"other digits", "KOVABS1AB0A0C", a1, false, 1},
      {"other prefix", "KOVABS2AB0A0B", a1, false, 1},
      {"mapped to another serial", "KOVABS1AB0A0B", a7, false, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(KovaBSPM_CheckScanResult(r.adv_name, r.addr), r.accepted);
    EXPECT_EQ(KovaBSPMCandidateCount(), r.candidates);
  }
  EXPECT_EQ(g_kova_bs_mapping[0].scanned, 1);
  EXPECT_GE(KovaBSList_Find(a1), 0);
  EXPECT_LT(KovaBSList_Find(a7), 0);
}

}  // namespace
