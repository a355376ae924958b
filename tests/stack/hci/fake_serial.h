// A recording stand-in for COM ports: what the port code set (line settings, time-outs, event
// mask, queues, escapes) is kept for the test to read, received bytes and line errors are pushed
// by the test, and writes are captured. Modem lines behave as on a pty: reading or setting them
// fails with error 50, unless the test gives the device modem lines. With `wine_read_back` the line
// settings read back as Wine's port on a pty gives them: XonLim and XoffLim 10, and RTS handshake
// as RTS on (its handshake read needs the modem lines the pty lacks).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/serial.h"
#include "os/sync.h"
#include "tests/support/bytes.h"

namespace hcit_test {

class FakeSerialDevice {
 public:
  using Bytes = testsupport::Bytes;

  void PushRx(const Bytes& b) {
    std::lock_guard<os::Mutex> lock(mu_);
    rx_.insert(rx_.end(), b.begin(), b.end());
    ++rx_events_;
    cv_.notify_all();
  }
  void PushLineErrors(uint32_t errors) {
    std::lock_guard<os::Mutex> lock(mu_);
    errors_ |= errors;
    ++rx_events_;
    cv_.notify_all();
  }
  Bytes Written() {
    std::lock_guard<os::Mutex> lock(mu_);
    return tx_;
  }
  void ClearWritten() {
    std::lock_guard<os::Mutex> lock(mu_);
    tx_.clear();
    write_sizes_.clear();
  }
  // The size of each write, in order.
  std::vector<uint32_t> WriteSizes() {
    std::lock_guard<os::Mutex> lock(mu_);
    return write_sizes_;
  }
  size_t RxLeft() {
    std::lock_guard<os::Mutex> lock(mu_);
    return rx_.size();
  }

  // What the port code set.
  os::Mutex mu_;
  os::CondVar cv_;
  os::SerialSettings settings;
  os::SerialTimeouts timeouts;
  uint32_t event_mask = 0;
  uint32_t in_queue = 0, out_queue = 0;
  std::vector<uint32_t> purges;
  std::vector<uint32_t> escapes;
  bool break_on = false;
  bool modem_lines = false;  // a real UART's lines instead of a pty's
  bool wine_read_back = false;
  uint32_t modem_status = 0;
  bool open = false;
  int opens = 0;

  std::deque<uint8_t> rx_;
  Bytes tx_;
  std::vector<uint32_t> write_sizes_;
  uint32_t errors_ = 0;
  uint64_t rx_events_ = 0;
};

class FakeSerialPort : public os::SerialPort {
 public:
  explicit FakeSerialPort(std::shared_ptr<FakeSerialDevice> d) : d_(std::move(d)) {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->open = true;
    ++d_->opens;
    seen_events_ = d_->rx_events_;
  }
  ~FakeSerialPort() override {
    Close();
  }

  bool Setup(uint32_t in, uint32_t out) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->in_queue = in;
    d_->out_queue = out;
    return !closed_;
  }
  bool Purge(uint32_t flags) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->purges.push_back(flags);
    if (flags & os::kSerialPurgeRxClear) d_->rx_.clear();
    return !closed_;
  }
  bool GetSettings(os::SerialSettings* s) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    *s = d_->settings;
    if (d_->wine_read_back) {
      s->xon_lim = s->xoff_lim = kWineLimits;
      if (s->rts == os::SerialRts::kHandshake) s->rts = os::SerialRts::kEnable;
    }
    return !closed_;
  }
  bool SetSettings(const os::SerialSettings& s) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->settings = s;
    return !closed_;
  }
  bool SetTimeouts(const os::SerialTimeouts& t) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->timeouts = t;
    return !closed_;
  }
  bool SetEventMask(uint32_t mask) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->event_mask = mask;
    return !closed_;
  }
  bool WaitEvent(uint32_t* events) override {
    std::unique_lock<os::Mutex> lock(d_->mu_);
    d_->cv_.wait(lock, [&] { return closed_ || d_->rx_events_ != seen_events_; });
    if (closed_) return Fail(os::kSerialErrorOperationAborted);
    seen_events_ = d_->rx_events_;
    *events = os::kSerialEvRxChar;
    return true;
  }
  bool ClearError(uint32_t* errors, uint32_t* in_queue) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (errors) *errors = d_->errors_;
    d_->errors_ = 0;
    if (in_queue) *in_queue = static_cast<uint32_t>(d_->rx_.size());
    return !closed_;
  }
  // Reads return at once with what is there, as with the time-outs the ports set.
  os::SerialResult Read(void* out, uint32_t capacity, uint32_t) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (closed_) return {false, 0, os::kSerialErrorInvalidHandle};
    uint32_t n = 0;
    auto* p = static_cast<uint8_t*>(out);
    while (n < capacity && !d_->rx_.empty()) {
      p[n++] = d_->rx_.front();
      d_->rx_.pop_front();
    }
    return {true, n, 0};
  }
  os::SerialResult Write(const void* data, uint32_t size) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (closed_) return {false, 0, os::kSerialErrorInvalidHandle};
    const auto* p = static_cast<const uint8_t*>(data);
    d_->tx_.insert(d_->tx_.end(), p, p + size);
    d_->write_sizes_.push_back(size);
    d_->cv_.notify_all();
    return {true, size, 0};
  }
  bool SetBreak(bool on) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    d_->break_on = on;
    return !closed_;
  }
  bool GetModemStatus(uint32_t* status) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (!d_->modem_lines) return Fail(os::kSerialErrorNotSupported);
    *status = d_->modem_status;
    return true;
  }
  bool Escape(uint32_t function) override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (!d_->modem_lines) return Fail(os::kSerialErrorNotSupported);
    d_->escapes.push_back(function);
    return true;
  }
  uint32_t LastError() const override { return last_error_; }
  void Close() override {
    std::lock_guard<os::Mutex> lock(d_->mu_);
    if (closed_) return;
    closed_ = true;
    d_->open = false;
    d_->cv_.notify_all();
  }

 private:
  bool Fail(uint32_t e) {
    last_error_ = e;
    return false;
  }
  static constexpr uint16_t kWineLimits = 10;
  std::shared_ptr<FakeSerialDevice> d_;
  bool closed_ = false;
  uint64_t seen_events_ = 0;
  uint32_t last_error_ = 0;
};

// COM <n> -> its fake device; other names are absent.
class FakeSerialPorts {
 public:
  FakeSerialPorts() {
    os::SetSerialPortFactory([this](const std::string& name, uint32_t* error) -> std::unique_ptr<os::SerialPort> {
      std::lock_guard<os::Mutex> lock(mu_);
      auto it = devices_.find(os::SerialComNumber(name));
      if (it == devices_.end()) {
        if (error) *error = os::kSerialErrorFileNotFound;
        return nullptr;
      }
      return std::make_unique<FakeSerialPort>(it->second);
    });
  }
  ~FakeSerialPorts() { os::SetSerialPortFactory(nullptr); }
  FakeSerialDevice& Add(int com) {
    std::lock_guard<os::Mutex> lock(mu_);
    auto& d = devices_[com];
    if (!d) d = std::make_shared<FakeSerialDevice>();
    return *d;
  }

 private:
  os::Mutex mu_;
  std::map<int, std::shared_ptr<FakeSerialDevice>> devices_;
};

}  // namespace hcit_test
