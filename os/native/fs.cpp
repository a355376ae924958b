/*
 * Carries out file, folder and process requests with POSIX and Linux calls. Path arguments go
 * through NativePath before they reach the system. One group of functions answers with plain
 * success or failure; the other turns errno into an FsError through ErrorOf, which works only if
 * nothing else changes errno in between. The two durable-write calls report a step to the hook
 * only after that step has succeeded.
 */
#include "os/fs.h"

#include "os/fs_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace os {
namespace {

// Paths are built the Windows way by portable code; here '\' is a separator too.
std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Callers append entry names directly to the result. An empty folder gives "/".
std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  return WithSeparator(tmp && *tmp ? tmp : "/tmp");
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  // readlink adds no terminating zero, so the length must come from its result. "/opt/app/svc"
  // then gives "/opt/app/".
  const std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string ComputerName() {
  // Zeroed, with the last byte held back, so a name that fills the buffer still ends in a zero.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

// The kernel's thread id, which differs from the pthread_t value.
uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

char PathSeparator() { return '/'; }

std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> files;
  const std::string dir = WithSeparator(NativePath(folder));
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    // FNM_PERIOD makes a leading dot match only a literal dot, so "*" passes over ".hidden", "."
    // and "..".
    if (fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
    struct stat st;
    // stat follows links: a link to a regular file is listed under the link's name with the
    // target's time.
    if (stat((dir + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({e->d_name, static_cast<int64_t>(st.st_mtime)});
  }
  closedir(d);
  return files;
}

int64_t UnixTimeNow() { return static_cast<int64_t>(std::time(nullptr)); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would describe its target and never report a link.
  return lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool MakeDirectory(const std::string& path) {
  const std::string p = NativePath(path);
  // mkdir also gives EEXIST when a plain file has the name, so the existing entry must prove to be
  // a folder.
  return mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(p));
}

bool RemoveFile(const std::string& path) { return unlink(NativePath(path).c_str()) == 0; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(NativePath(path).c_str(), mode);
}

bool SeekFile(std::FILE* file, int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

int64_t TellFile(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

namespace {

// write may take fewer bytes than asked. If 4 of 10 are taken, the next round offers 6 from p + 4.
// A signal before any byte moved is retried, and a result of 0 counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

bool WriteFileToDisk(const std::string& path, const void* data, size_t size) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  fs_internal::StepReached(FileStep::kCreated);
  const auto* p = static_cast<const uint8_t*>(data);
  // An odd size puts the extra byte in the second part: 5 bytes go out as 2 and 3.
  const size_t half = size / 2;
  bool ok = WriteAll(fd, p, half);
  if (ok) fs_internal::StepReached(FileStep::kHalfWritten);
  ok = ok && WriteAll(fd, p + half, size - half);
  if (ok) fs_internal::StepReached(FileStep::kWritten);
  ok = ok && fsync(fd) == 0;
  if (ok) fs_internal::StepReached(FileStep::kFlushed);
  // close comes first in the expression so that it runs after a failed write too; its own error
  // also makes the result false.
  ok = close(fd) == 0 && ok;
  if (ok) fs_internal::StepReached(FileStep::kClosed);
  return ok;
}

bool ReplaceFileOnDisk(const std::string& from, const std::string& to) {
  const std::string target = NativePath(to);
  if (std::rename(NativePath(from).c_str(), target.c_str()) != 0) return false;
  fs_internal::StepReached(FileStep::kReplaced);
  // The new name is durable only once the folder that holds it is.
  const size_t slash = target.rfind('/');
  // "a.cfg" gives ".", "/a.cfg" gives "/", and "/etc/x/a.cfg" gives "/etc/x".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on false does not mean unchanged: the rename has already happened, only its
  // durability is unconfirmed.
  if (dir < 0) return false;
  const bool ok = fsync(dir) == 0;
  close(dir);
  if (ok) fs_internal::StepReached(FileStep::kSynced);
  return ok;
}

bool SetLastWriteTime(const std::string& path, int64_t unix_s) {
  struct timeval times[2] = {{static_cast<time_t>(unix_s), 0}, {static_cast<time_t>(unix_s), 0}};
  return utimes(NativePath(path).c_str(), times) == 0;
}

namespace {

FsError ErrorOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return FsError::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return FsError::kNotFound;
    case EEXIST:
      return FsError::kExists;
    case ENOTEMPTY:
      return FsError::kNotEmpty;
    default:
      return FsError::kFailed;
  }
}

// The argument is evaluated before the body, so errno here is the one left by the system call in
// the caller's expression.
FsError Result(bool ok) { return ok ? FsError::kNone : ErrorOf(errno); }

FileStat StatOf(const struct stat& st) {
  FileStat out;
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  out.is_folder = S_ISDIR(st.st_mode);
  // Looks at the owner's write bit only, not at whether the calling process may write.
  out.read_only = (st.st_mode & S_IWUSR) == 0;
  out.created_unix_s = static_cast<int64_t>(st.st_ctime);
  out.modified_unix_s = static_cast<int64_t>(st.st_mtime);
  return out;
}

}  // namespace

int FileOpen(const std::string& path, int flags, FsError* error) {
  int native = O_CLOEXEC;
  switch (flags & kFileAccessMask) {
    case kFileReadOnly: native |= O_RDONLY; break;
    case kFileWriteOnly: native |= O_WRONLY; break;
    // Takes kFileReadWrite and also the remaining mask value 3.
    default: native |= O_RDWR; break;
  }
  if (flags & kFileCreate) native |= O_CREAT;
  if (flags & kFileExclusive) native |= O_EXCL;
  if (flags & kFileTruncate) native |= O_TRUNC;
  // The process's umask still takes bits away from 0666.
  const int fd = open(NativePath(path).c_str(), native, 0666);
  if (error) *error = fd >= 0 ? FsError::kNone : ErrorOf(errno);
  if (fd < 0) return -1;
  // open accepts a folder for reading, so the type has to be checked on the descriptor.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is not a file to read or write
    close(fd);
    if (error) *error = FsError::kAccessDenied;
    return -1;
  }
  return fd;
}

bool FileClose(int fd) { return close(fd) == 0; }

int32_t FileRead(int fd, void* data, uint32_t size) {
  ssize_t n;
  do n = read(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

// Unlike WriteAll, this makes one successful write at most and may store fewer bytes than `size`;
// the caller must compare the count.
int32_t FileWrite(int fd, const void* data, uint32_t size) {
  ssize_t n;
  do n = write(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int64_t FileSeek(int fd, int64_t offset, int origin) {
  // An origin other than 1 or 2 counts from the start.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  const off_t pos = lseek(fd, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool FileStatOpen(int fd, FileStat* st) {
  struct stat native;
  if (fstat(fd, &native) != 0) return false;
  *st = StatOf(native);
  return true;
}

// Follows links, so a link reports its target's size and kind, and a broken one gives kNotFound.
// `st` is untouched on failure.
FsError PathStat(const std::string& path, FileStat* st) {
  struct stat native;
  if (stat(NativePath(path).c_str(), &native) != 0) return ErrorOf(errno);
  *st = StatOf(native);
  return FsError::kNone;
}

FsError PathAccess(const std::string& path, int mode) {
  // access judges by the real user and group ids, not the effective ones.
  const int native = mode == 4 ? R_OK : mode == 6 ? (R_OK | W_OK) : F_OK;
  return Result(access(NativePath(path).c_str(), native) == 0);
}

FsError CreateFolder(const std::string& path) {
  return Result(mkdir(NativePath(path).c_str(), 0777) == 0);
}

FsError DeleteFolder(const std::string& path) {
  if (rmdir(NativePath(path).c_str()) == 0) return FsError::kNone;
  // POSIX lets rmdir report a non-empty folder as EEXIST or ENOTEMPTY; ErrorOf alone would turn
  // the first into kExists.
  return errno == EEXIST ? FsError::kNotEmpty : ErrorOf(errno);
}

FsError DeleteFileAt(const std::string& path) {
  const std::string p = NativePath(path);
  struct stat st;
  // Gives folders one fixed error instead of whatever unlink reports for them. With lstat, a link
  // to a folder is not taken for a folder, and the link itself is removed.
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FsError::kAccessDenied;
  return Result(unlink(p.c_str()) == 0);
}

FsError RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks for the target and renames in one step, so a file created at the last moment
  // is not overwritten. A file system without this flag gives kFailed.
  return Result(renameat2(AT_FDCWD, NativePath(from).c_str(), AT_FDCWD, NativePath(to).c_str(),
                          RENAME_NOREPLACE) == 0);
}

FsError SetReadOnly(const std::string& path, bool read_only) {
  const std::string p = NativePath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return ErrorOf(errno);
  // Read-only clears all three write bits, while undoing it sets the owner's alone: 0666 becomes
  // 0444, then 0644.
  const mode_t mode = read_only ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
  // The mask drops the file type bits that st_mode also carries.
  return Result(chmod(p.c_str(), mode & 07777) == 0);
}

FsError ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  const std::string dir = WithSeparator(NativePath(folder));
  DIR* d = opendir(dir.c_str());
  if (!d) return ErrorOf(errno);
  while (dirent* e = readdir(d)) {
    const std::string path = dir + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // gone meanwhile, or a broken link
    FolderEntry entry{e->d_name, StatOf(st)};
    struct stat own;
    // The first stat described the target, so a second look at the entry itself is needed to tell
    // a link.
    entry.stat.is_link = lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    entries->push_back(std::move(entry));
  }
  closedir(d);
  return FsError::kNone;
}

// Meaningful only straight after a failed call, since later calls may overwrite errno.
uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

int RunSystemCommand(const std::string& command) { return std::system(command.c_str()); }

}  // namespace os

namespace os {

bool WriteOwnerOnlyFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode of open() applies only to a file it creates.
  bool ok = fchmod(fd, 0600) == 0;
  // Data goes in only once the mode is 0600. If narrowing fails nothing is written, but the old
  // content is already truncated.
  ok = ok && WriteAll(fd, static_cast<const uint8_t*>(data), size);
  ok = close(fd) == 0 && ok;
  return ok;
}

bool FileIsOwnerOnly(const std::string& path) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0) return false;
  // 077 covers the group and other bits: 0600 and 0400 pass, 0640 does not.
  return (st.st_mode & 077) == 0;
}

}  // namespace os
