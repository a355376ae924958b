// The script-driven GATT client and server: a general-purpose GATT client application and a GATT
// server application whose operations take their arguments one by one (16-bit UUIDs, instances,
// addresses) for the script commands of the sample UI, each with a table of its open connections.
// The server also has a notification loop for throughput runs and background connections to the
// saved LE devices, which the sample LE servers start and stop.
//
// A transport flag argument: set means BR/EDR, clear means LE.
//
// Threads: the callbacks run on the BTU task and the operations on the script's thread; the
// tables are changed under one lock, never held while the stack is called.
#pragma once

#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"

constexpr int BTAPP_GATT_SCRIPT_MAX_CLCB = 20;
constexpr int BTAPP_GATTS_MAX_BG_CONN = 10;
constexpr UINT16 BTAPP_GATTS_NOTIF_LOOP_HANDLE = 0x0100;
constexpr char BTAPP_GATTS_NOTIF_LOOP_TEXT[] = "testnotifyloop";  // sent without its zero
// The open event the client posts to the application task (mailbox 0) in a 272-byte buffer.
constexpr UINT16 BTUI_MMI_GATTC_OPEN = 0x20EE;
constexpr UINT16 BTUI_MMI_GATTC_OPEN_BUF_SIZE = 272;

// Events the find operations report with their result.
constexpr UINT8 BTAPP_GATTC_FIRST_INCL_SRVC_EVT = 19;
constexpr UINT8 BTAPP_GATTC_NEXT_INCL_SRVC_EVT = 20;
constexpr UINT8 BTAPP_GATTC_FIRST_DESCR_EVT = 21;
constexpr UINT8 BTAPP_GATTC_NEXT_DESCR_EVT = 22;
// The status a find operation reports when it has no connection to ask on.
constexpr tBTA_GATT_STATUS BTAPP_GATTC_NO_CONN_STATUS = 133;

struct tBTAPP_GATTC_CLCB {
  UINT16 conn_id;
  UINT8 in_use;
  UINT8 connected;
  BD_ADDR bd_addr;
  UINT8 client_if;
  UINT8 transport;  // BTA_GATT_TRANSPORT_BR_EDR or _LE
};
struct tBTAPP_GATTS_CLCB {
  UINT16 conn_id;
  UINT8 in_use;
  UINT8 connected;
  BD_ADDR bd_addr;
  UINT8 server_if;
  UINT8 transport;
  UINT8 congested;
  UINT32 loop_count;  // notifications the loop still sends
};

// What a find operation reports: its status, the id searched from and the id found.
struct tBTAPP_GATTC_FIND_REC {
  tBTA_GATT_STATUS status;
  tBTA_GATTC_CHAR_DESCR_ID start;  // descriptor finds
  tBTA_GATTC_CHAR_DESCR_ID found;
  tBTA_GATTC_INCL_SVC_ID incl_start;  // included-service finds
  tBTA_GATTC_INCL_SVC_ID incl_found;
};

// Where the events go: the script-command layer sets these (null: nowhere).
struct tBTAPP_GATT_SCRIPT_REPORTS {
  void (*gattc)(UINT8 event, tBTA_GATTC* p_data);
  void (*gatts)(UINT8 event, tBTA_GATTS* p_data);
  void (*find)(UINT8 event, const tBTAPP_GATTC_FIND_REC* p_rec);
};
extern tBTAPP_GATT_SCRIPT_REPORTS btapp_gatt_script_reports;

// What the server asks of the stack beside its plain operations; the defaults are BTA's.
struct tBTAPP_GATT_SCRIPT_CALLS {
  void (*gatts_open)(tGATT_IF server_if, const BD_ADDR bda, BOOLEAN is_direct, UINT8 transport);
  void (*gatts_cancel_open)(tGATT_IF server_if, const BD_ADDR bda, BOOLEAN is_direct);
  void (*set_bg_conn_type)(UINT8 type, tBTA_DM_BLE_SEL_CBACK* p_select_cback);
  void (*indicate)(UINT16 conn_id, UINT16 attr_id, UINT16 len, const UINT8* p_value, BOOLEAN need_confirm);
  void (*set_encryption)(const BD_ADDR bda, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act);
  // BTUI_MMI_GATTC_OPEN with the open event to the application task.
  void (*post_open)(const tBTA_GATTC_OPEN* p_open);
};
extern tBTAPP_GATT_SCRIPT_CALLS btapp_gatt_script_calls;
void btapp_gatt_script_reset_calls();
// Clears both tables, the background list and the registrations (between tests).
void btapp_gatt_script_reset();

