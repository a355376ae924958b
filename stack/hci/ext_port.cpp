/*
 * Loads a transport DLL, resolves its four exports and runs a reader and a deliverer thread over
 * the connection it returns. The reader polls the DLL and queues what it gets; the deliverer
 * empties the queue, either sending whole packets to the stack or feeding single bytes to the
 * receive state machine. Both threads share mu_, cv_ and stop_, and a non-null conn_ is what marks
 * the port as open. Shut-down has a fixed order: set the stop flag, join the threads, close the
 * connection, then unload the library.
 */
#include "stack/hci/ext_port.h"

#include <vector>

#include "base/trace.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/sync.h"

namespace {

// StartThreads gives slot 0 the highest priority and slot 1 one just above normal, so reading from
// the DLL goes ahead of delivery.
constexpr int kReaderSlot = 0;
constexpr int kDelivererSlot = 1;
// The event every packet of a packet-mode DLL is delivered as.
constexpr UINT16 HCIT_EXT_PACKET_EVENT = BT_EVT_TO_BTU_HCI_EVT;
// Room that a packet-mode read leaves of its pool buffer (the header in front of the data).
constexpr UINT16 HCIT_EXT_BUF_RESERVED = 8;

bool Traces(UINT8 level) { return hcit_trace_level.load() >= level; }

UINT8* BufData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }

}  // namespace

HCIPort_EXTERNAL::HCIPort_EXTERNAL() {
  // WriteDevice ignores the code it is given, so these values only have to get a packet through
  // the WriteCode lookup in Send.
  write_codes_ = {os::kUsbIoctlWriteAcl, os::kUsbIoctlWriteSco, os::kUsbIoctlWriteCommand,
                  os::kUsbIoctlWriteCommand, 0x2222EC, false};
  DataQueueInit(&bytes_, HCIT_EXT_QUEUE_SIZE, HCIT_EXT_QUEUE_CHUNK);
}

// The threads run lambdas that use this object's members, so they must be joined here; the join in
// the base destructor would come after those members are gone. The result of the DLL's close is
// ignored, as nobody is left to retry it.
HCIPort_EXTERNAL::~HCIPort_EXTERNAL() {
  if (IsOpen()) {
    StopIo();
    JoinThreads();
    if (p_close_ != nullptr) p_close_(conn_.load());
    conn_ = nullptr;
  }
  JoinThreads();
  std::lock_guard<os::Mutex> lock(mu_);
  // The reader may still queue a packet after the deliverer has drained the FIFO and left; such
  // buffers go back to GKI here.
  while (!packets_.empty()) {
    GKI_freebuf(packets_.front());
    packets_.pop_front();
  }
  library_.reset();
}

bool HCIPort_EXTERNAL::Open(const std::string& port_text, const std::string& dll_name,
                            const std::string& transport_text) {
  if (IsOpen() || dll_name.empty()) return false;
  uint32_t error = 0;
  library_ = os::LoadDynamicLibrary(dll_name, &error);
  if (!library_) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "Unable to load %s (error %u)", dll_name.c_str(),
                  static_cast<unsigned>(error));
    }
    return false;
  }
  device_name_ = dll_name;
  {
    std::lock_guard<os::Mutex> lock(mu_);
    // An earlier Close leaves the flag set, and new threads would quit at once. Initialising the
    // queue again also drops bytes left from the previous connection.
    stop_ = false;
    DataQueueInit(&bytes_, HCIT_EXT_QUEUE_SIZE, HCIT_EXT_QUEUE_CHUNK);
  }
  // The mode is read here, so set_packet_mode has to be called before Open. The procedures are
  // only stored now and start running in StartThreads.
  if (packet_mode_) {
    SetThreadProc(kReaderSlot, [this] { PacketReader(); });
    SetThreadProc(kDelivererSlot, [this] { PacketDeliverer(); });
  } else {
    SetThreadProc(kReaderSlot, [this] { ByteReader(); });
    SetThreadProc(kDelivererSlot, [this] { ByteDeliverer(); });
  }
  p_open_ = reinterpret_cast<tHCIT_EXT_OPEN>(library_->Symbol(HCIT_EXT_OPEN_NAME));
  p_read_ = reinterpret_cast<tHCIT_EXT_READ>(library_->Symbol(HCIT_EXT_READ_NAME));
  p_write_ = reinterpret_cast<tHCIT_EXT_WRITE>(library_->Symbol(HCIT_EXT_WRITE_NAME));
  p_close_ = reinterpret_cast<tHCIT_EXT_CLOSE>(library_->Symbol(HCIT_EXT_CLOSE_NAME));
  if (p_open_ == nullptr || p_read_ == nullptr || p_write_ == nullptr || p_close_ == nullptr) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "%s lacks an external transport export", dll_name.c_str());
    }
    Unload();
    return false;
  }
  void* conn = nullptr;
  // A null connection counts as failure even with status 0, because IsOpen would report such a
  // port as closed.
  if (p_open_(transport_text.c_str(), port_text.c_str(), &conn) != 0 || conn == nullptr) {
    Unload();
    return false;
  }
  // Must be set before StartThreads, which refuses a closed port, and before the reader loops,
  // which run only while IsOpen holds.
  conn_ = conn;
  if (!StartThreads()) {
    Close();
    return false;
  }
  return true;
}

