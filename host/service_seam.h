// What the service host calls in the service threads, the command-line clients and the reports.
// Those parts register their functions at start-up; the defaults stand for a build without them:
// no server threads, no control pipe to talk to, no connection box found.
#pragma once

#include <cstdint>
#include <string>

#include "host/service_threads.h"
#include "base/bt_types.h"

namespace host {

// How an exchange with the running service's control pipe went.
enum class ControlOutcome {
  kAnswered,
  kNotRunning,     // no service holds the instance lock, or it serves no control pipe
  kBusy,           // every instance of the pipe stayed busy for the whole wait
  kNotTheService,  // the pipe is served by another process than the one that holds the lock
  kUnverified,     // the pipe's server or the lock's holder could not be told
  kNoAnswer,       // the command did not go out, or no answer came back in time
};
struct ControlResult {
  ControlOutcome outcome = ControlOutcome::kNotRunning;
  std::string answer;  // when answered: the answer's last piece (at most 1024 bytes)
};
// What a user reads after "failed: ".
const char* ControlFailureText(ControlOutcome outcome);

struct ServiceSeam {
  // 0 when every thread was created, -1 at the first failure.
  int (*StartServerThreads)() = nullptr;
  // The ordered stop of all service threads.
  void (*DeinitServers)() = nullptr;
  ServiceThreadEntry audio_controller_server_thread_entry = nullptr;
  ServiceThreadEntry pairing_server_thread_entry = nullptr;
  // SendControlCommand and SendLogLevelCommand with their outcome.
  ControlResult (*ControlCommand)(const char* command) = nullptr;
  ControlResult (*LogLevelCommand)(int level) = nullptr;
  // 1 running, 0 stopped.
  int (*QueryRunningStatus)(int token) = nullptr;
  // 1 when at least one connection box was found.
  int (*queryBTDriverVersion)() = nullptr;
  void (*DumpNvToFile)() = nullptr;

  // Process control, replaced by tests: the self-kill's command and the immediate exit.
  int (*RunSystemCommand)(const std::string& command) = nullptr;
  void (*ExitProcessNow)(int exit_code) = nullptr;
};

void RegisterServiceSeam(const ServiceSeam& seam);
const ServiceSeam& Services();

// Puts every seam back to its default; for tests.
void ResetSeamsForTest();

}  // namespace host
