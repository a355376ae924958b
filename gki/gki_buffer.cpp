// GKI buffer pools, buffer queues and the error record.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gki/gki_int.h"
#include "base/trace.h"
#include "os/process_barrier.h"
#include "os/sync.h"

namespace gki {
namespace {

struct PoolConfig {
  UINT16 size;
  UINT16 count;
};

constexpr PoolConfig kPoolConfig[GKI_NUM_TOTAL_BUF_POOLS] = {
    {GKI_BUF0_SIZE, GKI_BUF0_MAX}, {GKI_BUF1_SIZE, GKI_BUF1_MAX}, {GKI_BUF2_SIZE, GKI_BUF2_MAX},
    {GKI_BUF3_SIZE, GKI_BUF3_MAX}, {GKI_BUF4_SIZE, GKI_BUF4_MAX}, {GKI_BUF5_SIZE, GKI_BUF5_MAX},
    {GKI_BUF6_SIZE, GKI_BUF6_MAX}, {GKI_BUF7_SIZE, GKI_BUF7_MAX}, {GKI_BUF8_SIZE, GKI_BUF8_MAX},
    {GKI_BUF9_SIZE, GKI_BUF9_MAX},
};

// Size-based allocation looks at the pools in this order.
constexpr UINT8 kPoolSearchOrder[GKI_NUM_TOTAL_BUF_POOLS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

constexpr size_t kHdrSize = sizeof(tGKI_BUF_HDR);
constexpr size_t kTrailerSize = sizeof(UINT32);
// Every buffer starts on this boundary, so data stays aligned for pointers.
constexpr size_t kBufAlign = 8;

constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
constexpr UINT16 DataSize(int pool) { return static_cast<UINT16>(RoundUp(kPoolConfig[pool].size, 4)); }
constexpr size_t Stride(int pool) { return RoundUp(kHdrSize + DataSize(pool) + kTrailerSize, kBufAlign); }
constexpr size_t PoolOffset(int pool) {
  size_t off = 0;
  for (int i = 0; i < pool; ++i) off += Stride(i) * kPoolConfig[i].count;
  return off;
}
constexpr size_t kPoolMemSize = PoolOffset(GKI_NUM_TOTAL_BUF_POOLS);

// All buffers live here; nothing is taken from the heap after start-up.
alignas(16) UINT8 g_pool_mem[kPoolMemSize];

// Biased pools. Most pools are used by one thread for long stretches (a task taking and freeing
// its own buffers). Such a pool becomes biased to that thread: while it is, the thread's operations
// on it skip the pool's lock and take no atomic step; the thread only marks itself busy in its own
// record. Any other thread that needs the pool takes the lock, withdraws the bias, makes every
// thread pass a memory barrier (os::ProcessBarrier) and waits until the holder is no longer busy
// with it; the pool is then an ordinary locked pool until one thread has it to itself for a run of
// locked operations again. A withdrawal costs microseconds, so each one doubles that run.
constexpr UINT32 kFirstBiasRun = 64;
constexpr UINT32 kLongestBiasRun = 1u << 16;
// Tests fix the run, so that a bias comes and goes often enough to meet every interleaving.
std::atomic<UINT32> g_fixed_bias_run{0};
// Whether locked operations still earn a bias. Cleared for good when a barrier fails: without it a
// withdrawal cannot be sure the holder has seen it.
std::atomic<bool> g_biasing{false};
// Set on the thread whose barrier failed: once it holds no pool lock, it withdraws every bias left.
thread_local bool t_sweep_due = false;

// One per thread that has taken a pool lock; handed to a new thread once its thread has ended.
struct alignas(64) ThreadRec {
  // Set while the thread is inside an operation on a pool biased to it. Written by that thread only.
  std::atomic<bool> busy{false};
  ThreadRec* next_free = nullptr;
#ifdef CORVANE_GKI_PAUSE_POINTS
  std::atomic<bool> busy_unpublished{false};
  ThreadRec* next_all = nullptr;
#endif
};

os::Mutex g_rec_mutex;
ThreadRec* g_free_recs = nullptr;  // guarded by g_rec_mutex

#ifdef CORVANE_GKI_PAUSE_POINTS
ThreadRec* g_all_recs = nullptr;  // guarded by g_rec_mutex
std::atomic<PauseHook> g_pause_hook{nullptr};
std::atomic<bool> g_barrier_fails{false};

void Pause(PausePoint point) {
  if (PauseHook hook = g_pause_hook.load()) hook(point);
}
#define GKI_PAUSE(point) Pause(PausePoint::point)

void MarkBusy(ThreadRec* rec) { rec->busy_unpublished.store(true); }

void PublishBusy() {
  std::lock_guard<os::Mutex> g(g_rec_mutex);
  for (ThreadRec* rec = g_all_recs; rec != nullptr; rec = rec->next_all) {
    if (rec->busy_unpublished.exchange(false)) rec->busy.store(true);
  }
}

void MarkIdle(ThreadRec* rec) {
  rec->busy_unpublished.store(false);
  rec->busy.store(false, std::memory_order_release);
}

bool Barrier() {
  if (g_barrier_fails.load()) return false;
  PublishBusy();
  return true;
}

bool BarrierAvailable() { return true; }
#else
#define GKI_PAUSE(point) ((void)0)

[[gnu::always_inline]] inline void MarkBusy(ThreadRec* rec) {
  rec->busy.store(true, std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void MarkIdle(ThreadRec* rec) {
  rec->busy.store(false, std::memory_order_release);
}

bool Barrier() { return os::ProcessBarrier(); }

bool BarrierAvailable() { return os::ProcessBarrierAvailable(); }
#endif
thread_local ThreadRec* t_rec = nullptr;
thread_local bool t_rec_returned = false;

struct RecReturn {
  // A pool may stay biased to the record; the next thread to take it inherits that bias, which is
  // sound because everything the ended thread did happens before the hand-over under the mutex.
  ~RecReturn() {
    t_rec_returned = true;
    if (t_rec == nullptr) return;
    std::lock_guard<os::Mutex> g(g_rec_mutex);
    t_rec->next_free = g_free_recs;
    g_free_recs = t_rec;
    t_rec = nullptr;
  }
};
thread_local RecReturn t_rec_return;

// The calling thread's record; null while its thread-locals are being destroyed.
ThreadRec* CallerRec() {
  if (t_rec != nullptr || t_rec_returned) return t_rec;
  std::lock_guard<os::Mutex> g(g_rec_mutex);
  if (g_free_recs != nullptr) {
    t_rec = g_free_recs;
    g_free_recs = t_rec->next_free;
  } else {
    t_rec = new ThreadRec;  // kept for the life of the process
#ifdef CORVANE_GKI_PAUSE_POINTS
    t_rec->next_all = g_all_recs;
    g_all_recs = t_rec;
#endif
  }
  (void)&t_rec_return;  // constructs it, so that its destructor returns the record
  return t_rec;
}

// Each pool's free list and counts sit under the pool's own lock, on a cache line of their own,
// so that threads using different pools do not meet.
struct alignas(64) PoolSlot {
  // The thread the pool is biased to, or null. Set only by that thread, holding `lock`; cleared
  // only by a thread withdrawing it, holding `lock`.
  std::atomic<ThreadRec*> owner{nullptr};
  SpinLock lock;
  // Under `lock`: the thread of the current run of locked operations and its length.
  ThreadRec* run_rec = nullptr;
  UINT32 run = 0;
  UINT32 bias_after = kFirstBiasRun;
  UINT32 withdrawals = 0;
  tGKI_POOL pool;
};
PoolSlot g_pools[GKI_NUM_TOTAL_BUF_POOLS];

// Enters a pool biased to the calling thread; null when it is not, and the caller takes the lock.
[[gnu::always_inline]] inline ThreadRec* EnterBiased(PoolSlot& slot) {
  // Read first: without a bias (always so where the barrier is missing) no thread-local is read.
  ThreadRec* owner = slot.owner.load(std::memory_order_relaxed);
  if (owner == nullptr || owner != t_rec) return nullptr;
  GKI_PAUSE(kEnterSawBias);
  MarkBusy(owner);
  // Only the compiler needs holding back: a withdrawing thread's process barrier orders the store
  // above before the load below, so either it sees this thread busy or this thread sees it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (slot.owner.load(std::memory_order_relaxed) == owner) {
    GKI_PAUSE(kEnterInside);
    return owner;
  }
  MarkIdle(owner);
  GKI_PAUSE(kEnterBackedOut);
  return nullptr;
}

[[gnu::always_inline]] inline void LeaveBiased(ThreadRec* rec) { MarkIdle(rec); }

// After a failed barrier: no more biases are earned, and the thread withdraws the ones left once it
// holds no pool lock (taking another pool's lock here could deadlock with a walk over the pools).
void StopBiasing() {
  if (g_biasing.exchange(false)) t_sweep_due = true;
}

// `slot`'s lock is held.
void WithdrawBias(PoolSlot& slot, ThreadRec* owner) {
  slot.owner.store(nullptr, std::memory_order_seq_cst);
  GKI_PAUSE(kWithdrawCleared);
  // The holder's own bias (left from before biasing stopped) needs no barrier: it is not inside.
  if (owner != t_rec && !Barrier()) StopBiasing();
  // Past the barrier the holder can no longer enter; wait out an operation it is inside. Seeing it
  // idle once is enough, even if it goes on to work other pools biased to it: it comes back here
  // only through the lock. Without the barrier the wait is all there is: a busy mark still on its
  // way out of the holder's store buffer reaches this loop within a few hundred cycles.
  for (int spin = 0; owner->busy.load(std::memory_order_acquire); ++spin) {
    if (spin == 0) GKI_PAUSE(kWithdrawWaiting);
    if (spin < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  ++slot.withdrawals;
  slot.run_rec = nullptr;
  slot.run = 0;
  if (slot.bias_after < kLongestBiasRun) slot.bias_after *= 2;
  GKI_PAUSE(kWithdrawDone);
}

// Takes the pool's lock, withdrawing another thread's bias, and counts the operation toward the
// calling thread's run.
void LockPool(PoolSlot& slot) {
  slot.lock.lock();
  ThreadRec* owner = slot.owner.load(std::memory_order_relaxed);
  // Without biasing (always so where the barrier is missing) no thread-local is read.
  const bool biasing = g_biasing.load(std::memory_order_relaxed);
  if (!biasing && owner == nullptr) return;
  ThreadRec* me = CallerRec();
  if (owner != nullptr && (owner != me || !biasing)) WithdrawBias(slot, owner);
  if (me == nullptr || !g_biasing.load(std::memory_order_relaxed)) return;
  if (slot.run_rec != me) {
    slot.run_rec = me;
    slot.run = 0;
  }
  const UINT32 fixed = g_fixed_bias_run.load(std::memory_order_relaxed);
  if (++slot.run >= (fixed != 0 ? fixed : slot.bias_after)) {
    slot.owner.store(me, std::memory_order_relaxed);
  }
}

// Withdraws every bias, each under its pool's lock; the caller holds none.
void SweepBiases() {
  t_sweep_due = false;
  for (PoolSlot& slot : g_pools) {
    slot.lock.lock();
    if (ThreadRec* owner = slot.owner.load(std::memory_order_relaxed)) WithdrawBias(slot, owner);
    slot.lock.unlock();
  }
}

// Releases a pool's lock, then withdraws what biases are left if this thread's barrier failed.
void UnlockPool(PoolSlot& slot) {
  slot.lock.unlock();
  if (t_sweep_due) [[unlikely]] SweepBiases();
}

// One operation on a pool: biased or under its lock.
class PoolAccess {
 public:
  explicit PoolAccess(PoolSlot& slot) : slot_(slot), rec_(EnterBiased(slot)) {
    if (rec_ == nullptr) LockPool(slot_);
  }
  ~PoolAccess() {
    if (rec_ != nullptr) {
      LeaveBiased(rec_);
    } else {
      UnlockPool(slot_);
    }
  }
  PoolAccess(const PoolAccess&) = delete;
  PoolAccess& operator=(const PoolAccess&) = delete;

 private:
  PoolSlot& slot_;
  ThreadRec* rec_;
};

tGKI_EXCEPTION g_exceptions[GKI_MAX_EXCEPTION];
UINT16 g_num_exceptions = 0;

// Per thread, so that concurrent reports are all traced while a report that re-enters itself
// through the trace path is not.
thread_local bool t_in_exception = false;

constexpr bool IsRestricted(int pool) { return (GKI_DEF_BUFPOOL_PERM_MASK >> pool) & 1; }

// The public pools in search order: the only ones size-based allocation takes from.
struct PublicOrder {
  UINT8 id[GKI_NUM_TOTAL_BUF_POOLS];
  int count;
};
constexpr PublicOrder kPublicOrder = [] {
  PublicOrder t{};
  for (UINT8 id : kPoolSearchOrder) {
    if (!IsRestricted(id)) t.id[t.count++] = id;
  }
  return t;
}();

constexpr UINT16 kMaxDataSize = [] {
  UINT16 max = 0;
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) max = DataSize(i) > max ? DataSize(i) : max;
  return max;
}();

// Where in kPublicOrder a request starts: the first public pool at or after the first pool of the
// search order whose data size holds it (pools after that one are not compared with the size
// again), and that pool's id, or kNoPool when no public pool is left there. Indexed by the request
// rounded up to whole words: data sizes are whole words, so the rounding changes no answer.
// Requests beyond the largest pool are not in the table.
constexpr UINT8 kNoPool = 0xFF;
struct FirstFit {
  UINT8 pos;
  UINT8 pool;
};
struct FirstFitTable {
  FirstFit fit[kMaxDataSize / 4 + 1];
};
constexpr FirstFitTable kFirstFit = [] {
  FirstFitTable t{};
  for (int words = 0; words <= kMaxDataSize / 4; ++words) {
    int order = 0;
    while (DataSize(kPoolSearchOrder[order]) < words * 4) ++order;
    int pos = 0;
    for (int i = 0; i < order; ++i) pos += IsRestricted(kPoolSearchOrder[i]) ? 0 : 1;
    t.fit[words].pos = static_cast<UINT8>(pos);
    t.fit[words].pool = pos < kPublicOrder.count ? kPublicOrder.id[pos] : kNoPool;
  }
  return t;
}();

// Whether an offset into a pool's memory is a whole number of strides, without a division: the
// stride is 2^shift times an odd factor, and a multiple of the odd factor times its inverse
// modulo 2^64 is never above UINT64_MAX / factor.
struct StrideCheck {
  size_t start;
  size_t end;
  unsigned shift;
  uint64_t inverse;
  uint64_t limit;
};
constexpr StrideCheck MakeStrideCheck(int pool) {
  StrideCheck c{PoolOffset(pool), PoolOffset(pool + 1), 0, 1, 0};
  uint64_t odd = Stride(pool);
  while ((odd & 1) == 0) {
    odd >>= 1;
    ++c.shift;
  }
  // Newton's iteration doubles the correct low bits each round: 3 -> 6 -> ... -> 96 >= 64.
  uint64_t inv = odd;
  for (int i = 0; i < 5; ++i) inv *= 2 - odd * inv;
  c.inverse = inv;
  c.limit = UINT64_MAX / odd;
  return c;
}
struct StrideChecks {
  StrideCheck pool[GKI_NUM_TOTAL_BUF_POOLS];
};
constexpr StrideChecks kStrideChecks = [] {
  StrideChecks t{};
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) t.pool[i] = MakeStrideCheck(i);
  return t;
}();

void WriteTrailer(void* p_data, UINT16 size) {
  const UINT32 magic = GKI_BUF_MAGIC;
  std::memcpy(static_cast<UINT8*>(p_data) + size, &magic, sizeof magic);
}

// Whether `off`, an offset into all pools' memory, is the header of a buffer of the pool `c`
// describes; the offset lies within that pool.
constexpr bool OnStride(const StrideCheck& c, uint64_t off) {
  const uint64_t rel = off - c.start;
  return (rel & ((uint64_t{1} << c.shift) - 1)) == 0 && (rel >> c.shift) * c.inverse <= c.limit;
}

// PoolOfAddress for an offset whose header names no pool or another one.
[[gnu::noinline]] int PoolOfOffset(uint64_t off) {
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) {
    const StrideCheck& c = kStrideChecks.pool[i];
    if (off >= c.end) continue;
    return OnStride(c, off) ? i : -1;
  }
  return -1;
}

// The pool whose memory holds a buffer with this data pointer, or -1 when the address is not the
// data of any GKI buffer.
[[gnu::always_inline]] inline int PoolOfAddress(const void* p_buf) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(p_buf);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_pool_mem);
  if (addr < base + kHdrSize || addr >= base + kPoolMemSize) return -1;
  const uint64_t off = addr - kHdrSize - base;
  // The header's pool id says where to look first; only the address decides. Read as a byte: the
  // address need not be a buffer's, nor aligned.
  const UINT8 hint = *(static_cast<const UINT8*>(p_buf) - kHdrSize + offsetof(tGKI_BUF_HDR, q_id));
  if (hint < GKI_NUM_TOTAL_BUF_POOLS) {
    const StrideCheck& c = kStrideChecks.pool[hint];
    if (off >= c.start && off < c.end) return OnStride(c, off) ? hint : -1;
  }
  return PoolOfOffset(off);
}

// The pool of a buffer whose trailer is intact, or -1 for a corrupted one (see IsCorrupted).
[[gnu::always_inline]] inline int PoolOfIntactBuffer(void* p_buf) {
  if (p_buf == nullptr || (reinterpret_cast<uintptr_t>(p_buf) & 1) != 0) return -1;
  // Only GKI's own buffers are looked into; any other address counts as corrupted.
  const int pool = PoolOfAddress(p_buf);
  if (pool < 0) return -1;
  UINT32 trailer;
  std::memcpy(&trailer, static_cast<UINT8*>(p_buf) + DataSize(pool), sizeof trailer);
  return trailer == GKI_BUF_MAGIC ? pool : -1;
}

// Takes the first free buffer of `pool`; its lock is held.
void* TakeBuffer(tGKI_POOL& pool) {
  tGKI_BUF_HDR* p_hdr = pool.p_first;
  pool.p_first = p_hdr->p_next;
  if (pool.p_first == nullptr) pool.p_last = nullptr;
  if (++pool.cur_cnt > pool.max_cnt) pool.max_cnt = pool.cur_cnt;
  p_hdr->task_id = t_task_id;
  p_hdr->status = BUF_STATUS_UNLINKED;
  p_hdr->p_next = nullptr;
  p_hdr->Type = 0;
  return DataOf(p_hdr);
}

bool CanTake(const tGKI_POOL& pool) { return pool.cur_cnt < pool.total && pool.p_first != nullptr; }

// Its pool's lock is held.
void ReturnToPool(tGKI_BUF_HDR* p_hdr) {
  tGKI_POOL& pool = g_pools[p_hdr->q_id].pool;
  // Free buffers go to the tail: first freed, first taken again.
  if (pool.p_last != nullptr) {
    pool.p_last->p_next = p_hdr;
  } else {
    pool.p_first = p_hdr;
  }
  pool.p_last = p_hdr;
  p_hdr->p_next = nullptr;
  p_hdr->status = BUF_STATUS_FREE;
  p_hdr->task_id = GKI_INVALID_TASK;
  if (pool.cur_cnt > 0) --pool.cur_cnt;
}

// A copy of a pool's record, taken under its lock so that no count is read half-updated.
tGKI_POOL PoolSnapshot(UINT8 pool_id) {
  PoolAccess access(g_pools[pool_id]);
  return g_pools[pool_id].pool;
}

}  // namespace

