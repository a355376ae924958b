#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "os/clock.h"
#include "os/socket.h"
#include "os/sync.h"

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

// Loopback connections whose two ends are both in this process, so that a thread taking part in
// the process clock can wait for them on that clock: time moves only while every such thread waits,
// so a wait for a socket must end, on the clock, when the other end acts. Each end is known by its
// (local port, remote port); whoever acts counts what it did for the other end before the system
// call (bytes sent, a connection, the end of the stream) and wakes the waiters, and a waiter that
// finds something counted waits for the socket itself, holding time, until it has arrived.
// A connection from another process is seen by such a wait only when the wait's time has passed
// (or at its next look): a clock that is not the real one has no time for outside peers.
struct LocalEnd {
  size_t bytes = 0;    // sent to this end, not yet received
  bool ended = false;  // the other end shut down or closed, or this end was shut down
};
struct LocalConnections {
  os::Mutex mu;
  os::CondVar cv;
  std::map<std::pair<uint16_t, uint16_t>, LocalEnd> ends;
  std::map<uint16_t, size_t> listeners;  // port -> connections made from this process, not accepted
};
LocalConnections& Local() {
  static auto* local = new LocalConnections;  // outlives every stream, also at exit
  return *local;
}
using EndKey = std::pair<uint16_t, uint16_t>;
constexpr EndKey kNoKey{0, 0};

uint16_t PortOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                     : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return r == 0 && addr.sin_family == AF_INET ? ntohs(addr.sin_port) : 0;
}

// Waits until `counted()` holds (then for the socket itself, in real time) or `ready()` does, on
// the process clock; at most `timeout_ms` unless `forever`. False on time-out. Local().mu held.
template <typename Counted>
bool WaitOnClock(std::unique_lock<os::Mutex>& lock, int fd, bool forever, uint32_t timeout_ms, Counted counted) {
  Clock& clock = GetClock();
  const uint64_t deadline = clock.NowMs() + timeout_ms;
  for (;;) {
    if (counted()) {
      lock.unlock();
      PollIn(fd, static_cast<uint32_t>(-1));
      lock.lock();
      return true;
    }
    if (PollIn(fd, 0)) return true;
    if (forever) {
      clock.Wait(lock, Local().cv, counted);
    } else {
      const uint64_t now = clock.NowMs();
      if (now >= deadline) return false;
      clock.WaitFor(lock, Local().cv, static_cast<uint32_t>(deadline - now), counted);
    }
  }
}

bool ClockedCaller() { return GetClock().CallerTakesPart(); }

