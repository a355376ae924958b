// The headset the audio controller serves, as the keys of btui_cfg.txt describe it. A text left
// empty or an id left out is unset, and nothing matches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/btui_cfg.h"

struct AudioSettings {
  std::string UsbAudioEndpointName;   // the name clients use for the headset's USB endpoints
  std::string HdmiAudioEndpointName;  // the name clients use for its HDMI endpoint
  std::u16string HdmiNameKey;         // part of the HDMI endpoint's friendly name
  std::optional<uint16_t> UsbAudioVendorId;
  std::optional<uint16_t> UsbAudioProductId;
  std::string HidDeviceKey;  // holds the product string of the headset's HID interface
  std::optional<uint16_t> HidVendorId;
  std::optional<uint16_t> HidProductId;
};

AudioSettings AudioSettingsFromCfg(const tBTUI_AUDIO_CFG& cfg);
// The keys of btui_cfg.txt beside the executable; all unset when there is no such file.
AudioSettings LoadAudioSettings();
