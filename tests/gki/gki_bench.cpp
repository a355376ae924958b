// Costs of GKI's hot paths beside their usual counterparts: getbuf/freebuf against malloc/free (on
// one thread, and taken on one thread and freed on another as the transport readers and the BTU
// task do), and send_msg/read_mbox against a mutex-guarded std::deque. Prints Google Benchmark's table and
// then each GKI cost as a ratio to its counterpart (of the medians, with --benchmark_repetitions).
#if defined(CORVANE_MINI_BENCH)
#include "mini_bench.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gki/gki.h"
#include "os/sync.h"

namespace {

void BM_GkiGetFree(benchmark::State& state) {
  const auto size = static_cast<UINT16>(state.range(0));
  for (auto _ : state) {
    void* p = GKI_getbuf(size);
    benchmark::DoNotOptimize(p);
    GKI_freebuf(p);
  }
}

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

// Hands pointers from the benchmark's thread to one other thread that releases them, in batches,
// so that the hand-over's cost (a cache line crossing and, when one side waits, a yield) is shared
// by several. At most 40 are out at once (a batch being filled, three in the ring, one being
// released): fewer than the smallest pool measured has, so that taking never runs dry.
class FreeingThread {
 public:
  explicit FreeingThread(void (*release)(void*)) : release_(release), thread_([this] { Run(); }) {}
  ~FreeingThread() {
    if (filled_ > 0) PushBatch();
    PushBatch();  // an empty batch ends the thread
    thread_.join();
  }
  void Push(void* p) {
    batch_[filled_++] = p;
    if (filled_ == kBatch) PushBatch();
  }

 private:
  static constexpr unsigned kBatch = 8;
  static constexpr unsigned kSlots = 3;
  struct Batch {
    void* p[kBatch];
    unsigned count;
  };
  void PushBatch() {
    const unsigned head = head_.load(std::memory_order_relaxed);
    while (head - tail_.load(std::memory_order_acquire) == kSlots) std::this_thread::yield();
    Batch& slot = slots_[head % kSlots];
    for (unsigned i = 0; i < filled_; ++i) slot.p[i] = batch_[i];
    slot.count = filled_;
    filled_ = 0;
    head_.store(head + 1, std::memory_order_release);
  }
  void Run() {
    for (unsigned tail = 0;; ++tail) {
      while (head_.load(std::memory_order_acquire) == tail) std::this_thread::yield();
      const Batch batch = slots_[tail % kSlots];
      tail_.store(tail + 1, std::memory_order_release);
      if (batch.count == 0) return;
      for (unsigned i = 0; i < batch.count; ++i) release_(batch.p[i]);
    }
  }
  void (*release_)(void*);
  void* batch_[kBatch] = {};
  unsigned filled_ = 0;
  Batch slots_[kSlots] = {};
  std::atomic<unsigned> head_{0};
  std::atomic<unsigned> tail_{0};
  std::thread thread_;
};

void BM_GkiGetFreeCrossThread(benchmark::State& state) {
  const auto size = static_cast<UINT16>(state.range(0));
  FreeingThread freer(GKI_freebuf);
  for (auto _ : state) freer.Push(GKI_getbuf(size));
}

void BM_MallocFreeCrossThread(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  FreeingThread freer(std::free);
  for (auto _ : state) freer.Push(std::malloc(size));
}

// Runs in a GKI task, so that it has mailboxes; the buffer is posted to itself and read back.
void BM_GkiSendRead(benchmark::State& state) {
  void* msg = GKI_getbuf(sizeof(BT_HDR));
  const UINT8 self = GKI_get_taskid();
  for (auto _ : state) {
    GKI_send_msg(self, 0, msg);
    msg = GKI_read_mbox(0);
    benchmark::DoNotOptimize(msg);
  }
  GKI_wait(TASK_MBOX_0_EVT_MASK, 1);  // consume the mailbox event bit
  GKI_freebuf(msg);
}

void BM_DequePushPop(benchmark::State& state) {
  os::Mutex mu;
  std::deque<void*> q;
  void* msg = std::malloc(sizeof(BT_HDR));
  for (auto _ : state) {
    {
      std::lock_guard<os::Mutex> g(mu);
      q.push_back(msg);
    }
    std::lock_guard<os::Mutex> g(mu);
    msg = q.front();
    q.pop_front();
    benchmark::DoNotOptimize(msg);
  }
  std::free(msg);
}

BENCHMARK(BM_GkiGetFree)->Arg(64)->Arg(660)->Arg(2200);
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(660)->Arg(2200);
BENCHMARK(BM_DequePushPop);
BENCHMARK(BM_GkiGetFreeCrossThread)->Arg(64)->Arg(660)->UseRealTime();
BENCHMARK(BM_MallocFreeCrossThread)->Arg(64)->Arg(660)->UseRealTime();

// Nanoseconds per operation by benchmark name, and the ratios printed from them.
class Ratios {
 public:
  void PrintRatios() const {
    std::printf("\nGKI cost as a ratio to its counterpart:\n");
    for (const char* size : {"64", "660", "2200"}) {
      Ratio("getbuf/freebuf", std::string("BM_GkiGetFree/") + size,
            std::string("BM_MallocFree/") + size, size);
    }
    for (const char* size : {"64", "660"}) {
      Ratio("getbuf here, freebuf there", std::string("BM_GkiGetFreeCrossThread/") + size + "/real_time",
            std::string("BM_MallocFreeCrossThread/") + size + "/real_time", size);
    }
    Ratio("send_msg/read_mbox", "BM_GkiSendRead", "BM_DequePushPop", "");
  }
  std::map<std::string, double> ns_;

 private:
  void Ratio(const char* what, const std::string& gki, const std::string& other,
             const char* size) const {
    const auto g = ns_.find(gki);
    const auto o = ns_.find(other);
    if (g == ns_.end() || o == ns_.end() || o->second <= 0) return;
    const std::string label = *size ? std::string(what) + " (" + size + " bytes)" : what;
    std::printf("  %-40s %6.2fx\n", label.c_str(), g->second / o->second);
  }
};

#if defined(CORVANE_MINI_BENCH)
struct RatioReporter : Ratios {};

void RunAll(RatioReporter* reporter) { benchmark::RunSpecifiedBenchmarks(&reporter->ns_); }
#else
class RatioReporter : public benchmark::ConsoleReporter, public Ratios {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark; it comes after the runs.
    // The cross-thread cases count real time: the freeing thread's work is theirs too.
    for (const Run& run : runs) {
      const double ns = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type != Run::RT_Aggregate) {
        ns_[run.benchmark_name()] = ns;
      } else if (run.aggregate_name == "median") {
        ns_[run.run_name.str()] = ns;
      }
    }
  }
};

void RunAll(RatioReporter* reporter) { benchmark::RunSpecifiedBenchmarks(reporter); }
#endif

RatioReporter* g_reporter;

UINT32 BenchTask(UINT32) {
  benchmark::RegisterBenchmark("BM_GkiSendRead", BM_GkiSendRead);
  RunAll(g_reporter);
  g_reporter->PrintRatios();
  GKI_destroy_task(GKI_get_taskid());
  GKI_wait(0xFFFF, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GKI_init();
  GKI_unlock();
  RatioReporter reporter;
  g_reporter = &reporter;
  GKI_create_task(BenchTask, 1, "BENCH", nullptr, 0);
  while (GKI_get_task_state(1) != TASK_DEAD) GKI_delay(10);
  GKI_shutdown();
  return 0;
}
