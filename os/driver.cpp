/*
 * Chooses how a USB controller is opened and holds the process-wide settings for it. An override
 * set in the process wins over the environment; an empty setting leads to the vendor driver, and
 * otherwise the first registered backend whose matcher accepts the setting opens the device. One
 * mutex guards the overrides and the backend list.
 */
#include "os/driver.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "os/driver_internal.h"
#include "os/sync.h"

namespace os {
namespace {

constexpr char kInProcessSetting[] = "inproc";

struct Backend {
  std::string name;
  DriverSettingMatcher accepts;
  DriverBackendOpener open;
};

constexpr size_t kControllerWaitMaxDigits = 9;

os::Mutex g_mu;
std::string g_backend_override;
// 0 means no override, so a wait of 0 cannot be forced over the environment.
uint32_t g_controller_wait_override = 0;
std::vector<Backend> g_backends;  // in registration order

}  // namespace

bool UsbDriver::HardwareId(std::u16string* id, uint32_t* error) {
  uint8_t out[kUsbHardwareIdBytes] = {};
  const DriverResult r = Control(kUsbIoctlHardwareId, nullptr, 0, out, sizeof out);
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  id->clear();
  // Joins little-endian byte pairs until a NUL, the reported length or the end of the buffer; an
  // odd last byte is ignored. Bytes 55 00 53 00 00 00 give "US".
  for (uint32_t i = 0; i + 1 < r.bytes && i + 1 < sizeof out; i += 2) {
    const char16_t c = static_cast<char16_t>(out[i] | (out[i + 1] << 8));
    if (c == 0) break;
    id->push_back(c);
  }
  return true;
}

std::string DriverBackend() {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    if (!g_backend_override.empty()) return g_backend_override;
  }
  const char* env = std::getenv("CORVANE_SIM");
  return env ? env : "";
}

void SetDriverBackend(const std::string& setting) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_backend_override = setting;
}

uint32_t ParseControllerWaitMs(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t ms = 0;
  size_t digits = 0;
  for (const char* c = text; *c != '\0'; ++c, ++digits) {
    // The limit is tested before a tenth digit is added: 999999999 fits in 32 bits, while ten
    // digits might not. "250" gives 2, 25, 250; "250ms" gives 0.
    if (*c < '0' || *c > '9' || digits == kControllerWaitMaxDigits) return 0;
    ms = ms * 10 + static_cast<uint32_t>(*c - '0');
  }
  return ms;
}

uint32_t ControllerWaitMs() {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    if (g_controller_wait_override != 0) return g_controller_wait_override;
  }
  return ParseControllerWaitMs(std::getenv("CORVANE_CONTROLLER_WAIT_MS"));
}

void SetControllerWaitMs(uint32_t ms) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_controller_wait_override = ms;
}

void RegisterDriverBackend(const std::string& name, DriverSettingMatcher accepts,
                           DriverBackendOpener open) {
  std::lock_guard<os::Mutex> g(g_mu);
  for (auto it = g_backends.begin(); it != g_backends.end(); ++it) {
    if (it->name != name) continue;
    if (open && accepts) {
      // Replaced in place, so the backend keeps its position in the matching order.
      it->accepts = std::move(accepts);
      it->open = std::move(open);
    } else {
      g_backends.erase(it);
    }
    return;
  }
  if (open && accepts) g_backends.push_back({name, std::move(accepts), std::move(open)});
}

void SetInProcessDriverFactory(UsbDriverFactory factory) {
  if (!factory) {
    RegisterDriverBackend(kInProcessSetting, nullptr, nullptr);
    return;
  }
  RegisterDriverBackend(
      kInProcessSetting, [](const std::string& setting) { return setting == kInProcessSetting; },
      [factory = std::move(factory)](const std::string&, int instance, uint32_t* error) {
        return factory(instance, error);
      });
}

std::unique_ptr<UsbDriver> OpenUsbDriver(int instance, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (instance < 0) {
    *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  const std::string setting = DriverBackend();
  if (setting.empty()) return driver_internal::OpenVendorDriver(instance, error);
  // Copied out under the lock and called after it is released, so a slow open does not hold up the
  // settings, and removing the backend meanwhile leaves this copy usable.
  DriverBackendOpener open;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    for (const Backend& b : g_backends) {
      if (!b.accepts(setting)) continue;
      open = b.open;
      break;
    }
  }
  // A setting that no backend linked into this program serves names no device.
  if (!open) {
    *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  return open(setting, instance, error);
}

}  // namespace os
