// The processes of a test against an independent host on btvirt: our stack node and the peer
// (the peer library in this folder, Bumble in the build folder's virtual environment), each with
// its output in a file of the test's scratch folder and its "key=value" results read from there.
// A test starts the side that serves first, reads its address, starts the other against it, and
// stops whatever is left by process id.
//
// The test's environment (set by CMake): CORVANE_PEER_PYTHON (the virtual environment's
// interpreter), CORVANE_PEER_LIBRARY (this folder), CORVANE_PEER_SOCKETS (btvirt's socket folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/spawn.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace peertest {

class Process {
 public:
  Process(const testsupport::TempFolder& dir, std::string name) : output_(dir.File(name + ".out")) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Start(const std::string& executable, const std::vector<std::string>& args);
  bool started() const { return child_ != nullptr; }
  // Waits until the results hold `key`; false when the process ended first or used no processor
  // time for `limit_ms` (a hang; the test's CTest limit bounds the whole run).
  bool WaitForKey(const std::string& key, uint32_t limit_ms);
  // True when the process ended within `limit_ms`, with its exit code in `exit_code`.
  bool Wait(uint32_t limit_ms, int* exit_code);
  // SIGTERM by process id, then SIGKILL once `grace_ms` have passed. False when it had to be killed.
  bool Terminate(uint32_t grace_ms);
  // SIGKILL by process id, at once.
  void Kill();
  testsupport::Results Results() const { return testsupport::Results::ReadFile(output_); }

 private:
  std::string output_;
  std::unique_ptr<os::ChildProcess> child_;
  bool ended_ = false;
  int exit_code_ = -1;
};

// What a test needs from its environment; `error` says what is missing.
struct Setup {
  std::string python;
  std::string library;
  std::string transport;  // unix:<btvirt socket>, as the peer takes it
  std::string backend;    // h4unix:<btvirt socket>, as our node takes it
  std::string node;       // the stack node executable
  std::string error;
  static Setup FromEnvironment();
};

// Starts the peer: `role` with `options` ("--key", "value", ...).
bool StartPeer(Process& peer, const Setup& setup, const std::string& role, const std::vector<std::string>& options);
// Starts our stack node: `role` with `options`.
bool StartNode(Process& node, const Setup& setup, const std::string& role, const std::vector<std::string>& options);

// btvirt's addresses are 00:AA:01:<n>:00:42, n counting the controllers alive at once.
bool IsBtvirtAddress(const std::string& address);

}  // namespace peertest
