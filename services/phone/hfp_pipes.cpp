/*
 * Runs the two outgoing pipes and hosts the command server of the hands-free service. Calls from
 * the logic pass through PipeIo into an OutPipe queue, while that pipe's thread, in Run(), creates
 * the pipe, waits for a client, serves it from the queue and disconnects it, round after round.
 * The stop functions set the shared hfp_flags.bIsStopping before they wake their own thread, so
 * sendMessage() and reportMessage() already drop new messages. Where locks nest, g_command_mu
 * comes before hfp_mutex(), and hfp_mutex() before an OutPipe's mu_; reversing either order can
 * deadlock.
 */
#include "services/phone/hfp_pipes.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "os/clock.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"

namespace {

constexpr uint32_t kCreateTries = 200;
constexpr uint32_t kCreateWaitMs = 30;

// One of the two outgoing pipes. The logic queues under hfp_mutex(); the worker alone does the
// pipe's I/O, in queue order.
class OutPipe {
 public:
  enum class Kind { kMessage, kRelease };
  struct Item {
    Kind kind;
    std::string text;
  };

  OutPipe(const char* name, int* state, bool report, const char* label)
      : name_(name), state_(state), report_(report), label_(label) {}

  // Under hfp_mutex().
  void Queue(Kind kind, const std::string& text) {
    std::lock_guard<os::Mutex> lock(mu_);
    queue_.push_back({kind, text});
    cv_.notify_all();
  }

  // Notifying ends the waits on cv_, and closing the pipe is for a thread that is inside pipe I/O,
  // where cv_ cannot reach it. Close() runs on a copy and outside mu_, so the pipe stays alive
  // even if Run() drops pipe_ meanwhile, and the worker can still take the lock.
  void Stop() {
    std::shared_ptr<os::PipeServer> pipe;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      stop_ = true;
      pipe = pipe_;
      cv_.notify_all();
    }
    if (pipe != nullptr) pipe->Close();
  }

  // stop_ stays set after Stop(), so a new Run() gets nowhere until this has been called.
  void Reset() {
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = false;
    queue_.clear();
    pipe_.reset();
  }

  // The pipe's thread.
  uint32_t Run() {
    std::shared_ptr<os::PipeServer> pipe = Create();
    if (pipe == nullptr) return 0;
    for (;;) {
      {
        HfpLock lock(hfp_mutex());
        // The flag is common to all the pipes, so stopping another one also ends this loop at its
        // next round.
        if (hfp_flags.bIsStopping || Stopped()) break;
        *state_ = HFP_PIPE_WAITING;
      }
      const os::PipeStatus connected = pipe->Connect();
      if (connected == os::PipeStatus::kClosed) break;
      {
        HfpLock lock(hfp_mutex());
        *state_ = connected == os::PipeStatus::kOk ? HFP_PIPE_CONNECTED : HFP_PIPE_IDLE;
        HfpLog(connected == os::PipeStatus::kOk ? "[HFPServer]%s: client connected\n"
                                                : "[ERR][HFPServer]%s: no client connected\n",
               label_);
        // What was queued for an earlier client is not this one's.
        std::lock_guard<os::Mutex> q(mu_);
        // Clearing happens in the same hfp_mutex() section that sets the connected state. The
        // logic queues only when it sees that state, so no message meant for the new client is
        // lost, and a leftover release cannot end its connection at once.
        queue_.clear();
      }
      if (connected == os::PipeStatus::kOk) Serve(*pipe);
      pipe->Disconnect();
      if (Stopped()) break;
      // Without this 30 ms pause a Connect() that keeps failing would spin the thread.
      if (connected != os::PipeStatus::kOk) Pause();
    }
    {
      HfpLock lock(hfp_mutex());
      *state_ = HFP_PIPE_IDLE;
    }
    pipe->Close();
    std::lock_guard<os::Mutex> lock(mu_);
    // A Stop() that comes after this finds no pipe to close.
    pipe_.reset();
    return 0;
  }

 private:
  bool Stopped() {
    std::lock_guard<os::Mutex> lock(mu_);
    return stop_;
  }

  void Pause() {
    std::unique_lock<os::Mutex> lock(mu_);
    os::GetClock().WaitFor(lock, cv_, kCreateWaitMs, [this] { return stop_; });
  }

  std::shared_ptr<os::PipeServer> Create() {
    os::PipeServerOptions options;
    options.name = name_;
    options.max_instances = 1;
    options.first_instance = true;
    options.default_timeout_ms = kHfpClientWriteLimitMs;
    // 200 tries with a 30 ms pause after each give up after about 6 s; a stop cuts the pause
    // short.
    for (uint32_t attempt = 0; attempt < kCreateTries; ++attempt) {
      uint32_t error = 0;
      os::PipeStatus status = os::PipeStatus::kError;
      std::shared_ptr<os::PipeServer> pipe = os::PipeServer::Create(options, &error, &status);
      if (pipe != nullptr) {
        std::lock_guard<os::Mutex> lock(mu_);
        // stop_ is tested and pipe_ published under one lock: either Stop() finds the pipe and
        // closes it, or this sees the stop and drops it.
        if (stop_) return nullptr;
        pipe_ = pipe;
        HfpLog("[HFPServer]Init_server: Create PIPE successs\n");
        return pipe;
      }
      HfpLog("[ERR][HFPServer]CreateNamedPipe(%s) is failed!!(error_no:%lu)\n", name_,
             static_cast<unsigned long>(error));
      // A taken name is not retried; the null result ends Run() and with it the thread's work.
      if (status == os::PipeStatus::kNameTaken) return nullptr;
      Pause();
      if (Stopped()) return nullptr;
    }
    return nullptr;
  }

