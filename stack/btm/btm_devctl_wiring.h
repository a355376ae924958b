// Wiring of device control with the ACL link layer and L2CAP (call once before the stack starts,
// after their own seam installation).
#pragma once

void btm_devctl_wire_layers(void);
