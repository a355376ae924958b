// The defaults of the calls the DM's search, links and EIR make below it.
#include "bta/dm/bta_dm_disc.h"
#include "bta/sys/bta_lower.h"
#include "stack/l2cap/l2c_api.h"

tBTA_DM_DISC_LOWER bta_dm_disc_lower;

namespace {

// No GATT client in this tree yet: the DM's registration is refused, the rest does nothing.
void gattc_app_register(const tBT_UUID*, tBTA_DM_GATTC_REG_CBACK* p_cback) {
  constexpr UINT8 kGattError = 0x85;
  if (p_cback != nullptr) p_cback(BTA_DM_GATT_NO_CLIENT, kGattError);
}
void gattc_cancel_open(UINT8, const BD_ADDR, BOOLEAN) {}
void gattc_refresh(const BD_ADDR) {}
void gattc_close(UINT16) {}
void gap_read_pref_conn_params(const BD_ADDR) {}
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
      gattc_app_register, gattc_cancel_open, gattc_refresh, gattc_close, gap_read_pref_conn_params,
      BTM_SwitchRole, L2CA_SetDesireRole, BTM_SetEncryption, sec_delete_device,
      BTM_RegisterCoexCback, BTM_SetAfhChannelClass, BTM_SetBleChannelClass, BTM_SetMwsChannParam,
      BTM_SetExtFrameConfig, BTM_SetMwsSignaling, BTM_SetMwsTransportLayer, BTM_SetMwsScanFrequencyTable,
      BTM_SetMwsPatternConfiguration, BTM_GetMwsTransportLayerConfiguration,
      BTM_ReadLocalDeviceName, BTM_WriteEIR,
  };
}
