// The message access server's messages, control blocks and actions (inside bta/obex/ only).
#pragma once

#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_mse_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT8 BTA_ID_MSE = 26;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_MSE_INT_CLOSE_EVT = BTA_ID_MSE << 8,
  BTA_MSE_API_ACCESSRSP_EVT,
  BTA_MSE_API_UPD_IBX_RSP_EVT,
  BTA_MSE_API_SET_NOTIF_REG_RSP_EVT,
  BTA_MSE_INT_START_EVT,  // posted by nothing
  BTA_MSE_CI_GET_FENTRY_EVT,
  BTA_MSE_CI_GET_ML_INFO_EVT,
  BTA_MSE_CI_GET_ML_ENTRY_EVT,
  BTA_MSE_CI_GET_MSG_EVT,
  BTA_MSE_CI_PUSH_MSG_EVT,
  BTA_MSE_CI_DEL_MSG_EVT,
  BTA_MSE_MA_OBX_CONN_EVT,
  BTA_MSE_MA_OBX_DISC_EVT,
  BTA_MSE_MA_OBX_ABORT_EVT,
  BTA_MSE_MA_OBX_CLOSE_EVT,
  BTA_MSE_MA_OBX_PUT_EVT,
  BTA_MSE_MA_OBX_GET_EVT,
  BTA_MSE_MA_OBX_SETPATH_EVT,
  BTA_MSE_MA_OBX_ACTION_EVT,
  BTA_MSE_CLOSE_CMPL_EVT,
  BTA_MSE_MN_INT_OPEN_EVT,
  BTA_MSE_MN_INT_CLOSE_EVT,
  BTA_MSE_MN_SDP_OK_EVT,
  BTA_MSE_MN_SDP_FAIL_EVT,
  BTA_MSE_MN_OBX_CONN_RSP_EVT,
  BTA_MSE_MN_OBX_PUT_RSP_EVT,
  BTA_MSE_MN_OBX_CLOSE_EVT,
  BTA_MSE_MN_OBX_TOUT_EVT,
  BTA_MSE_MN_CLOSE_CMPL_EVT,
  BTA_MSE_API_SEND_NOTIF_EVT,
  BTA_MSE_API_MN_ABORT_EVT,
  BTA_MSE_MN_OBX_ABORT_RSP_EVT,
  BTA_MSE_MN_RSP_TOUT_EVT,       // 0x1A20
  BTA_MSE_MN_RSP0_TOUT_EVT,      // 0x1A21 .. 0x1A27: the response timers of clients 0 to 6
  BTA_MSE_MN_RSP6_TOUT_EVT = BTA_MSE_MN_RSP0_TOUT_EVT + 6,
  BTA_MSE_API_ENABLE_EVT,        // 0x1A28
  BTA_MSE_API_DISABLE_EVT,
  BTA_MSE_API_START_EVT,
  BTA_MSE_API_STOP_EVT,
  BTA_MSE_API_CLOSE_EVT,
  BTA_MSE_API_MA_CLOSE_EVT,
  BTA_MSE_API_MN_CLOSE_EVT,
};

// Session states.
enum : UINT8 { BTA_MSE_MA_IDLE_ST = 0, BTA_MSE_MA_LISTEN_ST, BTA_MSE_MA_CONN_ST, BTA_MSE_MA_CLOSING_ST };
// Notification client states.
enum : UINT8 { BTA_MSE_MN_IDLE_ST = 0, BTA_MSE_MN_W4_CONN_ST, BTA_MSE_MN_CONN_ST, BTA_MSE_MN_CLOSING_ST };

