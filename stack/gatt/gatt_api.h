// GATT: the attribute protocol over its two bearers (LE fixed channel 4, BR/EDR PSM 31), the
// server's attribute database, application registration and connections, and the client
// procedures. Everything here runs in the BTU task; applications call it from there.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"  // BT_TRANSPORT_*
#include "stack/sdp/sdp_api.h"    // tBT_UUID

// GATT keeps 128-bit UUIDs in tBT_UUID least significant byte first, as ATT carries them.

typedef UINT8 tGATT_IF;
typedef UINT8 tGATT_STATUS;

// ----- Status values --------------------------------------------------------------------------
// ATT error codes pass through as statuses.
constexpr tGATT_STATUS GATT_SUCCESS = 0x00;
constexpr tGATT_STATUS GATT_INVALID_HANDLE = 0x01;
constexpr tGATT_STATUS GATT_READ_NOT_PERMIT = 0x02;
constexpr tGATT_STATUS GATT_WRITE_NOT_PERMIT = 0x03;
constexpr tGATT_STATUS GATT_INVALID_PDU = 0x04;
constexpr tGATT_STATUS GATT_INSUF_AUTHENTICATION = 0x05;
constexpr tGATT_STATUS GATT_REQ_NOT_SUPPORTED = 0x06;
constexpr tGATT_STATUS GATT_INVALID_OFFSET = 0x07;
constexpr tGATT_STATUS GATT_INSUF_AUTHORIZATION = 0x08;
constexpr tGATT_STATUS GATT_PREPARE_Q_FULL = 0x09;
constexpr tGATT_STATUS GATT_NOT_FOUND = 0x0A;
constexpr tGATT_STATUS GATT_NOT_LONG = 0x0B;
constexpr tGATT_STATUS GATT_INSUF_KEY_SIZE = 0x0C;
constexpr tGATT_STATUS GATT_INVALID_ATTR_LEN = 0x0D;
constexpr tGATT_STATUS GATT_ERR_UNLIKELY = 0x0E;
constexpr tGATT_STATUS GATT_INSUF_ENCRYPTION = 0x0F;
constexpr tGATT_STATUS GATT_UNSUPPORT_GRP_TYPE = 0x10;
constexpr tGATT_STATUS GATT_INSUF_RESOURCE = 0x11;
constexpr tGATT_STATUS GATT_NO_RESOURCES = 0x80;
constexpr tGATT_STATUS GATT_INTERNAL_ERROR = 0x81;
constexpr tGATT_STATUS GATT_WRONG_STATE = 0x82;
constexpr tGATT_STATUS GATT_BUSY = 0x84;
constexpr tGATT_STATUS GATT_ERROR = 0x85;
constexpr tGATT_STATUS GATT_CMD_STARTED = 0x86;
constexpr tGATT_STATUS GATT_ILLEGAL_PARAMETER = 0x87;
constexpr tGATT_STATUS GATT_PENDING = 0x88;
constexpr tGATT_STATUS GATT_AUTH_FAIL = 0x89;
constexpr tGATT_STATUS GATT_SERVICE_STARTED = 0x8C;
constexpr tGATT_STATUS GATT_ENCRYPED_NO_MITM = 0x8D;
constexpr tGATT_STATUS GATT_NOT_ENCRYPTED = 0x8E;
constexpr tGATT_STATUS GATT_CONGESTED = 0x8F;
constexpr tGATT_STATUS GATT_UNKNOWN_CONN_ID = 0xFF;

// ----- Limits ---------------------------------------------------------------------------------
constexpr int GATT_MAX_PHY_CHANNEL = 4;   // links
constexpr int GATT_MAX_APPS = 20;
constexpr int GATT_CL_MAX_LCB = 20;       // client operations in the whole stack
constexpr int GATT_MAX_SR_PROFILES = 32;  // started services and handle blocks
constexpr int GATT_MAX_BG_CONN_DEV = 32;
constexpr UINT16 GATT_MAX_ATTR_LEN = 600;
constexpr int GATT_MAX_READ_MULTI_HANDLES = 10;
constexpr UINT16 GATT_DEF_BLE_MTU_SIZE = 23;
constexpr UINT16 GATT_MAX_MTU_SIZE = 517;

