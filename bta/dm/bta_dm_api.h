// The BTA device manager's API: the application's entry to device-level Bluetooth control. Almost
// every function packs its arguments into a message for the device manager (module 1) or its
// search (module 2) and posts it to the BTU task; results come back through callbacks. A few
// answer at once (BTA_EnableBluetooth's registration, BTA_DmIsDeviceUp, BTA_DmRemoveDevice,
// BTA_DmIsMaster, BTA_DmUseSsr, the Device ID functions, BTA_DmVendorSpecificCommand and
// BTA_DmCoexOp's status).
//
// Callable from any GKI task; a thread that is not a task holds the stack lock around the calls
// that answer at once. Posting functions drop the request silently when no buffer is free, unless
// they return a status.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/sdp/sdp_api.h"

// Status of the functions that return one.
constexpr UINT8 BTA_SUCCESS = 0;
constexpr UINT8 BTA_FAILURE = 1;

constexpr UINT8 BTA_DM_MAX_DI_HANDLES = 3;
constexpr UINT16 BTA_DM_PNP_UUID = 0x1200;  // PnP Information, added to the EIR with a DI record
constexpr UINT8 BTA_DM_PIN_MAX_LEN = PIN_CODE_LEN;
constexpr UINT8 BTA_DM_KEEP = 255;  // a visibility field that leaves the setting as it is
constexpr UINT8 BTA_DM_NUM_FEATURE_PAGES = 3;
constexpr UINT8 BTA_DM_COEX_PARAM_LEN = 104;
constexpr UINT8 BTA_DM_LE_KEY_VALUE_LEN = 28;
// The feature in the layer-specific word of 0x012F.
constexpr UINT16 BTA_DM_BLE_FEATURE_SCATTERNET = 1;
constexpr UINT16 BTA_DM_BLE_FEATURE_DYNAMIC_SCAN = 2;

// Callbacks; the event records they carry belong to the device manager's later parts.
union tBTA_DM_SEC;
union tBTA_DM_SEARCH;
typedef void(tBTA_DM_SEC_CBACK)(UINT8 event, tBTA_DM_SEC* p_data);
typedef void(tBTA_DM_SEARCH_CBACK)(UINT8 event, tBTA_DM_SEARCH* p_data);
typedef void(tBTA_DM_ENCRYPT_CBACK)(const BD_ADDR peer, UINT8 transport, UINT8 result);
typedef void(tBTA_CMPL_CBACK)(void* p_data);
typedef tBTM_VSC_CMPL_CB tBTA_VENDOR_CMPL_CBACK;
typedef void(tBTA_DM_SWITCH_CBACK)(UINT8 event, UINT8 status);
typedef void(tBTA_DM_EXEC_CBACK)(void* p_param);
typedef tBTM_BLE_SEL_CBACK tBTA_DM_BLE_SEL_CBACK;
typedef void(tBTA_SET_ADV_DATA_CMPL_CBACK)(UINT8 status);
typedef tBTM_BLE_RSSI_CBACK tBTA_DM_RSSI_CBACK;
// Operation kind, condition type, status (0 success, 1 failure).
typedef void(tBTA_DM_FILT_COND_CBACK)(UINT8 action, UINT8 cond_type, UINT8 status);
typedef void(tBTA_DM_DI_CBACK)(UINT8 event, void* p_data);

// An LE key as SMP delivers it (the largest kind, the peer's encryption key, shown).
union tBTA_LE_KEY_VALUE {
  struct {
    BT_OCTET16 ltk;
    BT_OCTET8 rand;
    UINT16 ediv;
    UINT8 sec_level;
    UINT8 key_size;
  } penc;
  UINT8 raw[BTA_DM_LE_KEY_VALUE_LEN];
};
static_assert(sizeof(tBTA_LE_KEY_VALUE) == BTA_DM_LE_KEY_VALUE_LEN);

// The 7-byte LE address record the messages copy (tBLE_BD_ADDR: type, address).
static_assert(sizeof(tBLE_BD_ADDR) == 7);

