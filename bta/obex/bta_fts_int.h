// The file transfer server's messages, control block and actions (inside bta/obex/ only).
#pragma once

#include "bta/obex/bta_fts_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"

constexpr UINT8 BTA_ID_FTS = 8;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_FTS_API_DISABLE_EVT = BTA_ID_FTS << 8,
  BTA_FTS_API_AUTHRSP_EVT,
  BTA_FTS_API_ACCESSRSP_EVT,
  BTA_FTS_API_CLOSE_EVT,
  BTA_FTS_CI_WRITE_EVT,
  BTA_FTS_CI_READ_EVT,
  BTA_FTS_CI_OPEN_EVT,  // also the answers of copy, move, set permission and resume_op
  BTA_FTS_CI_DIRENTRY_EVT,
  BTA_FTS_OBX_CONN_EVT,
  BTA_FTS_OBX_DISC_EVT,
  BTA_FTS_OBX_ABORT_EVT,
  BTA_FTS_OBX_PASSWORD_EVT,
  BTA_FTS_OBX_CLOSE_EVT,
  BTA_FTS_OBX_PUT_EVT,
  BTA_FTS_OBX_GET_EVT,
  BTA_FTS_OBX_SETPATH_EVT,
  BTA_FTS_CI_SESSION_EVT,
  BTA_FTS_OBX_ACTION_EVT,
  BTA_FTS_SPARE_12_EVT,  // nothing posts 0x0812 to 0x0814
  BTA_FTS_SPARE_13_EVT,
  BTA_FTS_RSP_BY_KIND_EVT,
  BTA_FTS_CLOSE_CMPL_EVT,
  BTA_FTS_DISABLE_CMPL_EVT,
  BTA_FTS_API_ENABLE_EVT,
};

// States.
enum : UINT8 {
  BTA_FTS_IDLE_ST = 0,
  BTA_FTS_LISTEN_ST,
  BTA_FTS_W4_AUTH_ST,
  BTA_FTS_CONN_ST,
  BTA_FTS_CLOSING_ST,
};

// Operation in progress.
constexpr UINT8 FTS_OP_NONE = 0;
constexpr UINT8 FTS_OP_LISTING = 1;
constexpr UINT8 FTS_OP_GET_FILE = 2;
constexpr UINT8 FTS_OP_PUT_FILE = 3;
constexpr UINT8 FTS_OP_RESUMING = 0x10;

constexpr UINT8 BTA_FTS_SERVICE_ID = 7;  // the security service id of the file transfer server
constexpr UINT16 BTA_FTS_MTU = 8153;
constexpr UINT16 BTA_FTS_SERVICE_UUID = 0x1106;
constexpr UINT16 BTA_FTS_VERSION_L2CAP = 0x0103;
constexpr UINT16 BTA_FTS_VERSION = 0x0100;
constexpr UINT16 BTA_FTS_LISTING_SCRATCH = 2200;
constexpr UINT16 BTA_FTS_COD_OBJ_TRANSFER = 0x1000;
constexpr UINT32 BTA_FTS_LEN_UNKNOWN = 0xFFFFFFFF;
extern const char* const BTA_FTS_FOLDER_LISTING_TYPE;

