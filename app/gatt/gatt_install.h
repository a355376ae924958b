// The application's GATT and HID host call-outs for the host, for main/ to install.
#pragma once

#include "host/server_hooks.h"

// Puts the NV-backed GATT call-outs and the application's HID host report call-out in the stack's
// call-out tables; nothing for the host's seams.
host::ServiceInstall corvane_install_app_gatt();
