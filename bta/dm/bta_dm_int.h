// The device manager's messages (module 1 and the requests of module 2), its two message handlers
// and the seams where its later parts plug in. Every message starts with BT_HDR; pointers in them
// are pointer-sized, and a list copied into a message sits behind the fixed fields with the
// message's pointer aimed at it, so code that copies a message must re-base that pointer.
#pragma once

#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"

// ----- Events ----------------------------------------------------------------------------------------

enum : UINT16 {
  BTA_DM_API_ENABLE_EVT = 0x0100,
  BTA_DM_API_DISABLE_EVT,
  BTA_DM_API_SET_NAME_EVT,
  BTA_DM_API_SET_VISIBILITY_EVT,
  BTA_DM_API_SET_SCAN_PARAM_EVT,
  BTA_DM_API_SET_AFH_CHANNELS_EVT,
  BTA_DM_API_SIG_STRENGTH_EVT,
  BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT,
  BTA_DM_API_TX_INQPWR_EVT,
  BTA_DM_ACL_CHANGE_EVT,
  BTA_DM_API_ADD_DEVICE_EVT,
  BTA_DM_API_REMOVE_ACL_EVT,
  BTA_DM_API_BOND_EVT,
  BTA_DM_API_BOND_CANCEL_EVT,
  BTA_DM_API_PIN_REPLY_EVT,
  BTA_DM_API_LINK_POLICY_EVT,
  BTA_DM_API_AUTH_REPLY_EVT,
  BTA_DM_PM_BTM_STATUS_EVT,
  BTA_DM_PM_TIMER_EVT,
  BTA_DM_API_CONFIRM_EVT,
  BTA_DM_API_SET_ENCRYPTION_EVT,
  BTA_DM_API_READ_REMOTE_NAME_EVT,
  BTA_DM_API_SET_LOCAL_ADDR_EVT,
  BTA_DM_API_PASKY_CANCEL_EVT,
  BTA_DM_API_LOC_OOB_EVT,
  BTA_DM_CI_IO_REQ_EVT,
  BTA_DM_CI_RMT_OOB_EVT,
  BTA_DM_API_SWITCH_STACK_EVT,
  BTA_DM_IPC_EVT,
  BTA_DM_API_BLE_STACK_ENABLE_EVT,
  BTA_DM_API_ADD_BLEKEY_EVT,
  BTA_DM_API_ADD_BLEDEVICE_EVT,
  BTA_DM_API_BLE_PASSKEY_REPLY_EVT,
  BTA_DM_API_BLE_CONFIRM_REPLY_EVT,
  BTA_DM_API_BLE_SEC_GRANT_EVT,
  BTA_DM_API_BLE_SET_BG_CONN_TYPE_EVT,
  BTA_DM_API_BLE_CONN_PARAM_EVT,
  BTA_DM_API_BLE_SCAN_PARAM_EVT,
  BTA_DM_API_UPDATE_CONN_PARAM_EVT,
  BTA_DM_API_LOCAL_PRIVACY_EVT,
  BTA_DM_API_BLE_ADV_PARAM_EVT,
  BTA_DM_API_BLE_SET_ADV_CONFIG_EVT,
  BTA_DM_API_BLE_SET_DATA_LENGTH_EVT,
  BTA_DM_API_BLE_MONITOR_LINK_RSSI_EVT,
  BTA_DM_API_BLE_MONITOR_ADV_RSSI_EVT,
  BTA_DM_API_CFG_FILTER_COND_EVT,
  BTA_DM_API_ENABLE_FILTER_COND_EVT,
  BTA_DM_API_BLE_FEATURE_ENABLE_EVT,
  BTA_DM_API_BLE_ENABLE_ADV_INST_EVT,
  BTA_DM_API_BLE_UPDATE_ADV_INST_EVT,
  BTA_DM_API_BLE_CFG_ADV_INST_DATA_EVT,
  BTA_DM_API_BLE_DISABLE_ADV_INST_EVT,
  BTA_DM_API_UPDATE_EIR_UUID_EVT,
  BTA_DM_API_SET_EIR_CONFIG_EVT,
  BTA_DM_API_ENABLE_TEST_MODE_EVT,
  BTA_DM_API_DISABLE_TEST_MODE_EVT,
  BTA_DM_API_EXECUTE_CBACK_EVT,
  BTA_DM_API_COEX_OP_EVT,
  BTA_DM_API_REG_COEX_CBACK_EVT,
  BTA_DM_API_PASKY_REQ_REPLY_EVT,
  BTA_DM_MAX_EVT,
};
// The DM action table has one action per event of module 1.
constexpr int BTA_DM_NUM_ACTIONS = BTA_DM_MAX_EVT & 0x00FF;
static_assert(BTA_DM_NUM_ACTIONS == 60);
static_assert(BTA_DM_API_ADD_BLEDEVICE_EVT == 0x011F && BTA_DM_API_BLE_FEATURE_ENABLE_EVT == 0x012F &&
              BTA_DM_API_EXECUTE_CBACK_EVT == 0x0138);