constexpr UINT8 BTA_MSE_SERVICE_ID = 34;
constexpr UINT16 BTA_MSE_MTU = 8153;
constexpr UINT16 BTA_MSE_RSP_PKT_SIZE = 8192;
constexpr UINT16 BTA_MSE_PUSH_RSP_PKT_SIZE = 660;
constexpr UINT16 BTA_MSE_MAS_UUID = 0x1132;
constexpr UINT16 BTA_MSE_MNS_UUID = 0x1133;
constexpr UINT16 BTA_MSE_MAP_UUID = 0x1134;
constexpr UINT16 BTA_MSE_MAP_VERSION = 0x0102;
constexpr UINT16 BTA_MSE_ATTR_INST_ID = 0x0315;
constexpr UINT16 BTA_MSE_ATTR_MSG_TYPES = 0x0316;
constexpr UINT16 BTA_MSE_ATTR_FEATURES = 0x0317;
constexpr UINT16 BTA_MSE_ATTR_L2CAP_PSM = 0x0200;
constexpr UINT16 BTA_MSE_COD_OBJ_TRANSFER = 0x1000;
constexpr UINT8 BTA_MSE_SEC_MASK_MIN = 0x36;
constexpr UINT16 BTA_MSE_DISC_DB_SIZE = 500;
constexpr INT32 BTA_MSE_MN_RSP_TOUT_MS = 2000;
constexpr UINT16 BTA_MSE_ML_ENTRY_BUF = 2200;
constexpr UINT32 BTA_MSE_PEER_FEAT_DEFAULT = 0x1F;

// MAS and MNS Targets.
extern const UINT8 BTA_MSE_MAS_TARGET[16];
extern const UINT8 BTA_MSE_MNS_TARGET[16];

struct tBTA_MSE_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};
struct tBTA_MSE_API_ENABLE {
  BT_HDR hdr;
  tBTA_MSE_CBACK* p_cback;
  UINT8 app_id;
};
struct tBTA_MSE_API_START {
  BT_HDR hdr;
  UINT8 mas_inst_id;
  UINT8 sec_mask;
  tBTA_MA_MSG_TYPE sup_msg_type;
  UINT32 sup_features;
  char servname[BTA_MSE_SERVICE_NAME_LEN + 1];
  char root_path[BTA_FS_MAX_PATH + 1];
  char inst_info[BTA_MSE_INST_INFO_LEN + 1];
};
// Stop, close, session close, notification-client close and abort.
struct tBTA_MSE_API_INST {
  BT_HDR hdr;
  UINT8 mas_inst_id;
  BD_ADDR bd_addr;
};
struct tBTA_MSE_API_RSP {
  BT_HDR hdr;
  UINT16 sess_handle;
  tBTA_MSE_OPER oper;
  UINT8 answer;
  char path[BTA_FS_MAX_PATH + 1];
};
struct tBTA_MSE_CI {
  BT_HDR hdr;
  UINT16 sess_handle;
  UINT8 status;
  UINT16 filled;
  BOOLEAN last;
  UINT8 frac_deliver;
  tBTA_MA_MSG_HANDLE handle;
};
struct tBTA_MSE_API_SEND_NOTIF {
  BT_HDR hdr;
  tBTA_MSE_ENH_NOTIF notif;
};
struct tBTA_MSE_MN_INT {
  BT_HDR hdr;
  UINT8 ccb_idx;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
};
struct tBTA_MSE_MN_SDP {
  BT_HDR hdr;
  UINT8 ccb_idx;
  UINT8 scn;
  UINT16 psm;
  UINT32 peer_features;
};

union tBTA_MSE_DATA {
  BT_HDR hdr;
  tBTA_MSE_OBX_EVT obx_evt;
  tBTA_MSE_API_ENABLE api_enable;
  tBTA_MSE_API_START api_start;
  tBTA_MSE_API_INST api_inst;
  tBTA_MSE_API_RSP api_rsp;
  tBTA_MSE_CI ci;
  tBTA_MSE_API_SEND_NOTIF send_notif;
  tBTA_MSE_MN_INT mn_int;
  tBTA_MSE_MN_SDP mn_sdp;
};

