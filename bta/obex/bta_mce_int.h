// The message access client's messages, control blocks and actions (inside bta/obex/ and its
// tests).
#pragma once

#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_mce_api.h"
#include "bta/obex/bta_mce_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT8 BTA_ID_MCE = 27;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_MCE_API_OPEN_EVT = BTA_ID_MCE << 8,
  BTA_MCE_API_CLOSE_EVT,
  BTA_MCE_API_NOTIF_REG_EVT,
  BTA_MCE_API_UPD_INBOX_EVT,
  BTA_MCE_API_CHDIR_EVT,
  BTA_MCE_API_LIST_EVT,
  BTA_MCE_API_GET_MSG_EVT,
  BTA_MCE_API_GET_MAS_INS_INFO_EVT,
  BTA_MCE_API_SET_STS_EVT,
  BTA_MCE_API_PUSH_EVT,
  BTA_MCE_API_ABORT_EVT,
  BTA_MCE_SDP_FAIL_EVT,
  BTA_MCE_SDP_OK_EVT,
  BTA_MCE_CI_WRITE_EVT,
  BTA_MCE_CI_READ_EVT,
  BTA_MCE_CI_OPEN_EVT,
  BTA_MCE_MA_OBX_CONN_RSP_EVT,
  BTA_MCE_MA_OBX_PUT_RSP_EVT,
  BTA_MCE_MA_OBX_GET_RSP_EVT,
  BTA_MCE_MA_OBX_SETPATH_RSP_EVT,
  BTA_MCE_MA_OBX_TOUT_EVT,
  BTA_MCE_MA_OBX_CLOSE_EVT,
  BTA_MCE_MA_OBX_ABORT_RSP_EVT,
  BTA_MCE_MA_OBX_CMPL_EVT,
  BTA_MCE_MA_CLOSE_CMPL_EVT,
  BTA_MCE_RSP_TOUT_EVT,
  BTA_MCE_API_START_EVT,  // 0x1B1A: the notification server's events
  BTA_MCE_API_STOP_EVT,
  BTA_MCE_MN_OBX_CONN_REQ_EVT,
  BTA_MCE_MN_OBX_PUT_EVT,
  BTA_MCE_MN_OBX_ACTION_EVT,
  BTA_MCE_MN_OBX_ABORT_EVT,
  BTA_MCE_MN_OBX_DISC_EVT,
  BTA_MCE_MN_OBX_CLOSE_EVT,
  BTA_MCE_MN_CLOSE_CMPL_EVT,  // raised by nothing
  BTA_MCE_API_ENABLE_EVT,     // 0x1B23
  BTA_MCE_API_DISABLE_EVT,
  BTA_MCE_API_DISCOVER_EVT,
};

enum : UINT8 { BTA_MCE_MA_IDLE_ST = 0, BTA_MCE_MA_W4_CONN_ST, BTA_MCE_MA_CONN_ST, BTA_MCE_MA_CLOSING_ST };
enum : UINT8 { BTA_MCE_MN_IDLE_ST = 0, BTA_MCE_MN_LISTEN_ST, BTA_MCE_MN_CONN_ST, BTA_MCE_MN_CLOSING_ST };

// Operations of a session.
constexpr UINT8 BTA_MCE_OP_NONE = 0;
constexpr UINT8 BTA_MCE_OP_GET_MSG = 1;
constexpr UINT8 BTA_MCE_OP_PUSH_MSG = 2;
constexpr UINT8 BTA_MCE_OP_GET_FOLDER_LIST = 3;
constexpr UINT8 BTA_MCE_OP_GET_MSG_LIST = 4;
constexpr UINT8 BTA_MCE_OP_SET_FOLDER = 5;
constexpr UINT8 BTA_MCE_OP_NOTIF_REG = 7;
constexpr UINT8 BTA_MCE_OP_SET_STATUS = 8;
constexpr UINT8 BTA_MCE_OP_UPDATE_INBOX = 9;
constexpr UINT8 BTA_MCE_OP_MAS_INS_INFO = 10;

// Abort flags: asked, request sent, response received, call-in received.
constexpr UINT8 BTA_MCE_ABORT_REQ_NOT_SENT = 0x01;
constexpr UINT8 BTA_MCE_ABORT_REQ_SENT = 0x02;
constexpr UINT8 BTA_MCE_ABORT_RSP_RCVD = 0x04;
constexpr UINT8 BTA_MCE_ABORT_COUT_DONE = 0x08;
constexpr UINT8 BTA_MCE_ABORT_COMPLETED = 0x0E;

// Listing types of BTA_MCE_API_LIST_EVT.
constexpr UINT8 BTA_MCE_LIST_FOLDERS = 0;
constexpr UINT8 BTA_MCE_LIST_MSGS = 1;

// Result codes the module gives besides the peer's.
constexpr UINT8 BTA_MCE_RSP_ABORTED = 0x4A;
constexpr UINT8 BTA_MCE_RSP_ERR_ABORT = 0x50;  // aborted after a file error, or no memory
constexpr UINT8 BTA_MCE_RSP_LOCAL_FAIL = 0x08;  // a file write failed or a packet was not sent
constexpr UINT8 BTA_MCE_RSP_LISTING_CUT = 0x24;  // a later listing packet without a body

