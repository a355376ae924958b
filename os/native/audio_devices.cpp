#include <memory>

#include "os/audio_endpoints.h"
#include "os/hid.h"

namespace os {

// No audio endpoints and no HID devices here.
AudioEndpointProvider& PlatformAudioEndpointProvider() {
  static const std::unique_ptr<AudioEndpointProvider> provider = MakeNullAudioEndpointProvider();
  return *provider;
}

HidProvider& PlatformHidProvider() {
  static const std::unique_ptr<HidProvider> provider = MakeNullHidProvider();
  return *provider;
}

}  // namespace os
