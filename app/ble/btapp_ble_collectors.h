// The LE demo collectors: the client sides of Cycling Power (0x1818), Cycling Speed and Cadence
// (0x1816), Running Speed and Cadence (0x1814) and Glucose (0x1808). They live inside the GATT
// client profile engine (app/gatt/btapp_gattc_profile.h): the engine calls their discovery, read,
// write and notification handlers for the services it meets; everything they send is started by
// their menu operations. Also here: the two users of LE observation (the test observer and the
// counted observer of cycling-power broadcasts) and the running-speed measurement log.
//
// Threads: engine handlers run in the BTU task with the engine's lock held, menu operations in the
// application task; GKI runs one task at a time, so the records are not locked.
#pragma once

#include <string>

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_vendor_api.h"

// The stack calls the collectors and observers make; tests put recorders and a fake cache here.
struct tBTAPP_BLE_COLLECTOR_CALLS {
  tBTA_GATT_STATUS (*get_first_char)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*get_first_char_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id,
                                           const tBT_UUID* p_cond, tBTA_GATTC_CHAR_DESCR_ID* p_result);
  void (*read_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 auth_req);
  void (*write_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 write_type, UINT16 len,
                     const UINT8* p_value, UINT8 auth_req);
  void (*write_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT8 write_type,
                      const tBTA_GATT_UNFMT* p_data, UINT8 auth_req);
  UINT8 (*observe)(BOOLEAN start, UINT8 duration_sec, tBTM_INQ_RESULTS_CB* p_results_cb, tBTM_CMPL_CB* p_cmpl_cb);
  void (*enable_filter)(BOOLEAN enable, const tBLE_BD_ADDR* p_target, tBTA_DM_FILT_COND_CBACK* p_cback);
  void (*cfg_filter)(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                     tBTA_DM_FILT_COND_CBACK* p_cback);
  // The platform's message box (none until the sample UI is installed).
  void (*show_message)(const char* p_text);
};
extern tBTAPP_BLE_COLLECTOR_CALLS btapp_ble_collector_calls;
void btapp_ble_collector_reset_calls();

// Registers the four collectors' rows in the profile engine's routing table.
void btapp_ble_collectors_register();
// Clears every collector record and the collector-wide state (between tests).
void btapp_ble_collectors_reset();

// Configuration modes of the cycling power descriptors.
constexpr UINT8 BTAPP_CFG_OFF = 0;
constexpr UINT8 BTAPP_CFG_ON = 1;
constexpr UINT8 BTAPP_CFG_TOGGLE = 2;

// ----- LE observer control ----------------------------------------------------------------------------
struct tBTAPP_OBS_STATE {
  UINT8 observing;     // the test observer
  INT32 cp_obs_count;  // references of the cycling power observer
};
tBTAPP_OBS_STATE btapp_obs_state();
void btapp_obs_enable();
void btapp_obs_disable();
void btapp_obs_res_cback(tBTM_INQ_RESULTS* p_res, const UINT8* p_eir);
void btapp_obs_res_cmpl(void* p_data);
void btapp_noop_cback(UINT8 action, UINT8 cond_type, UINT8 status);
void btapp_cp_observer_enable(const BD_ADDR bd_addr, UINT8* p_flag);
void btapp_cp_observer_disable(UINT8* p_flag);
void btapp_cp_obs_res_cback(tBTM_INQ_RESULTS* p_res, const UINT8* p_eir);
void btapp_cp_obs_res_cmpl(void* p_data);

// ----- Cycling power collector -------------------------------------------------------------------------
// Options: what discovery found.
constexpr UINT16 BTAPP_CP_OPT_MEAS = 0x001;
constexpr UINT16 BTAPP_CP_OPT_FEATURE = 0x002;
constexpr UINT16 BTAPP_CP_OPT_CP = 0x004;
constexpr UINT16 BTAPP_CP_OPT_LOCATION = 0x008;
constexpr UINT16 BTAPP_CP_OPT_VECTOR = 0x010;
constexpr UINT16 BTAPP_CP_OPT_CP_CCC = 0x020;
constexpr UINT16 BTAPP_CP_OPT_MEAS_CCC = 0x040;
constexpr UINT16 BTAPP_CP_OPT_MEAS_SCC = 0x080;
constexpr UINT16 BTAPP_CP_OPT_VECTOR_CCC = 0x100;