void SpinLock::LockContended() {
  for (;;) {
    for (int spin = 0; spin < 64; ++spin) {
      if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire))
        return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::this_thread::yield();
  }
}

void InitPools() {
  g_fixed_bias_run.store(0, std::memory_order_relaxed);
  g_biasing.store(false);
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) {
    PoolSlot& slot = g_pools[i];
    LockPool(slot);
    slot.owner.store(nullptr, std::memory_order_relaxed);
    slot.run_rec = nullptr;
    slot.run = 0;
    slot.bias_after = kFirstBiasRun;
    slot.withdrawals = 0;
    tGKI_POOL& pool = slot.pool;
    pool = tGKI_POOL{};
    pool.size = DataSize(i);
    pool.total = kPoolConfig[i].count;
    UINT8* p = g_pool_mem + PoolOffset(i);
    tGKI_BUF_HDR* p_prev = nullptr;
    for (int n = 0; n < pool.total; ++n, p += Stride(i)) {
      auto* p_hdr = reinterpret_cast<tGKI_BUF_HDR*>(p);
      p_hdr->p_next = nullptr;
      p_hdr->q_id = static_cast<UINT8>(i);
      p_hdr->task_id = GKI_INVALID_TASK;
      p_hdr->status = BUF_STATUS_FREE;
      p_hdr->Type = 0;
      WriteTrailer(DataOf(p_hdr), pool.size);
      if (p_prev != nullptr) {
        p_prev->p_next = p_hdr;
      } else {
        pool.p_first = p_hdr;
      }
      p_prev = p_hdr;
    }
    pool.p_last = p_prev;
    slot.lock.unlock();
  }
  t_sweep_due = false;
  g_biasing.store(BarrierAvailable());
}

