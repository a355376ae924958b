#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "gki/gki_int.h"
#include "gki_fixture.h"
#include "os/process_barrier.h"

namespace gki_test {
namespace {

// Each pool becomes biased to the test's thread at its first operation there, so that the tests
// run the path a thread that has a pool to itself takes (where the platform has it).
class GkiBufferTest : public GkiTest {
 protected:
  void SetUp() override {
    GkiTest::SetUp();
    gki::FixPoolBiasRun(1);
  }
};

struct PoolRow {
  UINT8 id;
  UINT16 size;
  UINT16 count;
  bool restricted;
};

constexpr PoolRow kPools[] = {
    {0, 64, 48, false},   {1, 128, 26, false}, {2, 660, 45, false}, {3, 2200, 2048, false},
    {4, 8192, 28, true},  {5, 1900, 1, true},  {6, 268, 75, true},  {7, 7680, 20, true},
    {8, 512, 30, true},   {9, 7680, 30, true},
};

std::vector<void*> TakeAll(UINT8 pool) {
  std::vector<void*> out;
  while (GKI_poolfreecount(pool) > 0) out.push_back(GKI_getpoolbuf(pool));
  return out;
}

void FreeAll(std::vector<void*>& bufs) {
  for (void* p : bufs) GKI_freebuf(p);
  bufs.clear();
}

TEST_F(GkiBufferTest, PoolTableLayoutAndTrailer) {
  for (const PoolRow& row : kPools) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(GKI_get_pool_bufsize(row.id), row.size);
    EXPECT_EQ(GKI_poolcount(row.id), row.count);
    EXPECT_EQ(GKI_poolfreecount(row.id), row.count);
    EXPECT_EQ(((GKI_DEF_BUFPOOL_PERM_MASK >> row.id) & 1) != 0, row.restricted);
    void* p = GKI_getpoolbuf(row.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GKI_get_buf_size(p), row.size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
    UINT32 trailer;
    std::memcpy(&trailer, static_cast<UINT8*>(p) + row.size, sizeof trailer);
    EXPECT_EQ(trailer, 0xDDBADDBAu);
    // Taken by a thread that is not a task: owner 0, status 1, type 0.
    EXPECT_EQ(Hdr(p)->q_id, row.id);
    EXPECT_EQ(Hdr(p)->task_id, 0);
    EXPECT_EQ(Hdr(p)->status, BUF_STATUS_UNLINKED);
    EXPECT_EQ(Hdr(p)->Type, 0);
    GKI_freebuf(p);
    EXPECT_EQ(Hdr(p)->task_id, GKI_INVALID_TASK);
    EXPECT_EQ(Hdr(p)->status, BUF_STATUS_FREE);
  }
  EXPECT_EQ(GKI_get_pool_bufsize(10), 0);
  EXPECT_EQ(GKI_poolcount(10), 0);
  EXPECT_EQ(GKI_poolfreecount(10), 0);
  EXPECT_TRUE(Exceptions().empty());
}

TEST_F(GkiBufferTest, GetbufTakesTheSmallestPublicPoolThatHasABuffer) {
  std::vector<void*> pool1;
  for (int i = 0; i < GKI_BUF1_MAX; ++i) {
    void* p = GKI_getbuf(65);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GKI_get_buf_size(p), 128);
    pool1.push_back(p);
  }
  void* p = GKI_getbuf(65);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), 660);
  GKI_freebuf(p);

  void* big = GKI_getbuf(2200);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(GKI_get_buf_size(big), 2200);
  GKI_freebuf(big);
  FreeAll(pool1);
  EXPECT_TRUE(Exceptions().empty());
}

