// The lock is an flock() on the open file: it belongs to this open file description, so a second
// open, even in the same process, is refused while the first holds it.
#include "os/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace os {
namespace {

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

class NativeExclusiveFile : public ExclusiveFile {
 public:
  explicit NativeExclusiveFile(int fd) : fd_(fd) {}
  ~NativeExclusiveFile() override { Close(); }

  bool Write(const std::string& data) override {
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fsync(fd_) == 0 || errno == EINVAL;
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);  // also drops the lock
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

}  // namespace

ExclusiveFile::Result ExclusiveFile::Open(const std::string& path,
                                          std::unique_ptr<ExclusiveFile>& out, uint32_t* error) {
  out.reset();
  const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return errno == EACCES ? Result::kHeldByOther : Result::kError;
  }
  // Truncate only once the lock is ours, so that a refused second writer leaves the holder's text.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (error) *error = static_cast<uint32_t>(e);
    return e == EWOULDBLOCK ? Result::kHeldByOther : Result::kError;
  }
  if (ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    if (error) *error = static_cast<uint32_t>(e);
    return Result::kError;
  }
  if (error) *error = 0;
  out = std::make_unique<NativeExclusiveFile>(fd);
  return Result::kAcquired;
}

ExclusiveFile::Probe ExclusiveFile::Look(const std::string& path, std::string* holder_text,
                                         uint32_t* error) {
  holder_text->clear();
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return errno == ENOENT ? Probe::kFree : Probe::kError;
  }
  // A shared lock is refused while the holder has its exclusive one.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::close(fd);
    if (error) *error = 0;
    return Probe::kFree;
  }
  const int e = errno;
  if (e != EWOULDBLOCK) {
    ::close(fd);
    if (error) *error = static_cast<uint32_t>(e);
    return Probe::kError;
  }
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && holder_text->size() < kMaxHolderText) {
    holder_text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (error) *error = 0;
  return Probe::kHeld;
}

}  // namespace os
