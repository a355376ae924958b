// Internals of the BTA HID host: its messages, the control block with its eleven device blocks and
// the maps from HID handles to blocks, the state machine's actions, and the tables of what it calls
// below (bta_hh_lower) and out to the application (bta_hh_co), so tests can play either side.
#pragma once

#include "base/trace.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/hh/bta_hh_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/srvc/srvc_api.h"
#include "stack/hid/hidh_api.h"
#include "stack/btm/btm_sec.h"
#include "stack/sdp/sdp_api.h"

// ----- Events -------------------------------------------------------------------------------------

enum : UINT16 {
  BTA_HH_API_OPEN_EVT = BTA_SYS_EVT_START(BTA_ID_HH),  // 0x1500
  BTA_HH_API_CLOSE_EVT,
  BTA_HH_INT_OPEN_EVT,
  BTA_HH_INT_CLOSE_EVT,
  BTA_HH_INT_DATA_EVT,  // 0x1504
  BTA_HH_INT_CTRL_DATA,
  BTA_HH_INT_HANDSK_EVT,
  BTA_HH_SDP_CMPL_EVT,
  BTA_HH_API_WRITE_DEV_EVT,  // 0x1508
  BTA_HH_API_GET_DSCP_EVT,
  BTA_HH_API_MAINT_DEV_EVT,
  BTA_HH_OPEN_CMPL_EVT,
  BTA_HH_GATT_CLOSE_EVT,  // 0x150C
  BTA_HH_GATT_OPEN_EVT,
  BTA_HH_START_ENC_EVT,
  BTA_HH_ENC_CMPL_EVT,
  BTA_HH_GATT_READ_CHAR_CMPL_EVT,  // 0x1510
  BTA_HH_GATT_WRITE_CHAR_CMPL_EVT,
  BTA_HH_GATT_READ_DESCR_CMPL_EVT,
  BTA_HH_GATT_WRITE_DESCR_CMPL_EVT,
  BTA_HH_API_SCPP_UPDATE_EVT,  // 0x1514
  BTA_HH_API_ENABLE_EVT,
  BTA_HH_API_DISABLE_EVT,
};
constexpr UINT8 BTA_HH_NUM_SM_EVTS = 21;  // 0x1500..0x1514 reach the state machine

// The sub-events of BTA_HH_API_MAINT_DEV_EVT are the callback events they answer with.
constexpr UINT16 BTA_HH_ADD_DEV_SUB_EVT = BTA_HH_ADD_DEV_EVT;
constexpr UINT16 BTA_HH_RMV_DEV_SUB_EVT = BTA_HH_RMV_DEV_EVT;

// The awaited transaction of a device while its open waits for SET_PROTOCOL's handshake.
constexpr UINT16 BTA_HH_OPEN_W4_EVT = BTA_HH_OPEN_EVT;

constexpr UINT32 BTA_HH_DISC_BUF_SIZE = 2200;
constexpr UINT8 BTA_HH_SERVICE_NAME_LEN = 35;

// ----- Messages -----------------------------------------------------------------------------------

struct tBTA_HH_API_ENABLE {
  BT_HDR hdr;
  UINT8 sec_mask;
  char service_name[BTA_HH_SERVICE_NAME_LEN];
  tBTA_HH_CBACK* p_cback;
};

struct tBTA_HH_API_CONN {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  tBTA_HH_PROTO_MODE mode;
};

// What the HID host core's callback posts; the layer-specific word is the HID handle.
struct tBTA_HH_CBACK_DATA {
  BT_HDR hdr;
  BD_ADDR addr;
  UINT32 data;
  BT_HDR* p_data;
};

struct tBTA_HH_CMD_DATA {
  BT_HDR hdr;
  UINT8 t_type;
  UINT8 param;
  UINT8 rpt_id;
  UINT16 data;
  BT_HDR* p_data;
};

struct tBTA_HH_MAINT_DEV {
  BT_HDR hdr;
  BD_ADDR bda;
  UINT16 attr_mask;
  UINT16 sub_event;
  UINT8 sub_class;
  UINT8 app_id;
  tBTA_HH_DEV_DSCP_INFO dscp_info;  // its list, when any, follows the message
};

struct tBTA_HH_SCPP_UPDATE {
  BT_HDR hdr;
  UINT16 scan_int;
  UINT16 scan_win;
};

// The SDP steps' completion, run at once with only its status.
struct tBTA_HH_SDP_CMPL {
  BT_HDR hdr;
  tBTA_HH_STATUS status;
};

// GATT's close of an LE device's connection, posted to the BTU task.
struct tBTA_HH_LE_CLOSE {
  BT_HDR hdr;
  UINT16 conn_id;
  UINT16 reason;
};

