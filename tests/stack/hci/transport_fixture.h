// Shared fixture of the transport tests: a fresh GKI on a virtual clock, a BTU task that records
// what reaches its mailbox 0, a scriptable stand-in for the vendor USB driver, and ports whose
// device writes and hand-backs are captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "host/trace.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/sync.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/usb_port.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch_file.h"

namespace hcit_test {

using testsupport::Bytes;
using testsupport::HciCommand;
using testsupport::U16;

// Owns a copy of the bytes, so a test can inspect it after the GKI buffer it came from is freed.
struct Packet {
  UINT16 event;
  Bytes bytes;
  UINT16 layer_specific = 0;
};

// The data starts `offset` bytes past the header, not right behind it. The buffer stays with the
// caller, who still has to free or pass it on.
inline Packet Copy(BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  return Packet{p_buf->event, Bytes(p, p + p_buf->len), p_buf->layer_specific};
}

// A GKI buffer holding `bytes` at offset `offset`.
inline BT_HDR* MakeBuf(UINT16 event, const Bytes& bytes, UINT16 offset = 0) {
  // Header, offset and data together must fit in 16 bits, or the cast asks for too small a buffer
  // and the copy below overruns it.
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + bytes.size())));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = event;
  p_buf->len = static_cast<UINT16>(bytes.size());
  p_buf->offset = offset;
  p_buf->layer_specific = 0;
  if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + offset, bytes.data(), bytes.size());
  return p_buf;
}

// An L2CAP-style ACL packet: 4-byte HCI header then `payload_len` bytes counting up.
inline Bytes AclPacket(UINT16 handle_word, UINT16 payload_len) {
  // Both words go low byte first: handle word 0x2042 becomes 42 20, and a length of 1500 (0x05DC)
  // becomes DC 05.
  Bytes b = {static_cast<UINT8>(handle_word), static_cast<UINT8>(handle_word >> 8),
             static_cast<UINT8>(payload_len), static_cast<UINT8>(payload_len >> 8)};
  // The pattern wraps after 255, so payload byte 256 is 0 again.
  for (UINT16 i = 0; i < payload_len; ++i) b.push_back(static_cast<UINT8>(i));
  return b;
}

