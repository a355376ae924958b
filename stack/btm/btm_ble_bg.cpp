// LE background connections and the white list.
#include "stack/btm/btm_ble_int.h"

void btm_ble_select_conn_report(const tBTM_BLE_ADV_RPT&) {}

void btm_ble_wl_apply_pending(void) {}
