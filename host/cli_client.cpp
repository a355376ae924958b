/*
 * Lets a command-line run talk to a service that is already running, or find out whether there is
 * one. Control and log-level commands share Exchange, which opens a pipe client for one request
 * and one answer and closes it again. The status query does not use the pipe: it relies on the
 * instance lock and the process list, and leaves its result in a file as well as in the return
 * value.
 */
#include "host/cli_client.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/control_pipe.h"
#include "host/host_paths.h"
#include "host/ipc.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/process.h"

namespace {

constexpr size_t kAnswerBufferBytes = 1024;

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The equal sizes checked above keep b[i] in range. The unsigned char casts matter because
  // tolower is undefined for negative values other than EOF.
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One exchange on the control pipe; the answer's last piece is left in `answer`.
bool Exchange(const std::string& name, std::string* answer) {
  std::unique_ptr<os::PipeClient> client;
  if (os::PipeClient::Open(host::kControlPipeName, host::kControlPipeBusyWaitMs, client) !=
      os::PipeStatus::kOk) {
    return false;
  }
  if (!client->SetMessageMode()) {
    client->Close();
    return false;
  }
  const std::string message = "CMD=" + name;
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) {
    client->Close();
    return false;
  }
  std::vector<char> buffer(kAnswerBufferBytes, '\0');
  size_t read = 0;
  // An answer of 2500 bytes would arrive as 1024, 1024 and 452, leaving 452 in read.
  os::PipeStatus status = client->Read(buffer.data(), buffer.size(), &read);
  // A longer answer is read piece by piece into the same buffer; its last piece stays.
  while (status == os::PipeStatus::kMoreData) {
    status = client->Read(buffer.data(), buffer.size(), &read);
  }
  client->Close();
  if (status != os::PipeStatus::kOk) return false;
  answer->assign(buffer.data(), read);
  return true;
}

// A failed process listing is logged and counts as not found.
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
  const uint32_t own = os::ProcessId();
  for (const os::ProcessEntry& p : processes) {
    if (!EqualsNoCase(p.exe_name, host::kServiceExeName)) continue;
    // A process that cannot be queried is logged and passed over, and the search goes on.
    if (!os::CanQueryProcess(p.pid, &error)) {
      WriteServiceLog("[ERR] unable to get process handle from snapshot, error=%d\n",
                      static_cast<int>(error));
      continue;
    }
    // This process can appear in the list under the same name and must not count as the running
    // service.
    if (p.pid != own) {
      WriteServiceLog("Running corvane is detected (CrrPID=%d, DetectPID=%d)\n",
                      static_cast<int>(own), static_cast<int>(p.pid));
      return true;
    }
  }
  return false;
}

}  // namespace

BOOLEAN SendControlCommand(const char* name) {
  // A null name is sent as a bare "CMD=".
  const std::string command = name != nullptr ? name : "";
  std::string answer;
  if (!Exchange(command, &answer)) return FALSE;
  // Only this command has its answer examined; for the others, a completed exchange is success.
  if (command == host::kCmdAutoReconnect && !answer.empty() && answer[0] == '0') return FALSE;
  return TRUE;
}

BOOLEAN SendLogLevelCommand(int level) {
  // The local log mode changes first and stays changed even when no service answers.
  SetLogMode(level);
  // Any level other than all or off selects the error log.
  const char* name = level == host::kLogModeAll   ? host::kCmdEnableLog
                     : level == host::kLogModeOff ? host::kCmdDisableLog
                                                  : host::kCmdEnableErrorLog;
  std::string answer;
  return Exchange(name, &answer) ? TRUE : FALSE;
}

int QueryRunningStatus(int token) {
  const bool running = AcquireInstanceLock(0) ? true : RunningProcessFound();
  const std::string path = host::ExecutableFolder() + host::kStatusFileName;
  // Removing the old file first keeps an earlier result from being taken for this one if the new
  // file cannot be opened.
  os::RemoveFile(path);
  // Text mode, as the wide text stream of the original writes it.
  if (std::FILE* file = os::OpenFile(path, "w")) {
    std::fprintf(file, "%d\n", token);
    std::fprintf(file, "%s", running ? "Running" : "Stopped");
    std::fclose(file);
  }
  return running ? 1 : 0;
}
