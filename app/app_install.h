// The application layer's task and start as main/ installs them.
#pragma once

#include "host/server_hooks.h"

// Puts the task creation into the stack start-up's seam and returns the application start and
// the configuration path for the host.
host::ServiceInstall corvane_install_app();
