// Device control for callers outside the stack's tasks (the service's main thread): the start-up
// check and the address options. Each takes the GKI stack lock around its stack call. The
// composition root hands these to the service host; the stack knows nothing of the host.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_api.h"

BOOLEAN btm_devctl_host_is_device_up(void);
// Hands out the local-name buffer; 0 on success.
UINT8 btm_devctl_host_read_local_name(char** p_name);
void btm_devctl_host_get_local_addr(BD_ADDR bd_addr);
// With a callback, as BTM_SetLocalDeviceAddr; without one, waits for the controller to confirm
// the address (btm_set_local_addr_and_wait).
UINT8 btm_devctl_host_set_local_addr(BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb);

// Sends the address to the controller and waits for its answer, at most until the command
// time-out has answered for a silent controller: 0 when the controller took the address (it is
// the local address from then on), 10 when it refused, 8 when no answer came in time, 3 when the
// command could not be sent or no vendor extension is installed.
UINT8 btm_set_local_addr_and_wait(BD_ADDR bd_addr);
