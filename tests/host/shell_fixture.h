// Shared fixture of the host shell tests: a scratch executable folder and temporary folder, a
// virtual clock and clean host state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "os/clock.h"
#include "os/fs.h"

namespace host_test {

// Text mode: the logs are text files, with CR LF line ends on Windows.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ShellFixture : public ::testing::Test {
 protected:
  // 2026-03-10 12:34:56.789, a Tuesday.
  static constexpr os::LocalTime kStart{2026, 3, 10, 12, 34, 56, 789, 2};

  ShellFixture() : clock_(kStart) {}

  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("corvane_shell_" + std::to_string(os::ProcessId()) + "_" +
             std::to_string(counter++));
    std::filesystem::remove_all(root_);
    exe_ = root_ / "exe";
    temp_ = root_ / "temp";
    std::filesystem::create_directories(exe_);
    std::filesystem::create_directories(temp_);
    host::SetExecutableFolderForTest(exe_.string());
    host::SetTempFolderForTest(temp_.string());
    os::SetClock(&clock_);
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
  }

  void TearDown() override {
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    os::SetClock(nullptr);
    host::SetExecutableFolderForTest("");
    host::SetTempFolderForTest("");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path LogFolder() const { return exe_ / "Log"; }
  // The narrow log of the start time.
  std::filesystem::path ServiceLogFile() const {
    return LogFolder() / "ROVudavazService_20260310_123456.txt";
  }
  std::string ServiceLogText() const { return ReadFile(ServiceLogFile()); }

  os::VirtualClock clock_;
  std::filesystem::path root_;
  std::filesystem::path exe_;
  std::filesystem::path temp_;
};

}  // namespace host_test
