// LE vendor extensions of the controller: advertising packet filters, RSSI monitoring of links and
// advertisers, controller feature switches and the burst-data path. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/sdp/sdp_api.h"

// Packet-filter condition types and actions.
constexpr UINT8 BTM_BLE_PF_ADDR_FILTER = 0;
constexpr UINT8 BTM_BLE_PF_SRVC_DATA = 1;
constexpr UINT8 BTM_BLE_PF_SRVC_UUID = 2;
constexpr UINT8 BTM_BLE_PF_SRVC_SOL_UUID = 3;
constexpr UINT8 BTM_BLE_PF_LOCAL_NAME = 4;
constexpr UINT8 BTM_BLE_PF_MANU_DATA = 5;
constexpr UINT8 BTM_BLE_PF_TYPE_ALL = 6;
constexpr UINT8 BTM_BLE_PF_TYPE_MAX = 7;
constexpr UINT8 BTM_BLE_SCAN_COND_ADD = 0;
constexpr UINT8 BTM_BLE_SCAN_COND_DELETE = 1;
constexpr UINT8 BTM_BLE_SCAN_COND_CLEAR = 2;
// Filter operation kinds reported to the callback.
constexpr UINT8 BTM_BLE_PF_ENABLE_OP = 1;
constexpr UINT8 BTM_BLE_PF_CONFIG_OP = 2;
// The address type that, with six zero bytes, stands for any address.
constexpr UINT8 BTM_BLE_PF_ADDR_TYPE_ANY = 2;

struct tBTM_BLE_PF_UUID_COND {
  const tBLE_BD_ADDR* p_target_addr;  // null: not tied to an address
  tBT_UUID uuid;
  UINT8 cond_logic;
};
struct tBTM_BLE_PF_LOCAL_NAME_COND {
  UINT8 data_len;
  const UINT8* p_data;
};
struct tBTM_BLE_PF_MANU_COND {
  UINT16 company_id;
  UINT8 data_len;
  const UINT8* p_pattern;
};
union tBTM_BLE_PF_COND_PARAM {
  tBLE_BD_ADDR target_addr;
  tBTM_BLE_PF_UUID_COND srvc_uuid;
  tBTM_BLE_PF_UUID_COND solrc_uuid;
  tBTM_BLE_PF_LOCAL_NAME_COND local_name;
  tBTM_BLE_PF_MANU_COND manu_data;
};

// Filter completion: operation kind, condition type, status.
typedef void(tBTM_BLE_PF_CMPL_CBACK)(UINT8 action, UINT8 cond_type, UINT8 status);
// RSSI alert: address, alert value, RSSI.
typedef void(tBTM_BLE_RSSI_CBACK)(const BD_ADDR bda, UINT8 alert_evt, INT8 rssi);
typedef void(tBTM_BLE_BURST_DATA_CBACK)(UINT32 data1, UINT32 data2);

// 2 while a filter operation is pending, 5 for a bad condition, 6 nothing to clear, 3 not sent,
// 1 started, 0 done at once (service data).
UINT8 BTM_BleCfgFilterCondition(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback);
UINT8 BTM_BleEnableFilterCondition(BOOLEAN enable, const tBLE_BD_ADDR* p_target, tBTM_BLE_PF_CMPL_CBACK* p_cmpl_cback);
UINT8 BTM_BleMonitorLinkRSSI(const BD_ADDR bd_addr, UINT8 alert_mask, INT8 low, INT8 range, INT8 hi,
                             tBTM_BLE_RSSI_CBACK* p_cback);
UINT8 BTM_BleMonitorAdvRSSI(UINT8 alert_mask, INT8 low, INT8 range, INT8 hi, tBTM_BLE_RSSI_CBACK* p_cback);
UINT8 BTM_BleDynamicScanEnable(BOOLEAN enable);
UINT8 BTM_BleScatternetEnable(BOOLEAN enable);
void BTM_RegisterForBurstData(tBTM_BLE_BURST_DATA_CBACK* p_cback);
BOOLEAN BTM_BleSendBurstData(BT_HDR* p_buf, const BD_ADDR bd_addr);

// What GATT will provide; the default frees the buffer and refuses.
struct tBTM_BLE_VENDOR_SEAMS {
  BOOLEAN (*gatt_send_burst_data)(BT_HDR* p_buf, const BD_ADDR bd_addr);
};
extern tBTM_BLE_VENDOR_SEAMS btm_ble_vendor_seams;
