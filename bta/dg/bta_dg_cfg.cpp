// The data gateway's per-service tables and the defaults of its calls below.
#include "bta/dg/bta_dg_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/rfcomm/dun_api.h"

namespace {

// The MTU asked of the port, per service.
const tBTA_DG_CFG kDgCfg = {{330, 330, 112, 330}};

struct LowerInit {
  LowerInit() { bta_dg_lower_reset(); }
} lower_init;

}  // namespace

const tBTA_DG_CFG* p_bta_dg_cfg = &kDgCfg;
// Serial port, dial-up networking, fax, LAN access.
const UINT16 bta_dg_svc_uuid[BTA_DG_NUM_SERVICES] = {0x1101, 0x1103, 0x1111, 0x1102};
const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES] = {1, 3, 9, 1};

tBTA_DG_LOWER bta_dg_lower;

void bta_dg_lower_reset(void) {
  bta_dg_lower = {
      DUN_AddRecord,          DUN_Listen,           DUN_Connect,
      DUN_Close,              DUN_Shutdown,         SDP_CreateRecord,
      SDP_DeleteRecord,       SDP_InitDiscoveryDb,  SDP_ServiceSearchAttributeRequest,
      SDP_FindServiceInDb,    SDP_FindProtocolListElemInRec, SDP_FindAttributeInRec,
      PORT_SetDataCallback,   PORT_SetEventMask,    PORT_SetEventCallback,
      PORT_Read,              PORT_Write,           PORT_ClearError,
      PORT_FlowControl,       PORT_Control,         PORT_GetModemStatus,
      PORT_GetQueueStatus,    PORT_CheckConnection, BTM_AllocateSCN,
      BTM_FreeSCN,            BTM_SecClrService,
  };
}
