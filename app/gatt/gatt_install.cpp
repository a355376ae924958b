#include "app/gatt/gatt_install.h"

#include "app/gatt/btapp_gatt.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/hh/bta_hh_co.h"

host::ServiceInstall corvane_install_app_gatt() {
  bta_gattc_co = btapp_gattc_co;
  bta_gatts_co = btapp_gatts_co;
  bta_hh_co.bta_hh_co_data = btapp_hh_co_data;
  return host::ServiceInstall{};
}
