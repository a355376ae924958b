// In-process stand-in for named pipes: server and client live in the same process, as in the native
// tests. It keeps the rules the servers depend on: instances are limited, an instance takes one
// client at a time (others are busy and may wait), messages keep their boundaries and a short
// buffer reads a long message in pieces. Every wait runs on os::GetClock() and every change wakes
// its waiters through it, so a virtual clock sees a thread blocked on a pipe as waiting.
#include "os/pipe.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"

namespace os {
namespace {

using Message = std::vector<uint8_t>;

struct Channel {
  std::deque<Message> messages;
  size_t offset = 0;  // bytes of the front message already read
  void Clear() {
    messages.clear();
    offset = 0;
  }
};

enum class InstanceState { kListening, kConnected, kClientGone, kDisconnected, kClosed };

struct Instance {
  InstanceState state = InstanceState::kListening;
  uint64_t session = 0;  // counts clients, so that a dropped client's handle stays broken
  Channel to_server;
  Channel to_client;
};

struct Pipe {
  uint32_t max_instances = 1;
  uint32_t default_timeout_ms = 0;
  std::vector<std::shared_ptr<Instance>> instances;
};

// One lock and one condition for all pipes: they only serve tests and a few local threads.
os::Mutex g_mu;
os::CondVar g_cv;
std::map<std::string, Pipe>& Pipes() {
  static std::map<std::string, Pipe> pipes;
  return pipes;
}

std::shared_ptr<Instance> FreeInstance(Pipe& pipe) {
  for (auto& i : pipe.instances) {
    if (i->state == InstanceState::kListening) return i;
  }
  return nullptr;
}

// Takes the next piece of the front message of `channel`.
PipeStatus ReadPiece(Channel& channel, void* buffer, size_t capacity, size_t* read) {
  Message& m = channel.messages.front();
  const size_t rest = m.size() - channel.offset;
  const size_t n = std::min(rest, capacity);
  if (n) std::memcpy(buffer, m.data() + channel.offset, n);
  if (read) *read = n;
  if (n < rest) {
    channel.offset += n;
    return PipeStatus::kMoreData;
  }
  channel.messages.pop_front();
  channel.offset = 0;
  return PipeStatus::kOk;
}

uint32_t WaitMs(const Pipe& pipe, uint32_t timeout_ms) {
  return timeout_ms == 0 ? pipe.default_timeout_ms : timeout_ms;
}

// Waits on the shared condition until `done`, at most `timeout_ms` of the process clock; returns
// done().
template <typename Done>
bool WaitUntil(std::unique_lock<os::Mutex>& lock, uint32_t timeout_ms, Done done) {
  if (timeout_ms == kPipeWaitForever) {
    GetClock().Wait(lock, g_cv, done);
    return true;
  }
  return GetClock().WaitFor(lock, g_cv, timeout_ms, done);
}

class NativePipeServer : public PipeServer {
 public:
  NativePipeServer(std::string name, std::shared_ptr<Instance> instance)
      : name_(std::move(name)), instance_(std::move(instance)) {}
  ~NativePipeServer() override { Close(); }

  PipeStatus Connect() override {
    std::unique_lock<os::Mutex> lock(g_mu);
    Instance& in = *instance_;
    if (in.state == InstanceState::kDisconnected) {
      in.state = InstanceState::kListening;
      GetClock().Wake(g_cv);
    }
    if (in.state == InstanceState::kClientGone) return Fail(PipeStatus::kNoData, EPIPE);
    GetClock().Wait(lock, g_cv, [&] { return in.state != InstanceState::kListening; });
    if (in.state == InstanceState::kClosed) return Fail(PipeStatus::kClosed, EBADF);
    return PipeStatus::kOk;  // a client that already left shows up in the first Read()
  }

  PipeStatus Read(void* buffer, size_t capacity, size_t* read, uint32_t timeout_ms) override {
    if (read) *read = 0;
    std::unique_lock<os::Mutex> lock(g_mu);
    Instance& in = *instance_;
    const bool done = WaitUntil(lock, timeout_ms, [&] {
      return !in.to_server.messages.empty() || in.state != InstanceState::kConnected;
    });
    if (!done) return Fail(PipeStatus::kTimeout, ETIMEDOUT);
    if (!in.to_server.messages.empty()) return ReadPiece(in.to_server, buffer, capacity, read);
    return StateFailure(in.state);
  }