enum : UINT16 {
  BTA_DM_API_SEARCH_EVT = 0x0200,
  BTA_DM_API_SEARCH_CANCEL_EVT = 0x0201,
  BTA_DM_API_DISCOVER_EVT = 0x0202,
  BTA_DM_API_DI_DISCOVER_EVT = 0x0208,
};

// ----- Module 1 messages, fields in the order the device manager reads them --------------------------

struct tBTA_DM_API_ENABLE {
  BT_HDR hdr;
  tBTA_DM_SEC_CBACK* p_sec_cback;
};

struct tBTA_DM_API_SET_NAME {
  BT_HDR hdr;
  char name[BD_NAME_LEN + 1];
};

struct tBTA_DM_API_SET_VISIBILITY {
  BT_HDR hdr;
  UINT16 disc_mode;
  UINT16 conn_mode;
  UINT8 pair_mode;
  UINT8 conn_paired_only;
};

struct tBTA_DM_API_SET_SCAN_PARAM {
  BT_HDR hdr;
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inq_scan_interval;
  UINT16 inq_scan_window;
};

struct tBTA_DM_API_SET_AFH_CHANNELS {
  BT_HDR hdr;
  UINT8 first;
  UINT8 last;
};

struct tBTA_DM_API_SIG_STRENGTH {
  BT_HDR hdr;
  UINT8 mask;     // bit 0 RSSI, bit 1 link quality
  UINT16 period;  // seconds
  UINT8 start;    // 0 stops
};

struct tBTA_DM_API_VENDOR_SPECIFIC_COMMAND {
  BT_HDR hdr;
  UINT16 opcode;
  UINT8 param_len;
  UINT8* p_param_buf;  // the copy behind this record
  tBTA_VENDOR_CMPL_CBACK* p_cback;
};

struct tBTA_DM_API_TX_INQPWR {
  BT_HDR hdr;
  INT8 tx_power;
};

struct tBTA_DM_API_ADD_DEVICE {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  DEV_CLASS dc;
  LINK_KEY link_key;
  UINT32 tm;  // trusted services, BTA service bits
  BOOLEAN is_trusted;
  UINT8 key_type;
  UINT8 pin_length;
  BOOLEAN link_key_known;
  BOOLEAN dc_known;
  BD_NAME bd_name;
  UINT8 features[BTA_DM_NUM_FEATURE_PAGES * 8];
};

struct tBTA_DM_API_REMOVE_ACL {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN remove_dev;
  UINT8 transport;
};

struct tBTA_DM_API_BOND {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 transport;  // 0: BTM chooses
};

struct tBTA_DM_API_BOND_CANCEL {
  BT_HDR hdr;
  BD_ADDR bd_addr;
};

struct tBTA_DM_API_PIN_REPLY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT8 pin_len;  // length and PIN only when accepted
  UINT8 p_pin[PIN_CODE_LEN];
};

struct tBTA_DM_API_LINK_POLICY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 policy_mask;
  BOOLEAN set;
};

struct tBTA_DM_API_AUTH_REPLY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service;
  UINT8 response;
};

struct tBTA_DM_API_CONFIRM {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
};

struct tBTA_DM_API_SET_ENCRYPTION {
  BT_HDR hdr;
  UINT8 transport;
  tBTA_DM_ENCRYPT_CBACK* p_callback;
  UINT8 sec_act;
  BD_ADDR bd_addr;
};

struct tBTA_DM_API_READ_REMOTE_NAME {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 transport;
  tBTA_CMPL_CBACK* p_cback;
};

