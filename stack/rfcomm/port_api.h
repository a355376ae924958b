// RFCOMM's public side: joining the stack. The serial-port API of the ports joins this header.
#pragma once

#include "base/bt_types.h"

// Registers PSM 3 with L2CAP and clears every multiplexer and port; the PSM, 0 on failure.
UINT16 RFCOMM_Init(void);
// Joins RFCOMM to the stack: its start-up call and its BTU timer types.
void rfcomm_install_seams(void);
