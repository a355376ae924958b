// Wave input: the recording devices, their capabilities, format queries, and an open device that
// fills 16-bit PCM buffers handed to it by header and gives each back (done, with the bytes it
// recorded) through a callback on a thread of its own. Headers, flags and result codes are those of
// os/wave_out.h (the Win32 multimedia API's).
//
// Backends: Win32 waveIn* on Windows. Natively a null device that fills each buffer with silence
// and gives it back once its recording time has passed on the process clock (so on a test's
// virtual clock), or, when CORVANE_WAVE_IN_FILE names a 16-bit PCM WAV file, a device that fills
// the buffers with that file's samples at the same pace (silence after its end). SetWaveInSystem
// replaces them (test doubles).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/wave_out.h"

namespace os {

struct WaveInCaps {
  std::string name;
  uint32_t formats = 0;  // standard format bits
  uint16_t channels = 0;
};

enum class WaveInMsg : uint8_t { kOpen, kClose, kData };

// Runs on a thread of the device (or, for kOpen and kClose, inside Open and Close). `header` is the
// filled buffer for kData, else null. It must not call the device.
using WaveInCallback = void (*)(WaveInMsg msg, WaveHeader* header, void* context);

// An open device. Buffers are filled in the order they were added.
class WaveIn {
 public:
  virtual ~WaveIn() = default;
  virtual uint32_t Prepare(WaveHeader* header) = 0;
  // kWaveErrStillPlaying while the device holds the buffer.
  virtual uint32_t Unprepare(WaveHeader* header) = 0;
  // Queues a prepared buffer for recording.
  virtual uint32_t AddBuffer(WaveHeader* header) = 0;
  virtual uint32_t Start() = 0;
  // Stops recording; the buffers stay queued.
  virtual uint32_t Stop() = 0;
  // Stops recording and gives back every queued buffer (each one done, through the callback).
  virtual uint32_t Reset() = 0;
  // kWaveErrStillPlaying while buffers are queued. The object stays to be deleted.
  virtual uint32_t Close() = 0;
};

class WaveInSystem {
 public:
  virtual ~WaveInSystem() = default;
  virtual uint32_t NumDevs() = 0;
  virtual uint32_t GetDevCaps(uint32_t device_id, WaveInCaps* caps) = 0;
  // Whether the device (or kWaveMapper) would record the format; opens nothing.
  virtual uint32_t QueryFormat(uint32_t device_id, const WaveFormat& format) = 0;
  virtual uint32_t Open(uint32_t device_id, const WaveFormat& format, WaveInCallback callback, void* context,
                        std::unique_ptr<WaveIn>* device) = 0;
  // The system's text for a result.
  virtual std::string ErrorText(uint32_t result) = 0;
};

// The backend in use: a test double when one is set, else the platform's (see above).
WaveInSystem& GetWaveInSystem();
// Replaces the backend while set (nullptr returns to the platform's). The caller keeps it alive.
void SetWaveInSystem(WaveInSystem* system);

// The native stand-ins, for tests and tools on any platform (see above). A file that cannot be read
// as 16-bit PCM records silence.
std::unique_ptr<WaveInSystem> MakeNullWaveInSystem();
std::unique_ptr<WaveInSystem> MakeWavFileWaveInSystem(const std::string& path);

}  // namespace os