struct tBTA_DM_API_SET_LOCAL_ADDR {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_CMPL_CBACK* p_cback;
};

struct tBTA_DM_API_PASKY_CANCEL {
  BT_HDR hdr;
  BD_ADDR bd_addr;
};

struct tBTA_DM_CI_IO_REQ {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
};

struct tBTA_DM_CI_RMT_OOB {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BT_OCTET16 c;  // hash
  BT_OCTET16 r;  // randomizer
  BOOLEAN accept;
};

struct tBTA_DM_API_SWITCH_STACK {
  BT_HDR hdr;
  UINT8 new_mode;
  tBTA_DM_SWITCH_CBACK* p_cback;
};

struct tBTA_DM_API_BLE_STACK_ENABLE {
  BT_HDR hdr;
  BOOLEAN enable;
};

struct tBTA_DM_API_ADD_BLEKEY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_LE_KEY_VALUE blekey;
  UINT8 key_type;
};

struct tBTA_DM_API_ADD_BLE_DEVICE {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 dev_type;
  UINT8 addr_type;
};

struct tBTA_DM_API_BLE_PASSKEY_REPLY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT32 passkey;  // only when accepted
};

struct tBTA_DM_API_BLE_CONFIRM_REPLY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
};

struct tBTA_DM_API_BLE_SEC_GRANT {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 res;
};

struct tBTA_DM_API_BLE_SET_BG_CONN_TYPE {
  BT_HDR hdr;
  UINT8 bg_conn_type;  // 0 none, 1 auto, 2 selective
  tBTA_DM_BLE_SEL_CBACK* p_select_cback;
};

struct tBTA_DM_API_BLE_CONN_PARAMS {
  BT_HDR hdr;
  BD_ADDR peer_bda;
  UINT16 conn_int_min;
  UINT16 conn_int_max;
  UINT16 supervision_tout;
  UINT16 slave_latency;
};

struct tBTA_DM_API_BLE_SCAN_PARAMS {
  BT_HDR hdr;
  UINT16 scan_int;
  UINT16 scan_window;
};

struct tBTA_DM_API_UPDATE_CONN_PARAM {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 min_int;
  UINT16 max_int;
  UINT16 latency;
  UINT16 timeout;
};

struct tBTA_DM_API_LOCAL_PRIVACY {
  BT_HDR hdr;
  BOOLEAN privacy_enable;
};

struct tBTA_DM_API_BLE_ADV_PARAMS {
  BT_HDR hdr;
  UINT16 adv_int_min;
  UINT16 adv_int_max;
  tBLE_BD_ADDR* p_dir_bda;  // the copy behind this record; null for undirected advertising
};

struct tBTA_DM_API_SET_ADV_CONFIG {
  BT_HDR hdr;
  UINT16 data_mask;
  tBTA_BLE_ADV_DATA* p_adv_cfg;  // the caller's
  tBTA_SET_ADV_DATA_CMPL_CBACK* p_adv_data_cmpl_cback;
  UINT8 is_scan_rsp;  // 0 advertising data, 1 scan response
};

struct tBTA_DM_API_BLE_SET_DATA_LENGTH {
  BT_HDR hdr;
  BD_ADDR remote_bda;
  UINT16 tx_data_length;
};

struct tBTA_DM_API_BLE_MONITOR_LINK_RSSI {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  INT8 alert_mask;
  INT8 low;
  INT8 range;
  INT8 high;
  tBTA_DM_RSSI_CBACK* p_cback;
};

struct tBTA_DM_API_BLE_MONITOR_ADV_RSSI {
  BT_HDR hdr;
  INT8 alert_mask;
  INT8 low;
  INT8 range;
  INT8 high;
  tBTA_DM_RSSI_CBACK* p_cback;
};

struct tBTA_DM_API_ENABLE_SCAN_FILTER {
  BT_HDR hdr;
  BOOLEAN enable;
  tBLE_BD_ADDR* p_target;  // the copy behind this record, or null
  tBTA_DM_FILT_COND_CBACK* p_cback;
};

// The feature (BTA_DM_BLE_FEATURE_*) is in the header's layer-specific word.
struct tBTA_DM_API_BLE_FEATURE_ENABLE {
  BT_HDR hdr;
  BOOLEAN enable;
};