bool IsCorrupted(void* p_buf) { return PoolOfIntactBuffer(p_buf) < 0; }

void FreeLinked(tGKI_BUF_HDR* p_hdr) {
  PoolAccess access(g_pools[p_hdr->q_id]);
  ReturnToPool(p_hdr);
}

bool PoolBiasedToCaller(UINT8 pool_id) {
  const ThreadRec* owner = g_pools[pool_id].owner.load(std::memory_order_relaxed);
  return owner != nullptr && owner == t_rec;
}

void FixPoolBiasRun(UINT32 run) { g_fixed_bias_run.store(run, std::memory_order_relaxed); }

bool PoolBiasingOn() { return g_biasing.load(); }

#ifdef CORVANE_GKI_PAUSE_POINTS
void SetPauseHook(PauseHook hook) { g_pause_hook.store(hook); }
void PublishBusyMarks() { PublishBusy(); }
void FailProcessBarrier(bool fail) { g_barrier_fails.store(fail); }
#endif

UINT32 PoolBiasWithdrawals(UINT8 pool_id) {
  SpinGuard g(g_pools[pool_id].lock);
  return g_pools[pool_id].withdrawals;
}

void ClearExceptions() {
  Guard g(Lock());
  std::memset(g_exceptions, 0, sizeof g_exceptions);
  g_num_exceptions = 0;
}