constexpr UINT8 BTA_MCE_SERVICE_ID = 34;
constexpr UINT8 BTA_MCE_MN_SERVICE_ID = 35;
constexpr UINT16 BTA_MCE_MTU = 8153;
constexpr UINT16 BTA_MCE_PKT_SIZE = 660;
constexpr UINT16 BTA_MCE_PUSH_PKT_SIZE = 8192;
constexpr UINT16 BTA_MCE_DISC_DB_SIZE = 1600;
constexpr INT32 BTA_MCE_RSP_TOUT_MS = 2000;
constexpr UINT16 BTA_MCE_MAS_UUID = 0x1132;
constexpr UINT16 BTA_MCE_MNS_UUID = 0x1133;
constexpr UINT16 BTA_MCE_MAP_UUID = 0x1134;
constexpr UINT32 BTA_MCE_PEER_FEAT_DEFAULT = 0x1F;
constexpr UINT32 BTA_MCE_FEAT_INST_INFO = 0x20;

struct tBTA_MCE_API_ENABLE {
  BT_HDR hdr;
  tBTA_MCE_CBACK* p_cback;
  UINT8 app_id;
};
struct tBTA_MCE_API_DISCOVER {
  BT_HDR hdr;
  BD_ADDR bd_addr;
};
struct tBTA_MCE_API_OPEN {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 mas_inst_id;
  UINT8 sec_mask;
};
// Close, inbox update and notification registration.
struct tBTA_MCE_API_SESS {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT8 value;
};
struct tBTA_MCE_API_ABORT {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 mas_inst_id;
};
struct tBTA_MCE_API_CHDIR {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT8 flag;
  char folder[BTA_FS_MAX_PATH + 1];
};
struct tBTA_MCE_API_LIST {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT8 list_type;
  BOOLEAN has_filter;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  tBTA_MCE_MSG_LIST_FILTER filter;
  char folder[BTA_FS_MAX_PATH + 1];
};
struct tBTA_MCE_API_GET_MSG {
  BT_HDR hdr;
  UINT16 session_handle;
  tBTA_MCE_GET_MSG_PARAM param;
};
struct tBTA_MCE_API_INS_INFO {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT8 mas_inst_id;
};
struct tBTA_MCE_API_SET_STS {
  BT_HDR hdr;
  UINT16 session_handle;
  tBTA_MA_MSG_HANDLE handle;
  UINT8 indicator;
  UINT8 value;
};
struct tBTA_MCE_API_PUSH {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT8 transparent;
  UINT8 retry;
  tBTA_MA_CHARSET charset;
  char folder[BTA_FS_MAX_PATH + 1];
  char name[BTA_FS_MAX_PATH + 1];  // "" when none was given
};
struct tBTA_MCE_API_MN_START {
  BT_HDR hdr;
  UINT8 sec_mask;
  UINT32 features;
  char name[BTA_MCE_MN_NAME_LEN + 1];
};
struct tBTA_MCE_SDP_RESULT {
  BT_HDR hdr;
  UINT8 mas_inst_id;
  UINT8 scn;
  UINT16 psm;
  UINT32 features;
};
struct tBTA_MCE_CI_OPEN {
  BT_HDR hdr;
  INT32 fd;
  UINT32 file_size;
  UINT8 status;
  UINT8 mas_inst_id;
};
// Read and write answers.
struct tBTA_MCE_CI_RW {
  BT_HDR hdr;
  UINT16 session_handle;
  UINT16 num_read;
  UINT8 status;
};
// OBEX events, and the module's own completion, close and time-out messages (rsp_code, and the
// instance in `mas_inst_id`).
struct tBTA_MCE_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
  UINT8 mas_inst_id;
};

union tBTA_MCE_DATA {
  BT_HDR hdr;
  tBTA_MCE_API_ENABLE api_enable;
  tBTA_MCE_API_DISCOVER api_discover;
  tBTA_MCE_API_OPEN api_open;
  tBTA_MCE_API_SESS api_sess;
  tBTA_MCE_API_ABORT api_abort;
  tBTA_MCE_API_CHDIR api_chdir;
  tBTA_MCE_API_LIST api_list;
  tBTA_MCE_API_GET_MSG api_get_msg;
  tBTA_MCE_API_INS_INFO api_ins_info;
  tBTA_MCE_API_SET_STS api_set_sts;
  tBTA_MCE_API_PUSH api_push;
  tBTA_MCE_API_MN_START api_mn_start;
  tBTA_MCE_SDP_RESULT sdp;
  tBTA_MCE_CI_OPEN ci_open;
  tBTA_MCE_CI_RW ci_rw;
  tBTA_MCE_OBX_EVT obx_evt;
};

