// The proximity monitor and the Find Me locator: LE GATT clients inside the profile engine
// (app/gatt/btapp_gattc_profile.h). The monitor writes a peer's Link Loss and Immediate Alert
// levels, reads its TX power, and raises an immediate alert when the link's path loss grows too
// large or when the controller's RSSI monitor reports a crossing; the locator only writes the
// Immediate Alert level. Peers are named by address; one without an engine link gets nothing.
//
// Threads: the RSSI and engine callbacks run in the BTU task, the menu actions in the application
// task; GKI runs one task at a time, so the records are not locked.
#pragma once

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "stack/btm/btm_acl.h"

// Alert levels.
constexpr UINT8 BTAPP_ALERT_NONE = 0;
constexpr UINT8 BTAPP_ALERT_MILD = 1;
constexpr UINT8 BTAPP_ALERT_HIGH = 2;
// A Mild Alert is written when TX power minus RSSI is above this (dBm).
constexpr int BTAPP_PROX_PATH_LOSS_MAX = 55;
// The RSSI monitor armed on each link the engine opens while the monitor runs: all three alerts,
// thresholds -70, -50 and -30 dBm.
constexpr INT8 BTAPP_PROX_RSSI_ALERT_MASK = 7;
constexpr INT8 BTAPP_PROX_RSSI_LOW = -70;
constexpr INT8 BTAPP_PROX_RSSI_RANGE = -50;
constexpr INT8 BTAPP_PROX_RSSI_HIGH = -30;

// The stack calls the monitor makes; tests put recording functions here.
struct tBTAPP_PROX_CALLS {
  void (*write_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 write_type, UINT16 len,
                     const UINT8* p_value, UINT8 auth_req);
  void (*read_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 auth_req);
  void (*write_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT8 write_type,
                      const tBTA_GATT_UNFMT* p_data, UINT8 auth_req);
  UINT8 (*read_rssi)(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb);
  void (*monitor_link_rssi)(const BD_ADDR peer, INT8 alert_mask, INT8 low, INT8 range, INT8 high,
                            tBTA_DM_RSSI_CBACK* p_cback);
};
extern tBTAPP_PROX_CALLS btapp_prox_calls;
void btapp_prox_reset_calls();

struct tBTAPP_PROX_MONITOR_CB {
  UINT8 enabled;
  UINT8 selected;  // the engine link chosen in the monitor's menus
  UINT8 locator_enabled;
};
extern tBTAPP_PROX_MONITOR_CB btapp_prox_monitor_cb;

// Each takes (enable) or drops (disable) one user of the profile engine. The monitor's enable also
// makes it the engine's Tx Power client: the path-loss check after each level, the RSSI monitor
// armed on each link that opens.
void btapp_prox_monitor_enable();
void btapp_prox_monitor_disable();
void btapp_findme_locator_enable();
void btapp_findme_locator_disable();

// The peer's Link Loss level, written with response.
void btapp_prox_write_ll_level(const BD_ADDR peer, UINT8 level);
// The peer's Immediate Alert level, written without response.
void btapp_immediate_alert_write_level(const BD_ADDR peer, UINT8 level);
void btapp_prox_read_tx_power(const BD_ADDR peer);
// Flips the stored TX power notification state and writes it to the level's configuration.
void btapp_prox_toggle_tx_notify(const BD_ADDR peer);
// Reads the LE link's RSSI; the result goes to the path-loss check.
void btapp_prox_monitor_read_rssi(const BD_ADDR peer);
// The path-loss check on an RSSI result (tBTM_RSSI_RESULTS).
void btapp_prox_rssi_cback(void* p_result);
// An RSSI-monitor alert: 0 in range (No Alert), 1 low (Mild), 2 alarm low (High), 3 high (logged only).
void btapp_prox_rssi_alert_cback(const BD_ADDR bda, UINT8 alert_evt, INT8 rssi);
