#include "os/driver.h"

#include <cstdlib>
#include <mutex>

#include "os/driver_h4.h"
#include "os/driver_internal.h"

namespace os {
namespace {

std::mutex g_mu;
std::string g_backend_override;
UsbDriverFactory g_inproc_factory;

}  // namespace

bool UsbDriver::HardwareId(std::u16string* id, uint32_t* error) {
  uint8_t out[kUsbHardwareIdBytes] = {};
  const DriverResult r = Control(kUsbIoctlHardwareId, nullptr, 0, out, sizeof out);
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  id->clear();
  for (uint32_t i = 0; i + 1 < r.bytes && i + 1 < sizeof out; i += 2) {
    const char16_t c = static_cast<char16_t>(out[i] | (out[i + 1] << 8));
    if (c == 0) break;
    id->push_back(c);
  }
  return true;
}

std::string DriverBackend() {
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_backend_override.empty()) return g_backend_override;
  }
  const char* env = std::getenv("CORVANE_SIM");
  return env ? env : "";
}

void SetDriverBackend(const std::string& setting) {
  std::lock_guard<std::mutex> g(g_mu);
  g_backend_override = setting;
}

void SetInProcessDriverFactory(UsbDriverFactory factory) {
  std::lock_guard<std::mutex> g(g_mu);
  g_inproc_factory = std::move(factory);
}

std::unique_ptr<UsbDriver> OpenUsbDriver(int instance, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (instance < 0) {
    *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  const std::string backend = DriverBackend();
  if (backend.empty()) return driver_internal::OpenVendorDriver(instance, error);
  if (backend == "inproc") {
    UsbDriverFactory factory;
    {
      std::lock_guard<std::mutex> g(g_mu);
      factory = g_inproc_factory;
    }
    if (!factory) {
      *error = kDriverErrorFileNotFound;
      return nullptr;
    }
    return factory(instance, error);
  }
  if (driver_h4::IsH4Setting(backend)) return driver_h4::Open(backend, instance, error);
  const size_t colon = backend.rfind(':');
  if (colon == std::string::npos) {
    *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  const long port = std::strtol(backend.c_str() + colon + 1, nullptr, 10);
  if (port <= 0 || port > 0xFFFF) {
    *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  return driver_internal::OpenSocketDriver(backend.substr(0, colon), static_cast<uint16_t>(port),
                                           instance, error);
}

}  // namespace os
