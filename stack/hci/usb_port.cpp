#include "base/byte_reader.h"
#include "os/sync.h"
#include "stack/hci/usb_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "os/clock.h"
#include "stack/hci/hci_seams.h"

namespace {

constexpr UINT8 HCIT_USB_ACL_POOL = 3;
constexpr UINT8 HCIT_USB_EVT_POOL = 2;
constexpr UINT8 HCIT_USB_SCO_POOL = 6;
constexpr UINT32 HCIT_ACL_NO_BUF_BACKOFF_MS = 500;
constexpr UINT32 HCIT_EVT_NO_BUF_BACKOFF_MS = 1000;
constexpr UINT32 HCIT_SCO_NO_BUF_BACKOFF_MS = 500;
// Pause after a failed driver read, so a failing device does not keep a reader spinning.
constexpr UINT32 HCIT_READ_ERROR_BACKOFF_MS = 10;

// HCI opcodes and events the SCO watch looks at.
constexpr UINT16 HCI_ADD_SCO_CONNECTION = 0x0407;
constexpr UINT16 HCI_SETUP_ESCO_CONNECTION = 0x0428;
constexpr UINT16 HCI_ACCEPT_ESCO_CONNECTION = 0x0429;
constexpr UINT16 HCI_WRITE_VOICE_SETTINGS = 0x0C26;
constexpr UINT16 HCI_ENH_SETUP_ESCO_CONNECTION = 0x043D;
constexpr UINT16 HCI_ENH_ACCEPT_ESCO_CONNECTION = 0x043E;
constexpr UINT16 HCI_VSC_WBS_SETUP = 0xFC7E;
constexpr UINT16 HCI_VSC_SCO_PCM_ROUTE = 0xFC1C;
constexpr UINT8 HCI_DISCONNECTION_COMP_EVT = 0x05;
constexpr UINT8 HCI_ESCO_CONNECTION_COMP_EVT = 0x2C;
constexpr UINT8 HCI_ESCO_CONNECTION_CHANGED_EVT = 0x2D;
constexpr UINT8 HCI_VENDOR_CMD_AFTER_OPEN[] = {0x3B, 0xFC, 0x01, 0x00};

constexpr tHCIT_SCO_PARAMS kScoParamsUnchanged = {
    HCIT_SCO_BW_UNCHANGED,    HCIT_SCO_BW_UNCHANGED,    HCIT_SCO_FIELD_UNCHANGED,
    HCIT_SCO_FIELD_UNCHANGED, HCIT_SCO_FIELD_UNCHANGED, HCIT_SCO_FIELD_UNCHANGED,
    HCIT_SCO_FIELD_UNCHANGED};

// Written by the HCI task (commands), read by the event deliverer.
os::Mutex g_sco_params_mu;
tHCIT_SCO_PARAMS g_sco_params = kScoParamsUnchanged;
UINT32 g_voice_rate = HCIT_VOICE_RATE_DEFAULT;

void MergeScoParams(const tHCIT_SCO_PARAMS& p) {
  std::lock_guard<os::Mutex> lock(g_sco_params_mu);
  if (p.tx_bandwidth != HCIT_SCO_BW_UNCHANGED) g_sco_params.tx_bandwidth = p.tx_bandwidth;
  if (p.rx_bandwidth != HCIT_SCO_BW_UNCHANGED) g_sco_params.rx_bandwidth = p.rx_bandwidth;
  if (p.input_coding != HCIT_SCO_FIELD_UNCHANGED) g_sco_params.input_coding = p.input_coding;
  if (p.input_pcm_format != HCIT_SCO_FIELD_UNCHANGED) g_sco_params.input_pcm_format = p.input_pcm_format;
  if (p.input_sample_size != HCIT_SCO_FIELD_UNCHANGED) g_sco_params.input_sample_size = p.input_sample_size;
  if (p.pcm_bit_position != HCIT_SCO_FIELD_UNCHANGED) g_sco_params.pcm_bit_position = p.pcm_bit_position;
  if (p.air_coding != HCIT_SCO_FIELD_UNCHANGED) g_sco_params.air_coding = p.air_coding;
}

void DecodeVoiceSetting(UINT16 voice, tHCIT_SCO_PARAMS* p) {
  const UINT8 low = static_cast<UINT8>(voice);
  p->input_coding = voice >> 8;
  p->input_pcm_format = low >> 6;
  p->input_sample_size = (low & 0x20) ? 16 : 8;
  p->pcm_bit_position = (low >> 2) & 7;
  p->air_coding = low & 3;
}

UINT32 CodingFormatToInputCoding(UINT8 id) {
  switch (id) {
    case 0x00: return 1;  // mu-law
    case 0x01: return 2;  // A-law
    case 0x04: return 0;  // linear PCM
    default: return HCIT_SCO_FIELD_UNCHANGED;
  }
}

UINT32 CodingFormatToAirCoding(UINT8 id) {
  switch (id) {
    case 0x00: return 1;
    case 0x01: return 2;
    case 0x02: return 0;  // CVSD
    case 0x03: return 3;  // transparent
    default: return HCIT_SCO_FIELD_UNCHANGED;
  }
}

// Enhanced setup and accept share one layout; the accept form has a 6-byte address where the
// setup form has a 2-byte handle, which moves every field by `shift`.
void ParseEnhancedEsco(LeReader& r, size_t shift, tHCIT_SCO_PARAMS* p) {
  r.Seek(5 + shift);
  p->tx_bandwidth = r.U32();
  p->rx_bandwidth = r.U32();
  r.Seek(13 + shift);
  p->air_coding = CodingFormatToAirCoding(r.U8());
  r.Seek(35 + shift);
  p->input_coding = CodingFormatToInputCoding(r.U8());
  r.Seek(45 + shift);
  p->input_sample_size = r.U8();
  r.Seek(49 + shift);
  const UINT8 pcm = r.U8();
  p->input_pcm_format = (pcm >= 1 && pcm <= 4) ? pcm - 1u : HCIT_SCO_FIELD_UNCHANGED;
  p->pcm_bit_position = 0;
}

bool Traces(UINT8 level) { return hcit_trace_level.load() >= level; }

// Read errors with which the driver says that its device is gone: 87 on the event read when the
// device stopped answering, and on any read the errors of a device that Windows has removed.
bool IsDeviceGone(bool event_read, UINT32 error) {
  switch (error) {
    case os::kDriverErrorInvalidParameter: return event_read;
    case os::kDriverErrorDevNotExist:
    case os::kDriverErrorNoSuchDevice:
    case os::kDriverErrorDeviceNotConnected:
    case os::kDriverErrorDeviceRemoved: return true;
    default: return false;
  }
}

UINT8* BufData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }

UINT16 BufCapacity(BT_HDR* p_buf) {
  const UINT16 size = GKI_get_buf_size(p_buf);
  return size > BT_HDR_SIZE ? static_cast<UINT16>(size - BT_HDR_SIZE) : 0;
}

// "USB\VID_%4X&PID_%4X": each number is one to four hexadecimal digits; a field that does not
// read leaves its output (and everything after it) unchanged.
void ParseHardwareId(std::u16string id, UINT32* vid, UINT32* pid) {
  for (char16_t& c : id) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  size_t pos = 0;
  auto literal = [&](const char* text) {
    for (; *text; ++text, ++pos) {
      if (pos >= id.size() || id[pos] != static_cast<char16_t>(*text)) return false;
    }
    return true;
  };
  auto hex4 = [&](UINT32* out) {
    UINT32 value = 0;
    int digits = 0;
    while (digits < 4 && pos < id.size()) {
      const char16_t c = id[pos];
      int v = -1;
      if (c >= u'0' && c <= u'9') v = c - u'0';
      else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
      if (v < 0) break;
      value = value * 16 + static_cast<UINT32>(v);
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    *out = value;
    return true;
  };
  if (literal("USB\\VID_") && hex4(vid) && literal("&PID_")) hex4(pid);
}

}  // namespace

tHCIT_SCO_PARAMS HCIT_GetScoParams(void) {
  std::lock_guard<os::Mutex> lock(g_sco_params_mu);
  return g_sco_params;
}

