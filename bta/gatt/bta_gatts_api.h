// The BTA GATT server (module 30): applications register, build and start services, answer
// peers' requests, notify and indicate, and open, close and listen for links. The API functions
// post messages from the caller's thread; everything else runs in the BTU task, and every event
// reaches the application's callback there.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/gatt/gatt_api.h"

constexpr int BTA_GATTS_MAX_APPS = 32;
constexpr int BTA_GATTS_MAX_SRVC = 32;

// Statuses of the events (the server's own numbers; the client's BTA_GATT_* differ).
constexpr UINT8 BTA_GATTS_OK = 0;
constexpr UINT8 BTA_GATTS_NO_RESOURCES = 0x80;
constexpr UINT8 BTA_GATTS_ERROR = 0x85;  // 133
constexpr UINT8 BTA_GATTS_DUP_REG = 0x90;  // 144
constexpr UINT8 BTA_GATTS_ALREADY_OPEN = 0x91;  // 145

// Events of tBTA_GATTS_CBACK; 1 to 5 are the GATT request types.
constexpr UINT8 BTA_GATTS_REG_EVT = 0;
constexpr UINT8 BTA_GATTS_READ_EVT = GATTS_REQ_TYPE_READ;
constexpr UINT8 BTA_GATTS_WRITE_EVT = GATTS_REQ_TYPE_WRITE;
constexpr UINT8 BTA_GATTS_EXEC_WRITE_EVT = GATTS_REQ_TYPE_WRITE_EXEC;
constexpr UINT8 BTA_GATTS_MTU_EVT = GATTS_REQ_TYPE_MTU;
constexpr UINT8 BTA_GATTS_CONF_EVT = GATTS_REQ_TYPE_CONF;
constexpr UINT8 BTA_GATTS_DEREG_EVT = 6;
constexpr UINT8 BTA_GATTS_CREATE_EVT = 7;
constexpr UINT8 BTA_GATTS_ADD_INCL_SRVC_EVT = 8;
constexpr UINT8 BTA_GATTS_ADD_CHAR_EVT = 9;
constexpr UINT8 BTA_GATTS_ADD_CHAR_DESCR_EVT = 10;
constexpr UINT8 BTA_GATTS_DELETE_EVT = 11;
constexpr UINT8 BTA_GATTS_START_EVT = 12;
constexpr UINT8 BTA_GATTS_STOP_EVT = 13;
constexpr UINT8 BTA_GATTS_CONNECT_EVT = 14;
constexpr UINT8 BTA_GATTS_DISCONNECT_EVT = 15;
constexpr UINT8 BTA_GATTS_OPEN_EVT = 16;
constexpr UINT8 BTA_GATTS_CANCEL_OPEN_EVT = 17;
constexpr UINT8 BTA_GATTS_CLOSE_EVT = 18;
constexpr UINT8 BTA_GATTS_LISTEN_EVT = 19;
constexpr UINT8 BTA_GATTS_CONGEST_EVT = 20;

struct tBTA_GATTS_REG_OPER {
  tGATT_IF server_if;
  UINT8 status;
};
struct tBTA_GATTS_CREATE {
  tGATT_IF server_if;
  UINT16 service_id;
  UINT8 status;
};
struct tBTA_GATTS_ADD_RESULT {
  tGATT_IF server_if;
  UINT16 service_id;
  UINT16 attr_id;
  UINT8 status;
};
struct tBTA_GATTS_SRVC_OPER {
  tGATT_IF server_if;
  UINT16 service_id;
  UINT8 status;
};
struct tBTA_GATTS_CONN {
  tGATT_IF server_if;
  BD_ADDR remote_bda;
  UINT16 conn_id;
  UINT16 reason;
  UINT8 transport;
};
// A peer's request; p_data is valid only during the callback.
struct tBTA_GATTS_REQ {
  BD_ADDR remote_bda;
  UINT32 trans_id;
  UINT16 conn_id;
  tGATTS_DATA* p_data;
};
// BTA_GATTS_CONF_EVT, from a sent notification, a failed indication or the peer's confirmation.
struct tBTA_GATTS_CONF {
  UINT16 conn_id;
  UINT8 status;
};
struct tBTA_GATTS_CONGEST {
  UINT16 conn_id;
  BOOLEAN congested;
};
union tBTA_GATTS {
  tBTA_GATTS_REG_OPER reg_oper;
  tBTA_GATTS_CREATE create;
  tBTA_GATTS_ADD_RESULT add_result;
  tBTA_GATTS_SRVC_OPER srvc_oper;
  tBTA_GATTS_CONN conn;
  tBTA_GATTS_REQ req_data;
  tBTA_GATTS_CONF conf;
  tBTA_GATTS_CONGEST congest;
  UINT8 status;  // open, cancel open, close, listen
};
typedef void(tBTA_GATTS_CBACK)(UINT8 event, tBTA_GATTS* p_data);

