// Private to the device manager: the device-control part of `btm_cb`, the controller-vendor
// state, and the calls of the reset sequence into layers that own their own state (L2CAP, the
// security manager, inquiry, power modes, SCO, LE, GATT, the light stack, ACL links).
//
// Those calls go through `btm_devctl_seams`; each has a default that stands for a layer without
// state yet. A layer puts its own function in before the stack starts; btm_devctl_seams_reset()
// restores every default (tests).
#pragma once

#include "gki/gki.h"
#include "base/trace.h"
#include "base/bt_types.h"
#include "stack/btm/btm_api.h"

// Trace-type words of the device manager's lines.
constexpr UINT32 BTM_TRACE_TYPE_ERROR = 0x00040000;
constexpr UINT32 BTM_TRACE_TYPE_WARNING = 0x00040001;
constexpr UINT32 BTM_TRACE_TYPE_API = 0x00040002;
constexpr UINT32 BTM_TRACE_TYPE_EVENT = 0x00040003;
constexpr UINT32 BTM_TRACE_TYPE_DEBUG = 0x00040004;

#define BTM_TRACE_ERROR(...) \
  do { if (btm_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(BTM_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define BTM_TRACE_WARNING(...) \
  do { if (btm_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(BTM_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define BTM_TRACE_API(...) \
  do { if (btm_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(BTM_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define BTM_TRACE_EVENT(...) \
  do { if (btm_cb.trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(BTM_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define BTM_TRACE_DEBUG(...) \
  do { if (btm_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(BTM_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// Device state.
constexpr UINT8 BTM_DEV_STATE_WAIT_RESET_CMPLT = 0;
constexpr UINT8 BTM_DEV_STATE_WAIT_AFTER_RESET = 1;
constexpr UINT8 BTM_DEV_STATE_READY = 2;

// Parameters of the device-control timer entries (all BTU timer type 1, except link policy).
constexpr UINT32 BTM_DEV_TLE_RESET = 1;
constexpr UINT32 BTM_DEV_TLE_RLN = 2;
constexpr UINT32 BTM_DEV_TLE_LINK_POLICY = 4;
constexpr UINT32 BTM_DEV_RESET_TIMEOUT_SEC = 4;
constexpr UINT32 BTM_DEV_STEP_TIMEOUT_SEC = 2;
constexpr UINT32 BTM_DEV_NAME_REPLY_TIMEOUT_SEC = 2;

// Host features the controller allows (lmp_features_host_may_support).
constexpr UINT8 BTM_HOST_MAY_SUPP_SSP = 0x02;
constexpr UINT8 BTM_HOST_MAY_SUPP_LE = 0x04;
constexpr UINT8 BTM_HOST_MAY_SUPP_SIMULT_BR_LE = 0x08;
constexpr UINT8 BTM_RE_READ_1ST_PAGE = 0x01;
constexpr UINT8 BTM_RE_READ_1ST_PAGE_LE_CHANGE = 0x10;

constexpr UINT8 BTM_SCO_PATH_UNKNOWN = 0xFF;
constexpr UINT8 BTM_AFH_NONE = 0xFF;

struct tBTM_DEVCB {
  char local_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
  tGKI_TIMER_LIST_ENT reset_timer;
  tGKI_TIMER_LIST_ENT rln_timer;
  tGKI_TIMER_LIST_ENT rlinkp_timer;
  tBTM_DEV_STATUS_CB* p_dev_status_cb;
  tBTM_CMPL_CB* p_stored_link_key_cmpl_cb;
  tBTM_VS_EVT_CB* p_vend_spec_cb[BTM_MAX_VSE_CALLBACKS];
  tBTM_CMPL_CB* p_reset_cmpl_cb;
  tBTM_CMPL_CB* p_rln_cmpl_cb;
  BD_ADDR local_addr;
  tBTM_VERSION_INFO local_version;
  DEV_CLASS dev_class;
  UINT8 local_lmp_features[HCI_EXT_FEATURES_PAGE_MAX + 1][HCI_FEATURE_BYTES_PER_PAGE];
  UINT8 local_le_features[HCI_FEATURE_BYTES_PER_PAGE];
  UINT8 le_supported_states[HCI_FEATURE_BYTES_PER_PAGE];
  UINT8 state;
  UINT8 ziva_features[HCI_FEATURE_BYTES_PER_PAGE];
  UINT8 lmp_features_host_may_support;
  UINT8 supported_cmds[HCI_NUM_SUPP_COMMANDS_BYTES];
  UINT8 white_list_size;
  UINT8 num_empty_filter;
  UINT8 resolving_list_size;
  UINT16 le_default_max_tx_octets;
  UINT16 acl_buf_count;  // the controller's ACL data packets (Read_Buffer_Size)
  UINT16 btm_acl_pkt_types_supported;
  UINT16 btm_sco_pkt_types_supported;
  BOOLEAN esco_supported;
  UINT16 default_link_policy;
  UINT8 first_disabled_channel;
  UINT8 last_disabled_channel;
};

// Controller-vendor state.
struct tBTM_VENDOR_CB {
  UINT8 pcm_intf_rate;
  UINT8 frame_type;
  UINT8 sync_mode;
  UINT8 clock_mode;
  UINT8 sco_path;
  UINT16 i2s_codec;
  void* p_sco_data_cback;  // the SCO-over-HCI data callback (the SCO manager's type)
  UINT8 no_inc_ssp;
  BOOLEAN set_addr_pending;
  BD_ADDR pending_addr;
  tBTM_CMPL_CB* p_set_addr_cb;
};

struct tBTM_CB {
  tBTM_DEVCB devcb;
  tBTM_VENDOR_CB vnd;
  tBTM_COEX_CBACK* p_coex_cback;
  UINT8 trace_level;
};

extern tBTM_CB btm_cb;

// Records of the controller-vendor callback's events.
struct tBTM_VND_I2SPCM {
  UINT16 codec;
  UINT8 role;
  UINT8 sample_rate;
  UINT8 clock_rate;
};
struct tBTM_VND_WBS {
  UINT16 codec;
};
struct tBTM_VND_SCO_PATH {
  void* p_sco_data_cback;
  const UINT8* p_pcm_params;  // 4 bytes or null
  UINT8 path;
  UINT8 err_data_rpt;
};
struct tBTM_VND_SET_ADDR {
  BD_ADDR bd_addr;
  tBTM_CMPL_CB* p_cb;
};
// The controller-vendor callback as the device manager calls it: event, record -> result (0: not
// handled). btu_cb.p_vendor_cback carries the same handler for the BTU's own events.
typedef UINT8(tBTM_VND_CBACK)(UINT8 event, void* p_data);
extern tBTM_VND_CBACK* btm_vnd_cback;

// The calls of the reset sequence and of device-manager start into other layers.
struct tBTM_DEVCTL_SEAMS {
  // btm_core_init, in its order.
  void (*btm_inq_db_init)(void);
  void (*btm_acl_init)(void);
  void (*btm_sec_init)(UINT8 sec_mode);
  void (*btm_sco_init)(void);
  void (*btm_sync_init)(void);  // light-stack synchronisation
  // BTM_DeviceReset: links down, inquiry database reset, waiting link-policy/RSSI reads get 12.
  void (*btm_acl_device_down)(void);
  void (*btm_inq_db_reset)(void);
  // Reset complete.
  void (*l2cu_reset_all_links)(void);
  void (*btm_sec_dev_reset_records)(void);  // every security record's state to idle
  void (*btm_set_default_scan_params)(UINT16 inq_window, UINT16 inq_interval, UINT16 page_window,
                                      UINT16 page_interval);  // standard scan types, counter 1
  void (*btm_ble_reset_bg_conn)(void);
  void (*gatt_reset_bgdev_list)(void);
  // Buffer sizes.
  void (*l2c_link_set_xmit_window)(UINT16 num_acl_bufs);
  void (*l2c_link_set_ble_xmit_window)(UINT16 num_le_bufs);
  void (*btm_pm_reset)(void);
  // LE part.
  void (*btm_ble_resolving_list_init)(UINT8 size);
  // Page decoder.
  void (*btm_sec_dev_reset)(void);
  void (*btm_set_inq_mode)(UINT8 mode);
  void (*l2cu_set_non_flush_pbf)(BOOLEAN is_supported);
  void (*btm_set_scan_types)(UINT8 page_scan_type, UINT8 inq_scan_type);
  // Vendor-specific event 0x1A: light-stack IPC receive.
  void (*btm_ipc_evt)(UINT16 sub_code, UINT16 len, UINT8* p);
  // Controller-vendor events that touch other layers' records.
  void (*btm_sco_flush_xmit_queues)(void);
  BOOLEAN (*btm_acl_set_link_vendor_features)(UINT16 handle, UINT32 features);
  UINT32 (*btm_acl_link_vendor_features)(const BD_ADDR bd_addr, BOOLEAN* p_found);
  // ACL priority: the BR/EDR link's handle and current priority (FALSE: no link), and storing the
  // new kind and priority (kind 1 also recomputes L2CAP's transmit quotas).
  BOOLEAN (*l2cu_get_acl_priority)(const BD_ADDR bd_addr, UINT16* p_handle, UINT8* p_priority);
  void (*l2cu_store_acl_priority)(const BD_ADDR bd_addr, UINT8 kind, UINT8 priority);
  // Test mode: the scan modes it needs (inquiry manager), 0 on success.
  UINT8 (*BTM_SetConnectability)(UINT16 page_mode, UINT16 window, UINT16 interval);
  UINT8 (*BTM_SetDiscoverability)(UINT16 inq_mode, UINT16 window, UINT16 interval);
  // LE vendor start: whether the resolving list already knows its size.
  BOOLEAN (*btm_ble_resolving_list_known)(void);
  // The controller-vendor callback's LE state check (event 17): can the controller add `state`?
  BOOLEAN (*btm_ble_state_supported)(UINT16 state);
};

extern tBTM_DEVCTL_SEAMS btm_devctl_seams;

// Device control, for the vendor extension and the BTU's event sinks.
void btm_dev_init(void);
void btm_reset_ctrlr_complete(void);
void btm_dev_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void btm_reset_complete(void);
void btm_read_local_name_complete(const UINT8* p, UINT16 len);
void btm_vendor_specific_evt(const UINT8* p, UINT8 evt_len);
void btm_dev_restart_step_timer(void);  // the 2 s supervision of the next step
void btm_dev_stop_timer(void);
BOOLEAN btm_le_host_supported(void);

// Controller-vendor extension.
UINT8 btm_vendor_cback(UINT8 event, void* p_data);
void btm_ble_ziva_init(void);

// Coexistence completions (from the BTU's Command Complete and Command Status routes).
void btm_coex_cmd_complete(UINT16 opcode, const UINT8* p, UINT16 len, UINT8 controller_id);
void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 controller_id);