UINT32 HCIT_GetVoiceRate(void) {
  std::lock_guard<os::Mutex> lock(g_sco_params_mu);
  return g_voice_rate;
}

void HCIT_ResetScoParams(void) {
  std::lock_guard<os::Mutex> lock(g_sco_params_mu);
  g_sco_params = kScoParamsUnchanged;
  g_voice_rate = HCIT_VOICE_RATE_DEFAULT;
}

UINT32 HCIT_ScoTransferSize(void) {
  std::lock_guard<os::Mutex> lock(g_sco_params_mu);
  if (g_voice_rate > HCIT_VOICE_RATE_DEFAULT) return (g_voice_rate * 6 + 999) / 1000;
  const uint64_t bandwidth = std::max(g_sco_params.tx_bandwidth, g_sco_params.rx_bandwidth);
  uint64_t size = (3 * bandwidth + 999) / 1000;
  // 16-bit linear samples on a coded air link take twice the bytes of the air data.
  if (g_sco_params.input_coding == 0 && g_sco_params.input_sample_size == 16 &&
      g_sco_params.air_coding != 3) {
    size *= 2;
  }
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(size);
}

// ---------------------------------------------------------------------------------------------

HCIPort_USB::HCIPort_USB() {
  write_codes_ = {os::kUsbIoctlWriteAcl, os::kUsbIoctlWriteSco, os::kUsbIoctlWriteCommand,
                  os::kUsbIoctlWriteCommand, 0, false};
}

HCIPort_USB::~HCIPort_USB() { Close(); }

bool HCIPort_USB::Open(UINT32 type, int port_number, UINT8 controller_id) {
  usb_type_ = type;
  port_number_ = port_number;
  controller_id_ = controller_id;
  if (type != 0) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "Unsupported USB type %i.", type);
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\DZUSB-%d", port_number);
  device_name_ = name;
  if (Traces(BT_TRACE_LEVEL_DEBUG)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "Opening USB device  ");
  lost_ = false;
  if (!OpenDevice()) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "Unable to open USB device %s.", device_name_.c_str());
    }
    Close();
    return false;
  }
  stop_ = false;

  std::u16string hardware_id;
  if (driver_->HardwareId(&hardware_id)) ParseHardwareId(hardware_id, &vendor_id_, &product_id_);
  if (vendor_id_ == HCIT_USB_VID_VENDOR_CMD && product_id_ == HCIT_USB_PID_VENDOR_CMD) {
    WriteDevice(write_codes_.cmd, HCI_VENDOR_CMD_AFTER_OPEN, sizeof HCI_VENDOR_CMD_AFTER_OPEN);
  }
  driver_->Start();

  idle_id_ = GKI_add_idle_condition(TRUE);
  SetThreadProc(0, [this] { PacketReader(Kind::kAcl); });
  SetThreadProc(1, [this] { Deliverer(Kind::kAcl); });
  SetThreadProc(2, [this] { PacketReader(Kind::kEvent); });
  SetThreadProc(3, [this] { Deliverer(Kind::kEvent); });
  SetThreadProc(4, [this] { ScoReader(); });
  SetThreadProc(5, [this] { Deliverer(Kind::kSco); });
  if (!StartThreads()) {
    Close();
    return false;
  }
  return true;
}

bool HCIPort_USB::OpenDevice() {
  if (device_name_.empty()) return false;
  uint32_t error = 0;
  driver_ = os::OpenUsbDriver(port_number_, &error);
  open_ = driver_ != nullptr;
  return open_;
}

// Runs in the HCI services task (and once in Open). The driver call can block, so the task lets
// the other tasks run meanwhile.
bool HCIPort_USB::WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) {
  if (driver_ == nullptr) return false;
  if (code == write_codes_.cmd) WatchScoCommand(p_data, count);
  os::DriverResult result;
  {
    GkiStackUnlocked unlocked;
    result = driver_->Control(code, p_data, count, nullptr, 0);
  }
  if (result.ok && result.bytes < count && Traces(BT_TRACE_LEVEL_WARNING)) {
    TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "only wrote %d out of %d bytes", result.bytes, count);
  }
  return result.ok;
}

