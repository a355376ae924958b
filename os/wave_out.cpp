#include "os/wave_out.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/clock.h"
#include "os/sync.h"
#include "os/wave_out_internal.h"

namespace os {
namespace {

std::atomic<WaveOutSystem*> g_override{nullptr};

constexpr uint32_t kWavHeaderBytes = 44;

// Writes the low `bytes` bytes of v, lowest first, whatever the host's byte order: 44100 (0xAC44)
// in 4 bytes gives 44 AC 00 00.
void PutLe(unsigned char* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// RIFF/WAVE header for PCM of `data_bytes`.
void BuildWavHeader(unsigned char out[kWavHeaderBytes], const WaveFormat& f, uint32_t data_bytes) {
  std::memcpy(out, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus the data. The constructor writes
  // it for 0 bytes to reserve the space, and FinishFile overwrites it with the real count.
  PutLe(out + 4, 36 + data_bytes, 4);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe(out + 16, 16, 4);
  PutLe(out + 20, f.format_tag, 2);
  PutLe(out + 22, f.channels, 2);
  PutLe(out + 24, f.samples_per_sec, 4);
  PutLe(out + 28, f.avg_bytes_per_sec, 4);
  PutLe(out + 32, f.block_align, 2);
  PutLe(out + 34, f.bits_per_sample, 2);
  std::memcpy(out + 36, "data", 4);
  PutLe(out + 40, data_bytes, 4);
}

bool FormatPlayable(const WaveFormat& f) {
  if (f.format_tag != kWaveFormatPcm || (f.channels != 1 && f.channels != 2)) return false;
  if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return false;
  if (f.samples_per_sec < 1000 || f.samples_per_sec > 192000) return false;
  // The derived fields must agree with the basic ones: stereo 16-bit at 44100 needs a block of 2 *
  // 16 / 8 = 4 bytes and 176400 bytes per second.
  const uint32_t align = f.channels * f.bits_per_sample / 8u;
  return f.block_align == align && f.avg_bytes_per_sec == align * f.samples_per_sec;
}

// One open stand-in device: its thread plays the queued buffers in order. The null device lets
// each one's play time pass on the process clock; the file device writes it instead. The thread
// is a participant of that clock, so a virtual clock moves only once every buffer it could play
// has been given back (a busy machine then cannot make the owner's ring overflow).
class StandInWaveOut : public WaveOut {
 public:
  StandInWaveOut(const WaveFormat& format, WaveOutCallback callback, void* context, std::FILE* file)
      : format_(format), callback_(callback), context_(context), file_(file) {
    if (file_ != nullptr) {
      unsigned char hdr[kWavHeaderBytes];
      BuildWavHeader(hdr, format_, 0);
      std::fwrite(hdr, 1, sizeof hdr, file_);
    }
    if (callback_ != nullptr) callback_(WaveOutMsg::kOpen, nullptr, context_);
  }

  // False when the device's thread could not be started.
  bool Begin() {
    // Registered before the thread exists, so a virtual clock already counts it before it first
    // runs. If the thread cannot start, the ticket is ended here, or the clock would go on
    // counting it.
    const uint64_t ticket = GetClock().AddParticipant();
    try {
      thread_ = std::thread([this, ticket] {
        BindParticipant(ticket);
        Run();
        EndParticipant(ticket, nullptr);
      });
    } catch (const std::system_error&) {
      EndParticipant(ticket, nullptr);
      return false;
    }
    return true;
  }

  // Covers a device deleted without Close; after Close both steps find nothing left to do. No
  // kClose is sent from here.
  ~StandInWaveOut() override {
    Stop();
    FinishFile();
  }

  uint32_t Prepare(WaveHeader* h) override {
    if (h == nullptr || h->data == nullptr) return kWaveErrInvalidParam;
    h->flags.fetch_or(kWaveHdrPrepared, std::memory_order_acq_rel);
    return kWaveOk;
  }

  uint32_t Unprepare(WaveHeader* h) override {
    if (h == nullptr) return kWaveErrInvalidParam;
    if (h->flags.load(std::memory_order_acquire) & kWaveHdrInQueue) return kWaveErrStillPlaying;
    h->flags.fetch_and(~kWaveHdrPrepared, std::memory_order_acq_rel);
    return kWaveOk;
  }

  uint32_t Write(WaveHeader* h) override {
    if (h == nullptr) return kWaveErrInvalidParam;
    std::lock_guard<os::Mutex> lock(mu_);
    if (closed_) return kWaveErrInvalidHandle;
    const uint32_t flags = h->flags.load(std::memory_order_acquire);
    if (!(flags & kWaveHdrPrepared)) return kWaveErrUnprepared;
    if (flags & kWaveHdrInQueue) return kWaveErrStillPlaying;
    // A used header comes back as 0x03 (prepared, done) and is queued as 0x12 (prepared, in
    // queue). Clearing done here keeps the owner from taking the last round's mark for this one.
    h->flags.store((flags | kWaveHdrInQueue) & ~kWaveHdrDone, std::memory_order_release);
    queue_.push_back(h);
    GetClock().Wake(cv_);
    return kWaveOk;
  }

  uint32_t Pause() override { return SetPaused(true); }
  uint32_t Restart() override { return SetPaused(false); }

  uint32_t Reset() override {
    std::unique_lock<os::Mutex> lock(mu_);
    if (closed_) return kWaveErrInvalidHandle;
    // A count, not a flag, so that a call made during another's pass gets a pass of its own.
    // Calling this from the kDone callback would block for good, since that runs on the thread
    // being waited for.
    ++reset_requests_;
    GetClock().Wake(cv_);
    // The device's thread gives the buffers back; Reset returns once it has.
    returned_cv_.wait(lock, [&] { return resets_done_ == reset_requests_; });
    return kWaveOk;
  }

  uint32_t GetVolume(uint32_t* volume) override {
    if (volume == nullptr) return kWaveErrInvalidParam;
    std::lock_guard<os::Mutex> lock(mu_);
    *volume = volume_;
    return kWaveOk;
  }

  uint32_t SetVolume(uint32_t volume) override {
    std::lock_guard<os::Mutex> lock(mu_);
    // Only remembered for GetVolume; the samples written to the file are not scaled.
    volume_ = volume;
    return kWaveOk;
  }

  uint32_t Close() override {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      if (closed_) return kWaveErrInvalidHandle;
      if (!queue_.empty() || playing_ != nullptr) return kWaveErrStillPlaying;
    }
    // An empty queue does not mean the last callback has returned; joining the thread makes its
    // kDone come before kClose. mu_ is not held, as the thread needs it to finish.
    Stop();
    FinishFile();
    if (callback_ != nullptr) callback_(WaveOutMsg::kClose, nullptr, context_);
    return kWaveOk;
  }

 private:
  uint32_t SetPaused(bool paused) {
    std::lock_guard<os::Mutex> lock(mu_);
    if (closed_) return kWaveErrInvalidHandle;
    paused_ = paused;
    GetClock().Wake(cv_);
    return kWaveOk;
  }

  void Stop() {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      closed_ = true;
      GetClock().Wake(cv_);
    }
    if (thread_.joinable()) thread_.join();
  }

  void FinishFile() {
    if (file_ == nullptr) return;
    unsigned char hdr[kWavHeaderBytes];
    BuildWavHeader(hdr, format_, data_bytes_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(hdr, 1, sizeof hdr, file_);
    std::fclose(file_);
    file_ = nullptr;
  }

  // Marks a buffer returned and tells the owner; mu_ not held (the callback may post work).
  void GiveBack(WaveHeader* h) {
    uint32_t flags = h->flags.load(std::memory_order_relaxed);
    // One store changes both bits, so the owner does not see a header that is neither queued nor
    // done.
    h->flags.store((flags & ~kWaveHdrInQueue) | kWaveHdrDone, std::memory_order_release);
    if (callback_ != nullptr) callback_(WaveOutMsg::kDone, h, context_);
  }

  void Run() {
    std::unique_lock<os::Mutex> lock(mu_);
    for (;;) {
      GetClock().Wait(lock, cv_, [&] { return closed_ || resets_done_ != reset_requests_ || (!paused_ && !queue_.empty()); });
      // Handled before closed_, so a Reset that is already waiting gets its answer even when the
      // device is being closed.
      if (resets_done_ != reset_requests_) {
        std::deque<WaveHeader*> back;
        back.swap(queue_);
        // Taken before the lock is dropped: a Reset that arrives during the callbacks raises the
        // count past target and forces another pass. If a second request joins the first, done
        // becomes 1, then 2 on the next round.
        const uint64_t target = reset_requests_;
        lock.unlock();
        for (WaveHeader* h : back) GiveBack(h);
        lock.lock();
        resets_done_ = target;
        returned_cv_.notify_all();
        continue;
      }
      if (closed_) return;
      playing_ = queue_.front();
      // The product below is taken in 64 bits because length * 1000 passes 32 bits from 4,294,968
      // bytes on. 17640 bytes at 176400 per second give 100 ms.
      if (file_ == nullptr) {
        // Its play time, on the process clock; a pause, reset or close ends the wait early.
        const uint64_t ms = format_.avg_bytes_per_sec ? uint64_t{playing_->length} * 1000 / format_.avg_bytes_per_sec : 0;
        const uint64_t resets = reset_requests_;
        const bool played = GetClock().WaitFor(lock, cv_, static_cast<uint32_t>(ms), [&] {
          return closed_ || paused_ || resets != reset_requests_;
        }) == false;
        // Cut short, the buffer is still at the front of the queue. After a pause, Restart waits
        // its full time again; after a reset, the next round gives it back with the rest.
        if (!played) {
          playing_ = nullptr;
          continue;
        }
      } else {
        // Written with mu_ held, so a Pause or Reset waits for this buffer to be finished. Counts
        // what fwrite accepted, not the length asked for.
        data_bytes_ += static_cast<uint32_t>(std::fwrite(playing_->data, 1, playing_->length, file_));
      }
      WaveHeader* done = playing_;
      queue_.pop_front();
      playing_ = nullptr;
      lock.unlock();
      GiveBack(done);
      lock.lock();
    }
  }

  const WaveFormat format_;
  const WaveOutCallback callback_;
  void* const context_;
  std::FILE* file_;
  uint32_t data_bytes_ = 0;

  os::Mutex mu_;
  os::CondVar cv_;
  os::CondVar returned_cv_;
  std::deque<WaveHeader*> queue_;
  WaveHeader* playing_ = nullptr;
  bool paused_ = false;
  bool closed_ = false;
  uint64_t reset_requests_ = 0;
  uint64_t resets_done_ = 0;
  uint32_t volume_ = 0xFFFFFFFF;
  std::thread thread_;
};

class StandInWaveOutSystem : public WaveOutSystem {
 public:
  explicit StandInWaveOutSystem(std::string path) : path_(std::move(path)) {}

  uint32_t NumDevs() override { return 1; }

  uint32_t GetDevCaps(uint32_t device_id, WaveOutCaps* caps) override {
    if (caps == nullptr) return kWaveErrInvalidParam;
    if (device_id != 0 && device_id != kWaveMapper) return kWaveErrBadDeviceId;
    caps->name = path_.empty() ? "Null wave out" : "WAV file wave out";
    caps->formats = 0x0FFF;  // every standard rate up to 44.1 kHz, 8 and 16 bits, mono and stereo
    caps->channels = 2;
    caps->support = kWaveCapsVolume | kWaveCapsLrVolume;
    return kWaveOk;
  }

  uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) override {
    if (device_id != 0 && device_id != kWaveMapper) return kWaveErrBadDeviceId;
    return FormatPlayable(format) ? kWaveOk : kWaveErrBadFormat;
  }

  uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveOutCallback callback, void* context,
                std::unique_ptr<WaveOut>* device) override {
    if (device == nullptr) return kWaveErrInvalidParam;
    device->reset();
    // Checked before the file is opened, because "wb" would wipe an existing file for a format
    // that is then refused.
    const uint32_t query = QueryFormat(device_id, format);
    if (query != kWaveOk) return query;
    std::FILE* file = nullptr;
    if (!path_.empty()) {
      file = std::fopen(path_.c_str(), "wb");
      if (file == nullptr) return kWaveErrError;
    }
    // The device owns the file from here on, so if Begin fails its destructor closes it and
    // *device stays null.
    auto out = std::make_unique<StandInWaveOut>(format, callback, context, file);
    if (!out->Begin()) return kWaveErrNoMem;
    *device = std::move(out);
    return kWaveOk;
  }

