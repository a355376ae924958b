// The part of Google Benchmark's interface that gki_bench uses, for the Windows build, where the
// library is not available: each case runs with a growing iteration count until one run takes at
// least kMinRunTime, three times, and the median wall-clock time per iteration stands for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

class State {
 public:
  State(int64_t arg, int64_t iterations) : arg_(arg), iterations_(iterations) {}
  int64_t range(int) const { return arg_; }

  // Counts down; the clock runs from the first iteration to the test that ends the loop.
  class Iterator {
   public:
    explicit Iterator(State* state) : state_(state) {}
    bool operator!=(const Iterator&) {
      if (state_->left_ > 0) return true;
      state_->end_ = std::chrono::steady_clock::now();
      return false;
    }
    void operator++() { --state_->left_; }
    int operator*() const { return 0; }

   private:
    State* state_;
  };
  Iterator begin() {
    left_ = iterations_;
    start_ = std::chrono::steady_clock::now();
    return Iterator(this);
  }
  Iterator end() { return Iterator(this); }
  double Seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }

 private:
  int64_t arg_;
  int64_t iterations_;
  int64_t left_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
};

template <class T>
inline void DoNotOptimize(T&& value) {
  asm volatile("" : : "g"(value) : "memory");
}

struct Benchmark {
  std::string name;
  void (*fn)(State&);
  std::vector<int64_t> args;
  bool real_time = false;
  Benchmark* Arg(int64_t a) {
    args.push_back(a);
    return this;
  }
  Benchmark* UseRealTime() {
    real_time = true;
    return this;
  }
};

inline std::vector<Benchmark*>& Registry() {
  static std::vector<Benchmark*> all;
  return all;
}

inline Benchmark* RegisterBenchmark(const char* name, void (*fn)(State&)) {
  Registry().push_back(new Benchmark{name, fn});
  return Registry().back();
}

inline void Initialize(int*, char**) {}

// Runs every case registered so far, once, and gives each one's median nanoseconds per iteration
// under the name Google Benchmark would print.
inline void RunSpecifiedBenchmarks(std::map<std::string, double>* ns) {
  constexpr double kMinRunTime = 0.2;
  std::vector<Benchmark*> cases;
  cases.swap(Registry());
  for (Benchmark* b : cases) {
    std::vector<int64_t> args = b->args;
    if (args.empty()) args.push_back(-1);
    for (int64_t arg : args) {
      std::string name = b->name + (arg >= 0 ? "/" + std::to_string(arg) : "");
      if (b->real_time) name += "/real_time";
      std::vector<double> samples;
      for (int rep = 0; rep < 3; ++rep) {
        for (int64_t n = 1;; n *= 4) {
          State state(arg, n);
          b->fn(state);
          if (state.Seconds() >= kMinRunTime) {
            samples.push_back(state.Seconds() * 1e9 / static_cast<double>(n));
            break;
          }
        }
      }
      std::sort(samples.begin(), samples.end());
      (*ns)[name] = samples[1];
      std::printf("%-44s %10.1f ns\n", name.c_str(), samples[1]);
      std::fflush(stdout);
    }
    delete b;
  }
}

}  // namespace benchmark

#define CORVANE_BENCH_CONCAT2(a, b) a##b
#define CORVANE_BENCH_CONCAT(a, b) CORVANE_BENCH_CONCAT2(a, b)
#define BENCHMARK(fn) \
  static ::benchmark::Benchmark* CORVANE_BENCH_CONCAT(bench_, __LINE__) = ::benchmark::RegisterBenchmark(#fn, fn)