// ----- Operations and their kinds -------------------------------------------------------------
constexpr UINT8 GATTC_OPTYPE_NONE = 0;
constexpr UINT8 GATTC_OPTYPE_DISCOVERY = 1;
constexpr UINT8 GATTC_OPTYPE_READ = 2;
constexpr UINT8 GATTC_OPTYPE_WRITE = 3;
constexpr UINT8 GATTC_OPTYPE_EXE_WRITE = 4;
constexpr UINT8 GATTC_OPTYPE_CONFIG = 5;
constexpr UINT8 GATTC_OPTYPE_NOTIFICATION = 6;
constexpr UINT8 GATTC_OPTYPE_INDICATION = 7;

constexpr UINT8 GATT_DISC_SRVC_ALL = 1;
constexpr UINT8 GATT_DISC_SRVC_BY_UUID = 2;
constexpr UINT8 GATT_DISC_INC_SRVC = 3;
constexpr UINT8 GATT_DISC_CHAR = 4;
constexpr UINT8 GATT_DISC_CHAR_DSCPT = 5;
constexpr UINT8 GATT_DISC_MAX = 6;

constexpr UINT8 GATT_READ_BY_TYPE = 1;
constexpr UINT8 GATT_READ_BY_HANDLE = 2;
constexpr UINT8 GATT_READ_MULTIPLE = 3;
constexpr UINT8 GATT_READ_CHAR_VALUE = 4;
constexpr UINT8 GATT_READ_PARTIAL = 5;
constexpr UINT8 GATT_READ_MAX = 6;

constexpr UINT8 GATT_WRITE_NO_RSP = 1;
constexpr UINT8 GATT_WRITE = 2;
constexpr UINT8 GATT_WRITE_PREPARE = 3;

constexpr UINT8 GATT_AUTH_REQ_NONE = 0;
constexpr UINT8 GATT_AUTH_REQ_NO_MITM = 1;
constexpr UINT8 GATT_AUTH_REQ_MITM = 2;
constexpr UINT8 GATT_AUTH_REQ_SIGNED_NO_MITM = 3;
constexpr UINT8 GATT_AUTH_REQ_SIGNED_MITM = 4;

// Server request types handed to an application's request callback.
constexpr UINT8 GATTS_REQ_TYPE_READ = 1;
constexpr UINT8 GATTS_REQ_TYPE_WRITE = 2;
constexpr UINT8 GATTS_REQ_TYPE_WRITE_EXEC = 3;
constexpr UINT8 GATTS_REQ_TYPE_MTU = 4;
constexpr UINT8 GATTS_REQ_TYPE_CONF = 5;

// Attribute permissions; bits 12-15 hold the minimum key size (v + 6 bytes, 0 none).
constexpr UINT16 GATT_PERM_READ = 0x0001;
constexpr UINT16 GATT_PERM_READ_ENCRYPTED = 0x0002;
constexpr UINT16 GATT_PERM_READ_ENC_MITM = 0x0004;
constexpr UINT16 GATT_PERM_WRITE = 0x0010;
constexpr UINT16 GATT_PERM_WRITE_ENCRYPTED = 0x0020;
constexpr UINT16 GATT_PERM_WRITE_ENC_MITM = 0x0040;
constexpr UINT16 GATT_PERM_WRITE_SIGNED = 0x0080;
constexpr UINT16 GATT_PERM_WRITE_SIGNED_MITM = 0x0100;

// Characteristic properties.
constexpr UINT8 GATT_CHAR_PROP_BIT_BROADCAST = 0x01;
constexpr UINT8 GATT_CHAR_PROP_BIT_READ = 0x02;
constexpr UINT8 GATT_CHAR_PROP_BIT_WRITE_NR = 0x04;
constexpr UINT8 GATT_CHAR_PROP_BIT_WRITE = 0x08;
constexpr UINT8 GATT_CHAR_PROP_BIT_NOTIFY = 0x10;
constexpr UINT8 GATT_CHAR_PROP_BIT_INDICATE = 0x20;
constexpr UINT8 GATT_CHAR_PROP_BIT_AUTH = 0x40;

// Transports a service is offered on.
constexpr UINT8 GATT_TRANSPORT_BR_EDR = 0x01;
constexpr UINT8 GATT_TRANSPORT_LE = 0x02;
constexpr UINT8 GATT_TRANSPORT_LE_BR_EDR = 0x03;

// ----- Records exchanged with applications ----------------------------------------------------

struct tGATT_ATTR_VALUE {
  UINT16 conn_id;
  UINT16 handle;
  UINT16 offset;
  UINT16 len;
  UINT8 auth_req;
  UINT8 value[GATT_MAX_ATTR_LEN];
};

