/*
 * Answers questions about audio endpoints and HID devices from plain fields that a test sets, and
 * records what was asked. A FakeHeadset lists its interface paths, and Open turns one of them into
 * a FakeDevice, which writes its reports, open count and gain back into the headset. The headset
 * must therefore outlive the devices it opened.
 */
#include "tests/services/audio/audio_fakes.h"

#include <algorithm>

namespace audio_test {

bool FakeEndpoints::ListActive(os::AudioFlow flow, std::vector<os::AudioEndpoint>* out,
                               os::AudioEndpointError* error) {
  // Cleared first, so a failed listing leaves no old entries behind.
  out->clear();
  *error = fail;
  if (fail != os::AudioEndpointError::kNone) return false;
  *out = flow == os::AudioFlow::kRender ? render : capture;
  return true;
}

void FakeEndpoints::Add(os::AudioFlow flow, os::AudioEndpoint endpoint) {
  (flow == os::AudioFlow::kRender ? render : capture).push_back(std::move(endpoint));
}

void FakeEndpoints::Remove(const std::u16string& id) {
  for (auto* list : {&render, &capture}) {
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const os::AudioEndpoint& e) { return e.id == id; }),
                list->end());
  }
}

void FakeEndpoints::Clear() {
  render.clear();
  capture.clear();
}

os::HidProductString ProductString(const std::u16string& text) {
  os::HidProductString units{};
  // Longer text is cut to the array and shorter text is followed by zeros; text that fills it has
  // no terminator.
  std::copy_n(text.begin(), std::min(text.size(), units.size()), units.begin());
  return units;
}

namespace {

constexpr uint8_t kGainWrite = 0x78;

class FakeDevice : public os::HidDevice {
 public:
  FakeDevice(FakeHeadset& headset, const FakeInterface& interface)
      : headset_(headset), interface_(interface) {
    ++headset_.open_now;
  }
  ~FakeDevice() override {
    --headset_.open_now;
    ++headset_.closes;
  }

  bool Attributes(uint16_t* vendor_id, uint16_t* product_id) override {
    *vendor_id = interface_.vendor_id;
    *product_id = interface_.product_id;
    return true;
  }
  bool ProductString(os::HidProductString* units) override {
    *units = interface_.product;
    return true;
  }
  bool Caps(uint16_t* usage_page, uint16_t* usage) override {
    *usage_page = interface_.usage_page;
    *usage = interface_.usage;
    return true;
  }
  bool GetFeature(os::HidReport* report) override {
    // Recorded before the failure check and before byte 61 is filled, so failed reads count too.
    headset_.exchanges.push_back({interface_.path, false, *report});
    if (headset_.get_fails) return false;
    (*report)[61] = headset_.gain_byte;
    return true;
  }
  bool SetFeature(const os::HidReport& report) override {
    // A failing write is recorded but leaves the gain as it was.
    headset_.exchanges.push_back({interface_.path, true, report});
    if (headset_.set_fails) return false;
    // The headset keeps what its gain write carries and answers it on the next read.
    if (report[1] == kGainWrite) headset_.gain_byte = report[15];
    return true;
  }

 private:
  FakeHeadset& headset_;
  // A copy, whereas the headset is held by reference because its counters must change.
  const FakeInterface interface_;
};

}  // namespace

bool FakeHeadset::EnumerateInterfaces(std::vector<std::u16string>* paths) {
  paths->clear();
  if (enumeration_fails) return false;
  // Unplugged means a successful but empty list, unlike a failed enumeration.
  if (!plugged) return true;
  for (const FakeInterface& i : interfaces) paths->push_back(i.path);
  return true;
}

std::unique_ptr<os::HidDevice> FakeHeadset::Open(const std::u16string& path) {
  // Refused before the path is added to opened, so that list holds successful opens only.
  if (!plugged || vanishes) return nullptr;
  for (const FakeInterface& i : interfaces) {
    if (i.path != path) continue;
    opened.push_back(path);
    return std::make_unique<FakeDevice>(*this, i);
  }
  return nullptr;
}

}  // namespace audio_test
