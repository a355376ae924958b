// The headset audio controller as main/ installs it; it uses host/ and os/ only. Until its server
// is built here, the orchestration's stand-in holds its pipe.
#pragma once

#include "host/server_hooks.h"

// The hooks and seam entries of this folder, for main/ to register.
host::ServiceInstall corvane_install_audio();
