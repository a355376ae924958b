// The hub's driver backend over loopback TCP. One connection per opened device. A reader thread
// sorts what the hub sends: packets into the three read queues, replies to the one request in
// flight, and time ticks into the process clock. On hub time the H4 writes go unanswered (the hub
// serves them in stream order and their outcome is known here), and an idle report goes out only
// when the hub can use it: when it covers everything received so far. The hub keeps ACL data off
// the air until every process is idle or this one sends something else, so an ACL write waits
// here for the next message and goes out in the same write: the hub wakes once for a process's
// data and its idle report.
#include "sim/hub_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "os/clock.h"
#include "os/sync.h"
#include "sim/driver_queue.h"
#include "sim/wire.h"

namespace sim {
namespace {

using wire::Message;

// How long Close() waits for the hub to let the instance go.
constexpr auto kHubCloseLimit = std::chrono::seconds(10);
// ACL writes held for the next message beyond this many bytes go out at once.
constexpr size_t kHeldOutLimit = 64 * 1024;

class SocketDriver;

// Every open simulated device of this process, for the idle reports.
os::Mutex g_live_mu;
std::set<SocketDriver*> g_live;

os::Mutex g_tick_mu;
std::function<void(uint64_t)> g_tick_listener;

void NotifyTick(uint64_t now) {
  std::function<void(uint64_t)> listener;
  {
    std::lock_guard<os::Mutex> g(g_tick_mu);
    listener = g_tick_listener;
  }
  if (listener) listener(now);
}

class SocketDriver : public os::UsbDriver {
 public:
  explicit SocketDriver(std::unique_ptr<os::TcpStream> stream) : stream_(std::move(stream)) {}

  ~SocketDriver() override {
    Close();
    if (reader_.joinable()) reader_.join();
  }

  // Sends the open request and waits for its answer; starts the reader on success.
  bool Handshake(int instance, uint32_t* error) {
    std::vector<uint8_t> body;
    wire::PutU32(body, static_cast<uint32_t>(instance));
    wire::PutU32(body, wire::kOpenUnansweredWrites);
    Message reply;
    if (!wire::Send(*stream_, wire::kOpen, body.data(), body.size()) ||
        !wire::Receive(*stream_, &reply) || reply.kind != wire::kOpenReply) {
      *error = os::kDriverErrorFileNotFound;
      return false;
    }
    size_t pos = 0;
    uint32_t status = 0;
    if (!wire::GetU32(reply.body, &pos, &status)) status = os::kDriverErrorFileNotFound;
    if (status != 0) {
      *error = status;
      return false;
    }
    uint32_t granted = 0, short_write = 0;
    if (wire::GetU32(reply.body, &pos, &granted) && wire::GetU32(reply.body, &pos, &short_write)) {
      unanswered_writes_ = (granted & wire::kOpenUnansweredWrites) != 0;
      short_write_ = short_write;
    }
    reader_ = std::thread([this] { ReadLoop(); });
    std::lock_guard<os::Mutex> g(g_live_mu);
    g_live.insert(this);
    return true;
  }

  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                       uint32_t out_size) override {
    switch (code) {
      case os::kUsbIoctlReadEvent: return Read(events_, in, in_size, out, out_size, false);
      case os::kUsbIoctlReadAcl: return Read(acl_, in, in_size, out, out_size, false);
      case os::kUsbIoctlReadSco: return Read(sco_, in, in_size, out, out_size, true);
      default: break;
    }
    std::lock_guard<os::Mutex> request(request_mu_);
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (closed_) return {false, 0, EndError()};
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(in);
    uint8_t h4 = 0;
    if (code == os::kUsbIoctlWriteCommand) h4 = wire::kH4Command;
    if (code == os::kUsbIoctlWriteAcl) h4 = wire::kH4Acl;
    if (code == os::kUsbIoctlWriteSco) h4 = wire::kH4Sco;
    bool sent;
    uint8_t expect;
    if (h4 != 0 && bytes && unanswered_writes_ && wire::IsWellFormed(h4, bytes, in_size)) {
      // The hub takes what its short-write fault leaves, as its answer would have said.
      std::lock_guard<os::Mutex> g(report_mu_);
      // The hub counts the process busy from this write on: the next idle report must go out.
      idle_on_wire_ = false;
      const bool sent = h4 == wire::kH4Acl ? HoldLocked(h4, bytes, in_size) : SendLocked(h4, bytes, in_size);
      if (!sent) return {false, 0, os::kDriverErrorDeviceNotConnected};
      const uint32_t cut = short_write_.load();
      return {true, cut >= in_size ? 0 : in_size - cut, 0};
    }
    {
      std::lock_guard<os::Mutex> g(report_mu_);
      idle_on_wire_ = false;  // as for a write above
      if (h4 != 0 && bytes && wire::IsWellFormed(h4, bytes, in_size)) {
        sent = SendLocked(h4, bytes, in_size);
        expect = wire::kWriteReply;
      } else {
        // Anything that is not one well-formed packet goes as a control, so the H4 stream stays in
        // step and the simulated driver decides what it makes of it.
        std::vector<uint8_t> body;
        wire::PutU32(body, code);
        if (bytes) body.insert(body.end(), bytes, bytes + in_size);
        sent = SendLocked(wire::kControl, body.data(), body.size());
        expect = wire::kControlReply;
      }
    }
    if (!sent) return {false, 0, os::kDriverErrorDeviceNotConnected};
    std::unique_lock<os::Mutex> lock(mu_);
    cv_.wait(lock, [&] { return reply_.has_value() || closed_; });
    if (!reply_) return {false, 0, EndError()};
    Message reply = std::move(*reply_);
    reply_.reset();
    lock.unlock();
    return DecodeReply(reply, expect, out, out_size);
  }

