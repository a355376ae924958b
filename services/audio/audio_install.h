// The headset audio controller as main/ installs it: its pipe server's thread entry and stop
// hooks. It uses host/ and os/ only.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_audio();
