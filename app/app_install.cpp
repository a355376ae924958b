#include "app/app_install.h"

host::ServiceInstall corvane_install_app() { return {}; }
