// A wave-out system whose one device plays nothing by itself: it keeps every written buffer until
// the test completes it, and gives buffers back on a thread of its own (joined before the call
// returns), as a real device's completion thread would. It records what it was asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/sync.h"
#include "os/wave_out.h"

namespace ucodec_test {

// Stands in for the audio output so that tests decide when playback finishes. Open hands the
// caller an owning pointer and keeps a raw one in the system object, through which a test inspects
// or drives the device. A header goes through Prepare, Write, Complete and Unprepare in that
// order, its flags recording the stage. Held headers belong to the caller and must stay alive
// until Complete has passed them to the callback.
class FakeWaveOut;

class FakeWaveOutSystem : public os::WaveOutSystem {
 public:
  uint32_t NumDevs() override { return static_cast<uint32_t>(caps_.size()); }
  uint32_t GetDevCaps(uint32_t id, os::WaveOutCaps* caps) override {
    if (id >= caps_.size()) return os::kWaveErrBadDeviceId;
    *caps = caps_[id];
    return os::kWaveOk;
  }
  // Records the request even when query_result is a refusal, and does not check the id against
  // caps_.
  uint32_t QueryFormat(uint32_t id, const os::WaveFormat& f) override {
    queried_device = id;
    queried = f;
    return query_result;
  }
  uint32_t Open(uint32_t id, const os::WaveFormat& f, os::WaveOutCallback cb, void* ctx,
                std::unique_ptr<os::WaveOut>* out) override;
  std::string ErrorText(uint32_t r) override { return "fake error " + std::to_string(r); }

  std::vector<os::WaveOutCaps> caps_ = {{"Fake out", 0x0FFF, 2, os::kWaveCapsVolume | os::kWaveCapsLrVolume}};
  uint32_t query_result = os::kWaveOk;
  std::optional<uint32_t> queried_device;
  os::WaveFormat queried;
  std::optional<os::WaveFormat> opened;
  int opens = 0;
  FakeWaveOut* device = nullptr;  // the open one
};

class FakeWaveOut : public os::WaveOut {
 public:
  FakeWaveOut(FakeWaveOutSystem* sys, os::WaveOutCallback cb, void* ctx) : sys_(sys), cb_(cb), ctx_(ctx) {}
  ~FakeWaveOut() override {
    // A newer device may have been opened before this one is destroyed; its pointer must survive.
    if (sys_->device == this) sys_->device = nullptr;
  }

  uint32_t Prepare(os::WaveHeader* h) override {
    h->flags.fetch_or(os::kWaveHdrPrepared);
    ++prepared;
    return os::kWaveOk;
  }
  uint32_t Unprepare(os::WaveHeader* h) override {
    // Complete clears the in-queue flag before the callback, so the callback itself may already
    // unprepare the header.
    if (h->flags.load() & os::kWaveHdrInQueue) return os::kWaveErrStillPlaying;
    h->flags.fetch_and(~os::kWaveHdrPrepared);
    ++unprepared;
    return os::kWaveOk;
  }
  uint32_t Write(os::WaveHeader* h) override {
    // A refused write leaves the header's flags and the queue untouched, so no completion follows
    // for it.
    if (write_result != os::kWaveOk) return write_result;
    h->flags.store((h->flags.load() | os::kWaveHdrInQueue) & ~os::kWaveHdrDone);
    const auto* p = static_cast<const int16_t*>(h->data);
    // The length is in bytes and the samples are 16 bits wide: 7680 bytes append 3840 samples.
    pcm.insert(pcm.end(), p, p + h->length / 2);
    std::lock_guard<os::Mutex> lock(mu_);
    held_.push_back(h);
    ++writes;
    return os::kWaveOk;
  }
  uint32_t Pause() override {
    ++pauses;
    return os::kWaveOk;
  }
  uint32_t Restart() override {
    ++restarts;
    return os::kWaveOk;
  }
  uint32_t Reset() override {
    ++resets;
    // Reports success with the buffers still held, so Close keeps answering "still playing" until
    // a test calls Complete.
    if (keep_on_reset) return os::kWaveOk;
    Complete(Held());
    return os::kWaveOk;
  }
  uint32_t GetVolume(uint32_t* v) override {
    *v = volume;
    return os::kWaveOk;
  }
  uint32_t SetVolume(uint32_t v) override {
    volume = v;
    return os::kWaveOk;
  }
  uint32_t Close() override {
    if (Held() != 0) return os::kWaveErrStillPlaying;
    closed = true;
    return os::kWaveOk;
  }

  // Gives the `n` oldest buffers back, from another thread, and returns once it has.
  void Complete(size_t n) {
    std::vector<os::WaveHeader*> back;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      // Asking for more than is held just empties the queue; with 21 held, Complete(16) leaves 5.
      while (n-- > 0 && !held_.empty()) {
        back.push_back(held_.front());
        held_.pop_front();
      }
    }
    // Runs with mu_ released, so the callback can call Write or Held. The caller blocks in join,
    // so it must not hold a lock the callback waits for.
    std::thread([&] {
      for (os::WaveHeader* h : back) {
        h->flags.store((h->flags.load() & ~os::kWaveHdrInQueue) | os::kWaveHdrDone, std::memory_order_release);
        cb_(os::WaveOutMsg::kDone, h, ctx_);
      }
    }).join();
  }
  size_t Held() {
    std::lock_guard<os::Mutex> lock(mu_);
    return held_.size();
  }

  std::vector<int16_t> pcm;  // every sample written, in order
  int prepared = 0, unprepared = 0, writes = 0, pauses = 0, restarts = 0, resets = 0;
  uint32_t volume = 0xFFFFFFFF;
  uint32_t write_result = os::kWaveOk;
  bool keep_on_reset = false;  // a device that does not give buffers back on a reset
  bool closed = false;

 private:
  // Not owned; it must outlive the device, whose destructor reads it.
  FakeWaveOutSystem* sys_;
  os::WaveOutCallback cb_;
  void* ctx_;
  os::Mutex mu_;
  std::deque<os::WaveHeader*> held_;
};

inline uint32_t FakeWaveOutSystem::Open(uint32_t id, const os::WaveFormat& f, os::WaveOutCallback cb, void* ctx,
                                        std::unique_ptr<os::WaveOut>* out) {
  ++opens;
  // The mapper id is accepted although it is no index into caps_. A rejected id still counts in
  // opens but leaves opened and device as they were.
  if (id != os::kWaveMapper && id >= caps_.size()) return os::kWaveErrBadDeviceId;
  opened = f;
  auto dev = std::make_unique<FakeWaveOut>(this, cb, ctx);
  device = dev.get();
  *out = std::move(dev);
  return os::kWaveOk;
}

}  // namespace ucodec_test
