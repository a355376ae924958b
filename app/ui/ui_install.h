// The sample UI as main/ installs it: the display framework behind the device manager's displays,
// the menu start of "MMI Task", the script commands and the profile UIs' slots.
#pragma once

#include "host/server_hooks.h"

host::ServiceInstall corvane_install_app_ui();
