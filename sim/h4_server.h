// H4 byte-stream service of a simulated controller: the controller as a UART would carry it, for
// the stack's COM-port and serial transports. A stream (a loopback TCP connection, natively also a
// pty) carries H4 packets both ways; the controller behind it is a driver instance of the hub.
//
// Delivery faults show that the host frames a byte stream, not writes: every packet to the host can
// be split at every byte boundary, or several packets can go in one write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/driver.h"
#include "os/socket.h"
#include "os/sync.h"

namespace sim {

enum class H4Delivery {
  kPacket,      // one write per packet
  kEveryByte,   // one write per byte
  kBatched,     // packets gathered over a few milliseconds, several per write
};

class H4StreamServer {
 public:
  H4StreamServer(std::unique_ptr<os::UsbDriver> driver, std::unique_ptr<os::TcpStream> stream,
                 H4Delivery delivery = H4Delivery::kPacket);
  ~H4StreamServer();
  H4StreamServer(const H4StreamServer&) = delete;
  H4StreamServer& operator=(const H4StreamServer&) = delete;

  // The host side closed the stream, or sent something that is not H4.
  bool ended() const { return ended_.load(); }
  // Ends the service: the threads stop and the driver instance is closed.
  void Stop();

 private:
  void FromHost();
  void ToHost(uint32_t read_code, uint8_t type);
  void Writer();

  std::unique_ptr<os::UsbDriver> driver_;
  std::unique_ptr<os::TcpStream> stream_;
  const H4Delivery delivery_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<std::vector<uint8_t>> out_;  // H4 packets for the host
  std::vector<std::thread> threads_;
};

// Serves controller instances of a hub as H4 on loopback TCP: one listener per controller, one
// connection at a time each (corvane-sim --h4).
class Hub;

class H4TcpService {
 public:
  H4TcpService(Hub& hub, H4Delivery delivery);
  ~H4TcpService();
  // The port of controller n's listener.
  uint16_t port(int n) const;

 private:
  void Accept(int n);

  Hub& hub_;
  H4Delivery delivery_;
  std::vector<std::unique_ptr<os::TcpListener>> listeners_;
  std::vector<std::thread> threads_;
  os::Mutex mu_;
  std::vector<std::unique_ptr<H4StreamServer>> servers_;
};

}  // namespace sim
