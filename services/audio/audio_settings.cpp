/*
 * Reads the headset's description from a configuration file into AudioSettings. LoadAudioSettings
 * builds the path, loads the text and has it parsed; AudioSettingsFromCfg then turns the parsed
 * fields into the form the controller matches against.
 */
#include "services/audio/audio_settings.h"

#include "host/btui_cfg_reader.h"
#include "host/host_paths.h"
#include "os/text.h"

namespace {

constexpr char kConfigFileName[] = "btui_cfg.txt";

// The separate flag keeps an id that was set to 0 apart from one that was left out.
std::optional<uint16_t> Id(BOOLEAN set, UINT16 id) {
  return set ? std::optional<uint16_t>(id) : std::nullopt;
}

}  // namespace

AudioSettings AudioSettingsFromCfg(const tBTUI_AUDIO_CFG& cfg) {
  AudioSettings s;
  s.UsbAudioEndpointName = cfg.usb_audio_endpoint_name;
  s.HdmiAudioEndpointName = cfg.hdmi_audio_endpoint_name;
  s.HdmiNameKey = os::AnsiToUtf16(cfg.hdmi_name_key);
  s.UsbAudioVendorId = Id(cfg.usb_audio_vendor_id_set, cfg.usb_audio_vendor_id);
  s.UsbAudioProductId = Id(cfg.usb_audio_product_id_set, cfg.usb_audio_product_id);
  s.HidDeviceKey = cfg.hid_device_key;
  s.HidVendorId = Id(cfg.hid_vendor_id_set, cfg.hid_vendor_id);
  s.HidProductId = Id(cfg.hid_product_id_set, cfg.hid_product_id);
  return s;
}

AudioSettings LoadAudioSettings() {
  std::string content;
  btui_cfg_load_file(host::ExecutableFolder() + kConfigFileName, &content);
  tBTUI_AUDIO_CFG cfg;
  btui_cfg_read_audio_content(content.data(), content.size(), &cfg);
  return AudioSettingsFromCfg(cfg);
}
