// The simulator's driver backends, registered with the driver's backend selection (os/driver.h):
//   "<host>:<port>"                     corvane-sim's hub over loopback TCP (sim/hub_client.h);
//   "h4unix:<path>", "h4tcp:<host>:<port>"  the H4 stand-in for an independent controller
//                                        emulator (sim/driver_h4.h).
// A program that should run on them calls this once at start-up, before the stack opens its
// driver: the service's composition root, and the test programs that open these backends. (The
// hub's in-process backend, "inproc", is installed by sim::Hub::InstallInProcessBackend.)
#pragma once

namespace sim {

void RegisterDriverBackends();

}  // namespace sim
