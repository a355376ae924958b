// The device manager's device-control API: controller bring-up and reset, the local device's
// identity (name, class of device, address), controller read-outs, test mode, AFH, stored link
// keys, vendor-specific commands and events, and coexistence (AFH channel classification, MWS).
//
// Completions run in the BTU task. The API calls may come from other tasks under GKI's
// one-task-at-a-time rule; BTM_IsDeviceUp and BTM_GetLocalDeviceAddr only read plain bytes and
// may be polled from any thread.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"
#include "stack/btu/btm_vsc.h"  // BTM_VendorSpecificCommand, tBTM_VSC_CMPL, BTM_SUCCESS/CMD_STARTED/NO_RESOURCES

// Device manager status bytes (0, 1 and 3 come with the vendor-command header).
constexpr UINT8 BTM_BUSY = 2;
constexpr UINT8 BTM_MODE_UNSUPPORTED = 4;
constexpr UINT8 BTM_ILLEGAL_VALUE = 5;
constexpr UINT8 BTM_WRONG_MODE = 6;
constexpr UINT8 BTM_UNKNOWN_ADDR = 7;
constexpr UINT8 BTM_DEVICE_TIMEOUT = 8;
constexpr UINT8 BTM_ERR_PROCESSING = 10;
constexpr UINT8 BTM_NOT_AUTHORIZED = 11;
constexpr UINT8 BTM_DEV_RESET = 12;
constexpr UINT8 BTM_CMD_STORED = 13;
constexpr UINT8 BTM_ILLEGAL_ACTION = 14;
constexpr UINT8 BTM_DELAY_CHECK = 15;
constexpr UINT8 BTM_SUCCESS_NO_SECURITY = 17;
constexpr UINT8 BTM_FAILED_ON_SECURITY = 18;

// Device status reported to the device-status callback.
constexpr UINT8 BTM_DEV_STATUS_UP = 0;
constexpr UINT8 BTM_DEV_STATUS_DOWN = 1;
constexpr UINT8 BTM_DEV_STATUS_CMD_TOUT = 2;

// The local name the stack keeps (the controller takes up to 248 bytes).
constexpr int BTM_MAX_LOC_BD_NAME_LEN = 31;
constexpr int BTM_MAX_VSE_CALLBACKS = 6;
constexpr int HCI_EXT_FEATURES_PAGE_MAX = 2;
constexpr int HCI_FEATURE_BYTES_PER_PAGE = 8;
constexpr int HCI_NUM_SUPP_COMMANDS_BYTES = 64;

struct tBTM_VERSION_INFO {
  UINT8 hci_version;
  UINT16 hci_revision;
  UINT8 lmp_version;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
};

typedef void(tBTM_CMPL_CB)(void* p_data);
typedef void(tBTM_DEV_STATUS_CB)(UINT8 status);
typedef void(tBTM_VS_EVT_CB)(UINT8 len, UINT8* p);

// Stored-link-key results; the first byte says which.
constexpr UINT8 BTM_CB_EVT_RETURN_LINK_KEYS = 1;
constexpr UINT8 BTM_CB_EVT_READ_STORED_LINK_KEYS = 2;
constexpr UINT8 BTM_CB_EVT_WRITE_STORED_LINK_KEYS = 3;
constexpr UINT8 BTM_CB_EVT_DELETE_STORED_LINK_KEYS = 4;
struct tBTM_READ_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT16 max_keys;
  UINT16 read_keys;
};
struct tBTM_WRITE_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT8 num_keys;
};
struct tBTM_DELETE_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT16 num_keys;
};
// Kind 1: the event byte, the key count, then per key the address and the key (MSB first).
constexpr UINT16 BTM_RETURN_LINK_KEY_ENTRY_LEN = BD_ADDR_LEN + LINK_KEY_LEN;

// ----- Bring-up and reset -----------------------------------------------------------------------

// Device manager start at stack start (BTU task): clears the control block and starts the reset.
void btm_core_init(void);
void BTM_DeviceReset(tBTM_CMPL_CB* p_cb);
BOOLEAN BTM_IsDeviceUp(void);
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb);
UINT8 BTM_SetTraceLevel(UINT8 new_level);

