// The LE half of the device manager: scanning, observation and LE discovery with the advertising
// reports they feed into the shared inquiry database, the link-layer states the controller runs
// together, advertising with its data and the LE discoverable and connectable modes. Everything
// runs in the BTU task; callbacks run in it too.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_inq.h"

// Scan types (255: never set, scanning is then active).
constexpr UINT8 BTM_BLE_SCAN_MODE_PASS = 0;
constexpr UINT8 BTM_BLE_SCAN_MODE_ACTI = 1;
constexpr UINT8 BTM_BLE_SCAN_MODE_NONE = 0xFF;

// Scan and advertising interval limits (0.625 ms units); 0xFFFF keeps the stored value.
constexpr UINT16 BTM_BLE_SCAN_INT_MIN = 0x0004;
constexpr UINT16 BTM_BLE_SCAN_INT_MAX = 0x4000;
constexpr UINT16 BTM_BLE_ADV_INT_MIN = 0x0020;
constexpr UINT16 BTM_BLE_ADV_INT_MAX = 0x4000;
constexpr UINT16 BTM_BLE_CONN_PARAM_UNDEF = 0xFFFF;

// What an LE report is to its receivers.
constexpr UINT8 BTM_INQ_RESULT_BLE = 0x02;

// Link-layer states, one bit each in the LE state mask.
constexpr UINT16 BTM_BLE_STATE_CONN_ADV_BIT = 0x0001;
constexpr UINT16 BTM_BLE_STATE_INIT_BIT = 0x0002;
constexpr UINT16 BTM_BLE_STATE_MASTER_BIT = 0x0004;
constexpr UINT16 BTM_BLE_STATE_SLAVE_BIT = 0x0008;
constexpr UINT16 BTM_BLE_STATE_LO_DUTY_DIR_ADV_BIT = 0x0010;
constexpr UINT16 BTM_BLE_STATE_HI_DUTY_DIR_ADV_BIT = 0x0020;
constexpr UINT16 BTM_BLE_STATE_NON_CONN_ADV_BIT = 0x0040;
constexpr UINT16 BTM_BLE_STATE_PASSIVE_SCAN_BIT = 0x0080;
constexpr UINT16 BTM_BLE_STATE_ACTIVE_SCAN_BIT = 0x0100;
constexpr UINT16 BTM_BLE_STATE_SCAN_ADV_BIT = 0x0200;
constexpr UINT16 BTM_BLE_STATE_MAX = 0x0200;
constexpr UINT16 BTM_BLE_STATE_ALL_ADV_MASK = 0x0271;  // the five advertising states

// Advertising event types.
constexpr UINT8 BTM_BLE_CONNECT_EVT = 0x00;
constexpr UINT8 BTM_BLE_CONNECT_DIR_EVT = 0x01;
constexpr UINT8 BTM_BLE_DISCOVER_EVT = 0x02;
constexpr UINT8 BTM_BLE_NON_CONNECT_EVT = 0x03;
constexpr UINT8 BTM_BLE_CONNECT_LO_DUTY_DIR_EVT = 0x04;
constexpr UINT8 BTM_BLE_SCAN_RSP_EVT = 0x04;  // as a report's event type

// LE modes inside the combined discoverable and connectable modes of the inquiry layer.
constexpr UINT16 BTM_BLE_NON_DISCOVERABLE = 0x0000;
constexpr UINT16 BTM_BLE_LIMITED_DISCOVERABLE = 0x0100;
constexpr UINT16 BTM_BLE_GENERAL_DISCOVERABLE = 0x0200;
constexpr UINT16 BTM_BLE_DISCOVERABLE_MASK = 0x0300;
constexpr UINT16 BTM_BLE_NON_CONNECTABLE = 0x0000;
constexpr UINT16 BTM_BLE_CONNECTABLE = 0x0100;
constexpr UINT16 BTM_BLE_CONNECTABLE_MASK = 0x0100;

// Directed-connection modes (BTM_BleSetConnMode).
constexpr UINT8 BTM_BLE_DIR_CONN_NONE = 0;
constexpr UINT8 BTM_BLE_DIR_CONN_HIGH_DUTY = 1;
constexpr UINT8 BTM_BLE_DIR_CONN_LOW_DUTY = 4;

