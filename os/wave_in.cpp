/*
 * Simulates a recording device that delivers silence or the samples of a WAV file at the pace of
 * the process clock. A system object checks the format, loads the samples and opens a device; the
 * device's own thread then takes queued buffers in order, waits out their recording time, fills
 * them and hands them back through the callback. Callers prepare a buffer before adding it, and
 * reset the device before closing it if buffers are still queued. One mutex guards the queue and
 * the recording state, and callbacks run without it.
 */
#include "os/wave_in.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "os/wave_in_internal.h"

namespace os {
namespace {

// Null selects the platform's system. The pointer is not owned, so the object must outlive its use
// here.
std::atomic<WaveInSystem*> g_override{nullptr};

constexpr size_t kWavHeaderBytes = 44;

uint32_t GetLe(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  // Goes from the highest byte down: the bytes 0x10 0x00 give 0x0010, that is 16.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool FormatRecordable(const WaveFormat& f) {
  if (f.format_tag != kWaveFormatPcm || (f.channels != 1 && f.channels != 2)) return false;
  if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return false;
  if (f.samples_per_sec < 1000 || f.samples_per_sec > 192000) return false;
  // The derived fields must agree with the basic ones: 2 channels of 16 bits make blocks of 4
  // bytes, and at 44100 Hz that is 176400 bytes per second.
  const uint32_t align = f.channels * f.bits_per_sample / 8u;
  return f.block_align == align && f.avg_bytes_per_sec == align * f.samples_per_sec;
}

// The PCM bytes of a WAV file with a plain 44-byte header, cut to whole blocks of `align`; empty
// when the file is not PCM of `bits` bits.
std::vector<unsigned char> ReadPcm(const std::string& path, uint16_t align) {
  std::vector<unsigned char> all;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return all;
  unsigned char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.insert(all.end(), chunk, chunk + n);
  std::fclose(f);
  // The size test comes first, so that the reads at offsets 20 (format tag) and 34 (bits per
  // sample) stay inside the data.
  if (all.size() < kWavHeaderBytes || std::memcmp(all.data(), "RIFF", 4) != 0 ||
      GetLe(all.data() + 20, 2) != kWaveFormatPcm || GetLe(all.data() + 34, 2) != 16u) {
    return {};
  }
  std::vector<unsigned char> pcm(all.begin() + kWavHeaderBytes, all.end());
  // Drops a partial last block: 1003 bytes with an align of 4 become 1000.
  if (align != 0) pcm.resize(pcm.size() - pcm.size() % align);
  return pcm;
}

// One open stand-in device: its thread fills the queued buffers in order, each once its
// recording time has passed on the process clock. The thread is a participant of that clock, so a
// virtual clock moves only while it waits.
class StandInWaveIn : public WaveIn {
 public:
  StandInWaveIn(const WaveFormat& format, WaveInCallback callback, void* context, std::vector<unsigned char> source)
      : format_(format), callback_(callback), context_(context), source_(std::move(source)) {}

  // The thread must be joined before the members it uses go away; no kClose message is sent on
  // this path.
  ~StandInWaveIn() override { StopThread(); }

  bool Begin() {
    // Sent before the thread exists, so kOpen precedes every kData.
    if (callback_ != nullptr) callback_(WaveInMsg::kOpen, nullptr, context_);
    // The ticket is taken before the thread starts and is normally ended by that thread; if the
    // thread cannot be created, the catch block ends it instead.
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

  uint32_t AddBuffer(WaveHeader* h) override {
    if (h == nullptr) return kWaveErrInvalidParam;
    std::lock_guard<os::Mutex> lock(mu_);
    if (closed_) return kWaveErrInvalidHandle;
    const uint32_t flags = h->flags.load(std::memory_order_acquire);
    if (!(flags & kWaveHdrPrepared)) return kWaveErrUnprepared;
    // The in-queue flag keeps one header from being queued twice.
    if (flags & kWaveHdrInQueue) return kWaveErrStillPlaying;
    h->recorded = 0;
    h->flags.store((flags | kWaveHdrInQueue) & ~kWaveHdrDone, std::memory_order_release);
    queue_.push_back(h);
    GetClock().Wake(cv_);
    return kWaveOk;
  }

  uint32_t Start() override { return SetRecording(true); }
  uint32_t Stop() override { return SetRecording(false); }

  // Takes the whole queue away under the lock, then returns the buffers in queue order on the
  // calling thread. They come back marked done with `recorded` still 0, as AddBuffer() left it.
  uint32_t Reset() override {
    std::deque<WaveHeader*> back;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      if (closed_) return kWaveErrInvalidHandle;
      recording_ = false;
      back.swap(queue_);
      ++generation_;
      GetClock().Wake(cv_);
    }
    for (WaveHeader* h : back) GiveBack(h);
    return kWaveOk;
  }