// The parameters of a coexistence operation, as the device manager hands them to BTM.
union tBTA_DM_COEX_PARAMS {
  UINT8 afh_channel_map[BTM_AFH_CHNL_MAP_SIZE];
  UINT8 ble_channel_map[BTM_BLE_CHNL_MAP_SIZE];
  tBTM_MWS_CHANN_PARAMS chann_params;
  tBTM_EXT_FRAME_CONFIG frame_config;
  tBTM_MWS_SIGNALING signaling;
  tBTM_MWS_TRANS_LAYER trans_layer;
  tBTM_MWS_SCAN_FREQ_TABLE scan_freq_table;
  tBTM_MWS_PATTERN_CONFIG pattern_config;
};
static_assert(sizeof(tBTA_DM_COEX_PARAMS) == BTA_DM_COEX_PARAM_LEN);

// A search's services: the BTA service mask and UUIDs of 20 bytes each.
struct tBTA_SERVICE_MASK_EXT {
  UINT32 srvc_mask;
  UINT8 num_uuid;
  tBT_UUID* p_uuid;
};

// The application's EIR configuration and advertising data: kept by pointer, read by the DM.
struct tBTA_DM_EIR_CONF;
struct tBTA_BLE_ADV_DATA : tBTM_BLE_ADV_DATA {};

// Coexistence operations of BTA_DmCoexOp.
constexpr UINT8 BTA_DM_COEX_SET_AFH_CHANNEL_CLASS = 0;
constexpr UINT8 BTA_DM_COEX_SET_BLE_CHANNEL_CLASS = 1;
constexpr UINT8 BTA_DM_COEX_SET_MWS_CHANN_PARAM = 2;
constexpr UINT8 BTA_DM_COEX_SET_EXT_FRAME_CONFIG = 3;
constexpr UINT8 BTA_DM_COEX_SET_MWS_SIGNALING = 4;
constexpr UINT8 BTA_DM_COEX_SET_MWS_TRANSPORT_LAYER = 5;
constexpr UINT8 BTA_DM_COEX_SET_MWS_SCAN_FREQ_TABLE = 6;
constexpr UINT8 BTA_DM_COEX_SET_MWS_PATTERN_CONFIG = 7;
constexpr UINT8 BTA_DM_COEX_GET_MWS_TRANSPORT_LAYER = 8;

// What the application's coexistence callback gets: the status alone (events 0-3, 5-7), with the
// signaling values (4), or with the transport-layer configuration (8).
struct tBTA_DM_COEX_SIGNALING {
  UINT8 status;
  UINT16 values[BTM_MWS_SIGNALING_RESULTS];
};
struct tBTA_DM_COEX_TRANS_LAYER_CFG {
  UINT8 status;
  UINT8 num_transports;  // at most 10
  UINT8 transport_layer[BTM_MWS_MAX_TRANSPORTS];
  UINT8 num_baud_rates[BTM_MWS_MAX_TRANSPORTS];
  UINT32 to_mws_baud_rate[BTM_MWS_MAX_TRANSPORTS * BTM_MWS_MAX_BAUD_RATES];
  UINT32 from_mws_baud_rate[BTM_MWS_MAX_TRANSPORTS * BTM_MWS_MAX_BAUD_RATES];
};
union tBTA_DM_COEX_DATA {
  UINT8 status;
  tBTA_DM_COEX_SIGNALING signaling;
  tBTA_DM_COEX_TRANS_LAYER_CFG trans_layer;
};
// Answers a status, which the DM traces.
typedef UINT8(tBTA_DM_COEX_CBACK)(UINT8 event, UINT8 ctr_id, tBTA_DM_COEX_DATA* p_data);

// ----- Search and discovery results -------------------------------------------------------------

// Search callback events.
constexpr UINT8 BTA_DM_INQ_RES_EVT = 0;
constexpr UINT8 BTA_DM_INQ_CMPL_EVT = 1;
constexpr UINT8 BTA_DM_DISC_RES_EVT = 2;
constexpr UINT8 BTA_DM_DISC_BLE_RES_EVT = 3;
constexpr UINT8 BTA_DM_DISC_CMPL_EVT = 4;
constexpr UINT8 BTA_DM_DI_DISC_CMPL_EVT = 5;
constexpr UINT8 BTA_DM_SEARCH_CANCEL_CMPL_EVT = 6;