TEST_F(GkiBufferTest, GetbufFailures) {
  struct Row {
    UINT16 size;
    UINT16 code;
    const char* text;
  };
  // 2201..8192 bytes fit only restricted pools, which size-based allocation skips.
  const Row rows[] = {
      {0, 0xFFF6, "getbuf: Size is zero"},    {2201, 0xFFF4, "getbuf: out of buffers"},
      {3000, 0xFFF4, "getbuf: out of buffers"}, {8192, 0xFFF4, "getbuf: out of buffers"},
      {8193, 0xFFF7, "getbuf: Size is too big"}, {9000, 0xFFF7, "getbuf: Size is too big"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    GKI_init();
    GKI_unlock();
    // With the smallest pool biased to this thread, which must not serve what it cannot hold.
    gki::FixPoolBiasRun(1);
    GKI_freebuf(GKI_getbuf(1));
    EXPECT_EQ(GKI_getbuf(row.size), nullptr);
    const auto ex = Exceptions();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].type, row.code);
    EXPECT_STREQ(ex[0].msg, row.text);
    char line[128];
    std::snprintf(line, sizeof line, "GKI_Exception(%s) called with code: 0x%04x", row.text,
                  row.code);
    EXPECT_NE(Trace().find(line), std::string::npos) << line;
  }
}

TEST_F(GkiBufferTest, GetbufRunsOutWhenEveryPublicPoolIsEmpty) {
  std::vector<void*> taken[4];
  for (UINT8 pool = 0; pool < 4; ++pool) taken[pool] = TakeAll(pool);
  EXPECT_EQ(GKI_getbuf(10), nullptr);
  ASSERT_EQ(Exceptions().size(), 1u);
  EXPECT_EQ(Exceptions()[0].type, 0xFFF4);
  // Restricted pools are still there by id.
  void* p = GKI_getpoolbuf(8);
  EXPECT_EQ(GKI_get_buf_size(p), 512);
  GKI_freebuf(p);
  for (auto& bufs : taken) FreeAll(bufs);
}

TEST_F(GkiBufferTest, GetpoolbufFallsBackToThePublicPools) {
  void* p6 = GKI_getpoolbuf(6);
  EXPECT_EQ(GKI_get_buf_size(p6), 268);
  std::vector<void*> rest = TakeAll(6);
  // Pool 6 is empty: a buffer of its size comes from the public pools, here pool 2.
  void* fallback = GKI_getpoolbuf(6);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(GKI_get_buf_size(fallback), 660);

  void* p5 = GKI_getpoolbuf(5);
  EXPECT_EQ(GKI_get_buf_size(p5), 1900);
  void* p5b = GKI_getpoolbuf(5);
  EXPECT_EQ(GKI_get_buf_size(p5b), 2200);

  EXPECT_EQ(GKI_getpoolbuf(10), nullptr);
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].type, 0xFFF3);
  EXPECT_STREQ(ex[0].msg, "getpoolbuf bad pool");

  for (void* p : {p6, fallback, p5, p5b}) GKI_freebuf(p);
  FreeAll(rest);
}

TEST_F(GkiBufferTest, FreeListIsInAddressOrderAndFreedBuffersGoToItsTail) {
  std::vector<void*> all = TakeAll(1);
  ASSERT_EQ(all.size(), GKI_BUF1_MAX);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i], all[i - 1]);
  EXPECT_EQ(GKI_poolmaxused(1), GKI_BUF1_MAX);

  GKI_freebuf(all[5]);
  GKI_freebuf(all[2]);
  GKI_freebuf(all[9]);
  EXPECT_EQ(GKI_getpoolbuf(1), all[5]);
  EXPECT_EQ(GKI_getpoolbuf(1), all[2]);
  EXPECT_EQ(GKI_getpoolbuf(1), all[9]);
  FreeAll(all);
  EXPECT_EQ(GKI_poolinuse(1), 0);
  EXPECT_EQ(GKI_poolmaxused(1), GKI_BUF1_MAX);
}

TEST_F(GkiBufferTest, DoubleFreeIsRefusedAndLeavesTheFreeListAlone) {
  void* p = GKI_getpoolbuf(0);
  GKI_freebuf(p);
  const UINT16 free_before = GKI_poolfreecount(0);
  GKI_freebuf(p);
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].type, 0xFFFC);
  EXPECT_STREQ(ex[0].msg, "Freeing Linked Buf");
  EXPECT_EQ(GKI_poolfreecount(0), free_before);
  // Every free buffer comes out exactly once.
  std::vector<void*> all = TakeAll(0);
  EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), GKI_BUF0_MAX);
  FreeAll(all);
}

