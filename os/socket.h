// Loopback TCP streams: the simulated controller link and the serial-port bridge's two ports.
// Blocking connect, listen, accept (also with a time-out), send-all, receive-exactly,
// receive-what-is-there and a bounded wait for something to receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

class TcpStream {
 public:
  virtual ~TcpStream() = default;
  // Sends every byte or fails (peer gone).
  virtual bool SendAll(const void* data, size_t size) = 0;
  // Receives exactly `size` bytes; false when the peer closed or the stream was shut down.
  virtual bool ReceiveAll(void* data, size_t size) = 0;
  // Receives what has arrived, at most `size` bytes, blocking only until something has: the count,
  // or 0 once the stream has ended (peer closed, Shutdown(), or an error).
  virtual size_t ReceiveSome(void* data, size_t size) = 0;
  // Ends both directions; a thread blocked in ReceiveAll returns false.
  virtual void Shutdown() = 0;
  // Ends the sending direction only: the peer reads the end of the stream, and this side still
  // receives until the peer closes too.
  virtual void ShutdownSend() = 0;
  // Waits at most `timeout_ms` (real time) for something to receive (or the end of the stream):
  // true when a receive would not block. Streams without a way to wait say true at once.
  virtual bool WaitReadable(uint32_t timeout_ms) {
    (void)timeout_ms;
    return true;
  }
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  virtual uint16_t Port() const = 0;
  // Blocks for the next connection; nullptr once Close() was called.
  virtual std::unique_ptr<TcpStream> Accept() = 0;
  // The next connection within `timeout_ms` (real time); nullptr on time-out, or at once when
  // Close() was called (before or during the wait).
  virtual std::unique_ptr<TcpStream> Accept(uint32_t timeout_ms) = 0;
  virtual void Close() = 0;
};

// Connects to `host` (a numeric IPv4 address such as "127.0.0.1") on `port`.
std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port);
// Listens on 127.0.0.1; port 0 picks a free one (see Port()).
std::unique_ptr<TcpListener> TcpListen(uint16_t port);
// Connects to a Unix-domain stream socket at `path`; Windows builds have none and return nullptr.
std::unique_ptr<TcpStream> UnixConnect(const std::string& path);

}  // namespace os
