#include "services/basestation/basestation_install.h"

host::ServiceInstall corvane_install_basestation() { return {}; }
