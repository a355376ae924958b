/*
 * Makes the device a proximity reporter: it advertises three services, starts the link loss,
 * immediate alert and TX power servers, and on disable removes them and gives up LE visibility.
 * Enabling clears the control block first, because the TX power server's completion callback
 * stores there the instance that disable later deletes. The advertising data sits in a GKI buffer
 * released by the configuration callback, so a non-null g_adv_data also means a configuration is
 * pending.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

tBTAPP_PROX_REPORTER_CB btapp_prox_reporter_cb;

namespace {

// 0x100 is 256 units, or 160 ms; the maximum of 0x1000 is 4096 units, or 2560 ms.
constexpr UINT16 kAdvIntMin = 0x100;  // 0.625 ms units
constexpr UINT16 kAdvIntMax = 0x1000;
constexpr UINT8 kFlagGeneralDiscoverable = 0x02;
constexpr UINT16 kAdvDataMask = BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_SERVICE;
// Visibility while reporting: discoverable and connectable on BR/EDR and LE; afterwards BR/EDR only.
constexpr UINT16 kDiscBoth = 0x0202;
constexpr UINT16 kConnBoth = 0x0101;
constexpr UINT16 kDiscBredr = 0x0002;
constexpr UINT16 kConnBredr = 0x0001;
constexpr UINT8 kPairable = 1;
constexpr UINT8 kNoConnFilter = 0;

// The advertising data the device manager holds until its configuration completes.
tBTA_BLE_ADV_DATA* g_adv_data = nullptr;

void tx_power_done(UINT8 inst, UINT8 status) {
  // On failure the field keeps the no-instance marker that enable stored.
  if (status == BTA_GATTS_OK) btapp_prox_reporter_cb.tx_power_inst = inst;
}

}  // namespace

void btapp_prox_set_adv() {
  btapp_gatts_calls.set_adv_params(kAdvIntMin, kAdvIntMax, nullptr);
  // A configuration still pending holds the same data in its own record.
  if (g_adv_data == nullptr) {
    // A local would not do, since the data must outlive this call until btapp_prox_adv_cfg_done
    // runs.
    g_adv_data = static_cast<tBTA_BLE_ADV_DATA*>(GKI_getbuf(sizeof(tBTA_BLE_ADV_DATA)));
    if (g_adv_data == nullptr) {
      APPL_TRACE_ERROR("btapp_prox_set_adv: no buffer");
    } else {
      std::memset(g_adv_data, 0, sizeof(tBTA_BLE_ADV_DATA));
      g_adv_data->flag = kFlagGeneralDiscoverable;
      // The count must match the uuid entries filled below.
      g_adv_data->services.num_service = 3;
      g_adv_data->services.uuid[0] = BTAPP_LINK_LOSS_UUID;
      g_adv_data->services.uuid[1] = BTAPP_TX_POWER_UUID;
      g_adv_data->services.uuid[2] = BTAPP_IMMEDIATE_ALERT_UUID;
      btapp_gatts_calls.set_adv_config(kAdvDataMask, g_adv_data, btapp_prox_adv_cfg_done);
    }
  }
  btapp_gatts_calls.set_visibility(kDiscBoth, kConnBoth, kPairable, kNoConnFilter);
}

void btapp_prox_adv_cfg_done(UINT8 status) {
  APPL_TRACE_DEBUG("btapp_prox_adv_cfg_done status=%d", status);
  if (g_adv_data == nullptr) return;
  GKI_freebuf(g_adv_data);
  // Clearing the pointer lets the next btapp_prox_set_adv build a new configuration.
  g_adv_data = nullptr;
}

void btapp_prox_reporter_enable() {
  btapp_prox_reporter_cb = {};
  // Set before the server is created, so a completion arriving during that call is not
  // overwritten.
  btapp_prox_reporter_cb.tx_power_inst = BTAPP_TX_POWER_NO_INST;
  btapp_prox_set_adv();
  btapp_linkloss_init();
  btapp_immediate_alert_init();
  const UINT8 format[8] = {};
  btapp_tx_power_instatiate(format, FALSE, TRUE, tx_power_done);
  btapp_prox_reporter_cb.enabled = TRUE;
}

void btapp_prox_reporter_disable() {
  btapp_linkloss_disable();
  btapp_immediate_alert_disable();
  btapp_tx_power_delete(btapp_prox_reporter_cb.tx_power_inst);
  btapp_gatts_calls.set_visibility(kDiscBredr, kConnBredr, kPairable, kNoConnFilter);
  btapp_prox_reporter_cb.enabled = FALSE;
}
