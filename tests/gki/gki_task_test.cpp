#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gki/gki_int.h"
#include "gki_fixture.h"
#include "os/sync.h"

namespace gki_test {
namespace {

// State shared with task bodies lives in the fixture, so that it outlives the task threads
// (GKI_shutdown in TearDown joins them).
class GkiTaskTest : public GkiTest {
 protected:
  void Log(int what) {
    std::lock_guard<os::Mutex> g(log_mu_);
    log_.push_back(what);
  }
  std::vector<int> Logged() {
    std::lock_guard<os::Mutex> g(log_mu_);
    return log_;
  }
  bool Contains(int what) {
    std::lock_guard<os::Mutex> g(log_mu_);
    for (int v : log_) {
      if (v == what) return true;
    }
    return false;
  }

  // A task that, on event 0x0100, logs 10*id, keeps running task code until release_ is set and
  // logs 10*id+1 before it waits again.
  void StartBusyTask(UINT8 id) {
    StartTask(id, [this, id] {
      for (;;) {
        GKI_wait(0x0100, 0);
        running_ = 1;
        Log(10 * id);
        while (!release_.load()) std::this_thread::yield();
        Log(10 * id + 1);
        running_ = 0;
      }
    });
  }

  // A task that logs its id for every wake-up with an event of `mask` and frees what its
  // mailbox 0 holds.
  void StartLoggingTask(UINT8 id, UINT16 mask) {
    StartTask(id, [this, id, mask] {
      for (;;) {
        const UINT16 ev = GKI_wait(mask, 0);
        if (ev & TASK_MBOX_0_EVT_MASK) {
          while (void* p = GKI_read_mbox(0)) {
            owner_seen_ = static_cast<tGKI_BUF_HDR*>(p)[-1].task_id;
            event_seen_ = static_cast<BT_HDR*>(p)->event;
            GKI_freebuf(p);
          }
        }
        Log(id);
      }
    });
  }

  static void* NewMsg(UINT16 event) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
    p->event = event;
    p->len = p->offset = p->layer_specific = 0;
    return p;
  }

