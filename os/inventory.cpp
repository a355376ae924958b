/*
 * Hands out the installed inventory, or the platform's when none is installed; the pointer is not
 * owned.
 */
#include "os/inventory.h"

#include <atomic>

namespace os {

DeviceInventory& PlatformDeviceInventory();

namespace {
std::atomic<DeviceInventory*> g_inventory{nullptr};
}  // namespace

DeviceInventory& GetDeviceInventory() {
  // Read once, so the test and the use see the same pointer.
  DeviceInventory* installed = g_inventory.load();
  return installed != nullptr ? *installed : PlatformDeviceInventory();
}

void SetDeviceInventory(DeviceInventory* inventory) { g_inventory.store(inventory); }

}  // namespace os
