// Wave output: the audio devices, their capabilities, format queries, and an open device that plays
// 16-bit PCM buffers handed to it by header and gives each back (done) through a callback on a
// thread of its own. The result codes, flag bits and capability bits are those of the Win32
// multimedia API, which the Windows backend calls directly.
//
// Backends: Win32 waveOut* on Windows. Natively a null device that plays nothing and gives each
// buffer back once its play time has passed on the process clock (so on a test's virtual clock),
// or, when CORVANE_WAVE_FILE names a file, a device that writes the PCM into that WAV file and
// gives each buffer back as soon as it is written. SetWaveOutSystem replaces them (test doubles).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

// Results (MMRESULT).
inline constexpr uint32_t kWaveOk = 0;
inline constexpr uint32_t kWaveErrError = 1;
inline constexpr uint32_t kWaveErrBadDeviceId = 2;
inline constexpr uint32_t kWaveErrInvalidHandle = 5;
inline constexpr uint32_t kWaveErrNoDriver = 6;
inline constexpr uint32_t kWaveErrNoMem = 7;
inline constexpr uint32_t kWaveErrNotSupported = 8;
inline constexpr uint32_t kWaveErrInvalidParam = 11;
inline constexpr uint32_t kWaveErrBadFormat = 32;
inline constexpr uint32_t kWaveErrStillPlaying = 33;
inline constexpr uint32_t kWaveErrUnprepared = 34;

// The device id that lets the system pick a device for the format.
inline constexpr uint32_t kWaveMapper = 0xFFFFFFFF;

// Capability bits of a device (what it supports).
inline constexpr uint32_t kWaveCapsVolume = 0x0004;
inline constexpr uint32_t kWaveCapsLrVolume = 0x0008;

// Header flag bits.
inline constexpr uint32_t kWaveHdrDone = 0x0001;
inline constexpr uint32_t kWaveHdrPrepared = 0x0002;
inline constexpr uint32_t kWaveHdrInQueue = 0x0010;

inline constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
  uint16_t format_tag = kWaveFormatPcm;
  uint16_t channels = 2;
  uint32_t samples_per_sec = 44100;
  uint32_t avg_bytes_per_sec = 176400;
  uint16_t block_align = 4;
  uint16_t bits_per_sample = 16;
  uint16_t extra_bytes = 0;
};

struct WaveOutCaps {
  std::string name;
  uint32_t formats = 0;  // standard format bits
  uint16_t channels = 0;
  uint32_t support = 0;  // kWaveCaps* bits
};

// One buffer for the device. The caller owns it and its data; from Write until the device has set
// kWaveHdrDone the device may read both, so neither may be freed or changed meanwhile. `flags` is
// written by the device's thread: read it with acquire order.
struct WaveHeader {
  void* data = nullptr;
  uint32_t length = 0;  // bytes
  uint32_t recorded = 0;  // bytes a recording device filled (set before kWaveHdrDone)
  std::atomic<uint32_t> flags{0};
  void* system = nullptr;  // the backend's own record while prepared
  void* user = nullptr;    // the caller's
};

enum class WaveOutMsg : uint8_t { kOpen, kClose, kDone };

// Runs on a thread of the device (or, for kOpen and kClose, inside Open and Close). `header` is the
// returned buffer for kDone, else null. It must not call the device.
using WaveOutCallback = void (*)(WaveOutMsg msg, WaveHeader* header, void* context);

// An open device.
class WaveOut {
 public:
  virtual ~WaveOut() = default;
  virtual uint32_t Prepare(WaveHeader* header) = 0;
  // kWaveErrStillPlaying while the device holds the buffer.
  virtual uint32_t Unprepare(WaveHeader* header) = 0;
  // Queues a prepared buffer.
  virtual uint32_t Write(WaveHeader* header) = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Restart() = 0;
  // Stops playing and gives back every queued buffer (each one done, through the callback).
  virtual uint32_t Reset() = 0;
  // Low 16 bits left, high 16 bits right.
  virtual uint32_t GetVolume(uint32_t* volume) = 0;
  virtual uint32_t SetVolume(uint32_t volume) = 0;
  // kWaveErrStillPlaying while buffers are queued. The object stays to be deleted.
  virtual uint32_t Close() = 0;
};

class WaveOutSystem {
 public:
  virtual ~WaveOutSystem() = default;
  virtual uint32_t NumDevs() = 0;
  virtual uint32_t GetDevCaps(uint32_t device_id, WaveOutCaps* caps) = 0;
  // Whether the device (or kWaveMapper) would play the format; opens nothing.
  virtual uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) = 0;
  virtual uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveOutCallback callback,
                        void* context, std::unique_ptr<WaveOut>* device) = 0;
  // The system's text for a result.
  virtual std::string ErrorText(uint32_t result) = 0;
};

// The backend in use: a test double when one is set, else the platform's (see above).
WaveOutSystem& GetWaveOutSystem();
// Replaces the backend while set (nullptr returns to the platform's). The caller keeps it alive.
void SetWaveOutSystem(WaveOutSystem* system);

// The native stand-ins, for tests and tools on any platform. The null device gives a buffer back
// once its play time (length / average bytes per second) has passed on the process clock; the
// WAV-file device writes each buffer to `path` (a 44-byte header, completed at Close) and gives it
// back at once. Both play on a thread of their own, one buffer after another.
std::unique_ptr<WaveOutSystem> MakeNullWaveOutSystem();
std::unique_ptr<WaveOutSystem> MakeWavFileWaveOutSystem(const std::string& path);

// The text the stand-ins give for a result.
std::string WaveOutResultText(uint32_t result);

}  // namespace os
