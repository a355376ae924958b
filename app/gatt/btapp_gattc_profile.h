// The GATT client profile engine: the one LE GATT client application every service shares. It
// opens LE links, keeps a connection block per open link, walks each peer with one full service
// search and eight filtered ones, and routes every search, read, write and notification result to
// the per-service client that owns the service: by the first 16-bit word of the service UUID's
// value (the 16-bit UUID, or the two lowest bytes of a 128-bit UUID), and for the Rux settings
// service by the lowest 32-bit word. The per-service clients register their handlers in the
// routing table below; a row nobody registered stays inert (its results are traced and dropped).
//
// Threads: the stack callback runs on the BTU task; the opens, closes and registrations run on the
// services' threads. One lock guards the connection blocks, the notification slots and the
// engine's state; it is never held across a wait. Client handlers run with it held and may call
// back into the engine.
#pragma once

#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"

constexpr int BTAPP_GATTC_PROFILE_MAX_CLCB = 20;
constexpr int BTAPP_GATTC_NOTIFY_SLOTS = 9;
constexpr UINT16 BTAPP_GATTC_PROFILE_APP_UUID = 0x9999;
constexpr UINT32 BTAPP_GATTC_ANCS_ATTEMPT_MS = 5000;
constexpr int BTAPP_GATTC_ANCS_ATTEMPTS = 4;
constexpr UINT32 BTAPP_GATTC_BS_OPEN_MS = 3000;
constexpr UINT32 BTAPP_GATTC_CANCEL_WAIT_MS = 500;
constexpr UINT32 BTAPP_GATTC_WAIT_STEP_MS = 100;
constexpr INT32 BTAPP_GATTC_OPEN_PENDING = -1;

// Profile events to the service callback.
constexpr UINT8 BTAPP_GATTC_PROFILE_ANCS_OPEN_EVT = 2;
constexpr UINT8 BTAPP_GATTC_PROFILE_ANCS_CLOSE_EVT = 5;
constexpr UINT8 BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT = 6;
constexpr UINT8 BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT = 9;
constexpr UINT8 BTAPP_GATTC_PROFILE_MTU_EVT = 17;
constexpr UINT8 BTAPP_GATTC_PROFILE_ANCS_OPEN_FAIL_EVT = 102;
constexpr UINT8 BTAPP_GATTC_PROFILE_WRITE_FAIL_133_EVT = 133;

#pragma pack(push, 1)
struct tBTAPP_GATTC_PROFILE_EVT_REC {
  UINT16 data_len;  // 1
  UINT8 event;
};
#pragma pack(pop)
static_assert(sizeof(tBTA_GATT_SRVC_ID) == 28);
static_assert(sizeof(tBTA_GATT_ID) == 24);

// The services the engine routes; each has a record in every connection block.
enum tBTAPP_GATTC_SVC : UINT8 {
  BTAPP_GATTC_SVC_IMMEDIATE_ALERT,
  BTAPP_GATTC_SVC_LINK_LOSS,
  BTAPP_GATTC_SVC_TX_POWER,
  BTAPP_GATTC_SVC_GLUCOSE,
  BTAPP_GATTC_SVC_RSC,
  BTAPP_GATTC_SVC_CSC,
  BTAPP_GATTC_SVC_CP,
  BTAPP_GATTC_SVC_ANCS,
  BTAPP_GATTC_SVC_RUXS,
  BTAPP_GATTC_SVC_VRBS,       // first-generation base station
  BTAPP_GATTC_SVC_VRBS_FOTA,  // its firmware update
  BTAPP_GATTC_SVC_BSV2,       // second-generation base station
  BTAPP_GATTC_SVC_BSV2_FOTA,  // its DFU
  BTAPP_GATTC_SVC_COUNT,
};

// Characteristics the engine itself tells apart within a record (the clients fill the ones of
// theirs; see the routing rules in btapp_gattc_profile.cpp).
constexpr int BTAPP_GATTC_SVC_CHARS = 4;
// Immediate alert, link loss: 0 alert level. Tx power: 0 power level. Glucose: 0 control point,
// 1 measurement, 2 context, 3 feature. BSV2: 0 channel control point, 1 power control point.
// BSV2 DFU: 0 DFU control point, 1 DFU data, 2 bootloader control point.
struct tBTAPP_GATTC_SVC_REC {
  tBTA_GATT_SRVC_ID srvc_id;  // zero until the service is found: matches nothing real
  tBTA_GATTC_CHAR_ID chars[BTAPP_GATTC_SVC_CHARS];
  UINT8 props[BTAPP_GATTC_SVC_CHARS];
  BOOLEAN found;
  void* p_client;  // the client's own record, its to keep
};

