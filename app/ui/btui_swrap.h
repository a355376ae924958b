// Script commands and script reports of the sample UI. A script drives the application with 0x4000
// messages to BTUI_APP; profile events go back to it as 20-byte report records on the platform's
// script-report operation.
//
// Command message: event 0x4000 at byte 0, the length word at byte 2 (the parameter bytes from
// byte 8 on), the command word at byte 6 (BT_HDR::layer_specific), the parameters from byte 8.
// Every command reads only parameters that lie within both the length word and the GKI buffer; a
// shorter message is dropped with one trace. Values that hold a pointer in the script's own address
// space are honoured only when null: a message never makes this side read memory it points at.
//
// Threads: the dispatcher runs on BTUI_APP. The report builders run on their caller's task; they
// share only the two kept GATT interface ids.
#pragma once

#include "app/btui_app.h"
#include "base/bt_types.h"
#include "bta/ag/bta_ag_api.h"
#include "bta/av/bta_avk_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "bta/hs/bta_hs_api.h"
#include "stack/btm/btm_ble_vendor_api.h"

struct tBTAPP_GATTC_FIND_REC;

constexpr UINT16 BTUI_SWRAP_REPORT_LEN = 20;
// A report code for "nothing to report", and the one of an event without a code (traced instead).
constexpr UINT16 BTUI_SWRAP_NO_REPORT = 0xFFFF;
constexpr UINT16 BTUI_SWRAP_UNKNOWN_EVT = 0x0A07;

// The record handed to the platform: code and four values, -1 where a builder sets none.
struct tBTUI_SWRAP_REPORT {
  INT32 code;
  INT32 value[4];
};
static_assert(sizeof(tBTUI_SWRAP_REPORT) == BTUI_SWRAP_REPORT_LEN);

// What the commands call. The defaults are the stack's and the applications'; the profile script
// handlers (by the command word's high byte) and the hands-free command start empty and are filled
// by those who have them.
struct tBTUI_SWRAP_CALLS {
  void (*set_bg_conn_type)(UINT8 type, tBTA_DM_BLE_SEL_CBACK* p_select_cback);
  void (*set_conn_scan_params)(UINT16 scan_interval, UINT16 scan_window);
  void (*set_local_name)(const char* p_name);
  void (*set_encryption)(const BD_ADDR bd_addr, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act);
  void (*close_acl_and_delete)(const BD_ADDR bd_addr, BOOLEAN remove_dev, UINT8 transport);
  void (*update_conn_params)(const BD_ADDR bd_addr, UINT16 min_int, UINT16 max_int, UINT16 latency, UINT16 timeout);
  void (*monitor_link_rssi)(const BD_ADDR bd_addr, INT8 alert_mask, INT8 low, INT8 range, INT8 high);
  void (*config_local_privacy)(BOOLEAN enable);
  void (*set_data_length)(const BD_ADDR bd_addr, UINT16 tx_pdu_length);
  void (*cfg_filter)(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                     tBTA_DM_FILT_COND_CBACK* p_cback);
  void (*enable_filter)(BOOLEAN enable, const tBLE_BD_ADDR* p_target, tBTA_DM_FILT_COND_CBACK* p_cback);
  void (*fs_test_type)(int a, int b);
  void (*ag_result)(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA* p_data);
  void (*ag_audio_close)(UINT16 handle);
  void (*ag_call_event)(UINT16 handle, UINT8 event, UINT8 inst);
  void (*hs_command)(UINT16 handle, UINT8 code, const void* p_data);
  void (*avk)(UINT16 code, tBTA_AVK_CHNL chnl, UINT16 delay);
  tBTUI_MSG_HDLR* mse;    // high byte 1
  tBTUI_MSG_HDLR* mce;    // high byte 2
  tBTUI_MSG_HDLR* gattc;  // high byte 7
  tBTUI_MSG_HDLR* gatts;  // high byte 8
};
extern tBTUI_SWRAP_CALLS btui_swrap_calls;
void btui_swrap_reset_calls();

void btui_swrap_evt_hdlr(BT_HDR* p_msg);

// The report builders (codes and values as each profile's events define them). The profiles reach
// them through their own report entries, which the UI's install function points here.
// Hands-free unit: 0x0500 + n; audio gateway: 0x0600 + n (a tBTA_AG); message access: 0x0100-0x010F
// and 0x0200-0x0214 with the event's bytes; 0x0A07 from either of the first two is only traced.
void btui_swrap_hs_report(UINT16 code, const tBTA_HS* p_data);
void btui_swrap_ag_report(UINT16 code, const void* p_data);
void btui_swrap_avk_report(tBTA_AVK_EVT event, tBTA_AVK* p_data);
// The GATT script client and server are not part of the service; whoever runs them points their
// report table (btapp_gatt_script_reports) here. `p_find`: the result of the find events (19-22);
// null for the others.
void btui_swrap_gattc_report(UINT8 event, const tBTA_GATTC* p_data, const tBTAPP_GATTC_FIND_REC* p_find);
void btui_swrap_gatts_report(UINT8 event, const tBTA_GATTS* p_data);
void btui_swrap_map_report(UINT16 code, const void* p_data);
void btui_app_swrap_filt_report(UINT16 code, UINT8 a, UINT8 b);
// The completion of every LE filter command: action 1 reports 0x0900, 2 reports 0x0901.
void btui_app_swrap_filt_cback(UINT8 action, UINT8 cond_type, UINT8 status);
void btui_app_dm_encrypt_cback(const BD_ADDR bd_addr, UINT8 transport, UINT8 status);

// The interface ids the GATT script commands act on: the client's from its registration report
// (0 after deregistration), the server's from its registration report.
UINT8 btui_swrap_gattc_if();
UINT8 btui_swrap_gatts_if();