  // Returns once the hub has let the instance go, so that an open right after it (the next start
  // of a service) finds the instance free: the hub reads the end of our stream, detaches the
  // instance and then closes its side, which ends the reader.
  void Close() override {
    {
      std::lock_guard<os::Mutex> g(g_live_mu);
      g_live.erase(this);
    }
    {
      std::lock_guard<os::Mutex> g(mu_);
      lost_ = false;  // from now on every call fails as on a closed handle
      if (closed_) return;
      closed_ = true;
      WakeAllLocked();
    }
    if (!reader_.joinable()) {
      stream_->Shutdown();
      return;
    }
    FlushHeld();
    stream_->ShutdownSend();
    std::unique_lock<os::Mutex> lock(mu_);
    // A hub that never answers must not hold the stop of the stack; after this the stream is cut.
    cv_.wait_for(lock, kHubCloseLimit, [&] { return reader_done_; });
    lock.unlock();
    stream_->Shutdown();
  }

  void ReportIdle(uint64_t next_deadline) {
    std::lock_guard<os::Mutex> g(report_mu_);
    idle_sent_ = true;
    idle_deadline_ = next_deadline;
    UpdateHubLocked();
  }
  std::string State() {
    std::lock_guard<os::Mutex> g(report_mu_);
    return std::string(idle_sent_ ? "idle" : "busy") + " reported, took in " + std::to_string(consumed_.load()) +
           " of " + std::to_string(received_) + " received, read but not taken in: events " +
           std::to_string(handed_events_.load()) + ", ACL " + std::to_string(handed_acl_.load()) + ", SCO " +
           std::to_string(handed_sco_.load());
  }
  void ReportBusy() {
    std::lock_guard<os::Mutex> g(report_mu_);
    idle_sent_ = false;
    UpdateHubLocked();
  }

 private:
  using Item = QueuedPacket;

  // Sends one message after the ACL writes held for the next one, in one write.
  bool SendLocked(uint8_t kind, const uint8_t* body, size_t size) {
    std::lock_guard<os::Mutex> g(send_mu_);
    if (held_out_.empty()) return wire::Send(*stream_, kind, body, size);
    return wire::Frame(held_out_, kind, body, size) && SendHeld();
  }
  // An ACL write on hub time: framed now, sent with the next message. A host that writes far beyond
  // the controller's buffers before it sends anything else has them sent as they come.
  bool HoldLocked(uint8_t kind, const uint8_t* body, size_t size) {
    std::lock_guard<os::Mutex> g(send_mu_);
    if (!wire::Frame(held_out_, kind, body, size)) return false;
    return held_out_.size() < kHeldOutLimit || SendHeld();
  }
  void FlushHeld() {
    std::lock_guard<os::Mutex> g(send_mu_);
    if (!held_out_.empty()) SendHeld();
  }
  // send_mu_ held.
  bool SendHeld() {
    const bool sent = stream_->SendAll(held_out_.data(), held_out_.size());
    held_out_.clear();
    return sent;
  }