  // The stand-in's buffers have no limit: a write never waits.
  PipeStatus Write(const void* data, size_t size, size_t* written, uint32_t) override {
    if (written) *written = 0;
    std::lock_guard<os::Mutex> g(g_mu);
    Instance& in = *instance_;
    if (in.state != InstanceState::kConnected) return StateFailure(in.state);
    const auto* p = static_cast<const uint8_t*>(data);
    in.to_client.messages.emplace_back(p, p + size);
    if (written) *written = size;
    GetClock().Wake(g_cv);
    return PipeStatus::kOk;
  }

  void Flush() override {
    std::unique_lock<os::Mutex> lock(g_mu);
    Instance& in = *instance_;
    GetClock().Wait(lock, g_cv, [&] {
      return in.to_client.messages.empty() || in.state != InstanceState::kConnected;
    });
  }

  PipeStatus WaitForClientClose(uint32_t timeout_ms) override {
    std::unique_lock<os::Mutex> lock(g_mu);
    Instance& in = *instance_;
    const bool done = WaitUntil(lock, timeout_ms, [&] {
      in.to_server.Clear();
      return in.state != InstanceState::kConnected;
    });
    if (!done) return Fail(PipeStatus::kTimeout, ETIMEDOUT);
    return in.state == InstanceState::kClosed ? Fail(PipeStatus::kClosed, EBADF) : PipeStatus::kOk;
  }

  void Disconnect() override {
    std::lock_guard<os::Mutex> g(g_mu);
    Instance& in = *instance_;
    if (in.state == InstanceState::kClosed) return;
    in.state = InstanceState::kDisconnected;
    in.to_server.Clear();
    in.to_client.Clear();
    GetClock().Wake(g_cv);
  }

  void Close() override {
    std::lock_guard<os::Mutex> g(g_mu);
    if (instance_->state == InstanceState::kClosed) return;
    instance_->state = InstanceState::kClosed;
    auto it = Pipes().find(name_);
    if (it != Pipes().end()) {
      auto& list = it->second.instances;
      list.erase(std::remove(list.begin(), list.end(), instance_), list.end());
      if (list.empty()) Pipes().erase(it);
    }
    GetClock().Wake(g_cv);
  }

  uint32_t LastError() const override { return last_error_; }

 private:
  PipeStatus Fail(PipeStatus status, int error) {
    last_error_ = static_cast<uint32_t>(error);
    return status;
  }
  PipeStatus StateFailure(InstanceState state) {
    switch (state) {
      case InstanceState::kClosed: return Fail(PipeStatus::kClosed, EBADF);
      case InstanceState::kClientGone: return Fail(PipeStatus::kBrokenPipe, EPIPE);
      default: return Fail(PipeStatus::kNoData, ENOTCONN);
    }
  }

  std::string name_;
  std::shared_ptr<Instance> instance_;
  uint32_t last_error_ = 0;
};

class NativePipeClient : public PipeClient {
 public:
  NativePipeClient(std::shared_ptr<Instance> instance, uint64_t session)
      : instance_(std::move(instance)), session_(session) {}
  ~NativePipeClient() override { Close(); }

  bool SetMessageMode() override { return instance_ != nullptr; }

  PipeStatus Write(const void* data, size_t size, size_t* written, uint32_t) override {
    if (written) *written = 0;
    std::lock_guard<os::Mutex> g(g_mu);
    if (!Live()) return Broken();
    const auto* p = static_cast<const uint8_t*>(data);
    instance_->to_server.messages.emplace_back(p, p + size);
    if (written) *written = size;
    GetClock().Wake(g_cv);
    return PipeStatus::kOk;
  }

  PipeStatus Read(void* buffer, size_t capacity, size_t* read, uint32_t timeout_ms) override {
    if (read) *read = 0;
    std::unique_lock<os::Mutex> lock(g_mu);
    if (!instance_) return Broken();
    const bool done = WaitUntil(lock, timeout_ms, [&] { return !Live() || Unread(); });
    if (!done) {
      last_error_ = ETIMEDOUT;
      return PipeStatus::kTimeout;
    }
    // What the server wrote before it closed its instance is still there to read.
    if (!Unread()) return Broken();
    const PipeStatus s = ReadPiece(instance_->to_client, buffer, capacity, read);
    GetClock().Wake(g_cv);  // a Flush() may wait for this
    return s;
  }

  bool ServerProcessId(uint32_t* pid) override {
    *pid = ProcessId();  // server and client share the process
    return true;
  }

  void Close() override {
    std::lock_guard<os::Mutex> g(g_mu);
    if (instance_ && Live()) {
      instance_->state = InstanceState::kClientGone;
      GetClock().Wake(g_cv);
    }
    instance_.reset();
  }