// ----- Client ----------------------------------------------------------------------------------------
void btapp_gattc_register(const tBT_UUID* p_app_uuid);
void btapp_gattc_deregister(UINT8 client_if);
void btapp_gattc_open(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr);
void btapp_gattc_cancel_open(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct);
void btapp_gattc_close(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr);
// Always on the LE connection.
void btapp_gattc_configure_mtu(UINT8 client_if, const BD_ADDR bd_addr, UINT16 mtu);
// The leading arguments of every operation on one characteristic.
struct tBTAPP_GATTC_CHAR_ARGS {
  UINT8 client_if;
  const UINT8* bd_addr;
  UINT16 srvc_uuid;
  UINT8 srvc_inst;
  UINT16 char_uuid;
  UINT8 char_inst;
  BOOLEAN is_primary;
  BOOLEAN bredr;
};
void btapp_gattc_read(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 auth_req);
void btapp_gattc_write(const tBTAPP_GATTC_CHAR_ARGS& a, UINT8 write_type, UINT16 len, const UINT8* p_value,
                       UINT8 auth_req);
void btapp_gattc_prepare_write(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 offset, UINT16 len, const UINT8* p_value,
                               UINT8 auth_req);
void btapp_gattc_execute_write(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_execute, BOOLEAN bredr);
void btapp_gattc_write_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 write_type, UINT16 len,
                             const UINT8* p_value, UINT8 auth_req);
void btapp_gattc_register_4_notif(const tBTAPP_GATTC_CHAR_ARGS& a);
void btapp_gattc_deregister_4_notif(const tBTAPP_GATTC_CHAR_ARGS& a);
void btapp_gattc_send_handle_value_confirm(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr);
// UUID 0 searches every service.
void btapp_gattc_search_service(UINT8 client_if, const BD_ADDR bd_addr, UINT16 uuid, BOOLEAN bredr);
// A characteristic UUID of 0 matches any.
void btapp_gattc_get_first_char(const tBTAPP_GATTC_CHAR_ARGS& a);
void btapp_gattc_get_next_char(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 next_uuid);
void btapp_gattc_get_first_char_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid);
void btapp_gattc_get_next_char_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_descr_uuid, UINT16 descr_uuid);
void btapp_gattc_get_first_incl_service(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 incl_uuid);
void btapp_gattc_get_next_incl_service(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_incl_uuid, UINT8 start_incl_inst,
                                       UINT16 incl_uuid);
void btui_gattc_cback(UINT8 event, tBTA_GATTC* p_data);
void btapp_gattc_enc_cback(const BD_ADDR bd_addr, UINT8 transport, UINT8 result);

// ----- Server ----------------------------------------------------------------------------------------
void btapp_gatts_register(const tBT_UUID* p_app_uuid);
void btapp_gatts_deregister(tGATT_IF server_if);
void btapp_gatts_open(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr);
void btapp_gatts_cancel_open(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct);
void btapp_gatts_close(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr);
void btapp_gatts_send_indication(tGATT_IF server_if, const BD_ADDR bd_addr, UINT16 attr_handle, UINT16 len,
                                 const UINT8* p_value, BOOLEAN bredr);
// Sets the connection's loop count and sends the first loop notification.
void btapp_gatts_set_notif_loop(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr, UINT32 count);
void btapp_gatts_start_bg_conn(tGATT_IF server_if);
void btapp_gatts_stop_bg_conn(tGATT_IF server_if);
void btui_gatts_cback(UINT8 event, tBTA_GATTS* p_data);

// ----- State, for the script layer and tests -----------------------------------------------------------
struct tBTAPP_GATT_SCRIPT_STATE {
  UINT8 client_registered;
  UINT8 client_if;
  UINT8 server_registered;
  tGATT_IF server_if;
  int client_conns;
  int server_conns;
  int bg_conns;
};
tBTAPP_GATT_SCRIPT_STATE btapp_gatt_script_state();
// The server connection of `conn_id`, copied; FALSE when there is none.
BOOLEAN btapp_gatts_get_clcb(UINT16 conn_id, tBTAPP_GATTS_CLCB* p_out);
