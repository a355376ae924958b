/*
 * Runs an H4 serial link over a COM port. A reader thread waits for line events and either queues
 * the received blocks for a deliverer thread, which feeds them byte by byte to the receive state
 * machine, or tells a callback that bytes are waiting. Outgoing packets get their type byte from
 * GetTxStart and are written by WriteDevice, or queued until LpWake while a sleep mode is set. The
 * device pointer and its settings, the received blocks and the deferred writes each have their own
 * mutex, and stop_ shares the one of the received blocks.
 */
#include "stack/hci/uart_port.h"

#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "os/sync.h"
#include "stack/hci/hci_transport.h"

namespace {

constexpr int kReaderSlot = 0;
constexpr int kDelivererSlot = 1;
// {code u32, count u16} in front of a deferred write's bytes.
constexpr UINT16 kDeferredHdr = 6;

bool Traces(UINT8 level) { return hcit_trace_level.load() >= level; }

// A buffer's data area begins straight after its BT_HDR, and the header's offset counts from
// there.
UINT8* BufData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }

struct tLINE_ERROR {
  UINT32 flag;
  const char* text;
};
const tLINE_ERROR kLineErrors[] = {
    {os::kSerialErrBreak, "CE_BREAK:   The hardware detected a break condition."},
    {os::kSerialErrFrame, "CE_FRAME:   The hardware detected a framing error."},
    {os::kSerialErrOverrun, "CE_OVERRUN: A character-buffer overrun has occurred. The next character is lost."},
    {os::kSerialErrRxOver, "CE_RXOVER:  An input buffer overflow has occurred."},
    {os::kSerialErrRxParity, "CE_RXPARITY: The hardware detected a parity error."},
};

}  // namespace

HCIPort_UART::HCIPort_UART() {
  write_codes_ = {HCIT_TYPE_ACL_DATA, HCIT_TYPE_SCO_DATA, HCIT_TYPE_COMMAND, HCIT_TYPE_EVENT,
                  HCIT_TYPE_LM_DIAG, true};
  GKI_init_queue(&deferred_q_);
}

HCIPort_UART::~HCIPort_UART() {
  // The port is closed first, and then the deferred packets that no LpWake has written are freed
  // unsent.
  Close();
  std::lock_guard<os::Mutex> lock(deferred_mu_);
  while (void* p = GKI_dequeue(&deferred_q_)) GKI_freebuf(p);
}

// Call this before Open, which decides from deliver_to_sm whether the port gets a deliverer
// thread.
void HCIPort_UART::SetReceiveCallback(tHCIT_UART_CBACK p_cback, bool deliver_to_sm) {
  p_cback_ = p_cback;
  deliver_to_sm_ = deliver_to_sm;
}

bool HCIPort_UART::Open(UINT32 com_number, UINT32 line_speed, UINT8 hw_flow_control) {
  if (IsOpen()) Close();
  com_number_ = com_number;
  line_speed_ = line_speed;
  hw_flow_ = hw_flow_control;
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%u", static_cast<unsigned>(com_number));
  device_name_ = name;
  sleep_mode_ = HCIT_UART_SLEEP_NONE;
  {
    std::lock_guard<os::Mutex> lock(fifo_mu_);
    // Blocks left from an earlier session would otherwise reach the state machine ahead of the new
    // data, and a stop_ still set would end both threads as soon as they start.
    fifo_.clear();
    stop_ = false;
  }
  SetThreadProc(kReaderSlot, [this] { Reader(); });
  SetThreadProc(kDelivererSlot, deliver_to_sm_ ? std::function<void()>([this] { Deliverer(); }) : nullptr);
  if (!Open()) {
    Close();
    return false;
  }
  return true;
}

