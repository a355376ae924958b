// The message access server application: enables the BTA message access server at stack enable,
// starts the preconfigured instances (each rooted in "<program folder>\test_files\mse\mas_<n>") once
// the module reports enabled, keeps its own records of instances, sessions and notification
// clients, answers the module's questions with settable fixed answers and tells the application
// task of every module event (MMI 0x20C3-0x20CF).
//
// Threads: btapp_mse_init and the MMI handler run in the application task; the callback in the BTU
// task.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "bta/obex/bta_mse_api.h"
#include "gki/gki.h"

constexpr UINT8 BTAPP_MSE_APP_ID = 13;
constexpr int BTAPP_MSE_NUM_INST = 4;
constexpr int BTAPP_MSE_NUM_SESS = 4;
constexpr int BTAPP_MSE_NUM_MN = 7;

constexpr UINT16 BTUI_MMI_MSE_ENABLE = 0x20C3;
constexpr UINT16 BTUI_MMI_MSE_START = 0x20C4;
constexpr UINT16 BTUI_MMI_MSE_STOP = 0x20C5;
constexpr UINT16 BTUI_MMI_MSE_OPEN = 0x20C6;
constexpr UINT16 BTUI_MMI_MSE_CLOSE = 0x20C7;
constexpr UINT16 BTUI_MMI_MSE_ACCESS = 0x20CA;
constexpr UINT16 BTUI_MMI_MSE_UPDATE_INBOX = 0x20CB;
constexpr UINT16 BTUI_MMI_MSE_SEND_NOTIF = 0x20CC;
constexpr UINT16 BTUI_MMI_MSE_SET_NOTIF_REG = 0x20CD;
constexpr UINT16 BTUI_MMI_MSE_NOTIF_REG = 0x20CE;
constexpr UINT16 BTUI_MMI_MSE_DISABLE = 0x20CF;
// The event's contents start at this byte of an MMI message (after the header).
constexpr int BTUI_MMI_MSE_DATA_OFFSET = 8;

// Clears the records, sets the answers to grant and MMI posting on, takes the number of
// preconfigured instances (above 4: 4), removes the messages left in the instances' outboxes and
// enables the module.
void btapp_mse_init();
void btapp_mse_disable();
// Starts one instance in the first free slot; FALSE when no slot is free or its root folder can be
// neither found nor created.
BOOLEAN btapp_mse_start(UINT8 mas_inst_id, const char* p_service_name, UINT8 msg_types, const char* p_inst_info,
                        UINT32 features);
// Starts the configured number of preconfigured instances (slot i: instance id i).
void btapp_mse_start_preconfig_servers();
void btapp_mse_close(UINT8 mas_inst_id);
void btapp_mse_stop(UINT8 mas_inst_id);
void btapp_mse_cback(tBTA_MSE_EVT event, tBTA_MSE* p_data);

// Closes the peer's session with the instance, the peer's notification session, or aborts the
// instance's notification request.
void btapp_mse_ma_close(const BD_ADDR bd_addr, UINT8 mas_inst_id);
void btapp_mse_mn_close(const BD_ADDR bd_addr);
void btapp_mse_mn_abort(UINT8 mas_inst_id);
// Event reports to the registered notification clients (all zero `bd_addr`: every one).
void btapp_mse_send_enh_notif(const tBTA_MSE_ENH_NOTIF* p_notif);
void btapp_mse_send_notif(UINT8 mas_inst_id, tBTA_MA_EVT_TYPE evt_type, const tBTA_MA_MSG_HANDLE handle,
                          const char* p_folder, const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                          const BD_ADDR bd_addr);

// The fixed answers (BTA_MSE_ACCESS_ALLOW or BTA_MSE_ACCESS_FORBID) and the MMI posting switch.
void btapp_mse_set_access_allow_type(UINT8 answer);
void btapp_mse_set_update_inbox_allow_type(UINT8 answer);
void btapp_mse_set_notif_reg_allow_type(UINT8 answer);
void btapp_mse_set_send_mmi_msg_status(BOOLEAN on);

// Counts for the menus: instances started, sessions open, notification registrations.
int btapp_mse_num_started();
int btapp_mse_num_sessions();
int btapp_mse_num_mn_sess();
// Notification registrations for the instance id.
int btapp_mse_num_mn_sess_for_mas(UINT8 mas_inst_id);

// What the menus show of instance slot `slot` (0..3); FALSE for a slot out of range.
struct tBTAPP_MSE_INST_INFO {
  BOOLEAN active;
  const char* p_service_name;
  UINT8 mas_inst_id;
  UINT8 msg_types;  // 1 email, 2 GSM SMS, 4 CDMA SMS, 8 MMS
};
BOOLEAN btapp_mse_get_inst_info(int slot, tBTAPP_MSE_INST_INFO* p_info);

// The session's instance root and current folder; FALSE for a session not in the records.
BOOLEAN btapp_mse_get_root_path(UINT16 sess_handle, char* p_out, size_t size);
BOOLEAN btapp_mse_get_working_folder(UINT16 sess_handle, char* p_out, size_t size);
BOOLEAN btapp_update_working_folder(UINT16 sess_handle, const char* p_path);

// Tests watch the module's events here; it runs before the application's own handling.
extern void (*btapp_mse_observe)(tBTA_MSE_EVT event, tBTA_MSE* p_data);
// The script report of every module event, after the application's own handling: code 0x0100 +
// event for events 0-15, 0xFFFF (no report) for any other, with the event's data. The profiles'
// install points it at the application layer's report mapper; null reports nothing.
extern void (*btapp_mse_swrap_report)(UINT16 code, const void* p_data);
