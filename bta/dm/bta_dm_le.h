// The device manager's LE control, the chip vendor's BTA extensions and the switching between the
// full and the lite stack: their messages, the records the DM hands to the vendor hook, and the
// calls they make below (bta_dm_le_lower, whose defaults are the stack's functions; tests put
// recording fakes in their place and bta_dm_le_lower_reset() puts the defaults back).
#pragma once

#include "bta/dm/bta_dm_int.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_sync.h"

// ----- Messages of 0x012D and 0x0130..0x0133 ----------------------------------------------------

struct tBTA_DM_API_CFG_FILTER_COND {
  BT_HDR hdr;
  UINT8 action;
  UINT8 cond_type;
  tBTM_BLE_PF_COND_PARAM* p_cond_param;  // the copy behind this record, or null
  tBTA_DM_FILT_COND_CBACK* p_filt_cond_cback;
};
static_assert(sizeof(tBTM_BLE_PF_COND_PARAM) == 32);

struct tBTA_DM_API_BLE_MULTI_ADV_ENB {
  BT_HDR hdr;
  tBTA_BLE_MULTI_ADV_CBACK* p_cback;
  void* p_ref;
  tBTA_BLE_ADV_PARAMS* p_params;  // the copy behind this record, or null
};

struct tBTA_DM_API_BLE_MULTI_ADV_PARAM {
  BT_HDR hdr;
  UINT8 inst_id;
  tBTA_BLE_ADV_PARAMS* p_params;  // the copy behind this record, or null
};

struct tBTA_DM_API_BLE_MULTI_ADV_DATA {
  BT_HDR hdr;
  UINT8 inst_id;
  BOOLEAN is_scan_rsp;
  UINT16 data_mask;
  tBTA_BLE_ADV_DATA* p_data;  // the caller's
};

struct tBTA_DM_API_BLE_MULTI_ADV_DISABLE {
  BT_HDR hdr;
  UINT8 inst_id;
};

// ----- Vendor events and their records ------------------------------------------------------------

constexpr UINT16 BTA_VS_EVT_I2SPCM = 1;
constexpr UINT16 BTA_VS_EVT_FEATURE = 5;
constexpr UINT16 BTA_VS_EVT_LINK_RSSI = 6;
constexpr UINT16 BTA_VS_EVT_ADV_RSSI = 7;
constexpr UINT16 BTA_VS_EVT_ENABLE_FILTER = 8;
constexpr UINT16 BTA_VS_EVT_CFG_FILTER = 9;
constexpr UINT16 BTA_VS_EVT_ENABLE_ADV_INST = 10;
constexpr UINT16 BTA_VS_EVT_UPDATE_ADV_INST = 11;
constexpr UINT16 BTA_VS_EVT_ADV_INST_DATA = 12;
constexpr UINT16 BTA_VS_EVT_DISABLE_ADV_INST = 13;

struct tBTA_DM_VS_LINK_RSSI {
  BD_ADDR peer;
  UINT8 alert_mask;
  INT8 low;
  INT8 range;
  INT8 high;
  tBTA_DM_RSSI_CBACK* p_cback;
};

struct tBTA_DM_VS_ADV_RSSI {
  UINT8 alert_mask;
  INT8 low;
  INT8 range;
  INT8 high;
  tBTA_DM_RSSI_CBACK* p_cback;
};

struct tBTA_DM_VS_CFG_FILTER {
  UINT8 action;
  UINT8 cond_type;
  const tBTM_BLE_PF_COND_PARAM* p_cond;
  tBTA_DM_FILT_COND_CBACK* p_cback;
};

struct tBTA_DM_VS_ENABLE_FILTER {
  BOOLEAN enable;
  const tBLE_BD_ADDR* p_target;
  tBTA_DM_FILT_COND_CBACK* p_cback;
};

struct tBTA_DM_VS_FEATURE {
  UINT16 feature;  // BTA_DM_BLE_FEATURE_*
  BOOLEAN enable;
};

struct tBTA_DM_VS_ENABLE_ADV_INST {
  const tBTA_BLE_ADV_PARAMS* p_params;
  tBTA_BLE_MULTI_ADV_CBACK* p_cback;
  void* p_ref;
};

