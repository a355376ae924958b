/*
 * Points entries of the application, device-manager and BTA call-out tables at functions, so that
 * those layers call into the application through them. Nothing is started here; the functions run
 * when the tables are called.
 */
#include "app/dm/dm_install.h"

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "bta/rt/bta_rt_api.h"
#include "bta/dm/bta_dm_core.h"

namespace {

void dm_init() { btapp_dm_init(); }
void set_local_di_primary() { btapp_dm_set_local_di_record(TRUE); }
// Adapts the call-out's signature: the fill function's result leaves through p_complete, and the
// length argument is ignored.
void burst_data(UINT8* p_buf, UINT16 room, UINT16* /*p_len*/, BOOLEAN* p_complete) {
  *p_complete = bta_rt_co_get_burst_data(p_buf, room);
}

}  // namespace

host::ServiceInstall corvane_install_app_dm() {
  btui_app_ui.dm_init = dm_init;
  btui_app_ui.dm_start_over = btapp_dm_start_over;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = btui_bta_dm_evt_hdlr;
  btapp_dm_ui.btapp_dm_set_local_di_primary = set_local_di_primary;
  bta_rt_co.burst_data = burst_data;
  bta_dm_co.io_req = btapp_dm_proc_io_req;
  bta_dm_co.io_rsp = btapp_dm_proc_io_rsp;
  bta_dm_co.lk_upgrade = btapp_dm_proc_lk_upgrade;
  bta_dm_co.ble_io_req = btapp_dm_proc_ble_io_req;
  bta_dm_co.ble_load_local_keys = btapp_dm_load_ble_local_keys;
  return host::ServiceInstall{};
}