void TraceSys(const char* format, ...) {
  char line[TRACE_LINE_MAX_CHARS + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TraceMsgSys(0, "%s", line);
}

}  // namespace gki

using namespace gki;

namespace {

// GKI_getbuf's walk from position `first` of the public order, under the pools' locks. Each pool
// looked at stays locked until the choice is made, so that the choice is the one a single lock
// over all pools would give.
[[gnu::noinline]] void* GetbufLocked(int first) {
  int last = first;
  void* p_buf = nullptr;
  for (; last < kPublicOrder.count; ++last) {
    PoolSlot& slot = g_pools[kPublicOrder.id[last]];
    LockPool(slot);
    if (CanTake(slot.pool)) {
      p_buf = TakeBuffer(slot.pool);
      break;
    }
  }
  if (last == kPublicOrder.count) --last;
  for (int i = last; i >= first; --i) g_pools[kPublicOrder.id[i]].lock.unlock();
  if (t_sweep_due) [[unlikely]] SweepBiases();
  if (p_buf == nullptr) GKI_Exception(GKI_ERROR_OUT_OF_BUFFERS, "getbuf: out of buffers");
  return p_buf;
}

// GKI_freebuf of an intact buffer that the biased path did not take: under the lock, where the
// buffer's state is checked again.
[[gnu::noinline]] void FreebufLocked(tGKI_BUF_HDR* p_hdr, int pool) {
  bool linked;
  {
    PoolAccess access(g_pools[pool]);
    linked = p_hdr->status != BUF_STATUS_UNLINKED;
    if (!linked && p_hdr->q_id == pool) {
      ReturnToPool(p_hdr);
      return;
    }
  }
  if (linked) {
    GKI_Exception(GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
  } else {
    GKI_Exception(GKI_ERROR_FREEBUF_BAD_QID, "Bad Buf QId");
  }
}

}  // namespace

void* GKI_getbuf(UINT16 size) {
  if (size == 0) {
    GKI_Exception(GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
    return nullptr;
  }
  if (size > kMaxDataSize) {
    GKI_Exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
    return nullptr;
  }
  const FirstFit fit = kFirstFit.fit[(size + 3) / 4];
  // A first pool biased to this thread that can give a buffer is the choice the walk would make.
  if (fit.pool != kNoPool) {
    PoolSlot& slot = g_pools[fit.pool];
    if (ThreadRec* rec = EnterBiased(slot)) {
      void* p_buf = CanTake(slot.pool) ? TakeBuffer(slot.pool) : nullptr;
      LeaveBiased(rec);
      if (p_buf != nullptr) return p_buf;
    }
  }
  return GetbufLocked(fit.pos);
}

void* GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_Exception(GKI_ERROR_GETPOOLBUF_BAD_QID, "getpoolbuf bad pool");
    return nullptr;
  }
  {
    PoolAccess access(g_pools[pool_id]);
    if (CanTake(g_pools[pool_id].pool)) return TakeBuffer(g_pools[pool_id].pool);
  }
  return GKI_getbuf(DataSize(pool_id));
}

