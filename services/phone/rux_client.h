// The settings client: the companion's settings service on the phone, over the notification
// link the GATT client profile engine opened. One characteristic carries both ways: the service
// writes its version and local name to it, the phone notifies its settings as text. Every
// received value and every completed write on the characteristic goes to one registered
// callback as a record {16-bit length, bytes}; a completed write is the record {1, 9}.
//
// Threads: explore, completions and received values on the BTU task; configure, MTU and writes on
// the notification service's command thread.
#pragma once

#include <cstddef>

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"

// As on the air (least significant byte first).
extern const UINT8 kRuxsServiceUuid[16];
extern const UINT8 kRuxsSettingsUuid[16];

constexpr int RUXS_CHAR_SETTINGS = 0;
constexpr UINT8 RUXS_EVT_WRITE_DONE = 9;
// The record buffer: the length word and at most this many bytes of a value.
constexpr size_t RUXS_RECORD_SIZE = 256;
constexpr size_t RUXS_VALUE_MAX = 254;
constexpr size_t RUXS_WRITE_MAX = 255;

typedef void(tRUXS_INFO_CBACK)(const UINT8* p_record);

// What the client asks beyond the notification client's calls (which it shares): the peer's
// connection and settings record, and the MTU request.
struct tRUXS_CALLS {
  bool (*find_peer)(const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec);
  void (*configure_mtu)(UINT16 conn_id, UINT16 mtu);
};
extern tRUXS_CALLS ruxs_calls;
void ruxs_reset_calls();

// Registers the client's handlers with the profile engine.
void btapp_ruxs_client_init();
// The engine's handlers (also for tests).
void btapp_ruxs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res);
void btapp_ruxs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
BOOLEAN btapp_ruxs_process_char_indicate(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify);
BOOLEAN btapp_ruxs_check_service_uuid(const tBTAPP_GATTC_SVC_REC* p_rec);

void btapp_ruxs_config_mtu(const BD_ADDR bda, UINT16 mtu);
void btapp_ruxs_cfg(const BD_ADDR bda);
void btapp_ruxs_write_value(const BD_ADDR bda, const UINT8* p_value, size_t len);
void btapp_ruxs_info_register(tRUXS_INFO_CBACK* p_cback);
