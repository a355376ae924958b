// The audio gateway's configuration and the defaults of its calls below.
#include "bta/ag/bta_ag_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"

namespace {

// Filled by position, so the order must follow tBTA_AG_CFG. The first text is sent as it stands in
// answer to AT+CIND=?; call and callsetup must stay its first two entries, because the CIND result
// handler reads their values from the first two places.
const tBTA_AG_CFG kAgCfg = {
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
    "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
    "(1)",
    1,
    {{1, 1, 1}},
    5000,    // service-level connection time-out
    0x038F,  // SCO packet types
    "(0,1,1x,2,2x,3,4)",
    "(0,1,2,3,4)",
};

// Fills the call table during static initialisation, before main() runs, so the module does not
// call through null entries.
struct LowerInit {
  LowerInit() { bta_ag_lower_reset(); }
} lower_init;

}  // namespace

const tBTA_AG_CFG* p_bta_ag_cfg = &kAgCfg;
tBTA_AG_LOWER bta_ag_lower;

// Puts the real stack functions back after entries were replaced. The list is positional and must
// follow the member order of tBTA_AG_LOWER.
void bta_ag_lower_reset(void) {
  bta_ag_lower = {
      SDP_InitDiscoveryDb,     SDP_ServiceSearchAttributeRequest, SDP_CancelServiceSearch,
      SDP_FindServiceInDb,     SDP_FindProtocolListElemInRec,     SDP_FindAttributeInRec,
      SDP_FindProfileVersionInRec, RFCOMM_CreateConnection,       RFCOMM_RemoveConnection,
      RFCOMM_RemoveServer,     PORT_SetEventMask,                 PORT_SetEventCallback,
      PORT_CheckConnection,    PORT_ReadData,                     PORT_WriteData,
      PORT_IsOpening,          BTM_SetSecurityLevel,              BTM_SecClrService,
      BTM_CreateSco,           BTM_RemoveSco,                     BTM_SetEScoMode,
      BTM_RegForEScoEvts,      BTM_EScoConnRsp,                   BTM_ReadScoBdAddr,
      BTM_ConfigScoPath,       BTM_SetWBSCodec,                   BTM_WriteVoiceSettings,
      BTM_WriteScoData,        BTM_ReadLocalVersion,              BTM_ReadLocalSupportedCommands,
  };
}
