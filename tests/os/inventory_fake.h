// A device inventory the tests fill: USB devices, registry text values and an INF folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "os/inventory.h"

namespace os_test {

class FakeDeviceInventory : public os::DeviceInventory {
 public:
  std::vector<os::UsbDevice> devices;
  std::map<std::string, std::string> registry;  // "<key>|<value name>" -> text
  std::string inf_folder;

  std::vector<os::UsbDevice> ListUsbDevices() override { return devices; }
  bool ReadMachineRegistryText(const std::string& key, const std::string& value,
                               size_t max_bytes, std::string* text) override {
    const auto it = registry.find(key + "|" + value);
    if (it == registry.end()) return false;
    *text = it->second.substr(0, max_bytes);
    return true;
  }
  std::string InfFolder() override { return inf_folder; }
};

}  // namespace os_test
