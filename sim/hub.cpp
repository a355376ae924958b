#include "sim/hub.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>

#include "os/clock.h"
#include "os/sync.h"
#include "sim/btsnoop.h"
#include "sim/hub_client.h"
#include "sim/wire.h"

namespace sim {

// Whoever has an instance open: gets the controller's packets and injected read errors. Called
// with the air locked.
class Hub::Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual void Deliver(uint8_t type, const std::vector<uint8_t>& packet) = 0;
  virtual void DeliverReadError(uint32_t code, uint32_t error) = 0;
  // Every packet delivered so far has reached the stack's own accounting.
  virtual bool Quiet() { return true; }
};

// ---- in-process driver ---------------------------------------------------------------------------

class Hub::InProcDriver : public os::UsbDriver, public Hub::Endpoint {
 public:
  InProcDriver(Hub& hub, int n) : hub_(hub), n_(n) {}
  ~InProcDriver() override { Close(); }

  void Deliver(uint8_t type, const std::vector<uint8_t>& packet) override {
    std::lock_guard<os::Mutex> g(mu_);
    QueueFor(type).push_back({packet, 0});
    cv_.notify_all();
  }
  void DeliverReadError(uint32_t code, uint32_t error) override {
    std::lock_guard<os::Mutex> g(mu_);
    auto& q = code == os::kUsbIoctlReadAcl ? acl_ : code == os::kUsbIoctlReadSco ? sco_ : events_;
    q.push_back({{}, error});
    cv_.notify_all();
  }
  // Nothing queued, and no reader between taking something and coming back for more (by then the
  // stack counts what it took as its own work).
  bool Quiet() override {
    std::lock_guard<os::Mutex> g(mu_);
    return events_.empty() && acl_.empty() && sco_.empty() && !taken_[0] && !taken_[1] && !taken_[2];
  }

  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                           uint32_t out_size) override {
    if (code == os::kUsbIoctlReadEvent || code == os::kUsbIoctlReadAcl || code == os::kUsbIoctlReadSco) {
      return Read(code, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out), out_size);
    }
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (closed_) return {false, 0, os::kDriverErrorInvalidHandle};
    }
    return hub_.HandleControl(n_, code, static_cast<const uint8_t*>(in), in_size,
                              static_cast<uint8_t*>(out), out_size);
  }

  void Close() override {
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    hub_.Detach(n_, this);
  }

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  std::deque<Item>& QueueFor(uint8_t type) {
    return type == kH4Acl ? acl_ : type == kH4Sco ? sco_ : events_;
  }

  os::DriverResult Read(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size) {
    if (!in || in_size < 4) return {false, 0, os::kDriverErrorInvalidParameter};
    const uint32_t timeout = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
    auto& q = code == os::kUsbIoctlReadAcl ? acl_ : code == os::kUsbIoctlReadSco ? sco_ : events_;
    bool& taken = taken_[code == os::kUsbIoctlReadAcl ? 1 : code == os::kUsbIoctlReadSco ? 2 : 0];
    std::unique_lock<os::Mutex> lock(mu_);
    taken = false;
    os::GetClock().WaitFor(lock, cv_, timeout, [&] { return !q.empty() || closed_; });
    if (closed_) return {false, 0, os::kDriverErrorInvalidHandle};
    if (q.empty()) return {true, 0, 0};
    taken = true;
    if (q.front().error) {
      const uint32_t e = q.front().error;
      q.pop_front();
      return {false, 0, e};
    }
    uint32_t total = 0;
    while (!q.empty() && !q.front().error) {
      const auto& p = q.front().bytes;
      if (total + p.size() > out_size) {
        if (total == 0) return {false, 0, os::kDriverErrorMoreData};
        break;
      }
      std::memcpy(out + total, p.data(), p.size());
      total += static_cast<uint32_t>(p.size());
      q.pop_front();
      if (code != os::kUsbIoctlReadSco) break;
    }
    return {true, total, 0};
  }

  Hub& hub_;
  const int n_;
  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<Item> events_, acl_, sco_;
  bool taken_[3] = {};  // events, ACL, SCO
  bool closed_ = false;
};

// ---- one step of the hub ------------------------------------------------------------------------

