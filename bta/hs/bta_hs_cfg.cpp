// The hands-free unit's configuration and the defaults of its calls below.
#include "bta/dm/bta_dm_core.h"
#include "bta/hs/bta_hs_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_sec.h"

namespace {

const tBTA_HS_CFG kHsCfg = {
    0x038F,  // SCO packet types
    1,       // HF indicator value
    "1",     // supported HF indicators
};

// The reason of the last ACL disconnection as the security manager keeps it (L2CAP stores it
// there when a link goes).
UINT8 last_disc_reason(void) { return btm_acl_seams.btm_acl_disc_reason(); }

struct LowerInit {
  LowerInit() { bta_hs_lower_reset(); }
} lower_init;

}  // namespace

const tBTA_HS_CFG* p_bta_hs_cfg = &kHsCfg;
tBTA_HS_LOWER bta_hs_lower;

void bta_hs_lower_reset(void) {
  bta_hs_lower = {
      SDP_InitDiscoveryDb,     SDP_ServiceSearchAttributeRequest, SDP_FindServiceInDb,
      SDP_FindProtocolListElemInRec, SDP_FindAttributeInRec,     SDP_FindProfileVersionInRec,
      RFCOMM_CreateConnection, RFCOMM_RemoveConnection,           RFCOMM_RemoveServer,
      PORT_SetEventMask,       PORT_SetEventCallback,             PORT_CheckConnection,
      PORT_ReadData,           PORT_WriteData,                    BTM_SetSecurityLevel,
      last_disc_reason,        bta_dm_pm_restart_timer,      BTM_CreateSco,
      BTM_RemoveSco,           BTM_SetEScoMode,                   BTM_RegForEScoEvts,
      BTM_EScoConnRsp,         BTM_ReadScoBdAddr,                 BTM_ConfigScoPath,
      BTM_SetWBSCodec,         BTM_WriteVoiceSettings,            BTM_WriteScoData,
      BTM_ReadLocalVersion,    BTM_ReadLocalSupportedCommands,
  };
}
