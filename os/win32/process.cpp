/*
 * Answers questions about processes through Win32 calls: which ones a snapshot holds, whether one
 * can be opened for limited queries, and how much CPU time this one has used.
 */
#include "os/process.h"

#include "os/win32/win32.h"

#include <tlhelp32.h>

namespace os {

ProcessListStatus ListProcesses(std::vector<ProcessEntry>* processes, uint32_t* error) {
  // Cleared first, so a failed call leaves an empty list, not old entries.
  processes->clear();
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    if (error) *error = GetLastError();
    return ProcessListStatus::kSnapshotFailed;
  }
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) {
    if (error) *error = GetLastError();
    return ProcessListStatus::kFirstEntryFailed;
  }
  do {
    processes->push_back({entry.th32ProcessID, win32::Narrow(entry.szExeFile)});
  } while (Process32NextW(snapshot.get(), &entry));
  if (error) *error = 0;
  return ProcessListStatus::kOk;
}

bool CanQueryProcess(uint32_t pid, uint32_t* error) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (error) *error = process ? 0 : GetLastError();
  return static_cast<bool>(process);
}

uint64_t ProcessCpuMs() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // 150,000 kernel and 50,000 user units give 20 ms; a remainder below 1 ms is dropped.
  return (ticks(kernel) + ticks(user)) / 10000;  // 100 ns units
}

}  // namespace os
