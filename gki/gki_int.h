// GKI internals shared by the buffer, task and timer sources. Not for use outside gki/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gki/gki.h"
#include "os/sync.h"

namespace gki {

// An auto-reset event: Signal() lets one Wait() through (or the next one, if nobody waits yet).
class AutoEvent {
 public:
  void Signal();
  void Reset();
  // Waits until signalled (consuming the signal) or until `timeout_ms` of the process clock have
  // passed; `forever` ignores the time-out. Returns TRUE when signalled.
  bool Wait(UINT32 timeout_ms, bool forever);
  // The same up to a moment of the process clock, however late the wait begins.
  bool WaitUntil(uint64_t deadline_ms);
  // How often Signal() has been called: who was handed the processor, for tests of the hand-over.
  UINT32 Signals();

 private:
  os::Mutex mu_;
  os::CondVar cv_;
  bool signalled_ = false;
  UINT32 signals_ = 0;
};

// Re-entrant lock that a task holds while it runs task code.
class StackLock {
 public:
  void Lock();
  void Unlock();
  UINT32 ReleaseAll();
  void Restore(UINT32 depth);
  bool HeldByCaller();

 private:
  os::Mutex mu_;
  os::CondVar cv_;
  std::thread::id owner_;
  UINT32 depth_ = 0;
};

// A lock for the few instructions of a free-list or mailbox operation. Taking it free costs one
// atomic exchange and releasing it a plain store, where a mutex costs two atomic operations; a
// thread that finds it taken spins briefly, then yields, so a preempted holder gets to run.
class SpinLock {
 public:
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void LockContended();
  std::atomic<bool> held_{false};
};
using SpinGuard = std::lock_guard<SpinLock>;

struct tGKI_POOL {
  tGKI_BUF_HDR* p_first;
  tGKI_BUF_HDR* p_last;
  UINT16 size;
  UINT16 total;
  UINT16 cur_cnt;
  UINT16 max_cnt;
};

struct Task {
  UINT8 state = TASK_DEAD;
  const char* name = nullptr;
  UINT16 pending = 0;
  // The mailboxes have a lock of their own, so that posting and reading do not wait for the GKI
  // lock. It also guards `mbox_open`, the task's liveness as a sender sees it (set and cleared
  // together with `state` under both locks), and `generation`; the GKI lock is taken first.
  SpinLock mbox_lock;
  bool mbox_open = false;
  tGKI_BUF_HDR* mbox_first[NUM_TASK_MBOX] = {};
  tGKI_BUF_HDR* mbox_last[NUM_TASK_MBOX] = {};
  INT32 timer_remaining[GKI_NUM_TIMERS] = {};
  INT32 timer_reload[GKI_NUM_TIMERS] = {};
  // Idle bookkeeping: blocked in GKI_wait/GKI_delay, waiting for `wait_mask`.
  bool blocked = false;
  bool in_delay = false;
  uint64_t delay_until_ms = 0;  // process clock; meaningful while in_delay
  UINT16 wait_mask = 0;
  // Destroyed while its thread still runs: the thread has yet to take its last round and end.
  bool finishing = false;
  // A destroyed task's first GKI_wait hands back what was pending once; this marks it as taken.
  bool last_round_taken = false;
  // Counts creations of this id, so that a thread of an earlier task of the id, still on its way
  // out, cannot touch the new task's state.
  UINT32 generation = 0;
  // Guarded by the thread mutex of gki_task.cpp: the task's thread has not returned from its
  // thread routine yet.
  bool thread_running = false;
  AutoEvent wake;
  AutoEvent delay;
  std::thread thread;
};

struct IdleCondition {
  bool used = false;
  bool idle = true;
};

// The GKI lock: the re-entrant lock behind GKI_lock/GKI_unlock, taken by GKI itself regardless of
// GKI_init.
os::RecursiveMutex& Lock();
using Guard = std::lock_guard<os::RecursiveMutex>;
// For tests: how many holds of the GKI lock the calling thread took through GKI_init and GKI_lock
// and has not given back with GKI_unlock (GKI's own scoped holds are not counted).
UINT32 LockHoldsOfCaller();

extern Task g_tasks[GKI_MAX_TASKS];
// GKI_get_taskid's answer, read directly on the buffer paths.
extern constinit thread_local UINT8 t_task_id;

// Buffer side.
void InitPools();
bool IsCorrupted(void* p_buf);
inline tGKI_BUF_HDR* HeaderOf(void* p_buf) { return static_cast<tGKI_BUF_HDR*>(p_buf) - 1; }
inline void* DataOf(tGKI_BUF_HDR* p_hdr) { return p_hdr + 1; }
void ClearExceptions();
// Frees a buffer taken out of a mailbox during task end.
void FreeLinked(tGKI_BUF_HDR* p_hdr);
// For tests of the pool locks: whether the pool is biased to the calling thread, and how often a
// bias was withdrawn from it since GKI_init.
bool PoolBiasedToCaller(UINT8 pool_id);
UINT32 PoolBiasWithdrawals(UINT8 pool_id);
// For tests: a bias is earned after `run` locked operations, without growing, until GKI_init;
// 0 restores the growing run.
void FixPoolBiasRun(UINT32 run);
// Whether pools are biased at all: not where the process barrier is missing, and never again (until
// GKI_init) once it has failed.
bool PoolBiasingOn();

#ifdef CORVANE_GKI_PAUSE_POINTS
// Only in the build the interleaving tests link: places in a biased pool's enter and withdraw paths
// where a test can hold a thread, and a stand-in for the process barrier, so that a test plays a
// holder and a withdrawer through one interleaving after another in a fixed order.
enum class PausePoint {
  kEnterSawBias,     // the holder read the owner as itself and has not marked itself busy
  kEnterInside,      // the holder is inside a biased operation
  kEnterBackedOut,   // the holder marked itself busy, found the bias gone, and goes to the lock
  kWithdrawCleared,  // the withdrawer, holding the lock, cleared the owner; no barrier yet
  kWithdrawWaiting,  // the withdrawer saw the holder busy and waits for it
  kWithdrawDone,     // the withdrawer has the pool under its lock
};
// Called on the thread that reaches the point; may block. Null: no pauses.
using PauseHook = void (*)(PausePoint);
void SetPauseHook(PauseHook hook);
// Here a holder's busy mark is kept from other threads, as a store buffer may keep it, until the
// stand-in barrier (or this call) publishes it.
void PublishBusyMarks();
// The stand-in barrier reports failure, as a refused system call would.
void FailProcessBarrier(bool fail);
#endif

// Task side, called with the GKI lock held.
void SignalLowestReady();
void UpdateIdle();
void ResetTasks();

// Timer side.
void ResetTimers();
bool AnyTaskTimerRunning();

// Trace through the system trace writer, guarded against re-entry from the trace path itself.
void TraceSys(const char* format, ...);

}  // namespace gki
