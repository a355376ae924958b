/*
 * Converts paths to wide strings and runs them through Win32 and the C runtime, for listings,
 * attributes, whole-file writes and descriptor I/O. Nothing is kept between calls; OpenFile and
 * FileOpen hand the caller something to close. The bool functions drop the reason for a failure,
 * while the FsError ones map the last error or errno through ErrorOf and ErrnoOf. File times pass
 * through UnixFromFileTime, and the stat and ListFolder records are built by StatOf.
 */
#include "os/fs.h"

#include "os/fs_internal.h"

#include "os/win32/pipe_security.h"
#include "os/win32/win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace os {
namespace {

using win32::Narrow;
using win32::Wide;

// FILETIME counts 100 ns from 1601; Unix time counts seconds from 1970.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

// Joins the two 32-bit halves, shifts the epoch and drops the fraction: 116444736015000000 ticks
// give 15000000 / 10000000 = 1. The division truncates toward zero, so half a second before 1970
// gives 0.
int64_t UnixFromFileTime(const FILETIME& ft) {
  const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
}

FILETIME FileTimeFromUnix(int64_t unix_s) {
  const int64_t t = unix_s * kFileTimeTicksPerSecond + kFileTimeUnixEpoch;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// Either slash counts as an ending. The empty test comes first because back() on an empty string
// is undefined.
std::string WithSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

}  // namespace

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // Zero means failure; a value above MAX_PATH is the size the call wanted, with no path in buf.
  if (n == 0 || n > MAX_PATH) return {};
  return WithSeparator(Narrow(std::wstring_view(buf, n)));
}

std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // A path too long for the buffer is cut and n equals the buffer size, so only n < size proves a
  // whole path. Until then the buffer doubles: 260, 520, 1040 characters.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash + 1));
}

std::string ComputerName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &n)) return {};
  return Narrow(std::wstring_view(buf, n));
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

uint32_t ThreadId() { return GetCurrentThreadId(); }

char PathSeparator() { return '\\'; }

std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> files;
  const std::wstring query = Wide(WithSeparator(folder) + pattern);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(query.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    // In a do-while, continue jumps to the condition, so FindNextFileW still moves the search on.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back({Narrow(data.cFileName), UnixFromFileTime(data.ftLastWriteTime)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return files;
}

