/*
 * Client side of the service's control pipe, together with a running check that does not use the
 * pipe. An exchange goes from the holder of the instance lock to the pipe, then to a comparison of
 * the two process ids, and only after that to the write and the read. A step that fails ends the
 * exchange with an outcome that says how far it got. The status query relies on the instance lock
 * and the process list instead, and leaves its result in a file as well as in its return value.
 */
#include "orchestration/cli_client.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "host/ipc.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "orchestration/control_pipe.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/process.h"

namespace {

constexpr size_t kAnswerBufferBytes = 1024;

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, so a char above 0x7F has to pass through unsigned
    // char first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A level that is neither all nor off gets the errors-only command.
const char* LogCommandName(int level) {
  return level == host::kLogModeAll   ? host::kCmdEnableLog
         : level == host::kLogModeOff ? host::kCmdDisableLog
                                      : host::kCmdEnableErrorLog;
}

// A process list that cannot be read counts as nothing found, so the caller then reports the
// service as stopped.
bool RunningProcessFound() {
  std::vector<os::ProcessEntry> processes;
  uint32_t error = 0;
  switch (os::ListProcesses(&processes, &error)) {
    case os::ProcessListStatus::kSnapshotFailed:
      WriteServiceLog("[ERR] unable to get process snapshot, error=%d\n", static_cast<int>(error));
      return false;
    case os::ProcessListStatus::kFirstEntryFailed:
      WriteServiceLog("[ERR] unable to get first process from snapshot, error=%d\n",
                      static_cast<int>(error));
      return false;
    case os::ProcessListStatus::kOk:
      break;
  }
  // The client may run from the same executable as the service, so its own entry must not count as
  // a running service.
  const uint32_t own = os::ProcessId();
  for (const os::ProcessEntry& p : processes) {
    if (!EqualsNoCase(p.exe_name, host::kServiceExeName)) continue;
    if (!os::CanQueryProcess(p.pid, &error)) {
      WriteServiceLog("[ERR] unable to get process handle from snapshot, error=%d\n",
                      static_cast<int>(error));
      continue;
    }
    if (p.pid != own) {
      WriteServiceLog("Running corvane is detected (CrrPID=%d, DetectPID=%d)\n",
                      static_cast<int>(own), static_cast<int>(p.pid));
      return true;
    }
  }
  return false;
}

}  // namespace

namespace host {

ControlResult ExchangeControlCommand(const std::string& name) {
  ControlResult result;
  uint32_t holder = 0;
  switch (InstanceLockHolder(&holder)) {
    case LockHolder::kNone:
      result.outcome = ControlOutcome::kNotRunning;
      return result;
    case LockHolder::kUnknown:
      result.outcome = ControlOutcome::kUnverified;
      return result;
    case LockHolder::kProcess:
      break;
  }
  std::unique_ptr<os::PipeClient> client;
  switch (os::PipeClient::Open(kControlPipeName, kControlPipeBusyWaitMs, client)) {
    case os::PipeStatus::kOk: break;
    case os::PipeStatus::kNotFound: result.outcome = ControlOutcome::kNotRunning; return result;
    case os::PipeStatus::kTimeout: result.outcome = ControlOutcome::kBusy; return result;
    default: result.outcome = ControlOutcome::kNoAnswer; return result;
  }
  uint32_t server = 0;
  if (!client->ServerProcessId(&server)) {
    result.outcome = ControlOutcome::kUnverified;
    return result;
  }
  if (server != holder) {
    result.outcome = ControlOutcome::kNotTheService;
    return result;
  }
  // Set ahead of the steps that follow, so that each early return from here on reports kNoAnswer;
  // only a completed read replaces it.
  result.outcome = ControlOutcome::kNoAnswer;
  // The read loop needs message mode: there kMoreData means that the same message has bytes left.
  if (!client->SetMessageMode()) return result;
  const std::string message = "CMD=" + name;
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written, kControlReplyTimeoutMs) !=
      os::PipeStatus::kOk) {
    return result;
  }
  std::vector<char> buffer(kAnswerBufferBytes, '\0');
  size_t read = 0;
  os::PipeStatus status = client->Read(buffer.data(), buffer.size(), &read, kControlReplyTimeoutMs);
  // A longer answer is read piece by piece into the same buffer; its last piece stays.
  while (status == os::PipeStatus::kMoreData) {
    status = client->Read(buffer.data(), buffer.size(), &read, kControlReplyTimeoutMs);
  }
  client->Close();
  if (status != os::PipeStatus::kOk) return result;
  result.outcome = ControlOutcome::kAnswered;
  // The count is that of the last Read alone: an answer of 1500 bytes read as 1024 and then 476
  // leaves those 476 here.
  result.answer.assign(buffer.data(), read);
  return result;
}

ControlResult ExchangeLogLevelCommand(int level) {
  // Comes before the exchange, so the level is set here even when no service answers.
  SetLogMode(level);
  return ExchangeControlCommand(LogCommandName(level));
}

}  // namespace host

BOOLEAN SendControlCommand(const char* name) {
  const std::string command = name != nullptr ? name : "";
  const host::ControlResult result = host::ExchangeControlCommand(command);
  if (result.outcome != host::ControlOutcome::kAnswered) return FALSE;
  // The service answers "0" while auto reconnect is enabled and "1" while it is disabled, so FALSE
  // means enabled or no answer. For other commands even an error reply counts as TRUE.
  if (command == host::kCmdAutoReconnect && !result.answer.empty() && result.answer[0] == '0') {
    return FALSE;
  }
  return TRUE;
}

BOOLEAN SendLogLevelCommand(int level) {
  return host::ExchangeLogLevelCommand(level).outcome == host::ControlOutcome::kAnswered ? TRUE
                                                                                          : FALSE;
}

int QueryRunningStatus(int token) {
  // The process list is searched only when the lock call returns false.
  const bool running = AcquireInstanceLock(0) ? true : RunningProcessFound();
  const std::string path = host::ExecutableFolder() + host::kStatusFileName;
  // Removed first, so that an earlier result does not stay behind when the new file cannot be
  // opened.
  os::RemoveFile(path);
  // Text mode, as the wide text stream of the original writes it.
  if (std::FILE* file = os::OpenFile(path, "w")) {
    // Token 7 with a running service gives the line "7" and then "Running" without a line end.
    std::fprintf(file, "%d\n", token);
    std::fprintf(file, "%s", running ? "Running" : "Stopped");
    std::fclose(file);
  }
  return running ? 1 : 0;
}