// Holds step_mu_ for one step: a write or control request of a process, or a move of hub time.
// What the step has for each process (packets the air delivered, replies, the tick) waits in that
// process's connection and goes out in one write when the step ends, before the next step can
// begin: a process wakes once for everything due to it at one instant, and reads it in the order
// the hub produced it.
class Hub::StepLock {
 public:
  explicit StepLock(Hub& hub) : hub_(hub), lock_(hub.step_mu_), outer_(current_) { current_ = this; }
  ~StepLock();
  StepLock(const StepLock&) = delete;
  StepLock& operator=(const StepLock&) = delete;

  // The step this thread is in for `hub`, if any.
  static StepLock* Of(const Hub& hub) { return current_ && &current_->hub_ == &hub ? current_ : nullptr; }
  void Hold(std::shared_ptr<Connection> connection) { held_.push_back(std::move(connection)); }
  // A step that ticks every process only after its actions ran keeps what the air delivers before
  // them ahead of the tick, as for every process.
  bool tick_on_delivery = true;

 private:
  Hub& hub_;
  std::lock_guard<os::Mutex> lock_;  // released after the writes
  StepLock* outer_;
  std::vector<std::shared_ptr<Connection>> held_;
  static thread_local StepLock* current_;
};

thread_local Hub::StepLock* Hub::StepLock::current_ = nullptr;

// ---- TCP connection ------------------------------------------------------------------------------

class Hub::Connection : public Hub::Endpoint, public std::enable_shared_from_this<Hub::Connection> {
 public:
  Connection(Hub& hub, std::unique_ptr<os::TcpStream> stream) : hub_(hub), stream_(std::move(stream)) {}

  void Deliver(uint8_t type, const std::vector<uint8_t>& packet) override {
    CatchUp();
    ++sent_;
    Send(type, packet);
  }
  void DeliverReadError(uint32_t code, uint32_t error) override {
    CatchUp();
    std::vector<uint8_t> body;
    wire::PutU32(body, code);
    wire::PutU32(body, error);
    ++sent_;
    Send(wire::kReadError, body);
  }
  void SendTick(uint64_t now) {
    std::vector<uint8_t> body;
    wire::PutU64(body, now);
    wire::PutU32(body, hub_.ShortWrite(n_));
    told_ = now;
    ++sent_;
    Send(wire::kTick, body);
  }
  // Whether a step to `target` must tick this process (time_mu_ held): always, unless it asked to
  // be ticked only when due (kIdleTickWhenDue).
  bool NeedsTick(uint64_t target) const {
    return !tick_when_due || deadline <= target || target >= told_.load() + wire::kIdleTickRefreshMs;
  }

  // Writes what the steps held for this process.
  void Flush() {
    std::lock_guard<os::Mutex> g(send_mu_);
    held_ = false;
    if (out_.empty()) return;
    ++writes_;
    stream_->SendAll(out_.data(), out_.size());
    out_.clear();
  }

  Hub::Traffic Traffic() {
    std::lock_guard<os::Mutex> g(send_mu_);
    return {messages_, writes_, taken_.load(), reads_.load()};
  }

  void Run() {
    // A process's output and its idle report often arrive in one write: all of it is handled in
    // one turn, in order.
    wire::Receiver receiver(*stream_);
    std::vector<wire::Message> messages;
    bool open = true;
    while (open && receiver.ReceiveAvailable(&messages)) {
      ++reads_;
      for (const wire::Message& m : messages) {
        ++taken_;
        if (!Handle(m)) {
          open = false;
          break;
        }
      }
      messages.clear();
    }
    if (n_ >= 0) hub_.Detach(n_, this);
    stream_->Shutdown();
    {
      std::lock_guard<os::Mutex> g(hub_.time_mu_);
      ended_ = true;
    }
    hub_.TimeChanged();
  }

  void Shutdown() { stream_->Shutdown(); }
  int instance() const { return n_; }

  // Hub time bookkeeping, guarded by the hub's time mutex.
  bool idle = false;
  uint64_t idle_consumed = 0;
  uint64_t deadline = kNoHubDeadline;
  bool tick_when_due = false;
  bool ended_ = false;
  bool opened = false;
  std::atomic<uint64_t> sent_{0};