// BTA service ids (bit n of a service mask is id n); id 30 stands for the request's UUID list and
// its bit also marks LE services.
constexpr int BTA_MAX_SERVICE_ID = 31;
constexpr UINT8 BTA_HSP_SERVICE_ID = 5;
constexpr UINT8 BTA_USER_SERVICE_ID = 30;
constexpr UINT32 BTA_ALL_SERVICE_MASK = 0x7FFFFFFF;
constexpr UINT32 BTA_BLE_SERVICE_MASK = 0x40000000;
constexpr UINT32 BTA_SERVICE_ID_TO_MASK(int id) { return 1u << id; }
// Service id n -> its 16-bit service-class UUID.
extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];

struct tBTA_DM_INQ_RES {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BOOLEAN remt_name_not_required;  // the application may set it during the call
  BOOLEAN is_limited;
  INT8 rssi;
  const UINT8* p_eir;
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT8 reserved;
  UINT8 device_type;
};

struct tBTA_DM_INQ_CMPL {
  UINT8 num_resps;
};

struct tBTA_DM_DISC_RES {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  UINT32 services;
  UINT8 result;  // 0 success, 1 failure
};

struct tBTA_DM_DISC_BLE_RES {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  tBT_UUID service;
};

struct tBTA_DM_DI_DISC_CMPL {
  BD_ADDR bd_addr;
  UINT8 num_record;
  UINT8 result;
};

union tBTA_DM_SEARCH {
  tBTA_DM_INQ_RES inq_res;
  tBTA_DM_INQ_CMPL inq_cmpl;
  tBTA_DM_DISC_RES disc_res;
  tBTA_DM_DISC_BLE_RES disc_ble_res;
  tBTA_DM_DI_DISC_CMPL di_disc;
};

// ----- Extended inquiry response -------------------------------------------------------------------

// The application's EIR configuration; the DM reads it through the pointer it was given.
struct tBTA_DM_EIR_CONF {
  UINT8 bta_dm_eir_min_name_len;
  UINT32 uuid_mask[BTM_EIR_SERVICE_ARRAY_SIZE];  // the 16-bit UUIDs that may go in (BTM's bits)
  INT8* bta_dm_eir_inq_tx_power;                 // null: no transmit power field
  UINT8 bta_dm_eir_flag_len;
  UINT8* bta_dm_eir_flags;
  UINT8 bta_dm_eir_manufac_spec_len;
  UINT8* bta_dm_eir_manufac_spec;
  UINT8 bta_dm_eir_additional_len;
  UINT8* bta_dm_eir_additional;  // complete EIR fields, copied as they are
};

// The value of the first field of `type` in the EIR data and its length, or null.
const UINT8* BTA_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length);
// ORs into *p_services the BTA service bits of the 16-bit UUIDs the EIR lists.
void BTA_GetEirService(const UINT8* p_eir, UINT32* p_services);

// ----- Answer at once ------------------------------------------------------------------------------

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback);
BOOLEAN BTA_DmIsDeviceUp(void);
UINT8 BTA_DmRemoveDevice(const BD_ADDR peer);
BOOLEAN BTA_DmIsMaster(const BD_ADDR peer);
BOOLEAN BTA_DmUseSsr(const BD_ADDR peer);
UINT8 BTA_DmGetDiRecord(UINT8 index, tSDP_DI_GET_RECORD* p_record, tSDP_DISCOVERY_DB* p_db);
UINT8 BTA_DmGetLocalDiRecord(tSDP_DI_GET_RECORD* p_record, UINT32* p_handle);
UINT8 BTA_DmSetLocalDiRecord(const tSDP_DI_RECORD* p_record, UINT32* p_handle);
UINT8 BTA_DmVendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param,
                                  tBTA_VENDOR_CMPL_CBACK* p_cback);
UINT8 BTA_DmCoexOp(UINT8 op, UINT8 ctr_id, const tBTA_DM_COEX_PARAMS* p_params);

// ----- Module 1 -------------------------------------------------------------------------------------

void BTA_DisableBluetooth(void);
void BTA_DmSetDeviceName(const char* p_name);
void BTA_DmSetVisibility(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable, UINT8 conn_paired_only);
void BTA_DmSetScanParam(UINT16 page_scan_interval, UINT16 page_scan_window, UINT16 inq_scan_interval,
                        UINT16 inq_scan_window);
