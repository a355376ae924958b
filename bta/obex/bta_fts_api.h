// The file transfer server (BTA module 8): the OBEX folder-browsing service on one root folder. It
// registers the service record, runs an OBEX server over RFCOMM and L2CAP, and answers Get (files
// and folder listings), Put (files and deletes), SetPath and Action (copy, move, set permission)
// on the root's contents through the file-system call-outs (bta_fs_co.h). Every change and every
// transfer is first offered to the application as an access request (BTA_FtsAccessRsp).
//
// Threads: the API may be called from any task and only posts messages; the module and its
// callback run in the BTU task.
//
// This is the first OBEX profile module; the others follow its pattern: an API that copies its
// arguments into a posted message ((module id << 8) + code), enable handled outside the state
// table, one table of {state, event, action, next state} rows, and call-outs answered by messages.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"
#include "gki/gki.h"

// The file-transfer configuration shared by the server and the client.
struct tBTA_FT_CFG {
  const void* p_bi_action;  // imaging hooks of the client; none in this system
  UINT8 auth_option;        // server: authentication options of the OBEX server start
  UINT8 realm_charset;      // server: realm character set (0 or 1)
  BOOLEAN auto_file_list;   // client: fetch the listing after connect, change folder, copy, move
  BOOLEAN pce_sdp_record;   // client: register the phone-book client record at enable
  const char* pce_name;
  INT32 abort_tout;         // ms
  INT32 stop_tout;          // ms
  INT32 suspend_tout;       // ms
  UINT32 nonce;             // server: reliable sessions offered when not 0
  UINT8 max_suspend;
  BOOLEAN over_l2cap;       // allocate a PSM and register it in the service record
  UINT8 srm;
};
extern const tBTA_FT_CFG* p_bta_ft_cfg;

// Access operations.
typedef UINT8 tBTA_FT_OPER;
constexpr tBTA_FT_OPER BTA_FT_OPER_PUT = 1;
constexpr tBTA_FT_OPER BTA_FT_OPER_GET = 2;
constexpr tBTA_FT_OPER BTA_FT_OPER_DEL_FILE = 3;
constexpr tBTA_FT_OPER BTA_FT_OPER_DEL_DIR = 4;
constexpr tBTA_FT_OPER BTA_FT_OPER_CHG_DIR = 5;
constexpr tBTA_FT_OPER BTA_FT_OPER_MK_DIR = 6;
constexpr tBTA_FT_OPER BTA_FT_OPER_COPY_ACT = 7;
constexpr tBTA_FT_OPER BTA_FT_OPER_MOVE_ACT = 8;
constexpr tBTA_FT_OPER BTA_FT_OPER_SET_PERM = 9;

// Answers of BTA_FtsAccessRsp.
constexpr UINT8 BTA_FT_ACCESS_ALLOW = 0;
constexpr UINT8 BTA_FT_ACCESS_FORBID = 1;

// Callback events.
typedef UINT8 tBTA_FTS_EVT;
constexpr tBTA_FTS_EVT BTA_FTS_ENABLE_EVT = 0;
constexpr tBTA_FTS_EVT BTA_FTS_OPEN_EVT = 1;
constexpr tBTA_FTS_EVT BTA_FTS_CLOSE_EVT = 2;
constexpr tBTA_FTS_EVT BTA_FTS_AUTH_EVT = 3;
constexpr tBTA_FTS_EVT BTA_FTS_ACCESS_EVT = 4;
constexpr tBTA_FTS_EVT BTA_FTS_PROGRESS_EVT = 5;
constexpr tBTA_FTS_EVT BTA_FTS_PUT_CMPL_EVT = 6;
constexpr tBTA_FTS_EVT BTA_FTS_GET_CMPL_EVT = 7;
constexpr tBTA_FTS_EVT BTA_FTS_DEL_CMPL_EVT = 8;
constexpr tBTA_FTS_EVT BTA_FTS_DISABLE_EVT = 9;

constexpr UINT8 BTA_FTS_OK = 0;
constexpr UINT8 BTA_FTS_FAIL = 1;

constexpr int BTA_FTS_SERVICE_NAME_LEN = 35;
constexpr int BTA_FTS_MAX_REALM_LEN = 30;
constexpr int BTA_FTS_MAX_PASSWORD_LEN = 16;
constexpr int BTA_FTS_MAX_USERID_LEN = 30;
constexpr int BTA_FTS_DEV_NAME_LEN = 100;

struct tBTA_FTS_AUTH {
  UINT8* p_userid;  // the peer's user id (valid during the callback), or null
  UINT8 userid_len;
  BOOLEAN userid_required;
};
struct tBTA_FT_ACCESS {
  char* p_name;  // object path
  UINT32 size;   // 0xFFFFFFFF when the peer gave none
  char dev_name[BTA_FTS_DEV_NAME_LEN + 1];
  tBTA_FT_OPER oper;
  BD_ADDR bd_addr;
  char* p_dest_name;  // copy and move
  UINT8 perms[3];     // set permission: user, group, other
};
struct tBTA_FTS_PROGRESS {
  UINT32 file_size;
  UINT16 bytes;
};
struct tBTA_FTS_OBJECT {
  char* p_name;
  UINT8 status;  // BTA_FTS_OK, or BTA_FTS_FAIL for a failed or aborted transfer
};
union tBTA_FTS {
  BD_ADDR bd_addr;
  tBTA_FTS_AUTH auth;
  tBTA_FT_ACCESS access;
  tBTA_FTS_PROGRESS prog;
  tBTA_FTS_OBJECT obj;
};

// `p_data` is null for the enabled and disabled events and for a close without a peer.
typedef void(tBTA_FTS_CBACK)(tBTA_FTS_EVT event, tBTA_FTS* p_data);

// Starts the server on `p_root_path` (the folder it never leaves). The realm is cut to 30 bytes.
void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_FTS_CBACK* p_cback, UINT8 app_id);
void BTA_FtsDisable(void);
// Ends the connection; a connected peer is answered Service Unavailable.
void BTA_FtsClose(void);
// The answer to BTA_FTS_AUTH_EVT: the password (at most 16 bytes) and user id (at most 30).
void BTA_FtsAuthRsp(const char* p_password, const char* p_userid);
// The answer to BTA_FTS_ACCESS_EVT: `access` BTA_FT_ACCESS_ALLOW or not; `p_name` the object path
// (a put is written under it; it must still name an entry of the current folder).
void BTA_FtsAccessRsp(tBTA_FT_OPER oper, UINT8 access, const char* p_name);
