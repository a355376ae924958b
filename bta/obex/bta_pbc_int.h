// The phone book access client's messages, control block and actions (inside bta/obex/ and its
// tests).
#pragma once

#include "bta/obex/bta_pbc_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT8 BTA_ID_PBC = 23;

enum : UINT16 {
  BTA_PBC_API_DISABLE_EVT = BTA_ID_PBC << 8,
  BTA_PBC_API_OPEN_EVT,
  BTA_PBC_API_CLOSE_EVT,
  BTA_PBC_API_GETFILE_EVT,
  BTA_PBC_API_LISTDIR_EVT,
  BTA_PBC_API_CHDIR_EVT,
  BTA_PBC_API_AUTHRSP_EVT,
  BTA_PBC_API_ABORT_EVT,
  BTA_PBC_SDP_OK_EVT,
  BTA_PBC_SDP_FAIL_EVT,
  BTA_PBC_CI_WRITE_EVT,
  BTA_PBC_CI_OPEN_EVT,
  BTA_PBC_OBX_CONN_RSP_EVT,
  BTA_PBC_OBX_ABORT_RSP_EVT,
  BTA_PBC_OBX_TOUT_EVT,
  BTA_PBC_OBX_PASSWORD_EVT,
  BTA_PBC_OBX_CLOSE_EVT,
  BTA_PBC_OBX_GET_RSP_EVT,
  BTA_PBC_OBX_SETPATH_RSP_EVT,
  BTA_PBC_OBX_CMPL_EVT,
  BTA_PBC_CLOSE_CMPL_EVT,
  BTA_PBC_DISABLE_CMPL_EVT,
  BTA_PBC_RSP_TOUT_EVT,
  BTA_PBC_API_ENABLE_EVT,
};

enum : UINT8 {
  BTA_PBC_IDLE_ST = 0,
  BTA_PBC_W4_CONN_ST,
  BTA_PBC_CONN_ST,
  BTA_PBC_CLOSING_ST,
};

constexpr UINT8 PBC_OP_NONE = 0;
constexpr UINT8 PBC_OP_GET_FILE = 1;
constexpr UINT8 PBC_OP_LIST = 2;
constexpr UINT8 PBC_OP_CHDIR = 3;

constexpr UINT8 PBC_RSP_ABORTED = 0x4A;    // aborts and time-outs (status 6)
constexpr UINT8 PBC_RSP_LOCAL_FAIL = 8;    // the module's own failures (status 1)
constexpr UINT16 BTA_PBC_MTU = 8153;
constexpr UINT16 BTA_PBC_PKT_SIZE = 660;
constexpr UINT16 BTA_PBC_DISC_DB_SIZE = 500;
constexpr UINT8 BTA_PBC_SECURITY_ID = 31;
constexpr UINT8 BTA_PBC_SEC_MASK_ALWAYS = 0x36;
constexpr INT32 BTA_PBC_RSP_TIMEOUT_MS = 3000;
constexpr UINT32 BTA_PBC_SERVICE_MASK = 0x100000;
constexpr UINT8 BTA_PBC_DEFAULT_REPOSITORIES = 3;
constexpr UINT32 BTA_PBC_DEFAULT_FEATURES = 3;
constexpr UINT8 BTA_PBC_REPO_SPEED_DIAL = 0x04;
constexpr UINT8 BTA_PBC_REPO_FAVORITES = 0x08;
extern const char* const BTA_PBC_SERVICE_NAME;  // "PBAP PCE"

struct tBTA_PBC_API_ENABLE {
  BT_HDR hdr;
  tBTA_PBC_CBACK* p_cback;
  UINT32 local_features;
  UINT8 app_id;
};
struct tBTA_PBC_API_OPEN {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
};
struct tBTA_PBC_API_GET {
  BT_HDR hdr;
  char local[BTA_FS_MAX_PATH + 1];
  char remote[BTA_FS_MAX_PATH + 1];
  UINT32 filter_low;
  UINT32 filter_high;
  UINT32 selector_low;
  UINT32 selector_high;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 format;
  UINT8 reset_missed_calls;
  UINT8 selector_op;
  BOOLEAN is_phonebook;
};
struct tBTA_PBC_API_LIST {
  BT_HDR hdr;
  char folder[BTA_FS_MAX_PATH + 1];
  char value[BTA_PBC_MAX_SEARCH_LEN + 1];
  BOOLEAN has_value;
  UINT32 selector_low;
  UINT32 selector_high;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 order;
  UINT8 attribute;
  UINT8 reset_missed_calls;
  UINT8 selector_op;
};
struct tBTA_PBC_API_CHDIR {
  BT_HDR hdr;
  char folder[BTA_FS_MAX_PATH + 1];
  UINT8 up;
};
struct tBTA_PBC_API_AUTHRSP {
  BT_HDR hdr;
  UINT8 password[BTA_PBC_MAX_PASSWORD_LEN];
  UINT8 userid[BTA_PBC_MAX_USERID_LEN];
  UINT8 key_len;
  UINT8 userid_len;
};
struct tBTA_PBC_SDP_OK {
  BT_HDR hdr;
  UINT16 psm;
  UINT32 features;
  BOOLEAN has_features;
  UINT8 scn;
  UINT8 repositories;
};
struct tBTA_PBC_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