// Bounded real-time wait for another thread to get somewhere; never for a time-out.
inline bool Eventually(const std::function<bool()>& done) {
  // Uses the real steady clock, because the process clock is virtual in these tests and may stand
  // still while another thread works.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The vendor driver of one controller instance, scripted by the test. Reads wait on the process
// clock for their time-out, so a test moves them along with the virtual clock.
class FakeDevice {
 public:
  struct Write {
    UINT32 code;
    Bytes bytes;
  };

  void PushEvent(const Bytes& b) { Push(events_, b); }
  void PushAcl(const Bytes& b) { Push(acl_, b); }
  void PushScoBlock(const Bytes& b) { Push(sco_, b); }
  // The next `count` reads of the kind fail with `error`.
  void FailNextEventRead(UINT32 error, int count = 1) { Fail(event_fault_, error, count); }
  void FailNextAclRead(UINT32 error, int count = 1) { Fail(acl_fault_, error, count); }

  // Returns a snapshot, so a test can walk it while port threads go on writing.
  std::vector<Write> Writes() {
    std::lock_guard<os::Mutex> lock(mu_);
    return writes_;
  }
  std::vector<Write> WritesOf(UINT32 code) {
    std::vector<Write> out;
    for (const Write& w : Writes()) if (w.code == code) out.push_back(w);
    return out;
  }
  int ReadsInFlight() {
    std::lock_guard<os::Mutex> lock(mu_);
    return reads_in_flight_;
  }
  bool closed() {
    std::lock_guard<os::Mutex> lock(mu_);
    return closed_;
  }
  int failed_reads() {
    std::lock_guard<os::Mutex> lock(mu_);
    return failed_reads_;
  }

  // Control reads this under the lock but a test sets it without one, so change it before a port
  // can ask for it.
  std::u16string hardware_id = u"USB\\VID_0A12&PID_0001";
  bool absent = false;

  // Every request takes the one lock. A read gives it up while it waits, so writes and pushes from
  // other threads still get through.
  os::DriverResult Control(UINT32 code, const void* in, UINT32 in_size, void* out, UINT32 out_size) {
    std::unique_lock<os::Mutex> lock(mu_);
    // A request made after closing gets the invalid-handle error, while a read that was already
    // waiting is ended with operation-aborted in Read.
    if (closed_) return {false, 0, os::kDriverErrorInvalidHandle};
    switch (code) {
      case os::kUsbIoctlReadEvent: return Read(lock, events_, &event_fault_, out, out_size);
      case os::kUsbIoctlReadAcl: return Read(lock, acl_, &acl_fault_, out, out_size);
      case os::kUsbIoctlReadSco: return Read(lock, sco_, nullptr, out, out_size);
      case os::kUsbIoctlHardwareId: {
        // Counted in bytes, two per UTF-16 unit and without a terminator: the default id has 21
        // characters and gives 42 bytes.
        const UINT32 n = static_cast<UINT32>(std::min<size_t>(hardware_id.size() * 2, out_size));
        std::memcpy(out, hardware_id.data(), n);
        return {true, n, 0};
      }
      // Any code not handled above counts as a device write: it is recorded and reported as fully
      // sent.
      default: {
        const UINT8* p = static_cast<const UINT8*>(in);
        writes_.push_back({code, Bytes(p, p + in_size)});
        return {true, in_size, 0};
      }
    }
  }

  void Close() {
    std::lock_guard<os::Mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // Clears just the closed flag. Queued packets, pending faults and recorded writes carry over to
  // the next open.
  void Reopen() {
    std::lock_guard<os::Mutex> lock(mu_);
    closed_ = false;
  }

 private:
  void Push(std::deque<Bytes>& q, const Bytes& b) {
    std::lock_guard<os::Mutex> lock(mu_);
    q.push_back(b);
    // Event, ACL and SCO reads wait on the same condition variable, so all are woken; waking one
    // could pick a reader of another queue and leave this packet waiting.
    cv_.notify_all();
  }

  struct ReadFault {
    UINT32 error = 0;
    int count = 0;
  };
  void Fail(ReadFault& fault, UINT32 error, int count) {
    std::lock_guard<os::Mutex> lock(mu_);
    // Replaces whatever is left of an earlier fault rather than adding to it.
    fault = {error, count};
    cv_.notify_all();
  }

  // Enter with `lock` held. The outcomes are tested in order: closed, scripted fault, time-out,
  // packet. `fault` is null for SCO, whose reads cannot be made to fail.
  os::DriverResult Read(std::unique_lock<os::Mutex>& lock, std::deque<Bytes>& q, ReadFault* fault,
                        void* out, UINT32 out_size) {
    ++reads_in_flight_;
    os::GetClock().WaitFor(lock, cv_, HCIT_USB_READ_TIMEOUT_MS,
                           [&] { return closed_ || !q.empty() || (fault && fault->count > 0); });
    --reads_in_flight_;
    if (closed_) return {false, 0, os::kDriverErrorOperationAborted};
    // Tested before the queue, so a failed read consumes no packet: with a count of 2 and one
    // packet queued, two reads fail and the third delivers it.
    if (fault && fault->count > 0) {
      --fault->count;
      ++failed_reads_;
      return {false, 0, fault->error};
    }
    // A time-out is reported as a successful read of zero bytes, not as an error.
    if (q.empty()) return {true, 0, 0};
    Bytes b = q.front();
    q.pop_front();
    // The packet is already off the queue, so whatever exceeds the reader's buffer is lost: 10
    // bytes read into 4 deliver 4, and the next read starts with the next packet.
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(b.size(), out_size));
    std::memcpy(out, b.data(), n);
    return {true, n, 0};
  }

  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<Bytes> events_, acl_, sco_;
  std::vector<Write> writes_;
  ReadFault event_fault_, acl_fault_;
  int failed_reads_ = 0;
  int reads_in_flight_ = 0;
  bool closed_ = false;
};

// Shares ownership of the device, so the device and its recorded writes outlive the driver object
// a port holds.
class FakeDriver : public os::UsbDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                           uint32_t out_size) override {
    return device_->Control(code, in, in_size, out, out_size);
  }
  void Close() override { device_->Close(); }

 private:
  std::shared_ptr<FakeDevice> device_;
};