class PosixStream : public TcpStream {
 public:
  // `key` is this end's (local, remote) port pair when the other end is in this process.
  PosixStream(int fd, bool tcp, EndKey key = kNoKey) : fd_(fd), key_(key) {
    if (tcp) {
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~PosixStream() override {
    Shutdown();
    close(fd_);
    if (key_ != kNoKey) {
      std::lock_guard<os::Mutex> lock(Local().mu);
      Local().ends.erase(key_);
    }
  }
  bool SendAll(const void* data, size_t size) override {
    Count([size](LocalEnd& e) { e.bytes += size; }, Peer());
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Count([size](LocalEnd& e) { e.bytes -= size < e.bytes ? size : e.bytes; }, Peer());
        return false;
      }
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
      Received(static_cast<size_t>(n));
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  size_t ReceiveSome(void* data, size_t size) override {
    if (key_ != kNoKey && ClockedCaller()) WaitReadable(0, true);
    for (;;) {
      const ssize_t n = recv(fd_, data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) Received(static_cast<size_t>(n));
      return n < 0 ? 0 : static_cast<size_t>(n);
    }
  }
  void Shutdown() override {
    Count([](LocalEnd& e) { e.ended = true; }, Peer());
    Count([](LocalEnd& e) { e.ended = true; }, key_);
    shutdown(fd_, SHUT_RDWR);
  }
  void ShutdownSend() override {
    Count([](LocalEnd& e) { e.ended = true; }, Peer());
    shutdown(fd_, SHUT_WR);
  }
  bool WaitReadable(uint32_t timeout_ms) override { return WaitReadable(timeout_ms, false); }

 private:
  EndKey Peer() const { return key_ == kNoKey ? kNoKey : EndKey{key_.second, key_.first}; }
  // Applies `change` to the end `key` (when it is known here) and wakes the waiters.
  template <typename Change>
  static void Count(Change change, EndKey key) {
    if (key == kNoKey) return;
    std::lock_guard<os::Mutex> lock(Local().mu);
    auto it = Local().ends.find(key);
    if (it == Local().ends.end()) return;
    change(it->second);
    GetClock().Wake(Local().cv);
  }
  void Received(size_t n) {
    Count([n](LocalEnd& e) { e.bytes -= n < e.bytes ? n : e.bytes; }, key_);
  }
  bool WaitReadable(uint32_t timeout_ms, bool forever) {
    if (key_ == kNoKey || !ClockedCaller()) {
      return forever ? true : PollIn(fd_, timeout_ms);
    }
    std::unique_lock<os::Mutex> lock(Local().mu);
    const EndKey key = key_;
    return WaitOnClock(lock, fd_, forever, timeout_ms, [key] {
      auto it = Local().ends.find(key);
      return it == Local().ends.end() || it->second.ended || it->second.bytes > 0;
    });
  }

  int fd_;
  EndKey key_;
};

class PosixListener : public TcpListener {
 public:
  PosixListener(int fd, uint16_t port) : fd_(fd), port_(port) {
    std::lock_guard<os::Mutex> lock(Local().mu);
    Local().listeners[port_] = 0;
  }
  ~PosixListener() override {
    Close();
    close(fd_);
    std::lock_guard<os::Mutex> lock(Local().mu);
    Local().listeners.erase(port_);
  }
  uint16_t Port() const override { return port_; }
  std::unique_ptr<TcpStream> Accept() override {
    if (ClockedCaller() && !WaitOnClock(0, true)) return nullptr;
    return AcceptNow();
  }
  // A shut-down listening socket reads as ready, so a waiting Accept(timeout) ends at once.
  std::unique_ptr<TcpStream> Accept(uint32_t timeout_ms) override {
    if (closed_) return nullptr;
    if (ClockedCaller() ? !WaitOnClock(timeout_ms, false) : !PollIn(fd_, timeout_ms)) return nullptr;
    return AcceptNow();
  }
  void Close() override {
    if (closed_.exchange(true)) return;
    std::lock_guard<os::Mutex> lock(Local().mu);
    shutdown(fd_, SHUT_RDWR);
    GetClock().Wake(Local().cv);
  }

 private:
  bool WaitOnClock(uint32_t timeout_ms, bool forever) {
    std::unique_lock<os::Mutex> lock(Local().mu);
    return os::WaitOnClock(lock, fd_, forever, timeout_ms, [this] {
      auto it = Local().listeners.find(port_);
      return closed_ || (it != Local().listeners.end() && it->second > 0);
    });
  }
  std::unique_ptr<TcpStream> AcceptNow() {
    for (;;) {
      if (closed_) return nullptr;
      const int fd = accept(fd_, nullptr, nullptr);
      if (fd >= 0) {
        if (closed_) {
          close(fd);
          return nullptr;
        }
        // A connection from this process: its end was made known when it connected.
        const EndKey key{port_, PortOf(fd, true)};
        std::lock_guard<os::Mutex> lock(Local().mu);
        if (Local().ends.count(key) == 0) return std::make_unique<PosixStream>(fd, true);
        size_t& waiting = Local().listeners[port_];
        if (waiting > 0) --waiting;
        return std::make_unique<PosixStream>(fd, true, key);
      }
      if (errno != EINTR) return nullptr;
    }
  }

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
  // A listener of this process: the connection is counted, and both of its ends made known (the
  // local port taken first), before it is made, so the accept finds them whatever runs first.
  LocalConnections& local = Local();
  std::unique_lock<os::Mutex> lock(local.mu);
  const bool here = ntohl(addr.sin_addr.s_addr) == INADDR_LOOPBACK && local.listeners.count(port) != 0;
  EndKey key = kNoKey;
  if (here) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
      close(fd);
      return nullptr;
    }
    key = EndKey{PortOf(fd, false), port};
    local.ends[key] = LocalEnd{};
    local.ends[EndKey{port, key.first}] = LocalEnd{};
    ++local.listeners[port];
    GetClock().Wake(local.cv);
  }
  lock.unlock();
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected) {
    close(fd);
    if (here) {
      lock.lock();
      local.ends.erase(key);
      local.ends.erase(EndKey{port, key.first});
      auto it = local.listeners.find(port);
      if (it != local.listeners.end() && it->second > 0) --it->second;
    }
    return nullptr;
  }
  return std::make_unique<PosixStream>(fd, true, key);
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