// One session of an instance.
struct tBTA_MSE_MA_SESS_CB {
  // Notification registration request.
  BOOLEAN notif_status_rcv;
  UINT8 notif_status;
  // Push.
  char* p_push_folder;
  UINT32 push_bytes;
  UINT8 transparent;
  UINT8 retry;
  tBTA_MA_CHARSET charset;
  BOOLEAN folder_rcv, charset_rcv, push_first, push_granted;
  // Message status.
  tBTA_MA_MSG_HANDLE sts_handle;
  BOOLEAN handle_rcv, ind_rcv, val_rcv;
  UINT8 sts_ind, sts_val;
  // Folder change.
  char* p_new_path;
  // Folder listing.
  UINT16 max_list_cnt, start_offset, list_cnt;
  BOOLEAN at_root;
  char* p_fentry_name;
  tBTA_MSE_CO_FOLDER_ENTRY fentry;
  BOOLEAN fentry_held;  // the entry in the record waits for the next response
  // Message listing.
  char* p_ml_path;
  tBTA_MSE_MSG_LIST_FILTER_PARAM* p_ml_filter;
  tBTA_MSE_MSG_LIST_INFO ml_info;
  tBTA_MSE_MSG_LIST_ENTRY* p_ml_entry;
  UINT8* p_frag;  // pending fragment of an entry's text
  UINT16 frag_off, frag_left;
  // Get message.
  tBTA_MSE_GET_MSG_PARAM gm;
  BOOLEAN frac_due;
  UINT8* p_frac_byte;
  UINT32 gm_sent;
  // The response being built.
  BT_HDR* p_rsp;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  // A Put request whose body is with the store.
  BT_HDR* p_req;
  BOOLEAN req_final;
  char* p_workdir;  // current folder
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  BOOLEAN acc_pending;  // a request waits for the application's answer
  tBTA_MSE_OPER oper;
  UINT8 state;
};

struct tBTA_MSE_MA_CB {
  tBTA_MSE_MA_SESS_CB sess[BTA_MSE_NUM_SESS];
  UINT32 sdp_handle;
  char* p_rootpath;
  tOBX_HANDLE obx_handle;
  BOOLEAN stopping;
  BOOLEAN in_use;
  UINT8 sec_mask;
  tBTA_MA_MSG_TYPE sup_msg_type;
  char servname[BTA_MSE_SERVICE_NAME_LEN + 1];
  UINT8 scn;
  UINT8 mas_inst_id;
  UINT8 srm;
  UINT16 psm;
  char inst_info[BTA_MSE_INST_INFO_LEN + 1];
  UINT32 sup_features;
};

struct tBTA_MSE_MN_REG {
  BOOLEAN in_use;
  UINT8 mas_inst_id;
};

struct tBTA_MSE_MN_CB {
  tBTA_MSE_MN_REG reg[BTA_MSE_NUM_INST];
  BT_HDR* p_pkt;
  UINT16 report_len;
  UINT16 bytes_sent;
  BOOLEAN final_sent;
  UINT8 pkt_cnt;
  UINT8 report_inst_id;
  UINT8* p_report;  // BTA_MA_EVT_REPORT_BUF_SIZE bytes
  tGKI_TIMER_LIST_ENT rsp_timer;
  tSDP_DISCOVERY_DB* p_db;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BOOLEAN in_use;
  BOOLEAN put_outstanding;
  BOOLEAN sdp_pending;
  BD_ADDR bd_addr;
  UINT8 state;
  UINT8 sec_mask;
  UINT8 timer_type;  // 0 none, 1 disconnect, 2 abort
  UINT8 oper;        // 0 none, 1 sending a report
  UINT8 abort_state;  // 0 none, 1 requested, 2 sent
  UINT32 peer_features;
};

struct tBTA_MSE_PM_CB {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  BOOLEAN opened;
  BOOLEAN busy;
};

struct tBTA_MSE_CB {
  tBTA_MSE_MA_CB scb[BTA_MSE_NUM_INST];
  tBTA_MSE_MN_CB ccb[BTA_MSE_NUM_MN];
  tBTA_MSE_PM_CB pcb[BTA_MSE_NUM_MN];
  tBTA_MSE_CBACK* p_cback;
  BOOLEAN enable;
  BOOLEAN disabling;
  UINT8 app_id;
};

extern tBTA_MSE_CB bta_mse_cb;

// The module's configuration.
struct tBTA_MSE_CFG {
  INT32 mn_rsp_tout_ms;  // the notification clients' response timer
  UINT16 max_name_len;   // longest folder or message name
  UINT8 mn_sec_mask;     // outgoing security of the notification clients
};
extern const tBTA_MSE_CFG* p_bta_mse_cfg;