// ----- Local device --------------------------------------------------------------------------------

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb);
// The address is stored once the controller confirms it (see btm_vendor.cpp); 3 without the
// controller-vendor extension.
UINT8 BTM_SetLocalDeviceAddr(BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadLocalVersion(tBTM_VERSION_INFO* p_vers);
UINT8* BTM_ReadLocalFeatures(void);
UINT8* BTM_ReadLocalExtendedFeatures(UINT8 page_number);
UINT8* BTM_ReadLocalSupportedCommands(void);
UINT8* BTM_ReadZivaFeatures(void);
UINT8* BTM_ReadDeviceClass(void);
UINT8 BTM_ReadLocalDeviceName(char** p_name);
UINT8 BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB* p_rln_cmpl_cback);
UINT8 BTM_SetLocalDeviceName(const char* p_name);
UINT8 BTM_SetDeviceClass(const DEV_CLASS dev_class);

UINT8 BTM_WritePageTimeout(UINT16 timeout);
UINT8 BTM_WriteVoiceSettings(UINT16 settings);
UINT8 BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock, UINT8 lpo_allowed,
                                   UINT8 num_clock_cap_filter);
UINT8 BTM_EnableTestMode(void);
UINT8 BTM_SetAfhChannels(UINT8 first, UINT8 last);
UINT8 BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable);

UINT8 BTM_ReadStoredLinkKey(const BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb);
UINT8 BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR* bd_addr, LINK_KEY* link_key, tBTM_CMPL_CB* p_cb);
UINT8 BTM_DeleteStoredLinkKey(const BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb);

UINT8 BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register);

// ----- Controller-vendor extension -----------------------------------------------------------------

// Controller-vendor callback events (the record each takes is in btm_int.h).
constexpr UINT8 BTM_VND_EVT_RESET_CMPL = 1;
constexpr UINT8 BTM_VND_EVT_RESET_SEQ_DONE = 2;
constexpr UINT8 BTM_VND_EVT_I2SPCM = 3;
constexpr UINT8 BTM_VND_EVT_WBS_CODEC = 4;
constexpr UINT8 BTM_VND_EVT_SCO_PATH = 5;
constexpr UINT8 BTM_VND_EVT_QUICK_TIMER = 6;
constexpr UINT8 BTM_VND_EVT_ACL_PRIORITY = 8;
constexpr UINT8 BTM_VND_EVT_LINK_FEATURES = 13;
constexpr UINT8 BTM_VND_EVT_SET_LOCAL_ADDR = 16;
constexpr UINT8 BTM_VND_EVT_BLE_STATE_CHECK = 17;  // data: the UINT16 state bit

// Records of the events that L2CAP and the ACL link layer raise.
struct tBTM_VND_ACL_PRIORITY {
  BD_ADDR bd_addr;
  UINT8 priority;  // 1 high, 0 normal
  UINT8 reset_after_rs;
  UINT8 kind;  // 1 or 2: which vendor command carries it (L2CAP calls it the direction)
};
struct tBTM_VND_LINK_FEATURES {
  UINT16 handle;
};

// Installs the controller-vendor callback (stack start, before the reset completes).
void BTE_ZivaInit(void);
// The vendor feature bits of the BR/EDR link to the address, 0 when there is none.
UINT32 BTM_ReadBPCSFeatureBits(const BD_ADDR bd_addr);

// ----- Coexistence: AFH channel classification and MWS --------------------------------------------

constexpr int BTM_AFH_CHNL_MAP_SIZE = 10;
constexpr int BTM_BLE_CHNL_MAP_SIZE = 5;
constexpr UINT8 BTM_AFH_MAX_CHANNEL = 78;
constexpr int BTM_MWS_MAX_PERIODS = 32;
constexpr int BTM_MWS_MAX_SCAN_FREQS = 8;
constexpr int BTM_MWS_MAX_INTERVALS = 16;
constexpr int BTM_MWS_SIGNALING_VALUES = 15;
constexpr int BTM_MWS_SIGNALING_RESULTS = 16;
constexpr int BTM_MWS_MAX_TRANSPORTS = 10;
constexpr int BTM_MWS_MAX_BAUD_RATES = 20;

// Coexistence callback events.
enum : UINT8 {
  BTM_COEX_AFH_HOST_CHNL_CLASS_EVT = 0,
  BTM_COEX_BLE_HOST_CHNL_CLASS_EVT = 1,
  BTM_COEX_MWS_CHAN_PARAMS_EVT = 2,
  BTM_COEX_EXT_FRAME_CFG_EVT = 3,
  BTM_COEX_MWS_SIGNALING_EVT = 4,
  BTM_COEX_MWS_TRANS_LAYER_EVT = 5,
  BTM_COEX_MWS_SCAN_FREQ_TABLE_EVT = 6,
  BTM_COEX_MWS_PATTERN_CFG_EVT = 7,
  BTM_COEX_GET_MWS_TRANS_LAYER_EVT = 8,
};

