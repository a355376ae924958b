// Shared by the wave input's front and its platform backends only.
#pragma once

#include "os/wave_in.h"

namespace os {

// The platform's backend (Win32 waveIn*, or natively the stand-ins).
WaveInSystem& PlatformWaveInSystem();

}  // namespace os
