// The phone book access server's messages, control block and actions (inside bta/obex/ only).
#pragma once

#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_pbs_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"

constexpr UINT8 BTA_ID_PBS = 22;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_PBS_API_DISABLE_EVT = BTA_ID_PBS << 8,
  BTA_PBS_API_AUTHRSP_EVT,
  BTA_PBS_API_ACCESSRSP_EVT,
  BTA_PBS_API_CLOSE_EVT,
  BTA_PBS_CI_READ_EVT,
  BTA_PBS_CI_OPEN_EVT,
  BTA_PBS_CI_VLIST_EVT,
  BTA_PBS_CI_PBINFO_EVT,
  BTA_PBS_OBX_CONN_EVT,
  BTA_PBS_OBX_DISC_EVT,
  BTA_PBS_OBX_ABORT_EVT,
  BTA_PBS_OBX_PASSWORD_EVT,
  BTA_PBS_OBX_CLOSE_EVT,
  BTA_PBS_OBX_GET_EVT,
  BTA_PBS_OBX_SETPATH_EVT,
  BTA_PBS_OBX_ACTION_EVT,
  BTA_PBS_APPL_TOUT_EVT,  // never posted in this system
  BTA_PBS_DISC_ERR_EVT,   // never posted in this system
  BTA_PBS_GASP_ERR_EVT,   // never posted in this system
  BTA_PBS_CLOSE_CMPL_EVT,
  BTA_PBS_API_ENABLE_EVT,
};

enum : UINT8 {
  BTA_PBS_IDLE_ST = 0,
  BTA_PBS_LISTEN_ST,
  BTA_PBS_W4_AUTH_ST,
  BTA_PBS_CONN_ST,
  BTA_PBS_CLOSING_ST,
};

constexpr UINT8 BTA_PBS_SERVICE_ID = 31;  // security service id
constexpr UINT16 BTA_PBS_MTU = 8153;
constexpr UINT16 BTA_PBS_SERVICE_UUID = 0x112F;
constexpr UINT16 BTA_PBS_PROFILE_UUID = 0x1130;
constexpr UINT16 BTA_PBS_PROFILE_VERSION = 0x0102;
constexpr UINT16 BTA_PBS_ATTR_FEATURES = 0x0317;
constexpr UINT16 BTA_PBS_ATTR_REPOSITORIES = 0x0314;
constexpr UINT16 BTA_PBS_COD_OBJ_TRANSFER = 0x1000;
constexpr UINT16 BTA_PBS_LISTING_SCRATCH = 2200;
constexpr UINT16 BTA_PBS_MAX_VLIST_BUF = 2200;
constexpr UINT8 BTA_PBS_SEC_MASK_MIN = 0x36;  // authentication and encryption in both directions
constexpr UINT16 BTA_PBS_MAX_NAME = 256;

struct tBTA_PBS_API_ENABLE {
  BT_HDR hdr;
  tBTA_PBS_CBACK* p_cback;
  char servname[BTA_PBS_SERVICE_NAME_LEN + 1];
  char root_path[BTA_FS_MAX_PATH + 1];
  UINT8 realm[BTA_PBS_MAX_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  UINT32 local_features;
  UINT8 repositories;
};
struct tBTA_PBS_API_AUTHRSP {
  BT_HDR hdr;
  UINT8 password[BTA_PBS_MAX_PASSWORD_LEN];
  UINT8 userid[BTA_PBS_MAX_USERID_LEN];
  UINT8 key_len;
  UINT8 userid_len;
};
struct tBTA_PBS_API_ACCESSRSP {
  BT_HDR hdr;
  char name[BTA_PBS_ACCESS_NAME_LEN + 1];
  tBTA_PBS_OPER oper;
  UINT8 access;
};
struct tBTA_PBS_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
};
struct tBTA_PBS_CI_READ {
  BT_HDR hdr;
  int fd;
  UINT16 num_read;
  UINT8 status;
  BOOLEAN final;
};
struct tBTA_PBS_CI_OPEN {
  BT_HDR hdr;
  int fd;
  UINT32 file_size;
  UINT16 num_cards;
  UINT8 status;
};
struct tBTA_PBS_CI_VLIST {
  BT_HDR hdr;
  UINT16 num_entries;
  UINT8 status;
  BOOLEAN final;
};
struct tBTA_PBS_CI_PBINFO {
  BT_HDR hdr;
  tBTA_PBS_OPER operation;
  UINT8 status;
  UINT8 new_missed_calls;
  UINT8 primary[BTA_PBS_VERSION_LEN];
  UINT8 secondary[BTA_PBS_VERSION_LEN];
  UINT8 db_id[BTA_PBS_VERSION_LEN];
};

union tBTA_PBS_DATA {
  BT_HDR hdr;
  tBTA_PBS_API_ENABLE api_enable;
  tBTA_PBS_API_AUTHRSP auth_rsp;
  tBTA_PBS_API_ACCESSRSP access_rsp;
  tBTA_PBS_OBX_EVT obx_evt;
  tBTA_PBS_CI_READ read_evt;
  tBTA_PBS_CI_OPEN open_evt;
  tBTA_PBS_CI_VLIST vlist_evt;
  tBTA_PBS_CI_PBINFO pbinfo_evt;
};

