// Files, folders and process facts the service needs from the platform. Paths are 8-bit strings
// (the ANSI code page on Windows); folders are returned with a trailing separator.
// The native stand-in reads '\' in a path as '/', so that paths built the Windows way work there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace os {

std::string TempFolder();
// The folder of the running executable, up to and including the last separator.
std::string ExecutableFolder();
std::string ComputerName();
uint32_t ProcessId();
uint32_t ThreadId();
char PathSeparator();

struct FileEntry {
  std::string name;           // file name without folder
  int64_t last_write_unix_s;  // last write time, seconds since 1970 (UTC)
};
// Files (not folders) in `folder` whose name matches `pattern` ("*.txt" style: '*' and '?').
// A missing folder gives an empty list.
std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& pattern);
// Seconds since 1970 (UTC), in the same scale as FileEntry::last_write_unix_s.
int64_t UnixTimeNow();

bool FileExists(const std::string& path);  // a file or a folder
bool IsDirectory(const std::string& path);
// Creates one folder; true also when it exists already.
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
// fopen() with an 8-bit path (converted from the ANSI code page on Windows).
std::FILE* OpenFile(const std::string& path, const char* mode);
// Sets a file's last write time; used by tests of the log clean-up.
bool SetLastWriteTime(const std::string& path, int64_t unix_s);

// The calling thread's last system error code (GetLastError / errno).
uint32_t LastSystemError();

// Runs a command through the command processor (the C library's system()); returns its result.
int RunSystemCommand(const std::string& command);

}  // namespace os
