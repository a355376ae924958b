// The LE demo GATT servers of the application: each a module with one static record, registered
// with the BTA GATT server and driven by its callback events. This file holds what they share (the
// stack calls, the connection table) and the servers of the Find Me target: Immediate Alert, and
// the TX Power application's registration.
//
// Threads: the callbacks run in the BTU task; init and disable come from the application task.
// GKI runs one task at a time, so the records are not locked.
#pragma once

#include "app/gatt/btapp_gatt_script.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "os/clock.h"
#include "stack/btm/btm_acl.h"

// The BTA GATT server calls the servers make; tests put recording functions here.
struct tBTAPP_GATTS_CALLS {
  void (*app_register)(const tBT_UUID* p_app_uuid, tBTA_GATTS_CBACK* p_cback);
  void (*app_deregister)(tGATT_IF server_if);
  void (*create_service)(tGATT_IF server_if, const tBT_UUID* p_uuid, UINT8 inst, UINT16 num_handle,
                         BOOLEAN is_primary);
  void (*add_char)(UINT16 service_id, const tBT_UUID* p_uuid, UINT16 perm, UINT8 property);
  void (*add_char_descr)(UINT16 service_id, UINT16 perm, const tBT_UUID* p_uuid);
  void (*start_service)(UINT16 service_id, UINT8 transport);
  void (*stop_service)(UINT16 service_id);
  // p_msg null: an answer without a value.
  void (*send_rsp)(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg);
  void (*delete_service)(UINT16 service_id);
  void (*listen)(tGATT_IF server_if, BOOLEAN start, const BD_ADDR target_bda);
  // The link's transmit power, reported to p_cb as a tBTM_TX_POWER_RESULTS.
  UINT8 (*read_tx_power)(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb);
  void (*indicate)(UINT16 conn_id, UINT16 attr_id, UINT16 len, const UINT8* p_value, BOOLEAN need_confirm);
  void (*stop_bg_conn)(tGATT_IF server_if);
  // The device manager's advertising and visibility, for the proximity reporter.
  void (*set_adv_params)(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda);
  void (*set_adv_config)(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg, tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback);
  void (*set_visibility)(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable, UINT8 conn_paired_only);
};
extern tBTAPP_GATTS_CALLS btapp_gatts_calls;
void btapp_gatts_reset_calls();

// A 16-bit UUID.
tBT_UUID btapp_gatts_uuid16(UINT16 uuid);
// Answers request `trans_id` of `conn_id` without a value.
void btapp_gatts_answer(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status);
inline void btapp_gatts_answer(const tBTA_GATTS_REQ& req, tGATT_STATUS status) {
  btapp_gatts_answer(req.conn_id, req.trans_id, status);
}
// Answers with `len` bytes as the value of `handle`. A value longer than an attribute holds
// (GATT_MAX_ATTR_LEN) is not sent: the request is answered GATT_INTERNAL_ERROR and FALSE returned.
BOOLEAN btapp_gatts_answer_value(UINT16 conn_id, UINT32 trans_id, UINT16 handle, const UINT8* p_value, UINT16 len);
inline BOOLEAN btapp_gatts_answer_value(const tBTA_GATTS_REQ& req, UINT16 handle, const UINT8* p_value, UINT16 len) {
  return btapp_gatts_answer_value(req.conn_id, req.trans_id, handle, p_value, len);
}
// The attribute an add completion of `service_id` reports; 0 (traced with `p_server`'s name) when
// the add failed or the event is another service's.
UINT16 btapp_gatts_added_attr(const tBTA_GATTS_ADD_RESULT& r, UINT16 service_id, const char* p_server);

// Services are offered on LE and BR/EDR.
constexpr UINT8 BTAPP_GATTS_TRANSPORT_ALL = 3;

// The connection table of each server (tBTAPP_GATTS_CLCB is the GATT server entry of app/gatt).
constexpr int BTAPP_GATTS_MAX_CONN = 20;
// The first free entry takes the link; null when all are used.
tBTAPP_GATTS_CLCB* btapp_gatts_clcb_alloc(tBTAPP_GATTS_CLCB* p_table, UINT16 conn_id, const BD_ADDR peer);
// Frees the entry of `conn_id`; FALSE when there is none.
BOOLEAN btapp_gatts_clcb_dealloc(tBTAPP_GATTS_CLCB* p_table, UINT16 conn_id);

// ----- Immediate Alert (service 0x1802, Alert Level 0x2A06 written without response) ----------------
constexpr UINT16 BTAPP_IMMEDIATE_ALERT_UUID = 0x1802;
constexpr UINT16 BTAPP_ALERT_LEVEL_UUID = 0x2A06;

