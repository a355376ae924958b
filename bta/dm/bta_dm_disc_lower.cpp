// The defaults of the calls the DM's search, links and EIR make below it.
#include "bta/dm/bta_dm_disc.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_lower.h"
#include "stack/gap/gap_ble.h"
#include "stack/l2cap/l2c_api.h"

tBTA_DM_DISC_LOWER bta_dm_disc_lower;

namespace {

// GAP reads them over LE and hands them to BTM; a read that cannot start leaves the defaults.
void gap_read_pref_conn_params(const BD_ADDR peer) { GAP_BleReadPeerPrefConnParams(peer); }
// Through the framework's own entry, so that fakes of either see the call.
BOOLEAN sec_delete_device(const BD_ADDR peer) { return bta_lower.BTM_SecDeleteDevice(peer); }
BOOLEAN acl_up(const BD_ADDR peer, UINT8 transport) { return bta_lower.BTM_IsAclConnectionUp(peer, transport); }

struct LowerInit {
  LowerInit() { bta_dm_disc_lower_reset(); }
} lower_init;

}  // namespace

void bta_dm_disc_lower_reset(void) {
  bta_dm_disc_lower = {
      BTM_ClearInqDb, BTM_StartInquiry, BTM_CancelInquiry, BTM_IsInquiryActive, BTM_InqDbRead, BTM_InqDbFirst,
      BTM_InqDbNext, BTM_CancelRemoteDeviceName, BTM_SecAddRmtNameNotifyCallback,
      BTM_SecDeleteRmtNameNotifyCallback, BTM_HasInquiryEirService, acl_up,
      SDP_InitDiscoveryDb, SDP_ServiceSearchAttributeRequest, SDP_FindServiceInDb, SDP_FindAttributeInRec,
      SDP_FindServiceUUIDInRec, SDP_DiDiscover, SDP_GetNumDiRecords,
      BTA_GATTC_AppRegister, BTA_GATTC_Open, BTA_GATTC_ServiceSearchRequest, BTA_GATTC_CancelOpen, BTA_GATTC_Refresh, BTA_GATTC_Close, gap_read_pref_conn_params,
      BTM_SwitchRole, L2CA_SetDesireRole, BTM_SetEncryption, sec_delete_device,
      BTM_RegisterCoexCback, BTM_SetAfhChannelClass, BTM_SetBleChannelClass, BTM_SetMwsChannParam,
      BTM_SetExtFrameConfig, BTM_SetMwsSignaling, BTM_SetMwsTransportLayer, BTM_SetMwsScanFrequencyTable,
      BTM_SetMwsPatternConfiguration, BTM_GetMwsTransportLayerConfiguration,
      BTM_ReadLocalDeviceName, BTM_WriteEIR,
  };
}