 private:
  // The air has a packet for a process that was not ticked to the air's time (kIdleTickWhenDue): the
  // tick goes first, so the process handles it at the time it arrives, as when it is ticked at every
  // step. Air locked.
  void CatchUp() {
    if (!lazy_) return;
    StepLock* step = StepLock::Of(hub_);
    if (step && !step->tick_on_delivery) return;
    const uint64_t now = hub_.air_.Now();
    if (told_.load() < now) SendTick(now);
  }

  // Inside a step the message waits for the step's end (StepLock); outside one it goes at once,
  // after anything still held.
  void Send(uint8_t kind, const std::vector<uint8_t>& body) {
    StepLock* step = StepLock::Of(hub_);
    {
      std::lock_guard<os::Mutex> g(send_mu_);
      if (!wire::Frame(out_, kind, body.data(), body.size())) return;
      ++messages_;
      if (step && held_) return;
      held_ = step != nullptr;
    }
    if (step) {
      step->Hold(shared_from_this());
      return;
    }
    Flush();
  }

  void Reply(uint8_t kind, uint32_t code, const os::DriverResult& r, const uint8_t* out) {
    std::vector<uint8_t> body;
    if (kind == wire::kControlReply) wire::PutU32(body, code);
    body.push_back(r.ok ? 1 : 0);
    wire::PutU32(body, r.error);
    wire::PutU32(body, r.bytes);
    if (r.ok && out && kind == wire::kControlReply) body.insert(body.end(), out, out + r.bytes);
    Send(kind, body);
  }

  bool Handle(const wire::Message& m) {
    size_t pos = 0;
    switch (m.kind) {
      case wire::kOpen: {
        uint32_t instance = 0, error = os::kDriverErrorFileNotFound, options = 0;
        if (n_ >= 0 || !wire::GetU32(m.body, &pos, &instance)) return false;
        if (!wire::GetU32(m.body, &pos, &options)) options = 0;
        // Read as a signed instance number, a large value would turn negative.
        const bool ok = instance <= static_cast<uint32_t>(INT32_MAX) &&
                        hub_.Attach(static_cast<int>(instance), this, &error);
        if (ok) {
          n_ = static_cast<int>(instance);
          // Nothing before the open is owed to the process.
          told_ = hub_.air_.Now();
          // Counted by hub time before the reply goes out: once a process holds its reply, time
          // must wait for its idle report too.
          std::lock_guard<os::Mutex> g(hub_.time_mu_);
          opened = true;
        }
        // Only hub time serves writes in stream order with nothing else deciding their outcome.
        if (ok && hub_.mode_ == TimeMode::kHub) unanswered_writes_ = (options & wire::kOpenUnansweredWrites) != 0;
        std::vector<uint8_t> body;
        wire::PutU32(body, ok ? 0 : error);
        if (ok) {
          wire::PutU32(body, unanswered_writes_ ? wire::kOpenUnansweredWrites : 0);
          wire::PutU32(body, hub_.ShortWrite(n_));
        }
        Send(wire::kOpenReply, body);
        return ok;
      }
      case wire::kH4Command:
      case wire::kH4Acl:
      case wire::kH4Sco: {
        if (n_ < 0) return false;
        MarkBusy();
        const uint32_t code = m.kind == wire::kH4Command ? os::kUsbIoctlWriteCommand
                              : m.kind == wire::kH4Acl   ? os::kUsbIoctlWriteAcl
                                                         : os::kUsbIoctlWriteSco;
        StepLock step(hub_);
        os::DriverResult r;
        if (m.kind == wire::kH4Acl && hub_.mode_ == TimeMode::kHub) {
          r = hub_.HoldAcl(n_, m.body);
        } else {
          // Whatever this process wrote before reaches its controller first.
          hub_.ReleaseHeldAcl(n_);
          r = hub_.HandleControl(n_, code, m.body.data(), static_cast<uint32_t>(m.body.size()), nullptr, 0);
        }
        if (!unanswered_writes_) Reply(wire::kWriteReply, code, r, nullptr);
        return true;
      }
      case wire::kControl: {
        uint32_t code = 0;
        if (n_ < 0 || !wire::GetU32(m.body, &pos, &code)) return false;
        MarkBusy();
        uint8_t out[os::kUsbScoReadBlock];
        StepLock step(hub_);
        hub_.ReleaseHeldAcl(n_);
        const os::DriverResult r = hub_.HandleControl(n_, code, m.body.data() + pos,
                                                      static_cast<uint32_t>(m.body.size() - pos), out, sizeof out);
        const bool write = code == os::kUsbIoctlWriteCommand || code == os::kUsbIoctlWriteAcl ||
                           code == os::kUsbIoctlWriteSco;
        // A write's count is of the bytes it took, not of bytes in `out`.
        Reply(wire::kControlReply, code, r, write ? nullptr : out);
        return true;
      }
      case wire::kIdle: {
        uint64_t consumed = 0, next = 0;
        uint32_t flags = 0;
        if (!wire::GetU64(m.body, &pos, &consumed) || !wire::GetU64(m.body, &pos, &next)) return false;
        if (!wire::GetU32(m.body, &pos, &flags)) flags = 0;
        std::unique_lock<os::Mutex> lock(hub_.time_mu_);
        idle = true;
        idle_consumed = consumed;
        deadline = next;
        tick_when_due = (flags & wire::kIdleTickWhenDue) != 0;
        if (tick_when_due) lazy_ = true;
        // The report that completes the set moves time here and now, without waking the time
        // thread for it.
        if (hub_.EveryProcessIdle()) hub_.StepWhileReady(lock);
        return true;
      }
      case wire::kBusy:
        MarkBusy();
        return true;
      default:
        return false;
    }
  }

