// Audio routing's registration with the system manager, until audio routing exists: id 47 is
// registered (as bta_sys_init expects) with a handler that only lets its messages be freed.
// Audio routing replaces this file with its own module.
#include "bta/sys/bta_sys.h"

namespace {

BOOLEAN rt_free_only(BT_HDR*) { return TRUE; }

}  // namespace

void bta_rt_sys_register(void) {
  static const tBTA_SYS_REG kRtReg = {rt_free_only, nullptr};
  bta_sys_set_registration(BTA_ID_RT, &kRtReg);
}