  std::string ErrorText(uint32_t result) override { return WaveOutResultText(result); }

 private:
  const std::string path_;
};

}  // namespace

WaveOutSystem& GetWaveOutSystem() {
  WaveOutSystem* o = g_override.load(std::memory_order_acquire);
  return o != nullptr ? *o : PlatformWaveOutSystem();
}

void SetWaveOutSystem(WaveOutSystem* system) { g_override.store(system, std::memory_order_release); }

std::unique_ptr<WaveOutSystem> MakeNullWaveOutSystem() { return std::make_unique<StandInWaveOutSystem>(""); }

std::unique_ptr<WaveOutSystem> MakeWavFileWaveOutSystem(const std::string& path) {
  // An empty path would otherwise select the null device.
  return std::make_unique<StandInWaveOutSystem>(path.empty() ? std::string("out.wav") : path);
}

std::string WaveOutResultText(uint32_t result) {
  switch (result) {
    case kWaveOk: return "The command completed successfully.";
    case kWaveErrError: return "Undefined external error.";
    case kWaveErrBadDeviceId: return "A device ID has been used that is out of range for your system.";
    case kWaveErrInvalidHandle: return "The specified device handle is invalid.";
    case kWaveErrNoDriver: return "There is no driver installed on your system.";
    case kWaveErrNoMem: return "Not enough memory available for this task.";
    case kWaveErrNotSupported: return "This function is not supported.";
    case kWaveErrInvalidParam: return "An invalid parameter was passed to a system function.";
    case kWaveErrBadFormat: return "The specified format is not supported or cannot be translated.";
    case kWaveErrStillPlaying: return "Cannot perform this operation while media data is still playing.";
    case kWaveErrUnprepared: return "The wave header was not prepared.";
    default: return "Unknown error " + std::to_string(result) + ".";
  }
}

}  // namespace os
