// The BTA layer's install: the BTU task runs the system manager (init before its loop, the BTA
// mailbox, GKI timer 1), and the restart after a device-down report reaches the device manager
// through its own API; the device manager's actions fill its action table.
#include "bta/dm/bta_dm_core.h"
#include "bta/dm/bta_dm_le.h"
#include "bta/rt/bta_rt_int.h"
#include "bta/sys/bta_lower.h"
#include "stack/btu/btu_seams.h"

namespace {

void dm_enable_without_callback(void) { BTA_EnableBluetooth(nullptr); }

}  // namespace

void bta_install_seams(void) {
  btu_seams.bta_sys_init = bta_sys_init;
  btu_seams.bta_sys_event = bta_sys_event;
  btu_seams.bta_sys_timer_update = bta_sys_timer_update;
  bta_sys_restart.dm_disable = BTA_DisableBluetooth;
  bta_sys_restart.dm_enable = dm_enable_without_callback;
  bta_dm_install_actions();
  bta_rt_install();
}

namespace {
void restart_nothing(void) {}
}  // namespace

void bta_reset_seams(void) {
  bta_sys_restart = {restart_nothing, restart_nothing, restart_nothing, restart_nothing};
  bta_dm_seams_reset();
  bta_dm_lower_reset();
  bta_dm_le_lower_reset();
  bta_rt_lower_reset();
  bta_rt_co_reset();
  bta_rt_sys_reg = nullptr;
  bta_lower_reset();
}
