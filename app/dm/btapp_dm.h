// The device-manager application: enables the stack's device manager with the application's
// security callback, keeps the device database in step with what it reports (link keys, LE keys,
// device types, signing counters), answers its IO-capability and LE-key call-outs from the
// configuration, and tells the services through two fixed records and the hooks they register.
//
// Threads: the security callback, the call-outs and every hook run on the BTU task, inside the
// device manager's processing; hooks must return at once (set an event, copy what they need).
// The records handed to hooks are static and reused, and the event data belongs to the device
// manager: a hook that keeps anything copies it before it returns. btapp_dm_init runs on BTUI_APP
// at stack start-up and on the service thread after it; only the service thread waits. The
// registrations are made by the services before the stack runs and hold for the whole run.
#pragma once

#include <memory>

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "host/ble_task_event.h"
#include "stack/btm/btm_ble_sec.h"

// ----- Records ------------------------------------------------------------------------------------

#pragma pack(push, 1)

// Handed to g_bt_dm_event_cb_func on events 3 and 6, and with the link-down reason to
// g_bt_hfp_dm_event_cb_func on event 6.
struct tBTAPP_DM_EVENT_REC {
  UINT16 len;  // bytes after this word: 7
  UINT8 event;  // BTA_DM_AUTH_CMPL_EVT or BTA_DM_LINK_DOWN_EVT
  BD_ADDR bd_addr;
  UINT8 result;  // event 3: 1 success, 0 failure; event 6: 0, or the reason for the hands-free hook
};
static_assert(sizeof(tBTAPP_DM_EVENT_REC) == 10);

// Handed to the value receiver on events 17 (LE passkey to show) and 22 (LE comparison value).
struct tBTAPP_DM_VALUE_REC {
  UINT16 len;  // bytes after this word: 4
  UINT32 value;
  UINT8 event;
};
static_assert(sizeof(tBTAPP_DM_VALUE_REC) == 7);

#pragma pack(pop)

constexpr UINT16 BTAPP_DM_EVENT_REC_LEN = 7;
constexpr UINT16 BTAPP_DM_VALUE_REC_LEN = 4;

extern tBTAPP_DM_EVENT_REC btapp_dm_event_rec;
extern tBTAPP_DM_VALUE_REC btapp_dm_value_rec;

// ----- Hooks --------------------------------------------------------------------------------------

typedef void(tBTAPP_DM_EVENT_CB)(const tBTAPP_DM_EVENT_REC* p_rec);
typedef void(tBTAPP_DM_VALUE_EVENT_CB)(const tBTAPP_DM_VALUE_REC* p_rec);
// First on event 3: the success flag and the event data.
typedef void(tBTAPP_DM_AUTH_CMPL_CB)(UINT8 success, const tBTA_DM_SEC* p_data);
// Last on event 3: the event data, the success flag and the fail reason.
typedef void(tBTAPP_DM_AUTH_RESULT_CB)(const tBTA_DM_SEC* p_data, UINT8 success, UINT8 fail_reason);
// Event 10: the numeric value; the hook's owner answers the request (BTA_DmConfirm).
typedef void(tBTAPP_DM_SP_CFM_REQ_CB)(UINT32 num_val);
// Event 6, after the event record.
typedef void(tBTAPP_DM_LINK_DOWN_CB)(const tBTA_DM_SEC* p_data);
// Event 6, last: the event data (its address first) and the transport (1 BR/EDR, 2 LE).
typedef void(tBTAPP_DM_LINK_DOWN_ADDR_CB)(const tBTA_DM_SEC* p_data, UINT8 transport);
// Event 9, after the MMI message: the kept result and its value (9 success, 8 failure).
typedef void(tBTAPP_DM_BOND_CANCEL_CB)(const UINT8* p_result, UINT8 result);
// Event 18, after the MMI message.
typedef void(tBTAPP_DM_BLE_PASSKEY_REQ_CB)(const tBTA_DM_SEC* p_data);

constexpr UINT8 BTAPP_DM_BOND_CANCEL_SUCCESS = 9;
constexpr UINT8 BTAPP_DM_BOND_CANCEL_FAIL = 8;

// Every registration replaces the earlier one; null unregisters.
void btapp_dm_event_register_cb(tBTAPP_DM_EVENT_CB* p_cb);
void btapp_dm_hfp_event_register_cb(tBTAPP_DM_EVENT_CB* p_cb);
void btapp_dm_register_value_event_cb(tBTAPP_DM_VALUE_EVENT_CB* p_cb);
void btapp_dm_register_auth_cmpl_cb(tBTAPP_DM_AUTH_CMPL_CB* p_cb);
void btapp_dm_register_auth_result_cb(tBTAPP_DM_AUTH_RESULT_CB* p_cb);
void btapp_dm_register_sp_cfm_req_cb(tBTAPP_DM_SP_CFM_REQ_CB* p_cb);
void btapp_dm_register_link_down_cb(tBTAPP_DM_LINK_DOWN_CB* p_cb);
void btapp_dm_register_link_down_addr_cb(tBTAPP_DM_LINK_DOWN_ADDR_CB* p_cb);
void btapp_dm_register_bond_cancel_cb(tBTAPP_DM_BOND_CANCEL_CB* p_cb);
void btapp_dm_register_ble_passkey_req_cb(tBTAPP_DM_BLE_PASSKEY_REQ_CB* p_cb);

