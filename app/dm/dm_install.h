// The device-manager application as main/ installs it.
#pragma once

#include "host/server_hooks.h"

// Puts the application's start of the device manager into the application task, and its
// call-outs into the device manager's table.
host::ServiceInstall corvane_install_app_dm();
