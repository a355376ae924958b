/*
 * Records sound through the system's waveIn functions. Opening a device creates an object that
 * owns both the handle and the listener record the system calls back with. A buffer is prepared,
 * queued, filled by the device and then handed back through the callback, which marks its header
 * done before telling the client. The shared header helpers keep our header and the system's in
 * step along that path.
 */
#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "os/wave_in_internal.h"
#include "os/win32/wave_header.h"

namespace os {
namespace {

using win32_wave::ToSystem;

UINT DeviceOf(uint32_t device_id) { return device_id == kWaveMapper ? WAVE_MAPPER : device_id; }

// The system holds a bare pointer to this from open to close, so it lives on the heap, at an
// address that stays put when its owner moves.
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
    case WIM_DATA:
      // Flags and byte count are updated first, so the client's callback already sees a finished
      // header.
      header = win32_wave::HeaderDone(param1, true);
      if (header == nullptr) return;
      what = WaveInMsg::kData;
      break;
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
      // Closing fails while buffers are queued; the reset hands them back first. listener_ is
      // still alive here for the callbacks both calls cause.
      waveInReset(handle_);
      waveInClose(handle_);
    }
  }

  HWAVEIN* handle() { return &handle_; }
  Listener* listener() { return listener_.get(); }

  uint32_t Prepare(WaveHeader* h) override {
    return win32_wave::PrepareHeader(h, [this](WAVEHDR* wh) { return waveInPrepareHeader(handle_, wh, sizeof(WAVEHDR)); });
  }

  uint32_t Unprepare(WaveHeader* h) override {
    return win32_wave::UnprepareHeader(
        h, [this](WAVEHDR* wh) { return waveInUnprepareHeader(handle_, wh, sizeof(WAVEHDR)); });
  }

  uint32_t AddBuffer(WaveHeader* h) override {
    // Checked here as well as in QueueHeader, because the next line already writes through
    // h->system.
    if (h == nullptr || h->system == nullptr) return kWaveErrUnprepared;
    // The length may have changed since Prepare, so the system's copy is refreshed before each
    // queueing.
    static_cast<WAVEHDR*>(h->system)->dwBufferLength = h->length;
    h->recorded = 0;
    return win32_wave::QueueHeader(h, [this](WAVEHDR* wh) { return waveInAddBuffer(handle_, wh, sizeof(WAVEHDR)); });
  }

  uint32_t Start() override { return waveInStart(handle_); }
  uint32_t Stop() override { return waveInStop(handle_); }
  uint32_t Reset() override { return waveInReset(handle_); }

  uint32_t Close() override {
    const MMRESULT r = waveInClose(handle_);
    // After a refused close the handle is kept, so the caller can try again and the destructor
    // still cleans up.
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
    // The bounded length copes with a name that fills the whole array without a terminator.
    caps->name.assign(c.szPname, strnlen(c.szPname, sizeof c.szPname));
    caps->formats = c.dwFormats;
    caps->channels = c.wChannels;
    return kWaveOk;
  }

  uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) override {
    WAVEFORMATEX w = ToSystem(format);
    // With WAVE_FORMAT_QUERY the system only answers whether the format would work; no device is
    // opened and no handle is written.
    return waveInOpen(nullptr, DeviceOf(device_id), &w, 0, 0, WAVE_FORMAT_QUERY);
  }

  uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveInCallback callback, void* context,
                std::unique_ptr<WaveIn>* device) override {
    if (device == nullptr) return kWaveErrInvalidParam;
    device->reset();
    auto in = std::make_unique<Win32WaveIn>(std::make_unique<Listener>(Listener{callback, context}));
    WAVEFORMATEX w = ToSystem(format);
    // The kOpen callback can run inside this call, before the caller's device pointer is set.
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
    // A code the system has no text for falls back to the wording shared with wave output.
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
