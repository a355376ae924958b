// The running processes, for the status query that looks for another running service.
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

// True when the process can be opened for a limited query (it exists and this account may see it).
bool CanQueryProcess(uint32_t pid, uint32_t* error = nullptr);

}  // namespace os