int64_t UnixTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return UnixFromFileTime(ft);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::string& path) {
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRegularFile(const std::string& path, uint64_t* size) {
  // The device namespaces name pipes and devices; opening one could reach another process.
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0 || path.rfind("//./", 0) == 0 ||
      path.rfind("//?/", 0) == 0) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  // The attributes alone do not prove a disk file, so the handle's type is asked.
  // FILE_READ_ATTRIBUTES requests no access to the contents.
  const HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  LARGE_INTEGER li;
  const bool sized = GetFileSizeEx(h, &li) != 0;
  CloseHandle(h);
  if (!disk || !sized) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

// A folder that is already there is a success, a file of that name is not. CreateFolder reports
// kExists for both.
bool MakeDirectory(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ||
         (GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path));
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

// The 64-bit call is needed because long has 32 bits on Windows and would stop at 2 GiB.
bool SeekFile(std::FILE* file, int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

int64_t TellFile(std::FILE* file) { return _ftelli64(file); }

// Writes, flushes and closes, announcing each stage through StepReached once it has succeeded.
// After a failure the later stages are skipped, except the close. An existing file is emptied at
// the open, so a failure can leave a partial file at path.
bool WriteFileToDisk(const std::string& path, const void* data, size_t size) {
  win32::Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  fs_internal::StepReached(FileStep::kCreated);
  const auto* p = static_cast<const uint8_t*>(data);
  auto write_all = [&](const uint8_t* q, size_t n) {
    // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls. A call that writes nothing counts as failure, or the loop might
    // never end.
    while (n > 0) {
      const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
      DWORD done = 0;
      if (!WriteFile(file.get(), q, chunk, &done, nullptr) || done == 0) return false;
      q += done;
      n -= done;
    }
    return true;
  };
  // The split lets kHalfWritten fall between two writes. The second half takes the odd byte: 5
  // gives 2 and 3.
  const size_t half = size / 2;
  bool ok = write_all(p, half);
  if (ok) fs_internal::StepReached(FileStep::kHalfWritten);
  ok = ok && write_all(p + half, size - half);
  if (ok) fs_internal::StepReached(FileStep::kWritten);
  ok = ok && FlushFileBuffers(file.get()) != 0;
  if (ok) fs_internal::StepReached(FileStep::kFlushed);
  // CloseHandle stands left of && so that the handle is closed even when ok is already false.
  ok = CloseHandle(file.release()) != 0 && ok;
  if (ok) fs_internal::StepReached(FileStep::kClosed);
  return ok;
}

// One call both renames and syncs, so the two steps are reported together. A target on another
// volume fails, as MOVEFILE_COPY_ALLOWED is not given.
bool ReplaceFileOnDisk(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  fs_internal::StepReached(FileStep::kReplaced);
  fs_internal::StepReached(FileStep::kSynced);
  return true;
}

bool SetLastWriteTime(const std::string& path, int64_t unix_s) {
  win32::Handle file(CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const FILETIME ft = FileTimeFromUnix(unix_s);
  return SetFileTime(file.get(), nullptr, nullptr, &ft) != 0;
}

namespace {

// Codes not listed become kFailed. A sharing violation, a file someone else holds open, counts as
// kAccessDenied.
FsError ErrorOf(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FsError::kAccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FsError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FsError::kExists;
    case ERROR_DIR_NOT_EMPTY:
      return FsError::kNotEmpty;
    default:
      return FsError::kFailed;
  }
}

FsError ErrnoOf(int err) {
  switch (err) {
    case EACCES: return FsError::kAccessDenied;
    case ENOENT: return FsError::kNotFound;
    case EEXIST: return FsError::kExists;
    case ENOTEMPTY: return FsError::kNotEmpty;
    default: return FsError::kFailed;
  }
}

// The argument's system call runs first, then GetLastError. A temporary Wide string in that
// argument lives until the whole expression ends, so its destruction cannot disturb the error
// code.
FsError Result(BOOL ok) { return ok ? FsError::kNone : ErrorOf(GetLastError()); }

FileStat StatOf(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& created,
                const FILETIME& written) {
  FileStat out;
  out.is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The halves combine as high * 2^32 + low: 1 and 5 give 4294967301. Folders get 0.
  out.size = out.is_folder ? 0 : (static_cast<uint64_t>(size_high) << 32) | size_low;
  out.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.created_unix_s = UnixFromFileTime(created);
  out.modified_unix_s = UnixFromFileTime(written);
  return out;
}

}  // namespace

int FileOpen(const std::string& path, int flags, FsError* error) {
  // Binary mode stops the runtime from translating line ends; _O_NOINHERIT keeps the descriptor
  // out of child processes.
  int native = _O_BINARY | _O_NOINHERIT;
  switch (flags & kFileAccessMask) {
    case kFileReadOnly: native |= _O_RDONLY; break;
    case kFileWriteOnly: native |= _O_WRONLY; break;
    default: native |= _O_RDWR; break;
  }
  if (flags & kFileCreate) native |= _O_CREAT;
  if (flags & kFileExclusive) native |= _O_EXCL;
  if (flags & kFileTruncate) native |= _O_TRUNC;
  const int fd = _wopen(Wide(path).c_str(), native, _S_IREAD | _S_IWRITE);
  if (error) *error = fd >= 0 ? FsError::kNone : ErrnoOf(errno);
  return fd < 0 ? -1 : fd;
}

bool FileClose(int fd) { return _close(fd) == 0; }

int32_t FileRead(int fd, void* data, uint32_t size) { return _read(fd, data, size); }

int32_t FileWrite(int fd, const void* data, uint32_t size) { return _write(fd, data, size); }

int64_t FileSeek(int fd, int64_t offset, int origin) {
  // 1 counts from the current position, 2 from the end, and every other value from the start.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  const int64_t pos = _lseeki64(fd, offset, whence);
  return pos < 0 ? -1 : pos;
}

bool FileStatOpen(int fd, FileStat* st) {
  // The descriptor still owns this handle, so it must not be closed here.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  *st = StatOf(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftCreationTime,
               info.ftLastWriteTime);
  return true;
}

FsError PathStat(const std::string& path, FileStat* st) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
    return ErrorOf(GetLastError());
  *st = StatOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftCreationTime,
               data.ftLastWriteTime);
  return FsError::kNone;
}

// Access lists play no part, so kNone does not promise that an open will succeed. Only mode 6
// looks at the read-only attribute.
FsError PathAccess(const std::string& path, int mode) {
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return ErrorOf(GetLastError());
  if (mode == 6 && (a & FILE_ATTRIBUTE_READONLY)) return FsError::kAccessDenied;
  return FsError::kNone;
}