  // One client: its messages in order, until it is let go, cut off or the pipe stops.
  void Serve(os::PipeServer& pipe) {
    bool wrote = false;
    for (;;) {
      Item item;
      {
        std::unique_lock<os::Mutex> lock(mu_);
        os::GetClock().Wait(lock, cv_, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      // The reset that queued this has already set the state to idle, so only the connection is
      // left to end. The wait is skipped when nothing was written, as the client then has nothing
      // to read.
      if (item.kind == Kind::kRelease) {
        // Lets the client read what was written before it goes.
        if (wrote) pipe.WaitForClientClose(kHfpClientWriteLimitMs);
        return;
      }
      size_t written = 0;
      const os::PipeStatus status = pipe.Write(item.text.data(), item.text.size(), &written, kHfpClientWriteLimitMs);
      HfpLog(report_ ? "[HFPServer]reportMessage send_byte = %d\n" : "[HFPServer]send_byte = %d\n",
             static_cast<int>(written));
      if (status != os::PipeStatus::kOk) {
        HfpLock lock(hfp_mutex());
        // From here sendMessage() drops messages instead of queueing them for a client being let
        // go. What is still queued is cleared at the next connect.
        if (*state_ == HFP_PIPE_CONNECTED) *state_ = HFP_PIPE_IDLE;
        HfpLog("[ERR][HFPServer]%s: the client did not take a message (%s) and is let go\n", label_,
               os::PipeStatusName(status));
        return;
      }
      wrote = true;
      // A report client gets one message; returning here makes Run() disconnect it and wait for
      // the next.
      if (report_) {
        pipe.WaitForClientClose(kHfpClientWriteLimitMs);
        return;
      }
    }
  }

  const char* name_;
  // Points at the global state of this pipe, which is guarded by hfp_mutex() and not by mu_.
  int* state_;
  const bool report_;
  const char* label_;
  os::Mutex mu_;
  os::CondVar cv_;
  bool stop_ = false;
  std::deque<Item> queue_;
  std::shared_ptr<os::PipeServer> pipe_;
};

OutPipe& Sender() {
  static OutPipe p(kHfpSenderPipe, &sender_pipe_state, false, "Init_Sender");
  return p;
}

OutPipe& Reporter() {
  static OutPipe p(kHfpReportPipe, &report_pipe_state, true, "Init_Report");
  return p;
}

class PipeIo : public HfpPipeIo {
 public:
  void Send(const std::string& message) override { Sender().Queue(OutPipe::Kind::kMessage, message); }
  void ReleaseSender() override { Sender().Queue(OutPipe::Kind::kRelease, ""); }
  void Report(const std::string& message) override { Reporter().Queue(OutPipe::Kind::kMessage, message); }
  void ReleaseReport() override { Reporter().Queue(OutPipe::Kind::kRelease, ""); }
};

PipeIo g_io;

os::Mutex g_command_mu;
bool g_command_stopped = false;
std::unique_ptr<HFPServer> g_command_server;

}  // namespace

uint32_t hfp_command_thread_entry(void*) {
  HFPServer* server;
  {
    std::lock_guard<os::Mutex> lock(g_command_mu);
    // Covers a stop that came before this thread got going: no server is created then.
    if (g_command_stopped) return 0;
    g_command_server = std::make_unique<HFPServer>();
    server = g_command_server.get();
  }
  HfpSetPipeIo(&g_io);
  {
    HfpLock lock(hfp_mutex());
    if (hfp_flags.bIsStopping) return 0;
  }
  server->Serve();
  return 0;
}

void hfp_command_stop() {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsStopping = true;
  }
  HfpLog("~HFPServer\n");
  // Pairing-flow commands wait on the command thread itself, so their waits are woken before the
  // server is told to stop.
  HfpStopTimers();
  std::lock_guard<os::Mutex> lock(g_command_mu);
  g_command_stopped = true;
  if (g_command_server != nullptr) g_command_server->StopServing();
}

// Call only after the command thread was joined, because Serve() runs on the object freed here
// through a plain pointer.
void hfp_command_destroy() {
  std::lock_guard<os::Mutex> lock(g_command_mu);
  g_command_server.reset();
  HfpLock hfp(hfp_mutex());
  std::memset(hfp_peer_addr, 0, BD_ADDR_LEN);
  hfp_flags.bHasNotifyIncomingCall = false;
  hfp_flags.bHasAnsweredCall = false;
}

uint32_t hfp_sender_thread_entry(void*) {
  HfpSetPipeIo(&g_io);
  return Sender().Run();
}

void hfp_sender_stop() {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsStopping = true;
  }
  Sender().Stop();
}

uint32_t hfp_report_thread_entry(void*) {
  HfpSetPipeIo(&g_io);
  return Reporter().Run();
}

void hfp_report_stop() {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsStopping = true;
  }
  Reporter().Stop();
}

// Clears the stop marks of the pipes but not hfp_flags.bIsStopping; while that is still set, the
// thread bodies return without serving.
void hfp_pipes_reset() {
  Sender().Reset();
  Reporter().Reset();
  std::lock_guard<os::Mutex> lock(g_command_mu);
  g_command_stopped = false;
  g_command_server.reset();
}
