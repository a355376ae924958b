// What the BTA framework calls in the device manager and SDP below it. The defaults are the
// stack's own functions; a test puts recording fakes in their place and bta_lower_reset() puts
// the defaults back.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_api.h"
#include "stack/sdp/sdp_api.h"

struct tBTA_LOWER {
  tBTM_DEV_STATUS_CB* (*BTM_RegisterForDeviceStatusNotif)(tBTM_DEV_STATUS_CB* p_cb);
  BOOLEAN (*BTM_IsDeviceUp)(void);
  UINT8 (*BTM_GetNumScoLinks)(void);
  // Transport 1 BR/EDR, 2 LE.
  BOOLEAN (*BTM_IsAclConnectionUp)(const BD_ADDR peer, UINT8 transport);
  // 0 and the role when a BR/EDR link exists, else 7 with role 255.
  UINT8 (*BTM_GetRole)(const BD_ADDR peer, UINT8* p_role);
  BOOLEAN (*BTM_SecDeleteDevice)(const BD_ADDR peer);
  UINT16 (*SDP_SetLocalDiRecord)(const tSDP_DI_RECORD* p_record, UINT32* p_handle);
  UINT16 (*SDP_GetLocalDiRecord)(tSDP_DI_GET_RECORD* p_record, UINT32* p_handle);
  UINT16 (*SDP_GetDiRecord)(UINT8 index, tSDP_DI_GET_RECORD* p_record, tSDP_DISCOVERY_DB* p_db);
};

extern tBTA_LOWER bta_lower;
void bta_lower_reset(void);

constexpr UINT8 BTA_TRANSPORT_BR_EDR = 1;
constexpr UINT8 BTA_TRANSPORT_LE = 2;