struct tBTA_DM_VS_UPDATE_ADV_INST {
  UINT8 inst_id;
  const tBTA_BLE_ADV_PARAMS* p_params;
};

struct tBTA_DM_VS_ADV_INST_DATA {
  UINT8 inst_id;
  BOOLEAN is_scan_rsp;
  UINT16 data_mask;
  tBTA_BLE_ADV_DATA* p_data;
};

struct tBTA_DM_VS_DISABLE_ADV_INST {
  UINT8 inst_id;
};

// The chip vendor's handler that BTA_ZivaInit installs.
UINT8 bta_ziva_evt_hdlr(UINT16 event, void* p_data);

// ----- Calls below ------------------------------------------------------------------------------

struct tBTA_DM_LE_LOWER {
  // LE control.
  UINT8 (*BTM_BleStackEnable)(BOOLEAN enable);
  BOOLEAN (*BTM_BleSetBgConnType)(UINT8 bg_conn_type, tBTM_BLE_SEL_CBACK* p_select_cback);
  void (*BTM_BleSetPrefConnParams)(const BD_ADDR peer, UINT16 min_conn_int, UINT16 max_conn_int,
                                   UINT16 slave_latency, UINT16 supervision_tout);
  void (*BTM_BleSetConnScanParams)(UINT16 scan_interval, UINT16 scan_window);
  BOOLEAN (*L2CA_UpdateBleConnParams)(const BD_ADDR peer, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                      UINT16 timeout);
  UINT8 (*BTM_BleConfigPrivacy)(BOOLEAN enable);
  UINT8 (*BTM_BleSetAdvParams)(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda,
                               UINT8 chnl_map);
  UINT8 (*BTM_BleWriteAdvData)(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data);
  UINT8 (*BTM_BleWriteScanRsp)(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data);
  UINT8 (*BTM_SetDataChannelPDULength)(const BD_ADDR peer, UINT16 tx_pdu_length);
  // The chip vendor's extensions.
  UINT8 (*BTM_ConfigI2SPCM)(UINT16 codec, UINT8 role, UINT8 sample_rate, UINT8 clock_rate);
  UINT8 (*BTM_BleScatternetEnable)(BOOLEAN enable);
  UINT8 (*BTM_BleDynamicScanEnable)(BOOLEAN enable);
  UINT8 (*BTM_BleMonitorLinkRSSI)(const BD_ADDR peer, UINT8 alert_mask, INT8 low, INT8 range, INT8 hi,
                                  tBTM_BLE_RSSI_CBACK* p_cback);
  UINT8 (*BTM_BleMonitorAdvRSSI)(UINT8 alert_mask, INT8 low, INT8 range, INT8 hi, tBTM_BLE_RSSI_CBACK* p_cback);
  UINT8 (*BTM_BleEnableFilterCondition)(BOOLEAN enable, const tBLE_BD_ADDR* p_target,
                                        tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback);
  UINT8 (*BTM_BleCfgFilterCondition)(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                     tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback);
  UINT8* (*BTM_ReadZivaFeatures)(void);
  // Stack switching.
  UINT8 (*BTM_SyncStack)(UINT8 operation, tBTM_SYNC_CBACK* p_cb);
  void (*BTM_SyncBtaRsp)(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params);
  void (*BTM_RegIpcEvtHandler)(tBTM_IPC_EVT_HANDLER* p_handler);
};
extern tBTA_DM_LE_LOWER bta_dm_le_lower;
void bta_dm_le_lower_reset(void);

// ----- Entry points -------------------------------------------------------------------------------

// Fill the DM's action table.
void bta_dm_le_install(tBTA_DM_ACTION** actions);
void bta_dm_switch_install(tBTA_DM_ACTION** actions);

// Hardware on: the lite-stack state is cleared and the IPC handler and the hub's lite-stack hooks
// are installed.
void bta_dm_switch_hw_on(void);
// Hardware off: FALSE when the DM first switches back to the full stack (the off step then runs
// again when the switch has ended); TRUE when it may go on now.
BOOLEAN bta_dm_switch_hw_off(void);
// The lite mode now (0 full stack, 1 multimedia lite stack, 2 controller-side lite stack).
UINT8 bta_dm_lite_mode(void);