void BTA_DmSetAfhChannels(UINT8 first, UINT8 last);
void BTA_DmSignalStrength(UINT8 mask, UINT16 period, UINT8 start);
void BTA_DmWriteInqTxPower(INT8 tx_power);
// A null class, key or name is not known; features are 3 pages of 8 bytes (null: all 0).
void BTA_DmAddDevice(const BD_ADDR peer, const DEV_CLASS dev_class, const LINK_KEY link_key,
                     UINT32 trusted_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 pin_length);
void BTA_DmAddDevWithName(const BD_ADDR peer, const DEV_CLASS dev_class, const char* p_name,
                          const UINT8* p_features, UINT32 trusted_mask, const LINK_KEY link_key,
                          UINT8 key_type, UINT8 pin_length);
void BTA_DmCloseACL(const BD_ADDR peer, BOOLEAN remove_dev, UINT8 transport);
void BTA_DmBond(const BD_ADDR peer);
void BTA_DmBondByTransport(const BD_ADDR peer, UINT8 transport);
void BTA_DmBondCancel(const BD_ADDR peer);
void BTA_DmPinReply(const BD_ADDR peer, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
void BTA_DmLinkPolicy(const BD_ADDR peer, UINT16 policy_mask, BOOLEAN set);
void BTA_DmAuthorizeReply(const BD_ADDR peer, UINT8 service, UINT8 response);
void BTA_DmConfirm(const BD_ADDR peer, BOOLEAN accept);
void BTA_DmSetEncryption(const BD_ADDR peer, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act);
void BTA_DmReadRemoteDeviceName(const BD_ADDR peer, tBTA_CMPL_CBACK* p_cback, UINT8 transport);
void BTA_DmSetLocalDeviceAddr(const BD_ADDR addr, tBTA_CMPL_CBACK* p_cback);
void BTA_DmPasskeyCancel(const BD_ADDR peer);
void BTA_DmLocalOob(void);
void BTA_DmSwitchStack(UINT8 mode, tBTA_DM_SWITCH_CBACK* p_cback);
void BTA_DmBleStackEnable(BOOLEAN enable);
void BTA_DmAddBleKey(const BD_ADDR peer, const tBTA_LE_KEY_VALUE* p_key, UINT8 key_type);
void BTA_DmAddBleDevice(const BD_ADDR peer, UINT8 addr_type, UINT8 dev_type);
void BTA_DmBlePasskeyReply(const BD_ADDR peer, BOOLEAN accept, UINT32 passkey);
void BTA_DmBleConfirmReply(const BD_ADDR peer, BOOLEAN accept);
void BTA_DmBleSecurityGrant(const BD_ADDR peer, UINT8 result);
void BTA_DmBleSetBgConnType(UINT8 bg_conn_type, tBTA_DM_BLE_SEL_CBACK* p_select_cback);
void BTA_DmSetBlePrefConnParams(const BD_ADDR peer, UINT16 min_conn_int, UINT16 max_conn_int,
                                UINT16 slave_latency, UINT16 supervision_tout);
void BTA_DmSetBleConnScanParams(UINT16 scan_interval, UINT16 scan_window);
void BTA_DmBleUpdateConnectionParam(const BD_ADDR peer, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                    UINT16 timeout);
void BTA_DmBleConfigLocalPrivacy(BOOLEAN enable);
// A null peer: undirected advertising.
void BTA_DmSetBleAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda);
void BTA_DmBleSetAdvConfig(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg, tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback);
void BTA_DmBleSetScanRspConfig(UINT16 data_mask, tBTA_BLE_ADV_DATA* p_adv_cfg,
                               tBTA_SET_ADV_DATA_CMPL_CBACK* p_cback);
void BTA_DmBleSetDataChannelPDULength(const BD_ADDR peer, UINT16 tx_pdu_length);
void BTA_DmBleMonitorLinkRSSI(const BD_ADDR peer, INT8 alert_mask, INT8 low, INT8 range, INT8 high,
                              tBTA_DM_RSSI_CBACK* p_cback);
