#include "app/dm/dm_install.h"

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "bta/dm/bta_dm_core.h"

namespace {

void dm_init() { btapp_dm_init(); }

}  // namespace

host::ServiceInstall corvane_install_app_dm() {
  btui_app_ui.dm_init = dm_init;
  btui_app_ui.dm_start_over = btapp_dm_start_over;
  bta_dm_co.io_req = btapp_dm_proc_io_req;
  bta_dm_co.io_rsp = btapp_dm_proc_io_rsp;
  bta_dm_co.lk_upgrade = btapp_dm_proc_lk_upgrade;
  bta_dm_co.ble_io_req = btapp_dm_proc_ble_io_req;
  bta_dm_co.ble_load_local_keys = btapp_dm_load_ble_local_keys;
  return host::ServiceInstall{};
}
