// Audio routing's registration with the system manager: id 47 is registered (as bta_sys_init
// expects) with audio routing's handler once its install has put it here; until then with a
// handler that only lets its messages be freed.
#include "bta/sys/bta_sys.h"

const tBTA_SYS_REG* bta_rt_sys_reg = nullptr;

namespace {

BOOLEAN rt_free_only(BT_HDR*) { return TRUE; }

}  // namespace

void bta_rt_sys_register(void) {
  static const tBTA_SYS_REG kFreeOnlyReg = {rt_free_only, nullptr};
  bta_sys_set_registration(BTA_ID_RT, bta_rt_sys_reg != nullptr ? bta_rt_sys_reg : &kFreeOnlyReg);
}
