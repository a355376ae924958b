// The LE demo collectors as main/ installs them: their rows in the GATT client profile engine.
#pragma once

#include "host/server_hooks.h"

host::ServiceInstall corvane_install_app_ble();