  void MarkBusy() {
    std::lock_guard<os::Mutex> g(hub_.time_mu_);
    idle = false;
  }

  Hub& hub_;
  std::unique_ptr<os::TcpStream> stream_;
  os::Mutex send_mu_;
  std::vector<uint8_t> out_;  // framed messages not yet written; guarded by send_mu_
  bool held_ = false;         // a step holds this connection's messages until it ends
  uint64_t messages_ = 0, writes_ = 0;
  std::atomic<uint64_t> taken_{0}, reads_{0};  // from the process
  int n_ = -1;
  bool unanswered_writes_ = false;  // the process does not wait for the answers of its H4 writes
  std::atomic<uint64_t> told_{0};   // hub time of the last tick sent
  // The process has asked to be ticked only when due: packets catch its clock up (CatchUp).
  std::atomic<bool> lazy_{false};
};

Hub::StepLock::~StepLock() {
  for (auto& connection : held_) connection->Flush();
  current_ = outer_;
}

// ---- hub ----------------------------------------------------------------------------------------

Hub::Hub(const std::vector<Profile>& profiles, TimeMode mode) : mode_(mode) {
  for (const Profile& p : profiles) air_.AddController(p);
  slots_.resize(profiles.size());
  if (mode_ != TimeMode::kManual) {
    // On real time the time thread sleeps until the air's next deadline, so what the air schedules
    // must wake it. On hub time the idle report that completes the set takes the step on its own
    // thread, and a new deadline matters only then: waking the time thread for every packet the air
    // schedules cost a wake-up per packet for nothing.
    if (mode_ == TimeMode::kReal) air_.SetScheduleListener([this] { time_cv_.notify_all(); });
    time_thread_ = std::thread([this] { TimeLoop(); });
  }
}

Hub::~Hub() {
  Stop();
  if (installed_) os::SetInProcessDriverFactory(nullptr);
  air_.SetScheduleListener(nullptr);
  for (int n = 0; n < air_.controller_count(); ++n) {
    air_.controller(n).SetHostSink(nullptr);
    air_.controller(n).SetCapture(nullptr);
  }
}

void Hub::Stop() {
  {
    std::lock_guard<os::Mutex> g(time_mu_);
    stopping_ = true;
  }
  time_cv_.notify_all();
  if (listener_) listener_->Close();
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<os::Mutex> g(time_mu_);
    conns = connections_;
  }
  for (auto& c : conns) c->Shutdown();
  if (time_thread_.joinable()) time_thread_.join();
}

DriverFaults& Hub::driver_faults(int n) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  return slots_.at(static_cast<size_t>(n)).faults;
}

void Hub::FailNextEventRead(int n, uint32_t error) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  Endpoint* e = slots_.at(static_cast<size_t>(n)).endpoint;
  if (e) e->DeliverReadError(os::kUsbIoctlReadEvent, error);
}