TEST_F(GkiBufferTest, OverwrittenTrailerKeepsTheBufferTaken) {
  auto* p = static_cast<UINT8*>(GKI_getpoolbuf(2));
  const UINT16 free_before = GKI_poolfreecount(2);
  UINT8 saved[4];
  std::memcpy(saved, p + 660, 4);
  std::memset(p + 660, 0, 4);
  GKI_freebuf(p);
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].type, 0xFFFF);
  EXPECT_STREQ(ex[0].msg, "Free - Buf Corrupted");
  EXPECT_EQ(GKI_poolfreecount(2), free_before);
  EXPECT_EQ(Hdr(p)->status, BUF_STATUS_UNLINKED);
  std::memcpy(p + 660, saved, 4);
  GKI_freebuf(p);
  EXPECT_EQ(GKI_poolfreecount(2), free_before + 1);
}

TEST_F(GkiBufferTest, AddressesThatAreNotBuffersAreRefused) {
  alignas(8) UINT8 outside[64] = {};
  auto* inside = static_cast<UINT8*>(GKI_getpoolbuf(0));
  void* const bad[] = {nullptr, outside + 16, inside + 8, inside + 1};
  for (void* p : bad) {
    GKI_freebuf(p);
    EXPECT_EQ(GKI_get_buf_size(p), 0);
  }
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 4u);
  for (const auto& e : ex) EXPECT_EQ(e.type, 0xFFFF);
  EXPECT_EQ(GKI_poolinuse(0), 1);
  GKI_freebuf(inside);
}

TEST_F(GkiBufferTest, BadPoolIdInTheHeaderIsRefused) {
  // An id of no pool, and the id of another pool: the buffer's address decides which pool it is.
  for (UINT8 bad_id : {UINT8{12}, UINT8{3}}) {
    SCOPED_TRACE(bad_id);
    GKI_init();
    GKI_unlock();
    void* p = GKI_getpoolbuf(0);
    Hdr(p)->q_id = bad_id;
    GKI_freebuf(p);
    ASSERT_EQ(Exceptions().size(), 1u);
    EXPECT_EQ(Exceptions()[0].type, 0xFFFD);
    EXPECT_STREQ(Exceptions()[0].msg, "Bad Buf QId");
    EXPECT_EQ(GKI_get_buf_size(p), 0);
    EXPECT_EQ(GKI_poolinuse(3), 0);
    Hdr(p)->q_id = 0;
    GKI_freebuf(p);
    EXPECT_EQ(GKI_poolinuse(0), 0);
  }
}

TEST_F(GkiBufferTest, OnlyTheFirstEightErrorsAreRecordedButAllAreTraced) {
  for (int i = 0; i < 8; ++i) GKI_getbuf(0);
  GKI_getbuf(9000);
  EXPECT_EQ(GKI_get_exception_count(), 8);
  for (const auto& e : Exceptions()) {
    EXPECT_EQ(e.type, 0xFFF6);
    EXPECT_EQ(e.taskid, 0);
  }
  const std::string trace = Trace();
  EXPECT_EQ(CountOf(trace, "GKI_Exception("), 9);
  EXPECT_EQ(CountOf(trace, "GKI_Exception(getbuf: Size is too big) called with code: 0xfff7"), 1);
}

TEST_F(GkiBufferTest, LongExceptionTextIsCutTo63Characters) {
  const std::string text(100, 'x');
  GKI_Exception(0x1234, text.c_str());
  tGKI_EXCEPTION e;
  ASSERT_TRUE(GKI_get_exception(0, &e));
  EXPECT_EQ(std::string(e.msg), text.substr(0, 63));
}

class GkiQueueTest : public GkiTest {
 protected:
  void SetUp() override {
    GkiTest::SetUp();
    GKI_init_queue(&q_);
    for (void*& p : b_) p = GKI_getbuf(10);
  }
  void TearDown() override {
    while (GKI_dequeue(&q_) != nullptr) {
    }
    for (void* p : b_) GKI_freebuf(p);
    EXPECT_EQ(GKI_poolinuse(0), 0);
    GkiTest::TearDown();
  }
  std::vector<void*> Contents(tGKI_BUF_Q* q) {
    std::vector<void*> out;
    for (void* p = GKI_getfirst(q); p != nullptr; p = GKI_getnext(p)) out.push_back(p);
    EXPECT_EQ(out.size(), q->count);
    EXPECT_EQ(out.empty() ? nullptr : out.back(), q->p_last);
    return out;
  }
  tGKI_BUF_Q q_;
  void* b_[4];
};