// AD types.
constexpr UINT8 BTM_BLE_AD_TYPE_FLAG = 0x01;
constexpr UINT8 BTM_BLE_AD_TYPE_16SRV_PART = 0x02;
constexpr UINT8 BTM_BLE_AD_TYPE_16SRV_CMPL = 0x03;
constexpr UINT8 BTM_BLE_AD_TYPE_32SRV_PART = 0x04;
constexpr UINT8 BTM_BLE_AD_TYPE_32SRV_CMPL = 0x05;
constexpr UINT8 BTM_BLE_AD_TYPE_128SRV_PART = 0x06;
constexpr UINT8 BTM_BLE_AD_TYPE_128SRV_CMPL = 0x07;
constexpr UINT8 BTM_BLE_AD_TYPE_NAME_SHORT = 0x08;
constexpr UINT8 BTM_BLE_AD_TYPE_NAME_CMPL = 0x09;
constexpr UINT8 BTM_BLE_AD_TYPE_TX_PWR = 0x0A;
constexpr UINT8 BTM_BLE_AD_TYPE_INT_RANGE = 0x12;
constexpr UINT8 BTM_BLE_AD_TYPE_128SOL_SRV_UUID = 0x15;
constexpr UINT8 BTM_BLE_AD_TYPE_SERVICE_DATA = 0x16;
constexpr UINT8 BTM_BLE_AD_TYPE_APPEARANCE = 0x19;
constexpr UINT8 BTM_BLE_AD_TYPE_32SOL_SRV_UUID = 0x1F;
constexpr UINT8 BTM_BLE_AD_TYPE_32SERVICE_DATA = 0x20;
constexpr UINT8 BTM_BLE_AD_TYPE_128SERVICE_DATA = 0x21;
constexpr UINT8 BTM_BLE_AD_TYPE_MANU = 0xFF;

// AD Flags bits.
constexpr UINT8 BTM_BLE_LIMIT_DISC_FLAG = 0x01;
constexpr UINT8 BTM_BLE_GEN_DISC_FLAG = 0x02;
constexpr UINT8 BTM_BLE_BREDR_NOT_SPT = 0x04;
constexpr UINT8 BTM_BLE_DMT_CONTROLLER_SPT = 0x08;
constexpr UINT8 BTM_BLE_DMT_HOST_SPT = 0x10;

// Which elements an advertising data record holds (in the order they are written, see
// btm_ble_build_adv_data).
constexpr UINT32 BTM_BLE_AD_BIT_DEV_NAME = 0x0001;
constexpr UINT32 BTM_BLE_AD_BIT_FLAGS = 0x0002;
constexpr UINT32 BTM_BLE_AD_BIT_MANU = 0x0004;
constexpr UINT32 BTM_BLE_AD_BIT_TX_PWR = 0x0008;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE_32 = 0x0010;
constexpr UINT32 BTM_BLE_AD_BIT_INT_RANGE = 0x0020;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE = 0x0040;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE_DATA = 0x0100;
constexpr UINT32 BTM_BLE_AD_BIT_SIGN_DATA = 0x0200;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE_128SOL = 0x0400;
constexpr UINT32 BTM_BLE_AD_BIT_APPEARANCE = 0x0800;
constexpr UINT32 BTM_BLE_AD_BIT_PUBLIC_ADDR = 0x1000;
constexpr UINT32 BTM_BLE_AD_BIT_RANDOM_ADDR = 0x2000;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE_32SOL = 0x4000;
constexpr UINT32 BTM_BLE_AD_BIT_PROPRIETARY = 0x8000;
constexpr UINT32 BTM_BLE_AD_BIT_SERVICE_128 = 0x10000;

constexpr int BTM_BLE_AD_DATA_LEN = 31;
constexpr int BTM_BLE_CACHE_ADV_DATA_MAX = 62;  // an advertising packet and its scan response
constexpr int BTM_BLE_MAX_UUIDS = 15;
constexpr int BTM_BLE_MAX_PROP_ELEMS = 4;

struct tBTM_BLE_INT_RANGE {
  UINT16 low;
  UINT16 hi;
};
struct tBTM_BLE_MANU {
  UINT8 len;
  UINT8 val[BTM_BLE_AD_DATA_LEN];
};
struct tBTM_BLE_SERVICE {
  UINT8 num_service;
  UINT16 uuid[BTM_BLE_MAX_UUIDS];
};
struct tBTM_BLE_32SERVICE {
  UINT8 num_service;
  UINT32 uuid[BTM_BLE_MAX_UUIDS];
};
struct tBTM_BLE_128SERVICE {
  BOOLEAN list_cmpl;
  UINT8 uuid128[16];  // least significant byte first, as on the air
};
struct tBTM_BLE_PROP_ELEM {
  UINT8 adv_type;
  UINT8 len;
  UINT8 val[BTM_BLE_AD_DATA_LEN];
};
struct tBTM_BLE_PROPRIETARY {
  UINT8 num_elem;
  tBTM_BLE_PROP_ELEM elem[BTM_BLE_MAX_PROP_ELEMS];
};
struct tBTM_BLE_SERVICE_DATA {
  UINT16 uuid_len;    // 2, 4 or 16
  UINT8 uuid[16];     // least significant byte first
  UINT8 len;
  UINT8 val[BTM_BLE_AD_DATA_LEN];
};