bool HCIPort_UART::OpenDevice() {
  uint32_t error = 0;
  std::shared_ptr<os::SerialPort> dev = os::OpenSerialPort(device_name_, &error);
  if (!dev) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "Unable to open COM%d.", static_cast<int>(com_number_));
    }
    return false;
  }
  dev->Setup(HCIT_UART_QUEUE_SIZE, HCIT_UART_QUEUE_SIZE);
  dev->Purge(os::kSerialPurgeRxClear | os::kSerialPurgeTxClear);
  os::SerialSettings s;
  if (!dev->GetSettings(&s)) return false;
  // A speed of 0 keeps the baud rate that the device already has.
  if (line_speed_ != 0) s.baud = line_speed_;
  s.byte_size = 8;
  s.parity = os::SerialParity::kNone;
  s.stop_bits = os::SerialStopBits::kOne;
  s.binary = true;
  s.outx_dsr_flow = false;
  s.dsr_sensitivity = false;
  s.dtr = sleep_mode_ == HCIT_UART_SLEEP_DTR ? os::SerialDtr::kDisable : os::SerialDtr::kEnable;
  s.xon_lim = HCIT_UART_XON_LIM;
  s.xoff_lim = HCIT_UART_XOFF_LIM;
  s.outx = s.inx = false;
  s.abort_on_error = false;
  // With flow control the driver works RTS by itself and output waits for CTS. Without it RTS is
  // simply held on and CTS is ignored.
  s.rts = hw_flow_ ? os::SerialRts::kHandshake : os::SerialRts::kEnable;
  s.outx_cts_flow = hw_flow_ != 0;
  if (!dev->SetSettings(s)) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "COM%d: settings refused (error %u)", static_cast<int>(com_number_),
                  static_cast<unsigned>(dev->LastError()));
    }
    return false;
  }
  dev->SetEventMask(os::kSerialEvRxChar | (sleep_mode_ == HCIT_UART_SLEEP_CTS ? os::kSerialEvCts : 0));
  os::SerialTimeouts t;
  t.read_interval = os::kSerialMaxDword;
  dev->SetTimeouts(t);
  {
    // The device is published only once it is fully set up, so no other thread can get hold of a
    // half-configured port. Each earlier return drops the local pointer and leaves serial_ as it
    // was.
    std::lock_guard<os::Mutex> lock(serial_mu_);
    serial_ = std::move(dev);
    settings_ = s;
  }
  open_ = true;
  return true;
}

// Hands out a shared copy, so that a thread in the middle of a read or write keeps the object
// alive even if CloseDevice drops the member meanwhile. The lock covers the copy only and is not
// held during I/O.
std::shared_ptr<os::SerialPort> HCIPort_UART::serial() const {
  std::lock_guard<os::Mutex> lock(serial_mu_);
  return serial_;
}

// Answers from the settings kept at the last successful change, without asking the device.
bool HCIPort_UART::GetLineSettings(os::SerialSettings* settings) const {
  std::lock_guard<os::Mutex> lock(serial_mu_);
  if (!serial_) return false;
  *settings = settings_;
  return true;
}

bool HCIPort_UART::SetLineSettings(const os::SerialSettings& settings) {
  std::lock_guard<os::Mutex> lock(serial_mu_);
  // The kept copy changes only after the device has accepted the settings, and under the same
  // lock, so the two stay in step.
  if (!serial_ || !serial_->SetSettings(settings)) return false;
  settings_ = settings;
  return true;
}

void HCIPort_UART::StopIo() {
  {
    std::lock_guard<os::Mutex> lock(fifo_mu_);
    // Set under the mutex that the deliverer waits with. Otherwise the change could fall between
    // its test and its sleep, and the notification would be lost.
    stop_ = true;
  }
  fifo_cv_.notify_all();
  // The reader looks at stop_ only between its waits, so the port is closed as well. The pointer
  // stays in place until CloseDevice.
  if (std::shared_ptr<os::SerialPort> dev = serial()) dev->Close();
}

void HCIPort_UART::CloseDevice() {
  open_ = false;
  std::lock_guard<os::Mutex> lock(serial_mu_);
  serial_.reset();
}

bool HCIPort_UART::Stopping() {
  std::lock_guard<os::Mutex> lock(fifo_mu_);
  return stop_;
}

void HCIPort_UART::TraceLineErrors(UINT32 errors) {
  if (!Traces(BT_TRACE_LEVEL_ERROR)) return;
  TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "Type of Comm Error:0x%04X", static_cast<unsigned>(errors));
  for (const tLINE_ERROR& e : kLineErrors) {
    // The errors are a bit mask, so one call may trace several texts.
    if (errors & e.flag) TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "%s", e.text);
  }
}

