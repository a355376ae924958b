// The BTA GATT client (BTA module 29): the application-facing GATT client. Applications name
// remote attributes by UUID and instance number; the module keeps a cache of each server's
// attributes (loaded from the application's stored copy or discovered over the air), maps the
// names to handles, holds one command per connection and reports results through the
// application's callback, in the BTU task.
//
// The API functions run in the caller's thread and post a message to module 29; a message whose
// buffer cannot be had is silently not sent. The notification registration and cache query
// functions answer at once: they hold the stack lock while they touch the module's tables.
#pragma once

#include "base/bt_types.h"
#include "stack/gatt/gatt_api.h"
#include "stack/sdp/sdp_api.h"  // tBT_UUID

typedef UINT8 tBTA_GATT_STATUS;

// Statuses the module itself produces; GATT's pass through unchanged.
constexpr tBTA_GATT_STATUS BTA_GATT_OK = 0;
constexpr tBTA_GATT_STATUS BTA_GATT_NO_RESOURCES = 128;
constexpr tBTA_GATT_STATUS BTA_GATT_ERROR = 129;
constexpr tBTA_GATT_STATUS BTA_GATT_WRONG_STATE = 130;
constexpr tBTA_GATT_STATUS BTA_GATT_DB_FULL = 131;
constexpr tBTA_GATT_STATUS BTA_GATT_BUSY = 132;
constexpr tBTA_GATT_STATUS BTA_GATT_FAIL = 133;
constexpr tBTA_GATT_STATUS BTA_GATT_CMD_STARTED = 134;
constexpr tBTA_GATT_STATUS BTA_GATT_ILLEGAL_PARAMETER = 135;
constexpr tBTA_GATT_STATUS BTA_GATT_MORE = 138;
constexpr tBTA_GATT_STATUS BTA_GATT_INVALID_CFG = 139;
constexpr tBTA_GATT_STATUS BTA_GATT_DUP_REG = 140;
constexpr tBTA_GATT_STATUS BTA_GATT_ALREADY_OPEN = 141;
constexpr tBTA_GATT_STATUS BTA_GATT_CANCEL = 142;
constexpr tBTA_GATT_STATUS BTA_GATT_CONGESTED = 143;
constexpr tBTA_GATT_STATUS BTA_GATT_NOT_ENCRYPTED = 144;
constexpr tBTA_GATT_STATUS BTA_GATT_DUP_SERVICE = 145;
constexpr tBTA_GATT_STATUS BTA_GATT_DISC_RESTART = 146;

constexpr UINT16 BTA_UUID_LEN_16 = 2;
constexpr UINT16 BTA_UUID_LEN_32 = 4;
constexpr UINT16 BTA_UUID_LEN_128 = 16;

constexpr UINT8 BTA_GATT_TRANSPORT_BR_EDR = 1;
constexpr UINT8 BTA_GATT_TRANSPORT_LE = 2;

// Write types.
constexpr UINT8 BTA_GATTC_TYPE_WRITE_NO_RSP = 1;
constexpr UINT8 BTA_GATTC_TYPE_WRITE = 2;
constexpr UINT8 BTA_GATTC_TYPE_WRITE_PREPARE = 3;

// Kinds of tBTA_GATTC_ATTR_ID.
constexpr UINT8 BTA_GATTC_ATTR_TYPE_CHAR = 0;
constexpr UINT8 BTA_GATTC_ATTR_TYPE_CHAR_DESCR = 1;

constexpr UINT16 BTA_GATT_INVALID_CONN_ID = 0xFFFF;
constexpr int BTA_GATTC_MULTI_MAX = 10;       // ids of one multiple read (GATT's request holds 10 handles)
constexpr int BTA_GATTC_MULTI_DESCR_MAX = 10;  // handles one aggregate-format descriptor reports
constexpr UINT16 BTA_GATT_MAX_ATTR_LEN = GATT_MAX_ATTR_LEN;

// Close reason of an application's own close.
constexpr UINT16 BTA_GATT_CONN_LOCAL_HOST = 0x0016;
// Close reason of a close asked for on a block that is not connected.
constexpr UINT16 BTA_GATT_CONN_NONE = 0x0101;

// ----- Identifiers --------------------------------------------------------------------------------

struct tBTA_GATT_ID {
  tBT_UUID uuid;
  UINT8 inst_id;
};
struct tBTA_GATT_SRVC_ID {
  tBTA_GATT_ID id;
  UINT8 is_primary;
};
struct tBTA_GATTC_CHAR_ID {
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
};
struct tBTA_GATTC_CHAR_DESCR_ID {
  tBTA_GATTC_CHAR_ID char_id;
  tBTA_GATT_ID descr_id;
};
struct tBTA_GATTC_INCL_SVC_ID {
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_SRVC_ID incl_svc_id;
};
struct tBTA_GATT_UNFMT {
  UINT16 len;
  UINT8* p_value;
};
// id_type BTA_GATTC_ATTR_TYPE_CHAR uses only the characteristic part of id.
struct tBTA_GATTC_ATTR_ID {
  UINT8 id_type;
  tBTA_GATTC_CHAR_DESCR_ID id;
};
struct tBTA_GATTC_MULTI {
  UINT8 num_attr;
  tBTA_GATTC_ATTR_ID id_list[BTA_GATTC_MULTI_MAX];
};

