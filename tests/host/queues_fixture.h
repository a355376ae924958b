// Shared fixture of the service-queue and orchestration tests: scratch executable and temporary
// folders, a virtual clock, the service log in mode 3 and fresh queues.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "host/ble_task_queue.h"
#include "host/bsv2_queue.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"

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

// Virtual time for code whose waits are part of what is tested (joins, stop waits, polls), run on
// the test's own thread. A wait that something will end (a stopped thread, a set event) lasts until
// it ends, however slowly the machine runs that thread: time never moves behind its back. A wait
// that nothing can end (a server thread that hangs, a worker that was never created) is named by
// the test, and runs out at once: time moves by its full length, as if the thread had waited it out.
class StopClock : public os::VirtualClock {
 public:
  // The calling thread's next sleep or timed wait runs out: for a hook that runs on the stopping
  // thread just before the wait that it knows nothing will end.
  void RunOutNextWait() { SetRunOut(RunOut::kNext); }
  // While `on`, every sleep and timed wait of the calling thread runs out: for code whose waits all
  // end by time alone (polls, a pipe that stays busy).
  void RunOutEveryWait(bool on) { SetRunOut(on ? RunOut::kEvery : RunOut::kNone); }

  void SleepMs(uint32_t ms) override {
    if (TakeRunOut()) {
      Advance(ms);
      return;
    }
    os::VirtualClock::SleepMs(ms);
  }

  bool WaitFor(std::unique_lock<os::Mutex>& lock, os::CondVar& cv, uint32_t timeout_ms,
               const std::function<bool()>& done) override {
    if (!TakeRunOut()) return os::VirtualClock::WaitFor(lock, cv, timeout_ms, done);
    if (done()) return true;
    // The caller keeps its lock, so nothing can end the wait while time moves.
    Advance(timeout_ms);
    return done();
  }

 private:
  enum class RunOut { kNone, kNext, kEvery };

  void SetRunOut(RunOut run_out) {
    std::lock_guard<os::Mutex> lock(run_out_mu_);
    if (run_out == RunOut::kNone) {
      run_out_.erase(std::this_thread::get_id());
    } else {
      run_out_[std::this_thread::get_id()] = run_out;
    }
  }
  bool TakeRunOut() {
    std::lock_guard<os::Mutex> lock(run_out_mu_);
    const auto it = run_out_.find(std::this_thread::get_id());
    if (it == run_out_.end()) return false;
    if (it->second == RunOut::kNext) run_out_.erase(it);
    return true;
  }

  os::Mutex run_out_mu_;
  std::map<std::thread::id, RunOut> run_out_;
};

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

  StopClock clock_;
  std::filesystem::path root_;
  std::filesystem::path exe_;
  std::filesystem::path temp_;
};

}  // namespace host_test
