// LE device-manager state shared by scanning, advertising and background connections, and the
// seams to the layers that do not exist yet (address resolution, the vendor scan filter).
#pragma once

#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"

// Scan activity bits (any of 0xF0: the controller is scanning).
constexpr UINT8 BTM_LE_GENERAL_INQUIRY_ACTIVE = 0x10;
constexpr UINT8 BTM_LE_LIMITED_INQUIRY_ACTIVE = 0x20;
constexpr UINT8 BTM_LE_INQUIRY_MASK = 0x30;
constexpr UINT8 BTM_LE_SELECT_CONN_ACTIVE = 0x40;
constexpr UINT8 BTM_LE_OBSERVE_ACTIVE = 0x80;
constexpr UINT8 BTM_LE_DISCOVER_OR_SELECT = 0x70;
constexpr UINT8 BTM_LE_SCAN_ACTIVE_MASK = 0xF0;

// How a report concerns its receivers.
constexpr UINT8 BTM_BLE_INQ_RESULT = 0x01;
constexpr UINT8 BTM_BLE_OBS_RESULT = 0x02;
constexpr UINT8 BTM_BLE_SEL_CONN_RESULT = 0x04;

// White-list users.
constexpr UINT8 BTM_BLE_WL_INIT = 0x01;
constexpr UINT8 BTM_BLE_WL_SCAN = 0x02;
constexpr UINT8 BTM_BLE_WL_ADV = 0x04;

// Privacy modes.
constexpr UINT8 BTM_PRIVACY_NONE = 0;
constexpr UINT8 BTM_PRIVACY_1_1 = 1;
constexpr UINT8 BTM_PRIVACY_1_2 = 2;
constexpr UINT8 BTM_PRIVACY_MIXED = 3;

// Link roles as LE Connection Complete gives them.
constexpr UINT8 BTM_BLE_ROLE_MASTER = 0;
constexpr UINT8 BTM_BLE_ROLE_SLAVE = 1;

// Own address types.
constexpr UINT8 BLE_ADDR_PUBLIC = 0;
constexpr UINT8 BLE_ADDR_RANDOM = 1;
constexpr UINT8 BLE_ADDR_RANDOM_ID = 3;

// The default scan interval and window when none is set (11.25 ms).
constexpr UINT16 BTM_BLE_LOW_LATENCY_SCAN = 18;
constexpr UINT16 BTM_BLE_GAP_ADV_SLOW_INT = 2048;

// Background connections.
constexpr int BTM_BLE_MAX_BG_CONN_DEV_NUM = 10;
constexpr int BTM_BLE_MAX_DIRECT_CONN_REQS = 7;
constexpr UINT8 BTM_BLE_CONN_NONE = 0;
constexpr UINT8 BTM_BLE_CONN_AUTO = 1;
constexpr UINT8 BTM_BLE_CONN_SELECTIVE = 2;
// LE connection states.
constexpr UINT8 BLE_CONN_IDLE = 0;
constexpr UINT8 BLE_DIR_CONN = 1;
constexpr UINT8 BLE_BG_CONN = 2;
constexpr UINT8 BLE_CONN_CANCEL = 3;
// Background-list attributes.
constexpr UINT8 BTM_BLE_WL_ATTR_BG_CONN = 0x03;  // what BTM_BleUpdateBgConnDev adds
constexpr UINT8 BTM_BLE_WL_ATTR_BG_BIT = 0x02;
constexpr UINT8 BTM_BLE_WL_ATTR_ADV = 0x04;

struct tBTM_BLE_BG_DEV {
  BD_ADDR bd_addr;
  UINT8 attr;
  BOOLEAN in_use;
};
struct tBTM_BLE_WL_OP {
  BOOLEAN in_use;
  BOOLEAN to_add;
  BD_ADDR bd_addr;
  UINT8 attr;
};

// Advertising data state: the data sent last and where its Flags value sits.
struct tBTM_BLE_LOCAL_ADV_DATA {
  UINT32 data_mask;
  int flags_at;  // index of the Flags value in ad_data, or -1
  UINT8 ad_data[BTM_BLE_AD_DATA_LEN];
  UINT8 len;
};

