// What the service host calls in the service threads, the command-line clients and the reports.
// Those parts register their functions at start-up; the defaults stand for a build without them:
// no server threads, no control pipe to talk to, no connection box found.
#pragma once

#include <cstdint>
#include <string>

#include "host/service_threads.h"
#include "base/bt_types.h"

namespace host {

struct ServiceSeam {
  // 0 when every thread was created, -1 at the first failure.
  int (*StartServerThreads)() = nullptr;
  // The ordered stop of all service threads.
  void (*DeinitServers)() = nullptr;
  ServiceThreadEntry audio_controller_server_thread_entry = nullptr;
  ServiceThreadEntry pairing_server_thread_entry = nullptr;
  BOOLEAN (*SendControlCommand)(const char* command) = nullptr;
  BOOLEAN (*SendLogLevelCommand)(int level) = nullptr;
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
