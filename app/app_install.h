// The application layer's task and its parts (device database, DM hooks, GATT profiles) as
// main/ installs them. Nothing is built here yet: the host keeps its defaults.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_app();
