// The Win32 COM port: overlapped I/O on one handle, so the comm-event wait of the reader thread
// and the writes of the HCI task go on side by side.
//
// Some drivers cannot wait for comm events: Wine's, on a device without modem lines (a pty), ends
// every WaitCommEvent at once as cancelled, because its wait polls the modem status, and its
// ClearCommError then counts no bytes waiting either. After the first such failure the port waits
// for received bytes with an overlapped read instead, keeps what that read brought, and reports
// those bytes as waiting and hands them out first.
#include "os/serial.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/sync.h"
#include "os/win32/win32.h"

namespace os {
namespace {

class Win32SerialPort : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE h) : h_(h) {
    wait_ev_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    read_ev_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    write_ev_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    close_ev_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  ~Win32SerialPort() override { Close(); }

  bool Setup(uint32_t in_queue, uint32_t out_queue) override {
    return Check() && (SetupComm(h_.get(), in_queue, out_queue) || Fail());
  }
  bool Purge(uint32_t flags) override {
    if (flags & kSerialPurgeRxClear) {
      std::lock_guard<os::Mutex> lock(kept_mu_);
      kept_.clear();
    }
    return Check() && (PurgeComm(h_.get(), flags) || Fail());
  }

  bool GetSettings(SerialSettings* s) override {
    if (!Check()) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_.get(), &dcb)) return Fail();
    s->baud = dcb.BaudRate;
    s->byte_size = dcb.ByteSize;
    s->parity = dcb.Parity == ODDPARITY ? SerialParity::kOdd
                : dcb.Parity == EVENPARITY ? SerialParity::kEven
                                           : SerialParity::kNone;
    s->stop_bits = dcb.StopBits == ONE5STOPBITS ? SerialStopBits::kOneHalf
                   : dcb.StopBits == TWOSTOPBITS ? SerialStopBits::kTwo
                                                 : SerialStopBits::kOne;
    s->binary = dcb.fBinary != 0;
    s->outx_dsr_flow = dcb.fOutxDsrFlow != 0;
    s->dsr_sensitivity = dcb.fDsrSensitivity != 0;
    s->dtr = static_cast<SerialDtr>(dcb.fDtrControl);
    s->xon_lim = dcb.XonLim;
    s->xoff_lim = dcb.XoffLim;
    s->outx = dcb.fOutX != 0;
    s->inx = dcb.fInX != 0;
    s->abort_on_error = dcb.fAbortOnError != 0;
    s->rts = static_cast<SerialRts>(dcb.fRtsControl);
    s->outx_cts_flow = dcb.fOutxCtsFlow != 0;
    return true;
  }

  bool SetSettings(const SerialSettings& s) override {
    if (!Check()) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_.get(), &dcb)) return Fail();
    dcb.BaudRate = s.baud;
    dcb.ByteSize = s.byte_size;
    dcb.Parity = s.parity == SerialParity::kOdd ? ODDPARITY : s.parity == SerialParity::kEven ? EVENPARITY : NOPARITY;
    dcb.StopBits = s.stop_bits == SerialStopBits::kOneHalf ? ONE5STOPBITS
                   : s.stop_bits == SerialStopBits::kTwo   ? TWOSTOPBITS
                                                           : ONESTOPBIT;
    dcb.fBinary = s.binary;
    dcb.fOutxDsrFlow = s.outx_dsr_flow;
    dcb.fDsrSensitivity = s.dsr_sensitivity;
    dcb.fDtrControl = static_cast<DWORD>(s.dtr);
    dcb.XonLim = s.xon_lim;
    dcb.XoffLim = s.xoff_lim;
    dcb.fOutX = s.outx;
    dcb.fInX = s.inx;
    dcb.fAbortOnError = s.abort_on_error;
    dcb.fRtsControl = static_cast<DWORD>(s.rts);
    dcb.fOutxCtsFlow = s.outx_cts_flow;
    return SetCommState(h_.get(), &dcb) || Fail();
  }

  bool SetTimeouts(const SerialTimeouts& t) override {
    if (!Check()) return false;
    COMMTIMEOUTS ct{t.read_interval, t.read_total_multiplier, t.read_total_constant,
                    t.write_total_multiplier, t.write_total_constant};
    return SetCommTimeouts(h_.get(), &ct) || Fail();
  }

  bool SetEventMask(uint32_t mask) override {
    event_mask_ = mask;
    return Check() && (SetCommMask(h_.get(), mask) || Fail());
  }

  bool WaitEvent(uint32_t* events) override {
    if (!Check()) return false;
    if (!read_waits_) {
      OVERLAPPED ov{};
      ov.hEvent = wait_ev_.get();
      ResetEvent(ov.hEvent);
      DWORD mask = 0;
      bool waited = WaitCommEvent(h_.get(), &mask, &ov) != FALSE;
      if (!waited && GetLastError() == ERROR_IO_PENDING) {
        if (!Await(&ov, INFINITE)) return false;
        DWORD unused = 0;
        waited = GetOverlappedResult(h_.get(), &ov, &unused, FALSE) != FALSE;
      }
      if (waited) {
        *events = mask;
        return true;
      }
      if (!Check()) return false;
      read_waits_ = true;  // the driver cannot wait for comm events on this device
    }
    return WaitByReading(events);
  }

  bool ClearError(uint32_t* errors, uint32_t* in_queue) override {
    if (!Check()) return false;
    DWORD e = 0;
    COMSTAT st{};
    if (!ClearCommError(h_.get(), &e, &st)) return Fail();
    if (errors) *errors = e;
    if (in_queue) {
      std::lock_guard<os::Mutex> lock(kept_mu_);
      *in_queue = st.cbInQue + static_cast<uint32_t>(kept_.size());
    }
    return true;
  }

  SerialResult Read(void* out, uint32_t capacity, uint32_t timeout_ms) override {
    if (!Check()) return {false, 0, kSerialErrorInvalidHandle};
    {
      std::lock_guard<os::Mutex> lock(kept_mu_);
      if (!kept_.empty()) {
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(kept_.size()));
        std::memcpy(out, kept_.data(), n);
        kept_.erase(kept_.begin(), kept_.begin() + n);
        return {true, n, 0};
      }
    }
    OVERLAPPED ov{};
    ov.hEvent = read_ev_.get();
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    if (!ReadFile(h_.get(), out, capacity, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return {false, 0, static_cast<uint32_t>(GetLastError())};
      if (!Await(&ov, timeout_ms)) return {false, 0, last_error_};
      if (!GetOverlappedResult(h_.get(), &ov, &n, FALSE)) return {false, 0, static_cast<uint32_t>(GetLastError())};
    }
    return {true, n, 0};
  }

  SerialResult Write(const void* data, uint32_t size) override {
    if (!Check()) return {false, 0, kSerialErrorInvalidHandle};
    OVERLAPPED ov{};
    ov.hEvent = write_ev_.get();
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    if (!WriteFile(h_.get(), data, size, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return {false, 0, static_cast<uint32_t>(GetLastError())};
      if (!Await(&ov, INFINITE)) return {false, 0, last_error_};
      if (!GetOverlappedResult(h_.get(), &ov, &n, FALSE)) return {false, 0, static_cast<uint32_t>(GetLastError())};
    }
    return {n == size, n, n == size ? 0u : static_cast<uint32_t>(ERROR_WRITE_FAULT)};
  }

  bool SetBreak(bool on) override {
    return Check() && ((on ? SetCommBreak(h_.get()) : ClearCommBreak(h_.get())) || Fail());
  }
  bool GetModemStatus(uint32_t* status) override {
    if (!Check()) return false;
    DWORD s = 0;
    if (!GetCommModemStatus(h_.get(), &s)) return Fail();
    *status = s;
    return true;
  }
  bool Escape(uint32_t function) override {
    return Check() && (EscapeCommFunction(h_.get(), function) || Fail());
  }
  uint32_t LastError() const override { return last_error_; }

  void Close() override {
    if (closed_.exchange(true)) return;
    SetEvent(close_ev_.get());
    // Ends the comm-event wait and any read still pending on the handle.
    SetCommMask(h_.get(), 0);
    CancelIoEx(h_.get(), nullptr);
  }

 private:
  bool Check() {
    if (!closed_) return true;
    last_error_ = kSerialErrorInvalidHandle;
    return false;
  }
  bool Fail() {
    last_error_ = GetLastError();
    return false;
  }
  // The comm-event wait of drivers that have none: an overlapped read that ends with the first
  // bytes to arrive (such drivers complete reads once data is there, whatever the time-outs say).
  bool WaitByReading(uint32_t* events) {
    std::vector<uint8_t> block(kReadWaitBlock);
    OVERLAPPED ov{};
    ov.hEvent = wait_ev_.get();
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    if (!ReadFile(h_.get(), block.data(), kReadWaitBlock, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return Fail();
      if (!Await(&ov, INFINITE)) return false;
      if (!GetOverlappedResult(h_.get(), &ov, &n, FALSE)) return Fail();
    }
    {
      std::lock_guard<os::Mutex> lock(kept_mu_);
      kept_.insert(kept_.end(), block.begin(), block.begin() + n);
    }
    *events = n > 0 ? (event_mask_ & kSerialEvRxChar) : 0;
    return true;
  }

  // Waits for a pending operation; on a time-out or a close it is cancelled.
  bool Await(OVERLAPPED* ov, DWORD timeout_ms) {
    HANDLE waits[2] = {ov->hEvent, close_ev_.get()};
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
    if (r == WAIT_OBJECT_0) return true;
    CancelIoEx(h_.get(), ov);
    DWORD unused = 0;
    GetOverlappedResult(h_.get(), ov, &unused, TRUE);
    last_error_ = r == WAIT_TIMEOUT ? static_cast<uint32_t>(WAIT_TIMEOUT) : kSerialErrorOperationAborted;
    return false;
  }

  win32::Handle h_;
  win32::Handle wait_ev_, read_ev_, write_ev_, close_ev_;
  std::atomic<bool> closed_{false};
  std::atomic<uint32_t> last_error_{0};
  std::atomic<uint32_t> event_mask_{0};
  // Set once the driver has failed a comm-event wait: bytes are waited for by reading.
  bool read_waits_ = false;
  static constexpr DWORD kReadWaitBlock = 4096;
  os::Mutex kept_mu_;
  std::vector<uint8_t> kept_;  // bytes that read brought, not yet handed out
};

}  // namespace

std::unique_ptr<TcpStream> OpenPtyStream(std::string* /*slave_path*/) { return nullptr; }

std::unique_ptr<SerialPort> OpenSerialPortBackend(const std::string& name, uint32_t* error) {
  const std::wstring wide = win32::Wide(name);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<Win32SerialPort>(h);
}

}  // namespace os