struct tBTM_MWS_CHANN_PARAMS {
  UINT8 enable;
  UINT16 rx_center_freq;
  UINT16 tx_center_freq;
  UINT16 rx_bandwidth;
  UINT16 tx_bandwidth;
  UINT8 channel_type;
};
struct tBTM_EXT_FRAME_CONFIG {
  UINT16 frame_duration;
  UINT16 frame_sync_assert_offset;
  UINT16 frame_sync_assert_jitter;
  UINT8 num_periods;
  UINT16 period_duration[BTM_MWS_MAX_PERIODS];
  UINT8 period_type[BTM_MWS_MAX_PERIODS];
};
struct tBTM_MWS_SIGNALING {
  UINT16 values[BTM_MWS_SIGNALING_VALUES];
};
struct tBTM_MWS_TRANS_LAYER {
  UINT8 transport_layer;
  UINT32 to_mws_baud_rate;
  UINT32 from_mws_baud_rate;
};
struct tBTM_MWS_SCAN_FREQ_TABLE {
  UINT8 num_scan_frequencies;
  UINT16 scan_freq_low[BTM_MWS_MAX_SCAN_FREQS];
  UINT16 scan_freq_high[BTM_MWS_MAX_SCAN_FREQS];
};
struct tBTM_MWS_PATTERN_CONFIG {
  UINT8 pattern_index;
  UINT8 pattern_num_intervals;
  UINT16 interval_duration[BTM_MWS_MAX_INTERVALS];
  UINT8 interval_type[BTM_MWS_MAX_INTERVALS];
};

// Event data of the coexistence callback.
struct tBTM_MWS_SIGNALING_RESULT {
  UINT8 status;
  UINT16 values[BTM_MWS_SIGNALING_RESULTS];
};
struct tBTM_MWS_TRANS_LAYER_CFG {
  UINT8 status;
  UINT8 num_transports;
  UINT8 transport_layer[BTM_MWS_MAX_TRANSPORTS];
  UINT8 num_baud_rates[BTM_MWS_MAX_TRANSPORTS];
  UINT32 to_mws_baud_rate[BTM_MWS_MAX_TRANSPORTS * BTM_MWS_MAX_BAUD_RATES];
  UINT32 from_mws_baud_rate[BTM_MWS_MAX_TRANSPORTS * BTM_MWS_MAX_BAUD_RATES];
};
// Events 0-3 and 5-7 carry a pointer to the status byte; 4 a tBTM_MWS_SIGNALING_RESULT; 8 a
// tBTM_MWS_TRANS_LAYER_CFG.
typedef void(tBTM_COEX_CBACK)(UINT8 event, UINT8 controller_id, void* p_data);

BOOLEAN BTM_BuildAfhChannelClass(UINT8* channel_map, UINT8 first, UINT8 last);
UINT8 BTM_BuildAndSetAfhChannelClass(UINT8 first, UINT8 last);
UINT8 BTM_SetAfhChannelClass(const UINT8* channel_map);
UINT8 BTM_SetBleChannelClass(const UINT8* channel_map);
void BTM_RegisterCoexCback(tBTM_COEX_CBACK* p_cback);
UINT8 BTM_SetMwsChannParam(UINT8 controller_id, const tBTM_MWS_CHANN_PARAMS* p_params);
UINT8 BTM_SetExtFrameConfig(UINT8 controller_id, const tBTM_EXT_FRAME_CONFIG* p_config);
UINT8 BTM_SetMwsSignaling(UINT8 controller_id, const tBTM_MWS_SIGNALING* p_signaling);
UINT8 BTM_SetMwsTransportLayer(UINT8 controller_id, const tBTM_MWS_TRANS_LAYER* p_layer);
UINT8 BTM_SetMwsScanFrequencyTable(UINT8 controller_id, const tBTM_MWS_SCAN_FREQ_TABLE* p_table);
UINT8 BTM_SetMwsPatternConfiguration(UINT8 controller_id, const tBTM_MWS_PATTERN_CONFIG* p_config);
UINT8 BTM_GetMwsTransportLayerConfiguration(UINT8 controller_id);

// ----- Wiring ----------------------------------------------------------------------------------------

// Puts the device manager's entries into the BTU's seams (start-up, event sinks, device state)
// and takes its timer type. Call before the stack starts.
void btm_devctl_install_seams(void);
// Every call of the device manager into other layers back to its default (btm_devctl_seams).
void btm_devctl_seams_reset(void);
