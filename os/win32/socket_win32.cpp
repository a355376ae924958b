#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>

#include "os/socket.h"

namespace os {
namespace {

bool EnsureWinsock() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

// True when `s` has something to read (a connection, for a listening socket) within `timeout_ms`,
// or when it was closed meanwhile (select then fails).
bool SelectRead(SOCKET s, uint32_t timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>((timeout_ms % 1000) * 1000)};
  return select(0, &set, nullptr, nullptr, &tv) != 0;
}

// Winsock's shutdown() does not end a recv already blocked in another thread (nor does Wine's),
// so a receive waits on its own overlapped read together with a stop event that Shutdown() sets.
class WinStream : public TcpStream {
 public:
  explicit WinStream(SOCKET s) : s_(s), stop_(WSACreateEvent()), read_done_(WSACreateEvent()) {
    BOOL one = TRUE;
    setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  ~WinStream() override {
    Shutdown();
    closesocket(s_);
    if (read_done_ != WSA_INVALID_EVENT) WSACloseEvent(read_done_);
    if (stop_ != WSA_INVALID_EVENT) WSACloseEvent(stop_);
  }
  bool SendAll(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
      const int n = send(s_, p, chunk, 0);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // One thread receives at a time (the overlapped read and its event are per stream).
  bool ReceiveAll(void* data, size_t size) override {
    if (stop_ == WSA_INVALID_EVENT || read_done_ == WSA_INVALID_EVENT) return false;
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const DWORD n = ReceiveChunk(p, size > 65536 ? 65536 : static_cast<ULONG>(size));
      if (n == 0) return false;
      p += n;
      size -= n;
    }
    return true;
  }
  size_t ReceiveSome(void* data, size_t size) override {
    if (stop_ == WSA_INVALID_EVENT || read_done_ == WSA_INVALID_EVENT || size == 0) return 0;
    return ReceiveChunk(static_cast<char*>(data), size > 65536 ? 65536 : static_cast<ULONG>(size));
  }
  void Shutdown() override {
    stopped_ = true;
    if (stop_ != WSA_INVALID_EVENT) WSASetEvent(stop_);
    shutdown(s_, SD_BOTH);
  }
  void ShutdownSend() override { shutdown(s_, SD_SEND); }
  bool WaitReadable(uint32_t timeout_ms) override {
    if (stop_ == WSA_INVALID_EVENT || stopped_) return true;
    return SelectRead(s_, timeout_ms);
  }

 private:
  // Bytes received, 0 on end of stream, error or Shutdown().
  DWORD ReceiveChunk(char* p, ULONG chunk) {
    // The flag spares a look at the event, a system call each (under Wine, a round trip to its
    // server) on the path of every receive.
    if (stopped_) return 0;
    WSABUF buf{chunk, p};
    WSAOVERLAPPED ov{};
    ov.hEvent = read_done_;
    WSAResetEvent(read_done_);
    DWORD got = 0, flags = 0;
    if (WSARecv(s_, &buf, 1, &got, &flags, &ov, nullptr) == 0) return got;
    if (WSAGetLastError() != WSA_IO_PENDING) return 0;
    const HANDLE waits[2] = {stop_, read_done_};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) {
      // The buffer stays in use until the cancelled read has completed.
      CancelIoEx(reinterpret_cast<HANDLE>(s_), &ov);
      WSAGetOverlappedResult(s_, &ov, &got, TRUE, &flags);
      return 0;
    }
    return WSAGetOverlappedResult(s_, &ov, &got, FALSE, &flags) ? got : 0;
  }

  SOCKET s_;
  WSAEVENT stop_;
  WSAEVENT read_done_;
  std::atomic<bool> stopped_{false};  // Shutdown() was called (stop_ is set too)
};

class WinListener : public TcpListener {
 public:
  WinListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~WinListener() override { Close(); }
  uint16_t Port() const override { return port_; }
  std::unique_ptr<TcpStream> Accept() override {
    if (closed_) return nullptr;
    const SOCKET c = accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return nullptr;
    if (closed_) {
      closesocket(c);
      return nullptr;
    }
    return std::make_unique<WinStream>(c);
  }
  // Select ends with an error when Close() closes the socket under it; Accept() then sees closed_.
  std::unique_ptr<TcpStream> Accept(uint32_t timeout_ms) override {
    if (closed_) return nullptr;
    // A wait longer than select's own step is cut in steps so that a Close() that raced the
    // select's start is seen within one step.
    constexpr uint32_t kStepMs = 200;
    for (uint32_t waited = 0;;) {
      const uint32_t step = timeout_ms - waited < kStepMs ? timeout_ms - waited : kStepMs;
      if (SelectRead(s_, step)) return Accept();
      if (closed_) return nullptr;
      waited += step;
      if (waited >= timeout_ms) return nullptr;
    }
  }
  // Winsock has no shutdown for a listening socket; closing it is what wakes a blocked accept.
  void Close() override {
    if (!closed_.exchange(true)) closesocket(s_);
  }

 private:
  SOCKET s_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port) {
  if (!EnsureWinsock()) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return nullptr;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinStream>(s);
}

// Windows builds reach an H4 peer only through a TCP bridge.
std::unique_ptr<TcpStream> UnixConnect(const std::string&) { return nullptr; }

std::unique_ptr<TcpListener> TcpListen(uint16_t port) {
  if (!EnsureWinsock()) return nullptr;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinListener>(s, ntohs(addr.sin_port));
}

}  // namespace os
