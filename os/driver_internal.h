// Backends behind OpenUsbDriver; not for use outside os/.
#pragma once

#include <memory>
#include <string>

#include "os/driver.h"

namespace os::driver_internal {

// The vendor driver (Windows); elsewhere always absent.
std::unique_ptr<UsbDriver> OpenVendorDriver(int instance, uint32_t* error);
// corvane-sim over loopback TCP.
std::unique_ptr<UsbDriver> OpenSocketDriver(const std::string& host, uint16_t port, int instance,
                                            uint32_t* error);

}  // namespace os::driver_internal
