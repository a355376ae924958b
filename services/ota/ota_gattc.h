// The GATT client of a first-generation base station's upgrade service (service
// 9E5D1E47-5C13-43A0-8635-82AD38A1386F, routed by the engine on 0x386F): the control point
// (write with response, notify; its client configuration 0x2902) and the data characteristic
// (write with response). Each write waits up to 5000 ms for its result.
//
// Threads: the writes block the transfer's threads; the result handlers and hooks run on the BTU
// task. One lock guards the records and the waiting writes' results, never across a wait.
#pragma once

#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"

// The UUIDs, least significant byte first as the stack keeps them.
extern const UINT8 VRBS_FOTA_SERVICE_UUID128[16];
extern const UINT8 VRBS_FOTA_CONTROL_POINT_UUID128[16];
extern const UINT8 VRBS_FOTA_DATA_UUID128[16];

using tVRBS_FOTA_NOTIFY_CB = void (*)(UINT16 len, const UINT8* p_value);
using tVRBS_FOTA_WRITE_FAIL_CB = void (*)();
using tVRBS_FOTA_CLOSE_CB = void (*)(const BD_ADDR bd_addr);

void btapp_vrbs_fota_init();
void btapp_vrbs_fota_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                                  const tBTA_GATTC_SRVC_RES* p_res);
// True when the write was confirmed within 5000 ms.
bool btapp_vrbs_fota_set_descriptor(const BD_ADDR bd_addr, UINT16 value);
bool btapp_vrbs_fota_write_control_point(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len);
bool btapp_vrbs_fota_write_data(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len);
void btapp_vrbs_fota_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_vrbs_fota_write_fail_cb(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_vrbs_fota_notify(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify);
void btapp_vrbs_fota_close_cb(const BD_ADDR bd_addr);
void btapp_vrbs_fota_register_notify_cb(tVRBS_FOTA_NOTIFY_CB cb);
void btapp_vrbs_fota_register_write_fail_cb(tVRBS_FOTA_WRITE_FAIL_CB cb);
void btapp_vrbs_fota_register_close_cb(tVRBS_FOTA_CLOSE_CB cb);
// The address the transfer talks to.
void btapp_vrbs_fota_set_link_addr(const BD_ADDR bd_addr);
// Registers the client with the engine.
void btapp_vrbs_fota_register();
// Clears the records and hooks (tests).
void btapp_vrbs_fota_reset();
