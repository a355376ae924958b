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
// Writes a whole file (created or truncated) and makes sure its bytes have reached the disk
// before it returns true (FlushFileBuffers / fsync). On failure the file may hold part of them.
bool WriteFileToDisk(const std::string& path, const void* data, size_t size);
// Puts `from` in place of `to` in one step, replacing `to` when it exists, and makes sure the
// change has reached the disk (MoveFileExW with MOVEFILE_WRITE_THROUGH / rename and an fsync of
// the folder). Together with WriteFileToDisk on a temporary file, a power cut at any moment leaves
// either the old or the new file whole.
bool ReplaceFileOnDisk(const std::string& from, const std::string& to);

// The steps of the two calls above, in order. A test installs a hook to stop the process at one
// of them and show what a crash there leaves on the disk; no hook is installed otherwise.
enum class FileStep {
  kCreated,      // the file exists, still empty
  kHalfWritten,  // half of the bytes are written
  kWritten,      // all bytes are written, not yet flushed
  kFlushed,      // the bytes are on the disk, the file still open
  kClosed,       // the file is closed
  kReplaced,     // the new file has taken the old one's name
  kSynced,       // the replacement has reached the disk
};
using FileStepHook = void (*)(FileStep step);
void SetFileStepHook(FileStepHook hook);

// Sets a file's last write time; used by tests of the log clean-up.
bool SetLastWriteTime(const std::string& path, int64_t unix_s);

// The calling thread's last system error code (GetLastError / errno).
uint32_t LastSystemError();

// Runs a command through the command processor (the C library's system()); returns its result.
int RunSystemCommand(const std::string& command);

}  // namespace os
