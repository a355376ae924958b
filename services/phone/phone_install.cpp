#include "services/phone/phone_install.h"

host::ServiceInstall corvane_install_phone() { return {}; }
