// The multimedia light stack at the far end of UIPC channel 1 in a stack node. In the product that
// end belongs to a light stack running beside the host; a node has none, so without this the
// device manager's switch to the multimedia light stack waits for an open answer that never comes.
//
// It answers the host's IPC messages as the simulator's light stack does (sim/light_stack.h), and
// once HCI runs over IPC it carries the host's commands, ACL and SCO data on to the controller
// through the node's own HCI transport, as the light stack does with the transport it holds.
// Controller events and received data still reach the host through its transport.
//
// Everything here runs in the task that sends on channel 1 (the BTU task): read the light stack's
// record under the GKI lock.
#pragma once

#include "sim/light_stack.h"

namespace node {

// Puts the far end behind channel 1 (the node does it before the stack starts) or takes it away.
void InstallMmLightStack();
void RemoveMmLightStack();

// What the far end answers with, and everything the host told it.
sim::LightStack& MmLightStack();

}  // namespace node
