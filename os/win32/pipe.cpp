// Both ends use overlapped I/O: on the server end Close() from another thread ends a wait in
// ConnectNamedPipe or ReadFile, and on both ends a read or write can be given a time-out.
#include "os/pipe.h"

#include "os/clock.h"
#include "os/sync.h"
#include "os/win32/pipe_security.h"
#include "os/win32/win32.h"

#include <mutex>

namespace os {
namespace {

PipeStatus StatusOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return PipeStatus::kOk;
    case ERROR_MORE_DATA: return PipeStatus::kMoreData;
    case ERROR_PIPE_BUSY: return PipeStatus::kBusy;
    case ERROR_SEM_TIMEOUT: return PipeStatus::kTimeout;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return PipeStatus::kNotFound;
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED: return PipeStatus::kBrokenPipe;
    case ERROR_NO_DATA:
    case ERROR_PIPE_LISTENING: return PipeStatus::kNoData;
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE: return PipeStatus::kClosed;
    default: return PipeStatus::kError;
  }
}

class Win32PipeServer : public PipeServer {
 public:
  explicit Win32PipeServer(HANDLE pipe)
      : pipe_(pipe),
        io_done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Win32PipeServer() override {
    Close();
    if (io_done_) CloseHandle(io_done_);
    if (stop_) CloseHandle(stop_);
  }

  bool ready() const { return io_done_ && stop_; }

  PipeStatus Connect() override {
    DWORD ignored = 0;
    const PipeStatus s = Overlapped(
        [](HANDLE p, OVERLAPPED* ov) { return ConnectNamedPipe(p, ov); }, &ignored);
    // A client that came between CreateNamedPipe and this call is connected already.
    if (s == PipeStatus::kError && last_error_ == ERROR_PIPE_CONNECTED) return PipeStatus::kOk;
    return s;
  }

  PipeStatus Read(void* buffer, size_t capacity, size_t* read, uint32_t timeout_ms) override {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(capacity);
    const PipeStatus s = Overlapped(
        [&](HANDLE p, OVERLAPPED* ov) { return ReadFile(p, buffer, size, nullptr, ov); }, &n,
        timeout_ms);
    if (read) *read = (s == PipeStatus::kOk || s == PipeStatus::kMoreData) ? n : 0;
    return s;
  }

  PipeStatus Write(const void* data, size_t size, size_t* written, uint32_t timeout_ms) override {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(size);
    const PipeStatus s = Overlapped(
        [&](HANDLE p, OVERLAPPED* ov) { return WriteFile(p, data, len, nullptr, ov); }, &n,
        timeout_ms);
    if (written) *written = s == PipeStatus::kOk ? n : 0;
    return s;
  }

  // A read on the server end ends with a broken pipe once the client has closed its handle: a
  // wait for that can be cancelled and bounded, where FlushFileBuffers can be neither.
  PipeStatus WaitForClientClose(uint32_t timeout_ms) override {
    const uint64_t start = GetClock().NowMs();
    for (;;) {
      uint32_t left = timeout_ms;
      if (timeout_ms != kPipeWaitForever) {
        const uint64_t spent = GetClock().NowMs() - start;
        if (spent >= timeout_ms) return PipeStatus::kTimeout;
        left = static_cast<uint32_t>(timeout_ms - spent);
      }
      char scratch[256];
      size_t n = 0;
      switch (Read(scratch, sizeof scratch, &n, left)) {
        case PipeStatus::kOk:
        case PipeStatus::kMoreData: continue;  // the client wrote more; not ours to read
        case PipeStatus::kTimeout: return PipeStatus::kTimeout;
        case PipeStatus::kClosed: return PipeStatus::kClosed;
        default: return PipeStatus::kOk;  // gone
      }
    }
  }

  void Flush() override {
    if (Enter()) {
      FlushFileBuffers(pipe_);
      Leave();
    }
  }

  void Disconnect() override {
    if (Enter()) {
      DisconnectNamedPipe(pipe_);
      Leave();
    }
  }

  void Close() override {
    std::lock_guard<os::Mutex> g(mu_);
    if (closed_) return;
    closed_ = true;
    if (stop_) SetEvent(stop_);
    // An operation in progress closes the handle when it leaves.
    if (busy_ == 0) CloseOnce();
  }

  uint32_t LastError() const override { return last_error_; }

