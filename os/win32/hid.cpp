/*
 * Finds the HID interfaces present on the machine and talks to them through the HidD and HidP
 * calls. EnumerateInterfaces yields device paths, and Open turns one of them into a device object
 * that owns its handle and closes it on destruction. The object's methods then ask for IDs, usages
 * and feature reports over that handle, each as a separate request. PlatformHidProvider gives out
 * one shared provider, which keeps no state between calls.
 */
#include <windows.h>
#include <setupapi.h>
// The HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstring>
#include <vector>

#include "os/hid.h"

namespace os {
namespace {

class Win32HidDevice : public HidDevice {
 public:
  explicit Win32HidDevice(HANDLE handle) : handle_(handle) {}
  ~Win32HidDevice() override { CloseHandle(handle_); }

  bool Attributes(uint16_t* vendor_id, uint16_t* product_id) override {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle_, &attributes)) return false;
    *vendor_id = attributes.VendorID;
    *product_id = attributes.ProductID;
    return true;
  }

  bool ProductString(HidProductString* units) override {
    units->fill(0);
    // The call wants the size in bytes, so the unit count is multiplied by the 2 bytes of a
    // char16_t.
    return HidD_GetProductString(handle_, units->data(),
                                 static_cast<ULONG>(units->size() * sizeof(char16_t))) != FALSE;
  }

  bool Caps(uint16_t* usage_page, uint16_t* usage) override {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle_, &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    // Freed before the status is looked at, so a failed HidP_GetCaps does not leak the block.
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return false;
    *usage_page = caps.UsagePage;
    *usage = caps.Usage;
    return true;
  }

  bool GetFeature(HidReport* report) override {
    return HidD_GetFeature(handle_, report->data(), static_cast<ULONG>(report->size())) != FALSE;
  }

  bool SetFeature(const HidReport& report) override {
    HidReport copy = report;  // the call takes a writable buffer
    return HidD_SetFeature(handle_, copy.data(), static_cast<ULONG>(copy.size())) != FALSE;
  }

 private:
  HANDLE handle_;
};

class Win32HidProvider : public HidProvider {
 public:
  bool EnumerateInterfaces(std::vector<std::u16string>* paths) override {
    paths->clear();
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    HDEVINFO set =
        SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, i, &data); ++i) {
      DWORD size = 0;
      // This first call passes no buffer and is expected to fail; what it gives is the size
      // needed. If size stays 0, the interface is skipped.
      SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<unsigned char> room(size);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(room.data());
      // The size of the fixed structure goes here, not that of room, which also holds the path.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) continue;
      paths->push_back(reinterpret_cast<const char16_t*>(detail->DevicePath));
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
  }

  std::unique_ptr<HidDevice> Open(const std::u16string& path) override {
    // wchar_t and char16_t are separate types of the same width on Windows, so the units are
    // copied one by one.
    const std::wstring wide(path.begin(), path.end());
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32HidDevice>(handle);
  }
};

}  // namespace

HidProvider& PlatformHidProvider() {
  static Win32HidProvider provider;
  return provider;
}

}  // namespace os
