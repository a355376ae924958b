// The device manager's working parts: its control block with the connected-device list, the
// actions of enable, disable and local device control, security, and the power manager. All of it
// runs in the BTU task.
//
// Everything the DM asks of BTM, GATT, the HID host and the application's call-outs goes through
// bta_dm_btm and bta_dm_co, whose defaults are the stack's functions and the built-in call-outs;
// tests put recording fakes in their place and bta_dm_lower_reset() puts the defaults back.
#pragma once

#include "bta/dm/bta_dm_int.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_pm.h"
#include "stack/btm/btm_sec.h"

// ----- Calls below ------------------------------------------------------------------------------

struct tBTA_DM_BTM {
  // Bring-up and local device.
  UINT8 (*BTM_SetDeviceClass)(const DEV_CLASS dev_class);
  BOOLEAN (*BTM_SecRegister)(const tBTM_APPL_INFO* p_cb_info);
  void (*BTM_SetDefaultLinkSuperTout)(UINT16 timeout);
  UINT8 (*BTM_WritePageTimeout)(UINT16 timeout);
  void (*BTM_SetDefaultLinkPolicy)(UINT16 settings);
  UINT8 (*BTM_AclRegisterForChanges)(tBTM_ACL_DB_CHANGE_CB* p_cb);
  UINT8 (*BTM_ReadLocalDeviceAddr)(tBTM_CMPL_CB* p_cb);
  void (*BTM_BleLoadLocalKeys)(UINT8 key_type, const UINT8* p_key);
  BOOLEAN (*VOR_ExtCreateRecord)(void);
  UINT8 (*BTM_SetLocalDeviceName)(const char* p_name);
  UINT8 (*BTM_SetDiscoverability)(UINT16 mode, UINT16 window, UINT16 interval);
  UINT8 (*BTM_SetConnectability)(UINT16 mode, UINT16 window, UINT16 interval);
  void (*BTM_SetPairableMode)(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
  UINT8 (*BTM_SetScanConfig)(UINT16 inq_interval, UINT16 inq_window, UINT16 page_interval, UINT16 page_window);
  UINT8 (*BTM_BuildAndSetAfhChannelClass)(UINT8 first, UINT8 last);
  UINT8 (*BTM_ReadRSSI)(const BD_ADDR peer, UINT8 transport, tBTM_CMPL_CB* p_cb);
  UINT8 (*BTM_ReadLinkQuality)(const BD_ADDR peer, tBTM_CMPL_CB* p_cb);
  UINT8 (*BTM_VendorSpecificCommand)(UINT16 opcode, UINT8 param_len, const UINT8* p_param, tBTM_VSC_CMPL_CB* p_cb);
  UINT8 (*BTM_WriteInquiryTxPower)(INT8 tx_power);
  UINT8 (*BTM_EnableTestMode)(void);
  void (*BTM_DeviceReset)(tBTM_CMPL_CB* p_cb);
  UINT8 (*BTM_SetLocalDeviceAddr)(BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb);
  UINT16 (*BTM_GetNumAclLinks)(void);
  UINT8 (*btm_remove_acl)(const BD_ADDR peer, UINT8 transport);
  UINT8 (*btm_get_acl_disc_reason_code)(void);
  UINT8* (*BTM_ReadLocalFeatures)(void);
  UINT8* (*BTM_ReadRemoteFeatures)(const BD_ADDR peer);
  UINT8 (*BTM_ReadLocalVersion)(tBTM_VERSION_INFO* p_vers);
  // Security.
  void (*BTM_ReadDevInfo)(const BD_ADDR peer, UINT8* p_dev_type, UINT8* p_addr_type);
  const UINT8* (*BTM_SecReadDevName)(const BD_ADDR peer);
  UINT8 (*BTM_ReadRemoteDeviceName)(const BD_ADDR peer, tBTM_CMPL_CB* p_cb, UINT8 transport);
  BOOLEAN (*BTM_SecAddDevice)(const BD_ADDR peer, const DEV_CLASS dev_class, const UINT8* bd_name,
                              const UINT8* features, const UINT32 trusted_mask[2], const UINT8* link_key,
                              UINT8 key_type, UINT8 pin_length);
  BOOLEAN (*BTM_SecAddBleDevice)(const BD_ADDR peer, const UINT8* bd_name, UINT8 dev_type, UINT8 addr_type);
  BOOLEAN (*BTM_SecAddBleKey)(const BD_ADDR peer, tBTM_LE_KEY_VALUE* p_key, UINT8 key_type);
  UINT8 (*BTM_SecBond)(const BD_ADDR peer, UINT8 pin_len, const UINT8* p_pin, const UINT32 trusted_mask[2]);
  UINT8 (*BTM_SecBondByTransport)(const BD_ADDR peer, UINT8 transport, UINT8 pin_len, const UINT8* p_pin,
                                  const UINT32 trusted_mask[2]);
  UINT8 (*BTM_SecBondCancel)(const BD_ADDR peer);
  UINT32* (*BTM_ReadTrustedMask)(const BD_ADDR peer);
  void (*BTM_PINCodeReply)(const BD_ADDR peer, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                           const UINT32 trusted_mask[2]);
  void (*BTM_DeviceAuthorized)(const BD_ADDR peer, UINT8 res, const UINT32 trusted_mask[2]);
  void (*BTM_ConfirmReqReply)(UINT8 res, const BD_ADDR peer);
  void (*BTM_PasskeyReqReply)(UINT8 res, const BD_ADDR peer, UINT32 passkey);
  UINT8 (*BTM_ReadLocalOobData)(void);
  void (*BTM_IoCapRsp)(const BD_ADDR peer, UINT8 io_cap, UINT8 oob, UINT8 auth_req);
  void (*BTM_RemoteOobDataReply)(UINT8 res, const BD_ADDR peer, const BT_OCTET16 c, const BT_OCTET16 r);
  void (*BTM_BlePasskeyReply)(const BD_ADDR peer, UINT8 res, UINT32 passkey);
  void (*BTM_BleConfirmReply)(const BD_ADDR peer, UINT8 res);
  void (*BTM_SecurityGrant)(const BD_ADDR peer, UINT8 res);
  // GATT's service-changed configuration of an LE peer (no GATT server in this tree yet: nothing).
  void (*GATT_ConfigServiceChangeCCC)(const BD_ADDR peer, BOOLEAN enable, UINT8 transport);
  // Power modes.
  UINT8 (*BTM_PmRegister)(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb);
  UINT8 (*BTM_SetPowerMode)(UINT8 pm_id, const BD_ADDR peer, const tBTM_PM_PWR_MD* p_mode);
  UINT8 (*BTM_SetSsrParams)(const BD_ADDR peer, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to);
  UINT8 (*BTM_SetLinkPolicy)(const BD_ADDR peer, UINT16* settings);
  UINT8 (*BTM_SetLinkSuperTout)(const BD_ADDR peer, UINT16 timeout);
  // The HID host's values for a peer; FALSE when it does not know the peer (no HID host yet).
  BOOLEAN (*bta_hh_read_ssr_param)(const BD_ADDR peer, UINT16* p_max_lat, UINT16* p_min_tout);
  BOOLEAN (*bta_hh_read_lsto)(const BD_ADDR peer, UINT16* p_tout);
  // Builds the extended inquiry response (the DM discovery's; nothing until it exists).
  void (*bta_dm_set_eir)(const char* p_local_name);
};
extern tBTA_DM_BTM bta_dm_btm;

// The application's DM call-outs. Built in: leave BTM's values, load no local keys, accept the
// remote OOB request.
struct tBTA_DM_CO {
  void (*io_req)(const BD_ADDR peer, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req, BOOLEAN is_orig);
  void (*io_rsp)(const BD_ADDR peer, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
  void (*lk_upgrade)(const BD_ADDR peer, BOOLEAN* p_upgrade);
  void (*loc_oob)(BOOLEAN valid, const BT_OCTET16 c, const BT_OCTET16 r);
  void (*ble_io_req)(const BD_ADDR peer, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                     UINT8* p_max_key_size, UINT8* p_init_key, UINT8* p_resp_key);
  // Key mask (bit 1 identity keys, bit 2 encryption root) and the keys to load.
  void (*ble_load_local_keys)(UINT8* p_key_mask, BT_OCTET16 er, tBTM_BLE_LOCAL_ID_KEYS* p_id_keys);
  BOOLEAN (*rmt_oob)(const BD_ADDR peer);
};
extern tBTA_DM_CO bta_dm_co;

void bta_dm_lower_reset(void);

// ----- Control block ------------------------------------------------------------------------------

constexpr int BTA_DM_NUM_PEER_DEVICE = 7;
constexpr UINT8 BTA_DM_CONNECTED = 1;

// Power-mode information bits of a connected device.
constexpr UINT8 BTA_DM_DI_SET_SNIFF = 0x01;
constexpr UINT8 BTA_DM_DI_INT_SNIFF = 0x02;
constexpr UINT8 BTA_DM_DI_ACP_SNIFF = 0x04;
constexpr UINT8 BTA_DM_DI_USE_SSR = 0x10;
constexpr UINT8 BTA_DM_DI_AV_ACTIVE = 0x20;

struct tBTA_DM_PEER_DEVICE {
  BD_ADDR peer_bdaddr;
  UINT16 link_policy;
  UINT8 conn_state;
  UINT8 pref_role;
  UINT8 info;
  tGKI_BUF_Q enc_queue;  // pending encryption callbacks, oldest first
  UINT8 prev_low;        // low-power mode last entered
  UINT8 pm_mode_attempt;
  UINT8 pm_mode_failed;
  BOOLEAN remove_dev_pending;
  UINT16 conn_handle;
  UINT8 transport;
};

struct tBTA_DM_ACTIVE_LINK {
  tBTA_DM_PEER_DEVICE peer_device[BTA_DM_NUM_PEER_DEVICE];
  UINT8 count;
  UINT8 le_count;
};

struct tBTA_DM_CB {
  BOOLEAN is_bta_dm_active;
  tBTA_DM_SEC_CBACK* p_sec_cback;
  tBTA_DM_ACTIVE_LINK device_list;
  tGKI_TIMER_LIST_ENT disable_timer;
  tGKI_TIMER_LIST_ENT signal_strength_timer;
  UINT8 signal_strength_mask;
  UINT16 signal_strength_period;  // seconds
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inquiry_scan_interval;
  UINT16 inquiry_scan_window;
  BOOLEAN conn_paired_only;
  BOOLEAN pairable;
  UINT16 cur_policy;  // default link policy
  BOOLEAN disabling;  // between the disable request and the link-removal or final step
  BOOLEAN disable_running;  // from the disable request until Bluetooth is off
  // An enable that came while the disable ran, carried out once Bluetooth is off.
  BOOLEAN enable_after_disable;
  tBTA_DM_SEC_CBACK* p_enable_after_cback;
  BOOLEAN set_local_addr_pending;
  tBTA_CMPL_CBACK* p_set_local_addr_cback;
  // Security: the event that waits for the peer's name, and the last SSP numeric value.
  BOOLEAN name_pending;
  BD_ADDR pin_bd_addr;
  DEV_CLASS pin_dev_class;
  UINT8 pin_evt;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
};
extern tBTA_DM_CB bta_dm_cb;

// Configured values.
constexpr UINT16 BTA_DM_LINK_SUPER_TOUT = 8000;  // slots
constexpr UINT16 BTA_DM_PAGE_TIMEOUT = 8192;     // slots
constexpr UINT16 BTA_DM_DEFAULT_POLICY = 0x000F;  // role switch, hold, sniff, park
constexpr UINT16 BTA_DM_DISABLE_LINKS_MS = 5000;
constexpr UINT16 BTA_DM_DISABLE_FINAL_MS = 1000;
constexpr UINT16 BTA_DM_EIR_DELAY_MS = 100;
extern const DEV_CLASS bta_dm_local_dev_class;

// ----- Entry points -------------------------------------------------------------------------------

// Puts the DM's actions into bta_dm_seams.
void bta_dm_install_actions(void);

// Enable, disable and local requests (bta_dm_act.cpp).
void bta_dm_enable(BT_HDR* p_msg);
void bta_dm_disable(BT_HDR* p_msg);
void bta_dm_sys_hw_cback(UINT8 status);
void bta_dm_acl_change_cback(const BD_ADDR p_bda, const UINT8* dc, const UINT8* bd_name, const UINT8* features,
                             BOOLEAN is_new, UINT16 handle, UINT8 transport);
tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer);

// Security (bta_dm_sec.cpp).
extern const tBTM_APPL_INFO bta_security;
// BTA service id n -> BTM service id.
extern const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[31];
void bta_dm_sec_install(tBTA_DM_ACTION** actions);

// Power manager (bta_dm_pm.cpp).
void bta_dm_init_pm(void);
void bta_dm_disable_pm(void);
void bta_dm_pm_clear(void);  // the connected-service table, at hardware-on
void bta_dm_pm_reset(void);  // everything, before a stack starts
void bta_dm_pm_restart_timer(const BD_ADDR peer, UINT32 timeout_ms);
void bta_dm_pm_install(tBTA_DM_ACTION** actions);
void bta_dm_pm_active(const BD_ADDR peer);
// The connected-service records of module `id`.
UINT8 bta_dm_pm_count_service(UINT8 id);