  static os::DriverResult DecodeReply(const Message& reply, uint8_t expect, void* out,
                                  uint32_t out_size) {
    if (reply.kind != expect) return {false, 0, os::kDriverErrorDeviceNotConnected};
    size_t pos = 0;
    uint32_t code = 0, error = 0, bytes = 0;
    if (expect == wire::kControlReply && !wire::GetU32(reply.body, &pos, &code)) {
      return {false, 0, os::kDriverErrorDeviceNotConnected};
    }
    if (reply.body.size() < pos + 1) return {false, 0, os::kDriverErrorDeviceNotConnected};
    const bool ok = reply.body[pos++] != 0;
    if (!wire::GetU32(reply.body, &pos, &error) || !wire::GetU32(reply.body, &pos, &bytes)) {
      return {false, 0, os::kDriverErrorDeviceNotConnected};
    }
    const size_t available = reply.body.size() - pos;
    if (ok && out && available > 0) {
      if (available > out_size) return {false, 0, os::kDriverErrorInsufficientBuffer};
      std::memcpy(out, reply.body.data() + pos, available);
      bytes = static_cast<uint32_t>(available);
    }
    return {ok, bytes, ok ? 0u : error};
  }

  // Tells the hub what it needs of this process's state, and nothing it cannot use. report_mu_
  // held. The hub moves time only on an idle report whose count covers every message it sent; so an
  // idle report that does not cover what has been received here is held back (the count's
  // catching up sends it), and a change to busy goes out only when the last idle report sent
  // covered everything received (else the hub is waiting for a newer one anyway).
  void UpdateHubLocked() {
    const uint64_t consumed = consumed_.load();
    if (idle_sent_) {
      if (consumed != received_) return;
      // Nothing on the clock before the deadline (a reader's pause after a failed read, say, would
      // be): ticks in between would wake nothing.
      uint32_t flags = 0;
      auto* clock = unanswered_writes_ ? dynamic_cast<os::VirtualClock*>(&os::GetClock()) : nullptr;
      if (clock != nullptr && clock->NextDeadline() >= idle_deadline_) flags |= wire::kIdleTickWhenDue;
      if (idle_on_wire_ && wire_consumed_ == consumed && wire_deadline_ == idle_deadline_ && wire_flags_ == flags) {
        return;
      }
      std::vector<uint8_t> body;
      wire::PutU64(body, consumed);
      wire::PutU64(body, idle_deadline_);
      wire::PutU32(body, flags);
      SendLocked(wire::kIdle, body.data(), body.size());
      idle_on_wire_ = true;
      wire_consumed_ = consumed;
      wire_deadline_ = idle_deadline_;
      wire_flags_ = flags;
      return;
    }
    if (!idle_on_wire_) return;
    idle_on_wire_ = false;
    if (wire_consumed_ == received_) SendLocked(wire::kBusy, nullptr, 0);
  }

  // A reader that comes back for more has handed what it read last to the stack, whose idle state
  // covers it from then on; only now does it count as taken in. Counted at the read itself, an
  // idle report sent between the read and the hand-over would let the hub move time while the
  // packet is still on its way. An idle report already sent is repeated with the new count.
  void Commit(std::atomic<uint64_t>& handed) {
    const uint64_t n = handed.exchange(0);
    if (n == 0) return;
    std::lock_guard<os::Mutex> g(report_mu_);
    consumed_ += n;
    UpdateHubLocked();
  }

  std::atomic<uint64_t>& HandedFor(const std::deque<Item>& queue) {
    return &queue == &acl_ ? handed_acl_ : &queue == &sco_ ? handed_sco_ : handed_events_;
  }
  // The reader waiting on `queue`, if any.
  struct Waiter {
    os::CondVar cv;
    bool waiting = false;
    uint64_t deadline = 0;  // on hub time
  };
  Waiter& WaiterFor(const std::deque<Item>& queue) {
    return &queue == &acl_ ? waiters_[1] : &queue == &sco_ ? waiters_[2] : waiters_[0];
  }
  void WakeAllLocked() {
    cv_.notify_all();
    for (Waiter& w : waiters_) w.cv.notify_all();
  }