TEST_F(GkiQueueTest, EnqueueBothEndsAndDequeue) {
  EXPECT_TRUE(GKI_queue_is_empty(&q_));
  EXPECT_EQ(GKI_dequeue(&q_), nullptr);
  GKI_enqueue(&q_, b_[1]);
  GKI_enqueue(&q_, b_[2]);
  GKI_enqueue_head(&q_, b_[0]);
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[0], b_[1], b_[2]}));
  EXPECT_EQ(Hdr(b_[1])->status, BUF_STATUS_QUEUED);
  EXPECT_FALSE(GKI_queue_is_empty(&q_));
  EXPECT_EQ(GKI_dequeue(&q_), b_[0]);
  EXPECT_EQ(Hdr(b_[0])->status, BUF_STATUS_UNLINKED);
  EXPECT_EQ(GKI_getnext(b_[0]), nullptr);
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[1], b_[2]}));

  tGKI_BUF_Q other;
  GKI_init_queue(&other);
  GKI_enqueue_head(&other, b_[3]);
  EXPECT_EQ(Contents(&other), (std::vector<void*>{b_[3]}));
  EXPECT_EQ(GKI_dequeue(&other), b_[3]);
  EXPECT_EQ(other.p_first, nullptr);
  EXPECT_EQ(other.p_last, nullptr);
}

TEST_F(GkiQueueTest, RemoveFromQueue) {
  for (void* p : b_) GKI_enqueue(&q_, p);
  EXPECT_EQ(GKI_remove_from_queue(&q_, b_[2]), b_[2]);  // middle
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[0], b_[1], b_[3]}));
  EXPECT_EQ(GKI_remove_from_queue(&q_, b_[3]), b_[3]);  // last
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[0], b_[1]}));
  EXPECT_EQ(GKI_remove_from_queue(&q_, b_[3]), nullptr);  // not there
  EXPECT_EQ(GKI_remove_from_queue(&q_, b_[0]), b_[0]);  // first
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[1]}));
  EXPECT_EQ(Hdr(b_[0])->status, BUF_STATUS_UNLINKED);
  // A removed buffer can be queued again.
  GKI_enqueue(&q_, b_[3]);
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[1], b_[3]}));
  EXPECT_TRUE(Exceptions().empty());
}

TEST_F(GkiQueueTest, BufferAlreadyQueuedIsRefusedByBothQueues) {
  tGKI_BUF_Q other;
  GKI_init_queue(&other);
  GKI_enqueue(&q_, b_[0]);
  GKI_enqueue(&q_, b_[1]);
  GKI_enqueue(&other, b_[2]);
  GKI_enqueue(&other, b_[0]);
  GKI_enqueue_head(&other, b_[1]);
  GKI_freebuf(b_[0]);
  EXPECT_EQ(Contents(&q_), (std::vector<void*>{b_[0], b_[1]}));
  EXPECT_EQ(Contents(&other), (std::vector<void*>{b_[2]}));
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0].type, 0xFFF9);
  EXPECT_STREQ(ex[0].msg, "Eneueue - buf already linked");
  EXPECT_EQ(ex[1].type, 0xFFF9);
  EXPECT_STREQ(ex[1].msg, "Eneueue head - buf already linked");
  EXPECT_EQ(ex[2].type, 0xFFFC);
  while (GKI_dequeue(&other) != nullptr) {
  }
}

TEST_F(GkiQueueTest, CorruptedBufferIsNotQueued) {
  auto* p = static_cast<UINT8*>(b_[0]);
  p[GKI_get_buf_size(p)] ^= 0xFF;
  GKI_enqueue(&q_, p);
  GKI_enqueue_head(&q_, p);
  EXPECT_TRUE(GKI_queue_is_empty(&q_));
  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].type, 0xFFFF);
  EXPECT_STREQ(ex[0].msg, "Enqueue - Buffer corrupted");
  p[GKI_get_buf_size(p)] ^= 0xFF;
}

