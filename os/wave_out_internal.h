// Shared by the wave output's front and its platform backends only.
#pragma once

#include "os/wave_out.h"

namespace os {

// The platform's backend (Win32 waveOut*, or natively the stand-ins).
WaveOutSystem& PlatformWaveOutSystem();

}  // namespace os