  os::Mutex log_mu_;
  std::vector<int> log_;
  std::atomic<bool> release_{false};
  std::atomic<int> running_{0};
  std::atomic<int> owner_seen_{-1};
  std::atomic<int> event_seen_{-1};
  std::atomic<int> counter_{0};
  std::atomic<int> out_of_order_{0};
  std::atomic<bool> done_{false};
  std::atomic<UINT32> result_{0};
  std::atomic<UINT32> elapsed_{0};
};

TEST_F(GkiTaskTest, MessageFromAThreadWakesTheWaitingTask) {
  StartLoggingTask(4, TASK_MBOX_0_EVT_MASK);
  AwaitIdle();
  std::thread reader([] { GKI_send_msg(4, 0, NewMsg(BT_EVT_TO_BTU_HCI_EVT)); });
  reader.join();
  ASSERT_TRUE(Eventually([this] { return Contains(4); }));
  EXPECT_EQ(event_seen_, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(owner_seen_, 4);
  AwaitIdle();
  EXPECT_EQ(GKI_poolinuse(0), 0);
}

// Threads posting to one mailbox at once: every message arrives, each sender's in the order sent,
// and no post is left unnoticed by the waiting task.
TEST_F(GkiTaskTest, ConcurrentSendersKeepTheirOrderAndWakeTheTask) {
  constexpr int kSenders = 3;
  constexpr int kPerSender = 300;
  StartTask(4, [this] {
    int next[kSenders] = {};
    for (;;) {
      GKI_wait(TASK_MBOX_1_EVT_MASK, 0);
      while (void* p = GKI_read_mbox(1)) {
        const auto* msg = static_cast<BT_HDR*>(p);
        if (msg->event >= kSenders || msg->layer_specific != next[msg->event]++) ++out_of_order_;
        GKI_freebuf(p);
        ++counter_;
      }
    }
  });
  AwaitIdle();
  std::vector<std::thread> senders;
  for (int n = 0; n < kSenders; ++n) {
    senders.emplace_back([n] {
      for (int i = 0; i < kPerSender; ++i) {
        auto* msg = static_cast<BT_HDR*>(NewMsg(static_cast<UINT16>(n)));
        msg->layer_specific = static_cast<UINT16>(i);
        GKI_send_msg(4, 1, msg);
      }
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(Eventually([this] { return counter_ == kSenders * kPerSender; }));
  AwaitIdle();
  EXPECT_EQ(out_of_order_, 0);
  EXPECT_TRUE(Exceptions().empty());
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) EXPECT_EQ(GKI_poolinuse(pool), 0);
}

TEST_F(GkiTaskTest, RunningTaskKeepsAWokenTaskWaitingUntilItWaits) {
  StartBusyTask(1);
  StartLoggingTask(4, TASK_MBOX_0_EVT_MASK);
  AwaitIdle();
  GKI_send_event(1, 0x0100);
  ASSERT_TRUE(Eventually([this] { return Contains(10); }));
  GKI_send_msg(4, 0, NewMsg(0x1000));
  EXPECT_EQ(GKI_get_task_state(4), TASK_READY);
  release_ = true;
  ASSERT_TRUE(Eventually([this] { return Contains(4); }));
  AwaitIdle();
  EXPECT_EQ(Logged(), (std::vector<int>{10, 11, 4}));
}

// The hand-over, seen from the wake-ups themselves: an event for a task while another runs only
// marks it ready; each task that waits wakes exactly one task, the lowest-numbered ready one. (The
// order alone would not show a wrong hand-over every time: two tasks woken at once race for the
// processor.)
TEST_F(GkiTaskTest, LowestNumberedReadyTaskRunsFirst) {
  StartBusyTask(7);
  StartLoggingTask(5, 0x0200);
  StartLoggingTask(3, 0x0200);
  AwaitIdle();
  GKI_send_event(7, 0x0100);
  ASSERT_TRUE(Eventually([this] { return Contains(70); }));
  auto wakes = [](UINT8 id) { return gki::g_tasks[id].wake.Signals(); };
  const UINT32 wakes3 = wakes(3), wakes5 = wakes(5);
  GKI_send_event(5, 0x0200);
  GKI_send_event(3, 0x0200);
  EXPECT_EQ(wakes(5), wakes5);
  EXPECT_EQ(wakes(3), wakes3);
  release_ = true;
  ASSERT_TRUE(Eventually([this] { return Logged().size() == 4; }));
  AwaitIdle();
  EXPECT_EQ(Logged(), (std::vector<int>{70, 71, 3, 5}));
  EXPECT_EQ(wakes(3), wakes3 + 1);  // when 7 waited
  EXPECT_EQ(wakes(5), wakes5 + 1);  // when 3 waited
}

// Messages hop between six tasks while three threads post more and take the stack lock; task
// code must never run on two threads at once. plain_ is deliberately not atomic: under
// ThreadSanitizer any access outside the one-at-a-time rule is reported.
class GkiStressTest : public GkiTaskTest {
 protected:
  static constexpr int kTasks = 6;
  static constexpr int kPosters = 3;
  static constexpr int kPerPoster = 150;
  static constexpr UINT16 kHops = 6;

  void StartHopTask(UINT8 id) {
    StartTask(id, [this, id] {
      UINT32 seed = id;
      for (;;) {
        const UINT16 ev = GKI_wait(0xFFFF, 0);
        if (running_.fetch_add(1) != 0) ++overlaps_;
        ++plain_;
        if (ev & TASK_MBOX_0_EVT_MASK) {
          while (void* p = GKI_read_mbox(0)) {
            auto* msg = static_cast<BT_HDR*>(p);
            if (msg->layer_specific == 0) {
              GKI_freebuf(p);
              ++delivered_;
              continue;
            }
            --msg->layer_specific;
            seed = seed * 1103515245u + 12345u;
            GKI_send_msg(static_cast<UINT8>(1 + (seed >> 16) % kTasks), 0, p);
            if ((seed >> 8) & 1) GKI_send_event(static_cast<UINT8>(1 + (seed >> 20) % kTasks), 0x0400);
          }
        }
        running_.fetch_sub(1);
      }
    });
  }

  int plain_ = 0;
  std::atomic<int> overlaps_{0};
  std::atomic<int> delivered_{0};
};

TEST_F(GkiStressTest, OnlyOneTaskRunsTaskCodeAtATime) {
  for (UINT8 id = 1; id <= kTasks; ++id) StartHopTask(id);
  AwaitIdle();
  std::vector<std::thread> posters;
  for (int n = 0; n < kPosters; ++n) {
    posters.emplace_back([this, n] {
      UINT32 seed = 77 + n;
      for (int i = 0; i < kPerPoster; ++i) {
        void* p;
        while ((p = GKI_getbuf(sizeof(BT_HDR))) == nullptr) std::this_thread::yield();
        static_cast<BT_HDR*>(p)->layer_specific = kHops;
        seed = seed * 1103515245u + 12345u;
        GKI_send_msg(static_cast<UINT8>(1 + (seed >> 16) % kTasks), 0, p);
        if (i % 10 == 0) {
          GkiStackLock lock;
          ++plain_;
        }
      }
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(Eventually([this] { return delivered_ == kPosters * kPerPoster; }));
  AwaitIdle();
  EXPECT_EQ(overlaps_, 0);
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) EXPECT_EQ(GKI_poolinuse(pool), 0);
  // Out of buffers may happen under load; nothing else may.
  for (const auto& e : Exceptions()) EXPECT_EQ(e.type, GKI_ERROR_OUT_OF_BUFFERS);
}

TEST_F(GkiTaskTest, TimedWaitEndsOnTheVirtualClock) {
  StartTask(2, [this] {
    const UINT32 start = GKI_get_os_tick_count();
    result_ = GKI_wait(TASK_MBOX_0_EVT_MASK, 5);
    elapsed_ = GKI_get_os_tick_count() - start;
    done_ = true;
    GKI_wait(0x4000, 0);
  });
  clock_.AwaitWaiters(1);
  clock_.Advance(30);
  // An event outside the mask neither ends the wait nor stretches it.
  GKI_send_event(2, 0x0002);
  EXPECT_FALSE(done_);
  clock_.AwaitWaiters(1);
  while (!done_) {
    clock_.AdvanceToNextDeadline();
    std::this_thread::yield();
  }
  EXPECT_EQ(result_, 0u);
  EXPECT_EQ(elapsed_, 50u);
}

// Time-outs are ticks x 10 ms in 32-bit arithmetic, and the 32-bit millisecond count may wrap
// during the wait.
TEST_F(GkiTaskTest, TimedWaitArithmeticWraps) {
  struct Row {
    UINT64 clock_start;
    UINT32 ticks;
    UINT32 elapsed;
  };
  const Row rows[] = {
      {0, 429496730u, 4},      // 4294967300 ms wraps to 4 ms
      {0xFFFFFFF0ull, 5, 50},  // the count wraps after 16 ms
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ticks);
    GKI_init();
    GKI_unlock();
    done_ = false;
    clock_.Advance(row.clock_start - clock_.NowMs());
    StartTask(2, [this, ticks = row.ticks] {
      const UINT64 start = clock_.NowMs();
      GKI_wait(TASK_MBOX_0_EVT_MASK, ticks);
      elapsed_ = static_cast<UINT32>(clock_.NowMs() - start);
      done_ = true;
      GKI_wait(0x4000, 0);
    });
    while (!done_) {
      clock_.AdvanceToNextDeadline();
      std::this_thread::yield();
    }
    EXPECT_EQ(elapsed_, row.elapsed);
  }
}

TEST_F(GkiTaskTest, DelayEndsOnTheVirtualClock) {
  StartTask(2, [this] {
    UINT32 start = GKI_get_os_tick_count();
    GKI_delay(30);
    elapsed_ = GKI_get_os_tick_count() - start;
    counter_ = 1;
    start = GKI_get_os_tick_count();
    GKI_delay(0);
    result_ = GKI_get_os_tick_count() - start;
    counter_ = 2;
    GKI_wait(0x4000, 0);
  });
  clock_.AwaitWaiters(1);
  clock_.AdvanceToNextDeadline();
  ASSERT_TRUE(Eventually([this] { return counter_ == 1; }));
  EXPECT_EQ(elapsed_, 30u);
  clock_.AwaitWaiters(1);
  clock_.AdvanceToNextDeadline();
  ASSERT_TRUE(Eventually([this] { return counter_ == 2; }));
  EXPECT_EQ(result_, 1u);
}

// A timed wait that ends while another task runs task code takes the stack lock back before it
// returns, so the two never overlap.
TEST_F(GkiTaskTest, TimedWaitThatEndsByItselfWaitsForTheRunningTask) {
  StartBusyTask(1);
  StartTask(3, [this] {
    GKI_wait(TASK_MBOX_0_EVT_MASK, 1);
    counter_ = running_.load() + 1;
    done_ = true;
    GKI_wait(0x4000, 0);
  });
  clock_.AwaitWaiters(1);
  GKI_send_event(1, 0x0100);
  ASSERT_TRUE(Eventually([this] { return running_ == 1; }));
  clock_.AdvanceToNextDeadline();
  ASSERT_TRUE(Eventually([this] { return clock_.Waiters() == 0; }));
  for (int i = 0; i < 2000 && !done_; ++i) std::this_thread::yield();
  EXPECT_FALSE(done_);
  release_ = true;
  ASSERT_TRUE(Eventually([this] { return done_.load(); }));
  EXPECT_EQ(counter_, 1);  // task 1 was no longer running
}

TEST_F(GkiTaskTest, SendMsgErrors) {
  StartLoggingTask(4, TASK_MBOX_0_EVT_MASK);
  AwaitIdle();
  struct Row {
    UINT8 task;
    UINT8 mbox;
  };
  for (const Row& row : {Row{7, 0}, Row{11, 0}, Row{4, 4}}) {
    GKI_send_msg(row.task, row.mbox, NewMsg(1));
  }
  EXPECT_EQ(GKI_poolinuse(0), 0);  // all three were freed

  auto* corrupted = static_cast<UINT8*>(NewMsg(1));
  corrupted[GKI_get_buf_size(corrupted)] ^= 1;
  GKI_send_msg(4, 0, corrupted);
  corrupted[GKI_get_buf_size(corrupted)] ^= 1;

  tGKI_BUF_Q q;
  GKI_init_queue(&q);
  void* queued = NewMsg(1);
  GKI_enqueue(&q, queued);
  GKI_send_msg(4, 0, queued);
  EXPECT_EQ(GKI_dequeue(&q), queued);

  const auto ex = Exceptions();
  ASSERT_EQ(ex.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ex[i].type, 0xFFFB);
    EXPECT_STREQ(ex[i].msg, "Sending to unknown dest");
  }
  EXPECT_EQ(ex[3].type, 0xFFFF);
  EXPECT_STREQ(ex[3].msg, "Send - Buffer corrupted");
  EXPECT_EQ(ex[4].type, 0xFFFA);
  EXPECT_STREQ(ex[4].msg, "Send - buffer linked");
  EXPECT_EQ(GKI_poolinuse(0), 2);
  GKI_freebuf(corrupted);
  GKI_freebuf(queued);
  EXPECT_FALSE(Contains(4));
}

TEST_F(GkiTaskTest, DestroyedTaskUnwindsAndFreesItsMailboxes) {
  struct Sentinel {
    std::atomic<bool>* flag;
    ~Sentinel() { *flag = true; }
  };
  StartTask(6, [this] {
    Sentinel s{&done_};
    for (;;) GKI_wait(TASK_MBOX_1_EVT_MASK, 0);
  });
  AwaitIdle();
  for (int i = 0; i < 3; ++i) GKI_send_msg(6, 0, NewMsg(1));
  GKI_send_msg(6, 3, NewMsg(1));
  EXPECT_EQ(GKI_poolinuse(0), 4);
  GKI_destroy_task(6);
  ASSERT_TRUE(Eventually([this] { return done_ && GKI_poolinuse(0) == 0; }));
  EXPECT_EQ(GKI_get_task_state(6), TASK_DEAD);
  GKI_send_msg(6, 0, NewMsg(1));
  ASSERT_EQ(Exceptions().size(), 1u);
  EXPECT_EQ(Exceptions()[0].type, 0xFFFB);
  // The id can be used again.
  StartLoggingTask(6, 0x0200);
  GKI_send_event(6, 0x0200);
  ASSERT_TRUE(Eventually([this] { return Contains(6); }));
}

// A destroyed task's next wait hands back, once, what of its mask is pending (the shutdown event,
// events and mailboxes that arrived with it); the wait after that ends the task. A mask with
// nothing pending ends it at once.
TEST_F(GkiTaskTest, DestroyedTaskGetsOneLastRoundThenEnds) {
  struct Row {
    UINT16 mask;
    UINT16 last_round;  // 0: no last round
  };
  const Row rows[] = {
      {0xFFFF, GKI_SHUTDOWN_EVT | 0x0200 | TASK_MBOX_0_EVT_MASK},
      {GKI_SHUTDOWN_EVT | TASK_MBOX_0_EVT_MASK, GKI_SHUTDOWN_EVT | TASK_MBOX_0_EVT_MASK},
      {TASK_MBOX_1_EVT_MASK, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mask);
    {
      std::lock_guard<os::Mutex> g(log_mu_);
      log_.clear();
    }
    counter_ = 0;
    StartTask(4, [this, mask = row.mask] {
      for (;;) {
        const UINT16 ev = GKI_wait(mask, 0);
        Log(ev);
        if (ev & TASK_MBOX_0_EVT_MASK) {
          while (void* p = GKI_read_mbox(0)) {
            ++counter_;
            GKI_freebuf(p);
          }
        }
      }
    });
    AwaitIdle();
    {
      // Holding the stack lock keeps the task from running: everything arrives together.
      GkiStackLock lock;
      GKI_send_msg(4, 0, NewMsg(1));
      GKI_send_msg(4, 0, NewMsg(2));
      GKI_send_event(4, 0x0200);
      GKI_destroy_task(4);
    }
    ASSERT_TRUE(GKI_wait_task_end(4, 1000));
    EXPECT_EQ(GKI_get_task_state(4), TASK_DEAD);
    if (row.last_round != 0) {
      EXPECT_EQ(Logged(), std::vector<int>{row.last_round});
      EXPECT_EQ(counter_, 2);
    } else {
      EXPECT_TRUE(Logged().empty());
      EXPECT_EQ(counter_, 0);
    }
    EXPECT_EQ(GKI_poolinuse(0), 0);  // whatever the task left is freed
  }
  EXPECT_TRUE(Exceptions().empty());
}

// The join is bounded on the process clock, and it waits for the last round to finish.
TEST_F(GkiTaskTest, WaitTaskEndIsBoundedAndCoversTheLastRound) {
  StartTask(5, [this] {
    const UINT16 ev = GKI_wait(0xFFFF, 0);
    if (ev & GKI_SHUTDOWN_EVT) {
      running_ = 1;
      while (!release_.load()) std::this_thread::yield();
    }
  });
  AwaitIdle();
  auto timed_join = [this](UINT32 timeout_ms, uint64_t advance_ms) {
    std::atomic<int> result{-1};
    std::thread joiner([&result, timeout_ms] { result = GKI_wait_task_end(5, timeout_ms); });
    clock_.AwaitWaiters(1);
    clock_.Advance(advance_ms - 1);
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    const bool early = result != -1;
    clock_.Advance(1);
    joiner.join();
    EXPECT_FALSE(early);
    return result.load();
  };
  EXPECT_EQ(timed_join(300, 300), FALSE);  // alive
  GKI_destroy_task(5);
  ASSERT_TRUE(Eventually([this] { return running_ == 1; }));
  EXPECT_EQ(timed_join(300, 300), FALSE);  // still in its last round
  release_ = true;
  EXPECT_TRUE(GKI_wait_task_end(5, 300));
  EXPECT_TRUE(GKI_wait_task_end(5, 0));  // already joined
  EXPECT_TRUE(GKI_wait_task_end(7, 0));  // never created
  EXPECT_FALSE(GKI_wait_task_end(GKI_MAX_TASKS, 0));

  StartTask(6, [this] {
    result_ = GKI_wait_task_end(6, 100);  // its own end: refused at once
    done_ = true;
    GKI_wait(0x4000, 0);
  });
  ASSERT_TRUE(Eventually([this] { return done_.load(); }));
  EXPECT_EQ(result_, static_cast<UINT32>(FALSE));
}

std::function<void()> g_second_body;
UINT32 SecondEntry(UINT32) {
  g_second_body();
  return 0;
}

// A new task of the same id may start while the destroyed one is still in its last round; the old
// thread must neither read the new task's mailbox nor mark it dead when it ends.
TEST_F(GkiTaskTest, OldThreadOnItsWayOutLeavesTheNewTaskAlone) {
  std::atomic<void*> old_read{reinterpret_cast<void*>(1)};
  StartTask(6, [this, &old_read] {
    GKI_wait(0xFFFF, 0);
    running_ = 1;
    while (!release_.load()) std::this_thread::yield();
    old_read = GKI_read_mbox(0);
    GKI_wait(0xFFFF, 0);
  });
  AwaitIdle();
  GKI_destroy_task(6);
  ASSERT_TRUE(Eventually([this] { return running_ == 1; }));
  g_second_body = [this] {
    for (;;) {
      if (GKI_wait(TASK_MBOX_0_EVT_MASK, 0) & TASK_MBOX_0_EVT_MASK) {
        while (void* p = GKI_read_mbox(0)) {
          GKI_freebuf(p);
          Log(6);
        }
      }
    }
  };
  ASSERT_EQ(GKI_create_task(SecondEntry, 6, "second", nullptr, 0), GKI_SUCCESS);
  GKI_send_msg(6, 0, NewMsg(1));
  release_ = true;
  ASSERT_TRUE(Eventually([this] { return Contains(6); }));
  EXPECT_EQ(old_read.load(), nullptr);
  AwaitIdle();
  EXPECT_NE(GKI_get_task_state(6), TASK_DEAD);
  GKI_send_msg(6, 0, NewMsg(1));
  ASSERT_TRUE(Eventually([this] { return Logged().size() == 2; }));
  GKI_shutdown();
  g_second_body = nullptr;
}

TEST_F(GkiTaskTest, DestroyedTaskInDelayEnds) {
  StartTask(8, [this] {
    GKI_delay(100000);
    done_ = true;  // never reached
  });
  clock_.AwaitWaiters(1);
  GKI_destroy_task(8);
  ASSERT_TRUE(Eventually([] { return GKI_get_task_state(8) == TASK_DEAD; }));
  GKI_shutdown();
  EXPECT_FALSE(done_);
}

TEST_F(GkiTaskTest, ExceptionLeavingATaskIsTraced) {
  StartTask(9, [] { throw std::runtime_error("x"); }, "boom");
  StartTask(3, [] { throw 5; }, nullptr);
  ASSERT_TRUE(Eventually([] {
    return GKI_get_task_state(9) == TASK_DEAD && GKI_get_task_state(3) == TASK_DEAD;
  }));
  GKI_shutdown();
  const std::string trace = Trace();
  EXPECT_NE(trace.find("GKI task boom: Execution error."), std::string::npos);
  EXPECT_NE(trace.find("GKI task 3: Execution error."), std::string::npos);
}

TEST_F(GkiTaskTest, TaskIdsAndCallsFromOtherThreads) {
  StartTask(5, [this] {
    counter_ = GKI_get_taskid();
    done_ = GKI_is_task_thread() != FALSE;
    GKI_wait(0x4000, 0);
  });
  ASSERT_TRUE(Eventually([this] { return done_.load(); }));
  EXPECT_EQ(counter_, 5);
  EXPECT_EQ(GKI_get_taskid(), 0);
  EXPECT_FALSE(GKI_is_task_thread());
  EXPECT_EQ(GKI_create_task(TaskEntry, 5, "again", nullptr, 0), GKI_FAILURE);
  EXPECT_EQ(GKI_create_task(TaskEntry, 11, "x", nullptr, 0), GKI_FAILURE);
  EXPECT_EQ(GKI_send_event(11, 1), GKI_FAILURE);
  EXPECT_EQ(GKI_send_event(10, 1), GKI_SUCCESS);
  // A thread that is not a task has no mailbox and cannot wait.
  GKI_send_msg(0, 0, nullptr);
  EXPECT_EQ(GKI_read_mbox(0), nullptr);
  EXPECT_EQ(GKI_wait(0xFFFF, 0), 0);
  EXPECT_EQ(GKI_get_task_state(11), TASK_DEAD);
}

TEST_F(GkiTaskTest, LockOperationsAreNoOpsBeforeInit) {
  GKI_shutdown();
  GKI_unlock();  // not held: must not touch the mutex
  GKI_lock();
  GKI_unlock();
  GKI_init();
  GKI_unlock();
  std::thread other([] {
    GKI_lock();
    GKI_unlock();
  });
  other.join();
}

// A thread that holds the GKI lock and then waits for the stack lock deadlocks with a task that
// holds the stack lock and sends; debug builds stop at the first such call.
TEST_F(GkiTaskTest, TakingTheStackLockUnderTheGkiLockStopsDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The other order is the tasks' own, and a thread that already holds the stack lock may take it
  // again under the GKI lock.
  {
    GkiStackLock outer;
    GKI_lock();
    { GkiStackLock again; }
    GKI_unlock();
  }
  EXPECT_DEATH(
      {
        GKI_lock();
        GkiStackLock lock;
      },
      "stack lock is being taken while the GKI lock is held");
  EXPECT_DEATH(
      {
        GkiStackLock lock;
        GkiStackUnlocked unlocked;
        GKI_lock();
      },
      "stack lock is being taken while the GKI lock is held");
#endif
}

// ---------------------------------------------------------------------------------------------
// Idle report

class GkiIdleTest : public GkiTaskTest {
 protected:
  void SetUp() override {
    GkiTaskTest::SetUp();
    GKI_register_idle_cback(&GkiIdleTest::OnIdle, this);
  }
  static void OnIdle(BOOLEAN idle, void* context) {
    auto* self = static_cast<GkiIdleTest*>(context);
    std::lock_guard<os::Mutex> g(self->reports_mu_);
    self->reports_.push_back(idle != FALSE);
  }
  std::vector<bool> Reports() {
    std::lock_guard<os::Mutex> g(reports_mu_);
    return reports_;
  }
  os::Mutex reports_mu_;
  std::vector<bool> reports_;
};

TEST_F(GkiIdleTest, ReportedWhenTheLastTaskBlocksAndWithdrawnByAPost) {
  EXPECT_TRUE(Reports().empty());  // no task yet
  StartTask(5, [this] {
    running_ = 1;
    while (!release_) std::this_thread::yield();
    for (;;) GKI_wait(0x0200, 0);
  });
  ASSERT_TRUE(Eventually([this] { return running_ == 1; }));
  StartLoggingTask(4, TASK_MBOX_0_EVT_MASK);
  // Task 5 has not reached GKI_wait yet, and task 4 has not even started.
  EXPECT_FALSE(GKI_is_idle());
  EXPECT_TRUE(Reports().empty());
  release_ = true;
  ASSERT_TRUE(Eventually([this] { return Reports() == std::vector<bool>{true}; }));

  GKI_send_msg(4, 0, NewMsg(1));
  const auto after_post = Reports();
  ASSERT_GE(after_post.size(), 2u);
  EXPECT_FALSE(after_post[1]);
  ASSERT_TRUE(Eventually([this] { return Reports() == std::vector<bool>{true, false, true}; }));
}

TEST_F(GkiIdleTest, OtherLayersAddTheirCondition) {
  StartLoggingTask(4, TASK_MBOX_0_EVT_MASK);
  AwaitIdle();
  const int busy = GKI_add_idle_condition(FALSE);
  ASSERT_GE(busy, 0);
  EXPECT_FALSE(GKI_is_idle());
  EXPECT_EQ(Reports(), (std::vector<bool>{true, false}));
  GKI_set_idle_condition(busy, TRUE);
  EXPECT_EQ(Reports(), (std::vector<bool>{true, false, true}));
  GKI_set_idle_condition(busy, FALSE);
  GKI_remove_idle_condition(busy);
  EXPECT_EQ(Reports(), (std::vector<bool>{true, false, true, false, true}));
  std::vector<int> ids;
  for (int i = 0; i < GKI_MAX_IDLE_CONDITIONS; ++i) ids.push_back(GKI_add_idle_condition(TRUE));
  EXPECT_EQ(GKI_add_idle_condition(TRUE), -1);
}

TEST_F(GkiIdleTest, TimedWaitsAndDelaysCountAsBlocked) {
  StartTask(2, [this] {
    for (;;) {
      GKI_wait(TASK_MBOX_0_EVT_MASK, 10);
      ++counter_;
    }
  });
  StartTask(3, [] {
    for (;;) GKI_delay(1000);
  });
  AwaitIdle();
  // A message for a task asleep in GKI_delay waits for the delay; the system stays idle.
  GKI_send_msg(3, 0, NewMsg(1));
  EXPECT_TRUE(GKI_is_idle());
  // Time passing wakes task 2: the report is withdrawn and given again once it waits.
  clock_.AwaitWaiters(2);
  clock_.Advance(100);
  ASSERT_TRUE(Eventually([this] { return counter_ >= 1; }));
  AwaitIdle();
  const auto reports = Reports();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), true);
  EXPECT_EQ(reports.back(), true);
  GKI_shutdown();
}

}  // namespace
}  // namespace gki_test

