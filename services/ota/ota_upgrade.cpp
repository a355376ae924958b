/*
 * Loads a firmware image from a file and sends it to a base station over GATT, with commands on
 * the control point and chunks on the data characteristic. OtaUpgrade_Initialize must load an
 * image before OtaUpgrade_StartTransfer, which blocks while a receive thread works through
 * g_queue. The hooks, the data thread and the state machine itself all report through that queue,
 * so the steps of the protocol are taken in one thread. OtaUpgrade_Close frees the image, or stops
 * a transfer that is running. A separate group of atomics feeds OtaGetProgress.
 */
#include "services/ota/ota_upgrade.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "host/ble_task_event.h"
#include "host/btui_cfg_reader.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "services/basestation/bs_link.h"
#include "services/ota/ota_crc.h"
#include "services/ota/ota_gattc.h"
#include "services/phone/btapp_hs.h"

namespace {

constexpr char kTag[] = "[ZelWsOtaUpgrade]";
constexpr char kConfigFile[] = "btui_cfg.txt";
constexpr char kImageMaxKey[] = "BS_FOTA_IMAGE_MAX_BYTES";
constexpr UINT32 kRunPollMs = 10;
constexpr UINT32 kJoinStepMs = 1000;

// Message kinds and the values of OnProgress.
enum : UINT32 { kOtaConnected = 0, kOtaNotified = 1, kOnProgress = 2 };
enum : UINT32 { kProgressReady = 1, kProgressData = 2, kProgressVerified = 5, kProgressAborted = 6 };

// For kOnProgress, value is one of the kProgress constants and data is a byte count: the image
// length with kProgressReady, the bytes sent so far with kProgressData. The other kinds leave both
// at 0.
struct OtaMessage {
  UINT32 kind;
  UINT32 value;
  UINT32 data;
  std::vector<UINT8> block;  // OtaNotified: the notified value (at most OTA_NOTIFY_MAX bytes)
};

// The progress the status pipe reads. The idle flag: 1 idle, 0 busy, kClaimed while an update
// has claimed the adapter but not yet given its image's length (nothing sent: reads 0).
constexpr int kClaimed = 2;
std::atomic<int> g_idle{1};
std::atomic<UINT32> g_bytes_sent{0};
std::atomic<UINT32> g_image_len{0};
std::atomic<int> g_image_kind{-1};
std::atomic<int> g_last_progress{100};

std::atomic<UINT32> g_image_max{OTA_IMAGE_MAX_DEFAULT};

// The queue: filled by every thread of the transfer, emptied by the receive thread.
os::Mutex g_q_mu;
os::CondVar g_q_cv;
std::deque<OtaMessage> g_queue;

// The transfer; `g_mu` guards what the exports and the hooks share.
os::Mutex g_mu;
BD_ADDR g_target;
std::vector<UINT8> g_image;
bool g_image_loaded = false;
bool g_running = false;
void (*g_done)(int) = nullptr;
// The response event resets itself, so one notification releases one command. The disconnect and
// stop events stay set, so after a loss or a close each later wait ends at once, including the one
// behind the ABORT command.
std::shared_ptr<host::AutoResetEvent> g_cmd_rsp_evt;
std::shared_ptr<host::ManualResetEvent> g_disconnect_evt;
// Set by OtaUpgrade_Close during a transfer: every wait of the transfer ends and it stops.
std::shared_ptr<host::ManualResetEvent> g_stop_evt;
std::atomic<bool> g_close_requested{false};

// These flags are set by the hooks and read by the transfer's threads without g_mu. Init sets them
// for a new transfer, except g_notified, which is cleared before each command.
std::atomic<bool> g_link_ok{false};
std::atomic<bool> g_notified{false};
std::atomic<bool> g_write_failed{false};
std::atomic<bool> g_close_seen{false};
std::atomic<int> g_packet{1};

// The downloader: touched by the receive thread and (state, crc) by the data thread it waits for.
struct Downloader {
  std::atomic<int> state{WS_UPGRADE_STATE_CONNECTED};
  bool mcu = false;
  UINT32 crc = 0;
  UINT32 total = 0;  // the image length the receive thread remembered
};
Downloader g_dl;

// Frees the image and the transfer's events; under g_mu, no transfer running.
void FreeTransferLocked();

// The done flag of OtaRunUpgrade.
std::atomic<bool> g_run_done{false};
std::atomic<bool> g_run_success{false};

bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

void Push(OtaMessage m) {
  std::lock_guard<os::Mutex> lock(g_q_mu);
  g_queue.push_back(std::move(m));
  os::GetClock().Wake(g_q_cv);
}
void PushProgress(UINT32 value, UINT32 data) { Push({kOnProgress, value, data, {}}); }

// Returns false when the queue is still empty after ms; with 0 it only looks and does not wait.
bool PopWithin(OtaMessage* m, UINT32 ms) {
  std::unique_lock<os::Mutex> lock(g_q_mu);
  if (!os::GetClock().WaitFor(lock, g_q_cv, ms, [] { return !g_queue.empty(); })) return false;
  *m = std::move(g_queue.front());
  g_queue.pop_front();
  return true;
}
void PopForever(OtaMessage* m) {
  std::unique_lock<os::Mutex> lock(g_q_mu);
  os::GetClock().Wait(lock, g_q_cv, [] { return !g_queue.empty(); });
  *m = std::move(g_queue.front());
  g_queue.pop_front();
}
void DropQueue() {
  std::lock_guard<os::Mutex> lock(g_q_mu);
  g_queue.clear();
}

// A thread that virtual time waits for; Join waits on the clock, so the joiner counts as idle.
class ClockThread {
 public:
  template <typename F>
  explicit ClockThread(F body) : shared_(std::make_shared<Shared>()) {
    // The ticket is taken by the creating thread before the new one starts, so the clock already
    // counts the thread when its body begins. The lambda holds its own reference to Shared, which
    // keeps the mutex and the condition variable alive while the thread signals its end. Join must
    // be called before the object is destroyed, because destroying a joinable std::thread ends the
    // program.
    const uint64_t ticket = os::GetClock().AddParticipant();
    thread_ = std::thread([s = shared_, body, ticket] {
      os::BindParticipant(ticket);
      body();
      {
        std::lock_guard<os::Mutex> lock(s->mu);
        s->done = true;
        s->cv.notify_all();
      }
      os::EndParticipant(ticket, &s->cv);
    });
  }
  // Waits in timed steps, so that a clock which moves only while its caller waits on time (a
  // test's simulated air) keeps moving for the thread joined.
  void Join() {
    {
      std::unique_lock<os::Mutex> lock(shared_->mu);
      while (!os::GetClock().WaitFor(lock, shared_->cv, kJoinStepMs, [this] { return shared_->done; })) {
      }
    }
    thread_.join();
  }