 private:
  bool Enter() {
    std::lock_guard<os::Mutex> g(mu_);
    if (closed_) return false;
    ++busy_;
    return true;
  }
  void Leave() {
    std::lock_guard<os::Mutex> g(mu_);
    if (--busy_ == 0 && closed_) CloseOnce();
  }
  void CloseOnce() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
  }

  // Starts one overlapped operation and waits for it to end, for Close() or for `timeout_ms`.
  template <typename Start>
  PipeStatus Overlapped(Start start, DWORD* transferred, uint32_t timeout_ms = kPipeWaitForever) {
    *transferred = 0;
    if (!Enter()) {
      last_error_ = ERROR_OPERATION_ABORTED;
      return PipeStatus::kClosed;
    }
    OVERLAPPED ov = {};
    ov.hEvent = io_done_;
    ResetEvent(io_done_);
    DWORD error = ERROR_SUCCESS;
    if (!start(pipe_, &ov)) error = GetLastError();
    bool stopped = false;
    bool timed_out = false;
    if (error == ERROR_IO_PENDING) {
      HANDLE events[2] = {io_done_, stop_};
      const DWORD waited = WaitForMultipleObjects(
          2, events, FALSE, timeout_ms == kPipeWaitForever ? INFINITE : timeout_ms);
      if (waited != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        timed_out = waited == WAIT_TIMEOUT;
        stopped = !timed_out;
      }
      error = ERROR_SUCCESS;
    }
    // Also for an immediate result: the byte count of a message cut short (ERROR_MORE_DATA)
    // comes from here. A cancelled operation ends here too, or reports that it finished first.
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      error = GetOverlappedResult(pipe_, &ov, transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    if (stopped) error = ERROR_OPERATION_ABORTED;
    if (timed_out && error == ERROR_OPERATION_ABORTED) error = ERROR_SEM_TIMEOUT;
    last_error_ = error;
    Leave();
    return StatusOf(error);
  }

  os::Mutex mu_;
  HANDLE pipe_;
  HANDLE io_done_;
  HANDLE stop_;
  int busy_ = 0;
  bool closed_ = false;
  uint32_t last_error_ = 0;
};

// The client end is opened for overlapped I/O so that its reads and writes can be bounded.
class Win32PipeClient : public PipeClient {
 public:
  explicit Win32PipeClient(HANDLE h) : pipe_(h), io_done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool ready() const { return static_cast<bool>(io_done_); }

  bool SetMessageMode() override {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr)) return true;
    last_error_ = GetLastError();
    return false;
  }

  PipeStatus Write(const void* data, size_t size, size_t* written, uint32_t timeout_ms) override {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(size);
    const PipeStatus s = Overlapped(
        [&](OVERLAPPED* ov) { return WriteFile(pipe_.get(), data, len, nullptr, ov); }, &n,
        timeout_ms);
    if (written) *written = s == PipeStatus::kOk ? n : 0;
    return s;
  }

  PipeStatus Read(void* buffer, size_t capacity, size_t* read, uint32_t timeout_ms) override {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(capacity);
    const PipeStatus s = Overlapped(
        [&](OVERLAPPED* ov) { return ReadFile(pipe_.get(), buffer, size, nullptr, ov); }, &n,
        timeout_ms);
    if (read) *read = (s == PipeStatus::kOk || s == PipeStatus::kMoreData) ? n : 0;
    return s;
  }

  bool ServerProcessId(uint32_t* pid) override {
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(pipe_.get(), &id)) {
      last_error_ = GetLastError();
      return false;
    }
    *pid = id;
    return true;
  }

  void Close() override { pipe_.Reset(); }

  uint32_t LastError() const override { return last_error_; }

 private:
  template <typename Start>
  PipeStatus Overlapped(Start start, DWORD* transferred, uint32_t timeout_ms) {
    *transferred = 0;
    if (!pipe_) {
      last_error_ = ERROR_INVALID_HANDLE;
      return PipeStatus::kClosed;
    }
    OVERLAPPED ov = {};
    ov.hEvent = io_done_.get();
    ResetEvent(io_done_.get());
    DWORD error = start(&ov) ? ERROR_SUCCESS : GetLastError();
    bool timed_out = false;
    if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(io_done_.get(), timeout_ms == kPipeWaitForever ? INFINITE
                                                                             : timeout_ms) !=
          WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov);
        timed_out = true;
      }
      error = ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      error = GetOverlappedResult(pipe_.get(), &ov, transferred, TRUE) ? ERROR_SUCCESS
                                                                       : GetLastError();
    }
    if (timed_out && error == ERROR_OPERATION_ABORTED) error = ERROR_SEM_TIMEOUT;
    last_error_ = error;
    return StatusOf(error);
  }

  win32::Handle pipe_;
  win32::Handle io_done_;
  uint32_t last_error_ = 0;
};

}  // namespace