TEST_F(GkiBufferTest, UtilizationAndSummary) {
  std::vector<void*> bufs;
  for (int i = 0; i < 1024; ++i) bufs.push_back(GKI_getpoolbuf(3));
  EXPECT_EQ(GKI_poolutilization(3), 50);
  EXPECT_EQ(GKI_poolutilization(0), 0);
  EXPECT_EQ(GKI_poolutilization(10), 100);
  void* p6 = GKI_getpoolbuf(6);

  UINT8 num_pools = 0;
  UINT16 in_use[GKI_NUM_TOTAL_BUF_POOLS] = {};
  GKI_print_pool_summary(&num_pools, in_use);
  EXPECT_EQ(num_pools, GKI_NUM_TOTAL_BUF_POOLS);
  EXPECT_EQ(in_use[3], 1024);
  EXPECT_EQ(in_use[6], 1);
  EXPECT_EQ(in_use[0], 0);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("--- GKI Buffer Pool Summary (R - restricted, P - public) ---"),
            std::string::npos);
  EXPECT_NE(trace.find("POOL     SIZE  USED  MAXU  TOTAL"), std::string::npos);
  EXPECT_NE(trace.find("03: (P), 2200, 1024, 1024, 2048"), std::string::npos);
  EXPECT_NE(trace.find("06: (R),  268,   1,   1,  75"), std::string::npos);
  GKI_print_pool_summary(nullptr, nullptr);

  GKI_freebuf(p6);
  FreeAll(bufs);
}

// Threads that share pools must neither be handed the same buffer nor lose a count: each thread
// marks what it holds and checks the marks before it frees.
TEST_F(GkiBufferTest, ThreadsSharingPoolsKeepBuffersAndCountsExact) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Per round each thread holds one buffer of each of these at once.
  static constexpr UINT16 kSizes[] = {64, 128, 660, 2200};
  static constexpr UINT8 kRestricted = 6;
  // Biases come and go as they would in the service; frequent withdrawals have their own test.
  gki::FixPoolBiasRun(0);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([n, &clashes] {
      const auto mark = static_cast<UINT8>(0xA0 + n);
      for (int round = 0; round < kRounds; ++round) {
        std::vector<UINT8*> held;
        for (UINT16 size : kSizes) held.push_back(static_cast<UINT8*>(GKI_getbuf(size)));
        held.push_back(static_cast<UINT8*>(GKI_getpoolbuf(kRestricted)));
        for (UINT8* p : held) std::memset(p, mark, 8);
        for (UINT8* p : held) {
          for (int i = 0; i < 8; ++i) clashes += p[i] != mark ? 1 : 0;
          GKI_freebuf(p);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clashes, 0);
  EXPECT_TRUE(Exceptions().empty());
  for (UINT8 pool : {UINT8{0}, UINT8{1}, UINT8{2}, UINT8{3}, kRestricted}) {
    SCOPED_TRACE(pool);
    EXPECT_EQ(GKI_poolinuse(pool), 0);
    EXPECT_GE(GKI_poolmaxused(pool), 1);
    EXPECT_LE(GKI_poolmaxused(pool), kThreads);
    // The free list holds every buffer exactly once.
    std::vector<void*> all = TakeAll(pool);
    EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), GKI_poolcount(pool));
    FreeAll(all);
  }
}

