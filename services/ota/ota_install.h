// The over-the-air upgrade with its exports, version queries and firmware updates, as main/
// installs them; it fills the seams services/basestation/ declares for the calls that reach it
// (the status pipe's progress, the control pipe's version rows, the power manager's update flag).
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_ota();
// Fills the base-station seams and registers the upgrade service's GATT client.
void corvane_ota_fill_seams();
