// Shared fixture of the GKI tests: a fresh GKI on a virtual clock, the trace captured in a file,
// and task bodies given as lambdas.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "host/trace.h"
#include "os/clock.h"
#include "tests/support/scratch_file.h"

namespace gki_test {

// Task bodies by task id; GKI calls TaskEntry, which runs the body of its id.
inline std::function<void()> g_task_bodies[GKI_MAX_TASKS];

inline UINT32 TaskEntry(UINT32 id) {
  g_task_bodies[id]();
  return 0;
}

// Waits (in real time, bounded) until `done` holds. Only for the moment another thread needs to
// get somewhere; nothing waits here for a time-out.
inline bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

class GkiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    trace_file_ = testsupport::ScratchFile();
    ASSERT_NE(trace_file_, nullptr);
    SetTraceFile(trace_file_);
    GKI_init();
    GKI_unlock();
  }

  void TearDown() override {
    GKI_shutdown();
    GKI_register_idle_cback(nullptr, nullptr);
    for (auto& body : g_task_bodies) body = nullptr;
    SetTraceFile(nullptr);
    os::SetClock(nullptr);
    std::fclose(trace_file_);
  }

  void StartTask(UINT8 id, std::function<void()> body, const char* name = "task") {
    g_task_bodies[id] = std::move(body);
    ASSERT_EQ(GKI_create_task(TaskEntry, id, name, nullptr, 0), GKI_SUCCESS);
  }

  // Every live task blocked with nothing to do.
  void AwaitIdle() { ASSERT_TRUE(Eventually([] { return GKI_is_idle() != FALSE; })); }

  std::string Trace() {
    std::fflush(trace_file_);
    std::rewind(trace_file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, trace_file_)) > 0) out.append(buf, n);
    return out;
  }

  static int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  }

  static std::vector<tGKI_EXCEPTION> Exceptions() {
    std::vector<tGKI_EXCEPTION> out;
    tGKI_EXCEPTION e;
    for (UINT16 i = 0; GKI_get_exception(i, &e); ++i) out.push_back(e);
    return out;
  }

  static tGKI_BUF_HDR* Hdr(void* p_buf) { return static_cast<tGKI_BUF_HDR*>(p_buf) - 1; }

  os::VirtualClock clock_;
  FILE* trace_file_ = nullptr;
};

}  // namespace gki_test