// A pool one thread has used alone for a while is biased to it. Another thread that then takes
// from it must see the free list in the order the first thread left it, and the exact counts.
TEST_F(GkiBufferTest, PoolHandedOverFromTheThreadItWasBiasedToKeepsOrderAndCounts) {
  const bool biasing = os::ProcessBarrierAvailable();
  std::vector<void*> all;
  std::promise<void> handed_over;
  std::promise<void> done;
  std::thread first([&] {
    for (int i = 0; i < 200; ++i) GKI_freebuf(GKI_getpoolbuf(1));
    EXPECT_EQ(gki::PoolBiasedToCaller(1), biasing);
    all = TakeAll(1);
    GKI_freebuf(all[5]);
    GKI_freebuf(all[2]);
    GKI_freebuf(all[9]);
    EXPECT_EQ(gki::PoolBiasedToCaller(1), biasing);
    handed_over.set_value();
    // Stays alive, so that the pool is taken from a running thread, not inherited from one that
    // ended.
    done.get_future().wait();
  });
  handed_over.get_future().wait();
  ASSERT_EQ(all.size(), GKI_BUF1_MAX);
  EXPECT_EQ(GKI_poolinuse(1), GKI_BUF1_MAX - 3);
  EXPECT_EQ(GKI_poolmaxused(1), GKI_BUF1_MAX);
  EXPECT_EQ(GKI_getpoolbuf(1), all[5]);
  EXPECT_EQ(GKI_getpoolbuf(1), all[2]);
  EXPECT_EQ(GKI_getpoolbuf(1), all[9]);
  EXPECT_EQ(GKI_poolfreecount(1), 0);
  EXPECT_EQ(gki::PoolBiasWithdrawals(1), biasing ? 1u : 0u);
  done.set_value();
  first.join();
  FreeAll(all);
  EXPECT_EQ(GKI_poolinuse(1), 0);
}

// One thread works the public pools without pause, so that they keep becoming biased to it, while
// two others take from the same pools now and then and a fourth reads the counts: withdrawals
// meet the holder in the middle of its work. No buffer may be handed out twice, lost or
// miscounted.
TEST_F(GkiBufferTest, BiasWithdrawnWhileItsHolderWorksLosesNothing) {
  static constexpr UINT16 kSizes[] = {64, 660, 2200};
  gki::FixPoolBiasRun(8);
  std::atomic<int> clashes{0};
  std::atomic<int> bad_counts{0};
  std::atomic<bool> stop{false};
  auto hold_and_free = [&clashes](UINT8 mark, int held_per_size) {
    std::vector<UINT8*> held;
    for (UINT16 size : kSizes) {
      for (int i = 0; i < held_per_size; ++i) held.push_back(static_cast<UINT8*>(GKI_getbuf(size)));
    }
    for (UINT8* p : held) std::memset(p, mark, 8);
    for (UINT8* p : held) {
      for (int i = 0; i < 8; ++i) clashes += p[i] != mark ? 1 : 0;
      GKI_freebuf(p);
    }
  };
  // The run ends after a number of the worker's rounds and, where biasing is on, of withdrawals:
  // how often the takers meet a bias depends on how the threads are scheduled, not on the pools.
  std::atomic<int> rounds{0};
  std::thread worker([&] {
    while (!stop) {
      hold_and_free(0xB0, 2);
      rounds.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<std::thread> takers;
  for (int n = 0; n < 2; ++n) {
    takers.emplace_back([&, n] {
      while (!stop) {
        hold_and_free(static_cast<UINT8>(0xC0 + n), 1);
        std::this_thread::yield();
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      for (UINT8 pool : {UINT8{0}, UINT8{2}, UINT8{3}}) {
        if (GKI_poolfreecount(pool) > GKI_poolcount(pool)) ++bad_counts;
      }
      std::this_thread::yield();
    }
  });
  const bool biasing = os::ProcessBarrierAvailable();
  // Bounded, so that a bias never earned or never withdrawn fails below instead of hanging.
  while (rounds < 60000 || (biasing && gki::PoolBiasWithdrawals(0) <= 100u && rounds < 2000000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  worker.join();
  for (auto& t : takers) t.join();
  reader.join();
  EXPECT_EQ(clashes, 0);
  EXPECT_EQ(bad_counts, 0);
  EXPECT_TRUE(Exceptions().empty());
  if (biasing) {
    EXPECT_GT(gki::PoolBiasWithdrawals(0), 100u);
  }
  for (UINT8 pool : {UINT8{0}, UINT8{2}, UINT8{3}}) {
    SCOPED_TRACE(pool);
    EXPECT_EQ(GKI_poolinuse(pool), 0);
    EXPECT_LE(GKI_poolmaxused(pool), 4);
    std::vector<void*> all = TakeAll(pool);
    EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), GKI_poolcount(pool));
    FreeAll(all);
  }
}

}  // namespace
}  // namespace gki_test
