// The H4 driver stand-in. A reader thread splits the peer's H4 stream into the three read queues;
// writes go straight to the stream, except vendor commands, which the simulated controller's
// vendor answers handle in place of the firmware.
#include "sim/driver_h4.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "sim/air.h"
#include "sim/controller.h"
#include "sim/driver_queue.h"
#include "sim/profile.h"
#include "sim/wire.h"

namespace sim::driver_h4 {
namespace {

constexpr uint8_t kVendorOgf = 0x3F;

class H4Driver : public os::UsbDriver {
 public:
  explicit H4Driver(std::unique_ptr<os::TcpStream> stream)
      : stream_(std::move(stream)), vendor_(air_.AddController(DefaultProfile())) {
    // Runs under the air's lock, on the thread that wrote the vendor command; never takes the
    // air's lock back, so the order is always air, then mu_.
    vendor_.SetHostSink([this](uint8_t type, const std::vector<uint8_t>& packet) {
      if (type == kH4Event) Push(events_, {packet, 0});
    });
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~H4Driver() override {
    Close();
    if (reader_.joinable()) reader_.join();
    vendor_.SetHostSink(nullptr);
  }

  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                       uint32_t out_size) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(in);
    switch (code) {
      case os::kUsbIoctlReadEvent: return Read(events_, bytes, in_size, out, out_size, false);
      case os::kUsbIoctlReadAcl: return Read(acl_, bytes, in_size, out, out_size, false);
      case os::kUsbIoctlReadSco: return Read(sco_, bytes, in_size, out, out_size, true);
      default: break;
    }
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (closed_) return {false, 0, os::kDriverErrorInvalidHandle};
    }
    switch (code) {
      case os::kUsbIoctlWriteCommand: return Write(wire::kH4Command, bytes, in_size);
      case os::kUsbIoctlWriteAcl: return Write(wire::kH4Acl, bytes, in_size);
      case os::kUsbIoctlWriteSco: return Write(wire::kH4Sco, bytes, in_size);
      case os::kUsbIoctlHardwareId: return HardwareIdAnswer(out, out_size);
      case os::kUsbIoctlStart:
      case os::kUsbIoctlStop: return {true, 0, 0};
      // The peer carries SCO in H4 packets, so there is no separate path to start or stop.
      case os::kUsbIoctlScoStart:
        return in_size >= 3 ? os::DriverResult{true, 0, 0}
                            : os::DriverResult{false, 0, os::kDriverErrorInvalidParameter};
      case os::kUsbIoctlScoStop:
        return in_size >= 2 ? os::DriverResult{true, 0, 0}
                            : os::DriverResult{false, 0, os::kDriverErrorInvalidParameter};
      default: return {false, 0, os::kDriverErrorNotSupported};
    }
  }

  void Close() override {
    {
      std::lock_guard<os::Mutex> g(mu_);
      lost_ = false;
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    stream_->Shutdown();
  }

 private:
  using Item = QueuedPacket;

  void Push(std::deque<Item>& queue, Item item) {
    {
      std::lock_guard<os::Mutex> g(mu_);
      queue.push_back(std::move(item));
    }
    cv_.notify_all();
  }

  os::DriverResult Write(uint8_t type, const uint8_t* packet, uint32_t size) {
    if (!packet || !wire::IsWellFormed(type, packet, size)) {
      return {false, 0, os::kDriverErrorInvalidParameter};
    }
    if (type == wire::kH4Command && (packet[1] >> 2) == kVendorOgf) {
      vendor_.HostWrite(kH4Command, packet, size);
      return {true, size, 0};
    }
    std::vector<uint8_t> frame;
    frame.reserve(size + 1);
    frame.push_back(type);
    frame.insert(frame.end(), packet, packet + size);
    std::lock_guard<os::Mutex> g(send_mu_);
    if (!stream_->SendAll(frame.data(), frame.size())) {
      return {false, 0, os::kDriverErrorDeviceNotConnected};
    }
    return {true, size, 0};
  }

  static os::DriverResult HardwareIdAnswer(void* out, uint32_t out_size) {
    constexpr size_t kChars = sizeof kHardwareId / sizeof kHardwareId[0];  // with the NUL
    if (!out || out_size < kChars * 2) return {false, 0, os::kDriverErrorInsufficientBuffer};
    uint8_t* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < kChars; ++i) {
      o[2 * i] = static_cast<uint8_t>(kHardwareId[i]);
      o[2 * i + 1] = static_cast<uint8_t>(kHardwareId[i] >> 8);
    }
    return {true, static_cast<uint32_t>(kChars * 2), 0};
  }

