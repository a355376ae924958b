/*
 * Carries H4 packets between a byte stream and a driver. In a server one thread turns the client's
 * bytes into driver writes, two poll the driver for events and ACL data and queue them under mu_,
 * and a fourth alone writes that queue out. The TCP service listens once per hub controller and
 * pairs an accepted client with the driver it opens. A server whose client left stays listed until
 * a later accept on any port, or the service's end, destroys it.
 */
#include "sim/h4_server.h"

#include <chrono>

#include "os/sync.h"
#include "sim/hub.h"
#include "sim/wire.h"

namespace sim {
namespace {

// Driver reads end this often to see whether the service stops.
constexpr uint32_t kReadSliceMs = 100;
// How long the batched delivery gathers packets before it writes.
constexpr auto kBatchWindow = std::chrono::milliseconds(3);
// The longest ACL packet: 4 header bytes plus the maximum of a 16-bit length, 65539 bytes; the
// type byte is kept apart.
constexpr uint32_t kMaxPacket = 4 + 0xFFFF;

}  // namespace

H4StreamServer::H4StreamServer(std::unique_ptr<os::UsbDriver> driver, std::unique_ptr<os::TcpStream> stream,
                               H4Delivery delivery)
    : driver_(std::move(driver)), stream_(std::move(stream)), delivery_(delivery) {
  driver_->Start();
  threads_.emplace_back([this] { FromHost(); });
  threads_.emplace_back([this] { ToHost(os::kUsbIoctlReadEvent, wire::kH4Event); });
  threads_.emplace_back([this] { ToHost(os::kUsbIoctlReadAcl, wire::kH4Acl); });
  threads_.emplace_back([this] { Writer(); });
}

H4StreamServer::~H4StreamServer() { Stop(); }

void H4StreamServer::Stop() {
  {
    // Set under mu_ so that the writer cannot test stop_, miss the notify below and then sleep for
    // good.
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Frees a thread blocked on the stream; the driver readers notice stop_ when their read slice
  // ends. The driver is closed only after the joins, so no thread here uses it closed.
  stream_->Shutdown();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  driver_->Close();
}

// The host's packets, framed by their own headers, to the controller.
void H4StreamServer::FromHost() {
  std::vector<uint8_t> packet(kMaxPacket);
  while (!stop_) {
    uint8_t type = 0;
    size_t header = 0;
    if (!stream_->ReceiveAll(&type, 1)) break;
    // H4 has no marker to find the next packet by, so an unknown type ends the connection; events
    // only travel towards the host.
    if (!wire::H4HeaderSize(type, &header) || type == wire::kH4Event) break;
    if (!stream_->ReceiveAll(packet.data(), header)) break;
    const size_t payload = wire::H4PayloadLength(type, packet.data());
    if (header + payload > packet.size() || !stream_->ReceiveAll(packet.data() + header, payload)) break;
    const uint32_t size = static_cast<uint32_t>(header + payload);
    switch (type) {
      case wire::kH4Command: driver_->WriteCommand(packet.data(), size); break;
      case wire::kH4Acl: driver_->WriteAcl(packet.data(), size); break;
      default: driver_->WriteSco(packet.data(), size); break;
    }
  }
  ended_ = true;
}

void H4StreamServer::ToHost(uint32_t read_code, uint8_t type) {
  std::vector<uint8_t> buf(kMaxPacket);
  while (!stop_) {
    // Little-endian milliseconds; the slice must stay below 256, since the cast would turn 300
    // into 44.
    const uint8_t timeout[4] = {static_cast<uint8_t>(kReadSliceMs), 0, 0, 0};
    const os::DriverResult r = driver_->Control(read_code, timeout, sizeof timeout, buf.data(),
                                                static_cast<uint32_t>(buf.size()));
    if (!r.ok) break;
    if (r.bytes == 0) continue;
    std::vector<uint8_t> h4;
    h4.reserve(r.bytes + 1);
    h4.push_back(type);
    h4.insert(h4.end(), buf.begin(), buf.begin() + r.bytes);
    {
      std::lock_guard<os::Mutex> lock(mu_);
      out_.push_back(std::move(h4));
    }
    cv_.notify_all();
  }
}

// One writer keeps the packets whole and in order on the stream, whatever the delivery.
void H4StreamServer::Writer() {
  for (;;) {
    std::deque<std::vector<uint8_t>> batch;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !out_.empty(); });
      if (stop_) return;
      // New packets do not end this wait, only stop_ does; it releases mu_ meanwhile, so the
      // readers can add to the batch for the full 3 ms.
      if (delivery_ == H4Delivery::kBatched) cv_.wait_for(lock, kBatchWindow, [&] { return stop_.load(); });
      batch.swap(out_);
    }
    bool ok = true;
    if (delivery_ == H4Delivery::kBatched) {
      std::vector<uint8_t> all;
      for (const auto& p : batch) all.insert(all.end(), p.begin(), p.end());
      ok = stream_->SendAll(all.data(), all.size());
    } else {
      for (const auto& p : batch) {
        if (delivery_ == H4Delivery::kEveryByte) {
          for (size_t i = 0; ok && i < p.size(); ++i) ok = stream_->SendAll(&p[i], 1);
        } else {
          ok = stream_->SendAll(p.data(), p.size());
        }
        if (!ok) break;
      }
    }
    if (!ok) {
      ended_ = true;
      return;
    }
  }
}

H4TcpService::H4TcpService(Hub& hub, H4Delivery delivery) : hub_(hub), delivery_(delivery) {
  // Every listener exists before the first accept thread reads the list: a later push_back may
  // move the list under a running thread.
  for (int n = 0; n < hub_.controller_count(); ++n) listeners_.push_back(os::TcpListen(0));
  for (int n = 0; n < hub_.controller_count(); ++n) {
    if (listeners_[n]) threads_.emplace_back([this, n] { Accept(n); });
  }
}

H4TcpService::~H4TcpService() {
  for (auto& l : listeners_) {
    if (l) l->Close();
  }
  // Joined before mu_ is taken, since an accept thread may still need it to add a server; after
  // the joins the list can no longer grow.
  for (std::thread& t : threads_) t.join();
  std::lock_guard<os::Mutex> lock(mu_);
  servers_.clear();
}

uint16_t H4TcpService::port(int n) const {
  return n >= 0 && n < static_cast<int>(listeners_.size()) && listeners_[n] ? listeners_[n]->Port() : 0;
}

void H4TcpService::Accept(int n) {
  while (std::unique_ptr<os::TcpStream> stream = listeners_[n]->Accept()) {
    {
      // A client that left gives its controller back.
      std::lock_guard<os::Mutex> lock(mu_);
      // Has to precede the open below, because an ended server holds its driver until destroyed.
      // Destroying it joins its threads with mu_ held, which can last a read slice.
      std::erase_if(servers_, [](const std::unique_ptr<H4StreamServer>& s) { return s->ended(); });
    }
    uint32_t error = 0;
    std::unique_ptr<os::UsbDriver> driver = hub_.Open(n, &error);
    if (!driver) continue;  // held by another client: the connection closes
    std::lock_guard<os::Mutex> lock(mu_);
    servers_.push_back(std::make_unique<H4StreamServer>(std::move(driver), std::move(stream), delivery_));
  }
}

}  // namespace sim
