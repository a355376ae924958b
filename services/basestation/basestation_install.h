// The base-station services (tables, both generations' links and pipes, power management, the
// control pipe's base-station rows, the status pipe) as main/ installs them. Where one of them
// calls into services/ota/, it declares a seam table here with inert defaults and ota fills it.
// Until a server is built here, the orchestration's stand-in holds its place.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_basestation();
