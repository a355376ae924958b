// Product settings of the service host.
#pragma once

#include <cstdint>

namespace host {

// The connection box's USB ids, as they appear in device ids ("VID_D02E&PID_2009").
struct ConnectionBoxIds {
  uint32_t vendor_id = 0xD02E;
  uint32_t product_id = 0x2009;
};

ConnectionBoxIds GetConnectionBoxIds();
void SetConnectionBoxIds(const ConnectionBoxIds& ids);

}  // namespace host