UINT16 HCIPort_USB::sco_handle() {
  std::lock_guard<os::Mutex> lock(wake_mu_);
  return sco_handle_;
}

bool HCIPort_USB::sco_path_running() {
  std::lock_guard<os::Mutex> lock(wake_mu_);
  return sco_path_running_;
}

// The driver gets its stop control while the device is still open; closing the device then ends
// reads in progress, and every thread is woken wherever it waits.
void HCIPort_USB::StopIo() {
  if (driver_ != nullptr && open_) driver_->Stop();
  open_ = false;
  stop_ = true;
  if (driver_ != nullptr) driver_->Close();
  WakeAll();
}

void HCIPort_USB::CloseDevice() {
  Drain(Kind::kAcl);
  Drain(Kind::kEvent);
  Drain(Kind::kSco);
  driver_.reset();
  {
    std::lock_guard<os::Mutex> lock(wake_mu_);
    sco_handle_ = HCIT_NO_SCO_HANDLE;
    sco_path_running_ = false;
  }
  if (idle_id_ >= 0) {
    GKI_remove_idle_condition(idle_id_);
    idle_id_ = -1;
  }
}

// Runs on the reader that saw the error first; the others leave as they wake. The stack hears of
// it once per open.
void HCIPort_USB::DeviceGone(UINT32 error) {
  if (lost_.exchange(true)) return;
  if (Traces(BT_TRACE_LEVEL_ERROR)) {
    TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "USB device stopped responding. (error %u)", error);
  }
  stop_ = true;
  WakeAll();
  hcit_device_lost(error);
}

// Any other read failure is retried after a pause; the trace gets it at most once a second.
void HCIPort_USB::ReadFailed(const char* what, UINT32 error) {
  uint32_t held_back = 0;
  if (read_failures_.Due(&held_back) && Traces(BT_TRACE_LEVEL_ERROR)) {
    TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "USB %s read failed (error %u), %u more failures since",
                what, error, held_back);
  }
}

void HCIPort_USB::WakeAll() {
  { std::lock_guard<os::Mutex> lock(wake_mu_); }
  wake_cv_.notify_all();
  for (Fifo* fifo : {&acl_fifo_, &evt_fifo_, &sco_fifo_}) {
    { std::lock_guard<os::Mutex> lock(fifo->mu); }
    fifo->cv.notify_all();
  }
}

bool HCIPort_USB::Backoff(UINT32 ms) {
  std::unique_lock<os::Mutex> lock(wake_mu_);
  os::GetClock().WaitFor(lock, wake_cv_, ms, [this] { return stop_.load(); });
  return !stop_;
}

HCIPort_USB::Fifo& HCIPort_USB::FifoOf(Kind kind) {
  switch (kind) {
    case Kind::kAcl: return acl_fifo_;
    case Kind::kEvent: return evt_fifo_;
    default: return sco_fifo_;
  }
}

void HCIPort_USB::Push(Kind kind, BT_HDR* p_buf) {
  {
    std::lock_guard<os::Mutex> lock(pending_mu_);
    if (pending_++ == 0 && idle_id_ >= 0) GKI_set_idle_condition(idle_id_, FALSE);
  }
  Fifo& fifo = FifoOf(kind);
  {
    std::lock_guard<os::Mutex> lock(fifo.mu);
    fifo.bufs.push_back(p_buf);
  }
  fifo.cv.notify_one();
}

void HCIPort_USB::PacketDone() {
  std::lock_guard<os::Mutex> lock(pending_mu_);
  if (pending_ > 0 && --pending_ == 0 && idle_id_ >= 0) GKI_set_idle_condition(idle_id_, TRUE);
}

void HCIPort_USB::Drain(Kind kind) {
  Fifo& fifo = FifoOf(kind);
  std::deque<BT_HDR*> left;
  {
    std::lock_guard<os::Mutex> lock(fifo.mu);
    left.swap(fifo.bufs);
  }
  for (BT_HDR* p_buf : left) {
    GKI_freebuf(p_buf);
    PacketDone();
  }
}