// The caller's advertising (or scan response) data; the mask says which members count.
struct tBTM_BLE_ADV_DATA {
  tBTM_BLE_INT_RANGE int_range;
  tBTM_BLE_MANU manu;
  tBTM_BLE_SERVICE services;
  tBTM_BLE_128SERVICE services_128b;
  tBTM_BLE_32SERVICE service_32b;
  tBTM_BLE_32SERVICE sol_service_32b;
  tBTM_BLE_128SERVICE sol_service_128b;
  tBTM_BLE_PROPRIETARY proprietary;
  tBTM_BLE_SERVICE_DATA service_data;
  UINT16 appearance;
  UINT8 flag;
  INT8 tx_power;
};

// An LE address with its type.
struct tBLE_BD_ADDR {
  UINT8 type;
  BD_ADDR bda;
};

// Background connection types and the selective-connection callback: address and the advertised
// name (always terminated) -> TRUE to connect.
constexpr UINT8 BTM_BLE_CONN_TYPE_NONE = 0;
constexpr UINT8 BTM_BLE_CONN_TYPE_AUTO = 1;
constexpr UINT8 BTM_BLE_CONN_TYPE_SELECTIVE = 2;
constexpr int BTM_BLE_SEL_NAME_MAX = 29;
typedef BOOLEAN(tBTM_BLE_SEL_CBACK)(const BD_ADDR bda, const UINT8* p_remote_name);

// What an observer gets: the device's result and the advertising data cache.
typedef void(tBTM_BLE_OBS_RESULTS_CB)(tBTM_INQ_RESULTS* p_results, const UINT8* p_adv_data);

// Scanning and observation (status codes of btm_api.h).
void BTM_BleSetScanParams(UINT16 scan_interval, UINT16 scan_window, UINT8 scan_type);
UINT8 BTM_BleObserve(BOOLEAN start, UINT8 duration_sec, tBTM_INQ_RESULTS_CB* p_results_cb,
                     tBTM_CMPL_CB* p_cmpl_cb);

// Advertising.
// A null direct address leaves the stored one.
UINT8 BTM_BleSetAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda, UINT8 chnl_map);
void BTM_BleReadAdvParams(UINT16* p_adv_int_min, UINT16* p_adv_int_max, UINT8* p_chnl_map, tBLE_BD_ADDR* p_dir_bda);
BOOLEAN BTM_BleUpdateAdvFilterPolicy(UINT8 adv_policy);
UINT8 BTM_BleSetConnMode(UINT8 directed_conn_mode);
UINT8 BTM_BleWriteAdvData(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data);
UINT8 BTM_BleWriteScanRsp(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data);
UINT8 BTM_BleBroadcast(BOOLEAN start);
UINT8 BTM_BleConfigPrivacy(BOOLEAN enable);
void BTM_BleEnableMixedPrivacyMode(BOOLEAN mixed_on);
// The value of the first AD structure of `type` within the 62 bytes of a report cache.
const UINT8* BTM_CheckAdvData(const UINT8* p_adv, UINT8 type, UINT8* p_length);

// Background connections and the white list.
BOOLEAN BTM_BleSetBgConnType(UINT8 bg_conn_type, tBTM_BLE_SEL_CBACK* p_select_cback);
BOOLEAN BTM_BleUpdateBgConnDev(BOOLEAN add_remove, const BD_ADDR remote_bda);
BOOLEAN BTM_BleUpdateAdvWhitelist(BOOLEAN add_remove, const BD_ADDR remote_bda);
// Background scan interval and window, each 4..0x4000 or 0xFFFF (the defaults of the connection
// type); other values are refused and nothing changes.
void BTM_BleSetConnScanParams(UINT16 scan_interval, UINT16 scan_window);

// LE host support on or off (BTM_ERR_PROCESSING: the controller has no LE).
UINT8 BTM_BleStackEnable(BOOLEAN enable);
// Asks the controller for LE packets of `tx_pdu_length` octets (clamped to 27..251) on the LE link
// of `bda`; BTM_WRONG_MODE without an LE link or when either side lacks data length extension.
UINT8 BTM_SetDataChannelPDULength(const BD_ADDR bda, UINT16 tx_pdu_length);

// Whether the controller can add link-layer state `state` (one bit) to the states it runs now;
// the controller-vendor callback answers its state check (event 17) with this.
BOOLEAN btm_ble_state_supported(UINT16 state);
// The LE state mask now (bits above).
UINT16 btm_ble_read_state_mask(void);

// Connects the LE device manager and L2CAP on LE to each other (both layers in).
void btm_ble_wire_l2cap(void);

// Puts the LE layer into the seams of the BTU, device control and the inquiry layer.
void btm_ble_install_seams(void);
void btm_ble_seams_reset(void);
