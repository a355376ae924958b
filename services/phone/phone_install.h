// The phone services (hands-free, pairing, ANCS, the SPP bridge, call audio) as main/ installs
// them. What is not built here yet keeps the orchestration's stand-in.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_phone();