struct tGATT_DISC_REQ {
  tBT_UUID service;  // the filter: len 0 for none
  UINT16 s_handle;
  UINT16 e_handle;
};

// Every form starts with the authentication requirement.
struct tGATT_READ_BY_TYPE {
  UINT8 auth_req;
  UINT16 s_handle;
  UINT16 e_handle;
  tBT_UUID uuid;
};
struct tGATT_READ_MULTI {
  UINT8 auth_req;
  UINT16 num_handles;
  UINT16 handles[GATT_MAX_READ_MULTI_HANDLES];
};
struct tGATT_READ_BY_HANDLE {
  UINT8 auth_req;
  UINT16 handle;
};
struct tGATT_READ_PARTIAL {
  UINT8 auth_req;
  UINT16 handle;
  UINT16 offset;
};
union tGATT_READ_PARAM {
  tGATT_READ_BY_TYPE service;
  tGATT_READ_BY_TYPE char_type;
  tGATT_READ_MULTI read_multiple;
  tGATT_READ_BY_HANDLE by_handle;
  tGATT_READ_PARTIAL partial;
};

struct tGATT_INCL_SRVC {
  UINT16 s_handle;
  UINT16 e_handle;
  tBT_UUID service_type;
};
struct tGATT_GROUP_VALUE {
  UINT16 e_handle;
  tBT_UUID service_type;
};
struct tGATT_CHAR_DCLR_VAL {
  UINT8 char_prop;
  UINT16 val_handle;
  tBT_UUID char_uuid;
};
// type: the service, included service or descriptor UUID; handle: the start handle, the include
// declaration's handle, the characteristic declaration's handle or the descriptor's handle.
struct tGATT_DISC_RESULT {
  tBT_UUID type;
  UINT16 handle;
  union {
    tGATT_INCL_SRVC incl_service;
    tGATT_GROUP_VALUE group_value;
    tGATT_CHAR_DCLR_VAL dclr_value;
  } value;
};

union tGATT_CL_RESULT {
  tGATT_ATTR_VALUE att_value;
  UINT16 mtu;
  UINT16 handle;
};

struct tGATT_READ_REQ_SR {
  UINT16 handle;
  UINT16 offset;
  BOOLEAN is_long;
};
struct tGATT_WRITE_REQ_SR {
  UINT16 handle;
  UINT16 offset;
  UINT16 len;
  UINT8 value[GATT_MAX_ATTR_LEN];
  BOOLEAN need_rsp;
  BOOLEAN is_prep;
};
union tGATTS_DATA {
  tGATT_READ_REQ_SR read_req;
  tGATT_WRITE_REQ_SR write_req;
  UINT8 exec_write;
  UINT16 handle;
  UINT16 mtu;
};

typedef void(tGATT_CONN_CBACK)(tGATT_IF gatt_if, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                               UINT16 reason, UINT8 transport);
typedef void(tGATT_CMPL_CBACK)(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data);
typedef void(tGATT_DISC_RES_CB)(UINT16 conn_id, UINT8 disc_type, tGATT_DISC_RESULT* p_data);
typedef void(tGATT_DISC_CMPL_CB)(UINT16 conn_id, UINT8 disc_type, tGATT_STATUS status);
typedef void(tGATT_REQ_CBACK)(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data);
typedef void(tGATT_CONGESTION_CBACK)(UINT16 conn_id, BOOLEAN congested);

struct tGATT_APP_CBACKS {
  tGATT_CONN_CBACK* p_conn_cb;
  tGATT_CMPL_CBACK* p_cmpl_cb;
  tGATT_DISC_RES_CB* p_disc_res_cb;
  tGATT_DISC_CMPL_CB* p_disc_cmpl_cb;
  tGATT_REQ_CBACK* p_req_cb;
  tGATT_CONGESTION_CBACK* p_congestion_cb;
};

// A reserved handle range (also the record the range-save call-out stores).
struct tGATT_HANDLE_RANGE {
  tBT_UUID app_uuid128;
  tBT_UUID svc_uuid;
  UINT16 svc_inst;
  UINT16 s_handle;
  UINT16 e_handle;  // inclusive
  BOOLEAN is_primary;
};

