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
// True when the path itself, not what it leads to, is a link: a symbolic link natively; on Windows
// any reparse point (symbolic link, junction, mount point). A missing path is not a link.
bool IsLink(const std::string& path);
// True when `path` names an existing regular file (no folder, device, pipe or socket); its size in
// `size` (may be null). Nothing is opened that could block or reach another process.
bool IsRegularFile(const std::string& path, uint64_t* size);
// Creates one folder; true also when it exists already.
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
// fopen() with an 8-bit path (converted from the ANSI code page on Windows).
std::FILE* OpenFile(const std::string& path, const char* mode);
// fseek()/ftell() with 64-bit positions (the C library's long is 32 bits on Windows).
// `origin` is SEEK_SET, SEEK_CUR or SEEK_END; SeekFile is true on success, TellFile -1 on failure.
bool SeekFile(std::FILE* file, int64_t offset, int origin);
int64_t TellFile(std::FILE* file);
// Writes a whole file (created or truncated) and makes sure its bytes have reached the disk
// before it returns true (FlushFileBuffers / fsync). On failure the file may hold part of them.
bool WriteFileToDisk(const std::string& path, const void* data, size_t size);
// Writes a whole file (created or truncated) that only its owner may open: mode 0600 natively,
// where an existing file of a wider mode is narrowed first; on Windows a protected DACL granting
// only the owner (the process's user) and SYSTEM, which also replaces the DACL of an existing file.
bool WriteOwnerOnlyFile(const std::string& path, const void* data, size_t size);
// True when the file's access is what WriteOwnerOnlyFile gives it: no rights for group or others
// natively; on Windows a DACL whose entries name only the owner and SYSTEM.
bool FileIsOwnerOnly(const std::string& path);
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

// ----- Descriptor files and folder operations (the profiles' file call-outs) -----------------------
// Files are always opened in binary mode, so the bytes written are the bytes stored on every
// platform; a new file is created writable.
constexpr int kFileReadOnly = 0;
constexpr int kFileWriteOnly = 1;
constexpr int kFileReadWrite = 2;
constexpr int kFileAccessMask = 3;
constexpr int kFileCreate = 0x100;
constexpr int kFileExclusive = 0x200;  // with kFileCreate: fail when the file exists
constexpr int kFileTruncate = 0x1000;

enum class FsError { kNone, kAccessDenied, kNotFound, kExists, kNotEmpty, kFailed };

struct FileStat {
  uint64_t size = 0;
  bool is_folder = false;
  bool read_only = false;
  bool is_link = false;  // set by ListFolder: the entry is a link (see IsLink)
  int64_t created_unix_s = 0;  // the last change of the file's status where no creation time is kept
  int64_t modified_unix_s = 0;
};

// A descriptor >= 0, or -1 with the reason in `error` (may be null).
int FileOpen(const std::string& path, int flags, FsError* error);
bool FileClose(int fd);
// Bytes moved (0 at the end of the file), -1 on an error.
int32_t FileRead(int fd, void* data, uint32_t size);
int32_t FileWrite(int fd, const void* data, uint32_t size);
// `origin` 0 start, 1 current position, 2 end; the new position, -1 on failure.
int64_t FileSeek(int fd, int64_t offset, int origin);
bool FileStatOpen(int fd, FileStat* st);
FsError PathStat(const std::string& path, FileStat* st);
// `mode` 4 readable, 6 readable and writable, anything else: the path exists.
FsError PathAccess(const std::string& path, int mode);
// Unlike MakeDirectory, an existing folder is a failure (kExists).
FsError CreateFolder(const std::string& path);
// kNotEmpty for a folder that holds anything.
FsError DeleteFolder(const std::string& path);
FsError DeleteFileAt(const std::string& path);
// kExists when `to` exists: nothing is replaced.
FsError RenameNoReplace(const std::string& from, const std::string& to);
FsError SetReadOnly(const std::string& path, bool read_only);

struct FolderEntry {
  std::string name;
  FileStat stat;
};
// Every entry of the folder, folders included, "." and ".." as the platform reports them, in the
// platform's order.
FsError ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// The calling thread's last system error code (GetLastError / errno).
uint32_t LastSystemError();

// Runs a command through the command processor (the C library's system()); returns its result.
int RunSystemCommand(const std::string& command);

}  // namespace os
