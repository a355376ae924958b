/*
 * Plays sound through the system's waveOut functions. The system object lists devices, tests
 * formats and opens a device, whose object owns the handle and the listener record passed to the
 * callback. A header must be prepared before it is written; when the device has played it, the
 * callback marks it done and reports it to the client. Volume, pause and reset go straight to the
 * open handle.
 */
#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "os/wave_out_internal.h"
#include "os/win32/wave_header.h"

namespace os {
namespace {

using win32_wave::ToSystem;

// Its address is given to waveOutOpen as the instance value, so it must outlive the open device;
// Win32WaveOut owns it for that reason.
struct Listener {
  WaveOutCallback callback;
  void* context;
};

// Runs on the system's audio thread (or inside waveOutOpen and waveOutClose).
void CALLBACK WaveOutProc(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  const auto* listener = reinterpret_cast<const Listener*>(instance);
  if (listener == nullptr) return;
  WaveOutMsg what;
  WaveHeader* header = nullptr;
  switch (msg) {
    case WOM_OPEN:
      what = WaveOutMsg::kOpen;
      break;
    case WOM_CLOSE:
      what = WaveOutMsg::kClose;
      break;
    case WOM_DONE:
      // Finds our header through the dwUser field that PrepareHeader filled, then swaps its queued
      // flag for the done flag.
      header = win32_wave::HeaderDone(param1, false);
      if (header == nullptr) return;
      what = WaveOutMsg::kDone;
      break;
    default:
      return;
  }
  if (listener->callback != nullptr) listener->callback(what, header, listener->context);
}

class Win32WaveOut : public WaveOut {
 public:
  explicit Win32WaveOut(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
  ~Win32WaveOut() override {
    if (handle_ != nullptr) {
      // The reset returns queued buffers, without which the close would be refused. Both calls can
      // reach WaveOutProc, so they must run before listener_ is destroyed.
      waveOutReset(handle_);
      waveOutClose(handle_);
    }
  }

  HWAVEOUT* handle() { return &handle_; }
  Listener* listener() { return listener_.get(); }

  uint32_t Prepare(WaveHeader* h) override {
    return win32_wave::PrepareHeader(h,
                                     [this](WAVEHDR* wh) { return waveOutPrepareHeader(handle_, wh, sizeof(WAVEHDR)); });
  }

  uint32_t Unprepare(WaveHeader* h) override {
    return win32_wave::UnprepareHeader(
        h, [this](WAVEHDR* wh) { return waveOutUnprepareHeader(handle_, wh, sizeof(WAVEHDR)); });
  }

  // Plays the length copied at Prepare; h->length is not read again here. If the system refuses
  // the buffer, QueueHeader puts the earlier flags back.
  uint32_t Write(WaveHeader* h) override {
    return win32_wave::QueueHeader(h, [this](WAVEHDR* wh) { return waveOutWrite(handle_, wh, sizeof(WAVEHDR)); });
  }

  uint32_t Pause() override { return waveOutPause(handle_); }
  uint32_t Restart() override { return waveOutRestart(handle_); }
  // Stops playback and gives queued buffers back as done, so the client gets a kDone for them
  // although they were not played to the end.
  uint32_t Reset() override { return waveOutReset(handle_); }

  uint32_t GetVolume(uint32_t* volume) override {
    if (volume == nullptr) return kWaveErrInvalidParam;
    DWORD v = 0;
    const MMRESULT r = waveOutGetVolume(handle_, &v);
    // The caller's value changes only on success. The low word is the left channel and the high
    // word the right: 0x8000FFFF is full left and about half right.
    if (r == MMSYSERR_NOERROR) *volume = v;
    return r;
  }

  uint32_t SetVolume(uint32_t volume) override { return waveOutSetVolume(handle_, volume); }

  uint32_t Close() override {
    const MMRESULT r = waveOutClose(handle_);
    // A null handle tells the destructor that there is nothing left to close.
    if (r == MMSYSERR_NOERROR) handle_ = nullptr;
    return r;
  }

 private:
  HWAVEOUT handle_ = nullptr;
  std::unique_ptr<Listener> listener_;
};

class Win32WaveOutSystem : public WaveOutSystem {
 public:
  uint32_t NumDevs() override { return waveOutGetNumDevs(); }

  uint32_t GetDevCaps(uint32_t device_id, WaveOutCaps* caps) override {
    if (caps == nullptr) return kWaveErrInvalidParam;
    WAVEOUTCAPSA c{};
    const MMRESULT r = waveOutGetDevCapsA(static_cast<UINT_PTR>(device_id == kWaveMapper ? WAVE_MAPPER : device_id),
                                          &c, sizeof c);
    // Up to here caps is untouched, so a failed query leaves the caller's record as it was.
    if (r != MMSYSERR_NOERROR) return r;
    caps->name.assign(c.szPname, strnlen(c.szPname, sizeof c.szPname));
    caps->formats = c.dwFormats;
    caps->channels = c.wChannels;
    caps->support = c.dwSupport;
    return kWaveOk;
  }

  uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) override {
    WAVEFORMATEX w = ToSystem(format);
    return waveOutOpen(nullptr, device_id == kWaveMapper ? WAVE_MAPPER : device_id, &w, 0, 0, WAVE_FORMAT_QUERY);
  }

  uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveOutCallback callback, void* context,
                std::unique_ptr<WaveOut>* device) override {
    if (device == nullptr) return kWaveErrInvalidParam;
    // Cleared before anything can fail, so an error leaves the caller with null and not an earlier
    // device.
    device->reset();
    auto out = std::make_unique<Win32WaveOut>(std::make_unique<Listener>(Listener{callback, context}));
    WAVEFORMATEX w = ToSystem(format);
    // WaveOutProc may report kOpen before this returns, so the client must not rely on its device
    // pointer in that callback.
    const MMRESULT r = waveOutOpen(out->handle(), device_id == kWaveMapper ? WAVE_MAPPER : device_id, &w,
                                   reinterpret_cast<DWORD_PTR>(&WaveOutProc),
                                   reinterpret_cast<DWORD_PTR>(out->listener()), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      *out->handle() = nullptr;
      return r;
    }
    *device = std::move(out);
    return kWaveOk;
  }

  std::string ErrorText(uint32_t result) override {
    char text[1000] = {};
    if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR) return WaveOutResultText(result);
    return text;
  }
};

}  // namespace

// One instance serves the whole process, built on the first call.
WaveOutSystem& PlatformWaveOutSystem() {
  static Win32WaveOutSystem system;
  return system;
}

}  // namespace os