struct tBTA_PBS_CB {
  tBTA_PBS_CBACK* p_cback;
  char* p_name;      // GKI buffer: the requested object's name
  char* p_path;      // GKI buffer: the request's full path
  char* p_rootpath;  // GKI buffer holding the root and, behind it, the current folder
  char* p_workdir;
  BT_HDR* p_pkt;     // response packet under construction
  UINT8* p_start;    // its body area
  UINT16 offset;     // body bytes written
  UINT16 bytes;      // body room
  BOOLEAN more_pending;  // the listing's last batch is in hand but not all sent
  tBTA_PBS_PULLPB_APP_PARAMS pullpb;
  tBTA_PBS_VCARDLIST_APP_PARAMS vlist;
  UINT32 sdp_handle;
  UINT32 obj_size;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 scn;
  UINT8 state;
  tBTA_PBS_OPER obx_oper;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  BOOLEAN indexes_only;
  BOOLEAN abort_unanswered;  // an abort waits for a call-out's answer
  tBTA_PBS_OPER acc_active;
  UINT8 obj_type;
  BOOLEAN is_idle;
  BOOLEAN connect_rsp_sent;  // OBX_Password answered the Connect already
  BOOLEAN first_rsp_sent;    // application parameters go in the first response only
  UINT32 local_features;
  UINT8 primary[BTA_PBS_VERSION_LEN];
  UINT8 secondary[BTA_PBS_VERSION_LEN];
  UINT8 db_id[BTA_PBS_VERSION_LEN];
  UINT32 peer_features;
  UINT8 repositories;
  tBTA_PBS_VCARDLIST* p_vlist;  // GKI buffer: the listing batch
  UINT16 vlist_size;            // its size in bytes
  UINT16 vlist_num;             // entries in the batch
  UINT16 vlist_next;            // the batch's first entry not yet written
  BOOLEAN vlist_final;
  UINT16 pb_size;
  UINT8 new_missed_calls;
  UINT16 vlist_count;
};

extern tBTA_PBS_CB bta_pbs_cb;

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg);
void bta_pbs_sm_execute(UINT16 event, tBTA_PBS_DATA* p_data);
void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Connection actions (bta_pbs_act.cpp).
void bta_pbs_api_enable(tBTA_PBS_DATA* p_data);
void bta_pbs_api_disable(tBTA_PBS_DATA* p_data);
void bta_pbs_api_authrsp(tBTA_PBS_DATA* p_data);
void bta_pbs_api_close(tBTA_PBS_DATA* p_data);
void bta_pbs_api_accessrsp(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_connect(tBTA_PBS_DATA* p_data);
void bta_pbs_conn_rej(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_disc(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_close(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_abort(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_password(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_setpath(tBTA_PBS_DATA* p_data);
void bta_pbs_obx_action(tBTA_PBS_DATA* p_data);
void bta_pbs_close_complete(tBTA_PBS_DATA* p_data);
void bta_pbs_free_pkt(tBTA_PBS_DATA* p_data);
void bta_pbs_pw_w4_auth(tBTA_PBS_DATA* p_data);

// Get requests and objects (bta_pbs_get.cpp).
void bta_pbs_obx_get(tBTA_PBS_DATA* p_data);
void bta_pbs_ci_read_act(tBTA_PBS_DATA* p_data);
void bta_pbs_ci_open_act(tBTA_PBS_DATA* p_data);
void bta_pbs_ci_vlist_act(tBTA_PBS_DATA* p_data);
void bta_pbs_ci_pbinfo_act(tBTA_PBS_DATA* p_data);
// The access answer of a pull or a listing.
void bta_pbs_get_access(tBTA_PBS_OPER oper, BOOLEAN allow, UINT8 access, const char* p_name);

// Shared.
void bta_pbs_end_operation(UINT8 status);
void bta_pbs_send_access_req(tBTA_PBS_OPER oper, const char* p_path);
void bta_pbs_send_event(tBTA_PBS_EVT event, tBTA_PBS* p_data);
void bta_pbs_free(void* pp_buf);
BOOLEAN bta_pbs_both_have(UINT32 feature);
// The abort that waited for a call-out, answered now (the operation ends with failure).
void bta_pbs_answer_abort();
// Application parameters: the value of `tag` in the Application Parameters header of `p_pkt`.
// 0 when absent, 1 when found with exactly `want` bytes (copied big-endian into *p_value), 2 when
// the header is malformed or the tag's length is wrong.
UINT8 bta_pbs_read_param(BT_HDR* p_pkt, UINT8 tag, UINT8 want, UINT64* p_value);
// The same over a raw header value (for the fuzzer and tests).
UINT8 bta_pbs_find_param(const UINT8* p, UINT16 len, UINT8 tag, UINT8 want, UINT64* p_value, const UINT8** pp_raw);