void GKI_freebuf(void* p_buf) {
  const int pool = PoolOfIntactBuffer(p_buf);
  if (pool < 0) {
    GKI_Exception(GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
    return;
  }
  tGKI_BUF_HDR* p_hdr = HeaderOf(p_buf);
  if (ThreadRec* rec = EnterBiased(g_pools[pool])) {
    const bool freed = p_hdr->status == BUF_STATUS_UNLINKED && p_hdr->q_id == pool;
    if (freed) ReturnToPool(p_hdr);
    LeaveBiased(rec);
    if (freed) return;
  }
  FreebufLocked(p_hdr, pool);
}

UINT16 GKI_get_buf_size(void* p_buf) {
  if ((reinterpret_cast<uintptr_t>(p_buf) & 1) != 0) return 0;
  const int pool = PoolOfAddress(p_buf);
  if (pool < 0 || HeaderOf(p_buf)->q_id != pool) return 0;
  return DataSize(pool);
}

void GKI_init_queue(tGKI_BUF_Q* p_q) {
  p_q->p_first = nullptr;
  p_q->p_last = nullptr;
  p_q->count = 0;
}

namespace {

// The checks shared by both ends of GKI_enqueue; TRUE when the buffer may be queued.
bool CheckEnqueue(void* p_buf, const char* linked_msg) {
  if (IsCorrupted(p_buf)) {
    GKI_Exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return false;
  }
  if (HeaderOf(p_buf)->status != BUF_STATUS_UNLINKED) {
    GKI_Exception(GKI_ERROR_ENQUEUE_BUF_LINKED, linked_msg);
    return false;
  }
  return true;
}

}  // namespace

void GKI_enqueue(tGKI_BUF_Q* p_q, void* p_buf) {
  if (p_q == nullptr) return;
  Guard g(Lock());
  if (!CheckEnqueue(p_buf, "Eneueue - buf already linked")) return;
  tGKI_BUF_HDR* p_hdr = HeaderOf(p_buf);
  if (p_q->p_last != nullptr) {
    HeaderOf(p_q->p_last)->p_next = p_hdr;
  } else {
    p_q->p_first = p_buf;
  }
  p_q->p_last = p_buf;
  ++p_q->count;
  p_hdr->p_next = nullptr;
  p_hdr->status = BUF_STATUS_QUEUED;
}

void GKI_enqueue_head(tGKI_BUF_Q* p_q, void* p_buf) {
  if (p_q == nullptr) return;
  Guard g(Lock());
  if (!CheckEnqueue(p_buf, "Eneueue head - buf already linked")) return;
  tGKI_BUF_HDR* p_hdr = HeaderOf(p_buf);
  if (p_q->p_first != nullptr) {
    p_hdr->p_next = HeaderOf(p_q->p_first);
  } else {
    p_hdr->p_next = nullptr;
    p_q->p_last = p_buf;
  }
  p_q->p_first = p_buf;
  ++p_q->count;
  p_hdr->status = BUF_STATUS_QUEUED;
}

void* GKI_dequeue(tGKI_BUF_Q* p_q) {
  Guard g(Lock());
  if (p_q == nullptr || p_q->count == 0 || p_q->p_first == nullptr) return nullptr;
  void* p_buf = p_q->p_first;
  tGKI_BUF_HDR* p_hdr = HeaderOf(p_buf);
  if (p_hdr->p_next != nullptr) {
    p_q->p_first = DataOf(p_hdr->p_next);
  } else {
    p_q->p_first = nullptr;
    p_q->p_last = nullptr;
  }
  --p_q->count;
  p_hdr->p_next = nullptr;
  p_hdr->status = BUF_STATUS_UNLINKED;
  return p_buf;
}

void* GKI_remove_from_queue(tGKI_BUF_Q* p_q, void* p_buf) {
  Guard g(Lock());
  if (p_q == nullptr || p_buf == nullptr || p_q->p_first == nullptr) return nullptr;
  if (p_q->p_first == p_buf) return GKI_dequeue(p_q);
  tGKI_BUF_HDR* p_target = HeaderOf(p_buf);
  for (tGKI_BUF_HDR* p_prev = HeaderOf(p_q->p_first); p_prev->p_next != nullptr;
       p_prev = p_prev->p_next) {
    if (p_prev->p_next != p_target) continue;
    p_prev->p_next = p_target->p_next;
    if (p_q->p_last == p_buf) p_q->p_last = DataOf(p_prev);
    --p_q->count;
    p_target->p_next = nullptr;
    p_target->status = BUF_STATUS_UNLINKED;
    return p_buf;
  }
  return nullptr;
}

void* GKI_getnext(void* p_buf) {
  tGKI_BUF_HDR* p_next = HeaderOf(p_buf)->p_next;
  return p_next != nullptr ? DataOf(p_next) : nullptr;
}

void* GKI_getfirst(tGKI_BUF_Q* p_q) { return p_q->p_first; }

BOOLEAN GKI_queue_is_empty(tGKI_BUF_Q* p_q) { return p_q->count == 0; }

// The counts change under the pool's lock on every thread; reading them under it too keeps a
// reader from seeing a torn update.
UINT16 GKI_poolcount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return PoolSnapshot(pool_id).total;
}

