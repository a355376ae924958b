// What the AV source calls below it, through one table so that a test can play the lower layers.
#include "bta/av/bta_av_int.h"
#include "stack/avct/avct_api.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_multiav.h"

// Calls made through this table need its entries filled, which lower_init does at start-up.
tBTA_AV_LOWER bta_av_lower;

// The functions are matched to the members of tBTA_AV_LOWER by position, so both orders must
// change together; the compiler would not notice two swapped neighbours with the same signature.
// Calling this again puts the real functions back after a test has replaced some.
void bta_av_lower_reset(void) {
  bta_av_lower = {
      AVDT_Register,        AVDT_Deregister,        AVDT_CreateStream,     AVDT_RemoveStream,
      AVDT_DiscoverReq,     AVDT_GetCapReq,         AVDT_GetAllCapReq,     AVDT_OpenReq,
      AVDT_ConfigRsp,       AVDT_StartReq,          AVDT_SuspendReq,       AVDT_CloseReq,
      AVDT_ReconfigReq,     AVDT_SecurityReq,       AVDT_SecurityRsp,      AVDT_WriteReqOpt,
      AVDT_ConnectReq,      AVDT_DisconnectReq,     AVDT_GetL2CapChannel,  AVDT_SecuritySetScms,
      AVDT_UpdateStream,    AVDT_WriteMultiAv,      AVCT_Register,         AVCT_Deregister,
      AVRC_Open,            AVRC_Close,             AVRC_OpenBrowse,       AVRC_MsgReq,
      AVRC_PassCmd,         AVRC_PassRsp,           AVRC_VendorCmd,        AVRC_VendorRsp,
      AVRC_AddRecord,       AVRC_FindService,       A2D_AddRecord,         A2D_FindService,
      SDP_CreateRecord,     SDP_DeleteRecord,       SDP_AddAttribute,      L2CA_SetAclPriority,
      L2CA_MultiAvCid,      L2CA_SetTxPriority,     L2CA_SetChnlFlushability, L2CA_FlushChannel,
      L2CA_SetDesireRole,   L2CA_SetFlushTimeout,   BTM_SwitchRole,        BTM_GetRole,
      BTM_ReadRemoteFeatures, BTM_ReadZivaFeatures, BTM_IpcSend,           BTM_SyncStack,
      BTM_SyncBtaRsp,
  };
}

namespace {
// Its constructor runs during static initialisation. A static constructor in another source file
// may run earlier and would find null entries.
struct LowerInit {
  LowerInit() { bta_av_lower_reset(); }
} lower_init;
}  // namespace