// A peer to tell of database changes (also the record exchanged with the NV call-out).
struct tGATT_SRV_CHG_CLIENT {
  BD_ADDR bda;
  BOOLEAN srv_changed;  // it has not yet confirmed a change
};
// Commands of the service-changed NV call-out.
constexpr UINT8 GATTS_SRV_CHG_CMD_ADD_CLIENT = 1;     // request: the client record
constexpr UINT8 GATTS_SRV_CHG_CMD_UPDATE_CLIENT = 2;  // request: the client record with its new flag
constexpr UINT8 GATTS_SRV_CHG_CMD_REMOVE_CLIENT = 3;
constexpr UINT8 GATTS_SRV_CHG_CMD_READ_NUM_CLENTS = 4;  // response: the count byte
constexpr UINT8 GATTS_SRV_CHG_CMD_READ_CLENT = 5;       // request: 1-based index byte; response: the record

typedef void(tGATTS_NV_SAVE_CBACK)(BOOLEAN is_saved, tGATT_HANDLE_RANGE* p_hndl_range);
typedef BOOLEAN(tGATTS_NV_SRV_CHG_CBACK)(UINT8 cmd, void* p_req, void* p_rsp);
struct tGATT_NV_CALLOUTS {
  tGATTS_NV_SAVE_CBACK* p_nv_save_callback;
  tGATTS_NV_SRV_CHG_CBACK* p_srv_chg_callback;
};

// ----- Registration and connections -----------------------------------------------------------
tGATT_IF GATT_Register(const tBT_UUID* p_app_uuid128, const tGATT_APP_CBACKS* p_cb_info);
void GATT_Deregister(tGATT_IF gatt_if);
void GATT_StartIf(tGATT_IF gatt_if);
BOOLEAN GATT_Connect(tGATT_IF gatt_if, const BD_ADDR bd_addr, BOOLEAN is_direct, UINT8 transport);
BOOLEAN GATT_CancelConnect(tGATT_IF gatt_if, const BD_ADDR bd_addr, BOOLEAN is_direct);
tGATT_STATUS GATT_Disconnect(UINT16 conn_id);
BOOLEAN GATT_Listen(tGATT_IF gatt_if, BOOLEAN start, const BD_ADDR bd_addr);  // null: every peer
BOOLEAN GATT_GetConnIdIfConnected(tGATT_IF gatt_if, const BD_ADDR bd_addr, UINT16* p_conn_id, UINT8 transport);
BOOLEAN GATT_GetConnectionInfor(UINT16 conn_id, tGATT_IF* p_gatt_if, BD_ADDR bd_addr, UINT8* p_transport);
UINT8 GATT_SetTraceLevel(UINT8 new_level);  // 0xFF only reads
void GATT_SetIdleTimeout(const BD_ADDR bd_addr, UINT16 idle_tout, UINT8 transport);

// ----- Server database ------------------------------------------------------------------------
BOOLEAN GATTS_AddHandleRange(const tGATT_HANDLE_RANGE* p_hndl_range);
UINT16 GATTS_CreateService(tGATT_IF gatt_if, const tBT_UUID* p_svc_uuid, UINT16 svc_inst, UINT16 num_handles,
                           BOOLEAN is_pri);
UINT16 GATTS_AddIncludeService(UINT16 service_handle, UINT16 include_svc_handle);
UINT16 GATTS_AddCharacteristic(UINT16 service_handle, const tBT_UUID* p_char_uuid, UINT16 perm, UINT8 property);
UINT16 GATTS_AddCharDescriptor(UINT16 service_handle, UINT16 perm, const tBT_UUID* p_descr_uuid);
BOOLEAN GATTS_DeleteService(tGATT_IF gatt_if, const tBT_UUID* p_svc_uuid, UINT16 svc_inst);
tGATT_STATUS GATTS_StartService(tGATT_IF gatt_if, UINT16 service_handle, UINT8 sup_transport);
void GATTS_StopService(UINT16 service_handle);
// Stores both call-outs and loads the service-changed clients through the second.
BOOLEAN GATTS_NVRegister(const tGATT_NV_CALLOUTS* p_cb_info);
// An application's answer to the pending request `trans_id` (p_msg may be null for an error).
tGATT_STATUS GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg);
tGATT_STATUS GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len, const UINT8* p_val);
tGATT_STATUS GATTS_HandleValueNotification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len, const UINT8* p_val);