constexpr UINT8 BTA_MSE_MN_TIMER_NONE = 0;
constexpr UINT8 BTA_MSE_MN_TIMER_DISC = 1;
constexpr UINT8 BTA_MSE_MN_TIMER_ABORT = 2;
constexpr UINT8 BTA_MSE_MN_TIMER_ANY = 255;

// Dispatch (bta_mse_main.cpp).
BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg);
void bta_mse_sm_execute(UINT8 inst_idx, UINT8 sess_idx, UINT16 event, tBTA_MSE_DATA* p_data);
void bta_mse_send_event(tBTA_MSE_EVT event, tBTA_MSE* p_data);
void bta_mse_free(void* pp_buf);
const char* bta_mse_evt_code(UINT16 event);
// The setter of a session's operation (it drives the busy and idle reports).
void bta_mse_set_ma_oper(UINT8 inst_idx, UINT8 sess_idx, tBTA_MSE_OPER oper);
void bta_mse_set_mn_oper(UINT8 ccb_idx, UINT8 oper);
void bta_mse_pm_conn_open(const BD_ADDR bd_addr);
void bta_mse_pm_conn_close(const BD_ADDR bd_addr);
// Releases an instance (server, channel, record, buffers).
void bta_mse_clean_mas_service(UINT8 inst_idx);
void bta_mse_disable_done();
BOOLEAN bta_mse_find_sess(UINT16 sess_handle, UINT8* p_inst_idx, UINT8* p_sess_idx);

// Session actions (bta_mse_act.cpp).
void bta_mse_ma_obx_connect(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_conn_err_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_int_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_disc(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_close_complete(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_abort(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_unknown_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_setpath(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_api_accessrsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_api_upd_ibx_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_api_set_notif_reg_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_put(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_obx_get(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_get_folder_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_get_ml_info(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_get_ml_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_get_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_push_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_ma_ci_del_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
void bta_mse_discard_data(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data);
// Ends the session's operation; status 2 first answers the pending abort with OK.
void bta_mse_clean_getput(UINT8 i, UINT8 s, UINT8 status);
void bta_mse_ma_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Application parameters: the value of `tag` in the Application Parameters header of `p_pkt`.
// 0 absent, 1 found (value and length out), 2 malformed (a triplet running past the header, or a
// fixed-length tag of another length).
UINT8 bta_mse_read_app_param(BT_HDR* p_pkt, UINT8 tag, const UINT8** pp_value, UINT8* p_len);
// The same over a raw header value (for the fuzzer and tests).
UINT8 bta_mse_find_app_param(const UINT8* p, UINT16 len, UINT8 tag, const UINT8** pp_value, UINT8* p_len);
// Reads every parameter of a message-listing request into `p_filter` (defaults for absent ones).
// FALSE for a malformed header or parameter.
BOOLEAN bta_mse_parse_msg_list_params(const UINT8* p, UINT16 len, tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter);

// Notification clients (bta_mse_mn.cpp).
void bta_mse_mn_sm_execute(UINT8 ccb_idx, UINT16 event, tBTA_MSE_DATA* p_data);
void bta_mse_mn_api_send_notif(tBTA_MSE_DATA* p_data);
void bta_mse_mn_api_abort(tBTA_MSE_DATA* p_data);
void bta_mse_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                          BT_HDR* p_pkt);
BOOLEAN bta_mse_mn_find_by_addr(const BD_ADDR bd_addr, UINT8* p_ccb_idx);
BOOLEAN bta_mse_mn_is_inst_registered(UINT8 ccb_idx, UINT8 mas_inst_id);
UINT8 bta_mse_mn_num_regs(UINT8 ccb_idx);
void bta_mse_mn_remove_inst_id(UINT8 ccb_idx, UINT8 mas_inst_id);
void bta_mse_mn_remove_all(UINT8 ccb_idx);
void bta_mse_mn_post_close(UINT8 ccb_idx);
// Carries out an accepted notification registration and answers the Put.
void bta_mse_proc_notif_reg_status(UINT8 i, UINT8 s, UINT8 notif_status);
// The MNS record of the message access client, with its channel, PSM and features.
UINT32 bta_mas_sdp_register(const char* p_service_name, UINT8 scn, UINT16 psm, UINT32 features);