// ACL and event reader: one thread each, outside GKI.
void HCIPort_USB::PacketReader(Kind kind) {
  const bool acl = kind == Kind::kAcl;
  const UINT8 pool = acl ? HCIT_USB_ACL_POOL : HCIT_USB_EVT_POOL;
  // The buffer of the next read. An empty or failed read keeps it, and it is taken before a packet
  // goes on to the stack: so whenever the stack has handled what came in, this reader waits with
  // exactly one buffer, and no buffer comes and goes for a read that brings nothing.
  BT_HDR* p_next = nullptr;
  while (IsOpen() && !stop_) {
    BT_HDR* p_buf = p_next != nullptr ? p_next : static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
    p_next = nullptr;
    if (p_buf == nullptr) {
      if (Traces(BT_TRACE_LEVEL_ERROR)) {
        TraceMsgSys(TRACE_TYPE_HCIT_ERROR, acl ? "no rx buf - HCIT_TYPE_ACL_DATA" : "no rx buf - HCIT_TYPE_CMD");
      }
      Backoff(acl ? HCIT_ACL_NO_BUF_BACKOFF_MS : HCIT_EVT_NO_BUF_BACKOFF_MS);
      continue;
    }
    p_buf->event = static_cast<UINT16>((acl ? BT_EVT_TO_BTU_HCI_ACL : BT_EVT_TO_BTU_HCI_EVT) | controller_id_);
    p_buf->offset = 0;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    const UINT16 capacity = BufCapacity(p_buf);
    const os::DriverResult result =
        acl ? driver_->ReadAcl(HCIT_USB_READ_TIMEOUT_MS, BufData(p_buf), capacity)
            : driver_->ReadEvent(HCIT_USB_READ_TIMEOUT_MS, BufData(p_buf), capacity);
    if (!result.ok) {
      if (IsDeviceGone(!acl, result.error)) {
        GKI_freebuf(p_buf);
        DeviceGone(result.error);
        break;
      }
      ReadFailed(acl ? "ACL" : "event", result.error);
      p_next = p_buf;
      Backoff(HCIT_READ_ERROR_BACKOFF_MS);
      continue;
    }
    if (result.bytes == 0 || result.bytes > capacity) {
      p_next = p_buf;
      continue;
    }
    p_buf->len = static_cast<UINT16>(result.bytes);
    p_next = static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
    if (acl) {
      p_buf = hcit_link_chk_whole_pkt(p_buf);
      if (p_buf == nullptr) continue;
    }
    Push(kind, p_buf);
  }
  if (p_next != nullptr) GKI_freebuf(p_next);
  Drain(kind);
}

// SCO reader: reads only while the driver's SCO path runs.
void HCIPort_USB::ScoReader() {
  UINT8 block[os::kUsbScoReadBlock];
  while (IsOpen() && !stop_) {
    {
      std::unique_lock<os::Mutex> lock(wake_mu_);
      wake_cv_.wait(lock, [this] { return sco_path_running_ || stop_.load(); });
    }
    if (stop_) break;
    const os::DriverResult result = driver_->ReadSco(HCIT_USB_READ_TIMEOUT_MS, block, sizeof block);
    if (!result.ok) {
      if (IsDeviceGone(false, result.error)) {
        DeviceGone(result.error);
        break;
      }
      ReadFailed("SCO", result.error);
      Backoff(HCIT_READ_ERROR_BACKOFF_MS);
      continue;
    }
    if (result.bytes == 0) {
      if (Traces(BT_TRACE_LEVEL_DEBUG)) {
        TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "sco rx data timeout (%d ms)", HCIT_USB_READ_TIMEOUT_MS);
      }
      continue;
    }
    SplitScoBlock(block, std::min<UINT32>(result.bytes, sizeof block));
  }
  Drain(Kind::kSco);
  std::lock_guard<os::Mutex> lock(wake_mu_);
  sco_handle_ = HCIT_NO_SCO_HANDLE;
}