void HCIPort_EXTERNAL::Unload() {
  p_open_ = nullptr;
  p_read_ = nullptr;
  p_write_ = nullptr;
  p_close_ = nullptr;
  // Released last: the four pointers cleared above lead into this library.
  library_.reset();
}

void HCIPort_EXTERNAL::StopIo() {
  {
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = true;
  }
  // Wakes both threads, since the reader may be in Pause or waiting for room while the deliverer
  // waits for data.
  cv_.notify_all();
}

// When the DLL's close fails, both threads have already ended, but conn_, the exports and the
// library are kept, so calling Close again retries it.
bool HCIPort_EXTERNAL::Close() {
  if (!IsOpen()) return true;
  os::GetClock().SleepMs(HCIT_EXT_CLOSE_SLEEP_MS);
  StopIo();
  // The reader calls p_read_ with conn_, so it has to be finished before the connection is closed.
  JoinThreads();
  if (p_close_(conn_.load()) != 0) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "%s: ExternalTransportClose failed", device_name_.c_str());
    }
    return false;
  }
  conn_ = nullptr;
  Unload();
  return true;
}

bool HCIPort_EXTERNAL::Pause(UINT32 ms) {
  std::unique_lock<os::Mutex> lock(mu_);
  // Only stop_ ends the wait early; notifications about queued data or freed room wake it, but the
  // predicate sends it back to sleep.
  os::GetClock().WaitFor(lock, cv_, ms, [&] { return stop_; });
  return !stop_;
}

// Runs on the port's reader thread.
void HCIPort_EXTERNAL::PacketReader() {
  while (IsOpen()) {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      if (stop_) break;
    }
    BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCIT_EXT_PACKET_POOL));
    if (p_buf == nullptr) {
      if (!Pause(HCIT_EXT_NO_BUF_SLEEP_MS)) break;
      continue;
    }
    p_buf->event = HCIT_EXT_PACKET_EVENT;
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    const UINT16 size = GKI_get_buf_size(p_buf);
    // A pool buffer of 100 bytes leaves 92 for the DLL; one of 8 bytes or fewer leaves 0 instead
    // of wrapping around.
    const UINT32 capacity = size > HCIT_EXT_BUF_RESERVED ? size - HCIT_EXT_BUF_RESERVED : 0;
    UINT32 count = 0;
    const INT32 status = p_read_(conn_.load(), BufData(p_buf), capacity, &count);
    if (count > capacity) {
      // The DLL claims more than it was given room for: nothing of it is trusted.
      if (Traces(BT_TRACE_LEVEL_ERROR)) {
        TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "%s: read of %u bytes into %u dropped", device_name_.c_str(),
                    static_cast<unsigned>(count), static_cast<unsigned>(capacity));
      }
      GKI_freebuf(p_buf);
      if (!Pause(HCIT_EXT_NO_DATA_SLEEP_MS)) break;
      continue;
    }
    // A non-empty read is delivered whatever its status, except HCIT_EXT_NO_PACKET. The cast below
    // loses nothing, since count is at most the UINT16 buffer size less 8.
    if (count != 0 && status != HCIT_EXT_NO_PACKET) {
      p_buf->len = static_cast<UINT16>(count);
      {
        std::lock_guard<os::Mutex> lock(mu_);
        packets_.push_back(p_buf);
      }
      cv_.notify_all();
    } else {
      GKI_freebuf(p_buf);
      if (!Pause(HCIT_EXT_NO_DATA_SLEEP_MS)) break;
    }
  }
}

