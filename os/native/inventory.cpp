// Off Windows there is no USB driver inventory: no device, no registry, no INF folder.
#include "os/inventory.h"

namespace os {
namespace {

class NoInventory : public DeviceInventory {
 public:
  std::vector<UsbDevice> ListUsbDevices() override { return {}; }
  bool ReadMachineRegistryText(const std::string&, const std::string&, size_t,
                               std::string*) override {
    return false;
  }
  std::string InfFolder() override { return "/nonexistent-inf/"; }
};

}  // namespace

DeviceInventory& PlatformDeviceInventory() {
  static NoInventory inventory;
  return inventory;
}

}  // namespace os