// A read block holds SCO packets back to back: [handle 16-bit, status flag in bits 12-13]
// [length 8-bit][payload]. A packet cut off at the end of the block ends the walk.
void HCIPort_USB::SplitScoBlock(const UINT8* p_block, UINT32 bytes) {
  UINT32 pos = 0;
  while (pos + HCI_SCO_HDR_LEN <= bytes) {
    const UINT8* p = p_block + pos;
    const UINT16 handle = static_cast<UINT16>(p[0] | (p[1] << 8));
    const UINT8 len = p[2];
    if (len == 0) {
      if (Traces(BT_TRACE_LEVEL_WARNING)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "sco frame error len %d", len);
      pos += HCI_SCO_HDR_LEN;
      continue;
    }
    const UINT32 pkt_len = HCI_SCO_HDR_LEN + len;
    if (pos + pkt_len > bytes) break;
    if (((handle >> 12) & 3) != 0 && Traces(BT_TRACE_LEVEL_WARNING)) {
      TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "sco packet status failed %x", (handle >> 12) & 3);
    }
    BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCIT_USB_SCO_POOL));
    if (p_buf != nullptr && BufCapacity(p_buf) < pkt_len) {
      GKI_freebuf(p_buf);
      p_buf = nullptr;
    }
    if (p_buf == nullptr) {
      if (Traces(BT_TRACE_LEVEL_ERROR)) TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "no rx buf avail - HCIT_TYPE_SCO_DATA");
      Backoff(HCIT_SCO_NO_BUF_BACKOFF_MS);
      pos += pkt_len;
      continue;
    }
    p_buf->event = static_cast<UINT16>(BT_EVT_TO_BTU_HCI_SCO | controller_id_);
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    p_buf->len = static_cast<UINT16>(pkt_len);
    std::memcpy(BufData(p_buf), p, pkt_len);
    Push(Kind::kSco, p_buf);
    pos += pkt_len;
  }
}

void HCIPort_USB::Deliverer(Kind kind) {
  Fifo& fifo = FifoOf(kind);
  for (;;) {
    BT_HDR* p_buf = nullptr;
    {
      std::unique_lock<os::Mutex> lock(fifo.mu);
      fifo.cv.wait(lock, [&] { return !fifo.bufs.empty() || stop_.load(); });
      if (stop_) break;
      p_buf = fifo.bufs.front();
      fifo.bufs.pop_front();
    }
    switch (kind) {
      case Kind::kAcl: hcit_disp_hci_acl(p_buf, TRUE); break;
      case Kind::kEvent:
        hcit_disp_hci_evt(p_buf);
        WatchScoEvent(p_buf);
        break;
      case Kind::kSco: hcit_disp_hci_sco(p_buf, TRUE); break;
    }
    SendToStack(p_buf);
    PacketDone();
  }
}

// Runs in the HCI services task on every command written. Offsets count from the first opcode
// byte; parameters start at byte 3.
void HCIPort_USB::WatchScoCommand(const UINT8* p_cmd, UINT16 count) {
  LeReader r(p_cmd, count);
  const UINT16 opcode = r.U16();
  const UINT8 param_len = r.U8();
  if (!r.ok() || r.remaining() < param_len) return;

  tHCIT_SCO_PARAMS p = kScoParamsUnchanged;
  switch (opcode) {
    case HCI_ADD_SCO_CONNECTION:
      if (param_len != 4) return;
      p.tx_bandwidth = p.rx_bandwidth = HCIT_SCO_DEFAULT_BANDWIDTH;
      break;
    case HCI_SETUP_ESCO_CONNECTION:
      if (param_len != 17) return;
      r.Seek(5);
      p.tx_bandwidth = r.U32();
      p.rx_bandwidth = r.U32();
      r.Seek(15);
      DecodeVoiceSetting(r.U16(), &p);
      break;
    case HCI_ACCEPT_ESCO_CONNECTION:
      if (param_len != 21) return;
      r.Seek(9);
      p.tx_bandwidth = r.U32();
      p.rx_bandwidth = r.U32();
      r.Seek(19);
      DecodeVoiceSetting(r.U16(), &p);
      break;
    case HCI_WRITE_VOICE_SETTINGS:
      if (param_len != 2) return;
      p.tx_bandwidth = p.rx_bandwidth = HCIT_SCO_DEFAULT_BANDWIDTH;
      DecodeVoiceSetting(r.U16(), &p);
      break;
    case HCI_ENH_SETUP_ESCO_CONNECTION:
      if (param_len != 59) return;
      ParseEnhancedEsco(r, 0, &p);
      break;
    case HCI_ENH_ACCEPT_ESCO_CONNECTION:
      if (param_len != 63) return;
      ParseEnhancedEsco(r, 4, &p);
      break;
    case HCI_VSC_WBS_SETUP:
      if (param_len == 3 && r.U8() == 1 && r.U8() == 2) {
        if (Traces(BT_TRACE_LEVEL_DEBUG)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "Setup USB for WBS speech @ 16 khz");
        std::lock_guard<os::Mutex> lock(g_sco_params_mu);
        g_voice_rate = HCIT_VOICE_RATE_WBS;
      }
      return;
    case HCI_VSC_SCO_PCM_ROUTE:
      if (param_len == 5 && Traces(BT_TRACE_LEVEL_DEBUG)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "TBD");
      return;
    default:
      return;
  }
  if (r.ok()) MergeScoParams(p);
}

