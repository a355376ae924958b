// No vendor driver exists off Windows: only registered backends (the simulator) open a device here.
#include "os/driver_internal.h"

namespace os::driver_internal {

std::unique_ptr<UsbDriver> OpenVendorDriver(int, uint32_t* error) {
  *error = kDriverErrorFileNotFound;
  return nullptr;
}

}  // namespace os::driver_internal