bool Hub::SetCaptureDirectory(const std::string& directory) {
  bool ok = true;
  for (int n = 0; n < air_.controller_count(); ++n) {
    auto capture = std::make_shared<Btsnoop>(directory + "/controller-" + std::to_string(n) + ".btsnoop");
    ok = ok && capture->ok();
    air_.controller(n).SetCapture(capture->ok() ? capture : nullptr);
  }
  return ok;
}

bool Hub::Attach(int n, Endpoint* endpoint, uint32_t* error) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  if (n < 0 || n >= static_cast<int>(slots_.size()) || slots_[static_cast<size_t>(n)].faults.absent) {
    *error = os::kDriverErrorFileNotFound;
    return false;
  }
  Slot& slot = slots_[static_cast<size_t>(n)];
  // One client at a time, as the vendor driver opens its device exclusively: a second opener
  // must not take a controller from under a running stack.
  if (slot.endpoint != nullptr && slot.endpoint != endpoint) {
    *error = os::kDriverErrorAccessDenied;
    return false;
  }
  slot.endpoint = endpoint;
  slot.started = false;
  slot.sco_handle = 0xFFFF;
  air_.controller(n).SetHostSink([this, n, endpoint](uint8_t type, const std::vector<uint8_t>& p) {
    // The driver moves SCO data only for the link whose SCO path it started; the rest is lost
    // on the way, as on the vendor's driver (and never waits unread in a queue).
    if (type == kH4Sco) {
      const uint16_t path = slots_[static_cast<size_t>(n)].sco_handle;
      if (p.size() < 2 || path == 0xFFFF || ((p[0] | (p[1] << 8)) & 0x0FFF) != path) return;
    }
    endpoint->Deliver(type, p);
  });
  return true;
}

bool Hub::InProcessQuiet() {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  for (const Slot& slot : slots_) {
    if (slot.endpoint != nullptr && !slot.endpoint->Quiet()) return false;
  }
  return true;
}

void Hub::Detach(int n, Endpoint* endpoint) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  if (n < 0 || n >= static_cast<int>(slots_.size())) return;
  Slot& slot = slots_[static_cast<size_t>(n)];
  if (slot.endpoint != endpoint) return;
  slot.endpoint = nullptr;
  slot.started = false;
  air_.controller(n).SetHostSink(nullptr);
}

os::DriverResult Hub::HandleControl(int n, uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out,
                                    uint32_t out_size) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  Slot& slot = slots_.at(static_cast<size_t>(n));
  Controller& c = air_.controller(n);
  switch (code) {
    case os::kUsbIoctlWriteCommand:
    case os::kUsbIoctlWriteAcl:
    case os::kUsbIoctlWriteSco: {
      if (!in) return {false, 0, os::kDriverErrorInvalidParameter};
      const uint32_t taken = slot.faults.short_write >= in_size ? 0 : in_size - slot.faults.short_write;
      const uint8_t type = code == os::kUsbIoctlWriteCommand ? kH4Command : code == os::kUsbIoctlWriteAcl ? kH4Acl : kH4Sco;
      // A short write reaches the controller cut off, as a real transfer would.
      if (taken > 0) c.HostWrite(type, in, taken);
      return {true, taken, 0};
    }
    case os::kUsbIoctlHardwareId: {
      const std::u16string id = slot.faults.hardware_id ? *slot.faults.hardware_id : c.profile().hardware_id;
      const uint32_t bytes = static_cast<uint32_t>((id.size() + 1) * 2);
      if (!out || out_size < bytes) return {false, 0, os::kDriverErrorInsufficientBuffer};
      for (size_t i = 0; i <= id.size(); ++i) {
        const char16_t ch = i < id.size() ? id[i] : 0;
        out[2 * i] = static_cast<uint8_t>(ch);
        out[2 * i + 1] = static_cast<uint8_t>(ch >> 8);
      }
      return {true, bytes, 0};
    }
    case os::kUsbIoctlStart:
      slot.started = true;
      return {true, 0, 0};
    case os::kUsbIoctlStop:
      slot.started = false;
      return {true, 0, 0};
    case os::kUsbIoctlScoStart:
      if (!in || in_size < 3) return {false, 0, os::kDriverErrorInvalidParameter};
      slot.sco_handle = static_cast<uint16_t>(in[0] | (in[1] << 8));
      return {true, 0, 0};
    case os::kUsbIoctlScoStop:
      if (!in || in_size < 2) return {false, 0, os::kDriverErrorInvalidParameter};
      slot.sco_handle = 0xFFFF;
      return {true, 0, 0};
    default:
      return {false, 0, os::kDriverErrorInvalidParameter};
  }
}

