// What the AV sink calls below it beyond the AV source's table (bta_av_lower): the calls only the
// sink makes, through one table so that a test can play them.
#pragma once

#include "base/bt_types.h"
#include "stack/vdp/vdp_api.h"

struct tBTA_AVK_LOWER {
  UINT16 (*AVDT_ReconfigRsp)(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
  UINT16 (*AVDT_DelayReport)(UINT8 handle, UINT8 seid, UINT16 delay);
  UINT8 (*VDP_AddRecord)(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                         UINT32 sdp_handle);
  UINT8 (*VDP_FindService)(UINT16 service_uuid, const BD_ADDR bd_addr, const tVDP_SDP_DB_PARAMS* p_db,
                           tVDP_FIND_CBACK* p_cback);
  BOOLEAN (*L2CA_SetAclPriorityExt)(const BD_ADDR bd_addr, UINT8 priority, UINT8 direction);
  UINT8 (*btm_get_acl_disc_reason_code)(void);
  BOOLEAN (*BTM_IsAclConnectionUp)(const BD_ADDR remote_bda, UINT8 transport);
};
extern tBTA_AVK_LOWER bta_avk_lower;
void bta_avk_lower_reset(void);