// The hooks as registered (null when not).
struct tBTAPP_DM_HOOKS {
  tBTAPP_DM_EVENT_CB* event;        // g_bt_dm_event_cb_func
  tBTAPP_DM_EVENT_CB* hfp_event;    // g_bt_hfp_dm_event_cb_func
  tBTAPP_DM_VALUE_EVENT_CB* value;
  tBTAPP_DM_AUTH_CMPL_CB* auth_cmpl;
  tBTAPP_DM_AUTH_RESULT_CB* auth_result;
  tBTAPP_DM_SP_CFM_REQ_CB* sp_cfm_req;
  tBTAPP_DM_LINK_DOWN_CB* link_down;
  tBTAPP_DM_LINK_DOWN_ADDR_CB* link_down_addr;
  tBTAPP_DM_BOND_CANCEL_CB* bond_cancel;
  tBTAPP_DM_BLE_PASSKEY_REQ_CB* ble_passkey_req;
};
extern tBTAPP_DM_HOOKS btapp_dm_hooks;

// Fills the event record for event 3 or 6 of `p_data` and hands it to the event hook, then, on
// event 6, with the link-down reason to the hands-free hook.
void btapp_dm_noitfy_proc_event(UINT8 event, const tBTA_DM_SEC* p_data);
// Fills the value record and hands it to the value receiver.
void btapp_dm_notify_value_event(UINT32 value, UINT8 event);

// ----- Events the services wait on --------------------------------------------------------------

// Auto-reset, made (unsignalled) by the first btapp_dm_init of a stack start: the searches' inquiry
// complete and search-cancel complete, and the successful enable. Null before that.
extern std::shared_ptr<host::AutoResetEvent> INQ_CMPL_EVENT;
extern std::shared_ptr<host::AutoResetEvent> SEARCH_CANCEL_CMPL_EVENT;
extern std::shared_ptr<host::AutoResetEvent> INIT_BT_EVT;

// How long the waiting start waits for the enable, and on a fresh NV store for the LE local ER.
constexpr uint32_t BTAPP_DM_ENABLE_WAIT_MS = 10000;
constexpr uint32_t BTAPP_DM_LOCAL_ER_WAIT_MS = 30000;

// ----- Enable --------------------------------------------------------------------------------------

// Enables the device manager with btapp_dm_security_cback. The first call of a stack start makes
// the events and returns; a later call on a thread that is not a GKI task waits for the enable
// (or, on a fresh store without the LE ER yet, for the ER). The result of that wait.
host::WaitResult btapp_dm_init();
// The stack is starting: the next btapp_dm_init is a first one again.
void btapp_dm_start_over();
// On the enable event: pairable, privacy, name, saved devices, visibility.
void btapp_dm_init_continue();
// Gives the saved devices (keys, LE keys, trust) to the stack.
void btapp_dm_load_all_devices();
void btapp_dm_load_device(const tBTUI_REM_DEVICE* p_rec);

void btapp_dm_security_cback(UINT8 event, tBTA_DM_SEC* p_data);

// Set by event 21 (the LE local ER arrived).
extern BOOLEAN btui_dm_ble_er_received;

// ----- Call-outs of the device manager -------------------------------------------------------------

void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                          BOOLEAN is_orig);
void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void btapp_dm_proc_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN* p_upgrade);
void btapp_dm_proc_ble_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                              UINT8* p_max_key_size, UINT8* p_init_key, UINT8* p_resp_key);
void btapp_dm_load_ble_local_keys(UINT8* p_key_mask, BT_OCTET16 er, tBTM_BLE_LOCAL_ID_KEYS* p_id_keys);

// Our LTK as the record keeps it: {LTK, DIV, key size, level} in the 20-byte block, the Rand we
// sent with it in a field of its own (the peer finds the key by EDIV and Rand).
void btapp_dm_lenc_to_record(const tBTM_LE_LENC_KEYS& key, tBTUI_REM_DEVICE* p_rec);
void btapp_dm_lenc_from_record(const tBTUI_REM_DEVICE* p_rec, tBTM_LE_LENC_KEYS* p_key);

// The pending peer's LE security request: accepted (the peer's record stored) or refused.
void btapp_dm_ble_security_grant(BOOLEAN accept);

// ----- What later pieces plug in ----------------------------------------------------------------

// Null slots do nothing.
struct tBTAPP_DM_UI {
  // Busy level of event 8 to the codec, and the AV bit rate after it on a switched stack.
  void (*btui_codec_update_busy_level)(UINT8 level);
  void (*btapp_av_update_bit_rate)();
  // A failed authentication drops the peer's background GATT connection.
  void (*btapp_gattc_profile_remove_bg_dev)(const BD_ADDR bd_addr);
  // The local Device ID record becomes the primary one after the enable.
  void (*btapp_dm_set_local_di_primary)();
  // The AV lite-stack sync record of a stack switch (the media streaming's).
  void (*btui_av_send_sync_request)(UINT8 op);
};
extern tBTAPP_DM_UI btapp_dm_ui;