  // Refuses while buffers are queued. The join happens outside the lock because the thread needs
  // mu_ to see closed_ and leave; kClose follows the join, so the device thread sends no kData
  // after it. Must not be called on the device thread, which would be joining itself.
  uint32_t Close() override {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      if (closed_) return kWaveErrInvalidHandle;
      if (!queue_.empty()) return kWaveErrStillPlaying;
    }
    StopThread();
    if (callback_ != nullptr) callback_(WaveInMsg::kClose, nullptr, context_);
    return kWaveOk;
  }

 private:
  // Stopping leaves the buffers queued. The new generation cancels a wait in progress, so the
  // front buffer's recording time begins afresh after the next start, even when recording was
  // already on.
  uint32_t SetRecording(bool on) {
    std::lock_guard<os::Mutex> lock(mu_);
    if (closed_) return kWaveErrInvalidHandle;
    recording_ = on;
    ++generation_;
    GetClock().Wake(cv_);
    return kWaveOk;
  }

  void StopThread() {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      closed_ = true;
      GetClock().Wake(cv_);
    }
    if (thread_.joinable()) thread_.join();
  }

  // Call without mu_ held: the callback may queue the buffer again, and AddBuffer() locks mu_. The
  // flags change before the callback, so that it finds the header out of the queue; the release
  // store publishes the data and `recorded` to a thread that polls the flags.
  void GiveBack(WaveHeader* h) {
    const uint32_t flags = h->flags.load(std::memory_order_relaxed);
    h->flags.store((flags & ~kWaveHdrInQueue) | kWaveHdrDone, std::memory_order_release);
    if (callback_ != nullptr) callback_(WaveInMsg::kData, h, context_);
  }

  // Continues in the source where the previous buffer stopped and does not rewind. Once the source
  // runs out the rest is silence, which is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones,
  // so the buffer always counts as full.
  void Fill(WaveHeader* h) {
    auto* out = static_cast<unsigned char*>(h->data);
    uint32_t n = 0;
    while (n < h->length && position_ < source_.size()) out[n++] = source_[position_++];
    std::memset(out + n, format_.bits_per_sample == 8 ? 0x80 : 0, h->length - n);
    h->recorded = h->length;
  }

  void Run() {
    Clock& clock = GetClock();
    std::unique_lock<os::Mutex> lock(mu_);
    for (;;) {
      clock.Wait(lock, cv_, [&] { return closed_ || (recording_ && !queue_.empty()); });
      if (closed_) return;
      WaveHeader* h = queue_.front();
      const uint64_t gen = generation_;
      // The 64-bit product cannot overflow: 3528 bytes at 176400 bytes per second give 20 ms.
      const uint32_t ms = format_.avg_bytes_per_sec ? static_cast<uint32_t>(uint64_t{h->length} * 1000 / format_.avg_bytes_per_sec) : 0;
      // Recording runs on without a break: a buffer queued in time starts where the last one ended,
      // however late this thread woke; after a start, or a gap with no buffer queued, it starts now.
      const uint64_t now = clock.NowMs();
      // With end_ at 100 and 20 ms per buffer, waking at 105 gives start 100 and deadline 120;
      // waking at 125 is past 120, so the start is 125 and the deadline 145.
      const uint64_t start = timeline_gen_ == gen && now < end_ + ms ? end_ : now;
      const uint64_t deadline = start + ms;
      end_ = deadline;
      timeline_gen_ = gen;
      // A stop, reset or close ends the wait early and the buffer stays unfilled.
      bool interrupted = false;
      for (;;) {
        const uint64_t now = clock.NowMs();
        if (now >= deadline) break;
        // The wait releases mu_, so a stop or reset can get in; the changed generation reveals it
        // even if recording has been started again since.
        if (clock.WaitFor(lock, cv_, static_cast<uint32_t>(deadline - now), [&] { return closed_ || gen != generation_; })) {
          interrupted = true;
          break;
        }
      }
      // h is not touched from here on, as Reset() may already have given it back; the outer loop
      // looks at the queue anew.
      if (interrupted) continue;
      // Removed before the lock is released, so that a concurrent Reset() cannot return the same
      // buffer a second time.
      queue_.pop_front();
      Fill(h);
      lock.unlock();
      GiveBack(h);
      lock.lock();
    }
  }