// ----- Client ---------------------------------------------------------------------------------
tGATT_STATUS GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu);
tGATT_STATUS GATTC_Discover(UINT16 conn_id, UINT8 disc_type, const tGATT_DISC_REQ* p_param);
tGATT_STATUS GATTC_Read(UINT16 conn_id, UINT8 type, const tGATT_READ_PARAM* p_read);
tGATT_STATUS GATTC_Write(UINT16 conn_id, UINT8 type, const tGATT_ATTR_VALUE* p_write);
tGATT_STATUS GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute);
tGATT_STATUS GATTC_SendHandleValueConfirm(UINT16 conn_id, UINT16 handle);

// Turns on the peer's Service Changed indications (after LE pairing); `enable` is not used.
void GATT_ConfigServiceChangeCCC(const BD_ADDR remote_bda, BOOLEAN enable, UINT8 transport);
// Vendor burst data on the peer's LE link: the PDU (0x20 and the data) starts at offset 13.
// FALSE: not sent, and the message stays the caller's.
BOOLEAN gatt_send_burst_data(BT_HDR* p_msg, const BD_ADDR bda);

// ----- Entry points of the stack --------------------------------------------------------------
void gatt_init(void);
// At stack stop: every buffer GATT holds goes back (databases, queued PDUs).
void gatt_free(void);
// Called when the controller reset completes: every background entry cleared.
void gatt_clear_bg_conn_list(void);
// Puts GATT into the BTU's seams (start-up call, timer owners) and device control's reset hook.
void gatt_install_seams(void);

// Trace decoder of ATT PDUs, both ways (is_rcvd 1 received); it only looks at the buffer.
typedef void(tGATT_ATT_DECODER)(BT_HDR* p_buf, UINT8 is_rcvd);
void GATT_RegisterAttDecoder(tGATT_ATT_DECODER* p_decoder);  // null: the no-op default

// What GATT asks of the device manager. Defaults: the LE device manager's and the security
// manager's own functions; tests put recorders in.
struct tGATT_BTM_SEAMS {
  BOOLEAN (*update_bg_conn_dev)(BOOLEAN add, const BD_ADDR bda);
  BOOLEAN (*update_adv_whitelist)(BOOLEAN add, const BD_ADDR bda);
  BOOLEAN (*update_adv_filter_policy)(UINT8 policy);
  UINT16 (*read_connectability)(void);
  UINT8 (*set_connectability)(UINT16 mode);
  UINT16 (*get_hci_conn_handle)(const BD_ADDR bda, UINT8 transport);
  // BTM's security flags of the peer on that transport (FALSE: no record).
  BOOLEAN (*get_security_flags)(const BD_ADDR bda, UINT8* p_flags, UINT8 transport);
  // The LE encryption key size (the LE security manager's); 0 while it is not known.
  UINT8 (*le_key_size)(const BD_ADDR bda);
  // The controller-vendor hook (events 12 and 15): 1 when it consumed the data; null: none.
  UINT8 (*vendor_cback)(UINT8 event, void* p_data);
  // Client security: encryption (p_ref points at BTM's LE action), BTM's view of an LE security
  // request, the key types held for the peer, and signing and verification of signed writes.
  UINT8 (*set_encryption)(const BD_ADDR bda, UINT8 transport,
                          void (*p_cback)(const BD_ADDR, UINT8 transport, void* p_ref, UINT8 result), void* p_ref);
  void (*link_sec_check)(const BD_ADDR bda, UINT8 auth_req, UINT8* p_sec_req_act);
  BOOLEAN (*get_enc_key_type)(const BD_ADDR bda, UINT8* p_key_types);
  BOOLEAN (*data_signature)(const BD_ADDR bda, const UINT8* p_text, UINT16 len, UINT8 signature[12]);
  BOOLEAN (*verify_signature)(const BD_ADDR bda, const UINT8* p_orig, UINT16 len, UINT32 counter,
                              const UINT8* p_mac);
  // Whether the peer is bonded: it is then told of database changes.
  BOOLEAN (*is_bonded)(const BD_ADDR bda);
};
extern tGATT_BTM_SEAMS gatt_btm_seams;
void gatt_btm_seams_reset(void);

// Vendor hook events and their records.
constexpr UINT8 GATT_VND_EVT_NOTIFICATION = 12;
constexpr UINT8 GATT_VND_EVT_UNKNOWN_PDU = 15;
struct tGATT_VND_NOTIF {
  BD_ADDR bda;
  UINT16 len;
  UINT16 handle;
  const UINT8* p_value;
};
struct tGATT_VND_PDU {
  BD_ADDR bda;
  UINT8 op_code;
  UINT16 len;
  const UINT8* p_data;
};
