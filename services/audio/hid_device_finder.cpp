/*
 * Opens the HID interfaces one after another until one has the ids, product string and usage of a
 * wanted entry, and keeps that one open. Find drives this through OpenDeviceInterface and
 * IsMatchingDevice; a rejected device is released by its unique_ptr.
 */
#include "services/audio/hid_device_finder.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

HidDeviceFinder::HidDeviceFinder(os::HidProvider& hid, const HidDeviceMap& devices) : hid_(hid) {
  uint64_t n = 0;
  for (const auto& [key, ids] : devices) {
    char number[24];
    std::snprintf(number, sizeof number, "#%" PRIu64, n++);
    // Entries "A" and "B" become "A#0" and "B#1"; the number only follows the key, so a product
    // string contained in the key is still found.
    devices_[key + number] = ids;
  }
}

bool HidDeviceFinder::Find() {
  if (device_ != nullptr) return true;
  std::vector<std::u16string> paths;
  if (!hid_.EnumerateInterfaces(&paths)) {
    std::printf("SetupDiGetClassDevs failed\n");
    return false;
  }
  for (const std::u16string& path : paths) {
    if (OpenDeviceInterface(path)) break;
  }
  return device_ != nullptr;
}

bool HidDeviceFinder::OpenDeviceInterface(const std::u16string& path) {
  std::unique_ptr<os::HidDevice> device = hid_.Open(path);
  if (device == nullptr || !IsMatchingDevice(*device)) return false;
  device_ = std::move(device);
  return true;
}

bool HidDeviceFinder::IsMatchingDevice(os::HidDevice& device) {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  if (!device.Attributes(&vendor_id, &product_id)) {
    std::printf("Error: HidD_GetAttributes failed\n");
    return false;
  }
  for (const auto& [key, ids] : devices_) {
    // Other ids only skip this entry. Once the ids match, a wrong product string or unreadable
    // usage rejects the device outright, without trying later entries.
    if (ids.vendor_id != vendor_id || ids.product_id != product_id) continue;
    // A device of the right ids whose product string the key does not hold is not the headset.
    if (check_product_string_ && key.find(ReadProductString(device)) == std::string::npos) {
      return false;
    }
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    if (!device.Caps(&usage_page, &usage)) return false;
    if (usage_page == ids.usage_page && usage == ids.usage) {
      matched_name_ = key;
      return true;
    }
  }
  return false;
}

// Find matches nothing afterwards, because the wanted entries are gone too.
void HidDeviceFinder::Close() {
  device_.reset();
  devices_.clear();
  matched_name_.clear();
}

std::string ReadProductString(os::HidDevice& device) {
  os::HidProductString units{};
  std::string text;
  if (!device.ProductString(&units)) return text;
  for (char16_t unit : units) {
    if (unit == 0) break;
    // U+0142, for example, becomes 0x42, the letter B.
    text.push_back(static_cast<char>(unit & 0xFF));
  }
  return text;
}
