// Device control as the service host sees it: its stack seam entries, called from the service's
// main thread (each takes the GKI stack lock itself).
#pragma once

#include "base/bt_types.h"

// Puts BTM_IsDeviceUp, BTM_ReadLocalDeviceName, BTM_GetLocalDeviceAddr and BTM_SetLocalDeviceAddr
// into the host's stack seam. Without a callback, BTM_SetLocalDeviceAddr waits for the controller
// to confirm the address (btm_set_local_addr_and_wait).
void btm_devctl_register_host(void);

// Sends the address to the controller and waits for its answer, at most until the command
// time-out has answered for a silent controller: 0 when the controller took the address (it is
// the local address from then on), 10 when it refused, 8 when no answer came in time, 3 when the
// command could not be sent or no vendor extension is installed.
UINT8 btm_set_local_addr_and_wait(BD_ADDR bd_addr);