struct tBTA_MCE_MA_CB {
  int fd;
  UINT32 file_size;
  char* p_name;    // GKI copy of the push's file name
  char* p_folder;  // GKI copy of the push's folder
  tBTA_MA_MSG_HANDLE handle;
  tOBX_HANDLE obx_handle;  // the session id of the API
  BT_HDR* p_pkt;           // the packet being built or held for a write call-in
  UINT8* p_body;           // body room of the push packet being filled
  UINT16 body_room;
  UINT16 body_len;         // bytes of the held block
  BOOLEAN final;
  tGKI_TIMER_LIST_ENT rsp_timer;
  UINT8 state;
  UINT8 transparent;
  UINT8 retry;
  tBTA_MA_CHARSET charset;
  UINT8 oper;
  BOOLEAN disc_after_abort;  // a response time-out now disconnects
  BOOLEAN first_pkt;
  UINT8 frac_deliver;
  BOOLEAN cout_active;       // a call-in is awaited
  UINT8 aborting;            // BTA_MCE_ABORT_* flags
  BOOLEAN err_abort;
  UINT8 frac_req;
  BOOLEAN req_pending;
  UINT8 mas_inst_id;
  char inst_info[BTA_MCE_INST_INFO_LEN + 1];
  UINT32 peer_features;
  BOOLEAN wait_sdp;          // the open waits for another session's search
  BOOLEAN opening;
  BOOLEAN in_use;
  BOOLEAN open_reported;     // a failed open is reported once
  BOOLEAN is_idle;
  BOOLEAN push_first;        // the next push request carries the headers
};

struct tBTA_MCE_CB {
  tBTA_MCE_CBACK* p_cback;
  UINT8 app_id;
  BOOLEAN enabled;
  BOOLEAN disabling;
  tSDP_DISCOVERY_DB* p_disc_db;  // while BTA_MceDiscover runs
  BD_ADDR disc_addr;
  tSDP_DISCOVERY_DB* p_db;  // the peer's MAS records, while any session to it exists
  UINT8 sec_mask;
  BD_ADDR bd_addr;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
  UINT8 sdp_inst_id;
  BOOLEAN sdp_pending;
  UINT8 active_count;
  UINT8 req_inst_id;
  tBTA_MCE_MA_CB scb[BTA_MCE_NUM_MA];
  // The notification server.
  tOBX_HANDLE mn_obx_handle;
  UINT8 mn_state;
  UINT16 mn_peer_mtu;
  BOOLEAN mn_receiving;
  BOOLEAN mn_started;
  BOOLEAN mn_inst_present;
  UINT8 mn_inst_id;
  UINT32 mn_sdp_handle;
  UINT8 mn_scn;
  UINT16 mn_psm;
  UINT32 mn_features;
  BOOLEAN mn_is_idle;
  BD_ADDR mn_peer;
};

extern tBTA_MCE_CB bta_mce_cb;

BOOLEAN bta_mce_hdl_event(BT_HDR* p_msg);
void bta_mce_ma_sm_execute(UINT8 idx, UINT16 event, tBTA_MCE_DATA* p_data);
void bta_mce_mn_sm_execute(UINT16 event, tBTA_MCE_DATA* p_data);
const char* bta_mce_evt_code(UINT16 event);
const char* bta_mce_ma_state_name(UINT8 state);
// A PSM a record may name: bit 0 set and bit 8 clear.
BOOLEAN bta_mce_psm_valid(UINT16 psm);

void bta_mce_send_event(tBTA_MCE_EVT event, tBTA_MCE* p_data);
void bta_mce_free(void* pp_buf);
// Runs the session's state machine at once with a module message (completion, close, time-out).
void bta_mce_ma_run(UINT8 idx, UINT16 event, UINT8 rsp_code);
void bta_mce_disable_cleanup();
void bta_mce_ma_pm_state(UINT8 idx);
void bta_mce_mn_pm_state();
void bta_mce_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Session actions.
void bta_mce_ma_init_sdp(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_start_client(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_stop_client(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_obx_conn_rsp(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_close(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_abort(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_push_msg(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_put_rsp(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_close_compl(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_ignore_obx(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_obx_tout(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_free_db(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_notif_reg(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_rsp_tout(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_upd_inbox(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_chdir(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_list(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_get_msg(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_get_mas_ins_info(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_set_sts(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_trans_cmpl(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_ci_write(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_ci_read(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_ci_open(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_obx_abort_rsp(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_obx_setpath_rsp(UINT8 idx, tBTA_MCE_DATA* p_data);
void bta_mce_ma_obx_get_rsp(UINT8 idx, tBTA_MCE_DATA* p_data);

// The walk of a peer's MAS records (discovery and session opens): the record's fields, with the
// PSM 0 when the record has none or a bad one, and its profile version (`absent_version` when the
// record has none).
struct tBTA_MCE_MAS_REC {
  UINT8 mas_inst_id;
  tBTA_MA_MSG_TYPE msg_types;
  UINT8 scn;
  UINT16 psm;
  BOOLEAN psm_present;
  UINT32 features;
  UINT16 version;
  char name[BTA_MCE_SERVICE_NAME_LEN + 1];
};
BOOLEAN bta_mce_read_mas_rec(tSDP_DISC_REC* p_rec, UINT16 absent_version, tBTA_MCE_MAS_REC* p_out);
BOOLEAN bta_mce_init_db(tSDP_DISCOVERY_DB* p_db);
