// The command-line clients of a running service: the control-pipe client, the log-level command
// and the running-status query with its output file.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "host/service_seam.h"

// Sends "CMD=<name>" on the control pipe and reads the answer. FALSE when the command did not
// reach the running service or got no answer (ExchangeControlCommand), or the answer to
// "AUTO_RECONNECT_SETTING" begins with "0".
BOOLEAN SendControlCommand(const char* name);
// Rewrites Logger.txt with `level` and sends the matching log command; TRUE when answered.
BOOLEAN SendLogLevelCommand(int level);
// 1 running, 0 stopped; writes "corvane-output.txt" beside the executable.
int QueryRunningStatus(int token);

namespace host {

inline constexpr char kServiceExeName[] = "Corvane.exe";
inline constexpr char kStatusFileName[] = "corvane-output.txt";
inline constexpr uint32_t kControlPipeBusyWaitMs = 20000;
// How long the command and its answer may take once the pipe is open. A device search of up to
// 30 s may hold the pipe's commands before ours runs, and the stop waits up to 3 s for the
// phone's hands-free link before it answers.
inline constexpr uint32_t kControlReplyTimeoutMs = 40000;

// One exchange with the running service's control pipe. Before anything is sent the client makes
// sure that the pipe's server is the process that holds the instance lock: a program that took
// the pipe's name never gets the command.
ControlResult ExchangeControlCommand(const std::string& name);
// SetLogMode(level), then the matching log command.
ControlResult ExchangeLogLevelCommand(int level);

}  // namespace host
