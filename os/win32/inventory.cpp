// The device inventory through SetupAPI (present USB devices) and the registry.
#include "os/inventory.h"

#include "os/win32/win32.h"

#include <setupapi.h>

#include <vector>

namespace os {
namespace {

constexpr DWORD kDeviceIdChars = 512;
constexpr DWORD kDescriptionBytes = 1024;

class Win32Inventory : public DeviceInventory {
 public:
  // Collects the present devices under the USB enumerator, whatever their setup class. A device
  // whose ID cannot be read is left out, while one without a readable description is still listed.
  std::vector<UsbDevice> ListUsbDevices() override {
    std::vector<UsbDevice> devices;
    HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      wchar_t id[kDeviceIdChars] = {};
      if (!SetupDiGetDeviceInstanceIdW(set, &info, id, kDeviceIdChars, nullptr)) continue;
      UsbDevice device;
      device.device_id = win32::Narrow(id);
      // The two extra zero bytes lie beyond the size given to the call, so the text is terminated
      // even if it fills all 1024 bytes.
      std::vector<BYTE> description(kDescriptionBytes + sizeof(wchar_t), 0);
      DWORD type = 0;
      if (SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_DEVICEDESC, &type,
                                            description.data(), kDescriptionBytes, nullptr)) {
        device.description = win32::Narrow(reinterpret_cast<const wchar_t*>(description.data()));
      }
      devices.push_back(device);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
  }

  bool ReadMachineRegistryText(const std::string& key, const std::string& value, size_t max_bytes,
                               std::string* text) override {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::Wide(key).c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS) {
      return false;
    }
    // With max_bytes 100 the buffer has 102 bytes and the call may fill 100, which leaves a
    // terminator. A longer value makes the query fail, and the method returns false.
    std::vector<BYTE> data(max_bytes + sizeof(wchar_t), 0);
    DWORD size = static_cast<DWORD>(max_bytes);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(handle, win32::Wide(value).c_str(), nullptr, &type,
                                         data.data(), &size);
    RegCloseKey(handle);
    // Expandable text comes back as stored, with names such as %SystemRoot% left unexpanded.
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    *text = win32::Narrow(reinterpret_cast<const wchar_t*>(data.data()));
    return true;
  }

  std::string InfFolder() override {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the room needed, not a length, so folder then holds no
    // usable path.
    if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\inf\\";
    return win32::Narrow(folder) + "\\inf\\";
  }
};

}  // namespace

DeviceInventory& PlatformDeviceInventory() {
  static Win32Inventory inventory;
  return inventory;
}

}  // namespace os