// A port that writes nowhere: it records each device write and each packet handed to the stack.
template <typename Base>
class CapturePort : public Base {
 public:
  // Reports open without any device behind it, since a closed port's Send frees the packet
  // unwritten.
  bool IsOpen() const override { return true; }
  bool WriteDevice(UINT32 code, const UINT8* p, UINT16 count) override {
    writes.push_back({code, Bytes(p, p + count)});
    return true;
  }
  // Takes over the buffer, so it is copied first and then freed; tests that count pool buffers
  // rely on that.
  void SendToStack(BT_HDR* p_buf) override {
    to_stack.push_back(Copy(p_buf));
    GKI_freebuf(p_buf);
  }
  std::vector<FakeDevice::Write> writes;
  std::vector<Packet> to_stack;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before GKI_init, so GKI starts on the virtual clock.
    os::SetClock(&clock_);
    trace_file_ = testsupport::ScratchFile();
    SetTraceFile(trace_file_);
    HCIT_ResetSeams();
    HCIT_ResetScoParams();
    GKI_init();
    GKI_unlock();
    os::SetDriverBackend("inproc");
    os::SetInProcessDriverFactory([this](int n, uint32_t* error) -> std::unique_ptr<os::UsbDriver> {
      std::lock_guard<os::Mutex> lock(devices_mu_);
      // With the two default devices, instances 0 and 1 open; 2, a negative number or an absent
      // device gives file-not-found.
      if (n < 0 || n >= static_cast<int>(devices_.size()) || devices_[n]->absent) {
        if (error) *error = os::kDriverErrorFileNotFound;
        return nullptr;
      }
      // The same device object serves each open of its instance, and the flag left by an earlier
      // close would fail every request.
      devices_[n]->Reopen();
      return std::make_unique<FakeDriver>(devices_[n]);
    });
  }

  void TearDown() override {
    // Comes first, while the clock, trace file and seams that tasks may use are still in place.
    // The factory captures this fixture, so it is removed before the fixture goes away.
    GKI_shutdown();
    os::SetInProcessDriverFactory(nullptr);
    os::SetDriverBackend("");
    HCIT_ResetSeams();
    // Detached before the file is closed below, so no later trace goes to a closed stream.
    SetTraceFile(nullptr);
    os::SetClock(nullptr);
    std::fclose(trace_file_);
  }

  FakeDevice& device(int n) { return *devices_.at(n); }

  // Task 4 stands in for the BTU task: it records and frees what reaches its mailbox 0.
  void StartBtu() {
    ASSERT_EQ(GKI_create_task(&TransportTest::BtuEntry, HCIT_BTU_TASK, "BTU", nullptr, 0), GKI_SUCCESS);
  }

  std::vector<Packet> Received() {
    std::lock_guard<os::Mutex> lock(received_mu_);
    return received_;
  }
  bool AwaitReceived(size_t n) {
    return Eventually([&] { return Received().size() >= n; });
  }
  UINT16 btu_events() {
    std::lock_guard<os::Mutex> lock(received_mu_);
    return btu_events_;
  }

  // Flushes what is buffered, then reads from the start. Reading on to end of file leaves the
  // position there, so later trace lines append.
  std::string Trace() {
    std::fflush(trace_file_);
    std::rewind(trace_file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, trace_file_)) > 0) out.append(buf, n);
    return out;
  }

  os::VirtualClock clock_;
  FILE* trace_file_ = nullptr;
  os::Mutex devices_mu_;
  std::vector<std::shared_ptr<FakeDevice>> devices_{std::make_shared<FakeDevice>(),
                                                    std::make_shared<FakeDevice>()};

 private:
  // A task entry is a plain function without an object argument, so it reaches the running test
  // through `current_`.
  static UINT32 BtuEntry(UINT32) {
    for (;;) {
      const UINT16 events = GKI_wait(0xFFFF, 0);
      {
        std::lock_guard<os::Mutex> lock(current_->received_mu_);
        current_->btu_events_ |= events;
      }
      // Empties the mailbox on each wake-up, as several buffers may be waiting by then.
      while (BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_read_mbox(HCIT_BTU_MBOX))) {
        {
          std::lock_guard<os::Mutex> lock(current_->received_mu_);
          current_->received_.push_back(Copy(p_buf));
        }
        GKI_freebuf(p_buf);
      }
    }
    return 0;
  }

 protected:
  // Each test gets its own fixture object, so the newest one is the running test.
  TransportTest() { current_ = this; }
  static inline TransportTest* current_ = nullptr;
  os::Mutex received_mu_;
  std::vector<Packet> received_;
  // Events are OR-ed together and not cleared during a test, so this tells that an event came, not
  // how often.
  UINT16 btu_events_ = 0;
};

}  // namespace hcit_test
