// The PC's HID interfaces: their paths, and an opened interface's attributes, product string,
// top-level usage and feature reports.
//
// Backends: SetupAPI and the HID library on Windows; natively a null provider with no devices.
// Tests hand their own provider to the code they drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

// The size of every feature report exchanged here (report id included).
inline constexpr size_t kHidFeatureReportBytes = 64;
// The room given to a product string; a device may fill it without a terminating zero.
inline constexpr size_t kHidProductStringUnits = 96;

using HidReport = std::array<uint8_t, kHidFeatureReportBytes>;
using HidProductString = std::array<char16_t, kHidProductStringUnits>;

// One opened interface; destroying it closes it.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual bool Attributes(uint16_t* vendor_id, uint16_t* product_id) = 0;
  // The units as the device gave them into zeroed room.
  virtual bool ProductString(HidProductString* units) = 0;
  // The usage page and usage of the top-level collection.
  virtual bool Caps(uint16_t* usage_page, uint16_t* usage) = 0;
  // Byte 0 of `report` names the report; the device fills the rest.
  virtual bool GetFeature(HidReport* report) = 0;
  virtual bool SetFeature(const HidReport& report) = 0;
};

class HidProvider {
 public:
  virtual ~HidProvider() = default;
  // The paths of the present HID interfaces into `paths` (cleared first); false when the list
  // could not be had.
  virtual bool EnumerateInterfaces(std::vector<std::u16string>* paths) = 0;
  // Opens a path for reading and writing, shared with other programs; null when it cannot be.
  virtual std::unique_ptr<HidDevice> Open(const std::u16string& path) = 0;
};

// The platform's provider, alive for the whole process.
HidProvider& PlatformHidProvider();
std::unique_ptr<HidProvider> MakeNullHidProvider();

}  // namespace os