namespace gki_test {
namespace {

// The stack's stop, many times over, caught at different moments: a task in timed waits forwards a
// thread's messages to a second task, which wakes two idle tasks now and then; every task is then
// destroyed in the stack's order and waited for on a clock that does not move, so only the tasks'
// own ends finish the waits. A missed wake-up anywhere leaves one of them asleep.
TEST_F(GkiTaskTest, StopEndsEveryTaskWhateverItWasDoing) {
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> posting{true};
    StartTask(0, [] { for (;;) GKI_wait(0xFFFF, 0); }, "MMI Task");
    StartTask(5, [] { for (;;) GKI_wait(0xFFFF, 0); }, "BTUI_APP");
    StartTask(4, [] {
      UINT32 n = 0;
      for (;;) {
        const UINT16 ev = GKI_wait(0xFFFF, 0);
        if (ev & TASK_MBOX_0_EVT_MASK) {
          while (void* p = GKI_read_mbox(0)) {
            GKI_freebuf(p);
            if (++n % 3 == 0) GKI_send_event(5, 0x0100);
            if (n % 5 == 0) GKI_send_event(0, 0x0100);
          }
        }
      }
    }, "BTU");
    StartTask(1, [] {
      for (;;) {
        const UINT16 ev = GKI_wait(0xFFFF, 1);
        if (ev & TASK_MBOX_0_EVT_MASK) {
          while (void* p = GKI_read_mbox(0)) GKI_send_msg(4, 0, p);
        }
      }
    }, "HCI");
    std::thread poster([&posting] {
      while (posting.load()) {
        if (void* p = GKI_getbuf(sizeof(BT_HDR))) {
          static_cast<BT_HDR*>(p)->event = 0;
          GKI_send_msg(1, 0, p);
        }
        std::this_thread::yield();
      }
    });
    // Traffic for a moment that differs from round to round; then the stop.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> joined{false};
    std::thread stopper([&joined] {
      const UINT8 order[] = {1, 4, 5, 0};
      for (UINT8 id : order) GKI_destroy_task(id);
      for (UINT8 id : order) GKI_wait_task_end(id, 2000);
      joined = true;
    });
    // A stop takes milliseconds; twenty seconds only ends a hang, with the tasks' state.
    while (!joined.load() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!joined.load()) {
      for (UINT8 id : {0, 1, 4, 5}) {
        const gki::Task& t = gki::g_tasks[id];
        std::fprintf(stderr, "task %d state %d blocked %d finishing %d last_round %d pending %04x running %d\n", id,
                     t.state, t.blocked, t.finishing, t.last_round_taken, t.pending, t.thread_running);
      }
      posting = false;
      poster.join();
      FAIL() << "round " << round << ": the stop did not end in 20 s";
    }
    stopper.join();
    posting = false;
    poster.join();
    // What the poster still sent went to dead tasks.
    gki::ClearExceptions();
  }
}

}  // namespace
}  // namespace gki_test