// A GATT client result run on the block at once: it is valid only during that call.
struct tBTA_HH_GATT_DATA {
  BT_HDR hdr;
  const tBTA_GATTC* p_gatt;
};

union tBTA_HH_DATA {
  BT_HDR hdr;
  tBTA_HH_API_ENABLE api_enable;
  tBTA_HH_API_CONN api_conn;
  tBTA_HH_CBACK_DATA hid_cback;
  tBTA_HH_CMD_DATA api_sndcmd;
  tBTA_HH_MAINT_DEV api_maintdev;
  tBTA_HH_SCPP_UPDATE le_scpp_update;
  tBTA_HH_SDP_CMPL sdp_cmpl;
  tBTA_HH_LE_CLOSE le_close;
  tBTA_HH_GATT_DATA gatt;
};

// Device block states.
constexpr UINT8 BTA_HH_NULL_ST = 0;
constexpr UINT8 BTA_HH_IDLE_ST = 1;
constexpr UINT8 BTA_HH_W4_CONN_ST = 2;
constexpr UINT8 BTA_HH_CONN_ST = 3;
constexpr UINT8 BTA_HH_W4_SEC = 4;

// Application ids by device type.
constexpr UINT8 BTA_HH_APP_ID_KB = 1;
constexpr UINT8 BTA_HH_APP_ID_MI = 2;
constexpr UINT8 BTA_HH_APP_ID_RMC = 3;
constexpr UINT8 BTA_HH_APP_ID_3DSG = 4;
constexpr UINT8 BTA_HH_APP_ID_JOY = 5;
constexpr UINT8 BTA_HH_APP_ID_GPAD = 6;
constexpr UINT8 BTA_HH_APP_ID_LE = 0xFF;  // an LE device whose discovery has run

constexpr UINT16 BTA_HH_SUP_TOUT_AVLBL = 0x0040;  // the attribute-mask bit of a record's timeout

constexpr UINT32 BTA_HH_TRACE_TYPE_EVENT = 0x00060003;
constexpr UINT32 BTA_HH_TRACE_TYPE_DEBUG = 0x00060004;

// The protocol-mode byte of a block: the current mode below, the requested one above.
constexpr UINT8 BTA_HH_MODE_CUR_MASK = 0x0F;
constexpr UINT8 BTA_HH_MODE_REQ_SHIFT = 4;

// ----- HID over GATT ------------------------------------------------------------------------------

constexpr int BTA_HH_LE_RPT_MAX = 10;

// Report types of a report entry.
constexpr UINT8 BTA_HH_RPTT_NONE = 0;

// Discovery flags of an LE device.
constexpr UINT8 BTA_HH_LE_DISC_HIDS = 0x01;
constexpr UINT8 BTA_HH_LE_DISC_DIS = 0x02;
constexpr UINT8 BTA_HH_LE_DISC_SCPS = 0x04;

// Options of the HID service record.
constexpr UINT8 BTA_HH_LE_PROTO_MODE_BIT = 0x01;
constexpr UINT8 BTA_HH_LE_CP_BIT = 0x02;

// Scan Parameters flags.
constexpr UINT8 BTA_HH_LE_SCPS_NOTIFY_SPT = 0x01;
constexpr UINT8 BTA_HH_LE_SCPS_NOTIFY_ENB = 0x02;

// One report of an LE device: its characteristic (service instance << 4 | characteristic instance)
// and what its Report Reference says.
struct tBTA_HH_LE_RPT {
  UINT8 index;
  BOOLEAN in_use;
  UINT8 inst_id;
  UINT8 rpt_type;
  UINT16 uuid;
  UINT8 prop;
  UINT8 rpt_id;
  UINT16 client_cfg_value;
};

struct tBTA_HH_LE_HID_SRVC {
  BOOLEAN in_use;
  UINT8 reserved;
  tBTA_HH_LE_RPT report[BTA_HH_LE_RPT_MAX];
  UINT8 option_char;
  BOOLEAN expl_incl_srvc;
  UINT8 incl_srvc_inst;
  UINT8 cur_expl_char_idx;
  UINT16 ext_rpt_ref;
  UINT16 descriptor_len;
  UINT8* rpt_map;  // a GKI buffer of the block's own
};

struct tBTA_HH_DEV_CB {
  tBTA_HH_DEV_DSCP_INFO dscp_info;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT16 w4_evt;
  UINT8 index;
  UINT8 sub_class;
  UINT8 sec_mask;
  UINT8 app_id;
  UINT8 hid_handle;
  BOOLEAN vp;
  BOOLEAN in_use;
  BOOLEAN incoming_conn;
  UINT8 mode;  // low nibble current, high nibble requested
  UINT8 state;
  // HID over GATT.
  UINT8 disc_active;
  BOOLEAN is_le_device;
  tBTA_HH_STATUS status;  // what the LE open reports
  tBTA_HH_LE_HID_SRVC hid_srvc;
  UINT16 conn_id;
  BOOLEAN in_bg_conn;
  UINT8 total_srvc;
  UINT8 clt_cfg_idx;
  UINT8 cur_srvc_index;
  BOOLEAN scps_supported;
  UINT8 scps_notify;
};

