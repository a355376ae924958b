#include "services/ota/ota_install.h"

host::ServiceInstall corvane_install_ota() { return {}; }