UINT16 GKI_poolfreecount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  const tGKI_POOL pool = PoolSnapshot(pool_id);
  return static_cast<UINT16>(pool.total - pool.cur_cnt);
}

UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return PoolSnapshot(pool_id).size;
}

UINT16 GKI_poolutilization(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 100;
  const tGKI_POOL pool = PoolSnapshot(pool_id);
  if (pool.total == 0) return 100;
  return static_cast<UINT16>(pool.cur_cnt * 100u / pool.total);
}

UINT16 GKI_poolinuse(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return PoolSnapshot(pool_id).cur_cnt;
}

UINT16 GKI_poolmaxused(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return PoolSnapshot(pool_id).max_cnt;
}

void GKI_print_pool_summary(UINT8* p_num_pools, UINT16* p_in_use) {
  TraceSys("");
  TraceSys("--- GKI Buffer Pool Summary (R - restricted, P - public) ---");
  TraceSys("POOL     SIZE  USED  MAXU  TOTAL");
  TraceSys("------------------------------");
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) {
    const tGKI_POOL pool = PoolSnapshot(i);
    TraceSys(IsRestricted(i) ? "%02d: (R), %4d, %3d, %3d, %3d" : "%02d: (P), %4d, %3d, %3d, %3d", i,
             pool.size, pool.cur_cnt, pool.max_cnt, pool.total);
    if (p_in_use != nullptr) p_in_use[i] = pool.cur_cnt;
  }
  if (p_num_pools != nullptr) *p_num_pools = GKI_NUM_TOTAL_BUF_POOLS;
}

void GKI_Exception(UINT16 code, const char* msg) {
  if (msg == nullptr) msg = "";
  {
    Guard g(Lock());
    if (g_num_exceptions < GKI_MAX_EXCEPTION) {
      tGKI_EXCEPTION& e = g_exceptions[g_num_exceptions++];
      e.type = code;
      e.taskid = GKI_get_taskid();
      std::snprintf(e.msg, sizeof e.msg, "%s", msg);
    }
  }
  if (t_in_exception) return;
  t_in_exception = true;
  TraceSys("GKI_Exception(%s) called with code: 0x%04x", msg, code);
  t_in_exception = false;
}

UINT16 GKI_get_exception_count() {
  Guard g(Lock());
  return g_num_exceptions;
}

BOOLEAN GKI_get_exception(UINT16 index, tGKI_EXCEPTION* p_out) {
  Guard g(Lock());
  if (index >= g_num_exceptions || p_out == nullptr) return FALSE;
  *p_out = g_exceptions[index];
  return TRUE;
}