 private:
  struct Shared {
    os::Mutex mu;
    os::CondVar cv;
    bool done = false;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Copies the address into the caller's buffer and returns that buffer, so the call can stand as an
// argument. It takes g_mu, so the caller must not hold it; the link call that follows then runs
// without the lock.
const UINT8* Target(BD_ADDR out) {
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memcpy(out, g_target, BD_ADDR_LEN);
  return out;
}

// ----- CBtInterface ------------------------------------------------------------------------------

// Writes a 1- or 5-byte command and waits for its notification (or the link's loss). Always 1.
int SendWsUpgradeCommand(const UINT8* bytes, UINT16 len) {
  if (len == 1) {
    FotaLog("%s +%s BYTE\n", kTag, "CBtInterface::SendWsUpgradeCommand");
  } else {
    FotaLog("%s +%s  ULONG\n", kTag, "CBtInterface::SendWsUpgradeCommand");
    FotaLog("Command = %02X, char_val[1] = %02X, char_val[2] = %02X, char_val[3] = %02X, char_val[4] = %02X",
            bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
  }
  // Local references keep the events alive during the wait, which runs without g_mu because the
  // notify and close hooks need that lock.
  std::shared_ptr<host::AutoResetEvent> rsp;
  std::shared_ptr<host::ManualResetEvent> disc;
  std::shared_ptr<host::ManualResetEvent> stop;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    rsp = g_cmd_rsp_evt;
    disc = g_disconnect_evt;
    stop = g_stop_evt;
  }
  // Both signs of an answer are cleared before the write. Cleared after it, a fast notification
  // would be lost; not cleared, a late answer to the previous command would count for this one.
  g_notified = false;
  if (rsp) rsp->Reset();
  BD_ADDR target;
  ota_link_calls.write_control_point(Target(target), bytes, len);
  bool answered = false;
  if (rsp && disc && stop) {
    answered = host::WaitForAny({rsp.get(), disc.get(), stop.get()}, OTA_CMD_WAIT_MS).index == 0;
  }
  // g_notified covers a notification that arrived while the wait reported another event or its
  // timeout. Without an answer the transfer is ended through the queue; callers don't look at the
  // result and may still move the state on, but the queued message ends the receive loop.
  if (!answered && !g_notified) {
    if (g_close_requested) {
      FotaLog("%s The transfer was closed", kTag);
    } else {
      FotaLog("%s Did not get notification", kTag);
    }
    PushProgress(kProgressAborted, 0);
  }
  return 1;
}

int SendCommand(UINT8 command) { return SendWsUpgradeCommand(&command, 1); }
int SendCommand(UINT8 command, UINT32 value) {
  // The value follows the command byte with its lowest byte first: 0x00012345 goes out as 45 23 01
  // 00.
  const UINT8 bytes[5] = {command, static_cast<UINT8>(value), static_cast<UINT8>(value >> 8),
                          static_cast<UINT8>(value >> 16), static_cast<UINT8>(value >> 24)};
  return SendWsUpgradeCommand(bytes, sizeof bytes);
}

void SetDescriptorValue(UINT16 value) {
  FotaLog("%s +%s\n", kTag, "CBtInterface::SetDescriptorValue");
  BD_ADDR target;
  ota_link_calls.set_descriptor(Target(target), value);
}

bool Init() {
  FotaLog("Init...");
  // The flags are set and the events created before the hooks are registered, so a hook that fires
  // at once finds its events and its flag is not overwritten. The message pushed last is the one
  // the receive thread needs to begin.
  g_link_ok = true;
  g_packet = 1;
  g_write_failed = false;
  g_close_seen = false;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_disconnect_evt = host::ManualResetEvent::Create();
    g_cmd_rsp_evt = host::AutoResetEvent::Create();
  }
  btapp_vrbs_fota_register_notify_cb(Control_point_notify_Cb);
  btapp_vrbs_fota_register_write_fail_cb(FotaWriteFailCb);
  btapp_vrbs_fota_register_close_cb(FotaGattCloseCb);
  Push({kOtaConnected, 0, 0, {}});
  return true;
}

// ----- The data thread ---------------------------------------------------------------------------

void SendWsUpgradeData() {
  // Runs on its own thread while the receive thread waits in Join, so the progress messages pushed
  // here are handled only after this function has returned. The image is copied so that g_mu is
  // not held during the writes.
  std::vector<UINT8> image;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    image = g_image;
  }
  const UINT32 len = static_cast<UINT32>(image.size());
  UINT32 sent = 0;
  g_bytes_sent = 0;
  UINT32 reg = OTA_CRC_INIT;
  const uint64_t start = os::GetClock().NowMs();
  BD_ADDR target;
  Target(target);
  while (sent < len && g_dl.state != WS_UPGRADE_STATE_ABORTED) {
    // A close stops the data phase before the next chunk; the station is told with ABORT.
    if (g_close_requested) {
      g_dl.state = WS_UPGRADE_STATE_ABORTED;
      break;
    }
    // The last chunk is whatever remains: with a chunk length of 200, an image of 450 bytes goes
    // out as 200, 200 and 50.
    const UINT32 n = len - sent < OTA_CHUNK_LEN ? len - sent : OTA_CHUNK_LEN;
    reg = OtaCrc32Update(reg, image.data() + sent, n);
    FotaLog("%s +%s, #%d", kTag, "CBtInterface::SendWsUpgradeData", g_packet.fetch_add(1));
    // Checked before each chunk, because a hands-free connection can also open in the middle of
    // the data phase.
    if (ota_link_calls.hf_open()) {
      FotaLog("%s HFP is connected. Disconnect it!", kTag);
      ota_link_calls.hf_close();
    }
    // A chunk the station did not confirm ends the data phase like a lost link.
    if (g_link_ok && !ota_link_calls.write_data(target, image.data() + sent, static_cast<UINT16>(n))) {
      g_link_ok = false;
    }
    if (!g_link_ok) {
      g_dl.state = WS_UPGRADE_STATE_ABORTED;
      break;
    }
    sent += n;
    g_bytes_sent = sent;
    PushProgress(kProgressData, sent);
    // The limit covers the whole data phase, not one chunk. It is checked between writes, so a
    // single slow write can run past it.
    if (os::GetClock().NowMs() - start >= OTA_DATA_PHASE_MS) {
      g_dl.state = WS_UPGRADE_STATE_ABORTED;
      break;
    }
  }
  // The checksum is finished before the thread ends, so it is ready when the receive thread
  // returns from Join and handles the final progress message. After an abort it may include a
  // chunk that was not confirmed, but then no VERIFY is sent.
  g_dl.crc = OtaCrc32Final(reg);
  if (g_dl.state == WS_UPGRADE_STATE_ABORTED) {
    SendCommand(WS_UPGRADE_CMD_ABORT);
    PushProgress(kProgressAborted, 0);
  }
}

// ----- The state machine -------------------------------------------------------------------------

void Abort() {
  // The end is queued, not carried out here: the receive loop stops when it reaches the message.
  // Until then the ABORTED state makes ProcessEvent ignore the notifications queued ahead of it.
  PushProgress(kProgressAborted, 0);
  g_dl.state = WS_UPGRADE_STATE_ABORTED;
}

void ProcessEvent(UINT8 event) {
  const UINT32 len = g_image_len;
  // After a close nothing more is asked of the station.
  if (g_close_requested && g_dl.state != WS_UPGRADE_STATE_ABORTED) {
    Abort();
    return;
  }
  // Each command waits for its notification, but that notification is also a message in the queue
  // and is handled only after this function returns. The state set after SendCommand is therefore
  // in place when the answer is processed. Events that don't fit the current state are dropped.
  switch (g_dl.state.load()) {
    case WS_UPGRADE_STATE_CONNECTED:
      if (event == WS_UPGRADE_EVT_CONNECTED) {
        SetDescriptorValue(WS_UPGRADE_CCCD_VALUE);
        SendCommand(g_dl.mcu ? WS_UPGRADE_CMD_PREPARE_MCU : WS_UPGRADE_CMD_PREPARE_BLE);
        // Queued before the loop can send DOWNLOAD, so the length is remembered before the answer
        // to DOWNLOAD starts the data phase.
        PushProgress(kProgressReady, len);
        g_dl.state = WS_UPGRADE_STATE_WAIT_FOR_READY_FOR_DOWNLOAD;
      } else if (event == WS_UPGRADE_EVT_STATUS_ERROR) {
        Abort();
      }
      return;
    case WS_UPGRADE_STATE_WAIT_FOR_READY_FOR_DOWNLOAD:
      if (event == WS_UPGRADE_EVT_STATUS_OK) {
        g_bytes_sent = 0;
        SendCommand(WS_UPGRADE_CMD_DOWNLOAD, len);
        g_dl.state = WS_UPGRADE_STATE_DATA_TRANSFER;
      } else if (event == WS_UPGRADE_EVT_STATUS_ERROR) {
        Abort();
      }
      return;
    case WS_UPGRADE_STATE_DATA_TRANSFER:
      if (event == WS_UPGRADE_EVT_STATUS_OK) {
        // The receive thread stands still until all chunks are sent or the phase is aborted.
        // Notifications and progress pile up in the queue meanwhile, so a close or a lost link
        // reaches the data thread through the flags it checks.
        ClockThread data(SendWsUpgradeData);
        data.Join();
      } else if (event == WS_UPGRADE_EVT_DATA_SENT) {
        SendCommand(WS_UPGRADE_CMD_VERIFY, g_dl.crc);
        g_dl.state = g_dl.mcu ? WS_UPGRADE_STATE_VERIFICATION_MCU : WS_UPGRADE_STATE_VERIFICATION;
      } else if (event == WS_UPGRADE_EVT_STATUS_ERROR) {
        Abort();
      }
      return;
    case WS_UPGRADE_STATE_VERIFICATION_MCU:
      // An MCU image takes one step more: the answer to VERIFY leads to FINISH, and the answer to
      // FINISH completes the upgrade. A BLE image enters VERIFICATION directly and is complete
      // with the answer to VERIFY.
      if (event == WS_UPGRADE_EVT_STATUS_OK) {
        SendCommand(WS_UPGRADE_CMD_FINISH);
        g_dl.state = WS_UPGRADE_STATE_VERIFICATION;
      } else if (event == WS_UPGRADE_EVT_STATUS_ERROR) {
        Abort();
      }
      return;
    case WS_UPGRADE_STATE_VERIFICATION:
      if (event == WS_UPGRADE_EVT_STATUS_OK) {
        PushProgress(kProgressVerified, len);
        g_dl.state = WS_UPGRADE_STATE_VERIFIED;
      } else if (event == WS_UPGRADE_EVT_STATUS_ERROR) {
        Abort();
      }
      return;
    default:
      return;
  }
}

// ----- The receive thread ------------------------------------------------------------------------

// Handles one message; true when the transfer ended, with `success` set.
bool Dispatch(const OtaMessage& m, bool* success) {
  switch (m.kind) {
    case kOtaConnected:
      FotaLog("%s ReceiveThreadIMP: OtaConnected\n", kTag);
      if (g_dl.state == WS_UPGRADE_STATE_CONNECTED) ProcessEvent(WS_UPGRADE_EVT_CONNECTED);
      return false;
    case kOtaNotified:
      FotaLog("%s ReceiveThreadIMP: OtaNotified\n", kTag);
      // Only a value of one byte drives the state machine: 0 means success, anything else an
      // error. Other lengths have released the waiting command but change no state.
      if (m.block.size() == 1) {
        FotaLog("%s ReceiveThreadIMP: OnProgress: pValue->value[0]: %d\n", kTag, m.block[0]);
        ProcessEvent(m.block[0] == 0 ? WS_UPGRADE_EVT_STATUS_OK : WS_UPGRADE_EVT_STATUS_ERROR);
      }
      return false;
    case kOnProgress:
      switch (m.value) {
        case kProgressReady:
          FotaLog("%s ReceiveThreadIMP: OnProgress: state: WSDownloader::WS_UPGRADE_STATE_WAIT_FOR_READY_FOR_DOWNLOAD\n",
                  kTag);
          g_dl.total = m.data;
          return false;
        case kProgressData:
          // Only the chunk that completes the image starts the verification. For 450 bytes sent as
          // 200, 200 and 50, the messages carry 200, 400 and 450, and the last one matches. The
          // state check skips it when the data phase was aborted after that chunk.
          if (m.data != 0 && m.data == g_dl.total) {
            FotaLog("%s ReceiveThreadIMP: OnProgress: state: WSDownloader::WS_UPGRADE_START_VERIFICATION\n", kTag);
            if (g_dl.state == WS_UPGRADE_STATE_DATA_TRANSFER) ProcessEvent(WS_UPGRADE_EVT_DATA_SENT);
          }
          return false;
        case kProgressVerified:
          FotaLog("%s ReceiveThreadIMP: OnProgress: state: WSDownloader::WS_UPGRADE_STATE_VERIFIED\n", kTag);
          *success = true;
          return true;
        case kProgressAborted:
          FotaLog("%s ReceiveThreadIMP: OnProgress: state: WSDownloader::WS_UPGRADE_STATE_ABORTED\n", kTag);
          *success = false;
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

void ReceiveThreadIMP() {
  bool success = false;
  bool ended = false;
  bool connected = false;
  int waits = 0;
  while (!connected && !ended) {
    OtaMessage m;
    // Looks without waiting first, since Init has normally queued the connected message already.
    // Only an empty queue uses up one of the OTA_START_WAITS timed waits; other messages are
    // thrown away. When the waits run out the transfer ends as failed.
    bool got = PopWithin(&m, 0);
    if (!got) {
      if (waits == OTA_START_WAITS) {
        FotaLog("%s Not get any event...exit!", kTag);
        ended = true;
        break;
      }
      FotaLog("%s Wait for event...#%d", kTag, ++waits);
      got = PopWithin(&m, OTA_START_WAIT_MS);
      if (!got) continue;
    }
    if (m.kind != kOtaConnected) {
      FotaLog("%s ReceiveThreadIMP: Init message is not OtaConnected !!!", kTag);
      continue;
    }
    connected = true;
    ended = Dispatch(m, &success);
  }
  while (!ended) {
    OtaMessage m;
    PopForever(&m);
    ended = Dispatch(m, &success);
  }
  // A failed write forgets the station: done here, off the BTU task the hook ran on.
  if (g_write_failed) {
    BD_ADDR target;
    ota_link_calls.remove_device(Target(target));
  }
  void (*done)(int);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    done = g_done;
  }
  // Runs on the receive thread, before OtaUpgrade_StartTransfer has returned. g_running is still
  // true, so starting another transfer from the callback is refused.
  if (done != nullptr) done(success ? 1 : 0);
  // The pause after the end; a close (also one from the done callback) cuts it short.
  std::shared_ptr<host::ManualResetEvent> stop;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    stop = g_stop_evt;
  }
  if (stop) {
    stop->Wait(OTA_DONE_PAUSE_MS);
  } else {
    os::GetClock().SleepMs(OTA_DONE_PAUSE_MS);
  }
  // Several sources may each have queued an abort for the same failure, so whatever is left is
  // dropped with the transfer.
  DropQueue();
}

void OtaDoneCallback(int success) {
  g_run_success = success == 1;
  g_run_done = true;
}

// ----- Defaults of the link calls -----------------------------------------------------------------

bool DefaultHfOpen() {
  // The lock covers the read of the connection table, which the hands-free code shares. Only the
  // first connection is looked at.
  HfpLock lock(hfp_mutex());
  return btui_hsc_cb.conn_cb[0].is_open != 0;
}
void DefaultHfClose() { BTA_HsClose(BTUI_HS_HANDLE); }

}  // namespace

tOTA_LINK_CALLS ota_link_calls;

void ota_link_reset_calls() {
  // Entries go in by position, so their order must match the fields of tOTA_LINK_CALLS.
  ota_link_calls = {btapp_vrbs_fota_set_descriptor, btapp_vrbs_fota_write_control_point,
                    btapp_vrbs_fota_write_data,     DefaultHfOpen,
                    DefaultHfClose,                 btapp_vrbs_remove_device};
}

namespace {
// The comma expression fills the table while static objects are initialised. It stands after
// ota_link_calls in this file, and that order guarantees the table has been constructed first.
const bool g_calls_set = (ota_link_reset_calls(), true);
}

void FotaLog(const char* format, ...) {
  // Longer text is cut to 999 characters and a terminator. The finished text is passed on as an
  // argument, so a percent sign in it is not read as a format again.
  char text[1000];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteServiceLog("%s: %s\n", "FOTA_G1", text);
}

void OtaSetTarget(const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> lock(g_mu);
  std::memcpy(g_target, bd_addr, BD_ADDR_LEN);
}

void OtaSetImageMaxBytes(UINT32 max_bytes) { g_image_max = max_bytes == 0 ? OTA_IMAGE_MAX_DEFAULT : max_bytes; }
UINT32 OtaImageMaxBytes() { return g_image_max; }

void OtaLoadSettings() {
  std::string content;
  btui_cfg_load_file(host::ExecutableFolder() + kConfigFile, &content);
  const BtuiCfgScanner scan(content.data(), content.size());
  int32_t value = 0;
  // A missing, zero or negative setting becomes 0, which OtaSetImageMaxBytes turns into the
  // default limit.
  OtaSetImageMaxBytes(scan.ReadNumber(kImageMaxKey, &value) && value > 0 ? static_cast<UINT32>(value) : 0);
}

std::string OtaFileName(const std::string& path) {
  // Accepts both separators: "fw\\a.bin" and "fw/a.bin" both give "a.bin". A path that ends in a
  // separator gives an empty name.
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool OtaCheckImageFile(const std::string& path, UINT64* size) {
  // Only the file name is logged, with control characters escaped so that it cannot break up the
  // log line.
  const std::string name = EscapeControlChars(OtaFileName(path));
  uint64_t bytes = 0;
  if (path.empty() || !os::FileExists(path)) {
    FotaLog("[ERR] The image file %s does not exist", name.c_str());
    return false;
  }
  // Folders, devices and pipes are no images; nothing is opened before this is known.
  if (!os::IsRegularFile(path, &bytes)) {
    FotaLog("[ERR] The image %s is not a regular file", name.c_str());
    return false;
  }
  if (bytes == 0 || bytes > OtaImageMaxBytes()) {
    FotaLog("[ERR] The image %s has %llu bytes; 1..%u are allowed", name.c_str(),
            static_cast<unsigned long long>(bytes), OtaImageMaxBytes());
    return false;
  }
  if (size != nullptr) *size = bytes;
  return true;
}

long OtaUpgrade_Initialize(unsigned long kind, char* image_path) {
  const std::string path = image_path != nullptr ? image_path : "";
  g_image_kind = static_cast<int>(kind);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (g_running) {
      FotaLog("[ERR] An upgrade is running; the image is not taken");
      return 1;
    }
  }
  UINT64 size = 0;
  if (!OtaCheckImageFile(path, &size)) return 1;
  const char* banner = kind == OTA_KIND_MCU   ? "========== WsOtaUpgrade for MCU ========="
                       : kind == OTA_KIND_BLE ? "========== WsOtaUpgrade Got BLE ========="
                                              : "========== WsOtaUpgrade for nothing =========";
  FotaLog("%s", banner);
  FotaLog("  filename = %s, %llu bytes", EscapeControlChars(OtaFileName(path)).c_str(),
          static_cast<unsigned long long>(size));
  FotaLog("  Type = %d", static_cast<int>(kind));
  FotaLog("==============================================");
  if (kind != OTA_KIND_MCU && kind != OTA_KIND_BLE) return 1;
  // The buffer has the size found by the check. A read may return less than asked, so the loop
  // goes on until the buffer is full; a file that has become shorter since the check ends the loop
  // early and is refused below.
  std::vector<UINT8> image(static_cast<size_t>(size));
  os::FsError error = os::FsError::kNone;
  const int fd = os::FileOpen(path, os::kFileReadOnly, &error);
  if (fd < 0) {
    FotaLog("[ERR] Failed to open the patch file, status = %d", static_cast<int>(os::LastSystemError()));
    return 1;
  }
  size_t got = 0;
  while (got < image.size()) {
    const int32_t n = os::FileRead(fd, image.data() + got, static_cast<uint32_t>(image.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  os::FileClose(fd);
  if (got != image.size()) {
    FotaLog("[ERR] Failed to read the patch file, %llu of %llu bytes", static_cast<unsigned long long>(got),
            static_cast<unsigned long long>(size));
    return 1;
  }
  // The lock is taken only now, so the file is read without holding up the hooks, and g_image
  // never holds a partly read file.
  std::lock_guard<os::Mutex> lock(g_mu);
  g_image = std::move(image);
  g_image_loaded = true;
  return 0;
}

long OtaUpgrade_StartTransfer(void (*done)(int success)) {
  FotaLog("%s OtaUpgrade_StartTransfer\n", kTag);
  UINT32 size;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // The check and the claim happen under one lock, so two callers cannot both start. The stop
    // event is created under the same lock, so a close that sees g_running also finds its event.
    if (g_running || !g_image_loaded) {
      FotaLog("%s OtaUpgrade_StartTransfer: %s\n", kTag, g_running ? "a transfer runs" : "no image");
      return 1;
    }
    g_running = true;
    g_close_requested = false;
    g_stop_evt = host::ManualResetEvent::Create();
    g_done = done;
    size = static_cast<UINT32>(g_image.size());
  }
  FotaLog("%s OtaTransfer_Start\n", kTag);
  BD_ADDR target;
  btapp_vrbs_fota_set_link_addr(Target(target));
  // Must come before Init, which queues the connected message; dropping the queue afterwards would
  // leave the receive thread waiting for it.
  DropQueue();
  if (!Init()) {
    FotaLog("%s m_btInterface->Init() FAIL\n", kTag);
    std::lock_guard<os::Mutex> lock(g_mu);
    g_running = false;
    return 1;
  }
  // Set before the receive thread exists, so it starts from a complete record.
  g_dl.state = WS_UPGRADE_STATE_CONNECTED;
  g_dl.mcu = g_image_kind == static_cast<int>(OTA_KIND_MCU);
  g_dl.crc = 0;
  g_dl.total = 0;
  g_bytes_sent = 0;
  g_image_len = size;
  FotaLog("%s OtaUpgrade_StartTransfer: create thread\n", kTag);
  ClockThread receive(ReceiveThreadIMP);
  receive.Join();
  btapp_vrbs_fota_register_notify_cb(nullptr);
  btapp_vrbs_fota_register_write_fail_cb(nullptr);
  btapp_vrbs_fota_register_close_cb(nullptr);
  std::lock_guard<os::Mutex> lock(g_mu);
  g_running = false;
  // A close that came during the transfer frees what it could not free then.
  if (g_close_requested.exchange(false)) FreeTransferLocked();
  // 0 means that the transfer ran to its end, not that it succeeded; success or failure is told
  // only through the done callback.
  return 0;
}

long OtaUpgrade_Close(void) {
  FotaLog("%s OtaUpgrade_Close\n", kTag);
  std::shared_ptr<host::ManualResetEvent> stop;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (!g_running) {
      FreeTransferLocked();
      return 0;
    }
    // During a transfer: stop it and let it free the image when it has ended. Nothing here
    // waits for it, so the done callback and the transfer's own threads may call this too.
    if (g_close_requested.exchange(true)) return 0;
    stop = g_stop_evt;
  }
  FotaLog("%s OtaUpgrade_Close: the transfer is stopped", kTag);
  // The event ends the timed waits, while the message wakes a receive thread blocked in
  // PopForever, which does not watch the event. Both are needed.
  if (stop) stop->Set();
  PushProgress(kProgressAborted, 0);
  return 0;
}

namespace {

void FreeTransferLocked() {
  // Clearing a vector keeps its memory, so shrink_to_fit asks for it to be released. The events
  // are closed before their references are dropped.
  g_image.clear();
  g_image.shrink_to_fit();
  g_image_loaded = false;
  if (g_cmd_rsp_evt) g_cmd_rsp_evt->Close();
  if (g_disconnect_evt) g_disconnect_evt->Close();
  g_cmd_rsp_evt.reset();
  g_disconnect_evt.reset();
  if (g_stop_evt) g_stop_evt->Close();
  g_stop_evt.reset();
}

}  // namespace

int OtaRunUpgrade(const std::string& image_path, const char* kind_text) {
  FotaLog("Remote BDA: %s", "(PII)");
  // Any text other than "MCU_FOTA" selects the BLE image. kind_text must not be null, because
  // strcmp reads it.
  const unsigned long kind = std::strcmp(kind_text, "MCU_FOTA") == 0 ? OTA_KIND_MCU : OTA_KIND_BLE;
  std::vector<char> path(image_path.begin(), image_path.end());
  path.push_back('\0');
  if (OtaUpgrade_Initialize(kind, path.data()) != 0) return 1;
  g_run_done = false;
  g_run_success = false;
  if (OtaUpgrade_StartTransfer(OtaDoneCallback) != 0) {
    OtaUpgrade_Close();
    return 1;
  }
  while (!g_run_done) os::GetClock().SleepMs(kRunPollMs);
  // Frees the image after success and failure alike. The result was stored by the done callback
  // before this point.
  OtaUpgrade_Close();
  return g_run_success ? 0 : 1;
}

UINT8 OtaGetProgress() {
  const int idle = g_idle;
  if (idle == 1) {
    // The first call after an update returns 100 once, whatever the outcome was; later calls
    // return 0 until new progress has been read.
    if (g_last_progress == 100) return 0;
    g_last_progress = 100;
    return 100;
  }
  if (idle == kClaimed) {
    g_last_progress = 0;
    return 0;
  }
  const UINT64 len = g_image_len;
  const UINT64 sent = g_bytes_sent;
  if (len != 0 && sent <= len) {
    // Sending fills only the first 70 percent: 225 of 450 bytes is 50, shown as 35, and the full
    // image shows as 70. The 64-bit type matters, since 50000000 * 100 no longer fits in 32 bits.
    const int progress = static_cast<int>((sent * 100 / len) * 7 / 10);
    g_last_progress = progress;
    return static_cast<UINT8>(progress);
  }
  g_last_progress = -1;
  return 0xFF;
}

bool OtaBeginTransfer() {
  int expected = 1;
  // The exchange from 1 to kClaimed succeeds for one caller only; a second one gets false and must
  // not start an update.
  if (!g_idle.compare_exchange_strong(expected, kClaimed)) return false;
  g_bytes_sent = 0;
  return true;
}
void OtaEndTransfer() { g_idle = 1; }
bool OtaIdle() { return g_idle == 1; }
void OtaSetBusy(BOOLEAN busy) { g_idle = busy ? 0 : 1; }
void OtaExpectImage(UINT32 length) {
  // The counters are written before the flag leaves kClaimed, so a reader that sees 0 doesn't
  // combine the new update with the old length. If the flag is not kClaimed it stays as it is.
  g_bytes_sent = 0;
  g_image_len = length;
  int claimed = kClaimed;
  g_idle.compare_exchange_strong(claimed, 0);
}

void Control_point_notify_Cb(UINT16 len, const UINT8* p_value) {
  OtaMessage m{kOtaNotified, 0, 0, {}};
  const size_t n = len < OTA_NOTIFY_MAX ? len : OTA_NOTIFY_MAX;
  for (size_t i = 0; i < n; ++i) {
    FotaLog("%s Control_point_notify_Cb val[%d] = %02x", kTag, static_cast<int>(i), p_value[i]);
    m.block.push_back(p_value[i]);
  }
  // Set before the event, so the waiting command finds the flag when it wakes. The message is
  // pushed separately because the event only releases the command, while the value drives the
  // state machine.
  g_notified = true;
  std::shared_ptr<host::AutoResetEvent> rsp;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    rsp = g_cmd_rsp_evt;
  }
  if (!rsp || !rsp->Set()) FotaLog("SetEvent failed for VRBS_FOTA_CMD_RSP_EVT event!! (%d)", 0);
  Push(std::move(m));
}

void FotaWriteFailCb() {
  FotaLog("FotaWriteFailCb...!!!");
  // The flags come before the message: when the receive thread reaches the abort and leaves its
  // loop, it must already see that the write failed.
  g_link_ok = false;
  g_write_failed = true;
  PushProgress(kProgressAborted, 0);
}

void FotaGattCloseCb(const BD_ADDR bd_addr) {
  std::shared_ptr<host::ManualResetEvent> disc;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (!g_running || !SameAddr(bd_addr, g_target)) return;
    disc = g_disconnect_evt;
  }
  // The first close of the target during a transfer is handled; repeated ones are ignored.
  if (g_close_seen.exchange(true)) return;
  FotaLog("%s The station's link closed during the transfer", kTag);
  g_link_ok = false;
  if (disc) disc->Set();
  PushProgress(kProgressAborted, 0);
}

void OtaReset() {
  // For use with no transfer running, since it drops the events and clears g_running without
  // stopping anything. The queue is cleared before g_mu is taken, so the two locks are not nested.
  DropQueue();
  std::lock_guard<os::Mutex> lock(g_mu);
  g_idle = 1;
  g_bytes_sent = 0;
  g_image_len = 0;
  g_image_kind = -1;
  g_last_progress = 100;
  g_image_max = OTA_IMAGE_MAX_DEFAULT;
  std::memset(g_target, 0, sizeof g_target);
  g_image.clear();
  g_image_loaded = false;
  g_running = false;
  g_done = nullptr;
  g_cmd_rsp_evt.reset();
  g_disconnect_evt.reset();
  g_stop_evt.reset();
  g_close_requested = false;
  g_link_ok = false;
  g_notified = false;
  g_write_failed = false;
  g_close_seen = false;
  g_packet = 1;
  g_dl.state = WS_UPGRADE_STATE_CONNECTED;
  g_dl.mcu = false;
  g_dl.crc = 0;
  g_dl.total = 0;
  g_run_done = false;
  g_run_success = false;
}
