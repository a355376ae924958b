// Wiring of device control with the ACL link layer and L2CAP (call once before the stack starts,
// after their own seam installation).
#pragma once

#include "base/bt_types.h"

void btm_devctl_wire_layers(void);

// GATT's part: clearing its background-connection list when the controller reset completes, and
// the controller-vendor hook as GATT calls it (0 when no hook is installed or it declined).
void btm_devctl_wire_gatt(void (*gatt_reset_bgdev_list)(void));
UINT8 btm_vendor_hook(UINT8 event, void* p_data);