// p_app_uuid may be null (an empty UUID).
void BTA_GATTS_AppRegister(const tBT_UUID* p_app_uuid, tBTA_GATTS_CBACK* p_cback);
void BTA_GATTS_AppDeregister(tGATT_IF server_if);
void BTA_GATTS_CreateService(tGATT_IF server_if, const tBT_UUID* p_service_uuid, UINT8 inst, UINT16 num_handle,
                             BOOLEAN is_primary);
void BTA_GATTS_AddIncludeService(UINT16 service_id, UINT16 included_service_id);
void BTA_GATTS_AddCharacteristic(UINT16 service_id, const tBT_UUID* p_char_uuid, UINT16 perm, UINT8 property);
void BTA_GATTS_AddCharDescriptor(UINT16 service_id, UINT16 perm, const tBT_UUID* p_descr_uuid);
void BTA_GATTS_DeleteService(UINT16 service_id);
void BTA_GATTS_StartService(UINT16 service_id, UINT8 sup_transport);
void BTA_GATTS_StopService(UINT16 service_id);
// A value over 600 bytes is not copied: the application gets BTA_GATTS_CONF_EVT {conn_id, 0x87}.
void BTA_GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_id, UINT16 data_len, const UINT8* p_data,
                                     BOOLEAN need_confirm);
void BTA_GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg);
void BTA_GATTS_Open(tGATT_IF server_if, const BD_ADDR remote_bda, BOOLEAN is_direct, UINT8 transport);
void BTA_GATTS_CancelOpen(tGATT_IF server_if, const BD_ADDR remote_bda, BOOLEAN is_direct);
void BTA_GATTS_Close(UINT16 conn_id);
void BTA_GATTS_Listen(tGATT_IF server_if, BOOLEAN start, const BD_ADDR target_bda);  // null: every peer
void BTA_GATTS_Disable(void);

// The application's stores of handle ranges and service-changed clients, reached through the
// table bta_gatts_co: the application's device layer puts its NV-backed entries there; the
// defaults keep them in memory.
struct tBTA_GATTS_CO {
  BOOLEAN (*bta_gatts_co_load_handle_range)(UINT8 index, tGATT_HANDLE_RANGE* p_range);
  void (*bta_gatts_co_update_handle_range)(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range);
  BOOLEAN (*bta_gatts_co_srv_chg)(UINT8 cmd, void* p_req, void* p_rsp);
};
extern tBTA_GATTS_CO bta_gatts_co;

// The in-memory entries.
BOOLEAN bta_gatts_co_load_handle_range(UINT8 index, tGATT_HANDLE_RANGE* p_range);
void bta_gatts_co_update_handle_range(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range);
BOOLEAN bta_gatts_co_srv_chg(UINT8 cmd, void* p_req, void* p_rsp);
void bta_gatts_co_reset(void);  // both in-memory stores emptied and the in-memory entries back in the table

// Where the API's messages go: the system manager's mailbox; tests deliver them themselves.
extern void (*bta_gatts_post_msg)(void* p_msg);