struct tBTA_FTS_API_ENABLE {
  BT_HDR hdr;
  tBTA_FTS_CBACK* p_cback;
  char servname[BTA_FTS_SERVICE_NAME_LEN + 1];
  char root_path[BTA_FS_MAX_PATH + 1];
  UINT8 realm[BTA_FTS_MAX_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN auth_enabled;
};
struct tBTA_FTS_API_AUTHRSP {
  BT_HDR hdr;
  UINT8 password[BTA_FTS_MAX_PASSWORD_LEN];
  UINT8 userid[BTA_FTS_MAX_USERID_LEN];
  UINT8 key_len;
  UINT8 userid_len;
};
struct tBTA_FTS_API_ACCESSRSP {
  BT_HDR hdr;
  char name[BTA_FS_MAX_PATH];
  tBTA_FT_OPER oper;
  UINT8 access;
};
struct tBTA_FTS_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];  // a session-information event's copy
};
// 0x0814: answers the kind of request it names with the code it carries.
struct tBTA_FTS_RSP_BY_KIND {
  BT_HDR hdr;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

union tBTA_FTS_DATA {
  BT_HDR hdr;
  tBTA_FTS_API_ENABLE api_enable;
  tBTA_FTS_API_AUTHRSP auth_rsp;
  tBTA_FTS_API_ACCESSRSP access_rsp;
  tBTA_FTS_OBX_EVT obx_evt;
  tBTA_FTS_RSP_BY_KIND rsp_by_kind;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
  tBTA_FS_CI_STATUS_EVT status_evt;
  tBTA_FS_CI_RESUME_EVT resume_evt;
  tBTA_FS_CI_RESUME_OP_EVT resume_op_evt;
};

struct tBTA_FTS_CB {
  tBTA_FTS_CBACK* p_cback;
  char* p_name;      // GKI buffer: the name of the current request
  char* p_dest;      // GKI buffer: destination path of a copy or move
  char* p_path;      // GKI buffer: object path (current folder, separator, name)
  char* p_rootpath;  // GKI buffer holding the root and, behind it, the current folder
  char* p_workdir;
  BT_HDR* p_pkt;     // response packet under construction
  BT_HDR* p_req;     // a Put request whose body waits for the open or write answer
  UINT8* p_start;    // body area of p_pkt
  UINT16 body_used;
  UINT16 body_room;
  BOOLEAN final_pkt;  // the current Put request carried the final bit
  tBTA_FS_DIRENTRY* p_dirent;  // GKI buffer, with room for the name behind it
  BOOLEAN entry_waiting;  // p_dirent holds an entry that goes first into the next listing packet
  BOOLEAN is_root;
  UINT32 sdp_handle;
  UINT32 file_length;
  UINT32 obj_offset;  // bytes of the current file moved so far
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 perms[3];
  UINT8 scn;
  UINT8 state;
  UINT8 obx_oper;
  tBTA_FT_OPER action_oper;  // copy, move or set permission waiting for its answer
  UINT8 app_id;
  BOOLEAN auth_enabled;
  BOOLEAN cout_active;
  tBTA_FT_OPER acc_active;
  BOOLEAN suspending;
  UINT8 resume_ssn;
  BOOLEAN get_waits;  // a Get of a resumed session waits for its file to open again
  BOOLEAN reliable;   // the connection is a reliable session
  // A Get of a reliable session whose last part was handed to OBEX: its file stays open (fd) until
  // the peer's next request, so a link lost before the peer had every part can still be resumed.
  BOOLEAN get_held;
  BOOLEAN listing_held;  // the same for a listing whose last part was handed to OBEX (nothing open)
  UINT8 req_ssn;
  BOOLEAN disable_pending;
  BOOLEAN is_idle;  // as last reported to the power manager
  BOOLEAN connect_rsp_sent;  // OBX_Password answered the Connect already
};

extern tBTA_FTS_CB bta_fts_cb;

BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg);
void bta_fts_sm_execute(UINT16 event, tBTA_FTS_DATA* p_data);
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Connection actions (bta_fts_act.cpp).
void bta_fts_api_enable(tBTA_FTS_DATA* p_data);
void bta_fts_api_disable(tBTA_FTS_DATA* p_data);
void bta_fts_api_authrsp(tBTA_FTS_DATA* p_data);
void bta_fts_api_close(tBTA_FTS_DATA* p_data);
void bta_fts_ci_session(tBTA_FTS_DATA* p_data);
void bta_fts_obx_connect(tBTA_FTS_DATA* p_data);
void bta_fts_session_req(tBTA_FTS_DATA* p_data);
void bta_fts_obx_disc(tBTA_FTS_DATA* p_data);
void bta_fts_obx_close(tBTA_FTS_DATA* p_data);
void bta_fts_obx_abort(tBTA_FTS_DATA* p_data);
void bta_fts_obx_password(tBTA_FTS_DATA* p_data);
void bta_fts_conn_rej(tBTA_FTS_DATA* p_data);
void bta_fts_disc_rej(tBTA_FTS_DATA* p_data);
void bta_fts_close_complete(tBTA_FTS_DATA* p_data);
void bta_fts_disable_cleanup(tBTA_FTS_DATA* p_data);
void bta_fts_rsp_by_kind(tBTA_FTS_DATA* p_data);
void bta_fts_free_pkt(tBTA_FTS_DATA* p_data);

// Object operations (bta_fts_ops.cpp).
void bta_fts_api_accessrsp(tBTA_FTS_DATA* p_data);
void bta_fts_ci_write(tBTA_FTS_DATA* p_data);
void bta_fts_ci_read(tBTA_FTS_DATA* p_data);
void bta_fts_ci_open(tBTA_FTS_DATA* p_data);
void bta_fts_ci_direntry(tBTA_FTS_DATA* p_data);
void bta_fts_obx_put(tBTA_FTS_DATA* p_data);
void bta_fts_obx_get(tBTA_FTS_DATA* p_data);
void bta_fts_obx_setpath(tBTA_FTS_DATA* p_data);
void bta_fts_obx_action(tBTA_FTS_DATA* p_data);

// Shared by the two files.
// Ends a get or put: response packet freed, file closed (a put that did not finish is discarded),
// the application told (event 6 or 7), names and operation cleared.
void bta_fts_end_transfer(UINT8 status);
// Closes the file of a finished Get held for a resume (a new request came, or the connection ended).
void bta_fts_release_held_get();
void bta_fts_clean_list();
void bta_fts_clean_names();
void bta_fts_send_access_req(tBTA_FT_OPER oper, UINT32 size);
UINT8 bta_fts_rsp_of(UINT16 co_status);
// Starts a call-out whose answer comes as event evt: "call-out pending" is set and a buffer is set
// aside for the answer, so that the call-in reaches this task even when the pools are empty then.
// FALSE when not even that buffer is free: the call-out must not be made; its answer, a failure,
// has been handled here already, so the request is still answered.
BOOLEAN bta_fts_cout_begin(UINT16 evt);
void bta_fts_free(void* pp_buf);
