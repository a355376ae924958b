// The service host's seams onto the stack, filled in by the composition root: the stack's start
// and stop, device control for the start-up check and the address options, and the NV dump.
#pragma once

void corvane_install_host_seams(void);