  os::DriverResult Read(std::deque<Item>& queue, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, bool gather) {
    std::atomic<uint64_t>& handed = HandedFor(queue);
    Commit(handed);
    if (in_size < 4 || !in) return {false, 0, os::kDriverErrorInvalidParameter};
    const uint8_t* t = static_cast<const uint8_t*>(in);
    const uint32_t timeout = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
    Waiter& w = WaiterFor(queue);
    std::unique_lock<os::Mutex> lock(mu_);
    const auto ready = [&] { return !queue.empty() || closed_; };
    auto* hub_clock = unanswered_writes_ ? dynamic_cast<os::VirtualClock*>(&os::GetClock()) : nullptr;
    if (hub_clock != nullptr) {
      // On hub time the clock moves only with the ticks this connection's reader takes in: that
      // reader ends the wait when its time is up, so nothing else has to look at the clock.
      w.deadline = hub_clock->NowMs() + timeout;
      w.waiting = true;
      w.cv.wait(lock, [&] { return ready() || hub_clock->NowMs() >= w.deadline; });
      w.waiting = false;
    } else {
      os::GetClock().WaitFor(lock, w.cv, timeout, ready);
    }
    if (closed_) return {false, 0, EndError()};
    uint64_t taken = 0;
    const os::DriverResult result = TakeQueuedPackets(queue, out, out_size, gather, &taken);
    handed += taken;
    return result;
  }

  static bool IsReply(uint8_t kind) { return kind == wire::kWriteReply || kind == wire::kControlReply; }

  void ReadLoop() {
    wire::Receiver receiver(*stream_);
    std::vector<Message> messages;
    while (receiver.ReceiveAvailable(&messages)) {
      // Everything that arrived in one piece counts as received before any of it is handled: an idle
      // report made while handling its tick would not cover the packets behind the tick.
      {
        std::lock_guard<os::Mutex> g(report_mu_);
        for (const Message& m : messages) received_ += IsReply(m.kind) ? 0 : 1;
      }
      for (Message& m : messages) Take(m);
      messages.clear();
    }
    {
      std::lock_guard<os::Mutex> g(mu_);
      // The hub went away while the device was open: for the stack that is an unplugged device.
      if (!closed_) lost_ = true;
      closed_ = true;
      reader_done_ = true;
      WakeAllLocked();
    }
  }

  // Reader thread: one message from the hub.
  void Take(Message& m) {
    if (m.kind == wire::kTick) {
      size_t pos = 0;
      uint64_t now = 0;
      uint32_t short_write = 0;
      if (wire::GetU64(m.body, &pos, &now)) {
        if (auto* vc = dynamic_cast<os::VirtualClock*>(&os::GetClock())) {
          const uint64_t mine = vc->NowMs();
          if (now > mine) vc->Advance(now - mine);
          std::lock_guard<os::Mutex> g(mu_);
          for (Waiter& w : waiters_) {
            if (w.waiting && vc->NowMs() >= w.deadline) w.cv.notify_all();
          }
        }
      }
      if (wire::GetU32(m.body, &pos, &short_write)) short_write_ = short_write;
      {
        std::lock_guard<os::Mutex> g(report_mu_);
        ++consumed_;
        idle_on_wire_ = false;  // the hub waits for a new report after every tick
      }
      NotifyTick(now);
      return;
    }
    std::lock_guard<os::Mutex> g(mu_);
    std::deque<Item>* q = nullptr;
    switch (m.kind) {
      case wire::kH4Event: q = &events_; break;
      case wire::kH4Acl: q = &acl_; break;
      case wire::kH4Sco: q = &sco_; break;
      case wire::kReadError: {
        size_t pos = 0;
        uint32_t code = 0, error = 0;
        if (!wire::GetU32(m.body, &pos, &code) || !wire::GetU32(m.body, &pos, &error)) break;
        q = code == os::kUsbIoctlReadAcl ? &acl_ : code == os::kUsbIoctlReadSco ? &sco_ : &events_;
        q->push_back({{}, error});
        WaiterFor(*q).cv.notify_all();
        return;
      }
      case wire::kWriteReply:
      case wire::kControlReply:
        reply_ = std::move(m);
        cv_.notify_all();
        return;
      default: return;
    }
    q->push_back({std::move(m.body), 0});
    WaiterFor(*q).cv.notify_all();
  }

