// The file transfer client's messages, control block and actions (inside bta/obex/ only).
#pragma once

#include "bta/obex/bta_ftc_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT8 BTA_ID_FTC = 9;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_FTC_API_DISABLE_EVT = BTA_ID_FTC << 8,
  BTA_FTC_API_OPEN_EVT,
  BTA_FTC_API_CLOSE_EVT,
  BTA_FTC_API_PUTFILE_EVT,
  BTA_FTC_API_GETFILE_EVT,
  BTA_FTC_API_LISTDIR_EVT,
  BTA_FTC_API_CHDIR_EVT,
  BTA_FTC_API_MKDIR_EVT,
  BTA_FTC_API_REMOVE_EVT,
  BTA_FTC_API_AUTHRSP_EVT,
  BTA_FTC_API_ABORT_EVT,
  BTA_FTC_API_ACTION_EVT,
  BTA_FTC_OBX_ACTION_RSP_EVT,
  BTA_FTC_CI_SESSION_EVT,
  BTA_FTC_SDP_OK_EVT,
  BTA_FTC_SDP_FAIL_EVT,
  BTA_FTC_SDP_NEXT_EVT,
  BTA_FTC_CI_WRITE_EVT,
  BTA_FTC_CI_READ_EVT,
  BTA_FTC_CI_OPEN_EVT,
  BTA_FTC_OBX_CONN_RSP_EVT,
  BTA_FTC_OBX_ABORT_RSP_EVT,
  BTA_FTC_OBX_TOUT_EVT,
  BTA_FTC_OBX_PASSWORD_EVT,
  BTA_FTC_OBX_CLOSE_EVT,
  BTA_FTC_OBX_PUT_RSP_EVT,
  BTA_FTC_OBX_GET_RSP_EVT,
  BTA_FTC_OBX_SETPATH_RSP_EVT,
  BTA_FTC_OBX_CMPL_EVT,
  BTA_FTC_CLOSE_CMPL_EVT,
  BTA_FTC_DISABLE_CMPL_EVT,
  BTA_FTC_RSP_TOUT_EVT,
  BTA_FTC_API_ENABLE_EVT,
};

// States.
enum : UINT8 {
  BTA_FTC_IDLE_ST = 0,
  BTA_FTC_W4_CONN_ST,
  BTA_FTC_CONN_ST,
  BTA_FTC_SUSPENDING_ST,
  BTA_FTC_CLOSING_ST,
};

// Operations.
enum : UINT8 {
  FTC_OP_NONE = 0,
  FTC_OP_GET_FILE,
  FTC_OP_PUT_FILE,
  FTC_OP_DELETE,
  FTC_OP_GET_LIST,
  FTC_OP_MKDIR,
  FTC_OP_CHDIR,
  FTC_OP_COPY,
  FTC_OP_MOVE,
  FTC_OP_PERMISSION,
};

// Get kinds.
constexpr UINT8 FTC_GET_FILE = 0;
constexpr UINT8 FTC_GET_CARD = 1;
constexpr UINT8 FTC_GET_PB = 2;

// Abort flags.
constexpr UINT8 FTC_ABORT_REQ_NOT_SENT = 0x01;
constexpr UINT8 FTC_ABORT_REQ_SENT = 0x02;
constexpr UINT8 FTC_ABORT_RSP_RCVD = 0x04;
constexpr UINT8 FTC_ABORT_COUT_DONE = 0x08;
constexpr UINT8 FTC_ABORT_COMPLETED = FTC_ABORT_REQ_SENT | FTC_ABORT_RSP_RCVD | FTC_ABORT_COUT_DONE;

// Close steps.
constexpr UINT8 FTC_SHUTDOWN_NONE = 0;
constexpr UINT8 FTC_SHUTDOWN_ABORT = 1;
constexpr UINT8 FTC_SHUTDOWN_SUSPEND = 2;

// The code an aborted or timed-out transfer completes with (status 6).
constexpr UINT8 FTC_RSP_ABORTED = 0x4A;
// The code of a local failure (no buffer, a file that could not be read or written).
constexpr UINT8 FTC_RSP_LOCAL_FAIL = 8;

