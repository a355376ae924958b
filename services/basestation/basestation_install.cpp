#include "services/basestation/basestation_install.h"

#include "services/basestation/bs_link.h"
#include "services/basestation/bs_tables.h"

namespace {

// After the stack came up: the name prefix of btui_cfg.txt, the link's events and hooks.
void BsStartUp() {
  KovaBSLoadNamePrefix();
  BsBtInit();
}

}  // namespace

host::ServiceInstall corvane_install_basestation() {
  host::ServiceInstall install;
  install.app.BsBtInit = BsStartUp;
  return install;
}