uint32_t Hub::ShortWrite(int n) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  return n >= 0 && n < static_cast<int>(slots_.size()) ? slots_[static_cast<size_t>(n)].faults.short_write : 0;
}

os::DriverResult Hub::HoldAcl(int n, const std::vector<uint8_t>& packet) {
  uint32_t short_write;
  {
    std::lock_guard<os::RecursiveMutex> g(air_.mutex());
    short_write = slots_.at(static_cast<size_t>(n)).faults.short_write;
  }
  const uint32_t size = static_cast<uint32_t>(packet.size());
  const uint32_t taken = short_write >= size ? 0 : size - short_write;
  if (taken > 0) held_acl_[n].emplace_back(packet.begin(), packet.begin() + taken);
  return {true, taken, 0};
}

bool Hub::ReleaseHeldAcl(int n) {
  std::vector<std::pair<int, std::vector<std::vector<uint8_t>>>> due;
  for (auto it = held_acl_.begin(); it != held_acl_.end();) {
    if (n >= 0 && it->first != n) {
      ++it;
      continue;
    }
    due.emplace_back(it->first, std::move(it->second));
    it = held_acl_.erase(it);
  }
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  for (const auto& [instance, packets] : due) {
    for (const std::vector<uint8_t>& p : packets) air_.controller(instance).HostWrite(kH4Acl, p.data(), p.size());
  }
  return !due.empty();
}

std::unique_ptr<os::UsbDriver> Hub::Open(int n, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  auto driver = std::make_unique<InProcDriver>(*this, n);
  if (!Attach(n, driver.get(), error)) return nullptr;
  return driver;
}

void Hub::InstallInProcessBackend() {
  installed_ = true;
  os::SetInProcessDriverFactory([this](int n, uint32_t* error) { return Open(n, error); });
}

