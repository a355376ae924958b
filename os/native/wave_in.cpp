#include <cstdlib>
#include <memory>

#include "os/wave_in_internal.h"

namespace os {

// No sound device here: the null device, or the WAV file CORVANE_WAVE_IN_FILE names.
WaveInSystem& PlatformWaveInSystem() {
  static const std::unique_ptr<WaveInSystem> system = [] {
    const char* path = std::getenv("CORVANE_WAVE_IN_FILE");
    return path != nullptr && *path != '\0' ? MakeWavFileWaveInSystem(path) : MakeNullWaveInSystem();
  }();
  return *system;
}

}  // namespace os