struct tBTUI_REM_DEVICE;
struct tBTAPP_GATTC_PROFILE_CLCB {
  UINT16 conn_id;
  UINT8 in_use;
  UINT8 connected;
  BD_ADDR bd_addr;
  UINT32 services;
  UINT8 search_step;
  tBTUI_REM_DEVICE* p_device;
  UINT8 ll_alert_level;  // the peer's Link Loss level, last written or read
  INT8 tx_power;         // the peer's TX power level, last read or notified (dBm)
  UINT8 ia_alert_level;  // the last Immediate Alert level written to the peer
  UINT16 tx_notify;      // the TX power notification state written to the peer (0 off, 1 on)
  tBTAPP_GATTC_SVC_REC svc[BTAPP_GATTC_SVC_COUNT];
};

// Service bits of tBTAPP_GATTC_PROFILE_CLCB::services.
constexpr UINT32 BTAPP_GATTC_BIT_GATT = 0x00000002;
constexpr UINT32 BTAPP_GATTC_BIT_RUXS = 0x00100000;

// What a per-service client registers: every handler may stay null. The clcb and its record are
// the engine's; handlers run on the BTU task with the engine's lock held.
struct tBTAPP_GATTC_CLIENT {
  void (*init)();
  void (*char_explore)(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_SRVC_RES* p_res);
  void (*read_cmpl)(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
  void (*read_fail)(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
  // Writes: the service's own completion; `write_char` picks by characteristic (BSV2, DFU).
  void (*write_cmpl)(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
  void (*write_fail)(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
  void (*write_char[BTAPP_GATTC_SVC_CHARS])(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
  void (*read_char[BTAPP_GATTC_SVC_CHARS])(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
  void (*notify)(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify);
  void (*notify_char[BTAPP_GATTC_SVC_CHARS])(const tBTA_GATTC_NOTIFY* p_notify);
  void (*close)(const BD_ADDR peer);
  // A link opened (its block just made, the search started).
  void (*open)(tBTAPP_GATTC_PROFILE_CLCB* p_clcb);
};
// Replaces the row's handlers (null: inert again). A one-byte TX power level read or notified is
// stored in the block first and then handed to the Tx Power row's `read_cmpl` or `notify`.
void btapp_gattc_profile_register_client(tBTAPP_GATTC_SVC svc, const tBTAPP_GATTC_CLIENT* p_client);

// The routing keys of a service UUID.
UINT16 btapp_gattc_profile_key16(const tBT_UUID& uuid);
UINT32 btapp_gattc_profile_key32(const tBT_UUID& uuid);
constexpr UINT32 BTAPP_GATTC_RUXS_KEY32 = 0x122D0000;

// What the engine asks of the stack; the defaults are BTA's. Tests put recorders here.
struct tBTAPP_GATTC_PROFILE_CALLS {
  void (*app_register)(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK* p_cback);
  void (*app_deregister)(UINT8 client_if);
  void (*open)(UINT8 client_if, const BD_ADDR bda, BOOLEAN is_direct, UINT8 transport);
  void (*cancel_open)(UINT8 client_if, const BD_ADDR bda, BOOLEAN is_direct);
  void (*close)(UINT16 conn_id);
  void (*search)(UINT16 conn_id, const tBT_UUID* p_uuid);
  void (*refresh)(const BD_ADDR bda);
  tBTA_GATT_STATUS (*get_first_char)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*register_notif)(UINT8 client_if, const BD_ADDR bda, const tBTA_GATTC_CHAR_ID* p_char_id);
  tBTA_GATT_STATUS (*deregister_notif)(UINT8 client_if, const BD_ADDR bda, const tBTA_GATTC_CHAR_ID* p_char_id);
  void (*send_ind_confirm)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
  void (*set_encryption)(const BD_ADDR bda, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act);
  void (*bond)(const BD_ADDR bda, UINT8 transport);
};
extern tBTAPP_GATTC_PROFILE_CALLS btapp_gattc_profile_calls;
void btapp_gattc_profile_reset_calls();

typedef void(tBTAPP_GATTC_PROFILE_EVT_CBACK)(const tBTAPP_GATTC_PROFILE_EVT_REC* p_rec);
typedef void(tBTAPP_GATTC_PROFILE_DATA_CBACK)(tBTA_GATTC* p_data);
typedef void(tBTAPP_GATTC_PROFILE_CMPL_CBACK)(void);
typedef void(tBTAPP_GATTC_PROFILE_OPEN_CBACK)(UINT16 mtu);
// How the end of the ANCS walk reports an encryption's outcome (the device manager's
// authentication-complete event): success TRUE for result 0.
typedef void(tBTAPP_GATTC_AUTH_REPORT)(const BD_ADDR peer, BOOLEAN success);

// ----- Lifecycle and registration ------------------------------------------------------------------
void btapp_gattc_profile_init();
void btapp_gattc_profile_disable();
void btapp_gattc_profile_register_eventcb(tBTAPP_GATTC_PROFILE_EVT_CBACK* p_cback);
void btapp_gattc_profile_register_search_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p_cback);
void btapp_gattc_profile_register_search_cmpl_cb(tBTAPP_GATTC_PROFILE_CMPL_CBACK* p_cback);
void btapp_gattc_profile_register_open_cb(tBTAPP_GATTC_PROFILE_OPEN_CBACK* p_cback);
void btapp_gattc_profile_register_write_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p_cback);
void btapp_gattc_profile_register_read_res_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p_cback);
void btapp_gattc_profile_register_notify_cb(tBTAPP_GATTC_PROFILE_DATA_CBACK* p_cback);
void btapp_gattc_profile_register_auth_report(tBTAPP_GATTC_AUTH_REPORT* p_report);

// ----- Connecting (LE) -----------------------------------------------------------------------------
void btapp_gattc_profile_connect(const BD_ADDR bd_addr, BOOLEAN is_direct);
// Blocking; the outcome only as profile event 2 or 102.
void btapp_gattc_profile_connect_ancs(const BD_ADDR bd_addr, BOOLEAN is_direct);
INT32 btapp_gattc_profile_connect_ext_no_clear_with_timeout(const BD_ADDR bd_addr, BOOLEAN is_direct,
                                                            UINT32 timeout_ms);
INT32 btapp_gattc_profile_connect_ext_no_clear(const BD_ADDR bd_addr, BOOLEAN is_direct);
INT32 btapp_gattc_profile_connect_ext(const BD_ADDR bd_addr, BOOLEAN is_direct, UINT32 timeout_ms,
                                      UINT8* p_client_if);
INT32 btapp_gattc_profile_wait_open(UINT32 max_ms);

// ----- Links and look-ups --------------------------------------------------------------------------
void btapp_gattc_profile_disconnect(const BD_ADDR bd_addr);
void btapp_gattc_profile_disconnect_ancs();
// The block in use; the pointer is valid only while no close can run (on the BTU task).
tBTAPP_GATTC_PROFILE_CLCB* btapp_gattc_profile_find_clcb_by_bda(const BD_ADDR bd_addr);
tBTAPP_GATTC_PROFILE_CLCB* btapp_gattc_profile_find_clcb_by_conn_id(UINT16 conn_id);
BOOLEAN btapp_gattc_profile_query_clcb_by_bda(const BD_ADDR bd_addr);
// A copy of connection record `index` (0 to 19); FALSE when it is out of range or not in use.
BOOLEAN btapp_gattc_profile_get_clcb(int index, tBTAPP_GATTC_PROFILE_CLCB* p_out);
BOOLEAN btapp_gattc_profile_conn_id_to_bda(UINT16 conn_id, BD_ADDR bd_addr);
void btapp_gattc_profile_discover_service(const BD_ADDR bd_addr, UINT16 uuid16);
BOOLEAN btapp_gattc_profile_register_notif(const BD_ADDR bd_addr, const tBTA_GATTC_CHAR_ID* p_char_id,
                                           BOOLEAN reg);
void btapp_gattc_send_confirm(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
void btapp_gattc_profile_remove_bg_dev(const BD_ADDR bd_addr);
void btapp_gattc_profile_force_bond();

// The stack's callback, and the ANCS walk's encryption callback.
void btapp_gattc_profile_cback(UINT8 event, tBTA_GATTC* p_data);
void btapp_gattc_ancs_enc_cback(const BD_ADDR peer, UINT8 transport, UINT8 result);

// ----- State, for the services and tests ----------------------------------------------------------
struct tBTAPP_GATTC_PROFILE_STATE {
  UINT8 registered;
  UINT8 client_if;
  UINT8 users;
  BD_ADDR ancs_target;
  BD_ADDR bs_target;
  UINT8 isServiceRefresh;
  INT32 open_status;
  UINT8 ancs_open;
  UINT8 force_bond;
  UINT8 notify_slots_used;
};
tBTAPP_GATTC_PROFILE_STATE btapp_gattc_profile_state();
// Set by the first-generation base-station disconnect: from then on its opens refresh too.
void btapp_gattc_profile_set_service_refresh();
// Clears everything and closes the events (between tests; the stack is not told).
void btapp_gattc_profile_reset();

