// GKI tasks: creation and end, the hand-over rule, events, mailboxes, the stack lock and the idle
// report.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "gki/gki_int.h"
#include "os/clock.h"
#include "os/sync.h"

namespace gki {

// ---------------------------------------------------------------------------------------------
// Primitives

void AutoEvent::Signal() {
  std::lock_guard<os::Mutex> g(mu_);
  signalled_ = true;
  ++signals_;
  cv_.notify_one();
}

UINT32 AutoEvent::Signals() {
  std::lock_guard<os::Mutex> g(mu_);
  return signals_;
}

void AutoEvent::Reset() {
  std::lock_guard<os::Mutex> g(mu_);
  signalled_ = false;
}

bool AutoEvent::Wait(UINT32 timeout_ms, bool forever) {
  std::unique_lock<os::Mutex> lock(mu_);
  if (forever) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!signalled_) {
    os::GetClock().WaitFor(lock, cv_, timeout_ms, [this] { return signalled_; });
  }
  const bool was = signalled_;
  signalled_ = false;
  return was;
}

bool AutoEvent::WaitUntil(uint64_t deadline_ms) {
  os::Clock& clock = os::GetClock();
  std::unique_lock<os::Mutex> lock(mu_);
  const auto due = [&] { return signalled_ || clock.NowMs() >= deadline_ms; };
  for (;;) {
    const uint64_t now = clock.NowMs();
    if (signalled_ || now >= deadline_ms) break;
    clock.WaitFor(lock, cv_, static_cast<UINT32>(deadline_ms - now), due);
  }
  const bool was = signalled_;
  signalled_ = false;
  return was;
}