// Keyboard state that boot reports carry from one to the next.
struct tBTA_HH_KB_CB {
  BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
  BOOLEAN num_lock;
  BOOLEAN caps_lock;
  UINT8 last_report[BTA_HH_MAX_RPT_CHARS];
};

struct tBTA_HH_CB {
  tBTA_HH_KB_CB kb_cb;
  tBTA_HH_DEV_CB kdev[BTA_HH_MAX_DEVICE];
  tBTA_HH_DEV_CB* p_cur;
  UINT8 cb_index[BTA_HH_MAX_KNOWN];  // classic HID handle -> block
  UINT8 le_cb_index[BTA_HH_MAX_DEVICE];  // (LE handle >> 4) - 1 -> block
  UINT8 gatt_if;
  tBTA_HH_CBACK* p_cback;
  tSDP_DISCOVERY_DB* p_disc_db;  // held during one discovery at a time
  BOOLEAN w4_disable;
};
extern tBTA_HH_CB bta_hh_cb;

// A device type of the table: the sub class >> 2 and the app id it gets.
struct tBTA_HH_SPT_TOD {
  UINT8 tod;
  UINT8 app_id;
};
extern const tBTA_HH_SPT_TOD p_devt_list[];
extern const int p_devt_list_len;

// The block of an address (or a free one given the address), BTA_HH_IDX_INVALID when all are used.
UINT8 bta_hh_find_cb(const BD_ADDR bda);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask, const UINT8* p_dscp,
                               UINT16 dscp_len, UINT8 sub_class, UINT16 ssr_max_latency, UINT16 ssr_min_tout,
                               UINT16 sup_tout, UINT8 app_id);
// Whether the sub class is a device type the host takes; sets the block's app id when it is.
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class);
// Sets every block's index, idle state and invalid handle, and empties the classic map.
void bta_hh_init_blocks(void);

// Connects the device manager's power-management queries to this module.
void bta_hh_wire_dm(void);

// The block of a HID handle: classic handles 0-6 through the classic map, LE handles (1-11) x 16
// through the LE map; BTA_HH_IDX_INVALID for any other.
UINT8 bta_hh_dev_handle_to_cb_idx(UINT8 dev_handle);

// ----- The state machine and its actions ----------------------------------------------------------

BOOLEAN bta_hh_hdl_event(BT_HDR* p_msg);
void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data);
const char* bta_hh_evt_code(UINT16 evt_code);
const char* bta_hh_state_code(UINT8 state);

void bta_hh_api_enable(tBTA_HH_DATA* p_data);
void bta_hh_api_disable(void);
void bta_hh_disc_cmpl(void);

void bta_hh_api_disc_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_open_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_close_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_data_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_handsk_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_start_sdp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_open_failure(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);