std::unique_ptr<PipeServer> PipeServer::Create(const PipeServerOptions& options, uint32_t* error,
                                               PipeStatus* status) {
  auto fail = [&](PipeStatus s, DWORD e) -> std::unique_ptr<PipeServer> {
    if (error) *error = e;
    if (status) *status = s;
    return nullptr;
  };
  SECURITY_ATTRIBUTES* security = win32::PipeSecurityAttributes();
  if (!security) {
    // Never fall back to a default or null descriptor.
    return fail(PipeStatus::kError, ERROR_INVALID_SECURITY_DESCR);
  }
  const DWORD instances =
      options.max_instances >= kUnlimitedInstances ? PIPE_UNLIMITED_INSTANCES : options.max_instances;
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (options.first_instance) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h = CreateNamedPipeW(
      win32::Wide(options.name).c_str(), open_mode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, instances,
      options.out_buffer_size, options.in_buffer_size, options.default_timeout_ms, security);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A first instance meets only instances of others: access denied where the flag is honoured,
    // all of their instances taken where it is not (Wine 8).
    if (options.first_instance && (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY)) {
      return fail(PipeStatus::kNameTaken, e);
    }
    return fail(e == ERROR_PIPE_BUSY ? PipeStatus::kBusy : PipeStatus::kError, e);
  }
  if (options.first_instance) {
    // Where the flag is ignored the new instance may have joined another server's pipe; then
    // the pipe has more instances than this one.
    DWORD current = 0;
    if (!GetNamedPipeHandleStateW(h, nullptr, &current, nullptr, nullptr, nullptr, 0) ||
        current != 1) {
      CloseHandle(h);
      return fail(PipeStatus::kNameTaken, ERROR_ACCESS_DENIED);
    }
  }
  auto server = std::make_unique<Win32PipeServer>(h);
  if (!server->ready()) return fail(PipeStatus::kError, GetLastError());
  if (error) *error = 0;
  if (status) *status = PipeStatus::kOk;
  return server;
}

PipeStatus WaitForPipe(const std::string& name, uint32_t timeout_ms, uint32_t* error) {
  const BOOL ok = WaitNamedPipeW(win32::Wide(name).c_str(), timeout_ms);
  const DWORD e = ok ? 0 : GetLastError();
  if (error) *error = e;
  return ok ? PipeStatus::kOk : StatusOf(e);
}

PipeStatus PipeClient::Open(const std::string& name, uint32_t busy_wait_ms,
                            std::unique_ptr<PipeClient>& out, uint32_t* error) {
  out.reset();
  const uint64_t start_ms = GetClock().NowMs();
  const std::wstring wide = win32::Wide(name);
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto client = std::make_unique<Win32PipeClient>(h);
      if (!client->ready()) {
        if (error) *error = GetLastError();
        return PipeStatus::kError;
      }
      if (error) *error = 0;
      out = std::move(client);
      return PipeStatus::kOk;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_PIPE_BUSY) {
      if (error) *error = e;
      return StatusOf(e) == PipeStatus::kNotFound ? PipeStatus::kNotFound : PipeStatus::kError;
    }
    // Every instance is busy: wait for one, then try again (another client may win the race).
    // The busy wait is one budget for all tries, so a pipe that stays busy cannot hold us forever.
    uint32_t wait_ms = busy_wait_ms;
    if (busy_wait_ms != 0) {
      const uint64_t spent = GetClock().NowMs() - start_ms;
      if (spent >= busy_wait_ms) {
        if (error) *error = ERROR_SEM_TIMEOUT;
        return PipeStatus::kTimeout;
      }
      wait_ms = static_cast<uint32_t>(busy_wait_ms - spent);
    }
    const PipeStatus waited = WaitForPipe(name, wait_ms, error);
    if (waited != PipeStatus::kOk) return waited;
  }
}

}  // namespace os