FsError CreateFolder(const std::string& path) {
  return Result(CreateDirectoryW(Wide(path).c_str(), nullptr));
}

FsError DeleteFolder(const std::string& path) {
  return Result(RemoveDirectoryW(Wide(path).c_str()));
}

FsError DeleteFileAt(const std::string& path) { return Result(DeleteFileW(Wide(path).c_str())); }

// Without MOVEFILE_REPLACE_EXISTING an existing target makes the move itself fail, which comes
// back as kExists; no separate check is needed.
FsError RenameNoReplace(const std::string& from, const std::string& to) {
  return Result(MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH));
}

FsError SetReadOnly(const std::string& path, bool read_only) {
  const std::wstring w = Wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return ErrorOf(GetLastError());
  // Changes one bit and writes the rest back, so that hidden, system and other attributes survive.
  const DWORD next = read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY);
  return Result(SetFileAttributesW(w.c_str(), next));
}

// Unlike ListFiles, this keeps folders, including the "." and ".." entries Windows returns, and
// tells why a search could not start.
FsError ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  const std::wstring query = Wide(WithSeparator(folder) + "*");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(query.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // No match for "*" means an empty folder, such as an empty drive root, which has no "." entry.
    // A missing folder gives ERROR_PATH_NOT_FOUND and stays an error.
    return err == ERROR_FILE_NOT_FOUND ? FsError::kNone : ErrorOf(err);
  }
  do {
    entries->push_back({Narrow(data.cFileName),
                        StatOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                               data.ftCreationTime, data.ftLastWriteTime)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return FsError::kNone;
}

uint32_t LastSystemError() { return GetLastError(); }

int RunSystemCommand(const std::string& command) {
  return _wsystem(Wide(command).c_str());
}

// Limits the file to the system account and the process's user before the first byte goes in: a
// new file gets its descriptor at creation, an existing one just before the writes. Without a user
// SID nothing is created. A failed write can leave a partial file.
bool WriteOwnerOnlyFile(const std::string& path, const void* data, size_t size) {
  const std::wstring user = win32::ProcessUserSid();
  if (user.empty()) return false;
  // Protected: nothing is inherited from the folder.
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  // WRITE_DAC is requested so that the DACL can be replaced through this same handle.
  win32::Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  bool ok = static_cast<bool>(file);
  // A successful CREATE_ALWAYS sets this code when the file was there before. No other system call
  // may come between, as it could overwrite the code.
  if (ok && GetLastError() == ERROR_ALREADY_EXISTS) {
    // A file that existed keeps its own DACL through CREATE_ALWAYS: it is replaced here, before
    // anything is written. The whole descriptor goes to the handle: SetSecurityInfo rebuilds it,
    // and Wine turns that rebuilt one into a world-readable file.
    ok = SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd) != 0;
  }
  LocalFree(sd);
  const auto* p = static_cast<const uint8_t*>(data);
  while (ok && size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD done = 0;
    ok = WriteFile(file.get(), p, chunk, &done, nullptr) && done > 0;
    p += done;
    size -= done;
  }
  if (file) ok = CloseHandle(file.release()) != 0 && ok;
  return ok;
}

// Passes when each DACL entry allows the owner, the process's user or the system account. A null
// DACL grants everyone access and fails; an empty one grants nobody and passes.
bool FileIsOwnerOnly(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  // What counts is who the entries name now; the protected flag, which only keeps the folder's
  // inheritable entries out later, is not read back (Wine keeps no flags of its own).
  bool ok = dacl != nullptr;
  PSID user = nullptr;
  ConvertStringSidToSidW(win32::ProcessUserSid().c_str(), &user);
  PSID system = nullptr;
  ConvertStringSidToSidW(L"S-1-5-18", &system);
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // Deny and object entries fail the check too: the cast below fits only the plain allow layout.
    ok = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!ok) break;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    ok = (owner != nullptr && EqualSid(sid, owner)) || (user != nullptr && EqualSid(sid, user)) ||
         (system != nullptr && EqualSid(sid, system));
  }
  if (user != nullptr) LocalFree(user);
  if (system != nullptr) LocalFree(system);
  // owner and dacl point into sd, so it is freed only after the loop.
  LocalFree(sd);
  return ok;
}

}  // namespace os