// ----- Events to the application ------------------------------------------------------------------

constexpr UINT8 BTA_GATTC_REG_EVT = 0;
constexpr UINT8 BTA_GATTC_DEREG_EVT = 1;
constexpr UINT8 BTA_GATTC_OPEN_EVT = 2;
constexpr UINT8 BTA_GATTC_READ_CHAR_EVT = 3;
constexpr UINT8 BTA_GATTC_WRITE_CHAR_EVT = 4;
constexpr UINT8 BTA_GATTC_CLOSE_EVT = 5;
constexpr UINT8 BTA_GATTC_SEARCH_CMPL_EVT = 6;
constexpr UINT8 BTA_GATTC_SEARCH_RES_EVT = 7;
constexpr UINT8 BTA_GATTC_READ_DESCR_EVT = 8;
constexpr UINT8 BTA_GATTC_WRITE_DESCR_EVT = 9;
constexpr UINT8 BTA_GATTC_NOTIF_EVT = 10;
constexpr UINT8 BTA_GATTC_PREP_WRITE_EVT = 11;
constexpr UINT8 BTA_GATTC_EXEC_EVT = 12;
// 13 is never sent.
constexpr UINT8 BTA_GATTC_CANCEL_OPEN_EVT = 14;
constexpr UINT8 BTA_GATTC_SRVC_CHG_EVT = 15;
constexpr UINT8 BTA_GATTC_LISTEN_EVT = 16;
constexpr UINT8 BTA_GATTC_CFG_MTU_EVT = 17;
constexpr UINT8 BTA_GATTC_CONGEST_EVT = 18;

struct tBTA_GATTC_REG {
  tBTA_GATT_STATUS status;
  UINT8 client_if;
};
struct tBTA_GATTC_OPEN {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  UINT8 client_if;
  BD_ADDR remote_bda;
  UINT8 transport;
  UINT16 mtu;
};
struct tBTA_GATTC_CLOSE {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  UINT8 client_if;
  BD_ADDR remote_bda;
  UINT16 reason;
};

// The value of a read: for an aggregate-format descriptor (0x2905) the descriptors it lists,
// for every other read the bytes (valid only during the callback).
struct tBTA_GATT_CHAR_PRES_LIST {
  UINT8 num_pres_fmt;
  tBTA_GATTC_CHAR_DESCR_ID pre_format[BTA_GATTC_MULTI_DESCR_MAX];
};
union tBTA_GATT_READ_VAL {
  tBTA_GATT_CHAR_PRES_LIST aggre_value;
  tBTA_GATT_UNFMT unformat;
};

struct tBTA_GATTC_READ {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID descr_type;
  tBTA_GATT_READ_VAL* p_value;  // null when the read failed
};
struct tBTA_GATTC_WRITE {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID descr_type;
};
struct tBTA_GATTC_SEARCH_CMPL {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
};
struct tBTA_GATTC_SRVC_RES {
  UINT16 conn_id;
  tBTA_GATT_SRVC_ID service_uuid;
};
struct tBTA_GATTC_NOTIFY {
  UINT16 conn_id;
  BD_ADDR bda;
  tBTA_GATTC_CHAR_ID char_id;
  tBTA_GATT_ID descr_type;
  UINT16 len;
  UINT8 value[BTA_GATT_MAX_ATTR_LEN];
  BOOLEAN is_notify;
};
struct tBTA_GATTC_EXEC_CMPL {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
};
struct tBTA_GATTC_CFG_MTU {
  tBTA_GATT_STATUS status;
  UINT16 conn_id;
  UINT16 mtu;
};
struct tBTA_GATTC_CONGEST {
  UINT16 conn_id;
  BOOLEAN congested;
};

// Zeroed before each event is filled; nothing in it outlives the callback.
union tBTA_GATTC {
  tBTA_GATT_STATUS status;  // cancel open, listen
  tBTA_GATTC_REG reg_oper;  // register, deregister
  tBTA_GATTC_OPEN open;
  tBTA_GATTC_CLOSE close;
  tBTA_GATTC_READ read;
  tBTA_GATTC_WRITE write;
  tBTA_GATTC_SEARCH_CMPL search_cmpl;
  tBTA_GATTC_SRVC_RES srvc_res;
  tBTA_GATTC_NOTIFY notify;
  tBTA_GATTC_EXEC_CMPL exec_cmpl;
  tBTA_GATTC_CFG_MTU cfg_mtu;
  tBTA_GATTC_CONGEST congest;
  BD_ADDR remote_bda;  // service changed
};