void BTA_DmBleMonitorAdvRSSI(INT8 alert_mask, INT8 low, INT8 range, INT8 high, tBTA_DM_RSSI_CBACK* p_cback);
void BTA_DmBleEnableFilterCondition(BOOLEAN enable, const tBLE_BD_ADDR* p_target,
                                    tBTA_DM_FILT_COND_CBACK* p_cback);
void BTA_DmBleScatternetEnable(BOOLEAN enable);
void BTA_DmBleDynamicScanEnable(BOOLEAN enable);
// The condition and what it points to are copied (condition types below 7).
void BTA_DmBleCfgFilterCondition(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                 tBTA_DM_FILT_COND_CBACK* p_cback);
// Multi-advertising instances 1..4: 1 for an instance outside that range or no free buffer, else 0.
// The requests reach the chip vendor's handler, which has nothing to do with them in this system.
struct tBTA_BLE_ADV_PARAMS {
  UINT16 adv_int_min;
  UINT16 adv_int_max;
  UINT8 adv_type;
  UINT8 channel_map;
  UINT8 adv_filter_policy;
  INT8 tx_power;
};
static_assert(sizeof(tBTA_BLE_ADV_PARAMS) == 8);
typedef void(tBTA_BLE_MULTI_ADV_CBACK)(UINT8 event, UINT8 inst_id, void* p_ref, UINT8 status);
UINT8 BTA_BleEnableAdvInstance(const tBTA_BLE_ADV_PARAMS* p_params, tBTA_BLE_MULTI_ADV_CBACK* p_cback, void* p_ref);
UINT8 BTA_BleUpdateAdvInstParam(UINT8 inst_id, const tBTA_BLE_ADV_PARAMS* p_params);
UINT8 BTA_BleCfgAdvInstData(UINT8 inst_id, BOOLEAN is_scan_rsp, UINT16 data_mask, tBTA_BLE_ADV_DATA* p_data);
UINT8 BTA_BleDisableAdvInstance(UINT8 inst_id);
// Installs the chip vendor's BTA event handler in the connection-event hub; at stack enable.
void BTA_ZivaInit(void);
// BTM's vendor feature bytes of the controller.
UINT8* BTA_ReadZivaFeatures(void);
void BTA_DmEirAddUUID(const tBT_UUID* p_uuid);
void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid);
void BTA_DmSetEIRConfig(tBTA_DM_EIR_CONF* p_eir_cfg);
void BTA_DmRegCoexCback(tBTA_DM_COEX_CBACK* p_cback);
void BTA_EnableTestMode(void);
void BTA_DisableTestMode(void);
void BTA_DmPasskeyReqReply(BOOLEAN accept, const BD_ADDR peer, UINT32 passkey);
void bta_dmexecutecallback(tBTA_DM_EXEC_CBACK* p_callback, void* p_param);

// ----- Module 2 -------------------------------------------------------------------------------------

void BTA_DmSearch(const tBTM_INQ_PARMS* p_inq, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback);
void BTA_DmSearchExt(const tBTM_INQ_PARMS* p_inq, const tBTA_SERVICE_MASK_EXT* p_services,
                     tBTA_DM_SEARCH_CBACK* p_cback);
void BTA_DmSearchCancel(void);
void BTA_DmDiscover(const BD_ADDR peer, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search);
void BTA_DmDiscoverByTransport(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services,
                               tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search, UINT8 transport);
void BTA_DmDiscoverExt(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services,
                       tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search);
// The database stays the caller's until the discovery has ended.
void BTA_DmDiDiscover(const BD_ADDR peer, tSDP_DISCOVERY_DB* p_db, UINT32 len, tBTA_DM_SEARCH_CBACK* p_cback);

// ----- Call-ins of the application's DM call-outs ----------------------------------------------------

void bta_dm_ci_io_req(const BD_ADDR peer, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void bta_dm_ci_rmt_oob(BOOLEAN accept, const BD_ADDR peer, const BT_OCTET16 hash, const BT_OCTET16 rand);
// Posts an 8-byte message with `event` and the SCO index in the layer-specific word.
void bta_dm_sco_ci_data_ready(UINT16 event, UINT16 sco_index);
