/*
 * Implements the mutexes and the condition variable on slim reader/writer locks, whose storage is
 * a plain pointer viewed as the system type. The recursive mutex adds an owner id and a depth on
 * top of the plain one.
 */
#include "os/sync.h"

#include <windows.h>

namespace os {

static_assert(sizeof(void*) == sizeof(SRWLOCK) && sizeof(void*) == sizeof(CONDITION_VARIABLE),
              "the system lock and condition variable are one pointer each");

namespace {
SRWLOCK* Srw(void** p) { return reinterpret_cast<SRWLOCK*>(p); }
CONDITION_VARIABLE* Cv(void** p) { return reinterpret_cast<CONDITION_VARIABLE*>(p); }
}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(Srw(&lock_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&lock_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(Srw(&lock_)); }

void RecursiveMutex::lock() {
  const DWORD self = GetCurrentThreadId();
  // A relaxed read is enough: only this thread stores its own id, so a match means it already
  // holds the lock. mutex_ guards depth_.
  if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == self) {
    ++depth_;
    return;
  }
  mutex_.lock();
  __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
  depth_ = 1;
}

bool RecursiveMutex::try_lock() {
  const DWORD self = GetCurrentThreadId();
  if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
  depth_ = 1;
  return true;
}

void RecursiveMutex::unlock() {
  if (--depth_ > 0) return;
  // The owner is cleared while the lock is still held; done later, it could wipe the next owner's
  // id.
  __atomic_store_n(&owner_, 0UL, __ATOMIC_RELAXED);
  mutex_.unlock();
}

void CondVar::notify_one() noexcept { WakeConditionVariable(Cv(&cv_)); }
void CondVar::notify_all() noexcept { WakeAllConditionVariable(Cv(&cv_)); }

// The result is dropped and wakes can be spurious, so callers must test their condition again.
void CondVar::WaitMs(std::unique_lock<Mutex>& lock, uint32_t ms) {
  // A wait that ends by its timeout returns with the lock held again, as one woken does.
  SleepConditionVariableSRW(Cv(&cv_), Srw(&lock.mutex()->lock_), ms == kForever ? INFINITE : ms, 0);
}

}  // namespace os
