/*
 * Connects the profile applications to the rest of the program. The install function sets the
 * device database's two hooks, runs the profiles' own installers, then stores the start functions
 * in btui_app_profile_starts. Two small adapters fit hook signatures to the profile functions
 * behind them.
 */
#include "app/profiles/profiles_install.h"

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "app/profiles/btapp_ag.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_avk.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_ftc.h"
#include "app/profiles/btapp_fts.h"
#include "app/profiles/btapp_opp.h"
#include "app/profiles/btapp_pbc.h"
#include "app/profiles/btapp_hh.h"
#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mse.h"
#include "app/profiles/btapp_mse_store.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_pbs.h"
#include "app/profiles/btapp_plb.h"
#include "host/btui_cfg.h"

namespace {

// The device database's removal of a HID host device, when the HID host is configured.
void hh_remove(const BD_ADDR bd_addr) {
  // The configuration is tested at each removal, not at installation, so a later change of
  // hh_included takes effect.
  if (btui_cfg.hh_included) btapp_hh_remove_device(bd_addr);
}

// A session dropped as the device database loads leaves no temporary behind.
void sess_dropped(const tBTUI_FS_SESS_REC* p_rec) { btapp_fs_remove_temp(p_rec->open_path); }

}  // namespace

host::ServiceInstall corvane_install_app_profiles() {
  btui_devdb_sess_dropped = sess_dropped;
  btui_devdb_hh_remove = hh_remove;
  btapp_fs_co_install();
  btapp_hh_co_install();
  btapp_ma_co_install();
  btapp_mse_co_install();
  btapp_mce_co_install();
  btapp_pan_co_install();
  btapp_media_seam_reset();
  btapp_av_install();
  btapp_avk_install();
  // From here on only addresses are stored; a profile starts when a caller goes through the table.
  // A new profile needs its entry here as well as any installer call above.
  btui_app_profile_starts.ag = btapp_ag_start;
  btui_app_profile_starts.ftc = btapp_ftc_enable;
  btui_app_profile_starts.fts = btapp_fts_enable;
  btui_app_profile_starts.pbc = btapp_pbc_enable;
  btui_app_profile_starts.pbs = btapp_pbs_enable;
  btui_app_profile_starts.ops = btapp_ops_enable;
  btui_app_profile_starts.opc = btapp_opc_init;
  btui_app_profile_starts.mse = btapp_mse_init;
  btui_app_profile_starts.mce = btapp_mce_init;
  btui_app_profile_starts.playback = btapp_plb_init;
  btui_app_profile_starts.mix = btapp_mix_init;
  btapp_mse_swrap_report = btui_app_swrap_map_report;
  // Returned value-initialized: the work is done through the globals set above.
  return host::ServiceInstall{};
}
