// GAP over LE: the local GAP service (device name, appearance, preferred connection parameters,
// central address resolution) answered to peers, and the reads of those characteristics from
// peers, one at a time per peer, connecting when needed. BTU task only.
#pragma once

#include "base/bt_types.h"

constexpr UINT16 GATT_UUID_GAP_DEVICE_NAME = 0x2A00;
constexpr UINT16 GATT_UUID_GAP_ICON = 0x2A01;
constexpr UINT16 GATT_UUID_GAP_PREF_CONN_PARAM = 0x2A04;
constexpr UINT16 GATT_UUID_GAP_CENTRAL_ADDR_RESOL = 0x2AA6;

constexpr int GAP_MAX_CL_BLOCKS = 20;
constexpr UINT16 GAP_BLE_MAX_PEER_NAME_LEN = 248;

union tGAP_BLE_ATTR_VALUE {
  UINT16 icon;  // appearance
  const char* p_dev_name;
  UINT8 addr_resolution;
  struct {
    UINT16 int_min;
    UINT16 int_max;
    UINT16 latency;
    UINT16 sp_tout;
  } conn_param;
};

// (status, peer, length, value): a read's result; a failure has no value.
typedef void(tGAP_BLE_CMPL_CBACK)(BOOLEAN status, const BD_ADDR peer, UINT16 length, const UINT8* p_value);

// Builds and starts the service (GAP_Init, once GATT is up).
void gap_attr_db_init(void);
// The stack stops: peer reads still queued are freed without their callbacks (nobody is left to
// hear them) and every client block is cleared.
void gap_ble_free(void);
void GAP_BleAttrDBUpdate(UINT16 attr_uuid, const tGAP_BLE_ATTR_VALUE* p_value);
BOOLEAN GAP_BleReadPeerDevName(const BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK* p_cback);
BOOLEAN GAP_BleReadPeerAddressResolutionCap(const BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK* p_cback);
// The result goes to BTM_BleSetPrefConnParams.
BOOLEAN GAP_BleReadPeerPrefConnParams(const BD_ADDR peer_bda);
BOOLEAN GAP_BleCancelReadPeerDevName(const BD_ADDR peer_bda);

// What the GAP service asks of the device manager. Defaults: BTM's own; tests put recorders in.
struct tGAP_BLE_BTM_SEAMS {
  UINT8 (*read_local_name)(char** p_name);
  UINT8 (*set_local_name)(const char* p_name);
  void (*set_pref_conn_params)(const BD_ADDR bda, UINT16 min_int, UINT16 max_int, UINT16 latency, UINT16 tout);
};
extern tGAP_BLE_BTM_SEAMS gap_ble_btm_seams;
void gap_ble_btm_seams_reset(void);