constexpr UINT16 BTA_FTC_MTU = 8153;
constexpr UINT16 BTA_FTC_PKT_SIZE = 660;
constexpr UINT16 BTA_FTC_DISC_DB_SIZE = 400;
constexpr UINT8 BTA_FTC_SECURITY_ID = 7;
constexpr UINT32 BTA_FTC_LEN_UNKNOWN = 0xFFFFFFFF;
constexpr UINT16 BTA_FTC_VERSION_1_0 = 0x0100;
constexpr UINT16 BTA_FTC_VERSION_1_2 = 0x0102;
constexpr int BTA_FTC_MAX_PB_SEARCH = 64;  // bytes of a listing's search value

struct tBTA_FTC_API_ENABLE {
  BT_HDR hdr;
  tBTA_FTC_CBACK* p_cback;
  UINT8 app_id;
};
struct tBTA_FTC_API_OPEN {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_FTC_SERVICES services;
  UINT32 nonce;
  UINT8 sec_mask;
  BOOLEAN srm;
};
struct tBTA_FTC_API_CLOSE {
  BT_HDR hdr;
  BOOLEAN suspend;
};
struct tBTA_FTC_API_PUT {
  BT_HDR hdr;
  char path[BTA_FS_MAX_PATH + 1];
  UINT8 param[24];
  BOOLEAN has_param;
};
struct tBTA_FTC_API_GET {
  BT_HDR hdr;
  char local[BTA_FS_MAX_PATH + 1];
  char remote[BTA_FS_MAX_PATH + 1];
  UINT32 filter;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 format;
  UINT8 kind;  // FTC_GET_*
};
struct tBTA_FTC_API_LIST {
  BT_HDR hdr;
  char folder[BTA_FS_MAX_PATH + 1];
  char value[BTA_FTC_MAX_PB_SEARCH + 1];
  BOOLEAN has_param;
  BOOLEAN has_value;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 order;
  UINT8 attribute;
};
struct tBTA_FTC_API_NAME {  // change folder, make folder, remove
  BT_HDR hdr;
  char name[BTA_FS_MAX_PATH + 1];
  BOOLEAN up;
};
struct tBTA_FTC_API_ACTION {
  BT_HDR hdr;
  char src[BTA_FS_MAX_PATH + 1];
  char dest[BTA_FS_MAX_PATH + 1];
  UINT8 action;  // OBX_ACT_*
  UINT8 perms[3];
};
struct tBTA_FTC_API_AUTHRSP {
  BT_HDR hdr;
  UINT8 password[BTA_FTC_MAX_PASSWORD_LEN];
  UINT8 userid[BTA_FTC_MAX_USERID_LEN];
  UINT8 key_len;
  UINT8 userid_len;
};
struct tBTA_FTC_SDP_OK {
  BT_HDR hdr;
  UINT16 psm;
  UINT16 version;
  UINT8 scn;
};
struct tBTA_FTC_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];  // a session-information event's copy
};

union tBTA_FTC_DATA {
  BT_HDR hdr;
  tBTA_FTC_API_ENABLE api_enable;
  tBTA_FTC_API_OPEN api_open;
  tBTA_FTC_API_CLOSE api_close;
  tBTA_FTC_API_PUT api_put;
  tBTA_FTC_API_GET api_get;
  tBTA_FTC_API_LIST api_list;
  tBTA_FTC_API_NAME api_name;
  tBTA_FTC_API_ACTION api_action;
  tBTA_FTC_API_AUTHRSP auth_rsp;
  tBTA_FTC_SDP_OK sdp_ok;
  tBTA_FTC_OBX_EVT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
  tBTA_FS_CI_RESUME_EVT resume_evt;
  tBTA_FS_CI_RESUME_OP_EVT resume_op_evt;
};