void StackLock::Lock() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<os::Mutex> lock(mu_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  cv_.wait(lock, [this] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

void StackLock::Unlock() {
  std::lock_guard<os::Mutex> g(mu_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_one();
  }
}

UINT32 StackLock::ReleaseAll() {
  std::lock_guard<os::Mutex> g(mu_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  const UINT32 depth = depth_;
  depth_ = 0;
  owner_ = std::thread::id();
  cv_.notify_one();
  return depth;
}

bool StackLock::HeldByCaller() {
  std::lock_guard<os::Mutex> g(mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

void StackLock::Restore(UINT32 depth) {
  if (depth == 0) return;
  std::unique_lock<os::Mutex> lock(mu_);
  cv_.wait(lock, [this] { return depth_ == 0; });
  owner_ = std::this_thread::get_id();
  depth_ = depth;
}

// ---------------------------------------------------------------------------------------------
// State

Task g_tasks[GKI_MAX_TASKS];
constinit thread_local UINT8 t_task_id = 0;

namespace {

os::RecursiveMutex g_lock;
std::atomic<bool> g_initialised{false};
StackLock g_stack;

// Threads of tasks that ended and were replaced by a new task of the same id; joined at
// GKI_init/GKI_shutdown. g_thread_mu guards them, every Task::thread and Task::thread_running;
// g_thread_cv announces the end of a task thread.
os::Mutex g_thread_mu;
os::CondVar g_thread_cv;
std::vector<std::thread> g_ended_threads;

thread_local UINT32 t_task_generation = 0;
thread_local bool t_is_task = false;
// The calling thread's holds of the GKI lock taken through GKI_init and GKI_lock.
thread_local UINT32 t_lock_holds = 0;

tGKI_IDLE_CBACK* g_idle_cback = nullptr;
void* g_idle_context = nullptr;
bool g_idle_reported = false;
IdleCondition g_idle_conditions[GKI_MAX_IDLE_CONDITIONS];

// Thrown inside GKI_wait/GKI_delay when the calling task has been destroyed; it unwinds the task
// code back to the task's thread routine, which ends the task. Task code must let it pass.
struct TaskEnded {};

// The events of the task's non-empty mailboxes.
UINT16 MailboxEvents(Task& t) {
  UINT16 events = 0;
  SpinGuard g(t.mbox_lock);
  for (int mb = 0; mb < NUM_TASK_MBOX; ++mb) {
    if (t.mbox_first[mb] != nullptr) events |= EVENT_MASK(mb);
  }
  return events;
}

bool AnyReady() {
  for (const Task& t : g_tasks) {
    // A task asleep in GKI_delay is not running and will not run before its time has passed.
    if (t.state == TASK_READY && !t.in_delay) return true;
  }
  return false;
}

bool ComputeIdle() {
  if (!g_initialised.load()) return false;
  int live = 0;
  for (Task& t : g_tasks) {
    if (t.state == TASK_DEAD) {
      // A destroyed task may still be handling its last events.
      if (t.finishing) return false;
      continue;
    }
    ++live;
    if (!t.blocked) return false;
    // A delay whose time has come is as good as running, even before its thread has woken.
    if (t.in_delay && t.delay_until_ms <= os::GetClock().NowMs()) return false;
    if (((t.pending | MailboxEvents(t)) & t.wait_mask) != 0) return false;
  }
  if (live == 0) return false;
  for (const IdleCondition& c : g_idle_conditions) {
    if (c.used && !c.idle) return false;
  }
  return true;
}

// Ends the calling task; the GKI lock must not be held by it.
[[noreturn]] void EndTask() { throw TaskEnded{}; }

// The calling task thread's slot belongs to a newer task of the same id. Under the GKI lock.
bool IsStale(const Task& t) { return t.generation != t_task_generation; }

// The calling task was destroyed, or its slot has been taken over. Under the GKI lock.
bool IsGone(const Task& t) { return t.state == TASK_DEAD || IsStale(t); }

bool IsGone() {
  Guard g(g_lock);
  return IsGone(g_tasks[t_task_id]);
}

void NoteMailboxEvents(Task& t) { t.pending |= MailboxEvents(t); }

// The mailbox lock is held.
void FreeMailboxes(Task& t) {
  for (int mb = 0; mb < NUM_TASK_MBOX; ++mb) {
    while (tGKI_BUF_HDR* p_hdr = t.mbox_first[mb]) {
      t.mbox_first[mb] = p_hdr->p_next;
      FreeLinked(p_hdr);
    }
    t.mbox_last[mb] = nullptr;
  }
}

// Runs when the task's entry function has returned or the task was destroyed: frees what is left
// in its mailboxes and hands the processor on.
void FinishTask(UINT8 id) {
  {
    Guard g(g_lock);
    Task& t = g_tasks[id];
    if (!IsStale(t)) {
      t.state = TASK_DEAD;
      t.blocked = false;
      t.in_delay = false;
      // Not idle until the thread has left its routine: whoever waits for its end must see it
      // before time moves on.
      t.finishing = true;
      SpinGuard m(t.mbox_lock);
      t.mbox_open = false;
      FreeMailboxes(t);
    }
    SignalLowestReady();
    UpdateIdle();
  }
  g_stack.ReleaseAll();
}

void TaskMain(UINT8 id, TASKPTR entry, UINT32 generation) {
  t_task_id = id;
  t_task_generation = generation;
  t_is_task = true;
  g_stack.Lock();
  const char* name;
  {
    Guard g(g_lock);
    name = g_tasks[id].name;
  }
  if (!IsGone()) {
    try {
      entry(id);
    } catch (const TaskEnded&) {
    } catch (...) {
      if (name != nullptr) {
        TraceSys("GKI task %s: Execution error.", name);
      } else {
        TraceSys("GKI task %d: Execution error.", id);
      }
    }
  }
  FinishTask(id);
  Task& t = g_tasks[id];
  bool own_slot;
  {
    std::lock_guard<os::Mutex> g(g_thread_mu);
    own_slot = t.thread.get_id() == std::this_thread::get_id();
    if (own_slot) {
      t.thread_running = false;
      g_thread_cv.notify_all();
    }
  }
  if (own_slot) {
    Guard g(g_lock);
    if (!IsStale(t)) {
      t.finishing = false;
      UpdateIdle();
    }
  }
}

// Destroys every live task and waits for every task thread to end.
void StopAllTasks() {
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id) {
    if (GKI_get_task_state(id) != TASK_DEAD) GKI_destroy_task(id);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<os::Mutex> g(g_thread_mu);
    for (Task& t : g_tasks) {
      if (t.thread.joinable()) threads.push_back(std::move(t.thread));
      t.thread_running = false;
    }
    for (std::thread& th : g_ended_threads) threads.push_back(std::move(th));
    g_ended_threads.clear();
  }
  for (std::thread& th : threads) {
    if (th.get_id() == std::this_thread::get_id()) {
      th.detach();
    } else {
      th.join();
    }
  }
}

}  // namespace

os::RecursiveMutex& Lock() { return g_lock; }

UINT32 LockHoldsOfCaller() { return t_lock_holds; }

void SignalLowestReady() {
  for (Task& t : g_tasks) {
    if (t.state == TASK_READY && !t.in_delay) {
      t.wake.Signal();
      return;
    }
  }
}

void UpdateIdle() {
  const bool idle = ComputeIdle();
  if (idle == g_idle_reported) return;
  g_idle_reported = idle;
  if (g_idle_cback != nullptr) g_idle_cback(idle ? TRUE : FALSE, g_idle_context);
}

void ResetTasks() {
  for (Task& t : g_tasks) {
    t.state = TASK_DEAD;
    t.name = nullptr;
    t.pending = 0;
    {
      SpinGuard m(t.mbox_lock);
      t.mbox_open = false;
      for (int mb = 0; mb < NUM_TASK_MBOX; ++mb) t.mbox_first[mb] = t.mbox_last[mb] = nullptr;
    }
    for (int n = 0; n < GKI_NUM_TIMERS; ++n) t.timer_remaining[n] = t.timer_reload[n] = 0;
    t.blocked = false;
    t.in_delay = false;
    t.wait_mask = 0;
    t.finishing = false;
    t.last_round_taken = false;
    t.wake.Reset();
    t.delay.Reset();
  }
  for (IdleCondition& c : g_idle_conditions) c = IdleCondition{};
  g_idle_reported = false;
}

}  // namespace gki

using namespace gki;

void GKI_init(void) {
  StopAllTasks();
  {
    Guard g(Lock());
    ResetTasks();
    InitPools();
    ClearExceptions();
    ResetTimers();
    g_initialised.store(true);
  }
  // The caller creates its tasks before anything else touches GKI, and unlocks.
  Lock().lock();
  ++t_lock_holds;
}

void GKI_shutdown(void) {
  StopAllTasks();
  Guard g(Lock());
  g_initialised.store(false);
  UpdateIdle();
}

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize) {
  if (task_id >= GKI_MAX_TASKS || task_entry == nullptr) return GKI_FAILURE;
  Task& t = g_tasks[task_id];
  UINT32 generation;
  {
    Guard g(Lock());
    // Two threads for one task id would share its mailboxes and events.
    if (t.state != TASK_DEAD) return GKI_FAILURE;
    // Events sent to the id while no task had it (an earlier task's shutdown event among them)
    // are not for this task; neither are buffers an earlier task's thread had no time to free.
    t.state = TASK_WAIT;
    t.name = taskname;
    t.pending = 0;
    {
      SpinGuard m(t.mbox_lock);
      t.mbox_open = true;
      FreeMailboxes(t);
      generation = ++t.generation;
    }
    for (int n = 0; n < GKI_NUM_TIMERS; ++n) t.timer_remaining[n] = t.timer_reload[n] = 0;
    t.blocked = false;
    t.in_delay = false;
    t.wait_mask = 0;
    t.finishing = false;
    t.last_round_taken = false;
    t.wake.Reset();
    t.delay.Reset();
    UpdateIdle();
  }
  std::lock_guard<os::Mutex> g(g_thread_mu);
  if (t.thread.joinable()) g_ended_threads.push_back(std::move(t.thread));
  try {
    t.thread = std::thread(TaskMain, task_id, task_entry, generation);
  } catch (const std::system_error&) {
    Guard lg(Lock());
    t.state = TASK_DEAD;
    {
      SpinGuard m(t.mbox_lock);
      t.mbox_open = false;
    }
    t.finishing = false;
    t.thread_running = false;
    UpdateIdle();
    return GKI_FAILURE;
  }
  t.thread_running = true;
  return GKI_SUCCESS;
}

void GKI_destroy_task(UINT8 task_id) {
  if (task_id >= GKI_MAX_TASKS) return;
  Task& t = g_tasks[task_id];
  {
    Guard g(Lock());
    if (t.state != TASK_DEAD) {
      // The task's next wait hands this back with whatever else is pending, so that a task that
      // waits for it can finish its work before it ends.
      t.pending |= GKI_SHUTDOWN_EVT;
      t.finishing = true;
    }
    t.state = TASK_DEAD;
    {
      SpinGuard m(t.mbox_lock);
      t.mbox_open = false;
    }
    UpdateIdle();
  }
  t.delay.Signal();
  t.wake.Signal();
}

BOOLEAN GKI_wait_task_end(UINT8 task_id, UINT32 timeout_ms) {
  if (task_id >= GKI_MAX_TASKS) return FALSE;
  Task& t = g_tasks[task_id];
  std::thread ended;
  {
    std::unique_lock<os::Mutex> lock(g_thread_mu);
    if (t.thread_running && t.thread.get_id() == std::this_thread::get_id()) return FALSE;
    if (!os::GetClock().WaitFor(lock, g_thread_cv, timeout_ms, [&t] { return !t.thread_running; }))
      return FALSE;
    if (t.thread.joinable()) ended = std::move(t.thread);
  }
  // The thread has left its routine; only its return is left to wait for.
  if (ended.joinable()) ended.join();
  return TRUE;
}

UINT8 GKI_get_taskid(void) { return t_task_id; }

BOOLEAN GKI_is_task_thread(void) { return t_is_task ? TRUE : FALSE; }

UINT8 GKI_get_task_state(UINT8 task_id) {
  if (task_id >= GKI_MAX_TASKS) return TASK_DEAD;
  Guard g(Lock());
  return g_tasks[task_id].state;
}

void GKI_lock(void) {
  if (!g_initialised.load()) return;
  Lock().lock();
  ++t_lock_holds;
}

void GKI_unlock(void) {
  if (!g_initialised.load()) return;
  Lock().unlock();
  --t_lock_holds;
}

UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  if (!t_is_task) return 0;
  const UINT8 id = t_task_id;
  Task& t = g_tasks[id];
  UINT32 start = GKI_get_os_tick_count();
  UINT32 time_left = timeout * 10u;  // ticks of 10 ms; wraps like the 32-bit millisecond count
  const bool forever = time_left == 0;
  {
    Guard g(Lock());
    if (!IsStale(t)) NoteMailboxEvents(t);
  }
  UINT32 stack_depth = 0;
  bool released = false;
  bool gone = false;
  for (;;) {
    {
      Guard g(Lock());
      if (IsGone(t)) {
        gone = true;
        break;
      }
      if ((t.pending & flag) != 0) break;
      t.state = TASK_WAIT;
      t.blocked = true;
      t.wait_mask = flag;
      SignalLowestReady();
      UpdateIdle();
    }
    if (!released) {
      stack_depth = g_stack.ReleaseAll();
      released = true;
    }
    const bool signalled = t.wake.Wait(time_left, forever);
    {
      Guard g(Lock());
      gone = IsGone(t);
      if (!IsStale(t)) t.blocked = false;
      UpdateIdle();
    }
    if (gone || !signalled) break;
    if (!forever) {
      const UINT32 now = GKI_get_os_tick_count();
      const UINT32 elapsed = now - start;
      if (elapsed >= time_left) break;
      time_left -= elapsed;
      start = now;
    }
  }
  if (!gone) {
    if (released) g_stack.Restore(stack_depth);
    released = false;
    Guard g(Lock());
    if (!IsGone(t)) {
      t.state = TASK_READY;
      const UINT16 events = t.pending & flag;
      t.pending &= static_cast<UINT16>(~events);
      return events;
    }
  }
  // Destroyed: the first wait after that hands back what of the mask is pending (the shutdown
  // event among it), so that the task can finish that work; the next wait ends the task.
  UINT16 events = 0;
  {
    Guard g(Lock());
    if (!IsStale(t) && !t.last_round_taken) {
      NoteMailboxEvents(t);
      events = t.pending & flag;
      t.pending &= static_cast<UINT16>(~events);
      if (events != 0) t.last_round_taken = true;
    }
  }
  if (events == 0) EndTask();
  if (released) g_stack.Restore(stack_depth);
  return events;
}

void GKI_delay(UINT32 timeout_ms) {
  if (timeout_ms == 0) timeout_ms = 1;
  if (!t_is_task) {
    os::GetClock().SleepMs(timeout_ms);
    return;
  }
  Task& t = g_tasks[t_task_id];
  bool gone;
  {
    Guard g(Lock());
    gone = IsGone(t);
    if (!gone) {
      t.state = TASK_WAIT;
      t.blocked = true;
      t.in_delay = true;
      t.delay_until_ms = os::GetClock().NowMs() + timeout_ms;
      t.wait_mask = 0;
      SignalLowestReady();
      UpdateIdle();
    }
  }
  if (gone) EndTask();
  const UINT32 stack_depth = g_stack.ReleaseAll();
  // The task counts as idle from here on, so time may move before the wait below has begun: the
  // delay ends at its own deadline, which GKI_next_delay_end_ms offers to whoever moves time.
  t.delay.WaitUntil(t.delay_until_ms);
  {
    Guard g(Lock());
    gone = IsGone(t);
    if (!IsStale(t)) {
      t.blocked = false;
      t.in_delay = false;
    }
    UpdateIdle();
  }
  if (gone) EndTask();
  g_stack.Restore(stack_depth);
  {
    Guard g(Lock());
    if (!IsGone(t)) {
      t.state = TASK_READY;
      return;
    }
  }
  EndTask();
}

UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  if (task_id >= GKI_MAX_TASKS) return GKI_FAILURE;
  Task& t = g_tasks[task_id];
  bool some_task_ready;
  {
    Guard g(Lock());
    some_task_ready = AnyReady();
    t.pending |= event;
    if (t.state != TASK_DEAD) t.state = TASK_READY;
    UpdateIdle();
  }
  // The target runs when the running task next waits, lowest task id first.
  if (!some_task_ready) t.wake.Signal();
  return GKI_SUCCESS;
}

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg) {
  enum class Fault { kNone, kBadDest, kCorrupted, kLinked } fault = Fault::kNone;
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX) {
    fault = Fault::kBadDest;
  } else {
    const bool corrupted = IsCorrupted(msg);
    Task& t = g_tasks[task_id];
    SpinGuard g(t.mbox_lock);
    if (!t.mbox_open) {
      fault = Fault::kBadDest;
    } else if (corrupted) {
      fault = Fault::kCorrupted;
    } else if (HeaderOf(msg)->status != BUF_STATUS_UNLINKED) {
      fault = Fault::kLinked;
    } else {
      tGKI_BUF_HDR* p_hdr = HeaderOf(msg);
      if (t.mbox_last[mbox] != nullptr) {
        t.mbox_last[mbox]->p_next = p_hdr;
      } else {
        t.mbox_first[mbox] = p_hdr;
      }
      t.mbox_last[mbox] = p_hdr;
      p_hdr->p_next = nullptr;
      p_hdr->status = BUF_STATUS_QUEUED;
      p_hdr->task_id = task_id;
    }
  }
  switch (fault) {
    case Fault::kNone:
      GKI_send_event(task_id, EVENT_MASK(mbox));
      break;
    case Fault::kBadDest:
      GKI_Exception(GKI_ERROR_SEND_MSG_BAD_DEST, "Sending to unknown dest");
      GKI_freebuf(msg);
      break;
    case Fault::kCorrupted:
      GKI_Exception(GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
      break;
    case Fault::kLinked:
      GKI_Exception(GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
      break;
  }
}

void* GKI_read_mbox(UINT8 mbox) {
  // A thread that is not a task has no mailbox; it must not take task 0's messages.
  if (!t_is_task || mbox >= NUM_TASK_MBOX) return nullptr;
  Task& t = g_tasks[t_task_id];
  SpinGuard g(t.mbox_lock);
  if (IsStale(t)) return nullptr;
  tGKI_BUF_HDR* p_hdr = t.mbox_first[mbox];
  if (p_hdr == nullptr) return nullptr;
  t.mbox_first[mbox] = p_hdr->p_next;
  if (t.mbox_first[mbox] == nullptr) t.mbox_last[mbox] = nullptr;
  p_hdr->p_next = nullptr;
  p_hdr->status = BUF_STATUS_UNLINKED;
  return DataOf(p_hdr);
}

namespace {

// A thread that waits for the stack lock while it holds the GKI lock deadlocks with any task that
// holds the stack lock and takes the GKI lock (every send does). Debug builds stop on the spot, so
// that the caller shows in the stack trace rather than as a rare hang.
void CheckLockOrder() {
#ifndef NDEBUG
  if (t_lock_holds > 0 && !g_stack.HeldByCaller()) {
    std::fprintf(stderr, "GKI: the stack lock is being taken while the GKI lock is held\n");
    std::fflush(stderr);
    std::abort();
  }
#endif
}

}  // namespace

void GKI_stack_lock(void) {
  CheckLockOrder();
  g_stack.Lock();
}

void GKI_stack_unlock(void) { g_stack.Unlock(); }

UINT32 GKI_release_stack_lock(void) { return g_stack.ReleaseAll(); }

void GKI_restore_stack_lock(UINT32 depth) {
  if (depth > 0) CheckLockOrder();
  g_stack.Restore(depth);
}

void GKI_register_idle_cback(tGKI_IDLE_CBACK* p_cback, void* context) {
  Guard g(Lock());
  g_idle_cback = p_cback;
  g_idle_context = context;
  g_idle_reported = false;
  UpdateIdle();
}

int GKI_add_idle_condition(BOOLEAN idle) {
  Guard g(Lock());
  for (int i = 0; i < GKI_MAX_IDLE_CONDITIONS; ++i) {
    if (g_idle_conditions[i].used) continue;
    g_idle_conditions[i].used = true;
    g_idle_conditions[i].idle = idle != FALSE;
    UpdateIdle();
    return i;
  }
  return -1;
}

void GKI_set_idle_condition(int id, BOOLEAN idle) {
  if (id < 0 || id >= GKI_MAX_IDLE_CONDITIONS) return;
  Guard g(Lock());
  if (!g_idle_conditions[id].used) return;
  g_idle_conditions[id].idle = idle != FALSE;
  UpdateIdle();
}

void GKI_remove_idle_condition(int id) {
  if (id < 0 || id >= GKI_MAX_IDLE_CONDITIONS) return;
  Guard g(Lock());
  g_idle_conditions[id] = IdleCondition{};
  UpdateIdle();
}

uint64_t GKI_next_delay_end_ms(void) {
  Guard g(Lock());
  uint64_t end = UINT64_MAX;
  for (const Task& t : g_tasks)
    if (t.state != TASK_DEAD && t.in_delay && t.delay_until_ms < end) end = t.delay_until_ms;
  return end;
}

BOOLEAN GKI_is_idle(void) {
  Guard g(Lock());
  return ComputeIdle() ? TRUE : FALSE;
}
