// The process table from /proc; a process's name is the file name of its executable.
#include "os/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>

namespace os {
namespace {

std::string ExeName(const std::string& proc_dir) {
  char buf[PATH_MAX];
  // readlink() adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink((proc_dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // Linux adds this suffix once the file is unlinked: "/usr/bin/foo (deleted)" gives "foo".
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    // With no slash, rfind() gives npos and npos + 1 is 0, so the whole text is kept.
    return path.substr(path.rfind('/') + 1);
  }
  // Other users' processes hide their executable; the short command name is what is left.
  std::ifstream comm(proc_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

ProcessListStatus ListProcesses(std::vector<ProcessEntry>* processes, uint32_t* error) {
  processes->clear();
  DIR* proc = opendir("/proc");
  if (!proc) {
    if (error) *error = static_cast<uint32_t>(errno);
    return ProcessListStatus::kSnapshotFailed;
  }
  while (dirent* e = readdir(proc)) {
    const std::string name = e->d_name;
    // Only all-digit entries are processes; names such as self or meminfo are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      continue;
    }
    // A process may exit during the scan; it can then still be listed, with an empty name.
    processes->push_back({static_cast<uint32_t>(std::stoul(name)), ExeName("/proc/" + name)});
  }
  closedir(proc);
  if (processes->empty()) {
    if (error) *error = ENOENT;
    return ProcessListStatus::kFirstEntryFailed;
  }
  if (error) *error = 0;
  return ProcessListStatus::kOk;
}

// Succeeds when the /proc entry can be looked up; nothing is opened or signalled.
bool CanQueryProcess(uint32_t pid, uint32_t* error) {
  struct stat st;
  const bool ok = stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
  if (error) *error = ok ? 0 : static_cast<uint32_t>(errno);
  return ok;
}

uint64_t ProcessCpuMs() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  // 2 s and 345678901 ns give 2000 + 345 = 2345 ms; the rest is cut off.
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

}  // namespace os
