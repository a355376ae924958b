// The thread table: start in table order, the ordered stop with its joins, and what a thread that
// was never created or does not end does to the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/service_host.h"
#include "host/service_seam.h"
#include "host/service_threads.h"
#include "orchestration/control_pipe.h"
#include "orchestration/server_threads.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "tests/host/queues_fixture.h"

namespace {

using host::ServerId;
using host::ServiceThreadSlot;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const char* const kAllJoinedByDeinit[] = {
    "hHFPCallEndTimerThread", "CLCCTimerThread",      "hHFPServerThread",
    "hHFPServerThread_Send",  "hHFPServerThread_Report", "hSPPServerThread",
    "hSPPServerThread_Send",  "hANCSServerThread_Send", "hANCSServerThread",
    "hBSPMServerThread",      "hBSPMServerProcThread", "hBsFotaStatusServerThread",
    "hAudioControllerServerThread", "hBleTaskManagerThread", "hPairingServerThread",
    "hBsv2TaskQueueThread",   "hBsv2ReportThread",     "hBsv2RecvThread",
};

host_test::StopClock* g_clock = nullptr;

class OrchestrationTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    g_clock = &clock_;
    host::ResetSeamsForTest();
    host::ResetServiceHostForTest();
    host::ResetServerThreadsForTest();
    host::ResetControlPipeForTest();
    host::RegisterServiceOrchestration();
  }
  void TearDown() override {
    host::StopControlPipe();
    host::JoinServiceThread(ServiceThreadSlot::kBsFotaServer, 5000);
    host::ResetServerThreadsForTest();
    host::ResetControlPipeForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    g_clock = nullptr;
    QueuesFixture::TearDown();
  }

  // wmain's own two threads, then the table.
  int StartAll() {
    uint32_t error = 0;
    EXPECT_TRUE(host::StartServiceThread(ServiceThreadSlot::kAudioControllerServer,
                                         host::Services().audio_controller_server_thread_entry,
                                         &error));
    EXPECT_TRUE(host::StartServiceThread(ServiceThreadSlot::kPairingServer,
                                         host::Services().pairing_server_thread_entry, &error));
    return host::Services().StartServerThreads();
  }
  // The stop runs on this thread. Time moves only for the waits a test runs out: every other wait
  // lasts until its thread has ended, however long that takes on a loaded machine.
  void Deinit() { host::Services().DeinitServers(); }
  // No BLE worker was created: the stop's wait for its end, the next wait after the audio server
  // was joined and destroyed, can only run out.
  void RunOutTheBleWorkerStop() {
    host::RegisterServerHooks(ServerId::kAudioController,
                              host::ServerHooks{nullptr, nullptr, RunOutNextWait});
  }
  static void RunOutNextWait() { g_clock->RunOutNextWait(); }
  std::vector<std::string> TimedOut() {
    std::vector<std::string> names;
    for (const char* name : kAllJoinedByDeinit) {
      if (LogHas(std::string("Close thread timeout: ") + name + "\n")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(OrchestrationTest, EveryThreadStartsAndEndsWithinItsJoin) {
  ASSERT_EQ(StartAll(), 0);
  for (int i = 0; i < static_cast<int>(ServiceThreadSlot::kCount); ++i) {
    EXPECT_TRUE(host::HasServiceThread(static_cast<ServiceThreadSlot>(i)))
        << host::ServiceThreadName(static_cast<ServiceThreadSlot>(i));
  }
  // The stand-ins hold the servers' pipes open for clients.
  // The stand-in creates its pipe on its own thread: give it a moment (real time, bounded).
  std::unique_ptr<os::PipeClient> client;
  os::PipeStatus opened = os::PipeStatus::kNotFound;
  for (int i = 0; i < 500 && opened == os::PipeStatus::kNotFound; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = os::PipeClient::Open("\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME", 1000, client);
  }
  EXPECT_EQ(opened, os::PipeStatus::kOk);
  client.reset();

  host::Services().DeinitServers();  // nothing times out, so no clock needs to move
  EXPECT_FALSE(host::JoinTimedOut());
  EXPECT_TRUE(TimedOut().empty());
  for (int i = 0; i < static_cast<int>(ServiceThreadSlot::kCount); ++i) {
    const auto slot = static_cast<ServiceThreadSlot>(i);
    EXPECT_EQ(host::HasServiceThread(slot), slot == ServiceThreadSlot::kBsFotaServer)
        << host::ServiceThreadName(slot);
  }
  EXPECT_TRUE(LogHas("[BleTaskManager] BLETaskThread End\n"));
  EXPECT_TRUE(LogHas("[BSV2] [QUEUE] Bsv2TaskQueueThread End\n"));
  EXPECT_EQ(LogCount("SPPMgr:~SPPSocketServer\n"), 2u);
  EXPECT_TRUE(LogHas("DeinitANCSServer [info] GATT connection already disconnect\n"));
}

// A failed creation leaves the later threads uncreated; each missing handle is a timed-out join.
TEST_F(OrchestrationTest, CreationFailureTimesOutTheFailedAndEveryLaterThread) {
  host::SetThreadStartFailureForTest(ServiceThreadSlot::kAncsServerSend);
  RunOutTheBleWorkerStop();
  EXPECT_EQ(StartAll(), -1);
  EXPECT_TRUE(LogHas("[ERR]Error creating ANCSServer_Send thread! Error:8"));
  EXPECT_FALSE(host::HasServiceThread(ServiceThreadSlot::kBsFotaServer));
  Deinit();
  EXPECT_TRUE(host::JoinTimedOut());
  EXPECT_THAT(TimedOut(),
              ElementsAre("hANCSServerThread_Send", "hBSPMServerThread", "hBSPMServerProcThread",
                          "hBsFotaStatusServerThread", "hBleTaskManagerThread",
                          "hBsv2TaskQueueThread", "hBsv2ReportThread", "hBsv2RecvThread"));
}

TEST_F(OrchestrationTest, FailureAtTheFirstTableRowStopsBeforeTheHandsFreeEnable) {
  host::SetThreadStartFailureForTest(ServiceThreadSlot::kSppServer);
  RunOutTheBleWorkerStop();
  EXPECT_EQ(StartAll(), -1);
  EXPECT_TRUE(LogHas("[ERR]Error creating SPPServer thread! Error:8"));
  EXPECT_FALSE(host::HasServiceThread(ServiceThreadSlot::kClccTimer));
  Deinit();
  EXPECT_EQ(TimedOut().size(), std::size(kAllJoinedByDeinit) - 2);  // audio and pairing ran
}

// ---- A server that does not end ----

struct Hang {
  os::Mutex mu;
  os::CondVar cv;
  bool release = false;
  int destroyed = 0;
  std::vector<std::string> order;
};
Hang* g_hang = nullptr;

uint32_t HangingEntry(void*) {
  std::unique_lock<os::Mutex> lock(g_hang->mu);
  g_hang->cv.wait(lock, [] { return g_hang->release; });
  return 0;
}
// Runs on the stopping thread, just before the join: the thread will not end, so the join can
// only run out.
void IgnoreStop() {
  std::lock_guard<os::Mutex> lock(g_hang->mu);
  g_hang->order.push_back("stop");
  g_clock->RunOutNextWait();
}
void CountDestroy() {
  std::lock_guard<os::Mutex> lock(g_hang->mu);
  ++g_hang->destroyed;
}

TEST_F(OrchestrationTest, HangingServerKeepsItsObjectAndAddsOneTimeout) {
  Hang hang;
  g_hang = &hang;
  host::ServerHooks hooks;
  hooks.entry = HangingEntry;
  hooks.stop = IgnoreStop;
  hooks.destroy = CountDestroy;
  host::RegisterServerHooks(ServerId::kHfpCommand, hooks);
  host::RegisterServerHooks(ServerId::kAncsReceiver, host::ServerHooks{nullptr, nullptr,
                                                                        CountDestroy});
  ASSERT_EQ(StartAll(), 0);
  Deinit();
  EXPECT_THAT(TimedOut(), ElementsAre("hHFPServerThread"));
  EXPECT_TRUE(host::JoinTimedOut());
  {
    std::lock_guard<os::Mutex> lock(hang.mu);
    // Only the ANCS receiver, whose thread ended, was destroyed.
    EXPECT_EQ(hang.destroyed, 1);
    hang.release = true;
    hang.cv.notify_all();
  }
  // The released thread ends; its handle stayed in the table after the timed-out join.
  EXPECT_TRUE(host::JoinServiceThread(ServiceThreadSlot::kHfpServer, 5000));
}

// ---- Stop order ----

std::vector<std::string>* g_order = nullptr;
os::Mutex g_order_mu;
void Note(const std::string& what) {
  std::lock_guard<os::Mutex> lock(g_order_mu);
  g_order->push_back(what);
}
void NoteHsDisable() { Note("BTA_HsDisable"); }
void NoteReset(const std::string& text) { Note("reset " + text); }
template <ServerId id>
void NoteDestroy() {
  Note("destroy " + std::to_string(static_cast<int>(id)));
}

TEST_F(OrchestrationTest, ServersAreDestroyedInStopOrderAfterTheirJoin) {
  std::vector<std::string> order;
  g_order = &order;
  host::ServerThreadSeam seam;
  seam.BTA_HsDisable = NoteHsDisable;
  host::RegisterServerThreadSeam(seam);
  host::Bsv2Executors exec;
  exec.ProcessLhbResetCmd = NoteReset;
  host::RegisterBsv2Executors(exec);
  host::RegisterServerHooks(ServerId::kHfpCommand, {nullptr, nullptr, NoteDestroy<ServerId::kHfpCommand>});
  host::RegisterServerHooks(ServerId::kSppSocket, {nullptr, nullptr, NoteDestroy<ServerId::kSppSocket>});
  host::RegisterServerHooks(ServerId::kSppStack, {nullptr, nullptr, NoteDestroy<ServerId::kSppStack>});
  host::RegisterServerHooks(ServerId::kAncsSender, {nullptr, nullptr, NoteDestroy<ServerId::kAncsSender>});
  host::RegisterServerHooks(ServerId::kPairing, {nullptr, nullptr, NoteDestroy<ServerId::kPairing>});
  host::RegisterServerHooks(ServerId::kBsv2Recv, {nullptr, nullptr, NoteDestroy<ServerId::kBsv2Recv>});
  ASSERT_EQ(StartAll(), 0);
  host::Services().DeinitServers();
  EXPECT_THAT(order, ElementsAre("BTA_HsDisable", "destroy 4", "destroy 2", "destroy 3",
                                 "destroy 9", "destroy 1", "reset 0000", "destroy 13"));
  EXPECT_FALSE(host::JoinTimedOut());
}

}  // namespace
