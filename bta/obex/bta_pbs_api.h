// The phone book access server (BTA module 22): offers the phone books of a root folder to a
// phone book client over OBEX (RFCOMM and L2CAP) with the phone book access Target. It registers
// the PSE record, optionally challenges the client (OBEX authentication), keeps a current folder
// below the root, asks the application to grant every pull and folder change, and streams phone
// books, single vCards and vCard listings that the store call-outs (bta_pbs_co.h) produce.
//
// Threads: the API may be called from any task and only posts messages; the module, its callback
// and the call-outs run in the BTU task.
#pragma once

#include "base/bt_types.h"

// Operations of access requests and completions.
typedef UINT8 tBTA_PBS_OPER;
constexpr tBTA_PBS_OPER BTA_PBS_OPER_NONE = 0;
constexpr tBTA_PBS_OPER BTA_PBS_OPER_PULL_PB = 1;
constexpr tBTA_PBS_OPER BTA_PBS_OPER_SET_PB_PATH = 2;
constexpr tBTA_PBS_OPER BTA_PBS_OPER_PULL_VCARD_LIST = 3;
constexpr tBTA_PBS_OPER BTA_PBS_OPER_PULL_VCARD_ENTRY = 4;

// Answers of BTA_PbsAccessRsp.
constexpr UINT8 BTA_PBS_ACCESS_ALLOW = 0;
constexpr UINT8 BTA_PBS_ACCESS_FORBID = 1;
constexpr UINT8 BTA_PBS_ACCESS_PRECONDITION = 2;

// Object types.
constexpr UINT8 BTA_PBS_OBJ_NONE = 0;
constexpr UINT8 BTA_PBS_OBJ_PB = 1;
constexpr UINT8 BTA_PBS_OBJ_ICH = 2;
constexpr UINT8 BTA_PBS_OBJ_OCH = 3;
constexpr UINT8 BTA_PBS_OBJ_MCH = 4;
constexpr UINT8 BTA_PBS_OBJ_CCH = 5;
constexpr UINT8 BTA_PBS_OBJ_SPD = 6;
constexpr UINT8 BTA_PBS_OBJ_FAV = 7;

// Supported-feature bits (local and peer); a bit counts when both sides have it.
constexpr UINT32 BTA_PBS_FEAT_DB_ID = 0x04;
constexpr UINT32 BTA_PBS_FEAT_FOLDER_VER = 0x08;
constexpr UINT32 BTA_PBS_FEAT_SELECTING = 0x10;
constexpr UINT32 BTA_PBS_FEAT_ENH_MISSED = 0x20;
// The peer features of a client that sent none at connect.
constexpr UINT32 BTA_PBS_PEER_FEAT_DEFAULT = 3;

// Callback events.
typedef UINT8 tBTA_PBS_EVT;
constexpr tBTA_PBS_EVT BTA_PBS_ENABLE_EVT = 0;
constexpr tBTA_PBS_EVT BTA_PBS_OPEN_EVT = 1;
constexpr tBTA_PBS_EVT BTA_PBS_CLOSE_EVT = 2;
constexpr tBTA_PBS_EVT BTA_PBS_AUTH_EVT = 3;
constexpr tBTA_PBS_EVT BTA_PBS_ACCESS_EVT = 4;
constexpr tBTA_PBS_EVT BTA_PBS_OPER_CMPL_EVT = 5;

constexpr UINT8 BTA_PBS_OK = 0;
constexpr UINT8 BTA_PBS_FAIL = 1;

constexpr int BTA_PBS_SERVICE_NAME_LEN = 35;
constexpr int BTA_PBS_MAX_REALM_LEN = 30;
constexpr int BTA_PBS_MAX_PASSWORD_LEN = 16;
constexpr int BTA_PBS_MAX_USERID_LEN = 30;
constexpr int BTA_PBS_DEV_NAME_LEN = 100;
constexpr int BTA_PBS_ACCESS_NAME_LEN = 551;  // longest path, longest name and a separator

struct tBTA_PBS_OPEN {
  char dev_name[BTA_PBS_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT32 peer_features;
};
struct tBTA_PBS_AUTH {
  UINT8* p_userid;  // valid during the callback only, or null
  UINT8 userid_len;
  BOOLEAN userid_required;
};
struct tBTA_PBS_ACCESS {
  char* p_name;  // full path of the object or folder
  char dev_name[BTA_PBS_DEV_NAME_LEN + 1];
  tBTA_PBS_OPER oper;
  BD_ADDR bd_addr;
};
struct tBTA_PBS_OBJECT {
  char* p_name;
  tBTA_PBS_OPER operation;
  UINT8 status;  // BTA_PBS_OK or BTA_PBS_FAIL
};
union tBTA_PBS {
  tBTA_PBS_OPEN open;
  tBTA_PBS_AUTH auth;
  tBTA_PBS_ACCESS access;
  tBTA_PBS_OBJECT obj;
};

// `p_data` is null for the enabled event and the closed event.
typedef void(tBTA_PBS_CBACK)(tBTA_PBS_EVT event, tBTA_PBS* p_data);

// Starts the server on `p_root_path`. The security mask is raised to authentication and encryption
// in both directions; the realm is cut to 30 bytes.
void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_PBS_CBACK* p_cback, UINT8 app_id,
                   UINT32 local_features, UINT8 repositories);
void BTA_PbsDisable(void);
// The answer to BTA_PBS_AUTH_EVT: the password (at most 16 bytes) and user id (at most 30).
void BTA_PbsAuthRsp(const char* p_password, const char* p_userid);
// The answer to BTA_PBS_ACCESS_EVT.
void BTA_PbsAccessRsp(tBTA_PBS_OPER oper, UINT8 access, const char* p_name);
// Ends the connection: a connected peer is answered Service Unavailable; without one the closed
// event comes at once.
void BTA_PbsClose(void);