// Runs on the port's reader thread.
void HCIPort_UART::Reader() {
  std::shared_ptr<os::SerialPort> dev = serial();
  if (!dev) return;
  std::vector<UINT8> block(HCIT_UART_READ_BLOCK);
  while (!Stopping()) {
    UINT32 events = 0;
    if (!dev->WaitEvent(&events)) break;
    if (events & os::kSerialEvCts) HCILP_WakeupBTDevice();
    UINT32 errors = 0, waiting = 0;
    if (!dev->ClearError(&errors, &waiting)) break;
    if (errors != 0) TraceLineErrors(errors);
    if (waiting == 0) continue;
    if (deliver_to_sm_) {
      // The event comes with new bytes only: everything waiting is read now, more than one block
      // too, or the rest would wait for the next byte to arrive.
      while (waiting > 0 && !Stopping()) {
        const os::SerialResult r = dev->Read(block.data(), HCIT_UART_READ_BLOCK, HCIT_UART_READ_WAIT_MS);
        // A failed or empty read only leaves the inner loop; the outer one then waits for the next
        // event.
        if (!r.ok || r.bytes == 0) break;
        {
          std::lock_guard<os::Mutex> lock(fifo_mu_);
          fifo_.emplace_back(block.begin(), block.begin() + r.bytes);
        }
        fifo_cv_.notify_one();
        // Refreshes the count of waiting bytes, which decides whether another block is read.
        if (!dev->ClearError(&errors, &waiting)) break;
        if (errors != 0) TraceLineErrors(errors);
      }
    } else if (p_cback_ != nullptr) {
      // The callback gets no data with this event. The bytes stay in the port until someone
      // fetches them with ReadBytes.
      p_cback_(com_number_, HCIT_UART_EVT_RX, nullptr);
    } else {
      // With neither a state machine nor a callback to take them, the bytes are thrown away so
      // that they don't fill the input queue.
      dev->Purge(os::kSerialPurgeRxClear);
    }
  }
  dev->Purge(os::kSerialPurgeRxClear);
}

// Runs on the port's deliverer thread: the only caller of the state machine.
void HCIPort_UART::Deliverer() {
  for (;;) {
    std::vector<UINT8> block;
    {
      std::unique_lock<os::Mutex> lock(fifo_mu_);
      fifo_cv_.wait(lock, [&] { return stop_ || !fifo_.empty(); });
      // Stopping wins over blocks still queued: they are not delivered, and the clear at the end
      // discards them. Leaving this scope releases the lock, which is taken again there.
      if (stop_) break;
      block = std::move(fifo_.front());
      fifo_.pop_front();
    }
    // Runs without the lock, so the reader can go on adding blocks while the state machine works
    // on this one.
    for (UINT8 b : block) HCIRxStateMachine(b);
  }
  std::lock_guard<os::Mutex> lock(fifo_mu_);
  fifo_.clear();
}

// Returns 0 for a closed port, a count of 0, a failed read and a read that got nothing, so the
// caller cannot tell these apart.
UINT32 HCIPort_UART::ReadBytes(UINT8* p_out, UINT32 count, UINT32 timeout_ms) {
  std::shared_ptr<os::SerialPort> dev = serial();
  if (!dev || count == 0) return 0;
  const os::SerialResult r = dev->Read(p_out, count, timeout_ms);
  if (!r.ok) {
    dev->ClearError(nullptr, nullptr);
    return 0;
  }
  return r.bytes;
}

// Puts the packet type, the low byte of the code, in front of the packet and counts it. With
// offset 5 and a count of 10, the type overwrites data byte 4, the start moves there and the count
// becomes 11. With offset 0 the result lies in framed_, which the next such call overwrites, so it
// must be written or copied before then.
void HCIPort_UART::GetTxStart(BT_HDR* p_buf, UINT8** pp_start, UINT16* p_count, UINT32 code) {
  UINT8* p = BufData(p_buf) + p_buf->offset;
  const UINT8 type = static_cast<UINT8>(code);
  if (p_buf->offset >= 1) {
    // The byte in front is free (or the tail of a fragment already written).
    *--p = type;
    ++*p_count;
    *pp_start = p;
    return;
  }
  // No room in front (commands built at offset 0): type byte and packet are copied together, so
  // that each packet leaves in one write. A lone type byte in a write of its own may reach the far
  // end on its own too (a pty bridged to a socket passes each write on as it comes), and not
  // every H4 reader waits for the rest.
  framed_.resize(static_cast<size_t>(*p_count) + 1);
  framed_[0] = type;
  std::memcpy(framed_.data() + 1, p, *p_count);
  ++*p_count;
  *pp_start = framed_.data();
}

