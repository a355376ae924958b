// The defaults of the DM's calls below and of the application's DM call-outs.
#include "bta/dm/bta_dm_disc.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/gatt/gatt_api.h"
#include "stack/sdp/sdp_api.h"

tBTA_DM_BTM bta_dm_btm;
tBTA_DM_CO bta_dm_co;

namespace {

// FALSE makes pm_ssr pass over the service; the same answer below makes pm_cback leave the
// supervision timeout alone.
BOOLEAN hh_unknown_ssr(const BD_ADDR, UINT16*, UINT16*) { return FALSE; }
BOOLEAN hh_unknown_lsto(const BD_ADDR, UINT16*) { return FALSE; }
// The reason of the last disconnection, as the security manager keeps it.
UINT8 last_disc_reason(void) { return btm_acl_seams.btm_acl_disc_reason(); }

// Leaves the proposed values untouched, so the caller's defaults stand.
void co_io_req(const BD_ADDR, UINT8*, UINT8*, UINT8*, BOOLEAN) {}
void co_io_rsp(const BD_ADDR, UINT8, UINT8, UINT8) {}
void co_lk_upgrade(const BD_ADDR, BOOLEAN*) {}
void co_loc_oob(BOOLEAN, const BT_OCTET16, const BT_OCTET16) {}
void co_ble_io_req(const BD_ADDR, UINT8*, UINT8*, UINT8*, UINT8*, UINT8*, UINT8*) {}
// An empty mask says that no local keys are stored.
void co_ble_load_local_keys(UINT8* p_key_mask, BT_OCTET16, tBTM_BLE_LOCAL_ID_KEYS*) { *p_key_mask = 0; }
BOOLEAN co_rmt_oob(const BD_ADDR) { return TRUE; }

// Must stay below the two tables: objects of one file are initialised in order, and this one
// writes to them.
struct LowerInit {
  LowerInit() { bta_dm_lower_reset(); }
} lower_init;

}  // namespace

void bta_dm_lower_reset(void) {
  // Filled by position, so the order must follow the fields of tBTA_DM_BTM. Two swapped functions
  // of the same signature would still compile.
  bta_dm_btm = {
      BTM_SetDeviceClass, BTM_SecRegister, BTM_SetDefaultLinkSuperTout, BTM_WritePageTimeout,
      BTM_SetDefaultLinkPolicy, BTM_AclRegisterForChanges, BTM_ReadLocalDeviceAddr, BTM_BleLoadLocalKeys,
      VOR_ExtCreateRecord, BTM_SetLocalDeviceName, BTM_SetDiscoverability, BTM_SetConnectability,
      BTM_SetPairableMode, BTM_SetScanConfig, BTM_BuildAndSetAfhChannelClass, BTM_ReadRSSI, BTM_ReadLinkQuality,
      BTM_VendorSpecificCommand, BTM_WriteInquiryTxPower, BTM_EnableTestMode, BTM_DeviceReset,
      BTM_SetLocalDeviceAddr, BTM_GetNumAclLinks, btm_remove_acl, last_disc_reason,
      BTM_ReadLocalFeatures, BTM_ReadRemoteFeatures, BTM_ReadLocalVersion,
      BTM_ReadDevInfo, BTM_SecReadDevName, BTM_ReadRemoteDeviceName, BTM_SecAddDevice, BTM_SecAddBleDevice,
      BTM_SecAddBleKey, BTM_SecBond, BTM_SecBondByTransport, BTM_SecBondCancel, BTM_ReadTrustedMask,
      BTM_PINCodeReply, BTM_DeviceAuthorized, BTM_ConfirmReqReply, BTM_PasskeyReqReply, BTM_ReadLocalOobData,
      BTM_IoCapRsp, BTM_RemoteOobDataReply, BTM_BlePasskeyReply, BTM_BleConfirmReply, BTM_SecurityGrant,
      GATT_ConfigServiceChangeCCC,
      BTM_PmRegister, BTM_SetPowerMode, BTM_SetSsrParams, BTM_SetLinkPolicy, BTM_SetLinkSuperTout,
      hh_unknown_ssr, hh_unknown_lsto, bta_dm_set_eir,
  };
  bta_dm_co = {co_io_req, co_io_rsp, co_lk_upgrade, co_loc_oob, co_ble_io_req, co_ble_load_local_keys, co_rmt_oob};
}
