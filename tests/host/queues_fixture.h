// Shared fixture of the service-queue and orchestration tests: scratch executable and temporary
// folders, a virtual clock, the service log in mode 3 and fresh queues.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "host/ble_task_queue.h"
#include "host/bsv2_queue.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"

namespace host_test {

// The file's text with Windows line ends read as "\n" (text-mode files end lines with "\r\n").
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream stream;
  stream << in.rdbuf();
  std::string text = stream.str();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Polls (real time) until `done` holds; false after `limit_ms`. For waiting on worker threads,
// never on a time-out of the code under test (those run on the virtual clock).
inline bool Eventually(const std::function<bool()>& done, int limit_ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `work` on its own thread and moves the virtual clock to each pending deadline until the
// work is done: for code whose time-outs are part of what is tested (joins, busy waits).
inline void RunDrivingClock(os::VirtualClock& clock, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    work();
    done.store(true);
  });
  // A deadline is passed only after the waits have stood still for a while in real time, so a
  // thread that is about to end (slowly, under a sanitizer) is not taken for one that hangs.
  constexpr auto kSettle = std::chrono::milliseconds(100);
  int last_waiters = -1;
  auto since = std::chrono::steady_clock::now();
  while (!done.load()) {
    const int waiters = clock.Waiters();
    const auto now = std::chrono::steady_clock::now();
    if (waiters != last_waiters) {
      last_waiters = waiters;
      since = now;
    } else if (waiters > 0 && now - since >= kSettle) {
      clock.AdvanceToNextDeadline();
      last_waiters = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  runner.join();
}

class QueuesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("corvane_queues_" + std::to_string(os::ProcessId()) + "_" +
             std::to_string(counter++));
    std::filesystem::remove_all(root_);
    exe_ = root_ / "exe";
    temp_ = root_ / "temp";
    std::filesystem::create_directories(exe_);
    std::filesystem::create_directories(temp_);
    host::SetExecutableFolderForTest(exe_.string() + std::string(1, os::PathSeparator()));
    host::SetTempFolderForTest(temp_.string() + std::string(1, os::PathSeparator()));
    os::SetClock(&clock_);
    host::ResetServiceLogsForTest();
    // Logger.txt in the scratch folder holds 3, so the log keeps every line once it opens.
    SetLogMode(host::kLogModeAll);
    host::ResetBleTaskQueueForTest();
    host::ResetBsv2QueueForTest();
  }

  void TearDown() override {
    host::ResetServiceLogsForTest();
    os::SetClock(nullptr);
    host::SetExecutableFolderForTest("");
    host::SetTempFolderForTest("");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Everything the service log holds (all its files).
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(exe_ / "Log", ec)) {
      text += ReadWholeFile(entry.path());
    }
    return text;
  }
  bool LogHas(const std::string& needle) const {
    return LogText().find(needle) != std::string::npos;
  }
  size_t LogCount(const std::string& needle) const {
    const std::string text = LogText();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  os::VirtualClock clock_;
  std::filesystem::path root_;
  std::filesystem::path exe_;
  std::filesystem::path temp_;
};

}  // namespace host_test
