#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "os/wave_in_internal.h"

namespace os {
namespace {

WAVEFORMATEX ToSystem(const WaveFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = f.format_tag;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samples_per_sec;
  w.nAvgBytesPerSec = f.avg_bytes_per_sec;
  w.nBlockAlign = f.block_align;
  w.wBitsPerSample = f.bits_per_sample;
  w.cbSize = f.extra_bytes;
  return w;
}

UINT DeviceOf(uint32_t device_id) { return device_id == kWaveMapper ? WAVE_MAPPER : device_id; }

struct Listener {
  WaveInCallback callback;
  void* context;
};

// Runs on the system's audio thread (or inside waveInOpen and waveInClose).
void CALLBACK WaveInProc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  const auto* listener = reinterpret_cast<const Listener*>(instance);
  if (listener == nullptr) return;
  WaveInMsg what;
  WaveHeader* header = nullptr;
  switch (msg) {
    case WIM_OPEN:
      what = WaveInMsg::kOpen;
      break;
    case WIM_CLOSE:
      what = WaveInMsg::kClose;
      break;
    case WIM_DATA: {
      auto* wh = reinterpret_cast<WAVEHDR*>(param1);
      header = wh != nullptr ? reinterpret_cast<WaveHeader*>(wh->dwUser) : nullptr;
      if (header == nullptr) return;
      header->recorded = wh->dwBytesRecorded;
      const uint32_t flags = header->flags.load(std::memory_order_relaxed);
      header->flags.store((flags & ~kWaveHdrInQueue) | kWaveHdrDone, std::memory_order_release);
      what = WaveInMsg::kData;
      break;
    }
    default:
      return;
  }
  if (listener->callback != nullptr) listener->callback(what, header, listener->context);
}

class Win32WaveIn : public WaveIn {
 public:
  explicit Win32WaveIn(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
  ~Win32WaveIn() override {
    if (handle_ != nullptr) {
      waveInReset(handle_);
      waveInClose(handle_);
    }
  }

  HWAVEIN* handle() { return &handle_; }
  Listener* listener() { return listener_.get(); }

  uint32_t Prepare(WaveHeader* h) override {
    if (h == nullptr || h->data == nullptr) return kWaveErrInvalidParam;
    auto wh = std::make_unique<WAVEHDR>();
    *wh = WAVEHDR{};
    wh->lpData = static_cast<LPSTR>(h->data);
    wh->dwBufferLength = h->length;
    wh->dwUser = reinterpret_cast<DWORD_PTR>(h);
    const MMRESULT r = waveInPrepareHeader(handle_, wh.get(), sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) return r;
    h->system = wh.release();
    h->flags.fetch_or(kWaveHdrPrepared, std::memory_order_acq_rel);
    return kWaveOk;
  }

  uint32_t Unprepare(WaveHeader* h) override {
    if (h == nullptr || h->system == nullptr) return kWaveErrInvalidParam;
    auto* wh = static_cast<WAVEHDR*>(h->system);
    const MMRESULT r = waveInUnprepareHeader(handle_, wh, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) return r;
    delete wh;
    h->system = nullptr;
    h->flags.fetch_and(~kWaveHdrPrepared, std::memory_order_acq_rel);
    return kWaveOk;
  }

  uint32_t AddBuffer(WaveHeader* h) override {
    if (h == nullptr || h->system == nullptr) return kWaveErrUnprepared;
    auto* wh = static_cast<WAVEHDR*>(h->system);
    wh->dwBufferLength = h->length;
    h->recorded = 0;
    // Marked before the call: the device may give it back before waveInAddBuffer returns.
    const uint32_t before = h->flags.load(std::memory_order_acquire);
    h->flags.store((before | kWaveHdrInQueue) & ~kWaveHdrDone, std::memory_order_release);
    const MMRESULT r = waveInAddBuffer(handle_, wh, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) h->flags.store(before, std::memory_order_release);
    return r;
  }

  uint32_t Start() override { return waveInStart(handle_); }
  uint32_t Stop() override { return waveInStop(handle_); }
  uint32_t Reset() override { return waveInReset(handle_); }

  uint32_t Close() override {
    const MMRESULT r = waveInClose(handle_);
    if (r == MMSYSERR_NOERROR) handle_ = nullptr;
    return r;
  }

 private:
  HWAVEIN handle_ = nullptr;
  std::unique_ptr<Listener> listener_;
};

class Win32WaveInSystem : public WaveInSystem {
 public:
  uint32_t NumDevs() override { return waveInGetNumDevs(); }

  uint32_t GetDevCaps(uint32_t device_id, WaveInCaps* caps) override {
    if (caps == nullptr) return kWaveErrInvalidParam;
    WAVEINCAPSA c{};
    const MMRESULT r = waveInGetDevCapsA(static_cast<UINT_PTR>(DeviceOf(device_id)), &c, sizeof c);
    if (r != MMSYSERR_NOERROR) return r;
    caps->name.assign(c.szPname, strnlen(c.szPname, sizeof c.szPname));
    caps->formats = c.dwFormats;
    caps->channels = c.wChannels;
    return kWaveOk;
  }

  uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) override {
    WAVEFORMATEX w = ToSystem(format);
    return waveInOpen(nullptr, DeviceOf(device_id), &w, 0, 0, WAVE_FORMAT_QUERY);
  }

  uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveInCallback callback, void* context,
                std::unique_ptr<WaveIn>* device) override {
    if (device == nullptr) return kWaveErrInvalidParam;
    device->reset();
    auto in = std::make_unique<Win32WaveIn>(std::make_unique<Listener>(Listener{callback, context}));
    WAVEFORMATEX w = ToSystem(format);
    const MMRESULT r = waveInOpen(in->handle(), DeviceOf(device_id), &w, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                                  reinterpret_cast<DWORD_PTR>(in->listener()), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      *in->handle() = nullptr;
      return r;
    }
    *device = std::move(in);
    return kWaveOk;
  }

  std::string ErrorText(uint32_t result) override {
    char text[1000] = {};
    if (waveInGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR) return WaveOutResultText(result);
    return text;
  }
};

}  // namespace

WaveInSystem& PlatformWaveInSystem() {
  static Win32WaveInSystem system;
  return system;
}

}  // namespace os
