// The GATT client of a second-generation base station, on the shared GATT client engine: the
// station's own service (routing key 0xD124) with its channel and power control points, and the
// DFU service 0xFE59 with the DFU control point, the DFU data point and the bootloader control
// point. The explore functions find those characteristics and their descriptors and report what
// they found through four registered callbacks; the read and the writes block the calling thread
// until the completion the engine routes here sets their event, or their time-out.
//
// Threads: the explore, completion and notification handlers run on the BTU task with the
// engine's lock held and only store a result and set an event. The read and writes run on the
// BLE task thread, one of each kind at a time (the results are process-wide).
#pragma once

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"

constexpr int BSV2_VALUE_LEN = 20;
constexpr int BSV2_DFU_COMMAND_LEN = 20;
constexpr UINT32 BSV2_READ_WAIT_MS = 3500;
constexpr UINT32 BSV2_WRITE_WAIT_MS = 5000;

constexpr UINT16 BSV2_CCCD_UUID = 0x2902;
constexpr UINT16 BSV2_USER_DESCR_UUID = 0x2901;
constexpr UINT16 BSV2_DFU_SERVICE_UUID = 0xFE59;

// The characteristics' 128-bit UUIDs, least significant byte first as tBT_UUID holds them.
extern const UINT8 BSV2_CHANNEL_CP_UUID[16];  // 00001524-1212-efde-1523-785feabcd124
extern const UINT8 BSV2_POWER_CP_UUID[16];    // 00001525-1212-efde-1523-785feabcd124
extern const UINT8 BSV2_DFU_CONTROL_UUID[16];  // 8ec90001-f315-4f60-9fb8-838830daea50
extern const UINT8 BSV2_DFU_DATA_UUID[16];     // 8ec90002-...
extern const UINT8 BSV2_BOOT_CONTROL_UUID[16];  // 8ec90003-...

typedef void(tBSV2_EXPLORE_CB)(UINT8 result);

// What the client asks of the stack and the engine; the defaults are theirs. Tests put a
// recording station here.
struct tBSV2_CLIENT_CALLS {
  BOOLEAN (*acl_up)(const BD_ADDR bd_addr);  // the LE ACL
  // The engine's connection id of the address; FALSE when it has no link record for it.
  BOOLEAN (*conn_id)(const BD_ADDR bd_addr, UINT16* p_conn_id);
  // The characteristic the engine's record of the address holds in slot `slot` of service `svc`.
  BOOLEAN (*find_char)(const BD_ADDR bd_addr, tBTAPP_GATTC_SVC svc, int slot, tBTA_GATTC_CHAR_ID* p_char_id);
  tBTA_GATT_STATUS (*get_first_char)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*get_next_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_start, const tBT_UUID* p_cond,
                                    tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*get_first_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, const tBT_UUID* p_cond,
                                      tBTA_GATTC_CHAR_DESCR_ID* p_result);
  tBTA_GATT_STATUS (*get_next_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_start, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_DESCR_ID* p_result);
  void (*read)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
  // With response.
  void (*write)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 len, const UINT8* p_value);
  void (*write_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT16 len, const UINT8* p_value);
  void (*register_notif)(const BD_ADDR bd_addr, const tBTA_GATTC_CHAR_ID* p_char_id);
};
extern tBSV2_CLIENT_CALLS bsv2_client_calls;
void bsv2_client_reset_calls();
// Clears the results, the found characteristics and the callbacks and closes the events.
void bsv2_client_reset();

// ----- The client ------------------------------------------------------------------------------
void btapp_bsv2_init();
void btapp_bsv2_fota_init();
void btapp_bsv2_register_control_explore_cb(tBSV2_EXPLORE_CB* p_cb);
void btapp_bsv2_register_boot_explore_cb(tBSV2_EXPLORE_CB* p_cb);
void btapp_bsv2_register_dfu_control_explore_cb(tBSV2_EXPLORE_CB* p_cb);
void btapp_bsv2_register_dfu_data_explore_cb(tBSV2_EXPLORE_CB* p_cb);
void btapp_bsv2_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res);
void btapp_bsv2_fota_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                                  const tBTA_GATTC_SRVC_RES* p_res);

// The bytes read (0..20), 0 on any failure; `out` holds BSV2_VALUE_LEN bytes.
UINT16 btapp_bsv2_read_channel(const BD_ADDR bd_addr, UINT8* out);
// 1 when the station confirmed the write. The control points take 1 byte, the DFU control point 20.
UINT8 btapp_bsv2_write_channel_point(const BD_ADDR bd_addr, const UINT8* data);
UINT8 btapp_bsv2_write_power_point(const BD_ADDR bd_addr, const UINT8* data);
UINT8 btapp_bsv2_write_dfu_control_point(const BD_ADDR bd_addr, const UINT8* data);
UINT8 btapp_bsv2_fota_set_dfu_descriptor(const BD_ADDR bd_addr, UINT16 value);

// Completions and notifications, from the engine.
void btapp_bsv2_read_channel_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
void btapp_bsv2_write_channel_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_bsv2_write_power_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_bsv2_fota_write_boot_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_bsv2_fota_write_dfu_control_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_bsv2_fota_write_dfu_data_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_bsv2_fota_process_boot_notify(const tBTA_GATTC_NOTIFY* p_notify);
void btapp_bsv2_fota_process_dfu_notify(const tBTA_GATTC_NOTIFY* p_notify);

// The engine's client rows of the two services.
const tBTAPP_GATTC_CLIENT* btapp_bsv2_client();
const tBTAPP_GATTC_CLIENT* btapp_bsv2_fota_client();
