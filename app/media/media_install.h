// The test-file media streaming as main/ installs it: fills the profiles' media seam.
#pragma once

#include "host/server_hooks.h"

host::ServiceInstall corvane_install_app_media();
// Puts this folder's operations into the profiles' media seam table.
void btui_av_media_seam_install();