// The LE actions (HID over GATT).
void bta_hh_le_enable(void);
// The GATT deregistration that ends a disable; FALSE when there is none to wait for.
BOOLEAN bta_hh_le_deregister(void);
BOOLEAN bta_hh_is_le_device(tBTA_HH_DEV_CB* p_cb, const BD_ADDR remote_bda);
void bta_hh_le_open_conn(tBTA_HH_DEV_CB* p_cb, const BD_ADDR remote_bda);
void bta_hh_le_api_disc_act(tBTA_HH_DEV_CB* p_cb);
void bta_hh_le_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_get_dscp_act(tBTA_HH_DEV_CB* p_cb);
// Adds an LE device (BTA_HhAddDev); its handle.
UINT8 bta_hh_le_add_device(tBTA_HH_DEV_CB* p_cb, const tBTA_HH_MAINT_DEV* p_dev_info);
void bta_hh_le_remove_dev_bg_conn(tBTA_HH_DEV_CB* p_cb);
void bta_hh_le_free_rpt_map(tBTA_HH_DEV_CB* p_cb);
void bta_hh_gatt_open(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_start_security(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_security_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_open_fail(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_gatt_close(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_w4_le_read_char_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_read_char_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_w4_le_read_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_read_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_w4_le_write_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_write_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_write_char_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_le_update_scpp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_gattc_callback(UINT8 event, tBTA_GATTC* p_data);
// Reads the configuration of the input report `rpt_id` (the sample layer's scripted operations).
void bta_hh_le_hid_read_rpt_clt_cfg(const BD_ADDR bd_addr, UINT8 rpt_id);

// The application's callback with a status and a handle (close, set-type answers, LE answers).
void bta_hh_report_status(UINT8 event, tBTA_HH_STATUS status, UINT8 handle);

// The HID host core's callback.
void bta_hh_cback(UINT8 dev_handle, const BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR* p_buf);

// ----- What the module calls below ----------------------------------------------------------------

struct tBTA_HH_LOWER {
  void (*HID_HostInit)(void);
  tHID_STATUS (*HID_HostRegister)(tHID_HOST_DEV_CALLBACK* dev_cback);
  tHID_STATUS (*HID_HostDeregister)(void);
  tHID_STATUS (*HID_HostAddDev)(const BD_ADDR addr, UINT16 attr_mask, UINT8* handle);
  tHID_STATUS (*HID_HostRemoveDev)(UINT8 dev_handle);
  tHID_STATUS (*HID_HostOpenDev)(UINT8 dev_handle);
  tHID_STATUS (*HID_HostCloseDev)(UINT8 dev_handle);
  // Takes the buffer in every case.
  tHID_STATUS (*HID_HostWriteDev)(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                                  BT_HDR* pbuf);
  tHID_STATUS (*HID_HostGetSDPRecord)(const BD_ADDR addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                                      tHID_HOST_SDP_CALLBACK* sdp_cback);
  tHID_STATUS (*HID_HostSetSecurityLevel)(const char* serv_name, UINT8 sec_lvl);
  UINT16 (*SDP_DiDiscover)(const BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len,
                           tSDP_DISC_CMPL_CB* p_cb);
  UINT8 (*SDP_GetNumDiRecords)(tSDP_DISCOVERY_DB* p_db);
  UINT16 (*SDP_GetDiRecord)(UINT8 get_record_index, tSDP_DI_GET_RECORD* p_device_info, tSDP_DISCOVERY_DB* p_db);
};
extern tBTA_HH_LOWER bta_hh_lower;
void bta_hh_lower_reset(void);

// What the LE side calls below: the GATT client, Device Information, security and the device
// manager's background connections.
struct tBTA_HH_LE_LOWER {
  void (*BTA_GATTC_AppRegister)(const tBT_UUID* p_app_uuid, tBTA_GATTC_CBACK* p_client_cb);
  void (*BTA_GATTC_AppDeregister)(UINT8 client_if);
  void (*BTA_GATTC_Open)(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct, UINT8 transport);
  void (*BTA_GATTC_CancelOpen)(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct);
  void (*BTA_GATTC_Close)(UINT16 conn_id);
  void (*BTA_GATTC_ServiceSearchRequest)(UINT16 conn_id, const tBT_UUID* p_srvc_uuid);
  void (*BTA_GATTC_ReadCharacteristic)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 auth_req);
  void (*BTA_GATTC_ReadCharDescr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT8 auth_req);
  void (*BTA_GATTC_WriteCharValue)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 write_type, UINT16 len,
                                   const UINT8* p_value, UINT8 auth_req);
  void (*BTA_GATTC_WriteCharDescr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_char_descr_id,
                                   UINT8 write_type, const tBTA_GATT_UNFMT* p_data, UINT8 auth_req);
  tBTA_GATT_STATUS (*BTA_GATTC_RegisterForNotifications)(UINT8 client_if, const BD_ADDR bda,
                                                         const tBTA_GATTC_CHAR_ID* p_char_id);
  tBTA_GATT_STATUS (*BTA_GATTC_DeregisterForNotifications)(UINT8 client_if, const BD_ADDR bda,
                                                           const tBTA_GATTC_CHAR_ID* p_char_id);
  tBTA_GATT_STATUS (*BTA_GATTC_GetFirstChar)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                             const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                             UINT8* p_property);
  tBTA_GATT_STATUS (*BTA_GATTC_GetNextChar)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_start_char_id,
                                            const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                            UINT8* p_property);
  tBTA_GATT_STATUS (*BTA_GATTC_GetFirstIncludedService)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                                        const tBT_UUID* p_uuid_cond,
                                                        tBTA_GATTC_INCL_SVC_ID* p_result);
  BOOLEAN (*DIS_ReadDISInfo)(const BD_ADDR peer_bda, tDIS_READ_CBACK* p_cback);
  UINT8 (*BTM_SetEncryption)(const BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CALLBACK* p_callback,
                             void* p_ref_data);
  BOOLEAN (*BTM_GetSecurityFlagsByTransport)(const BD_ADDR bd_addr, UINT8* p_sec_flags, UINT8 transport);
  BOOLEAN (*BTM_UseLeLink)(const BD_ADDR bd_addr);
  void (*BTA_DmBleSetBgConnType)(UINT8 bg_conn_type, tBTA_DM_BLE_SEL_CBACK* p_select_cback);
};
extern tBTA_HH_LE_LOWER bta_hh_le_lower;
void bta_hh_le_lower_reset(void);
