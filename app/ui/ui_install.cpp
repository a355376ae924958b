#include "app/ui/ui_install.h"

#include "app/btui_app.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/ui/btui_ag_ui.h"
#include "app/ui/btui_av_ui.h"
#include "app/ui/btui_avk_ui.h"
#include "app/ui/btui_ble_ui.h"
#include "app/ui/btui_dg_ui.h"
#include "app/ui/btui_gatt_swrap.h"
#include "app/ui/btui_hs.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "app/ui/btui_plb_ui.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/btui_ui_int.h"

namespace {

void avk_report(UINT8 event, void* p_data) { btui_swrap_avk_report(event, static_cast<tBTA_AVK*>(p_data)); }

}  // namespace

host::ServiceInstall corvane_install_app_ui() {
  btui_platform_reset();
  btui_dm_display_install();
  btui_swrap_reset_calls();
  btui_hs_seam_reset();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_HS] = btui_bta_hs_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_AG] = btui_bta_ag_evt_hdlr;
  btui_app_profile_starts.ag = btui_ag_ui_init;
  // The AV sink's UI starts the sink; the data gateway's start comes through its seam, which the
  // service start fills.
  btui_avk_calls_reset();
  btui_app_profile_starts.avk = btui_avk_ui_init;
  btui_dg_seam_reset();
  btui_app_profile_starts.dg = btui_dg_ui_init;
  // The AV source's menus (reached only through the main menu and the playback UI) and the handler
  // of its file-play events.
  btui_av_ui_calls_reset();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_AV] = btui_bta_av_evt_hdlr;
  // The OBEX profiles' UI inits call the application enables themselves.
  btui_obex_ui_enables_reset();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_OPC] = btui_bta_opc_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_OPS] = btui_bta_ops_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_FTS] = btui_bta_fts_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_FTC] = btui_bta_ftc_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_PBC] = btui_bta_pbc_evt_hdlr;
  btui_pbc_calls_reset();
  btui_app_profile_starts.opc = btui_opc_ui_init;
  btui_app_profile_starts.ops = btui_ops_ui_init;
  btui_app_profile_starts.fts = btui_fts_ui_init;
  btui_app_profile_starts.ftc = btui_ftc_ui_init;
  btui_app_profile_starts.pbc = btui_pbc_ui_init;
  btui_app_profile_starts.hs = [] { btui_hs_ui_init(); };
  btui_ble_ui_reset();
  btui_app_profile_starts.ble = btui_ble_ui_init;
  // The script's send-AT command goes to the unit through the same seam.
  btui_swrap_calls.hs_command = [](UINT16 handle, UINT8 code, const void* p_data) {
    btui_hs_seam.command(handle, code, p_data);
  };
  // The script's GATT commands drive the script client and server, whose events come back as reports.
  btui_gatt_swrap_reset_calls();
  btui_swrap_calls.gattc = btui_app_swrap_gattc_evt_hdlr;
  btui_swrap_calls.gatts = btui_app_swrap_gatts_evt_hdlr;
  btui_gatt_swrap_install_reports();
  // The message access UIs: the server's handler is the one of 0x20C3-0x20CF.
  btui_mce_calls_reset();
  btui_mse_calls_reset();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_MCE] = btui_bta_mce_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_MSE] = btui_bta_mse_evt_hdlr;
  btui_app_profile_starts.mce = btui_mce_init;
  btui_app_profile_starts.mse = btui_mse_ui_init;
  btui_swrap_calls.mce = btui_app_swrap_mce_evt_hdlr;
  btui_swrap_calls.mse = btui_app_swrap_mse_evt_hdlr;
  // Playback and mixing: the UI inits take the applications' start slots (they start them).
  btui_plb_calls_reset();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_PLAYBACK] = btui_bta_playback_evt_hdlr;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_MIX] = btui_bta_mix_evt_hdlr;
  btui_app_profile_starts.playback = btui_plb_ui_init;
  btui_app_profile_starts.mix = btui_mix_ui_init;
  btui_app_ui.menu_init = btui_menu_init;
  btui_app_ui.swrap = btui_swrap_evt_hdlr;
  btapp_swrap_reports = {btui_swrap_ag_report, avk_report, btui_swrap_map_report};
  return host::ServiceInstall{};
}
