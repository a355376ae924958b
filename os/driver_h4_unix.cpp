// Unix-socket streams for the H4 backend (native builds).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/driver_h4.h"

namespace os::driver_h4 {
namespace {

// Owns the connected descriptor from construction and closes it when destroyed.
class UnixStream : public TcpStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override {
    Shutdown();
    close(fd_);
  }
  bool SendAll(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // A send may take only part of the data, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
      // the process.
      const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool ReceiveAll(void* data, size_t size) override {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = recv(fd_, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the peer closed the stream. On false, the buffer may already hold the first part
      // of the data.
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void Shutdown() override { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TcpStream> UnixConnect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address supplies; a longer
  // one is refused rather than cut short.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<UnixStream>(fd);
}

}  // namespace os::driver_h4
