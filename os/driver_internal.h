// The vendor driver backend behind OpenUsbDriver; not for use outside os/.
#pragma once

#include <cstdint>
#include <memory>

#include "os/driver.h"

namespace os::driver_internal {

// The vendor driver (Windows); elsewhere always absent.
std::unique_ptr<UsbDriver> OpenVendorDriver(int instance, uint32_t* error);

}  // namespace os::driver_internal