struct tBTA_DM_API_UPDATE_EIR_UUID {
  BT_HDR hdr;
  BOOLEAN is_add;
  tBT_UUID uuid;
};

struct tBTA_DM_API_SET_EIR_CONFIG {
  BT_HDR hdr;
  tBTA_DM_EIR_CONF* p_eir_cfg;  // the caller's; null: the built-in configuration
};

struct tBTA_DM_API_EXECUTE_CBACK {
  BT_HDR hdr;
  void* p_param;
  tBTA_DM_EXEC_CBACK* p_exec_cback;
};

struct tBTA_DM_API_COEX_OP {
  BT_HDR hdr;
  UINT8 op;
  UINT8 ctr_id;
  tBTA_DM_COEX_PARAMS params;
};

struct tBTA_DM_API_REG_COEX_CBACK {
  BT_HDR hdr;
  tBTA_DM_COEX_CBACK* p_cback;
};

struct tBTA_DM_API_PASKY_REQ_REPLY {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT32 passkey;
};

// ----- Module 2 requests -----------------------------------------------------------------------------

struct tBTA_DM_API_SEARCH {
  BT_HDR hdr;
  tBTM_INQ_PARMS inq_params;
  UINT32 services;
  tBTA_DM_SEARCH_CBACK* p_cback;
  UINT8 rs_res;  // role-switch checked; 0 from the API
  UINT8 num_uuid;
  tBT_UUID* p_uuid;  // the copies behind this record
};
static_assert(sizeof(tBTM_INQ_PARMS) == 11);

struct tBTA_DM_API_DISCOVER {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT32 services;
  tBTA_DM_SEARCH_CBACK* p_cback;
  BOOLEAN sdp_search;
  UINT8 transport;
  UINT8 num_uuid;
  tBT_UUID* p_uuid;  // the copies behind this record, null without UUIDs
};

struct tBTA_DM_API_DI_DISC {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tSDP_DISCOVERY_DB* p_sdp_db;  // the caller's
  UINT32 len;
  tBTA_DM_SEARCH_CBACK* p_cback;
};

// ----- Handlers and seams ----------------------------------------------------------------------------

// Id 1: the action of the event's low byte (below 60), whenever it comes; frees the message.
BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg);
// Id 2: the search state machine.
BOOLEAN bta_dm_search_sm_execute(BT_HDR* p_msg);

typedef void(tBTA_DM_ACTION)(BT_HDR* p_msg);

// Where the device manager's later parts plug in. The defaults record what reached them (the last
// event and a count) and do nothing else; bta_dm_seams_reset() puts them back.
struct tBTA_DM_SEAMS {
  tBTA_DM_ACTION* action[BTA_DM_NUM_ACTIONS];
  // The search state machine (the handler of id 2 returns TRUE after it).
  tBTA_DM_ACTION* search_sm_execute;
  // The EIR hook BTA_EnableBluetooth installs in the hub.
  tBTA_SYS_EIR_CBACK* eir_update_uuid;
  // The DM's disabling flag (BTA_EnableBluetooth refuses while it is set).
  BOOLEAN (*disabling)(void);
  // Whether the DM recorded sniff subrating on the link to the peer.
  BOOLEAN (*use_ssr)(const BD_ADDR peer);
};
extern tBTA_DM_SEAMS bta_dm_seams;
void bta_dm_seams_reset(void);

// What the default seams have seen.
struct tBTA_DM_SEAM_RECORD {
  UINT16 last_action_event;
  UINT32 actions;
  UINT16 last_search_event;
  UINT32 searches;
};
extern tBTA_DM_SEAM_RECORD bta_dm_seam_record;

// The Device ID record handles the DM keeps (not the primary record's). The DM's hardware-on
// clears them (bta_dm_di_reset) and keeps the vendor record's handle 0 (bta_dm_di_add_handle).
void bta_dm_di_reset(void);
BOOLEAN bta_dm_di_add_handle(UINT32 handle);
UINT8 bta_dm_di_count(void);

// Puts the system manager into the BTU's seams and the device manager's calls into the system
// manager's restart; the BTA layer's install.
void bta_install_seams(void);
// Every call of the BTA layer into other parts back to its default.
void bta_reset_seams(void);
