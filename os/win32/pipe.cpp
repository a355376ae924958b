// The server end uses overlapped I/O so that Close() from another thread can end a wait in
// ConnectNamedPipe or ReadFile; the client end is plain blocking I/O.
#include "os/pipe.h"

#include "os/clock.h"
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

  PipeStatus Read(void* buffer, size_t capacity, size_t* read) override {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(capacity);
    const PipeStatus s = Overlapped(
        [&](HANDLE p, OVERLAPPED* ov) { return ReadFile(p, buffer, size, nullptr, ov); }, &n);
    if (read) *read = (s == PipeStatus::kOk || s == PipeStatus::kMoreData) ? n : 0;
    return s;
  }

  PipeStatus Write(const void* data, size_t size, size_t* written) override {
    DWORD n = 0;
    const DWORD len = static_cast<DWORD>(size);
    const PipeStatus s = Overlapped(
        [&](HANDLE p, OVERLAPPED* ov) { return WriteFile(p, data, len, nullptr, ov); }, &n);
    if (written) *written = s == PipeStatus::kOk ? n : 0;
    return s;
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
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    closed_ = true;
    if (stop_) SetEvent(stop_);
    // An operation in progress closes the handle when it leaves.
    if (busy_ == 0) CloseOnce();
  }

  uint32_t LastError() const override { return last_error_; }

 private:
  bool Enter() {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    ++busy_;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> g(mu_);
    if (--busy_ == 0 && closed_) CloseOnce();
  }
  void CloseOnce() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
  }

  // Starts one overlapped operation and waits for it to end or for Close().
  template <typename Start>
  PipeStatus Overlapped(Start start, DWORD* transferred) {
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
    if (error == ERROR_IO_PENDING) {
      HANDLE events[2] = {io_done_, stop_};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        stopped = true;
      }
      error = ERROR_SUCCESS;
    }
    // Also for an immediate result: the byte count of a message cut short (ERROR_MORE_DATA)
    // comes from here.
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      error = GetOverlappedResult(pipe_, &ov, transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    if (stopped) error = ERROR_OPERATION_ABORTED;
    last_error_ = error;
    Leave();
    return StatusOf(error);
  }

  std::mutex mu_;
  HANDLE pipe_;
  HANDLE io_done_;
  HANDLE stop_;
  int busy_ = 0;
  bool closed_ = false;
  uint32_t last_error_ = 0;
};

class Win32PipeClient : public PipeClient {
 public:
  explicit Win32PipeClient(HANDLE h) : pipe_(h) {}

  bool SetMessageMode() override {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr)) return true;
    last_error_ = GetLastError();
    return false;
  }

  PipeStatus Write(const void* data, size_t size, size_t* written) override {
    DWORD n = 0;
    const BOOL ok = WriteFile(pipe_.get(), data, static_cast<DWORD>(size), &n, nullptr);
    last_error_ = ok ? 0 : GetLastError();
    if (written) *written = ok ? n : 0;
    return StatusOf(last_error_);
  }

  PipeStatus Read(void* buffer, size_t capacity, size_t* read) override {
    DWORD n = 0;
    const BOOL ok = ReadFile(pipe_.get(), buffer, static_cast<DWORD>(capacity), &n, nullptr);
    last_error_ = ok ? 0 : GetLastError();
    const PipeStatus s = StatusOf(last_error_);
    if (read) *read = (s == PipeStatus::kOk || s == PipeStatus::kMoreData) ? n : 0;
    return s;
  }

  void Close() override { pipe_.Reset(); }

  uint32_t LastError() const override { return last_error_; }

 private:
  win32::Handle pipe_;
  uint32_t last_error_ = 0;
};

}  // namespace

std::unique_ptr<PipeServer> PipeServer::Create(const PipeServerOptions& options, uint32_t* error) {
  SECURITY_ATTRIBUTES* security = win32::PipeSecurityAttributes();
  if (!security) {
    // Never fall back to a default or null descriptor.
    if (error) *error = ERROR_INVALID_SECURITY_DESCR;
    return nullptr;
  }
  const DWORD instances =
      options.max_instances >= kUnlimitedInstances ? PIPE_UNLIMITED_INSTANCES : options.max_instances;
  HANDLE h = CreateNamedPipeW(
      win32::Wide(options.name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, instances,
      options.out_buffer_size, options.in_buffer_size, options.default_timeout_ms, security);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  auto server = std::make_unique<Win32PipeServer>(h);
  if (!server->ready()) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  if (error) *error = 0;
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
                           0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (error) *error = 0;
      out = std::make_unique<Win32PipeClient>(h);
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
