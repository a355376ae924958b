// Finds the headset's vendor-defined HID interface among the present HID interfaces and holds it
// open for one feature-report exchange.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "os/hid.h"

struct HidDeviceIds {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t usage = 0;       // of the top-level collection
  uint16_t usage_page = 0;
};

// Device key -> ids, in key order.
using HidDeviceMap = std::map<std::string, HidDeviceIds>;

inline constexpr char kHidNoDeviceName[] = "No Device";

class HidDeviceFinder {
 public:
  // Each key of `devices` is extended with "#" and its running number in map order.
  HidDeviceFinder(os::HidProvider& hid, const HidDeviceMap& devices);
  ~HidDeviceFinder() { Close(); }
  HidDeviceFinder(const HidDeviceFinder&) = delete;
  HidDeviceFinder& operator=(const HidDeviceFinder&) = delete;

  // True when a matching interface is open (at once when one is already).
  bool Find();
  // The open interface, or null.
  os::HidDevice* device() const { return device_.get(); }
  // The extended key of the entry that matched; kHidNoDeviceName before a match.
  const std::string& matched_name() const { return matched_name_; }
  // Closes the interface and forgets the map and the match.
  void Close();

 private:
  // Opens one interface and keeps it when it matches; closes it otherwise.
  bool OpenDeviceInterface(const std::u16string& path);
  bool IsMatchingDevice(os::HidDevice& device);

  os::HidProvider& hid_;
  HidDeviceMap devices_;
  std::string matched_name_ = kHidNoDeviceName;
  std::unique_ptr<os::HidDevice> device_;
  bool check_product_string_ = true;
};

// The product string as 8-bit text: the units before the first zero (all of them when the device
// left none), each cut to its low byte.
std::string ReadProductString(os::HidDevice& device);
