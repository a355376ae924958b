/*
 * Runs threads behind handles that can be waited on with a time-out, and keeps the service's
 * threads in a table indexed by slot. A thread and its handle share one state block, whose done
 * flag, guarded by its mutex, tells a waiter that the entry has returned. Starting fills a slot
 * and a successful join empties it, while a failed join sets a flag that stays set. The stop also
 * bumps a progress counter and a critical-stage depth, which the patient join reads to tell a slow
 * stop from a stuck one.
 */
#include "host/service_threads.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"

namespace host {

// Owned jointly by the handle and the running thread, so the mutex and condition variable stay
// valid for whichever of them goes last.
struct ServiceThread::Shared {
  os::Mutex mu;
  os::CondVar cv;
  bool done = false;
  std::thread thread;
};

ServiceThread::ServiceThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<ServiceThread> ServiceThread::Start(ServiceThreadEntry entry, void* param,
                                                    uint32_t* error) {
  auto shared = std::make_shared<Shared>();
  // Under a virtual clock the thread is one that time waits for, from now until its end is seen.
  const uint64_t ticket = os::GetClock().AddParticipant();
  try {
    // The thread keeps its own reference: it may outlive the handle.
    shared->thread = std::thread([shared_ref = shared, entry, param, ticket] {
      os::BindParticipant(ticket);
      entry(param);
      {
        std::lock_guard<os::Mutex> lock(shared_ref->mu);
        shared_ref->done = true;
        shared_ref->cv.notify_all();
      }
      os::EndParticipant(ticket, &shared_ref->cv);
    });
  } catch (const std::system_error& e) {
    // No thread exists to end the participant added above, so the failure path ends it; otherwise
    // virtual time would go on waiting for it.
    os::EndParticipant(ticket, nullptr);
    if (error != nullptr) *error = static_cast<uint32_t>(e.code().value());
    return nullptr;
  }
  return std::unique_ptr<ServiceThread>(new ServiceThread(std::move(shared)));
}

ServiceThread::~ServiceThread() {
  // A std::thread destroyed while joinable ends the process, so it is joined or detached first.
  // The join is short, because done is set only after the entry has returned.
  if (!shared_->thread.joinable()) return;
  if (Ended()) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

bool ServiceThread::Join(uint32_t timeout_ms) {
  bool ended;
  {
    std::unique_lock<os::Mutex> lock(shared_->mu);
    ended = os::GetClock().WaitFor(lock, shared_->cv, timeout_ms, [this] { return shared_->done; });
  }
  // The done flag is set just before the thread finishes, so this join collects the rest. A later
  // call finds the thread no longer joinable and still returns true.
  if (ended && shared_->thread.joinable()) shared_->thread.join();
  return ended;
}

bool ServiceThread::Ended() {
  std::lock_guard<os::Mutex> lock(shared_->mu);
  return shared_->done;
}

namespace {

constexpr int kSlots = static_cast<int>(ServiceThreadSlot::kCount);

// Indexed by slot number, so the order must match ServiceThreadSlot.
constexpr std::array<const char*, kSlots> kSlotNames = {
    "hAudioControllerServerThread",
    "hPairingServerThread",
    "hSPPServerThread",
    "hSPPServerThread_Send",
    "hHFPServerThread",
    "hHFPServerThread_Send",
    "hHFPServerThread_Report",
    "hHFPCallEndTimerThread",
    "hANCSServerThread",
    "hANCSServerThread_Send",
    "hBSPMServerThread",
    "hBSPMServerProcThread",
    "hBsFotaServerThread",
    "hBsFotaStatusServerThread",
    "hBleTaskManagerThread",
    "hBsv2TaskQueueThread",
    "hBsv2RecvThread",
    "hBsv2ReportThread",
    "CLCCTimerThread",
};

os::Mutex g_table_mu;
std::array<std::shared_ptr<ServiceThread>, kSlots> g_table;
// Each thread's parameter: a zeroed word of its own.
std::array<uint32_t, kSlots> g_params{};
std::atomic<bool> g_join_timed_out{false};
std::atomic<uint64_t> g_stop_progress{0};
std::atomic<int> g_stop_critical_depth{0};

int Index(ServiceThreadSlot slot) { return static_cast<int>(slot); }

}  // namespace

const char* ServiceThreadName(ServiceThreadSlot slot) {
  const int i = Index(slot);
  return i >= 0 && i < kSlots ? kSlotNames[i] : "";
}

bool StartServiceThread(ServiceThreadSlot slot, ServiceThreadEntry entry, uint32_t* error) {
  const int i = Index(slot);
  CloseServiceThreadHandle(slot);
  g_params[i] = 0;
  std::unique_ptr<ServiceThread> thread = ServiceThread::Start(entry, &g_params[i], error);
  if (thread == nullptr) return false;
  std::lock_guard<os::Mutex> lock(g_table_mu);
  g_table[i] = std::move(thread);
  return true;
}

void SetServiceThread(ServiceThreadSlot slot, std::unique_ptr<ServiceThread> thread) {
  std::lock_guard<os::Mutex> lock(g_table_mu);
  g_table[Index(slot)] = std::move(thread);
}

bool HasServiceThread(ServiceThreadSlot slot) {
  std::lock_guard<os::Mutex> lock(g_table_mu);
  return g_table[Index(slot)] != nullptr;
}

void CloseServiceThreadHandle(ServiceThreadSlot slot) {
  std::shared_ptr<ServiceThread> old;
  {
    std::lock_guard<os::Mutex> lock(g_table_mu);
    // The old handle is swapped out and destroyed after the lock is released, so its destructor's
    // join or detach does not run under the table lock.
    old.swap(g_table[Index(slot)]);
  }
}

bool JoinServiceThread(ServiceThreadSlot slot, uint32_t timeout_ms) {
  std::shared_ptr<ServiceThread> thread;
  {
    std::lock_guard<os::Mutex> lock(g_table_mu);
    thread = g_table[Index(slot)];
  }
  const bool ended = thread != nullptr && thread->Join(timeout_ms);
  // Ended or given up, the stop has moved on to its next step.
  NoteStopProgress();
  if (ended) {
    std::lock_guard<os::Mutex> lock(g_table_mu);
    // The wait ran without the table lock, so the slot may hold a newer thread by now; that one is
    // left alone.
    if (g_table[Index(slot)] == thread) g_table[Index(slot)].reset();
    return true;
  }
  WriteServiceLog("Close thread timeout: %s\n", ServiceThreadName(slot));
  SetJoinTimedOut();
  return false;
}

void NoteStopProgress() { g_stop_progress.fetch_add(1); }

// Entering and leaving both count as progress, so a waiter that slept through a whole critical
// stage still sees that something happened.
StopCriticalStage::StopCriticalStage() {
  g_stop_critical_depth.fetch_add(1);
  NoteStopProgress();
}

StopCriticalStage::~StopCriticalStage() {
  NoteStopProgress();
  g_stop_critical_depth.fetch_sub(1);
}

bool JoinServiceThreadWhileStopProgresses(ServiceThreadSlot slot, uint32_t quiet_ms) {
  std::shared_ptr<ServiceThread> thread;
  {
    std::lock_guard<os::Mutex> lock(g_table_mu);
    thread = g_table[Index(slot)];
  }
  if (thread != nullptr) {
    uint64_t seen = g_stop_progress.load();
    for (;;) {
      if (thread->Join(quiet_ms)) {
        std::lock_guard<os::Mutex> lock(g_table_mu);
        if (g_table[Index(slot)] == thread) g_table[Index(slot)].reset();
        return true;
      }
      const uint64_t now = g_stop_progress.load();
      // Gives up only when a whole round brought no progress and no critical stage is open. With
      // seen at 4 and the counter at 6 after a timed-out round, seen becomes 6 and another round
      // starts; if the counter is still 6 after that one and the depth is 0, the loop ends.
      if (now == seen && g_stop_critical_depth.load() == 0) break;
      seen = now;
    }
  }
  WriteServiceLog("Close thread timeout: %s\n", ServiceThreadName(slot));
  SetJoinTimedOut();
  return false;
}

bool JoinTimedOut() { return g_join_timed_out.load(); }
void SetJoinTimedOut() { g_join_timed_out.store(true); }

void ResetServiceThreadsForTest() {
  std::array<std::shared_ptr<ServiceThread>, kSlots> old;
  {
    std::lock_guard<os::Mutex> lock(g_table_mu);
    old.swap(g_table);
  }
  // The progress counter needs no reset, since a waiter compares it only with a value it read
  // itself.
  g_join_timed_out.store(false);
  g_stop_critical_depth.store(0);
}

}  // namespace host