struct tBTAPP_IMMEDIATE_ALERT_CB {
  UINT8 registered;
  tGATT_IF server_if;
  UINT8 use_count;
  UINT16 service_id;
  UINT16 alert_level_handle;
  UINT8 alert_level;
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_IMMEDIATE_ALERT_CB btapp_immediate_alert_cb;

// Counts a user; the first registers the server, whose service is then created and started.
void btapp_immediate_alert_init();
// Drops a user; the last stops the service and deregisters.
void btapp_immediate_alert_disable();
void btapp_immediate_alert_instatiate();
void btapp_immediate_alert_cback(UINT8 event, tBTA_GATTS* p_data);
// The Find Me target is the Immediate Alert server.
void btapp_findme_target_init();

// ----- Link Loss (service 0x1803, Alert Level read and written with response) ---------------------
constexpr UINT16 BTAPP_LINK_LOSS_UUID = 0x1803;
constexpr int BTAPP_LINKLOSS_PREP_MAX = 4;

// A queued part of a prepared write: one byte at offset 0 or 1 of the value.
struct tBTAPP_LINKLOSS_PREP {
  UINT8 offset;
  UINT8 value;
};

struct tBTAPP_LINKLOSS_CB {
  UINT8 registered;
  tGATT_IF server_if;
  UINT8 next_inst;  // counts the services created
  UINT16 service_id;
  UINT16 alert_level_handle;
  UINT8 alert_level;
  tBTAPP_LINKLOSS_PREP prep[BTAPP_LINKLOSS_PREP_MAX];
  UINT8 prep_count;
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_LINKLOSS_CB btapp_linkloss_cb;

// Registers unless registered; the service is created and started on the registration.
void btapp_linkloss_init();
// Deregisters and clears the record; the service is not stopped first.
void btapp_linkloss_disable();
void btapp_linkloss_cback(UINT8 event, tBTA_GATTS* p_data);

// ----- Phone Alert Status (service 0x180E) ----------------------------------------------------------
constexpr UINT16 BTAPP_PHALERT_UUID = 0x180E;
constexpr int BTAPP_GATTS_NUM_CLIENTS = 4;

// A client's configuration of one characteristic: 0 none, 1 notify, 2 indicate.
struct tBTAPP_GATTS_CLIENT_CFG {
  BD_ADDR addr;
  UINT16 cfg;
};

// The requester's stored configuration (0 without an entry).
UINT16 btapp_gatts_client_cfg(const tBTAPP_GATTS_CLIENT_CFG* p_clients, const BD_ADDR addr);
// Stores `cfg` in the requester's entry, else in the first free one; null when none is left.
tBTAPP_GATTS_CLIENT_CFG* btapp_gatts_store_client_cfg(tBTAPP_GATTS_CLIENT_CFG* p_clients, const BD_ADDR addr,
                                                      UINT16 cfg);

struct tBTAPP_PHALERT_CB {
  UINT8 enabled;
  UINT8 registered;
  tGATT_IF server_if;
  UINT16 service_id;
  UINT16 alert_status_handle;
  UINT8 alert_status;
  UINT16 alert_status_cfg_handle;
  tBTAPP_GATTS_CLIENT_CFG alert_status_clients[BTAPP_GATTS_NUM_CLIENTS];
  UINT16 ringer_cp_handle;
  UINT8 ringer_cp;  // the last control-point value
  UINT16 ringer_setting_handle;
  UINT8 ringer_setting;  // 0 silent, 1 normal
  UINT16 ringer_setting_cfg_handle;
  tBTAPP_GATTS_CLIENT_CFG ringer_setting_clients[BTAPP_GATTS_NUM_CLIENTS];
  UINT8 chars_added;
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_PHALERT_CB btapp_phalert_server_cb;

// Clears the record and registers; the service is built and started on the registration.
void btapp_phalert_server_enable();
// Stops the background connections and the service, and deregisters.
void btapp_phalert_server_disable();
void btapp_phalert_server_cback(UINT8 event, tBTA_GATTS* p_data);
// A changed value is notified to the connected clients configured for notification.
void btapp_phalert_set_alert_status(UINT8 value);
void btapp_phalert_set_ringer_setting(UINT8 value);
void btapp_phalert_toggle_alert_bit(UINT8 bit);
void btapp_phalert_toggle_ringer();

// ----- Network Availability (service 0x180B) ------------------------------------------------------
constexpr UINT16 BTAPP_NWA_UUID = 0x180B;
constexpr UINT16 BTAPP_NWA_CHAR_UUID = 0x2A3E;

struct tBTAPP_NWA_CB {
  UINT8 enabled;
  UINT8 registered;
  tGATT_IF server_if;
  UINT16 service_id;
  UINT16 char_handle;
  UINT8 status;  // 0 not available, 1 available
  UINT16 cfg_handle;
  tBTAPP_GATTS_CLIENT_CFG clients[BTAPP_GATTS_NUM_CLIENTS];
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_NWA_CB btapp_nwa_cb;

void btapp_nwa_enable();
void btapp_nwa_disable();
void btapp_nwa_cback(UINT8 event, tBTA_GATTS* p_data);
// A changed status is indicated to the connected clients configured for indication.
void btapp_nwa_update_status(UINT8 status);

// ----- Current Time (service 0x1805) ------------------------------------------------------------------
constexpr UINT16 BTAPP_CURRENT_TIME_UUID = 0x1805;
constexpr UINT16 BTAPP_CURRENT_TIME_LEN = 10;

struct tBTAPP_CURRENT_TIME_CB {
  UINT8 enabled;
  UINT8 registered;
  tGATT_IF server_if;
  UINT16 service_id;
  UINT16 ct_handle;
  UINT16 cfg_handle;
  tBTAPP_GATTS_CLIENT_CFG clients[BTAPP_GATTS_NUM_CLIENTS];
  UINT8 adjust_reason;
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_CURRENT_TIME_CB btapp_current_time_cb;

// The local time the Current Time value is built from; tests put a fixed time here.
extern os::LocalTime (*btapp_ble_local_time)();

void btapp_current_time_enable();
// Deregisters; the service is not stopped.
void btapp_current_time_disable_server();
void btapp_current_time_cback(UINT8 event, tBTA_GATTS* p_data);
// Stores the reason and sends the time to the connected configured clients.
void btapp_current_time_set_adjust_reason(UINT8 reason);
void btapp_current_time_build_value(UINT8 value[BTAPP_CURRENT_TIME_LEN]);

// ----- TX Power (service 0x1804) ------------------------------------------------------------------
constexpr UINT16 BTAPP_TX_POWER_UUID = 0x1804;

constexpr UINT16 BTAPP_TX_POWER_LEVEL_UUID = 0x2A07;
constexpr int BTAPP_TX_POWER_NUM_INST = 2;
constexpr int BTAPP_TX_POWER_NUM_CLIENTS = 4;
// The instance a failed instantiation reports.
constexpr UINT8 BTAPP_TX_POWER_NO_INST = 255;

struct tBTAPP_TX_POWER_CLIENT {
  UINT8 in_use;
  BD_ADDR addr;
  UINT16 cfg;
};
struct tBTAPP_TX_POWER_INST {
  tBTAPP_TX_POWER_CLIENT clients[BTAPP_TX_POWER_NUM_CLIENTS];
  UINT16 service_id;
  UINT16 level_handle;
  UINT16 format_handle;
  UINT16 cfg_handle;
  UINT32 pending_trans_id;
  UINT16 pending_conn_id;
};
// An instantiation's outcome: the instance (BTAPP_TX_POWER_NO_INST on failure) and the status.
typedef void(tBTAPP_TX_POWER_CMPL)(UINT8 inst, UINT8 status);

struct tBTAPP_TX_POWER_CB {
  UINT8 registered;
  tGATT_IF server_if;
  UINT8 format[8];  // the characteristic presentation format given to the instantiation
  UINT8 notify;
  UINT8 descr_step;  // 0 idle, 1 adding the client configuration, 2 the presentation format
  tBTAPP_TX_POWER_INST inst[BTAPP_TX_POWER_NUM_INST];
  UINT8 pending_read;  // 0 none, else the reading instance + 1
  tBTAPP_TX_POWER_CMPL* p_cmpl;
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATTS_MAX_CONN];
};
extern tBTAPP_TX_POWER_CB btapp_tx_power_cb;

// Registers the TX power application unless it is registered; no service is created yet.
void btapp_tx_power_init();
// Creates, builds and starts one TX Power service (with notification and the presentation format
// descriptor when `notify`), then listens for links and reports to `p_cmpl`. Nothing while one is
// under way.
void btapp_tx_power_instatiate(const UINT8 format[8], BOOLEAN notify, BOOLEAN primary, tBTAPP_TX_POWER_CMPL* p_cmpl);
// Stops and deletes one instance's service.
void btapp_tx_power_delete(UINT8 inst);
void btapp_tx_power_cback(UINT8 event, tBTA_GATTS* p_data);
// The controller's answer to a read of the level.
void btapp_tx_power_cmpl(void* p_result);

// ----- Proximity reporter ----------------------------------------------------------------------------
struct tBTAPP_PROX_REPORTER_CB {
  UINT8 enabled;
  UINT8 tx_power_inst;  // the TX power instance made for the reporter
};
extern tBTAPP_PROX_REPORTER_CB btapp_prox_reporter_cb;

// Advertises Link Loss, TX Power and Immediate Alert and runs their servers (Immediate Alert as one
// more user of it).
void btapp_prox_reporter_enable();
// Stops them again, leaving Immediate Alert to its other users, and turns LE visibility off.
void btapp_prox_reporter_disable();
void btapp_prox_set_adv();
void btapp_prox_adv_cfg_done(UINT8 status);
