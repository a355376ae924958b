// GKI buffer pools, buffer queues and the error record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gki/gki_int.h"
#include "base/trace.h"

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

// Each pool's free list and counts sit under the pool's own lock, on a cache line of their own,
// so that threads using different pools do not meet.
struct alignas(64) PoolSlot {
  SpinLock lock;
  tGKI_POOL pool;
};
PoolSlot g_pools[GKI_NUM_TOTAL_BUF_POOLS];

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
// again). Indexed by the request rounded up to whole words: data sizes are whole words, so the
// rounding changes no answer. Requests beyond the largest pool are not in the table.
struct FirstFitTable {
  UINT8 pos[kMaxDataSize / 4 + 1];
};
constexpr FirstFitTable kFirstFit = [] {
  FirstFitTable t{};
  for (int words = 0; words <= kMaxDataSize / 4; ++words) {
    int order = 0;
    while (DataSize(kPoolSearchOrder[order]) < words * 4) ++order;
    int pos = 0;
    for (int i = 0; i < order; ++i) pos += IsRestricted(kPoolSearchOrder[i]) ? 0 : 1;
    t.pos[words] = static_cast<UINT8>(pos);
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

// The pool whose memory holds a buffer with this data pointer, or -1 when the address is not the
// data of any GKI buffer.
int PoolOfAddress(const void* p_buf) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(p_buf);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_pool_mem);
  if (addr < base + kHdrSize || addr >= base + kPoolMemSize) return -1;
  const uint64_t off = addr - kHdrSize - base;
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) {
    const StrideCheck& c = kStrideChecks.pool[i];
    if (off >= c.end) continue;
    const uint64_t rel = off - c.start;
    const bool whole = (rel & ((uint64_t{1} << c.shift) - 1)) == 0 &&
                       (rel >> c.shift) * c.inverse <= c.limit;
    return whole ? i : -1;
  }
  return -1;
}

// The pool of a buffer whose trailer is intact, or -1 for a corrupted one (see IsCorrupted).
int PoolOfIntactBuffer(void* p_buf) {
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
  p_hdr->task_id = GKI_get_taskid();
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
  SpinGuard g(g_pools[pool_id].lock);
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
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) {
    SpinGuard g(g_pools[i].lock);
    tGKI_POOL& pool = g_pools[i].pool;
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
  }
}

bool IsCorrupted(void* p_buf) { return PoolOfIntactBuffer(p_buf) < 0; }

void FreeLinked(tGKI_BUF_HDR* p_hdr) {
  SpinGuard g(g_pools[p_hdr->q_id].lock);
  ReturnToPool(p_hdr);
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

void* GKI_getbuf(UINT16 size) {
  if (size == 0) {
    GKI_Exception(GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
    return nullptr;
  }
  if (size > kMaxDataSize) {
    GKI_Exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
    return nullptr;
  }
  // Each pool looked at stays locked until the choice is made, so that the choice is the one a
  // single lock over all pools would give.
  const int first = kFirstFit.pos[(size + 3) / 4];
  int last = first;
  void* p_buf = nullptr;
  for (; last < kPublicOrder.count; ++last) {
    PoolSlot& slot = g_pools[kPublicOrder.id[last]];
    slot.lock.lock();
    if (CanTake(slot.pool)) {
      p_buf = TakeBuffer(slot.pool);
      break;
    }
  }
  if (last == kPublicOrder.count) --last;
  for (int i = last; i >= first; --i) g_pools[kPublicOrder.id[i]].lock.unlock();
  if (p_buf == nullptr) GKI_Exception(GKI_ERROR_OUT_OF_BUFFERS, "getbuf: out of buffers");
  return p_buf;
}

void* GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_Exception(GKI_ERROR_GETPOOLBUF_BAD_QID, "getpoolbuf bad pool");
    return nullptr;
  }
  {
    SpinGuard g(g_pools[pool_id].lock);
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
  bool linked;
  {
    SpinGuard g(g_pools[pool].lock);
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