struct tBTM_LE_BLOCK {
  // Scanning (Part of discovery and observation).
  UINT8 scan_activity;
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  UINT16 scan_window;
  UINT16 scan_interval;
  UINT8 scan_type;
  UINT8 scan_duplicate_filter;
  UINT8 sfp;  // scanner filter policy
  tBTM_INQ_RESULTS_CB* p_obs_results_cb;
  tBTM_CMPL_CB* p_obs_cmpl_cb;
  tGKI_TIMER_LIST_ENT obs_timer_ent;
  tGKI_TIMER_LIST_ENT inq_timer_ent;
  UINT8 adv_data_cache[BTM_BLE_CACHE_ADV_DATA_MAX];
  UINT8 adv_len;
  UINT16 cur_states;  // LE state mask
  UINT8 link_count_master;
  UINT8 link_count_slave;
  // Addresses and privacy.
  UINT8 own_addr_type;  // the configured one
  UINT8 privacy_mode;
  BOOLEAN mixed_mode;
  BOOLEAN scatternet_enabled;
  // Advertising.
  UINT16 adv_interval_min;
  UINT16 adv_interval_max;
  UINT8 afp;  // advertising filter policy
  UINT8 adv_addr_type;  // own address type in use
  UINT8 evt_type;
  BOOLEAN adv_on;
  UINT8 direct_bda_type;
  BD_ADDR direct_bda;
  UINT8 directed_conn;
  BOOLEAN fast_adv_on;
  tGKI_TIMER_LIST_ENT fast_adv_timer;
  tGKI_TIMER_LIST_ENT lim_disc_timer;
  UINT8 adv_chnl_map;
  BOOLEAN scan_rsp;
  tBTM_BLE_LOCAL_ADV_DATA adv_data;
  // White list users (background connections).
  UINT8 wl_state;
  // Background connections.
  UINT8 bg_conn_type;
  UINT16 scan_int;  // background scan interval and window, 0xFFFF: the type's defaults
  UINT16 scan_win;
  tBTM_BLE_SEL_CBACK* p_select_cback;
  UINT8 bg_dev_num;
  tBTM_BLE_BG_DEV bg_dev_list[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  tBTM_BLE_WL_OP wl_op_q[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  // What the controller's white list holds by our adds, and whether each vendor add still
  // unanswered takes a new slot (a re-add only changes an entry's attributes).
  BD_ADDR wl_held[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  UINT8 wl_held_num;
  struct {
    BD_ADDR bd_addr;
    BOOLEAN new_entry;
  } wl_add_q[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  UINT8 wl_add_pending;
  void* conn_pending_q[BTM_BLE_MAX_DIRECT_CONN_REQS];  // L2CAP links waiting for a direct connection
  UINT8 conn_pending_num;
  UINT8 conn_state;
};

extern tBTM_LE_BLOCK btm_ble_cb;

// An advertising report as the walk hands it on; resolution of its address may hold it.
struct tBTM_BLE_ADV_RPT {
  UINT8 evt_type;
  UINT8 addr_type;
  BD_ADDR bda;
  UINT8 data_len;
  const UINT8* p_data;
  INT8 rssi;
};
typedef void(tBTM_BLE_RESOLVE_CONT)(tBTM_BLE_ADV_RPT* p_rpt);

// What the LE privacy layer will fill in; the defaults know no device and resolve nothing.
struct tBTM_BLE_PRIVACY_SEAMS {
  // TRUE when the address belongs to a known device (address and type may be replaced).
  BOOLEAN (*identity_addr_map)(BD_ADDR bda, UINT8* p_addr_type);
  // Resolves a private address against the stored keys and then continues with the report; the
  // report and its data must be copied when the continuation runs later.
  void (*resolve_addr)(tBTM_BLE_ADV_RPT* p_rpt, tBTM_BLE_RESOLVE_CONT* p_cont);
  // Resolving-list use by scanning, initiating and advertising.
  void (*enable_scan)(void);
  void (*enable_adv)(BOOLEAN enable);
  // A new resolvable private address for our own use.
  void (*gen_local_rpa)(void);
  // The vendor scan filter for one address (LE discovery with an address filter).
  void (*vendor_scan_filter)(const BD_ADDR bda);
};
extern tBTM_BLE_PRIVACY_SEAMS btm_ble_privacy_seams;

// What background connections need of L2CAP on LE; the defaults refuse.
struct tBTM_BLE_L2C_SEAMS {
  // Starts the direct connection of a queued L2CAP link (FALSE: released, try the next).
  BOOLEAN (*init_direct_conn)(void* p_lcb);
  // An ATT fixed-channel connection for a selectively connected device.
  BOOLEAN (*connect_att)(const BD_ADDR bda);
  // LE Connection Complete (success) for L2CAP: handle, role, address, type, interval, latency,
  // supervision timeout.
  void (*conn_complete)(UINT16 handle, UINT8 role, const BD_ADDR bda, UINT8 addr_type, UINT16 interval,
                        UINT16 latency, UINT16 timeout);
  // Our direct connection attempt failed with `status` (refused or completed without a link).
  void (*direct_conn_failed)(UINT8 status);
};
extern tBTM_BLE_L2C_SEAMS btm_ble_l2c_seams;

// Shared within the LE layer.
bool btm_ble_le_supported(void);
BOOLEAN btm_ble_check_state_combination(UINT16 state);
void btm_ble_set_state_bits(UINT16 bits);
void btm_ble_clear_state_bits(UINT16 bits);
UINT8 btm_ble_start_scan(void);
void btm_ble_stop_scan(void);
void btm_update_scanner_filter_policy(UINT8 scan_policy);
UINT8 btm_ble_start_inquiry(UINT8 mode, UINT8 duration_sec, UINT8 filter_type, const UINT8* p_filter);
void btm_ble_stop_inquiry(void);
void btm_ble_stop_observe(void);
void btm_ble_process_adv_reports(const UINT8* p, UINT16 len);
void btm_ble_update_link_role_count(UINT8 role, BOOLEAN up);
// A connectable report during a selective connection (background connections).
void btm_ble_select_conn_report(const tBTM_BLE_ADV_RPT& rpt);

// Background connections and the white list (btm_ble_bg.cpp): runs the queued white-list changes
// before a user of the list starts.
void btm_ble_wl_apply_pending(void);
BOOLEAN btm_ble_suspend_bg_conn(void);
BOOLEAN btm_ble_resume_bg_conn(void);
void btm_ble_enqueue_direct_conn_req(void* p_lcb);
BOOLEAN btm_send_pending_direct_conn(void);
UINT8 btm_ble_get_conn_st(void);
void btm_ble_set_conn_st(UINT8 new_st);
// A connection attempt of ours ended without a link: initiating is idle again, and when it was a
// direct attempt L2CAP hears of the failure (background connections stay as they are).
void btm_ble_conn_attempt_failed(UINT8 status);
void btm_ble_conn_event_follow_up(UINT8 role, const BD_ADDR bda, UINT8 status);
void btm_ble_dequeue_direct_conn_req(void* p_lcb);
void btm_ble_bg_init(void);
void btm_ble_bg_install_seams(void);
void btm_ble_bg_seams_reset(void);

// The LE side of L2CAP on LE (btm_ble_l2c.cpp).
void btm_ble_l2c_install_seams(void);
// The LE features a peer with a link reported (8 bytes; zeros when unknown).
const UINT8* btm_ble_peer_le_features(const BD_ADDR bda);
void btm_ble_l2c_reset(void);

// Advertising (btm_ble_adv.cpp).
void btm_ble_adv_init(void);
UINT8 btm_ble_set_discoverability(UINT16 combined_mode);
UINT8 btm_ble_set_connectability(UINT16 combined_mode);
UINT8 btm_ble_stop_adv(void);
void btm_ble_adv_enable_complete(UINT8 status);
void btm_ble_fast_adv_timeout(void);
void btm_ble_lim_disc_timeout(void);
UINT8 btm_ble_build_adv_data(UINT32* p_mask, UINT8* p_out, UINT8 max_len, const tBTM_BLE_ADV_DATA* p_data,
                             int* p_flags_at);
