#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "os/socket.h"

namespace os {
namespace {

// True when `fd` has something to read (or has ended) within `timeout_ms`.
bool PollIn(int fd, uint32_t timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, static_cast<int>(timeout_ms));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

class PosixStream : public TcpStream {
 public:
  PosixStream(int fd, bool tcp) : fd_(fd) {
    if (tcp) {
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~PosixStream() override {
    Shutdown();
    close(fd_);
  }
  bool SendAll(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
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
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  size_t ReceiveSome(void* data, size_t size) override {
    for (;;) {
      const ssize_t n = recv(fd_, data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? 0 : static_cast<size_t>(n);
    }
  }
  void Shutdown() override { shutdown(fd_, SHUT_RDWR); }
  void ShutdownSend() override { shutdown(fd_, SHUT_WR); }
  bool WaitReadable(uint32_t timeout_ms) override { return PollIn(fd_, timeout_ms); }

 private:
  int fd_;
};

class PosixListener : public TcpListener {
 public:
  PosixListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~PosixListener() override {
    Close();
    close(fd_);
  }
  uint16_t Port() const override { return port_; }
  std::unique_ptr<TcpStream> Accept() override {
    for (;;) {
      if (closed_) return nullptr;
      const int fd = accept(fd_, nullptr, nullptr);
      if (fd >= 0) {
        if (closed_) {
          close(fd);
          return nullptr;
        }
        return std::make_unique<PosixStream>(fd, true);
      }
      if (errno != EINTR) return nullptr;
    }
  }
  // A shut-down listening socket reads as ready, so a waiting Accept(timeout) ends at once.
  std::unique_ptr<TcpStream> Accept(uint32_t timeout_ms) override {
    if (closed_ || !PollIn(fd_, timeout_ms)) return nullptr;
    return Accept();
  }
  void Close() override {
    if (!closed_.exchange(true)) shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return nullptr;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixStream>(fd, true);
}

std::unique_ptr<TcpStream> UnixConnect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixStream>(fd, false);
}

std::unique_ptr<TcpListener> TcpListen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixListener>(fd, ntohs(addr.sin_port));
}

}  // namespace os