struct tBTAPP_CP_CB {
  BD_ADDR bd_addr;  // the peer whose connection record holds this one
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATTC_CHAR_ID meas_id, vector_id, feature_id, cp_id, location_id;
  UINT8 meas_prop, vector_prop, feature_prop, cp_prop, location_prop;
  tBTA_GATTC_CHAR_DESCR_ID meas_ccc, meas_scc, cp_ccc, vector_ccc;
  UINT16 meas_cfg;       // 0 off, 1 notifying
  UINT16 broadcast;      // 0 off, 1 on
  UINT16 vector_cfg;     // 0 off, non-zero on
  UINT16 cp_cfg;         // 0 off, 2 indicating
  UINT32 feature;
  UINT8 location;
  UINT8 pending_op;
  UINT16 options;
  UINT8 observer;  // holds one reference of the counted observer
};

const char* btapp_cp_op_name(UINT8 op);
const char* btapp_cp_rsp_name(UINT8 rsp);
const char* btapp_cp_location_name(UINT8 loc);
// "0x%02x: " and the names of the property bits.
std::string btui_cp_prop_str(UINT8 prop);

void btapp_cp_char_explore(tBTAPP_CP_CB* p_cb, const tBTA_GATTC_SRVC_RES* p_res);
void btapp_cp_proc_read_res(tBTAPP_CP_CB* p_cb, const tBTA_GATTC_READ* p_read);
void btapp_cp_proc_write_res(tBTAPP_CP_CB* p_cb, const tBTA_GATTC_WRITE* p_write);
BOOLEAN btapp_cp_proc_notify(UINT16 conn_id, tBTAPP_CP_CB* p_cb, const tBTA_GATTC_NOTIFY* p_notify);

void btapp_cp_enable();
// The enabled byte its menu reads (set by enable, cleared by disable).
UINT8 btapp_cp_enabled();
void btapp_cp_disable(const BD_ADDR bd_addr);
void btapp_cp_disconnect(const BD_ADDR bd_addr);
void btapp_cp_cfg_measurement(const BD_ADDR bd_addr, UINT8 mode);
void btapp_cp_cfg_broadcast(const BD_ADDR bd_addr, UINT8 mode);
void btapp_cp_cfg_control_point(const BD_ADDR bd_addr, UINT8 mode);
void btapp_cp_cfg_vector(const BD_ADDR bd_addr, UINT8 mode);
void btapp_cp_read_feature(const BD_ADDR bd_addr);
void btapp_cp_read_location(const BD_ADDR bd_addr);
void btapp_cp_write_control_point(const BD_ADDR bd_addr, UINT8 op);
void btui_cp_show_char_property(const BD_ADDR bd_addr);
// The record the peer's connection holds; null without one.
tBTAPP_CP_CB* btapp_cp_find(const BD_ADDR bd_addr);

// ----- Speed and cadence collectors (cycling 0x1816, running 0x1814) -----------------------------------
constexpr UINT8 BTAPP_SC_OPT_MEAS = 0x01;
constexpr UINT8 BTAPP_SC_OPT_FEATURE = 0x02;
constexpr UINT8 BTAPP_SC_OPT_CP = 0x04;
constexpr UINT8 BTAPP_SC_OPT_LOCATION = 0x08;
constexpr UINT8 BTAPP_SC_OPT_CP_CCC = 0x10;
constexpr UINT8 BTAPP_SC_OPT_MEAS_CCC = 0x20;

struct tBTAPP_SC_CB {
  BD_ADDR bd_addr;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATTC_CHAR_ID meas_id, feature_id, cp_id, location_id;
  UINT8 meas_prop, feature_prop, cp_prop, location_prop;
  tBTA_GATTC_CHAR_DESCR_ID meas_ccc, cp_ccc;
  UINT16 meas_cfg;  // 0 off, 1 notifying
  UINT16 cp_cfg;    // 0 off, 2 indicating
  UINT16 feature;
  UINT8 location;
  UINT8 pending_op;
  UINT8 options;
};
using tBTAPP_CSC_CB = tBTAPP_SC_CB;
using tBTAPP_RSC_CB = tBTAPP_SC_CB;