// Runs on the port's deliverer thread.
void HCIPort_EXTERNAL::PacketDeliverer() {
  for (;;) {
    BT_HDR* p_buf = nullptr;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !packets_.empty(); });
      if (stop_) break;
      p_buf = packets_.front();
      packets_.pop_front();
    }
    // Sent outside the lock, so the reader can go on queueing meanwhile.
    SendToStack(p_buf);
  }
  // Packets still queued at the stop are freed, not delivered.
  std::lock_guard<os::Mutex> lock(mu_);
  while (!packets_.empty()) {
    GKI_freebuf(packets_.front());
    packets_.pop_front();
  }
}

// Runs on the port's reader thread. A full byte queue makes it wait for the deliverer, so no
// byte is dropped.
void HCIPort_EXTERNAL::ByteReader() {
  std::vector<UINT8> block(HCIT_EXT_BYTE_READ);
  while (IsOpen()) {
    UINT32 count = 0;
    const INT32 status = p_read_(conn_.load(), block.data(), HCIT_EXT_BYTE_READ, &count);
    if (count > HCIT_EXT_BYTE_READ) {
      if (Traces(BT_TRACE_LEVEL_ERROR)) {
        TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "%s: read of %u bytes into %u dropped", device_name_.c_str(),
                    static_cast<unsigned>(count), static_cast<unsigned>(HCIT_EXT_BYTE_READ));
      }
    } else if (status == 0 && count > 0) {
      UINT32 stored = 0;
      std::unique_lock<os::Mutex> lock(mu_);
      // One block may go in piecewise: with 1000 bytes of room, a 4096-byte read stores 1000,
      // wakes the deliverer and waits to place the other 3096. The wait releases mu_, without
      // which the deliverer could not make room.
      while (stored < count && !stop_) {
        const UINT32 n = DataQueueAddBytes(&bytes_, count - stored, block.data() + stored);
        if (n < count - stored && Traces(BT_TRACE_LEVEL_DEBUG)) {
          TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "DataQueueAddBytes did not store all bytes");
        }
        stored += n;
        cv_.notify_all();
        if (stored < count) cv_.wait(lock, [&] { return stop_ || DataQueueRoom(&bytes_) > 0; });
      }
    }
    // Reached after successful reads too, so one pass takes in at most 4096 bytes and then sleeps
    // 10 ms.
    if (!Pause(HCIT_EXT_BYTE_SLEEP_MS)) break;
  }
}

// Runs on the port's deliverer thread: the only caller of the state machine.
void HCIPort_EXTERNAL::ByteDeliverer() {
  std::vector<UINT8> chunk(bytes_.chunk_size);
  for (;;) {
    UINT32 n = 0;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || DataQueueCount(&bytes_) > 0; });
      if (stop_) break;
      n = DataQueueGetBytes(&bytes_, static_cast<UINT32>(chunk.size()), chunk.data());
    }
    // The reader may be waiting for the room just freed.
    cv_.notify_all();
    // The bytes were copied out under the lock, so framing runs without it. The state machine
    // keeps its state between calls, so a packet may span several chunks.
    for (UINT32 i = 0; i < n; ++i) HCIRxStateMachine(chunk[i]);
  }
}

// Runs in the HCI services task. The DLL takes packets without a type byte.
bool HCIPort_EXTERNAL::WriteDevice(UINT32 /*code*/, const UINT8* p_data, UINT16 count) {
  void* conn = conn_.load();
  if (conn == nullptr || p_write_ == nullptr) return false;
  return p_write_(conn, p_data, count) == 0;
}
