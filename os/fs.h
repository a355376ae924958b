// Files, folders and process facts the service needs from the platform. Paths are 8-bit strings
// (the ANSI code page on Windows); folders are returned with a trailing separator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

std::string TempFolder();
std::string ExecutableFolder();
std::string ComputerName();
uint32_t ProcessId();
char PathSeparator();

struct FileEntry {
  std::string name;          // file name without folder
  int64_t last_write_unix_s;  // last write time, seconds since 1970 (UTC)
};
// Files (not folders) in `folder` whose name matches `pattern` ("*.txt" style, one '*').
std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& pattern);
int64_t UnixTimeNow();

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);

// Runs a shell command (the C library's system()); returns its result.
int RunSystemCommand(const std::string& command);

}  // namespace os