// Runs in the event deliverer before the event is posted.
void HCIPort_USB::WatchScoEvent(BT_HDR* p_buf) {
  LeReader r(BufData(p_buf) + p_buf->offset, p_buf->len);
  const UINT8 code = r.U8();
  const UINT8 param_len = r.U8();
  if (!r.ok() || r.remaining() < param_len) return;
  LeReader params(BufData(p_buf) + p_buf->offset + 2, param_len);

  if (code == HCI_ESCO_CONNECTION_COMP_EVT) {
    const UINT8 status = params.U8();
    const UINT16 handle = params.U16();
    if (!params.ok() || status != 0) return;
    if (Traces(BT_TRACE_LEVEL_EVENT)) {
      TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "HCI_ESCO_CONNECTION_COMP_EVT status %x handle %d", status, handle);
    }
    const UINT32 size = HCIT_ScoTransferSize();
    {
      std::lock_guard<os::Mutex> lock(wake_mu_);
      sco_handle_ = handle;
    }
    // The transport cuts what it sends to this size, and never above what one SCO header can say.
    set_sco_frag_size(static_cast<UINT16>(std::min<UINT32>(size, HCIT_MAX_SCO_FRAG_SIZE)));
    // The driver's SCO path takes an 8-bit transfer size.
    if (size <= 0xFF) {
      const bool ok = driver_->StartScoPath(handle, static_cast<UINT8>(size)).ok;
      if (Traces(BT_TRACE_LEVEL_EVENT)) {
        TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, ok ? "USB sco path successfully started" : "failed to start USB sco path");
      }
    }
    {
      std::lock_guard<os::Mutex> lock(wake_mu_);
      sco_path_running_ = true;
    }
    wake_cv_.notify_all();
  } else if (code == HCI_ESCO_CONNECTION_CHANGED_EVT) {
    if (Traces(BT_TRACE_LEVEL_EVENT)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "HCI_ESCO_CONNECTION_CHANGED_EVT");
  } else if (code == HCI_DISCONNECTION_COMP_EVT) {
    params.U8();  // status
    const UINT16 handle = params.U16();
    if (!params.ok()) return;
    {
      // The path and its handle end together: nobody sees a stopped path with a live handle.
      std::lock_guard<os::Mutex> lock(wake_mu_);
      if (sco_handle_ == HCIT_NO_SCO_HANDLE || handle != sco_handle_) return;
      sco_path_running_ = false;
      sco_handle_ = HCIT_NO_SCO_HANDLE;
    }
    const bool ok = driver_->StopScoPath(handle).ok;
    if (Traces(BT_TRACE_LEVEL_EVENT)) {
      TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, ok ? "USB sco path successfully stopped" : "failed to stop USB sco path");
    }
    std::lock_guard<os::Mutex> lock(g_sco_params_mu);
    g_voice_rate = HCIT_VOICE_RATE_DEFAULT;
  }
}