union tBTA_PBC_DATA {
  BT_HDR hdr;
  tBTA_PBC_API_ENABLE api_enable;
  tBTA_PBC_API_OPEN api_open;
  tBTA_PBC_API_GET api_get;
  tBTA_PBC_API_LIST api_list;
  tBTA_PBC_API_CHDIR api_chdir;
  tBTA_PBC_API_AUTHRSP auth_rsp;
  tBTA_PBC_SDP_OK sdp_ok;
  tBTA_PBC_OBX_EVT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
};

struct tBTA_PBC_CB {
  tBTA_PBC_CBACK* p_cback;
  char* p_name;               // GKI buffer: the local file of the running get
  tSDP_DISCOVERY_DB* p_db;    // GKI buffer while discovery runs
  UINT32 sdp_handle;          // the PCE record
  BT_HDR* p_pkt;              // request being built, or the Get response being written
  UINT16 body_len;
  BOOLEAN final;
  tGKI_TIMER_LIST_ENT rsp_timer;
  UINT32 services;
  int fd;
  UINT32 obj_size;
  UINT16 peer_mtu;
  UINT16 service;             // 0x112F while with a phone book server, else 0
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 obx_oper;             // PBC_OP_*
  BOOLEAN abort_timer;        // the next response time-out turns the abort into a disconnect
  UINT8 app_id;
  BOOLEAN is_phonebook;       // the running get is a whole phone book
  BOOLEAN first_rsp;          // the next response carries the application parameters
  BOOLEAN cout_active;
  BOOLEAN disable_pending;
  BOOLEAN aborting;
  BOOLEAN abort_sent;         // the abort request went out
  BOOLEAN is_enabled;
  BOOLEAN req_pending;
  BOOLEAN sdp_pending;
  UINT32 local_features;
  UINT32 peer_features;
  UINT8 peer_repositories;
  BOOLEAN is_idle;
};

extern tBTA_PBC_CB bta_pbc_cb;

BOOLEAN bta_pbc_hdl_event(BT_HDR* p_msg);
void bta_pbc_sm_execute(UINT16 event, tBTA_PBC_DATA* p_data);
const char* bta_pbc_state_name(UINT8 state);
const char* bta_pbc_evt_name(UINT16 event);
// The status an OBEX response code (or the module's own 0x4A and 8) gives.
tBTA_PBC_STATUS bta_pbc_status_of(UINT8 rsp_code);
// The phone book size and new missed calls of a response; other tags are skipped, a size that
// is not 2 bytes or a count that is not 1 byte is ignored, nothing is read past the header.
tBTA_PBC_PB_PARAM bta_pbc_read_params(BT_HDR* p_pkt);

void bta_pbc_enable(tBTA_PBC_DATA* p_data);
void bta_pbc_mark_disable(tBTA_PBC_DATA* p_data);
void bta_pbc_cleanup(tBTA_PBC_DATA* p_data);
void bta_pbc_disable_close(tBTA_PBC_DATA* p_data);
void bta_pbc_open(tBTA_PBC_DATA* p_data);
void bta_pbc_free_db_start(tBTA_PBC_DATA* p_data);
void bta_pbc_free_db_closed(tBTA_PBC_DATA* p_data);
void bta_pbc_stop_client(tBTA_PBC_DATA* p_data);
void bta_pbc_get_file(tBTA_PBC_DATA* p_data);
void bta_pbc_listdir(tBTA_PBC_DATA* p_data);
void bta_pbc_chdir(tBTA_PBC_DATA* p_data);
void bta_pbc_auth_rsp(tBTA_PBC_DATA* p_data);
void bta_pbc_api_abort(tBTA_PBC_DATA* p_data);
void bta_pbc_ci_write(tBTA_PBC_DATA* p_data);
void bta_pbc_ci_open(tBTA_PBC_DATA* p_data);
void bta_pbc_session_closed(tBTA_PBC_DATA* p_data);
void bta_pbc_connected(tBTA_PBC_DATA* p_data);
void bta_pbc_abort_rsp(tBTA_PBC_DATA* p_data);
void bta_pbc_obx_timeout(tBTA_PBC_DATA* p_data);
void bta_pbc_password(tBTA_PBC_DATA* p_data);
void bta_pbc_obx_closed(tBTA_PBC_DATA* p_data);
void bta_pbc_get_rsp(tBTA_PBC_DATA* p_data);
void bta_pbc_setpath_rsp(tBTA_PBC_DATA* p_data);
void bta_pbc_complete(tBTA_PBC_DATA* p_data);
void bta_pbc_report_disabled(tBTA_PBC_DATA* p_data);
void bta_pbc_rsp_timeout(tBTA_PBC_DATA* p_data);
void bta_pbc_drop(tBTA_PBC_DATA* p_data);
