/*
 * Replaces the GATT client and server call-outs with one assignment each, but sets only four
 * members of bta_hh_co, leaving its other members alone.
 */
#include "app/gatt/gatt_install.h"

#include "app/gatt/btapp_gatt.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/hh/bta_hh_co.h"

host::ServiceInstall corvane_install_app_gatt() {
  bta_gattc_co = btapp_gattc_co;
  bta_gatts_co = btapp_gatts_co;
  bta_hh_co.bta_hh_co_data = btapp_hh_co_data;
  bta_hh_co.bta_hh_le_co_save_rpt = btapp_hh_cache_add_rpt;
  bta_hh_co.bta_hh_le_co_load_rpts = btapp_hh_cache_load_rpt;
  bta_hh_co.bta_hh_le_co_clear_rpts = btapp_hh_cache_reset;
  return host::ServiceInstall{};
}