void btapp_csc_char_explore(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_SRVC_RES* p_res);
void btapp_rsc_char_explore(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_SRVC_RES* p_res);
void btapp_csc_proc_read_res(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_READ* p_read);
void btapp_rsc_proc_read_res(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_READ* p_read);
void btapp_csc_proc_write_res(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_WRITE* p_write);
void btapp_rsc_proc_write_res(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_WRITE* p_write);
BOOLEAN btapp_csc_proc_notify(UINT16 conn_id, tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_NOTIFY* p_notify);
BOOLEAN btapp_rsc_proc_notify(UINT16 conn_id, tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_NOTIFY* p_notify);

void btapp_csc_enable();
void btapp_rsc_enable();
UINT8 btapp_csc_enabled();
UINT8 btapp_rsc_enabled();
void btapp_csc_disable();
void btapp_rsc_disable();
void btapp_csc_toggle_measurement(const BD_ADDR bd_addr);
void btapp_rsc_toggle_measurement(const BD_ADDR bd_addr);
void btapp_csc_toggle_control_point(const BD_ADDR bd_addr);
void btapp_rsc_toggle_control_point(const BD_ADDR bd_addr);
void btapp_csc_read_feature(const BD_ADDR bd_addr);
void btapp_rsc_read_feature(const BD_ADDR bd_addr);
void btapp_csc_read_location(const BD_ADDR bd_addr);
void btapp_rsc_read_location(const BD_ADDR bd_addr);
void btapp_csc_write_control_point(const BD_ADDR bd_addr, UINT8 op);
void btapp_rsc_write_control_point(const BD_ADDR bd_addr, UINT8 op);
void btui_csc_show_char_property(const BD_ADDR bd_addr);
void btui_rsc_show_char_property(const BD_ADDR bd_addr);
tBTAPP_CSC_CB* btapp_csc_find(const BD_ADDR bd_addr);
tBTAPP_RSC_CB* btapp_rsc_find(const BD_ADDR bd_addr);

// ----- Running speed and cadence measurement log -------------------------------------------------------
// Appends the decoded record of one measurement to measurement.log in test_files/ble/rsc under the
// root folder (the folder is not created). 0 when nothing was written, else fclose's result.
int btui_platform_rsc_save_measurement(UINT16 feature, const UINT8* p_data, UINT16 len);
std::string btui_platform_rsc_log_path();

// ----- Glucose collector --------------------------------------------------------------------------------
// The engine fills the characteristics of the glucose row: slot 0 RACP, 1 Measurement, 2 Measurement
// Context, 3 Feature. The collector keeps the configuration states.
struct tBTAPP_GLUCOSE_CB {
  BD_ADDR bd_addr;
  UINT16 meas_cfg;     // 0 off, 1 notifying
  UINT16 context_cfg;  // 0 off, 1 notifying
  UINT16 racp_cfg;     // 0 off, 2 indicating
};

struct tBTAPP_GLUCOSE_DATE {
  UINT16 year;
  UINT8 month, day, hours, minutes, seconds, spare;
};
struct tBTAPP_GLUCOSE_RANGE {
  tBTAPP_GLUCOSE_DATE first, last;
};

void btapp_glucose_enable();
UINT8 btapp_glucose_enabled();
void btapp_glucose_disable();
void btapp_glucose_toggle_measurement(const BD_ADDR bd_addr);
void btapp_glucose_toggle_context(const BD_ADDR bd_addr);
void btapp_glucose_toggle_racp(const BD_ADDR bd_addr);
void btapp_glucose_read_feature(const BD_ADDR bd_addr);
// p_range null: no time range.
void btapp_glucose_write_racp(const BD_ADDR bd_addr, UINT8 op, const tBTAPP_GLUCOSE_RANGE* p_range);
BOOLEAN btapp_glucose_proc_notify(const tBTA_GATTC_NOTIFY* p_notify);
tBTAPP_GLUCOSE_CB* btapp_glucose_find(const BD_ADDR bd_addr);