  uint32_t LastError() const override { return last_error_; }

 private:
  bool Live() const {
    return instance_ && instance_->session == session_ &&
           instance_->state == InstanceState::kConnected;
  }
  bool Unread() const {
    return instance_ && instance_->session == session_ && !instance_->to_client.messages.empty();
  }
  PipeStatus Broken() {
    last_error_ = EPIPE;
    return PipeStatus::kBrokenPipe;
  }

  std::shared_ptr<Instance> instance_;
  uint64_t session_;
  uint32_t last_error_ = 0;
};

}  // namespace

std::unique_ptr<PipeServer> PipeServer::Create(const PipeServerOptions& options, uint32_t* error,
                                               PipeStatus* status) {
  auto fail = [&](PipeStatus s, int e) -> std::unique_ptr<PipeServer> {
    if (error) *error = static_cast<uint32_t>(e);
    if (status) *status = s;
    return nullptr;
  };
  std::lock_guard<os::Mutex> g(g_mu);
  if (options.name.empty() || options.max_instances == 0 ||
      options.max_instances > kUnlimitedInstances) {
    return fail(PipeStatus::kError, EINVAL);
  }
  auto existing = Pipes().find(options.name);
  if (options.first_instance && existing != Pipes().end()) {
    return fail(PipeStatus::kNameTaken, EACCES);
  }
  Pipe& pipe = Pipes()[options.name];
  if (pipe.instances.empty()) {
    pipe.max_instances = options.max_instances;
    pipe.default_timeout_ms = options.default_timeout_ms;
  } else if (pipe.max_instances != kUnlimitedInstances &&
             pipe.instances.size() >= pipe.max_instances) {
    return fail(PipeStatus::kBusy, EBUSY);
  }
  auto instance = std::make_shared<Instance>();
  pipe.instances.push_back(instance);
  if (error) *error = 0;
  if (status) *status = PipeStatus::kOk;
  GetClock().Wake(g_cv);
  return std::make_unique<NativePipeServer>(options.name, std::move(instance));
}

PipeStatus WaitForPipe(const std::string& name, uint32_t timeout_ms, uint32_t* error) {
  std::unique_lock<os::Mutex> lock(g_mu);
  auto it = Pipes().find(name);
  if (it == Pipes().end()) {
    if (error) *error = ENOENT;
    return PipeStatus::kNotFound;
  }
  const bool free = GetClock().WaitFor(lock, g_cv, WaitMs(it->second, timeout_ms), [&] {
    auto p = Pipes().find(name);
    return p == Pipes().end() || FreeInstance(p->second) != nullptr;
  });
  if (Pipes().find(name) == Pipes().end()) {
    if (error) *error = ENOENT;
    return PipeStatus::kNotFound;
  }
  if (error) *error = free ? 0 : ETIMEDOUT;
  return free ? PipeStatus::kOk : PipeStatus::kTimeout;
}

PipeStatus PipeClient::Open(const std::string& name, uint32_t busy_wait_ms,
                            std::unique_ptr<PipeClient>& out, uint32_t* error) {
  out.reset();
  const uint64_t start_ms = GetClock().NowMs();
  for (;;) {
    {
      std::lock_guard<os::Mutex> g(g_mu);
      auto it = Pipes().find(name);
      if (it == Pipes().end()) {
        if (error) *error = ENOENT;
        return PipeStatus::kNotFound;
      }
      if (auto instance = FreeInstance(it->second)) {
        instance->state = InstanceState::kConnected;
        instance->session++;
        instance->to_server.Clear();
        instance->to_client.Clear();
        GetClock().Wake(g_cv);
        if (error) *error = 0;
        out = std::make_unique<NativePipeClient>(instance, instance->session);
        return PipeStatus::kOk;
      }
    }
    // Every instance is busy: wait for one, then try again (another client may win the race).
    // The busy wait is one budget for all tries, so a pipe that stays busy cannot hold us forever.
    uint32_t wait_ms = busy_wait_ms;
    if (busy_wait_ms != 0) {
      const uint64_t spent = GetClock().NowMs() - start_ms;
      if (spent >= busy_wait_ms) {
        if (error) *error = ETIMEDOUT;
        return PipeStatus::kTimeout;
      }
      wait_ms = static_cast<uint32_t>(busy_wait_ms - spent);
    }
    const PipeStatus waited = WaitForPipe(name, wait_ms, error);
    if (waited != PipeStatus::kOk) return waited;
  }
}

}  // namespace os