// False in every sleep mode, which makes WriteDevice queue its packet. The callback argument is
// not used.
bool HCIPort_UART::LpWakeForTx(void (*)(void)) { return sleep_mode_ == HCIT_UART_SLEEP_NONE; }

UINT32 HCIPort_UART::LpConfigure(const void* p_params) {
  const auto* p = static_cast<const tHCIT_UART_LP_PARAMS*>(p_params);
  std::shared_ptr<os::SerialPort> dev = serial();
  if (p == nullptr || !dev) return 0;
  os::SerialSettings s;
  switch (p->sleep_mode) {
    case HCIT_UART_SLEEP_CTS:
      dev->SetEventMask(os::kSerialEvRxChar | os::kSerialEvCts);
      if (GetLineSettings(&s)) {
        // Keeps the low two bits, so the value is always 0 to 3: a 6 becomes 2.
        s.rts = static_cast<os::SerialRts>(p->rts_control & 3);
        SetLineSettings(s);
      }
      break;
    case HCIT_UART_SLEEP_DTR:
      dev->SetEventMask(os::kSerialEvRxChar);
      dev->Escape(os::kSerialClrRts);
      break;
    case HCIT_UART_SLEEP_RX:
      dev->SetEventMask(os::kSerialEvRxChar);
      break;
    default:
      // An unknown mode changes nothing, and the mode set before stays in force.
      return 0;
  }
  sleep_mode_ = p->sleep_mode;
  return 1;
}

void HCIPort_UART::LpWake() {
  // Held for the whole drain, so the packets go out in the order they were queued and a packet
  // deferred meanwhile waits its turn. The sleep mode is not changed here, so later writes are
  // queued again.
  std::lock_guard<os::Mutex> lock(deferred_mu_);
  while (BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&deferred_q_))) {
    const UINT8* p = BufData(p_buf);
    UINT32 code = 0;
    // Copied bytewise because nothing guarantees that these fields are aligned. The layout must
    // match what WriteDevice stores: code at 0, count at 4, data at 6.
    std::memcpy(&code, p, 4);
    UINT16 count = 0;
    std::memcpy(&count, p + 4, 2);
    // If the port has gone, the packet is freed unwritten.
    if (std::shared_ptr<os::SerialPort> dev = serial()) dev->Write(p + kDeferredHdr, count);
    GKI_freebuf(p_buf);
  }
}

// Runs in the HCI services task, or in the task of a USERIAL writer.
bool HCIPort_UART::WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) {
  std::shared_ptr<os::SerialPort> dev = serial();
  if (!dev) return false;
  if (!LpWakeForTx(nullptr)) {
    BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kDeferredHdr + count)));
    if (p_buf == nullptr) return false;
    UINT8* p = BufData(p_buf);
    std::memcpy(p, &code, 4);
    std::memcpy(p + 4, &count, 2);
    // The bytes are copied because p_data may point into framed_ or a buffer that the caller
    // reuses before LpWake runs. A true result here means queued, and no TX event follows.
    std::memcpy(p + kDeferredHdr, p_data, count);
    std::lock_guard<os::Mutex> lock(deferred_mu_);
    GKI_enqueue(&deferred_q_, p_buf);
    return true;
  }
  dev->ClearError(nullptr, nullptr);
  const os::SerialResult r = dev->Write(p_data, count);
  if (!r.ok) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "COM%d: write of %u bytes failed (error %u)", static_cast<int>(com_number_),
                  static_cast<unsigned>(count), static_cast<unsigned>(r.error));
    }
    return false;
  }
  // Sent only for a packet written directly, after the write has succeeded.
  if (p_cback_ != nullptr) p_cback_(com_number_, HCIT_UART_EVT_TX, nullptr);
  return true;
}