bool Hub::Serve(uint16_t port) {
  listener_ = os::TcpListen(port);
  if (!listener_) return false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

int Hub::connection_count() {
  std::lock_guard<os::Mutex> g(time_mu_);
  int n = 0;
  for (auto& c : connections_) n += c->opened && !c->ended_ ? 1 : 0;
  return n;
}

void Hub::Disconnect(int n) {
  std::shared_ptr<Connection> ended;
  {
    std::lock_guard<os::Mutex> g(time_mu_);
    for (auto& c : connections_) {
      if (!c->opened || c->ended_ || c->instance() != n) continue;
      c->ended_ = true;
      ended = c;
    }
  }
  if (!ended) return;
  Detach(n, ended.get());
  ended->Shutdown();
  TimeChanged();
}

std::string Hub::TimeState() {
  std::string text = "hub time " + std::to_string(air_.Now()) + " ms, air deadline ";
  const uint64_t next = air_.NextDeadline();
  text += next == kNoDeadline ? "none" : std::to_string(next) + " ms";
  std::lock_guard<os::Mutex> g(time_mu_);
  for (auto& c : connections_) {
    if (!c->opened || c->ended_) continue;
    text += "\ninstance " + std::to_string(c->instance()) + (c->idle ? ": idle" : ": busy") + ", took in " +
            std::to_string(c->idle_consumed) + " of " + std::to_string(c->sent_.load()) + ", deadline " +
            (c->deadline == kNoHubDeadline ? std::string("none") : std::to_string(c->deadline) + " ms");
  }
  return text;
}

Hub::Traffic Hub::TrafficTo(int n) {
  std::lock_guard<os::Mutex> g(time_mu_);
  for (auto& c : connections_) {
    if (c->opened && !c->ended_ && c->instance() == n) return c->Traffic();
  }
  return {};
}

void Hub::AcceptLoop() {
  std::vector<std::thread> threads;
  while (auto stream = listener_->Accept()) {
    auto conn = std::make_shared<Connection>(*this, std::move(stream));
    {
      std::lock_guard<os::Mutex> g(time_mu_);
      if (stopping_) break;
      connections_.push_back(conn);
    }
    threads.emplace_back([conn] { conn->Run(); });
  }
  {
    std::lock_guard<os::Mutex> g(time_mu_);
    for (auto& c : connections_) c->Shutdown();
  }
  for (auto& t : threads) t.join();
  std::lock_guard<os::Mutex> g(time_mu_);
  connections_.clear();
}

void Hub::TimeChanged() { time_cv_.notify_all(); }

bool Hub::EveryProcessIdle() {
  bool any = false;
  for (auto& c : connections_) {
    if (!c->opened || c->ended_) continue;
    if (!c->idle || c->idle_consumed != c->sent_.load()) return false;
    any = true;
  }
  return any;
}

void Hub::At(uint64_t at_ms, std::function<void()> action) {
  {
    std::lock_guard<os::Mutex> g(time_mu_);
    actions_.emplace(at_ms, std::move(action));
  }
  TimeChanged();
}

void Hub::TimeLoop() {
  if (mode_ == TimeMode::kReal) {
    os::RealClock real;
    const uint64_t start = real.NowMs();
    std::unique_lock<os::Mutex> lock(time_mu_);
    while (!stopping_) {
      lock.unlock();
      air_.AdvanceTo(real.NowMs() - start);
      const uint64_t next = air_.NextDeadline();
      const uint64_t now = real.NowMs() - start;
      lock.lock();
      const uint64_t wait = next == kNoDeadline ? 100 : (next > now ? std::min<uint64_t>(next - now, 100) : 0);
      if (wait > 0) time_cv_.wait_for(lock, std::chrono::milliseconds(wait));
    }
    return;
  }
  std::unique_lock<os::Mutex> lock(time_mu_);
  while (!stopping_) {
    StepWhileReady(lock);
    time_cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

// Hub time: advance only when every connected process has taken in everything sent to it and
// reports idle; then jump to the earliest deadline of the air or of any process.
void Hub::StepWhileReady(std::unique_lock<os::Mutex>& lock) {
  if (stepping_) return;  // the thread that steps looks again after each step
  stepping_ = true;
  while (!stopping_ && Step(lock)) {
  }
  stepping_ = false;
}

bool Hub::Step(std::unique_lock<os::Mutex>& lock) {
  std::vector<std::shared_ptr<Connection>> live;
  bool all_idle = true;
  uint64_t target = air_.NextDeadline();
  for (auto& c : connections_) {
    if (!c->opened || c->ended_) continue;
    live.push_back(c);
    if (!c->idle || c->idle_consumed != c->sent_.load()) all_idle = false;
    target = std::min(target, c->deadline);
  }
  if (!actions_.empty()) target = std::min(target, actions_.begin()->first);
  if (live.empty() || !all_idle) return false;
  {
    lock.unlock();
    bool released;
    {
      StepLock step(*this);
      released = ReleaseHeldAcl(-1);
    }
    lock.lock();
    // What the data set off may already have reached a process: look again.
    if (released) return true;
  }
  if (target == kNoDeadline) return false;
  const uint64_t now = air_.Now();
  if (target <= now) target = air_.NextDeadline() <= now ? now : now + 1;
  std::vector<std::function<void()>> due;
  while (!actions_.empty() && actions_.begin()->first <= target) {
    due.push_back(std::move(actions_.begin()->second));
    actions_.erase(actions_.begin());
  }
  // A process idle until a later deadline is ticked when the air delivers something to it.
  std::vector<std::shared_ptr<Connection>> ticked;
  for (auto& c : live) {
    if (!due.empty() || c->NeedsTick(target)) ticked.push_back(c);
  }
  for (auto& c : ticked) c->idle = false;
  lock.unlock();
  {
    StepLock step(*this);
    if (!due.empty()) {
      step.tick_on_delivery = false;
      air_.AdvanceTo(target);
      for (auto& action : due) action();
    }
    for (auto& c : ticked) c->SendTick(target);
    air_.AdvanceTo(target);
  }
  lock.lock();
  return true;
}

}  // namespace sim