struct tBTA_FTC_CB {
  tBTA_FTC_CBACK* p_cback;
  char* p_name;                 // GKI buffer: local file of the current get or put
  tSDP_DISCOVERY_DB* p_db;      // GKI buffer while a search runs
  UINT32 sdp_handle;            // the phone-book client record
  BT_HDR* p_obx;                // request being built, or the Get response being written
  UINT8* p_start;
  UINT16 body_used;
  UINT16 body_room;
  BOOLEAN final;
  tGKI_TIMER_LIST_ENT rsp_timer;
  tBTA_FTC_SERVICES services;
  int fd;
  UINT32 file_size;
  UINT8* p_sess_info;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];  // the session's information as the layer gave it
  UINT16 peer_mtu;
  UINT16 service;  // UUID in use, 0 none
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 timer_oper;  // close step
  UINT8 app_id;
  UINT8 get_kind;
  BOOLEAN first_req_pkt;
  BOOLEAN cout_active;
  BOOLEAN disabling;
  UINT8 aborting;
  BOOLEAN int_abort;  // a file-system error caused the abort
  BOOLEAN is_enabled;
  BOOLEAN req_pending;
  BOOLEAN sdp_pending;
  UINT8 bic_handle;
  UINT16 version;
  UINT16 psm;
  UINT8 scn;
  UINT32 nonce;
  BOOLEAN srm;
  BOOLEAN suspended;
  UINT8 sess_ssn;
  BOOLEAN resumed_op;  // the resumed session restored an operation
  UINT8 err_code;      // close reason
  BOOLEAN is_idle;
  // The phone-book parameters of the running pull or listing.
  UINT32 pb_filter;
  UINT16 pb_max_count;
  UINT16 pb_offset;
  UINT8 pb_format;
};

extern tBTA_FTC_CB bta_ftc_cb;

BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg);
void bta_ftc_sm_execute(UINT16 event, tBTA_FTC_DATA* p_data);
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt);
// Posts an internal message with only its event and, for the OBEX-kind ones, a response code.
void bta_ftc_post(UINT16 event, UINT8 rsp_code);

// Connection actions (bta_ftc_act.cpp).
void bta_ftc_api_enable(tBTA_FTC_DATA* p_data);
void bta_ftc_init_open(tBTA_FTC_DATA* p_data);
void bta_ftc_find_service(tBTA_FTC_DATA* p_data);
void bta_ftc_free_db(tBTA_FTC_DATA* p_data);
void bta_ftc_start_client(tBTA_FTC_DATA* p_data);
void bta_ftc_ci_session(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_conn_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_suspended(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_sess_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_stop_client(tBTA_FTC_DATA* p_data);
void bta_ftc_initialize(tBTA_FTC_DATA* p_data);  // mark disabling
void bta_ftc_cleanup(tBTA_FTC_DATA* p_data);
void bta_ftc_close_check(tBTA_FTC_DATA* p_data);
void bta_ftc_close_complete(tBTA_FTC_DATA* p_data);
void bta_ftc_rsp_timeout(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_timeout(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_password(tBTA_FTC_DATA* p_data);
void bta_ftc_auth_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_api_abort(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_abort_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_free_pkt(tBTA_FTC_DATA* p_data);
void bta_ftc_ignore(tBTA_FTC_DATA* p_data);

// Transfers (bta_ftc_ops.cpp).
void bta_ftc_put_file(tBTA_FTC_DATA* p_data);
void bta_ftc_get_file(tBTA_FTC_DATA* p_data);
void bta_ftc_listdir(tBTA_FTC_DATA* p_data);
void bta_ftc_chdir(tBTA_FTC_DATA* p_data);
void bta_ftc_mkdir(tBTA_FTC_DATA* p_data);
void bta_ftc_remove(tBTA_FTC_DATA* p_data);
void bta_ftc_action(tBTA_FTC_DATA* p_data);
void bta_ftc_ci_open(tBTA_FTC_DATA* p_data);
void bta_ftc_ci_read(tBTA_FTC_DATA* p_data);
void bta_ftc_ci_write(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_put_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_get_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_setpath_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_obx_action_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_trans_cmpl(tBTA_FTC_DATA* p_data);
void bta_ftc_suspending_get_rsp(tBTA_FTC_DATA* p_data);
void bta_ftc_suspending_ci_write(tBTA_FTC_DATA* p_data);

// Shared by the two files.
void bta_ftc_send_event(tBTA_FTC_EVT event, tBTA_FTC* p_data);
void bta_ftc_free(void* pp_buf);
// Status of an OBEX response code.
tBTA_FTC_STATUS bta_ftc_status_of(UINT8 rsp_code);
// Sends the Abort now (when wanted and not yet sent) and starts the response timer.
void bta_ftc_send_abort();
// Ends the running operation with `rsp_code` through the transfer-complete event.
void bta_ftc_complete(UINT8 rsp_code);
// Asks for the listing of the current folder when the configuration wants it after a change.
void bta_ftc_auto_list();
// Frees the packet, local path and operation state (operation 0, abort flags, request pending).
void bta_ftc_reset_op();
