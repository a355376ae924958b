// The running processes, for the status query that looks for another running service, and this
// process's processor time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exe_name;  // file name of the executable, without folder ("Corvane.exe")
};

enum class ProcessListStatus {
  kOk,
  kSnapshotFailed,    // no snapshot of the process table could be taken
  kFirstEntryFailed,  // the snapshot gave no first entry
};

// Every running process. `error` holds the system's code on failure.
ProcessListStatus ListProcesses(std::vector<ProcessEntry>* processes, uint32_t* error = nullptr);

// Processor time (user and system) this process has used so far, in milliseconds. The C runtime's
// clock() is no measure of it: on Windows it counts real time since the start.
uint64_t ProcessCpuMs();

// True when the process can be opened for a limited query (it exists and this account may see it).
bool CanQueryProcess(uint32_t pid, uint32_t* error = nullptr);

}  // namespace os
