// Child processes for test harnesses that run several stacks side by side (one stack per process):
// start an executable with arguments, its standard output and error going to a file, and wait for
// it or end it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits up to `timeout_ms` of real time for the child to end. True when it has ended, with its
  // exit code in `exit_code` (a child ended by a signal reports 128 + the signal number).
  virtual bool Wait(uint32_t timeout_ms, int* exit_code) = 0;
  // Ends the child at once (it gets no chance to clean up) and reaps it.
  virtual void Kill() = 0;
  virtual uint32_t Pid() const = 0;
};

struct SpawnOptions {
  // The child's standard output and error go to this file (created or truncated); empty: they are
  // the parent's.
  std::string output_path;
};

// Starts `executable` (a path) with `args` (not including the program name). nullptr with the
// system's error code in `error` when it could not be started. A ChildProcess that is destroyed
// while its child still runs kills the child.
std::unique_ptr<ChildProcess> SpawnProcess(const std::string& executable,
                                           const std::vector<std::string>& args,
                                           const SpawnOptions& options = {},
                                           uint32_t* error = nullptr);

// The suffix executables carry on this platform (".exe" on Windows, empty elsewhere).
const char* ExecutableSuffix();

}  // namespace os