  // What a call gets once the device is closed. Called with mu_ held.
  uint32_t EndError() const {
    return lost_ ? os::kDriverErrorDeviceNotConnected : os::kDriverErrorInvalidHandle;
  }

  std::unique_ptr<os::TcpStream> stream_;
  std::thread reader_;
  os::Mutex send_mu_;     // one frame at a time on the stream
  std::vector<uint8_t> held_out_;  // ACL writes framed for the next message; guarded by send_mu_
  os::Mutex request_mu_;  // one request waiting for its reply at a time
  os::Mutex mu_;
  os::CondVar cv_;  // the reply, the end of the stream
  std::deque<Item> events_, acl_, sco_;
  Waiter waiters_[3];  // events, ACL, SCO
  std::optional<Message> reply_;
  bool closed_ = false;
  bool lost_ = false;         // the hub ended the connection, not Close()
  bool reader_done_ = false;  // the hub's side of the stream has ended
  // Messages from the hub that this process has taken in; an idle report counts only when it
  // covers everything the hub sent.
  std::atomic<uint64_t> consumed_{0};
  // Per reader: packets returned but not yet counted (see Commit).
  std::atomic<uint64_t> handed_events_{0}, handed_acl_{0}, handed_sco_{0};
  os::Mutex report_mu_;  // the idle state told to the hub and the count it carries
  bool idle_sent_ = false;  // the process reports idle (ReportIdle), with this deadline
  uint64_t idle_deadline_ = kNoHubDeadline;
  uint64_t received_ = 0;  // messages from the hub that an idle report must cover
  // The last idle report the hub has and still counts (no tick or write since), and what it said.
  bool idle_on_wire_ = false;
  uint64_t wire_consumed_ = 0;
  uint64_t wire_deadline_ = kNoHubDeadline;
  uint32_t wire_flags_ = 0;
  // Set once at the open: the hub leaves H4 writes unanswered. The short-write fault as of the
  // open or the last tick.
  bool unanswered_writes_ = false;
  std::atomic<uint32_t> short_write_{0};
};

}  // namespace

namespace {

// "<host>:<port>": a host without colons and a port of 1 to 65535 in decimal digits.
bool ParseHubSetting(const std::string& setting, std::string* host, uint16_t* port) {
  const size_t colon = setting.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == setting.size()) return false;
  uint32_t value = 0;
  for (size_t i = colon + 1; i < setting.size(); ++i) {
    const char c = setting[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return false;
  }
  if (value == 0) return false;
  *host = setting.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool IsHubSetting(const std::string& setting) {
  std::string host;
  uint16_t port = 0;
  return ParseHubSetting(setting, &host, &port);
}

std::unique_ptr<os::UsbDriver> OpenHubDriver(const std::string& setting, int instance, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  std::string host;
  uint16_t port = 0;
  std::unique_ptr<os::TcpStream> stream;
  if (ParseHubSetting(setting, &host, &port)) stream = os::TcpConnect(host, port);
  if (!stream) {
    *error = os::kDriverErrorFileNotFound;
    return nullptr;
  }
  auto driver = std::make_unique<SocketDriver>(std::move(stream));
  if (!driver->Handshake(instance, error)) return nullptr;
  return driver;
}

void ReportHubIdle(uint64_t next_deadline_ms) {
  std::lock_guard<os::Mutex> g(g_live_mu);
  for (SocketDriver* d : g_live) d->ReportIdle(next_deadline_ms);
}

void ReportHubBusy() {
  std::lock_guard<os::Mutex> g(g_live_mu);
  for (SocketDriver* d : g_live) d->ReportBusy();
}

std::string HubClientState() {
  std::lock_guard<os::Mutex> g(g_live_mu);
  std::string text;
  for (SocketDriver* d : g_live) text += (text.empty() ? "" : "; ") + d->State();
  return text.empty() ? "no device open" : text;
}

void SetHubTickListener(std::function<void(uint64_t now_ms)> listener) {
  std::lock_guard<os::Mutex> g(g_tick_mu);
  g_tick_listener = std::move(listener);
}

}  // namespace sim
