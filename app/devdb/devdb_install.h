// The device database's entries for the host, for main/ to register.
#pragma once

#include "host/server_hooks.h"

host::ServiceInstall corvane_install_app_devdb();
