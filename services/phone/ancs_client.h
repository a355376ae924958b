// The notification client: the phone's notification service over the LE link the GATT client
// profile engine opened. It finds the service's three characteristics, subscribes to the
// notification and data sources, keeps the notification UIDs the phone announces in a FIFO, asks
// for each one's attributes and its app's display name on the control point, reassembles the
// answers from the data source and hands each complete record to the registered info callback.
//
// Threads: the BTU task (explore, write completions, notifications and the reassembly), the
// client's event thread (requests and reports) and its timer (which only wakes the event thread),
// and the service threads (configure, connect, disconnect). The queue and the reassembly state are
// under one lock, which is never held across a call out of the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"

// The service and its characteristics, as on the air (least significant byte first).
extern const UINT8 kAncsServiceUuid[16];
extern const UINT8 kAncsControlPointUuid[16];
extern const UINT8 kAncsNotificationSourceUuid[16];
extern const UINT8 kAncsDataSourceUuid[16];

// Characteristic slots of the notification service's record in the engine's connection block.
constexpr int ANCS_CHAR_CP = 0;
constexpr int ANCS_CHAR_NS = 1;
constexpr int ANCS_CHAR_DS = 2;

// btapp_ancs_cfg types.
constexpr int ANCS_CFG_NOTIFICATION_SOURCE = 1;
constexpr int ANCS_CFG_DATA_SOURCE = 2;

// The dequeue timer: first after 5 s, then every 2 s; the pause after each request.
constexpr uint32_t kAncsFirstDequeueMs = 5000;
constexpr uint32_t kAncsDequeuePeriodMs = 2000;
constexpr uint32_t kAncsRequestPauseMs = 1000;

// ----- Reassembly ----------------------------------------------------------------------------------

constexpr size_t ANCS_RECORD_DATA = 400;  // both replies with the second's length
constexpr size_t ANCS_CHUNK = 20;
constexpr size_t ANCS_APP_ID_MAX = 52;         // what the notification reply may name
constexpr size_t ANCS_APP_ID_REPLY_MAX = 35;   // what the app reply may carry

enum tANCS_STATUS : UINT8 {
  ANCS_ST_IDLE = 0,
  ANCS_ST_NTF_WRITING = 1,
  ANCS_ST_NTF_SENT = 2,
  ANCS_ST_NTF_RECEIVING = 3,
  ANCS_ST_NTF_DONE = 4,
  ANCS_ST_APP_SENT = 5,
  ANCS_ST_APP_RECEIVING = 6,
  ANCS_ST_DONE = 7,
  ANCS_ST_ERROR = 8,
};

// The state of one exchange. record[0..1] holds N, then the N bytes of the notification reply, two
// bytes for M, the M bytes of the app reply.
struct tANCS_INFO {
  UINT32 uid = 0;
  UINT8 record[2 + ANCS_RECORD_DATA] = {};
  UINT16 app_id_len = 0;
  char app_id[ANCS_APP_ID_MAX + 1] = {};
  bool app_id_captured = false;
  size_t ntf_received = 0;
  size_t app_received = 0;
  size_t ntf_chunks = 0;
  size_t app_chunks = 0;
  size_t app_start = 0;      // index in record of the app reply's first byte
  size_t app_name_end = 0;   // app bytes up to the display name's end; 0 while unknown
  UINT8 status = ANCS_ST_IDLE;
};

// What the data source's value asks of the caller once it was taken in.
enum class tANCS_STEP { kNothing, kRequestApp, kReport };
// One data-source value into the exchange (statuses 2/3 and 5/6; others ignore it). On kReport
// `report` holds the record (N, the reply, M, the app reply) and the status is back to 0.
tANCS_STEP ancs_take_data_source(tANCS_INFO& info, const UINT8* value, size_t len, std::vector<UINT8>* report);
// The control-point requests.
std::vector<UINT8> ancs_ntf_request(UINT32 uid);
std::vector<UINT8> ancs_app_request(const tANCS_INFO& info);
// The notification-source record's UID when it is to be queued, false otherwise (too short, count
// 0, another event or category).
bool ancs_ntf_source_uid(const UINT8* value, size_t len, UINT32* uid);

// ----- The client ----------------------------------------------------------------------------------

typedef void(tANCS_INFO_CBACK)(const UINT8* p_record, size_t len);

// What the client asks of the stack and the engine; the defaults are BTA's and the engine's.
struct tANCS_CLIENT_CALLS {
  tBTA_GATT_STATUS (*get_first_char)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*get_first_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, const tBT_UUID* p_cond,
                                      tBTA_GATTC_CHAR_DESCR_ID* p_result);
  void (*write_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_id, UINT8 write_type,
                      const tBTA_GATT_UNFMT* p_data, UINT8 auth_req);
  void (*write_value)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_id, UINT8 write_type, UINT16 len,
                      const UINT8* p_value, UINT8 auth_req);
  // The peer's connection id and notification-service record; false when it has no link.
  bool (*find_peer)(const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec);
  BOOLEAN (*register_notif)(const BD_ADDR bda, const tBTA_GATTC_CHAR_ID* p_char_id, BOOLEAN reg);
  void (*disconnect)(const BD_ADDR bda);
};
extern tANCS_CLIENT_CALLS ancs_client_calls;
void ancs_client_reset_calls();

// Registers the client's handlers with the profile engine.
void btapp_ancs_client_init();
// The engine's handlers (also for tests).
void btapp_ancs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res);
void btapp_ancs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
BOOLEAN btapp_ancs_process_char_indicate(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify);
void btapp_ancs_release_notificationUID_queue();
BOOLEAN btapp_ancs_check_service_uuid(const tBTAPP_GATTC_SVC_REC* p_rec);

void btapp_ancs_connect(const BD_ADDR bda, BOOLEAN is_direct);
void btapp_ancs_disconnect(const BD_ADDR bda);
BOOLEAN btapp_ancs_check_status(const BD_ADDR bda);
void btapp_ancs_cfg(const BD_ADDR bda, int type);
void btapp_ancs_info_register(tANCS_INFO_CBACK* p_cback);

// For tests and the stop: the queue, the exchange, and the end of the client's threads (which
// then start again with the next subscription).
std::vector<UINT32> ancs_queue_snapshot();
tANCS_INFO ancs_info_snapshot();
bool ancs_threads_running();
void ancs_client_stop();
void ancs_client_reset();
