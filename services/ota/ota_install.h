// The over-the-air upgrade with its exports, version queries and firmware updates, as main/
// installs them; it fills the seams services/basestation/ declares for the calls that reach it.
// Nothing is built here yet.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_ota();