  const WaveFormat format_;
  const WaveInCallback callback_;
  void* const context_;
  const std::vector<unsigned char> source_;
  // Next unread byte of source_; used by the device thread alone.
  size_t position_ = 0;

  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<WaveHeader*> queue_;
  bool recording_ = false;
  bool closed_ = false;
  // Raised under mu_ by each start, stop and reset.
  uint64_t generation_ = 0;
  uint64_t end_ = 0;                   // where the last buffer's recording ended
  // The initial value matches no real generation, so the first buffer starts at the current time.
  uint64_t timeline_gen_ = UINT64_MAX;  // the generation end_ belongs to
  std::thread thread_;
};

class StandInWaveInSystem : public WaveInSystem {
 public:
  explicit StandInWaveInSystem(std::string path) : path_(std::move(path)) {}

  uint32_t NumDevs() override { return 1; }

  uint32_t GetDevCaps(uint32_t device_id, WaveInCaps* caps) override {
    if (caps == nullptr) return kWaveErrInvalidParam;
    if (device_id != 0 && device_id != kWaveMapper) return kWaveErrBadDeviceId;
    caps->name = path_.empty() ? "Null wave in" : "WAV file wave in";
    caps->formats = 0x0FFF;  // every standard rate up to 44.1 kHz, 8 and 16 bits, mono and stereo
    caps->channels = 2;
    return kWaveOk;
  }

  uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) override {
    if (device_id != 0 && device_id != kWaveMapper) return kWaveErrBadDeviceId;
    return FormatRecordable(format) ? kWaveOk : kWaveErrBadFormat;
  }

  uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveInCallback callback, void* context,
                std::unique_ptr<WaveIn>* device) override {
    if (device == nullptr) return kWaveErrInvalidParam;
    // Cleared first, so every later failure leaves the caller with a null device.
    device->reset();
    const uint32_t query = QueryFormat(device_id, format);
    if (query != kWaveOk) return query;
    std::vector<unsigned char> source;
    // A file that ReadPcm() rejects is no error: the device still opens and records silence.
    if (!path_.empty() && format.bits_per_sample == 16) source = ReadPcm(path_, format.block_align);
    auto in = std::make_unique<StandInWaveIn>(format, callback, context, std::move(source));
    if (!in->Begin()) return kWaveErrNoMem;
    *device = std::move(in);
    return kWaveOk;
  }

  std::string ErrorText(uint32_t result) override { return WaveOutResultText(result); }

 private:
  const std::string path_;
};

}  // namespace

WaveInSystem& GetWaveInSystem() {
  // Pairs with the release store in SetWaveInSystem(), so the object is seen fully built.
  WaveInSystem* o = g_override.load(std::memory_order_acquire);
  return o != nullptr ? *o : PlatformWaveInSystem();
}

void SetWaveInSystem(WaveInSystem* system) { g_override.store(system, std::memory_order_release); }

std::unique_ptr<WaveInSystem> MakeNullWaveInSystem() { return std::make_unique<StandInWaveInSystem>(""); }

std::unique_ptr<WaveInSystem> MakeWavFileWaveInSystem(const std::string& path) {
  return std::make_unique<StandInWaveInSystem>(path);
}

}  // namespace os
