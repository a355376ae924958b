// The machine's device inventory, as far as the driver report needs it: the present USB devices
// with their device ids and descriptions, text values of their registry keys, and the folder of
// the installed driver INF files. Tests install their own inventory.
#pragma once

#include <string>
#include <vector>

namespace os {

struct UsbDevice {
  std::string device_id;    // "USB\VID_vvvv&PID_pppp\<instance id>", 8-bit text
  std::string description;  // the device description property
};

class DeviceInventory {
 public:
  virtual ~DeviceInventory() = default;
  // Every present USB device, of every class.
  virtual std::vector<UsbDevice> ListUsbDevices() = 0;
  // A text value below HKEY_LOCAL_MACHINE, at most `max_bytes` bytes of it; false when the key
  // or the value cannot be read.
  virtual bool ReadMachineRegistryText(const std::string& key, const std::string& value,
                                       size_t max_bytes, std::string* text) = 0;
  // The Windows folder's "inf" subfolder, with a trailing separator.
  virtual std::string InfFolder() = 0;
};

// The process's inventory: the platform's unless a test installed another one.
DeviceInventory& GetDeviceInventory();
// Installs `inventory` (nullptr restores the platform's). The caller keeps it alive.
void SetDeviceInventory(DeviceInventory* inventory);

}  // namespace os
