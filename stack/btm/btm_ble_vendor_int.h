// Private to the LE vendor extensions and the privacy layer that uses their feature switch.
#pragma once

#include "base/bt_types.h"

// Vendor command 0xFCE9 and its sub-operations.
constexpr UINT16 HCI_VENDOR_BLE_VSC = 0xFCE9;
constexpr UINT8 BTM_BLE_META_FEATURE_SWITCH = 0x01;
constexpr UINT8 BTM_BLE_META_PF_FEAT_SEL = 0x05;
constexpr UINT8 BTM_BLE_META_PF_ADDR = 0x06;
constexpr UINT8 BTM_BLE_META_PF_UUID = 0x07;
constexpr UINT8 BTM_BLE_META_PF_SOL_UUID = 0x08;
constexpr UINT8 BTM_BLE_META_PF_LOCAL_NAME = 0x09;
constexpr UINT8 BTM_BLE_META_PF_MANU_DATA = 0x0A;
constexpr UINT8 BTM_BLE_META_RSSI_MONITOR = 0x0B;
constexpr UINT8 BTM_BLE_META_ADD_WL_ATTR = 0x0E;

// Controller features switched by sub-operation 0x01.
constexpr UINT32 BTM_BLE_RPA_ENABLE = 0x0001;
constexpr UINT32 BTM_BLE_PF_ENABLE = 0x0002;
constexpr UINT32 BTM_BLE_RSSI_ENABLE = 0x0004;
constexpr UINT32 BTM_BLE_DYN_SCAN_ENABLE = 0x0080;
constexpr UINT32 BTM_BLE_SCATTERNET_ENABLE = 0x1000;

// Switches one controller feature: 0 when it is already as asked ("feature already
// enabled/disabled"), 1 when the switch was sent, 3 when it could not be.
UINT8 btm_ble_vendor_feature_switch(BOOLEAN enable, UINT32 feature_bit);
// The features switched on.
UINT32 btm_ble_vendor_enabled_features(void);
void btm_ble_vendor_reset(void);
// Puts the vendor extensions into the LE layer's seams (the inquiry scan filter).
void btm_ble_vendor_install_seams(void);
// A controller-vendor record of type 0x20 is burst data for the registered callback: TRUE when
// taken.
BOOLEAN btm_ble_vendor_burst_evt(UINT8 type, UINT32 data1, UINT32 data2);
// Filters of `cond_type` counted for `bda` (null or all zero: the generic record).
UINT8 btm_ble_vendor_filter_count(const BD_ADDR bda, UINT8 cond_type);
