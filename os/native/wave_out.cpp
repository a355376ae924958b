#include <cstdlib>
#include <memory>

#include "os/wave_out_internal.h"

namespace os {

// No sound device here: the null device, or the WAV file CORVANE_WAVE_FILE names.
WaveOutSystem& PlatformWaveOutSystem() {
  static const std::unique_ptr<WaveOutSystem> system = [] {
    const char* path = std::getenv("CORVANE_WAVE_FILE");
    return path != nullptr && *path != '\0' ? MakeWavFileWaveOutSystem(path) : MakeNullWaveOutSystem();
  }();
  return *system;
}

}  // namespace os