  os::DriverResult Read(std::deque<Item>& queue, const uint8_t* in, uint32_t in_size, void* out,
                    uint32_t out_size, bool gather) {
    if (!in || in_size < 4) return {false, 0, os::kDriverErrorInvalidParameter};
    const uint32_t timeout =
        in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
    std::unique_lock<os::Mutex> lock(mu_);
    os::GetClock().WaitFor(lock, cv_, timeout, [&] { return !queue.empty() || closed_ || lost_; });
    if (closed_) return {false, 0, os::kDriverErrorInvalidHandle};
    if (queue.empty() && lost_) return {false, 0, os::kDriverErrorDeviceNotConnected};
    uint64_t taken = 0;
    return TakeQueuedPackets(queue, out, out_size, gather, &taken);
  }

  // Reader thread: one H4 packet at a time, each length-checked against its own header.
  void ReadLoop() {
    for (;;) {
      uint8_t type = 0;
      size_t header_size = 0;
      if (!stream_->ReceiveAll(&type, 1) || !wire::H4HeaderSize(type, &header_size) ||
          type == wire::kH4Command) {
        break;  // the peer left, or its stream is no longer H4
      }
      std::vector<uint8_t> packet(header_size);
      if (!stream_->ReceiveAll(packet.data(), header_size)) break;
      const size_t payload = wire::H4PayloadLength(type, packet.data());
      packet.resize(header_size + payload);
      if (payload > 0 && !stream_->ReceiveAll(packet.data() + header_size, payload)) break;
      Push(type == wire::kH4Event ? events_ : type == wire::kH4Acl ? acl_ : sco_,
           {std::move(packet), 0});
    }
    // A lost peer looks like an unplugged device: every read from now on reports it.
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (!closed_) lost_ = true;
    }
    cv_.notify_all();
  }

  std::unique_ptr<os::TcpStream> stream_;
  Air air_;
  Controller& vendor_;
  std::thread reader_;
  os::Mutex send_mu_;  // one frame at a time on the stream
  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<Item> events_, acl_, sco_;
  bool closed_ = false;
  bool lost_ = false;  // the peer ended the stream while the device was open
};

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool IsH4Setting(const std::string& setting) {
  return StartsWith(setting, kUnixPrefix) || StartsWith(setting, kTcpPrefix);
}

std::unique_ptr<os::UsbDriver> OpenOnStream(std::unique_ptr<os::TcpStream> stream) {
  if (!stream) return nullptr;
  return std::make_unique<H4Driver>(std::move(stream));
}

std::unique_ptr<os::UsbDriver> Open(const std::string& setting, int instance, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = os::kDriverErrorFileNotFound;
  if (instance != 0) return nullptr;
  std::unique_ptr<os::TcpStream> stream;
  if (StartsWith(setting, kUnixPrefix)) {
    stream = os::UnixConnect(setting.substr(std::strlen(kUnixPrefix)));
  } else if (StartsWith(setting, kTcpPrefix)) {
    const std::string target = setting.substr(std::strlen(kTcpPrefix));
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos) return nullptr;
    char* end = nullptr;
    const long port = std::strtol(target.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 0xFFFF) return nullptr;
    stream = os::TcpConnect(target.substr(0, colon), static_cast<uint16_t>(port));
  }
  if (!stream) return nullptr;
  *error = 0;
  return OpenOnStream(std::move(stream));
}

}  // namespace sim::driver_h4