typedef void(tBTA_GATTC_CBACK)(UINT8 event, tBTA_GATTC* p_data);

// ----- API ----------------------------------------------------------------------------------------

void BTA_GATTC_Disable(void);
void BTA_GATTC_AppRegister(const tBT_UUID* p_app_uuid, tBTA_GATTC_CBACK* p_client_cb);
void BTA_GATTC_AppDeregister(UINT8 client_if);
void BTA_GATTC_Open(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct, UINT8 transport);
void BTA_GATTC_CancelOpen(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct);
void BTA_GATTC_Close(UINT16 conn_id);
void BTA_GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu);
// A null filter searches every service.
void BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, const tBT_UUID* p_srvc_uuid);
void BTA_GATTC_ReadCharacteristic(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 auth_req);
void BTA_GATTC_ReadCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT8 auth_req);
void BTA_GATTC_WriteCharValue(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 write_type, UINT16 len,
                              const UINT8* p_value, UINT8 auth_req);
// A null data pointer writes nothing (length 0).
void BTA_GATTC_WriteCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_char_descr_id, UINT8 write_type,
                              const tBTA_GATT_UNFMT* p_data, UINT8 auth_req);
void BTA_GATTC_PrepareWrite(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 offset, UINT16 len,
                            const UINT8* p_value, UINT8 auth_req);
void BTA_GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute);
void BTA_GATTC_ReadMultiple(UINT16 conn_id, const tBTA_GATTC_MULTI* p_read_multi, UINT8 auth_req);
void BTA_GATTC_SendIndConfirm(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
void BTA_GATTC_Refresh(const BD_ADDR remote_bda);
// A null address listens for every peer.
void BTA_GATTC_Listen(UINT8 client_if, BOOLEAN start, const BD_ADDR remote_bda);

tBTA_GATT_STATUS BTA_GATTC_RegisterForNotifications(UINT8 client_if, const BD_ADDR bda,
                                                    const tBTA_GATTC_CHAR_ID* p_char_id);
tBTA_GATT_STATUS BTA_GATTC_DeregisterForNotifications(UINT8 client_if, const BD_ADDR bda,
                                                      const tBTA_GATTC_CHAR_ID* p_char_id);

// Cache queries. A null condition matches every UUID; a null id or output gives 135.
tBTA_GATT_STATUS BTA_GATTC_GetFirstChar(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                        const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                        UINT8* p_property);
tBTA_GATT_STATUS BTA_GATTC_GetNextChar(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_start_char_id,
                                       const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                       UINT8* p_property);
tBTA_GATT_STATUS BTA_GATTC_GetFirstCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id,
                                             const tBT_UUID* p_descr_uuid_cond,
                                             tBTA_GATTC_CHAR_DESCR_ID* p_descr_result);
tBTA_GATT_STATUS BTA_GATTC_GetNextCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_start_descr_id,
                                            const tBT_UUID* p_descr_uuid_cond,
                                            tBTA_GATTC_CHAR_DESCR_ID* p_descr_result);
tBTA_GATT_STATUS BTA_GATTC_GetFirstIncludedService(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                                   const tBT_UUID* p_uuid_cond, tBTA_GATTC_INCL_SVC_ID* p_result);
tBTA_GATT_STATUS BTA_GATTC_GetNextIncludedService(UINT16 conn_id, const tBTA_GATTC_INCL_SVC_ID* p_start_id,
                                                  const tBT_UUID* p_uuid_cond, tBTA_GATTC_INCL_SVC_ID* p_result);

// ----- Stored cache -------------------------------------------------------------------------------

// One record of a server's stored cache: 28 bytes, little-endian, kept by the application as they
// are (a storage format). uuid: length at 0, two zero bytes, the value at 4.
constexpr UINT8 BTA_GATTC_ATTR_TYPE_INCL_SRVC = 0;
constexpr UINT8 BTA_GATTC_ATTR_TYPE_CHAR_ATTR = 1;
constexpr UINT8 BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR = 2;
constexpr UINT8 BTA_GATTC_ATTR_TYPE_SRVC = 3;
struct tBTA_GATTC_NV_ATTR {
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  UINT8 attr_type;
  UINT8 id;
  UINT8 prop;
  UINT8 is_primary;
};
static_assert(sizeof(tBTA_GATTC_NV_ATTR) == 28);
constexpr int BTA_GATTC_NV_LOAD_MAX = 10;  // records of one load or save batch

// Call-ins of the cache call-outs (bta_gattc_co.h); callable from any thread, they only post.
void bta_gattc_ci_cache_open(const BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id);
void bta_gattc_ci_cache_load(const BD_ADDR server_bda, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr,
                             tBTA_GATT_STATUS status, UINT16 conn_id);
void bta_gattc_ci_cache_save(const BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id);
