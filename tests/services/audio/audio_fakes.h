// Stand-ins for the PC the audio controller looks at: a list of audio endpoints and a headset's
// HID interfaces, each with the failures a real system can give.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/audio_endpoints.h"
#include "os/hid.h"

namespace audio_test {

class FakeEndpoints : public os::AudioEndpointProvider {
 public:
  bool ListActive(os::AudioFlow flow, std::vector<os::AudioEndpoint>* out,
                  os::AudioEndpointError* error) override;

  void Add(os::AudioFlow flow, os::AudioEndpoint endpoint);
  void Remove(const std::u16string& id);
  void Clear();

  std::vector<os::AudioEndpoint> render;
  std::vector<os::AudioEndpoint> capture;
  // A listing fails as a whole with this (kNone: it does not).
  os::AudioEndpointError fail = os::AudioEndpointError::kNone;
};

// One HID interface of the headset.
struct FakeInterface {
  std::u16string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  os::HidProductString product{};
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

os::HidProductString ProductString(const std::u16string& text);

class FakeHeadset : public os::HidProvider {
 public:
  bool EnumerateInterfaces(std::vector<std::u16string>* paths) override;
  std::unique_ptr<os::HidDevice> Open(const std::u16string& path) override;

  std::vector<FakeInterface> interfaces;
  bool plugged = true;
  bool enumeration_fails = false;
  // Listed, but gone when opened.
  bool vanishes = false;
  bool get_fails = false;
  bool set_fails = false;
  uint8_t gain_byte = 0;  // answered in byte 61; a gain write sets it

  // What the interfaces saw: the paths opened and closed, and the reports with their paths.
  std::vector<std::u16string> opened;
  int open_now = 0;
  int closes = 0;
  struct Exchange {
    std::u16string path;
    bool set;
    os::HidReport report;
  };
  std::vector<Exchange> exchanges;
};

}  // namespace audio_test
