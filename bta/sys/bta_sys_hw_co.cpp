// The hardware call-outs. This system has no controller power control of its own: a request is
// confirmed at once, and the state machine goes on with the confirmation as its next message.
#include "bta/sys/bta_sys.h"

void bta_sys_hw_co_enable_req(UINT8 module) { bta_sys_hw_ci_enabled(module); }

void bta_sys_hw_co_disable_req(UINT8 module) { bta_sys_hw_ci_disabled(module); }
