// The command-line clients of a running service: the control-pipe client, the log-level command
// and the running-status query with its output file.
#pragma once

#include <cstdint>

#include "base/bt_types.h"

// Sends "CMD=<name>" on the control pipe and reads the answer. FALSE when the pipe cannot be had
// (no service, or busy for the whole 20000 ms wait), the exchange fails, or the answer to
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

}  // namespace host
